// Every allocation of a call fails in turn, and an interrupt arrives at every
// poll of a call in turn, for each plug-in and for calls that take each path
// of the drivers: the call ends with the allocation message or the host's
// interrupt and leaves nothing behind, and the next call of the same plug-in
// gives exactly the results of an undisturbed one.
#include <cmath>
#include <cstring>
#include <iostream>

#include "../gateway/plugin_fixture.h"
#include "robust_calls.h"

namespace {

using standin::column;
using standin::matrix;
using standin::row;
using standin::scalar;
using standin::structure;
using standin::text;


struct sweep_case {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

// equilibrium: tau, rho, theta, pbar, quality, exogenous, price collusion, ad collusion, full output.
std::vector<matrix> plain(std::vector<double> tau, std::vector<double> quality, std::vector<double> pbar,
                          double exogenous, double price_collusion, double ad_collusion, double fulloutput)
{
    return {row(std::move(tau)),     scalar(0.4),           row(plain_theta),      row(std::move(pbar)),
            row(std::move(quality)), scalar(exogenous),     scalar(price_collusion), scalar(ad_collusion),
            scalar(fulloutput)};
}

// daypart_pricing: tau, morning, rho, theta, pbar, quality, exogenous, price collusion, ad collusion.
std::vector<matrix> daypart(std::vector<double> pbar, double exogenous, double price_collusion, double ad_collusion)
{
    return {row({0, 1, 0}),        row({1, 0, 0}),  scalar(0.4), row(daypart_theta), row(std::move(pbar)),
            row({0.1, 0.3, -0.2}), scalar(exogenous), scalar(price_collusion), scalar(ad_collusion)};
}

// demand: tau, rho, theta, pbar, quality, full price vector flag (daypart_readership: morning after tau).
std::vector<matrix> demand_args(bool with_morning, std::vector<double> pbar, double flag)
{
    std::vector<matrix> a{row({0, 1, 1}), scalar(0.25), row(with_morning ? daypart_theta : plain_theta),
                          row(std::move(pbar)), column({0.2, -0.1, 0.4}), scalar(flag)};
    if (with_morning) a.insert(a.begin() + 1, row({1, 1, 0}));
    return a;
}

// Eight papers of 0/1 affiliations and times of day at prices per paper.
std::vector<matrix> class_count_demand_args(bool with_morning)
{
    std::vector<matrix> a{row({0, 1, 1, 0, 1, 0, 0, 1}), scalar(0.25),
                          row(with_morning ? daypart_theta : plain_theta), row({1, 0.8, 1.2, 0.9, 1.1, 1, 0.7, 1.3}),
                          column({0.2, -0.1, 0.4, 0, 0.1, 0.3, -0.2, 0.2}), scalar(1)};
    if (with_morning) a.insert(a.begin() + 1, row({1, 1, 0, 0, 1, 0, 1, 0}));
    return a;
}

std::vector<matrix> class_count_daypart_args()
{
    return {row({0, 1, 1, 0, 1, 0, 0, 1}), row({1, 1, 0, 0, 1, 0, 1, 0}), scalar(0.4), row(daypart_theta),
            scalar(1), row({0.1, 0.3, -0.2, 0.2, 0, 0.1, -0.1, 0.4}), scalar(0), scalar(1), scalar(1)};
}

// Every bit of every value, the fields of structures included.
bool identical(const std::vector<standin::matrix>& a, const std::vector<standin::matrix>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].dims != b[k].dims || a[k].values.size() != b[k].values.size()) return false;
        if (a[k].type != b[k].type || a[k].fields != b[k].fields || !identical(a[k].elements, b[k].elements))
            return false;
        for (std::size_t i = 0; i < a[k].values.size(); ++i) {
            const double x = a[k].values[i], y = b[k].values[i];
            if (!(std::isnan(x) && std::isnan(y)) && std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    }
    return true;
}

// Larger markets for the interrupt sweep: every loop over reading sets runs in
// several chunks, and the moment transform's high bits poll too.
std::vector<matrix> papers_of(int n, double exogenous, double ad_collusion, double fulloutput)
{
    std::vector<double> tau, quality;
    for (int i = 0; i < n; ++i) {
        tau.push_back((i * 3 / 2) % 2);
        quality.push_back(0.5 * std::sin(2.1 * i + 0.3));
    }
    return plain(tau, quality, {0.8}, exogenous, 0, ad_collusion, fulloutput);
}

std::vector<matrix> demand_of(int n)
{
    std::vector<double> tau, quality;
    for (int i = 0; i < n; ++i) {
        tau.push_back(i % 2);
        quality.push_back(0.3 * std::cos(1.3 * i));
    }
    return {row(tau), scalar(0.45), row(plain_theta), row({0.7, 0.8}), row(quality), scalar(0)};
}

// The research entries on a market struct of n papers, with owners and
// advertising groups across the affiliations.
matrix market_of(int n, bool daypart)
{
    std::vector<double> tau, morning, quality;
    for (int i = 0; i < n; ++i) {
        tau.push_back(i % 2);
        morning.push_back((i / 2) % 2);
        quality.push_back(0.4 * std::sin(1.1 * i + 0.2));
    }
    std::vector<std::pair<std::string, matrix>> fields{
        {"tau", row(tau)},           {"rho", scalar(0.45)},      {"quality", row(quality)},
        {"beta_0", scalar(-1.0)},    {"alpha", scalar(2.5)},     {"beta_1", scalar(-0.8)},
        {"beta_2", scalar(-0.2)},    {"beta_3", scalar(1.6)},    {"gamma_same", scalar(1.2)},
        {"gamma_diff", scalar(0.6)}, {"a_h", scalar(0.5)},       {"a_l", scalar(0.25)},
        {"MC", scalar(0.2)}};
    if (daypart) {
        fields.push_back({"morning", row(morning)});
        fields.push_back({"beta_me", scalar(0.3)});
        fields.push_back({"gamma_same_me", scalar(0.5)});
    }
    return structure(std::move(fields));
}

std::vector<double> pairs_of(int n, int offset)
{
    std::vector<double> ids;
    for (int i = 0; i < n; ++i) ids.push_back((i + offset) / 2 + 1);
    return ids;
}


class AllocationSweep : public ::testing::TestWithParam<sweep_case> {};
class InterruptSweep : public ::testing::TestWithParam<sweep_case> {};

TEST_P(AllocationSweep, EveryFailureEndsTheCallAndTheHostStaysUsable)
{
    const sweep_case& c = GetParam();
    const standin::plugin& p = plugin_named(c.plugin);
    const auto baseline = call_ok(c.plugin, c.nlhs, c.args);
    ASSERT_FALSE(baseline.aborted);
    const long count = baseline.allocations;
    ASSERT_GT(count, 0);
    std::cout << c.name << ": " << count << " allocation points swept\n";
    RecordProperty("allocation_points", static_cast<int>(count));
    for (long k = 1; k <= count; ++k) {
        const auto failed = standin::call(p, c.nlhs, c.args, {k});
        ASSERT_TRUE(failed.aborted) << "allocation " << k;
        ASSERT_EQ(failed.error, "Fail to allocate heap memory for dynamic array.") << "allocation " << k;
        ASSERT_EQ(failed.error_id, "newspaper:outOfMemory") << "allocation " << k;
        ASSERT_TRUE(failed.faults.empty()) << "allocation " << k << ": " << failed.faults[0];
        ASSERT_EQ(failed.allocations, k) << "the call went on after allocation " << k << " failed";
        ASSERT_EQ(failed.console, baseline.console) << "allocation " << k;

        const auto next = standin::call(p, c.nlhs, c.args);
        ASSERT_FALSE(next.aborted) << "after allocation " << k << ": " << next.error;
        ASSERT_TRUE(next.faults.empty()) << "after allocation " << k;
        ASSERT_EQ(next.allocations, count) << "after allocation " << k;
        ASSERT_TRUE(identical(next.outputs, baseline.outputs)) << "results differ after allocation " << k;
    }
}

const std::vector<sweep_case> small_calls{
        sweep_case{"demand_prices_by_affiliation", "demand", 7, demand_args(false, {1, 0.8}, 0)},
        sweep_case{"demand_price_per_paper", "demand", 1, demand_args(false, {1, 0.8, 1.2}, 1)},
        sweep_case{"daypart_readership_prices_by_affiliation", "daypart_readership", 7,
                   demand_args(true, {1, 0.8}, 0)},
        sweep_case{"daypart_readership_price_per_paper", "daypart_readership", 0,
                   demand_args(true, {1, 0.8, 1.2}, 1)},
        sweep_case{"equilibrium_exogenous", "equilibrium", 5,
                   plain({0, 1, 0}, {0.1, 0.3, -0.2}, {1, 0.9, 1.1}, 1, 0, 0, 1)},
        sweep_case{"equilibrium_full_solve_competitive", "equilibrium", 5,
                   plain({0, 1, 0}, {0.1, 0.3, -0.2}, {1}, 0, 0, 0, 1)},
        sweep_case{"equilibrium_full_solve_joint", "equilibrium", 2,
                   plain({0, 1}, {0.1, 0.3}, {1}, 0, 1, 1, 1)},
        sweep_case{"equilibrium_two_price_per_affiliation", "equilibrium", 5,
                   plain({0, 1, 0}, {0.2, 0.5, 0.2}, {1}, 0, 0, 0, 0)},
        sweep_case{"equilibrium_two_price_full_rows", "equilibrium", 5,
                   plain({1, 0, 1}, {0.2, 0.5, 0.2}, {1, 1, 1}, 0, 1, 0, 1)},
        sweep_case{"equilibrium_one_affiliation_per_affiliation", "equilibrium", 5,
                   plain({1, 1}, {0.2, 0.2}, {1}, 0, 0, 1, 0)},
        sweep_case{"daypart_pricing_exogenous", "daypart_pricing", 5, daypart({1, 0.9, 1.1}, 1, 0, 1)},
        sweep_case{"daypart_pricing_full_solve_competitive", "daypart_pricing", 5, daypart({1}, 0, 0, 0)},
        sweep_case{"daypart_pricing_full_solve_joint", "daypart_pricing", 1, daypart({1}, 0, 1, 1)},
        // Class counts: three-result demand calls and solves of eight papers and more.
        sweep_case{"demand_by_class_counts", "demand", 3, class_count_demand_args(false)},
        sweep_case{"daypart_readership_by_class_counts", "daypart_readership", 1, class_count_demand_args(true)},
        sweep_case{"equilibrium_class_counts_full_solve", "equilibrium", 5,
                   plain({0, 1, 0, 1, 1, 0, 1, 0}, {0.1, 0.3, -0.2, 0.2, 0, 0.1, -0.1, 0.4}, {1}, 0, 0, 1, 1)},
        sweep_case{"equilibrium_class_counts_two_prices", "equilibrium", 5,
                   plain({0, 1, 0, 1, 1, 0, 1, 0}, {0.2, 0.5, 0.2, 0.5, 0.5, 0.2, 0.5, 0.2}, {1}, 0, 1, 0, 0)},
        sweep_case{"daypart_pricing_class_counts_joint", "daypart_pricing", 5, class_count_daypart_args()}};

std::string case_name(const ::testing::TestParamInfo<sweep_case>& info) { return info.param.name; }

TEST_P(InterruptSweep, EveryInterruptEndsTheCallAndTheHostStaysUsable)
{
    const sweep_case& c = GetParam();
    const standin::plugin& p = plugin_named(c.plugin);
    const auto baseline = call_ok(c.plugin, c.nlhs, c.args);
    ASSERT_FALSE(baseline.aborted);
    const long count = baseline.polls;
    ASSERT_GT(count, 0);
    // Calls of many polls: the first 40, which reach every poll point of the
    // first evaluations, each followed by a whole call only now and then.
    const bool many = count > 120;
    const long last = many ? 40 : count;
    for (long k = 1; k <= last; ++k) {
        standin::call_options options;
        options.interrupt_at_poll = k;
        const auto stopped = standin::call(p, c.nlhs, c.args, options);
        ASSERT_TRUE(stopped.interrupted) << "poll " << k;
        ASSERT_FALSE(stopped.aborted) << "poll " << k << ": " << stopped.error;
        ASSERT_TRUE(stopped.faults.empty()) << "poll " << k << ": " << stopped.faults[0];
        ASSERT_EQ(stopped.polls, k) << "the call went on after the interrupt of poll " << k;
        ASSERT_EQ(stopped.console, baseline.console) << "poll " << k;
        ASSERT_LE(stopped.peak_bytes, baseline.peak_bytes) << "poll " << k;

        if (many && k % 13 != 1 && k != last) continue;
        const auto next = standin::call(p, c.nlhs, c.args);
        ASSERT_FALSE(next.aborted || next.interrupted) << "after poll " << k << ": " << next.error;
        ASSERT_TRUE(next.faults.empty()) << "after poll " << k;
        ASSERT_EQ(next.polls, count) << "after poll " << k;
        ASSERT_TRUE(identical(next.outputs, baseline.outputs)) << "results differ after the interrupt of poll " << k;
    }
    std::cout << c.name << ": " << last << " of " << count << " polls interrupted\n";
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationSweep, ::testing::ValuesIn(small_calls), case_name);
INSTANTIATE_TEST_SUITE_P(Calls, InterruptSweep, ::testing::ValuesIn(small_calls), case_name);
INSTANTIATE_TEST_SUITE_P(
    Chunked, InterruptSweep,
    ::testing::Values(sweep_case{"demand_fifteen_papers", "demand", 7, demand_of(15)},
                      sweep_case{"equilibrium_exogenous_fifteen", "equilibrium", 5, papers_of(15, 1, 0, 1)},
                      sweep_case{"equilibrium_solve_fifteen", "equilibrium", 5, papers_of(15, 0, 1, 1)}),
    case_name);

// The research entries: a solve of several starts, a time-of-day solve with
// groups, and market_demand past one chunk of reading sets (15 papers, a
// group of eight below the whole market).
INSTANTIATE_TEST_SUITE_P(
    Research, InterruptSweep,
    ::testing::Values(sweep_case{"market_equilibrium_owners_and_groups", "market_equilibrium", 1,
                                 {market_of(4, false), text("owner"), row(pairs_of(4, 0)), text("ad_group"),
                                  row(pairs_of(4, 1)), text("starts"), scalar(3)}},
                      sweep_case{"market_equilibrium_daypart", "market_equilibrium", 1,
                                 {market_of(3, true), text("ad_group"), row({1, 1, 2})}},
                      sweep_case{"market_demand_fifteen_papers", "market_demand", 1,
                                 {market_of(15, false), scalar(0.4), text("ad_group"),
                                  row({1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 4, 5, 6, 6})}}),
    case_name);

// post_estimation_mex, every task: 15 papers where a task walks the reading
// sets once or twice, fewer where it evaluates many times.
INSTANTIATE_TEST_SUITE_P(
    PostEstimation, InterruptSweep,
    ::testing::Values(sweep_case{"responses", "post_estimation_mex", 10, post_args(1, 15, false, {})},
                      sweep_case{"implied_costs_per_owner", "post_estimation_mex", 6, post_args(2, 15, true, {1})},
                      sweep_case{"quality_inversion", "post_estimation_mex", 3, post_args(3, 6, false, {1e-12, 50, 0})},
                      sweep_case{"surplus_and_its_change", "post_estimation_mex", 2, post_args(4, 15, false, {})},
                      sweep_case{"equilibrium_at_costs", "post_estimation_mex", 7,
                                 post_args(5, 4, true, {1.4901161193847656e-08, 400, 1})}),
    case_name);

}  // namespace
