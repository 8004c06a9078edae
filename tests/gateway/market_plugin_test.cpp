// The research entries end to end through the stand-in host: newspaper_market,
// market_equilibrium and market_demand against the four plug-ins at the
// extremes of ownership, partial ownerships, the search, the display, every
// validation message with its identifier, warnings and their identifiers, and
// failed allocations at every point.
#include <cmath>

#include "plugin_fixture.h"

namespace {

using standin::column;
using standin::kind;
using standin::matrix;
using standin::of_kind;
using standin::row;
using standin::scalar;
using standin::structure;
using standin::text;
using standin::with_field;
using standin::without_field;
using vec = std::vector<double>;

// The demo market of examples/newspaper_demo.m, plain model.
matrix demo_market()
{
    // The values of quality and tau and the scalar terms are repeated in plain_theta,
    // daypart_theta and the direct plug-in calls below. A change here without the same change
    // there breaks the comparisons with the plug-ins.
    return structure({{"tau", row({0, 0, 1, 1})},
                      {"rho", scalar(0.45)},
                      {"quality", row({0.6, 0.2, 0.4, 0.0})},
                      {"beta_0", scalar(-1.0)},
                      {"alpha", scalar(2.5)},
                      {"beta_1", scalar(-0.8)},
                      {"beta_2", scalar(-0.2)},
                      {"beta_3", scalar(1.6)},
                      {"gamma_same", scalar(1.2)},
                      {"gamma_diff", scalar(0.6)},
                      {"a_h", scalar(0.5)},
                      {"a_l", scalar(0.25)},
                      {"MC", scalar(0.2)}});
}

// The same market in the time-of-day model.
matrix demo_daypart_market()
{
    // Papers 1 and 3 are the morning papers, so each affiliation has one morning paper and one
    // other. The model needs beta_me together with morning: a market with morning alone is
    // refused.
    matrix m = with_field(demo_market(), "morning", row({1, 0, 1, 0}));
    m = with_field(m, "beta_me", scalar(0.3));
    return with_field(m, "gamma_same_me", scalar(0.5));
}

// The plug-ins take the parameters by position: beta_0, alpha, beta_1, beta_2, beta_3, gamma_same,
// gamma_diff, a_h, a_l, MC, with the values of demo_market.
const vec plain_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0.2};
// The time-of-day order has two more entries: beta_me (0.3) after beta_3, and gamma_same_me (0.5)
// after gamma_diff. The 0.5 that follows it is a_h, which happens to have the same value.
const vec daypart_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0.2};

// A missing field is recorded as a failure without ending the test, and the caller gets an empty
// matrix. That matrix is static because the function returns a reference, which has to outlive the
// call.
const matrix& field(const matrix& s, const std::string& name, std::size_t element = 0)
{
    const matrix* f = s.field(name, element);
    if (f == nullptr) {
        ADD_FAILURE() << "no field " << name;
        static const matrix none;
        return none;
    }
    return *f;
}

// market_equilibrium(market, options...), which must succeed.
matrix solved(const matrix& market, std::vector<matrix> options = {})
{
    // The market goes first and the option names and values follow in pairs, as the entry expects
    // them. The options are taken by value, so they can be moved into the argument list.
    std::vector<matrix> args{market};
    for (auto& o : options) args.push_back(std::move(o));
    const auto r = call_ok("market_equilibrium", 1, args);
    return r.outputs.empty() ? matrix{} : r.outputs[0];
}

// The equilibrium plug-in of the market's model: [profit, price, ad_price, share, exit_flag].
std::vector<matrix> plugin_solution(bool daypart, double price_collusion, double ad_collusion, matrix start)
{
    // The two plug-ins take the same inputs in different orders: daypart_pricing has morning after
    // tau, and equilibrium has one more argument at its end. The 0 after quality asks for a solve
    // from start; MatchesTheDemandPlugins passes 1 there to evaluate at given prices instead.
    const matrix tau = row({0, 0, 1, 1}), quality = row({0.6, 0.2, 0.4, 0.0});
    if (daypart)
        return call_ok("daypart_pricing", 5,
                       {tau, row({1, 0, 1, 0}), scalar(0.45), row(daypart_theta), start, quality, scalar(0),
                        scalar(price_collusion), scalar(ad_collusion)})
            .outputs;
    return call_ok("equilibrium", 5,
                   {tau, scalar(0.45), row(plain_theta), start, quality, scalar(0), scalar(price_collusion),
                    scalar(ad_collusion), scalar(1)})
        .outputs;
}

void expect_relative(const std::string& what, const vec& got, const vec& want, double tol)
{
    // Ends the helper before the loop can index past the shorter vector. In the loop a wanted
    // value of 0 leaves no tolerance, so the match must then be exact, and a NaN on either side
    // fails because its comparison is false.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_LE(std::abs(got[k] - want[k]), tol * std::abs(want[k])) << what << "[" << k << "]";
}

// ---------------------------------------------------------------------------
// The four extremes against the plug-ins.

TEST(MarketEquilibrium, ExtremesReproduceThePlugins)
{
    // Both models times both extremes of cover prices and of advertising prices, eight markets in
    // all. These are the only ownership patterns the plug-ins can express, through their two
    // collusion flags.
    for (bool daypart : {false, true}) {
        const matrix market = daypart ? demo_daypart_market() : demo_market();
        for (int pc : {0, 1}) {
            for (int ac : {0, 1}) {
                // Full collusion is one label shared by all four papers, and no collusion a label
                // for each. Labels matter only through which papers share one.
                const vec owner = pc ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4};
                const vec group = ac ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4};
                const matrix r = solved(market, {text("owner"), row(owner), text("ad_group"), row(group),
                                                 text("start"), scalar(0.5)});
                // The braces make vec{1} a vector holding the single value 1, not a vector of
                // length one filled with zero. The check ends the test early, because prices of an
                // unfinished solve are not worth comparing.
                ASSERT_EQ(field(r, "exit_flag").values, vec{1});
                // The plug-ins stop within their tolerance of the root; started at
                // this entry's root they stay there.
                const auto from_half = plugin_solution(daypart, pc, ac, scalar(0.5));
                expect_relative("price", field(r, "price").values, from_half[1].values, 1e-8);
                // Starts the plug-in from the entry's own prices. Its distance from them is then a
                // far sharper test than the solve from 0.5, hence a tolerance of 1e-12 in place of
                // 1e-8.
                const auto there = plugin_solution(daypart, pc, ac, field(r, "price"));
                ASSERT_EQ(there[4].values, vec{1});
                expect_relative("price", field(r, "price").values, there[1].values, 1e-12);
                expect_relative("ad_price", field(r, "ad_price").values, there[2].values, 1e-12);
                expect_relative("paper_share", field(r, "paper_share").values, there[3].values, 1e-12);
                expect_relative("profit", field(r, "profit").values, there[0].values, 1e-12);
            }
        }
    }
}

