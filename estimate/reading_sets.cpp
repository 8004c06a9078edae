/*
 * Gives, for one market record, the feature vector of a reading set and the log probabilities of
 * every set under both household types. set_log_probabilities fills mean utilities first, since
 * the set utilities are built from them, then normalises each type separately.
 */
#include "estimate/reading_sets.h"

#include <cmath>

#include "model/demand.h"

template <class M> void set_features(const M& m, int32_t mask, double* z)
{
    const int32_t n = m.num_paper;
    double c0 = 0, c1 = 0, m0 = 0, m1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        const bool member = ((mask >> (n - 1 - i)) & 1) != 0;
        z[i] = member ? 1.0 : 0.0;
        if (!member) continue;
        c0 += 1 - m.tau[i];
        c1 += m.tau[i];
        if constexpr (is_daypart<M>) {
            m1 += m.morning[i];
            m0 += 1 - m.morning[i];
        }
    }
    // Pairs come from group sizes: k(k - 1)/2 within a group, a product across the two. Members
    // with tau 1, 1 and 0 give c1 = 2, c0 = 1, hence one same pair and two mixed.
    z[n] = (c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5;
    z[n + 1] = c1 * c0;
    if constexpr (is_daypart<M>) z[n + 2] = (m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5;
    (void)m0;
    (void)m1;
}

template <class M>
work_status set_log_probabilities(const M& m, const int32_t* bundle_mask, double* mean_utility,
                                  double* bundle_utility, double* log_probability)
{
    const int32_t B = m.num_bundle;
    compute_mean_utility(m, mean_utility);
    if (compute_bundle_utility(m, bundle_mask, mean_utility, bundle_utility) == work_status::interrupted)
        return work_status::interrupted;
    for (int h = 0; h < 2; ++h) {
        const double* v = bundle_utility + B * h;
        double* lp = log_probability + B * h;
        // The empty set's utility is 0, so the largest utility is finite
        // whenever any is; a NaN utility gives NaN probabilities.
        double v_max = v[0];
        for (int32_t b = 1; b < B; ++b)
            if (v[b] > v_max || std::isnan(v[b])) v_max = v[b];
        // With a finite v_max the largest term is 1, so D stays between 1 and about B. Utilities 0
        // and 800 give D = 1 and logs -800 and 0, where exp(800) would overflow.
        double D = 0;
        for (int32_t b = 0; b < B; ++b) D += std::exp(v[b] - v_max);
        const double log_D = v_max + std::log(D);
        for (int32_t b = 0; b < B; ++b) lp[b] = v[b] - log_D;
    }
    return work_status::complete;
}

#define INSTANTIATE(M)                                                                              \
    template void set_features<M>(const M&, int32_t, double*);                                    \
    template work_status set_log_probabilities<M>(const M&, const int32_t*, double*, double*, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
