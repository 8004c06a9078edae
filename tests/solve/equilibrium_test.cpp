// The equilibrium driver: given prices are only evaluated; solved prices zero
// the pricing conditions and maximise the profits they stand for.
#include <cmath>
#include <string>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/revenue.h"
#include "solve/equilibrium.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/reference_pricing.h"
#include "tests/support/test_markets.h"

namespace {

// One market's inputs, owned by the test; prices are the driver's.
using market_data = market_inputs;

template <class M>
M make_market(const market_data& d)
{
    return market_record<M>(d);
}

// share holds three columns of one entry per row. exit_flag stays at -1 until a driver writes it,
// so a value of -1 means that no solve has reported.
struct solution {
    std::vector<double> price, profit, ad_price, share;
    double exit_flag = -1;
};

template <class M>
solution solve(const market_data& data, std::vector<double> pbar, solve_options options,
               pricing_method method = pricing_method::given)
{
    // The outputs must match what the driver writes: one row per paper, or two rows, one per
    // affiliation, for the plain model without full output. With four papers share then has 6
    // entries instead of 12.
    const std::size_t rows = is_daypart<M> || options.flag_fulloutput == 1 ? data.tau.size() : 2;
    solution s{std::vector<double>(rows), std::vector<double>(rows), std::vector<double>(rows),
               std::vector<double>(3 * rows)};
    // The driver writes straight into s through these pointers, so the vectors must not be resized
    // before the run has ended.
    const equilibrium_outputs out{s.price.data(), s.profit.data(), s.ad_price.data(), s.share.data(), &s.exit_flag};
    auto r = standin::run([&] {
        // pbar holds either one price for all papers or one price per paper, and its length tells
        // the driver which.
        EXPECT_EQ(compute_equilibrium_by(make_market<M>(data), pbar.data(), static_cast<int32_t>(pbar.size()),
                                         options, NAN, out, method),
                  work_status::complete);
    });
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_TRUE(r.faults.empty());
    return s;
}

// Mixed shares, advertising prices and profits at the given prices.
template <class M>
solution evaluate(const market_data& data, const std::vector<double>& price)
{
    // Computes the results step by step without the equilibrium driver, giving the tests a
    // reference to hold the driver's outputs against.
    M m = make_market<M>(data);
    const int32_t n = m.num_paper, B = m.num_bundle;
    std::vector<double> p = price, u(2 * n), v(2 * B), s(3 * B), S(3 * n);
    std::vector<int32_t> masks(static_cast<std::size_t>(B));
    solution out{price, std::vector<double>(n), std::vector<double>(n), {}};
    // The prices have to be in place before compute_demand runs. p is a local copy that lives
    // until the function returns.
    m.price = p.data();
    auto r = standin::run([&] {
        // The order is fixed by the data: demand needs the masks, advertising prices need the
        // demand, and profits need both demand and advertising prices.
        EXPECT_EQ(build_bundle_masks(n, masks.data()), work_status::complete);
        demand_result d{S.data(), s.data(), 0, 0};
        EXPECT_EQ(compute_demand(m, masks.data(), u.data(), v.data(), d), work_status::complete);
        compute_ad_price(m, d, out.ad_price.data());
        compute_profit(m, out.ad_price.data(), d, out.profit.data());
    });
    EXPECT_TRUE(r.faults.empty());
    out.share = S;
    return out;
}

// The entry at index 1, here 1.5, is the one a later test turns negative to make readers like
// higher prices.
const std::vector<double> plain_theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};
// The plain values with 0.25 and 0.4 put in at indices 5 and 8, which makes twelve entries instead
// of ten.
const std::vector<double> daypart_theta{1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1};

// Takes the first n of four fixed papers, so n must not exceed 4: the iterators would run past the
// end. With n = 3 the affiliations are 0, 1, 0.
market_data market_of(bool daypart, int n, int32_t ad)
{
    const std::vector<double> tau{0, 1, 0, 1}, morning{1, 0, 0, 1}, quality{0.1, 0.3, -0.2, 0.4};
    market_data d;
    d.rho = 0.4;
    d.tau.assign(tau.begin(), tau.begin() + n);
    d.morning.assign(morning.begin(), morning.begin() + n);
    d.quality.assign(quality.begin(), quality.begin() + n);
    d.theta = daypart ? daypart_theta : plain_theta;
    d.flag_ad_collusion = ad;
    return d;
}

// Two papers of each affiliation with one quality per affiliation.
market_data homogeneous_market(int32_t ad)
{
    market_data d = market_of(false, 4, ad);
    // Affiliations alternate 0, 1, 0, 1, so papers 0 and 2 are alike and so are papers 1 and 3, as
    // the two-price form requires.
    d.quality = {0.2, 0.5, 0.2, 0.5};
    return d;
}

