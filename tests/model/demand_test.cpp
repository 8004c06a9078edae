// Market record, reading-set enumeration and reader demand, driven directly as
// stand-in host calls so that every working allocation is accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gateway/host_limits.h"
#include "model/demand.h"
#include "model/set_sums.h"
#include "model/market.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

const double ln2 = std::log(2.0);
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// Written into every output before a run, so that a slot left unwritten shows.
constexpr double unwritten = -777.0;

// Model parameters of a test market; whatever a test leaves out is zero.
// beta_me and gamma_same_me are read by the time-of-day model only.
struct params {
    double beta_0 = 0, alpha = 0, beta_1 = 0, beta_2 = 0, beta_3 = 0, beta_me = 0;
    double gamma_same = 0, gamma_diff = 0, gamma_same_me = 0, rho = 0;
};

// Per-paper inputs. tau sets the number of papers; empty price, quality and
// morning vectors mean all zeros.
struct papers {
    std::vector<double> tau{}, price{}, quality{}, morning{};
};

// The inputs of a test market: absent per-paper vectors become zeros.
template <class M>
market_inputs inputs_of(papers p, const params& q)
{
    const std::size_t n = p.tau.size();
    if (p.price.empty()) p.price.assign(n, 0.0);
    if (p.quality.empty()) p.quality.assign(n, 0.0);
    if (p.morning.empty()) p.morning.assign(n, 0.0);
    // The record's price array has max(n, 2) slots; a spare slot holds NaN
    // so that reading it would show in the results.
    p.price.resize(std::max<std::size_t>(n, 2), nan);
    market_parameters named;
    named.beta_0 = q.beta_0;
    named.alpha = q.alpha;
    named.beta_1 = q.beta_1;
    named.beta_2 = q.beta_2;
    named.beta_3 = q.beta_3;
    named.beta_me = q.beta_me;
    named.gamma_same = q.gamma_same;
    named.gamma_diff = q.gamma_diff;
    named.gamma_same_me = q.gamma_same_me;
    market_inputs in{.tau = std::move(p.tau),
                     .morning = std::move(p.morning),
                     .quality = std::move(p.quality),
                     .price = std::move(p.price),
                     .theta = theta_of<M>(named),
                     .rho = q.rho};
    return in;
}

// A market record together with the arrays it points into.
template <class M>
struct test_market {
    market_inputs inputs;
    M m;

    test_market(papers p, const params& q) : inputs(inputs_of<M>(std::move(p), q)), m(market_view<M>(inputs)) {}
    test_market(const test_market&) = delete;
    test_market& operator=(const test_market&) = delete;
};

// The n x 2^n membership matrix of the reading sets, x(i, b) at i + n*b, from
// their masks.
std::vector<double> membership_matrix(int32_t n, const std::vector<int32_t>& masks)
{
    std::vector<double> x(static_cast<std::size_t>(n) * masks.size());
    for (std::size_t b = 0; b < masks.size(); ++b)
        for (int32_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * b] = membership(masks[b], n, i);
    return x;
}

// Everything one demand evaluation produced, with the host call it ran in.
struct demand_run {
    int32_t n = 0, B = 0;
    std::vector<int32_t> masks;
    std::vector<double> x, u, v, s, S;
    double T = unwritten, R = unwritten;
    work_status status = work_status::complete;
    standin::call_result call;

    double member(int32_t i, int32_t b) const { return x[static_cast<std::size_t>(i + n * b)]; }
    double mean_utility(int32_t i, int h) const { return u[static_cast<std::size_t>(i + n * h)]; }
    double bundle_utility(int32_t b, int h) const { return v[static_cast<std::size_t>(b + B * h)]; }
    double bundle_share(int32_t b, int t) const { return s[static_cast<std::size_t>(b + B * t)]; }
    double paper_share(int32_t i, int t) const { return S[static_cast<std::size_t>(i + n * t)]; }
    int set_size(int32_t b) const
    {
        int k = 0;
        for (int32_t i = 0; i < n; ++i) k += member(i, b) == 1.0;
        return k;
    }
    // Column of the reading set that holds exactly the given papers.
    int32_t column_of(const std::vector<int>& members) const
    {
        for (int32_t b = 0; b < B; ++b) {
            bool same = true;
            for (int32_t i = 0; i < n; ++i) {
                const bool in = std::find(members.begin(), members.end(), i) != members.end();
                same = same && member(i, b) == (in ? 1.0 : 0.0);
            }
            if (same) return b;
        }
        ADD_FAILURE() << "no reading set holds exactly the listed papers";
        return 0;
    }
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// Builds the reading sets and evaluates demand, in one host call; an
// interrupt that stops the work is raised as the gateways raise it.
template <class M>
demand_run run_demand(const M& m, standin::call_options options = {})
{
    demand_run d;
    d.n = m.num_paper;
    d.B = m.num_bundle;
    const auto n = static_cast<std::size_t>(d.n), B = static_cast<std::size_t>(d.B);
    d.masks.assign(B, -1);
    d.u.assign(2 * n, unwritten);
    d.v.assign(2 * B, unwritten);
    d.s.assign(3 * B, unwritten);
    d.S.assign(3 * n, unwritten);
    d.call = standin::run(
        [&] {
            d.status = build_bundle_masks(d.n, d.masks.data());
            demand_result r{d.S.data(), d.s.data(), unwritten, unwritten};
            if (d.status == work_status::complete) d.status = compute_demand(m, d.masks.data(), d.u.data(), d.v.data(), r);
            d.T = r.total_readership;
            d.R = r.reach;
            if (d.status == work_status::interrupted) host_raise_interrupt();
        },
        options);
    d.x = membership_matrix(d.n, d.masks);
    return d;
}

template <class M>
demand_run evaluate(const M& m)
{
    demand_run d = run_demand(m);
    expect_clean(d.call);
    return d;
}

// The logit exactly as written: exponentiate the utilities as they stand, sum
// them in ascending order and divide.
std::vector<double> naive_shares(const demand_run& d, int h)
{
    std::vector<double> e(static_cast<std::size_t>(d.B));
    double D = 0;
    for (int32_t b = 0; b < d.B; ++b) {
        e[static_cast<std::size_t>(b)] = std::exp(d.bundle_utility(b, h));
        D += e[static_cast<std::size_t>(b)];
    }
    for (double& value : e) value = value / D;
    return e;
}

// Log-sum-exp shares in extended precision, as a reference for large utilities.
std::vector<double> stable_shares(const demand_run& d, int h)
{
    long double top = -std::numeric_limits<long double>::infinity();
    for (int32_t b = 0; b < d.B; ++b) top = std::max<long double>(top, d.bundle_utility(b, h));
    long double sum = 0;
    for (int32_t b = 0; b < d.B; ++b) sum += std::exp(static_cast<long double>(d.bundle_utility(b, h)) - top);
    const long double log_sum = top + std::log(sum);
    std::vector<double> s(static_cast<std::size_t>(d.B));
    for (int32_t b = 0; b < d.B; ++b)
        s[static_cast<std::size_t>(b)] =
            static_cast<double>(std::exp(static_cast<long double>(d.bundle_utility(b, h)) - log_sum));
    return s;
}

// Runs the enumeration alone in a host call and returns its masks.
std::vector<int32_t> bundle_masks_for(int32_t n)
{
    std::vector<int32_t> masks(static_cast<std::size_t>(bundle_count(n)), -1);
    const auto call = standin::run([&] { EXPECT_EQ(build_bundle_masks(n, masks.data()), work_status::complete); });
    expect_clean(call);
    EXPECT_EQ(call.allocations, 0);
    return masks;
}

// The enumeration as the membership matrix.
std::vector<double> bundle_matrix_for(int32_t n) { return membership_matrix(n, bundle_masks_for(n)); }

// n papers of alternating affiliation.
std::vector<double> iota_tau(int32_t n)
{
    std::vector<double> tau(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) tau[static_cast<std::size_t>(i)] = i % 2;
    return tau;
}

// Deterministic uniform draws, independent of the library's distributions.
double uniform(std::mt19937& g, double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); }

