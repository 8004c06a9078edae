#include "model/demand.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "model/host_seam.h"
#include "model/market.h"
#include "model/set_sums.h"
#include "model/vector_exp.h"

namespace {

constexpr work_status interrupted = work_status::interrupted;
constexpr work_status complete = work_status::complete;

// The weights of the eight bits of a byte, highest bit first.
struct byte_weights {
    double of[256][8];
};

constexpr byte_weights make_byte_weights()
{
    byte_weights t{};
    for (int v = 0; v < 256; ++v)
        for (int j = 0; j < 8; ++j) t.of[v][j] = static_cast<double>((v >> (7 - j)) & 1);
    return t;
}

constexpr byte_weights weights_of_byte = make_byte_weights();

}  // namespace

void expand_mask(int32_t mask, int32_t n, double* weight)
{
    // With the mask moved up to the top bit, paper i is bit 31 - i: each byte
    // from the top holds the next eight papers.
    const uint32_t top = n > 0 ? static_cast<uint32_t>(mask) << (32 - n) : 0;
    for (int32_t k = 0; 8 * k < n; ++k) {
        const double* w = weights_of_byte.of[(top >> (24 - 8 * k)) & 0xFF];
        for (int j = 0; j < 8; ++j) weight[8 * k + j] = w[j];
    }
}

work_status build_bundle_masks(int32_t num_paper, int32_t* bundle_mask)
{
    const int32_t n = num_paper;
    int32_t c[30];  // the papers of the current set, ascending
    int32_t b = 0;
    bundle_mask[0] = 0;  // the empty set
    if (host_interrupt_pending()) return interrupted;
    // Writes the next set's mask; false when a poll, every poll_interval sets,
    // finds an interrupt pending.
    auto write_set = [&](int32_t k) {
        int32_t mask = 0;
        for (int32_t a = 0; a < k; ++a) mask |= paper_bit(n, c[a]);
        bundle_mask[++b] = mask;
        return (b & (poll_interval - 1)) != 0 || !host_interrupt_pending();
    };
    for (int32_t k = 1; k <= n; ++k) {
        for (int32_t a = 0; a < k; ++a) c[a] = a;
        if (!write_set(k)) return interrupted;
        for (;;) {
            // Rightmost index that can still move up.
            int32_t p = k - 1;
            while (p >= 0 && c[p] == n - k + p) --p;
            if (p < 0) break;
            ++c[p];
            for (int32_t q = p + 1; q < k; ++q) c[q] = c[q - 1] + 1;
            if (!write_set(k)) return interrupted;
        }
    }
    return complete;
}

template <class M>
void compute_mean_utility(const M& m, double* mean_utility)
{
    const int32_t n = m.num_paper;
    for (int32_t i = 0; i < n; ++i) {
        for (int h = 0; h < 2; ++h) {
            const double hh = h;  // the type enters as 0.0 or 1.0, never left out
            double u = m.beta_0 - m.alpha * m.price[i] + m.beta_1 * m.tau[i] + m.beta_2 * hh +
                       m.beta_3 * m.tau[i] * hh;
            if constexpr (is_daypart<M>) u = u + m.beta_me * m.morning[i];
            mean_utility[i + n * h] = u + m.quality[i];
        }
    }
}

namespace {

// Papers of a mask in ascending order (paper i is bit n - 1 - i): calls
// visit(i) for each member.
template <class Visit>
inline void for_each_member(int32_t mask, int32_t n, Visit&& visit)
{
    for (uint32_t rest = static_cast<uint32_t>(mask); rest != 0;) {
        const int32_t bit = 31 - std::countl_zero(rest);
        rest ^= uint32_t{1} << bit;
        visit(n - 1 - bit);
    }
}

// The sums over papers run with weight 1.0 for a member and 0.0 for any other
// paper. A non-member's terms are then zeros as long as every value they
// multiply is finite (0 * inf is NaN), and adding a zero leaves a sum as it
// was: no sum here is ever -0, since each starts at +0 and x + (-x) is +0.
// With finite values the members alone give the same bits, in half the work.
template <class M>
bool finite_paper_values(const M& m, const double* mean_utility)
{
    bool finite = true;
    for (int32_t i = 0; i < m.num_paper; ++i) {
        finite = finite && std::isfinite(m.tau[i]) && std::isfinite(mean_utility[i]) &&
                 std::isfinite(mean_utility[i + m.num_paper]);
        if constexpr (is_daypart<M>) finite = finite && std::isfinite(m.morning[i]);
    }
    return finite;
}

}  // namespace

