// Qualities from observed readership: the q at which the model's mixed
// readership at given prices equals the observed shares S*.
//
// Newton's method on the log-odds of the shares,
//     F(i) = log(S(i) / (1 - S(i))) - log(S*(i) / (1 - S*(i))),
// with the exact response dS(i)/dq(j) = C(i, j), the households' covariance of
// reading i and reading j (the mix of the types' covariances; equal to
// -dS(i)/dp(j) / alpha), so dF(i)/dq(j) = C(i, j) / (S(i) (1 - S(i))). With
// independent reading (no pair costs) and one household type the log-odds are
// linear in q and one step is exact. The shares, their complements and C come
// from the moments of "reads i" for papers read by at most half the
// households and "does not read i" for the others, each a sum of positive
// terms, so that shares within 1e-300 of 0 or 1 keep their digits. Steps are
// halved until |F|^2 falls (Armijo); C is positive definite, so every Newton
// step is a descent direction.
//
// Which shares can be matched. S is the gradient in q of the households'
// expected log-sum over reading sets, a strictly convex function whose
// gradient takes every value in the open unit cube (all 2^n reading sets have
// positive probability, for either household type). So every S* with each
// share strictly between 0 and 1 is matched by exactly one q, whatever the
// shares sum to (up to n: households may read every paper); no other S* is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/market.h"
#include "model/work_status.h"

struct inversion_options {
    double tol;              // on max |F(i)|; 1e-12 matches each share and its complement to that relative error
    int32_t max_iterations;  // Newton steps
    bool by_reading_sets = false;  // over the reading sets even where class counts apply (the reference)
};

enum : int32_t {
    inversion_converged = 1,
    inversion_iteration_limit = 0,  // max_iterations steps without reaching tol
    inversion_stalled = -1,         // no step length reduced |F|: rounding or extreme shares
    inversion_singular = -2,        // the response matrix is not numerically positive definite
    inversion_bad_share = -3,       // some S*(i) is not strictly between 0 and 1
};

struct inversion_outcome {
    work_status work;     // interrupted: an interrupt stopped the inversion; nothing else is set, no output is written
    int32_t status;
    int32_t iterations;   // Newton steps taken
    int32_t evaluations;  // demand evaluations
    double residual;      // max |F(i)| at the result
    double share_error;   // max |S(i) - S*(i)| / S*(i) at the result
};

// quality: n values, the start on entry (when start_given) and the result on
// exit; without a start, the log-odds of independent reading at the type mix's
// mean utility. share: n values, the mixed readership at the result.
// Bytes that invert_quality allocates for n papers, all alive at once.
std::size_t inversion_bytes(int32_t num_paper);
// The same for the market as invert_quality evaluates it (by class counts
// where ownership_by_class_counts takes it, pricing/class_count_ownership.h).
template <class M> std::size_t inversion_bytes(const M& m);

template <class M>
inversion_outcome invert_quality(const M& m, const double* price, const double* target_share,
                                 const inversion_options& options, bool start_given, double* quality, double* share);
