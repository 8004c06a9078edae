// The class-count ownership engine against the enumeration: on a table of
// ownerships (competitive, mergers across affiliations, one owner) x
// advertising groups (per paper, one, joint operating agreements of 2 and 3
// papers, a merger with its own agreement) x costs (one, per paper) in both
// models, its shares, advertising prices, group readership, their
// derivatives, conditions and Jacobian equal the ownership system over the
// reading sets to 1e-12 (relative, on the scale of each array); its Jacobian
// equals central differences of its own conditions; its memory is what it
// says. Everything runs inside stand-in host calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/class_count.h"
#include "model/demand.h"
#include "model/market.h"
#include "pricing/class_count_ownership.h"
#include "pricing/ownership_system.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ids = std::vector<int32_t>;

// Both routes fill this one layout so that their arrays can be compared entry by entry.
// Derivatives of paper i by price j are at j + n * i, and the Jacobian holds condition i by price
// j at i + n * j.
struct engine_values {
    vec share, ad_price, group_reach, d_paper_share, d_ad_price, condition, jacobian;
};

// Ids start at 0, so the count is the largest id plus one; {0, 0, 1, 0} gives 2. The vector must
// not be empty, because the maximum is dereferenced.
int32_t count_of(const ids& v) { return *std::max_element(v.begin(), v.end()) + 1; }

// The ownership system over the reading sets, at per-paper costs: its
// conditions at MC less sum over k in O(i) of (c(k) - MC) dS(k)/dp(i), and so
// for the Jacobian with d2S.
template <class M>
engine_values enumerated(M m, const ids& owner, const ids& group, const vec& cost)
{
    const int32_t n = m.num_paper;
    const int32_t B = bundle_count(n);
    // m is taken by value, so setting the number of sets here leaves the caller's market alone.
    m.num_bundle = B;
    engine_values v;
    std::vector<int32_t> mask(sz(B));
    vec mean(2 * sz(n)), utility(2 * sz(B)), sets(3 * sz(B)), shares(3 * sz(n));
    v.ad_price.resize(sz(n));
    v.group_reach.resize(sz(count_of(group)));
    v.condition.resize(sz(n));
    v.jacobian.resize(sz(n * n));
    // d only points into shares and sets, so those vectors must keep their size and outlive it.
    demand_result d{shares.data(), sets.data(), 0, 0};
    const ownership o{count_of(owner), owner.data(), count_of(group), group.data()};
    expect_clean(standin::run([&] {
        // Each step reads what the one before wrote: the masks give demand, demand gives the group
        // prices, and the workspace with all of these gives the conditions and Jacobian.
        EXPECT_EQ(build_bundle_masks(n, mask.data()), work_status::complete);
        EXPECT_EQ(compute_demand(m, mask.data(), mean.data(), utility.data(), d), work_status::complete);
        EXPECT_EQ(compute_group_ad_price(m, mask.data(), d, o, v.group_reach.data(), v.ad_price.data()),
                  work_status::complete);
        ownership_workspace w{};
        allocate_ownership_workspace(m, mask.data(), utility.data(), o, w);
        EXPECT_EQ(ownership_pricing_system(m, d, v.ad_price.data(), v.group_reach.data(), w, v.condition.data(),
                                           v.jacobian.data()),
                  work_status::complete);
        const double* dS = w.moments.d_paper_share;
        const double* d2S = w.moments.d2_paper_share;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < n; ++k) {
                // A paper's cost enters only the conditions of its owner's papers. With cost equal
                // to MC the difference is zero and the results stay as they were.
                if (owner[sz(k)] != owner[sz(i)]) continue;
                const double dc = cost[sz(k)] - m.MC;
                v.condition[sz(i)] -= dc * dS[i + n * k];
                for (int32_t j = 0; j < n; ++j) v.jacobian[sz(i + n * j)] -= dc * d2S[j + n * (i + n * k)];
            }
        // dS points into the workspace, so the values are copied out before it is freed.
        v.d_paper_share.assign(dS, dS + n * n);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) v.d_ad_price.push_back(w.d_group_ad_price[j + n * group[sz(i)]]);
        free_ownership_workspace(w);
    }));
    v.share = shares;
    return v;
}

