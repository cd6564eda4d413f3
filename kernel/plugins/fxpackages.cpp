// FX packages in the current user's registry: one key per package (name, type, flags and the
// saved chain inline, or the path of its file in the package's own folder), saving, loading
// into a live chain (put back as it was when the load fails), renaming, deleting and the
// enumerator. Package files are written whole through a temporary file; files the registry
// names are read, moved or deleted only inside the package's folder. UI thread.
#include "kernel/plugins/fxpackages.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/streampos.h"
#include "kernel/plugins/fxpersist.h"
#include "kernel/plugins/presetfiles.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Largest saved chain, in bytes, that SaveCore keeps in the registry value itself: 256 bytes stay
// inline, 257 go to a file.
constexpr DWORD kInlineMax = 256;
// Size of the record's Name field in bytes, terminator included. The whole field is stored and
// read back, whatever the length of the text in it.
constexpr DWORD kNameField = 260;
// The largest package file read back.
constexpr ULONGLONG kPackageFileCap = 64u << 20;

bool IsZero(const GUID& id) {
    return id == GUID_NULL;
}

// Nothing is put between the two parts, so the constant has to bring its own trailing separator
// for the result to be a child key of it, which is how the enumerator and the deletion reach the
// same key.
std::string KeyOf(const GUID& id) {
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(id, text, CHARS_IN_GUID);
    return std::string(KWFXPACKAGE_KEY) + text;
}

// The package folder, chosen or the user's default (then stored as the choice).
std::string PackageFolder() {
    // A result of 0 means a folder was chosen earlier. Otherwise the first call has side effects:
    // it creates the user's default folder and stores it, so later calls take the first branch.
    char chosen[1024];
    std::string folder;
    if (FXPackage_GetDefaultSavePath(chosen, sizeof chosen) == 0) {
        folder = chosen;
    } else {
        folder = KwPresets_UserFolder(true);
        if (folder.empty()) return "";
        KwCreateDirectory(folder.c_str(), nullptr);
        FXPackage_SetDefaultSavePath(folder.c_str());
    }
    // FXPackage_BuildPath appends the GUID text directly, so the folder must end in exactly one
    // separator here.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The package's own folder, without a trailing separator. It is empty when there is no package
// folder or the path would not fit MAX_PATH, because FXPackage_BuildPath reports 0 in those cases
// too; the text is the only sign.
std::string FolderOf(const GUID& id) {
    char path[MAX_PATH] = {};
    FXPackage_BuildPath(id, path, 0);
    return path;
}

// The record's name, terminated within its field.
std::string NameOf(const tKWFXPACKAGEINFO* info) {
    return std::string(info->Name, strnlen(info->Name, kNameField));
}

// A value of at most `cap` bytes; false when it is missing. The type in *type.
bool ReadValue(HKEY key, const char* name, std::vector<BYTE>* data, DWORD cap, DWORD* type) {
    data->assign(cap + 1, 0);
    DWORD bytes = cap;
    // A value longer than cap fails with ERROR_MORE_DATA, so to the callers it looks the same as
    // one that does not exist.
    if (RegQueryValueExA(key, name, nullptr, type, data->data(), &bytes) != ERROR_SUCCESS) return false;
    data->resize(std::min(bytes, cap) + 1);
    data->back() = 0;  // a text stays terminated
    data->resize(std::min(bytes, cap));
    return true;
}

// The path a "Stream" value names, as text.
std::string PathOf(const std::vector<BYTE>& value) {
    // A REG_SZ value is stored with its terminator, so the text ends at the first zero byte, or at
    // the value's size when there is none.
    return std::string(reinterpret_cast<const char*>(value.data()), strnlen(reinterpret_cast<const char*>(value.data()),
                                                                            value.size()));
}

// True when `path` names an entry directly inside `folder` (no further separator, no dot
// names): the only files a package may have.
bool DirectlyInside(const std::string& path, const std::string& folder) {
    // A comparison of text only; folder comes without a trailing separator. With folder "/p/{G}",
    // "/p/{G}/a.kwg" passes, "/p/{G}2/a.kwg" fails at the separator test, and "/p/{G}/" fails the
    // length test because its leaf would be empty.
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    const std::string leaf = path.substr(folder.size() + 1);
    return leaf.find('/') == std::string::npos && leaf != "." && leaf != "..";
}

// Writes the three values in turn and stops at the first failure, returning that registry error;
// values written before it stay.
LONG WriteRecord(HKEY key, const tKWFXPACKAGEINFO* info) {
    LONG r = RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(info->Name), kNameField);
    if (r == ERROR_SUCCESS)
        r = RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&info->Type), 4);
    if (r == ERROR_SUCCESS)
        r = RegSetValueExA(key, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&info->Flags), 4);
    return r;
}

