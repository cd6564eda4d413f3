// Shared by the plug-in host's tests: the test effects' paths and registration, audio media
// types, and a stand-in chain that collects what comes out of the last plug-in.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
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
    void OnOutputSample(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG n = sample->GetActualDataLength();
        std::vector<BYTE> bytes(p, p + n);
        outputs.push_back(bytes);
        ++outputCount;
    }
    static LONG Automation(IKwFxGraphHost*, DWORD code, void* context, LONG, IMediaParams*, IMediaParamInfo*,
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
};
