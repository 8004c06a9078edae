// One fuzz input is one host call of a plug-in: the input decodes into the
// argument count, nlhs, an allocation to fail, every argument (kind,
// dimensions, values) and last a poll at which an interrupt arrives. The call runs through the stand-in host, and this file
// checks, independently of the gateways, what every call must keep:
//   - the host contract holds (no fault: nothing leaked, nothing stored past
//     the result slots, every created matrix returned or destroyed);
//   - a wrong argument count or nlhs ends the call at once, with nothing printed;
//   - a call that breaks an argument rule ends with the closing error after at
//     least one line per fault, each line ended by a line break;
//   - a call that keeps every rule returns exactly the documented results, or
//     ends with the allocation message when an allocation was made to fail, or
//     ends through the host's interrupt at the poll where one arrived.
// Sanitizer reports end the run by themselves.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mex.h"
#include "standin.h"

namespace fuzz {

enum class role { tau, morning, rho, theta, pbar, quality, flag };

struct plugin_traits {
    const char* name;
    bool equilibrium;  // equilibrium or daypart_pricing
    bool daypart;      // the time-of-day model
    int results;       // most results a call may ask for
    int64_t size_limit;  // most papers a call may have
    int market_cap;    // most papers a decoded call that can pass has, so that a run stays fast
    std::vector<role> roles;
    std::vector<const char*> kind_names;  // the name each refusal of an argument's kind gives
    const char* count_message;
    const char* nlhs_message;
};

// Most papers a call may have by class counts.
inline int64_t class_count_limit(const plugin_traits& p)
{
    return p.equilibrium ? (p.daypart ? 200 : 500) : (p.daypart ? 200 : 2000);
}

inline const char* closing_error = "One or more input errors found - see details above.";
inline const char* allocation_error = "Fail to allocate heap memory for dynamic array.";
inline const char* endogenous_warning =
    "In endogenous with with homogeneous quality across each newspaper type, pbar should be a scalar.\n";

// ---------------------------------------------------------------- decoding

// Values that sit on an edge of some rule or of floating point.
inline const double palette[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    -0.5,
    1.5,
    2.0,
    3.0,
    0.9999999999999999,
    -0.9999999999999999,
    1.9999999999999998,
    1.0000000000000002,
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    -1e-310,
    1e308,
    -1e308,
    std::numeric_limits<double>::max(),
    -1e10,  // the sentinel of the homogeneous-quality test
    1e10,
    2147483647.0,
    2147483648.0,
    -2147483649.0,
    1e19,
    700.0,
    -745.0,
    1000.0,
    36.0,
};

struct decoder {
    FuzzedDataProvider in;

    decoder(const uint8_t* data, std::size_t size) : in(data, size) {}

    // 0 when the input has run out, so that a short input decodes to a plain
    // call and every departure from it costs input bytes.
    int pick(int count) { return in.ConsumeIntegralInRange<int>(0, count - 1); }
    bool one_in(int k) { return pick(k) == k - 1; }

