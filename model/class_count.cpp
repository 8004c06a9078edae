// Reader demand by class counts; the method is described in model/class_count.h.
//
// Notation for one class of m papers at positions t = 0 .. m - 1 (falling
// utility y(t)) and one household type:
//   ratio R(t, q) = exp(y(t) - y(q - 1)) for q = 1 .. t + 1, at most 1;
//   prefix F(t, q) = e_q(weights of positions 0 .. t - 1) / exp(y(0) + ... + y(q - 1)),
//     F(t + 1, q) = F(t, q) + R(t, q) * F(t, q - 1); the class polynomial is F(m, q);
//   marginal P_c(q) = share of households whose set holds q papers of class c;
//   kernel H(q) = P_c(q) / F(m, q), and its backward carry through the suffix
//     K(m, q) = H(q), K(t, q) = K(t + 1, q) + R(t, q + 1) * K(t + 1, q + 1), q = 0 .. t,
//     so that sum over q of F(t, q) * K(t, q) = 1 at every t.
// The paper at position t is read by the share
//   S = sum over q of F(t, q) * R(t, q + 1) * K(t + 1, q + 1)
// (sets with it: the prefix, the paper, the rest), and not read by
//   1 - S = sum over q of F(t, q) * K(t + 1, q).
#include "model/class_count.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "model/block_layout.h"
#include "model/host_seam.h"

