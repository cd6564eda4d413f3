// Effect chain streaming: 64 tracks of 512-frame float stereo, each its own FX graph of 1, 4 or
// 8 gain plug-ins (the gain test effect, loaded as a plug-in library), beside the same gains as
// a plain loop over the same buffers. Both copy the track's input into the buffer first.
// Reported: ns per block per plug-in (median of the repetitions) and the p99 of the single
// block's time per plug-in over every timed block.
// Gates: every track's output equals the direct product (the gains applied in chain order,
// bit for bit), and no memory is allocated while blocks stream once the chains are warm; a
// failed gate is an error (no ratio, non-zero exit). Ours and the plain loop run interleaved.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/tests/plugins/testfx.h"
#include "platform/registry.h"

// Counts the allocations of the process while `g_counting` is set. The kernel's and the
// plug-in's allocations all go through these (the executable's definitions come first).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
void Count() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" {
void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    Count();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
    Count();
    return __libc_memalign(a, n);
}
}

namespace {

constexpr int kTracks = 64;
constexpr int kFrames = 512;
constexpr int kSamples = 2 * kFrames;

float GainOf(int k) {
    return 0.5f + 0.0625f * float(k);  // distinct gains, applied in chain order
}

struct Output {
    const float* data = nullptr;
    LONG bytes = 0;
    bool copy = false;
    std::vector<float> kept;
};

HRESULT OnOutput(IKWGraphBuilder* graph, DWORD code, void* context, ULONG_PTR sample, ULONG_PTR data, ULONG_PTR bytes,
                 ULONG_PTR) {
    if (code != KWGRAPHNOTIFY_OUTPUT) return S_OK;
    auto* out = static_cast<Output*>(context);
    if (out->copy) {
        const auto* f = reinterpret_cast<const float*>(data);
        out->kept.assign(f, f + bytes / sizeof(float));
    }
    out->bytes = LONG(bytes);
    graph->ReleaseOutput(reinterpret_cast<BYTE*>(data), reinterpret_cast<IMediaSample*>(sample));
    return S_OK;
}

bool Setup() {
    static bool done = false;
    if (done) return true;
    char dir[] = "/tmp/kwfxbenchXXXXXX";
    if (!mkdtemp(dir)) return false;
    setenv("VANTOREL_REGISTRY_DIR", dir, 1);
    if (FAILED(CoInitialize(nullptr))) return false;
    const std::string path = std::string(TESTFX_DIR) + "/testfx_gain.so";
    char key[80] = "CLSID\\";
    PlatformGuidToStringA(TestFx_ClassId(kFxGain), key + 6, CHARS_IN_GUID);
    std::strcat(key, "\\InprocServer32");
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
    RegCloseKey(k);
    done = true;
    return true;
}

std::vector<std::vector<float>> Inputs() {
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::vector<float>> in(kTracks, std::vector<float>(kSamples));
    for (auto& t : in)
        for (float& x : t) x = u(rng);
    return in;
}

inline long long NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

double P99(std::vector<long long>& v) {
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, size_t(double(v.size()) * 0.99));
    std::nth_element(v.begin(), v.begin() + long(i), v.end());
    return double(v[i]);
}

struct Chains {
    std::vector<IKWGraphBuilder*> graphs;
    std::vector<Output> outputs = std::vector<Output>(kTracks);
    explicit Chains(int plugins) {
        const WAVEFORMATEX f = [] {
            WAVEFORMATEX w{};
            KwAudio_InitWaveFormat(&w, WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2);
            return w;
        }();
        // 512 frames at 44,100 Hz, in 100-ns units (rounded to the nearest frame by the graph).
        const LONGLONG duration = 116100;
        for (int t = 0; t < kTracks; ++t) {
            IKWGraphBuilder* g = nullptr;
            if (KwAudio_CreateGraphObject(&g) != S_OK) break;
            g->SetProperty(KWGRAPHPROP_BUFFERDURATION, &duration);
            g->Init(0, &OnOutput, &outputs[size_t(t)]);
            g->SetFormat(&f, FALSE);
            for (int k = 0; k < plugins; ++k) {
                IKWFilterWrapper* w = nullptr;
                if (g->AddFilter(TestFx_ClassId(kFxGain), nullptr, &w) != S_OK) continue;
                ITestFx* fx = nullptr;
                w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx));
                if (fx) {
                    fx->SetGain(GainOf(k));
                    fx->Release();
                }
                w->Release();
            }
            g->Connect();
            g->Run(0);
            graphs.push_back(g);
        }
    }
    ~Chains() {
        for (IKWGraphBuilder* g : graphs) {
            g->Stop(FALSE);
            g->Disconnect();
            g->Release();
        }
    }
    bool Block(int t, const float* in, REFERENCE_TIME start) {
        BYTE* data = nullptr;
        LONG size = 0;
        IKWGraphBuilder* g = graphs[size_t(t)];
        if (g->GetBuffer(&data, &size) != S_OK || size < LONG(kSamples * sizeof(float))) return false;
        std::memcpy(data, in, kSamples * sizeof(float));
        // The fault switches stand for a chain that loses a sample of each block, and for one
        // that allocates on every block.
        if (kwbench::Fault("fxchain-lose-sample")) reinterpret_cast<float*>(data)[kSamples - 1] = 0.0f;
        if (kwbench::Fault("fxchain-alloc")) {
            void* volatile p = std::malloc(64);
            std::free(p);
        }
        return g->Deliver(data, kSamples * sizeof(float), start, 116100, FALSE) == S_OK;
    }
};

