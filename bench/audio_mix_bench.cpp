// Mixing 8, 32 and 128 stereo float tracks of 512 frames into a float bus with per-channel
// gains, beside a plain scalar loop doing the same sums in the same run.
// Gate: within 1e-6 relative of a double-precision reference, and one track at unity gain
// bit-identical to the plain sum; INVALID otherwise.
#include <benchmark/benchmark.h>

#include "bench/audio_bench_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/audio/mix.h"

namespace {

constexpr int kFrames = 512;

WAVEFORMATEX Stereo(KWSAMPLETYPE t) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = 2;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(2 * KwAudio_BytesFromSampleType(t));
    return w;
}

struct Tracks {
    std::vector<std::vector<float>> data;
    std::vector<std::array<double, 2>> gains;
    explicit Tracks(int n) {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::uniform_real_distribution<double> g(0.1, 1.0);
        for (int t = 0; t < n; ++t) {
            data.emplace_back(2 * kFrames);
            for (auto& x : data.back()) x = u(rng);
            gains.push_back({g(rng), g(rng)});
        }
    }
};

bool Gate(const Tracks& tr) {
    WAVEFORMATEX f = Stereo(KWST_FLOAT32);
    KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(&f, &f);
    std::vector<float> bus(2 * kFrames, 0.0f);
    std::vector<double> ref(2 * kFrames, 0.0);
    for (size_t t = 0; t < tr.data.size(); ++t) {
        fn(bus.data(), tr.data[t].data(), 2 * kFrames, 2, tr.gains[t].data());
        for (int i = 0; i < 2 * kFrames; ++i) ref[i] += double(tr.data[t][i]) * tr.gains[t][i % 2];
    }
    double scale = 0;
    for (double r : ref) scale = std::max(scale, std::fabs(r));
    for (int i = 0; i < 2 * kFrames; ++i)
        if (std::fabs(bus[i] - ref[i]) > 1e-6 * std::max(scale, 1.0) * double(tr.data.size())) return false;
    std::vector<float> one(2 * kFrames, 0.25f), want(one);
    const double unity[2] = {1.0, 1.0};
    fn(one.data(), tr.data[0].data(), 2 * kFrames, 2, unity);
    for (int i = 0; i < 2 * kFrames; ++i) want[i] = float(double(want[i]) + double(tr.data[0][i]));
    return one == want;
}

void Ours(benchmark::State& state) {
    const Tracks tr(int(state.range(0)));
    if (!Gate(tr)) {
        std::printf("INVALID: float mix outside the reference\n");
        state.SkipWithError("INVALID");
        return;
    }
    WAVEFORMATEX f = Stereo(KWST_FLOAT32);
    KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(&f, &f);
    std::vector<float> bus(2 * kFrames);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (size_t t = 0; t < tr.data.size(); ++t)
            fn(bus.data(), tr.data[t].data(), 2 * kFrames, 2, tr.gains[t].data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_input_sample"] =
        benchmark::Counter(double(tr.data.size()) * 2 * kFrames,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PlainLoop(benchmark::State& state) {
    const Tracks tr(int(state.range(0)));
    std::vector<float> bus(2 * kFrames);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (size_t t = 0; t < tr.data.size(); ++t) {
            const float* s = tr.data[t].data();
            const float g0 = float(tr.gains[t][0]), g1 = float(tr.gains[t][1]);
            for (int i = 0; i < kFrames; ++i) {
                bus[2 * i] += s[2 * i] * g0;
                bus[2 * i + 1] += s[2 * i + 1] * g1;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_input_sample"] =
        benchmark::Counter(double(tr.data.size()) * 2 * kFrames,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Integer bus: 16-bit tracks into a 16-bit bus (exact path at unity gain, scaled otherwise).
void Ours16(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::vector<int16_t>> tr(n, std::vector<int16_t>(2 * kFrames, 1234));
    const double gains[2] = {0.5, 0.7};
    WAVEFORMATEX f = Stereo(KWST_PCM16);
    KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(&f, &f);
    std::vector<int16_t> bus(2 * kFrames);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0);
        for (auto& t : tr) fn(bus.data(), t.data(), 2 * kFrames, 2, gains);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_input_sample"] = benchmark::Counter(
        double(n) * 2 * kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same 16-bit mix as a plain loop: scaled in float, truncated, saturated.
void PlainLoop16(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::vector<int16_t>> tr(n, std::vector<int16_t>(2 * kFrames, 1234));
    const float gains[2] = {0.5f, 0.7f};
    std::vector<int16_t> bus(2 * kFrames);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0);
        for (auto& t : tr) {
            for (int i = 0; i < 2 * kFrames; ++i) {
                const int v = bus[i] + int(float(t[i]) * gains[i & 1]);
                bus[i] = int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_input_sample"] = benchmark::Counter(
        double(n) * 2 * kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

#define KW_ARGS ->Arg(8)->Arg(32)->Arg(128)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.05)
BENCHMARK(Ours) KW_ARGS;
BENCHMARK(PlainLoop) KW_ARGS;
BENCHMARK(Ours16) KW_ARGS;
BENCHMARK(PlainLoop16) KW_ARGS;

int main(int argc, char** argv) {
    kwbench::Initialize(&argc, argv);
    kwbench::MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nB2 ratios (plain loop median / ours median; above 1 = ours faster):\n");
    for (const char* n : {"8", "32", "128"}) {
        rep.PrintRatio(std::string("Ours/") + n, std::string("PlainLoop/") + n, "x plain float loop");
        rep.PrintRatio(std::string("Ours16/") + n, std::string("PlainLoop16/") + n, "x plain 16-bit loop");
    }
    benchmark::Shutdown();
    return 0;
}