// ---------------------------------------------------------------------------
// Market record

TEST(MarketRecord, PlainThetaUnpacksByPosition)
{
    static_assert(theta_length<plain_market> == 10);
    const double theta[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    plain_market m{};
    m.rho = 0.375;
    m.num_paper = 3;
    set_parameters(m, theta);
    EXPECT_EQ(m.beta_0, 1);
    EXPECT_EQ(m.alpha, 2);
    EXPECT_EQ(m.beta_1, 3);
    EXPECT_EQ(m.beta_2, 4);
    EXPECT_EQ(m.beta_3, 5);
    EXPECT_EQ(m.gamma_same, 6);
    EXPECT_EQ(m.gamma_diff, 7);
    EXPECT_EQ(m.a_h, 8);
    EXPECT_EQ(m.a_l, 9);
    EXPECT_EQ(m.MC, 10);
    EXPECT_EQ(m.rho, 0.375);  // not a parameter of theta
    EXPECT_EQ(m.num_paper, 3);
}

TEST(MarketRecord, DaypartThetaUnpacksByPosition)
{
    static_assert(theta_length<daypart_market> == 12);
    const double theta[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    daypart_market m{};
    m.rho = 0.375;
    m.num_paper = 3;
    set_parameters(m, theta);
    EXPECT_EQ(m.beta_0, 1);
    EXPECT_EQ(m.alpha, 2);
    EXPECT_EQ(m.beta_1, 3);
    EXPECT_EQ(m.beta_2, 4);
    EXPECT_EQ(m.beta_3, 5);
    EXPECT_EQ(m.beta_me, 6);
    EXPECT_EQ(m.gamma_same, 7);
    EXPECT_EQ(m.gamma_diff, 8);
    EXPECT_EQ(m.gamma_same_me, 9);
    EXPECT_EQ(m.a_h, 10);
    EXPECT_EQ(m.a_l, 11);
    EXPECT_EQ(m.MC, 12);
    EXPECT_EQ(m.rho, 0.375);
    EXPECT_EQ(m.num_paper, 3);
}

TEST(MarketRecord, BundleCountIsTwoToTheNumberOfPapers)
{
    EXPECT_EQ(bundle_count(1), 2);
    EXPECT_EQ(bundle_count(4), 16);
    EXPECT_EQ(bundle_count(20), 1 << 20);
    EXPECT_EQ(bundle_count(26), 67108864);
}

// ---------------------------------------------------------------------------
// Reading-set enumeration

TEST(BundleMatrix, ListsSmallMarketsInOrder)
{
    using sets = std::vector<std::vector<int>>;
    const std::vector<sets> listed = {
        {{}, {0}},
        {{}, {0}, {1}, {0, 1}},
        {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}},
        {{}, {0}, {1}, {2}, {3}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {0, 1, 2}, {0, 1, 3},
         {0, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const sets& columns : listed) {
        const auto n = static_cast<int32_t>(columns.back().size());
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<double> expected(static_cast<std::size_t>(n) * columns.size(), 0.0);
        for (std::size_t b = 0; b < columns.size(); ++b)
            for (int i : columns[b]) expected[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * b] = 1.0;
        EXPECT_EQ(bundle_matrix_for(n), expected);
    }
}

TEST(BundleMatrix, InvariantsHoldUpToTwelvePapers)
{
    for (int32_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const int32_t B = bundle_count(n);
        const std::vector<double> x = bundle_matrix_for(n);
        auto at = [&](int32_t i, int32_t b) { return x[static_cast<std::size_t>(i + n * b)]; };

        std::set<uint32_t> seen;
        std::vector<int> previous_members;
        int previous_size = -1;
        bool only_zeros_and_ones = true, sizes_ordered = true, lexicographic = true;
        for (int32_t b = 0; b < B; ++b) {
            uint32_t mask = 0;
            std::vector<int> members;
            for (int32_t i = 0; i < n; ++i) {
                only_zeros_and_ones = only_zeros_and_ones && (at(i, b) == 0.0 || at(i, b) == 1.0);
                if (at(i, b) == 1.0) {
                    mask |= uint32_t{1} << i;
                    members.push_back(i);
                }
            }
            seen.insert(mask);
            const int size = static_cast<int>(members.size());
            sizes_ordered = sizes_ordered && size >= previous_size;
            if (size == previous_size) lexicographic = lexicographic && previous_members < members;
            previous_size = size;
            previous_members = members;
        }
        EXPECT_TRUE(only_zeros_and_ones);
        EXPECT_TRUE(sizes_ordered) << "set sizes decrease somewhere";
        EXPECT_TRUE(lexicographic) << "sets of one size out of lexicographic order";
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(B)) << "some subset missing or repeated";
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(at(i, 0), 0.0) << "empty set, paper " << i;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                EXPECT_EQ(at(j, i + 1), i == j ? 1.0 : 0.0) << "column " << i + 1 << ", paper " << j;
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(at(i, B - 1), 1.0) << "last column, paper " << i;
    }
}

TEST(BundleMatrix, MasksHoldTheirPapersOnTheirBits)
{
    // Paper i is bit n - 1 - i; no mask has a bit above the papers'.
    for (int32_t n : {1, 3, 13, 20}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::vector<int32_t> masks = bundle_masks_for(n);
        EXPECT_EQ(masks[0], 0);
        long members = 0;
        bool in_range = true;
        for (int32_t mask : masks) {
            in_range = in_range && mask >= 0 && mask < bundle_count(n);
            members += __builtin_popcount(static_cast<unsigned>(mask));
        }
        EXPECT_TRUE(in_range);
        EXPECT_EQ(members, static_cast<long>(n) << (n - 1));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(masks[static_cast<std::size_t>(i + 1)], paper_bit(n, i));
            EXPECT_EQ(membership(paper_bit(n, i), n, i), 1.0);
            EXPECT_EQ(membership(bundle_count(n) - 1 - paper_bit(n, i), n, i), 0.0);
        }
    }
}

// ---------------------------------------------------------------------------
// Reader demand

// Two papers, one of each affiliation, at price 1: u(i, 0) = 0, u(i, 1) = ln 2.
params worked_example_params()
{
    return {.beta_0 = 1, .alpha = 1, .beta_2 = ln2, .gamma_same = 5, .gamma_diff = ln2, .rho = 0.25};
}

TEST(Demand, WorkedExampleGivesExactFractions)
{
    test_market<plain_market> w({.tau = {0, 1}, .price = {1, 1}, .quality = {0, 0}}, worked_example_params());
    const demand_run d = evaluate(w.m);

    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(d.mean_utility(i, 0), 0.0);
        EXPECT_DOUBLE_EQ(d.mean_utility(i, 1), ln2);
    }
    const double v[4][2] = {{0, 0}, {0, ln2}, {0, ln2}, {-ln2, ln2}};
    const double s[4][3] = {{2. / 7, 1. / 7, 1. / 4}, {2. / 7, 2. / 7, 2. / 7}, {2. / 7, 2. / 7, 2. / 7},
                            {1. / 7, 2. / 7, 5. / 28}};
    for (int32_t b = 0; b < 4; ++b) {
        SCOPED_TRACE("reading set " + std::to_string(b));
        for (int h = 0; h < 2; ++h) EXPECT_NEAR(d.bundle_utility(b, h), v[b][h], 1e-15);
        for (int t = 0; t < 3; ++t) EXPECT_NEAR(d.bundle_share(b, t), s[b][t], 1e-15) << "column " << t;
    }
    const double S[3] = {3. / 7, 4. / 7, 13. / 28};
    for (int32_t i = 0; i < 2; ++i)
        for (int t = 0; t < 3; ++t) EXPECT_NEAR(d.paper_share(i, t), S[t], 1e-15) << "paper " << i << ", column " << t;
    EXPECT_NEAR(d.R, 3. / 4, 1e-15);
    EXPECT_NEAR(d.T, 13. / 14, 1e-15);
}

