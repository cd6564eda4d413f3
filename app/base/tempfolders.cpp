// Folder defaults and the working folder of each run. Every running instance has a working
// folder of its own below the temporary root and holds a lock file in it for as long as it
// runs; on this system an open file can be deleted under its holder, so the lock, not a failed
// deletion, tells a running instance's folder from a crashed one's. A crashed run's folder
// stays while an autosave refers to it, since the autosave may name recordings kept there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/ownerlock.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

char g_workFolder[KW_NAME_MAX];  // this run's working folder, with its separator
char g_workRoot[KW_NAME_MAX];    // the root it was made in, with its separator
char g_ownerLockPath[KW_NAME_MAX + 40];
bool g_workFolderGone = false;  // deleted at exit: not made again
bool g_workFolderKept = false;  // left for the next start with an autosave

constexpr char kUndoBufferPrefix[] = "TREL Undo Buffer ";
constexpr char kOwnerLockPrefix[] = "TREL Undo Owner ";
constexpr char kOwnerLockSuffix[] = ".lock";
// The autosave and restored-copy names of the shell's recovery: "%08x." + these.
constexpr const char* kAutosaveNames[] = {"autosave.trd", "autosave.trd-bak", "restored.trd"};

bool IsFolderPath(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void WithSlash(const char* in, char* out, size_t size) {
    KwStrCopyN(out, in ? in : "", static_cast<int>(size));
    if (out[0]) KwAddSlashToPathName(out, static_cast<int>(size));
}

// The folder's names (files and folders) that match `pattern` below it; "." and ".." left out.
std::vector<std::string> FindNames(const std::string& pattern, bool foldersOnly) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
        if (foldersOnly && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        names.emplace_back(fd.cFileName);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    return names;
}

// The process ids of the lock files in a working folder (with its separator).
std::vector<DWORD> LockOwners(const std::string& folder) {
    std::vector<DWORD> pids;
    for (const std::string& name : FindNames(folder + kOwnerLockPrefix + "*" + kOwnerLockSuffix, false)) {
        const char* rest = name.c_str() + sizeof kOwnerLockPrefix - 1;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(rest, &end, 10);
        if (end != rest && !std::strcmp(end, kOwnerLockSuffix) && pid) pids.push_back(static_cast<DWORD>(pid));
    }
    return pids;
}

std::string LockFileOf(const std::string& folder, DWORD pid) {
    return folder + kOwnerLockPrefix + std::to_string(pid) + kOwnerLockSuffix;
}

bool FolderIsHeld(const std::string& folder) {
    for (DWORD pid : LockOwners(folder))
        if (OwnerLock_IsHeld(LockFileOf(folder, pid).c_str())) return true;
    return false;
}

bool FileContains(const std::string& path, const std::string& needle) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Read in blocks that overlap by the needle's length, so a match across two is found.
    std::vector<char> block(1 << 20);
    size_t kept = 0;
    bool found = false;
    while (!found) {
        const size_t got = std::fread(block.data() + kept, 1, block.size() - kept, f);
        if (got == 0) break;
        const size_t have = kept + got;
        found = std::string_view(block.data(), have).find(needle) != std::string_view::npos;
        // An empty needle is found at once, so needle.size() - 1 cannot wrap below.
        if (found || needle.empty()) break;
        kept = std::min(have, needle.size() - 1);
        std::memmove(block.data(), block.data() + have - kept, kept);
    }
    std::fclose(f);
    return found;
}

// True when an autosave of the folder's owner exists below the root, or when an autosave or
// restored copy there names the folder (as 8-bit or as UTF-16 text).
bool ReferencedByAutosave(const std::string& root, const std::string& folder) {
    // An autosave is named by its run's process id and start ("%08x%08x."), or by the id alone.
    for (DWORD pid : LockOwners(folder)) {
        char pattern[KW_NAME_MAX + 32];
        std::snprintf(pattern, sizeof pattern, "%s%08lx*.%s", root.c_str(), static_cast<unsigned long>(pid),
                      kAutosaveNames[0]);
        if (!FindNames(pattern, false).empty()) return true;
    }
    // The folder with its separator: "Temp 1/" is no part of "Temp 12/".
    std::string wide;
    for (char c : folder) {
        wide += c;
        wide += '\0';
    }
    for (const char* kind : kAutosaveNames)
        for (const std::string& name : FindNames(root + "*." + kind, false)) {
            const std::string path = root + name;
            if (FileContains(path, folder) || FileContains(path, wide)) return true;
        }
    return false;
}

