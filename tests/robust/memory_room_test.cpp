// Before it allocates anything, a call compares what it will need (its
// working store and its results, all alive at once) with the memory the host
// can give, and a call that cannot fit ends at once with a line that says
// both. The limit here comes from NEWSPAPER_MEMORY_LIMIT, or from the
// process's resource limits in a child process: never the machine's memory.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../gateway/plugin_fixture.h"
#include "gateway/arguments.h"
#include "robust_calls.h"

namespace {

using standin::matrix;
using standin::row;
using standin::scalar;


// Sets NEWSPAPER_MEMORY_LIMIT for the life of the guard.
struct memory_limit {
    explicit memory_limit(const std::string& value) { setenv("NEWSPAPER_MEMORY_LIMIT", value.c_str(), 1); }
    ~memory_limit() { unsetenv("NEWSPAPER_MEMORY_LIMIT"); }
    memory_limit(const memory_limit&) = delete;
    memory_limit& operator=(const memory_limit&) = delete;
};

std::vector<double> alternating(int n, double a, double b)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i % 2 ? b : a);
    return v;
}

std::vector<matrix> demand_args(int n, bool daypart = false)
{
    std::vector<matrix> a{row(alternating(n, 0, 1)), scalar(0.45), row(daypart ? daypart_theta : plain_theta),
                          row({0.8, 0.9}), row(alternating(n, 0.1, -0.2)), scalar(0)};
    if (daypart) a.insert(a.begin() + 1, row(alternating(n, 1, 0)));
    return a;
}

std::vector<matrix> equilibrium_args(int n, double exogenous, double fulloutput, double quality_step = 0.1,
                                     double start = 0.8, double price_collusion = 0)
{
    std::vector<double> quality;
    for (int i = 0; i < n; ++i) quality.push_back(quality_step * (i % 3));
    return {row(alternating(n, 0, 1)), scalar(0.45), row(plain_theta), scalar(start), row(quality),
            scalar(exogenous), scalar(price_collusion), scalar(0), scalar(fulloutput)};
}

std::vector<matrix> pricing_args(int n, double exogenous)
{
    return {row(alternating(n, 0, 1)), row(alternating(n, 1, 1)), scalar(0.45), row(daypart_theta), scalar(0.8),
            row(alternating(n, 0.2, -0.1)), scalar(exogenous), scalar(1), scalar(1)};
}

// The same market with the first paper's tau a weight (prices per paper for
// demand): the call then takes the enumeration, as fractional affiliations
// have no class counts.
std::vector<matrix> enumerated(std::vector<matrix> a, bool demand)
{
    a[0].values[0] = 0.5;
    if (demand) {
        const std::size_t n = a[0].values.size();
        a[3] = row(std::vector<double>(n, 0.85));
        a.back() = scalar(1);
    }
    return a;
}

struct fit_case {
    std::string name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    bool widest_path;  // the call takes the path that holds the most memory
};

void PrintTo(const fit_case& c, std::ostream* os) { *os << c.name; }

std::vector<fit_case> fit_cases()
{
    std::vector<fit_case> cases;
    // Each count of results: only those returned are made.
    for (int nlhs = 0; nlhs <= 7; ++nlhs)
        cases.push_back({"demand_" + std::to_string(nlhs) + "_results", "demand", nlhs, demand_args(9), true});
    cases.push_back({"daypart_readership_6_results", "daypart_readership", 6, demand_args(10, true), true});
    cases.push_back({"daypart_readership_1_result", "daypart_readership", 1, demand_args(3, true), true});
    // A solve holds the most while it searches from other starts: here the
    // solver's own point from far above is no equilibrium, and the first pass
    // of the search finds one.
    cases.push_back({"equilibrium_search", "equilibrium", 5, equilibrium_args(7, 0, 1, 0.1, 40), false});
    // Demand rising in price: no start gives an equilibrium, and the second
    // pass (search_start from every start) runs, which holds the most.
    std::vector<matrix> rising = equilibrium_args(7, 0, 1, 0.1, 40);
    rising[2].values[1] = -rising[2].values[1];
    cases.push_back({"equilibrium_search_unverified", "equilibrium", 5, rising, true});
    cases.push_back({"equilibrium_solve", "equilibrium", 5, equilibrium_args(7, 0, 1), false});
    cases.push_back({"equilibrium_two_prices", "equilibrium", 2, equilibrium_args(6, 0, 0, 0), false});
    cases.push_back({"equilibrium_exogenous", "equilibrium", 5, equilibrium_args(8, 1, 1), true});
    cases.push_back({"equilibrium_beyond_the_solver_size", "equilibrium", 5, equilibrium_args(21, 1, 1), true});
    cases.push_back({"daypart_pricing_solve", "daypart_pricing", 5, pricing_args(5, 0), false});
    cases.push_back({"daypart_pricing_exogenous", "daypart_pricing", 1, pricing_args(4, 1), true});
    return cases;
}