TEST(Demand, WorkedExampleAffiliationVariants)
{
    // Each pair of the worked example pays one pair cost: gamma_diff when the
    // affiliations differ, gamma_same when they agree.
    struct variant {
        const char* name;
        std::vector<double> tau;
        double gamma_same, gamma_diff, pair_cost;
    };
    const variant variants[] = {
        {"mixed pair, gamma_same idle", {0, 1}, 5, ln2, ln2},
        {"same pair at ln 2", {0, 0}, ln2, 5, ln2},
        {"same pair of affiliation 1 at ln 2", {1, 1}, ln2, 5, ln2},
        {"same pair at 5", {0, 0}, 5, ln2, 5},
    };
    for (const variant& c : variants) {
        SCOPED_TRACE(c.name);
        params q = worked_example_params();
        q.gamma_same = c.gamma_same;
        q.gamma_diff = c.gamma_diff;
        test_market<plain_market> w({.tau = c.tau, .price = {1, 1}}, q);
        const demand_run d = evaluate(w.m);

        EXPECT_NEAR(d.bundle_utility(3, 0), -c.pair_cost, 1e-15);
        EXPECT_NEAR(d.bundle_utility(3, 1), 2 * ln2 - c.pair_cost, 1e-15);
        // Type 0 weighs the sets 1 : 1 : 1 : g, type 1 weighs them 1 : 2 : 2 : 4g.
        const double g = std::exp(-c.pair_cost);
        const double s0[4] = {1 / (3 + g), 1 / (3 + g), 1 / (3 + g), g / (3 + g)};
        const double s1[4] = {1 / (5 + 4 * g), 2 / (5 + 4 * g), 2 / (5 + 4 * g), 4 * g / (5 + 4 * g)};
        for (int32_t b = 0; b < 4; ++b) {
            EXPECT_NEAR(d.bundle_share(b, 0), s0[b], 1e-15) << "set " << b;
            EXPECT_NEAR(d.bundle_share(b, 1), s1[b], 1e-15) << "set " << b;
            EXPECT_NEAR(d.bundle_share(b, 2), 0.75 * s0[b] + 0.25 * s1[b], 1e-15) << "set " << b;
        }
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(d.paper_share(i, 0), s0[1] + s0[3], 1e-15);
            EXPECT_NEAR(d.paper_share(i, 1), s1[1] + s1[3], 1e-15);
        }
        if (c.pair_cost == ln2) {  // the worked example's own fractions
            EXPECT_NEAR(d.R, 3. / 4, 1e-15);
            EXPECT_NEAR(d.T, 13. / 14, 1e-15);
        }
    }
}

TEST(Demand, PairCostsFollowAffiliations)
{
    const double gs = 0.7, gd = 0.3;
    struct pair_case {
        std::vector<double> tau;
        std::vector<int> set;
        double cost;
    };
    const pair_case cases[] = {
        {{0, 0, 1, 1}, {0, 1, 2, 3}, 2 * gs + 4 * gd},
        {{0, 1, 0, 1}, {0, 1, 2, 3}, 2 * gs + 4 * gd},
        {{0, 0, 0, 1}, {0, 1, 2}, 3 * gs},
        {{1, 1, 1, 0}, {0, 1, 2}, 3 * gs},
        {{0, 0, 0, 1}, {0, 1, 2, 3}, 3 * gs + 3 * gd},
        {{1, 1, 1, 1}, {0, 1, 2, 3}, 6 * gs},
        {{0, 1, 0, 1}, {0, 2}, gs},
        {{0, 1, 0, 1}, {1, 2}, gd},
        {{0, 1, 0, 1}, {3}, 0},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE("tau = (" + std::to_string(c.tau[0]) + ", " + std::to_string(c.tau[1]) + ", " +
                     std::to_string(c.tau[2]) + ", " + std::to_string(c.tau[3]) + "), set of " +
                     std::to_string(c.set.size()));
        // All mean utilities zero: a set's utility is minus its pair cost.
        test_market<plain_market> w({.tau = c.tau}, {.gamma_same = gs, .gamma_diff = gd});
        const demand_run d = evaluate(w.m);
        const int32_t b = d.column_of(c.set);
        EXPECT_DOUBLE_EQ(d.bundle_utility(b, 0), -c.cost);
        EXPECT_DOUBLE_EQ(d.bundle_utility(b, 1), -c.cost);
    }
}

TEST(Demand, SetUtilityIsMembersUtilityLessPairCosts)
{
    // Every set of four papers against a count of its member pairs.
    const double gs = 0.7, gd = 0.3;
    const std::vector<std::vector<double>> taus = {{0, 0, 1, 1}, {0, 0, 0, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    for (const auto& tau : taus) {
        test_market<plain_market> w({.tau = tau, .price = {0.5, 1, 1.5, 2}, .quality = {0.25, -1, 2, 0.5}},
                                    {.beta_0 = 0.5, .alpha = 1.5, .beta_1 = 0.4, .beta_2 = 0.25, .beta_3 = -0.6,
                                     .gamma_same = gs, .gamma_diff = gd, .rho = 0.5});
        const demand_run d = evaluate(w.m);
        for (int32_t b = 0; b < d.B; ++b) {
            SCOPED_TRACE("set " + std::to_string(b));
            double cost = 0;
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = i + 1; j < 4; ++j)
                    if (d.member(i, b) == 1.0 && d.member(j, b) == 1.0) cost += tau[i] == tau[j] ? gs : gd;
            for (int h = 0; h < 2; ++h) {
                double members = 0;
                for (int32_t i = 0; i < 4; ++i)
                    if (d.member(i, b) == 1.0)
                        members += 0.5 - 1.5 * w.inputs.price[i] + 0.4 * tau[i] + 0.25 * h - 0.6 * tau[i] * h +
                                   w.inputs.quality[i];
                EXPECT_NEAR(d.bundle_utility(b, h), members - cost, 1e-14) << "type " << h;
            }
        }
    }
}

TEST(Demand, DaypartSameTimePairsPayExtra)
{
    const double gs = 0.7, gd = 0.3, gm = 0.45;
    struct time_case {
        std::vector<double> tau, morning;
        double cost;  // of the set of all papers
    };
    const time_case cases[] = {
        {{0, 1}, {1, 1}, gd + gm},  // both morning papers
        {{0, 1}, {0, 0}, gd + gm},  // both of the other time of day
        {{0, 1}, {1, 0}, gd},       // one morning paper
        {{0, 1}, {0, 1}, gd},
        {{0, 0, 1}, {1, 1, 0}, gs + 2 * gd + gm},
        {{0, 0, 0}, {1, 1, 1}, 3 * gs + 3 * gm},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tau.size()) + " papers, " + std::to_string(c.morning[0]) + " " +
                     std::to_string(c.morning[1]) + " ...");
        test_market<daypart_market> w({.tau = c.tau, .morning = c.morning},
                                      {.gamma_same = gs, .gamma_diff = gd, .gamma_same_me = gm});
        const demand_run d = evaluate(w.m);
        for (int h = 0; h < 2; ++h) {
            EXPECT_DOUBLE_EQ(d.bundle_utility(d.B - 1, h), -c.cost);
            for (int32_t i = 0; i < d.n; ++i) EXPECT_EQ(d.bundle_utility(i + 1, h), 0.0) << "single paper " << i;
        }
    }
}

