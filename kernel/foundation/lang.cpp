// Language handles and string loading. Strings come from the language library while the
// handle's language is not English, else (and for whatever the library lacks) from the
// module; a module without string resources answers from the default texts registered on
// the handle. Cached texts live until the handle closes; ring pieces until the ring wraps.
#include "kernel/foundation/lang.h"

#include <cstdio>
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwres.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/kwsync.h"
#include "kernel/foundation/printf.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

// Both the largest piece the ring hands out and the room that must be left behind the offset, so a
// piece of any permitted size fits without a check of its own end.
constexpr DWORD kRingReserve = 1024;

// One registered block of texts. It covers the ids from first up to, not including, end; the text
// of an id is at index id - first.
struct StringTable {
    const char* const* defaults;
    char** translated;  // own array, or the defaults themselves (then not owned)
    DWORD count;
    DWORD first;
    DWORD end;
};

// False when the table was registered without a language library. The array is then the caller's
// own defaults and must be neither written nor freed.
bool OwnsTranslated(const StringTable& t) {
    return static_cast<const void*>(t.translated) != static_cast<const void*>(t.defaults);
}

// The key is the id itself carried in the pointer, while an item starts with its id in memory.
// Comparing instead of subtracting keeps the order right for ids far apart, whose unsigned
// difference would not fit a signed result.
LONG CompareCacheId(ULONG_PTR, const void* key, const void* item) {
    const DWORD a = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(key));
    const DWORD b = *static_cast<const DWORD*>(item);
    return a < b ? -1 : a > b ? 1 : 0;
}

// A cache item is the id as a DWORD followed directly by the zero-ended text.
const char* CachedText(const void* item) {
    return static_cast<const char*>(item) + sizeof(DWORD);
}

// The default text registered for an id on this handle, or null.
const char* RegisteredDefault(HKWLANG h, UINT id) {
    tKWLIST* tables = h->stringTables;
    if (!tables) return nullptr;
    kwf::LockHold hold(&tables->lock);
    for (LONG i = 0; i < tables->nItems; ++i) {
        const auto* t = static_cast<const StringTable*>(KwList_ItemPtr(tables, i));
        if (id >= t->first && id < t->end) return t->defaults[id - t->first];
    }
    return nullptr;
}

const WCHAR kEmptyWide[1] = {0};

struct Abbrev {
    LCID lcid;
    const char* text;
};
// The order matters: the first entry of a primary language also answers for its unlisted
// sub-languages, so ENU must stay before ENG and ESN before ESP.
const Abbrev kAbbrevs[] = {
    {0x0409, "ENU"}, {0x0809, "ENG"}, {0x0C09, "ENA"}, {0x1009, "ENC"}, {0x0407, "DEU"},
    {0x0C07, "DEA"}, {0x0807, "DES"}, {0x040C, "FRA"}, {0x0C0C, "FRC"}, {0x0C0A, "ESN"},
    {0x040A, "ESP"}, {0x0410, "ITA"}, {0x0411, "JPN"}, {0x0413, "NLD"}, {0x0416, "PTB"},
    {0x0816, "PTG"}, {0x041D, "SVE"}, {0x0406, "DAN"}, {0x040B, "FIN"}, {0x0414, "NOR"},
    {0x0415, "PLK"}, {0x0419, "RUS"}, {0x0804, "CHS"}, {0x0404, "CHT"}, {0x0412, "KOR"},
};

}  // namespace

int KwLang_StripMarker(char* text) {
    if (!text) return 0;
    // The regions overlap, hence memmove; the + 1 carries the terminator along. One marker is
    // removed, so "^*Open" becomes "Open" with length 4.
    if (text[0] == '^' && text[1] == '*') std::memmove(text, text + 2, std::strlen(text + 2) + 1);
    return static_cast<int>(std::strlen(text));
}

