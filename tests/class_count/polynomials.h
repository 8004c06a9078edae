// The class-count polynomials of a large market evaluated in long double, the
// plain way: elementary symmetric polynomials of the weights themselves (no
// normalization; long double's range holds them for the markets of the tests),
// leave-one-out and leave-two-out polynomials by direct recurrences over the
// other papers, and the sums over the grid of count vectors written out.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/market.h"

namespace poly {

using ld = long double;
using ldvec = std::vector<ld>;

inline std::size_t at(int32_t a) { return static_cast<std::size_t>(a); }

template <class M> constexpr int32_t classes = is_daypart<M> ? 4 : 2;

template <class M> int32_t class_of(const M& m, int32_t i)
{
    int32_t c = m.tau[i] != 0.0 ? 1 : 0;
    if constexpr (is_daypart<M>) c += m.morning[i] != 0.0 ? 2 : 0;
    return c;
}

template <class M> ld cost(const M& m, const int32_t* k)
{
    ld a0 = k[0], a1 = k[1], e = 0, mo = 0;
    if constexpr (is_daypart<M>) {
        a0 += k[2];
        a1 += k[3];
        e = static_cast<ld>(k[0] + k[1]);
        mo = static_cast<ld>(k[2] + k[3]);
    }
    ld c = m.gamma_same * (a0 * (a0 - 1) / 2 + a1 * (a1 - 1) / 2) + m.gamma_diff * a0 * a1;
    if constexpr (is_daypart<M>) c += m.gamma_same_me * (e * (e - 1) / 2 + mo * (mo - 1) / 2);
    return c;
}

// e_q of the weights of `members`, leaving out up to two of them.
inline ldvec symmetric(const std::vector<ld>& x, const std::vector<int32_t>& members, int32_t skip1 = -1,
                       int32_t skip2 = -1)
{
    ldvec e(members.size() + 1, 0);
    e[0] = 1;
    std::size_t count = 0;
    for (int32_t p : members) {
        if (p == skip1 || p == skip2) continue;
        ++count;
        for (std::size_t q = count; q >= 1; --q) e[q] += x[at(p)] * e[q - 1];
    }
    return e;
}

// One household type: the grid terms g(k) prod E_c(k_c) and the kernels that
// leave one class (or two) out of the product.
template <class M>
struct type_sums {
    const M& m;
    int32_t h;
    std::vector<ld> x;
    std::vector<std::vector<int32_t>> members;
    std::vector<ldvec> E;
    std::vector<int32_t> size, stride;
    int32_t grid = 1;
    ldvec pair_weight;  // exp(-cost(k)) over the grid
    ld Z = 0;

    type_sums(const M& market, int32_t type) : m(market), h(type)
    {
        constexpr int32_t C = classes<M>;
        const int32_t n = m.num_paper;
        members.resize(C);
        for (int32_t i = 0; i < n; ++i) {
            ld u = static_cast<ld>(m.beta_0) - static_cast<ld>(m.alpha) * m.price[i] +
                   static_cast<ld>(m.beta_1) * m.tau[i] + static_cast<ld>(m.beta_2) * h +
                   static_cast<ld>(m.beta_3) * m.tau[i] * h + m.quality[i];
            if constexpr (is_daypart<M>) u += static_cast<ld>(m.beta_me) * m.morning[i];
            x.push_back(std::exp(u));
            members[at(class_of(m, i))].push_back(i);
        }
        for (int32_t c = 0; c < C; ++c) {
            E.push_back(symmetric(x, members[at(c)]));
            size.push_back(static_cast<int32_t>(members[at(c)].size()));
            stride.push_back(grid);
            grid *= size.back() + 1;
        }
        int32_t k[C] = {};
        for (int32_t g = 0; g < grid; ++g) {
            pair_weight.push_back(std::exp(-cost(m, k)));
            for (int32_t c = 0; c < C; ++c) {
                if (++k[c] <= size[at(c)]) break;
                k[c] = 0;
            }
        }
        for_grid([&](const int32_t*, ld g) { Z += g; });
    }

