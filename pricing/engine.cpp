// The choice of the engine and the entries that allocate and evaluate one.
#include "pricing/engine.h"

#include "model/class_count.h"
#include "model/host_seam.h"

// The texts are string literals, so the caller may keep the pointer and must not free it.
const char* engine_reason_text(engine_reason r)
{
    switch (r) {
    case engine_reason::serves: return "serves";
    case engine_reason::asked_reading_sets: return "the call asks for the reading sets";
    case engine_reason::weights_not_binary: return "some tau or morning value is not exactly 0 or 1";
    case engine_reason::few_papers: return "too few papers for class counts to be faster";
    case engine_reason::too_many_papers: return "too many papers for the reading sets";
    }
    // Reached only by a value outside the listed enumerators. Without a default label, compilers
    // can warn when a new reason has no text.
    return "";
}

// The first test that fails names the reason, so the order matters: an explicit request outranks
// the weights, and the weights outrank the size. A market with exactly
// CLASS_COUNT_MIN_PRICING_PAPER papers is served.
template <class M> engine_fit class_count_fit(const M& m, const engine_request& r)
{
    if (r.reading_sets_only) return {false, engine_reason::asked_reading_sets};
    if (!class_counts_apply(m)) return {false, engine_reason::weights_not_binary};
    if (m.num_paper < CLASS_COUNT_MIN_PRICING_PAPER) return {false, engine_reason::few_papers};
    return {true, engine_reason::serves};
}

template <class M> engine_fit reading_set_fit(const M& m, const engine_request&)
{
    if (m.num_paper > MAX_READING_SET_PAPER) return {false, engine_reason::too_many_papers};
    return {true, engine_reason::serves};
}

template <class M> engine_choice choose_engine(const M& m, const engine_request& r)
{
    const engine_fit counts = class_count_fit(m, r);
    if (counts.serves) return {engine_kind::class_counts, counts.reason};
    const engine_fit sets = reading_set_fit(m, r);
    // The reason reported is why class counts were passed over, not that the reading sets serve. A
    // market within the size limit with a tau of 0.5 gives reading_sets with weights_not_binary.
    if (sets.serves) return {engine_kind::reading_sets, counts.reason};
    return {engine_kind::none, sets.reason};
}

template <class M> bool ownership_by_class_counts(const M& m)
{
    return choose_engine(m).kind == engine_kind::class_counts;
}

bool partial_groups(int32_t num_paper, const ad_groups& g)
{
    // True when the groups are neither one per paper nor a single one for all.
    return form_of(num_paper, g.num_group, g.ad_group) == id_form::general;
}

namespace {

// The table of the engine choose_engine picks. None (more papers than the
// enumeration takes, without classes) gets the enumeration's table: the
// gateways refuse such markets before any engine is allocated.
template <class M> engine_table table_of(engine_kind kind)
{
    return kind == engine_kind::class_counts ? class_count_engine<M>() : reading_set_engine<M>();
}

}  // namespace

template <class M>
work_status allocate_response_workspace(const M& m, engine_workspace& w, const ad_groups& g, bool by_reading_sets)
{
    // The engine is chosen once, here; later evaluations use this table without asking
    // choose_engine again, so they must pass a market that this engine and these array sizes fit.
    w.engine = table_of<M>(choose_engine(m, {by_reading_sets}).kind);
    // The record has to be stored before allocate, which receives only the workspace and the
    // groups.
    std::get<M>(w.record) = m;
    return w.engine.allocate(w, g);
}

void free_response_workspace(engine_workspace& w)
{
    // A workspace without an engine has no release function. Release comes before the reset
    // because the reset drops the pointers it needs.
    if (w.engine.release != nullptr) w.engine.release(w);
    w = engine_workspace{};
}

template <class M> std::size_t response_workspace_bytes(const M& m, const ad_groups& g, bool by_reading_sets)
{
    // This local workspace only carries the record to the size function; nothing is allocated, so
    // nothing is released.
    engine_workspace w{};
    std::get<M>(w.record) = m;
    return table_of<M>(choose_engine(m, {by_reading_sets}).kind).bytes(w, g);
}

template <class M> work_status evaluate_responses(const M& m, const double* price, engine_workspace& w)
{
    // The engine calls take the workspace and not m, so the record is refreshed on every
    // evaluation; otherwise they would work from the previous market.
    std::get<M>(w.record) = m;
    // After an interruption the demand results may be incomplete, so the responses, which build on
    // them, are not started.
    if (w.engine.demand(w, price) == work_status::interrupted) return work_status::interrupted;
    return w.engine.responses(w);
}

template <class M> work_status evaluate_demand_at(const M& m, const double* price, engine_workspace& w)
{
    std::get<M>(w.record) = m;
    // For callers that need demand alone: responses keep whatever an earlier evaluation left, and
    // the engine's status goes back unchanged.
    return w.engine.demand(w, price);
}

#define INSTANTIATE(M)                                                                                        \
    template engine_fit class_count_fit<M>(const M&, const engine_request&);                                  \
    template engine_fit reading_set_fit<M>(const M&, const engine_request&);                                  \
    template engine_choice choose_engine<M>(const M&, const engine_request&);                                 \
    template bool ownership_by_class_counts<M>(const M&);                                                     \
    template work_status allocate_response_workspace<M>(const M&, engine_workspace&, const ad_groups&, bool); \
    template std::size_t response_workspace_bytes<M>(const M&, const ad_groups&, bool);                       \
    template work_status evaluate_responses<M>(const M&, const double*, engine_workspace&);                   \
    template work_status evaluate_demand_at<M>(const M&, const double*, engine_workspace&);
NEWSPAPER_FOR_EACH_MODEL(INSTANTIATE)
