// equilibrium: equilibrium cover prices of the plain model.
#include "gateway/equilibrium_gateway.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    equilibrium_entry<plain_market>(nlhs, plhs, nrhs, prhs);
}