// Flags fall back to 0, but a missing or unusable Name or Type leaves what the caller had in the
// record. A caller that wants defaults must clear it first, as the enumerator does.
void ReadRecord(HKEY key, tKWFXPACKAGEINFO* info) {
    info->Flags = 0;
    DWORD type = 0, bytes = kNameField;
    char name[kNameField] = {};
    if (RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // The name arrives in a local buffer first, so a failed or oversized read cannot leave
        // half a name in the record. The last byte is forced to zero because a stored string need
        // not be terminated.
        std::memcpy(info->Name, name, kNameField);
        info->Name[kNameField - 1] = 0;
    }
    DWORD word = 0;
    // The query overwrites bytes with the size it found, so it must be set again before each call.
    // Only the size of these two values is checked, not their registry type.
    bytes = 4;
    if (RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&word), &bytes) == ERROR_SUCCESS &&
        bytes == 4)
        info->Type = word;
    bytes = 4;
    if (RegQueryValueExA(key, "Flags", nullptr, &type, reinterpret_cast<BYTE*>(&word), &bytes) == ERROR_SUCCESS &&
        bytes == 4)
        info->Flags = word;
}

// The saved chain a package holds: S_OK with the bytes, S_FALSE when it holds none, or the
// failure (0x8004E007 for a file that cannot be opened or lies outside the package's folder).
HRESULT ReadChain(HKEY key, const GUID& id, DWORD cap, std::vector<BYTE>* chain) {
    // cap limits only the registry value, whether inline chain or path; a file is limited by
    // kPackageFileCap instead. A value over cap, or of another type, gives S_FALSE, as if the
    // package held no chain.
    chain->clear();
    std::vector<BYTE> value;
    DWORD type = 0;
    if (!ReadValue(key, "Stream", &value, cap, &type)) return S_FALSE;
    if (type == REG_BINARY) {
        *chain = value;
        return S_OK;
    }
    if (type != REG_SZ) return S_FALSE;
    return KwPresets_ReadFile(PathOf(value).c_str(), {FolderOf(id)}, kPackageFileCap, chain);
}

