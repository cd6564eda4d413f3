// Shared by the plug-in list's tests: registry set-up of filter registrations, cache entries and
// the discovery test plug-ins, and reading a list back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/plugins/tests/plugins/probefx.h"
#include "platform/registry.h"

inline std::string ListTest_Text(REFCLSID clsid) {
    char text[39];
    KwPlugIn_ClsidText(clsid, text);
    return text;
}

inline HKEY ListTest_Create(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

inline void ListTest_SetString(HKEY root, const std::string& path, const char* name, const std::string& value) {
    HKEY key = ListTest_Create(root, path);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
}

inline void ListTest_SetDword(HKEY root, const std::string& path, const char* name, DWORD value) {
    HKEY key = ListTest_Create(root, path);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

inline void ListTest_Delete(HKEY root, const std::string& path) {
    RegDeleteKeyA(root, path.c_str());
}

// A pin of a registered filter class, with one media type (major and sub type).
inline void ListTest_AddPin(const std::string& clsidText, const char* pin, DWORD direction, const char* major) {
    const std::string base = "CLSID\\" + clsidText + "\\Pins\\" + pin;
    ListTest_SetDword(HKEY_CLASSES_ROOT, base, "Direction", direction);
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, base + "\\Types\\" + major +
                                                       "\\{00000000-0000-0000-0000-000000000000}"));
}

constexpr const char* kListTestAudio = "{73647561-0000-0010-8000-00AA00389B71}";
constexpr const char* kListTestVideo = "{73646976-0000-0010-8000-00AA00389B71}";

// Registers a filter: its name under "Filter", its class with pins (in and out of the given
// type; none when null) and, with a library, its server.
inline void ListTest_RegisterFilter(REFCLSID clsid, const char* name, const char* pinType, const std::string& library) {
    const std::string text = ListTest_Text(clsid);
    ListTest_SetString(HKEY_CLASSES_ROOT, std::string("Filter\\") + text, nullptr, name);
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "CLSID\\" + text));
    if (pinType) {
        ListTest_AddPin(text, "In", 0, pinType);
        ListTest_AddPin(text, "Out", 1, pinType);
    }
    if (!library.empty()) ListTest_SetString(HKEY_CLASSES_ROOT, "CLSID\\" + text + "\\InprocServer32", nullptr, library);
}

inline std::string ProbeFx_Path(const char* name) {
    return std::string(TESTFX_DIR) + "/probefx_" + name + ".so";
}

inline void ProbeFx_Register(int mode, const char* library) {
    ListTest_RegisterFilter(ProbeFx_ClassId(mode), ProbeFx_Name(mode), mode == kProbeVideo ? kListTestVideo : kListTestAudio,
                            ProbeFx_Path(library));
    if (mode == kProbeSynth)
        RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "MfxSoftSynths\\" + ListTest_Text(ProbeFx_ClassId(mode))));
}

struct ListTestNode {
    std::string name;
    DWORD flags;
    DWORD index;
};

inline std::vector<ListTestNode> ListTest_Nodes(const tKWPLUGIN_LIST_NODE* list) {
    std::vector<ListTestNode> out;
    for (; list; list = list->next) out.push_back({list->name, list->flags, list->index});
    return out;
}

// The flags of a cache entry as stored (0 when there is none).
inline DWORD ListTest_CachedFlags(REFCLSID clsid) {
    HKEY key = nullptr;
    const std::string path = std::string(KWPLUGIN_CACHE_KEY) + "\\" + ListTest_Text(clsid);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD flags = 0, type = 0, size = 4;
    RegQueryValueExA(key, "Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size);
    RegCloseKey(key);
    return flags;
}

inline KWPLUGINCACHESTATE ListTest_Evaluate() {
    KWPLUGINCACHESTATE state{};
    HKEY cache = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_READ, &cache) != ERROR_SUCCESS) return state;
    state = KwPlugIn_EvaluateCache(cache, KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT), KwPlugIn_KeyChecksum(KWPLUGIN_DX5_ROOT));
    RegCloseKey(cache);
    return state;
}

// Every test starts without a cache and without filter registrations (the tests of one file
// share their process's registry).
class ListTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* path : {"filter", "Filter", "CLSID", "MfxSoftSynths"}) KwRegDeleteKey(HKEY_CLASSES_ROOT, path);
        KwRegDeleteKey(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY);
    }
};
