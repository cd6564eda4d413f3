// Peak finding for meters on stereo blocks of 2048 samples (in cache) and 32 MiB (streaming),
// beside memcpy of the same bytes and a plain scalar max loop in the same run.
// Gates, float and 16-bit: every record (peak, position, clipped) of the selected kernel equals
// the portable scalar kernel's, and every peak a direct computation, on the timed blocks and on
// a table of blocks (every length from 1 to 300 frames, so that every vector tail length occurs
// with and without whole vectors before it, and lengths around the powers of two up to 65,541)
// with the loudest sample, a NaN and a full-scale run placed at each of the first and the last
// frames.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/audio/peaks.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

WAVEFORMATEX Stereo(KWSAMPLETYPE t) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = 2;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(2 * KwAudio_BytesFromSampleType(t));
    return w;
}

// The kernel under test; the fault switches stand for a vector loop that drops its tail.
void FindPeaks(KWAUDIOFINDPEAKSFUNC fn, const void* data, int frames, tKWPEAKINFO* p) {
    if (kwbench::Fault("peaks-tail8") && frames > 8) frames -= 8;
    if (kwbench::Fault("peaks-tail64") && frames > 64) frames -= 64;
    if (kwbench::Fault("peaks-long-tail") && frames > 160) frames -= 3;
    fn(2, 3, data, frames, p);
}

KWAUDIOFINDPEAKSFUNC Selected(KWSAMPLETYPE t) {
    WAVEFORMATEX f = Stereo(t);
    return KwAudio_GetFindPeaksFunction(&f);
}

KWAUDIOFINDPEAKSFUNC Portable(KWSAMPLETYPE t) {
    KwCpu_SetTestLimit(0, FALSE, FALSE);
    KWAUDIOFINDPEAKSFUNC fn = Selected(t);
    KwCpu_SetTestLimit(-1, TRUE, TRUE);
    return fn;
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

double Magnitude(float v) { return std::isnan(v) ? 0.0 : std::fabs(double(v)); }
// The most negative 16-bit value counts as the largest positive one.
double Magnitude(int16_t v) { return std::min(std::abs(int(v)), 32767) / 32768.0; }

// One block: the kernel against the portable one (whole records) and the peaks against a
// direct computation.
template <typename T>
bool SameAsReference(KWSAMPLETYPE t, const std::vector<T>& v, std::string* why) {
    const int frames = int(v.size() / 2);
    tKWPEAKINFO a[2] = {}, b[2] = {};
    FindPeaks(Selected(t), v.data(), frames, a);
    Portable(t)(2, 3, v.data(), frames, b);
    for (int c = 0; c < 2; ++c) {
        double m = 0;
        for (size_t i = size_t(c); i < v.size(); i += 2) m = std::max(m, Magnitude(v[i]));
        if (a[c].peak != b[c].peak || a[c].position != b[c].position || a[c].clipped != b[c].clipped ||
            float(m) != a[c].peak) {
            char text[160];
            std::snprintf(text, sizeof text, "%d frames, channel %d: peak %g at %d (clip %d), scalar %g at %d (clip %d), direct %g",
                          frames, c, double(a[c].peak), a[c].position, a[c].clipped, double(b[c].peak), b[c].position,
                          b[c].clipped, m);
            *why = text;
            return false;
        }
    }
    return true;
}

// Blocks of every length up to 300 frames and of lengths around the powers of two; in each,
// the loudest sample, a NaN (float) and a full-scale run of three in turn at each of the first
// and the last 70 frames.
template <typename T>
bool TailTable(KWSAMPLETYPE t, std::string* why) {
    std::mt19937 rng(9);
    std::vector<int> lengths;
    for (int frames = 1; frames <= 300; ++frames) lengths.push_back(frames);
    for (int p = 512; p <= 65536; p *= 2)
        for (int d : {-1, 0, 1, 5}) lengths.push_back(p + d);
    for (int frames : lengths) {
        std::vector<T> base(size_t(frames) * 2);
        for (auto& x : base) {
            if constexpr (std::is_same_v<T, float>)
                x = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
            else
                x = T(int(rng() % 30000) - 15000);
        }
        std::vector<int> places;
        for (int at = 0; at < frames; ++at)
            if (at < 70 || at >= frames - 70) places.push_back(at);
        for (int at : places)
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<T> v = base;
                for (int c = 0; c < 2; ++c) {
                    T& s = v[size_t(at) * 2 + size_t(c)];
                    if constexpr (std::is_same_v<T, float>) {
                        if (kind == 0) s = c ? -0.75f : 0.75f;
                        if (kind == 1) s = std::numeric_limits<float>::quiet_NaN();
                        if (kind == 2)
                            for (int k = at; k < std::min(frames, at + 3); ++k) v[size_t(k) * 2 + size_t(c)] = 1.0f;
                    } else {
                        if (kind == 0) s = T(c ? -24000 : 24000);
                        if (kind == 1) s = T(-32768);
                        if (kind == 2)
                            for (int k = at; k < std::min(frames, at + 3); ++k) v[size_t(k) * 2 + size_t(c)] = T(32767);
                    }
                }
                if (!SameAsReference(t, v, why)) return false;
            }
    }
    return true;
}

