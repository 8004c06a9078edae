#include "solve/dense_linear.h"

#include <cfloat>
#include <cmath>

#include "model/host_seam.h"
#include "solve/lapack.h"

bool cholesky_factor(int32_t n, double* A, int32_t lda)
{
    const int size = n, ld = lda;
    int info = 0;
    dpotrf_("L", &size, A, &ld, &info, 1);
    // dpotrf stops at a pivot that is not positive (or NaN); an infinite one
    // it takes, and then the factor is not finite.
    if (info != 0) return false;
    for (int32_t c = 0; c < n; ++c)
        if (!std::isfinite(A[c + lda * c])) return false;
    return true;
}

bool solve_positive_definite(int32_t n, double* A, double* b)
{
    double* scale = alloc_doubles(n);
    bool ok = true;
    for (int32_t i = 0; i < n && ok; ++i) {
        const double a = A[i + n * i];
        ok = a > 0 && std::isfinite(a);
        if (ok) scale[i] = 1 / std::sqrt(a);
    }
    if (ok) {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) A[i + n * j] = scale[i] * A[i + n * j] * scale[j];
        for (int32_t i = 0; i < n; ++i) b[i] = scale[i] * b[i];
        ok = cholesky_factor(n, A, n);
    }
    if (ok) {
        const int size = n, one = 1;
        int info = 0;
        dpotrs_("L", &size, &one, A, &size, b, &size, &info, 1);
        for (int32_t i = 0; i < n; ++i) b[i] = scale[i] * b[i];
    }
    host_free(scale);
    return ok;
}

least_squares_outcome solve_least_squares(int32_t rows, int32_t cols, double* A, double* b, double* x)
{
    const int m = rows, k = cols, one = 1;
    int info = 0;
    // Q R by Householder reflections (dgeqrf), then Q^T b (dormqr); tau and
    // the work of both (cols values each, their unblocked forms), then R's
    // inverse for its condition.
    double* store = alloc_doubles(2 * cols + cols * cols);
    double* tau = store;
    double* work = tau + cols;
    double* inverse = work + cols;
    const int lwork = k > 1 ? k : 1;
    dgeqrf_(&m, &k, A, &m, tau, work, &lwork, &info);
    dormqr_("L", "T", &m, &one, &k, A, &m, tau, b, &m, work, &lwork, &info, 1, 1);

    // 1-norm condition of R from its explicit inverse (dtrtri).
    least_squares_outcome out{false, 0};
    bool finite = true;
    for (int32_t c = 0; c < cols; ++c) finite = finite && std::isfinite(A[c + rows * c]) && A[c + rows * c] != 0;
    if (finite) {
        for (int32_t j = 0; j < cols; ++j)
            for (int32_t i = 0; i < cols; ++i) inverse[i + cols * j] = i <= j ? A[i + rows * j] : 0.0;
        dtrtri_("U", "N", &k, inverse, &k, &info, 1, 1);
        double norm_r = 0, norm_inverse = 0;
        for (int32_t j = 0; j < cols; ++j) {
            double column = 0, inverse_column = 0;
            for (int32_t i = 0; i <= j; ++i) {
                column += std::fabs(A[i + rows * j]);
                inverse_column += std::fabs(inverse[i + cols * j]);
            }
            norm_r = std::fmax(norm_r, column);
            norm_inverse = std::fmax(norm_inverse, inverse_column);
        }
        out.rcond = info == 0 ? 1 / (norm_r * norm_inverse) : 0;
        if (!std::isfinite(out.rcond)) out.rcond = 0;
    }
    out.solved = out.rcond >= DBL_EPSILON;
    if (out.solved) {
        // R x = (Q^T b)(1 .. cols).
        for (int32_t c = 0; c < cols; ++c) x[c] = b[c];
        dtrtrs_("U", "N", "N", &k, &one, A, &m, x, &k, &info, 1, 1, 1);
    } else {
        for (int32_t c = 0; c < cols; ++c) x[c] = NAN;
    }
    host_free(store);
    return out;
}
