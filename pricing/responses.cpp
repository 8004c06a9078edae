/*
 * Computes demand, its price derivatives and what follows from them: elasticities, diversion
 * ratios, margins, owners' pricing conditions and consumer surplus. A workspace takes one of two
 * routes at allocation, class counts or the 2^n reading sets, and by_counts steers the later calls
 * along it. evaluate_responses fills shares, advertising prices and derivatives at given prices,
 * and write_responses, owner_conditions and cost_linear_form then read them without evaluating
 * again. evaluate_demand_at refreshes the demand side alone, which is enough for the surplus
 * functions. On both routes the results are reached through the same workspace pointers.
 */
#include "pricing/responses.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/revenue.h"

namespace {

// The groups of the market's advertising regime: one group, or one per paper.
void regime_groups(int32_t n, int32_t flag_ad_collusion, int32_t* group)
{
    // The ids must agree with regime_group_count: all 0 for one group, or 0 to n - 1 for n groups.
    for (int32_t i = 0; i < n; ++i) group[i] = flag_ad_collusion != 0 ? 0 : i;
}

int32_t regime_group_count(int32_t n, int32_t flag_ad_collusion) { return flag_ad_collusion != 0 ? 1 : n; }

// Calls f(record) with the caller's record kept by the class-count workspace.
template <class F> void with_record(const response_workspace& w, F&& f)
{
    // The two records have different types, so f must compile for both although one call runs. The
    // record is stored on the class-count route alone, so use this under by_counts.
    if (w.daypart)
        f(w.day);
    else
        f(w.plain);
}

}  // namespace

// True for groupings strictly between the two regimes: with 4 papers, 2 or 3 groups qualify, while
// 1 or 4 do not. Those two go to the moment system, which receives the market record and not g, so
// the record's regime has to match the grouping.
bool partial_groups(int32_t num_paper, const ad_groups& g)
{
    return g.ad_group != nullptr && num_paper > 1 && g.num_group != 1 && g.num_group != num_paper;
}

// On the reading-set route the returned status is that of the mask building, after all arrays
// exist, so an interrupted call still needs free_response_workspace.
template <class M>
work_status allocate_response_workspace(const M& m, response_workspace& w, const ad_groups& g, bool by_reading_sets)
{
    const int32_t n = m.num_paper;
    if (!by_reading_sets && ownership_by_class_counts(m)) {
        w.num_paper = n;
        // One entry per number of papers read, 0 to n, in place of one per reading set. Entry 0 of
        // each type's block is the empty set on either route, which write_responses relies on.
        w.num_bundle = n + 1;
        w.by_counts = true;
        w.by_groups = false;
        w.daypart = is_daypart<M>;
        // Decided at compile time because day and plain have different types, and the assignment
        // to the other one need not compile.
        if constexpr (is_daypart<M>)
            w.day = m;
        else
            w.plain = m;
        // Stays null when the caller supplies the groups, so the free function releases only ids
        // allocated here.
        w.ad_group = nullptr;
        if (g.ad_group != nullptr) {
            allocate_class_count_ownership(m, g.num_group, g.ad_group, w.counts);
        } else {
            w.ad_group = alloc_int32s(n);
            regime_groups(n, m.flag_ad_collusion, w.ad_group);
            allocate_class_count_ownership(m, regime_group_count(n, m.flag_ad_collusion), w.ad_group, w.counts);
        }
        // These are aliases of arrays that w.counts owns. They let the later functions read either
        // route alike, and they must not be freed on their own.
        w.price = w.counts.price;
        w.demand = w.counts.demand;
        w.ad_price = w.counts.ad_price;
        // Only the moment arrays that write_responses and cost_linear_form read are set. The
        // second derivatives are not, so owner_conditions has to hand over to the class-count code
        // before it touches them.
        w.moments.num_paper = n;
        w.moments.d_paper_share = w.counts.d_paper_share;
        w.moments.type_covariance = w.counts.type_covariance;
        w.moments.d_empty_share = w.counts.d_empty_share;
        w.d_ad_price = w.counts.d_ad_price;
        w.d2_ad_price = nullptr;
        return work_status::complete;
    }
    const int32_t B = bundle_count(n);
    w.by_counts = false;
    w.num_paper = n;
    w.num_bundle = B;
    w.price = alloc_doubles(n);
    w.bundle_mask = alloc_int32s(B);
    w.mean_utility = alloc_doubles(2 * n);
    w.bundle_utility = alloc_doubles(2 * B);
    w.moment_storage = alloc_doubles(2 * B);
    w.demand.paper_share = alloc_doubles(3 * n);
    w.demand.bundle_share = alloc_doubles(3 * B);
    w.ad_price = alloc_doubles(n);
    w.by_groups = partial_groups(n, g);
    if (w.by_groups) {
        // The ownership system's moments are the responses' own.
        w.group_ids = alloc_int32s(2 * n);
        for (int32_t i = 0; i < n; ++i) {
            // The first n ids make every paper its own owner and the next n are the advertising
            // groups. For groups {0, 0, 1} the array holds 0 1 2 0 0 1.
            w.group_ids[i] = i;
            w.group_ids[n + i] = g.ad_group[i];
        }
        w.group_reach = alloc_doubles(g.num_group);
        const ownership o{n, w.group_ids, g.num_group, w.group_ids + n};
        allocate_ownership_workspace(m, w.bundle_mask, w.moment_storage, o, w.groups);
        // Shares the arrays of w.groups.moments, so they are released through w.groups and not a
        // second time through w.moments.
        w.moments = w.groups.moments;
    } else {
        allocate_moment_workspace(m, w.bundle_mask, w.moment_storage, w.moments);
    }
    w.d_ad_price = w.moments.d_ad_price;
    w.d2_ad_price = w.moments.d2_ad_price;
    // The masks are filled after the workspaces have taken their pointer, so those allocations
    // cannot depend on the contents.
    return build_bundle_masks(n, w.bundle_mask);
}

