/* The project's stand-in host: the host operations that the plug-ins use,
   declared for a small host of our own (standin/host.cpp), so that every
   plug-in builds and is tested without MATLAB or Octave. */
#ifndef STANDIN_MEX_H
#define STANDIN_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

double* mxGetPr(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity);
void mxDestroyArray(mxArray* array);
double mxGetNaN(void);
mxArray* mxCreateString(const char* text);

void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void mxFree(void* pointer);

int mexPrintf(const char* format, ...);
[[noreturn]] void mexErrMsgTxt(const char* message);
[[noreturn]] void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* The stand-in's own interrupt, with no MEX counterpart: the query the host
   layer polls (true from the poll that the call's options name on), and the
   host's interrupt, which ends the call as a user's Ctrl-C would. */
bool standin_interrupt_pending(void);
[[noreturn]] void standin_raise_interrupt(void);

#ifdef __cplusplus
}
#endif

#endif
