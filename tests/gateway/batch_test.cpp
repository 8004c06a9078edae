// The batch plug-in against the single-market plug-ins, bit for bit, through
// the stand-in host (which also reports any host call from a worker thread);
// bad markets, each refused as its single call is; the memory room of the
// call; allocation failures inside workers; the interrupt switch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gateway/batch_engine.h"
#include "gateway/batch_pool.h"
#include "gateway/demand_gateway.h"
#include "gateway/equilibrium_gateway.h"
#include "model/host_seam.h"
#include "plugin_fixture.h"

namespace {

using standin::matrix;

struct test_market {
    bool daypart;
    std::vector<double> tau, morning, quality, pbar;
    double rho;
    double theta[12];  // the time-of-day order
};

// A fixed family of markets of 1 to 8 papers (a few larger), both models,
// some with one quality per affiliation.
std::vector<test_market> market_family(int count, int seed = 7)
{
    uint64_t state = static_cast<uint64_t>(seed) * 2654435761u + 1;
    auto uniform = [&](double a, double b) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return a + (b - a) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<test_market> family;
    for (int k = 0; k < count; ++k) {
        test_market m{};
        const int n = k % 11 == 10 ? 11 : 1 + k % 8;
        m.daypart = k % 3 == 1;
        const bool homogeneous = k % 4 == 3;
        for (int i = 0; i < n; ++i) {
            const double tau = uniform(0, 1) < 0.5 ? 0 : 1;
            m.tau.push_back(tau);
            m.morning.push_back(m.daypart && uniform(0, 1) < 0.5 ? 1 : 0);
            m.quality.push_back(homogeneous ? 0.4 * tau - 0.1 : uniform(-0.5, 0.5));
        }
        m.rho = uniform(0.2, 0.8);
        const double theta[12] = {uniform(-1.5, 0.5), uniform(1, 3),    uniform(-1, 1),  uniform(-0.5, 0.5),
                                  uniform(-1, 1.5),   m.daypart ? uniform(-0.5, 0.5) : 0, uniform(0.5, 2),
                                  uniform(-0.3, 1.2), m.daypart ? uniform(0, 1) : 0,      uniform(0.3, 0.8),
                                  0,                  uniform(0, 0.3)};
        std::memcpy(m.theta, theta, sizeof theta);
        m.theta[10] = m.theta[9] * uniform(0.2, 0.8);
        m.pbar = {k % 5 == 4 ? 0.8 : 0.2};
        family.push_back(m);
    }
    return family;
}

std::vector<double> plain_theta(const test_market& m)
{
    const double* t = m.theta;
    return {t[0], t[1], t[2], t[3], t[4], t[6], t[7], t[9], t[10], t[11]};
}

// The flat arguments of newspaper_batch for these markets.
std::vector<matrix> batch_arguments(int job, const std::vector<test_market>& markets,
                                    const std::vector<std::vector<double>>& flags, double threads,
                                    double reading_sets = 0)
{
    const std::size_t M = markets.size();
    std::vector<double> num_paper, tau, morning, quality, market(M * 15), price, price_length, flag_values;
    for (std::size_t k = 0; k < M; ++k) {
        const test_market& m = markets[k];
        num_paper.push_back(static_cast<double>(m.tau.size()));
        tau.insert(tau.end(), m.tau.begin(), m.tau.end());
        morning.insert(morning.end(), m.morning.begin(), m.morning.end());
        quality.insert(quality.end(), m.quality.begin(), m.quality.end());
        market[k + M * 1] = m.daypart ? 1 : 0;
        market[k + M * 2] = m.rho;
        for (int c = 0; c < 12; ++c) market[k + M * (3 + static_cast<std::size_t>(c))] = m.theta[c];
        price.insert(price.end(), m.pbar.begin(), m.pbar.end());
        price_length.push_back(static_cast<double>(m.pbar.size()));
    }
    const std::size_t P = tau.size();
    std::vector<double> paper = tau;
    paper.insert(paper.end(), morning.begin(), morning.end());
    paper.insert(paper.end(), quality.begin(), quality.end());
    const std::size_t columns = flags[0].size();
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t k = 0; k < M; ++k) flag_values.push_back(flags[k % flags.size()][c]);
    return {standin::scalar(job),
            standin::column(num_paper),
            standin::real(P, 3, paper),
            standin::real(M, 15, market),
            standin::column(price),
            standin::column(price_length),
            standin::real(M, columns, flag_values),
            standin::row({threads, reading_sets})};
}

