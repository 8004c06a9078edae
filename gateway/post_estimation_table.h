// The post-estimation tasks as one table: what each task reads, its options,
// its results by name with their shapes in the single call and in the batch,
// and the function that runs it on one market. post_estimation_mex's single
// call and its batch (gateway/post_estimation_batch.cpp) read this table;
// nothing else in the gateway names a task's results (the memory figures,
// post_task_need of gateway/post_estimation_tasks.h, go by the task's
// number). Adding a quantity: docs/DESIGN.md, checklist (d).
//
// A market's results are written in the batch's layouts (market k's block of
// a per-paper result of width w starts at w first_paper(k), of a per-square
// result at w first_square(k), of an owners' result at first_owner(k), and a
// per-market result of width w is row k of an M x w matrix); the single call
// is a batch of one market at k = 0, so both give the same bits.
// Host-independent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gateway/post_estimation_tasks.h"
#include "model/market.h"

enum post_batch_task : int32_t { post_batch_responses = 1, post_batch_costs = 2, post_batch_inversion = 3,
                                 post_batch_surplus = 4, post_batch_solve = 5 };
inline constexpr int32_t post_task_count = 5;

// Columns of the batch's per-paper matrix (one row per paper of every
// market). The fifth is the task's own input (post_task_row::input): the
// marginal costs, the observed readership or the new prices.
enum post_paper_column : int32_t {
    post_column_tau = 0,
    post_column_morning,   // read in the time-of-day model only
    post_column_quality,   // the market's qualities; the inversion's start
    post_column_price,     // equilibrium at costs: the start
    post_column_input,     // post_task_row::input
    post_column_owner,     // dense ids 1, 2, ... within the market, where the task reads owners
    post_column_ad_group,  // dense ids 1, 2, ... within the market
    post_paper_columns
};

// Columns of the per-market matrix: the model (0 plain, 1 time of day), rho,
// and 12 parameters, theta as post_estimation_mex takes it (the plain model
// reads the first 10).
enum post_market_column : int32_t { post_column_model = 0, post_column_rho, post_column_theta,
                                    post_market_columns = post_column_theta + 12 };

// The numeric results of every task, by name: post_estimation_table's
// results point at these slots.
struct post_batch_outputs {
    double* info;        // num_market x info columns
    double* quality;     // inversion: P
    double* share;       // P: readership at the result (inversion) or at the prices (costs); responses,
                         // equilibrium 3P
    double* cost;        // costs: P
    double* owner_cost;  // costs: first_owner(M)
    double* conditions;  // costs: P
    double* ad_price;    // costs, responses, equilibrium: P
    double* d_share;     // responses: 3 first_square(M), dS_t(i)/dp(j)
    double* elasticity;  // responses: 3 first_square(M)
    double* diversion;   // responses: 3 first_square(M)
    double* lost;        // responses: 3P, L_t(i)
    double* nonreading;  // responses: 3P, Z_t(i)
    double* d_ad_price;  // responses: first_square(M)
    double* markup;      // responses: P
    double* margin;      // responses: P
    double* surplus;     // surplus, equilibrium: num_market x 3
    double* change;      // surplus: num_market x 3 (NaN where no change was asked for)
    double* price;       // equilibrium: P
    double* profit;      // equilibrium: P
    double* owner_profit;  // equilibrium: first_owner(M)
};

// How a result's values grow with the market: w values per paper, w per
// pair of papers (n x n blocks), one per owner (first_owner), w per market;
// owner_count is the batch's count of each market's owners' rows.
enum class post_extent : uint8_t { per_paper, per_square, per_owner, per_market, owner_count };

// Where a result is handed back.
enum post_result_use : uint8_t { single_and_batch = 3, batch_only = 2 };

struct post_result_row {
    const char* name;                     // the toolbox's field where its struct has one
    double* post_batch_outputs::*slot;    // null: written by the gateway (owner_count)
    post_extent extent;
    int32_t width;
    post_result_use use;
    bool single_row;  // per_market: 1 x w in the single call (else w x 1)
    bool asked;       // there only where the task's option asks for it (else 0 rows in the single call)
};

// What the input column holds.
enum class post_input : uint8_t { none, cost, readership, new_price };

