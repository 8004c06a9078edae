// The derivative form of post_estimation_mex through the stand-in host:
// every market's block against parameter_derivatives called directly, the
// same bits on one thread and on four, the variance form against F G F',
// a refused market among good ones, and the refusals of its arguments.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/post_estimation_batch.h"
#include "plugin_fixture.h"
#include "sensitivity/parameter_derivatives.h"
#include "tests/support/test_markets.h"

namespace {

using standin::column;
using standin::scalar;

// A market with what the derivative call needs beyond market_inputs. `daypart` selects the record
// type for `direct` and the model column in `arguments`. The vectors hold one value per paper;
// owner and ad_group are one-based ids kept as doubles because they travel inside a real matrix.
struct derivative_market {
    market_inputs in;
    bool daypart;
    std::vector<double> cost, owner, ad_group;
};

// Markets of 1 to 5 papers, both models, merged owners, one advertising group,
// one per paper or (the last two) a joint operating agreement of two papers.
std::vector<derivative_market> family()
{
    std::vector<derivative_market> list;
    for (int k = 0; k < 8; ++k) {
        derivative_market m;
        // n runs 1, 2, 3, 4, 5, 1, 2, 3 while the model alternates, so sizes 1 to 3 occur in both
        // models; the two markets added below bring size 4 in both as well.
        const int32_t n = 1 + k % 5;
        m.daypart = k % 2 == 1;
        // Only k = 2 gets the single group. k = 5 also leaves remainder 2, but it has one paper,
        // for which one group and one group per paper are the same.
        const int32_t ad = k % 3 == 2 && n > 1 ? 1 : 0;
        m.in = m.daypart ? patterned_market<daypart_market>(n, 0.3 + 0.05 * k, ad)
                         : patterned_market<plain_market>(n, 0.3 + 0.05 * k, ad);
        // One price per paper is required: `arguments` stacks whole columns, so a longer vector
        // would push the prices of later markets out of their rows.
        m.in.price.resize(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            m.cost.push_back(0.2 + 0.03 * i);
            // With k = 4 the first two papers merge and the ids become 1, 1, 2, 3, 4; using i
            // after the first paper leaves no gap in them. k = 0 meets the condition too, but has
            // no second paper to merge.
            m.owner.push_back(k % 4 == 0 && i > 0 ? i : i + 1);
            m.ad_group.push_back(ad == 1 ? 1 : i + 1);
        }
        list.push_back(m);
    }
    for (int k = 0; k < 2; ++k) {
        derivative_market m;
        m.daypart = k == 1;
        m.in = m.daypart ? patterned_market<daypart_market>(4, 0.4, 0) : patterned_market<plain_market>(4, 0.4, 0);
        m.in.price.resize(4);
        m.cost = {0.2, 0.25, 0.22, 0.3};
        // Ownership and advertising cross here: papers 1 and 2 share an owner but not a group,
        // papers 1 and 3 a group but not an owner. Exchanging the two id vectors would therefore
        // describe another market.
        m.owner = {1, 1, 2, 3};
        m.ad_group = {1, 2, 1, 3};
        list.push_back(m);
    }
    return list;
}

// Packs the markets into the five arguments of the derivative call. Papers of successive markets
// lie under each other in one matrix, and num_paper is what tells where one market ends and the
// next begins.
std::vector<standin::matrix> arguments(int target, const std::vector<derivative_market>& markets, double threads)
{
    const std::size_t M = markets.size();
    std::vector<double> num_paper, market(M * post_market_columns, 0.0);
    std::vector<std::vector<double>> paper(post_paper_columns);
    for (std::size_t k = 0; k < M; ++k) {
        const derivative_market& m = markets[k];
        const std::size_t n = m.in.tau.size();
        num_paper.push_back(static_cast<double>(n));
        // A plain market still fills its morning rows, with zeros; leaving them out would make
        // this column shorter than the others.
        std::vector<double> morning = m.daypart ? m.in.morning : std::vector<double>(n, 0.0);
        // The order of these pointers is the column order of the paper matrix, so it has to change
        // together with the layout the plugin reads.
        const std::vector<double>* columns[post_paper_columns] = {&m.in.tau, &morning, &m.in.quality, &m.in.price,
                                                                  &m.cost,   &m.owner, &m.ad_group};
        for (int c = 0; c < post_paper_columns; ++c)
            paper[static_cast<std::size_t>(c)].insert(paper[static_cast<std::size_t>(c)].end(), columns[c]->begin(),
                                                      columns[c]->end());
        // The matrix is column-major: market k, column c is at k + M * c, so with ten markets k =
        // 3 in column 2 is element 23. Columns beyond the end of a shorter theta keep their
        // initial 0.
        market[k + M * post_column_model] = m.daypart ? 1 : 0;
        market[k + M * post_column_rho] = m.in.rho;
        // The toolbox passes theta with MC 0 (costs per paper).
        for (std::size_t c = 0; c < m.in.theta.size(); ++c) market[k + M * (post_column_theta + c)] = m.in.theta[c];
    }
    // Joining the finished columns end to end gives the column-major order that standin::real is
    // handed.
    std::vector<double> flat;
    for (const auto& c : paper) flat.insert(flat.end(), c.begin(), c.end());
    return {scalar(target), column(num_paper), standin::real(paper[0].size(), post_paper_columns, flat),
            standin::real(M, post_market_columns, market), scalar(threads)};
}

// parameter_derivatives of market m, in this process.
template <class M>
std::vector<double> direct(derivative_market& m, int32_t target)
{
    const int32_t n = static_cast<int32_t>(m.in.tau.size());
    std::vector<double> out(static_cast<std::size_t>(derivative_values(target, n) * derivative_columns(n)));
    std::vector<int32_t> owner, group;
    int32_t owners = 0, groups = 0;
    for (std::size_t i = 0; i < m.owner.size(); ++i) {
        // The core takes zero-based ids: owners 1, 1, 2, 3 become 0, 0, 1, 2. The largest
        // one-based id, here 3, serves as the owner count, which holds only while the ids are
        // dense.
        owner.push_back(static_cast<int32_t>(m.owner[i]) - 1);
        owners = std::max(owners, static_cast<int32_t>(m.owner[i]));
        group.push_back(static_cast<int32_t>(m.ad_group[i]) - 1);
        groups = std::max(groups, static_cast<int32_t>(m.ad_group[i]));
    }
    EXPECT_TRUE(standin::run([&] {
                    M record = market_record<M>(m.in);
                    // The flag marks one group spanning several papers. A lone paper has one group
                    // as well, hence the test on n.
                    record.flag_ad_collusion = groups == 1 && n > 1 ? 1 : 0;
                    (void)parameter_derivatives(record, target, m.in.price.data(), m.cost.data(),
                                                {owners, owner.data()}, {groups, group.data()}, out.data());
                }).faults.empty());
    return out;
}

TEST(post_derivatives, every_market_as_the_core_gives_it_on_any_thread_count)
{
    std::vector<derivative_market> markets = family();
    for (int target : {derivative_responses, derivative_surplus, derivative_conditions, derivative_costs,
                       derivative_inversion, derivative_owner_costs}) {
        SCOPED_TRACE(target);
        const auto one = call_ok("post_estimation_mex", 2, arguments(target, markets, 1));
        const auto four = call_ok("post_estimation_mex", 2, arguments(target, markets, 4));
        ASSERT_EQ(one.outputs.size(), 2u);
        // A comparison of bytes, not of near values: a sum whose order depended on the threads
        // would fail here even if it differed only in the last digit.
        EXPECT_EQ(0, std::memcmp(one.outputs[0].values.data(), four.outputs[0].values.data(),
                                 one.outputs[0].values.size() * sizeof(double)));
        // The blocks of all markets lie end to end in one output, so `at` must advance by the full
        // block size of each market, whatever its n.
        std::size_t at = 0;
        for (std::size_t k = 0; k < markets.size(); ++k) {
            const std::vector<double> want = markets[k].daypart ? direct<daypart_market>(markets[k], target)
                                                                : direct<plain_market>(markets[k], target);
            EXPECT_EQ(one.outputs[1].values[k], 1.0) << "market " << k;
            // The tolerance is absolute near zero and relative for large values: a wanted 99
            // allows a difference of 1e-11.
            for (std::size_t v = 0; v < want.size(); ++v)
                EXPECT_NEAR(one.outputs[0].values[at + v], want[v], 1e-13 * (1 + std::abs(want[v])))
                    << "market " << k << " value " << v;
            at += want.size();
        }
        // The blocks compared must use up the output exactly, which catches extra values at its
        // end.
        EXPECT_EQ(at, one.outputs[0].values.size());
    }
}

TEST(post_derivatives, variances_are_the_derivatives_through_each_market_covariance)
{
    std::vector<derivative_market> markets = family();
    const auto F = call_ok("post_estimation_mex", 2, arguments(derivative_responses, markets, 2));
    std::vector<double> G;
    // Each market gets its own D x D block. The off-diagonal entries depend on r + c, so the block
    // is symmetric, and the diagonal of 0.002 keeps it positive definite. Entry (0, 1), for
    // example, is 0.001 / 2 = 0.0005.
    for (const auto& m : markets) {
        const int32_t D = derivative_columns(static_cast<int32_t>(m.in.tau.size()));
        for (int32_t c = 0; c < D; ++c)
            for (int32_t r = 0; r < D; ++r) G.push_back(0.001 * (r == c ? 2.0 : 1.0 / (1 + r + c)));
    }
    std::vector<standin::matrix> args = arguments(derivative_responses, markets, 3);
    // G and the flag 1 lengthen the call from five arguments to seven, which selects the variance
    // form.
    args.push_back(column(G));
    args.push_back(scalar(1));
    const auto var = call_ok("post_estimation_mex", 2, args);
    // Three cursors are needed because the blocks differ in size: V variances, V x D derivatives
    // and D x D covariances per market. For one paper D is 12, so at_g moves by 144.
    std::size_t at = 0, at_f = 0, at_g = 0;
    for (const auto& m : markets) {
        const int32_t n = static_cast<int32_t>(m.in.tau.size()), D = derivative_columns(n);
        const int64_t V = derivative_values(derivative_responses, n);
        for (int64_t v = 0; v < V; ++v) {
            // Only the diagonal of F G F' is returned, one variance per value: the sum over a and
            // b of F(v,a) G(a,b) F(v,b).
            double want = 0;
            for (int32_t a = 0; a < D; ++a)
                for (int32_t b = 0; b < D; ++b)
                    want += F.outputs[0].values[at_f + static_cast<std::size_t>(v + V * a)] *
                            G[at_g + static_cast<std::size_t>(a + D * b)] *
                            F.outputs[0].values[at_f + static_cast<std::size_t>(v + V * b)];
            EXPECT_NEAR(var.outputs[0].values[at + static_cast<std::size_t>(v)], want, 1e-12 * (1 + std::abs(want)));
        }
        at += static_cast<std::size_t>(V);
        at_f += static_cast<std::size_t>(V * D);
        at_g += static_cast<std::size_t>(D * D);
    }
    EXPECT_EQ(at, var.outputs[0].values.size());
}

TEST(post_derivatives, a_market_refused_among_good_ones_and_bad_arguments)
{
    // Market 2 refused for its rho, market 4 (5 papers) for advertising groups
    // that are not dense ids (no group 2).
    std::vector<derivative_market> markets = family();
    markets[2].in.rho = 1.5;
    markets[4].ad_group = {1, 1, 3, 4, 5};
    const auto r = call_ok("post_estimation_mex", 2, arguments(derivative_costs, markets, 2));
    std::size_t at = 0;
    for (std::size_t k = 0; k < markets.size(); ++k) {
        const int32_t n = static_cast<int32_t>(markets[k].in.tau.size());
        const std::size_t size = static_cast<std::size_t>(derivative_values(derivative_costs, n) * derivative_columns(n));
        // Stays true only if the whole block is NaN, which is what a refused market must give.
        bool nan = true;
        for (std::size_t v = 0; v < size; ++v) nan = nan && std::isnan(r.outputs[0].values[at + v]);
        EXPECT_EQ(nan, k == 2 || k == 4) << "market " << k;
        EXPECT_EQ(std::isnan(r.outputs[1].values[k]), k == 2 || k == 4) << "market " << k;
        // A refused market still occupies its full block, so the cursor moves on and the markets
        // after it are found in their usual places.
        at += size;
    }
    struct refusal {
        std::vector<standin::matrix> args;
        std::string message;
    };
    // 8 is the first whole number above the accepted targets.
    std::vector<standin::matrix> bad_target = arguments(8, family(), 1);
    std::vector<standin::matrix> bad_g = arguments(derivative_responses, family(), 1);
    // Three values cannot be even one block, as the smallest, for one paper, has 144.
    bad_g.push_back(column({1, 2, 3}));
    bad_g.push_back(scalar(1));
    // This copy keeps the short G, so the expected message also fixes the order of the checks: the
    // flag is judged before the size of G.
    std::vector<standin::matrix> bad_flag = bad_g;
    bad_flag.back() = scalar(2);
    std::vector<standin::matrix> bad_threads = arguments(derivative_responses, family(), 0.5);
    // No thread count at all: refused before its value is read (a fuzzed call read past it).
    std::vector<standin::matrix> no_threads = arguments(derivative_responses, family(), 1);
    no_threads.back() = standin::empty();
    const refusal refusals[] = {
        {bad_target, "a derivative target should be 1 to 7."},
        {bad_g, "G should hold a D x D block per market, D = 9 + 3 n."},
        {bad_flag, "the variance form ends with the flag 1."},
        {bad_threads, "the number of threads should be a whole number from 0 (every core) to 4096."},
        {no_threads, "the number of threads should be a whole number from 0 (every core) to 4096."},
    };
    // These faults concern the call as a whole, so it aborts, unlike a bad market, which only
    // turns its own results into NaN.
    for (const refusal& c : refusals) {
        const auto e = standin::call(plugin_named("post_estimation_mex"), 2, c.args);
        EXPECT_TRUE(e.aborted);
        EXPECT_EQ(e.error_id, "newspaper:badArguments");
        EXPECT_EQ(e.error, c.message);
        EXPECT_TRUE(e.faults.empty());
    }
}

}  // namespace
