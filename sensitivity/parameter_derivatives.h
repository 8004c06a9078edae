// Exact derivatives of the post-estimation results in the model's parameters:
// the demand parameters, each paper's quality, each paper's marginal cost and
// each cover price, at one price vector of one market (both models).
//
// Every reading-set utility is linear in the demand parameters and the
// qualities, v(b, h) = x(b, h)'theta, so within a household type the
// derivative of any expectation over reading sets is a covariance with the
// direction x_r(b, h) of the parameter r (a pair count for the pair costs,
// the number of papers of the set for beta_0, ...), and that of a price
// response dS(i)/dp(j) = -alpha Cov(x_i, x_j) a third central moment.
// Cover prices enter utilities only through q(j) - alpha p(j): a price column
// is -alpha times the quality column, plus the explicit appearances of the
// price (in the elasticity's p(j), in markups and margins, in the pricing
// conditions' margins). alpha also scales every price derivative: the r-th
// price derivative of a share is alpha^r times a function of the utilities.
//
// From these blocks (shares, price responses, exclusive and empty shares and
// their responses, per type and mixed by rho) follow the derivatives of the
// advertising prices (per paper or one joint price), the responses,
// elasticities, diversion, consumer surplus and the pricing conditions of any
// ownership; those of the results defined by equations come from the
// implicit function theorem: implied costs c (G(c) = 0 at the prices, linear
// in c: dc = K^-1 dG), equilibrium prices p* (dp* = -J^-1 dG, J = dG/dp, the
// Jacobian the price search solves with), inverted qualities
// (dq = -(dS/dq)^-1 dS) and costs implied one per owner (the normal equations
// of the least squares, A'F = 0: A'A dc = dA' F + A' dF).
//
// Columns of every derivative (D = derivative_columns(n)): 0 .. 8 the demand
// parameters beta_0, alpha, beta_1, beta_2, beta_3, beta_me, gamma_same,
// gamma_diff, gamma_same_me (beta_me and gamma_same_me are 0 columns in the
// plain model), then the n qualities, the n marginal costs and the n cover
// prices. A result of V values gives a V x D column-major matrix: value v,
// column r at v + V*r. rho, a_h and a_l are held as known.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/work_status.h"
#include "pricing/responses.h"

inline constexpr int32_t demand_parameter_count = 9;
inline constexpr int32_t derivative_columns(int32_t num_paper) { return demand_parameter_count + 3 * num_paper; }
inline constexpr int32_t quality_column(int32_t i) { return demand_parameter_count + i; }
inline constexpr int32_t cost_column(int32_t n, int32_t i) { return demand_parameter_count + n + i; }
inline constexpr int32_t price_column(int32_t n, int32_t i) { return demand_parameter_count + 2 * n + i; }

// What is differentiated, and the values of each (in the layouts of the
// post-estimation results):
//   responses     ad_price n, readership 3n, d_readership 3n^2, elasticity 3n^2,
//                 diversion 3n^2, diversion_lost 3n, diversion_nonreading 3n,
//                 d_ad_price n^2 (i + n*j: dA(i)/dp(j)), markup n, margin n
//                 (at the prices and the given costs)
//   costs         the implied costs, one per paper (the given costs must be
//                 those implied at the prices by the ownership)
//   inversion     the qualities at which the mixed readership stays at its
//                 value at the prices
//   surplus       consumer surplus, type 0, type 1, all (3)
//   equilibrium   price n, ad_price n, readership 3n, profit n (the prices
//                 must be an equilibrium at the given costs and ownership)
//   conditions    the pricing conditions G (n) of the ownership at the costs
//   owner_costs   the costs implied one per owner (the least-squares solution
//                 of its papers' conditions divided by readership), one per
//                 paper: its owner's (the given costs must be those implied)
enum derivative_target : int32_t {
    derivative_responses = 1,
    derivative_costs = 2,
    derivative_inversion = 3,
    derivative_surplus = 4,
    derivative_equilibrium = 5,
    derivative_conditions = 6,
    derivative_owner_costs = 7,
};

// Number of values V of a target for n papers (0 for an unknown target).
int64_t derivative_values(int32_t target, int32_t num_paper);

// How a derivative ended.
enum derivative_status : int32_t {
    derivative_done = 1,
    derivative_singular = 0,    // the system of the implicit function theorem is singular
    derivative_unread = -1,     // a paper without readers: the ratios have no derivative
};

struct derivative_outcome {
    work_status work;  // interrupted: an interrupt stopped it; nothing else set, out may be partly written
    int32_t status;
};

// Bytes that parameter_derivatives holds at most, besides the response
// workspace it evaluates (response_workspace_bytes).
std::size_t derivative_bytes(int32_t target, int32_t num_paper);

// Derivatives of `target` at `price` with per-paper costs `cost` (read by
// responses, costs, equilibrium, conditions) and ownership `o` (costs,
// equilibrium, conditions) into out (V x D). The market's advertising regime
// is its flag_ad_collusion: one price per paper or one joint price.
template <class M>
derivative_outcome parameter_derivatives(const M& m, int32_t target, const double* price, const double* cost,
                                         const cover_ownership& o, double* out);
// The same with advertising sold in groups g (dense ids, as in
// allocate_response_workspace): groups of some papers (a joint operating
// agreement) set A(k) = a_l + (a_h - a_l) E(g) / T(g) for k in g, with E(g)
// the share reading papers of g and none outside it and T(g) the group's
// total readership; null ids, or groups that are every paper or one of all,
// leave the record's regime.
template <class M>
derivative_outcome parameter_derivatives(const M& m, int32_t target, const double* price, const double* cost,
                                         const cover_ownership& o, const ad_groups& g, double* out);