// The least NEWSPAPER_MEMORY_LIMIT under which the call runs: what it says it
// needs. A refused call allocates nothing, so the search is quick.
std::size_t stated_need(const fit_case& c, std::size_t runs_under)
{
    std::size_t refused_under = 0;
    while (runs_under - refused_under > 1) {
        const std::size_t mid = refused_under + (runs_under - refused_under) / 2;
        memory_limit limit(std::to_string(mid));
        const auto r = standin::call(plugin_named(c.plugin), c.nlhs, c.args);
        (r.aborted && r.allocations == 0 ? refused_under : runs_under) = mid;
    }
    return runs_under;
}

class MemoryRoom : public ::testing::TestWithParam<fit_case> {};

// A call's need is the most it holds at once on its widest path: no call
// holds more, a call on that path holds exactly that much; with that much room
// it runs and gives the same results, with one byte less it is refused before
// its first allocation, with the figures of both on the error line.
TEST_P(MemoryRoom, ACallFitsInExactlyWhatItNeeds)
{
    const fit_case& c = GetParam();
    const standin::plugin& p = plugin_named(c.plugin);
    const auto free_run = call_ok(c.plugin, c.nlhs, c.args);
    ASSERT_GT(free_run.peak_bytes, 0u);
    const std::size_t need = stated_need(c, 2 * free_run.peak_bytes + 1000000);
    EXPECT_GE(need, free_run.peak_bytes);
    if (c.widest_path) {
        EXPECT_EQ(need, free_run.peak_bytes);
    }
    {
        memory_limit limit(std::to_string(need));
        const auto fits = call_ok(c.plugin, c.nlhs, c.args);
        EXPECT_EQ(fits.console, free_run.console);
        ASSERT_EQ(fits.outputs.size(), free_run.outputs.size());
        for (std::size_t k = 0; k < fits.outputs.size(); ++k)
            EXPECT_EQ(std::memcmp(fits.outputs[k].values.data(), free_run.outputs[k].values.data(),
                                  fits.outputs[k].values.size() * sizeof(double)),
                      0)
                << "result " << k + 1;
    }
    memory_limit limit(std::to_string(need - 1));
    const auto refused = standin::call(p, c.nlhs, c.args);
    EXPECT_TRUE(refused.aborted);
    EXPECT_TRUE(refused.faults.empty());
    EXPECT_EQ(refused.allocations, 0);
    EXPECT_EQ(refused.peak_bytes, 0u);
    EXPECT_EQ(refused.console, free_run.console);  // warnings still come first
    char need_text[32], room_text[32];
    format_bytes(need, need_text, sizeof need_text);
    format_bytes(need - 1, room_text, sizeof room_text);
    EXPECT_EQ(refused.error, std::string("This call needs ") + need_text + " of memory, but only " + room_text +
                                 " is available (NEWSPAPER_MEMORY_LIMIT).");
}

INSTANTIATE_TEST_SUITE_P(Calls, MemoryRoom, ::testing::ValuesIn(fit_cases()),
                         [](const auto& info) { return info.param.name; });