// The base the program's folder goes below in place of the application data folder: the
// state folder, which survives a restart unlike the system's temporary folder.
std::string StateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.local/state";
}

void ProgramTempFolder(char* path, DWORD size) {
    char module[KW_NAME_MAX] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    KwGetPathNameFromFilePath(module, path, static_cast<int>(size));
    KwAddSlashToPathName(path, static_cast<int>(size));
    lstrcatA(path, "Temp/");
}

// Making a working folder and sweeping stale ones hold the root's lock in turn, so that a sweep
// never takes a folder whose instance has made it but not locked it yet.
class RootLock {
public:
    explicit RootLock(const char* root) {
        if (!root[0]) return;
        path_ = std::string(root) + "TREL Temp Folders.lock";
        for (int tries = 0; tries < 200 && !held_; ++tries) {
            held_ = OwnerLock_Hold(path_.c_str());
            if (!held_) Sleep(10);
        }
    }
    ~RootLock() {
        if (held_) OwnerLock_Release(path_.c_str());
    }
    bool held() const { return held_; }

private:
    std::string path_;
    bool held_ = false;
};

}  // namespace

int App_StrCmpPrefixI(const char* a, const char* b, int n) {
    if (n < 0) n = 0;
    std::string x(a ? a : ""), y(b ? b : "");
    if (x.size() > static_cast<size_t>(n)) x.resize(static_cast<size_t>(n));
    if (y.size() > static_cast<size_t>(n)) y.resize(static_cast<size_t>(n));
    return lstrcmpiA(x.c_str(), y.c_str());
}

BOOL Prefs_CanWriteFolder(const char* path) {
    if (!path || !path[0]) return FALSE;
    char folder[KW_NAME_MAX + 2];
    WithSlash(path, folder, sizeof folder);
    char name[KW_NAME_MAX + 16];
    if (!GetTempFileNameA(folder, "MOO", 0, name)) return FALSE;
    HANDLE f =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const BOOL ok = f != INVALID_HANDLE_VALUE;
    if (ok) CloseHandle(f);
    return DeleteFileA(name) && ok;
}

void Temp_GetDefaultRoot(char* path, DWORD size) {
    if (!path || !size) return;
    std::snprintf(path, size, "%s/Vantorel/TREL/4.0/", StateHome().c_str());
}

BOOL Prefs_GetDocumentsFolder(char* out, DWORD size) {
    if (!out || size < 2) return FALSE;
    // Made by nobody but the user: a folder of that name the program created would be one the
    // user never asked for.
    char folder[KW_NAME_MAX];
    for (int csidl : {CSIDL_PERSONAL, CSIDL_PROFILE}) {
        if (!KwWtsGetSpecialFolderPath(nullptr, folder, csidl, FALSE)) continue;
        KwAddSlashToPathName(folder, sizeof folder);
        if (!IsFolderPath(folder)) continue;
        KwStrCopyN(out, folder, static_cast<int>(size));
        return TRUE;
    }
    return FALSE;
}

void Prefs_EnsureFolder(char* path, DWORD size, int csidl) {
    if (!path || size < 2) return;
    if (Prefs_CanWriteFolder(path)) return;
    char folder[KW_NAME_MAX];
    if (csidl == CSIDL_APPDATA) {
        Temp_GetDefaultRoot(folder, sizeof folder);
        if (KwCreateDirectory(folder, nullptr)) {
            KwStrCopyN(path, folder, static_cast<int>(size));
            return;
        }
    } else if (csidl == CSIDL_PERSONAL) {
        if (Prefs_GetDocumentsFolder(folder, sizeof folder)) {
            KwStrCopyN(path, folder, static_cast<int>(size));
            return;
        }
    } else if (KwWtsGetSpecialFolderPath(nullptr, folder, csidl, TRUE)) {
        KwAddSlashToPathName(folder, sizeof folder);
        if (IsFolderPath(folder)) {
            KwStrCopyN(path, folder, static_cast<int>(size));
            return;
        }
    }
    // The folder beside the program; never the system's temporary folder, which a restart
    // empties (autosaves kept there would be lost).
    ProgramTempFolder(folder, sizeof folder);
    KwCreateDirectory(folder, nullptr);
    KwStrCopyN(path, folder, static_cast<int>(size));
}

int Temp_DeleteUndoFiles(const char* folder) {
    if (!folder || !folder[0]) return 0;
    char base[KW_NAME_MAX + 2];
    WithSlash(folder, base, sizeof base);
    if (FolderIsHeld(base)) return 1;
    for (const std::string& name : FindNames(std::string(base) + kUndoBufferPrefix + "*", false)) {
        const std::string path = std::string(base) + name;
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(path.c_str())) return 1;
    }
    return 0;
}

