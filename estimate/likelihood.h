// The log-likelihood of observed reading choices, its score and its
// information matrix, market by market.
//
// A household of type h chooses reading set b with the logit probability
// P(b | h) = exp(v(b, h)) / sum over sets of exp(v(., h)) of model/demand.cpp.
// Every utility is linear in the demand parameters: v(b, h) = X(b, h)' x,
// where X(b, h) = A(h)' z(b) maps the set's features
//     z(b) = (membership of paper 1 .. n, same pairs, mixed pairs [, pairs with one time of day])
// to the parameters (A's columns: for beta_0 a 1 per paper, for alpha -price,
// beta_1 tau, beta_2 h, beta_3 tau * h, beta_me morning, a quality
// coefficient the paper's covariate, a paper's own quality its membership,
// and -1 on the pair count of each gamma). Hence, per household of known type,
//     score = A(h)' (z(b) - E_h z),   information = A(h)' Cov_h(z) A(h),
// and for a household whose type is not recorded, with likelihood
// rho * P(b | 1) + (1 - rho) * P(b | 0) and posterior weights p(h),
//     score = sum over h of p(h) g(h),  g(h) = A(h)' (z(b) - E_h z),
//     information = sum over h of p(h) A(h)' Cov_h(z) A(h) - p(0) p(1) (g(1) - g(0)) (g(1) - g(0))'.
// The moments of z come from one pass over the 2^n reading sets per type;
// households enter through their groups (one per distinct set and type).
//
// Parameters: the free common ones (demand parameters and covariate
// coefficients, the same in every market) come first in x, then each
// market's own qualities when those are estimated (one per paper).
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/work_status.h"

// The demand parameters, in the time-of-day model's order of theta. The
// advertising values a_h, a_l and the cost MC do not enter reading choices.
enum demand_parameter : int32_t {
    par_beta_0,
    par_alpha,
    par_beta_1,
    par_beta_2,
    par_beta_3,
    par_beta_me,
    par_gamma_same,
    par_gamma_diff,
    par_gamma_same_me,
    demand_parameter_count
};

// Reading sets are enumerated: 2^n of them per market.
inline constexpr int32_t max_estimation_paper = 20;

// Household types as the groups record them.
inline constexpr int8_t type_not_recorded = -1;

struct estimation_market {
    int32_t num_paper;
    bool daypart;
    const double* tau;
    const double* morning;     // read in the time-of-day model only
    const double* price;
    const double* quality;     // used where the qualities are neither estimated nor parametric
    const double* covariates;  // paper i, covariate k at i + covariate_stride * k
    int64_t covariate_stride;
    double rho;                // share of type-1 households
    double parameter[demand_parameter_count];  // the market's values of parameters held fixed
    int64_t first_group;       // its household groups
    int64_t num_group;
};

struct estimation_problem {
    int64_t num_market;
    const estimation_market* market;
    // Household groups: one per distinct reading set and type of a market.
    const int32_t* group_set;     // index of the set in the order of build_bundle_masks
    const int8_t* group_type;     // 0, 1 or type_not_recorded
    const double* group_weight;   // sum of the survey weights
    const double* group_weight2;  // sum of their squares
    // Parameters. Slots 0 .. demand_parameter_count - 1 are the demand
    // parameters, the next num_covariate the quality coefficients.
    int32_t num_covariate;        // quality = covariates x coefficients when positive
    const double* coefficient;    // the value of every coefficient (a free one's is taken from x)
    int32_t num_common;           // free common parameters
    const int32_t* common_slot;   // their slots, in their order in x
    const int64_t* local_start;   // num_market + 1: market m's own qualities at x[local_start[m] ...]
    // The information as if every type were known, each household of an
    // unrecorded type split between the types by its posterior (the
    // mixture's curvature left out): positive definite wherever the
    // parameters are identified with known types, so that the test of
    // identification does not depend on a start where the types look alike.
    bool complete_information;
    // Market readership tabulations (estimate/readership.h), one per market;
    // null: none.
    const struct readership_market* readership;
};

inline int32_t common_slot_count(const estimation_problem& p) { return demand_parameter_count + p.num_covariate; }
inline int32_t local_count(const estimation_problem& p, int64_t m)
{
    return static_cast<int32_t>(p.local_start[m + 1] - p.local_start[m]);
}
// Parameters of market m's own blocks: the common ones, then its qualities.
inline int32_t block_size(const estimation_problem& p, int64_t m) { return p.num_common + local_count(p, m); }

// Where each market's results go: one slot per market, so that a pool of
// workers can fill them in any order.
struct market_slots {
    double* loglik;             // num_market
    double* score;              // block_size(m) from score_start[m]
    double* info;               // block_size(m)^2 from info_start[m], column-major, commons first
    double* meat;               // the same layout: sum over households of w^2 s s' (null: not computed)
    const int64_t* score_start; // num_market + 1
    const int64_t* info_start;  // num_market + 1
};

// Offsets of the slots (score_start, info_start: num_market + 1 each).
void slot_layout(const estimation_problem& p, int64_t* score_start, int64_t* info_start);

// Working bytes of one market's evaluation.
std::size_t market_likelihood_bytes(const estimation_problem& p, int64_t m);

// Market m at x: its log-likelihood, score and information (and the
// household meat when slots.meat is set). A set that a group chose with zero
// probability makes the log-likelihood -inf.
work_status market_likelihood(const estimation_problem& p, int64_t m, const double* x, const market_slots& slots);

// Market m's likelihood over a block of K parameters: the free commons, then,
// when K exceeds them, its n qualities as parameters; its qualities given
// (n values) or, with quality null, those of x or the record.
work_status market_likelihood_block(const estimation_problem& p, int64_t m, const double* x, const double* quality,
                                    int32_t K, double* loglik, double* score, double* info, double* meat);
std::size_t market_likelihood_block_bytes(const estimation_problem& p, int64_t m, int32_t K);

// Market m's reading-set probabilities at x (type 0 then type 1, 2^n each)
// and the market record's qualities: what market_likelihood evaluates.
work_status market_set_probabilities(const estimation_problem& p, int64_t m, const double* x, double* probability);

// Groups one market's households: mask[k], type[k] (0, 1 or NaN) and weight[k]
// for k < count, into the groups of p's arrays from `first` on (at most count
// groups). Returns the number of groups; they are ordered by set, then type.
int64_t group_households(int32_t num_paper, const double* mask, const double* type, const double* weight,
                         int64_t count, int32_t* group_set, int8_t* group_type, double* group_weight,
                         double* group_weight2);

// The totals of one evaluation from its slots, added in market order: the
// log-likelihood, the gradient in x's order (num_common + locals) and the
// common block of the information (num_common^2), and of the meat when
// common_meat is not null (from slots.meat, or, when that is null, from the
// markets' scores: the meat of market clusters, written into meat_blocks in
// the layout of slots.info).
void add_up_markets(const estimation_problem& p, const market_slots& slots, double* loglik, double* gradient,
                    double* common_info, double* common_meat, double* meat_blocks);
