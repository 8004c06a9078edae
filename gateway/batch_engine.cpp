#include "gateway/batch_engine.h"

#include <cstdio>
#include <cstring>

#include "gateway/batch_pool.h"
#include "gateway/memory_figures.h"
#include "model/paper_warning.h"
#include "model/host_seam.h"
#include "model/market.h"
#include "report/demand_report.h"
#include "solve/equilibrium.h"

namespace {

// The single-market plug-ins' limits (gateway/equilibrium_gateway.h,
// gateway/demand_gateway.h).
constexpr int64_t paper_limit = 26;

// The console lines of the single-market plug-ins, word for word.
const char* equilibrium_text(batch_line line, bool daypart)
{
    switch (line) {
    case line_tau_dims: return "First input (tau) should have dimension num_paper x 1.";
    case line_rho: return "Second input (rho) should be a share between 0 and 1.";
    case line_quality_dims: return "quality should be have dimension num_paper x 1.";
    case line_flags:
        return daypart ? "Each of the exogenous price flag, price collusion flag, and advertising price collusion "
                         "flag should be either 0 or 1."
                       : "Each of the exogenous price flag, price collusion flag, advertising price collusion flag "
                         "and full output flag should be either 0 or 1.";
    case line_price_length: return "pbar should be a scalar, or a vector with the same length as tau.";
    case line_warn_pbar_scalar:
        return "In endogenous with with homogeneous quality across each newspaper type, pbar should be a scalar.";
    case line_heterogeneous:
        return "Quality of Democrat (Republican) newspapers are heterogeneous, full output flag should be 1.";
    case line_exogenous_full:
        return "In exogenous case, a full price input vector should go with a full output flag set to 1.";
    case line_affiliation: return "Every tau should be 0 or 1: it is the affiliation of a paper.";
    default: return "";
    }
}

const char* demand_text(batch_line line)
{
    switch (line) {
    case line_tau_dims: return "Tau vector should have dimension num_paper x 1.";
    case line_rho: return "Rho should be a share between 0 and 1.";
    case line_price_length:
        return "Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.";
    case line_quality_dims: return "Quality should be have dimension num_paper x 1.";
    case line_flags: return "The full-price-vector flag should be either 0 or 1.";
    case line_full_vector: return "Full vector flag indicates a full price input vector, but this is not the case.";
    case line_affiliation: return "With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.";
    default: return "";
    }
}

// A flag's value truncated toward zero; -1 when it is not a number or lies
// outside the 32-bit range (as gateway/arguments.h reads a flag).
int32_t flag_of(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return -1;
    return static_cast<int32_t>(v);
}

bool zero_or_one(double v) { return v == 0.0 || v == 1.0; }

// A share of households: a number from 0 to 1 (NaN is none), as the plug-ins
// test rho (is_share of gateway/arguments.h).
bool share(double v) { return v >= 0.0 && v <= 1.0; }

// The order in which each plug-in prints its lines (its argument tests, then
// the memory refusal), and a failure last.
constexpr batch_line equilibrium_order[] = {
    line_tau_dims, line_rho, line_quality_dims, line_flags, line_price_length, line_warn_pbar_scalar,
    line_heterogeneous, line_exogenous_full, line_warn_max_paper, line_paper_limit, line_class_limit,
    line_affiliation, line_full_vector, line_memory, line_failure};
constexpr batch_line demand_order[] = {
    line_tau_dims, line_rho, line_price_length, line_quality_dims, line_flags, line_full_vector,
    line_warn_pbar_scalar, line_heterogeneous, line_exogenous_full, line_warn_max_paper, line_paper_limit,
    line_class_limit, line_affiliation, line_memory, line_failure};
static_assert(sizeof equilibrium_order / sizeof equilibrium_order[0] == line_count);
static_assert(sizeof demand_order / sizeof demand_order[0] == line_count);

// The identifiers of the single-market plug-ins' closing errors
// (equilibrium_errors, demand_errors of gateway/equilibrium_gateway.h and
// gateway/demand_gateway.h; tests/gateway/batch_test.cpp compares them).
const char* bad_argument_id(batch_job job, bool daypart)
{
    if (job == batch_job::equilibrium)
        return daypart ? "newspaper:daypart_pricing:badArgument" : "newspaper:equilibrium:badArgument";
    return daypart ? "newspaper:daypart_readership:badArgument" : "newspaper:demand:badArgument";
}
constexpr const char* out_of_memory_id = "newspaper:outOfMemory";

// Adds without wrapping: a figure past SIZE_MAX fits no room anyway.
std::size_t add_bytes(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
std::size_t twice(std::size_t a) { return add_bytes(a, a); }


int64_t* alloc_offsets(int64_t count)
{
    void* p = host_malloc(static_cast<std::size_t>(count) * sizeof(int64_t));
    fail_alloc_check(p);
    return static_cast<int64_t*>(p);
}

template <class T>
T* alloc_zeroed(int64_t count)
{
    void* p = host_calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(T));
    fail_alloc_check(p);
    return static_cast<T*>(p);
}

// Everything about market k that the workers read.
struct market_view {
    int64_t n;
    bool daypart;
    const double* tau;
    const double* morning;
    const double* quality;
    const double* row;  // first entry of the market's row of the per-market matrix (stride num_market)
    const double* pbar;
    int64_t pbar_length;
};

market_view view_of(const batch_input& in, const batch_plan& plan, int64_t k)
{
    const int64_t P = in.num_paper_rows;
    const int64_t first = plan.first_paper[k];
    market_view v{};
    v.n = plan.first_paper[k + 1] - first;
    v.daypart = in.market[k + in.num_market * column_model] == 1.0;
    v.tau = in.paper + first + P * column_tau;
    v.morning = in.paper + first + P * column_morning;
    v.quality = in.paper + first + P * column_quality;
    v.row = in.market + k;
    v.pbar = in.price + plan.first_price[k];
    v.pbar_length = plan.first_price[k + 1] - plan.first_price[k];
    return v;
}

double market_value(const batch_input& in, const market_view& v, int32_t column)
{
    return v.row[in.num_market * column];
}

double flag_value_of(const batch_input& in, int64_t k, int32_t column)
{
    return in.flags[k + in.num_market * column];
}

// The market record over the flat arrays; theta in the model's own order.
template <class M>
M record_of(const batch_input& in, const market_view& v)
{
    double theta[12];
    for (int32_t c = 0; c < 12; ++c) theta[c] = market_value(in, v, column_theta + c);
    if constexpr (!is_daypart<M>) {
        // beta_0 .. beta_3, gamma_same, gamma_diff, a_h, a_l, MC
        const double plain[10] = {theta[0], theta[1], theta[2], theta[3], theta[4],
                                  theta[6], theta[7], theta[9], theta[10], theta[11]};
        std::memcpy(theta, plain, sizeof plain);
    }
    M m{};
    m.tau = v.tau;
    if constexpr (is_daypart<M>) m.morning = v.morning;
    m.quality = v.quality;
    m.rho = market_value(in, v, column_rho);
    set_parameters(m, theta);
    m.num_paper = static_cast<int32_t>(v.n);
    // As read_market: beyond 26 papers only class counts serve, with no reading sets.
    m.num_bundle = m.num_paper <= paper_limit ? bundle_count(m.num_paper) : 0;
    return m;
}

// The checks of the equilibrium plug-ins, in their order, on one market.
uint32_t check_equilibrium_market(const batch_input& in, const market_view& v, int64_t k, int8_t& homogeneous)
{
    uint32_t lines = 0;
    const auto add = [&lines](batch_line l) { lines |= 1u << l; };
    const int64_t n = v.n;
    const int64_t L = v.pbar_length;
    if (n == 0) add(line_tau_dims);
    if (!share(market_value(in, v, column_rho))) add(line_rho);
    if (n == 0) add(line_quality_dims);
    const int32_t num_flag = v.daypart ? 3 : 4;
    for (int32_t c = 0; c < num_flag; ++c) {
        if (!zero_or_one(flag_value_of(in, k, c))) {
            add(line_flags);
            break;
        }
    }
    const int32_t exogenous = flag_of(flag_value_of(in, k, 0));
    const int32_t fulloutput = v.daypart ? 1 : flag_of(flag_value_of(in, k, 3));
    if (L == 0 || (L != 1 && L != n)) add(line_price_length);

    const bool tau_ok = n > 0;
    const bool affiliations_ok = v.daypart || !tau_ok || all_zero_or_one(v.tau, n);
    homogeneous = -1;
    if (!v.daypart) {
        if (tau_ok && affiliations_ok) {
            plain_market probe{};
            probe.num_paper = static_cast<int32_t>(n);
            probe.tau = v.tau;
            probe.quality = v.quality;
            homogeneous = static_cast<int8_t>(test_homogeneous_quality(probe));
        }
        if (exogenous == 0 && homogeneous == 1 && L != 1) add(line_warn_pbar_scalar);
        if (homogeneous == 0 && fulloutput == 0) add(line_heterogeneous);
        if (homogeneous == 1 && exogenous == 1 && n != 1 && fulloutput == 0 && L == n) add(line_exogenous_full);
    }
    if (n > PAPER_WARNING_LEVEL) add(line_warn_max_paper);
    // Class counts lift the limit where every tau (and morning value) is 0 or 1.
    const bool counts = tau_ok && all_zero_or_one(v.tau, n) && (!v.daypart || all_zero_or_one(v.morning, n));
    if (n > paper_limit && !counts)
        add(line_paper_limit);
    else if (n > (v.daypart ? MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<daypart_market>
                            : MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<plain_market>))
        add(line_class_limit);
    if (!affiliations_ok) add(line_affiliation);
    return lines;
}

// The checks of the demand plug-ins, in their order, on one market.
uint32_t check_demand_market(const batch_input& in, const market_view& v, int64_t k)
{
    uint32_t lines = 0;
    const auto add = [&lines](batch_line l) { lines |= 1u << l; };
    const int64_t n = v.n;
    const int64_t L = v.pbar_length;
    const double flag = flag_value_of(in, k, 0);
    const int32_t f = flag_of(flag);
    if (n == 0) add(line_tau_dims);
    if (!share(market_value(in, v, column_rho))) add(line_rho);
    if (L == 0 || (L != 2 && f == 0) || (L != n && f == 1)) add(line_price_length);
    if (n == 0) add(line_quality_dims);
    if (!zero_or_one(flag)) add(line_flags);
    if (L != n && f == 1) add(line_full_vector);
    if (n > paper_limit) add(line_paper_limit);
    if (n > 0 && f == 0 && !all_zero_or_one(v.tau, n)) add(line_affiliation);
    return lines;
}

bool is_refusal(uint32_t lines) { return (lines & ~warning_lines) != 0; }

struct work_context {
    const batch_input* in;
    const batch_plan* plan;
    const batch_outputs* out;
};

// The solve options of market k, as the equilibrium plug-ins read its flags.
template <class M>
solve_options options_of(const batch_input& in, const batch_plan& plan, int64_t k)
{
    solve_options options{};
    options.flag_exogenous = flag_of(flag_value_of(in, k, 0));
    options.flag_price_collusion = flag_of(flag_value_of(in, k, 1));
    options.flag_fulloutput = is_daypart<M> ? 1 : flag_of(flag_value_of(in, k, 3));
    options.homogeneous_quality = plan.homogeneous[k];
    return options;
}

// Result rows of an equilibrium market: a row per paper, or per affiliation
// (plain model, full output flag 0).
int64_t equilibrium_rows(const batch_input& in, const market_view& v, int64_t k)
{
    return !v.daypart && flag_value_of(in, k, 3) == 0.0 ? 2 : v.n;
}

// The doubles of one demand market's results as the driver writes them: the
// per-paper and per-market ones, and with the reading sets those of each set.
int64_t demand_store_doubles(int64_t n, bool reading_sets)
{
    const int64_t B = int64_t{1} << n;
    return 3 * n + 2 + 2 + 3 + (reading_sets ? 3 * (B - 1) + (B - 1) * n + 2 * B : 0);
}

// What market k holds on its worker: the driver's working store (as the
// plug-ins count it) and the market's own copy of its results.
template <class M>
std::size_t equilibrium_market_bytes(const batch_input& in, const batch_plan& plan, int64_t k)
{
    const market_view v = view_of(in, plan, k);
    const M m = record_of<M>(in, v);
    const solve_options options = options_of<M>(in, plan, k);
    // One paper of the plain model is solved as two prices (one per
    // affiliation), whose search arrays the count for one paper leaves out:
    // the count for two covers them.
    const std::size_t working = plugin_pricing_method(m) == pricing_method::class_count
                                    ? equilibrium_class_count_bytes(m, options)
                                    : equilibrium_working_bytes(m.num_paper > 2 ? m.num_paper : 2, options);
    return working + static_cast<std::size_t>(3 * equilibrium_rows(in, v, k) + 1) * sizeof(double);
}

std::size_t demand_market_bytes(int64_t n, bool reading_sets)
{
    return demand_working_bytes(static_cast<int32_t>(n), reading_sets) +
           static_cast<std::size_t>(demand_store_doubles(n, reading_sets)) * sizeof(double);
}

// A worker's frames between its landing point (run_guarded) and the core hold
// only plain values: host_abort may leave them through longjmp.
template <class M>
void solve_market(const work_context& c, int64_t k)
{
    const batch_input& in = *c.in;
    const batch_plan& plan = *c.plan;
    const market_view v = view_of(in, plan, k);
    M market = record_of<M>(in, v);
    const solve_options options = options_of<M>(in, plan, k);
    market.flag_ad_collusion = flag_of(flag_value_of(in, k, 2));

    const int64_t first = plan.first_row[k];
    const int64_t rows = plan.first_row[k + 1] - first;
    // The driver writes a market's rows contiguously; paper_share is then
    // scattered into the stacked matrix.
    double* share = alloc_doubles(3 * static_cast<int32_t>(rows) + 1);
    double exit_flag = 0;
    const batch_outputs& out = *c.out;
    const equilibrium_outputs slots{out.price + first, out.profit + first, out.ad_price + first, share, &exit_flag};
    // As the plug-ins solve it, so that the results are the same bits.
    (void)compute_equilibrium(market, v.pbar, static_cast<int32_t>(v.pbar_length), options, in.nan_value, slots,
                              plugin_pricing_method(market));
    const int64_t R = plan.first_row[plan.num_market];
    for (int t = 0; t < 3; ++t)
        std::memcpy(out.paper_share + first + R * t, share + rows * t, sizeof(double) * static_cast<std::size_t>(rows));
    out.exit_flag[k] = exit_flag;
    host_free(share);
}

template <class M>
void demand_market(const work_context& c, int64_t k)
{
    const batch_input& in = *c.in;
    const batch_plan& plan = *c.plan;
    const batch_outputs& out = *c.out;
    const market_view v = view_of(in, plan, k);
    M m = record_of<M>(in, v);
    const int32_t n = m.num_paper;
    const int32_t B = m.num_bundle;
    const int32_t flag_fullvector = flag_of(flag_value_of(in, k, 0));
    const bool sets = in.reading_sets == 1;

    // The results of one market, contiguous, as the demand plug-ins lay them
    // out; the reading-set results only when they are returned (the driver
    // computes no result it is not given, and the others keep their bits).
    double* store = alloc_doubles(static_cast<int32_t>(demand_store_doubles(n, sets)));
    demand_outputs slots{};
    slots.paper_share = store;
    slots.reach_tau0 = slots.paper_share + 3 * n;
    slots.reach_tau1 = slots.reach_tau0 + 2;
    slots.nonreader_share = slots.reach_tau1 + 2;
    if (sets) {
        slots.nonempty_bundle_share = slots.nonreader_share + 3;
        slots.bundle_composition = slots.nonempty_bundle_share + 3 * (B - 1);
        slots.bundle_utility = slots.bundle_composition + (B - 1) * n;
    }
    // A batch stopped by an interrupt hands back no results: the status adds nothing.
    (void)evaluate_demand(m, v.pbar, flag_fullvector, in.nan_value, slots);

    const int64_t P = in.num_paper_rows;
    const int64_t M_ = plan.num_market;
    const int64_t first = plan.first_paper[k];
    const std::size_t paper_bytes = sizeof(double) * static_cast<std::size_t>(n);
    for (int t = 0; t < 3; ++t) std::memcpy(out.paper_share + first + P * t, slots.paper_share + n * t, paper_bytes);
    for (int h = 0; h < 2; ++h) {
        out.reach_tau0[k + M_ * h] = slots.reach_tau0[h];
        out.reach_tau1[k + M_ * h] = slots.reach_tau1[h];
    }
    for (int t = 0; t < 3; ++t) out.nonreader_share[k + M_ * t] = slots.nonreader_share[t];
    if (sets) {
        const int64_t R = plan.first_row[M_];
        const int64_t U = plan.first_utility[M_];
        const int64_t r0 = plan.first_row[k];
        const int64_t u0 = plan.first_utility[k];
        const std::size_t set_bytes = sizeof(double) * static_cast<std::size_t>(B - 1);
        for (int t = 0; t < 3; ++t)
            std::memcpy(out.bundle_share + r0 + R * t, slots.nonempty_bundle_share + (B - 1) * t, set_bytes);
        for (int32_t j = 0; j < n; ++j)
            std::memcpy(out.bundle_composition + r0 + R * j, slots.bundle_composition + (B - 1) * j, set_bytes);
        for (int h = 0; h < 2; ++h)
            std::memcpy(out.bundle_utility + u0 + U * h, slots.bundle_utility + B * h, set_bytes + sizeof(double));
    }
    out.exit_flag[k] = 1;
    host_free(store);
}

void equilibrium_work(void* context, int64_t k)
{
    const auto& c = *static_cast<const work_context*>(context);
    if (c.in->market[k + c.in->num_market * column_model] == 1.0)
        solve_market<daypart_market>(c, k);
    else
        solve_market<plain_market>(c, k);
}

void demand_work(void* context, int64_t k)
{
    const auto& c = *static_cast<const work_context*>(context);
    if (c.in->market[k + c.in->num_market * column_model] == 1.0)
        demand_market<daypart_market>(c, k);
    else
        demand_market<plain_market>(c, k);
}

void fill(double* p, int64_t count, double value)
{
    for (int64_t i = 0; i < count; ++i) p[i] = value;
}

// NaN in every result of a market that did not run to its end.
void complete_market(const batch_input& in, const batch_plan& plan, const batch_outputs& out, int64_t k)
{
    const double nan = in.nan_value;
    const int64_t M_ = plan.num_market;
    out.exit_flag[k] = nan;
    if (in.job == batch_job::equilibrium) {
        const int64_t first = plan.first_row[k];
        const int64_t rows = plan.first_row[k + 1] - first;
        const int64_t R = plan.first_row[M_];
        fill(out.profit + first, rows, nan);
        fill(out.price + first, rows, nan);
        fill(out.ad_price + first, rows, nan);
        for (int t = 0; t < 3; ++t) fill(out.paper_share + first + R * t, rows, nan);
        return;
    }
    const int64_t P = in.num_paper_rows;
    const int64_t first = plan.first_paper[k];
    const int64_t n = plan.first_paper[k + 1] - first;
    for (int t = 0; t < 3; ++t) fill(out.paper_share + first + P * t, n, nan);
    for (int h = 0; h < 2; ++h) out.reach_tau0[k + M_ * h] = out.reach_tau1[k + M_ * h] = nan;
    for (int t = 0; t < 3; ++t) out.nonreader_share[k + M_ * t] = nan;
    if (in.reading_sets == 1) {
        const int64_t R = plan.first_row[M_];
        const int64_t U = plan.first_utility[M_];
        const int64_t r0 = plan.first_row[k], rows = plan.first_row[k + 1] - r0;
        const int64_t u0 = plan.first_utility[k], urows = plan.first_utility[k + 1] - u0;
        for (int t = 0; t < 3; ++t) fill(out.bundle_share + r0 + R * t, rows, nan);
        for (int64_t j = 0; j < plan.max_paper; ++j) fill(out.bundle_composition + r0 + R * j, rows, nan);
        for (int h = 0; h < 2; ++h) fill(out.bundle_utility + u0 + U * h, urows, nan);
    }
}

}  // namespace