TEST(Demand, DaypartMorningTermMovesMorningPapersOnly)
{
    const params q{.beta_0 = 0.5, .alpha = 1, .beta_1 = 0.25, .beta_2 = 0.5, .beta_3 = -0.25, .beta_me = 0.75,
                   .gamma_same = 0.5, .gamma_diff = 0.125, .rho = 0.5};
    const papers p{.tau = {0, 1, 1}, .price = {1, 0.5, 2}, .quality = {0, 0.5, -0.5}, .morning = {1, 0, 1}};
    test_market<daypart_market> day(p, q);
    test_market<plain_market> plain(p, q);
    const demand_run dd = evaluate(day.m), dp = evaluate(plain.m);
    for (int32_t i = 0; i < 3; ++i)
        for (int h = 0; h < 2; ++h)
            EXPECT_NEAR(dd.mean_utility(i, h), dp.mean_utility(i, h) + 0.75 * p.morning[i], 1e-15)
                << "paper " << i << ", type " << h;
}

TEST(Demand, DaypartWithoutTimeTermsEqualsPlainModel)
{
    // beta_me = gamma_same_me = 0: the time-of-day model gives the plain model's
    // results to the bit, whatever the morning indicators.
    const params q{.beta_0 = 0.5, .alpha = 1.25, .beta_1 = 0.25, .beta_2 = 0.5, .beta_3 = -0.75,
                   .gamma_same = 0.6, .gamma_diff = 0.2, .rho = 0.3};
    const papers p{.tau = {0, 1, 1, 0}, .price = {1, 0.5, 2, 0.75}, .quality = {0, 0.5, -0.5, 1},
                   .morning = {1, 0, 1, 1}};
    test_market<daypart_market> day(p, q);
    test_market<plain_market> plain(p, q);
    const demand_run dd = evaluate(day.m), dp = evaluate(plain.m);
    EXPECT_EQ(dd.u, dp.u);
    EXPECT_EQ(dd.v, dp.v);
    EXPECT_EQ(dd.s, dp.s);
    EXPECT_EQ(dd.S, dp.S);
    EXPECT_EQ(dd.R, dp.R);
    EXPECT_EQ(dd.T, dp.T);
}

// A three-paper market whose two household types differ.
const papers mixed_papers{.tau = {0, 1, 1}, .price = {1, 0.5, 1.5}, .quality = {0.2, -0.3, 0.6}};
params mixed_params(double rho)
{
    return {.beta_0 = 0.5, .alpha = 1.2, .beta_1 = 0.3, .beta_2 = -0.4, .beta_3 = 0.9, .gamma_same = 0.8,
            .gamma_diff = 0.35, .rho = rho};
}

TEST(Demand, RhoZeroOrOnePicksOneType)
{
    for (const int type : {0, 1}) {
        SCOPED_TRACE("rho = " + std::to_string(type));
        test_market<plain_market> w(mixed_papers, mixed_params(type));
        const demand_run d = evaluate(w.m);
        ASSERT_NE(d.bundle_share(0, 0), d.bundle_share(0, 1));  // the types really differ
        double T = 0;
        for (int32_t b = 0; b < d.B; ++b) EXPECT_EQ(d.bundle_share(b, 2), d.bundle_share(b, type)) << "set " << b;
        for (int32_t i = 0; i < d.n; ++i) {
            EXPECT_EQ(d.paper_share(i, 2), d.paper_share(i, type)) << "paper " << i;
            T += d.paper_share(i, type);
        }
        EXPECT_EQ(d.R, 1 - d.bundle_share(0, type));
        EXPECT_EQ(d.T, T);
    }
}

TEST(Demand, TypeTermsMoveOnlyTypeOne)
{
    test_market<plain_market> base(mixed_papers, mixed_params(0.5));
    const demand_run d0 = evaluate(base.m);
    struct shift {
        double beta_2, beta_3;
    };
    for (const shift c : {shift{0.8, 0}, shift{0, -0.6}, shift{0.8, -0.6}}) {
        SCOPED_TRACE("beta_2 += " + std::to_string(c.beta_2) + ", beta_3 += " + std::to_string(c.beta_3));
        params q = mixed_params(0.5);
        q.beta_2 += c.beta_2;
        q.beta_3 += c.beta_3;
        test_market<plain_market> w(mixed_papers, q);
        const demand_run d = evaluate(w.m);
        for (int32_t i = 0; i < d.n; ++i) {
            EXPECT_EQ(d.mean_utility(i, 0), d0.mean_utility(i, 0));
            EXPECT_NEAR(d.mean_utility(i, 1), d0.mean_utility(i, 1) + c.beta_2 + c.beta_3 * mixed_papers.tau[i], 1e-15);
            EXPECT_EQ(d.paper_share(i, 0), d0.paper_share(i, 0));
            EXPECT_NE(d.paper_share(i, 1), d0.paper_share(i, 1));
        }
        for (int32_t b = 0; b < d.B; ++b) {
            EXPECT_EQ(d.bundle_utility(b, 0), d0.bundle_utility(b, 0));
            EXPECT_EQ(d.bundle_share(b, 0), d0.bundle_share(b, 0));
            EXPECT_NE(d.bundle_share(b, 1), d0.bundle_share(b, 1));
        }
    }
}

TEST(Demand, SinglePaperClosedForm)
{
    struct single {
        double tau, price, quality;
        params q;
    };
    const single cases[] = {
        {0, 1, 0, {.beta_0 = 1, .alpha = 1, .rho = 0.5}},  // u = 0 for both types
        {1, 0.5, 0.25, {.beta_0 = 0.5, .alpha = 2, .beta_1 = 0.75, .beta_2 = -1.5, .beta_3 = 0.5, .rho = 0.2}},
        {0, 3, -0.5, {.beta_0 = 2, .alpha = 1.5, .beta_1 = 1, .beta_2 = 2.5, .beta_3 = 4, .rho = 0.9}},
        {1, 0, 0, {.beta_0 = -20, .beta_2 = 30, .rho = 0.1}},
    };
    for (const single& c : cases) {
        SCOPED_TRACE("price " + std::to_string(c.price));
        test_market<plain_market> w({.tau = {c.tau}, .price = {c.price}, .quality = {c.quality}}, c.q);
        ASSERT_EQ(w.inputs.price.size(), 2u);
        const demand_run d = evaluate(w.m);
        for (int h = 0; h < 2; ++h) {
            const double u = c.q.beta_0 - c.q.alpha * c.price + c.q.beta_1 * c.tau + c.q.beta_2 * h +
                             c.q.beta_3 * c.tau * h + c.quality;
            EXPECT_DOUBLE_EQ(d.mean_utility(0, h), u);
            EXPECT_DOUBLE_EQ(d.bundle_share(0, h), 1 / (1 + std::exp(u))) << "type " << h;
            EXPECT_DOUBLE_EQ(d.bundle_share(1, h), 1 / (1 + std::exp(-u))) << "type " << h;
        }
        for (int t = 0; t < 3; ++t) EXPECT_EQ(d.paper_share(0, t), d.bundle_share(1, t)) << "column " << t;
        EXPECT_NEAR(d.R, d.bundle_share(1, 2), 1e-15);
        EXPECT_EQ(d.T, d.paper_share(0, 2));
    }
}

