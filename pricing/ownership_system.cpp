// Pricing conditions of any ownership from co-readership moments.
//
// The group readership. Fix one household type and let g(b) = 1 when reading
// set b is non-empty and lies within group G. Then E(G) = E[g], and by the logit
// identity of pricing/moment_system.cpp (dE[y]/dp(j) = -alpha Cov(y, x_j) for
// any function y of the reading set)
//     dE(G)/dp(j)        = -alpha (E[g x_j] - E[g] S(j)),
//     d2E(G)/dp(j)dp(k)  = alpha^2 (E[g x_j x_k] - E[g x_j] S(k) - E[g x_k] S(j)
//                                   - E[g] M2(j, k) + 2 E[g] S(j) S(k)),
// the second being alpha^2 times the third central moment of (g, x_j, x_k).
// E[g x_j] = P(j) and E[g x_j x_k] = Q(j, k) vanish unless j (and k) belong to
// G; for members they are sums of shares over the sets within G that hold j
// (and k). Those are the superset sums of the shares restricted to the sets
// within G: over G's own 2^|G| masks, with the empty set left out, the
// transform gives E(G) at the empty mask, P(j) at {j} and Q(j, k) at {j, k}.
// Every such sum has positive terms only. For the group of all papers they are
// 1 - s(empty), S(j) and M2(j, k), which the moment system already has. The
// mixed derivatives are (1 - rho) times type 0 plus rho times type 1.
//
// Advertising prices and conditions. A(G) = a_l + (a_h - a_l) E / T with
// T = sum over G of S(m), by the quotient rule as in pricing/moment_system.cpp.
// With O(i) the papers of paper i's owner and m(k) = p(k) + A(k) - c(k), c(k)
// paper k's marginal cost (the market's MC unless the caller gives one per paper),
//     G(i) = S(i) + sum over k in O(i) of [m(k) dS(k, i) + dA(k, i) S(k)],
//     dG(i)/dp(j) = dS(i, j) + [j in O(i)] dS(j, i)
//                   + sum over k in O(i) of [dS(k, j) dA(k, i) + S(k) d2A(k, i, j)
//                                            + dA(k, j) dS(k, i) + m(k) d2S(k, i, j)],
// where dA(k, .) is the derivative of the price of k's group. With O(i) = all
// papers these are the joint conditions of pricing/conditions.cpp term by term
// and in the same order; with O(i) = {i}, the competitive ones.
#include "pricing/ownership_system.h"

#include <initializer_list>

#include "model/block_layout.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "pricing/owner_conditions.h"

void list_members(int32_t n, const int32_t* id, int32_t count, int32_t* start, int32_t* member)
{
    for (int32_t c = 0; c <= count; ++c) start[c] = 0;
    for (int32_t i = 0; i < n; ++i) ++start[id[i] + 1];
    for (int32_t c = 0; c < count; ++c) start[c + 1] += start[c];
    for (int32_t c = 0; c < count; ++c) {
        int32_t at = start[c];
        for (int32_t i = 0; i < n; ++i)
            if (id[i] == c) member[at++] = i;
    }
}

