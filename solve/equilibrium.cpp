#include "solve/equilibrium.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <cminpack.h>

#include "model/class_count.h"
#include "model/demand.h"
#include "model/host_seam.h"
#include "model/paper_warning.h"
#include "pricing/class_count_system.h"
#include "pricing/conditions.h"
#include "pricing/derivatives.h"
#include "pricing/moment_system.h"
#include "pricing/revenue.h"
#include "solve/price_search.h"
#include "solve/two_price.h"

namespace {

// Everything one solve works on. The solver hands it back to the callbacks
// through its user-data pointer, so the driver keeps no module-level state.
template <class M>
struct equilibrium_workspace {
    M market;  // the caller's record, with the working price vector
    pricing_method method;
    int32_t flag_price_collusion;
    int32_t* bundle_mask;
    double* mean_utility;
    double* bundle_utility;
    double* ad_price;
    double* profit;
    demand_result demand;
    double* price_foc;
    double* price_jacobian;
    first_derivatives first;    // the reference pipeline's arrays
    second_derivatives second;
    moment_workspace moments;   // the moment system's arrays; its moments share bundle_utility's storage
    bool moments_allocated;
    class_count_system class_counts;  // the class-count system's arrays (no reading sets)
    two_price_reduction two_price;
    double reduced[12];         // the two-price system of the search: F, J, S, dS
};

constexpr work_status interrupted = work_status::interrupted;
constexpr work_status complete = work_status::complete;

// The solver's user-termination value, and the status of an interrupted
// evaluation in the price search: a negative return from a callback makes
// hybrj stop at once and return it.
constexpr int stop_solver = -1;

template <class M>
void allocate_workspace(equilibrium_workspace<M>& w)
{
    const int32_t n = w.market.num_paper;
    const int32_t B = w.market.num_bundle;
    // The price, mean utility, ad price, profit, shares, conditions and
    // Jacobian in one block (one allocation for the host to track, which a
    // small call notices), the price first: free_workspace frees the block
    // through it.
    const int32_t price_slots = n > 2 ? n : 2;
    double* block = alloc_doubles(price_slots + 2 * n + n + n + 3 * B + 3 * n + n + n * n);
    w.market.price = block;
    w.mean_utility = w.market.price + price_slots;
    w.ad_price = w.mean_utility + 2 * n;
    w.profit = w.ad_price + n;
    w.demand.bundle_share = w.profit + n;
    w.demand.paper_share = w.demand.bundle_share + 3 * B;
    w.price_foc = w.demand.paper_share + 3 * n;
    w.price_jacobian = w.price_foc + n;
    if (w.method == pricing_method::class_count) {
        // B = n + 1: the empty set and the single-paper sets, for the advertising prices.
        allocate_class_count_system(w.market, w.class_counts);
    } else {
        w.bundle_mask = alloc_int32s(B);
        w.bundle_utility = alloc_doubles(2 * B);
    }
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
    host_free(w.bundle_mask);
    host_free(w.market.price);  // the block of allocate_workspace
    host_free(w.bundle_utility);
    if (w.method == pricing_method::reference) {
        for (double* p : {w.first.d_bundle_share, w.second.d2_bundle_share, w.first.d_paper_share,
                          w.second.d2_paper_share, w.first.d_ad_price, w.second.d2_ad_price})
            host_free(p);
    } else if (w.method == pricing_method::class_count) {
        free_class_count_system(w.class_counts);
    } else if (w.moments_allocated) {
        free_moment_workspace(w.moments);
    }
}

// Demand, advertising prices, then the conditions and (with_jacobian) the
// Jacobian at the working prices; stops when an interrupt is pending. The
// conditions come out the same, bit for bit, with or without the Jacobian.
template <class M>
work_status evaluate_pricing_system(equilibrium_workspace<M>& w, bool with_jacobian)
{
    if (w.method == pricing_method::class_count) {
        // No reading sets to walk: one poll per evaluation.
        if (host_interrupt_pending()) return interrupted;
        class_count_demand(w.market, w.class_counts.counts, w.demand);
        compute_ad_price(w.market, w.demand, w.ad_price);
        class_count_pricing_system(w.market, w.demand, w.ad_price, w.flag_price_collusion, w.class_counts,
                                   w.price_foc, w.price_jacobian, with_jacobian);
        return complete;
    }
    if (compute_demand(w.market, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand) == interrupted)
        return interrupted;
    compute_ad_price(w.market, w.demand, w.ad_price);
    if (w.method == pricing_method::moments)
        return moment_pricing_system(w.market, w.demand, w.ad_price, w.flag_price_collusion, w.moments,
                                     w.price_foc, w.price_jacobian, with_jacobian);
    if (w.flag_price_collusion == 1)
        joint_pricing_system(w.market, w.bundle_mask, w.demand, w.ad_price, w.first, w.second, w.price_foc,
                             w.price_jacobian, with_jacobian);
    else
        competitive_pricing_system(w.market, w.bundle_mask, w.demand, w.ad_price, w.first, w.second, w.price_foc,
                                   w.price_jacobian, with_jacobian);
    return complete;
}

// hybrj1's callbacks. It asks for the conditions alone (iflag 1) at most
// points and for the Jacobian (iflag 2) now and then; each request is one
// evaluation at x, the Jacobian's with the second derivatives.
template <class M>
int full_callback(void* p, int n, const double* x, double* fvec, double* fjac, int /*ldfjac*/, int iflag)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    std::memcpy(w.market.price, x, sizeof(double) * static_cast<std::size_t>(n));
    if (evaluate_pricing_system(w, iflag == 2) == interrupted) return stop_solver;
    if (iflag == 2)
        std::memcpy(fjac, w.price_jacobian, sizeof(double) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    else
        std::memcpy(fvec, w.price_foc, sizeof(double) * static_cast<std::size_t>(n));
    return 0;
}

// One common price per affiliation (the two-price reduction).
template <class M>
int two_price_callback(void* p, int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    (void)n;
    expand_two_prices(w.two_price, x, w.market.price);
    if (evaluate_pricing_system(w, iflag == 2) == interrupted) return stop_solver;
    if (iflag == 2)
        reduce_jacobian(w.two_price, w.price_jacobian, fjac, ldfjac);
    else
        reduce_conditions(w.two_price, w.price_foc, fvec);
    return 0;
}

// The mixed readership responses dS(i)/dp(j) at j + n*i of the last evaluation.
template <class M>
const double* mixed_d_paper_share(const equilibrium_workspace<M>& w)
{
    const int32_t n = w.market.num_paper;
    if (w.method == pricing_method::class_count) return w.class_counts.d_paper_share;
    return w.method == pricing_method::moments ? w.moments.d_paper_share : w.first.d_paper_share + 2 * n * n;
}

// The full system as the price search reads it, with profits.
template <class M>
int full_evaluator(void* p, const double* price, pricing_point& point)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    const int32_t n = w.market.num_paper;
    std::memcpy(w.market.price, price, sizeof(double) * static_cast<std::size_t>(n));
    if (evaluate_pricing_system(w, true) == interrupted) return stop_solver;
    compute_profit(w.market, w.ad_price, w.demand, w.profit);
    point = {w.price_foc, w.price_jacobian, w.demand.paper_share + 2 * n, mixed_d_paper_share(w), w.profit};
    return 0;
}