namespace {

// Characters the host may be handed for a market: its message (its lines
// now, and one line more: a memory refusal or a failure) and its identifier.
constexpr std::size_t line_capacity = 160;
constexpr std::size_t identifier_capacity = 48;
// A character as the host keeps it (MATLAB's are two bytes), and the one
// byte of the text the gateway builds first.
constexpr std::size_t char_bytes = 3;

std::size_t plan_array_bytes(int64_t M_)
{
    const auto m = static_cast<std::size_t>(M_);
    return 4 * (m + 1) * sizeof(int64_t) +
           m * (sizeof(uint8_t) + sizeof(uint32_t) + sizeof(int8_t) + sizeof(const char*) + 2 * sizeof(std::size_t));
}

// The results of market k that are there whatever the memory decides: its
// rows of the equilibrium results, or its papers and per-market demand
// results; its exit flag, rows, message and identifier lengths, texts.
std::size_t fixed_result_bytes(const batch_input& in, const batch_plan& plan, int64_t k)
{
    const market_view v = view_of(in, plan, k);
    const int64_t doubles = in.job == batch_job::equilibrium ? 6 * equilibrium_rows(in, v, k) + 4 : 3 * v.n + 7 + 4;
    const std::size_t text = market_message(in, plan, k, nullptr, 0) + 1 + line_capacity + identifier_capacity;
    return static_cast<std::size_t>(doubles) * sizeof(double) + text * char_bytes;
}

// The reading-set results of a demand market, composition `width` columns wide.
std::size_t set_result_bytes(int64_t n, int64_t width)
{
    const auto sets = static_cast<std::size_t>((int64_t{1} << n) - 1);
    return (sets * (3 + static_cast<std::size_t>(width)) + 2 * (sets + 1)) * sizeof(double);
}

std::size_t room_after(std::size_t room, std::size_t taken) { return room > taken ? room - taken : 0; }

void refuse_for_memory(batch_plan& plan, int64_t k, std::size_t need, std::size_t left)
{
    plan.state[k] = market_refused;
    plan.lines[k] |= 1u << line_memory;
    plan.working[k] = need;
    plan.room_left[k] = left;
}

// What market k needs on its worker and of the results.
struct market_memory {
    std::size_t working;  // its working store
    std::size_t results;  // its results (its reading sets `width` columns wide)
    std::size_t sets;     // of those, its reading-set results (not there when it is refused)
};

market_memory memory_of(const batch_input& in, const batch_plan& plan, int64_t k, int64_t width)
{
    const market_view v = view_of(in, plan, k);
    const bool sets = in.job == batch_job::demand && in.reading_sets == 1;
    market_memory m{};
    m.working = in.job == batch_job::demand ? demand_market_bytes(v.n, sets)
                : v.daypart                 ? equilibrium_market_bytes<daypart_market>(in, plan, k)
                                            : equilibrium_market_bytes<plain_market>(in, plan, k);
    m.sets = sets ? set_result_bytes(v.n, width) : 0;
    m.results = add_bytes(fixed_result_bytes(in, plan, k), m.sets);
    return m;
}

// Refuses, before anything runs, each market that cannot fit in what the rest
// of the call leaves it, and sets the workers' budget. The call holds at most
// its plan, its results and what the running markets hold; then the results
// and the host's copies of them. First the results: markets are taken in
// order while every result taken, twice, fits beside the plan (a refused
// market keeps only its fixed results). Then the working stores: the workers'
// budget is the room less the plan and the results, and a market whose
// working store exceeds it is refused (which only leaves more for the
// others). A refused market's line gives what it needs alone (as a single
// call counts it) and the room that was left to it.
bool plan_memory(const batch_input& in, batch_plan& plan)
{
    const int64_t M_ = plan.num_market;
    const bool sets = in.job == batch_job::demand && in.reading_sets == 1;
    const std::size_t room = plan.room.bytes;
    int64_t width = 0;  // the widest composition the reading sets may take
    std::size_t fixed = 0;  // the results that are there whatever is refused
    for (int64_t k = 0; k < M_; ++k) {
        const int64_t n = plan.first_paper[k + 1] - plan.first_paper[k];
        if (sets && plan.state[k] == market_pending && n > width) width = n;
        fixed = add_bytes(fixed, fixed_result_bytes(in, plan, k));
    }
    const std::size_t arrays = plan_array_bytes(M_);
    plan.least_need = add_bytes(arrays, twice(fixed));
    if (plan.least_need > room) return false;
    const std::size_t usable = room - arrays;

    std::size_t results = fixed;  // and the reading sets of the markets taken
    for (int64_t k = 0; k < M_; ++k) {
        if (plan.state[k] != market_pending) continue;
        const market_memory m = memory_of(in, plan, k, width);
        if (twice(add_bytes(results, m.sets)) <= usable) {
            plan.working[k] = m.working;
            results += m.sets;
            continue;
        }
        const std::size_t others = results - (m.results - m.sets);
        refuse_for_memory(plan, k, call_need(m.working, m.results), room_after(usable, twice(others)));
    }
    for (int64_t k = 0; k < M_; ++k) {
        if (plan.state[k] != market_pending || plan.working[k] <= room_after(usable, results)) continue;
        const market_memory m = memory_of(in, plan, k, width);
        results -= m.sets;
        refuse_for_memory(plan, k, call_need(m.working, m.results),
                          room_after(usable, results - (m.results - m.sets)));
    }
    plan.worker_budget = room_after(usable, results);
    return true;
}

}  // namespace

