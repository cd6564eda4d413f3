// The FileIO manager object: creation (the kernel's export), interface lookup over its nine
// tables, reference counting, start-up (settings, cache reset, the plug-in folder scan that
// trusts the registry cache while a library is unchanged, registrations) and shut-down. The
// role lists, lookups and templates are in their own units. UI thread; no locks.
#include "kernel/media/fileio/fiomanager.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "platform/module.h"
#include "platform/registry.h"

using namespace kwfio;

namespace {

// Makes the manager object and fills it. Creation queries the new object for the wanted interface
// and then runs Init, which opens the settings, collects plug-in records into the one list
// records_ and builds the reader, network reader, renderer and editor lists from it. Folder
// records must go in before the registry's, because a registration is dropped when its class
// already came from the folder. ScanFolder takes a library's records from the registry cache or
// hands the library to ProbePlugin, which rewrites that cache entry. Shutdown undoes Init and lets
// go of the lists before it frees the records.
constexpr LONG kSettingBeta = 10010;
constexpr LONG kSettingResetCache = 10015;
constexpr const char* kRegistrations = "Software\\Vantorel\\File Formats 2";
constexpr const char* kBetaRegistrations = "Software\\Vantorel Beta\\File Formats 2";
// The plug-in library of sub folder N is N plus this, inside N.
constexpr const char* kLibraryExtension = ".so";

std::string& PluginFolderOverride() {
    static std::string folder;
    return folder;
}

// "FileIO Plug-Ins" beside the module that holds this code (the kernel library).
void DefaultPluginFolder(char* out) {
    HMODULE self = nullptr;
    out[0] = 0;
    static const char anchor = 0;
    // The address of a static in this code identifies the module it was linked into, wherever that
    // was loaded from. The flag for an unchanged count means that no FreeLibrary is owed for the
    // handle.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           &anchor, &self)) {
        KwGetModulePath(self, out, MAX_PATH);
    }
    KwAddSlashToPathName(out, MAX_PATH);
    KwStrCat(out, "FileIO Plug-Ins");
}

}  // namespace

void FileIOManager_SetPluginFolderForTests(const char* folder) {
    PluginFolderOverride() = folder ? folder : "";
}

const char* FileIOManager_ApplicationName(IKwFileIOManager* manager) {
    return manager ? static_cast<CKwFileIOManager*>(manager)->ApplicationName() : "";
}

CKwFileIOManager::CKwFileIOManager() = default;

HRESULT FileIOManager_Create(REFIID iid, void** out, const tKWFIOOPTIONS* options) {
    auto* m = new (std::nothrow) CKwFileIOManager();
    if (!m) return E_NOINTERFACE;
    const HRESULT hr = m->QueryInterface(iid, out);
    if (FAILED(hr)) {
        m->DeletingDestructor(1);
        return hr;
    }
    return m->Init(options);
}

extern "C" HRESULT KwFileIO_CreateFileIOManagerKeyedEx(IKwFileIOManager** out, const GUID* filterList,
                                                       DWORD filterCount, DWORD filterMode, DWORD reserved, DWORD,
                                                       DWORD, const char* folder, const char* application) {
    tKWFIOOPTIONS o{};
    o.reserved = reserved;
    o.application = application;
    o.folder = folder;
    o.filterList = filterList;
    o.filterCount = filterCount;
    o.filterMode = filterMode;
    return FileIOManager_Create(IID_IKwFileIOManager, reinterpret_cast<void**>(out), &o);
}

HRESULT CKwFileIOManager::QueryInterface(REFIID iid, void** out) {
    const HRESULT hr = AnswerKeeping(iid, out, IID_IKwFileIOManager, IID_IKwFioFormatRecords, IID_IKwFioSettings,
                                     IID_IKwFioPluginQuery, IID_IKwFioNetPaths, IID_IKwFioReaderOptions,
                                     IID_IKwFioTemplateFormat, IID_IKwFioEditFiles, IID_IKwFioReaderLookup);
    // Only an interface that is none of the nine gets this far, and only the file type list is
    // answered by a separate object. Each such query makes a new one over the manager's records.
    if (hr != E_NOINTERFACE || !SameGuid(iid, IID_IKwFileTypeList)) return hr;
    IKwFileTypeList* list = FileIOFileTypeList_New(this, records_);
    if (!list) return E_NOINTERFACE;
    const HRESULT made = list->QueryInterface(iid, out);
    if (FAILED(made)) list->DeletingDestructor(1);
    return made;
}