// Saves from one of two sources: a live chain, which is serialised here, or bytes that are ready.
// The ready pointer may be null only when the size is 0. Besides failure codes, 1 reports a
// registry error, so callers must compare with 0 rather than use SUCCEEDED.
HRESULT SaveCore(IPersistStreamInit* graph, const BYTE* ready, DWORD readySize, tKWFXPACKAGEINFO* info,
                 const char* extension) {
    if (!info || (!graph && !ready && readySize)) return E_POINTER;
    // An all-zero id stands for a new package. The id made here goes back to the caller in info,
    // so saving again with the same record replaces this package instead of adding another.
    if (IsZero(info->Guid)) {
        const HRESULT made = CoCreateGuid(&info->Guid);
        if (FAILED(made)) return made;
    }
    HKEY key = nullptr;
    HRESULT hr = FXPackage_OpenPackageRegKey(info->Guid, &key, TRUE);
    if (hr != S_OK) return hr;
    std::vector<BYTE> data;
    if (graph) {
        IStream* s = nullptr;
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
        if (SUCCEEDED(hr)) {
            hr = graph->Save(s, TRUE);
            if (hr == S_OK || hr == S_FALSE) {
                // After the save the stream position equals the chain's length. A chain above the
                // cap is refused now, since ReadChain would not read its file back.
                const LONGLONG end = KwStream_Tell(s);
                hr = end < 0 || ULONGLONG(end) > kPackageFileCap ? E_OUTOFMEMORY : KwStream_SeekTo(s, 0);
                if (SUCCEEDED(hr)) {
                    data.resize(size_t(end));
                    hr = kwfxio::ReadExact(s, data.data(), ULONG(end));
                }
            }
            s->Release();
        }
        if (FAILED(hr)) {
            RegCloseKey(key);
            return hr;
        }
    } else {
        data.assign(ready, ready + readySize);
    }
    // The size decides the form: the Stream value is REG_BINARY with the chain itself, or REG_SZ
    // with the path of a file. ReadChain, rename and delete tell the two apart by that type.
    if (data.size() <= kInlineMax) {
        hr = WriteRecord(key, info) == ERROR_SUCCESS &&
                     RegSetValueExA(key, "Stream", 0, REG_BINARY, data.data(), DWORD(data.size())) == ERROR_SUCCESS
                 ? 0
                 : 1;
    } else {
        std::string file;
        const std::string folder = FolderOf(info->Guid);
        if (!KwPresets_FileName(NameOf(info).c_str(), &file)) {
            hr = KWERR_BADFILENAME;
        } else if (folder.empty()) {
            hr = KWERR_CANNOTCREATEFILE;
        } else {
            // The result is not needed: the folder may exist already, and if it could not be made,
            // writing the file reports the failure.
            KwCreateDirectory(folder.c_str(), nullptr);
            const std::string path = folder + "/" + file + extension;
            // Written whole, then put in place: nothing of an older, longer package remains.
            hr = KwPresets_WriteFile(path, data.data(), data.size());
            // The registry is touched only once the file is in place, so a failed write leaves the
            // earlier record as it was.
            if (hr == S_OK)
                hr = WriteRecord(key, info) == ERROR_SUCCESS &&
                             RegSetValueExA(key, "Stream", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                            DWORD(path.size() + 1)) == ERROR_SUCCESS
                         ? 0
                         : 1;
        }
    }
    RegCloseKey(key);
    // A live chain that was saved is told which package it now belongs to. Ready bytes have no
    // chain to tell.
    if (hr == 0 && graph) {
        IKWGraphBuilder* builder = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IKWGraphBuilder, reinterpret_cast<void**>(&builder))) && builder) {
            builder->SetPackageInfo(info);
            builder->Release();
        }
    }
    return hr;
}

// Walks the subkeys of the packages key by position. It owns the key handle it is given and closes
// it on destruction; next_ counts registry keys, not packages handed out.
class CKwFXPackageEnum final : public KwComObject<IKwFXPackageEnum> {
public:
    explicit CKwFXPackageEnum(HKEY key) : key_(key) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwFXPackageEnum);
    }
    // S_OK means at least one item, not that count was reached; S_FALSE means none. A caller
    // asking for several has to read fetched.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, tKWFXPACKAGEINFO* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items && count) return E_POINTER;
        ULONG n = 0;
        while (n < count) {
            char name[261] = {};
            DWORD size = sizeof name - 1;
            if (RegEnumKeyExA(key_, next_, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            // Advanced before the name is checked: the continue below would otherwise meet the
            // same foreign key again and loop forever.
            ++next_;
            GUID id{};
            // A key that names no package is passed over.
            if (FAILED(PlatformGuidFromStringA(name, &id)) || IsZero(id)) continue;
            items[n] = tKWFXPACKAGEINFO{};
            // The result is not looked at. If the key can no longer be opened, the entry still
            // counts and keeps the zeroed record, zero Guid included.
            FXPackage_GetPackageInfo(id, &items[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    // Skips registry keys, including those Next would pass over, and does not check for the end; a
    // position past it simply makes the next call return S_FALSE.
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        next_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKwFXPackageEnum** clone) override {
        if (clone) *clone = nullptr;
        return E_NOTIMPL;
    }

private:
    ~CKwFXPackageEnum() override { RegCloseKey(key_); }
    HKEY key_;
    DWORD next_ = 0;
};

}  // namespace

// When c is absent the result points at the terminator, not null; null comes back only for null
// text. CharNextA steps by whole characters, so the second byte of a double-byte character is not
// taken for c.
const char* KwStr_FindChar(const char* text, char c) {
    if (!text) return nullptr;
    while (*text && *text != c) text = CharNextA(text);
    return text;
}

HRESULT FXPackage_GetDefaultSavePath(char* buffer, DWORD size) {
    return KwPresets_GetLocation(KWFXPACKAGE_KEY, buffer, size);
}

HRESULT FXPackage_SetDefaultSavePath(const char* folder) {
    return KwPresets_SetLocation(KWFXPACKAGE_KEY, folder);
}

HRESULT FXPackage_GetPackageCount(DWORD, DWORD* count) {
    if (count) *count = 0;
    return 0;
}

// Gives 0 or 1, and 1 passes SUCCEEDED, so test for 0. With create set, an existing key is opened
// with its values intact. The caller closes the key.
HRESULT FXPackage_OpenPackageRegKey(GUID id, HKEY* key, BOOL create) {
    if (!key) return E_POINTER;
    *key = nullptr;
    const std::string name = KeyOf(id);
    const LONG r = create ? RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            key, nullptr)
                          : RegOpenKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, KEY_ALL_ACCESS, key);
    return r == ERROR_SUCCESS ? 0 : 1;
}