TEST(MarketDemand, MatchesTheDemandPlugins)
{
    // Four different prices, none of them an equilibrium by construction, so that mixing up two
    // papers would change the results.
    const vec price{0.3, 0.25, 0.35, 0.2};
    for (bool daypart : {false, true}) {
        const matrix market = daypart ? demo_daypart_market() : demo_market();
        const auto r = call_ok("market_demand", 1, {market, row(price)});
        ASSERT_FALSE(r.outputs.empty());
        const matrix& d = r.outputs[0];
        const matrix tau = row({0, 0, 1, 1}), quality = row({0.6, 0.2, 0.4, 0.0});
        const auto want = daypart ? call_ok("daypart_readership", 7,
                                            {tau, row({1, 0, 1, 0}), scalar(0.45), row(daypart_theta), row(price),
                                             quality, scalar(1)})
                                  : call_ok("demand", 7,
                                            {tau, scalar(0.45), row(plain_theta), row(price), quality, scalar(1)});
        // In the order of the demand plug-ins' seven results, because the loop pairs names[k] with
        // outputs[k]. The sizes are compared along with the values, since equal values in another
        // shape would be a change for the caller.
        const char* names[] = {"reach_tau0",         "reach_tau1",     "paper_share",    "bundle_share",
                               "bundle_composition", "bundle_utility", "nonreader_share"};
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(field(d, names[k]).dims, want.outputs[static_cast<std::size_t>(k)].dims) << names[k];
            // Equal to the last bit, unlike the advertising prices and profits below, which get a
            // relative tolerance of 1e-14.
            EXPECT_EQ(field(d, names[k]).values, want.outputs[static_cast<std::size_t>(k)].values) << names[k];
        }
        // Advertising prices and profits at given prices, against the plug-ins' evaluation.
        for (int ac : {0, 1}) {
            // With the cover prices given, ownership of the papers plays no part in this
            // comparison; only the advertising group is varied. The plug-in call matches it with
            // its price flag at 0 and its advertising flag at ac.
            const auto p = call_ok("market_demand", 1,
                                   {market, row(price), text("ad_group"), row(ac ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4})});
            const auto e = daypart ? call_ok("daypart_pricing", 5,
                                             {tau, row({1, 0, 1, 0}), scalar(0.45), row(daypart_theta), row(price),
                                              quality, scalar(1), scalar(0), scalar(ac)})
                                   : call_ok("equilibrium", 5,
                                             {tau, scalar(0.45), row(plain_theta), row(price), quality, scalar(1),
                                              scalar(0), scalar(ac), scalar(1)});
            // Results 2 and 0 of the pricing plug-ins are the advertising price and the profit, in
            // the order given at plugin_solution.
            expect_relative("ad_price", field(p.outputs[0], "ad_price").values, e.outputs[2].values, 1e-14);
            expect_relative("profit", field(p.outputs[0], "profit").values, e.outputs[0].values, 1e-14);
        }
    }
}

// ---------------------------------------------------------------------------
// Partial ownerships: verified equilibria, owners' profits.

TEST(MarketEquilibrium, MergerAndJointOperatingAgreement)
{
    for (bool daypart : {false, true}) {
        const matrix market = daypart ? demo_daypart_market() : demo_market();
        // Papers 1 and 2 are joined in all three calls: in ownership only, in advertising only,
        // and in both. These patterns lie between the extremes, so there is no plug-in result to
        // compare with and the solver's own verification is checked instead.
        const matrix merger = solved(market, {text("owner"), row({1, 1, 2, 3})});
        const matrix joa = solved(market, {text("ad_group"), row({1, 1, 2, 3})});
        // The labels are out of numerical order on purpose of the checks below: sorting them would
        // give 2, 3, 4, while first appearance gives 2, 4, 3. The advertising labels differ from
        // the owner labels, so using one for the other would show.
        const matrix both = solved(market, {text("owner"), row({2, 2, 4, 3}), text("ad_group"), row({4, 4, 1, 2})});
        for (const matrix* r : {&merger, &joa, &both}) {
            EXPECT_EQ(field(*r, "exit_flag").values, vec{1});
            EXPECT_EQ(field(field(*r, "diagnostics"), "verified").values, vec{1});
            EXPECT_EQ(field(field(*r, "diagnostics"), "verified").type, kind::logical);
            // The residual is checked besides the verified flag, so a flag set without a root
            // would not pass.
            EXPECT_LT(field(field(*r, "diagnostics"), "scaled_residual").values[0], 1e-14);
        }
        // Profit per owner, in the order of the labels' first appearance.
        const vec& profit = field(both, "profit").values;
        const vec& owner_profit = field(both, "owner_profit").values;
        // Four papers with two under one owner leave three owners. The check ends the test before
        // entries 0 to 2 are read.
        ASSERT_EQ(owner_profit.size(), 3u);
        EXPECT_EQ(field(both, "owners").values, (vec{2, 4, 3}));
        // The owner of papers 1 and 2 earns the sum of their profits, and exact equality holds as
        // long as the entry adds the two in the same way. The other owners have one paper each, so
        // their profit is that paper's, unchanged.
        EXPECT_EQ(owner_profit[0], profit[0] + profit[1]);
        EXPECT_EQ(owner_profit[1], profit[2]);
        EXPECT_EQ(owner_profit[2], profit[3]);
        // The merged papers, substitutes for their readers, charge more than before.
        const matrix before = solved(market);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_GT(field(merger, "price").values[i], field(before, "price").values[i]) << i;
        // Papers of one advertising group charge one advertising price.
        EXPECT_EQ(field(joa, "ad_price").values[0], field(joa, "ad_price").values[1]);
        EXPECT_EQ(field(joa, "ad_group").values, (vec{1, 1, 2, 3}));
    }
}

