// What a market's demand says at given prices, beyond the shares: readership
// responses to prices per household type and mixed, elasticities, diversion
// ratios, advertising-price responses, margins, the pricing conditions of any
// ownership of cover prices at per-paper marginal costs (and their linear form
// in those costs), and consumer surplus. Every derivative is the closed form of
// the co-readership moments (pricing/moment_system.h).
//
// Diversion. When p(i) rises, paper i loses -dS(i)/dp(i) readers per unit of
// price. D(i, j) = -(dS(j)/dp(i)) / (dS(i)/dp(i)) of each lost reader of i
// start reading j (negative when j loses readers too: complements). Households
// read any set of papers, so a reader who drops i need not take up another
// paper nor stop reading: with T = sum of S(k) the total readership and
// s(0) the share reading no paper,
//     sum over j != i of D(i, j) + L(i) = 1,   L(i) = (dT/dp(i)) / (dS(i)/dp(i)),
// where L(i) is the part of each lost copy of i that is not read elsewhere, and
//     Z(i) = -(ds(0)/dp(i)) / (dS(i)/dp(i))
// is the part of each lost reader of i who reads no paper afterwards. In a
// single-choice logit L = Z (the outside good); here L - Z is the change in
// copies read by households that still read, d(T - R)/dp(i) over dS(i)/dp(i)
// with R = 1 - s(0) the reach. Every identity holds per household type and
// for the mix, the mixed derivatives being the types' weighted sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/class_count_ownership.h"
#include "pricing/moment_system.h"
#include "pricing/ownership_system.h"

// Who sets which cover price: owner[i] in 0 .. num_owner - 1, every id in use.
struct cover_ownership {
    int32_t num_owner;
    const int32_t* owner;
};

// The advertising groups the responses are taken in: dense 0-based ids, as in
// `ownership`, kept by the caller for the life of the workspace. Null
// ad_group: the market record's own regime (m.flag_ad_collusion). Every paper
// its own group, or one group of all, is that regime too (by the moment
// system over the reading sets); groups of some papers (a joint operating
// agreement) take the ownership system's group prices. By class counts the
// engine takes any groups.
struct ad_groups {
    int32_t num_group;
    const int32_t* ad_group;
};

// Demand and its derivatives at one price vector. Arrays come from
// alloc_doubles; each evaluation writes all of them. Markets that
// ownership_by_class_counts takes are evaluated by class counts
// (pricing/class_count_ownership.h): then there are no reading sets
// (num_bundle is n + 1, bundle_share holds the empty set and each paper
// alone), the moments hold only d_paper_share, type_covariance and
// d_empty_share (pointing into the engine), and d2_ad_price is null.
struct response_workspace {
    int32_t num_paper;
    int32_t num_bundle;
    double* price;           // n: the prices of the last evaluation
    int32_t* bundle_mask;    // B: the reading sets of build_bundle_masks
    double* mean_utility;    // 2n
    double* bundle_utility;  // 2B: v(b, h) at b + B*h, kept for the surplus
    double* moment_storage;  // 2B: the moments, apart from the utilities
    demand_result demand;    // paper_share 3n, bundle_share 3B
    double* ad_price;        // n
    moment_workspace moments;
    // dA(i)/dp(j) at j + n*i and d2A(i)/dp(j)dp(k) at k + n*(j + n*i), in the
    // advertising regime of the market record or of the groups.
    const double* d_ad_price;
    const double* d2_ad_price;
    bool by_counts;
    bool daypart;                  // which record the engine keeps
    class_count_ownership counts;  // by class counts: the engine, with the workspace's advertising groups
    int32_t* ad_group;             // n, by class counts in the record's regime
    plain_market plain;            // the caller's record, by class counts
    daypart_market day;
    // Over the reading sets with groups of some papers: the ownership system
    // (each paper its own owner; its conditions are not read) whose moments
    // are w.moments, its groups' reach, and the owner and group ids it reads.
    bool by_groups;
    ownership_workspace groups;
    double* group_reach;     // num_group
    int32_t* group_ids;      // 2n: each paper its own owner, then the groups
};

