// The research entries: newspaper_market (a market struct, checked and
// completed), market_equilibrium (equilibrium prices for any ownership of cover
// prices and any advertising groups, with diagnostics) and market_demand
// (demand, advertising prices and profits at given prices). Each takes a market
// as a struct with named fields first, then name/value options, and returns
// one struct, so that a batch entry can take a struct array of markets and
// return a struct array of the same results. Like the plug-ins, each call
// that enumerates the reading sets is refused before its 2^n-sized stores when
// it cannot fit in the memory the host can give, and a pending interrupt ends
// it through the host's interrupt once its work is freed.
#pragma once
#include <initializer_list>

#include "gateway/arguments.h"
#include "gateway/market_reading.h"
#include "model/market.h"
#include "report/demand_report.h"
#include "gateway/post_estimation_tasks.h"
#include "solve/ownership_equilibrium.h"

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

// ---------------------------------------------------------------------------
// newspaper_market

inline void market_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs == 0)
        refuse(id_bad_arguments, "give the market's fields as name/value pairs, or a struct (and name/value pairs "
                                 "to change some of its fields)");
    if (nlhs > 1) refuse(id_bad_arguments, "newspaper_market returns one struct");
    const mxArray* value[market_field_count];
    int first_pair = 0;
    if (mxIsStruct(prhs[0])) {
        read_market_struct(prhs[0], "the first argument", value);
        first_pair = 1;
    }
    if (first_pair < nrhs) {
        const mxArray* given[market_field_count];
        read_pairs(nrhs, prhs, first_pair, market_field_names, market_field_count, given, id_bad_market,
                   "market field");
        for (int f = 0; f < market_field_count; ++f)
            if (given[f] != nullptr || first_pair == 0) value[f] = given[f];
    }
    market_input in;
    read_market(value, in);

    mxArray* s = result_struct(market_field_names, market_field_count);
    const int32_t n = in.num_paper;
    put(s, "tau", column(n, in.tau));
    put(s, "morning", in.daypart ? column(n, in.morning) : mxCreateDoubleMatrix(0, 0, mxREAL));
    put(s, "quality", column(n, in.quality));
    for (int f = f_rho; f < market_field_count; ++f)
        if (f != f_quality) put(s, market_field_names[f], double_scalar(in.value[f]));
    free_market_input(in);
    plhs[0] = s;
}

// ---------------------------------------------------------------------------
// Ownership options, shared by market_equilibrium and market_demand.

struct ownership_input {
    paper_labels owners;  // owner labels, dense ids in order of first appearance
    paper_labels groups;  // advertising groups, likewise
    double* cost;         // n marginal costs: option 'cost', else the market's MC (one or one per paper)
    ownership o;
};

// An option given as an empty array is the option's default.
inline const mxArray* unless_empty(const mxArray* a)
{
    return a != nullptr && mxGetNumberOfElements(a) == 0 ? nullptr : a;
}

// The owners, advertising groups and costs of the options (null or empty:
// one owner and group per paper; the market's MC).
inline void read_ownership(const mxArray* owner, const mxArray* ad_group, const mxArray* cost,
                           const market_input& in, ownership_input& w)
{
    const int32_t n = in.num_paper;
    owner = unless_empty(owner);
    ad_group = unless_empty(ad_group);
    cost = unless_empty(cost);
    if (owner != nullptr)
        read_labels(owner, n, "owner", id_bad_owner, w.owners);
    else
        default_labels(n, w.owners);
    if (ad_group != nullptr)
        read_labels(ad_group, n, "ad_group", id_bad_ad_group, w.groups);
    else
        default_labels(n, w.groups);
    w.cost = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) w.cost[i] = in.cost != nullptr ? in.cost[i] : in.value[f_MC];
    if (cost != nullptr) read_prices(cost, n, id_bad_cost, "option 'cost'", w.cost);
    w.o = {w.owners.count, w.owners.dense, w.groups.count, w.groups.dense};
}

inline void free_ownership_input(ownership_input& w)
{
    free_labels(w.owners);
    free_labels(w.groups);
    host_free(w.cost);
    w = ownership_input{};
}

