// Discovery of the video plug-ins: the transforms registered under the image-transform category
// (and, in non-shared mode, the objects of the plug-in libraries in one folder), classified by
// asking or trying each one, kept in a settings cache that stays in use until the set of classes
// or their server files change.
//
// Staleness is a 64-bit hash of the sorted (class id, server path, modification time, size) of
// every class: registry and file facts only, so a current cache is read without making any
// plug-in. Probing runs each plug-in's code under the kernel's fault guard; the class being
// probed is written to the cache first ("never came back") and cleared after, so a class that
// faults, or takes the process down, is excluded from every later scan.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/imaging/vfx/vfx_internal.h"
#include "kernel/plugins/comhelpers.h"
#include "platform/registry.h"

namespace {

// Turns registered classes and library objects into a list of classified records. A listing first
// runs any pending adapter registration, so that what it registers counts, then opens the cache
// that fits the current mode and compares the stored hash with a fresh one. On a match the records
// are read back; otherwise the candidates are probed and the cache is rewritten. The mode lives in
// g_nonShared, which the checksum, the scan, the cache opening and the object creation consult, so
// it has to be set before listing. The lists handed out belong to the caller.
constexpr const char* kCacheApp = "DXImageTransCache";
constexpr const char* kCacheSub = "Plug-In Description";
constexpr LONG kChecksumId = 0;
constexpr LONG kInfoOnlyId = 1;
constexpr LONG kCountId = 2;
// Record i is stored under id 3 + i, after the checksum, the info-only flag and the count, so a
// new fixed id below this one would need the records to move.
constexpr LONG kFirstRecordId = 3;
// Beside the records, far above any record's id: the classes excluded after a fault, and the
// class being probed.
constexpr LONG kExcludedListId = 1000000;
constexpr LONG kProbingId = 1000001;
constexpr ULONGLONG kHashTag = 0x3436485846564B57ull;  // "WKVFXH64": the hash form of the checksum

// One object of a non-shared plug-in library.
struct MapEntry {
    CLSID clsid;
    GUID category;
    char name[260];
    // The dlopen handle, used to find DllGetClassObject when an object is created and to learn the
    // library's path for the checksum.
    void* module;
};

// State of the non-shared mode. The map is owned here and freed by DestroyMap. The parent key is
// only kept, never closed here, and is used whenever the cache is opened, so it has to stay open
// while the mode is on. With exclusive set, the registered category classes are left out of both
// the checksum and the scan.
struct NonShared {
    std::string folder;
    tKWLIST* map = nullptr;
    HKWMETRIC parent = nullptr;
    BOOL exclusive = FALSE;
};
NonShared g_nonShared;

MapEntry* Entry(tKWLIST* map, LONG i) {
    return static_cast<MapEntry*>(KwList_ItemPtr(map, i));
}

tKWVIDEOPLUGININFO* Record(tKWLIST* list, LONG i) {
    return static_cast<tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i));
}

// The text form of a class id, with its braces or without them; its length (0 when the buffer
// is too small).
int KwVideoPlugin_GuidToText(REFGUID id, char* buffer, int size, BOOL braces) {
    char text[40];
    // With a size of zero or less nothing is written at all, since there is no room even for a
    // terminator; in the other failures the buffer becomes an empty string.
    if (size <= 0 || PlatformGuidToStringA(id, text, sizeof text) == 0) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    const char* from = braces ? text : text + 1;
    // The braced form has 38 characters and the bare one 36, terminator not counted. A 38-byte
    // buffer therefore holds the bare form but fails for the braced one, which needs 39.
    const int n = braces ? 38 : 36;
    if (n >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, from, size_t(n));
    buffer[n] = '\0';
    return n;
}

void KwVideoPlugin_GuidText(REFGUID id, char (&text)[40]) {
    KwVideoPlugin_GuidToText(id, text, sizeof text, TRUE);
}

std::string ServerPath(REFCLSID clsid) {
    char text[40], key[96], path[261] = {};
    KwVideoPlugin_GuidText(clsid, text);
    std::snprintf(key, sizeof key, "CLSID\\%s\\InprocServer32", text);
    // One byte less than the zero-filled buffer, so the path ends in a zero even if the registry
    // fills all 260 bytes it is offered.
    LONG size = 260;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key, path, &size) != ERROR_SUCCESS) return {};
    path[260] = '\0';
    return path;
}

