// The host side of the host seam (model/host_seam.h): the core's memory and
// abort over the host's own operations.
// Compiled once per host, against that host's mex.h.
#include "model/host_seam.h"

#include <cstdlib>

#include "mex.h"

void* host_malloc(std::size_t bytes) { return mxMalloc(bytes); }
void* host_calloc(std::size_t count, std::size_t size) { return mxCalloc(count, size); }
void host_free(void* pointer) { mxFree(pointer); }
// The core aborts only when working memory runs out.
void host_abort(const char* message)
{
    mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", message);
    std::abort();  // mexErrMsgIdAndTxt does not return
}
