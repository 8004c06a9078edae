// The ownership pricing system: its four extremes against the moment system of
// the competitive and joint regimes, its group readership against sums over
// reading sets, and its conditions, advertising-price derivatives and Jacobian
// against central differences of profits, advertising prices and conditions for
// partial ownerships, in both model variants. Everything runs inside stand-in
// host calls, so leaks, aborts and foreign frees show as faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/moment_system.h"
#include "pricing/ownership_system.h"
#include "gateway/host_limits.h"
#include "pricing/revenue.h"
#include "standin.h"
#include "tests/support/expectations.h"

namespace {

using vec = std::vector<double>;
using ids = std::vector<int32_t>;

// A market of n papers with both affiliations and times of day, heterogeneous
// qualities and prices, and a_h well above a_l so that advertising matters.
template <class M>
struct test_market {
    vec tau, morning, quality, price;
    std::vector<int32_t> bundle_mask;
    vec mean_utility, bundle_utility, moments, bundle_share, paper_share, ad_price, group_reach, profit;
    demand_result d{};
    M m{};

    test_market(int32_t n, double rho)
    {
        static const double tau_pattern[8] = {0, 1, 1, 0, 1, 0, 0, 1};
        static const double morning_pattern[8] = {1, 0, 0, 1, 1, 0, 1, 0};
        for (int32_t i = 0; i < n; ++i) {
            tau.push_back(tau_pattern[i % 8]);
            morning.push_back(morning_pattern[(i + 3) % 8]);
            quality.push_back(0.4 * std::sin(1.7 * i + 0.4));
            price.push_back(0.3 + static_cast<double>((i * 37) % 11) / 12.0);
        }
        price.resize(std::max<std::size_t>(sz(n), 2), 0.0);
        const int32_t B = bundle_count(n);
        bundle_mask.assign(sz(B), 0);
        expect_clean(
            standin::run([&] { EXPECT_EQ(build_bundle_masks(n, bundle_mask.data()), work_status::complete); }));
        mean_utility.resize(2 * sz(n));
        bundle_utility.resize(2 * sz(B));
        moments.resize(2 * sz(B));
        bundle_share.resize(3 * sz(B));
        paper_share.resize(3 * sz(n));
        ad_price.resize(sz(n));
        group_reach.resize(sz(n));
        profit.resize(sz(n));
        d.bundle_share = bundle_share.data();
        d.paper_share = paper_share.data();
        m.price = price.data();
        m.tau = tau.data();
        m.quality = quality.data();
        m.beta_0 = 0.6;
        m.alpha = 1.7;
        m.beta_1 = 0.25;
        m.beta_2 = 0.35;
        m.beta_3 = -0.3;
        m.a_h = 1.1;
        m.a_l = 0.3;
        m.MC = 0.25;
        m.gamma_same = 0.9;
        m.gamma_diff = 0.5;
        m.rho = rho;
        m.num_paper = n;
        m.num_bundle = B;
        if constexpr (is_daypart<M>) {
            m.morning = morning.data();
            m.beta_me = 0.15;
            m.gamma_same_me = 0.3;
        }
    }
    test_market(const test_market&) = delete;
    test_market& operator=(const test_market&) = delete;

