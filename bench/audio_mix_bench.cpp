// Mixing 8, 32 and 128 stereo float tracks of 512 frames into a float bus with per-channel
// gains, every row beside a plain scalar loop doing the same sums in the same run (ns per input
// sample, medians of 7 interleaved repetitions, ratio plain / ours):
//  - BusMix: KwAudio_Mix, the mix the engine's buses and the program's bus callback call. Its
//    rule (each sample's sum in double precision, rounded to float once per call) costs two
//    widenings and a narrowing per sample and track, whatever the loop order: keeping the sum
//    in registers across tracks still rounds it to float after each track. Those conversions,
//    not the memory traffic, bound this row near the plain float loop;
//  - ConversionFloor: those three conversions alone over the same blocks (no gate: no mix), so
//    that every run shows how near BusMix is to its bound;
//  - BusMixUnity: KwAudio_Mix at gains of exactly 1.0, as the engine adds bus outputs and the
//    render's group sums: the double sum of two floats rounds as their float sum, so this path
//    is a float add;
//  - TrackMix: the render kernels' two-gain mix of a static track;
//  - PanMix: the render kernels' 2 x 2 pan-gain mix of a panned track (each output channel a
//    sum of both source channels), beside the plain loop of the same four products;
//  - BusMix16: KwAudio_Mix of 16-bit tracks into a 16-bit bus, beside a plain loop.
// Gates: every float row within 1e-6 of a double-precision reference, relative to the summed
// magnitudes of each output sample, at every track count; one track at unity gain bit-identical
// to the plain sum; the float and 16-bit bus rows equal to the portable kernel over whole blocks.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/render/mixkernels.h"
#include "kernel/audio/mix.h"
#include "kernel/foundation/cpuinfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_MIX_BENCH_X86 1
#endif

namespace {

constexpr int kFrames = 512;
constexpr int kSamples = 2 * kFrames;
const int kCounts[] = {8, 32, 128};

WAVEFORMATEX Stereo(KWSAMPLETYPE t) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = 2;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(2 * KwAudio_BytesFromSampleType(t));
    return w;
}

struct Tracks {
    std::vector<std::vector<float>> data;
    std::vector<std::array<float, 4>> gains;  // per track: left, right, and the pan cross terms
    explicit Tracks(int n) {
        std::mt19937 rng(2 + n);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), g(0.05f, 1.0f);
        for (int t = 0; t < n; ++t) {
            data.emplace_back(kSamples);
            for (auto& x : data.back()) x = u(rng);
            gains.push_back({g(rng), g(rng), 0.5f * g(rng), 0.5f * g(rng)});
        }
    }
};

// --- the kernels under test, behind the fault switches ---

// A gain as a faulty kernel would see it: quantised to 2^-12 (error about 1e-4 of the gain),
// or unity made slightly less than 1.
double FaultGain(double g) {
    if (kwbench::Fault("mix-gain-coarse")) return std::round(g * 4096.0) / 4096.0 + 1.0 / 65536.0;
    if (kwbench::Fault("mix-unity-inexact") && g == 1.0) return 1.0 - 1.0 / (1 << 30);
    return g;
}
// Samples a faulty vector loop leaves out at the end of a block.
int FaultCount(int samples) {
    return kwbench::Fault("mix-drop-tail") && samples > 6 ? samples - 6 : samples;
}

enum Kind { kBus, kTrack, kPan };
const char* const kRowName[] = {"BusMix", "TrackMix", "PanMix"};

// One track's gains as each kernel takes them, the fault switches applied once beforehand, so
// that the timed loops pay no more per track than the plain loops do.
struct KernelGains {
    double bus[2];
    float track[2];
    PanGains pan;
};
KernelGains Prepare(const std::array<float, 4>& gf) {
    KernelGains k{};
    for (int c = 0; c < 2; ++c) {
        k.bus[c] = FaultGain(gf[size_t(c)]);
        k.track[c] = float(k.bus[c]);
    }
    k.pan = PanGains{k.track[0], k.track[1], float(FaultGain(gf[2])), float(FaultGain(gf[3]))};
    return k;
}

// Adds (or, first = true, writes for the render kernels) n samples of one track into the bus.
void MixOne(Kind k, float* bus, const float* src, const KernelGains& g, int n, bool first) {
    if (k == kBus) {
        static const WAVEFORMATEX f = Stereo(KWST_FLOAT32);
        KwAudio_Mix(&f, bus, &f, src, n / 2, g.bus);
    } else if (k == kTrack) {
        MixDsp_MixTwoGainsSse(bus, src, n / 2, g.track, first ? 0 : 1);
    } else {
        MixDsp_MixWithPanGains(bus, src, n / 2, &g.pan, first ? 0 : 1);
    }
}

