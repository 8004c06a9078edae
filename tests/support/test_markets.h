// Markets for tests and benchmarks: the inputs of one market in owned vectors,
// the market record over them, and a few named markets.
#pragma once
#include <cstdint>
#include <vector>

#include "model/market.h"

// Model parameters by name; whatever a market leaves out is zero. beta_me and
// gamma_same_me are read by the time-of-day model only.
struct market_parameters {
    double beta_0 = 0, alpha = 0, beta_1 = 0, beta_2 = 0, beta_3 = 0, beta_me = 0;
    double gamma_same = 0, gamma_diff = 0, gamma_same_me = 0;
    double a_h = 0, a_l = 0, MC = 0;
};

// One market's inputs. tau sets the number of papers; theta is ordered as the
// host passes it to model M (theta_length<M> values). Vectors a model does not
// read (morning in the plain model, price for the equilibrium driver) may stay empty.
struct market_inputs {
    std::vector<double> tau, morning, quality, price, theta;
    double rho = 0;
    int32_t flag_ad_collusion = 0;
};

// theta of model M from the parameters by name.
template <class M>
std::vector<double> theta_of(const market_parameters& p);

// The market record over the inputs: it points into their vectors, which must
// outlive it and keep their storage.
template <class M>
M market_view(market_inputs& in);
// The same record without prices, for the drivers that set their own.
template <class M>
M market_record(const market_inputs& in);

// Named markets.
// Plain model, n papers of both affiliations, heterogeneous qualities, prices
// near the competitive equilibrium of these parameters (about 0.7 to 0.8 with
// per-paper advertising prices); price has max(n, 2) slots.
market_inputs spread_market(int32_t num_paper, int32_t flag_ad_collusion = 0);
// The same market in model M; in the time-of-day model papers 4 to 7, 12 to
// 15, ... are morning papers, beta_me is 0.25 and gamma_same_me 0.3.
template <class M>
market_inputs spread_market_of(int32_t num_paper, int32_t flag_ad_collusion = 0);
// Both affiliations and both times of day in repeating patterns, heterogeneous
// qualities and prices between 0.5 and 1.5; price has max(n, 2) slots.
template <class M>
market_inputs patterned_market(int32_t num_paper, double rho, int32_t flag_ad_collusion);