// Compares exactly, with no tolerance, and a NaN on either side fails. The exit flag is left out
// because evaluate does not set one.
template <class M>
void expect_same(const solution& a, const solution& b)
{
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.profit, b.profit);
    EXPECT_EQ(a.ad_price, b.ad_price);
    EXPECT_EQ(a.share, b.share);
}

TEST(Equilibrium, ExogenousModeEvaluatesTheGivenPrices)
{
    for (int32_t ad : {0, 1}) {
        const market_data d = market_of(false, 4, ad);
        const std::vector<double> prices{0.7, 1.1, 0.9, 1.3};
        // The four options are, in order: prices are given, joint pricing, one row per paper, and
        // the two-price form.
        solution full = solve<plain_market>(d, prices, {1, 0, 1, 0});
        EXPECT_EQ(full.exit_flag, 1);
        expect_same<plain_market>(full, evaluate<plain_market>(d, prices));
        // A single given price is spread over all four papers. Joint pricing is switched on here,
        // yet the results must still match evaluate, which knows nothing of the pricing regime.
        solution scalar = solve<plain_market>(d, {0.8}, {1, 1, 1, 0});
        expect_same<plain_market>(scalar, evaluate<plain_market>(d, {0.8, 0.8, 0.8, 0.8}));

        const market_data t = market_of(true, 3, ad);
        expect_same<daypart_market>(solve<daypart_market>(t, {0.9, 1.2, 0.6}, {1, 0, 1, 0}),
                                    evaluate<daypart_market>(t, {0.9, 1.2, 0.6}));
    }
}

