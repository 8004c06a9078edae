// The reading-set engine: demand over the 2^n sets (model/demand.h), the
// share and advertising-price derivatives from the co-readership moments
// (pricing/moment_system.h) in the record's advertising regime, or for
// groups of some papers from the group sums of the ownership system
// (pricing/ownership_system.h), each paper's derivatives those of its group.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "model/block_layout.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/engine.h"
#include "pricing/owner_conditions.h"
#include "pricing/revenue.h"

namespace {

constexpr work_status interrupted = work_status::interrupted;

using set_doubles = block_layout<double, 9>;
using set_indices = block_layout<int32_t, 2>;

// The workspace's own arrays, each its own allocation, in order; with groups
// of some papers also their ids and reach (the ownership system's arrays and
// the moment system's are theirs to count).
void set_layout(int64_t n, const ad_groups& g, engine_workspace& w, set_doubles& doubles, set_indices& indices)
{
    // For n = 3, B is 8 and the arrays add up to 77 doubles and 8 masks. Two groups of some papers
    // would add 2 doubles and 6 ids. Allocation and byte count both run through this list, so an
    // array added here enters both.
    const int64_t B = int64_t{1} << n;
    doubles.add(w.price, n);
    doubles.add(w.mean_utility, 2 * n);
    doubles.add(w.bundle_utility, 2 * B);
    // Kept apart from bundle_utility, so that log_partition_sets can still read the utilities
    // after the responses have built their moments.
    doubles.add(w.moment_storage, 2 * B);
    doubles.add(w.demand.paper_share, 3 * n);
    doubles.add(w.demand.bundle_share, 3 * B);
    doubles.add(w.ad_price, n);
    indices.add(w.bundle_mask, B);
    if (!partial_groups(static_cast<int32_t>(n), g)) return;
    doubles.add(w.group_reach, g.num_group);
    indices.add(w.group_ids, 2 * n);
}

// w.record must already hold the market as an M. An interrupted status comes from the mask
// building at the end, when the arrays already exist, so release_sets is still due.
template <class M> work_status allocate_sets(engine_workspace& w, const ad_groups& g)
{
    const M& m = std::get<M>(w.record);
    const int32_t n = m.num_paper;
    const int32_t B = bundle_count(n);
    w.num_paper = n;
    w.num_bundle = B;
    set_doubles doubles;
    set_indices indices;
    set_layout(n, g, w, doubles, indices);
    // The sizes are counted in 64 bits and passed on as int32. The largest array, 3B doubles, fits
    // up to n = 29, where 3B is 1610612736.
    for (int32_t a = 0; a < doubles.count; ++a) *doubles.target[a] = alloc_doubles(static_cast<int32_t>(doubles.size[a]));
    for (int32_t a = 0; a < indices.count; ++a) *indices.target[a] = alloc_int32s(static_cast<int32_t>(indices.size[a]));
    w.by_groups = partial_groups(n, g);
    if (w.by_groups) {
        // The ownership system's moments are the responses' own.
        for (int32_t i = 0; i < n; ++i) {
            // One owner per paper: the responses want the groups' price derivatives and no joint
            // cover-price condition. Both id lists are copied into the workspace because the
            // ownership system keeps the ids for later evaluations.
            w.group_ids[i] = i;
            w.group_ids[n + i] = g.ad_group[i];
        }
        const ownership o{n, w.group_ids, g.num_group, w.group_ids + n};
        allocate_ownership_workspace(m, w.bundle_mask, w.moment_storage, o, w.groups);
        // A copy of the struct, not of its arrays: both names point to the same storage, which is
        // freed once, through w.groups.
        w.moments = w.groups.moments;
    } else {
        allocate_moment_workspace(m, w.bundle_mask, w.moment_storage, w.moments);
    }
    w.d_ad_price = w.moments.d_ad_price;
    w.d2_ad_price = w.moments.d2_ad_price;
    return build_bundle_masks(n, w.bundle_mask);
}

template <class M> std::size_t bytes_sets(const engine_workspace& w, const ad_groups& g)
{
    return response_workspace_bytes(std::get<M>(w.record).num_paper, g);
}

// The null tests tell whether the inner workspace was reached before allocation stopped. The freed
// pointers stay in w, so a workspace is released once.
void release_sets(engine_workspace& w)
{
    if (w.by_groups) {
        // w.moments is the ownership system's.
        if (w.groups.moments.bundle_mask != nullptr) free_ownership_workspace(w.groups);
        host_free(w.group_ids);
        host_free(w.group_reach);
    } else if (w.moments.bundle_mask != nullptr) {
        free_moment_workspace(w.moments);
    }
    host_free(w.bundle_mask);
    for (double* p : {w.price, w.mean_utility, w.bundle_utility, w.moment_storage, w.demand.paper_share,
                      w.demand.bundle_share, w.ad_price})
        host_free(p);
}

// The record at the workspace's prices and reading sets.
template <class M> M working(const engine_workspace& w)
{
    // The copy points to w.price, so an evaluation uses the prices last given to demand_sets, not
    // those in the stored record.
    M at = std::get<M>(w.record);
    at.price = w.price;
    at.num_bundle = w.num_bundle;
    return at;
}

template <class M> work_status demand_sets(engine_workspace& w, const double* price)
{
    // The prices are kept because the responses, the conditions and the surplus change all refer
    // to them later. The source must not overlap w.price, as memcpy requires.
    std::memcpy(w.price, price, sizeof(double) * static_cast<std::size_t>(w.num_paper));
    const M at = working<M>(w);
    return compute_demand(at, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand);
}

// Reads w.demand and w.price as demand_sets left them, so that call has to complete first at the
// prices wanted.
template <class M> work_status responses_sets(engine_workspace& w)
{
    const int32_t n = w.num_paper;
    const M at = working<M>(w);
    if (w.by_groups) {
        // The group prices and their derivatives, each paper's those of its group.
        const ownership& o = w.groups.o;
        // The order matters: the first call writes the reach and advertising prices that the
        // second takes as input. An interrupt in the first skips the second, and ad_price may then
        // be partly written.
        if (compute_group_ad_price(at, w.bundle_mask, w.demand, o, w.group_reach, w.ad_price) == interrupted ||
            ownership_pricing_system(at, w.demand, w.ad_price, w.group_reach, w.groups, nullptr, nullptr) ==
                interrupted)
            return interrupted;
        double* dA = w.moments.d_ad_price;
        double* d2A = w.moments.d2_ad_price;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t g = o.ad_group[i];
            // With n = 3 and ad_group {0, 0, 1}, papers 0 and 1 both receive entries 0 to 2 and
            // paper 2 receives entries 3 to 5. The second derivatives move likewise in blocks of
            // 9. Group ids must therefore run from 0 to num_group - 1.
            std::memcpy(dA + n * i, w.groups.d_group_ad_price + n * g, sizeof(double) * static_cast<std::size_t>(n));
            std::memcpy(d2A + n * n * i, w.groups.d2_group_ad_price + n * n * g,
                        sizeof(double) * static_cast<std::size_t>(n * n));
        }
        return work_status::complete;
    }
    compute_ad_price(at, w.demand, w.ad_price);
    // Its derivative arrays alone: the responses read no condition.
    return moment_pricing_system(at, w.demand, w.ad_price, 0, w.moments, nullptr, nullptr);
}