namespace {


// Utility loss of a set with these class counts, in the operations of
// compute_bundle_utility (counts are exact small integers there too).
template <class M> double pair_cost(const M& m, const int32_t* k)
{
    double c0, c1;
    if constexpr (is_daypart<M>) {
        c0 = static_cast<double>(k[0] + k[2]);
        c1 = static_cast<double>(k[1] + k[3]);
    } else {
        c0 = static_cast<double>(k[0]);
        c1 = static_cast<double>(k[1]);
    }
    const double p_same = (c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5;
    const double p_diff = c1 * c0;
    double cost = p_same * m.gamma_same + p_diff * m.gamma_diff;
    if constexpr (is_daypart<M>) {
        const double m1 = static_cast<double>(k[2] + k[3]);
        const double m0 = static_cast<double>(k[0] + k[1]);
        const double p_me = (m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5;
        cost = cost + p_me * m.gamma_same_me;
    }
    return cost;
}

// Sort key: NaN last, so that the order is a strict weak order whatever the values.
inline bool before(double a, int32_t i, double b, int32_t j)
{
    const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a != b) return a > b;
    return i < j;
}

// Sorts a class's papers by falling type-0 utility (insertion sort: classes
// are at most a few hundred papers, and the order of the last evaluation is
// usually still nearly right).
void sort_class(int32_t* first, int32_t count, const double* u0)
{
    for (int32_t a = 1; a < count; ++a) {
        const int32_t p = first[a];
        int32_t b = a;
        while (b > 0 && before(u0[p], p, u0[first[b - 1]], first[b - 1])) {
            first[b] = first[b - 1];
            --b;
        }
        first[b] = p;
    }
}

// One class: ratios, prefix polynomials and the logs of both normalizations.
void class_polynomials(class_count_workspace& w, int32_t c)
{
    const int32_t n = w.num_paper;
    const int32_t m = w.class_size[c];
    const int32_t s = m + 1;
    const int32_t* pos = w.order + w.class_start[c];
    const double* u0 = w.mean_utility;
    const double* u1 = w.mean_utility + n;
    double* R = w.ratio + w.square_start[c];
    double* F = w.prefix + w.square_start[c];
    const int32_t v = w.class_start[c] + c;  // start of class c's vectors of m + 1
    const int32_t vector_total = n + w.num_class;

    for (int32_t t = 0; t < m; ++t)
        for (int32_t q = 1; q <= t + 1; ++q) R[q + s * t] = std::exp(u0[pos[t]] - u0[pos[q - 1]]);

    F[0] = 1;
    for (int32_t q = 1; q < s; ++q) F[q] = 0;
    for (int32_t t = 0; t < m; ++t) {
        const double* f = F + s * t;
        double* g = F + s * (t + 1);
        const double* r = R + s * t;
        g[0] = f[0];
        for (int32_t q = 1; q <= t + 1; ++q) g[q] = f[q] + r[q] * f[q - 1];
        for (int32_t q = t + 2; q < s; ++q) g[q] = 0;
    }

    double* L0 = w.log_scale + v;
    double* L1 = w.log_scale + vector_total + v;
    L0[0] = L1[0] = 0;
    for (int32_t q = 1; q < s; ++q) {
        L0[q] = L0[q - 1] + u0[pos[q - 1]];
        L1[q] = L1[q - 1] + u1[pos[q - 1]];
    }
    const double* top = F + s * m;
    for (int32_t q = 0; q < s; ++q) w.log_poly[v + q] = std::log(top[q]);
}

// The count distribution of type h over the grid, its class marginals and the
// demand totals that follow from the counts alone.
template <class M> void count_distribution(const M& m, class_count_workspace& w, int32_t h)
{
    constexpr int32_t C = class_total<M>;
    const int32_t G = w.grid_size;
    const int32_t vector_total = w.num_paper + C;
    const double* L = w.log_scale + vector_total * h;
    double* P = w.grid + G * h;
    const double* poly[C];
    const double* logp[C];
    const double* scale[C];
    double* marginal[C];
    for (int32_t c = 0; c < C; ++c) {
        const int32_t v = w.class_start[c] + c;
        poly[c] = w.prefix + w.square_start[c] + (w.class_size[c] + 1) * w.class_size[c];
        logp[c] = w.log_poly + v;
        scale[c] = L + v;
        marginal[c] = w.class_marginal + vector_total * h + v;
        for (int32_t q = 0; q <= w.class_size[c]; ++q) marginal[c][q] = 0;
    }

    // Log of each grid term without the polynomials, and the largest term with them.
    int32_t k[C] = {};
    double largest = -INFINITY;
    for (int32_t g = 0; g < G; ++g) {
        double t = -pair_cost(m, k);
        for (int32_t c = 0; c < C; ++c) t += scale[c][k[c]];
        P[g] = t;
        double full = t;
        for (int32_t c = 0; c < C; ++c) full += logp[c][k[c]];
        if (full > largest) largest = full;
        for (int32_t c = 0; c < C; ++c) {  // odometer, class 0 fastest
            if (++k[c] <= w.class_size[c]) break;
            k[c] = 0;
        }
    }

    // Terms, their total and the sums over counts; a NaN anywhere reaches every share.
    double total = 0, nonempty = 0, extra = 0, affiliation[2] = {0, 0}, shared_one[C] = {};
    for (int32_t c = 0; c < C; ++c) k[c] = 0;
    for (int32_t g = 0; g < G; ++g) {
        int32_t papers = 0;
        for (int32_t c = 0; c < C; ++c) papers += k[c];
        double p = std::exp(P[g] - largest);
        for (int32_t c = 0; c < C; ++c) p *= poly[c][k[c]];
        P[g] = p;
        total += p;
        if (g > 0) nonempty += p;
        if (papers > 1) extra += static_cast<double>(papers - 1) * p;
        for (int32_t c = 0; c < C; ++c) marginal[c][k[c]] += p;
        if (papers > 1)
            for (int32_t c = 0; c < C; ++c)
                if (k[c] == 1) shared_one[c] += p;
        bool reads[2] = {false, false};  // some paper of each affiliation
        for (int32_t c = 0; c < C; ++c)
            if (k[c] > 0) reads[affiliation_of_class(c)] = true;
        for (int32_t a = 0; a < 2; ++a)
            if (reads[a]) affiliation[a] += p;
        for (int32_t c = 0; c < C; ++c) {
            if (++k[c] <= w.class_size[c]) break;
            k[c] = 0;
        }
    }
    for (int32_t g = 0; g < G; ++g) P[g] = P[g] / total;
    w.log_partition[h] = largest + std::log(total);
    for (int32_t c = 0; c < C; ++c)
        for (int32_t q = 0; q <= w.class_size[c]; ++q) marginal[c][q] = marginal[c][q] / total;
    w.empty_share[h] = P[0];
    for (int32_t c = 0; c < C; ++c) w.single_share[h][c] = P[w.grid_stride[c]];
    w.reach[h] = nonempty / total;
    w.extra_readership[h] = extra / total;
    for (int32_t c = 0; c < C; ++c) w.shared_one[h][c] = shared_one[c] / total;
    w.affiliation_reach[0][h] = affiliation[0] / total;
    w.affiliation_reach[1][h] = affiliation[1] / total;
}

// Time of day: bounds on the log terms of one line of the grid (k(1), k(2),
// k(3) fixed, k(0) = 0 .. m(0)). In exact arithmetic
//   pair cost(k) = pair cost(0, k(1), k(2), k(3)) + (g_same + g_same_me) C(k(0), 2) + k(0) lambda,
//   lambda = g_same k(2) + g_diff (k(1) + k(3)) + g_same_me k(1),
// so every log term of the line is at most the largest term of class 0 alone
// (with its own pair cost) plus max(0, -lambda m(0)) plus the line's rest. The
// slack covers the rounding of the terms as computed, many times over; a NaN
// anywhere makes the bound NaN, and such a line is never left out.
struct line_bound {
    double with_poly;     // bound on t(k) + sum of log F(m, q)
    double without_poly;  // bound on t(k)
    double slack;
};

struct daypart_grid {
    const double* poly[4];
    const double* logp[4];
    const double* scale[4];
    int32_t size[4];
    double first_max;       // max over k(0) of scale - (g_same + g_same_me) C(k(0), 2)
    double first_max_poly;  // the same with log F(m, k(0))
};

template <class M> daypart_grid daypart_grid_of(const M& m, const class_count_workspace& w, int32_t h)
{
    daypart_grid g{};
    const int32_t vector_total = w.num_paper + 4;
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t v = w.class_start[c] + c;
        g.poly[c] = w.prefix + w.square_start[c] + (w.class_size[c] + 1) * w.class_size[c];
        g.logp[c] = w.log_poly + v;
        g.scale[c] = w.log_scale + vector_total * h + v;
        g.size[c] = w.class_size[c];
    }
    const double own = m.gamma_same + m.gamma_same_me;
    g.first_max = g.first_max_poly = -INFINITY;
    bool nan = false;
    for (int32_t q = 0; q <= g.size[0]; ++q) {
        const double dq = q;
        const double t = g.scale[0][q] - own * (dq * (dq - 1) * 0.5);
        const double f = t + g.logp[0][q];
        nan = nan || std::isnan(f);
        g.first_max = std::max(g.first_max, t);
        g.first_max_poly = std::max(g.first_max_poly, f);
    }
    if (nan) g.first_max = g.first_max_poly = NAN;  // then no line is left out
    return g;
}

template <class M> line_bound bound_of(const M& m, const daypart_grid& g, const int32_t* k)
{
    const int32_t rest[4] = {0, k[1], k[2], k[3]};
    const double lambda = m.gamma_same * k[2] + m.gamma_diff * (k[1] + k[3]) + m.gamma_same_me * k[1];
    const double reach = std::max(0.0, -lambda * g.size[0]);
    const double cost = pair_cost(m, rest);
    double b = -cost, logs = 0;
    for (int32_t c = 1; c < 4; ++c) {
        b += g.scale[c][k[c]];
        logs += g.logp[c][k[c]];
    }
    line_bound r;
    r.without_poly = g.first_max + reach + b;
    r.with_poly = g.first_max_poly + reach + b + logs;
    r.slack = 1 + 1e-9 * (std::abs(g.first_max_poly) + std::abs(lambda) * g.size[0] + std::abs(cost) + std::abs(b) +
                          std::abs(logs) + std::abs(g.first_max));
    return r;
}

// Grid order: class 0 fastest, then 1, 2, 3; f(k) for each line.
template <class F> void for_each_line(const int32_t (&size)[4], F&& f)
{
    int32_t k[4] = {0, 0, 0, 0};
    for (k[3] = 0; k[3] <= size[3]; ++k[3])
        for (k[2] = 0; k[2] <= size[2]; ++k[2])
            for (k[1] = 0; k[1] <= size[1]; ++k[1]) f(k);
}

// The largest log term of type h (with the class polynomials), as the grid
// in order would find it: a line that cannot exceed the largest so far is
// left out.
template <class M> double daypart_largest(const M& m, const daypart_grid& g)
{
    double largest = -INFINITY;
    for_each_line(g.size, [&](int32_t* k) {
        const line_bound b = bound_of(m, g, k);
        if (b.with_poly + b.slack < largest) return;
        for (k[0] = 0; k[0] <= g.size[0]; ++k[0]) {
            double t = -pair_cost(m, k);
            for (int32_t c = 0; c < 4; ++c) t += g.scale[c][k[c]];
            double full = t;
            for (int32_t c = 0; c < 4; ++c) full += g.logp[c][k[c]];
            if (full > largest) largest = full;
        }
        k[0] = 0;
    });
    return largest;
}

// Below this log ratio to the largest term, exp gives 0.
constexpr double negligible_log = -746.0;

// Backward carry of type h's kernel through class c, and the class's shares.
void class_shares(class_count_workspace& w, int32_t c, int32_t h)
{
    const int32_t n = w.num_paper;
    const int32_t m = w.class_size[c];
    const int32_t s = m + 1;
    const int32_t v = w.class_start[c] + c;
    const int32_t vector_total = n + w.num_class;
    const int32_t* pos = w.order + w.class_start[c];
    const double* R = w.ratio + w.square_start[c];
    const double* F = w.prefix + w.square_start[c];
    const double* top = F + s * m;
    const double* marginal = w.class_marginal + vector_total * h + v;
    double* K = w.backward + w.square_total * h + w.square_start[c];

    double* k_top = K + s * m;
    for (int32_t q = 0; q < s; ++q) k_top[q] = marginal[q] / top[q];
    for (int32_t t = m - 1; t >= 0; --t) {
        const double* next = K + s * (t + 1);
        double* here = K + s * t;
        const double* r = R + s * t;
        for (int32_t q = 0; q <= t; ++q) here[q] = next[q] + r[q + 1] * next[q + 1];
        for (int32_t q = t + 1; q < s; ++q) here[q] = 0;
        const double* f = F + s * t;
        double in = 0, out = 0;
        for (int32_t q = 0; q <= t; ++q) {
            in += f[q] * (r[q + 1] * next[q + 1]);
            out += f[q] * next[q];
        }
        w.type_share[pos[t] + n * h] = in;
        w.type_absent[pos[t] + n * h] = out;
    }
    // Readers of a paper who read another one too: the same carry with the sets
    // of one paper of class c alone taken out of the kernel at q = 1.
    if (m > 0) {
        double* shared = w.scratch;
        double* shared_next = w.scratch + s;
        for (int32_t q = 0; q < s; ++q) shared_next[q] = k_top[q];
        shared_next[1] = w.shared_one[h][c] / top[1];
        for (int32_t t = m - 1; t >= 0; --t) {
            const double* r = R + s * t;
            const double* f = F + s * t;
            double in = 0;
            for (int32_t q = 0; q <= t; ++q) in += f[q] * (r[q + 1] * shared_next[q + 1]);
            w.type_shared[pos[t] + n * h] = in;
            for (int32_t q = 0; q <= t; ++q) shared[q] = shared_next[q] + r[q + 1] * shared_next[q + 1];
            for (int32_t q = 0; q <= t; ++q) shared_next[q] = shared[q];
        }
    }
    // A paper alone: the sets of one paper of class c, in proportion to its weight.
    if (m > 0) {
        const double one = w.single_share[h][c];
        for (int32_t t = 0; t < m; ++t) w.type_exclusive[pos[t] + n * h] = one * (R[1 + s * t] / top[1]);
    }
}

}  // namespace