// Reads the default value of the class's registry key as its display name. A class without one
// gets an empty name, not an error. The size must be at least 1, because the first and last bytes
// are written unconditionally.
void KwVideoPlugin_GetClassName(char* buffer, int size, REFCLSID clsid) {
    buffer[0] = '\0';
    char text[40], key[64];
    KwVideoPlugin_GuidText(clsid, text);
    std::snprintf(key, sizeof key, "CLSID\\%s", text);
    LONG n = size;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key, buffer, &n) != ERROR_SUCCESS) buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

// The classes the category manager lists (none when it cannot be had).
std::vector<CLSID> CategoryClasses() {
    std::vector<CLSID> out;
    ICatInformation* cat = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(&cat))) ||
        !cat)
        return out;
    IEnumCLSID* e = nullptr;
    if (SUCCEEDED(cat->EnumClassesOfCategories(1, &CATID_DXImageTransform, 0, nullptr, &e)) && e) {
        CLSID id{};
        ULONG n = 0;
        while (e->Next(1, &id, &n) == S_OK && n == 1) out.push_back(id);
        e->Release();
    }
    cat->Release();
    return out;
}

// ---- the checksum -------------------------------------------------------------------------------

struct Fact {
    CLSID clsid;
    std::string path;
    LONGLONG mtime;
    LONGLONG size;
};

ULONGLONG Fnv(ULONGLONG h, const void* data, size_t n) {
    const auto* p = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < n; ++i) {
        // Xor before multiply, the FNV-1a order; the product wraps at 64 bits. Changing either
        // step changes the hashes and so makes the stored caches stale.
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// What tells whether a class's server changed: its file, modification time and size.
Fact KwVideoPlugin_GetServerDate(REFCLSID clsid, const std::string& path) {
    // A class with no server path, or whose file cannot be found, keeps -1 for both facts. It
    // still enters the hash, so the file appearing later counts as a change.
    Fact f{clsid, path, -1, -1};
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        // Whole nanoseconds, so two writes within one second can still differ: 5 s and 20 ns give
        // 5000000020.
        f.mtime = LONGLONG(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        f.size = LONGLONG(st.st_size);
    }
    return f;
}

// Gets the library's file from the address of its DllGetClassObject export, as the map stores only
// the handle. Without that export the path is empty and the time and size facts stay -1. The first
// parameter is ignored.
std::string ModulePath(void* module, const MapEntry& e) {
    (void)module;
    Dl_info info{};
    void* symbol = e.module ? dlsym(e.module, "DllGetClassObject") : nullptr;
    if (symbol && dladdr(symbol, &info) && info.dli_fname) return info.dli_fname;
    return {};
}

ULONGLONG KwVideoPlugin_ComputeChecksum() {
    std::vector<Fact> facts;
    if (KwVideoPlugin_IsNonShared()) {
        tKWLIST* map = g_nonShared.map;
        // Objects of any category are hashed here, though the scan considers only image
        // transforms, so a change to a library holding other objects also leads to a new scan.
        for (LONG i = 0; i < map->nItems; ++i) facts.push_back(KwVideoPlugin_GetServerDate(Entry(map, i)->clsid, ModulePath(nullptr, *Entry(map, i))));
    }
    if (!(KwVideoPlugin_IsNonShared() && g_nonShared.exclusive))
        for (const CLSID& id : CategoryClasses()) facts.push_back(KwVideoPlugin_GetServerDate(id, ServerPath(id)));
    // The id decides first and the path breaks ties, so the hash does not depend on the order in
    // which classes were listed. Unsorted, the same set in another order would look changed.
    std::sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) {
        const int c = std::memcmp(&a.clsid, &b.clsid, sizeof a.clsid);
        if (c != 0) return c < 0;
        return a.path < b.path;
    });
    ULONGLONG h = 0xCBF29CE484222325ull;
    for (const Fact& f : facts) {
        h = Fnv(h, &f.clsid, sizeof f.clsid);
        // The terminating zero is hashed too: it marks where the path ends and the time begins,
        // and an empty path still adds one byte.
        h = Fnv(h, f.path.c_str(), f.path.size() + 1);
        h = Fnv(h, &f.mtime, sizeof f.mtime);
        h = Fnv(h, &f.size, sizeof f.size);
    }
    return h;
}

// ---- classes excluded after a fault -------------------------------------------------------------

bool Contains(const std::vector<CLSID>& v, REFCLSID id) {
    return std::find(v.begin(), v.end(), id) != v.end();
}

