/*
 * Plans, fits and runs one post-estimation task over many markets held in flat column-major
 * arrays. Planning comes first: it turns the paper counts into running offsets and records why a
 * market is refused. An optional fitting step then bounds how many markets may run side by side
 * within a memory room. The run hands pending markets to the worker pool in rounds, and each
 * worker writes straight into its market's own stretch of the shared results, found through the
 * plan's offsets. Markets that did not finish are filled with NaN at the end, so the offsets must
 * not change once results are laid out.
 */
#include "gateway/post_estimation_batch.h"

#include <atomic>

#include "gateway/batch_pool.h"
#include "gateway/host_limits.h"
#include "gateway/memory_figures.h"
#include "gateway/post_estimation_tasks.h"
#include "model/host_seam.h"
#include "model/market.h"

namespace {

// Asks for at least one element, so that a call with no markets still gets a real block and the
// allocation check is not misled by a null for zero bytes.
template <class T>
T* alloc_zeroed(int64_t count)
{
    void* p = host_calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(T));
    fail_alloc_check(p);
    return static_cast<T*>(p);
}

// Points into the input without copying, so a view lasts only as long as the input arrays. It
// needs first_paper filled up to k + 1. Paper columns lie num_paper_rows apart and market columns
// num_market apart: with 3 markets, column 2 of market 1 is element 1 + 3 * 2 = 7. The options
// pointer stands at market k's first option, and later ones are reached in steps of num_market.
post_view view_of(const post_batch_input& in, const post_batch_plan& plan, int64_t k)
{
    const int64_t M = in.num_market;
    post_view v{};
    v.first = plan.first_paper[k];
    v.n = plan.first_paper[k + 1] - v.first;
    for (int32_t c = 0; c < post_paper_columns; ++c) v.column[c] = in.paper + v.first + in.num_paper_rows * c;
    v.daypart = in.market[k + M * post_column_model] == 1.0;
    v.rho = in.market[k + M * post_column_rho];
    for (int32_t c = 0; c < 12; ++c) v.theta[c] = in.market[k + M * (post_column_theta + c)];
    v.options = post_option_columns(in.task) > 0 ? in.options + k : nullptr;
    return v;
}

// The single call's checks of its values, in its order: why market k cannot
// be used, or null.
const char* market_fault(const post_batch_input& in, const post_view& v)
{
    // The order decides which message a market with several faults gets. It also protects the
    // later steps: the size is checked before any column is read, and the ids before they are cast
    // to integers elsewhere.
    const post_task_row& t = post_task_of(in.task);
    const int64_t n = v.n;
    if (n < 1 || n > post_max_paper) return post_message::papers;
    // The last two parameters and the morning column are checked only for a daypart market; a
    // plain market may hold NaN there.
    if (!all_finite(v.column[post_column_tau], n) || !all_finite(v.column[post_column_quality], n) ||
        !all_finite(v.column[post_column_price], n) || !all_finite(v.theta, v.daypart ? 12 : 10) ||
        (v.daypart && !all_finite(v.column[post_column_morning], n)))
        return post_message::finite;
    if (const char* fault = post_paper_fault(n, v.column[post_column_tau], v.column[post_column_morning], v.daypart))
        return fault;
    // Written as a negated range so that NaN is refused too; rho is not among the values tested
    // for finiteness above.
    if (!(v.rho >= 0 && v.rho <= 1)) return post_message::rho;
    if (!alpha_positive(v.theta)) return post_message::alpha;
    // A count of 0 stands for ids that cannot be used, since n is at least 1 here.
    if (dense_id_count(v.column[post_column_ad_group], n) == 0) return post_message::ad_groups;
    if (t.owners && dense_id_count(v.column[post_column_owner], n) == 0) return post_message::owner;
    // An optional input column is tested only when the market's options ask for it, so unused
    // values there do not refuse the market.
    const bool read = t.input != post_input::none && (!t.input_optional || post_asked(t, v.options, in.num_market));
    if (read && !all_finite(v.column[post_column_input], n)) return post_input_message(t.input);
    if (t.tolerance && !tolerance_and_count(v.options, in.num_market)) return post_message::tolerance;
    if (t.starts_option >= 0) {
        const double starts = v.options[t.starts_option * in.num_market];
        if (!(starts >= 1 && starts <= post_max_starts && starts == std::floor(starts))) return post_message::starts;
    }
    return nullptr;
}

