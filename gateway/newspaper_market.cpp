// newspaper_market: a newspaper market as a struct, checked and completed.
#include "gateway/market_gateway.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    market_entry(nlhs, plhs, nrhs, prhs);
}