struct regime {
    bool daypart;
    int n;
    int32_t price_collusion;
    int32_t ad_collusion;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as regime.
void PrintTo(const regime& g, std::ostream* os) { *os << (g.daypart ? "daypart" : "plain") << " n=" << g.n; }

class SolvedEquilibrium : public ::testing::TestWithParam<regime> {};

template <class M>
void check_equilibrium(const regime& g)
{
    const market_data d = market_of(g.daypart, g.n, g.ad_collusion);
    solution s = solve<M>(d, {1.0}, {0, g.price_collusion, 1, 0});
    // Stops the check here on failure, since the tests of the best response below mean nothing at
    // prices that did not converge.
    ASSERT_EQ(s.exit_flag, 1);
    // The reported profits, advertising prices and shares must belong to the reported prices and
    // not to an earlier step of the solve.
    expect_same<M>(s, evaluate<M>(d, s.price));
    // Each price is a best response: moving it either way lowers the owner's profit.
    const double h = 1e-4;
    // Under joint pricing one owner collects the profits of all papers, so the sum is what a price
    // change must not raise. Otherwise only the paper's own profit counts.
    auto owner_profit = [&](const solution& at, int i) {
        return g.price_collusion == 1 ? std::accumulate(at.profit.begin(), at.profit.end(), 0.0) : at.profit[i];
    };
    for (int i = 0; i < g.n; ++i) {
        for (double step : {-h, h}) {
            std::vector<double> p = s.price;
            p[i] += step;
            // Near a maximum the loss is of the order of the step squared, about 1e-8, which is
            // far above rounding in double precision. A strict inequality can therefore be asked
            // for.
            EXPECT_LT(owner_profit(evaluate<M>(d, p), i), owner_profit(s, i)) << "paper " << i << " step " << step;
        }
    }
    // The first-order condition: the profit change is second order in the step.
    for (int i = 0; i < g.n; ++i) {
        std::vector<double> up = s.price, down = s.price;
        up[i] += h;
        down[i] -= h;
        // In the central difference the second-order terms cancel, leaving an error of the order
        // of h squared, 1e-8, which fits within the tolerance of 1e-7.
        const double slope = (owner_profit(evaluate<M>(d, up), i) - owner_profit(evaluate<M>(d, down), i)) / (2 * h);
        EXPECT_NEAR(slope, 0, 1e-7) << "paper " << i;
    }
}

TEST_P(SolvedEquilibrium, PricesAreBestResponses)
{
    if (GetParam().daypart)
        check_equilibrium<daypart_market>(GetParam());
    else
        check_equilibrium<plain_market>(GetParam());
}

std::vector<regime> all_regimes()
{
    std::vector<regime> r;
    // Two models, three market sizes and two settings of each collusion flag make 24 regimes. One
    // paper is the case without rivals, and three papers give the affiliations unequal numbers.
    for (bool daypart : {false, true})
        for (int n : {1, 3, 4})
            for (int32_t pc : {0, 1})
                for (int32_t ac : {0, 1}) r.push_back({daypart, n, pc, ac});
    return r;
}

// All four fields enter the name, so no two regimes collide: for example
// "plain_n3_joint_paper_ads".
INSTANTIATE_TEST_SUITE_P(Regimes, SolvedEquilibrium, ::testing::ValuesIn(all_regimes()), [](const auto& info) {
    const regime& g = info.param;
    return std::string(g.daypart ? "daypart" : "plain") + "_n" + std::to_string(g.n) +
           (g.price_collusion ? "_joint" : "_competitive") + (g.ad_collusion ? "_joint_ads" : "_paper_ads");
});

// The two ways of computing the conditions lead the solver to the same prices.
template <class M>
void check_methods_agree(const market_data& d, solve_options options)
{
    solution reference = solve<M>(d, {1.0}, options, pricing_method::given);
    solution moments = solve<M>(d, {1.0}, options, pricing_method::moments);
    // The reference has to converge before its prices can serve as a yardstick, while a failure of
    // the moments run still lets the differences be printed.
    ASSERT_EQ(reference.exit_flag, 1);
    EXPECT_EQ(moments.exit_flag, 1);
    for (std::size_t i = 0; i < reference.price.size(); ++i) {
        // The tolerance is relative to each entry, so a small price is held to as many digits as a
        // large one.
        EXPECT_NEAR(moments.price[i], reference.price[i], 1e-9 * std::abs(reference.price[i]));
        EXPECT_NEAR(moments.profit[i], reference.profit[i], 1e-9 * std::abs(reference.profit[i]));
    }
}

TEST_P(SolvedEquilibrium, MomentSystemFindsTheSameEquilibrium)
{
    const regime& g = GetParam();
    const market_data d = market_of(g.daypart, g.n, g.ad_collusion);
    if (g.daypart)
        check_methods_agree<daypart_market>(d, {0, g.price_collusion, 1, 0});
    else
        check_methods_agree<plain_market>(d, {0, g.price_collusion, 1, 0});
}

TEST(Equilibrium, MomentSystemFindsTheSameEquilibriumInLargerMarkets)
{
    for (int n : {6, 8}) {
        market_data d;
        d.rho = 0.4;
        for (int i = 0; i < n; ++i) {
            d.tau.push_back(i % 2);
            d.morning.push_back(i % 3 == 0);
            // The qualities repeat with a period of five: -0.2, 0, 0.2, -0.1, 0.1, then -0.2
            // again. Neighbouring papers therefore differ.
            d.quality.push_back(0.1 * ((i * 7) % 5) - 0.2);
        }
        d.theta = plain_theta;
        for (int32_t pc : {0, 1}) {
            // The advertising flag follows the pricing flag, so these larger markets are solved
            // with both kinds of collusion or with neither.
            d.flag_ad_collusion = pc;
            check_methods_agree<plain_market>(d, {0, pc, 1, 0});
            d.theta = daypart_theta;
            check_methods_agree<daypart_market>(d, {0, pc, 1, 0});
            // Puts the plain parameters back, because d is used again for the next pc and the
            // plain model is solved first.
            d.theta = plain_theta;
        }
    }
    // Also takes both methods through the two-price form with only two output rows, which the
    // calls above do not reach.
    check_methods_agree<plain_market>(homogeneous_market(1), {0, 1, 0, 1});
}

TEST(Equilibrium, OnePaperSolvesTheSameInBothPricingRegimes)
{
    const market_data d = market_of(false, 1, 0);
    // With a single paper the joint profit is that paper's own profit, so the two regimes pose the
    // same problem.
    EXPECT_NEAR(solve<plain_market>(d, {1.0}, {0, 0, 1, 0}).price[0], solve<plain_market>(d, {1.0}, {0, 1, 1, 0}).price[0],
                1e-12);
}

TEST(Equilibrium, TwoPricePathAgreesWithTheFullSolve)
{
    for (int32_t pc : {0, 1}) {
        for (int32_t ad : {0, 1}) {
            const market_data d = homogeneous_market(ad);
            // The two calls differ only in the last option, which selects the two-price form. Both
            // report one row per paper, so they can be compared paper by paper.
            solution two = solve<plain_market>(d, {1.0}, {0, pc, 1, 1});
            solution full = solve<plain_market>(d, {1.0}, {0, pc, 1, 0});
            ASSERT_EQ(two.exit_flag, 1);
            ASSERT_EQ(full.exit_flag, 1);
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(two.price[i], full.price[i], 1e-9 * std::abs(full.price[i]));
                EXPECT_EQ(two.price[i], two.price[i % 2]);  // one price per affiliation
                // Papers of one affiliation have the same quality and price, so their profits may
                // differ by rounding only.
                EXPECT_NEAR(two.profit[i], two.profit[i % 2], 1e-14);
            }
        }
    }
}

