// The demand estimation at the size of a national survey: 1000 markets of 2
// to 8 papers, 1000 households each (half their types recorded), quality from
// two covariates. One evaluation of the log-likelihood, its gradient and its
// information matrix over every market on the worker pool (1 thread and every
// core), the grouping of the households, and a whole maximisation from the
// default start (alpha 1, every other parameter 0). Then the same markets by
// their tabulations alone (the model's readership shares, reach and
// co-readership at the truth, behind 1000 households): one evaluation of the
// moments' objective, gradient and Gauss-Newton matrix with parametric
// qualities and with qualities inverted from the shares in every
// evaluation, and a whole minimum-distance estimation (parametric).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "estimate/likelihood.h"
#include "estimate/maximize.h"
#include "estimate/readership.h"
#include "estimate/simulate.h"
#include "gateway/batch_pool.h"
#include "gateway/estimation_pool.h"
#include "model/market.h"

namespace {

constexpr int64_t bench_markets = 1000;
constexpr int64_t bench_households = 1000;

// Everything the problem points to.
struct survey {
    std::vector<double> paper;  // per market, 6 columns of n
    // One entry per market plus an end: market k owns the doubles from paper_start[k] up to
    // paper_start[k + 1].
    std::vector<int64_t> paper_start;
    std::vector<estimation_market> market;
    // One entry per household, market after market, so household h of market k sits at k *
    // bench_households + h.
    std::vector<double> mask, type, weight;
    // The grouped households use the same blocks of one slot per household; num_group of the
    // market says how many slots of its block are filled.
    std::vector<int32_t> group_set;
    std::vector<int8_t> group_type;
    std::vector<double> group_weight, group_weight2;
    std::vector<int32_t> common_slot;
    std::vector<int64_t> local_start;
    std::vector<double> coefficient{0.5, 0.3};
    // Holds raw pointers into the vectors above, so they must not be resized, nor the survey
    // copied, once build has set it.
    estimation_problem problem{};
    // The tabulations: per market n shares, reach, n x n co-readership.
    std::vector<double> tabulated;
    std::vector<int64_t> tab_start;
};

// Indexed by the par_ constants. The simulated households and the tabulations both come from these
// values.
const double truth[demand_parameter_count] = {-1.0, 2.5, -0.6, -0.3, 1.2, 0, 1.0, 0.5, 0};

// Households drawn at the truth, then grouped.
void build(survey& s)
{
    const int64_t M = bench_markets, H = bench_households;
    s.paper_start.assign(M + 1, 0);
    // Market sizes cycle through 2 to 8 with k % 7, and each paper takes 6 doubles: the markets
    // start at 0, 12, 30, 54. The same size formula recurs in the loops below and must stay the
    // same there.
    for (int64_t k = 0; k < M; ++k) s.paper_start[k + 1] = s.paper_start[k] + 6 * (2 + k % 7);
    s.paper.assign(static_cast<std::size_t>(s.paper_start[M]), 0.0);
    s.market.resize(M);
    s.tab_start.assign(M + 1, 0);
    for (int64_t k = 0; k < M; ++k) {
        const int64_t n = 2 + k % 7;
        // A market of n papers stores n shares, one reach and n * n co-readership values: 7
        // doubles for n = 2 and 13 for n = 3, giving starts 0, 7, 20.
        s.tab_start[k + 1] = s.tab_start[k] + n + 1 + n * n;
    }
    s.tabulated.assign(static_cast<std::size_t>(s.tab_start[M]), 0.0);
    s.mask.resize(M * H);
    s.type.resize(M * H);
    s.weight.assign(M * H, 1.0);
    for (int64_t k = 0; k < M; ++k) {
        const int32_t n = static_cast<int32_t>(2 + k % 7);
        double* v = s.paper.data() + s.paper_start[k];
        for (int32_t i = 0; i < n; ++i) {
            // Affiliations alternate, and the first one alternates with the market: 0 1 in market
            // 0, 1 0 1 in market 1. Column 1, the morning values, is never written and keeps its
            // zeros.
            v[i] = (i + k) % 2;                                      // tau
            v[i + 4 * n] = 0.5 + 0.5 * std::sin(1.3 * i + 0.7 * k);  // local news
            v[i + 5 * n] = 1.0 + std::cos(2.1 * i + 0.3 * k);        // pages
            // The weights 0.5 and 0.3 equal s.coefficient, so quality is exactly linear in the two
            // covariates. Changing one without the other would break that relation; this line also
            // needs the two covariate columns filled first.
            v[i + 2 * n] = 0.5 * v[i + 4 * n] + 0.3 * v[i + 5 * n];  // quality
            v[i + 3 * n] = 0.3 + 0.1 * std::sin(0.9 * k + i);        // price
        }
        estimation_market& e = s.market[k];
        e.num_paper = n;
        e.daypart = false;
        e.tau = v;
        e.morning = v + n;
        e.quality = v + 2 * n;
        e.price = v + 3 * n;
        e.covariates = v + 4 * n;
        e.covariate_stride = n;
        // Between 0.3 and 0.6, because the absolute sine lies between 0 and 1.
        e.rho = 0.3 + 0.3 * std::fabs(std::sin(1.7 * k));
        for (int32_t p = 0; p < demand_parameter_count; ++p) e.parameter[p] = truth[p];
        // A fixed offset of one block per market, matching where the grouping below writes,
        // whatever the number of groups turns out to be.
        e.first_group = k * H;
        std::vector<double> price(v + 3 * n, v + 4 * n);
        // Splits the market's block: for n = 3 the shares are at 0 to 2, the reach at 3 and the
        // co-readership at 4 to 12. make_tabulation reads the same layout.
        double* share = s.tabulated.data() + s.tab_start[k];
        double* reach = share + n;
        double* co = reach + 1;
        plain_market m{};
        m.price = price.data();
        m.tau = e.tau;
        m.quality = e.quality;
        m.beta_0 = truth[par_beta_0];
        m.alpha = truth[par_alpha];
        m.beta_1 = truth[par_beta_1];
        m.beta_2 = truth[par_beta_2];
        m.beta_3 = truth[par_beta_3];
        m.gamma_same = truth[par_gamma_same];
        m.gamma_diff = truth[par_gamma_diff];
        m.rho = e.rho;
        m.num_paper = n;
        m.num_bundle = bundle_count(n);
        (void)simulate_market(m, 1, static_cast<uint64_t>(k), 0.5,
                              simulated_market{H, s.type.data() + k * H, s.mask.data() + k * H, share, co, reach});
    }
    s.group_set.resize(M * H);
    s.group_type.resize(M * H);
    s.group_weight.resize(M * H);
    s.group_weight2.resize(M * H);
    // A second pass, since it needs the drawn households and the group arrays at full size. It
    // overwrites the block of each market and records its group count.
    for (int64_t k = 0; k < M; ++k)
        s.market[k].num_group = group_households(s.market[k].num_paper, s.mask.data() + k * H, s.type.data() + k * H,
                                                 s.weight.data() + k * H, H, s.group_set.data() + k * H,
                                                 s.group_type.data() + k * H, s.group_weight.data() + k * H,
                                                 s.group_weight2.data() + k * H);
    // Entry j of the parameter vector stands for slot common_slot[j]. The first two, numbered from
    // demand_parameter_count on, are the covariate coefficients; the other seven are demand
    // parameters, making 9 in all.
    s.common_slot = {demand_parameter_count, demand_parameter_count + 1, par_beta_0, par_alpha, par_beta_1,
                     par_beta_2,             par_beta_3,                 par_gamma_same, par_gamma_diff};
    // All entries are equal (9), so the range from one market's start to the next is empty and no
    // market has parameters of its own.
    s.local_start.assign(M + 1, static_cast<int64_t>(s.common_slot.size()));
    estimation_problem& p = s.problem;
    p.num_market = M;
    p.market = s.market.data();
    p.group_set = s.group_set.data();
    p.group_type = s.group_type.data();
    p.group_weight = s.group_weight.data();
    p.group_weight2 = s.group_weight2.data();
    p.num_covariate = 2;
    p.coefficient = s.coefficient.data();
    p.num_common = static_cast<int32_t>(s.common_slot.size());
    p.common_slot = s.common_slot.data();
    p.local_start = s.local_start.data();
}

survey& the_survey()
{
    static survey s;
    // The first benchmark to ask builds the survey and later ones share it. Callers fetch it ahead
    // of their timed loop, so the build is not timed.
    if (s.market.empty()) build(s);
    return s;
}

std::vector<double> default_start(const survey& s)
{
    std::vector<double> x(s.common_slot.size(), 0.0);
    // Finds alpha by its slot, not by position, so the start stays right if common_slot is
    // reordered; here it sets x[3].
    for (std::size_t j = 0; j < x.size(); ++j)
        if (s.common_slot[j] == par_alpha) x[j] = 1.0;
    return x;
}

// One evaluation on `threads` workers (0: every core).
void estimation_evaluate(benchmark::State& state)
{
    survey& s = the_survey();
    evaluation_store store;
    // The store is allocated once outside the loop, so the timing covers evaluations only. It
    // borrows from the survey's problem and is released at the end.
    allocate_store(s.problem, static_cast<int32_t>(state.range(0)), false, store);
    std::vector<double> x = default_start(s);
    for (auto _ : state) {
        // x does not change between passes here, so each pass evaluates the same point.
        if (evaluate_at(&store, x.data(), 0) != work_status::complete) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(store.oracle.state[0].loglik);
    }
    state.counters["markets"] = static_cast<double>(bench_markets);
    state.counters["households"] = static_cast<double>(bench_markets * bench_households);
    free_store(store);
}

void estimation_group(benchmark::State& state)
{
    // The timed calls rewrite the group arrays of the shared survey in place. This leaves them
    // usable by the other benchmarks because the inputs are the same as in build.
    survey& s = the_survey();
    const int64_t H = bench_households;
    for (auto _ : state)
        for (int64_t k = 0; k < bench_markets; ++k)
            benchmark::DoNotOptimize(group_households(s.market[k].num_paper, s.mask.data() + k * H,
                                                      s.type.data() + k * H, s.weight.data() + k * H, H,
                                                      s.group_set.data() + k * H, s.group_type.data() + k * H,
                                                      s.group_weight.data() + k * H, s.group_weight2.data() + k * H));
}

// From the default start to the verified maximum, every core.
void estimation_maximize(benchmark::State& state)
{
    survey& s = the_survey();
    evaluation_store store;
    allocate_store(s.problem, 0, false, store);
    const int64_t P = static_cast<int64_t>(s.common_slot.size());
    // Every parameter is unbounded except alpha, whose lower bound the next loop sets to 0.
    std::vector<double> lower(P, -INFINITY), upper(P, INFINITY), work(maximize_work_doubles(P));
    for (int64_t j = 0; j < P; ++j)
        if (s.common_slot[j] == par_alpha) lower[j] = 0;
    const maximize_options opt{100, 1e-6, lower.data(), upper.data()};
    maximize_result r{};
    for (auto _ : state) {
        // The start is rebuilt in each pass: x goes in through a writable pointer, and a pass that
        // began at an earlier result would measure a shorter search.
        std::vector<double> x = default_start(s);
        if (maximize_likelihood(store.oracle, x.data(), opt, store.factor, work.data(), r) != work_status::complete ||
            r.exit_flag != exit_verified)
            state.SkipWithError("no verified maximum");
    }
    // r is overwritten by each pass, so the two counters describe the last one.
    state.counters["iterations"] = r.iterations;
    state.counters["evaluations"] = r.evaluations;
    free_store(store);
}

// The survey's markets by their tabulations alone.
struct tabulation {
    std::vector<estimation_market> market;
    std::vector<readership_market> readership;
    std::vector<std::vector<double>> weight;
    std::vector<int32_t> common_slot;
    std::vector<int64_t> local_start;
    // Points into this struct's vectors and also into the shared survey, which therefore has to
    // outlive it.
    estimation_problem problem{};
};

tabulation make_tabulation(bool inverted)
{
    survey& s = the_survey();
    const int64_t M = bench_markets;
    tabulation t;
    // A copy, so that clearing num_group below leaves the survey's markets alone. The paper data
    // behind the copied pointers is still the survey's.
    t.market = s.market;
    t.readership.resize(M);
    t.weight.resize(M);
    for (int64_t k = 0; k < M; ++k) {
        t.market[k].num_group = 0;
        const int32_t n = t.market[k].num_paper;
        readership_market& r = t.readership[k];
        const double* v = s.tabulated.data() + s.tab_start[k];
        // The third flag is off for markets of two papers. The weight stays null for now because
        // its size depends on moment_count, which needs the other fields of r first.
        r = readership_market{true, inverted, n >= 3, true, static_cast<double>(bench_households), v, v[n], v + n + 1,
                              nullptr};
        const int32_t m = moment_count(r, n);
        t.weight[k].assign(static_cast<std::size_t>(m * m), 0.0);
        // Fills the diagonal of an m x m matrix, for m = 4 the entries 0, 5, 10 and 15, so each
        // moment is weighted by the number of households and no two are linked.
        for (int32_t i = 0; i < m; ++i) t.weight[k][i + m * i] = bench_households;
        r.weight = t.weight[k].data();
    }
    // With qualities inverted from the shares, the covariate coefficients leave the parameter
    // vector, as do beta_0, alpha and beta_1: 4 entries remain of 9. num_covariate below has to
    // drop to 0 in the same case.
    if (inverted)
        t.common_slot = {par_beta_2, par_beta_3, par_gamma_same, par_gamma_diff};
    else
        t.common_slot = s.common_slot;
    t.local_start.assign(M + 1, static_cast<int64_t>(t.common_slot.size()));
    // Copies the survey's problem first and then redirects what differs; the coefficient pointer
    // is kept as it was.
    t.problem = s.problem;
    t.problem.market = t.market.data();
    t.problem.readership = t.readership.data();
    t.problem.num_covariate = inverted ? 0 : 2;
    t.problem.num_common = static_cast<int32_t>(t.common_slot.size());
    t.problem.common_slot = t.common_slot.data();
    t.problem.local_start = t.local_start.data();
    // Leaving by return keeps the pointers in t.problem valid: moving a vector hands over its
    // storage without relocating the elements. A copy of t would point into the original's
    // vectors.
    return t;
}

std::vector<double> readership_start(const std::vector<int32_t>& slots)
{
    std::vector<double> x(slots.size(), 0.0);
    for (std::size_t j = 0; j < x.size(); ++j) {
        // Slots that are absent are simply not matched, so one function serves both lists: the
        // inverted one starts at -0.5, 0.5, 0, 0.
        if (slots[j] == par_alpha) x[j] = 1.0;
        if (slots[j] == par_beta_2) x[j] = -0.5;
        if (slots[j] == par_beta_3) x[j] = 0.5;
    }
    return x;
}

// One evaluation of the moments: range(0) threads (0: every core), range(1) inverted (0/1).
void readership_evaluate(benchmark::State& state)
{
    tabulation t = make_tabulation(state.range(1) == 1);
    evaluation_store store;
    allocate_store(t.problem, static_cast<int32_t>(state.range(0)), false, store);
    std::vector<double> x = readership_start(t.common_slot);
    for (auto _ : state) {
        if (evaluate_at(&store, x.data(), 0) != work_status::complete) state.SkipWithError("evaluation failed");
        // The moments' objective is read from the same loglik field as the likelihood.
        benchmark::DoNotOptimize(store.oracle.state[0].loglik);
    }
    state.counters["markets"] = static_cast<double>(bench_markets);
    free_store(store);
}

// From the default start to a verified minimum of the moments' distance
// (one-step weights, parametric qualities), every core.
void readership_maximize(benchmark::State& state)
{
    tabulation t = make_tabulation(state.range(0) == 1);
    evaluation_store store;
    allocate_store(t.problem, 0, false, store);
    const int64_t P = static_cast<int64_t>(t.common_slot.size());
    std::vector<double> lower(P, -INFINITY), upper(P, INFINITY), work(maximize_work_doubles(P));
    // In the inverted case alpha is not among the slots, so no bound is set and the search is
    // unconstrained.
    for (int64_t j = 0; j < P; ++j)
        if (t.common_slot[j] == par_alpha) lower[j] = 0;
    maximize_options opt{200, 1e-4, lower.data(), upper.data()};
    opt.rounding_rate = 0.99;
    maximize_result r{};
    for (auto _ : state) {
        std::vector<double> x = readership_start(t.common_slot);
        // The exit flag is looked at only when the work completed; either failure marks the case
        // as an error.
        if (maximize_likelihood(store.oracle, x.data(), opt, store.factor, work.data(), r) != work_status::complete ||
            r.exit_flag != exit_verified)
            state.SkipWithError("no verified minimum");
    }
    state.counters["iterations"] = r.iterations;
    state.counters["evaluations"] = r.evaluations;
    free_store(store);
}

}  // namespace

// The pairs are threads, then inversion: {0, 1} is every core with inverted qualities. Wall-clock
// time is used because the CPU time of the calling thread would miss the work done by the pool.
BENCHMARK(readership_evaluate)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Fixed at 3 passes, since each is a whole estimation; the argument chooses parametric (0) or
// inverted (1) qualities.
BENCHMARK(readership_maximize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(estimation_group)->Unit(benchmark::kMillisecond);
BENCHMARK(estimation_evaluate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(estimation_maximize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
