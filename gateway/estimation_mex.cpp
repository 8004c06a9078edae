// estimation_mex: the engine of simulate_readers, demand_likelihood and
// estimate_demand (toolbox/). Those check the user's markets, data and
// options, name every fault, and call this entry with numeric arrays only:
//
//   [type, mask, share, co_readership, reach] =
//       estimation_mex(1, num_paper, paper, market, households, seed, recorded, threads)
//   [loglik, gradient, hessian, market_loglik] =
//       estimation_mex(2, num_paper, paper, market, household, parameter_table, start, options)
//   [x, loglik, info, se, robust_se, covariance, robust_covariance, dropped, start_table, gradient] =
//       estimation_mex(3, num_paper, paper, market, household, parameter_table, start, options)
//   [objective, quality, quality_slope, moment_cov, model_moments, inversion_steps] =
//       estimation_mex(4, num_paper, paper, market, household, parameter_table, x, options, readership, values, weights)
//
// Tasks 2 and 3 take the last three arguments too: market readership
// tabulations (estimate/readership.h). readership a row per market: active,
// qualities inverted, reach used, co-readership used (0/1), survey size;
// values per active market its n shares, reach, n x n co-readership; weights
// per active market its moments' weight matrix. The objective is then the
// log-likelihood of the households less half the weighted squared distance
// of the moments, its "information" the likelihood's plus the moments' G'WG;
// task 3's se and covariance come from the sandwich of the model meat
// (likelihood information plus G'WSWG), N^-1 itself with efficient weights.
//
// num_paper (M) the papers of each market (1 to 20); paper a row per paper,
// market by market: tau, morning, quality, price, then the quality
// covariates; market a row per market: model (0 plain, 1 time of day), rho,
// the nine demand parameters (beta_0 alpha beta_1 beta_2 beta_3 beta_me
// gamma_same gamma_diff gamma_same_me), and for tasks 2 and 3 whether the
// market's qualities are estimated (0/1) and its number of households.
// household a row per household, market by market: the reading set as a
// bitmask (paper i is bit n - 1 - i), the type (0, 1, NaN: not recorded), the
// weight. parameter_table: a row per common parameter (the nine, then one per covariate):
// slot (0-based), free (0/1), value (the coefficients' fixed values), lower,
// upper; the free ones come first in x, in the order of their rows, then the
// qualities of the markets that estimate theirs. start holds the starts as
// columns; options: iteration limit, tolerance, threads (0: every core),
// clusters (0 markets, 1 households), the largest number of parameters whose
// whole covariance is returned (beyond it the common parameters' alone).
//
// Market sums run on the worker pool, each market into its own slot, added
// in market order on the calling thread: the bits do not depend on the
// number of threads. Arguments this entry cannot use end the call with a
// message; the toolbox functions never pass such.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "estimate/arrowhead.h"
#include "estimate/likelihood.h"
#include "estimate/maximize.h"
#include "estimate/readership.h"
#include "estimate/simulate.h"
#include "gateway/arguments.h"
#include "gateway/batch_pool.h"
#include "gateway/estimation_pool.h"
#include "model/host_seam.h"
#include "model/market.h"

namespace {

// The entry point compares the first argument with these values, and read_estimation gets one of
// the last three to choose how many arguments and results a call may have. The numbers are part of
// the calling convention of the toolbox functions, so renumbering them breaks the callers.
enum task_id { task_simulate = 1, task_evaluate = 2, task_estimate = 3, task_moments = 4 };
// Column of the first covariate in paper. Whatever the table has beyond these columns counts as
// covariates, so a 6-column table gives num_covariate = 2.
constexpr int paper_fixed_columns = 4;  // tau, morning, quality, price
// Most quality covariates: each is a common parameter, a row of parameter_table.
constexpr int64_t max_covariates = 100000;
// Zero-based columns. The tables are stored column by column, so column q of row i lies at i + P *
// q, with P the rows of the whole table and not of one market.
enum paper_column { col_tau, col_morning, col_quality, col_price };
// With nine demand parameters starting at column 2, the estimated-quality flag is column 11, the
// household count column 12, and the whole table 13 columns wide.
enum market_column { col_model, col_rho, col_parameter, col_free_quality = col_parameter + demand_parameter_count,
                     col_households, market_columns };
// The simulation's market table ends before the quality flag, at 11 columns. read_markets demands
// the exact width, so the 13-column table of the other tasks is refused there.
constexpr int simulate_market_columns = col_free_quality;
constexpr int parameter_table_columns = 5;
constexpr int option_count = 5;

const double* data(const mxArray* a) { return mxGetPr(a); }
// Callers write their checks as a plain if and use the checked value right after it, so this must
// not return. The abort is there to keep the noreturn promise towards the compiler.
[[noreturn]] void refuse(const char* text)
{
    mexErrMsgIdAndTxt("newspaper:estimation_mex:badArgument", "%s", text);
    std::abort();  // mexErrMsgIdAndTxt does not return
}

// The elements start at zero, and run_evaluate depends on it: the Hessian entries between the
// qualities of two different markets are not written there and stay zero.
mxArray* matrix(int64_t rows, int64_t cols)
{
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
}

// Asks for at least one element, so that an empty call (no markets, no households) still gets a
// block that passes the allocation check. Callers count on cleared memory: the first entry of the
// offset arrays, for instance, is not written anywhere and has to read 0.
template <class T> T* take(int64_t count)
{
    void* p = host_calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(T));
    fail_alloc_check(p);
    return static_cast<T*>(p);
}

