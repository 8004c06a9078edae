// The engine layer: the one choice of the engine and its reasons for a table
// of markets and calls, each engine's capabilities as data, and the owner
// conditions' one assembly against the formula evaluated term by term, with
// and without owner lists and with the second-order part given whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/market.h"
#include "pricing/engine.h"
#include "pricing/owner_conditions.h"
#include "tests/support/expectations.h"
#include "tests/support/test_markets.h"

namespace {

using vec = std::vector<double>;

// One row of the choice table: the market to build and the options to ask with, then the kind and
// the reason choose_engine must return for them.
struct choice_case {
    const char* name;
    bool daypart;
    int32_t num_paper;
    bool weights;           // a tau (time of day: a morning value) of 0.5
    bool reading_sets_only;
    engine_kind kind;
    engine_reason reason;
};

// The rows sit on both sides of each limit. Binary markets take class counts from 8 papers and
// reading sets at 7; weights or an explicit request force reading sets, which serve 26 papers but
// not 27, where the kind becomes none. A binary market of 300 is still served, so the upper limit
// belongs to the reading sets alone. If a limit moves, the rows next to it must move too.
const choice_case choice_cases[] = {
    {"plain_binary_8", false, 8, false, false, engine_kind::class_counts, engine_reason::serves},
    {"plain_binary_7", false, 7, false, false, engine_kind::reading_sets, engine_reason::few_papers},
    {"plain_binary_asked", false, 12, false, true, engine_kind::reading_sets, engine_reason::asked_reading_sets},
    {"plain_weights", false, 12, true, false, engine_kind::reading_sets, engine_reason::weights_not_binary},
    {"plain_weights_26", false, 26, true, false, engine_kind::reading_sets, engine_reason::weights_not_binary},
    {"plain_weights_27", false, 27, true, false, engine_kind::none, engine_reason::too_many_papers},
    {"plain_binary_asked_27", false, 27, false, true, engine_kind::none, engine_reason::too_many_papers},
    {"plain_binary_300", false, 300, false, false, engine_kind::class_counts, engine_reason::serves},
    {"daypart_binary_8", true, 8, false, false, engine_kind::class_counts, engine_reason::serves},
    {"daypart_binary_7", true, 7, false, false, engine_kind::reading_sets, engine_reason::few_papers},
    {"daypart_weights", true, 9, true, false, engine_kind::reading_sets, engine_reason::weights_not_binary},
    {"daypart_asked", true, 9, false, true, engine_kind::reading_sets, engine_reason::asked_reading_sets},
};

// Builds the market of one row as variant M and returns the engine chosen for it. The view m is
// used only while the inputs in are alive; the choice goes back by value.
template <class M> engine_choice choice_of(const choice_case& c)
{
    market_inputs in = patterned_market<M>(c.num_paper, 0.4, 0);
    // One value strictly between 0 and 1 is enough to make the whole market non-binary. The
    // daypart variant is changed through morning and the plain one through tau.
    if (c.weights) (is_daypart<M> ? in.morning : in.tau)[0] = 0.5;
    const M m = market_view<M>(in);
    const engine_choice got = choose_engine(m, {c.reading_sets_only});
    // ownership_by_class_counts sees the market but not the request, so the two can be compared
    // only when nothing was asked for. In plain_binary_asked, 12 binary papers would qualify for
    // class counts although the choice is reading sets.
    if (!c.reading_sets_only) {
        EXPECT_EQ(ownership_by_class_counts(m), got.kind == engine_kind::class_counts) << c.name;
    }
    return got;
}

TEST(Engine, ChoiceAndItsReason)
{
    for (const choice_case& c : choice_cases) {
        const engine_choice got = c.daypart ? choice_of<daypart_market>(c) : choice_of<plain_market>(c);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.reason, c.reason) << c.name << ": " << engine_reason_text(got.reason);
    }
}

