// Pricing conditions and Jacobian from co-readership moments.
//
// Why the moments suffice. Fix one household type and write x_i(b) = 1 when
// paper i belongs to reading set b. The logit shares are
// s(b) = exp(v(b)) / sum over b' of exp(v(b')), and a price enters v(b) only as
// -alpha * p(j) for each member j, so dv(b)/dp(j) = -alpha * x_j(b). For any
// function g of the reading set, E[g] = sum over b of s(b) g(b) therefore moves as
//     dE[g]/dp(j) = -alpha * (E[g x_j] - E[g] E[x_j]) = -alpha * Cov(g, x_j).
// With S(i) = E[x_i], M2(i, j) = E[x_i x_j] and M3(i, j, k) = E[x_i x_j x_k]:
//   * g = x_i:  dS(i, j) = -alpha * (M2(i, j) - S(i) S(j)) = -alpha * C(i, j).
//   * again, d/dp(k) of C(i, j) = M2(i, j) - S(i) S(j):
//       dM2(i, j)/dp(k) = -alpha * (M3(i, j, k) - M2(i, j) S(k)),
//       d(S(i) S(j))/dp(k) = -alpha * (C(i, k) S(j) + S(i) C(j, k)), so
//     d2S(i, j, k) = alpha^2 * (M3 - M2(i, j) S(k) - M2(i, k) S(j) - M2(j, k) S(i)
//                               + 2 S(i) S(j) S(k)),
//     the third central moment of the x's times alpha^2.
//   * g = indicator of one set b: ds(b)/dp(j) = -alpha * s(b) (x_j(b) - S(j)), and
//     d2s(b)/dp(j)dp(k) = alpha^2 * s(b) ((x_j(b) - S(j)) (x_k(b) - S(k)) - C(j, k)).
//     Only the empty set and the single-paper sets are needed (advertising prices).
// Since x_i is 0 or 1, x_i^2 = x_i: a moment with a repeated index is the moment
// of the distinct papers (M2(i, i) = S(i), M3(i, i, j) = M2(i, j)). Every moment is
// f(c) = E[product over i in c of x_i] = sum over sets b containing c of s(b), so
// taking c as the bitwise OR of the papers' bits covers repeated indices at once.
// f over all masks c is the superset-sum transform of the shares: for each bit
// i, f(c) += f(c | bit i) for every c without bit i; n * 2^(n-1) additions, in
// place. The mixed derivatives are (1 - rho) * type 0 + rho * type 1, because
// the mixed shares are. Advertising prices and the conditions then follow by
// the quotient and product rules, exactly as in pricing/derivatives.cpp and
// pricing/conditions.cpp, from these O(n^3) arrays.
#include "pricing/moment_system.h"

#include <bit>
#include <initializer_list>

#include "model/host_seam.h"
#include "model/market.h"
#include "model/set_sums.h"
#include "pricing/conditions.h"

namespace {

// Masks per block of the cache-blocked transform: 2^12 masks of two doubles
// (64 KiB) stay in the core's own cache while their low bits are processed.
constexpr int32_t block_bits = 12;

// Bits bit, bit + 1, ... bit + bits - 1 (bits 1 to 3) of the superset-sum
// transform over `count` masks (count a multiple of 2^(bit + bits)), both types
// interleaved, in one pass: for each of the 2^bits masks c + r 2^bit of a
// group (c without those bits), f(c) += f(c + 2^bit) over the first bit, then
// the next, as one pass per bit would add them. One pass instead of up to
// three halves the memory traffic of the transform.
// Polls before each group of masks when asked to.
template <int bits>
work_status add_supersets(double* f, int32_t bit, int32_t count, bool poll)
{
    constexpr int rows = 1 << bits;
    const int64_t step = int64_t{2} << bit;  // doubles between rows
    for (int64_t base = 0; base < 2 * static_cast<int64_t>(count); base += rows * step) {
        if (poll && host_interrupt_pending()) return work_status::interrupted;
        double* row = f + base;
        for (int64_t c = 0; c < step; ++c) {
            double x[rows];
            for (int r = 0; r < rows; ++r) x[r] = row[c + r * step];
            for (int h = 1; h < rows; h *= 2)
                for (int r = 0; r < rows; ++r)
                    if ((r & h) == 0) x[r] += x[r + h];
            for (int r = 0; r < rows; ++r) row[c + r * step] = x[r];
        }
    }
    return work_status::complete;
}

// Bits first ... last - 1 over `count` masks, three at a time.
work_status add_supersets_of_bits(double* f, int32_t first, int32_t last, int32_t count, bool poll)
{
    for (int32_t bit = first; bit < last; bit += 3) {
        const work_status status = last - bit >= 3   ? add_supersets<3>(f, bit, count, poll)
                                   : last - bit == 2 ? add_supersets<2>(f, bit, count, poll)
                                                     : add_supersets<1>(f, bit, count, poll);
        if (status == work_status::interrupted) return status;
    }
    return work_status::complete;
}

}  // namespace

