// The stand-in host: dense matrices, a per-call allocation record, a console
// buffer and an abort that unwinds the call. It is strict where a real host is
// silent, so that tests see every breach of the contract as a fault.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "mex.h"
#include "standin.h"

// Plays the host's side of one call: run publishes a call_state through current, and the host
// functions below find it there to record allocations, created matrices, console text and faults.
// Ownership moves by bookkeeping: a matrix enters the created set when it is made and leaves it
// when it is destroyed, stored in a structure or cell, or taken as a result. Errors and interrupts
// are C++ exceptions that unwind the plugin's frames back to run, which then checks what is left
// and frees it. A breach of the contract is mostly noted as a fault and the call goes on, so one
// run can report several.
struct mxArray_tag {
    standin::kind type;
    std::vector<std::size_t> dims;
    unsigned char* data;  // exactly as many bytes as the kind needs, so overreads are caught
    // Set for call inputs, with their nested values; mxDestroyArray refuses these, because call
    // destroys them itself after the run.
    bool argument;
    // A structure: field names, and for element e the value of field f at
    // field_values[f + names * e] (null until set); the structure owns them.
    std::vector<std::string> field_names;
    // A cell array uses the same storage with a single nameless field, so cell element k sits at
    // plain index k. With 3 fields, field 1 of element 2 sits at 1 + 3 * 2 = 7.
    std::vector<mxArray_tag*> field_values;
    bool owned = false;  // a field value of some structure
};

