// Advertising prices and profits from the mixed demand of one evaluation.
#pragma once

#include "model/demand.h"

// A(i) for every paper. flag_ad_collusion 0: each paper's price follows the
// exclusive part of its own readership; otherwise one price for all papers,
// following reach over total readership.
template <class M> void compute_ad_price(const M& m, const demand_result& d, double* ad_price);

// pi(i) = (p(i) + A(i) - MC) * S(i, 2), per household of the market.
template <class M> void compute_profit(const M& m, const double* ad_price, const demand_result& d, double* profit);
