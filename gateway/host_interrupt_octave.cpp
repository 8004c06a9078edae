// The interrupt of GNU Octave. Octave's signal handler marks a caught signal
// (octave_signal_caught, quit.h); octave_quit() answers the pending signals and
// throws octave::interrupt_exception when one of them was an interrupt. That
// exception must not pass through the core, so the poll catches it and keeps
// it, and host_raise_interrupt throws it again once the call's work is freed.
#include <exception>

#include <octave/quit.h>

#include "gateway/host_limits.h"
#include "model/host_seam.h"

namespace {

std::exception_ptr caught;  // Octave's interrupt, held from the poll to the gateway

}  // namespace

bool host_interrupt_poll()
{
    if (caught) return true;
    if (octave_signal_caught == 0) return false;
    try {
        octave_quit();
    } catch (...) {
        caught = std::current_exception();
    }
    return static_cast<bool>(caught);
}

void host_raise_interrupt()
{
    std::exception_ptr interrupt = caught;
    caught = nullptr;
    if (!interrupt) throw octave::interrupt_exception();
    std::rethrow_exception(interrupt);
}