// Allocates the arrays and writes the reading-set masks; stops when an
// interrupt is pending (the arrays must still be freed).
// by_reading_sets: over the reading sets even where class counts apply (the
// reference). g: the caller's advertising groups (null ad_group: the record's regime).
template <class M>
work_status allocate_response_workspace(const M& m, response_workspace& w, const ad_groups& g = {0, nullptr},
                                        bool by_reading_sets = false);
void free_response_workspace(response_workspace& w);
// Bytes that allocate_response_workspace allocates for n papers in groups g
// over the reading sets, and for the market as it is evaluated.
std::size_t response_workspace_bytes(int32_t num_paper, const ad_groups& g = {0, nullptr});
template <class M>
std::size_t response_workspace_bytes(const M& m, const ad_groups& g = {0, nullptr}, bool by_reading_sets = false);
// Whether groups g take the ownership system over the reading sets: groups of
// some of n > 1 papers.
bool partial_groups(int32_t num_paper, const ad_groups& g);

// Demand, advertising prices and every share and advertising-price derivative
// at `price` (n values); m's own price pointer is not read. Stops early when
// an interrupt is pending.
template <class M> work_status evaluate_responses(const M& m, const double* price, response_workspace& w);
// Demand alone at `price` (the reading-set utilities and shares, as
// evaluate_responses computes them): what consumer_surplus and surplus_change
// read. The derivative arrays are not written.
template <class M> work_status evaluate_demand_at(const M& m, const double* price, response_workspace& w);

// Host matrices (column-major) of the responses of the last evaluation;
// t = 0, 1 are the household types and t = 2 the mix.
struct response_outputs {
    double* d_paper_share;         // n x n x 3: dS_t(i)/dp(j) at i + n*(j + n*t)
    double* elasticity;            // n x n x 3: p(j) / S_t(i) * dS_t(i)/dp(j), same layout
    double* diversion;             // n x n x 3: D_t(i, j) at i + n*(j + n*t), 0 on the diagonal
    double* diversion_lost;        // n x 3: L_t(i) at i + n*t
    double* diversion_nonreading;  // n x 3: Z_t(i) at i + n*t
    double* d_ad_price;            // n x n: dA(i)/dp(j) at i + n*j
    double* markup;                // n: p(i) - c(i)
    double* margin;                // n: p(i) + A(i) - c(i), the profit per reader
};

template <class M>
void write_responses(const M& m, const response_workspace& w, const double* cost, const response_outputs& out);

// Pricing conditions of an ownership at per-paper marginal costs c (n values),
// at the prices of the last evaluation: with O(i) the papers of i's owner and
// m(k) = p(k) + A(k) - c(k),
//     G(i) = S(i) + sum over k in O(i) of [m(k) dS(k)/dp(i) + dA(k)/dp(i) S(k)]
// and, when jacobian is not null, dG(i)/dp(j) at i + n*j. One owner per paper
// and one owner of all papers, with c = MC, are the plug-ins' competitive and
// joint conditions.
void owner_conditions(response_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                      double* jacobian);

// The conditions are linear in the costs: G(c) = G(0) - K c with
// K(i, k) = [owner(k) = owner(i)] dS(k)/dp(i). Writes G(0) (n) and K (n x n,
// column-major).
void cost_linear_form(response_workspace& w, const cover_ownership& o, double* zero_cost_condition,
                      double* cost_matrix);

// Consumer surplus in money per household: log(sum over b of exp v(b, h)) / alpha
// for each type, then the mix (3 values). The empty set is worth 0, so the
// surplus of a market nobody would read is 0. Needs alpha > 0. Stops early,
// with surplus partly written, when an interrupt is pending. By class counts
// the log of the partition function of class_count_demand.
work_status consumer_surplus(const response_workspace& w, double alpha, double rho, double* surplus);

// Its change when prices move from those of the last evaluation to new_price:
// log(sum over b of s(b, h) exp(-alpha * sum over i in b of dp(i))) / alpha per
// type, then the mix; for small moves through log1p and expm1, so that the
// change keeps its digits. Allocates B doubles; stops early when an interrupt
// is pending. By class counts class_count_surplus_change
// (pricing/class_count_ownership.h), which keeps the digits of small changes
// the same way; after a large move the workspace is left at new_price.
work_status surplus_change(response_workspace& w, double alpha, double rho, const double* new_price, double* change);
