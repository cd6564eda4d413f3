// Cost of the generic list (sorted insert and bisection search of pointer words) and of the
// print formatter, each beside its standard-library anchor in the same run (std::vector with
// lower_bound; snprintf), interleaved. Each benchmark checks its own result: a mismatch is a
// failed gate (an error, no ratio, non-zero exit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/harness.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/printf.h"

namespace {

// The words are the keys themselves, so the pointers are cast and never dereferenced. Comparing
// avoids narrowing a pointer-sized difference to LONG.
LONG CompareWords(ULONG_PTR, const void* a, const void* b) {
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The fixed seed gives the list and the vector the same keys for the same n. Values run from 1 to
// 1,000,000,000, so no key becomes a null word; duplicates are possible.
std::vector<intptr_t> Keys(int n) {
    std::mt19937 rng(11);
    std::vector<intptr_t> k(static_cast<size_t>(n));
    for (auto& x : k) x = static_cast<intptr_t>(rng() % 1000000000u) + 1;
    return k;
}

// The list's insert point; the fault switch stands for a bisection that is off by one.
LONG InsertAt(tKWLIST* l, void* w) {
    const LONG at = KwList_FindSortedInsertIndexRange(l, w, 0, -1, CompareWords);
    // Place 0 is left alone so the index cannot go negative. With 3 in the list, 5 belongs at
    // place 1; the fault puts it at 0 and the list reads 5, 3, which the sorted check catches.
    return kwbench::Fault("list-insert-off") && at > 0 ? at - 1 : at;
}

// The formatter under test; the fault switch stands for one that drops the last character.
void Format(char* out, const char* format, ...) {
    va_list a;
    va_start(a, format);
    // No buffer size is passed on, so callers supply KW_PRINTF_MAXTEXT characters.
    KwVPrintF(out, format, a);
    va_end(a);
    // The test of *out keeps the index from wrapping below zero on empty text.
    if (kwbench::Fault("printf-short") && *out) out[std::strlen(out) - 1] = 0;
}

void Check(benchmark::State& state, const std::string& row, bool valid, const char* why) {
    if (!kwbench::Gate(row, valid, why)) state.SkipWithError("gate failed");
}

void BM_ListSortedInsert(benchmark::State& state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    bool valid = true;
    for (auto _ : state) {
        tKWLIST* l = nullptr;
        KwList_CreateExZ(&l, 0, 0, 256, 0, 0, 0, 0);
        for (intptr_t k : keys) {
            void* w = reinterpret_cast<void*>(k);
            KwList_InsertList(l, InsertAt(l, w), &w, 1);
        }
        // Equal keys side by side count as sorted, and &= keeps a failure from an earlier
        // iteration.
        valid &= std::is_sorted(reinterpret_cast<intptr_t*>(l->pItems), reinterpret_cast<intptr_t*>(l->pItems) + l->nItems);
        KwList_Destroy(l);
    }
    // The row name carries the argument, as in "BM_ListSortedInsert/1000", to match the reporter's
    // key; otherwise PrintRatio would not find the failed gate.
    Check(state, "BM_ListSortedInsert/" + std::to_string(state.range(0)), valid, "the list is not sorted");
}

void BM_VectorSortedInsert(benchmark::State& state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<intptr_t> v;
        // Holds fewer keys than even the 1,000 case, so regrowing the vector is part of the
        // measured time.
        v.reserve(256);
        for (intptr_t k : keys) v.insert(std::lower_bound(v.begin(), v.end(), k), k);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_ListSearch(benchmark::State& state) {
    auto keys = Keys(static_cast<int>(state.range(0)));
    // Bisection needs ascending keys, so they are sorted before being added. The list is filled
    // outside the loop, which leaves only the search to be timed.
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
        // One key per iteration, in ascending order and starting over at the end: with 1,000 keys,
        // the 1,001st search looks for the first key again.
        const intptr_t k = keys[i++ % keys.size()];
        const LONG at = KwList_FindSortedItemRange(l, reinterpret_cast<void*>(k), 0, -1, CompareWords);
        // Checks the word found and not its index, since a duplicate key may be found at another
        // place. The at >= 0 test comes first so that a failed search never reads the list.
        valid &= at >= 0 && reinterpret_cast<intptr_t>(KwList_Word(l, at)) == k;
        benchmark::DoNotOptimize(at);
    }
    KwList_Destroy(l);
    Check(state, "BM_ListSearch/" + std::to_string(state.range(0)), valid, "a key was not found where it is");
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
    // Fixes the locale items before formatting, so the expected text does not depend on what was
    // set earlier.
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        Format(out, "Track %d of %u: %s at %.2f dB, %x", 7, 12u, "Drums", -3.25, 255);
        benchmark::DoNotOptimize(out);
    }
    // Checks the text of the last iteration and passes it as the reason, so a failed gate prints
    // what the formatter wrote.
    Check(state, "BM_KwPrintF", std::strcmp(out, "Track 7 of 12: Drums at -3.25 dB, ff") == 0, out);
}

void BM_KwPrintFLocale(benchmark::State& state) {
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    // Has to be registered before the loop: "$(AppName)" expands to "Studio" in the expected text,
    // while "$d" turns 1234567 into 1,234,567 and "$.2f" turns 1234.5 into 1,234.50.
    KwPrintF_AddToken("AppName", "Studio");
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        Format(out, "$(AppName): $d samples, $.2f s", 1234567, 1234.5);
        benchmark::DoNotOptimize(out);
    }
    Check(state, "BM_KwPrintFLocale", std::strcmp(out, "Studio: 1,234,567 samples, 1,234.50 s") == 0, out);
}

void BM_Snprintf(benchmark::State& state) {
    char out[KW_PRINTF_MAXTEXT];
    for (auto _ : state) {
        // Same format and arguments as BM_KwPrintF, so the two rows produce identical text.
        std::snprintf(out, sizeof out, "Track %d of %u: %s at %.2f dB, %x", 7, 12u, "Drums", -3.25, 255);
        benchmark::DoNotOptimize(out);
    }
    Check(state, "BM_Snprintf", std::strcmp(out, "Track 7 of 12: Drums at -3.25 dB, ff") == 0, out);
}

}  // namespace

// The arguments here must match the name suffixes used in main, or the ratio prints as "not run".
// Seven repetitions give a true middle value for the median.
BENCHMARK(BM_ListSortedInsert)->Arg(1000)->Arg(10000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_VectorSortedInsert)->Arg(1000)->Arg(10000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListSearch)->Arg(1000)->Arg(100000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_VectorSearch)->Arg(1000)->Arg(100000)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_KwPrintF)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_KwPrintFLocale)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Snprintf)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"list-insert-off", "the list's sorted insert lands one place early"},
                              {"printf-short", "the formatter drops its last character"}}))
        return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nRatios (anchor median / ours median; above 1 = ours faster):\n");
    for (const char* n : {"1000", "10000"})
        rep.PrintRatio(std::string("BM_ListSortedInsert/") + n, std::string("BM_VectorSortedInsert/") + n, "x vector insert");
    for (const char* n : {"1000", "100000"})
        rep.PrintRatio(std::string("BM_ListSearch/") + n, std::string("BM_VectorSearch/") + n, "x lower_bound");
    rep.PrintRatio("BM_KwPrintF", "BM_Snprintf", "x snprintf");
    // The anchor formats neither tokens nor digit groups, so this ratio includes the cost of that
    // extra work.
    rep.PrintRatio("BM_KwPrintFLocale", "BM_Snprintf", "x snprintf (locale tokens)");
    benchmark::Shutdown();
    return kwbench::Finish();
}
