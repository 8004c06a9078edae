#include "solve/ownership_equilibrium.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "model/demand.h"
#include "model/host_seam.h"
#include "pricing/class_count_ownership.h"
#include "pricing/revenue.h"
#include "solve/multi_start.h"

namespace {

std::size_t bytes_of(int32_t count) { return sizeof(double) * static_cast<std::size_t>(count); }

// Demand, advertising prices and profits at the working prices.
template <class M>
struct value_workspace {
    M market;  // the caller's record with the working price vector
    ownership o;
    const double* cost;  // n marginal costs, or null: the market's MC
    int32_t* bundle_mask;
    double* mean_utility;
    double* bundle_utility;
    double* ad_price;
    double* group_reach;
    double* profit;
    demand_result demand;
    bool by_counts;                // class counts in place of the reading sets
    class_count_ownership counts;  // then demand points into its arrays
};

constexpr work_status interrupted = work_status::interrupted;
constexpr work_status complete = work_status::complete;

// Allocates the arrays and writes the reading-set masks; stops when an
// interrupt is pending (the arrays are then allocated and must be freed).
template <class M>
work_status allocate_values(const M& m, const ownership& o, const double* cost, value_workspace<M>& v,
                            bool by_reading_sets = false)
{
    const int32_t n = m.num_paper;
    if (!by_reading_sets && ownership_by_class_counts(m)) {
        v.market = m;
        v.market.num_bundle = n + 1;
        v.o = o;
        v.cost = cost;
        v.by_counts = true;
        v.market.price = alloc_doubles(n);
        v.ad_price = alloc_doubles(n);
        v.group_reach = alloc_doubles(o.num_group);
        v.profit = alloc_doubles(n);
        allocate_class_count_ownership(m, o.num_group, o.ad_group, v.counts);
        v.demand = v.counts.demand;
        return complete;
    }
    const int32_t B = bundle_count(n);
    v.market = m;
    v.market.num_bundle = B;
    v.o = o;
    v.cost = cost;
    v.market.price = alloc_doubles(n > 2 ? n : 2);
    v.bundle_mask = alloc_int32s(B);
    v.mean_utility = alloc_doubles(2 * n);
    v.bundle_utility = alloc_doubles(2 * B);
    v.ad_price = alloc_doubles(n);
    v.group_reach = alloc_doubles(o.num_group);
    v.profit = alloc_doubles(n);
    v.demand.bundle_share = alloc_doubles(3 * B);
    v.demand.paper_share = alloc_doubles(3 * n);
    return build_bundle_masks(n, v.bundle_mask);
}

// Bytes of allocate_values for n papers and G groups over the reading sets.
std::size_t values_bytes(int32_t num_paper, int32_t num_group)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    const std::size_t doubles = (n > 2 ? n : 2) + 2 * n + 2 * B + n + static_cast<std::size_t>(num_group) + n +
                                3 * B + 3 * n;
    return doubles * sizeof(double) + B * sizeof(int32_t);
}

// Bytes of allocate_values for the market and ownership, either way.
template <class M>
std::size_t values_bytes(const M& m, const ownership& o)
{
    if (!ownership_by_class_counts(m)) return values_bytes(m.num_paper, o.num_group);
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    return (3 * n + static_cast<std::size_t>(o.num_group)) * sizeof(double) +
           class_count_ownership_bytes(m, o.num_group, o.ad_group);
}

template <class M>
void free_values(value_workspace<M>& v)
{
    if (v.by_counts) {
        free_class_count_ownership(v.counts);
        v.demand = demand_result{};
    }
    host_free(v.bundle_mask);
    for (double* p : {v.market.price, v.mean_utility, v.bundle_utility, v.ad_price, v.group_reach,
                      v.profit, v.demand.bundle_share, v.demand.paper_share})
        host_free(p);
    v = value_workspace<M>{};
}

// Each paper's profit at the working prices, at its marginal cost.
template <class M>
void values_profit(value_workspace<M>& v)
{
    if (v.cost == nullptr) {
        compute_profit(v.market, v.ad_price, v.demand, v.profit);
    } else {
        // compute_profit's operations, with each paper's own cost.
        const int32_t n = v.market.num_paper;
        const double* S = v.demand.paper_share + 2 * n;
        for (int32_t i = 0; i < n; ++i) v.profit[i] = (v.market.price[i] + v.ad_price[i] - v.cost[i]) * S[i];
    }
}

