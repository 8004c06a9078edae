#include "model/set_sums.h"

#include <bit>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NEWSPAPER_SET_SUMS 1
#include <immintrin.h>
#endif

bool vector_sums_available()
{
#ifdef NEWSPAPER_SET_SUMS
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#ifdef NEWSPAPER_SET_SUMS

namespace {

__attribute__((target("avx2"))) inline __m256d add_if(__m256d sum, double term, __m256d member)
{
    // +0.0 where the sign bit of member is clear.
    return _mm256_add_pd(sum, _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_set1_pd(term), member));
}

// The sums of a group of four sets, lane by lane.
struct set_group {
    __m256d c0, c1, m0, m1, v0, v1;
};

template <bool daypart>
__attribute__((target("avx2"))) inline void add_paper(set_group& g, const paper_terms& t, int32_t i, __m256d in)
{
    g.c0 = add_if(g.c0, t.not_tau[i], in);
    g.c1 = add_if(g.c1, t.tau[i], in);
    if constexpr (daypart) {
        g.m1 = add_if(g.m1, t.morning[i], in);
        g.m0 = add_if(g.m0, t.not_morning[i], in);
    }
    g.v0 = add_if(g.v0, t.u0[i], in);
    g.v1 = add_if(g.v1, t.u1[i], in);
}

template <bool daypart>
__attribute__((target("avx2"))) inline void store_utilities(const set_group& g, const paper_terms& t, double* v,
                                                            int32_t B)
{
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    // (c1 - 1) c1 / 2 + (c0 - 1) c0 / 2 same-class pairs, c1 c0 mixed ones.
    const __m256d p_same = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(g.c1, one), g.c1), half),
                                         _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(g.c0, one), g.c0), half));
    __m256d pair_cost = _mm256_add_pd(_mm256_mul_pd(p_same, _mm256_set1_pd(t.gamma_same)),
                                      _mm256_mul_pd(_mm256_mul_pd(g.c1, g.c0), _mm256_set1_pd(t.gamma_diff)));
    if constexpr (daypart) {
        const __m256d p_me = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(g.m0, one), g.m0), half),
                                           _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(g.m1, one), g.m1), half));
        pair_cost = _mm256_add_pd(pair_cost, _mm256_mul_pd(p_me, _mm256_set1_pd(t.gamma_same_me)));
    }
    _mm256_storeu_pd(v, _mm256_sub_pd(g.v0, pair_cost));
    _mm256_storeu_pd(v + B, _mm256_sub_pd(g.v1, pair_cost));
}

// The first papers' share of every sum, by the mask's top bits: start[h] holds
// the sums over the members among papers 0 ... high - 1 of a set whose mask has
// h in its top `high` bits, (1 - tau, tau, u0, u1) and in the time-of-day
// model (1 - morning, morning). Those members come first in paper order, and
// the last of them is the lowest bit of h: start[h] is start[h without that
// bit] plus that paper's terms, one addition a sum, as the scalar loop adds it.
constexpr int32_t table_bits = 10;

template <bool daypart>
struct start_table {
    static constexpr int width = daypart ? 8 : 4;
    int32_t high, low;  // papers in the table, papers added lane by lane
    alignas(32) double start[1 << table_bits][width];
};

template <bool daypart>
void make_start_table(const paper_terms& t, start_table<daypart>& s)
{
    const int32_t n = t.n;
    s.high = n < table_bits ? n : table_bits;
    s.low = n - s.high;
    for (int k = 0; k < s.width; ++k) s.start[0][k] = 0.0;
    for (int32_t h = 1; h < (int32_t{1} << s.high); ++h) {
        const int32_t i = s.high - 1 - std::countr_zero(static_cast<uint32_t>(h));  // the last member
        const double* from = s.start[h & (h - 1)];
        double* to = s.start[h];
        to[0] = from[0] + t.not_tau[i];
        to[1] = from[1] + t.tau[i];
        to[2] = from[2] + t.u0[i];
        to[3] = from[3] + t.u1[i];
        if constexpr (daypart) {
            to[4] = from[4] + t.not_morning[i];
            to[5] = from[5] + t.morning[i];
        }
    }
}

