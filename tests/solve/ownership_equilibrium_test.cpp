// The ownership equilibrium driver: its four extremes against the equilibrium
// plug-ins' driver, partial ownerships whose solutions are verified equilibria
// (each owner's profit, by a direct sum over reading sets, falls when its prices
// move a little), the equilibrium search across starts, and the display.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/market.h"
#include "solve/equilibrium.h"
#include "solve/ownership_equilibrium.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ids = std::vector<int32_t>;

using market_data = market_inputs;

// The demo market of examples/newspaper_demo.m, in both models.
market_data demo(bool daypart)
{
    market_data d;
    d.tau = {0, 0, 1, 1};
    d.morning = {1, 0, 1, 0};
    d.quality = {0.6, 0.2, 0.4, 0.0};
    d.rho = 0.45;
    d.theta = daypart ? vec{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0.2}
                      : vec{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0.2};
    return d;
}

// Five papers, stronger advertising and a type-0 majority.
market_data five_papers(bool daypart)
{
    market_data d;
    d.tau = {0, 1, 0, 1, 1};
    d.morning = {1, 1, 0, 0, 1};
    d.quality = {0.3, -0.1, 0.1, 0.4, -0.3};
    d.rho = 0.35;
    d.theta = daypart ? vec{0.2, 2.0, -0.3, 0.4, 0.8, -0.2, 1.0, 0.7, 0.4, 0.9, 0.3, 0.15}
                      : vec{0.2, 2.0, -0.3, 0.4, 0.8, 1.0, 0.7, 0.9, 0.3, 0.15};
    return d;
}

struct point_copy {
    vec price, ad_price, share, profit, owner_profit;
    double total_profit = 0;
    bool verified = false;
};

struct solve_copy {
    int32_t exit_flag = 99, evaluations = 0, starts = 0;
    point_copy reported;
    double reported_residual = 0;  // max |G/S| of the reported point's check
    std::vector<point_copy> equilibria;
    std::string console;
};

point_copy copy_point(const market_point& p, int32_t n, int32_t num_owner)
{
    return {vec(p.price, p.price + n), vec(p.ad_price, p.ad_price + n), vec(p.paper_share, p.paper_share + 3 * n),
            vec(p.profit, p.profit + n), vec(p.owner_profit, p.owner_profit + num_owner), p.total_profit,
            p.check.verified};
}

struct owned {
    ids owner, group;
    ownership o{};
    owned(ids owner_ids, ids group_ids) : owner(std::move(owner_ids)), group(std::move(group_ids))
    {
        o = {*std::max_element(owner.begin(), owner.end()) + 1, owner.data(),
             *std::max_element(group.begin(), group.end()) + 1, group.data()};
    }
};

void print_to(void* context, const char* line) { *static_cast<std::string*>(context) += line; }

template <class M>
solve_copy solve(const market_data& d, const owned& own, vec start, int32_t num_start = 1,
                 search_display display = search_display::off)
{
    const M m = market_record<M>(d);
    const int32_t n = m.num_paper;
    if (start.size() == 1) start.assign(sz(n), start[0]);
    solve_copy c;
    ownership_solve_options options{start.data(), nullptr, std::sqrt(2.220446049250313e-16), 100 * (n + 1), num_start,
                                    display, {print_to, &c.console}};
    const auto r = standin::run([&] {
        ownership_outcome out{};
        EXPECT_EQ(solve_ownership_equilibrium(m, own.o, options, out), work_status::complete);
        c.exit_flag = out.exit_flag;
        c.evaluations = out.evaluations;
        c.starts = out.starts;
        c.reported = copy_point(out.reported, n, own.o.num_owner);
        c.reported.verified = out.reported.check.verified;
        c.reported_residual = out.reported.check.scaled_residual;
        for (int32_t e = 0; e < out.num_equilibria; ++e)
            c.equilibria.push_back(copy_point(out.equilibria[e], n, own.o.num_owner));
        free_ownership_outcome(out);
    });
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
    return c;
}

// The plug-ins' driver, a row per paper.
template <class M>
point_copy plugin_solve(market_data d, int32_t price_collusion, int32_t ad_collusion, vec start)
{
    M m = market_record<M>(d);
    m.flag_ad_collusion = ad_collusion;
    const int32_t n = m.num_paper;
    point_copy p{vec(sz(n)), vec(sz(n)), vec(3 * sz(n)), vec(sz(n)), {}};
    double flag = 0;
    const equilibrium_outputs out{p.price.data(), p.profit.data(), p.ad_price.data(), p.share.data(), &flag};
    const solve_options options{0, price_collusion, 1, 0};
    const auto r = standin::run(
        [&] { (void)compute_equilibrium(m, start.data(), static_cast<int32_t>(start.size()), options, NAN, out); });
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(flag, 1);
    return p;
}

