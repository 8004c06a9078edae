// The post_estimation_mex entry end to end through the stand-in host: every task
// in both models, the arguments it refuses, and failed allocations.
#include <cmath>
#include <string>

#include "plugin_fixture.h"

namespace {

using standin::column;
using standin::empty;
using standin::kind;
using standin::matrix;
using standin::of_kind;
using standin::row;
using standin::scalar;

// The order is that of the market fields: beta_0, alpha, beta_1 to beta_3, gamma_same, gamma_diff,
// a_h, a_l, MC. The time-of-day vector inserts beta_me as its sixth value and gamma_same_me as its
// ninth, so later entries shift.
const std::vector<double> plain_theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};
const std::vector<double> daypart_theta{1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1};

// Positions of the twelve arguments of a single call. They index the vector that `args` returns,
// so both lists must keep the same order.
enum { task, tau, morning, rho, theta, quality, price, owner, ad_group, cost, target, options };

// Three papers; `task` and its options, everything else a valid market.
std::vector<matrix> args(double t, bool daypart, std::vector<double> opt = {})
{
    // Papers 1 and 3 share type and owner, paper 2 differs in both, and each paper is its own
    // advertising group. `target` is read according to the task: observed readership for the
    // inversion (task 3), new prices for the surplus (task 4).
    return {scalar(t),
            row({0, 1, 0}),
            daypart ? row({1, 0, 0}) : empty(),
            scalar(0.4),
            row(daypart ? daypart_theta : plain_theta),
            column({0.1, 0.3, -0.2}),
            row({0.8, 0.9, 0.7}),
            row({1, 2, 1}),
            row({1, 2, 3}),
            row({0.1, 0.2, 0.1}),
            row({0.3, 0.2, 0.25}),
            row(std::move(opt))};
}

// Replaces argument k in a copy. The list is taken by value, so calls can be nested to change
// several arguments and the caller's list stays as it was.
std::vector<matrix> with(std::vector<matrix> a, std::size_t k, matrix m)
{
    a[k] = std::move(m);
    return a;
}

// The options each task needs.
std::vector<double> options_of(int t)
{
    // Tasks 3 and 5 begin with a tolerance and a count; the third option of task 5 is the number
    // of starts. Tasks 1 and 4 take none and get an empty row.
    switch (t) {
    case 2: return {0};
    case 3: return {1e-12, 50, 0};
    case 5: return {1.4901161193847656e-08, 400, 1};
    default: return {};
    }
}

// Indexed by task number; entry 0 is a filler, since the tasks that use this table start at 1.
const int result_count[] = {0, 10, 6, 3, 2, 7};

// Every result of the single call in its shape, three papers of two owners:
// per paper, n x 3n blocks, per owner, and each task's info as a row.
TEST(PostEstimationPlugin, EveryResultHasItsShape)
{
    using shape = std::pair<std::size_t, std::size_t>;
    // Also indexed by task, with an empty list for 0. The {2, 1} of task 5 is the result per
    // owner, as three papers have two owners here. The {0, 1} of task 2 is a result that must be
    // present yet hold nothing.
    const std::vector<std::vector<shape>> shapes = {
        {},
        {{3, 1}, {3, 3}, {3, 9}, {3, 9}, {3, 9}, {3, 3}, {3, 3}, {3, 3}, {3, 1}, {3, 1}},
        {{3, 1}, {0, 1}, {3, 1}, {1, 3}, {3, 1}, {3, 1}},
        {{3, 1}, {3, 1}, {1, 5}},
        {{3, 1}, {3, 1}},
        {{3, 1}, {3, 1}, {3, 3}, {3, 1}, {2, 1}, {3, 1}, {1, 15}}};
    for (int t = 1; t <= 5; ++t) {
        SCOPED_TRACE("task " + std::to_string(t));
        const auto r = call_ok("post_estimation_mex", result_count[t], args(t, false, options_of(t)));
        // The number of results has to match before the loop, which uses the same k for both
        // lists.
        ASSERT_EQ(r.outputs.size(), shapes[static_cast<std::size_t>(t)].size());
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
            EXPECT_EQ(r.outputs[k].rows(), shapes[static_cast<std::size_t>(t)][k].first) << "result " << k;
            EXPECT_EQ(r.outputs[k].cols(), shapes[static_cast<std::size_t>(t)][k].second) << "result " << k;
        }
    }
}

