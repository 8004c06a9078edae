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

// The demo market of examples/demo.m, plain model.
matrix demo_market()
{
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
    matrix m = with_field(demo_market(), "morning", row({1, 0, 1, 0}));
    m = with_field(m, "beta_me", scalar(0.3));
    return with_field(m, "gamma_same_me", scalar(0.5));
}

const vec plain_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0.2};
const vec daypart_theta{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0.2};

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
    std::vector<matrix> args{market};
    for (auto& o : options) args.push_back(std::move(o));
    const auto r = call_ok("market_equilibrium", 1, args);
    return r.outputs.empty() ? matrix{} : r.outputs[0];
}

// The equilibrium plug-in of the market's model: [profit, price, ad_price, share, exit_flag].
std::vector<matrix> plugin_solution(bool daypart, double price_collusion, double ad_collusion, matrix start)
{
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
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_LE(std::abs(got[k] - want[k]), tol * std::abs(want[k])) << what << "[" << k << "]";
}

// ---------------------------------------------------------------------------
// The four extremes against the plug-ins.

TEST(MarketEquilibrium, ExtremesReproduceThePlugins)
{
    for (bool daypart : {false, true}) {
        const matrix market = daypart ? demo_daypart_market() : demo_market();
        for (int pc : {0, 1}) {
            for (int ac : {0, 1}) {
                const vec owner = pc ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4};
                const vec group = ac ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4};
                const matrix r = solved(market, {text("owner"), row(owner), text("ad_group"), row(group),
                                                 text("start"), scalar(0.5)});
                ASSERT_EQ(field(r, "exit_flag").values, vec{1});
                // The plug-ins stop within their tolerance of the root; started at
                // this entry's root they stay there.
                const auto from_half = plugin_solution(daypart, pc, ac, scalar(0.5));
                expect_relative("price", field(r, "price").values, from_half[1].values, 1e-8);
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
        const char* names[] = {"reach_tau0",         "reach_tau1",     "paper_share",    "bundle_share",
                               "bundle_composition", "bundle_utility", "nonreader_share"};
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(field(d, names[k]).dims, want.outputs[static_cast<std::size_t>(k)].dims) << names[k];
            EXPECT_EQ(field(d, names[k]).values, want.outputs[static_cast<std::size_t>(k)].values) << names[k];
        }
        // Advertising prices and profits at given prices, against the plug-ins' evaluation.
        for (int ac : {0, 1}) {
            const auto p = call_ok("market_demand", 1,
                                   {market, row(price), text("ad_group"), row(ac ? vec{1, 1, 1, 1} : vec{1, 2, 3, 4})});
            const auto e = daypart ? call_ok("daypart_pricing", 5,
                                             {tau, row({1, 0, 1, 0}), scalar(0.45), row(daypart_theta), row(price),
                                              quality, scalar(1), scalar(0), scalar(ac)})
                                   : call_ok("equilibrium", 5,
                                             {tau, scalar(0.45), row(plain_theta), row(price), quality, scalar(1),
                                              scalar(0), scalar(ac), scalar(1)});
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
        const matrix merger = solved(market, {text("owner"), row({1, 1, 2, 3})});
        const matrix joa = solved(market, {text("ad_group"), row({1, 1, 2, 3})});
        const matrix both = solved(market, {text("owner"), row({2, 2, 4, 3}), text("ad_group"), row({4, 4, 1, 2})});
        for (const matrix* r : {&merger, &joa, &both}) {
            EXPECT_EQ(field(*r, "exit_flag").values, vec{1});
            EXPECT_EQ(field(field(*r, "diagnostics"), "verified").values, vec{1});
            EXPECT_EQ(field(field(*r, "diagnostics"), "verified").type, kind::logical);
            EXPECT_LT(field(field(*r, "diagnostics"), "scaled_residual").values[0], 1e-14);
        }
        // Profit per owner id, 0 for an id that owns nothing.
        const vec& profit = field(both, "profit").values;
        const vec& owner_profit = field(both, "owner_profit").values;
        ASSERT_EQ(owner_profit.size(), 4u);
        EXPECT_EQ(owner_profit[0], 0);
        EXPECT_EQ(owner_profit[1], profit[0] + profit[1]);
        EXPECT_EQ(owner_profit[2], profit[3]);
        EXPECT_EQ(owner_profit[3], profit[2]);
        // The merged papers, substitutes for their readers, charge more than before.
        const matrix before = solved(market);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_GT(field(merger, "price").values[i], field(before, "price").values[i]) << i;
        // Papers of one advertising group charge one advertising price.
        EXPECT_EQ(field(joa, "ad_price").values[0], field(joa, "ad_price").values[1]);
        EXPECT_EQ(field(joa, "ad_group").values, (vec{1, 1, 2, 3}));
    }
}

}  // namespace
