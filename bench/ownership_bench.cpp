// The ownership pricing system and its driver on the benchmark markets: one
// evaluation with every paper on its own (the competitive regime with
// per-paper advertising prices, beside moment_system/n) and with papers owned
// in pairs and the first half selling advertising jointly (a group of n/2
// papers: the sublattice sums of the group); and a whole solve of that
// ownership from marginal cost (from 8 papers by class counts, as
// market_equilibrium prices such markets).
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "model/host_seam.h"
#include "pricing/ownership_system.h"
#include "solve/ownership_equilibrium.h"

namespace {

struct ownership_ids {
    std::vector<int32_t> owner, group;
    ownership o{};
    ownership_ids(int32_t n, bool partial) : owner(static_cast<std::size_t>(n)), group(static_cast<std::size_t>(n))
    {
        for (int32_t i = 0; i < n; ++i) {
            owner[static_cast<std::size_t>(i)] = partial ? i / 2 : i;
            group[static_cast<std::size_t>(i)] = partial ? (i < n / 2 ? 0 : i - n / 2 + 1) : i;
        }
        o = {partial ? (n + 1) / 2 : n, owner.data(), partial ? n - n / 2 + 1 : n, group.data()};
    }
};

template <bool partial>
void ownership_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    demand_arrays a(m);
    const int32_t n = a.n;
    const ownership_ids ids(n, partial);
    ownership_workspace w{};
    allocate_ownership_workspace(m, a.bundle_mask, a.bundle_utility, ids.o, w);
    double* G = alloc_doubles(n);
    double* J = alloc_doubles(n * n);
    double* reach = alloc_doubles(n);
    // Outside a host call nothing is ever interrupted: the statuses are complete.
    for (auto _ : state) {
        (void)compute_demand(m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
        (void)compute_group_ad_price(m, a.bundle_mask, a.d, ids.o, reach, a.ad_price);
        (void)ownership_pricing_system(m, a.d, a.ad_price, reach, w, G, J);
        benchmark::DoNotOptimize(J[0]);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, a.megabytes());
    free_ownership_workspace(w);
    for (double* p : {G, J, reach}) host_free(p);
}

void ownership_solve(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const int32_t n = market.m.num_paper;
    const ownership_ids ids(n, true);
    time_ownership_solve(state, market.m, ids.o);
}

int register_cases()
{
    for (int n : {2, 4, 8, 12, 16, 20}) {
        benchmark::RegisterBenchmark("ownership_system", ownership_case<false>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ownership_system_partial", ownership_case<true>)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    // From 8 papers by class counts: there the sizes go on to 100.
    for (int n : {4, 8, 12, 16, 50, 100})
        benchmark::RegisterBenchmark("ownership_solve", ownership_solve)->Arg(n)->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = register_cases();

}  // namespace
