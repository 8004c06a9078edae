// post_estimation_mex: the engine of the post-estimation functions of toolbox/
// (market_responses, implied_costs, invert_quality, consumer_surplus,
// cost_equilibrium). Those check the user's market and options and call this
// entry with numeric arrays only:
//
//   post_estimation_mex(task, tau, morning, rho, theta, quality, price, owner, ad_group, cost, target, options)
//
// task 1 responses, 2 implied costs, 3 quality inversion, 4 consumer surplus,
// 5 equilibrium at costs. theta has 10 values (plain model; morning is not
// read) or 12 (time-of-day model). owner and ad_group hold dense 1-based ids;
// any advertising groups (one per paper and one of all are the plug-ins'
// regimes; groups of some papers take the ownership system's group prices).
// Arguments this entry cannot use end the call with a message under
// newspaper:badArguments; outcomes of the computation (singular systems,
// inversions that do not converge) are results, for the calling function to
// turn into identified errors. Like the plug-ins, a call is refused before its
// reading-set stores when it cannot fit in the memory the host can give, and a
// pending interrupt ends it through the host's interrupt once its work and
// results are freed.
//
// The batch of many markets (below, "The batch form") is
//
//   [...] = post_estimation_mex('batch', task, num_paper, paper, market, options, threads)
//
// under its name, as the toolbox calls it (post_estimation_steps('batch_engine', ...));
// the same six arguments without the name are the same call.
//
// With 5 arguments, the derivatives of the results in the parameters, market
// by market on the pool, and with 7 their variances (the delta method;
// gateway/post_estimation_derivatives.h).
//
//   [tau, morning, rho, theta, quality, cost] = post_estimation_mex(0, market)
//
// checks a market struct for those functions with newspaper_market's own
// reading (gateway/market_struct.h: the same checks, order, messages and
// identifiers), MC one number or one per paper, and returns it as the tasks
// take it: columns, theta with MC 0, cost per paper.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gateway/arguments.h"
#include "gateway/batch_pool.h"
#include "gateway/host_limits.h"
#include "gateway/market_ownership.h"
#include "gateway/post_estimation_batch.h"
#include "gateway/post_estimation_derivatives.h"
#include "gateway/post_estimation_table.h"
#include "gateway/post_estimation_tasks.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/responses.h"
#include "solve/implied_costs.h"
#include "solve/quality_inversion.h"

namespace {

enum slot { task, tau, morning, rho, theta, quality, price, owner, ad_group, cost, target, options, count };


struct call {
    int32_t task;
    const post_task_row* task_row;
    bool asked;  // the task's optional results: costs per owner, the surplus's change
    int32_t num_paper;
    bool daypart;
    int32_t num_owner;
    int32_t* owner;  // 0-based, from the host's allocator
    int32_t num_group;
    int32_t* ad_group;  // 0-based, from the host's allocator
    int32_t flag_ad_collusion;
};

const double* data(const mxArray* a) { return mxGetPr(a); }

bool finite_vector(const mxArray* a, int64_t n)
{
    const argument_shape s = shape_of(a);
    if (!s.readable || !is_vector(s, n)) return false;
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(data(a)[i])) return false;
    return true;
}

int32_t dense_ids(const mxArray* a, int64_t n)
{
    return finite_vector(a, n) ? dense_id_count(data(a), n) : 0;
}

// The numeric arguments come from the toolbox functions, which check the
// user's values first: a fault here is a caller's error.
[[noreturn]] void refuse_argument(const char* message) { refuse(id_bad_arguments, "%s", message); }

