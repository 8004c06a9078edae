#include "solve/price_search.h"

#include <cmath>
#include <cstring>
#include <utility>

#include <cminpack.h>

#include "model/host_seam.h"
#include "solve/dense_linear.h"
#include "solve/lapack.h"

namespace {

constexpr work_status complete = work_status::complete;
constexpr work_status interrupted = work_status::interrupted;

// hybrj's user-termination value: a negative return from its callback makes
// it stop at once and return that value.
constexpr int stop_hybrj = -1;

bool all_finite(const double* v, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The two parts of scale_conditions: F alone, then J^s from F.
void scaled_conditions(const pricing_point& point, int32_t n, double* F)
{
    for (int32_t i = 0; i < n; ++i) F[i] = point.condition[i] / point.paper_share[i];
}

void scaled_jacobian(const pricing_point& point, int32_t n, const double* F, double* J)
{
    // d(G/S)/dp(j) = (dG/dp(j) - (G/S) dS/dp(j)) / S.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            J[i + n * j] = (point.jacobian[i + n * j] - F[i] * point.d_paper_share[j + n * i]) / point.paper_share[i];
}

// The scaled system as hybrj sees it, kept for the point it was evaluated at:
// hybrj asks for the Jacobian at the point whose conditions it has just seen.
// Where the system can evaluate its conditions alone, that is done for F, and
// the whole evaluation at the same point only when the Jacobian is asked for.
struct scaled_context {
    const pricing_system* system;
    double* x;      // point of the kept evaluation
    double* F;      // F(i) = G(i) / S(i)
    double* J;      // J^s(i, j) at i + n*j
    bool kept;
    bool kept_jacobian;  // J holds the kept point's J^s
    work_status status;
    int32_t evaluations;  // points evaluated
};

work_status scaled_evaluate(scaled_context& c, const double* x, bool with_jacobian)
{
    const int32_t n = c.system->size;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    const bool same_point = c.kept && std::memcmp(c.x, x, bytes) == 0;
    if (same_point && (c.kept_jacobian || !with_jacobian)) return complete;
    const bool conditions_only = !with_jacobian && c.system->evaluate_conditions != nullptr;
    pricing_point p{};
    if (!same_point) ++c.evaluations;
    c.status = (conditions_only ? c.system->evaluate_conditions : c.system->evaluate)(c.system->context, x, p);
    if (c.status == interrupted) return interrupted;
    std::memcpy(c.x, x, bytes);
    c.kept = true;
    c.kept_jacobian = !conditions_only;
    scaled_conditions(p, n, c.F);
    if (!conditions_only) scaled_jacobian(p, n, c.F, c.J);
    return complete;
}

int scaled_callback(void* context, int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag)
{
    auto& c = *static_cast<scaled_context*>(context);
    if (scaled_evaluate(c, x, iflag == 2) == interrupted) return stop_hybrj;
    if (iflag == 2) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) fjac[i + ldfjac * j] = c.J[i + n * j];
    } else {
        std::memcpy(fvec, c.F, sizeof(double) * static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

void scale_conditions(const pricing_point& point, int32_t n, double* F, double* J)
{
    scaled_conditions(point, n, F);
    scaled_jacobian(point, n, F, J);
}

double verification_threshold(const double* price, int32_t n)
{
    double level = 1;
    for (int32_t i = 0; i < n; ++i) level = std::fmax(level, std::fabs(price[i]));
    return 64 * verification_tolerance * level;
}

bool negative_definite_block(const double* J, int32_t n, const int32_t* index, int32_t k, double* work)
{
    // The lower triangle of A = -(J + J^T)/2 on the block, then its Cholesky factor.
    for (int32_t a = 0; a < k; ++a)
        for (int32_t b = 0; b <= a; ++b)
            work[a + k * b] = -(J[index[a] + n * index[b]] + J[index[b] + n * index[a]]) / 2;
    return cholesky_factor(k, work, k);
}

verification verify_equilibrium(const pricing_system& full, const int32_t* owner, int32_t num_owner,
                                const double* price)
{
    const int32_t n = full.size;
    verification v{};
    v.unread = -1;
    pricing_point p{};
    v.status = full.evaluate(full.context, price, p);
    if (v.status == interrupted) return v;

    v.shares_positive = true;
    double residual = 0, scaled = 0, total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double S = p.paper_share[i];
        if (!(S > 0) || !std::isfinite(S)) {
            if (v.shares_positive) v.unread = i;
            v.shares_positive = false;
        }
        residual = std::fmax(residual, std::fabs(p.condition[i]));
        scaled = std::fmax(scaled, std::fabs(p.condition[i] / S));
        if (p.profit != nullptr) total += p.profit[i];
    }
    v.conditions_finite = all_finite(price, n) && all_finite(p.condition, n);
    const bool finite = v.conditions_finite && all_finite(p.jacobian, n * n);
    v.finite = finite;
    v.threshold = verification_threshold(price, n);
    v.residual = v.conditions_finite ? residual : NAN;
    v.scaled_residual = v.conditions_finite && v.shares_positive ? scaled : NAN;
    v.total_profit = total;

    // Each owner's block of the Jacobian is the Hessian of its profit in its prices.
    auto* index = static_cast<int32_t*>(host_malloc(sizeof(int32_t) * static_cast<std::size_t>(n)));
    fail_alloc_check(index);
    double* work = alloc_doubles(n * n);
    v.second_order = finite;
    for (int32_t o = 0; o < num_owner && v.second_order; ++o) {
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i)
            if (owner[i] == o) index[k++] = i;
        if (k > 0) v.second_order = negative_definite_block(p.jacobian, n, index, k, work);
    }
    host_free(work);
    host_free(index);

    v.verified = finite && v.shares_positive && v.second_order && v.scaled_residual <= v.threshold;
    return v;
}

solve_outcome solve_scaled(const pricing_system& system, double alpha, double tol, int32_t max_evaluations,
                           double* price, markup_steps steps)
{
    const int32_t n = system.size;
    const int32_t lr = n * (n + 1) / 2;
    double* store = alloc_doubles(3 * n + 2 * n * n + n + lr + 5 * n);
    scaled_context c{&system, store, store + n, store + 2 * n, false, false, complete, 0};
    double* fvec = store + 2 * n + n * n;
    double* fjac = fvec + n;
    double* diag = fjac + n * n;
    double* r = diag + n;
    double* qtf = r + lr;
    double* wa = qtf + n;

    solve_outcome out{};
    // Markup steps: p <- p + F(p) / alpha, from far away towards the basin.
    // The guarded steps keep the point of least max |F| in wa, which hybrj
    // uses only afterwards.
    const bool guarded = steps == markup_steps::guarded;
    double least = INFINITY;
    if (alpha > 0) {
        for (int step = 0; step < 50; ++step) {
            if (scaled_evaluate(c, price, false) == interrupted) break;
            const bool finite = all_finite(c.F, n);
            if (guarded) {
                double size = 0;
                for (int32_t i = 0; i < n; ++i) size = std::fmax(size, std::fabs(c.F[i]));
                if (step > 0 && !(finite && size <= markup_growth * least)) {
                    std::memcpy(price, wa, sizeof(double) * static_cast<std::size_t>(n));
                    out.markup_cut = true;
                    break;
                }
                if (size < least) {
                    least = size;
                    std::memcpy(wa, price, sizeof(double) * static_cast<std::size_t>(n));
                }
            }
            if (!finite) break;
            double largest = 0;
            for (int32_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(c.F[i] / alpha));
            for (int32_t i = 0; i < n; ++i) price[i] = price[i] + c.F[i] / alpha;
            if (largest < 1e-6) {
                out.markup_settled = guarded;
                break;
            }
        }
    }
    if (c.status == complete && all_finite(price, n) && !out.markup_settled) {
        // hybrj1's settings: scaling by the Jacobian's columns, factor 100.
        for (int32_t i = 0; i < n; ++i) diag[i] = 1;
        int nfev = 0, njev = 0;
        out.info = hybrj(scaled_callback, &c, n, price, fvec, fjac, n, tol, max_evaluations, diag, 2, 100.0, 0,
                         &nfev, &njev, r, lr, qtf, wa, wa + n, wa + 2 * n, wa + 3 * n);
    }
    out.status = c.status;
    out.evaluations = c.evaluations;
    host_free(store);
    return out;
}

namespace {

// Solves A x = b in place by LU factorization with partial pivoting (dgesv;
// A is k x k at r + k*c, destroyed; b becomes x; pivot holds k ints). False
// when A is exactly singular.
bool solve_linear(int32_t k, double* A, double* b, int* pivot)
{
    const int n = k, one = 1;
    int info = 0;
    dgesv_(&n, &one, A, &n, pivot, b, &n, &info);
    return info == 0;
}

std::size_t bytes_of(int32_t count) { return sizeof(double) * static_cast<std::size_t>(count); }

}  // namespace

work_status polish_root(const pricing_system& system, double* price)
{
    const int32_t n = system.size;
    // A, the step, F, the trial point, then the pivots (n ints in the space of n doubles).
    double* work = alloc_doubles(n * n + 4 * n);
    double* A = work;
    double* step = A + n * n;
    double* F = step + n;
    double* trial = F + n;
    int* pivot = reinterpret_cast<int*>(trial + n);
    work_status status = complete;
    auto scaled = [&](const double* p) {
        pricing_point point{};
        status = system.evaluate(system.context, p, point);
        if (status == interrupted) return static_cast<double>(INFINITY);
        scale_conditions(point, n, F, A);
        double largest = 0;
        for (int32_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(F[i]));
        return all_finite(F, n) && all_finite(A, n * n) ? largest : INFINITY;
    };
    double size = scaled(price);
    for (int32_t k = 0; k < 8 && size > 0 && std::isfinite(size) && status == complete; ++k) {
        for (int32_t i = 0; i < n; ++i) step[i] = -F[i];
        if (!solve_linear(n, A, step, pivot)) break;
        for (int32_t i = 0; i < n; ++i) trial[i] = price[i] + step[i];
        const double next = scaled(trial);
        if (!(next < size)) break;
        std::memcpy(price, trial, bytes_of(n));
        size = next;
    }
    host_free(work);
    return status;
}

bool better_unverified(const verification& a, const verification& b)
{
    const bool root_a = a.shares_positive && a.scaled_residual <= a.threshold;
    const bool root_b = b.shares_positive && b.scaled_residual <= b.threshold;
    if (root_a != root_b) return root_a;
    if (std::isnan(b.scaled_residual)) return !std::isnan(a.scaled_residual);
    return a.scaled_residual < b.scaled_residual;
}

namespace {

// The readership-weighted mean of the scaled conditions, sum G / sum S, at
// base + t: positive where prices are too low, negative where too high. No
// reader at all counts as too high.
work_status level_condition(const pricing_system& system, const double* base, double t, double* price, double* value)
{
    const int32_t n = system.size;
    for (int32_t i = 0; i < n; ++i) price[i] = base[i] + t;
    pricing_point point{};
    const pricing_evaluator evaluate = system.evaluate_conditions != nullptr ? system.evaluate_conditions
                                                                             : system.evaluate;
    if (evaluate(system.context, price, point) == interrupted) return interrupted;
    double G = 0, S = 0;
    for (int32_t i = 0; i < n; ++i) {
        G += point.condition[i];
        S += point.paper_share[i];
    }
    *value = S > 0 && std::isfinite(G / S) ? G / S : -1;
    return complete;
}

// The common price level: base + t with t where sum G / sum S changes sign,
// by steps of 1/alpha doubling away from base until the sign changes, then
// bisection to 1e-3 / alpha. Where readership is all or nothing (a plateau
// of F = 1 where every household reads everything, a cliff where nobody
// does) the markup steps creep or overshoot, and hybrj sees flat conditions;
// the level brackets the band between. `price` becomes base + t; false when
// no sign change was met.
bool level_search(const pricing_system& system, double alpha, const double* base, double* price, work_status* status)
{
    double value = 0;
    *status = level_condition(system, base, 0, price, &value);
    if (*status == interrupted || value == 0) return *status == complete;
    const double direction = value > 0 ? 1 : -1, unit = 1 / alpha;
    double inside = 0, outside = 0;  // the sign of value at inside, its opposite at outside
    bool bracketed = false;
    for (int32_t k = 0; k < 40 && !bracketed; ++k) {
        const double t = direction * unit * std::ldexp(1.0, k);
        if (!std::isfinite(t)) return false;
        double v = 0;
        *status = level_condition(system, base, t, price, &v);
        if (*status == interrupted) return false;
        if (v * direction <= 0) {
            outside = t;
            bracketed = true;
        } else {
            inside = t;
        }
    }
    if (!bracketed) return false;
    // At most 60 halvings (from 2^39 steps apart to 1e-3 of one takes 49),
    // and none once the midpoint is an end: with a step of 1/alpha below the
    // spacing of the doubles there the interval stops shrinking.
    for (int32_t k = 0; k < 60 && std::fabs(outside - inside) > 1e-3 * unit; ++k) {
        const double t = (inside + outside) / 2;
        if (t == inside || t == outside) break;
        double v = 0;
        *status = level_condition(system, base, t, price, &v);
        if (*status == interrupted) return false;
        (v * direction > 0 ? inside : outside) = t;
    }
    for (int32_t i = 0; i < system.size; ++i) price[i] = base[i] + (inside + outside) / 2;
    return true;
}

}  // namespace

start_outcome search_start(const pricing_system& system, const int32_t* owner, int32_t num_owner,
                           const start_options& options, double* price)
{
    const int32_t n = system.size;
    double* start = alloc_doubles(3 * n);  // the start, the point kept, the start of a solve
    double* kept = start + n;
    double* from = kept + n;
    std::memcpy(start, price, bytes_of(n));
    start_outcome out{};
    bool have = false;
    // Polishes and verifies `price`; true once a verified point is kept or
    // the evaluator stopped the search.
    auto judge = [&](int info) {
        out.status = polish_root(system, price);
        if (out.status == interrupted) return true;
        const verification v = verify_equilibrium(system, owner, num_owner, price);
        out.status = v.status;
        if (v.status == interrupted) return true;
        if (!have || v.verified || better_unverified(v, out.check)) {
            std::memcpy(kept, price, bytes_of(n));
            out.check = v;
            out.info = info;
            have = true;
        }
        return v.verified;
    };
    // A solve from `from`; true when done: verified, stopped, or (guarded
    // steps that were not cut) the plain steps would only repeat it.
    auto solve = [&](markup_steps steps) {
        std::memcpy(price, from, bytes_of(n));
        solve_outcome o = solve_scaled(system, options.alpha, options.tol, options.max_evaluations, price, steps);
        out.status = o.status;
        if (o.status == interrupted) return true;
        if (o.markup_settled) {
            if (judge(0)) return true;
            // Not verified where the steps settled: hybrj from there (or
            // from its polished point, which is no worse).
            const bool cut = o.markup_cut;
            o = solve_scaled(system, 0, options.tol, options.max_evaluations, price);
            o.markup_cut = cut;
            out.status = o.status;
            if (o.status == interrupted) return true;
        }
        if (judge(o.info)) return true;
        return steps == markup_steps::guarded && !o.markup_cut;
    };
    std::memcpy(from, start, bytes_of(n));
    bool done = judge(0);
    if (!done) done = solve(markup_steps::guarded) && (out.check.verified || out.status == interrupted);
    if (!done && options.plain_too) done = solve(markup_steps::plain) && (out.check.verified || out.status == interrupted);
    if (!done && options.alpha > 0) {
        work_status status = complete;
        const bool level = level_search(system, options.alpha, start, from, &status);
        out.status = status;
        if (status == complete && level) solve(markup_steps::guarded);
    }
    if (out.status == complete) std::memcpy(price, kept, bytes_of(n));
    host_free(start);
    return out;
}

std::size_t scaled_solve_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    return (3 * n + 2 * n * n + n + n * (n + 1) / 2 + 5 * n) * sizeof(double);
}

std::size_t search_start_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    // The start, the point kept and a solve's start, and at once one scaled
    // solve, one polish or one check, of which the solve is the largest.
    return 3 * n * sizeof(double) + scaled_solve_bytes(num_paper);
}

double halton_point(int32_t i, int32_t k)
{
    static const int32_t primes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                                     43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101};
    const int32_t base = primes[i % 26];
    double value = 0, unit = 1.0 / base;
    for (int32_t q = k; q > 0; q /= base, unit /= base) value += (q % base) * unit;
    return value;
}