// One instance is shared by every worker of a run. The pointers are only read through; the two
// counters change concurrently, hence the atomics.
struct work_context {
    const post_batch_input* in;
    const post_batch_plan* plan;
    const post_batch_outputs* out;
    std::atomic<std::size_t> working{0};  // of the markets running now
    std::atomic<std::size_t> peak_working{0};
};

// The market record of a view, as run_market makes it.
template <class M>
M record_of_view(const post_view& v)
{
    // The last argument is 1 only when a single advertising group covers more than one paper. A
    // one-paper market also has one group but gets 0.
    const int32_t n = static_cast<int32_t>(v.n);
    const int32_t groups = dense_id_count(v.column[post_column_ad_group], n);
    return post_market<M>(n, v.column[post_column_tau], v.column[post_column_morning], v.column[post_column_quality],
                          v.rho, v.theta, groups == 1 && n > 1 ? 1 : 0);
}

// A worker's frames between its landing point (run_guarded) and the core hold
// only plain values: host_abort may leave them through longjmp.
template <class M>
void run_market(const work_context& c, int64_t k)
{
    const post_batch_input& in = *c.in;
    const post_task_row& t = post_task_of(in.task);
    const post_view v = view_of(in, *c.plan, k);
    const int32_t n = static_cast<int32_t>(v.n);
    const M m = record_of_view<M>(v);
    // The 0-based owners and groups of the market (owners only where the task reads them).
    int32_t* ids = alloc_int32s(2 * n);
    // One block holds both id lists: owners in the first n places, groups in the next n. For a
    // task that does not read owners each paper gets its own index, and the owner column, which
    // was not checked for it, stays unread.
    for (int32_t i = 0; i < n; ++i) {
        ids[i] = t.owners ? static_cast<int32_t>(v.column[post_column_owner][i]) - 1 : i;
        ids[n + i] = static_cast<int32_t>(v.column[post_column_ad_group][i]) - 1;
    }
    const post_batch_plan& plan = *c.plan;
    // The offsets tell the task where this market's rows start in the shared results, so markets
    // running at once do not write over each other.
    const post_task_call<M> call{m,
                                 v,
                                 t.owners ? dense_id_count(v.column[post_column_owner], n) : 0,
                                 ids,
                                 {dense_id_count(v.column[post_column_ad_group], n), ids + n},
                                 post_asked(t, v.options, in.num_market),
                                 *c.out,
                                 {k, in.num_market, v.first, plan.first_square[k], plan.first_owner[k]},
                                 in.nan_value};
    // An interrupt leaves the market's rows as they are: the call hands back nothing.
    (void)run_post_task(t, call);
    host_free(ids);
}

// The working store of a market counts from its start to its end; one that
// ends through host_abort keeps counting, which can only overstate the peak.
void post_market_work(void* context, int64_t k)
{
    auto& c = *static_cast<work_context*>(context);
    // Without a fitted plan the working stores are unknown and count as 0, and the peak then stays
    // 0.
    const std::size_t working = c.plan->working != nullptr ? c.plan->working[k] : 0;
    // fetch_add returns the total before this market, so its own store is added again to get the
    // total now.
    const std::size_t now = c.working.fetch_add(working) + working;
    std::size_t peak = c.peak_working.load();
    // A failed exchange reloads peak with the value another worker stored, and the loop ends once
    // that is at least now. A plain store could replace a higher peak with a lower one.
    while (now > peak && !c.peak_working.compare_exchange_weak(peak, now)) {
    }
    if (c.in->market[k + c.in->num_market * post_column_model] == 1.0)
        run_market<daypart_market>(c, k);
    else
        run_market<plain_market>(c, k);
    c.working.fetch_sub(working);
}

void fill(double* p, int64_t count, double value)
{
    for (int64_t i = 0; i < count; ++i) p[i] = value;
}

// NaN in every result of a market that did not run to its end.
void complete_market(const post_batch_input& in, const post_batch_plan& plan, const post_batch_outputs& out,
                     int64_t k)
{
    // Walks the task's result table, so a new result row is covered without a change here as long
    // as its extent is one of those handled. Results the task has no slot for are skipped.
    const post_task_row& t = post_task_of(in.task);
    const double nan = in.nan_value;
    const int64_t M_ = in.num_market;
    const int64_t first = plan.first_paper[k];
    const int64_t n = plan.first_paper[k + 1] - first;
    const int64_t owners = plan.first_owner[k + 1] - plan.first_owner[k];
    for (int32_t j = 0; j < t.result_count; ++j) {
        const post_result_row& r = t.results[j];
        if (r.slot == nullptr) continue;
        double* values = out.*r.slot;
        switch (r.extent) {
        // The width values of a paper lie together: with width 3, first paper 4 and 2 papers,
        // elements 12 to 17 are filled.
        case post_extent::per_paper: fill(values + r.width * first, r.width * n, nan); break;
        case post_extent::per_square:
            fill(values + r.width * plan.first_square[k], r.width * (plan.first_square[k + 1] - plan.first_square[k]),
                 nan);
            break;
        case post_extent::per_owner: fill(values + plan.first_owner[k], owners, nan); break;
        default:
            // The remaining extents have one row per market, stored by column, so the values of
            // market k lie num_market apart.
            for (int32_t c = 0; c < r.width; ++c) values[k + M_ * c] = nan;
        }
    }
}

}  // namespace