call read_call(int nlhs, int nrhs, const mxArray* prhs[])
{
    if (nrhs != count)
        refuse_argument("post_estimation_mex takes 12 arguments (6 for a batch, 5 or 7 for derivatives, 2 for a market "
                        "check); call it "
                        "through the toolbox functions.");
    for (int k = 0; k < count; ++k)
        if (!shape_of(prhs[k]).readable) refuse_argument("every argument should be a real double array.");
    call c{};
    const argument_shape t = shape_of(prhs[task]);
    const double task_value = is_scalar(t) ? data(prhs[task])[0] : 0.0;
    if (!(task_value >= 1 && task_value <= 5) || task_value != std::floor(task_value))
        refuse_argument("the task should be 1 to 5.");
    c.task = static_cast<int32_t>(task_value);
    const post_task_row& task_row = post_task_of(c.task);
    c.task_row = &task_row;
    if (nlhs > post_single_result_count(task_row)) refuse_argument("more results asked for than the task has.");
    const argument_shape s = shape_of(prhs[tau]);
    const int64_t n = length(s);
    if (!is_vector_shape(s) || n < 1 || n > post_max_paper)
        refuse_argument(post_message::papers);
    c.num_paper = static_cast<int32_t>(n);
    const int64_t theta_count = length(shape_of(prhs[theta]));
    if (!is_vector_shape(shape_of(prhs[theta])) || (theta_count != 10 && theta_count != 12))
        refuse_argument("theta should have 10 (plain model) or 12 values (time-of-day model).");
    c.daypart = theta_count == 12;
    if (!finite_vector(prhs[tau], n) || !finite_vector(prhs[quality], n) || !finite_vector(prhs[price], n) ||
        !finite_vector(prhs[theta], theta_count) || (c.daypart && !finite_vector(prhs[morning], n)))
        refuse_argument(post_message::finite);
    if (const char* fault = post_paper_fault(n, data(prhs[tau]), data(prhs[morning]), c.daypart))
        refuse_argument(fault);
    if (!is_scalar(shape_of(prhs[rho])) || !(data(prhs[rho])[0] >= 0 && data(prhs[rho])[0] <= 1))
        refuse_argument(post_message::rho);
    if (!alpha_positive(data(prhs[theta]))) refuse_argument(post_message::alpha);

    const int32_t groups = dense_ids(prhs[ad_group], n);
    if (groups == 0) refuse_argument(post_message::ad_groups);
    c.num_group = groups;
    c.flag_ad_collusion = groups == 1 && n > 1 ? 1 : 0;

    if (task_row.owners) {
        c.num_owner = dense_ids(prhs[owner], n);
        if (c.num_owner == 0) refuse_argument(post_message::owner);
    }
    // The input column's argument: the costs, or the readership or new prices.
    const mxArray* input = task_row.input == post_input::cost ? prhs[cost] : prhs[target];
    const bool given = !task_row.input_optional || shape_of(input).rows > 0;
    if (task_row.input != post_input::none && given && !finite_vector(input, n))
        refuse_argument(post_input_message(task_row.input));
    // Values, not extents: an empty 0 x k array has none.
    const argument_shape option_shape = shape_of(prhs[options]);
    const int64_t option_count = option_shape.rows * option_shape.cols;
    if (option_count < task_row.single_options) refuse_argument("too few options for the task.");
    if (task_row.tolerance && !tolerance_and_count(data(prhs[options]))) refuse_argument(post_message::tolerance);
    if (task_row.starts_option >= 0) {
        const double starts = data(prhs[options])[task_row.starts_option];
        if (!(starts >= 1 && starts <= post_max_starts && starts == std::floor(starts)))
            refuse_argument(post_message::starts);
    }
    c.asked = task_row.input_optional ? task_row.input != post_input::none && shape_of(input).rows > 0
                                  : post_asked(task_row, data(prhs[options]), 1);
    if (c.num_owner > 0) {
        c.owner = static_cast<int32_t*>(host_malloc(sizeof(int32_t) * static_cast<std::size_t>(n)));
        fail_alloc_check(c.owner);
        for (int64_t i = 0; i < n; ++i) c.owner[i] = static_cast<int32_t>(data(prhs[owner])[i]) - 1;
    }
    c.ad_group = alloc_int32s(static_cast<int32_t>(n));
    for (int64_t i = 0; i < n; ++i) c.ad_group[i] = static_cast<int32_t>(data(prhs[ad_group])[i]) - 1;
    return c;
}

template <class M>
M market_of(const mxArray* prhs[], const call& c)
{
    return post_market<M>(c.num_paper, data(prhs[tau]), data(prhs[morning]), data(prhs[quality]), data(prhs[rho])[0],
                          data(prhs[theta]), c.flag_ad_collusion);
}

// Memory of one task, bounded above: post_task_need, as each market of a batch.
std::size_t task_need(const call& c, const mxArray* prhs[])
{
    const int32_t starts =
        c.task_row->starts_option >= 0 ? static_cast<int32_t>(data(prhs[options])[c.task_row->starts_option]) : 1;
    const ad_groups g{c.num_group, c.ad_group};
    const post_task_bytes need =
        c.daypart ? post_task_need(market_of<daypart_market>(prhs, c), c.task, c.num_owner, c.asked, g, starts)
                  : post_task_need(market_of<plain_market>(prhs, c), c.task, c.num_owner, c.asked, g, starts);
    return call_need(need.working, need.results);
}

