// Every result of the four plug-ins in its own slot: markets in which every
// result, row and column differs from its neighbours, through the stand-in
// host, against a direct evaluation over the reading sets written here.
#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin_fixture.h"

namespace {

using standin::matrix;
using standin::row;
using standin::scalar;
using values = std::vector<double>;

struct parameters {
    double beta_0, alpha, beta_1, beta_2, beta_3, beta_me;
    double gamma_same, gamma_diff, gamma_same_me;
    double a_h, a_l, MC;
};

// Unequal reaches for the two affiliations (one paper against two), qualities
// and prices that differ from paper to paper, every utility term non-zero,
// and a household mix away from one half.
const values tau{0, 1, 1};
const values morning{1, 0, 1};
const values quality{0.4, -0.3, 0.1};
const values price{0.9, 1.2, 0.7};
const double rho = 0.3;
const parameters theta{0.5, 1.1, 0.3, -0.4, 0.6, 0.35, 0.8, 1.3, 0.45, 0.9, 0.25, 0.2};

values theta_of(const parameters& q, bool daypart)
{
    if (daypart)
        return {q.beta_0, q.alpha, q.beta_1, q.beta_2, q.beta_3, q.beta_me, q.gamma_same,
                q.gamma_diff, q.gamma_same_me, q.a_h, q.a_l, q.MC};
    return {q.beta_0, q.alpha, q.beta_1, q.beta_2, q.beta_3, q.gamma_same, q.gamma_diff, q.a_h, q.a_l, q.MC};
}

// Demand by a direct sum over the reading sets: the empty set first, then sets
// by size, lexicographic within a size; shares by household type 0, 1 and the mix.
struct direct_demand {
    int n = 0;
    std::vector<std::vector<int>> sets;
    values utility[2];  // by set
    values share[3];    // by set

    direct_demand(const values& p, bool daypart)
    {
        n = static_cast<int>(tau.size());
        for (int mask = 0; mask < (1 << n); ++mask) {
            std::vector<int> members;
            for (int i = 0; i < n; ++i)
                if (mask & (1 << i)) members.push_back(i);
            sets.push_back(members);
        }
        std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (int h = 0; h < 2; ++h) {
            double total = 0;
            for (const auto& set : sets) {
                double v = 0;
                for (int i : set) {
                    v += theta.beta_0 - theta.alpha * p[i] + theta.beta_1 * tau[i] + theta.beta_2 * h +
                         theta.beta_3 * tau[i] * h + quality[i];
                    if (daypart) v += theta.beta_me * morning[i];
                }
                for (std::size_t a = 0; a < set.size(); ++a)
                    for (std::size_t b = a + 1; b < set.size(); ++b) {
                        const int i = set[a], j = set[b];
                        v -= tau[i] == tau[j] ? theta.gamma_same : theta.gamma_diff;
                        if (daypart && morning[i] == morning[j]) v -= theta.gamma_same_me;
                    }
                utility[h].push_back(v);
                total += std::exp(v);
            }
            for (double v : utility[h]) share[h].push_back(std::exp(v) / total);
        }
        for (std::size_t b = 0; b < sets.size(); ++b)
            share[2].push_back((1 - rho) * share[0][b] + rho * share[1][b]);
    }

    bool holds(std::size_t b, int i) const { return std::count(sets[b].begin(), sets[b].end(), i) > 0; }

    double paper_share(int i, int t) const
    {
        double s = 0;
        for (std::size_t b = 0; b < sets.size(); ++b)
            if (holds(b, i)) s += share[t][b];
        return s;
    }

    // Share of type-h households that read some paper of the affiliation.
    double reach(int affiliation, int h) const
    {
        double s = 0;
        for (std::size_t b = 0; b < sets.size(); ++b) {
            bool reads = false;
            for (int i : sets[b]) reads = reads || tau[i] == affiliation;
            if (reads) s += share[h][b];
        }
        return s;
    }

