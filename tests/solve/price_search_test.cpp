// Verification of candidate equilibria and the scaled search, on pricing
// systems whose roots and curvature are known in closed form, and the
// two-price reduction against differences of its own conditions.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/demand.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/conditions.h"
#include "tests/support/reference_pricing.h"
#include "pricing/derivatives.h"
#include "pricing/revenue.h"
#include "solve/price_search.h"
#include "solve/two_price.h"
#include "standin.h"

namespace {

const double tol = std::sqrt(2.220446049250313e-16);

// A planted system: profit slopes G = S * (H (p* - p)) with readership S(i)
// fixed, so that F = H (p* - p), and the Jacobian -S(i) H(i, j).
struct planted {
    int32_t n;
    std::vector<double> root, H, share;  // H(i, j) at i + n*j
    std::vector<double> G{}, J{}, dS{}, profit{};
};

work_status planted_evaluate(void* context, const double* p, pricing_point& point)
{
    auto& s = *static_cast<planted*>(context);
    const int32_t n = s.n;
    s.G.assign(n, 0);
    s.J.assign(n * n, 0);
    s.dS.assign(n * n, 0);
    s.profit.assign(n, 0);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            s.G[i] += s.share[i] * s.H[i + n * j] * (s.root[j] - p[j]);
            s.J[i + n * j] = -s.share[i] * s.H[i + n * j];
        }
    }
    point = {s.G.data(), s.J.data(), s.share.data(), s.dS.data(), s.profit.data()};
    return work_status::complete;
}

verification check(planted& s, const std::vector<int32_t>& owner, int32_t num_owner, const std::vector<double>& p)
{
    verification v{};
    auto r = standin::run([&] {
        const pricing_system full{s.n, planted_evaluate, &s};
        v = verify_equilibrium(full, owner.data(), num_owner, p.data());
    });
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(r.faults.empty());
    return v;
}

TEST(verify_equilibrium, accepts_a_concave_root_and_rejects_planted_faults)
{
    // Two papers; H positive definite with a strong cross term.
    planted s{2, {0.3, 0.4}, {2.0, 1.5, 1.5, 2.0}, {0.2, 0.1}};
    const std::vector<int32_t> joint{0, 0}, competitive{0, 1};
    EXPECT_TRUE(check(s, joint, 1, s.root).verified);
    EXPECT_TRUE(check(s, competitive, 2, s.root).verified);

    // Off the root by more than the threshold allows; within it.
    EXPECT_FALSE(check(s, joint, 1, {0.3 + 1e-5, 0.4}).verified);
    EXPECT_TRUE(check(s, joint, 1, {0.3 + 1e-9, 0.4}).verified);

    // A saddle of the joint profit: H indefinite, diagonal still positive, so
    // each paper alone is at a maximum but the owner of both is not.
    planted saddle{2, {0.3, 0.4}, {1.0, 3.0, 3.0, 1.0}, {0.2, 0.1}};
    const verification v = check(saddle, joint, 1, saddle.root);
    EXPECT_FALSE(v.second_order);
    EXPECT_FALSE(v.verified);
    EXPECT_TRUE(check(saddle, competitive, 2, saddle.root).verified);

    // A minimum in one paper's own price.
    planted minimum{2, {0.3, 0.4}, {-1.0, 0.0, 0.0, 1.0}, {0.2, 0.1}};
    EXPECT_FALSE(check(minimum, competitive, 2, minimum.root).verified);

    // A paper priced out: the raw slope is 1e-20 * 40, the scaled one 40.
    planted out{1, {21.6 + 40}, {1.0}, {1e-20}};
    const verification priced_out = check(out, {0}, 1, {21.6});
    EXPECT_LT(priced_out.residual, 1e-18);
    EXPECT_NEAR(priced_out.scaled_residual, 40, 1e-9);
    EXPECT_FALSE(priced_out.verified);

    // Nobody reads the paper at all.
    planted nobody{1, {0.5}, {1.0}, {0.0}};
    EXPECT_FALSE(check(nobody, {0}, 1, {0.5}).shares_positive);
    EXPECT_EQ(check(nobody, {0}, 1, {0.5}).unread, 0);
    EXPECT_FALSE(check(nobody, {0}, 1, {0.5}).verified);
    EXPECT_EQ(check(s, joint, 1, s.root).unread, -1);
}

// The plug-ins' threshold to the bit: 64 of hybrj1's tolerance sqrt(eps) at the
// price level, whatever tolerance a research or post-estimation solve uses.
TEST(verify_equilibrium, threshold_follows_the_price_level)
{
    const double low[2] = {0.2, -0.5}, high[2] = {0.2, -300};
    EXPECT_EQ(verification_threshold(low, 2), 64 * tol);
    EXPECT_EQ(verification_threshold(high, 2), 64 * tol * 300);
}