template <class M>
void check_share_identities(std::mt19937& g, int32_t n)
{
    papers p;
    for (int32_t i = 0; i < n; ++i) {
        p.tau.push_back(g() % 2);
        p.morning.push_back(g() % 2);
        p.price.push_back(uniform(g, 0, 2));
        p.quality.push_back(uniform(g, -1, 1));
    }
    const params q{.beta_0 = uniform(g, -1, 2), .alpha = uniform(g, 0, 2), .beta_1 = uniform(g, -1, 1),
                   .beta_2 = uniform(g, -1, 1), .beta_3 = uniform(g, -1, 1), .beta_me = uniform(g, -1, 1),
                   .gamma_same = uniform(g, 0, 1.5), .gamma_diff = uniform(g, 0, 1.5),
                   .gamma_same_me = uniform(g, 0, 1), .rho = uniform(g, 0, 1)};
    test_market<M> w(p, q);
    const demand_run d = evaluate(w.m);

    for (int t = 0; t < 3; ++t) {
        double sum = 0;
        for (int32_t b = 0; b < d.B; ++b) {
            EXPECT_GE(d.bundle_share(b, t), 0.0);
            sum += d.bundle_share(b, t);
        }
        EXPECT_NEAR(sum, 1.0, 1e-14) << "column " << t;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_GE(d.paper_share(i, t), 0.0);
            EXPECT_LE(d.paper_share(i, t), 1 - d.bundle_share(0, t) + 1e-15) << "paper " << i << ", column " << t;
        }
    }
    // Each reader counts once per paper read.
    double weighted = 0;
    for (int32_t b = 0; b < d.B; ++b) weighted += d.set_size(b) * d.bundle_share(b, 2);
    EXPECT_NEAR(d.T, weighted, 1e-14);
    EXPECT_NEAR(d.R, 1 - d.bundle_share(0, 2), 1e-15);
    EXPECT_GE(d.T, d.R - 1e-15);
}

TEST(Demand, SharesSumToOneAndBoundPaperShares)
{
    std::mt19937 g(20240611);
    for (int round = 0; round < 3; ++round)
        for (int32_t n = 1; n <= 7; ++n) {
            SCOPED_TRACE("round " + std::to_string(round) + ", n = " + std::to_string(n));
            check_share_identities<plain_market>(g, n);
            check_share_identities<daypart_market>(g, n);
        }
}

// Two papers whose type-0 set utilities are (0, V, V + 1, V + 0.5), all exact,
// while type 1's stay ordinary: (0, 0, 1, 0.5 - V).
const papers large_utility_papers{.tau = {0, 1}, .quality = {0, 1}};
params large_utility_params(double V) { return {.beta_0 = V, .beta_2 = -V, .gamma_diff = V + 0.5, .rho = 0.25}; }

TEST(Demand, LargeUtilitiesGiveFiniteShares)
{
    for (const double V : {710.0, 5000.0}) {
        SCOPED_TRACE("V = " + std::to_string(V));
        test_market<plain_market> w(large_utility_papers, large_utility_params(V));
        const demand_run d = evaluate(w.m);
        ASSERT_EQ(d.bundle_utility(1, 0), V);
        ASSERT_EQ(d.bundle_utility(2, 0), V + 1);
        ASSERT_EQ(d.bundle_utility(3, 0), V + 0.5);

        const std::vector<double> reference = stable_shares(d, 0);
        const double D = 1 + std::exp(1.0) + std::exp(0.5);
        const double exact[4] = {0, 1 / D, std::exp(1.0) / D, std::exp(0.5) / D};
        double sum = 0;
        for (int32_t b = 0; b < 4; ++b) {
            ASSERT_TRUE(std::isfinite(d.bundle_share(b, 0))) << "set " << b;
            EXPECT_NEAR(d.bundle_share(b, 0), reference[static_cast<std::size_t>(b)], 1e-15) << "set " << b;
            EXPECT_NEAR(d.bundle_share(b, 0), exact[b], 1e-15) << "set " << b;
            sum += d.bundle_share(b, 0);
        }
        EXPECT_NEAR(sum, 1.0, 1e-15);
        // The other type keeps the logit as written.
        const std::vector<double> naive = naive_shares(d, 1);
        for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(d.bundle_share(b, 1), naive[static_cast<std::size_t>(b)]);
        for (int32_t i = 0; i < 2; ++i)
            for (int t = 0; t < 3; ++t) EXPECT_TRUE(std::isfinite(d.paper_share(i, t)));
        EXPECT_NEAR(d.paper_share(0, 0), exact[1] + exact[3], 1e-15);
        EXPECT_NEAR(d.paper_share(1, 0), exact[2] + exact[3], 1e-15);
        EXPECT_NEAR(d.R, 1 - 0.75 * d.bundle_share(0, 0) - 0.25 * d.bundle_share(0, 1), 1e-15);
        EXPECT_TRUE(std::isfinite(d.T));
    }
}

TEST(Demand, OrdinaryUtilitiesKeepTheWrittenLogitToTheBit)
{
    struct ordinary {
        const char* name;
        papers p;
        params q;
    };
    const ordinary cases[] = {
        {"worked example", {.tau = {0, 1}, .price = {1, 1}}, worked_example_params()},
        // Largest utility 698: 698 + ln 4 stays below 700.
        {"just below the overflow guard", large_utility_papers, large_utility_params(697)},
        {"six papers",
         {.tau = {0, 1, 1, 0, 1, 0}, .price = {1, 0.5, 1.5, 2, 0.25, 1}, .quality = {0.2, -0.3, 0.6, 1, 0, -1}},
         {.beta_0 = 1.5, .alpha = 1.1, .beta_1 = 0.3, .beta_2 = -0.4, .beta_3 = 0.9, .gamma_same = 0.8,
          .gamma_diff = 0.35, .rho = 0.6}},
        {"very negative utilities", {.tau = {0, 1, 0}, .price = {1, 2, 3}}, {.beta_0 = -800, .alpha = 100, .rho = 0.5}},
    };
    for (const ordinary& c : cases) {
        SCOPED_TRACE(c.name);
        test_market<plain_market> w(c.p, c.q);
        const demand_run d = evaluate(w.m);
        const std::vector<double> e0 = naive_shares(d, 0), e1 = naive_shares(d, 1);
        for (int32_t b = 0; b < d.B; ++b) {
            const auto k = static_cast<std::size_t>(b);
            EXPECT_EQ(d.bundle_share(b, 0), e0[k]) << "set " << b;
            EXPECT_EQ(d.bundle_share(b, 1), e1[k]) << "set " << b;
            EXPECT_EQ(d.bundle_share(b, 2), (1 - c.q.rho) * e0[k] + c.q.rho * e1[k]) << "set " << b;
        }
    }
}

