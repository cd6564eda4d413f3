// The audio plug-in list's nodes and its registry cache: checksums of the system's filter
// registrations, the cache's validity, reading and writing it, the per-entry operations
// (flags, ignore classes, rename), the maker's own entries and the finishing steps. Discovery
// (enumeration, probing, the probing process) is in plugindiscovery.cpp. Runs at start-up and
// on request, on the UI thread or in the probing process; a few hundred entries at most.
#include "kernel/plugins/pluginlist.h"

#include "kernel/plugins/fxpersist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "platform/text.h"

namespace {

constexpr DWORD kCacheVersion = 4;
constexpr DWORD kNotDetermined = 0xDEADBEEF;
constexpr DWORD kKeyNameChars = 40;

// Filters that are never offered as audio effects whatever their pins say: the system's own
// filter mapper and filter category, and a filter that registers no class id at all.
const CLSID kExcluded[] = {
    {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}},
    {0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}},
};

// The maker's own effect packages. Only the program's companion package is known here; its
// library is an outside one and is found through its class registration when installed.
struct KwEntry {
    UINT nameId;
    int track;
    CLSID clsid;
    char library[32];
};
struct KwPackage {
    UINT prefixId;
    DWORD bit;
    int count;
    const KwEntry* entries;
};
constexpr UINT kCompanionPrefix = 48395;
constexpr UINT kCompanionName = 48396;
const KwEntry kCompanionEntries[] = {
    {kCompanionName, 1, {0x5A1C7E40, 0x3B2D, 0x4E61, {0x9A, 0x07, 0x2C, 0x51, 0x86, 0xD3, 0x0F, 0x44}}, "kwtrelfx.so"},
};
const KwPackage kPackages[] = {
    {kCompanionPrefix, 0x2000, 1, kCompanionEntries},
    {0, 0, 0, nullptr},
};

// A binary value of exactly `size` bytes; the stored length (0 when missing) in `stored`.
bool ReadBinary(HKEY key, const char* name, BYTE* out, DWORD size, DWORD* stored) {
    BYTE buffer[16] = {};
    DWORD type = 0, length = sizeof buffer;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, buffer, &length);
    if (stored) *stored = r == ERROR_SUCCESS || r == ERROR_MORE_DATA ? length : 0;
    if (r != ERROR_SUCCESS || type != REG_BINARY || length != size) return false;
    std::memcpy(out, buffer, size);
    return true;
}

KWPLUGINCHECKSUM ReadChecksum(HKEY key, const char* name, DWORD* stored) {
    BYTE bytes[16] = {};
    KWPLUGINCHECKSUM sum{};
    if (ReadBinary(key, name, bytes, 16, stored)) {
        for (int i = 0; i < 4; ++i)
            sum.words[i] = DWORD(bytes[4 * i]) | DWORD(bytes[4 * i + 1]) << 8 | DWORD(bytes[4 * i + 2]) << 16 |
                           DWORD(bytes[4 * i + 3]) << 24;
    }
    return sum;
}

void PutWord(BYTE* out, DWORD v) {
    out[0] = BYTE(v);
    out[1] = BYTE(v >> 8);
    out[2] = BYTE(v >> 16);
    out[3] = BYTE(v >> 24);
}

LONG WriteChecksum(HKEY key, const char* name, const KWPLUGINCHECKSUM& sum) {
    BYTE bytes[16];
    for (int i = 0; i < 4; ++i) PutWord(bytes + 4 * i, sum.words[i]);
    return RegSetValueExA(key, name, 0, REG_BINARY, bytes, 16);
}

LONG WriteMarker(HKEY key, const char* name) {
    BYTE bytes[4];
    PutWord(bytes, kNotDetermined);
    return RegSetValueExA(key, name, 0, REG_BINARY, bytes, 4);
}

DWORD ReadFlags(HKEY key) {
    DWORD flags = 0, type = 0, size = sizeof flags;
    if (RegQueryValueExA(key, "Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != 4)
        return KWPLUGIN_F_VALID;
    return flags;
}

// The default value as a display name of any length, cut to fit a node (a long name used
// to make the entry vanish).
bool ReadName(HKEY key, char name[64]) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::vector<char> text(size_t(size) + 1, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS)
        return false;
    text[size_t(got < size ? got : size)] = '\0';
    KwPlugIn_CopyName(name, text.data());
    return true;
}

// Opens the cache key for writing and creates the entry's sub key in it; the cache key must exist.
HKEY OpenEntry(REFCLSID clsid) {
    HKEY cache = nullptr, entry = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_ALL_ACCESS, &cache) != ERROR_SUCCESS)
        return nullptr;
    char text[39];
    KwPlugIn_ClsidText(clsid, text);
    if (RegCreateKeyExA(cache, text, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr) != ERROR_SUCCESS)
        entry = nullptr;
    RegCloseKey(cache);
    return entry;
}

