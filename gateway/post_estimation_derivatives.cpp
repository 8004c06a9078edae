/*
 * Computes derivatives of a chosen target for many markets in one host call or, given a covariance
 * block per market, the variances that follow from them. The calling thread checks the arguments,
 * lays out running offsets, tests the memory need and creates the results before the pool starts.
 * Workers then share one read-only record of pointers and write only into their own market's block
 * and status. A status that is still NaN afterwards marks a market without a result, and its whole
 * block is set to NaN. Faults in the arguments end the call, while faults in a market's values
 * refuse that market alone.
 */
#include "gateway/post_estimation_derivatives.h"

#include <cmath>
#include <cstring>

#include "gateway/arguments.h"
#include "gateway/batch_pool.h"
#include "gateway/market_reading.h"
#include "gateway/post_estimation_batch.h"
#include "gateway/post_estimation_tasks.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "sensitivity/parameter_derivatives.h"

namespace {

// The order is that of the host's arguments. The last two are read only in the variance form.
enum slot { s_target, s_num_paper, s_paper, s_market, s_threads, s_covariance, s_variance_flag, s_count };

// The three offset arrays share one allocation owned by run_derivative_call, and the other
// pointers lead into host matrices, so the record must not outlive the call. A market's block in
// out holds a value per target value and parameter, or only one per target value when covariance
// is set.
struct derivative_batch {
    int32_t target;
    int64_t num_market;
    int64_t rows;             // P
    const double* paper;      // P x post_paper_columns
    const double* market;     // M x post_market_columns
    const int64_t* first;     // M + 1: first paper row of each market
    const int64_t* offset;    // M + 1: first value of each market's block
    const int64_t* first_g;   // M + 1: first value of each market's covariance block (variances only)
    const double* covariance; // null: the derivatives themselves
    double* out;
    double* status;
};

[[noreturn]] void refuse_argument(const char* message) { refuse(id_bad_arguments, "%s", message); }

// Worker frames hold plain values only (host_abort may leave them by longjmp).
template <class M>
void run_market(const derivative_batch& b, int64_t k)
{
    // The casts and id counts below rely on market_fault having passed this market; refused ones
    // do not reach the workers.
    const int64_t first = b.first[k];
    const int32_t n = static_cast<int32_t>(b.first[k + 1] - first);
    const double* column[post_paper_columns];
    for (int32_t c = 0; c < post_paper_columns; ++c) column[c] = b.paper + first + b.rows * c;
    double theta[12];
    for (int32_t c = 0; c < 12; ++c) theta[c] = b.market[k + b.num_market * (post_column_theta + c)];
    const int32_t groups = dense_id_count(column[post_column_ad_group], n);
    const M m = post_market<M>(n, column[post_column_tau], column[post_column_morning], column[post_column_quality],
                               b.market[k + b.num_market * post_column_rho], theta, groups == 1 && n > 1 ? 1 : 0);
    // One block for both lists, so one free releases them; the groups start at owner + n.
    int32_t* owner = alloc_int32s(2 * n);  // then the advertising groups
    for (int32_t i = 0; i < n; ++i) {
        owner[i] = static_cast<int32_t>(column[post_column_owner][i]) - 1;
        owner[n + i] = static_cast<int32_t>(column[post_column_ad_group][i]) - 1;
    }
    const cover_ownership o{dense_id_count(column[post_column_owner], n), owner};
    const ad_groups g{groups, owner + n};
    const int64_t V = derivative_values(b.target, n);
    const int32_t D = derivative_columns(n);
    // With a covariance: the derivatives into working memory, their variances out.
    double* F = b.covariance != nullptr ? alloc_doubles(static_cast<int>(V * D)) : b.out + b.offset[k];
    const derivative_outcome r =
        parameter_derivatives(m, b.target, column[post_column_price], column[post_column_input], o, g, F);
    host_free(owner);
    if (b.covariance != nullptr) {
        const double* G = b.covariance + b.first_g[k];
        double* variance = b.out + b.offset[k];
        // F is V x D by column, so row v, the derivatives f of one value, is read in steps of V.
        // The variance is the quadratic form f' G f: the inner loop forms column c of G times f,
        // and the outer one weighs it with f[c]. For f = (1, 2) and G with 4 and 9 on its diagonal
        // and zeros elsewhere, that is 4 + 36 = 40. Only these diagonal terms are formed, not the
        // covariances between values.
        for (int64_t v = 0; v < V; ++v) {
            double sum = 0;
            for (int32_t c = 0; c < D; ++c) {
                double Gf = 0;
                for (int32_t e = 0; e < D; ++e) Gf += G[e + static_cast<int64_t>(D) * c] * F[v + V * e];
                sum += F[v + V * c] * Gf;
            }
            variance[v] = sum;
        }
        host_free(F);
    }
    // Work that was cut short leaves the NaN set before the pool started, which later makes the
    // call blank the market's values.
    if (r.work == work_status::complete) b.status[k] = r.status;
}

void derivative_work(void* context, int64_t k)
{
    const auto& b = *static_cast<const derivative_batch*>(context);
    // The model value in the first market column picks the record type, and both branches run the
    // same code on it.
    if (b.market[k] == 1.0)
        run_market<daypart_market>(b, k);
    else
        run_market<plain_market>(b, k);
}

// Why market k cannot be used, or null: the batch form's checks.
const char* market_fault(const derivative_batch& b, int64_t k)
{
    // Only whether the answer is null matters to the caller here: the text is not handed back. The
    // size test comes first because the column tests run over n values.
    const int64_t first = b.first[k], n = b.first[k + 1] - first;
    // The derivatives go over the reading sets, whatever the market's size.
    if (n < 1 || n > post_max_enumerated_paper) return post_message::papers;
    const double* column[post_paper_columns];
    for (int32_t c = 0; c < post_paper_columns; ++c) column[c] = b.paper + first + b.rows * c;
    const bool daypart = b.market[k] == 1.0;
    double theta[12];
    for (int32_t c = 0; c < 12; ++c) theta[c] = b.market[k + b.num_market * (post_column_theta + c)];
    // Price and the input column are tested whatever the target, since both are passed to the
    // derivatives every time. The last two parameters and morning matter only with dayparts.
    if (!all_finite(column[post_column_tau], n) || !all_finite(column[post_column_quality], n) ||
        !all_finite(column[post_column_price], n) || !all_finite(column[post_column_input], n) ||
        !all_finite(theta, daypart ? 12 : 10) || (daypart && !all_finite(column[post_column_morning], n)))
        return post_message::finite;
    const double rho = b.market[k + b.num_market * post_column_rho];
    // The negated range also refuses NaN, which the finiteness test above does not cover for rho.
    if (!(rho >= 0 && rho <= 1)) return post_message::rho;
    if (!alpha_positive(theta)) return post_message::alpha;
    if (dense_id_count(column[post_column_ad_group], n) == 0) return post_message::ad_groups;
    if (dense_id_count(column[post_column_owner], n) == 0) return post_message::owner;
    return nullptr;
}

}  // namespace

