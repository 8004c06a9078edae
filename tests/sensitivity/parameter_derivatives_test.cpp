// Derivatives of every post-estimation result in the parameters against
// central differences of the results themselves, computed by the functions
// the toolbox calls (responses, implied costs, quality inversion, surplus,
// equilibrium at costs, costs one per owner): both models, both advertising
// regimes and groups of some papers, several ownerships. Every case runs
// inside a stand-in host call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/market.h"
#include "pricing/responses.h"
#include "sensitivity/parameter_derivatives.h"
#include "solve/implied_costs.h"
#include "solve/quality_inversion.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/solve_at_costs.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ivec = std::vector<int32_t>;

// Where a derivative column sits in theta (-1: not a parameter of the model).
template <class M>
int theta_index(int32_t r)
{
    if constexpr (is_daypart<M>) return r;
    // Columns follow the order of the longer daypart theta. The plain theta has no entry for
    // columns 5 and 8, so later ones shift down: column 6 is theta[5], column 7 is theta[6].
    static const int plain[9] = {0, 1, 2, 3, 4, -1, 5, 6, -1};
    return plain[r];
}

// Everything a result depends on, perturbed column by column.
struct point {
    // The point owns its vectors, so a moved copy leaves the base point as it was.
    vec theta, quality, cost, price;
};

struct fixture {
    // The ownership and advertising group views built from this struct point into its vectors, so
    // it must outlive them and the vectors must not be resized while a view is in use.
    market_inputs in;
    ivec owner;
    vec target;  // the inversion's readership
    ivec group;  // advertising groups (empty: the record's regime)
    ad_groups groups() const
    {
        // Besides selecting the record's regime, this return keeps the maximum below from being
        // taken over an empty range.
        if (group.empty()) return {0, nullptr};
        // The count is the largest label plus one, so labels must start at 0: {1, 0, 1} gives two
        // groups.
        return {*std::max_element(group.begin(), group.end()) + 1, group.data()};
    }
};

// Builds the market from the fixture, then replaces its parameters and quality with those of the
// point. The record keeps a pointer into x.quality, so x has to outlive it; the non-const
// reference also stops a temporary from being passed.
template <class M>
M record(fixture& f, point& x)
{
    M m = market_record<M>(f.in);
    set_parameters(m, x.theta.data());
    m.quality = x.quality.data();
    return m;
}

// Needs at least one paper and 0-based owners: {0, 0, 1, 2} gives three.
int32_t owner_count(const ivec& owner) { return *std::max_element(owner.begin(), owner.end()) + 1; }