namespace {

// Thrown by the two mexErrMsg functions and caught in run, which copies both strings into the
// result. mexErrMsgTxt leaves the identifier empty.
struct abort_signal {
    std::string message;
    std::string identifier;
};
// Carries no data: run only needs its type to tell an interrupt from an error, since the two end
// under different rules.
struct interrupt_signal {};

struct call_state {
    standin::call_options options;
    standin::call_result result;
    // Keyed by pointer with the bytes requested, so that mxFree can recognise its own memory and
    // lower held by the right amount.
    std::map<void*, std::size_t> live;  // working allocations
    // Holds only top-level matrices. One that moves into a structure or cell must leave this set,
    // or run would destroy it a second time after its parent.
    std::set<mxArray*> created;         // matrices created in the call
    std::thread::id thread;             // the one thread that may use the host
    std::chrono::steady_clock::time_point start;
    std::atomic<long> foreign_calls{0};  // host operations from any other thread
    std::size_t held = 0;               // bytes of live working allocations and created matrices
    bool interrupt_seen = false;        // a poll found an interrupt pending
};

// Read by any thread that calls the host, so that calls from the wrong thread
// are seen and counted rather than racing unseen.
std::atomic<call_state*> current{nullptr};

// Each access to the running call goes through here or reads current directly, but only this
// function counts foreign threads. Without a call there is nowhere to record a fault, so the
// process aborts. A call from the wrong thread is counted and still served; finish turns the count
// into one fault.
call_state& state()
{
    call_state* s = current.load();
    if (s == nullptr) {
        std::fprintf(stderr, "stand-in host: host operation outside a call\n");
        std::abort();
    }
    if (std::this_thread::get_id() != s->thread) ++s->foreign_calls;
    return *s;
}

void fault(const std::string& what) { state().result.faults.push_back(what); }

// Raises held and keeps its peak. Holding 100 and 50, releasing 100 and holding 20 leaves held at
// 70 and the peak at 150.
void hold(call_state& s, std::size_t bytes)
{
    s.held += bytes;
    if (s.held > s.result.peak_bytes) s.result.peak_bytes = s.held;
}

// Structures and cells count as 0 bytes here because their content is in field_values, which
// array_bytes adds up separately. The default covers the three double kinds.
std::size_t element_size(standin::kind k)
{
    switch (k) {
    case standin::kind::int32: return 4;
    case standin::kind::single_float: return 4;
    case standin::kind::logical: return 1;
    case standin::kind::uint8: return 1;
    case standin::kind::chars: return 2;
    case standin::kind::structure:
    case standin::kind::cell: return 0;
    default: return 8;
    }
}

// An empty dimension list gives 1, and a zero dimension makes the whole count 0.
std::size_t element_count(const std::vector<std::size_t>& dims)
{
    std::size_t count = 1;
    for (std::size_t d : dims) count *= d;
    return count;
}

// An integer element as the host converts a double: rounded, saturated at the
// type's range, NaN as 0 (a plain cast of an out-of-range value is undefined).
template <class T>
T integer_element(double v)
{
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

mxArray* make_array(const standin::matrix& m, bool argument)
{
    auto* a = new mxArray_tag{m.type, m.dims, nullptr, argument, {}, {}, false};
    const std::size_t count = element_count(m.dims);
    const std::size_t size = element_size(m.type);
    // An empty array has no bytes at all: any read of its values is caught.
    a->data = static_cast<unsigned char*>(std::calloc(count, size == 0 ? 1 : size));
    if (m.type == standin::kind::structure || m.type == standin::kind::cell) {
        // The one empty name gives a cell array a field count of 1, so the indexing f + names * e
        // reduces to the element number.
        a->field_names = m.type == standin::kind::cell ? std::vector<std::string>{""} : m.fields;
        a->field_values.assign(a->field_names.size() * count, nullptr);
        // Stops at whichever list is shorter. A structure created during a call comes with no
        // elements, so all its values stay null until they are set.
        for (std::size_t k = 0; k < a->field_values.size() && k < m.elements.size(); ++k) {
            a->field_values[k] = make_array(m.elements[k], argument);
            // The parent now frees this value, so a direct mxDestroyArray on it must be refused.
            a->field_values[k]->owned = true;
        }
    } else if (m.type == standin::kind::real_double || m.type == standin::kind::complex_double ||
               m.type == standin::kind::sparse_double) {
        if (count != 0) std::memcpy(a->data, m.values.data(), count * sizeof(double));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (m.type == standin::kind::int32) {
                const auto v = integer_element<int32_t>(m.values[i]);
                std::memcpy(a->data + 4 * i, &v, 4);
            } else if (m.type == standin::kind::uint8) {
                a->data[i] = integer_element<uint8_t>(m.values[i]);
            } else if (m.type == standin::kind::single_float) {
                const auto v = static_cast<float>(m.values[i]);
                std::memcpy(a->data + 4 * i, &v, 4);
            } else if (m.type == standin::kind::logical) {
                a->data[i] = m.values[i] != 0;
            } else {
                const auto v = integer_element<uint16_t>(m.values[i]);
                std::memcpy(a->data + 2 * i, &v, 2);
            }
        }
    }
    return a;
}

// Frees the whole tree below the array. It does not update held or the created set; callers that
// need either must do so first, while the array can still be read.
void destroy(mxArray* a)
{
    for (mxArray* v : a->field_values)
        if (v != nullptr) destroy(v);
    std::free(a->data);
    delete a;
}

// The inverse of make_array: widens each stored element to double, which is exact for the integer,
// character and single kinds here. The result shares no memory with the array, so the array may be
// destroyed afterwards.
standin::matrix to_matrix(const mxArray* a)
{
    standin::matrix m;
    m.type = a->type;
    m.dims = a->dims;
    const std::size_t count = element_count(a->dims);
    if (a->type == standin::kind::structure || a->type == standin::kind::cell) {
        if (a->type == standin::kind::structure) m.fields = a->field_names;
        // A field or cell never set comes back as a 0 by 0 matrix, which keeps the later elements
        // at their right index.
        for (const mxArray* v : a->field_values) m.elements.push_back(v ? to_matrix(v) : standin::empty());
        return m;
    }
    m.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Elements are copied out bytewise because data is only a byte buffer; the widths 4, 2, 1
        // and 8 must agree with element_size and with what make_array wrote.
        switch (a->type) {
        case standin::kind::int32: {
            int32_t v;
            std::memcpy(&v, a->data + 4 * i, 4);
            m.values[i] = v;
            break;
        }
        case standin::kind::single_float: {
            float v;
            std::memcpy(&v, a->data + 4 * i, 4);
            m.values[i] = v;
            break;
        }
        case standin::kind::logical:
        case standin::kind::uint8: m.values[i] = a->data[i]; break;
        case standin::kind::chars: {
            uint16_t v;
            std::memcpy(&v, a->data + 2 * i, 2);
            m.values[i] = v;
            break;
        }
        default: std::memcpy(&m.values[i], a->data + 8 * i, 8);
        }
    }
    return m;
}