HRESULT WriteFlags(HKEY entry, DWORD flags) {
    return RegSetValueExA(entry, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

// Reads a class's default value and its server's path; true when both read and the file exists.
bool ReadServer(REFCLSID clsid, char* name, DWORD nameSize, char* path, DWORD pathSize) {
    char key[64], text[39];
    KwPlugIn_ClsidText(clsid, text);
    std::snprintf(key, sizeof key, "CLSID\\%s", text);
    HKEY classKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return false;
    LONG size = LONG(nameSize);
    bool ok = RegQueryValueA(classKey, nullptr, name, &size) == ERROR_SUCCESS;
    name[nameSize - 1] = '\0';
    size = LONG(pathSize);
    ok = RegQueryValueA(classKey, "InprocServer32", path, &size) == ERROR_SUCCESS && ok;
    path[pathSize - 1] = '\0';
    RegCloseKey(classKey);
    return ok && KwDoesFileExist(path);
}

int CompareNames(const void* a, const void* b) {
    return lstrcmpiA((*static_cast<tKWPLUGIN_LIST_NODE* const*>(a))->name,
                     (*static_cast<tKWPLUGIN_LIST_NODE* const*>(b))->name);
}

}  // namespace

void KwPlugIn_ClsidText(REFCLSID c, char text[39]) {
    std::snprintf(text, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(c.Data1), c.Data2, c.Data3,
                  c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
}

BOOL KwPlugIn_ParseClsid(const char* text, CLSID* clsid) {
    WCHAR wide[kKeyNameChars] = {};
    if (!text || std::strlen(text) >= kKeyNameChars) return FALSE;
    for (size_t i = 0; text[i]; ++i) wide[i] = WCHAR(static_cast<unsigned char>(text[i]));
    CLSID parsed{};
    if (FAILED(CLSIDFromString(wide, &parsed))) return FALSE;
    *clsid = parsed;
    return TRUE;
}

void KwPlugIn_CopyName(char name[64], const char* text) {
    size_t n = std::strlen(text);
    if (n > KWPLUGIN_NAME_MAX) {
        n = KWPLUGIN_NAME_MAX;
        // Never leave half a character behind.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(name, text, n);
    std::memset(name + n, 0, 64 - n);
}

tKWPLUGIN_LIST_NODE* KwPlugIn_NewNode(REFCLSID clsid, DWORD flags, DWORD index, const char* name) {
    auto* node = static_cast<tKWPLUGIN_LIST_NODE*>(std::calloc(1, sizeof(tKWPLUGIN_LIST_NODE)));
    if (!node) return nullptr;
    node->type = KWPLUGIN_TYPE_AUDIOFX;
    node->index = index;
    node->flags = flags;
    node->clsid = clsid;
    KwPlugIn_CopyName(node->name, name ? name : "");
    return node;
}

BOOL KwPlugIn_IsExcluded(REFCLSID clsid) {
    for (const CLSID& c : kExcluded)
        if (c == clsid) return TRUE;
    return FALSE;
}

KWPLUGINCHECKSUM KwPlugIn_KeyChecksum(const char* path) {
    KWPLUGINCHECKSUM sum{};
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return sum;
    KwPlugIn_ForEachSubKey(key, kKeyNameChars, [&](const char* name) {
        // A name that is no class id must add nothing, or the sum is never the same twice.
        CLSID c{};
        if (!KwPlugIn_ParseClsid(name, &c)) return true;
        sum.words[0] += c.Data1;
        sum.words[1] += DWORD(c.Data2) | DWORD(c.Data3) << 16;
        sum.words[2] += DWORD(c.Data4[0]) | DWORD(c.Data4[1]) << 8 | DWORD(c.Data4[2]) << 16 | DWORD(c.Data4[3]) << 24;
        sum.words[3] += DWORD(c.Data4[4]) | DWORD(c.Data4[5]) << 8 | DWORD(c.Data4[6]) << 16 | DWORD(c.Data4[7]) << 24;
        return true;
    });
    RegCloseKey(key);
    return sum;
}

KWPLUGINCACHESTATE KwPlugIn_EvaluateCache(HKEY cache, const KWPLUGINCHECKSUM& am1, const KWPLUGINCHECKSUM& dx5) {
    KWPLUGINCACHESTATE state{};
    BYTE version[4] = {};
    DWORD stored = 0;
    DWORD v = 0;
    if (ReadBinary(cache, "Version", version, 4, &stored))
        v = DWORD(version[0]) | DWORD(version[1]) << 8 | DWORD(version[2]) << 16 | DWORD(version[3]) << 24;
    if (v < kCacheVersion) return state;
    const KWPLUGINCHECKSUM storedAm1 = ReadChecksum(cache, "CheckSumAM1", nullptr);
    const KWPLUGINCHECKSUM storedDx5 = ReadChecksum(cache, "CheckSumDX5", nullptr);
    if (!(storedAm1 == am1) || !(storedDx5 == dx5)) return state;
    state.valid = TRUE;
    auto bitsValid = [&](const char* am1Name, const char* dx5Name) {
        DWORD lenAm1 = 0, lenDx5 = 0;
        const KWPLUGINCHECKSUM a = ReadChecksum(cache, am1Name, &lenAm1);
        const KWPLUGINCHECKSUM d = ReadChecksum(cache, dx5Name, &lenDx5);
        if (lenAm1 == 4 || lenDx5 == 4) state.interrupted = TRUE;
        return a == storedAm1 && d == storedDx5 && lenAm1 == 16 && lenDx5 == 16 ? TRUE : FALSE;
    };
    state.trackValid = bitsValid("CheckSumAM1Track", "CheckSumDX5Track");
    state.automationValid = bitsValid("CheckSumAM1Automation", "CheckSumDX5Automation");
    return state;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_ReadCache(HKEY cache, tKWPLUGIN_LIST_NODE* list, LONG* count) {
    KwPlugIn_ForEachSubKey(cache, kKeyNameChars, [&](const char* keyName) {
        CLSID clsid{};
        if (!KwPlugIn_ParseClsid(keyName, &clsid)) return true;  // not an entry of ours
        HKEY entry = nullptr;
        if (RegOpenKeyExA(cache, keyName, 0, KEY_READ, &entry) != ERROR_SUCCESS) return true;
        char name[64];
        const bool named = ReadName(entry, name);
        DWORD flags = ReadFlags(entry);
        RegCloseKey(entry);
        if (!named || (flags & KWPLUGIN_F_VALID) != KWPLUGIN_F_VALID) return true;
        if (KwPlugIn_IsExcluded(clsid)) flags |= KWPLUGIN_F_IGNORED | KWPLUGIN_F_EXCL_NOTFX;
        tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(clsid, flags, DWORD(*count), name);
        if (!node) return false;
        node->next = list;
        list = node;
        ++*count;
        return true;
    });
    return list;
}

BOOL KwPlugIn_WriteCache(const tKWPLUGIN_LIST_NODE* list, const KWPLUGINCHECKSUM& am1, const KWPLUGINCHECKSUM& dx5,
                         BOOL trackDetermined, BOOL automationDetermined) {
    HKEY cache = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cache,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    auto fail = [&] {
        RegFlushKey(cache);
        RegCloseKey(cache);
        return FALSE;
    };
    LONG last = ERROR_SUCCESS;
    for (const tKWPLUGIN_LIST_NODE* n = list; n; n = n->next) {
        char text[39];
        KwPlugIn_ClsidText(n->clsid, text);
        HKEY entry = nullptr;
        if (RegCreateKeyExA(cache, text, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr) != ERROR_SUCCESS)
            return fail();
        RegSetValueExA(entry, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(n->name), DWORD(std::strlen(n->name) + 1));
        last = RegSetValueExA(entry, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n->flags), 4);
        RegCloseKey(entry);
    }
    if (last != ERROR_SUCCESS) return fail();
    // Version and checksums last: a cache cut short reads as stale.
    BYTE version[4];
    PutWord(version, kCacheVersion);
    RegSetValueExA(cache, "Version", 0, REG_BINARY, version, 4);
    WriteChecksum(cache, "CheckSumAM1", am1);
    WriteChecksum(cache, "CheckSumDX5", dx5);
    auto copies = [&](BOOL determined, const char* am1Name, const char* dx5Name) {
        if (determined) {
            WriteChecksum(cache, am1Name, am1);
            WriteChecksum(cache, dx5Name, dx5);
        } else {
            WriteMarker(cache, am1Name);
            WriteMarker(cache, dx5Name);
        }
    };
    copies(trackDetermined, "CheckSumAM1Track", "CheckSumDX5Track");
    copies(automationDetermined, "CheckSumAM1Automation", "CheckSumDX5Automation");
    RegFlushKey(cache);
    RegCloseKey(cache);
    return TRUE;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_FindNode(tKWPLUGIN_LIST_NODE* list, REFCLSID clsid) {
    for (; list; list = list->next)
        if (std::memcmp(&list->clsid, &clsid, sizeof(CLSID)) == 0) return list;
    return nullptr;
}

BOOL KwPlugIn_IsKnownEffect(REFCLSID clsid) {
    if (KwPlugIn_IsExcluded(clsid)) return FALSE;
    if (KwPlugIn_GetKwDllName(clsid, nullptr, 0)) return TRUE;
    HKEY cache = nullptr, entry = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_READ, &cache) != ERROR_SUCCESS) return FALSE;
    char text[39];
    KwPlugIn_ClsidText(clsid, text);
    const bool listed = RegOpenKeyExA(cache, text, 0, KEY_READ, &entry) == ERROR_SUCCESS;
    RegCloseKey(cache);
    if (!listed) return FALSE;
    const DWORD flags = ReadFlags(entry);
    RegCloseKey(entry);
    return (flags & KWPLUGIN_F_VALID) == KWPLUGIN_F_VALID &&
                   !(flags & (KWPLUGIN_F_REMOVED | KWPLUGIN_F_IGNORED | KWPLUGIN_F_EXCL_NOTFX))
               ? TRUE
               : FALSE;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_FreeList(tKWPLUGIN_LIST_NODE* list) {
    while (list) {
        tKWPLUGIN_LIST_NODE* next = list->next;
        std::free(list);
        list = next;
    }
    return nullptr;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_InitRemovedFlags(tKWPLUGIN_LIST_NODE* list) {
    for (; list; list = list->next) list->flags |= KWPLUGIN_F_REMOVED;
    return nullptr;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_DontQueryFirstUntested(tKWPLUGIN_LIST_NODE* list) {
    for (; list; list = list->next) {
        if ((list->flags & KWPLUGIN_F_UNTESTED) &&
            !(list->flags & (KWPLUGIN_F_NOQUERY | KWPLUGIN_F_REMOVED | KWPLUGIN_F_IGNORED))) {
            list->flags |= KWPLUGIN_F_NOQUERY;
            break;
        }
    }
    return nullptr;
}

HRESULT KwPlugIn_SetFlags(REFCLSID clsid, DWORD flags, BOOL flush) {
    HKEY entry = OpenEntry(clsid);
    if (!entry) return E_FAIL;
    HRESULT hr = WriteFlags(entry, flags);
    if (SUCCEEDED(hr) && flush) RegFlushKey(entry);
    RegCloseKey(entry);
    return hr;
}

HRESULT KwPlugIn_Ignore(REFCLSID clsid, BOOL set, DWORD classes) {
    HKEY entry = OpenEntry(clsid);
    if (!entry) return E_FAIL;
    DWORD flags = ReadFlags(entry);
    const DWORD bits = classes & KWPLUGIN_F_EXCLMASK;
    flags = set ? flags | bits : flags & ~bits;
    const HRESULT hr = WriteFlags(entry, flags);
    RegCloseKey(entry);
    return hr;
}

HRESULT KwPlugIn_Rename(REFCLSID clsid, LPCSTR name) {
    HKEY entry = OpenEntry(clsid);
    if (!entry) return E_FAIL;
    const char* text = name ? name : "";
    const LONG r =
        RegSetValueExA(entry, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
    RegCloseKey(entry);
    return r == ERROR_SUCCESS ? S_OK : E_FAIL;
}

namespace {

tKWPLUGIN_LIST_NODE* AddKwEntriesTo(tKWPLUGIN_LIST_NODE* list, LONG* count, DWORD request) {
    if (!(request & KWPLUGINLIST_PACKAGES)) return list;
    const bool installedOnly = request & KWPLUGINLIST_INSTALLEDONLY;
    const bool doRegister = request & KWPLUGINLIST_REGISTER;
    std::vector<std::string> libraries;  // sorted without regard to case
    for (const KwPackage* p = kPackages; p->bit; ++p) {
        if (!(request & p->bit)) continue;
        for (int e = 0; e < p->count; ++e) {
            const KwEntry& entry = p->entries[e];
            if (KwPlugIn_FindNode(list, entry.clsid)) continue;
            std::string name = std::string(kwf::KernelString(p->prefixId)) + kwf::KernelString(entry.nameId);
            char registered[260] = {}, path[260] = {};
            const bool installed = ReadServer(entry.clsid, registered, sizeof registered, path, sizeof path);
            if (registered[0]) name = registered;
            if (installed && doRegister) {
                size_t lo = 0, hi = libraries.size();
                while (lo < hi) {
                    const size_t mid = (lo + hi) / 2;
                    if (lstrcmpiA(libraries[mid].c_str(), path) < 0) lo = mid + 1;
                    else hi = mid;
                }
                if (lo == libraries.size() || lstrcmpiA(libraries[lo].c_str(), path) != 0)
                    libraries.insert(libraries.begin() + std::ptrdiff_t(lo), path);
            }
            if (!installed && installedOnly) continue;
            tKWPLUGIN_LIST_NODE* node =
                KwPlugIn_NewNode(entry.clsid, KWPLUGIN_F_VALID | (entry.track == 1 ? KWPLUGIN_F_TRACK : 0), 0, name.c_str());
            if (!node) return list;
            node->next = list;
            list = node;
            ++*count;
        }
    }
    for (const std::string& library : libraries) KwSelfRegister_Register(library.c_str(), FALSE);
    return list;
}

}  // namespace

tKWPLUGIN_LIST_NODE* KwPlugIn_AddKwEntries(LONG* count, DWORD request) {
    LONG n = 0;
    tKWPLUGIN_LIST_NODE* list = AddKwEntriesTo(nullptr, &n, request);
    if (count) *count = n;
    return list;
}

BOOL KwPlugIn_GetKwDllName(REFCLSID clsid, LPSTR buffer, int size) {
    for (const KwPackage* p = kPackages; p->bit; ++p) {
        for (int e = 0; e < p->count; ++e) {
            if (!(p->entries[e].clsid == clsid)) continue;
            if (buffer && size > 0) {
                std::strncpy(buffer, p->entries[e].library, size_t(size));
                buffer[size - 1] = '\0';
            }
            return TRUE;
        }
    }
    return FALSE;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_FinishList(tKWPLUGIN_LIST_NODE* list, DWORD request, LONG* count) {
    const DWORD excluded = request & KWPLUGIN_F_EXCLMASK;
    LONG n = 0;
    tKWPLUGIN_LIST_NODE** link = &list;
    while (*link) {
        tKWPLUGIN_LIST_NODE* node = *link;
        if ((node->flags & (KWPLUGIN_F_REMOVED | KWPLUGIN_F_IGNORED)) || (node->flags & excluded)) {
            *link = node->next;
            std::free(node);
        } else {
            link = &node->next;
            ++n;
        }
    }
    list = AddKwEntriesTo(list, &n, request);
    std::vector<tKWPLUGIN_LIST_NODE*> nodes;
    try {
        nodes.reserve(size_t(n));
    } catch (...) {
        if (count) *count = n;
        return list;  // unsorted rather than lost
    }
    for (tKWPLUGIN_LIST_NODE* node = list; node; node = node->next) nodes.push_back(node);
    if (!nodes.empty()) std::qsort(nodes.data(), nodes.size(), sizeof nodes[0], CompareNames);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->index = DWORD(i);
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    }
    if (count) *count = LONG(nodes.size());
    return nodes.empty() ? nullptr : nodes[0];
}

HRESULT KwPlugIn_MarkNoQuery(REFCLSID clsid) {
    HKEY entry = OpenEntry(clsid);
    if (!entry) return E_FAIL;
    const HRESULT hr = WriteFlags(entry, ReadFlags(entry) | KWPLUGIN_F_NOQUERY);
    if (SUCCEEDED(hr)) RegFlushKey(entry);
    RegCloseKey(entry);
    return hr;
}
