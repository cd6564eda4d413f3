// IIR / equaliser: 32 stereo tracks x 4 peak bands run block by block (512 frames) through our
// equaliser, through our generic IIR processor (one two-pole band section per band), through a
// plain scalar biquad loop on the same coefficients, and through SoX's equalizer effect, in the
// same run. Metric: ns per biquad-sample (one second-order section on one sample), over 60 s of
// audio per track; printed from the median real time and, because other work may share the
// pinned core, also from the median processor time.
// Gate: our equaliser's response within 0.01 dB of the analytic one at 20 frequencies, and the
// scalar loop equal bit for bit to our equaliser's output over a whole track in float and in
// double (a compiler that fused a multiply and an add in either would show here); a failed gate
// is an error and no figure of ours is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef KW_BENCH_SOX
#include <sox.h>
#endif

#include "bench/harness.h"
#include "kernel/audio/eq.h"
#include "kernel/audio/iir.h"

namespace {

constexpr int kTracks = 32, kBands = 4, kBlock = 512, kRate = 48000;
constexpr double kSeconds = 60.0;
constexpr int kBlocks = int(kSeconds * kRate / kBlock);
const double kFreqs[kBands] = {100, 500, 2000, 8000};
const double kGains[kBands] = {4, -6, 3, -2};

double BiquadSamples() {
    return double(kTracks) * 2 * kBands * kBlocks * kBlock;
}

// The equaliser under test's bands: the fault switch stands for a design that misplaces them.
std::vector<tKWEQBAND> Bands() {
    std::vector<tKWEQBAND> b;
    const double shift = kwbench::Fault("eq-design-off") ? 1.003 : 1.0;
    for (int i = 0; i < kBands; ++i) b.push_back(tKWEQBAND{kGains[i], 1.0, kFreqs[i] * shift, KWEQ_PEAK, 1});
    return b;
}

// The bands as stated, for the analytic response.
std::vector<tKWEQBAND> StatedBands() {
    std::vector<tKWEQBAND> b;
    for (int i = 0; i < kBands; ++i) b.push_back(tKWEQBAND{kGains[i], 1.0, kFreqs[i], KWEQ_PEAK, 1});
    return b;
}

// The equaliser's block calls; the fault switch stands for a vector loop that drops the last
// frame of a block.
int Frames(int n) {
    return kwbench::Fault("eq-drop-tail") && n > 1 ? n - 1 : n;
}
void EqFloat(tKWEQINSTANCE* eq, float* out, const float* in, int n) {
    KwEq_ProcessFloat(eq, out, in, Frames(n));
}
void EqDouble(tKWEQINSTANCE* eq, double* out, const double* in, int n) {
    KwEq_ProcessDouble(eq, out, in, Frames(n));
}

WAVEFORMATEX Stereo32() {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    w.nChannels = 2;
    w.nSamplesPerSec = kRate;
    w.wBitsPerSample = 32;
    w.nBlockAlign = 8;
    return w;
}

// One second of stereo noise that every track reads from its own offset.
const std::vector<float>& Source() {
    static const std::vector<float> s = [] {
        std::vector<float> v(2 * kRate);
        uint32_t r = 12345;
        for (auto& x : v) {
            r = r * 1664525u + 1013904223u;
            x = float(int32_t(r) / 2147483648.0 * 0.25);
        }
        return v;
    }();
    return s;
}

const float* BlockOf(int track, int block) {
    const size_t frames = Source().size() / 2;
    const size_t at = (size_t(track) * 977 + size_t(block) * kBlock) % (frames - kBlock);
    return Source().data() + 2 * at;
}

// Analytic response of one peak band (the bilinear-transformed first-order band-pass, normalised
// at the design's centre) as 1 + (g - 1) x band.
std::complex<double> Analytic(const tKWEQBAND& b, double hz) {
    const double g = std::pow(10.0, b.gainDb / 20.0), f = b.frequency / kRate;
    const double k = std::sqrt(std::pow(2.0, b.bandwidth)), f1 = f / k, f2 = std::min(f * k, 0.49);
    const double w1 = 2 * std::tan(M_PI * f1), w2 = 2 * std::tan(M_PI * f2), bw = w2 - w1;
    auto bp = [&](std::complex<double> s) { return bw * s / (s * s + bw * s + w1 * w2); };
    const std::complex<double> s(0, 2 * std::tan(M_PI * hz / kRate)), c(0, 2 * std::tan(M_PI * (f1 + f2) / 2));
    return 1.0 + (g - 1.0) * bp(s) / std::abs(bp(c));
}

bool ResponseGate(double* worst) {
    WAVEFORMATEX w = Stereo32();
    w.nChannels = 1;
    w.nBlockAlign = 4;
    w.wBitsPerSample = 64;
    auto bands = Bands();
    tKWEQINSTANCE* eq = nullptr;
    if (KwEq_Init(&eq, &w, bands.data(), kBands, FALSE) != S_OK) return false;
    std::vector<double> h(1 << 16, 0.0);
    h[0] = 1;
    EqDouble(eq, h.data(), h.data(), int32_t(h.size()));
    KwEq_Close(eq);
    const auto stated = StatedBands();
    *worst = 0;
    for (int i = 0; i < 20; ++i) {
        const double hz = 20.0 * std::pow(1000.0, i / 19.0);
        std::complex<double> acc = 0, want = 1.0;
        for (size_t n = 0; n < h.size(); ++n) acc += h[n] * std::polar(1.0, -2 * M_PI * hz / kRate * double(n));
        for (const auto& b : stated) want *= Analytic(b, hz);
        *worst = std::max(*worst, std::fabs(20 * std::log10(std::abs(acc)) - 20 * std::log10(std::abs(want))));
    }
    return *worst <= 0.01;
}

// The same peak-band recurrence as a plain loop over the equaliser's coefficients.
struct Biquad {
    double ig, a0, a1, d0 = 0, d1 = 0;
};
template <typename T>
void ScalarBlock(Biquad* bq, T* p, int frames) {
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < kBands; ++b) {
            Biquad& q = bq[c * kBands + b];
            double d0 = q.d0, d1 = q.d1;
            for (int i = 0; i < frames; ++i) {
                const double x = p[2 * i + c];
                const double w = q.ig * x + q.a0 * d0 + q.a1 * d1;
                p[2 * i + c] = T(x + w - d1);
                d1 = d0;
                d0 = w;
            }
            q.d0 = d0, q.d1 = d1;
        }
    }
}