    int32_t n() const { return m.num_paper; }
    void demand()
    {
        EXPECT_EQ(compute_demand(m, bundle_mask.data(), mean_utility.data(), bundle_utility.data(), d),
                  work_status::complete);
    }
};

// Ids as the system takes them, from a table's 0-based ids.
struct owned {
    ids owner, group;
    ownership o{};
    owned(ids owner_ids, ids group_ids) : owner(std::move(owner_ids)), group(std::move(group_ids))
    {
        o.num_owner = *std::max_element(owner.begin(), owner.end()) + 1;
        o.owner = owner.data();
        o.num_group = *std::max_element(group.begin(), group.end()) + 1;
        o.ad_group = group.data();
    }
};

struct system_values {
    vec condition, jacobian, group_ad_price, d_ad_price, d2_ad_price;
};

// Demand, group advertising prices and the ownership system at the market's prices.
template <class M>
system_values ownership_values(test_market<M>& t, const ownership& o)
{
    const int32_t n = t.n();
    system_values v;
    v.condition.resize(sz(n));
    v.jacobian.resize(sz(n * n));
    expect_clean(standin::run([&] {
        t.demand();
        EXPECT_EQ(compute_group_ad_price(t.m, t.bundle_mask.data(), t.d, o, t.group_reach.data(), t.ad_price.data()),
                  work_status::complete);
        ownership_workspace w{};
        allocate_ownership_workspace(t.m, t.bundle_mask.data(), t.moments.data(), o, w);
        EXPECT_EQ(ownership_pricing_system(t.m, t.d, t.ad_price.data(), t.group_reach.data(), w, v.condition.data(),
                                           v.jacobian.data()),
                  work_status::complete);
        // Per paper, in the layout of the moment system: dA(i, j) at j + n*i.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t g = o.ad_group[i];
            for (int32_t j = 0; j < n; ++j) {
                v.d_ad_price.push_back(w.d_group_ad_price[j + n * g]);
                for (int32_t k = 0; k < n; ++k) v.d2_ad_price.push_back(w.d2_group_ad_price[k + n * (j + n * g)]);
            }
        }
        free_ownership_workspace(w);
    }));
    v.group_ad_price = t.ad_price;
    return v;
}

template <class M>
system_values moment_values(test_market<M>& t, int32_t price_collusion, int32_t ad_collusion)
{
    const int32_t n = t.n();
    system_values v;
    v.condition.resize(sz(n));
    v.jacobian.resize(sz(n * n));
    t.m.flag_ad_collusion = ad_collusion;
    expect_clean(standin::run([&] {
        t.demand();
        compute_ad_price(t.m, t.d, t.ad_price.data());
        moment_workspace w{};
        allocate_moment_workspace(t.m, t.bundle_mask.data(), t.moments.data(), w);
        EXPECT_EQ(moment_pricing_system(t.m, t.d, t.ad_price.data(), price_collusion, w, v.condition.data(),
                                        v.jacobian.data()),
                  work_status::complete);
        v.d_ad_price.assign(w.d_ad_price, w.d_ad_price + n * n);
        v.d2_ad_price.assign(w.d2_ad_price, w.d2_ad_price + n * n * n);
        free_moment_workspace(w);
    }));
    v.group_ad_price = t.ad_price;
    return v;
}

ids every_paper_alone(int32_t n)
{
    ids v(sz(n));
    for (int32_t i = 0; i < n; ++i) v[sz(i)] = i;
    return v;
}
ids all_together(int32_t n) { return ids(sz(n), 0); }

// ---------------------------------------------------------------------------
// The four extremes reproduce the moment system of the two pricing regimes and
// the two advertising regimes.

struct extreme_case {
    bool daypart;
    int32_t num_paper;
    double rho;
    int32_t price_collusion;
    int32_t ad_collusion;
};

std::string extreme_name(const testing::TestParamInfo<extreme_case>& info)
{
    const auto& c = info.param;
    return std::string(c.daypart ? "daypart" : "plain") + "_n" + std::to_string(c.num_paper) + "_rho" +
           std::to_string(static_cast<int>(std::lround(c.rho * 100))) +
           (c.price_collusion ? "_jointprice" : "_competitive") + (c.ad_collusion ? "_jointad" : "_paperad");
}

template <class M>
void check_extreme(const extreme_case& c)
{
    const int32_t n = c.num_paper;
    test_market<M> t(n, c.rho);
    const owned own(c.price_collusion ? all_together(n) : every_paper_alone(n),
                    c.ad_collusion ? all_together(n) : every_paper_alone(n));
    const system_values got = ownership_values(t, own.o);
    const system_values want = moment_values(t, c.price_collusion, c.ad_collusion);
    expect_close("ad_price", got.group_ad_price, want.group_ad_price, 1e-12, 0);
    expect_close("condition", got.condition, want.condition, 1e-12, 0);
    expect_close("jacobian", got.jacobian, want.jacobian, 1e-12, 0);
    // The advertising-price derivatives are differences of terms of the size of
    // the largest, and some are zero (one paper): judged against that size.
    expect_close("d_ad_price", got.d_ad_price, want.d_ad_price, 1e-12, std::max(largest_magnitude(want.d_ad_price), 1.0));
    expect_close("d2_ad_price", got.d2_ad_price, want.d2_ad_price, 1e-12, std::max(largest_magnitude(want.d2_ad_price), 1.0));
}