// Walks the block from its start, because entries vary in length: each is a 16-bit little-endian
// count followed by that many UTF-16 units, without a terminator. The result counts the entry's
// units even when the text was cut; converted tells whether text reached the buffer.
int KwLang_StringFromBlock(const BYTE* block, DWORD blockSize, UINT index, char* buffer, int size, bool* converted) {
    if (converted) *converted = false;
    if (buffer && size > 0) buffer[0] = 0;
    if (!block || !buffer || size < 1) return 0;
    DWORD pos = 0;
    for (UINT i = 0; i < 16; ++i) {
        if (pos + 2 > blockSize) return 0;
        const DWORD len = static_cast<DWORD>(block[pos]) | (static_cast<DWORD>(block[pos + 1]) << 8);
        pos += 2;
        // The check keeps pos within blockSize, so the subtraction here and the reads below cannot
        // go outside the block.
        if (len > (blockSize - pos) / 2) return 0;  // an entry running past the block: refuse
        if (i == index) {
            if (!len) return 0;
            WCHAR* wide = new WCHAR[len + 1];
            for (DWORD k = 0; k < len; ++k)
                wide[k] = static_cast<WCHAR>(block[pos + 2 * k] | (block[pos + 2 * k + 1] << 8));
            wide[len] = 0;
            const int n = KwWideToMultiByte(buffer, wide, size);
            // The converter returns 0 also for a buffer that is too small, leaving the part that
            // fitted. A non-empty source tells this case from an entry that starts with a zero
            // character.
            if (n == 0 && wide[0]) {
                // too long for the buffer: keep what fitted
                const int cut = static_cast<int>(std::strlen(buffer));
                delete[] wide;
                if (converted) *converted = cut > 0;
                return static_cast<int>(len);
            }
            delete[] wide;
            if (converted) *converted = n > 0;
            return static_cast<int>(len);
        }
        pos += 2 * len;
    }
    return 0;
}

