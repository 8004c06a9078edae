// Hosts without an interrupt query that this project uses (MATLAB): no poll
// finds an interrupt, and a Ctrl-C takes effect when the call has returned.
#include <cstdlib>

#include "gateway/host_limits.h"
#include "mex.h"
#include "model/host_seam.h"

bool host_interrupt_poll() { return false; }

void host_raise_interrupt()
{
    mexErrMsgIdAndTxt("newspaper:interrupted", "Interrupted.");
    std::abort();  // mexErrMsgIdAndTxt does not return
}