template <class M>
work_status evaluate_values(value_workspace<M>& v, const double* price)
{
    std::memcpy(v.market.price, price, bytes_of(v.market.num_paper));
    if (v.by_counts) {
        if (host_interrupt_pending()) return interrupted;
        class_count_ownership_values(v.market, price, v.counts);
        v.demand = v.counts.demand;
        std::memcpy(v.ad_price, v.counts.ad_price, bytes_of(v.market.num_paper));
        std::memcpy(v.group_reach, v.counts.group_reach, bytes_of(v.o.num_group));
        values_profit(v);
        return complete;
    }
    if (compute_demand(v.market, v.bundle_mask, v.mean_utility, v.bundle_utility, v.demand) == interrupted)
        return interrupted;
    if (compute_group_ad_price(v.market, v.bundle_mask, v.demand, v.o, v.group_reach, v.ad_price) == interrupted)
        return interrupted;
    values_profit(v);
    return complete;
}

// A market_point from the values of the last evaluation.
template <class M>
void store_point(const value_workspace<M>& v, market_point& point)
{
    const int32_t n = v.market.num_paper;
    point.price = alloc_doubles(n);
    point.ad_price = alloc_doubles(n);
    point.paper_share = alloc_doubles(3 * n);
    point.profit = alloc_doubles(n);
    point.owner_profit = alloc_doubles(v.o.num_owner, true);
    std::memcpy(point.price, v.market.price, bytes_of(n));
    std::memcpy(point.ad_price, v.ad_price, bytes_of(n));
    std::memcpy(point.paper_share, v.demand.paper_share, bytes_of(3 * n));
    std::memcpy(point.profit, v.profit, bytes_of(n));
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        point.owner_profit[v.o.owner[i]] += v.profit[i];
        total += v.profit[i];
    }
    point.total_profit = total;
    point.reach = v.demand.reach;
}

// Everything the search's evaluations work on.
template <class M>
struct search_workspace {
    value_workspace<M> values;
    ownership_workspace system;
    double* condition;
    double* jacobian;
    double* cost;               // n: each paper's marginal cost (the caller's, or the market's MC)
    const ownership_solve_options* options;
    bool current;               // the arrays hold an evaluation at the working prices,
    bool current_jacobian;      // with the Jacobian
    int32_t evaluations;        // over the whole solve
    int32_t start_evaluations;  // within the current start
    int32_t start;              // 1-based, for the display
};

