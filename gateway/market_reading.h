// Reading the research entries' arguments: a market as a struct with named
// fields, name/value options, numbers of any numeric or logical class. Every
// fault ends the call with one error that names its cause, under an identifier
// of the newspaper family; nothing here throws.
#pragma once
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mex.h"
#include "model/host_seam.h"

// Error identifiers, one family.
inline constexpr const char* id_bad_arguments = "newspaper:badArguments";  // counts and kinds of arguments
inline constexpr const char* id_bad_market = "newspaper:badMarket";        // a market field
inline constexpr const char* id_bad_option = "newspaper:badOption";        // an option name or value
inline constexpr const char* id_bad_price = "newspaper:badPrice";          // given prices

// Warning identifiers.
inline constexpr const char* id_unknown_field = "newspaper:unknownField";  // a struct field left out
inline constexpr const char* id_large_market = "newspaper:largeMarket";    // more than 20 papers
inline constexpr const char* id_not_verified = "newspaper:notVerified";    // a solve without an equilibrium

// printf-style format checking where the compiler offers it.
#if defined(__GNUC__)
#define NEWSPAPER_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define NEWSPAPER_FORMAT(f, a)
#endif

// Ends the call with the formatted cause under an identifier.
[[noreturn]] inline void refuse(const char* identifier, const char* format, ...) NEWSPAPER_FORMAT(2, 3);
[[noreturn]] inline void refuse(const char* identifier, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(identifier, "%s", message);
    std::abort();  // mexErrMsgIdAndTxt does not return
}

inline void warn(const char* identifier, const char* format, ...) NEWSPAPER_FORMAT(2, 3);
inline void warn(const char* identifier, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexWarnMsgIdAndTxt(identifier, "%s", message);
}

// A number as the host prints it: NaN and Inf by those names.
struct number_text {
    char text[32];
};
inline number_text show(double v)
{
    number_text t{};
    if (std::isnan(v))
        std::snprintf(t.text, sizeof t.text, "NaN");
    else if (std::isinf(v))
        std::snprintf(t.text, sizeof t.text, v > 0 ? "Inf" : "-Inf");
    else
        std::snprintf(t.text, sizeof t.text, "%.6g", v);
    return t;
}

// What a value is, in the words of a message.
inline const char* kind_name(const mxArray* a)
{
    switch (mxGetClassID(a)) {
    case mxCHAR_CLASS: return "text";
    case mxSTRUCT_CLASS: return "a struct";
    case mxCELL_CLASS: return "a cell array";
    case mxLOGICAL_CLASS: return "a logical array";
    case mxDOUBLE_CLASS: return "a double array";
    case mxSINGLE_CLASS: return "a single array";
    case mxFUNCTION_CLASS: return "a function handle";
    default: return mxIsNumeric(a) ? "an integer array" : "not a number";
    }
}

// "2 x 3", the first two dimensions and "x ..." beyond.
struct shape_text {
    char text[48];
};
inline shape_text show_shape(const mxArray* a)
{
    shape_text t{};
    const bool more = mxGetNumberOfDimensions(a) > 2;
    std::snprintf(t.text, sizeof t.text, "%zu x %zu%s", static_cast<std::size_t>(mxGetM(a)),
                  static_cast<std::size_t>(mxGetNumberOfDimensions(a) > 2 ? 1 : mxGetN(a)), more ? " x ..." : "");
    return t;
}

inline bool is_vector_value(const mxArray* a)
{
    return mxGetNumberOfDimensions(a) <= 2 && (mxGetM(a) == 1 || mxGetN(a) == 1);
}

// Null when the value's numbers can be read (real, full, numeric or logical),
// else what it is instead.
inline const char* unreadable_numbers(const mxArray* a)
{
    if (!mxIsNumeric(a) && !mxIsLogical(a)) return kind_name(a);
    if (mxIsComplex(a)) return "complex";
    if (mxIsSparse(a)) return "sparse";
    return nullptr;
}

// Element k of a readable value, as a double.
inline double number_at(const mxArray* a, std::size_t k)
{
    const void* data = mxGetData(a);
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return static_cast<const double*>(data)[k];
    case mxSINGLE_CLASS: return static_cast<const float*>(data)[k];
    case mxLOGICAL_CLASS: return static_cast<const unsigned char*>(data)[k] != 0 ? 1.0 : 0.0;
    case mxINT8_CLASS: return static_cast<const int8_t*>(data)[k];
    case mxUINT8_CLASS: return static_cast<const uint8_t*>(data)[k];
    case mxINT16_CLASS: return static_cast<const int16_t*>(data)[k];
    case mxUINT16_CLASS: return static_cast<const uint16_t*>(data)[k];
    case mxINT32_CLASS: return static_cast<const int32_t*>(data)[k];
    case mxUINT32_CLASS: return static_cast<const uint32_t*>(data)[k];
    case mxINT64_CLASS: return static_cast<double>(static_cast<const int64_t*>(data)[k]);
    case mxUINT64_CLASS: return static_cast<double>(static_cast<const uint64_t*>(data)[k]);
    default: return NAN;
    }
}

