// Reader demand by class counts, in polynomial time instead of over 2^n sets.
//
// The pair costs of a reading set depend on the set only through how many of
// its papers fall in each class: the affiliations in the plain model (2
// classes), affiliation x time of day in the time-of-day model (4 classes,
// class = tau + 2 * morning). For one household type, with x(i) = exp(u(i, h)),
//     sum over sets b of exp(v(b)) = sum over count vectors k of
//                                    exp(-pair cost(k)) * prod over c of e_k(c)(x of class c),
// e_k the elementary symmetric polynomial of degree k. Each class keeps its
// papers in order of falling utility, y(0) >= y(1) >= ..., and every
// polynomial of degree q is carried divided by the product of the class's q
// largest weights, exp(y(0) + ... + y(q - 1)); that factor is kept in logs.
// The class polynomial then lies in [1, C(m, q)], every recurrence multiplies
// by a weight ratio exp(y(t) - y(q)) <= 1, and every share is a sum of
// positive terms: nothing overflows, and only weights more than exp(700)
// apart could underflow.
//
// The count distribution P(k) (the share of households whose reading set has
// the counts k) is formed once per type over the grid of count vectors (in
// the time-of-day model line by line, never stored, and only over the lines
// whose terms are not all negligible: see visit_count_lines). A
// paper's readership is then P of its class's counts, contracted with the
// paper's chance of being among q papers of its class drawn in proportion to
// their weights; that chance comes from a forward pass over the class (the
// prefix polynomials) against a backward pass (the class's marginal of P
// carried through the suffix), O(m^2) per class and type.
//
// Valid when every tau (and every morning value) is exactly 0 or 1:
// class_counts_apply tests that. Working memory comes from alloc_doubles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/demand.h"
#include "model/market.h"

template <class M> inline constexpr int32_t class_total = model_traits<M>::classes;

// The class of paper i: tau, plus 2 for a morning paper in the time-of-day model.
template <class M> inline int32_t class_of_paper(const M& m, int32_t i)
{
    int32_t c = m.tau[i] != 0.0 ? 1 : 0;
    if constexpr (is_daypart<M>) c += m.morning[i] != 0.0 ? 2 : 0;
    return c;
}
// The affiliation of the papers of class c.
inline constexpr int32_t affiliation_of_class(int32_t c) { return c % 2; }

// Every tau (and in the time-of-day model every morning value) exactly 0 or 1.
template <class M> bool class_counts_apply(const M& m);

// The arrays of one class-count evaluation. Positions t = 0 .. m - 1 run over
// a class's papers in order of falling type-0 utility (the type terms are the
// same for every paper of a class, so the order and every weight ratio are the
// same for both types). Triangular arrays are stored square: entry (t, q) at
// q + (m + 1) * t.
struct class_count_workspace {
    int32_t num_paper;
    int32_t num_class;
    int32_t class_size[max_classes];       // m(c)
    int32_t class_start[max_classes];      // first slot of class c in order and in every per-paper class array
    int32_t square_start[max_classes];     // offset of class c's (m + 1) x (m + 1) block in a set of squares
    int32_t square_total;        // doubles in one set of squares (all classes)
    int32_t grid_size;           // product of m(c) + 1
    int32_t grid_stride[max_classes];      // count vector k sits at sum of k(c) * stride(c)
    int32_t* paper_class;        // n
    int32_t* order;              // n: class by class, each in order of falling utility
    double* mean_utility;        // 2n: u(i, h) at i + n*h
    double* ratio;               // squares: exp(y(t) - y(q - 1)) at (t, q), q = 1 .. t + 1
    double* prefix;              // squares: F(t, q), the polynomial of positions 0 .. t - 1 (t from 0 to m)
    double* log_scale;           // 2 * (n + num_class): per type and class, y(0) + ... + y(q - 1), q = 0 .. m
    double* log_poly;            // n + num_class: log F(m, q)
    double* grid;                // plain model, 2 * grid_size: P(k, h) at k + grid_size*h; time of day,
                                 //   m(0) + 1: the terms of one line of the grid (visit_count_lines)
    double* class_marginal;      // 2 * (n + num_class): P(k(c) = q, h)
    double* backward;            // 2 squares: K(t, q, h), the marginal carried back to position t
    // Per type h at index + n*h (papers in their own order):
    double* type_share;          // 2n: S(i, h)
    double* type_absent;         // 2n: 1 - S(i, h), summed from the sets without i
    double* type_exclusive;      // 2n: s({i}, h)
    double* type_shared;         // 2n: S(i, h) - s({i}, h), summed from the sets of i with another paper
    double shared_one[2][max_classes];     // [h][c]: P(one paper of class c and some paper of another class)
    double empty_share[2];       // s(0, h)
    double single_share[2][max_classes];   // [h][c]: P(one paper of class c alone)
    double count_largest[2];     // the largest log term of type h's grid (its shift)
    double count_total[2];       // the sum of type h's shifted terms (its normalization)
    double log_partition[2];     // log of sum over sets b of exp v(b, h): the largest log term plus log of the total
    double reach[2];             // 1 - s(0, h), summed over the non-empty sets
    double affiliation_reach[2][2];  // [a][h]: share of type h reading some paper of affiliation a
    double extra_readership[2];  // E[(K - 1)^+]: total readership less reach, summed over the counts
    double* scratch;             // 2 * (n + 1)
    double* block;               // the one allocation of doubles
    int32_t* int_block;          // the one allocation of indices
};

// Papers of each class (classes past class_total<M> get none).
template <class M> void class_sizes(const M& m, int32_t (&size)[max_classes]);

// Bytes that allocate_class_count_workspace takes for n papers in C classes of these sizes.
std::size_t class_count_workspace_bytes(int32_t n, int32_t C, const int32_t (&size)[max_classes]);

// Sizes every array for the market's classes (tau, morning, num_paper).
template <class M> void allocate_class_count_workspace(const M& m, class_count_workspace& w);
void free_class_count_workspace(class_count_workspace& w);

// The time-of-day grid of type h after class_count_demand, line by line in
// grid order: for each (k(1), k(2), k(3)), visit(context, k, term) with
// term[k(0)], k(0) = 0 .. m(0), the shifted terms (P(k, h) times
// count_total[h]), in the operations of class_count_demand. A line whose every
// term is below exp(-746) of the largest one (so that it is 0 in doubles) is
// not visited: the pair costs grow with the square of the counts, and with
// them all but a small corner of the (n/4 + 1)^4 grid. k(0) of k is not set.
using count_line_visit = void (*)(void* context, const int32_t* k, const double* term);
template <class M>
void visit_count_lines(const M& m, class_count_workspace& w, int32_t h, count_line_visit visit, void* context);

// Demand at the market's prices: the workspace's type arrays and, in d,
// paper_share (3n: type 0, type 1, mix), bundle_share (3 * (n + 1): the empty
// set, then each paper alone, for type 0, type 1 and the mix, as the first
// n + 1 sets of the enumeration), reach and total_readership. The record the
// caller passes on to compute_ad_price has num_bundle = n + 1.
template <class M> void class_count_demand(const M& m, class_count_workspace& w, demand_result& d);
