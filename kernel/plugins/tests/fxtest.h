// Shared by the plug-in host's tests: the test effects' paths and registration, audio media
// types, and a stand-in chain that collects what comes out of the last plug-in.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxnode.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/plugins/tests/plugins/testfx.h"
#include "platform/registry.h"

inline std::string TestFx_Path(const char* name) {
    return std::string(TESTFX_DIR) + "/testfx_" + name + ".so";
}

// Enters a class in the plug-in list's cache as a valid audio effect (saved chains create
// nothing else).
inline void TestFx_ListAsEffect(REFCLSID clsid, const char* name) {
    char key[120];
    std::snprintf(key, sizeof key, "%s\\", KWPLUGIN_CACHE_KEY);
    PlatformGuidToStringA(clsid, key + std::strlen(key), CHARS_IN_GUID);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), DWORD(std::strlen(name) + 1));
    const DWORD flags = KWPLUGIN_F_VALID;
    RegSetValueExA(k, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
    RegCloseKey(k);
}

// Registers the effect's class (and for the gain effect its page) with the library at `path`.
inline void TestFx_Register(int mode, const char* name) {
    const std::string path = TestFx_Path(name);
    auto reg = [&](REFCLSID clsid) {
        char key[80] = "CLSID\\";
        PlatformGuidToStringA(clsid, key + 6, CHARS_IN_GUID);
        std::strcat(key, "\\InprocServer32");
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
        RegCloseKey(k);
    };
    reg(TestFx_ClassId(mode));
    if (mode == kFxGain) reg(TestFx_PageClassId(1));
}

// Registers every test effect and lists it as installed.
inline void TestFx_RegisterAll() {
    const struct {
        int mode;
        const char* name;
    } effects[] = {
        {kFxGain, "gain"},         {kFxMono16, "mono16"},       {kFxRefuseAll, "refuseall"}, {kFxHoldBack, "holdback"},
        {kFxFaulting, "faulting"}, {kFxOwnThread, "ownthread"}, {kFxHalfRate, "halfrate"},   {kFxDc, "dc"},
        {kFxTrim, "trim"},         {kFxDelay, "delay"},         {kFxLatency, "latency"},     {kFxSink, "sink"},
        {kFxSlowJoin, "slowjoin"}};
    for (const auto& e : effects) {
        TestFx_Register(e.mode, e.name);
        TestFx_ListAsEffect(TestFx_ClassId(e.mode), e.name);
    }
    // Registered, but no effect: the plug-in list never lists it.
    TestFx_Register(kFxMarker, "marker");
}

// The chain's wrappers in order, each with a reference the caller releases.
inline std::vector<IKWFilterWrapper*> TestFx_Wrappers(IKWGraphBuilder* g) {
    std::vector<IKWFilterWrapper*> out;
    IKwEnumFilterWrappers* e = nullptr;
    if (g->EnumFilters(&e) != S_OK) return out;
    IKWFilterWrapper* w = nullptr;
    while (e->Next(1, &w, nullptr) == S_OK) out.push_back(w);
    e->Release();
    return out;
}

// The gain of a test effect behind a wrapper (-1 when it is none).
inline float TestFx_GainOf(IKWFilterWrapper* w) {
    ITestFx* fx = nullptr;
    if (FAILED(w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx))) || !fx) return -1;
    const float g = fx->Gain();
    fx->Release();
    return g;
}

// The envelope segments a test effect holds queued, as (start, end, start value, end value,
// curve); none without the effect.
using TestFxSegment = std::tuple<LONGLONG, LONGLONG, float, float, DWORD>;
inline std::vector<TestFxSegment> TestFx_Queued(ITestFx* fx) {
    std::vector<TestFxSegment> out;
    MP_ENVELOPE_SEGMENT got[16] = {};
    const LONG n = fx ? std::min<LONG>(fx->QueuedSegments(got, 16), 16) : 0;
    for (LONG i = 0; i < n; ++i)
        out.emplace_back(got[i].rtStart, got[i].rtEnd, got[i].valStart, got[i].valEnd, got[i].iCurve);
    return out;
}

inline WAVEFORMATEX TestFx_Format(WORD tag, DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f{};
    KwAudio_InitWaveFormat(&f, tag, rate, bits, channels);
    return f;
}

// An owned audio media type.
struct TestType {
    explicit TestType(WAVEFORMATEX f) : format(f), type(KwMediaType_Create(KwMediaType_MakeAudio(&format))) {}
    ~TestType() { KwMediaType_Delete(type); }
    TestType(const TestType&) = delete;
    TestType& operator=(const TestType&) = delete;
    WAVEFORMATEX format;
    AM_MEDIA_TYPE* type;
};