// Where market k's values go, and what it reads.
struct post_market_at {
    int64_t k, num_market;  // its row of the per-market results, and their rows
    int64_t first, square, owner;  // its first paper, square and owner row
};
struct post_view {
    int64_t n;
    int64_t first;
    bool daypart;
    const double* column[post_paper_columns];  // the market's first row of each per-paper column
    double rho;
    double theta[12];
    const double* options;  // the first option; the others every num_market values
};

// One market's task: the record, its 0-based owners (num_owner of them; 0
// where the task reads none) and advertising groups, whether the task's
// option asks for its optional results, and where they go.
template <class M>
struct post_task_call {
    const M& m;
    const post_view& v;
    int32_t num_owner;
    const int32_t* owner;
    ad_groups g;
    bool asked;
    const post_batch_outputs& out;
    post_market_at at;
    double nan_value;
};

namespace post_run {
template <class M>
work_status responses(const post_task_call<M>& c)
{
    const post_batch_outputs& out = c.out;
    const int64_t first = c.at.first, square = c.at.square;
    const response_outputs r{out.d_share + 3 * square, out.elasticity + 3 * square, out.diversion + 3 * square,
                             out.lost + 3 * first,     out.nonreading + 3 * first,  out.d_ad_price + square,
                             out.markup + first,       out.margin + first};
    if (responses_task(c.m, c.v.column[post_column_price], c.v.column[post_column_input], c.g, out.ad_price + first,
                       out.share + 3 * first, r) == work_status::interrupted)
        return work_status::interrupted;
    out.info[c.at.k] = 1;
    return work_status::complete;
}

template <class M>
work_status costs(const post_task_call<M>& c)
{
    const post_batch_outputs& out = c.out;
    const int64_t first = c.at.first, stride = c.at.num_market;
    const cover_ownership o{c.num_owner, c.owner};
    return implied_costs_task(c.m, c.v.column[post_column_price], o, c.g, c.asked, out.cost + first,
                              out.owner_cost + c.at.owner, out.conditions + first, out.ad_price + first,
                              out.share + first, out.info + c.at.k, stride);
}

template <class M>
work_status inversion(const post_task_call<M>& c)
{
    const post_batch_outputs& out = c.out;
    const int64_t first = c.at.first, stride = c.at.num_market;
    return inversion_task(c.m, c.v.column[post_column_price], c.v.column[post_column_input],
                          c.v.column[post_column_quality], c.v.options, stride, out.quality + first,
                          out.share + first, out.info + c.at.k, stride);
}

template <class M>
work_status surplus(const post_task_call<M>& c)
{
    const post_batch_outputs& out = c.out;
    const int64_t k = c.at.k, stride = c.at.num_market;
    if (surplus_task(c.m, c.v.column[post_column_price], c.asked ? c.v.column[post_column_input] : nullptr,
                     out.surplus + k, out.change + k, stride) == work_status::interrupted)
        return work_status::interrupted;
    out.info[k] = 1;
    if (!c.asked)
        for (int t = 0; t < 3; ++t) out.change[k + stride * t] = c.nan_value;
    return work_status::complete;
}

template <class M>
work_status solve(const post_task_call<M>& c)
{
    const post_batch_outputs& out = c.out;
    const int64_t first = c.at.first, stride = c.at.num_market;
    const ownership o{c.num_owner, c.owner, c.g.num_group, c.g.ad_group};
    return cost_equilibrium_task(c.m, o, c.v.column[post_column_input], c.v.column[post_column_price], c.v.options,
                                 stride, out.price + first, out.ad_price + first, out.share + 3 * first,
                                 out.profit + first, out.owner_profit + c.at.owner, out.surplus + c.at.k,
                                 out.info + c.at.k, stride);
}
}  // namespace post_run

// The most starts of an equilibrium at costs (post_message::starts).
inline constexpr double post_max_starts = 10000;

inline constexpr int32_t post_most_results = 12;  // of any task, numeric, in the batch
inline constexpr int32_t post_most_options = 3;