// The low bits are done block by block, then the high bits over the whole
// array, a group of three bits a pass (polling before each group of at least
// 2^15 masks). Each f(c) receives the same additions of
// the same operands in the same order as with one pass per bit 0, 1, ..., n-1.
work_status superset_sums(int32_t n, double* f)
{
    const int32_t B = int32_t{1} << n;
    const int32_t low_bits = n < block_bits ? n : block_bits;
    const int32_t block = int32_t{1} << low_bits;
    for (int32_t base = 0; base < B; base += block) {
        if ((base & (poll_interval - 1)) == 0 && host_interrupt_pending()) return work_status::interrupted;
        (void)add_supersets_of_bits(f + 2 * base, 0, low_bits, block, false);
    }
    return add_supersets_of_bits(f, low_bits, n, B, true);
}

namespace {

// Type moments and the mixed share derivatives: dS, the empty and single-paper
// set derivatives, and (with_second) d2S and that of the empty set.
// f(c, h) from the transform in place: w.moments[2 c + h].
struct moments_in_place {
    const double* f;
    double operator()(int32_t c, int32_t h) const { return f[2 * c + h]; }
};

template <class M, class Moments>
void share_derivatives(const M& m, const demand_result& d, moment_workspace& w, bool with_second, const Moments& f)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    const int32_t nn = n * n;
    const double alpha = m.alpha;
    const double alpha2 = alpha * alpha;
    const double weight[2] = {1 - m.rho, m.rho};
    double* S = w.type_share;
    double* M2 = w.type_moment2;
    double* C = w.type_covariance;

    for (int32_t h = 0; h < 2; ++h) {
        for (int32_t i = 0; i < n; ++i) S[i + n * h] = f(paper_bit(n, i), h);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t c = paper_bit(n, i) | paper_bit(n, j);
                const double m2 = f(c, h);
                M2[j + n * (i + n * h)] = m2;
                C[j + n * (i + n * h)] = m2 - S[i + n * h] * S[j + n * h];
            }
        }
    }

    // First derivatives.
    const double* s = d.bundle_share;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double dS = 0, de = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double e = s[i + 1 + B * h];  // set i + 1 is {i}
                const double member_minus_share = (i == j ? 1.0 : 0.0) - S[j + n * h];
                dS += weight[h] * (-alpha * C[j + n * (i + n * h)]);
                de += weight[h] * (-alpha * e * member_minus_share);
            }
            w.d_paper_share[j + n * i] = dS;
            w.d_exclusive_share[j + n * i] = de;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        double d0 = 0;
        for (int32_t h = 0; h < 2; ++h) d0 += weight[h] * (alpha * s[B * h] * S[j + n * h]);
        w.d_empty_share[j] = d0;
    }
    if (!with_second) return;

    // Second derivatives: the empty set, then every paper share.
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t k = 0; k < n; ++k) {
            double d2 = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double Sj = S[j + n * h], Sk = S[k + n * h];
                d2 += weight[h] * (alpha2 * s[B * h] * (Sj * Sk - C[k + n * (j + n * h)]));
            }
            w.d2_empty_share[k + n * j] = d2;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t bit_i = paper_bit(n, i);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t bit_ij = bit_i | paper_bit(n, j);
            for (int32_t k = 0; k < n; ++k) {
                const int32_t c = bit_ij | paper_bit(n, k);
                double d2 = 0;
                for (int32_t h = 0; h < 2; ++h) {
                    const double* Sh = S + n * h;
                    const double* M2h = M2 + nn * h;
                    const double third = f(c, h) - M2h[j + n * i] * Sh[k] - M2h[k + n * i] * Sh[j] -
                                         M2h[k + n * j] * Sh[i] + 2 * Sh[i] * Sh[j] * Sh[k];
                    d2 += weight[h] * (alpha2 * third);
                }
                w.d2_paper_share[k + n * (j + n * i)] = d2;
            }
        }
    }
}

