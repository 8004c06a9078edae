// The cost of the exact parameter derivatives against that of the values
// they differentiate, on one thread: 1000 markets of 2 to 5 papers (the
// patterned markets, both models alternating) per iteration. Responses:
// evaluate_responses and write_responses against parameter_derivatives of
// the responses; the merger: implied costs at the prices and the equilibrium
// of papers 1 and 2 merged at those costs, against the derivatives of both
// and of the surplus at the two price vectors.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/host_seam.h"
#include "pricing/responses.h"
#include "sensitivity/parameter_derivatives.h"
#include "solve/implied_costs.h"
#include "tests/support/solve_at_costs.h"
#include "tests/support/test_markets.h"

namespace {

// Sets the length of the list and the items count; the benchmark names spell out 1000 themselves,
// so a change here has to be carried into them.
constexpr int market_count = 1000;

// One market with the state the cases pass between them: merger_value writes cost and price_after,
// and the derivative cases differentiate at those values, so they must be filled before a
// derivative is timed.
struct town {
    market_inputs in;
    bool daypart;
    std::vector<int32_t> competitive, merged;
    std::vector<double> cost, price_after;
};

template <class M>
M record_of(town& t)
{
    M m = market_record<M>(t.in);
    return m;
}

// Builds the markets on the first call and hands out the same mutable list afterwards, so the four
// cases share the costs and prices stored in it.
std::vector<town>& towns()
{
    static std::vector<town> list = [] {
        std::vector<town> v;
        for (int k = 0; k < market_count; ++k) {
            town t;
            // The size cycles through 2 to 5 while the model alternates, so the two are tied: k =
            // 0, 1, 2, 3 gives plain 2, daypart 3, plain 4, daypart 5.
            const int32_t n = 2 + k % 4;
            t.daypart = k % 2 == 1;
            t.in = t.daypart ? patterned_market<daypart_market>(n, 0.3 + 0.001 * (k % 300), 0)
                             : patterned_market<plain_market>(n, 0.3 + 0.001 * (k % 300), 0);
            // Leaves one price per paper, which merger_value relies on when it copies the whole
            // vector into price_after, sized n.
            t.in.price.resize(static_cast<std::size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                t.competitive.push_back(i);
                // Papers 0 and 1 share owner 0 and later ones move down by one: n = 4 gives 0, 0,
                // 1, 2, hence n - 1 owners.
                t.merged.push_back(i < 2 ? 0 : i - 1);
            }
            t.cost.assign(static_cast<std::size_t>(n), 0.0);
            t.price_after.assign(static_cast<std::size_t>(n), 0.0);
            v.push_back(t);
        }
        return v;
    }();
    return list;
}

template <class M>
void responses_value(town& t, std::vector<double>& out)
{
    const M m = record_of<M>(t);
    const int32_t n = m.num_paper;
    response_workspace w{};
    (void)allocate_response_workspace(m, w);
    (void)evaluate_responses(m, t.in.price.data(), w);
    double* b = out.data();
    const int32_t nn = n * n;
    // Eight outputs packed end to end in out; for n = 5 they start at 0, 75, 150, 225, 240, 255,
    // 280 and 285.
    const response_outputs r{b, b + 3 * nn, b + 6 * nn, b + 9 * nn, b + 9 * nn + 3 * n, b + 9 * nn + 6 * n,
                             b + 10 * nn + 6 * n, b + 10 * nn + 7 * n};
    write_responses(m, w, t.cost.data(), r);
    free_response_workspace(w);
}

template <class M>
void merger_value(town& t, std::vector<double>& out)
{
    const M m = record_of<M>(t);
    const int32_t n = m.num_paper;
    const cover_ownership before{n, t.competitive.data()};
    const cover_ownership after{n - 1, t.merged.data()};
    (void)implied_costs(m, t.in.price.data(), before, false, t.cost.data(), nullptr, out.data(), out.data() + n,
                        out.data() + 2 * n);
    // Each pass starts again from the prices before the merger; otherwise it would start from the
    // solution the last pass left in price_after.
    std::copy(t.in.price.begin(), t.in.price.end(), t.price_after.begin());
    (void)solve_at_costs(m, after, t.cost.data(), 1.4901161193847656e-08, 500, t.price_after.data());
    response_workspace w{};
    (void)allocate_response_workspace(m, w);
    (void)evaluate_responses(m, t.price_after.data(), w);
    double cs[3];
    (void)consumer_surplus(w, m.alpha, m.rho, cs);
    (void)surplus_change(w, m.alpha, m.rho, t.in.price.data(), cs);
    free_response_workspace(w);
}

template <class M>
void responses_derivative(town& t, std::vector<double>& out)
{
    const M m = record_of<M>(t);
    const cover_ownership o{m.num_paper, t.competitive.data()};
    (void)parameter_derivatives(m, derivative_responses, t.in.price.data(), t.cost.data(), o, out.data());
}

// Follows the steps of merger_value, each at the point it belongs to: costs at the original prices
// under separate owners, the equilibrium at the merged prices, and the surplus at both. The four
// calls are given the same start of out, so no result is kept for the next one.
template <class M>
void merger_derivative(town& t, std::vector<double>& out)
{
    const M m = record_of<M>(t);
    const int32_t n = m.num_paper;
    const cover_ownership before{n, t.competitive.data()};
    const cover_ownership after{n - 1, t.merged.data()};
    (void)parameter_derivatives(m, derivative_costs, t.in.price.data(), t.cost.data(), before, out.data());
    (void)parameter_derivatives(m, derivative_equilibrium, t.price_after.data(), t.cost.data(), after, out.data());
    (void)parameter_derivatives(m, derivative_surplus, t.price_after.data(), t.cost.data(), after, out.data());
    (void)parameter_derivatives(m, derivative_surplus, t.in.price.data(), t.cost.data(), after, out.data());
}

template <void (*plain)(town&, std::vector<double>&), void (*daypart)(town&, std::vector<double>&)>
void over_towns(benchmark::State& state)
{
    // One buffer for all towns, sized for the responses of 5 papers, the largest market in the
    // list.
    std::vector<double> out(static_cast<std::size_t>(derivative_values(derivative_responses, 5)) *
                            static_cast<std::size_t>(derivative_columns(5)));
    auto& list = towns();
    // The costs and merged prices the derivatives are taken at.
    for (town& t : list) (t.daypart ? merger_value<daypart_market> : merger_value<plain_market>)(t, out);
    for (auto _ : state) {
        for (town& t : list) (t.daypart ? daypart : plain)(t, out);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * market_count);
}

BENCHMARK(over_towns<responses_value<plain_market>, responses_value<daypart_market>>)
    ->Name("sensitivity/responses_values/1000_markets")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(over_towns<responses_derivative<plain_market>, responses_derivative<daypart_market>>)
    ->Name("sensitivity/responses_derivatives/1000_markets")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(over_towns<merger_value<plain_market>, merger_value<daypart_market>>)
    ->Name("sensitivity/merger_values/1000_markets")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(over_towns<merger_derivative<plain_market>, merger_derivative<daypart_market>>)
    ->Name("sensitivity/merger_derivatives/1000_markets")
    ->Unit(benchmark::kMillisecond);

}  // namespace