// Four sets from b: their sums over the first papers from the table, and the
// members among the rest moved to the sign bit (then one place further for
// each next paper).
template <bool daypart>
__attribute__((target("avx2"))) inline __m256i start_group(const start_table<daypart>& s,
                                                           const int32_t* bundle_mask, int32_t b, set_group& g)
{
    const __m128i masks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bundle_mask + b));
    alignas(16) int32_t h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_srli_epi32(masks, s.low));
    const __m256d r0 = _mm256_load_pd(s.start[h[0]]), r1 = _mm256_load_pd(s.start[h[1]]),
                  r2 = _mm256_load_pd(s.start[h[2]]), r3 = _mm256_load_pd(s.start[h[3]]);
    const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1),
                  lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
    g.c0 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    g.c1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    g.v0 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    g.v1 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    if constexpr (daypart) {
        const __m128d q0 = _mm_load_pd(s.start[h[0]] + 4), q1 = _mm_load_pd(s.start[h[1]] + 4),
                      q2 = _mm_load_pd(s.start[h[2]] + 4), q3 = _mm_load_pd(s.start[h[3]] + 4);
        g.m0 = _mm256_set_m128d(_mm_unpacklo_pd(q2, q3), _mm_unpacklo_pd(q0, q1));
        g.m1 = _mm256_set_m128d(_mm_unpackhi_pd(q2, q3), _mm_unpackhi_pd(q0, q1));
    } else {
        g.m0 = g.m1 = _mm256_setzero_pd();
    }
    return _mm256_slli_epi64(_mm256_cvtepi32_epi64(masks), 64 - s.low);
}

// Each set's sums start from the table, then add the remaining papers lane by
// lane; two groups of four sets side by side (each sum is a chain of
// additions, and two groups keep twice as many in flight).
template <bool daypart>
__attribute__((target("avx2"))) int32_t utilities_avx2(const paper_terms& t, const int32_t* bundle_mask,
                                                       int32_t begin, int32_t end, int32_t B, double* v)
{
    start_table<daypart> s;
    make_start_table(t, s);
    const int32_t n = t.n;
    int32_t b = begin;
    for (; b + 8 <= end; b += 8) {
        set_group a, c;
        __m256i member_a = start_group(s, bundle_mask, b, a), member_b = start_group(s, bundle_mask, b + 4, c);
        for (int32_t i = s.high; i < n; ++i) {
            add_paper<daypart>(a, t, i, _mm256_castsi256_pd(member_a));
            add_paper<daypart>(c, t, i, _mm256_castsi256_pd(member_b));
            member_a = _mm256_add_epi64(member_a, member_a);
            member_b = _mm256_add_epi64(member_b, member_b);
        }
        store_utilities<daypart>(a, t, v + b, B);
        store_utilities<daypart>(c, t, v + b + 4, B);
    }
    return b - begin;
}

