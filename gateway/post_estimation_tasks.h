// The market-level steps of post_estimation_mex that its single-market call
// and its batch (gateway/post_estimation_batch.cpp) share, so that a market
// gives the same bits either way: the market record, the value checks with
// their messages, and the tasks (responses, implied costs, quality inversion,
// consumer surplus, equilibrium at costs) over plain arrays. Host-independent: the core reaches memory through model/host_seam.h,
// which a batch worker's arena serves.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/market.h"
#include "model/work_status.h"
#include "pricing/responses.h"
#include "solve/implied_costs.h"
#include "solve/ownership_equilibrium.h"
#include "solve/price_search.h"
#include "solve/quality_inversion.h"

// Above this the 32-bit element counts of the reading sets overflow: markets
// evaluated over their reading sets.
inline constexpr int64_t post_max_enumerated_paper = 26;
// The most papers of any market: those whose every tau and morning value is 0
// or 1 are evaluated by class counts (pricing/class_count_ownership.h), with
// the class-count equilibrium plug-ins' limits, 500 papers in the plain model
// and 200 in the time-of-day model.
inline constexpr int64_t post_max_paper = 500;
inline constexpr int64_t post_max_daypart_paper = 200;

// The messages of the checks, one text for the single call and the batch.
namespace post_message {
inline constexpr const char* papers = "tau should be a vector of 1 to 26 papers.";
inline constexpr const char* counted_papers =
    "beyond 26 papers every tau (and morning) value should be 0 or 1, and there should be at most 500 papers (200 "
    "in the time-of-day model).";
inline constexpr const char* finite = "tau, morning, quality, price and theta should be finite vectors of their lengths.";
inline constexpr const char* rho = "rho should be a scalar in [0, 1].";
inline constexpr const char* alpha = "alpha should be positive.";
inline constexpr const char* ad_groups = "ad_group should hold dense ids 1, 2, ... of the papers.";
inline constexpr const char* owner = "owner should hold dense ids 1, 2, ... of the papers.";
inline constexpr const char* target = "the observed readership should be a finite vector with a value per paper.";
inline constexpr const char* cost = "cost should be a finite vector with a value per paper.";
inline constexpr const char* new_price = "the new prices should be a finite vector with a value per paper.";
inline constexpr const char* tolerance = "the tolerance should be in (0, 1) and the count in [0, 1e9].";
inline constexpr const char* starts = "the starts should be a whole number from 1 to 10000.";
}  // namespace post_message

inline bool all_finite(const double* v, int64_t n, int64_t stride = 1)
{
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i * stride])) return false;
    return true;
}

// Dense 1-based ids of n papers: every value an integer in 1 .. n, every id up
// to the largest in use. Returns the number of ids, 0 when they are not.
inline int32_t dense_id_count(const double* v, int64_t n)
{
    if (!all_finite(v, n)) return 0;
    double largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!(v[i] >= 1 && v[i] <= static_cast<double>(n) && v[i] == std::floor(v[i]))) return 0;
        largest = std::fmax(largest, v[i]);
    }
    for (int64_t id = 1; id <= static_cast<int64_t>(largest); ++id) {
        bool used = false;
        for (int64_t i = 0; i < n && !used; ++i) used = v[i] == static_cast<double>(id);
        if (!used) return 0;
    }
    return static_cast<int32_t>(largest);
}

// alpha in theta: prices are money only when utility falls with them.
inline bool alpha_positive(const double* theta) { return theta[1] > 0; }

// Equilibrium at costs: the starts asked for, and the columns of its info.
inline constexpr int32_t post_solve_info_columns = 15;  // post_info_columns(5)

// Memory of one market's task, bounded above: its working store at its
// largest (and the 0-based owners and groups the call copies) and its
// results. task 1 responses, 2 implied costs, 3 inversion, 4 surplus, 5
// equilibrium at costs; num_owner 0 for the tasks without owners; g the
// advertising groups (0-based); num_start the starts of an equilibrium. The
// single call and each market of a batch are held to the same figures.
struct post_task_bytes {
    std::size_t working;
    std::size_t results;
};
namespace post_detail {
// Memory of one equilibrium from the bytes of its solve and of the responses
// of the surplus at its point (with the surplus's own array).
inline post_task_bytes equilibrium_need(int32_t num_paper, const ownership& o, int32_t num_start, std::size_t solve,
                                        std::size_t surplus_working)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    constexpr std::size_t d = sizeof(double), label = 64;
    const std::size_t most = static_cast<std::size_t>(most_equilibria(num_paper, num_start, o.num_owner));
    const std::size_t read = 3 * n * d + 2 * n * (2 * sizeof(int32_t) + d + label) + 2 * n * d;
    const std::size_t surplus = ownership_outcome_bytes(num_paper, o, num_start) + surplus_working;
    const std::size_t point = (6 * n + 2 + static_cast<std::size_t>(o.num_owner)) * d;
    const std::size_t results = point + d + 2 * 1024 + (2 + 6 * d) + most * (point + d) + 3 * n * (2 * label + 8) +
                                (n + 3) * d;
    return {read + (solve > surplus ? solve : surplus), results};
}
}  // namespace post_detail