void CKwFileIOManager::Destroy() {
    DeletingDestructor(1);
}

void CKwFileIOManager::DeletingDestructor(DWORD flags) {
    Shutdown();
    // Bit 0 asks for the memory to be freed as well. Without it the object is shut down but stays
    // allocated.
    if (flags & 1) delete this;
}

DWORD CKwFileIOManager::GetReaderCount() {
    return readers_ ? readers_->GetCount() : 0;
}
DWORD CKwFileIOManager::GetRendererCount() {
    return renderers_ ? renderers_->GetCount() : 0;
}

HRESULT CKwFileIOManager::GetReservedWord(DWORD* word) {
    if (word) *word = reserved_;
    return S_OK;
}

HRESULT CKwFileIOManager::InitDefault(DWORD filterMode) {
    tKWFIOOPTIONS o{};
    o.filterMode = filterMode;
    return Init(&o);
}

// Start-up fails only when the options are missing or when the record list, reader list or
// renderer list cannot be made. Missing settings, an unreadable plug-in folder or a failed network
// reader or editor list do not stop it.
HRESULT CKwFileIOManager::Init(const tKWFIOOPTIONS* o) {
    if (!o) return E_INVALIDARG;
    tempFolder_[0] = 0;
    reserved_ = o->reserved;
    folder_[0] = 0;
    if (o->folder && *o->folder) {
        // One byte is held back so that the slash added next still fits behind a folder name that
        // fills the buffer.
        KwStrCopyN(folder_, o->folder, sizeof(folder_) - 1);
        KwAddSlashToPathName(folder_, sizeof(folder_));
    }
    application_[0] = 0;
    if (o->application) KwStrCopyN(application_, o->application, sizeof(application_));
    CoInitialize(nullptr);
    comInitialised_ = TRUE;
    if (!records_) {
        // The list holds pointers, not records, so destroying it does not free the records; each
        // one has to be freed first.
        if (HRESULT hr = KwList_CreateExZ(&records_, sizeof(void*), 0, 0, 0, 0, 0, 0); FAILED(hr)) return hr;
    }
    if (settings_) {
        KwMetric_Close(settings_);
        settings_ = nullptr;
    }
    // The manager's settings are the sub key "FileIOManager" of the kernel's settings.
    if (FAILED(KwMetric_OpenSubKey(&settings_, KWMETRIC_KERNEL, "FileIOManager")))
        KwMetric_Open(&settings_, "TREL", 0x04000000, "FileIOManager");
    // A reset is a one-time order. The cache has to go before ScanFolder reads it, and the setting
    // is cleared afterwards so that the next start can use the cache again.
    if (settings_ && KwGetMetricBool(settings_, kSettingResetCache, FALSE)) {
        char root[MAX_PATH];
        FileIOCache_GetRootKey(application_, application_[0] ? KWFIO_FLAVOUR_FOLDER : KWFIO_FLAVOUR_REGISTERED, root);
        KwRegDeleteKey(HKEY_LOCAL_MACHINE, root);
        KwSetMetric(settings_, kSettingResetCache, 0);
    }
    const BOOL beta = settings_ ? KwGetMetricBool(settings_, kSettingBeta, FALSE) : FALSE;
    // Only a manager with an application name scans the folder. The scan comes before the
    // registrations because ReadRegistrations compares each class with the folder records already
    // in the list.
    if (application_[0]) ScanFolder();
    if (beta) {
        ReadRegistrations(kBetaRegistrations, KWFIO_FLAVOUR_BETA);
        ReadRegistrations(kRegistrations, KWFIO_FLAVOUR_BOTH);
    } else {
        ReadRegistrations(kRegistrations, KWFIO_FLAVOUR_REGISTERED);
    }
    if (pluginEnum_) pluginEnum_->Release();
    pluginEnum_ = FileIOPluginEnum_New(records_, this);
    if (pluginEnum_) pluginEnum_->AddRef();

    // Drops only the reader and renderer lists and the settings. The records, the enumerator, COM
    // and the other two lists stay as they are for Shutdown, which DeletingDestructor runs.
    auto fail = [&](HRESULT hr) {
        if (readers_) readers_->Release();
        if (renderers_) renderers_->Release();
        readers_ = renderers_ = nullptr;
        if (settings_) KwMetric_Close(settings_);
        settings_ = nullptr;
        return hr;
    };
    if (readers_) readers_->Release();
    readers_ = FileIOClassList_New(KWFIO_ACCESS_READER);
    if (!readers_) return fail(E_OUTOFMEMORY);
    readers_->AddRef();
    HRESULT hr = readers_->Build(this, o->filterMode, o->filterList, o->filterCount, 0, 0, 0, records_);
    if (FAILED(hr)) return fail(hr);
    FileIOManager_BuildNetReaderList(this, o->filterMode, o->filterList, o->filterCount, records_);
    if (renderers_) renderers_->Release();
    renderers_ = FileIOClassList_New(KWFIO_ACCESS_RENDERER);
    if (!renderers_) return fail(E_OUTOFMEMORY);
    renderers_->AddRef();
    hr = renderers_->Build(this, o->filterMode, o->filterList, o->filterCount, 0, 0, 0, records_);
    if (FAILED(hr)) return fail(hr);
    FileIOManager_BuildEditorList(this, o->filterMode, o->filterList, o->filterCount, records_);
    for (LONG i = 0; i < RecordCount(records_); ++i) {
        tKWFIOPLUGIN* r = RecordAt(records_, i);
        // Bit 0 asks for the classes to be loaded at start-up. The scan sets it on freshly probed
        // records, on cached ones whose details could not be read and on the preloaded classes.
        // Records without it can wait until something needs them.
        if (r->flags & 1) FileIOPlugin_LoadClasses(this, r);
    }
    return hr;
}

