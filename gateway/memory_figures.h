// Figures of the memory a call needs: how its parts add up, and how a refusal
// prints them. Host-independent, so that the batch engine states a market's
// need as the plug-ins state a call's.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdio>

// Bytes of the data of a real double matrix.
inline std::size_t matrix_bytes(std::size_t rows, std::size_t cols) { return rows * cols * sizeof(double); }

// A size for the console: kB, MB or GB (powers of 1000).
inline void format_bytes(std::size_t bytes, char* text, std::size_t length)
{
    const double b = static_cast<double>(bytes);
    if (b < 1e6)
        std::snprintf(text, length, "%.1f kB", b / 1e3);
    else if (b < 1e9)
        std::snprintf(text, length, "%.1f MB", b / 1e6);
    else
        std::snprintf(text, length, "%.2f GB", b / 1e9);
}

// The most memory a call holds at once: its results and working store while
// it works, then its results and the host's copies of them (GNU Octave copies
// each result into an array of its own before the call's matrix is freed).
inline std::size_t call_need(std::size_t working, std::size_t results)
{
    return results + std::max(working, results);
}

// The line of a call refused for memory, as the plug-ins print it.
inline void format_memory_refusal(std::size_t needed, std::size_t room, const char* limited_by, char* text,
                                  std::size_t length)
{
    char need[32], have[32];
    format_bytes(needed, need, sizeof need);
    format_bytes(room, have, sizeof have);
    std::snprintf(text, length, "This call needs %s of memory, but only %s is available (%s).", need, have,
                  limited_by);
}
