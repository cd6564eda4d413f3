// Track mixing into a bus block (8, 32 and 128 stereo tracks x 512 frames, per-channel
// gains) through the render kernels' two-gain mix, beside a plain scalar float loop in the
// same run: ns per input sample, medians of 7 interleaved repetitions, and their ratio.
// Quality gate (prints INVALID on failure): the mix is within 1e-6 of a double-precision
// reference (relative to the summed magnitudes) and one track at unity gain is bit-identical.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/audio_bench_report.h"
#include "app/render/mixkernels.h"

namespace {

// Builds reproducible random stereo tracks, mixes them into one bus with either the kernel or the
// scalar loop, and times both over the same data. A numeric check of the kernel runs first, and
// its result only labels the output: the timings run either way. Google Benchmark then drives the
// two timed functions, while a reporter picks the medians out of the results as they pass to the
// console. The ratios are printed last, from those stored medians.
constexpr int kFrames = 512;

// Seeding from the track count gives both benchmarks and the gate identical samples and gains for
// the same n. Each buffer holds interleaved left/right samples, so 512 frames take 1024 floats.
struct Tracks {
    std::vector<std::vector<float>> src;
    std::vector<float> gains;  // two per track
    std::vector<float> bus;
    explicit Tracks(int n) : bus(2 * kFrames) {
        std::mt19937 rng(1234 + n);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f), g(0.05f, 1.0f);
        for (int t = 0; t < n; ++t) {
            src.emplace_back(2 * kFrames);
            for (float& x : src.back()) x = d(rng);
            gains.push_back(g(rng));
            gains.push_back(g(rng));
        }
    }
};

void MixKernel(Tracks& t) {
    // The last argument is false for the first track only, the same split at which MixAnchor
    // changes from overwriting to adding.
    for (size_t i = 0; i < t.src.size(); ++i)
        MixDsp_MixTwoGainsSse(t.bus.data(), t.src[i].data(), kFrames, &t.gains[2 * i], i > 0);
}

void MixAnchor(Tracks& t) {
    float* out = t.bus.data();
    for (size_t i = 0; i < t.src.size(); ++i) {
        const float* s = t.src[i].data();
        const float gl = t.gains[2 * i], gr = t.gains[2 * i + 1];
        // Storing the first track instead of adding it makes each call independent of what the bus
        // held. Otherwise the sum would grow from one benchmark iteration to the next.
        if (i == 0) {
            for (int f = 0; f < kFrames; ++f) {
                out[2 * f] = s[2 * f] * gl;
                out[2 * f + 1] = s[2 * f + 1] * gr;
            }
        } else {
            for (int f = 0; f < kFrames; ++f) {
                out[2 * f] += s[2 * f] * gl;
                out[2 * f + 1] += s[2 * f + 1] * gr;
            }
        }
    }
}

bool Gate() {
    bool ok = true;
    for (int n : {8, 32, 128}) {
        Tracks t(n);
        MixKernel(t);
        double worst = 0.0;
        for (int i = 0; i < 2 * kFrames; ++i) {
            double want = 0.0, mag = 0.0;
            for (int k = 0; k < n; ++k) {
                // The low bit of i selects the channel: for k = 3 and i = 5 the gain is gains[7],
                // the right one of the fourth track.
                const double v = double(t.src[k][i]) * t.gains[2 * k + (i & 1)];
                want += v;
                mag += std::fabs(v);
            }
            // Dividing by the summed magnitudes keeps the measure meaningful when tracks cancel:
            // 0.5 and -0.5 sum to 0, but their magnitude is 1.
            worst = std::max(worst, std::fabs(t.bus[i] - want) / mag);
        }
        std::printf("gate: %3d tracks, worst error %.3g of the summed magnitude\n", n, worst);
        ok = ok && worst <= 1e-6;
    }
    Tracks one(1);
    one.gains = {1.0f, 1.0f};
    MixKernel(one);
    const bool exact = one.bus == one.src[0];
    std::printf("gate: one track at unity gain %s\n", exact ? "bit-identical" : "DIFFERS");
    return ok && exact;
}

void BM_RenderMix(benchmark::State& state) {
    Tracks t(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MixKernel(t);
        // These two calls make the bus writes observable, so the compiler cannot drop the mixing
        // as dead work.
        benchmark::DoNotOptimize(t.bus.data());
        benchmark::ClobberMemory();
    }
    // The inverted rate is seconds per sample, which RatioReporter scales by 1e9. With 8 tracks an
    // iteration counts 8 * 2 * 512 = 8192 samples, so 8.192 us per iteration gives 1 ns.
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * state.range(0) * 2 * kFrames,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnchorScalarLoop(benchmark::State& state) {
    Tracks t(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MixAnchor(t);
        benchmark::DoNotOptimize(t.bus.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * state.range(0) * 2 * kFrames,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RenderMix)->Arg(8)->Arg(32)->Arg(128)->Repetitions(7);
BENCHMARK(BM_AnchorScalarLoop)->Arg(8)->Arg(32)->Arg(128)->Repetitions(7);

// Keeps the medians so that the ratio to the anchor is printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Single repetitions carry no aggregate name, so only the median row is stored, under
            // a key such as "BM_RenderMix/8" that main rebuilds.
            if (r.aggregate_name == "median") {
                auto it = r.counters.find("ns_per_sample");
                if (it != r.counters.end()) medians[r.run_name.function_name + "/" + r.run_name.args] = it->second.value * 1e9;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    kwbench::Initialize(&argc, argv);
    const bool valid = Gate();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These counts must match the Arg values registered above, or the lookup finds nothing and no
    // ratio is printed.
    for (int tracks : {8, 32, 128}) {
        const std::string ours = "BM_RenderMix/" + std::to_string(tracks);
        const std::string anchor = "BM_AnchorScalarLoop/" + std::to_string(tracks);
        // A command-line filter can leave out either benchmark; the line is then skipped instead
        // of dividing by a zero that operator[] would insert.
        if (reporter.medians.count(ours) && reporter.medians.count(anchor)) {
            std::printf("B2 %3d tracks: %.3f ns/sample, anchor %.3f ns/sample, ratio %.2f (anchor / ours)%s\n", tracks,
                        reporter.medians[ours], reporter.medians[anchor],
                        reporter.medians[anchor] / reporter.medians[ours], valid ? "" : " INVALID");
        }
    }
    if (!valid) std::printf("INVALID: quality gate failed\n");
    benchmark::Shutdown();
    return 0;
}
