// The direct derivative pipeline (pricing/derivatives.h, pricing/conditions.h:
// n^2 2^n doubles, so at most 22 papers), and it as a pricing system that
// compute_equilibrium solves with (given_pricing): the reference the tests and
// benchmarks hold the moment system and class counts to. The plug-ins do not
// link it.
#pragma once
#include <cstdint>

#include "model/demand.h"
#include "model/work_status.h"
#include "pricing/derivatives.h"
#include "solve/equilibrium.h"

// One solver evaluation: every derivative array, then F, then J. Demand and the
// advertising prices must already be those of the market's current prices.
// with_jacobian false: the first derivatives and F only (second and
// price_jacobian untouched).
template <class M>
void competitive_pricing_system(const M& m, const int32_t* bundle_mask, const demand_result& d,
                                const double* ad_price, first_derivatives& first, second_derivatives& second,
                                double* price_foc, double* price_jacobian, bool with_jacobian = true);

template <class M>
void joint_pricing_system(const M& m, const int32_t* bundle_mask, const demand_result& d, const double* ad_price,
                          first_derivatives& first, second_derivatives& second, double* price_foc,
                          double* price_jacobian, bool with_jacobian = true);

// compute_equilibrium over the reference pipeline; its arrays from the host's
// allocator, freed before it returns.
template <class M>
work_status compute_reference_equilibrium(const M& m, const double* pbar, int32_t pbar_length,
                                          const solve_options& options, double nan_value,
                                          const equilibrium_outputs& out);

// compute_equilibrium by `method`, pricing_method::given meaning the reference.
template <class M>
work_status compute_equilibrium_by(const M& m, const double* pbar, int32_t pbar_length, const solve_options& options,
                                   double nan_value, const equilibrium_outputs& out, pricing_method method)
{
    if (method == pricing_method::given) return compute_reference_equilibrium(m, pbar, pbar_length, options, nan_value, out);
    return compute_equilibrium(m, pbar, pbar_length, options, nan_value, out, method);
}
