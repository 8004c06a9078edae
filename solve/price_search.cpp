#include "solve/price_search.h"

#include <cmath>
#include <cstring>

#include <cminpack.h>

#include "model/host_seam.h"

namespace {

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
    int32_t status;
    int32_t evaluations;  // points evaluated
};

int scaled_evaluate(scaled_context& c, const double* x, bool with_jacobian)
{
    const int32_t n = c.system->size;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
    const bool same_point = c.kept && std::memcmp(c.x, x, bytes) == 0;
    if (same_point && (c.kept_jacobian || !with_jacobian)) return 0;
    const bool conditions_only = !with_jacobian && c.system->evaluate_conditions != nullptr;
    pricing_point p{};
    if (!same_point) ++c.evaluations;
    c.status = (conditions_only ? c.system->evaluate_conditions : c.system->evaluate)(c.system->context, x, p);
    if (c.status < 0) return c.status;
    std::memcpy(c.x, x, bytes);
    c.kept = true;
    c.kept_jacobian = !conditions_only;
    scaled_conditions(p, n, c.F);
    if (!conditions_only) scaled_jacobian(p, n, c.F, c.J);
    return 0;
}

int scaled_callback(void* context, int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag)
{
    auto& c = *static_cast<scaled_context*>(context);
    if (scaled_evaluate(c, x, iflag == 2) < 0) return -1;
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

double verification_threshold(double tol, const double* price, int32_t n)
{
    double level = 1;
    for (int32_t i = 0; i < n; ++i) level = std::fmax(level, std::fabs(price[i]));
    return 64 * tol * level;
}

bool negative_definite_block(const double* J, int32_t n, const int32_t* index, int32_t k, double* work)
{
    // Lower triangle of A = -(J + J^T)/2 on the block, factored in place.
    for (int32_t a = 0; a < k; ++a)
        for (int32_t b = 0; b <= a; ++b)
            work[a + k * b] = -(J[index[a] + n * index[b]] + J[index[b] + n * index[a]]) / 2;
    for (int32_t c = 0; c < k; ++c) {
        double d = work[c + k * c];
        for (int32_t q = 0; q < c; ++q) d -= work[c + k * q] * work[c + k * q];
        if (!(d > 0) || !std::isfinite(d)) return false;
        const double root = std::sqrt(d);
        work[c + k * c] = root;
        for (int32_t a = c + 1; a < k; ++a) {
            double v = work[a + k * c];
            for (int32_t q = 0; q < c; ++q) v -= work[a + k * q] * work[c + k * q];
            work[a + k * c] = v / root;
        }
    }
    return true;
}

verification verify_equilibrium(const pricing_system& full, const int32_t* owner, int32_t num_owner,
                                const double* price, double tol)
{
    const int32_t n = full.size;
    verification v{};
    pricing_point p{};
    v.status = full.evaluate(full.context, price, p);
    if (v.status < 0) return v;

    v.shares_positive = true;
    double residual = 0, scaled = 0, total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double S = p.paper_share[i];
        if (!(S > 0) || !std::isfinite(S)) v.shares_positive = false;
        residual = std::fmax(residual, std::fabs(p.condition[i]));
        scaled = std::fmax(scaled, std::fabs(p.condition[i] / S));
        if (p.profit != nullptr) total += p.profit[i];
    }
    const bool finite = all_finite(price, n) && all_finite(p.condition, n) && all_finite(p.jacobian, n * n);
    v.residual = finite ? residual : NAN;
    v.scaled_residual = finite && v.shares_positive ? scaled : NAN;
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

    v.verified = finite && v.shares_positive && v.second_order &&
                 v.scaled_residual <= verification_threshold(tol, price, n);
    return v;
}

solve_outcome solve_scaled(const pricing_system& system, double alpha, double tol, int32_t max_evaluations,
                           double* price)
{
    const int32_t n = system.size;
    const int32_t lr = n * (n + 1) / 2;
    double* store = alloc_doubles(3 * n + 2 * n * n + n + lr + 5 * n);
    scaled_context c{&system, store, store + n, store + 2 * n, false, false, 0, 0};
    double* fvec = store + 2 * n + n * n;
    double* fjac = fvec + n;
    double* diag = fjac + n * n;
    double* r = diag + n;
    double* qtf = r + lr;
    double* wa = qtf + n;

    solve_outcome out{};
    // Markup steps: p <- p + F(p) / alpha, from far away towards the basin.
    if (alpha > 0) {
        for (int step = 0; step < 50; ++step) {
            if (scaled_evaluate(c, price, false) < 0) break;
            if (!all_finite(c.F, n)) break;
            double largest = 0;
            for (int32_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(c.F[i] / alpha));
            for (int32_t i = 0; i < n; ++i) price[i] = price[i] + c.F[i] / alpha;
            if (largest < 1e-6) break;
        }
    }
    if (c.status >= 0 && all_finite(price, n)) {
        // hybrj1's settings: scaling by the Jacobian's columns, factor 100.
        for (int32_t i = 0; i < n; ++i) diag[i] = 1;
        int nfev = 0, njev = 0;
        out.info = hybrj(scaled_callback, &c, n, price, fvec, fjac, n, tol, max_evaluations, diag, 2, 100.0, 0,
                         &nfev, &njev, r, lr, qtf, wa, wa + n, wa + 2 * n, wa + 3 * n);
    }
    out.status = c.status < 0 ? c.status : 0;
    out.evaluations = c.evaluations;
    host_free(store);
    return out;
}