// ---------------------------------------------------------------------------
// Every refusal: its identifier and message, and a clean end of the call.

struct refusal {
    // Also the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* entry;
    std::vector<matrix> args;
    const char* identifier;
    const char* message;
    // Last and with a default, so that only the cases about too many results need to give it.
    int nlhs = 1;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of refusal.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

// The demo market with one field replaced or added, so a case differs from a valid market in that
// field alone.
matrix market_with(const char* name, matrix value) { return with_field(demo_market(), name, std::move(value)); }

// The list behind the parameterised test below, one entry per refusal. A new validation message
// needs a new entry, and a changed text must be changed here to the letter. The identifier names
// the kind of argument at fault: the same wrong length gives badMarket for field MC, badCost for
// option cost and badPrice for a price.
std::vector<refusal> refusals()
{
    // Some cases also fix the order of the checks. With 501 affiliations the market still has four
    // qualities, yet the message must be about tau, so the number of papers is checked before the
    // lengths that depend on it. The limit itself depends on the model: 500 papers in the plain
    // model, 200 with morning, and 26 for market_demand, where 27 papers are refused even though
    // tau and quality agree.
    const matrix m = demo_market();
    const matrix i32 = of_kind(kind::int32, row({0, 0, 1, 1}));
    return {
        // Counts of arguments and results.
        {"market_no_arguments", "newspaper_market", {},
         "newspaper:badArguments",
         "give the market's fields as name/value pairs, or a struct (and name/value pairs to change some "
         "of its fields)"},
        {"market_two_results", "newspaper_market", {m},
         "newspaper:badArguments", "newspaper_market returns one struct", 2},
        {"equilibrium_no_arguments", "market_equilibrium", {},
         "newspaper:badArguments", "market_equilibrium needs a market: market_equilibrium(market, name, value, ...)"},
        {"equilibrium_two_results", "market_equilibrium", {m},
         "newspaper:badArguments", "market_equilibrium returns one struct", 2},
        {"demand_one_argument", "market_demand", {m},
         "newspaper:badArguments",
         "market_demand needs a market and prices: market_demand(market, price, name, value, ...)"},
        {"demand_two_results", "market_demand", {m, scalar(0.3)},
         "newspaper:badArguments", "market_demand returns one struct", 2},
        // The market argument.
        {"market_not_struct", "market_equilibrium", {row({0, 1})},
         "newspaper:badMarket", "the market must be a market struct (see newspaper_market); it is a double array"},
        {"market_struct_array", "market_equilibrium", {standin::matrix{kind::structure, {2, 1}, {}, m.fields, {}}},
         "newspaper:badMarket", "the market must be one market, a 1 x 1 struct; it is 2 x 1"},
        {"missing_field", "market_equilibrium", {without_field(m, "alpha")},
         "newspaper:badMarket", "the market has no field 'alpha'"},
        // Names and values of newspaper_market.
        {"pair_name_not_text", "newspaper_market", {scalar(1), scalar(2)},
         "newspaper:badMarket",
         "market fields come as name/value pairs: argument 1 should be a name; it is a double array"},
        {"pair_name_two_rows", "newspaper_market", {m, standin::matrix{kind::chars, {2, 1}, {114, 104}, {}, {}}, scalar(2)},
         "newspaper:badMarket",
         "market fields come as name/value pairs: argument 2 should be a name; it is text of more than "
         "one row or too long"},
        {"unknown_field_name", "newspaper_market", {m, text("gama_same"), scalar(1)},
         "newspaper:badMarket",
         "'gama_same' is not one of the market fields: tau, morning, rho, quality, beta_0, alpha, beta_1, "
         "beta_2, beta_3, beta_me, gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC"},
        {"field_without_value", "newspaper_market", {m, text("rho")},
         "newspaper:badMarket", "market fields come as name/value pairs: 'rho' has no value"},
        // Every field.
        {"tau_text", "market_equilibrium", {market_with("tau", text("0011"))},
         "newspaper:badMarket", "market field 'tau' must be numeric or logical; it is text"},
        {"tau_matrix", "market_equilibrium", {market_with("tau", standin::real(2, 2, {0, 0, 1, 1}))},
         "newspaper:badMarket", "market field 'tau' must be a vector of 1 to 500 papers' affiliations; it is 2 x 2"},
        {"tau_empty", "market_equilibrium", {market_with("tau", standin::empty())},
         "newspaper:badMarket", "market field 'tau' must be a vector of 1 to 500 papers' affiliations; it is 0 x 0"},
        {"tau_501_papers", "market_equilibrium", {market_with("tau", row(vec(501, 0)))},
         "newspaper:badMarket", "market field 'tau' must be a vector of 1 to 500 papers' affiliations; it is 1 x 501"},
        {"daypart_201_papers", "market_equilibrium",
         {with_field(with_field(market_with("tau", row(vec(201, 0))), "beta_me", scalar(0.1)), "morning",
                     row(vec(201, 0)))},
         "newspaper:badMarket",
         "market field 'tau' must be a vector of 1 to 200 papers' affiliations in the time-of-day model; it is 1 x 201"},
        {"demand_27_papers", "market_demand",
         {with_field(market_with("tau", row(vec(27, 0))), "quality", row(vec(27, 0))), scalar(0.3)},
         "newspaper:badMarket",
         "market_demand reports every reading set, so the market may have 1 to 26 papers; it has 27"},
        {"tau_two", "market_equilibrium", {market_with("tau", row({0, 2, 1, 1}))},
         "newspaper:badMarket",
         "market field 'tau' must hold, for each of the 4 papers, its affiliation, 0 or 1; value 2 is 2"},
        {"tau_complex", "market_equilibrium", {market_with("tau", of_kind(kind::complex_double, row({0, 0, 1, 1})))},
         "newspaper:badMarket", "market field 'tau' must be numeric or logical; it is complex"},
        {"tau_sparse", "market_equilibrium", {market_with("tau", of_kind(kind::sparse_double, row({0, 0, 1, 1})))},
         "newspaper:badMarket", "market field 'tau' must be numeric or logical; it is sparse"},
        {"morning_short", "market_equilibrium", {market_with("morning", row({1, 0}))},
         "newspaper:badMarket",
         "market field 'morning' must hold, for each of the 4 papers, 1 for a morning paper or 0; it has "
         "2 values"},
        {"morning_half", "market_equilibrium", {with_field(demo_daypart_market(), "morning", row({1, 0.5, 0, 0}))},
         "newspaper:badMarket",
         "market field 'morning' must hold, for each of the 4 papers, 1 for a morning paper or 0; value 2 "
         "is 0.5"},
        {"morning_without_beta_me", "market_equilibrium", {without_field(demo_daypart_market(), "beta_me")},
         "newspaper:badMarket", "the market has a field 'morning' (the time-of-day model) but no field 'beta_me'"},
        {"beta_me_without_morning", "market_equilibrium", {market_with("beta_me", scalar(0.3))},
         "newspaper:badMarket",
         "market field 'beta_me' is 0.3, but the market has no time of day: give 'morning' for the "
         "time-of-day model, or leave 'beta_me' out"},
        {"rho_above_one", "market_equilibrium", {market_with("rho", scalar(1.5))},
         "newspaper:badMarket", "market field 'rho' must be a share of households, from 0 to 1; it is 1.5"},
        {"rho_vector", "market_equilibrium", {market_with("rho", row({0.4, 0.5}))},
         "newspaper:badMarket", "market field 'rho' must be one number; it is 1 x 2"},
        {"rho_text", "market_equilibrium", {market_with("rho", text("half"))},
         "newspaper:badMarket", "market field 'rho' must be a number; it is text"},
        {"quality_short", "market_equilibrium", {market_with("quality", row({0.1, 0.2}))},
         "newspaper:badMarket",
         "market field 'quality' must hold, for each of the 4 papers, a finite quality term; it has 2 "
         "values"},
        {"quality_infinite", "market_equilibrium", {market_with("quality", row({0.1, INFINITY, 0, 0}))},
         "newspaper:badMarket",
         "market field 'quality' must hold, for each of the 4 papers, a finite quality term; value 2 is "
         "Inf"},
        {"alpha_negative", "market_equilibrium", {market_with("alpha", scalar(-1))},
         "newspaper:badMarket",
         "market field 'alpha' must be positive: utility falls by alpha per unit of price; it is -1"},
        {"gamma_nan", "market_equilibrium", {market_with("gamma_diff", scalar(NAN))},
         "newspaper:badMarket", "market field 'gamma_diff' must be finite; it is NaN"},
        {"a_h_struct", "market_equilibrium", {market_with("a_h", structure({{"x", scalar(1)}}))},
         "newspaper:badMarket", "market field 'a_h' must be a number; it is a struct"},
        {"MC_empty", "market_equilibrium", {market_with("MC", standin::empty())},
         "newspaper:badMarket", "market field 'MC' must be one number or one for each of the 4 papers; it has 0 values"},
        // Options.
        {"option_name_not_text", "market_equilibrium", {m, scalar(1), scalar(2)},
         "newspaper:badOption", "options come as name/value pairs: argument 2 should be a name; it is a double array"},
        {"unknown_option", "market_equilibrium", {m, text("tolerance"), scalar(1e-6)},
         "newspaper:badOption",
         "'tolerance' is not one of the options: owner, ad_group, cost, start, tol, max_evaluations, display, "
         "starts"},
        {"option_without_value", "market_equilibrium", {m, text("owner")},
         "newspaper:badOption", "options come as name/value pairs: 'owner' has no value"},
        {"owner_text", "market_equilibrium", {m, text("owner"), text("1123")},
         "newspaper:badOwner", "option 'owner' must be labels, one per paper: numbers or a cell array of text; it is text"},
        {"owner_short", "market_equilibrium", {m, text("owner"), row({1, 1, 2})},
         "newspaper:badOwner", "option 'owner' must give a label for each of the 4 papers; it has 3 values"},
        {"owner_nan", "market_equilibrium", {m, text("owner"), row({1, NAN, 2, 3})},
         "newspaper:badOwner",
         "option 'owner' must give a finite label for each of the 4 papers; value 2 is NaN"},
        {"owner_cell_of_numbers", "market_equilibrium",
         {m, text("owner"), standin::cell(1, 4, {text("a"), scalar(2), text("b"), text("c")})},
         "newspaper:badOwner",
         "option 'owner' as a cell array must hold one text of at most 63 characters per paper; value 2 is not"},
        {"ad_group_short_cell", "market_equilibrium",
         {m, text("ad_group"), standin::cell(1, 3, {text("a"), text("a"), text("b")})},
         "newspaper:badAdGroup", "option 'ad_group' must give a label for each of the 4 papers; it has 3 values"},
        {"cost_short", "market_equilibrium", {m, text("cost"), row({0.2, 0.3})},
         "newspaper:badCost", "option 'cost' must be one price or one for each of the 4 papers; it has 2 values"},
        {"MC_short", "market_equilibrium", {market_with("MC", row({0.2, 0.3}))},
         "newspaper:badMarket", "market field 'MC' must be one number or one for each of the 4 papers; it has 2 values"},
        {"start_short", "market_equilibrium", {m, text("start"), row({0.3, 0.3})},
         "newspaper:badOption", "option 'start' must be one price or one for each of the 4 papers; it has 2 values"},
        {"start_nan", "market_equilibrium", {m, text("start"), row({0.3, NAN, 0.3, 0.3})},
         "newspaper:badOption", "option 'start' must be finite; value 2 is NaN"},
        {"start_text", "market_equilibrium", {m, text("start"), text("low")},
         "newspaper:badOption", "option 'start' must be numeric; it is text"},
        {"tol_zero", "market_equilibrium", {m, text("tol"), scalar(0)},
         "newspaper:badOption", "option 'tol' must lie between 0 and 1; it is 0"},
        {"tol_vector", "market_equilibrium", {m, text("tol"), row({1e-6, 1e-8})},
         "newspaper:badOption", "option 'tol' must be one number; it is 1 x 2"},
        {"max_evaluations_fraction", "market_equilibrium", {m, text("max_evaluations"), scalar(2.5)},
         "newspaper:badOption", "option 'max_evaluations' must be a whole number from 1 to 1000000000; it is 2.5"},
        {"max_evaluations_logical", "market_equilibrium", {m, text("max_evaluations"), of_kind(kind::logical, scalar(1))},
         "newspaper:badOption",
         "option 'max_evaluations' must be a whole number from 1 to 1000000000; it is a logical array"},
        {"starts_logical", "market_equilibrium", {m, text("Starts"), of_kind(kind::logical, scalar(1))},
         "newspaper:badOption", "option 'starts' must be a whole number from 1 to 10000; it is a logical array"},
        {"starts_zero", "market_equilibrium", {m, text("starts"), scalar(0)},
         "newspaper:badOption", "option 'starts' must be a whole number from 1 to 10000; it is 0"},
        {"starts_too_many", "market_equilibrium", {m, text("starts"), scalar(20000)},
         "newspaper:badOption", "option 'starts' must be a whole number from 1 to 10000; it is 20000"},
        {"display_number", "market_equilibrium", {m, text("display"), scalar(1)},
         "newspaper:badOption", "option 'display' must be 'off', 'iter' or 'final'; it is a double array"},
        {"display_unknown", "market_equilibrium", {m, text("display"), text("verbose")},
         "newspaper:badOption", "option 'display' must be 'off', 'iter' or 'final'; it is 'verbose'"},
        {"demand_option_unknown", "market_demand", {m, scalar(0.3), text("start"), scalar(0.3)},
         "newspaper:badOption", "'start' is not one of the options: owner, ad_group, cost"},
        // Prices of market_demand.
        {"price_short", "market_demand", {m, row({0.3, 0.3})},
         "newspaper:badPrice", "the price must be one price or one for each of the 4 papers; it has 2 values"},
        {"price_infinite", "market_demand", {m, row({0.3, 0.3, -INFINITY, 0.3})},
         "newspaper:badPrice", "the price must be finite; value 3 is -Inf"},
        {"price_struct", "market_demand", {m, m}, "newspaper:badPrice", "the price must be numeric; it is a struct"},
    };
}

// Empty, because a case needs no set-up beyond its parameter.
class Refusals : public ::testing::TestWithParam<refusal> {};

TEST_P(Refusals, NameTheCauseUnderAnIdentifier)
{
    // Called straight through the host and not through call_ok, since the call is meant to fail.
    const refusal& c = GetParam();
    const auto r = standin::call(plugin_named(c.entry), c.nlhs, c.args);
    EXPECT_TRUE(r.aborted);
    // A refusal must also leave the host without complaints, such as a wrong use of its interface
    // on the way out.
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
    EXPECT_EQ(r.error_id, c.identifier);
    // The whole message is compared, including the name of the field, the number of papers and the
    // position of the wrong value, which counts from 1: in tau = 0, 2, 1, 1 it is value 2.
    EXPECT_EQ(r.error, c.message);
    // Nothing may be printed before the refusal.
    EXPECT_EQ(r.console, "");
}

// ---------------------------------------------------------------------------
// What is accepted.

TEST(NewspaperMarket, CompletesAndNormalises)
{
    // From name/value pairs, names in any case: every field, in order, as columns
    // of doubles; the plain model has an empty 'morning' and zero time-of-day terms.
    const matrix& m = demo_market();
    // Turns the struct into the argument list name, value, name, value. In a 1 x 1 struct the
    // element at index f belongs to the field name at f.
    std::vector<matrix> pairs;
    for (std::size_t f = 0; f < m.fields.size(); ++f) {
        // MC is given as mc, and has to come back under its proper spelling.
        pairs.push_back(text(m.fields[f] == "MC" ? "mc" : m.fields[f]));
        pairs.push_back(m.elements[f]);
    }
    const auto r = call_ok("newspaper_market", 1, pairs);
    ASSERT_FALSE(r.outputs.empty());
    const matrix& s = r.outputs[0];
    // Sixteen fields from the thirteen given: morning, beta_me and gamma_same_me are filled in.
    // The order is the model's own, whatever the order of the pairs.
    EXPECT_EQ(s.fields, (std::vector<std::string>{"tau", "morning", "rho", "quality", "beta_0", "alpha", "beta_1",
                                                  "beta_2", "beta_3", "beta_me", "gamma_same", "gamma_diff",
                                                  "gamma_same_me", "a_h", "a_l", "MC"}));
    // The affiliations went in as a 1 x 4 row and come back as a 4 x 1 column.
    EXPECT_EQ(field(s, "tau").dims, (std::vector<std::size_t>{4, 1}));
    EXPECT_EQ(field(s, "tau").values, (vec{0, 0, 1, 1}));
    EXPECT_EQ(field(s, "morning").count(), 0u);
    EXPECT_EQ(field(s, "beta_me").values, vec{0});
    EXPECT_EQ(field(s, "MC").values, vec{0.2});
    // Its result is a market: the same struct back.
    const auto again = call_ok("newspaper_market", 1, {s});
    // Compared first, because the loop indexes both lists by the fields of the first result. A
    // completed market has an empty morning and zero time-of-day terms, and these must be accepted
    // as the plain model when given back.
    EXPECT_EQ(again.outputs[0].elements.size(), s.elements.size());
    for (std::size_t f = 0; f < s.fields.size(); ++f)
        EXPECT_EQ(again.outputs[0].elements[f].values, s.elements[f].values) << s.fields[f];
    // A struct with some fields changed by name/value pairs.
    const auto changed = call_ok("newspaper_market", 1, {s, text("rho"), scalar(0.6), text("morning"), row({1, 1, 0, 0}),
                                                         text("beta_me"), scalar(0.2), text("gamma_same_me"), scalar(0)});
    // The pairs win over the struct's own fields, and giving morning turns a plain market into a
    // time-of-day one.
    EXPECT_EQ(field(changed.outputs[0], "rho").values, vec{0.6});
    EXPECT_EQ(field(changed.outputs[0], "morning").values, (vec{1, 1, 0, 0}));
    EXPECT_EQ(field(changed.outputs[0], "beta_me").values, vec{0.2});
}

TEST(MarketEquilibrium, AcceptsLogicalIntegerAndSingleValues)
{
    // The reference result, from inputs that are all doubles.
    const matrix want = solved(demo_daypart_market(), {text("owner"), row({1, 1, 2, 3})});
    matrix m = demo_daypart_market();
    m = with_field(m, "tau", of_kind(kind::logical, row({0, 0, 1, 1})));
    // A column here where the reference has a row, and small integers in place of doubles: the
    // orientation and the type must not matter.
    m = with_field(m, "morning", of_kind(kind::uint8, column({1, 0, 1, 0})));
    m = with_field(m, "MC", of_kind(kind::single_float, scalar(0.25)));  // not exact in single precision
    m = with_field(m, "MC", of_kind(kind::int32, scalar(0)));
    m = with_field(m, "MC", scalar(0.2));
    // Option names in capitals, labels as int32, a count as uint8, and the text value OFF in
    // capitals too. A logical count is a different matter and is refused, as the case
    // starts_logical shows.
    const matrix got = solved(m, {text("OWNER"), of_kind(kind::int32, row({1, 1, 2, 3})), text("starts"),
                                  of_kind(kind::uint8, scalar(1)), text("Display"), text("OFF")});
    // Equal to the bit, because 0, 1 and the labels are held exactly in each of these types, so
    // the solver sees the same numbers.
    EXPECT_EQ(field(got, "price").values, field(want, "price").values);
    // A single-precision value is read as the number it holds.
    const matrix half = with_field(demo_market(), "rho", of_kind(kind::single_float, scalar(0.5)));
    // 0.5 is a power of two and so exact in single precision, which allows an exact comparison.
    // The stored field must be a double whatever type came in.
    const matrix s = call_ok("newspaper_market", 1, {half}).outputs[0];
    EXPECT_EQ(field(s, "rho").values, vec{0.5});
    EXPECT_EQ(field(s, "rho").type, kind::real_double);
}

// ---------------------------------------------------------------------------
// Warnings: each under its identifier, and silenced by it.

TEST(Warnings, CarryIdentifiersAndCanBeTurnedOff)
{
    // A field the model does not know is a warning in a struct, while the same name in a
    // name/value pair is refused, as the case unknown_field_name shows. A struct may thus carry
    // notes of its own, and a misspelt pair is still caught.
    const matrix m = with_field(demo_market(), "name", text("demo"));
    const auto warned = call_ok("market_demand", 1, {m, scalar(0.3)});
    // Ends the test before warnings[0] is read from an empty list.
    ASSERT_EQ(warned.warnings.size(), 1u);
    EXPECT_EQ(warned.warnings[0].identifier, "newspaper:unknownField");
    EXPECT_EQ(warned.warnings[0].message, "market field 'name' is not part of the model and is left out");
    // The host drops warnings by identifier, as a user would turn them off, so the identifier is
    // part of what callers depend on.
    standin::call_options quiet;
    quiet.disabled_warnings = {"newspaper:unknownField"};
    // Called directly, since the options have to be passed. The call must still succeed: silencing
    // the warning changes nothing else.
    const auto silent = standin::call(plugin_named("market_demand"), 1, {m, scalar(0.3)}, quiet);
    EXPECT_FALSE(silent.aborted);
    EXPECT_TRUE(silent.warnings.empty());

    // No verified equilibrium (at this cost the equilibrium's readership,
    // about exp(-2.5 * 1000), underflows, and one evaluation per start): the
    // solve ends with a warning that repeats its message.
    const std::vector<matrix> unmet{market_with("MC", scalar(1000)), text("max_evaluations"), scalar(1)};
    // Ending without an equilibrium is a result and not an error, so call_ok is right here: the
    // caller gets a struct with exit_flag 0 and a warning.
    const auto stopped = call_ok("market_equilibrium", 1, unmet);
    ASSERT_EQ(stopped.warnings.size(), 1u);
    EXPECT_EQ(stopped.warnings[0].identifier, "newspaper:notVerified");
    const matrix& r = stopped.outputs[0];
    EXPECT_EQ(field(r, "exit_flag").values, vec{0});
    // The warning and the field carry one text, so a caller who has silenced the warning can still
    // read the reason.
    EXPECT_EQ(stopped.warnings[0].message, field(r, "message").text());
    EXPECT_EQ(field(field(r, "diagnostics"), "verified").values, vec{0});
    // Only verified equilibria are listed, so the list is empty even though the solver evaluated a
    // point.
    EXPECT_EQ(field(r, "equilibria").count(), 0u);
    // Replaces the earlier list, so only this identifier is now turned off.
    quiet.disabled_warnings = {"newspaper:notVerified"};
    EXPECT_TRUE(standin::call(plugin_named("market_equilibrium"), 1, unmet, quiet).warnings.empty());
}

TEST(Warnings, LargeMarket)
{
    // Twenty-one papers: market_demand's reports take every reading set. The
    // warning comes before the work, so the call is cut short at its first
    // allocation after it. market_equilibrium prices by class counts and
    // does not warn.
    matrix m = demo_market();
    // tau sets the number of papers and quality must have as many values, so the two are always
    // changed together. Each further paper doubles the reading sets: 2^21 is 2,097,152.
    m = with_field(m, "tau", row(vec(21, 0)));
    m = with_field(m, "quality", row(vec(21, 0)));
    EXPECT_TRUE(standin::call(plugin_named("market_equilibrium"), 1, {m}, {1}).warnings.empty());
    for (const char* entry : {"market_demand"}) {
        bool seen = false;
        // Lets allocation k fail for k = 1, 2, 3 and so on until the warning has been seen. Small
        // k stop the call before the warning, and the first k that shows it stops the call soon
        // after, so the large computation is not run. The limit of 40 keeps a missing warning from
        // turning into an endless loop.
        for (long k = 1; k < 40 && !seen; ++k) {
            std::vector<matrix> args{m};
            // market_demand needs a price as its second argument; without it the call would be
            // refused for the wrong reason.
            if (std::string(entry) == "market_demand") args.push_back(scalar(0.3));
            const auto r = standin::call(plugin_named(entry), 1, args, {k});
            // Every attempt must end in an error, with or without the warning, and the next check
            // asks that it ends cleanly.
            EXPECT_TRUE(r.aborted) << entry << " allocation " << k;
            EXPECT_TRUE(r.faults.empty()) << entry << " allocation " << k;
            if (!r.warnings.empty()) {
                EXPECT_EQ(r.warnings[0].identifier, "newspaper:largeMarket");
                seen = true;
            }
        }
        // Fails if no attempt up to allocation 39 gave the warning.
        EXPECT_TRUE(seen) << entry;
    }
    // Twenty papers: no warning.
    m = with_field(m, "tau", row(vec(20, 0)));
    m = with_field(m, "quality", row(vec(20, 0)));
    // The twelfth allocation fails, which spares the work over 2^20 reading sets. The call is
    // therefore expected to abort, and what counts is that no warning was given by then.
    const auto r = standin::call(plugin_named("market_demand"), 1, {m, scalar(0.3)}, {12});
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.warnings.empty());
}

