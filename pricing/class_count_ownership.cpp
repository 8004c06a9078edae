// Ownership conditions by class counts; the method is described in
// pricing/class_count_ownership.h. Per household type h (weights 1 - rho and
// rho), with S_h, N_h = 1 - S_h, e_h (one paper alone), s0_h (no paper) and
// C_h(i, j) the covariance of reading i and j from the cells:
//     dE(G)/dp(j) = -alpha (P_h(j) [j in G] - E_h S_h(j)),
//     d2E(G)/dp(i)dp(j) = alpha^2 (Q_h(i, j) - P_h(i) S_h(j) - P_h(j) S_h(i) - E_h M2_h(i, j)
//                                  + 2 E_h S_h(i) S_h(j)),
// in closed forms of the cells for one paper alone and for all papers (where
// the raw moments would cancel), from the group's own market otherwise.
#include "pricing/class_count_ownership.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "model/block_layout.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/owner_conditions.h"
#include "pricing/ownership.h"

namespace {

int32_t group_size(const class_count_ownership& w, int32_t g) { return w.group_start[g + 1] - w.group_start[g]; }

// Doubles of one group market's values: tau, morning, quality, price, its
// paper shares and its set shares.
int64_t sub_doubles(int32_t k) { return 4 * int64_t{k} + 3 * int64_t{k} + 3 * (int64_t{k} + 1); }

// The record of group market s: the caller's parameters over the group's own arrays.
template <class M> M sub_record(const M& m, const class_count_ownership& w, int32_t s, int32_t k)
{
    // Scalars such as alpha and rho come over with the copy, while the arrays are pointed into the
    // group's slice of w.sub_value. For k = 3 the offsets are tau 0, morning 3, quality 6 and
    // price 9, with the shares from 12 on and 33 doubles in all. The morning slot is reserved even
    // for models without one.
    M r = m;
    double* v = w.sub_value + w.sub_value_start[s];
    r.num_paper = k;
    r.num_bundle = k + 1;
    r.tau = v;
    if constexpr (is_daypart<M>) r.morning = v + k;
    r.quality = v + 2 * k;
    r.price = v + 3 * k;
    return r;
}

demand_result sub_demand(const class_count_ownership& w, int32_t s, int32_t k)
{
    // The shares start after the four input arrays: three columns of k at 4k, then three columns
    // of k + 1 at 7k. Only the header is new on each call; the numbers live in w.sub_value.
    double* v = w.sub_value + w.sub_value_start[s];
    demand_result d{};
    d.paper_share = v + 4 * k;
    d.bundle_share = v + 7 * k;
    return d;
}

// The market record at the working prices.
template <class M> M working_record(const M& m, const class_count_ownership& w)
{
    M at = m;
    at.price = w.price;
    // Only n + 1 sets have a stored share, the n papers alone and one slot before them, so the
    // bundle count is not that of all reading sets.
    at.num_bundle = w.num_paper + 1;
    return at;
}

using value_block = block_layout<double, 21>;
using index_block = block_layout<int32_t, 8>;

// The arrays of the double block, in order; sub_total: the doubles of the
// group markets' values.
void value_layout(int64_t n, int64_t G, int64_t sub_total, class_count_ownership& w, value_block& l)
{
    // Both the byte count and the allocation run this list, so an array added here enters both.
    // The number of entries must agree with the 21 of value_block.
    const int64_t nn = n * n;
    l.add(w.demand.paper_share, 3 * n);
    l.add(w.demand.bundle_share, 3 * (n + 1));
    l.add(w.price, n);
    l.add(w.ad_price, n);
    l.add(w.group_reach, G);
    l.add(w.group_total, G);
    l.add(w.type_group_reach, 2 * G);
    l.add(w.type_ratio, 2 * G);
    l.add(w.member_share, 2 * n);
    l.add(w.d_group_reach, G * n);
    l.add(w.d_group_total, G * n);
    l.add(w.d_group_ad_price, G * n);
    l.add(w.d_paper_share, nn);
    l.add(w.type_covariance, 2 * nn);
    l.add(w.d_ad_price, nn);
    l.add(w.d_empty_share, n);
    l.add(w.second, nn);
    l.add(w.kappa, nn);
    l.add(w.tilt_weight, n);
    l.add(w.margin, n);
    l.add(w.sub_value, sub_total);
}

// The index block: group starts and members, the group markets, their value
// starts, owner starts and members, the groups' owners, each paper's place in
// its group.
void index_layout(int64_t n, int64_t G, int64_t num_sub, class_count_ownership& w, index_block& l)
{
    l.add(w.group_start, G + 1);
    l.add(w.group_member, n);
    l.add(w.sub_of, G);
    l.add(w.sub_value_start, num_sub + 1);
    // There is room for n + 1 starts because the number of owners is not known at allocation;
    // conditions can then be asked for any ownership with at most n owners.
    l.add(w.owner_start, n + 1);
    l.add(w.owner_member, n);
    l.add(w.group_owner, G);
    l.add(w.member_place, n);
}

// Class sizes of group g's papers; returns how many it has.
template <class M> int32_t group_classes(const M& m, const int32_t* ad_group, int32_t num_group, int32_t g,
                                         int32_t (&size)[max_classes])
{
    // All max_classes counters are cleared, including those the model does not use, so one array
    // can serve group after group.
    for (int32_t& c : size) c = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < m.num_paper; ++i) {
        // No ids: one group, or one per paper.
        const int32_t id = ad_group != nullptr ? ad_group[i] : (num_group == 1 ? 0 : i);
        if (id != g) continue;
        ++size[class_of_paper(m, i)];
        ++k;
    }
    return k;
}

}  // namespace

