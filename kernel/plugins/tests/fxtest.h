// Shared by the plug-in host's tests: the test effects' paths and registration, audio media
// types, and a stand-in chain that collects what comes out of the last plug-in.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/fxnode.h"
#include "kernel/plugins/tests/plugins/testfx.h"
#include "platform/registry.h"

inline std::string TestFx_Path(const char* name) {
    return std::string(TESTFX_DIR) + "/testfx_" + name + ".so";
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

// Registers every test effect.
inline void TestFx_RegisterAll() {
    const struct {
        int mode;
        const char* name;
    } effects[] = {{kFxGain, "gain"},         {kFxMono16, "mono16"},     {kFxRefuseAll, "refuseall"},
                   {kFxHoldBack, "holdback"}, {kFxFaulting, "faulting"}, {kFxOwnThread, "ownthread"},
                   {kFxHalfRate, "halfrate"}};
    for (const auto& e : effects) TestFx_Register(e.mode, e.name);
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