void MixAll(Kind k, const Tracks& tr, const std::vector<KernelGains>& gains, int n, std::vector<float>& bus) {
    if (k == kBus) std::fill(bus.begin(), bus.end(), 0.0f);
    for (size_t t = 0; t < tr.data.size(); ++t) MixOne(k, bus.data(), tr.data[t].data(), gains[t], n, t == 0);
}

std::vector<KernelGains> PrepareAll(const Tracks& tr) {
    std::vector<KernelGains> out;
    for (const auto& g : tr.gains) out.push_back(Prepare(g));
    return out;
}

// The plain loops, written as a caller would without the kernels, and compiled for the
// processor level the kernels run at here (their vector files carry target flags; a plain loop
// built for the baseline alone would be an anchor handicapped by its flags): the same bodies
// under the kernels' targets, without contraction of a multiply and an add, as theirs.
__attribute__((always_inline)) inline void PlainAllBody(const Tracks& tr, std::vector<float>& bus) {
    std::fill(bus.begin(), bus.end(), 0.0f);
    for (size_t t = 0; t < tr.data.size(); ++t) {
        const float* s = tr.data[t].data();
        const float g0 = tr.gains[t][0], g1 = tr.gains[t][1];
        for (int i = 0; i < kFrames; ++i) {
            bus[2 * i] += s[2 * i] * g0;
            bus[2 * i + 1] += s[2 * i + 1] * g1;
        }
    }
}

__attribute__((always_inline)) inline void PlainPanAllBody(const Tracks& tr, std::vector<float>& bus) {
    std::fill(bus.begin(), bus.end(), 0.0f);
    for (size_t t = 0; t < tr.data.size(); ++t) {
        const float* s = tr.data[t].data();
        const float g0 = tr.gains[t][0], g1 = tr.gains[t][1], g2 = tr.gains[t][2], g3 = tr.gains[t][3];
        for (int i = 0; i < kFrames; ++i) {
            const float l = s[2 * i], r = s[2 * i + 1];
            bus[2 * i] += g0 * l + g3 * r;
            bus[2 * i + 1] += g1 * r + g2 * l;
        }
    }
}

__attribute__((always_inline)) inline void Plain16Body(std::vector<std::vector<int16_t>>& tr, const float* gains,
                                                        std::vector<int16_t>& bus) {
    std::fill(bus.begin(), bus.end(), 0);
    for (auto& t : tr) {
        for (int i = 0; i < kSamples; ++i) {
            const int v = bus[i] + int(float(t[i]) * gains[i & 1]);
            bus[i] = int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
        }
    }
}

#define KW_PLAIN_VARIANTS(attrs, suffix)                                                                         \
    attrs void PlainAll##suffix(const Tracks& tr, std::vector<float>& bus) { PlainAllBody(tr, bus); }            \
    attrs void PlainPanAll##suffix(const Tracks& tr, std::vector<float>& bus) { PlainPanAllBody(tr, bus); }      \
    attrs void Plain16##suffix(std::vector<std::vector<int16_t>>& tr, const float* g, std::vector<int16_t>& bus) { \
        Plain16Body(tr, g, bus);                                                                                 \
    }
KW_PLAIN_VARIANTS(__attribute__((optimize("fp-contract=off"))), Base)
#if KW_MIX_BENCH_X86
KW_PLAIN_VARIANTS(__attribute__((target("avx2"), optimize("fp-contract=off"))), Avx2)
KW_PLAIN_VARIANTS(__attribute__((target("avx512f"), optimize("fp-contract=off"))), Avx512)
#endif
#undef KW_PLAIN_VARIANTS

struct PlainSet {
    void (*all)(const Tracks&, std::vector<float>&);
    void (*pan)(const Tracks&, std::vector<float>&);
    void (*mix16)(std::vector<std::vector<int16_t>>&, const float*, std::vector<int16_t>&);
    const char* target;
};
const PlainSet& Plain() {
    static const PlainSet set = [] {
#if KW_MIX_BENCH_X86
        if (KwCpu_HasAvx512()) return PlainSet{PlainAllAvx512, PlainPanAllAvx512, Plain16Avx512, "avx512f"};
        if (KwCpu_HasAvx2()) return PlainSet{PlainAllAvx2, PlainPanAllAvx2, Plain16Avx2, "avx2"};
#endif
        return PlainSet{PlainAllBase, PlainPanAllBase, Plain16Base, "baseline"};
    }();
    return set;
}
void PlainAll(const Tracks& tr, std::vector<float>& bus) { Plain().all(tr, bus); }
void PlainPanAll(const Tracks& tr, std::vector<float>& bus) { Plain().pan(tr, bus); }

