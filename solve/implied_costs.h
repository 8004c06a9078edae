// Marginal costs implied by observed prices: the costs at which the prices
// satisfy the pricing conditions of a given ownership.
//
// The conditions are linear in the costs, G(c) = G(0) - K c with
// K(i, k) = [owner(k) = owner(i)] dS(k)/dp(i) (pricing/responses.h). Each
// condition is divided by its paper's readership (G(i)/S(i) is in money per
// copy, as the price search scales it), and the system is solved by
// Householder QR:
//   * one cost per paper: n equations in n costs, block diagonal by owner; each
//     owner's block is minus alpha times a principal block of the households'
//     reading covariance, positive definite, so the system is singular only
//     when alpha is 0 or some readership vanishes numerically;
//   * one cost per owner: an owner of m papers has m conditions and one cost;
//     the cost is the least-squares solution, and the conditions that remain
//     (the residual) say whether the prices fit one cost for the owner's papers.
#pragma once
#include <cstdint>

#include "model/market.h"
#include "model/work_status.h"
#include "pricing/responses.h"

enum : int32_t {
    implied_solved = 1,
    implied_singular = 0,   // the triangular factor's rcond below eps: no costs
    implied_unread = -1,    // some paper's readership is 0 or not finite at the prices
};

struct implied_cost_outcome {
    work_status work;  // interrupted: an interrupt stopped the work; nothing else is set, no output is written
    int32_t status;
    double rcond;     // of the scaled system's triangular factor (1-norm)
    double residual;  // max |G(i)/S(i)| at the implied costs
};

// cost: n values, each paper's cost (its owner's when per_owner). owner_cost:
// num_owner values when per_owner, else not written (may be null).
// scaled_condition: n values, G(i)/S(i) at the implied costs. ad_price and
// share (n values each, or null): A(i) and the mixed S(i) at the prices.
// Advertising is sold in groups g (pricing/responses.h: null ids, the market
// record's regime); by_reading_sets as in allocate_response_workspace.
template <class M>
implied_cost_outcome implied_costs(const M& m, const double* price, const cover_ownership& o, bool per_owner,
                                   double* cost, double* owner_cost, double* scaled_condition, double* ad_price,
                                   double* share, const ad_groups& g = {0, nullptr}, bool by_reading_sets = false);