bool plan_batch(const batch_input& in, batch_plan& plan, batch_room room)
{
    const int64_t M_ = in.num_market;
    plan.num_market = M_;
    plan.room = room;
    plan.first_paper = alloc_offsets(M_ + 1);
    plan.first_price = alloc_offsets(M_ + 1);
    plan.first_row = alloc_offsets(M_ + 1);
    plan.first_utility = alloc_offsets(M_ + 1);
    plan.state = alloc_zeroed<uint8_t>(M_);
    plan.lines = alloc_zeroed<uint32_t>(M_);
    plan.homogeneous = alloc_zeroed<int8_t>(M_);
    plan.failure = alloc_zeroed<const char*>(M_);
    plan.working = alloc_zeroed<std::size_t>(M_);
    plan.room_left = alloc_zeroed<std::size_t>(M_);
    plan.max_paper = 0;
    plan.first_paper[0] = plan.first_price[0] = plan.first_row[0] = plan.first_utility[0] = 0;
    for (int64_t k = 0; k < M_; ++k) {
        plan.first_paper[k + 1] = plan.first_paper[k] + static_cast<int64_t>(in.num_paper[k]);
        plan.first_price[k + 1] = plan.first_price[k] + static_cast<int64_t>(in.price_length[k]);
    }
    // The plug-ins' checks.
    for (int64_t k = 0; k < M_; ++k) {
        const market_view v = view_of(in, plan, k);
        if (in.market[k + M_ * column_refused] != 0.0) {
            plan.state[k] = market_refused;
        } else if (in.job == batch_job::equilibrium) {
            plan.lines[k] = check_equilibrium_market(in, v, k, plan.homogeneous[k]);
            if (is_refusal(plan.lines[k])) plan.state[k] = market_refused;
        } else {
            plan.lines[k] = check_demand_market(in, v, k);
            if (is_refusal(plan.lines[k])) plan.state[k] = market_refused;
        }
    }
    if (!plan_memory(in, plan)) return false;
    // Where each market's results go.
    for (int64_t k = 0; k < M_; ++k) {
        const market_view v = view_of(in, plan, k);
        int64_t rows = 0, utilities = 0;
        if (in.job == batch_job::equilibrium) {
            rows = equilibrium_rows(in, v, k);
        } else if (plan.state[k] != market_refused && in.reading_sets == 1) {
            rows = (int64_t{1} << v.n) - 1;
            utilities = rows + 1;
            if (v.n > plan.max_paper) plan.max_paper = static_cast<int32_t>(v.n);
        }
        plan.first_row[k + 1] = plan.first_row[k] + rows;
        plan.first_utility[k + 1] = plan.first_utility[k] + utilities;
    }
    return true;
}

