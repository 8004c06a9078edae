// The pricing conditions and their exact Jacobian by class counts: the values
// of the moment system (pricing/moment_system.h) without any array of 2^n, in
// O(n^3) work per evaluation in the plain model (the time-of-day model adds
// a pass over the lines of its grid of (n/4 + 1)^4 count vectors that hold
// terms that are not negligible) and O(n^2) memory.
//
// What it needs beyond demand (model/class_count.h), per household type and
// pair of papers i, j: the four reading cells P(i in or out, j in or out),
// each a sum of positive terms. Within a class: the prefix with paper i
// forced in (or out), carried forward over the class against the backward
// carry of the class marginal, with j in (or out); across classes: each
// paper's chance of being (or not being) among q of its class, contracted with
// the pair marginal of the two classes' counts. The covariance of reading is
// C = P(in, in) P(out, out) - P(in, out) P(out, in), the one subtraction of
// shares, and accurate when nearly everybody reads both papers as when
// nearly nobody does.
//
// In three of the four regimes the Jacobian needs one weighted sum of triples,
// sum over k of w(k) d2S(k, i, j) = alpha^2 kappa3(W, x_i, x_j), W the sum of w
// over the set's papers: the third joint cumulant, taken cell by cell as
// sum over cells of (x_i - S_i)(x_j - S_j) Cov(W, cell), the covariance of the
// most likely cell being minus the sum of the other three. E[W 1(cell)] is the
// derivative of the cell when every weight x(k) is tilted by exp(eps w(k)):
// every carry takes a first-order part (dual numbers), and the count
// distribution takes the tilt of the other classes through the class
// polynomials' tilt means. Competitive prices with one advertising price need
// w = 1 (d2 of total readership); joint prices need w(k) = p(k) - MC + a_l,
// since total profit is sum of (p(k) - MC + a_l) S(k) plus (a_h - a_l) times the
// exclusive shares (per-paper advertising prices) or the reach (one price).
//
// Advertising prices are differentiated through the household types: a
// paper's exclusive share of its readers, e/S, does not depend on its own
// price within a type, so its own-price derivatives come from the shift of the
// readers' type mix alone (products of differences between the types, not
// differences of nearly equal sums); reach over total readership moves with
// the sets of two papers and more (E[(K - 1)^+] and co-readership), not with
// the difference of reach and total readership.
#pragma once

#include <cstdint>

#include "model/class_count.h"
#include "model/demand.h"
#include "pricing/ownership.h"

// Working arrays of the class-count pricing system. The first group is what a
// caller may read after an evaluation (d_paper_share as the moment system's);
// every array comes from alloc_doubles and is written before it is read.
struct class_count_system {
    class_count_workspace counts;  // demand by class counts; class_count_demand fills it
    int32_t num_paper;
    int32_t tilted;                // this evaluation needs the weighted sums of triples
    double* d_paper_share;         // n^2: dS(i, j) = dS(i)/dp(j) at j + n*i, mixed
    double* d_ad_price;            // n^2: dA(i, j) at j + n*i
    double* d_empty_share;         // n: d s(0, 2) / dp(j)
    double* d_total_readership;    // n: dT(j)
    double* own_d2_paper_share;    // n^2: d2S(i, i, j) at j + n*i (competitive)
    double* own_d2_ad_price;       // n^2: d2A(i, i, j) at j + n*i (competitive)
    double* d2_empty_share;        // n^2: d2 s(0, 2) / dp(i) dp(j) at j + n*i
    double* d2_total_readership;   // n^2: d2T(i, j) at j + n*i (one advertising price)
    double* joint_second;          // n^2: the Jacobian's second-derivative part (joint prices)
    double* cell;                  // 8n^2: P(i in, j in), P(i out, j out), P(i in, j out), P(i out, j in)
                                   //   for type h at j + n*i + n^2*(h + 2*cell), the diagonal included
    double* tilt_cell;             // 8n^2: E[W 1(cell)], same layout
    double* tilt_single;           // 4n: E[W 1(i in)], E[W 1(i out)] for type h at i + n*(h + 2*side)
    double tilt_mean[2];           // E[W] for type h
    double* weight;                // n: w(k) of the tilt
    // Carries over the classes (sets of squares as in class_count_workspace):
    double* prefix_tilt;           // F'(t, q), the tilt of the prefix polynomials
    double* poly_tilt_mean;        // n + classes: F'(m, q) / F(m, q)
    double* carry;                 // 2 squares: R(t, q + 1) K(t + 1, q + 1, h), q = 0 .. t
    double* carry_tilt;            // 2 squares: its tilt, with w at position t
    double* backward_tilt;         // 2 squares: the tilt of K
    double* inclusion;             // 2 squares: chance of position t among (in), or not among (out), q papers,
                                   //   at t + (m + 1) * q
    double* inclusion_tilt;        // 2 squares: their tilt
    double* class_tilt;            // 2 * (n + classes): sum of P over the other counts times their tilt means
    double* pair_marginal;         // 2 * pair cells: P over two classes' counts, the first class fastest
    double* pair_tilt;             // 2 * pair cells: the same weighted by the other classes' tilt means
    int32_t pair_start[max_class_pairs];  // offset of each class pair (a < b, in order 01 02 03 12 13 23)
    int32_t pair_cells;            // doubles of one type's pair arrays
    double* scratch;               // 12 * (n + 1)
    double* block;
};

