// The ownership and post-estimation entries where class counts price the
// market (every tau and morning value 0 or 1, 8 papers and more), on the
// benchmark markets (spread_market_of), one core:
//   merger_solve/n, daypart_merger_solve/n: solve_ownership_equilibrium, one
//     start at marginal cost, papers 0 and 1 (of both affiliations) under one
//     owner, advertising per paper, as market_equilibrium runs it;
//   joa_solve/n: papers 0 to 2 under their own owners selling advertising
//     jointly;
//   joint_solve/n: one owner of every paper, advertising per paper;
//   invert_quality/n: the qualities from the readership at the market's own
//     qualities, from the default start;
//   market_responses/n: evaluate_responses and write_responses;
//   consumer_surplus/n: evaluate_responses and consumer_surplus;
//   implied_costs/n: the costs of the merger's ownership at the market's prices.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "model/host_seam.h"
#include "pricing/responses.h"
#include "solve/implied_costs.h"
#include "solve/ownership_equilibrium.h"
#include "solve/quality_inversion.h"

namespace {

enum class study { merger, agreement, joint };

// Owners and groups: the merger (papers 0 and 1), the agreement (papers 0 to
// 2), or one owner of every paper with advertising per paper.
struct study_ids {
    std::vector<int32_t> owner, group;
    // Points into owner and group, so it is valid only while this object lives, and a copy of the
    // object would still point at the first one's vectors.
    ownership o{};
    study_ids(int32_t n, study s) : owner(static_cast<std::size_t>(n)), group(static_cast<std::size_t>(n))
    {
        const bool agreement = s == study::agreement;
        for (int32_t i = 0; i < n; ++i) {
            // For n = 5 the merger gives owners 0 0 1 2 3, the agreement 0 1 2 3 4 and the joint
            // case all 0. Numbers stay consecutive from 0.
            owner[static_cast<std::size_t>(i)] = s == study::joint ? 0 : agreement ? i : (i == 0 ? 0 : i - 1);
            // The agreement puts papers 0 to 2 in group 0 and each later paper in its own: 0 0 0 1
            // 2 for n = 5. Otherwise each paper is its own group.
            group[static_cast<std::size_t>(i)] = agreement ? (i < 3 ? 0 : i - 2) : i;
        }
        // Must equal the highest owner number plus one: 4 for the merger of 5 papers. The group
        // count below follows the same rule, n - 2 = 3 under the agreement.
        const int32_t owners = s == study::joint ? 1 : agreement ? n : n - 1;
        o = {owners, owner.data(), agreement ? n - 2 : n, group.data()};
    }
};

template <class M, study kind>
void solve_case(benchmark::State& state)
{
    // Reset before the market is built, so that its arrays count towards the peak that
    // time_ownership_solve records.
    reset_peak_memory();
    market_for<M> market(static_cast<int32_t>(state.range(0)));
    const int32_t n = market.m.num_paper;
    const study_ids ids(n, kind);
    // ids stays on this stack frame for the whole timing, which keeps the pointers in ids.o valid.
    time_ownership_solve(state, market.m, ids.o);
}

void inversion_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    const int32_t n = m.num_paper;
    // The readership at the market's own qualities.
    std::vector<double> target(static_cast<std::size_t>(n)), quality(target), share(target);
    {
        // Runs once ahead of the timed loop, so its time is not measured. Its memory still can be,
        // because the peak was reset before it.
        response_workspace w{};
        (void)allocate_response_workspace(m, w);
        (void)evaluate_responses(m, m.price, w);
        // paper_share is stored by columns of n, and the target is the third: with n = 20, paper 3
        // is read at index 43. The copy is needed because the workspace is freed next.
        for (int32_t i = 0; i < n; ++i) target[static_cast<std::size_t>(i)] = w.demand.paper_share[i + 2 * n];
        free_response_workspace(w);
    }
    const inversion_options options{1e-12, 50};
    int32_t status = 0, iterations = 0;
    for (auto _ : state) {
        const inversion_outcome r = invert_quality(m, m.price, target.data(), options, false, quality.data(),
                                                   share.data());
        status = r.status;
        iterations = r.iterations;
        benchmark::DoNotOptimize(quality[0]);
    }
    // Checked once after the loop and so for the last pass only; each pass is given the same
    // market, prices and target.
    if (status != inversion_converged) state.SkipWithError("not converged");
    state.counters["iterations"] = iterations;
    record_peak_memory(state, 0);
}