struct refusal_case {
    const char* name;
    const char* plugin;
    int nlhs;
    std::vector<matrix> args;
    const char* limit;
    const char* error;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class MemoryRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(MemoryRefusal, TheLineSaysWhatTheCallNeedsAndWhatThereIs)
{
    const refusal_case& c = GetParam();
    memory_limit limit(c.limit);
    const auto r = standin::call(plugin_named(c.plugin), c.nlhs, c.args);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.allocations, 0);
    EXPECT_TRUE(r.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryRefusal,
    ::testing::Values(
        // The largest markets within the size limits, as a user with 1 GB to spare meets them.
        refusal_case{"demand_26_papers_one_result", "demand", 1, enumerated(demand_args(26), true), "1G",
                     "This call needs 2.95 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT)."},
        refusal_case{"demand_26_papers_every_result", "demand", 7, demand_args(26), "1e9",
                     "This call needs 33.29 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT)."},
        refusal_case{"daypart_readership_24_papers", "daypart_readership", 7, demand_args(24, true), "1000000000B",
                     "This call needs 7.78 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT)."},
        refusal_case{"daypart_pricing_24_papers", "daypart_pricing", 5, enumerated(pricing_args(24, 0), false), "0.5G",
                     "This call needs 738.5 MB of memory, but only 500.0 MB is available (NEWSPAPER_MEMORY_LIMIT)."},
        refusal_case{"small_call_kilobytes", "demand", 7, demand_args(2), "0.1k",
                     "This call needs 0.6 kB of memory, but only 0.1 kB is available (NEWSPAPER_MEMORY_LIMIT)."}),
    [](const auto& info) { return std::string(info.param.name); });

// The research entries and post_estimation_mex read the market and options
// into working memory before they know what the call needs, then refuse before
// the stores of 2^n reading sets and the results. Their need is bounded from
// above (how many equilibria a search finds, or how many steps a solve takes,
// is not known in advance): no call holds more, with that
// much room it runs and gives the same results, with one byte less it is
// refused with the figures of both, having held only what it read.
standin::matrix research_market(int n, bool daypart)
{
    std::vector<double> tau, morning, quality;
    for (int i = 0; i < n; ++i) {
        tau.push_back(i % 2);
        morning.push_back((i / 2) % 2);
        quality.push_back(0.3 * std::cos(1.3 * i));
    }
    std::vector<std::pair<std::string, matrix>> fields{
        {"tau", row(tau)},           {"rho", scalar(0.45)},  {"quality", row(quality)}, {"beta_0", scalar(-1.0)},
        {"alpha", scalar(2.5)},      {"beta_1", scalar(-0.8)}, {"beta_2", scalar(-0.2)}, {"beta_3", scalar(1.6)},
        {"gamma_same", scalar(1.2)}, {"gamma_diff", scalar(0.6)}, {"a_h", scalar(0.5)}, {"a_l", scalar(0.25)},
        {"MC", scalar(0.2)}};
    if (daypart) {
        fields.push_back({"morning", row(morning)});
        fields.push_back({"beta_me", scalar(0.3)});
        fields.push_back({"gamma_same_me", scalar(0.5)});
    }
    return standin::structure(std::move(fields));
}

bool refused_for_memory(const standin::call_result& r)
{
    return r.aborted && r.error_id == "newspaper:outOfMemory" &&
           r.error.rfind("This call needs ", 0) == 0;
}

std::vector<fit_case> research_cases()
{
    using standin::text;
    std::vector<double> owner12, group12;
    for (int i = 0; i < 12; ++i) {
        owner12.push_back(i / 3 + 1);
        group12.push_back(i < 7 ? 1 : i - 5);
    }
    std::vector<double> owner40, group40, owner30;
    for (int i = 0; i < 40; ++i) {
        owner40.push_back(i < 2 ? 1 : i);
        group40.push_back(i >= 4 && i < 7 ? 5 : (i < 7 ? i + 1 : i - 1));
    }
    for (int i = 0; i < 30; ++i) owner30.push_back(i < 3 ? 1 : i - 1);
    // Post-estimation calls with a joint operating agreement of papers 1 to 3
    // (at the per-paper costs of post_args).
    auto with_joa = [](std::vector<standin::matrix> a, int n) {
        std::vector<double> group;
        for (int i = 0; i < n; ++i) group.push_back(i < 3 ? 1 : i - 1);
        a[8] = row(group);
        return a;
    };
    return {
        {"market_equilibrium_one_start", "market_equilibrium", 1, {research_market(9, false)}, false},
        {"market_equilibrium_owners_groups_starts", "market_equilibrium", 1,
         {research_market(12, false), text("owner"), row(owner12), text("ad_group"), row(group12), text("starts"),
          scalar(4)},
         false},
        {"market_equilibrium_daypart", "market_equilibrium", 1,
         {research_market(6, true), text("owner"), row({1, 1, 2, 2, 3, 3})}, false},
        {"market_demand", "market_demand", 1, {research_market(11, false), scalar(0.4)}, false},
        {"market_demand_daypart_groups", "market_demand", 1,
         {research_market(10, true), scalar(0.4), text("ad_group"), row({1, 1, 1, 1, 1, 2, 2, 3, 3, 3})}, false},
        {"post_responses", "post_estimation_mex", 10, post_args(1, 10, false, {}), false},
        {"post_implied_costs", "post_estimation_mex", 6, post_args(2, 10, true, {1}), false},
        {"post_quality_inversion", "post_estimation_mex", 3, post_args(3, 10, false, {1e-12, 50, 0}), false},
        {"post_surplus", "post_estimation_mex", 2, post_args(4, 11, false, {}), false},
        {"post_equilibrium_at_costs", "post_estimation_mex", 7, post_args(5, 9, true, {1.4901161193847656e-08, 400, 1}),
         false},
        // Beyond the reading sets, by class counts: a merger beside a joint
        // operating agreement of three papers, and each post-estimation task.
        {"market_equilibrium_40_papers_joa", "market_equilibrium", 1,
         {research_market(40, false), text("owner"), row(owner40), text("ad_group"), row(group40)}, false},
        {"market_equilibrium_30_papers_daypart", "market_equilibrium", 1,
         {research_market(30, true), text("owner"), row(owner30)}, false},
        {"post_responses_40", "post_estimation_mex", 10, post_args(1, 40, false, {}), false},
        {"post_implied_costs_40", "post_estimation_mex", 6, post_args(2, 40, true, {1}), false},
        {"post_quality_inversion_40", "post_estimation_mex", 3, post_args(3, 40, false, {1e-12, 50, 0}), false},
        {"post_surplus_40", "post_estimation_mex", 2, post_args(4, 40, true, {}), false},
        {"post_equilibrium_at_costs_30", "post_estimation_mex", 7,
         post_args(5, 30, false, {1.4901161193847656e-08, 400, 1}), false},
        {"post_responses_40_joa", "post_estimation_mex", 10, with_joa(post_args(1, 40, false, {}), 40), false},
        {"post_implied_costs_40_joa", "post_estimation_mex", 6, with_joa(post_args(2, 40, true, {1}), 40), false},
        {"post_equilibrium_at_costs_30_joa", "post_estimation_mex", 7,
         with_joa(post_args(5, 30, false, {1.4901161193847656e-08, 400, 1}), 30), false},
    };
}


class ResearchMemoryRoom : public ::testing::TestWithParam<fit_case> {};

TEST_P(ResearchMemoryRoom, ACallFitsInWhatItSaysItNeeds)
{
    const fit_case& c = GetParam();
    const standin::plugin& p = plugin_named(c.plugin);
    const auto free_run = call_ok(c.plugin, c.nlhs, c.args);
    ASSERT_GT(free_run.peak_bytes, 0u);
    std::size_t refused_under = 0, runs_under = 4 * free_run.peak_bytes + 10000000;
    while (runs_under - refused_under > 1) {
        const std::size_t mid = refused_under + (runs_under - refused_under) / 2;
        memory_limit limit(std::to_string(mid));
        (refused_for_memory(standin::call(p, c.nlhs, c.args)) ? refused_under : runs_under) = mid;
    }
    const std::size_t need = runs_under;
    EXPECT_GE(need, free_run.peak_bytes);
    // A bound, not a gross one: within twice what the call holds.
    EXPECT_LE(need, 2 * free_run.peak_bytes);
    {
        memory_limit limit(std::to_string(need));
        const auto fits = call_ok(c.plugin, c.nlhs, c.args);
        EXPECT_EQ(fits.console, free_run.console);
        EXPECT_EQ(fits.peak_bytes, free_run.peak_bytes);
    }
    memory_limit limit(std::to_string(need - 1));
    const auto refused = standin::call(p, c.nlhs, c.args);
    EXPECT_TRUE(refused_for_memory(refused)) << refused.error;
    EXPECT_TRUE(refused.faults.empty());
    // Only the market and options read: no store of the 2^n reading sets.
    const standin::matrix& tau = c.args[0].type == standin::kind::structure ? *c.args[0].field("tau") : c.args[1];
    const std::size_t sets = std::size_t{1} << tau.count();
    EXPECT_LT(refused.peak_bytes, sets * sizeof(double));
    char need_text[32], room_text[32];
    format_bytes(need, need_text, sizeof need_text);
    format_bytes(need - 1, room_text, sizeof room_text);
    EXPECT_EQ(refused.error, std::string("This call needs ") + need_text + " of memory, but only " + room_text +
                                 " is available (NEWSPAPER_MEMORY_LIMIT).");
}

INSTANTIATE_TEST_SUITE_P(Calls, ResearchMemoryRoom, ::testing::ValuesIn(research_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ResearchMemoryRoom, TheLargestMarketsAreRefusedBeforeTheirStores)
{
    memory_limit limit("1G");
    {
        // By class counts: 500 papers in well under a gigabyte, refused below its need.
        memory_limit small("20M");
        const auto solve = standin::call(plugin_named("market_equilibrium"), 1, {research_market(500, false)});
        EXPECT_TRUE(refused_for_memory(solve)) << solve.error;
        EXPECT_TRUE(solve.warnings.empty());
        EXPECT_LT(solve.peak_bytes, 100000u);
    }
    const auto values = standin::call(plugin_named("market_demand"), 1, {research_market(26, true), scalar(0.4)});
    EXPECT_TRUE(refused_for_memory(values)) << values.error;
    EXPECT_LT(values.peak_bytes, 100000u);
}

TEST(MemoryRoom, TheWarningAboveTwentyPapersComesFirst)
{
    memory_limit limit("1000M");
    const auto r = standin::call(plugin_named("daypart_pricing"), 5, enumerated(pricing_args(26, 1), false));
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.console,
              "The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be changed in "
              "equilibrium_calc.\n");
    EXPECT_EQ(r.error, "This call needs 2.95 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT).");
}

// Without a limit of its own a call is held to the memory the machine has
// available: a 26-paper demand call for every result needs 33.29 GB.
TEST(MemoryRoom, TheMachinesAvailableMemoryCounts)
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    double available_gb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "MemAvailable:", 13) == 0) available_gb = std::strtod(line + 13, nullptr) * 1024 / 1e9;
    std::fclose(f);
    ASSERT_GT(available_gb, 0);
    if (available_gb > 30) GTEST_SKIP() << "this machine has room for the call";
    const auto r = standin::call(plugin_named("demand"), 7, enumerated(demand_args(26), true));
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.allocations, 0);
    EXPECT_NE(r.error.find("This call needs 33.29 GB of memory, but only "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(" is available (the memory the machine has available)."), std::string::npos) << r.error;
}