// The buffer must hold MAX_PATH bytes, whatever size is passed. A result of 0 does not mean a path
// was built: path stays empty when there is no package folder or the full text does not fit with
// its terminator.
HRESULT FXPackage_BuildPath(GUID id, char* path, DWORD) {
    if (!path) return E_POINTER;
    path[0] = 0;
    const std::string folder = PackageFolder();
    if (folder.empty()) return 0;
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(id, text, CHARS_IN_GUID);
    const std::string full = folder + text;
    if (full.size() < MAX_PATH) std::memcpy(path, full.c_str(), full.size() + 1);
    return 0;
}

// When the key cannot be opened the result is 1 and info is left untouched, Guid included.
HRESULT FXPackage_GetPackageInfo(GUID id, tKWFXPACKAGEINFO* info) {
    if (!info || IsZero(id)) return E_FAIL;
    HKEY key = nullptr;
    if (FXPackage_OpenPackageRegKey(id, &key, FALSE) != 0) return 1;
    info->Guid = id;
    ReadRecord(key, info);
    RegCloseKey(key);
    return 0;
}

// Reads the saved bytes, replays them into the chain through a memory stream and, on failure with
// clearOnError, replays a snapshot taken beforehand. The target must also offer IKWGraphBuilder,
// which carries the load settings and the package record.
HRESULT FXPackage_LoadPackage(IPersistStreamInit* target, tKWFXPACKAGEINFO* info, BOOL clearOnError,
                              BOOL reportErrors) {
    if (!target || !info || IsZero(info->Guid)) return E_POINTER;
    HKEY key = nullptr;
    HRESULT hr = FXPackage_OpenPackageRegKey(info->Guid, &key, FALSE);
    if (hr != 0) return hr;
    std::vector<BYTE> chain;
    hr = ReadChain(key, info->Guid, 1024, &chain);
    RegCloseKey(key);
    // A package without a chain is not an error, so a result of 0 does not prove that the target
    // changed.
    if (hr == S_FALSE) return 0;
    if (hr == KWERR_CANNOTOPENFILE) return hr;
    if (hr != S_OK) return 0;  // too large or cut short: nothing is loaded
    IStream* stream = nullptr;
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return hr;
    hr = kwfxio::WriteAll(stream, chain.data(), ULONG(chain.size()));
    if (SUCCEEDED(hr)) hr = KwStream_SeekTo(stream, 0);
    IKWGraphBuilder* graph = nullptr;
    if (SUCCEEDED(hr) &&
        (FAILED(target->QueryInterface(IID_IKWGraphBuilder, reinterpret_cast<void**>(&graph))) || !graph))
        hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        stream->Release();
        return hr;
    }
    // The chain as it is, to be put back when the package does not load.
    IStream* before = nullptr;
    // FALSE keeps the chain's changed mark, as this is no real save. If the snapshot cannot be
    // made the load still goes ahead, only with nothing to put back.
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &before)) && FAILED(target->Save(before, FALSE))) {
        before->Release();
        before = nullptr;
    }
    // Both setters hand back the previous setting, which is restored right after the load, so the
    // caller's choices last for this one load. The snapshot below is therefore replayed under the
    // chain's own settings.
    const BOOL clear = graph->SetClearOnLoadError(clearOnError);
    const BOOL report = graph->SetReportLoadErrors(reportErrors);
    hr = target->Load(stream);
    graph->SetReportLoadErrors(report);
    graph->SetClearOnLoadError(clear);
    stream->Release();
    // Without clearOnError a failed load is not undone: what did load stays, and the chain takes
    // the package's record as it does after success. The failure code is returned either way.
    if (FAILED(hr) && clearOnError) {
        if (before && SUCCEEDED(KwStream_SeekTo(before, 0))) target->Load(before);
    } else {
        graph->SetPackageInfo(info);
    }
    if (before) before->Release();
    graph->Release();
    return hr;
}