// Profit of each owner, in the order of its label's first appearance.
inline mxArray* owner_profit_column(const ownership_input& w, const double* dense_profit)
{
    return column(w.owners.count, dense_profit);
}

// The fields of one market point, first in every result struct: the reported
// point's, each equilibrium's, and market_demand's own.
struct point_fields {
    enum { price, ad_price, paper_share, reach, profit, owner_profit, total_profit, count };
};
inline constexpr const char* point_field_names[point_fields::count] = {
    "price", "ad_price", "paper_share", "reach", "profit", "owner_profit", "total_profit"};

inline void put_point(mxArray* s, std::size_t e, const market_point& p, const ownership_input& w, int32_t n)
{
    using f = point_fields;
    const char* const* name = point_field_names;
    put(s, name[f::price], column(n, p.price), e);
    put(s, name[f::ad_price], column(n, p.ad_price), e);
    put(s, name[f::paper_share], double_matrix(static_cast<std::size_t>(n), 3, p.paper_share), e);
    put(s, name[f::reach], double_scalar(p.reach), e);
    put(s, name[f::profit], column(n, p.profit), e);
    put(s, name[f::owner_profit], owner_profit_column(w, p.owner_profit), e);
    put(s, name[f::total_profit], double_scalar(p.total_profit), e);
}

// ---------------------------------------------------------------------------
// market_equilibrium, in steps: counts, the market, the options, the market
// record, the driver, the result struct, storing it.

enum equilibrium_option {
    o_owner, o_ad_group, o_cost, o_start, o_tol, o_max_evaluations, o_display, o_starts, option_count
};
inline constexpr const char* equilibrium_option_names[option_count] = {
    "owner", "ad_group", "cost", "start", "tol", "max_evaluations", "display", "starts"};

// Result fields after the point's, then those of diagnostics and of each
// element of equilibria.
struct equilibrium_fields {
    enum {
        exit_flag = point_fields::count, message, diagnostics, equilibria, owner, ad_group, owners, cost,
        consumer_surplus, count
    };
};
inline constexpr const char* equilibrium_field_names[equilibrium_fields::count] = {
    "price",      "ad_price", "paper_share", "reach",      "profit", "owner_profit", "total_profit",
    "exit_flag",  "message",  "diagnostics", "equilibria", "owner",  "ad_group",     "owners",
    "cost",       "consumer_surplus"};
struct diagnostic_fields {
    enum { verified, scaled_residual, residual, threshold, shares_positive, second_order, evaluations, starts, count };
};
inline constexpr const char* diagnostic_field_names[diagnostic_fields::count] = {
    "verified", "scaled_residual", "residual", "threshold", "shares_positive", "second_order", "evaluations",
    "starts"};
struct equilibria_fields {
    enum { scaled_residual = point_fields::count, count };
};
inline constexpr const char* equilibria_field_names[equilibria_fields::count] = {
    "price", "ad_price", "paper_share", "reach", "profit", "owner_profit", "total_profit", "scaled_residual"};

inline void print_to_console(void*, const char* line) { mexPrintf("%s", line); }

// What the options ask for; the arrays are host working memory.
struct equilibrium_call {
    ownership_input own;
    double* start;
    ownership_solve_options options;
};

inline void check_equilibrium_counts(int nlhs, int nrhs)
{
    if (nrhs == 0)
        refuse(id_bad_arguments, "market_equilibrium needs a market: market_equilibrium(market, name, value, ...)");
    if (nlhs > 1) refuse(id_bad_arguments, "market_equilibrium returns one struct");
}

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

