// daypart_pricing: equilibrium cover prices of the time-of-day model.
#include "gateway/equilibrium_gateway.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    equilibrium_entry<daypart_market>(nlhs, plhs, nrhs, prhs);
}
