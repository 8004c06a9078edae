/*
 * Factors and solves symmetric linear systems in which common parameters may touch every block,
 * while the local parameters of different blocks do not touch each other. Each block's locals are
 * eliminated by a small Cholesky factor, the remainder is gathered in a Schur complement over the
 * commons, and the solution runs back from the commons to the locals. Storage is allocated first,
 * then factored, then used for any number of solves. The rank check works in the same storage and
 * destroys a factor held there. Matrices are column-major, with commons before locals.
 */
#include "estimate/arrowhead.h"

#include <cmath>

#include "model/host_seam.h"

namespace {

int32_t locals_of(const arrowhead& a, int64_t m) { return static_cast<int32_t>(a.local_start[m + 1] - a.local_start[m]); }

// In-place Cholesky factor (lower triangle) of the n x n matrix L; false at a
// pivot not above rel_tol times its diagonal entry.
bool cholesky(double* L, int32_t n, double rel_tol)
{
    for (int32_t j = 0; j < n; ++j) {
        // Kept because the test compares what is left of the pivot with the entry it started from:
        // for rows (4, 2) and (2, 1) the second pivot is 1 - 1 = 0, and the matrix is refused.
        const double original = L[j + n * j];
        double d = original;
        for (int32_t k = 0; k < j; ++k) d -= L[j + n * k] * L[j + n * k];
        // Written as negations so that a NaN pivot fails too.
        if (!(d > 0) || !(d > rel_tol * original)) return false;
        const double root = std::sqrt(d);
        L[j + n * j] = root;
        for (int32_t i = j + 1; i < n; ++i) {
            double s = L[i + n * j];
            for (int32_t k = 0; k < j; ++k) s -= L[i + n * k] * L[j + n * k];
            L[i + n * j] = s / root;
        }
    }
    return true;
}

// x = (L L')^-1 x.
void cholesky_solve(const double* L, int32_t n, double* x)
{
    for (int32_t i = 0; i < n; ++i) {
        double s = x[i];
        for (int32_t k = 0; k < i; ++k) s -= L[i + n * k] * x[k];
        x[i] = s / L[i + n * i];
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int32_t k = i + 1; k < n; ++k) s -= L[k + n * i] * x[k];
        x[i] = s / L[i + n * i];
    }
}

// Totals in doubles over the blocks; largest sizes the scratch vector that holds one block's
// locals.
struct sizes {
    int64_t local, w, largest;
};

sizes sizes_of(const arrowhead& a)
{
    sizes s{0, 0, 0};
    for (int64_t m = 0; m < a.num_block; ++m) {
        const int64_t l = locals_of(a, m);
        s.local += l * l;
        s.w += l * a.num_common;
        if (l > s.largest) s.largest = l;
    }
    return s;
}

// The block's locals' part (plus lambda * scale) into D, and W = D^-1 N(locals, commons);
// false when D is not positive definite.
bool factor_block(const arrowhead& a, int64_t m, double lambda, const double* scale, double rel_tol,
                  arrowhead_factor& f)
{
    const int32_t c = a.num_common;
    const int32_t l = locals_of(a, m);
    const int32_t K = c + l;
    const double* blk = a.block + a.block_start[m];
    double* D = f.local + f.local_at[m];
    double* W = f.w + f.w_at[m];
    for (int32_t j = 0; j < l; ++j)
        for (int32_t i = 0; i < l; ++i) D[i + l * j] = blk[(c + i) + K * (c + j)];
    for (int32_t i = 0; i < l; ++i)
        D[i + l * i] += lambda * (scale != nullptr ? scale[a.local_start[m] + i] : 1.0);
    if (!cholesky(D, l, rel_tol)) return false;
    for (int32_t j = 0; j < c; ++j) {
        double* w = W + l * j;
        for (int32_t i = 0; i < l; ++i) w[i] = blk[(c + i) + K * j];
        cholesky_solve(D, l, w);
    }
    return true;
}