// NaN fails the comparisons and an infinity fails one of the bounds, so a value that passes can be
// cast to an integer type holding lo to hi. Callers test with this before they cast.
bool whole(double v, double lo, double hi) { return v >= lo && v <= hi && std::floor(v) == v; }
// When the wanted shape is empty the column count is not compared, so a 0 x 0 array passes for "0
// households by 3 columns". The row count must agree even then.
bool has_shape(const mxArray* a, int64_t rows, int64_t cols)
{
    const argument_shape s = shape_of(a);
    return s.readable && s.dims <= 2 && s.rows == rows && (s.cols == cols || rows * cols == 0);
}
bool finite_all(const double* v, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The markets of a call, as the core reads them.
struct call_markets {
    int64_t num_market;
    int64_t num_paper_rows;
    int32_t num_covariate;
    // Offsets: market k owns the paper rows first_paper[k] up to but not including first_paper[k +
    // 1]. Counts of 3 and 2 papers give 0, 3, 5.
    int64_t* first_paper;      // num_market + 1
    // tau, morning, price and the covariates of each market point into the caller's paper array,
    // so that array has to outlive this struct. Only the quality pointer leads to memory owned
    // here.
    estimation_market* market;
    double* quality;           // a copy of the quality column (held values are written here)
};

// Checks the three tables and builds one record per market. Sizes are settled first, since the
// offsets from num_paper decide how many rows paper must have. The returned struct owns three
// arrays, to be released with free_markets.
call_markets read_markets(const mxArray* num_paper, const mxArray* paper, const mxArray* market, int columns)
{
    call_markets c{};
    const argument_shape counts = shape_of(num_paper);
    // An empty num_paper of whatever shape is let through and gives a call with no markets.
    if (!counts.readable || (counts.rows * counts.cols > 0 && !is_vector_shape(counts)))
        refuse("num_paper should be a vector of paper counts.");
    const int64_t M = counts.rows * counts.cols;
    c.num_market = M;
    c.first_paper = take<int64_t>(M + 1);
    for (int64_t k = 0; k < M; ++k) {
        // The count is tested before the cast. The running sum makes first_paper[M] the number of
        // rows that paper must have.
        const double n = data(num_paper)[k];
        if (!whole(n, 1, max_estimation_paper)) refuse("every market should have 1 to 20 papers.");
        c.first_paper[k + 1] = c.first_paper[k] + static_cast<int64_t>(n);
    }
    c.num_paper_rows = c.first_paper[M];
    const argument_shape ps = shape_of(paper);
    if (!ps.readable || ps.dims > 2 || ps.rows != c.num_paper_rows || ps.cols < paper_fixed_columns ||
        ps.cols - paper_fixed_columns > max_covariates)
        refuse("paper should have a row per paper and the columns tau, morning, quality, price, covariates.");
    c.num_covariate = static_cast<int32_t>(ps.cols - paper_fixed_columns);
    if (!has_shape(market, M, columns)) refuse("market should have a row per market of its model, rho and parameters.");
    const double* pv = data(paper);
    const double* mv = data(market);
    const int64_t P = c.num_paper_rows;
    c.quality = take<double>(P);
    for (int64_t i = 0; i < P; ++i) c.quality[i] = pv[i + P * col_quality];
    c.market = take<estimation_market>(M);
    for (int64_t k = 0; k < M; ++k) {
        estimation_market& e = c.market[k];
        const int64_t first = c.first_paper[k];
        e.num_paper = static_cast<int32_t>(c.first_paper[k + 1] - first);
        // The conditions here are written as "not (valid)" instead of "invalid", because a NaN
        // makes each comparison false and is refused this way.
        const double model = mv[k + M * col_model];
        if (!(model == 0 || model == 1)) refuse("the model of every market should be 0 or 1.");
        e.daypart = model == 1;
        e.tau = pv + first + P * col_tau;
        e.morning = pv + first + P * col_morning;
        e.price = pv + first + P * col_price;
        // Quality goes through the copy because run_estimate overwrites the qualities of a market
        // it decides to hold, which must not reach the caller's array.
        e.quality = c.quality + first;
        e.covariates = pv + first + P * paper_fixed_columns;
        // Covariates stay in the layout of the whole table: value q of the market's paper i is
        // covariates[i + covariate_stride * q]. The stride is therefore the rows of all markets
        // together, not num_paper.
        e.covariate_stride = P;
        e.rho = mv[k + M * col_rho];
        if (!(e.rho >= 0 && e.rho <= 1)) refuse("every rho should be from 0 to 1.");
        for (int32_t s = 0; s < demand_parameter_count; ++s) e.parameter[s] = mv[k + M * (col_parameter + s)];
        if (!finite_all(e.parameter, demand_parameter_count)) refuse("every parameter should be finite.");
        // Looks at the market's own rows in each column. The morning column is passed over for a
        // market of the plain model, so it may hold NaN there; tau, quality, price and covariates
        // must be finite under both models.
        for (int32_t col = 0; col < paper_fixed_columns + c.num_covariate; ++col) {
            if (col == col_morning && !e.daypart) continue;
            if (!finite_all(pv + first + P * col, e.num_paper)) refuse("every paper value should be finite.");
        }
    }
    return c;
}

// Releases what read_markets allocated. The pointers inside the market records that lead into the
// arguments are not owned and are left alone. Clearing the struct afterwards leaves no dangling
// pointers behind.
void free_markets(call_markets& c)
{
    host_free(c.first_paper);
    host_free(c.market);
    host_free(c.quality);
    c = call_markets{};
}

// Zero is passed on as zero. The memory estimates turn it into available_cores() themselves, while
// run_markets and allocate_store receive the raw number.
int32_t thread_count(double v)
{
    if (!whole(v, 0, 4096)) refuse("the number of threads should be a whole number from 0 (every core) to 4096.");
    return static_cast<int32_t>(v);
}

// Tells the two kinds of failure apart by the text of the message, so this string has to match the
// pool's wording to the letter. Any other message is reported under the out-of-memory identifier.
[[noreturn]] void end_failed(const pool_outcome& o)
{
    if (std::strcmp(o.message, "No worker thread could be started.") == 0)
        mexErrMsgIdAndTxt("newspaper:estimation_mex:noThread", "%s", o.message);
    mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", o.message);
    std::abort();
}

// ---- Task 1: reading choices drawn from the model.

struct simulate_context {
    const call_markets* markets;
    // Offsets into type and mask, M + 1 of them; market k writes its households from
    // first_household[k] on.
    const int64_t* first_household;
    uint64_t seed;
    double recorded;
    double* type;
    double* mask;
    double* share;
    double* co_readership;
    const int64_t* first_square;
    double* reach;
};

// Fills the model type M from the market's record and points the output at the market's own
// stretch of each result array: households at first_household, papers at first_paper, the square
// at first_square, reach at k. No two markets share an element, so workers need no locking. The
// market's index goes in beside the seed, whichever worker runs it.
template <class M>
void simulate_one(const simulate_context& c, int64_t k)
{
    const estimation_market& e = c.markets->market[k];
    const int32_t n = e.num_paper;
    double* price = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) price[i] = e.price[i];
    M m{};
    m.price = price;
    m.tau = e.tau;
    // Only the time-of-day model has these members. The constexpr test drops the block when the
    // plain model is instantiated; an ordinary if would not compile for it.
    if constexpr (is_daypart<M>) {
        m.morning = e.morning;
        m.beta_me = e.parameter[par_beta_me];
        m.gamma_same_me = e.parameter[par_gamma_same_me];
    }
    m.beta_0 = e.parameter[par_beta_0];
    m.alpha = e.parameter[par_alpha];
    m.beta_1 = e.parameter[par_beta_1];
    m.beta_2 = e.parameter[par_beta_2];
    m.beta_3 = e.parameter[par_beta_3];
    m.gamma_same = e.parameter[par_gamma_same];
    m.gamma_diff = e.parameter[par_gamma_diff];
    m.rho = e.rho;
    m.num_paper = n;
    m.num_bundle = bundle_count(n);
    m.quality = e.quality;
    const int64_t first = c.first_household[k];
    const int64_t paper = c.markets->first_paper[k];
    const simulated_market out{c.first_household[k + 1] - first, c.type + first, c.mask + first, c.share + paper,
                               c.co_readership + c.first_square[k], c.reach + k};
    (void)simulate_market(m, c.seed, static_cast<uint64_t>(k), c.recorded, out);
    host_free(price);
}

// The pool's callback. The choice between the two models is made per market here, so one call can
// mix them.
void simulate_work(void* context, int64_t k)
{
    const auto& c = *static_cast<const simulate_context*>(context);
    if (c.markets->market[k].daypart)
        simulate_one<daypart_market>(c, k);
    else
        simulate_one<plain_market>(c, k);
}