void free_plan(batch_plan& plan)
{
    host_free(plan.first_paper);
    host_free(plan.first_price);
    host_free(plan.first_row);
    host_free(plan.first_utility);
    host_free(plan.state);
    host_free(plan.lines);
    host_free(plan.homogeneous);
    host_free(plan.failure);
    host_free(plan.working);
    host_free(plan.room_left);
    plan = batch_plan{};
}

batch_report run_batch(const batch_input& in, batch_plan& plan, const batch_outputs& out,
                       const batch_run_options& options)
{
    const int64_t M_ = plan.num_market;
    work_context context{&in, &plan, &out};
    pool_run run{};
    run.num_market = M_;
    run.work = in.job == batch_job::equilibrium ? equilibrium_work : demand_work;
    run.context = &context;
    run.state = plan.state;
    run.failure = plan.failure;
    run.fail_allocation = options.fail_allocation;
    run.working = plan.working;
    run.budget = plan.worker_budget;

    batch_report report{};
    report.started = run_pending(run, options.threads);
    report.work = run.status;
    report.threads = run.threads_started;
    report.peak_bytes = run.peak_bytes;
    report.held_bytes = run.held_bytes;
    report.leaked_markets = run.leaked_markets;
    report.live_blocks = run.live_blocks;
    for (int64_t k = 0; k < M_; ++k) {
        if (plan.state[k] == market_failed) plan.lines[k] |= 1u << line_failure;
        if (plan.state[k] != market_done && plan.state[k] != market_leaked) complete_market(in, plan, out, k);
    }
    return report;
}