TEST(Equilibrium, PerAffiliationRowsReportTheLastPaperOfEach)
{
    const market_data d = homogeneous_market(0);
    // Both solves use the two-price form and differ only in the number of rows written, which is
    // why exact equality can be asked for.
    solution full = solve<plain_market>(d, {1.0}, {0, 0, 1, 1});
    solution rows = solve<plain_market>(d, {1.0}, {0, 0, 0, 1});
    for (int r = 0; r < 2; ++r) {
        // Papers 2 and 3 are the last of affiliations 0 and 1, so row r corresponds to paper 2 +
        // r.
        EXPECT_EQ(rows.price[r], full.price[2 + r]);
        EXPECT_EQ(rows.profit[r], full.profit[2 + r]);
        EXPECT_EQ(rows.ad_price[r], full.ad_price[2 + r]);
        // Shares are stored column by column, with a stride of 2 in one result and 4 in the other.
        // For r = 1 and t = 2, entry 5 is compared with entry 11.
        for (int t = 0; t < 3; ++t) EXPECT_EQ(rows.share[r + 2 * t], full.share[2 + r + 4 * t]);
    }
    // Exogenous mode with one price: both rows at that price.
    solution exogenous = solve<plain_market>(d, {0.8}, {1, 0, 0, 1});
    EXPECT_EQ(exogenous.price, (std::vector<double>{0.8, 0.8}));
}

TEST(Equilibrium, AnAffiliationWithoutPapersHasNaNRows)
{
    market_data d = market_of(false, 3, 0);
    // All three papers belong to affiliation 1, so row 0 has no paper to report.
    d.tau = {1, 1, 1};
    d.quality = {0.3, 0.3, 0.3};
    solution s = solve<plain_market>(d, {1.0}, {0, 0, 0, 1});
    ASSERT_EQ(s.exit_flag, 1);
    EXPECT_TRUE(std::isnan(s.price[0]) && std::isnan(s.profit[0]) && std::isnan(s.ad_price[0]));
    // Entries 0, 2 and 4 are row 0 in each of the three share columns.
    for (int t = 0; t < 3; ++t) EXPECT_TRUE(std::isnan(s.share[2 * t]));
    EXPECT_FALSE(std::isnan(s.price[1]));
    // The one-affiliation market solved in full gives the same prices.
    solution full = solve<plain_market>(d, {1.0}, {0, 0, 1, 0});
    // The full solve has a row for each paper, so its last paper is set against row 1 of the
    // two-row result.
    EXPECT_NEAR(full.price[2], s.price[1], 1e-9);
}

TEST(Equilibrium, EvaluationLimitReportsTwoAndStillWritesResults)
{
    // Readers who like higher prices: no equilibrium within 200 evaluations.
    market_data d = market_of(false, 1, 0);
    d.theta[1] = -0.5;
    solution s = solve<plain_market>(d, {1.0}, {0, 0, 1, 0});
    EXPECT_EQ(s.exit_flag, 2);
    // Even without an equilibrium, the written results must be those of the prices the solver
    // stopped at.
    expect_same<plain_market>(s, evaluate<plain_market>(d, s.price));
}

TEST(HomogeneousQuality, OneQualityPerAffiliation)
{
    struct quality_case {
        std::vector<double> tau, quality;
        int32_t expected;
    };
    // NaN differs even from itself, so two NaN qualities in one affiliation count as different. In
    // {1, 0, 1} the two equal qualities are not neighbours, so the comparison has to be kept per
    // affiliation.
    const std::vector<quality_case> cases{
        {{0, 0, 1}, {0.5, 0.5, 2}, 1},
        {{0, 0, 1}, {0.5, 0.6, 2}, 0},
        {{1}, {3}, 1},
        {{0, 0}, {-1e10, 3}, 1},  // the unset marker leaves the reference unset
        {{0, 0}, {NAN, NAN}, 0},
        {{1, 0, 1}, {1, 5, 1}, 1},
        {{0.7, 0, 1.5}, {1, 1, 2}, 1},  // affiliations are tau truncated: 0, 0, 1
    };
    for (const auto& c : cases) {
        plain_market m{};
        m.tau = c.tau.data();
        m.quality = c.quality.data();
        m.num_paper = static_cast<int32_t>(c.tau.size());
        EXPECT_EQ(test_homogeneous_quality(m), c.expected);
    }
}