template <class M>
void visit_count_lines(const M& m, class_count_workspace& w, int32_t h, count_line_visit visit, void* context)
{
    if constexpr (!model_traits<M>::grid_by_lines) {
        (void)m, (void)w, (void)h, (void)visit, (void)context;
    } else {
        const daypart_grid g = daypart_grid_of(m, w, h);
        const double largest = w.count_largest[h];
        double* term = w.grid;
        for_each_line(g.size, [&](int32_t* k) {
            const line_bound b = bound_of(m, g, k);
            if (b.without_poly + b.slack - largest < negligible_log - 1) return;
            for (k[0] = 0; k[0] <= g.size[0]; ++k[0]) {
                double t = -pair_cost(m, k);
                for (int32_t c = 0; c < 4; ++c) t += g.scale[c][k[c]];
                const double x = t - largest;
                if (x < negligible_log) {
                    term[k[0]] = 0;
                    continue;
                }
                double p = std::exp(x);
                for (int32_t c = 0; c < 4; ++c) p *= g.poly[c][k[c]];
                term[k[0]] = p;
            }
            k[0] = 0;
            visit(context, k, term);
        });
    }
}

namespace {

// The sums of class_count_demand over the time-of-day grid, in grid order.
struct daypart_sums {
    const class_count_workspace* w;
    double* marginal[4];
    double total, nonempty, extra, affiliation[2], shared_one[4];
    double single[4], empty;
};

void add_daypart_line(void* context, const int32_t* line, const double* term)
{
    auto& a = *static_cast<daypart_sums*>(context);
    int32_t k[4] = {0, line[1], line[2], line[3]};
    const int32_t others = k[1] + k[2] + k[3];
    for (k[0] = 0; k[0] <= a.w->class_size[0]; ++k[0]) {
        const double p = term[k[0]];
        if (p == 0) continue;  // adds nothing to any sum
        const int32_t papers = k[0] + others;
        a.total += p;
        if (papers > 0) a.nonempty += p;
        if (papers > 1) a.extra += static_cast<double>(papers - 1) * p;
        for (int32_t c = 0; c < 4; ++c) a.marginal[c][k[c]] += p;
        if (papers > 1)
            for (int32_t c = 0; c < 4; ++c)
                if (k[c] == 1) a.shared_one[c] += p;
        if (k[0] + k[2] > 0) a.affiliation[0] += p;
        if (k[1] + k[3] > 0) a.affiliation[1] += p;
        if (papers == 0) a.empty = p;
        if (papers == 1)
            for (int32_t c = 0; c < 4; ++c)
                if (k[c] == 1) a.single[c] = p;
    }
}

// count_distribution of the time-of-day model, without the grid: the same
// terms, sums and order, the negligible lines left out.
template <class M> void daypart_distribution(const M& m, class_count_workspace& w, int32_t h)
{
    const int32_t vector_total = w.num_paper + 4;
    daypart_sums a{};
    a.w = &w;
    for (int32_t c = 0; c < 4; ++c) {
        a.marginal[c] = w.class_marginal + vector_total * h + w.class_start[c] + c;
        for (int32_t q = 0; q <= w.class_size[c]; ++q) a.marginal[c][q] = 0;
    }
    w.count_largest[h] = daypart_largest(m, daypart_grid_of(m, w, h));
    visit_count_lines(m, w, h, add_daypart_line, &a);
    const double total = a.total;
    w.count_total[h] = total;
    w.log_partition[h] = w.count_largest[h] + std::log(total);
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t q = 0; q <= w.class_size[c]; ++q) a.marginal[c][q] = a.marginal[c][q] / total;
    w.empty_share[h] = a.empty / total;
    for (int32_t c = 0; c < 4; ++c) w.single_share[h][c] = a.single[c] / total;
    w.reach[h] = a.nonempty / total;
    w.extra_readership[h] = a.extra / total;
    for (int32_t c = 0; c < 4; ++c) w.shared_one[h][c] = a.shared_one[c] / total;
    w.affiliation_reach[0][h] = a.affiliation[0] / total;
    w.affiliation_reach[1][h] = a.affiliation[1] / total;
}

}  // namespace