// Bytes of an array's data, with those of a structure's field values: what
// the call holds while the array lives.
std::size_t array_bytes(const mxArray* a)
{
    std::size_t bytes = element_count(a->dims) * element_size(a->type);
    for (const mxArray* v : a->field_values)
        if (v != nullptr) bytes += array_bytes(v);
    return bytes;
}

// A matrix the call has created and holds until it is destroyed or handed on.
mxArray* created(mxArray* a)
{
    call_state& s = state();
    s.created.insert(a);
    hold(s, array_bytes(a));
    return a;
}

// A created matrix whose ownership passes to the host or to a structure.
bool take_created(mxArray* a)
{
    call_state& s = state();
    return s.created.erase(a) != 0;
}

// Ends the call: reclaims what an aborted call left, reports what a normal one leaked.
void finish(call_state& s, bool aborted)
{
    if (const long foreign = s.foreign_calls.load(); foreign != 0)
        s.result.faults.push_back(std::to_string(foreign) + " host operations from a thread other than the call's");
    if (!aborted) {
        for (auto& [pointer, bytes] : s.live)
            s.result.faults.push_back("working allocation of " + std::to_string(bytes) + " bytes left unfreed");
    }
    // Runs on every ending, after the leaks have been reported, so a leaking call does not leave
    // its memory behind in the test process.
    for (auto& [pointer, bytes] : s.live) std::free(pointer);
    s.live.clear();
}

}  // namespace

extern "C" {

double* mxGetPr(const mxArray* array) { return reinterpret_cast<double*>(array->data); }
size_t mxGetM(const mxArray* array) { return array->dims[0]; }
// All dimensions after the first are folded into the columns, so a 2 by 3 by 4 array has 12
// columns.
size_t mxGetN(const mxArray* array)
{
    std::size_t n = 1;
    for (std::size_t d = 1; d < array->dims.size(); ++d) n *= array->dims[d];
    return n;
}
mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->dims.size(); }
// Also true for complex and sparse arrays, so a caller that needs plain real dense values must
// test mxIsComplex and mxIsSparse as well.
bool mxIsDouble(const mxArray* array)
{
    return array->type == standin::kind::real_double || array->type == standin::kind::complex_double ||
           array->type == standin::kind::sparse_double;
}
bool mxIsComplex(const mxArray* array) { return array->type == standin::kind::complex_double; }
bool mxIsSparse(const mxArray* array) { return array->type == standin::kind::sparse_double; }

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity)
{
    if (complexity != mxREAL) fault("complex result matrix created");
    standin::matrix m;
    m.dims = {rows, cols};
    m.values.assign(rows * cols, 0.0);
    return created(make_array(m, false));
}

void mxDestroyArray(mxArray* array)
{
    if (array == nullptr) return;
    // The flags are tested before the erase, so a refused input or field value leaves the created
    // set alone. A pointer that is not in the set makes erase return 0 and ends up as the same
    // fault.
    if (array->argument || array->owned || state().created.erase(array) == 0) {
        fault("mxDestroyArray on a matrix the call does not own");
        return;
    }
    // Must come before destroy, since the size is read from the array and its fields. For a
    // structure this also releases the bytes its values added when they were created.
    state().held -= array_bytes(array);
    destroy(array);
}

double mxGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }

// Shared by mxMalloc and mxCalloc, so both draw on one running count of attempts.
static void* allocate(std::size_t bytes, bool zeroed)
{
    call_state& s = state();
    ++s.result.allocations;
    // The attempt is counted before this test, so fail_allocation picks out exactly one attempt;
    // the failed one keeps its number and later ones succeed again.
    if (s.options.fail_allocation == s.result.allocations) return nullptr;
    // A request for 0 bytes takes 1, so success gives a distinct non-null pointer that can serve
    // as a key in live. The record still says 0 bytes.
    void* p = zeroed ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        s.live[p] = bytes;
        hold(s, bytes);
    }
    return p;
}

