// The test effect plug-ins of the FX chain, its records and undo: the library's classes are
// registered as in-process servers, entered in the plug-in list's cache as installed effects
// and in the program's plug-in list. A plug-in keeps one 32-bit setting that it saves and loads
// (0xBAD refuses to load, 0x5AD to save); the library counts live objects so a fixture can check none
// leaked. Test programs only (they link the library, built as SETTINGFX_LIBRARY).
#pragma once

#include <cstdio>
#include <cstring>

#include "app/project/model/modeltypes.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/tests/plugins/settingfx.h"
#include "app/project/model/trackfx.h"
#include "platform/registry.h"

namespace kwtest {

inline CLSID TestPlugInClsid(DWORD n) {
    return SettingFx_ClassId(n);
}

inline int LivePlugIns() {
    return SettingFx_LiveObjects();
}

// Registers test plug-in n and lists it as an installed track effect under a name. The first
// one enters a COM apartment that RemovePlugIns leaves.
inline void AddSettingPlugIn(DWORD n, const char* name) {
    if (!PlugInList_Get()) CoInitialize(nullptr);
    const CLSID clsid = TestPlugInClsid(n);
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(clsid, text, CHARS_IN_GUID);
    char key[160];
    std::snprintf(key, sizeof key, "CLSID\\%s\\InprocServer32", text);
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(SETTINGFX_LIBRARY),
                       DWORD(std::strlen(SETTINGFX_LIBRARY) + 1));
        RegCloseKey(k);
    }
    std::snprintf(key, sizeof key, "%s\\%s", KWPLUGIN_CACHE_KEY, text);
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), DWORD(std::strlen(name) + 1));
        const DWORD flags = KWPLUGIN_F_VALID | KWPLUGIN_F_TRACK;
        RegSetValueExA(k, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
        RegCloseKey(k);
    }
    tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(clsid, KWPLUGIN_F_VALID | KWPLUGIN_F_TRACK, 0, name);
    node->next = PlugInList_Get();
    PlugInList_Set(node);
}

// Takes every test plug-in out of the plug-in list and its cache: as if none were installed.
inline void RemovePlugIns() {
    if (!PlugInList_Get()) return;
    KwPlugIn_FreeList(PlugInList_Set(nullptr));
    CoUninitialize();
    HKEY cache = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_ALL_ACCESS, &cache) != ERROR_SUCCESS) return;
    for (DWORD n = 1; n < 128; ++n) {
        char text[CHARS_IN_GUID];
        PlatformGuidToStringA(TestPlugInClsid(n), text, CHARS_IN_GUID);
        RegDeleteKeyA(cache, text);
    }
    RegCloseKey(cache);
}

// The setting of a test plug-in.
inline DWORD& SettingOf(IUnknown* plugIn) {
    static DWORD none = 0;
    ISettingFx* fx = nullptr;
    if (!plugIn || FAILED(plugIn->QueryInterface(IID_ISettingFx, reinterpret_cast<void**>(&fx)))) return none;
    DWORD* setting = fx->Setting();
    fx->Release();
    return *setting;
}

// The setting of the test plug-in at a place in a track's chain.
inline DWORD& PlugInSetting(tKWTRACK* t, LONG index) {
    return SettingOf(Track_GetFxEntry(t, index)->plugIn);
}

}  // namespace kwtest
