// The steps of reader demand over the 2^n reading sets, one at a time, beside
// the exponential floor: the masks of the sets (build_bundle_masks), utilities (compute_bundle_utility), shares
// (compute_bundle_share: 2 x 2^n exponentials, two sums, the mix), paper
// shares (compute_paper_share); std::exp and exp_differences alone over the
// same utilities, and their plain sum in order (one addition's latency per
// value: the floor of any sum that keeps its order).
#include <cmath>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "model/host_seam.h"
#include "model/vector_exp.h"

namespace {

enum class step { masks, utility, share, paper_share, scalar_exp, vector_exp, ordered_sum };

template <step s>
void demand_step(benchmark::State& state)
{
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    demand_arrays a(m);
    (void)compute_demand(m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
    double* out = alloc_doubles(2 * a.B);
    for (auto _ : state) {
        if constexpr (s == step::masks) (void)build_bundle_masks(m.num_paper, a.bundle_mask);
        if constexpr (s == step::utility)
            (void)compute_bundle_utility(m, a.bundle_mask, a.mean_utility, a.bundle_utility);
        if constexpr (s == step::share) (void)compute_bundle_share(m, a.bundle_utility, a.d);
        if constexpr (s == step::paper_share) (void)compute_paper_share(m, a.bundle_mask, a.d);
        if constexpr (s == step::scalar_exp)
            for (int32_t k = 0; k < 2 * a.B; ++k) out[k] = std::exp(a.bundle_utility[k]);
        if constexpr (s == step::vector_exp) exp_differences(a.bundle_utility, 0.0, 2 * a.B, out);
        if constexpr (s == step::ordered_sum) {
            double sum = 0;
            for (int32_t k = 0; k < 2 * a.B; ++k) sum += a.bundle_utility[k];
            out[0] = sum;
        }
        benchmark::DoNotOptimize(a.d.total_readership);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    // Nanoseconds per reading set and type.
    state.counters["ns_per_set_type"] =
        benchmark::Counter(2.0 * a.B, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host_free(out);
}

int register_cases()
{
    for (int n : {12, 16, 20}) {
        benchmark::RegisterBenchmark("enum_masks", demand_step<step::masks>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("enum_utility", demand_step<step::utility>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("enum_share", demand_step<step::share>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("enum_paper_share", demand_step<step::paper_share>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("exp_scalar", demand_step<step::scalar_exp>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("exp_vector", demand_step<step::vector_exp>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ordered_sum", demand_step<step::ordered_sum>)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_cases();

}  // namespace