void expect_relative(const std::string& what, const vec& got, const vec& want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_LE(std::abs(got[k] - want[k]), tol * std::abs(want[k])) << what << "[" << k << "]: " << got[k]
                                                                        << " vs " << want[k];
}

ids alone(int32_t n)
{
    ids v(sz(n));
    for (int32_t i = 0; i < n; ++i) v[sz(i)] = i;
    return v;
}

// ---------------------------------------------------------------------------

struct extreme_case {
    bool daypart;
    bool five;
    int32_t price_collusion, ad_collusion;
};

template <class M>
void check_extreme(const extreme_case& c)
{
    const market_data d = c.five ? five_papers(c.daypart) : demo(c.daypart);
    const int32_t n = static_cast<int32_t>(d.tau.size());
    const owned own(c.price_collusion ? ids(sz(n), 0) : alone(n), c.ad_collusion ? ids(sz(n), 0) : alone(n));
    const solve_copy got = solve<M>(d, own, {0.5});
    const point_copy want = plugin_solve<M>(d, c.price_collusion, c.ad_collusion, {0.5});
    ASSERT_EQ(got.exit_flag, exit_verified);
    // The plug-ins' solver stops once its relative step is below sqrt(eps), up to
    // about that far from the root; this driver ends with Newton steps at the
    // root to rounding. So the plug-in's point agrees to its tolerance, and the
    // plug-in started at this driver's point stays there, every result to 1e-12.
    expect_relative("price", got.reported.price, want.price, 1e-8);
    const point_copy there = plugin_solve<M>(d, c.price_collusion, c.ad_collusion, got.reported.price);
    expect_relative("price", got.reported.price, there.price, 1e-12);
    expect_relative("ad_price", got.reported.ad_price, there.ad_price, 1e-12);
    expect_relative("paper_share", got.reported.share, there.share, 1e-12);
    expect_relative("profit", got.reported.profit, there.profit, 1e-12);
    // The driver's own start does not matter: from the plug-in's point it ends
    // at the same root.
    const solve_copy again = solve<M>(d, own, want.price);
    expect_relative("price from the plug-in's point", again.reported.price, got.reported.price, 1e-14);
}

class Extremes : public testing::TestWithParam<extreme_case> {};

TEST_P(Extremes, ReproduceThePluginDriver)
{
    if (GetParam().daypart)
        check_extreme<daypart_market>(GetParam());
    else
        check_extreme<plain_market>(GetParam());
}

std::vector<extreme_case> extreme_table()
{
    std::vector<extreme_case> cases;
    for (bool daypart : {false, true})
        for (bool five : {false, true})
            for (int32_t pc : {0, 1})
                for (int32_t ac : {0, 1}) cases.push_back({daypart, five, pc, ac});
    return cases;
}

std::string extreme_name(const testing::TestParamInfo<extreme_case>& info)
{
    const auto& c = info.param;
    return std::string(c.daypart ? "daypart" : "plain") + (c.five ? "_five" : "_demo") +
           (c.price_collusion ? "_jointprice" : "_competitive") + (c.ad_collusion ? "_jointad" : "_paperad");
}

INSTANTIATE_TEST_SUITE_P(Markets, Extremes, testing::ValuesIn(extreme_table()), extreme_name);

// ---------------------------------------------------------------------------
// Profits by a direct sum over reading sets, from the model's equations alone:
// the utility of every set by bit tests, the logit shares of both types, the
// group advertising prices, and each owner's profit.