// The Schur complement of the commons: common + lambda * scale - sum of N(commons, locals) W
// over the blocks not skipped.
void schur_complement(const arrowhead& a, double lambda, const double* scale, const uint8_t* skip,
                      arrowhead_factor& f)
{
    const int32_t c = a.num_common;
    double* S = f.schur;
    for (int32_t e = 0; e < c * c; ++e) S[e] = a.common[e];
    for (int32_t i = 0; i < c; ++i) S[i + c * i] += lambda * (scale != nullptr ? scale[i] : 1.0);
    for (int64_t m = 0; m < a.num_block; ++m) {
        const int32_t l = locals_of(a, m);
        if (l == 0 || (skip != nullptr && skip[m])) continue;
        const int32_t K = c + l;
        const double* blk = a.block + a.block_start[m];
        const double* W = f.w + f.w_at[m];
        for (int32_t q = 0; q < c; ++q)
            for (int32_t p = q; p < c; ++p) {
                // With one common and one local, common entry 5, coupling 2 and local entry 4, W
                // is 0.5 and the entry becomes 5 - 2 * 0.5 = 4.
                double s = 0;
                for (int32_t i = 0; i < l; ++i) s += blk[(c + i) + K * p] * W[i + l * q];
                S[p + c * q] -= s;
            }
    }
    for (int32_t q = 0; q < c; ++q)
        for (int32_t p = q + 1; p < c; ++p) S[q + c * p] = S[p + c * q];
}

}  // namespace

// Has to count the same arrays as allocate_arrowhead_factor. With 3 commons and blocks of 2, 0 and
// 4 locals that is 20 + 18 + 9 + 14 = 61 doubles and 8 offsets.
std::size_t arrowhead_factor_bytes(const arrowhead& a)
{
    const sizes s = sizes_of(a);
    const int64_t c = a.num_common;
    return static_cast<std::size_t>(s.local + s.w + c * c + 2 * (c + s.largest)) * sizeof(double) +
           static_cast<std::size_t>(2 * (a.num_block + 1)) * sizeof(int64_t);
}

// Carves the arrays of doubles out of one allocation and both offset tables out of another. An f
// that already owns storage must be freed first, as its pointers are overwritten; local_start is
// borrowed, so that array must outlive f.
void allocate_arrowhead_factor(const arrowhead& a, arrowhead_factor& f)
{
    const sizes s = sizes_of(a);
    const int64_t c = a.num_common;
    f = arrowhead_factor{};
    f.num_common = a.num_common;
    f.num_block = a.num_block;
    f.local_start = a.local_start;
    const int64_t doubles = s.local + s.w + c * c + 2 * (c + s.largest);
    f.block = static_cast<double*>(host_malloc(static_cast<std::size_t>(doubles > 0 ? doubles : 1) * sizeof(double)));
    fail_alloc_check(f.block);
    f.index = static_cast<int64_t*>(host_malloc(static_cast<std::size_t>(2 * (a.num_block + 1)) * sizeof(int64_t)));
    fail_alloc_check(f.index);
    f.local_at = f.index;
    f.w_at = f.index + a.num_block + 1;
    f.local_at[0] = f.w_at[0] = 0;
    for (int64_t m = 0; m < a.num_block; ++m) {
        const int64_t l = locals_of(a, m);
        f.local_at[m + 1] = f.local_at[m] + l * l;
        f.w_at[m + 1] = f.w_at[m] + l * c;
    }
    f.local = f.block;
    f.w = f.local + s.local;
    f.schur = f.w + s.w;
    f.scratch = f.schur + c * c;
}

void free_arrowhead_factor(arrowhead_factor& f)
{
    host_free(f.block);
    host_free(f.index);
    f = arrowhead_factor{};
}

// The blocks come before the Schur complement, which reads their W. After false, f is only partly
// written and must not be used to solve.
bool factor_arrowhead(const arrowhead& a, double lambda, const double* scale, double rel_tol, arrowhead_factor& f)
{
    for (int64_t m = 0; m < a.num_block; ++m)
        if (locals_of(a, m) > 0 && !factor_block(a, m, lambda, scale, rel_tol, f)) return false;
    schur_complement(a, lambda, scale, nullptr, f);
    return cholesky(f.schur, a.num_common, rel_tol);
}

// Reduces the right side to the commons, solves for them, then corrects each block's own solution
// by W y. For rows (5, 2) and (2, 4) and right side (9, 6): y = (9 - 0.5 * 6) / 4 = 1.5, then the
// local is 6 / 4 - 0.5 * 1.5 = 0.75. It writes to f.scratch although f is const, so solves on one
// factor cannot run at the same time.
void solve_arrowhead(const arrowhead_factor& f, const double* rhs, double* out)
{
    const int32_t c = f.num_common;
    double* y = f.scratch;
    double* t = f.scratch + c;
    for (int32_t p = 0; p < c; ++p) y[p] = rhs[p];
    for (int64_t m = 0; m < f.num_block; ++m) {
        const int64_t first = f.local_start[m];
        const int32_t l = static_cast<int32_t>(f.local_start[m + 1] - first);
        const double* W = f.w + f.w_at[m];
        for (int32_t p = 0; p < c; ++p) {
            double s = 0;
            for (int32_t i = 0; i < l; ++i) s += W[i + l * p] * rhs[first + i];
            y[p] -= s;
        }
    }
    cholesky_solve(f.schur, c, y);
    for (int64_t m = 0; m < f.num_block; ++m) {
        const int64_t first = f.local_start[m];
        const int32_t l = static_cast<int32_t>(f.local_start[m + 1] - first);
        if (l == 0) continue;
        const double* W = f.w + f.w_at[m];
        // Copied before out is written, so rhs and out may be the same array.
        for (int32_t i = 0; i < l; ++i) t[i] = rhs[first + i];
        cholesky_solve(f.local + f.local_at[m], l, t);
        for (int32_t i = 0; i < l; ++i) {
            double s = t[i];
            for (int32_t p = 0; p < c; ++p) s -= W[i + l * p] * y[p];
            out[first + i] = s;
        }
    }
    for (int32_t p = 0; p < c; ++p) out[p] = y[p];
}