// Which point a search that verifies nothing reports: a root that fails only
// the second-order test (its residual within its own threshold, which follows
// its price level) before any point whose conditions do not vanish, however
// small their residual; among the others the smaller scaled residual, and any
// number before NaN (a paper unread).
TEST(better_unverified, prefers_a_vanishing_root_then_the_smaller_residual)
{
    auto check = [](bool shares_positive, double scaled, double threshold) {
        verification v{};
        v.shares_positive = shares_positive;
        v.scaled_residual = scaled;
        v.threshold = threshold;
        return v;
    };
    struct row {
        verification a, b;
        bool a_better;
    };
    const row rows[] = {
        {check(true, 1e-7, 1e-6), check(true, 1e-9, 1e-6), false},  // both roots: the smaller residual
        {check(true, 1e-5, 1e-4), check(true, 2e-6, 1e-6), true},   // a root at a higher price level first
        {check(true, 2e-6, 1e-6), check(true, 1e-5, 1e-4), false},
        {check(true, 1e-3, 1e-6), check(true, 1e-1, 1e-6), true},   // neither a root: the smaller residual
        {check(false, NAN, 1e-6), check(true, 1e-1, 1e-6), false},  // a paper unread: NaN last
        {check(true, 1e-1, 1e-6), check(false, NAN, 1e-6), true},
    };
    for (const row& r : rows)
        EXPECT_EQ(better_unverified(r.a, r.b), r.a_better) << r.a.scaled_residual << " vs " << r.b.scaled_residual;
}

TEST(negative_definite_block, tells_definite_from_indefinite_blocks)
{
    // J(i, j) at i + 3*j; blocks picked by index lists.
    const std::vector<double> J{-2, 1, 0.5, 1, -2, 0, 0.5, 0, 3};
    std::vector<double> work(9);
    struct row {
        std::vector<int32_t> index;
        bool definite;
    };
    for (const row& r : {row{{0}, true}, row{{2}, false}, row{{0, 1}, true}, row{{0, 1, 2}, false},
                         row{{1, 0}, true}}) {
        EXPECT_EQ(negative_definite_block(J.data(), 3, r.index.data(), static_cast<int32_t>(r.index.size()),
                                          work.data()),
                  r.definite);
    }
    // Asymmetric J: only its symmetric part counts (-(J + J^T)/2 = [[2, 0], [0, 2]]).
    const std::vector<double> skew{-2, 5, -5, -2};
    const std::vector<int32_t> both{0, 1};
    EXPECT_TRUE(negative_definite_block(skew.data(), 2, both.data(), 2, work.data()));
    const std::vector<double> nan_block{NAN, 0, 0, -1};
    EXPECT_FALSE(negative_definite_block(nan_block.data(), 2, both.data(), 2, work.data()));
}

// The planted system with its evaluations counted. With alpha 1 the markup
// step multiplies the error by I - H, whose eigenvalues are -2.5 and 0.5: the
// steps diverge from any start off the root, as they do near the equilibrium
// of one owner of papers that complement each other.
struct counted_planted {
    planted system;
    int evaluations = 0;
};

work_status counted_planted_evaluate(void* context, const double* p, pricing_point& point)
{
    auto& c = *static_cast<counted_planted*>(context);
    ++c.evaluations;
    return planted_evaluate(&c.system, p, point);
}

counted_planted coupled() { return {planted{2, {0.3, 0.4}, {2.0, 1.5, 1.5, 2.0}, {0.2, 0.1}}}; }

TEST(search_start, a_start_at_a_root_ends_there_by_newton_steps_alone)
{
    counted_planted c = coupled();
    const std::vector<int32_t> joint{0, 0};
    std::vector<double> p{0.3 + 1e-6, 0.4 - 1e-6};
    start_outcome o{};
    auto r = standin::run([&] {
        const pricing_system system{2, counted_planted_evaluate, &c};
        o = search_start(system, joint.data(), 1, {1.0, 0.5, 200, true}, p.data());
    });
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(o.status, work_status::complete);
    EXPECT_TRUE(o.check.verified);
    EXPECT_EQ(o.info, 0);  // no hybrj run
    EXPECT_NEAR(p[0], 0.3, 1e-15);
    EXPECT_NEAR(p[1], 0.4, 1e-15);
    // The start, one Newton step (exact on a linear system), the check.
    EXPECT_LE(c.evaluations, 3);
}

