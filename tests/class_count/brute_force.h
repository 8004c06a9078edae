// An independent reference for small markets: demand, price derivatives and the
// pricing system summed over every reading set in a wide arithmetic (long
// double, or binary128 where the compiler has it), every share and
// co-readership cell a sum of positive terms, every covariance and third
// cumulant taken about the means. The pricing conditions come from total profit
// (joint prices) and each paper's profit (competitive prices) by the quotient
// and product rules, written out here without the production code; the wide
// arithmetic absorbs their cancellations.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/market.h"

#if defined(CLASS_COUNT_TEST_QUAD)
#include <quadmath.h>
#endif

namespace brute {

inline long double exp_of(long double x) { return std::exp(x); }
#if defined(CLASS_COUNT_TEST_QUAD)
using wide = __float128;
// Overloaded with the long double form, so that collect calls one name for either type; expq comes
// from libquadmath and keeps the full binary128 precision.
inline __float128 exp_of(__float128 x) { return expq(x); }
#else
using wide = long double;
#endif

// Converts a signed offset for vector indexing. A negative value would wrap to a huge index, so
// the offsets must be non-negative.
inline std::size_t at(int32_t a) { return static_cast<std::size_t>(a); }

// Sums over all reading sets, once per market and prices.
template <class F>
struct moments {
    using fvec = std::vector<F>;
    int32_t n = 0;
    // S is the probability that paper i is read, N that it is not, and e that it is the only paper
    // read. N has its own sum rather than being 1 - S, so it stays accurate when S is close to 1.
    fvec S, N, e;  // per type at i + n*h
    F empty[2] = {0, 0}, reach[2] = {0, 0};
    // The probability that at least one paper of affiliation a is read; a is 1 for papers with
    // nonzero tau and 0 for the others.
    F affiliation_reach[2][2] = {{0, 0}, {0, 0}};  // [a][h]
    std::vector<fvec> C;       // per type: covariance of reading i and j at j + n*i
    std::vector<fvec> kappa;   // [regime weight][type]: third cumulant of W with x_i and x_j
};

template <class F, class M> F utility(const M& m, int32_t i, int32_t h)
{
    // Each parameter is converted before it is multiplied, so the products are already formed in
    // the wide type. The type h enters as the number 0 or 1, which leaves type 0 without the
    // beta_2 and beta_3 terms.
    F u = static_cast<F>(m.beta_0) - static_cast<F>(m.alpha) * static_cast<F>(m.price[i]) +
          static_cast<F>(m.beta_1) * static_cast<F>(m.tau[i]) + static_cast<F>(m.beta_2) * h +
          static_cast<F>(m.beta_3) * static_cast<F>(m.tau[i]) * h;
    if constexpr (is_daypart<M>) u += static_cast<F>(m.beta_me) * static_cast<F>(m.morning[i]);
    return u + static_cast<F>(m.quality[i]);
}

template <class F, class M> F set_cost(const M& m, uint32_t set)
{
    // The counts are kept in F, so the divisions by 2 below are not integer divisions.
    F c[2] = {0, 0}, t[2] = {0, 0};
    for (int32_t i = 0; i < m.num_paper; ++i) {
        if (!(set >> i & 1u)) continue;
        c[m.tau[i] != 0.0 ? 1 : 0] += 1;
        if constexpr (is_daypart<M>) t[m.morning[i] != 0.0 ? 1 : 0] += 1;
    }
    // The cost is charged per pair of papers in the set: c(c - 1)/2 pairs within an affiliation
    // and c[0] * c[1] pairs across. One paper with tau 0 and two with tau 1 give one gamma_same
    // and two gamma_diff. The empty set and single papers cost nothing.
    F cost = static_cast<F>(m.gamma_same) * (c[0] * (c[0] - 1) / 2 + c[1] * (c[1] - 1) / 2) +
             static_cast<F>(m.gamma_diff) * c[0] * c[1];
    if constexpr (is_daypart<M>)
        cost += static_cast<F>(m.gamma_same_me) * (t[0] * (t[0] - 1) / 2 + t[1] * (t[1] - 1) / 2);
    return cost;
}

// The weights of the triple sums: 1 (competitive prices, one advertising
// price), or each paper's margin net of advertising (joint prices).
template <class F, class M> F triple_weight(const M& m, int32_t k, int32_t price_collusion)
{
    // Only the constant part a_l of the advertising price belongs in the margin, because it
    // multiplies readership linearly. The part scaled by a_h - a_l is added separately in
    // pricing_system.
    return price_collusion == 1 ? static_cast<F>(m.price[k]) - static_cast<F>(m.MC) + static_cast<F>(m.a_l) : F(1);
}

template <class F, class M> moments<F> collect(const M& m)
{
    using fvec = std::vector<F>;
    const int32_t n = m.num_paper;
    // Each bit of b says whether that paper is in the set, so the work doubles with each further
    // paper and n must stay below 32.
    const uint32_t B = 1u << n;
    const std::size_t nn = at(n * n);
    moments<F> r;
    r.n = n;
    r.S.assign(2 * at(n), 0);
    r.N.assign(2 * at(n), 0);
    r.e.assign(2 * at(n), 0);
    r.C.assign(2, fvec(nn, 0));
    r.kappa.assign(4, fvec(nn, 0));
    fvec s(B), w[2];
    for (int32_t pc = 0; pc < 2; ++pc)
        for (int32_t k = 0; k < n; ++k) w[pc].push_back(triple_weight<F>(m, k, pc));
    for (int32_t h = 0; h < 2; ++h) {
        fvec u(at(n));
        for (int32_t i = 0; i < n; ++i) u[at(i)] = utility<F>(m, i, h);
        F v_max = -1e4000L;
        for (uint32_t b = 0; b < B; ++b) {
            // s is reused in place: first the net utility of each set, then its exponential, and
            // finally its probability.
            F v = -set_cost<F>(m, b);
            for (int32_t i = 0; i < n; ++i)
                if (b >> i & 1u) v += u[at(i)];
            s[b] = v;
            if (v > v_max) v_max = v;
        }
        F total = 0;
        // Subtracting the largest utility makes the largest term exp(0) = 1. The exponentials
        // cannot overflow and total is at least 1, so the division that follows is well defined.
        for (uint32_t b = 0; b < B; ++b) total += (s[b] = exp_of(s[b] - v_max));
        for (uint32_t b = 0; b < B; ++b) s[b] /= total;
        F* S = r.S.data() + n * h;
        F* N = r.N.data() + n * h;
        fvec p11(nn, 0), p10(nn, 0), p00(nn, 0);
        for (uint32_t b = 0; b < B; ++b) {
            if (b == 0)
                r.empty[h] = s[b];
            else
                r.reach[h] += s[b];
            bool affiliation[2] = {false, false};
            for (int32_t i = 0; i < n; ++i) {
                const bool in = b >> i & 1u;
                (in ? S : N)[i] += s[b];
                if (in) affiliation[m.tau[i] != 0.0 ? 1 : 0] = true;
                if (b == (1u << i)) r.e[at(i + n * h)] = s[b];
                // Counts the joint cells of each ordered pair. Sets with j but not i are passed
                // over here, because they are counted in p10 when the two papers change places.
                for (int32_t j = 0; j < n; ++j) {
                    const bool jn = b >> j & 1u;
                    if (in && jn)
                        p11[at(j + n * i)] += s[b];
                    else if (in)
                        p10[at(j + n * i)] += s[b];
                    else if (!jn)
                        p00[at(j + n * i)] += s[b];
                }
            }
            for (int a = 0; a < 2; ++a)
                if (affiliation[a]) r.affiliation_reach[a][h] += s[b];
        }
        // With four cells that sum to one, p11 - S_i * S_j equals p11 * p00 - p10 * p01, which
        // subtracts only once. For cells 0.3, 0.4, 0.2 and 0.1 this is 0.12 - 0.02 = 0.10, the
        // same as 0.3 - 0.5 * 0.4.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                r.C[h][at(j + n * i)] = i == j ? S[i] * N[i]
                                               : p11[at(j + n * i)] * p00[at(j + n * i)] -
                                                     p10[at(j + n * i)] * p10[at(i + n * j)];
        // The means need the finished S, so the third cumulants take a second pass over the sets.
        F mean_w[2] = {0, 0};
        for (int32_t pc = 0; pc < 2; ++pc)
            for (int32_t k = 0; k < n; ++k) mean_w[pc] += w[pc][at(k)] * S[k];
        fvec centred(at(n));
        for (uint32_t b = 0; b < B; ++b) {
            F W[2] = {0, 0};
            for (int32_t k = 0; k < n; ++k)
                if (b >> k & 1u)
                    for (int32_t pc = 0; pc < 2; ++pc) W[pc] += w[pc][at(k)];
            // This is the reading indicator less its mean: 1 - S, held as N, when the paper is in
            // the set, and -S when it is not.
            for (int32_t i = 0; i < n; ++i) centred[at(i)] = (b >> i & 1u) ? N[i] : -S[i];
            for (int32_t pc = 0; pc < 2; ++pc) {
                // A third cumulant equals the third central moment, so the probability-weighted
                // product of three centred terms is all that is needed. W adds up the weights of
                // the papers read, so the sum over the third paper is already inside kappa.
                const F dw = (W[pc] - mean_w[pc]) * s[b];
                F* kappa = r.kappa[at(pc + 2 * h)].data();
                for (int32_t i = 0; i < n; ++i) {
                    const F di = dw * centred[at(i)];
                    for (int32_t j = 0; j < n; ++j) kappa[at(j + n * i)] += di * centred[at(j)];
                }
            }
        }
    }
    return r;
}

template <class F>
struct values {
    using fvec = std::vector<F>;
    fvec S, e;  // mixed
    F empty = 0, reach = 0, total_readership = 0;
    fvec dS, dA, F_, J;  // dS, dA at j + n*i; J at i + n*j
};

// Mixed derivatives and the pricing system in regime (price_collusion, ad_collusion).
template <class F, class M>
values<F> pricing_system(const M& m, const moments<F>& x, int32_t price_collusion, int32_t ad_collusion)
{
    using fvec = std::vector<F>;
    // The moments must have been collected from this same market at these same prices, since both
    // S and the margins inside kappa depend on them.
    const int32_t n = x.n;
    const std::size_t nn = at(n * n);
    const F alpha = m.alpha, alpha2 = alpha * alpha;
    const F delta = static_cast<F>(m.a_h) - static_cast<F>(m.a_l);
    const F weight[2] = {1 - static_cast<F>(m.rho), static_cast<F>(m.rho)};
    // Averages a per-type quantity with weights 1 - rho and rho. Derivatives are mixed in the same
    // way because the weights do not depend on prices; ratios such as e / S must be formed after
    // mixing.
    auto mix = [&](auto f) { return weight[0] * f(0) + weight[1] * f(1); };
    auto Sh = [&](int32_t i, int h) { return x.S[at(i + n * h)]; };
    auto Nh = [&](int32_t i, int h) { return x.N[at(i + n * h)]; };
    auto eh = [&](int32_t i, int h) { return x.e[at(i + n * h)]; };
    auto centred = [&](int32_t k, int32_t i, int h) { return k == i ? Nh(i, h) : -Sh(i, h); };
    // price_collusion is used directly as an index here, so it must be 0 or 1.
    const fvec& kappa0 = x.kappa[at(price_collusion)];
    const fvec& kappa1 = x.kappa[at(price_collusion + 2)];

    values<F> r;
    for (int32_t i = 0; i < n; ++i) {
        r.S.push_back(mix([&](int h) { return Sh(i, h); }));
        r.e.push_back(mix([&](int h) { return eh(i, h); }));
        r.total_readership += r.S.back();
    }
    r.empty = mix([&](int h) { return x.empty[h]; });
    r.reach = mix([&](int h) { return x.reach[h]; });
    const F* S = r.S.data();
    const F* e = r.e.data();

    r.dS.assign(nn, 0);
    fvec de(nn), own_d2S(nn), d2s0(nn), weighted(nn), ds0(at(n)), dT(at(n), 0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const std::size_t ij = at(j + n * i);
            // A price lowers utility at rate alpha, and in a logit over sets the response of one
            // share to another paper's utility is their covariance.
            r.dS[ij] = mix([&](int h) { return -alpha * x.C[at(h)][ij]; });
            de[ij] = mix([&](int h) { return -alpha * eh(i, h) * centred(i, j, h); });
            // Second derivative of S_i in its own price and price j. It comes from differentiating
            // -alpha * S_i * N_i within each type, which gives the factor N - S.
            own_d2S[ij] = mix([&](int h) { return alpha2 * (Nh(i, h) - Sh(i, h)) * x.C[at(h)][ij]; });
            d2s0[ij] = mix([&](int h) { return alpha2 * x.empty[h] * (Sh(i, h) * Sh(j, h) - x.C[at(h)][ij]); });
            // The second derivatives of all papers' shares, summed with the triple weights. Under
            // competitive prices those weights are 1, which makes this the second derivative of
            // total readership.
            weighted[ij] = weight[0] * alpha2 * kappa0[ij] + weight[1] * alpha2 * kappa1[ij];
        }
    for (int32_t j = 0; j < n; ++j) {
        ds0[at(j)] = mix([&](int h) { return alpha * x.empty[h] * Sh(j, h); });
        for (int32_t p = 0; p < n; ++p) dT[at(j)] += r.dS[at(j + n * p)];
    }
    // Second derivative of the exclusive share e_k in prices i and j. The first derivative is
    // -alpha * e_k * centred(k, i), and differentiating it again gives the product of two centred
    // terms less the covariance.
    auto d2e = [&](int32_t k, int32_t i, int32_t j) {
        return mix([&](int h) {
            return alpha2 * eh(k, h) * (centred(k, i, h) * centred(k, j, h) - x.C[at(h)][at(j + n * i)]);
        });
    };

    const F R = r.reach, T = r.total_readership;
    fvec A(at(n));
    r.dA.assign(nn, 0);
    for (int32_t i = 0; i < n; ++i) {
        // With one advertising price, a reach of 0.6 and a total readership of 0.9 give a_l +
        // delta * 2/3. Otherwise each paper's price uses its own exclusive fraction e / S. T and
        // each S must be nonzero.
        A[at(i)] = ad_collusion ? m.a_l + delta * R / T : m.a_l + delta * e[i] / S[i];
        for (int32_t j = 0; j < n; ++j) {
            const std::size_t ij = at(j + n * i);
            // Reach is one minus the empty share, so its derivative is -ds0.
            r.dA[ij] = ad_collusion ? delta * (-ds0[at(j)] * T - R * dT[at(j)]) / (T * T)
                                    : delta * (de[ij] * S[i] - e[i] * r.dS[ij]) / (S[i] * S[i]);
        }
    }
    r.F_.assign(at(n), 0);
    r.J.assign(nn, 0);
    // In total profit the advertising price times readership sums to a_l * T + delta * R, or to
    // a_l * T plus delta times the sum of e. The ratios cancel, so neither A nor dA is needed in
    // this branch.
    if (price_collusion == 1) {
        for (int32_t i = 0; i < n; ++i) {
            F f = S[i];
            for (int32_t k = 0; k < n; ++k) f += triple_weight<F>(m, k, 1) * r.dS[at(i + n * k)];
            if (ad_collusion)
                f -= delta * ds0[at(i)];
            else
                for (int32_t k = 0; k < n; ++k) f += delta * de[at(i + n * k)];
            r.F_[at(i)] = f;
            for (int32_t j = 0; j < n; ++j) {
                F ad = 0;
                if (ad_collusion)
                    ad = -d2s0[at(j + n * i)];
                else
                    for (int32_t k = 0; k < n; ++k) ad += d2e(k, i, j);
                // Differentiating condition i in price j gives dS_i/dp_j from the leading share
                // and dS_j/dp_i from the margin of paper j. The remaining terms are second
                // derivatives.
                r.J[at(i + n * j)] = r.dS[at(j + n * i)] + r.dS[at(i + n * j)] + weighted[at(j + n * i)] + delta * ad;
            }
        }
        return r;
    }
    for (int32_t i = 0; i < n; ++i) {
        const F margin = static_cast<F>(m.price[i]) + A[at(i)] - static_cast<F>(m.MC);
        const std::size_t ii = at(i + n * i);
        r.F_[at(i)] = margin * r.dS[ii] + (1 + r.dA[ii]) * S[i];
        for (int32_t j = 0; j < n; ++j) {
            const std::size_t ij = at(j + n * i);
            F d2A;
            if (ad_collusion) {
                const F dR_i = -ds0[at(i)], dR_j = -ds0[at(j)];
                // Second derivative of R / T by the quotient rule. The term with weighted relies
                // on the unit weights of competitive prices.
                d2A = delta * (-d2s0[ij] / T - (dR_i * dT[at(j)] + dR_j * dT[at(i)]) / (T * T) -
                               R * weighted[ij] / (T * T) + 2 * R * dT[at(i)] * dT[at(j)] / (T * T * T));
            } else {
                d2A = delta * (d2e(i, i, j) / S[i] - (de[ii] * r.dS[ij] + de[ij] * r.dS[ii]) / (S[i] * S[i]) -
                               e[i] * own_d2S[ij] / (S[i] * S[i]) +
                               2 * e[i] * r.dS[ii] * r.dS[ij] / (S[i] * S[i] * S[i]));
            }
            // The product rule on the two terms of F_i. The margin moves one for one with the
            // paper's own price, hence the 1 on the diagonal, and with any price j through dA.
            r.J[at(i + n * j)] = ((i == j ? 1 : 0) + r.dA[ij]) * r.dS[ii] + margin * own_d2S[ij] + d2A * S[i] +
                                 (1 + r.dA[ii]) * r.dS[ij];
        }
    }
    return r;
}

}  // namespace brute