// Validates everything, adds up offsets and memory, and only then creates results and starts the
// pool. Afterwards the working arrays are released before the outcome is looked at, because the
// error exits do not come back.
void run_simulate(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 8) refuse("the simulation takes 8 arguments.");
    if (nlhs > 5) refuse("the simulation has 5 results.");
    // Has to come before the first use of data() on an argument, since later lines read values
    // directly. Reading num_paper through shape_of alone would not cover households, seed or
    // threads.
    for (int k = 0; k < nrhs; ++k)
        if (!shape_of(prhs[k]).readable) refuse("every argument should be a real double array.");
    call_markets c = read_markets(prhs[1], prhs[2], prhs[3], simulate_market_columns);
    const int64_t M = c.num_market;
    if (!has_shape(prhs[4], M, 1) && !has_shape(prhs[4], 1, M)) refuse("households should have one count per market.");
    int64_t* first_household = take<int64_t>(M + 1);
    int64_t* first_square = take<int64_t>(M + 1);
    for (int64_t k = 0; k < M; ++k) {
        const double h = data(prhs[4])[k];
        if (!whole(h, 0, 4294967295.0)) refuse("every household count should be a whole number.");
        first_household[k + 1] = first_household[k] + static_cast<int64_t>(h);
        const int64_t n = c.market[k].num_paper;
        // Offsets of the n x n co-readership squares, stored one after another: markets of 3 and 2
        // papers give 0, 9, 13.
        first_square[k + 1] = first_square[k] + n * n;
    }
    // Each scalar is read only once it is known to hold one value.
    if (!is_scalar(shape_of(prhs[5])) || !whole(data(prhs[5])[0], 0, 9007199254740992.0))
        refuse("the seed should be a whole number from 0 to 2^53.");
    // Up to 2^53 a double holds every whole number exactly, so the later cast to a 64-bit integer
    // yields the very seed the user gave.
    const double seed = data(prhs[5])[0];
    if (!is_scalar(shape_of(prhs[6])) || !(data(prhs[6])[0] >= 0 && data(prhs[6])[0] <= 1))
        refuse("the share of types recorded should be from 0 to 1.");
    const double recorded = data(prhs[6])[0];
    if (!is_scalar(shape_of(prhs[7]))) refuse("threads should be one number.");
    const int32_t threads = thread_count(data(prhs[7])[0]);
    const int64_t H = first_household[M];
    std::size_t working = 0;
    // A worker handles one market at a time, so the need is that of the largest market once per
    // core, not the sum over markets. The results are counted in doubles: for 3 and 2 papers with
    // 100 households each, 400 for type and mask, 5 shares, 13 for the squares and 2 for reach
    // make 420.
    for (int64_t k = 0; k < M; ++k) working = std::max(working, simulate_market_bytes(c.market[k].num_paper));
    const int32_t cores = threads > 0 ? threads : available_cores();
    refuse_unless_room(call_need(working * static_cast<std::size_t>(cores),
                                 matrix_bytes(static_cast<std::size_t>(2 * H + c.num_paper_rows + first_square[M] + M), 1)));

    mxArray* results[5] = {matrix(H, 1), matrix(H, 1), matrix(c.num_paper_rows, 1), matrix(first_square[M], 1),
                           matrix(M, 1)};
    simulate_context context{&c, first_household, static_cast<uint64_t>(seed), recorded, mxGetPr(results[0]),
                             mxGetPr(results[1]), mxGetPr(results[2]), mxGetPr(results[3]), first_square,
                             mxGetPr(results[4])};
    // One entry per market for the pool's bookkeeping. Both arrays are released right after the
    // run; the outcome is a value of its own and is read later.
    uint8_t* state = take<uint8_t>(M);
    const char** failure = take<const char*>(M);
    const pool_outcome o = run_markets(M, simulate_work, &context, threads, state, failure);
    host_free(state);
    host_free(failure);
    host_free(first_household);
    host_free(first_square);
    free_markets(c);
    if (o.work == work_status::interrupted) raise_interrupt(results, 5);
    if (o.failed) {
        for (mxArray* r : results) mxDestroyArray(r);
        end_failed(o);
    }
    store_results(nlhs, plhs, results, 5);
}

// ---- Tasks 2 and 3: the likelihood and its maximum.

struct estimation_call {
    call_markets markets;
    int64_t num_household;
    // Points into the argument and is not freed here. The columns set, type and weight lie H
    // apart.
    const double* household;   // H x 3
    int64_t* first_household;  // M + 1
    // Groups, at the rows of their market's households.
    int32_t* group_set;
    // Group arrays have H entries, so that a market in which no two households can be merged still
    // fits in its own rows. They hold nothing useful until group_all has run.
    int8_t* group_type;
    double* group_weight;
    double* group_weight2;
    // Parameters.
    int32_t slot_total;         // 9 + covariates
    double* coefficient;        // slot_total - 9 values
    // Bounds are indexed by slot, not by position in x. The bound of x[j] is
    // lower_of_slot[common_slot[j]].
    double* lower_of_slot;      // slot_total
    double* upper_of_slot;
    // Maps a position in x to its slot. If the free rows of parameter_table name slots 4, 0 and 1
    // in that order, x[0] is slot 4 and x[1] slot 0.
    int32_t* common_slot;       // free commons, in order
    int32_t num_common;
    uint8_t* free_quality;      // M
    // Where each market's qualities start in x. The first entry equals the number of free commons
    // and the last one the length of x.
    int64_t* local_start;       // M + 1
    readership_market* readership;  // M, or null without tabulations
    // Mostly pointers to the arrays above, together with copies of the counts. After a change to
    // num_common or free_quality it is out of date until lay_out runs again.
    estimation_problem problem;
    int32_t threads;
    int32_t max_iterations;
    double tolerance;
    bool household_clusters;
    // Compared with the number of parameters before any are held, so the size of the covariance
    // result does not depend on what the data can determine.
    int64_t full_limit;
};

struct group_context {
    estimation_call* call;
};

// Merges the households of one market into groups and notes in the market's record where they
// start and how many there are. The output goes to the same rows the market's households occupy,
// so markets can run side by side; rows beyond num_group are simply unused.
void group_work(void* context, int64_t k)
{
    estimation_call& c = *static_cast<group_context*>(context)->call;
    const int64_t first = c.first_household[k];
    const int64_t count = c.first_household[k + 1] - first;
    const int64_t H = c.num_household;
    estimation_market& e = c.markets.market[k];
    e.first_group = first;
    e.num_group = group_households(e.num_paper, c.household + first, c.household + H + first,
                                   c.household + 2 * H + first, count, c.group_set + first, c.group_type + first,
                                   c.group_weight + first, c.group_weight2 + first);
}