template <class M>
engine_values by_class_counts(const M& m, const ids& owner, const ids& group, const vec& cost, bool jacobian = true)
{
    const int32_t n = m.num_paper;
    engine_values v;
    // Sized on both paths; when the Jacobian is not asked for, its entries stay zero.
    v.condition.resize(sz(n));
    v.jacobian.resize(sz(n * n));
    expect_clean(standin::run([&] {
        class_count_ownership w{};
        // The calls build on one workspace in this order: values at the given prices, then
        // derivatives, then conditions. The results are copied before the free because they belong
        // to the workspace.
        allocate_class_count_ownership(m, count_of(group), group.data(), w);
        class_count_ownership_values(m, m.price, w);
        class_count_ownership_derivatives(m, w);
        class_count_ownership_conditions(m, w, count_of(owner), owner.data(), cost.data(), v.condition.data(),
                                         jacobian ? v.jacobian.data() : nullptr);
        v.share.assign(w.demand.paper_share, w.demand.paper_share + 3 * n);
        v.ad_price.assign(w.ad_price, w.ad_price + n);
        v.group_reach.assign(w.group_reach, w.group_reach + w.num_group);
        v.d_paper_share.assign(w.d_paper_share, w.d_paper_share + n * n);
        v.d_ad_price.assign(w.d_ad_price, w.d_ad_price + n * n);
        free_class_count_ownership(w);
    }));
    return v;
}

// Relative to the largest entry of the array, and to each entry.
void expect_near_scale(const std::string& what, const vec& got, const vec& want, double tol)
{
    expect_close(what, got, want, tol, largest_magnitude(want));
}

struct ownership_case {
    // The name becomes part of the test names, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    ids owner;  // for 10 papers, 0-based
    ids group;
};

