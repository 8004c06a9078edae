/*
 * Evaluates demand at given prices and copies the requested results to the caller's matrices, by
 * one of two routes. evaluate_demand enumerates all 2^n reading sets: it fills the prices, builds
 * the set masks, computes utilities and shares, and hands them to write_demand_outputs.
 * evaluate_demand_by_class_counts avoids the enumeration and reports only paper shares and the two
 * reaches. Both allocate their arrays, including m.price, for the call alone, and the two byte
 * functions tally those allocations, so a changed allocation must be changed there too.
 */
#include "report/demand_report.h"

#include <cstring>
#include <initializer_list>

#include "model/class_count.h"
#include "model/host_seam.h"
#include "model/market.h"

namespace {

constexpr work_status interrupted = work_status::interrupted;
constexpr work_status complete = work_status::complete;

std::size_t bytes(int32_t count) { return static_cast<std::size_t>(count) * sizeof(double); }

// Copies count doubles in chunks, polling between them.
work_status copy_doubles(double* to, const double* from, int32_t count)
{
    return in_chunks(count, [&](int32_t begin, int32_t end) { std::memcpy(to + begin, from + begin, bytes(end - begin)); });
}

// One price per paper, or one per affiliation (every tau is then 0 or 1).
template <class M>
void set_prices(M& m, const double* pbar, int32_t flag_fullvector)
{
    for (int32_t i = 0; i < m.num_paper; ++i)
        m.price[i] = flag_fullvector != 0 ? pbar[i] : pbar[static_cast<int32_t>(m.tau[i])];
}

}  // namespace

template <class M>
work_status evaluate_demand(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                            const demand_outputs& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    // The model's price pointer is redirected to an array of this call and freed before returning,
    // so the caller must not read m.price afterwards.
    m.price = alloc_doubles(n > 2 ? n : 2);
    int32_t* bundle_mask = alloc_int32s(B);
    double* mean_utility = alloc_doubles(2 * n);
    // When the caller wants the utilities, its matrix serves as the working array, which saves 2B
    // doubles and a copy; ownership then stays with the caller, hence the pointer test before the
    // free below.
    double* bundle_utility = out.bundle_utility != nullptr ? out.bundle_utility : alloc_doubles(2 * B);
    demand_result d{};
    d.bundle_share = alloc_doubles(3 * B);
    d.paper_share = alloc_doubles(3 * n);

    set_prices(m, pbar, flag_fullvector);
    work_status status = build_bundle_masks(n, bundle_mask);
    // Each step runs only if the one before it completed, and an interrupt falls through to the
    // frees instead of returning early, so nothing leaks.
    if (status == complete) status = compute_demand(m, bundle_mask, mean_utility, bundle_utility, d);
    if (status == complete) status = write_demand_outputs(nan_value, m, bundle_mask, bundle_utility, d, out);

    host_free(m.price);
    host_free(bundle_mask);
    host_free(mean_utility);
    if (bundle_utility != out.bundle_utility) host_free(bundle_utility);
    host_free(d.bundle_share);
    host_free(d.paper_share);
    return status;
}

template <class M>
work_status evaluate_demand_by_class_counts(M& m, const double* pbar, int32_t flag_fullvector, double nan_value,
                                            const demand_outputs& out)
{
    // No reading sets to walk: one poll for the call.
    if (host_interrupt_pending()) return interrupted;
    const int32_t n = m.num_paper;
    m.price = alloc_doubles(n > 2 ? n : 2);
    class_count_workspace w{};
    allocate_class_count_workspace(m, w);
    // Three columns of n + 1 shares stand in for the 3B of the enumeration: the empty set and each
    // paper alone.
    double* singles = alloc_doubles(3 * (n + 1));
    double* paper_share = alloc_doubles(3 * n);
    demand_result d{paper_share, singles, 0, 0};

    set_prices(m, pbar, flag_fullvector);
    class_count_demand(m, w, d);
    if (out.paper_share != nullptr) std::memcpy(out.paper_share, paper_share, bytes(3 * n));
    double reach[2][2];  // [affiliation][type]
    // A reach of exactly zero is reported as nan_value, as in write_demand_outputs, so both routes
    // mark an unread affiliation alike.
    for (int a = 0; a < 2; ++a)
        for (int h = 0; h < 2; ++h) reach[a][h] = w.affiliation_reach[a][h] == 0.0 ? nan_value : w.affiliation_reach[a][h];
    for (int h = 0; h < 2; ++h) {
        if (out.reach_tau0 != nullptr) out.reach_tau0[h] = reach[0][h];
        if (out.reach_tau1 != nullptr) out.reach_tau1[h] = reach[1][h];
    }

    host_free(m.price);
    free_class_count_workspace(w);
    host_free(singles);
    host_free(paper_share);
    return complete;
}

