/*
 * Evaluates a likelihood market by market on worker threads and adds the results into one total
 * with its gradient and information. allocate_store lays out the arrays and points the oracle at
 * evaluate_at, which records the point and buffer in the store, runs likelihood_work through
 * run_markets and then sums on the calling thread. The workers find their inputs through the
 * shared store, so x, buffer, with_meat and with_outputs must stay unchanged while a round runs.
 * free_store ends the store's life.
 */
#include "gateway/estimation_pool.h"

#include "gateway/batch_pool.h"
#include "model/host_seam.h"

namespace {

template <class T> T* take(int64_t count)
{
    // A count of zero still asks for one element, so an empty layout, such as no active moments,
    // takes the same path as a full one.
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
    // The household meat is handed to the workers only when this evaluation wants it; a null slot
    // leaves it out.
    const market_slots slots{s.loglik[s.buffer], s.score[s.buffer], s.info[s.buffer],
                             s.with_meat && s.household_clusters ? s.meat : nullptr, s.score_start,
                             s.info_start};
    const estimation_problem& p = *s.problem;
    // A market without active readership data needs only the plain likelihood, even when other
    // markets have tabulations.
    if (p.readership == nullptr || !p.readership[k].active) {
        (void)market_likelihood(p, k, s.x, slots);
        if (s.model_meat != nullptr && s.with_meat) {
            // The likelihood's own model meat: its information.
            const int64_t K = block_size(p, k);
            const double* info = slots.info + slots.info_start[k];
            double* mm = s.model_meat + slots.info_start[k];
            // Copied so that the common sum in evaluate_at can run over all markets without asking
            // which kind each one is.
            for (int64_t e = 0; e < K * K; ++e) mm[e] = info[e];
        }
        return;
    }
    const int32_t n = p.market[k].num_paper;
    // The pointers stay null unless outputs are wanted.
    readership_out out{};
    if (s.with_outputs) {
        out.quality = s.out_quality + s.paper_start[k];
        // The slope holds num_common values per paper, so the paper offset is scaled: with 3
        // papers before this market and num_common 2, it starts at element 6.
        out.quality_slope = s.out_slope + s.paper_start[k] * p.num_common;
        out.moment_cov = s.out_moment_cov + s.moment_square_start[k];
        out.model = s.out_model + s.moment_start[k];
        out.inversion_iterations = s.out_steps + k;
    }
    (void)n;
    (void)market_readership(p, k, s.x, slots, s.with_meat ? s.model_meat : nullptr, out);
}

}  // namespace

pool_outcome run_markets(int64_t M, market_work work, void* context, int32_t threads, uint8_t* state,
                         const char** failure)
{
    // The arrays are reused from round to round, so an old failure or message must be cleared
    // before the workers start.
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
    pool_outcome o{work_status::complete, false, nullptr};
    if (!run_pending(run, threads)) return {work_status::complete, true, "No worker thread could be started."};
    o.work = run.status;
    // The scan goes in market order, so if markets 2 and 5 both failed, market 2 is reported
    // whichever failed first in time. An interrupted round skips the scan.
    for (int64_t k = 0; k < M && o.work == work_status::complete; ++k)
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
    // Only the pointer is kept, so the caller's x must outlive the round.
    s.x = x;
    s.buffer = buffer;
    likelihood_context lc{&s};
    s.outcome = run_markets(M, likelihood_work, &lc, s.threads, s.state, s.failure);
    // Returning here leaves the buffer's totals as they were while some market slots may already
    // be new, so the buffer must not be used as a point.
    if (s.outcome.work == work_status::interrupted || s.outcome.failed) return work_status::interrupted;
    const market_slots slots{s.loglik[buffer], s.score[buffer], s.info[buffer],
                             s.household_clusters ? s.meat : nullptr, s.score_start, s.info_start};
    add_up_markets(p, slots, &s.oracle.state[buffer].loglik, s.gradient[buffer], s.common[buffer],
                   s.with_meat ? s.common_meat : nullptr, s.meat);
    if (s.model_meat != nullptr && s.with_meat) {
        const int32_t c = p.num_common;
        // The sum below accumulates, so what the previous evaluation left has to go first.
        for (int32_t e = 0; e < c * c; ++e) s.common_model_meat[e] = 0;
        for (int64_t k = 0; k < M; ++k) {
            const int32_t K = block_size(p, k);
            const double* mm = s.model_meat + s.info_start[k];
            for (int32_t j = 0; j < c; ++j)
                for (int32_t i = 0; i < c; ++i) s.common_model_meat[i + c * j] += mm[i + K * j];
        }
    }
    return work_status::complete;
}