// --- gates ---

// Worst |ours - reference| / (sum of |terms|) over the block, the reference in double.
double WorstError(Kind k, const Tracks& tr) {
    std::vector<float> bus(kSamples);
    MixAll(k, tr, PrepareAll(tr), FaultCount(kSamples), bus);
    double worst = 0;
    for (int i = 0; i < kSamples; ++i) {
        double want = 0, mag = 0;
        for (size_t t = 0; t < tr.data.size(); ++t) {
            const auto& g = tr.gains[t];
            const double l = tr.data[t][i & ~1], r = tr.data[t][i | 1];
            const double v = k == kPan ? ((i & 1) ? g[1] * r + g[2] * l : g[0] * l + g[3] * r)
                                       : double(tr.data[t][i]) * g[i & 1];
            want += v;
            mag += k == kPan ? ((i & 1) ? std::fabs(g[1] * r) + std::fabs(g[2] * l)
                                        : std::fabs(g[0] * l) + std::fabs(g[3] * r))
                             : std::fabs(v);
        }
        worst = std::max(worst, std::fabs(bus[i] - want) / std::max(mag, 1e-30));
    }
    return worst;
}

// One track at unity gain into a bus that already holds a signal: exactly the float sum.
bool UnityExact(Kind k) {
    const Tracks tr(1);
    std::vector<float> bus(kSamples), want(kSamples);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (auto& x : bus) x = u(rng);
    for (int i = 0; i < kSamples; ++i) want[i] = bus[i] + tr.data[0][i];
    MixOne(k, bus.data(), tr.data[0].data(), Prepare({1.0f, 1.0f, 0.0f, 0.0f}), FaultCount(kSamples), false);
    return bus == want;
}

void Gates() {
    std::printf("gates: worst error relative to the summed magnitudes (limit 1e-6); unity bit-identical\n");
    for (Kind k : {kBus, kTrack, kPan}) {
        const bool unity = UnityExact(k);
        for (int n : kCounts) {
            const double e = WorstError(k, Tracks(n));
            const std::string row = std::string(kRowName[k]) + "/" + std::to_string(n);
            std::printf("  %-14s %.3g%s\n", row.c_str(), e, unity ? "" : ", unity gain NOT bit-identical");
            char why[96];
            std::snprintf(why, sizeof why, "error %.3g of the summed magnitude (limit 1e-6)", e);
            kwbench::Gate(row, e <= 1e-6, why);
            kwbench::Gate(row, unity, "one track at unity gain differs from the plain sum");
        }
    }
    // Float bus: KwAudio_Mix equals the portable kernel bit for bit over whole blocks of every
    // track count (a fused multiply-add in a vector variant rounds once where the portable
    // kernel rounds twice: within 1e-6, but not the same bytes).
    {
        const WAVEFORMATEX ff = Stereo(KWST_FLOAT32);
        KwCpu_SetTestLimit(0, FALSE, FALSE);
        const KWAUDIOMIXFUNC portable = KwAudio_GetMixFunction(&ff, &ff);
        KwCpu_SetTestLimit(-1, TRUE, TRUE);
        for (int n : kCounts) {
            // Gains as the engine hands them on, products in double (a float gain would make
            // every product exact, and a fused multiply-add would round like the portable kernel).
            const Tracks tr(n);
            std::vector<float> got(kSamples, 0.0f), want(kSamples, 0.0f);
            for (int t = 0; t < n; ++t) {
                const double g[2] = {tr.gains[t][0] * 0.7, tr.gains[t][1] / 3.0};
                const double fg[2] = {FaultGain(g[0]), FaultGain(g[1])};
                KwAudio_Mix(&ff, got.data(), &ff, tr.data[t].data(), FaultCount(kSamples) / 2, fg);
                portable(want.data(), tr.data[t].data(), kSamples, 2, g);
            }
            // A sum the double product leaves exactly on a float midpoint (ties to even), where
            // a single rounding of the fused form lands one float step lower.
            std::vector<float> tieBus(kSamples, 0x1.87ac16p-3f), tieWant(tieBus), tieSrc(kSamples, -0x1.c17f9ap-1f);
            const double tieGain[2] = {0.7, 0.7};
            const double tieFault[2] = {FaultGain(0.7), FaultGain(0.7)};
            KwAudio_Mix(&ff, tieBus.data(), &ff, tieSrc.data(), FaultCount(kSamples) / 2, tieFault);
            portable(tieWant.data(), tieSrc.data(), kSamples, 2, tieGain);
            kwbench::Gate("BusMix/" + std::to_string(n), got == want && tieBus == tieWant,
                          "differs from the portable float kernel");
        }
    }
    // 16-bit: the selected kernel equals the portable one over whole blocks (every tail length).
    const WAVEFORMATEX f = Stereo(KWST_PCM16);
    KWAUDIOMIXFUNC fast = KwAudio_GetMixFunction(&f, &f);
    KwCpu_SetTestLimit(0, FALSE, FALSE);
    KWAUDIOMIXFUNC ref = KwAudio_GetMixFunction(&f, &f);
    KwCpu_SetTestLimit(-1, TRUE, TRUE);
    std::mt19937 rng(8);
    bool same = true;
    for (int n = 1; n <= kSamples / 2 && same; n += (n < 40 ? 1 : 37)) {
        std::vector<int16_t> src(size_t(n) * 2), a(src.size()), b(src.size());
        for (auto& x : src) x = int16_t(rng());
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = int16_t(rng());
        for (const double g : {0.37, 1.0}) {
            const double gains[2] = {FaultGain(g), FaultGain(g * 0.5 + 0.5)}, want[2] = {g, g * 0.5 + 0.5};
            fast(a.data(), src.data(), FaultCount(2 * n), 2, gains);
            ref(b.data(), src.data(), 2 * n, 2, want);
            same = same && a == b;
        }
    }
    for (int n : kCounts) kwbench::Gate("BusMix16/" + std::to_string(n), same, "differs from the portable 16-bit kernel");
}