template <class M>
std::size_t class_count_ownership_bytes(const M& m, int32_t num_group, const int32_t* ad_group)
{
    const int32_t n = m.num_paper;
    int32_t size[max_classes];
    class_sizes(m, size);
    // Must come before the loop over groups, which overwrites size with the class sizes of each
    // group.
    std::size_t total = class_count_system_bytes(n, class_total<M>, size);
    // The groups' own markets, as allocate_class_count_ownership makes them.
    int32_t num_sub = 0;
    int64_t sub_total = 0;
    for (int32_t g = 0; g < num_group; ++g) {
        const int32_t k = group_classes(m, ad_group, num_group, g, size);
        // A group of one paper, or of all papers, is answered in closed form from the full
        // market's cells, so it gets no market of its own. The allocation applies the same test,
        // and the two must stay in step.
        if (k < 2 || k == n) continue;
        ++num_sub;
        sub_total += sub_doubles(k);
        total += class_count_system_bytes(k, class_total<M>, size);
    }
    // An empty workspace is enough here: the layouts are only asked for their sizes and nothing is
    // placed.
    class_count_ownership w{};
    value_block values;
    value_layout(n, num_group, sub_total, w, values);
    index_block indices;
    index_layout(n, num_group, num_sub, w, indices);
    total += values.bytes() + indices.bytes();
    total += static_cast<std::size_t>(num_sub > 0 ? num_sub : 1) * sizeof(class_count_system);
    return total;
}

template <class M>
void allocate_class_count_ownership(const M& m, int32_t num_group, const int32_t* ad_group, class_count_ownership& w)
{
    // The allocation goes in dependency order: the number of group markets sizes the index block,
    // the index block holds the group lists, and the lists give the doubles needed for the value
    // block. Unlike the byte count, this function reads ad_group without a null test, so ids from
    // 0 to G - 1 are required.
    const int32_t n = m.num_paper;
    const int32_t G = num_group;
    w = class_count_ownership{};
    w.num_paper = n;
    w.num_group = G;
    w.ad_group = ad_group;
    allocate_class_count_system(m, w.full);

    // Groups first, to count the groups' own markets.
    int32_t num_sub = 0;
    for (int32_t g = 0; g < G; ++g) {
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i) k += ad_group[i] == g;
        if (k >= 2 && k < n) ++num_sub;
    }
    w.num_sub = num_sub;
    index_block indices;
    index_layout(n, G, num_sub, w, indices);
    w.int_block = alloc_int32s(static_cast<int32_t>(indices.total()));
    indices.place(w.int_block);
    int32_t* place = w.member_place;
    // Can run only after indices.place, which gives group_start and group_member their storage.
    list_members(n, ad_group, G, w.group_start, w.group_member);
    int32_t s = 0;
    int64_t sub_total = 0;
    for (int32_t g = 0; g < G; ++g) {
        const int32_t k = group_size(w, g);
        // A paper's place is also its index in the group's own market. With members 2 and 5, paper
        // 5 has place 1, and group_reach_second uses that to look it up there.
        for (int32_t a = 0; a < k; ++a) place[w.group_member[w.group_start[g] + a]] = a;
        // The -1 stays for groups without a market of their own, and later loops test for it
        // before touching w.sub.
        w.sub_of[g] = -1;
        if (k < 2 || k == n) continue;
        w.sub_of[g] = s;
        // Offsets run over the group markets only. Two such groups of 2 and 3 papers need 23 and
        // 33 doubles, so the starts are 0 and 23 and the closing entry is 56.
        w.sub_value_start[s] = static_cast<int32_t>(sub_total);
        sub_total += sub_doubles(k);
        ++s;
    }
    w.sub_value_start[num_sub] = static_cast<int32_t>(sub_total);

    value_block values;
    value_layout(n, G, sub_total, w, values);
    w.block = alloc_doubles(static_cast<int32_t>(values.total()));
    values.place(w.block);

    // Each group market's record arrays, and its workspace.
    w.sub = static_cast<class_count_system*>(
        host_calloc(static_cast<std::size_t>(num_sub > 0 ? num_sub : 1), sizeof(class_count_system)));
    // At least one element is requested even when no group has a market, so the request is never
    // for zero elements.
    fail_alloc_check(w.sub);
    for (int32_t g = 0; g < G; ++g) {
        const int32_t t = w.sub_of[g];
        if (t < 0) continue;
        const int32_t k = group_size(w, g);
        const M r = sub_record(m, w, t, k);
        // The record declares these inputs as const, but here they point into w.sub_value, which
        // this workspace owns and may write.
        double* tau = const_cast<double*>(r.tau);
        double* quality = const_cast<double*>(r.quality);
        // The address is worked out from the slice because only daypart records have a morning
        // member; for the others the slot is filled with zeros.
        double* morning = w.sub_value + w.sub_value_start[t] + k;
        for (int32_t a = 0; a < k; ++a) {
            const int32_t i = w.group_member[w.group_start[g] + a];
            tau[a] = m.tau[i];
            quality[a] = m.quality[i];
            morning[a] = 0;
            if constexpr (is_daypart<M>) morning[a] = m.morning[i];
        }
        // The inputs must be in place before this call, which receives the record. Its prices are
        // not set yet; class_count_ownership_values writes them at each evaluation.
        allocate_class_count_system(r, w.sub[t]);
    }
}

