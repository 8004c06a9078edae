// market_equilibrium: equilibrium prices for any ownership of cover prices and advertising.
#include "gateway/market_equilibrium_entry.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    equilibrium_entry_of_markets(nlhs, plhs, nrhs, prhs);
}
