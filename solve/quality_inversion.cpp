#include "solve/quality_inversion.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "model/demand.h"
#include "model/host_seam.h"
#include "pricing/responses.h"
#include "solve/dense_linear.h"

namespace {

// One evaluation at the record's current quality: the log-odds residual F,
// the shares S and complements N, and the mixed covariance C.
struct inversion_point {
    double* F;
    double* S;
    double* N;
    double* C;  // n x n
    double merit;  // sum of F(i)^2; infinite when F is not finite
};

template <class M>
void evaluate_point(const M& m, const double* price, const double* target, response_workspace& w,
                    inversion_point& p)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    evaluate_responses(m, price, w);
    const double weight[2] = {1 - m.rho, m.rho};
    const double* s = w.demand.bundle_share;
    for (int32_t i = 0; i < n; ++i) {
        p.S[i] = w.demand.paper_share[i + 2 * n];
        p.N[i] = 0;
    }
    // Complements per type, mixed as the shares are.
    for (int32_t h = 0; h < 2; ++h) {
        for (int32_t i = 0; i < n; ++i) {
            double sum = 0;
            for (int32_t b = 0; b < B; ++b)
                if (w.bundle_matrix[i + n * b] == 0.0) sum += s[b + B * h];
            p.N[i] += weight[h] * sum;
        }
    }
    const double* C = w.moments.type_covariance;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            p.C[i + n * j] = weight[0] * C[j + n * i] + weight[1] * C[j + n * (i + n)];
    double merit = 0;
    for (int32_t i = 0; i < n; ++i) {
        p.F[i] = (std::log(p.S[i]) - std::log(p.N[i])) - target[i];
        merit += p.F[i] * p.F[i];
    }
    p.merit = std::isfinite(merit) ? merit : INFINITY;
}

}  // namespace

template <class M>
inversion_outcome invert_quality(const M& m, const double* price, const double* target_share,
                                 const inversion_options& options, bool start_given, double* quality, double* share)
{
    const int32_t n = m.num_paper;
    inversion_outcome out{inversion_bad_share, 0, 0, NAN, NAN};
    for (int32_t i = 0; i < n; ++i)
        if (!(target_share[i] > 0 && target_share[i] < 1)) return out;

    response_workspace w{};
    allocate_response_workspace(m, w);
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
    if (start_given) {
        std::memcpy(q, quality, sizeof(double) * static_cast<std::size_t>(n));
    } else {
        // Log-odds minus the mix's mean utility without quality.
        for (int32_t i = 0; i < n; ++i) trial[i] = 0;
        at.quality = trial;
        at.price = const_cast<double*>(price);
        double* u = w.mean_utility;
        compute_mean_utility(at, u);
        for (int32_t i = 0; i < n; ++i) q[i] = target[i] - ((1 - m.rho) * u[i] + m.rho * u[i + n]);
    }

    at.quality = q;
    evaluate_point(at, price, target, w, current);
    out.evaluations = 1;
    out.status = inversion_iteration_limit;
    const double tol = options.tol;
    auto residual_of = [&](const inversion_point& p) {
        double r = 0;
        for (int32_t i = 0; i < n; ++i) r = std::fmax(r, std::fabs(p.F[i]));
        return std::isfinite(p.merit) ? r : INFINITY;
    };
    while (true) {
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
            evaluate_point(at, price, target, w, next);
            ++out.evaluations;
            accepted = next.merit <= (1 - 1e-4 * t) * current.merit;
        }
        ++out.iterations;
        if (!accepted) {
            out.status = inversion_stalled;
            break;
        }
        std::memcpy(q, trial, sizeof(double) * static_cast<std::size_t>(n));
        std::swap(current, next);
    }
    out.residual = residual_of(current);
    double error = 0;
    for (int32_t i = 0; i < n; ++i) error = std::fmax(error, std::fabs(current.S[i] - target_share[i]) / target_share[i]);
    out.share_error = error;
    std::memcpy(quality, q, sizeof(double) * static_cast<std::size_t>(n));
    std::memcpy(share, current.S, sizeof(double) * static_cast<std::size_t>(n));
    host_free(store);
    free_response_workspace(w);
    return out;
}

#define INSTANTIATE(M)                                                                                        \
    template inversion_outcome invert_quality<M>(const M&, const double*, const double*, const inversion_options&, \
                                                 bool, double*, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