TEST(Engine, EveryReasonHasItsOwnText)
{
    // A set drops duplicates, so two reasons sharing one text would leave fewer than five entries.
    // A new reason is covered only once it is added to the list below and the expected count is
    // raised.
    std::set<std::string> texts;
    for (engine_reason r : {engine_reason::serves, engine_reason::asked_reading_sets, engine_reason::weights_not_binary,
                            engine_reason::few_papers, engine_reason::too_many_papers}) {
        const std::string t = engine_reason_text(r);
        EXPECT_FALSE(t.empty());
        texts.insert(t);
    }
    EXPECT_EQ(texts.size(), 5u);
}

TEST(Engine, TablesSayWhatTheyGive)
{
    const engine_table sets = reading_set_engine<plain_market>();
    const engine_table counts = class_count_engine<daypart_market>();
    EXPECT_EQ(sets.kind, engine_kind::reading_sets);
    EXPECT_TRUE(sets.reading_set_arrays);
    EXPECT_TRUE(sets.second_ad_price);
    EXPECT_EQ(counts.kind, engine_kind::class_counts);
    EXPECT_FALSE(counts.reading_set_arrays);
    EXPECT_FALSE(counts.second_ad_price);
}

// The forms of ids, and which groups take the ownership system over the
// reading sets: only groupings that are neither one per paper nor one of all.
TEST(Engine, GroupsAreTheirForm)
{
    // For null ids the count alone decides the form: 1 means all papers together, n means each on
    // its own. With one paper both readings fit, and each_paper is the expected answer.
    struct form_case {
        const char* name;
        int32_t n;
        int32_t count;
        std::vector<int32_t> id;  // empty: null ids
        id_form form;
    };
    const form_case cases[] = {
        {"each_paper", 4, 4, {0, 1, 2, 3}, id_form::each_paper},
        {"all_papers", 4, 1, {0, 0, 0, 0}, id_form::all_papers},
        {"agreement", 4, 2, {0, 0, 1, 1}, id_form::general},
        {"one_paper", 1, 1, {0}, id_form::each_paper},
        {"null_one", 4, 1, {}, id_form::all_papers},
        {"null_each", 4, 4, {}, id_form::each_paper},
    };
    for (const form_case& c : cases) {
        const int32_t* id = c.id.empty() ? nullptr : c.id.data();
        EXPECT_EQ(form_of(c.n, c.count, id), c.form) << c.name;
        EXPECT_EQ(partial_groups(c.n, {c.count, id}), c.form == id_form::general) << c.name;
    }
    // The first flag sets owners and the second sets groups: 1 joins all papers and 0 keeps them
    // apart. The mixed calls (0, 1) and (1, 0) would show the two flags swapped.
    EXPECT_EQ(plugin_regime(1, 0).owners, id_form::all_papers);
    EXPECT_EQ(plugin_regime(0, 0).owners, id_form::each_paper);
    EXPECT_EQ(plugin_regime(0, 1).groups, id_form::all_papers);
    EXPECT_EQ(plugin_regime(1, 0).groups, id_form::each_paper);
}

// The capabilities hold in an allocated workspace: d2_ad_price is there
// exactly when the table says so, and the chosen engine is the table's.
TEST(Engine, WorkspaceHoldsTheChosenTable)
{
    // Nine binary papers are enough for class counts, so the reference flag alone makes the
    // difference between the two passes.
    for (bool reference : {false, true}) {
        market_inputs in = patterned_market<plain_market>(9, 0.4, 0);
        const plain_market m = market_view<plain_market>(in);
        expect_clean(standin::run([&] {
            engine_workspace w{};
            EXPECT_EQ(allocate_response_workspace(m, w, {0, nullptr}, reference), work_status::complete);
            EXPECT_EQ(w.engine.kind, reference ? engine_kind::reading_sets : engine_kind::class_counts);
            EXPECT_EQ(evaluate_responses(m, m.price, w), work_status::complete);
            EXPECT_EQ(w.d2_ad_price != nullptr, w.engine.second_ad_price);
            free_response_workspace(w);
        }));
    }
}