// Its conditions and readership alone.
template <class M>
int full_conditions(void* p, const double* price, pricing_point& point)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    const int32_t n = w.market.num_paper;
    std::memcpy(w.market.price, price, sizeof(double) * static_cast<std::size_t>(n));
    if (evaluate_pricing_system(w, false) == interrupted) return stop_solver;
    point = {w.price_foc, nullptr, w.demand.paper_share + 2 * n, nullptr, nullptr};
    return 0;
}

// The two-price system as the price search reads it. An affiliation without
// papers keeps its price: condition 0 with a unit on the diagonal.
template <class M>
int two_price_point(equilibrium_workspace<M>& w, const double* x, bool with_jacobian, pricing_point& point)
{
    const int32_t n = w.market.num_paper;
    expand_two_prices(w.two_price, x, w.market.price);
    if (evaluate_pricing_system(w, with_jacobian) == interrupted) return stop_solver;
    double* F = w.reduced;
    double* J = F + 2;
    double* S = J + 4;
    double* dS = S + 2;
    reduce_conditions(w.two_price, w.price_foc, F);
    if (with_jacobian) {
        reduce_jacobian(w.two_price, w.price_jacobian, J, 2);
        reduce_row_major(w.two_price, mixed_d_paper_share(w), dS);
    }
    for (int a = 0; a < 2; ++a) {
        const int32_t i = w.two_price.last[a];
        S[a] = i < 0 ? 1.0 : w.demand.paper_share[i + 2 * n];
        if (with_jacobian && i < 0) J[a + 2 * a] = 1;
    }
    point = {F, with_jacobian ? J : nullptr, S, with_jacobian ? dS : nullptr, nullptr};
    return 0;
}

