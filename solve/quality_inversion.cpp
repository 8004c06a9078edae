#include "solve/quality_inversion.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "model/demand.h"
#include "model/host_seam.h"
#include "pricing/class_count_ownership.h"
#include "solve/dense_linear.h"

namespace {

// Arrays of the inversion's evaluations, from the host's allocator.
struct inversion_workspace {
    int32_t num_paper;
    int32_t num_bundle;
    int32_t* bundle_mask;    // B: the reading sets of build_bundle_masks (paper i on bit n - 1 - i)
    double* mean_utility;    // 2n
    double* bundle_utility;  // 2B
    demand_result demand;    // paper_share 3n, bundle_share 3B
    int32_t* mask;           // B: reading set b as a bitmask, paper i on bit i
    double* moments;         // 2B: f(c, h) at 2c + h
    bool by_counts;          // class counts in place of the reading sets: then only mean_utility,
    class_count_system counts;  // demand (3n, 3(n + 1)) and this
};

// By class counts: the arrays of class_count_reading_moments.
template <class M> void allocate_counted_workspace(const M& m, inversion_workspace& w)
{
    const int32_t n = m.num_paper;
    w.num_paper = n;
    w.num_bundle = n + 1;
    w.by_counts = true;
    w.mean_utility = alloc_doubles(2 * n);
    w.demand.paper_share = alloc_doubles(3 * n);
    w.demand.bundle_share = alloc_doubles(3 * (n + 1));
    allocate_class_count_system(m, w.counts);
}

// Allocates the arrays and writes both kinds of masks; stops when an
// interrupt is pending (the arrays must still be freed).
work_status allocate_inversion_workspace(int32_t n, inversion_workspace& w)
{
    const int32_t B = bundle_count(n);
    w.num_paper = n;
    w.num_bundle = B;
    w.bundle_mask = alloc_int32s(B);
    w.mean_utility = alloc_doubles(2 * n);
    w.bundle_utility = alloc_doubles(2 * B);
    w.demand.paper_share = alloc_doubles(3 * n);
    w.demand.bundle_share = alloc_doubles(3 * B);
    w.mask = reinterpret_cast<int32_t*>(alloc_doubles((B + 1) / 2));
    w.moments = alloc_doubles(2 * B);
    if (build_bundle_masks(n, w.bundle_mask) == work_status::interrupted) return work_status::interrupted;
    return in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t b = begin; b < end; ++b) {
            int32_t mask = 0;
            for (int32_t i = 0; i < n; ++i)
                if ((w.bundle_mask[b] & paper_bit(n, i)) != 0) mask |= int32_t{1} << i;
            w.mask[b] = mask;
        }
    });
}

void free_inversion_workspace(inversion_workspace& w)
{
    if (w.by_counts) free_class_count_system(w.counts);
    host_free(w.bundle_mask);
    for (double* p : {w.mean_utility, w.bundle_utility, w.demand.paper_share, w.demand.bundle_share,
                      reinterpret_cast<double*>(w.mask), w.moments})
        host_free(p);
    w = inversion_workspace{};
}

// One evaluation: the log-odds residual F, the shares S and complements N,
// and the mixed covariance C of reading the papers.
struct inversion_point {
    double* F;
    double* S;
    double* N;
    double* C;     // n x n
    double merit;  // sum of F(i)^2; infinite when F is not finite
};

