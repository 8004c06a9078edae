/*
 * Draws households' types and reading sets from a market's logit probabilities and computes the
 * exact shares those draws approximate. simulate_market turns log probabilities into one running
 * sum per type, adding up the aggregates in the same pass, then searches those sums once per
 * household. Each draw is a pure function of seed, market, household and stream.
 */
#include "estimate/simulate.h"

#include <cmath>

#include "estimate/reading_sets.h"
#include "model/demand.h"
#include "model/host_seam.h"
#include "model/market.h"

uint64_t splitmix64_step(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t counter_bits(uint64_t seed, uint64_t market, uint64_t household, uint64_t stream)
{
    // Each key is mixed in before the next is XORed, so swapping, say, market and household gives
    // different bits.
    return splitmix64_step(splitmix64_step(splitmix64_step(splitmix64_step(seed) ^ market) ^ household) ^ stream);
}

double counter_uniform(uint64_t seed, uint64_t market, uint64_t household, uint64_t stream)
{
    // Keeping the top 53 bits makes the conversion to double exact and u at most 1 - 2^-53. So u <
    // 1 always holds and u < 0 never does, which makes shares of 0 and 1 exact.
    return static_cast<double>(counter_bits(seed, market, household, stream) >> 11) * 0x1.0p-53;
}

std::size_t simulate_market_bytes(int32_t num_paper)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    // Must match the two allocations in simulate_market: for n = 3, B = 8, that is 54 doubles and
    // 8 int32s, 464 bytes.
    return (2 * n + 2 * B + 2 * B + 2 * B) * sizeof(double) + B * sizeof(int32_t);
}

template <class M>
work_status simulate_market(const M& m, uint64_t seed, uint64_t market_index, double recorded,
                            const simulated_market& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    int32_t* mask = alloc_int32s(B);
    double* block = alloc_doubles(2 * n + 6 * B);
    double* mean_utility = block;
    double* bundle_utility = mean_utility + 2 * n;
    double* log_p = bundle_utility + 2 * B;
    double* cumulative = log_p + 2 * B;
    work_status s = build_bundle_masks(n, mask);
    if (s == work_status::complete) s = set_log_probabilities(m, mask, mean_utility, bundle_utility, log_p);
    if (s == work_status::interrupted) {
        host_free(block);
        host_free(mask);
        return s;
    }
    // The model's aggregates, over the mix of the two types.
    for (int32_t e = 0; e < n * n; ++e) out.co_readership[e] = 0;
    double empty = 0;
    for (int h = 0; h < 2; ++h) {
        double total = 0;
        const double type_share = h == 1 ? m.rho : 1 - m.rho;
        for (int32_t b = 0; b < B; ++b) {
            const double q = std::exp(log_p[b + B * h]);
            total += q;
            cumulative[b + B * h] = total;
            const double w = type_share * q;
            if (b == 0) empty += w;
            for (int32_t i = 0; i < n; ++i) {
                if (((mask[b] >> (n - 1 - i)) & 1) == 0) continue;
                // j runs over i as well, so the diagonal collects each paper's own share, read out
                // below.
                for (int32_t j = 0; j < n; ++j)
                    if (((mask[b] >> (n - 1 - j)) & 1) != 0) out.co_readership[i + n * j] += w;
            }
        }
    }
    for (int32_t i = 0; i < n; ++i) out.share[i] = out.co_readership[i + n * i];
    out.reach[0] = 1 - empty;

    for (int64_t k = 0; k < out.households; ++k) {
        // The mask test polls at k = 0 and then at every poll_interval-th household, provided the
        // interval is a power of two. After an interrupt the aggregates are complete but
        // households from k on are unwritten.
        if ((k & (poll_interval - 1)) == 0 && host_interrupt_pending()) {
            s = work_status::interrupted;
            break;
        }
        const uint64_t h = static_cast<uint64_t>(k);
        const int type = counter_uniform(seed, market_index, h, stream_type) < m.rho ? 1 : 0;
        const double u = counter_uniform(seed, market_index, h, stream_set);
        const double* c = cumulative + B * type;
        // The first set whose cumulative probability exceeds u; the last set
        // with positive probability when rounding leaves the total below u.
        int32_t lo = 0, hi = B - 1;
        // The strict comparison skips sets of zero probability: with sums 0.2, 0.5, 0.5, 1 and u =
        // 0.5, lo goes 0, 2, 3 and the fourth set is drawn.
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (u < c[mid])
                hi = mid;
            else
                lo = mid + 1;
        }
        while (lo > 0 && !(c[lo] > c[lo - 1])) --lo;
        out.mask[k] = mask[lo];
        // Recording has its own stream, so changing the recorded share hides or reveals types
        // without altering any drawn type or set.
        const bool seen = counter_uniform(seed, market_index, h, stream_recorded) < recorded;
        out.type[k] = seen ? type : NAN;
    }
    host_free(block);
    host_free(mask);
    return s;
}

#define INSTANTIATE(M) \
    template work_status simulate_market<M>(const M&, uint64_t, uint64_t, double, const simulated_market&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