// One pass over the sets for up to 4 * groups papers from p (groups of four
// lanes, three sums each). Three groups keep nine chains of additions in
// flight, enough to hide their latency, in sixteen registers.
template <int groups>
__attribute__((target("avx2"))) void add_pass_avx2(const int32_t* bundle_mask, const double* s0, const double* s1,
                                                   const double* mix, int32_t n, int32_t p, int32_t last_paper,
                                                   int32_t first, int32_t last, double* S)
{
    constexpr int lanes = 4 * groups;
    alignas(32) long long bit[lanes];
    alignas(32) double sum[3][lanes];
    for (int32_t j = 0; j < lanes; ++j) {
        const int32_t i = p + j;
        bit[j] = i < last_paper ? 1LL << (n - 1 - i) : 0;
        for (int k = 0; k < 3; ++k) sum[k][j] = i < last_paper ? S[i + k * n] : 0.0;
    }
    __m256i bits[groups];
    __m256d a[groups][3];
    for (int g = 0; g < groups; ++g) {
        bits[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bit + 4 * g));
        for (int k = 0; k < 3; ++k) a[g][k] = _mm256_load_pd(sum[k] + 4 * g);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t b = first; b < last; ++b) {
        const __m256i set = _mm256_set1_epi64x(bundle_mask[b]);
        const __m256d x[3] = {_mm256_set1_pd(s0[b]), _mm256_set1_pd(s1[b]), _mm256_set1_pd(mix[b - first])};
        for (int g = 0; g < groups; ++g) {
            const __m256d out = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(set, bits[g]), zero));
            for (int k = 0; k < 3; ++k) a[g][k] = _mm256_add_pd(a[g][k], _mm256_andnot_pd(out, x[k]));
        }
    }
    for (int g = 0; g < groups; ++g)
        for (int k = 0; k < 3; ++k) _mm256_store_pd(sum[k] + 4 * g, a[g][k]);
    for (int32_t j = 0; j < lanes && p + j < last_paper; ++j)
        for (int k = 0; k < 3; ++k) S[p + j + k * n] = sum[k][j];
}

__attribute__((target("avx2"))) bool add_shares_avx2(const int32_t* bundle_mask, const double* s0, const double* s1,
                                                     double rho, int32_t n, int32_t first_paper, int32_t last_paper,
                                                     int32_t begin, int32_t end, double* S)
{
    // Every share finite (|x| < inf is false for NaN too).
    const __m256d inf = _mm256_set1_pd(__builtin_inf()), sign = _mm256_set1_pd(-0.0);
    __m256d finite = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int32_t b = begin;
    for (; b + 4 <= end; b += 4) {
        finite = _mm256_and_pd(finite, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(s0 + b)), inf, _CMP_LT_OQ));
        finite = _mm256_and_pd(finite, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(s1 + b)), inf, _CMP_LT_OQ));
    }
    bool all = _mm256_movemask_pd(finite) == 0xF;
    for (; b < end; ++b) all = all && __builtin_isfinite(s0[b]) && __builtin_isfinite(s1[b]);
    if (!all) return false;
    double mix[set_share_block];
    for (b = begin; b < end; ++b) mix[b - begin] = s0[b] * (1 - rho) + s1[b] * rho;
    for (int32_t p = first_paper; p < last_paper; p += 12) {
        if (last_paper - p > 8)
            add_pass_avx2<3>(bundle_mask, s0, s1, mix, n, p, last_paper, begin, end, S);
        else if (last_paper - p > 4)
            add_pass_avx2<2>(bundle_mask, s0, s1, mix, n, p, last_paper, begin, end, S);
        else
            add_pass_avx2<1>(bundle_mask, s0, s1, mix, n, p, last_paper, begin, end, S);
    }
    return true;
}

}  // namespace

int32_t set_utilities(const paper_terms& t, const int32_t* bundle_mask, int32_t begin, int32_t end, int32_t B,
                      double* v)
{
    if (!vector_sums_available()) return 0;
    return t.not_morning ? utilities_avx2<true>(t, bundle_mask, begin, end, B, v)
                         : utilities_avx2<false>(t, bundle_mask, begin, end, B, v);
}

bool add_set_shares(const int32_t* bundle_mask, const double* s0, const double* s1, double rho, int32_t n,
                    int32_t first_paper, int32_t last_paper, int32_t begin, int32_t end, double* S)
{
    return end - begin <= set_share_block && vector_sums_available() &&
           add_shares_avx2(bundle_mask, s0, s1, rho, n, first_paper, last_paper, begin, end, S);
}

#else

int32_t set_utilities(const paper_terms&, const int32_t*, int32_t, int32_t, int32_t, double*) { return 0; }
bool add_set_shares(const int32_t*, const double*, const double*, double, int32_t, int32_t, int32_t, int32_t, int32_t,
                    double*)
{
    return false;
}

#endif

