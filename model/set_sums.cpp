#include "model/set_sums.h"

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

template <bool daypart>
__attribute__((target("avx2"))) int32_t utilities_avx2(const paper_terms& t, const int32_t* bundle_mask,
                                                       int32_t begin, int32_t end, int32_t B, double* v)
{
    const int32_t n = t.n;
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5), same = _mm256_set1_pd(t.gamma_same),
                  diff = _mm256_set1_pd(t.gamma_diff), same_me = _mm256_set1_pd(t.gamma_same_me);
    int32_t b = begin;
    for (; b + 4 <= end; b += 4) {
        // Paper i is bit n - 1 - i: moved to the sign bit, then one place
        // further for each next paper.
        __m256i member = _mm256_slli_epi64(
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bundle_mask + b))), 64 - n);
        __m256d c0 = _mm256_setzero_pd(), c1 = c0, m0 = c0, m1 = c0, v0 = c0, v1 = c0;
        for (int32_t i = 0; i < n; ++i) {
            const __m256d in = _mm256_castsi256_pd(member);
            c0 = add_if(c0, t.not_tau[i], in);
            c1 = add_if(c1, t.tau[i], in);
            if constexpr (daypart) {
                m1 = add_if(m1, t.morning[i], in);
                m0 = add_if(m0, t.not_morning[i], in);
            }
            v0 = add_if(v0, t.u0[i], in);
            v1 = add_if(v1, t.u1[i], in);
            member = _mm256_add_epi64(member, member);
        }
        // (c1 - 1) c1 / 2 + (c0 - 1) c0 / 2 same-class pairs, c1 c0 mixed ones.
        const __m256d p_same = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(c1, one), c1), half),
                                             _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(c0, one), c0), half));
        __m256d pair_cost = _mm256_add_pd(_mm256_mul_pd(p_same, same), _mm256_mul_pd(_mm256_mul_pd(c1, c0), diff));
        if constexpr (daypart) {
            const __m256d p_me = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(m0, one), m0), half),
                                               _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(m1, one), m1), half));
            pair_cost = _mm256_add_pd(pair_cost, _mm256_mul_pd(p_me, same_me));
        }
        _mm256_storeu_pd(v + b, _mm256_sub_pd(v0, pair_cost));
        _mm256_storeu_pd(v + b + B, _mm256_sub_pd(v1, pair_cost));
    }
    return b - begin;
}

// One pass over the sets for up to eight papers from p (two groups of four
// lanes, three sums each; a pass of at most four papers runs the first group
// alone).
template <bool two_groups>
__attribute__((target("avx2"))) void add_pass_avx2(const int32_t* bundle_mask, const double* s0, const double* s1,
                                                   const double* mix, int32_t n, int32_t p, int32_t last_paper,
                                                   int32_t first, int32_t last, double* S)
{
    alignas(32) long long bit[8];
    alignas(32) double sum[3][8];
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t i = p + j;
        bit[j] = i < last_paper ? 1LL << (n - 1 - i) : 0;
        for (int k = 0; k < 3; ++k) sum[k][j] = i < last_paper ? S[i + k * n] : 0.0;
    }
    const __m256i bit_a = _mm256_load_si256(reinterpret_cast<const __m256i*>(bit)),
                  bit_b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bit + 4)), zero = _mm256_setzero_si256();
    __m256d a0 = _mm256_load_pd(sum[0]), a1 = _mm256_load_pd(sum[1]), a2 = _mm256_load_pd(sum[2]),
            b0 = _mm256_load_pd(sum[0] + 4), b1 = _mm256_load_pd(sum[1] + 4), b2 = _mm256_load_pd(sum[2] + 4);
    for (int32_t b = first; b < last; ++b) {
        const __m256i set = _mm256_set1_epi64x(bundle_mask[b]);
        const __m256d x0 = _mm256_set1_pd(s0[b]), x1 = _mm256_set1_pd(s1[b]), xm = _mm256_set1_pd(mix[b - first]);
        const __m256d out_a = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(set, bit_a), zero));
        a0 = _mm256_add_pd(a0, _mm256_andnot_pd(out_a, x0));
        a1 = _mm256_add_pd(a1, _mm256_andnot_pd(out_a, x1));
        a2 = _mm256_add_pd(a2, _mm256_andnot_pd(out_a, xm));
        if constexpr (two_groups) {
            const __m256d out_b = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(set, bit_b), zero));
            b0 = _mm256_add_pd(b0, _mm256_andnot_pd(out_b, x0));
            b1 = _mm256_add_pd(b1, _mm256_andnot_pd(out_b, x1));
            b2 = _mm256_add_pd(b2, _mm256_andnot_pd(out_b, xm));
        }
    }
    _mm256_store_pd(sum[0], a0);
    _mm256_store_pd(sum[1], a1);
    _mm256_store_pd(sum[2], a2);
    _mm256_store_pd(sum[0] + 4, b0);
    _mm256_store_pd(sum[1] + 4, b1);
    _mm256_store_pd(sum[2] + 4, b2);
    for (int32_t j = 0; j < 8 && p + j < last_paper; ++j)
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
    for (int32_t p = first_paper; p < last_paper; p += 8) {
        if (last_paper - p > 4)
            add_pass_avx2<true>(bundle_mask, s0, s1, mix, n, p, last_paper, begin, end, S);
        else
            add_pass_avx2<false>(bundle_mask, s0, s1, mix, n, p, last_paper, begin, end, S);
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