namespace {

// What the utilities of the reading sets read: each paper's terms, for the
// scalar loops and the vector lanes. Built in place (lanes points into it).
template <class M>
struct utility_terms {
    const M* m;
    const double* u0;
    const double* u1;
    bool members_only;
    double not_tau[32], not_morning[32];
    paper_terms lanes;
};

template <class M>
void make_utility_terms(const M& m, const double* mean_utility, utility_terms<M>& t)
{
    const int32_t n = m.num_paper;
    t.m = &m;
    t.u0 = mean_utility;
    t.u1 = mean_utility + n;
    t.members_only = finite_paper_values(m, mean_utility);
    for (int32_t i = 0; i < n; ++i) {
        t.not_tau[i] = 1 - m.tau[i];
        if constexpr (is_daypart<M>) t.not_morning[i] = 1 - m.morning[i];
    }
    t.lanes = paper_terms{n, t.not_tau, m.tau, nullptr, nullptr, t.u0, t.u1, m.gamma_same, m.gamma_diff, 0.0};
    if constexpr (is_daypart<M>) {
        t.lanes.not_morning = t.not_morning;
        t.lanes.morning = m.morning;
        t.lanes.gamma_same_me = m.gamma_same_me;
    }
}

// The utilities of the sets begin ... end - 1.
template <class M>
void set_utilities_of(const utility_terms<M>& t, const int32_t* bundle_mask, int32_t begin, int32_t end,
                      double* bundle_utility)
{
    const M& m = *t.m;
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const double* u0 = t.u0;
    const double* u1 = t.u1;
    double x[32];
    // With finite values, four sets at a time in vector lanes where the
    // processor allows (model/set_sums.h), each lane these loops' sums.
    const int32_t done = t.members_only ? set_utilities(t.lanes, bundle_mask, begin, end, B, bundle_utility) : 0;
    for (int32_t b = begin + done; b < end; ++b) {
        // Each sum in ascending paper order; running them side by side keeps
        // every sum's order and lets their additions overlap.
        double c0 = 0, c1 = 0, m0 = 0, m1 = 0, v0 = 0, v1 = 0;
        if (t.members_only) {
            // A member's weight is 1.0: w * t is t itself.
            for_each_member(bundle_mask[b], n, [&](int32_t i) {
                c0 += 1 - m.tau[i];
                c1 += m.tau[i];
                if constexpr (is_daypart<M>) {
                    m1 += m.morning[i];
                    m0 += 1 - m.morning[i];
                }
                v0 += u0[i];
                v1 += u1[i];
            });
        } else {
            expand_mask(bundle_mask[b], n, x);
            for (int32_t i = 0; i < n; ++i) {
                const double xi = x[i];
                c0 += (1 - m.tau[i]) * xi;
                c1 += m.tau[i] * xi;
                if constexpr (is_daypart<M>) {
                    m1 += m.morning[i] * xi;
                    m0 += (1 - m.morning[i]) * xi;
                }
                v0 += xi * u0[i];
                v1 += xi * u1[i];
            }
        }
        const double p_same = (c1 - 1) * c1 * 0.5 + (c0 - 1) * c0 * 0.5;
        const double p_diff = c1 * c0;
        double pair_cost = p_same * m.gamma_same + p_diff * m.gamma_diff;
        if constexpr (is_daypart<M>) {
            const double p_me = (m0 - 1) * m0 * 0.5 + (m1 - 1) * m1 * 0.5;
            pair_cost = pair_cost + p_me * m.gamma_same_me;
        }
        (void)m0;
        (void)m1;
        bundle_utility[b] = v0 - pair_cost;
        bundle_utility[b + B] = v1 - pair_cost;
    }
}

constexpr int32_t exp_block = 512;

// exp(v(b, h) - offset[h]) into e(b, h) for the sets begin ... end - 1, a
// block at a time, each type's largest utility into v_max (which holds the
// largest so far; 0 if none is larger).
void exponentials_of(const double* v, int32_t B, const double* offset, int32_t begin, int32_t end, double* e,
                     double* v_max)
{
    double largest0 = v_max[0], largest1 = v_max[1];
    for (int32_t first = begin; first < end; first += exp_block) {
        const int32_t count = end - first < exp_block ? end - first : exp_block;
        exp_differences(v + first, offset[0], count, e + first);
        exp_differences(v + B + first, offset[1], count, e + B + first);
        for (int32_t b = first; b < first + count; ++b) {
            if (v[b] > largest0) largest0 = v[b];
            if (v[b + B] > largest1) largest1 = v[b + B];
        }
    }
    v_max[0] = largest0;
    v_max[1] = largest1;
}

// The same over all sets, with the denominators: each adds the exponentials
// in set order, the two types' sums side by side, a block of sets at a time.
work_status exponentials_and_sums(const double* v, int32_t B, const double* offset, double* e, double* D,
                                  double* v_max)
{
    double D0 = 0, D1 = 0, max0 = 0, max1 = 0;
    const work_status status = in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t first = begin; first < end; first += exp_block) {
            const int32_t count = end - first < exp_block ? end - first : exp_block;
            exp_differences(v + first, offset[0], count, e + first);
            exp_differences(v + B + first, offset[1], count, e + B + first);
            for (int32_t b = first; b < first + count; ++b) {
                D0 += e[b];
                D1 += e[b + B];
                if (v[b] > max0) max0 = v[b];
                if (v[b + B] > max1) max1 = v[b + B];
            }
        }
    });
    D[0] = D0;
    D[1] = D1;
    v_max[0] = max0;
    v_max[1] = max1;
    return status;
}

