// Many markets in one host call: the flat arrays the batch plug-in receives,
// the per-market checks (with the single-market plug-ins' own console lines,
// kept as each market's message, and their identifiers), the memory each
// market and the call may take, and the markets' work on the worker pool.
// Host-independent: the plug-in (gateway/newspaper_batch.cpp) reads and
// creates the host's matrices, the engine only sees their data.
//
// Market k's papers are rows first_paper(k) .. first_paper(k + 1) - 1 of the
// per-paper arrays, its prices entries first_price(k) .. of the price vector.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/work_status.h"

enum class batch_job : int32_t { demand = 1, equilibrium = 2 };

// Columns of the per-market matrix (num_market rows).
enum market_column : int32_t {
    column_refused = 0,  // 1: refused by the caller (its message is the caller's); not run
    column_model,        // 0: plain model, 1: time-of-day model
    column_rho,
    column_theta,        // 12 columns: beta_0 alpha beta_1 beta_2 beta_3 beta_me gamma_same gamma_diff
                         // gamma_same_me a_h a_l MC (the time-of-day order; the plain model skips
                         // beta_me and gamma_same_me)
    market_columns = column_theta + 12,
};

// Columns of the per-paper matrix (one row per paper of every market).
enum paper_column : int32_t { column_tau = 0, column_morning, column_quality, paper_columns };

// Flag columns: equilibrium exogenous, price collusion, ad collusion, full
// output (ignored by the time-of-day model); demand full price vector.
inline constexpr int32_t equilibrium_flag_columns = 4;
inline constexpr int32_t demand_flag_columns = 1;

struct batch_input {
    batch_job job;
    int64_t num_market;
    int64_t num_paper_rows;       // P = sum of num_paper
    const double* num_paper;      // num_market whole numbers >= 0
    const double* paper;          // P x paper_columns, column-major
    const double* market;         // num_market x market_columns, column-major
    const double* price;          // sum of price_length: the markets' pbar vectors, one after another
    const double* price_length;   // num_market whole numbers >= 0
    const double* flags;          // num_market x flag columns, column-major
    int32_t reading_sets;         // demand: 1 to return the per-reading-set results
    double nan_value;             // the host's NaN, read once by the calling thread
};

// The memory the call may take (host_memory_room of the calling thread).
struct batch_room {
    std::size_t bytes = SIZE_MAX;
    const char* limited_by = "nothing";
};

// What the checks found, and where each market's results go.
struct batch_plan {
    int64_t num_market;
    int64_t* first_paper;     // num_market + 1
    int64_t* first_price;     // num_market + 1
    int64_t* first_row;       // num_market + 1: equilibrium result rows; demand reading sets (2^n - 1 each)
    int64_t* first_utility;   // num_market + 1: demand reading-set utilities (2^n each)
    int32_t max_paper;        // most papers of a market whose reading sets are returned
    uint8_t* state;           // market_state of gateway/batch_pool.h
    uint32_t* lines;          // message lines of each market, one bit each (batch_line)
    int8_t* homogeneous;      // equilibrium, plain model: one quality per affiliation
    const char** failure;     // the abort message of a failed market
    // Memory. A market to run holds at most working[k] bytes (its arena
    // refuses more); the markets running at once hold at most worker_budget,
    // which with the results and the host's copies of them fits the room.
    std::size_t* working;     // a market to run: its working store; refused for memory: what it needs
    std::size_t* room_left;   // refused for memory: the room that was left for it
    std::size_t worker_budget;
    std::size_t least_need;   // the plan, and every result with the host's copies, that no refusal saves
    batch_room room;
};
// Data of the stacked results. Equilibrium: rows of first_row; demand:
// paper_share by paper rows, reading sets by first_row / first_utility, and
// num_market rows for reach and nonreaders.
struct batch_outputs {
    double* profit;               // equilibrium: rows x 1
    double* price;                // rows x 1
    double* ad_price;             // rows x 1
    double* paper_share;          // rows x 3 (equilibrium), P x 3 (demand)
    double* exit_flag;            // num_market
    double* reach_tau0;           // demand: num_market x 2 (type 0, type 1)
    double* reach_tau1;           // num_market x 2
    double* nonreader_share;      // num_market x 3
    double* bundle_share;         // first_row(M) x 3
    double* bundle_composition;   // first_row(M) x max_paper, zero beyond a market's papers
    double* bundle_utility;       // first_utility(M) x 2
};

// The one check of every market on the calling thread: arrays of the plan from
// the host allocator (host_malloc), each market's lines and state. Then the
// memory: a market that cannot fit beside the call's results is refused
// (line_memory), before anything of it is allocated. Returns false when the
// results of the call alone do not fit: nothing can be returned, and the
// call is to be refused as a whole (it needs plan.least_need).
bool plan_batch(const batch_input& in, batch_plan& plan, batch_room room = {});
void free_plan(batch_plan& plan);

struct batch_run_options {
    int32_t threads;           // 0: every core the process may use
    long fail_allocation = 0;  // tests: the k-th allocation of every market fails
};

struct batch_report {
    bool started;              // false: no worker thread could be started, nothing ran
    work_status work;          // interrupted: the host's interrupt stopped it
    int32_t threads;
    std::size_t peak_bytes;    // largest working memory of one market
    std::size_t held_bytes;    // most working memory the workers held at once
    long leaked_markets;
    long live_blocks;
};

// Runs every planned market on the pool and completes the results of the
// markets that did not run to their end (NaN rows, NaN exit flag). Calling
// thread only.
batch_report run_batch(const batch_input& in, batch_plan& plan, const batch_outputs& out,
                       const batch_run_options& options);

// Market k's message: its lines, each ended by a newline but the last, in the
// order the single-market plug-in prints them. Writes at most capacity bytes
// (no terminating zero) and returns the full length.
std::size_t market_message(const batch_input& in, const batch_plan& plan, int64_t k, char* text,
                           std::size_t capacity);

// The identifier of the error the single-market plug-in would end market k's
// call with ("newspaper:equilibrium:badArgument", ..., "newspaper:outOfMemory"),
// or "" for a market that ran to its end or that the caller refused.
const char* market_identifier(const batch_input& in, const batch_plan& plan, int64_t k);

// Lines of the messages (market_message orders them per job).
enum batch_line : uint32_t {
    line_tau_dims = 0,
    line_rho,
    line_quality_dims,
    line_flags,
    line_price_length,
    line_warn_pbar_scalar,
    line_heterogeneous,
    line_exogenous_full,
    line_warn_max_paper,
    line_paper_limit,
    line_class_limit,          // equilibrium: beyond what class counts serve
    line_affiliation,
    line_full_vector,          // demand
    line_memory,               // refused before it ran: it cannot fit in the room left to it
    line_failure,              // the market's abort message
    line_count
};
// Lines that are only warnings: the market is solved all the same.
inline constexpr uint32_t warning_lines = (1u << line_warn_pbar_scalar) | (1u << line_warn_max_paper);
// Lines of a market that ran out of memory, before it ran or while it ran.
inline constexpr uint32_t memory_lines = (1u << line_memory) | (1u << line_failure);