// The result's values at x, by the toolbox's own computations.
template <class M>
vec values(fixture& f, point x, int32_t target)
{
    // x was taken by value, so the quality the record points to lives until this function returns.
    const M m = record<M>(f, x);
    const int32_t n = m.num_paper;
    const cover_ownership o{owner_count(f.owner), f.owner.data()};
    vec out(static_cast<std::size_t>(derivative_values(target, n)), 0.0);
    double* v = out.data();
    const ad_groups g = f.groups();
    if (target == derivative_costs || target == derivative_owner_costs) {
        vec conditions(sz(n)), ad(sz(n)), share(sz(n)), owner_cost(sz(n));
        const implied_cost_outcome r = implied_costs(m, x.price.data(), o, target == derivative_owner_costs, v,
                                                     owner_cost.data(), conditions.data(), ad.data(), share.data(), g);
        // The checks here are EXPECT because a fatal ASSERT cannot be used in a function that
        // returns a value. A failed status is reported and the values are still returned.
        EXPECT_EQ(r.status, implied_solved);
        return out;
    }
    if (target == derivative_inversion) {
        vec share(sz(n));
        // The output doubles as the starting guess, so the search begins at the point's own
        // quality and overwrites it with the solution.
        std::copy(x.quality.begin(), x.quality.end(), out.begin());
        const inversion_outcome r = invert_quality(m, x.price.data(), f.target.data(), {1e-14, 100}, true, v,
                                                   share.data());
        EXPECT_EQ(r.status, 1);
        return out;
    }
    // A copy, because the equilibrium solve writes its result over the starting prices. For the
    // other targets it stays at the point's prices, and the responses below are evaluated there.
    vec price = x.price;
    if (target == derivative_equilibrium) {
        EXPECT_EQ(solve_at_costs(m, o, x.cost.data(), 1e-13, 2000, price.data(), g), exit_verified);
    }
    // The workspace must be allocated and then evaluated before any result is read from it. The
    // targets that return early do so above this line, so they have nothing to free.
    response_workspace w{};
    EXPECT_EQ(allocate_response_workspace(m, w, g), work_status::complete);
    EXPECT_EQ(evaluate_responses(m, price.data(), w), work_status::complete);
    if (target == derivative_responses) {
        const int64_t nn = static_cast<int64_t>(n) * n;
        std::copy(w.ad_price, w.ad_price + n, v);
        // Shares are three columns of n values, landing at v + n, v + 2n and v + 3n. check_case
        // takes the last of them as the inversion's target.
        std::copy(w.demand.paper_share, w.demand.paper_share + 3 * n, v + n);
        double* base = v + 4 * n;
        // Offsets from base must match the row order of the exact derivatives. With two papers nn
        // is 4, so the blocks start at 0, 12, 24, 36, 42, 48, 52 and 54.
        const response_outputs r{base, base + 3 * nn, base + 6 * nn, base + 9 * nn, base + 9 * nn + 3 * n,
                                 base + 9 * nn + 6 * n, base + 10 * nn + 6 * n, base + 10 * nn + 7 * n};
        write_responses(m, w, x.cost.data(), r);
    } else if (target == derivative_surplus) {
        EXPECT_EQ(consumer_surplus(w, m.alpha, m.rho, v), work_status::complete);
    } else if (target == derivative_conditions) {
        // The null argument skips the Jacobian, since differencing needs the conditions alone.
        owner_conditions(w, o, x.cost.data(), v, nullptr);
    } else {
        // The equilibrium's values come in blocks of n: prices, advertising prices, three share
        // columns, then margin times the third share. With four papers the last block starts at
        // 20. Prices must stay first, because check_case reads them back from there.
        for (int32_t i = 0; i < n; ++i) {
            v[i] = price[sz(i)];
            v[n + i] = w.ad_price[i];
            for (int t = 0; t < 3; ++t) v[2 * n + i + n * t] = w.demand.paper_share[i + n * t];
            v[5 * n + i] = (price[sz(i)] + w.ad_price[i] - x.cost[sz(i)]) * w.demand.paper_share[i + 2 * n];
        }
    }
    free_response_workspace(w);
    return out;
}

// x moved by h in column r.
template <class M>
point moved(const point& x, int32_t n, int32_t r, double h)
{
    // The branches below rely on the column order: demand parameters, qualities, costs, prices.
    point y = x;
    if (r < demand_parameter_count) {
        const int k = theta_index<M>(r);
        // A parameter the model lacks leaves the point unmoved, so its central difference is zero
        // and the exact derivative is held to zero too.
        if (k >= 0) y.theta[sz(k)] += h;
    } else if (r < cost_column(n, 0)) {
        y.quality[sz(r - quality_column(0))] += h;
    } else if (r < price_column(n, 0)) {
        y.cost[sz(r - cost_column(n, 0))] += h;
    } else {
        y.price[sz(r - price_column(n, 0))] += h;
    }
    return y;
}

// Columns a result does not depend on by construction: the implied costs'
// and the inversion's own results, the equilibrium's start.
bool held(int32_t target, int32_t n, int32_t r)
{
    // The tests are half-open ranges of columns; the cost block, for example, ends where the price
    // block begins.
    if (target == derivative_costs || target == derivative_owner_costs)
        return r >= cost_column(n, 0) && r < price_column(n, 0);
    if (target == derivative_inversion) return r >= quality_column(0) && r < cost_column(n, 0);
    if (target == derivative_equilibrium) return r >= price_column(n, 0);
    return false;
}

