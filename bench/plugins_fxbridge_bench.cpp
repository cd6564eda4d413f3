// Bridged effects: 64 tracks of 512-frame float stereo, each its own FX graph of 8 LADSPA
// gains offered through the effect bridge (a mono plug-in, so two instances of each per
// track), beside the same plug-ins run directly in a plain loop (deinterleaved, each plug-in
// run in place on each channel, interleaved again). Both copy the track's input first.
// Reported: ns per block per plug-in (median of the repetitions), its p99, and the ratio.
// Gates: every track's output through the bridge equals the plain loop's, bit for bit, and no
// memory is allocated while blocks stream once the chains are warm; a failed gate is an error.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <dlfcn.h>
#include <ladspa.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/com.h"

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
constexpr int kPlugins = 8;

float GainOf(int k) {
    return 0.5f + 0.0625f * float(k);  // distinct gains, applied in chain order
}

struct Output {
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
    graph->ReleaseOutput(reinterpret_cast<BYTE*>(data), reinterpret_cast<IMediaSample*>(sample));
    return S_OK;
}

const LADSPA_Descriptor* g_gain = nullptr;
CLSID g_class{};

bool Setup() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    char dir[] = "/tmp/kwfxbridgebenchXXXXXX";
    if (!mkdtemp(dir)) return false;
    setenv("VANTOREL_REGISTRY_DIR", dir, 1);
    setenv("LADSPA_PATH", TESTLADSPA_DIR, 1);
    setenv("LV2_PATH", dir, 1);  // no LV2 bundles: only the test library is scanned
    if (FAILED(CoInitialize(nullptr))) return false;
    void* bridge = dlopen(KWFXBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto reg = bridge ? reinterpret_cast<HRESULT (*)()>(dlsym(bridge, "DllRegisterServer")) : nullptr;
    auto classOf = bridge ? reinterpret_cast<void (*)(BOOL, const char*, CLSID*)>(dlsym(bridge, "KwFxBridge_ClassOf"))
                          : nullptr;
    if (!reg || !classOf || FAILED(reg())) return false;
    classOf(FALSE, "testladspa.so:kw_test_gain", &g_class);
    void* lib = dlopen(TESTLADSPA_DIR "/testladspa.so", RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<const LADSPA_Descriptor* (*)(unsigned long)>(dlsym(lib, "ladspa_descriptor"))
                     : nullptr;
    g_gain = entry ? entry(0) : nullptr;
    ok = g_gain && std::strcmp(g_gain->Label, "kw_test_gain") == 0;
    return ok;
}

std::vector<std::vector<float>> Inputs() {
    std::mt19937 rng(26);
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
    Chains() {
        WAVEFORMATEX f{};
        KwAudio_InitWaveFormat(&f, WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2);
        const LONGLONG duration = 116100;
        for (int t = 0; t < kTracks; ++t) {
            IKWGraphBuilder* g = nullptr;
            if (KwAudio_CreateGraphObject(&g) != S_OK) break;
            g->SetProperty(KWGRAPHPROP_BUFFERDURATION, &duration);
            g->Init(0, &OnOutput, &outputs[size_t(t)]);
            g->SetFormat(&f, FALSE);
            for (int k = 0; k < kPlugins; ++k) {
                IKWFilterWrapper* w = nullptr;
                if (g->AddFilter(g_class, nullptr, &w) != S_OK) continue;
                IMediaParams* params = nullptr;
                w->QueryFilterInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
                if (params) {
                    params->SetParam(0, GainOf(k));
                    params->Release();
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
        // The fault switch stands for a bridge that drops the last frame's right channel.
        if (kwbench::Fault("fxbridge-lose-sample")) reinterpret_cast<float*>(data)[kSamples - 1] = 0.0f;
        return g->Deliver(data, kSamples * sizeof(float), start, 116100, FALSE) == S_OK;
    }
};

// The same plug-ins run directly: per track, an instance of each gain on each channel.
struct Plain {
    struct Track {
        LADSPA_Handle handles[kPlugins][2];
        float gains[kPlugins];
        float channel[2][kFrames];
    };
    std::vector<Track> tracks = std::vector<Track>(kTracks);
    Plain() {
        for (Track& t : tracks)
            for (int k = 0; k < kPlugins; ++k) {
                t.gains[k] = GainOf(k);
                for (int c = 0; c < 2; ++c) {
                    LADSPA_Handle h = g_gain->instantiate(g_gain, 44100);
                    g_gain->connect_port(h, 0, &t.gains[k]);
                    g_gain->connect_port(h, 1, t.channel[c]);
                    g_gain->connect_port(h, 2, t.channel[c]);
                    if (g_gain->activate) g_gain->activate(h);
                    t.handles[k][c] = h;
                }
            }
    }
    ~Plain() {
        for (Track& t : tracks)
            for (auto& pair : t.handles)
                for (LADSPA_Handle h : pair) g_gain->cleanup(h);
    }
    void Block(int index, float* buffer, const float* in) {
        Track& t = tracks[size_t(index)];
        std::memcpy(buffer, in, kSamples * sizeof(float));
        for (int i = 0; i < kFrames; ++i) {
            t.channel[0][i] = buffer[2 * i];
            t.channel[1][i] = buffer[2 * i + 1];
        }
        for (int k = 0; k < kPlugins; ++k)
            for (int c = 0; c < 2; ++c) g_gain->run(t.handles[k][c], kFrames);
        for (int i = 0; i < kFrames; ++i) {
            buffer[2 * i] = t.channel[0][i];
            buffer[2 * i + 1] = t.channel[1][i];
        }
    }
};

void Bridged(benchmark::State& state) {
    const std::string row = "Bridged/8";
    if (kwbench::SkipIfFailed(state, row)) return;
    if (!Setup()) {
        state.SkipWithError("the bridge or the test LADSPA library could not be loaded");
        return;
    }
    const auto in = Inputs();
    Chains chains;
    Plain plain;
    if (chains.graphs.size() != size_t(kTracks)) {
        state.SkipWithError("chains could not be made");
        return;
    }
    // Gate 1: each track's output is what the plain loop makes of it.
    std::vector<float> want(kSamples);
    for (int t = 0; t < kTracks; ++t) {
        chains.outputs[size_t(t)].copy = true;
        plain.Block(t, want.data(), in[size_t(t)].data());
        if (!chains.Block(t, in[size_t(t)].data(), 0) || chains.outputs[size_t(t)].kept != want) {
            kwbench::Gate(row, false, "track " + std::to_string(t) + " differs from the plug-ins run directly");
            state.SkipWithError("gate failed");
            return;
        }
        chains.outputs[size_t(t)].copy = false;
    }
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
        std::snprintf(why, sizeof why, "%s, %ld allocations while streaming",
                      ok ? "all blocks delivered" : "a block was refused", allocations);
        kwbench::Gate(row, false, why);
        state.SkipWithError("gate failed");
        return;
    }
    state.counters["ns_per_block_per_plugin"] = benchmark::Counter(
        double(kTracks) * kPlugins, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["p99_ns_per_block_per_plugin"] = P99(blocks) / kPlugins;
}

void Direct(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("the test LADSPA library could not be loaded");
        return;
    }
    const auto in = Inputs();
    Plain plain;
    std::vector<std::vector<float>> buffers(kTracks, std::vector<float>(kSamples));
    std::vector<long long> blocks;
    blocks.reserve(1 << 20);
    for (auto _ : state) {
        for (int t = 0; t < kTracks; ++t) {
            const long long a = NowNs();
            plain.Block(t, buffers[size_t(t)].data(), in[size_t(t)].data());
            benchmark::DoNotOptimize(buffers[size_t(t)].data());
            const long long b = NowNs();
            if (blocks.size() < blocks.capacity()) blocks.push_back(b - a);
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_block_per_plugin"] = benchmark::Counter(
        double(kTracks) * kPlugins, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["p99_ns_per_block_per_plugin"] = P99(blocks) / kPlugins;
}

}  // namespace

#define KW_ARGS ->Arg(8)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.1)
BENCHMARK(Bridged) KW_ARGS;
BENCHMARK(Direct) KW_ARGS;

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"fxbridge-lose-sample", "the bridge zeroes the last sample of every block"}}))
        return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nBridged effects (direct loop median / bridged median; below 1 = the bridge costs more):\n");
    rep.PrintRatio("Bridged/8", "Direct/8", "x the plug-ins run directly");
    benchmark::Shutdown();
    return kwbench::Finish();
}
