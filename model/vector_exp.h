// The exponential over arrays, four values at a time where the processor has
// AVX2 and FMA, with the bits of std::exp.
#pragma once
#include <cstdint>

// y[k] = std::exp(x[k] - offset) for k in [0, count), bit for bit. On x86-64
// with AVX2 and FMA the values in the exponential's main range (2^-54 <=
// |x[k] - offset| < 512) are computed four at a time by the algorithm and
// tables of GNU libc's exp for such processors (a table of 2^(i/128), a
// polynomial of degree 5 in the remainder, the same fused operations in the
// same order), which is what std::exp runs there; every other value, and any
// other processor, goes to std::exp itself. x and y may be the same array.
void exp_differences(const double* x, double offset, int32_t count, double* y);

// Whether exp_differences runs four values at a time on this processor.
bool vector_exp_available();
