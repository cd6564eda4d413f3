// FileIO plug-in records: creation and freeing, the library load and class-object creation of
// a record (the load guarded against faults inside the library's start-up), the registration
// reader, the per-application cache ("File Format Cache") reader and writers, exclusion and
// class id filters, and the sub-folder search of the folder scan. Runs on the manager's thread.
#include "kernel/media/fileio/fioplugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "platform/guard.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace kwfio {

// Compares all 16 bytes. LoadKind uses this exact test to notice that a class reports another id
// than the record holds.
bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, 16) == 0;
}
// Compares only the first ten bytes: Data1, Data2, Data3 and the first two bytes of Data4. Two ids
// that differ only in their last six bytes count as equal here, so the shared tail of the table
// entries below takes no part in a match.
bool SameGuid10(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, 10) == 0;
}

bool IsPreloadedClass(const GUID& clsid) {
    static constexpr GUID kPreloaded[] = {
        {0xDDDB20E0, 0x9EAE, 0x11D3, {0xBB, 0x2E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0x85CB92DF, 0x8309, 0x42F2, {0xAD, 0x61, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    };
    for (const GUID& g : kPreloaded)
        if (SameGuid10(g, clsid)) return true;
    return false;
}

// The zeroed memory matters: SetHeapText frees the old string and FileIOPlugin_Free tests each
// pointer, so both need null where nothing was set. Returns null when memory runs out. The record
// is given back through FileIOPlugin_Free.
tKWFIOPLUGIN* AllocRecord() {
    auto* r = static_cast<tKWFIOPLUGIN*>(std::calloc(1, sizeof(tKWFIOPLUGIN)));
    if (r) r->size = sizeof(tKWFIOPLUGIN);
    return r;
}

DWORD KernelLanguageId() {
    return KwLang_GetLCID(kwf::KernelLang());
}

// Replaces the heap string the slot owns. A null text is stored as an empty string, not as null.
// The old string is freed before the copy, so text must not point into it. If the allocation fails
// the slot is left null.
void SetHeapText(char** slot, const char* text) {
    std::free(*slot);
    const size_t n = text ? std::strlen(text) : 0;
    *slot = static_cast<char*>(std::malloc(n + 1));
    if (*slot) {
        if (n) std::memcpy(*slot, text, n);
        (*slot)[n] = 0;
    }
}

// Works in place and accepts null. Only a to z change, whatever the locale, so bytes of multi-byte
// characters outside that range stay as they are.
void UpperAscii(char* text) {
    for (; text && *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = char(*text - 'a' + 'A');
}

// Expects exactly one access bit. A combined mask, such as a record's whole access field, matches
// no case and gives null, so callers split the mask first. The result points into the record and
// lives only as long as it does.
tKWFIOCLASS* ClassSlot(tKWFIOPLUGIN* r, DWORD access) {
    switch (access) {
        case KWFIO_ACCESS_READER:
            return &r->reader;
        case KWFIO_ACCESS_RENDERER:
            return &r->renderer;
        case KWFIO_ACCESS_EDITOR:
            return &r->editor;
        case KWFIO_ACCESS_NETREADER:
            return &r->netReader;
        default:
            return nullptr;
    }
}

// Must run straight after the failed call, before anything else changes the thread's last error.
// Error 2 becomes 0x80070002; a last error of 0 becomes E_FAIL, so the result still reads as a
// failure.
HRESULT LastErrorResult() {
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace kwfio

using namespace kwfio;

namespace {

// Carries the path in and the module handle out, because the guarded call passes just one untyped
// pointer.
struct LoadContext {
    const char* path;
    HMODULE module;
};

void LoadInGuard(void* p) {
    auto* c = static_cast<LoadContext*>(p);
    // An ordinary load failure leaves module null and the guarded call still ends normally. Only a
    // fault during start-up is reported through the guard's own result.
    c->module = LoadLibraryA(c->path);
}

struct KindNames {
    DWORD access;
    const char* extValue;
    const char* idValue;
};
// The cache reader and writer both walk this table, so the value names they use for a kind cannot
// drift apart.
constexpr KindNames kKinds[] = {
    {KWFIO_ACCESS_READER, "ExtReader", "Reader"},
    {KWFIO_ACCESS_RENDERER, "ExtRenderer", "Renderer"},
    {KWFIO_ACCESS_EDITOR, "ExtEditor", "Editor"},
    {KWFIO_ACCESS_NETREADER, "ExtNetReader", "NetReader"},
};

// On any failure, including a value of another type or size, out keeps what it held. Callers
// therefore set their default before the call.
bool ReadDword(HKEY key, const char* name, DWORD* out) {
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != 4)
        return false;
    *out = value;
    return true;
}

// The size must be at least 1. A missing, oversized or wrongly typed value leaves an empty string,
// never half-read data.
bool ReadText(HKEY key, const char* name, char* buffer, DWORD size) {
    DWORD type = 0, n = size;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &n) != ERROR_SUCCESS ||
        type != REG_SZ) {
        buffer[0] = 0;
        return false;
    }
    // Registry strings need not be stored with a terminator, so one is forced. With "abc" stored
    // as three bytes, n is 3 and buffer[3] becomes 0.
    buffer[size - 1] = 0;
    if (n < size) buffer[n] = 0;
    return true;
}

void WriteDword(HKEY key, const char* name, DWORD value) {
    // REG_DWORD data is little-endian, so the bytes are laid out explicitly instead of relying on
    // the host's order.
    BYTE b[4];
    kwbytes::PutLE32(b, value);
    RegSetValueExA(key, name, 0, REG_DWORD, b, 4);
}

void WriteText(HKEY key, const char* name, const char* text) {
    // The length of a REG_SZ value includes the terminator: "abc" is written as 4 bytes. The text
    // must not be null.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
}

// The GUID converted to text in braces; false when it cannot be.
bool GuidText(const GUID& g, char* text) {
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so every buffer passed
    // here must hold 40.
    return PlatformGuidToStringA(g, text, 40) > 0;
}

// Classes of one kind: interface id and the operations that differ between the kinds.
HRESULT LoadKind(IKwFileIOManager* manager, tKWFIOPLUGIN* r, DWORD access) {
    tKWFIOCLASS* slot = ClassSlot(r, access);
    // Each kind is tried once per record. A repeat call returns S_OK whether the first try worked
    // or not, so loadState, not the result, tells whether an object is there.
    if (slot->loadState != KWFIO_LOAD_NOTTRIED) return S_OK;
    // The interface asked for here is what makes the later casts valid: created is typed IUnknown
    // but really points at the interface of this kind, so each cast must stay with its own access
    // value.
    const IID& iid = access == KWFIO_ACCESS_READER     ? IID_IKwReadFileClass
                     : access == KWFIO_ACCESS_RENDERER ? IID_IKwRenderFileClass
                     : access == KWFIO_ACCESS_EDITOR   ? IID_IKwEditFileClass
                                                       : IID_IKwNetReadFileClass;
    IUnknown* created = nullptr;
    HRESULT hr = FileIOPlugin_CreateClassInstance(r, iid, reinterpret_cast<void**>(&created));
    if (FAILED(hr) || !created) {
        slot->loadState = KWFIO_LOAD_FAILED;
        // A library may report success and still hand back no object; that is turned into an error
        // so callers never see success without one.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // This second reference is the one the slot keeps. The kind-specific pointer is only needed
    // while the object is being set up.
    IUnknown* unknown = nullptr;
    hr = created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr)) {
        // The set-up steps sit in a lambda so that any of them can return early while the releases
        // and the final loadState are still handled in one place below.
        hr = [&]() -> HRESULT {
            WCHAR ext[260] = {}, dialog[260] = {};
            GUID reported{};
            HRESULT h = S_OK;
            if (access != KWFIO_ACCESS_NETREADER && manager) {
                // The manager reference is held just for the SetManager call. By COM rules an
                // object that keeps the pointer adds its own reference. Net readers are not given
                // a manager.
                IKwFileIOManager* m = nullptr;
                h = manager->QueryInterface(IID_IKwFileIOManager, reinterpret_cast<void**>(&m));
                if (FAILED(h)) return h;
                if (access == KWFIO_ACCESS_READER) h = static_cast<IKwReadFileClass*>(created)->SetManager(m);
                if (access == KWFIO_ACCESS_RENDERER) h = static_cast<IKwRenderFileClass*>(created)->SetManager(m);
                if (access == KWFIO_ACCESS_EDITOR) h = static_cast<IKwEditFileClass*>(created)->SetManager(m);
                m->Release();
                if (FAILED(h)) return h;
            }
            switch (access) {
                case KWFIO_ACCESS_READER:
                    h = static_cast<IKwReadFileClass*>(created)->GetClassId(&reported);
                    break;
                case KWFIO_ACCESS_RENDERER:
                    h = static_cast<IKwRenderFileClass*>(created)->GetClassId(&reported);
                    break;
                case KWFIO_ACCESS_EDITOR:
                    h = static_cast<IKwEditFileClass*>(created)->GetClassId(&reported);
                    break;
                default:
                    h = static_cast<IKwNetReadFileClass*>(created)->GetClassId(&reported);
                    break;
            }
            if (SUCCEEDED(h)) {
                // The id reported by the class wins over the one read from the cache, and a
                // difference marks the record for rewriting. If GetClassId fails, the known id
                // stays and the load goes on.
                if (!SameGuid(reported, slot->clsid)) r->dirty = 1;
                slot->clsid = reported;
            }
            if (access == KWFIO_ACCESS_EDITOR) static_cast<IKwEditFileClass*>(created)->SetClassIndex(slot->index);
            // One missing text is enough to fetch both. The dialog name belongs to the whole
            // record while extensions belong to a kind, so with nothing cached each kind
            // overwrites the name, and the reader, which LoadClasses loads last, has the final
            // say.
            if (!slot->extensions || !r->dialogName) {
                switch (access) {
                    case KWFIO_ACCESS_READER:
                        h = static_cast<IKwReadFileClass*>(created)->GetInfo(nullptr, 0, ext, 260, dialog, 260);
                        break;
                    case KWFIO_ACCESS_RENDERER:
                        h = static_cast<IKwRenderFileClass*>(created)->GetInfo(nullptr, 0, ext, 260, dialog, 260);
                        break;
                    case KWFIO_ACCESS_EDITOR:
                        h = static_cast<IKwEditFileClass*>(created)->GetInfo(nullptr, 0, ext, 260, dialog, 260);
                        break;
                    default:
                        h = static_cast<IKwNetReadFileClass*>(created)->GetInfo(nullptr, 0, ext, 260, nullptr, 0,
                                                                                dialog, 260);
                        break;
                }
                if (FAILED(h)) return h;
                // Terminates both texts even if the library filled all 260 characters.
                ext[259] = dialog[259] = 0;
                r->dirty = 1;
                // 259 characters at three bytes each make 777 bytes, which leaves room in 1024.
                char a[1024], b[1024];
                a[0] = b[0] = 0;
                KwWideToMultiByte(a, ext, sizeof(a));
                KwWideToMultiByte(b, dialog, sizeof(b));
                SetHeapText(&slot->extensions, a);
                SetHeapText(&r->dialogName, b);
            }
            // Readers and renderers get their index only after GetInfo has succeeded, whereas
            // editors got theirs before it.
            if (access == KWFIO_ACCESS_READER) static_cast<IKwReadFileClass*>(created)->SetClassIndex(slot->index);
            if (access == KWFIO_ACCESS_RENDERER) static_cast<IKwRenderFileClass*>(created)->SetClassIndex(slot->index);
            return S_OK;
        }();
    }
    // Dropped on success and failure alike; after success the reference in unknown keeps the
    // object alive.
    created->Release();
    if (SUCCEEDED(hr)) {
        slot->object = unknown;
        slot->loadState = KWFIO_LOAD_LOADED;
    } else {
        if (unknown) unknown->Release();
        slot->loadState = KWFIO_LOAD_FAILED;
    }
    return hr;
}

}  // namespace

// The first call loads the library and stores its class factory in the record. Later calls, for
// the other kinds, find the library set and go straight to the factory, so one load serves all
// four.
HRESULT FileIOPlugin_CreateClassInstance(tKWFIOPLUGIN* r, REFIID iid, void** out) {
    if (out) *out = nullptr;
    if (!r || !out) return E_POINTER;
    HRESULT hr = E_FAIL;
    if (!r->library) {
        r->factory = nullptr;
        char previous[MAX_PATH] = {};
        // The library's own folder becomes the current directory during the load, so that
        // libraries it depends on can be found there. The current directory belongs to the whole
        // process, so it is changed only around this call.
        const DWORD had = GetCurrentDirectoryA(MAX_PATH, previous);
        char folder[MAX_PATH];
        KwGetPathNameFromFilePath(r->path, folder, MAX_PATH);
        if (folder[0]) SetCurrentDirectoryA(folder);
        // A library whose start-up faults is treated as broken, not allowed to end the process.
        LoadContext c{r->path, nullptr};
        PlatformFaultInfo fault{};
        const BOOL clean = PlatformGuardedCall(LoadInGuard, &c, &fault);
        // Restored before the fault check so that a faulting library does not skip it. A return of
        // MAX_PATH or more means the buffer was too small and previous holds no usable path.
        if (had && had < MAX_PATH) SetCurrentDirectoryA(previous);
        // The library field is still null here, so a later call tries the load again.
        if (!clean) return E_UNEXPECTED;
        r->library = c.module;
        if (r->library) {
            auto get = ProcAddressAs<LPFNGETCLASSOBJECT>(GetProcAddress(r->library, "DllGetClassObject"));
            // The factory is requested for the record's registered class id, not for the id of a
            // single kind.
            hr = get ? get(r->clsid, IID_IClassFactory, reinterpret_cast<void**>(&r->factory)) : E_NOINTERFACE;
            if (FAILED(hr) || !r->factory) {
                if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
                // A library without a usable factory is unloaded and both fields are cleared,
                // which keeps the rule that a set library comes with a set factory.
                FreeLibrary(r->library);
                r->library = nullptr;
                r->factory = nullptr;
            }
        }
    }
    if (r->factory) return r->factory->CreateInstance(nullptr, iid, out);
    // Reached only when no factory was obtained; hr is still E_FAIL if the library did not load,
    // otherwise it holds the reason the factory was refused.
    return hr;
}

HRESULT FileIOPlugin_LoadReaderClass(IKwFileIOManager* m, tKWFIOPLUGIN* r) {
    // The literals in these four wrappers must equal the KWFIO_ACCESS values: ClassSlot returns
    // null for anything else, and LoadKind uses the slot unchecked.
    return LoadKind(m, r, 0x10);
}
HRESULT FileIOPlugin_LoadRendererClass(IKwFileIOManager* m, tKWFIOPLUGIN* r) {
    return LoadKind(m, r, 0x20);
}
HRESULT FileIOPlugin_LoadEditorClass(IKwFileIOManager* m, tKWFIOPLUGIN* r) {
    return LoadKind(m, r, 0x40);
}
HRESULT FileIOPlugin_LoadNetReaderClass(IKwFileIOManager* m, tKWFIOPLUGIN* r) {
    return LoadKind(m, r, 0x100);
}

// The manager's application name, which the cache writer needs (see fiomanager.cpp).
const char* FileIOManager_ApplicationName(IKwFileIOManager* manager);

// Tries all four kinds even when one fails, then saves the cache record if loading changed it. A
// failure result therefore does not mean that nothing was loaded; the slots show which kinds are
// usable.
HRESULT FileIOPlugin_LoadClasses(IKwFileIOManager* manager, tKWFIOPLUGIN* r) {
    const HRESULT net = FileIOPlugin_LoadNetReaderClass(manager, r);
    const HRESULT ren = FileIOPlugin_LoadRendererClass(manager, r);
    const HRESULT edi = FileIOPlugin_LoadEditorClass(manager, r);
    const HRESULT rea = FileIOPlugin_LoadReaderClass(manager, r);
    // The cache is considered once per record, after all kinds have had the chance to set dirty,
    // so that one write covers every change.
    if (!r->cacheSaved) {
        if (r->dirty) {
            // FileIOCache_ReadRecord accepts a record only in the current kernel language, so the
            // language is stamped just before writing.
            r->language = KernelLanguageId();
            FileIOCache_WriteRecord(FileIOManager_ApplicationName(manager), r);
        }
        r->cacheSaved = 1;
    }
    // When several kinds fail, the reader's error is reported first, then the editor's, the
    // renderer's and the net reader's.
    if (FAILED(rea)) return rea;
    if (FAILED(edi)) return edi;
    if (FAILED(ren)) return ren;
    return net;
}

// Returns FALSE for an unreadable or excluded class id, or when Path is missing or names no
// existing file. The record may be partly filled by then and still belongs to the caller.
BOOL FileIOPlugin_ReadRegistration(HKEY key, const char* clsidText, const char* application, tKWFIOPLUGIN* r) {
    char text[41];
    KwStrCopyN(text, clsidText, sizeof(text));
    if (FAILED(PlatformGuidFromStringA(text, &r->clsid))) return FALSE;
    if (FileIOPlugin_IsExcluded(r->clsid)) return FALSE;
    r->reader.loadState = r->renderer.loadState = r->editor.loadState = r->netReader.loadState = 0;
    // Access and StreamType keep the record's present values when the registry lacks them.
    ReadDword(key, "Access", &r->access);
    ReadDword(key, "StreamType", &r->streamType);
    if (!ReadText(key, "Path", r->path, sizeof(r->path)) || !KwDoesFileExist(r->path)) return FALSE;
    DWORD flags = 0;
    if (!ReadDword(key, "Flags", &flags)) flags = 0;
    r->flags = flags;
    // Bit 2 in the registered flags holds back this rule: a listed class registered with 0 gets 1,
    // while one registered with 2 stays at 2 here.
    if (IsPreloadedClass(r->clsid) && !(r->flags & 2)) r->flags |= 1;
    // A cache miss is not a failure. It sets bit 1 and marks the record dirty, so that LoadClasses
    // writes it to the cache once the classes have been tried.
    if (!FileIOCache_ReadRecord(application, text, r)) {
        r->flags |= 1;
        r->dirty = 1;
    }
    return TRUE;
}

// The buffer must hold MAX_PATH characters and is also the return value, so the call can be used
// inside another expression. A null or empty application simply leaves out that level of the key.
const char* FileIOCache_GetRootKey(const char* application, DWORD flavour, char* buffer) {
    const bool named = application && *application;
    const char* prefix = flavour == KWFIO_FLAVOUR_BETA ? "Software\\Vantorel Beta"
                         : (flavour == 3 || flavour == 4 || flavour == KWFIO_FLAVOUR_FOLDER)
                             ? "Software\\Vantorel"
                             : "Software\\Vantorel Internal";
    if (named)
        std::snprintf(buffer, MAX_PATH, "%s\\%s\\%s", prefix, application, "File Format Cache");
    else
        std::snprintf(buffer, MAX_PATH, "%s\\%s", prefix, "File Format Cache");
    return buffer;
}

// TRUE needs everything to fit: the library's file time and the kernel language match the cached
// ones, and the dialog name and the extensions of each kind in the access mask are present.
BOOL FileIOCache_ReadRecord(const char* application, const char* clsidText, tKWFIOPLUGIN* r) {
    char root[MAX_PATH], path[MAX_PATH + 64];
    std::snprintf(path, sizeof(path), "%s\\%s", FileIOCache_GetRootKey(application, r->flavour, root), clsidText);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    bool ok = true;
    r->modTime = KwDosGetDateTime(r->path);
    DWORD cached = 0;
    if (!ReadDword(key, "ModTime", &cached) || cached != r->modTime) ok = false;
    r->language = 0;
    ReadDword(key, "LangID", &r->language);
    if (r->language != KernelLanguageId()) ok = false;
    char text[261];
    if (ReadText(key, "DialogName", text, 261))
        SetHeapText(&r->dialogName, text);
    else
        ok = false;
    for (const KindNames& k : kKinds) {
        if (!(r->access & k.access)) continue;
        tKWFIOCLASS* slot = ClassSlot(r, k.access);
        if (ReadText(key, k.extValue, text, 261))
            SetHeapText(&slot->extensions, text);
        else
            ok = false;
        // A missing class id does not spoil the record; the slot keeps its id, and LoadKind later
        // compares it with the one the class reports.
        if (ReadText(key, k.idValue, text, 41)) PlatformGuidFromStringA(text, &slot->clsid);
    }
    RegCloseKey(key);
    return ok ? TRUE : FALSE;
}

void FileIOCache_WriteRecord(const char* application, tKWFIOPLUGIN* r) {
    char root[MAX_PATH], path[MAX_PATH + 300], id[40];
    FileIOCache_GetRootKey(application, r->flavour, root);
    if (!GuidText(r->clsid, id)) return;
    // The folder scan's mirror of the library is written whole by the scan itself.
    std::snprintf(path, sizeof(path), "%s\\%s", root, id);
    // One group: another process starting at the same time reads the old record or the new
    // one whole, and the record costs one save of the settings file, not one per value.
    RegBeginWriteGroup();
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        // Every exit after RegBeginWriteGroup has to end the group, the failing ones too.
        RegEndWriteGroup();
        return;
    }
    // The time is taken with the same call that FileIOCache_ReadRecord compares against, so the
    // record stays valid until the library file changes.
    r->modTime = KwDosGetDateTime(r->path);
    WriteDword(key, "LangID", r->language);
    WriteText(key, "Path", r->path);
    WriteDword(key, "ModTime", r->modTime);
    if (r->dialogName) WriteText(key, "DialogName", r->dialogName);
    for (const KindNames& k : kKinds) {
        tKWFIOCLASS* slot = ClassSlot(r, k.access);
        // A kind without extensions is left out. The next read then misses that value and treats
        // the record as incomplete.
        if (!(r->access & k.access) || !slot->extensions) continue;
        WriteText(key, k.extValue, slot->extensions);
        char text[40];
        // A Data1 of 0 is taken to mean that no id is known, so nothing is written for it.
        if (slot->clsid.Data1 != 0 && GuidText(slot->clsid, text)) WriteText(key, k.idValue, text);
    }
    RegCloseKey(key);
    RegEndWriteGroup();
}

