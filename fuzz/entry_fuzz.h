// One fuzz input is one host call of a MEX entry that takes structs, strings,
// cells or flat numeric tables: the input decodes, front to back, into nlhs,
// an allocation to fail, a poll at which an interrupt arrives, the argument
// count and every argument as a tree of host values (numeric arrays of any
// shape and class, empty, NaN, Inf and huge values among them; strings; cells;
// structs with field names from a fixed list and random ones, nested). The
// same grammar encodes a call into bytes (encode_call), which is how the seeds
// are written (fuzz/make_seeds.cpp).
//
// The call runs through the stand-in host at the mexFunction level, and every
// call must keep, whatever its arguments:
//   - the host contract (no leak, nothing stored past the result slots, every
//     created matrix returned or destroyed, no host call from a worker);
//   - an error has an identifier under newspaper: and a message; a warning too;
//   - the allocation message only where an allocation was made to fail, and a
//     failed allocation never goes unnoticed: the call then ends with an error
//     (or through an interrupt that arrived before it);
//   - a call that returns fills every result slot it was asked for;
//   - every console line ends with a line break.
// Every call is interrupted at the latest one second in (a call that polls
// answers then), and calls are held to NEWSPAPER_MEMORY_LIMIT, so that a run
// stays fast; a call that neither polls nor ends is caught by libFuzzer's
// -timeout. Sanitizer reports end the run by themselves.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "standin.h"

namespace fuzz {

// ---------------------------------------------------------------- the grammar

// Names that strings and field names take most often: the market fields, the
// options and their values of the research entries, near misses, and fields
// of the user's own.
inline const char* const names[] = {
    "tau", "morning", "rho", "quality", "beta_0", "alpha", "beta_1", "beta_2", "beta_3", "beta_me",
    "gamma_same", "gamma_diff", "gamma_same_me", "a_h", "a_l", "MC",
    "owner", "ad_group", "cost", "start", "tol", "max_evaluations", "display", "starts",
    "off", "iter", "final", "ITER", "Tau", "tau ", "", "mc", "name", "town", "price", "x"};
constexpr int name_count = static_cast<int>(sizeof names / sizeof names[0]);

// Numbers on an edge of some rule or of floating point.
inline const double palette[32] = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), -0.0, 0.5, -0.5, 1e-300, std::numeric_limits<double>::denorm_min(),
    0.9999999999999999, 1.0000000000000002, 1e308, -1e308, std::numeric_limits<double>::max(), 1e10, -1e10,
    2147483647.0, 2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0, 9007199254740992.0, 1e19, 700.0,
    -745.0, 1e6, 1e9, 4096.0, 4097.0, 10000.0, 10001.0, 200.0, 500.0};

// Sizes beyond the small ones.
inline const std::size_t large_sizes[8] = {
    256, 1000, 4096, 65536, std::size_t{1} << 31, (std::size_t{1} << 31) + 1, std::size_t{1} << 32, std::size_t{1} << 40};

constexpr std::size_t most_values = 1 << 15;  // numbers in one call, over every argument
constexpr std::size_t most_elements = 16;     // elements of one struct or cell array
constexpr int deepest = 4;                     // nesting of structs and cells

enum tag : uint8_t { t_matrix, t_scalar, t_other_kind, t_text, t_struct, t_cell, t_nd, t_empty, tag_count };

inline const standin::kind other_kinds[] = {standin::kind::int32,          standin::kind::logical,
                                            standin::kind::complex_double, standin::kind::sparse_double,
                                            standin::kind::single_float,   standin::kind::uint8,
                                            standin::kind::chars};