template <class M> bool class_counts_apply(const M& m)
{
    if constexpr (is_daypart<M>)
        if (!all_zero_or_one(m.morning, m.num_paper)) return false;
    return all_zero_or_one(m.tau, m.num_paper);
}

namespace {

using workspace_block = block_layout<double, 13>;

// The arrays of the workspace's block, in order; grid: the doubles of the
// grid array (class_count_workspace::grid).
void workspace_layout(int32_t n, int32_t C, int32_t square, int64_t grid, class_count_workspace& w,
                      workspace_block& l)
{
    const int64_t vectors = n + C;
    l.add(w.mean_utility, 2 * int64_t{n});
    l.add(w.ratio, square);
    l.add(w.prefix, square);
    l.add(w.log_scale, 2 * vectors);
    l.add(w.log_poly, vectors);
    l.add(w.grid, grid);
    l.add(w.class_marginal, 2 * vectors);
    l.add(w.backward, 2 * int64_t{square});
    l.add(w.type_share, 2 * int64_t{n});
    l.add(w.type_absent, 2 * int64_t{n});
    l.add(w.type_exclusive, 2 * int64_t{n});
    l.add(w.type_shared, 2 * int64_t{n});
    l.add(w.scratch, 2 * (int64_t{n} + 1));
}

// The index block: paper_class and order, 2n indices in n doubles.
int32_t index_doubles(int32_t n) { return n; }

}  // namespace