// The evaluation over the n x 2^n membership matrix of doubles that the masks
// replaced, kept here as the reference: reading-set utilities and paper shares
// with every membership read from the matrix as 0.0 or 1.0.
// Sum: the type of the sums over the sets (denominators, paper shares);
// long double gives the same evaluation with those sums nearly exact.
template <class M, class Sum = double>
void reference_demand(const M& m, const std::vector<double>& x, const double* u, double* v, double* s, double* S)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    for (int32_t b = 0; b < B; ++b) {
        double c0 = 0, c1 = 0, m0 = 0, m1 = 0, v0 = 0, v1 = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double xi = x[static_cast<std::size_t>(i + n * b)];
            c0 += (1 - m.tau[i]) * xi;
            c1 += m.tau[i] * xi;
            if constexpr (is_daypart<M>) {
                m1 += m.morning[i] * xi;
                m0 += (1 - m.morning[i]) * xi;
            }
            v0 += xi * u[i];
            v1 += xi * u[i + n];
        }
        double pair_cost = ((c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5) * m.gamma_same + c1 * c0 * m.gamma_diff;
        if constexpr (is_daypart<M>) pair_cost = pair_cost + ((m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5) * m.gamma_same_me;
        v[b] = v0 - pair_cost;
        v[b + B] = v1 - pair_cost;
    }
    // The logit through a separate array of exponentials.
    std::vector<double> e(2 * static_cast<std::size_t>(B));
    Sum D[2];
    for (int h = 0; h < 2; ++h) {
        double v_max = 0;
        for (int32_t b = 0; b < B; ++b) v_max = v[b + B * h] > v_max ? v[b + B * h] : v_max;
        const bool shift = std::isfinite(v_max) && v_max + std::log(static_cast<double>(B)) >= 700.0;
        D[h] = 0;
        for (int32_t b = 0; b < B; ++b) {
            e[static_cast<std::size_t>(b + B * h)] = std::exp(shift ? v[b + B * h] - v_max : v[b + B * h]);
            D[h] += e[static_cast<std::size_t>(b + B * h)];
        }
    }
    std::vector<Sum> share(2 * static_cast<std::size_t>(B));
    for (int32_t b = 0; b < B; ++b) {
        share[static_cast<std::size_t>(b)] = e[static_cast<std::size_t>(b)] / D[0];
        share[static_cast<std::size_t>(b + B)] = e[static_cast<std::size_t>(b + B)] / D[1];
        s[b] = static_cast<double>(share[static_cast<std::size_t>(b)]);
        s[b + B] = static_cast<double>(share[static_cast<std::size_t>(b + B)]);
        s[b + 2 * B] = (1 - m.rho) * s[b] + m.rho * s[b + B];
    }
    std::vector<Sum> paper(3 * static_cast<std::size_t>(n), 0);
    for (int32_t b = 0; b < B; ++b)
        for (int32_t i = 0; i < n; ++i) {
            const double xi = x[static_cast<std::size_t>(i + n * b)];
            const Sum s0 = share[static_cast<std::size_t>(b)], s1 = share[static_cast<std::size_t>(b + B)];
            paper[static_cast<std::size_t>(i)] += xi * s0;
            paper[static_cast<std::size_t>(i + n)] += xi * s1;
            paper[static_cast<std::size_t>(i + 2 * n)] += xi * s0 * (1 - m.rho) + xi * s1 * m.rho;
        }
    for (int32_t k = 0; k < 3 * n; ++k) S[k] = static_cast<double>(paper[static_cast<std::size_t>(k)]);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The largest difference of got from want relative to max(|want|, floor),
// infinite where one is NaN or infinite and the other not the same.
double largest_relative_difference(const std::vector<double>& got, const std::vector<double>& want, double floor)
{
    double largest = got.size() == want.size() ? 0.0 : inf;
    for (std::size_t k = 0; k < got.size() && k < want.size(); ++k) {
        const double a = got[k], b = want[k];
        if (std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b)) {
            if (!(std::isnan(a) && std::isnan(b)) && a != b) largest = inf;
            continue;
        }
        largest = std::max(largest, std::abs(a - b) / std::max(std::abs(b), floor));
    }
    return largest;
}

bool every_weight_zero_or_one(const std::vector<double>& v)
{
    for (double x : v)
        if (!(x == 0.0 || x == 1.0)) return false;
    return true;
}

// Class-count markets (every tau and in the time-of-day model every morning 0
// or 1) give the reference's bits, and so do markets of weights below
// halved_papers papers. Markets of weights from there on keep the reference's
// utilities to the bit (each set's sums over its papers in paper order) and
// may sum over the sets in another order (by the halves of the masks): their
// shares and paper shares lie within 1e-14 of the reference with its sums
// over the sets in long double, and within old_order_tolerance of the
// reference in double, whose own sums over 2^n sets in order are off by up
// to some 2e-12 at 20 papers.
template <class M>
void expect_reference_bits(const test_market<M>& w, double old_order_tolerance = 1e-12)
{
    const demand_run d = evaluate(w.m);
    std::vector<double> v(d.v.size()), s(d.s.size()), S(d.S.size());
    reference_demand(w.m, d.x, d.u.data(), v.data(), s.data(), S.data());
    EXPECT_TRUE(same_bits(d.v, v)) << "reading-set utilities";
    const std::vector<double> tau(w.m.tau, w.m.tau + w.m.num_paper);
    bool classes = every_weight_zero_or_one(tau);
    if constexpr (is_daypart<M>)
        classes = classes && every_weight_zero_or_one(std::vector<double>(w.m.morning, w.m.morning + w.m.num_paper));
    // Below halved_papers papers, and where a value is not finite, every
    // market takes the steps in order.
    bool finite = true;
    for (double x : s) finite = finite && std::isfinite(x);
    if (classes || w.m.num_paper < halved_papers || !finite) {
        EXPECT_TRUE(same_bits(d.s, s)) << "reading-set shares";
        EXPECT_TRUE(same_bits(d.S, S)) << "paper shares";
        return;
    }
    EXPECT_LE(largest_relative_difference(d.s, s, 0.0), old_order_tolerance) << "reading-set shares";
    EXPECT_LE(largest_relative_difference(d.S, S, 0.0), old_order_tolerance) << "paper shares";
    std::vector<double> v_exact(d.v.size()), s_exact(d.s.size()), S_exact(d.S.size());
    reference_demand<M, long double>(w.m, d.x, d.u.data(), v_exact.data(), s_exact.data(), S_exact.data());
    EXPECT_LE(largest_relative_difference(d.s, s_exact, 0.0), 1e-14) << "reading-set shares, sums in long double";
    EXPECT_LE(largest_relative_difference(d.S, S_exact, 0.0), 1e-14) << "paper shares, sums in long double";
}