void free_class_count_ownership(class_count_ownership& w)
{
    // The systems are released before the array that holds them, and num_sub is read before the
    // reset. The group ids are left alone, since w only borrows them.
    if (w.sub != nullptr)
        for (int32_t s = 0; s < w.num_sub; ++s) free_class_count_system(w.sub[s]);
    host_free(w.sub);
    if (w.full.block != nullptr) free_class_count_system(w.full);
    host_free(w.block);
    host_free(w.int_block);
    // The reset drops the stale pointers, so a repeated call finds no systems to free.
    w = class_count_ownership{};
}

// Evaluates the market at price and leaves w there; the derivatives, conditions and surplus change
// all start from this state. The full market must be solved before the groups, whose shares are
// scaled by its partition function.
template <class M> void class_count_ownership_values(const M& m, const double* price, class_count_ownership& w)
{
    const int32_t n = w.num_paper;
    const int32_t G = w.num_group;
    const int32_t B = n + 1;
    // The prices are copied first because working_record points the market at w.price.
    std::memcpy(w.price, price, sizeof(double) * static_cast<std::size_t>(n));
    const M at = working_record(m, w);
    const class_count_workspace& cc = w.full.counts;
    class_count_demand(at, w.full.counts, w.demand);
    const double weight[2] = {1 - m.rho, m.rho};
    const double* S = w.demand.paper_share + 2 * n;
    for (int32_t g = 0; g < G; ++g) {
        const int32_t k = group_size(w, g);
        const int32_t* member = w.group_member + w.group_start[g];
        double E = 0;
        // In each branch E is the share of households that read at least one paper and none
        // outside the group. For the group of all papers that is simply the market's reach.
        if (k == n) {
            for (int32_t h = 0; h < 2; ++h) {
                w.type_group_reach[g + G * h] = cc.reach[h];
                for (int32_t a = 0; a < k; ++a) w.member_share[member[a] + n * h] = cc.type_share[member[a] + n * h];
            }
            E = w.demand.reach;
        } else if (k == 1) {
            const int32_t i = member[0];
            for (int32_t h = 0; h < 2; ++h) {
                w.type_group_reach[g + G * h] = cc.type_exclusive[i + n * h];
                w.member_share[i + n * h] = cc.type_exclusive[i + n * h];
            }
            // This is the third column of n + 1 entries, with the papers from slot 1. With n = 3
            // and i = 1 the index is 2 * 4 + 1 + 1 = 10.
            E = w.demand.bundle_share[2 * B + i + 1];
        } else {
            const int32_t s = w.sub_of[g];
            const M r = sub_record(m, w, s, k);
            double* sub_price = r.price;
            // The group's market is solved at the members' current prices, so they have to be
            // written before class_count_demand runs.
            for (int32_t a = 0; a < k; ++a) sub_price[a] = w.price[member[a]];
            demand_result sd = sub_demand(w, s, k);
            const class_count_workspace& sc = w.sub[s].counts;
            class_count_demand(r, w.sub[s].counts, sd);
            for (int32_t h = 0; h < 2; ++h) {
                // The share of type h whose set lies within the group.
                const double ratio = std::exp(sc.log_partition[h] - cc.log_partition[h]);
                // The ratio of the two partition functions is taken as the exponential of a
                // difference of logs, so neither function has to be formed. Logs of 1.0 and 1.5
                // give exp(-0.5), about 0.607.
                w.type_ratio[g + G * h] = ratio;
                // Reach and shares in the group's own market are conditional on the set lying
                // within the group. Multiplying by the ratio turns them into shares of all
                // households of type h.
                w.type_group_reach[g + G * h] = ratio * sc.reach[h];
                for (int32_t a = 0; a < k; ++a) w.member_share[member[a] + n * h] = ratio * sc.type_share[a + k * h];
            }
            E = weight[0] * w.type_group_reach[g] + weight[1] * w.type_group_reach[g + G];
        }
        double T = 0;
        for (int32_t a = 0; a < k; ++a) T += S[member[a]];
        w.group_reach[g] = E;
        w.group_total[g] = T;
        // A mean of a_l and a_h with weight E / T on a_h, the same for all papers of the group.
        // With E = 0.3, T = 0.5, a_l = 1 and a_h = 3 it is 0.4 + 1.8 = 2.2. T is a divisor, so the
        // group's shares must not sum to zero.
        const double v = (1 - E / T) * m.a_l + (E * m.a_h) / T;
        for (int32_t a = 0; a < k; ++a) w.ad_price[member[a]] = v;
    }
}