// The single-market plug-in's five results for market m.
standin::call_result single_equilibrium(const test_market& m, const std::vector<double>& flags)
{
    using standin::row;
    using standin::scalar;
    if (m.daypart) {
        std::vector<double> theta(m.theta, m.theta + 12);
        return standin::call(plugin_named("daypart_pricing"), 5,
                             {row(m.tau), row(m.morning), scalar(m.rho), row(theta), row(m.pbar), row(m.quality),
                              scalar(flags[0]), scalar(flags[1]), scalar(flags[2])});
    }
    return standin::call(plugin_named("equilibrium"), 5,
                         {row(m.tau), scalar(m.rho), row(plain_theta(m)), row(m.pbar), row(m.quality),
                          scalar(flags[0]), scalar(flags[1]), scalar(flags[2]), scalar(flags[3])});
}

standin::call_result single_demand(const test_market& m, double fullvector)
{
    using standin::row;
    using standin::scalar;
    if (m.daypart) {
        std::vector<double> theta(m.theta, m.theta + 12);
        return standin::call(plugin_named("daypart_readership"), 7,
                             {row(m.tau), row(m.morning), scalar(m.rho), row(theta), row(m.pbar), row(m.quality),
                              scalar(fullvector)});
    }
    return standin::call(plugin_named("demand"), 7,
                         {row(m.tau), scalar(m.rho), row(plain_theta(m)), row(m.pbar), row(m.quality),
                          scalar(fullvector)});
}

bool same_bits(const double* a, const double* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Rows first .. first + rows of column c of a stacked result.
std::vector<double> rows_of(const matrix& m, std::size_t first, std::size_t rows, std::size_t columns)
{
    std::vector<double> v;
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t r = 0; r < rows; ++r) v.push_back(m(first + r, c));
    return v;
}

std::string text_of(const matrix& m)
{
    std::string s;
    for (double v : m.values) s += static_cast<char>(v);
    return s;
}

