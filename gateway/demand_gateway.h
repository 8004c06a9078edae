// The entry of the demand plug-ins, in steps: argument counts, argument tests
// in their fixed order (one console line per fault, then the closing error),
// the market record, the memory the call needs against what there is, the
// results the call returns, the demand driver, storing the results (or, after
// an interrupt, the host's interrupt).
#pragma once
#include "gateway/arguments.h"
#include "model/market.h"
#include "report/demand_report.h"

// Argument slots of each model.
template <class M> struct demand_slots;
template <> struct demand_slots<plain_market> {
    enum { tau, rho, theta, pbar, quality, flag, count };
};
template <> struct demand_slots<daypart_market> {
    enum { tau, morning, rho, theta, pbar, quality, flag, count };
};

// Result slots, the same in both models, in the order the host receives them.
struct demand_results {
    enum {
        reach_tau0,             // 2 x 1
        reach_tau1,             // 2 x 1
        paper_share,            // n x 3
        nonempty_bundle_share,  // (B - 1) x 3
        bundle_composition,     // (B - 1) x n
        bundle_utility,         // B x 2
        nonreader_share,        // 3 x 1
        count
    };
};

// The identifiers of each plug-in's errors.
template <class M>
inline constexpr error_ids demand_errors =
    is_daypart<M> ? error_ids{"newspaper:daypart_readership:wrongInputCount",
                              "newspaper:daypart_readership:tooManyOutputs",
                              "newspaper:daypart_readership:badArgument"}
                  : error_ids{"newspaper:demand:wrongInputCount", "newspaper:demand:tooManyOutputs",
                              "newspaper:demand:badArgument"};

// Above this the 32-bit element counts of the enumeration (2^n reading sets) overflow.
inline constexpr int64_t MAX_DEMAND_PAPER = 26;
// Calls for at most the first three results of a market whose every tau (and
// morning value) is 0 or 1 are served by class counts: up to this size, set by
// time and memory (a call at the limit takes about 0.1 s and 60 MB in the plain
// model, 0.5 s and 110 MB in the time-of-day model, whose grid of count vectors
// grows as (n/4 + 1)^4).
template <class M> inline constexpr int64_t MAX_CLASS_COUNT_DEMAND_PAPER = is_daypart<M> ? 200 : 2000;
// Results that class counts give: reach by affiliation and readership.
inline constexpr int CLASS_COUNT_DEMAND_RESULTS = 3;

// What the argument tests learn and the later steps use.
struct demand_call {
    int64_t num_paper;
    int32_t flag_fullvector;
    bool by_class_counts;  // the first three results only, by class counts
};

template <class M>
void check_demand_counts(int nlhs, int nrhs)
{
    constexpr error_ids ids = demand_errors<M>;
    if (nrhs != demand_slots<M>::count)
        mexErrMsgIdAndTxt(ids.input_count, "%s",
                          is_daypart<M> ? "There should be a total of 7 input fields: tau, morning, rho, theta, "
                                          "pbar, quality, full price vector flag."
                                        : "There should be a total of 6 input fields: tau, rho, theta, pbar, "
                                          "quality, full price vector flag.");
    if (nlhs > demand_results::count)
        mexErrMsgIdAndTxt(ids.output_count, "%s", "There can not be more than 7 output fields.");
}

// Every argument test, in the fixed order of the console lines; each fault
// prints its line into the log.
template <class M>
demand_call check_demand_arguments(int nlhs, const mxArray* prhs[], fault_log& log)
{
    using slot = demand_slots<M>;
    constexpr bool daypart = is_daypart<M>;
    argument_shape shape[slot::count];
    read_shapes(prhs, shape);
    const argument_shape& tau = shape[slot::tau];
    const argument_shape& pbar = shape[slot::pbar];
    const argument_shape& flag = shape[slot::flag];
    const int64_t num_paper = length(tau);

    // Arguments whose data cannot be read as real doubles, in argument order.
    const char* names[slot::count];
    names[slot::tau] = "Tau";
    if constexpr (daypart) names[slot::morning] = "Time-of-day vector";
    names[slot::rho] = "Rho";
    names[slot::theta] = "Theta";
    names[slot::pbar] = "Price input vector";
    names[slot::quality] = "Quality";
    names[slot::flag] = "The full-price-vector flag";
    refuse_unreadable(shape, names, slot::count, log);

    if (tau.dims > 2 || std::min(tau.rows, tau.cols) != 1) log.fail("Tau vector should have dimension num_paper x 1.\n");
    if constexpr (daypart) {
        if (!is_vector(shape[slot::morning], num_paper))
            log.fail("Time-of-day vector should have dimension num_paper x 1.\n");
    }
    if (!is_scalar(shape[slot::rho]))
        log.fail("Rho should be a single number.\n");
    else if (has_value(shape[slot::rho]) && !is_share(prhs[slot::rho], shape[slot::rho]))
        log.fail("Rho should be a share between 0 and 1.\n");
    if (!is_vector(shape[slot::theta], theta_length<M>))
        log.fail(daypart ? "Theta should be an array with 12 elements: beta_0, alpha, beta_1, beta_2, beta_3, beta_me, "
                       "gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n"
                     : "Theta should be an array with 10 elements: beta_0, alpha, beta_1, beta_2, beta_3, "
                       "gamma_same, gamma_diff, a_h, a_l, MC.\n");
    const int32_t f = flag_value(prhs[slot::flag], flag);
    const int64_t L = length(pbar);
    if (!is_vector_shape(pbar) || (L != 2 && f == 0) || (L != num_paper && f == 1))
        log.fail("Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n");
    if (!is_vector(shape[slot::quality], num_paper)) log.fail("Quality should be have dimension num_paper x 1.\n");
    if (!is_scalar(flag)) log.fail("The full-price-vector flag should be a scalar.\n");
    if (has_value(flag) && !is_zero_or_one(prhs[slot::flag], flag))
        log.fail("The full-price-vector flag should be either 0 or 1.\n");
    const int32_t flag_fullvector = f;
    if (L != num_paper && flag_fullvector == 1)
        log.fail("Full vector flag indicates a full price input vector, but this is not the case.\n");

    // Limits of this implementation: 32-bit sizes of the enumeration, the time
    // and memory of class counts, and tau as an index into the two prices.
    const bool counts = nlhs <= CLASS_COUNT_DEMAND_RESULTS && class_counts_possible<M, slot>(prhs, shape, num_paper);
    constexpr int64_t class_limit = MAX_CLASS_COUNT_DEMAND_PAPER<M>;
    if (num_paper > MAX_DEMAND_PAPER && !counts)
        log.fail(daypart ? "The number of newspapers should be at most %d, or at most %d with at most 3 results and "
                           "every tau and time-of-day value 0 or 1.\n"
                         : "The number of newspapers should be at most %d, or at most %d with at most 3 results and "
                           "every tau 0 or 1.\n",
                 static_cast<int>(MAX_DEMAND_PAPER), static_cast<int>(class_limit));
    else if (num_paper > class_limit)
        log.fail("The number of newspapers should be at most %d.\n", static_cast<int>(class_limit));
    const bool tau_ok = tau.readable && is_vector_shape(tau);
    if (tau_ok && flag_fullvector == 0 && !all_zero_or_one(mxGetPr(prhs[slot::tau]), num_paper))
        log.fail("With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n");
    // Below a few papers the enumeration is the faster (bench/README.md).
    return {num_paper, flag_fullvector, counts && num_paper >= CLASS_COUNT_MIN_DEMAND_PAPER};
}

