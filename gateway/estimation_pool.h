// The likelihood of every market on the worker pool: each market into its own
// slot, the totals added in market order on the calling thread, so that the
// bits do not depend on the number of threads. Serves estimation_mex and the
// benchmarks; only the calling thread may use it, and it never calls the host.
#pragma once
#include <cstdint>

#include "estimate/arrowhead.h"
#include "estimate/likelihood.h"
#include "estimate/maximize.h"
#include "estimate/readership.h"
#include "gateway/worker_arena.h"

// How one round of the pool ended.
struct pool_outcome {
    work_status work;     // interrupted: the host's interrupt stopped it
    bool failed;          // a market could not have its memory, or no thread started
    const char* message;  // why it failed
};

// Runs work on every market (state and failure: num_market each).
pool_outcome run_markets(int64_t num_market, market_work work, void* context, int32_t threads, uint8_t* state,
                         const char** failure);

// The store of one layout: two buffers of slots and totals (the current point
// and a trial), the meat, the factor of the information.
struct evaluation_store {
    const estimation_problem* problem;
    int32_t threads;            // 0: every core
    bool household_clusters;    // the meat of households, else of markets
    int64_t* score_start;
    int64_t* info_start;
    double* loglik[2];
    double* score[2];
    double* info[2];
    double* gradient[2];
    double* common[2];
    double* meat;               // per-market meat blocks
    double* common_meat;
    // With readership tabulations (problem->readership set): the model meat
    // (the information of the likelihood plus the moments' G'WSWG) per market
    // and its common sum, and, at the last evaluation with with_outputs, each
    // market's qualities, their slope dq/dx (n x num_common), the moments'
    // sampling covariance and the model's moments, and the inversion steps.
    double* model_meat;
    double* common_model_meat;
    bool with_outputs;
    int64_t* paper_start;       // num_market + 1
    int64_t* moment_start;      // num_market + 1
    int64_t* moment_square_start;
    double* out_quality;
    double* out_slope;
    double* out_moment_cov;
    double* out_model;
    int32_t* out_steps;
    likelihood_oracle oracle;   // evaluates through evaluate_at
    arrowhead_factor factor;
    uint8_t* state;
    const char** failure;
    // The evaluation under way.
    const double* x;
    int buffer;
    bool with_meat;             // also the meat (into meat, common_meat)
    pool_outcome outcome;       // of the last evaluation
};

void allocate_store(const estimation_problem& p, int32_t threads, bool household_clusters, evaluation_store& s);
void free_store(evaluation_store& s);

// Every market at x into buffer; interrupted also when a market failed
// (s.outcome tells which).
work_status evaluate_at(void* store, const double* x, int buffer);