class Extremes : public testing::TestWithParam<extreme_case> {};

TEST_P(Extremes, ReproduceTheRegimes)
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
        for (int32_t n : {1, 2, 3, 5, 8})
            for (int32_t pc : {0, 1})
                for (int32_t ac : {0, 1}) cases.push_back({daypart, n, n == 5 ? 0.0 : 0.4, pc, ac});
    cases.push_back({false, 13, 1.0, 1, 0});  // past one block of the transform
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Markets, Extremes, testing::ValuesIn(extreme_table()), extreme_name);

// ---------------------------------------------------------------------------
// Partial ownerships against central differences.

struct partial_case {
    std::string name;
    bool daypart;
    double rho;
    ids owner;  // 0-based
    ids group;
};

std::string partial_name(const testing::TestParamInfo<partial_case>& info) { return info.param.name; }

// Owner profits and group advertising prices at the market's prices, by the value path only.
template <class M>
void values_at(test_market<M>& t, const ownership& o, vec& owner_profit)
{
    expect_clean(standin::run([&] {
        t.demand();
        EXPECT_EQ(compute_group_ad_price(t.m, t.bundle_mask.data(), t.d, o, t.group_reach.data(), t.ad_price.data()),
                  work_status::complete);
        compute_profit(t.m, t.ad_price.data(), t.d, t.profit.data());
    }));
    owner_profit.assign(sz(o.num_owner), 0.0);
    for (int32_t i = 0; i < t.n(); ++i) owner_profit[sz(o.owner[i])] += t.profit[sz(i)];
}

template <class M>
void check_partial(const partial_case& c)
{
    const int32_t n = static_cast<int32_t>(c.owner.size());
    test_market<M> t(n, c.rho);
    const owned own(c.owner, c.group);
    const system_values at = ownership_values(t, own.o);

    // E(g) against the reading sets, counted one by one with their members' groups.
    {
        const int32_t B = bundle_count(n);
        vec brute(sz(own.o.num_group), 0.0);
        for (int32_t b = 1; b < B; ++b) {
            std::vector<bool> touched(sz(own.o.num_group), false);
            int32_t groups = 0;
            for (int32_t i = 0; i < n; ++i)
                if (((t.bundle_mask[sz(b)] >> (n - 1 - i)) & 1) != 0 && !touched[sz(c.group[sz(i)])]) {
                    touched[sz(c.group[sz(i)])] = true;
                    ++groups;
                }
            if (groups == 1)
                for (int32_t g = 0; g < own.o.num_group; ++g)
                    if (touched[sz(g)]) brute[sz(g)] += t.bundle_share[sz(b + 2 * B)];
        }
        vec reach(t.group_reach.begin(), t.group_reach.begin() + own.o.num_group);
        expect_close("group reach", reach, brute, 1e-13, 0);
    }

    const double step = 1e-5;
    vec fd_condition(sz(n)), fd_d_ad(sz(n * n)), fd_d2_ad(sz(n * n * n)), fd_jacobian(sz(n * n));
    for (int32_t j = 0; j < n; ++j) {
        const double p = t.price[sz(j)];
        vec profit_up, profit_down;
        t.price[sz(j)] = p + step;
        values_at(t, own.o, profit_up);
        const vec ad_up = t.ad_price;
        const system_values up = ownership_values(t, own.o);
        t.price[sz(j)] = p - step;
        values_at(t, own.o, profit_down);
        const vec ad_down = t.ad_price;
        const system_values down = ownership_values(t, own.o);
        t.price[sz(j)] = p;
        auto central = [&](double a, double b) { return (a - b) / (2 * step); };
        // G(j) is the slope of the profit of j's owner in p(j).
        fd_condition[sz(j)] = central(profit_up[sz(c.owner[sz(j)])], profit_down[sz(c.owner[sz(j)])]);
        for (int32_t i = 0; i < n; ++i) {
            fd_d_ad[sz(j + n * i)] = central(ad_up[sz(i)], ad_down[sz(i)]);
            fd_jacobian[sz(i + n * j)] = central(up.condition[sz(i)], down.condition[sz(i)]);
            for (int32_t k = 0; k < n; ++k)
                fd_d2_ad[sz(j + n * (k + n * i))] = central(up.d_ad_price[sz(k + n * i)], down.d_ad_price[sz(k + n * i)]);
        }
    }
    // Differences over 2e-5 of values of order one: a few 1e-10 of rounding and
    // truncation; a missing or wrong term is of the order of the values.
    // Arrays that vanish (one paper: no price moves its advertising price) are
    // judged on an absolute scale.
    const double tol = 1e-7;
    auto scale = [](const vec& v) { return std::max(largest_magnitude(v), 1e-3); };
    expect_close("condition against differences of owner profits", at.condition, fd_condition, tol,
                 scale(fd_condition));
    expect_close("d_ad_price against differences of ad prices", at.d_ad_price, fd_d_ad, tol, scale(fd_d_ad));
    expect_close("d2_ad_price against differences of d_ad_price", at.d2_ad_price, fd_d2_ad, tol, scale(fd_d2_ad));
    expect_close("jacobian against differences of the conditions", at.jacobian, fd_jacobian, tol,
                 scale(fd_jacobian));
}