// Reading sets by halves: plain loops over arrays, compiled once for any
// x86-64 and once with AVX2 (four lanes); the same operations in the same
// order either way (no contraction into fused operations), so the same bits.
namespace {

template <bool daypart>
[[gnu::always_inline]] inline void half_utilities_body(const half_sums& h, const l_terms& l, int32_t count,
                                                       double* __restrict v0, double* __restrict v1)
{
    const double gs = l.gamma_same, gd = l.gamma_diff, gme = l.gamma_same_me;
    const double* __restrict lc0 = l.c0;
    const double* __restrict lc1 = l.c1;
    const double* __restrict lv0 = l.v0;
    const double* __restrict lv1 = l.v1;
    const double* __restrict lm0 = l.m0;
    const double* __restrict lm1 = l.m1;
    for (int32_t k = 0; k < count; ++k) {
        const double c0 = h.c0 + lc0[k], c1 = h.c1 + lc1[k];
        const double p_same = (c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5;
        double pair_cost = p_same * gs + c1 * c0 * gd;
        if constexpr (daypart) {
            const double m0 = h.m0 + lm0[k], m1 = h.m1 + lm1[k];
            const double p_me = (m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5;
            pair_cost = pair_cost + p_me * gme;
        }
        const double u0 = (h.v0 + lv0[k]) - pair_cost, u1 = (h.v1 + lv1[k]) - pair_cost;
        v0[k] = u0;
        v1[k] = u1;
    }
}

// The larger of *largest and the largest of v[0 ... count - 1] (NaN passed over).
inline void largest_of(const double* v, int32_t count, double* largest)
{
    double x = *largest;
    for (int32_t k = 0; k < count; ++k) x = v[k] > x ? v[k] : x;
    *largest = x;
}

[[gnu::always_inline]] inline void add_to_columns_body(const double* __restrict e, int32_t count,
                                                       double* __restrict L, double* __restrict row)
{
    double r[16];
    for (int q = 0; q < 16; ++q) r[q] = row[q];
    for (int32_t k = 0; k < count; k += 16)
        for (int q = 0; q < 16; ++q) {
            r[q] += e[k + q];
            L[k + q] += e[k + q];
        }
    for (int q = 0; q < 16; ++q) row[q] = r[q];
}

#ifdef NEWSPAPER_SET_SUMS
// The largest in four lanes: max(x, m) is x > m ? x : m in each lane, the
// scalar rule; the largest of a set of values does not depend on the order.
__attribute__((target("avx2"))) void largest_of_avx2(const double* v, int32_t count, double* largest)
{
    __m256d m = _mm256_set1_pd(*largest);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) m = _mm256_max_pd(_mm256_loadu_pd(v + k), m);
    alignas(32) double lane[4];
    _mm256_store_pd(lane, m);
    double x = *largest;
    for (int j = 0; j < 4; ++j) x = lane[j] > x ? lane[j] : x;
    for (; k < count; ++k) x = v[k] > x ? v[k] : x;
    *largest = x;
}
__attribute__((target("avx2"))) void half_utilities_avx2_plain(const half_sums& h, const l_terms& l, int32_t count,
                                                               double* v0, double* v1, double* v_max)
{
    half_utilities_body<false>(h, l, count, v0, v1);
    largest_of_avx2(v0, count, v_max);
    largest_of_avx2(v1, count, v_max + 1);
}
__attribute__((target("avx2"))) void half_utilities_avx2_daypart(const half_sums& h, const l_terms& l,
                                                                 int32_t count, double* v0, double* v1,
                                                                 double* v_max)
{
    half_utilities_body<true>(h, l, count, v0, v1);
    largest_of_avx2(v0, count, v_max);
    largest_of_avx2(v1, count, v_max + 1);
}
__attribute__((target("avx2"))) void add_to_columns_avx2(const double* e, int32_t count, double* L, double* row)
{
    add_to_columns_body(e, count, L, row);
}
#endif

}  // namespace

void half_set_utilities(const half_sums& h, const l_terms& l, int32_t count, double* v0, double* v1, double* v_max)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        if (l.m0)
            half_utilities_avx2_daypart(h, l, count, v0, v1, v_max);
        else
            half_utilities_avx2_plain(h, l, count, v0, v1, v_max);
        return;
    }
