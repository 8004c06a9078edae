// Market readership moments: the minimum-distance part of the objective.
//
// A market's tabulation gives, from a survey of N households, each paper's
// readership share s(i) (the share of households reading it), optionally
// its reach (the share reading any paper) and its co-readership c(i, j)
// (the share reading both i and j). The model's values are means over the
// reading sets of the indicators
//     y(b) = (member(1) .. member(n), any, both(i, j) for i < j),
// mu = sum over h of w(h) E_h y, w(1) = rho, w(0) = 1 - rho, and since every
// utility is linear in the parameters, d mu / d x = sum over h of
// w(h) Cov_h(y, z) A(h) (z the set's features, A(h) the design of
// likelihood.h): exact, by the same pass over the reading sets.
//
// With inverted qualities (per paper), each evaluation first solves
// s(q) = observed shares for the market's qualities q at the common
// parameters (the Newton method on the convex F(q) - s'q, F the
// type-weighted log-sum-exp of the utilities, ds/dq = dF^2/dq^2 positive
// definite); the moments are then the others, their derivatives taken
// through the inversion: dq/dx = -(ds/dq)^-1 ds/dx. Without, the shares are
// moments too.
//
// Market k adds -r' W r / 2 to the objective (r = observed - model moments,
// W its weight matrix), G' W r to the score and G' W G (Gauss-Newton) to the
// information, G = d(model moments)/dx; and, as its model meat, G' W S W G,
// S = T Sigma T' / N the moments' sampling covariance from the model's
// covariance Sigma of y (T: the moments as a linear map of the observed
// means, through the inversion where there is one).
#pragma once
#include <cstdint>

#include "estimate/likelihood.h"

struct readership_market {
    bool active;        // the market has a tabulation
    bool invert;        // qualities by inversion of its shares
    bool use_reach;     // reach is a moment (never for one paper, nor two with co-readership)
    bool use_co;        // co-readership pairs are moments
    double households;  // N, the survey size behind the tabulation
    const double* share;     // n observed shares
    double reach;            // observed reach
    const double* co;        // n x n observed co-readership (column-major)
    const double* weight;    // num_moment x num_moment, column-major
};

// The moments of market k: shares (without inversion), reach, pairs i < j
// in the order (1,2), (1,3), .., (2,3), ...
int32_t moment_count(const readership_market& r, int32_t num_paper);

// Where a market's readership results go beyond the slots.
struct readership_out {
    double* quality;        // n: the qualities the market is evaluated at (inverted or not); may be null
    double* quality_slope;  // n x num_common: dq/dx of inverted qualities (0 otherwise); may be null
    double* moment_cov;     // num_moment^2: S at x; may be null
    double* model;          // num_moment: the model's moments; may be null
    int32_t* inversion_iterations;  // may be null; -1 when the inversion failed
};

// Working bytes of market k's readership evaluation.
std::size_t market_readership_bytes(const estimation_problem& p, int64_t k);

// Market k at x, for a market with a tabulation: the objective, score and
// information of its moments, and of its households (its likelihood) when
// it has any, into its slots; slots.meat, when set, gets the household meat
// of the likelihood plus the model meat of the moments; model_meat (the
// slot layout; null: not computed) gets the likelihood's information plus
// the moments' model meat. An inversion that does not converge makes the
// objective -inf.
work_status market_readership(const estimation_problem& p, int64_t k, const double* x, const market_slots& slots,
                              double* model_meat, const readership_out& out);

// The qualities and their slope alone (an inversion where the market has one).
inline constexpr int32_t inversion_max_iterations = 100;