// Copies the saved bytes to a stream without a chain, and refreshes name, type and flags in info
// on the way. Those are filled in even when the package holds no chain and nothing is written.
HRESULT FXPackage_LoadPackageData(IStream* out, tKWFXPACKAGEINFO* info) {
    if (!out || !info || IsZero(info->Guid)) return E_POINTER;
    HKEY key = nullptr;
    HRESULT hr = FXPackage_OpenPackageRegKey(info->Guid, &key, FALSE);
    if (hr != 0) return hr;
    ReadRecord(key, info);
    std::vector<BYTE> chain;
    hr = ReadChain(key, info->Guid, 4096, &chain);
    RegCloseKey(key);
    if (hr == S_FALSE) return 0;
    if (hr == E_OUTOFMEMORY) return KWERR_SHORTREAD;
    if (hr != S_OK) return hr;
    // Written in pieces of at most 65536 bytes: 150000 bytes go out as 65536, 65536 and 18928. A
    // failure part way leaves the earlier pieces in the stream.
    for (size_t done = 0; done < chain.size(); done += 65536) {
        hr = kwfxio::WriteAll(out, chain.data() + done, ULONG(std::min<size_t>(65536, chain.size() - done)));
        if (FAILED(hr)) return hr;
    }
    return 0;
}

HRESULT FXPackage_SavePackage(IPersistStreamInit* graph, tKWFXPACKAGEINFO* info) {
    if (!graph) return E_POINTER;
    return SaveCore(graph, nullptr, 0, info, ".kwg");
}

// The extension is appended to the file name as it stands, so it must bring its own dot. It
// matters only for data over kInlineMax, as smaller data makes no file.
HRESULT FXPackage_SavePackageData(const BYTE* data, DWORD size, tKWFXPACKAGEINFO* info, const char* extension) {
    if (!extension) return E_POINTER;
    // The extension ends the file name: it may not lead elsewhere either.
    if (std::strchr(extension, '/')) return KWERR_BADFILENAME;
    return SaveCore(nullptr, data, size, info, extension);
}