void conditions_sets(engine_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                     double* jacobian)
{
    const int32_t n = w.num_paper;
    // The share is the third block of paper_share, the mix of both types. The derivative arrays
    // are those of the last responses_sets, which must belong to the prices now in w.price.
    const owner_terms t{.num_paper = n,
                        .price = w.price,
                        .ad_price = w.ad_price,
                        .cost = cost,
                        .common_cost = 0.0,
                        .share = w.demand.paper_share + 2 * n,
                        .d_share = w.moments.d_paper_share,
                        .d_ad_price = w.d_ad_price,
                        .ad_row = nullptr,
                        .d2_share = w.moments.d2_paper_share,
                        .d2_ad_price = w.d2_ad_price,
                        .second = nullptr};
    assemble_owner_conditions(t, o, {nullptr, nullptr}, condition, jacobian);
}

work_status log_partition_sets(const engine_workspace& w, double* log_z)
{
    const int32_t B = w.num_bundle;
    for (int32_t h = 0; h < 2; ++h) {
        const double* v = w.bundle_utility + B * h;
        // Subtracting the largest utility keeps each exponent at or below zero, so exp cannot
        // overflow. Utilities 1000 and 999 give 1 + 0.3679, whose log 0.3133 is added back to make
        // 1000.3133.
        double v_max = v[0];
        if (in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) v_max = std::fmax(v_max, v[b]);
            }) == interrupted)
            return interrupted;
        double sum = 0;
        // The lambda adds to a captured sum without locking, so the chunks must run one after
        // another.
        if (in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) sum += std::exp(v[b] - v_max);
            }) == interrupted)
            return interrupted;
        log_z[h] = v_max + std::log(sum);
    }
    return work_status::complete;
}