mxArray* matrix(int64_t rows, int64_t cols)
{
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
}

// Fills the host results of one task, its table's single-call results in
// their order (the others stay null): the task as the batch runs it, a batch
// of this one market. Returns how many, and whether an interrupt stopped the
// task, its working store freed.
struct task_results {
    work_status work;
    int made;
};

template <class M>
task_results run_task(const call& c, const mxArray* prhs[], mxArray** results)
{
    const post_task_row& t = *c.task_row;
    const M m = market_of<M>(prhs, c);
    post_view v{};
    v.n = c.num_paper;
    v.daypart = c.daypart;
    v.column[post_column_tau] = data(prhs[tau]);
    v.column[post_column_morning] = data(prhs[morning]);
    v.column[post_column_quality] = data(prhs[quality]);
    v.column[post_column_price] = data(prhs[price]);
    v.column[post_column_input] = data(prhs[t.input == post_input::cost ? cost : target]);
    v.options = data(prhs[options]);
    // A result the single call does not hand back (the batch's status) or
    // that was not asked for is written here.
    double scratch[post_solve_info_columns] = {};
    post_batch_outputs out{};
    int made = 0;
    for (int32_t j = 0; j < t.result_count; ++j) {
        const post_result_row& r = t.results[j];
        double* values = scratch;
        if (in_single(r)) {
            const post_shape s = post_single_shape(r, c.num_paper, c.num_owner, c.asked);
            results[made] = matrix(s.rows, s.cols);
            if (s.rows > 0) values = mxGetPr(results[made]);
            ++made;
        }
        if (r.slot != nullptr) out.*r.slot = values;
    }
    const post_task_call<M> task_call{m,    v,    c.num_owner, c.owner, {c.num_group, c.ad_group}, c.asked, out,
                                      {0, 1, 0, 0, 0}, mxGetNaN()};
    return {run_post_task(t, task_call), made};
}

// The batch form (also post_estimation_mex('batch', task, ...)):
//   [ad_price, share, d_share, elasticity, diversion, lost, nonreading, d_ad_price, markup, margin, info,
//    message, message_length] = post_estimation_mex(1, num_paper, paper, market, options, threads)
//   [cost, owner_cost, conditions, info, ad_price, share, owner_rows, message, message_length] =
//       post_estimation_mex(2, num_paper, paper, market, options, threads)
//   [quality, share, info, message, message_length] = post_estimation_mex(3, num_paper, paper, market, options, threads)
//   [surplus, change, info, message, message_length] = post_estimation_mex(4, num_paper, paper, market, options, threads)
//   [price, ad_price, share, profit, owner_profit, surplus, info, message, message_length] =
//       post_estimation_mex(5, num_paper, paper, market, options, threads)
// with the columns and layouts of gateway/post_estimation_batch.h (the
// responses market by market in the single call's shapes, flattened). The
// call is held to the memory the host can give (hold_to_room): a market whose
// single call would be refused is refused alone with that call's message, and
// no more markets run at once than fit. Each market's working store comes
// from its worker's arena; one that cannot have it all the same ends with the
// allocation message and NaN results.
enum batch_slot { batch_task, batch_num_paper, batch_paper, batch_market, batch_options, batch_threads,
                  batch_count };

int batch_result_count(int32_t task) { return post_batch_result_count(post_task_of(task)); }

// Whole numbers from 0 to 2^53.
bool all_counts(const double* v, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!(v[i] >= 0 && v[i] <= 9007199254740992.0 && std::floor(v[i]) == v[i])) return false;
    return true;
}

bool has_shape(const argument_shape& s, int64_t rows, int64_t cols)
{
    return s.dims <= 2 && s.rows == rows && (s.cols == cols || (rows == 0 && s.cols == 0));
}