#endif
    if (l.m0)
        half_utilities_body<true>(h, l, count, v0, v1);
    else
        half_utilities_body<false>(h, l, count, v0, v1);
    largest_of(v0, count, v_max);
    largest_of(v1, count, v_max + 1);
}

void add_to_columns(const double* e, int32_t count, double* L, double* row)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        add_to_columns_avx2(e, count, L, row);
        return;
    }
#endif
    add_to_columns_body(e, count, L, row);
}


namespace {
[[gnu::always_inline]] inline void scale_shares_body(double* __restrict s0, double* __restrict s1,
                                                     double* __restrict mix, int32_t count, double r0, double r1,
                                                     double rho)
{
    for (int32_t k = 0; k < count; ++k) {
        const double a = s0[k] * r0, b = s1[k] * r1;
        s0[k] = a;
        s1[k] = b;
        mix[k] = (1 - rho) * a + rho * b;
    }
}
#ifdef NEWSPAPER_SET_SUMS
// The same products and sums four lanes at a time, the mix column by
// streaming stores (nothing reads it again soon) from its first 32-byte
// boundary, the sets before it and after the last group of four as above.
__attribute__((target("avx2"))) void scale_shares_avx2(double* s0, double* s1, double* mix, int32_t count, double r0,
                                                       double r1, double rho)
{
    int32_t k = 0;
    while (k < count && (reinterpret_cast<std::uintptr_t>(mix + k) & 31) != 0) ++k;
    scale_shares_body(s0, s1, mix, k, r0, r1, rho);
    const __m256d v0 = _mm256_set1_pd(r0), v1 = _mm256_set1_pd(r1), w0 = _mm256_set1_pd(1 - rho),
                  w1 = _mm256_set1_pd(rho);
    for (; k + 4 <= count; k += 4) {
        const __m256d a = _mm256_mul_pd(_mm256_loadu_pd(s0 + k), v0), b = _mm256_mul_pd(_mm256_loadu_pd(s1 + k), v1);
        _mm256_storeu_pd(s0 + k, a);
        _mm256_storeu_pd(s1 + k, b);
        _mm256_stream_pd(mix + k, _mm256_add_pd(_mm256_mul_pd(w0, a), _mm256_mul_pd(w1, b)));
    }
    _mm_sfence();
    scale_shares_body(s0 + k, s1 + k, mix + k, count - k, r0, r1, rho);
}
#endif
}  // namespace

void scale_shares(double* s0, double* s1, double* mix, int32_t count, double r0, double r1, double rho)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        scale_shares_avx2(s0, s1, mix, count, r0, r1, rho);
        return;
    }
#endif
    scale_shares_body(s0, s1, mix, count, r0, r1, rho);
}

namespace {
// The masks of `bits` bits size by size, each size in lexicographic order of
// its papers (masks descending); start[size] the first of each.
void masks_by_size(int32_t bits, int32_t* out, int32_t* start)
{
    int32_t count = 0;
    for (int32_t k = 0; k <= bits; ++k) {
        start[k] = count;
        for (int32_t mask = (int32_t{1} << bits) - 1; mask >= 0; --mask)
            if (std::popcount(static_cast<uint32_t>(mask)) == k) out[count++] = mask;
    }
    start[bits + 1] = count;
}
}  // namespace

