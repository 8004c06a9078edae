// The multi-start search of every equilibrium solve: the plug-ins' search
// after their solver's own point fails verification (solve/equilibrium.cpp)
// and the ownership solve of the research and post-estimation entries
// (solve/ownership_equilibrium.cpp) both run multi_start_search, told by data
// what to solve, from which starts, how each start is worked, how long to go
// on, and what to keep.
//
// Each start is worked one of two ways:
//   scaled_solve: one solve_scaled run (plain markup steps, then hybrj) in the
//     solved system, its point expanded to every price, then
//     verify_equilibrium of the judged system there;
//   search: search_start (solve/price_search.h) in the judged system, which
//     polishes and verifies every point it reaches.
// Either way the start's outcome (its point, hybrj's info, the check) goes to
// the caller's judge, which keeps what it wants; the search counts the
// verified points itself for its rule.
#pragma once
#include <cstdint>

#include "model/work_status.h"
#include "solve/price_search.h"

enum class start_method { scaled_solve, search };

// How many starts s = 0, 1, ... run. Start s runs (when the plan's start does
// not skip it) while s < limit and any of:
//   run < at_least                      (the starts asked for),
//   keep_best and s < fixed             (one owner of every price: every fixed start),
//   none verified and (s < fixed or run < most)   (going on while none is verified),
// where run counts the starts run so far.
struct search_rule {
    int32_t limit;
    int32_t at_least;
    int32_t fixed;
    int32_t most;
    bool keep_best;
};

// Counts carried from pass to pass of one solve: starts run in this pass, and
// starts that reached a verified point in every pass so far.
struct search_tally {
    int32_t run;
    int32_t verified;
};

// What a plan's start function says of start s.
enum class start_choice { run, skip, end };

struct search_plan {
    const pricing_system* judged;  // the system every point is verified in (every price)
    const int32_t* owner;          // owner[i] in 0 .. num_owner - 1 for verify_equilibrium
    int32_t num_owner;
    // scaled_solve only: the system solved from each start (null: judged) and
    // how its point becomes every price (null: it is every price already).
    const pricing_system* solved;
    void (*expand)(void* context, const double* x, double* price);
    start_method method;
    start_options per_start;  // alpha, tol and max_evaluations; plain_too for search
    search_rule rule;
    // Writes start s into x (the solved system's size) and says whether it
    // runs, is skipped, or ends the pass (every later start would be the
    // same). `run` is the 1-based count the start will have when it runs.
    start_choice (*start)(void* context, int32_t s, int32_t run, double* x);
    // The outcome of a start that ran, at `price` (every price).
    void (*judge)(void* context, int32_t run, const double* price, const start_outcome& reached);
    void* context;
};

// Runs the plan's starts into x and price (the same array when nothing is
// expanded). Returns interrupted as soon as an evaluation reports an
// interrupt (the judge then does not see that start).
work_status multi_start_search(const search_plan& plan, search_tally& tally, double* x, double* price);

// Whether the rule runs start s, with the tally so far.
bool search_goes_on(const search_rule& rule, const search_tally& tally, int32_t s);
