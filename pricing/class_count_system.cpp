// Pricing conditions and Jacobian by class counts; the method is described in
// pricing/class_count_system.h, the class carries in model/class_count.cpp.
//
// Tilt. Give every paper k a weight x(k) exp(eps w(k)) and differentiate at
// eps = 0 with the normalization held fixed: the derivative of the share of
// any family of sets is the share weighted by W = sum over members of w. In
// a carry X(t + 1, q) = X(t, q) + R(t, q) X(t, q - 1) the first-order parts
// follow X'(t + 1, q) = X'(t, q) + R(t, q) (X'(t, q - 1) + w(t) X(t, q - 1)).
// The tilt of a class polynomial is F'(m, q); F'(m, q) / F(m, q) is the mean
// of W over that class's q-subsets, and the tilt of the count distribution in
// the other classes enters through those means. E[W x_i x_j] is the tilt of
// M2(i, j); E[W x_i] = sum over k of w(k) M2(k, i) and E[W] = sum of w(k) S(k).
#include "pricing/class_count_system.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "model/block_layout.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/conditions.h"
#include "pricing/ownership.h"

namespace {

// The pairs of classes a < b, in order 01 02 03 12 13 23 for four classes;
// the first pair_count(C) are those of C classes.
struct class_pairs {
    int32_t a[max_class_pairs];
    int32_t b[max_class_pairs];
};
constexpr class_pairs pairs_in_order()
{
    class_pairs p{};
    int32_t at = 0;
    for (int32_t a = 0; a < max_classes; ++a)
        for (int32_t b = a + 1; b < max_classes; ++b) {
            p.a[at] = a;
            p.b[at++] = b;
        }
    return p;
}
constexpr class_pairs pairs = pairs_in_order();
constexpr const int32_t (&pair_a)[max_class_pairs] = pairs.a;
constexpr const int32_t (&pair_b)[max_class_pairs] = pairs.b;

inline int32_t pair_count(int32_t classes) { return class_pair_count(classes); }
inline int32_t vector_start(const class_count_workspace& c, int32_t k) { return c.class_start[k] + k; }

// Forward tilt of the prefix polynomials of class c, and the tilt means.
void prefix_tilt(class_count_system& w, int32_t c)
{
    const class_count_workspace& cc = w.counts;
    const int32_t m = cc.class_size[c];
    const int32_t s = m + 1;
    const int32_t* pos = cc.order + cc.class_start[c];
    const double* R = cc.ratio + cc.square_start[c];
    const double* F = cc.prefix + cc.square_start[c];
    double* Ft = w.prefix_tilt + cc.square_start[c];
    for (int32_t q = 0; q < s; ++q) Ft[q] = 0;
    for (int32_t t = 0; t < m; ++t) {
        const double wt = w.weight[pos[t]];
        const double* f = F + s * t;
        const double* ft = Ft + s * t;
        double* g = Ft + s * (t + 1);
        const double* r = R + s * t;
        g[0] = 0;
        for (int32_t q = 1; q <= t + 1; ++q) g[q] = ft[q] + r[q] * (ft[q - 1] + wt * f[q - 1]);
        for (int32_t q = t + 2; q < s; ++q) g[q] = 0;
    }
    const double* top = F + s * m;
    const double* top_tilt = Ft + s * m;
    double* mean = w.poly_tilt_mean + vector_start(cc, c);
    for (int32_t q = 0; q < s; ++q) mean[q] = top_tilt[q] / top[q];
}

// Pair marginals of type h's count distribution and, when tilted, the class
// and pair marginals weighted by the other classes' tilt means.
template <int32_t C> void grid_marginals(class_count_system& w, int32_t h)
{
    const class_count_workspace& cc = w.counts;
    const int32_t G = cc.grid_size;
    const int32_t pairs = pair_count(C);
    const int32_t vectors = cc.num_paper + C;
    const double* P = cc.grid + G * h;
    double* pm = w.pair_marginal + w.pair_cells * h;
    double* pt = w.pair_tilt + w.pair_cells * h;
    double* ct = w.class_tilt + vectors * h;
    const double* mean[C];
    for (int32_t c = 0; c < C; ++c) mean[c] = w.poly_tilt_mean + vector_start(cc, c);
    for (int32_t e = 0; e < w.pair_cells; ++e) pm[e] = 0;
    if (w.tilted) {
        for (int32_t e = 0; e < w.pair_cells; ++e) pt[e] = 0;
        for (int32_t e = 0; e < vectors; ++e) ct[e] = 0;
    }
    int32_t k[C] = {};
    for (int32_t g = 0; g < G; ++g) {
        const double p = P[g];
        for (int32_t a = 0; a < pairs; ++a) {
            const int32_t x = pair_a[a], y = pair_b[a];
            pm[w.pair_start[a] + k[x] + (cc.class_size[x] + 1) * k[y]] += p;
        }
        if (w.tilted) {
            double tm[C];
            for (int32_t c = 0; c < C; ++c) tm[c] = mean[c][k[c]];
            for (int32_t c = 0; c < C; ++c) {
                double others = 0;
                for (int32_t o = 0; o < C; ++o)
                    if (o != c) others += tm[o];
                ct[vector_start(cc, c) + k[c]] += p * others;
            }
            for (int32_t a = 0; a < pairs; ++a) {
                const int32_t x = pair_a[a], y = pair_b[a];
                double others = 0;
                for (int32_t o = 0; o < C; ++o)
                    if (o != x && o != y) others += tm[o];
                pt[w.pair_start[a] + k[x] + (cc.class_size[x] + 1) * k[y]] += p * others;
            }
        }
        for (int32_t c = 0; c < C; ++c) {
            if (++k[c] <= cc.class_size[c]) break;
            k[c] = 0;
        }
    }
}

// The same sums over the time-of-day grid, line by line (visit_count_lines):
// the terms normalized as class_count_demand does, each added as there.
struct daypart_marginals {
    class_count_system* w;
    double total;
    double* pm;
    double* pt;
    double* ct;
    const double* mean[max_classes];
};

void add_marginal_line(void* context, const int32_t* line, const double* term)
{
    auto& a = *static_cast<daypart_marginals*>(context);
    class_count_system& w = *a.w;
    const class_count_workspace& cc = w.counts;
    // The model whose grid is visited by lines (model_traits::grid_by_lines).
    constexpr int32_t C = class_total<daypart_market>, pairs = class_pair_count(C);
    static_assert(model_traits<daypart_market>::grid_by_lines && C == 4);
    int32_t k[C] = {0, line[1], line[2], line[3]};
    for (k[0] = 0; k[0] <= cc.class_size[0]; ++k[0]) {
        if (term[k[0]] == 0) continue;  // adds nothing to any sum
        const double p = term[k[0]] / a.total;
        for (int32_t b = 0; b < pairs; ++b) {
            const int32_t x = pair_a[b], y = pair_b[b];
            a.pm[w.pair_start[b] + k[x] + (cc.class_size[x] + 1) * k[y]] += p;
        }
        if (!w.tilted) continue;
        double tm[C];
        for (int32_t c = 0; c < C; ++c) tm[c] = a.mean[c][k[c]];
        for (int32_t c = 0; c < C; ++c) {
            double others = 0;
            for (int32_t o = 0; o < C; ++o)
                if (o != c) others += tm[o];
            a.ct[vector_start(cc, c) + k[c]] += p * others;
        }
        for (int32_t b = 0; b < pairs; ++b) {
            const int32_t x = pair_a[b], y = pair_b[b];
            double others = 0;
            for (int32_t o = 0; o < C; ++o)
                if (o != x && o != y) others += tm[o];
            a.pt[w.pair_start[b] + k[x] + (cc.class_size[x] + 1) * k[y]] += p * others;
        }
    }
}

template <class M> void daypart_grid_marginals(const M& m, class_count_system& w, int32_t h)
{
    class_count_workspace& cc = w.counts;
    constexpr int32_t C = class_total<M>;
    const int32_t vectors = cc.num_paper + C;
    daypart_marginals a{&w, cc.count_total[h], w.pair_marginal + w.pair_cells * h, w.pair_tilt + w.pair_cells * h,
                        w.class_tilt + vectors * h, {}};
    for (int32_t c = 0; c < C; ++c) a.mean[c] = w.poly_tilt_mean + vector_start(cc, c);
    for (int32_t e = 0; e < w.pair_cells; ++e) a.pm[e] = 0;
    if (w.tilted) {
        for (int32_t e = 0; e < w.pair_cells; ++e) a.pt[e] = 0;
        for (int32_t e = 0; e < vectors; ++e) a.ct[e] = 0;
    }
    visit_count_lines(m, cc, h, add_marginal_line, &a);
}

// Carries of class c for type h: R(t, q + 1) K(t + 1, q + 1) and, tilted, the
// backward tilt and its carry.
void class_carries(class_count_system& w, int32_t c, int32_t h)
{
    const class_count_workspace& cc = w.counts;
    const int32_t m = cc.class_size[c];
    const int32_t s = m + 1;
    const int32_t* pos = cc.order + cc.class_start[c];
    const double* R = cc.ratio + cc.square_start[c];
    const double* top = cc.prefix + cc.square_start[c] + s * m;
    const double* K = cc.backward + cc.square_total * h + cc.square_start[c];
    double* RK = w.carry + cc.square_total * h + cc.square_start[c];
    for (int32_t t = 0; t < m; ++t) {
        const double* r = R + s * t;
        const double* next = K + s * (t + 1);
        double* out = RK + s * t;
        for (int32_t q = 0; q <= t; ++q) out[q] = r[q + 1] * next[q + 1];
    }
    if (!w.tilted) return;
    const double* tilt = w.class_tilt + (cc.num_paper + cc.num_class) * h + vector_start(cc, c);
    double* Kt = w.backward_tilt + cc.square_total * h + cc.square_start[c];
    double* RKt = w.carry_tilt + cc.square_total * h + cc.square_start[c];
    double* kt_top = Kt + s * m;
    for (int32_t q = 0; q < s; ++q) kt_top[q] = tilt[q] / top[q];
    for (int32_t t = m - 1; t >= 0; --t) {
        const double wt = w.weight[pos[t]];
        const double* r = R + s * t;
        const double* next = K + s * (t + 1);
        const double* next_tilt = Kt + s * (t + 1);
        double* here = Kt + s * t;
        double* out = RKt + s * t;
        for (int32_t q = 0; q <= t; ++q) {
            out[q] = r[q + 1] * (next_tilt[q + 1] + wt * next[q + 1]);
            here[q] = next_tilt[q] + out[q];
        }
        for (int32_t q = t + 1; q < s; ++q) here[q] = 0;
    }
}

// Cell plane k of type h (k: 0 in-in, 1 out-out, 2 in-out, 3 out-in), row i
// (paper i first): P(i ..., j ...) at j of the row. Plane 3 is plane 2
// transposed, so that every cell of (i, j) lies in row i of its plane.
inline double* cell_row(double* cells, int32_t n, int32_t k, int32_t h, int32_t i)
{
    return cells + n * i + n * n * (h + 2 * k);
}
inline const double* cell_row(const double* cells, int32_t n, int32_t k, int32_t h, int32_t i)
{
    return cells + n * i + n * n * (h + 2 * k);
}

// Writes the four cells of (i, j) and the mirrored ones of (j, i).
inline void store_cells(double* cells, int32_t n, int32_t h, int32_t i, int32_t j, double in_in, double in_out,
                        double out_in, double out_out)
{
    cell_row(cells, n, 0, h, i)[j] = cell_row(cells, n, 0, h, j)[i] = in_in;
    cell_row(cells, n, 1, h, i)[j] = cell_row(cells, n, 1, h, j)[i] = out_out;
    cell_row(cells, n, 2, h, i)[j] = cell_row(cells, n, 3, h, j)[i] = in_out;
    cell_row(cells, n, 3, h, i)[j] = cell_row(cells, n, 2, h, j)[i] = out_in;
}

// The sums of the pair cells, for each lane l in [0, lanes) and over q in
// [0, len) in ascending order, X(q, l) at l + ld * q:
//   out[0] = sum X0 y0, out[1] = X0 y1, out[2] = X1 y0, out[3] = X1 y1,
// and with the tilts (the first-order parts of both factors)
//   out[4] = sum XT0 y0 + X0 yT0, out[5] = XT0 y1 + X0 yT1, out[6] = XT1 y0 + X1 yT0, out[7] = XT1 y1 + X1 yT1.
// Each lane is a sum of its own, so a block of lanes runs in vector registers
// with every sum in the order of the scalar loop.
struct lane_sums {
    const double* X[2];
    const double* XT[2];
    int32_t ld;
    const double* y[2];
    const double* yT[2];
    int32_t len;
    double* out[8];
};

// Two lanes in one register (SSE2 on every x86-64, NEON on arm64): each lane's
// multiplications and additions are the scalar ones, in the same order.
#if defined(__GNUC__)
typedef double lane_pair __attribute__((vector_size(16)));
#else
// Compilers without GCC's vector types (MSVC for MATLAB on Windows): the same
// two lanes as a pair of doubles, the same operations on each.
struct lane_pair {
    double v[2];
};
inline lane_pair operator*(lane_pair a, lane_pair b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline lane_pair operator+(lane_pair a, lane_pair b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline lane_pair& operator+=(lane_pair& a, lane_pair b) { return a = a + b; }
#endif

inline lane_pair load_pair(const double* p)
{
    lane_pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_pair(double* p, lane_pair v) { std::memcpy(p, &v, sizeof v); }
inline lane_pair both(double x) { return lane_pair{x, x}; }

// Four lanes from l: the four sums of the pair cells.
inline void cell_sums_four(const lane_sums& a, int32_t l)
{
    lane_pair s[4][2] = {};
    for (int32_t q = 0; q < a.len; ++q) {
        const double* x0 = a.X[0] + l + a.ld * q;
        const double* x1 = a.X[1] + l + a.ld * q;
        const lane_pair x0a = load_pair(x0), x0b = load_pair(x0 + 2);
        const lane_pair x1a = load_pair(x1), x1b = load_pair(x1 + 2);
        const lane_pair b0 = both(a.y[0][q]), b1 = both(a.y[1][q]);
        s[0][0] += x0a * b0;
        s[0][1] += x0b * b0;
        s[1][0] += x0a * b1;
        s[1][1] += x0b * b1;
        s[2][0] += x1a * b0;
        s[2][1] += x1b * b0;
        s[3][0] += x1a * b1;
        s[3][1] += x1b * b1;
    }
    for (int32_t k = 0; k < 4; ++k) {
        store_pair(a.out[k] + l, s[k][0]);
        store_pair(a.out[k] + l + 2, s[k][1]);
    }
}

// Two lanes from l: the four sums of the tilted cells.
inline void tilt_sums_two(const lane_sums& a, int32_t l)
{
    lane_pair s[4] = {};
    for (int32_t q = 0; q < a.len; ++q) {
        const lane_pair x0 = load_pair(a.X[0] + l + a.ld * q), x1 = load_pair(a.X[1] + l + a.ld * q);
        const lane_pair t0 = load_pair(a.XT[0] + l + a.ld * q), t1 = load_pair(a.XT[1] + l + a.ld * q);
        const lane_pair b0 = both(a.y[0][q]), b1 = both(a.y[1][q]);
        const lane_pair c0 = both(a.yT[0][q]), c1 = both(a.yT[1][q]);
        s[0] += t0 * b0 + x0 * c0;
        s[1] += t0 * b1 + x0 * c1;
        s[2] += t1 * b0 + x1 * c0;
        s[3] += t1 * b1 + x1 * c1;
    }
    for (int32_t k = 0; k < 4; ++k) store_pair(a.out[4 + k] + l, s[k]);
}

// One lane: both sets of sums, scalar.
inline void sums_one(const lane_sums& a, int32_t l, bool tilted)
{
    double s[4] = {}, t[4] = {};
    for (int32_t q = 0; q < a.len; ++q) {
        const double x0 = a.X[0][l + a.ld * q], x1 = a.X[1][l + a.ld * q];
        const double b0 = a.y[0][q], b1 = a.y[1][q];
        s[0] += x0 * b0;
        s[1] += x0 * b1;
        s[2] += x1 * b0;
        s[3] += x1 * b1;
        if (!tilted) continue;
        const double t0 = a.XT[0][l + a.ld * q], t1 = a.XT[1][l + a.ld * q];
        const double c0 = a.yT[0][q], c1 = a.yT[1][q];
        t[0] += t0 * b0 + x0 * c0;
        t[1] += t0 * b1 + x0 * c1;
        t[2] += t1 * b0 + x1 * c0;
        t[3] += t1 * b1 + x1 * c1;
    }
    for (int32_t k = 0; k < 4; ++k) {
        a.out[k][l] = s[k];
        if (tilted) a.out[4 + k][l] = t[k];
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define NEWSPAPER_FOUR_LANES 1
// Four lanes in one register where the processor has AVX2: the same sums,
// twice as many at a time (lanes from the first; the last lanes, fewer than
// four, by sums_one as above).
typedef double lane_quad __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline lane_quad load_quad(const double* p)
{
    lane_quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2"))) void cell_sums_avx2(const lane_sums& a, int32_t lanes, bool tilted)
{
    int32_t l = 0;
    for (; l + 4 <= lanes; l += 4) {
        lane_quad s[4] = {}, t[4] = {};
        for (int32_t q = 0; q < a.len; ++q) {
            const lane_quad x0 = load_quad(a.X[0] + l + a.ld * q), x1 = load_quad(a.X[1] + l + a.ld * q);
            const double y0 = a.y[0][q], y1 = a.y[1][q];
            const lane_quad b0 = {y0, y0, y0, y0}, b1 = {y1, y1, y1, y1};
            s[0] += x0 * b0;
            s[1] += x0 * b1;
            s[2] += x1 * b0;
            s[3] += x1 * b1;
        }
        if (tilted)
            for (int32_t q = 0; q < a.len; ++q) {
                const lane_quad x0 = load_quad(a.X[0] + l + a.ld * q), x1 = load_quad(a.X[1] + l + a.ld * q);
                const lane_quad t0 = load_quad(a.XT[0] + l + a.ld * q), t1 = load_quad(a.XT[1] + l + a.ld * q);
                const double y0 = a.y[0][q], y1 = a.y[1][q], z0 = a.yT[0][q], z1 = a.yT[1][q];
                const lane_quad b0 = {y0, y0, y0, y0}, b1 = {y1, y1, y1, y1};
                const lane_quad c0 = {z0, z0, z0, z0}, c1 = {z1, z1, z1, z1};
                t[0] += t0 * b0 + x0 * c0;
                t[1] += t0 * b1 + x0 * c1;
                t[2] += t1 * b0 + x1 * c0;
                t[3] += t1 * b1 + x1 * c1;
            }
        for (int32_t k = 0; k < 4; ++k) {
            std::memcpy(a.out[k] + l, &s[k], sizeof s[k]);
            if (tilted) std::memcpy(a.out[4 + k] + l, &t[k], sizeof t[k]);
        }
    }
    for (; l < lanes; ++l) sums_one(a, l, tilted);
}
#endif

// The loops over lanes that the compiler vectorises (each lane a sum of its
// own, never reassociated) twice as wide where the processor has AVX2: a copy
// of the function for it, chosen when the library is loaded.
#ifdef NEWSPAPER_FOUR_LANES
#define NEWSPAPER_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define NEWSPAPER_AVX2_CLONE
#endif

void cell_sums(const lane_sums& a, int32_t lanes, bool tilted)
{
#ifdef NEWSPAPER_FOUR_LANES
    if (__builtin_cpu_supports("avx2")) {
        cell_sums_avx2(a, lanes, tilted);
        return;
    }
#endif
    int32_t l = 0;
    for (; l + 4 <= lanes; l += 4) {
        cell_sums_four(a, l);
        if (tilted) {
            tilt_sums_two(a, l);
            tilt_sums_two(a, l + 2);
        }
    }
    for (; l < lanes; ++l) sums_one(a, l, tilted);
}

// Pairs within class c (both types), and each paper's inclusion chances. The
// prefix of position ti holds the sets of the positions before tj with paper
// i in (VI) or out (VO); paper j then joins in (the carry RK) or stays out
// (K). The prefixes of all positions before tj are kept side by side, column
// ti of (m + 1) rows q, in the inclusion arrays themselves: each step of tj
// moves them all at once, and the cells of every ti with tj are one set of
// lane sums. At the end each column is divided by the class polynomial.
NEWSPAPER_AVX2_CLONE void within_class(class_count_system& w, int32_t c)
{
    const class_count_workspace& cc = w.counts;
    const int32_t n = cc.num_paper;
    const int32_t m = cc.class_size[c];
    const int32_t s = m + 1;
    const int32_t sq = cc.square_total;
    const int32_t* pos = cc.order + cc.class_start[c];
    const double* R = cc.ratio + cc.square_start[c];
    const double* F = cc.prefix + cc.square_start[c];
    const double* Ft = w.prefix_tilt + cc.square_start[c];
    const double* top = F + s * m;
    const double* RK[2] = {w.carry + cc.square_start[c], w.carry + sq + cc.square_start[c]};
    const double* RKt[2] = {w.carry_tilt + cc.square_start[c], w.carry_tilt + sq + cc.square_start[c]};
    const double* K[2] = {cc.backward + cc.square_start[c], cc.backward + sq + cc.square_start[c]};
    const double* Kt[2] = {w.backward_tilt + cc.square_start[c], w.backward_tilt + sq + cc.square_start[c]};
    double* VI = w.inclusion + cc.square_start[c];
    double* VO = w.inclusion + sq + cc.square_start[c];
    double* VIT = w.inclusion_tilt + cc.square_start[c];
    double* VOT = w.inclusion_tilt + sq + cc.square_start[c];
    const bool tilted = w.tilted != 0;
    lane_sums sums{{VI, VO}, {VIT, VOT}, s, {}, {}, 0, {}};
    for (int32_t k = 0; k < 8; ++k) sums.out[k] = w.scratch + (n + 1) * k;

    for (int32_t tj = 0; tj < m; ++tj) {
        const int32_t j = pos[tj];
        // The cells of every earlier position with j.
        for (int32_t h = 0; h < 2 && tj > 0; ++h) {
            sums.y[0] = RK[h] + s * tj;
            sums.y[1] = K[h] + s * (tj + 1);
            sums.yT[0] = RKt[h] + s * tj;
            sums.yT[1] = Kt[h] + s * (tj + 1);
            sums.len = tj + 1;
            cell_sums(sums, tj, tilted);
            for (int32_t ti = 0; ti < tj; ++ti) {
                store_cells(w.cell, n, h, pos[ti], j, sums.out[0][ti], sums.out[1][ti], sums.out[2][ti],
                            sums.out[3][ti]);
                if (tilted)
                    store_cells(w.tilt_cell, n, h, pos[ti], j, sums.out[4][ti], sums.out[5][ti], sums.out[6][ti],
                                sums.out[7][ti]);
            }
        }
        // Paper j joins the prefixes of the earlier positions, in or out.
        const double* rj = R + s * tj;
        if (tilted) {
            const double wj = w.weight[j];
            for (int32_t q = tj + 1; q >= 1; --q) {
                double* it = VIT + s * q;
                double* ot = VOT + s * q;
                const double* it_prev = VIT + s * (q - 1);
                const double* ot_prev = VOT + s * (q - 1);
                const double* i_prev = VI + s * (q - 1);
                const double* o_prev = VO + s * (q - 1);
                const double r = rj[q];
                for (int32_t ti = 0; ti < tj; ++ti) {
                    it[ti] += r * (it_prev[ti] + wj * i_prev[ti]);
                    ot[ti] += r * (ot_prev[ti] + wj * o_prev[ti]);
                }
            }
        }
        for (int32_t q = tj + 1; q >= 1; --q) {
            double* in = VI + s * q;
            double* out = VO + s * q;
            const double* in_prev = VI + s * (q - 1);
            const double* out_prev = VO + s * (q - 1);
            const double r = rj[q];
            for (int32_t ti = 0; ti < tj; ++ti) {
                in[ti] += r * in_prev[ti];
                out[ti] += r * out_prev[ti];
            }
        }
        // The prefix of position tj itself: the positions before it, and j in or out.
        const double* f = F + s * tj;
        for (int32_t q = 0; q < s; ++q) VI[tj + s * q] = VO[tj + s * q] = 0;
        for (int32_t q = 1; q <= tj + 1; ++q) VI[tj + s * q] = rj[q] * f[q - 1];
        for (int32_t q = 0; q <= tj; ++q) VO[tj + s * q] = f[q];
        if (tilted) {
            const double wi = w.weight[j];
            const double* ft = Ft + s * tj;
            for (int32_t q = 0; q < s; ++q) VIT[tj + s * q] = VOT[tj + s * q] = 0;
            for (int32_t q = 1; q <= tj + 1; ++q) VIT[tj + s * q] = rj[q] * (ft[q - 1] + wi * f[q - 1]);
            for (int32_t q = 0; q <= tj; ++q) VOT[tj + s * q] = ft[q];
            // E[W 1(j in)] and E[W 1(j out)].
            for (int32_t h = 0; h < 2; ++h) {
                const double* rk = RK[h] + s * tj;
                const double* rkt = RKt[h] + s * tj;
                const double* kn = K[h] + s * (tj + 1);
                const double* ktn = Kt[h] + s * (tj + 1);
                double in = 0, out = 0;
                for (int32_t q = 0; q <= tj; ++q) {
                    in += ft[q] * rk[q] + f[q] * rkt[q];
                    out += ft[q] * kn[q] + f[q] * ktn[q];
                }
                w.tilt_single[j + n * h] = in;
                w.tilt_single[j + n * (h + 2)] = out;
            }
        }
    }
    for (int32_t q = 0; q < s; ++q) {
        const double t = top[q];
        for (int32_t ti = 0; ti < m; ++ti) {
            VI[ti + s * q] = VI[ti + s * q] / t;
            VO[ti + s * q] = VO[ti + s * q] / t;
        }
        if (tilted)
            for (int32_t ti = 0; ti < m; ++ti) {
                VIT[ti + s * q] = VIT[ti + s * q] / t;
                VOT[ti + s * q] = VOT[ti + s * q] / t;
            }
    }
}

// Pairs across classes a < b (both types), through the pair marginal: for
// each paper j of b, the pair marginal carried through j's inclusion chances
// (Y), then the lane sums against the inclusion chances of every paper of a.
NEWSPAPER_AVX2_CLONE void across_classes(class_count_system& w, int32_t pair)
{
    const class_count_workspace& cc = w.counts;
    const int32_t n = cc.num_paper;
    const int32_t sq = cc.square_total;
    const int32_t a = pair_a[pair], b = pair_b[pair];
    const int32_t ma = cc.class_size[a], mb = cc.class_size[b];
    const int32_t sa = ma + 1, sb = mb + 1;
    const int32_t* pos_a = cc.order + cc.class_start[a];
    const int32_t* pos_b = cc.order + cc.class_start[b];
    // Inclusion chances as within_class leaves them: position t, count q at t + s * q.
    const double* in_b = w.inclusion + cc.square_start[b];
    const double* out_b = w.inclusion + sq + cc.square_start[b];
    const double* tin_b = w.inclusion_tilt + cc.square_start[b];
    const double* tout_b = w.inclusion_tilt + sq + cc.square_start[b];
    double* Yi = w.scratch + 8 * (n + 1);
    double* Yo = Yi + (n + 1);
    double* Yit = Yo + (n + 1);
    double* Yot = Yit + (n + 1);
    const bool tilted = w.tilted != 0;
    lane_sums sums{{w.inclusion + cc.square_start[a], w.inclusion + sq + cc.square_start[a]},
                   {w.inclusion_tilt + cc.square_start[a], w.inclusion_tilt + sq + cc.square_start[a]},
                   sa,
                   {Yi, Yo},
                   {Yit, Yot},
                   sa,
                   {}};
    for (int32_t k = 0; k < 8; ++k) sums.out[k] = w.scratch + (n + 1) * k;
    for (int32_t h = 0; h < 2; ++h) {
        const double* P = w.pair_marginal + w.pair_cells * h + w.pair_start[pair];
        const double* PT = w.pair_tilt + w.pair_cells * h + w.pair_start[pair];
        for (int32_t tj = 0; tj < mb; ++tj) {
            const int32_t j = pos_b[tj];
            for (int32_t k = 0; k < sa; ++k) Yi[k] = Yo[k] = Yit[k] = Yot[k] = 0;
            for (int32_t l = 0; l < sb; ++l) {
                const double* column = P + sa * l;
                const double ji = in_b[tj + sb * l], jo = out_b[tj + sb * l];
                for (int32_t k = 0; k < sa; ++k) {
                    Yi[k] += column[k] * ji;
                    Yo[k] += column[k] * jo;
                }
            }
            if (tilted) {
                for (int32_t l = 0; l < sb; ++l) {
                    const double* column = P + sa * l;
                    const double* column_tilt = PT + sa * l;
                    const double ji = in_b[tj + sb * l], jo = out_b[tj + sb * l];
                    const double jit = tin_b[tj + sb * l], jot = tout_b[tj + sb * l];
                    for (int32_t k = 0; k < sa; ++k) {
                        Yit[k] += column[k] * jit + column_tilt[k] * ji;
                        Yot[k] += column[k] * jot + column_tilt[k] * jo;
                    }
                }
            }
            cell_sums(sums, ma, tilted);
            for (int32_t ti = 0; ti < ma; ++ti) {
                store_cells(w.cell, n, h, pos_a[ti], j, sums.out[0][ti], sums.out[1][ti], sums.out[2][ti],
                            sums.out[3][ti]);
                if (tilted)
                    store_cells(w.tilt_cell, n, h, pos_a[ti], j, sums.out[4][ti], sums.out[5][ti], sums.out[6][ti],
                                sums.out[7][ti]);
            }
        }
    }
}

// The cells of (i, i): read i (in-in, S), not read (out-out, N), the mixed
// cells empty; tilted, E[W 1(i in)] and E[W 1(i out)]. The sums over j then
// run over the whole row.
void diagonal_cells(class_count_system& w)
{
    const int32_t n = w.num_paper;
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t i = 0; i < n; ++i) {
            const double values[4] = {w.counts.type_share[i + n * h], w.counts.type_absent[i + n * h], 0, 0};
            for (int32_t k = 0; k < 4; ++k) cell_row(w.cell, n, k, h, i)[i] = values[k];
            if (!w.tilted) continue;
            const double tilts[4] = {w.tilt_single[i + n * h], w.tilt_single[i + n * (h + 2)], 0, 0};
            for (int32_t k = 0; k < 4; ++k) cell_row(w.tilt_cell, n, k, h, i)[i] = tilts[k];
        }
}
// sum over cells of c_i c_j (E[g 1(cell)] - E[g] P(cell)), with c = 1 - S (in)
// or -S (out): the third cumulant of g with x_i and x_j. The most likely
// cell's covariance is minus the sum of the other three.
[[gnu::always_inline]] inline double cell_cumulant(const double (&p)[4], const double (&g)[4], double mean,
                                                   const double (&c)[4])
{
    double cov[4];
    int32_t largest = 0;
    for (int32_t k = 0; k < 4; ++k) {
        cov[k] = g[k] - mean * p[k];
        if (p[k] > p[largest]) largest = k;
    }
    double rest = 0;
    for (int32_t k = 0; k < 4; ++k)
        if (k != largest) rest += cov[k];
    cov[largest] = -rest;
    double sum = 0;
    for (int32_t k = 0; k < 4; ++k) sum += c[k] * cov[k];
    return sum;
}

// The reading cells of (i, j) for type h, in the order in-in, in-out, out-in,
// out-out, and the weights (x_i - S_i)(x_j - S_j) on them. For i = j the two
// mixed cells are empty.
struct pair_cells {
    double p[4];
    double c[4];
};

[[gnu::always_inline]] inline pair_cells cells_of(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    const int32_t n = w.num_paper;
    const double* S = w.counts.type_share + n * h;
    const double* N = w.counts.type_absent + n * h;
    pair_cells r{};
    if (i == j) {
        r.p[0] = S[i];
        r.p[3] = N[i];
        r.c[0] = N[i] * N[i];
        r.c[3] = S[i] * S[i];
        return r;
    }
    const double* cells = w.cell;
    r.p[0] = cell_row(cells, n, 0, h, i)[j];
    r.p[1] = cell_row(cells, n, 2, h, i)[j];
    r.p[2] = cell_row(cells, n, 3, h, i)[j];
    r.p[3] = cell_row(cells, n, 1, h, i)[j];
    r.c[0] = N[i] * N[j];
    r.c[1] = -(N[i] * S[j]);
    r.c[2] = -(S[i] * N[j]);
    r.c[3] = S[i] * S[j];
    return r;
}

// kappa3(W, x_i, x_j) of type h from the tilted cells.
[[gnu::always_inline]] inline double third_cumulant(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    const int32_t n = w.num_paper;
    const pair_cells pc = cells_of(w, i, j, h);
    double g[4] = {0, 0, 0, 0};
    if (i == j) {
        g[0] = w.tilt_single[i + n * h];
        g[3] = w.tilt_single[i + n * (h + 2)];
    } else {
        const double* t = w.tilt_cell;
        g[0] = cell_row(t, n, 0, h, i)[j];
        g[1] = cell_row(t, n, 2, h, i)[j];
        g[2] = cell_row(t, n, 3, h, i)[j];
        g[3] = cell_row(t, n, 1, h, i)[j];
    }
    return cell_cumulant(pc.p, g, w.tilt_mean[h], pc.c);
}

// Covariance of reading i and j for type h.
[[gnu::always_inline]] inline double covariance(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    const int32_t n = w.num_paper;
    if (i == j) return w.counts.type_share[i + n * h] * w.counts.type_absent[i + n * h];
    const double* cells = w.cell;
    return cell_row(cells, n, 0, h, i)[j] * cell_row(cells, n, 1, h, i)[j] -
           cell_row(cells, n, 2, h, i)[j] * cell_row(cells, n, 3, h, i)[j];
}

// kappa3 of the single-paper-set indicator with x_i and x_j, type h: the
// second derivative of the total exclusive share over alpha^2.
[[gnu::always_inline]] inline double exclusive_cumulant(const class_count_system& w, int32_t i, int32_t j, int32_t h,
                                                        double exclusive_total)
{
    const int32_t n = w.num_paper;
    const double* e = w.counts.type_exclusive + n * h;
    const pair_cells pc = cells_of(w, i, j, h);
    double g[4];
    if (i == j) {
        g[0] = e[i];
        g[1] = g[2] = 0;
        g[3] = exclusive_total - e[i];
    } else {
        g[0] = 0;
        g[1] = e[i];
        g[2] = e[j];
        g[3] = exclusive_total - e[i] - e[j];
    }
    return cell_cumulant(pc.p, g, exclusive_total, pc.c);
}

// The terms every step of an evaluation reads.
struct assembly {
    const class_count_workspace& cc;
    int32_t n;
    double alpha, alpha2, weight[2], delta_a;
    const double* Sh;  // type_share
    const double* Nh;  // type_absent
    const double* eh;  // type_exclusive
};

template <class M> assembly assembly_of(const M& m, const class_count_system& w)
{
    const class_count_workspace& cc = w.counts;
    return {cc,          w.num_paper,     m.alpha,         m.alpha * m.alpha, {1 - m.rho, m.rho},
            m.a_h - m.a_l, cc.type_share, cc.type_absent, cc.type_exclusive};
}

// dS, d s(0) and dT; with_second d2 s(0). diagonal_only: dS(i, i) alone,
// which reads no cell, and d s(0).
void share_derivatives(const assembly& a, class_count_system& w, bool with_second, bool diagonal_only)
{
    const int32_t n = a.n;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j_end = diagonal_only ? i + 1 : n;
        for (int32_t j = diagonal_only ? i : 0; j < j_end; ++j) {
            double dS = 0;
            for (int32_t h = 0; h < 2; ++h) dS += a.weight[h] * (-a.alpha * covariance(w, i, j, h));
            w.d_paper_share[j + n * i] = dS;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        double d0 = 0;
        for (int32_t h = 0; h < 2; ++h) d0 += a.weight[h] * (a.alpha * a.cc.empty_share[h] * a.Sh[j + n * h]);
        w.d_empty_share[j] = d0;
        if (diagonal_only) continue;
        double dT = 0;
        for (int32_t p = 0; p < n; ++p) dT += w.d_paper_share[j + n * p];
        w.d_total_readership[j] = dT;
    }
    for (int32_t i = 0; i < n && with_second; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double d2 = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double Si = a.Sh[i + n * h], Sj = a.Sh[j + n * h];
                d2 += a.weight[h] * (a.alpha2 * a.cc.empty_share[h] * (Si * Sj - covariance(w, i, j, h)));
            }
            w.d2_empty_share[j + n * i] = d2;
        }
    }
}

// One advertising price A = a_l + delta_a R / T, with the numerator dR T - R dT
// in whichever of two forms adds terms of smaller size: as it stands (good
// where most readers read several papers), or type by type (h for the
// derivative, g for the level) as -alpha [S_h(j) (X_g s0_h + R_g X_h) - R_g Q_h(j)],
// X = T - R = E[(K - 1)^+] and Q(j) the co-readership of j with all other
// papers (good where most readers read one paper, R close to T). The
// numerators stay in w.scratch (n) for the second derivatives.
void one_ad_price_derivatives(const assembly& a, const demand_result& d, class_count_system& w)
{
    const int32_t n = a.n;
    const double R = d.reach;
    const double T = d.total_readership;
    const double T2 = T * T;
    const double* ds0 = w.d_empty_share;
    const double* dT = w.d_total_readership;
    double* numerator = w.scratch;
    for (int32_t j = 0; j < n; ++j) {
        const double direct = -(T * ds0[j]) - dT[j] * R;
        const double direct_size = std::abs(T * ds0[j]) + std::abs(dT[j] * R);
        double by_types = 0, by_types_size = 0;
        for (int32_t h = 0; h < 2; ++h) {
            double Q = 0;
            for (int32_t p = 0; p < n; ++p)
                if (p != j) Q += cell_row(w.cell, n, 0, h, p)[j];
            for (int32_t g = 0; g < 2; ++g) {
                const double gain = a.Sh[j + n * h] * (a.cc.extra_readership[g] * a.cc.empty_share[h] +
                                                       a.cc.reach[g] * a.cc.extra_readership[h]);
                const double loss = a.cc.reach[g] * Q;
                by_types += a.weight[h] * a.weight[g] * (-a.alpha * (gain - loss));
                by_types_size += a.weight[h] * a.weight[g] * std::abs(a.alpha) * (gain + loss);
            }
        }
        const double num = by_types_size < direct_size ? by_types : direct;
        numerator[j] = num;
        const double dA = (num * a.delta_a) / T2;
        for (int32_t i = 0; i < n; ++i) w.d_ad_price[j + n * i] = dA;
    }
}

// Per paper, A = a_l + delta_a r with r = e/S = pi_0 r_0 + pi_1 r_1 over the
// types (pi_h = weight_h S_h / S); r_h does not move with p(i), and moves with
// p(j) by alpha r_h P(i, j in) / S_h. own_second: also the own-price slices
// d2A(i, i, j) of the competitive Jacobian.
void paper_ad_price_derivatives(const assembly& a, const demand_result& d, class_count_system& w, bool own_second,
                                bool diagonal_only)
{
    const int32_t n = a.n;
    const double alpha = a.alpha;
    const double* Sh = a.Sh;
    const double* Nh = a.Nh;
    const double* S_mix = d.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) {
        const double S = S_mix[i];
        double pi[2], r[2], shared[2], g_own[2];
        for (int32_t h = 0; h < 2; ++h) {
            pi[h] = (a.weight[h] * Sh[i + n * h]) / S;
            r[h] = Sh[i + n * h] > 0 ? a.eh[i + n * h] / Sh[i + n * h] : 0.0;
            shared[h] = Sh[i + n * h] > 0 ? a.cc.type_shared[i + n * h] / Sh[i + n * h] : 0.0;
            g_own[h] = -alpha * Nh[i + n * h];
        }
        const double u = pi[0] * pi[1];
        // g_1(i) - g_0(i) = -alpha (N_1 - N_0) = -alpha (S_0 - S_1), from the smaller pair.
        const double own_gap = Nh[i] + Nh[i + n] > 1 ? -alpha * (Sh[i] - Sh[i + n]) : g_own[1] - g_own[0];
        // r_1 - r_0 from the smaller of the fractions (alone, or with another paper).
        const double r_gap = r[0] + r[1] > 1 ? shared[0] - shared[1] : r[1] - r[0];
        const int32_t j_end = diagonal_only ? i + 1 : n;
        for (int32_t j = diagonal_only ? i : 0; j < j_end; ++j) {
            double dr_type[2] = {0, 0}, g[2];
            for (int32_t h = 0; h < 2; ++h) {
                g[h] = i == j ? g_own[h] : (Sh[i + n * h] > 0 ? -alpha * covariance(w, i, j, h) / Sh[i + n * h] : 0.0);
                if (i != j && Sh[i + n * h] > 0)
                    dr_type[h] = alpha * r[h] * cell_row(w.cell, n, 0, h, i)[j] / Sh[i + n * h];
            }
            const double gap = i == j ? own_gap : g[1] - g[0];
            const double dr = r_gap * (u * gap) + pi[0] * dr_type[0] + pi[1] * dr_type[1];
            w.d_ad_price[j + n * i] = a.delta_a * dr;
            if (!own_second) continue;
            // d/dp(j) of dr(i, i) = (r_1 - r_0) u (g_1(i) - g_0(i)).
            const double d_gap = dr_type[1] - dr_type[0];
            const double du = u * (pi[0] - pi[1]) * gap;
            const double d_own_gap = -a.alpha2 * (covariance(w, i, j, 1) - covariance(w, i, j, 0));
            const double d2r = d_gap * u * own_gap + r_gap * du * own_gap + r_gap * u * d_own_gap;
            w.own_d2_ad_price[j + n * i] = a.delta_a * d2r;
        }
    }
}

// Joint prices: the rest of d2(total profit)/dp(i)dp(j), the weighted triples
// and the advertising term (the exclusive shares' second derivatives with a
// price per paper, minus d2 s(0) with one price).
void joint_second_part(const assembly& a, bool one_ad_price, class_count_system& w)
{
    const int32_t n = a.n;
    double exclusive_total[2] = {0, 0};
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t k = 0; k < n; ++k) exclusive_total[h] += a.eh[k + n * h];
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double second = 0, ad = 0;
            for (int32_t h = 0; h < 2; ++h) {
                second += a.weight[h] * (a.alpha2 * third_cumulant(w, i, j, h));
                if (!one_ad_price)
                    ad += a.weight[h] * (a.alpha2 * exclusive_cumulant(w, i, j, h, exclusive_total[h]));
            }
            if (one_ad_price) ad = -w.d2_empty_share[j + n * i];
            w.joint_second[j + n * i] = second + a.delta_a * ad;
        }
    }
}