// --- timings ---

void SetRate(benchmark::State& state, int tracks) {
    state.counters["ns_per_input_sample"] = benchmark::Counter(
        double(tracks) * kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Timed(benchmark::State& state, Kind k) {
    const int n = int(state.range(0));
    if (kwbench::SkipIfFailed(state, std::string(kRowName[k]) + "/" + std::to_string(n))) return;
    const Tracks tr(n);
    const std::vector<KernelGains> gains = PrepareAll(tr);
    const int samples = FaultCount(kSamples);
    std::vector<float> bus(kSamples);
    for (auto _ : state) {
        MixAll(k, tr, gains, samples, bus);
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}

void BusMix(benchmark::State& state) { Timed(state, kBus); }

// KwAudio_Mix at unity gains, as the engine adds bus outputs and group sums: a float add.
void BusMixUnity(benchmark::State& state) {
    const int n = int(state.range(0));
    if (kwbench::SkipIfFailed(state, "BusMix/" + std::to_string(n))) return;
    const Tracks tr(n);
    const WAVEFORMATEX f = Stereo(KWST_FLOAT32);
    const double unity[2] = {FaultGain(1.0), FaultGain(1.0)};
    const int frames = FaultCount(kSamples) / 2;
    std::vector<float> bus(kSamples);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (const auto& t : tr.data) KwAudio_Mix(&f, bus.data(), &f, t.data(), frames, unity);
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}
void TrackMix(benchmark::State& state) { Timed(state, kTrack); }
void PanMix(benchmark::State& state) { Timed(state, kPan); }

void PlainLoop(benchmark::State& state) {
    const Tracks tr(int(state.range(0)));
    std::vector<float> bus(kSamples);
    for (auto _ : state) {
        PlainAll(tr, bus);
        benchmark::ClobberMemory();
    }
    SetRate(state, int(state.range(0)));
}

void PlainPanLoop(benchmark::State& state) {
    const Tracks tr(int(state.range(0)));
    std::vector<float> bus(kSamples);
    for (auto _ : state) {
        PlainPanAll(tr, bus);
        benchmark::ClobberMemory();
    }
    SetRate(state, int(state.range(0)));
}

// What bounds BusMix: the same passes over the same blocks doing only its conversions (bus and
// source widened to double, their sum narrowed to float), at the widest width the kernel runs,
// without the multiply. No gate: it computes no mix.
#if KW_MIX_BENCH_X86
__attribute__((target("avx512f"))) void Conversions512(float* d, const float* s, int n) {
    for (int i = 0; i + 8 <= n; i += 8) {
        const __m512d a = _mm512_add_pd(_mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(d + i)),
                                        _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(s + i)));
        _mm256_storeu_ps(d + i, _mm512_maskz_cvtpd_ps(0xFF, a));
    }
}
__attribute__((target("avx2"))) void Conversions256(float* d, const float* s, int n) {
    for (int i = 0; i + 4 <= n; i += 4)
        _mm_storeu_ps(d + i, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(d + i)),
                                                           _mm256_cvtps_pd(_mm_loadu_ps(s + i)))));
}
#endif

