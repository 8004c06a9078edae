/*
 * Evaluates one market's contribution to an estimation criterion: the quadratic form -r'Wr/2 in
 * the gaps between observed and modelled readership moments, plus the log-likelihood of the
 * market's households when it has any. The model mixes two types with weights 1 - rho and rho,
 * each with its own probabilities over all 2^n sets of papers. Qualities are either parameters of
 * the block or solved so that modelled shares equal the observed ones; in that case every
 * derivative is carried through the solution. Probabilities must match the current qualities
 * before means, covariances and derivatives are formed from them. All stages share the arrays of
 * readership_work, some of them as scratch.
 */
#include "estimate/readership.h"

#include <algorithm>
#include <cmath>

#include "estimate/design.h"
#include "estimate/reading_sets.h"
#include "model/host_seam.h"

int32_t moment_count(const readership_market& r, int32_t n)
{
    // Inverted shares are matched exactly, so they leave no residual and are not counted. With n =
    // 3, reach and co-reading there are 3 + 1 + 3 = 7 moments, or 4 under inversion.
    return (r.invert ? 0 : n) + (r.use_reach ? 1 : 0) + (r.use_co ? n * (n - 1) / 2 : 0);
}

namespace {

template <class M> int32_t feature_count(int32_t n) { return n + pair_feature_count<M>; }
int32_t indicator_count(int32_t n) { return n + 1 + n * (n - 1) / 2; }

// y(b): memberships, any, then both(i, j) for i < j.
void set_indicators(int32_t mask, int32_t n, double* y)
{
    for (int32_t i = 0; i < n; ++i) y[i] = membership(mask, n, i);
    y[n] = mask != 0 ? 1.0 : 0.0;
    // For n = 3 the pairs (0,1), (0,2) and (1,2) land at 4, 5 and 6. evaluate walks the pairs in
    // the same order when it assigns moments to rows, so the two loops must change together.
    int32_t e = n + 1;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) y[e++] = y[i] * y[j];
}

// Cholesky factor (lower, in place) of the n x n matrix a; false when not
// positive definite.
bool cholesky(double* a, int32_t n)
{
    // Works column by column, each using the finished columns to its left. The strict upper
    // triangle is left untouched, and after a failure the matrix is partly overwritten.
    for (int32_t j = 0; j < n; ++j) {
        double d = a[j + n * j];
        for (int32_t k = 0; k < j; ++k) d -= a[j + n * k] * a[j + n * k];
        // The negated test also rejects a NaN pivot.
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        a[j + n * j] = d;
        for (int32_t i = j + 1; i < n; ++i) {
            double s = a[i + n * j];
            for (int32_t k = 0; k < j; ++k) s -= a[i + n * k] * a[j + n * k];
            a[i + n * j] = s / d;
        }
    }
    return true;
}

// b = (L L')^-1 b for the factor of cholesky, cols right-hand sides of n rows.
void cholesky_solve(const double* L, int32_t n, double* b, int32_t cols)
{
    for (int32_t c = 0; c < cols; ++c) {
        double* v = b + n * c;
        // Forward substitution with L; entries before i already hold the solution, so the
        // right-hand side can be overwritten.
        for (int32_t i = 0; i < n; ++i) {
            double s = v[i];
            for (int32_t k = 0; k < i; ++k) s -= L[i + n * k] * v[k];
            v[i] = s / L[i + n * i];
        }
        // Backward substitution with L'. It reads L[k + n * i] below the diagonal, so what remains
        // in the upper triangle of the array does not matter.
        for (int32_t i = n - 1; i >= 0; --i) {
            double s = v[i];
            for (int32_t k = i + 1; k < n; ++k) s -= L[k + n * i] * v[k];
            v[i] = s / L[i + n * i];
        }
    }
}

