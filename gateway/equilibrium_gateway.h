// The entry of the equilibrium plug-ins, in steps: argument counts, argument
// tests in their fixed order (one console line per fault or warning, then the
// closing error), the market record, the memory the call needs against what
// there is, the five results, the equilibrium driver, storing the results (or,
// after an interrupt, the host's interrupt).
#pragma once
#include "gateway/arguments.h"
#include "model/paper_warning.h"
#include "model/market.h"
#include "solve/equilibrium.h"

template <class M> struct equilibrium_slots;
template <> struct equilibrium_slots<plain_market> {
    enum { tau, rho, theta, pbar, quality, exogenous, price_collusion, ad_collusion, fulloutput, count };
    static constexpr int first_flag = exogenous;
};
template <> struct equilibrium_slots<daypart_market> {
    enum { tau, morning, rho, theta, pbar, quality, exogenous, price_collusion, ad_collusion, count };
    static constexpr int first_flag = exogenous;
};

// Result slots, the same in both models, in the order the host receives them.
// Each has a row per paper, or per affiliation when the full output flag is 0.
struct equilibrium_results {
    enum {
        profit,       // rows x 1
        price,        // rows x 1
        ad_price,     // rows x 1
        paper_share,  // rows x 3
        exit_flag,    // 1 x 1
        count
    };
};

// The identifiers of each plug-in's errors.
template <class M>
inline constexpr error_ids equilibrium_errors =
    is_daypart<M> ? error_ids{"newspaper:daypart_pricing:wrongInputCount",
                              "newspaper:daypart_pricing:tooManyOutputs", "newspaper:daypart_pricing:badArgument"}
                  : error_ids{"newspaper:equilibrium:wrongInputCount", "newspaper:equilibrium:tooManyOutputs",
                              "newspaper:equilibrium:badArgument"};

// Above this the 32-bit element counts of the working store (n x 2^n for the
// reading sets) overflow.
inline constexpr int64_t MAX_EQUILIBRIUM_PAPER = 26;

// What the argument tests learn and the later steps use.
struct equilibrium_call {
    int64_t num_paper;
    int64_t pbar_length;
    solve_options options;
    int32_t flag_ad_collusion;
    bool class_counts;  // every tau (and morning value) is 0 or 1
};

template <class M>
void check_equilibrium_counts(int nlhs, int nrhs)
{
    constexpr error_ids ids = equilibrium_errors<M>;
    if (nrhs != equilibrium_slots<M>::count)
        mexErrMsgIdAndTxt(ids.input_count, "%s",
                          is_daypart<M> ? "There should be a total of 9 input fields: tau, morning, rho, theta, "
                                          "pbar, quality, exogenous flag, price collusion flag, advertising "
                                          "collusion flag"
                                        : "There should be a total of 9 input fields: tau, rho, theta, pbar, "
                                          "quality, exogenous flag, price collusion flag, advertising collusion "
                                          "flag, full output flag");
    if (nlhs > equilibrium_results::count)
        mexErrMsgIdAndTxt(ids.output_count, "%s",
                          "There can not be more than 5 output fields: profit, price, advertising price, share "
                          "paper, exit flag");
}

