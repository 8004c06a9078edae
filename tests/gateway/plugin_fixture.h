// Calling the plug-ins through the stand-in host, as a host user would.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin.h"

inline const standin::plugin& plugin_named(const std::string& name)
{
    static std::vector<std::pair<std::string, standin::plugin>> loaded;
    for (auto& [n, p] : loaded)
        if (n == name) return p;
    const char* dir = std::getenv("STANDIN_PLUGINS");
    loaded.emplace_back(name, standin::load(std::string(dir ? dir : ".") + "/" + name + ".so"));
    return loaded.back().second;
}

// A call that must succeed and keep the host contract.
inline standin::call_result call_ok(const std::string& name, int nlhs, const std::vector<standin::matrix>& args)
{
    auto r = standin::call(plugin_named(name), nlhs, args);
    EXPECT_FALSE(r.aborted) << r.console << r.error;
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
    return r;
}

// Every allocation of the call fails in turn: each ends with the allocation
// message and leaves nothing behind.
inline void sweep_allocation_failures(const std::string& name, int nlhs, const std::vector<standin::matrix>& args)
{
    const long count = call_ok(name, nlhs, args).allocations;
    ASSERT_GT(count, 0);
    for (long k = 1; k <= count; ++k) {
        auto r = standin::call(plugin_named(name), nlhs, args, {k});
        EXPECT_TRUE(r.aborted) << "allocation " << k;
        EXPECT_EQ(r.error, "Fail to allocate heap memory for dynamic array.") << "allocation " << k;
        EXPECT_TRUE(r.faults.empty()) << "allocation " << k;
    }
}

inline std::vector<double> iota(int count, double from = 1)
{
    std::vector<double> v(static_cast<std::size_t>(count));
    for (auto& x : v) x = from++;
    return v;
}
