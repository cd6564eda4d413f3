// Preset and package files: the user's folders for them, names made into file names, whole
// writes through a temporary file and a rename, and reads of files that the registry names,
// confined to the preset folders. A registry value is outside input (a package or an imported
// key may carry any path), so it never leads outside those folders. UI thread.
#include "kernel/plugins/presetfiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"

// Supplies preset storage with its folders, file names and file operations. The default folder
// comes from the user's application data, while a chosen one is kept in the registry. Reading
// first resolves and confines the path, then opens the resolved file and checks it again through
// the open descriptor. Writing takes its path as given, so the caller has to build it from a
// preset folder and a made file name.
std::string KwPresets_UserFolder(bool packages) {
    char base[MAX_PATH] = {};
    if (!KwWtsGetSpecialFolderPath(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE)) return "";
    std::string folder = base;
    if (folder.empty()) return "";
    if (folder.back() != '/') folder += '/';
    folder += packages ? "vantorel/Presets/FX Packages/" : "vantorel/Presets/";
    return folder;
}

// The failure value 1 equals S_FALSE, which SUCCEEDED accepts, so callers have to compare the
// result with 0.
HRESULT KwPresets_SetLocation(const char* keyName, const char* folder) {
    if (!folder) return E_POINTER;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    // The size counts the terminator: "/a/b" is stored as 5 bytes. The type has to stay
    // REG_EXPAND_SZ because KwPresets_GetLocation refuses other types.
    const LONG r = RegSetValueExA(key, "DefLocation", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder),
                                  DWORD(std::strlen(folder) + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : 1;
}

// Opens the key with the creating call, so asking for a location also creates a missing key. The
// buffer is written on success alone, and a %NAME% part comes back unexpanded.
HRESULT KwPresets_GetLocation(const char* keyName, char* buffer, DWORD size) {
    if (!buffer) return E_POINTER;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    char value[1024] = {};
    // One byte is held back because registry text may be stored without a terminator. A value
    // longer than 1023 bytes makes the query fail.
    DWORD type = 0, bytes = sizeof value - 1;
    const LONG r = RegQueryValueExA(key, "DefLocation", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_EXPAND_SZ) return 1;
    value[std::min<DWORD>(bytes, sizeof value - 1)] = 0;
    const size_t n = std::strlen(value);
    if (!n || n + 1 > size) return 1;
    std::memcpy(buffer, value, n + 1);
    return 0;
}

BOOL KwPresets_FileName(const char* name, std::string* file) {
    if (!name || !name[0] || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return FALSE;
    std::string text(name);
    KwValidateFileName(text.data(), TRUE);
    *file = text;
    return TRUE;
}

std::string KwPresets_Confined(const char* path, const std::vector<std::string>& folders) {
    if (!path || !path[0]) return "";
    char real[PATH_MAX];
    // Needs an existing file, so a path about to be created comes back empty. Both sides are
    // resolved before the comparison, which removes ".." parts and links.
    if (!realpath(path, real)) return "";
    struct stat st {};
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const std::string file = real;
    for (const std::string& folder : folders) {
        char root[PATH_MAX];
        if (folder.empty() || !realpath(folder.c_str(), root)) continue;
        std::string prefix = root;
        // The closing slash stops a root "/p/Presets" from matching "/p/PresetsOld/x".
        if (prefix.back() != '/') prefix += '/';
        if (file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0) return file;
    }
    return "";
}

HRESULT KwPresets_ReadFile(const char* path, const std::vector<std::string>& folders, ULONGLONG cap,
                           std::vector<BYTE>* data) {
    data->clear();
    const std::string file = KwPresets_Confined(path, folders);
    if (file.empty()) return KWERR_CANNOTOPENFILE;
    // Opened without following a link put in place since the check, and checked again open.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return KWERR_CANNOTOPENFILE;
    struct stat st {};
    HRESULT hr = S_OK;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) hr = KWERR_CANNOTOPENFILE;
    else if (ULONGLONG(st.st_size) > cap) hr = E_OUTOFMEMORY;
    if (hr == S_OK) {
        try {
            // An exception leaving here would skip the close below and leak the descriptor.
            data->resize(size_t(st.st_size));
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
    }
    // One read may return less than asked: 10 bytes can arrive as 6 and 4. A return of 0 before
    // the end means the file shrank and counts as a short read; an empty file skips the loop and
    // succeeds.
    for (size_t done = 0; hr == S_OK && done < data->size();) {
        const ssize_t n = read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) hr = KWERR_SHORTREAD;
        else done += size_t(n);
    }
    close(fd);
    if (hr != S_OK) data->clear();
    return hr;
}

// The fixed temporary name relies on one writer per path at a time; CREATE_ALWAYS empties a
// leftover from an interrupted write.
HRESULT KwPresets_WriteFile(const std::string& path, const BYTE* data, size_t size) {
    const std::string temp = path + ".saving";
    HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CANNOTCREATEFILE;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const DWORD chunk = DWORD(std::min<size_t>(size - done, 1u << 20));
        DWORD wrote = 0;
        ok = WriteFile(f, data + done, chunk, &wrote, nullptr) && wrote == chunk;
        done += wrote;
    }
    // Flushed before the rename, so that the final name does not come to stand for content that
    // has not reached the disk.
    ok = ok && FlushFileBuffers(f);
    CloseHandle(f);
    // The old file stays as it was unless the new one is complete.
    if (!ok || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        return KWERR_CANNOTCREATEFILE;
    }
    return S_OK;
}