    // Per-paper advertising price: exclusive readers are worth a_h, shared a_l.
    double ad_price(int i) const
    {
        const double exclusive = share[2][static_cast<std::size_t>(i) + 1];  // set i + 1 is {i}
        const double readers = paper_share(i, 2);
        return (1 - exclusive / readers) * theta.a_l + exclusive / readers * theta.a_h;
    }
    double profit(int i, const values& p) const { return (p[i] + ad_price(i) - theta.MC) * paper_share(i, 2); }
};

struct expected_matrix {
    std::size_t rows, cols;
    values v;  // column-major
};

void expect_result(const matrix& got, const expected_matrix& want, const char* name)
{
    ASSERT_EQ(got.dims, (std::vector<std::size_t>{want.rows, want.cols})) << name;
    for (std::size_t k = 0; k < want.v.size(); ++k) EXPECT_NEAR(got.values[k], want.v[k], 1e-13) << name << " " << k;
}

// The market is fit for the test only if no two rows and no two columns of a
// result agree, so that exchanging them shows.
void expect_distinct_neighbours(const expected_matrix& e, const char* name)
{
    auto differ = [&](auto at_a, auto at_b, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            if (std::abs(at_a(k) - at_b(k)) > 1e-6) return true;
        return false;
    };
    for (std::size_t a = 0; a < e.rows; ++a)
        for (std::size_t b = a + 1; b < e.rows; ++b)
            EXPECT_TRUE(differ([&](std::size_t c) { return e.v[a + e.rows * c]; },
                               [&](std::size_t c) { return e.v[b + e.rows * c]; }, e.cols))
                << name << " rows " << a << ", " << b;
    for (std::size_t a = 0; a < e.cols; ++a)
        for (std::size_t b = a + 1; b < e.cols; ++b)
            EXPECT_TRUE(differ([&](std::size_t r) { return e.v[r + e.rows * a]; },
                               [&](std::size_t r) { return e.v[r + e.rows * b]; }, e.rows))
                << name << " columns " << a << ", " << b;
}

std::vector<expected_matrix> demand_expected(const direct_demand& d)
{
    const std::size_t n = tau.size(), B = d.sets.size();
    std::vector<expected_matrix> e{{2, 1, {}}, {2, 1, {}}, {n, 3, {}}, {B - 1, 3, {}},
                                   {B - 1, n, {}}, {B, 2, {}}, {3, 1, {}}};
    for (int affiliation : {0, 1})
        for (int h : {0, 1}) e[static_cast<std::size_t>(affiliation)].v.push_back(d.reach(affiliation, h));
    for (int t = 0; t < 3; ++t)
        for (std::size_t i = 0; i < n; ++i) e[2].v.push_back(d.paper_share(static_cast<int>(i), t));
    for (int t = 0; t < 3; ++t)
        for (std::size_t b = 1; b < B; ++b) e[3].v.push_back(d.share[t][b]);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t b = 1; b < B; ++b) e[4].v.push_back(d.holds(b, static_cast<int>(j)) ? tau[j] + 1 : 0);
    for (int h = 0; h < 2; ++h)
        for (std::size_t b = 0; b < B; ++b) e[5].v.push_back(d.utility[h][b]);
    for (int t = 0; t < 3; ++t) e[6].v.push_back(d.share[t][0]);
    return e;
}

const char* const demand_names[] = {"reach_tau0",         "reach_tau1",     "paper_share",    "nonempty_bundle_share",
                                    "bundle_composition", "bundle_utility", "nonreader_share"};