inline void read_equilibrium_options(int nrhs, const mxArray* prhs[], const market_input& in, equilibrium_call& c)
{
    const int32_t n = in.num_paper;
    const mxArray* option[option_count];
    read_pairs(nrhs, prhs, 1, equilibrium_option_names, option_count, option, id_bad_option, "option");
    read_ownership(option[o_owner], option[o_ad_group], option[o_cost], in, c.own);
    c.start = alloc_doubles(n);
    for (int32_t i = 0; i < n; ++i) c.start[i] = c.own.cost[i];
    if (unless_empty(option[o_start]) != nullptr)
        read_prices(option[o_start], n, id_bad_option, "option 'start'", c.start);
    // hybrj1's tolerance and evaluation limit by default.
    c.options = {c.start, c.own.cost, std::sqrt(2.220446049250313e-16), 100 * (n + 1), 1, search_display::off,
                 {print_to_console, nullptr}};
    if (option[o_tol] != nullptr) {
        c.options.tol = read_scalar(option[o_tol], id_bad_option, "option 'tol'");
        if (!(c.options.tol > 0 && c.options.tol < 1))
            refuse(id_bad_option, "option 'tol' must lie between 0 and 1; it is %s", show(c.options.tol).text);
    }
    if (option[o_max_evaluations] != nullptr)
        c.options.max_evaluations = read_whole_option(option[o_max_evaluations], "max_evaluations", 1e9);
    if (option[o_starts] != nullptr) c.options.num_start = read_whole_option(option[o_starts], "starts", max_starts);
    if (option[o_display] != nullptr) {
        char display[16];
        if (!read_text(option[o_display], display, sizeof display))
            refuse(id_bad_option, "option 'display' must be 'off', 'iter' or 'final'; it is %s",
                   mxIsChar(option[o_display]) ? "other text" : kind_name(option[o_display]));
        if (same_name(display, "iter", true))
            c.options.display = search_display::iter;
        else if (same_name(display, "final", true))
            c.options.display = search_display::final;
        else if (!same_name(display, "off", true))
            refuse(id_bad_option, "option 'display' must be 'off', 'iter' or 'final'; it is '%s'", display);
    }
}

inline void free_equilibrium_call(equilibrium_call& c)
{
    free_ownership_input(c.own);
    host_free(c.start);
    c = equilibrium_call{};
}

// What the exit flag means at the reported point. max |G/S| is given only
// where it is a number: where a paper has no readers the message names it.
inline void outcome_message(const ownership_outcome& out, int32_t max_evaluations, char* text, std::size_t size)
{
    const verification& v = out.reported.check;
    const number_text residual = show(v.scaled_residual), threshold = show(out.threshold);
    const int starts = static_cast<int>(out.starts);
    // Why the reported point is not verified, when it is not.
    char at_point[200];
    const bool unjudged = v.unread >= 0 || !v.conditions_finite || (!v.finite && v.scaled_residual <= out.threshold);
    if (v.unread >= 0)
        std::snprintf(at_point, sizeof at_point, "paper %d has no readers", static_cast<int>(v.unread + 1));
    else if (!v.conditions_finite)
        std::snprintf(at_point, sizeof at_point, "the pricing conditions are not finite");
    else if (!v.finite && v.scaled_residual <= out.threshold)
        std::snprintf(at_point, sizeof at_point,
                      "the pricing conditions vanish (max |G/S| = %s) but their Jacobian is not finite, so whether "
                      "each owner's profit is maximal cannot be told",
                      residual.text);
    else
        std::snprintf(at_point, sizeof at_point, "max |G/S| = %s (at most %s is accepted)", residual.text,
                      threshold.text);
    switch (out.exit_flag) {
    case exit_verified:
        std::snprintf(text, size,
                      "Verified equilibrium: every paper is read, the pricing conditions vanish (max |G/S| = %s, at "
                      "most %s), and each owner's profit is locally maximal in its own prices. %d distinct verified "
                      "equilibri%s from %d start%s%s.",
                      residual.text, threshold.text, static_cast<int>(out.num_equilibria),
                      out.num_equilibria == 1 ? "um" : "a", starts, starts == 1 ? "" : "s",
                      out.num_equilibria > 1 ? "; this one has the highest total profit" : "");
        break;
    case exit_limit:
        std::snprintf(text, size,
                      "No verified equilibrium from %d start%s: the solver stopped at max_evaluations (%d per start). "
                      "At the point returned %s.",
                      starts, starts == 1 ? "" : "s", static_cast<int>(max_evaluations), at_point);
        break;
    case exit_not_maximum:
        std::snprintf(text, size,
                      "No verified equilibrium from %d start%s: at the point returned the pricing conditions vanish "
                      "(max |G/S| = %s) but some owner's profit is not locally maximal in its own prices (a saddle "
                      "point or a minimum).",
                      starts, starts == 1 ? "" : "s", residual.text);
        break;
    default:
        if (unjudged)
            std::snprintf(text, size, "No verified equilibrium from %d start%s: at the point returned %s.", starts,
                          starts == 1 ? "" : "s", at_point);
        else
            std::snprintf(text, size,
                          "No verified equilibrium from %d start%s: at the point returned the pricing conditions do "
                          "not vanish (max |G/S| = %s; at most %s is accepted).",
                          starts, starts == 1 ? "" : "s", residual.text, threshold.text);
    }
}