// Moments by the halves of the masks (model/set_sums.h), for markets with
// weights: only the moments of at most three papers are read, and a set c
// splits into its first papers c_h (the mask's high bits) and the rest c_l.
// Row by row (each h), the row's shares go into mask order over l and its
// superset sums over the low bits follow in the core's own cache; of them the
// columns of every l of at most three papers are kept, G(h, l). Then
// f(c) = sum over h containing c_h of G(h, c_l): the superset sums over the
// high bits of the columns of at most two papers, and the plain sum of the
// rows for those of three (read only with c_h empty). About 5 additions a set
// and type in place of n, and no pass over 2^n moments in memory.
struct halved_moments {
    const set_halves* t;
    const double* s;
    int32_t B;
    int32_t cols, low_cols;  // columns: every l of at most three papers, the first low_cols of at most two
    int32_t col_of[1 << most_low_papers];
    int32_t col_mask[1 << most_low_papers];
    // G(h, column, type) at type + 2 (column + low_cols h) for the columns of at
    // most two papers; after them each part's sums of its rows for the
    // columns of three, then those sums over every part.
    double* table;
    double* part_three(int32_t k) const
    {
        return table + 2 * static_cast<int64_t>(low_cols) * t->rows + 2 * static_cast<int64_t>(cols - low_cols) * k;
    }
    double* three() const { return part_three(t->parts); }
};

work_status halved_moment_part(void* context, int32_t k)
{
    auto& c = *static_cast<halved_moments*>(context);
    const set_halves& t = *c.t;
    const int32_t W = t.width;
    const int32_t top = t.rows - 1 - k * t.rows_per_part;
    int64_t next[most_halved_papers + 2];
    first_runs(t, k, next);
    alignas(32) double row[2 << most_low_papers];
    double* three = c.part_three(k);
    for (int32_t q = 0; q < 2 * (c.cols - c.low_cols); ++q) three[q] = 0;
    const int32_t poll_rows = poll_interval / W > 0 ? poll_interval / W : 1;
    for (int32_t r = 0; r < t.rows_per_part; ++r) {
        if (r % poll_rows == 0 && host_interrupt_pending()) return work_status::interrupted;
        const int32_t h = top - r;
        const int32_t p = std::popcount(static_cast<uint32_t>(h));
        for (int32_t size = 0; size <= t.low; ++size) {
            const int32_t j = t.run_start[size], count = t.run_start[size + 1] - j;
            const double* s0 = c.s + next[p + size];
            const double* s1 = s0 + c.B;
            next[p + size] += count;
            for (int32_t q = 0; q < count; ++q) {
                const int32_t l = t.l_mask[j + q];
                row[2 * l] = s0[q];
                row[2 * l + 1] = s1[q];
            }
        }
        // The next row's shares into the cache while this row is summed.
        if (r + 1 < t.rows_per_part) {
            const int32_t p_next = std::popcount(static_cast<uint32_t>(h - 1));
            for (int32_t size = 0; size <= t.low; ++size) {
                const double* s0 = c.s + next[p_next + size];
                const int32_t count = t.run_start[size + 1] - t.run_start[size];
                for (int32_t q = 0; q < count; q += 8) {
                    __builtin_prefetch(s0 + q);
                    __builtin_prefetch(s0 + c.B + q);
                }
            }
        }
        row_superset_sums(row, t.low);
        double* g = c.table + 2 * static_cast<int64_t>(c.low_cols) * h;
        for (int32_t col = 0; col < c.low_cols; ++col) {
            g[2 * col] = row[2 * c.col_mask[col]];
            g[2 * col + 1] = row[2 * c.col_mask[col] + 1];
        }
        for (int32_t col = c.low_cols; col < c.cols; ++col) {
            three[2 * (col - c.low_cols)] += row[2 * c.col_mask[col]];
            three[2 * (col - c.low_cols) + 1] += row[2 * c.col_mask[col] + 1];
        }
    }
    return work_status::complete;
}