void Plain(float* buffer, const float* in, int plugins) {
    std::memcpy(buffer, in, kSamples * sizeof(float));
    for (int k = 0; k < plugins; ++k) {
        const float g = GainOf(k);
        for (int i = 0; i < kSamples; ++i) buffer[i] *= g;
    }
}

void Chain(benchmark::State& state) {
    const int plugins = int(state.range(0));
    const std::string row = "Chain/" + std::to_string(plugins);
    if (kwbench::SkipIfFailed(state, row)) return;
    if (!Setup()) {
        state.SkipWithError("no registry for the test effect");
        return;
    }
    const auto in = Inputs();
    Chains chains(plugins);
    if (chains.graphs.size() != size_t(kTracks)) {
        state.SkipWithError("chains could not be made");
        return;
    }
    // Gate 1: each track's output is the direct product.
    std::vector<float> want(kSamples);
    for (int t = 0; t < kTracks; ++t) {
        chains.outputs[size_t(t)].copy = true;
        Plain(want.data(), in[size_t(t)].data(), plugins);
        if (!chains.Block(t, in[size_t(t)].data(), 0) || chains.outputs[size_t(t)].kept != want) {
            kwbench::Gate(row, false, "track " + std::to_string(t) + " differs from the direct product");
            state.SkipWithError("gate failed");
            return;
        }
        chains.outputs[size_t(t)].copy = false;
    }
    // Warm-up, then count allocations over everything that follows.
    for (int r = 0; r < 8; ++r)
        for (int t = 0; t < kTracks; ++t) chains.Block(t, in[size_t(t)].data(), 0);
    std::vector<long long> blocks;
    blocks.reserve(1 << 20);
    g_allocations = 0;
    g_counting = true;
    REFERENCE_TIME start = 0;
    bool ok = true;
    for (auto _ : state) {
        for (int t = 0; t < kTracks; ++t) {
            const long long a = NowNs();
            ok &= chains.Block(t, in[size_t(t)].data(), start);
            const long long b = NowNs();
            if (blocks.size() < blocks.capacity()) blocks.push_back(b - a);
        }
        start += 116100;
    }
    g_counting = false;
    const long allocations = g_allocations.load();
    if (!ok || allocations) {
        char why[120];
        std::snprintf(why, sizeof why, "%s, %ld allocations while streaming", ok ? "all blocks delivered" : "a block was refused",
                      allocations);
        kwbench::Gate(row, false, why);
        state.SkipWithError("gate failed");
        return;
    }
    state.counters["ns_per_block_per_plugin"] = benchmark::Counter(
        double(kTracks) * plugins, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["p99_ns_per_block_per_plugin"] = P99(blocks) / plugins;
}

void PlainLoop(benchmark::State& state) {
    const int plugins = int(state.range(0));
    const auto in = Inputs();
    std::vector<std::vector<float>> buffers(kTracks, std::vector<float>(kSamples));
    std::vector<long long> blocks;
    blocks.reserve(1 << 20);
    for (auto _ : state) {
        for (int t = 0; t < kTracks; ++t) {
            const long long a = NowNs();
            Plain(buffers[size_t(t)].data(), in[size_t(t)].data(), plugins);
            benchmark::DoNotOptimize(buffers[size_t(t)].data());
            const long long b = NowNs();
            if (blocks.size() < blocks.capacity()) blocks.push_back(b - a);
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_block_per_plugin"] = benchmark::Counter(
        double(kTracks) * plugins, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["p99_ns_per_block_per_plugin"] = P99(blocks) / plugins;
}

}  // namespace

#define KW_ARGS ->Arg(1)->Arg(4)->Arg(8)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.1)
BENCHMARK(Chain) KW_ARGS;
BENCHMARK(PlainLoop) KW_ARGS;

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"fxchain-lose-sample", "the chain zeroes the last sample of every block"},
                              {"fxchain-alloc", "the chain allocates on every block"}}))
        return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nB15 ratios (plain loop median / chain median; below 1 = the chain costs more):\n");
    for (const char* n : {"1", "4", "8"})
        rep.PrintRatio(std::string("Chain/") + n, std::string("PlainLoop/") + n, "x plain gain loop");
    benchmark::Shutdown();
    return kwbench::Finish();
}