#if defined(__GNUC__)
void print_line(const search_console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
void print_line(const search_console& console, const char* format, ...)
{
    if (console.print == nullptr) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console.print(console.context, line);
}

// One evaluation of the search at `price`: the values, the first
// derivatives and the conditions, and with_jacobian their Jacobian (the
// conditions are the same bits either way). A point evaluated already is not
// evaluated again (the checks after a solve ask for the point the solver
// ended at); where its Jacobian is asked for after its conditions alone, only
// the Jacobian's part is computed. Each point is counted and shown once.
template <class M>
work_status search_point(search_workspace<M>& w, const double* price, bool with_jacobian, pricing_point& point)
{
    value_workspace<M>& v = w.values;
    const int32_t n = v.market.num_paper;
    const double* S = v.demand.paper_share + 2 * n;
    const double* dS = v.by_counts ? v.counts.d_paper_share : w.system.moments.d_paper_share;
    point = {w.condition, with_jacobian ? w.jacobian : nullptr, S, with_jacobian ? dS : nullptr, v.profit};
    const bool same = w.current && std::memcmp(v.market.price, price, bytes_of(n)) == 0;
    if (same && (w.current_jacobian || !with_jacobian)) return complete;
    w.current = false;
    if (!same) {
        if (evaluate_values(v, price) == interrupted) return interrupted;
        if (v.by_counts) {
            // Each pass over the pairs of papers is O(n^3): a poll before each.
            if (host_interrupt_pending()) return interrupted;
            class_count_ownership_derivatives(v.market, v.counts);
        }
    }
    double* jacobian = with_jacobian ? w.jacobian : nullptr;
    if (v.by_counts) {
        if (host_interrupt_pending()) return interrupted;
        class_count_ownership_conditions(v.market, v.counts, v.o.num_owner, v.o.owner, w.cost, w.condition, jacobian);
    } else if (ownership_pricing_system(v.market, v.demand, v.ad_price, v.group_reach, w.system, w.condition,
                                        jacobian) == interrupted) {
        return interrupted;
    }
    w.current = true;
    w.current_jacobian = with_jacobian;
    if (same) return complete;
    ++w.evaluations;
    ++w.start_evaluations;
    if (w.options->display == search_display::iter) {
        double raw = 0, scaled = 0;
        bool read = true;
        for (int32_t i = 0; i < n; ++i) {
            raw = std::fmax(raw, std::fabs(w.condition[i]));
            scaled = std::fmax(scaled, std::fabs(w.condition[i] / S[i]));
            read = read && S[i] > 0;
        }
        // G/S has no value where a paper has no readers.
        if (read)
            print_line(w.options->console, "%7d %11d %14.6e %14.6e\n", static_cast<int>(w.start),
                       static_cast<int>(w.start_evaluations), raw, scaled);
        else
            print_line(w.options->console, "%7d %11d %14.6e %14s\n", static_cast<int>(w.start),
                       static_cast<int>(w.start_evaluations), raw, "no readers");
    }
    return complete;
}

template <class M>
work_status search_evaluator(void* context, const double* price, pricing_point& point)
{
    return search_point(*static_cast<search_workspace<M>*>(context), price, true, point);
}

template <class M>
work_status search_conditions(void* context, const double* price, pricing_point& point)
{
    return search_point(*static_cast<search_workspace<M>*>(context), price, false, point);
}

// What keeps a point from being verified, for the display: in words, with
// max |G/S| only where it is a number.
void unverified_reason(const verification& v, char* text, std::size_t size)
{
    if (v.unread >= 0)
        std::snprintf(text, size, "paper %d has no readers", static_cast<int>(v.unread + 1));
    else if (!v.conditions_finite)
        std::snprintf(text, size, "the conditions are not finite");
    else if (!(v.scaled_residual <= v.threshold))
        std::snprintf(text, size, "the conditions do not vanish; max |G/S| %.3e", v.scaled_residual);
    else if (!v.finite)
        std::snprintf(text, size, "the Jacobian is not finite; max |G/S| %.3e", v.scaled_residual);
    else
        std::snprintf(text, size, "an owner's profit is not locally maximal; max |G/S| %.3e", v.scaled_residual);
}

int32_t unverified_flag(const verification& v, int info)
{
    if (vanishing_root(v)) return exit_not_maximum;
    return info == 2 ? exit_limit : exit_not_solved;
}

}  // namespace

namespace {

// Starts with one paper at its cost and the others above: every paper up to
// eight, then eight papers spread over the market (one owner of every paper
// runs them all, and each start is a whole solve).
constexpr int32_t max_asymmetric_starts = 8;

int32_t asymmetric_starts(int32_t num_paper)
{
    return num_paper > 1 ? std::min(num_paper, max_asymmetric_starts) : 0;
}

}  // namespace

template <class M>
int32_t fixed_start_count(const M& m)
{
    return 3 + asymmetric_starts(m.num_paper);
}

template <class M>
void start_prices(const M& m, const double* first, const double* cost, int32_t s, double* price)
{
    const int32_t n = m.num_paper;
    const double markup = 1 / m.alpha;
    const int32_t fixed = fixed_start_count(m);
    if (s == 0) {
        std::memcpy(price, first, bytes_of(n));
    } else if (s == 1 || s == 2) {
        for (int32_t i = 0; i < n; ++i) price[i] = s == 1 ? cost[i] : cost[i] + markup;
    } else if (s < fixed) {
        for (int32_t i = 0; i < n; ++i) price[i] = cost[i] + 3 * markup;
        const int32_t low = (s - 3) * n / asymmetric_starts(n);
        price[low] = cost[low];
    } else {
        // Advertising can take prices below cost by up to the value of a reader.
        const double reader = std::fmax(std::fmax(m.a_h, m.a_l), 0.0);
        for (int32_t i = 0; i < n; ++i) {
            const double low = cost[i] - reader;
            const double high = cost[i] + 3 * markup;
            price[i] = low + (high - low) * halton_point(i, s - fixed + 1);
        }
    }
}

