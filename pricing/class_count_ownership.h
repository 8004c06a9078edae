// Pricing conditions and their exact Jacobian for any ownership of cover
// prices, any advertising groups and a marginal cost per paper, by class
// counts (model/class_count.h): the values of pricing/ownership_system.h and
// pricing/responses.h without any array of 2^n, where every tau (and morning
// value) is exactly 0 or 1.
//
// Groups. A group G sells advertising at A(G) = a_l + (a_h - a_l) E(G) / T(G),
// with T(G) its total readership and E(G) its exclusive readership: the share
// of households reading some paper of G and none outside it,
//     E(G) = P(no paper outside G) - P(no paper at all).
// A household whose set lies within G is a household of the market of G's
// papers alone (the pair costs of a set depend on its own papers only), so
// for each type P(set within G) = Z(G) / Z, the ratio of the partition
// functions of G's papers and of all papers, and
//     E(G) = Z(G)/Z R(G),  P(j in, set within G) = Z(G)/Z S_G(j),
//     P(j, l in, set within G) = Z(G)/Z M2_G(j, l),
// with R(G), S_G and M2_G the reach, readership and co-readership of the
// market of G alone: a class-count workspace of its own for every group of
// 2 to n - 1 papers. One paper alone gives its exclusive share, the group of
// all papers the reach. Derivatives as in pricing/ownership_system.cpp.
//
// Second derivatives. The Jacobian of owner O's conditions needs, for each of
// its papers i and every j, sum over k in O of [m(k) d2S(k, i, j) + S(k)
// d2A(k, i, j)]. d2A(G, i, j) is linear in d2T(G, i, j), the sum over G of
// d2S, with the factor -(a_h - a_l) E / T^2; so every d2S term of a row is
// sum over l of v(l) d2S(l, i, j) = alpha^2 kappa3(V, x_i, x_j) for the
// weights v(l) = m(l) [l in O] plus, for each group G the owner touches,
// -(a_h - a_l) E(G) T(G and O) / T(G)^2 on G's papers. A group within one
// owner is folded into that owner's weights; the weights of an owner of one
// paper sit on that paper alone, where kappa3(x_i, x_i, x_j) = (1 - 2 S_i)
// Cov(x_i, x_j) closes the form; every other owner, and every group shared by
// owners, takes one tilt of the cells (pricing/class_count_system.h). The
// competitive regime with per-paper advertising takes none, a merger or one
// shared group one, one owner of all papers one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/class_count.h"
#include "model/demand.h"
#include "pricing/class_count_system.h"

// Whether choose_engine (pricing/engine.h, where it is defined) prices the
// market by class counts: every tau (and morning value) exactly 0 or 1, and
// from CLASS_COUNT_MIN_PRICING_PAPER papers.
template <class M> bool ownership_by_class_counts(const M& m);

// Working arrays; every array comes from the host seam's allocator and is
// written before it is read.
struct class_count_ownership {
    class_count_system full;     // the market
    int32_t num_paper;
    int32_t num_group;
    const int32_t* ad_group;     // the caller's dense 0-based group of each paper
    int32_t* group_start;        // G + 1: the group's papers are group_member[start(g) .. start(g + 1))
    int32_t* group_member;       // n, ascending within each group
    int32_t* sub_of;             // G: the group's market of its own, or -1 (one paper, or all)
    int32_t num_sub;
    class_count_system* sub;     // num_sub markets of a group's papers alone
    double* sub_value;           // per market: tau, morning, quality, price (4k), then paper shares 3k and set shares 3(k + 1)
    int32_t* sub_value_start;    // num_sub + 1
    int32_t* owner_start;        // n + 1, for the ownership of the last conditions
    int32_t* owner_member;       // n
    int32_t* group_owner;        // G: the owner of every paper of the group, or -1 when shared
    int32_t* member_place;       // n: each paper's place in its group
    demand_result demand;        // paper_share 3n; bundle_share 3(n + 1): the empty set, then each paper alone
    double* price;               // n: the working price vector of the record
    double* ad_price;            // n: A(group of i)
    double* group_reach;         // G: E(g), mixed
    double* group_total;         // G: T(g)
    double* type_group_reach;    // 2G: E_h(g) at g + G*h
    double* type_ratio;          // 2G: Z_h(g) / Z_h for a group with a market of its own
    double* member_share;        // 2n: P_h(j) = P(j in, set within j's group) at j + n*h
    double* d_group_reach;       // G*n: dE(g)/dp(j) at j + n*g
    double* d_group_total;       // G*n: dT(g)/dp(j)
    double* d_group_ad_price;    // G*n: dA(g)/dp(j)
    double* d_paper_share;       // n^2: dS(i)/dp(j) at j + n*i, mixed
    double* type_covariance;     // 2n^2: C_h(i, j) at j + n*(i + n*h)
    double* d_ad_price;          // n^2: dA(i)/dp(j) at j + n*i
    double* d_empty_share;       // n: d s(0)/dp(j), mixed
    double* second;              // n^2: the second-order part of the Jacobian, row i at i*n
    double* kappa;               // n^2: scratch of the conditions (an owner's groups) and the surplus change
    double* tilt_weight;         // n
    double* margin;              // n
    double* block;               // the one allocation of doubles
    int32_t* int_block;          // the one allocation of indices
};