std::vector<CLSID> ReadExcluded(HKWMETRIC cache) {
    // At most this many are kept; a longer or damaged list is read as none.
    constexpr DWORD kMostExcluded = 1024;
    std::vector<CLSID> out(kMostExcluded);
    DWORD size = 0;
    if (KwGetMetricBinaryEx(cache, kExcludedListId, out.data(), DWORD(out.size() * sizeof(CLSID)), &size) != S_OK ||
        size % sizeof(CLSID) != 0)
        size = 0;
    // The size is in bytes and a CLSID takes 16, so 48 bytes leave three entries; a failed read
    // leaves none.
    out.resize(size / sizeof(CLSID));
    // A class that was being probed when the process ended never came back.
    CLSID probing{};
    DWORD got = 0;
    if (KwGetMetricBinaryEx(cache, kProbingId, &probing, sizeof probing, &got) == S_OK && got == sizeof probing)
        out.push_back(probing);
    return out;
}

// Drops duplicates and keeps the first 1024 classes. That limit has to match the one in
// ReadExcluded, which treats a longer list as empty. An empty result deletes the value instead of
// storing zero bytes.
void WriteExcluded(HKWMETRIC cache, const std::vector<CLSID>& excluded) {
    std::vector<CLSID> unique;
    for (const CLSID& id : excluded)
        if (!Contains(unique, id) && unique.size() < 1024) unique.push_back(id);
    if (unique.empty()) KwDeleteMetric(cache, kExcludedListId, KWMETRIC_BINARY);
    else KwSetMetricBinary(cache, kExcludedListId, unique.data(), DWORD(unique.size() * sizeof(CLSID)));
}

// Written before the plug-in's code runs, cleared after it came back.
void MarkProbing(HKWMETRIC cache, const CLSID* clsid) {
    if (clsid) KwSetMetricBinary(cache, kProbingId, clsid, sizeof *clsid);
    else KwDeleteMetric(cache, kProbingId, KWMETRIC_BINARY);
}

// ---- probing ------------------------------------------------------------------------------------

IDXSurface* KwVideoPlugin_CreateTestSurface(IDXSurfaceFactory* factory) {
    DXBNDS b{};
    b.eType = DXBT_DISCRETE;
    b.u.D[0] = {0, 16};
    b.u.D[1] = {0, 16};
    b.u.D[2] = {0, 1};
    b.u.D[3] = {0, 1};
    IDXSurface* s = nullptr;
    if (FAILED(factory->CreateSurface(nullptr, nullptr, &DDPF_ARGB32, &b, 1, nullptr, IID_IDXSurface,
                                      reinterpret_cast<void**>(&s))))
        return nullptr;
    return s;
}