TEST(PostEstimationPlugin, EveryTaskInBothModels)
{
    for (bool daypart : {false, true}) {
        for (int t = 1; t <= 5; ++t) {
            SCOPED_TRACE(std::string(daypart ? "daypart" : "plain") + " task " + std::to_string(t));
            const auto r = call_ok("post_estimation_mex", result_count[t], args(t, daypart, options_of(t)));
            ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(result_count[t]));
            // Empty results pass this loop untouched, since they have no values to test; their
            // shape is checked in the test above.
            for (const auto& o : r.outputs)
                for (double v : o.values) EXPECT_TRUE(std::isfinite(v));
        }
        // Shapes of the responses: n x 3n blocks of type 0, type 1, all.
        const auto r = call_ok("post_estimation_mex", 10, args(1, daypart));
        EXPECT_EQ(r.outputs[2].rows(), 3u);
        EXPECT_EQ(r.outputs[2].cols(), 9u);
        // The inversion recovers the qualities from the readership at them.
        const auto d = call_ok("post_estimation_mex", 10, args(1, daypart));
        // Result 1 is a 3 x 3 matrix stored by column, so the elements from 6 on are its third
        // column, one value per paper. That column is what the inversion takes as observed
        // readership.
        std::vector<double> share(d.outputs[1].values.begin() + 6, d.outputs[1].values.end());
        // The starting qualities are set to zero, so the values found below cannot simply be the
        // input handed back.
        const auto q = call_ok("post_estimation_mex", 3,
                               with(with(args(3, daypart, options_of(3)), target, row(share)), quality,
                                    column({0, 0, 0})));
        // The first entry of the info row has to be 1 before the qualities mean anything, hence an
        // assertion that stops the test.
        ASSERT_EQ(q.outputs[2].values[0], 1.0);
        EXPECT_NEAR(q.outputs[0].values[0], 0.1, 1e-12);
        EXPECT_NEAR(q.outputs[0].values[1], 0.3, 1e-12);
        EXPECT_NEAR(q.outputs[0].values[2], -0.2, 1e-12);
        // Surplus without new prices: no change.
        const auto s = call_ok("post_estimation_mex", 2, with(args(4, daypart), target, empty()));
        // With no new prices the second result is empty rather than a row of zeros.
        EXPECT_EQ(s.outputs[1].values.size(), 0u);
    }
}