// Moments of the indicators y(i) = x(i), or 1 - x(i) for papers read by more
// than half the households: f(c) = E[product over i in c of y(i)] is then a
// sum of positive terms, the superset sum of the shares with the flipped
// papers' bits inverted, and
//     E[y(i)] = min(S(i), 1 - S(i)),
//     Cov(x(i), x(j)) = sigma(i) sigma(j) (f({i, j}) - f({i}) f({j})), sigma = -1 where flipped,
// keep their digits however close a share comes to 0 or 1.
// Stops early when an interrupt is pending, with p partly written.
template <class M>
work_status evaluate_point(const M& m, const double* target, inversion_workspace& w, inversion_point& p)
{
    constexpr work_status interrupted = work_status::interrupted;
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    if (w.by_counts) {
        if (host_interrupt_pending()) return interrupted;
        class_count_reading_moments(m, w.counts, w.demand, p.S, p.N, p.C);
        double merit = 0;
        for (int32_t i = 0; i < n; ++i) {
            p.F[i] = (std::log(p.S[i]) - std::log(p.N[i])) - target[i];
            merit += p.F[i] * p.F[i];
        }
        p.merit = std::isfinite(merit) ? merit : INFINITY;
        return work_status::complete;
    }
    if (compute_demand(m, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand) == interrupted)
        return interrupted;
    const double weight[2] = {1 - m.rho, m.rho};
    const double* s = w.demand.bundle_share;
    int32_t flip = 0;
    for (int32_t i = 0; i < n; ++i)
        if (w.demand.paper_share[i + 2 * n] > 0.5) flip |= int32_t{1} << i;
    double* f = w.moments;
    if (in_chunks(B, [&](int32_t begin, int32_t end) {
            for (int32_t b = begin; b < end; ++b) {
                const int32_t c = w.mask[b] ^ flip;
                f[2 * c] = s[b];
                f[2 * c + 1] = s[b + B];
            }
        }) == interrupted)
        return interrupted;
    for (int32_t bit = 0; bit < n; ++bit) {
        const int32_t step = int32_t{1} << bit;
        if (in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t c = begin; c < end; ++c) {
                    if (c & step) continue;
                    f[2 * c] += f[2 * (c | step)];
                    f[2 * c + 1] += f[2 * (c | step) + 1];
                }
            }) == interrupted)
            return interrupted;
    }
    auto flipped = [&](int32_t i) { return (flip >> i) & 1; };
    for (int32_t i = 0; i < n; ++i) {
        p.S[i] = p.N[i] = 0;
        for (int32_t h = 0; h < 2; ++h) {
            const double y = f[2 * (int32_t{1} << i) + h];
            p.S[i] += weight[h] * (flipped(i) ? 1 - y : y);
            p.N[i] += weight[h] * (flipped(i) ? y : 1 - y);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double c = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double yi = f[2 * (int32_t{1} << i) + h], yj = f[2 * (int32_t{1} << j) + h];
                const double cov = i == j ? yi * (1 - yi) : f[2 * ((int32_t{1} << i) | (int32_t{1} << j)) + h] - yi * yj;
                c += weight[h] * (flipped(i) == flipped(j) ? cov : -cov);
            }
            p.C[i + n * j] = c;
        }
    }
    double merit = 0;
    for (int32_t i = 0; i < n; ++i) {
        p.F[i] = (std::log(p.S[i]) - std::log(p.N[i])) - target[i];
        merit += p.F[i] * p.F[i];
    }
    p.merit = std::isfinite(merit) ? merit : INFINITY;
    return work_status::complete;
}

}  // namespace

std::size_t inversion_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    // The workspace: masks of both kinds, mean utility, utilities, paper and
    // set shares, moments; the store of targets, qualities, step and two
    // points; the scaling of the positive definite solve.
    const std::size_t workspace = B * sizeof(int32_t) + (B + 1) / 2 * sizeof(double) +
                                  (2 * n + 2 * B + 3 * n + 3 * B + 2 * B) * sizeof(double);
    return workspace + (4 * n + 2 * (3 * n + n * n)) * sizeof(double) + n * sizeof(double);
}

template <class M> std::size_t inversion_bytes(const M& m)
{
    if (!ownership_by_class_counts(m)) return inversion_bytes(m.num_paper);
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    int32_t size[4];
    class_sizes(m, size);
    // Mean utility and demand, the class-count system; the store and the scaling as above.
    const std::size_t workspace = (2 * n + 3 * n + 3 * (n + 1)) * sizeof(double) +
                                  class_count_system_bytes(m.num_paper, class_total<M>, size);
    return workspace + (4 * n + 2 * (3 * n + n * n)) * sizeof(double) + n * sizeof(double);
}