// ---------------------------------------------------------------------------
// The display and the search.

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Each pass takes the text up to the next newline and goes on behind it. Text after the last
    // newline is dropped, so "a\nb\n" and "a\nb\nc" both give a and b; an empty line is kept as an
    // empty string.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(Display, OffFinalIter)
{
    const matrix m = demo_market();
    // The display is off unless asked for, so leaving the option out and giving off must both
    // print nothing.
    EXPECT_EQ(call_ok("market_equilibrium", 1, {m}).console, "");
    EXPECT_EQ(call_ok("market_equilibrium", 1, {m, text("display"), text("off")}).console, "");
    const auto fin = call_ok("market_equilibrium", 1, {m, text("display"), text("final")});
    // The count is read from the result and put in the expected text, so the test does not depend
    // on how many evaluations the solver takes. The total profit, in contrast, is fixed to ten
    // decimals.
    const double evaluations = field(field(fin.outputs[0], "diagnostics"), "evaluations").values[0];
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "start 1: verified equilibrium, total profit 0.3082727162, %.0f evaluations\n"
                  "1 distinct verified equilibrium from 1 start, %.0f evaluations\n",
                  evaluations, evaluations);
    EXPECT_EQ(fin.console, summary);
    // Every evaluation on a line of its own under a header, then the summary.
    const auto iter = call_ok("market_equilibrium", 1, {m, text("display"), text("iter")});
    const auto lines = lines_of(iter.console);
    // One header line, one line per evaluation and two lines of summary make the 3. With 6
    // evaluations there would be 9 lines: 0 the header, 1 to 6 the evaluations, 7 and 8 the
    // summary.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(evaluations) + 3);
    EXPECT_EQ(lines[0], "  start  evaluation        max |G|      max |G/S|");
    for (std::size_t k = 1; k <= static_cast<std::size_t>(evaluations); ++k) {
        int start = 0, evaluation = 0;
        double raw = 0, scaled = 0;
        // All four numbers must be read, or the test ends here; otherwise the checks below would
        // run on the zeros set above.
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "%d %d %lf %lf", &start, &evaluation, &raw, &scaled), 4) << lines[k];
        // Only one start was made, so its number stays 1 while the evaluations count up from 1
        // without a gap.
        EXPECT_EQ(start, 1);
        EXPECT_EQ(evaluation, static_cast<int>(k));
        // The second column is G divided by S. With S at most 1 the division cannot make it
        // smaller.
        EXPECT_LE(raw, scaled);  // no paper reaches every household
        // Each row is as wide as the header, which keeps the columns aligned.
        EXPECT_EQ(lines[k].size(), lines[0].size());
    }
    // The summary is the same text in both modes. lines_of removed the newlines, so they are put
    // back before comparing.
    EXPECT_EQ(lines[lines.size() - 2] + "\n" + lines.back() + "\n", fin.console);
    // The last evaluations are at the root.
    double last = 1;
    std::sscanf(lines[static_cast<std::size_t>(evaluations)].c_str(), "%*d %*d %*f %lf", &last);
    EXPECT_LT(last, 1e-14);
}

