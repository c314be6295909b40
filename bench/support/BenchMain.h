#pragma once
// The main of a benchmark program that reports figures of its own after the runs. Header only:
// every benchmark program links Google Benchmark.

#include <benchmark/benchmark.h>

namespace bench {

// Runs the benchmarks the command line selects, as BENCHMARK_MAIN does; false, with nothing
// run, when the command line holds a flag that no benchmark knows.
inline bool RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace bench