// Reads the input front to back; past its end every byte is 0, so that a short
// input decodes to small plain values. Every value sits in a slice of its own,
// its length first, so that a mutation inside one value (an array one element
// shorter) leaves the others as they were.
struct reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::size_t* values;  // numbers decoded so far, over every slice of the call

    // The next slice: a 16-bit length, then that many bytes (cut at the end).
    reader slice()
    {
        const std::size_t length = byte() | std::size_t{byte()} << 8;
        const std::size_t begin = std::min(at, size);
        const std::size_t end = std::min(size, begin + length);
        at = end;
        return reader{data + begin, end - begin, 0, values};
    }

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint64_t word()
    {
        uint64_t w = 0;
        for (int k = 0; k < 8; ++k) w |= uint64_t{byte()} << (8 * k);
        return w;
    }
    // 0..223 as themselves, the large sizes, or any 16-bit size.
    std::size_t extent()
    {
        const uint8_t b = byte();
        if (b < 224) return b;
        if (b < 255) return large_sizes[(b - 224) % 8];
        return byte() | std::size_t{byte()} << 8;
    }
    // 0..111 and -1..-16 whole, sixteenths from -2 to 2, the palette, or any bit pattern.
    double number()
    {
        const uint8_t b = byte();
        if (b < 112) return b;
        if (b < 128) return -static_cast<double>(b - 111);
        if (b < 192) return (b - 160) / 16.0;
        if (b < 224) return palette[b - 192];
        const uint64_t bits = word();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string name()
    {
        const uint8_t b = byte();
        if (b < name_count) return names[b];
        std::string s(byte() % 16, ' ');
        for (char& c : s) c = static_cast<char>(32 + byte() % 95);
        return s;
    }
};

inline std::size_t count_of(const std::vector<std::size_t>& dims)
{
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

// Dimensions whose values fit in what is left of the budget: else the first
// extent becomes 0 (an empty array, its other extents kept), and extents whose
// product would pass 2^62 are no host's.
inline void hold_to_budget(reader& r, std::vector<std::size_t>& dims, std::size_t most)
{
    long double product = 1;
    for (std::size_t d : dims)
        if (d != 0) product *= static_cast<long double>(d);
    if (product > 4.6e18L) dims.assign(dims.size(), 0);
    const std::size_t n = count_of(dims);
    if (n > most || *r.values + n > most_values) dims[0] = 0;
}

inline standin::matrix decode_value(reader& r, int depth = 0);

// A value in a slice of its own.
inline standin::matrix decode_slice(reader& r, int depth = 0)
{
    reader part = r.slice();
    return decode_value(part, depth);
}

inline standin::matrix decode_value(reader& r, int depth)
{
    standin::matrix m;
    const uint8_t t = r.byte() % tag_count;
    if (depth >= deepest && (t == t_struct || t == t_cell)) return m;  // 0 x 0 double
    switch (t) {
    case t_empty: return m;
    case t_scalar: m.dims = {1, 1}; break;
    case t_nd: {
        m.dims.assign(3 + r.byte() % 2, 0);
        for (std::size_t& d : m.dims) d = r.extent();
        break;
    }
    case t_text: {
        m.type = standin::kind::chars;
        const std::string s = r.name();
        m.dims = {s.empty() ? std::size_t{0} : std::size_t{1}, s.size()};
        for (char c : s) m.values.push_back(static_cast<unsigned char>(c));
        *r.values += s.size();
        return m;
    }
    case t_struct:
    case t_cell: {
        m.type = t == t_struct ? standin::kind::structure : standin::kind::cell;
        m.dims = {r.extent(), r.extent()};
        hold_to_budget(r, m.dims, most_elements);
        std::size_t fields = 1;
        if (t == t_struct) {
            fields = r.byte() % 20;
            for (std::size_t f = 0; f < fields; ++f) m.fields.push_back(r.name());
        }
        std::vector<bool> keep(fields, true);  // a host's struct has each field name once
        for (std::size_t f = 0; f < fields && t == t_struct; ++f)
            for (std::size_t g = 0; g < f; ++g)
                if (m.fields[g] == m.fields[f] && keep[g]) keep[f] = false;
        const std::size_t n = count_of(m.dims);
        std::vector<standin::matrix> values;
        for (std::size_t e = 0; e < n; ++e)
            for (std::size_t f = 0; f < fields; ++f) {
                standin::matrix v = decode_slice(r, depth + 1);
                if (keep[f]) values.push_back(std::move(v));
            }
        if (t == t_struct) {
            std::vector<std::string> kept;
            for (std::size_t f = 0; f < fields; ++f)
                if (keep[f]) kept.push_back(m.fields[f]);
            m.fields = kept;
        }
        m.elements = std::move(values);
        return m;
    }
    case t_other_kind: m.type = other_kinds[r.byte() % 7]; [[fallthrough]];
    default: m.dims = {r.extent(), r.extent()};
    }
    hold_to_budget(r, m.dims, most_values);
    const std::size_t n = count_of(m.dims);
    m.values.resize(n);
    for (double& v : m.values) v = r.number();
    *r.values += n;
    return m;
}

// ---- the same grammar, written

struct writer {
    std::vector<uint8_t> bytes;

    void byte(uint8_t b) { bytes.push_back(b); }
    void word(uint64_t w)
    {
        for (int k = 0; k < 8; ++k) byte(static_cast<uint8_t>(w >> (8 * k)));
    }
    void extent(std::size_t d)
    {
        if (d < 224) return byte(static_cast<uint8_t>(d));
        for (int k = 0; k < 8; ++k)
            if (large_sizes[k] == d) return byte(static_cast<uint8_t>(224 + k));
        if (d > 65535) {
            std::fprintf(stderr, "encode: no code for the extent %zu\n", d);
            std::abort();
        }
        byte(255);
        byte(static_cast<uint8_t>(d));
        byte(static_cast<uint8_t>(d >> 8));
    }
    void number(double v)
    {
        if (v == std::floor(v) && v >= 0 && v < 112 && !std::signbit(v)) return byte(static_cast<uint8_t>(v));
        if (v == std::floor(v) && v >= -16 && v <= -1) return byte(static_cast<uint8_t>(111 - v));
        const double s = v * 16;
        if (s == std::floor(s) && s >= -32 && s < 32 && !(v == 0 && std::signbit(v)))
            return byte(static_cast<uint8_t>(160 + s));
        byte(224);
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof v);
        word(bits);
    }
    void name(const std::string& s)
    {
        for (int k = 0; k < name_count; ++k)
            if (s == names[k]) return byte(static_cast<uint8_t>(k));
        if (s.size() >= 16) {
            std::fprintf(stderr, "encode: the name '%s' is too long\n", s.c_str());
            std::abort();
        }
        byte(255);
        byte(static_cast<uint8_t>(s.size()));
        for (char c : s) byte(static_cast<uint8_t>(c - 32));
    }
};

