// newspaper_market: a newspaper market as a struct, checked and completed.
#include "gateway/newspaper_market_entry.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    market_entry(nlhs, plhs, nrhs, prhs);
}
