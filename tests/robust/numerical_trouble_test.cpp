// Numerical trouble is not an error: utilities that overflow, shares that
// underflow, NaN or infinite prices and parameters (a rho outside [0, 1],
// NaN included, is an argument fault; the core's own test shows what a NaN
// mix does). Every such call returns its
// results (non-finite values propagate into them), reports the solver's status
// in exit_flag, and ends (CTest's timeout stands guard against a hang).
#include <cmath>
#include <limits>

#include "../gateway/plugin_fixture.h"

namespace {

using standin::column;
using standin::matrix;
using standin::row;
using standin::scalar;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- demand

// theta (plain): beta_0, alpha, beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h, a_l, MC.
const std::vector<double> theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};

struct demand_case {
    const char* name;
    std::vector<double> theta;
    double rho;
    std::vector<double> pbar;  // one price per paper of tau (0, 1, 1)
    std::vector<double> quality;
    void (*check)(const std::vector<matrix>& results);
};

void PrintTo(const demand_case& c, std::ostream* os) { *os << c.name; }

std::vector<double> with(std::vector<double> v, std::size_t k, double x)
{
    v[k] = x;
    return v;
}

// For each household type, the shares of all reading sets add up to 1 and lie in [0, 1].
void shares_are_a_distribution(const std::vector<matrix>& r)
{
    for (std::size_t t = 0; t < 3; ++t) {
        double total = r[6].values[t];
        for (std::size_t b = 0; b < 7; ++b) {
            const double s = r[3](b, t);
            EXPECT_TRUE(s >= 0 && s <= 1) << "set " << b << " column " << t << ": " << s;
            total += s;
        }
        EXPECT_NEAR(total, 1.0, 1e-12) << "column " << t;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(r[2](i, t)));
    }
}

class DemandTrouble : public ::testing::TestWithParam<demand_case> {};

TEST_P(DemandTrouble, ReturnsResultsThatCarryTheTrouble)
{
    const demand_case& c = GetParam();
    const std::vector<matrix> args{row({0, 1, 1}), scalar(c.rho), row(c.theta), row(c.pbar), row(c.quality),
                                   scalar(1)};
    const auto r = call_ok("demand", 7, args);
    ASSERT_EQ(r.outputs.size(), 7u);
    c.check(r.outputs);

    // The time-of-day model meets the same trouble the same way.
    std::vector<double> day_theta = c.theta;
    day_theta.insert(day_theta.begin() + 5, 0.25);          // beta_me
    day_theta.insert(day_theta.begin() + 8, c.theta[5]);    // gamma_same_me, as costly as gamma_same
    auto day_args = args;
    day_args[2] = row(day_theta);
    day_args.insert(day_args.begin() + 1, row({1, 0, 0}));
    const auto d = call_ok("daypart_readership", 7, day_args);
    ASSERT_EQ(d.outputs.size(), 7u);
    c.check(d.outputs);
}