// Every argument test and warning, in the fixed order of the console lines;
// each fault prints its line into the log.
template <class M>
equilibrium_call check_equilibrium_arguments(const mxArray* prhs[], fault_log& log)
{
    using slot = equilibrium_slots<M>;
    constexpr bool daypart = is_daypart<M>;
    argument_shape shape[slot::count];
    read_shapes(prhs, shape);
    const argument_shape& tau = shape[slot::tau];
    const argument_shape& pbar = shape[slot::pbar];
    const int64_t num_paper = length(tau);

    // Arguments whose data cannot be read as real doubles, in argument order.
    const char* names[slot::count];
    names[slot::tau] = "Tau";
    if constexpr (daypart) names[slot::morning] = "Time-of-day vector";
    names[slot::rho] = "Rho";
    names[slot::theta] = "Theta";
    names[slot::pbar] = "Pbar";
    names[slot::quality] = "Quality";
    names[slot::exogenous] = "The exogenous price flag";
    names[slot::price_collusion] = "The price collusion flag";
    names[slot::ad_collusion] = "The advertising price collusion flag";
    if constexpr (!daypart) names[slot::fulloutput] = "The full output flag";
    refuse_unreadable(shape, names, slot::count, log);

    if (tau.dims > 2 || std::min(tau.rows, tau.cols) != 1)
        log.fail("First input (tau) should have dimension num_paper x 1.\n");
    if constexpr (daypart) {
        if (!is_vector(shape[slot::morning], num_paper))
            log.fail("Time-of-day vector should have dimension num_paper x 1.\n");
    }
    if (!is_scalar(shape[slot::rho]))
        log.fail("Second input (rho) should be a single number.\n");
    else if (has_value(shape[slot::rho]) && !is_share(prhs[slot::rho], shape[slot::rho]))
        log.fail("Second input (rho) should be a share between 0 and 1.\n");
    if (!is_vector(shape[slot::theta], theta_length<M>)) {
        log.fail(daypart ? "Third input (theta) should be an array with %d elements: beta_0, alpha, beta_1, beta_2, "
                           "beta_3, beta_me, gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC.\n"
                         : "Third input (theta) should be an array with %d elements: beta_0, alpha, beta_1, beta_2, "
                           "beta_3, gamma_same, gamma_diff, a_h, a_l, MC.\n",
                 theta_length<M>);
    }
    const bool quality_ok = is_vector(shape[slot::quality], num_paper);
    if (!quality_ok) log.fail("quality should be have dimension num_paper x 1.\n");

    bool flags_scalar = true;
    for (int k = slot::first_flag; k < slot::count; ++k) flags_scalar = flags_scalar && is_scalar(shape[k]);
    if (!flags_scalar)
        log.fail("Each of the exogenous price flag, price collusion flag, advertising price collusion flag should be a "
             "scalar.\n");
    for (int k = slot::first_flag; k < slot::count; ++k) {
        if (has_value(shape[k]) && !is_zero_or_one(prhs[k], shape[k])) {
            log.fail(daypart ? "Each of the exogenous price flag, price collusion flag, and advertising price collusion "
                           "flag should be either 0 or 1.\n"
                         : "Each of the exogenous price flag, price collusion flag, advertising price collusion flag "
                           "and full output flag should be either 0 or 1.\n");
            break;
        }
    }
    solve_options options{};
    options.flag_exogenous = flag_value(prhs[slot::exogenous], shape[slot::exogenous]);
    options.flag_price_collusion = flag_value(prhs[slot::price_collusion], shape[slot::price_collusion]);
    const int32_t flag_ad_collusion = flag_value(prhs[slot::ad_collusion], shape[slot::ad_collusion]);
    options.flag_fulloutput = 1;
    if constexpr (!daypart) options.flag_fulloutput = flag_value(prhs[slot::fulloutput], shape[slot::fulloutput]);

    const int64_t pbar_length = length(pbar);
    if (!is_vector_shape(pbar) || (pbar_length != 1 && pbar_length != num_paper))
        log.fail("pbar should be a scalar, or a vector with the same length as tau.\n");

    // tau is read only where it is a readable vector; in the plain model each
    // value must name an affiliation, since it indexes two-entry tables.
    const bool tau_ok = tau.readable && is_vector_shape(tau);
    const bool affiliations_ok = daypart || !tau_ok || all_zero_or_one(mxGetPr(prhs[slot::tau]), num_paper);
    if constexpr (!daypart) {
        int32_t homogeneous = -1;  // unknown when tau or quality cannot be read
        if (tau_ok && affiliations_ok && quality_ok && shape[slot::quality].readable) {
            plain_market probe{};
            probe.num_paper = static_cast<int32_t>(num_paper);
            probe.tau = mxGetPr(prhs[slot::tau]);
            probe.quality = mxGetPr(prhs[slot::quality]);
            homogeneous = test_homogeneous_quality(probe);
        }
        options.homogeneous_quality = homogeneous;
        if (options.flag_exogenous == 0 && homogeneous == 1 && pbar_length != 1)
            mexPrintf("In endogenous with with homogeneous quality across each newspaper type, pbar should be a "
                      "scalar.\n");
        if (homogeneous == 0 && options.flag_fulloutput == 0)
            log.fail("Quality of Democrat (Republican) newspapers are heterogeneous, full output flag should be 1.\n");
        if (homogeneous == 1 && options.flag_exogenous == 1 && num_paper != 1 && options.flag_fulloutput == 0 &&
            pbar_length == num_paper)
            log.fail("In exogenous case, a full price input vector should go with a full output flag set to 1.\n");
    }
    if (num_paper > PAPER_WARNING_LEVEL)
        mexPrintf("The number of newspapers in the market should be less than %d, or MAX_PAPER needs to be changed "
                  "in equilibrium_calc.\n",
                  PAPER_WARNING_LEVEL);

    // Limits of this implementation: 32-bit sizes of the enumeration, the time
    // and memory of class counts.
    const bool counts = class_counts_possible<M, slot>(prhs, shape, num_paper);
    constexpr int64_t class_limit = MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<M>;
    if (num_paper > MAX_EQUILIBRIUM_PAPER && !counts)
        log.fail(daypart ? "The number of newspapers should be at most %d, or at most %d when every tau and "
                           "time-of-day value is 0 or 1.\n"
                         : "The number of newspapers should be at most %d, or at most %d when every tau is 0 or 1.\n",
                 static_cast<int>(MAX_EQUILIBRIUM_PAPER), static_cast<int>(class_limit));
    else if (num_paper > class_limit)
        log.fail("The number of newspapers should be at most %d.\n", static_cast<int>(class_limit));
    if (!affiliations_ok) log.fail("Every tau should be 0 or 1: it is the affiliation of a paper.\n");

    return {num_paper, pbar_length, options, flag_ad_collusion, counts};
}