template <class M>
work_status evaluate_market_point(const M& m, const ownership& o, const double* cost, const double* price,
                                  market_point& point)
{
    value_workspace<M> v{};
    work_status status = allocate_values(m, o, cost, v);
    if (status == complete) status = evaluate_values(v, price);
    if (status == complete) store_point(v, point);
    free_values(v);
    return status;
}

void free_market_point(market_point& point)
{
    for (double* p : {point.price, point.ad_price, point.paper_share, point.profit, point.owner_profit}) host_free(p);
    point = market_point{};
}

std::size_t market_point_bytes(int32_t num_paper, int32_t num_owner)
{
    return static_cast<std::size_t>(6 * num_paper + num_owner) * sizeof(double);
}

std::size_t market_point_working_bytes(int32_t num_paper, const ownership& o)
{
    return values_bytes(num_paper, o.num_group) + market_point_bytes(num_paper, o.num_owner);
}

template <class M>
std::size_t market_point_working_bytes(const M& m, const ownership& o)
{
    return values_bytes(m, o) + market_point_bytes(m.num_paper, o.num_owner);
}

int32_t most_starts(int32_t num_paper, int32_t num_start)
{
    const int32_t fixed = 3 + asymmetric_starts(num_paper);
    int32_t most = num_start > fixed ? num_start : fixed;
    return most > unverified_search_starts ? most : unverified_search_starts;
}

int32_t most_equilibria(int32_t num_paper, int32_t num_start, int32_t num_owner)
{
    const int32_t most = most_starts(num_paper, num_start);
    if (num_owner == 1) return most;
    return num_start < most ? num_start + 1 : most;
}

namespace {

// values: the bytes of the values; system: of the ownership system.
std::size_t solve_bytes(int32_t num_paper, const ownership& o, int32_t num_start, std::size_t values,
                        std::size_t system)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t most = static_cast<std::size_t>(most_equilibria(num_paper, num_start, o.num_owner));
    constexpr std::size_t d = sizeof(double);
    // The values, the ownership system (its moments in the utilities'
    // storage), the conditions and Jacobian; the points found, their checks
    // and starts, the fallback and the trial.
    std::size_t total = values + system + (n + n * n) * d;
    total += most * n * d + most * sizeof(verification) + most * sizeof(int32_t) + (n + n + n) * d;
    // At most at once within a start: the search from it.
    total += search_start_bytes(num_paper);
    // The outcome: the order, the array of points, and every equilibrium and the reported point.
    total += most * sizeof(int32_t) + ownership_outcome_bytes(num_paper, o, num_start);
    return total;
}

}  // namespace

std::size_t ownership_outcome_bytes(int32_t num_paper, const ownership& o, int32_t num_start)
{
    const std::size_t most = static_cast<std::size_t>(most_equilibria(num_paper, num_start, o.num_owner));
    return most * sizeof(market_point) + (most + 1) * market_point_bytes(num_paper, o.num_owner);
}

std::size_t ownership_solve_bytes(int32_t num_paper, const ownership& o, int32_t num_start)
{
    return solve_bytes(num_paper, o, num_start, values_bytes(num_paper, o.num_group),
                       ownership_workspace_bytes(num_paper, o));
}

template <class M>
std::size_t ownership_solve_bytes(const M& m, const ownership& o, int32_t num_start)
{
    if (!ownership_by_class_counts(m)) return ownership_solve_bytes(m.num_paper, o, num_start);
    // By class counts: the values hold the engine, and there is no ownership system.
    return solve_bytes(m.num_paper, o, num_start, values_bytes(m, o), 0);
}