// Memory of one equilibrium, bounded above: market_equilibrium's single call
// and each market of the batch are held to this one figure. The market, the
// options and labels read (labels of at most 64 bytes); the solve, or after
// it the surplus at its point beside the outcome; the result struct with
// every equilibrium it may hold and its message at its longest. Over the
// reading sets for n papers, or for the market as it is priced.
inline post_task_bytes equilibrium_need(int32_t num_paper, const ownership& o, int32_t num_start)
{
    const std::size_t B = std::size_t{1} << num_paper;
    return post_detail::equilibrium_need(num_paper, o, num_start, ownership_solve_bytes(num_paper, o, num_start),
                                         response_workspace_bytes(num_paper) + B * sizeof(double));
}
template <class M>
post_task_bytes equilibrium_need(const M& m, const ownership& o, int32_t num_start)
{
    if (!ownership_by_class_counts(m)) return equilibrium_need(m.num_paper, o, num_start);
    return post_detail::equilibrium_need(m.num_paper, o, num_start, ownership_solve_bytes(m, o, num_start),
                                         response_workspace_bytes(m));
}

namespace post_detail {
// responses, inversion: the working bytes of those stores; surplus: the
// change's own array; equilibrium: the need of task 5.
inline post_task_bytes task_need(int32_t task, int32_t num_paper, int32_t num_owner, bool per_owner,
                                 std::size_t responses, std::size_t inversion, std::size_t surplus,
                                 post_task_bytes equilibrium)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    constexpr std::size_t d = sizeof(double);
    const std::size_t owner_bytes = (num_owner > 0 ? n * sizeof(int32_t) : 0) + 2 * n * sizeof(int32_t);
    std::size_t working = 0, results = 0;
    switch (task) {
    case 1:
        working = responses;
        results = (n + 3 * n + 3 * 3 * n * n + 3 * n + 3 * n + n * n + n + n) * d;
        break;
    case 2: {
        const std::size_t u = per_owner ? static_cast<std::size_t>(num_owner) : n;
        // The store of the linear form, the zero costs, the least-squares inverse.
        working = responses + (n + n * n + n * u + u + n + u * u) * d;
        results = (n + (per_owner ? u : 0) + n + 3 + n + n) * d;
        break;
    }
    case 3:
        working = inversion;
        results = (n + n + 5) * d;
        break;
    case 4:
        working = responses + surplus;
        results = 6 * d;
        break;
    default:
        return equilibrium;
    }
    return {owner_bytes + working, results};
}
}  // namespace post_detail

// Over the reading sets, for n papers in advertising groups g (0-based);
// num_owner 0 for the tasks without owners; num_start the starts of an
// equilibrium.
inline post_task_bytes post_task_need(int32_t task, int32_t num_paper, int32_t num_owner, bool per_owner,
                                      const ad_groups& g, int32_t num_start = 1)
{
    const std::size_t B = std::size_t{1} << num_paper;
    const ownership o{num_owner, g.ad_group, g.num_group, g.ad_group};
    return post_detail::task_need(task, num_paper, num_owner, per_owner, response_workspace_bytes(num_paper, g),
                                  inversion_bytes(num_paper), B * sizeof(double),
                                  task == 5 ? equilibrium_need(num_paper, o, num_start) : post_task_bytes{});
}

// For the market as the tasks evaluate it (by class counts where
// ownership_by_class_counts takes it; the surplus change then needs no array).
template <class M>
post_task_bytes post_task_need(const M& m, int32_t task, int32_t num_owner, bool per_owner, const ad_groups& g,
                               int32_t num_start = 1)
{
    if (!ownership_by_class_counts(m)) return post_task_need(task, m.num_paper, num_owner, per_owner, g, num_start);
    const ownership o{num_owner, g.ad_group, g.num_group, g.ad_group};
    return post_detail::task_need(task, m.num_paper, num_owner, per_owner, response_workspace_bytes(m, g),
                                  inversion_bytes(m), 0,
                                  task == 5 ? equilibrium_need(m, o, num_start) : post_task_bytes{});
}