template <class M>
int two_price_evaluator(void* p, const double* x, pricing_point& point)
{
    return two_price_point(*static_cast<equilibrium_workspace<M>*>(p), x, true, point);
}

template <class M>
int two_price_conditions(void* p, const double* x, pricing_point& point)
{
    return two_price_point(*static_cast<equilibrium_workspace<M>*>(p), x, false, point);
}

// Demand, advertising prices and profits at the working prices.
template <class M>
work_status evaluate_results(equilibrium_workspace<M>& w)
{
    if (w.method == pricing_method::class_count) {
        if (host_interrupt_pending()) return interrupted;
        class_count_demand(w.market, w.class_counts.counts, w.demand);
    } else if (compute_demand(w.market, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand) == interrupted) {
        return interrupted;
    }
    compute_ad_price(w.market, w.demand, w.ad_price);
    compute_profit(w.market, w.ad_price, w.demand, w.profit);
    return complete;
}

// The solver's arrays, sized for the larger of n and PAPER_WARNING_LEVEL.
int32_t solver_capacity(int32_t n) { return n > PAPER_WARNING_LEVEL ? n : PAPER_WARNING_LEVEL; }
int32_t solver_doubles(int32_t capacity) { return 2 * capacity + capacity * capacity + capacity * (capacity + 13) / 2; }

template <class M>
void write_equilibrium_outputs(const equilibrium_workspace<M>& w, const solve_options& options, double nan_value,
                               const equilibrium_outputs& out)
{
    const M& m = w.market;
    const int32_t n = m.num_paper;
    const double* S = w.demand.paper_share;
    if (is_daypart<M> || options.flag_fulloutput == 1) {
        const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
        if (out.price) std::memcpy(out.price, m.price, bytes);
        if (out.profit) std::memcpy(out.profit, w.profit, bytes);
        if (out.ad_price) std::memcpy(out.ad_price, w.ad_price, bytes);
        if (out.paper_share) std::memcpy(out.paper_share, S, 3 * bytes);
        return;
    }
    // One row per affiliation, from its last paper; NaN where it has none.
    const two_price_reduction reduction = make_two_price_reduction(n, m.tau);
    for (int r = 0; r < 2; ++r) {
        const int32_t i = reduction.last[r];
        if (out.price) out.price[r] = i < 0 ? nan_value : m.price[i];
        if (out.profit) out.profit[r] = i < 0 ? nan_value : w.profit[i];
        if (out.ad_price) out.ad_price[r] = i < 0 ? nan_value : w.ad_price[i];
        if (out.paper_share)
            for (int t = 0; t < 3; ++t) out.paper_share[r + 2 * t] = i < 0 ? nan_value : S[i + n * t];
    }
}

