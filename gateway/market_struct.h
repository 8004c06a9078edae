// A market as the research entries take it (newspaper_market,
// market_equilibrium, market_demand, and post_estimation_mex's market check):
// a struct with named fields, each checked in field order with its message
// and identifier (read_market_struct, read_market), the market record made
// from it (record_of), and the result structs' helpers. The options' readers
// are in gateway/market_reading.h, the ownership options in
// gateway/market_ownership.h. Every fault ends the call through refuse.
#pragma once
#include <initializer_list>

#include "gateway/arguments.h"
#include "gateway/market_reading.h"
#include "model/market.h"

enum market_field {
    f_tau, f_morning, f_rho, f_quality, f_beta_0, f_alpha, f_beta_1, f_beta_2, f_beta_3, f_beta_me,
    f_gamma_same, f_gamma_diff, f_gamma_same_me, f_a_h, f_a_l, f_MC, market_field_count
};
inline constexpr const char* market_field_names[market_field_count] = {
    "tau",    "morning", "rho",        "quality",    "beta_0",        "alpha", "beta_1", "beta_2",
    "beta_3", "beta_me", "gamma_same", "gamma_diff", "gamma_same_me", "a_h",   "a_l",    "MC"};

// Above this a warning from market_demand, whose reports take every reading
// set: time and memory double with each paper.
inline constexpr int32_t large_market = 20;
// The most papers of a market: every tau and morning value is 0 or 1, so the
// solves price by class counts (pricing/class_count_ownership.h) with the
// limits of the class-count equilibrium plug-ins, 500 papers in the plain
// model and 200 in the time-of-day model.
inline constexpr int32_t max_market_paper = 500;
inline constexpr int32_t max_daypart_market_paper = 200;
// market_demand's reports hold every reading set: above this their 32-bit counts overflow.
inline constexpr int32_t max_enumerated_market_paper = 26;
inline constexpr int32_t max_starts = 10000;

// A market read and checked. The arrays are host working memory.
struct market_input {
    int32_t num_paper;
    bool daypart;
    double* tau;
    double* morning;  // null in the plain model
    double* quality;
    double* cost;     // MC per paper when read so (the post-estimation functions), else null
    double value[market_field_count];  // rho and the parameters, by field
};

// A 0/1 or finite vector field of n values.
inline double* read_paper_field(const mxArray* a, market_field f, int32_t n, bool zero_one, const char* meaning)
{
    const char* name = market_field_names[f];
    if (const char* what = unreadable_numbers(a))
        refuse(id_bad_market, "market field '%s' must be numeric or logical; it is %s", name, what);
    const std::size_t count = mxGetNumberOfElements(a);
    if (!is_vector_value(a) || static_cast<int64_t>(count) != n)
        refuse(id_bad_market, "market field '%s' must hold, for each of the %d papers, %s; it has %zu values", name,
               static_cast<int>(n), meaning, count);
    double* v = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) {
        v[i] = number_at(a, static_cast<std::size_t>(i));
        if (zero_one ? !(v[i] == 0 || v[i] == 1) : !std::isfinite(v[i]))
            refuse(id_bad_market, "market field '%s' must hold, for each of the %d papers, %s; value %d is %s", name,
                   static_cast<int>(n), meaning, static_cast<int>(i + 1), show(v[i]).text);
    }
    return v;
}

