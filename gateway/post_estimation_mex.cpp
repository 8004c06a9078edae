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

// Above this the 32-bit element counts of the reading sets overflow.
constexpr int64_t max_paper = 26;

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

// Dense 1-based ids of n papers: every value an integer in 1 .. n, every id up
// to the largest in use. Returns the number of ids, 0 when they are not.
int32_t dense_ids(const mxArray* a, int64_t n)
{
    if (!finite_vector(a, n)) return 0;
    const double* v = data(a);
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

call read_call(int nlhs, int nrhs, const mxArray* prhs[])
{
    if (nrhs != count) mexErrMsgTxt("post_estimation_mex takes 12 arguments; call it through the toolbox functions.");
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
    if (!is_vector_shape(s) || n < 1 || n > max_paper)
        mexErrMsgTxt("tau should be a vector of 1 to 26 papers.");
    c.num_paper = static_cast<int32_t>(n);
    const int64_t theta_count = length(shape_of(prhs[theta]));
    if (!is_vector_shape(shape_of(prhs[theta])) || (theta_count != 10 && theta_count != 12))
        mexErrMsgTxt("theta should have 10 (plain model) or 12 values (time-of-day model).");
    c.daypart = theta_count == 12;
    if (!finite_vector(prhs[tau], n) || !finite_vector(prhs[quality], n) || !finite_vector(prhs[price], n) ||
        !finite_vector(prhs[theta], theta_count) || (c.daypart && !finite_vector(prhs[morning], n)))
        mexErrMsgTxt("tau, morning, quality, price and theta should be finite vectors of their lengths.");
    if (!is_scalar(shape_of(prhs[rho])) || !(data(prhs[rho])[0] >= 0 && data(prhs[rho])[0] <= 1))
        mexErrMsgTxt("rho should be a scalar in [0, 1].");

    const int32_t groups = dense_ids(prhs[ad_group], n);
    if (groups != 1 && groups != c.num_paper)
        mexErrMsgTxt("the advertising groups should be one group or one per paper.");
    c.flag_ad_collusion = groups == 1 && n > 1 ? 1 : 0;

    if (c.task == costs || c.task == solve) {
        c.num_owner = dense_ids(prhs[owner], n);
        if (c.num_owner == 0) mexErrMsgTxt("owner should hold dense ids 1, 2, ... of the papers.");
    }
    if ((c.task == responses || c.task == solve) && !finite_vector(prhs[cost], n))
        mexErrMsgTxt("cost should be a finite vector with a value per paper.");
    if (c.task == inversion && !finite_vector(prhs[target], n))
        mexErrMsgTxt("the observed readership should be a finite vector with a value per paper.");
    if (c.task == surplus && shape_of(prhs[target]).rows > 0 && !finite_vector(prhs[target], n))
        mexErrMsgTxt("the new prices should be a finite vector with a value per paper.");
    const int64_t option_count = length(shape_of(prhs[options]));
    const int64_t needed = c.task == costs ? 1 : c.task == inversion ? 3 : c.task == solve ? 2 : 0;
    if (option_count < needed) mexErrMsgTxt("too few options for the task.");
    if (c.task == inversion || c.task == solve) {
        // A tolerance and a count: the count becomes a 32-bit integer.
        const double* opt = data(prhs[options]);
        if (!(opt[0] > 0 && opt[0] < 1) || !(opt[1] >= 0 && opt[1] <= 1e9))
            mexErrMsgTxt("the tolerance should be in (0, 1) and the count in [0, 1e9].");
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
    M m{};
    m.tau = data(prhs[tau]);
    if constexpr (is_daypart<M>) m.morning = data(prhs[morning]);
    m.quality = data(prhs[quality]);
    m.rho = data(prhs[rho])[0];
    set_parameters(m, data(prhs[theta]));
    m.num_paper = c.num_paper;
    m.num_bundle = bundle_count(c.num_paper);
    m.flag_ad_collusion = c.flag_ad_collusion;
    return m;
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
    default: {
        // The solve's store and, at once, one scaled solve or one check.
        const std::size_t scaled_solve = (3 * n + 2 * n * n + n + n * (n + 1) / 2 + 5 * n) * d;
        const std::size_t check = n * sizeof(int32_t) + n * n * d;
        working = responses + (5 * n + n * n) * d + std::max(scaled_solve, check);
        results = (n + n + 3 * n + n + 7) * d;
    }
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
    constexpr work_status interrupted = work_status::interrupted;
    const M m = market_of<M>(prhs, c);
    const int32_t n = c.num_paper;
    const double* p = data(prhs[price]);
    const double* opt = data(prhs[options]);
    const cover_ownership o{c.num_owner, c.owner};
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);

    if (c.task == responses) {
        response_workspace w{};
        if (allocate_response_workspace(m, w) == interrupted || evaluate_responses(m, p, w) == interrupted) {
            free_response_workspace(w);
            return -1;
        }
        results[0] = matrix(n, 1);
        results[1] = matrix(n, 3);
        for (int k = 2; k < 5; ++k) results[k] = matrix(n, 3 * n);
        results[5] = matrix(n, 3);
        results[6] = matrix(n, 3);
        results[7] = matrix(n, n);
        results[8] = matrix(n, 1);
        results[9] = matrix(n, 1);
        std::memcpy(mxGetPr(results[0]), w.ad_price, bytes);
        std::memcpy(mxGetPr(results[1]), w.demand.paper_share, 3 * bytes);
        const response_outputs out{mxGetPr(results[2]), mxGetPr(results[3]), mxGetPr(results[4]),
                                   mxGetPr(results[5]), mxGetPr(results[6]), mxGetPr(results[7]),
                                   mxGetPr(results[8]), mxGetPr(results[9])};
        write_responses(m, w, data(prhs[cost]), out);
        free_response_workspace(w);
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
        const implied_cost_outcome r =
            implied_costs(m, p, o, per_owner, mxGetPr(results[0]), per_owner ? mxGetPr(results[1]) : nullptr,
                          mxGetPr(results[2]), mxGetPr(results[4]), mxGetPr(results[5]));
        if (r.interrupted) return -1;
        double* info = mxGetPr(results[3]);
        info[0] = r.status;
        info[1] = r.rcond;
        info[2] = r.residual;
        return 6;
    }
    if (c.task == inversion) {
        const inversion_options io{opt[0], static_cast<int32_t>(opt[1])};
        results[0] = matrix(n, 1);
        results[1] = matrix(n, 1);
        results[2] = matrix(1, 5);
        std::memcpy(mxGetPr(results[0]), data(prhs[quality]), bytes);
        const inversion_outcome r =
            invert_quality(m, p, data(prhs[target]), io, opt[2] != 0, mxGetPr(results[0]), mxGetPr(results[1]));
        if (r.interrupted) return -1;
        double* info = mxGetPr(results[2]);
        info[0] = r.status;
        info[1] = r.iterations;
        info[2] = r.evaluations;
        info[3] = r.residual;
        info[4] = r.share_error;
        return 3;
    }
    if (c.task == surplus) {
        const bool change = shape_of(prhs[target]).rows > 0;
        response_workspace w{};
        results[0] = matrix(3, 1);
        results[1] = matrix(change ? 3 : 0, 1);
        work_status status = allocate_response_workspace(m, w);
        if (status == work_status::complete) status = evaluate_responses(m, p, w);
        if (status == work_status::complete) status = consumer_surplus(w, m.alpha, m.rho, mxGetPr(results[0]));
        if (status == work_status::complete && change)
            status = surplus_change(w, m.alpha, m.rho, data(prhs[target]), mxGetPr(results[1]));
        free_response_workspace(w);
        return status == interrupted ? -1 : 2;
    }
    // Equilibrium at the given costs from the start `price`.
    const double* cost_of = data(prhs[cost]);
    const cost_solve_options so{p, opt[0], static_cast<int32_t>(opt[1])};
    results[0] = matrix(n, 1);
    const cost_solve_outcome r = solve_cost_equilibrium(m, o, cost_of, so, mxGetPr(results[0]));
    if (r.interrupted) return -1;
    results[1] = matrix(n, 1);
    results[2] = matrix(n, 3);
    results[3] = matrix(n, 1);
    results[4] = matrix(1, 7);
    response_workspace w{};
    if (allocate_response_workspace(m, w) == interrupted || evaluate_responses(m, mxGetPr(results[0]), w) == interrupted) {
        free_response_workspace(w);
        return -1;
    }
    std::memcpy(mxGetPr(results[1]), w.ad_price, bytes);
    std::memcpy(mxGetPr(results[2]), w.demand.paper_share, 3 * bytes);
    for (int32_t i = 0; i < n; ++i)
        mxGetPr(results[3])[i] = (w.price[i] + w.ad_price[i] - cost_of[i]) * w.demand.paper_share[i + 2 * n];
    free_response_workspace(w);
    double* info = mxGetPr(results[4]);
    info[0] = r.exit_flag;
    info[1] = r.evaluations;
    info[2] = r.starts;
    info[3] = r.check.residual;
    info[4] = r.check.scaled_residual;
    info[5] = verification_threshold(so.tol, mxGetPr(results[0]), n);
    info[6] = r.check.second_order ? 1 : 0;
    return 5;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const call c = read_call(nlhs, nrhs, prhs);
    refuse_unless_room(task_need(c, prhs));
    mxArray* results[10] = {};
    const int made = c.daypart ? run_task<daypart_market>(c, prhs, results) : run_task<plain_market>(c, prhs, results);
    if (c.owner != nullptr) host_free(c.owner);
    if (made < 0) raise_interrupt(results, 10);
    store_results(nlhs, plhs, results, made);
}
