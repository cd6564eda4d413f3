// Bridged effects: 64 tracks of 512-frame float stereo, each its own FX graph of 8 LADSPA
// effects offered through the effect bridge, beside the same plug-ins run directly in a plain
// loop. The chain hands interleaved stereo from filter to filter, so the plain loop does what
// any host of these plug-ins in such a chain must: per plug-in, split the frames into channels,
// run the plug-in on them in place, join them again. Both copy the track's input first.
// Two plug-ins: the tests' mono gain (trivial work, two instances per track and position: the
// row that shows the bridge's own cost) and an installed stereo compressor (a realistic one).
// Reported: ns per block per plug-in (median of the repetitions), its p99, and the ratio.
// Gates: every track's output through the bridge equals the plain loop's, bit for bit, and no
// memory is allocated while blocks stream once the chains are warm; a failed gate is an error.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unistd.h>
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

// The plug-ins measured: a library in the LADSPA folder the bench makes, its label, and the
// control values at chain position k (in port order, as the bridge numbers its parameters).
struct Effect {
    const char* row;
    const char* file;  // in TESTLADSPA_DIR, else in the system's LADSPA folder
    const char* label;
    std::vector<float> (*controls)(int k);
};

const Effect kEffects[] = {
    {"Gain", "testladspa.so", "kw_test_gain", [](int k) { return std::vector<float>{0.5f + 0.0625f * float(k)}; }},
    {"Compressor", "sc4_1882.so", "sc4",
     [](int k) {
         return std::vector<float>{0.5f, 5.0f + float(k), 120.0f, -18.0f + float(k), 4.0f, 3.0f, 2.0f};
     }},
};
constexpr int kEffectCount = int(sizeof kEffects / sizeof kEffects[0]);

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
        out->kept.insert(out->kept.end(), f, f + bytes / sizeof(float));
    }
    graph->ReleaseOutput(reinterpret_cast<BYTE*>(data), reinterpret_cast<IMediaSample*>(sample));
    return S_OK;
}

struct Loaded {
    const LADSPA_Descriptor* d = nullptr;
    CLSID clsid{};
};
Loaded g_loaded[kEffectCount];

