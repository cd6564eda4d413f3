// Peak finding for meters on stereo blocks of 2048 samples (in cache) and 32 MiB (streaming),
// beside memcpy of the same bytes and a plain scalar max loop in the same run.
// Gate: peaks equal a direct computation (NaN samples ignored as the kernels define);
// INVALID otherwise.
#include <benchmark/benchmark.h>

#include "bench/audio_bench_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/audio/peaks.h"

namespace {

WAVEFORMATEX Stereo(KWSAMPLETYPE t) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = 2;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(2 * KwAudio_BytesFromSampleType(t));
    return w;
}

std::vector<float> FloatBlock(size_t bytes) {
    std::vector<float> v(bytes / 4);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    for (auto& x : v) x = u(rng);
    v[v.size() / 3] = std::numeric_limits<float>::quiet_NaN();
    return v;
}

std::vector<int16_t> IntBlock(size_t bytes) {
    std::vector<int16_t> v(bytes / 2);
    std::mt19937 rng(4);
    for (auto& x : v) x = int16_t(rng() % 60000 - 30000);
    return v;
}

bool GateFloat(const std::vector<float>& v) {
    WAVEFORMATEX f = Stereo(KWST_FLOAT32);
    tKWPEAKINFO p[2];
    KwAudio_FindPeaks(&f, 3, v.data(), int(v.size() / 2), p);
    for (int c = 0; c < 2; ++c) {
        float m = 0;
        for (size_t i = c; i < v.size(); i += 2)
            if (std::fabs(v[i]) >= m) m = std::fabs(v[i]);
        if (p[c].peak != m || p[c].clipped != 0) return false;
    }
    return true;
}

bool GateInt(const std::vector<int16_t>& v) {
    WAVEFORMATEX f = Stereo(KWST_PCM16);
    tKWPEAKINFO p[2];
    KwAudio_FindPeaks(&f, 3, v.data(), int(v.size() / 2), p);
    for (int c = 0; c < 2; ++c) {
        int m = 0;
        for (size_t i = c; i < v.size(); i += 2) m = std::max(m, std::abs(int(v[i])));
        if (p[c].peak != float(m / 32768.0)) return false;
    }
    return true;
}

void PeaksFloat(benchmark::State& state) {
    const auto v = FloatBlock(size_t(state.range(0)));
    if (!GateFloat(v)) {
        std::printf("INVALID: float peaks differ from the direct computation\n");
        state.SkipWithError("INVALID");
        return;
    }
    WAVEFORMATEX f = Stereo(KWST_FLOAT32);
    tKWPEAKINFO p[2];
    for (auto _ : state) {
        KwAudio_FindPeaks(&f, 3, v.data(), int(v.size() / 2), p);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void PeaksInt16(benchmark::State& state) {
    const auto v = IntBlock(size_t(state.range(0)));
    if (!GateInt(v)) {
        std::printf("INVALID: 16-bit peaks differ from the direct computation\n");
        state.SkipWithError("INVALID");
        return;
    }
    WAVEFORMATEX f = Stereo(KWST_PCM16);
    tKWPEAKINFO p[2];
    for (auto _ : state) {
        KwAudio_FindPeaks(&f, 3, v.data(), int(v.size() / 2), p);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void ScalarMax(benchmark::State& state) {
    const auto v = FloatBlock(size_t(state.range(0)));
    for (auto _ : state) {
        float m0 = 0, m1 = 0;
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            m0 = std::max(m0, std::fabs(v[i]));
            m1 = std::max(m1, std::fabs(v[i + 1]));
        }
        benchmark::DoNotOptimize(m0);
        benchmark::DoNotOptimize(m1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(state.range(0)), 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// 2048 float samples = 8 KiB; 32 MiB streaming.
#define KW_ARGS ->Arg(8192)->Arg(32 << 20)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.05)
BENCHMARK(Memcpy) KW_ARGS;
BENCHMARK(ScalarMax) KW_ARGS;
BENCHMARK(PeaksFloat) KW_ARGS;
BENCHMARK(PeaksInt16) KW_ARGS;

int main(int argc, char** argv) {
    kwbench::Initialize(&argc, argv);
    kwbench::MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nB3 ratios (anchor median / ours median over the same bytes; above 1 = ours faster):\n");
    for (const char* size : {"8192", "33554432"}) {
        for (const char* k : {"PeaksFloat/", "PeaksInt16/"}) {
            rep.PrintRatio(k + std::string(size), std::string("Memcpy/") + size, "x memcpy");
            rep.PrintRatio(k + std::string(size), std::string("ScalarMax/") + size, "x scalar float max");
        }
    }
    benchmark::Shutdown();
    return 0;
}
