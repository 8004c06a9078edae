// A trivial plug-in that proves the build of both hosts: returns twice its
// first argument (as every result asked for). Any further arguments are read (their sizes and data) and
// otherwise ignored, so that a call of a plug-in's shape measures what the
// host itself costs for such a call (bench/small_calls.m).
#include "mex.h"
#include "model/host_seam.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1) mexErrMsgIdAndTxt("newspaper:badArguments", "probe takes at least one argument");
    double touched = 0;
    for (int k = 1; k < nrhs; ++k)
        if (mxIsDouble(prhs[k]) && mxGetNumberOfElements(prhs[k]) > 0) touched += mxGetPr(prhs[k])[0];
    (void)touched;
    const mxArray* x = prhs[0];
    const std::size_t count = mxGetNumberOfElements(x);
    double* scratch = static_cast<double*>(host_malloc((count > 0 ? count : 1) * sizeof(double)));
    fail_alloc_check(scratch);
    for (std::size_t i = 0; i < count; ++i) scratch[i] = 2 * mxGetPr(x)[i];
    // Each result asked for (at least one) is that doubled argument.
    for (int k = 0; k < (nlhs > 1 ? nlhs : 1); ++k) {
        plhs[k] = mxCreateDoubleMatrix(mxGetM(x), mxGetN(x), mxREAL);
        for (std::size_t i = 0; i < count; ++i) mxGetPr(plhs[k])[i] = scratch[i];
    }
    host_free(scratch);
}
