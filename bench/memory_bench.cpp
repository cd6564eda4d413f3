// Cost of the global-memory blocks that cross module boundaries (alloc, lock, free),
// beside malloc/free of the same sizes in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/memory.h"

static void BM_GlobalAllocFree(benchmark::State& state) {
    const auto bytes = static_cast<SIZE_T>(state.range(0));
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GHND, bytes);
        benchmark::DoNotOptimize(GlobalLock(h));
        GlobalUnlock(h);
        GlobalFree(h);
    }
}
static void BM_MallocFree(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_GlobalAllocFree)->Arg(64)->Arg(4096)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
