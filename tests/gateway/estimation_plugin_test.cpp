// The estimation_mex entry end to end through the stand-in host (which reports
// any host call from a worker thread): the same bits for every thread count
// in the simulation, the likelihood and the estimate, the arguments it
// refuses, and failed allocations.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "tests/support/estimation_tables.h"

namespace {

using standin::column;
using standin::matrix;
using standin::real;
using standin::row;
using standin::scalar;

// Four markets of 1 to 4 papers, the last in the time-of-day model.
const std::vector<double> num_paper{1, 2, 3, 4};
// The total of num_paper, 1 + 2 + 3 + 4 = 10, since the paper table has one row per paper over all
// the markets. Changing num_paper means changing this too, and with it the number of start values
// in the per-paper case.
constexpr int P = 10;

matrix paper_table(int covariates) { return estimation_paper_table(P, covariates); }

// model, rho, the nine demand parameters [, free quality, households].
matrix market_table(bool estimation, double free_quality, double households)
{
    return estimation_market_table(4, estimation, free_quality, households);
}

// The thread count is the last argument, so two calls that differ in threads alone should return
// the same bits. Each of the four markets gets the same number of households, which lets a test
// find a household's market by dividing its index.
std::vector<matrix> simulate_args(double households, double threads)
{
    return {scalar(1), row(num_paper), paper_table(0), market_table(false, 0, 0),
            row(std::vector<double>(4, households)), scalar(7), scalar(0.5), scalar(threads)};
}

// The households drawn by the simulation, as the likelihood takes them.
matrix households_of(int count)
{
    // Always simulated with one thread, so the likelihood tests get the same data whatever thread
    // count they go on to compare.
    const auto r = call_ok("estimation_mex", 2, simulate_args(count, 1));
    const std::size_t H = r.outputs[0].count();
    std::vector<double> v(3 * H);
    // The matrix is stored by columns, H values each: the reading set from the second result, then
    // the type from the first, then the weight. The weights cycle through 1, 1.25 and 1.5, so a
    // likelihood that ignored them would differ from one that used them.
    for (std::size_t h = 0; h < H; ++h) {
        v[h] = r.outputs[1].values[h];
        v[h + H] = r.outputs[0].values[h];
        v[h + 2 * H] = 1.0 + 0.25 * static_cast<double>(h % 3);
    }
    return real(H, 3, v);
}

matrix parameter_table(bool per_paper) { return estimation_parameter_table(per_paper); }

// The arguments of both tasks the tests use, 2 for the likelihood and 3 for the estimate. Tests
// replace single slots by index (4 households, 6 starts, 7 options), so the order here must stay
// in step with them.
std::vector<matrix> likelihood_args(double task, bool per_paper, int count, double threads, int starts = 1)
{
    // Parametric qualities take 11 values per start. Per-paper qualities take 5 and one more for
    // each of the 10 papers, so 15. A start column of any other length is refused.
    const int c = per_paper ? 5 : 11;
    const int x_count = c + (per_paper ? P : 0);
    std::vector<double> x(static_cast<std::size_t>(x_count * starts));
    // One column per start. In the parametric case the entry at index 3, alpha, begins at 1.5 and
    // the rest at 0.1; in the per-paper case the index is compared with -1, which never matches,
    // so all begin at 0.1. Start e is shifted by 0.05 e: the second start has alpha 1.55 and the
    // others 0.15.
    for (int e = 0; e < starts; ++e)
        for (int j = 0; j < x_count; ++j) x[j + x_count * e] = (j == (per_paper ? -1 : 3) ? 1.5 : 0.1) + 0.05 * e;
    return {scalar(task),
            row(num_paper),
            paper_table(per_paper ? 0 : 2),
            market_table(true, per_paper ? 1 : 0, count),
            households_of(count),
            parameter_table(per_paper),
            real(static_cast<std::size_t>(x_count), static_cast<std::size_t>(starts), x),
            row({50, 1e-8, threads, 0, 100})};
}

// Compares bytes and not values, so 0.0 and -0.0 count as different, while two NaNs match whatever
// their payload. The size checks come first and leave this function on a mismatch, which keeps the
// loops from reading past the shorter result.
void expect_same_bits(const standin::call_result& a, const standin::call_result& b)
{
    ASSERT_EQ(a.outputs.size(), b.outputs.size());
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        ASSERT_EQ(a.outputs[k].values.size(), b.outputs[k].values.size()) << "result " << k;
        for (std::size_t e = 0; e < a.outputs[k].values.size(); ++e) {
            const double x = a.outputs[k].values[e], y = b.outputs[k].values[e];
            EXPECT_TRUE((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0)
                << "result " << k << ", entry " << e << ": " << x << " and " << y;
        }
    }
}

TEST(EstimationPlugin, SimulationIsTheSameForEveryThreadCount)
{
    const auto one = call_ok("estimation_mex", 5, simulate_args(300, 1));
    for (double threads : {2.0, 3.0, 0.0}) {
        SCOPED_TRACE(threads);
        expect_same_bits(one, call_ok("estimation_mex", 5, simulate_args(300, threads)));
    }
    // Types 0, 1 or NaN (half recorded); sets within each market's papers.
    const std::vector<double>& type = one.outputs[0].values;
    const std::vector<double>& mask = one.outputs[1].values;
    int recorded = 0;
    // Households come market by market, 300 each, so h / 300 is the market's index. A market of n
    // papers has masks from 0 to 2^n - 1: household 950 is in the fourth market, with 4 papers,
    // and its mask must be below 16.
    for (std::size_t h = 0; h < type.size(); ++h) {
        EXPECT_TRUE(type[h] == 0 || type[h] == 1 || std::isnan(type[h]));
        recorded += !std::isnan(type[h]);
        EXPECT_LT(mask[h], std::ldexp(1.0, static_cast<int>(num_paper[h / 300])));
    }
    // 1200 households recorded with probability 0.5 give a mean of 600 and a variance of 1200 *
    // 0.25 = 300. The band of 4.5 standard deviations is about 78 either side.
    EXPECT_NEAR(recorded, 600, 4.5 * std::sqrt(300.0));
}

TEST(EstimationPlugin, LikelihoodAndEstimateAreTheSameForEveryThreadCount)
{
    for (bool per_paper : {false, true}) {
        SCOPED_TRACE(per_paper ? "per-paper qualities" : "parametric qualities");
        const auto like = call_ok("estimation_mex", 4, likelihood_args(2, per_paper, 200, 1));
        // Two starts, so that the comparison over thread counts also covers the choice among
        // several searches.
        const auto est = call_ok("estimation_mex", 10, likelihood_args(3, per_paper, 200, 1, 2));
        for (double threads : {2.0, 4.0, 0.0}) {
            SCOPED_TRACE(threads);
            expect_same_bits(like, call_ok("estimation_mex", 4, likelihood_args(2, per_paper, 200, threads)));
            expect_same_bits(est, call_ok("estimation_mex", 10, likelihood_args(3, per_paper, 200, threads, 2)));
        }
        // A verified maximum whose gradient is the likelihood's at that point.
        EXPECT_EQ(est.outputs[2].values[0], 1) << "exit flag";
        // Evaluates the likelihood at the estimate by putting the estimate in the start slot.
        // Value and gradient must then agree exactly, not within a tolerance, so both tasks have
        // to compute them by the same arithmetic in the same order.
        auto at = likelihood_args(2, per_paper, 200, 1);
        at[6] = est.outputs[0];
        const auto there = call_ok("estimation_mex", 4, at);
        EXPECT_EQ(there.outputs[0].values[0], est.outputs[1].values[0]);
        for (std::size_t j = 0; j < there.outputs[1].values.size(); ++j)
            EXPECT_EQ(there.outputs[1].values[j], est.outputs[9].values[j]);
        // The inverse information's diagonal is the squared standard errors.
        const matrix& cov = est.outputs[5];
        // The tolerance is relative to each standard error, because the parameters' errors may
        // differ in scale.
        for (std::size_t j = 0; j < cov.rows(); ++j)
            EXPECT_NEAR(std::sqrt(cov(j, j)), est.outputs[3].values[j], 1e-12 * est.outputs[3].values[j]);
    }
}

TEST(EstimationPlugin, RefusesArgumentsItCannotUse)
{
    // One refused call: the argument at index slot of a valid call is replaced by value, and the
    // call must end with exactly this message.
    struct refusal {
        const char* name;
        std::size_t slot;
        matrix value;
        const char* message;
    };
    auto base = likelihood_args(2, false, 20, 1);
    std::vector<double> bad_set = base[4].values;
    bad_set[0] = 2;  // market 1 has one paper: sets 0 and 1
    std::vector<double> bad_type = base[4].values;
    // The type column follows the H sets, so index rows() is the first household's type.
    bad_type[base[4].rows()] = 2;
    const refusal cases[] = {
        {"a market of 21 papers", 1, row({1, 2, 3, 21}), "every market should have 1 to 20 papers."},
        {"a set beyond the market's papers", 4, real(base[4].rows(), 3, bad_set),
         "every reading set should be a bitmask of its market's papers."},
        {"a type of 2", 4, real(base[4].rows(), 3, bad_type), "every type should be 0, 1 or NaN."},
        {"too few households", 4, real(2, 3, {0, 0, 0, 0, 1, 1}),
         "household should have a row per household: set, type, weight."},
        {"a start of the wrong length", 6, column({1, 2}),
         "start should have a column of finite values per start, a row per free parameter."},
        {"four options", 7, row({50, 1e-8, 1, 0}), "options should be 5 values."},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that just one argument is wrong and the message can come
        // from no other.
        auto args = base;
        args[c.slot] = c.value;
        const auto r = standin::call(plugin_named("estimation_mex"), 4, args);
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.error, c.message);
        EXPECT_EQ(r.error_id, "newspaper:estimation_mex:badArgument");
        EXPECT_TRUE(r.faults.empty());
    }
    // No market, no paper rows but 2^31 covariate columns: the count of
    // parameters overflowed (a fuzzed call).
    auto wide = base;
    wide[1] = standin::empty();
    wide[2] = real(0, std::size_t{1} << 31, {});
    wide[3] = real(0, 13, {});
    const auto refused = standin::call(plugin_named("estimation_mex"), 4, wide);
    EXPECT_EQ(refused.error, "paper should have a row per paper and the columns tau, morning, quality, price, covariates.");
    EXPECT_TRUE(refused.faults.empty());
    // The simulation's scalars given empty: refused before their values are
    // read (a fuzzed call read past them).
    for (const auto& [slot, message] :
         {std::pair<std::size_t, const char*>{5, "the seed should be a whole number from 0 to 2^53."},
          {6, "the share of types recorded should be from 0 to 1."}, {7, "threads should be one number."}}) {
        // Starts again from valid arguments each time, so the empty slot is the one reason to
        // refuse.
        auto simulate = simulate_args(20, 1);
        simulate[slot] = standin::empty();
        const auto e = standin::call(plugin_named("estimation_mex"), 5, simulate);
        EXPECT_EQ(e.error, message);
        EXPECT_TRUE(e.faults.empty());
    }
    auto outside = likelihood_args(3, false, 20, 1);
    // Index 3 is alpha in the parametric layout. The task is the estimate, where a start has to
    // lie strictly within the bounds.
    outside[6].values[3] = -1;  // alpha below its bound 0
    const auto r = standin::call(plugin_named("estimation_mex"), 10, outside);
    EXPECT_EQ(r.error, "every start should lie strictly inside the bounds.");
    EXPECT_TRUE(r.faults.empty());
}

TEST(EstimationPlugin, FailedAllocationsLeaveNothingBehind)
{
    // Small inputs of 20 households per market, since a sweep repeats the whole call for one
    // failed allocation after another. The three lines cover the simulation, the likelihood with
    // per-paper qualities and the estimate with parametric ones.
    sweep_allocation_failures("estimation_mex", 5, simulate_args(20, 1));
    sweep_allocation_failures("estimation_mex", 4, likelihood_args(2, true, 20, 1));
    sweep_allocation_failures("estimation_mex", 10, likelihood_args(3, false, 20, 1));
}

}  // namespace
