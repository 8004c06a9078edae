#include "model/demand.h"

#include <cmath>

#include "model/host_seam.h"
#include "model/market.h"

void build_bundle_matrix(int32_t num_paper, double* bundle_matrix)
{
    const int32_t n = num_paper;
    auto* c = static_cast<int32_t*>(host_calloc(static_cast<std::size_t>(n), sizeof(int32_t)));
    fail_alloc_check(c);

    int32_t b = 0;  // column 0, the empty set, stays zero
    auto write_set = [&](int32_t k) {
        ++b;
        for (int32_t a = 0; a < k; ++a) bundle_matrix[c[a] + n * b] = 1.0;
    };
    for (int32_t k = 1; k <= n; ++k) {
        for (int32_t a = 0; a < k; ++a) c[a] = a;
        write_set(k);
        for (;;) {
            // Rightmost index that can still move up.
            int32_t p = k - 1;
            while (p >= 0 && c[p] == n - k + p) --p;
            if (p < 0) break;
            ++c[p];
            for (int32_t q = p + 1; q < k; ++q) c[q] = c[q - 1] + 1;
            write_set(k);
        }
    }
    host_free(c);
}

template <class M>
void compute_mean_utility(const M& m, double* mean_utility)
{
    const int32_t n = m.num_paper;
    for (int32_t i = 0; i < n; ++i) {
        for (int h = 0; h < 2; ++h) {
            const double hh = h;  // the type enters as 0.0 or 1.0, never left out
            double u = m.beta_0 - m.alpha * m.price[i] + m.beta_1 * m.tau[i] + m.beta_2 * hh +
                       m.beta_3 * m.tau[i] * hh;
            if constexpr (is_daypart<M>) u = u + m.beta_me * m.morning[i];
            mean_utility[i + n * h] = u + m.quality[i];
        }
    }
}

template <class M>
void compute_bundle_utility(const M& m, const double* bundle_matrix, const double* mean_utility,
                            double* bundle_utility)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* u0 = mean_utility;
    const double* u1 = mean_utility + n;
    for (int32_t b = 0; b < B; ++b) {
        const double* x = bundle_matrix + n * b;
        // Sums run over every paper with weights 0.0 and 1.0, members or not,
        // each in ascending order; running them side by side keeps every sum's
        // order and lets their additions overlap.
        double c0 = 0, c1 = 0, m0 = 0, m1 = 0, v0 = 0, v1 = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double xi = x[i];
            c0 += (1 - m.tau[i]) * xi;
            c1 += m.tau[i] * xi;
            if constexpr (is_daypart<M>) {
                m1 += m.morning[i] * xi;
                m0 += (1 - m.morning[i]) * xi;
            }
            v0 += xi * u0[i];
            v1 += xi * u1[i];
        }
        const double p_same = (c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5;
        const double p_diff = c1 * c0;
        double pair_cost = p_same * m.gamma_same + p_diff * m.gamma_diff;
        if constexpr (is_daypart<M>) {
            const double p_me = (m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5;
            pair_cost = pair_cost + p_me * m.gamma_same_me;
        }
        (void)m0;
        (void)m1;
        bundle_utility[b] = v0 - pair_cost;
        bundle_utility[b + B] = v1 - pair_cost;
    }
}

template <class M>
void compute_bundle_share(const M& m, const double* bundle_utility, demand_result& d)
{
    const int32_t B = m.num_bundle;
    double* e = alloc_doubles(2 * B);
    double denominator[2];
    for (int h = 0; h < 2; ++h) {
        const double* v = bundle_utility + B * h;
        double* eh = e + B * h;
        // Utilities are exponentiated as they stand unless a term or the sum could
        // overflow; only then is the type's largest utility, when finite, subtracted.
        double v_max = 0;
        for (int32_t b = 0; b < B; ++b)
            if (v[b] > v_max) v_max = v[b];
        const bool shift = std::isfinite(v_max) && v_max + std::log(static_cast<double>(B)) >= 700.0;
        double D = 0;
        if (shift) {
            for (int32_t b = 0; b < B; ++b) {
                eh[b] = std::exp(v[b] - v_max);
                D += eh[b];
            }
        } else {
            for (int32_t b = 0; b < B; ++b) {
                eh[b] = std::exp(v[b]);
                D += eh[b];
            }
        }
        denominator[h] = D;
    }
    double* s = d.bundle_share;
    for (int32_t b = 0; b < B; ++b) {
        s[b] = e[b] / denominator[0];
        s[b + B] = e[b + B] / denominator[1];
        s[b + 2 * B] = (1 - m.rho) * s[b] + m.rho * s[b + B];
    }
    d.reach = 1 - s[2 * B];
    host_free(e);
}

template <class M>
void compute_paper_share(const M& m, const double* bundle_matrix, demand_result& d)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* s = d.bundle_share;
    double* S = d.paper_share;
    for (int32_t k = 0; k < 3 * n; ++k) S[k] = 0;
    // Reading sets in the outer loop walk the bundle matrix in storage order;
    // each paper's sums still run over the sets in ascending order.
    for (int32_t b = 0; b < B; ++b) {
        const double* x = bundle_matrix + n * b;
        const double s0 = s[b], s1 = s[b + B];
        for (int32_t i = 0; i < n; ++i) {
            S[i] += x[i] * s0;
            S[i + n] += x[i] * s1;
            // The mix is built from the two type columns, not from s(b, 2).
            S[i + 2 * n] += x[i] * s0 * (1 - m.rho) + x[i] * s1 * m.rho;
        }
    }
    double T = 0;
    for (int32_t i = 0; i < n; ++i) T += S[i + 2 * n];
    d.total_readership = T;
}

template <class M>
void compute_demand(const M& m, const double* bundle_matrix, double* mean_utility, double* bundle_utility,
                    demand_result& d)
{
    compute_mean_utility(m, mean_utility);
    compute_bundle_utility(m, bundle_matrix, mean_utility, bundle_utility);
    compute_bundle_share(m, bundle_utility, d);
    compute_paper_share(m, bundle_matrix, d);
}

#define INSTANTIATE(M)                                                                              \
    template void compute_mean_utility<M>(const M&, double*);                                       \
    template void compute_bundle_utility<M>(const M&, const double*, const double*, double*);      \
    template void compute_bundle_share<M>(const M&, const double*, demand_result&);                \
    template void compute_paper_share<M>(const M&, const double*, demand_result&);                 \
    template void compute_demand<M>(const M&, const double*, double*, double*, demand_result&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
