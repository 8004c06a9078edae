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
#include <cstddef>
#include <cstdint>

#include "model/work_status.h"

// One evaluation of a pricing system at trial prices. The arrays belong to the
// evaluator and stay valid until its next evaluation.
struct pricing_point {
    const double* condition;      // G(i)
    const double* jacobian;       // dG(i)/dp(j) at i + n*j
    const double* paper_share;    // S(i), mixed readership
    const double* d_paper_share;  // dS(i)/dp(j) at j + n*i
    const double* profit;         // pi(i); may be null for a reduced system
};

// Returns interrupted where an interrupt is pending: that ends the search.
using pricing_evaluator = work_status (*)(void* context, const double* price, pricing_point& point);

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
    work_status status;      // interrupted: the evaluation stopped, nothing else is set
    bool verified;
    bool shares_positive;    // every S(i) positive and finite
    bool second_order;
    double residual;         // max |G(i)|; NaN where the conditions are not finite
    double scaled_residual;  // max |G(i) / S(i)|; NaN also where a paper is not read
    double total_profit;     // sum of pi(i)
    double threshold;        // verification_threshold at the point
    bool conditions_finite;  // prices and conditions finite
    bool finite;             // and the Jacobian too
    int32_t unread;          // the first paper whose S(i) is not positive and finite, or -1
};

// Whether the conditions vanish at a point, read, with a Jacobian to judge
// the second order by: a point that fails only the second-order test.
inline bool vanishing_root(const verification& v)
{
    return v.finite && v.shares_positive && v.scaled_residual <= v.threshold;
}

// The largest scaled residual accepted as a root: 64 sqrt(eps) relative to the
// price level, whatever tolerance stopped the solver. hybrj1 at its own
// tolerance sqrt(eps) leaves |F| of order alpha * sqrt(eps) * |p| at a true
// root, Newton steps there leave rounding, and points where a paper is priced
// out leave |F| of order one. A looser step tolerance only stops the solver
// sooner; the point is then polished before it is judged (search_start).
inline constexpr double verification_tolerance = 1.4901161193847656e-08;  // sqrt(DBL_EPSILON), 2^-26
double verification_threshold(const double* price, int32_t n);

// owner[i] in 0 .. num_owner - 1 names the owner of paper i's cover price.
verification verify_equilibrium(const pricing_system& full, const int32_t* owner, int32_t num_owner,
                                const double* price);

struct solve_outcome {
    int info;             // hybrj's info; 0 also when the markup steps failed
    work_status status;   // interrupted: an evaluation stopped the solve
    int32_t evaluations;  // evaluations of the system made
    bool markup_cut;      // guarded markup steps stopped where they began to diverge
    bool markup_settled;  // the markup steps ended on a step below 1e-6 (hybrj did not run)
};

// How the markup steps of solve_scaled end. plain: after 50 steps or a step
// below 1e-6. guarded: also where max |F| has grown to more than
// markup_growth times the least met so far, going back to that point: near a
// root of strongly coupled conditions (one owner of papers that complement
// each other) the iteration p <- p + F / alpha diverges geometrically, and
// from a plateau where every household reads every paper (F = 1) it
// overshoots to where nobody does and back, so that hybrj starts where the
// conditions are flat. A guarded solve that settles (a step below 1e-6)
// returns without hybrj, for Newton steps to finish: hybrj's first trust
// region is scaled to the price level and can leave a near root for a point
// where readership underflows.
enum class markup_steps { plain, guarded };
inline constexpr double markup_growth = 8;

// One solve from `price` (updated in place): up to 50 markup steps (alpha > 0),
// until a step below 1e-6, then hybrj on the scaled conditions with hybrj1's
// settings and at most max_evaluations calls of the conditions.
solve_outcome solve_scaled(const pricing_system& system, double alpha, double tol, int32_t max_evaluations,
                           double* price, markup_steps steps = markup_steps::plain);

// Newton steps on the scaled conditions F = G / S with their exact Jacobian,
// while each step lowers max |F| (at most 8): from a point near a root they
// reach it to rounding. Returns interrupted where an evaluation was.
work_status polish_root(const pricing_system& system, double* price);

// One start of the search, from `price` (updated in place to the point kept):
// 1. the start itself, polished: a start at an equilibrium ends there;
// 2. guarded markup steps, then hybrj at tolerance tol (a settled markup run
//    goes to the polish at once), polished;
// 3. where the guard stopped the markup steps, the plain steps and hybrj as
//    well, polished.
// Each point is verified; the first verified one is kept, otherwise the best
// (better_unverified). info is hybrj's at the point kept, 0 where none ran.
// plain_too false leaves step 3 out, for a caller that has run it already.
struct start_options {
    double alpha;
    double tol;               // hybrj's, on the relative step
    int32_t max_evaluations;  // of the conditions by each hybrj run
    bool plain_too;
};
struct start_outcome {
    work_status status;   // interrupted: an evaluation stopped the search
    int info;
    verification check;   // of the point kept
};
start_outcome search_start(const pricing_system& system, const int32_t* owner, int32_t num_owner,
                           const start_options& options, double* price);

// Bytes that search_start holds at most at once (n prices), and what one scaled
// solve holds.
std::size_t search_start_bytes(int32_t n);
std::size_t scaled_solve_bytes(int32_t n);

// Whether the point of check a is the better one to report when neither is
// verified: a root that fails the second-order test first, then the smallest
// scaled residual.
bool better_unverified(const verification& a, const verification& b);

// The k-th point (k >= 1) of the Halton sequence in [0, 1) on coordinate i
// (n <= 26): further starts of a search.
double halton_point(int32_t i, int32_t k);

// How many starts a search runs at most before it gives up on finding a
// verified equilibrium, however few the caller asked for: where the fixed
// starts all fail, points of the Halton sequence go on to this count.
inline constexpr int32_t unverified_search_starts = 20;

// Cholesky test of -(A + A^T)/2 for the k x k block of J (i + n*j layout) on
// the papers listed in `index`. work holds k*k doubles.
bool negative_definite_block(const double* J, int32_t n, const int32_t* index, int32_t k, double* work);
