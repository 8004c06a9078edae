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

const std::vector<double> plain_theta{1, 1.5, 0.2, 0.3, -0.1, 1.0, 0.5, 0.6, 0.2, 0.1};
const std::vector<double> daypart_theta{1, 1.5, 0.2, 0.3, -0.1, 0.25, 1.0, 0.5, 0.4, 0.6, 0.2, 0.1};

enum { task, tau, morning, rho, theta, quality, price, owner, ad_group, cost, target, options };

// Three papers; `task` and its options, everything else a valid market.
std::vector<matrix> args(double t, bool daypart, std::vector<double> opt = {})
{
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

std::vector<matrix> with(std::vector<matrix> a, std::size_t k, matrix m)
{
    a[k] = std::move(m);
    return a;
}

// The options each task needs.
std::vector<double> options_of(int t)
{
    switch (t) {
    case 2: return {0};
    case 3: return {1e-12, 50, 0};
    case 5: return {1.4901161193847656e-08, 400};
    default: return {};
    }
}

const int result_count[] = {0, 10, 6, 3, 2, 5};

TEST(PostEstimationPlugin, EveryTaskInBothModels)
{
    for (bool daypart : {false, true}) {
        for (int t = 1; t <= 5; ++t) {
            SCOPED_TRACE(std::string(daypart ? "daypart" : "plain") + " task " + std::to_string(t));
            const auto r = call_ok("post_estimation_mex", result_count[t], args(t, daypart, options_of(t)));
            ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(result_count[t]));
            for (const auto& o : r.outputs)
                for (double v : o.values) EXPECT_TRUE(std::isfinite(v));
        }
        // Shapes of the responses: n x 3n blocks of type 0, type 1, all.
        const auto r = call_ok("post_estimation_mex", 10, args(1, daypart));
        EXPECT_EQ(r.outputs[2].rows(), 3u);
        EXPECT_EQ(r.outputs[2].cols(), 9u);
        // The inversion recovers the qualities from the readership at them.
        const auto d = call_ok("post_estimation_mex", 10, args(1, daypart));
        std::vector<double> share(d.outputs[1].values.begin() + 6, d.outputs[1].values.end());
        const auto q = call_ok("post_estimation_mex", 3,
                               with(with(args(3, daypart, options_of(3)), target, row(share)), quality,
                                    column({0, 0, 0})));
        ASSERT_EQ(q.outputs[2].values[0], 1.0);
        EXPECT_NEAR(q.outputs[0].values[0], 0.1, 1e-12);
        EXPECT_NEAR(q.outputs[0].values[1], 0.3, 1e-12);
        EXPECT_NEAR(q.outputs[0].values[2], -0.2, 1e-12);
        // Surplus without new prices: no change.
        const auto s = call_ok("post_estimation_mex", 2, with(args(4, daypart), target, empty()));
        EXPECT_EQ(s.outputs[1].values.size(), 0u);
    }
}

TEST(PostEstimationPlugin, RefusesArgumentsItCannotUse)
{
    struct refusal {
        std::vector<matrix> a;
        std::string message;
    };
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
        {with(args(1, false), ad_group, row({1, 1, 2})),
         "the advertising groups should be one group or one per paper."},
        {with(args(2, false, {0}), owner, row({1, 3, 1})),
         "owner should hold dense ids 1, 2, ... of the papers."},
        {with(args(2, false, {0}), owner, row({0, 1, 2})),
         "owner should hold dense ids 1, 2, ... of the papers."},
        {with(args(5, false, options_of(5)), cost, row({0.1})),
         "cost should be a finite vector with a value per paper."},
        {with(args(3, false, options_of(3)), target, row({0.1, 0.2})),
         "the observed readership should be a finite vector with a value per paper."},
        {args(3, false, {1e-12}), "too few options for the task."},
        {args(3, false, {1e-12, 1e300, 0}), "the tolerance should be in (0, 1) and the count in [0, 1e9]."},
        {args(5, false, {0, 10}), "the tolerance should be in (0, 1) and the count in [0, 1e9]."},
    };
    for (const refusal& r : refusals) {
        const auto c = standin::call(plugin_named("post_estimation_mex"), 1, r.a);
        EXPECT_TRUE(c.aborted) << r.message;
        EXPECT_EQ(c.error, r.message);
        EXPECT_TRUE(c.faults.empty()) << r.message;
    }
    const auto more = standin::call(plugin_named("post_estimation_mex"), 4, args(4, false));
    EXPECT_EQ(more.error, "more results asked for than the task has.");
    const auto few = standin::call(plugin_named("post_estimation_mex"), 1, {scalar(1)});
    EXPECT_EQ(few.error, "post_estimation_mex takes 12 arguments (6 for a batch); call it through the toolbox functions.");
}

TEST(PostEstimationPlugin, FailedAllocationsEndTheCallCleanly)
{
    for (int t = 1; t <= 5; ++t) {
        SCOPED_TRACE("task " + std::to_string(t));
        sweep_allocation_failures("post_estimation_mex", result_count[t], args(t, true, options_of(t)));
    }
}

}  // namespace
