// Cost of listing the video plug-ins: 50 registered test transforms listed from the settings
// cache (registry and file facts only: the staleness hash, then 50 records read) against the
// full scan that creates and probes every one of them, interleaved in one run. The gate: both
// lists hold the same 50 records, and reading the cache made no plug-in object.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/foundation/metric.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "kernel/imaging/vfx/tests/plugins/testvfx.h"
#include "platform/registry.h"

namespace {

// Each class number goes into the last CLSID byte and into a two-digit name, so a larger count has
// to fit both.
constexpr int kClasses = 50;

// A null value creates the key and sets nothing in it. Failures are not reported here; a class
// that did not register shows up in CheckGate as a wrong count.
void SetKey(const std::string& path, const char* value) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return;
    if (value) RegSetValueA(key, nullptr, REG_SZ, value, DWORD(std::strlen(value)));
    RegCloseKey(key);
}

void Register() {
    char cat[40];
    PlatformGuidToStringA(CATID_DXImageTransform, cat, sizeof cat);
    for (int i = 0; i < kClasses; ++i) {
        CLSID id = CLSID_TestVfxFade;
        // One library serves all the classes: the CLSIDs differ only in this byte, which runs from
        // 0x10 (i = 0) to 0x41 (i = 49).
        id.Data4[7] = BYTE(0x10 + i);
        char text[40], name[32];
        PlatformGuidToStringA(id, text, sizeof text);
        std::snprintf(name, sizeof name, "Fade %02d", i);
        const std::string key = std::string("CLSID\\") + text;
        SetKey(key, name);
        SetKey(key + "\\InprocServer32", TESTVFX_PATH);
        SetKey(key + "\\Implemented Categories\\" + cat, nullptr);
    }
}

// dlopen on a library already loaded in the process returns that same copy, so the counters read
// are the live ones. The handle stays open because the returned pointer leads into the library.
// Null if the library or its export is missing, which fails the gate.
TestVfxRecord* Record() {
    void* lib = dlopen(TESTVFX_PATH, RTLD_NOW | RTLD_LOCAL);
    auto fn = lib ? reinterpret_cast<TestVfxRecordFn>(dlsym(lib, "TestVfx_Record")) : nullptr;
    return fn ? fn() : nullptr;
}

struct Cache {
    HKWMETRIC h = nullptr;
    Cache() { KwMetric_Open(&h, "DXImageTransCache", 1, "Plug-In Description"); }
    ~Cache() { KwMetric_Close(h); }
};

// The items are copied out before the list is destroyed, so the result outlives it. No list gives
// an empty vector.
std::vector<tKWVIDEOPLUGININFO> List(HKWMETRIC cache, BOOL rescan) {
    tKWLIST* list = nullptr;
    KwVideoPlugin_SmartEnum(&list, cache, rescan, FALSE);
    std::vector<tKWVIDEOPLUGININFO> out;
    if (!list) return out;
    for (LONG i = 0; i < list->nItems; ++i) out.push_back(*static_cast<tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i)));
    KwList_Destroy(list);
    return out;
}

// Compares position by position: the same records in another order count as different.
bool Same(const std::vector<tKWVIDEOPLUGININFO>& a, const std::vector<tKWVIDEOPLUGININFO>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].clsid != b[i].clsid || a[i].kind != b[i].kind || std::strcmp(a[i].name, b[i].name) != 0) return false;
    return true;
}

void CheckGate() {
    Cache cache;
    // The scan has to come first: it makes the plug-ins, and the count taken after it is the
    // baseline that the cached listing must leave unchanged.
    const std::vector<tKWVIDEOPLUGININFO> scanned = List(cache.h, TRUE);
    TestVfxRecord* record = Record();
    const long made = record ? record->created : -1;
    std::vector<tKWVIDEOPLUGININFO> cached = List(cache.h, FALSE);
    // Leaves 49 records against 50, so Same fails on the size alone.
    if (kwbench::Fault("cache-drops-last") && !cached.empty()) cached.pop_back();
    bool ok = scanned.size() == size_t(kClasses) && Same(scanned, cached) && record && record->created == made;
    for (const auto& r : scanned) ok = ok && r.kind == 5;
    kwbench::Gate("BM_FromCache", ok, "the cached list differs from the scan, or reading it made a plug-in");
    kwbench::Gate("BM_FullScan", scanned.size() == size_t(kClasses), "the scan did not list every class");
}

void BM_FromCache(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_FromCache")) return;
    Cache cache;
    // One untimed listing first, so that any first-use cost stays out of the loop.
    List(cache.h, FALSE);
    for (auto _ : state) benchmark::DoNotOptimize(List(cache.h, FALSE).size());
}

void BM_FullScan(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_FullScan")) return;
    Cache cache;
    for (auto _ : state) benchmark::DoNotOptimize(List(cache.h, TRUE).size());
}

BENCHMARK(BM_FromCache)->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScan)->Repetitions(7)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/kwbench-vfx-XXXXXX";
    if (!mkdtemp(root)) return 1;
    // Set ahead of the first registry call in this program, so that Register writes its test
    // classes into the fresh folder.
    setenv("VANTOREL_REGISTRY_DIR", root, 1);
    if (!kwbench::Initialize(&argc, argv, {{"cache-drops-last", "the cached list loses its last record"}}))
        return 0;
    CoInitialize(nullptr);
    Register();
    // Runs before the benchmarks, because each of them asks SkipIfFailed for the gate's result.
    CheckGate();
    kwbench::MedianReporter reporter;
    kwbench::Run(&reporter);
    std::printf("\nscan time / cache time:\n");
    reporter.PrintRatio("BM_FromCache", "BM_FullScan");
    CoUninitialize();
    return kwbench::Finish();
}