std::vector<std::string> messages_of(const standin::call_result& r, int text_slot)
{
    const std::string text = text_of(r.outputs[static_cast<std::size_t>(text_slot)]);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (double length : r.outputs[static_cast<std::size_t>(text_slot + 1)].values) {
        out.push_back(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

// The plug-in's console lines, as a batch message: without the last newline.
std::string as_message(const std::string& console)
{
    return console.empty() ? console : console.substr(0, console.size() - 1);
}

// Sets NEWSPAPER_MEMORY_LIMIT for the life of the guard (none for an empty value).
struct memory_limit {
    explicit memory_limit(const std::string& value)
    {
        if (!value.empty()) setenv("NEWSPAPER_MEMORY_LIMIT", value.c_str(), 1);
    }
    ~memory_limit() { unsetenv("NEWSPAPER_MEMORY_LIMIT"); }
    memory_limit(const memory_limit&) = delete;
    memory_limit& operator=(const memory_limit&) = delete;
};

// The refusal of a call that cannot fit, with any figures, so long as the
// need it states is above the room it states.
bool is_memory_line(const std::string& line, const std::string& limited_by = "NEWSPAPER_MEMORY_LIMIT")
{
    double need = 0, room = 0;
    char need_unit = 0, room_unit = 0;
    int end = -1;
    if (std::sscanf(line.c_str(), "This call needs %lf %cB of memory, but only %lf %cB is available (%n", &need,
                    &need_unit, &room, &room_unit, &end) != 4 ||
        end < 0 || line.substr(static_cast<std::size_t>(end)) != limited_by + ").")
        return false;
    const auto scale = [](char unit) { return unit == 'k' ? 1e3 : unit == 'M' ? 1e6 : unit == 'G' ? 1e9 : NAN; };
    return need * scale(need_unit) >= room * scale(room_unit);
}

// What a batch market says, against its single call: for a market solved, the
// plug-in's console lines (its warnings) and no identifier; for one refused,
// the single call's identifier and console lines (the closing error is not
// printed); for one refused for memory, the console lines, then the refusal
// line with the batch's own figures.
void expect_same_word(const std::string& message, const std::string& identifier, const standin::call_result& single,
                      std::size_t k)
{
    if (!single.aborted) {
        EXPECT_EQ(message, as_message(single.console)) << "market " << k;
        EXPECT_EQ(identifier, "") << "market " << k;
        return;
    }
    EXPECT_EQ(identifier, single.error_id) << "market " << k;
    if (single.error_id == "newspaper:outOfMemory") {
        ASSERT_GE(message.size(), single.console.size()) << "market " << k;
        EXPECT_EQ(message.substr(0, single.console.size()), single.console) << "market " << k;
        EXPECT_TRUE(is_memory_line(message.substr(single.console.size()))) << message;
    } else {
        EXPECT_EQ(message, as_message(single.console)) << "market " << k;
    }
}

// Compares every market of one batch call with the single-market plug-ins;
// returns the batch call.
standin::call_result expect_equilibrium_batch_matches(const std::vector<test_market>& markets,
                                                      const std::vector<double>& flags, double threads)
{
    const auto r = call_ok("newspaper_batch", 10, batch_arguments(2, markets, {flags}, threads));
    EXPECT_FALSE(r.aborted);
    if (r.aborted) return r;
    const auto messages = messages_of(r, 6);
    const auto identifiers = messages_of(r, 8);
    std::size_t first = 0;
    for (std::size_t k = 0; k < markets.size(); ++k) {
        const auto rows = static_cast<std::size_t>(r.outputs[5].values[k]);
        const auto single = single_equilibrium(markets[k], flags);
        expect_same_word(messages[k], identifiers[k], single, k);
        if (single.aborted) {
            EXPECT_TRUE(std::isnan(r.outputs[4].values[k])) << "market " << k;
            for (int slot = 0; slot < 4; ++slot)
                for (double v : rows_of(r.outputs[static_cast<std::size_t>(slot)], first, rows, slot == 3 ? 3 : 1))
                    EXPECT_TRUE(std::isnan(v)) << "market " << k << " result " << slot;
        } else {
            EXPECT_EQ(rows, single.outputs[0].rows());
            for (int slot = 0; slot < 4; ++slot) {
                const std::size_t columns = slot == 3 ? 3 : 1;
                const auto got = rows_of(r.outputs[static_cast<std::size_t>(slot)], first, rows, columns);
                const auto& want = single.outputs[static_cast<std::size_t>(slot)].values;
                EXPECT_EQ(got.size(), want.size());
                EXPECT_TRUE(got.size() == want.size() && same_bits(got.data(), want.data(), got.size()))
                    << "market " << k << " result " << slot << " threads " << threads;
            }
            EXPECT_TRUE(same_bits(&r.outputs[4].values[k], &single.outputs[4].values[0], 1));
        }
        first += rows;
    }
    return r;
}

// The same for demand at each market's pbar, with the reading sets.
standin::call_result expect_demand_batch_matches(const std::vector<test_market>& markets, double fullvector,
                                                 double threads)
{
    const auto r = call_ok("newspaper_batch", 13, batch_arguments(1, markets, {{fullvector}}, threads, 1));
    EXPECT_FALSE(r.aborted);
    if (r.aborted) return r;
    const auto messages = messages_of(r, 9);
    const auto identifiers = messages_of(r, 11);
    std::size_t paper = 0, set = 0, utility = 0;
    for (std::size_t k = 0; k < markets.size(); ++k) {
        const std::size_t n = markets[k].tau.size();
        const auto single = single_demand(markets[k], fullvector);
        expect_same_word(messages[k], identifiers[k], single, k);
        const auto sets = static_cast<std::size_t>(r.outputs[8].values[k]);
        const std::vector<std::vector<double>> got{
            rows_of(r.outputs[0], k, 1, 2),         rows_of(r.outputs[1], k, 1, 2),
            rows_of(r.outputs[2], paper, n, 3),     rows_of(r.outputs[3], set, sets, 3),
            rows_of(r.outputs[4], set, sets, n),    rows_of(r.outputs[5], utility, sets == 0 ? 0 : sets + 1, 2),
            rows_of(r.outputs[6], k, 1, 3)};
        if (single.aborted) {
            EXPECT_TRUE(std::isnan(r.outputs[7].values[k])) << "market " << k;
            EXPECT_EQ(sets, 0u) << "market " << k;  // a refused market has no reading sets
            for (const auto& values : got)
                for (double v : values) EXPECT_TRUE(std::isnan(v)) << "market " << k;
        } else {
            for (std::size_t s = 0; s < got.size(); ++s)
                EXPECT_TRUE(got[s].size() == single.outputs[s].values.size() &&
                            same_bits(got[s].data(), single.outputs[s].values.data(), got[s].size()))
                    << "market " << k << " result " << s;
            EXPECT_EQ(r.outputs[7].values[k], 1);
        }
        paper += n;
        set += sets;
        utility += sets == 0 ? 0 : sets + 1;
    }
    return r;
}

TEST(BatchPlugin, EquilibriumEqualsSingleMarketPluginsInEveryRegimeAndThreadCount)
{
    const auto markets = market_family(34);
    for (double price_collusion : {0.0, 1.0})
        for (double ad_collusion : {0.0, 1.0})
            for (double threads : {1.0, 2.0, 0.0})
                expect_equilibrium_batch_matches(markets, {0, price_collusion, ad_collusion, 1}, threads);
}

TEST(BatchPlugin, ExogenousPricesAndRowsPerAffiliation)
{
    auto markets = market_family(24);
    for (std::size_t k = 0; k < markets.size(); ++k)
        if (k % 2 == 0) markets[k].pbar.assign(markets[k].tau.size(), 0.3 + 0.01 * static_cast<double>(k));
    expect_equilibrium_batch_matches(markets, {1, 0, 1, 1}, 0);
    expect_equilibrium_batch_matches(markets, {1, 1, 0, 0}, 3);  // refusals and rows per affiliation
    expect_equilibrium_batch_matches(markets, {0, 0, 0, 0}, 2);
}

TEST(BatchPlugin, BadMarketsGetThePluginsLinesAndTheOthersAreSolved)
{
    auto markets = market_family(12);
    markets[0].tau[0] = 2;                         // plain: no affiliation
    markets[2].tau.assign(27, 0);                  // beyond the limit, with the warning above 20
    markets[2].quality.assign(27, 0);
    markets[2].morning.assign(27, 0);
    markets[3].pbar = {0.1, 0.2, 0.3};             // neither a scalar nor one per paper
    markets[5].tau.clear();                        // no papers
    markets[5].quality.clear();
    markets[5].morning.clear();
    markets[7].pbar = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};  // homogeneous: the scalar warning
    markets[9].daypart = false;                    // plain: a tau that only truncates to an affiliation
    markets[9].tau[0] = 0.5;
    expect_equilibrium_batch_matches(markets, {0, 0, 0, 1}, 0);
    expect_equilibrium_batch_matches(markets, {0, 1, 0, 2}, 0);  // a bad flag in every market
}

TEST(BatchPlugin, WarningAbove20PapersIsTheMessageOfAnEvaluatedMarket)
{
    auto markets = market_family(2);
    markets[1].tau.assign(21, 1);
    markets[1].quality.assign(21, 0.1);
    markets[1].morning.assign(21, 0);
    markets[1].daypart = false;
    expect_equilibrium_batch_matches(markets, {1, 0, 0, 1}, 0);
}

TEST(BatchPlugin, DemandEqualsSingleMarketPlugins)
{
    auto markets = market_family(30);
    for (double fullvector : {1.0, 0.0}) {
        for (auto& m : markets) {
            m.pbar.clear();
            const std::size_t L = fullvector == 1 ? m.tau.size() : 2;
            for (std::size_t i = 0; i < L; ++i) m.pbar.push_back(0.3 + 0.07 * static_cast<double>(i));
        }
        for (double threads : {1.0, 0.0}) expect_demand_batch_matches(markets, fullvector, threads);
    }
}

// A bad market, mixed into a batch of good ones and alone in a batch of one,
// is refused as its single call refuses it (the same identifier, the
// plug-in's lines, NaN results) or, where the single call takes it, solved to
// the same bits; every other market is solved as ever. The memory room is that
// of NEWSPAPER_MEMORY_LIMIT, which the whole call keeps to.
struct bad_market_case {
    const char* name;
    std::function<void(test_market&)> spoil;
    const char* limit = "";
};

void PrintTo(const bad_market_case& c, std::ostream* os) { *os << c.name; }

// n papers with a time-of-day weight: only the reading sets serve it.
void enumerated(test_market& m, std::size_t n)
{
    m.daypart = true;
    m.tau.assign(n, 0);
    m.morning.assign(n, 1);
    m.quality.assign(n, 0.1);
    for (std::size_t i = 0; i < n; i += 2) m.tau[i] = 1;
    m.morning[0] = 0.5;
}

const bad_market_case bad_markets[] = {
    {"rho_above_one", [](test_market& m) { m.rho = 2; }},
    {"rho_below_zero", [](test_market& m) { m.rho = -0.25; }},
    {"rho_nan", [](test_market& m) { m.rho = NAN; }},
    {"rho_infinite", [](test_market& m) { m.rho = INFINITY; }},
    {"rho_bounds", [](test_market& m) { m.rho = 1; }},
    {"rho_bounds_daypart", [](test_market& m) { m.daypart = true; m.rho = 0; }},
    {"rho_nan_daypart", [](test_market& m) { m.daypart = true; m.rho = NAN; }},
    {"alpha_nan", [](test_market& m) { m.theta[1] = NAN; }},
    {"cost_infinite", [](test_market& m) { m.theta[11] = INFINITY; }},
    {"quality_nan", [](test_market& m) { m.quality[0] = NAN; }},
    {"start_nan", [](test_market& m) { m.pbar.assign(m.tau.size(), NAN); }},
    {"tau_weight", [](test_market& m) { m.daypart = false; m.tau[0] = 0.5; }},
    {"tau_beyond_one_daypart", [](test_market& m) { m.daypart = true; m.tau[0] = 1.5; }},
    {"no_papers", [](test_market& m) { m.tau.clear(); m.morning.clear(); m.quality.clear(); }},
    {"start_of_other_length", [](test_market& m) { m.pbar.assign(m.tau.size() + 1, 0.3); }},
    // 21 papers over the reading sets need some 100 MB (and the warning above 20 comes first).
    {"unfittable", [](test_market& m) { enumerated(m, 21); m.pbar.assign(21, 0.3); }, "20M"},
};

class BadMarket : public ::testing::TestWithParam<bad_market_case> {};

TEST_P(BadMarket, IsRefusedAsItsSingleCallAndTheOthersAreSolved)
{
    const bad_market_case& c = GetParam();
    memory_limit limit(c.limit);
    // The host side of the call (the plan, results, the host's copies) within the limit.
    const double room = *c.limit != '\0' ? std::strtod(c.limit, nullptr) * 1e6 : INFINITY;
    auto markets = market_family(10);
    c.spoil(markets[3]);
    const std::vector<test_market> alone{markets[3]};
    for (const auto& batch : {markets, alone}) {
        for (double threads : {1.0, 0.0}) {
            const auto r = expect_equilibrium_batch_matches(batch, {0, 0, 0, 1}, threads);
            EXPECT_LE(static_cast<double>(r.peak_bytes), room);
        }
        auto priced = batch;
        for (auto& m : priced)
            if (m.pbar.size() == 1) m.pbar.assign(m.tau.size(), m.pbar[0]);
        const auto r = expect_demand_batch_matches(priced, 1, 0);
        EXPECT_LE(static_cast<double>(r.peak_bytes), room);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadMarket, ::testing::ValuesIn(bad_markets),
                         [](const auto& info) { return std::string(info.param.name); });

// The identifiers a batch gives are those of the plug-ins' own errors.
TEST(BatchPlugin, IdentifiersAreThePluginsOwn)
{
    auto markets = market_family(2);
    markets[0].rho = 2;
    markets[1].rho = 2;
    markets[1].daypart = true;
    const auto e = call_ok("newspaper_batch", 10, batch_arguments(2, markets, {{0, 0, 0, 1}}, 0));
    EXPECT_EQ(messages_of(e, 8), (std::vector<std::string>{equilibrium_errors<plain_market>.bad_argument,
                                                          equilibrium_errors<daypart_market>.bad_argument}));
    for (auto& m : markets) m.pbar.assign(m.tau.size(), 0.3);
    const auto d = call_ok("newspaper_batch", 13, batch_arguments(1, markets, {{1}}, 0));
    EXPECT_EQ(messages_of(d, 11), (std::vector<std::string>{demand_errors<plain_market>.bad_argument,
                                                           demand_errors<daypart_market>.bad_argument}));
}

// Reading sets are results: markets take their place in order while the
// results and the host's copies of them fit; the next are refused before
// they run, although each alone would fit. The host holds no more than the
// room, and the markets taken give their single calls' bits.
TEST(BatchPlugin, ReadingSetsTakeTheRoomInOrder)
{
    memory_limit limit("12M");
    auto markets = market_family(6);
    for (auto& m : markets) {
        enumerated(m, 14);
        m.pbar.assign(14, 0.3);
    }
    const auto r = call_ok("newspaper_batch", 13, batch_arguments(1, markets, {{1}}, 0, 1));
    ASSERT_FALSE(r.aborted);
    EXPECT_LE(r.peak_bytes, 12000000u);
    const auto messages = messages_of(r, 9);
    const auto identifiers = messages_of(r, 11);
    std::size_t taken = 0;
    while (taken < markets.size() && r.outputs[8].values[taken] > 0) ++taken;
    EXPECT_GE(taken, 1u);
    EXPECT_LT(taken, markets.size());
    std::size_t set = 0;
    for (std::size_t k = 0; k < markets.size(); ++k) {
        const auto single = single_demand(markets[k], 1);
        ASSERT_FALSE(single.aborted);  // alone, each fits
        const auto sets = static_cast<std::size_t>(r.outputs[8].values[k]);
        if (k < taken) {
            EXPECT_EQ(identifiers[k], "");
            EXPECT_TRUE(same_bits(rows_of(r.outputs[3], set, sets, 3).data(), single.outputs[3].values.data(),
                                  3 * sets));
            EXPECT_TRUE(same_bits(rows_of(r.outputs[2], 14 * k, 14, 3).data(), single.outputs[2].values.data(), 42));
        } else {
            EXPECT_EQ(sets, 0u);
            EXPECT_TRUE(std::isnan(r.outputs[7].values[k]));
            EXPECT_EQ(identifiers[k], "newspaper:outOfMemory");
            EXPECT_TRUE(is_memory_line(messages[k])) << messages[k];
        }
        set += sets;
    }
}

// When not even the results of the call fit, nothing could be returned: the
// call is refused as a whole, as a single call that cannot fit, and leaves
// nothing behind.
TEST(BatchPlugin, ACallWhoseResultsCannotFitIsRefusedAsAWhole)
{
    memory_limit limit("2k");
    for (int job : {1, 2}) {
        auto markets = market_family(30);
        for (auto& m : markets) m.pbar.assign(job == 1 ? m.tau.size() : 1, 0.3);
        const auto args = batch_arguments(job, markets, {job == 1 ? std::vector<double>{1} : std::vector<double>{0, 0, 0, 1}}, 0);
        const auto r = standin::call(plugin_named("newspaper_batch"), 8, args);
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.error_id, "newspaper:outOfMemory");
        EXPECT_TRUE(is_memory_line(r.error)) << r.error;
        EXPECT_TRUE(r.faults.empty()) << r.faults[0];
    }
}

// Engine-level calls inside one stand-in host call.
struct engine_batch {
    std::vector<matrix> args;
    batch_input in{};
    explicit engine_batch(std::vector<matrix> a) : args(std::move(a))
    {
        in.job = args[0].values[0] == 1 ? batch_job::demand : batch_job::equilibrium;
        in.num_market = static_cast<int64_t>(args[1].values.size());
        in.num_paper_rows = static_cast<int64_t>(args[2].rows());
        in.num_paper = args[1].values.data();
        in.paper = args[2].values.data();
        in.market = args[3].values.data();
        in.price = args[4].values.data();
        in.price_length = args[5].values.data();
        in.flags = args[6].values.data();
        in.nan_value = NAN;
    }
};

struct engine_results {
    std::vector<double> profit, price, ad_price, share, exit_flag;
    std::vector<std::string> messages, identifiers;
    std::vector<std::size_t> working;  // of each market, as planned
    std::size_t worker_budget = 0;
    batch_report report;
};

engine_results run_engine(const engine_batch& b, long fail_allocation, int32_t threads, batch_room room = {},
                          const std::function<void(batch_plan&)>& adjust = {})
{
    engine_results e;
    batch_plan plan{};
    EXPECT_TRUE(plan_batch(b.in, plan, room));
    if (adjust) adjust(plan);
    e.working.assign(plan.working, plan.working + b.in.num_market);
    e.worker_budget = plan.worker_budget;
    const auto R = static_cast<std::size_t>(plan.first_row[b.in.num_market]);
    e.profit.resize(R);
    e.price.resize(R);
    e.ad_price.resize(R);
    e.share.resize(3 * R);
    e.exit_flag.resize(static_cast<std::size_t>(b.in.num_market));
    batch_outputs out{};
    out.profit = e.profit.data();
    out.price = e.price.data();
    out.ad_price = e.ad_price.data();
    out.paper_share = e.share.data();
    out.exit_flag = e.exit_flag.data();
    batch_run_options options{};
    options.threads = threads;
    options.fail_allocation = fail_allocation;
    e.report = run_batch(b.in, plan, out, options);
    for (int64_t k = 0; k < b.in.num_market; ++k) {
        char text[512];
        const std::size_t length = market_message(b.in, plan, k, text, sizeof text);
        e.messages.emplace_back(text, length < sizeof text ? length : sizeof text);
        e.identifiers.emplace_back(market_identifier(b.in, plan, k));
    }
    free_plan(plan);
    return e;
}

// The k-th allocation of every market fails in turn: each market that makes k
// allocations ends with the allocation message and NaN, every other market is
// unchanged, and nothing is left allocated, in the arenas or in the host.
TEST(BatchEngine, AllocationFailureInsideAWorkerEndsThatMarketCleanly)
{
    auto markets = market_family(10);
    markets.resize(8);
    const engine_batch b(batch_arguments(2, markets, {{0, 1, 0, 1}}, 0));
    engine_results baseline;
    const auto base_call = standin::run([&] { baseline = run_engine(b, 0, 3); });
    ASSERT_FALSE(base_call.aborted);
    ASSERT_TRUE(base_call.faults.empty());
    for (double f : baseline.exit_flag) ASSERT_EQ(f, 1);
    bool any_failed = true;
    long k = 1;
    for (; any_failed && k < 10000; ++k) {
        engine_results e;
        const auto call = standin::run([&] { e = run_engine(b, k, 3); });
        ASSERT_FALSE(call.aborted) << call.error;
        EXPECT_TRUE(call.faults.empty()) << "allocation " << k << ": " << call.faults[0];
        EXPECT_EQ(e.report.live_blocks, 0);
        EXPECT_EQ(e.report.leaked_markets, 0);
        any_failed = false;
        for (std::size_t m = 0; m < markets.size(); ++m) {
            if (std::isnan(e.exit_flag[m])) {
                any_failed = true;
                EXPECT_EQ(e.messages[m], "Fail to allocate heap memory for dynamic array.");
                EXPECT_EQ(e.identifiers[m], "newspaper:outOfMemory");
            } else {
                EXPECT_EQ(e.exit_flag[m], baseline.exit_flag[m]);
                EXPECT_EQ(e.messages[m], "");
                EXPECT_EQ(e.identifiers[m], "");
            }
        }
        if (!any_failed) {
            EXPECT_TRUE(same_bits(e.price.data(), baseline.price.data(), e.price.size()));
            EXPECT_TRUE(same_bits(e.share.data(), baseline.share.data(), e.share.size()));
        }
    }
    EXPECT_GT(k, 10);  // the solves allocate about a dozen times (workspaces in blocks)
}

// The call as a whole keeps to its room: the markets that run at once hold
// no more than what the plan, the results and the host's copies of them
// leave, whatever the thread count; each market within the room it was given.
// Markets that need more than the workers may hold are refused before they
// run; the others give the bits of a batch without a limit.
TEST(BatchEngine, TheMarketsRunningAtOnceKeepToTheRoom)
{
    auto markets = market_family(24);
    for (std::size_t k = 0; k < markets.size(); k += 3) enumerated(markets[k], 12);
    const engine_batch b(batch_arguments(2, markets, {{0, 0, 0, 1}}, 0));
    engine_results free_run;
    ASSERT_FALSE(standin::run([&] { free_run = run_engine(b, 0, 8); }).aborted);
    std::size_t largest = 0, smallest = SIZE_MAX;
    for (std::size_t w : free_run.working) {
        largest = std::max(largest, w);
        smallest = std::min(smallest, w);
    }
    // What the plan and the results take, whatever room there is.
    const std::size_t besides = SIZE_MAX - free_run.worker_budget;
    ASSERT_GT(largest, 20 * smallest);
    for (const double workers : {2.5, 1.5, 0.5}) {
        const auto budget = static_cast<std::size_t>(workers * static_cast<double>(largest));
        const batch_room room{besides + budget, "a test"};
        engine_results e;
        const auto call = standin::run([&] { e = run_engine(b, 0, 8, room); });
        ASSERT_FALSE(call.aborted) << call.error;
        EXPECT_TRUE(call.faults.empty());
        EXPECT_EQ(e.worker_budget, budget);
        EXPECT_LE(e.report.held_bytes, budget) << workers;
        EXPECT_GT(e.report.held_bytes, 0u);
        EXPECT_LE(call.peak_bytes, besides);  // the plan, on the calling thread
        std::size_t first = 0;
        for (std::size_t k = 0; k < markets.size(); ++k) {
            const std::size_t rows = markets[k].tau.size();
            if (free_run.working[k] > budget) {
                EXPECT_TRUE(std::isnan(e.exit_flag[k])) << k;
                EXPECT_EQ(e.identifiers[k], "newspaper:outOfMemory");
                EXPECT_TRUE(is_memory_line(e.messages[k], "a test")) << e.messages[k];
            } else {
                EXPECT_EQ(e.identifiers[k], "") << k;
                EXPECT_EQ(e.messages[k], "") << k;
                EXPECT_TRUE(same_bits(&e.exit_flag[k], &free_run.exit_flag[k], 1)) << k;
                EXPECT_TRUE(same_bits(e.price.data() + first, free_run.price.data() + first, rows)) << k;
                EXPECT_TRUE(same_bits(e.profit.data() + first, free_run.profit.data() + first, rows)) << k;
            }
            first += rows;
        }
    }
}

// A market may hold no more than it was planned to: beyond that its worker
// refuses the allocation, as the host would, and only that market fails.
TEST(BatchEngine, AMarketHoldsNoMoreThanItWasGiven)
{
    const auto markets = market_family(8);
    const engine_batch b(batch_arguments(2, markets, {{0, 0, 0, 1}}, 0));
    engine_results e;
    const auto call = standin::run([&] { e = run_engine(b, 0, 3, {}, [](batch_plan& p) { p.working[2] = 64; }); });
    ASSERT_FALSE(call.aborted);
    EXPECT_EQ(e.report.live_blocks, 0);
    for (std::size_t k = 0; k < markets.size(); ++k) {
        EXPECT_EQ(std::isnan(e.exit_flag[k]), k == 2) << k;
        EXPECT_EQ(e.identifiers[k], k == 2 ? "newspaper:outOfMemory" : "") << k;
        EXPECT_EQ(e.messages[k], k == 2 ? "Fail to allocate heap memory for dynamic array." : "") << k;
    }
}

// Markets of 14 papers take long enough that the interrupt comes while they run.
std::vector<test_market> slow_markets(int count)
{
    auto markets = market_family(count, 3);
    for (auto& m : markets) {
        m.daypart = false;
        m.tau.resize(14);
        m.quality.resize(14);
        m.morning.assign(14, 0);
        for (std::size_t i = 0; i < 14; ++i) {
            m.tau[i] = static_cast<double>(i % 2);
            m.quality[i] = 0.05 * static_cast<double>(i);
        }
    }
    return markets;
}

// The interrupt comes at the calling thread's second poll, whatever the
// machine's speed (uninterrupted, these markets take many seconds); that the
// workers stop is BatchPool.AnInterruptStopsEveryWorkerAfterItsMarket, and how
// fast, the Octave interrupt tool (bench/README.md).
TEST(BatchPlugin, InterruptStopsTheWorkersAndFreesEverything)
{
    const auto args = batch_arguments(2, slow_markets(20000), {{0, 0, 0, 1}}, 1);
    standin::call_options options;
    options.interrupt_at_poll = 2;
    const auto r = standin::call(plugin_named("newspaper_batch"), 8, args, options);
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
    EXPECT_EQ(r.polls, 2);

    // The next call runs as ever.
    expect_equilibrium_batch_matches(market_family(6), {0, 0, 0, 1}, 0);
}

TEST(BatchPlugin, InterruptAtTheFirstPoll)
{
    standin::call_options options;
    options.interrupt_at_poll = 1;
    const auto r = standin::call(plugin_named("newspaper_batch"), 8,
                                 batch_arguments(2, slow_markets(60), {{0, 1, 1, 1}}, 2), options);
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(r.faults.empty()) << r.faults[0];
}

TEST(BatchPlugin, ArgumentFaultsEndTheCall)
{
    auto args = batch_arguments(2, market_family(3), {{0, 0, 0, 1}}, 0);
    args[1].values[0] += 1;  // papers do not add up
    auto r = standin::call(plugin_named("newspaper_batch"), 8, args);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error, "paper should have a row per paper of every market and 3 columns: tau, morning, quality.");
    EXPECT_TRUE(r.faults.empty());
    args = batch_arguments(2, market_family(3), {{0, 0, 0, 1}}, 0.5);
    r = standin::call(plugin_named("newspaper_batch"), 8, args);
    EXPECT_EQ(r.error, "The number of threads should be a whole number from 0 (every core) to 4096.");
    EXPECT_EQ(r.error_id, "newspaper:newspaper_batch:badArgument");
    args.pop_back();
    r = standin::call(plugin_named("newspaper_batch"), 8, args);
    EXPECT_EQ(r.error_id, "newspaper:newspaper_batch:wrongInputCount");
    r = standin::call(plugin_named("newspaper_batch"), 12, batch_arguments(2, market_family(3), {{0, 0, 0, 1}}, 0));
    EXPECT_EQ(r.error_id, "newspaper:newspaper_batch:tooManyOutputs");
}

TEST(BatchPool, CoresOfTheProcess) { EXPECT_GE(available_cores(), 1); }

// Each market of this work polls, as the core does, until the batch's stop
// flag is up; a market that begins after the stop counts itself.
struct polling_work {
    std::atomic<int> run{0}, after_stop{0};
};

void run_until_stopped(void* context, int64_t)
{
    auto& w = *static_cast<polling_work*>(context);
    ++w.run;
    if (host_interrupt_pending()) ++w.after_stop;
    while (!host_interrupt_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Once the interrupt is seen, no worker takes another market: each ends the
// market it holds, so at most one market per worker sees the stop at its start.
// The interrupt comes at the calling thread's second poll, so this holds on a
// machine of any speed; the seconds are in bench/README.md.
TEST(BatchPool, AnInterruptStopsEveryWorkerAfterItsMarket)
{
    for (int32_t threads : {1, 3}) {
        const int64_t count = 2000;
        std::vector<uint8_t> state(count, market_pending);
        std::vector<const char*> failure(count, nullptr);
        polling_work w;
        pool_run run{count, threads, run_until_stopped, &w, state.data(), failure.data()};
        // Raising the interrupt is the entry's part (the plug-in test above).
        standin::run([&] { ASSERT_TRUE(run_pool(run)); }, {.interrupt_at_poll = 2});
        EXPECT_EQ(run.status, work_status::interrupted);
        EXPECT_EQ(run.live_blocks, 0);
        EXPECT_LE(w.run.load(), threads) << threads << " threads";
        EXPECT_LE(w.after_stop.load(), threads);
        EXPECT_EQ(std::count(state.begin(), state.end(), market_pending), count - w.run.load());
    }
}

}  // namespace