// Papers 0, 3, 5, 6 (and 8) have tau 0, papers 1, 2, 4, 7 (and 9) tau 1.
const std::vector<ownership_case>& ownership_cases()
{
    static const ids alone{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    static const ids one(10, 0);
    static const ids merger{0, 0, 1, 2, 3, 4, 5, 6, 7, 8};         // papers 0 and 1, across affiliations
    // Members of a group need not be neighbours: paper 3 goes back to id 0 while paper 2 between
    // them has id 1. No id may be skipped, since count_of uses the largest one.
    static const ids merger3{0, 0, 1, 0, 2, 3, 4, 5, 6, 7};        // papers 0, 1 and 3
    static const ids joa2{0, 1, 2, 2, 3, 4, 5, 6, 7, 8};           // papers 2 and 3 sell advertising together
    static const ids joa3{0, 1, 2, 3, 4, 4, 4, 5, 6, 7};           // papers 4, 5 and 6
    static const ids merger_joa{0, 0, 1, 2, 2, 3, 4, 5, 6, 7};     // papers 0 and 1, and 3 with 4
    // Each row gives the owners first and the advertising groups second. The two are independent,
    // so papers may share an owner without sharing an advertising price, and the reverse.
    static const std::vector<ownership_case> cases = {
        {"competitive_paper_ads", alone, alone},
        {"competitive_one_ad_price", alone, one},
        {"joint_paper_ads", one, alone},
        {"joint_one_ad_price", one, one},
        {"merger_paper_ads", merger, alone},
        {"merger_one_ad_price", merger, one},
        {"merger3_paper_ads", merger3, alone},
        {"joa2", alone, joa2},
        {"joa3", alone, joa3},
        {"merger_with_own_joa", merger, merger},
        {"merger_and_joa", merger, merger_joa},
        {"merger3_and_joa3", merger3, joa3},
        {"one_owner_joa3", one, joa3},
    };
    return cases;
}

struct engine_case {
    bool daypart;
    // An index into ownership_cases(), not an id of an owner.
    int32_t ownership;
    bool cost_per_paper;
};

std::vector<engine_case> engine_cases()
{
    // Two models, 13 ownerships and two cost settings make 52 cases.
    std::vector<engine_case> v;
    for (bool daypart : {false, true})
        for (int32_t o = 0; o < static_cast<int32_t>(ownership_cases().size()); ++o)
            for (bool cost : {false, true}) v.push_back({daypart, o, cost});
    return v;
}

vec costs_of(const plain_market& m, bool per_paper)
{
    vec c(sz(m.num_paper), m.MC);
    // Gives costs from 0.10 to 0.52 that repeat after seven papers: paper 0 has 0.10, paper 1 has
    // 0.45 and paper 3 has 0.17, since 15 % 7 is 1. Neighbouring papers differ, so a cost taken
    // from the wrong paper shows up in the conditions.
    if (per_paper)
        for (int32_t i = 0; i < m.num_paper; ++i) c[sz(i)] = 0.1 + 0.07 * ((i * 5) % 7);
    return c;
}
vec costs_of(const daypart_market& m, bool per_paper)
{
    vec c(sz(m.num_paper), m.MC);
    // The same formula as for the plain market, so a paper has the same cost in both models.
    if (per_paper)
        for (int32_t i = 0; i < m.num_paper; ++i) c[sz(i)] = 0.1 + 0.07 * ((i * 5) % 7);
    return c;
}

class EngineAgainstEnumeration : public ::testing::TestWithParam<engine_case> {};

template <class M>
void check_against_enumeration(const engine_case& c)
{
    const ownership_case& oc = ownership_cases()[sz(c.ownership)];
    market_inputs in = patterned_market<M>(10, 0.4, 0);
    // m is a view of the arrays held in in, so in has to stay alive as long as m is used.
    const M m = market_view<M>(in);
    const vec cost = costs_of(m, c.cost_per_paper);
    const engine_values want = enumerated(m, oc.owner, oc.group, cost);
    const engine_values got = by_class_counts(m, oc.owner, oc.group, cost);
    constexpr double tol = 1e-12;
    expect_near_scale("share", got.share, want.share, tol);
    expect_near_scale("ad_price", got.ad_price, want.ad_price, tol);
    expect_near_scale("group_reach", got.group_reach, want.group_reach, tol);
    expect_near_scale("d_paper_share", got.d_paper_share, want.d_paper_share, tol);
    expect_near_scale("d_ad_price", got.d_ad_price, want.d_ad_price, tol);
    expect_near_scale("condition", got.condition, want.condition, tol);
    expect_near_scale("jacobian", got.jacobian, want.jacobian, tol);
    // The conditions alone are the same operations.
    const engine_values alone = by_class_counts(m, oc.owner, oc.group, cost, false);
    // Compared exactly, with no tolerance. Passing a null Jacobian must therefore not change even
    // the order of the arithmetic behind the conditions.
    EXPECT_EQ(alone.condition, got.condition);
}

TEST_P(EngineAgainstEnumeration, SharesPricesConditionsAndJacobian)
{
    if (GetParam().daypart)
        check_against_enumeration<daypart_market>(GetParam());
    else
        check_against_enumeration<plain_market>(GetParam());
}

// Builds names such as plain_joa2_one_cost. All three fields of the case take part, which keeps
// the names distinct.
INSTANTIATE_TEST_SUITE_P(Table, EngineAgainstEnumeration, ::testing::ValuesIn(engine_cases()), [](const auto& info) {
    const engine_case& c = info.param;
    return std::string(c.daypart ? "daypart_" : "plain_") + ownership_cases()[sz(c.ownership)].name +
           (c.cost_per_paper ? "_cost_per_paper" : "_one_cost");
});

// The Jacobian against central differences of the engine's own conditions, on
// markets too large to enumerate.
class EngineJacobian : public ::testing::TestWithParam<engine_case> {};

template <class M>
void check_differences(const engine_case& c)
{
    const ownership_case& oc = ownership_cases()[sz(c.ownership)];
    // 40 papers: the ids of the table's ten, then each further paper alone.
    const int32_t n = 40;
    ids owner = oc.owner, group = oc.group;
    // Each push takes the next unused id. For joa2 the ids end at 8, so paper 10 gets 9 and paper
    // 39 gets 38. The single owner of the first ten papers thus faces 30 papers owned separately.
    for (int32_t i = 10; i < n; ++i) {
        owner.push_back(count_of(owner));
        group.push_back(count_of(group));
    }
    market_inputs in = patterned_market<M>(n, 0.4, 0);
    M m = market_view<M>(in);
    // Costs are fixed once, before any price moves, so the differences measure the effect of
    // prices alone.
    const vec cost = costs_of(m, c.cost_per_paper);
    const engine_values at = by_class_counts(m, owner, group, cost);
    vec numeric(sz(n * n));
    for (int32_t j = 0; j < n; ++j) {
        const double p = in.price[sz(j)];
        // The step grows with prices above 1 in size: 1e-5 at a price of 0.5 and 3e-5 at 3. The
        // error of a central difference falls with the square of the step, while a much smaller
        // step would let rounding dominate.
        const double h = 1e-5 * std::max(1.0, std::abs(p));
        // m reads its prices through in, so changing the entry here is enough for the next call to
        // see it.
        in.price[sz(j)] = p + h;
        const engine_values up = by_class_counts(m, owner, group, cost, false);
        in.price[sz(j)] = p - h;
        const engine_values down = by_class_counts(m, owner, group, cost, false);
        // Puts back the saved value rather than adding h again, so rounding does not build up and
        // the next column starts from the original prices.
        in.price[sz(j)] = p;
        for (int32_t i = 0; i < n; ++i)
            numeric[sz(i + n * j)] = (up.condition[sz(i)] - down.condition[sz(i)]) / (2 * h);
    }
    // The tolerance is far looser than the 1e-12 used against the enumeration, because the
    // differences carry step and rounding errors of their own.
    expect_near_scale("jacobian", at.jacobian, numeric, 1e-7);
}

TEST_P(EngineJacobian, CentralDifferences)
{
    if (GetParam().daypart)
        check_differences<daypart_market>(GetParam());
    else
        check_differences<plain_market>(GetParam());
}

std::vector<engine_case> difference_cases()
{
    std::vector<engine_case> v;
    for (bool daypart : {false, true})
        for (int32_t o = 0; o < static_cast<int32_t>(ownership_cases().size()); ++o) v.push_back({daypart, o, true});
    // Costs always differ by paper here, giving 26 cases, and so the test names need no cost
    // suffix.
    return v;
}

INSTANTIATE_TEST_SUITE_P(Table, EngineJacobian, ::testing::ValuesIn(difference_cases()), [](const auto& info) {
    const engine_case& c = info.param;
    return std::string(c.daypart ? "daypart_" : "plain_") + ownership_cases()[sz(c.ownership)].name;
});

// What class_count_ownership_bytes says is what the workspace takes.
TEST(EngineMemory, BytesAreWhatItAllocates)
{
    for (const ownership_case& oc : ownership_cases()) {
        for (bool daypart : {false, true}) {
            // Set inside the host call and read after it, so it is declared outside and captured
            // by reference.
            std::size_t said = 0;
            const standin::call_result r = standin::run([&] {
                class_count_ownership w{};
                if (daypart) {
                    market_inputs in = patterned_market<daypart_market>(10, 0.4, 0);
                    const daypart_market m = market_view<daypart_market>(in);
                    said = class_count_ownership_bytes(m, count_of(oc.group), oc.group.data());
                    allocate_class_count_ownership(m, count_of(oc.group), oc.group.data(), w);
                } else {
                    market_inputs in = patterned_market<plain_market>(10, 0.4, 0);
                    const plain_market m = market_view<plain_market>(in);
                    said = class_count_ownership_bytes(m, count_of(oc.group), oc.group.data());
                    allocate_class_count_ownership(m, count_of(oc.group), oc.group.data(), w);
                }
                // The market has already gone out of scope at this point, so freeing must need
                // nothing but the workspace.
                free_class_count_ownership(w);
            });
            expect_clean(r);
            // peak_bytes is the most held at once, so equality requires the whole workspace to be
            // live together. A further host allocation in the body that raised the peak would also
            // break it.
            EXPECT_EQ(r.peak_bytes, said) << oc.name << (daypart ? " daypart" : " plain");
        }
    }
}

}  // namespace