// The offsets of the exponentials: utilities are exponentiated as they stand
// unless a term or the sum could overflow; only then is the type's largest
// utility, when finite, subtracted (exp(v - 0) is exp(v) to the bit, -0 and
// NaN included). True when a type needs it.
bool overflow_offsets(const double* v_max, int32_t B, double* offset)
{
    offset[0] = offset[1] = 0.0;
    for (int h = 0; h < 2; ++h)
        if (std::isfinite(v_max[h]) && v_max[h] + std::log(static_cast<double>(B)) >= 700.0) offset[h] = v_max[h];
    return offset[0] != 0.0 || offset[1] != 0.0;
}

// The exponentials of the sets begin ... end - 1 divided into shares, and the mix.
void shares_of(double* s, int32_t B, const double* denominator, double rho, int32_t begin, int32_t end)
{
    for (int32_t b = begin; b < end; ++b) {
        s[b] = s[b] / denominator[0];
        s[b + B] = s[b + B] / denominator[1];
        s[b + 2 * B] = (1 - rho) * s[b] + rho * s[b + B];
    }
}

// Adds the shares of the sets begin ... end - 1 to their members among the
// papers first_paper ... last_paper - 1. Reading sets in the outer loop; each
// paper's sums still run over the sets in ascending order. The mix is built
// from the two type columns, not from s(b, 2). With finite shares and mix, a
// set adds to its members only (see finite_paper_values).
template <class M>
void add_shares_of(const M& m, const int32_t* bundle_mask, const double* s, int32_t begin, int32_t end,
                   int32_t first_paper, int32_t last_paper, double* S)
{
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const bool finite_mix = std::isfinite(m.rho) && std::isfinite(1 - m.rho);
    double x[32];
    for (int32_t first = begin; first < end; first += set_share_block) {
        const int32_t last = end - first < set_share_block ? end : first + set_share_block;
        // A block of finite shares four papers at a time in vector lanes
        // where the processor allows (model/set_sums.h), else set by set.
        if (finite_mix && add_set_shares(bundle_mask, s, s + B, m.rho, n, first_paper, last_paper, first, last, S))
            continue;
        for (int32_t b = first; b < last; ++b) {
            const double s0 = s[b], s1 = s[b + B];
            if (finite_mix && std::isfinite(s0) && std::isfinite(s1)) {
                for_each_member(bundle_mask[b], n, [&](int32_t i) {
                    if (i < first_paper || i >= last_paper) return;
                    S[i] += s0;
                    S[i + n] += s1;
                    S[i + 2 * n] += s0 * (1 - m.rho) + s1 * m.rho;
                });
                continue;
            }
            expand_mask(bundle_mask[b], n, x);
            for (int32_t i = first_paper; i < last_paper; ++i) {
                const double xi = x[i];
                S[i] += xi * s0;
                S[i + n] += xi * s1;
                S[i + 2 * n] += xi * s0 * (1 - m.rho) + xi * s1 * m.rho;
            }
        }
    }
}