TEST(PostEstimationPlugin, RefusesArgumentsItCannotUse)
{
    struct refusal {
        std::vector<matrix> a;
        std::string message;
    };
    // Every case starts from a valid list and spoils one argument, so the message shows which
    // check caught it. Ids must start at 1 without gaps: {1, 3, 3} lacks 2 and {0, 1, 2} starts
    // too low. In the theta cases the second value, alpha, is 0 or negative.
    const std::vector<refusal> refusals = {
        {with(args(1, false), task, scalar(6)), "the task should be 1 to 5."},
        {with(args(1, false), task, scalar(1.5)), "the task should be 1 to 5."},
        {with(args(1, false), tau, of_kind(kind::int32, row({0, 1, 0}))),
         "every argument should be a real double array."},
        {with(args(1, false), tau, empty()), "tau should be a vector of 1 to 26 papers."},
        {with(args(1, false), theta, row({1, 2, 3})),
         "theta should have 10 (plain model) or 12 values (time-of-day model)."},
        {with(args(1, true), morning, empty()),
         "tau, morning, quality, price and theta should be finite vectors of their lengths."},
        {with(args(1, false), price, row({0.8, NAN, 0.7})),
         "tau, morning, quality, price and theta should be finite vectors of their lengths."},
        {with(args(1, false), rho, scalar(1.5)), "rho should be a scalar in [0, 1]."},
        {with(args(1, false), theta, row({1, 0, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1})),
         "alpha should be positive."},
        {with(args(5, true, options_of(5)), theta, row({1, -1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1})),
         "alpha should be positive."},
        {with(args(1, false), ad_group, row({1, 3, 3})),
         "ad_group should hold dense ids 1, 2, ... of the papers."},
        {with(args(2, false, {0}), owner, row({1, 3, 1})),
         "owner should hold dense ids 1, 2, ... of the papers."},
        {with(args(2, false, {0}), owner, row({0, 1, 2})),
         "owner should hold dense ids 1, 2, ... of the papers."},
        {with(args(5, false, options_of(5)), cost, row({0.1})),
         "cost should be a finite vector with a value per paper."},
        {with(args(3, false, options_of(3)), target, row({0.1, 0.2})),
         "the observed readership should be a finite vector with a value per paper."},
        {args(3, false, {1e-12}), "too few options for the task."},
        // An empty 0 x 3 array holds no options, whatever its extents (a fuzzed call read past it).
        {with(args(5, false, options_of(5)), options, standin::real(0, 3, {})), "too few options for the task."},
        {with(args(2, false, {0}), options, standin::real(0, 1, {})), "too few options for the task."},
        {args(3, false, {1e-12, 1e300, 0}), "the tolerance should be in (0, 1) and the count in [0, 1e9]."},
        {args(5, false, {0, 10, 1}), "the tolerance should be in (0, 1) and the count in [0, 1e9]."},
        {args(5, false, {1e-8, 10}), "too few options for the task."},
        {args(5, false, {1e-8, 10, 0.5}), "the starts should be a whole number from 1 to 10000."},
    };
    for (const refusal& r : refusals) {
        // A single result is asked for, which every task can give, so the number of results is
        // never the reason for the refusal.
        const auto c = standin::call(plugin_named("post_estimation_mex"), 1, r.a);
        EXPECT_TRUE(c.aborted) << r.message;
        EXPECT_EQ(c.error, r.message);
        EXPECT_EQ(c.error_id, "newspaper:badArguments") << r.message;
        EXPECT_TRUE(c.faults.empty()) << r.message;
    }
    // The arguments are valid here; only the request is wrong, with four results wanted from a
    // task that has two.
    const auto more = standin::call(plugin_named("post_estimation_mex"), 4, args(4, false));
    EXPECT_EQ(more.error, "more results asked for than the task has.");
    // The number of arguments selects the form of the call: 12 for one market, 6 for a batch, 5 or
    // 7 for derivatives, 2 for the market check. A single argument matches none of them.
    const auto few = standin::call(plugin_named("post_estimation_mex"), 1, {scalar(1)});
    EXPECT_EQ(few.error, "post_estimation_mex takes 12 arguments (6 for a batch, 5 or 7 for derivatives, 2 for a "
                         "market check); call it through the toolbox functions.");
    EXPECT_EQ(few.error_id, "newspaper:badArguments");
}

