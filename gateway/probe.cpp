// A trivial plug-in that proves the build of both hosts: returns twice its argument.
#include "mex.h"
#include "model/host_seam.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    (void)nlhs;
    if (nrhs != 1) mexErrMsgTxt("probe takes one argument");
    double* scratch = static_cast<double*>(host_malloc(sizeof(double)));
    fail_alloc_check(scratch);
    *scratch = 2 * mxGetPr(prhs[0])[0];
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(plhs[0])[0] = *scratch;
    host_free(scratch);
}