// Must follow class_count_ownership_values at the same prices, whose shares, reaches and totals it
// reads. The order inside matters too: cells, covariances, paper shares, then the group totals
// that sum them.
template <class M> void class_count_ownership_derivatives(const M& m, class_count_ownership& w)
{
    const int32_t n = w.num_paper;
    const int32_t G = w.num_group;
    const M at = working_record(m, w);
    const class_count_workspace& cc = w.full.counts;
    // The null weights ask for cells without a tilt; the conditions later recompute them with
    // weights for the third-order terms.
    class_count_cells(at, w.full, nullptr);
    const double alpha = m.alpha;
    const double weight[2] = {1 - m.rho, m.rho};
    const double delta_a = m.a_h - m.a_l;
    const double* Sh = cc.type_share;
    const double* Nh = cc.type_absent;
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                w.type_covariance[j + n * (i + n * h)] = class_count_covariance(w.full, i, j, h);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double dS = 0;
            // The derivative of S(i) in p(j) is -alpha times the covariance, averaged over the
            // types. With alpha = 2, rho = 0.25 and covariances 0.1 and 0.2 it is 0.75 * -0.2 +
            // 0.25 * -0.4 = -0.25.
            for (int32_t h = 0; h < 2; ++h) dS += weight[h] * (-alpha * w.type_covariance[j + n * (i + n * h)]);
            w.d_paper_share[j + n * i] = dS;
        }
    for (int32_t j = 0; j < n; ++j) {
        double d0 = 0;
        // The sign is positive: a higher price lowers the partition function, which raises the
        // share of households with no paper.
        for (int32_t h = 0; h < 2; ++h) d0 += weight[h] * (alpha * cc.empty_share[h] * Sh[j + n * h]);
        w.d_empty_share[j] = d0;
    }
    for (int32_t g = 0; g < G; ++g) {
        const int32_t s = w.sub_of[g];
        // The first derivatives below do not use these cells. They are made here because
        // group_reach_second later asks the same systems for shares of two papers read together.
        if (s >= 0) class_count_cells(sub_record(m, w, s, group_size(w, g)), w.sub[s], nullptr);
    }
    for (int32_t g = 0; g < G; ++g) {
        const int32_t k = group_size(w, g);
        const int32_t* member = w.group_member + w.group_start[g];
        double* dE = w.d_group_reach + n * g;
        double* dT = w.d_group_total + n * g;
        double* dA = w.d_group_ad_price + n * g;
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double Sj = Sh[j + n * h];
                double gap;  // P_h(j) [j in G] - E_h S_h(j)
                if (k == n) {
                    // With every paper in the group P is S and E is 1 - s0, so S - (1 - s0) S
                    // reduces to S s0. The product keeps its digits when s0 is tiny, where the
                    // subtraction would lose them.
                    gap = Sj * cc.empty_share[h];
                } else if (k == 1) {
                    const int32_t a = member[0];
                    const double e = cc.type_exclusive[a + n * h];
                    // Here E and P(a) are both e, so the gap is e (1 - S) = e N for the paper
                    // itself and -e S for any other.
                    gap = j == a ? e * Nh[a + n * h] : -(e * Sj);
                } else {
                    // member_share holds each paper's share within its own group, so for a paper
                    // outside g it belongs to another group and must count as zero.
                    const double P = w.ad_group[j] == g ? w.member_share[j + n * h] : 0.0;
                    gap = P - w.type_group_reach[g + G * h] * Sj;
                }
                sum += weight[h] * (-alpha * gap);
            }
            dE[j] = sum;
            double total = 0;
            for (int32_t a = 0; a < k; ++a) total += w.d_paper_share[j + n * member[a]];
            dT[j] = total;
        }
        const double T = w.group_total[g];
        const double E = w.group_reach[g];
        const double T2 = T * T;
        // The ad price is a_l plus delta_a times E / T, so its derivative is the quotient rule
        // applied to E / T; the constant a_l drops out.
        for (int32_t j = 0; j < n; ++j) dA[j] = ((T * dE[j] - dT[j] * E) * delta_a) / T2;
    }
    // Papers of one group share an ad price and so a row. The copy per paper serves readers of
    // d_ad_price, while the conditions use the group rows through ad_row.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) w.d_ad_price[j + n * i] = w.d_group_ad_price[j + n * w.ad_group[i]];
}

