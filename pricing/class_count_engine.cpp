// The class-count engine (pricing/class_count_ownership.h) behind the engine
// table: any owners and advertising groups, where every tau (and morning
// value) is exactly 0 or 1.
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/engine.h"

namespace {

// The record variant in w must already hold an M. When the caller passes group ids, w.counts keeps
// that pointer rather than a copy, so the array must outlive the workspace. Otherwise the ids are
// built here and w.ad_group owns them.
template <class M> work_status allocate_counts(engine_workspace& w, const ad_groups& g)
{
    const M& m = std::get<M>(w.record);
    const int32_t n = m.num_paper;
    w.num_paper = n;
    w.num_bundle = n + 1;
    w.by_groups = false;
    w.ad_group = nullptr;
    if (g.ad_group != nullptr) {
        allocate_class_count_ownership(m, g.num_group, g.ad_group, w.counts);
    } else {
        w.ad_group = alloc_int32s(n);
        const int32_t G = regime_ids(n, m.flag_ad_collusion, w.ad_group);
        allocate_class_count_ownership(m, G, w.ad_group, w.counts);
    }
    // These pointers alias arrays owned by w.counts, so later calls refill them in place, and they
    // are valid only until release_counts.
    w.price = w.counts.price;
    w.demand = w.counts.demand;
    w.ad_price = w.counts.ad_price;
    w.moments.num_paper = n;
    w.moments.d_paper_share = w.counts.d_paper_share;
    w.moments.type_covariance = w.counts.type_covariance;
    w.moments.d_empty_share = w.counts.d_empty_share;
    w.d_ad_price = w.counts.d_ad_price;
    w.d2_ad_price = nullptr;
    return work_status::complete;
}

// Without caller ids the null passed on makes the sizing treat one group as the whole market and
// any other number as one group per paper. The extra n integers are the id array that
// allocate_counts makes in that case.
template <class M> std::size_t bytes_counts(const engine_workspace& w, const ad_groups& g)
{
    const M& m = std::get<M>(w.record);
    const int32_t n = m.num_paper;
    if (g.ad_group != nullptr) return class_count_ownership_bytes(m, g.num_group, g.ad_group);
    const int32_t G = regime_id_count(n, m.flag_ad_collusion);
    return static_cast<std::size_t>(n) * sizeof(int32_t) + class_count_ownership_bytes(m, G, nullptr);
}

// w.ad_group is non-null only when allocate_counts built the ids, so a caller's array is not freed
// here.
void release_counts(engine_workspace& w)
{
    free_class_count_ownership(w.counts);
    host_free(w.ad_group);
}

template <class M> work_status demand_counts(engine_workspace& w, const double* price)
{
    if (host_interrupt_pending()) return work_status::interrupted;
    class_count_ownership_values(std::get<M>(w.record), price, w.counts);
    // The struct is copied again because reach is a plain number inside it; the share arrays are
    // shared through pointers.
    w.demand = w.counts.demand;
    return work_status::complete;
}

// Needs demand_counts first, as the derivatives are taken at the prices and shares it left in
// w.counts.
template <class M> work_status responses_counts(engine_workspace& w)
{
    class_count_ownership_derivatives(std::get<M>(w.record), w.counts);
    return work_status::complete;
}

// Reads the results of both demand_counts and responses_counts at the current prices. A null
// jacobian asks for the conditions alone.
template <class M>
void conditions_counts(engine_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                       double* jacobian)
{
    class_count_ownership_conditions(std::get<M>(w.record), w.counts, o.num_owner, o.owner, cost, condition,
                                     jacobian);
}

work_status log_partition_counts(const engine_workspace& w, double* log_z)
{
    for (int32_t h = 0; h < 2; ++h) log_z[h] = class_count_log_partition(w.counts, h);
    return work_status::complete;
}

// The engine keeps the digits of small changes the same way as the
// enumeration (class_count_surplus_change, in the record's alpha); after a
// large move the workspace is left at new_price.
template <class M> work_status surplus_change_counts(engine_workspace& w, double, const double* new_price, double* change)
{
    if (host_interrupt_pending()) return work_status::interrupted;
    class_count_surplus_change(std::get<M>(w.record), w.counts, new_price, change);
    // A large move recomputes demand at new_price, so the copy, with its reach, must follow. After
    // a small move this copies unchanged values.
    w.demand = w.counts.demand;
    return work_status::complete;
}

}  // namespace

template <class M> engine_table class_count_engine()
{
    return {.kind = engine_kind::class_counts,
            .reading_set_arrays = false,
            .second_ad_price = false,
            .allocate = allocate_counts<M>,
            .bytes = bytes_counts<M>,
            .demand = demand_counts<M>,
            .responses = responses_counts<M>,
            .conditions = conditions_counts<M>,
            .log_partition = log_partition_counts,
            .surplus_change = surplus_change_counts<M>,
            .release = release_counts};
}

#define INSTANTIATE(M) template engine_table class_count_engine<M>();
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