inline mxArray* equilibrium_result(const ownership_outcome& out, const equilibrium_call& c, int32_t n,
                                   const char* message, const double* surplus)
{
    using f = equilibrium_fields;
    using d = diagnostic_fields;
    const char* const* name = equilibrium_field_names;
    mxArray* r = result_struct(name, f::count);
    put_point(r, 0, out.reported, c.own, n);
    put(r, name[f::exit_flag], double_scalar(out.exit_flag));
    put(r, name[f::message], mxCreateString(message));

    const char* const* dname = diagnostic_field_names;
    mxArray* diagnostics = result_struct(dname, d::count);
    const verification& v = out.reported.check;
    put(diagnostics, dname[d::verified], logical_scalar(v.verified));
    put(diagnostics, dname[d::scaled_residual], double_scalar(v.scaled_residual));
    put(diagnostics, dname[d::residual], double_scalar(v.residual));
    put(diagnostics, dname[d::threshold], double_scalar(out.threshold));
    put(diagnostics, dname[d::shares_positive], logical_scalar(v.shares_positive));
    put(diagnostics, dname[d::second_order], logical_scalar(v.second_order));
    put(diagnostics, dname[d::evaluations], double_scalar(out.evaluations));
    put(diagnostics, dname[d::starts], double_scalar(out.starts));
    put(r, name[f::diagnostics], diagnostics);

    mxArray* equilibria =
        result_struct(equilibria_field_names, equilibria_fields::count, static_cast<std::size_t>(out.num_equilibria));
    for (int32_t e = 0; e < out.num_equilibria; ++e) {
        const auto k = static_cast<std::size_t>(e);
        put_point(equilibria, k, out.equilibria[e], c.own, n);
        put(equilibria, equilibria_field_names[equilibria_fields::scaled_residual],
            double_scalar(out.equilibria[e].check.scaled_residual), k);
    }
    put(r, name[f::equilibria], equilibria);
    put(r, name[f::owner], labels_array(c.own.owners, n, true));
    put(r, name[f::ad_group], labels_array(c.own.groups, n, true));
    put(r, name[f::owners], labels_array(c.own.owners, n, false));
    put(r, name[f::cost], column(n, c.own.cost));
    put(r, name[f::consumer_surplus], column(3, surplus));
    return r;
}

// Bytes of the market and the options read (market_input, equilibrium_call).
inline std::size_t market_input_bytes(int32_t num_paper)
{
    return 3 * static_cast<std::size_t>(num_paper) * sizeof(double);
}
inline std::size_t ownership_input_bytes(int32_t num_paper)
{
    return 2 * paper_labels_bytes(num_paper) + static_cast<std::size_t>(num_paper) * sizeof(double);
}

// Bytes of one point's fields in a result struct.
inline std::size_t point_field_bytes(int32_t num_paper, const ownership_input& own)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    return (6 * n + 2 + static_cast<std::size_t>(own.owners.count)) * sizeof(double);
}

// Memory of a solve, bounded above: the market and options read, the solve's
// working store and outcome for the most equilibria it may find, and the
// result struct with as many (the message at its longest).
template <class M>
std::size_t solve_call_need(const M& m, const equilibrium_call& c)
{
    const post_task_bytes need = equilibrium_need(m, c.own.o, c.options.num_start);
    return call_need(need.working, need.results);
}

