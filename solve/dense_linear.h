// Small dense linear systems of the solve layer (n <= 26), by LAPACK
// (solve/lapack.h): a Cholesky test and factor, a symmetric positive definite
// solve and a least-squares solve, on column-major arrays that they
// overwrite.
#pragma once
#include <cstdint>

// The lower Cholesky factor of the symmetric n x n matrix A (its lower
// triangle read, at i + lda*j) in place (dpotrf). False, the factor
// unfinished, when A is not numerically positive definite: a pivot that is
// not positive, or not finite.
bool cholesky_factor(int32_t n, double* A, int32_t lda);

// Solves A x = b for symmetric positive definite A (n x n), by Cholesky
// factorization of D A D with D = diag(A)^(-1/2), so that papers whose shares
// differ by orders of magnitude do not lose digits to each other. b is
// overwritten by x. Returns false, leaving b unspecified, when A is not
// numerically positive definite.
bool solve_positive_definite(int32_t n, double* A, double* b);

struct least_squares_outcome {
    bool solved;   // false when the triangular factor is singular (rcond < eps)
    double rcond;  // 1 / (||R||_1 ||R^-1||_1) of the triangular factor R, 0 when singular
};

// Minimises ||A x - b||_2 by Householder QR (rows >= cols; dgeqrf, dormqr,
// dtrtrs). A (rows x cols)
// and b (rows) are overwritten; x gets cols values (NaN when not solved). For a
// square A, the condition number of R is within a factor cols of A's in the
// 1-norm (they are equal in the 2-norm).
least_squares_outcome solve_least_squares(int32_t rows, int32_t cols, double* A, double* b, double* x);