// The reference pipeline as a given system that counts its evaluations.
struct counted_reference {
    // These vectors own the memory that first and second point into. They are sized once in the
    // constructor and must not be resized afterwards, and a copied object would point into the
    // original.
    std::vector<double> d_bundle_share, d2_bundle_share, d_paper_share, d2_paper_share, d_ad_price, d2_ad_price;
    first_derivatives first{};
    second_derivatives second{};
    int evaluations = 0;
    explicit counted_reference(int32_t n)
        : d_bundle_share(sz(3 * n * bundle_count(n))), d2_bundle_share(sz(n * n * bundle_count(n))),
          d_paper_share(sz(3 * n * n)), d2_paper_share(sz(n * n * n)), d_ad_price(sz(n * n)),
          d2_ad_price(sz(n * n * n))
    {
        first = {d_paper_share.data(), d_bundle_share.data(), d_ad_price.data()};
        second = {d2_paper_share.data(), d2_bundle_share.data(), d2_ad_price.data()};
    }
};

// Has the signature given_pricing calls, with the object's state passed through the untyped
// context. That pointer must be the address of a counted_reference, because the cast below cannot
// check it.
template <class M>
work_status counted_evaluate(void* context, const M& m, const int32_t* bundle_mask, const demand_result& d,
                             const double* ad_price, int32_t flag_price_collusion, double* condition, double* jacobian,
                             bool with_jacobian)
{
    auto& r = *static_cast<counted_reference*>(context);
    // Counts a call whether or not the Jacobian is asked for, so the expected numbers include
    // evaluations of the conditions alone.
    ++r.evaluations;
    if (flag_price_collusion == 1)
        joint_pricing_system(m, bundle_mask, d, ad_price, r.first, r.second, condition, jacobian, with_jacobian);
    else
        competitive_pricing_system(m, bundle_mask, d, ad_price, r.first, r.second, condition, jacobian, with_jacobian);
    return work_status::complete;
}

// Under joint pricing the solver's own point from a far start fails
// verification and the search runs: the symmetric starts in the two-price
// form, then on every price only the asymmetric ones (the symmetric ones ran
// already), every one of them since one owner keeps the most profitable.
// What the search costs is fixed by that: these counts of the system's
// evaluations (solving the symmetric starts again on every price would give
// 175, 206, 152 and 179). Each ends at the equilibrium found from the
// caller's usual start.
TEST(Equilibrium, SearchRunsTheSymmetricStartsOnce)
{
    struct search_case {
        int32_t ad;
        double start;
        int evaluations;
    };
    // The starts lie far out on either side, at -5 and 1000, and each is tried with both
    // advertising flags.
    for (const search_case& c : {search_case{0, -5, 121}, search_case{1, -5, 144}, search_case{0, 1e3, 109},
                                 search_case{1, 1e3, 130}}) {
        SCOPED_TRACE("ad " + std::to_string(c.ad) + ", start " + std::to_string(c.start));
        const market_data d = homogeneous_market(c.ad);
        const plain_market m = make_market<plain_market>(d);
        const int32_t n = m.num_paper;
        counted_reference r(n);
        // The last argument points at the third n by n block of the paper share derivatives: for
        // four papers, entry 32 of 48. The system refers to r, so r must outlive the run.
        const given_pricing<plain_market> system{&r, counted_evaluate<plain_market>,
                                                 r.d_paper_share.data() + 2 * n * n};
        std::vector<double> price(sz(n)), profit(sz(n)), ad_price(sz(n)), share(sz(3 * n));
        double flag = 0;
        const equilibrium_outputs out{price.data(), profit.data(), ad_price.data(), share.data(), &flag};
        const solve_options options{0, 1, 1, 1};
        const auto run = standin::run([&] {
            EXPECT_EQ(compute_equilibrium(m, &c.start, 1, options, NAN, out, pricing_method::given, &system),
                      work_status::complete);
        });
        EXPECT_FALSE(run.aborted) << run.error;
        EXPECT_EQ(flag, 1);
        // An exact count, so a change to the solver's steps alters it even when the prices stay
        // right. The expected numbers then have to be worked out anew.
        EXPECT_EQ(r.evaluations, c.evaluations);
        // Solves the same market from a start of 1.0 with the driver's own system, so r's count is
        // not touched.
        const solution usual = solve<plain_market>(d, {1.0}, options);
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(price[sz(i)], usual.price[sz(i)], 1e-9) << i;
    }
}

}  // namespace
