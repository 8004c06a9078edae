#include "gateway/estimation_pool.h"

#include "gateway/batch_pool.h"
#include "model/host_seam.h"

namespace {

template <class T> T* take(int64_t count)
{
    void* p = host_calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(T));
    fail_alloc_check(p);
    return static_cast<T*>(p);
}

struct likelihood_context {
    evaluation_store* store;
};

void likelihood_work(void* context, int64_t k)
{
    evaluation_store& s = *static_cast<likelihood_context*>(context)->store;
    const market_slots slots{s.loglik[s.buffer], s.score[s.buffer], s.info[s.buffer],
                             s.with_meat && s.household_clusters ? s.meat : nullptr, s.score_start,
                             s.info_start};
    (void)market_likelihood(*s.problem, k, s.x, slots);
}

}  // namespace

pool_outcome run_markets(int64_t M, market_work work, void* context, int32_t threads, uint8_t* state,
                         const char** failure)
{
    for (int64_t k = 0; k < M; ++k) {
        state[k] = market_pending;
        failure[k] = nullptr;
    }
    pool_run run{};
    run.num_market = M;
    run.work = work;
    run.context = context;
    run.state = state;
    run.failure = failure;
    pool_outcome o{false, false, nullptr};
    if (!run_pending(run, threads)) return {false, true, "No worker thread could be started."};
    o.interrupted = run.interrupted;
    for (int64_t k = 0; k < M && !o.interrupted; ++k)
        if (state[k] == market_failed) {
            o.failed = true;
            o.message = failure[k] != nullptr ? failure[k] : "Fail to allocate heap memory for dynamic array.";
            break;
        }
    return o;
}

work_status evaluate_at(void* context, const double* x, int buffer)
{
    evaluation_store& s = *static_cast<evaluation_store*>(context);
    const estimation_problem& p = *s.problem;
    const int64_t M = p.num_market;
    s.x = x;
    s.buffer = buffer;
    likelihood_context lc{&s};
    s.outcome = run_markets(M, likelihood_work, &lc, s.threads, s.state, s.failure);
    if (s.outcome.interrupted || s.outcome.failed) return work_status::interrupted;
    const market_slots slots{s.loglik[buffer], s.score[buffer], s.info[buffer],
                             s.household_clusters ? s.meat : nullptr, s.score_start, s.info_start};
    add_up_markets(p, slots, &s.oracle.state[buffer].loglik, s.gradient[buffer], s.common[buffer],
                   s.with_meat ? s.common_meat : nullptr, s.meat);
    return work_status::complete;
}

void allocate_store(const estimation_problem& p, int32_t threads, bool household_clusters, evaluation_store& s)
{
    const int64_t M = p.num_market;
    const int64_t P = p.local_start[M];
    const int64_t cc = p.num_common;
    s = evaluation_store{};
    s.problem = &p;
    s.threads = threads;
    s.household_clusters = household_clusters;
    s.score_start = take<int64_t>(M + 1);
    s.info_start = take<int64_t>(M + 1);
    slot_layout(p, s.score_start, s.info_start);
    for (int b = 0; b < 2; ++b) {
        s.loglik[b] = take<double>(M);
        s.score[b] = take<double>(s.score_start[M]);
        s.info[b] = take<double>(s.info_start[M]);
        s.gradient[b] = take<double>(P);
        s.common[b] = take<double>(cc * cc);
        s.oracle.state[b].gradient = s.gradient[b];
        s.oracle.state[b].info = arrowhead{p.num_common, M, p.local_start, s.info[b], s.info_start, s.common[b]};
    }
    s.meat = take<double>(s.info_start[M]);
    s.common_meat = take<double>(cc * cc);
    s.oracle.context = &s;
    s.oracle.evaluate = evaluate_at;
    allocate_arrowhead_factor(s.oracle.state[0].info, s.factor);
    s.state = take<uint8_t>(M);
    s.failure = take<const char*>(M);
}

void free_store(evaluation_store& s)
{
    for (int b = 0; b < 2; ++b)
        for (void* q : {static_cast<void*>(s.loglik[b]), static_cast<void*>(s.score[b]),
                        static_cast<void*>(s.info[b]), static_cast<void*>(s.gradient[b]),
                        static_cast<void*>(s.common[b])})
            host_free(q);
    for (void* q : {static_cast<void*>(s.score_start), static_cast<void*>(s.info_start), static_cast<void*>(s.meat),
                    static_cast<void*>(s.common_meat), static_cast<void*>(s.state), static_cast<void*>(s.failure)})
        host_free(q);
    free_arrowhead_factor(s.factor);
    s = evaluation_store{};
}

