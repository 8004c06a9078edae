// Test-side interface of the stand-in host: build arguments, call a plug-in's
// mexFunction (loaded from its file) or any code as one host call, and read back
// results, console text, the error and every breach of the host contract.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct mxArray_tag;  // the host's matrix (mxArray in mex.h)

namespace standin {

enum class kind { real_double, int32, logical, chars, complex_double, sparse_double, single_float, uint8, structure, cell };

// A host value as tests see it: kind, dimensions (at least two) and the values
// in column-major order (real parts; imaginary parts are zero; character codes
// for chars). A structure has field names and, for element e, the value of
// field f at elements[f + fields.size() * e]; a cell array is held as a
// structure of one unnamed field (element e at elements[e]).
struct matrix {
    kind type = kind::real_double;
    std::vector<std::size_t> dims{0, 0};
    std::vector<double> values;
    std::vector<std::string> fields;
    std::vector<matrix> elements;

    std::size_t rows() const { return dims[0]; }
    std::size_t cols() const;
    std::size_t count() const;
    double operator()(std::size_t r, std::size_t c) const { return values[r + dims[0] * c]; }
    // A structure's field of one element; null when it has no such field.
    const matrix* field(const std::string& name, std::size_t element = 0) const;
    // The characters of a char matrix.
    std::string text() const;
};

matrix real(std::size_t rows, std::size_t cols, std::vector<double> values);
matrix column(std::vector<double> values);
matrix row(std::vector<double> values);
matrix scalar(double value);
matrix empty();
matrix of_dims(std::vector<std::size_t> dims, std::vector<double> values);
matrix of_kind(kind type, matrix m);
matrix text(const std::string& characters);  // 1 x length chars
// A cell array of the values given, column-major.
matrix cell(std::size_t rows, std::size_t cols, std::vector<matrix> values);
// A 1 x 1 structure with the fields in the order given.
matrix structure(std::vector<std::pair<std::string, matrix>> fields);
// The structure with one field replaced, or added at the end.
matrix with_field(matrix s, const std::string& name, matrix value);
// The structure without one field.
matrix without_field(matrix s, const std::string& name);

struct call_options {
    long fail_allocation = 0;    // when k > 0, the k-th mxMalloc/mxCalloc of the call returns null
    // The interrupt switch: from the k-th interrupt poll of the call on (k > 0),
    // or from t ms into the call on (t > 0), every poll finds an interrupt pending.
    long interrupt_at_poll = 0;
    long interrupt_after_ms = 0;
    std::vector<std::string> disabled_warnings = {};  // identifiers turned off, as warning('off', id) does
};

struct warning_record {
    std::string identifier;
    std::string message;
};

struct call_result {
    bool aborted = false;          // the call ended through mexErrMsgTxt or mexErrMsgIdAndTxt
    bool interrupted = false;      // the call ended through the host's interrupt
    std::string error;             // its message
    std::string error_id;          // its identifier (empty from mexErrMsgTxt)
    std::vector<warning_record> warnings;  // every warning that was not turned off
    std::string console;           // everything mexPrintf printed
    std::vector<matrix> outputs;   // the result slots, max(nlhs, 1) of them (unset slots: empty, kind real)
    std::vector<bool> output_set;  // which slots the plug-in filled
    long allocations = 0;          // mxMalloc/mxCalloc calls made
    long polls = 0;                // interrupt polls made
    std::size_t peak_bytes = 0;    // most bytes held at once: working allocations, created matrices and the
                                   // host's copies of the results it is handed
    std::vector<std::string> faults;  // breaches of the host contract: leaks, writes past the slots, ...
};

// Runs body as one host call (for driving core routines directly).
call_result run(const std::function<void()>& body, call_options options = {});

// The type of mexFunction itself: calling it through any other type is undefined.
using entry_point = void (*)(int, mxArray_tag**, int, const mxArray_tag**);

struct plugin {
    void* handle = nullptr;
    entry_point entry = nullptr;
};

// Opens a plug-in file and finds its mexFunction; aborts the test program if it cannot.
plugin load(const std::string& path);

call_result call(const plugin& p, int nlhs, const std::vector<matrix>& args, call_options options = {});

}  // namespace standin