// f(c, h) from the table after the sums over the high bits.
struct moments_by_halves {
    const halved_moments* c;
    double operator()(int32_t mask, int32_t h) const
    {
        const int32_t low = c->t->low;
        const int32_t col = c->col_of[mask & ((int32_t{1} << low) - 1)];
        if (col >= c->low_cols) return c->three()[h + 2 * (col - c->low_cols)];  // mask >> low is 0 here
        return c->table[h + 2 * (col + static_cast<int64_t>(c->low_cols) * (mask >> low))];
    }
};

template <class M>
bool has_weights(const M& m)
{
    bool classes = all_zero_or_one(m.tau, m.num_paper);
    if constexpr (is_daypart<M>) classes = classes && all_zero_or_one(m.morning, m.num_paper);
    return !classes;
}

enum class halved_result { done, interrupted, not_taken };

// The mixed share derivatives from the moments by halves; not_taken where the
// market is not one of weights of halved_papers papers and more.
template <class M>
halved_result halved_share_moments(const M& m, const demand_result& d, moment_workspace& w, bool with_second)
{
    const int32_t n = w.num_paper, B = w.num_bundle;
    if (n < halved_papers || n > most_halved_papers || !has_weights(m)) return halved_result::not_taken;
    set_halves t;
    make_set_halves(n, t);
    if (!masks_by_halves(t, w.bundle_mask)) return halved_result::not_taken;
    halved_moments c;
    c.t = &t;
    c.s = d.bundle_share;
    c.B = B;
    c.cols = 0;
    for (int32_t most = 2; most <= 3; ++most) {
        for (int32_t l = 0; l < t.width; ++l) {
            const int32_t p = std::popcount(static_cast<uint32_t>(l));
            if (p > 3) c.col_of[l] = -1;
            if (most == 2 ? p <= 2 : p == 3) {
                c.col_of[l] = c.cols;
                c.col_mask[c.cols++] = l;
            }
        }
        if (most == 2) c.low_cols = c.cols;
    }
    c.table = w.moments;  // rows x low_cols x 2 + (parts + 1) x (cols - low_cols) x 2 <= 2B doubles
    const bool threads = B >= (int32_t{1} << 18) && host_part_threads() > 1;
    if (threads) {
        if (host_run_parts(t.parts, halved_moment_part, &c) == work_status::interrupted)
            return halved_result::interrupted;
    } else {
        for (int32_t k = 0; k < t.parts; ++k)
            if (halved_moment_part(&c, k) == work_status::interrupted) return halved_result::interrupted;
    }
    if (host_interrupt_pending()) return halved_result::interrupted;
    // Over the high bits: superset sums of the columns of at most two papers,
    // bit by bit; the parts' sums, in part order, for those of three.
    const int32_t near = 2 * c.low_cols, far = 2 * (c.cols - c.low_cols);
    for (int32_t bit = 0; bit < t.high; ++bit) {
        const int32_t b = int32_t{1} << bit;
        for (int32_t h = 0; h < t.rows; ++h) {
            if (h & b) continue;
            add_doubles(c.table + static_cast<int64_t>(near) * h, c.table + static_cast<int64_t>(near) * (h | b), near);
        }
    }
    double* three = c.three();
    for (int32_t q = 0; q < far; ++q) three[q] = 0;
    for (int32_t k = 0; k < t.parts; ++k) add_doubles(three, c.part_three(k), far);
    share_derivatives(m, d, w, with_second, moments_by_halves{&c});
    return halved_result::done;
}

