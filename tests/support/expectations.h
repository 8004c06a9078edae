// Checks shared by the unit tests that drive the core inside stand-in host calls.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin.h"

inline std::size_t sz(int32_t count) { return static_cast<std::size_t>(count); }

// The host call ended normally and kept the host contract; each fault is reported.
inline void expect_clean(const standin::call_result& call)
{
    EXPECT_FALSE(call.aborted) << call.error;
    for (const auto& f : call.faults) ADD_FAILURE() << f;
}

// Elementwise |got - want| <= tol * max(|want|, floor): relative, and absolute
// (tol * floor) for entries whose true value is near zero. Reports at most five.
inline void expect_close(const std::string& what, const std::vector<double>& got, const std::vector<double>& want,
                         double tol, double floor)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (std::size_t e = 0; e < want.size(); ++e) {
        const double bound = tol * std::max(std::abs(want[e]), floor);
        if (!(std::abs(got[e] - want[e]) <= bound) && reported++ < 5)
            ADD_FAILURE() << what << "[" << e << "]: " << got[e] << " vs " << want[e] << " (bound " << bound << ")";
    }
}

inline double largest_magnitude(const std::vector<double>& values)
{
    double scale = 0;
    for (double v : values) scale = std::max(scale, std::abs(v));
    return scale;
}
