// newspaper_market: a market struct (or name/value pairs), checked and
// completed, as one struct.
#pragma once
#include "gateway/market_struct.h"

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
    // The entries of value are unset until here when no struct came first, but nrhs is then above
    // 0, so this branch runs and fills them.
    if (first_pair < nrhs) {
        const mxArray* given[market_field_count];
        read_pairs(nrhs, prhs, first_pair, market_field_names, market_field_count, given, id_bad_market,
                   "market field");
        // Without a struct each entry is copied, null ones too, so that a field not given reads as
        // null. After a struct only the given pairs replace its fields; a null must not wipe what
        // the struct holds.
        for (int f = 0; f < market_field_count; ++f)
            if (given[f] != nullptr || first_pair == 0) value[f] = given[f];
    }
    market_input in;
    read_market(value, in);

    mxArray* s = result_struct(market_field_names, market_field_count);
    const int32_t n = in.num_paper;
    put(s, "tau", column(n, in.tau));
    // A market without dayparts gets an empty 0 x 0 morning rather than a column.
    put(s, "morning", in.daypart ? column(n, in.morning) : mxCreateDoubleMatrix(0, 0, mxREAL));
    put(s, "quality", column(n, in.quality));
    // quality is skipped because it was stored above as a column, not a scalar.
    for (int f = f_rho; f < market_field_count; ++f)
        if (f != f_quality) put(s, market_field_names[f], double_scalar(in.value[f]));
    free_market_input(in);
    plhs[0] = s;
}

