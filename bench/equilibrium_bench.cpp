// Whole calls: a competitive equilibrium with per-paper advertising prices,
// solved from a common start price of 1 (qualities differ within each
// affiliation, so every price is solved for), and the demand reports of one
// demand call at given prices; by the enumeration and by class counts (solves
// in both models and pricing regimes, and three-result demand calls).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "report/demand_report.h"
#include "solve/equilibrium.h"
#include "tests/support/reference_pricing.h"

namespace {

template <pricing_method method, bool weighted = false>
void solve(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)), 0, weighted);
    const std::size_t n = market.inputs.tau.size();
    std::vector<double> price(n), profit(n), ad_price(n), share(3 * n);
    double exit_flag = 0;
    const equilibrium_outputs out{price.data(), profit.data(), ad_price.data(), share.data(), &exit_flag};
    const double pbar = 1.0;
    for (auto _ : state) {
        (void)compute_equilibrium_by(market.m, &pbar, 1, solve_options{0, 0, 1, 0}, 0.0, out, method);
        benchmark::ClobberMemory();
    }
    if (exit_flag != 1) state.SkipWithError("the solve did not converge");
    record_peak_memory(state, 0);
}

// A demand call returning the first `results` of the seven results, as the
// plug-in computes it: the results not returned are neither made nor computed.
template <int results>
void demand_call(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const std::size_t n = static_cast<std::size_t>(market.m.num_paper), B = static_cast<std::size_t>(market.m.num_bundle);
    const std::size_t sizes[7] = {2, 2, 3 * n, 3 * (B - 1), (B - 1) * n, 2 * B, 3};
    std::vector<double> data[7];
    for (int k = 0; k < results; ++k) data[k].resize(sizes[k]);
    auto at = [&](int k) { return data[k].empty() ? nullptr : data[k].data(); };
    const demand_outputs out{at(2), at(3), at(0), at(1), at(4), at(5), at(6)};
    for (auto _ : state) {
        (void)evaluate_demand(market.m, market.inputs.price.data(), 1, 0.0, out);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, 0);
}

// A full solve by class counts in either model and pricing regime.
template <class M, int32_t price_collusion>
void solve_class_count(benchmark::State& state)
{
    reset_peak_memory();
    market_for<M> market(static_cast<int32_t>(state.range(0)));
    const std::size_t n = market.inputs.tau.size();
    std::vector<double> price(n), profit(n), ad_price(n), share(3 * n);
    double exit_flag = 0;
    const equilibrium_outputs out{price.data(), profit.data(), ad_price.data(), share.data(), &exit_flag};
    const double pbar = 1.0;
    for (auto _ : state) {
        (void)compute_equilibrium(market.m, &pbar, 1, solve_options{0, price_collusion, 1, 0}, 0.0, out,
                                  pricing_method::class_count);
        benchmark::ClobberMemory();
    }
    if (exit_flag != 1) state.SkipWithError("the solve did not converge");
    record_peak_memory(state, 0);
}

// The work of a demand call for the first three results by class counts.
template <class M>
void demand_call_class_count(benchmark::State& state)
{
    reset_peak_memory();
    market_for<M> market(static_cast<int32_t>(state.range(0)));
    const int32_t n = market.m.num_paper;
    std::vector<double> paper(3 * n), r0(2), r1(2);
    const demand_outputs out{paper.data(), nullptr, r0.data(), r1.data(), nullptr, nullptr, nullptr};
    for (auto _ : state) {
        (void)evaluate_demand_by_class_counts(market.m, market.inputs.price.data(), 1, 0.0, out);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, 0);
}

// The demo market of the README (four papers, competitive prices, per-paper
// advertising prices) from a common start of range(0) / 10: from 0.5 the
// solver's own point is the equilibrium; from 2 and 5 the search finds it.
void demo_solve_from(benchmark::State& state)
{
    const std::vector<double> tau{0, 0, 1, 1}, quality{0.6, 0.2, 0.4, 0};
    const std::vector<double> theta{-1.0, 2.5, -0.8, -0.2, 1.6, 1.2, 0.6, 0.5, 0.25, 0.2};
    plain_market m{};
    m.tau = tau.data();
    m.quality = quality.data();
    m.rho = 0.45;
    set_parameters(m, theta.data());
    m.num_paper = 4;
    m.num_bundle = bundle_count(4);
    std::vector<double> price(4), profit(4), ad_price(4), share(12);
    double exit_flag = 0;
    const equilibrium_outputs out{price.data(), profit.data(), ad_price.data(), share.data(), &exit_flag};
    const double pbar = static_cast<double>(state.range(0)) / 10;
    for (auto _ : state) {
        (void)compute_equilibrium(m, &pbar, 1, solve_options{0, 0, 1, 0}, 0.0, out);
        benchmark::ClobberMemory();
    }
    if (exit_flag != 1) state.SkipWithError("the solve did not converge");
}
// The work of the small calls of bench/small_calls.m (Octave): the
// 3-paper market tau [0 1 1], theta [1 1 0 log 2 0 5 log 2 1 0.5 0.1], rho
// 0.45, quality [0.6 0.2 0.4]; an equilibrium from the common start 0.5, and
// demand at prices 0.3 with three results, as the plug-ins run them.
struct small_call_market {
    std::vector<double> tau{0, 1, 1}, quality{0.6, 0.2, 0.4}, price{0.3, 0.3, 0.3};
    std::vector<double> theta{1, 1, 0, std::log(2.0), 0, 5, std::log(2.0), 1, 0.5, 0.1};
    plain_market m{};
    small_call_market()
    {
        m.tau = tau.data();
        m.quality = quality.data();
        m.rho = 0.45;
        set_parameters(m, theta.data());
        m.num_paper = 3;
        m.num_bundle = bundle_count(3);
    }
};