TEST(MemoryRoom, ALimitThatIsNoNumberSetsNone)
{
    for (const char* value : {"", "lots", "12 G", "-5", "1X", "nan"}) {
        memory_limit limit(value);
        call_ok("demand", 7, demand_args(4));
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// The process's own limits, set in a child process: the address space it may
// map, and its data segment. Their room is what the process already holds
// subtracted from the limit, so the figure is only matched in its form.
void call_under_limit(int resource, std::size_t headroom)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    std::size_t used_kb = 0;
    const char* key = resource == RLIMIT_AS ? "VmSize:" : "VmData:";
    while (f != nullptr && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) used_kb = std::strtoull(line + std::strlen(key), nullptr, 10);
    if (f != nullptr) std::fclose(f);
    const rlimit limit{used_kb * 1024 + headroom, RLIM_INFINITY};
    if (setrlimit(resource, &limit) != 0) std::_Exit(3);
    // 22 papers, one result: 184 MB of working store.
    const auto r = standin::call(plugin_named("demand"), 1, enumerated(demand_args(22), true));
    std::fprintf(stderr, "%s\n", r.error.c_str());
    std::_Exit(r.aborted && r.allocations == 0 ? 0 : 1);
}
#endif

TEST(MemoryRoomDeathTest, TheProcessLimitsCount)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not live under small address-space limits";
#else
    plugin_named("demand");  // loaded before the limit, as a host has it loaded
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(call_under_limit(RLIMIT_AS, 64 << 20), ::testing::ExitedWithCode(0),
                "^This call needs 184\\.[0-9] MB of memory, but only [0-9.]+ MB is available \\(the process's "
                "address-space limit\\)\\.");
    EXPECT_EXIT(call_under_limit(RLIMIT_DATA, 32 << 20), ::testing::ExitedWithCode(0),
                "^This call needs 184\\.[0-9] MB of memory, but only [0-9.]+ MB is available \\(the process's "
                "data-size limit\\)\\.");
#endif
}

}  // namespace
