// Reading-set probabilities and features for estimation and simulation: the
// utilities of model/demand.cpp, the logit in logs (so that a far start
// underflows nothing), and the features z(b) that the utilities are linear in.
#pragma once
#include <cstdint>

#include "model/market.h"
#include "model/work_status.h"

// Pair counts among the features: same affiliation, mixed, [same time of day].
template <class M> inline constexpr int32_t pair_feature_count = is_daypart<M> ? 3 : 2;

// z(b): the membership of each paper, then the pair counts, in the
// operations of compute_bundle_utility (z has n + pair_feature_count<M> values).
template <class M> void set_features(const M& m, int32_t mask, double* z);

// log P(b | h) of every set at b + B*h, h = 0, 1, from the record's
// utilities; bundle_utility (2B) and mean_utility (2n) are working arrays.
template <class M>
work_status set_log_probabilities(const M& m, const int32_t* bundle_mask, double* mean_utility,
                                  double* bundle_utility, double* log_probability);
