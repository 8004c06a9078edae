// Each mode breaks (or keeps) one rule of the host contract.
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    (void)nrhs;
    const int mode = static_cast<int>(mxGetPr(prhs[0])[0]);
    switch (mode) {
    case 1:  // leaks a working allocation
        mxMalloc(16);
        break;
    case 2:  // aborts with allocations live
        mxMalloc(16);
        mxCalloc(4, 8);
        mexErrMsgTxt("stopped");
    case 3:  // stores three results whatever nlhs is
        for (int k = 0; k < 3; ++k) plhs[k] = mxCreateDoubleMatrix(1, 1, mxREAL);
        break;
    case 4: {  // three allocations, all freed; one line printed
        void* a = mxMalloc(8);
        void* b = mxCalloc(2, 8);
        void* c = mxMalloc(8);
        if (a == nullptr || b == nullptr || c == nullptr) mexErrMsgTxt("no memory");
        mxFree(a);
        mxFree(b);
        mxFree(c);
        mexPrintf("nlhs is %d.\n", nlhs);
        plhs[0] = mxCreateDoubleMatrix(2, 1, mxREAL);
        mxGetPr(plhs[0])[1] = 7;
        break;
    }
    case 5:  // creates a matrix it neither returns nor destroys
        mxCreateDoubleMatrix(1, 1, mxREAL);
        break;
    case 6:  // aborts with an identifier and a formatted message
        mxMalloc(16);
        mexErrMsgIdAndTxt("misbehave:stopped", "stopped in mode %d with %s", mode, "100% certainty");
    }
}
