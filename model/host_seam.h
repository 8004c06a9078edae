// The only way the computational core reaches the host: working memory, the
// error abort and the pending-interrupt query. The host layer
// (gateway/host_seam.cpp and one gateway/host_interrupt_HOST.cpp per host)
// implements these over the host's own operations, so the core is compiled
// once and links with either host. On a worker thread of a batch the same
// calls go to that thread's own arena instead (gateway/worker_arena.h), never
// to the host.
#pragma once
#include <cstddef>
#include <cstdint>

// How a piece of work ended: defined in model/work_status.h, which includes
// this header; never to be dropped unread.
enum class [[nodiscard]] work_status;

void* host_malloc(std::size_t bytes);
void* host_calloc(std::size_t count, std::size_t size);
void host_free(void* pointer);
[[noreturn]] void host_abort(const char* message);

// True once the user has asked the host to interrupt the call (Ctrl-C); on a
// batch worker, once the batch is being stopped. The core's long loops ask
// between chunks of work and stop; the gateway then raises the host's
// interrupt. Cheap: one load in the usual case.
bool host_interrupt_pending();

// Runs part(context, k) once for each k in [0, parts), on worker threads where
// the host layer has them for this call (the host's own thread, more than one
// core, at most NEWSPAPER_THREADS), else in order on this thread. A part
// returns interrupted when host_interrupt_pending stopped it. The parts must write
// disjoint data and allocate nothing; on a worker thread the seam's interrupt
// query reads the stop flag that the calling thread sets when it finds the
// host's interrupt pending. Interrupted when the work was stopped (parts may
// then be left unrun or unfinished). Whatever the thread count, every part computes
// the same values.
using part_work = work_status (*)(void* context, int32_t part);
constexpr int32_t most_parts = 256;
work_status host_run_parts(int32_t parts, part_work part, void* context);

// The most threads host_run_parts would use for this call (1 where it runs
// the parts in order), for choosing how to divide the work.
int32_t host_part_threads();

// Called on every working allocation: ends the host call when it failed.
inline void fail_alloc_check(const void* pointer)
{
    if (pointer == nullptr) host_abort("Fail to allocate heap memory for dynamic array.");
}

// Allocates count doubles and checks the result; zeroed when asked.
inline double* alloc_doubles(int count, bool zeroed = false)
{
    void* p = zeroed ? host_calloc(static_cast<std::size_t>(count), sizeof(double))
                     : host_malloc(static_cast<std::size_t>(count) * sizeof(double));
    fail_alloc_check(p);
    return static_cast<double*>(p);
}

// Allocates count 32-bit integers (reading-set masks) and checks the result.
inline int32_t* alloc_int32s(int count)
{
    void* p = host_malloc(static_cast<std::size_t>(count) * sizeof(int32_t));
    fail_alloc_check(p);
    return static_cast<int32_t*>(p);
}