struct post_task_row {
    const char* name;
    post_input input;
    bool input_optional;      // single call: the input may be empty (then nothing is asked)
    bool owners;              // reads the owners' ids
    int32_t single_options;   // options the single call needs
    int32_t batch_options;    // columns of the batch's per-market options
    const char* option_names; // the batch's option columns, for its message
    int32_t asked_option;     // the option that asks for the optional results; -1 none
    bool tolerance;           // options 0 and 1: a tolerance and a count
    int32_t starts_option;    // the option of the equilibrium's starts; -1 none
    int32_t info_columns;
    bool outcome_message;     // the batch's message of a market that ran: its equilibrium's outcome, from its info
    int32_t result_count;
    post_result_row results[post_most_results];
    work_status (*run_plain)(const post_task_call<plain_market>&);
    work_status (*run_daypart)(const post_task_call<daypart_market>&);
};

namespace post_detail {
using o = post_batch_outputs;
using e = post_extent;
inline constexpr post_result_use both = single_and_batch, batch = batch_only;
}  // namespace post_detail

// Results in the order of the single call, then the batch's own.
inline constexpr post_task_row post_tasks[post_task_count] = {
    {"responses", post_input::cost, false, false, 0, 0, "no columns", -1, false, -1, 1, false, 11,
     {{"ad_price", &post_detail::o::ad_price, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"readership", &post_detail::o::share, post_detail::e::per_paper, 3, post_detail::both, false, false},
      {"d_readership", &post_detail::o::d_share, post_detail::e::per_square, 3, post_detail::both, false, false},
      {"elasticity", &post_detail::o::elasticity, post_detail::e::per_square, 3, post_detail::both, false, false},
      {"diversion", &post_detail::o::diversion, post_detail::e::per_square, 3, post_detail::both, false, false},
      {"diversion_lost", &post_detail::o::lost, post_detail::e::per_paper, 3, post_detail::both, false, false},
      {"diversion_nonreading", &post_detail::o::nonreading, post_detail::e::per_paper, 3, post_detail::both, false,
       false},
      {"d_ad_price", &post_detail::o::d_ad_price, post_detail::e::per_square, 1, post_detail::both, false, false},
      {"markup", &post_detail::o::markup, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"margin", &post_detail::o::margin, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"info", &post_detail::o::info, post_detail::e::per_market, 1, post_detail::batch, false, false}},
     &post_run::responses<plain_market>, &post_run::responses<daypart_market>},
    {"implied costs", post_input::none, false, true, 1, 1, "1 column: per owner", 0, false, -1, 3, false, 7,
     {{"cost", &post_detail::o::cost, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"owner_cost", &post_detail::o::owner_cost, post_detail::e::per_owner, 1, post_detail::both, false, true},
      {"conditions", &post_detail::o::conditions, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"info", &post_detail::o::info, post_detail::e::per_market, 3, post_detail::both, true, false},
      {"ad_price", &post_detail::o::ad_price, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"readership", &post_detail::o::share, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"owner_rows", nullptr, post_detail::e::owner_count, 1, post_detail::batch, false, false}},
     &post_run::costs<plain_market>, &post_run::costs<daypart_market>},
    {"quality inversion", post_input::readership, false, false, 3, 3, "3 columns: tolerance, steps, start given", -1,
     true, -1, 5, false, 3,
     {{"quality", &post_detail::o::quality, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"readership", &post_detail::o::share, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"info", &post_detail::o::info, post_detail::e::per_market, 5, post_detail::both, true, false}},
     &post_run::inversion<plain_market>, &post_run::inversion<daypart_market>},
    {"consumer surplus", post_input::new_price, true, false, 0, 1, "1 column: change asked for", 0, false, -1, 1, false, 3,
     {{"cs", &post_detail::o::surplus, post_detail::e::per_market, 3, post_detail::both, false, false},
      {"cs_change", &post_detail::o::change, post_detail::e::per_market, 3, post_detail::both, false, true},
      {"info", &post_detail::o::info, post_detail::e::per_market, 1, post_detail::batch, false, false}},
     &post_run::surplus<plain_market>, &post_run::surplus<daypart_market>},
    {"equilibrium at costs", post_input::cost, false, true, 3, 3, "3 columns: tolerance, evaluations, starts", -1,
     true, 2, post_solve_info_columns, true, 7,
     {{"price", &post_detail::o::price, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"ad_price", &post_detail::o::ad_price, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"readership", &post_detail::o::share, post_detail::e::per_paper, 3, post_detail::both, false, false},
      {"profit", &post_detail::o::profit, post_detail::e::per_paper, 1, post_detail::both, false, false},
      {"owner_profit", &post_detail::o::owner_profit, post_detail::e::per_owner, 1, post_detail::both, false, false},
      {"cs", &post_detail::o::surplus, post_detail::e::per_market, 3, post_detail::both, false, false},
      {"info", &post_detail::o::info, post_detail::e::per_market, post_solve_info_columns, post_detail::both, true,
       false}},
     &post_run::solve<plain_market>, &post_run::solve<daypart_market>},
};