// Arrays of n papers with values of both signs, a fixed pattern.
vec pattern(int32_t count, double scale, int32_t seed)
{
    vec v(sz(count));
    // The seed shifts the phase, so arrays of different seeds hold different numbers and a
    // mixed-up argument changes the result. For scale 1 and seed 1 the first entry is sin(1.5),
    // about 0.997.
    for (int32_t e = 0; e < count; ++e) v[sz(e)] = scale * std::sin(0.7 * e + 1.3 * seed + 0.2);
    return v;
}

// Owner ids run from 0 to num_owner - 1. ad_row maps a paper to its row of the advertising price
// derivatives, and several papers may share one; when it is empty, num_row must equal the number
// of papers.
struct owner_case {
    const char* name;
    std::vector<int32_t> owner;
    int32_t num_owner;
    std::vector<int32_t> ad_row;  // empty: each paper its own row
    int32_t num_row;
};

// In the first case rows cut across owners: papers 0 and 4 share row 0 but belong to owners 0 and
// 1. Code that confused owner ids with row ids would fail there.
const owner_case owner_cases[] = {
    {"merger_and_group", {0, 0, 1, 2, 1}, 3, {0, 1, 1, 2, 0}, 3},
    {"each_alone", {0, 1, 2, 3, 4}, 5, {}, 5},
    {"one_owner", {0, 0, 0, 0, 0}, 1, {}, 5},
};