LONG FileIOCache_WritePluginKey(const char* root, const char* name, DWORD modTime, const char* path) {
    return FileIOCache_WritePluginEntry(root, name, modTime, path, nullptr, 0);
}

LONG FileIOCache_WritePluginEntry(const char* root, const char* name, DWORD modTime, const char* path,
                                  tKWFIOPLUGIN* const* classes, DWORD count) {
    // A null class array is accepted only with a count of 0, which is how
    // FileIOCache_WritePluginKey calls it.
    if (!root || !name || !path || (count && !classes)) return ERROR_INVALID_PARAMETER;
    char full[MAX_PATH * 2];
    std::snprintf(full, sizeof(full), "%s\\%s", root, name);
    // One group: other processes read the old entry or the new one, whole.
    RegBeginWriteGroup();
    // Removes the old entry with its subkeys first, so classes the library no longer has do not
    // linger. The result is ignored because there may be no old entry.
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, full);
    HKEY key = nullptr;
    LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, full, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) {
        RegEndWriteGroup();
        return e;
    }
    for (DWORD i = 0; i < count && e == ERROR_SUCCESS; ++i) {
        const tKWFIOPLUGIN* r = classes[i];
        char id[40];
        HKEY cls = nullptr;
        if (!GuidText(r->clsid, id)) continue;
        e = RegCreateKeyExA(key, id, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cls, nullptr);
        if (e != ERROR_SUCCESS) break;
        WriteText(cls, "", r->name);
        // The flags field can have bit 1 added by FileIOPlugin_ReadRegistration, so the separate
        // registeredFlags is stored here.
        WriteDword(cls, "Flags", r->registeredFlags);
        WriteDword(cls, "Access", r->access);
        WriteDword(cls, "StreamType", r->streamType);
        RegCloseKey(cls);
    }
    // The entry's own values follow the class subkeys and are written only if those succeeded.
    if (e == ERROR_SUCCESS) {
        WriteDword(key, "LangID", KernelLanguageId());
        WriteDword(key, "ModTime", modTime);
        WriteText(key, "Path", path);
        WriteDword(key, "Classes", count);
    }
    RegCloseKey(key);
    // Ending the group reports whether the save worked. An earlier key error takes precedence,
    // since it is closer to the cause.
    const LONG saved = RegEndWriteGroup();
    return e != ERROR_SUCCESS ? e : saved;
}