// Checks every field, in field order, and reads the market. value[f] is the
// host value given for field f, or null. With cost_per_paper, MC may also be
// one value per paper (into in.cost; value[f_MC] then 0).
inline void read_market(const mxArray* const* value, market_input& in, bool cost_per_paper = false)
{
    in = market_input{};
    for (int f : {f_tau, f_rho, f_quality, f_beta_0, f_alpha, f_beta_1, f_beta_2, f_beta_3, f_gamma_same,
                  f_gamma_diff, f_a_h, f_a_l, f_MC})
        if (value[f] == nullptr) refuse(id_bad_market, "the market has no field '%s'", market_field_names[f]);

    const mxArray* tau = value[f_tau];
    if (const char* what = unreadable_numbers(tau))
        refuse(id_bad_market, "market field 'tau' must be numeric or logical; it is %s", what);
    const std::size_t n = mxGetNumberOfElements(tau);
    if (!is_vector_value(tau) || n < 1 || n > static_cast<std::size_t>(max_market_paper))
        refuse(id_bad_market, "market field 'tau' must be a vector of 1 to %d papers' affiliations; it is %s",
               static_cast<int>(max_market_paper), show_shape(tau).text);
    in.num_paper = static_cast<int32_t>(n);
    in.tau = read_paper_field(tau, f_tau, in.num_paper, true, "its affiliation, 0 or 1");

    // An empty or missing 'morning' is the plain model.
    const mxArray* morning = value[f_morning];
    in.daypart = morning != nullptr && mxGetNumberOfElements(morning) != 0;
    if (in.daypart && in.num_paper > max_daypart_market_paper)
        refuse(id_bad_market,
               "market field 'tau' must be a vector of 1 to %d papers' affiliations in the time-of-day model; it is %s",
               static_cast<int>(max_daypart_market_paper), show_shape(tau).text);
    if (in.daypart)
        in.morning = read_paper_field(morning, f_morning, in.num_paper, true, "1 for a morning paper or 0");

    for (int f = f_rho; f < market_field_count; ++f) {
        if (f == f_quality) {
            in.quality = read_paper_field(value[f], f_quality, in.num_paper, false, "a finite quality term");
            continue;
        }
        const char* name = market_field_names[f];
        const bool daypart_only = f == f_beta_me || f == f_gamma_same_me;
        const mxArray* a = value[f];
        if (daypart_only && a == nullptr) {
            if (in.daypart)
                refuse(id_bad_market,
                       "the market has a field 'morning' (the time-of-day model) but no field '%s'", name);
            in.value[f] = 0;
            continue;
        }
        if (daypart_only && !in.daypart && mxGetNumberOfElements(a) == 0) {
            in.value[f] = 0;
            continue;
        }
        if (f == f_MC && cost_per_paper && unreadable_numbers(a) == nullptr && mxGetNumberOfElements(a) != 1) {
            const std::size_t count = mxGetNumberOfElements(a);
            if (!is_vector_value(a) || static_cast<int64_t>(count) != in.num_paper)
                refuse(id_bad_market,
                       "market field 'MC' must be one number or one for each of the %d papers; it has %zu values",
                       static_cast<int>(in.num_paper), count);
            in.cost = read_paper_field(a, f_MC, in.num_paper, false, "a finite marginal cost");
            in.value[f] = 0;
            continue;
        }
        char what[64];
        std::snprintf(what, sizeof what, "market field '%s'", name);
        const double v = read_scalar(a, id_bad_market, what);
        if (f == f_rho && !(v >= 0 && v <= 1))
            refuse(id_bad_market, "market field 'rho' must be a share of households, from 0 to 1; it is %s",
                   show(v).text);
        if (f == f_alpha && !(v > 0))
            refuse(id_bad_market,
                   "market field 'alpha' must be positive: utility falls by alpha per unit of price; it is %s",
                   show(v).text);
        if (daypart_only && !in.daypart && v != 0)
            refuse(id_bad_market,
                   "market field '%s' is %s, but the market has no time of day: give 'morning' for the time-of-day "
                   "model, or leave '%s' out",
                   name, show(v).text, name);
        in.value[f] = v;
    }
}

// The fields of a market struct into value[], with a warning for each field
// that is not a market field (unless told not to warn: the post-estimation
// functions take markets that carry fields of the user's own).
inline void read_market_struct(const mxArray* s, const char* argument, const mxArray** value,
                               bool warn_unknown = true)
{
    if (!mxIsStruct(s))
        refuse(id_bad_market, "%s must be a market struct (see newspaper_market); it is %s", argument, kind_name(s));
    if (mxGetNumberOfElements(s) != 1)
        refuse(id_bad_market, "%s must be one market, a 1 x 1 struct; it is %s", argument, show_shape(s).text);
    for (int f = 0; f < market_field_count; ++f) value[f] = mxGetField(s, 0, market_field_names[f]);
    const int count = warn_unknown ? mxGetNumberOfFields(s) : 0;
    for (int k = 0; k < count; ++k) {
        const char* name = mxGetFieldNameByNumber(s, k);
        bool known = false;
        for (int f = 0; f < market_field_count && !known; ++f) known = std::strcmp(name, market_field_names[f]) == 0;
        if (!known) warn(id_unknown_field, "market field '%s' is not part of the model and is left out", name);
    }
}

inline void free_market_input(market_input& in)
{
    for (double* p : {in.tau, in.morning, in.quality, in.cost}) host_free(p);
    in = market_input{};
}

template <class M>
M record_of(const market_input& in)
{
    M m{};
    m.tau = in.tau;
    m.quality = in.quality;
    m.rho = in.value[f_rho];
    m.beta_0 = in.value[f_beta_0];
    m.alpha = in.value[f_alpha];
    m.beta_1 = in.value[f_beta_1];
    m.beta_2 = in.value[f_beta_2];
    m.beta_3 = in.value[f_beta_3];
    m.gamma_same = in.value[f_gamma_same];
    m.gamma_diff = in.value[f_gamma_diff];
    m.a_h = in.value[f_a_h];
    m.a_l = in.value[f_a_l];
    m.MC = in.value[f_MC];
    if constexpr (is_daypart<M>) {
        m.morning = in.morning;
        m.beta_me = in.value[f_beta_me];
        m.gamma_same_me = in.value[f_gamma_same_me];
    }
    m.num_paper = in.num_paper;
    m.num_bundle = in.num_paper <= max_enumerated_market_paper ? bundle_count(in.num_paper) : 0;  // none beyond 26 papers
    return m;
}

// Result structs, one field at a time in the order named.
inline mxArray* result_struct(const char* const* names, int count, std::size_t elements = 1)
{
    return mxCreateStructMatrix(static_cast<mwSize>(elements), 1, count, const_cast<const char**>(names));
}
inline void put(mxArray* s, const char* name, mxArray* value, std::size_t element = 0)
{
    mxSetField(s, static_cast<mwIndex>(element), name, value);
}
inline mxArray* logical_scalar(bool v) { return mxCreateLogicalScalar(v); }

inline mxArray* column(int32_t n, const double* v) { return double_matrix(static_cast<std::size_t>(n), 1, v); }