// The working arrays of one market.
struct readership_work {
    // The masks have an allocation of their own. Every other pointer below leads into the single
    // allocation at block, so only mask and block are freed.
    int32_t* mask;
    double* block;
    double* price;
    double* quality;
    // Arrays with a leading factor 2 hold type 0 in the first half and type 1 in the second.
    double* mean_utility;   // 2n
    double* bundle_utility; // 2B
    double* log_p;          // 2B
    double* mu;             // L: the model's means over the mix of types
    double* ez;             // 2d
    double* cyz;            // 2 L x d
    double* A;              // 2 d x Kv: A(0), A(1)
    double* dmu;            // L x Kv
    double* jac;            // n x n: ds/dq, then its factor
    double* slope;          // n x c: dq/dx
    double* G;              // R x Kv
    double* WG;             // R x Kv
    double* r;              // R
    double* wr;             // R
    double* y;              // L
    double* z;              // d
    double* step;           // n
    double* trial;          // n
    double* sigma;          // L x L
    double* T;              // R x L
    double* S;              // R x R
    double* TS;             // R x L
    double* lscore;         // Kv
    double* linfo;          // Kv^2
    double* lmeat;          // Kv^2
    double* SW;             // R x Kv
};

// The sum has one term for each array that take_work carves out. A size changed in one place must
// change in the other, or the last arrays run past the allocation. R is set to L, the largest
// number of moments a market can have, with shares, reach and pairs all in use.
template <class M> int64_t work_doubles(const estimation_problem& p, int64_t k)
{
    const int64_t n = p.market[k].num_paper, B = int64_t{1} << n, d = feature_count<M>(static_cast<int32_t>(n));
    const int64_t L = indicator_count(static_cast<int32_t>(n)), Kv = p.num_common + n;
    const int64_t R = L;
    return 2 * n + 2 * n + 2 * B + 2 * B + L + 2 * d + 2 * L * d + 2 * d * Kv + L * Kv + n * n + n * p.num_common +
           2 * R * Kv + 2 * R + L + d + 2 * n + L * L + R * L + R * R + R * L + Kv + 2 * Kv * Kv + R * Kv;
}

template <class M> readership_work take_work(const estimation_problem& p, int64_t k)
{
    const int64_t n = p.market[k].num_paper, B = int64_t{1} << n, d = feature_count<M>(static_cast<int32_t>(n));
    const int64_t L = indicator_count(static_cast<int32_t>(n)), Kv = p.num_common + n, R = L;
    readership_work w{};
    w.mask = alloc_int32s(static_cast<int>(B));
    w.block = alloc_doubles(static_cast<int>(work_doubles<M>(p, k)), true);
    double* at = w.block;
    // Hands out consecutive pieces of the block without checking its end; the total from
    // work_doubles is what keeps them inside.
    auto next = [&](int64_t count) {
        double* q = at;
        at += count;
        return q;
    };
    w.price = next(n);
    w.quality = next(n);
    w.mean_utility = next(2 * n);
    w.bundle_utility = next(2 * B);
    w.log_p = next(2 * B);
    w.mu = next(L);
    w.ez = next(2 * d);
    w.cyz = next(2 * L * d);
    w.A = next(2 * d * Kv);
    w.dmu = next(L * Kv);
    w.jac = next(n * n);
    w.slope = next(n * p.num_common);
    w.G = next(R * Kv);
    w.WG = next(R * Kv);
    w.r = next(R);
    w.wr = next(R);
    w.y = next(L);
    w.z = next(d);
    w.step = next(n);
    w.trial = next(n);
    w.sigma = next(L * L);
    w.T = next(R * L);
    w.S = next(R * R);
    w.TS = next(R * L);
    w.lscore = next(Kv);
    w.linfo = next(Kv * Kv);
    w.lmeat = next(Kv * Kv);
    w.SW = next(R * Kv);
    return w;
}

// Log-probabilities of every set at the record m.
template <class M> work_status probabilities(const M& m, readership_work& w)
{
    return set_log_probabilities(m, w.mask, w.mean_utility, w.bundle_utility, w.log_p);
}