// The chain around a node: collects output samples (their bytes) and automation calls.
class TestChain : public IKwFxGraphHost {
public:
    LONG GetGraphProperty(DWORD id) override { return id == KWGRAPHPROP_BYPASSALL ? bypassAll : separateOutput; }
    void ClearBypassAll() override { bypassAll = 0; }
    IReferenceClock* GetReferenceClock() override { return nullptr; }
    KWFXAUTOMATIONPROC GetAutomationCallback(void** context) override {
        *context = this;
        return withCallback ? &TestChain::Automation : nullptr;
    }
    IKWGraphBuilder* GraphObject() override { return nullptr; }
    void ReportStreamFault(HRESULT code, BOOL dropout) override {
        faults.push_back(code);
        if (dropout) ++dropouts;
    }
    void OnOutputSample(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG n = sample->GetActualDataLength();
        std::vector<BYTE> bytes(p, p + n);
        outputs.push_back(bytes);
        ++outputCount;
    }
    static LONG Automation(IKWGraphBuilder*, DWORD code, void* context, LONG, IMediaParams*, IMediaParamInfo*,
                           DWORD lo, DWORD hi, DWORD, DWORD, DWORD) {
        auto* self = static_cast<TestChain*>(context);
        self->codes.push_back(code);
        self->times.push_back(LONGLONG(ULONGLONG(hi) << 32 | lo));
        return 0;
    }

    LONG bypassAll = 0;
    LONG separateOutput = 0;
    bool withCallback = true;
    std::vector<std::vector<BYTE>> outputs;
    std::atomic<int> outputCount{0};
    std::vector<DWORD> codes;
    std::vector<LONGLONG> times;
    std::vector<HRESULT> faults;
    int dropouts = 0;
};

// A chain of plug-in nodes over one sample pool, fed 16-bit stereo 44,100 Hz buffers of
// 4,410 frames unless a test says otherwise.
struct ChainFixture : ::testing::Test {
    static constexpr LONG kFrames = 4410;
    TestChain chain;
    CKwSamplePool* pool = nullptr;
    CKwMemAllocator* allocator = nullptr;
    TestType stream{TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2)};
    std::vector<CKwFxNode*> nodes;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        pool = new CKwSamplePool(&chain);
        const ALLOCATOR_PROPERTIES props{4, LONG(kFrames * stream.format.nBlockAlign), stream.format.nBlockAlign, 0};
        pool->ConfigurePool(&props);
        allocator = pool->CreateAllocator(0, &props);
        ASSERT_EQ(pool->CommitPool(), 0);
    }
    void TearDown() override {
        for (CKwFxNode* n : nodes) n->Destroy();
        nodes.clear();
        if (allocator) allocator->Release();
        pool->Destroy();
        CoUninitialize();
    }

    IBaseFilter* CreateEffect(int mode) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(CoCreateInstance(TestFx_ClassId(mode), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)),
                  S_OK);
        return f;
    }
    // A node holding a new effect of that kind, its pins prepared; connected when asked.
    CKwFxNode* AddNode(int mode, bool connect = true) {
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        node->index = LONG(nodes.size());
        nodes.push_back(node);
        IBaseFilter* f = CreateEffect(mode);
        if (!f) return node;
        EXPECT_EQ(node->AddFilter(f, u"fx"), S_OK);
        f->Release();
        EXPECT_EQ(node->PreparePins(stream.type, allocator), 1);
        if (connect) {
            EXPECT_NE(node->Connect(stream.type, allocator), 0);
        }
        return node;
    }
    static ITestFx* Fx(CKwFxNode* node) {
        ITestFx* fx = nullptr;
        if (node->Filter()) node->Filter()->QueryInterface(IID_ITestFx, reinterpret_cast<void**>(&fx));
        return fx;
    }
    // Pushes one buffer of the chain's format with the given samples into the first node.
    void Push(const std::vector<short>& values, REFERENCE_TIME start = -1) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, values.data(), values.size() * 2);
        s->SetActualDataLength(LONG(values.size() * 2));
        if (start >= 0) {
            REFERENCE_TIME stop = start + 100000;
            s->SetTime(&start, &stop);
        }
        nodes.front()->GetSourceProxy()->DeliverSample(s);
        s->Release();
    }
    static std::vector<short> Shorts(const std::vector<BYTE>& bytes) {
        std::vector<short> v(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), v.size() * 2);
        return v;
    }
};

// A memory stream with room for `capacity` bytes, like a disk that fills up: a write that does
// not fit stores what fits and answers STG_E_MEDIUMFULL.
class FullStream final : public IStream {
public:
    explicit FullStream(ULONGLONG capacity) : capacity_(capacity) { CreateStreamOnHGlobal(nullptr, TRUE, &inner_); }
    ~FullStream() { inner_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Read(void* b, ULONG n, ULONG* got) override { return inner_->Read(b, n, got); }
    HRESULT STDMETHODCALLTYPE Write(const void* b, ULONG n, ULONG* done) override {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER at{};
        inner_->Seek(zero, STREAM_SEEK_CUR, &at);
        const ULONGLONG room = at.QuadPart < capacity_ ? capacity_ - at.QuadPart : 0;
        const ULONG take = ULONG(n < room ? n : room);
        ULONG wrote = 0;
        if (take) inner_->Write(b, take, &wrote);
        if (done) *done = wrote;
        return take == n ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return inner_->Seek(m, o, p); }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    ULONG refs_ = 1;
    ULONGLONG capacity_;
    IStream* inner_ = nullptr;
};

// A memory stream holding `bytes`, at its start.
inline IStream* TestFx_StreamOf(const std::vector<BYTE>& bytes) {
    IStream* s = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (!bytes.empty()) s->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

// Everything a stream holds, its position left at the end.
inline std::vector<BYTE> TestFx_BytesOf(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> bytes(size_t(end.QuadPart));
    ULONG got = 0;
    if (!bytes.empty()) s->Read(bytes.data(), ULONG(bytes.size()), &got);
    bytes.resize(got);
    return bytes;
}
