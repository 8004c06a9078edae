/*
 * Searches for prices at which the owners' pricing conditions hold at given per-paper costs, one
 * start after another. One context holds the market, the costs and the scratch arrays; the search
 * reaches it through an untyped pointer, and every evaluation overwrites its results. Each start's
 * end point is copied out before the next start runs, then either a verified point or the one
 * reached from the first start is reported.
 */
#include "solve/cost_equilibrium.h"

#include <cmath>
#include <cstring>

#include "model/host_seam.h"

namespace {

// Borrows the ownership and the costs by pointer, so both must outlive the solve.
template <class M>
struct cost_context {
    M market;
    const cover_ownership* o;
    const double* cost;
    response_workspace w;
    double* condition;  // n
    double* jacobian;   // n x n
    double* profit;     // n
    int32_t evaluations;
};

// The returned point holds pointers into the context, not copies: the next call changes what an
// earlier point shows.
template <class M>
int cost_evaluator(void* p, const double* price, pricing_point& point)
{
    auto& c = *static_cast<cost_context<M>*>(p);
    const int32_t n = c.w.num_paper;
    ++c.evaluations;
    // A negative return ends the solver and the checks at once.
    if (evaluate_responses(c.market, price, c.w) == work_status::interrupted) return -1;
    owner_conditions(c.w, *c.o, c.cost, c.condition, c.jacobian);
    // Shares lie in columns of n values; this is the third.
    const double* S = c.w.demand.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) c.profit[i] = (c.w.price[i] + c.w.ad_price[i] - c.cost[i]) * S[i];
    point = {c.condition, c.jacobian, S, c.w.moments.d_paper_share, c.profit};
    return 0;
}

}  // namespace

template <class M>
cost_solve_outcome solve_cost_equilibrium(const M& m, const cover_ownership& o, const double* cost,
                                          const cost_solve_options& options, double* price)
{
    const int32_t n = m.num_paper;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    cost_context<M> c{};
    c.market = m;
    c.o = &o;
    c.cost = cost;
    const bool masks_written =
        allocate_response_workspace(m, c.w, options.by_reading_sets, options.groups) == work_status::complete;
    // One block, n * n + 5n doubles, carved up below; condition comes first and the block is freed
    // through store.
    double* store = alloc_doubles(2 * n + n * n + 3 * n);
    c.condition = store;
    c.profit = c.condition + n;
    c.jacobian = c.profit + n;
    double* trial = c.jacobian + n * n;
    double* first = trial + n;  // the point reached from the caller's start
    double* best = first + n;
    const pricing_system system{n, cost_evaluator<M>, &c};
    const double alpha = m.alpha;
    // With a single owner a verified point does not end the loop, so later fixed starts can still
    // beat its profit.
    const bool keep_best = o.num_owner == 1;
    const start_options per_start{alpha, options.tol, options.max_evaluations, true};

    // Zeroed, so after an interrupt exit_flag equals cost_exit_evaluation_limit; test interrupted
    // first.
    cost_solve_outcome out{};
    out.interrupted = !masks_written;
    bool found = false;
    double best_profit = 0;
    verification first_check{};
    int first_info = 0;
    // The fixed starts, then (while none is verified) Halton points in a box
    // around the costs, as market_equilibrium's further starts.
    const int32_t num_level = alpha > 0 && std::isfinite(1 / alpha) ? 3 : 2;
    // With n = 2 and alpha = 0.5 there are 3 level and 2 asymmetric starts, so fixed is 5; start 3
    // puts paper 0 at cost and paper 1 at cost + 6.
    const int32_t num_asymmetric = n > 1 && alpha > 0 ? (n < 8 ? n : 8) : 0;
    const int32_t fixed = num_level + num_asymmetric;
    const double reader_value = std::fmax(std::fmax(m.a_h, m.a_l), 0.0);
    const double markup = num_level == 3 ? 1 / alpha : 0;
    for (int32_t s = 0; !(found && !keep_best) && !out.interrupted; ++s) {
        // The limit applies only past the fixed starts, which it never cuts short.
        if (s >= fixed && (found || s >= unverified_search_starts)) break;
        for (int32_t i = 0; i < n; ++i) {
            if (s == 0)
                trial[i] = options.start[i];
            else if (s == 1)
                trial[i] = cost[i];
            else if (s == 2 && num_level == 3)
                trial[i] = cost[i] + markup;
            else if (s < fixed)
                trial[i] = i == s - num_level ? cost[i] : cost[i] + 3 / alpha;
            else
                trial[i] = cost[i] - reader_value + (reader_value + 3 * markup) * halton_point(i, s - fixed + 1);
        }
        // trial goes in as the start and comes back as the point reached.
        const start_outcome so = search_start(system, o.owner, o.num_owner, per_start, trial);
        ++out.starts;
        if (so.status < 0) {
            out.interrupted = true;
            break;
        }
        const verification& v = so.check;
        if (s == 0) {
            std::memcpy(first, trial, bytes);
            first_check = v;
            first_info = so.info;
        }
        // The strict comparison keeps the earlier point on a tie.
        if (v.verified && (!found || v.total_profit > best_profit)) {
            std::memcpy(best, trial, bytes);
            best_profit = v.total_profit;
            out.check = v;
            found = true;
        }
    }
    // Must be tested first: after an early interrupt, first was never filled.
    if (out.interrupted) {
        // Nothing to report.
    } else if (found) {
        std::memcpy(price, best, bytes);
        out.exit_flag = cost_exit_verified;
    } else {
        std::memcpy(price, first, bytes);
        out.check = first_check;
        // A vanishing root takes precedence over the evaluation limit.
        out.exit_flag = vanishing_root(first_check) ? cost_exit_not_maximum
                        : first_info == 2 ? cost_exit_evaluation_limit
                                          : cost_exit_not_solved;
    }
    out.evaluations = c.evaluations;
    host_free(store);
    free_response_workspace(c.w);
    return out;
}

// For 2 papers the store is 14 doubles.
std::size_t cost_solve_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    // The solve's store and, at once, the search from one start.
    return (5 * n + n * n) * sizeof(double) + search_start_bytes(num_paper);
}

// The template's body is visible only here, so each model needs its explicit instantiation to
// link.
#define INSTANTIATE(M)                                                                                 \
    template cost_solve_outcome solve_cost_equilibrium<M>(const M&, const cover_ownership&, const double*, \
                                                          const cost_solve_options&, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