// Competitive prices: the own-price slices d2S(i, i, j), and with one
// advertising price d2T (from the tilt by w = 1) and d2A(i, i, j).
void competitive_second_part(const assembly& a, const demand_result& d, bool one_ad_price, class_count_system& w)
{
    const int32_t n = a.n;
    if (one_ad_price) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                double d2 = 0;
                for (int32_t h = 0; h < 2; ++h) d2 += a.weight[h] * (a.alpha2 * third_cumulant(w, i, j, h));
                w.d2_total_readership[j + n * i] = d2;
            }
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double d2 = 0;
            for (int32_t h = 0; h < 2; ++h)
                d2 += a.weight[h] *
                      (a.alpha2 * ((a.Nh[i + n * h] - a.Sh[i + n * h]) * covariance(w, i, j, h)));
            w.own_d2_paper_share[j + n * i] = d2;
        }
    }
    if (!one_ad_price) return;
    const double R = d.reach;
    const double T = d.total_readership;
    const double T2 = T * T;
    const double T4 = T2 * T2;
    const double* ds0 = w.d_empty_share;
    const double* dT = w.d_total_readership;
    const double* d2s0 = w.d2_empty_share;
    const double* d2T = w.d2_total_readership;
    const double* numerator = w.scratch;
    for (int32_t i = 0; i < n; ++i) {
        const double num = numerator[i];
        for (int32_t j = 0; j < n; ++j) {
            const double d_num = -(T * d2s0[j + n * i]) - dT[j] * ds0[i] - (-ds0[j] * dT[i] + R * d2T[j + n * i]);
            w.own_d2_ad_price[j + n * i] = ((T2 * d_num - num * 2 * T * dT[j]) * a.delta_a) / T4;
        }
    }
}

