// Equilibrium prices for any ownership of cover prices and any advertising
// groups (pricing/ownership_system.h), found and verified by the price search
// (solve/price_search.h) from one or several starts; and the market's values
// at given prices.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/exit_flag.h"
#include "model/market.h"
#include "pricing/ownership_system.h"
#include "solve/price_search.h"

enum class search_display { off, iter, final };

// Where the display goes, one line at a time (the host layer's console).
struct search_console {
    void (*print)(void* context, const char* line);
    void* context;
};

struct ownership_solve_options {
    const double* start;      // n prices of the first start
    const double* cost;       // n marginal costs, one per paper; null: the market's MC for every paper
    double tol;               // hybrj's tolerance on the relative step
    int32_t max_evaluations;  // of the conditions by hybrj, per start
    int32_t num_start;        // starts to run; more while none is verified (most_starts)
    search_display display;
    search_console console;
    bool by_reading_sets = false;  // over the reading sets even where class counts apply (the reference)
};

// The market at one price vector; arrays from the core's allocator.
struct market_point {
    double* price;         // n
    double* ad_price;      // n
    double* paper_share;   // 3n: S(i, t) at i + n*t, t = type 0, type 1, all households
    double* profit;        // n
    double* owner_profit;  // num_owner, by dense owner id
    double reach;
    double total_profit;
    verification check;    // of the point as an equilibrium (computed by the solve only)
};

// The exit flags (model/exit_flag.h): exit_limit where hybrj stopped at
// max_evaluations at a point that is not an equilibrium.

struct ownership_outcome {
    int32_t exit_flag;
    int32_t evaluations;        // of the conditions, over every start and check
    int32_t starts;             // starts run
    double threshold;           // the largest max |G/S| accepted at the reported point (whatever tol)
    market_point reported;      // the best verified equilibrium, or the best of the points reached
    int32_t num_equilibria;
    market_point* equilibria;   // every distinct verified equilibrium, most total profit first
};

// The fixed starts after the caller's: every paper at its marginal cost, one
// logit markup above it, then (two or more papers) each paper at its cost with
// the others three markups above theirs, where asymmetric maxima lie (every
// paper up to eight, then eight papers spread over the market). Further
// starts are points of a Halton sequence in a box of prices around the costs.
template <class M> int32_t fixed_start_count(const M& m);
// The most starts a solve runs: num_start, or while none is verified the
// fixed starts and Halton points up to unverified_search_starts in all; one
// owner of every paper runs every fixed start.
int32_t most_starts(int32_t num_paper, int32_t num_start);
// The most distinct equilibria it can find: one per start asked for, and one
// more from the starts that run while none is verified; for one owner of
// every paper, one per start it may run.
int32_t most_equilibria(int32_t num_paper, int32_t num_start, int32_t num_owner);
// Start s (0: first) at marginal costs cost (n values).
template <class M> void start_prices(const M& m, const double* first, const double* cost, int32_t s, double* price);

// The one equilibrium solve of the research and post-estimation entries: any
// owners of cover prices, any advertising groups, a marginal cost per paper
// (options.cost). Starts run while none is verified as most_starts says, and
// at least options.num_start; one owner of every paper runs every fixed start
// too, so that its most profitable local maximum found is reported (a single
// owner's equilibrium is its profit's maximum). The reported point is the
// verified equilibrium of most total profit, else the best point reached.
// Ends early when an interrupt is pending, with out freed and empty. Markets
// that ownership_by_class_counts takes (every tau and morning value 0 or 1,
// from 8 papers) are priced by class counts (pricing/class_count_ownership.h),
// the others over the reading sets (pricing/ownership_system.h).
template <class M>
work_status solve_ownership_equilibrium(const M& m, const ownership& o, const ownership_solve_options& options,
                                        ownership_outcome& out);

void free_ownership_outcome(ownership_outcome& out);

// Demand, advertising prices and profits at `price` (no check), at marginal
// costs cost (n values; null: the market's MC). Ends early when an interrupt
// is pending, with point freed and empty.
template <class M>
work_status evaluate_market_point(const M& m, const ownership& o, const double* cost, const double* price,
                                  market_point& point);

void free_market_point(market_point& point);

// Bytes of one market_point's arrays.
std::size_t market_point_bytes(int32_t num_paper, int32_t num_owner);
// Bytes that evaluate_market_point holds at most, its point included: over
// the reading sets for n papers, or for the market as it is priced.
std::size_t market_point_working_bytes(int32_t num_paper, const ownership& o);
template <class M> std::size_t market_point_working_bytes(const M& m, const ownership& o);
// Bytes that solve_ownership_equilibrium holds at most for at most
// most_starts starts, the outcome's points included (the caller's costs not).
std::size_t ownership_solve_bytes(int32_t num_paper, const ownership& o, int32_t num_start);
template <class M> std::size_t ownership_solve_bytes(const M& m, const ownership& o, int32_t num_start);
// Bytes of the outcome alone (its points), which stays after the solve returns.
std::size_t ownership_outcome_bytes(int32_t num_paper, const ownership& o, int32_t num_start);