// When the solver's own point is not a verified equilibrium: the price search
// from the caller's start and a few fixed starts, first for one price per
// affiliation where the market allows it, then for every price. Under one owner
// of every price each start may end at another local maximum of the total
// profit; all are tried and the most profitable is kept. Otherwise the first
// verified point is the answer. Returns whether one was found (the working
// prices are then set to it), or the evaluator's negative status.
template <class M>
int32_t recover_equilibrium(equilibrium_workspace<M>& w, const pricing_system& full, const int32_t* owner,
                            int32_t num_owner, bool two_price, const double* user_start, double tol, double* trial,
                            double* best)
{
    const M& m = w.market;
    const int32_t n = m.num_paper;
    const double alpha = m.alpha;
    const bool keep_best = num_owner == 1;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    bool found = false;
    double best_profit = 0;

    // Fixed starts: the caller's prices, marginal cost, one logit markup above
    // it, and a low price.
    double level[4];
    int32_t num_level = 0;
    level[num_level++] = NAN;  // the caller's own
    level[num_level++] = m.MC;
    if (alpha > 0 && std::isfinite(1 / alpha)) level[num_level++] = m.MC + 1 / alpha;
    level[num_level++] = 0.05;

    // One candidate from `trial`: verified ones replace the best so far.
    auto keep = [&](const double* candidate, const verification& v) {
        if (v.verified && (!found || v.total_profit > best_profit)) {
            std::memcpy(best, candidate, bytes);
            best_profit = v.total_profit;
            found = true;
        }
    };
    auto consider = [&](const double* candidate) -> int32_t {
        const verification v = verify_equilibrium(full, owner, num_owner, candidate);
        if (v.status < 0) return v.status;
        keep(candidate, v);
        return 0;
    };

    if (two_price) {
        const pricing_system reduced{2, two_price_evaluator<M>, &w, two_price_conditions<M>};
        for (int32_t l = 0; l < num_level && !(found && !keep_best); ++l) {
            double x[2];
            x[0] = x[1] = l == 0 ? user_start[0] : level[l];
            const solve_outcome o = solve_scaled(reduced, alpha, tol, 300, x);
            if (o.status < 0) return o.status;
            expand_two_prices(w.two_price, x, trial);
            if (const int32_t status = consider(trial); status < 0) return status;
        }
    }
    const int32_t max_evaluations = 100 * (n + 1);
    // Every price from the symmetric starts, then (two or more papers) each
    // paper cheap with the others dear, where asymmetric maxima lie; beyond
    // them (second pass only) Halton points in a box of prices around the
    // equilibrium's scale, as market_equilibrium's further starts.
    const int32_t num_asymmetric = n > 1 && alpha > 0 ? (n < 8 ? n : 8) : 0;
    const int32_t fixed = num_level + num_asymmetric;
    auto start_of = [&](int32_t s) {
        if (s == 0) {
            std::memcpy(trial, user_start, bytes);
        } else if (s < num_level) {
            for (int32_t i = 0; i < n; ++i) trial[i] = level[s];
        } else if (s < fixed) {
            for (int32_t i = 0; i < n; ++i) trial[i] = m.MC + 3 / alpha;
            trial[s - num_level] = m.MC;
        } else {
            const double low = m.MC - std::fmax(std::fmax(m.a_h, m.a_l), 0.0), high = m.MC + 3 / alpha;
            for (int32_t i = 0; i < n; ++i) trial[i] = low + (high - low) * halton_point(i, s - fixed + 1);
        }
    };
    if (!found || keep_best) {
        for (int32_t s = 0; s < fixed && !(found && !keep_best); ++s) {
            start_of(s);
            if (two_price && s < num_level) continue;  // done above in the reduced form
            const solve_outcome o = solve_scaled(full, alpha, tol, max_evaluations, trial);
            if (o.status < 0) return o.status;
            if (const int32_t status = consider(trial); status < 0) return status;
        }
    }
    if (!found) {
        // A second pass where the first verified nothing: each start through
        // search_start, which first polishes the start itself (a start at an
        // equilibrium ends there) and guards the markup steps (the plain ones
        // ran above), then while none is verified Halton points up to
        // unverified_search_starts. The first pass is left as it was, so that
        // what it verifies keeps its bits.
        const start_options per_start{alpha, tol, max_evaluations, false};
        const int32_t most = alpha > 0 && fixed < unverified_search_starts ? unverified_search_starts : fixed;
        for (int32_t s = 0; s < most && !(found && (!keep_best || s >= fixed)); ++s) {
            start_of(s);
            const start_outcome o = search_start(full, owner, num_owner, per_start, trial);
            if (o.status < 0) return o.status;
            keep(trial, o.check);
        }
    }
    if (found) std::memcpy(w.market.price, best, bytes);
    return found ? 1 : 0;
}