namespace {

// d2E(g)/dp(i)dp(j), mixed.
double group_reach_second(const class_count_ownership& w, double alpha, double rho, int32_t g, int32_t i, int32_t j)
{
    const int32_t n = w.num_paper;
    const int32_t G = w.num_group;
    const int32_t k = group_size(w, g);
    const int32_t* member = w.group_member + w.group_start[g];
    const class_count_workspace& cc = w.full.counts;
    const double weight[2] = {1 - rho, rho};
    const double alpha2 = alpha * alpha;
    const int32_t* place = w.member_place;
    double sum = 0;
    for (int32_t h = 0; h < 2; ++h) {
        const double Si = cc.type_share[i + n * h], Sj = cc.type_share[j + n * h];
        const double Cij = w.type_covariance[j + n * (i + n * h)];
        double third;
        if (k == n) {
            // Differentiates -alpha S(j) s0 once more: S(j) contributes the covariance and s0
            // contributes S(i) S(j) with the opposite sign.
            third = cc.empty_share[h] * (Cij - Si * Sj);
        } else if (k == 1) {
            const int32_t a = member[0];
            const double e = cc.type_exclusive[a + n * h];
            const double Na = cc.type_absent[a + n * h], Sa = cc.type_share[a + n * h];
            // Three cases, according to how many of the two prices are the paper's own. In the
            // first, both e and N move with the paper's own price, which gives the factor N - S.
            if (i == a && j == a)
                third = e * Na * (Na - Sa);
            else if (i == a || j == a) {
                // The second derivative is symmetric, so it is enough to know which of i and j is
                // the other paper.
                const int32_t o = i == a ? j : i;
                third = -(e * (cc.type_share[o + n * h] * Na + w.type_covariance[o + n * (a + n * h)]));
            } else {
                third = -(e * (Cij - Si * Sj));
            }
        } else {
            const bool in_i = w.ad_group[i] == g, in_j = w.ad_group[j] == g;
            const double Pi = in_i ? w.member_share[i + n * h] : 0.0;
            const double Pj = in_j ? w.member_share[j + n * h] : 0.0;
            // The share reading both papers with the whole set inside the group is zero unless
            // both are members. The group's own market indexes them by place, not by market
            // number.
            const double Q = in_i && in_j ? w.type_ratio[g + G * h] *
                                                class_count_both_read(w.sub[w.sub_of[g]], place[i], place[j], h)
                                          : 0.0;
            const double E = w.type_group_reach[g + G * h];
            const double M2 = class_count_both_read(w.full, i, j, h);
            third = Q - Pi * Sj - Pj * Si - E * M2 + 2 * E * Si * Sj;
        }
        sum += weight[h] * (alpha2 * third);
    }
    return sum;
}

// Adds factor times the tilt's sum over l of v(l) d2S(l, i, j) to row i of the second-order part.
void add_tilt_row(class_count_ownership& w, double alpha, double rho, int32_t i, double factor)
{
    // Uses the tilt left in w.full by the latest class_count_cells call with weights, so that call
    // must come first and no other tilt may come between. The two factors of -alpha multiply to
    // alpha squared. The row is added to, not set.
    const int32_t n = w.num_paper;
    const double weight[2] = {1 - rho, rho};
    const double alpha2 = alpha * alpha;
    double* row = w.second + n * i;
    for (int32_t j = 0; j < n; ++j) {
        double d2 = 0;
        for (int32_t h = 0; h < 2; ++h) d2 += weight[h] * (alpha2 * class_count_third_cumulant(w.full, i, j, h));
        row[j] = row[j] + factor * d2;
    }
}

}  // namespace