void every_share_nan(const std::vector<matrix>& r)
{
    for (std::size_t k : {0, 1, 2, 3, 6})
        for (double v : r[k].values) EXPECT_TRUE(std::isnan(v)) << "result " << k + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemandTrouble,
    ::testing::Values(
        // exp(1200) overflows: the largest utility is taken out first, and the
        // shares stay an exact distribution.
        demand_case{"utilities_beyond_exp_range", theta, 0.4, {1, 1, 1}, {400, 400, 400}, shares_are_a_distribution},
        demand_case{"utilities_far_below_exp_range", with(theta, 0, -1000), 0.4, {1, 1, 1}, {0, 0, 0},
                    [](const std::vector<matrix>& r) {
                        // Every reading set's share underflows to 0: nobody reads,
                        // and a reach of exactly 0 is reported as NaN.
                        for (std::size_t t = 0; t < 3; ++t) {
                            EXPECT_EQ(r[6].values[t], 1.0);
                            for (std::size_t b = 0; b < 7; ++b) EXPECT_EQ(r[3](b, t), 0.0);
                            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r[2](i, t), 0.0);
                        }
                        for (double v : r[0].values) EXPECT_TRUE(std::isnan(v));
                        for (double v : r[1].values) EXPECT_TRUE(std::isnan(v));
                    }},
        demand_case{"pair_costs_overflow", with(with(theta, 5, 1e308), 6, 1e308), 0.4, {1, 1, 1}, {0, 0, 0},
                    [](const std::vector<matrix>& r) {
                        // Sets of two or more papers cost all utility: share exactly 0.
                        shares_are_a_distribution(r);
                        for (std::size_t b = 3; b < 7; ++b)
                            for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(r[3](b, t), 0.0) << "set " << b;
                    }},
        // An infinite mean utility enters every reading set's sum with weight
        // 0.0 or 1.0, and 0 * inf is NaN: every share and reach is NaN.
        demand_case{"infinite_price", theta, 0.4, {inf, 1, 1}, {0, 0, 0}, every_share_nan},
        demand_case{"minus_infinite_price", theta, 0.4, {-inf, 1, 1}, {0, 0, 0}, every_share_nan},
        demand_case{"infinite_quality", theta, 0.4, {1, 1, 1}, {0, inf, 0}, every_share_nan},
        demand_case{"nan_price", theta, 0.4, {1, nan, 1}, {0, 0, 0}, every_share_nan},
        demand_case{"denormal_price_sensitivity", with(theta, 1, 5e-324), 0.4, {1e308, 1e308, 1e308}, {0, 0, 0},
                    shares_are_a_distribution}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- equilibrium

struct equilibrium_case {
    const char* name;
    std::vector<double> theta;  // plain model
    std::vector<double> pbar;
    std::vector<double> quality;
    double exogenous;
    double price_collusion;
};

void PrintTo(const equilibrium_case& c, std::ostream* os) { *os << c.name; }

class EquilibriumTrouble : public ::testing::TestWithParam<equilibrium_case> {};

void expect_completed(const standin::call_result& r, const equilibrium_case& c, std::size_t n)
{
    ASSERT_EQ(r.outputs.size(), 5u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.outputs[k].rows(), n) << "result " << k + 1;
    const double flag = r.outputs[4].values[0];
    if (c.exogenous == 1) {
        EXPECT_EQ(flag, 1);
        // The given prices come back as given, whatever they are.
        for (std::size_t i = 0; i < n; ++i) {
            const double given = c.pbar.size() == 1 ? c.pbar[0] : c.pbar[i];
            const double got = r.outputs[1].values[i];
            EXPECT_TRUE(std::isnan(given) ? std::isnan(got) : got == given) << "paper " << i;
        }
    } else {
        EXPECT_TRUE(flag == 1 || flag == 2 || flag == 3 || flag == 4) << "exit flag " << flag;
    }
}

TEST_P(EquilibriumTrouble, FinishesAndReportsItsStatus)
{
    const equilibrium_case& c = GetParam();
    // Qualities differ within affiliation 0: the full solve.
    const std::vector<matrix> args{row({0, 1, 0}),     scalar(0.4), row(c.theta),
                                   row(c.pbar),        row(c.quality), scalar(c.exogenous),
                                   scalar(c.price_collusion), scalar(0), scalar(1)};
    expect_completed(call_ok("equilibrium", 5, args), c, 3);

    // One quality per affiliation: the two-price path, one row per affiliation.
    auto two_price = args;
    two_price[4] = row({c.quality[0], c.quality[1], c.quality[0]});
    two_price[3] = row({c.pbar[0]});
    two_price[8] = scalar(0);
    auto c2 = c;
    c2.pbar = {c.pbar[0]};
    expect_completed(call_ok("equilibrium", 5, two_price), c2, 2);

    // The time-of-day model, full solve.
    std::vector<double> day_theta = c.theta;
    day_theta.insert(day_theta.begin() + 5, 0.25);
    day_theta.insert(day_theta.begin() + 8, c.theta[5]);
    const std::vector<matrix> day{row({0, 1, 0}), row({1, 0, 0}), scalar(0.4), row(day_theta), row(c.pbar),
                                  row(c.quality), scalar(c.exogenous), scalar(c.price_collusion), scalar(1)};
    expect_completed(call_ok("daypart_pricing", 5, day), c, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EquilibriumTrouble,
    ::testing::Values(
        equilibrium_case{"nan_given_prices", theta, {nan, 1, nan}, {0.1, 0.3, -0.2}, 1, 0},
        equilibrium_case{"infinite_given_prices", theta, {inf, -inf, 1}, {0.1, 0.3, -0.2}, 1, 0},
        equilibrium_case{"solve_from_nan", theta, {nan}, {0.1, 0.3, -0.2}, 0, 0},
        equilibrium_case{"solve_from_infinity", theta, {inf}, {0.1, 0.3, -0.2}, 0, 1},
        equilibrium_case{"solve_from_huge_prices", theta, {1e300}, {0.1, 0.3, -0.2}, 0, 0},
        equilibrium_case{"utilities_beyond_exp_range", theta, {1}, {800, 801, 799}, 0, 0},
        equilibrium_case{"utilities_far_below_exp_range", with(theta, 0, -1000), {1}, {0.1, 0.3, -0.2}, 0, 1},
        equilibrium_case{"nan_price_coefficient", with(theta, 1, nan), {1}, {0.1, 0.3, -0.2}, 0, 0},
        equilibrium_case{"zero_price_coefficient", with(theta, 1, 0), {1}, {0.1, 0.3, -0.2}, 0, 0},
        equilibrium_case{"negative_price_coefficient", with(theta, 1, -2), {1}, {0.1, 0.3, -0.2}, 0, 1},
        equilibrium_case{"huge_marginal_cost", with(theta, 9, 1e308), {1}, {0.1, 0.3, -0.2}, 0, 0},
        equilibrium_case{"infinite_ad_value", with(theta, 7, inf), {1}, {0.1, 0.3, -0.2}, 0, 1},
        equilibrium_case{"infinite_quality", theta, {1}, {inf, 0.3, -0.2}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
