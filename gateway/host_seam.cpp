// The host side of the host seam (model/host_seam.h): the core's memory, abort
// and interrupt query over the host's own operations, or over the worker's
// arena on a batch worker thread (gateway/worker_arena.h), which never reaches
// the host; and the memory a call may take. Compiled once per host, against
// that host's mex.h; the host's own interrupt poll lives in
// host_interrupt_HOST.cpp.
#include "model/host_seam.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/host_limits.h"
#include "gateway/worker_arena.h"
#include "mex.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

void* host_malloc(std::size_t bytes)
{
    if (worker_arena* a = current_worker_arena()) return arena_allocate(*a, bytes, false);
    return mxMalloc(bytes);
}

void* host_calloc(std::size_t count, std::size_t size)
{
    if (worker_arena* a = current_worker_arena()) {
        if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
        return arena_allocate(*a, count * size, true);
    }
    return mxCalloc(count, size);
}

void host_free(void* pointer)
{
    if (worker_arena* a = current_worker_arena()) return arena_free(*a, pointer);
    mxFree(pointer);
}

// The core aborts only when working memory runs out.
void host_abort(const char* message)
{
    if (worker_arena* a = current_worker_arena()) arena_abort(*a, message);
    mexErrMsgIdAndTxt("newspaper:outOfMemory", "%s", message);
    std::abort();  // mexErrMsgIdAndTxt does not return
}

// A batch worker asks its batch's stop flag; only the calling thread polls the host.
bool host_interrupt_pending()
{
    if (worker_arena* a = current_worker_arena()) return a->stop != nullptr && a->stop->load(std::memory_order_relaxed);
    return host_interrupt_poll();
}

namespace {

constexpr std::size_t unknown = SIZE_MAX;

void take_least(memory_room& room, std::size_t bytes, const char* source)
{
    if (bytes < room.bytes) room = {bytes, source};
}

// NEWSPAPER_MEMORY_LIMIT: a number of bytes, optionally followed by k, M, G
// or T (powers of 1000) and a B. Anything else sets no limit.
std::size_t environment_limit()
{
    const char* text = std::getenv("NEWSPAPER_MEMORY_LIMIT");
    if (text == nullptr || *text == '\0') return unknown;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    double scale = 1;
    switch (*end) {
    case 'k': case 'K': scale = 1e3; ++end; break;
    case 'm': case 'M': scale = 1e6; ++end; break;
    case 'g': case 'G': scale = 1e9; ++end; break;
    case 't': case 'T': scale = 1e12; ++end; break;
    default: break;
    }
    if (*end == 'B' || *end == 'b') ++end;
    const double bytes = value * scale;
    if (end == text || *end != '\0' || !(bytes >= 0) || bytes >= 1.8e19) return unknown;
    return static_cast<std::size_t>(bytes);
}

#if defined(__linux__)
// The value in kB of the line "key: value kB" of a /proc file, in bytes.
std::size_t proc_kilobytes(const char* path, const char* key)
{
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return unknown;
    char line[256];
    std::size_t bytes = unknown;
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
            bytes = static_cast<std::size_t>(std::strtoull(line + length + 1, nullptr, 10)) * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

// Room under a resource limit, given what the process already holds of it.
std::size_t room_under(int resource, const char* usage_key)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unknown;
    const std::size_t used = proc_kilobytes("/proc/self/status", usage_key);
    if (used == unknown) return unknown;
    const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}
#endif

// NEWSPAPER_MEMORY_LIMIT bounds every call, probed or not.
void take_environment_limit(memory_room& room)
{
    take_least(room, environment_limit(), "NEWSPAPER_MEMORY_LIMIT");
}

}  // namespace

memory_room host_memory_room()
{
    memory_room room{unknown, "nothing"};
#if defined(__linux__)
    take_least(room, proc_kilobytes("/proc/meminfo", "MemAvailable"), "the memory the machine has available");
    take_least(room, room_under(RLIMIT_AS, "VmSize"), "the process's address-space limit");
    take_least(room, room_under(RLIMIT_DATA, "VmData"), "the process's data-size limit");
#endif
    take_environment_limit(room);
    return room;
}

memory_room host_memory_room_for(std::size_t needed)
{
    if (needed > unprobed_need) return host_memory_room();
    memory_room room{unknown, "nothing"};
    take_environment_limit(room);
    return room;
}
