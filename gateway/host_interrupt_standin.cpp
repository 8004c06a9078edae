// The interrupt of the stand-in host: its switch makes a chosen poll of a call
// find an interrupt pending (standin/standin.h), and its interrupt ends the call.
#include "gateway/host_limits.h"
#include "mex.h"
#include "model/host_seam.h"

bool host_interrupt_poll() { return standin_interrupt_pending(); }

void host_raise_interrupt() { standin_raise_interrupt(); }