HRESULT KwVideoPlugin_ProbeTransform(REFCLSID clsid, IDXTransformFactory* factory, tKWVIDEOPLUGININFO* record, BOOL infoOnly) {
    // Zero means not usable. It is set first so that every early return leaves a record the scan
    // drops; the scan looks at the kind, not at the HRESULT.
    record->kind = 0;
    IDXTransform* t = nullptr;
    HRESULT hr = factory->CreateTransform(nullptr, 0, nullptr, 0, nullptr, nullptr, clsid, IID_IDXTransform,
                                          reinterpret_cast<void**>(&t));
    if (FAILED(hr)) return hr;
    if (!t) return E_NOINTERFACE;
    IKwVideoEffectInfo* info = nullptr;
    if (SUCCEEDED(kwvfx::Query(t, IID_IKwVideoEffectInfo, &info))) {
        tKWVIDEOEFFECTDESC desc{};
        hr = info->GetInfo(&desc, sizeof desc);
        info->Release();
        if (SUCCEEDED(hr)) KwVideoPlugin_InfoToRecord(record, desc);
        DWORD misc = 0;
        // The in-place flag overrides the kind taken from the description: a transform describing
        // itself as 2 is recorded as 1 when it can work in place.
        if (SUCCEEDED(t->GetMiscFlags(&misc)) && (misc & DXTMF_INPLACE_OPERATION)) record->kind = 1;
        t->Release();
        return hr;
    }
    // In an info-only scan a class that does not describe itself is dropped here, before any test
    // surface is made or Setup is tried.
    if (infoOnly) {
        t->Release();
        return E_NOINTERFACE;
    }
    IDXSurfaceFactory* surfaces = nullptr;
    hr = kwvfx::Query(factory, IID_IDXSurfaceFactory, &surfaces);
    if (SUCCEEDED(hr)) {
        IDXEffect* effect = nullptr;
        // A transform without IDXEffect is accepted only if it is itself a surface. It then
        // produces its image from no input, which is kind 11.
        if (FAILED(kwvfx::Query(t, IID_IDXEffect, &effect))) {
            IDXSurface* procedural = nullptr;
            hr = kwvfx::Query(t, IID_IDXSurface, &procedural);
            if (SUCCEEDED(hr)) {
                record->kind = 11;
                record->inputsMax = record->inputsMin = 0;
                procedural->Release();
            }
        } else {
            LONG caps = 0;
            hr = effect->get_Capabilities(&caps);
            IDXSurface* s[3] = {};
            if (SUCCEEDED(hr)) {
                for (auto& one : s) one = KwVideoPlugin_CreateTestSurface(surfaces);
            }
            if (SUCCEEDED(hr) && s[0] && s[1] && s[2]) {
                IUnknown* two[2] = {s[0], s[1]};
                IUnknown* out[1] = {s[2]};
                // The trials go from most inputs to fewest, and the first Setup that succeeds
                // decides: two inputs give kind 5, one gives 2, none gives 1. A transform
                // accepting only one input fails here, is reset, passes the next call and gets
                // kind 2 with both input limits at 1. If all three fail, the kind stays 0.
                if (SUCCEEDED(t->Setup(two, 2, out, 1, 0))) {
                    record->kind = 5;
                    record->inputsMax = record->inputsMin = 2;
                } else {
                    t->Setup(nullptr, 0, nullptr, 0, 0);
                    if (SUCCEEDED(t->Setup(two, 1, out, 1, 0))) {
                        record->kind = 2;
                        record->inputsMax = record->inputsMin = 1;
                    } else {
                        t->Setup(nullptr, 0, nullptr, 0, 0);
                        if (SUCCEEDED(t->Setup(nullptr, 0, out, 1, 0))) {
                            record->kind = 1;
                            record->inputsMax = record->inputsMin = 0;
                        }
                    }
                }
                // Setup with no inputs and outputs detaches the transform from the test surfaces,
                // so it does not go on holding them when they are released below.
                t->Setup(nullptr, 0, nullptr, 0, 0);
            }
            for (auto* one : s)
                if (one) one->Release();
            effect->Release();
        }
        surfaces->Release();
    }
    t->Release();
    return hr;
}

// Probes one class under the fault guard; false when its code faulted.
bool GuardedProbe(HKWMETRIC cache, REFCLSID clsid, IDXTransformFactory* factory, tKWVIDEOPLUGININFO* record,
                  BOOL infoOnly) {
    MarkProbing(cache, &clsid);
    KwPlugIn_ResetFpu();
    // The probe's HRESULT is dropped on purpose of the return type: the result says only whether
    // the code came back, and the record's kind says whether the class is usable.
    const BOOL ok = KwPlugIn_Guarded([&] { KwVideoPlugin_ProbeTransform(clsid, factory, record, infoOnly); });
    MarkProbing(cache, nullptr);
    return ok;
}

// Builds a new list in two passes, library objects first and registered classes second, and passes
// each candidate through the same filter. On success the caller owns the list; on failure the
// output stays null.
HRESULT KwVideoPlugin_ScanPlugins(HKWMETRIC cache, tKWLIST** out, BOOL infoOnly) {
    *out = nullptr;
    IDXTransformFactory* factory = nullptr;
    HRESULT hr = kwvfx::CreateHostFactory(kwvfx::NonSharedObjectMap(), &factory);
    if (FAILED(hr)) return hr;
    tKWLIST* list = nullptr;
    hr = KwList_CreateExZ(&list, sizeof(tKWVIDEOPLUGININFO), 8, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) {
        factory->Release();
        return hr;
    }
    std::vector<CLSID> excluded = ReadExcluded(cache);
    auto consider = [&](REFCLSID clsid, const char* name) {
        if (Contains(excluded, clsid)) return;
        tKWVIDEOPLUGININFO record{};
        record.clsid = clsid;
        // Adding the class to the exclusions at once also keeps the second pass from running it
        // again if it is registered as well as supplied by a library.
        if (!GuardedProbe(cache, clsid, factory, &record, infoOnly)) {
            excluded.push_back(clsid);
            return;
        }
        if (record.kind == 0) return;
        // Library objects bring their own name; registered classes arrive with null and have
        // theirs looked up in the registry.
        if (name) std::snprintf(record.name, sizeof record.name, "%s", name);
        else KwVideoPlugin_GetClassName(record.name, sizeof record.name, clsid);
        KwList_InsertList(list, list->nItems, &record, 1);
    };
    if (KwVideoPlugin_IsNonShared()) {
        tKWLIST* map = g_nonShared.map;
        for (LONG i = 0; i < map->nItems; ++i) {
            const MapEntry e = *Entry(map, i);
            if (e.category == CATID_DXImageTransform) consider(e.clsid, e.name);
        }
    }
    if (!(KwVideoPlugin_IsNonShared() && g_nonShared.exclusive)) {
        for (const CLSID& id : CategoryClasses()) {
            bool supplied = false;
            // The check is against the list, not the map, so the library's object wins over a
            // registered one only if it was accepted. One that ended with kind 0 does not block
            // the registered class.
            for (LONG i = 0; i < list->nItems && !supplied; ++i) supplied = Record(list, i)->clsid == id;
            if (!supplied) consider(id, nullptr);
        }
    }
    WriteExcluded(cache, excluded);
    factory->Release();
    *out = list;
    return S_OK;
}