// The model's shares (the first n means) and ds/dq, at the current log_p.
template <class M> void shares_and_slope(const M& m, double rho, readership_work& w, double* share, double* jac)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    for (int32_t i = 0; i < n; ++i) share[i] = 0;
    for (int32_t e = 0; e < n * n; ++e) jac[e] = 0;
    for (int h = 0; h < 2; ++h) {
        const double wh = h == 1 ? rho : 1 - rho;
        // Overwrites w.step, so callers must fill their Newton step after this call, not before.
        double* s = w.step;  // this type's shares
        for (int32_t i = 0; i < n; ++i) s[i] = 0;
        for (int32_t b = 0; b < B; ++b) {
            const double q = std::exp(w.log_p[b + B * h]);
            for (int32_t i = 0; i < n; ++i) s[i] += q * membership(w.mask[b], n, i);
        }
        // A second pass is needed because the deviations use the type's finished shares. The slope
        // is the weighted sum of the covariances within each type, without the variation between
        // types: for one paper with share 0.3 in both types it is 0.3 * 0.7 = 0.21.
        for (int32_t b = 0; b < B; ++b) {
            const double q = wh * std::exp(w.log_p[b + B * h]);
            for (int32_t j = 0; j < n; ++j) {
                const double uj = membership(w.mask[b], n, j) - s[j];
                for (int32_t i = 0; i < n; ++i) jac[i + n * j] += q * (membership(w.mask[b], n, i) - s[i]) * uj;
            }
        }
        for (int32_t i = 0; i < n; ++i) share[i] += wh * s[i];
    }
}

double max_gap(const double* a, const double* b, int32_t n)
{
    double g = 0;
    for (int32_t i = 0; i < n; ++i) g = std::max(g, std::fabs(a[i] - b[i]));
    return g;
}

// Solves the model's shares = observed for the record's qualities (m.quality
// points at w.quality): the Newton steps taken, -1 when it failed, and
// whether an interrupt stopped it (the steps then unset).
struct share_inversion {
    work_status work;
    int32_t steps;
};

