// Every result bit of a table of plug-in calls, against hashes recorded from an
// earlier build: a change of how the work is stored or ordered (reading sets
// as bitmasks, results written straight from them, work in chunks between
// interrupt polls) must leave every bit of every result as it was. The calls
// cover each plug-in, each path of the drivers, tau as weights and values
// that make results NaN or infinite. Calls marked "by class counts" take that
// path (every tau 0 or 1, six papers and more, at most three demand results):
// their hashes pin the class-count results as first recorded, and their
// agreement with the enumeration is tested beside the class-count code.
//
// NEWSPAPER_RECORD=1 prints the table's hashes from the build at hand instead
// of testing them; record them only from a build whose results are trusted.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "../gateway/plugin_fixture.h"

namespace {

using standin::column;
using standin::matrix;
using standin::row;
using standin::scalar;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const std::vector<double> plain_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0.2};
const std::vector<double> daypart_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0.2};

// FNV-1a over the console text and every result's dimensions and values. Any
// NaN counts as one value: which NaN an operation yields is the processor's
// choice, not the code's.
uint64_t hash_of(const standin::call_result& r)
{
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < bytes; ++k) h = (h ^ p[k]) * 1099511628211ull;
    };
    add(r.console.data(), r.console.size());
    for (const matrix& m : r.outputs) {
        for (std::size_t d : m.dims) add(&d, sizeof d);
        for (double v : m.values) {
            const double x = std::isnan(v) ? nan : v;
            add(&x, sizeof x);
        }
    }
    return h;
}

struct recorded_call {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    uint64_t hash;
};

void PrintTo(const recorded_call& c, std::ostream* os) { *os << c.name; }

std::vector<double> pattern(int n, double (*f)(int))
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = f(i);
    return v;
}

double alternate(int i) { return i % 2; }
double in_pairs(int i) { return (i * 3 / 2) % 2; }
double wave(int i) { return 0.5 * std::sin(2.1 * i + 0.3); }
double near_price(int i) { return 0.3 + 0.05 * std::cos(1.3 * i); }
double weight(int i) { return 0.25 * (i % 5) - 0.3; }

// demand: tau, rho, theta, pbar, quality, flag.
std::vector<matrix> demand_args(std::vector<double> tau, double rho, std::vector<double> pbar,
                                std::vector<double> quality, double flag, std::vector<double> theta = plain_theta)
{
    return {row(std::move(tau)), scalar(rho), row(std::move(theta)), row(std::move(pbar)), column(std::move(quality)),
            scalar(flag)};
}

// daypart_readership: tau, morning, rho, theta, pbar, quality, flag.
std::vector<matrix> readership_args(std::vector<double> tau, std::vector<double> morning, std::vector<double> pbar,
                                    std::vector<double> quality, double flag)
{
    return {row(std::move(tau)), row(std::move(morning)), scalar(0.45), row(daypart_theta), row(std::move(pbar)),
            row(std::move(quality)), scalar(flag)};
}

// equilibrium: tau, rho, theta, pbar, quality, exogenous, price collusion, ad collusion, full output.
std::vector<matrix> equilibrium_args(std::vector<double> tau, std::vector<double> pbar, std::vector<double> quality,
                                     double exogenous, double price_collusion, double ad_collusion, double fulloutput,
                                     std::vector<double> theta = plain_theta)
{
    return {row(std::move(tau)), scalar(0.45),     row(std::move(theta)), row(std::move(pbar)),
            row(std::move(quality)), scalar(exogenous), scalar(price_collusion), scalar(ad_collusion),
            scalar(fulloutput)};
}

// daypart_pricing: tau, morning, rho, theta, pbar, quality, exogenous, price collusion, ad collusion.
std::vector<matrix> pricing_args(std::vector<double> tau, std::vector<double> morning, std::vector<double> pbar,
                                 std::vector<double> quality, double exogenous, double price_collusion,
                                 double ad_collusion)
{
    return {row(std::move(tau)), row(std::move(morning)), scalar(0.45), row(daypart_theta), row(std::move(pbar)),
            row(std::move(quality)), scalar(exogenous), scalar(price_collusion), scalar(ad_collusion)};
}

std::vector<double> with(std::vector<double> v, std::size_t k, double x)
{
    v[k] = x;
    return v;
}

