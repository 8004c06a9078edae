// The pricing conditions of an ownership of cover prices, assembled once for
// every engine and regime that prices by owners.
//
// With O(i) the papers of paper i's owner and m(k) = p(k) + A(k) - c(k),
//     G(i) = S(i) + sum over k in O(i) of [m(k) dS(k, i) + dA(k, i) S(k)],
//     dG(i)/dp(j) = dS(i, j) + [j in O(i)] dS(j, i)
//                   + sum over k in O(i) of [dS(k, j) dA(k, i) + S(k) d2A(k, i, j)
//                                            + dA(k, j) dS(k, i) + m(k) d2S(k, i, j)],
// dS(k, i) = dS(k)/dp(i) and dA(k, .) the derivatives of the price of k's
// advertising group. The second-order terms come either as the arrays d2S
// and d2A (the enumeration) or summed already into one n x n part (class
// counts, by tilts of the cells: pricing/class_count_ownership.h). One owner
// of all papers is the plug-ins' joint conditions term by term and in the
// same order (pricing/conditions.h); the plug-ins' competitive conditions
// keep their own order of operations there.
#pragma once

#include <cstdint>

#include "pricing/ownership.h"

// What the conditions read, from any engine (mixed columns, n papers).
struct owner_terms {
    int32_t num_paper;
    const double* price;        // n
    const double* ad_price;     // n: A(k)
    const double* cost;         // n marginal costs, or null: common_cost for every paper
    double common_cost;
    const double* share;        // n: S(k)
    const double* d_share;      // n^2: dS(k, j) at j + n*k
    const double* d_ad_price;   // dA of row r at j + n*r
    const int32_t* ad_row;      // paper k's row of d_ad_price and d2_ad_price; null: row k
    // Second order: d2S(k, i, j) at j + n*(i + n*k) and d2A of row r at
    // j + n*(i + n*r); or, when second is not null, the whole sum over k in
    // O(i) of [S(k) d2A(k, i, j) + m(k) d2S(k, i, j)] at j + n*i.
    const double* d2_share;
    const double* d2_ad_price;
    const double* second;
};

// The papers of each owner (list_members of the owner ids); null start:
// every paper in order, those of another owner skipped (o.owner null: one
// owner of all papers).
struct owner_lists {
    const int32_t* start;
    const int32_t* member;
};

// G (n) when condition is not null and dG(i)/dp(j) at i + n*j when jacobian
// is not null.
void assemble_owner_conditions(const owner_terms& t, const cover_ownership& o, const owner_lists& lists,
                               double* condition, double* jacobian);

struct engine_workspace;

// The conditions of an ownership at per-paper costs c (n values), at the
// prices of the last evaluate_responses, by the workspace's engine; one
// owner per paper and one owner of all papers, with c = MC, are the
// plug-ins' competitive and joint conditions.
void owner_conditions(engine_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                      double* jacobian);

// The conditions are linear in the costs: G(c) = G(0) - K c with
// K(i, k) = [owner(k) = owner(i)] dS(k)/dp(i). Writes G(0) (n) and K (n x n,
// column-major).
void cost_linear_form(engine_workspace& w, const cover_ownership& o, double* zero_cost_condition,
                      double* cost_matrix);
