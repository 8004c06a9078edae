// Equilibrium prices that can be trusted: verification of a candidate point
// and the search for one from other starts.
//
// The pricing conditions G(i) (the slope of the profit of paper i's owner in
// p(i)) carry the readership S(i) as a factor: where a paper is priced out they
// vanish, and a solver whose own test is on the step can stop there. The
// search therefore works with the scaled conditions F(i) = G(i) / S(i), which
// have the same roots but keep their size (they are in money per copy), with
// Jacobian J^s(i, j) = (J(i, j) - F(i) dS(i)/dp(j)) / S(i). For logit demand the
// step p <- p + F(p) / alpha is the markup iteration of oligopoly pricing, which
// brings a start from far away into the solver's basin.
#pragma once
#include <cstdint>

// One evaluation of a pricing system at trial prices. The arrays belong to the
// evaluator and stay valid until its next evaluation.
struct pricing_point {
    const double* condition;      // G(i)
    const double* jacobian;       // dG(i)/dp(j) at i + n*j
    const double* paper_share;    // S(i), mixed readership
    const double* d_paper_share;  // dS(i)/dp(j) at j + n*i
    const double* profit;         // pi(i); may be null for a reduced system
};

// Returns 0, or a negative value that ends the search (an interrupt).
using pricing_evaluator = int (*)(void* context, const double* price, pricing_point& point);

struct pricing_system {
    int32_t size;  // number of prices solved for
    pricing_evaluator evaluate;
    void* context;
    // When set: an evaluation of the conditions and readership alone (the
    // point's condition and paper_share), the same values as evaluate's. The
    // scaled solve uses it where hybrj asks for the conditions only.
    pricing_evaluator evaluate_conditions = nullptr;
};

// The scaled conditions F(i) = G(i) / S(i) and their Jacobian J^s (i + n*j).
void scale_conditions(const pricing_point& point, int32_t n, double* F, double* J);

// What makes a point an equilibrium: the scaled conditions vanish, every paper
// is read, and each owner's profit is locally concave in its own prices (the
// owner's block of the exact Jacobian, symmetrised, is negative definite).
struct verification {
    int32_t status;          // 0, or the evaluator's negative status
    bool verified;
    bool shares_positive;    // every S(i) positive and finite
    bool second_order;
    double residual;         // max |G(i)|
    double scaled_residual;  // max |G(i) / S(i)|
    double total_profit;     // sum of pi(i)
};

// The largest scaled residual accepted as a root: 64 solver tolerances relative
// to the price level. hybrj's own test bounds the relative step by tol, and the
// scaled conditions move by about alpha per unit of price, so a true root
// leaves |F| of order alpha * tol * |p| (about 1e-7 at most in practice), while
// points where a paper is priced out leave |F| of order one.
double verification_threshold(double tol, const double* price, int32_t n);

// owner[i] in 0 .. num_owner - 1 names the owner of paper i's cover price.
verification verify_equilibrium(const pricing_system& full, const int32_t* owner, int32_t num_owner,
                                const double* price, double tol);

struct solve_outcome {
    int info;             // hybrj's info; 0 also when the markup steps failed
    int32_t status;       // 0, or the evaluator's negative status
    int32_t evaluations;  // evaluations of the system made
};

// One solve from `price` (updated in place): up to 50 markup steps (alpha > 0),
// until a step below 1e-6, then hybrj on the scaled conditions with hybrj1's
// settings and at most max_evaluations calls of the conditions.
solve_outcome solve_scaled(const pricing_system& system, double alpha, double tol, int32_t max_evaluations,
                           double* price);

// Cholesky test of -(A + A^T)/2 for the k x k block of J (i + n*j layout) on
// the papers listed in `index`. work holds k*k doubles.
bool negative_definite_block(const double* J, int32_t n, const int32_t* index, int32_t k, double* work);