template <class M> share_inversion invert_shares(M& m, double rho, const double* observed, readership_work& w)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    double* share = w.mu;  // scratch: the model's shares
    // Start: each paper alone against not reading it, the types averaged.
    for (int32_t i = 0; i < n; ++i) w.quality[i] = 0;
    // With the qualities at zero, the mean utilities hold everything except quality, which the
    // next loop then solves for.
    compute_mean_utility(m, w.mean_utility);
    // An observed share of 0.2 and an average utility of 1 start the quality at log(0.25) - 1,
    // about -2.39. Observed shares must lie strictly between 0 and 1, since the log odds are
    // infinite at either end.
    for (int32_t i = 0; i < n; ++i)
        w.quality[i] = std::log(observed[i] / (1 - observed[i])) -
                       ((1 - rho) * w.mean_utility[i] + rho * w.mean_utility[i + n]);
    // The gradient of this function in q is share - observed, so its minimum is where the shares
    // match. It reads log_p and w.quality together, so probabilities must have run after the last
    // change of quality.
    auto objective = [&](void) {  // F(q) - observed' q, F = -sum w(h) log P_h(empty)
        double f = -(1 - rho) * w.log_p[0] - rho * w.log_p[B];
        for (int32_t i = 0; i < n; ++i) f -= observed[i] * w.quality[i];
        return f;
    };
    if (probabilities(m, w) == work_status::interrupted) return {work_status::interrupted, 0};
    double f = objective();
    // Rounding of sums over the 2^n sets.
    const double tolerance = 1e-13 * std::max(1.0, std::sqrt(B / 64.0));
    // The tolerance is 1e-13 up to six papers and grows with the root of the number of sets: ten
    // papers give sqrt(1024 / 64) = 4, hence 4e-13. The bound is inclusive so that the point
    // reached by the last step is still tested.
    for (int32_t it = 0; it <= inversion_max_iterations; ++it) {
        shares_and_slope(m, rho, w, share, w.jac);
        const double gap = max_gap(share, observed, n);
        if (!std::isfinite(gap)) return {work_status::complete, -1};
        if (gap <= tolerance) {
            // One more Newton step to the shares' rounding, kept where it
            // brings them closer: the objective's noise is that of the shares.
            if (!cholesky(w.jac, n)) return {work_status::complete, it};
            for (int32_t i = 0; i < n; ++i) w.step[i] = observed[i] - share[i];
            cholesky_solve(w.jac, n, w.step, 1);
            // Keeps the old qualities in trial so that the extra step can be undone.
            for (int32_t i = 0; i < n; ++i) {
                w.trial[i] = w.quality[i];
                w.quality[i] += w.step[i];
            }
            if (probabilities(m, w) == work_status::interrupted) return {work_status::interrupted, 0};
            shares_and_slope(m, rho, w, share, w.jac);
            if (!(max_gap(share, observed, n) <= gap)) {
                for (int32_t i = 0; i < n; ++i) w.quality[i] = w.trial[i];
                // After going back, log_p still belongs to the rejected qualities. It is computed
                // again because evaluate uses it without another call when the shares were
                // inverted.
                if (probabilities(m, w) == work_status::interrupted) return {work_status::interrupted, 0};
            }
            return {work_status::complete, it + 1};
        }
        // When no further step is possible, a gap within a thousand tolerances, 1e-10 for few
        // papers, still counts as solved. Otherwise -1 reports failure.
        if (it == inversion_max_iterations || !cholesky(w.jac, n))
            return {work_status::complete, gap <= 1e3 * tolerance ? it : -1};
        for (int32_t i = 0; i < n; ++i) w.step[i] = observed[i] - share[i];
        cholesky_solve(w.jac, n, w.step, 1);
        // Equal to minus the quadratic form of the step in ds/dq, so it is negative for any
        // nonzero step and the line search below goes downhill.
        double slope = 0;  // the objective's derivative along the step
        for (int32_t i = 0; i < n; ++i) slope += (share[i] - observed[i]) * w.step[i];
        for (int32_t i = 0; i < n; ++i) w.trial[i] = w.quality[i];
        double t = 1;
        bool accepted = false;
        // Tries t = 1, 1/2, 1/4 and so on, at most 40 lengths, always measured from the point
        // saved in trial. Each length needs new probabilities before the objective can be read.
        for (int32_t half = 0; half < 40 && !accepted; ++half, t *= 0.5) {
            for (int32_t i = 0; i < n; ++i) w.quality[i] = w.trial[i] + t * w.step[i];
            if (probabilities(m, w) == work_status::interrupted) return {work_status::interrupted, 0};
            const double g = objective();
            // Near the solution the decrease falls below the objective's
            // rounding; there the full Newton step is taken.
            if (std::isfinite(g) && (g <= f + 1e-4 * t * slope || (t == 1 && gap < 1e-6))) {
                f = g;
                accepted = true;
            }
        }
        if (!accepted) return {work_status::complete, -1};
    }
    return {work_status::complete, -1};
}

