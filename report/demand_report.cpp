#include "report/demand_report.h"

#include <cstring>
#include <initializer_list>

#include "model/class_count.h"
#include "model/host_seam.h"
#include "model/market.h"

template <class M>
void evaluate_demand(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                     const demand_outputs& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    m.price = alloc_doubles(n > 2 ? n : 2);
    double* bundle_matrix = alloc_doubles(n * B, true);
    double* mean_utility = alloc_doubles(2 * n);
    double* bundle_utility = alloc_doubles(2 * B);
    demand_result d{};
    d.bundle_share = alloc_doubles(3 * B);
    d.paper_share = alloc_doubles(3 * n);

    for (int32_t i = 0; i < n; ++i)
        m.price[i] = flag_fullvector != 0 ? pbar[i] : pbar[static_cast<int32_t>(m.tau[i])];
    build_bundle_matrix(n, bundle_matrix);
    compute_demand(m, bundle_matrix, mean_utility, bundle_utility, d);
    write_demand_outputs(nan_value, m, bundle_matrix, bundle_utility, d, out);

    host_free(m.price);
    host_free(bundle_matrix);
    host_free(mean_utility);
    host_free(bundle_utility);
    host_free(d.bundle_share);
    host_free(d.paper_share);
}

template <class M>
void evaluate_demand_by_class_counts(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                                     const demand_outputs& out)
{
    const int32_t n = m.num_paper;
    m.price = alloc_doubles(n > 2 ? n : 2);
    class_count_workspace w{};
    allocate_class_count_workspace(m, w);
    double* singles = alloc_doubles(3 * (n + 1));
    demand_result d{out.paper_share, singles, 0, 0};

    for (int32_t i = 0; i < n; ++i)
        m.price[i] = flag_fullvector != 0 ? pbar[i] : pbar[static_cast<int32_t>(m.tau[i])];
    class_count_demand(m, w, d);
    for (int h = 0; h < 2; ++h) {
        out.reach_tau0[h] = w.affiliation_reach[0][h];
        out.reach_tau1[h] = w.affiliation_reach[1][h];
    }
    for (double* r : {out.reach_tau1, out.reach_tau0, out.reach_tau1 + 1, out.reach_tau0 + 1})
        if (*r == 0.0) *r = nan_value;

    host_free(m.price);
    free_class_count_workspace(w);
    host_free(singles);
}

template <class M>
void write_demand_outputs(double nan_value, const M& m, const double* bundle_matrix, const double* bundle_utility,
                          const demand_result& d, const demand_outputs& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* s = d.bundle_share;
    const auto bytes = [](int32_t count) { return static_cast<std::size_t>(count) * sizeof(double); };

    for (int t = 0; t < 3; ++t) std::memcpy(out.nonempty_bundle_share + (B - 1) * t, s + B * t + 1, bytes(B - 1));
    for (int t = 0; t < 3; ++t) out.nonreader_share[t] = s[B * t];
    std::memcpy(out.paper_share, d.paper_share, bytes(3 * n));
    std::memcpy(out.bundle_utility, bundle_utility, bytes(2 * B));

    for (int32_t b = 1; b < B; ++b)
        for (int32_t j = 0; j < n; ++j)
            out.bundle_composition[(b - 1) + (B - 1) * j] = (m.tau[j] + 1) * bundle_matrix[j + n * b];

    double* r0 = out.reach_tau0;
    double* r1 = out.reach_tau1;
    r0[0] = r0[1] = r1[0] = r1[1] = 0;
    for (int32_t b = 1; b < B; ++b) {
        double c1 = 0, c0 = 0;
        for (int32_t j = 0; j < n; ++j) c1 += m.tau[j] * bundle_matrix[j + n * b];
        for (int32_t j = 0; j < n; ++j) c0 += (1 - m.tau[j]) * bundle_matrix[j + n * b];
        if (c1 > 0) {
            r1[0] += s[b];
            r1[1] += s[b + B];
        }
        if (c0 > 0) {
            r0[0] += s[b];
            r0[1] += s[b + B];
        }
    }
    // An affiliation that nobody reads has no reach to report.
    for (double* r : {r1, r0, r1 + 1, r0 + 1})
        if (*r == 0.0) *r = nan_value;
}

#define INSTANTIATE(M)                                                                    \
    template void evaluate_demand<M>(M&, const double*, int32_t, double, const demand_outputs&); \
    template void evaluate_demand_by_class_counts<M>(M&, const double*, int32_t, double, const demand_outputs&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
