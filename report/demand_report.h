// Demand at given prices and the seven demand reports of the demand plug-ins.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/demand.h"

// Data of the seven result matrices, in the order the driver fills them; null
// for a result that the call does not return, which is then not computed.
struct demand_outputs {
    double* paper_share;            // n x 3
    double* nonempty_bundle_share;  // (B - 1) x 3
    double* reach_tau0;             // 2 x 1
    double* reach_tau1;             // 2 x 1
    double* bundle_composition;     // (B - 1) x n
    double* bundle_utility;         // B x 2; also the working utilities when given
    double* nonreader_share;        // 3 x 1
};

// Prices come as one per affiliation (flag_fullvector 0: every tau must be 0
// or 1) or one per paper (flag_fullvector 1). Ends early when an interrupt is
// pending; the outputs are then partly written.
template <class M>
work_status evaluate_demand(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                            const demand_outputs& out);

// The first three reports alone (reach_tau0, reach_tau1, paper_share) by class
// counts, in polynomial time: every tau (and morning value) must be exactly 0
// or 1 (class_counts_apply). The other pointers of out are not used; null
// ones among the three are not written.
// Below this many papers the enumeration is faster (bench/README.md), and the
// plug-ins keep it.
inline constexpr int32_t CLASS_COUNT_MIN_DEMAND_PAPER = 6;
template <class M>
work_status evaluate_demand_by_class_counts(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                                            const demand_outputs& out);

template <class M>
work_status write_demand_outputs(double nan_value, const M& m, const int32_t* bundle_mask,
                                 const double* bundle_utility, const demand_result& d, const demand_outputs& out);

// Bytes of the working store of evaluate_demand for n papers: every array it
// allocates, all alive at once. With the utilities returned (result 6) their
// result matrix serves as the working array.
std::size_t demand_working_bytes(int32_t num_paper, bool utility_returned);
// The same by class counts.
template <class M>
std::size_t demand_class_count_bytes(const M& m);