template <class M>
work_status evaluate(const estimation_problem& p, int64_t k, const double* x, const market_slots& slots,
                     double* model_meat, const readership_out& out)
{
    const estimation_market& mk = p.market[k];
    const readership_market& rd = p.readership[k];
    const int32_t n = mk.num_paper, B = bundle_count(n), d = feature_count<M>(n), L = indicator_count(n);
    const int32_t c = p.num_common, Kv = c + n, K = block_size(p, k);
    const int32_t R = moment_count(rd, n);
    readership_work w = take_work<M>(p, k);
    // Once the work is allocated, every return must pass through here, or both allocations leak.
    auto finish = [&](work_status s) {
        host_free(w.block);
        host_free(w.mask);
        return s;
    };
    if (build_bundle_masks(n, w.mask) == work_status::interrupted) return finish(work_status::interrupted);
    M m = record_at<M>(p, k, x, w.price, w.quality);
    // The record reads the qualities through this pointer, so the inversion's changes to w.quality
    // reach the later calls without rebuilding the record.
    m.quality = w.quality;
    double* score = slots.score + slots.score_start[k];
    double* info = slots.info + slots.info_start[k];
    double* hmeat = slots.meat != nullptr ? slots.meat + slots.info_start[k] : nullptr;
    double* mmeat = model_meat != nullptr ? model_meat + slots.info_start[k] : nullptr;
    int32_t steps = 0;
    if (rd.invert) {
        const share_inversion r = invert_shares(m, mk.rho, rd.share, w);
        if (r.work == work_status::interrupted) return finish(work_status::interrupted);
        steps = r.steps;
    }
    if (out.inversion_iterations != nullptr) *out.inversion_iterations = steps;
    if (steps < 0) {
        // An infinite negative value marks a point where the shares could not be matched;
        // maximize_likelihood turns down a trial whose total is not finite. The zeros keep the
        // other slots defined. Of the optional outputs, only the iteration count has been written
        // by now.
        slots.loglik[k] = -INFINITY;
        for (int32_t e = 0; e < K; ++e) score[e] = 0;
        for (int32_t e = 0; e < K * K; ++e) info[e] = 0;
        if (hmeat != nullptr)
            for (int32_t e = 0; e < K * K; ++e) hmeat[e] = 0;
        if (mmeat != nullptr)
            for (int32_t e = 0; e < K * K; ++e) mmeat[e] = 0;
        return finish(work_status::complete);
    }
    // With inversion, log_p already belongs to the solved qualities.
    if (!rd.invert && probabilities(m, w) == work_status::interrupted) return finish(work_status::interrupted);

    // Means of y and z per type, then Cov_h(y, z), and d mu / d(commons, qualities).
    for (int32_t e = 0; e < L; ++e) w.mu[e] = 0;
    for (int32_t e = 0; e < 2 * d; ++e) w.ez[e] = 0;
    for (int32_t e = 0; e < 2 * L * d; ++e) w.cyz[e] = 0;
    for (int32_t b = 0; b < B; ++b) {
        set_features(m, w.mask[b], w.z);
        set_indicators(w.mask[b], n, w.y);
        for (int h = 0; h < 2; ++h) {
            const double q = std::exp(w.log_p[b + B * h]);
            const double wh = h == 1 ? mk.rho : 1 - mk.rho;
            for (int32_t a = 0; a < d; ++a) w.ez[a + d * h] += q * w.z[a];
            for (int32_t l = 0; l < L; ++l) w.mu[l] += wh * q * w.y[l];
        }
    }
    // The means of z must be complete before this pass. Centering z alone is enough: E[y (z - Ez)]
    // is already the covariance of y and z.
    for (int32_t b = 0; b < B; ++b) {
        set_features(m, w.mask[b], w.z);
        set_indicators(w.mask[b], n, w.y);
        for (int h = 0; h < 2; ++h) {
            const double q = std::exp(w.log_p[b + B * h]);
            double* C = w.cyz + L * d * h;
            for (int32_t a = 0; a < d; ++a) {
                const double u = q * (w.z[a] - w.ez[a + d * h]);
                if (u == 0) continue;
                for (int32_t l = 0; l < L; ++l) C[l + L * a] += w.y[l] * u;
            }
        }
    }
    // The design matrix of a type turns changes in the Kv parameters, commons first and then
    // qualities, into weights on the features z. The derivative of the means is therefore the sum
    // over types of weight times Cov(y, z) times A.
    fill_design<M>(p, k, 0, w.A, d, Kv);
    fill_design<M>(p, k, 1, w.A + d * Kv, d, Kv);
    for (int32_t e = 0; e < L * Kv; ++e) w.dmu[e] = 0;
    for (int h = 0; h < 2; ++h) {
        const double wh = h == 1 ? mk.rho : 1 - mk.rho;
        const double* C = w.cyz + L * d * h;
        const double* A = w.A + d * Kv * h;
        for (int32_t j = 0; j < Kv; ++j)
            for (int32_t a = 0; a < d; ++a) {
                const double v = wh * A[a + d * j];
                if (v == 0) continue;
                for (int32_t l = 0; l < L; ++l) w.dmu[l + L * j] += C[l + L * a] * v;
            }
    }
    // Through the inversion: dq/dx = -(ds/dq)^-1 ds/dx.
    const bool through = rd.invert;
    if (through) {
        // The first n rows of dmu are the shares and its columns from c on are the qualities, so
        // this is ds/dq at the final point. Averaging with the transpose removes asymmetry from
        // rounding. It is built afresh because the inversion may have left its own factor in jac.
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) w.jac[i + n * j] = 0.5 * (w.dmu[i + L * (c + j)] + w.dmu[j + L * (c + i)]);
        if (!cholesky(w.jac, n)) {
            slots.loglik[k] = -INFINITY;
            return finish(work_status::complete);
        }
        for (int32_t j = 0; j < c; ++j)
            for (int32_t i = 0; i < n; ++i) w.slope[i + n * j] = -w.dmu[i + L * j];
        // If a share rises by 0.2 per unit of quality and by 0.05 per unit of a common parameter,
        // dq/dx is -0.25: quality falls to hold the share at its observed value.
        cholesky_solve(w.jac, n, w.slope, c);
    }
    if (out.quality != nullptr)
        for (int32_t i = 0; i < n; ++i) out.quality[i] = w.quality[i];
    if (out.quality_slope != nullptr)
        for (int32_t e = 0; e < n * c; ++e) out.quality_slope[e] = through ? w.slope[e] : 0.0;

    // The moments: rows of y, observed values, and G over the block.
    int32_t rows[max_estimation_paper * max_estimation_paper];
    double observed[max_estimation_paper * max_estimation_paper];
    int32_t nr = 0;
    if (!rd.invert)
        for (int32_t i = 0; i < n; ++i) {
            rows[nr] = i;
            observed[nr++] = rd.share[i];
        }
    // The order shares, reach, pairs is also the order of the rows and columns of the weight
    // matrix, of out.model and of out.moment_cov.
    if (rd.use_reach) {
        rows[nr] = n;
        observed[nr++] = rd.reach;
    }
    if (rd.use_co) {
        int32_t e = n + 1;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) {
                rows[nr] = e++;
                // Only entries with i < j of the co-reading table are read.
                observed[nr++] = rd.co[i + n * j];
            }
    }
    for (int32_t q = 0; q < nr; ++q) {
        const int32_t l = rows[q];
        w.r[q] = observed[q] - w.mu[l];
        for (int32_t j = 0; j < K; ++j) {
            double g = w.dmu[l + L * j];
            // Total derivative: the direct effect of the parameter plus its effect through the
            // qualities that keep the shares fixed.
            if (through && j < c)
                for (int32_t i = 0; i < n; ++i) g += w.dmu[l + L * (c + i)] * w.slope[i + n * j];
            w.G[q + R * j] = g;
        }
    }
    if (out.model != nullptr)
        for (int32_t q = 0; q < nr; ++q) out.model[q] = w.mu[rows[q]];

    // The households of the market, when it has any: their likelihood at
    // these qualities, composed through the inversion.
    double loglik = 0;
    for (int32_t e = 0; e < K; ++e) score[e] = 0;
    for (int32_t e = 0; e < K * K; ++e) info[e] = 0;
    if (hmeat != nullptr)
        for (int32_t e = 0; e < K * K; ++e) hmeat[e] = 0;
    if (mmeat != nullptr)
        for (int32_t e = 0; e < K * K; ++e) mmeat[e] = 0;
    if (mk.num_group > 0) {
        // Under inversion the households are evaluated over the commons and the qualities, then
        // reduced to the block's K columns by J. The slope has only c columns, so the block may
        // then hold no more than the common parameters.
        const int32_t Kl = through ? Kv : K;
        if (market_likelihood_block(p, k, x, w.quality, Kl, &loglik, w.lscore, w.linfo,
                                    hmeat != nullptr ? w.lmeat : nullptr) == work_status::interrupted)
            return finish(work_status::interrupted);
        // J = [I; dq/dx] when through the inversion, else the identity.
        auto J = [&](int32_t a, int32_t j) -> double {
            if (!through) return a == j ? 1.0 : 0.0;
            return a < c ? (a == j ? 1.0 : 0.0) : w.slope[(a - c) + n * j];
        };
        for (int32_t j = 0; j < K; ++j) {
            double s = 0;
            for (int32_t a = 0; a < Kl; ++a) s += J(a, j) * w.lscore[a];
            score[j] = s;
        }
        auto congruence = [&](const double* Q, double* outm) {
            // Adds J'QJ to the output rather than replacing it, so the targets have to be zeroed
            // beforehand, as they are above.
            for (int32_t j = 0; j < K; ++j)
                for (int32_t i = 0; i < K; ++i) {
                    double s = 0;
                    for (int32_t a = 0; a < Kl; ++a) {
                        const double ja = J(a, i);
                        if (ja == 0) continue;
                        for (int32_t b = 0; b < Kl; ++b) s += ja * Q[a + Kl * b] * J(b, j);
                    }
                    outm[i + K * j] += s;
                }
        };
        congruence(w.linfo, info);
        // The two meats differ here: one takes the households' own meat, the other their
        // information matrix in its place. The moments later add the same term to both.
        if (hmeat != nullptr) congruence(w.lmeat, hmeat);
        if (mmeat != nullptr) congruence(w.linfo, mmeat);
    }

    // The moments' part: -r'Wr/2, G'Wr, G'WG.
    const double* W = rd.weight;
    // One moment with r = 0.1, W = 100 and G = 2 adds -0.5 to the log-likelihood, 2 * 100 * 0.1 =
    // 20 to the score and 2 * 100 * 2 = 400 to the information.
    for (int32_t q = 0; q < nr; ++q) {
        double s = 0;
        for (int32_t t = 0; t < nr; ++t) s += W[q + nr * t] * w.r[t];
        w.wr[q] = s;
    }
    double quad = 0;
    for (int32_t q = 0; q < nr; ++q) quad += w.r[q] * w.wr[q];
    loglik -= 0.5 * quad;
    // The residual is observed minus model, so its derivative is -G and the score gets a plus
    // sign. The formula holds for a symmetric W.
    for (int32_t j = 0; j < K; ++j) {
        double s = 0;
        for (int32_t q = 0; q < nr; ++q) s += w.G[q + R * j] * w.wr[q];
        score[j] += s;
    }
    // Kept as an array because both the information and the meat below need it.
    for (int32_t j = 0; j < K; ++j)
        for (int32_t q = 0; q < nr; ++q) {
            double s = 0;
            for (int32_t t = 0; t < nr; ++t) s += W[q + nr * t] * w.G[t + R * j];
            w.WG[q + R * j] = s;
        }
    // This is the Gauss-Newton matrix: it leaves out second derivatives of the model's moments, so
    // it equals minus the Hessian only where the residuals vanish or the moments are linear.
    for (int32_t j = 0; j < K; ++j)
        for (int32_t i = 0; i < K; ++i) {
            double s = 0;
            for (int32_t q = 0; q < nr; ++q) s += w.G[q + R * i] * w.WG[q + R * j];
            info[i + K * j] += s;
        }
    slots.loglik[k] = loglik;

    // The sampling covariance of the moments and the model meat.
    const bool want_s = out.moment_cov != nullptr || hmeat != nullptr || mmeat != nullptr;
    if (want_s && nr > 0) {
        // Sigma = sum_h w(h) E_h yy' - mu mu'.
        for (int32_t e = 0; e < L * L; ++e) w.sigma[e] = 0;
        // Here the types are pooled before the means are subtracted, so the covariance includes
        // the variation between types, unlike the slope ds/dq.
        for (int32_t b = 0; b < B; ++b) {
            set_indicators(w.mask[b], n, w.y);
            const double q = (1 - mk.rho) * std::exp(w.log_p[b]) + mk.rho * std::exp(w.log_p[b + B]);
            for (int32_t j = 0; j < L; ++j) {
                if (w.y[j] == 0) continue;
                for (int32_t i = 0; i < L; ++i) w.sigma[i + L * j] += q * w.y[i] * w.y[j];
            }
        }
        for (int32_t j = 0; j < L; ++j)
            for (int32_t i = 0; i < L; ++i) w.sigma[i + L * j] -= w.mu[i] * w.mu[j];
        // T: the moments as a map of the observed means.
        for (int32_t e = 0; e < R * L; ++e) w.T[e] = 0;
        for (int32_t q = 0; q < nr; ++q) {
            // Each residual depends directly on its own observed mean. Under inversion it also
            // depends on the observed shares, because these set the qualities. Inverted moments
            // come from rows n and up, so the corrections in the first n columns never touch this
            // 1.
            w.T[q + R * rows[q]] = 1;
            if (!through) continue;
            // - d(model moment)/dq (ds/dq)^-1 on the shares.
            for (int32_t i = 0; i < n; ++i) w.step[i] = w.dmu[rows[q] + L * (c + i)];
            // Needs jac to hold the factor made above. Because ds/dq is symmetric, solving for the
            // column gives the wanted row times the inverse.
            cholesky_solve(w.jac, n, w.step, 1);
            for (int32_t i = 0; i < n; ++i) w.T[q + R * i] -= w.step[i];
        }
        for (int32_t j = 0; j < L; ++j)
            for (int32_t q = 0; q < nr; ++q) {
                double s = 0;
                for (int32_t l = 0; l < L; ++l) s += w.T[q + R * l] * w.sigma[l + L * j];
                w.TS[q + R * j] = s;
            }
        // Divides the covariance of one household by the number sampled; a count that is not
        // positive acts as 1. Without inversion, a reach of 0.6 from 1000 households has variance
        // 0.24 / 1000 = 2.4e-4, a standard error of about 0.0155.
        const double N = rd.households > 0 ? rd.households : 1;
        for (int32_t t = 0; t < nr; ++t)
            for (int32_t q = 0; q < nr; ++q) {
                double s = 0;
                for (int32_t l = 0; l < L; ++l) s += w.TS[q + R * l] * w.T[t + R * l];
                w.S[q + nr * t] = s / N;
            }
        if (out.moment_cov != nullptr)
            for (int32_t e = 0; e < nr * nr; ++e) out.moment_cov[e] = w.S[e];
        if (hmeat != nullptr || mmeat != nullptr) {
            // G'W S W G = (WG)' S (WG).
            for (int32_t j = 0; j < K; ++j)
                for (int32_t q = 0; q < nr; ++q) {
                    double s = 0;
                    for (int32_t t = 0; t < nr; ++t) s += w.S[q + nr * t] * w.WG[t + R * j];
                    w.SW[q + R * j] = s;
                }
            for (int32_t j = 0; j < K; ++j)
                for (int32_t i = 0; i < K; ++i) {
                    double s = 0;
                    for (int32_t q = 0; q < nr; ++q) s += w.WG[q + R * i] * w.SW[q + R * j];
                    // Added to what the households have already put in, which treats the two
                    // sources as independent.
                    if (hmeat != nullptr) hmeat[i + K * j] += s;
                    if (mmeat != nullptr) mmeat[i + K * j] += s;
                }
        }
    }
    return finish(work_status::complete);
}

}  // namespace

std::size_t market_readership_bytes(const estimation_problem& p, int64_t k)
{
    const int64_t n = p.market[k].num_paper;
    // Must choose the market type by the same test as market_readership, since the number of
    // features and with it the work size depends on it. The household part is counted for all c +
    // n parameters, the size it has under inversion.
    const int64_t doubles = p.market[k].daypart ? work_doubles<daypart_market>(p, k) : work_doubles<plain_market>(p, k);
    return static_cast<std::size_t>(doubles) * sizeof(double) + (std::size_t{1} << n) * sizeof(int32_t) +
           market_likelihood_block_bytes(p, k, static_cast<int32_t>(p.num_common + n));
}

work_status market_readership(const estimation_problem& p, int64_t k, const double* x, const market_slots& slots,
                              double* model_meat, const readership_out& out)
{
    // The flag selects the record type at compile time of each branch; everything after this point
    // is the same code for both.
    return p.market[k].daypart ? evaluate<daypart_market>(p, k, x, slots, model_meat, out)
                               : evaluate<plain_market>(p, k, x, slots, model_meat, out);
}