void plan_post_batch(const post_batch_input& in, post_batch_plan& plan)
{
    const post_task_row& t = post_task_of(in.task);
    const int64_t M_ = in.num_market;
    plan.num_market = M_;
    plan.first_paper = alloc_zeroed<int64_t>(M_ + 1);
    plan.first_owner = alloc_zeroed<int64_t>(M_ + 1);
    plan.first_square = alloc_zeroed<int64_t>(M_ + 1);
    plan.state = alloc_zeroed<uint8_t>(M_);
    plan.message = alloc_zeroed<const char*>(M_);
    // These offsets must be complete for market k before view_of can be used on it in the next
    // loop. Markets of 2 and 3 papers give first_paper 0, 2, 5 and first_square 0, 4, 13. Skipping
    // the square of an oversized market also keeps n * n from overflowing.
    for (int64_t k = 0; k < M_; ++k) {
        const auto n = static_cast<int64_t>(in.num_paper[k]);
        plan.first_paper[k + 1] = plan.first_paper[k] + n;
        // A market beyond the reading sets is refused: its square counts nothing.
        plan.first_square[k + 1] = plan.first_square[k] + (n <= post_max_paper ? n * n : 0);
    }
    for (int64_t k = 0; k < M_; ++k) {
        const post_view v = view_of(in, plan, k);
        plan.message[k] = market_fault(in, v);
        // Stays 0 for a refused market and for a task without owners' rows, which leaves an empty
        // stretch in first_owner.
        int64_t owners = 0;
        if (plan.message[k] != nullptr)
            plan.state[k] = market_refused;
        else if (post_has_owner_rows(t, post_asked(t, v.options, M_)))
            owners = dense_id_count(v.column[post_column_owner], v.n);
        plan.first_owner[k + 1] = plan.first_owner[k] + owners;
    }
}

int64_t fit_post_batch(const post_batch_input& in, post_batch_plan& plan, std::size_t room, std::size_t fixed)
{
    const post_task_row& t = post_task_of(in.task);
    const int64_t M_ = in.num_market;
    plan.thread_cap = alloc_zeroed<int32_t>(M_);
    plan.working = alloc_zeroed<std::size_t>(M_);
    // The sizes are unsigned: subtracting a larger fixed would wrap round to a huge spare.
    const std::size_t spare = fixed < room ? room - fixed : 0;
    int64_t refused = 0;
    for (int64_t k = 0; k < M_; ++k) {
        // Markets already refused keep a cap and a working store of 0 from the zeroed arrays.
        if (plan.state[k] != market_pending) continue;
        const post_view v = view_of(in, plan, k);
        const auto n = static_cast<int32_t>(v.n);
        const int32_t num_owner = t.owners ? dense_id_count(v.column[post_column_owner], n) : 0;
        const bool asked = post_asked(t, v.options, M_);
        // The groups' sizes set the responses' store: the 0-based ids of the market.
        int32_t* group = alloc_int32s(n);
        for (int32_t i = 0; i < n; ++i) group[i] = static_cast<int32_t>(v.column[post_column_ad_group][i]) - 1;
        // A task without a starts option is sized for one start. The cast holds because
        // market_fault has already refused counts that are not whole or are out of range.
        const int32_t starts = t.starts_option >= 0 ? static_cast<int32_t>(v.options[t.starts_option * M_]) : 1;
        const ad_groups g{dense_id_count(v.column[post_column_ad_group], n), group};
        const post_task_bytes need =
            v.daypart ? post_task_need(record_of_view<daypart_market>(v), in.task, num_owner, asked, g, starts)
                      : post_task_need(record_of_view<plain_market>(v), in.task, num_owner, asked, g, starts);
        host_free(group);
        const std::size_t single = call_need(need.working, need.results);
        if (single > room || need.working > spare) {
            // The state is left pending here. The caller has to mark the market refused before the
            // run, because run_post_batch raises a cap below 1 to 1 and would start it.
            plan.thread_cap[k] = -1;
            plan.working[k] = single > room ? single : fixed + need.working;
            ++refused;
            continue;
        }
        plan.working[k] = need.working;
        // A spare of 100 units and a store of 30 give a cap of 3. The divisor of at least 1 covers
        // a store of 0 bytes, and the limit of 4096 keeps the cast in range.
        const std::size_t cap = spare / (need.working > 0 ? need.working : 1);
        plan.thread_cap[k] = cap > 4096 ? 4096 : static_cast<int32_t>(cap);
    }
    // A refused market has no owners' rows, as one refused by its checks.
    if (refused > 0) {
        // first_owner is rewritten in place, so rows carries the old offset of market k while the
        // new one is already stored. With old offsets 0, 2, 5, 6 and the middle market refused,
        // the result is 0, 2, 2, 3. It has to happen before the owners' results are sized from
        // these offsets.
        int64_t rows = 0;
        for (int64_t k = 0; k < M_; ++k) {
            const int64_t owners = plan.first_owner[k + 1] - rows;
            plan.first_owner[k + 1] = plan.first_owner[k] + (plan.thread_cap[k] < 0 ? 0 : owners);
            rows += owners;
        }
    }
    return refused;
}