// The first derivatives of the regime, and with_second the second-order parts
// its Jacobian reads. diagonal_only (the competitive conditions with
// advertising prices per paper, alone): dS(i, i) and dA(i, i) only, which
// read no cell.
template <class M>
void assemble(const M& m, const demand_result& d, const regime_form& r, class_count_system& w, bool with_second,
              bool diagonal_only)
{
    const assembly a = assembly_of(m, w);
    const bool joint = r.owners == id_form::all_papers;
    const bool one_ad_price = r.groups == id_form::all_papers;
    share_derivatives(a, w, with_second, diagonal_only);
    if (one_ad_price)
        one_ad_price_derivatives(a, d, w);
    else
        paper_ad_price_derivatives(a, d, w, !joint && with_second, diagonal_only);
    if (!with_second) return;
    if (joint)
        joint_second_part(a, one_ad_price, w);
    else
        competitive_second_part(a, d, one_ad_price, w);
}

}  // namespace

namespace {

using system_block = block_layout<double, 24>;

// The arrays of the system's block, in order.
void system_layout(int32_t n, int32_t C, int64_t square, int64_t cells, class_count_system& w, system_block& l)
{
    const int64_t nn = int64_t{n} * n, vectors = n + C;
    l.add(w.d_paper_share, nn);
    l.add(w.d_ad_price, nn);
    l.add(w.d_empty_share, n);
    l.add(w.d_total_readership, n);
    l.add(w.own_d2_paper_share, nn);
    l.add(w.own_d2_ad_price, nn);
    l.add(w.d2_empty_share, nn);
    l.add(w.d2_total_readership, nn);
    l.add(w.joint_second, nn);
    l.add(w.cell, 8 * nn);
    l.add(w.tilt_cell, 8 * nn);
    l.add(w.tilt_single, 4 * int64_t{n});
    l.add(w.weight, n);
    l.add(w.prefix_tilt, square);
    l.add(w.poly_tilt_mean, vectors);
    l.add(w.carry, 2 * square);
    l.add(w.carry_tilt, 2 * square);
    l.add(w.backward_tilt, 2 * square);
    l.add(w.inclusion, 2 * square);
    l.add(w.inclusion_tilt, 2 * square);
    l.add(w.class_tilt, 2 * vectors);
    l.add(w.pair_marginal, 2 * cells);
    l.add(w.pair_tilt, 2 * cells);
    l.add(w.scratch, 12 * (int64_t{n} + 1));
}

int64_t pair_cells(int32_t C, const int32_t (&size)[max_classes])
{
    int64_t cells = 0;
    for (int32_t a = 0; a < pair_count(C); ++a) cells += int64_t{size[pair_a[a]] + 1} * (size[pair_b[a]] + 1);
    return cells;
}

}  // namespace

