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
// the advertising groups are all singletons (per-paper prices) or one group.
// Arguments this entry cannot use end the call with a message; outcomes of
// the computation (singular systems, inversions that do not converge) are
// results, for the calling function to turn into identified errors. Like the
// plug-ins, a call is refused before its reading-set stores when it cannot fit
// in the memory the host can give, and a pending interrupt ends it through the
// host's interrupt once its work and results are freed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gateway/arguments.h"
#include "gateway/post_estimation_batch.h"
#include "gateway/post_estimation_tasks.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/responses.h"
#include "solve/cost_equilibrium.h"
#include "solve/implied_costs.h"
#include "solve/quality_inversion.h"

namespace {

enum slot { task, tau, morning, rho, theta, quality, price, owner, ad_group, cost, target, options, count };
enum task_id { responses = 1, costs = 2, inversion = 3, surplus = 4, solve = 5 };
constexpr int result_count[] = {0, 10, 6, 3, 2, 5};


struct call {
    int32_t task;
    int32_t num_paper;
    bool daypart;
    int32_t num_owner;
    int32_t* owner;  // 0-based, from the host's allocator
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

call read_call(int nlhs, int nrhs, const mxArray* prhs[])
{
    if (nrhs != count) mexErrMsgTxt("post_estimation_mex takes 12 arguments (6 for a batch); call it through the toolbox functions.");
    for (int k = 0; k < count; ++k)
        if (!shape_of(prhs[k]).readable) mexErrMsgTxt("every argument should be a real double array.");
    call c{};
    const argument_shape t = shape_of(prhs[task]);
    const double task_value = is_scalar(t) ? data(prhs[task])[0] : 0.0;
    if (!(task_value >= 1 && task_value <= 5) || task_value != std::floor(task_value))
        mexErrMsgTxt("the task should be 1 to 5.");
    c.task = static_cast<int32_t>(task_value);
    if (nlhs > result_count[c.task]) mexErrMsgTxt("more results asked for than the task has.");
    const argument_shape s = shape_of(prhs[tau]);
    const int64_t n = length(s);
    if (!is_vector_shape(s) || n < 1 || n > post_max_paper)
        mexErrMsgTxt(post_message::papers);
    c.num_paper = static_cast<int32_t>(n);
    const int64_t theta_count = length(shape_of(prhs[theta]));
    if (!is_vector_shape(shape_of(prhs[theta])) || (theta_count != 10 && theta_count != 12))
        mexErrMsgTxt("theta should have 10 (plain model) or 12 values (time-of-day model).");
    c.daypart = theta_count == 12;
    if (!finite_vector(prhs[tau], n) || !finite_vector(prhs[quality], n) || !finite_vector(prhs[price], n) ||
        !finite_vector(prhs[theta], theta_count) || (c.daypart && !finite_vector(prhs[morning], n)))
        mexErrMsgTxt(post_message::finite);
    if (!is_scalar(shape_of(prhs[rho])) || !(data(prhs[rho])[0] >= 0 && data(prhs[rho])[0] <= 1))
        mexErrMsgTxt(post_message::rho);

    const int32_t groups = dense_ids(prhs[ad_group], n);
    if (groups != 1 && groups != c.num_paper)
        mexErrMsgTxt(post_message::ad_groups);
    c.flag_ad_collusion = groups == 1 && n > 1 ? 1 : 0;

    if (c.task == costs || c.task == solve) {
        c.num_owner = dense_ids(prhs[owner], n);
        if (c.num_owner == 0) mexErrMsgTxt(post_message::owner);
    }
    if ((c.task == responses || c.task == solve) && !finite_vector(prhs[cost], n))
        mexErrMsgTxt(post_message::cost);
    if (c.task == inversion && !finite_vector(prhs[target], n))
        mexErrMsgTxt(post_message::target);
    if (c.task == surplus && shape_of(prhs[target]).rows > 0 && !finite_vector(prhs[target], n))
        mexErrMsgTxt(post_message::new_price);
    const int64_t option_count = length(shape_of(prhs[options]));
    const int64_t needed = c.task == costs ? 1 : c.task == inversion ? 3 : c.task == solve ? 2 : 0;
    if (option_count < needed) mexErrMsgTxt("too few options for the task.");
    if (c.task == inversion || c.task == solve) {
        if (!tolerance_and_count(data(prhs[options]))) mexErrMsgTxt(post_message::tolerance);
    }
    if (c.num_owner > 0) {
        c.owner = static_cast<int32_t*>(host_malloc(sizeof(int32_t) * static_cast<std::size_t>(n)));
        fail_alloc_check(c.owner);
        for (int64_t i = 0; i < n; ++i) c.owner[i] = static_cast<int32_t>(data(prhs[owner])[i]) - 1;
    }
    return c;
}

template <class M>
M market_of(const mxArray* prhs[], const call& c)
{
    return post_market<M>(c.num_paper, data(prhs[tau]), data(prhs[morning]), data(prhs[quality]), data(prhs[rho])[0],
                          data(prhs[theta]), c.flag_ad_collusion);
}

// Memory of one task, bounded above: its working store at its largest and its
// results.
std::size_t task_need(const call& c, const mxArray* prhs[])
{
    const std::size_t n = static_cast<std::size_t>(c.num_paper);
    const std::size_t B = std::size_t{1} << c.num_paper;
    constexpr std::size_t d = sizeof(double);
    const std::size_t owner_bytes = c.num_owner > 0 ? n * sizeof(int32_t) : 0;
    const std::size_t responses = response_workspace_bytes(c.num_paper);
    std::size_t working = 0, results = 0;
    switch (c.task) {
    case task_id::responses:
        working = responses;
        results = (n + 3 * n + 3 * 3 * n * n + 3 * n + 3 * n + n * n + n + n) * d;
        break;
    case task_id::costs: {
        const bool per_owner = data(prhs[options])[0] != 0;
        const std::size_t u = per_owner ? static_cast<std::size_t>(c.num_owner) : n;
        // The store of the linear form, the zero costs, the least-squares inverse.
        working = responses + (n + n * n + n * u + u + n + u * u) * d;
        results = (n + (per_owner ? u : 0) + n + 3 + n + n) * d;
        break;
    }
    case task_id::inversion:
        working = inversion_bytes(c.num_paper);
        results = (n + n + 5) * d;
        break;
    case task_id::surplus:
        working = responses + B * d;
        results = 6 * d;
        break;
    default:
        working = responses + cost_solve_bytes(c.num_paper);
        results = (n + n + 3 * n + n + 7) * d;
    }
    return call_need(owner_bytes + working, results);
}

mxArray* matrix(int64_t rows, int64_t cols)
{
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
}

// Fills the host results of one task; results[k] are created here (the
// others stay null). Returns how many, or -1 when an interrupt stopped the
// task, its working store freed.
template <class M>
int run_task(const call& c, const mxArray* prhs[], mxArray** results)
{
    const M m = market_of<M>(prhs, c);
    const int32_t n = c.num_paper;
    const double* p = data(prhs[price]);
    const double* opt = data(prhs[options]);
    const cover_ownership o{c.num_owner, c.owner};

    if (c.task == responses) {
        results[0] = matrix(n, 1);
        results[1] = matrix(n, 3);
        for (int k = 2; k < 5; ++k) results[k] = matrix(n, 3 * n);
        results[5] = matrix(n, 3);
        results[6] = matrix(n, 3);
        results[7] = matrix(n, n);
        results[8] = matrix(n, 1);
        results[9] = matrix(n, 1);
        const response_outputs out{mxGetPr(results[2]), mxGetPr(results[3]), mxGetPr(results[4]),
                                   mxGetPr(results[5]), mxGetPr(results[6]), mxGetPr(results[7]),
                                   mxGetPr(results[8]), mxGetPr(results[9])};
        if (!responses_task(m, p, data(prhs[cost]), mxGetPr(results[0]), mxGetPr(results[1]), out)) return -1;
        return 10;
    }
    if (c.task == costs) {
        const bool per_owner = opt[0] != 0;
        results[0] = matrix(n, 1);
        results[1] = matrix(per_owner ? c.num_owner : 0, 1);
        results[2] = matrix(n, 1);
        results[3] = matrix(1, 3);
        results[4] = matrix(n, 1);
        results[5] = matrix(n, 1);
        if (!implied_costs_task(m, p, o, per_owner, mxGetPr(results[0]), mxGetPr(results[1]), mxGetPr(results[2]),
                                mxGetPr(results[4]), mxGetPr(results[5]), mxGetPr(results[3])))
            return -1;
        return 6;
    }
    if (c.task == inversion) {
        results[0] = matrix(n, 1);
        results[1] = matrix(n, 1);
        results[2] = matrix(1, 5);
        if (!inversion_task(m, p, data(prhs[target]), data(prhs[quality]), opt, 1, mxGetPr(results[0]),
                            mxGetPr(results[1]), mxGetPr(results[2])))
            return -1;
        return 3;
    }
    if (c.task == surplus) {
        const bool change = shape_of(prhs[target]).rows > 0;
        results[0] = matrix(3, 1);
        results[1] = matrix(change ? 3 : 0, 1);
        if (!surplus_task(m, p, change ? data(prhs[target]) : nullptr, mxGetPr(results[0]), mxGetPr(results[1])))
            return -1;
        return 2;
    }
    // Equilibrium at the given costs from the start `price`.
    results[0] = matrix(n, 1);
    results[1] = matrix(n, 1);
    results[2] = matrix(n, 3);
    results[3] = matrix(n, 1);
    results[4] = matrix(1, 7);
    if (!cost_equilibrium_task(m, o, data(prhs[cost]), p, opt, 1, mxGetPr(results[0]), mxGetPr(results[1]),
                               mxGetPr(results[2]), mxGetPr(results[3]), mxGetPr(results[4])))
        return -1;
    return 5;
}

// The batch form:
//   [ad_price, share, d_share, elasticity, diversion, lost, nonreading, d_ad_price, markup, margin, info,
//    message, message_length] = post_estimation_mex(1, num_paper, paper, market, options, threads)
//   [cost, owner_cost, conditions, info, ad_price, share, owner_rows, message, message_length] =
//       post_estimation_mex(2, num_paper, paper, market, options, threads)
//   [quality, share, info, message, message_length] = post_estimation_mex(3, num_paper, paper, market, options, threads)
//   [surplus, change, info, message, message_length] = post_estimation_mex(4, num_paper, paper, market, options, threads)
//   [price, ad_price, share, profit, info, message, message_length] =
//       post_estimation_mex(5, num_paper, paper, market, options, threads)
// with the columns and layouts of gateway/post_estimation_batch.h (the
// responses market by market in the single call's shapes, flattened). As newspaper_batch, the
// call is not refused for memory in advance: each market's working store comes
// from its worker's arena, and a market that cannot have it ends with the
// allocation message and NaN results.
enum batch_slot { batch_task, batch_num_paper, batch_paper, batch_market, batch_options, batch_threads,
                  batch_count };

int batch_result_count(int32_t task)
{
    return task == post_batch_costs ? 9 : task == post_batch_responses ? 13 : task == post_batch_solve ? 7 : 5;
}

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
        if (!shape_of(prhs[k]).readable) mexErrMsgTxt("every argument should be a real double array.");
    post_batch_input in{};
    const double t = is_scalar(shape_of(prhs[batch_task])) ? data(prhs[batch_task])[0] : 0.0;
    if (!(t >= 1.0 && t <= 5.0 && std::floor(t) == t)) mexErrMsgTxt("a batch task should be 1 to 5.");
    in.task = static_cast<int32_t>(t);
    if (nlhs > batch_result_count(in.task)) mexErrMsgTxt("more results asked for than the task has.");
    const argument_shape counts = shape_of(prhs[batch_num_paper]);
    const int64_t M = counts.rows == 0 || counts.cols == 0 ? 0 : length(counts);
    if (M > 0 && !is_vector_shape(counts)) mexErrMsgTxt("num_paper should be a vector.");
    in.num_market = M;
    in.num_paper = data(prhs[batch_num_paper]);
    if (!all_counts(in.num_paper, M)) mexErrMsgTxt("num_paper should hold whole numbers of papers.");
    double P = 0;
    for (int64_t k = 0; k < M; ++k) P += in.num_paper[k];
    if (P > 9007199254740992.0) mexErrMsgTxt("num_paper adds up to too many papers.");
    in.num_paper_rows = static_cast<int64_t>(P);
    if (!has_shape(shape_of(prhs[batch_paper]), in.num_paper_rows, post_paper_columns))
        mexErrMsgTxt("paper should have a row per paper and 7 columns: tau, morning, quality, price, readership, "
                     "owner, ad_group.");
    in.paper = data(prhs[batch_paper]);
    if (!has_shape(shape_of(prhs[batch_market]), M, post_market_columns))
        mexErrMsgTxt("market should have a row per market and 14 columns: model, rho and 12 parameters.");
    in.market = data(prhs[batch_market]);
    for (int64_t k = 0; k < M; ++k)
        if (!(in.market[k] == 0.0 || in.market[k] == 1.0)) mexErrMsgTxt("the model of every market should be 0 or 1.");
    if (!has_shape(shape_of(prhs[batch_options]), M, post_option_columns(in.task)))
        mexErrMsgTxt(in.task == post_batch_costs       ? "options should have a row per market and 1 column: per owner."
                     : in.task == post_batch_surplus   ? "options should have a row per market and 1 column: change asked for."
                     : in.task == post_batch_responses ? "options should have a row per market and no columns."
                     : in.task == post_batch_solve     ? "options should have a row per market and 2 columns: tolerance, evaluations."
                                                       : "options should have a row per market and 3 columns: tolerance, steps, start given.");
    in.options = data(prhs[batch_options]);
    const double* threads = data(prhs[batch_threads]);
    if (!is_scalar(shape_of(prhs[batch_threads])) || !all_counts(threads, 1) || threads[0] > 4096)
        mexErrMsgTxt("the number of threads should be a whole number from 0 (every core) to 4096.");
    in.nan_value = mxGetNaN();
    return in;
}

void run_batch_call(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    const post_batch_input in = read_batch(nlhs, prhs);
    post_batch_plan plan{};
    plan_post_batch(in, plan);
    const int64_t M = in.num_market;
    const int64_t P = in.num_paper_rows;

    // Every result matrix, before any worker starts.
    mxArray* results[13] = {};
    post_batch_outputs out{};
    const int made = batch_result_count(in.task);
    if (in.task == post_batch_responses) {
        const int64_t Q = plan.first_square[M];
        const int64_t size[] = {P, 3 * P, 3 * Q, 3 * Q, 3 * Q, 3 * P, 3 * P, Q, P, P};
        for (int r = 0; r < 10; ++r) results[r] = matrix(size[r], 1);
        results[10] = matrix(M, 1);
        double** slot[] = {&out.ad_price, &out.share, &out.d_share, &out.elasticity, &out.diversion, &out.lost,
                           &out.nonreading, &out.d_ad_price, &out.markup, &out.margin, &out.info};
        for (int r = 0; r < 11; ++r) *slot[r] = mxGetPr(results[r]);
    } else if (in.task == post_batch_surplus) {
        results[0] = matrix(M, 3);
        results[1] = matrix(M, 3);
        results[2] = matrix(M, 1);
        out.surplus = mxGetPr(results[0]);
        out.change = mxGetPr(results[1]);
        out.info = mxGetPr(results[2]);
    } else if (in.task == post_batch_solve) {
        results[0] = matrix(P, 1);
        results[1] = matrix(P, 1);
        results[2] = matrix(3 * P, 1);
        results[3] = matrix(P, 1);
        results[4] = matrix(M, post_info_columns(in.task));
        out.price = mxGetPr(results[0]);
        out.ad_price = mxGetPr(results[1]);
        out.share = mxGetPr(results[2]);
        out.profit = mxGetPr(results[3]);
        out.info = mxGetPr(results[4]);
    } else if (in.task == post_batch_inversion) {
        results[0] = matrix(P, 1);
        results[1] = matrix(P, 1);
        results[2] = matrix(M, post_info_columns(in.task));
        out.quality = mxGetPr(results[0]);
        out.share = mxGetPr(results[1]);
        out.info = mxGetPr(results[2]);
    } else {
        results[0] = matrix(P, 1);
        results[1] = matrix(plan.first_owner[M], 1);
        results[2] = matrix(P, 1);
        results[3] = matrix(M, post_info_columns(in.task));
        results[4] = matrix(P, 1);
        results[5] = matrix(P, 1);
        out.cost = mxGetPr(results[0]);
        out.owner_cost = mxGetPr(results[1]);
        out.conditions = mxGetPr(results[2]);
        out.info = mxGetPr(results[3]);
        out.ad_price = mxGetPr(results[4]);
        out.share = mxGetPr(results[5]);
        results[6] = matrix(M, 1);
        for (int64_t k = 0; k < M; ++k)
            mxGetPr(results[6])[k] = static_cast<double>(plan.first_owner[k + 1] - plan.first_owner[k]);
    }
    const post_batch_report report =
        run_post_batch(in, plan, out, static_cast<int32_t>(data(prhs[batch_threads])[0]));
    if (report.interrupted) {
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

    // The messages as one text with their lengths.
    mxArray* lengths = matrix(M, 1);
    std::size_t total = 0;
    for (int64_t k = 0; k < M; ++k) {
        const std::size_t n = plan.message[k] != nullptr ? std::strlen(plan.message[k]) : 0;
        mxGetPr(lengths)[k] = static_cast<double>(n);
        total += n;
    }
    char* text = static_cast<char*>(mxMalloc(total + 1));
    if (text == nullptr) mexErrMsgIdAndTxt("newspaper:outOfMemory", "Fail to allocate heap memory for dynamic array.");
    std::size_t at = 0;
    for (int64_t k = 0; k < M; ++k) {
        const std::size_t n = static_cast<std::size_t>(mxGetPr(lengths)[k]);
        if (n > 0) std::memcpy(text + at, plan.message[k], n);
        at += n;
    }
    text[total] = '\0';
    results[made - 2] = mxCreateString(text);
    results[made - 1] = lengths;
    mxFree(text);
    free_post_plan(plan);
    store_results(nlhs, plhs, results, made);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs == batch_count) return run_batch_call(nlhs, plhs, prhs);
    const call c = read_call(nlhs, nrhs, prhs);
    refuse_unless_room(task_need(c, prhs));
    mxArray* results[10] = {};
    const int made = c.daypart ? run_task<daypart_market>(c, prhs, results) : run_task<plain_market>(c, prhs, results);
    if (c.owner != nullptr) host_free(c.owner);
    if (made < 0) raise_interrupt(results, 10);
    store_results(nlhs, plhs, results, made);
}
