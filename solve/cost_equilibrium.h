// Equilibrium prices at a marginal cost per paper, for any ownership of cover
// prices: the pricing conditions of pricing/responses.h at costs c(i), solved
// and verified by the price search (solve/price_search.h). With every c(i) =
// MC this is the equilibrium of the market's own cost; implied costs
// (solve/implied_costs.h) put back in here return the prices they came from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/market.h"
#include "pricing/responses.h"
#include "solve/price_search.h"

struct cost_solve_options {
    const double* start;      // n prices of the first start
    double tol;               // hybrj's tolerance on the relative step
    int32_t max_evaluations;  // of the conditions by hybrj, per start
    bool by_reading_sets = false;  // over the reading sets even where class counts apply (the reference)
    const ad_grouping* groups = nullptr;  // advertising groups (null: the record's regime), as allocate_response_workspace
};

enum : int32_t {
    cost_exit_verified = 1,          // a verified equilibrium
    cost_exit_evaluation_limit = 0,  // stopped at max_evaluations, at a point that is not one
    cost_exit_not_solved = -2,       // the conditions do not vanish there, or a paper is not read
    cost_exit_not_maximum = -3,      // they vanish, but some owner's profit is not locally maximal
};

struct cost_solve_outcome {
    bool interrupted;     // an interrupt stopped the solve: nothing else is set, price is not written
    int32_t exit_flag;
    int32_t evaluations;  // of the conditions, over every start and check
    int32_t starts;       // starts run
    verification check;   // of the reported point
};

// Bytes that solve_cost_equilibrium holds at most, besides its response workspace.
std::size_t cost_solve_bytes(int32_t num_paper);

// price: n values, the reported point: the first verified equilibrium from
// the caller's start, then from the costs, one logit markup above them, and
// (two or more papers) each paper at its cost with the others three markups
// above; under one owner of every paper, the most profitable verified point of
// these starts. While none is verified, Halton points in a box around the
// costs follow, up to unverified_search_starts starts in all. When none is
// verified, the point reached from the caller's start. Each start is searched
// by search_start (solve/price_search.h), whose verification does not depend
// on options.tol.
template <class M>
cost_solve_outcome solve_cost_equilibrium(const M& m, const cover_ownership& o, const double* cost,
                                          const cost_solve_options& options, double* price);
