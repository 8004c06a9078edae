// The batch form of post_estimation_mex (responses, implied costs, quality
// inversion, consumer surplus, equilibrium at costs) against one single-market call per market, bit for bit, through the
// stand-in host (which also reports any host call from a worker thread); bad
// markets among good ones; allocation failures inside workers; the interrupt
// switch.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/batch_pool.h"
#include "gateway/post_estimation_batch.h"
#include "plugin_fixture.h"

namespace {

using standin::column;
using standin::empty;
using standin::matrix;
using standin::row;
using standin::scalar;

struct post_market {
    bool daypart;
    double rho;
    std::vector<double> theta;  // 10 (plain) or 12 values, as post_estimation_mex takes them
    std::vector<double> tau, morning, quality, price, target, owner, ad_group;  // target: also costs, new prices
    // costs {per owner}; inversion {tol, steps, start given}; surplus {change}; equilibrium {tol, evaluations}
    std::vector<double> options;
};

// A fixed family of markets of 1 to 7 papers, both models, with merged owners,
// one advertising group, one per paper or a joint operating agreement of the
// first two or three papers, per-owner costs and given starts in some.
std::vector<post_market> market_family(int count, int task, int seed = 11)
{
    uint64_t state = static_cast<uint64_t>(seed) * 2654435761u + 1;
    auto uniform = [&](double a, double b) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return a + (b - a) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<post_market> family;
    for (int k = 0; k < count; ++k) {
        post_market m{};
        const int n = 1 + k % 7;
        m.daypart = k % 3 == 1;
        m.rho = uniform(0.2, 0.8);
        m.theta = {uniform(-1.5, 0.5), uniform(1.5, 3), uniform(-1, 1), uniform(-0.5, 0.5), uniform(-1, 1.5)};
        if (m.daypart) m.theta.push_back(uniform(-0.5, 0.5));
        m.theta.push_back(uniform(0.5, 2));
        m.theta.push_back(uniform(-0.3, 1.2));
        if (m.daypart) m.theta.push_back(uniform(0, 1));
        const double a_h = uniform(0.3, 0.8);
        m.theta.push_back(a_h);
        m.theta.push_back(a_h * uniform(0.2, 0.8));
        m.theta.push_back(0);
        const bool one_group = k % 4 == 2;
        const int joint = k % 4 == 3 ? 2 + k % 2 : 0;  // papers 1 .. joint sell advertising together
        for (int i = 0; i < n; ++i) {
            m.tau.push_back(uniform(0, 1) < 0.5 ? 0 : 1);
            m.morning.push_back(m.daypart && uniform(0, 1) < 0.5 ? 1 : 0);
            m.quality.push_back(uniform(-0.5, 0.5));
            m.price.push_back(uniform(0.2, 0.6));
            m.target.push_back(uniform(0.05, 0.45));
            // Papers 1 and 2 under one owner in every fifth market.
            m.owner.push_back(k % 5 == 0 && i > 0 ? i : i + 1);
            m.ad_group.push_back(one_group ? 1 : i < joint ? 1 : joint > 0 ? i - joint + 2 : i + 1);
        }
        if (task == post_batch_costs || task == post_batch_surplus)
            m.options = {k % 2 == 0 ? 1.0 : 0.0};
        else if (task == post_batch_inversion)
            m.options = {k % 6 == 5 ? 1e-10 : 1e-12, 50, k % 2 == 0 ? 1.0 : 0.0};
        else if (task == post_batch_solve)
            m.options = {1.4901161193847656e-08, k % 6 == 5 ? 3.0 : 100.0 * (n + 1), k % 9 == 4 ? 3.0 : 1.0};
        family.push_back(m);
    }
    return family;
}

// The single call of market m: task, tau, morning, rho, theta, quality,
// price, owner, ad_group, cost, target, options.
std::vector<matrix> single_arguments(int task, const post_market& m)
{
    const bool target = task == post_batch_inversion || (task == post_batch_surplus && m.options[0] != 0);
    return {scalar(task), row(m.tau), m.daypart ? row(m.morning) : empty(), scalar(m.rho), row(m.theta),
            column(m.quality), row(m.price), row(m.owner), row(m.ad_group),
            task == post_batch_responses || task == post_batch_solve ? row(m.target) : empty(),
            target ? row(m.target) : empty(),
            m.options.empty() ? empty() : row(m.options)};
}

// The batch arguments of these markets.
std::vector<matrix> batch_arguments(int task, const std::vector<post_market>& markets, double threads)
{
    const std::size_t M = markets.size();
    std::vector<double> num_paper, market(M * post_market_columns), options;
    std::vector<std::vector<double>> paper(post_paper_columns);
    const std::size_t option_columns = static_cast<std::size_t>(post_option_columns(task));
    options.resize(M * option_columns);
    for (std::size_t k = 0; k < M; ++k) {
        const post_market& m = markets[k];
        num_paper.push_back(static_cast<double>(m.tau.size()));
        const std::vector<double>* columns[post_paper_columns] = {&m.tau,    &m.morning, &m.quality, &m.price,
                                                                  &m.target, &m.owner,   &m.ad_group};
        for (int c = 0; c < post_paper_columns; ++c) {
            std::vector<double> values = *columns[c];
            values.resize(m.tau.size());  // a market's vectors are as long as its tau
            paper[static_cast<std::size_t>(c)].insert(paper[static_cast<std::size_t>(c)].end(), values.begin(),
                                                      values.end());
        }
        market[k + M * post_column_model] = m.daypart ? 1 : 0;
        market[k + M * post_column_rho] = m.rho;
        for (std::size_t c = 0; c < m.theta.size(); ++c) market[k + M * (post_column_theta + c)] = m.theta[c];
        for (std::size_t c = 0; c < option_columns; ++c) options[k + M * c] = m.options[c];
    }
    std::vector<double> flat;
    for (const auto& c : paper) flat.insert(flat.end(), c.begin(), c.end());
    return {scalar(task),
            column(num_paper),
            standin::real(paper[0].size(), post_paper_columns, flat),
            standin::real(M, post_market_columns, market),
            standin::real(M, option_columns, options),
            scalar(threads)};
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::vector<double> slice(const matrix& m, std::size_t first, std::size_t count)
{
    return {m.values.begin() + static_cast<std::ptrdiff_t>(first),
            m.values.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

// Row k of an M-row matrix.
std::vector<double> row_of(const matrix& m, std::size_t k)
{
    std::vector<double> v;
    for (std::size_t c = 0; c < m.cols(); ++c) v.push_back(m(k, c));
    return v;
}

std::vector<std::string> messages_of(const standin::call_result& r, std::size_t text_slot)
{
    std::string text;
    for (double v : r.outputs[text_slot].values) text += static_cast<char>(v);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (double length : r.outputs[text_slot + 1].values) {
        out.push_back(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

bool all_nan(const std::vector<double>& v)
{
    for (double x : v)
        if (!std::isnan(x)) return false;
    return true;
}

// Where the batch puts each result of the single call: a block of n x width
// values per market (from width first_paper(k)), of n x n x width (from width
// first_square(k)), or row k of an M x width matrix.
enum block_kind { per_paper, per_square, per_market };
struct result_block {
    std::size_t slot;  // the same in the single call and the batch
    block_kind kind;
    std::size_t width;
};
struct task_layout {
    int batch_results;
    int single_results;
    std::size_t info_slot;
    std::vector<result_block> blocks;
};

task_layout layout_of(int task)
{
    switch (task) {
    case post_batch_responses:
        return {13, 10, 10,
                {{0, per_paper, 1}, {1, per_paper, 3}, {2, per_square, 3}, {3, per_square, 3}, {4, per_square, 3},
                 {5, per_paper, 3}, {6, per_paper, 3}, {7, per_square, 1}, {8, per_paper, 1}, {9, per_paper, 1}}};
    case post_batch_costs:
        return {9, 6, 3, {{0, per_paper, 1}, {2, per_paper, 1}, {4, per_paper, 1}, {5, per_paper, 1}, {3, per_market, 3}}};
    case post_batch_inversion:
        return {5, 3, 2, {{0, per_paper, 1}, {1, per_paper, 1}, {2, per_market, 5}}};
    case post_batch_solve:
        return {9, 7, 6,
                {{0, per_paper, 1}, {1, per_paper, 1}, {2, per_paper, 3}, {3, per_paper, 1}, {5, per_market, 3},
                 {6, per_market, 15}}};
    default:
        return {5, 2, 2, {{0, per_market, 3}, {1, per_market, 3}}};
    }
}

// Every market of one batch call against its single call: the same bits, or,
// where the single call refuses the market, its message and NaN.
void expect_batch_matches_single_calls(int task, const std::vector<post_market>& markets, double threads)
{
    SCOPED_TRACE("task " + std::to_string(task) + ", threads " + std::to_string(threads));
    const bool costs = task == post_batch_costs;
    const bool solve = task == post_batch_solve;
    const task_layout layout = layout_of(task);
    const auto r = call_ok("post_estimation_mex", layout.batch_results, batch_arguments(task, markets, threads));
    ASSERT_FALSE(r.aborted);
    const auto messages = messages_of(r, static_cast<std::size_t>(layout.batch_results - 2));
    std::size_t first = 0, first_square = 0, first_owner = 0;
    for (std::size_t k = 0; k < markets.size(); ++k) {
        SCOPED_TRACE("market " + std::to_string(k));
        const std::size_t n = markets[k].tau.size();
        const auto single = standin::call(plugin_named("post_estimation_mex"), layout.single_results,
                                          single_arguments(task, markets[k]));
        EXPECT_TRUE(single.faults.empty());
        auto block = [&](const result_block& b) {
            const matrix& out = r.outputs[b.slot];
            if (b.kind == per_market) return row_of(out, k);
            return b.kind == per_paper ? slice(out, b.width * first, b.width * n)
                                       : slice(out, b.width * first_square, b.width * (n <= 500 ? n * n : 0));
        };
        if (single.aborted) {
            EXPECT_EQ(messages[k], single.error);
            EXPECT_TRUE(all_nan(row_of(r.outputs[layout.info_slot], k)));
            for (const result_block& b : layout.blocks) EXPECT_TRUE(all_nan(block(b))) << "result " << b.slot;
        } else {
            if (solve)  // the outcome in market_equilibrium's words
                EXPECT_EQ(messages[k].rfind(single.outputs[6].values[0] == 1 ? "Verified equilibrium: "
                                                                              : "No verified equilibrium from ",
                                            0),
                          0u)
                    << messages[k];
            else
                EXPECT_EQ(messages[k], "");
            if (static_cast<int>(layout.info_slot) >= layout.single_results) {
                EXPECT_EQ(r.outputs[layout.info_slot].values[k], 1);  // the status alone
            }
            for (const result_block& b : layout.blocks) {
                if (single.outputs[b.slot].values.empty())  // a change not asked for
                    EXPECT_TRUE(all_nan(block(b))) << "result " << b.slot;
                else
                    EXPECT_TRUE(same_bits(block(b), single.outputs[b.slot].values)) << "result " << b.slot;
            }
            if (costs) {
                const std::size_t owners = single.outputs[1].values.size();
                EXPECT_EQ(r.outputs[6].values[k], static_cast<double>(owners));
                EXPECT_TRUE(same_bits(slice(r.outputs[1], first_owner, owners), single.outputs[1].values));
                first_owner += owners;
            }
            if (solve) {  // each owner's profit, in the rows of the market's owners
                const std::size_t owners = single.outputs[4].values.size();
                EXPECT_TRUE(same_bits(slice(r.outputs[4], first_owner, owners), single.outputs[4].values));
                first_owner += owners;
            }
        }
        first += n;
        first_square += n <= 500 ? n * n : 0;
    }
}

constexpr int every_task[] = {post_batch_responses, post_batch_costs, post_batch_inversion, post_batch_surplus,
                              post_batch_solve};

TEST(PostEstimationBatch, EqualsSingleCallsForEveryThreadCount)
{
    for (int task : every_task) {
        const auto markets = market_family(40, task);
        for (double threads : {1.0, 2.0, 0.0}) expect_batch_matches_single_calls(task, markets, threads);
    }
}

// The batch under its name, post_estimation_mex('batch', ...), which the
// toolbox calls, is the six-argument batch: every result and message alike.
TEST(PostEstimationBatch, TheNamedFormIsTheBatch)
{
    for (int task : every_task) {
        SCOPED_TRACE("task " + std::to_string(task));
        auto markets = market_family(9, task);
        markets[2].rho = 1.5;  // a refused market's message too
        const auto args = batch_arguments(task, markets, 2);
        auto named_args = args;
        named_args.insert(named_args.begin(), standin::text("batch"));
        const int count = layout_of(task).batch_results;
        const auto plain = call_ok("post_estimation_mex", count, args);
        const auto named = call_ok("post_estimation_mex", count, named_args);
        ASSERT_EQ(named.outputs.size(), plain.outputs.size());
        for (std::size_t r = 0; r < plain.outputs.size(); ++r) {
            EXPECT_EQ(named.outputs[r].rows(), plain.outputs[r].rows()) << "result " << r;
            EXPECT_TRUE(same_bits(named.outputs[r].values, plain.outputs[r].values)) << "result " << r;
        }
        EXPECT_EQ(named.outputs[static_cast<std::size_t>(count - 2)].text(),
                  plain.outputs[static_cast<std::size_t>(count - 2)].text());
    }
    // Another name, or the batch's arguments short of one, is refused.
    for (const char* name : {"batch", "tasks", "derivatives"}) {
        auto args = batch_arguments(1, market_family(2, 1), 1);
        if (std::string(name) == "batch") args.pop_back();
        args.insert(args.begin(), standin::text(name));
        const auto r = standin::call(plugin_named("post_estimation_mex"), 1, args);
        EXPECT_EQ(r.error_id, "newspaper:badArguments") << name;
        EXPECT_EQ(r.error, "the named form is post_estimation_mex('batch', task, num_paper, paper, market, options, "
                           "threads).")
            << name;
    }
}

// The new prices are read only where the change is asked for: a market
// without its change runs whatever that column holds, as its single call
// without new prices does.
TEST(PostEstimationBatch, ASurplusWithoutItsChangeReadsNoNewPrices)
{
    auto markets = market_family(4, post_batch_surplus);
    for (auto& m : markets) {
        m.options = {0};
        m.target[0] = NAN;
    }
    expect_batch_matches_single_calls(post_batch_surplus, markets, 1);
    const auto r = call_ok("post_estimation_mex", 5, batch_arguments(post_batch_surplus, markets, 1));
    for (std::size_t k = 0; k < markets.size(); ++k) EXPECT_EQ(r.outputs[2].values[k], 1) << "market " << k;
}

TEST(PostEstimationBatch, BadMarketsGetTheSingleCallsMessageAndTheOthersAreSolved)
{
    for (int task : every_task) {
        auto markets = market_family(12, task);
        markets[0].price[0] = NAN;
        markets[1].theta[1] = 0;                     // alpha: utility does not fall with price
        markets[2].rho = 1.5;
        markets[3].ad_group = {1, 3, 3, 1};          // a group id left out
        markets[4].owner = {1, 3, 3, 1, 1};          // an owner id left out
        markets[5].theta[1] = -2;
        markets[6].theta[1] = INFINITY;
        markets[7].tau.assign(27, 0.5);              // beyond the reading sets, not served by class counts
        for (auto* v : {&markets[7].morning, &markets[7].quality, &markets[7].price, &markets[7].target})
            v->assign(27, 0.2);
        markets[7].owner = markets[7].ad_group = std::vector<double>(27, 1);
        markets[8].daypart = true;                   // a morning value that is not finite
        markets[8].theta = market_family(2, task)[1].theta;
        markets[8].morning = std::vector<double>(markets[8].tau.size(), 0);
        markets[8].morning[1] = NAN;
        markets[9].target[2] = NAN;                  // readership, cost or new price
        if (task == post_batch_surplus) markets[9].options = {1};
        if (task == post_batch_inversion) markets[10].options = {0, 50, 0};  // no tolerance
        if (task == post_batch_solve) markets[10].options = {1e-8, -1, 1};   // no evaluations
        if (task == post_batch_solve) markets[11].options = {1e-8, 10, 0};   // no starts
        expect_batch_matches_single_calls(task, markets, 0);
    }
}

// Markets of 9 to 40 papers, priced by class counts (every tau and morning 0
// or 1), beside small ones: the single calls' bits for any thread count.
TEST(PostEstimationBatch, ClassCountMarketsEqualTheSingleCalls)
{
    for (int task : every_task) {
        auto markets = market_family(6, task, 5);
        const std::size_t sizes[] = {9, 40, 12, 30};
        for (std::size_t k = 0; k < 4; ++k) {
            post_market& m = markets[k];
            const std::size_t n0 = m.tau.size(), n = sizes[k];
            for (std::size_t i = n0; i < n; ++i) {
                m.tau.push_back(static_cast<double>(i % 2));
                m.morning.push_back(m.daypart ? static_cast<double>((i / 2) % 2) : 0.0);
                m.quality.push_back(0.3 * std::sin(1.1 * static_cast<double>(i)));
                m.price.push_back(0.3 + 0.01 * static_cast<double>(i % 5));
                m.target.push_back(task == post_batch_surplus ? 0.32 : 0.05 + 0.01 * static_cast<double>(i % 7));
                m.owner.push_back(m.owner.back() + 1);
                m.ad_group.push_back(m.ad_group.back() == 1 && m.ad_group.size() > 1 ? 1 : m.ad_group.back() + 1);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            const auto single = standin::call(plugin_named("post_estimation_mex"), layout_of(task).single_results,
                                              single_arguments(task, markets[k]));
            EXPECT_FALSE(single.aborted) << "market " << k << ": " << single.error;
        }
        for (double threads : {0.0, 3.0}) expect_batch_matches_single_calls(task, markets, threads);
    }
}

// The batch entry's own checks end the call.
TEST(PostEstimationBatch, ArgumentFaultsEndTheCall)
{
    const auto markets = market_family(3, post_batch_inversion);
    struct fault {
        std::size_t slot;
        matrix value;
        std::string message;
        int task = post_batch_inversion;
    };
    const std::vector<fault> faults = {
        {0, scalar(6), "a batch task should be 1 to 5."},
        {0, scalar(0), "a batch task should be 1 to 5."},
        {0, scalar(2.5), "a batch task should be 1 to 5."},
        {1, column({1, 2, 4}), "paper should have a row per paper and 7 columns: tau, morning, quality, price, "
                               "readership, owner, ad_group."},
        {1, column({1, 2.5, 3}), "num_paper should hold whole numbers of papers."},
        {3, standin::real(3, 2, {0, 0, 0, 0.4, 0.4, 0.4}),
         "market should have a row per market and 14 columns: model, rho and 12 parameters."},
        {4, standin::real(3, 1, {1e-12, 1e-12, 1e-12}),
         "options should have a row per market and 3 columns: tolerance, steps, start given."},
        {5, scalar(0.5), "the number of threads should be a whole number from 0 (every core) to 4096."},
        {4, standin::real(3, 1, {0, 0, 0}), "options should have a row per market and no columns.",
         post_batch_responses},
        {4, standin::real(3, 0, {}), "options should have a row per market and 1 column: change asked for.",
         post_batch_surplus},
        {4, standin::real(3, 1, {1e-8, 1e-8, 1e-8}),
         "options should have a row per market and 3 columns: tolerance, evaluations, starts.", post_batch_solve},
    };
    for (const fault& f : faults) {
        auto args = batch_arguments(f.task, market_family(3, f.task), 0);
        args[f.slot] = f.value;
        const auto r = standin::call(plugin_named("post_estimation_mex"), 5, args);
        EXPECT_TRUE(r.aborted) << f.message;
        EXPECT_EQ(r.error, f.message);
        EXPECT_TRUE(r.faults.empty()) << f.message;
    }
    auto args = batch_arguments(post_batch_inversion, markets, 0);
    std::vector<double> market = args[3].values;
    market[1] = 0.5;  // the model of market 2
    args[3] = standin::real(3, post_market_columns, market);
    EXPECT_EQ(standin::call(plugin_named("post_estimation_mex"), 5, args).error,
              "the model of every market should be 0 or 1.");
    EXPECT_EQ(standin::call(plugin_named("post_estimation_mex"), 6, batch_arguments(3, markets, 0)).error,
              "more results asked for than the task has.");
    EXPECT_EQ(standin::call(plugin_named("post_estimation_mex"), 14,
                            batch_arguments(post_batch_responses, market_family(3, post_batch_responses), 0))
                  .error,
              "more results asked for than the task has.");
}

// Engine-level batches inside one stand-in host call.
struct engine_results {
    std::vector<double> info, quality, share, cost, owner_cost, conditions, ad_price;
    std::vector<double> d_share, elasticity, diversion, lost, nonreading, d_ad_price, markup, margin, surplus, change;
    std::vector<double> price, profit;
    std::vector<std::string> messages;
    std::vector<int32_t> thread_cap;
    std::vector<std::size_t> working;
    post_batch_report report;
};

// room: the bytes the markets may take beside `fixed`; SIZE_MAX runs them
// without caps.
engine_results run_engine(const std::vector<matrix>& args, long fail_allocation, int32_t threads,
                          std::size_t room = SIZE_MAX, std::size_t fixed = 0)
{
    post_batch_input in{};
    in.task = static_cast<int32_t>(args[0].values[0]);
    in.num_market = static_cast<int64_t>(args[1].values.size());
    in.num_paper_rows = static_cast<int64_t>(args[2].rows());
    in.num_paper = args[1].values.data();
    in.paper = args[2].values.data();
    in.market = args[3].values.data();
    in.options = args[4].values.data();
    in.nan_value = NAN;
    engine_results e;
    post_batch_plan plan{};
    plan_post_batch(in, plan);
    if (room != SIZE_MAX) {
        fit_post_batch(in, plan, room, fixed);
        for (int64_t k = 0; k < in.num_market; ++k)
            if (plan.thread_cap[k] < 0) plan.state[k] = market_refused;
    }
    const auto P = static_cast<std::size_t>(in.num_paper_rows);
    e.info.resize(static_cast<std::size_t>(in.num_market * post_info_columns(in.task)));
    const auto M = static_cast<std::size_t>(in.num_market);
    const auto Q = static_cast<std::size_t>(plan.first_square[in.num_market]);
    for (auto* v : {&e.quality, &e.cost, &e.conditions, &e.ad_price, &e.markup, &e.margin, &e.price, &e.profit})
        v->resize(P);
    for (auto* v : {&e.share, &e.lost, &e.nonreading}) v->resize(3 * P);
    for (auto* v : {&e.d_share, &e.elasticity, &e.diversion}) v->resize(3 * Q);
    e.d_ad_price.resize(Q);
    e.surplus.resize(3 * M);
    e.change.resize(3 * M);
    e.owner_cost.resize(static_cast<std::size_t>(plan.first_owner[in.num_market]));
    const post_batch_outputs out{e.info.data(),       e.quality.data(),    e.share.data(),      e.cost.data(),
                                 e.owner_cost.data(), e.conditions.data(), e.ad_price.data(),   e.d_share.data(),
                                 e.elasticity.data(), e.diversion.data(),  e.lost.data(),       e.nonreading.data(),
                                 e.d_ad_price.data(), e.markup.data(),     e.margin.data(),     e.surplus.data(),
                                 e.change.data(),     e.price.data(),      e.profit.data(),     e.owner_cost.data()};
    e.report = run_post_batch(in, plan, out, threads, fail_allocation);
    for (int64_t k = 0; k < in.num_market; ++k) e.messages.emplace_back(plan.message[k] ? plan.message[k] : "");
    for (int64_t k = 0; k < in.num_market && plan.thread_cap != nullptr; ++k) {
        e.thread_cap.push_back(plan.thread_cap[k]);
        e.working.push_back(plan.working[k]);
    }
    free_post_plan(plan);
    return e;
}

const std::vector<double>& main_result(const engine_results& e, int task)
{
    switch (task) {
    case post_batch_responses: return e.d_share;
    case post_batch_costs: return e.cost;
    case post_batch_inversion: return e.quality;
    case post_batch_solve: return e.price;
    default: return e.surplus;
    }
}

// The k-th allocation of every market fails in turn: each market that makes k
// allocations ends with the allocation message and NaN, every other market is
// unchanged, and nothing is left allocated, in the arenas or in the host.
TEST(PostEstimationBatch, AllocationFailureInsideAWorkerEndsThatMarketCleanly)
{
    for (int task : every_task) {
        SCOPED_TRACE("task " + std::to_string(task));
        const auto args = batch_arguments(task, market_family(8, task), 0);
        engine_results baseline;
        const auto base_call = standin::run([&] { baseline = run_engine(args, 0, 3); });
        ASSERT_FALSE(base_call.aborted);
        ASSERT_TRUE(base_call.faults.empty());
        const std::size_t M = 8;
        for (std::size_t m = 0; m < M; ++m) ASSERT_EQ(baseline.info[m], 1) << "market " << m;
        bool any_failed = true;
        long k = 1;
        for (; any_failed && k < 10000; ++k) {
            engine_results e;
            const auto call = standin::run([&] { e = run_engine(args, k, 3); });
            ASSERT_FALSE(call.aborted) << call.error;
            EXPECT_TRUE(call.faults.empty()) << "allocation " << k << ": " << call.faults[0];
            EXPECT_EQ(e.report.live_blocks, 0);
            EXPECT_EQ(e.report.leaked_markets, 0);
            any_failed = false;
            for (std::size_t m = 0; m < M; ++m) {
                if (std::isnan(e.info[m])) {
                    any_failed = true;
                    EXPECT_EQ(e.messages[m], "Fail to allocate heap memory for dynamic array.");
                } else {
                    EXPECT_EQ(e.info[m], 1);
                    EXPECT_EQ(e.messages[m], "");
                }
            }
            if (!any_failed) {
                EXPECT_TRUE(same_bits(e.info, baseline.info));
                EXPECT_TRUE(same_bits(main_result(e, task), main_result(baseline, task)));
            }
        }
        EXPECT_GT(k, 5);  // each market allocates several times
    }
}

// Markets of 14 papers, with affiliations between 0 and 1 so that they are
// evaluated over their reading sets: inversions take long enough that the
// interrupt comes while they run.
std::vector<post_market> slow_markets(int count, int task = post_batch_inversion)
{
    auto markets = market_family(count, task, 3);
    for (auto& m : markets) {
        m.daypart = false;
        m.theta = market_family(1, post_batch_inversion)[0].theta;
        for (auto* v : {&m.tau, &m.morning, &m.quality, &m.price, &m.target, &m.owner, &m.ad_group}) v->resize(14);
        for (std::size_t i = 0; i < 14; ++i) {
            m.tau[i] = 0.5 * static_cast<double>(i % 3);
            m.price[i] = 0.3;
            m.target[i] = 0.05 + 0.02 * static_cast<double>(i);
            m.owner[i] = m.ad_group[i] = static_cast<double>(i + 1);
        }
    }
    return markets;
}

TEST(PostEstimationBatch, InterruptEndsTheCallAndFreesEverything)
{
    struct when {
        int task;
        long at_poll, after_ms;
    };
    for (const when w : {when{post_batch_inversion, 1, 0}, when{post_batch_inversion, 0, 100},
                         when{post_batch_responses, 1, 0}, when{post_batch_surplus, 1, 0},
                         when{post_batch_solve, 1, 0}}) {
        SCOPED_TRACE("task " + std::to_string(w.task));
        standin::call_options options;
        options.interrupt_at_poll = w.at_poll;
        options.interrupt_after_ms = w.after_ms;
        const auto r = standin::call(plugin_named("post_estimation_mex"), layout_of(w.task).batch_results,
                                     batch_arguments(w.task, slow_markets(300, w.task), 2), options);
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(r.interrupted);
        EXPECT_TRUE(r.faults.empty()) << r.faults[0];
        EXPECT_GT(r.polls, 0);
    }
    // The next call runs as ever.
    for (int task : every_task) expect_batch_matches_single_calls(task, market_family(6, task), 0);
}

// Sets NEWSPAPER_MEMORY_LIMIT for the life of the guard.
struct memory_limit {
    explicit memory_limit(const std::string& value) { setenv("NEWSPAPER_MEMORY_LIMIT", value.c_str(), 1); }
    ~memory_limit() { unsetenv("NEWSPAPER_MEMORY_LIMIT"); }
    memory_limit(const memory_limit&) = delete;
    memory_limit& operator=(const memory_limit&) = delete;
};

// A batch is held to the memory there is as a whole, market by market: a
// market of 14 papers, whose single call is refused under the limit, is
// refused alone with that call's message; every other market gives its
// single call's bits.
TEST(PostEstimationBatch, AMarketBeyondTheMemoryIsRefusedAloneWithTheSingleCallsMessage)
{
    for (int task : every_task) {
        auto markets = market_family(8, task);
        markets[3] = slow_markets(1, task)[0];
        markets[3].options = markets[2].options;
        memory_limit limit("400k");
        const auto big = standin::call(plugin_named("post_estimation_mex"), layout_of(task).single_results,
                                       single_arguments(task, markets[3]));
        ASSERT_TRUE(big.aborted);
        EXPECT_EQ(big.error_id, "newspaper:outOfMemory");
        EXPECT_EQ(big.error.rfind("This call needs ", 0), 0u) << big.error;
        expect_batch_matches_single_calls(task, markets, 0);
        // With less room than the results and their copies the call is refused as a whole.
        memory_limit tight("2k");
        const auto whole = standin::call(plugin_named("post_estimation_mex"), layout_of(task).batch_results,
                                         batch_arguments(task, markets, 0));
        EXPECT_TRUE(whole.aborted);
        EXPECT_EQ(whole.error_id, "newspaper:outOfMemory");
        EXPECT_EQ(whole.error.rfind("This call needs ", 0), 0u) << whole.error;
        EXPECT_TRUE(whole.faults.empty());
    }
}

// What runs at once stays within the room: each market's working store counts
// from its start to its end, and with room for two of the largest (or one)
// beside the rest of the call, no more is ever held at once on eight workers,
// with the bits of a run without a limit. A market whose store does not fit
// is refused with the figure its message names.
TEST(PostEstimationBatch, WhatRunsAtOnceFitsInTheRoom)
{
    for (int task : every_task) {
        SCOPED_TRACE("task " + std::to_string(task));
        auto markets = slow_markets(12, task);
        for (std::size_t k = 0; k < markets.size(); k += 3) {  // smaller markets between
            const auto small = market_family(1, task, static_cast<int>(k))[0];
            markets[k] = small;
            markets[k].options = markets[1].options;
        }
        const auto args = batch_arguments(task, markets, 0);
        engine_results free_run, sized;
        ASSERT_FALSE(standin::run([&] { free_run = run_engine(args, 0, 8, SIZE_MAX / 2, 0); }).aborted);
        std::size_t largest = 0, smallest = SIZE_MAX;
        for (std::size_t w : free_run.working) {
            largest = std::max(largest, w);
            smallest = std::min(smallest, w);
        }
        ASSERT_LT(smallest, largest / 4);
        const std::size_t fixed = 1000000;  // beyond the results of any market here
        ASSERT_FALSE(
            standin::run([&] { sized = run_engine(args, 0, 8, fixed + 2 * largest, fixed); }).aborted);
        EXPECT_LE(sized.report.peak_working, 2 * largest);
        EXPECT_GT(sized.report.peak_working, 0u);
        EXPECT_LE(sized.report.threads, 8);
        for (std::size_t k = 0; k < markets.size(); ++k) {
            const std::size_t cap = std::min<std::size_t>(2 * largest / sized.working[k], 4096);
            EXPECT_EQ(sized.thread_cap[k], static_cast<int32_t>(cap));
            EXPECT_EQ(sized.messages[k], "");
        }
        EXPECT_TRUE(same_bits(main_result(sized, task), main_result(free_run, task)));
        EXPECT_TRUE(same_bits(sized.info, free_run.info));
        // Room for one of the largest only: those run one at a time.
        engine_results one;
        ASSERT_FALSE(standin::run([&] { one = run_engine(args, 0, 8, fixed + largest, fixed); }).aborted);
        EXPECT_LE(one.report.peak_working, largest);
        EXPECT_TRUE(same_bits(main_result(one, task), main_result(free_run, task)));
        // Less room than the largest store: those markets are refused, with
        // the figure of their store beside the rest.
        engine_results short_run;
        ASSERT_FALSE(standin::run([&] {
                         short_run = run_engine(args, 0, 8, fixed + largest - 1, fixed);
                     }).aborted);
        for (std::size_t k = 0; k < markets.size(); ++k) {
            if (free_run.working[k] == largest) {
                EXPECT_EQ(short_run.thread_cap[k], -1);
                EXPECT_GE(short_run.working[k], fixed + largest);
                EXPECT_TRUE(std::isnan(short_run.info[k]));
            } else {
                EXPECT_GT(short_run.thread_cap[k], 0);
                EXPECT_EQ(short_run.info[k], free_run.info[k]);
            }
        }
    }
}

}  // namespace