template <class M>
inversion_outcome invert_quality(const M& m, const double* price, const double* target_share,
                                 const inversion_options& options, bool start_given, double* quality, double* share)
{
    const int32_t n = m.num_paper;
    inversion_outcome out{work_status::complete, inversion_bad_share, 0, 0, NAN, NAN};
    for (int32_t i = 0; i < n; ++i)
        if (!(target_share[i] > 0 && target_share[i] < 1)) return out;

    inversion_workspace w{};
    work_status work = work_status::complete;
    if (!options.by_reading_sets && ownership_by_class_counts(m))
        allocate_counted_workspace(m, w);
    else
        work = allocate_inversion_workspace(n, w);
    // target(n), q(n), trial q(n), step(n), and two points of 3n + n^2 each.
    const int32_t point_size = 3 * n + n * n;
    double* store = alloc_doubles(4 * n + 2 * point_size);
    double* target = store;
    double* q = target + n;
    double* trial = q + n;
    double* step = trial + n;
    auto point_at = [&](double* base) { return inversion_point{base, base + n, base + 2 * n, base + 3 * n, 0}; };
    inversion_point current = point_at(step + n);
    inversion_point next = point_at(step + n + point_size);

    // 1 - S* is exact in binary for S* >= 1/2 and loses nothing below.
    for (int32_t i = 0; i < n; ++i) target[i] = std::log(target_share[i]) - std::log(1 - target_share[i]);
    M at = m;
    at.price = const_cast<double*>(price);
    at.num_bundle = w.num_bundle;
    if (start_given) {
        std::memcpy(q, quality, sizeof(double) * static_cast<std::size_t>(n));
    } else {
        // Log-odds minus the mix's mean utility without quality.
        for (int32_t i = 0; i < n; ++i) trial[i] = 0;
        at.quality = trial;
        double* u = w.mean_utility;
        compute_mean_utility(at, u);
        for (int32_t i = 0; i < n; ++i) q[i] = target[i] - ((1 - m.rho) * u[i] + m.rho * u[i + n]);
    }

    at.quality = q;
    if (work == work_status::complete) work = evaluate_point(at, target, w, current);
    out.evaluations = 1;
    out.status = inversion_iteration_limit;
    const double tol = options.tol;
    auto residual_of = [&](const inversion_point& p) {
        double r = 0;
        for (int32_t i = 0; i < n; ++i) r = std::fmax(r, std::fabs(p.F[i]));
        return std::isfinite(p.merit) ? r : INFINITY;
    };
    while (work == work_status::complete) {
        if (!std::isfinite(current.merit)) {
            out.status = inversion_stalled;
            break;
        }
        if (residual_of(current) <= tol) {
            out.status = inversion_converged;
            break;
        }
        if (out.iterations >= options.max_iterations) break;
        // C step = -diag(S N) F.
        for (int32_t i = 0; i < n; ++i) step[i] = -(current.S[i] * current.N[i]) * current.F[i];
        if (!solve_positive_definite(n, current.C, step)) {
            out.status = inversion_singular;
            break;
        }
        // Halve the step until |F|^2 falls by the Armijo fraction.
        bool accepted = false;
        double t = 1;
        for (int halving = 0; halving < 40 && !accepted; ++halving, t *= 0.5) {
            for (int32_t i = 0; i < n; ++i) trial[i] = q[i] + t * step[i];
            at.quality = trial;
            work = evaluate_point(at, target, w, next);
            if (work == work_status::interrupted) break;
            ++out.evaluations;
            accepted = next.merit <= (1 - 1e-4 * t) * current.merit;
        }
        if (work == work_status::interrupted) break;
        ++out.iterations;
        if (!accepted) {
            out.status = inversion_stalled;
            break;
        }
        std::memcpy(q, trial, sizeof(double) * static_cast<std::size_t>(n));
        std::swap(current, next);
    }
    if (work == work_status::interrupted) {
        host_free(store);
        free_inversion_workspace(w);
        return inversion_outcome{work_status::interrupted, 0, 0, 0, NAN, NAN};
    }
    out.residual = residual_of(current);
    double error = 0;
    for (int32_t i = 0; i < n; ++i) error = std::fmax(error, std::fabs(current.S[i] - target_share[i]) / target_share[i]);
    out.share_error = error;
    std::memcpy(quality, q, sizeof(double) * static_cast<std::size_t>(n));
    std::memcpy(share, current.S, sizeof(double) * static_cast<std::size_t>(n));
    host_free(store);
    free_inversion_workspace(w);
    return out;
}

#define INSTANTIATE(M)                                                                                        \
    template inversion_outcome invert_quality<M>(const M&, const double*, const double*, const inversion_options&, \
                                                 bool, double*, double*);                                          \
    template std::size_t inversion_bytes<M>(const M&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