void allocate_store(const estimation_problem& p, int32_t threads, bool household_clusters, evaluation_store& s)
{
    const int64_t M = p.num_market;
    const int64_t P = p.local_start[M];
    const int64_t cc = p.num_common;
    // Clears the pointers without freeing them, so a store that still holds arrays must go through
    // free_store first. The readership arrays stay null when there are no tabulations, which
    // evaluate_at and free_store test for.
    s = evaluation_store{};
    s.problem = &p;
    s.threads = threads;
    s.household_clusters = household_clusters;
    s.score_start = take<int64_t>(M + 1);
    s.info_start = take<int64_t>(M + 1);
    // Must come before the slot arrays, whose sizes are the last entries of these two tables.
    slot_layout(p, s.score_start, s.info_start);
    for (int b = 0; b < 2; ++b) {
        s.loglik[b] = take<double>(M);
        s.score[b] = take<double>(s.score_start[M]);
        s.info[b] = take<double>(s.info_start[M]);
        s.gradient[b] = take<double>(P);
        s.common[b] = take<double>(cc * cc);
        s.oracle.state[b].gradient = s.gradient[b];
        // The oracle's states borrow the store's arrays, so evaluate_at's results appear there
        // without copying, and they are freed only once, through the store.
        s.oracle.state[b].info = arrowhead{p.num_common, M, p.local_start, s.info[b], s.info_start, s.common[b]};
    }
    s.meat = take<double>(s.info_start[M]);
    s.common_meat = take<double>(cc * cc);
    // The oracle keeps the store's address, so the store must stay where it is; a copy's oracle
    // would still evaluate into the original.
    s.oracle.context = &s;
    s.oracle.evaluate = evaluate_at;
    // Both buffers share one layout, so a factor shaped from buffer 0 fits either.
    allocate_arrowhead_factor(s.oracle.state[0].info, s.factor);
    s.state = take<uint8_t>(M);
    s.failure = take<const char*>(M);
    if (p.readership != nullptr) {
        s.model_meat = take<double>(s.info_start[M]);
        s.common_model_meat = take<double>(cc * cc);
        s.paper_start = take<int64_t>(M + 1);
        s.moment_start = take<int64_t>(M + 1);
        s.moment_square_start = take<int64_t>(M + 1);
        // Running sums from a first entry that is never set here and so relies on zeroed memory.
        // Markets with 3 and 2 papers give paper_start 0, 3, 5; if the first has 4 moments and the
        // second is inactive, moment_square_start is 0, 16, 16.
        for (int64_t k = 0; k < M; ++k) {
            const int32_t n = p.market[k].num_paper;
            const int64_t m = p.readership[k].active ? moment_count(p.readership[k], n) : 0;
            s.paper_start[k + 1] = s.paper_start[k] + n;
            s.moment_start[k + 1] = s.moment_start[k] + m;
            s.moment_square_start[k + 1] = s.moment_square_start[k] + m * m;
        }
        s.out_quality = take<double>(s.paper_start[M]);
        s.out_slope = take<double>(s.paper_start[M] * cc);
        s.out_moment_cov = take<double>(s.moment_square_start[M]);
        s.out_model = take<double>(s.moment_start[M]);
        s.out_steps = take<int32_t>(M);
    }
}

void free_store(evaluation_store& s)
{
    for (int b = 0; b < 2; ++b)
        for (void* q : {static_cast<void*>(s.loglik[b]), static_cast<void*>(s.score[b]),
                        static_cast<void*>(s.info[b]), static_cast<void*>(s.gradient[b]),
                        static_cast<void*>(s.common[b])})
            host_free(q);
    for (void* q : {static_cast<void*>(s.model_meat), static_cast<void*>(s.common_model_meat),
                    static_cast<void*>(s.paper_start), static_cast<void*>(s.moment_start),
                    static_cast<void*>(s.moment_square_start), static_cast<void*>(s.out_quality),
                    static_cast<void*>(s.out_slope), static_cast<void*>(s.out_moment_cov),
                    static_cast<void*>(s.out_model), static_cast<void*>(s.out_steps)})
        if (q != nullptr) host_free(q);
    for (void* q : {static_cast<void*>(s.score_start), static_cast<void*>(s.info_start), static_cast<void*>(s.meat),
                    static_cast<void*>(s.common_meat), static_cast<void*>(s.state), static_cast<void*>(s.failure)})
        host_free(q);
    free_arrowhead_factor(s.factor);
    s = evaluation_store{};
}

