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
typedef size_t mwIndex;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;
typedef bool mxLogical;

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

mxClassID mxGetClassID(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
void* mxGetData(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsStruct(const mxArray* array);
bool mxIsCell(const mxArray* array);
int mxGetString(const mxArray* array, char* buffer, mwSize length);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateLogicalScalar(mxLogical value);

int mxGetNumberOfFields(const mxArray* array);
const char* mxGetFieldNameByNumber(const mxArray* array, int number);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name);
mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int count, const char** names);
mxArray* mxGetCell(const mxArray* array, mwIndex index);
mxArray* mxCreateCellMatrix(mwSize rows, mwSize cols);
void mxSetCell(mxArray* array, mwIndex index, mxArray* value);
void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value);

void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);
void mxFree(void* pointer);

int mexPrintf(const char* format, ...);
[[noreturn]] void mexErrMsgTxt(const char* message);
[[noreturn]] void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...);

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