template <class M>
void class_count_ownership_conditions(const M& m, class_count_ownership& w, int32_t num_owner, const int32_t* owner,
                                      const double* cost, double* condition, double* jacobian)
{
    // Needs values and derivatives at the same prices. The second derivatives of ad revenue are
    // gathered row by row in w.second, split into terms in d2S, which need tilted cells, and the
    // remaining products of first derivatives with d2E.
    const int32_t n = w.num_paper;
    const int32_t G = w.num_group;
    const M at = working_record(m, w);
    const class_count_workspace& cc = w.full.counts;
    const double alpha = m.alpha;
    const double weight[2] = {1 - m.rho, m.rho};
    const double alpha2 = alpha * alpha;
    const double delta_a = m.a_h - m.a_l;
    const double* S = w.demand.paper_share + 2 * n;
    const double* dS = w.d_paper_share;  // dS(i)/dp(j) at j + n*i
    const int32_t* group = w.ad_group;
    list_members(n, owner, num_owner, w.owner_start, w.owner_member);
    for (int32_t k = 0; k < n; ++k) w.margin[k] = w.price[k] + w.ad_price[k] - cost[k];

    // dA(k, .): the row of k's group; the second-order part in w.second.
    const owner_terms terms{.num_paper = n,
                            .price = w.price,
                            .ad_price = w.ad_price,
                            .cost = cost,
                            .common_cost = 0.0,
                            .share = S,
                            .d_share = dS,
                            .d_ad_price = w.d_group_ad_price,
                            .ad_row = group,
                            .d2_share = nullptr,
                            .d2_ad_price = nullptr,
                            .second = w.second};
    const cover_ownership cover{num_owner, owner};
    const owner_lists lists{w.owner_start, w.owner_member};
    // The conditions need only first derivatives, so the cells and w.second are left untouched on
    // this path.
    if (jacobian == nullptr) {
        assemble_owner_conditions(terms, cover, lists, condition, nullptr);
        return;
    }

    // The owner of every paper of each group, or -1 when owners share it.
    for (int32_t g = 0; g < G; ++g) {
        const int32_t* member = w.group_member + w.group_start[g];
        int32_t o = owner[member[0]];
        // Stops at the first paper with another owner. Owners 0, 0, 1 give -1, while 2, 2 give 2.
        // The first member is read without a test, so each group must have a paper, and owner ids
        // must not be negative because -1 is the mark for shared groups.
        for (int32_t a = 1; a < group_size(w, g) && o >= 0; ++a)
            if (owner[member[a]] != o) o = -1;
        w.group_owner[g] = o;
    }
    // All passes below add to the rows, so they must start from zero.
    for (int32_t e = 0; e < n * n; ++e) w.second[e] = 0;
    // The owners' own weights, with the groups within them folded in.
    for (int32_t o = 0; o < num_owner; ++o) {
        const int32_t* own = w.owner_member + w.owner_start[o];
        const int32_t count = w.owner_start[o + 1] - w.owner_start[o];
        double* v = w.tilt_weight;
        for (int32_t l = 0; l < n; ++l) v[l] = 0;
        // Each paper of the owner enters with its margin, the weight its d2S has in the owner's
        // condition; papers of other owners keep weight zero.
        for (int32_t a = 0; a < count; ++a) v[own[a]] = w.margin[own[a]];
        for (int32_t a = 0; a < count; ++a) {
            const int32_t g = group[own[a]];
            // Each folded group once: at its first paper of the owner.
            if (w.group_owner[g] != o || w.group_member[w.group_start[g]] != own[a]) continue;
            const double T = w.group_total[g];
            // The coefficient of d2T(g) is -delta_a E / T^2 times the owner's part of T(g), here
            // all of T. Since d2T(g) is the sum of d2S over the members, adding it to each
            // member's weight saves a separate tilt for the group. With delta_a = 2, E = 0.3 and T
            // = 0.5 it is -1.2.
            const double share = -(delta_a * w.group_reach[g]) / (T * T) * T;
            for (int32_t b = w.group_start[g]; b < w.group_start[g + 1]; ++b)
                v[w.group_member[b]] = v[w.group_member[b]] + share;
        }
        if (count == 1) {
            // kappa3(x_i, x_i, x_j) = (N_i - S_i) C(i, j).
            const int32_t i = own[0];
            double* row = w.second + n * i;
            for (int32_t j = 0; j < n; ++j) {
                double d2 = 0;
                for (int32_t h = 0; h < 2; ++h)
                    d2 += weight[h] * (alpha2 * ((cc.type_absent[i + n * h] - cc.type_share[i + n * h]) *
                                                 w.type_covariance[j + n * (i + n * h)]));
                row[j] = row[j] + v[i] * d2;
            }
            // An owner of one paper needs no tilted cells, as its only third cumulant follows from
            // the covariance.
            continue;
        }
        // The cells hold one tilt at a time, so this owner's rows are added before the next owner
        // replaces it.
        class_count_cells(at, w.full, v);
        for (int32_t a = 0; a < count; ++a) add_tilt_row(w, alpha, m.rho, own[a], 1.0);
    }
    // Groups that several owners share: d2T(g) once, for every row of their owners.
    for (int32_t g = 0; g < G; ++g) {
        if (w.group_owner[g] >= 0) continue;
        double* v = w.tilt_weight;
        for (int32_t l = 0; l < n; ++l) v[l] = 0;
        // Unit weights on the members make the tilt's sum d2T(g) itself. The owners differ only in
        // their part of T(g), which is applied per row, so one pass over the cells serves them
        // all.
        for (int32_t b = w.group_start[g]; b < w.group_start[g + 1]; ++b) v[w.group_member[b]] = 1;
        class_count_cells(at, w.full, v);
        const double T = w.group_total[g];
        const double factor = -(delta_a * w.group_reach[g]) / (T * T);
        // Paper i need not be in g: its row is affected as soon as its owner has some paper there,
        // because its price moves the ad price of that paper.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t o = owner[i];
            double part = 0;  // T(g and O(i))
            bool touched = false;
            for (int32_t a = w.owner_start[o]; a < w.owner_start[o + 1]; ++a) {
                const int32_t k = w.owner_member[a];
                if (group[k] != g) continue;
                part += S[k];
                touched = true;
            }
            // The flag, not the size of part, records whether the owner has a paper in the group.
            if (touched) add_tilt_row(w, alpha, m.rho, i, factor * part);
        }
    }
    // The rest of d2A: for each row, each group its owner touches, T(g and O) L(g, i, j), with
    //     L(g, i, j) = dT(g, j) a1 + dE(g, j) a2 + d2E(g, i, j) a3,
    //     a1 = (a_h - a_l) (dE(g, i) / T^2 - 2 num(i) / T^3), a2 = -(a_h - a_l) dT(g, i) / T^2,
    //     a3 = (a_h - a_l) / T, num(i) = T dE(g, i) - dT(g, i) E.
    // For a group of one paper a other than i, d2E(g, i, j) = sum over h of
    // -w_h alpha^2 e_h(a) K_h(i, j), K_h(i, j) = C_h(i, j) - S_h(i) S_h(j), but for
    // j = a (where it is less by w_h alpha^2 e_h(a) S_h(i)): those groups add
    // one row K_h(i, .) each type, with their coefficients summed.
    double* touched_group = w.kappa;      // the groups the owner touches (as numbers)
    // Entry t goes with touched_group[t]. An owner with two papers in group 4, shares 0.2 and 0.1,
    // and one in group 7, share 0.4, gets groups 4, 7 and parts 0.3, 0.4.
    double* touched_part = w.kappa + n;   // T(g and O)
    for (int32_t o = 0; o < num_owner; ++o) {
        int32_t touched = 0;
        for (int32_t a = w.owner_start[o]; a < w.owner_start[o + 1]; ++a) {
            const int32_t k = w.owner_member[a];
            const int32_t g = group[k];
            int32_t t = 0;
            while (t < touched && touched_group[t] != g) ++t;
            // A group is entered at its first paper and later papers add to the same entry; a
            // second entry would apply its terms twice.
            if (t == touched) {
                touched_group[touched] = g;
                touched_part[touched++] = 0;
            }
            touched_part[t] = touched_part[t] + S[k];
        }
        for (int32_t a = w.owner_start[o]; a < w.owner_start[o + 1]; ++a) {
            const int32_t i = w.owner_member[a];
            double* row = w.second + n * i;
            double one_paper[2] = {0, 0};  // the coefficients of K_h(i, .)
            for (int32_t t = 0; t < touched; ++t) {
                const int32_t g = static_cast<int32_t>(touched_group[t]);
                const double part = touched_part[t];
                const double T = w.group_total[g];
                const double E = w.group_reach[g];
                const double T2 = T * T;
                const double* gE = w.d_group_reach + n * g;
                const double* gT = w.d_group_total + n * g;
                const double num = T * gE[i] - gT[i] * E;
                // These coefficients come from differentiating delta_a num(i) / T^2 in p(j). The
                // product rule also yields a term in d2T, which is left out because the tilt
                // passes above have already added it.
                const double a1 = delta_a * (gE[i] / T2 - 2 * num / (T2 * T));
                const double a2 = -(delta_a * gT[i]) / T2;
                const double a3 = delta_a / T;
                // The paper of a one-paper group, or -1 for a larger group. When that paper is i
                // itself the general path below is taken, since the shared form K_h does not hold
                // in that row.
                const int32_t only = group_size(w, g) == 1 ? w.group_member[w.group_start[g]] : -1;
                if (only >= 0 && only != i) {
                    for (int32_t j = 0; j < n; ++j) row[j] = row[j] + part * (a1 * gT[j] + a2 * gE[j]);
                    double fix = 0;
                    for (int32_t h = 0; h < 2; ++h) {
                        const double c = weight[h] * (alpha2 * cc.type_exclusive[only + n * h]);
                        // Only the coefficient is gathered here, so the row of K_h is formed once
                        // per type however many one-paper groups the owner touches.
                        one_paper[h] = one_paper[h] - part * a3 * c;
                        fix += c * cc.type_share[i + n * h];
                    }
                    // Corrects the entry for the group's own paper, where K_h falls short by
                    // S_h(i). With S(i) = 0.4, S(a) = 0.3 and C = 0.05 the exact factor is 0.4 *
                    // 0.7 + 0.05 = 0.33, K is 0.05 - 0.12 = -0.07, and the difference is 0.4.
                    row[only] = row[only] - part * a3 * fix;
                    continue;
                }
                for (int32_t j = 0; j < n; ++j) {
                    const double d2E = group_reach_second(w, alpha, m.rho, g, i, j);
                    row[j] = row[j] + part * (a1 * gT[j] + a2 * gE[j] + a3 * d2E);
                }
            }
            // Both coefficients stay zero when no one-paper group took the short path, and there
            // is nothing to add.
            if (one_paper[0] == 0 && one_paper[1] == 0) continue;
            for (int32_t j = 0; j < n; ++j) {
                double k = 0;
                for (int32_t h = 0; h < 2; ++h)
                    k += one_paper[h] * (w.type_covariance[j + n * (i + n * h)] -
                                         cc.type_share[i + n * h] * cc.type_share[j + n * h]);
                row[j] = row[j] + k;
            }
        }
    }
    // terms was built before w.second was filled but holds only its pointer, so the finished rows
    // are what is read here.
    assemble_owner_conditions(terms, cover, lists, condition, jacobian);
}

