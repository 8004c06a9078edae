// How a long piece of the core's work ended, passed up as data: the core
// throws nothing, and an interrupt stops the work where it is polled.
#pragma once
#include <cstdint>

#include "model/host_seam.h"

// Declared [[nodiscard]] in model/host_seam.h, whose parts return it (GCC
// takes a type's attributes from its first declaration only).
enum class work_status { complete, interrupted };

// Steps of a loop over reading sets between two polls: well under a
// millisecond of work at any market size, and a poll costs a few nanoseconds.
inline constexpr int32_t poll_interval = int32_t{1} << 14;

// Runs body(begin, end) over [0, count) in chunks of poll_interval steps,
// asking the host for a pending interrupt before each chunk. The chunks run in
// order, so every sum accumulated across them keeps its order of operations.
template <class Body>
work_status in_chunks(int32_t count, Body&& body)
{
    for (int32_t begin = 0; begin < count; begin += poll_interval) {
        if (host_interrupt_pending()) return work_status::interrupted;
        body(begin, count - begin > poll_interval ? begin + poll_interval : count);
    }
    return work_status::complete;
}