// log(sum over b of s(b, h) exp(-alpha * sum over i in b of dp(i))) / alpha
// per type; for small moves through log1p and expm1, so that the change
// keeps its digits. Allocates B doubles.
work_status surplus_change_sets(engine_workspace& w, double alpha, const double* new_price, double* change)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    // The utility change of each reading set, from the price changes themselves.
    double* d = alloc_doubles(B);
    double largest = 0, highest = 0;
    work_status status = in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t b = begin; b < end; ++b) {
            const int32_t mask = w.bundle_mask[b];
            double dp = 0;
            for (int32_t i = 0; i < n; ++i)
                if ((mask & paper_bit(n, i)) != 0) dp += new_price[i] - w.price[i];
            d[b] = -alpha * dp;
            largest = std::fmax(largest, std::fabs(d[b]));
            // Seeded from the first set instead of zero, so that the maximum is a value some set
            // really takes.
            highest = b == 0 ? d[b] : std::fmax(highest, d[b]);
        }
    });
    for (int32_t h = 0; h < 2 && status == work_status::complete; ++h) {
        const double* s = w.demand.bundle_share + B * h;
        double sum = 0;
        // With changes within 0.5 the weighted sum stays above expm1(-0.5) = -0.39, well inside
        // the domain of log1p. For alpha = 2, one paper with share 0.4 and a price rise of 0.01, d
        // is -0.02, the sum is -0.00792 and the change is -0.00398.
        if (largest <= 0.5) {
            status = in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) sum += s[b] * std::expm1(d[b]);
            });
            change[h] = std::log1p(sum) / alpha;
        } else {
            status = in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) sum += s[b] * std::exp(d[b] - highest);
            });
            // Factoring out the highest change keeps exp at or below 1. With alpha = 1, share 0.4
            // and a rise of 2, the sum is 0.6 + 0.4 * 0.1353 = 0.6541 and the change is -0.4244.
            // After an interrupt the sum is partial and change must be discarded.
            change[h] = (highest + std::log(sum)) / alpha;
        }
    }
    host_free(d);
    return status == interrupted ? interrupted : work_status::complete;
}

}  // namespace

std::size_t response_workspace_bytes(int32_t num_paper, const ad_groups& g)
{
    // An empty workspace that only lends its pointer fields as targets for the layout; nothing is
    // allocated.
    engine_workspace w{};
    set_doubles doubles;
    set_indices indices;
    set_layout(num_paper, g, w, doubles, indices);
    const std::size_t own = doubles.bytes() + indices.bytes();
    if (!partial_groups(num_paper, g)) return own + moment_workspace_bytes(num_paper);
    // The ownership system, its moments included.
    const ownership o{num_paper, g.ad_group, g.num_group, g.ad_group};
    return own + ownership_workspace_bytes(num_paper, o);
}

// Allocation comes first, then demand, then responses, then conditions. The log partition and the
// surplus change need demand alone. Functions that read the market record are instantiated per
// model; the others work from the workspace.
template <class M> engine_table reading_set_engine()
{
    return {.kind = engine_kind::reading_sets,
            .reading_set_arrays = true,
            .second_ad_price = true,
            .allocate = allocate_sets<M>,
            .bytes = bytes_sets<M>,
            .demand = demand_sets<M>,
            .responses = responses_sets<M>,
            .conditions = conditions_sets,
            .log_partition = log_partition_sets,
            .surplus_change = surplus_change_sets,
            .release = release_sets};
}

#define INSTANTIATE(M) template engine_table reading_set_engine<M>();
// The template body is visible in this file alone, so each model needs its instantiation here for
// callers elsewhere to link.
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