// Whether a market of n papers can be evaluated: up to 26 papers any market,
// beyond them only one that class counts serve (tau, and morning, 0 or 1),
// up to 500 papers (200 in the time-of-day model). Null, or the message.
inline const char* post_paper_fault(int64_t n, const double* tau, const double* morning, bool daypart)
{
    if (n < 1) return post_message::papers;
    if (n <= post_max_enumerated_paper) return nullptr;
    if (n > (daypart ? post_max_daypart_paper : post_max_paper)) return post_message::counted_papers;
    for (int64_t i = 0; i < n; ++i)
        if (!(tau[i] == 0.0 || tau[i] == 1.0) || (daypart && !(morning[i] == 0.0 || morning[i] == 1.0)))
            return post_message::counted_papers;
    return nullptr;
}

// A tolerance in (0, 1) and a count in [0, 1e9] (the count becomes a 32-bit integer).
inline bool tolerance_and_count(const double* opt, int64_t stride = 1)
{
    return opt[0] > 0 && opt[0] < 1 && opt[stride] >= 0 && opt[stride] <= 1e9;
}

// The market record over the caller's arrays; theta has theta_length<M> values.
template <class M>
M post_market(int32_t n, const double* tau, const double* morning, const double* quality, double rho,
              const double* theta, int32_t flag_ad_collusion)
{
    M m{};
    m.tau = tau;
    if constexpr (is_daypart<M>) m.morning = morning;
    m.quality = quality;
    m.rho = rho;
    set_parameters(m, theta);
    m.num_paper = n;
    m.num_bundle = n <= post_max_enumerated_paper ? bundle_count(n) : 0;  // no reading sets beyond 26 papers
    m.flag_ad_collusion = flag_ad_collusion;
    return m;
}

// Implied costs of one market into n-value arrays (owner_cost: num_owner
// values when per_owner) and info[0], info[stride], info[2 stride]: status,
// rcond, residual. Interrupted when an interrupt stopped it (info not written).
template <class M>
work_status implied_costs_task(const M& m, const double* price, const cover_ownership& o, const ad_groups& g,
                               bool per_owner, double* cost, double* owner_cost, double* conditions, double* ad_price,
                               double* share, double* info, int64_t stride = 1)
{
    const implied_cost_outcome r = implied_costs(m, price, o, per_owner, cost, per_owner ? owner_cost : nullptr,
                                                 conditions, ad_price, share, g);
    if (r.work == work_status::interrupted) return work_status::interrupted;
    info[0] = r.status;
    info[stride] = r.rcond;
    info[2 * stride] = r.residual;
    return work_status::complete;
}

// Qualities of one market from its readership `target`: opt holds the
// tolerance, the Newton steps and whether `start` was given (opt[0], opt[opt_stride], ...).
// Writes n qualities and n shares, and info[0], info[stride], ... info[4 stride]:
// status, iterations, evaluations, residual, share error. Interrupted when an
// interrupt stopped it (info not written).
template <class M>
work_status inversion_task(const M& m, const double* price, const double* target, const double* start,
                           const double* opt, int64_t opt_stride, double* quality, double* share, double* info,
                           int64_t stride = 1)
{
    const inversion_options io{opt[0], static_cast<int32_t>(opt[opt_stride])};
    std::memcpy(quality, start, sizeof(double) * static_cast<std::size_t>(m.num_paper));
    const inversion_outcome r = invert_quality(m, price, target, io, opt[2 * opt_stride] != 0, quality, share);
    if (r.work == work_status::interrupted) return work_status::interrupted;
    info[0] = r.status;
    info[stride] = r.iterations;
    info[2 * stride] = r.evaluations;
    info[3 * stride] = r.residual;
    info[4 * stride] = r.share_error;
    return work_status::complete;
}

// The responses' working store evaluated at `price`. Interrupted when an
// interrupt stopped it; the store is then freed.
template <class M>
work_status evaluated_responses(const M& m, const double* price, response_workspace& w,
                                const ad_groups& g = {0, nullptr})
{
    if (allocate_response_workspace(m, w, g) == work_status::complete &&
        evaluate_responses(m, price, w) == work_status::complete)
        return work_status::complete;
    free_response_workspace(w);
    return work_status::interrupted;
}

// Responses of one market at `price` with marginal costs `cost`: n advertising
// prices, the readership (n x 3) and the response_outputs, each a block of the
// single call's layout. Interrupted when an interrupt stopped it (the working store freed).
template <class M>
work_status responses_task(const M& m, const double* price, const double* cost, const ad_groups& g, double* ad_price,
                           double* share, const response_outputs& out)
{
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(m.num_paper);
    response_workspace w{};
    if (evaluated_responses(m, price, w, g) == work_status::interrupted) return work_status::interrupted;
    std::memcpy(ad_price, w.ad_price, bytes);
    std::memcpy(share, w.demand.paper_share, 3 * bytes);
    write_responses(m, w, cost, out);
    free_response_workspace(w);
    return work_status::complete;
}