// dA and (with_second) d2A by the quotient rule, in both advertising regimes.
template <class M>
void ad_price_derivatives(const M& m, const demand_result& d, moment_workspace& w, bool with_second)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    const int32_t nn = n * n;
    const double delta_a = m.a_h - m.a_l;
    const double* dS = w.d_paper_share;
    const double* d2S = w.d2_paper_share;
    double* dA = w.d_ad_price;
    double* d2A = w.d2_ad_price;

    if (m.flag_ad_collusion != 0) {
        // A = a_l + delta_a * R / T with R = 1 - s(0, 2) and T = sum of S(m, 2).
        const double R = d.reach;
        const double T = d.total_readership;
        const double T2 = T * T;
        const double T4 = T2 * T2;
        const double* ds0 = w.d_empty_share;
        const double* d2s0 = w.d2_empty_share;
        double* dT = w.d_total_readership;
        double* d2T = w.d2_total_readership;
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int32_t p = 0; p < n; ++p) sum += dS[j + n * p];
            dT[j] = sum;
        }
        for (int32_t j = 0; j < n; ++j) {
            const double num = -(T * ds0[j]) - dT[j] * R;
            const double g = (num * delta_a) / T2;
            for (int32_t i = 0; i < n; ++i) dA[j + n * i] = g;
        }
        if (!with_second) return;
        for (int32_t jk = 0; jk < nn; ++jk) {
            double sum = 0;
            for (int32_t p = 0; p < n; ++p) sum += d2S[jk + nn * p];
            d2T[jk] = sum;
        }
        for (int32_t j = 0; j < n; ++j) {
            const double num = -(T * ds0[j]) - dT[j] * R;
            for (int32_t k = 0; k < n; ++k) {
                const double d_num = -(T * d2s0[k + n * j]) - dT[k] * ds0[j] - (-ds0[k] * dT[j] + R * d2T[k + n * j]);
                d2A[k + n * j] = ((T2 * d_num - num * 2 * T * dT[k]) * delta_a) / T4;
            }
        }
        for (int32_t i = 1; i < n; ++i)
            for (int32_t jk = 0; jk < nn; ++jk) d2A[jk + nn * i] = d2A[jk];
        return;
    }

    // A(i) = a_l + delta_a * e(i) / S(i) with e(i) = s({i}, 2).
    const double alpha2 = m.alpha * m.alpha;
    const double weight[2] = {1 - m.rho, m.rho};
    const double* s = d.bundle_share;
    const double* S_mix = d.paper_share + 2 * n;
    const double* Sh = w.type_share;
    const double* C = w.type_covariance;
    for (int32_t i = 0; i < n; ++i) {
        const double S = S_mix[i];
        const double S2 = S * S;
        const double S4 = S2 * S2;
        const double e = s[i + 1 + 2 * B];
        const double* de = w.d_exclusive_share + n * i;
        const double* dSi = dS + n * i;
        const double* d2Si = d2S + nn * i;
        for (int32_t j = 0; j < n; ++j) {
            const double num = S * de[j] - dSi[j] * e;
            dA[j + n * i] = (num * delta_a) / S2;
            if (!with_second) continue;
            for (int32_t k = 0; k < n; ++k) {
                // d2 s({i}, 2) / dp(j) dp(k), by the single-set identity.
                double d2e = 0;
                for (int32_t h = 0; h < 2; ++h) {
                    const double eh = s[i + 1 + B * h];
                    const double xj = (i == j ? 1.0 : 0.0) - Sh[j + n * h];
                    const double xk = (i == k ? 1.0 : 0.0) - Sh[k + n * h];
                    d2e += weight[h] * (alpha2 * eh * (xj * xk - C[k + n * (j + n * h)]));
                }
                const double d_num = de[j] * dSi[k] + S * d2e - de[k] * dSi[j] - d2Si[k + n * j] * e;
                d2A[k + n * (j + n * i)] = ((S2 * d_num - num * ((S * 2) * dSi[k])) * delta_a) / S4;
            }
        }
    }
}

}  // namespace