// The table's entry of task 1 .. post_task_count (checked by the callers).
inline constexpr const post_task_row& post_task_of(int32_t task) { return post_tasks[task - 1]; }

inline constexpr bool in_single(const post_result_row& r) { return r.use == single_and_batch; }

// The single call's results, and the batch's numeric ones (its message text
// and lengths follow them).
inline constexpr int32_t post_single_result_count(const post_task_row& t)
{
    int32_t count = 0;
    for (int32_t r = 0; r < t.result_count; ++r) count += in_single(t.results[r]) ? 1 : 0;
    return count;
}
inline constexpr int32_t post_batch_result_count(const post_task_row& t) { return t.result_count + 2; }

inline constexpr int32_t post_option_columns(int32_t task) { return post_task_of(task).batch_options; }
inline constexpr int32_t post_info_columns(int32_t task) { return post_task_of(task).info_columns; }

// The message of each input column that does not hold a finite value per paper.
inline constexpr const char* post_input_message(post_input input)
{
    return input == post_input::cost ? post_message::cost
           : input == post_input::readership ? post_message::target
                                             : post_message::new_price;
}

// The single call's rows and columns of result r for n papers, num_owner
// owners, the optional results asked for or not.
struct post_shape {
    int64_t rows, cols;
};
inline constexpr post_shape post_single_shape(const post_result_row& r, int64_t n, int64_t num_owner, bool asked)
{
    switch (r.extent) {
    case post_extent::per_paper: return {n, r.width};
    case post_extent::per_square: return {n, r.width * n};
    case post_extent::per_owner: return {r.asked && !asked ? 0 : num_owner, 1};
    default:
        if (r.asked && !asked) return {0, 1};
        return r.single_row ? post_shape{1, r.width} : post_shape{r.width, 1};
    }
}
// The batch's, for M markets of P papers, Q squares and `owners` owners' rows.
inline constexpr post_shape post_batch_shape(const post_result_row& r, int64_t M, int64_t P, int64_t Q,
                                             int64_t owners)
{
    switch (r.extent) {
    case post_extent::per_paper: return {r.width * P, 1};
    case post_extent::per_square: return {r.width * Q, 1};
    case post_extent::per_owner: return {owners, 1};
    default: return {M, r.width};
    }
}
// The values of result r that belong to a market of n papers with `owners`
// owners' rows, and the first of them in the batch's layout.
inline constexpr int64_t post_block_length(const post_result_row& r, int64_t n, int64_t owners)
{
    return r.extent == post_extent::per_paper    ? r.width * n
           : r.extent == post_extent::per_square ? r.width * n * n
           : r.extent == post_extent::per_owner  ? owners
                                                 : r.width;
}

// The task of table entry t on one market.
template <class M>
work_status run_post_task(const post_task_row& t, const post_task_call<M>& c)
{
    if constexpr (is_daypart<M>)
        return t.run_daypart(c);
    else
        return t.run_plain(c);
}

// Whether the batch's options (stride apart) ask for the task's optional results.
inline bool post_asked(const post_task_row& t, const double* options, int64_t stride)
{
    return t.asked_option >= 0 && options[t.asked_option * stride] != 0;
}

// Whether a market of the task has owners' rows, its optional results asked
// for or not.
inline constexpr bool post_has_owner_rows(const post_task_row& t, bool asked)
{
    for (int32_t r = 0; r < t.result_count; ++r)
        if (t.results[r].extent == post_extent::per_owner) return !t.results[r].asked || asked;
    return false;
}
