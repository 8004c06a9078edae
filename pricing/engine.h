// The pricing engines: what every entry that prices a market at given prices
// (responses, owner conditions, costs, surplus) asks of the market's demand,
// and the one choice of the engine that answers.
//
// Two engines answer the same questions with the same values (not the same
// bits): the reading-set enumeration (model/demand.h, over the 2^n sets, with
// the co-readership moments of pricing/moment_system.h, and for advertising
// groups of some papers the group sums of pricing/ownership_system.h), and
// the class-count engine (pricing/class_count_ownership.h, in polynomial
// time, where every tau and morning value is exactly 0 or 1). Each engine is
// a table of free functions over one workspace (engine_table); an entry calls
// through the table and never asks which engine it holds. What an engine can
// and cannot give is data: choose_engine's fit of each engine to the market
// and the call (engine_fit), and the table's capabilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "model/demand.h"
#include "model/market.h"
#include "pricing/class_count_ownership.h"
#include "pricing/moment_system.h"
#include "pricing/ownership.h"
#include "pricing/ownership_system.h"

enum class engine_kind : int32_t { reading_sets, class_counts, none };

// From this many papers class counts price a market faster than the
// enumeration (bench/README.md); below it the enumeration is as fast.
inline constexpr int32_t CLASS_COUNT_MIN_PRICING_PAPER = 8;
// The most papers the enumeration takes: 2^n sets in 32-bit counts (bundle_count).
inline constexpr int32_t MAX_READING_SET_PAPER = 26;

// What a call asks beyond the values every engine gives.
struct engine_request {
    // The enumeration even where class counts serve: the reference of the
    // tests, and callers that read the reading-set arrays (bundle_mask,
    // bundle_utility, the shares of all 2^n sets).
    bool reading_sets_only = false;
};

// Why an engine does or does not serve a market and a call.
enum class engine_reason : int32_t {
    serves,              // it serves
    asked_reading_sets,  // the call asks for the enumeration
    weights_not_binary,  // some tau (or morning value) is not exactly 0 or 1: there are no classes
    few_papers,          // fewer than CLASS_COUNT_MIN_PRICING_PAPER papers: the enumeration is as fast
    too_many_papers,     // more than MAX_READING_SET_PAPER papers for the enumeration
};
const char* engine_reason_text(engine_reason r);

struct engine_fit {
    bool serves;
    engine_reason reason;
};

// Each engine's fit to the market and the call.
template <class M> engine_fit class_count_fit(const M& m, const engine_request& r);
template <class M> engine_fit reading_set_fit(const M& m, const engine_request& r);

// The one choice of the engine: class counts where they serve, else the
// enumeration where it serves, else none. reason is the class-count fit's
// when the enumeration is chosen (why not class counts), the enumeration's
// when none is.
struct engine_choice {
    engine_kind kind;
    engine_reason reason;
};
template <class M> engine_choice choose_engine(const M& m, const engine_request& r = {});

struct engine_workspace;

// One engine's operations. Each reads the market record the workspace keeps
// (engine_workspace::record, set by the entries of each evaluation).
struct engine_table {
    engine_kind kind;
    // Capabilities: the reading-set arrays (bundle_mask, bundle_utility, the
    // shares of every set), and d2_ad_price (n^3) beside d_ad_price.
    bool reading_set_arrays;
    bool second_ad_price;
    // Allocates the arrays for the record's market and groups g (null
    // ad_group: the record's regime) and writes what does not move with
    // prices; the bytes it takes.
    work_status (*allocate)(engine_workspace& w, const ad_groups& g);
    std::size_t (*bytes)(const engine_workspace& w, const ad_groups& g);
    // Demand at price (n values): paper and set shares, and what the surplus reads.
    work_status (*demand)(engine_workspace& w, const double* price);
    // After demand: advertising prices and every share and advertising-price
    // derivative (d_paper_share, type_covariance, d_empty_share, d_ad_price).
    work_status (*responses)(engine_workspace& w);
    // After responses: the conditions of an ownership of cover prices at
    // per-paper costs, and dG(i)/dp(j) at i + n*j when jacobian is not null
    // (pricing/owner_conditions.h).
    void (*conditions)(engine_workspace& w, const cover_ownership& o, const double* cost, double* condition,
                       double* jacobian);
    // After demand: log of each type's partition function (2 values).
    work_status (*log_partition)(const engine_workspace& w, double* log_z);
    // After demand: each type's change of consumer surplus (2 values) from
    // the prices of the last evaluation to new_price; the workspace may be
    // left at new_price.
    work_status (*surplus_change)(engine_workspace& w, double alpha, const double* new_price, double* change);
    void (*release)(engine_workspace& w);
};