vec owner_profits(const market_data& d, bool daypart, const vec& price, const ids& owner, const ids& group)
{
    const int32_t n = static_cast<int32_t>(d.tau.size());
    const vec& t = d.theta;
    const double b0 = t[0], alpha = t[1], b1 = t[2], b2 = t[3], b3 = t[4];
    const double bme = daypart ? t[5] : 0, gs = daypart ? t[6] : t[5], gd = daypart ? t[7] : t[6];
    const double gsm = daypart ? t[8] : 0, ah = t[t.size() - 3], al = t[t.size() - 2], mc = t[t.size() - 1];
    const int32_t B = 1 << n;
    vec s(sz(B), 0.0);
    for (int h = 0; h < 2; ++h) {
        vec v(sz(B));
        double top = -INFINITY;
        for (int32_t b = 0; b < B; ++b) {
            double u = 0, k0 = 0, k1 = 0, km = 0, ke = 0;
            for (int32_t i = 0; i < n; ++i) {
                if (!(b >> i & 1)) continue;
                u += b0 - alpha * price[sz(i)] + b1 * d.tau[sz(i)] + b2 * h + b3 * d.tau[sz(i)] * h + d.quality[sz(i)] +
                     (daypart ? bme * d.morning[sz(i)] : 0);
                (d.tau[sz(i)] == 1 ? k1 : k0) += 1;
                (daypart && d.morning[sz(i)] == 1 ? km : ke) += 1;
            }
            u -= gs * (k0 * (k0 - 1) / 2 + k1 * (k1 - 1) / 2) + gd * k0 * k1;
            if (daypart) u -= gsm * (km * (km - 1) / 2 + ke * (ke - 1) / 2);
            v[sz(b)] = u;
            top = std::max(top, u);
        }
        double total = 0;
        for (double& x : v) total += (x = std::exp(x - top));
        for (int32_t b = 0; b < B; ++b) s[sz(b)] += (h == 0 ? 1 - d.rho : d.rho) * v[sz(b)] / total;
    }
    const int32_t num_group = *std::max_element(group.begin(), group.end()) + 1;
    vec S(sz(n), 0.0), E(sz(num_group), 0.0), T(sz(num_group), 0.0);
    for (int32_t b = 1; b < B; ++b) {
        int32_t first = -1;
        bool within = true;
        for (int32_t i = 0; i < n; ++i) {
            if (!(b >> i & 1)) continue;
            S[sz(i)] += s[sz(b)];
            if (first < 0) first = group[sz(i)];
            within = within && group[sz(i)] == first;
        }
        if (within) E[sz(first)] += s[sz(b)];
    }
    for (int32_t i = 0; i < n; ++i) T[sz(group[sz(i)])] += S[sz(i)];
    vec profit(sz(*std::max_element(owner.begin(), owner.end()) + 1), 0.0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t g = group[sz(i)];
        const double A = al + (ah - al) * E[sz(g)] / T[sz(g)];
        profit[sz(owner[sz(i)])] += (price[sz(i)] + A - mc) * S[sz(i)];
    }
    return profit;
}

// Each owner's profit falls when its prices move a little, one at a time and
// two at a time, and its slope in each own price vanishes.
void expect_owner_maxima(const market_data& d, bool daypart, const vec& price, const ids& owner, const ids& group)
{
    const int32_t n = static_cast<int32_t>(price.size());
    const vec at = owner_profits(d, daypart, price, owner, group);
    auto moved = [&](int32_t i, double di, int32_t j, double dj) {
        vec p = price;
        p[sz(i)] += di;
        if (j >= 0) p[sz(j)] += dj;
        return owner_profits(d, daypart, p, owner, group);
    };
    const double h = 1e-5, step = 1e-3;
    for (int32_t i = 0; i < n; ++i) {
        const std::size_t o = sz(owner[sz(i)]);
        const double slope = (moved(i, h, -1, 0)[o] - moved(i, -h, -1, 0)[o]) / (2 * h);
        EXPECT_LT(std::abs(slope), 1e-8) << "paper " << i;
        for (double sign : {-1.0, 1.0}) {
            EXPECT_LT(moved(i, sign * step, -1, 0)[o], at[o]) << "paper " << i;
            for (int32_t j = i + 1; j < n; ++j) {
                if (owner[sz(j)] != owner[sz(i)]) continue;
                for (double other : {-1.0, 1.0})
                    EXPECT_LT(moved(i, sign * step, j, other * step)[o], at[o]) << "papers " << i << ", " << j;
            }
        }
    }
}

struct partial_case {
    std::string name;
    bool daypart, five;
    ids owner, group;
};

class PartialOwnership : public testing::TestWithParam<partial_case> {};

TEST_P(PartialOwnership, SolutionsAreVerifiedEquilibria)
{
    const partial_case& c = GetParam();
    const market_data d = c.five ? five_papers(c.daypart) : demo(c.daypart);
    const owned own(c.owner, c.group);
    const solve_copy got = c.daypart ? solve<daypart_market>(d, own, {0.5}) : solve<plain_market>(d, own, {0.5});
    ASSERT_EQ(got.exit_flag, exit_verified);
    EXPECT_TRUE(got.reported.verified);
    ASSERT_EQ(got.equilibria.size(), 1u);
    expect_owner_maxima(d, c.daypart, got.reported.price, c.owner, c.group);
    // Profits per owner are the sums over its papers, and match the direct sum.
    const vec direct = owner_profits(d, c.daypart, got.reported.price, c.owner, c.group);
    for (std::size_t o = 0; o < direct.size(); ++o)
        EXPECT_NEAR(got.reported.owner_profit[o], direct[o], 1e-14) << "owner " << o;
}