// Returns interrupted, with everything it allocated freed, when an interrupt
// stopped the solve.
template <class M>
work_status solve_entry(mxArray* plhs[], int nrhs, const mxArray* prhs[], const market_input& in)
{
    const int32_t n = in.num_paper;
    equilibrium_call c{};
    read_equilibrium_options(nrhs, prhs, in, c);
    const M m = record_of<M>(in);
    refuse_unless_room(solve_call_need(m, c));
    ownership_outcome out{};
    if (solve_ownership_equilibrium(m, c.own.o, c.options, out) == work_status::interrupted) {
        free_equilibrium_call(c);
        return work_status::interrupted;
    }
    // Consumer surplus at the reported prices, as the post-estimation tasks take it.
    double surplus[3];
    if (!surplus_task(m, out.reported.price, nullptr, surplus, nullptr)) {
        free_ownership_outcome(out);
        free_equilibrium_call(c);
        return work_status::interrupted;
    }
    char message[1024];
    outcome_message(out, c.options.max_evaluations, message, sizeof message);
    mxArray* r = equilibrium_result(out, c, n, message, surplus);
    const bool verified = out.exit_flag == exit_verified;
    free_ownership_outcome(out);
    free_equilibrium_call(c);
    if (!verified) warn(id_not_verified, "%s", message);
    plhs[0] = r;
    return work_status::complete;
}

inline void equilibrium_entry_of_markets(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    check_equilibrium_counts(nlhs, nrhs);
    const mxArray* value[market_field_count];
    read_market_struct(prhs[0], "the market", value);
    market_input in;
    read_market(value, in, true);
    const work_status status = in.daypart ? solve_entry<daypart_market>(plhs, nrhs, prhs, in)
                                          : solve_entry<plain_market>(plhs, nrhs, prhs, in);
    free_market_input(in);
    if (status == work_status::interrupted) host_raise_interrupt();
}

// ---------------------------------------------------------------------------
// market_demand, in steps: counts, the market, the prices and options, the
// market record, demand and the market point, the result struct.

inline constexpr const char* demand_option_names[3] = {"owner", "ad_group", "cost"};

// The seven demand reports under the demand plug-ins' names, then the point's
// other values.
struct demand_fields {
    enum {
        price, reach_tau0, reach_tau1, paper_share, bundle_share, bundle_composition, bundle_utility,
        nonreader_share, reach, ad_price, profit, owner_profit, total_profit, owner, ad_group, owners, count
    };
};
inline constexpr const char* demand_field_names[demand_fields::count] = {
    "price",          "reach_tau0",      "reach_tau1", "paper_share", "bundle_share",
    "bundle_composition", "bundle_utility", "nonreader_share", "reach", "ad_price",
    "profit",         "owner_profit",    "total_profit", "owner",     "ad_group", "owners"};

inline void check_demand_counts(int nlhs, int nrhs)
{
    if (nrhs < 2)
        refuse(id_bad_arguments,
               "market_demand needs a market and prices: market_demand(market, price, name, value, ...)");
    if (nlhs > 1) refuse(id_bad_arguments, "market_demand returns one struct");
}

// Memory of market_demand: the market, prices and ownership read, the seven
// reports and the point's fields (the results), and the larger of the demand
// driver's working store and the market point's.
template <class M>
std::size_t demand_values_need(const M& m, int32_t n, const ownership_input& own)
{
    const std::size_t N = static_cast<std::size_t>(n), B = std::size_t{1} << n;
    const std::size_t reports = matrix_bytes(2, 1) + matrix_bytes(2, 1) + matrix_bytes(N, 3) +
                                matrix_bytes(B - 1, 3) + matrix_bytes(B - 1, N) + matrix_bytes(B, 2) +
                                matrix_bytes(3, 1);
    const std::size_t results = reports + point_field_bytes(n, own) + 3 * labels_bytes(n);
    const std::size_t read = market_input_bytes(n) + N * sizeof(double) + ownership_input_bytes(n);
    const std::size_t evaluation =
        std::max(demand_working_bytes(n, true), market_point_working_bytes(m, own.o));
    // The point stays while its fields are made.
    return call_need(read + evaluation + market_point_bytes(n, own.o.num_owner), results);
}