TEST(Demand, MasksGiveTheMembershipMatrixResultsBitForBit)
{
    // Random markets of both models with tau and morning as real weights,
    // utilities near the overflow guard, non-finite values (where the sums
    // must run over every paper) and mixes outside [0, 1]; NaN results must
    // come out as the same NaN.
    // The last three markets are larger: several chunks of sets, papers
    // beyond the first eight and sixteen of the vector lanes, and (18 papers,
    // with weights and no utility large enough to shift) demand in parts.
    std::mt19937 g(20240611);
    for (int trial = 0; trial < 27; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int32_t n = trial < 24 ? 1 + trial % 11 : trial == 24 ? 18 : 13 + 2 * (trial - 25);
        papers p;
        for (int32_t i = 0; i < n; ++i) {
            p.tau.push_back(trial % 3 == 0 ? uniform(g, -1, 2) : static_cast<double>(g() % 2));
            p.morning.push_back(trial % 4 == 0 ? uniform(g, -0.5, 1.5) : static_cast<double>(g() % 2));
            p.price.push_back(uniform(g, 0, 2));
            p.quality.push_back(uniform(g, -1, 1) + (trial % 5 == 1 ? 690 : 0));
        }
        if (trial % 7 == 6) p.quality[0] = trial % 2 ? inf : nan;
        // A mix outside [0, 1] too: the core takes what it is given.
        const double rho = trial % 5 == 3 ? (trial % 2 ? 1.7 : -0.4) : uniform(g, 0, 1);
        const params q{uniform(g, -1, 1), uniform(g, 0, 3), uniform(g, -1, 1), uniform(g, -1, 1), uniform(g, -1, 1),
                       uniform(g, -1, 1), uniform(g, 0, 2),  uniform(g, 0, 2),  uniform(g, 0, 1),  rho};
        expect_reference_bits(test_market<plain_market>(p, q));
        expect_reference_bits(test_market<daypart_market>(p, q));
    }
}

// The shares from the exponentials (by halves) to the bit of the scalar
// products, whatever the alignment of the columns and the count: the four
// lanes, the sets before the mix column's first 32-byte boundary and after the
// last group of four.
TEST(Demand, SharesFromExponentialsKeepTheBitsOfTheScalarLoop)
{
    std::mt19937_64 gen(29);
    std::uniform_real_distribution<double> e(1e-300, 3.0);
    const double r0 = 1 / 7.3, r1 = 1 / 0.0123, rho = 0.37;
    for (int32_t offset = 0; offset < 4; ++offset)
        for (int32_t count : {0, 1, 3, 4, 5, 8, 11, 16, 37, 64}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(count));
            alignas(32) double buffer[3 * 80 + 4];
            double *s0 = buffer + offset, *s1 = s0 + 80, *mix = s1 + 80;
            std::vector<double> want(3 * 80);
            for (int32_t k = 0; k < 80; ++k) {
                s0[k] = e(gen);
                s1[k] = e(gen);
                mix[k] = -1;
            }
            for (int32_t k = 0; k < 80; ++k) {
                const double a = k < count ? s0[k] * r0 : s0[k], b = k < count ? s1[k] * r1 : s1[k];
                want[k] = a;
                want[k + 80] = b;
                want[k + 160] = k < count ? (1 - rho) * a + rho * b : -1;
            }
            scale_shares(s0, s1, mix, count, r0, r1, rho);
            for (int32_t k = 0; k < 80; ++k) {
                EXPECT_EQ(std::memcmp(&s0[k], &want[k], sizeof(double)), 0) << "s0 " << k;
                EXPECT_EQ(std::memcmp(&s1[k], &want[k + 80], sizeof(double)), 0) << "s1 " << k;
                EXPECT_EQ(std::memcmp(&mix[k], &want[k + 160], sizeof(double)), 0) << "mix " << k;
            }
        }
}

TEST(Demand, WeightedMarketsByHalvesAgreeWithTheMembershipMatrix)
{
    // Markets of weights from 12 papers (demand by the halves of the masks)
    // against the membership matrix within 1e-12, both models: weights in
    // and outside [0, 1], tau or morning alone a weight, utilities near the
    // overflow guard (the exponentials taken again, shifted), a mix outside
    // [0, 1], an odd split of the papers, and 20 papers (parts of 16 rows).
    struct weighted {
        const char* name;
        int32_t n;
        double tau_lo, tau_hi;  // tau drawn in [lo, hi]; lo == hi: i % 2
        double morning_lo, morning_hi;
        double quality_shift, rho;
    };
    const weighted cases[] = {
        {"12 papers, weights in (0, 1)", 12, 0.0, 1.0, 0.0, 1.0, 0.0, 0.45},
        {"13 papers, weights outside [0, 1]", 13, -1.0, 2.0, -0.5, 1.5, 0.0, 0.3},
        {"14 papers, morning alone a weight", 14, 0.0, 0.0, 0.1, 0.9, 0.0, 0.6},
        {"17 papers past the overflow guard", 17, 0.0, 1.0, 0.0, 1.0, 720.0, 0.45},
        {"16 papers, mix 1.7", 16, 0.2, 0.8, 0.0, 0.0, 0.0, 1.7},
        {"20 papers", 20, 0.0, 1.0, 0.0, 1.0, 0.0, 0.45},
    };
    std::mt19937 g(4711);
    for (const weighted& c : cases) {
        SCOPED_TRACE(c.name);
        papers p;
        for (int32_t i = 0; i < c.n; ++i) {
            p.tau.push_back(c.tau_lo < c.tau_hi ? uniform(g, c.tau_lo, c.tau_hi) : static_cast<double>(i % 2));
            p.morning.push_back(c.morning_lo < c.morning_hi ? uniform(g, c.morning_lo, c.morning_hi)
                                                            : static_cast<double>((i / 2) % 2));
            p.price.push_back(uniform(g, 0, 2));
            p.quality.push_back(uniform(g, -1, 1));
        }
        // Past the guard: paper 0 raised, so that the sets holding it (half of
        // all) have utilities above 710, whose exponentials overflow unless
        // shifted; the last two papers far below the rest, so that the
        // largest utilities lie in sets without them, away from the end of
        // each row.
        if (c.quality_shift > 0) {
            p.quality[0] += c.quality_shift;
            p.quality[static_cast<std::size_t>(c.n - 1)] = p.quality[static_cast<std::size_t>(c.n - 2)] = -200;
        }
        const params q{0.5, 1.2, 0.3, -0.2, 0.4, 0.25, 0.8, 0.6, 0.2, c.rho};
        // The morning weights alone make a market of weights in the
        // time-of-day model only; the plain model then has classes (bits).
        const double old_order = c.n >= 20 ? 5e-12 : 1e-12;
        expect_reference_bits(test_market<plain_market>(p, q), old_order);
        expect_reference_bits(test_market<daypart_market>(p, q), old_order);
    }
}

TEST(Demand, NonFiniteInputsPropagateWithoutError)
{
    struct bad {
        const char* name;
        papers p;
        bool nan_only_without_paper_0;  // else every set utility is NaN
    };
    // An infinite price gives paper 0 a mean utility of -inf, and 0 times that
    // is NaN in every set that leaves paper 0 out, the empty set included.
    const bad cases[] = {
        {"infinite price", {.tau = {0, 1}, .price = {inf, 1}}, true},
        {"NaN quality", {.tau = {0, 1}, .price = {1, 1}, .quality = {nan, 0}}, false},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        test_market<plain_market> w(c.p, worked_example_params());
        const demand_run d = evaluate(w.m);
        for (int32_t b = 0; b < d.B; ++b)
            for (int h = 0; h < 2; ++h) {
                const bool nan_expected = !c.nan_only_without_paper_0 || d.member(0, b) == 0.0;
                EXPECT_EQ(std::isnan(d.bundle_utility(b, h)), nan_expected) << "set " << b << ", type " << h;
                if (!nan_expected) {
                    EXPECT_EQ(d.bundle_utility(b, h), -inf) << "set " << b << ", type " << h;
                }
            }
        for (double share : d.s) EXPECT_TRUE(std::isnan(share));
        for (double share : d.S) EXPECT_TRUE(std::isnan(share));
        EXPECT_TRUE(std::isnan(d.R));
        EXPECT_TRUE(std::isnan(d.T));
    }
}