std::size_t class_count_system_bytes(int32_t n, int32_t C, const int32_t (&size)[max_classes])
{
    int64_t square = 0;
    for (int32_t c = 0; c < C; ++c) square += int64_t{size[c] + 1} * (size[c] + 1);
    class_count_system w{};
    system_block l;
    system_layout(n, C, square, pair_cells(C, size), w, l);
    return class_count_workspace_bytes(n, C, size) + l.bytes();
}

template <class M> void allocate_class_count_system(const M& m, class_count_system& w)
{
    constexpr int32_t C = class_total<M>;
    w = class_count_system{};
    allocate_class_count_workspace(m, w.counts);
    const class_count_workspace& cc = w.counts;
    const int32_t n = m.num_paper;
    w.num_paper = n;
    int32_t cells = 0;
    for (int32_t a = 0; a < pair_count(C); ++a) {
        w.pair_start[a] = cells;
        cells += (cc.class_size[pair_a[a]] + 1) * (cc.class_size[pair_b[a]] + 1);
    }
    w.pair_cells = cells;
    system_block l;
    system_layout(n, C, cc.square_total, cells, w, l);
    w.block = alloc_doubles(static_cast<int32_t>(l.total()));
    l.place(w.block);
}

void free_class_count_system(class_count_system& w)
{
    free_class_count_workspace(w.counts);
    host_free(w.block);
    w = class_count_system{};
}