mxClassID mxGetClassID(const mxArray* array)
{
    switch (array->type) {
    case standin::kind::real_double:
    case standin::kind::complex_double:
    case standin::kind::sparse_double: return mxDOUBLE_CLASS;
    case standin::kind::int32: return mxINT32_CLASS;
    case standin::kind::logical: return mxLOGICAL_CLASS;
    case standin::kind::chars: return mxCHAR_CLASS;
    case standin::kind::single_float: return mxSINGLE_CLASS;
    case standin::kind::uint8: return mxUINT8_CLASS;
    case standin::kind::structure: return mxSTRUCT_CLASS;
    case standin::kind::cell: return mxCELL_CLASS;
    }
    return mxUNKNOWN_CLASS;
}
size_t mxGetNumberOfElements(const mxArray* array) { return element_count(array->dims); }
void* mxGetData(const mxArray* array) { return array->data; }
// Logical and character arrays do not count as numeric, although both store numbers.
bool mxIsNumeric(const mxArray* array)
{
    const mxClassID c = mxGetClassID(array);
    return c == mxDOUBLE_CLASS || c == mxSINGLE_CLASS || c == mxINT32_CLASS || c == mxUINT8_CLASS;
}
bool mxIsLogical(const mxArray* array) { return array->type == standin::kind::logical; }
bool mxIsChar(const mxArray* array) { return array->type == standin::kind::chars; }
bool mxIsStruct(const mxArray* array) { return array->type == standin::kind::structure; }
bool mxIsCell(const mxArray* array) { return array->type == standin::kind::cell; }

// Returns 0 only when the whole text fitted. With "abc", a length of 4 copies everything and
// returns 0, while 3 copies "ab" and returns 1. The buffer is terminated in each case except a
// length of 0, where nothing is written.
int mxGetString(const mxArray* array, char* buffer, mwSize length)
{
    if (length == 0) return 1;
    buffer[0] = 0;
    if (array->type != standin::kind::chars) return 1;
    const std::size_t count = element_count(array->dims);
    std::size_t k = 0;
    for (; k < count && k + 1 < length; ++k) {
        uint16_t v;
        std::memcpy(&v, array->data + 2 * k, 2);
        buffer[k] = static_cast<char>(v);
    }
    buffer[k] = 0;
    return k == count ? 0 : 1;
}

mxArray* mxCreateString(const char* text)
{
    return created(make_array(standin::text(text), false));
}

mxArray* mxCreateLogicalScalar(mxLogical value)
{
    return created(make_array(standin::of_kind(standin::kind::logical, standin::scalar(value ? 1 : 0)), false));
}

int mxGetNumberOfFields(const mxArray* array) { return static_cast<int>(array->field_names.size()); }
const char* mxGetFieldNameByNumber(const mxArray* array, int number)
{
    if (number < 0 || static_cast<std::size_t>(number) >= array->field_names.size()) return nullptr;
    return array->field_names[static_cast<std::size_t>(number)].c_str();
}

// A linear search returning the first match, or -1 for an unknown name.
static long field_number(const mxArray* array, const char* name)
{
    for (std::size_t f = 0; f < array->field_names.size(); ++f)
        if (array->field_names[f] == name) return static_cast<long>(f);
    return -1;
}

// Asking a non-structure is a fault, but a missing field, an element past the end or a value never
// set gives a plain null that the caller must expect. The returned matrix still belongs to the
// structure.
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name)
{
    if (array->type != standin::kind::structure) {
        fault("mxGetField of a matrix that is not a structure");
        return nullptr;
    }
    const long f = field_number(array, name);
    if (f < 0 || index >= element_count(array->dims)) return nullptr;
    return array->field_values[static_cast<std::size_t>(f) + array->field_names.size() * index];
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int count, const char** names)
{
    standin::matrix m;
    m.type = standin::kind::structure;
    m.dims = {rows, cols};
    for (int f = 0; f < count; ++f) m.fields.push_back(names[f]);
    return created(make_array(m, false));
}

void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value)
{
    const long f = array->type == standin::kind::structure ? field_number(array, name) : -1;
    if (f < 0 || index >= element_count(array->dims)) {
        fault("mxSetField of a field or element the structure does not have");
        return;
    }
    mxArray*& slot = array->field_values[static_cast<std::size_t>(f) + array->field_names.size() * index];
    if (slot != nullptr) fault("mxSetField over a value it would leak");
    // Only a matrix in the created set may be stored, which rules out inputs and values already
    // inside another structure. On refusal the slot keeps what it had. The bytes stay in held, as
    // the value lives on inside the structure.
    if (value != nullptr && !take_created(value)) {
        fault("mxSetField of a matrix the call does not own");
        return;
    }
    if (value != nullptr) value->owned = true;
    slot = value;
}

