// daypart_readership: reader demand of the time-of-day model at given prices.
#include "gateway/demand_gateway.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    demand_entry<daypart_market>(nlhs, plhs, nrhs, prhs);
}