HRESULT KwLang_Open(HKWLANG* out, HMODULE module, LCID lcid, DWORD ringSize) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Zeroed memory lets KwLang_Close take a half-built handle: the lock flag, the library and the
    // ring are tested there before release.
    auto* h = static_cast<tKWLANG*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(tKWLANG)));
    if (!h) return E_OUTOFMEMORY;
    // 0 selects 8192, 1 to 2048 give 2048, and larger sizes stay as given. The ring is thus at
    // least twice the reserve, and ringSize - ringReserve cannot wrap below zero.
    h->ringSize = ringSize == 0 ? 8192 : ringSize < 2049 ? 2048 : ringSize;
    h->ringReserve = kRingReserve;
    h->ring = static_cast<BYTE*>(GlobalAlloc(GPTR, h->ringSize));
    if (!h->ring) {
        KwLang_Close(h);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = KwList_CreateExZ(&h->stringCache, 0, -1, -1, KWLIST_HEAPITEMS, 0, 0, 0);
    if (FAILED(hr)) {
        KwLang_Close(h);
        return hr;
    }
    h->lcid = lcid;
    h->module = module;
    char path[MAX_PATH];
    char lng[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A length equal to the buffer size means a truncated path, which is not used. Having no
    // language library is no error; the handle then works from its module.
    if (n > 0 && n < sizeof path && kwf::LanguageLibraryPath(path, lng, sizeof lng)) {
        // Loading does not switch the library on: useLanguageLibrary stays FALSE until
        // KwLang_UpdateKernelLCID sets a language other than English.
        h->languageLibrary = kwf::LoadLanguageLibrary(lng);
        h->loadedLanguageLibrary = h->languageLibrary;
    }
    InitializeCriticalSection(&h->lock);
    h->lockInitialised = TRUE;
    *out = h;
    return S_OK;
}

// Ends the life of the texts from KwGetString and of the ring pieces. String tables are not
// released here, so KwLang_DestroyStringTables has to run first, while the handle still exists.
HRESULT KwLang_Close(HKWLANG h) {
    if (!h) return 0;
    if (h->lockInitialised) DeleteCriticalSection(&h->lock);
    if (h->loadedLanguageLibrary && h->loadedLanguageLibrary != h->module) FreeLibrary(h->loadedLanguageLibrary);
    if (h->ring) GlobalFree(h->ring);
    KwList_Destroy(h->stringCache);
    HeapFree(GetProcessHeap(), 0, h);
    return 0;
}

// Sets the language on the given handle and the kernel's together, with 0 taken as 1033 (US
// English). KwGetString looks in its cache first, so a change reaches just the ids not yet cached;
// set the language before asking for texts.
BOOL KwLang_UpdateKernelLCID(HKWLANG h, LCID lcid, DWORD) {
    HKWLANG kernel = kwf::KernelLang();
    if (!h || !kernel) return FALSE;
    if (!lcid) lcid = 1033;
    const BOOL use = !KwLang_IsLCIDEnglish(lcid);
    for (HKWLANG x : {h, kernel}) {
        x->lcid = lcid;
        x->useLanguageLibrary = use;
    }
    return TRUE;
}

// A null instance changes nothing and still returns TRUE. Whether the library is used remains the
// decision of useLanguageLibrary.
BOOL KwLang_ChangeLangInst(HKWLANG h, HMODULE instance) {
    HKWLANG kernel = kwf::KernelLang();
    if (!h || !kernel) return FALSE;
    if (instance) h->languageLibrary = kernel->languageLibrary = instance;
    return TRUE;
}

LCID KwLang_GetLCID(HKWLANG h) {
    return h ? h->lcid : 0;
}

// Looks for the exact 16-bit language id first, then for the first entry with the same primary
// language in the low 10 bits. For example 0x080A is not listed; its primary part 0x00A matches
// 0x0C0A first and gives "ESN".
const char* KwLang_AbbrevOf(LCID lcid) {
    const char* text = nullptr;
    for (const Abbrev& a : kAbbrevs)
        if (a.lcid == (lcid & 0xFFFF)) text = a.text;
    if (!text)
        for (const Abbrev& a : kAbbrevs)
            if (!text && (a.lcid & 0x3FF) == (lcid & 0x3FF)) text = a.text;
    return text;
}

BOOL KwLang_GetLangAbbrev(HKWLANG h, char* buffer, int size) {
    if (!h) return FALSE;
    // A handle without a language counts as US English, and a language missing from the table is
    // reported as "ENU".
    const char* text = KwLang_AbbrevOf(h->lcid ? h->lcid : 1033);
    if (buffer && size > 0) KwStrCopyN(buffer, text ? text : "ENU", size);
    return TRUE;
}

BOOL KwLang_IsLCIDEnglish(LCID lcid) {
    // The low 10 bits are the primary language, so 0x0409 and 0x0809 both give 9.
    return (lcid & 0x3FF) == 9;
}

HMODULE KwLang_InstFromLang(HKWLANG h) {
    if (!h) return nullptr;
    return h->languageLibrary && h->useLanguageLibrary ? h->languageLibrary : h->module;
}

namespace {
int LoadStringImpl(HKWLANG h, UINT id, char* buffer, int size, bool useDefaults);
}

int KwLoadString(HKWLANG h, UINT id, char* buffer, int size) {
    return LoadStringImpl(h, id, buffer, size, true);
}

namespace {
// Tries the language library, then the module, then the registered defaults, and strips the marker
// from whichever text was found. KwGetString2 turns the defaults off: it holds the tables' lock
// and has its own fallback.
int LoadStringImpl(HKWLANG h, UINT id, char* buffer, int size, bool useDefaults) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!h) return 0;
    int len = 0;
    bool done = false;
    if (h->languageLibrary && h->useLanguageLibrary) {
        const BYTE* block = nullptr;
        DWORD blockSize = 0;
        // String resources are stored in blocks of 16 numbered from 1: id 1000 is entry 8 of block
        // 63.
        const UINT blockId = static_cast<WORD>(id / 16 + 1);
        if (kwf::FindStringBlock(h->languageLibrary, static_cast<WORD>(h->lcid & 0xFFFF), blockId, &block,
                                 &blockSize)) {
            bool converted = false;
            if (KwLang_StringFromBlock(block, blockSize, id % 16, buffer, size, &converted) > 0) {
                // The library has this entry but nothing of it reached the buffer; the load ends
                // here without asking the module.
                if (!converted) return 0;
                len = static_cast<int>(std::strlen(buffer));
                done = true;
            }
        }
    }
    if (!done) {
        len = kwf::LoadModuleString(h->module, id, buffer, size);
        if (len <= 0) {
            const char* def = useDefaults ? RegisteredDefault(h, id) : nullptr;
            if (!def || !*def) return 0;
            KwStrCopyN(buffer, def, size);
            len = static_cast<int>(std::strlen(buffer));
        }
    }
    (void)len;
    return KwLang_StripMarker(buffer);
}
}  // namespace