// x's layout from the free flags: the commons, then the qualities of the
// markets that estimate theirs.
void lay_out(estimation_call& c)
{
    const int64_t M = c.markets.num_market;
    // Example: 3 free commons and markets of 4, 2 and 3 papers, the second one held, give 3, 7, 7,
    // 10. The held market has an empty range, and x has 10 elements.
    c.local_start[0] = c.num_common;
    for (int64_t k = 0; k < M; ++k)
        c.local_start[k + 1] = c.local_start[k] + (c.free_quality[k] ? c.markets.market[k].num_paper : 0);
    // Arrays are shared, not copied, so later writes to coefficients or market records show
    // through the problem. num_common is a copy, which is why run_estimate calls lay_out again
    // after holding parameters.
    estimation_problem& p = c.problem;
    p.num_market = M;
    p.market = c.markets.market;
    p.group_set = c.group_set;
    p.group_type = c.group_type;
    p.group_weight = c.group_weight;
    p.group_weight2 = c.group_weight2;
    p.num_covariate = c.markets.num_covariate;
    p.coefficient = c.coefficient;
    p.num_common = c.num_common;
    p.common_slot = c.common_slot;
    p.local_start = c.local_start;
    p.readership = c.readership;
}

// The tabulations: table M x 5 (active, invert, reach used, co-readership
// used, survey size), values per active market (n shares, reach, n x n
// co-readership), weights per active market (its moments' matrix).
constexpr int readership_columns = 5;
// Works in two passes: the first checks the flags and adds up the lengths that values and weights
// should have, the second hands out slices once those lengths are confirmed. The slices point into
// the arguments. It needs num_paper and free_quality set, and must run before lay_out, which
// passes the array on to the problem.
void read_readership(estimation_call& c, const mxArray* table, const mxArray* values, const mxArray* weights)
{
    const int64_t M = c.markets.num_market;
    if (!has_shape(table, M, readership_columns)) refuse("the readership table should have a row per market.");
    const double* t = data(table);
    c.readership = take<readership_market>(M);
    int64_t need_values = 0, need_weights = 0;
    for (int64_t k = 0; k < M; ++k) {
        readership_market& r = c.readership[k];
        const int32_t n = c.markets.market[k].num_paper;
        for (int q = 0; q < 4; ++q)
            if (!(t[k + M * q] == 0 || t[k + M * q] == 1)) refuse("the readership flags should be 0 or 1.");
        r.active = t[k] == 1;
        r.invert = t[k + M] == 1;
        r.use_reach = t[k + 2 * M] == 1;
        r.use_co = t[k + 3 * M] == 1;
        r.households = t[k + 4 * M];
        // An inactive market must still have valid flags, but its survey size is not looked at and
        // it takes up no room in values or weights.
        if (!r.active) continue;
        if (!(r.households > 0 && std::isfinite(r.households))) refuse("every survey size should be positive.");
        if ((r.use_reach && n == 1) || (r.use_co && n == 1)) refuse("a market of one paper has no reach or co-readership moments.");
        // Inverted qualities follow from the shares and have no place in x, while estimated ones
        // are elements of x; a market cannot have both.
        if (r.invert && c.free_quality[k]) refuse("a market's qualities are inverted or estimated, not both.");
        // The count depends on the flags read above, so those have to be set first. A market of 3
        // papers takes 3 + 1 + 9 = 13 values whichever moments it uses, and m * m weights for its
        // m moments.
        const int64_t m = moment_count(r, n);
        need_values += n + 1 + int64_t{n} * n;
        need_weights += m * m;
    }
    const argument_shape vs = shape_of(values), ws = shape_of(weights);
    // Only the total lengths are compared, so rows and columns are accepted alike.
    if (vs.rows * vs.cols != need_values || ws.rows * ws.cols != need_weights)
        refuse("the readership values and weights should have the sizes of the table's moments.");
    const double* v = data(values);
    const double* w = data(weights);
    if (!finite_all(v, need_values) || !finite_all(w, need_weights)) refuse("the readership values and weights should be finite.");
    for (int64_t k = 0; k < M; ++k) {
        readership_market& r = c.readership[k];
        if (!r.active) continue;
        const int32_t n = c.markets.market[k].num_paper;
        r.share = v;
        // After the n shares comes the reach, then the square. The pointer moves on by the full n
        // + 1 + n * n even if reach or co-readership is switched off, so the caller must fill
        // those places with finite numbers all the same.
        r.reach = v[n];
        r.co = v + n + 1;
        v += n + 1 + int64_t{n} * n;
        // Only markets whose qualities are inverted need shares strictly inside (0, 1); for the
        // others a finite share is enough.
        if (r.invert)
            for (int32_t i = 0; i < n; ++i)
                if (!(r.share[i] > 0 && r.share[i] < 1)) refuse("every share to invert should lie strictly between 0 and 1.");
        r.weight = w;
        w += int64_t{moment_count(r, n)} * moment_count(r, n);
    }
}

