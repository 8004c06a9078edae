// One solver evaluation at n = 2 ... 20: compute_demand alone (the floor), and
// demand, advertising prices and the pricing system by the direct derivative
// pipeline and by co-readership moments, side by side; then the moment system
// alone. Competitive conditions with per-paper advertising prices, as in the
// competitive equilibrium. Then the same evaluation by class counts, n = 2 ...
// 200, in both models and with joint prices too.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "model/host_seam.h"
#include "model/class_count.h"
#include "pricing/class_count_system.h"
#include "pricing/conditions.h"
#include "tests/support/reference_pricing.h"
#include "pricing/derivatives.h"
#include "pricing/moment_system.h"
#include "pricing/revenue.h"

namespace {

// Working arrays of each pricing system beyond the demand arrays, in MB.
double reference_megabytes(double n, double B)
{
    // dS 3n^2, ds 3nB, dA n^2, d2S n^3, d2s n^2 B, d2A n^3, F n, J n^2
    return megabytes_of_doubles(3 * n * n + 3 * n * B + n * n + 2 * n * n * n + n * n * B + n + n * n);
}
double moment_megabytes(double n, double B)
{
    // nine n x n, two n^3 and four n arrays; F n, J n^2 (the masks are the
    // demand arrays', the moments share the reading-set utilities' storage)
    (void)B;
    return megabytes_of_doubles(9 * n * n + 2 * n * n * n + 4 * n + n + n * n);
}

template <bool weighted>
void demand(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)), 0, weighted);
    demand_arrays a(market.m);
    for (auto _ : state) {
        (void)compute_demand(market.m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
        benchmark::DoNotOptimize(a.d.total_readership);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, a.megabytes());
}

void reference_system(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)));
    const plain_market& m = market.m;
    demand_arrays a(m);
    const int32_t n = a.n, B = a.B;
    first_derivatives first{alloc_doubles(3 * n * n), alloc_doubles(3 * n * B), alloc_doubles(n * n)};
    second_derivatives second{alloc_doubles(n * n * n), alloc_doubles(n * n * B), alloc_doubles(n * n * n)};
    double* F = alloc_doubles(n);
    double* J = alloc_doubles(n * n);
    for (auto _ : state) {
        (void)compute_demand(m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
        compute_ad_price(m, a.d, a.ad_price);
        competitive_pricing_system(m, a.bundle_mask, a.d, a.ad_price, first, second, F, J);
        benchmark::DoNotOptimize(J[0]);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, a.megabytes() + reference_megabytes(n, B));
    for (double* p : {first.d_paper_share, first.d_bundle_share, first.d_ad_price, second.d2_paper_share,
                      second.d2_bundle_share, second.d2_ad_price, F, J})
        host_free(p);
}

// The moment system, after demand and advertising prices in every iteration
// (a whole evaluation), or alone on demand computed once.
template <bool whole_evaluation, bool weighted = false>
void moment_case(benchmark::State& state)
{
    reset_peak_memory();
    bench_market market(static_cast<int32_t>(state.range(0)), 0, weighted);
    const plain_market& m = market.m;
    demand_arrays a(m);
    const int32_t n = a.n, B = a.B;
    moment_workspace w{};
    allocate_moment_workspace(m, a.bundle_mask, a.bundle_utility, w);
    double* F = alloc_doubles(n);
    double* J = alloc_doubles(n * n);
    (void)compute_demand(m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
    compute_ad_price(m, a.d, a.ad_price);
    for (auto _ : state) {
        if constexpr (whole_evaluation) {
            (void)compute_demand(m, a.bundle_mask, a.mean_utility, a.bundle_utility, a.d);
            compute_ad_price(m, a.d, a.ad_price);
        }
        (void)moment_pricing_system(m, a.d, a.ad_price, 0, w, F, J);
        benchmark::DoNotOptimize(J[0]);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, a.megabytes() + moment_megabytes(n, B));
    free_moment_workspace(w);
    host_free(F);
    host_free(J);
}

// The class-count system: demand by class counts, advertising prices and the
// conditions with their Jacobian, with price collusion flag pc; or the
// class-count demand alone.
template <class M, int32_t pc, bool demand_only>
void class_count_case(benchmark::State& state)
{
    reset_peak_memory();
    market_for<M> market(static_cast<int32_t>(state.range(0)));
    M m = market.m;
    const int32_t n = m.num_paper;
    m.num_bundle = n + 1;  // the empty set and the single-paper sets
    class_count_system w{};
    allocate_class_count_system(m, w);
    double* S = alloc_doubles(3 * n);
    double* s = alloc_doubles(3 * (n + 1));
    double* A = alloc_doubles(n);
    double* F = alloc_doubles(n);
    double* J = alloc_doubles(n * n);
    demand_result d{S, s, 0, 0};
    for (auto _ : state) {
        class_count_demand(m, w.counts, d);
        if constexpr (!demand_only) {
            compute_ad_price(m, d, A);
            class_count_pricing_system(m, d, A, pc, w, F, J);
        }
        benchmark::DoNotOptimize(J[0]);
        benchmark::DoNotOptimize(S[0]);
        benchmark::ClobberMemory();
    }
    record_peak_memory(state, 0);
    free_class_count_system(w);
    for (double* p : {S, s, A, F, J}) host_free(p);
}

// Per size: the floor, the reference, the moments, the class counts. The
// reference at n = 20 holds n^2 2^n doubles of second share derivatives
// (3.4 GB) and runs once.
int register_cases()
{
    for (int n : {2, 4, 8, 12, 16, 20}) {
        benchmark::RegisterBenchmark("demand", demand<false>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("demand_weighted", demand<true>)->Arg(n)->Unit(benchmark::kMillisecond);
        auto* reference = benchmark::RegisterBenchmark("reference_system", reference_system)->Arg(n);
        reference->Unit(benchmark::kMillisecond);
        if (n >= 20) reference->Iterations(1);
        benchmark::RegisterBenchmark("moment_system", moment_case<true>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("moment_system_only", moment_case<false>)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("moment_system_weighted", moment_case<true, true>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("moment_system_only_weighted", moment_case<false, true>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : {2, 4, 8, 12, 16, 20, 50, 100, 200}) {
        benchmark::RegisterBenchmark("class_count_demand", class_count_case<plain_market, 0, true>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("class_count_system", class_count_case<plain_market, 0, false>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("class_count_system_joint", class_count_case<plain_market, 1, false>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : {8, 12, 20, 50, 100, 200}) {
        benchmark::RegisterBenchmark("daypart_class_count_system", class_count_case<daypart_market, 0, false>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("daypart_class_count_system_joint", class_count_case<daypart_market, 1, false>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_cases();

}  // namespace
