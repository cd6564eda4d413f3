// What the tests know of the test effect library for the track FX chain: its class ids, the
// test interface through which a test reads and sets a plug-in's one setting, and the counts
// of live objects and references. Shared by the library and the tests.
#pragma once

#include "platform/com.h"

// Plain plug-ins are 1 to 63; from 64 on they also answer the automation interfaces.
inline CLSID SettingFx_ClassId(DWORD n) {
    return CLSID{0x56780000u + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
}
constexpr DWORD kSettingFxAutomated = 64;

DEFINE_GUID(IID_ISettingFx, 0x5678FF00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);

// A plug-in with one 32-bit setting that it saves and loads (0xBAD refuses to load, 0x5AD to
// save).
struct ISettingFx : IUnknown {
    virtual DWORD* STDMETHODCALLTYPE Setting() = 0;
};

extern "C" {
int SettingFx_LiveObjects();
int SettingFx_LiveRefs();
}