// Computes the whole derivative matrix once, then compares it column by column with differences of
// recomputed values. Solved targets are solved afresh on both sides of a column unless the column
// is held.
template <class M>
void check_target(fixture& f, const point& x, int32_t target)
{
    const int32_t n = static_cast<int32_t>(f.in.tau.size());
    const int32_t D = derivative_columns(n);
    const int64_t V = derivative_values(target, n);
    // Stored by column: value v in column c is at v + V * c.
    vec exact(static_cast<std::size_t>(V * D), 0.0);
    point base = x;
    const M m = record<M>(f, base);
    const cover_ownership o{owner_count(f.owner), f.owner.data()};
    const derivative_outcome r =
        parameter_derivatives(m, target, x.price.data(), x.cost.data(), o, f.groups(), exact.data());
    // A fatal failure leaves this function only; check_case goes on to its next target.
    ASSERT_EQ(r.work, work_status::complete);
    ASSERT_EQ(r.status, derivative_done);
    const vec at = values<M>(f, x, target);
    double scale = 0;
    for (double v : at) scale = std::max(scale, std::abs(v));
    // Differences are divided by 2h = 2e-5, so an error of 1e-13 in a solved value grows to 5e-9,
    // still far below the 2e-6 allowance. A looser solve or a smaller step eats into that margin.
    const double h = 1e-5;
    for (int32_t c = 0; c < D; ++c) {
        vec up, down;
        if (held(target, n, c)) {
            // Equal sides give a difference of zero, so a held column of the exact matrix must be
            // zero as well.
            up = down = at;
        } else {
            up = values<M>(f, moved<M>(x, n, c, h), target);
            down = values<M>(f, moved<M>(x, n, c, -h), target);
        }
        for (int64_t v = 0; v < V; ++v) {
            const double central = (up[sz(static_cast<int32_t>(v))] - down[sz(static_cast<int32_t>(v))]) / (2 * h);
            const double got = exact[static_cast<std::size_t>(v + V * c)];
            // The allowance grows with the largest value of the result, because rounding in a
            // difference does too. With values up to 50 and a derivative of 3 it is 1e-4; it does
            // not fall below 2e-6.
            EXPECT_NEAR(got, central, 2e-6 * std::max(1.0, std::max(scale, std::abs(central))))
                << "value " << v << " column " << c;
        }
    }
}

struct derivative_case {
    const char* name;
    int32_t num_paper;
    int32_t ad;       // flag_ad_collusion
    // Labels must run from 0 without gaps, as the owner count is taken from the largest one.
    ivec owner;       // 0-based
    double rho;
    ivec group;       // advertising groups, 0-based (empty: the record's regime)
};

const derivative_case cases[] = {
    {"three papers, competitive, per-paper advertising", 3, 0, {0, 1, 2}, 0.45, {}},
    {"three papers, two merged, per-paper advertising", 3, 0, {0, 0, 1}, 0.45, {}},
    {"four papers, two merged, joint advertising", 4, 1, {0, 0, 1, 2}, 0.3, {}},
    {"four papers, one owner, per-paper advertising", 4, 0, {0, 0, 0, 0}, 0.6, {}},
    {"two papers, one owner, joint advertising", 2, 1, {0, 0}, 0.5, {}},
    {"one paper", 1, 0, {0}, 0.45, {}},
    {"four papers, competitive, a joint operating agreement of two", 4, 0, {0, 1, 2, 3}, 0.45, {0, 0, 1, 2}},
    {"four papers, two merged, two agreements across the owners", 4, 0, {0, 0, 1, 1}, 0.35, {0, 1, 0, 1}},
    {"five papers, a merger within an agreement of three", 5, 0, {0, 0, 1, 2, 2}, 0.55, {0, 0, 0, 1, 2}},
    {"three papers, one owner, an agreement of two", 3, 0, {0, 0, 0}, 0.4, {1, 0, 1}},
};

void PrintTo(const derivative_case& k, std::ostream* os) { *os << k.name; }

