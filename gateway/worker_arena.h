// The working memory of a batch worker thread. While a worker runs a market,
// the host seam (gateway/host_seam.cpp) sends the core's allocations here, to
// the ordinary allocator, never to the host: worker threads must not call the
// host. Every block is recorded, so that a market that ends early (an
// allocation failure, through host_abort) gives back everything it held. A
// market may hold no more than its limit (what the batch planned for it):
// beyond that an allocation fails, as the host's would.
//
// host_abort on a worker returns to the market's landing point with longjmp
// (run_guarded below). That is well defined only because no frame it crosses
// has a local with a non-trivial destructor: the core's frames hold plain
// numbers, pointers and plain structs (the core uses no containers, smart
// pointers or other RAII types and throws nothing), cminpack's frames are C,
// and the worker's own frames between the landing point and the core
// (batch_engine.cpp) keep to the same rule.
#pragma once
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

struct arena_block;  // header in front of every block

struct worker_arena {
    arena_block* live = nullptr;    // blocks not yet freed, most recent first
    std::size_t live_count = 0;
    std::size_t live_bytes = 0;
    std::size_t peak_bytes = 0;     // highest live_bytes of any market so far
    long allocations = 0;           // of the current market
    long fail_at = 0;               // when k > 0, the k-th allocation of every market fails (tests)
    std::size_t limit = SIZE_MAX;   // the most the current market may hold: an allocation beyond fails
    // What every arena of the batch holds now, and the most it held at once.
    std::atomic<std::size_t>* held = nullptr;
    std::atomic<std::size_t>* held_peak = nullptr;
    const std::atomic<bool>* stop = nullptr;  // the batch is being stopped
    const char* abort_message = nullptr;      // of the last market that ended through host_abort
    std::jmp_buf landing;
};

// The arena of the calling thread, or null on a thread that talks to the host.
worker_arena* current_worker_arena();
void set_current_worker_arena(worker_arena* arena);

void* arena_allocate(worker_arena& arena, std::size_t bytes, bool zeroed);
void arena_free(worker_arena& arena, void* pointer);
// Frees every live block.
void release_arena(worker_arena& arena);

// Back to the landing point of the market being run (host_abort on a worker).
[[noreturn]] void arena_abort(worker_arena& arena, const char* message);

// Runs work(context, index) as one market on this thread's arena: true when it
// returned, false when it ended through host_abort, with everything it had
// allocated freed. The work function must keep to the rule above.
using market_work = void (*)(void* context, int64_t index);
bool run_guarded(worker_arena& arena, market_work work, void* context, int64_t index);
