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
#include "pricing/moment_system.h"
#include "pricing/revenue.h"
#include "solve/multi_start.h"
#include "solve/price_search.h"
#include "solve/two_price.h"

namespace {

// Everything one solve works on. The solver hands it back to the callbacks
// through its user-data pointer, so the driver keeps no module-level state.
template <class M>
struct equilibrium_workspace {
    M market;  // the caller's record, with the working price vector
    pricing_method method;
    const given_pricing<M>* given;  // the caller's system, for pricing_method::given
    int32_t flag_price_collusion;
    int32_t* bundle_mask;
    double* mean_utility;
    double* bundle_utility;
    double* ad_price;
    double* profit;
    demand_result demand;
    double* price_foc;
    double* price_jacobian;
    double* demand_price;       // the prices of the demand and advertising prices held (reading sets)
    bool demand_held;           // demand_price is set
    moment_workspace moments;   // the moment system's arrays; its moments share bundle_utility's storage
    bool moments_allocated;
    class_count_system class_counts;  // the class-count system's arrays (no reading sets)
    two_price_reduction two_price;
    double reduced[12];         // the two-price system of the search: F, J, S, dS
    bool current;               // demand, advertising prices and profits are those of the working prices
};

constexpr work_status interrupted = work_status::interrupted;
constexpr work_status complete = work_status::complete;

// hybrj's user-termination value: a negative return from a callback makes
// hybrj stop at once and return it.
constexpr int stop_solver = -1;

template <class M>
void allocate_workspace(equilibrium_workspace<M>& w)
{
    const int32_t n = w.market.num_paper;
    const int32_t B = w.market.num_bundle;
    // The price, mean utility, ad price, profit, shares, conditions,
    // Jacobian and the prices of the demand held in one block (one
    // allocation for the host to track, which a small call notices), the
    // price first: free_workspace frees the block through it.
    const int32_t price_slots = n > 2 ? n : 2;
    double* block = alloc_doubles(price_slots + 2 * n + n + n + 3 * B + 3 * n + n + n * n + n);
    w.market.price = block;
    w.mean_utility = w.market.price + price_slots;
    w.ad_price = w.mean_utility + 2 * n;
    w.profit = w.ad_price + n;
    w.demand.bundle_share = w.profit + n;
    w.demand.paper_share = w.demand.bundle_share + 3 * B;
    w.price_foc = w.demand.paper_share + 3 * n;
    w.price_jacobian = w.price_foc + n;
    w.demand_price = w.price_jacobian + n * n;
    if (w.method == pricing_method::class_count) {
        // B = n + 1: the empty set and the single-paper sets, for the advertising prices.
        allocate_class_count_system(w.market, w.class_counts);
    } else {
        w.bundle_mask = alloc_int32s(B);
        w.bundle_utility = alloc_doubles(2 * B);
    }
}

template <class M>
void free_workspace(equilibrium_workspace<M>& w)
{
    host_free(w.bundle_mask);
    host_free(w.market.price);  // the block of allocate_workspace
    host_free(w.bundle_utility);
    if (w.method == pricing_method::class_count) {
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
    // Over the reading sets the pricing systems read demand and write none of
    // it: at the prices of the demand held (the Jacobian asked for where the
    // conditions were just evaluated, the verification of the solver's last
    // point) it stands.
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(w.market.num_paper);
    if (!w.demand_held || std::memcmp(w.demand_price, w.market.price, bytes) != 0) {
        w.demand_held = false;
        if (compute_demand(w.market, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand) == interrupted)
            return interrupted;
        compute_ad_price(w.market, w.demand, w.ad_price);
        std::memcpy(w.demand_price, w.market.price, bytes);
        w.demand_held = true;
    }
    if (w.method == pricing_method::moments)
        return moment_pricing_system(w.market, w.demand, w.ad_price, w.flag_price_collusion, w.moments,
                                     w.price_foc, w.price_jacobian, with_jacobian);
    return w.given->evaluate(w.given->context, w.market, w.bundle_mask, w.demand, w.ad_price, w.flag_price_collusion,
                             w.price_foc, w.price_jacobian, with_jacobian);
}

// hybrj1's callbacks. It asks for the conditions alone (iflag 1) at most
// points and for the Jacobian (iflag 2) now and then; each request is one
// evaluation at x, the Jacobian's with the second derivatives.
template <class M>
int full_callback(void* p, int n, const double* x, double* fvec, double* fjac, int /*ldfjac*/, int iflag)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    std::memcpy(w.market.price, x, sizeof(double) * static_cast<std::size_t>(n));
    w.current = false;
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
    w.current = false;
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
    if (w.method == pricing_method::class_count) return w.class_counts.d_paper_share;
    return w.method == pricing_method::moments ? w.moments.d_paper_share : w.given->d_paper_share;
}

// The full system as the price search reads it, with profits.
template <class M>
work_status full_evaluator(void* p, const double* price, pricing_point& point)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    const int32_t n = w.market.num_paper;
    std::memcpy(w.market.price, price, sizeof(double) * static_cast<std::size_t>(n));
    w.current = false;
    if (evaluate_pricing_system(w, true) == interrupted) return interrupted;
    compute_profit(w.market, w.ad_price, w.demand, w.profit);
    w.current = true;
    point = {w.price_foc, w.price_jacobian, w.demand.paper_share + 2 * n, mixed_d_paper_share(w), w.profit};
    return complete;
}