TEST(ResultSlots, DemandResultsEachInTheirOwnSlot)
{
    for (bool daypart : {false, true}) {
        SCOPED_TRACE(daypart ? "daypart_readership" : "demand");
        std::vector<matrix> args{row(tau), scalar(rho), row(theta_of(theta, daypart)), row(price), row(quality),
                                 scalar(1)};
        if (daypart) args.insert(args.begin() + 1, row(morning));
        auto r = call_ok(daypart ? "daypart_readership" : "demand", 7, args);
        ASSERT_EQ(r.outputs.size(), 7u);
        const auto expected = demand_expected(direct_demand(price, daypart));
        // The two reaches have one shape: they must differ in value.
        EXPECT_GT(std::abs(expected[0].v[0] - expected[1].v[0]), 1e-6);
        EXPECT_GT(std::abs(expected[0].v[1] - expected[1].v[1]), 1e-6);
        for (std::size_t k = 0; k < 7; ++k) {
            expect_distinct_neighbours(expected[k], demand_names[k]);
            expect_result(r.outputs[k], expected[k], demand_names[k]);
        }
    }
}

const char* const equilibrium_names[] = {"profit", "price", "ad_price", "paper_share", "exit_flag"};

// The five equilibrium results of a market at the given prices, a row per paper.
std::vector<expected_matrix> equilibrium_expected(const values& p, bool daypart, double exit_flag)
{
    const direct_demand d(p, daypart);
    const std::size_t n = tau.size();
    std::vector<expected_matrix> e{{n, 1, {}}, {n, 1, p}, {n, 1, {}}, {n, 3, {}}, {1, 1, {exit_flag}}};
    for (std::size_t i = 0; i < n; ++i) {
        e[0].v.push_back(d.profit(static_cast<int>(i), p));
        e[2].v.push_back(d.ad_price(static_cast<int>(i)));
    }
    for (int t = 0; t < 3; ++t)
        for (std::size_t i = 0; i < n; ++i) e[3].v.push_back(d.paper_share(static_cast<int>(i), t));
    return e;
}

void expect_equilibrium(const standin::call_result& r, const std::vector<expected_matrix>& expected)
{
    ASSERT_EQ(r.outputs.size(), 5u);
    // Profit, price and advertising price have one shape: they must differ in every row.
    for (std::size_t i = 0; i < expected[0].rows; ++i) {
        EXPECT_GT(std::abs(expected[0].v[i] - expected[1].v[i]), 1e-6);
        EXPECT_GT(std::abs(expected[0].v[i] - expected[2].v[i]), 1e-6);
        EXPECT_GT(std::abs(expected[1].v[i] - expected[2].v[i]), 1e-6);
    }
    for (std::size_t k = 0; k < 5; ++k) {
        expect_distinct_neighbours(expected[k], equilibrium_names[k]);
        expect_result(r.outputs[k], expected[k], equilibrium_names[k]);
    }
}

std::vector<matrix> equilibrium_args(bool daypart, const values& pbar, double exogenous)
{
    std::vector<matrix> args{row(tau), scalar(rho), row(theta_of(theta, daypart)), row(pbar), row(quality),
                             scalar(exogenous), scalar(0), scalar(0)};
    if (daypart)
        args.insert(args.begin() + 1, row(morning));
    else
        args.push_back(scalar(1));  // a row per paper
    return args;
}

TEST(ResultSlots, EquilibriumResultsEachInTheirOwnSlot)
{
    for (bool daypart : {false, true}) {
        const char* plugin = daypart ? "daypart_pricing" : "equilibrium";
        SCOPED_TRACE(plugin);
        // Given prices: evaluated as they stand.
        expect_equilibrium(call_ok(plugin, 5, equilibrium_args(daypart, price, 1)),
                           equilibrium_expected(price, daypart, 1));
        // Solved prices: the other results are those of the returned prices.
        auto solved = call_ok(plugin, 5, equilibrium_args(daypart, price, 0));
        ASSERT_EQ(solved.outputs.size(), 5u);
        ASSERT_EQ(solved.outputs[1].values.size(), tau.size());
        EXPECT_NE(solved.outputs[1].values, price);
        expect_equilibrium(solved, equilibrium_expected(solved.outputs[1].values, daypart, 1));
    }
}

}  // namespace