// Returns interrupted, with everything it allocated freed, when an interrupt
// stopped the evaluation.
template <class M>
work_status demand_values(mxArray* plhs[], int nrhs, const mxArray* prhs[], const market_input& in)
{
    using f = demand_fields;
    const char* const* name = demand_field_names;
    const int32_t n = in.num_paper;
    if (n > max_enumerated_market_paper)
        refuse(id_bad_market,
               "market_demand reports every reading set, so the market may have 1 to %d papers; it has %d",
               static_cast<int>(max_enumerated_market_paper), static_cast<int>(n));
    double* price = alloc_doubles(n);
    read_prices(prhs[1], n, id_bad_price, "the price", price);
    const mxArray* option[3];
    read_pairs(nrhs, prhs, 2, demand_option_names, 3, option, id_bad_option, "option");
    ownership_input own{};
    read_ownership(option[0], option[1], option[2], in, own);
    if (n > large_market)
        warn(id_large_market, "a market of %d papers: every evaluation enumerates 2^%d reading sets",
             static_cast<int>(n), static_cast<int>(n));

    M m = record_of<M>(in);
    refuse_unless_room(demand_values_need(m, n, own));

    const std::size_t N = static_cast<std::size_t>(n), B = static_cast<std::size_t>(m.num_bundle);
    mxArray* r = result_struct(name, f::count);
    // The reports in the order of the demand plug-ins' results.
    mxArray* reports[7] = {mxCreateDoubleMatrix(2, 1, mxREAL),     mxCreateDoubleMatrix(2, 1, mxREAL),
                           mxCreateDoubleMatrix(N, 3, mxREAL),     mxCreateDoubleMatrix(B - 1, 3, mxREAL),
                           mxCreateDoubleMatrix(B - 1, N, mxREAL), mxCreateDoubleMatrix(B, 2, mxREAL),
                           mxCreateDoubleMatrix(3, 1, mxREAL)};
    const demand_outputs out{mxGetPr(reports[2]), mxGetPr(reports[3]), mxGetPr(reports[0]), mxGetPr(reports[1]),
                             mxGetPr(reports[4]), mxGetPr(reports[5]), mxGetPr(reports[6])};
    market_point point{};
    if (evaluate_demand(m, price, 1, mxGetNaN(), out) == work_status::interrupted ||
        evaluate_market_point(record_of<M>(in), own.o, own.cost, price, point) == work_status::interrupted) {
        for (mxArray* a : reports) mxDestroyArray(a);
        mxDestroyArray(r);
        free_ownership_input(own);
        host_free(price);
        return work_status::interrupted;
    }
    put(r, name[f::price], column(n, price));
    for (int k = 0; k < 7; ++k) put(r, name[f::reach_tau0 + k], reports[k]);
    put(r, name[f::reach], double_scalar(point.reach));
    put(r, name[f::ad_price], column(n, point.ad_price));
    put(r, name[f::profit], column(n, point.profit));
    put(r, name[f::owner_profit], owner_profit_column(own, point.owner_profit));
    put(r, name[f::total_profit], double_scalar(point.total_profit));
    put(r, name[f::owner], labels_array(own.owners, n, true));
    put(r, name[f::ad_group], labels_array(own.groups, n, true));
    put(r, name[f::owners], labels_array(own.owners, n, false));
    free_market_point(point);
    free_ownership_input(own);
    host_free(price);
    plhs[0] = r;
    return work_status::complete;
}

inline void demand_entry_of_markets(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    check_demand_counts(nlhs, nrhs);
    const mxArray* value[market_field_count];
    read_market_struct(prhs[0], "the market", value);
    market_input in;
    read_market(value, in, true);
    const work_status status = in.daypart ? demand_values<daypart_market>(plhs, nrhs, prhs, in)
                                          : demand_values<plain_market>(plhs, nrhs, prhs, in);
    free_market_input(in);
    if (status == work_status::interrupted) host_raise_interrupt();
}