inline void encode_value(writer& w, const standin::matrix& m);

// A value in a slice of its own, its length first.
inline void encode_slice(writer& w, const standin::matrix& m)
{
    writer part;
    encode_value(part, m);
    if (part.bytes.size() > 65535) {
        std::fprintf(stderr, "encode: a value of %zu bytes\n", part.bytes.size());
        std::abort();
    }
    w.byte(static_cast<uint8_t>(part.bytes.size()));
    w.byte(static_cast<uint8_t>(part.bytes.size() >> 8));
    w.bytes.insert(w.bytes.end(), part.bytes.begin(), part.bytes.end());
}

inline void encode_value(writer& w, const standin::matrix& m)
{
    using standin::kind;
    if (m.type == kind::structure || m.type == kind::cell) {
        w.byte(m.type == kind::structure ? t_struct : t_cell);
        w.extent(m.dims[0]);
        w.extent(m.dims.size() > 1 ? m.dims[1] : 1);
        if (m.type == kind::structure) {
            w.byte(static_cast<uint8_t>(m.fields.size()));
            for (const std::string& f : m.fields) w.name(f);
        }
        for (const standin::matrix& e : m.elements) encode_slice(w, e);
        return;
    }
    if (m.type == kind::chars && m.dims.size() == 2 && (m.dims[0] == 1 || m.count() == 0)) {
        w.byte(t_text);
        w.name(m.text());
        return;
    }
    if (m.type == kind::real_double && m.dims.size() == 2 && m.dims[0] == 0 && m.dims[1] == 0) return w.byte(t_empty);
    if (m.type == kind::real_double && m.dims.size() == 2 && m.dims[0] == 1 && m.dims[1] == 1) {
        w.byte(t_scalar);
        return w.number(m.values[0]);
    }
    if (m.dims.size() == 2) {
        if (m.type == kind::real_double) {
            w.byte(t_matrix);
        } else {
            w.byte(t_other_kind);
            uint8_t k = 0;
            while (other_kinds[k] != m.type) ++k;
            w.byte(k);
        }
    } else {
        w.byte(t_nd);
        w.byte(static_cast<uint8_t>(m.dims.size() - 3));
    }
    for (std::size_t d : m.dims) w.extent(d);
    for (double v : m.values) w.number(v);
}

// ---------------------------------------------------------------- calls

// A form of a MEX entry: its file, its usual argument counts, the most results
// it has, and the task value its first argument holds (NaN: none fixed).
struct form {
    const char* name;  // the harness and its corpus folder
    const char* mex;   // the MEX file, build/plugins/MEX.so
    std::vector<int> counts;
    int results;
    double task;
};