// Turns the arguments of tasks 2, 3 and 4 into one struct with the parameter layout done.
// Households are checked but not grouped yet: the caller first asks whether memory suffices and
// then runs group_all. The result owns its arrays, to be released with free_estimation.
estimation_call read_estimation(int nlhs, int nrhs, const mxArray* prhs[], int task)
{
    // Task 4 insists on 11 arguments because run_moments reads c.readership without testing it for
    // null.
    if (!(nrhs == 8 || nrhs == 11) || (task == task_moments && nrhs != 11))
        refuse("the likelihood and the estimation take 8 arguments, or 11 with readership tabulations.");
    const int results_of_task = task == task_evaluate ? 4 : task == task_moments ? 6 : 10;
    if (nlhs > results_of_task) refuse("more results asked for than the task has.");
    for (int k = 0; k < nrhs; ++k)
        if (!shape_of(prhs[k]).readable) refuse("every argument should be a real double array.");
    estimation_call c{};
    c.markets = read_markets(prhs[1], prhs[2], prhs[3], market_columns);
    const int64_t M = c.markets.num_market;
    const double* mv = data(prhs[3]);
    c.first_household = take<int64_t>(M + 1);
    c.free_quality = take<uint8_t>(M);
    for (int64_t k = 0; k < M; ++k) {
        const double h = mv[k + M * col_households];
        if (!whole(h, 0, 4294967295.0)) refuse("every household count should be a whole number below 2^32.");
        c.first_household[k + 1] = c.first_household[k] + static_cast<int64_t>(h);
        const double f = mv[k + M * col_free_quality];
        if (!(f == 0 || f == 1)) refuse("the estimated-quality flag of every market should be 0 or 1.");
        c.free_quality[k] = f == 1;
    }
    const int64_t H = c.first_household[M];
    c.num_household = H;
    if (!has_shape(prhs[4], H, 3)) refuse("household should have a row per household: set, type, weight.");
    c.household = data(prhs[4]);
    for (int64_t k = 0; k < M; ++k) {
        // The mask with every paper of the market read: for 3 papers, 2^3 - 1 = 7.
        const double top = std::ldexp(1.0, c.markets.market[k].num_paper) - 1;
        for (int64_t h = c.first_household[k]; h < c.first_household[k + 1]; ++h) {
            const double t = c.household[h + H];
            const double w = c.household[h + 2 * H];
            if (!whole(c.household[h], 0, top)) refuse("every reading set should be a bitmask of its market's papers.");
            // NaN is a legal type but not a legal set or weight. A weight of zero is accepted.
            if (!(t == 0 || t == 1 || std::isnan(t))) refuse("every type should be 0, 1 or NaN.");
            if (!(std::isfinite(w) && w >= 0)) refuse("every weight should be finite and not negative.");
        }
    }
    c.slot_total = demand_parameter_count + c.markets.num_covariate;
    if (!has_shape(prhs[5], c.slot_total, parameter_table_columns)) refuse("parameter_table should have a row per common parameter.");
    const double* parameter_table = data(prhs[5]);
    const int32_t S = c.slot_total;
    c.coefficient = take<double>(c.markets.num_covariate);
    c.lower_of_slot = take<double>(S);
    c.upper_of_slot = take<double>(S);
    c.common_slot = take<int32_t>(S);
    // There are S rows, each slot must lie in 0 to S - 1 and none may repeat, so after the loop
    // every slot has been met once and no bound or coefficient is left unset.
    uint8_t* seen = take<uint8_t>(S);
    for (int32_t r = 0; r < S; ++r) {
        const double slot = parameter_table[r], free = parameter_table[r + S], value = parameter_table[r + 2 * S];
        // The range test stands first: only a slot that passes it may be used as an index into
        // seen.
        if (!whole(slot, 0, S - 1) || seen[static_cast<int32_t>(slot)]) refuse("the slots of parameter_table should be 0 to 8 + covariates, each once.");
        const int32_t s = static_cast<int32_t>(slot);
        seen[s] = 1;
        if (!(free == 0 || free == 1) || !std::isfinite(value)) refuse("the parameter table's free flags should be 0 or 1 and its values finite.");
        // Infinite bounds pass, NaN bounds do not.
        if (!(parameter_table[r + 3 * S] < parameter_table[r + 4 * S])) refuse("every lower bound should be below its upper bound.");
        // The value column is used for covariates only. For the nine demand parameters it just has
        // to be finite; their fixed values come per market from the market table.
        if (s >= demand_parameter_count) c.coefficient[s - demand_parameter_count] = value;
        c.lower_of_slot[s] = parameter_table[r + 3 * S];
        c.upper_of_slot[s] = parameter_table[r + 4 * S];
        if (free == 1) c.common_slot[c.num_common++] = s;
    }
    host_free(seen);
    c.group_set = take<int32_t>(H);
    c.group_type = take<int8_t>(H);
    c.group_weight = take<double>(H);
    c.group_weight2 = take<double>(H);
    c.local_start = take<int64_t>(M + 1);
    // Without the last three arguments c.readership stays null, and that null is what the rest of
    // the code tests to see whether there are moments.
    if (nrhs == 11) read_readership(c, prhs[8], prhs[9], prhs[10]);
    lay_out(c);
    // Known only after lay_out. It fixes the rows that start must have, which is why start is
    // checked this late.
    const int64_t P = c.local_start[M];
    const argument_shape st = shape_of(prhs[6]);
    if (st.dims > 2 || st.rows != P || st.cols < 1 || !finite_all(data(prhs[6]), P * st.cols))
        refuse("start should have a column of finite values per start, a row per free parameter.");
    if (!has_shape(prhs[7], 1, option_count) && !has_shape(prhs[7], option_count, 1))
        refuse("options should be 5 values.");
    const double* o = data(prhs[7]);
    if (!whole(o[0], 0, 1e6)) refuse("the iteration limit should be a whole number.");
    if (!(o[1] > 0 && std::isfinite(o[1]))) refuse("the tolerance should be positive.");
    c.max_iterations = static_cast<int32_t>(o[0]);
    c.tolerance = o[1];
    c.threads = thread_count(o[2]);
    if (!(o[3] == 0 || o[3] == 1)) refuse("the clusters should be 0 (markets) or 1 (households).");
    c.household_clusters = o[3] == 1;
    if (!whole(o[4], 0, 1e5)) refuse("the covariance limit should be a whole number.");
    c.full_limit = static_cast<int64_t>(o[4]);
    return c;
}

// The null test is needed for readership, which exists only in calls with tabulations. The
// household pointer is left out, since it belongs to the caller.
void free_estimation(estimation_call& c)
{
    for (void* p : {static_cast<void*>(c.first_household), static_cast<void*>(c.free_quality),
                    static_cast<void*>(c.coefficient), static_cast<void*>(c.lower_of_slot),
                    static_cast<void*>(c.upper_of_slot), static_cast<void*>(c.common_slot),
                    static_cast<void*>(c.local_start), static_cast<void*>(c.group_set),
                    static_cast<void*>(c.group_type), static_cast<void*>(c.group_weight),
                    static_cast<void*>(c.group_weight2), static_cast<void*>(c.readership)})
        if (p != nullptr) host_free(p);
    free_markets(c.markets);
    c = estimation_call{};
}

// Ends the call after a failed or interrupted evaluation, everything freed.
[[noreturn]] void end_evaluation(evaluation_store& s, estimation_call& c, mxArray** results, int count)
{
    // Copied before the store is released, because the message is still needed at the end.
    const pool_outcome o = s.outcome;
    free_store(s);
    free_estimation(c);
    if (o.work == work_status::interrupted) raise_interrupt(results, count);
    // run_estimate comes here with an array in which most results have not been created yet, hence
    // the test.
    for (int k = 0; k < count; ++k)
        if (results[k] != nullptr) mxDestroyArray(results[k]);
    end_failed(o);
}

// An estimate in bytes of the store, the groups and the workers' memory, made before any of the
// large blocks is allocated. Per-market blocks are summed; working memory is the largest market's
// need once per core.
std::size_t estimation_need(const estimation_call& c)
{
    const estimation_problem& p = c.problem;
    const int64_t M = p.num_market;
    int64_t squares = 0, vectors = 0;
    std::size_t market = 0;
    for (int64_t k = 0; k < M; ++k) {
        // The block covers the free commons and the market's own qualities: 3 commons and 4
        // estimated papers give K = 7 and 49 doubles for a square.
        const int64_t K = block_size(p, k);
        squares += K * K;
        vectors += K;
        market = std::max(market, market_likelihood_bytes(p, k) + (std::size_t{1} << p.market[k].num_paper) * 12);
        // Moments add a second K x K square, the m x m square of their covariance, and for each
        // paper its quality and the slope in every common. The worker's need becomes the larger of
        // the likelihood's and the moments', as a maximum and not a sum.
        if (p.readership != nullptr && p.readership[k].active) {
            const int64_t n = p.market[k].num_paper;
            const int64_t m = moment_count(p.readership[k], static_cast<int32_t>(n));
            market = std::max(market, market_readership_bytes(p, k));
            squares += K * K + m * m;
            vectors += n * (1 + p.num_common) + m;
        }
    }
    const int64_t P = p.local_start[M];
    const std::size_t cores = static_cast<std::size_t>(c.threads > 0 ? c.threads : available_cores());
    const std::size_t doubles = static_cast<std::size_t>(3 * squares + 2 * vectors + 2 * M + 8 * P);
    // The 21 bytes are one row of the group arrays: 4 for the set, 1 for the type and 8 for each
    // of the two weights.
    return doubles * sizeof(double) + static_cast<std::size_t>(c.num_household) * 21 + market * cores;
}

