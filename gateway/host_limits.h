// What the gateways ask of the host layer besides the core's seam
// (model/host_seam.h): the memory a call may take, and the host's interrupt.
// Only the calling thread asks these; batch workers never do.
#pragma once
#include <cstddef>

struct memory_room {
    std::size_t bytes;       // what a call may still allocate; SIZE_MAX when nothing tells
    const char* limited_by;  // what sets that figure, as the refusal names it
};

// The least of the memory the machine has available (MemAvailable of
// /proc/meminfo), the room left under the process's address-space and data
// limits (RLIMIT_AS, RLIMIT_DATA) where they are set, and the limit that the
// environment variable NEWSPAPER_MEMORY_LIMIT sets, if any (bytes, or a
// number with k, M, G or T for powers of 1000, e.g. "8G").
memory_room host_memory_room();

// The most memory a call holds at once: its results and working store while
// it works, then its results and the host's copies of them (GNU Octave copies
// each result into an array of its own before the call's matrix is freed).
inline std::size_t call_need(std::size_t working, std::size_t results)
{
    return results + (working > results ? working : results);
}

// The host's own interrupt query (host_interrupt_HOST.cpp), asked by
// host_interrupt_pending on the calling thread only.
bool host_interrupt_poll();

// Ends the call with the host's own interrupt, as if the user's Ctrl-C had
// arrived between two commands. Only after a poll found an interrupt pending,
// and once the core has stopped and every working array and result is freed.
[[noreturn]] void host_raise_interrupt();