// Allocates every array for the market's classes and these groups (num_group
// dense 0-based ids over the n papers); the record's arrays (tau, morning,
// quality) must stay as they are for the life of the workspace.
template <class M>
void allocate_class_count_ownership(const M& m, int32_t num_group, const int32_t* ad_group, class_count_ownership& w);
void free_class_count_ownership(class_count_ownership& w);
// Bytes that allocate_class_count_ownership takes; ad_group null stands for
// one group (num_group 1) or one per paper (num_group n).
template <class M>
std::size_t class_count_ownership_bytes(const M& m, int32_t num_group, const int32_t* ad_group);

// Demand, the groups' readership and every paper's advertising price at
// `price` (n values; the record's own price pointer is not read).
template <class M> void class_count_ownership_values(const M& m, const double* price, class_count_ownership& w);

// After the values: the reading cells and every first derivative (dS per type
// and mixed, dA, d s(0)).
template <class M> void class_count_ownership_derivatives(const M& m, class_count_ownership& w);

// After the derivatives: the conditions of an ownership of cover prices
// (num_owner dense 0-based ids) at marginal costs `cost` (n values),
//     G(i) = S(i) + sum over k in O(i) of [m(k) dS(k)/dp(i) + dA(k)/dp(i) S(k)],
// m(k) = p(k) + A(k) - c(k), and when jacobian is not null dG(i)/dp(j) at
// i + n*j. Reruns the cell passes for its tilts (the cells keep their values).
template <class M>
void class_count_ownership_conditions(const M& m, class_count_ownership& w, int32_t num_owner, const int32_t* owner,
                                      const double* cost, double* condition, double* jacobian);

// Log of each type's partition function, sum over reading sets of exp v(b, h)
// (after the values).
inline double class_count_log_partition(const class_count_ownership& w, int32_t h)
{
    return w.full.counts.log_partition[h];
}

// After the values: the change of each type's log partition function from
// the working prices to new_price, over alpha (the change of consumer
// surplus; the mix is the caller's). Where every reading set's utility moves
// by at most 0.5 it is log1p of sum over k of P(k) expm1(sum over c of
// log1p(delta_c(k(c)))), delta_c(q) the relative change of class c's
// polynomial of degree q, carried exactly from the weights' own changes
// expm1(-alpha dp): the change keeps its digits however small. Otherwise the
// difference of the two log partition functions, and the workspace is left
// at new_price.
template <class M>
void class_count_surplus_change(const M& m, class_count_ownership& w, const double* new_price, double* change);

// For the quality inversion, at the record's own prices and qualities: the
// mixed readership S, its complement N (each a sum of positive terms) and the
// mixed covariance of reading, C(i, j) at i + n*j. Needs a workspace of the
// market's classes (class_count_system) and demand arrays of 3n and 3(n + 1).
template <class M>
void class_count_reading_moments(const M& m, class_count_system& w, demand_result& d, double* S, double* N,
                                 double* C);