    double special() { return palette[pick(static_cast<int>(std::size(palette)))]; }
    double raw()
    {
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

struct intent {
    int num_paper;
    int flag_fullvector;        // demand plug-ins
    int pbar_length;            // equilibrium plug-ins: 1 or num_paper
    bool common_quality;        // each affiliation's papers share one quality
    std::vector<double> flags;  // intended flag values
};

// Dimensions of an argument meant to hold `length` values (a vector, or a
// scalar when length is 1 and scalar is set); now and then a wrong shape.
inline std::vector<std::size_t> decode_dims(decoder& d, std::size_t length, bool scalar)
{
    const int s = d.pick(64) - 32;
    if (s < 26) {
        if (scalar) return {1, 1};
        return d.one_in(2) ? std::vector<std::size_t>{length, 1} : std::vector<std::size_t>{1, length};
    }
    const std::size_t large[] = {1, 2, length, std::size_t{1} << 31, std::size_t{1} << 40};
    switch (s) {
    case 26: return {0, 0};
    case 27: {  // no values, one or both extents large
        const std::size_t k = large[d.pick(5)];
        return d.one_in(2) ? std::vector<std::size_t>{0, k} : std::vector<std::size_t>{k, 0};
    }
    case 28:  // three dimensions
        switch (d.pick(4)) {
        case 0: return {1, 1, length};
        case 1: return {length, 1, 1};
        case 2: return {1, length, 2};
        default: return {1, 1, 0};
        }
    case 29: {  // one value more or less
        const std::size_t k = d.one_in(2) ? length + 1 : (length > 0 ? length - 1 : 0);
        return d.one_in(2) ? std::vector<std::size_t>{k, 1} : std::vector<std::size_t>{1, k};
    }
    case 30:  // a matrix
        return d.one_in(2) ? std::vector<std::size_t>{2, length} : std::vector<std::size_t>{length, length};
    default: {  // large-ish vector
        const std::size_t lengths[] = {27, 40, 64, 1000, 4096};
        const std::size_t k = lengths[d.pick(5)];
        return d.one_in(2) ? std::vector<std::size_t>{k, 1} : std::vector<std::size_t>{1, k};
    }
    }
}

inline std::size_t element_count(const std::vector<std::size_t>& dims)
{
    std::size_t count = 1;
    for (std::size_t x : dims) count *= x;
    return count;
}

// A value as the role usually holds it, or an edge value, or any bit pattern.
inline double decode_value(decoder& d, role r, const intent& want, int flag_index)
{
    const int m = d.pick(32);
    if (m == 31) return d.special();
    if (m == 30) return d.raw();
    switch (r) {
    case role::tau:
    case role::morning: return d.pick(2);
    case role::rho: return d.in.ConsumeProbability<double>();
    case role::theta: return d.in.ConsumeFloatingPointInRange<double>(-3, 3);
    case role::pbar: return d.in.ConsumeFloatingPointInRange<double>(0, 3);
    case role::quality:
        if (want.common_quality) return 0.25;
        return d.in.ConsumeFloatingPointInRange<double>(-2, 2);
    case role::flag: return want.flags[static_cast<std::size_t>(flag_index)];
    }
    return 0;
}

struct decoded_call {
    int nlhs = 0;
    long fail_allocation = 0;
    long interrupt_at_poll = 0;
    std::vector<standin::matrix> args;
};

inline decoded_call decode(const plugin_traits& p, decoder& d)
{
    decoded_call c;
    const int count = static_cast<int>(p.roles.size());
    const int nrhs = d.one_in(16) ? d.pick(13) : count;
    c.nlhs = d.one_in(16) ? d.pick(11) - 1 : d.pick(p.results + 1);
    c.fail_allocation = d.one_in(8) ? 1 + d.pick(64) : 0;

    intent want;
    want.num_paper = 1 + d.pick(p.market_cap);
    want.flag_fullvector = d.pick(2);
    want.pbar_length = d.one_in(2) ? 1 : want.num_paper;
    want.common_quality = d.one_in(2);
    for (role r : p.roles)
        if (r == role::flag) want.flags.push_back(d.pick(2));
    const std::size_t n = static_cast<std::size_t>(want.num_paper);

    int flag_index = 0;
    for (int k = 0; k < nrhs; ++k) {
        const role r = k < count ? p.roles[static_cast<std::size_t>(k)] : role::rho;
        std::size_t length = 1;
        bool scalar = false;
        switch (r) {
        case role::tau:
        case role::morning:
        case role::quality: length = n; break;
        case role::rho:
        case role::flag: scalar = true; break;
        case role::theta: length = p.daypart ? 12 : 10; break;
        case role::pbar:
            length = p.equilibrium ? static_cast<std::size_t>(want.pbar_length) : (want.flag_fullvector ? n : 2);
            break;
        }
        standin::matrix m;
        m.dims = decode_dims(d, length, scalar);
        // A market that could pass the checks stays within the cap: a vector
        // tau is either small or beyond the plug-in's own limit.
        if (r == role::tau && m.dims.size() == 2 && std::min(m.dims[0], m.dims[1]) == 1) {
            std::size_t& extent = m.dims[0] == 1 ? m.dims[1] : m.dims[0];
            if (extent > static_cast<std::size_t>(p.market_cap) && extent <= static_cast<std::size_t>(class_count_limit(p)))
                extent = static_cast<std::size_t>(p.market_cap);
        }
        if (element_count(m.dims) > 4096) m.dims = {length, 1};
        const int kind = d.one_in(16) ? 1 + d.pick(5) : 0;
        m.type = static_cast<standin::kind>(kind);
        const std::size_t values = element_count(m.dims);
        m.values.resize(values);
        for (std::size_t i = 0; i < values; ++i)
            m.values[i] = decode_value(d, r, want, std::min(flag_index, static_cast<int>(want.flags.size()) - 1));
        if (r == role::flag) ++flag_index;
        c.args.push_back(std::move(m));
    }
    // Read last, so that inputs written before it decode as they did.
    c.interrupt_at_poll = d.one_in(8) ? 1 + d.pick(64) : 0;
    return c;
}

// ---------------------------------------------------------------- the rules, stated again

struct shape {
    bool real_double;
    int64_t rows, cols, dims;
    const std::vector<double>* values;

    explicit shape(const standin::matrix& m)
        : real_double(m.type == standin::kind::real_double), rows(static_cast<int64_t>(m.dims[0])), cols(1),
          dims(static_cast<int64_t>(m.dims.size())), values(&m.values)
    {
        for (std::size_t k = 1; k < m.dims.size(); ++k) cols *= static_cast<int64_t>(m.dims[k]);
    }
    int64_t length() const { return std::max(rows, cols); }
    bool vector_shape() const { return dims <= 2 && std::min(rows, cols) == 1; }
    bool vector_of(int64_t k) const { return vector_shape() && length() == k; }
    bool scalar() const { return dims <= 2 && rows == 1 && cols == 1; }
    double first() const { return (*values)[0]; }
};

// Exactly affiliation 0 or 1.
inline bool affiliation_value(double t) { return t == 0.0 || t == 1.0; }

enum class outcome { count_error, nlhs_error, refused, accepted };

struct expectation {
    outcome result = outcome::accepted;
    int min_lines = 0;                    // refused: fewest console lines
    std::vector<std::string> kind_lines;  // refused: lines that must be printed
    std::string console;                  // accepted: the exact console text
    int num_paper = 0;
    int rows = 0;  // equilibrium: result rows
    int flag_fullvector = 0;
    double flags[4] = {0, 0, 0, 0};  // exogenous, price collusion, ad collusion, full output
    int64_t pbar_length = 0;
};

inline int position(const plugin_traits& p, role r, int nth = 0)
{
    for (std::size_t k = 0; k < p.roles.size(); ++k)
        if (p.roles[k] == r && nth-- == 0) return static_cast<int>(k);
    return -1;
}

inline expectation expect(const plugin_traits& p, const decoded_call& c)
{
    expectation e;
    const int count = static_cast<int>(p.roles.size());
    if (static_cast<int>(c.args.size()) != count) {
        e.result = outcome::count_error;
        return e;
    }
    if (c.nlhs > p.results) {
        e.result = outcome::nlhs_error;
        return e;
    }
    std::vector<shape> s;
    for (const auto& m : c.args) s.emplace_back(m);
    auto at = [&](role r, int nth = 0) -> const shape& { return s[static_cast<std::size_t>(position(p, r, nth))]; };

    bool ok = true;
    for (int k = 0; k < count; ++k) {
        if (!s[static_cast<std::size_t>(k)].real_double) {
            e.kind_lines.push_back(std::string(p.kind_names[static_cast<std::size_t>(k)]) +
                                   " should be a real double array.\n");
            ok = false;
        }
    }
    // Tests that look at shapes alone print one line each.
    int shape_faults = 0;
    const shape& tau = at(role::tau);
    const int64_t n = tau.length();
    e.num_paper = static_cast<int>(std::min<int64_t>(n, 1 << 30));
    if (!tau.vector_shape()) ++shape_faults;
    if (p.daypart && !at(role::morning).vector_of(n)) ++shape_faults;
    const shape& rho = at(role::rho);
    if (!rho.scalar()) ++shape_faults;
    // A share of households: a readable scalar rho outside [0, 1] (NaN too) is a fault of its own.
    const bool rho_value_fault = rho.scalar() && rho.real_double && !(rho.first() >= 0.0 && rho.first() <= 1.0);
    if (rho_value_fault) ++shape_faults;
    if (!at(role::theta).vector_of(p.daypart ? 12 : 10)) ++shape_faults;
    if (!at(role::quality).vector_of(n)) ++shape_faults;
    bool flags_scalar = true;
    const int flag_count = p.equilibrium ? (p.daypart ? 3 : 4) : 1;
    for (int f = 0; f < flag_count; ++f) flags_scalar = flags_scalar && at(role::flag, f).scalar();
    if (!flags_scalar) ++shape_faults;
    // Where every tau (and morning value) is exactly 0 or 1 (and a demand call
    // asks for at most three results) class counts lift the limit.
    const auto exact = [&](role r) {
        if (!at(r).real_double || !at(r).vector_of(n)) return false;
        for (double x : c.args[static_cast<std::size_t>(position(p, r))].values)
            if (!(x == 0.0 || x == 1.0)) return false;
        return true;
    };
    const bool counts = (p.equilibrium || c.nlhs <= 3) && exact(role::tau) && (!p.daypart || exact(role::morning));
    if ((n > p.size_limit && !counts) || n > class_count_limit(p)) ++shape_faults;
    ok = ok && shape_faults == 0;

    // Flag values: exactly 0 or 1.
    bool flag_values = true;
    for (int f = 0; f < flag_count; ++f) {
        const shape& flag = at(role::flag, f);
        const bool readable = flag.real_double && flag.rows > 0 && flag.cols > 0;
        if (readable) e.flags[f] = flag.first();
        flag_values = flag_values && readable && (flag.first() == 0.0 || flag.first() == 1.0);
    }
    ok = ok && flag_values;

    const shape& pbar = at(role::pbar);
    e.pbar_length = pbar.length();
    if (ok) {
        const std::vector<double>& t = *tau.values;
        if (!p.equilibrium) {
            e.flag_fullvector = static_cast<int>(e.flags[0]);
            ok = pbar.vector_of(e.flag_fullvector ? n : 2);
            if (e.flag_fullvector == 0)
                for (int64_t i = 0; i < n; ++i) ok = ok && affiliation_value(t[static_cast<std::size_t>(i)]);
        } else {
            ok = pbar.vector_shape() && (pbar.length() == 1 || pbar.length() == n);
            if (!p.daypart) {
                for (int64_t i = 0; i < n; ++i) ok = ok && affiliation_value(t[static_cast<std::size_t>(i)]);
                if (ok) {
                    // One quality per affiliation, by the test's sentinel rule.
                    const double unset = -1e10;
                    double reference[2] = {unset, unset};
                    bool homogeneous = true;
                    const std::vector<double>& q = *at(role::quality).values;
                    for (int64_t i = 0; i < n && homogeneous; ++i) {
                        double& r = reference[static_cast<int>(t[static_cast<std::size_t>(i)]) != 0 ? 1 : 0];
                        const double qi = q[static_cast<std::size_t>(i)];
                        if (r == unset)
                            r = qi;
                        else if (!(qi == r))
                            homogeneous = false;
                    }
                    const bool exogenous = e.flags[0] == 1, fulloutput = e.flags[3] == 1;
                    if (!homogeneous && !fulloutput) ok = false;
                    if (homogeneous && exogenous && n != 1 && !fulloutput && pbar.length() == n) ok = false;
                    if (ok && !exogenous && homogeneous && pbar.length() != 1) e.console = endogenous_warning;
                }
            }
        }
    }
    if (!ok) {
        e.result = outcome::refused;
        e.min_lines = std::max<int>(1, static_cast<int>(e.kind_lines.size()) + shape_faults);
        return e;
    }
    e.rows = (p.equilibrium && !p.daypart && e.flags[3] == 0) ? 2 : static_cast<int>(n);
    return e;
}

// ---------------------------------------------------------------- checking

// How the calls of a run ended; printed at exit when NEWSPAPER_FUZZ_STATS is set.
struct tally {
    long count_error = 0, nlhs_error = 0, refused = 0, allocation = 0, interrupted = 0, returned = 0;
    long exit_flag[6] = {0, 0, 0, 0, 0, 0};  // solved calls, by exit flag
    ~tally()
    {
        if (std::getenv("NEWSPAPER_FUZZ_STATS") == nullptr) return;
        std::fprintf(stderr,
                     "calls: %ld argument count, %ld nlhs, %ld refused, %ld allocation failure, %ld interrupted, "
                     "%ld returned (solved with exit flag 1/2/3/4/5: %ld/%ld/%ld/%ld/%ld)\n",
                     count_error, nlhs_error, refused, allocation, interrupted, returned, exit_flag[1], exit_flag[2],
                     exit_flag[3], exit_flag[4], exit_flag[5]);
    }
};
inline tally outcomes;

[[noreturn]] inline void broken(const plugin_traits& p, const decoded_call& c, const standin::call_result& r,
                                const std::string& what)
{
    std::fprintf(stderr, "\n%s: %s\n  nlhs %d, nrhs %zu, failing allocation %ld, interrupt at poll %ld\n", p.name,
                 what.c_str(), c.nlhs, c.args.size(), c.fail_allocation, c.interrupt_at_poll);
    for (std::size_t k = 0; k < c.args.size(); ++k) {
        const auto& m = c.args[k];
        std::fprintf(stderr, "  arg %zu kind %d dims", k + 1, static_cast<int>(m.type));
        for (std::size_t x : m.dims) std::fprintf(stderr, " %zu", x);
        std::fprintf(stderr, ":");
        for (std::size_t i = 0; i < std::min<std::size_t>(m.values.size(), 16); ++i)
            std::fprintf(stderr, " %.17g", m.values[i]);
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "  aborted %d, interrupted %d, error \"%s\"\n  console:\n%s\n", r.aborted, r.interrupted,
                 r.error.c_str(), r.console.c_str());
    for (const auto& f : r.faults) std::fprintf(stderr, "  fault: %s\n", f.c_str());
    std::abort();
}

inline bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

inline void check_shape(const plugin_traits& p, const decoded_call& c, const standin::call_result& r,
                        std::size_t slot, std::size_t rows, std::size_t cols)
{
    const auto& m = r.outputs[slot];
    if (m.type != standin::kind::real_double || m.dims != std::vector<std::size_t>{rows, cols})
        broken(p, c, r,
               "result " + std::to_string(slot + 1) + " is not " + std::to_string(rows) + "x" + std::to_string(cols));
}

inline void check_demand_results(const plugin_traits& p, const decoded_call& c, const standin::call_result& r,
                                 const expectation& e)
{
    const std::size_t n = static_cast<std::size_t>(e.num_paper);
    const std::size_t B = std::size_t{1} << n;
    const std::size_t shapes[7][2] = {{2, 1}, {2, 1}, {n, 3}, {B - 1, 3}, {B - 1, n}, {B, 2}, {3, 1}};
    for (std::size_t k = 0; k < r.outputs.size(); ++k) check_shape(p, c, r, k, shapes[k][0], shapes[k][1]);
    if (r.outputs.size() >= 5) {
        // Row i of the composition is the set {i}: tau(i) + 1 there, 0 elsewhere.
        const auto& tau = c.args[static_cast<std::size_t>(position(p, role::tau))].values;
        const auto& comp = r.outputs[4];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (!same(comp(i, j), (tau[j] + 1) * (i == j ? 1.0 : 0.0)))
                    broken(p, c, r, "bundle composition of a single-paper set is wrong");
    }
}

inline void check_equilibrium_results(const plugin_traits& p, const decoded_call& c, const standin::call_result& r,
                                      const expectation& e)
{
    const std::size_t rows = static_cast<std::size_t>(e.rows);
    const std::size_t shapes[5][2] = {{rows, 1}, {rows, 1}, {rows, 1}, {rows, 3}, {1, 1}};
    for (std::size_t k = 0; k < r.outputs.size(); ++k) check_shape(p, c, r, k, shapes[k][0], shapes[k][1]);

    const std::size_t n = static_cast<std::size_t>(e.num_paper);
    const auto& tau = c.args[static_cast<std::size_t>(position(p, role::tau))].values;
    const auto& pbar = c.args[static_cast<std::size_t>(position(p, role::pbar))].values;
    const bool exogenous = e.flags[0] == 1;
    const bool per_affiliation = rows == 2 && !p.daypart && e.flags[3] == 0;
    if (r.outputs.size() >= 5) {
        const double flag = r.outputs[4].values[0];
        // 5: the solver's own test met at a point that is no verified equilibrium.
        if (exogenous ? flag != 1 : !(flag >= 1 && flag <= 5 && flag == std::floor(flag)))
            broken(p, c, r, "exit flag " + std::to_string(flag));
    }
    if (r.outputs.size() < 2) return;
    const auto& price = r.outputs[1].values;
    if (per_affiliation) {
        // A row without a paper is NaN throughout.
        for (int a = 0; a < 2; ++a) {
            bool any = false;
            for (std::size_t i = 0; i < n; ++i) any = any || static_cast<int>(tau[i]) == a;
            if (any) continue;
            for (std::size_t k = 0; k < std::min<std::size_t>(r.outputs.size(), 4); ++k)
                for (std::size_t col = 0; col < r.outputs[k].cols(); ++col)
                    if (!std::isnan(r.outputs[k](static_cast<std::size_t>(a), col)))
                        broken(p, c, r, "row of an affiliation without papers is not NaN");
        }
        if (exogenous)
            for (std::size_t a = 0; a < 2; ++a)
                if (!std::isnan(price[a]) && !same(price[a], pbar[0]))
                    broken(p, c, r, "given price not returned");
        return;
    }
    if (exogenous) {
        for (std::size_t i = 0; i < n; ++i)
            if (!same(price[i], pbar[e.pbar_length > 1 ? i : 0])) broken(p, c, r, "given price not returned");
    }
}

inline int run_one(const plugin_traits& p, const uint8_t* data, std::size_t size)
{
    decoder d(data, size);
    const decoded_call c = decode(p, d);
    const expectation e = expect(p, c);
    const standin::plugin plugin{nullptr, &mexFunction};
    const standin::call_result r = standin::call(plugin, c.nlhs, c.args, {c.fail_allocation, c.interrupt_at_poll});

    if (!r.faults.empty()) broken(p, c, r, "host contract broken: " + r.faults[0]);
    if (!r.console.empty() && r.console.back() != '\n') broken(p, c, r, "console line without a line break");
    const long lines = std::count(r.console.begin(), r.console.end(), '\n');

    switch (e.result) {
    case outcome::count_error:
    case outcome::nlhs_error:
        if (r.polls != 0) broken(p, c, r, "polled before the arguments were tested");
        if (!r.aborted || r.error != (e.result == outcome::count_error ? p.count_message : p.nlhs_message) ||
            !r.console.empty())
            broken(p, c, r, e.result == outcome::count_error ? "argument count not refused at once"
                                                             : "nlhs not refused at once");
        ++(e.result == outcome::count_error ? outcomes.count_error : outcomes.nlhs_error);
        return 0;
    case outcome::refused:
        if (r.polls != 0) broken(p, c, r, "polled in a refused call");
        if (!r.aborted || r.error != closing_error) broken(p, c, r, "faulty call not refused");
        if (lines < e.min_lines) broken(p, c, r, "fewer lines than faults (" + std::to_string(e.min_lines) + ")");
        for (const auto& line : e.kind_lines)
            if (r.console.find(line) == std::string::npos) broken(p, c, r, "missing line: " + line);
        ++outcomes.refused;
        return 0;
    case outcome::accepted:
        if (r.console != e.console) broken(p, c, r, "unexpected console text for a good call");
        if (r.interrupted) {
            // The stand-in reports any poll after the interrupt, or a call that saw it and went on.
            if (c.interrupt_at_poll == 0 || r.polls != c.interrupt_at_poll) broken(p, c, r, "interrupted off its poll");
            if (c.fail_allocation > 0 && c.fail_allocation <= r.allocations)
                broken(p, c, r, "failed allocation went unnoticed before the interrupt");
            ++outcomes.interrupted;
            return 0;
        }
        if (c.interrupt_at_poll > 0 && r.polls >= c.interrupt_at_poll) broken(p, c, r, "interrupt not raised");
        if (r.aborted) {
            if (c.fail_allocation > 0 && c.fail_allocation <= r.allocations && r.error == allocation_error) {
                ++outcomes.allocation;
                return 0;
            }
            broken(p, c, r, "good call aborted");
        }
        if (c.fail_allocation > 0 && c.fail_allocation <= r.allocations)
            broken(p, c, r, "failed allocation went unnoticed");
        if (r.outputs.size() != static_cast<std::size_t>(std::max(c.nlhs, 1)))
            broken(p, c, r, "wrong number of result slots");
        for (bool set : r.output_set)
            if (!set) broken(p, c, r, "result slot left unset");
        if (p.equilibrium)
            check_equilibrium_results(p, c, r, e);
        else
            check_demand_results(p, c, r, e);
        ++outcomes.returned;
        if (p.equilibrium && e.flags[0] == 0 && r.outputs.size() == 5) {
            const double flag = r.outputs[4].values[0];
            if (flag >= 1 && flag <= 5) ++outcomes.exit_flag[static_cast<int>(flag)];
        }
        return 0;
    }
    return 0;
}

}  // namespace fuzz
