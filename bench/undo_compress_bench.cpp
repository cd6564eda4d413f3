// The undo history's block compressor beside zlib (deflate level 1, its fastest tier, and
// level 6, its default) in the same run, interleaved, on model-like state (records with small
// numbers, names and long zero runs) and on incompressible bytes. Gate: each benchmark's output
// expands back to the input (a failure is an error: no ratio, non-zero exit); the size ratio is
// printed in the label (compressed size / input size).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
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

void Label(benchmark::State& state, const char* row, bool valid, size_t packed, size_t input) {
    char text[64];
    std::snprintf(text, sizeof(text), "ratio %.3f", double(packed) / double(input));
    if (!kwbench::Gate(row, valid, "the output does not expand back to the input")) state.SkipWithError("gate failed");
    state.SetLabel(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input));
}

void Ours(benchmark::State& state, const Bytes& in, const char* row) {
    Bytes packed(in.size() + 256), out(in.size());
    DWORD k = 0, n = 0;
    bool valid = true;
    for (auto _ : state) {
        const HRESULT hr = Undo_Compress(in.data(), DWORD(in.size()), packed.data(), DWORD(packed.size()), &k);
        if (FAILED(hr)) k = DWORD(in.size());  // stored plainly by the undo store
        benchmark::DoNotOptimize(packed.data());
        // The fault switch stands for a compressor that corrupts one byte of its output.
        if (SUCCEEDED(hr) && kwbench::Fault("undo-corrupt") && k > 16) packed[k / 2] ^= 0x20;
        if (SUCCEEDED(hr)) {
            valid &= SUCCEEDED(Undo_Decompress(packed.data(), k, out.data(), DWORD(out.size()), &n)) &&
                     n == in.size() && out == in;
        }
    }
    Label(state, row, valid, k, in.size());
}

void Zlib(benchmark::State& state, const Bytes& in, int level, const char* row) {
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
    Label(state, row, valid, k, in.size());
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
    Ours(s, State(), "BM_Undo_ModelState");
}
void BM_Zlib1_ModelState(benchmark::State& s) {
    Zlib(s, State(), 1, "BM_Zlib1_ModelState");
}
void BM_Zlib6_ModelState(benchmark::State& s) {
    Zlib(s, State(), 6, "BM_Zlib6_ModelState");
}
void BM_Undo_Random(benchmark::State& s) {
    Ours(s, Random(), "BM_Undo_Random");
}
void BM_Zlib1_Random(benchmark::State& s) {
    Zlib(s, Random(), 1, "BM_Zlib1_Random");
}

}  // namespace

// Interleaved, 7 repetitions each; compare the medians.
BENCHMARK(BM_Undo_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib1_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib6_ModelState)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Undo_Random)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Zlib1_Random)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"undo-corrupt", "the undo compressor corrupts one byte of its output"}}))
        return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nRatios (zlib median / ours median; above 1 = ours faster):\n");
    rep.PrintRatio("BM_Undo_ModelState", "BM_Zlib1_ModelState", "x zlib level 1 (model state)");
    rep.PrintRatio("BM_Undo_ModelState", "BM_Zlib6_ModelState", "x zlib level 6 (model state)");
    rep.PrintRatio("BM_Undo_Random", "BM_Zlib1_Random", "x zlib level 1 (random bytes)");
    benchmark::Shutdown();
    return kwbench::Finish();
}