// Its conditions and readership alone.
template <class M>
work_status full_conditions(void* p, const double* price, pricing_point& point)
{
    auto& w = *static_cast<equilibrium_workspace<M>*>(p);
    const int32_t n = w.market.num_paper;
    std::memcpy(w.market.price, price, sizeof(double) * static_cast<std::size_t>(n));
    w.current = false;
    if (evaluate_pricing_system(w, false) == interrupted) return interrupted;
    point = {w.price_foc, nullptr, w.demand.paper_share + 2 * n, nullptr, nullptr};
    return complete;
}

// The two-price system as the price search reads it. An affiliation without
// papers keeps its price: condition 0 with a unit on the diagonal.
template <class M>
work_status two_price_point(equilibrium_workspace<M>& w, const double* x, bool with_jacobian, pricing_point& point)
{
    const int32_t n = w.market.num_paper;
    expand_two_prices(w.two_price, x, w.market.price);
    w.current = false;
    if (evaluate_pricing_system(w, with_jacobian) == interrupted) return interrupted;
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
    return complete;
}

template <class M>
work_status two_price_evaluator(void* p, const double* x, pricing_point& point)
{
    return two_price_point(*static_cast<equilibrium_workspace<M>*>(p), x, true, point);
}

template <class M>
work_status two_price_conditions(void* p, const double* x, pricing_point& point)
{
    return two_price_point(*static_cast<equilibrium_workspace<M>*>(p), x, false, point);
}