// Multiplies by the matrix without any lambda term. y must not overlap x, since the commons of y
// are written before the blocks read x. The coupling is read here from above the diagonal and in
// the factor from below it, so both triangles of a block must be filled.
void multiply_arrowhead(const arrowhead& a, const double* x, double* y)
{
    const int32_t c = a.num_common;
    for (int32_t p = 0; p < c; ++p) {
        double s = 0;
        for (int32_t q = 0; q < c; ++q) s += a.common[p + c * q] * x[q];
        y[p] = s;
    }
    for (int64_t m = 0; m < a.num_block; ++m) {
        const int64_t first = a.local_start[m];
        const int32_t l = locals_of(a, m);
        if (l == 0) continue;
        const int32_t K = c + l;
        const double* blk = a.block + a.block_start[m];
        for (int32_t p = 0; p < c; ++p) {
            double s = 0;
            for (int32_t i = 0; i < l; ++i) s += blk[p + K * (c + i)] * x[first + i];
            y[p] += s;
        }
        for (int32_t i = 0; i < l; ++i) {
            double s = 0;
            for (int32_t q = 0; q < c; ++q) s += blk[(c + i) + K * q] * x[q];
            for (int32_t j = 0; j < l; ++j) s += blk[(c + i) + K * (c + j)] * x[first + j];
            y[first + i] = s;
        }
    }
}

int64_t undetermined_parameters(const arrowhead& a, double rel_tol, double abs_tol, arrowhead_factor& f,
                                uint8_t* dropped)
{
    const int32_t c = a.num_common;
    const int64_t P = arrowhead_size(a);
    for (int64_t e = 0; e < P; ++e) dropped[e] = 0;
    int64_t count = 0;
    // A block that fails is marked in `skip` and left out of the Schur complement.
    uint8_t* skip = static_cast<uint8_t*>(host_malloc(static_cast<std::size_t>(a.num_block > 0 ? a.num_block : 1)));
    fail_alloc_check(skip);
    for (int64_t m = 0; m < a.num_block; ++m) {
        skip[m] = 0;
        // Lambda is 0 here, as a ridge would hide dependence. One failed pivot marks every local
        // of the block, so a block of 3 adds 3.
        if (locals_of(a, m) == 0 || factor_block(a, m, 0.0, nullptr, rel_tol, f)) continue;
        skip[m] = 1;
        for (int64_t e = a.local_start[m]; e < a.local_start[m + 1]; ++e) dropped[e] = 1;
        count += locals_of(a, m);
    }
    schur_complement(a, 0.0, nullptr, skip, f);
    host_free(skip);
    // In order: a common parameter spanned by those kept before it is marked
    // and its column left out of the factor.
    double* L = f.schur;
    for (int32_t j = 0; j < c; ++j) {
        // Taken from before the elimination, so a common absorbed by the locals shows up as a
        // small remainder: common entry 4, coupling 2 and local entry 1 leave 4 - 4 = 0.
        const double original = a.common[j + c * j];
        double d = L[j + c * j];
        for (int32_t k = 0; k < j; ++k) d -= L[j + c * k] * L[j + c * k];
        if (!(original > abs_tol) || !(d > rel_tol * original)) {
            dropped[j] = 1;
            ++count;
            // A zero column adds nothing to the sums of later columns, which are thus tested only
            // against the commons kept.
            for (int32_t i = j; i < c; ++i) L[i + c * j] = 0;
            continue;
        }
        const double root = std::sqrt(d);
        L[j + c * j] = root;
        for (int32_t i = j + 1; i < c; ++i) {
            double s = L[i + c * j];
            for (int32_t k = 0; k < j; ++k) s -= L[i + c * k] * L[j + c * k];
            L[i + c * j] = s / root;
        }
    }
    return count;
}