TEST(solve_scaled, guarded_markup_steps_stop_where_they_diverge)
{
    struct run {
        markup_steps steps;
        solve_outcome outcome;
        std::vector<double> p;
    };
    std::vector<run> runs{{markup_steps::plain, {}, {0.3 + 1e-3, 0.4}}, {markup_steps::guarded, {}, {0.3 + 1e-3, 0.4}}};
    for (run& x : runs) {
        counted_planted c = coupled();
        auto r = standin::run([&] {
            const pricing_system system{2, counted_planted_evaluate, &c};
            x.outcome = solve_scaled(system, 1.0, tol, 200, x.p.data(), x.steps);
        });
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(r.faults.empty());
        EXPECT_EQ(x.outcome.status, work_status::complete);
        EXPECT_FALSE(x.outcome.markup_settled);
    }
    // The plain steps run all 50 and leave hybrj about 1e-3 * 2.5^50 away
    // (which it still solves, the system being linear); the guarded ones go
    // back to the start after the first step that grows max |F| eightfold.
    EXPECT_FALSE(runs[0].outcome.markup_cut);
    EXPECT_TRUE(runs[1].outcome.markup_cut);
    EXPECT_GE(runs[0].outcome.evaluations, 50);
    EXPECT_LT(runs[1].outcome.evaluations, 10);
    EXPECT_NEAR(runs[1].p[0], 0.3, 1e-12);
    EXPECT_NEAR(runs[1].p[1], 0.4, 1e-12);
}

// One logit paper: S = e / (1 + e), e = exp(q - alpha p); its profit slope
// G = (p - c) dS/dp + S. Its root solves 1 = alpha (1 - S) (p - c).
struct single_logit {
    double q, alpha, c;
    double G = 0, J = 0, S = 0, dS = 0, profit = 0;
};

work_status logit_evaluate(void* context, const double* p, pricing_point& point)
{
    auto& s = *static_cast<single_logit*>(context);
    const double e = std::exp(s.q - s.alpha * p[0]);
    s.S = e / (1 + e);
    s.dS = -s.alpha * s.S * (1 - s.S);
    const double d2S = -s.alpha * s.dS * (1 - 2 * s.S);
    s.G = (p[0] - s.c) * s.dS + s.S;
    s.J = 2 * s.dS + (p[0] - s.c) * d2S;
    s.profit = (p[0] - s.c) * s.S;
    point = {&s.G, &s.J, &s.S, &s.dS, &s.profit};
    return work_status::complete;
}

TEST(solve_scaled, reaches_the_root_from_where_readership_has_vanished)
{
    single_logit s{0.5, 2.0, 0.2};
    // The root by bisection on 1 - alpha (1 - S) (p - c), increasing in p.
    double lo = s.c, hi = s.c + 10;
    for (int k = 0; k < 200; ++k) {
        const double mid = (lo + hi) / 2;
        const double S = 1 / (1 + std::exp(-(s.q - s.alpha * mid)));
        (1 - s.alpha * (1 - S) * (mid - s.c) > 0 ? lo : hi) = mid;
    }
    for (double start : {0.05, 1.0, 5.0, 20.0}) {
        double p = start;
        solve_outcome o{};
        auto r = standin::run([&] {
            const pricing_system system{1, logit_evaluate, &s};
            o = solve_scaled(system, s.alpha, tol, 200, &p);
        });
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(r.faults.empty());
        EXPECT_EQ(o.status, work_status::complete);
        EXPECT_GT(o.evaluations, 0);
        EXPECT_NEAR(p, lo, 1e-12) << "start " << start;
    }
}

// The conditions and readership alone, as a system may offer them besides its
// whole evaluation; the rest of the point is spoilt, so that a Jacobian taken
// from such an evaluation shows.
struct counted_logit {
    single_logit logit;
    int whole = 0, alone = 0;
};

work_status counted_whole(void* context, const double* p, pricing_point& point)
{
    auto& s = *static_cast<counted_logit*>(context);
    ++s.whole;
    return logit_evaluate(&s.logit, p, point);
}

work_status counted_alone(void* context, const double* p, pricing_point& point)
{
    auto& s = *static_cast<counted_logit*>(context);
    ++s.alone;
    const work_status status = logit_evaluate(&s.logit, p, point);
    s.logit.J = s.logit.dS = NAN;
    point.jacobian = point.d_paper_share = nullptr;
    return status;
}