std::size_t market_message(const batch_input& in, const batch_plan& plan, int64_t k, char* text,
                           std::size_t capacity)
{
    const bool daypart = in.market[k + plan.num_market * column_model] == 1.0;
    const int64_t n = plan.first_paper[k + 1] - plan.first_paper[k];
    std::size_t length = 0;
    const auto put = [&](const char* line, std::size_t size) {
        if (length != 0) {
            if (length < capacity) text[length] = '\n';
            ++length;
        }
        for (std::size_t i = 0; i < size; ++i, ++length)
            if (length < capacity) text[length] = line[i];
    };
    const batch_line* order = in.job == batch_job::equilibrium ? equilibrium_order : demand_order;
    for (uint32_t l = 0; l < line_count; ++l) {
        const batch_line line = order[l];
        if ((plan.lines[k] & (1u << line)) == 0) continue;
        char buffer[line_capacity];
        const char* s = buffer;
        if (line == line_memory) {
            format_memory_refusal(plan.working[k], plan.room_left[k], plan.room.limited_by, buffer, sizeof buffer);
        } else if (line == line_warn_max_paper) {
            std::snprintf(buffer, sizeof buffer,
                          "The number of newspapers in the market should be less than %d, or MAX_PAPER needs to be "
                          "changed in equilibrium_calc.",
                          PAPER_WARNING_LEVEL);
        } else if (line == line_paper_limit && in.job == batch_job::equilibrium) {
            std::snprintf(buffer, sizeof buffer,
                          daypart ? "The number of newspapers should be at most %d, or at most %d when every tau and "
                                    "time-of-day value is 0 or 1."
                                  : "The number of newspapers should be at most %d, or at most %d when every tau is "
                                    "0 or 1.",
                          static_cast<int>(paper_limit),
                          static_cast<int>(daypart ? MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<daypart_market>
                                                   : MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<plain_market>));
        } else if (line == line_class_limit) {
            std::snprintf(buffer, sizeof buffer, "The number of newspapers should be at most %d.",
                          static_cast<int>(daypart ? MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<daypart_market>
                                                   : MAX_CLASS_COUNT_EQUILIBRIUM_PAPER<plain_market>));
        } else if (line == line_paper_limit) {
            // Demand in a batch always lists the reading sets: the enumeration's limit.
            std::snprintf(buffer, sizeof buffer, "The number of newspapers should be at most %d.",
                          static_cast<int>(paper_limit));
        } else if (line == line_failure) {
            s = plan.failure[k] != nullptr ? plan.failure[k] : "";
        } else {
            s = in.job == batch_job::equilibrium ? equilibrium_text(line, daypart) : demand_text(line);
        }
        put(s, std::strlen(s));
    }
    (void)n;
    return length;
}

const char* market_identifier(const batch_input& in, const batch_plan& plan, int64_t k)
{
    if (in.market[k + plan.num_market * column_refused] != 0.0) return "";
    const uint32_t lines = plan.lines[k];
    if ((lines & ~warning_lines & ~memory_lines) != 0)
        return bad_argument_id(in.job, in.market[k + plan.num_market * column_model] == 1.0);
    if ((lines & memory_lines) != 0) return out_of_memory_id;
    return "";
}