namespace {

int32_t group_size(const ownership_workspace& w, int32_t g) { return w.group_start[g + 1] - w.group_start[g]; }

// E_h, P_h and Q_h of every group. The sublattice of a group with fewer than n
// papers is read from the shares in mask order, before the moment transform
// overwrites them: the submasks of the group's mask, in increasing order, are
// the group's own masks 0, 1, 2, ..., its bit a standing for its a-th lowest
// global bit.
work_status sublattice_sums(ownership_workspace& w)
{
    const int32_t n = w.num_paper;
    const int32_t G = w.o.num_group;
    const double* f = w.moments.moments;
    double* sub = w.sublattice;
    for (int32_t g = 0; g < G; ++g) {
        const int32_t k = group_size(w, g);
        if (k == n) continue;
        const int32_t mask = w.group_mask[g];
        const int32_t count = int32_t{1} << k;
        int32_t c = 0;
        for (int32_t a = 0; a < count; ++a) {
            if ((a & (poll_interval - 1)) == 0 && host_interrupt_pending()) return work_status::interrupted;
            sub[2 * a] = f[2 * c];
            sub[2 * a + 1] = f[2 * c + 1];
            c = (c - mask) & mask;
        }
        sub[0] = sub[1] = 0;  // the empty set reads no paper of the group
        if (superset_sums(k, sub) == work_status::interrupted) return work_status::interrupted;
        for (int32_t h = 0; h < 2; ++h) w.type_group_reach[g + G * h] = sub[h];
        const int32_t* member = w.group_member + w.group_start[g];
        for (int32_t a = 0; a < k; ++a) {
            const int32_t j = member[a];
            const int32_t bit_j = int32_t{1} << w.compact_bit[j];
            for (int32_t h = 0; h < 2; ++h) w.type_member_share[j + n * h] = sub[2 * bit_j + h];
            for (int32_t b = 0; b < k; ++b) {
                const int32_t l = member[b];
                const int32_t c2 = bit_j | (int32_t{1} << w.compact_bit[l]);
                for (int32_t h = 0; h < 2; ++h) w.type_pair_share[l + n * (j + n * h)] = sub[2 * c2 + h];
            }
        }
    }
    return work_status::complete;
}

// The group of all papers, from the moments of the whole market.
void whole_market_sums(const demand_result& d, ownership_workspace& w)
{
    const int32_t n = w.num_paper;
    const int32_t G = w.o.num_group;
    const int32_t B = w.moments.num_bundle;
    for (int32_t g = 0; g < G; ++g) {
        if (group_size(w, g) != n) continue;
        for (int32_t h = 0; h < 2; ++h) {
            w.type_group_reach[g + G * h] = 1 - d.bundle_share[B * h];
            for (int32_t j = 0; j < n; ++j) {
                w.type_member_share[j + n * h] = w.moments.type_share[j + n * h];
                for (int32_t l = 0; l < n; ++l)
                    w.type_pair_share[l + n * (j + n * h)] = w.moments.type_moment2[l + n * (j + n * h)];
            }
        }
    }
}

// dA(g) and (with_second) d2A(g) of every group.
template <class M>
void group_ad_price_derivatives(const M& m, const demand_result& d, const double* group_reach,
                                ownership_workspace& w, bool with_second)
{
    const int32_t n = w.num_paper;
    const int32_t nn = n * n;
    const int32_t G = w.o.num_group;
    const double alpha = m.alpha;
    const double alpha2 = alpha * alpha;
    const double weight[2] = {1 - m.rho, m.rho};
    const double delta_a = m.a_h - m.a_l;
    const double* S_mix = d.paper_share + 2 * n;
    const double* Sh = w.moments.type_share;
    const double* M2 = w.moments.type_moment2;
    const double* P = w.type_member_share;
    const double* Q = w.type_pair_share;
    const double* dS = w.moments.d_paper_share;
    const double* d2S = w.moments.d2_paper_share;
    double* dE = w.d_group_reach;
    double* d2E = w.d2_group_reach;
    double* dT = w.d_group_total;
    double* d2T = w.d2_group_total;

    for (int32_t g = 0; g < G; ++g) {
        const int32_t* member = w.group_member + w.group_start[g];
        const int32_t k_g = group_size(w, g);
        auto in_group = [&](int32_t j) { return w.o.ad_group[j] == g; };
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int32_t h = 0; h < 2; ++h) {
                const double Eh = w.type_group_reach[g + G * h];
                const double Pj = in_group(j) ? P[j + n * h] : 0.0;
                sum += weight[h] * (-alpha * (Pj - Eh * Sh[j + n * h]));
            }
            dE[j] = sum;
            double total = 0;
            for (int32_t a = 0; a < k_g; ++a) total += dS[j + n * member[a]];
            dT[j] = total;
        }
        for (int32_t j = 0; j < n && with_second; ++j) {
            for (int32_t k = 0; k < n; ++k) {
                double sum = 0;
                for (int32_t h = 0; h < 2; ++h) {
                    const double Eh = w.type_group_reach[g + G * h];
                    const double Sj = Sh[j + n * h], Sk = Sh[k + n * h];
                    const double Pj = in_group(j) ? P[j + n * h] : 0.0;
                    const double Pk = in_group(k) ? P[k + n * h] : 0.0;
                    const double Qjk = in_group(j) && in_group(k) ? Q[k + n * (j + n * h)] : 0.0;
                    const double third = Qjk - Pj * Sk - Pk * Sj - Eh * M2[k + n * (j + n * h)] + 2 * Eh * Sj * Sk;
                    sum += weight[h] * (alpha2 * third);
                }
                d2E[k + n * j] = sum;
                double total = 0;
                for (int32_t a = 0; a < k_g; ++a) total += d2S[k + n * (j + n * member[a])];
                d2T[k + n * j] = total;
            }
        }