// The result matrices, created in slot order.
// Creates the results the call returns (max(nlhs, 1), in host order); the
// others stay null and are not computed into.
inline void create_equilibrium_results(const equilibrium_call& call, int nlhs,
                                       mxArray* (&results)[equilibrium_results::count])
{
    using r = equilibrium_results;
    const mwSize rows = call.options.flag_fulloutput == 1 ? static_cast<mwSize>(call.num_paper) : 2;
    const int returned = nlhs > 1 ? nlhs : 1;
    auto create = [&](int k, mwSize m, mwSize n) { results[k] = k < returned ? mxCreateDoubleMatrix(m, n, mxREAL) : nullptr; };
    create(r::profit, rows, 1);
    create(r::price, rows, 1);
    create(r::ad_price, rows, 1);
    create(r::paper_share, rows, 3);
    create(r::exit_flag, 1, 1);
}

// Memory of the call: the driver's working store and the results it returns
// (max(nlhs, 1) of the five, in host order).
template <class M>
std::size_t equilibrium_call_need(const M& m, const equilibrium_call& call, int nlhs, pricing_method method)
{
    using r = equilibrium_results;
    const std::size_t rows = call.options.flag_fulloutput == 1 ? static_cast<std::size_t>(call.num_paper) : 2;
    const int returned = nlhs > 1 ? nlhs : 1;
    std::size_t result_bytes = 0;
    for (int k = 0; k < returned && k < r::count; ++k)
        result_bytes += k == r::paper_share ? matrix_bytes(rows, 3) : k == r::exit_flag ? matrix_bytes(1, 1)
                                                                                        : matrix_bytes(rows, 1);
    const std::size_t working = method == pricing_method::class_count
                                    ? equilibrium_class_count_bytes(m, call.options)
                                    : equilibrium_working_bytes(static_cast<int32_t>(call.num_paper), call.options);
    return call_need(working, result_bytes);
}

// The driver's view of the result matrices, slot by slot.
inline equilibrium_outputs equilibrium_outputs_of(mxArray* const (&results)[equilibrium_results::count])
{
    using r = equilibrium_results;
    auto data = [&](int k) { return results[k] != nullptr ? mxGetPr(results[k]) : nullptr; };
    return {
        .price = data(r::price),
        .profit = data(r::profit),
        .ad_price = data(r::ad_price),
        .paper_share = data(r::paper_share),
        .exit_flag = data(r::exit_flag),
    };
}

template <class M>
void equilibrium_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using slot = equilibrium_slots<M>;
    check_equilibrium_counts<M>(nlhs, nrhs);

    fault_log log;
    const equilibrium_call call = check_equilibrium_arguments<M>(prhs, log);
    log.close(equilibrium_errors<M>.bad_argument);

    M m = read_market<M, slot>(prhs, call.num_paper);
    m.flag_ad_collusion = call.flag_ad_collusion;
    // Class counts from a few papers on, where they are the faster (bench/README.md).
    const pricing_method method = plugin_pricing_method(m);
    refuse_unless_room(equilibrium_call_need(m, call, nlhs, method));

    mxArray* results[equilibrium_results::count];
    create_equilibrium_results(call, nlhs, results);

    if (compute_equilibrium(m, mxGetPr(prhs[slot::pbar]), static_cast<int32_t>(call.pbar_length), call.options,
                            mxGetNaN(), equilibrium_outputs_of(results), method) == work_status::interrupted)
        raise_interrupt(results, equilibrium_results::count);

    store_results(nlhs, plhs, results, equilibrium_results::count);
}
