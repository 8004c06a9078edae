/*
 * Differentiates logit demand over the enumerated reading sets, then carries the result into
 * advertising prices. The routines form a chain through the caller's arrays: set shares give ds,
 * ds sums to dS, both give d2s, and d2s sums to d2S. compute_d_ad_price needs ds and dS, and
 * compute_d2_ad_price needs all four, so they run after those. Columns 0 and 1 hold the household
 * types and column 2 their mix with weight rho on type 1; second derivatives keep the mix alone.
 * The advertising flag in m selects between a common price and one price per paper.
 */
#include "pricing/derivatives.h"

#include <cmath>

#include "model/host_seam.h"
#include "model/market.h"

template <class M>
void compute_d_bundle_share(const M& m, const int32_t* bundle_mask, const demand_result& d,
                            first_derivatives& first)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* s = d.bundle_share;
    const double* S = d.paper_share;
    double* ds = first.d_bundle_share;
    for (int32_t b = 0; b < B; ++b) {
        for (int32_t j = 0; j < n; ++j) {
            const bool member = (bundle_mask[b] & paper_bit(n, j)) != 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double a = s[b + B * h] * m.alpha;
                const double Sj = S[j + n * h];
                // A set loses share when the price of a paper in it rises and gains when the paper
                // is outside it. With alpha 0.5, s = 0.2 and S(j) = 0.3, a = 0.1, so a member set
                // gets -0.07 and any other +0.03.
                ds[j + n * (b + B * h)] = member ? -((1 - Sj) * a) : a * Sj;
            }
            // The logit formula holds within a type, not for mixed shares, so the mix is taken
            // over finished derivatives. Both type columns must be written first, hence its place
            // after the loop over h.
            ds[j + n * (b + B * 2)] = (1 - m.rho) * ds[j + n * b] + m.rho * ds[j + n * (b + B)];
        }
    }
}

template <class M>
void compute_d_paper_share(const M& m, const int32_t* bundle_mask, first_derivatives& first)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* ds = first.d_bundle_share;
    double* dS = first.d_paper_share;
    // Each element is its own sum over b ascending; the loop over j innermost
    // only walks ds(b, ., t) contiguously. Non-members count with weight 0.0.
    for (int32_t t = 0; t < 3; ++t) {
        // Column 2 of ds is already mixed, so the same sum yields the mixed dS without applying
        // rho again. The type columns are needed as well: compute_d2_bundle_share reads them.
        for (int32_t i = 0; i < n; ++i) {
            double* out = dS + n * (i + n * t);
            for (int32_t j = 0; j < n; ++j) out[j] = 0;
            for (int32_t b = 0; b < B; ++b) {
                const double x = membership(bundle_mask[b], n, i);
                const double* in = ds + n * (b + B * t);
                for (int32_t j = 0; j < n; ++j) out[j] += x * in[j];
            }
        }
    }
}

template <class M>
void compute_d2_bundle_share(const M& m, const int32_t* bundle_mask, const demand_result& d,
                             const first_derivatives& first, second_derivatives& second)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* s = d.bundle_share;
    const double* S = d.paper_share;
    const double* ds = first.d_bundle_share;
    const double* dS = first.d_paper_share;
    double* d2s = second.d2_bundle_share;
    for (int32_t b = 0; b < B; ++b) {
        for (int32_t j = 0; j < n; ++j) {
            const bool member = (bundle_mask[b] & paper_bit(n, j)) != 0;
            for (int32_t k = 0; k < n; ++k) {
                // The second derivative of each type waits here until both are known; only their
                // mix is stored.
                double q[2];
                for (int32_t h = 0; h < 2; ++h) {
                    const double as = m.alpha * s[b + B * h];
                    const double ads = m.alpha * ds[k + n * (b + B * h)];
                    const double dSjk = dS[k + n * (j + n * h)];
                    const double Sj = S[j + n * h];
                    // Product rule on ds(b, j) = -alpha * s * (x - S(j)), where p(k) moves both s
                    // and S(j). Take j = k, a member, alpha 0.5, s = 0.2, S = 0.3, ds = -0.07 and
                    // dS = -0.105: the result is 0.1 * -0.105 + 0.035 * 0.7 = 0.014.
                    q[h] = member ? as * dSjk - ads * (1 - Sj) : as * dSjk + ads * Sj;
                }
                d2s[k + n * (j + n * b)] = (1 - m.rho) * q[0] + m.rho * q[1];
            }
        }
    }
}

