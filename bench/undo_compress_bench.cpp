// The undo history's block compressor beside zlib (deflate level 1, its fastest tier, and
// level 6, its default) in the same run, on model-like state (records with small numbers,
// names and long zero runs) and on incompressible bytes. Each benchmark checks that its
// output expands back to the input and reports INVALID otherwise; the ratio is printed in
// the label (compressed size / input size).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/project/undo/undocompress.h"

namespace {

using Bytes = std::vector<BYTE>;

// 1 MiB like a captured event list: 96-byte records, mostly zeros and small counters.
Bytes ModelState() {
    Bytes b;
    std::mt19937 rng(5);
    for (int i = 0; b.size() < (1u << 20); ++i) {
        BYTE rec[96] = {};
        rec[0] = 96;
        rec[4] = static_cast<BYTE>(i);
        rec[8] = static_cast<BYTE>(rng() & 0x3F);
        rec[9] = static_cast<BYTE>(i >> 2);
        rec[16] = 0x60;
        rec[32] = static_cast<BYTE>(rng());
        rec[36] = 0x80;
        rec[37] = 0x3F;
        b.insert(b.end(), rec, rec + sizeof(rec));
        if (i % 50 == 0) b.insert(b.end(), 4000, 0);  // an empty envelope block
    }
    return b;
}

Bytes Noise() {
    Bytes b(1u << 20);
    std::mt19937 rng(6);
    for (BYTE& x : b) x = static_cast<BYTE>(rng());
    return b;
}

void Label(benchmark::State& state, bool valid, size_t packed, size_t input) {
    char text[64];
    std::snprintf(text, sizeof(text), "%sratio %.3f", valid ? "" : "INVALID ", double(packed) / double(input));
    state.SetLabel(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input));
}

void Ours(benchmark::State& state, const Bytes& in) {
    Bytes packed(in.size() + 256), out(in.size());
    DWORD k = 0, n = 0;
    bool valid = true;
    for (auto _ : state) {
        const HRESULT hr = Undo_Compress(in.data(), DWORD(in.size()), packed.data(), DWORD(packed.size()), &k);
        if (FAILED(hr)) k = DWORD(in.size());  // stored plainly by the undo store
        benchmark::DoNotOptimize(packed.data());
        if (SUCCEEDED(hr)) {
            valid &= SUCCEEDED(Undo_Decompress(packed.data(), k, out.data(), DWORD(out.size()), &n)) &&
                     n == in.size() && out == in;
        }
    }
    Label(state, valid, k, in.size());
}

void Zlib(benchmark::State& state, const Bytes& in, int level) {
    uLongf cap = compressBound(uLong(in.size()));
    Bytes packed(cap), out(in.size());
    uLongf k = 0;
    bool valid = true;
    for (auto _ : state) {
        k = cap;
        valid &= compress2(packed.data(), &k, in.data(), uLong(in.size()), level) == Z_OK;
        uLongf n = uLongf(out.size());
        valid &= uncompress(out.data(), &n, packed.data(), k) == Z_OK && n == in.size() && out == in;
    }
    Label(state, valid, k, in.size());
}

const Bytes& State() {
    static const Bytes b = ModelState();
    return b;
}
const Bytes& Random() {
    static const Bytes b = Noise();
    return b;
}

void BM_Undo_ModelState(benchmark::State& s) {
    Ours(s, State());
}
void BM_Zlib1_ModelState(benchmark::State& s) {
    Zlib(s, State(), 1);
}
void BM_Zlib6_ModelState(benchmark::State& s) {
    Zlib(s, State(), 6);
}
void BM_Undo_Random(benchmark::State& s) {
    Ours(s, Random());
}
void BM_Zlib1_Random(benchmark::State& s) {
    Zlib(s, Random(), 1);
}

}  // namespace

// Interleaved, 7 repetitions each; compare the medians.
BENCHMARK(BM_Undo_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib1_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib6_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Undo_Random)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib1_Random)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