mxArray* mxGetCell(const mxArray* array, mwIndex index)
{
    if (array->type != standin::kind::cell) {
        fault("mxGetCell of a matrix that is not a cell array");
        return nullptr;
    }
    if (index >= element_count(array->dims)) return nullptr;
    return array->field_values[index];
}

mxArray* mxCreateCellMatrix(mwSize rows, mwSize cols)
{
    standin::matrix m;
    m.type = standin::kind::cell;
    m.dims = {rows, cols};
    return created(make_array(m, false));
}

// Follows the ownership rules of mxSetField: the value leaves the created set, and the cell array
// frees it from then on.
void mxSetCell(mxArray* array, mwIndex index, mxArray* value)
{
    if (array->type != standin::kind::cell || index >= element_count(array->dims)) {
        fault("mxSetCell of an element the cell array does not have");
        return;
    }
    mxArray*& slot = array->field_values[index];
    if (slot != nullptr) fault("mxSetCell over a value it would leak");
    if (value != nullptr && !take_created(value)) {
        fault("mxSetCell of a matrix the call does not own");
        return;
    }
    if (value != nullptr) value->owned = true;
    slot = value;
}

void* mxMalloc(size_t bytes) { return allocate(bytes, false); }
void* mxCalloc(size_t count, size_t size)
{
    // The product is tested by division because the multiplication could wrap: with a 64-bit size,
    // 2^61 items of 16 bytes would come out as 0. Such a request returns before it is counted as
    // an attempt.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    return allocate(count * size, true);
}
void mxFree(void* pointer)
{
    if (pointer == nullptr) return;
    call_state& s = state();
    const auto found = s.live.find(pointer);
    if (found == s.live.end()) {
        fault("mxFree of memory the call did not allocate");
        return;
    }
    // The byte count must be read before the erase, which invalidates the iterator.
    s.held -= found->second;
    s.live.erase(found);
    std::free(pointer);
}

// Text beyond 4095 characters is cut from the console record, while the return value is the full
// length the format would have produced.
int mexPrintf(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    state().result.console += buffer;
    return length;
}

void mexErrMsgTxt(const char* message) { throw abort_signal{message, ""}; }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw abort_signal{buffer, identifier};
}

// A warning whose identifier is on the disabled list is dropped without a trace in the result;
// unlike the error functions, this returns to the caller.
void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    call_state& s = state();
    for (const std::string& off : s.options.disabled_warnings)
        if (off == identifier) return;
    s.result.warnings.push_back({identifier, buffer});
}

// Once a poll has found an interrupt, every later poll reports it too. It can be set off by poll
// number or by elapsed time, and a setting of 0 turns that trigger off. The time is only looked at
// during a poll.
bool standin_interrupt_pending(void)
{
    call_state& s = state();
    const long poll = ++s.result.polls;
    const standin::call_options& o = s.options;
    if (o.interrupt_at_poll > 0 && poll >= o.interrupt_at_poll) s.interrupt_seen = true;
    const auto elapsed = std::chrono::steady_clock::now() - s.start;
    if (o.interrupt_after_ms > 0 && elapsed >= std::chrono::milliseconds(o.interrupt_after_ms)) s.interrupt_seen = true;
    return s.interrupt_seen;
}

// Raising without a prior positive poll is recorded as a fault, but the call is unwound all the
// same.
void standin_raise_interrupt(void)
{
    if (!state().interrupt_seen) fault("the host's interrupt raised with none pending");
    throw interrupt_signal{};
}

}  // extern "C"

namespace standin {

std::size_t matrix::cols() const
{
    std::size_t n = 1;
    for (std::size_t d = 1; d < dims.size(); ++d) n *= dims[d];
    return n;
}

std::size_t matrix::count() const { return element_count(dims); }

// Returns null when the name is unknown or the element lies past the stored values. The pointer
// refers into this matrix and lasts only as long as its elements are left unchanged.
const matrix* matrix::field(const std::string& name, std::size_t element) const
{
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f] == name && f + fields.size() * element < elements.size())
            return &elements[f + fields.size() * element];
    return nullptr;
}

