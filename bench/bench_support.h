// Shared pieces of the benchmarks: fixed realistic markets, working arrays from
// the host allocator, the peak resident memory of each case, and a summary
// table printed after the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/demand.h"
#include "model/market.h"
#include "solve/ownership_equilibrium.h"
#include "tests/support/test_markets.h"

// The market of n papers of the benchmarks in model M (spread_market_of);
// weighted: each tau 0.15 or 0.85 in place of 0 or 1 (a market of weights,
// which goes over the reading sets at every size).
inline market_inputs weighted_if(market_inputs in, bool weighted)
{
    if (weighted)
        for (double& t : in.tau) t = 0.15 + 0.7 * t;
    return in;
}
template <class M>
struct market_for {
    market_inputs inputs;
    M m;
    explicit market_for(int32_t num_paper, int32_t flag_ad_collusion = 0, bool weighted = false)
        : inputs(weighted_if(spread_market_of<M>(num_paper, flag_ad_collusion), weighted)), m(market_view<M>(inputs))
    {
    }
    market_for(const market_for&) = delete;
    market_for& operator=(const market_for&) = delete;
};
using bench_market = market_for<plain_market>;

// Demand arrays of one market from the host allocator (alloc_doubles), the
// reading sets built; freed by the destructor, inside the same host call.
struct demand_arrays {
    int32_t n, B;
    int32_t* bundle_mask;
    double* mean_utility;
    double* bundle_utility;
    demand_result d;
    double* ad_price;
    explicit demand_arrays(const plain_market& m);
    ~demand_arrays();
    demand_arrays(const demand_arrays&) = delete;
    demand_arrays& operator=(const demand_arrays&) = delete;
    // Megabytes held.
    double megabytes() const;
};

double megabytes_of_doubles(double count);

// Peak resident memory of one case: reset_peak_memory() returns freed heap
// memory to the system and resets the kernel's high-water mark; after the
// case, record_peak_memory() stores it (and the case's own working arrays)
// as counters peak_MB and arrays_MB.
void reset_peak_memory();
void record_peak_memory(benchmark::State& state, double arrays_megabytes);

// The console reporter, plus a table per size of the families that the run
// measured: time per iteration, peak memory, and the ratios between families.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    summary_reporter();  // tabular, in colour on a terminal
    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

private:
    struct row {
        std::string family;
        long n;
        double seconds;
        double peak_megabytes;
        bool median;
    };
    std::vector<row> rows_;
    const row* find(const std::string& family, long n) const;
};

// Times solve_ownership_equilibrium of m under o from every price at MC, one
// start, and reports its evaluations and peak memory (reset by the caller
// before the market is built); an error unless the point is verified.
template <class M>
void time_ownership_solve(benchmark::State& state, const M& m, const ownership& o)
{
    const int32_t n = m.num_paper;
    std::vector<double> start(static_cast<std::size_t>(n), m.MC);
    const ownership_solve_options options{start.data(), nullptr, 1.4901161193847656e-08, 100 * (n + 1), 1,
                                          search_display::off, {nullptr, nullptr}};
    int32_t exit_flag = 0, evaluations = 0;
    for (auto _ : state) {
        ownership_outcome out{};
        (void)solve_ownership_equilibrium(m, o, options, out);  // never interrupted outside a host call
        exit_flag = out.exit_flag;
        evaluations = out.evaluations;
        free_ownership_outcome(out);
        benchmark::ClobberMemory();
    }
    if (exit_flag != exit_verified) state.SkipWithError("no verified equilibrium");
    state.counters["evaluations"] = evaluations;
    record_peak_memory(state, 0);
}