TEST(OwnerConditions, OneAssemblyIsTheFormula)
{
    const int32_t n = 5;
    for (const owner_case& c : owner_cases) {
        const vec price = pattern(n, 1.0, 1), ad = pattern(n, 0.3, 2), cost = pattern(n, 0.2, 3);
        vec S = pattern(n, 0.2, 4);
        // Moves the shares into 0.1 to 0.5, so they are positive, unlike the other arrays.
        for (double& s : S) s = 0.3 + s;
        // The derivative arrays are arbitrary numbers, neither consistent with each other nor
        // symmetric. The assembly is plain algebra on its inputs, so this is allowed, and
        // exchanged indices show up as wrong values.
        const vec dS = pattern(n * n, 0.5, 5), dA = pattern(c.num_row * n, 0.4, 6);
        const vec d2S = pattern(n * n * n, 0.6, 7), d2A = pattern(c.num_row * n * n, 0.3, 8);
        auto row = [&](int32_t k) { return c.ad_row.empty() ? k : c.ad_row[sz(k)]; };
        auto same = [&](int32_t a, int32_t b) { return c.owner[sz(a)] == c.owner[sz(b)]; };
        // The formula, term by term.
        vec G(sz(n)), J(sz(n * n)), second(sz(n * n));
        for (int32_t i = 0; i < n; ++i) {
            double g = S[sz(i)];
            for (int32_t k = 0; k < n; ++k) {
                if (!same(k, i)) continue;
                const double mk = price[sz(k)] + ad[sz(k)] - cost[sz(k)];
                // dS at i + n * k is the derivative of paper k's share by price i. Only papers of
                // i's owner count: in the first case paper 2 sums over k = 2 and 4, reading rows 1
                // and 0.
                g += mk * dS[sz(i + n * k)] + dA[sz(i + n * row(k))] * S[sz(k)];
            }
            G[sz(i)] = g;
            for (int32_t j = 0; j < n; ++j) {
                // The first term differentiates the leading share S[i] by price j. The second
                // comes from the margin of paper j, which rises one for one with its own price and
                // enters only if i's owner holds j.
                double d = dS[sz(j + n * i)] + (same(i, j) ? dS[sz(i + n * j)] : 0.0);
                double part = 0;
                for (int32_t k = 0; k < n; ++k) {
                    if (!same(k, i)) continue;
                    const double mk = price[sz(k)] + ad[sz(k)] - cost[sz(k)];
                    d += dS[sz(j + n * k)] * dA[sz(i + n * row(k))] + dA[sz(j + n * row(k))] * dS[sz(i + n * k)];
                    // The terms with second derivatives are kept apart, because they are also
                    // handed over ready-made as second.
                    part += S[sz(k)] * d2A[sz(j + n * (i + n * row(k)))] + mk * d2S[sz(j + n * (i + n * k))];
                }
                J[sz(i + n * j)] = d + part;
                // The layouts are transposed: J has the condition i running fastest, second the
                // price j. With n = 5, i = 1 and j = 2 the entries are J[11] and second[7].
                second[sz(j + n * i)] = part;
            }
        }
        std::vector<int32_t> start(sz(c.num_owner + 1)), member(sz(n));
        list_members(n, c.owner.data(), c.num_owner, start.data(), member.data());
        const int32_t* rows = c.ad_row.empty() ? nullptr : c.ad_row.data();
        // The initialiser is positional, so it must follow the field order of owner_terms. The
        // closing null is second, left out here because both second-order arrays are given.
        const owner_terms arrays{n,       price.data(), ad.data(), cost.data(), 0.0,  S.data(), dS.data(),
                                 dA.data(), rows,       d2S.data(), d2A.data(), nullptr};
        owner_terms whole = arrays;
        whole.d2_share = whole.d2_ad_price = nullptr;
        whole.second = second.data();
        const cover_ownership o{c.num_owner, c.owner.data()};
        vec g_lists(sz(n)), j_lists(sz(n * n)), g_scan(sz(n)), j_scan(sz(n * n)), g_whole(sz(n)), j_whole(sz(n * n));
        assemble_owner_conditions(arrays, o, {start.data(), member.data()}, g_lists.data(), j_lists.data());
        assemble_owner_conditions(arrays, o, {nullptr, nullptr}, g_scan.data(), j_scan.data());
        assemble_owner_conditions(whole, o, {start.data(), member.data()}, g_whole.data(), j_whole.data());
        // Entries below 1 in size are held to an absolute 1e-14 and larger ones to a relative
        // 1e-14, so rounding from a different order of summation can pass.
        expect_close(std::string(c.name) + " G", g_lists, G, 1e-14, 1.0);
        expect_close(std::string(c.name) + " J", j_lists, J, 1e-14, 1.0);
        expect_close(std::string(c.name) + " J whole", j_whole, J, 1e-14, 1.0);
        // Lists or a scan over the owner ids: the same sums in the same order.
        EXPECT_EQ(g_scan, g_lists) << c.name;
        EXPECT_EQ(j_scan, j_lists) << c.name;
        // The second-order part enters J only, so the conditions must match to the bit; j_whole is
        // held just to the tolerance above.
        EXPECT_EQ(g_whole, g_lists) << c.name;
        if (c.num_owner == 1) {
            // No owner ids: one owner of all papers, the same bits.
            vec g_one(sz(n)), j_one(sz(n * n));
            assemble_owner_conditions(arrays, {1, nullptr}, {nullptr, nullptr}, g_one.data(), j_one.data());
            EXPECT_EQ(g_one, g_lists);
            EXPECT_EQ(j_one, j_lists);
        }
        // A common cost in place of the costs.
        owner_terms common = arrays;
        // A null cost makes common_cost apply to each paper, which must equal an array filled with
        // 0.25 exactly. The null last argument asks for the conditions without a Jacobian.
        common.cost = nullptr;
        common.common_cost = 0.25;
        const vec flat(sz(n), 0.25);
        owner_terms given = arrays;
        given.cost = flat.data();
        vec g_common(sz(n)), g_given(sz(n));
        assemble_owner_conditions(common, o, {nullptr, nullptr}, g_common.data(), nullptr);
        assemble_owner_conditions(given, o, {nullptr, nullptr}, g_given.data(), nullptr);
        EXPECT_EQ(g_common, g_given) << c.name;
    }
}

}  // namespace
