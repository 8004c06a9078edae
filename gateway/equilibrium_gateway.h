// The entry of the equilibrium plug-ins: argument tests in their fixed order,
// one console line per fault or warning, then the closing error or the solve.
#pragma once
#include "gateway/arguments.h"
#include "model/equilibrium_calc.h"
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

// Above this the 32-bit element counts of the working store (n x 2^n for the
// reading sets) overflow.
inline constexpr int64_t MAX_EQUILIBRIUM_PAPER = 26;

template <class M>
void equilibrium_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using slot = equilibrium_slots<M>;
    constexpr bool daypart = is_daypart<M>;
    if (nrhs != 9)
        mexErrMsgTxt(daypart ? "There should be a total of 9 input fields: tau, morning, rho, theta, pbar, quality, "
                               "exogenous flag, price collusion flag, advertising collusion flag"
                             : "There should be a total of 9 input fields: tau, rho, theta, pbar, quality, exogenous "
                               "flag, price collusion flag, advertising collusion flag, full output flag");
    if (nlhs > 5)
        mexErrMsgTxt("There can not be more than 5 output fields: profit, price, advertising price, share paper, "
                     "exit flag");

    argument_shape shape[slot::count];
    read_shapes(prhs, shape);
    const argument_shape& tau = shape[slot::tau];
    const argument_shape& pbar = shape[slot::pbar];
    const int64_t num_paper = length(tau);
    fault_log log;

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
    if (!is_scalar(shape[slot::rho])) log.fail("Second input (rho) should be a single number.\n");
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
    const bool affiliations_ok = daypart || !tau_ok || all_affiliations(mxGetPr(prhs[slot::tau]), num_paper);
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
    if (num_paper > MAX_PAPER)
        mexPrintf("The number of newspapers in the market should be less than %d, or MAX_PAPER needs to be changed "
                  "in equilibrium_calc.\n",
                  MAX_PAPER);

    // Limits of this implementation.
    if (num_paper > MAX_EQUILIBRIUM_PAPER)
        log.fail("The number of newspapers should be at most %d.\n", static_cast<int>(MAX_EQUILIBRIUM_PAPER));
    if (!affiliations_ok) log.fail("Every tau should be 0 or 1: it is the affiliation of a paper.\n");

    log.close();

    M m{};
    m.tau = mxGetPr(prhs[slot::tau]);
    if constexpr (daypart) m.morning = mxGetPr(prhs[slot::morning]);
    m.quality = mxGetPr(prhs[slot::quality]);
    m.rho = mxGetPr(prhs[slot::rho])[0];
    set_parameters(m, mxGetPr(prhs[slot::theta]));
    m.num_paper = static_cast<int32_t>(num_paper);
    m.num_bundle = bundle_count(m.num_paper);
    m.flag_ad_collusion = flag_ad_collusion;

    const mwSize rows = options.flag_fulloutput == 1 ? static_cast<mwSize>(num_paper) : 2;
    mxArray* results[5] = {mxCreateDoubleMatrix(rows, 1, mxREAL), mxCreateDoubleMatrix(rows, 1, mxREAL),
                           mxCreateDoubleMatrix(rows, 1, mxREAL), mxCreateDoubleMatrix(rows, 3, mxREAL),
                           mxCreateDoubleMatrix(1, 1, mxREAL)};
    const equilibrium_outputs out{mxGetPr(results[1]), mxGetPr(results[0]), mxGetPr(results[2]),
                                  mxGetPr(results[3]), mxGetPr(results[4])};
    compute_equilibrium(m, mxGetPr(prhs[slot::pbar]), static_cast<int32_t>(pbar_length), options, mxGetNaN(), out);
    store_results(nlhs, plhs, results, 5);
}
