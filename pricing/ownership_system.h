// Pricing conditions and their exact Jacobian for any ownership of cover prices
// and any grouping of advertising sales, built on the co-readership moments of
// pricing/moment_system.h.
//
// Cover prices: owner o sets the prices of its papers to maximise the sum of
// their profits, so paper i's condition is
//     G(i) = d (sum over k owned by owner(i) of pi(k)) / d p(i).
// Advertising: the papers of group g sell advertising jointly at one price per
// reader, A(g) = a_l + (a_h - a_l) E(g) / T(g), with T(g) the group's total
// readership and E(g) the share of households that read at least one paper of
// g and none outside it (each such household is worth a_h for its first group
// paper and a_l for each further one; a household that also reads other papers
// is worth a_l per group paper).
//
// One owner per paper with one group per paper is the competitive regime with
// per-paper advertising prices (E is then the exclusive share s({i})); one
// owner of all papers and one group of all papers are the joint regimes (E is
// then the reach).
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/demand.h"
#include "pricing/moment_system.h"
#include "pricing/ownership.h"

// The value side, from the mixed demand of one evaluation over the reading-set
// masks of build_bundle_masks: group_reach(g) = E(g) and every paper's
// advertising price A(i) = A(ad_group(i)). Stops early, with both partly
// written, when an interrupt is pending.
template <class M>
work_status compute_group_ad_price(const M& m, const int32_t* bundle_mask, const demand_result& d,
                                   const ownership& o, double* group_reach, double* ad_price);

// Working arrays of the ownership system; every array comes from alloc_doubles
// or alloc_int32s and is written before it is read at each evaluation.
struct ownership_workspace {
    ownership o;                 // the caller's ids, kept for the evaluations
    const double* cost;          // n marginal costs, one per paper; null: the market's MC for every paper
    moment_workspace moments;    // the share moments and dS, d2S
    int32_t num_paper;
    int32_t* group_mask;         // num_group: the group's papers as a mask (bit n - 1 - i for paper i)
    int32_t* group_start;        // num_group + 1: the group's papers are group_member[start(g) .. start(g + 1))
    int32_t* group_member;       // n, ascending within each group
    int32_t* owner_start;        // num_owner + 1, likewise for owners
    int32_t* owner_member;       // n
    int32_t* compact_bit;        // n: paper i's bit in its group's own masks
    double* sublattice;          // 2 * 2^k for the largest group of k < n papers: sets within one group
    double* type_group_reach;    // 2 * num_group: E_h(g) at g + num_group*h
    double* type_member_share;   // 2n: P_h(j) = share of type h reading j and nothing outside j's group, j + n*h
    double* type_pair_share;     // 2n^2: Q_h(j, k), the same for j and k of one group, k + n*(j + n*h)
    double* d_group_reach;       // n: dE(g)/dp(j) of the group at hand
    double* d2_group_reach;      // n^2: d2E(g)/dp(j)dp(k) at k + n*j
    double* d_group_total;       // n: dT(g)/dp(j)
    double* d2_group_total;      // n^2
    double* d_group_ad_price;    // num_group * n: dA(g)/dp(j) at j + n*g
    double* d2_group_ad_price;   // num_group * n^2: d2A(g)/dp(j)dp(k) at k + n*(j + n*g)
};

// Allocates every array and lists the papers of each owner and group, once per
// call; the costs are the market's MC until the caller sets w.cost. The reading-set masks and the 2B doubles of the moments are the
// driver's, as in allocate_moment_workspace (the moments may share storage
// with the reading-set utilities).
template <class M>
void allocate_ownership_workspace(const M& m, const int32_t* bundle_mask, double* moment_storage, const ownership& o,
                                  ownership_workspace& w);

void free_ownership_workspace(ownership_workspace& w);

// Bytes that allocate_ownership_workspace allocates for n papers and this
// ownership, the moment system's arrays included.
std::size_t ownership_workspace_bytes(int32_t num_paper, const ownership& o);

// One evaluation at the market's current prices: compute_demand and
// compute_group_ad_price must have run at those prices. Writes condition (n)
// and jacobian (n x n, dG(i)/dp(j) at i + n*j); afterwards w.moments holds the
// share derivatives, dS(i)/dp(j) at j + n*i in w.moments.d_paper_share.
// jacobian null: the conditions alone, the same bits, without any second
// derivative (d2S, d2A); condition null: the derivative arrays alone (first
// and second), no condition. Stops early, with condition and jacobian unwritten,
// when an interrupt is pending.
template <class M>
work_status ownership_pricing_system(const M& m, const demand_result& d, const double* ad_price, const double* group_reach,
                              ownership_workspace& w, double* condition, double* jacobian);