namespace {

// The sum over the time-of-day grid of P(k) expm1(sum over c of L_c(k(c))), line by line.
struct surplus_lines {
    const class_count_workspace* cc;
    const double* L[max_classes];
    // The line visitor hands over terms that are not normalised; dividing by this total makes them
    // probabilities.
    double total;
    double sum;
};

// A line fixes the counts of classes 1 to 3 and runs over class 0, so their part of the exponent
// is summed once. L[1] to L[3] are all read, so a model visited by lines must fill four classes.
void add_surplus_line(void* context, const int32_t* line, const double* term)
{
    auto& a = *static_cast<surplus_lines*>(context);
    const double rest = a.L[1][line[1]] + a.L[2][line[2]] + a.L[3][line[3]];
    for (int32_t k0 = 0; k0 <= a.cc->class_size[0]; ++k0) {
        if (term[k0] == 0) continue;
        a.sum += term[k0] / a.total * std::expm1(a.L[0][k0] + rest);
    }
}

}  // namespace

// Gives, per household type, the change in log partition divided by alpha when prices go from
// w.price to new_price. It starts from the state left by class_count_ownership_values. A small
// move is summed as a relative change, because the difference of two nearly equal logs would lose
// its leading digits.
template <class M>
void class_count_surplus_change(const M& m, class_count_ownership& w, const double* new_price, double* change)
{
    constexpr int32_t C = class_total<M>;
    const int32_t n = w.num_paper;
    const double alpha = m.alpha;
    // The largest move of a reading set's utility, as over the sets themselves.
    double up = 0, down = 0;
    for (int32_t i = 0; i < n; ++i) {
        // A reading set can hold just the papers whose utility rises, so the sum of the rises
        // bounds any set's gain, and the sum of the falls bounds any loss. With alpha = 1 and
        // price moves -0.3, 0.1 and -0.4, up is 0.7 and down is 0.1, which takes the large-move
        // branch.
        const double d = -alpha * (new_price[i] - w.price[i]);
        if (d > 0) up += d;
        if (d < 0) down -= d;
    }
    if (!(std::fmax(up, down) <= 0.5)) {
        // Must be read before the next call, which overwrites the partition functions with those
        // at new_price.
        const double before[2] = {class_count_log_partition(w, 0), class_count_log_partition(w, 1)};
        class_count_ownership_values(m, new_price, w);
        for (int32_t h = 0; h < 2; ++h) change[h] = (class_count_log_partition(w, h) - before[h]) / alpha;
        return;
    }
    const class_count_workspace& cc = w.full.counts;
    // log1p(delta_c(q)) for every class and degree, in the vectors of n + C.
    double* L = w.kappa;
    double* D = L + n + C;
    double* next = D + (n + 1);
    for (int32_t c = 0; c < C; ++c) {
        const int32_t size = cc.class_size[c];
        const int32_t s = size + 1;
        const int32_t* pos = cc.order + cc.class_start[c];
        const double* R = cc.ratio + cc.square_start[c];
        const double* F = cc.prefix + cc.square_start[c];
        // D[q] is the change in the class's polynomial coefficient of degree q over the papers
        // taken in so far, and it is zero before the first.
        for (int32_t q = 0; q < s; ++q) D[q] = 0;
        for (int32_t t = 0; t < size; ++t) {
            const int32_t i = pos[t];
            const double x = -alpha * (new_price[i] - w.price[i]);
            const double y = std::exp(x), y1 = std::expm1(x);
            const double* f = F + s * t;
            const double* r = R + s * t;
            next[0] = D[0];
            // The old coefficients follow f(q) + r f(q - 1), and the new ones do the same with r
            // scaled by y. Subtracting gives this step in D alone, with y1 = y - 1 taken from
            // expm1, so no two close numbers are subtracted. For a first paper with f[0] = 1 and x
            // = 0.1, next[1] is about 0.10517 r[1].
            for (int32_t q = 1; q <= t + 1; ++q) next[q] = D[q] + r[q] * (y * D[q - 1] + y1 * f[q - 1]);
            // After t + 1 papers no higher degree exists, and clearing these entries keeps values
            // of an earlier class out of D.
            for (int32_t q = t + 2; q < s; ++q) next[q] = 0;
            for (int32_t q = 0; q < s; ++q) D[q] = next[q];
        }
        const double* top = F + s * size;
        // Each class needs one entry more than it has papers, for degree 0, hence the extra shift
        // by c. Classes of 2 and 3 papers starting at 0 and 2 have their tables at 0 and 3.
        double* Lc = L + cc.class_start[c] + c;
        for (int32_t q = 0; q < s; ++q) Lc[q] = std::log1p(D[q] / top[q]);
    }
    for (int32_t h = 0; h < 2; ++h) {
        double sum = 0;
        if constexpr (model_traits<M>::grid_by_lines) {
            surplus_lines a{&cc, {}, cc.count_total[h], 0};
            for (int32_t c = 0; c < C; ++c) a.L[c] = L + cc.class_start[c] + c;
            visit_count_lines(working_record(m, w), w.full.counts, h, add_surplus_line, &a);
            sum = a.sum;
        } else {
            // Unlike the line terms, the grid values are used undivided, as probabilities of type
            // h.
            const double* P = cc.grid + cc.grid_size * h;
            int32_t k[C] = {};
            for (int32_t g = 0; g < cc.grid_size; ++g) {
                double e = 0;
                for (int32_t c = 0; c < C; ++c) e += L[cc.class_start[c] + c + k[c]];
                // The logs of the classes add up to the log of the cell's relative change. The
                // counts in k must step in the same order as the grid is stored, or P[g] would be
                // paired with the wrong cell.
                sum += P[g] * std::expm1(e);
                for (int32_t c = 0; c < C; ++c) {  // odometer, class 0 fastest
                    if (++k[c] <= cc.class_size[c]) break;
                    k[c] = 0;
                }
            }
        }
        // The sum is the new partition function over the old, minus one. For a sum of 1e-20,
        // adding one first would round to 1 and return zero, while log1p keeps it.
        change[h] = std::log1p(sum) / alpha;
    }
}