// Storage for the results of write_responses, made once per case so that the timed loop does not
// pay for allocating it.
struct response_results {
    std::vector<double> d_paper_share, elasticity, diversion, lost, nonreading, d_ad_price, markup, margin;
    response_outputs out{};
    explicit response_results(int32_t num_paper)
    {
        const std::size_t n = static_cast<std::size_t>(num_paper);
        // Three n x n blocks per result, 1200 doubles each at n = 20. The size_t arithmetic keeps
        // the product out of 32-bit range limits.
        for (auto* v : {&d_paper_share, &elasticity, &diversion}) v->resize(3 * n * n);
        for (auto* v : {&lost, &nonreading}) v->resize(3 * n);
        d_ad_price.resize(n * n);
        markup.resize(n);
        margin.resize(n);
        // The pointers are taken only after every resize, since a resize may move the storage.
        // Their order must match the fields of response_outputs.
        out = {d_paper_share.data(), elasticity.data(), diversion.data(), lost.data(),
               nonreading.data(),    d_ad_price.data(), markup.data(),    margin.data()};
    }
};

void responses_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    const int32_t n = m.num_paper;
    response_results r(n);
    // Every paper is given the market's marginal cost, as the ownership solves take it for their
    // start prices.
    const std::vector<double> cost(static_cast<std::size_t>(n), m.MC);
    for (auto _ : state) {
        // Allocating and freeing the workspace is inside the loop on purpose of measurement: the
        // time is that of a whole entry, not of the evaluation alone.
        response_workspace w{};
        (void)allocate_response_workspace(m, w);
        (void)evaluate_responses(m, m.price, w);
        // Reads what evaluate_responses left in w, so it has to run between that call and the
        // release of w.
        write_responses(m, w, cost.data(), r.out);
        free_response_workspace(w);
        benchmark::DoNotOptimize(r.d_paper_share[0]);
    }
    record_peak_memory(state, 0);
}

void surplus_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    double cs[3] = {};
    for (auto _ : state) {
        // Same sequence as in responses_case, with the surplus in place of the written results; w
        // must be filled before and freed after.
        response_workspace w{};
        (void)allocate_response_workspace(m, w);
        (void)evaluate_responses(m, m.price, w);
        (void)consumer_surplus(w, m.alpha, m.rho, cs);
        free_response_workspace(w);
        benchmark::DoNotOptimize(cs[2]);
    }
    record_peak_memory(state, 0);
}

void implied_costs_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    const int32_t n = m.num_paper;
    const study_ids ids(n, study::merger);
    // Only the owners are handed over; the advertising groups of ids are not used here. The
    // pointer again borrows from ids.
    const cover_ownership o{ids.o.num_owner, ids.o.owner};
    std::vector<double> cost(static_cast<std::size_t>(n)), conditions(cost), ad_price(cost), share(cost);
    int32_t status = 0;
    for (auto _ : state) {
        const implied_cost_outcome r = implied_costs(m, m.price, o, false, cost.data(), nullptr, conditions.data(),
                                                     ad_price.data(), share.data());
        status = r.status;
        benchmark::DoNotOptimize(cost[0]);
    }
    if (status != implied_solved) state.SkipWithError("not solved");
    record_peak_memory(state, 0);
}

int register_cases()
{
    // Each pass registers the same name with one size, which yields separate cases such as
    // merger_solve/8 and merger_solve/20.
    for (int n : {8, 20, 50, 100, 200, 500})
        benchmark::RegisterBenchmark("merger_solve", solve_case<plain_market, study::merger>)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    for (int n : {20, 100, 200})
        benchmark::RegisterBenchmark("joa_solve", solve_case<plain_market, study::agreement>)->Arg(n)->Unit(benchmark::kMillisecond);
    for (int n : {20, 100, 200})
        benchmark::RegisterBenchmark("joint_solve", solve_case<plain_market, study::joint>)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    for (int n : {20, 50, 100, 200})
        benchmark::RegisterBenchmark("daypart_merger_solve", solve_case<daypart_market, study::merger>)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    // Registering the four entries inside one loop lists them side by side for each size.
    for (int n : {20, 100, 200, 500}) {
        benchmark::RegisterBenchmark("invert_quality", inversion_case)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("market_responses", responses_case)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("consumer_surplus", surplus_case)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("implied_costs", implied_costs_case)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    return 0;
}
// The initialiser exists for its side effect: it registers the cases during static initialisation,
// before the benchmark main looks for them. The value 0 carries no meaning.
const int registered = register_cases();

}  // namespace
