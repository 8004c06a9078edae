// The host side of host_run_parts (model/host_seam.h): the parts of one large
// evaluation on the batch's worker pool (gateway/batch_pool.h), each part a
// "market" of the pool; the calling thread polls the host meanwhile.
#include <cstdint>
#include <cstdlib>

#include "gateway/batch_pool.h"
#include "gateway/worker_arena.h"
#include "model/host_seam.h"
#include "model/work_status.h"

namespace {

struct parts_context {
    part_work part;
    void* context;
    uint8_t* complete;
};

void run_part(void* context, int64_t k)
{
    const parts_context& c = *static_cast<const parts_context*>(context);
    c.complete[k] = c.part(c.context, static_cast<int32_t>(k)) == work_status::complete ? 1 : 0;
}

// NEWSPAPER_THREADS: the most threads one call may use, a whole number from 1;
// anything else sets no bound.
int32_t thread_bound()
{
    const char* text = std::getenv("NEWSPAPER_THREADS");
    if (text == nullptr || *text == '\0') return most_parts;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1) return most_parts;
    return value < most_parts ? static_cast<int32_t>(value) : most_parts;
}

work_status run_in_order(int32_t parts, part_work part, void* context)
{
    for (int32_t k = 0; k < parts; ++k)
        if (part(context, k) == work_status::interrupted) return work_status::interrupted;
    return work_status::complete;
}

}  // namespace

int32_t host_part_threads()
{
    // A batch worker runs its market's parts itself: no pool within a pool.
    if (current_worker_arena() != nullptr) return 1;
    const int32_t threads = available_cores();
    const int32_t bound = thread_bound();
    return threads > bound ? bound : (threads < 1 ? 1 : threads);
}

work_status host_run_parts(int32_t parts, part_work part, void* context)
{
    if (parts <= 1 || parts > most_parts || current_worker_arena() != nullptr)
        return run_in_order(parts, part, context);
    int32_t threads = host_part_threads();
    if (threads > parts) threads = parts;
    if (threads <= 1) return run_in_order(parts, part, context);
    uint8_t state[most_parts] = {}, complete[most_parts] = {};
    const char* failure[most_parts] = {};
    parts_context c{part, context, complete};
    pool_run run{.num_market = parts, .num_thread = threads, .work = run_part, .context = &c, .state = state,
                 .failure = failure};
    if (!run_pool(run)) return run_in_order(parts, part, context);  // not one thread started
    if (run.status == work_status::interrupted) return work_status::interrupted;
    for (int32_t k = 0; k < parts; ++k)
        if (state[k] != market_done || complete[k] == 0) return work_status::interrupted;
    return work_status::complete;
}
