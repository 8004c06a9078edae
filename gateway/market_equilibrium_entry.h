// market_equilibrium: equilibrium prices for any ownership of cover prices
// and any advertising groups, with diagnostics, as one struct. Like the
// plug-ins, a call is refused before its stores when it cannot fit in the
// memory the host can give, and a pending interrupt ends it through the
// host's interrupt once its work is freed.
#pragma once
#include "gateway/market_ownership.h"
#include "gateway/post_estimation_tasks.h"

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
    if (surplus_task(m, out.reported.price, nullptr, surplus, nullptr) == work_status::interrupted) {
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