void make_set_halves(int32_t n, set_halves& t)
{
    t.n = n;
    t.low = n / 2 < most_low_papers ? n / 2 : most_low_papers;
    t.high = n - t.low;
    t.width = int32_t{1} << t.low;
    t.rows = int32_t{1} << t.high;
    t.parts = t.rows / 4 < most_halved_parts ? t.rows / 4 : most_halved_parts;
    t.rows_per_part = t.rows / t.parts;
    for (int32_t a = 0; a <= n; ++a) {
        t.choose[a][0] = 1;
        for (int32_t b = 1; b <= n; ++b) t.choose[a][b] = a == 0 ? 0 : t.choose[a - 1][b - 1] + t.choose[a - 1][b];
    }
    t.size_start[0] = 0;
    for (int32_t k = 0; k <= n; ++k) t.size_start[k + 1] = t.size_start[k] + t.choose[n][k];
    masks_by_size(t.low, t.l_mask, t.run_start);
    for (int32_t j = 0; j < t.width; ++j) {
        int32_t r = 0;
        for (int32_t q = 0; q < t.low; ++q) r |= ((t.l_mask[j] >> q) & 1) << (t.low - 1 - q);
        t.reversed[j] = r;
    }
    // Each part's first runs: the sets of every earlier row counted by size.
    int64_t next[most_halved_papers + 1];
    for (int32_t size = 0; size <= n; ++size) next[size] = t.size_start[size];
    for (int32_t k = 0; k < t.parts; ++k) {
        for (int32_t size = 0; size <= n; ++size) t.part_next[k][size] = next[size];
        for (int32_t r = 0; r < t.rows_per_part; ++r) {
            const int32_t p = std::popcount(static_cast<uint32_t>(t.rows - 1 - k * t.rows_per_part - r));
            for (int32_t size = 0; size <= t.low; ++size) next[p + size] += t.choose[t.low][size];
        }
    }
}

bool masks_by_halves(const set_halves& t, const int32_t* bundle_mask)
{
    const int32_t n = t.n;
    for (int32_t k = 0; k <= n; ++k) {
        // The first set of size k holds papers 0 ... k - 1, the last n - k ... n - 1.
        const int32_t first = static_cast<int32_t>(((int64_t{1} << k) - 1) << (n - k));
        const int32_t last = static_cast<int32_t>((int64_t{1} << k) - 1);
        if (bundle_mask[t.size_start[k]] != first || bundle_mask[t.size_start[k + 1] - 1] != last) return false;
    }
    return true;
}

void first_runs(const set_halves& t, int32_t k, int64_t* next)
{
    for (int32_t size = 0; size <= t.n; ++size) next[size] = t.part_next[k][size];
}

namespace {
[[gnu::always_inline]] inline void add_doubles_body(double* __restrict to, const double* __restrict from, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) to[k] += from[k];
}
#ifdef NEWSPAPER_SET_SUMS
__attribute__((target("avx2"))) void add_doubles_avx2(double* to, const double* from, int32_t count)
{
    add_doubles_body(to, from, count);
}
#endif
}  // namespace

void add_doubles(double* to, const double* from, int32_t count)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        add_doubles_avx2(to, from, count);
        return;
    }
#endif
    add_doubles_body(to, from, count);
}