// Takes the new name from info->Name; type and flags are not written. A package with a file has
// that file moved to the new name first, while an inline one only changes its Name value.
HRESULT FXPackage_RenamePackage(tKWFXPACKAGEINFO* info) {
    if (!info || IsZero(info->Guid)) return E_POINTER;
    HKEY key = nullptr;
    HRESULT hr = FXPackage_OpenPackageRegKey(info->Guid, &key, FALSE);
    if (hr != 0) return hr;
    std::vector<BYTE> value;
    DWORD type = 0;
    if (!ReadValue(key, "Stream", &value, 1024, &type)) {
        RegCloseKey(key);
        return 0;
    }
    if (type == REG_SZ) {
        const std::string folder = FolderOf(info->Guid);
        const std::string old = PathOf(value);
        std::string file;
        // Both tests must pass before the file is touched: the stored path is registry text and
        // could name something outside the package's folder.
        if (!DirectlyInside(old, folder) || KwPresets_Confined(old.c_str(), {folder}).empty()) {
            RegCloseKey(key);
            return KWERR_CANNOTOPENFILE;
        }
        if (!KwPresets_FileName(NameOf(info).c_str(), &file)) {
            RegCloseKey(key);
            return KWERR_BADFILENAME;
        }
        const size_t slash = old.rfind('/');
        const size_t dot = old.rfind('.');
        // The dot counts only within the last part of the path: for "/my.fx/{G}/Bass" it lies in a
        // folder name, so ".kwg" is used.
        const std::string extension = dot != std::string::npos && dot > slash ? old.substr(dot) : ".kwg";
        const std::string renamed = folder + "/" + file + extension;
        // An unchanged path is left out, since copying and then deleting would remove the only
        // file. The old file goes only after the copy succeeded; if it fails, Stream keeps naming
        // the old file. An existing file at the new path is overwritten.
        if (renamed != old && CopyFileA(old.c_str(), renamed.c_str(), FALSE)) {
            DeleteFileA(old.c_str());
            RegSetValueExA(key, "Stream", 0, REG_SZ, reinterpret_cast<const BYTE*>(renamed.c_str()),
                           DWORD(renamed.size() + 1));
        }
    }
    // Written after the checks above, so a refused rename leaves the old name in place.
    RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(info->Name), kNameField);
    RegCloseKey(key);
    return 0;
}

// Checks everything first, then removes the key, the file and the folder in that order. Failures
// from the registry or file calls come back as plain system error codes, which are positive, so
// callers must compare with 0, not use FAILED.
HRESULT FXPackage_DeletePackage(const GUID* id) {
    if (!id || IsZero(*id)) return E_POINTER;
    HKEY key = nullptr;
    HRESULT hr = FXPackage_OpenPackageRegKey(*id, &key, FALSE);
    if (hr != 0) return hr;
    std::vector<BYTE> value;
    DWORD type = 0;
    const bool read = ReadValue(key, "Stream", &value, 1024, &type);
    RegCloseKey(key);
    if (!read) return E_FAIL;
    const std::string folder = FolderOf(*id);
    std::string path;
    if (type == REG_SZ) {
        path = PathOf(value);
        // Only the package's own file goes, and only from the package's own folder: anything
        // else the value names is left alone, and so is the package.
        if (!DirectlyInside(path, folder)) return KWERR_CANNOTOPENFILE;
        // A file that is already gone skips this check, so the package's key can still be removed;
        // deleting the file further down then returns its error.
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
            KwPresets_Confined(path.c_str(), {folder}).empty())
            return KWERR_CANNOTOPENFILE;
    }
    HKEY packages = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, KWFXPACKAGE_KEY, 0, KEY_ALL_ACCESS, &packages);
    if (r != ERROR_SUCCESS) return r;
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(*id, text, CHARS_IN_GUID);
    r = RegDeleteKeyA(packages, text);
    RegCloseKey(packages);
    if (r != ERROR_SUCCESS) return r;
    // An inline package has no file to delete, so the work ends with its key.
    if (path.empty()) return 0;
    if (!DeleteFileA(path.c_str())) return HRESULT(GetLastError());
    // Only an empty folder can be removed. If other files lie in it, it stays and the error is
    // returned, although the key and the package's file are already gone.
    if (!RemoveDirectoryA(folder.c_str())) return HRESULT(GetLastError());
    return 0;
}

HRESULT FXPackage_CreateEnumerator(IKwFXPackageEnum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HKEY key = nullptr;
    // Reading is enough for listing, so the key is created only when it cannot be opened; a user
    // without packages then gets an enumerator that finds nothing.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KWFXPACKAGE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_CURRENT_USER, KWFXPACKAGE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
        return E_FAIL;
    // From here the enumerator owns the key and closes it; the function closes it itself only when
    // the allocation fails.
    auto* e = new (std::nothrow) CKwFXPackageEnum(key);
    if (!e) {
        RegCloseKey(key);
        return E_OUTOFMEMORY;
    }
    return KwComObject_HandOut(e, IID_IKwFXPackageEnum, reinterpret_cast<void**>(out));
}