void CKwFileIOManager::ScanFolder() {
    char folder[MAX_PATH];
    if (!PluginFolderOverride().empty())
        KwStrCopyN(folder, PluginFolderOverride().c_str(), MAX_PATH);
    else
        DefaultPluginFolder(folder);
    char root[MAX_PATH];
    FileIOCache_GetRootKey(application_, KWFIO_FLAVOUR_FOLDER, root);
    WIN32_FIND_DATAA found{};
    HANDLE search = FileIOFind_FirstSubfolder(folder, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const char* name = found.cFileName;
        char library[MAX_PATH * 4];
        // A sub folder named Wave is expected to hold Wave/Wave.so. The buffer is four times
        // MAX_PATH so that the text is built in full and its real length can be tested next.
        std::snprintf(library, sizeof(library), "%s/%s/%s%s", folder, name, name, kLibraryExtension);
        // The cached path is read into a buffer of MAX_PATH bytes, so a longer path is passed over
        // rather than cut. In a do loop, continue jumps to the condition, so the next sub folder
        // is still fetched.
        if (std::strlen(library) >= MAX_PATH || !KwDoesFileExist(library)) continue;
        const DWORD modTime = KwDosGetDateTime(library);
        char keyPath[MAX_PATH * 3];
        std::snprintf(keyPath, sizeof(keyPath), "%s\\%s", root, name);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            ProbePlugin(name, library, modTime, root);
            continue;
        }
        DWORD type = 0, cached = 0, size = 4;
        // A stamp that is missing or of the wrong type counts as 0, which normally differs from
        // the file's time and so leads to a probe.
        if (RegQueryValueExA(key, "ModTime", nullptr, &type, reinterpret_cast<BYTE*>(&cached), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != 4)
            cached = 0;
        char path[MAX_PATH] = {};
        size = sizeof(path);
        if (RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            path[0] = 0;
        path[MAX_PATH - 1] = 0;
        // Time and path must both agree: a library with the same time in a moved folder is probed
        // again. The key is closed first because ProbePlugin deletes and rewrites it.
        if (cached != modTime || KwStrCompareNoCase(path, library) != 0) {
            RegCloseKey(key);
            ProbePlugin(name, library, modTime, root);
            continue;
        }
        // The cache is current: the records come from the registry without loading the library,
        // but only from a whole entry (another process may be writing it right now): every
        // class complete and as many as the entry says it holds. Anything less is probed.
        DWORD classes = 0;
        size = 4;
        const bool counted = RegQueryValueExA(key, "Classes", nullptr, &type, reinterpret_cast<BYTE*>(&classes),
                                              &size) == ERROR_SUCCESS &&
                             type == REG_DWORD && size == 4;
        // Marks where this entry's records start, so that they alone can be taken out again if the
        // entry proves incomplete.
        const LONG firstRecord = records_->nItems;
        DWORD seen = 0;
        bool whole = counted;
        for (DWORD i = 0; whole; ++i) {
            // A class id in braces takes 38 characters and a terminator, so 41 bytes are enough. A
            // longer key name makes the enumeration fail and ends the loop.
            char sub[41];
            DWORD subSize = sizeof(sub);
            if (RegEnumKeyExA(key, i, sub, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            GUID clsid{};
            if (FAILED(PlatformGuidFromStringA(sub, &clsid))) continue;
            // Counted before the exclusion test, so an excluded class does not make the entry look
            // short: three class keys with one excluded give seen 3 and two records.
            ++seen;
            if (FileIOPlugin_IsExcluded(clsid)) continue;
            HKEY cls = nullptr;
            if (RegOpenKeyExA(key, sub, 0, KEY_READ, &cls) != ERROR_SUCCESS) {
                whole = false;
                break;
            }
            char display[65] = {};
            DWORD n = 64;
            DWORD access = 0, flags = 0, streamType = 0, t = 0, four = 4;
            bool ok = RegQueryValueExA(cls, "", nullptr, &t, reinterpret_cast<BYTE*>(display), &n) == ERROR_SUCCESS &&
                      t == REG_SZ;
            auto dword = [&](const char* v, DWORD* out) {
                four = 4;
                return RegQueryValueExA(cls, v, nullptr, &t, reinterpret_cast<BYTE*>(out), &four) == ERROR_SUCCESS &&
                       t == REG_DWORD && four == 4;
            };
            ok = ok && dword("Access", &access) && dword("Flags", &flags) && dword("StreamType", &streamType);
            if (!ok) whole = false;
            tKWFIOPLUGIN* r = ok ? AllocRecord() : nullptr;
            if (r) {
                r->clsid = clsid;
                KwStrCopyN(r->name, display, sizeof(r->name));
                KwStrCopyN(r->path, library, sizeof(r->path));
                r->flavour = KWFIO_FLAVOUR_FOLDER;
                r->streamType = streamType;
                r->access = access;
                r->registeredFlags = flags;
                if (!FileIOCache_ReadRecord(application_, sub, r)) {
                    r->flags |= 1;
                    r->dirty = 1;
                }
                if (IsPreloadedClass(clsid)) r->flags |= 1;
                if (FAILED(KwList_InsertList(records_, -1, &r, 1))) FileIOPlugin_Free(r);
            }
            RegCloseKey(cls);
        }
        RegCloseKey(key);
        // If Classes says 3 and only two class keys were found, both records come out again and
        // the library is probed.
        if (!whole || seen != classes) {
            // Not a whole entry: what it gave is dropped and the library tells its classes.
            while (records_->nItems > firstRecord) {
                tKWFIOPLUGIN* r = RecordAt(records_, records_->nItems - 1);
                // Records are taken from the end, which leaves the records of earlier plug-ins
                // where they are. The pointer leaves the list before the record is freed, so the
                // list does not hold a freed one.
                KwList_DeleteList(records_, records_->nItems - 1, 1, FALSE);
                FileIOPlugin_Free(r);
            }
            ProbePlugin(name, library, modTime, root);
        }
    } while (FileIOFind_NextSubfolder(search, &found));
    FindClose(search);
}

// Loads the library through a temporary record for the probe class, asks the probe object for its
// classes and adds one record for each that answers. The temporary record does not enter records_
// and is freed here on both ways out.
void CKwFileIOManager::ProbePlugin(const char* name, const char* library, DWORD modTime, const char* root) {
    tKWFIOPLUGIN* probeRecord = AllocRecord();
    if (!probeRecord) return;
    probeRecord->flavour = KWFIO_FLAVOUR_FOLDER;
    KwStrCopyN(probeRecord->path, library, sizeof(probeRecord->path));
    probeRecord->clsid = CLSID_KwFioPluginProbe;
    // The old entry goes before the library is loaded, so stale class keys cannot mix with the new
    // ones, and a process that dies while loading leaves no entry to be believed.
    FileIOCache_DeletePluginKey(root, name);
    IKwFioPluginProbe* probe = nullptr;
    HRESULT hr = FileIOPlugin_CreateClassInstance(probeRecord, IID_IKwFioPluginProbe, reinterpret_cast<void**>(&probe));
    DWORD count = 0;
    if (SUCCEEDED(hr) && probe) hr = probe->GetClassCount(&count);
    if (!probe || FAILED(hr) || count == 0) {
        // Remembered without classes, so the library is not loaded again until it changes.
        FileIOCache_WritePluginKey(root, name, modTime, library);
        // The probe and the factory run code inside the library, so both are released before
        // FreeLibrary unloads it.
        if (probe) probe->Release();
        if (probeRecord->factory) probeRecord->factory->Release();
        probeRecord->factory = nullptr;
        if (probeRecord->library) FreeLibrary(probeRecord->library);
        std::free(probeRecord);
        return;
    }
    // A plug-in that reports an absurd count is not allowed to keep the scan busy.
    if (count > 256) count = 256;
    // The records from here to the end belong to this library. With 5 records before and 3 added,
    // the cache entry is written from items 5 to 7.
    const LONG firstRecord = records_->nItems;
    for (DWORD i = 0; i < count; ++i) {
        GUID clsid{};
        WCHAR wide[256] = {};
        DWORD access = 0, streamType = 0, a = 0, b = 0, c = 0, d = 0, e = 0, flags = 0;
        if (FAILED(probe->GetClassInfo(i, &clsid, wide, 256, &access, &streamType, &a, &b, &c, &d, &e, &flags)))
            continue;
        wide[255] = 0;
        tKWFIOPLUGIN* r = AllocRecord();
        if (!r) continue;
        KwWideToMultiByte(r->name, wide, 256);
        KwStrCopyN(r->path, library, sizeof(r->path));
        r->clsid = clsid;
        r->flavour = KWFIO_FLAVOUR_FOLDER;
        r->modTime = modTime;
        r->access = access;
        r->streamType = streamType;
        r->registeredFlags = flags;
        r->flags = 1;
        r->dirty = 1;
        r->cacheSaved = 0;
        if (FAILED(KwList_InsertList(records_, -1, &r, 1))) FileIOPlugin_Free(r);
    }
    // The next start-up (of this process or another) trusts only a whole entry.
    FileIOCache_WritePluginEntry(root, name, modTime, library,
                                 reinterpret_cast<tKWFIOPLUGIN* const*>(KwList_ItemPtr(records_, firstRecord)),
                                 DWORD(records_->nItems - firstRecord));
    probe->Release();
    if (probeRecord->factory) probeRecord->factory->Release();
    std::free(probeRecord);
}

void CKwFileIOManager::ReadRegistrations(const char* rootKey, DWORD flavour) {
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, rootKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; ++i) {
        char sub[41];
        DWORD subSize = sizeof(sub);
        if (RegEnumKeyExA(root, i, sub, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        GUID clsid{};
        bool listed = false;
        if (SUCCEEDED(PlatformGuidFromStringA(sub, &clsid))) {
            for (LONG k = 0; k < RecordCount(records_) && !listed; ++k) {
                const tKWFIOPLUGIN* r = RecordAt(records_, k);
                listed = r->flavour == KWFIO_FLAVOUR_FOLDER && SameGuid10(r->clsid, clsid);
            }
        }
        char display[65] = {};
        DWORD n = 64, t = 0;
        const bool named =
            RegQueryValueExA(key, "", nullptr, &t, reinterpret_cast<BYTE*>(display), &n) == ERROR_SUCCESS;
        // A class that the folder supplied wins over its registration, and a key without a default
        // value is passed over, because that value is the name.
        if (!listed && named) {
            tKWFIOPLUGIN* r = AllocRecord();
            if (r) {
                KwStrCopyN(r->name, display, sizeof(r->name));
                r->flavour = flavour;
                if (!FileIOPlugin_ReadRegistration(key, sub, application_, r) ||
                    FAILED(KwList_InsertList(records_, -1, &r, 1)))
                    FileIOPlugin_Free(r);
            }
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
}

// Each pointer is cleared once it is released, so a second call does nothing, and
// DeletingDestructor can run this after an explicit shut-down.
HRESULT CKwFileIOManager::Shutdown() {
    if (readers_) readers_->Release();
    if (renderers_) renderers_->Release();
    if (pluginEnum_) pluginEnum_->Release();
    readers_ = renderers_ = nullptr;
    pluginEnum_ = nullptr;
    if (settings_) KwMetric_Close(settings_);
    settings_ = nullptr;
    if (comInitialised_) {
        CoUninitialize();
        comInitialised_ = FALSE;
    }
    // The records are freed through records_ below, so these two lists only give up their
    // pointers.
    if (netReaders_) KwList_Destroy(netReaders_);
    if (editors_) KwList_Destroy(editors_);
    netReaders_ = editors_ = nullptr;
    if (records_) {
        for (LONG i = 0; i < RecordCount(records_); ++i) FileIOPlugin_Free(RecordAt(records_, i));
        KwList_Destroy(records_);
        records_ = nullptr;
    }
    return S_OK;
}
