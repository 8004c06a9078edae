/*
 * Turns the mixed shares of one demand evaluation into advertising prices and then profits. The
 * advertising prices come first because compute_profit takes them as input, and both steps read
 * the third column of the share arrays, the mix of the two household types.
 */
#include "pricing/revenue.h"

#include "model/market.h"

template <class M>
void compute_ad_price(const M& m, const demand_result& d, double* ad_price)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    if (m.flag_ad_collusion != 0) {
        const double R = d.reach;
        const double T = d.total_readership;
        // A weighted mean of a_l and a_h with weight R / T on a_h: reach 0.6 over total readership
        // 0.8 gives 0.25 a_l + 0.75 a_h. T must be positive.
        const double v = (1 - R / T) * m.a_l + (R * m.a_h) / T;
        for (int32_t i = 0; i < n; ++i) ad_price[i] = v;
        return;
    }
    const double* s2 = d.bundle_share + 2 * B;
    const double* S2 = d.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) {
        // Set i + 1 is {i}: its readers read paper i alone.
        const double e = s2[i + 1];
        const double S = S2[i];
        ad_price[i] = (1 - e / S) * m.a_l + (e * m.a_h) / S;
    }
}

template <class M>
void compute_profit(const M& m, const double* ad_price, const demand_result& d, double* profit)
{
    const int32_t n = m.num_paper;
    const double* S2 = d.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) profit[i] = (m.price[i] + ad_price[i] - m.MC) * S2[i];
}

#define INSTANTIATE(M)                                                                     \
    template void compute_ad_price<M>(const M&, const demand_result&, double*);            \
    template void compute_profit<M>(const M&, const double*, const demand_result&, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