bool Temp_CleanStaleFolders(const char* tempRoot) {
    if (!tempRoot || !tempRoot[0]) return false;
    char root[KW_NAME_MAX + 2];
    WithSlash(tempRoot, root, sizeof root);
    bool removed = false;
    const RootLock sweep(root);
    if (!sweep.held()) return false;  // another instance is busy there: its sweep does it
    for (const std::string& name : FindNames(std::string(root) + kAppDisplayName + " Temp*", true)) {
        const std::string folder = std::string(root) + name + "/";
        if (g_workFolder[0] && !g_workFolderGone &&
            App_StrCmpPrefixI(folder.c_str(), g_workFolder, static_cast<int>(folder.size())) == 0)
            continue;
        if (Temp_DeleteUndoFiles(folder.c_str()) != 0) continue;
        if (ReferencedByAutosave(root, folder)) continue;
        if (SUCCEEDED(KwDeleteDirectory(folder.c_str(), "*", TRUE))) removed = true;
    }
    return removed;
}

void Temp_CreateWorkingFolder(const char* tempRoot) {
    char root[KW_NAME_MAX];
    WithSlash(tempRoot, root, sizeof root);
    if (g_workFolder[0] && !g_workFolderGone && !std::strcmp(root, g_workRoot)) return;
    Temp_DeleteWorkingFolder();
    g_workFolderGone = false;
    g_workFolderKept = false;
    KwStrCopyN(g_workRoot, root, sizeof g_workRoot);
    if (root[0]) KwCreateDirectory(root, nullptr);
    const RootLock making(root);
    char folder[KW_NAME_MAX];
    for (int n = 1; n < 100000; ++n) {
        if (std::snprintf(folder, sizeof folder, "%s%s Temp %d", root, kAppDisplayName, n) >=
            static_cast<int>(sizeof folder))
            break;
        if (GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES) continue;
        // The last step alone, so that two starts never take one number.
        if (mkdir(folder, 0700) != 0 && errno == EEXIST) continue;
        break;
    }
    KwAddSlashToPathName(folder, sizeof folder);
    KwStrCopyN(g_workFolder, folder, sizeof g_workFolder);
    const std::string lock = LockFileOf(folder, GetCurrentProcessId());
    if (IsFolderPath(folder) && OwnerLock_Hold(lock.c_str()))
        KwStrCopyN(g_ownerLockPath, lock.c_str(), sizeof g_ownerLockPath);
}

void Temp_KeepWorkingFolder() {
    // The lock file stays (its lock goes with the process), so that later sweeps find the
    // folder's owner and its autosave.
    if (g_workFolder[0]) g_workFolderKept = true;
}

void Temp_DeleteWorkingFolder() {
    if (!g_workFolder[0] || g_workFolderGone || g_workFolderKept) return;
    if (g_ownerLockPath[0]) OwnerLock_Release(g_ownerLockPath);
    g_ownerLockPath[0] = 0;
    if (IsFolderPath(g_workFolder)) KwDeleteDirectory(g_workFolder, "*", TRUE);
    g_workFolderGone = true;
}

const char* Temp_GetOwnerLockPath() {
    return g_ownerLockPath;
}

bool Temp_IsInstanceRunning(DWORD pid) {
    char root[KW_NAME_MAX];
    if (g_workRoot[0])
        KwStrCopyN(root, g_workRoot, sizeof root);
    else
        Temp_GetDefaultRoot(root, sizeof root);
    // Every folder is asked: a crashed run's free lock file may carry the id a running one
    // was given again.
    for (const std::string& name : FindNames(std::string(root) + kAppDisplayName + " Temp*", true))
        if (OwnerLock_IsHeld(LockFileOf(std::string(root) + name + "/", pid).c_str())) return true;
    return false;
}

const char* App_GetTempFolder() {
    if (!g_workFolder[0]) {
        // Before the preferences are loaded (and in programs without the shell): the root the
        // preferences name, else the default.
        char root[KW_NAME_MAX];
        KwStrCopyN(root, Prefs_Get()->tempFolder, sizeof root);
        Prefs_EnsureFolder(root, sizeof root, CSIDL_APPDATA);
        Temp_CreateWorkingFolder(root);
    }
    return g_workFolder;
}

const char* App_GetTempRoot() {
    App_GetTempFolder();
    return g_workRoot;
}