template <class M>
void check_case(const derivative_case& k)
{
    SCOPED_TRACE(k.name);
    fixture f;
    f.in = patterned_market<M>(k.num_paper, k.rho, k.ad);
    // One price per paper has to be in place before the point copies the vector below, as the
    // computations are handed a bare pointer to it.
    f.in.price.resize(sz(k.num_paper));
    f.owner = k.owner;
    f.group = k.group;
    const int32_t n = k.num_paper;
    point x{f.in.theta, f.in.quality, vec(sz(n)), f.in.price};
    for (int32_t i = 0; i < n; ++i) x.cost[sz(i)] = 0.2 + 0.05 * i;
    expect_clean(standin::run([&] {
        for (int32_t target : {derivative_responses, derivative_surplus, derivative_conditions}) {
            SCOPED_TRACE(target);
            check_target<M>(f, x, target);
        }
        // Implied costs at the prices, and the readership the inversion keeps.
        point c = x;
        // The derivatives take costs as input, so they must be given the costs implied by these
        // same prices and not the arbitrary ones set above.
        c.cost = values<M>(f, x, derivative_costs);
        check_target<M>(f, c, derivative_costs);
        // One cost per owner, at costs that leave a residual where an owner has several papers.
        point co = x;
        co.cost = values<M>(f, x, derivative_owner_costs);
        check_target<M>(f, co, derivative_owner_costs);
        const vec responses = values<M>(f, x, derivative_responses);
        // The target is the third share column at the unmoved point, so the point's own quality
        // already solves the inversion. It must be set before the check and then stays fixed while
        // the parameters move.
        f.target.assign(responses.begin() + 3 * n, responses.begin() + 4 * n);
        check_target<M>(f, x, derivative_inversion);
        // The equilibrium at the costs, from the prices.
        point e = x;
        const vec solved = values<M>(f, x, derivative_equilibrium);
        // The first n values are the solved prices. The exact derivatives have to be taken at the
        // equilibrium, and the perturbed solves then start close to their answers.
        e.price.assign(solved.begin(), solved.begin() + n);
        check_target<M>(f, e, derivative_equilibrium);
    }));
}

class parameter_derivatives_test : public ::testing::TestWithParam<derivative_case> {};

TEST_P(parameter_derivatives_test, plain_model_against_central_differences) { check_case<plain_market>(GetParam()); }
TEST_P(parameter_derivatives_test, daypart_model_against_central_differences)
{
    check_case<daypart_market>(GetParam());
}
// No name generator is given: the case names hold spaces and commas, which test names may not, so
// cases are numbered and the name appears through PrintTo and the trace.
INSTANTIATE_TEST_SUITE_P(cases, parameter_derivatives_test, ::testing::ValuesIn(cases));

// The price columns of the conditions are the Jacobian the price search uses.
TEST(parameter_derivatives, price_columns_of_the_conditions_are_the_solver_jacobian)
{
    fixture f;
    f.in = patterned_market<daypart_market>(4, 0.4, 0);
    f.in.price.resize(4);
    // Two papers share an owner, so the compared matrix includes the effect of one paper's price
    // on its sister paper's condition.
    f.owner = {0, 0, 1, 2};
    point x{f.in.theta, f.in.quality, {0.2, 0.25, 0.3, 0.2}, f.in.price};
    expect_clean(standin::run([&] {
        const daypart_market m = record<daypart_market>(f, x);
        const cover_ownership o{3, f.owner.data()};
        const int32_t n = 4, D = derivative_columns(n);
        vec dG(sz(n * D)), G(sz(n)), J(sz(n * n));
        ASSERT_EQ(parameter_derivatives(m, derivative_conditions, x.price.data(), x.cost.data(), o, dG.data()).status,
                  derivative_done);
        response_workspace w{};
        ASSERT_EQ(allocate_response_workspace(m, w), work_status::complete);
        ASSERT_EQ(evaluate_responses(m, x.price.data(), w), work_status::complete);
        owner_conditions(w, o, x.cost.data(), G.data(), J.data());
        // G and J are separate vectors, so the workspace can go before the comparison.
        free_response_workspace(w);
        // Both matrices are stored by column, condition i against price j; for i = 2, j = 1 the
        // Jacobian entry is J[6]. Neither side is differenced here, which is why 1e-12 can be
        // asked instead of the 2e-6 above.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                EXPECT_NEAR(dG[sz(i + n * price_column(n, j))], J[sz(i + n * j)], 1e-12) << i << " " << j;
    }));
}

}  // namespace
