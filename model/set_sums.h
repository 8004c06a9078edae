// The sums over the papers of each reading set, and over the reading sets of
// each paper, four lanes at a time where the processor has AVX2. Each lane is
// one sum in the order of the scalar loops of model/demand.cpp, and a paper
// outside the set adds +0.0, which leaves a sum as it was: the bits are those
// of the scalar loops. Only for finite values (see finite_paper_values).
#pragma once
#include <cstdint>

// What each paper adds to the sums of a set it belongs to; n <= 30.
struct paper_terms {
    int32_t n;
    const double* not_tau;      // 1 - tau
    const double* tau;
    const double* not_morning;  // 1 - morning, or null in the plain model
    const double* morning;
    const double* u0;           // mean utility of each type
    const double* u1;
    double gamma_same, gamma_diff, gamma_same_me;
};

// Whether the functions below run on this processor (else they do nothing
// and return 0 or false).
bool vector_sums_available();

// The utilities v(b, 0) = v[b] and v(b, 1) = v[b + B] of the sets begin,
// begin + 1, ... in groups of eight, as compute_bundle_utility writes them;
// returns how many sets it wrote (a multiple of eight, at most end - begin).
int32_t set_utilities(const paper_terms& t, const int32_t* bundle_mask, int32_t begin, int32_t end, int32_t B,
                      double* v);

// Adds the shares s0[b], s1[b] and the mix s0[b] (1 - rho) + s1[b] rho of the
// sets begin ... end - 1 (at most set_share_block of them), in set order, to S[i], S[i + n], S[i + 2n] of each
// member i among the papers first_paper ... last_paper - 1, as
// compute_paper_share does; false, with S untouched, if a share among them is
// not finite.
constexpr int32_t set_share_block = 1024;
bool add_set_shares(const int32_t* bundle_mask, const double* s0, const double* s1, double rho, int32_t n,
                    int32_t first_paper, int32_t last_paper, int32_t begin, int32_t end, double* S);

// Reading sets by halves. A set is the union of its members among the first
// papers (the high bits of its mask, h) and among the rest (the low bits, l).
// For one h, the sets with every l of one size lie side by side in the
// enumeration (build_bundle_masks: by size, then masks descending), their l
// in the order of set_halves::l_mask.

// Where the sets of each h lie: the papers split into the first `high` and the
// last `low`; rows 2^high, each row 2^low sets (width) in low + 1 runs, one of
// each size of l, run_start[size] ... run_start[size + 1] - 1 in l order
// (l_mask); the rows taken from h = rows - 1 down, in parts of rows_per_part
// rows each. For halved_papers to most_halved_papers papers.
constexpr int32_t halved_papers = 12;
constexpr int32_t most_halved_papers = 30;
constexpr int32_t most_low_papers = 10;
constexpr int32_t most_halved_parts = 64;
struct set_halves {
    int32_t n, high, low, rows, width;
    int32_t parts, rows_per_part;  // at most a quarter as many parts as rows
    int64_t choose[most_halved_papers + 1][most_halved_papers + 1];
    int64_t size_start[most_halved_papers + 2];  // the first set of each size
    int32_t run_start[most_low_papers + 2];
    int32_t l_mask[1 << most_low_papers];
    int32_t reversed[1 << most_low_papers];  // l_mask[j] with its low bits in reverse order
    int64_t part_next[most_halved_parts][most_halved_papers + 1];  // first_runs of each part's first row
};
void make_set_halves(int32_t n, set_halves& t);
// Whether bundle_mask holds the enumeration's masks (checked at the ends of
// every size).
bool masks_by_halves(const set_halves& t, const int32_t* bundle_mask);
// next[size]: the first set of the run of that size of l in the first row of
// part k (the rows above it taken before it).
void first_runs(const set_halves& t, int32_t k, int64_t* next);

// Sums over papers, (1 - tau, tau, u0, u1) and in the time-of-day model
// (1 - morning, morning): of one set (half_sums), of an array of sets
// (l_terms, with the pair costs' gammas).
struct half_sums {
    double c0, c1, m0, m1, v0, v1;
};
struct l_terms {
    const double *c0, *c1, *m0, *m1, *v0, *v1;  // m0, m1 null in the plain model
    double gamma_same, gamma_diff, gamma_same_me;
};

// The utilities v0[k], v1[k] of count sets from their sums over the papers
// (each h's plus l's entry k; with h all zeros, l's alone, to the bit) by the
// pair costs of compute_bundle_utility;
// v_max[0], v_max[1] become the larger of themselves and the largest of each
// type (NaN passed over).
void half_set_utilities(const half_sums& h, const l_terms& l, int32_t count, double* v0, double* v1, double* v_max);

// L[k] += e[k] for k in [0, count), count a multiple of 16, and each e[k]
// added to row[k % 16] (sixteen sums side by side, in k order each).
void add_to_columns(const double* e, int32_t count, double* L, double* row);


// The shares of the sets [0, count) from their exponentials: s0[k] *= r0,
// s1[k] *= r1 (r the reciprocal of the type's denominator), and the mix
// mix[k] = (1 - rho) s0[k] + rho s1[k].
void scale_shares(double* s0, double* s1, double* mix, int32_t count, double r0, double r1, double rho);

// The superset sums over the `bits` low bits (at least 2) of one row of 2^bits
// masks, two types interleaved (f(l, type) at 2 l + type), in place: for each
// bit in turn, f(l) += f(l | bit) for every l without it. The same additions
// in the same order as one pass per bit.
void row_superset_sums(double* f, int32_t bits);

// to[k] += from[k] for k in [0, count).
void add_doubles(double* to, const double* from, int32_t count);

// The sums of every set of one row h in the order of the scalar loops
// (h's sums, then each member among the last papers in paper order), by
// doubling: with l' the low bits of l reversed (bit q of l' for paper
// high + q), a set's last member is the top bit of l', and its sums are those
// of the set without it plus that paper's terms, one addition a sum and set.
// p holds each last paper's terms (p.c0[q] for paper high + q); the row's
// sums go to c0[l'] ... v1[l'], l' in [0, 2^low); m0, m1 (and p.m0, p.m1)
// null in the plain model.
struct low_paper_terms {
    const double *c0, *c1, *m0, *m1, *v0, *v1;
};
void row_chains(const half_sums& h, const low_paper_terms& p, int32_t low, double* c0, double* c1, double* m0,
                double* m1, double* v0, double* v1);

// dst[k] = src[index[k]] for k in [0, count).
void gather_doubles(double* dst, const double* src, const int32_t* index, int32_t count);