template <class M>
void total_readership_of(const M& m, demand_result& d)
{
    double T = 0;
    for (int32_t i = 0; i < m.num_paper; ++i) T += d.paper_share[i + 2 * m.num_paper];
    d.total_readership = T;
}

}  // namespace

template <class M>
work_status compute_bundle_utility(const M& m, const int32_t* bundle_mask, const double* mean_utility,
                                   double* bundle_utility)
{
    utility_terms<M> t;
    make_utility_terms(m, mean_utility, t);
    return in_chunks(m.num_bundle,
                     [&](int32_t begin, int32_t end) { set_utilities_of(t, bundle_mask, begin, end, bundle_utility); });
}

template <class M>
work_status compute_bundle_share(const M& m, const double* bundle_utility, demand_result& d)
{
    const int32_t B = m.num_bundle;
    double* s = d.bundle_share;
    // The exponentials go into the types' share columns, which the division
    // below turns into shares. They are first taken as they stand, which
    // finds the largest utilities too; a type that needs the shift is taken
    // again (see overflow_offsets).
    const double none[2] = {0.0, 0.0};
    double denominator[2], v_max[2], offset[2];
    if (exponentials_and_sums(bundle_utility, B, none, s, denominator, v_max) == interrupted) return interrupted;
    if (overflow_offsets(v_max, B, offset) &&
        exponentials_and_sums(bundle_utility, B, offset, s, denominator, v_max) == interrupted)
        return interrupted;
    if (in_chunks(B, [&](int32_t begin, int32_t end) { shares_of(s, B, denominator, m.rho, begin, end); }) ==
        interrupted)
        return interrupted;
    d.reach = 1 - s[2 * B];
    return complete;
}

template <class M>
work_status compute_paper_share(const M& m, const int32_t* bundle_mask, demand_result& d)
{
    const int32_t n = m.num_paper;
    for (int32_t k = 0; k < 3 * n; ++k) d.paper_share[k] = 0;
    if (in_chunks(m.num_bundle, [&](int32_t begin, int32_t end) {
            add_shares_of(m, bundle_mask, d.bundle_share, begin, end, 0, n, d.paper_share);
        }) == interrupted)
        return interrupted;
    total_readership_of(m, d);
    return complete;
}