BOOL FileIOCache_DeletePluginKey(const char* root, const char* name) {
    if (!root || !name) return FALSE;
    char full[MAX_PATH * 2];
    std::snprintf(full, sizeof(full), "%s\\%s", root, name);
    // Opened only to find out whether the key exists, so TRUE means an entry was there and is now
    // gone.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, full, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    RegCloseKey(key);
    return KwRegDeleteKey(HKEY_LOCAL_MACHINE, full) == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL FileIOPlugin_IsExcluded(const GUID& clsid) {
    static constexpr GUID kExcluded[] = {
        {0xB50802D8, 0x9917, 0x11D3, {0x8A, 0xB7, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0xFBBDA1DC, 0x3D4B, 0x11D4, {0x8B, 0x33, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0x00ADFBF2, 0x9D28, 0x11D3, {0xBB, 0x2E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0xF95CD890, 0x9D37, 0x11D3, {0xBB, 0x2E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0xD6C9703A, 0x3257, 0x11D4, {0x8B, 0x2F, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0x52EEE45E, 0xD508, 0x11D3, {0x8A, 0xC5, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0xF009FBF0, 0xB1A6, 0x11D3, {0xBB, 0x34, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0x2C518B09, 0x194C, 0x41DC, {0xAB, 0x2F, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
        {0xE0859D08, 0x1DF5, 0x4E63, {0x80, 0xDE, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    };
    for (const GUID& g : kExcluded)
        if (SameGuid10(g, clsid)) return TRUE;
    return FALSE;
}

// A null list counts as empty. Matching uses the first ten bytes, as in the fixed tables.
BOOL FileIOClsidList_Contains(DWORD count, const GUID* list, const GUID& clsid) {
    for (DWORD i = 0; list && i < count; ++i)
        if (SameGuid10(list[i], clsid)) return TRUE;
    return FALSE;
}

// A null list means no filter and lets every class through in both modes. A list with count 0
// differs: including rejects all classes, excluding accepts all.
BOOL FileIOClsidList_Filter(const GUID& clsid, const GUID* list, DWORD count, BOOL include) {
    if (!list) return TRUE;
    const BOOL listed = FileIOClsidList_Contains(count, list, clsid);
    return include ? listed : !listed;
}

// Accepts null. Each object pointer is the reference LoadKind stored, and these are released
// before the factory. The record must come from AllocRecord or another malloc-family allocation.
void FileIOPlugin_Free(tKWFIOPLUGIN* r) {
    if (!r) return;
    for (tKWFIOCLASS* s : {&r->reader, &r->renderer, &r->editor, &r->netReader}) {
        std::free(s->extensions);
        if (s->object) s->object->Release();
    }
    std::free(r->dialogName);
    if (r->factory) r->factory->Release();
    std::free(r);
}

// Copies the ids as the record holds them now: they may come from the cache, or from the classes
// themselves once LoadKind has run.
HRESULT FileIOPlugin_FillInfo(tKWFIOPLUGININFO* info, const tKWFIOPLUGIN* r) {
    if (!info || !r || info->size > sizeof(tKWFIOPLUGININFO)) return E_FAIL;
    info->pluginClsid = r->clsid;
    info->readerClsid = r->reader.clsid;
    info->rendererClsid = r->renderer.clsid;
    // Cleared first and closed at index 259 afterwards, so the wide path is terminated however
    // long the converted text is.
    std::memset(info->path, 0, sizeof(info->path));
    KwMultiByteToWide(info->path, r->path, 260);
    info->path[259] = 0;
    info->editorClsid = r->editor.clsid;
    info->netReaderClsid = r->netReader.clsid;
    std::memset(info->zero, 0, sizeof(info->zero));
    return S_OK;
}

namespace {
bool IsSubfolder(const WIN32_FIND_DATAA& d) {
    // The entries for the folder itself and its parent must be skipped, or a scan that descends
    // into each result would never end.
    return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::strcmp(d.cFileName, ".") != 0 &&
           std::strcmp(d.cFileName, "..") != 0;
}
}  // namespace

// On success the caller owns the search handle and must close it with FindClose. A folder without
// sub-folders gives INVALID_HANDLE_VALUE, just like a failed search, and then nothing is left to
// close.
HANDLE FileIOFind_FirstSubfolder(const char* folder, WIN32_FIND_DATAA* data) {
    // The folder part is limited to MAX_PATH, and the extra eight characters leave room for the
    // three of the pattern.
    char pattern[MAX_PATH + 8];
    KwStrCopyN(pattern, folder, MAX_PATH);
    KwAddSlashToPathName(pattern, MAX_PATH);
    KwStrCat(pattern, "*.*");
    HANDLE h = FindFirstFileA(pattern, data);
    if (h == INVALID_HANDLE_VALUE) return h;
    // FindFirstFileA has already delivered an entry, so it is tested before moving on; a plain
    // while loop would lose it.
    do {
        if (IsSubfolder(*data)) return h;
    } while (FindNextFileA(h, data));
    FindClose(h);
    return INVALID_HANDLE_VALUE;
}

// Continues a search begun by FileIOFind_FirstSubfolder. FALSE covers both the end of the folder
// and an error, and the handle stays open for the caller to close.
BOOL FileIOFind_NextSubfolder(HANDLE search, WIN32_FIND_DATAA* data) {
    while (FindNextFileA(search, data))
        if (IsSubfolder(*data)) return TRUE;
    return FALSE;
}