namespace {

// Every pair's reading cells (and, when w.tilted, their tilts by w.weight).
template <class M> void cell_passes(const M& m, class_count_system& w)
{
    constexpr int32_t C = class_total<M>;
    for (int32_t h = 0; h < 2; ++h) {
        if constexpr (model_traits<M>::grid_by_lines)
            daypart_grid_marginals(m, w, h);
        else
            grid_marginals<C>(w, h);
        for (int32_t c = 0; c < C; ++c) class_carries(w, c, h);
    }
    for (int32_t c = 0; c < C; ++c) within_class(w, c);
    for (int32_t a = 0; a < pair_count(C); ++a) across_classes(w, a);
    diagonal_cells(w);
}

void tilt_means(class_count_system& w)
{
    const int32_t n = w.num_paper;
    for (int32_t h = 0; h < 2; ++h) {
        const double* S = w.counts.type_share + n * h;
        double mean = 0;
        for (int32_t k = 0; k < n; ++k) mean += w.weight[k] * S[k];
        w.tilt_mean[h] = mean;
    }
}

}  // namespace

template <class M> void class_count_cells(const M& m, class_count_system& w, const double* weight)
{
    constexpr int32_t C = class_total<M>;
    const int32_t n = w.num_paper;
    w.tilted = weight != nullptr;
    if (w.tilted) {
        for (int32_t k = 0; k < n; ++k) w.weight[k] = weight[k];
        for (int32_t c = 0; c < C; ++c) prefix_tilt(w, c);
    }
    cell_passes(m, w);
    if (w.tilted) tilt_means(w);
}