TEST(solve_scaled, conditions_alone_between_jacobians_give_the_same_solve_to_the_bit)
{
    // markup_alpha 0: hybrj alone from the start.
    for (const auto& [start, markup_alpha] : {std::pair{0.05, 2.0}, std::pair{1.0, 2.0}, std::pair{5.0, 2.0},
                                              std::pair{20.0, 2.0}, std::pair{0.05, 0.0}, std::pair{1.0, 0.0},
                                              std::pair{3.0, 0.0}}) {
        SCOPED_TRACE("start " + std::to_string(start) + ", markup steps " + (markup_alpha > 0 ? "on" : "off"));
        double p_whole = start, p_alone = start;
        counted_logit whole{{0.5, 2.0, 0.2}}, alone{{0.5, 2.0, 0.2}};
        solve_outcome o_whole{}, o_alone{};
        auto r = standin::run([&] {
            const pricing_system with_jacobians{1, counted_whole, &whole};
            o_whole = solve_scaled(with_jacobians, markup_alpha, tol, 200, &p_whole);
            const pricing_system with_conditions{1, counted_whole, &alone, counted_alone};
            o_alone = solve_scaled(with_conditions, markup_alpha, tol, 200, &p_alone);
        });
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(r.faults.empty());
        EXPECT_EQ(std::memcmp(&p_alone, &p_whole, sizeof(double)), 0) << p_alone << " against " << p_whole;
        EXPECT_EQ(o_alone.info, o_whole.info);
        EXPECT_EQ(o_alone.evaluations, o_whole.evaluations);
        // Most points want the conditions only; each Jacobian is one whole evaluation.
        EXPECT_GT(alone.alone, 0);
        EXPECT_LT(alone.whole, whole.whole);
    }
}

// The scaled conditions of the plain model's full pricing system against
// central differences of G/S, in every regime.
TEST(scale_conditions, jacobian_matches_differences_of_scaled_conditions)
{
    const std::vector<double> tau{0, 1, 1}, quality{0.3, -0.2, 0.1};
    const std::vector<double> theta{-0.5, 1.8, -0.3, 0.4, 0.9, 1.1, 0.5, 0.7, 0.2, 0.15};
    const int32_t n = 3;
    for (int32_t regime = 0; regime < 4; ++regime) {
        auto r = standin::run([&] {
            plain_market m{};
            m.tau = tau.data();
            m.quality = quality.data();
            m.rho = 0.35;
            set_parameters(m, theta.data());
            m.num_paper = n;
            m.num_bundle = bundle_count(n);
            m.flag_ad_collusion = regime % 2;
            const int32_t B = m.num_bundle;
            std::vector<int32_t> masks(static_cast<std::size_t>(B));
            std::vector<double> price(n), u(2 * n), v(2 * B), bs(3 * B), ps(3 * n), A(n);
            std::vector<double> ds(3 * n * B), d2s(n * n * B), dS(3 * n * n), d2S(n * n * n), dA(n * n),
                d2A(n * n * n), G(n), J(n * n), F(n), Js(n * n);
            m.price = price.data();
            EXPECT_EQ(build_bundle_masks(n, masks.data()), work_status::complete);
            demand_result d{ps.data(), bs.data(), 0, 0};
            first_derivatives first{dS.data(), ds.data(), dA.data()};
            second_derivatives second{d2S.data(), d2s.data(), d2A.data()};
            auto evaluate = [&](const std::vector<double>& p, double* F_out, double* J_out) {
                price = p;
                m.price = price.data();
                EXPECT_EQ(compute_demand(m, masks.data(), u.data(), v.data(), d), work_status::complete);
                compute_ad_price(m, d, A.data());
                if (regime / 2 == 1)
                    joint_pricing_system(m, masks.data(), d, A.data(), first, second, G.data(), J.data());
                else
                    competitive_pricing_system(m, masks.data(), d, A.data(), first, second, G.data(), J.data());
                const pricing_point point{G.data(), J.data(), ps.data() + 2 * n, dS.data() + 2 * n * n, nullptr};
                scale_conditions(point, n, F_out, J_out);
            };
            const std::vector<double> p0{0.45, 0.6, 0.7};
            evaluate(p0, F.data(), Js.data());
            const std::vector<double> J0 = Js;
            for (int32_t j = 0; j < n; ++j) {
                const double h = 1e-5;
                std::vector<double> up = p0, down = p0, F_up(n), F_down(n), scratch(n * n);
                up[j] += h;
                down[j] -= h;
                evaluate(up, F_up.data(), scratch.data());
                evaluate(down, F_down.data(), scratch.data());
                for (int32_t i = 0; i < n; ++i) {
                    const double difference = (F_up[i] - F_down[i]) / (2 * h);
                    EXPECT_NEAR(J0[i + n * j], difference, 1e-7 * (1 + std::fabs(difference)))
                        << "row " << i << " column " << j << " regime " << regime;
                }
            }
        });
        EXPECT_FALSE(r.aborted) << r.error;
    }
}