// Counted by hand, so a change to the arrays in allocate_response_workspace must be repeated here.
// For n = 3 the common part is 77 doubles and 8 masks, 648 bytes; two partial groups add 24 bytes
// of ids and 16 of reach.
std::size_t response_workspace_bytes(int32_t num_paper, const ad_groups& g)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    // price, mean utility, utilities, moments, paper and set shares, ad
    // prices; the masks; the moment system's arrays.
    const std::size_t doubles = n + 2 * n + 2 * B + 2 * B + 3 * n + 3 * B + n;
    const std::size_t common = doubles * sizeof(double) + B * sizeof(int32_t);
    if (!partial_groups(num_paper, g)) return common + moment_workspace_bytes(num_paper);
    // The ids, the groups' reach and the ownership system (its moments included).
    const ownership o{num_paper, g.ad_group, g.num_group, g.ad_group};
    return common + 2 * n * sizeof(int32_t) + static_cast<std::size_t>(g.num_group) * sizeof(double) +
           ownership_workspace_bytes(num_paper, o);
}

// Takes the same branches as allocate_response_workspace, so both must be given the same g and
// by_reading_sets.
template <class M> std::size_t response_workspace_bytes(const M& m, const ad_groups& g, bool by_reading_sets)
{
    const int32_t n = m.num_paper;
    if (by_reading_sets || !ownership_by_class_counts(m)) return response_workspace_bytes(n, g);
    if (g.ad_group != nullptr) return class_count_ownership_bytes(m, g.num_group, g.ad_group);
    const int32_t G = regime_group_count(n, m.flag_ad_collusion);
    // The n extra ids are the regime's groups, which the workspace allocates itself when the
    // caller gives none.
    return static_cast<std::size_t>(n) * sizeof(int32_t) + class_count_ownership_bytes(m, G, nullptr);
}

void free_response_workspace(response_workspace& w)
{
    // Returns before the frees below, because on this route price, demand and ad_price belong to
    // w.counts and would be freed twice.
    if (w.by_counts) {
        free_class_count_ownership(w.counts);
        host_free(w.ad_group);
        w = response_workspace{};
        return;
    }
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
    // Clearing the struct drops the dangling pointers and the route flags, so the workspace can be
    // allocated afresh on either route.
    w = response_workspace{};
}