template <class M> void class_sizes(const M& m, int32_t (&size)[max_classes])
{
    for (int32_t& s : size) s = 0;
    for (int32_t i = 0; i < m.num_paper; ++i) ++size[class_of_paper(m, i)];
}

std::size_t class_count_workspace_bytes(int32_t n, int32_t C, const int32_t (&size)[max_classes])
{
    int64_t square = 0, grid = 1;
    for (int32_t c = 0; c < C; ++c) {
        square += int64_t{size[c] + 1} * (size[c] + 1);
        grid *= size[c] + 1;
    }
    class_count_workspace w{};
    workspace_block l;
    workspace_layout(n, C, static_cast<int32_t>(square), grid_by_lines(C) ? size[0] + 1 : 2 * grid, w, l);
    return l.bytes() + static_cast<std::size_t>(index_doubles(n)) * sizeof(double);
}

template <class M> void allocate_class_count_workspace(const M& m, class_count_workspace& w)
{
    constexpr int32_t C = class_total<M>;
    const int32_t n = m.num_paper;
    w = class_count_workspace{};
    w.num_paper = n;
    w.num_class = C;
    w.int_block = reinterpret_cast<int32_t*>(alloc_doubles(index_doubles(n)));  // 2n indices
    w.paper_class = w.int_block;
    w.order = w.int_block + n;
    for (int32_t c = 0; c < C; ++c) w.class_size[c] = 0;
    for (int32_t i = 0; i < n; ++i) {
        w.paper_class[i] = class_of_paper(m, i);
        ++w.class_size[w.paper_class[i]];
    }
    int32_t start = 0, square = 0, grid = 1;
    for (int32_t c = 0; c < C; ++c) {
        w.class_start[c] = start;
        w.square_start[c] = square;
        w.grid_stride[c] = grid;
        start += w.class_size[c];
        square += (w.class_size[c] + 1) * (w.class_size[c] + 1);
        grid *= w.class_size[c] + 1;
    }
    w.grid_size = grid;
    w.square_total = square;
    int32_t fill[max_classes] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = w.paper_class[i];
        w.order[w.class_start[c] + fill[c]++] = i;
    }

    workspace_block l;
    workspace_layout(n, C, square, grid_by_lines(C) ? w.class_size[0] + 1 : 2 * int64_t{grid}, w, l);
    w.block = alloc_doubles(static_cast<int32_t>(l.total()));
    l.place(w.block);
    // Entries above the diagonal of the ratio squares are never read; zero them once.
    for (int32_t e = 0; e < square; ++e) w.ratio[e] = 0;
}