// The demo market of examples/newspaper_demo.m as a struct, plain model.
matrix demo_market()
{
    return standin::structure({{"tau", row({0, 0, 1, 1})},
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

// Works for a field the demo already has, such as alpha, and for one it lacks, such as morning.
matrix demo_with(const char* name, matrix value) { return standin::with_field(demo_market(), name, std::move(value)); }

// The time-of-day model needs three further fields together. The list of bad markets below
// includes a plain market with beta_me alone and this one without gamma_same_me, and both are
// refused.
matrix daypart_demo()
{
    matrix m = demo_with("morning", row({1, 0, 1, 0}));
    m = standin::with_field(m, "beta_me", scalar(0.3));
    return standin::with_field(m, "gamma_same_me", scalar(0.5));
}

// The market check (post_estimation_mex(0, market)) reads a market as
// newspaper_market does: its every refusal, word for word and under its
// identifier.
TEST(PostEstimationPlugin, TheMarketCheckRefusesWhatNewspaperMarketRefuses)
{
    // Some cases sit just past a limit: 27 papers where 26 are allowed, a type of 2, a morning
    // value of 0.5. Others have the wrong form: a 2 x 2 tau, text, complex numbers, a plain array
    // in place of the struct, and a 2 x 1 struct array.
    const std::vector<matrix> bad = {
        standin::without_field(demo_market(), "alpha"),
        demo_with("tau", standin::text("0011")),
        demo_with("tau", standin::real(2, 2, {0, 0, 1, 1})),
        demo_with("tau", empty()),
        demo_with("tau", row(std::vector<double>(27, 0))),
        demo_with("tau", row({0, 2, 1, 1})),
        demo_with("tau", of_kind(kind::complex_double, row({0, 0, 1, 1}))),
        demo_with("rho", scalar(1.5)),
        demo_with("rho", scalar(NAN)),
        demo_with("rho", row({0.4, 0.5})),
        demo_with("quality", row({0.1, 0.2})),
        demo_with("quality", row({0.1, INFINITY, 0, 0})),
        demo_with("alpha", scalar(0)),
        demo_with("alpha", scalar(-2.5)),
        demo_with("gamma_diff", scalar(NAN)),
        demo_with("a_h", standin::structure({{"x", scalar(1)}})),
        demo_with("beta_me", scalar(0.3)),
        standin::with_field(daypart_demo(), "morning", row({1, 0.5, 0, 0})),
        standin::without_field(daypart_demo(), "gamma_same_me"),
        demo_with("MC", standin::text("low")),
        row({0, 1}),
        standin::matrix{kind::structure, {2, 1}, {}, demo_market().fields, {}},
    };
    for (std::size_t k = 0; k < bad.size(); ++k) {
        SCOPED_TRACE("market " + std::to_string(k));
        // The expected text is not written out but taken from market_equilibrium, given the same
        // struct, so the two plugins cannot drift apart in wording unnoticed.
        const auto reference = standin::call(plugin_named("market_equilibrium"), 1, {bad[k]});
        // If the reference accepted the market there would be no error to compare with, so the
        // test stops here.
        ASSERT_TRUE(reference.aborted);
        const auto r = standin::call(plugin_named("post_estimation_mex"), 6, {scalar(0), bad[k]});
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.error, reference.error);
        EXPECT_EQ(r.error_id, reference.error_id);
        // Comparing with the reference alone would also pass if both changed their identifier, so
        // it is fixed here as well.
        EXPECT_EQ(r.error_id, "newspaper:badMarket");
        EXPECT_TRUE(r.faults.empty());
    }
    // MC one per paper, of the right number and finite.
    const auto& check = plugin_named("post_estimation_mex");
    // The demo has four papers, so MC may hold one value or four. None and two are both refused,
    // and the message names the number found.
    const auto no_cost = standin::call(check, 6, {scalar(0), demo_with("MC", empty())});
    EXPECT_EQ(no_cost.error, "market field 'MC' must be one number or one for each of the 4 papers; it has 0 values");
    const auto short_cost = standin::call(check, 6, {scalar(0), demo_with("MC", row({1, 2}))});
    EXPECT_EQ(short_cost.error, "market field 'MC' must be one number or one for each of the 4 papers; it has 2 values");
    const auto nan_cost =
        standin::call(plugin_named("post_estimation_mex"), 6, {scalar(0), demo_with("MC", row({1, 2, NAN, 4}))});
    // The message counts values from 1: the NaN at index 2 is reported as value 3.
    EXPECT_EQ(nan_cost.error,
              "market field 'MC' must hold, for each of the 4 papers, a finite marginal cost; value 3 is NaN");
}

// What the check gives: the market as the tasks take it.
TEST(PostEstimationPlugin, TheMarketCheckGivesTheMarketAsTheTasksTakeIt)
{
    // Any numeric class; a field of the user's own passes without a warning.
    const matrix plain = standin::with_field(demo_with("tau", of_kind(kind::int32, row({0, 0, 1, 1}))), "town",
                                             standin::text("Ames"));
    const auto r = call_ok("post_estimation_mex", 6, {scalar(0), plain});
    EXPECT_TRUE(r.warnings.empty());
    // The row given comes back as a column of doubles, although tau went in as int32.
    EXPECT_EQ(r.outputs[0].values, (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(r.outputs[0].cols(), 1u);
    // Morning comes back empty for a plain market, the same form in which `args` passes it to the
    // tasks.
    EXPECT_EQ(r.outputs[1].values.size(), 0u);
    EXPECT_EQ(r.outputs[2].values, std::vector<double>{0.45});
    // The last entry, the place of MC in theta, is 0 although the market has MC = 0.2. The costs
    // are returned separately as result 5, where the single number is repeated for each of the
    // four papers.
    EXPECT_EQ(r.outputs[3].values, (std::vector<double>{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0}));
    EXPECT_EQ(r.outputs[4].values, (std::vector<double>{0.6, 0.2, 0.4, 0.0}));
    EXPECT_EQ(r.outputs[5].values, (std::vector<double>{0.2, 0.2, 0.2, 0.2}));
    const auto d = call_ok("post_estimation_mex", 6, {scalar(0), standin::with_field(daypart_demo(), "MC",
                                                                                      row({0.1, 0.2, 0.3, 0.4}))});
    EXPECT_EQ(d.outputs[1].values, (std::vector<double>{1, 0, 1, 0}));
    // beta_me = 0.3 is now the sixth value and gamma_same_me = 0.5 the ninth, which makes twelve.
    // MC is again 0 here, and the four separate costs come through unchanged below.
    EXPECT_EQ(d.outputs[3].values,
              (std::vector<double>{-1.0, 2.5, -0.8, -0.2, 1.6, 0.3, 1.2, 0.6, 0.5, 0.5, 0.25, 0}));
    EXPECT_EQ(d.outputs[5].values, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    sweep_allocation_failures("post_estimation_mex", 6, {scalar(0), daypart_demo()});
}

// Ten papers, by class counts: every vector of `args` repeated.
std::vector<matrix> counted_args(double t, bool daypart, std::vector<double> opt = {})
{
    // The base list has three papers, and its per-paper vectors are cycled to ten: tau 0, 1, 0
    // becomes seven papers of type 0 and three of type 1. Rho, theta and the options do not depend
    // on the number of papers and stay.
    std::vector<matrix> a = args(t, daypart, std::move(opt));
    for (int k : {tau, morning, quality, price, cost, target}) {
        // Morning is empty in the plain model and must remain so; cycling it would read from an
        // empty vector.
        if (a[static_cast<std::size_t>(k)].values.empty()) continue;
        std::vector<double> v;
        for (int i = 0; i < 10; ++i) v.push_back(a[static_cast<std::size_t>(k)].values[static_cast<std::size_t>(i % 3)]);
        a[static_cast<std::size_t>(k)] = row(v);
    }
    // Owners and groups are set by hand instead of cycled, with dense ids: papers 1 and 2 share an
    // owner, which gives nine owners, and each paper has its own group.
    a[owner] = row({1, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    a[ad_group] = row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    return a;
}

TEST(PostEstimationPlugin, FailedAllocationsEndTheCallCleanly)
{
    for (int t = 1; t <= 5; ++t) {
        SCOPED_TRACE("task " + std::to_string(t));
        // The three-paper call uses the time-of-day model for every task. The ten-paper call
        // alternates: tasks 2 and 4 time-of-day, tasks 1, 3 and 5 plain.
        sweep_allocation_failures("post_estimation_mex", result_count[t], args(t, true, options_of(t)));
        sweep_allocation_failures("post_estimation_mex", result_count[t], counted_args(t, t % 2 == 0, options_of(t)));
    }
}

}  // namespace