std::vector<Biquad> BiquadsOf(const tKWEQINSTANCE* eq) {
    std::vector<Biquad> bq;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kBands; ++b)
            bq.push_back({eq->filters[c][b].inputGain, eq->filters[c][b].feedback[0], eq->filters[c][b].feedback[1]});
    return bq;
}

// One track's every block through the equaliser and through the plain loop, state carried on.
template <typename T>
bool ScalarGateOf() {
    WAVEFORMATEX w = Stereo32();
    w.wBitsPerSample = 8 * sizeof(T);
    w.nBlockAlign = 2 * sizeof(T);
    auto bands = Bands();
    tKWEQINSTANCE* eq = nullptr;
    if (KwEq_Init(&eq, &w, bands.data(), kBands, FALSE) != S_OK) return false;
    std::vector<Biquad> bq = BiquadsOf(eq);
    bool same = true;
    std::vector<T> a(2 * kBlock), b(2 * kBlock);
    for (int blk = 0; blk < kBlocks && same; ++blk) {
        std::copy(BlockOf(1, blk), BlockOf(1, blk) + 2 * kBlock, b.begin());
        if constexpr (sizeof(T) == 4) EqFloat(eq, a.data(), b.data(), kBlock);
        else EqDouble(eq, a.data(), b.data(), kBlock);
        ScalarBlock(bq.data(), b.data(), kBlock);
        same = std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
    }
    KwEq_Close(eq);
    return same;
}

bool ScalarGate() {
    static const bool same = ScalarGateOf<float>() && ScalarGateOf<double>();
    return same;
}