template <class M>
work_status write_demand_outputs(double nan_value, const M& m, const int32_t* bundle_mask,
                                 const double* bundle_utility, const demand_result& d, const demand_outputs& out)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* s = d.bundle_share;

    if (out.nonempty_bundle_share != nullptr)
        for (int t = 0; t < 3; ++t)
            if (copy_doubles(out.nonempty_bundle_share + (B - 1) * t, s + B * t + 1, B - 1) == interrupted)
                return interrupted;
    if (out.nonreader_share != nullptr)
        for (int t = 0; t < 3; ++t) out.nonreader_share[t] = s[B * t];
    if (out.paper_share != nullptr) std::memcpy(out.paper_share, d.paper_share, bytes(3 * n));
    // If the caller's matrix was the working array, the utilities are already in place and the
    // copy is skipped.
    if (out.bundle_utility != nullptr && out.bundle_utility != bundle_utility &&
        copy_doubles(out.bundle_utility, bundle_utility, 2 * B) == interrupted)
        return interrupted;

    // Sets 1 ... B - 1, written straight from their masks.
    if (out.bundle_composition != nullptr &&
        in_chunks(B - 1, [&](int32_t begin, int32_t end) {
            for (int32_t j = 0; j < n; ++j) {
                double* column = out.bundle_composition + (B - 1) * j;
                // Row r describes set r + 1. A paper in the set is entered as tau + 1, so that one
                // with tau 0 shows as 1 and stays distinct from an absent paper's 0; tau 1 shows
                // as 2.
                for (int32_t r = begin; r < end; ++r) column[r] = (m.tau[j] + 1) * membership(bundle_mask[r + 1], n, j);
            }
        }) == interrupted)
        return interrupted;

    double r0[2] = {0, 0}, r1[2] = {0, 0};
    if (in_chunks(B - 1, [&](int32_t begin, int32_t end) {
            // Chunks count from 0 over B - 1 items, so begin + 1 to end inclusive covers sets 1 to
            // B - 1 and skips the empty set, which reaches nobody.
            for (int32_t b = begin + 1; b <= end; ++b) {
                const int32_t mask = bundle_mask[b];
                double c1 = 0, c0 = 0;
                // c1 and c0 weigh the set's papers by tau and 1 - tau. Only their signs matter: a
                // set's share counts once per affiliation however many of its papers it holds, and
                // a set with papers of both counts in both reaches, so r0 + r1 can exceed the
                // share of readers.
                for (int32_t j = 0; j < n; ++j) c1 += m.tau[j] * membership(mask, n, j);
                for (int32_t j = 0; j < n; ++j) c0 += (1 - m.tau[j]) * membership(mask, n, j);
                if (c1 > 0) {
                    r1[0] += s[b];
                    r1[1] += s[b + B];
                }
                if (c0 > 0) {
                    r0[0] += s[b];
                    r0[1] += s[b + B];
                }
            }
        }) == interrupted)
        return interrupted;
    // An affiliation that nobody reads has no reach to report.
    for (double* r : {r1, r0, r1 + 1, r0 + 1})
        if (*r == 0.0) *r = nan_value;
    for (int h = 0; h < 2; ++h) {
        if (out.reach_tau0 != nullptr) out.reach_tau0[h] = r0[h];
        if (out.reach_tau1 != nullptr) out.reach_tau1[h] = r1[h];
    }
    return complete;
}

std::size_t demand_working_bytes(int32_t num_paper, bool utility_returned)
{
    const std::size_t n = static_cast<std::size_t>(num_paper);
    const std::size_t B = std::size_t{1} << num_paper;
    // For n = 10, B = 1024: 10 + 20 + 2048 + 3072 + 30 = 5180 doubles, or 3132 when the utilities
    // are returned; the B masks are added as 32-bit integers.
    const std::size_t doubles = (n > 2 ? n : 2) + 2 * n + (utility_returned ? 0 : 2 * B) + 3 * B + 3 * n;
    return doubles * sizeof(double) + B * sizeof(int32_t);
}

template <class M>
std::size_t demand_class_count_bytes(const M& m)
{
    const std::size_t n = static_cast<std::size_t>(m.num_paper);
    // The class-count workspace depends on how many papers fall in each class, so its size needs
    // the market itself and not just n.
    int32_t size[4];
    class_sizes(m, size);
    // price, the n + 1 set shares, paper share, and the class-count workspace.
    const std::size_t doubles = (n > 2 ? n : 2) + 3 * (n + 1) + 3 * n;
    return doubles * sizeof(double) + class_count_workspace_bytes(m.num_paper, class_total<M>, size);
}

#define INSTANTIATE(M)                                                                                   \
    template work_status evaluate_demand<M>(M&, const double*, int32_t, double, const demand_outputs&); \
    template work_status evaluate_demand_by_class_counts<M>(M&, const double*, int32_t, double,        \
                                                            const demand_outputs&);                    \
    template std::size_t demand_class_count_bytes<M>(const M&);
// The template bodies are in this source file, so other translation units link against these
// instantiations; a model type has to be in the list to be usable there.
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