// Consumer surplus of one market at `price` into surplus[0], surplus[stride],
// surplus[2 stride], and its change at new_price (null: none) likewise.
// Interrupted when an interrupt stopped it (the working store freed, nothing
// written).
template <class M>
work_status surplus_task(const M& m, const double* price, const double* new_price, double* surplus, double* change,
                         int64_t stride = 1)
{
    double cs[3] = {}, dcs[3] = {};
    response_workspace w{};
    // Surplus and its change read demand alone.
    if (allocate_response_workspace(m, w) == work_status::interrupted ||
        evaluate_demand_at(m, price, w) == work_status::interrupted) {
        free_response_workspace(w);
        return work_status::interrupted;
    }
    work_status status = consumer_surplus(w, m.alpha, m.rho, cs);
    if (status == work_status::complete && new_price != nullptr)
        status = surplus_change(w, m.alpha, m.rho, new_price, dcs);
    free_response_workspace(w);
    if (status == work_status::interrupted) return work_status::interrupted;
    for (int t = 0; t < 3; ++t) {
        surplus[t * stride] = cs[t];
        if (new_price != nullptr) change[t * stride] = dcs[t];
    }
    return work_status::complete;
}

// The equilibrium of one market under ownership o (owners of cover prices and
// advertising groups) at per-paper costs, from `start`: the one solve of
// market_equilibrium (solve_ownership_equilibrium). opt holds the tolerance,
// the evaluation limit per start and the starts (opt[0], opt[opt_stride],
// opt[2 opt_stride]). Writes the reported point's n prices, advertising
// prices, readership (n x 3), profits and num_owner owner profits, consumer
// surplus at its prices (type 0, type 1, mixed; surplus[0], surplus[stride],
// ...), and info[0], info[stride], ... (post_solve_info_columns): exit flag,
// evaluations, starts, residual, scaled residual, threshold, second order,
// verified, shares positive, distinct equilibria, reach, total profit, the
// unread paper (1-based, 0 none), conditions finite, Jacobian finite.
// Interrupted when an interrupt stopped it (the working store freed, info not
// written).
template <class M>
work_status cost_equilibrium_task(const M& m, const ownership& o, const double* cost, const double* start,
                                  const double* opt, int64_t opt_stride, double* price, double* ad_price,
                                  double* share, double* profit, double* owner_profit, double* surplus, double* info,
                                  int64_t stride = 1)
{
    const int32_t n = m.num_paper;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    const ownership_solve_options so{start,
                                     cost,
                                     opt[0],
                                     static_cast<int32_t>(opt[opt_stride]),
                                     static_cast<int32_t>(opt[2 * opt_stride]),
                                     search_display::off,
                                     {nullptr, nullptr}};
    ownership_outcome r{};
    if (solve_ownership_equilibrium(m, o, so, r) == work_status::interrupted) return work_status::interrupted;
    const market_point& p = r.reported;
    std::memcpy(price, p.price, bytes);
    std::memcpy(ad_price, p.ad_price, bytes);
    std::memcpy(share, p.paper_share, 3 * bytes);
    std::memcpy(profit, p.profit, bytes);
    for (int32_t k = 0; k < o.num_owner; ++k) owner_profit[k] = p.owner_profit[k];
    const verification v = p.check;
    const double values[post_solve_info_columns] = {static_cast<double>(r.exit_flag),
                                                    static_cast<double>(r.evaluations),
                                                    static_cast<double>(r.starts),
                                                    v.residual,
                                                    v.scaled_residual,
                                                    r.threshold,
                                                    v.second_order ? 1.0 : 0.0,
                                                    v.verified ? 1.0 : 0.0,
                                                    v.shares_positive ? 1.0 : 0.0,
                                                    static_cast<double>(r.num_equilibria),
                                                    p.reach,
                                                    p.total_profit,
                                                    static_cast<double>(v.unread + 1),
                                                    v.conditions_finite ? 1.0 : 0.0,
                                                    v.finite ? 1.0 : 0.0};
    free_ownership_outcome(r);
    if (surplus_task(m, price, nullptr, surplus, nullptr, stride) == work_status::interrupted)
        return work_status::interrupted;
    for (int32_t c = 0; c < post_solve_info_columns; ++c) info[c * stride] = values[c];
    return work_status::complete;
}
