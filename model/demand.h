// Reading sets and reader demand (multinomial logit over all 2^n reading sets).
#pragma once
#include <cstdint>

#include "model/work_status.h"

// Shares of one evaluation; the driver owns both arrays.
struct demand_result {
    double* paper_share;      // S(i, t) at i + n*t, t = type 0, type 1, mix
    double* bundle_share;     // s(b, t) at b + B*t
    double total_readership;  // sum of S(i, 2)
    double reach;             // 1 - s(0, 2)
};

// A reading set is stored as a bitmask of its papers: paper i is bit n - 1 - i.
// With the last paper on the lowest bit, consecutive sets of the enumeration
// (which vary their highest-numbered member fastest) have nearby masks.
inline int32_t paper_bit(int32_t n, int32_t i) { return int32_t{1} << (n - 1 - i); }

// Membership of paper i in the set of `mask` as the weight 1.0 or 0.0 with
// which it enters every sum over papers (converted, not branched on).
inline double membership(int32_t mask, int32_t n, int32_t i) { return static_cast<double>((mask >> (n - 1 - i)) & 1); }

// The membership weights of every paper of a set, in paper order, into
// weight[0 ... n-1] (weight needs room for 32 values): membership() for each
// paper, a byte of the mask at a time, for loops that run over all papers.
void expand_mask(int32_t mask, int32_t n, double* weight);

// Writes the masks of all 2^n reading sets (n <= 30): the empty set first,
// then sets by size, lexicographic within a size, so that set i + 1 is paper i
// alone. Allocates nothing.
work_status build_bundle_masks(int32_t num_paper, int32_t* bundle_mask);

template <class M> void compute_mean_utility(const M& m, double* mean_utility);
template <class M>
work_status compute_bundle_utility(const M& m, const int32_t* bundle_mask, const double* mean_utility,
                                   double* bundle_utility);
template <class M> work_status compute_bundle_share(const M& m, const double* bundle_utility, demand_result& d);
template <class M> work_status compute_paper_share(const M& m, const int32_t* bundle_mask, demand_result& d);
template <class M>
work_status compute_demand(const M& m, const int32_t* bundle_mask, double* mean_utility, double* bundle_utility,
                           demand_result& d);
