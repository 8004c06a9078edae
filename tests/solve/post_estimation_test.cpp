// From observed prices and readership back to the model: implied costs that
// reproduce the prices when solved, equilibria at per-paper costs against the
// plug-ins' driver, and quality inversion that recovers known qualities and
// refuses readership it cannot match. Every case runs inside a stand-in host
// call, so leaks and aborts show as faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/responses.h"
#include "solve/ownership_equilibrium.h"
#include "solve/dense_linear.h"
#include "solve/equilibrium.h"
#include "solve/implied_costs.h"
#include "solve/quality_inversion.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ivec = std::vector<int32_t>;

double largest_difference(const vec& a, const vec& b)
{
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

int32_t owner_count(const ivec& owner) { return *std::max_element(owner.begin(), owner.end()) + 1; }

std::string owners_text(const ivec& owner)
{
    std::string s;
    for (int32_t o : owner) s += std::to_string(o + 1);
    return s;
}

template <class M, class Body>
void in_host_call(market_inputs& in, Body body)
{
    const M m = market_record<M>(in);
    expect_clean(standin::run([&] { body(m); }));
}

template <class Body>
void for_both_models(int32_t n, int32_t ad, Body body)
{
    {
        SCOPED_TRACE("plain");
        market_inputs in = patterned_market<plain_market>(n, 0.45, ad);
        in_host_call<plain_market>(in, body);
    }
    {
        SCOPED_TRACE("daypart");
        market_inputs in = patterned_market<daypart_market>(n, 0.45, ad);
        in_host_call<daypart_market>(in, body);
    }
}

struct solved {
    int32_t exit_flag;
    verification check;
};

// The market's own advertising regime as groups: one of all papers (joint) or one per paper.
template <class M>
ivec regime_groups(const M& m)
{
    ivec g(sz(m.num_paper));
    for (int32_t i = 0; i < m.num_paper; ++i) g[sz(i)] = m.flag_ad_collusion ? 0 : i;
    return g;
}

// The equilibrium solve at per-paper costs (groups: the market's regime unless given).
template <class M>
solved solve_at(const M& m, const ivec& owner, const vec& cost, const vec& start, vec& price, ivec group = {})
{
    const int32_t n = m.num_paper;
    if (group.empty()) group = regime_groups(m);
    const ownership o{owner_count(owner), owner.data(), owner_count(group), group.data()};
    const ownership_solve_options options{start.data(), cost.data(), std::sqrt(2.220446049250313e-16), 500, 1,
                                          search_display::off, {nullptr, nullptr}};
    ownership_outcome out{};
    EXPECT_EQ(solve_ownership_equilibrium(m, o, options, out), work_status::complete);
    price.assign(out.reported.price, out.reported.price + n);
    const solved r{out.exit_flag, out.reported.check};
    free_ownership_outcome(out);
    return r;
}

struct implied {
    implied_cost_outcome outcome;
    vec cost, owner_cost, condition;
};

// Implied costs (groups: the market's record regime unless given).
template <class M>
implied implied_at(const M& m, const vec& price, const ivec& owner, bool per_owner, const ivec& group = {})
{
    const int32_t n = m.num_paper;
    const cover_ownership o{owner_count(owner), owner.data()};
    implied r{{}, vec(sz(n)), vec(sz(o.num_owner)), vec(sz(n))};
    const ad_groups g{group.empty() ? 0 : owner_count(group), group.empty() ? nullptr : group.data()};
    r.outcome = implied_costs(m, price.data(), o, per_owner, r.cost.data(), r.owner_cost.data(),
                              r.condition.data(), nullptr, nullptr, g);
    return r;
}

std::vector<ivec> ownerships_of_four() { return {{0, 1, 2, 3}, {0, 0, 0, 0}, {0, 0, 1, 2}, {0, 1, 0, 1}}; }

TEST(ImpliedCosts, PerPaperCostsOfSolvedPricesReproduceThePricesWhenSolvedAgain)
{
    // Prices solved at known, different costs under each ownership; the costs
    // implied by those prices are the known ones, and a solve at the implied
    // costs from another start returns the prices.
    for (int32_t ad : {0, 1}) {
        for_both_models(4, ad, [&](const auto& m) {
            const vec cost = {0.2, 0.35, 0.15, 0.3};
            for (const ivec& owner : ownerships_of_four()) {
                SCOPED_TRACE("owners " + owners_text(owner) + (ad ? " joint ads" : " paper ads"));
                vec price;
                const solved first = solve_at(m, owner, cost, vec(4, 0.6), price);
                ASSERT_EQ(first.exit_flag, exit_verified);
                const implied c = implied_at(m, price, owner, false);
                ASSERT_EQ(c.outcome.status, implied_solved);
                EXPECT_LT(largest_difference(c.cost, cost), 1e-9);
                EXPECT_LT(c.outcome.residual, 1e-13);
                EXPECT_GT(c.outcome.rcond, 1e-3);
                vec again;
                const solved resolved = solve_at(m, owner, c.cost, vec(4, 0.3), again);
                EXPECT_EQ(resolved.exit_flag, exit_verified);
                EXPECT_LT(largest_difference(again, price), 1e-10);
            }
        });
    }
}

TEST(ImpliedCosts, JointOperatingAgreementsAtKnownCostsGiveThoseCostsBack)
{
    // Groups of some papers (a joint operating agreement of two or three
    // papers) with owners across and within them: prices solved at known
    // per-paper costs imply those costs, per paper, under the same groups;
    // and a solve at the implied costs returns the prices.
    struct joa_case {
        ivec owner, group;
    };
    const std::vector<joa_case> cases = {{{0, 1, 2, 3}, {0, 0, 1, 2}}, {{0, 1, 2, 3}, {0, 0, 0, 1}},
                                         {{0, 0, 1, 2}, {0, 0, 1, 2}}, {{0, 1, 1, 2}, {0, 0, 1, 1}},
                                         {{0, 0, 0, 1}, {0, 1, 1, 2}}};
    for_both_models(4, 0, [&](const auto& m) {
        const vec cost = {0.2, 0.35, 0.15, 0.3};
        for (const joa_case& k : cases) {
            SCOPED_TRACE("owners " + owners_text(k.owner) + " groups " + owners_text(k.group));
            vec price;
            ASSERT_EQ(solve_at(m, k.owner, cost, vec(4, 0.6), price, k.group).exit_flag, exit_verified);
            const implied c = implied_at(m, price, k.owner, false, k.group);
            ASSERT_EQ(c.outcome.status, implied_solved);
            EXPECT_LT(largest_difference(c.cost, cost), 1e-9);
            EXPECT_LT(c.outcome.residual, 1e-12);
            // Under the market's own regime (per-paper advertising) the same
            // prices imply other costs: the groups matter.
            const implied other = implied_at(m, price, k.owner, false);
            EXPECT_GT(largest_difference(other.cost, cost), 1e-4);
            vec again;
            ASSERT_EQ(solve_at(m, k.owner, c.cost, vec(4, 0.3), again, k.group).exit_flag, exit_verified);
            EXPECT_LT(largest_difference(again, price), 1e-10);
        }
    });
}

TEST(ImpliedCosts, OneCostPerOwnerFitsPricesOfOneCostPerOwnerOnly)
{
    for_both_models(4, 0, [&](const auto& m) {
        const ivec owner = {0, 0, 1, 1};
        // Equal costs within each owner: one cost per owner explains the prices.
        vec price;
        ASSERT_EQ(solve_at(m, owner, {0.2, 0.2, 0.3, 0.3}, vec(4, 0.6), price).exit_flag, exit_verified);
        const implied c = implied_at(m, price, owner, true);
        ASSERT_EQ(c.outcome.status, implied_solved);
        EXPECT_NEAR(c.owner_cost[0], 0.2, 1e-9);
        EXPECT_NEAR(c.owner_cost[1], 0.3, 1e-9);
        EXPECT_EQ(c.cost, (vec{c.owner_cost[0], c.owner_cost[0], c.owner_cost[1], c.owner_cost[1]}));
        EXPECT_LT(c.outcome.residual, 1e-12);
        // Different costs within an owner: a residual that says so.
        ASSERT_EQ(solve_at(m, owner, {0.1, 0.4, 0.3, 0.3}, vec(4, 0.6), price).exit_flag, exit_verified);
        const implied d = implied_at(m, price, owner, true);
        ASSERT_EQ(d.outcome.status, implied_solved);
        EXPECT_GT(d.outcome.residual, 1e-3);
        EXPECT_NEAR(d.owner_cost[1], 0.3, 1e-9);  // the other owner still fits
        // The reported conditions are those at the reported costs: the owner's
        // two scaled conditions are the least-squares residual, orthogonal to its
        // cost's column.
        EXPECT_GT(std::abs(d.condition[0]), 1e-3);
    });
}

TEST(ImpliedCosts, ConditionsWithoutPriceResponseAreSingular)
{
    for_both_models(3, 0, [&](auto m) {
        m.alpha = 0;  // demand does not move with prices
        const vec price = {0.5, 0.6, 0.7};
        const implied c = implied_at(m, price, {0, 1, 2}, false);
        EXPECT_EQ(c.outcome.status, implied_singular);
        EXPECT_EQ(c.outcome.rcond, 0.0);
        for (double v : c.cost) EXPECT_TRUE(std::isnan(v));
        // A paper nobody reads carries no condition.
        auto dear = m;
        dear.alpha = 2;
        const implied d = implied_at(dear, {0.5, 1e4, 0.7}, {0, 1, 2}, false);
        EXPECT_EQ(d.outcome.status, implied_unread);
    });
}

TEST(CostEquilibrium, AtTheMarketsCostIsThePluginsEquilibrium)
{
    // One cost for all papers, competitive and joint pricing: the plug-ins'
    // driver finds the same verified prices.
    for (int32_t ad : {0, 1}) {
        for_both_models(4, ad, [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            for (int32_t joint : {0, 1}) {
                SCOPED_TRACE(std::string(joint ? "joint" : "competitive") + (ad ? " joint ads" : " paper ads"));
                ivec owner(4);
                for (int32_t i = 0; i < 4; ++i) owner[sz(i)] = joint ? 0 : i;
                vec price;
                const solved mine = solve_at(m, owner, vec(4, m.MC), vec(4, 0.5), price);
                ASSERT_EQ(mine.exit_flag, exit_verified);
                vec p(4), profit(4), ad_price(4), share(12);
                double flag = 0;
                const double start = 0.5;
                const solve_options options{0, joint, 1, 0};
                (void)compute_equilibrium<M>(m, &start, 1, options, NAN,
                                             {p.data(), profit.data(), ad_price.data(), share.data(), &flag});
                ASSERT_EQ(flag, 1.0);
                // Both solves stop at a relative step of sqrt(eps).
                EXPECT_LT(largest_difference(price, p), 1.49e-8);
            }
        });
    }
}

TEST(CostEquilibrium, OneOwnerOfEveryPaperGetsTheMostProfitableMaximum)
{
    // Two papers of one owner with two local maxima of its profit (0.406743 and
    // a lower one): from a start beside the lower one, the search still
    // returns the higher.
    market_inputs in;
    in.tau = {1, 1};
    in.quality = {-0.45835544897229957, -0.45835544897229957 + 0.02};
    in.theta = {-1.1159986017646535, 2.6276431428003004, -0.99681201979319489, 3.5695532794462448,
                -2.7279033061472777, -0.32497581671035825, 1.6572570336536749, 2.0182681563894005,
                0.20820069047533837, 0.42767265837360197};
    in.rho = 0.57122621690535891;
    in_host_call<plain_market>(in, [&](const plain_market& m) {
        vec price;
        const solved r = solve_at(m, {0, 0}, vec(2, m.MC), {-0.77, 0.9}, price);
        ASSERT_EQ(r.exit_flag, exit_verified);
        EXPECT_NEAR(r.check.total_profit, 0.406743, 1e-6);
    });
}

// Readership of the market at its qualities and prices (inside a host call).
template <class M>
vec readership(const M& m0, const vec& price)
{
    M m = m0;
    const int32_t n = m.num_paper, B = m.num_bundle;
    vec p = price, u(2 * sz(n)), v(2 * sz(B)), S(3 * sz(n)), s(3 * sz(B));
    std::vector<int32_t> x(sz(B));
    m.price = p.data();
    EXPECT_EQ(build_bundle_masks(n, x.data()), work_status::complete);
    demand_result d{S.data(), s.data(), 0, 0};
    EXPECT_EQ(compute_demand(m, x.data(), u.data(), v.data(), d), work_status::complete);
    return vec(S.begin() + 2 * n, S.end());
}

template <class M>
inversion_outcome invert(const M& m, const vec& price, const vec& share, vec& quality, int32_t max_iterations = 50,
                         double tol = 1e-12)
{
    const int32_t n = m.num_paper;
    quality.assign(sz(n), 0);
    vec fitted(sz(n));
    return invert_quality(m, price.data(), share.data(), {tol, max_iterations}, false, quality.data(), fitted.data());
}

// Markets whose readership spans orders of magnitude: qualities far apart.
struct inversion_case {
    std::string name;
    vec quality;
    double gamma_scale;  // multiplies the pair costs
};

std::vector<inversion_case> inversion_cases()
{
    return {
        {"well scaled", {0.6, -0.2, 0.4, 0.0, 0.3}, 1},
        {"one paper", {0.7}, 1},
        {"shares from 1e-7 to 0.99", {-14.0, 6.0, 0.5, -3.0, 2.0}, 1},
        {"strong pair costs", {3.0, 2.5, 4.0, -1.0}, 4},
        {"complements", {-1.0, -0.5, 0.2, 0.1}, -0.8},
    };
}

template <class M>
void check_inversion(market_inputs in, const inversion_case& c)
{
    in.tau.resize(c.quality.size());
    in.morning.resize(c.quality.size());
    in.quality = c.quality;
    in.price.resize(c.quality.size());
    const int g = is_daypart<M> ? 6 : 5;
    in.theta[sz(g)] *= c.gamma_scale;
    in.theta[sz(g + 1)] *= c.gamma_scale;
    in_host_call<M>(in, [&](const M& m) {
        const int32_t n = m.num_paper;
        const vec share = readership(m, in.price);
        vec q;
        const inversion_outcome r = invert(m, in.price, share, q);
        ASSERT_EQ(r.status, inversion_converged) << "residual " << r.residual;
        EXPECT_LE(r.residual, 1e-12);
        EXPECT_LE(r.iterations, 8);  // a few Newton steps, from the default start
        EXPECT_LE(r.share_error, 1e-11);
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(q[sz(i)], c.quality[sz(i)], 1e-10 * (1 + std::abs(c.quality[sz(i)])));
    });
}

TEST(QualityInversion, RecoversKnownQualitiesFromSimulatedReadership)
{
    for (const inversion_case& c : inversion_cases()) {
        SCOPED_TRACE(c.name);
        check_inversion<plain_market>(patterned_market<plain_market>(8, 0.45, 0), c);
        check_inversion<daypart_market>(patterned_market<daypart_market>(8, 0.3, 1), c);
    }
}

TEST(QualityInversion, MatchesEverySetOfSharesStrictlyBetweenZeroAndOne)
{
    // Households read several papers, so readership may sum far above 1.
    for_both_models(3, 0, [&](const auto& m) {
        const vec price = {0.5, 0.6, 0.7};
        for (const vec& share : {vec{0.9, 0.9, 0.9}, vec{0.999999, 1e-6, 0.5}, vec{0.01, 0.02, 0.03}}) {
            vec q;
            const inversion_outcome r = invert(m, price, share, q);
            ASSERT_EQ(r.status, inversion_converged);
            auto at = m;
            at.quality = q.data();
            const vec fitted = readership(at, price);
            for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(fitted[sz(i)] / share[sz(i)], 1.0, 1e-11);
        }
    });
}

TEST(QualityInversion, ConvergesFromFarStartsToSharesNearZeroAndOne)
{
    // Shares within 1e-15 of 0 and of 1, from starts 40 units off in either
    // direction, with substitutes, complements and strong pair costs: every
    // share and its complement keep their digits, so Newton's steps stay exact,
    // and halved steps carry the iteration where full ones overshoot (strong
    // complements or substitutes).
    for (double gamma : {-10.0, -3.0, 1.0, 10.0, 20.0}) {
        for_both_models(4, 0, [&](auto m) {
            m.gamma_same = gamma;
            m.gamma_diff = gamma / 2;
            const vec price = {0.3, 0.3, 0.3, 0.3};
            for (const vec& share : {vec{1e-15, 0.999999999999999, 0.3, 0.6}, vec{0.9, 0.05, 0.3, 0.6},
                                     vec{0.5, 0.5, 0.5, 0.5}, vec{0.01, 0.02, 0.9, 0.95}}) {
                for (const vec& start : {vec{-40, -40, 40, 40}, vec{40, -40, 40, -40}, vec{0, 0, 0, 0},
                                         vec{5, 5, 5, 5}}) {
                    vec q = start, fitted(4);
                    const inversion_outcome r =
                        invert_quality(m, price.data(), share.data(), {1e-12, 50}, true, q.data(), fitted.data());
                    ASSERT_EQ(r.status, inversion_converged)
                        << "gamma " << gamma << " start " << start[0] << " residual " << r.residual;
                    EXPECT_LE(r.iterations, 16);
                    // The log-odds residual holds the complements too (a share
                    // as a double near 1 does not show them).
                    EXPECT_LE(r.residual, 1e-12);
                    for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(fitted[sz(i)] / share[sz(i)], 1.0, 1e-12);
                }
            }
        });
    }
}

TEST(QualityInversion, IndependentReadingOfOneHouseholdTypeIsLinearInLogOdds)
{
    // Without pair costs and with one household type, log(S / (1 - S)) is the
    // mean utility: the default start is the answer, and from any start one
    // Newton step is.
    for (double rho : {0.0, 1.0}) {
        for_both_models(4, 0, [&](auto m) {
            m.gamma_same = m.gamma_diff = 0;
            if constexpr (is_daypart<std::decay_t<decltype(m)>>) m.gamma_same_me = 0;
            m.rho = rho;
            const vec price = {0.3, 0.5, 0.7, 0.9}, share = {0.1, 0.4, 0.7, 0.001};
            vec q(4), fitted(4);
            inversion_outcome r = invert_quality(m, price.data(), share.data(), {1e-12, 50}, false, q.data(),
                                                 fitted.data());
            EXPECT_EQ(r.status, inversion_converged);
            EXPECT_EQ(r.iterations, 0);
            q = {3, -3, 3, -3};
            r = invert_quality(m, price.data(), share.data(), {1e-12, 50}, true, q.data(), fitted.data());
            EXPECT_EQ(r.status, inversion_converged);
            EXPECT_EQ(r.iterations, 1);
        });
    }
}

TEST(QualityInversion, RefusesSharesItCannotMatchAndReportsNonConvergence)
{
    for_both_models(3, 0, [&](const auto& m) {
        const vec price = {0.5, 0.6, 0.7};
        vec q;
        for (const vec& share : {vec{0.2, 0.0, 0.3}, vec{0.2, 1.0, 0.3}, vec{1.2, 0.1, 0.3}, vec{-0.1, 0.1, 0.3},
                                 vec{NAN, 0.1, 0.3}}) {
            const inversion_outcome r = invert(m, price, share, q);
            EXPECT_EQ(r.status, inversion_bad_share);
        }
        // Far from the start, one step is not enough: the outcome says so.
        const vec hard = {0.999999, 1e-6, 0.5};
        inversion_outcome r = invert(m, price, hard, q, 1);
        EXPECT_EQ(r.status, inversion_iteration_limit);
        EXPECT_EQ(r.iterations, 1);
        EXPECT_GT(r.residual, 1e-12);
        // A tolerance below rounding is never reached: stalled or out of steps, never "converged".
        r = invert(m, price, hard, q, 50, 1e-300);
        EXPECT_TRUE(r.status == inversion_stalled || r.status == inversion_iteration_limit) << r.status;
        EXPECT_LT(r.residual, 1e-12);
    });
}

TEST(DenseLinear, SolvesAndReportsConditioning)
{
    expect_clean(standin::run([] {
        // A = [4 2; 2 3] (positive definite), b = [2; 5]: x = [-0.5; 2].
        vec A = {4, 2, 2, 3}, b = {2, 5};
        ASSERT_TRUE(solve_positive_definite(2, A.data(), b.data()));
        EXPECT_NEAR(b[0], -0.5, 1e-15);
        EXPECT_NEAR(b[1], 2.0, 1e-15);
        vec N = {1, 2, 2, 1}, c = {1, 1};  // indefinite
        EXPECT_FALSE(solve_positive_definite(2, N.data(), c.data()));
        // 3 x 3: A = [4 2 1; 2 5 3; 1 3 6], x = (1, -1, 2), b = A x = (4, 3, 10).
        vec A3 = {4, 2, 1, 2, 5, 3, 1, 3, 6}, b3 = {4, 3, 10};
        ASSERT_TRUE(solve_positive_definite(3, A3.data(), b3.data()));
        EXPECT_NEAR(b3[0], 1, 1e-15);
        EXPECT_NEAR(b3[1], -1, 1e-15);
        EXPECT_NEAR(b3[2], 2, 1e-15);
        // Least squares: rows (1, 0), (0, 1), (1, 1) against (1, 2, 4): x = (4/3, 7/3).
        vec L = {1, 0, 1, 0, 1, 1}, y = {1, 2, 4}, x(2);
        const least_squares_outcome ls = solve_least_squares(3, 2, L.data(), y.data(), x.data());
        ASSERT_TRUE(ls.solved);
        EXPECT_NEAR(x[0], 4.0 / 3, 1e-15);
        EXPECT_NEAR(x[1], 7.0 / 3, 1e-15);
        // diag(1, 1e-20) is singular to working precision.
        vec S = {1, 0, 0, 1e-20}, z = {1, 1}, w(2);
        const least_squares_outcome s = solve_least_squares(2, 2, S.data(), z.data(), w.data());
        EXPECT_FALSE(s.solved);
        EXPECT_TRUE(std::isnan(w[0]));
        // A square system's rcond: [2 0; 0 0.5] has ||A||_1 ||A^-1||_1 = 2 * 2.
        vec D = {2, 0, 0, 0.5}, e = {2, 1}, v(2);
        const least_squares_outcome d = solve_least_squares(2, 2, D.data(), e.data(), v.data());
        EXPECT_NEAR(d.rcond, 0.25, 1e-15);
        EXPECT_NEAR(v[0], 1, 1e-15);
        EXPECT_NEAR(v[1], 2, 1e-15);
    }));
}

}  // namespace
