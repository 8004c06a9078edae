// The ownership and post-estimation drivers by class counts against the same
// drivers over the reading sets (by_reading_sets), in both models and both
// advertising regimes: responses, consumer surplus and its change, the
// conditions at per-paper costs and their linear form, implied costs per
// paper and per owner, the quality inversion, equilibria at per-paper costs
// and of ownerships with joint operating agreements. Values to 1e-12 of each
// array's scale; the solves reach the same verified points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <string>
#include <vector>

#include "model/market.h"
#include "pricing/responses.h"
#include "solve/implied_costs.h"
#include "solve/ownership_equilibrium.h"
#include "solve/quality_inversion.h"
#include "standin.h"
#include "tests/support/expectations.h"
#include "tests/support/solve_at_costs.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;
using ids = std::vector<int32_t>;

// Multiplies the largest magnitude of the reference array, so with reference values up to 300 an
// entry may be off by about 3e-10.
constexpr double tol = 1e-12;

// The scale is taken from want, so the reference goes second. An entry that is tiny beside the
// largest of its array is held to the array's scale and not to its own digits.
void expect_near_scale(const std::string& what, const vec& got, const vec& want, double t = tol)
{
    expect_close(what, got, want, t, largest_magnitude(want));
}

struct entry_case {
    bool daypart;
    int32_t flag_ad_collusion;
};

// GoogleTest needs these names to be unique and made of letters, digits and underscores. The flags
// {true, 1} give "daypart_one_ad_price", and the four cases give four different names.
std::string case_name(const testing::TestParamInfo<entry_case>& info)
{
    return std::string(info.param.daypart ? "daypart" : "plain") + (info.param.flag_ad_collusion ? "_one_ad_price" : "_paper_ads");
}

const std::vector<entry_case> cases = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};