TEST(Demand, NanMixLeavesTheTypeColumnsFinite)
{
    // rho only mixes the two types (the plug-ins refuse a NaN rho; the core
    // takes what it is given).
    params q = worked_example_params();
    q.rho = nan;
    test_market<plain_market> w({.tau = {0, 1, 1}, .price = {1, 1, 1}}, q);
    const demand_run d = evaluate(w.m);
    for (int32_t i = 0; i < d.n; ++i) {
        EXPECT_TRUE(std::isfinite(d.paper_share(i, 0)) && std::isfinite(d.paper_share(i, 1)));
        EXPECT_TRUE(std::isnan(d.paper_share(i, 2)));
    }
    EXPECT_TRUE(std::isnan(d.bundle_share(0, 2)));
}

TEST(Demand, AllocatesNothing)
{
    // The logit's exponentials go into the share columns: an evaluation inside
    // the solver's loop takes no memory from the host.
    test_market<plain_market> w({.tau = {0, 1, 1}}, worked_example_params());
    EXPECT_EQ(evaluate(w.m).call.allocations, 0);
}

// NEWSPAPER_THREADS for the life of the object (the most threads one call
// may use), then unset.
struct thread_bound {
    explicit thread_bound(const char* threads) { setenv("NEWSPAPER_THREADS", threads, 1); }
    ~thread_bound() { unsetenv("NEWSPAPER_THREADS"); }
    thread_bound(const thread_bound&) = delete;
    thread_bound& operator=(const thread_bound&) = delete;
};

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(Demand, AnInterruptAtAnyPollStopsTheWork)
{
    // One poll before each chunk of every loop over reading sets: with 2^13
    // sets, one chunk each. An interrupt from poll k on stops the work at poll
    // k; the shares are then incomplete (reach or total unwritten).
    test_market<daypart_market> w({.tau = iota_tau(13)}, worked_example_params());
    const demand_run clean = evaluate(w.m);
    const long polls = clean.call.polls;
    // Enumeration; utilities; both types' exponentials with their sums and
    // largest utilities, then the division; paper shares.
    EXPECT_EQ(polls, 1 + 1 + 1 + 1 + 1);
    for (long k = 1; k <= polls; ++k) {
        SCOPED_TRACE("interrupt from poll " + std::to_string(k));
        const demand_run d = run_demand(w.m, {.interrupt_at_poll = k});
        EXPECT_EQ(d.status, work_status::interrupted);
        EXPECT_TRUE(d.call.interrupted);
        EXPECT_TRUE(d.call.faults.empty()) << joined(d.call.faults);
        EXPECT_EQ(d.call.polls, k);  // nothing polled after the interrupt was seen
        EXPECT_EQ(d.T, unwritten);
    }
    // At 2^20 sets on one thread the steps run in order, not in parts (those
    // are for several threads; AnInterruptStopsTheWorkOnThreads): every
    // loop over the sets polls every 2^14 sets, the enumeration too.
    const thread_bound one("1");
    test_market<plain_market> big({.tau = iota_tau(20)}, worked_example_params());
    EXPECT_EQ(evaluate(big.m).call.polls, (1 + 63) + 64 + 64 + 64 + 64);
    // A market of weights by the halves of the masks: 2^16 sets in 64 parts
    // of 4 rows of 256 sets, each part polling before its first row, then the
    // division in 8 slices of 2^13 sets.
    std::vector<double> weights(16);
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 0.25 + 0.5 * static_cast<double>(i % 2);
    test_market<plain_market> halves({.tau = weights}, worked_example_params());
    const long halved_polls = evaluate(halves.m).call.polls;
    EXPECT_EQ(halved_polls, (1 + 3) + 64 + 8);
    for (long k : {5L, 6L, 40L, 68L, 69L, 76L}) {
        SCOPED_TRACE("weights, interrupt from poll " + std::to_string(k));
        const demand_run d = run_demand(halves.m, {.interrupt_at_poll = k});
        EXPECT_EQ(d.status, work_status::interrupted);
        EXPECT_EQ(d.call.polls, k);
        EXPECT_EQ(d.T, unwritten);
    }
}

TEST(Demand, LargeMarketsInPartsGiveTheSameBitsOnAnyNumberOfThreads)
{
    // From 2^18 sets demand runs in parts, on as many threads as the call may
    // use: the bits must not depend on that number (nor, by the test against
    // the membership matrix, differ from the functions of each step). Weights
    // in both models; a market near the overflow guard takes its
    // exponentials twice.
    std::mt19937 g(77);
    struct large {
        const char* name;
        int32_t n;
        double quality_shift;
    };
    for (const large c : {large{"19 papers", 19, 0.0}, large{"18 papers near the overflow guard", 18, 680.0}}) {
        SCOPED_TRACE(c.name);
        papers p;
        for (int32_t i = 0; i < c.n; ++i) {
            p.tau.push_back(uniform(g, 0, 1));
            p.morning.push_back(uniform(g, 0, 1));
            p.price.push_back(uniform(g, 0, 2));
            p.quality.push_back(uniform(g, -1, 1) + c.quality_shift);
        }
        const params q{0.5, 1.2, 0.3, -0.2, 0.4, 0.8, 0.6, 0.2, 0.1, 0.45};
        for (int model = 0; model < 2; ++model) {
            SCOPED_TRACE(model == 0 ? "plain" : "time of day");
            auto run_on = [&](const char* threads) {
                const thread_bound bound(threads);
                return model == 0 ? evaluate(test_market<plain_market>(p, q).m)
                                  : evaluate(test_market<daypart_market>(p, q).m);
            };
            const demand_run one = run_on("1");
            EXPECT_TRUE(std::isfinite(one.T));
            for (const char* threads : {"2", "3", "8", "64"}) {
                SCOPED_TRACE(std::string("threads ") + threads);
                const demand_run d = run_on(threads);
                EXPECT_TRUE(same_bits(d.v, one.v)) << "reading-set utilities";
                EXPECT_TRUE(same_bits(d.s, one.s)) << "reading-set shares";
                EXPECT_TRUE(same_bits(d.S, one.S)) << "paper shares";
                EXPECT_EQ(bits_of(d.T), bits_of(one.T));
                EXPECT_EQ(bits_of(d.R), bits_of(one.R));
            }
        }
    }
}

TEST(Demand, AnInterruptStopsTheWorkOnThreads)
{
    // The workers never call the host: the calling thread polls it while
    // they run and stops them. After the enumeration's 64 polls every poll
    // is the calling thread's, between or during the parts.
    const thread_bound four("4");
    test_market<plain_market> w({.tau = iota_tau(20)}, worked_example_params());
    for (long k : {65L, 66L, 67L}) {
        SCOPED_TRACE("interrupt from poll " + std::to_string(k));
        const demand_run d = run_demand(w.m, {.interrupt_at_poll = k});
        EXPECT_EQ(d.status, work_status::interrupted);
        EXPECT_TRUE(d.call.interrupted);
        EXPECT_TRUE(d.call.faults.empty()) << joined(d.call.faults);
        EXPECT_EQ(d.T, unwritten);
    }
}

}  // namespace