template <class M>
void compute_d2_paper_share(const M& m, const int32_t* bundle_mask, second_derivatives& second)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const int32_t nn = n * n;
    const double* d2s = second.d2_bundle_share;
    double* d2S = second.d2_paper_share;
    // The weight x depends on the paper and the set but not on the prices, so j and k are walked
    // as one flat index over n * n elements. The output accumulates over the sets and therefore
    // has to be cleared first.
    for (int32_t i = 0; i < n; ++i) {
        double* out = d2S + nn * i;
        for (int32_t jk = 0; jk < nn; ++jk) out[jk] = 0;
        for (int32_t b = 0; b < B; ++b) {
            const double x = membership(bundle_mask[b], n, i);
            const double* in = d2s + nn * b;
            for (int32_t jk = 0; jk < nn; ++jk) out[jk] += x * in[jk];
        }
    }
}

// dT(j) = sum over papers of dS(m, j, 2), the response of total readership.
static void total_readership_response(int32_t n, const double* d_paper_share, double* dT)
{
    const double* dS2 = d_paper_share + 2 * n * n;
    for (int32_t j = 0; j < n; ++j) {
        double sum = 0;
        for (int32_t p = 0; p < n; ++p) sum += dS2[j + n * p];
        dT[j] = sum;
    }
}

template <class M>
void compute_d_ad_price(const M& m, const demand_result& d, first_derivatives& first)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double delta_a = m.a_h - m.a_l;
    // ds2 starts at the mixed column, and its first n elements belong to set 0, the empty set.
    // That is why ds2[j] below serves as the response of the share that reads nothing.
    const double* ds2 = first.d_bundle_share + n * B * 2;
    const double* dS2 = first.d_paper_share + 2 * n * n;
    double* dA = first.d_ad_price;

    if (m.flag_ad_collusion != 0) {
        // A = a_l + delta_a * R / T for every paper, with dR(j) = -ds(0, j, 2).
        const double R = d.reach;
        const double T = d.total_readership;
        double* dT = alloc_doubles(n);
        total_readership_response(n, first.d_paper_share, dT);
        for (int32_t j = 0; j < n; ++j) {
            // Quotient rule on R / T, which needs T non-zero. With T = 0.8, R = 0.5, ds2 = 0.02,
            // dT = -0.05 and delta_a = 10, the numerator is -0.016 + 0.025 = 0.009 and g = 0.09 /
            // 0.64, about 0.14: the price rises although reach falls, because total readership
            // falls faster.
            const double g = ((-(T * ds2[j]) - dT[j] * R) * delta_a) / std::pow(T, 2);
            for (int32_t i = 0; i < n; ++i) dA[j + n * i] = g;
        }
        host_free(dT);
        return;
    }

    // A(i) = a_l + delta_a * e / S with e = s(i + 1, 2), the readers of {i}.
    const double* s2 = d.bundle_share + 2 * B;
    const double* S2 = d.paper_share + 2 * n;
    for (int32_t i = 0; i < n; ++i) {
        const double S = S2[i];
        // Set i + 1 must be the one holding paper i alone. This rests on the mask order, the empty
        // set first and then the single papers in index order; another order would pick the wrong
        // readers.
        const double e = s2[i + 1];
        const double* de = ds2 + n * (i + 1);
        const double* dS = dS2 + n * i;
        // S(i) must be non-zero. With S = 0.4, e = 0.1, de = -0.03, dS = -0.06 and delta_a = 10,
        // the result is (-0.012 + 0.006) * 10 / 0.16 = -0.375.
        for (int32_t j = 0; j < n; ++j) dA[j + n * i] = ((S * de[j] - dS[j] * e) * delta_a) / std::pow(S, 2);
    }
}

