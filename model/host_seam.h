// The only way the computational core reaches the host: working memory, the
// error abort and the pending-interrupt query. The host layer
// (gateway/host_seam.cpp) implements these over mxMalloc, mxCalloc, mxFree,
// mexErrMsgTxt and the host's interrupt state, so the core is compiled once and
// links with either host. On a worker thread of a batch the same calls go to
// that thread's own arena instead (gateway/worker_arena.h), never to the host.
#pragma once
#include <cstddef>

void* host_malloc(std::size_t bytes);
void* host_calloc(std::size_t count, std::size_t size);
void host_free(void* pointer);
[[noreturn]] void host_abort(const char* message);

// True once the user has asked the host to interrupt the call (Ctrl-C); on a
// batch worker, once the batch is being stopped. Cheap: one load.
bool host_interrupt_pending();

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
