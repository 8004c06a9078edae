// What market_equilibrium and market_demand share beyond the market: the
// ownership options (owners, advertising groups and costs, read with
// read_labels of gateway/market_reading.h), a market point's result fields,
// a solve's outcome in words (also the message of each market of
// post_estimation_mex's batch of equilibria), and the bytes they take.
#pragma once
#include "gateway/market_struct.h"
#include "solve/ownership_equilibrium.h"

// Ownership options, shared by market_equilibrium and market_demand.

struct ownership_input {
    paper_labels owners;  // owner labels, dense ids in order of first appearance
    paper_labels groups;  // advertising groups, likewise
    double* cost;         // n marginal costs: option 'cost', else the market's MC (one or one per paper)
    ownership o;
};

// An option given as an empty array is the option's default.
inline const mxArray* unless_empty(const mxArray* a)
{
    return a != nullptr && mxGetNumberOfElements(a) == 0 ? nullptr : a;
}

// The owners, advertising groups and costs of the options (null or empty:
// one owner and group per paper; the market's MC).
inline void read_ownership(const mxArray* owner, const mxArray* ad_group, const mxArray* cost,
                           const market_input& in, ownership_input& w)
{
    const int32_t n = in.num_paper;
    owner = unless_empty(owner);
    ad_group = unless_empty(ad_group);
    cost = unless_empty(cost);
    if (owner != nullptr)
        read_labels(owner, n, "owner", id_bad_owner, w.owners);
    else
        default_labels(n, w.owners);
    if (ad_group != nullptr)
        read_labels(ad_group, n, "ad_group", id_bad_ad_group, w.groups);
    else
        default_labels(n, w.groups);
    w.cost = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) w.cost[i] = in.cost != nullptr ? in.cost[i] : in.value[f_MC];
    if (cost != nullptr) read_prices(cost, n, id_bad_cost, "option 'cost'", w.cost);
    w.o = {w.owners.count, w.owners.dense, w.groups.count, w.groups.dense};
}

inline void free_ownership_input(ownership_input& w)
{
    free_labels(w.owners);
    free_labels(w.groups);
    host_free(w.cost);
    w = ownership_input{};
}

// Profit of each owner, in the order of its label's first appearance.
inline mxArray* owner_profit_column(const ownership_input& w, const double* dense_profit)
{
    return column(w.owners.count, dense_profit);
}

// The fields of one market point, first in every result struct: the reported
// point's, each equilibrium's, and market_demand's own.
struct point_fields {
    enum { price, ad_price, paper_share, reach, profit, owner_profit, total_profit, count };
};
inline constexpr const char* point_field_names[point_fields::count] = {
    "price", "ad_price", "paper_share", "reach", "profit", "owner_profit", "total_profit"};

inline void put_point(mxArray* s, std::size_t e, const market_point& p, const ownership_input& w, int32_t n)
{
    using f = point_fields;
    const char* const* name = point_field_names;
    put(s, name[f::price], column(n, p.price), e);
    put(s, name[f::ad_price], column(n, p.ad_price), e);
    put(s, name[f::paper_share], double_matrix(static_cast<std::size_t>(n), 3, p.paper_share), e);
    put(s, name[f::reach], double_scalar(p.reach), e);
    put(s, name[f::profit], column(n, p.profit), e);
    put(s, name[f::owner_profit], owner_profit_column(w, p.owner_profit), e);
    put(s, name[f::total_profit], double_scalar(p.total_profit), e);
}


// What the exit flag means at the reported point. max |G/S| is given only
// where it is a number: where a paper has no readers the message names it.
inline void outcome_message(const ownership_outcome& out, int32_t max_evaluations, char* text, std::size_t size)
{
    const verification& v = out.reported.check;
    const number_text residual = show(v.scaled_residual), threshold = show(out.threshold);
    const int starts = static_cast<int>(out.starts);
    // Why the reported point is not verified, when it is not.
    char at_point[200];
    const bool unjudged = v.unread >= 0 || !v.conditions_finite || (!v.finite && v.scaled_residual <= out.threshold);
    if (v.unread >= 0)
        std::snprintf(at_point, sizeof at_point, "paper %d has no readers", static_cast<int>(v.unread + 1));
    else if (!v.conditions_finite)
        std::snprintf(at_point, sizeof at_point, "the pricing conditions are not finite");
    else if (!v.finite && v.scaled_residual <= out.threshold)
        std::snprintf(at_point, sizeof at_point,
                      "the pricing conditions vanish (max |G/S| = %s) but their Jacobian is not finite, so whether "
                      "each owner's profit is maximal cannot be told",
                      residual.text);
    else
        std::snprintf(at_point, sizeof at_point, "max |G/S| = %s (at most %s is accepted)", residual.text,
                      threshold.text);
    switch (out.exit_flag) {
    case exit_verified:
        std::snprintf(text, size,
                      "Verified equilibrium: every paper is read, the pricing conditions vanish (max |G/S| = %s, at "
                      "most %s), and each owner's profit is locally maximal in its own prices. %d distinct verified "
                      "equilibri%s from %d start%s%s.",
                      residual.text, threshold.text, static_cast<int>(out.num_equilibria),
                      out.num_equilibria == 1 ? "um" : "a", starts, starts == 1 ? "" : "s",
                      out.num_equilibria > 1 ? "; this one has the highest total profit" : "");
        break;
    case exit_limit:
        std::snprintf(text, size,
                      "No verified equilibrium from %d start%s: the solver stopped at max_evaluations (%d per start). "
                      "At the point returned %s.",
                      starts, starts == 1 ? "" : "s", static_cast<int>(max_evaluations), at_point);
        break;
    case exit_not_maximum:
        std::snprintf(text, size,
                      "No verified equilibrium from %d start%s: at the point returned the pricing conditions vanish "
                      "(max |G/S| = %s) but some owner's profit is not locally maximal in its own prices (a saddle "
                      "point or a minimum).",
                      starts, starts == 1 ? "" : "s", residual.text);
        break;
    default:
        if (unjudged)
            std::snprintf(text, size, "No verified equilibrium from %d start%s: at the point returned %s.", starts,
                          starts == 1 ? "" : "s", at_point);
        else
            std::snprintf(text, size,
                          "No verified equilibrium from %d start%s: at the point returned the pricing conditions do "
                          "not vanish (max |G/S| = %s; at most %s is accepted).",
                          starts, starts == 1 ? "" : "s", residual.text, threshold.text);
    }
}


// Bytes of the market and the options read (market_input, equilibrium_call).
inline std::size_t market_input_bytes(int32_t num_paper)
{
    return 3 * static_cast<std::size_t>(num_paper) * sizeof(double);
}
inline std::size_t ownership_input_bytes(int32_t num_paper)
{
    return 2 * paper_labels_bytes(num_paper) + static_cast<std::size_t>(num_paper) * sizeof(double);
}

// Bytes of one point's fields in a result struct.
inline std::size_t point_field_bytes(int32_t num_paper, const ownership_input& own)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    return (6 * n + 2 + static_cast<std::size_t>(own.owners.count)) * sizeof(double);
}