std::vector<partial_case> partial_table()
{
    std::vector<partial_case> cases;
    for (bool daypart : {false, true}) {
        const std::string model = daypart ? "daypart_" : "plain_";
        cases.push_back({model + "merger_of_two", daypart, false, {0, 0, 1, 2}, {0, 1, 2, 3}});
        cases.push_back({model + "joint_ads_only", daypart, false, {0, 1, 2, 3}, {0, 0, 1, 2}});
        cases.push_back({model + "merger_with_joint_ads", daypart, false, {0, 0, 1, 2}, {0, 0, 1, 2}});
        cases.push_back({model + "merger_across_sides", daypart, false, {0, 1, 0, 2}, {0, 1, 2, 3}});
        cases.push_back({model + "two_chains_crossed_ads", daypart, false, {0, 1, 0, 1}, {0, 0, 1, 1}});
        cases.push_back({model + "five_papers", daypart, true, {0, 1, 0, 2, 1}, {0, 0, 1, 1, 2}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Markets, PartialOwnership, testing::ValuesIn(partial_table()),
                         [](const testing::TestParamInfo<partial_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The search: joint cover prices with per-paper advertising prices, where
// exclusive readers fetch a_h, have local maxima with one paper cheap and the
// other priced almost out; the symmetric stationary point between them is a
// saddle.

market_data two_maxima(bool daypart)
{
    market_data d;
    d.tau = {1, 1};
    d.morning = {1, 0};
    d.quality = {-0.45835544897229957, -0.44};
    d.rho = 0.57122621690535891;
    d.theta = {-1.1159986017646535, 2.6276431428003004, -0.99681201979319489, 3.5695532794462448,
               -2.7279033061472777, -0.32497581671035825, 1.6572570336536749, 2.0182681563894005,
               0.20820069047533837, 0.42767265837360197};
    if (daypart) {
        d.theta.insert(d.theta.begin() + 5, 0.1);   // beta_me
        d.theta.insert(d.theta.begin() + 8, 0.2);   // gamma_same_me
    }
    return d;
}

TEST(Search, FindsEveryLocalMaximum)
{
    for (bool daypart : {false, true}) {
        const market_data d = two_maxima(daypart);
        const owned own({0, 0}, {0, 1});
        const solve_copy got = daypart ? solve<daypart_market>(d, own, {0.05}, 6) : solve<plain_market>(d, own, {0.05}, 6);
        ASSERT_EQ(got.exit_flag, exit_verified) << daypart;
        EXPECT_EQ(got.starts, 6);
        ASSERT_EQ(got.equilibria.size(), 2u) << daypart;
        // Most profitable first; the reported point is that one.
        EXPECT_GT(got.equilibria[0].total_profit, got.equilibria[1].total_profit);
        EXPECT_EQ(got.reported.price, got.equilibria[0].price);
        for (const point_copy& e : got.equilibria) {
            EXPECT_TRUE(e.verified);
            expect_owner_maxima(d, daypart, e.price, own.owner, own.group);
            // One paper cheap, the other dear.
            EXPECT_GT(std::abs(e.price[0] - e.price[1]), 0.5);
        }
        EXPECT_LT((got.equilibria[0].price[0] - got.equilibria[0].price[1]) *
                      (got.equilibria[1].price[0] - got.equilibria[1].price[1]),
                  0);
    }
}

// A start equal to one of the fixed starts (here marginal cost) is not run
// twice: the second start begins elsewhere, so its first evaluation differs.
// (One owner of both papers goes through the other four fixed starts.)
TEST(Search, AFixedStartEqualToTheCallersIsLeftOut)
{
    const market_data d = two_maxima(false);
    const owned own({0, 0}, {0, 1});
    const double mc = d.theta.back();
    const solve_copy got = solve<plain_market>(d, own, {mc}, 2, search_display::iter);
    EXPECT_EQ(got.starts, 4);
    std::string first[3];  // the first evaluation line of starts 1 and 2
    for (std::size_t at = 0, end; (end = got.console.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = got.console.substr(at, end - at);
        for (int k = 1; k <= 2; ++k)
            if (first[k].empty() && line.rfind(std::string(6, ' ') + std::to_string(k) + std::string(11, ' ') + "1 ", 0) == 0)
                first[k] = line.substr(19);
    }
    ASSERT_FALSE(first[1].empty() || first[2].empty()) << got.console;
    EXPECT_NE(first[1], first[2]) << got.console;
}

// From the symmetric saddle of the joint owner's profit the solve reaches the
// saddle again from each symmetric start, and a maximum from each asymmetric
// one (one owner of every paper runs every fixed start: the two mirror-image
// maxima are one equilibrium in profit, two in prices); the display says so
// start by start.
TEST(Display, SaysWhatEachStartReached)
{
    market_data d = two_maxima(false);
    d.quality[1] = d.quality[0];
    const owned own({0, 0}, {0, 1});
    const solve_copy got = solve<plain_market>(d, own, {0.05}, 1, search_display::final);
    EXPECT_EQ(got.exit_flag, exit_verified);
    EXPECT_EQ(got.starts, 5);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = got.console.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(got.console.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << got.console;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(lines[sz(k)].rfind("start " + std::to_string(k + 1) +
                                        ": not an equilibrium (an owner's profit is not locally maximal; max |G/S| ",
                                    0),
                  0u)
            << lines[sz(k)];
    EXPECT_EQ(lines[3].rfind("start 4: verified equilibrium, total profit 0.4030398814, ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("start 5: verified equilibrium, total profit 0.4030398814, ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "2 distinct verified equilibria from 5 starts, " + std::to_string(got.evaluations) +
                            " evaluations");
    // Off: nothing printed.
    EXPECT_EQ(solve<plain_market>(d, own, {0.05}).console, "");
}

// Iter: a row per evaluation, numbered within its start, each point counted
// once: the check after a solve asks again for the point it ended at, and a
// point's Jacobian asked after its conditions is no second evaluation. From
// the saddle of the joint owner's profit (the market of SaysWhatEachStartReached)
// the five starts take 154, 156, 157, 36 and 34 evaluations; counting a point
// again gives more (555 or 558 in all, not 537). The counts are those of the
// reference LAPACK that ./run installs: another LAPACK rounds the polish's
// solves otherwise and may take other counts.
TEST(Display, IterCountsEachPointOnce)
{
    market_data d = two_maxima(false);
    d.quality[1] = d.quality[0];
    const owned own({0, 0}, {0, 1});
    const solve_copy got = solve<plain_market>(d, own, {0.05}, 1, search_display::iter);
    EXPECT_EQ(got.evaluations, 537);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = got.console.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(got.console.substr(at, end - at));
    ASSERT_EQ(lines.size(), 1u + 537u + 5u + 1u);
    EXPECT_EQ(lines[0], "  start  evaluation        max |G|      max |G/S|");
    const int per_start[5] = {154, 156, 157, 36, 34};
    std::size_t at = 1;
    for (int k = 1; k <= 5; ++k) {
        for (int e = 1; e <= per_start[k - 1]; ++e, ++at) {
            int start = 0, evaluation = 0;
            ASSERT_EQ(std::sscanf(lines[at].c_str(), "%d %d", &start, &evaluation), 2) << lines[at];
            EXPECT_EQ(start, k) << lines[at];
            EXPECT_EQ(evaluation, e) << lines[at];
        }
        const std::string tail = ", " + std::to_string(per_start[k - 1]) + " evaluations";
        EXPECT_EQ(lines[at].rfind("start " + std::to_string(k) + ": ", 0), 0u) << lines[at];
        EXPECT_EQ(lines[at].substr(lines[at].size() - tail.size()), tail) << lines[at];
        ++at;
    }
    EXPECT_EQ(lines[at], "2 distinct verified equilibria from 5 starts, 537 evaluations");
}

// With demand rising in price (alpha < 0) no start reaches a maximum: every
// one ends at a root of the conditions that is no owner's maximum, and the
// solve reports the best of them, the root of least max |G/S| (not the
// first start's).
TEST(Search, AFailedSearchReportsItsBestPoint)
{
    market_data d = five_papers(false);
    d.theta[1] = -1;
    const owned own({0, 1, 0, 2, 1}, {0, 0, 1, 1, 0});
    const solve_copy got = solve<plain_market>(d, own, {0.3}, 1, search_display::final);
    EXPECT_EQ(got.exit_flag, exit_not_maximum);
    EXPECT_FALSE(got.reported.verified);
    std::vector<double> residual;
    const std::string key = "max |G/S| ";
    for (std::size_t at = 0; (at = got.console.find(key, at)) != std::string::npos; at += key.size())
        residual.push_back(std::strtod(got.console.c_str() + at + key.size(), nullptr));
    ASSERT_EQ(residual.size(), sz(got.starts)) << got.console;
    const double least = *std::min_element(residual.begin(), residual.end());
    ASSERT_LT(least, residual[0]) << got.console;  // the first start's is not the best
    // The display shows four digits.
    EXPECT_NEAR(got.reported_residual, least, 1e-3 * least) << got.console;
}

}  // namespace