void ConversionFloor(benchmark::State& state) {
#if KW_MIX_BENCH_X86
    void (*pass)(float*, const float*, int) =
        KwCpu_HasAvx512() ? Conversions512 : KwCpu_HasAvx2() ? Conversions256 : nullptr;
#else
    void (*pass)(float*, const float*, int) = nullptr;
#endif
    if (!pass) {
        state.SkipWithError("no vector conversions on this processor");
        return;
    }
    const int n = int(state.range(0));
    const Tracks tr(n);
    std::vector<float> bus(kSamples);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (const auto& t : tr.data) pass(bus.data(), t.data(), kSamples);
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}

void BusMix16(benchmark::State& state) {
    const int n = int(state.range(0));
    if (kwbench::SkipIfFailed(state, "BusMix16/" + std::to_string(n))) return;
    std::vector<std::vector<int16_t>> tr(n, std::vector<int16_t>(kSamples, 1234));
    const double gains[2] = {0.5, 0.7};
    const WAVEFORMATEX f = Stereo(KWST_PCM16);
    std::vector<int16_t> bus(kSamples);
    for (auto _ : state) {
        std::fill(bus.begin(), bus.end(), 0);
        for (auto& t : tr) KwAudio_Mix(&f, bus.data(), &f, t.data(), kFrames, gains);
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}

// The same 16-bit mix as a plain loop: scaled in float, truncated, saturated.
void PlainLoop16(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::vector<int16_t>> tr(n, std::vector<int16_t>(kSamples, 1234));
    const float gains[2] = {0.5f, 0.7f};
    std::vector<int16_t> bus(kSamples);
    for (auto _ : state) {
        Plain().mix16(tr, gains, bus);
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}

}  // namespace

#define KW_ARGS ->Arg(8)->Arg(32)->Arg(128)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.05)
BENCHMARK(BusMix) KW_ARGS;
BENCHMARK(BusMixUnity) KW_ARGS;
BENCHMARK(TrackMix) KW_ARGS;
BENCHMARK(PanMix) KW_ARGS;
BENCHMARK(PlainLoop) KW_ARGS;
BENCHMARK(PlainPanLoop) KW_ARGS;
BENCHMARK(ConversionFloor) KW_ARGS;
BENCHMARK(BusMix16) KW_ARGS;
BENCHMARK(PlainLoop16) KW_ARGS;

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"mix-gain-coarse", "every mix kernel sees its gains quantised to 2^-12"},
                              {"mix-unity-inexact", "a gain of exactly 1 is applied as 1 - 2^-30"},
                              {"mix-drop-tail", "every mix kernel leaves the last 6 samples of a block out"}}))
        return 2;
    std::printf("processor level %u, AVX2 %s; the plain loops built for %s, as the kernels run here\n",
                KwGetCPUSupport(15), KwCpu_HasAvx2() ? "yes" : "no", Plain().target);
    Gates();
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    std::printf("\nB2 ratios (plain loop median / ours median; above 1 = ours faster); us per block of all tracks:\n");
    for (int n : kCounts) {
        char text[16];  // formatted, not concatenated: GCC 12 warns falsely on "/" + std::to_string
        std::snprintf(text, sizeof text, "/%d", n);
        const std::string a = text;
        rep.PrintRatio("BusMix" + a, "PlainLoop" + a, "x plain float loop (KwAudio_Mix, bus path)");
        rep.PrintRatio("BusMix" + a, "ConversionFloor" + a, "x its conversions alone (1 = at that bound)");
        rep.PrintRatio("BusMixUnity" + a, "PlainLoop" + a, "x plain float loop (KwAudio_Mix at unity gains)",
                       "BusMix" + a);
        rep.PrintRatio("TrackMix" + a, "PlainLoop" + a, "x plain float loop (two-gain track mix)");
        rep.PrintRatio("PanMix" + a, "PlainPanLoop" + a, "x plain pan loop (panned track mix)");
        rep.PrintRatio("BusMix16" + a, "PlainLoop16" + a, "x plain 16-bit loop");
    }
    for (const char* row : {"BusMix/32", "BusMixUnity/32", "TrackMix/32", "PanMix/32", "PlainLoop/32", "PlainPanLoop/32",
                            "ConversionFloor/32"})
        if (!kwbench::Failed(row) && rep.Get(row) > 0)
            std::printf("  %-16s %7.3f us real, %7.3f us processor time for 32 tracks x 512 frames\n", row,
                        rep.Get(row) / 1e3, rep.cpuMedian[row] / 1e3);
    benchmark::Shutdown();
    return kwbench::Finish();
}