template <class M>
work_status evaluate_responses(const M& m, const double* price, response_workspace& w)
{
    const int32_t n = w.num_paper;
    if (w.by_counts) {
        // The class-count calls report no status, so a pending interrupt is checked once before
        // they start.
        if (host_interrupt_pending()) return work_status::interrupted;
        class_count_ownership_values(m, price, w.counts);
        // w.demand is a copy of the struct, so it is taken again once the values have been
        // computed.
        w.demand = w.counts.demand;
        class_count_ownership_derivatives(m, w.counts);
        return work_status::complete;
    }
    M at = m;
    // The workspace keeps these prices because elasticities, margins and surplus changes are later
    // measured at them. The source must not be w.price itself, since memcpy forbids overlap.
    std::memcpy(w.price, price, sizeof(double) * static_cast<std::size_t>(n));
    at.price = w.price;
    at.num_bundle = w.num_bundle;
    if (compute_demand(at, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand) == work_status::interrupted)
        return work_status::interrupted;
    if (w.by_groups) {
        // The group prices and their derivatives, each paper's those of its group.
        const ownership& o = w.groups.o;
        // The group prices come first because the ownership system takes them and the reach as
        // input. Null condition and jacobian ask it for the derivative arrays alone.
        if (compute_group_ad_price(at, w.bundle_mask, w.demand, o, w.group_reach, w.ad_price) ==
                work_status::interrupted ||
            ownership_pricing_system(at, w.demand, w.ad_price, w.group_reach, w.groups, nullptr, nullptr) ==
                work_status::interrupted)
            return work_status::interrupted;
        double* dA = w.moments.d_ad_price;
        double* d2A = w.moments.d2_ad_price;
        for (int32_t i = 0; i < n; ++i) {
            // With n = 4 and groups {0, 1, 0, 1}, paper 3 copies the first derivatives from offset
            // 4 to offset 12 and the second from offset 16 to offset 48.
            const int32_t g = o.ad_group[i];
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

// Moves prices and demand but leaves advertising prices and derivatives as they were. Call
// evaluate_responses before write_responses or owner_conditions if the prices have changed.
template <class M>
work_status evaluate_demand_at(const M& m, const double* price, response_workspace& w)
{
    if (w.by_counts) {
        if (host_interrupt_pending()) return work_status::interrupted;
        class_count_ownership_values(m, price, w.counts);
        w.demand = w.counts.demand;
        return work_status::complete;
    }
    M at = m;
    std::memcpy(w.price, price, sizeof(double) * static_cast<std::size_t>(w.num_paper));
    at.price = w.price;
    at.num_bundle = w.num_bundle;
    return compute_demand(at, w.bundle_mask, w.mean_utility, w.bundle_utility, w.demand);
}

// Needs a completed evaluate_responses at the prices in w.price. Blocks t = 0 and 1 are the
// household types and t = 2 is their mix. Outputs run fastest over the affected paper i, whereas
// the stored derivatives run fastest over the price j. Shares and own-price responses are divisors
// and must not be zero.
template <class M>
void write_responses(const M& m, const response_workspace& w, const double* cost, const response_outputs& out)
{
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    const double alpha = m.alpha;
    const double* S = w.demand.paper_share;
    const double* s = w.demand.bundle_share;
    const double* C = w.moments.type_covariance;

    // dS_t(i)/dp(j): -alpha C_h(i, j) per type, the moment system's mix.
    auto dS = [&](int32_t t, int32_t i, int32_t j) {
        return t < 2 ? -alpha * C[j + n * (i + n * t)] : w.moments.d_paper_share[j + n * i];
    };
    for (int32_t t = 0; t < 3; ++t) {
        const double* St = S + n * t;
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                const double d = dS(t, i, j);
                out.d_paper_share[i + n * (j + n * t)] = d;
                // A price of 2, a share of 0.25 and a derivative of -0.05 give 2 / 0.25 * -0.05 =
                // -0.4.
                out.elasticity[i + n * (j + n * t)] = w.price[j] / St[i] * d;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            // If paper i loses 0.075 and its one rival gains 0.03 per unit of price, the diversion
            // is 0.4. The total is -0.045, so diversion_lost is 0.6. A complement, which also
            // loses readers, gets a negative diversion.
            const double own = dS(t, i, i);
            double total = 0;
            for (int32_t k = 0; k < n; ++k) total += dS(t, k, i);
            for (int32_t j = 0; j < n; ++j) out.diversion[i + n * (j + n * t)] = j == i ? 0.0 : -dS(t, j, i) / own;
            out.diversion_lost[i + n * t] = total / own;
            // ds_h(0)/dp(i) = alpha s_h(0) S_h(i); the mix from the moment system.
            const double d_empty = t < 2 ? alpha * s[B * t] * St[i] : w.moments.d_empty_share[i];
            out.diversion_nonreading[i + n * t] = -d_empty / own;
        }
    }
    // Swaps the index order, from price fastest in the workspace to paper fastest in the output.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) out.d_ad_price[i + n * j] = w.d_ad_price[j + n * i];
    for (int32_t i = 0; i < n; ++i) {
        out.markup[i] = w.price[i] - cost[i];
        out.margin[i] = w.price[i] + w.ad_price[i] - cost[i];
    }
}

// Reads the derivatives of the last evaluate_responses and changes only the costs and owners, so
// several ownerships can be tried at the same prices. A null jacobian gives the conditions alone.
void owner_conditions(response_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                      double* jacobian)
{
    const int32_t n = w.num_paper;
    if (w.by_counts) {
        with_record(w, [&](const auto& m) {
            class_count_ownership_conditions(m, w.counts, o.num_owner, o.owner, cost, condition, jacobian);
        });
        return;
    }
    const double* S = w.demand.paper_share + 2 * n;
    const double* dS = w.moments.d_paper_share;    // dS(i)/dp(j) at j + n*i
    const double* d2S = w.moments.d2_paper_share;  // at k + n*(j + n*i)
    const double* dA = w.d_ad_price;
    const double* d2A = w.d2_ad_price;
    const int32_t* owner = o.owner;
    for (int32_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (owner[k] != owner[i]) continue;
            // One paper with price 2, advertising price 0.5 and cost 1 has margin 1.5. With dS =
            // -0.2, dA = -0.1 and S = 0.4 the condition is -0.3 - 0.04 + 0.4 = 0.06: a higher
            // price would raise its profit.
            const double margin = w.price[k] + w.ad_price[k] - cost[k];
            sum += margin * dS[i + n * k] + dA[i + n * k] * S[k];
        }
        condition[i] = sum + S[i];
    }
    if (jacobian == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            double total = 0;
            for (int32_t k = 0; k < n; ++k) {
                if (owner[k] != owner[i]) continue;
                const double margin = w.price[k] + w.ad_price[k] - cost[k];
                const int32_t kij = j + n * (i + n * k);
                // The product rule applied to margin * dS(k)/dp(i) + dA(k)/dp(i) * S(k), with the
                // margin moving through A(k) only. The direct effect of p(j) on a margin concerns
                // k = j alone and is added after the loop.
                total += dS[j + n * k] * dA[i + n * k] + S[k] * d2A[kij] + dA[j + n * k] * dS[i + n * k] +
                         margin * d2S[kij];
            }
            // p(j) in the margin of paper j, when j has i's owner; then the
            // response of the S(i) that closes condition i.
            if (owner[j] == owner[i]) total = total + dS[i + n * j];
            jacobian[i + n * j] = total + dS[j + n * i];
        }
    }
}