template <class M>
void allocate_moment_workspace(const M& m, const int32_t* bundle_mask, double* moment_storage, moment_workspace& w)
{
    const int32_t n = m.num_paper;
    w.num_paper = n;
    w.num_bundle = m.num_bundle;
    w.bundle_mask = bundle_mask;
    w.moments = moment_storage;
    // One block (one allocation for the host to track), type_share first:
    // free_moment_workspace frees the block through it.
    w.type_share = alloc_doubles(static_cast<int>(moment_workspace_bytes(n) / sizeof(double)));
    w.type_moment2 = w.type_share + 2 * n;
    w.type_covariance = w.type_moment2 + 2 * n * n;
    w.d_paper_share = w.type_covariance + 2 * n * n;
    w.d_exclusive_share = w.d_paper_share + n * n;
    w.d_empty_share = w.d_exclusive_share + n * n;
    w.d2_paper_share = w.d_empty_share + n;
    w.d2_empty_share = w.d2_paper_share + n * n * n;
    w.d_ad_price = w.d2_empty_share + n * n;
    w.d2_ad_price = w.d_ad_price + n * n;
    w.d_total_readership = w.d2_ad_price + n * n * n;
    w.d2_total_readership = w.d_total_readership + n;
}

void free_moment_workspace(moment_workspace& w)
{
    host_free(w.type_share);  // the block of allocate_moment_workspace
    w = moment_workspace{};
}

std::size_t moment_workspace_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    // The twelve arrays above: 2n + 2n^2 + 2n^2 + n^2 + n^2 + n + n^3 + n^2 + n^2 + n^3 + n + n^2 doubles.
    return (2 * n * n * n + 9 * n * n + 4 * n) * sizeof(double);
}

work_status scatter_bundle_shares(const demand_result& d, moment_workspace& w)
{
    const int32_t B = w.num_bundle;
    const double* s = d.bundle_share;
    double* f = w.moments;
    const int32_t* mask = w.bundle_mask;
    return in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t b = begin; b < end; ++b) {
            const int32_t c = mask[b];
            f[2 * c] = s[b];
            f[2 * c + 1] = s[b + B];
        }
    });
}

template <class M>
work_status share_moments(const M& m, const demand_result& d, moment_workspace& w, bool with_second)
{
    if (superset_sums(w.num_paper, w.moments) == work_status::interrupted) return work_status::interrupted;
    share_derivatives(m, d, w, with_second, moments_in_place{w.moments});
    return work_status::complete;
}

template <class M>
work_status moment_pricing_system(const M& m, const demand_result& d, const double* ad_price,
                                  int32_t flag_price_collusion, moment_workspace& w, double* price_foc,
                                  double* price_jacobian, bool with_jacobian)
{
    switch (halved_share_moments(m, d, w, with_jacobian)) {
    case halved_result::interrupted: return work_status::interrupted;
    case halved_result::done: break;
    case halved_result::not_taken:
        if (scatter_bundle_shares(d, w) == work_status::interrupted) return work_status::interrupted;
        if (share_moments(m, d, w, with_jacobian) == work_status::interrupted) return work_status::interrupted;
    }
    ad_price_derivatives(m, d, w, with_jacobian);
    if (price_foc == nullptr) return work_status::complete;
    const mixed_derivatives x{w.d_paper_share, w.d_ad_price, w.d2_paper_share, w.d2_ad_price};
    if (flag_price_collusion == 1)
        joint_conditions(m, d, ad_price, x, price_foc, price_jacobian, with_jacobian);
    else
        competitive_conditions(m, d, ad_price, x, price_foc, price_jacobian, with_jacobian);
    return work_status::complete;
}

#define INSTANTIATE(M)                                                                                   \
    template void allocate_moment_workspace<M>(const M&, const int32_t*, double*, moment_workspace&);    \
    template work_status share_moments<M>(const M&, const demand_result&, moment_workspace&, bool);      \
    template work_status moment_pricing_system<M>(const M&, const demand_result&, const double*, int32_t, \
                                                  moment_workspace&, double*, double*, bool);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