    // f(k, g(k) prod over c of E_c(k_c)) over the whole grid; classes in `skip`
    // leave their polynomial out of the product.
    template <class Fn> void for_grid(Fn f, int32_t skip_a = -1, int32_t skip_b = -1) const
    {
        constexpr int32_t C = classes<M>;
        int32_t k[C] = {};
        for (int32_t g = 0; g < grid; ++g) {
            ld term = pair_weight[at(g)];
            for (int32_t c = 0; c < C; ++c)
                if (c != skip_a && c != skip_b) term *= E[at(c)][at(k[c])];
            f(k, term);
            for (int32_t c = 0; c < C; ++c) {
                if (++k[c] <= size[at(c)]) break;
                k[c] = 0;
            }
        }
    }

    // H_c(q) = sum over the grid with k_c = q, class c's polynomial left out.
    ldvec kernel(int32_t c) const
    {
        ldvec H(at(size[at(c)] + 1), 0);
        for_grid([&](const int32_t* k, ld g) { H[at(k[c])] += g; }, c);
        return H;
    }

    // H_ab(q, r), both classes' polynomials left out, at q + (m_a + 1) r.
    ldvec pair_kernel(int32_t a, int32_t b) const
    {
        ldvec H(at((size[at(a)] + 1) * (size[at(b)] + 1)), 0);
        for_grid([&](const int32_t* k, ld g) { H[at(k[a] + (size[at(a)] + 1) * k[b])] += g; }, a, b);
        return H;
    }
};

// Shares of type h: S(i), 1 - S(i) and s({i}).
template <class M> void paper_shares(const type_sums<M>& t, ldvec& S, ldvec& N, ldvec& e)
{
    const int32_t n = t.m.num_paper;
    S.assign(at(n), 0);
    N.assign(at(n), 0);
    e.assign(at(n), 0);
    for (int32_t c = 0; c < classes<M>; ++c) {
        const ldvec H = t.kernel(c);
        int32_t unit[4] = {0, 0, 0, 0};
        unit[c] = 1;
        const ld alone = std::exp(-cost(t.m, unit)) / t.Z;
        for (int32_t i : t.members[at(c)]) {
            const ldvec Ei = symmetric(t.x, t.members[at(c)], i);
            for (std::size_t q = 0; q + 1 < Ei.size(); ++q) {
                S[at(i)] += t.x[at(i)] * H[q + 1] * Ei[q];
                N[at(i)] += H[q] * Ei[q];
            }
            S[at(i)] /= t.Z;
            N[at(i)] /= t.Z;
            e[at(i)] = t.x[at(i)] * alone;
        }
    }
}

// Covariance of reading i and j (i != j) for type h, from the four cells.
template <class M> ld covariance(const type_sums<M>& t, int32_t i, int32_t j)
{
    const int32_t a = class_of(t.m, i), b = class_of(t.m, j);
    const ld xi = t.x[at(i)], xj = t.x[at(j)];
    ld p11 = 0, p10 = 0, p01 = 0, p00 = 0;
    if (a == b) {
        const ldvec H = t.kernel(a);
        const ldvec E = symmetric(t.x, t.members[at(a)], i, j);
        const std::size_t m = t.members[at(a)].size();
        for (std::size_t q = 0; q + 2 <= m; ++q) {
            p11 += xi * xj * H[q + 2] * E[q];
            p10 += xi * H[q + 1] * E[q];
            p01 += xj * H[q + 1] * E[q];
            p00 += H[q] * E[q];
        }
    } else {
        const ldvec H = t.pair_kernel(a, b);
        const ldvec Ei = symmetric(t.x, t.members[at(a)], i), Ej = symmetric(t.x, t.members[at(b)], j);
        const std::size_t sa = at(t.size[at(a)] + 1);
        for (std::size_t q = 0; q + 1 < Ei.size(); ++q)
            for (std::size_t r = 0; r + 1 < Ej.size(); ++r) {
                const ld base = Ei[q] * Ej[r];
                p11 += xi * xj * H[(q + 1) + sa * (r + 1)] * base;
                p10 += xi * H[(q + 1) + sa * r] * base;
                p01 += xj * H[q + sa * (r + 1)] * base;
                p00 += H[q + sa * r] * base;
            }
    }
    const ld Z = t.Z;
    return (p11 / Z) * (p00 / Z) - (p10 / Z) * (p01 / Z);
}

}  // namespace poly