// Joint cover prices with per-paper advertising prices: exclusive readers fetch
// a_h, and the joint owner's profit has a maximum with either paper cheap and
// the other priced almost out.
matrix two_maxima_market()
{
    // Both papers have the same affiliation and nearly the same quality, -0.458 and -0.44, so the
    // two maxima are near mirror images but not equally profitable. That difference is what gives
    // the order by profit something to decide, so these digits should not be rounded.
    return structure({{"tau", row({1, 1})},
                      {"rho", scalar(0.57122621690535891)},
                      {"quality", row({-0.45835544897229957, -0.44})},
                      {"beta_0", scalar(-1.1159986017646535)},
                      {"alpha", scalar(2.6276431428003004)},
                      {"beta_1", scalar(-0.99681201979319489)},
                      {"beta_2", scalar(3.5695532794462448)},
                      {"beta_3", scalar(-2.7279033061472777)},
                      {"gamma_same", scalar(-0.32497581671035825)},
                      {"gamma_diff", scalar(1.6572570336536749)},
                      {"a_h", scalar(2.0182681563894005)},
                      {"a_l", scalar(0.20820069047533837)},
                      {"MC", scalar(0.42767265837360197)}});
}

TEST(Search, EveryDistinctVerifiedEquilibriumMostProfitableFirst)
{
    // One owner label for both papers joins the cover prices, while ad_group is left out and the
    // advertising prices stay separate. Six starts are asked for so that both maxima are reached.
    const auto r = call_ok("market_equilibrium", 1,
                           {two_maxima_market(), text("owner"), row({1, 1}), text("starts"), scalar(6)});
    const matrix& s = r.outputs[0];
    EXPECT_EQ(field(s, "exit_flag").values, vec{1});
    EXPECT_EQ(field(field(s, "diagnostics"), "starts").values, vec{6});
    const matrix& e = field(s, "equilibria");
    // Six starts but two entries: starts that end at the same equilibrium are reported once. The
    // test ends here on another count, since entries 0 and 1 are read below.
    ASSERT_EQ(e.count(), 2u);
    EXPECT_EQ(e.dims, (std::vector<std::size_t>{2, 1}));
    EXPECT_GT(field(e, "total_profit", 0).values[0], field(e, "total_profit", 1).values[0]);
    // The equilibrium at the top level of the result is the first of the list, the most profitable
    // one.
    EXPECT_EQ(field(e, "price", 0).values, field(s, "price").values);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_LT(field(e, "scaled_residual", k).values[0], 1e-13);
    // Mirror images: one paper cheap, the other dear.
    const vec& a = field(e, "price", 0).values;
    const vec& b = field(e, "price", 1).values;
    // The product is negative only if different papers are the cheap one in the two equilibria,
    // and its size asks for wide gaps: gaps of 0.6 and -0.6 give -0.36 and pass, gaps of 0.4 and
    // -0.4 give -0.16 and fail.
    EXPECT_LT((a[0] - a[1]) * (b[0] - b[1]), -0.25);
    EXPECT_NE(field(s, "message").text().find("2 distinct verified equilibria from 6 starts"), std::string::npos);
    // One start asked for: one owner of both papers still runs every fixed
    // start and reports its most profitable maximum.
    const auto one = call_ok("market_equilibrium", 1, {two_maxima_market(), text("owner"), row({1, 1})});
    // Exact equality, so the shorter call must not merely find the same maximum but arrive at the
    // same bits.
    EXPECT_EQ(field(one.outputs[0], "price").values, field(s, "price").values);
}

