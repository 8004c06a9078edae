// Reading sets and reader demand (multinomial logit over all 2^n reading sets).
#pragma once
#include <cstdint>

// Shares of one evaluation; the driver owns both arrays.
struct demand_result {
    double* paper_share;      // S(i, t) at i + n*t, t = type 0, type 1, mix
    double* bundle_share;     // s(b, t) at b + B*t
    double total_readership;  // sum of S(i, 2)
    double reach;             // 1 - s(0, 2)
};

// Writes the ones of the n x 2^n membership matrix (zero-filled by the caller):
// the empty set first, then sets by size, lexicographic within a size.
void build_bundle_matrix(int32_t num_paper, double* bundle_matrix);

template <class M> void compute_mean_utility(const M& m, double* mean_utility);
template <class M>
void compute_bundle_utility(const M& m, const double* bundle_matrix, const double* mean_utility,
                            double* bundle_utility);
template <class M> void compute_bundle_share(const M& m, const double* bundle_utility, demand_result& d);
template <class M> void compute_paper_share(const M& m, const double* bundle_matrix, demand_result& d);
template <class M>
void compute_demand(const M& m, const double* bundle_matrix, double* mean_utility, double* bundle_utility,
                    demand_result& d);
