/*
 * Solves a market's equilibrium from explicitly stored derivative arrays.
 * compute_reference_equilibrium allocates the arrays and hands compute_equilibrium a callback with
 * a pointer to them; at each evaluation the callback runs the derivative pipeline and then fills
 * the joint or the competitive conditions, with their Jacobian on request. The arrays are shared
 * scratch, overwritten by each evaluation, so they must outlive the solve and serve one solve at a
 * time. The two pricing systems can also be called directly with arrays the caller owns.
 */
#include "tests/support/reference_pricing.h"

#include <initializer_list>

#include "model/host_seam.h"
#include "pricing/conditions.h"
#include "pricing/derivatives.h"

namespace {

// The order is fixed by what each step reads: the paper shares and advertising prices take the
// bundle-share derivatives already in `first`, and the second derivatives are built from the
// finished first ones. Stopping early leaves `second` as it was, so a caller that asked for no
// second derivatives must not read it.
template <class M>
void derivative_pipeline(const M& m, const int32_t* bundle_mask, const demand_result& d,
                         first_derivatives& first, second_derivatives& second, bool with_second)
{
    compute_d_bundle_share(m, bundle_mask, d, first);
    compute_d_paper_share(m, bundle_mask, first);
    compute_d_ad_price(m, d, first);
    if (!with_second) return;
    compute_d2_bundle_share(m, bundle_mask, d, first, second);
    compute_d2_paper_share(m, bundle_mask, second);
    compute_d2_ad_price(m, d, first, second);
}

}  // namespace

template <class M>
void competitive_pricing_system(const M& m, const int32_t* bundle_mask, const demand_result& d,
                                const double* ad_price, first_derivatives& first, second_derivatives& second,
                                double* price_foc, double* price_jacobian, bool with_jacobian)
{
    derivative_pipeline(m, bundle_mask, d, first, second, with_jacobian);
    competitive_price_foc(m, d, ad_price, first, price_foc);
    // The Jacobian needs both orders of derivatives, so it is formed only when the pipeline was
    // run with the same flag; otherwise it would read stale second derivatives.
    if (with_jacobian) competitive_price_jacobian(m, d, ad_price, first, second, price_jacobian);
}

template <class M>
void joint_pricing_system(const M& m, const int32_t* bundle_mask, const demand_result& d, const double* ad_price,
                          first_derivatives& first, second_derivatives& second, double* price_foc,
                          double* price_jacobian, bool with_jacobian)
{
    // Joint and competitive pricing share these derivatives; they differ only in the conditions
    // built from them.
    derivative_pipeline(m, bundle_mask, d, first, second, with_jacobian);
    joint_price_foc(m, d, ad_price, first, price_foc);
    if (with_jacobian) joint_price_jacobian(m, d, ad_price, first, second, price_jacobian);
}

namespace {

// Holds pointers only and frees nothing itself; compute_reference_equilibrium owns the arrays
// behind them.
struct reference_arrays {
    first_derivatives first;
    second_derivatives second;
};

// The callback given to the solver. `context` must point to a reference_arrays, since the cast is
// unchecked. Only a flag of exactly 1 selects joint pricing; any other value gives the competitive
// system.
template <class M>
work_status reference_evaluate(void* context, const M& m, const int32_t* bundle_mask, const demand_result& d,
                               const double* ad_price, int32_t flag_price_collusion, double* condition,
                               double* jacobian, bool with_jacobian)
{
    auto& r = *static_cast<reference_arrays*>(context);
    if (flag_price_collusion == 1)
        joint_pricing_system(m, bundle_mask, d, ad_price, r.first, r.second, condition, jacobian, with_jacobian);
    else
        competitive_pricing_system(m, bundle_mask, d, ad_price, r.first, r.second, condition, jacobian,
                                   with_jacobian);
    return work_status::complete;
}

}  // namespace

template <class M>
work_status compute_reference_equilibrium(const M& m, const double* pbar, int32_t pbar_length,
                                          const solve_options& options, double nan_value,
                                          const equilibrium_outputs& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = bundle_count(n);
    reference_arrays r{};
    r.first.d_bundle_share = alloc_doubles(3 * n * B);
    // The largest array, and the one that limits the market size, as the product is formed in
    // 32-bit integers. With 22 papers it is 22 * 22 * 2^22 = 2,030,043,136, just below the limit
    // of 2,147,483,647; 23 papers would need 4,437,573,632.
    r.second.d2_bundle_share = alloc_doubles(n * n * B);
    // Three n-by-n blocks in a row. The solver is given the address of the third, at 2 * n * n:
    // with 4 papers, element 32 of 48.
    r.first.d_paper_share = alloc_doubles(3 * n * n);
    r.second.d2_paper_share = alloc_doubles(n * n * n);
    r.first.d_ad_price = alloc_doubles(n * n);
    r.second.d2_ad_price = alloc_doubles(n * n * n);
    // The mixed column of the paper-share derivatives.
    const given_pricing<M> system{&r, reference_evaluate<M>, r.first.d_paper_share + 2 * n * n};
    // The status is kept rather than returned at once, so that the arrays are freed whether or not
    // the solve completed.
    const work_status status =
        compute_equilibrium(m, pbar, pbar_length, options, nan_value, out, pricing_method::given, &system);
    for (double* p : {r.first.d_bundle_share, r.second.d2_bundle_share, r.first.d_paper_share, r.second.d2_paper_share,
                      r.first.d_ad_price, r.second.d2_ad_price})
        host_free(p);
    return status;
}

#define INSTANTIATE(M)                                                                                           \
    template void competitive_pricing_system<M>(const M&, const int32_t*, const demand_result&, const double*,    \
                                                first_derivatives&, second_derivatives&, double*, double*, bool); \
    template void joint_pricing_system<M>(const M&, const int32_t*, const demand_result&, const double*,          \
                                          first_derivatives&, second_derivatives&, double*, double*, bool);      \
    template work_status compute_reference_equilibrium<M>(const M&, const double*, int32_t, const solve_options&, \
                                                          double, const equilibrium_outputs&);
// The header only declares these templates, so each model needs its instances made here for other
// sources to link; the helpers above are instantiated through them.
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