const std::vector<recorded_call> calls{
    // demand
    {"demand_worked_two_papers", "demand", 7,
     {row({0, 1}), scalar(0.25), row({1, 1, 0, std::log(2.0), 0, 5, std::log(2.0), 1, 0.5, 0.1}), row({1, 1}),
      row({0, 0}), scalar(0)},
     0x6a2eda9a5264fae5ull},
    {"demand_one_paper", "demand", 7, demand_args({1}, 0.45, {0.3, 0.4}, {0.2}, 0), 0x40fc73d08304e539ull},
    {"demand_eight_by_affiliation", "demand", 7,
     demand_args(pattern(8, in_pairs), 0.45, {0.31, 0.27}, pattern(8, wave), 0), 0xa5fe71947ef4ddf2ull},
    {"demand_twelve_per_paper", "demand", 7,
     demand_args(pattern(12, alternate), 0.45, pattern(12, near_price), pattern(12, wave), 1), 0x0e524f5b5432d440ull},
    {"demand_twelve_three_results", "demand", 3,
     demand_args(pattern(12, alternate), 0.45, pattern(12, near_price), pattern(12, wave), 1), 0xef87ffa21deded44ull  /* by class counts */},
    {"demand_tau_as_weights", "demand", 7,
     demand_args(pattern(7, weight), 0.3, pattern(7, near_price), pattern(7, wave), 1), 0xcec37f340007558dull},
    // Weights from 12 papers on: demand and moments by the halves of the masks
    // (sums over the sets in another order than below 12 papers; recorded
    // when that order came in).
    {"demand_weights_thirteen_by_halves", "demand", 7,
     demand_args(pattern(13, weight), 0.3, pattern(13, near_price), pattern(13, wave), 1), 0x8b906fc44b41b199ull},
    {"demand_type_edges", "demand", 7, demand_args({0, 1, 1, 0, 1}, 1.0, {0.2, 0.4}, pattern(5, wave), 0), 0x091b76fdd71733f5ull},
    {"demand_no_type_one", "demand", 7, demand_args({0, 1, 1, 0, 1}, 0.0, {0.2, 0.4}, pattern(5, wave), 0), 0x7eb75235a1e67b63ull},
    {"demand_utilities_beyond_exp", "demand", 7, demand_args({0, 1, 1, 0}, 0.45, {1, 1}, {400, 401, 399, 400}, 0),
     0x45fdd145e90fe34eull},
    {"demand_nobody_reads", "demand", 7,
     demand_args({0, 1, 1}, 0.45, {1, 1}, {0, 0, 0}, 0, with(plain_theta, 0, -1000)), 0x6a0f67c5d65be632ull},
    {"demand_infinite_quality", "demand", 7, demand_args({0, 1, 1, 0}, 0.45, {1, 1}, {0, inf, 0, 0}, 0), 0xc0e6dd84b2a3528full},
    {"demand_nan_price", "demand", 7, demand_args({0, 1, 1, 0}, 0.45, {1, nan, 1, 1}, {0, 0.1, 0, 0}, 1), 0x212de7a38e3ecd4full},
    {"demand_one_affiliation", "demand", 7, demand_args({1, 1, 1}, 0.45, {0.2, 0.3}, {0.1, 0.2, 0.3}, 0), 0xce0b92be2e3b152dull},
    // daypart_readership
    // Non-finite values beyond eight papers: the sums over every paper, with
    // each mask's weights written byte by byte.
    {"demand_nine_infinite_quality", "demand", 7,
     demand_args(pattern(9, alternate), 0.45, {0.3, 0.35}, with(pattern(9, wave), 4, inf), 0), 0xa35f0084611c40fcull},
    {"readership_nine_infinite_quality", "daypart_readership", 7,
     readership_args(pattern(9, alternate), pattern(9, in_pairs), {0.3, 0.35}, with(pattern(9, wave), 8, inf), 0),
     0xaa1406e81081b7fcull},
    {"readership_four_by_affiliation", "daypart_readership", 7,
     readership_args({0, 0, 1, 1}, {1, 0, 1, 0}, {0.28, 0.25}, {0.6, 0.2, 0.4, 0}, 0), 0x439bff2fc27c43d1ull},
    {"readership_nine_weights", "daypart_readership", 7,
     readership_args(pattern(9, weight), pattern(9, wave), pattern(9, near_price), pattern(9, wave), 1), 0xb98fa5776f1002fbull},
    {"readership_eleven_one_result", "daypart_readership", 1,
     readership_args(pattern(11, in_pairs), pattern(11, alternate), {0.3, 0.32}, pattern(11, wave), 0), 0xcc296a66b8974630ull  /* by class counts */},
    {"readership_utilities_beyond_exp", "daypart_readership", 7,
     readership_args({0, 1, 1}, {1, 1, 0}, {1, 1, 1}, {500, 501, 502}, 1), 0xd2becfd3a6c87a94ull},
    // equilibrium
    {"equilibrium_competitive_per_paper_ads", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 0, 0, 1), 0x3d8c8fbe7a41080bull},
    {"equilibrium_competitive_joint_ads", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 0, 1, 1), 0x5eefd77f089e2294ull},
    {"equilibrium_joint_per_paper_ads", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 1, 0, 1), 0xfeec391512cd1bf0ull},
    {"equilibrium_joint_joint_ads", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 1, 1, 1), 0xfa60a91d40c18f7aull},
    {"equilibrium_two_prices_per_affiliation", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {0.5}, {0.4, 0.4, 0.2, 0.2}, 0, 0, 0, 0), 0x0f1cc56f999b8bdfull},
    {"equilibrium_two_prices_full_rows", "equilibrium", 5,
     equilibrium_args({1, 0, 1, 0, 1}, {0.3, 0.2, 0.3, 0.2, 0.3}, {0.2, 0.5, 0.2, 0.5, 0.2}, 0, 1, 1, 1), 0x1133274083b1bcc3ull},
    {"equilibrium_one_affiliation", "equilibrium", 5, equilibrium_args({1, 1}, {0.5}, {0.2, 0.2}, 0, 0, 0, 0),
     0x2a8853bb233754c5ull},
    {"equilibrium_exogenous_vector", "equilibrium", 5,
     equilibrium_args({0, 1, 1, 0, 1}, {0.3, 0.25, 0.35, 0.2, 0.3}, pattern(5, wave), 1, 0, 0, 1), 0x30609ffee8e47af1ull},
    {"equilibrium_exogenous_scalar_per_affiliation", "equilibrium", 5,
     equilibrium_args({0, 1, 1, 0}, {0.3}, {0.1, 0.3, 0.3, 0.1}, 1, 0, 1, 0), 0xaaa313153dae1704ull},
    {"equilibrium_ten_papers", "equilibrium", 5,
     equilibrium_args(pattern(10, in_pairs), {0.4}, pattern(10, wave), 0, 0, 0, 1), 0xa0e637fb14abcf76ull  /* by class counts */},
    {"equilibrium_eleven_papers_joint", "equilibrium", 2,
     equilibrium_args(pattern(11, alternate), {0.4}, pattern(11, wave), 0, 1, 1, 1), 0x9564a7faae296f71ull  /* by class counts */},
    {"equilibrium_start_nan", "equilibrium", 5,
     equilibrium_args({0, 1, 0}, {nan}, {0.1, 0.3, -0.2}, 0, 0, 0, 1), 0xb82136cf621cb644ull},
    {"equilibrium_start_far_above", "equilibrium", 5,
     equilibrium_args({0, 0, 1, 1}, {40}, {0.6, 0.2, 0.4, 0}, 0, 0, 0, 1), 0xd205ef7136acca03ull},
    {"equilibrium_given_infinite_prices", "equilibrium", 5,
     equilibrium_args({0, 1, 0}, {inf, -inf, 1}, {0.1, 0.3, -0.2}, 1, 0, 0, 1), 0xb0b05d5506ae8eb8ull},
    // daypart_pricing
    {"pricing_competitive_per_paper_ads", "daypart_pricing", 5,
     pricing_args({0, 0, 1, 1}, {1, 0, 1, 0}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 0, 0), 0xa778f72cc3df6534ull},
    {"pricing_competitive_joint_ads", "daypart_pricing", 5,
     pricing_args({0, 0, 1, 1}, {1, 0, 1, 0}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 0, 1), 0x8ef29077c73a746full},
    {"pricing_joint_per_paper_ads", "daypart_pricing", 5,
     pricing_args({0, 0, 1, 1}, {1, 0, 1, 0}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 1, 0), 0x317869f243f50e42ull},
    {"pricing_joint_joint_ads", "daypart_pricing", 5,
     pricing_args({0, 0, 1, 1}, {1, 0, 1, 0}, {0.5}, {0.6, 0.2, 0.4, 0}, 0, 1, 1), 0x1ca6e26147580166ull},
    {"pricing_tau_as_weights", "daypart_pricing", 5,
     pricing_args({0, 2, 0.5}, {1, 0, 0.5}, {0.4}, {0.1, 0.3, -0.2}, 0, 0, 0), 0x7b2d4671ca344624ull},
    {"pricing_weights_twelve_by_halves", "daypart_pricing", 5,
     pricing_args(pattern(12, weight), pattern(12, alternate), {0.4}, pattern(12, wave), 0, 0, 0), 0x54db9c29f5b0cc80ull},
    {"pricing_exogenous", "daypart_pricing", 5,
     pricing_args({0, 1, 1, 0, 1}, {1, 1, 0, 0, 1}, {0.3, 0.25, 0.35, 0.2, 0.3}, pattern(5, wave), 1, 0, 0),
     0x6bc46ea80beb52bdull},
    {"pricing_nine_papers", "daypart_pricing", 5,
     pricing_args(pattern(9, in_pairs), pattern(9, alternate), {0.4}, pattern(9, wave), 0, 0, 1), 0x616ea075986f31cdull  /* by class counts */},
};

class RecordedResults : public ::testing::TestWithParam<recorded_call> {};

TEST_P(RecordedResults, EveryBitAsRecorded)
{
    const recorded_call& c = GetParam();
    const auto r = call_ok(c.plugin, c.nlhs, c.args);
    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(c.nlhs, 1)));
    const uint64_t h = hash_of(r);
    if (std::getenv("NEWSPAPER_RECORD") != nullptr) {
        std::printf("RECORD %s 0x%016llxull\n", c.name, static_cast<unsigned long long>(h));
        return;
    }
    EXPECT_EQ(h, c.hash) << std::hex << "0x" << h;
}

INSTANTIATE_TEST_SUITE_P(Calls, RecordedResults, ::testing::ValuesIn(calls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