// Works on a bare class-count system at the prices in m, without groups or owners. S, N and C are
// averages over the types, so C is the mean covariance within a type and leaves out the spread of
// shares between types.
template <class M>
void class_count_reading_moments(const M& m, class_count_system& w, demand_result& d, double* S, double* N, double* C)
{
    const int32_t n = m.num_paper;
    M at = m;
    at.num_bundle = n + 1;
    class_count_demand(at, w.counts, d);
    class_count_cells(at, w, nullptr);
    const double weight[2] = {1 - m.rho, m.rho};
    for (int32_t i = 0; i < n; ++i) {
        S[i] = N[i] = 0;
        for (int32_t h = 0; h < 2; ++h) {
            S[i] += weight[h] * w.counts.type_share[i + n * h];
            // N is averaged from the absent shares instead of being taken as 1 - S, which would
            // lose digits for a paper almost everyone reads.
            N[i] += weight[h] * w.counts.type_absent[i + n * h];
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double c = 0;
            for (int32_t h = 0; h < 2; ++h) c += weight[h] * class_count_covariance(w, i, j, h);
            C[i + n * j] = c;
        }
}

// The template bodies are visible only in this source file, so other sources link against these
// instantiations, and a further template used elsewhere needs its own entry in the list.
#define INSTANTIATE(M)                                                                                           \
    template std::size_t class_count_ownership_bytes<M>(const M&, int32_t, const int32_t*);                      \
    template void allocate_class_count_ownership<M>(const M&, int32_t, const int32_t*, class_count_ownership&);   \
    template void class_count_ownership_values<M>(const M&, const double*, class_count_ownership&);              \
    template void class_count_ownership_derivatives<M>(const M&, class_count_ownership&);                        \
    template void class_count_ownership_conditions<M>(const M&, class_count_ownership&, int32_t, const int32_t*, \
                                                      const double*, double*, double*);                          \
    template void class_count_reading_moments<M>(const M&, class_count_system&, demand_result&, double*, double*, \
                                                 double*);                                                     \
    template void class_count_surplus_change<M>(const M&, class_count_ownership&, const double*, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
