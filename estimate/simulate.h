// Reading choices drawn from the model, the same on every machine.
//
// Draws come from a counter-based generator: the uniform number of stream s
// of household h of market k under seed S is
//     u = (mix(mix(mix(mix(S) ^ k) ^ h) ^ s) >> 11) * 2^-53,
// mix the SplitMix64 step (add 0x9e3779b97f4a7c15, then the finalizer with
// the multipliers 0xbf58476d1ce4e5b9 and 0x94d049bb133111eb). No state is
// carried from one draw to the next, so a household's draws depend neither
// on the order of the work nor on the number of threads. Stream 0 draws the
// type (1 when u < rho), stream 1 the reading set (the first set in the order
// of build_bundle_masks whose cumulative probability exceeds u), stream 2
// whether the type is recorded (when u < the share recorded).
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/work_status.h"

// One SplitMix64 step: the finalizer of z + 0x9e3779b97f4a7c15.
uint64_t splitmix64_step(uint64_t z);
uint64_t counter_bits(uint64_t seed, uint64_t market, uint64_t household, uint64_t stream);
double counter_uniform(uint64_t seed, uint64_t market, uint64_t household, uint64_t stream);

enum draw_stream : uint64_t { stream_type = 0, stream_set = 1, stream_recorded = 2 };

struct simulated_market {
    int64_t households;
    double* type;           // households: 0, 1, or NaN when not recorded
    double* mask;           // households: the reading set as a bitmask (paper i is bit n - 1 - i)
    double* share;          // n: the model's share of households reading each paper
    double* co_readership;  // n x n: the model's share reading both papers (the diagonal: each paper)
    double* reach;          // 1: the model's share reading any paper
};

// Working bytes of simulate_market for n papers.
std::size_t simulate_market_bytes(int32_t num_paper);

// Draws `households` households of the market record m (prices set), the
// k-th market of the call under seed, each type recorded with probability
// recorded.
template <class M>
work_status simulate_market(const M& m, uint64_t seed, uint64_t market_index, double recorded,
                            const simulated_market& out);