// A market whose start ranges have no width (alpha so large that the markup
// vanishes, no advertising value): every start but the caller's is the
// caller's own, and the search ends after that one (a fuzzed call searched on
// without end), with one owner of every paper too.
TEST(Search, EndsWhenEveryStartIsTheCallers)
{
    // The advertising values are set to zero as well, because they would otherwise give the start
    // range a width of their own.
    matrix m = with_field(demo_market(), "alpha", scalar(1e200));
    m = with_field(m, "a_h", scalar(0));
    m = with_field(m, "a_l", scalar(0));
    // Three ways to set the number of starts: the default, one owner of all papers, which brings
    // in the fixed starts, and five asked for.
    for (const auto& options : {std::vector<matrix>{}, std::vector<matrix>{text("owner"), row({1, 1, 1, 1})},
                                std::vector<matrix>{text("starts"), scalar(5)}}) {
        std::vector<matrix> args{m};
        args.insert(args.end(), options.begin(), options.end());
        const auto r = standin::call(plugin_named("market_equilibrium"), 1, args);
        EXPECT_TRUE(r.faults.empty());
        ASSERT_FALSE(r.aborted) << r.error;
        // A single start is reported in each case, even where five were asked for: a start equal
        // to the caller's is not run again.
        EXPECT_EQ(field(field(r.outputs[0], "diagnostics"), "starts").values, vec{1});
    }
}

