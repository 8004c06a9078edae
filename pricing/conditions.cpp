#include "pricing/conditions.h"

#include "model/market.h"

namespace {

mixed_derivatives mixed_of(int32_t n, const first_derivatives& first, const second_derivatives* second)
{
    return {first.d_paper_share + 2 * n * n, first.d_ad_price, second ? second->d2_paper_share : nullptr,
            second ? second->d2_ad_price : nullptr};
}

template <class M>
void competitive_foc(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                     double* F)
{
    const int32_t n = m.num_paper;
    const double* S = d.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) {
        const double margin = m.price[i] + ad_price[i] - m.MC;
        F[i] = margin * x.d_paper_share[i + n * i] + (1 + x.d_ad_price[i + n * i]) * S[i];
    }
}

template <class M>
void joint_foc(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x, double* F)
{
    const int32_t n = m.num_paper;
    const double* S = d.paper_share + 2 * n;
    const double* dS = x.d_paper_share;
    const double* dA = x.d_ad_price;
    for (int32_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            const double margin = m.price[j] + ad_price[j] - m.MC;
            sum += margin * dS[i + n * j] + dA[i + n * j] * S[j];
        }
        F[i] = sum + S[i];
    }
}

template <class M>
void competitive_jacobian(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                          double* J)
{
    const int32_t n = m.num_paper;
    const double* S = d.paper_share + 2 * n;
    const double* dS = x.d_paper_share;
    const double* dA = x.d_ad_price;
    const int32_t stride = x.own_stride != 0 ? x.own_stride : n * (n + 1);
    for (int32_t i = 0; i < n; ++i) {
        const double margin = m.price[i] + ad_price[i] - m.MC;
        const double own_dS = dS[i + n * i];
        const double own_dA = dA[i + n * i];
        for (int32_t j = 0; j < n; ++j) {
            const int32_t iij = j + stride * i;
            J[i + n * j] = (1 + own_dA) * dS[j + n * i] + S[i] * x.d2_ad_price[iij] + dA[j + n * i] * own_dS +
                           margin * x.d2_paper_share[iij];
        }
    }
    // p(i) in the margin m(i) adds dS(i, i) on the diagonal.
    for (int32_t i = 0; i < n; ++i) J[i + n * i] = J[i + n * i] + dS[i + n * i];
}

template <class M>
void joint_jacobian(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                    double* J)
{
    const int32_t n = m.num_paper;
    const double* S = d.paper_share + 2 * n;
    const double* dS = x.d_paper_share;
    const double* dA = x.d_ad_price;
    if (x.joint_second != nullptr) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) J[i + n * j] = x.joint_second[j + n * i] + dS[i + n * j] + dS[j + n * i];
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int32_t k = 0; k < n; ++k) {
                const double margin = m.price[k] + ad_price[k] - m.MC;
                const int32_t kij = j + n * (i + n * k);
                sum += dS[j + n * k] * dA[i + n * k] + S[k] * x.d2_ad_price[kij] + dA[j + n * k] * dS[i + n * k] +
                       margin * x.d2_paper_share[kij];
            }
            // dS(j, i): price j in the margin of paper j.
            J[i + n * j] = sum + dS[i + n * j];
        }
        // dS(i, j): the response of the S(i) that closes condition i.
        for (int32_t j = 0; j < n; ++j) J[i + n * j] = J[i + n * j] + dS[j + n * i];
    }
}

}  // namespace

template <class M>
void competitive_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                            double* price_foc, double* price_jacobian, bool with_jacobian)
{
    competitive_foc(m, d, ad_price, x, price_foc);
    if (with_jacobian) competitive_jacobian(m, d, ad_price, x, price_jacobian);
}

template <class M>
void joint_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                      double* price_foc, double* price_jacobian, bool with_jacobian)
{
    joint_foc(m, d, ad_price, x, price_foc);
    if (with_jacobian) joint_jacobian(m, d, ad_price, x, price_jacobian);
}

template <class M>
void competitive_price_foc(const M& m, const demand_result& d, const double* ad_price,
                           const first_derivatives& first, double* price_foc)
{
    competitive_foc(m, d, ad_price, mixed_of(m.num_paper, first, nullptr), price_foc);
}

template <class M>
void joint_price_foc(const M& m, const demand_result& d, const double* ad_price, const first_derivatives& first,
                     double* price_foc)
{
    joint_foc(m, d, ad_price, mixed_of(m.num_paper, first, nullptr), price_foc);
}

template <class M>
void competitive_price_jacobian(const M& m, const demand_result& d, const double* ad_price,
                                const first_derivatives& first, const second_derivatives& second,
                                double* price_jacobian)
{
    competitive_jacobian(m, d, ad_price, mixed_of(m.num_paper, first, &second), price_jacobian);
}

template <class M>
void joint_price_jacobian(const M& m, const demand_result& d, const double* ad_price, const first_derivatives& first,
                          const second_derivatives& second, double* price_jacobian)
{
    joint_jacobian(m, d, ad_price, mixed_of(m.num_paper, first, &second), price_jacobian);
}

#define INSTANTIATE(M)                                                                                           \
    template void competitive_conditions<M>(const M&, const demand_result&, const double*,                       \
                                            const mixed_derivatives&, double*, double*, bool);                   \
    template void joint_conditions<M>(const M&, const demand_result&, const double*, const mixed_derivatives&,   \
                                      double*, double*, bool);                                                         \
    template void competitive_price_foc<M>(const M&, const demand_result&, const double*,                        \
                                           const first_derivatives&, double*);                                   \
    template void joint_price_foc<M>(const M&, const demand_result&, const double*, const first_derivatives&,    \
                                     double*);                                                                   \
    template void competitive_price_jacobian<M>(const M&, const demand_result&, const double*,                   \
                                                const first_derivatives&, const second_derivatives&, double*);   \
    template void joint_price_jacobian<M>(const M&, const demand_result&, const double*,                         \
                                          const first_derivatives&, const second_derivatives&, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