// In non-shared mode the cache is a subkey, DXImageTransCache.1, of the key the caller supplied.
// If that cannot be opened the result is null; there is no fall-back to the shared cache, which
// describes a different set of classes. The caller closes the key.
HKWMETRIC OpenCache(bool shared) {
    HKWMETRIC cache = nullptr;
    if (!shared && KwVideoPlugin_IsNonShared()) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "%s.%d", kCacheApp, 1);
        if (FAILED(KwMetric_OpenSubKey(&cache, g_nonShared.parent, sub))) cache = nullptr;
    } else if (FAILED(KwMetric_Open(&cache, kCacheApp, 1, kCacheSub))) {
        cache = nullptr;
    }
    return cache;
}

bool ReadRecord(HKWMETRIC cache, LONG id, tKWVIDEOPLUGININFO* record) {
    DWORD got = 0;
    // The stored size must match the structure exactly, so records written with a different layout
    // of another size count as unreadable and lead to a rescan.
    if (KwGetMetricBinaryEx(cache, id, record, sizeof *record, &got) != S_OK || got != sizeof *record) return false;
    record->name[sizeof record->name - 1] = '\0';
    return true;
}

}  // namespace

namespace kwvfx {

// Lends the map without giving up ownership. The pointer is good until the mode is next set, which
// destroys the list.
tKWLIST* NonSharedObjectMap() {
    return KwVideoPlugin_IsNonShared() ? g_nonShared.map : nullptr;
}

}  // namespace kwvfx

bool KwVideoPlugin_IsNonShared() {
    // All three are needed. With a null parent key the mode counts as off even though a map was
    // loaded, and callers that see true here can use the map without a null check.
    return !g_nonShared.folder.empty() && g_nonShared.map && g_nonShared.parent;
}

// Translates a transform's own description into a record. Kinds 2, 5 and 11 pass unchanged, 10
// becomes 12, and any other value becomes 0, which the scan rejects. Word 4 is the smallest number
// of inputs and word 5 the largest.
void KwVideoPlugin_InfoToRecord(tKWVIDEOPLUGININFO* record, const tKWVIDEOEFFECTDESC& desc) {
    switch (desc.words[0]) {
        case 2:
        case 5:
        case 11:
            record->kind = desc.words[0];
            break;
        case 10:
            record->kind = 12;
            break;
        default:
            record->kind = 0;
    }
    record->word2 = desc.words[2];
    record->word3 = desc.words[3];
    record->inputsMax = desc.words[5];
    record->inputsMin = desc.words[4];
    record->capabilities = desc.words[6];
}


