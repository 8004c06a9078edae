#include "solve/equilibrium.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <cminpack.h>

#include "model/demand.h"
#include "model/equilibrium_calc.h"
#include "model/host_memory.h"
#include "pricing/conditions.h"
#include "pricing/derivatives.h"
#include "pricing/moment_system.h"
#include "pricing/revenue.h"

namespace {

// Everything one solve works on. The solver hands it back to the callbacks
// through its user-data pointer, so the driver keeps no module-level state.
template <class M>
struct equilibrium_workspace {
    M market;  // the caller's record, with the working price vector
    pricing_method method;
    int32_t flag_price_collusion;
    double* bundle_matrix;
    double* mean_utility;
    double* bundle_utility;
    double* ad_price;
    double* profit;
    demand_result demand;
    double* price_foc;
    double* price_jacobian;
    first_derivatives first;    // the reference pipeline's arrays
    second_derivatives second;
    moment_workspace moments;   // the moment system's arrays
};

int32_t affiliation(double tau) { return static_cast<int32_t>(tau); }

template <class M>
void allocate_workspace(equilibrium_workspace<M>& w)
{
    const int32_t n = w.market.num_paper;
    const int32_t B = w.market.num_bundle;
    w.market.price = alloc_doubles(n > 2 ? n : 2);
    w.bundle_matrix = alloc_doubles(n * B, true);
    w.mean_utility = alloc_doubles(2 * n);
    w.bundle_utility = alloc_doubles(2 * B);
    w.ad_price = alloc_doubles(n);
    w.profit = alloc_doubles(n);
    w.demand.bundle_share = alloc_doubles(3 * B);
    w.demand.paper_share = alloc_doubles(3 * n);
    w.price_foc = alloc_doubles(n);
    w.price_jacobian = alloc_doubles(n * n);
    if (w.method == pricing_method::reference) {
        w.first.d_bundle_share = alloc_doubles(3 * n * B);
        w.second.d2_bundle_share = alloc_doubles(n * n * B);
        w.first.d_paper_share = alloc_doubles(3 * n * n);
        w.second.d2_paper_share = alloc_doubles(n * n * n);
        w.first.d_ad_price = alloc_doubles(n * n);
        w.second.d2_ad_price = alloc_doubles(n * n * n);
    }
}

template <class M>
void free_workspace(equilibrium_workspace<M>& w)
{
    for (double* p : {w.market.price, w.bundle_matrix, w.mean_utility, w.bundle_utility, w.ad_price, w.profit,
                      w.demand.bundle_share, w.demand.paper_share, w.price_foc, w.price_jacobian})
        host_free(p);
    if (w.method == pricing_method::reference) {
        for (double* p : {w.first.d_bundle_share, w.second.d2_bundle_share, w.first.d_paper_share,
                          w.second.d2_paper_share, w.first.d_ad_price, w.second.d2_ad_price})
            host_free(p);
    } else if (w.moments.bundle_mask != nullptr) {
        free_moment_workspace(w.moments);
    }
}

// Demand, advertising prices, then the conditions and Jacobian at the working prices.
template <class M>
void evaluate_pricing_system(equilibrium_workspace<M>& w)
{
    compute_demand(w.market, w.bundle_matrix, w.mean_utility, w.bundle_utility, w.demand);
    compute_ad_price(w.market, w.demand, w.ad_price);
    if (w.method == pricing_method::moments)
        moment_pricing_system(w.market, w.demand, w.ad_price, w.flag_price_collusion, w.moments, w.price_foc,
                              w.price_jacobian);
    else if (w.flag_price_collusion == 1)
        joint_pricing_system(w.market, w.bundle_matrix, w.demand, w.ad_price, w.first, w.second, w.price_foc,
                             w.price_jacobian);
    else
        competitive_pricing_system(w.market, w.bundle_matrix, w.demand, w.ad_price, w.first, w.second,
                                   w.price_foc, w.price_jacobian);
}

template <class M>
int full_callback(void* p, int n, const double* x, double* fvec, double* fjac, int /*ldfjac*/, int iflag)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    std::memcpy(w.market.price, x, sizeof(double) * static_cast<std::size_t>(n));
    evaluate_pricing_system(w);
    if (iflag == 2)
        std::memcpy(fjac, w.price_jacobian, sizeof(double) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    else
        std::memcpy(fvec, w.price_foc, sizeof(double) * static_cast<std::size_t>(n));
    return 0;
}

// One common price per affiliation: the conditions and Jacobian rows of the
// last paper of each affiliation, the Jacobian summed over the papers of each.
template <class M>
int two_price_callback(void* p, int n, const double* x, double* fvec, double* fjac, int /*ldfjac*/, int iflag)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    const int32_t N = w.market.num_paper;
    for (int32_t i = 0; i < N; ++i) w.market.price[i] = x[affiliation(w.market.tau[i])];
    evaluate_pricing_system(w);
    if (iflag == 2) {
        for (int k = 0; k < n * n; ++k) fjac[k] = 0;
        for (int32_t i = 0; i < N; ++i) {
            const int32_t a = affiliation(w.market.tau[i]);
            fjac[a] = fjac[a + n] = 0;
            for (int32_t j = 0; j < N; ++j) fjac[a + n * affiliation(w.market.tau[j])] += w.price_jacobian[i + N * j];
        }
    } else {
        fvec[0] = fvec[1] = 0;
        for (int32_t i = 0; i < N; ++i) fvec[affiliation(w.market.tau[i])] = w.price_foc[i];
    }
    return 0;
}

