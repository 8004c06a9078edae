/*
 * Holds the working arrays of a demand evaluation, measures the peak resident memory of a case,
 * and turns finished runs into a table comparing families at each size. record_peak_memory leaves
 * its reading in a counter of the benchmark state; ReportRuns later copies that counter and the
 * time into rows_, and Finalize looks the rows up by family and size. The counter name "peak_MB"
 * and the family names are therefore keys that the cases and the reporter must spell alike.
 */
#include "bench_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

#include "model/host_seam.h"

demand_arrays::demand_arrays(const plain_market& m) : n(m.num_paper), B(m.num_bundle)
{
    // Utilities take two columns and shares three, each n papers or B sets long; megabytes()
    // repeats these sizes, so the two must change together.
    bundle_mask = alloc_int32s(B);
    mean_utility = alloc_doubles(2 * n);
    bundle_utility = alloc_doubles(2 * B);
    d.bundle_share = alloc_doubles(3 * B);
    d.paper_share = alloc_doubles(3 * n);
    ad_price = alloc_doubles(n);
    (void)build_bundle_masks(n, bundle_mask);
}

demand_arrays::~demand_arrays()
{
    host_free(bundle_mask);
    for (double* p : {mean_utility, bundle_utility, d.bundle_share, d.paper_share, ad_price}) host_free(p);
}

double megabytes_of_doubles(double count) { return count * sizeof(double) / 1e6; }

double demand_arrays::megabytes() const
{
    // B / 2.0 counts the int32 masks as half a double each. With n = 20 and B = 2^20 the sum is
    // 5.5 B + 6 n = 5767288 doubles, about 46.1 MB.
    return megabytes_of_doubles(B / 2.0 + 2.0 * n + 2.0 * B + 3.0 * B + 3.0 * n + n);
}

namespace {

// VmHWM of /proc/self/status in MB, or the process's ru_maxrss when it is missing.
double high_water_megabytes()
{
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // Stays -1 when no VmHWM line is found, which sends the function on to getrusage.
        long kilobytes = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kilobytes = std::atol(line + 6);
        std::fclose(f);
        if (kilobytes >= 0) return kilobytes / 1e3;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1e3;
}

}  // namespace

void reset_peak_memory()
{
    // Trimming comes first: freed pages still held by the heap are resident and would otherwise be
    // part of the new mark.
    malloc_trim(0);
    // "5" resets the high-water mark to the current resident size (Linux >= 4.0).
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void record_peak_memory(benchmark::State& state, double arrays_megabytes)
{
    state.counters["peak_MB"] = high_water_megabytes();
    state.counters["arrays_MB"] = arrays_megabytes;
}

summary_reporter::summary_reporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void summary_reporter::ReportRuns(const std::vector<Run>& reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
        // Skips failed runs and, before the division below, runs with a zero iteration count.
        if (r.error_occurred || r.iterations == 0) continue;
        const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
        // Keeps single runs and the median; other aggregates such as the mean and the deviation
        // would be mistaken for measurements.
        if (r.run_type != Run::RT_Iteration && !median) continue;
        const auto peak = r.counters.find("peak_MB");
        const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
        // atol reads the leading number of the argument string, so "200" gives size 200. A run
        // without the memory counter gets a peak of 0.
        rows_.push_back({r.run_name.function_name, std::atol(r.run_name.args.c_str()), seconds,
                         peak == r.counters.end() ? 0.0 : peak->second.value, median});
    }
}

const summary_reporter::row* summary_reporter::find(const std::string& family, long n) const
{
    // The median over repetitions when there is one, otherwise the last run.
    const row* found = nullptr;
    // A later run replaces an earlier one until a median is held; after that nothing replaces it.
    for (const row& r : rows_)
        if (r.family == family && r.n == n && (found == nullptr || !found->median)) found = &r;
    return found;
}

void summary_reporter::Finalize()
{
    std::set<long> sizes;
    for (const row& r : rows_) sizes.insert(r.n);
    std::FILE* out = stdout;
    // A family that was not run at this size prints as nan, so the row keeps its columns.
    auto ms = [](const row* r) { return r ? r->seconds * 1e3 : NAN; };
    auto mb = [](const row* r) { return r ? r->peak_megabytes : NAN; };
    std::fprintf(out, "\nOne evaluation = compute_demand + compute_ad_price + pricing system (competitive,\n"
                      "per-paper advertising prices). Times per evaluation in ms, peak resident MB per case.\n");
    std::fprintf(out, "%3s %11s %13s %11s %11s %9s %9s %9s %8s %8s %8s\n", "n", "demand", "reference", "moment",
                 "moment_only", "ref/mom", "mom/dem", "sys_ratio", "dem_MB", "ref_MB", "mom_MB");
    for (long n : sizes) {
        const row* demand = find("demand", n);
        const row* reference = find("reference_system", n);
        const row* moment = find("moment_system", n);
        const row* moment_only = find("moment_system_only", n);
        if (demand == nullptr && reference == nullptr && moment == nullptr) continue;
        // ref/mom: whole evaluations; mom/dem: an evaluation over compute_demand alone;
        // sys_ratio: the reference's pricing system (its evaluation less demand) over
        // the moment system alone.
        const double ratio = reference && moment ? reference->seconds / moment->seconds : NAN;
        const double floor = demand && moment ? moment->seconds / demand->seconds : NAN;
        // With demand 2 ms, reference 12 ms and the moment system alone 0.5 ms, this gives (12 -
        // 2) / 0.5 = 20.
        const double system_ratio = reference && demand && moment_only
                                        ? (reference->seconds - demand->seconds) / moment_only->seconds
                                        : NAN;
        std::fprintf(out, "%3ld %11.4f %13.4f %11.4f %11.4f %9.1f %9.2f %9.1f %8.1f %8.1f %8.1f\n", n, ms(demand),
                     ms(reference), ms(moment), ms(moment_only), ratio, floor, system_ratio, mb(demand),
                     mb(reference), mb(moment));
    }
    std::fflush(out);
    ConsoleReporter::Finalize();
}
