// market_demand: demand, advertising prices and profits at given prices.
#include "gateway/market_demand_entry.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    demand_entry_of_markets(nlhs, plhs, nrhs, prhs);
}