bool Setup() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    char dir[] = "/tmp/kwfxbridgebenchXXXXXX";
    if (!mkdtemp(dir)) return false;
    // The folder the bridge scans: the measured libraries only.
    const std::string plugins = std::string(dir) + "/ladspa";
    if (mkdir(plugins.c_str(), 0700) != 0) return false;
    std::vector<std::string> paths;
    for (const Effect& e : kEffects) {
        std::string from = std::string(TESTLADSPA_DIR) + "/" + e.file;
        if (access(from.c_str(), R_OK) != 0) from = std::string("/usr/lib/ladspa/") + e.file;
        if (symlink(from.c_str(), (plugins + "/" + e.file).c_str()) != 0) return false;
        paths.push_back(from);
    }
    setenv("VANTOREL_REGISTRY_DIR", dir, 1);
    setenv("LADSPA_PATH", plugins.c_str(), 1);
    const std::string none = std::string(dir) + "/lv2";
    if (mkdir(none.c_str(), 0700) != 0) return false;
    setenv("LV2_PATH", none.c_str(), 1);  // no LV2 bundles: only the measured libraries are scanned
    if (FAILED(CoInitialize(nullptr))) return false;
    void* bridge = dlopen(KWFXBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto reg = bridge ? reinterpret_cast<HRESULT (*)()>(dlsym(bridge, "DllRegisterServer")) : nullptr;
    auto classOf = bridge ? reinterpret_cast<void (*)(BOOL, const char*, CLSID*)>(dlsym(bridge, "KwFxBridge_ClassOf"))
                          : nullptr;
    if (!reg || !classOf || FAILED(reg())) return false;
    ok = true;
    for (int e = 0; e < kEffectCount; ++e) {
        classOf(FALSE, (std::string(kEffects[e].file) + ":" + kEffects[e].label).c_str(), &g_loaded[e].clsid);
        void* lib = dlopen(paths[size_t(e)].c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = lib ? reinterpret_cast<const LADSPA_Descriptor* (*)(unsigned long)>(dlsym(lib, "ladspa_descriptor"))
                         : nullptr;
        for (unsigned long i = 0; entry && !g_loaded[e].d; ++i) {
            const LADSPA_Descriptor* d = entry(i);
            if (!d) break;
            if (std::strcmp(d->Label, kEffects[e].label) == 0) g_loaded[e].d = d;
        }
        ok &= g_loaded[e].d != nullptr;
    }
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
    explicit Chains(int effect) {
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
                if (g->AddFilter(g_loaded[effect].clsid, nullptr, &w) != S_OK) continue;
                IMediaParams* params = nullptr;
                w->QueryFilterInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
                if (params) {
                    const std::vector<float> values = kEffects[effect].controls(k);
                    for (size_t i = 0; i < values.size(); ++i) params->SetParam(DWORD(i), values[i]);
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

// The same plug-ins run directly: per track, an instance of each plug-in at each position (a
// mono one once per channel), run in place on the track's two channels.
struct Plain {
    struct Track {
        std::vector<LADSPA_Handle> handles[kPlugins];
        std::vector<float> controls[kPlugins];  // by port index
        float channel[2][kFrames];
    };
    const LADSPA_Descriptor* d;
    std::vector<Track> tracks = std::vector<Track>(kTracks);
    explicit Plain(int effect) : d(g_loaded[effect].d) {
        int ins = 0;
        for (unsigned long p = 0; p < d->PortCount; ++p)
            ins += LADSPA_IS_PORT_AUDIO(d->PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(d->PortDescriptors[p]);
        for (Track& t : tracks)
            for (int k = 0; k < kPlugins; ++k) {
                const std::vector<float> values = kEffects[effect].controls(k);
                t.controls[k].assign(d->PortCount, 0.0f);
                for (int c = 0; c < (ins == 1 ? 2 : 1); ++c) {
                    LADSPA_Handle h = d->instantiate(d, 44100);
                    int audioIn = c, audioOut = c, control = 0;
                    for (unsigned long p = 0; p < d->PortCount; ++p) {
                        const LADSPA_PortDescriptor pd = d->PortDescriptors[p];
                        float* where = &t.controls[k][p];
                        if (LADSPA_IS_PORT_AUDIO(pd)) where = t.channel[LADSPA_IS_PORT_INPUT(pd) ? audioIn++ : audioOut++];
                        else if (LADSPA_IS_PORT_INPUT(pd)) *where = values[size_t(control++)];
                        d->connect_port(h, p, where);
                    }
                    if (d->activate) d->activate(h);
                    t.handles[k].push_back(h);
                }
            }
    }
    ~Plain() {
        for (Track& t : tracks)
            for (auto& hs : t.handles)
                for (LADSPA_Handle h : hs) d->cleanup(h);
    }
    void Block(int index, float* buffer, const float* in) {
        Track& t = tracks[size_t(index)];
        std::memcpy(buffer, in, kSamples * sizeof(float));
        for (int k = 0; k < kPlugins; ++k) {
            for (int i = 0; i < kFrames; ++i) {
                t.channel[0][i] = buffer[2 * i];
                t.channel[1][i] = buffer[2 * i + 1];
            }
            for (LADSPA_Handle h : t.handles[k]) d->run(h, kFrames);
            for (int i = 0; i < kFrames; ++i) {
                buffer[2 * i] = t.channel[0][i];
                buffer[2 * i + 1] = t.channel[1][i];
            }
        }
    }
};

void Bridged(benchmark::State& state) {
    const int effect = int(state.range(0));
    const std::string row = std::string("Bridged/") + std::to_string(effect);
    if (kwbench::SkipIfFailed(state, row)) return;
    if (!Setup()) {
        state.SkipWithError("the bridge or the test LADSPA library could not be loaded");
        return;
    }
    const auto in = Inputs();
    Chains chains(effect);
    Plain plain(effect);
    if (chains.graphs.size() != size_t(kTracks)) {
        state.SkipWithError("chains could not be made");
        return;
    }
    // Gate 1: each track's output, over a few blocks, is what the plain loop makes of it.
    constexpr int kGateBlocks = 3;
    std::vector<float> block(kSamples), want;
    for (int t = 0; t < kTracks; ++t) {
        Output& out = chains.outputs[size_t(t)];
        out.copy = true;
        want.clear();
        bool delivered = true;
        for (int b = 0; b < kGateBlocks; ++b) {
            plain.Block(t, block.data(), in[size_t(t)].data());
            want.insert(want.end(), block.begin(), block.end());
            delivered &= chains.Block(t, in[size_t(t)].data(), REFERENCE_TIME(b) * 116100);
        }
        out.copy = false;
        if (!delivered || out.kept != want) {
            kwbench::Gate(row, false, "track " + std::to_string(t) + " differs from the plug-ins run directly");
            state.SkipWithError("gate failed");
            return;
        }
        out.kept = {};
    }
    kwbench::Gate(row, true);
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
    Plain plain(int(state.range(0)));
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

#define KW_ARGS ->DenseRange(0, kEffectCount - 1)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.1)
BENCHMARK(Bridged) KW_ARGS;
BENCHMARK(Direct) KW_ARGS;

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"fxbridge-lose-sample", "the bridge zeroes the last sample of every block"}}))
        return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nBridged effects, 8 a chain (direct loop median / bridged median; below 1 = the bridge costs more):\n");
    for (int e = 0; e < kEffectCount; ++e)
        rep.PrintRatio("Bridged/" + std::to_string(e), "Direct/" + std::to_string(e),
                       (std::string("x the plug-ins run directly: ") + kEffects[e].row).c_str());
    benchmark::Shutdown();
    return kwbench::Finish();
}