namespace {

// Demand of a large market in parts where it may run on several threads
// (host_run_parts, host_part_threads): the utilities and exponentials by slices of sets, each
// denominator as one part (in set order), the shares by slices, the paper
// shares by groups of papers, each over every set in order. Every sum
// keeps the order of the functions above, so the bits are theirs.
constexpr int32_t parted_sets = 1 << 18;  // from 18 papers
constexpr int32_t slice_sets = 1 << 13;
constexpr int32_t most_slices = 128;

// Papers per part of the paper shares: twelve in one pass over the sets keep
// nine chains of additions in flight (model/set_sums.cpp), three times as fast
// a paper as four; four per part only where the threads run every part at once.
int32_t papers_per_part(int32_t n)
{
    return host_part_threads() >= (n + 3) / 4 ? 4 : 12;
}

template <class M>
struct demand_parts {
    const M* m;
    const int32_t* bundle_mask;
    const utility_terms<M>* terms;
    double* bundle_utility;
    demand_result* d;
    int32_t slice;           // sets per slice
    int32_t papers;          // papers per part of the paper shares
    double offset[2];
    double denominator[2];
    double slice_max[most_slices][2];
};

// Runs body(begin, end) over slice k's sets in chunks, polling before each.
template <class M, class Body>
work_status over_slice(const demand_parts<M>& c, int32_t k, Body&& body)
{
    const int32_t first = k * c.slice;
    return in_chunks(c.slice, [&](int32_t begin, int32_t end) { body(first + begin, first + end); });
}

template <class M>
work_status utilities_part(void* context, int32_t k)
{
    auto& c = *static_cast<demand_parts<M>*>(context);
    double* v_max = c.slice_max[k];
    v_max[0] = v_max[1] = 0;
    return over_slice(c, k, [&](int32_t begin, int32_t end) {
        set_utilities_of(*c.terms, c.bundle_mask, begin, end, c.bundle_utility);
        exponentials_of(c.bundle_utility, c.m->num_bundle, c.offset, begin, end, c.d->bundle_share, v_max);
    });
}

template <class M>
work_status exponentials_part(void* context, int32_t k)
{
    auto& c = *static_cast<demand_parts<M>*>(context);
    double unused[2] = {0, 0};
    return over_slice(c, k, [&](int32_t begin, int32_t end) {
        exponentials_of(c.bundle_utility, c.m->num_bundle, c.offset, begin, end, c.d->bundle_share, unused);
    });
}

// Part h: the denominator of type h.
template <class M>
work_status denominator_part(void* context, int32_t h)
{
    auto& c = *static_cast<demand_parts<M>*>(context);
    const int32_t B = c.m->num_bundle;
    const double* e = c.d->bundle_share + B * h;
    double D = 0;
    const work_status status = in_chunks(B, [&](int32_t begin, int32_t end) {
        for (int32_t b = begin; b < end; ++b) D += e[b];
    });
    c.denominator[h] = D;
    return status;
}

template <class M>
work_status shares_part(void* context, int32_t k)
{
    auto& c = *static_cast<demand_parts<M>*>(context);
    return over_slice(c, k, [&](int32_t begin, int32_t end) {
        shares_of(c.d->bundle_share, c.m->num_bundle, c.denominator, c.m->rho, begin, end);
    });
}

template <class M>
work_status paper_shares_part(void* context, int32_t k)
{
    auto& c = *static_cast<demand_parts<M>*>(context);
    const M& m = *c.m;
    const int32_t first = c.papers * k;
    const int32_t last = first + c.papers < m.num_paper ? first + c.papers : m.num_paper;
    return in_chunks(m.num_bundle, [&](int32_t begin, int32_t end) {
        add_shares_of(m, c.bundle_mask, c.d->bundle_share, begin, end, first, last, c.d->paper_share);
    });
}

template <class M>
work_status compute_demand_in_parts(const M& m, const int32_t* bundle_mask, const double* mean_utility,
                                    double* bundle_utility, demand_result& d)
{
    const int32_t B = m.num_bundle, n = m.num_paper;
    utility_terms<M> t;
    make_utility_terms(m, mean_utility, t);
    demand_parts<M> c{};
    c.m = &m;
    c.bundle_mask = bundle_mask;
    c.terms = &t;
    c.bundle_utility = bundle_utility;
    c.d = &d;
    const int32_t slices = B / slice_sets < most_slices ? B / slice_sets : most_slices;
    c.slice = B / slices;  // B and slice_sets are powers of two
    if (host_run_parts(slices, utilities_part<M>, &c) == interrupted) return interrupted;
    double v_max[2] = {0, 0};
    for (int32_t k = 0; k < slices; ++k)
        for (int h = 0; h < 2; ++h)
            if (c.slice_max[k][h] > v_max[h]) v_max[h] = c.slice_max[k][h];
    if (overflow_offsets(v_max, B, c.offset) && host_run_parts(slices, exponentials_part<M>, &c) == interrupted)
        return interrupted;
    if (host_run_parts(2, denominator_part<M>, &c) == interrupted) return interrupted;
    if (host_run_parts(slices, shares_part<M>, &c) == interrupted) return interrupted;
    d.reach = 1 - d.bundle_share[2 * B];
    for (int32_t k = 0; k < 3 * n; ++k) d.paper_share[k] = 0;
    c.papers = papers_per_part(n);
    if (host_run_parts((n + c.papers - 1) / c.papers, paper_shares_part<M>, &c) == interrupted) return interrupted;
    total_readership_of(m, d);
    return complete;
}

// Markets with weights (a tau or morning strictly between 0 and 1) from
// halved_papers papers on: the sets by halves (model/set_sums.h). A set is its
// members among the first `high` papers (h, the mask's high bits) and among
// the rest (l, the low bits); the sets of one h are one row, 2^low sets in
// runs of one size of l each. Row by row: the sums over the papers (h's, then
// the last papers' by doubling, the scalar loops' chains), the utilities, the
// exponentials, each row's sum of exponentials (the sets of h) and each l's
// sum over the rows (the sets of l), from which the paper shares follow: S(i)
// is the sum of the rows of every h holding i, or of the columns of every l
// holding i, over the denominator (the sum of all rows). About two additions a
// set and type instead of one per member. The utilities keep their bits; the
// sums over the sets take another order than the steps above, which moves the
// last bits of the shares, so class-count markets (every tau and morning 0 or
// 1) keep the steps.
template <class M>
struct halved_demand {
    const M* m;
    const set_halves* t;
    const double* u0;
    const double* u1;
    const double* not_tau;
    const double* not_morning;
    double* bundle_utility;
    double* s;  // the shares' three columns; the mix column holds the parts' sums until the division
    double offset[2];
    double denominator[2];
    int32_t slice;  // sets per slice of the division
    // In the mix column: per part its columns (2 x width) and largest
    // utilities (2); per row its sums (2 x rows).
    double* columns() const { return s + 2 * static_cast<int64_t>(m->num_bundle); }
    double* part_max() const { return columns() + 2 * static_cast<int64_t>(t->width) * t->parts; }
    double* row_sums() const { return part_max() + 2 * t->parts; }
};

// The papers of a market are weights rather than classes.
template <class M>
bool has_weights(const M& m)
{
    bool classes = all_zero_or_one(m.tau, m.num_paper);
    if constexpr (is_daypart<M>) classes = classes && all_zero_or_one(m.morning, m.num_paper);
    return !classes;
}

// Part k: its rows (h from rows - 1 - k rows_per_part down), each run of one
// size of l: utilities, exponentials, the row's sum and the part's columns.
template <class M>
work_status halved_part(void* context, int32_t k)
{
    auto& c = *static_cast<halved_demand<M>*>(context);
    const set_halves& t = *c.t;
    const M& m = *c.m;
    const int32_t B = m.num_bundle, W = t.width;
    const int32_t top = t.rows - 1 - k * t.rows_per_part;
    int64_t next[32];
    first_runs(t, k, next);
    double* L = c.columns() + 2 * static_cast<int64_t>(W) * k;
    for (int32_t j = 0; j < 2 * W; ++j) L[j] = 0;
    double v_max[2] = {0, 0};
    double* rows = c.row_sums();
    // Each last paper's terms, and the row's sums by l reversed.
    const int32_t hi = t.high;
    low_paper_terms p_terms{c.not_tau + hi, m.tau + hi, nullptr, nullptr, c.u0 + hi, c.u1 + hi};
    if constexpr (is_daypart<M>) {
        p_terms.m0 = c.not_morning + hi;
        p_terms.m1 = m.morning + hi;
    }
    alignas(32) double chain[6][1 << most_low_papers];
    l_terms lt{chain[0], chain[1], nullptr, nullptr, chain[4], chain[5], m.gamma_same, m.gamma_diff, 0.0};
    if constexpr (is_daypart<M>) {
        lt.m0 = chain[2];
        lt.m1 = chain[3];
        lt.gamma_same_me = m.gamma_same_me;
    }
    const half_sums none{0, 0, 0, 0, 0, 0};  // 0 + x is x: the chains' bits
    alignas(32) double by_reversed[2 << most_low_papers];
    const int32_t poll_rows = poll_interval / W > 0 ? poll_interval / W : 1;
    alignas(32) double u[2 << most_low_papers], e[2 << most_low_papers];  // one row's utilities and exponentials
    for (int32_t r = 0; r < t.rows_per_part; ++r) {
        if (r % poll_rows == 0 && host_interrupt_pending()) return interrupted;
        const int32_t h = top - r;
        half_sums hs{0, 0, 0, 0, 0, 0};
        for_each_member(h, t.high, [&](int32_t i) {
            hs.c0 += c.not_tau[i];
            hs.c1 += m.tau[i];
            if constexpr (is_daypart<M>) {
                hs.m1 += m.morning[i];
                hs.m0 += c.not_morning[i];
            }
            hs.v0 += c.u0[i];
            hs.v1 += c.u1[i];
        });
        // The row's sums and utilities by l reversed, then in l order with
        // the exponentials, then each run of one size to its place among
        // the sets.
        row_chains(hs, p_terms, t.low, chain[0], chain[1], lt.m0 ? chain[2] : nullptr, lt.m1 ? chain[3] : nullptr,
                   chain[4], chain[5]);
        half_set_utilities(none, lt, W, by_reversed, by_reversed + W, v_max);
        gather_doubles(u, by_reversed, t.reversed, W);
        gather_doubles(u + W, by_reversed + W, t.reversed, W);
        exp_differences(u, c.offset[0], W, e);
        exp_differences(u + W, c.offset[1], W, e + W);
        double row0[16] = {}, row1[16] = {};
        add_to_columns(e, W, L, row0);
        add_to_columns(e + W, W, L + W, row1);
        const int32_t p = std::popcount(static_cast<uint32_t>(h));
        for (int32_t size = 0; size <= t.low; ++size) {
            const int32_t j = t.run_start[size], count = t.run_start[size + 1] - j;
            const int64_t b = next[p + size];
            next[p + size] += count;
            const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
            std::memcpy(c.bundle_utility + b, u + j, bytes);
            std::memcpy(c.bundle_utility + B + b, u + W + j, bytes);
            std::memcpy(c.s + b, e + j, bytes);
            std::memcpy(c.s + B + b, e + W + j, bytes);
        }
        // The places of the next row's runs, into the cache while this row
        // is summed and the next one's utilities and exponentials computed.
        if (r + 1 < t.rows_per_part) {
            const int32_t p_next = std::popcount(static_cast<uint32_t>(h - 1));
            for (int32_t size = 0; size <= t.low; ++size) {
                const int64_t b = next[p_next + size];
                const int64_t count = t.run_start[size + 1] - t.run_start[size];
                for (int64_t q = 0; q < count; q += 8) {
                    __builtin_prefetch(c.bundle_utility + b + q, 1);
                    __builtin_prefetch(c.bundle_utility + B + b + q, 1);
                    __builtin_prefetch(c.s + b + q, 1);
                    __builtin_prefetch(c.s + B + b + q, 1);
                }
            }
        }
        double sum0 = 0, sum1 = 0;
        for (int q = 0; q < 16; ++q) {
            sum0 += row0[q];
            sum1 += row1[q];
        }
        rows[h] = sum0;
        rows[h + t.rows] = sum1;
    }
    c.part_max()[2 * k] = v_max[0];
    c.part_max()[2 * k + 1] = v_max[1];
    return complete;
}

template <class M>
work_status halved_shares_part(void* context, int32_t k)
{
    auto& c = *static_cast<halved_demand<M>*>(context);
    const int32_t first = k * c.slice;
    const int64_t B = c.m->num_bundle;
    const double r0 = 1 / c.denominator[0], r1 = 1 / c.denominator[1];
    return in_chunks(c.slice, [&](int32_t begin, int32_t end) {
               double* s = c.s + first + begin;
        scale_shares(s, s + B, s + 2 * B, end - begin, r0, r1, c.m->rho);
    });
}

// Runs the parts on the host's threads for a large market, else in order here.
work_status run_halved_parts(int32_t B, int32_t parts, part_work part, void* context)
{
    if (B >= parted_sets && host_part_threads() > 1) return host_run_parts(parts, part, context);
    for (int32_t k = 0; k < parts; ++k)
        if (part(context, k) == interrupted) return interrupted;
    return complete;
}

enum class halved_result { done, interrupted, not_taken };

// Demand by halves; not_taken (nothing of d written that the steps above
// would not write again) where the market or its results are outside what
// it covers: non-finite values, no finite positive denominator.
template <class M>
halved_result compute_demand_by_halves(const M& m, const int32_t* bundle_mask, const double* mean_utility,
                                       double* bundle_utility, demand_result& d)
{
    const int32_t n = m.num_paper, B = m.num_bundle;
    if (n < halved_papers || n > most_halved_papers || !has_weights(m) || !finite_paper_values(m, mean_utility) ||
        !std::isfinite(m.rho) || !std::isfinite(1 - m.rho))
        return halved_result::not_taken;
    double not_tau[32], not_morning[32];
    for (int32_t i = 0; i < n; ++i) {
        not_tau[i] = 1 - m.tau[i];
        if constexpr (is_daypart<M>) not_morning[i] = 1 - m.morning[i];
    }
    set_halves t;
    make_set_halves(n, t);
    if (!masks_by_halves(t, bundle_mask)) return halved_result::not_taken;
    halved_demand<M> c{};
    c.m = &m;
    c.t = &t;
    c.u0 = mean_utility;
    c.u1 = mean_utility + n;
    c.not_tau = not_tau;
    c.not_morning = not_morning;
    c.bundle_utility = bundle_utility;
    c.s = d.bundle_share;
    // Unshifted first; again with the shift where a type needs it.
    if (run_halved_parts(B, t.parts, halved_part<M>, &c) == interrupted) return halved_result::interrupted;
    double v_max[2] = {0, 0};
    for (int32_t k = 0; k < t.parts; ++k)
        for (int h = 0; h < 2; ++h)
            if (c.part_max()[2 * k + h] > v_max[h]) v_max[h] = c.part_max()[2 * k + h];
    if (overflow_offsets(v_max, B, c.offset) && run_halved_parts(B, t.parts, halved_part<M>, &c) == interrupted)
        return halved_result::interrupted;
    // The denominators: the rows' sums in the order of the rows.
    const double* rows = c.row_sums();
    for (int h = 0; h < 2; ++h) {
        double D = 0;
        for (int32_t r = t.rows - 1; r >= 0; --r) D += rows[r + t.rows * h];
        c.denominator[h] = D;
    }
    if (!(std::isfinite(c.denominator[0]) && c.denominator[0] > 0 && std::isfinite(c.denominator[1]) &&
          c.denominator[1] > 0))
        return halved_result::not_taken;
    // Each l's sums over every row, the parts' columns in part order; then
    // the paper shares by rows (the first papers) and by columns (the rest).
    const int32_t W = t.width;
    double columns[2 << most_low_papers];
    for (int32_t j = 0; j < 2 * W; ++j) columns[j] = 0;
    for (int32_t k = 0; k < t.parts; ++k) {
        const double* part = c.columns() + 2 * static_cast<int64_t>(W) * k;
        for (int32_t j = 0; j < 2 * W; ++j) columns[j] += part[j];
    }
    for (int h = 0; h < 2; ++h) {
        for (int32_t i = 0; i < t.high; ++i) {
            const int32_t bit = int32_t{1} << (t.high - 1 - i);
            double sum = 0;
            for (int32_t r = 0; r < t.rows; ++r)
                if (r & bit) sum += rows[r + t.rows * h];
            d.paper_share[i + n * h] = sum / c.denominator[h];
        }
        for (int32_t q = 0; q < t.low; ++q) {
            const int32_t bit = int32_t{1} << (t.low - 1 - q);
            double sum = 0;
            for (int32_t j = 0; j < W; ++j)
                if (t.l_mask[j] & bit) sum += columns[j + W * h];
            d.paper_share[t.high + q + n * h] = sum / c.denominator[h];
        }
    }
    for (int32_t i = 0; i < n; ++i)
        d.paper_share[i + 2 * n] = (1 - m.rho) * d.paper_share[i] + m.rho * d.paper_share[i + n];
    // The division, over the parts' sums in the mix column.
    const int32_t slices = B / slice_sets < most_slices ? (B / slice_sets > 0 ? B / slice_sets : 1) : most_slices;
    c.slice = B / slices;
    if (run_halved_parts(B, slices, halved_shares_part<M>, &c) == interrupted) return halved_result::interrupted;
    d.reach = 1 - d.bundle_share[2 * B];
    total_readership_of(m, d);
    return halved_result::done;
}

}  // namespace