void cost_linear_form(response_workspace& w, const cover_ownership& o, double* zero_cost_condition,
                      double* cost_matrix)
{
    const int32_t n = w.num_paper;
    double* zero = alloc_doubles(n, true);
    owner_conditions(w, o, zero, zero_cost_condition, nullptr);
    host_free(zero);
    const double* dS = w.moments.d_paper_share;
    // Papers of different owners get zero, as a rival's cost does not enter the condition. The
    // derivative pointer is set on both routes, so no branch is needed.
    for (int32_t k = 0; k < n; ++k)
        for (int32_t i = 0; i < n; ++i) cost_matrix[i + n * k] = o.owner[k] == o.owner[i] ? dS[i + n * k] : 0.0;
}

// Surplus is the log of the summed exponentials of utility, divided by alpha, at the prices of the
// last demand evaluation. Entries 0 and 1 are the types and entry 2 their mix with weight rho on
// type 1: with 10, 20 and rho = 0.3 it is 13.
work_status consumer_surplus(const response_workspace& w, double alpha, double rho, double* surplus)
{
    constexpr work_status interrupted = work_status::interrupted;
    const int32_t B = w.num_bundle;
    if (w.by_counts) {
        for (int32_t h = 0; h < 2; ++h) surplus[h] = class_count_log_partition(w.counts, h) / alpha;
        surplus[2] = (1 - rho) * surplus[0] + rho * surplus[1];
        return work_status::complete;
    }
    for (int32_t h = 0; h < 2; ++h) {
        // The largest utility is taken out before exp and added back after the log, so large
        // utilities do not overflow.
        const double* v = w.bundle_utility + B * h;
        double v_max = v[0];
        if (in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) v_max = std::fmax(v_max, v[b]);
            }) == interrupted)
            return interrupted;
        double sum = 0;
        if (in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) sum += std::exp(v[b] - v_max);
            }) == interrupted)
            return interrupted;
        surplus[h] = (v_max + std::log(sum)) / alpha;
    }
    surplus[2] = (1 - rho) * surplus[0] + rho * surplus[1];
    return work_status::complete;
}