// Serves the list from the cache if it is current, else scans and rewrites it. A failed scan
// returns FALSE before anything but the probing state is touched, so the old checksum and records
// remain.
BOOL KwVideoPlugin_SmartEnum(tKWLIST** list, HKWMETRIC cache, BOOL force, BOOL infoOnly) {
    if (!list) return FALSE;
    *list = nullptr;
    ULONGLONG stored[2] = {};
    DWORD storedSize = 0;
    if (KwGetMetricBinaryEx(cache, kChecksumId, stored, sizeof stored, &storedSize) != S_OK) storedSize = 0;
    const LONG storedInfoOnly = KwGetMetric(cache, kInfoOnlyId);
    const LONG oldCount = std::max<LONG>(0, KwGetMetric(cache, kCountId));
    // Taken before the scan: if a server file changes while plug-ins are being probed, the older
    // hash is stored and the next call sees a mismatch.
    const ULONGLONG hash = KwVideoPlugin_ComputeChecksum();
    // The hash, its tag and the info-only mode must all match. A count of zero is never current,
    // so a scan that found nothing is repeated on the next call.
    const bool valid = storedSize == sizeof stored && stored[0] == hash && stored[1] == kHashTag && oldCount != 0 &&
                       storedInfoOnly == (infoOnly ? 1 : 0) && !force;
    if (valid) {
        if (FAILED(KwList_CreateExZ(list, sizeof(tKWVIDEOPLUGININFO), oldCount, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0,
                                    0, 0)))
            return TRUE;
        for (LONG i = 0; i < oldCount; ++i) {
            tKWVIDEOPLUGININFO record{};
            if (!ReadRecord(cache, kFirstRecordId + i, &record)) {
                KwList_Destroy(*list);
                *list = nullptr;
                // One unreadable record discards the whole cached list. The forced call cannot
                // take this path again, so the recursion is at most one level deep.
                return KwVideoPlugin_SmartEnum(list, cache, TRUE, infoOnly);
            }
            KwList_InsertList(*list, (*list)->nItems, &record, 1);
        }
        return TRUE;
    }
    tKWLIST* fresh = nullptr;
    if (FAILED(KwVideoPlugin_ScanPlugins(cache, &fresh, infoOnly))) return FALSE;
    // A class whose name changed since the previous cache is marked.
    for (LONG i = 0; i < fresh->nItems; ++i) {
        // The old records are read here, before the loop below overwrites the same ids. The flag
        // is stored with the new record, so it stays until another scan.
        tKWVIDEOPLUGININFO* r = Record(fresh, i);
        for (LONG j = 0; j < oldCount; ++j) {
            tKWVIDEOPLUGININFO old{};
            if (!ReadRecord(cache, kFirstRecordId + j, &old) || old.clsid != r->clsid) continue;
            if (KwStrNCompare(old.name, r->name, 260) != 0) r->flags |= 0x1;
            break;
        }
    }
    const ULONGLONG checksum[2] = {hash, kHashTag};
    KwSetMetricBinary(cache, kChecksumId, checksum, sizeof checksum);
    KwSetMetric(cache, kInfoOnlyId, infoOnly ? 1 : 0);
    KwSetMetric(cache, kCountId, fresh->nItems);
    for (LONG i = 0; i < fresh->nItems; ++i)
        KwSetMetricBinary(cache, kFirstRecordId + i, Record(fresh, i), sizeof(tKWVIDEOPLUGININFO));
    // Removes what a longer previous list left behind: going from five records to three deletes
    // ids 6 and 7.
    for (LONG i = fresh->nItems; i < oldCount; ++i) KwDeleteMetric(cache, kFirstRecordId + i, KWMETRIC_BINARY);
    *list = fresh;
    return TRUE;
}

namespace {
void RegisterAdapters();
}

// TRUE means only that the cache could be opened; the list can still be null if the scan failed,
// so callers check both, as KwVideoPlugin_IsKnownClass does. They also destroy the list.
BOOL KwVideoPlugin_EnumeratePlugins(tKWLIST** list, BOOL infoOnly) {
    if (!list) return FALSE;
    *list = nullptr;
    // Has to come before the checksum is computed, or classes the adapters register would be
    // missed until the next listing.
    RegisterAdapters();
    HKWMETRIC cache = OpenCache(false);
    if (!cache) return FALSE;
    KwVideoPlugin_SmartEnum(list, cache, FALSE, infoOnly);
    KwMetric_Close(cache);
    return TRUE;
}

// Goes through a full listing, so the call can probe plug-ins when the cache is stale.
BOOL KwVideoPlugin_IsKnownClass(REFCLSID clsid) {
    tKWLIST* list = nullptr;
    if (!KwVideoPlugin_EnumeratePlugins(&list, FALSE) || !list) return FALSE;
    bool known = false;
    for (LONG i = 0; i < list->nItems && !known; ++i) known = Record(list, i)->clsid == clsid;
    KwList_Destroy(list);
    return known ? TRUE : FALSE;
}

