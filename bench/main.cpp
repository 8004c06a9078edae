// Runs every registered benchmark inside one stand-in host call, then reports
// whether the call kept the host contract (no abort, nothing leaked).
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "standin.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter reporter;
    const standin::call_result call = standin::run([&] { benchmark::RunSpecifiedBenchmarks(&reporter); });
    benchmark::Shutdown();
    if (call.aborted) std::fprintf(stderr, "host call aborted: %s\n", call.error.c_str());
    for (const auto& fault : call.faults) std::fprintf(stderr, "host fault: %s\n", fault.c_str());
    return call.aborted || !call.faults.empty() ? 1 : 0;
}
