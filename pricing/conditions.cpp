/*
 * Turns readership shares, advertising prices and their price derivatives into the pricing
 * conditions F and the Jacobian J. The entries that take separate derivative structs first wrap
 * them with mixed_of, and every entry then goes through the same four helpers. The competitive
 * helpers write out the product rule here, while the joint ones hand the work to
 * assemble_owner_conditions unless a ready second-order part is supplied. F needs first
 * derivatives only, J the second ones too. Demand, ad_price and the derivatives must all belong to
 * the prices held in m, since nothing here recomputes them.
 */
#include "pricing/conditions.h"

#include "model/market.h"
#include "pricing/owner_conditions.h"

namespace {

// The offset 2 * n * n skips the two household-type columns of dS, because the conditions read the
// mix alone. A null second leaves both second-order pointers null, which suits only the callers
// that form F. own_stride and joint_second keep their defaults, so the arrays are taken as full
// n^3 ones.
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
        // Product rule on (p(i) + A(i) - MC) * S(i): a higher own price moves the margin by 1 +
        // dA(i, i) and the share by dS(i, i). With margin 2, dS -0.1, dA 0.5 and S 0.3, F(i) =
        // -0.2 + 1.5 * 0.3 = 0.25. Only diagonal elements are read, so arrays that hold just the
        // diagonals are enough here.
        const double margin = m.price[i] + ad_price[i] - m.MC;
        F[i] = margin * x.d_paper_share[i + n * i] + (1 + x.d_ad_price[i + n * i]) * S[i];
    }
}

// The joint conditions are the owner conditions of one owner of all papers
// at the market's MC (pricing/owner_conditions.h), term by term.
template <class M>
owner_terms joint_terms(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x)
{
    const int32_t n = m.num_paper;
    // The terms point into the caller's arrays and own nothing, so they must not outlive m, d,
    // ad_price or the arrays behind x. The second-order pointers are passed on as they come and
    // may be null when only F is wanted.
    return {.num_paper = n,
            .price = m.price,
            .ad_price = ad_price,
            .cost = nullptr,
            .common_cost = m.MC,
            .share = d.paper_share + 2 * n,
            .d_share = x.d_paper_share,
            .d_ad_price = x.d_ad_price,
            .ad_row = nullptr,
            .d2_share = x.d2_paper_share,
            .d2_ad_price = x.d2_ad_price,
            .second = nullptr};
}

template <class M>
void joint_foc(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x, double* F)
{
    // One owner and a null Jacobian: x may come from joint_price_foc without second-order arrays,
    // so J must not be requested on this path.
    assemble_owner_conditions(joint_terms(m, d, ad_price, x), {1, nullptr}, {nullptr, nullptr}, F, nullptr);
}

template <class M>
void competitive_jacobian(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                          double* J)
{
    const int32_t n = m.num_paper;
    const double* S = d.paper_share + 2 * n;
    const double* dS = x.d_paper_share;
    const double* dA = x.d_ad_price;
    // In a full array the slice (i, i, .) starts at n * (i + n * i) = i * n * (n + 1). For n = 3
    // the stride is 12 and paper 2 starts at 24; with own_stride 3 it starts at 6.
    const int32_t stride = x.own_stride != 0 ? x.own_stride : n * (n + 1);
    for (int32_t i = 0; i < n; ++i) {
        const double margin = m.price[i] + ad_price[i] - m.MC;
        const double own_dS = dS[i + n * i];
        const double own_dA = dA[i + n * i];
        for (int32_t j = 0; j < n; ++j) {
            const int32_t iij = j + stride * i;
            // Derivative of F(i) by p(j): the margin moves by dA(i, j), the share by dS(i, j), and
            // the two own-price derivatives by their second-order slices. J has i running fastest
            // while the derivative arrays have j fastest, so the two index expressions are
            // transposed on purpose.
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
    const double* dS = x.d_paper_share;
    if (x.joint_second != nullptr) {
        // Revenue, the sum of p(k) * S(k), has second derivative dS(i, j) + dS(j, i) besides the
        // terms in d2S, and those two are what is added here. This path reads neither d2 array, so
        // both may be null.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) J[i + n * j] = x.joint_second[j + n * i] + dS[i + n * j] + dS[j + n * i];
        // Falling through would hand the assembly second-order arrays that a caller of
        // joint_second need not have filled.
        return;
    }
    assemble_owner_conditions(joint_terms(m, d, ad_price, x), {1, nullptr}, {nullptr, nullptr}, nullptr, J);
}

}  // namespace

template <class M>
void competitive_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                            double* price_foc, double* price_jacobian, bool with_jacobian)
{
    // F comes from the same operations whether or not the Jacobian follows, so its values do not
    // depend on with_jacobian.
    competitive_foc(m, d, ad_price, x, price_foc);
    if (with_jacobian) competitive_jacobian(m, d, ad_price, x, price_jacobian);
}

template <class M>
void joint_conditions(const M& m, const demand_result& d, const double* ad_price, const mixed_derivatives& x,
                      double* price_foc, double* price_jacobian, bool with_jacobian)
{
    // joint_second serves the Jacobian alone. F still sums over all papers, so x must hold the
    // full n x n dS and dA here, not only their diagonals.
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
    // first and second have to come from one evaluation at the same prices, because J mixes
    // products of both.
    competitive_jacobian(m, d, ad_price, mixed_of(m.num_paper, first, &second), price_jacobian);
}

template <class M>
void joint_price_jacobian(const M& m, const demand_result& d, const double* ad_price, const first_derivatives& first,
                          const second_derivatives& second, double* price_jacobian)
{
    joint_jacobian(m, d, ad_price, mixed_of(m.num_paper, first, &second), price_jacobian);
}

// The templates are defined in this source file, so callers elsewhere link only against the
// instantiations listed here. A new public template needs its own entry; the helpers in the
// unnamed namespace follow implicitly.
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
