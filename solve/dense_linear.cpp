#include "solve/dense_linear.h"

#include <cfloat>
#include <cmath>

#include "model/host_seam.h"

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
    }
    // Lower Cholesky factor L in the lower triangle.
    for (int32_t c = 0; c < n && ok; ++c) {
        double d = A[c + n * c];
        for (int32_t q = 0; q < c; ++q) d -= A[c + n * q] * A[c + n * q];
        ok = d > 0 && std::isfinite(d);
        if (!ok) break;
        const double root = std::sqrt(d);
        A[c + n * c] = root;
        for (int32_t r = c + 1; r < n; ++r) {
            double v = A[r + n * c];
            for (int32_t q = 0; q < c; ++q) v -= A[r + n * q] * A[c + n * q];
            A[r + n * c] = v / root;
        }
    }
    if (ok) {
        for (int32_t i = 0; i < n; ++i) {  // L y = b
            double v = b[i];
            for (int32_t q = 0; q < i; ++q) v -= A[i + n * q] * b[q];
            b[i] = v / A[i + n * i];
        }
        for (int32_t i = n - 1; i >= 0; --i) {  // L^T z = y
            double v = b[i];
            for (int32_t q = i + 1; q < n; ++q) v -= A[q + n * i] * b[q];
            b[i] = v / A[i + n * i];
        }
        for (int32_t i = 0; i < n; ++i) b[i] = scale[i] * b[i];
    }
    host_free(scale);
    return ok;
}

least_squares_outcome solve_least_squares(int32_t rows, int32_t cols, double* A, double* b, double* x)
{
    // Householder reflections H = I - beta v v^T, v stored below the diagonal
    // with v(k) = 1 implied; R on and above it.
    for (int32_t k = 0; k < cols; ++k) {
        double* a = A + rows * k;
        double norm = 0;
        for (int32_t r = k; r < rows; ++r) norm = std::hypot(norm, a[r]);
        if (norm == 0) continue;
        const double alpha = a[k] > 0 ? -norm : norm;
        const double v0 = a[k] - alpha;
        for (int32_t r = k + 1; r < rows; ++r) a[r] /= v0;
        const double beta = -v0 / alpha;
        a[k] = alpha;
        auto reflect = [&](double* y) {
            double dot = y[k];
            for (int32_t r = k + 1; r < rows; ++r) dot += a[r] * y[r];
            dot *= beta;
            y[k] -= dot;
            for (int32_t r = k + 1; r < rows; ++r) y[r] -= dot * a[r];
        };
        for (int32_t j = k + 1; j < cols; ++j) reflect(A + rows * j);
        reflect(b);
    }

    // 1-norm condition of R from its explicit inverse.
    least_squares_outcome out{false, 0};
    double* inverse = alloc_doubles(cols * cols, true);
    bool finite = true;
    for (int32_t k = 0; k < cols; ++k) finite = finite && std::isfinite(A[k + rows * k]) && A[k + rows * k] != 0;
    if (finite) {
        double norm_r = 0, norm_inverse = 0;
        for (int32_t j = 0; j < cols; ++j) {
            double column = 0;
            for (int32_t i = 0; i <= j; ++i) column += std::fabs(A[i + rows * j]);
            norm_r = std::fmax(norm_r, column);
            // Column j of R^-1 by back substitution on e(j).
            double* z = inverse + cols * j;
            for (int32_t i = j; i >= 0; --i) {
                double v = i == j ? 1.0 : 0.0;
                for (int32_t q = i + 1; q <= j; ++q) v -= A[i + rows * q] * z[q];
                z[i] = v / A[i + rows * i];
            }
            column = 0;
            for (int32_t i = 0; i <= j; ++i) column += std::fabs(z[i]);
            norm_inverse = std::fmax(norm_inverse, column);
        }
        out.rcond = 1 / (norm_r * norm_inverse);
        if (!std::isfinite(out.rcond)) out.rcond = 0;
    }
    host_free(inverse);
    out.solved = out.rcond >= DBL_EPSILON;
    if (!out.solved) {
        for (int32_t k = 0; k < cols; ++k) x[k] = NAN;
        return out;
    }
    for (int32_t i = cols - 1; i >= 0; --i) {
        double v = b[i];
        for (int32_t q = i + 1; q < cols; ++q) v -= A[i + rows * q] * x[q];
        x[i] = v / A[i + rows * i];
    }
    return out;
}
