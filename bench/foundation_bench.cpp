// Cost of the generic list (sorted insert and bisection search of pointer words) and of the
// print formatter, each beside its standard-library anchor in the same run (std::vector with
// lower_bound; snprintf). Each benchmark checks its own result and reports INVALID on a mismatch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/printf.h"

namespace {

LONG CompareWords(ULONG_PTR, const void* a, const void* b) {
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<intptr_t> Keys(int n) {
    std::mt19937 rng(11);
    std::vector<intptr_t> k(static_cast<size_t>(n));
    for (auto& x : k) x = static_cast<intptr_t>(rng() % 1000000000u) + 1;
    return k;
}

void BM_ListSortedInsert(benchmark::State& state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    bool valid = true;
    for (auto _ : state) {
        tKWLIST* l = nullptr;
        KwList_CreateExZ(&l, 0, 0, 256, 0, 0, 0, 0);
        for (intptr_t k : keys) {
            void* w = reinterpret_cast<void*>(k);
            const LONG at = KwList_FindSortedInsertIndexRange(l, w, 0, -1, CompareWords);
            KwList_InsertList(l, at, &w, 1);
        }
        valid &= std::is_sorted(reinterpret_cast<intptr_t*>(l->pItems), reinterpret_cast<intptr_t*>(l->pItems) + l->nItems);
        KwList_Destroy(l);
    }
    if (!valid) state.SetLabel("INVALID");
}

void BM_VectorSortedInsert(benchmark::State& state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<intptr_t> v;
        v.reserve(256);
        for (intptr_t k : keys) v.insert(std::lower_bound(v.begin(), v.end(), k), k);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_ListSearch(benchmark::State& state) {
    auto keys = Keys(static_cast<int>(state.range(0)));
    std::sort(keys.begin(), keys.end());
    tKWLIST* l = nullptr;
    KwList_CreateExZ(&l, 0, static_cast<LONG>(keys.size()), 256, 0, 0, 0, 0);
    for (intptr_t k : keys) {
        void* w = reinterpret_cast<void*>(k);
        KwList_InsertList(l, -1, &w, 1);
    }
    size_t i = 0;
    bool valid = true;
    for (auto _ : state) {
        const intptr_t k = keys[i++ % keys.size()];
        const LONG at = KwList_FindSortedItemRange(l, reinterpret_cast<void*>(k), 0, -1, CompareWords);
        valid &= at >= 0 && reinterpret_cast<intptr_t>(KwList_Word(l, at)) == k;
        benchmark::DoNotOptimize(at);
    }
    KwList_Destroy(l);
    if (!valid) state.SetLabel("INVALID");
}

void BM_VectorSearch(benchmark::State& state) {
    auto keys = Keys(static_cast<int>(state.range(0)));
    std::sort(keys.begin(), keys.end());
    size_t i = 0;
    for (auto _ : state) {
        const intptr_t k = keys[i++ % keys.size()];
        benchmark::DoNotOptimize(std::lower_bound(keys.begin(), keys.end(), k));
    }
}

void BM_KwPrintF(benchmark::State& state) {
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        KwPrintF(out, "Track %d of %u: %s at %.2f dB, %x", 7, 12u, "Drums", -3.25, 255);
        benchmark::DoNotOptimize(out);
    }
    if (std::strcmp(out, "Track 7 of 12: Drums at -3.25 dB, ff") != 0) state.SetLabel("INVALID");
}

void BM_KwPrintFLocale(benchmark::State& state) {
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    KwPrintF_AddToken("AppName", "Studio");
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        KwPrintF(out, "$(AppName): $d samples, $.2f s", 1234567, 1234.5);
        benchmark::DoNotOptimize(out);
    }
    if (std::strcmp(out, "Studio: 1,234,567 samples, 1,234.50 s") != 0) state.SetLabel("INVALID");
}

void BM_Snprintf(benchmark::State& state) {
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        std::snprintf(out, sizeof out, "Track %d of %u: %s at %.2f dB, %x", 7, 12u, "Drums", -3.25, 255);
        benchmark::DoNotOptimize(out);
    }
    if (std::strcmp(out, "Track 7 of 12: Drums at -3.25 dB, ff") != 0) state.SetLabel("INVALID");
}

}  // namespace

BENCHMARK(BM_ListSortedInsert)->Arg(1000)->Arg(10000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_VectorSortedInsert)->Arg(1000)->Arg(10000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListSearch)->Arg(1000)->Arg(100000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_VectorSearch)->Arg(1000)->Arg(100000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_KwPrintF)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_KwPrintFLocale)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Snprintf)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