// Measures from the prices in w.price, which stay as they are, to new_price. It weights the
// current set shares by the exponentiated utility changes, so demand need not be evaluated at the
// new prices.
work_status surplus_change(response_workspace& w, double alpha, double rho, const double* new_price,
                           double* change)
{
    constexpr work_status interrupted = work_status::interrupted;
    const int32_t n = w.num_paper;
    const int32_t B = w.num_bundle;
    if (w.by_counts) {
        if (host_interrupt_pending()) return interrupted;
        // The signature carries no market, so the record stored at allocation supplies it.
        with_record(w, [&](const auto& m) { class_count_surplus_change(m, w.counts, new_price, change); });
        w.demand = w.counts.demand;
        change[2] = (1 - rho) * change[0] + rho * change[1];
        return work_status::complete;
    }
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
            highest = b == 0 ? d[b] : std::fmax(highest, d[b]);
        }
    });
    for (int32_t h = 0; h < 2 && status == work_status::complete; ++h) {
        const double* s = w.demand.bundle_share + B * h;
        double sum = 0;
        // Small moves avoid subtracting nearly equal numbers: expm1 and log1p work on the change
        // itself, where exp and log would round it against 1.
        if (largest <= 0.5) {
            status = in_chunks(B, [&](int32_t begin, int32_t end) {
                for (int32_t b = begin; b < end; ++b) sum += s[b] * std::expm1(d[b]);
            });
            change[h] = std::log1p(sum) / alpha;
        } else {
            status = in_chunks(B, [&](int32_t begin, int32_t end) {
                // A price cut that raises one set's utility by 1000 would overflow exp. With alpha
                // = 1 and a share of 0.4 for that set, the shifted sum is 0.4 and the change is
                // 1000 - 0.916 = 999.084.
                for (int32_t b = begin; b < end; ++b) sum += s[b] * std::exp(d[b] - highest);
            });
            change[h] = (highest + std::log(sum)) / alpha;
        }
    }
    // Being linear in the two types, this equals the difference of the mixed surplus that
    // consumer_surplus reports. When the status is interrupted, the entries of change are not to
    // be used.
    change[2] = (1 - rho) * change[0] + rho * change[1];
    host_free(d);
    return status == interrupted ? interrupted : work_status::complete;
}

// Lists the templates whose bodies are in this file; another one called from elsewhere needs a
// line here to link. The functions without a model parameter need none.
#define INSTANTIATE(M)                                                                     \
    template work_status allocate_response_workspace<M>(const M&, response_workspace&, const ad_groups&, bool); \
    template work_status evaluate_responses<M>(const M&, const double*, response_workspace&); \
    template work_status evaluate_demand_at<M>(const M&, const double*, response_workspace&); \
    template void write_responses<M>(const M&, const response_workspace&, const double*, \
                                     const response_outputs&);                            \
    template std::size_t response_workspace_bytes<M>(const M&, const ad_groups&, bool);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