// Must run once before the first evaluation. The problem shares the market records, so first_group
// and num_group reach it without another lay_out. On failure the whole call is released here
// before the error is raised.
void group_all(estimation_call& c)
{
    const int64_t M = c.markets.num_market;
    uint8_t* state = take<uint8_t>(M);
    const char** failure = take<const char*>(M);
    group_context g{&c};
    const pool_outcome o = run_markets(M, group_work, &g, c.threads, state, failure);
    host_free(state);
    host_free(failure);
    if (o.work == work_status::interrupted || o.failed) {
        free_estimation(c);
        if (o.work == work_status::interrupted) host_raise_interrupt();
        end_failed(o);
    }
}

// Evaluates at the first column of start; further columns are checked but not used.
void run_evaluate(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    estimation_call c = read_estimation(nlhs, nrhs, prhs, task_evaluate);
    const int64_t M = c.problem.num_market;
    const int64_t P = c.problem.local_start[M];
    // Gradient and Hessian together take P * (P + 1) doubles, 110 for 10 parameters.
    refuse_unless_room(call_need(estimation_need(c), matrix_bytes(static_cast<std::size_t>(P), static_cast<std::size_t>(P + 1))));
    group_all(c);
    evaluation_store s;
    allocate_store(c.problem, c.threads, c.household_clusters, s);
    mxArray* results[4] = {matrix(1, 1), matrix(P, 1), matrix(P, P), matrix(M, 1)};
    // The meat is needed for covariances alone, and this task returns none.
    s.with_meat = false;
    if (evaluate_at(&s, data(prhs[6]), 0) == work_status::interrupted) end_evaluation(s, c, results, 4);
    const likelihood_state& st = s.oracle.state[0];
    mxGetPr(results[0])[0] = st.loglik;
    for (int64_t j = 0; j < P; ++j) mxGetPr(results[1])[j] = st.gradient[j];
    for (int64_t k = 0; k < M; ++k) mxGetPr(results[3])[k] = s.loglik[0][k];
    // The Hessian, dense: minus the information.
    double* Hm = mxGetPr(results[2]);
    const int32_t cc = c.problem.num_common;
    // The corner of the commons is taken from the total in st.info. The loop over markets below
    // passes over the same corner of each market's block, so it is not written twice.
    for (int32_t j = 0; j < cc; ++j)
        for (int32_t i = 0; i < cc; ++i) Hm[i + P * j] = -st.info.common[i + cc * j];
    for (int64_t k = 0; k < M; ++k) {
        // Within a block the commons come first, then the market's qualities.
        const int32_t K = block_size(c.problem, k);
        const double* blk = s.info[0] + s.info_start[k];
        const int64_t first = c.problem.local_start[k];
        // Turns an index within a block into one in x. With 3 commons and a market starting at 7,
        // block index 1 stays 1 and block index 4 becomes 7 + (4 - 3) = 8.
        auto at = [&](int32_t i) { return i < cc ? int64_t{i} : first + (i - cc); };
        // Writes the entries with a quality in the row, the column or both. Qualities of different
        // markets do not meet in a block, so those parts of the matrix keep their zeros.
        for (int32_t j = 0; j < K; ++j)
            for (int32_t i = 0; i < K; ++i)
                if (i >= cc || j >= cc) Hm[at(i) + P * at(j)] = -blk[i + K * j];
    }
    free_store(s);
    free_estimation(c);
    store_results(nlhs, plhs, results, 4);
}

// The readership moments at a point: the objective, each market's
// qualities and their slope, the moments' covariance, the model's moments,
// the inversion steps.
void run_moments(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    estimation_call c = read_estimation(nlhs, nrhs, prhs, task_moments);
    const int64_t M = c.problem.num_market;
    const int64_t P = c.problem.local_start[M];
    refuse_unless_room(call_need(estimation_need(c), matrix_bytes(static_cast<std::size_t>(P), 4)));
    group_all(c);
    evaluation_store s;
    allocate_store(c.problem, c.threads, c.household_clusters, s);
    const int64_t c0 = c.problem.num_common;
    // The store's offset arrays give the total lengths: quality a value per paper, slope a value
    // per paper and free common, covariance and model moments laid end to end over the markets.
    // The store must therefore be allocated first.
    mxArray* results[6] = {matrix(1, 1), matrix(s.paper_start[M], 1), matrix(s.paper_start[M] * c0, 1),
                           matrix(s.moment_square_start[M], 1), matrix(s.moment_start[M], 1), matrix(M, 1)};
    s.with_meat = false;
    // Asks the evaluation to fill the out_ arrays that are copied below.
    s.with_outputs = true;
    if (evaluate_at(&s, data(prhs[6]), 0) == work_status::interrupted) end_evaluation(s, c, results, 6);
    mxGetPr(results[0])[0] = s.oracle.state[0].loglik;
    auto copy = [](mxArray* to, const double* from, int64_t count) {
        for (int64_t e = 0; e < count; ++e) mxGetPr(to)[e] = from[e];
    };
    copy(results[1], s.out_quality, s.paper_start[M]);
    copy(results[2], s.out_slope, s.paper_start[M] * c0);
    copy(results[3], s.out_moment_cov, s.moment_square_start[M]);
    copy(results[4], s.out_model, s.moment_start[M]);
    // A market without tabulations has no inversion, so zero is reported and its entry in
    // out_steps is not read.
    for (int64_t k = 0; k < M; ++k)
        mxGetPr(results[5])[k] = c.readership[k].active ? static_cast<double>(s.out_steps[k]) : 0.0;
    free_store(s);
    free_estimation(c);
    store_results(nlhs, plhs, results, 6);
}

// The start columns without the rows of dropped parameters.
void compress_rows(const double* from, int64_t rows, int64_t cols, const uint8_t* dropped, double* to)
{
    // The kept rows are counted first because they set the column length of the output. With 4
    // rows, row 1 dropped, kept is 3 and element (2, 1) moves from from[6] to to[4].
    int64_t kept = 0;
    for (int64_t i = 0; i < rows; ++i) kept += !dropped[i];
    for (int64_t j = 0; j < cols; ++j) {
        int64_t r = 0;
        for (int64_t i = 0; i < rows; ++i)
            if (!dropped[i]) to[r++ + kept * j] = from[i + rows * j];
    }
}

