// Pricing first-order conditions F and their exact Jacobian J(i, j) = dF(i)/dp(j),
// stored at i + n*j (the fjac layout of hybrj1 with ldfjac = n). Only the
// mixed share columns enter; m(i) = p(i) + A(i) - MC is paper i's margin.
#pragma once

#include "model/demand.h"
#include "pricing/derivatives.h"

// The mixed-column derivatives that the conditions read, from any pipeline:
// dS(i, j) and dA(i, j) at j + n*i; d2S(i, j, k) and d2A(i, j, k) at k + n*(j + n*i).
// The competitive Jacobian reads only the own-price slices d2(i, i, j), at
// j + own_stride*i: own_stride 0 means the full arrays (stride n + n^2), n means
// arrays that hold the slices alone. The joint Jacobian reads the full arrays
// unless joint_second is set: then J(i, j) = joint_second(i, j) + dS(j, i) + dS(i, j),
// joint_second at j + n*i holding the rest of d2(sum of profits)/dp(i)dp(j).
struct mixed_derivatives {
    const double* d_paper_share;
    const double* d_ad_price;
    const double* d2_paper_share;
    const double* d2_ad_price;
    int32_t own_stride = 0;
    const double* joint_second = nullptr;
};

// with_jacobian false: F alone, from the first derivatives (the second-order
// arrays are not read, price_jacobian is neither read nor written).
template <class M>
void competitive_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                            double* price_foc, double* price_jacobian, bool with_jacobian = true);
template <class M>
void joint_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                      double* price_foc, double* price_jacobian, bool with_jacobian = true);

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

// The whole reference pipeline (every derivative array, then F and J) is the
// tests' and benchmarks': tests/support/reference_pricing.h.