// Renames a class in the registry and in the shared cache. Names are not part of the checksum, so
// a registry change alone would leave the old name in a cache that still counts as current. A
// class absent from the cache is not an error.
HRESULT KwVideoPlugin_SetDescription(const char* text, int length, REFCLSID clsid) {
    if (!text || length < 0) return E_INVALIDARG;
    char id[40], key[64];
    KwVideoPlugin_GuidText(clsid, id);
    std::snprintf(key, sizeof key, "CLSID\\%s", id);
    RegSetValueA(HKEY_CLASSES_ROOT, key, REG_SZ, text, DWORD(length));
    HKWMETRIC cache = nullptr;
    HRESULT hr = KwMetric_Open(&cache, kCacheApp, 1, kCacheSub);
    if (FAILED(hr)) return hr;
    const LONG count = KwGetMetric(cache, kCountId);
    for (LONG i = 0; i < count; ++i) {
        tKWVIDEOPLUGININFO record{};
        if (!ReadRecord(cache, kFirstRecordId + i, &record) || record.clsid != clsid) continue;
        // Cleared first so that a shorter name leaves no tail of the old one; copying at most one
        // byte less than the field keeps the terminator.
        std::memset(record.name, 0, sizeof record.name);
        std::memcpy(record.name, text, size_t(std::min(length, int(sizeof record.name) - 1)));
        hr = KwSetMetricBinary(cache, kFirstRecordId + i, &record, sizeof record);
        break;
    }
    KwMetric_Close(cache);
    return hr;
}

// ---- non-shared mode ----------------------------------------------------------------------------

namespace {

// Frees the list and resets every field, which puts the process back in shared mode. The libraries
// themselves are not closed.
void DestroyMap() {
    if (g_nonShared.map) KwList_Destroy(g_nonShared.map);
    g_nonShared = NonShared{};
}

// The folders the program's own code lives in (and below): the only ones the kernel loads
// plug-in libraries from itself. A test program that carries the kernel code and runs as the
// program does names the program's folder for it.
bool IsProgramFolder(const std::string& folder) {
    std::string own = kwdrv::DriverBaseFolderForTests();
    if (own.empty()) {
        char self[PATH_MAX];
        const DWORD n = GetModuleFileNameA(kwf::KernelModule(), self, sizeof self);
        if (!n || n >= sizeof self) return false;
        own.assign(self, n);
        own.resize(own.find_last_of('/') == std::string::npos ? 0 : own.find_last_of('/'));
    }
    char base[PATH_MAX], wanted[PATH_MAX];
    // Both paths are resolved first, so links and ".." steps are compared by where they lead. A
    // folder that does not exist cannot be resolved and is refused.
    if (!realpath(own.empty() ? "." : own.c_str(), base) || !realpath(folder.c_str(), wanted)) return false;
    const size_t n = std::strlen(base);
    // The character after the prefix must end the path or start a subfolder: with base /opt/app,
    // /opt/app/fx matches but /opt/app2 does not.
    return std::strncmp(base, wanted, n) == 0 && (wanted[n] == '\0' || wanted[n] == '/');
}

bool WorldWritable(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined counts as writable by anybody, so callers refuse it. Mode
    // 0777 gives true, 0755 false.
    return stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWOTH);
}

using EnumObjectsFn = HRESULT (*)(ULONG index, GUID* category, CLSID* clsid, char* name, ULONG nameSize);

// Adds a library's objects to the map. A file that is refused, does not load or lacks
// DllEnumObjects returns S_OK, so it does not stop the rest of the folder; only a failed insertion
// is reported.
HRESULT KwVideoPlugin_LoadObjectLibrary(const std::string& path, tKWLIST* map) {
    if (WorldWritable(path)) return S_OK;
    // Kept mapped after dlclose (see the adapters below).
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return S_OK;
    auto enumObjects = reinterpret_cast<EnumObjectsFn>(dlsym(module, "DllEnumObjects"));
    if (!enumObjects) {
        dlclose(module);
        return S_OK;
    }
    for (ULONG i = 0;; ++i) {
        MapEntry e{};
        // The index runs from 0 until the library returns anything but zero, so S_FALSE ends the
        // list just as an error does.
        if (enumObjects(i, &e.category, &e.clsid, e.name, sizeof e.name) != 0) break;
        e.name[sizeof e.name - 1] = '\0';
        e.module = module;
        const HRESULT hr = KwList_InsertList(map, map->nItems, &e, 1);
        if (FAILED(hr)) return hr;
    }
    return S_OK;  // the library stays loaded for the life of the process
}

}  // namespace

