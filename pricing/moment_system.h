// The pricing conditions and their exact Jacobian from co-readership moments:
// the same values as the pipeline of pricing/conditions.h, without any array of
// size n*n*2^n. Per evaluation O(n*2^n) work and 2^n-sized memory, plus O(n^3)
// closed forms (n = num_paper, B = num_bundle = 2^n).
//
// One evaluation: scatter both types' reading-set shares into bitmask order,
// one superset-sum transform gives every moment E[prod over c of x(i)] at once,
// then the share and advertising-price derivatives follow in closed form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/demand.h"

// Working arrays of the moment system; every array comes from alloc_doubles and
// is written before it is read at each evaluation. The derivative arrays keep the
// layout of pricing/derivatives.h (mixed column only, price index fastest).
struct moment_workspace {
    int32_t num_paper;
    int32_t num_bundle;
    const int32_t* bundle_mask;  // B: the driver's masks of the reading sets (build_bundle_masks)
    double* moments;           // 2B, the driver's: f(c, h) at 2*c + h, the share of type h reading every paper of mask c
    double* type_share;        // 2n: S_h(i) = f({i}, h) at i + n*h
    double* type_moment2;      // 2n^2: M2_h(i, j) = f({i, j}, h) at j + n*(i + n*h), M2_h(i, i) = S_h(i)
    double* type_covariance;   // 2n^2: C_h(i, j) = M2_h(i, j) - S_h(i)*S_h(j), same layout
    double* d_paper_share;     // n^2: dS(i, j) at j + n*i
    double* d_exclusive_share; // n^2: d s({i}, 2) / dp(j) at j + n*i
    double* d_empty_share;     // n: d s(0, 2) / dp(j)
    double* d2_paper_share;    // n^3: d2S(i, j, k) at k + n*(j + n*i)
    double* d2_empty_share;    // n^2: d2 s(0, 2) / dp(j) dp(k) at k + n*j
    double* d_ad_price;        // n^2: dA(i, j) at j + n*i
    double* d2_ad_price;       // n^3: d2A(i, j, k) at k + n*(j + n*i)
    double* d_total_readership;  // n: dT(j)
    double* d2_total_readership; // n^2: d2T(j, k) at k + n*j
};

// Sets the workspace over the driver's reading-set masks and 2B doubles of the
// driver's storage for the moments, and allocates the O(n^3) arrays. The
// moments may share storage with the driver's reading-set utilities: those are
// read only while the shares are computed, and written again at the start of
// the next demand evaluation, while the moments live within one call of
// moment_pricing_system.
template <class M>
void allocate_moment_workspace(const M& m, const int32_t* bundle_mask, double* moment_storage, moment_workspace& w);

// Frees what allocate_moment_workspace allocated (not the driver's arrays).
void free_moment_workspace(moment_workspace& w);

// Bytes that allocate_moment_workspace allocates for n papers.
std::size_t moment_workspace_bytes(int32_t num_paper);

// The superset-sum transform over `bits` bits, in place: f holds 2 * 2^bits
// doubles, both household types interleaved (f(c, h) at 2*c + h), and ends with
// f(c, h) = sum over masks c' containing c of the f(c', h) it started with.
// Stops early, with f partly summed, when an interrupt is pending.
work_status superset_sums(int32_t bits, double* f);

// The two steps of an evaluation before the advertising prices, for pricing
// systems built on the same moments: scatter both types' reading-set shares into
// w.moments in mask order; then the superset sums in place, the type moments and
// the mixed share derivatives (dS, d2S, and those of the empty and single-paper
// sets). Between the two steps w.moments holds s(b, h) at 2*mask(b) + h. Each
// stops early when an interrupt is pending. with_second false leaves out the
// second derivatives (d2S and that of the empty set).
work_status scatter_bundle_shares(const demand_result& d, moment_workspace& w);
template <class M>
work_status share_moments(const M& m, const demand_result& d, moment_workspace& w, bool with_second = true);

// One evaluation at the market's current prices: compute_demand and
// compute_ad_price must have run at those prices. flag_price_collusion 1 gives
// the joint conditions, any other value the competitive ones; m.flag_ad_collusion
// chooses the advertising regime as compute_ad_price does. Writes price_foc (n)
// and price_jacobian (n x n, J(i, j) = dF(i)/dp(j) at i + n*j).
// Stops early, with price_foc and price_jacobian unwritten, when an interrupt
// is pending. with_jacobian false: the conditions alone, by the same operations
// (they read only S, dS and dA); no second derivative is formed and
// price_jacobian is not written. price_foc null: the derivative arrays alone
// (dS, dA and with_jacobian d2S, d2A), no condition.
template <class M>
work_status moment_pricing_system(const M& m, const demand_result& d, const double* ad_price,
                                  int32_t flag_price_collusion, moment_workspace& w, double* price_foc,
                                  double* price_jacobian, bool with_jacobian = true);