void SetCounter(benchmark::State& state) {
    state.counters["ns_per_biquad_sample"] = benchmark::Counter(
        BiquadSamples(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void OursEq(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "OursEq")) return;
    const WAVEFORMATEX w = Stereo32();
    auto bands = Bands();
    std::vector<tKWEQINSTANCE*> eqs(kTracks);
    for (auto& e : eqs) KwEq_Init(&e, &w, bands.data(), kBands, FALSE);
    std::vector<float> buf(2 * kBlock);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            for (int t = 0; t < kTracks; ++t) EqFloat(eqs[t], buf.data(), BlockOf(t, b), kBlock);
        benchmark::DoNotOptimize(buf.data());
    }
    for (auto* e : eqs) KwEq_Close(e);
    SetCounter(state);
}

void OursIir(benchmark::State& state) {
    std::vector<tKWIIR_FILTER> f(size_t(kTracks) * kBands * 2);
    for (int t = 0; t < kTracks; ++t)
        for (int b = 0; b < kBands; ++b) {
            tKWIIR_DESIGN d{KWIIR_BANDSECTION, KWIIR_BUTTERWORTH, 1, kFreqs[b] / kRate, 1.0, 0.0};
            tKWIIR_FILTER one{};
            KwIIR_Design(&d, &one);
            f[(size_t(t) * kBands + b) * 2] = one;
            f[(size_t(t) * kBands + b) * 2 + 1] = one;
        }
    std::vector<float> buf(2 * kBlock);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            for (int t = 0; t < kTracks; ++t) {
                const float* src = BlockOf(t, b);
                for (int k = 0; k < kBands; ++k) {
                    KwIIR_ProcessFloat(buf.data(), src, kBlock, 2, &f[(size_t(t) * kBands + k) * 2]);
                    src = buf.data();
                }
            }
        benchmark::DoNotOptimize(buf.data());
    }
    SetCounter(state);
}

void Scalar(benchmark::State& state) {
    const WAVEFORMATEX w = Stereo32();
    auto bands = Bands();
    tKWEQINSTANCE* eq = nullptr;
    KwEq_Init(&eq, &w, bands.data(), kBands, FALSE);
    std::vector<Biquad> bq;
    for (int t = 0; t < kTracks; ++t) {
        const std::vector<Biquad> one = BiquadsOf(eq);
        bq.insert(bq.end(), one.begin(), one.end());
    }
    KwEq_Close(eq);
    std::vector<float> buf(2 * kBlock);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            for (int t = 0; t < kTracks; ++t) {
                std::copy(BlockOf(t, b), BlockOf(t, b) + 2 * kBlock, buf.begin());
                ScalarBlock(&bq[size_t(t) * 2 * kBands], buf.data(), kBlock);
            }
        benchmark::DoNotOptimize(buf.data());
    }
    SetCounter(state);
}

#ifdef KW_BENCH_SOX
// SoX's equalizer effect, one instance per channel and band (its biquads are single-channel),
// on 32-bit integer samples converted once before timing.
void SoxEq(benchmark::State& state) {
    static const bool init = sox_init() == SOX_SUCCESS;
    if (!init) {
        state.SkipWithError("sox_init failed");
        return;
    }
    std::vector<sox_effect_t*> fx;
    for (int t = 0; t < kTracks; ++t)
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < kBands; ++b) {
                sox_effect_t* e = sox_create_effect(sox_find_effect("equalizer"));
                std::string f = std::to_string(int(kFreqs[b])), wdt = "1o", g = std::to_string(int(kGains[b]));
                char* args[] = {f.data(), wdt.data(), g.data()};
                if (sox_effect_options(e, 3, args) != SOX_SUCCESS) {
                    state.SkipWithError("equalizer options refused");
                    return;
                }
                e->in_signal.rate = kRate;
                e->in_signal.channels = 1;
                e->in_signal.precision = 32;
                e->out_signal = e->in_signal;
                e->handler.start(e);
                fx.push_back(e);
            }
    std::vector<sox_sample_t> src(Source().size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = sox_sample_t(double(Source()[i]) * 2147483647.0);
    std::vector<sox_sample_t> a(kBlock), bbuf(kBlock);
    const size_t frames = src.size() / 2;
    for (auto _ : state) {
        for (int blk = 0; blk < kBlocks; ++blk)
            for (int t = 0; t < kTracks; ++t) {
                const size_t at = (size_t(t) * 977 + size_t(blk) * kBlock) % (frames - kBlock);
                for (int c = 0; c < 2; ++c) {
                    for (int i = 0; i < kBlock; ++i) a[i] = src[2 * (at + i) + c];
                    for (int b = 0; b < kBands; ++b) {
                        sox_effect_t* e = fx[(size_t(t) * 2 + c) * kBands + b];
                        size_t isamp = kBlock, osamp = kBlock;
                        e->handler.flow(e, a.data(), bbuf.data(), &isamp, &osamp);
                        std::swap(a, bbuf);
                    }
                }
            }
        benchmark::DoNotOptimize(a.data());
    }
    for (auto* e : fx) {
        e->handler.stop(e);
        sox_delete_effect(e);
    }
    SetCounter(state);
}
#endif

}  // namespace