void Gates() {
    std::string why;
    for (size_t bytes : {size_t(8192), size_t(32) << 20}) {
        const std::string n = std::to_string(bytes);
        kwbench::Gate("PeaksFloat/" + n, SameAsReference(KWST_FLOAT32, FloatBlock(bytes), &why), why);
        kwbench::Gate("PeaksInt16/" + n, SameAsReference(KWST_PCM16, IntBlock(bytes), &why), why);
    }
    const bool tf = TailTable<float>(KWST_FLOAT32, &why);
    kwbench::Gate("float tails", tf, why);
    const bool ti = TailTable<int16_t>(KWST_PCM16, &why);
    kwbench::Gate("16-bit tails", ti, why);
    // The timed rows count only when the table of block lengths is right too.
    for (const char* n : {"8192", "33554432"}) {
        if (!tf) kwbench::Gate(std::string("PeaksFloat/") + n, false, "block-length table failed");
        if (!ti) kwbench::Gate(std::string("PeaksInt16/") + n, false, "block-length table failed");
    }
    std::printf("gates: records equal the portable kernel's and peaks a direct computation, "
                "2048 samples, 32 MiB and blocks of 1..300 and up to 65,541 frames: %s\n",
                kwbench::Failed("PeaksFloat/8192") || kwbench::Failed("PeaksInt16/8192") ? "FAILED" : "ok");
}

template <typename T>
void Peaks(benchmark::State& state, KWSAMPLETYPE t, const std::vector<T>& v, const char* row) {
    if (kwbench::SkipIfFailed(state, std::string(row) + "/" + std::to_string(state.range(0)))) return;
    KWAUDIOFINDPEAKSFUNC fn = Selected(t);
    tKWPEAKINFO p[2];
    for (auto _ : state) {
        FindPeaks(fn, v.data(), int(v.size() / 2), p);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void PeaksFloat(benchmark::State& state) {
    Peaks(state, KWST_FLOAT32, FloatBlock(size_t(state.range(0))), "PeaksFloat");
}

void PeaksInt16(benchmark::State& state) {
    Peaks(state, KWST_PCM16, IntBlock(size_t(state.range(0))), "PeaksInt16");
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
    if (!kwbench::Initialize(&argc, argv,
                             {{"peaks-tail8", "the peak finder skips the last 8 frames"},
                              {"peaks-tail64", "the peak finder skips the last 64 frames"},
                              {"peaks-long-tail", "the peak finder skips the last 3 frames of blocks over 160 frames"}}))
        return 2;
    Gates();
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    std::printf("\nB3 ratios (anchor median / ours median over the same bytes; above 1 = ours faster):\n");
    for (const char* size : {"8192", "33554432"}) {
        for (const char* k : {"PeaksFloat/", "PeaksInt16/"}) {
            rep.PrintRatio(k + std::string(size), std::string("Memcpy/") + size, "x memcpy");
            rep.PrintRatio(k + std::string(size), std::string("ScalarMax/") + size, "x scalar float max");
        }
    }
    benchmark::Shutdown();
    return kwbench::Finish();
}
