// Closed-form price derivatives of readership and of advertising prices.
// The price index runs fastest in every array, so the n derivatives of one
// share with respect to all prices are contiguous (n = num_paper, B = num_bundle):
//   dS(i, j, t)    at j + n*(i + n*t)   n*n*3
//   ds(b, j, t)    at j + n*(b + B*t)   n*B*3
//   dA(i, j)       at j + n*i           n*n
//   d2S(i, j, k)   at k + n*(j + n*i)   n*n*n, mixed column only
//   d2s(b, j, k)   at k + n*(j + n*b)   n*n*B, mixed column only
//   d2A(i, j, k)   at k + n*(j + n*i)   n*n*n
// Reading sets come as the masks of build_bundle_masks. The caller owns every
// array; each routine overwrites its whole output.
#pragma once

#include "model/demand.h"

struct first_derivatives {
    double* d_paper_share;
    double* d_bundle_share;
    double* d_ad_price;
};

struct second_derivatives {
    double* d2_paper_share;
    double* d2_bundle_share;
    double* d2_ad_price;
};

// ds(b, j, h) = -alpha * s(b, h) * (x(j, b) - S(j, h)) for both types, then the mix.
template <class M>
void compute_d_bundle_share(const M& m, const int32_t* bundle_mask, const demand_result& d,
                            first_derivatives& first);

// dS(i, j, t) = sum over b of x(i, b) * ds(b, j, t), all three columns.
template <class M> void compute_d_paper_share(const M& m, const int32_t* bundle_mask, first_derivatives& first);

// Mixed d2s from the type columns of ds and dS, by the product rule.
template <class M>
void compute_d2_bundle_share(const M& m, const int32_t* bundle_mask, const demand_result& d,
                             const first_derivatives& first, second_derivatives& second);

// d2S(i, j, k) = sum over b of x(i, b) * d2s(b, j, k).
template <class M> void compute_d2_paper_share(const M& m, const int32_t* bundle_mask, second_derivatives& second);

// dA from the mixed first derivatives; the joint advertising regime takes one
// temporary vector of n doubles from the host.
template <class M> void compute_d_ad_price(const M& m, const demand_result& d, first_derivatives& first);

// d2A from the mixed first and second derivatives; the joint advertising regime
// takes one vector of n and two n x n matrices from the host.
template <class M>
void compute_d2_ad_price(const M& m, const demand_result& d, const first_derivatives& first,
                         second_derivatives& second);