// Demand, advertising prices and profits at the working prices.
template <class M>
void evaluate_results(equilibrium_workspace<M>& w)
{
    compute_demand(w.market, w.bundle_matrix, w.mean_utility, w.bundle_utility, w.demand);
    compute_ad_price(w.market, w.demand, w.ad_price);
    compute_profit(w.market, w.ad_price, w.demand, w.profit);
}

template <class M>
void write_equilibrium_outputs(const equilibrium_workspace<M>& w, const solve_options& options, double nan_value,
                               const equilibrium_outputs& out)
{
    const M& m = w.market;
    const int32_t n = m.num_paper;
    const double* S = w.demand.paper_share;
    if (is_daypart<M> || options.flag_fulloutput == 1) {
        const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
        std::memcpy(out.price, m.price, bytes);
        std::memcpy(out.profit, w.profit, bytes);
        std::memcpy(out.ad_price, w.ad_price, bytes);
        std::memcpy(out.paper_share, S, 3 * bytes);
        return;
    }
    // One row per affiliation, from its last paper; NaN where it has none.
    int32_t last[2] = {-1, -1};
    for (int32_t i = 0; i < n; ++i) last[affiliation(m.tau[i])] = i;
    for (int r = 0; r < 2; ++r) {
        const int32_t i = last[r];
        out.price[r] = i < 0 ? nan_value : m.price[i];
        out.profit[r] = i < 0 ? nan_value : w.profit[i];
        out.ad_price[r] = i < 0 ? nan_value : w.ad_price[i];
        for (int t = 0; t < 3; ++t) out.paper_share[r + 2 * t] = i < 0 ? nan_value : S[i + n * t];
    }
}

}  // namespace

template <class M>
void compute_equilibrium(const M& m, const double* pbar, int32_t pbar_length, const solve_options& options,
                         double nan_value, const equilibrium_outputs& out, pricing_method method)
{
    equilibrium_workspace<M> w{};
    w.market = m;
    w.market.num_bundle = bundle_count(m.num_paper);
    w.method = method;
    w.flag_price_collusion = options.flag_price_collusion;
    const int32_t n = m.num_paper;
    allocate_workspace(w);
    // The solver's arrays, sized for the larger of n and MAX_PAPER.
    const int32_t capacity = n > MAX_PAPER ? n : MAX_PAPER;
    double* x = alloc_doubles(2 * capacity + capacity * capacity + capacity * (capacity + 13) / 2);
    double* fvec = x + capacity;
    double* fjac = fvec + capacity;
    double* wa = fjac + capacity * capacity;

    build_bundle_matrix(n, w.bundle_matrix);
    for (int32_t i = 0; i < n; ++i) w.market.price[i] = pbar_length > 1 ? pbar[i] : pbar[0];

    if (options.flag_exogenous == 1) {
        out.exit_flag[0] = 1;
    } else {
        // The moment system maps the reading sets to bitmasks, so it follows the bundle matrix.
        if (method == pricing_method::moments) allocate_moment_workspace(w.market, w.bundle_matrix, w.moments);
        const double tol = std::sqrt(dpmpar(1));
        constexpr bool two_price_model = !is_daypart<M>;
        if (two_price_model && options.homogeneous_quality == 1) {
            x[0] = x[1] = pbar[0];
            const int info = hybrj1(two_price_callback<M>, &w, 2, x, fvec, fjac, 2, tol, wa, 15);
            out.exit_flag[0] = info;
            for (int32_t i = 0; i < n; ++i) w.market.price[i] = x[affiliation(m.tau[i])];
        } else {
            std::memcpy(x, w.market.price, sizeof(double) * static_cast<std::size_t>(n));
            const int info = hybrj1(full_callback<M>, &w, n, x, fvec, fjac, n, tol, wa, n * (n + 13) / 2);
            out.exit_flag[0] = info;
            std::memcpy(w.market.price, x, sizeof(double) * static_cast<std::size_t>(n));
        }
    }
    // The solver's last evaluation need not be at its final x.
    evaluate_results(w);
    write_equilibrium_outputs(w, options, nan_value, out);
    free_workspace(w);
    host_free(x);
}

int32_t test_homogeneous_quality(const plain_market& m)
{
    const double unset = -1e10;
    double reference[2] = {unset, unset};
    for (int32_t i = 0; i < m.num_paper; ++i) {
        double& r = reference[static_cast<int32_t>(m.tau[i]) != 0 ? 1 : 0];
        if (r == unset) {
            r = m.quality[i];
        } else if (m.quality[i] != r || std::isnan(m.quality[i]) || std::isnan(r)) {
            return 0;
        }
    }
    return 1;
}

template void compute_equilibrium<plain_market>(const plain_market&, const double*, int32_t, const solve_options&,
                                                double, const equilibrium_outputs&, pricing_method);
template void compute_equilibrium<daypart_market>(const daypart_market&, const double*, int32_t,
                                                  const solve_options&, double, const equilibrium_outputs&,
                                                  pricing_method);