// Sizes every array for the market's classes (any regime).
template <class M> void allocate_class_count_system(const M& m, class_count_system& w);
// Bytes that allocate_class_count_system takes for n papers in C classes of these sizes.
std::size_t class_count_system_bytes(int32_t n, int32_t C, const int32_t (&size)[max_classes]);
void free_class_count_system(class_count_system& w);

// One evaluation at the market's current prices: class_count_demand (with
// w.counts) and compute_ad_price must have run at those prices. The regime r
// has each of its owners and groups each_paper or all_papers (general ones
// take pricing/class_count_ownership.h); its groups must be those of the
// record's flag_ad_collusion, which set the advertising prices. Writes price_foc (n) and price_jacobian (n x n,
// J(i, j) = dF(i)/dp(j) at i + n*j). with_jacobian false: the conditions
// alone, by the same operations (they read only S, dS and dA), without the
// tilts and second-order contractions; price_jacobian is not written. The
// competitive conditions with advertising prices per paper read only the
// diagonals of dS and dA, which need no pair cell: then only those diagonals
// are formed (O(n^2) work in place of O(n^3)), and d_paper_share and
// d_ad_price hold nothing else.
template <class M>
void class_count_regime_system(const M& m, const demand_result& d, const double* ad_price, const regime_form& r,
                               class_count_system& w, double* price_foc, double* price_jacobian,
                               bool with_jacobian = true);
// The same for the plug-ins' flags (plugin_regime): flag_price_collusion 1
// gives the joint conditions, any other value the competitive ones; the
// advertising regime is the record's flag_ad_collusion, as for compute_ad_price.
template <class M>
void class_count_pricing_system(const M& m, const demand_result& d, const double* ad_price,
                                int32_t flag_price_collusion, class_count_system& w, double* price_foc,
                                double* price_jacobian, bool with_jacobian = true);

// The passes of class_count_pricing_system alone, for other systems over the
// same cells: every pair's reading cells at the prices of the last
// class_count_demand on w.counts, and with weight (n values) their tilts by
// it. The cells are the same operations with or without a tilt.
template <class M> void class_count_cells(const M& m, class_count_system& w, const double* weight);
// After class_count_cells, for type h: the covariance of reading i and j, the
// share reading both (S(i) on the diagonal), and (tilted) kappa3(W, x_i, x_j).
double class_count_covariance(const class_count_system& w, int32_t i, int32_t j, int32_t h);
double class_count_both_read(const class_count_system& w, int32_t i, int32_t j, int32_t h);
double class_count_third_cumulant(const class_count_system& w, int32_t i, int32_t j, int32_t h);
