/*
 * Evaluates the market's responses once at the observed prices, writes the pricing conditions as a
 * linear form in the costs, and solves it by least squares. The conditions are then evaluated
 * again at the costs found, which gives the residual. One response workspace serves every step, so
 * its evaluation has to come before the shares, the linear form or the final conditions are read.
 */
#include "solve/implied_costs.h"

#include <cmath>

#include "model/host_seam.h"
#include "solve/dense_linear.h"

template <class M>
implied_cost_outcome implied_costs(const M& m, const double* price, const cover_ownership& o, bool per_owner,
                                   double* cost, double* owner_cost, double* scaled_condition, double* ad_price,
                                   double* share, const ad_groups& groups, bool by_reading_sets)
{
    const int32_t n = m.num_paper;
    const int32_t u = per_owner ? o.num_owner : n;
    implied_cost_outcome out{work_status::complete, implied_unread, 0, NAN};
    response_workspace w{};
    if (allocate_response_workspace(m, w, groups, by_reading_sets) == work_status::interrupted ||
        evaluate_responses(m, price, w) == work_status::interrupted) {
        free_response_workspace(w);
        out.work = work_status::interrupted;
        return out;
    }
    // The mixed shares are the third block of n values: with n = 3 they start at element 6.
    const double* S = w.demand.paper_share + 2 * n;

    double* store = alloc_doubles(n + n * n + n * u + u);
    double* g = store;          // G(0), then G(0) / S
    double* K = g + n;          // n x n
    double* A = K + n * n;      // n x u, scaled
    double* x = A + n * u;      // u
    bool read = true;
    // A NaN share also fails S > 0, so the divisions by S below run only on positive finite
    // values.
    for (int32_t i = 0; i < n; ++i) read = read && S[i] > 0 && std::isfinite(S[i]);
    if (read) {
        cost_linear_form(w, o, g, K);
        for (int32_t c = 0; c < n * u; ++c) A[c] = 0;
        for (int32_t i = 0; i < n; ++i) {
            g[i] = g[i] / S[i];
            for (int32_t k = 0; k < n; ++k) {
                const int32_t column = per_owner ? o.owner[k] : k;
                // Papers of one owner share an unknown, so their columns add up: with owner = {0,
                // 0, 1}, K(i,0) and K(i,1) go to column 0 and K(i,2) to column 1.
                A[i + n * column] += K[i + n * k] / S[i];
            }
        }
        const least_squares_outcome ls = solve_least_squares(n, u, A, g, x);
        out.rcond = ls.rcond;
        out.status = ls.solved ? implied_solved : implied_singular;
    } else {
        for (int32_t k = 0; k < u; ++k) x[k] = NAN;
    }
    for (int32_t k = 0; k < n; ++k) cost[k] = x[per_owner ? o.owner[k] : k];
    if (per_owner && owner_cost != nullptr)
        for (int32_t k = 0; k < u; ++k) owner_cost[k] = x[k];

    // The conditions at the implied costs, as a solve would see them.
    owner_conditions(w, o, cost, scaled_condition, nullptr);
    double residual = 0;
    for (int32_t i = 0; i < n; ++i) {
        scaled_condition[i] = scaled_condition[i] / S[i];
        residual = std::fmax(residual, std::fabs(scaled_condition[i]));
    }
    // fmax drops a NaN operand, so with NaN costs the maximum could stay 0; the status test keeps
    // that from passing as a perfect fit.
    out.residual = out.status == implied_solved && std::isfinite(residual) ? residual : NAN;
    for (int32_t i = 0; i < n; ++i) {
        if (ad_price != nullptr) ad_price[i] = w.ad_price[i];
        if (share != nullptr) share[i] = S[i];
    }
    host_free(store);
    free_response_workspace(w);
    return out;
}

#define INSTANTIATE(M)                                                                                       \
    template implied_cost_outcome implied_costs<M>(const M&, const double*, const cover_ownership&, bool, \
                                                   double*, double*, double*, double*, double*, \
                                                   const ad_groups&, bool);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