// Looks the id up in the sorted cache and loads it on the first request. The lock spans search,
// load and insertion, so two threads cannot add the same id twice. The tables' lock may be taken
// inside this one, so code holding the tables' lock must not call here. Failure gives "", not
// null.
const char* KwGetString(HKWLANG h, UINT id) {
    if (!h || !h->stringCache) return "";
    kwf::LockHold hold(&h->lock);
    tKWLIST* cache = h->stringCache;
    const void* key = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(id));
    const LONG found = KwList_FindSortedItemRange(cache, key, 0, -1, CompareCacheId);
    if (found >= 0) return CachedText(KwList_Word(cache, found));
    char text[1024];
    const int n = KwLoadString(h, id, text, sizeof text);
    // A failed load is not cached, so the next request for the id tries again.
    if (n < 1) return "";
    // Inserting at the sorted position keeps the list fit for the binary search above.
    const LONG at = KwList_FindSortedInsertIndexRange(cache, key, 0, -1, CompareCacheId);
    const size_t len = std::strlen(text);
    BYTE item[sizeof(DWORD) + sizeof text];
    const DWORD id32 = id;
    std::memcpy(item, &id32, sizeof id32);
    std::memcpy(item + sizeof id32, text, len + 1);
    LONG index = -1;
    if (FAILED(KwList_AllocAndInsertItem(cache, item, sizeof id32 + len + 1, at, &index))) return "";
    return CachedText(KwList_Word(cache, index));
}

const char* KwGetMenuString(HKWLANG h, UINT id) {
    const char* text = KwGetString(h, id);
    // The empty answer may be a string literal, which must not be written to; this return also
    // covers a null handle before its lock is used.
    if (!*text) return text;
    kwf::LockHold hold(&h->lock);
    // The cached text itself is changed, so KwGetString also returns the changed form of this id
    // from now on.
    for (char* p = const_cast<char*>(text); *p; ++p)
        if (*p == '\t') *p = '\b';
    return text;
}

// Stores the pointer to the defaults, not the texts, so the caller's array must outlive the table.
// Id ranges may not overlap, which makes the table found for an id unique.
HRESULT KwLang_AddStringTable(HKWLANG h, const char* const* defaults, int count, UINT firstId) {
    if (!h || !defaults || count < 1) return E_INVALIDARG;
    if (!h->stringTables) {
        const HRESULT hr =
            KwList_CreateExZ(&h->stringTables, sizeof(StringTable), 16, 16, KWLIST_ARRAY | KWLIST_LOCKED, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    tKWLIST* tables = h->stringTables;
    kwf::LockHold hold(&tables->lock);
    // Computed in 64 bits so that a high first id cannot wrap. First id 100 with 20 texts gives
    // last 119 and end 120; the limit below keeps last + 1 within a DWORD.
    const unsigned long long last = static_cast<unsigned long long>(firstId) + static_cast<unsigned>(count) - 1;
    if (last > 0xFFFFFFFEull) return E_INVALIDARG;
    for (LONG i = 0; i < tables->nItems; ++i) {
        const auto* t = static_cast<const StringTable*>(KwList_ItemPtr(tables, i));
        // Any overlap is refused, also a new table that encloses a registered one.
        if (firstId < t->end && last >= t->first) return E_INVALIDARG;
    }
    StringTable t{defaults, nullptr, static_cast<DWORD>(count), firstId, static_cast<DWORD>(last + 1)};
    // With a library present the table gets one zeroed slot per id, filled on demand by
    // KwGetString2. Otherwise it shares the defaults, and stays that way even if a library is set
    // later.
    if (h->languageLibrary) {
        t.translated = static_cast<char**>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(char*) * count));
        if (!t.translated) return E_OUTOFMEMORY;
    } else {
        t.translated = const_cast<char**>(defaults);
    }
    const HRESULT hr = KwList_InsertList(tables, -1, &t, 1);
    if (FAILED(hr) && OwnsTranslated(t)) HeapFree(GetProcessHeap(), 0, t.translated);
    return hr;
}