post_batch_input read_batch(int nlhs, const mxArray* prhs[])
{
    for (int k = 0; k < batch_count; ++k)
        if (!shape_of(prhs[k]).readable) refuse_argument("every argument should be a real double array.");
    post_batch_input in{};
    const double t = is_scalar(shape_of(prhs[batch_task])) ? data(prhs[batch_task])[0] : 0.0;
    if (!(t >= 1.0 && t <= 5.0 && std::floor(t) == t)) refuse_argument("a batch task should be 1 to 5.");
    in.task = static_cast<int32_t>(t);
    if (nlhs > batch_result_count(in.task)) refuse_argument("more results asked for than the task has.");
    const argument_shape counts = shape_of(prhs[batch_num_paper]);
    const int64_t M = counts.rows == 0 || counts.cols == 0 ? 0 : length(counts);
    if (M > 0 && !is_vector_shape(counts)) refuse_argument("num_paper should be a vector.");
    in.num_market = M;
    in.num_paper = data(prhs[batch_num_paper]);
    if (!all_counts(in.num_paper, M)) refuse_argument("num_paper should hold whole numbers of papers.");
    double P = 0;
    for (int64_t k = 0; k < M; ++k) P += in.num_paper[k];
    if (P > 9007199254740992.0) refuse_argument("num_paper adds up to too many papers.");
    in.num_paper_rows = static_cast<int64_t>(P);
    if (!has_shape(shape_of(prhs[batch_paper]), in.num_paper_rows, post_paper_columns))
        refuse_argument("paper should have a row per paper and 7 columns: tau, morning, quality, price, readership, "
                        "owner, ad_group.");
    in.paper = data(prhs[batch_paper]);
    if (!has_shape(shape_of(prhs[batch_market]), M, post_market_columns))
        refuse_argument("market should have a row per market and 14 columns: model, rho and 12 parameters.");
    in.market = data(prhs[batch_market]);
    for (int64_t k = 0; k < M; ++k)
        if (!(in.market[k] == 0.0 || in.market[k] == 1.0))
            refuse_argument("the model of every market should be 0 or 1.");
    const post_task_row& task_row = post_task_of(in.task);
    if (!has_shape(shape_of(prhs[batch_options]), M, task_row.batch_options))
        refuse(id_bad_arguments, "options should have a row per market and %s.", task_row.option_names);
    in.options = data(prhs[batch_options]);
    const double* threads = data(prhs[batch_threads]);
    if (!is_scalar(shape_of(prhs[batch_threads])) || !all_counts(threads, 1) || threads[0] > 4096)
        refuse_argument("the number of threads should be a whole number from 0 (every core) to 4096.");
    in.nan_value = mxGetNaN();
    return in;
}

// The shapes of the batch's numeric results, in host order: as many as the
// task has before its message text and lengths.
int batch_result_shapes(const post_batch_input& in, const post_batch_plan& plan, post_shape shapes[])
{
    const int64_t M = in.num_market;
    const post_task_row& t = post_task_of(in.task);
    for (int32_t r = 0; r < t.result_count; ++r)
        shapes[r] = post_batch_shape(t.results[r], M, in.num_paper_rows, plan.first_square[M], plan.first_owner[M]);
    return t.result_count;
}

// The longest message a market refused for memory gets.
constexpr std::size_t memory_message_bytes = 128;

// Holds the batch to the memory the host can give (fit_post_batch). The call
// as a whole holds its plan and results while the markets run, then the
// results and the host's copies of them (`fixed` is the plan and the results):
// it is refused when even that does not fit. A market refused for memory gets
// the single call's message, with the figure fit_post_batch gives.
void hold_to_room(const post_batch_input& in, post_batch_plan& plan, std::size_t fixed, std::size_t results)
{
    const memory_room room = host_memory_room();
    if (fixed + results > room.bytes) {
        free_post_plan(plan);
        refuse_for_memory(fixed + results, room);
    }
    const int64_t refused = fit_post_batch(in, plan, room.bytes, fixed);
    if (refused == 0) return;
    plan.owned_text = static_cast<char*>(host_malloc(static_cast<std::size_t>(refused) * memory_message_bytes));
    fail_alloc_check(plan.owned_text);
    char have[32];
    format_bytes(room.bytes, have, sizeof have);
    char* text = plan.owned_text;
    for (int64_t k = 0; k < in.num_market; ++k) {
        if (plan.state[k] != market_pending || plan.thread_cap[k] >= 0) continue;
        char need[32];
        format_bytes(plan.working[k], need, sizeof need);
        std::snprintf(text, memory_message_bytes, "This call needs %s of memory, but only %s is available (%s).",
                      need, have, room.limited_by);
        plan.message[k] = text;
        plan.state[k] = market_refused;
        text += memory_message_bytes;
    }
}