inline const std::vector<form>& forms()
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    static const std::vector<form> all = {
        {"newspaper_market", "newspaper_market", {1, 2, 3, 5, 9}, 1, none},
        {"market_equilibrium", "market_equilibrium", {1, 3, 5}, 1, none},
        {"market_demand", "market_demand", {2, 4, 6}, 1, none},
        {"newspaper_batch", "newspaper_batch", {8}, 13, none},
        {"post_estimation", "post_estimation_mex", {12}, 10, none},
        {"post_estimation_batch", "post_estimation_mex", {6}, 13, none},
        {"post_estimation_derivatives", "post_estimation_mex", {5, 7}, 2, none},
        {"post_estimation_market", "post_estimation_mex", {2}, 6, 0},
        {"estimation_simulate", "estimation_mex", {8}, 5, 1},
        {"estimation_likelihood", "estimation_mex", {8, 11}, 4, 2},
        {"estimation_estimate", "estimation_mex", {8, 11}, 10, 3},
        {"estimation_moments", "estimation_mex", {11}, 6, 4},
    };
    return all;
}

inline const form& form_named(const char* name)
{
    for (const form& f : forms())
        if (std::strcmp(f.name, name) == 0) return f;
    std::fprintf(stderr, "no fuzz form %s\n", name);
    std::abort();
}

struct decoded_call {
    int nlhs = 0;
    long fail_allocation = 0;
    long interrupt_at_poll = 0;
    std::vector<standin::matrix> args;
};

// Header bytes: nlhs, allocation to fail, interrupt poll, argument count, and
// with a fixed task whether the first argument is it; then the arguments.
inline decoded_call decode_call(const form& f, const uint8_t* data, std::size_t size)
{
    std::size_t values = 0;
    reader r{data, size, 0, &values};
    decoded_call c;
    const uint8_t nlhs = r.byte();
    c.nlhs = nlhs < 240 ? nlhs % (f.results + 1) : nlhs - 240;
    c.fail_allocation = r.byte() < 224 ? 0 : 1 + r.byte();
    c.interrupt_at_poll = r.byte() < 224 ? 0 : 1 + r.byte();
    const uint8_t count = r.byte();
    const int nrhs = count < 224 ? f.counts[count % f.counts.size()] : count - 224;
    const bool task_given = !std::isnan(f.task) && r.byte() < 240;
    for (int k = 0; k < nrhs; ++k)
        c.args.push_back(k == 0 && task_given ? standin::scalar(f.task) : decode_slice(r));
    return c;
}

// The bytes that decode to this call (the task, where the form fixes one, as
// its first argument).
inline std::vector<uint8_t> encode_call(const form& f, const decoded_call& c)
{
    writer w;
    w.byte(static_cast<uint8_t>(c.nlhs));
    w.byte(c.fail_allocation > 0 ? 224 : 0);
    if (c.fail_allocation > 0) w.byte(static_cast<uint8_t>(c.fail_allocation - 1));
    w.byte(c.interrupt_at_poll > 0 ? 224 : 0);
    if (c.interrupt_at_poll > 0) w.byte(static_cast<uint8_t>(c.interrupt_at_poll - 1));
    std::size_t k = 0;
    while (k < f.counts.size() && f.counts[k] != static_cast<int>(c.args.size())) ++k;
    w.byte(k < f.counts.size() ? static_cast<uint8_t>(k) : static_cast<uint8_t>(224 + c.args.size()));
    const bool task_given = !std::isnan(f.task) && !c.args.empty() && c.args[0].type == standin::kind::real_double &&
                            c.args[0].dims == std::vector<std::size_t>{1, 1} && c.args[0].values[0] == f.task;
    if (!std::isnan(f.task)) w.byte(task_given ? 0 : 240);
    for (std::size_t a = task_given ? 1 : 0; a < c.args.size(); ++a) encode_slice(w, c.args[a]);
    return w.bytes;
}

// ---------------------------------------------------------------- checking

