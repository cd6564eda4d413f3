// A test effect plug-in for the FX chain, its records and undo: it answers as a plug-in and
// keeps one 32-bit setting that it saves and loads (0xBAD refuses to load), counting the live
// objects so a fixture can check none leaked. Test programs only.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/trackfx.h"
#include "kernel/foundation/kwstring.h"
#include "platform/com.h"

namespace kwtest {

inline int g_livePlugIns = 0;

struct SettingPlugIn final : IPersistStream {
    ULONG refs = 1;
    CLSID clsid;
    DWORD setting = 0;
    explicit SettingPlugIn(REFCLSID id) : clsid(id) { ++g_livePlugIns; }
    ~SettingPlugIn() { --g_livePlugIns; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IKwDxPlugIn && riid != IID_IPersistStream && riid != IID_IPersist)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IPersistStream*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        DWORD v = 0;
        ULONG read = 0;
        if (FAILED(s->Read(&v, 4, &read)) || read != 4 || v == 0xBAD) return E_FAIL;
        setting = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override { return s->Write(&setting, 4, nullptr); }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = 4;
        return S_OK;
    }
};

// Class ids of test plug-ins: n = 1, 2, ...
inline CLSID TestPlugInClsid(DWORD n) {
    return CLSID{0x56780000u + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
}

// The plug-in list's factory of test plug-in n.
template <DWORD N>
HRESULT CreateSettingPlugIn(REFIID riid, void** out) {
    auto* p = new SettingPlugIn(TestPlugInClsid(N));
    const HRESULT hr = p->QueryInterface(riid, out);
    p->Release();
    return hr;
}

// Installs test plug-in n under a name in the plug-in list.
template <DWORD N>
void AddSettingPlugIn(const char* name) {
    tKWPLUGINNODE node{TestPlugInClsid(N), "", KWPLUGIN_DXINTERFACE, CreateSettingPlugIn<N>};
    KwStrCopyN(node.name, name, sizeof(node.name));
    KwPlugIn_AddNode(&node);
}

// The setting of the test plug-in at a place in a track's chain.
inline DWORD& PlugInSetting(tKWTRACK* t, LONG index) {
    return static_cast<SettingPlugIn*>(Track_GetFxEntry(t, index)->plugIn)->setting;
}

}  // namespace kwtest
