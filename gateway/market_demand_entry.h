// market_demand: demand, advertising prices and profits at given prices,
// with the seven demand reports, as one struct (at most 26 papers). Refused
// before its stores when it cannot fit in the memory the host can give; a
// pending interrupt ends it once its work is freed.
#pragma once
#include "gateway/market_ownership.h"
#include "report/demand_report.h"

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