// The text of a char row, into buffer; false for anything else or when too long.
inline bool read_text(const mxArray* a, char* buffer, std::size_t size)
{
    if (a == nullptr || !mxIsChar(a) || mxGetNumberOfDimensions(a) > 2 || mxGetM(a) > 1) return false;
    return mxGetString(a, buffer, size) == 0;
}

inline bool same_name(const char* a, const char* b, bool ignore_case)
{
    if (!ignore_case) return std::strcmp(a, b) == 0;
    for (; *a != 0 && *b != 0; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// "a, b, c" of a list of names.
struct name_list {
    char text[512];
};
inline name_list join_names(const char* const* names, int count)
{
    name_list l{};
    std::size_t at = 0;
    for (int k = 0; k < count && at < sizeof l.text; ++k)
        at += static_cast<std::size_t>(
            std::snprintf(l.text + at, sizeof l.text - at, "%s%s", k == 0 ? "" : ", ", names[k]));
    return l;
}

// Name/value pairs from prhs[first] on: value[k] is the value given for
// names[k], or null. The last pair given for a name counts.
inline void read_pairs(int nrhs, const mxArray* prhs[], int first, const char* const* names, int count,
                       const mxArray** value, const char* identifier, const char* what)
{
    for (int k = 0; k < count; ++k) value[k] = nullptr;
    for (int a = first; a < nrhs; a += 2) {
        char name[64];
        if (!read_text(prhs[a], name, sizeof name))
            refuse(identifier, "%ss come as name/value pairs: argument %d should be a name; it is %s", what, a + 1,
                   mxIsChar(prhs[a]) ? "text of more than one row or too long" : kind_name(prhs[a]));
        int found = -1;
        for (int k = 0; k < count && found < 0; ++k)
            if (same_name(name, names[k], true)) found = k;
        if (found < 0) refuse(identifier, "'%s' is not one of the %ss: %s", name, what, join_names(names, count).text);
        if (a + 1 >= nrhs) refuse(identifier, "%ss come as name/value pairs: '%s' has no value", what, names[found]);
        value[found] = prhs[a + 1];
    }
}

inline constexpr const char* id_bad_owner = "newspaper:badOwner";          // option 'owner'
inline constexpr const char* id_bad_ad_group = "newspaper:badAdGroup";     // option 'ad_group'
inline constexpr const char* id_bad_cost = "newspaper:badCost";            // option 'cost' or a market's MC per paper

// Labels of n papers, one each: finite numbers of any numeric or logical
// class, or a cell array of text. Papers with one label belong together (an
// owner, an advertising group); the dense 0-based ids number the labels in
// order of first appearance, the order of every per-owner result.
inline constexpr std::size_t label_text_size = 64;  // characters of a text label, its end included
struct paper_labels {
    int32_t count;   // distinct labels
    int32_t* dense;  // n: the id of each paper's label
    int32_t* first;  // count: the first paper of each label
    double* number;  // n: the labels as numbers (null for text)
    char* text;      // n * label_text_size: the labels as text (null for numbers)
};

inline void free_labels(paper_labels& l)
{
    host_free(l.dense);
    host_free(l.first);
    host_free(l.number);
    host_free(l.text);
    l = paper_labels{};
}

// One label per paper, each its own: 1, 2, ..., n.
inline void default_labels(int32_t n, paper_labels& l)
{
    l = paper_labels{};
    l.count = n;
    l.dense = alloc_int32s(n);
    l.first = alloc_int32s(n);
    l.number = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) {
        l.dense[i] = l.first[i] = i;
        l.number[i] = i + 1;
    }
}

inline void read_labels(const mxArray* a, int32_t n, const char* option, const char* identifier, paper_labels& l)
{
    l = paper_labels{};
    const std::size_t count = mxGetNumberOfElements(a);
    const bool text = mxIsCell(a);
    if (!text) {
        if (const char* what = unreadable_numbers(a))
            refuse(identifier, "option '%s' must be labels, one per paper: numbers or a cell array of text; it is %s",
                   option, what);
    }
    if (!is_vector_value(a) || static_cast<int64_t>(count) != n)
        refuse(identifier, "option '%s' must give a label for each of the %d papers; it has %zu values", option,
               static_cast<int>(n), count);
    l.dense = alloc_int32s(n);
    l.first = alloc_int32s(n);
    if (text) {
        l.text = static_cast<char*>(host_calloc(static_cast<std::size_t>(n) * label_text_size, 1));
        fail_alloc_check(l.text);
        for (int32_t i = 0; i < n; ++i) {
            const mxArray* c = mxGetCell(a, static_cast<mwIndex>(i));
            char* at = l.text + static_cast<std::size_t>(i) * label_text_size;
            if (c == nullptr || !mxIsChar(c) || (mxGetNumberOfElements(c) > 0 && mxGetM(c) != 1) ||
                mxGetString(c, at, label_text_size) != 0)
                refuse(identifier, "option '%s' as a cell array must hold one text of at most %d characters per paper; "
                       "value %d is not",
                       option, static_cast<int>(label_text_size - 1), static_cast<int>(i + 1));
        }
    } else {
        l.number = alloc_doubles(n);
        for (int32_t i = 0; i < n; ++i) {
            const double v = number_at(a, static_cast<std::size_t>(i));
            if (!std::isfinite(v))
                refuse(identifier, "option '%s' must give a finite label for each of the %d papers; value %d is %s",
                       option, static_cast<int>(n), static_cast<int>(i + 1), show(v).text);
            l.number[i] = v;
        }
    }
    auto same = [&](int32_t i, int32_t j) {
        return text ? std::strcmp(l.text + static_cast<std::size_t>(i) * label_text_size,
                                  l.text + static_cast<std::size_t>(j) * label_text_size) == 0
                    : l.number[i] == l.number[j];
    };
    for (int32_t i = 0; i < n; ++i) {
        int32_t id = -1;
        for (int32_t k = 0; k < l.count && id < 0; ++k)
            if (same(l.first[k], i)) id = k;
        if (id < 0) {
            id = l.count++;
            l.first[id] = i;
        }
        l.dense[i] = id;
    }
}

// The labels as the host holds them: of each paper (per_paper) or each
// distinct label in order (a column of numbers, or a cell column of text).
inline mxArray* labels_array(const paper_labels& l, int32_t n, bool per_paper)
{
    const int32_t rows = per_paper ? n : l.count;
    auto paper_of = [&](int32_t r) { return per_paper ? r : l.first[r]; };
    if (l.text == nullptr) {
        mxArray* a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), 1, mxREAL);
        for (int32_t r = 0; r < rows; ++r) mxGetPr(a)[r] = l.number[paper_of(r)];
        return a;
    }
    mxArray* a = mxCreateCellMatrix(static_cast<mwSize>(rows), 1);
    for (int32_t r = 0; r < rows; ++r)
        mxSetCell(a, static_cast<mwIndex>(r),
                  mxCreateString(l.text + static_cast<std::size_t>(paper_of(r)) * label_text_size));
    return a;
}