// Ten papers; papers 0 and 1 (of both affiliations) under one owner.
const ids merger{0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// Multiplying by 5 modulo 7 scatters the costs so that they do not rise with the paper's index:
// the first four are 0.1, 0.45, 0.31 and 0.17. Papers 0 and 1, which share an owner, therefore
// differ in cost.
vec costs(int32_t n)
{
    vec c(sz(n));
    for (int32_t i = 0; i < n; ++i) c[sz(i)] = 0.1 + 0.07 * ((i * 5) % 7);
    return c;
}

// The ten-paper market of every case, in model M.
template <class M>
struct ten_papers {
    // Must stay declared before m: members are initialised in the order of declaration, and m is
    // made from in.
    market_inputs in;
    M m;
    explicit ten_papers(int32_t flag_ad_collusion)
        : in(patterned_market<M>(10, 0.4, flag_ad_collusion)), m(market_view<M>(in))
    {
    }
    // A copy would carry an m made from the other object's in, so copying is ruled out and the
    // tests pass t.m by reference.
    ten_papers(const ten_papers&) = delete;
    ten_papers& operator=(const ten_papers&) = delete;
};

// Runs check(M{}) in the plain or the time-of-day model.
template <class F>
void in_model(bool daypart, F check)
{
    // The argument only carries a type: callers read it back with decltype(model). Both branches
    // are compiled whatever daypart is, so check has to accept either model.
    if (daypart)
        check(daypart_market{});
    else
        check(plain_market{});
}

// Holds its own copies of the results, because the workspace they come from is freed before the
// comparison. The vectors have to be sized before the drivers write through their raw pointers.
struct response_values {
    vec share, ad_price, dS, elasticity, diversion, lost, nonreading, dA, markup, margin, surplus, small_change,
        large_change, condition, jacobian, zero_condition, cost_matrix;
};

// Collects the responses of one engine at the market's own prices. Two separate runs with equal m
// and groups, differing only in by_reading_sets, give the two sides of a comparison. Without
// groups, the market's own advertising regime applies.
template <class M>
response_values responses_of(const M& m, bool by_reading_sets, const ad_groups& groups = {0, nullptr})
{
    const int32_t n = m.num_paper;
    const std::size_t N = sz(n);
    response_values v;
    // Three N by N blocks for each of these: 300 numbers for ten papers, against 30 for the arrays
    // of three numbers per paper below.
    for (auto* x : {&v.dS, &v.elasticity, &v.diversion}) x->resize(3 * N * N);
    for (auto* x : {&v.lost, &v.nonreading}) x->resize(3 * N);
    v.dA.resize(N * N);
    v.markup.resize(N);
    v.margin.resize(N);
    v.surplus.resize(3);
    v.small_change.resize(3);
    v.large_change.resize(3);
    v.condition.resize(N);
    v.jacobian.resize(N * N);
    v.zero_condition.resize(N);
    v.cost_matrix.resize(N * N);
    const vec c = costs(n);
    // Nine owners, since merger uses the numbers 0 to 8. It has exactly ten entries, so m must
    // have ten papers.
    const cover_ownership o{9, merger.data()};
    // large is copied from small, so small has to be declared first, and both equal the market's
    // prices until the loop below.
    vec small(m.price, m.price + n), large(small);
    for (int32_t i = 0; i < n; ++i) {
        // The factor runs through -1, 0 and 1, so paper 0 falls by 1e-7, paper 1 stays and paper 2
        // rises by 1e-7. Mixed signs let gains and losses partly cancel in the surplus.
        small[sz(i)] += 1e-7 * (i % 3 - 1);
        // Papers with an odd index go up by 0.4 and the others keep their price.
        large[sz(i)] += 0.4 * (i % 2);
    }
    expect_clean(standin::run([&] {
        response_workspace w{};
        EXPECT_EQ(allocate_response_workspace(m, w, groups, by_reading_sets), work_status::complete);
        // Without this check both runs could use the same engine, and the comparison would pass
        // while testing nothing.
        EXPECT_EQ(w.engine.kind == engine_kind::class_counts, !by_reading_sets);
        // Has to come before the reads below: shares, advertising prices, conditions and surplus
        // are all taken from the workspace this call fills.
        EXPECT_EQ(evaluate_responses(m, m.price, w), work_status::complete);
        // Copied out here because the workspace is freed further down.
        v.share.assign(w.demand.paper_share, w.demand.paper_share + 3 * n);
        v.ad_price.assign(w.ad_price, w.ad_price + n);
        write_responses(m, w, c.data(),
                        {v.dS.data(), v.elasticity.data(), v.diversion.data(), v.lost.data(), v.nonreading.data(),
                         v.dA.data(), v.markup.data(), v.margin.data()});
        // The conditions and their Jacobian are taken at the costs c, whereas the linear form
        // below is given no costs.
        owner_conditions(w, o, c.data(), v.condition.data(), v.jacobian.data());
        cost_linear_form(w, o, v.zero_condition.data(), v.cost_matrix.data());
        EXPECT_EQ(consumer_surplus(w, m.alpha, m.rho, v.surplus.data()), work_status::complete);
        EXPECT_EQ(surplus_change(w, m.alpha, m.rho, small.data(), v.small_change.data()), work_status::complete);
        free_response_workspace(w);
        // The large change starts from a newly allocated and evaluated workspace, so nothing the
        // small change may have left behind can enter its result.
        EXPECT_EQ(allocate_response_workspace(m, w, groups, by_reading_sets), work_status::complete);
        EXPECT_EQ(evaluate_responses(m, m.price, w), work_status::complete);
        EXPECT_EQ(surplus_change(w, m.alpha, m.rho, large.data(), v.large_change.data()), work_status::complete);
        free_response_workspace(w);
    }));
    return v;
}

class EntriesByClassCounts : public ::testing::TestWithParam<entry_case> {};

// Every response, the conditions and their linear form, the surplus and its changes.
void expect_same_responses(const response_values& got, const response_values& want)
{
    // Reading sets, or another reference, belong in want, because each array's tolerance is taken
    // from that side.
    expect_near_scale("share", got.share, want.share);
    expect_near_scale("ad_price", got.ad_price, want.ad_price);
    expect_near_scale("d_paper_share", got.dS, want.dS);
    expect_near_scale("elasticity", got.elasticity, want.elasticity);
    expect_near_scale("diversion", got.diversion, want.diversion);
    expect_near_scale("diversion_lost", got.lost, want.lost);
    expect_near_scale("diversion_nonreading", got.nonreading, want.nonreading);
    expect_near_scale("d_ad_price", got.dA, want.dA);
    expect_near_scale("markup", got.markup, want.markup);
    expect_near_scale("margin", got.margin, want.margin);
    expect_near_scale("condition", got.condition, want.condition);
    expect_near_scale("jacobian", got.jacobian, want.jacobian);
    expect_near_scale("zero_cost_condition", got.zero_condition, want.zero_condition);
    expect_near_scale("cost_matrix", got.cost_matrix, want.cost_matrix);
    expect_near_scale("surplus", got.surplus, want.surplus);
    // A small change keeps its own digits.
    expect_close("small_change", got.small_change, want.small_change, tol, 0);
    expect_near_scale("large_change", got.large_change, want.large_change);
}

template <class M>
void check_responses(const entry_case& c)
{
    // Holds the inputs for both calls below, so the two engines see the very same market.
    const ten_papers<M> t(c.flag_ad_collusion);
    expect_same_responses(responses_of(t.m, false), responses_of(t.m, true));
}

TEST_P(EntriesByClassCounts, Responses)
{
    // GetParam is a static member, so the lambda can call it without capturing the test object.
    in_model(GetParam().daypart, [](auto model) { check_responses<decltype(model)>(GetParam()); });
}

// Throughout, index 0 is the run by reading sets and index 1 the run by class counts: the last
// argument, k == 0, makes the choice.
template <class M>
void check_implied_costs(const entry_case& c)
{
    const ten_papers<M> t(c.flag_ad_collusion);
    const M& m = t.m;
    const int32_t n = m.num_paper;
    const cover_ownership o{9, merger.data()};
    for (bool per_owner : {false, true}) {
        vec cost[2], owner_cost[2], scaled[2], ad[2], share[2];
        implied_cost_outcome r[2];
        for (int k = 0; k < 2; ++k) {
            for (auto* x : {&cost[k], &scaled[k], &ad[k], &share[k]}) x->resize(sz(n));
            // One entry for each of the nine owners, where the other arrays have one for each of
            // the ten papers.
            owner_cost[k].resize(9);
            expect_clean(standin::run([&] {
                r[k] = implied_costs(m, m.price, o, per_owner, cost[k].data(), owner_cost[k].data(), scaled[k].data(),
                                     ad[k].data(), share[k].data(), {0, nullptr}, k == 0);
            }));
        }
        SCOPED_TRACE(per_owner ? "per owner" : "per paper");
        // Checked for agreement first, then for success, so that two runs failing alike are still
        // reported.
        EXPECT_EQ(r[1].status, r[0].status);
        EXPECT_EQ(r[1].status, implied_solved);
        expect_near_scale("cost", cost[1], cost[0]);
        if (per_owner) expect_near_scale("owner_cost", owner_cost[1], owner_cost[0]);
        expect_near_scale("ad_price", ad[1], ad[0]);
        expect_near_scale("share", share[1], share[0]);
        // The conditions at the implied costs vanish to rounding either way (per paper).
        if (!per_owner) {
            // One cost per paper gives ten unknowns for ten conditions. One per owner gives only
            // nine, so a vanishing residual is not asked for there.
            EXPECT_LT(r[1].residual, 1e-12);
        }
    }
}

TEST_P(EntriesByClassCounts, ImpliedCosts)
{
    in_model(GetParam().daypart, [](auto model) { check_implied_costs<decltype(model)>(GetParam()); });
}

template <class M>
void check_inversion(const entry_case& c)
{
    const ten_papers<M> t(c.flag_ad_collusion);
    const M& m = t.m;
    const int32_t n = m.num_paper;
    vec target(sz(n));
    // Since 3 and 10 have no common factor, the ten targets are all different: 0.05, 0.23, 0.41,
    // 0.59, 0.17 and so on, always between 0.05 and 0.59.
    for (int32_t i = 0; i < n; ++i) target[sz(i)] = 0.05 + 0.06 * ((i * 3) % 10);
    vec quality[2], share[2];
    inversion_outcome r[2];
    for (int k = 0; k < 2; ++k) {
        quality[k].resize(sz(n));
        share[k].resize(sz(n));
        inversion_options options{1e-13, 50};
        // Set by name after the braces, which fill only the leading fields.
        options.by_reading_sets = k == 0;
        expect_clean(standin::run([&] {
            r[k] = invert_quality(m, m.price, target.data(), options, false, quality[k].data(), share[k].data());
        }));
    }
    EXPECT_EQ(r[0].status, inversion_converged);
    EXPECT_EQ(r[1].status, inversion_converged);
    expect_near_scale("quality", quality[1], quality[0]);
    // Measured against the target and not against the other run, so an error common to both
    // engines would still show.
    expect_near_scale("share", share[1], target);
}

TEST_P(EntriesByClassCounts, QualityInversion)
{
    in_model(GetParam().daypart, [](auto model) { check_inversion<decltype(model)>(GetParam()); });
}

// The equilibrium at per-paper costs under the merger, by reading sets and by
// class counts: both verified at the same prices; the implied costs there,
// either way, recover the costs.
template <class M>
void check_equilibrium_at_costs(const M& m, const ad_groups& groups)
{
    const int32_t n = m.num_paper;
    const vec cost = costs(n);
    const cover_ownership o{9, merger.data()};
    // Both engines begin from the same prices. The solve overwrites its price array in place,
    // which is why each run gets its own copy of start.
    vec start(sz(n), 0.8), price[2];
    int32_t r[2] = {};
    for (int k = 0; k < 2; ++k) {
        price[k] = start;
        expect_clean(standin::run(
            [&] { r[k] = solve_at_costs(m, o, cost.data(), 1e-10, 1000, price[k].data(), groups, k == 0); }));
    }
    EXPECT_EQ(r[0], exit_verified);
    EXPECT_EQ(r[1], exit_verified);
    expect_near_scale("price", price[1], price[0]);
    for (int k = 0; k < 2; ++k) {
        // Both passes use price[1], so only the engine that recovers the costs changes between
        // them. The tolerance is wider than tol because these prices are themselves the result of
        // a numerical solve.
        vec implied(sz(n)), scaled(sz(n));
        expect_clean(standin::run([&] {
            const implied_cost_outcome ic = implied_costs(m, price[1].data(), o, false, implied.data(), nullptr,
                                                          scaled.data(), nullptr, nullptr, groups, k == 0);
            EXPECT_EQ(ic.status, implied_solved);
        }));
        expect_close("recovered cost", implied, cost, 1e-9, 1.0);
    }
}

TEST_P(EntriesByClassCounts, EquilibriumAtPerPaperCosts)
{
    in_model(GetParam().daypart, [](auto model) {
        const ten_papers<decltype(model)> t(GetParam().flag_ad_collusion);
        check_equilibrium_at_costs(t.m, {0, nullptr});
    });
}

// market_equilibrium's solve: the merger with a joint operating agreement of
// papers 3 and 4 beside it, or (one advertising price) all papers in one group.
template <class M>
void check_ownership_solve(const entry_case& c)
{
    // The market's own flag stays 0 here. The case's flag acts only through the groups below, so a
    // single advertising price is expressed as one group of all papers.
    const ten_papers<M> t(0);
    const M& m = t.m;
    const int32_t n = m.num_paper;
    // The parentheses matter: ids(10, 0) is ten zeros, while ids{10, 0} would be the two numbers
    // 10 and 0. In the other list papers 3 and 4 share group 3, which leaves nine groups.
    const ids group = c.flag_ad_collusion ? ids(10, 0) : ids{0, 1, 2, 3, 3, 4, 5, 6, 7, 8};
    const ownership o{9, merger.data(), c.flag_ad_collusion ? 1 : 9, group.data()};
    // At the market's MC, and at a cost per paper (a joint operating agreement
    // of papers 4 and 5 when the groups are those of some papers).
    const vec per_paper = costs(n);
    // The cast gives both list elements one type, as a bare nullptr would not let the list's type
    // be deduced. A null cost stands for the market's MC.
    for (const double* cost : {static_cast<const double*>(nullptr), per_paper.data()}) {
        SCOPED_TRACE(cost == nullptr ? "the market's MC" : "a cost per paper");
        vec start(sz(n), m.MC), price[2], ad[2], profit[2];
        int32_t flag[2] = {};
        for (int k = 0; k < 2; ++k) {
            // The options keep pointers to start and cost, so both must outlive the solve.
            ownership_solve_options options{start.data(), cost, 1e-10, 1000, 1, search_display::off, {nullptr, nullptr}};
            options.by_reading_sets = k == 0;
            expect_clean(standin::run([&] {
                ownership_outcome out{};
                EXPECT_EQ(solve_ownership_equilibrium(m, o, options, out), work_status::complete);
                flag[k] = out.exit_flag;
                // Prices, advertising prices and profits are copied before free_ownership_outcome
                // releases the outcome that holds them.
                price[k].assign(out.reported.price, out.reported.price + n);
                ad[k].assign(out.reported.ad_price, out.reported.ad_price + n);
                profit[k].assign(out.reported.owner_profit, out.reported.owner_profit + o.num_owner);
                free_ownership_outcome(out);
            }));
        }
        EXPECT_EQ(flag[0], exit_verified);
        EXPECT_EQ(flag[1], exit_verified);
        expect_near_scale("price", price[1], price[0]);
        expect_near_scale("ad_price", ad[1], ad[0]);
        expect_near_scale("owner_profit", profit[1], profit[0]);
    }
}

TEST_P(EntriesByClassCounts, OwnershipEquilibrium)
{
    in_model(GetParam().daypart, [](auto model) { check_ownership_solve<decltype(model)>(GetParam()); });
}

// Each of the five tests above runs on each of the four cases, twenty in all.
INSTANTIATE_TEST_SUITE_P(Table, EntriesByClassCounts, ::testing::ValuesIn(cases), case_name);

// Advertising groups of the caller's: joint operating agreements of 2 and 3
// papers, and the two regimes given as groups.
struct group_case {
    const char* name;
    ids group;
    int32_t regime;  // the flag_ad_collusion the groups stand for, or -1
};
// Group numbers run from 0 without gaps, which check_groups relies on to count them. In
// joa3_beside_the_merger papers 4, 5 and 6 share group 4, apart from the merged papers 0 and 1.
const std::vector<group_case> group_cases = {
    {"joa2", {0, 1, 2, 2, 3, 4, 5, 6, 7, 8}, -1},
    {"joa3_beside_the_merger", {0, 1, 2, 3, 4, 4, 4, 5, 6, 7}, -1},
    {"merger_with_its_own_joa", {0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, -1},
    {"per_paper", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
    {"one_group", ids(10, 0), 1},
};

// The second parameter is an index into group_cases.
class EntriesWithGroups : public ::testing::TestWithParam<std::tuple<bool, std::size_t>> {};

template <class M>
void check_groups(const group_case& gc)
{
    // The highest number plus one is the count of groups: joa2 ends at 8, so it has nine. The
    // pointer refers to gc's own list, so gc must outlive groups.
    const ad_groups groups{*std::max_element(gc.group.begin(), gc.group.end()) + 1, gc.group.data()};
    // Only regime 1 sets the market's flag. Regimes 0 and -1 both leave it at 0.
    const ten_papers<M> t(gc.regime > 0 ? 1 : 0);
    const M& m = t.m;
    const response_values want = responses_of(m, true, groups);
    {
        SCOPED_TRACE("class counts against the reading sets");
        expect_same_responses(responses_of(m, false, groups), want);
    }
    if (gc.regime >= 0) {
        // Passing no groups makes the market's own flag decide, so groups that spell out a regime
        // must reproduce that regime's numbers.
        SCOPED_TRACE("the groups of a regime against the regime");
        expect_same_responses(want, responses_of(m, true));
    }
    // What the workspace says it takes, either way.
    for (bool by_reading_sets : {true, false}) {
        // The stated size must equal the measured peak exactly, so stating too much fails as well
        // as stating too little. Nothing else that allocates belongs inside this run.
        std::size_t said = 0;
        const standin::call_result r = standin::run([&] {
            said = response_workspace_bytes(m, groups, by_reading_sets);
            response_workspace w{};
            EXPECT_EQ(allocate_response_workspace(m, w, groups, by_reading_sets), work_status::complete);
            free_response_workspace(w);
        });
        expect_clean(r);
        EXPECT_EQ(r.peak_bytes, said) << (by_reading_sets ? "reading sets" : "class counts");
    }
    check_equilibrium_at_costs(m, groups);
}

TEST_P(EntriesWithGroups, ResponsesCostsAndEquilibria)
{
    const auto [daypart, k] = GetParam();
    // A structured binding cannot be captured directly in C++17, hence the copy k = k.
    in_model(daypart, [k = k](auto model) { check_groups<decltype(model)>(group_cases[k]); });
}

// Two models times five group cases make ten tests. The end of the range is exclusive and has to
// follow the length of group_cases: a sixth entry would not be run until it is raised.
INSTANTIATE_TEST_SUITE_P(Table, EntriesWithGroups,
                         ::testing::Combine(::testing::Bool(), ::testing::Range<std::size_t>(0, 5)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "daypart_" : "plain_") +
                                    group_cases[std::get<1>(info.param)].name;
                         });

}  // namespace