// The two-price reduction of a homogeneous plain market: the reduced Jacobian
// against central differences of the reduced conditions, written with a
// leading dimension larger than two.
TEST(two_price_reduction, reduced_jacobian_matches_differences_of_reduced_conditions)
{
    const std::vector<double> tau{0, 1, 0, 1, 1}, quality{0.4, 0.1, 0.4, 0.1, 0.1};
    const std::vector<double> theta{-0.5, 1.8, -0.3, 0.4, 0.9, 1.1, 0.5, 0.7, 0.2, 0.15};
    const int32_t n = 5;
    for (int32_t price_collusion = 0; price_collusion < 2; ++price_collusion) {
        for (int32_t ad_collusion = 0; ad_collusion < 2; ++ad_collusion) {
            auto r = standin::run([&] {
                plain_market m{};
                m.tau = tau.data();
                m.quality = quality.data();
                m.rho = 0.35;
                set_parameters(m, theta.data());
                m.num_paper = n;
                m.num_bundle = bundle_count(n);
                m.flag_ad_collusion = ad_collusion;
                const int32_t B = m.num_bundle;
                std::vector<int32_t> masks(static_cast<std::size_t>(B));
                std::vector<double> price(n), u(2 * n), v(2 * B), bs(3 * B), ps(3 * n), A(n);
                std::vector<double> ds(3 * n * B), d2s(n * n * B), dS(3 * n * n), d2S(n * n * n), dA(n * n),
                    d2A(n * n * n), F(n), J(n * n);
                m.price = price.data();
                EXPECT_EQ(build_bundle_masks(n, masks.data()), work_status::complete);
                demand_result d{ps.data(), bs.data(), 0, 0};
                first_derivatives first{dS.data(), ds.data(), dA.data()};
                second_derivatives second{d2S.data(), d2s.data(), d2A.data()};
                const two_price_reduction red = make_two_price_reduction(n, tau.data());
                auto evaluate = [&](const double* x) {
                    expand_two_prices(red, x, price.data());
                    EXPECT_EQ(compute_demand(m, masks.data(), u.data(), v.data(), d), work_status::complete);
                    compute_ad_price(m, d, A.data());
                    if (price_collusion == 1)
                        joint_pricing_system(m, masks.data(), d, A.data(), first, second, F.data(), J.data());
                    else
                        competitive_pricing_system(m, masks.data(), d, A.data(), first, second, F.data(),
                                                   J.data());
                };
                const double x[2] = {0.45, 0.6};
                const int32_t ld = 3;
                double J2[6] = {7, 7, 7, 7, 7, 7};
                evaluate(x);
                reduce_jacobian(red, J.data(), J2, ld);
                EXPECT_EQ(J2[2], 7);  // the padding row is left alone
                EXPECT_EQ(J2[5], 7);
                for (int b = 0; b < 2; ++b) {
                    const double h = 1e-5;
                    double up[2] = {x[0], x[1]}, down[2] = {x[0], x[1]}, F_up[2], F_down[2];
                    up[b] += h;
                    down[b] -= h;
                    evaluate(up);
                    reduce_conditions(red, F.data(), F_up);
                    evaluate(down);
                    reduce_conditions(red, F.data(), F_down);
                    for (int a = 0; a < 2; ++a) {
                        const double difference = (F_up[a] - F_down[a]) / (2 * h);
                        EXPECT_NEAR(J2[a + ld * b], difference, 1e-7 * (1 + std::fabs(difference)))
                            << "row " << a << " column " << b << " regime " << price_collusion << ad_collusion;
                    }
                }
            });
            EXPECT_FALSE(r.aborted) << r.error;
        }
    }
}

TEST(two_price_reduction, an_affiliation_without_papers_reduces_to_zero)
{
    const std::vector<double> tau{1, 1}, F{0.3, 0.7}, J{1, 2, 3, 4};
    const two_price_reduction red = make_two_price_reduction(2, tau.data());
    EXPECT_EQ(red.last[0], -1);
    EXPECT_EQ(red.last[1], 1);
    double F2[2], J2[4];
    reduce_conditions(red, F.data(), F2);
    reduce_jacobian(red, J.data(), J2, 2);
    EXPECT_EQ(F2[0], 0);
    EXPECT_EQ(F2[1], 0.7);
    EXPECT_EQ(J2[0], 0);
    EXPECT_EQ(J2[2], 0);
    EXPECT_EQ(J2[1], 0);
    EXPECT_EQ(J2[3], 2 + 4);
}

}  // namespace
