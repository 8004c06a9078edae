// What a market's demand says at given prices, beyond the shares: readership
// responses to prices per household type and mixed, elasticities, diversion
// ratios, advertising-price responses and margins, written from the arrays of
// an engine's evaluation (pricing/engine.h). The entries that read the same
// evaluation for other results are in pricing/owner_conditions.h (conditions
// of any ownership and their linear form in the costs) and pricing/surplus.h
// (consumer surplus and its change); this header includes both.
//
// Diversion. When p(i) rises, paper i loses -dS(i)/dp(i) readers per unit of
// price. D(i, j) = -(dS(j)/dp(i)) / (dS(i)/dp(i)) of each lost reader of i
// start reading j (negative when j loses readers too: complements). Households
// read any set of papers, so a reader who drops i need not take up another
// paper nor stop reading: with T = sum of S(k) the total readership and
// s(0) the share reading no paper,
//     sum over j != i of D(i, j) + L(i) = 1,   L(i) = (dT/dp(i)) / (dS(i)/dp(i)),
// where L(i) is the part of each lost copy of i that is not read elsewhere, and
//     Z(i) = -(ds(0)/dp(i)) / (dS(i)/dp(i))
// is the part of each lost reader of i who reads no paper afterwards. In a
// single-choice logit L = Z (the outside good); here L - Z is the change in
// copies read by households that still read, d(T - R)/dp(i) over dS(i)/dp(i)
// with R = 1 - s(0) the reach. Every identity holds per household type and
// for the mix, the mixed derivatives being the types' weighted sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/engine.h"
#include "pricing/owner_conditions.h"
#include "pricing/surplus.h"

// Host matrices (column-major) of the responses of the last evaluation;
// t = 0, 1 are the household types and t = 2 the mix.
struct response_outputs {
    double* d_paper_share;         // n x n x 3: dS_t(i)/dp(j) at i + n*(j + n*t)
    double* elasticity;            // n x n x 3: p(j) / S_t(i) * dS_t(i)/dp(j), same layout
    double* diversion;             // n x n x 3: D_t(i, j) at i + n*(j + n*t), 0 on the diagonal
    double* diversion_lost;        // n x 3: L_t(i) at i + n*t
    double* diversion_nonreading;  // n x 3: Z_t(i) at i + n*t
    double* d_ad_price;            // n x n: dA(i)/dp(j) at i + n*j
    double* markup;                // n: p(i) - c(i)
    double* margin;                // n: p(i) + A(i) - c(i), the profit per reader
};

template <class M>
void write_responses(const M& m, const response_workspace& w, const double* cost, const response_outputs& out);

