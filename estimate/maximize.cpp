/*
 * Climbs a log-likelihood from a starting point by damped Newton steps, and computes standard
 * errors from the factored information matrix. Each pass of the outer loop first judges the
 * current point, then the inner loop raises the damping until a step is taken or the search ends.
 * The oracle's two states alternate: one holds the current point while the other receives the
 * trial, and accepting a step swaps their roles. Damped and undamped factorizations share one
 * factor store, so covariance_columns may use it only while it holds the undamped factor, as it
 * does after a verified exit.
 */
#include "estimate/maximize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

double dot(const double* a, const double* b, int64_t n)
{
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// The diagonal of the arrowhead, each entry at least a small share of the
// largest: the scale of the damping, so that lambda has no units.
void damping_scale(const arrowhead& a, double* scale)
{
    const int32_t c = a.num_common;
    for (int32_t j = 0; j < c; ++j) scale[j] = a.common[j + c * j];
    for (int64_t m = 0; m < a.num_block; ++m) {
        const int32_t K = static_cast<int32_t>(c + a.local_start[m + 1] - a.local_start[m]);
        const double* blk = a.block + a.block_start[m];
        for (int32_t i = c; i < K; ++i) scale[a.local_start[m] + (i - c)] = blk[i + K * i];
    }
    const int64_t P = arrowhead_size(a);
    double largest = 0;
    for (int64_t j = 0; j < P; ++j)
        if (scale[j] > largest) largest = scale[j];
    // A largest entry of 1e4 gives a floor of 1e-4. Without a positive entry the floor is 1, so
    // the damping never vanishes.
    const double floor = largest > 0 ? 1e-8 * largest : 1.0;
    // The negated comparison also sends a NaN entry to the floor.
    for (int64_t j = 0; j < P; ++j)
        if (!(scale[j] > floor)) scale[j] = floor;
}

// The largest t <= 1 that keeps x + t s at least 1% of the way from each bound.
double step_inside(const double* x, const double* s, const maximize_options& opt, int64_t P)
{
    // One factor shortens the whole step, which keeps its direction. With x = 1, a lower bound of
    // 0 and s = -2, t is 0.99 * 1 / 2 = 0.495 and x lands on 0.01.
    double t = 1;
    for (int64_t j = 0; j < P; ++j) {
        if (s[j] < 0 && std::isfinite(opt.lower[j])) t = std::min(t, 0.99 * (x[j] - opt.lower[j]) / -s[j]);
        if (s[j] > 0 && std::isfinite(opt.upper[j])) t = std::min(t, 0.99 * (opt.upper[j] - x[j]) / s[j]);
    }
    return t;
}

double max_abs(const double* v, int64_t n)
{
    double m = 0;
    for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

}  // namespace

work_status maximize_likelihood(likelihood_oracle& o, double* x, const maximize_options& opt, arrowhead_factor& f,
                                double* work, maximize_result& r)
{
    r = maximize_result{};
    int cur = 0;
    if (o.evaluate(o.context, x, cur) == work_status::interrupted) return work_status::interrupted;
    r.evaluations = 1;
    // The size is read after the first evaluation because that call fills state 0.
    const int64_t P = arrowhead_size(o.state[0].info);
    double* step = work;
    double* trial = work + P;
    double* scale = work + 2 * P;
    double* newton = work + 3 * P;
    double* product = work + 4 * P;
    double lambda = 0;
    double rounding_from = INFINITY;  // the Newton norm where the last step below rounding began
    for (;;) {
        const likelihood_state& s = o.state[cur];
        r.loglik = s.loglik;
        r.buffer = cur;
        r.gradient_norm = max_abs(s.gradient, P);
        r.newton_norm = NAN;
        if (!std::isfinite(s.loglik)) {
            r.exit_flag = exit_not_solved;
            return work_status::complete;
        }
        // Factored without damping first: this decides whether the point can be a maximum, and
        // leaves f ready for covariance_columns if the loop returns before any damped
        // factorization.
        const bool definite = factor_arrowhead(s.info, 0.0, nullptr, pivot_tolerance, f);
        if (definite) {
            solve_arrowhead(f, s.gradient, newton);
            r.newton_norm = std::sqrt(std::max(0.0, dot(s.gradient, newton, P)));
            if (r.newton_norm <= opt.tolerance) {
                r.exit_flag = exit_verified;
                return work_status::complete;
            }
        }
        // Tested after the verdict, so a point reached by the last allowed step can still be
        // verified.
        if (r.iterations >= opt.max_iterations) {
            r.exit_flag = exit_limit;
            return work_status::complete;
        }
        damping_scale(s.info, scale);
        // At a log-likelihood of -1e6 this is about 1.4e-8; smaller changes count as rounding.
        const double noise = 64 * DBL_EPSILON * (1 + std::fabs(s.loglik));
        bool accepted = false;
        while (!accepted) {
            // Starting from 0, lambda passes this limit after 26 failures in a row: one sets it to
            // 1e-3 and 25 multiply it by 4.
            if (lambda > 1e12) {
                r.exit_flag = definite ? exit_not_solved : exit_not_maximum;
                return work_status::complete;
            }
            if (lambda == 0 && definite) {
                for (int64_t j = 0; j < P; ++j) step[j] = newton[j];
            } else if (factor_arrowhead(s.info, lambda, scale, pivot_tolerance, f)) {
                solve_arrowhead(f, s.gradient, step);
            } else {
                // A failed factorization raises the damping without spending an evaluation.
                lambda = std::max(4 * lambda, 1e-3);
                continue;
            }
            const double t = step_inside(x, step, opt, P);
            for (int64_t j = 0; j < P; ++j) step[j] *= t;
            // The gain the quadratic model predicts; where the information is
            // not positive definite, that of the damped model.
            multiply_arrowhead(s.info, step, product);
            // For a full Newton step this is half the squared Newton norm: a norm of 0.1 predicts
            // a gain of 0.005.
            double predicted = dot(s.gradient, step, P) - 0.5 * dot(step, product, P);
            if (!(predicted > 0)) {
                double damped = 0;
                for (int64_t j = 0; j < P; ++j) damped += lambda * scale[j] * step[j] * step[j];
                predicted = dot(s.gradient, step, P) - 0.5 * (dot(step, product, P) + damped);
            }
            if (!(predicted > noise)) {
                // Below the log-likelihood's rounding no gain can be measured.
                // Where the information is positive definite, Newton steps go
                // on as long as each cuts the Newton norm by the rounding
                // rate (halves it, on an exact Hessian).
                if (!definite || !(r.newton_norm < opt.rounding_rate * rounding_from)) {
                    r.exit_flag = definite ? exit_not_solved : exit_not_maximum;
                    return work_status::complete;
                }
                rounding_from = r.newton_norm;
                // Starts again from the undamped step, since step may be damped and has already
                // been shortened by t.
                for (int64_t j = 0; j < P; ++j) step[j] = newton[j];
                const double t_newton = step_inside(x, step, opt, P);
                for (int64_t j = 0; j < P; ++j) trial[j] = x[j] + t_newton * step[j];
                const int next = 1 - cur;
                if (o.evaluate(o.context, trial, next) == work_status::interrupted) return work_status::interrupted;
                ++r.evaluations;
                // A fall of up to the noise is tolerated here, and a NaN fails the test. On
                // failure x and r.buffer still name the old point.
                if (!(o.state[next].loglik >= s.loglik - noise)) {
                    r.exit_flag = exit_not_solved;
                    return work_status::complete;
                }
                for (int64_t j = 0; j < P; ++j) x[j] = trial[j];
                cur = next;
                ++r.iterations;
                // Leaves the inner loop with lambda unchanged; the outer loop then judges the new
                // point.
                break;
            }
            for (int64_t j = 0; j < P; ++j) trial[j] = x[j] + step[j];
            const int next = 1 - cur;
            if (o.evaluate(o.context, trial, next) == work_status::interrupted) return work_status::interrupted;
            ++r.evaluations;
            const double gain = o.state[next].loglik - s.loglik;
            const double ratio = gain / predicted;
            // The finite test is needed because an infinite likelihood would otherwise give a
            // ratio large enough to pass.
            if (std::isfinite(o.state[next].loglik) && ratio > 1e-4) {
                accepted = true;
                rounding_from = INFINITY;
                for (int64_t j = 0; j < P; ++j) x[j] = trial[j];
                cur = next;
                ++r.iterations;
                // Good predictions reduce damping until it snaps to 0: from 1e-3, five divisions
                // by 4 give about 9.8e-7 and the sixth good step gives pure Newton. Ratios between
                // 0.25 and 0.75 leave lambda as it is.
                if (ratio > 0.75)
                    lambda = lambda < 1e-6 ? 0 : lambda / 4;
                else if (ratio < 0.25)
                    lambda = std::max(2 * lambda, 1e-3);
            } else {
                lambda = std::max(4 * lambda, 1e-3);
            }
        }
    }
}

void covariance_columns(const arrowhead& meat, const arrowhead_factor& f, int64_t columns, double* se,
                        double* robust_se, double* cov, double* robust, double* work)
{
    const int64_t P = arrowhead_size(meat);
    double* v = work;
    double* y = work + P;
    for (int64_t j = 0; j < P; ++j) {
        // Solving against the unit vector j gives column j of V in v, in place.
        for (int64_t i = 0; i < P; ++i) v[i] = i == j ? 1.0 : 0.0;
        solve_arrowhead(f, v, v);
        se[j] = std::sqrt(v[j]);
        if (j < columns && cov != nullptr)
            for (int64_t i = 0; i < P; ++i) cov[i + P * j] = v[i];
        // Since v is V e_j, multiplying by the meat and solving once more gives column j of V M V.
        // The diagonal entry must be read from y only after that second solve.
        multiply_arrowhead(meat, v, y);
        solve_arrowhead(f, y, y);
        robust_se[j] = std::sqrt(y[j]);
        if (j < columns && robust != nullptr)
            for (int64_t i = 0; i < P; ++i) robust[i + P * j] = y[i];
    }
}