namespace {
// Bits j and j + 1 in one pass: a = f(c), b = f(c | j), x = f(c | j + 1),
// y = f(c | j | j + 1); bit j adds b to a and y to x, then bit j + 1 adds x
// to a and y to b.
[[gnu::always_inline]] inline void superset_bit_pair(double* __restrict f, int32_t count, int32_t j)
{
    const int32_t quarter = 2 << j;  // doubles from c to c | bit j
    for (int32_t base = 0; base < 2 * count; base += 4 * quarter)
        for (int32_t q = 0; q < quarter; ++q) {
            double* p = f + base + q;
            const double y = p[3 * quarter];
            const double x = p[2 * quarter] + y;
            const double b = p[quarter];
            p[0] = (p[0] + b) + x;
            p[quarter] = b + y;
            p[2 * quarter] = x;
        }
}

[[gnu::always_inline]] inline void superset_bit(double* __restrict f, int32_t count, int32_t j)
{
    const int32_t half = 2 << j;
    for (int32_t base = 0; base < 2 * count; base += 2 * half)
        for (int32_t q = 0; q < half; ++q) f[base + q] += f[base + half + q];
}

[[gnu::always_inline]] inline void row_superset_sums_body(double* f, int32_t bits)
{
    const int32_t count = int32_t{1} << bits;
    int32_t j = 0;
    for (; j + 2 <= bits; j += 2) superset_bit_pair(f, count, j);
    if (j < bits) superset_bit(f, count, j);
}

#ifdef NEWSPAPER_SET_SUMS
// Bits 0 and 1 of four masks c ... c + 3 in two registers (both types of two
// masks each), then the other bits as above.
__attribute__((target("avx2"))) void row_superset_sums_avx2(double* f, int32_t bits)
{
    const int32_t count = int32_t{1} << bits;
    for (int32_t c = 0; c < count; c += 4) {
        const __m256d v = _mm256_loadu_pd(f + 2 * c), w = _mm256_loadu_pd(f + 2 * c + 4);
        // bit 0: f(c) += f(c + 1), f(c + 2) += f(c + 3): low half += high half
        const __m256d v1 = _mm256_blend_pd(_mm256_add_pd(v, _mm256_permute2f128_pd(v, v, 0x01)), v, 0xC);
        const __m256d w1 = _mm256_blend_pd(_mm256_add_pd(w, _mm256_permute2f128_pd(w, w, 0x01)), w, 0xC);
        // bit 1: f(c) += f(c + 2), f(c + 1) += f(c + 3)
        _mm256_storeu_pd(f + 2 * c, _mm256_add_pd(v1, w1));
        _mm256_storeu_pd(f + 2 * c + 4, w1);
    }
    int32_t j = 2;
    for (; j + 2 <= bits; j += 2) superset_bit_pair(f, count, j);
    if (j < bits) superset_bit(f, count, j);
}
#endif
}  // namespace

void row_superset_sums(double* f, int32_t bits)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        row_superset_sums_avx2(f, bits);
        return;
    }
#endif
    row_superset_sums_body(f, bits);
}

namespace {
[[gnu::always_inline]] inline void double_into(double* a, int32_t low, const double* term)
{
    for (int32_t q = 0; q < low; ++q) {
        const int32_t half = int32_t{1} << q;
        const double x = term[q];
        double* __restrict to = a + half;
        const double* __restrict from = a;
        for (int32_t k = 0; k < half; ++k) to[k] = from[k] + x;
    }
}

[[gnu::always_inline]] inline void row_chains_body(const half_sums& h, const low_paper_terms& p, int32_t low,
                                                   double* c0, double* c1, double* m0, double* m1, double* v0,
                                                   double* v1)
{
    c0[0] = h.c0;
    c1[0] = h.c1;
    v0[0] = h.v0;
    v1[0] = h.v1;
    double_into(c0, low, p.c0);
    double_into(c1, low, p.c1);
    double_into(v0, low, p.v0);
    double_into(v1, low, p.v1);
    if (m0) {
        m0[0] = h.m0;
        m1[0] = h.m1;
        double_into(m0, low, p.m0);
        double_into(m1, low, p.m1);
    }
}
#ifdef NEWSPAPER_SET_SUMS
__attribute__((target("avx2"))) void row_chains_avx2(const half_sums& h, const low_paper_terms& p, int32_t low,
                                                     double* c0, double* c1, double* m0, double* m1, double* v0,
                                                     double* v1)
{
    row_chains_body(h, p, low, c0, c1, m0, m1, v0, v1);
}
#endif
}  // namespace

void row_chains(const half_sums& h, const low_paper_terms& p, int32_t low, double* c0, double* c1, double* m0,
                double* m1, double* v0, double* v1)
{
#ifdef NEWSPAPER_SET_SUMS
    if (vector_sums_available()) {
        row_chains_avx2(h, p, low, c0, c1, m0, m1, v0, v1);
        return;
    }
#endif
    row_chains_body(h, p, low, c0, c1, m0, m1, v0, v1);
}

void gather_doubles(double* dst, const double* src, const int32_t* index, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) dst[k] = src[index[k]];
}