// Evaluates at the first start to find parameters the data cannot determine, holds those and
// shrinks the problem, climbs from every start, evaluates the best point again for the
// covariances, and spreads the answers back over the full layout. P0 and c0 count parameters and
// commons before the reduction, P and cc after it; arrays of the two sizes must not be mixed.
void run_estimate(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    estimation_call c = read_estimation(nlhs, nrhs, prhs, task_estimate);
    const int64_t M = c.problem.num_market;
    const int64_t P0 = c.problem.local_start[M];
    const int32_t c0 = c.num_common;
    const int64_t num_start = shape_of(prhs[6]).cols;
    // Either the full P0 columns or just those of the commons. With a limit of 500, a problem of
    // 2000 parameters and 12 commons is budgeted at 2000 x 12, twice: for the plain and the robust
    // covariance.
    const std::size_t cov_bytes = matrix_bytes(static_cast<std::size_t>(P0), static_cast<std::size_t>(P0 <= c.full_limit ? P0 : c0));
    refuse_unless_room(call_need(estimation_need(c), 2 * cov_bytes + matrix_bytes(static_cast<std::size_t>(P0), 6)));
    group_all(c);

    // Bounds of the commons in x's order; locals have none.
    double* start = take<double>(P0 * num_start);
    // A private copy, since it may be replaced by a shorter one below. The argument itself stays
    // whole and is read again when the results are written.
    std::memcpy(start, data(prhs[6]), sizeof(double) * static_cast<std::size_t>(P0 * num_start));
    // Which commons (by original position) survive, and each market's locals.
    uint8_t* dropped = take<uint8_t>(P0);
    int32_t* original_slot = take<int32_t>(c0);
    // common_slot and local_start are overwritten when parameters are held, whereas dropped is
    // indexed by the original positions. These copies keep the original positions readable.
    for (int32_t j = 0; j < c0; ++j) original_slot[j] = c.common_slot[j];
    int64_t* original_local = take<int64_t>(M + 1);
    for (int64_t k = 0; k <= M; ++k) original_local[k] = c.local_start[k];

    evaluation_store s;
    allocate_store(c.problem, c.threads, c.household_clusters, s);
    mxArray* results[10] = {};
    s.with_meat = false;
    // Parameters the data cannot determine are held at the first start's values.
    c.problem.complete_information = true;
    if (evaluate_at(&s, start, 0) == work_status::interrupted) end_evaluation(s, c, results, 10);
    // On for the check of what is determined only; the climb and the final evaluation run with it
    // off.
    c.problem.complete_information = false;
    const double abs_tol = 1e-12;
    // Sets a flag in dropped for each parameter, by original position, and returns how many were
    // flagged. It gets s.factor to work in, so nothing in there may be relied on afterwards.
    const int64_t undetermined = undetermined_parameters(s.oracle.state[0].info, 1e-10, abs_tol, s.factor, dropped);
    if (undetermined > 0) {
        // The store was sized for the old layout, so it goes before the layout changes and is
        // allocated anew once lay_out has run.
        free_store(s);
        for (int32_t j = 0; j < c0; ++j) {
            if (!dropped[j]) continue;
            const int32_t slot = original_slot[j];
            // A held demand parameter is written into every market's record, a held covariate
            // coefficient into the shared array. From there the model reads them as fixed values.
            // start[j] is row j of the first column, so the other starts have no say in it.
            if (slot < demand_parameter_count)
                for (int64_t k = 0; k < M; ++k) c.markets.market[k].parameter[slot] = start[j];
            else
                c.coefficient[slot - demand_parameter_count] = start[j];
        }
        int32_t kept = 0;
        for (int32_t j = 0; j < c0; ++j)
            if (!dropped[j]) c.common_slot[kept++] = original_slot[j];
        c.num_common = kept;
        for (int64_t k = 0; k < M; ++k) {
            const int64_t first = original_local[k];
            // The flag of a market's first quality stands for the whole market. That fits the
            // reduced layout only if a market's flags are all equal, because lay_out removes whole
            // markets while compress_rows removes single rows.
            if (original_local[k + 1] == first || !dropped[first]) continue;
            c.free_quality[k] = 0;
            for (int32_t i = 0; i < c.markets.market[k].num_paper; ++i)
                c.markets.quality[c.markets.first_paper[k] + i] = start[first + i];
        }
        lay_out(c);
        // Sized for the full layout, which is more than the kept rows fill.
        double* reduced = take<double>(P0 * num_start);
        compress_rows(start, P0, num_start, dropped, reduced);
        host_free(start);
        start = reduced;
        allocate_store(c.problem, c.threads, c.household_clusters, s);
    }
    const int64_t P = c.problem.local_start[M];
    const int32_t cc = c.problem.num_common;
    double* lower = take<double>(P);
    double* upper = take<double>(P);
    // The first cc elements of x are commons and take their slot's bounds; qualities are
    // unbounded.
    for (int64_t j = 0; j < P; ++j) {
        lower[j] = j < cc ? c.lower_of_slot[c.common_slot[j]] : -INFINITY;
        upper[j] = j < cc ? c.upper_of_slot[c.common_slot[j]] : INFINITY;
    }
    // Made after the reduction, so a held parameter is not tested against its bounds. The test is
    // strict: a start sitting on a bound is refused. Everything is released before refuse, which
    // ends the call.
    for (int64_t e = 0; e < num_start; ++e)
        for (int64_t j = 0; j < P; ++j)
            if (!(start[j + P * e] > lower[j] && start[j + P * e] < upper[j])) {
                host_free(lower);
                host_free(upper);
                host_free(start);
                host_free(dropped);
                host_free(original_slot);
                host_free(original_local);
                free_store(s);
                free_estimation(c);
                refuse("every start should lie strictly inside the bounds.");
            }

    // Every start; the best verified maximum, else the highest point.
    maximize_options opt{c.max_iterations, c.tolerance, lower, upper};
    if (c.readership != nullptr) opt.rounding_rate = 0.99;  // a Gauss-Newton matrix for the moments
    double* work = take<double>(maximize_work_doubles(P));
    double* x = take<double>(P);
    double* best_x = take<double>(P);
    // A row per start: log-likelihood, exit flag, iterations, Newton norm, evaluations. It is
    // created before the loop, so an interrupt has to give it back with the other results.
    results[8] = matrix(num_start, 5);
    double* table = mxGetPr(results[8]);
    maximize_result best{};
    int64_t best_start = -1;
    bool stopped = false;
    for (int64_t e = 0; e < num_start && !stopped; ++e) {
        // maximize_likelihood moves x in place, so each start is copied in and the starts stay
        // intact.
        for (int64_t j = 0; j < P; ++j) x[j] = start[j + P * e];
        maximize_result r{};
        if (maximize_likelihood(s.oracle, x, opt, s.factor, work, r) == work_status::interrupted) {
            stopped = true;
            break;
        }
        const double row[5] = {r.loglik, static_cast<double>(r.exit_flag), static_cast<double>(r.iterations),
                               r.newton_norm, static_cast<double>(r.evaluations)};
        for (int q = 0; q < 5; ++q) table[e + num_start * q] = row[q];
        const bool verified = r.exit_flag == exit_verified;
        const bool best_verified = best_start >= 0 && best.exit_flag == exit_verified;
        // A verified maximum beats an unverified point whatever the heights: verified at -120
        // replaces unverified at -100. Between two of the same standing the higher wins, and on a
        // tie the earlier start stays.
        const bool better = best_start < 0 || (verified && !best_verified) ||
                            (verified == best_verified && r.loglik > best.loglik);
        if (better) {
            best = r;
            best_start = e;
            for (int64_t j = 0; j < P; ++j) best_x[j] = x[j];
        }
    }
    host_free(work);
    // Shared by the ways out from here on. The covariance arrays are not in the list because they
    // are allocated after the last early exit.
    auto free_locals = [&] {
        for (void* q : {static_cast<void*>(lower), static_cast<void*>(upper), static_cast<void*>(start),
                        static_cast<void*>(x), static_cast<void*>(best_x), static_cast<void*>(original_slot),
                        static_cast<void*>(original_local), static_cast<void*>(dropped)})
            host_free(q);
    };
    if (stopped) {
        free_locals();
        end_evaluation(s, c, results, 10);
    }

    // The best point once more, with the meat.
    s.with_meat = true;
    // Needed even without the meat: the store holds the last point evaluated, which may belong to
    // another start. After this, the information, gradient and log-likelihood in state 0 are those
    // of best_x.
    if (evaluate_at(&s, best_x, 0) == work_status::interrupted) {
        free_locals();
        end_evaluation(s, c, results, 10);
    }
    const likelihood_state& st = s.oracle.state[0];
    // If the information cannot be factored as positive definite, the point is still returned,
    // with NaN for its standard errors and covariances.
    const bool definite = factor_arrowhead(st.info, 0.0, nullptr, pivot_tolerance, s.factor);
    const int64_t columns = P0 <= c.full_limit ? P : cc;
    double* se = take<double>(P);
    double* robust_se = take<double>(P);
    double* cov = take<double>(P * columns);
    double* robust = take<double>(P * columns);
    if (definite) {
        // The meat has the same block layout as the information, so it shares its offsets.
        const arrowhead meat{cc, M, c.problem.local_start, s.meat, s.info_start, s.common_meat};
        double* cwork = take<double>(2 * P);
        covariance_columns(meat, s.factor, columns, se, robust_se, cov, robust, cwork);
        if (c.readership != nullptr) {
            // Moments: the sandwich of the model meat (N^-1 itself with the
            // efficient weights and no households).
            const arrowhead model{cc, M, c.problem.local_start, s.model_meat, s.info_start, s.common_model_meat};
            double* plain_se = take<double>(P);
            double* plain_cov = take<double>(P * columns);
            // Overwrites se and cov from the call above with the sandwich of the model meat, and
            // sends the plain versions to scratch arrays. robust_se and robust are not passed in,
            // so they keep the values of the first call; swapping the two calls would lose the
            // sandwich.
            covariance_columns(model, s.factor, columns, plain_se, se, plain_cov, cov, cwork);
            host_free(plain_se);
            host_free(plain_cov);
        }
        host_free(cwork);
    } else {
        for (int64_t j = 0; j < P; ++j) se[j] = robust_se[j] = NAN;
        for (int64_t e = 0; e < P * columns; ++e) cov[e] = robust[e] = NAN;
    }

    // Back to the full layout: held parameters keep their start values, NaN errors.
    const int64_t out_columns = P0 <= c.full_limit ? P0 : c0;
    results[0] = matrix(P0, 1);
    results[1] = matrix(1, 1);
    results[2] = matrix(1, 8);
    results[3] = matrix(P0, 1);
    results[4] = matrix(P0, 1);
    results[5] = matrix(out_columns, out_columns);
    results[6] = matrix(out_columns, out_columns);
    results[7] = matrix(P0, 1);
    results[9] = matrix(P0, 1);
    int64_t* position = reinterpret_cast<int64_t*>(take<double>(P0));  // reduced index of each parameter, -1 held
    {
        int64_t r = 0;
        // With the second of four parameters held this gives 0, -1, 1, 2.
        for (int64_t i = 0; i < P0; ++i) position[i] = dropped[i] ? -1 : r++;
    }
    const double nan = mxGetNaN();
    for (int64_t i = 0; i < P0; ++i) {
        const int64_t r = position[i];
        // A held parameter is read from the argument, since start may have been compressed and no
        // longer has its row.
        mxGetPr(results[0])[i] = r < 0 ? data(prhs[6])[i] : best_x[r];
        mxGetPr(results[3])[i] = r < 0 ? nan : se[r];
        mxGetPr(results[4])[i] = r < 0 ? nan : robust_se[r];
        mxGetPr(results[7])[i] = dropped[i];
        mxGetPr(results[9])[i] = r < 0 ? nan : st.gradient[r];
    }
    // The columns kept: all parameters, or the commons (the first c0 of the full layout).
    const double scale = c.household_clusters ? 1.0 : (M > 1 ? static_cast<double>(M) / static_cast<double>(M - 1) : 1.0);
    for (int64_t j = 0; j < out_columns; ++j)
        for (int64_t i = 0; i < out_columns; ++i) {
            // Row i of the result is looked up at its reduced index. cov has P rows, the result
            // out_columns, hence the two strides. If only commons are returned the lookup still
            // holds, because commons come first in both layouts and holding some keeps the order
            // of the rest.
            const int64_t ri = position[i], rj = position[j];
            const bool have = ri >= 0 && rj >= 0 && rj < columns;
            mxGetPr(results[5])[i + out_columns * j] = have ? cov[ri + P * rj] : nan;
            mxGetPr(results[6])[i + out_columns * j] = have ? scale * robust[ri + P * rj] : nan;
        }
    // The factor applies to variances, so standard errors take its root: 1.25 becomes about 1.118.
    // Held parameters are skipped and stay NaN.
    for (int64_t i = 0; i < P0; ++i)
        if (position[i] >= 0) mxGetPr(results[4])[i] *= std::sqrt(scale);
    mxGetPr(results[1])[0] = st.loglik;
    // The number of the best start counts from 1, as the user's columns do. Iterations,
    // evaluations and norms are those of the best start alone, not totals over the starts.
    const double info[8] = {static_cast<double>(best.exit_flag), static_cast<double>(best.iterations),
                            static_cast<double>(best.evaluations), best.gradient_norm, best.newton_norm,
                            static_cast<double>(num_start), static_cast<double>(best_start + 1),
                            static_cast<double>(undetermined)};
    for (int q = 0; q < 8; ++q) mxGetPr(results[2])[q] = info[q];
    host_free(position);
    for (void* q : {static_cast<void*>(se), static_cast<void*>(robust_se), static_cast<void*>(cov),
                    static_cast<void*>(robust)})
        host_free(q);
    free_locals();
    free_store(s);
    free_estimation(c);
    store_results(nlhs, plhs, results, 10);
}

}  // namespace

// Reads the task and hands the untouched argument list to its runner, so the runners count
// arguments with the task included.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1 || !is_scalar(shape_of(prhs[0])) || !shape_of(prhs[0]).readable)
        refuse("estimation_mex takes a task (1 simulate, 2 likelihood, 3 estimate) first; call it through the toolbox functions.");
    const double value = data(prhs[0])[0];
    // The value is compared as a double and cast only after a match; 2.5 or NaN becomes 0, matches
    // no task and ends in the refusal below.
    const int task = value == 1 || value == 2 || value == 3 || value == 4 ? static_cast<int>(value) : 0;
    if (task == task_simulate) return run_simulate(nlhs, plhs, nrhs, prhs);
    if (task == task_evaluate) return run_evaluate(nlhs, plhs, nrhs, prhs);
    if (task == task_estimate) return run_estimate(nlhs, plhs, nrhs, prhs);
    if (task == task_moments) return run_moments(nlhs, plhs, nrhs, prhs);
    refuse("the task should be 1 (simulate), 2 (likelihood), 3 (estimate) or 4 (readership moments).");
}
