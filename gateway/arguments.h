// Shapes and kinds of host arguments, as the gateways test them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gateway/host_limits.h"
#include "gateway/memory_figures.h"
#include "mex.h"
#include "model/market.h"

struct argument_shape {
    int64_t rows;
    int64_t cols;   // product of every dimension after the first
    int64_t dims;
    bool readable;  // a dense real double array: its data may be read as doubles
};

inline argument_shape shape_of(const mxArray* a)
{
    return {static_cast<int64_t>(mxGetM(a)), static_cast<int64_t>(mxGetN(a)),
            static_cast<int64_t>(mxGetNumberOfDimensions(a)),
            mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)};
}

inline int64_t length(const argument_shape& s) { return std::max(s.rows, s.cols); }
inline bool is_vector_shape(const argument_shape& s) { return s.dims <= 2 && std::min(s.rows, s.cols) == 1; }
inline bool is_vector(const argument_shape& s, int64_t k) { return is_vector_shape(s) && length(s) == k; }
inline bool is_scalar(const argument_shape& s) { return s.dims <= 2 && s.rows == 1 && s.cols == 1; }
inline bool has_value(const argument_shape& s) { return s.readable && s.rows > 0 && s.cols > 0; }

// A flag's first value truncated toward zero; -1 (neither 0 nor 1) when it has
// no readable value, is not a number or lies outside the 32-bit range.
inline int32_t flag_value(const mxArray* a, const argument_shape& s)
{
    if (!has_value(s)) return -1;
    const double v = mxGetPr(a)[0];
    if (!(v > -2147483649.0 && v < 2147483648.0)) return -1;
    return static_cast<int32_t>(v);
}

// Exactly 0 or exactly 1 (NaN is neither).
inline bool is_zero_or_one(const mxArray* a, const argument_shape& s)
{
    if (!has_value(s)) return false;
    const double v = mxGetPr(a)[0];
    return v == 0.0 || v == 1.0;
}

// A share of households: a number from 0 to 1 (NaN is none).
inline bool is_share(const mxArray* a, const argument_shape& s)
{
    if (!has_value(s)) return false;
    const double v = mxGetPr(a)[0];
    return v >= 0.0 && v <= 1.0;
}

// Error identifiers, "newspaper:PLUGIN:what", so that callers can tell the
// errors apart; the messages stay as they are.
struct error_ids {
    const char* input_count;     // wrong number of arguments
    const char* output_count;    // more results asked for than there are
    const char* bad_argument;    // the closing error after the console lines
};

// The console side of the argument tests: each fault prints its line and
// marks the call, which then ends with the one closing error.
struct fault_log {
    bool faulty = false;
    template <class... Values>
    void fail(const char* format, Values... values)
    {
        if constexpr (sizeof...(Values) == 0)
            mexPrintf("%s", format);  // fixed text, printed as it stands
        else
            mexPrintf(format, values...);
        faulty = true;
    }
    void close(const char* identifier) const
    {
        if (faulty) mexErrMsgIdAndTxt(identifier, "%s", "One or more input errors found - see details above.");
    }
};

template <int count>
void read_shapes(const mxArray* prhs[], argument_shape (&shape)[count])
{
    for (int k = 0; k < count; ++k) shape[k] = shape_of(prhs[k]);
}

// One line for each argument whose data cannot be read as real doubles, in
// argument order.
inline void refuse_unreadable(const argument_shape* shape, const char* const* names, int count, fault_log& log)
{
    for (int k = 0; k < count; ++k)
        if (!shape[k].readable) log.fail("%s should be a real double array.\n", names[k]);
}

// Every tau (and morning value) exactly 0 or 1, as class counts need; false
// when tau (or morning) is no readable vector of num_paper values.
template <class M, class slot>
bool class_counts_possible(const mxArray* prhs[], const argument_shape* shape, int64_t num_paper)
{
    auto exact = [&](int k) {
        return shape[k].readable && is_vector(shape[k], num_paper) && all_zero_or_one(mxGetPr(prhs[k]), num_paper);
    };
    if constexpr (is_daypart<M>) return exact(slot::tau) && exact(slot::morning);
    return exact(slot::tau);
}

// The market record over the host's arguments, once they passed every test.
// Its price array is left to the driver. Beyond 26 papers there are no
// reading sets to count (only the class counts serve such markets).
template <class M, class slot>
M read_market(const mxArray* prhs[], int64_t num_paper)
{
    M m{};
    m.tau = mxGetPr(prhs[slot::tau]);
    if constexpr (is_daypart<M>) m.morning = mxGetPr(prhs[slot::morning]);
    m.quality = mxGetPr(prhs[slot::quality]);
    m.rho = mxGetPr(prhs[slot::rho])[0];
    set_parameters(m, mxGetPr(prhs[slot::theta]));
    m.num_paper = static_cast<int32_t>(num_paper);
    m.num_bundle = m.num_paper <= 26 ? bundle_count(m.num_paper) : 0;
    return m;
}

// The refusal of a call that needs more than the room, with both figures.
[[noreturn]] inline void refuse_for_memory(std::size_t needed, const memory_room& room)
{
    char message[256];
    format_memory_refusal(needed, room.bytes, room.limited_by, message, sizeof message);
    mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", message);
    std::abort();  // mexErrMsgIdAndTxt does not return
}

// Ends the call before anything is allocated when it needs more than the
// memory the host can give; the host's own allocation errors stay the backstop.
inline void refuse_unless_room(std::size_t needed)
{
    const memory_room room = host_memory_room_for(needed);
    if (needed > room.bytes) refuse_for_memory(needed, room);
}

// Hands max(nlhs, 1) results to the host, as much room as it gives, and
// destroys the rest (a null result was never created).
inline void store_results(int nlhs, mxArray* plhs[], mxArray* const results[], int count)
{
    const int stored = std::max(nlhs, 1);
    for (int k = 0; k < count; ++k) {
        if (k < stored)
            plhs[k] = results[k];
        else if (results[k] != nullptr)
            mxDestroyArray(results[k]);
    }
}

// After an interrupt: every result goes, then the host's interrupt ends the call.
inline void raise_interrupt(mxArray* const results[], int count)
{
    for (int k = 0; k < count; ++k)
        if (results[k] != nullptr) mxDestroyArray(results[k]);
    host_raise_interrupt();
}
