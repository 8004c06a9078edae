// The equilibrium driver behind both equilibrium plug-ins: solves the pricing
// conditions with cminpack's hybrj1, or evaluates given prices.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/class_count.h"
#include "model/demand.h"
#include "model/market.h"
#include "model/work_status.h"
#include "pricing/engine.h"

struct solve_options {
    int32_t flag_exogenous;        // 1: prices are given, nothing is solved
    int32_t flag_price_collusion;  // 0: competitive conditions; 1: joint
    int32_t flag_fulloutput;       // 1: a row per paper; 0: a row per affiliation (plain model)
    int32_t homogeneous_quality;   // every affiliation has one quality (plain model)
};

// Data of the five host results; a null one (a result the call does not
// return) is not written.
struct equilibrium_outputs {
    double* price;
    double* profit;
    double* ad_price;
    double* paper_share;
    double* exit_flag;
};

// How each solver evaluation computes the conditions and their Jacobian after
// demand: co-readership moments (O(n 2^n) work and O(2^n) memory), class
// counts (the same values in polynomial time, for markets whose every tau and
// morning value is exactly 0 or 1; see class_counts_apply), or a system the
// caller gives (given_pricing: the tests' and benchmarks' reference pipeline,
// tests/support/reference_pricing.h, which the plug-ins do not link). The
// plug-ins choose between the first two by size.
enum class pricing_method { given, moments, class_count };

// A pricing system from the caller, over the reading sets: at the market's
// current prices, after compute_demand and compute_ad_price there, the
// conditions (n), with_jacobian their Jacobian (n x n at i + n*j), and the
// mixed dS(i)/dp(j) at j + n*i in d_paper_share. Its arrays are the caller's,
// allocated before the solve (nothing may allocate inside a solver callback).
// Returns interrupted where an interrupt is pending.
template <class M>
struct given_pricing {
    void* context;
    work_status (*evaluate)(void* context, const M& m, const int32_t* bundle_mask, const demand_result& d,
                            const double* ad_price, int32_t flag_price_collusion, double* condition,
                            double* jacobian, bool with_jacobian);
    const double* d_paper_share;
};

// Markets whose every tau (and morning value) is 0 or 1 are priced by class
// counts: up to this size, set by time and memory (a competitive solve at the
// limit takes a few seconds in the plain model, about 10 s and 120 MB in the
// time-of-day model, whose grid of count vectors grows as (n/4 + 1)^4).
template <class M> inline constexpr int64_t MAX_CLASS_COUNT_EQUILIBRIUM_PAPER = is_daypart<M> ? 200 : 500;

// The pricing system the plug-ins solve a market with: the engine of
// choose_engine (pricing/engine.h), class counts where every tau (and morning
// value) is 0 or 1 and they are the faster, else the moment system.
template <class M>
pricing_method plugin_pricing_method(const M& m)
{
    return choose_engine(m).kind == engine_kind::class_counts ? pricing_method::class_count : pricing_method::moments;
}

// Returns interrupted where an evaluation was, with the solver stopped through
// its user-termination path and the outputs partly written. given: the
// system of pricing_method::given (else unused).
template <class M>
work_status compute_equilibrium(const M& m, const double* pbar, int32_t pbar_length, const solve_options& options,
                                double nan_value, const equilibrium_outputs& out,
                                pricing_method method = pricing_method::moments,
                                const given_pricing<M>* given = nullptr);

// Bytes of the working store of compute_equilibrium for n papers with the
// moment system, as the plug-ins solve: every array it allocates, all alive at
// once.
std::size_t equilibrium_working_bytes(int32_t num_paper, const solve_options& options);
// The same by class counts, which depend on how the papers fall into classes.
template <class M>
std::size_t equilibrium_class_count_bytes(const M& m, const solve_options& options);

// 1 when the papers of each affiliation share one quality value.
int32_t test_homogeneous_quality(const plain_market& m);
