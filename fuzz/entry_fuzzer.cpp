// libFuzzer entry for one form of a MEX entry, linked with that entry's
// mexFunction; FUZZ_FORM names the form (fuzz/entry_fuzz.h).
#include "fuzz/entry_fuzz.h"
#include "mex.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::hold_calls_small();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::form& form = fuzz::form_named(FUZZ_FORM);
    return fuzz::run_one(form, &mexFunction, data, size);
}