HRESULT KwVideoPlugin_SetToNonSharedMode(const char* folder, HKWMETRIC parent, BOOL exclusive) {
    // The old mode ends before the new folder is checked, so a refused folder leaves shared mode
    // on, not the earlier folder. A null folder is the way to switch back.
    DestroyMap();
    if (!folder) return S_OK;
    std::string dir = folder;
    if (dir.size() > 259) dir.resize(259);
    if (dir.empty() || dir.back() != '/') dir += '/';
    // Only the program's own folders, and never one anybody may write into.
    if (!IsProgramFolder(dir) || WorldWritable(dir)) return E_ACCESSDENIED;
    tKWLIST* map = nullptr;
    HRESULT hr = KwList_CreateExZ(&map, sizeof(MapEntry), 4, 8, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) return hr;
    g_nonShared.folder = dir;
    g_nonShared.map = map;
    g_nonShared.parent = parent;
    g_nonShared.exclusive = exclusive;
    DIR* d = opendir(dir.c_str());
    if (!d) return S_OK;
    std::vector<std::string> files;
    while (dirent* ent = readdir(d)) {
        const std::string name = ent->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(name);
    }
    closedir(d);
    // Directory order is not defined. Sorting fixes the map's order, and so which library wins
    // when two supply the same class: a.so comes before b.so.
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
        hr = KwVideoPlugin_LoadObjectLibrary(dir + name, map);
        if (FAILED(hr)) {
            DestroyMap();
            return hr;
        }
    }
    return S_OK;
}

// Creates an object from the given map, or from the current non-shared one if none is given.
// S_FALSE means the map cannot supply the class; as it passes SUCCEEDED, callers must compare for
// S_OK or check the output. The first entry with the class id decides, and later duplicates are
// not tried.
HRESULT KwCoCreateInstanceFromObjectMap(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** out,
                                        tKWLIST* map) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!map) map = kwvfx::NonSharedObjectMap();
    if (!map || map->nItems == 0) return S_FALSE;
    for (LONG i = 0; i < map->nItems; ++i) {
        const MapEntry* e = Entry(map, i);
        if (e->clsid != clsid) continue;
        if (!e->module) return S_FALSE;
        auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(e->module, "DllGetClassObject"));
        if (!get) return S_FALSE;
        IClassFactory* factory = nullptr;
        HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        if (!factory) return E_NOINTERFACE;
        hr = factory->CreateInstance(outer, riid, out);
        factory->Release();
        if (FAILED(hr)) *out = nullptr;
        return hr;
    }
    return S_FALSE;
}

// ---- adapters the program brings ----------------------------------------------------------------

namespace {

std::string g_adapterFolder;
// True means nothing is pending. It starts that way, so listings skip the adapters until
// KwVideoPlugin_InstallDiscovery names a folder.
bool g_adaptersRegistered = true;

void RegisterAdapters() {
    if (g_adaptersRegistered) return;
    // Set before any adapter runs, so a listing started from within a registration does not enter
    // here again, and a folder that fails to open is not retried.
    g_adaptersRegistered = true;
    DIR* d = opendir(g_adapterFolder.c_str());
    if (!d) return;
    std::vector<std::string> files;
    while (dirent* ent = readdir(d)) {
        const std::string name = ent->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(g_adapterFolder + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        if (WorldWritable(path)) continue;
        // Kept mapped after dlclose: a library with thread-local storage unmapped while the
        // process runs leaves a stale slot that the leak checker's thread walk trips over.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) continue;
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"))) {
            KwPlugIn_ResetFpu();
            // Each registration has its own guard, so a fault in one adapter does not keep the
            // following ones from registering.
            KwPlugIn_Guarded([&] { reg(); });
        }
        dlclose(module);
    }
}

}  // namespace

// Only records the folder; the adapters run at the next listing. Calling it again arms another
// registration pass.
HRESULT KwVideoPlugin_InstallDiscovery(const char* adapterFolder) {
    if (!adapterFolder) return E_POINTER;
    std::string dir = adapterFolder;
    if (dir.empty() || dir.back() != '/') dir += '/';
    struct stat st {};
    // Checked first so that a missing folder gives S_FALSE; the next test would refuse it with
    // E_ACCESSDENIED.
    if (stat(dir.c_str(), &st) != 0) return S_FALSE;
    if (!IsProgramFolder(dir) || WorldWritable(dir)) return E_ACCESSDENIED;
    g_adapterFolder = dir;
    g_adaptersRegistered = false;
    return S_OK;
}