// The exit flag of a solve that ended at the working prices with hybrj's
// `info`: 1 only for a verified equilibrium, found there or by the search;
// otherwise the working prices are left at the solver's point and the flag is
// the solver's own, with 5 in place of 1 for a point that failed verification.
template <class M>
int32_t trusted_exit_flag(equilibrium_workspace<M>& w, int info, bool two_price, const double* user_start,
                          double tol, int32_t* status)
{
    const int32_t n = w.market.num_paper;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    auto* owner = static_cast<int32_t*>(host_malloc(sizeof(int32_t) * static_cast<std::size_t>(n)));
    fail_alloc_check(owner);
    const bool joint = w.flag_price_collusion == 1;
    for (int32_t i = 0; i < n; ++i) owner[i] = joint ? 0 : i;
    const int32_t num_owner = joint ? 1 : n;
    double* point = alloc_doubles(3 * n);  // the solver's point, a trial and the best
    std::memcpy(point, w.market.price, bytes);

    const pricing_system full{n, full_evaluator<M>, &w, full_conditions<M>};
    int32_t flag = info == 1 ? 5 : info;
    const verification v = verify_equilibrium(full, owner, num_owner, point);
    *status = v.status;
    if (v.status >= 0 && v.verified) {
        flag = 1;
    } else if (v.status >= 0) {
        const int32_t r = recover_equilibrium(w, full, owner, num_owner, two_price, user_start, tol, point + n,
                                              point + 2 * n);
        if (r < 0) *status = r;
        if (r == 1) flag = 1;
    }
    if (flag != 1) std::memcpy(w.market.price, point, bytes);
    host_free(point);
    host_free(owner);
    return flag;
}

}  // namespace

