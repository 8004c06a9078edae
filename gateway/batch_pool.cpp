#include "gateway/batch_pool.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "model/host_seam.h"

namespace {

struct pool_shared {
    pool_run* run;
    int64_t chunk;                  // markets taken at once
    std::atomic<int64_t> next{0};   // first market not yet taken
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished_signal;
    int32_t finished = 0;           // workers that have ended (under mutex)
    // The memory budget: what the running markets may hold (under room_mutex).
    std::mutex room_mutex;
    std::condition_variable room_signal;
    std::size_t reserved = 0;
    std::atomic<std::size_t> held{0};       // what the arenas hold now
    std::atomic<std::size_t> held_peak{0};  // and the most at once
};

// Waits until market k's working store fits beside those of the running
// markets (at once when no market runs: the plan let no market exceed the
// budget). Interrupted when the batch is stopped meanwhile.
work_status reserve_room(pool_shared& s, std::size_t bytes)
{
    std::unique_lock<std::mutex> lock(s.room_mutex);
    const std::size_t budget = s.run->budget;
    while (s.reserved != 0 && (s.reserved > budget || bytes > budget - s.reserved)) {
        if (s.stop.load(std::memory_order_relaxed)) return work_status::interrupted;
        s.room_signal.wait_for(lock, std::chrono::milliseconds(50));
    }
    s.reserved += bytes;
    return work_status::complete;
}

void release_room(pool_shared& s, std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(s.room_mutex);
        s.reserved -= bytes;
    }
    s.room_signal.notify_all();
}

struct worker {
    std::thread thread;
    worker_arena arena;
};

void work_loop(pool_shared& s, worker_arena& arena)
{
    pool_run& run = *s.run;
    set_current_worker_arena(&arena);
    while (!s.stop.load(std::memory_order_relaxed)) {
        const int64_t begin = s.next.fetch_add(s.chunk, std::memory_order_relaxed);
        if (begin >= run.num_market) break;
        const int64_t end = begin + s.chunk < run.num_market ? begin + s.chunk : run.num_market;
        for (int64_t k = begin; k < end && !s.stop.load(std::memory_order_relaxed); ++k) {
            if (run.state[k] != market_pending) continue;
            const std::size_t bytes = run.working != nullptr ? run.working[k] : 0;
            if (run.working != nullptr) {
                if (reserve_room(s, bytes) == work_status::interrupted) break;
                arena.limit = bytes;
            }
            if (!run_guarded(arena, run.work, run.context, k)) {
                run.state[k] = market_failed;
                run.failure[k] = arena.abort_message;
            } else if (arena.live != nullptr) {
                release_arena(arena);
                run.state[k] = market_leaked;
            } else {
                run.state[k] = market_done;
            }
            if (run.working != nullptr) release_room(s, bytes);
        }
    }
    set_current_worker_arena(nullptr);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.finished;
    }
    s.finished_signal.notify_one();
}

}  // namespace

int32_t available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

bool run_pool(pool_run& run)
{
    pool_shared s;
    s.run = &run;
    const int32_t count = run.num_thread > 0 ? run.num_thread : 1;
    // Chunks small enough to balance the load, large enough that taking one
    // costs nothing beside the markets in it.
    s.chunk = run.num_market / (int64_t{count} * 32);
    s.chunk = s.chunk < 1 ? 1 : s.chunk > 16 ? 16 : s.chunk;

    std::unique_ptr<worker[]> workers(new (std::nothrow) worker[static_cast<std::size_t>(count)]);
    if (!workers) return false;
    int32_t started = 0;
    for (; started < count; ++started) {
        worker& w = workers[static_cast<std::size_t>(started)];
        w.arena.stop = &s.stop;
        w.arena.fail_at = run.fail_allocation;
        w.arena.held = &s.held;
        w.arena.held_peak = &s.held_peak;
        try {
            w.thread = std::thread(work_loop, std::ref(s), std::ref(w.arena));
        } catch (const std::exception&) {
            break;  // the system gives no more threads: go on with those started
        }
    }
    run.threads_started = started;

    // Wait for the workers, asking the host about an interrupt between waits.
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        while (s.finished < started) {
            s.finished_signal.wait_for(lock, std::chrono::milliseconds(50));
            if (!s.stop.load() && host_interrupt_pending()) {
                s.stop.store(true);
                run.status = work_status::interrupted;
                s.room_signal.notify_all();
            }
        }
    }
    for (int32_t k = 0; k < started; ++k) {
        worker& w = workers[static_cast<std::size_t>(k)];
        w.thread.join();
        if (w.arena.peak_bytes > run.peak_bytes) run.peak_bytes = w.arena.peak_bytes;
        run.live_blocks += static_cast<long>(w.arena.live_count);
    }
    run.held_bytes = s.held_peak.load();
    for (int64_t k = 0; k < run.num_market; ++k)
        if (run.state[k] == market_leaked) ++run.leaked_markets;
    return started > 0;
}

bool run_pending(pool_run& run, int32_t threads)
{
    int64_t pending = 0;
    for (int64_t k = 0; k < run.num_market; ++k) pending += run.state[k] == market_pending;
    if (pending == 0) return true;
    const int32_t cores = threads > 0 ? threads : available_cores();
    run.num_thread = pending < cores ? static_cast<int32_t>(pending) : cores;
    return run_pool(run);
}
