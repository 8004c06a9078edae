// A pool of worker threads for one host call: markets are handed out in
// order of their index, each runs on one worker under its own arena
// (gateway/worker_arena.h), and writes only its own result slots, so results
// do not depend on the number of threads or on which worker ran which market.
// The calling thread alone talks to the host: while the workers run it waits
// on them and asks the host for a pending interrupt every 50 ms. With a memory
// budget, markets start only while what the running ones may hold stays
// within it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gateway/worker_arena.h"
#include "model/work_status.h"

// What became of each market.
enum market_state : uint8_t {
    market_pending = 0,  // to be run
    market_done,         // ran to its end
    market_refused,      // not run: its data were refused
    market_failed,       // ended through host_abort (an allocation failure)
    market_leaked,       // ran to its end, but left working memory (freed by the pool)
};

struct pool_run {
    int64_t num_market;
    int32_t num_thread;           // workers to start (at least 1)
    market_work work;             // runs on a worker thread
    void* context;
    uint8_t* state;               // num_market; market_pending for each market to run
    const char** failure;         // num_market: the abort message of each failed market
    long fail_allocation = 0;     // tests: the k-th allocation of every market fails
    // Memory: market k may hold at most working[k] bytes (null: no bound), and
    // the markets running at once together at most budget. A market waits for
    // room before it starts; each fits alone, so the batch goes on.
    const std::size_t* working = nullptr;
    std::size_t budget = SIZE_MAX;
    // Filled in by run_pool:
    work_status status = work_status::complete;  // interrupted: stopped by the host's interrupt
    int32_t threads_started = 0;
    std::size_t peak_bytes = 0;   // largest working memory of any market
    std::size_t held_bytes = 0;   // most working memory the markets held at once
    long leaked_markets = 0;      // markets that left working memory behind (freed by the pool)
    long live_blocks = 0;         // blocks still held when the pool ended: always 0
};

// The cores this process may run on (its affinity mask), at least 1.
int32_t available_cores();

// Runs every pending market. Returns false when not one worker thread could be
// started (nothing ran); true otherwise, also when interrupted.
bool run_pool(pool_run& run);

// The same on `threads` workers (0: every core the process may use), never
// more than there are pending markets; true at once when none is pending.
bool run_pending(pool_run& run, int32_t threads);
