#include "pricing/responses.h"

template <class M>
void write_responses(const M& m, const response_workspace& w, const double* cost, const response_outputs& out)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    const double alpha = m.alpha;
    const double* S = w.demand.paper_share;
    const double* s = w.demand.bundle_share;
    const double* C = w.moments.type_covariance;

    // dS_t(i)/dp(j): -alpha C_h(i, j) per type, the moment system's mix.
    auto dS = [&](int32_t t, int32_t i, int32_t j) {
        return t < 2 ? -alpha * C[j + n * (i + n * t)] : w.moments.d_paper_share[j + n * i];
    };
    for (int32_t t = 0; t < 3; ++t) {
        const double* St = S + n * t;
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                const double d = dS(t, i, j);
                out.d_paper_share[i + n * (j + n * t)] = d;
                out.elasticity[i + n * (j + n * t)] = w.price[j] / St[i] * d;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const double own = dS(t, i, i);
            double total = 0;
            for (int32_t k = 0; k < n; ++k) total += dS(t, k, i);
            for (int32_t j = 0; j < n; ++j) out.diversion[i + n * (j + n * t)] = j == i ? 0.0 : -dS(t, j, i) / own;
            out.diversion_lost[i + n * t] = total / own;
            // ds_h(0)/dp(i) = alpha s_h(0) S_h(i); the mix from the moment system.
            const double d_empty = t < 2 ? alpha * s[B * t] * St[i] : w.moments.d_empty_share[i];
            out.diversion_nonreading[i + n * t] = -d_empty / own;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) out.d_ad_price[i + n * j] = w.d_ad_price[j + n * i];
    for (int32_t i = 0; i < n; ++i) {
        out.markup[i] = w.price[i] - cost[i];
        out.margin[i] = w.price[i] + w.ad_price[i] - cost[i];
    }
}

#define INSTANTIATE(M) \
    template void write_responses<M>(const M&, const response_workspace&, const double*, const response_outputs&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
