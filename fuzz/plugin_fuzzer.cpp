// libFuzzer entry for one plug-in, linked with that plug-in's mexFunction;
// FUZZ_PLUGIN names it.
#include "fuzz/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::plugin_traits& plugin = fuzz::plugin_named(FUZZ_PLUGIN);
    return fuzz::run_one(plugin, data, size);
}
