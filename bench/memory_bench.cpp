// Cost of the global-memory blocks that cross module boundaries (alloc, lock, free), beside
// calloc/free of the same sizes in the same run, interleaved. Gate: every block locks to a
// zeroed block of at least the size asked for (a failure is an error: no ratio, non-zero exit).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/harness.h"
#include "platform/memory.h"

namespace {

// The allocation under test; the fault switch stands for one that gives a block a byte short.
HGLOBAL Alloc(SIZE_T bytes) {
    return GlobalAlloc(GHND, kwbench::Fault("global-short") ? bytes - 1 : bytes);
}

bool BlockGate(SIZE_T bytes) {
    for (int k = 0; k < 16; ++k) {
        HGLOBAL h = Alloc(bytes);
        const auto* p = static_cast<const unsigned char*>(GlobalLock(h));
        bool ok = p && GlobalSize(h) >= bytes;
        for (SIZE_T i = 0; ok && i < bytes; ++i) ok = p[i] == 0;
        if (h) {
            GlobalUnlock(h);
            GlobalFree(h);
        }
        if (!ok) return false;
    }
    return true;
}

void BM_GlobalAllocFree(benchmark::State& state) {
    const auto bytes = static_cast<SIZE_T>(state.range(0));
    if (kwbench::SkipIfFailed(state, "BM_GlobalAllocFree/" + std::to_string(bytes))) return;
    for (auto _ : state) {
        HGLOBAL h = Alloc(bytes);
        benchmark::DoNotOptimize(GlobalLock(h));
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

void BM_MallocFree(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

}  // namespace

BENCHMARK(BM_GlobalAllocFree)->Arg(64)->Arg(4096)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"global-short", "global blocks are allocated a byte short"}})) return 2;
    for (SIZE_T bytes : {SIZE_T(64), SIZE_T(4096)})
        kwbench::Gate("BM_GlobalAllocFree/" + std::to_string(bytes), BlockGate(bytes),
                      "a block was not zeroed or was smaller than asked");
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    std::printf("\nRatios (calloc median / ours median; above 1 = ours faster):\n");
    for (const char* n : {"64", "4096"})
        rep.PrintRatio(std::string("BM_GlobalAllocFree/") + n, std::string("BM_MallocFree/") + n, "x calloc/free");
    benchmark::Shutdown();
    return kwbench::Finish();
}