// Returns a table's text, loading it into its slot on first use. The pointer stays good until the
// tables are destroyed. Null means no handle, no tables, or a text that is empty or could not be
// stored; such a slot is tried again next time.
const char* KwGetString2(HKWLANG h, UINT id) {
    if (!h || !h->stringTables) return nullptr;
    tKWLIST* tables = h->stringTables;
    kwf::LockHold hold(&tables->lock);
    StringTable* table = nullptr;
    for (LONG i = 0; i < tables->nItems && !table; ++i) {
        auto* t = static_cast<StringTable*>(KwList_ItemPtr(tables, i));
        if (id >= t->first && id < t->end) table = t;
    }
    if (!table) {
        // One buffer per thread: the message lasts until the same thread next asks for an unknown
        // id.
        thread_local char diagnostic[64];
        KwPrintFN(diagnostic, sizeof diagnostic, "KwGetString2(uId=%d, ERROR)", static_cast<int>(id));
        return diagnostic;
    }
    const DWORD i = id - table->first;
    if (!OwnsTranslated(*table)) return table->defaults[i];
    if (!table->translated[i]) {
        char text[1024];
        // Load from the resources only: the registered defaults are the fallback below.
        const int n = LoadStringImpl(h, id, text, sizeof text, false);
        // A default is copied into the slot too, so every stored text is a heap block that
        // KwLang_DestroyStringTables can free alike.
        const char* source = n > 0 ? text : table->defaults[i];
        if (source && *source) {
            const size_t len = std::strlen(source);
            char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, len + 1));
            if (copy) {
                std::memcpy(copy, source, len + 1);
                table->translated[i] = copy;
            }
        }
    }
    return table->translated[i];
}

// Success returns the buffer size passed in, not the length of the text. The diagnostic for an
// unknown id counts as a text as well.
int KwLoadString2(HKWLANG h, UINT id, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    const char* text = KwGetString2(h, id);
    if (!text) return 0;
    KwStrCopyN(buffer, text, size);
    return size;
}

void KwLang_DestroyStringTables(HKWLANG h) {
    if (!h || !h->stringTables) return;
    tKWLIST* tables = h->stringTables;
    for (LONG i = 0; i < tables->nItems; ++i) {
        auto* t = static_cast<StringTable*>(KwList_ItemPtr(tables, i));
        // Shared defaults belong to whoever registered them; for an owned array the texts go
        // first, then the array holding them.
        if (!OwnsTranslated(*t)) continue;
        for (DWORD k = 0; k < t->count; ++k)
            if (t->translated[k]) HeapFree(GetProcessHeap(), 0, t->translated[k]);
        HeapFree(GetProcessHeap(), 0, t->translated);
    }
    h->stringTables = nullptr;
    KwList_Destroy(tables);
}

// Hands out the next piece of the ring. The lock covers the handing out, not the use: a piece
// keeps its content until the ring comes round to it again, so callers should copy what they need
// for longer.
void* KwGetTempStringBuffer(HKWLANG h, DWORD size) {
    if (!h || !h->ring || size > kRingReserve) return nullptr;
    kwf::LockHold hold(&h->lock);
    // With 8192 bytes a piece may still start at 7168, where exactly 1024 remain; any later offset
    // starts over.
    if (h->ringOffset > h->ringSize - h->ringReserve) h->ringOffset = 0;
    BYTE* piece = h->ring + h->ringOffset;
    if (size == 0) piece[0] = 0;
    // Rounds up to a multiple of 4 with at least one byte to spare, so 3 takes 4 and 4 takes 8.
    // Each piece thus starts at an offset aligned for UTF-16.
    h->ringOffset += (size + 4) & ~3u;
    return piece;
}