namespace {

// What the ownership search keeps: every distinct verified point in the order
// found, and the best of the unverified ones (better_unverified).
template <class M>
struct ownership_search {
    search_workspace<M>* w;
    const ownership_solve_options* options;
    const double* cost;         // n: each paper's marginal cost
    double* found;              // num_found points of n prices
    verification* found_check;
    int32_t* found_start;       // the 1-based start that found each
    double* fallback;           // n
    verification fallback_check;
    int fallback_info;
    bool have_fallback;
    int32_t num_found;
};

// Start s at the papers' costs; a fixed start equal to the caller's is
// skipped. A spread start that is the caller's ends the search: the start
// ranges have no width at these magnitudes (alpha so large that the markup
// vanishes, no advertising value), and every later one is it too.
template <class M>
start_choice ownership_start(void* context, int32_t s, int32_t run, double* trial)
{
    auto& c = *static_cast<ownership_search<M>*>(context);
    const M& m = c.w->values.market;
    const int32_t n = m.num_paper;
    start_prices(m, c.options->start, c.cost, s, trial);
    if (s > 0 && std::memcmp(trial, c.options->start, bytes_of(n)) == 0)
        return s >= fixed_start_count(m) ? start_choice::end : start_choice::skip;
    c.w->start = run;
    c.w->start_evaluations = 0;
    return start_choice::run;
}

template <class M>
void ownership_judge(void* context, int32_t run, const double* trial, const start_outcome& reached)
{
    auto& c = *static_cast<ownership_search<M>*>(context);
    const ownership_solve_options& options = *c.options;
    const search_console& console = options.console;
    const int32_t n = c.w->values.market.num_paper;
    const int32_t evaluations = c.w->start_evaluations;
    const verification& v = reached.check;
    if (v.verified) {
        // Points closer than the solver's accuracy, with a margin, are one equilibrium.
        double level = 1;
        for (int32_t i = 0; i < n; ++i) level = std::fmax(level, std::fabs(trial[i]));
        const double apart = std::fmax(1e-6, 100 * options.tol) * level;
        int32_t same = -1;
        for (int32_t e = 0; e < c.num_found && same < 0; ++e) {
            double gap = 0;
            for (int32_t i = 0; i < n; ++i) gap = std::fmax(gap, std::fabs(c.found[i + n * e] - trial[i]));
            if (gap <= apart) same = e;
        }
        if (same < 0) {
            std::memcpy(c.found + n * c.num_found, trial, bytes_of(n));
            c.found_start[c.num_found] = run;
            c.found_check[c.num_found++] = v;
        }
        if (options.display != search_display::off) {
            if (same < 0)
                print_line(console, "start %d: verified equilibrium, total profit %.10g, %d evaluations\n",
                           static_cast<int>(run), v.total_profit, static_cast<int>(evaluations));
            else
                print_line(console, "start %d: the equilibrium of start %d, %d evaluations\n", static_cast<int>(run),
                           static_cast<int>(c.found_start[same]), static_cast<int>(evaluations));
        }
        return;
    }
    if (!c.have_fallback || better_unverified(v, c.fallback_check)) {
        std::memcpy(c.fallback, trial, bytes_of(n));
        c.fallback_check = v;
        c.fallback_info = reached.info;
        c.have_fallback = true;
    }
    if (options.display != search_display::off) {
        char reason[96];
        unverified_reason(v, reason, sizeof reason);
        print_line(console, "start %d: not an equilibrium (%s), %d evaluations\n", static_cast<int>(run), reason,
                   static_cast<int>(evaluations));
    }
}

}  // namespace