class PartialOwnership : public testing::TestWithParam<partial_case> {};

TEST_P(PartialOwnership, ConditionsAndJacobianAreDerivatives)
{
    if (GetParam().daypart)
        check_partial<daypart_market>(GetParam());
    else
        check_partial<plain_market>(GetParam());
}

std::vector<partial_case> partial_table()
{
    std::vector<partial_case> cases;
    for (bool daypart : {false, true}) {
        const std::string model = daypart ? "daypart_" : "plain_";
        auto add = [&](const char* name, double rho, ids owner, ids group) {
            cases.push_back({model + name, daypart, rho, std::move(owner), std::move(group)});
        };
        add("merger_of_two", 0.4, {0, 0, 1, 2}, {0, 1, 2, 3});
        add("merger_with_joint_ads", 0.4, {0, 0, 1, 2}, {0, 0, 1, 2});
        add("joint_ads_only", 0.4, {0, 1, 2, 3}, {0, 0, 1, 2});
        add("two_chains_crossed_ads", 0.7, {0, 1, 0, 1}, {0, 0, 1, 1});
        add("ads_of_three_of_five", 0.0, {0, 1, 2, 3, 4}, {1, 0, 1, 2, 1});
        add("joint_prices_ads_apart", 1.0, {0, 0, 0, 0}, {0, 1, 0, 1});
        add("one_paper", 0.4, {0}, {0});
    }
    // A group of 13 papers, past one block of the transform, beside a paper of its own.
    ids owner14(14), group14(14, 0);
    for (int32_t i = 0; i < 14; ++i) owner14[sz(i)] = i / 2;
    group14[5] = 1;
    cases.push_back({"plain_group_of_13_beside_one", false, 0.4, owner14, group14});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Markets, PartialOwnership, testing::ValuesIn(partial_table()), partial_name);

// ---------------------------------------------------------------------------
// The workspace: evaluations allocate nothing, and a failed allocation ends the
// call cleanly.

TEST(OwnershipWorkspace, EvaluationsAllocateNothing)
{
    test_market<daypart_market> t(5, 0.4);
    const owned own({0, 0, 1, 2, 1}, {0, 1, 1, 2, 0});
    vec G(5), J(25);
    auto run = [&](int evaluations) {
        return standin::run([&] {
            t.demand();
            EXPECT_EQ(compute_group_ad_price(t.m, t.bundle_mask.data(), t.d, own.o, t.group_reach.data(),
                                             t.ad_price.data()),
                      work_status::complete);
            ownership_workspace w{};
            allocate_ownership_workspace(t.m, t.bundle_mask.data(), t.moments.data(), own.o, w);
            for (int e = 0; e < evaluations; ++e)
                EXPECT_EQ(ownership_pricing_system(t.m, t.d, t.ad_price.data(), t.group_reach.data(), w, G.data(),
                                                   J.data()),
                          work_status::complete);
            free_ownership_workspace(w);
        });
    };
    const auto none = run(0);
    const auto three = run(3);
    expect_clean(none);
    expect_clean(three);
    EXPECT_EQ(three.allocations, none.allocations);
}

