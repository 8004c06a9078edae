// The exit flags of the research solves (solve/ownership_equilibrium.h) and of
// the estimator (estimate/maximize.h), after the host's own equation solvers:
// one set of values, which the toolbox reads the same way for both.
#pragma once
#include <cstdint>

enum : int32_t {
    exit_verified = 1,     // a verified equilibrium, or a verified maximum
    exit_limit = 0,        // not verified when the evaluations (solve) or iterations (estimator) ran out
    exit_not_solved = -2,  // not verified: the conditions do not vanish or a paper is not read (solve),
                           // no step raised the log-likelihood (estimator)
    exit_not_maximum = -3, // as -2, where the conditions vanish but some owner's profit is not locally
                           // maximal (solve), or the information is not positive definite (estimator)
};