void free_class_count_workspace(class_count_workspace& w)
{
    host_free(w.block);
    host_free(w.int_block);
    w = class_count_workspace{};
}

template <class M> void class_count_demand(const M& m, class_count_workspace& w, demand_result& d)
{
    constexpr int32_t C = class_total<M>;
    const int32_t n = w.num_paper;
    compute_mean_utility(m, w.mean_utility);
    for (int32_t c = 0; c < C; ++c) {
        sort_class(w.order + w.class_start[c], w.class_size[c], w.mean_utility);
        class_polynomials(w, c);
    }
    for (int32_t h = 0; h < 2; ++h) {
        if constexpr (model_traits<M>::grid_by_lines)
            daypart_distribution(m, w, h);
        else
            count_distribution(m, w, h);
        for (int32_t c = 0; c < C; ++c) class_shares(w, c, h);
    }

    double* S = d.paper_share;
    double* s = d.bundle_share;
    const int32_t B = n + 1;
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        S[i] = w.type_share[i];
        S[i + n] = w.type_share[i + n];
        S[i + 2 * n] = (1 - m.rho) * S[i] + m.rho * S[i + n];
        total += S[i + 2 * n];
    }
    s[0] = w.empty_share[0];
    s[B] = w.empty_share[1];
    for (int32_t i = 0; i < n; ++i) {
        s[i + 1] = w.type_exclusive[i];
        s[i + 1 + B] = w.type_exclusive[i + n];
    }
    for (int32_t b = 0; b < B; ++b) s[b + 2 * B] = (1 - m.rho) * s[b] + m.rho * s[b + B];
    d.reach = (1 - m.rho) * w.reach[0] + m.rho * w.reach[1];
    d.total_readership = total;
}

#define INSTANTIATE(M)                                                                  \
    template bool class_counts_apply<M>(const M&);                                      \
    template void allocate_class_count_workspace<M>(const M&, class_count_workspace&); \
    template void class_sizes<M>(const M&, int32_t (&)[max_classes]);                              \
    template void class_count_demand<M>(const M&, class_count_workspace&, demand_result&);              \
    template void visit_count_lines<M>(const M&, class_count_workspace&, int32_t, count_line_visit, void*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
