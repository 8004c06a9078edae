// demand: reader demand of the plain model at given prices.
#include "gateway/demand_gateway.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    demand_entry<plain_market>(nlhs, plhs, nrhs, prhs);
}