inline void print_value(const standin::matrix& m, int indent)
{
    std::fprintf(stderr, "%*skind %d dims", indent, "", static_cast<int>(m.type));
    for (std::size_t d : m.dims) std::fprintf(stderr, " %zu", d);
    if (m.type == standin::kind::chars) std::fprintf(stderr, " '%s'", m.text().c_str());
    if (m.type == standin::kind::structure || m.type == standin::kind::cell) {
        std::fprintf(stderr, "\n");
        const std::size_t fields = m.type == standin::kind::cell ? 1 : m.fields.size();
        for (std::size_t k = 0; k < m.elements.size(); ++k) {
            if (m.type == standin::kind::structure)
                std::fprintf(stderr, "%*s.%s (element %zu):\n", indent + 2, "", m.fields[k % fields].c_str(),
                             k / fields);
            print_value(m.elements[k], indent + 4);
        }
        return;
    }
    std::fprintf(stderr, ":");
    for (std::size_t i = 0; i < std::min<std::size_t>(m.values.size(), 24); ++i)
        std::fprintf(stderr, " %.17g", m.values[i]);
    if (m.values.size() > 24) std::fprintf(stderr, " ...");
    std::fprintf(stderr, "\n");
}

[[noreturn]] inline void broken(const form& f, const decoded_call& c, const standin::call_result& r,
                                const std::string& what)
{
    std::fprintf(stderr, "\n%s: %s\n  nlhs %d, nrhs %zu, failing allocation %ld, interrupt at poll %ld\n", f.name,
                 what.c_str(), c.nlhs, c.args.size(), c.fail_allocation, c.interrupt_at_poll);
    for (std::size_t k = 0; k < c.args.size(); ++k) {
        std::fprintf(stderr, "  arg %zu: ", k + 1);
        print_value(c.args[k], 4);
    }
    std::fprintf(stderr, "  aborted %d, interrupted %d, error %s \"%s\", allocations %ld, polls %ld\n  console:\n%s\n",
                 r.aborted, r.interrupted, r.error_id.c_str(), r.error.c_str(), r.allocations, r.polls,
                 r.console.c_str());
    for (const auto& x : r.faults) std::fprintf(stderr, "  fault: %s\n", x.c_str());
    std::abort();
}

inline const char* allocation_message = "Fail to allocate heap memory for dynamic array.";

inline bool identified(const std::string& id) { return id.rfind("newspaper:", 0) == 0 && id.size() > 10; }

// How the calls of a run ended; printed at exit when NEWSPAPER_FUZZ_STATS is set.
struct tally {
    long refused = 0, allocation = 0, interrupted = 0, returned = 0;
    ~tally()
    {
        if (std::getenv("NEWSPAPER_FUZZ_STATS") == nullptr) return;
        std::fprintf(stderr, "calls: %ld refused, %ld allocation failure, %ld interrupted, %ld returned\n", refused,
                     allocation, interrupted, returned);
    }
};
inline tally outcomes;

// The limits every call of a run is held to.
inline void hold_calls_small() { setenv("NEWSPAPER_MEMORY_LIMIT", "256M", 1); }

inline int run_one(const form& f, standin::entry_point entry, const uint8_t* data, std::size_t size)
{
    const decoded_call c = decode_call(f, data, size);
    standin::call_options options{c.fail_allocation, c.interrupt_at_poll};
    options.interrupt_after_ms = 1000;
    const standin::call_result r = standin::call({nullptr, entry}, c.nlhs, c.args, options);

    if (!r.faults.empty()) broken(f, c, r, "host contract broken: " + r.faults[0]);
    if (!r.console.empty() && r.console.back() != '\n') broken(f, c, r, "console line without a line break");
    for (const auto& w : r.warnings)
        if (!identified(w.identifier) || w.message.empty()) broken(f, c, r, "warning without identifier: " + w.message);
    const bool failed_allocation = c.fail_allocation > 0 && c.fail_allocation <= r.allocations;
    if (r.interrupted) {
        ++outcomes.interrupted;
        return 0;
    }
    if (r.aborted) {
        if (!identified(r.error_id) || r.error.empty()) broken(f, c, r, "error without identifier or message");
        if (r.error == allocation_message) {
            if (!failed_allocation) broken(f, c, r, "allocation message with no allocation failed");
            ++outcomes.allocation;
        } else {
            ++outcomes.refused;
        }
        return 0;
    }
    if (failed_allocation) broken(f, c, r, "failed allocation went unnoticed");
    if (r.outputs.size() != static_cast<std::size_t>(std::max(c.nlhs, 1))) broken(f, c, r, "wrong number of result slots");
    for (int k = 0; k < c.nlhs; ++k)
        if (!r.output_set[static_cast<std::size_t>(k)]) broken(f, c, r, "result slot left unset");
    ++outcomes.returned;
    return 0;
}

}  // namespace fuzz
