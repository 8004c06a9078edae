#include "gateway/worker_arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Sixteen bytes of alignment, as malloc gives, are kept by a 32-byte header.
struct alignas(16) arena_block {
    arena_block* previous;
    arena_block* next;
    std::size_t bytes;
};
static_assert(sizeof(arena_block) == 32);

namespace {
// Initial-exec: one pointer of the static TLS block that the loader reserves
// for modules loaded later, read without a call of __tls_get_addr on every
// allocation. (AddressSanitizer's leak check also misreads the dynamic TLS of
// loaded modules with this toolchain and crashes at exit.)
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local worker_arena* current = nullptr;
}

worker_arena* current_worker_arena() { return current; }
void set_current_worker_arena(worker_arena* arena) { current = arena; }

void* arena_allocate(worker_arena& arena, std::size_t bytes, bool zeroed)
{
    ++arena.allocations;
    if (arena.fail_at > 0 && arena.allocations == arena.fail_at) return nullptr;
    if (bytes > static_cast<std::size_t>(-1) - sizeof(arena_block)) return nullptr;
    // Beyond what the market was given room for: refused as the host refuses.
    if (bytes > arena.limit || arena.live_bytes > arena.limit - bytes) return nullptr;
    const std::size_t total = sizeof(arena_block) + (bytes == 0 ? 1 : bytes);
    void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) return nullptr;
    auto* block = new (raw) arena_block{nullptr, arena.live, bytes};
    if (arena.live != nullptr) arena.live->previous = block;
    arena.live = block;
    ++arena.live_count;
    arena.live_bytes += bytes;
    if (arena.live_bytes > arena.peak_bytes) arena.peak_bytes = arena.live_bytes;
    if (arena.held != nullptr) {
        const std::size_t now = arena.held->fetch_add(bytes, std::memory_order_relaxed) + bytes;
        std::size_t peak = arena.held_peak->load(std::memory_order_relaxed);
        while (now > peak && !arena.held_peak->compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    return block + 1;
}

void arena_free(worker_arena& arena, void* pointer)
{
    if (pointer == nullptr) return;
    arena_block* block = static_cast<arena_block*>(pointer) - 1;
    if (block->previous != nullptr)
        block->previous->next = block->next;
    else
        arena.live = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    --arena.live_count;
    arena.live_bytes -= block->bytes;
    if (arena.held != nullptr) arena.held->fetch_sub(block->bytes, std::memory_order_relaxed);
    std::free(block);
}

void release_arena(worker_arena& arena)
{
    while (arena.live != nullptr) arena_free(arena, arena.live + 1);
}

void arena_abort(worker_arena& arena, const char* message)
{
    arena.abort_message = message;
    std::longjmp(arena.landing, 1);
}

bool run_guarded(worker_arena& arena, market_work work, void* context, int64_t index)
{
    arena.allocations = 0;
    // Nothing here is changed between setjmp and a longjmp back to it.
    if (setjmp(arena.landing) != 0) {
        release_arena(arena);
        return false;
    }
    work(context, index);
    return true;
}
