// The derivative form of post_estimation_mex: exact derivatives of the
// post-estimation results of many markets in the parameters
// (sensitivity/parameter_derivatives.h), each market on a worker of the pool.
//
//   [derivatives, status] = post_estimation_mex(target, num_paper, paper, market, threads)
//
// target as derivative_target (1 responses, 2 implied costs, 3 inversion, 4
// surplus, 5 equilibrium, 6 conditions, 7 implied costs one per owner); num_paper, paper (P x 7: tau,
// morning, quality, price, cost, owner, ad_group) and market (M x 14: model,
// rho, theta) as the batch form; threads 0 for every core. derivatives holds
// market after market its V x D matrix (derivative_values, derivative_columns)
// column-major; status one value per market: 1 done, 0 singular, -1 a paper
// not read, NaN for a market that could not be used or whose working memory
// could not be had.
//
//   [variance, status] = post_estimation_mex(target, num_paper, paper, market, threads, G, 1)
//
// the delta method on the workers: G holds market after market the D x D
// covariance of its parameters (column-major), and variance each value's
// variance, sum over r, s of dX/dr G(r, s) dX/ds, market after market.
#pragma once
#include "mex.h"

inline constexpr int derivative_call_arguments = 5;
inline constexpr int variance_call_arguments = 7;

void run_derivative_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