std::string matrix::text() const
{
    std::string t;
    for (double v : values) t += static_cast<char>(v);
    return t;
}

matrix text(const std::string& characters)
{
    matrix m;
    m.type = kind::chars;
    m.dims = {1, characters.size()};
    // The cast through unsigned char keeps bytes above 127: 0xE9 becomes 233, whereas a negative
    // char would be saturated to 0 when the array is built.
    for (char c : characters) m.values.push_back(static_cast<unsigned char>(c));
    return m;
}

matrix cell(std::size_t rows, std::size_t cols, std::vector<matrix> values)
{
    matrix m;
    m.type = kind::cell;
    m.dims = {rows, cols};
    m.elements = std::move(values);
    return m;
}

matrix structure(std::vector<std::pair<std::string, matrix>> fields)
{
    matrix m;
    m.type = kind::structure;
    m.dims = {1, 1};
    for (auto& [name, value] : fields) {
        m.fields.push_back(name);
        m.elements.push_back(std::move(value));
    }
    return m;
}

// Works on its own copy, so a test can derive variants from one base structure. It expects a
// single element, because a field's position in fields is used directly as its index in elements.
matrix with_field(matrix s, const std::string& name, matrix value)
{
    for (std::size_t f = 0; f < s.fields.size(); ++f) {
        if (s.fields[f] == name) {
            s.elements[f] = std::move(value);
            return s;
        }
    }
    s.fields.push_back(name);
    s.elements.push_back(std::move(value));
    return s;
}

// The name and its value are removed together to keep the two lists in step; an unknown name
// returns the structure unchanged. Like with_field, it expects a single element.
matrix without_field(matrix s, const std::string& name)
{
    for (std::size_t f = 0; f < s.fields.size(); ++f) {
        if (s.fields[f] == name) {
            s.fields.erase(s.fields.begin() + static_cast<long>(f));
            s.elements.erase(s.elements.begin() + static_cast<long>(f));
            break;
        }
    }
    return s;
}

matrix real(std::size_t rows, std::size_t cols, std::vector<double> values)
{
    // Short lists are padded with zeros and long ones cut, so the number of values always fits the
    // dimensions: {1, 2} for 2 by 2 becomes 1, 2, 0, 0.
    values.resize(rows * cols);
    return matrix{kind::real_double, {rows, cols}, std::move(values), {}, {}};
}
matrix column(std::vector<double> values)
{
    const std::size_t n = values.size();
    return real(n, 1, std::move(values));
}
matrix row(std::vector<double> values)
{
    const std::size_t n = values.size();
    return real(1, n, std::move(values));
}
matrix scalar(double value) { return real(1, 1, {value}); }
matrix empty() { return real(0, 0, {}); }
matrix of_dims(std::vector<std::size_t> dims, std::vector<double> values)
{
    values.resize(element_count(dims));
    return matrix{kind::real_double, std::move(dims), std::move(values), {}, {}};
}
// Changes only the label. The values stay doubles until make_array rounds, saturates or narrows
// them for the new kind.
matrix of_kind(kind type, matrix m)
{
    m.type = type;
    return m;
}

// Runs body as one host call on the current thread and returns its record. The state must be
// published before body starts, since a host function aborts the process without it, and is
// withdrawn only after the last matrix is gone.
call_result run(const std::function<void()>& body, call_options options)
{
    call_state s;
    s.options = options;
    s.thread = std::this_thread::get_id();
    s.start = std::chrono::steady_clock::now();
    current = &s;
    try {
        body();
        finish(s, false);
    } catch (const abort_signal& a) {
        s.result.aborted = true;
        s.result.error = a.message;
        s.result.error_id = a.identifier;
        finish(s, true);
    } catch (const interrupt_signal&) {
        // The work must be freed before the interrupt is raised, results included.
        s.result.interrupted = true;
        // Passing false makes unfreed working memory a fault here, whereas after an error it is
        // reclaimed silently.
        finish(s, false);
        if (!s.created.empty()) s.result.faults.push_back("matrices left when the host's interrupt was raised");
    }
    // Applies to normal and error endings alike: once a poll has answered yes, raising the
    // interrupt is the only accepted way out.
    if (s.interrupt_seen && !s.result.interrupted)
        s.result.faults.push_back("a poll found an interrupt pending, but the call did not raise it");
    // Frees whatever was never handed on. Results that call accepted have already left the set, so
    // they are not destroyed twice.
    for (mxArray* a : s.created) destroy(a);
    current = nullptr;
    // The explicit move is needed because a member of a local variable would otherwise be copied
    // on return.
    return std::move(s.result);
}