// Rows and columns of each result.
template <class M>
void demand_result_dims(const M& m, std::size_t (&dims)[demand_results::count][2])
{
    using r = demand_results;
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    const std::size_t B = static_cast<std::size_t>(m.num_bundle);
    const std::size_t d[r::count][2] = {{2, 1}, {2, 1}, {n, 3}, {B - 1, 3}, {B - 1, n}, {B, 2}, {3, 1}};
    for (int k = 0; k < r::count; ++k) {
        dims[k][0] = d[k][0];
        dims[k][1] = d[k][1];
    }
}

// Memory of the call: the driver's working store and the results it returns.
template <class M>
std::size_t demand_call_need(const M& m, int returned, bool by_class_counts)
{
    std::size_t dims[demand_results::count][2];
    demand_result_dims(m, dims);
    std::size_t result_bytes = 0;
    for (int k = 0; k < returned; ++k) result_bytes += matrix_bytes(dims[k][0], dims[k][1]);
    const std::size_t working = by_class_counts
                                    ? demand_class_count_bytes(m)
                                    : demand_working_bytes(m.num_paper, returned > demand_results::bundle_utility);
    return call_need(working, result_bytes);
}

// The result matrices the call returns, the first `returned` in slot order;
// the others are neither created nor computed.
template <class M>
void create_demand_results(const M& m, int returned, mxArray* (&results)[demand_results::count])
{
    std::size_t dims[demand_results::count][2];
    demand_result_dims(m, dims);
    for (int k = 0; k < demand_results::count; ++k)
        results[k] = k < returned ? mxCreateDoubleMatrix(dims[k][0], dims[k][1], mxREAL) : nullptr;
}

// The driver's view of the result matrices, slot by slot (null where none).
inline demand_outputs demand_outputs_of(mxArray* const (&results)[demand_results::count])
{
    using r = demand_results;
    auto data = [&](int k) { return results[k] != nullptr ? mxGetPr(results[k]) : nullptr; };
    return {
        .paper_share = data(r::paper_share),
        .nonempty_bundle_share = data(r::nonempty_bundle_share),
        .reach_tau0 = data(r::reach_tau0),
        .reach_tau1 = data(r::reach_tau1),
        .bundle_composition = data(r::bundle_composition),
        .bundle_utility = data(r::bundle_utility),
        .nonreader_share = data(r::nonreader_share),
    };
}

template <class M>
void demand_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using slot = demand_slots<M>;
    check_demand_counts<M>(nlhs, nrhs);

    fault_log log;
    const demand_call call = check_demand_arguments<M>(nlhs, prhs, log);
    log.close(demand_errors<M>.bad_argument);

    M m = read_market<M, slot>(prhs, call.num_paper);
    const int returned = std::max(nlhs, 1);
    refuse_unless_room(demand_call_need(m, returned, call.by_class_counts));

    mxArray* results[demand_results::count];
    create_demand_results(m, returned, results);
    const demand_outputs out = demand_outputs_of(results);
    const double* pbar = mxGetPr(prhs[slot::pbar]);

    const work_status status = call.by_class_counts
                                   ? evaluate_demand_by_class_counts(m, pbar, call.flag_fullvector, mxGetNaN(), out)
                                   : evaluate_demand(m, pbar, call.flag_fullvector, mxGetNaN(), out);
    if (status == work_status::interrupted) raise_interrupt(results, demand_results::count);
    store_results(nlhs, plhs, results, demand_results::count);
}