// Bytes of a label array in the results, bounded above.
inline std::size_t labels_bytes(int32_t rows) { return static_cast<std::size_t>(rows) * (label_text_size * 2 + 8); }
// Bytes of paper_labels read for n papers.
inline std::size_t paper_labels_bytes(int32_t n)
{
    return static_cast<std::size_t>(n) * (2 * sizeof(int32_t) + sizeof(double) + label_text_size);
}

// A scalar or n-vector of finite prices, as n prices.
inline void read_prices(const mxArray* a, int32_t n, const char* identifier, const char* what, double* price)
{
    if (const char* kind = unreadable_numbers(a)) refuse(identifier, "%s must be numeric; it is %s", what, kind);
    const std::size_t count = mxGetNumberOfElements(a);
    if (!is_vector_value(a) || (count != 1 && static_cast<int64_t>(count) != n))
        refuse(identifier, "%s must be one price or one for each of the %d papers; it has %zu values", what,
               static_cast<int>(n), count);
    for (int32_t i = 0; i < n; ++i) {
        const double v = number_at(a, count == 1 ? 0 : static_cast<std::size_t>(i));
        if (!std::isfinite(v))
            refuse(identifier, "%s must be finite; value %d is %s", what, static_cast<int>(count == 1 ? 1 : i + 1),
                   show(v).text);
        price[i] = v;
    }
}

// One finite number.
inline double read_scalar(const mxArray* a, const char* identifier, const char* what)
{
    if (const char* kind = unreadable_numbers(a)) refuse(identifier, "%s must be a number; it is %s", what, kind);
    if (mxGetNumberOfElements(a) != 1) refuse(identifier, "%s must be one number; it is %s", what, show_shape(a).text);
    const double v = number_at(a, 0);
    if (!std::isfinite(v)) refuse(identifier, "%s must be finite; it is %s", what, show(v).text);
    return v;
}

// Result helpers: matrices and scalars of doubles, text, logical scalars.
inline mxArray* double_matrix(std::size_t rows, std::size_t cols, const double* values)
{
    mxArray* a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
    if (rows * cols != 0) std::memcpy(mxGetPr(a), values, sizeof(double) * rows * cols);
    return a;
}
inline mxArray* double_scalar(double v) { return double_matrix(1, 1, &v); }

// A count, of any numeric class; a logical is a flag, not a count.
inline int32_t read_whole_option(const mxArray* a, const char* name, double most)
{
    char what[48];
    std::snprintf(what, sizeof what, "option '%s'", name);
    if (mxIsLogical(a))
        refuse(id_bad_option, "option '%s' must be a whole number from 1 to %.0f; it is %s", name, most, kind_name(a));
    const double v = read_scalar(a, id_bad_option, what);
    if (!(v >= 1 && v <= most && v == std::floor(v)))
        refuse(id_bad_option, "option '%s' must be a whole number from 1 to %.0f; it is %s", name, most, show(v).text);
    return static_cast<int32_t>(v);
}