#define KW_ARGS ->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
BENCHMARK(OursEq) KW_ARGS;
BENCHMARK(OursIir) KW_ARGS;
BENCHMARK(Scalar) KW_ARGS;
#ifdef KW_BENCH_SOX
BENCHMARK(SoxEq) KW_ARGS;
#endif

// The shared reporter's real-time medians, and beside them the processor-time medians: a
// benchmark pinned to a core that other work also runs on loses real time but not processor time.
class IirReporter : public kwbench::MedianReporter {
public:

    void PrintRow(const char* name) const {
        const auto real = median.find(name), cpu = cpuMedian.find(name);
        if (real == median.end() || cpu == cpuMedian.end()) return;
        std::printf("  %-8s %.3f ns per biquad-sample (real time), %.3f (processor time)\n", name,
                    real->second * 1e6 / BiquadSamples(), cpu->second * 1e6 / BiquadSamples());
    }

    void PrintCpuRatio(const char* ours, const char* anchor, const char* label) const {
        const auto a = cpuMedian.find(ours), b = cpuMedian.find(anchor);
        if (a != cpuMedian.end() && b != cpuMedian.end() && a->second > 0)
            std::printf("  %-34s vs %-34s  %7.2f %s (processor time)\n", ours, anchor, b->second / a->second, label);
    }
};

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"eq-design-off", "the equaliser's bands designed 0.3% off their frequencies"},
                              {"eq-drop-tail", "the equaliser leaves the last frame of each block out"}}))
        return 2;
    double worst = 0;
    const bool ok = ResponseGate(&worst);
    char why[96];
    std::snprintf(why, sizeof why, "response %.4f dB off the analytic one (limit 0.01 dB)", worst);
    kwbench::Gate("OursEq", ok, why);
    kwbench::Gate("OursEq", ScalarGate(), "differs from the scalar reference over a track");
    IirReporter rep;
    kwbench::Run(&rep);
    std::printf("\nB8: %d stereo tracks x %d bands, %.0f s, 512-frame blocks; %.3g biquad-samples per run\n", kTracks,
                kBands, kSeconds, BiquadSamples());
    for (const char* k : {"OursEq", "OursIir", "Scalar", "SoxEq"}) rep.PrintRow(k);
    rep.PrintRatio("OursEq", "Scalar", "x scalar reference");
    rep.PrintRatio("OursEq", "SoxEq", "x SoX equalizer");
    rep.PrintRatio("OursIir", "Scalar", "x scalar reference");
    rep.PrintCpuRatio("OursEq", "Scalar", "x scalar reference");
    rep.PrintCpuRatio("OursEq", "SoxEq", "x SoX equalizer");
    std::printf("  equal to the scalar reference over a track (float and double): %s\n", ScalarGate() ? "ok" : "FAILED");
    std::printf("  response gate: worst deviation %.5f dB at 20 frequencies  %s\n", worst, ok ? "ok" : "FAILED");
    benchmark::Shutdown();
    return kwbench::Finish();
}