template <class M>
void compute_d2_ad_price(const M& m, const demand_result& d, const first_derivatives& first,
                         second_derivatives& second)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const int32_t nn = n * n;
    const double delta_a = m.a_h - m.a_l;
    const double* ds2 = first.d_bundle_share + n * B * 2;
    const double* d2s = second.d2_bundle_share;
    const double* d2S = second.d2_paper_share;
    double* d2A = second.d2_ad_price;

    if (m.flag_ad_collusion != 0) {
        const double R = d.reach;
        const double T = d.total_readership;
        double* dT = alloc_doubles(n);
        double* d2T = alloc_doubles(nn);
        double* H = alloc_doubles(nn);
        total_readership_response(n, first.d_paper_share, dT);
        // Total readership is the sum of the paper shares, so its second derivatives are the sum
        // of their n x n blocks, again over a flat index for j and k.
        for (int32_t jk = 0; jk < nn; ++jk) {
            double sum = 0;
            for (int32_t p = 0; p < n; ++p) sum += d2S[jk + nn * p];
            d2T[jk] = sum;
        }
        // Quotient rule on the numerator of dA, -(T * ds(0, j, 2)) - dT(j) * R,
        // over T^2; the empty set's d2s(0, j, k) sits at k + n*j.
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t k = 0; k < n; ++k) {
                // The products dT(k) * ds2(j) and dT(j) * ds2(k) carry opposite signs because
                // dR(k) = -ds2(k). This part alone is not symmetric in j and k; the second term of
                // the quotient rule below restores the symmetry of H.
                const double d_num = -(T * d2s[k + n * j]) - dT[k] * ds2[j] -
                                     (-ds2[k] * dT[j] + R * d2T[k + n * j]);
                const double num = -(T * ds2[j]) - dT[j] * R;
                H[k + n * j] = ((std::pow(T, 2) * d_num - num * 2 * T * dT[k]) * delta_a) / std::pow(T, 4);
            }
        }
        // One common price means one matrix of second derivatives, copied to every paper so that
        // readers can index d2A by i in either regime.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t jk = 0; jk < nn; ++jk) d2A[jk + nn * i] = H[jk];
        host_free(dT);
        host_free(d2T);
        host_free(H);
        return;
    }

    const double* s2 = d.bundle_share + 2 * B;
    const double* S2 = d.paper_share + 2 * n;
    const double* dS2 = first.d_paper_share + 2 * nn;
    for (int32_t i = 0; i < n; ++i) {
        const double S = S2[i];
        const double e = s2[i + 1];
        const double* de = ds2 + n * (i + 1);
        const double* dS = dS2 + n * i;
        // Both pointers select whole n x n blocks: set i + 1 for the readers of paper i alone, and
        // paper i for all its readers.
        const double* d2e = d2s + nn * (i + 1);
        const double* d2Si = d2S + nn * i;
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t k = 0; k < n; ++k) {
                // Quotient rule on the numerator of dA, S * de(j) - dS(j) * e, over S^2.
                const double d_num = de[j] * dS[k] + S * d2e[k + n * j] - de[k] * dS[j] - d2Si[k + n * j] * e;
                const double num = S * de[j] - dS[j] * e;
                // (S * 2) * dS[k] is the derivative of the denominator S^2 by p(k), and num is the
                // numerator of the first derivative before delta_a.
                d2A[k + n * (j + n * i)] =
                    ((std::pow(S, 2) * d_num - num * ((S * 2) * dS[k])) * delta_a) / std::pow(S, 4);
            }
        }
    }
}

#define INSTANTIATE(M)                                                                                         \
    template void compute_d_bundle_share<M>(const M&, const int32_t*, const demand_result&, first_derivatives&); \
    template void compute_d_paper_share<M>(const M&, const int32_t*, first_derivatives&);                       \
    template void compute_d2_bundle_share<M>(const M&, const int32_t*, const demand_result&,                    \
                                             const first_derivatives&, second_derivatives&);                   \
    template void compute_d2_paper_share<M>(const M&, const int32_t*, second_derivatives&);                     \
    template void compute_d_ad_price<M>(const M&, const demand_result&, first_derivatives&);                   \
    template void compute_d2_ad_price<M>(const M&, const demand_result&, const first_derivatives&,             \
                                         second_derivatives&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