// ---------------------------------------------------------------------------
// Allocation failures at every point end the call cleanly.

TEST(Allocations, EveryFailureEndsTheCallCleanly)
{
    // The time-of-day market is used because it fills every field, morning included, so the sweep
    // passes through the handling of each.
    sweep_allocation_failures("newspaper_market", 1, {demo_daypart_market()});
    sweep_allocation_failures("market_demand", 1, {demo_market(), scalar(0.3), text("ad_group"), row({1, 1, 2, 2})});
    // Two papers keep each solve short, as the sweep repeats the call for every allocation. tau
    // and quality are shortened together, because a market whose lengths disagree would be refused
    // before reaching the solver.
    matrix two = with_field(demo_market(), "tau", row({0, 1}));
    two = with_field(two, "quality", row({0.2, 0.1}));
    sweep_allocation_failures("market_equilibrium", 1, {two, text("owner"), row({1, 1}), text("starts"), scalar(2)});
    // Ten papers by class counts: a merger beside a joint operating agreement.
    matrix ten = with_field(demo_market(), "tau", row({0, 1, 1, 0, 1, 0, 0, 1, 1, 0}));
    ten = with_field(ten, "quality", row({0.2, 0.1, 0.3, -0.1, 0.0, 0.2, 0.1, -0.2, 0.3, 0.1}));
    // Papers 1 and 2 share an owner and papers 4, 5 and 6 an advertising group, so the two
    // groupings join different papers and both are partial.
    sweep_allocation_failures("market_equilibrium", 1,
                              {ten, text("owner"), row({1, 1, 2, 3, 4, 5, 6, 7, 8, 9}), text("ad_group"),
                               row({1, 2, 3, 4, 4, 4, 5, 6, 7, 8})});
    // With ten papers the report covers 2^10 = 1024 reading sets, still small enough to repeat for
    // every failed allocation.
    sweep_allocation_failures("market_demand", 1, {ten, scalar(0.3), text("owner"), row({1, 1, 2, 3, 4, 5, 6, 7, 8, 9})});
}

// Runs the test once per entry of refusals(), named after the case, as in
// Calls/Refusals.NameTheCauseUnderAnIdentifier/tau_two, so that a single refusal can be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Calls, Refusals, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

}  // namespace
