// Maximising a log-likelihood with its exact information matrix: Newton
// steps damped in the Levenberg-Marquardt way, a trust region in its lambda
// form, kept inside bounds; the verdict comes from the point itself, not from
// the iteration: a verified maximum is one where the information matrix is
// positive definite and the Newton step is below the tolerance in the
// information's own metric, sqrt(g' N^-1 g) <= tol (about tol standard
// errors).
#pragma once
#include <cstdint>

#include "estimate/arrowhead.h"
#include "model/exit_flag.h"
#include "model/work_status.h"

// Exit flags: those of the research solves (model/exit_flag.h).

// One point, as the oracle fills it.
struct likelihood_state {
    double loglik;
    double* gradient;  // P
    arrowhead info;    // minus the Hessian
};

struct likelihood_oracle {
    void* context;
    // Evaluates at x into state[buffer] (buffer 0 or 1).
    work_status (*evaluate)(void* context, const double* x, int buffer);
    likelihood_state state[2];
};

struct maximize_options {
    int32_t max_iterations;
    double tolerance;      // on sqrt(g' N^-1 g)
    const double* lower;   // P bounds (-inf, +inf for none); steps stay strictly inside
    const double* upper;
    // Below the objective's rounding, Newton steps go on while each cuts the
    // Newton norm by this factor at least: 0.5 on an exact Hessian; nearer 1
    // on a Gauss-Newton matrix, whose steps converge linearly.
    double rounding_rate = 0.5;
};

struct maximize_result {
    int32_t exit_flag;
    int32_t iterations;     // accepted steps
    int32_t evaluations;
    int32_t buffer;         // the state holding the final point
    double loglik;
    double gradient_norm;   // max |g|
    double newton_norm;     // sqrt(g' N^-1 g), NaN where N is not positive definite
};

// Bytes of the working store of maximize_likelihood for P parameters.
inline int64_t maximize_work_doubles(int64_t P) { return 5 * P; }

// From x (inside the bounds) to the final point, written back into x. f is
// the factor store of the oracle's arrowhead; work has maximize_work_doubles(P).
work_status maximize_likelihood(likelihood_oracle& o, double* x, const maximize_options& opt, arrowhead_factor& f,
                                double* work, maximize_result& r);

// Pivots accepted by the factorizations, relative to their diagonal entries.
inline constexpr double pivot_tolerance = 1e-12;

// Inverse information V = N^-1 and the sandwich V M V, column by column:
// se (P) and robust_se (P) always; the first `columns` columns of V and of
// V M V into cov and robust (P x columns each) when they are not null. f must
// hold the factor of N (lambda 0). work has 2P doubles.
void covariance_columns(const arrowhead& meat, const arrowhead_factor& f, int64_t columns, double* se,
                        double* robust_se, double* cov, double* robust, double* work);