        double T = 0;
        for (int32_t a = 0; a < k_g; ++a) T += S_mix[member[a]];
        const double E = group_reach[g];
        const double T2 = T * T;
        const double T4 = T2 * T2;
        double* dA = w.d_group_ad_price + n * g;
        double* d2A = w.d2_group_ad_price + nn * g;
        for (int32_t j = 0; j < n; ++j) {
            const double num = T * dE[j] - dT[j] * E;
            dA[j] = (num * delta_a) / T2;
            for (int32_t k = 0; k < n && with_second; ++k) {
                const double d_num = dE[j] * dT[k] + T * d2E[k + n * j] - dE[k] * dT[j] - d2T[k + n * j] * E;
                d2A[k + n * j] = ((T2 * d_num - num * ((T * 2) * dT[k])) * delta_a) / T4;
            }
        }
    }
}

template <class M>
void ownership_conditions(const M& m, const demand_result& d, const double* ad_price, const ownership_workspace& w,
                          double* condition, double* jacobian)
{
    const int32_t n = w.num_paper;
    // dA(k, .) and d2A(k, .): the rows of k's group.
    const owner_terms t{.num_paper = n,
                        .price = m.price,
                        .ad_price = ad_price,
                        .cost = w.cost,
                        .common_cost = m.MC,
                        .share = d.paper_share + 2 * n,
                        .d_share = w.moments.d_paper_share,
                        .d_ad_price = w.d_group_ad_price,
                        .ad_row = w.o.ad_group,
                        .d2_share = w.moments.d2_paper_share,
                        .d2_ad_price = w.d2_group_ad_price,
                        .second = nullptr};
    assemble_owner_conditions(t, cover_of(w.o), {w.owner_start, w.owner_member}, condition, jacobian);
}

}  // namespace

template <class M>
work_status compute_group_ad_price(const M& m, const int32_t* bundle_mask, const demand_result& d,
                                   const ownership& o, double* group_reach, double* ad_price)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const int32_t G = o.num_group;
    const double* s = d.bundle_share + 2 * B;
    const double* S = d.paper_share + 2 * n;
    for (int32_t g = 0; g < G; ++g) group_reach[g] = 0;
    if (G == 1 && n > 0) {
        group_reach[0] = d.reach;  // every household that reads reads within the group
    } else {
        // A reading set counts for a group when all its papers belong to it;
        // the sets in order, so that each group's sum keeps its order.
        const work_status status = in_chunks(B, [&](int32_t begin, int32_t end) {
            for (int32_t b = begin < 1 ? 1 : begin; b < end; ++b) {
                const int32_t mask = bundle_mask[b];
                int32_t g = -1;
                bool within = true;
                for (int32_t i = 0; i < n && within; ++i) {
                    if ((mask & paper_bit(n, i)) == 0) continue;
                    if (g < 0)
                        g = o.ad_group[i];
                    else
                        within = o.ad_group[i] == g;
                }
                if (within && g >= 0) group_reach[g] += s[b];
            }
        });
        if (status == work_status::interrupted) return status;
    }
    for (int32_t g = 0; g < G; ++g) {
        double T = 0;
        for (int32_t i = 0; i < n; ++i)
            if (o.ad_group[i] == g) T += S[i];
        const double E = group_reach[g];
        const double v = (1 - E / T) * m.a_l + (E * m.a_h) / T;
        for (int32_t i = 0; i < n; ++i)
            if (o.ad_group[i] == g) ad_price[i] = v;
    }
    return work_status::complete;
}

namespace {

using ownership_indices = block_layout<int32_t, 6>;
using ownership_doubles = block_layout<double, 10>;

// The arrays of the workspace beside the moments, each its own allocation, in
// order: the masks, starts and members of groups and owners and the compact
// bits; then the doubles, the sublattice sized by the largest group of
// k < n papers.
void index_layout(int32_t n, int32_t G, int32_t O, ownership_workspace& w, ownership_indices& l)
{
    l.add(w.group_mask, G);
    l.add(w.group_start, G + 1);
    l.add(w.group_member, n);
    l.add(w.owner_start, O + 1);
    l.add(w.owner_member, n);
    l.add(w.compact_bit, n);
}

void double_layout(int64_t n, int64_t G, int32_t largest, ownership_workspace& w, ownership_doubles& l)
{
    l.add(w.sublattice, 2 * (int64_t{1} << largest));
    l.add(w.type_group_reach, 2 * G);
    l.add(w.type_member_share, 2 * n);
    l.add(w.type_pair_share, 2 * n * n);
    l.add(w.d_group_reach, n);
    l.add(w.d2_group_reach, n * n);
    l.add(w.d_group_total, n);
    l.add(w.d2_group_total, n * n);
    l.add(w.d_group_ad_price, G * n);
    l.add(w.d2_group_ad_price, G * n * n);
}

}  // namespace