void small_equilibrium_work(benchmark::State& state)
{
    small_call_market c;
    std::vector<double> price(3), profit(3), ad_price(3), share(9);
    double exit_flag = 0;
    const equilibrium_outputs out{price.data(), profit.data(), ad_price.data(), share.data(), &exit_flag};
    const double pbar = 0.5;
    for (auto _ : state) {
        (void)compute_equilibrium(c.m, &pbar, 1, solve_options{0, 0, 1, 0}, 0.0, out);
        benchmark::ClobberMemory();
    }
    if (exit_flag != 1) state.SkipWithError("the solve did not converge");
}

void small_demand_work(benchmark::State& state)
{
    small_call_market c;
    std::vector<double> paper(9), bundles(7 * 3), r0(2), r1(2);
    const demand_outputs out{paper.data(), bundles.data(), r0.data(), r1.data(), nullptr, nullptr, nullptr};
    for (auto _ : state) {
        (void)evaluate_demand(c.m, c.price.data(), 1, 0.0, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(small_equilibrium_work)->Unit(benchmark::kMicrosecond);
BENCHMARK(small_demand_work)->Unit(benchmark::kMicrosecond);

BENCHMARK(demo_solve_from)->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMicrosecond);

BENCHMARK(solve<pricing_method::moments>)
    ->Name("solve_moments")
    ->Arg(3)->Arg(8)->Arg(12)->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve<pricing_method::moments>)
    ->Name("solve_moments")
    ->Arg(20)->Arg(24)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The same solve on the market with weights (each tau 0.15 or 0.85).
BENCHMARK(solve<pricing_method::moments, true>)
    ->Name("solve_moments_weighted")
    ->Arg(12)->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve<pricing_method::moments, true>)
    ->Name("solve_moments_weighted")
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve<pricing_method::given>)
    ->Name("solve_reference")
    ->Arg(3)->Arg(8)->Arg(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve<pricing_method::given>)
    ->Name("solve_reference")
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call<7>)->Name("demand_call")->Arg(4)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call<7>)->Name("demand_call")->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call<3>)->Name("demand_call_3_results")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call<3>)->Name("demand_call_3_results")->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(solve<pricing_method::moments>)
    ->Name("solve_moments")
    ->Arg(2)->Arg(4)->Arg(6)->Arg(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call<3>)->Name("demand_call_3_results")->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call_class_count<plain_market>)
    ->Name("demand_call_class_count")
    ->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(8)->Arg(12)->Arg(20)->Arg(200)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(demand_call_class_count<daypart_market>)
    ->Name("daypart_demand_call_class_count")
    ->Arg(20)->Arg(100)->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<plain_market, 0>)
    ->Name("solve_class_count")
    ->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(7)->Arg(8)->Arg(12)->Arg(16)->Arg(20)->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<plain_market, 0>)
    ->Name("solve_class_count")
    ->Arg(100)->Arg(200)->Arg(500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<plain_market, 1>)
    ->Name("solve_class_count_joint")
    ->Arg(20)->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<plain_market, 1>)
    ->Name("solve_class_count_joint")
    ->Arg(100)->Arg(200)->Arg(500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<daypart_market, 0>)
    ->Name("daypart_solve_class_count")
    ->Arg(20)->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<daypart_market, 0>)
    ->Name("daypart_solve_class_count")
    ->Arg(100)->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<daypart_market, 1>)
    ->Name("daypart_solve_class_count_joint")
    ->Arg(20)->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(solve_class_count<daypart_market, 1>)
    ->Name("daypart_solve_class_count_joint")
    ->Arg(100)->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