// Demand, advertising prices and profits at the working prices.
template <class M>
work_status evaluate_results(equilibrium_workspace<M>& w)
{
    w.demand_held = false;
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

// What the plug-ins' search works from and keeps: the fixed starts (the
// caller's prices, marginal cost, one logit markup above it, and a low price,
// then each paper cheap with the others dear, where asymmetric maxima lie),
// Halton points beyond them, and the verified point of most total profit (the
// first verified one, where the rule stops at it).
template <class M>
struct plugin_search {
    equilibrium_workspace<M>* w;
    const double* user_start;
    double level[4];    // the symmetric starts; level[0] (the caller's) unused
    int32_t num_level;
    int32_t fixed;      // the symmetric and the asymmetric starts
    bool skip_levels;   // the symmetric starts ran already in the two-price form
    double* best;
    bool found;
    double best_profit;
};

// Start s of every price: the symmetric starts, the asymmetric ones, then
// (second pass only) Halton points in a box of prices around the
// equilibrium's scale, as market_equilibrium's further starts.
template <class M>
start_choice plugin_full_start(void* context, int32_t s, int32_t /*run*/, double* trial)
{
    auto& c = *static_cast<plugin_search<M>*>(context);
    const M& m = c.w->market;
    const int32_t n = m.num_paper;
    if (c.skip_levels && s < c.num_level) return start_choice::skip;
    if (s == 0) {
        std::memcpy(trial, c.user_start, sizeof(double) * static_cast<std::size_t>(n));
    } else if (s < c.num_level) {
        for (int32_t i = 0; i < n; ++i) trial[i] = c.level[s];
    } else if (s < c.fixed) {
        for (int32_t i = 0; i < n; ++i) trial[i] = m.MC + 3 / m.alpha;
        trial[s - c.num_level] = m.MC;
    } else {
        const double low = m.MC - std::fmax(std::fmax(m.a_h, m.a_l), 0.0), high = m.MC + 3 / m.alpha;
        for (int32_t i = 0; i < n; ++i) trial[i] = low + (high - low) * halton_point(i, s - c.fixed + 1);
    }
    return start_choice::run;
}

// The symmetric starts in the two-price form: one price per affiliation.
template <class M>
start_choice plugin_reduced_start(void* context, int32_t s, int32_t /*run*/, double* x)
{
    auto& c = *static_cast<plugin_search<M>*>(context);
    x[0] = x[1] = s == 0 ? c.user_start[0] : c.level[s];
    return start_choice::run;
}

template <class M>
void plugin_expand(void* context, const double* x, double* price)
{
    expand_two_prices(static_cast<plugin_search<M>*>(context)->w->two_price, x, price);
}

// Verified points replace the best so far when more profitable.
template <class M>
void plugin_judge(void* context, int32_t /*run*/, const double* price, const start_outcome& reached)
{
    auto& c = *static_cast<plugin_search<M>*>(context);
    const verification& v = reached.check;
    if (v.verified && (!c.found || v.total_profit > c.best_profit)) {
        std::memcpy(c.best, price, sizeof(double) * static_cast<std::size_t>(c.w->market.num_paper));
        c.best_profit = v.total_profit;
        c.found = true;
    }
}

// When the solver's own point is not a verified equilibrium: the search of
// multi_start_search in up to three passes. (1) Where the market allows it,
// the symmetric starts in the two-price form; (2) the fixed starts on every
// price (less those of pass 1), one scaled solve each; (3) only where these
// verified nothing, every fixed start through search_start (which polishes
// the start itself first and guards the markup steps; the plain ones ran in
// pass 2), then Halton points up to unverified_search_starts. Passes 1 and 2
// are what the plug-ins always ran, so that what they verify keeps its bits.
// Under one owner of every price each start may end at another local maximum
// of the total profit; every fixed start runs and the most profitable is
// kept. Otherwise the first verified point is the answer. On complete, found
// says whether one was (the working prices are then set to it).
template <class M>
work_status recover_equilibrium(equilibrium_workspace<M>& w, const pricing_system& full, const int32_t* owner,
                                int32_t num_owner, bool two_price, const double* user_start, double tol,
                                double* trial, double* best, bool* found)
{
    const M& m = w.market;
    const int32_t n = m.num_paper;
    const double alpha = m.alpha;
    const bool keep_best = num_owner == 1;

    plugin_search<M> c{};
    c.w = &w;
    c.user_start = user_start;
    c.level[c.num_level++] = NAN;  // the caller's own
    c.level[c.num_level++] = m.MC;
    if (alpha > 0 && std::isfinite(1 / alpha)) c.level[c.num_level++] = m.MC + 1 / alpha;
    c.level[c.num_level++] = 0.05;
    const int32_t num_asymmetric = n > 1 && alpha > 0 ? (n < 8 ? n : 8) : 0;
    c.fixed = c.num_level + num_asymmetric;
    c.best = best;

    const int32_t max_evaluations = 100 * (n + 1);
    search_plan plan{&full, owner, num_owner, nullptr, nullptr, start_method::scaled_solve,
                     start_options{alpha, tol, max_evaluations, false},
                     search_rule{c.fixed, 0, c.fixed, c.fixed, keep_best},
                     plugin_full_start<M>, plugin_judge<M>, &c};
    search_tally tally{};
    if (two_price) {
        const pricing_system reduced{2, two_price_evaluator<M>, &w, two_price_conditions<M>};
        search_plan first = plan;
        first.solved = &reduced;
        first.expand = plugin_expand<M>;
        first.per_start.max_evaluations = 300;
        first.rule = search_rule{c.num_level, 0, c.num_level, c.num_level, keep_best};
        first.start = plugin_reduced_start<M>;
        double x[2];
        if (multi_start_search(first, tally, x, trial) == interrupted) return interrupted;
        c.skip_levels = true;
        tally.run = 0;
    }
    if (multi_start_search(plan, tally, trial, trial) == interrupted) return interrupted;
    if (!c.found) {
        const int32_t most = alpha > 0 && c.fixed < unverified_search_starts ? unverified_search_starts : c.fixed;
        plan.method = start_method::search;
        plan.rule = search_rule{most, 0, c.fixed, most, keep_best};
        c.skip_levels = false;
        tally.run = 0;
        if (multi_start_search(plan, tally, trial, trial) == interrupted) return interrupted;
    }
    if (c.found) std::memcpy(w.market.price, best, sizeof(double) * static_cast<std::size_t>(n));
    *found = c.found;
    return complete;
}

// The exit flag of a solve that ended at the working prices with hybrj's
// `info`: 1 only for a verified equilibrium, found there or by the search;
// otherwise the working prices are left at the solver's point and the flag is
// the solver's own, with 5 in place of 1 for a point that failed verification.
template <class M>
int32_t trusted_exit_flag(equilibrium_workspace<M>& w, int info, bool two_price, const double* user_start,
                          double tol, work_status* status)
{
    const int32_t n = w.market.num_paper;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    // The solver's point, a trial and the best, then the owners (n ints in
    // the space of (n + 1) / 2 doubles): one block.
    double* point = alloc_doubles(3 * n + (n + 1) / 2);
    auto* owner = reinterpret_cast<int32_t*>(point + 3 * n);
    const bool joint = w.flag_price_collusion == 1;
    for (int32_t i = 0; i < n; ++i) owner[i] = joint ? 0 : i;
    const int32_t num_owner = joint ? 1 : n;
    std::memcpy(point, w.market.price, bytes);

    const pricing_system full{n, full_evaluator<M>, &w, full_conditions<M>};
    int32_t flag = info == 1 ? 5 : info;
    const verification v = verify_equilibrium(full, owner, num_owner, point);
    *status = v.status;
    if (v.status == complete && v.verified) {
        // The verification's evaluation was at the working prices: their
        // demand, advertising prices and profits are in the workspace.
        flag = 1;
    } else if (v.status == complete) {
        bool found = false;
        *status = recover_equilibrium(w, full, owner, num_owner, two_price, user_start, tol, point + n,
                                      point + 2 * n, &found);
        if (found) flag = 1;
        w.current = false;  // the search evaluated other points since
    }
    if (flag != 1) std::memcpy(w.market.price, point, bytes);
    host_free(point);
    return flag;
}

}  // namespace

