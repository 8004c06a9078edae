// What only the host layer's calling thread does besides the core's seam:
// ending the call as the host ends an interrupted one.
#pragma once

// After the call has cleaned up behind a pending interrupt: hands the
// interrupt to the host (GNU Octave: its own interrupt; the stand-in host: an
// abort it reports as interrupted; MATLAB: an error, since it handles the
// pending interrupt itself when the call returns).
[[noreturn]] void host_raise_interrupt();