double class_count_covariance(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    return covariance(w, i, j, h);
}

double class_count_both_read(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    if (i == j) return w.counts.type_share[i + w.num_paper * h];
    return cell_row(w.cell, w.num_paper, 0, h, i)[j];
}

double class_count_third_cumulant(const class_count_system& w, int32_t i, int32_t j, int32_t h)
{
    return third_cumulant(w, i, j, h);
}

namespace {

// The tilt of a regime's second derivatives: joint prices weigh paper k by
// p(k) - MC + a_l, since total profit is sum of (p(k) - MC + a_l) S(k) plus
// (a_h - a_l) times the exclusive shares or the reach; competitive prices with
// one advertising price take w = 1 (d2 of total readership); competitive
// prices with a price per paper need no tilt.
bool regime_tilted(const regime_form& r)
{
    return r.owners == id_form::all_papers || r.groups == id_form::all_papers;
}
template <class M> double regime_tilt(const M& m, const regime_form& r, int32_t k)
{
    return r.owners == id_form::all_papers ? m.price[k] - m.MC + m.a_l : 1.0;
}

}  // namespace

template <class M>
void class_count_regime_system(const M& m, const demand_result& d, const double* ad_price, const regime_form& r,
                               class_count_system& w, double* price_foc, double* price_jacobian, bool with_jacobian)
{
    constexpr int32_t C = class_total<M>;
    const int32_t n = w.num_paper;
    const bool joint = r.owners == id_form::all_papers;
    // The tilts serve the second derivatives alone; the untilted carries and
    // cells are the same operations either way.
    w.tilted = with_jacobian && regime_tilted(r);
    if (w.tilted) {
        for (int32_t k = 0; k < n; ++k) w.weight[k] = regime_tilt(m, r, k);
        for (int32_t c = 0; c < C; ++c) prefix_tilt(w, c);
    }
    // The competitive conditions with advertising prices per paper read the
    // diagonals of dS and dA alone, which need no cell.
    const bool diagonal_only = !with_jacobian && !regime_tilted(r);
    if (!diagonal_only) cell_passes(m, w);
    if (w.tilted) tilt_means(w);
    assemble(m, d, r, w, with_jacobian, diagonal_only);

    if (joint) {
        mixed_derivatives x{w.d_paper_share, w.d_ad_price, nullptr, nullptr};
        x.joint_second = w.joint_second;
        joint_conditions(m, d, ad_price, x, price_foc, price_jacobian, with_jacobian);
    } else {
        mixed_derivatives x{w.d_paper_share, w.d_ad_price, w.own_d2_paper_share, w.own_d2_ad_price};
        x.own_stride = n;
        competitive_conditions(m, d, ad_price, x, price_foc, price_jacobian, with_jacobian);
    }
}

template <class M>
void class_count_pricing_system(const M& m, const demand_result& d, const double* ad_price,
                                int32_t flag_price_collusion, class_count_system& w, double* price_foc,
                                double* price_jacobian, bool with_jacobian)
{
    class_count_regime_system(m, d, ad_price, plugin_regime(flag_price_collusion, m.flag_ad_collusion), w,
                              price_foc, price_jacobian, with_jacobian);
}

#define INSTANTIATE(M)                                                                                      \
    template void allocate_class_count_system<M>(const M&, class_count_system&);                            \
    template void class_count_pricing_system<M>(const M&, const demand_result&, const double*, int32_t,     \
                                                class_count_system&, double*, double*, bool);              \
    template void class_count_regime_system<M>(const M&, const demand_result&, const double*,               \
                                               const regime_form&, class_count_system&, double*, double*, bool); \
    template void class_count_cells<M>(const M&, class_count_system&, const double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
