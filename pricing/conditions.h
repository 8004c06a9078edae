// Pricing first-order conditions F and their exact Jacobian J(i, j) = dF(i)/dp(j),
// stored at i + n*j (the fjac layout of hybrj1 with ldfjac = n). Only the
// mixed share columns enter; m(i) = p(i) + A(i) - MC is paper i's margin.
#pragma once

#include "model/demand.h"
#include "pricing/derivatives.h"

// Competitive: F(i) = d pi(i) / d p(i), each paper on its own profit.
template <class M>
void competitive_price_foc(const M& m, const demand_result& d, const double* ad_price,
                           const first_derivatives& first, double* price_foc);

// Joint: F(i) = d (sum of all profits) / d p(i), one owner of every paper.
template <class M>
void joint_price_foc(const M& m, const demand_result& d, const double* ad_price, const first_derivatives& first,
                     double* price_foc);

template <class M>
void competitive_price_jacobian(const M& m, const demand_result& d, const double* ad_price,
                                const first_derivatives& first, const second_derivatives& second,
                                double* price_jacobian);

template <class M>
void joint_price_jacobian(const M& m, const demand_result& d, const double* ad_price, const first_derivatives& first,
                          const second_derivatives& second, double* price_jacobian);

// One solver evaluation: every derivative array, then F, then J. Demand and the
// advertising prices must already be those of the market's current prices.
template <class M>
void competitive_pricing_system(const M& m, const double* bundle_matrix, const demand_result& d,
                                const double* ad_price, first_derivatives& first, second_derivatives& second,
                                double* price_foc, double* price_jacobian);

template <class M>
void joint_pricing_system(const M& m, const double* bundle_matrix, const demand_result& d, const double* ad_price,
                          first_derivatives& first, second_derivatives& second, double* price_foc,
                          double* price_jacobian);
