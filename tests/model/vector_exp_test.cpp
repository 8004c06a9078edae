// exp_differences against std::exp, bit for bit, over the ranges the
// reading-set utilities take and beyond (where it hands values to std::exp),
// in every array length and in place; and its accuracy against long double.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/vector_exp.h"

namespace {

// SplitMix64: a reproducible stream of 64-bit values.
struct split_mix {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53; }
};

uint64_t bits_of(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Counts the values of exp_differences(x, offset) whose bits differ from
// std::exp(x - offset), and reports the first.
int64_t differences_from_std_exp(const std::vector<double>& x, double offset)
{
    std::vector<double> y(x.size());
    exp_differences(x.data(), offset, static_cast<int32_t>(x.size()), y.data());
    int64_t wrong = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double expected = std::exp(x[k] - offset);
        if (bits_of(y[k]) != bits_of(expected)) {
            if (wrong == 0)
                ADD_FAILURE() << "exp(" << std::hexfloat << x[k] << " - " << offset << ") = " << y[k] << ", std::exp "
                              << expected;
            ++wrong;
        }
    }
    return wrong;
}

TEST(VectorExp, SameBitsAsStdExpOverEveryRange)
{
    // Whether the four-value path runs here; on a processor without AVX2 and
    // FMA every value goes to std::exp and this test checks little.
    RecordProperty("vector_path", vector_exp_available() ? "yes" : "no");
    struct range {
        const char* name;
        double lo, hi, offset;
    };
    const range cases[] = {
        {"utilities of a few papers", -8, 8, 0},
        {"pair costs of many papers", -60, 10, 0},
        {"the whole finite range", -745.2, 709.8, 0},
        {"shifted by the largest utility", -50, 703, 703},
        {"overflow and underflow", -1500, 1500, 0},
        {"around the main range's edges", -520, 520, 0},
        {"tiny arguments", -0x1p-50, 0x1p-50, 0},
    };
    split_mix g{20261231};
    for (const range& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(400003);
        for (double& v : x) v = g.uniform(c.lo, c.hi);
        EXPECT_EQ(differences_from_std_exp(x, c.offset), 0);
    }
}

TEST(VectorExp, SameBitsAtSpecialValuesInEveryLaneAndLength)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> special = {
        0.0, -0.0, inf, -inf, nan, -nan, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MAX, -DBL_MAX,
        512, -512, std::nextafter(512.0, 0.0), std::nextafter(-512.0, 0.0), 0x1p-54, -0x1p-54,
        std::nextafter(0x1p-54, 0.0), 709.782712893384, 709.7827128933841, -745.1332191019411, -745.1332191019412,
        -708.3964185322641, -708.4, 1, -1, 0.5, std::log(2.0), -std::log(2.0), 1e-10};
    // Each value in each of the four lanes, among ordinary neighbours, and
    // every length from 0 to 11 (whole groups of four and remainders).
    for (double value : special)
        for (int lane = 0; lane < 4; ++lane) {
            std::vector<double> x = {0.25, -1.5, 3.0, -7.75, 2.5, -0.125, 11.0, 0.0};
            x[static_cast<std::size_t>(lane + 4 * (lane % 2))] = value;
            EXPECT_EQ(differences_from_std_exp(x, 0.0), 0) << std::hexfloat << value << " in lane " << lane;
        }
    split_mix g{7};
    for (int32_t count = 0; count <= 11; ++count) {
        std::vector<double> x(static_cast<std::size_t>(count));
        for (double& v : x) v = g.uniform(-20, 20);
        EXPECT_EQ(differences_from_std_exp(x, 0.5), 0) << count << " values";
        // In place, with values std::exp takes among them (a difference of
        // 0, whose four-lane value 1 differs from what it was computed from).
        if (count > 2) x[2] = -900;
        if (count > 3) x[3] = 0.5;
        std::vector<double> y = x;
        exp_differences(y.data(), 0.5, count, y.data());
        for (int32_t k = 0; k < count; ++k)
            EXPECT_EQ(bits_of(y[static_cast<std::size_t>(k)]), bits_of(std::exp(x[static_cast<std::size_t>(k)] - 0.5)))
                << "in place, " << count << " values, value " << k;
    }
}

TEST(VectorExp, WithinHalfAUnitInTheLastPlaceAndABitOverLongDouble)
{
    // The error of each result against exp in long double (64-bit
    // significand), in units in the last place of the result; results that
    // are normal doubles. Correct rounding would give at most 0.5.
    split_mix g{99};
    std::vector<double> x(1000000);
    for (double& v : x) v = g.uniform(-708, 709.7);
    std::vector<double> y(x.size());
    exp_differences(x.data(), 0.0, static_cast<int32_t>(x.size()), y.data());
    double worst = 0;
    int64_t above_half = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const long double exact = std::exp(static_cast<long double>(x[k]));
        int exponent;
        (void)std::frexp(y[k], &exponent);
        const long double ulp = std::ldexp(1.0L, exponent - 53);
        const double error = static_cast<double>(std::fabs(static_cast<long double>(y[k]) - exact) / ulp);
        worst = std::max(worst, error);
        above_half += error > 0.5;
    }
    RecordProperty("worst_ulp", std::to_string(worst));
    EXPECT_LT(worst, 0.52);
    // Rounded wrongly in only a few cases in a thousand.
    EXPECT_LT(above_half, 1000) << above_half << " of " << x.size() << " above half a unit";
}

}  // namespace