plugin load(const std::string& path)
{
    plugin p;
    // RTLD_NOW makes an unresolved symbol fail at loading rather than in the middle of a call, and
    // RTLD_LOCAL keeps each plugin's symbols from being used to resolve those of another.
    p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.handle != nullptr) p.entry = reinterpret_cast<entry_point>(dlsym(p.handle, "mexFunction"));
    if (p.entry == nullptr) {
        std::fprintf(stderr, "stand-in host: cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    return p;
}

call_result call(const plugin& p, int nlhs, const std::vector<matrix>& args, call_options options)
{
    // Room for max(nlhs, 1) results, as GNU Octave gives, then guard slots.
    constexpr int guard = 8;
    // With nlhs of 0 there is still one slot, so a plugin may always store a first result. With
    // nlhs of 3 the slots are 0 to 2 and the guards 3 to 10.
    const int slots = nlhs > 1 ? nlhs : 1;
    std::vector<mxArray*> plhs(static_cast<std::size_t>(slots + guard), nullptr);
    // The address of the vector itself is non-null and cannot be a matrix, so any store into a
    // guard slot shows, even a store of null.
    mxArray* const sentinel = reinterpret_cast<mxArray*>(&plhs);
    for (int g = slots; g < slots + guard; ++g) plhs[static_cast<std::size_t>(g)] = sentinel;

    std::vector<mxArray*> prhs;
    for (const matrix& m : args) prhs.push_back(make_array(m, true));

    std::vector<matrix> outputs(static_cast<std::size_t>(slots));
    std::vector<bool> output_set(static_cast<std::size_t>(slots), false);
    call_result r = run(
        [&] {
            p.entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), const_cast<const mxArray**>(prhs.data()));
            bool past = false;
            for (int g = slots; g < slots + guard; ++g) {
                mxArray* a = plhs[static_cast<std::size_t>(g)];
                if (a == sentinel) continue;
                past = true;
                // A stray matrix the call created is destroyed here, so the check for leftovers
                // below does not report it a second time.
                if (current.load()->created.erase(a) != 0) destroy(a);
            }
            if (past) fault("result stored past the " + std::to_string(slots) + " slots the host gave");
            // Like GNU Octave, the host copies every result into its own
            // values before it lets go of the call's matrices.
            std::vector<mxArray*> handed;
            for (int k = 0; k < slots; ++k) {
                mxArray* a = plhs[static_cast<std::size_t>(k)];
                if (a == nullptr) continue;
                // The erase is both the ownership test and the transfer. An input returned as a
                // result fails it, and so does one matrix placed in two slots, at its second slot.
                if (current.load()->created.erase(a) == 0) {
                    fault("result slot holds a matrix the call did not create");
                    continue;
                }
                outputs[static_cast<std::size_t>(k)] = to_matrix(a);
                output_set[static_cast<std::size_t>(k)] = true;
                // The copy is counted while the original is still held, so the peak includes both.
                // The originals are destroyed only after all slots have been copied.
                hold(*current, array_bytes(a));
                handed.push_back(a);
            }
            for (mxArray* a : handed) destroy(a);
            if (!current.load()->created.empty()) fault("result matrix neither returned nor destroyed");
        },
        options);
    for (mxArray* a : prhs) destroy(a);
    // An aborted or interrupted call yields no outputs at all. Otherwise output_set tells a slot
    // left null or refused from one that holds an empty matrix.
    if (!r.aborted && !r.interrupted) {
        r.outputs = std::move(outputs);
        r.output_set = std::move(output_set);
    }
    return r;
}

}  // namespace standin
