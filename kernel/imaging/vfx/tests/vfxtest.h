// Shared set-up of the video plug-in tests: the test plug-in library registered in this test
// program's own registry store, its record of what the host told it, a fresh plug-in cache,
// and small frame helpers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kernel/foundation/metric.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "kernel/imaging/vfx/tests/plugins/testvfx.h"
#include "platform/registry.h"

namespace vfxtest {

inline void SetKey(const char* path, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS);
    if (value) RegSetValueA(key, nullptr, REG_SZ, value, DWORD(std::strlen(value)));
    RegCloseKey(key);
}

// Registers one class of the test library, in the image-transform category unless told not to.
inline void RegisterClass(const CLSID& clsid, const char* name, bool category = true,
                          const char* server = TESTVFX_PATH) {
    char id[40], path[160];
    PlatformGuidToStringA(clsid, id, sizeof id);
    std::snprintf(path, sizeof path, "CLSID\\%s", id);
    SetKey(path, name);
    std::snprintf(path, sizeof path, "CLSID\\%s\\InprocServer32", id);
    SetKey(path, server);
    if (category) {
        char cat[40];
        PlatformGuidToStringA(CATID_DXImageTransform, cat, sizeof cat);
        std::snprintf(path, sizeof path, "CLSID\\%s\\Implemented Categories\\%s", id, cat);
        SetKey(path, nullptr);
    }
}

inline void UnregisterClass(const CLSID& clsid) {
    char id[40], path[64];
    PlatformGuidToStringA(clsid, id, sizeof id);
    std::snprintf(path, sizeof path, "CLSID\\%s", id);
    KwRegDeleteKey(HKEY_CLASSES_ROOT, path);
}

// Every class but the one that faults (the discovery tests add that one themselves).
inline void RegisterAll() {
    RegisterClass(CLSID_TestVfxInvert, "Test Invert");
    RegisterClass(CLSID_TestVfxFade, "Test Fade");
    RegisterClass(CLSID_TestVfxProcedural, "Test Ramp");
    RegisterClass(CLSID_TestVfxInvertPage, "Test Invert Page", false);
}

inline TestVfxRecord* Record() {
    static TestVfxRecord* record = [] {
        void* lib = dlopen(TESTVFX_PATH, RTLD_NOW | RTLD_LOCAL);
        auto fn = lib ? reinterpret_cast<TestVfxRecordFn>(dlsym(lib, "TestVfx_Record")) : nullptr;
        return fn ? fn() : nullptr;
    }();
    return record;
}

inline void ClearCache() {
    KwMetric_DeleteKey("DXImageTransCache", 1, "Plug-In Description");
}

// COM on this thread, the test classes registered and an empty plug-in cache.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        RegisterAll();
        ClearCache();
        ASSERT_NE(Record(), nullptr);
    }
    void TearDown() override { CoUninitialize(); }
};

template <class T>
struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    ~Ptr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

// A packed DIB filled with one pixel value.
struct Frame {
    BITMAPINFOHEADER* h = nullptr;
    Frame(KWPIXELTYPE type, LONG w, LONG height) { EXPECT_EQ(KwDibAlloc(&h, type, w, height, nullptr, 0, 1), S_OK); }
    Frame(const Frame&) = delete;
    ~Frame() { KwDibFree(h, 0); }
    int Bpp() const { return h->biBitCount / 8; }
    BYTE* Px(LONG x, LONG y) {
        return KwDibGetBits(h) + LONGLONG(h->biHeight - 1 - y) * KwDibGetStride(h, 0) + LONGLONG(x) * Bpp();
    }
    void Fill(const BYTE* pixel) {
        for (LONG y = 0; y < h->biHeight; ++y)
            for (LONG x = 0; x < h->biWidth; ++x) std::memcpy(Px(x, y), pixel, size_t(Bpp()));
    }
    tKWVIDEOIMAGESLOT Slot(const void* format = nullptr, KWNANOTIME time = 0) const {
        return tKWVIDEOIMAGESLOT{h, nullptr, nullptr, 0, format, time};
    }
};

}  // namespace vfxtest