template <class M>
work_status solve_ownership_equilibrium(const M& m, const ownership& o, const ownership_solve_options& options,
                                        ownership_outcome& out)
{
    const int32_t n = m.num_paper;
    const search_console& console = options.console;
    search_workspace<M> w{};
    w.options = &options;
    // The market's MC for every paper unless the caller gives costs.
    double* market_cost = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) market_cost[i] = options.cost != nullptr ? options.cost[i] : m.MC;
    w.cost = market_cost;
    work_status status = allocate_values(m, o, options.cost, w.values, options.by_reading_sets);
    if (!w.values.by_counts) {
        // The moments share the storage of the reading-set utilities.
        allocate_ownership_workspace(w.values.market, w.values.bundle_mask, w.values.bundle_utility, o, w.system);
        w.system.cost = options.cost;
    }
    w.condition = alloc_doubles(n);
    w.jacobian = alloc_doubles(n * n);
    const pricing_system system{n, search_evaluator<M>, &w, search_conditions<M>};

    const int32_t fixed = fixed_start_count(m);
    // Every distinct verified point in the order found, then the best of the rest.
    const int32_t most = most_equilibria(n, options.num_start, o.num_owner);
    double* found = alloc_doubles(most * n);
    auto* found_check = static_cast<verification*>(host_malloc(sizeof(verification) * static_cast<std::size_t>(most)));
    fail_alloc_check(found_check);
    int32_t* found_start = alloc_int32s(most);
    double* fallback = alloc_doubles(n);
    double* trial = alloc_doubles(n);
    ownership_search<M> c{&w, &options, market_cost, found, found_check, found_start, fallback, {}, 0, false, 0};

    if (options.display == search_display::iter)
        print_line(console, "%7s %11s %14s %14s\n", "start", "evaluation", "max |G|", "max |G/S|");
    // Starts run: a fixed start equal to the caller's is left out. At least
    // options.num_start run; while none is verified the search goes on
    // through the fixed starts and then up to unverified_search_starts in all;
    // one owner of every paper goes through every fixed start, for its most
    // profitable maximum.
    const search_plan plan{&system, o.owner, o.num_owner, nullptr, nullptr, start_method::search,
                           start_options{m.alpha, options.tol, options.max_evaluations, true},
                           search_rule{INT32_MAX, options.num_start, fixed, unverified_search_starts, o.num_owner == 1},
                           ownership_start<M>, ownership_judge<M>, &c};
    search_tally tally{};
    if (status == complete) status = multi_start_search(plan, tally, trial, trial);
    const int32_t run = tally.run;
    const int32_t num_found = c.num_found;
    const verification& fallback_check = c.fallback_check;
    const int fallback_info = c.fallback_info;
    out.starts = run;

    // Verified points by total profit, highest first; the order found breaks ties.
    int32_t* order = alloc_int32s(num_found);
    for (int32_t e = 0; e < num_found && status == complete; ++e) {
        int32_t at = e;
        while (at > 0 && found_check[order[at - 1]].total_profit < found_check[e].total_profit) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = e;
    }
    out.num_equilibria = status == complete ? num_found : 0;
    out.equilibria = static_cast<market_point*>(host_calloc(static_cast<std::size_t>(num_found ? num_found : 1),
                                                            sizeof(market_point)));
    fail_alloc_check(out.equilibria);
    for (int32_t r = 0; r < out.num_equilibria && status == complete; ++r) {
        status = evaluate_values(w.values, found + n * order[r]);
        if (status == complete) store_point(w.values, out.equilibria[r]);
        out.equilibria[r].check = found_check[order[r]];
    }
    if (status == complete) status = evaluate_values(w.values, num_found > 0 ? found + n * order[0] : fallback);
    if (status == complete) {
        store_point(w.values, out.reported);
        out.reported.check = num_found > 0 ? found_check[order[0]] : fallback_check;
        out.threshold = out.reported.check.threshold;
        out.exit_flag = num_found > 0 ? exit_verified : unverified_flag(fallback_check, fallback_info);
        out.evaluations = w.evaluations;
    }
    if (status == complete && options.display != search_display::off) {
        if (num_found > 0)
            print_line(console, "%d distinct verified equilibri%s from %d start%s, %d evaluations\n",
                       static_cast<int>(num_found), num_found == 1 ? "um" : "a", static_cast<int>(run),
                       run == 1 ? "" : "s", static_cast<int>(w.evaluations));
        else
            print_line(console, "no verified equilibrium from %d start%s, %d evaluations\n", static_cast<int>(run),
                       run == 1 ? "" : "s", static_cast<int>(w.evaluations));
    }

    if (status == interrupted) free_ownership_outcome(out);
    host_free(order);
    host_free(found);
    host_free(found_check);
    host_free(found_start);
    host_free(fallback);
    host_free(trial);
    host_free(market_cost);
    host_free(w.condition);
    host_free(w.jacobian);
    if (!w.values.by_counts) free_ownership_workspace(w.system);
    free_values(w.values);
    return status;
}

void free_ownership_outcome(ownership_outcome& out)
{
    free_market_point(out.reported);
    for (int32_t e = 0; e < out.num_equilibria; ++e) free_market_point(out.equilibria[e]);
    host_free(out.equilibria);
    out = ownership_outcome{};
}

#define INSTANTIATE(M)                                                                                    \
    template int32_t fixed_start_count<M>(const M&);                                                      \
    template void start_prices<M>(const M&, const double*, const double*, int32_t, double*);              \
    template work_status solve_ownership_equilibrium<M>(const M&, const ownership&,                       \
                                                        const ownership_solve_options&, ownership_outcome&); \
    template work_status evaluate_market_point<M>(const M&, const ownership&, const double*, const double*, \
                                                  market_point&);                                       \
    template std::size_t market_point_working_bytes<M>(const M&, const ownership&);                      \
    template std::size_t ownership_solve_bytes<M>(const M&, const ownership&, int32_t);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
