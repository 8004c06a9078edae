// The equilibrium of a market at per-paper marginal costs under an ownership
// of cover prices, advertising sold in groups g (null ids: the record's
// regime): the one solve
// (solve_ownership_equilibrium) from a single start, for the tests and
// benchmarks that take an equilibrium as their input.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "pricing/responses.h"
#include "solve/ownership_equilibrium.h"

// price: n values, the start on entry and the reported point on return.
// Returns the exit flag (exit_verified when verified).
template <class M>
int32_t solve_at_costs(const M& m, const cover_ownership& o, const double* cost, double tol, int32_t max_evaluations,
                       double* price, const ad_groups& g = {0, nullptr}, bool by_reading_sets = false)
{
    const int32_t n = m.num_paper;
    std::vector<int32_t> group(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) group[static_cast<std::size_t>(i)] = m.flag_ad_collusion != 0 ? 0 : i;
    const ownership own = g.ad_group != nullptr
                              ? ownership{o.num_owner, o.owner, g.num_group, g.ad_group}
                              : ownership{o.num_owner, o.owner, m.flag_ad_collusion != 0 ? 1 : n, group.data()};
    const std::vector<double> start(price, price + n);
    ownership_solve_options options{start.data(), cost, tol, max_evaluations, 1, search_display::off,
                                    {nullptr, nullptr}};
    options.by_reading_sets = by_reading_sets;
    ownership_outcome out{};
    if (solve_ownership_equilibrium(m, own, options, out) != work_status::complete) return exit_not_solved;
    std::memcpy(price, out.reported.price, sizeof(double) * static_cast<std::size_t>(n));
    const int32_t flag = out.exit_flag;
    free_ownership_outcome(out);
    return flag;
}