template <class M>
work_status compute_demand(const M& m, const int32_t* bundle_mask, double* mean_utility, double* bundle_utility,
                           demand_result& d)
{
    compute_mean_utility(m, mean_utility);
    switch (compute_demand_by_halves(m, bundle_mask, mean_utility, bundle_utility, d)) {
    case halved_result::done: return complete;
    case halved_result::interrupted: return interrupted;
    case halved_result::not_taken: break;
    }
    // On one thread the steps in order are faster than the parts: both
    // denominators in one pass, the paper shares in passes of twelve.
    if (m.num_bundle >= parted_sets && host_part_threads() > 1)
        return compute_demand_in_parts(m, bundle_mask, mean_utility, bundle_utility, d);
    if (compute_bundle_utility(m, bundle_mask, mean_utility, bundle_utility) == interrupted) return interrupted;
    if (compute_bundle_share(m, bundle_utility, d) == interrupted) return interrupted;
    return compute_paper_share(m, bundle_mask, d);
}

#define INSTANTIATE(M)                                                                                         \
    template void compute_mean_utility<M>(const M&, double*);                                                  \
    template work_status compute_bundle_utility<M>(const M&, const int32_t*, const double*, double*);         \
    template work_status compute_bundle_share<M>(const M&, const double*, demand_result&);                    \
    template work_status compute_paper_share<M>(const M&, const int32_t*, demand_result&);                    \
    template work_status compute_demand<M>(const M&, const int32_t*, double*, double*, demand_result&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
