// The host side of the host seam (model/host_seam.h): the core's memory, abort
// and interrupt query over the host's own operations, or over the worker's
// arena on a batch worker thread (gateway/worker_arena.h), which never reaches
// the host. Compiled once per host, against that host's mex.h.
#include "model/host_seam.h"

#include <cstdlib>

#include "gateway/host_control.h"
#include "gateway/worker_arena.h"
#include "mex.h"

#if defined(STANDIN_MEX_H)
// The stand-in host's switch, set by its tests.
#elif defined(octave_mex_h)
#include <octave/quit.h>
#elif defined(NEWSPAPER_MATLAB_UT)
// MATLAB's undocumented query (libut); without it a batch in MATLAB is not interruptible.
extern "C" bool utIsInterruptPending();
#endif

void* host_malloc(std::size_t bytes)
{
    if (worker_arena* a = current_worker_arena()) return arena_allocate(*a, bytes, false);
    return mxMalloc(bytes);
}

void* host_calloc(std::size_t count, std::size_t size)
{
    if (worker_arena* a = current_worker_arena()) {
        if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
        return arena_allocate(*a, count * size, true);
    }
    return mxCalloc(count, size);
}

void host_free(void* pointer)
{
    if (worker_arena* a = current_worker_arena()) return arena_free(*a, pointer);
    mxFree(pointer);
}

void host_abort(const char* message)
{
    if (worker_arena* a = current_worker_arena()) arena_abort(*a, message);
    // The core aborts only when working memory runs out.
    mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", message);
    std::abort();  // mexErrMsgIdAndTxt does not return
}

bool host_interrupt_pending()
{
    if (worker_arena* a = current_worker_arena()) return a->stop != nullptr && a->stop->load(std::memory_order_relaxed);
#if defined(STANDIN_MEX_H)
    return standin_interrupt_pending();
#elif defined(octave_mex_h)
    return octave_interrupt_state > 0;
#elif defined(NEWSPAPER_MATLAB_UT)
    return utIsInterruptPending();
#else
    return false;
#endif
}

void host_raise_interrupt()
{
#if defined(STANDIN_MEX_H)
    standin_raise_interrupt();
#elif defined(octave_mex_h)
    octave_quit();  // throws the host's interrupt when the signal is still pending
    throw octave::interrupt_exception();
#else
    mexErrMsgTxt("Interrupted.");
#endif
    std::abort();
}