template <class M>
void allocate_ownership_workspace(const M& m, const int32_t* bundle_mask, double* moment_storage, const ownership& o,
                                  ownership_workspace& w)
{
    const int32_t n = m.num_paper;
    const int32_t G = o.num_group;
    w.o = o;
    w.cost = nullptr;
    w.num_paper = n;
    allocate_moment_workspace(m, bundle_mask, moment_storage, w.moments);
    ownership_indices indices;
    index_layout(n, G, o.num_owner, w, indices);
    for (int32_t a = 0; a < indices.count; ++a) *indices.target[a] = alloc_int32s(static_cast<int32_t>(indices.size[a]));
    list_members(n, o.ad_group, G, w.group_start, w.group_member);
    list_members(n, o.owner, o.num_owner, w.owner_start, w.owner_member);
    int32_t largest = 0;  // the largest group below the whole market
    for (int32_t g = 0; g < G; ++g) {
        int32_t mask = 0;
        const int32_t k = group_size(w, g);
        for (int32_t a = 0; a < k; ++a) mask |= paper_bit(n, w.group_member[w.group_start[g] + a]);
        w.group_mask[g] = mask;
        // Bit a of the group's own masks is its a-th lowest global bit: the
        // papers in descending order.
        for (int32_t a = 0; a < k; ++a) w.compact_bit[w.group_member[w.group_start[g] + a]] = k - 1 - a;
        if (k < n && k > largest) largest = k;
    }
    ownership_doubles doubles;
    double_layout(n, G, largest, w, doubles);
    for (int32_t a = 0; a < doubles.count; ++a) *doubles.target[a] = alloc_doubles(static_cast<int32_t>(doubles.size[a]));
}

void free_ownership_workspace(ownership_workspace& w)
{
    if (w.moments.bundle_mask != nullptr) free_moment_workspace(w.moments);
    for (int32_t* p : {w.group_mask, w.group_start, w.group_member, w.owner_start, w.owner_member, w.compact_bit})
        host_free(p);
    for (double* p : {w.sublattice, w.type_group_reach, w.type_member_share, w.type_pair_share, w.d_group_reach,
                      w.d2_group_reach, w.d_group_total, w.d2_group_total, w.d_group_ad_price, w.d2_group_ad_price})
        host_free(p);
    w = ownership_workspace{};
}

std::size_t ownership_workspace_bytes(int32_t num_paper, const ownership& o)
{
    // The largest group below the whole market sets the sublattice.
    int32_t largest = 0;
    for (int32_t g = 0; g < o.num_group; ++g) {
        int32_t k = 0;
        for (int32_t i = 0; i < num_paper; ++i) k += o.ad_group[i] == g;
        if (k < num_paper && k > largest) largest = k;
    }
    ownership_workspace w{};
    ownership_indices indices;
    index_layout(num_paper, o.num_group, o.num_owner, w, indices);
    ownership_doubles doubles;
    double_layout(num_paper, o.num_group, largest, w, doubles);
    return moment_workspace_bytes(num_paper) + indices.bytes() + doubles.bytes();
}

template <class M>
work_status ownership_pricing_system(const M& m, const demand_result& d, const double* ad_price,
                                     const double* group_reach, ownership_workspace& w, double* condition,
                                     double* jacobian)
{
    constexpr work_status interrupted = work_status::interrupted;
    if (scatter_bundle_shares(d, w.moments) == interrupted) return interrupted;
    if (sublattice_sums(w) == interrupted) return interrupted;
    const bool with_second = jacobian != nullptr || condition == nullptr;
    if (share_moments(m, d, w.moments, with_second) == interrupted) return interrupted;
    whole_market_sums(d, w);
    group_ad_price_derivatives(m, d, group_reach, w, with_second);
    if (condition != nullptr) ownership_conditions(m, d, ad_price, w, condition, jacobian);
    return work_status::complete;
}

#define INSTANTIATE(M)                                                                                      \
    template work_status compute_group_ad_price<M>(const M&, const int32_t*, const demand_result&,            \
                                                   const ownership&, double*, double*);                       \
    template void allocate_ownership_workspace<M>(const M&, const int32_t*, double*, const ownership&,       \
                                                  ownership_workspace&);                                     \
    template work_status ownership_pricing_system<M>(const M&, const demand_result&, const double*,          \
                                                     const double*, ownership_workspace&, double*, double*);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