void run_batch_call(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    const post_batch_input in = read_batch(nlhs, prhs);
    post_batch_plan plan{};
    plan_post_batch(in, plan);
    const int64_t M = in.num_market;

    // What the call holds besides the markets' working stores: the plan, every
    // result matrix and, at most, the message text (a market that runs may
    // end with a message of its own).
    post_shape shape[post_most_results] = {};
    const int numeric = batch_result_shapes(in, plan, shape);
    const int made = batch_result_count(in.task);
    const auto count = static_cast<std::size_t>(M);
    std::size_t result_bytes = count * sizeof(double);  // the message lengths
    for (int r = 0; r < numeric; ++r)
        result_bytes += matrix_bytes(static_cast<std::size_t>(shape[r].rows), static_cast<std::size_t>(shape[r].cols));
    // A solved equilibrium's message is its outcome, up to 1024 bytes.
    const std::size_t unset_message = post_task_of(in.task).outcome_message ? 1024 : memory_message_bytes;
    for (int64_t k = 0; k < M; ++k)
        result_bytes += plan.message[k] != nullptr ? std::strlen(plan.message[k]) + 1 : unset_message;
    const std::size_t plan_bytes = (count + 1) * 3 * sizeof(int64_t) +
                                   count * (1 + sizeof(const char*) + sizeof(int32_t) + sizeof(std::size_t)) +
                                   count * memory_message_bytes;
    hold_to_room(in, plan, plan_bytes + result_bytes, result_bytes);
    batch_result_shapes(in, plan, shape);  // markets refused for memory leave their owners' rows out

    // Every result matrix, before any worker starts.
    const post_task_row& task_row = post_task_of(in.task);
    mxArray* results[post_most_results + 2] = {};
    post_batch_outputs out{};
    for (int r = 0; r < numeric; ++r) {
        results[r] = matrix(shape[r].rows, shape[r].cols);
        const post_result_row& result = task_row.results[r];
        if (result.slot != nullptr) {
            out.*result.slot = mxGetPr(results[r]);
            continue;
        }
        for (int64_t k = 0; k < M; ++k)  // owner_count
            mxGetPr(results[r])[k] = static_cast<double>(plan.first_owner[k + 1] - plan.first_owner[k]);
    }
    const post_batch_report report =
        run_post_batch(in, plan, out, static_cast<int32_t>(data(prhs[batch_threads])[0]));
    if (report.work == work_status::interrupted) {
        // The work goes before the host's interrupt: no result is handed over.
        free_post_plan(plan);
        raise_interrupt(results, made);
    }
    if (!report.started) {
        free_post_plan(plan);
        for (mxArray* r : results)
            if (r != nullptr) mxDestroyArray(r);
        mexErrMsgIdAndTxt("newspaper:post_estimation_mex:noThread", "No worker thread could be started.");
    }

    // The messages as one text with their lengths: a market refused or
    // failed, its message; a market solved for its equilibrium, the outcome in
    // market_equilibrium's words, from its info.
    char outcome[1024];
    auto message_of = [&](int64_t k) -> const char* {
        if (plan.message[k] != nullptr || !task_row.outcome_message) return plan.message[k];
        const double* info = out.info + k;
        if (!std::isfinite(info[0])) return nullptr;
        ownership_outcome o{};
        o.exit_flag = static_cast<int32_t>(info[0]);
        o.evaluations = static_cast<int32_t>(info[M]);
        o.starts = static_cast<int32_t>(info[2 * M]);
        o.threshold = info[5 * M];
        o.num_equilibria = static_cast<int32_t>(info[9 * M]);
        verification& v = o.reported.check;
        v.residual = info[3 * M];
        v.scaled_residual = info[4 * M];
        v.threshold = info[5 * M];
        v.second_order = info[6 * M] != 0;
        v.verified = info[7 * M] != 0;
        v.shares_positive = info[8 * M] != 0;
        v.unread = static_cast<int32_t>(info[12 * M]) - 1;
        v.conditions_finite = info[13 * M] != 0;
        v.finite = info[14 * M] != 0;
        const double evaluations = in.options[k + M];
        outcome_message(o, static_cast<int32_t>(evaluations), outcome, sizeof outcome);
        return outcome;
    };
    mxArray* lengths = matrix(M, 1);
    std::size_t total = 0;
    for (int64_t k = 0; k < M; ++k) {
        const char* m = message_of(k);
        const std::size_t n = m != nullptr ? std::strlen(m) : 0;
        mxGetPr(lengths)[k] = static_cast<double>(n);
        total += n;
    }
    char* text = static_cast<char*>(mxMalloc(total + 1));
    if (text == nullptr) mexErrMsgIdAndTxt("newspaper:outOfMemory", "Fail to allocate heap memory for dynamic array.");
    std::size_t written = 0;
    for (int64_t k = 0; k < M; ++k) {
        const std::size_t n = static_cast<std::size_t>(mxGetPr(lengths)[k]);
        if (n > 0) std::memcpy(text + written, message_of(k), n);
        written += n;
    }
    text[total] = '\0';
    results[made - 2] = mxCreateString(text);
    results[made - 1] = lengths;
    mxFree(text);
    free_post_plan(plan);
    store_results(nlhs, plhs, results, made);
}