void free_post_plan(post_batch_plan& plan)
{
    host_free(plan.first_paper);
    host_free(plan.first_owner);
    host_free(plan.first_square);
    host_free(plan.state);
    host_free(plan.message);
    host_free(plan.thread_cap);
    host_free(plan.working);
    host_free(plan.owned_text);
    // Clearing the plan leaves no pointer to freed memory behind.
    plan = post_batch_plan{};
}

post_batch_report run_post_batch(const post_batch_input& in, post_batch_plan& plan, const post_batch_outputs& out,
                                 int32_t threads, long fail_allocation)
{
    const int64_t M_ = plan.num_market;
    work_context context{&in, &plan, &out};
    pool_run run{};
    run.num_market = M_;
    run.work = post_market_work;
    run.context = &context;
    run.state = plan.state;
    run.failure = plan.message;
    run.fail_allocation = fail_allocation;

    post_batch_report report{};
    // Stays true when no market is pending: the loop then ends before any worker is asked for.
    report.started = true;
    const int32_t most = threads > 0 ? threads : available_cores();
    // A market waiting for a later round: not pending, so the pool passes it by.
    constexpr uint8_t market_held = 0xff;
    // The smaller of the market's own cap and the requested threads, but at least 1, since a cap
    // of 0 would end the rounds with the market still pending.
    auto cap_of = [&](int64_t k) {
        const int32_t c = plan.thread_cap != nullptr && plan.thread_cap[k] < most ? plan.thread_cap[k] : most;
        return c < 1 ? 1 : c;
    };
    for (;;) {
        int32_t cap = 0;
        // Each round takes the largest cap left. With 8 threads and caps 20, 8 and 3, the first
        // two markets run together on at most 8 workers, then the third on at most 3. Running all
        // three on 8 workers could break the bound of the third.
        for (int64_t k = 0; k < M_; ++k)
            if (plan.state[k] == market_pending && cap_of(k) > cap) cap = cap_of(k);
        if (cap == 0) break;
        for (int64_t k = 0; k < M_; ++k)
            if (plan.state[k] == market_pending && cap_of(k) < cap) plan.state[k] = market_held;
        const bool started = run_pending(run, cap);
        // Held markets go back to pending before the exits below, so that after a failed start or
        // an interrupt they are still seen as unfinished and get NaN.
        for (int64_t k = 0; k < M_; ++k)
            if (plan.state[k] == market_held) plan.state[k] = market_pending;
        report.threads = run.threads_started > report.threads ? run.threads_started : report.threads;
        if (!started) {
            report.started = false;
            break;
        }
        if (run.status == work_status::interrupted) break;
    }
    report.work = run.status;
    report.live_blocks = run.live_blocks;  // summed over the rounds
    report.peak_working = context.peak_working.load();
    // A leaked market counts as finished and keeps its results; it is only reported. Every other
    // state than done gets NaN, including markets never started.
    for (int64_t k = 0; k < M_; ++k) {
        if (plan.state[k] == market_leaked) ++report.leaked_markets;
        if (plan.state[k] != market_done && plan.state[k] != market_leaked) complete_market(in, plan, out, k);
    }
    return report;
}