void run_derivative_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    for (int k = 0; k < nrhs; ++k)
        if (!shape_of(prhs[k]).readable) refuse_argument("every argument should be a real double array.");
    // The number of arguments alone selects the variance form; the flag must then be 1 as well.
    const bool variances = nrhs == variance_call_arguments;
    if (variances && !(is_scalar(shape_of(prhs[s_variance_flag])) && mxGetPr(prhs[s_variance_flag])[0] == 1))
        refuse_argument("the variance form ends with the flag 1.");
    if (nlhs > 2) refuse_argument("the derivatives have 2 results.");
    // An argument that is not a scalar becomes 0, which the range test below refuses, so its data
    // are not read.
    const double t = is_scalar(shape_of(prhs[s_target])) ? mxGetPr(prhs[s_target])[0] : 0.0;
    if (!(t >= 1 && t <= 7 && std::floor(t) == t)) refuse_argument("a derivative target should be 1 to 7.");
    derivative_batch b{};
    b.target = static_cast<int32_t>(t);
    const argument_shape counts = shape_of(prhs[s_num_paper]);
    // An empty matrix of either orientation means no markets and is accepted.
    const int64_t M = counts.rows == 0 || counts.cols == 0 ? 0 : length(counts);
    if (M > 0 && !is_vector_shape(counts)) refuse_argument("num_paper should be a vector.");
    const double* num_paper = mxGetPr(prhs[s_num_paper]);
    // Runs before any allocation, so refusing needs no clean-up. The upper limit here ends the
    // whole call; a market within it but too large for the reading sets is refused alone by
    // market_fault.
    for (int64_t k = 0; k < M; ++k)
        if (!(num_paper[k] >= 1 && num_paper[k] <= post_max_paper && std::floor(num_paper[k]) == num_paper[k]))
            refuse_argument(post_message::papers);
    b.num_market = M;
    // Three arrays of M + 1 offsets in one block: freeing first releases them all, and each
    // refusal below has to do so before it leaves.
    int64_t* first = static_cast<int64_t*>(host_malloc(sizeof(int64_t) * static_cast<std::size_t>(3 * (M + 1))));
    fail_alloc_check(first);
    int64_t* offset = first + M + 1;
    int64_t* first_g = offset + M + 1;
    first[0] = offset[0] = first_g[0] = 0;
    // Each array holds running sums, so entry M is the total. With D = 9 + 3 n, markets of 1 and 2
    // papers have D of 12 and 15: first becomes 0, 1, 3 and first_g 0, 144, 369. offset grows by V
    // * D per market, or by V alone for variances.
    for (int64_t k = 0; k < M; ++k) {
        const int32_t n = static_cast<int32_t>(num_paper[k]);
        const int64_t D = derivative_columns(n);
        first[k + 1] = first[k] + n;
        offset[k + 1] = offset[k] + derivative_values(b.target, n) * (variances ? 1 : D);
        first_g[k + 1] = first_g[k] + D * D;
    }
    b.first_g = first_g;
    if (variances) {
        const argument_shape g = shape_of(prhs[s_covariance]);
        // A row, a column or an empty matrix passes, as long as it holds exactly the blocks of all
        // markets one after another.
        if (!(g.dims <= 2 && std::min(g.rows, g.cols) <= 1 && g.rows * g.cols == first_g[M])) {
            host_free(first);
            refuse_argument("G should hold a D x D block per market, D = 9 + 3 n.");
        }
        b.covariance = mxGetPr(prhs[s_covariance]);
    }
    b.rows = first[M];
    b.first = first;
    b.offset = offset;
    const argument_shape paper = shape_of(prhs[s_paper]), market = shape_of(prhs[s_market]);
    if (!(paper.dims <= 2 && paper.rows == b.rows && paper.cols == post_paper_columns) ||
        !(market.dims <= 2 && market.rows == M && market.cols == post_market_columns)) {
        host_free(first);
        refuse_argument("paper should be P x 7 and market M x 14.");
    }
    b.paper = mxGetPr(prhs[s_paper]);
    b.market = mxGetPr(prhs[s_market]);
    const bool one_thread_count = is_scalar(shape_of(prhs[s_threads]));
    // The -1 only stands in for a missing scalar, so that the test below can refuse it without
    // reading the argument.
    const double threads = one_thread_count ? mxGetPr(prhs[s_threads])[0] : -1;
    if (!one_thread_count || !(threads >= 0 && threads <= 4096) ||
        std::floor(threads) != threads) {
        host_free(first);
        refuse_argument("the number of threads should be a whole number from 0 (every core) to 4096.");
    }
    // The results, and the largest market's working store on each worker.
    std::size_t most = 0;
    for (int64_t k = 0; k < M; ++k) {
        const int32_t n = static_cast<int32_t>(num_paper[k]);
        if (n > post_max_enumerated_paper) continue;  // refused alone, before its store
        // In the variance form the full V x D derivatives are working memory rather than results,
        // so they are added to each worker's store.
        const std::size_t need = derivative_bytes(b.target, n) + response_workspace_bytes(n) +
                                 (variances ? static_cast<std::size_t>(derivative_values(b.target, n)) *
                                                  static_cast<std::size_t>(derivative_columns(n)) * sizeof(double)
                                            : 0);
        most = need > most ? need : most;
    }
    // A count of 0 is resolved to the number of cores here because the memory need grows with the
    // workers. The bound assumes that each of them holds the largest market at once.
    const int32_t workers = threads > 0 ? static_cast<int32_t>(threads) : available_cores();
    refuse_unless_room(static_cast<std::size_t>(offset[M] + M) * sizeof(double) +
                       most * static_cast<std::size_t>(workers));

    // Created on the calling thread after the last check of the arguments, since the workers must
    // not call the host to make them.
    mxArray* results[2] = {mxCreateDoubleMatrix(static_cast<mwSize>(offset[M]), 1, mxREAL),
                           mxCreateDoubleMatrix(static_cast<mwSize>(M), 1, mxREAL)};
    b.out = mxGetPr(results[0]);
    b.status = mxGetPr(results[1]);
    const double nan = mxGetNaN();
    uint8_t* state = static_cast<uint8_t*>(host_calloc(static_cast<std::size_t>(M > 0 ? M : 1), 1));
    const char** failure =
        static_cast<const char**>(host_calloc(static_cast<std::size_t>(M > 0 ? M : 1), sizeof(const char*)));
    fail_alloc_check(state);
    fail_alloc_check(failure);
    for (int64_t k = 0; k < M; ++k) {
        // Set for every market first, so that one that is refused, aborted or stopped still reads
        // as NaN without the worker's help.
        b.status[k] = nan;
        if (market_fault(b, k) != nullptr) state[k] = market_refused;
    }
    pool_run run{};
    run.num_market = M;
    run.work = derivative_work;
    run.context = &b;
    run.state = state;
    run.failure = failure;
    const bool started = run_pending(run, static_cast<int32_t>(threads));
    // Every value of a market that did not end is NaN.
    for (int64_t k = 0; k < M; ++k)
        if (!(state[k] == market_done || state[k] == market_leaked) || std::isnan(b.status[k])) {
            b.status[k] = nan;
            for (int64_t v = offset[k]; v < offset[k + 1]; ++v) b.out[v] = nan;
        }
    // The arrays are released before the two exits below, which do not return. offset lies in the
    // block of first, so this must follow the loop above.
    host_free(state);
    host_free(failure);
    host_free(first);
    if (run.status == work_status::interrupted) raise_interrupt(results, 2);
    if (!started) {
        for (mxArray* r : results) mxDestroyArray(r);
        mexErrMsgIdAndTxt("newspaper:post_estimation_mex:noThread", "No worker thread could be started.");
    }
    store_results(nlhs, plhs, results, 2);
}