const WCHAR* KwGetWideFromPrintString(HKWLANG h, const char* text) {
    if (!text) text = "";
    const size_t len = std::strlen(text);
    // 511 bytes need at most 511 units and a terminator, exactly the 1024 bytes of the largest
    // piece. Longer texts give an empty result instead of a cut one.
    if (len > 511) return kEmptyWide;
    auto* piece = static_cast<WCHAR*>(KwGetTempStringBuffer(h, static_cast<DWORD>(len * 2 + 2)));
    if (!piece) return kEmptyWide;
    if (KwMultiByteToWideCount(piece, text, static_cast<int>(len + 1)) <= 1) piece[0] = 0;
    return piece;
}

const char* KwGetPrintFromWideString(HKWLANG h, const WCHAR* wide) {
    const int chars = KwWideLength(wide);
    // a UTF-16 unit takes up to three bytes in UTF-8
    const DWORD bytes = static_cast<DWORD>(chars) * 3 + 1;
    // The limit is reached at 341 units (341 * 3 + 1 = 1024); from 342 on the result is "".
    auto* piece = static_cast<char*>(bytes <= kRingReserve ? KwGetTempStringBuffer(h, bytes) : nullptr);
    if (!piece) return "";
    if (KwWideToMultiByte(piece, wide, static_cast<int>(bytes)) == 0) piece[0] = 0;
    return piece;
}

// No conversion takes place: the caller's own pointer comes back, and "" stands in for a null text
// or a handle without a ring.
const char* KwGetMultiByteFromPrintString(HKWLANG h, const char* text) {
    return h && h->ring && text ? text : "";
}
const char* KwGetPrintFromMultiByteString(HKWLANG h, const char* text) {
    return h && h->ring && text ? text : "";
}

namespace {
// The top byte of the version is the major number and the next one the minor, so 0x02010000 gives
// "2.1". RegCreateKeyA creates a missing key, and on success the caller must close it.
bool LangKey(const char* application, DWORD version, REGSAM, HKEY* key) {
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "Software\\Vantorel\\%s\\%d.%d\\Lang", application ? application : "",
                  static_cast<int>((version >> 24) & 0xFF), static_cast<int>((version >> 16) & 0xFF));
    return RegCreateKeyA(HKEY_LOCAL_MACHINE, path, key) == ERROR_SUCCESS;
}
}  // namespace

// Keeps the primary language of the stored value and sets the default sub-language: 0x0809 is read
// back as 0x0409. On failure out is left untouched.
BOOL KwLang_LoadUserLCIDMetric(const char* application, DWORD version, LANGID* out) {
    HKEY key = nullptr;
    if (!out || !LangKey(application, version, KEY_READ, &key)) return FALSE;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG rc = RegQueryValueExA(key, "ULangID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != sizeof value) return FALSE;
    *out = static_cast<LANGID>((value & 0x3FF) | 0x400);
    return TRUE;
}

// Stores the full 16-bit language id; the sub-language is dropped on loading, not here.
BOOL KwLang_SaveUserLCIDMetric(const char* application, DWORD version, LCID lcid) {
    HKEY key = nullptr;
    if (!LangKey(application, version, KEY_WRITE, &key)) return FALSE;
    const DWORD value = lcid & 0xFFFF;
    const LONG rc = RegSetValueExA(key, "ULangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

HRESULT KwLang_OpenKernel(HMODULE kernelModule) {
    // A repeated call keeps the handle that is already open. The zeros below mean no language yet
    // and the default ring size.
    if (kwf::KernelLang()) return S_OK;
    HKWLANG h = nullptr;
    const HRESULT hr = KwLang_Open(&h, kernelModule, 0, 0);
    if (SUCCEEDED(hr)) kwf::SetKernelLang(h);
    return hr;
}

void KwLang_CloseKernel() {
    HKWLANG h = kwf::KernelLang();
    // Unpublished before it is freed, so that KernelLang no longer hands out a handle being torn
    // down.
    kwf::SetKernelLang(nullptr);
    if (h) {
        KwLang_DestroyStringTables(h);
        KwLang_Close(h);
    }
}