TEST(OwnershipWorkspace, ItsBytesAreWhatItAllocates)
{
    for (const auto& [owner, group] : std::vector<std::pair<ids, ids>>{{{0, 0, 1, 2, 1}, {0, 1, 1, 2, 0}},
                                                                       {{0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}},
                                                                       {{0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
                                                                       {{0, 1, 1, 0, 2}, {0, 0, 0, 0, 1}}}) {
        test_market<plain_market> t(5, 0.4);
        const owned own(owner, group);
        const auto r = standin::run([&] {
            ownership_workspace w{};
            allocate_ownership_workspace(t.m, t.bundle_mask.data(), t.moments.data(), own.o, w);
            free_ownership_workspace(w);
        });
        expect_clean(r);
        EXPECT_EQ(r.peak_bytes, ownership_workspace_bytes(5, own.o)) << own.o.num_owner << " owners, "
                                                                       << own.o.num_group << " groups";
    }
}

// 2^16 sets and a group of 15 below the whole market: the group's own
// transform, the scatter, the moments and the group readership all poll; an
// interrupt at any of their polls stops the work before any result is written.
TEST(OwnershipWorkspace, AnInterruptAtAnyPollStopsTheEvaluation)
{
    const int32_t n = 16;
    test_market<plain_market> t(n, 0.4);
    ids owner(sz(n)), group(sz(n), 0);
    for (int32_t i = 0; i < n; ++i) owner[sz(i)] = i / 4;
    group[3] = 1;
    const owned own(owner, group);
    expect_clean(standin::run([&] { t.demand(); }));
    vec G(sz(n), -1.0), J(sz(n * n));
    auto evaluation = [&] {
        ownership_workspace w{};
        allocate_ownership_workspace(t.m, t.bundle_mask.data(), t.moments.data(), own.o, w);
        work_status status =
            compute_group_ad_price(t.m, t.bundle_mask.data(), t.d, own.o, t.group_reach.data(), t.ad_price.data());
        if (status == work_status::complete)
            status = ownership_pricing_system(t.m, t.d, t.ad_price.data(), t.group_reach.data(), w, G.data(), J.data());
        free_ownership_workspace(w);
        if (status == work_status::interrupted) host_raise_interrupt();
    };
    const auto whole = standin::run(evaluation);
    expect_clean(whole);
    // Every pass over 2^14 sets polls (the high bits of a transform once per
    // group of 2^15 masks): the group's two transform blocks, the scatter, the
    // moments and the group readership add up to this count; a pass that
    // stopped polling would lower it.
    EXPECT_EQ(whole.polls, 22);
    ASSERT_GT(whole.polls, 8);
    for (long k = 1; k <= whole.polls; ++k) {
        std::fill(G.begin(), G.end(), -1.0);
        const auto r = standin::run(evaluation, {.interrupt_at_poll = k});
        EXPECT_TRUE(r.interrupted) << "poll " << k;
        EXPECT_TRUE(r.faults.empty()) << "poll " << k << ": " << (r.faults.empty() ? "" : r.faults[0]);
        EXPECT_EQ(r.polls, k);
        EXPECT_EQ(G[0], -1.0) << "conditions written after an interrupt at poll " << k;
    }
}

TEST(OwnershipWorkspace, FailedAllocationEndsTheCall)
{
    test_market<plain_market> t(4, 0.4);
    const owned own({0, 0, 1, 2}, {0, 1, 1, 2});
    auto allocate_and_free = [&] {
        ownership_workspace w{};
        allocate_ownership_workspace(t.m, t.bundle_mask.data(), t.moments.data(), own.o, w);
        free_ownership_workspace(w);
    };
    const long count = standin::run(allocate_and_free).allocations;
    ASSERT_GT(count, 0);
    for (long k = 1; k <= count; ++k) {
        const auto r = standin::run(allocate_and_free, {k});
        EXPECT_TRUE(r.aborted) << "allocation " << k;
        EXPECT_EQ(r.error, "Fail to allocate heap memory for dynamic array.") << "allocation " << k;
        EXPECT_TRUE(r.faults.empty()) << "allocation " << k;
    }
}

}  // namespace