template <class M>
work_status compute_equilibrium(const M& m, const double* pbar, int32_t pbar_length, const solve_options& options,
                                double nan_value, const equilibrium_outputs& out, pricing_method method,
                                const given_pricing<M>* given)
{
    equilibrium_workspace<M> w{};
    w.market = m;
    w.market.num_bundle = method == pricing_method::class_count ? m.num_paper + 1 : bundle_count(m.num_paper);
    w.method = method;
    w.given = given;
    w.flag_price_collusion = options.flag_price_collusion;
    const int32_t n = m.num_paper;
    work_status status = complete;
    allocate_workspace(w);
    const int32_t capacity = solver_capacity(n);
    // The solver's arrays, then the caller's start as a full price vector.
    double* x = alloc_doubles(solver_doubles(capacity) + n);
    double* fvec = x + capacity;
    double* fjac = fvec + capacity;
    double* wa = fjac + capacity * capacity;
    double* start = x + solver_doubles(capacity);

    if (method != pricing_method::class_count && build_bundle_masks(n, w.bundle_mask) == interrupted)
        status = interrupted;
    for (int32_t i = 0; i < n; ++i) w.market.price[i] = pbar_length > 1 ? pbar[i] : pbar[0];
    std::memcpy(start, w.market.price, sizeof(double) * static_cast<std::size_t>(n));

    if (status == complete && options.flag_exogenous == 1) {
        if (out.exit_flag) out.exit_flag[0] = 1;
    } else if (status == complete) {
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
            status = interrupted;
        else {
            const int32_t flag = trusted_exit_flag(w, info, two_price, start, tol, &status);
            if (out.exit_flag) out.exit_flag[0] = flag;
        }
    }
    // The solver's last evaluation need not be at its final x; a solver point
    // verified at once was the last evaluated.
    if (status == complete && !w.current && evaluate_results(w) == interrupted) status = interrupted;
    if (status == complete) write_equilibrium_outputs(w, options, nan_value, out);
    free_workspace(w);
    host_free(x);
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
    std::size_t total = ((n > 2 ? n : 2) + 2 * n + 2 * B + n + n + 3 * B + 3 * n + n + n * n + n) * d + B * 4;
    total += static_cast<std::size_t>(solver_doubles(solver_capacity(num_paper))) * d + n * d;
    if (options.flag_exogenous == 1) return total;
    // The moment system, then at most at once in the verification and the
    // search: the owners and three price vectors, and what the search from
    // one start holds (larger than the verification's own).
    return total + moment_workspace_bytes(num_paper) + (3 * n + (n + 1) / 2) * d + search_start_bytes(num_paper);
}

template <class M>
std::size_t equilibrium_class_count_bytes(const M& m, const solve_options& options)
{
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    constexpr std::size_t d = sizeof(double);
    // allocate_workspace by class counts: price, mean utility, ad price,
    // profit, the n + 1 set shares, paper share, conditions, Jacobian and the
    // class-count system; the solver's arrays and the start.
    std::size_t total = ((n > 2 ? n : 2) + 2 * n + n + n + 3 * (n + 1) + 3 * n + n + n * n + n) * d;
    int32_t size[4];
    class_sizes(m, size);
    total += class_count_system_bytes(m.num_paper, class_total<M>, size);
    total += static_cast<std::size_t>(solver_doubles(solver_capacity(m.num_paper))) * d + n * d;
    if (options.flag_exogenous == 1) return total;
    return total + (3 * n + (n + 1) / 2) * d + search_start_bytes(m.num_paper);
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
    template work_status compute_equilibrium<M>(const M&, const double*, int32_t, const solve_options&, double, \
                                                const equilibrium_outputs&, pricing_method, const given_pricing<M>*); \
    template std::size_t equilibrium_class_count_bytes<M>(const M&, const solve_options&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