template <class M>
int32_t compute_equilibrium(const M& m, const double* pbar, int32_t pbar_length, const solve_options& options,
                            double nan_value, const equilibrium_outputs& out, pricing_method method)
{
    equilibrium_workspace<M> w{};
    w.market = m;
    w.market.num_bundle = method == pricing_method::class_count ? m.num_paper + 1 : bundle_count(m.num_paper);
    w.method = method;
    w.flag_price_collusion = options.flag_price_collusion;
    const int32_t n = m.num_paper;
    int32_t status = 0;
    allocate_workspace(w);
    const int32_t capacity = solver_capacity(n);
    double* x = alloc_doubles(solver_doubles(capacity));
    double* fvec = x + capacity;
    double* fjac = fvec + capacity;
    double* wa = fjac + capacity * capacity;
    // The caller's start as a full price vector.
    double* start = alloc_doubles(n);

    if (method != pricing_method::class_count && build_bundle_masks(n, w.bundle_mask) == interrupted)
        status = stop_solver;
    for (int32_t i = 0; i < n; ++i) w.market.price[i] = pbar_length > 1 ? pbar[i] : pbar[0];
    std::memcpy(start, w.market.price, sizeof(double) * static_cast<std::size_t>(n));

    if (status == 0 && options.flag_exogenous == 1) {
        if (out.exit_flag) out.exit_flag[0] = 1;
    } else if (status == 0) {
        if (method == pricing_method::moments) {
            allocate_moment_workspace(w.market, w.bundle_mask, w.bundle_utility, w.moments);
            w.moments_allocated = true;
        }
        const double tol = std::sqrt(dpmpar(1));
        constexpr bool two_price_model = !is_daypart<M>;
        const bool two_price = two_price_model && options.homogeneous_quality == 1 && all_zero_or_one(m.tau, m.num_paper);
        int info;
        if (two_price) {
            w.two_price = make_two_price_reduction(n, m.tau);
            x[0] = x[1] = pbar[0];
            info = hybrj1(two_price_callback<M>, &w, 2, x, fvec, fjac, 2, tol, wa, 15);
            expand_two_prices(w.two_price, x, w.market.price);
        } else {
            std::memcpy(x, w.market.price, sizeof(double) * static_cast<std::size_t>(n));
            info = hybrj1(full_callback<M>, &w, n, x, fvec, fjac, n, tol, wa, n * (n + 13) / 2);
            std::memcpy(w.market.price, x, sizeof(double) * static_cast<std::size_t>(n));
        }
        if (info == stop_solver)
            status = stop_solver;
        else {
            const int32_t flag = trusted_exit_flag(w, info, two_price, start, tol, &status);
            if (out.exit_flag) out.exit_flag[0] = flag;
        }
    }
    // The solver's last evaluation need not be at its final x.
    if (status == 0 && evaluate_results(w) == interrupted) status = stop_solver;
    if (status == 0) write_equilibrium_outputs(w, options, nan_value, out);
    free_workspace(w);
    host_free(x);
    host_free(start);
    return status;
}

std::size_t equilibrium_working_bytes(int32_t num_paper, const solve_options& options)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    constexpr std::size_t d = sizeof(double);
    // allocate_workspace with the moment system: price, mean utility, bundle
    // utility, ad price, profit, bundle share, paper share, conditions,
    // Jacobian; the masks; the solver's arrays and the start.
    std::size_t total = ((n > 2 ? n : 2) + 2 * n + 2 * B + n + n + 3 * B + 3 * n + n + n * n) * d + B * 4;
    total += static_cast<std::size_t>(solver_doubles(solver_capacity(num_paper))) * d + n * d;
    if (options.flag_exogenous == 1) return total;
    // The moment system, then at most at once in the verification and the
    // search: the owners and three price vectors, and what the search from
    // one start holds (larger than the verification's own).
    return total + moment_workspace_bytes(num_paper) + n * sizeof(int32_t) + 3 * n * d + search_start_bytes(num_paper);
}

template <class M>
std::size_t equilibrium_class_count_bytes(const M& m, const solve_options& options)
{
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    constexpr std::size_t d = sizeof(double);
    // allocate_workspace by class counts: price, mean utility, ad price,
    // profit, the n + 1 set shares, paper share, conditions, Jacobian and the
    // class-count system; the solver's arrays and the start.
    std::size_t total = ((n > 2 ? n : 2) + 2 * n + n + n + 3 * (n + 1) + 3 * n + n + n * n) * d;
    int32_t size[4];
    class_sizes(m, size);
    total += class_count_system_bytes(m.num_paper, class_total<M>, size);
    total += static_cast<std::size_t>(solver_doubles(solver_capacity(m.num_paper))) * d + n * d;
    if (options.flag_exogenous == 1) return total;
    return total + n * sizeof(int32_t) + 3 * n * d + search_start_bytes(m.num_paper);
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

#define INSTANTIATE(M)                                                                                    \
    template int32_t compute_equilibrium<M>(const M&, const double*, int32_t, const solve_options&, double, \
                                            const equilibrium_outputs&, pricing_method); \
    template std::size_t equilibrium_class_count_bytes<M>(const M&, const solve_options&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
