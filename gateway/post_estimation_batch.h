// Responses, implied costs, quality inversions, consumer surplus or equilibria at costs of many markets in one host call, on
// the worker pool (gateway/batch_pool.h): the flat arrays that
// post_estimation_mex's batch form receives, each market's checks (with the
// single call's messages), and the markets' work. Each market runs the single
// call's own task (gateway/post_estimation_tasks.h) into its own result rows,
// so results are the single call's bits whatever the thread count.
// Host-independent: post_estimation_mex creates the host's matrices, the
// engine only sees their data.
//
// Market k's papers are rows first_paper(k) .. first_paper(k + 1) - 1 of the
// per-paper matrix and of every per-paper result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gateway/post_estimation_table.h"

struct post_batch_input {
    int32_t task;
    int64_t num_market;
    int64_t num_paper_rows;  // P = sum of num_paper
    const double* num_paper; // num_market whole numbers >= 0
    const double* paper;     // P x post_paper_columns, column-major
    const double* market;    // num_market x post_market_columns
    const double* options;   // num_market x post_option_columns(task)
    double nan_value;        // the host's NaN, read by the calling thread
};

struct post_batch_plan {
    int64_t num_market;
    int64_t* first_paper;     // num_market + 1
    int64_t* first_owner;     // num_market + 1: rows of the owners' costs (costs per owner) or profits (equilibrium)
    int64_t* first_square;    // num_market + 1: sums of num_paper^2, the blocks of the n x n responses
    uint8_t* state;           // market_state of gateway/batch_pool.h
    const char** message;     // why the market was refused, or its abort message; null when none
    // Set by the caller when memory is short, else null: the most markets of
    // the same or a larger cap that may run beside market k (its working store
    // times that many fits in the room), and each market's working store.
    int32_t* thread_cap;
    std::size_t* working;
    char* owned_text;         // host memory of messages written for this call (freed with the plan)
};

// The checks of every market, on the calling thread; the plan's arrays from
// host_malloc.
void plan_post_batch(const post_batch_input& in, post_batch_plan& plan);

// Holds the markets that passed their checks to `room` bytes, of which the
// call's plan and results take `fixed` while the markets run. A market whose
// single call would need more than the room (post_task_need, call_need), or
// whose working store does not fit beside `fixed`, is refused: thread_cap -1,
// and working the figure its refusal names (the single call's need, or
// `fixed` and its working store), for the caller to word, and no owners' rows
// (first_owner). Every other market gets its working store and a thread cap:
// how many such stores fit beside `fixed`. Returns the number refused.
// Calling thread only.
int64_t fit_post_batch(const post_batch_input& in, post_batch_plan& plan, std::size_t room, std::size_t fixed);
void free_post_plan(post_batch_plan& plan);

struct post_batch_report {
    bool started;        // false: no worker thread could be started, nothing ran
    work_status work;    // interrupted: the host's interrupt stopped it
    int32_t threads;     // the most run at once
    long leaked_markets;
    long live_blocks;
    std::size_t peak_working;  // the most working store (plan.working) of markets running at once
};

// Runs every market that passed its checks on `threads` workers (0: every core
// the process may use) and gives NaN in every result of the others. With
// thread caps, in rounds from the largest cap down: a round runs the markets
// of one cap on at most that many workers, so that what runs at once fits.
// Calling thread only. fail_allocation (tests): the k-th allocation of every
// market fails.
post_batch_report run_post_batch(const post_batch_input& in, post_batch_plan& plan, const post_batch_outputs& out,
                                 int32_t threads, long fail_allocation = 0);