// The market check of the toolbox functions (see the top of this file).
void run_market_check(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    if (!(mxIsDouble(prhs[0]) && mxGetNumberOfElements(prhs[0]) == 1 && mxGetPr(prhs[0])[0] == 0))
        refuse_argument("a market check is post_estimation_mex(0, market).");
    if (nlhs > 6) refuse_argument("a market check has 6 results.");
    const mxArray* value[market_field_count];
    read_market_struct(prhs[1], "the market", value, false);
    market_input in;
    read_market(value, in, true);
    const int32_t n = in.num_paper;
    const double* v = in.value;
    const double plain[] = {v[f_beta_0], v[f_alpha], v[f_beta_1], v[f_beta_2], v[f_beta_3],
                            v[f_gamma_same], v[f_gamma_diff], v[f_a_h], v[f_a_l], 0};
    const double daypart[] = {v[f_beta_0], v[f_alpha], v[f_beta_1], v[f_beta_2], v[f_beta_3], v[f_beta_me],
                              v[f_gamma_same], v[f_gamma_diff], v[f_gamma_same_me], v[f_a_h], v[f_a_l], 0};
    mxArray* cost = matrix(n, 1);
    for (int32_t i = 0; i < n; ++i) mxGetPr(cost)[i] = in.cost != nullptr ? in.cost[i] : v[f_MC];
    mxArray* results[6] = {column(n, in.tau),
                           in.daypart ? column(n, in.morning) : matrix(0, 0),
                           double_scalar(v[f_rho]),
                           in.daypart ? double_matrix(1, 12, daypart) : double_matrix(1, 10, plain),
                           column(n, in.quality),
                           cost};
    free_market_input(in);
    store_results(nlhs, plhs, results, 6);
}

// The named forms: post_estimation_mex('batch', task, num_paper, paper,
// market, options, threads), the batch under its name (the toolbox's way to it).
void run_named_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char name[8] = {};
    const bool batch = mxGetNumberOfElements(prhs[0]) == 5 && mxGetString(prhs[0], name, sizeof name) == 0 &&
                       std::strcmp(name, "batch") == 0;
    if (!batch || nrhs != 1 + batch_count)
        refuse_argument("the named form is post_estimation_mex('batch', task, num_paper, paper, market, options, "
                        "threads).");
    run_batch_call(nlhs, plhs, prhs + 1);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs >= 1 && mxIsChar(prhs[0])) return run_named_call(nlhs, plhs, nrhs, prhs);
    if (nrhs == batch_count) return run_batch_call(nlhs, plhs, prhs);
    if (nrhs == derivative_call_arguments || nrhs == variance_call_arguments)
        return run_derivative_call(nlhs, plhs, nrhs, prhs);
    if (nrhs == 2) return run_market_check(nlhs, plhs, prhs);
    const call c = read_call(nlhs, nrhs, prhs);
    refuse_unless_room(task_need(c, prhs));
    mxArray* results[post_most_results] = {};
    const task_results r =
        c.daypart ? run_task<daypart_market>(c, prhs, results) : run_task<plain_market>(c, prhs, results);
    if (c.owner != nullptr) host_free(c.owner);
    host_free(c.ad_group);
    if (r.work == work_status::interrupted) raise_interrupt(results, post_most_results);
    store_results(nlhs, plhs, results, r.made);
}
