// The only way the computational core reaches the host: working memory and
// the error abort. The host layer (gateway/host_seam.cpp) implements these
// over mxMalloc, mxCalloc, mxFree and mexErrMsgTxt, so the core is compiled
// once and links with either host.
#pragma once
#include <cstddef>
#include <cstdint>

void* host_malloc(std::size_t bytes);
void* host_calloc(std::size_t count, std::size_t size);
void host_free(void* pointer);
[[noreturn]] void host_abort(const char* message);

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

// 32-bit integers in storage from the same allocator.
inline int32_t* alloc_int32s(int count) { return reinterpret_cast<int32_t*>(alloc_doubles((count + 1) / 2)); }