// The tables; a function returns each, so that no table is data of the library.
template <class M> engine_table reading_set_engine();
template <class M> engine_table class_count_engine();

// Demand and its derivatives at one price vector, by the engine of the
// table. Arrays come from alloc_doubles; each evaluation writes all of them.
// By class counts there are no reading sets (num_bundle is n + 1,
// bundle_share holds the empty set and each paper alone), the moments hold
// only d_paper_share, type_covariance and d_empty_share (pointing into the
// engine), and d2_ad_price is null (engine.second_ad_price false).
struct engine_workspace {
    engine_table engine;
    // The market record of the last entry (each model's slot; the table reads its own).
    std::tuple<plain_market, daypart_market> record;
    int32_t num_paper;
    int32_t num_bundle;
    double* price;           // n: the prices of the last evaluation
    int32_t* bundle_mask;    // B: the reading sets of build_bundle_masks
    double* mean_utility;    // 2n
    double* bundle_utility;  // 2B: v(b, h) at b + B*h, kept for the surplus
    double* moment_storage;  // 2B: the moments, apart from the utilities
    demand_result demand;    // paper_share 3n, bundle_share 3B
    double* ad_price;        // n
    moment_workspace moments;
    // dA(i)/dp(j) at j + n*i and d2A(i)/dp(j)dp(k) at k + n*(j + n*i), in the
    // advertising regime of the market record or of the groups.
    const double* d_ad_price;
    const double* d2_ad_price;
    // By class counts: the engine, with the workspace's advertising groups.
    class_count_ownership counts;
    int32_t* ad_group;       // n, by class counts in the record's regime
    // Over the reading sets with groups of some papers: the ownership system
    // (each paper its own owner; its conditions are not read) whose moments
    // are w.moments, its groups' reach, and the owner and group ids it reads.
    bool by_groups;
    ownership_workspace groups;
    double* group_reach;     // num_group
    int32_t* group_ids;      // 2n: each paper its own owner, then the groups
};

// The post-estimation responses' name for the engine's workspace.
using response_workspace = engine_workspace;

// Allocates the arrays of the engine choose_engine picks (by_reading_sets:
// the request's reading_sets_only) and writes the reading-set masks; stops
// when an interrupt is pending (the arrays must still be freed). g: the
// caller's advertising groups (null ad_group: the record's regime).
template <class M>
work_status allocate_response_workspace(const M& m, engine_workspace& w, const ad_groups& g = {0, nullptr},
                                        bool by_reading_sets = false);
void free_response_workspace(engine_workspace& w);
// Bytes that allocate_response_workspace allocates for n papers in groups g
// over the reading sets, and for the market as it is evaluated.
std::size_t response_workspace_bytes(int32_t num_paper, const ad_groups& g = {0, nullptr});
template <class M>
std::size_t response_workspace_bytes(const M& m, const ad_groups& g = {0, nullptr}, bool by_reading_sets = false);
// Whether groups g take the ownership system over the reading sets: groups of
// some of n > 1 papers (form_of gives id_form::general).
bool partial_groups(int32_t num_paper, const ad_groups& g);

// Demand, advertising prices and every share and advertising-price derivative
// at `price` (n values); m's own price pointer is not read. Stops early when
// an interrupt is pending.
template <class M> work_status evaluate_responses(const M& m, const double* price, engine_workspace& w);
// Demand alone at `price` (the reading-set utilities and shares, as
// evaluate_responses computes them): what consumer_surplus and surplus_change
// read. The derivative arrays are not written.
template <class M> work_status evaluate_demand_at(const M& m, const double* price, engine_workspace& w);
