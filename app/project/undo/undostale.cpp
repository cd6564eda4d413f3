// Per-process history file names. Each process holds an exclusive lock on a small lock file
// named after its process id for as long as it runs; a history file whose owner's lock can
// be taken belongs to a run that ended without removing it (a crash) and is deleted. A live
// process's files are never touched, even when its id is reused by a later start.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "app/project/undo/ownerlock.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

std::mutex g_ownLock;
bool g_holding = false;
bool g_releaseAtExit = false;

void LockPath(DWORD pid, char* out, size_t size) {
    char temp[KW_NAME_MAX] = {};
    GetTempPathA(sizeof(temp), temp);
    std::snprintf(out, size, "%sTREL Undo Owner %lu.lock", temp, static_cast<unsigned long>(pid));
}

bool OwnerGone(DWORD pid);

void HoldOwnLock() {
    std::lock_guard<std::mutex> hold(g_ownLock);
    if (g_holding) return;
    char path[KW_NAME_MAX + 40];
    LockPath(GetCurrentProcessId(), path, sizeof(path));
    g_holding = OwnerLock_Hold(path);
    // A run that ends normally takes its lock file with it; a crashed run's is swept later.
    if (g_holding && !g_releaseAtExit) g_releaseAtExit = std::atexit(Undo_ReleaseOwnerLock) == 0;
}

// Lock files of ended runs in the temporary folder.
void RemoveAbandonedOwnerLocks() {
    [] {
        char temp[KW_NAME_MAX] = {};
        GetTempPathA(sizeof(temp), temp);
        char pattern[KW_NAME_MAX + 32];
        std::snprintf(pattern, sizeof(pattern), "%sTREL Undo Owner *.lock", temp);
        WIN32_FIND_DATAA fd{};
        HANDLE find = FindFirstFileA(pattern, &fd);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            const char* rest = fd.cFileName + std::strlen("TREL Undo Owner ");
            char* end = nullptr;
            const unsigned long pid = std::strtoul(rest, &end, 10);
            if (end == rest || std::strcmp(end, ".lock") != 0 || pid == 0) continue;
            OwnerGone(static_cast<DWORD>(pid));  // removes the file of a run that ended
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }();
}

// True when the process that owns `pid`'s lock file is gone (its lock can be taken).
bool OwnerGone(DWORD pid) {
    if (pid == GetCurrentProcessId()) return false;
    char path[KW_NAME_MAX + 40];
    LockPath(pid, path, sizeof(path));
    return OwnerLock_IsAbandoned(path);
}

}  // namespace

BOOL Undo_HoldOwnerLock() {
    HoldOwnLock();
    return g_holding ? TRUE : FALSE;
}

BOOL Undo_IsOwnerGone(DWORD pid) {
    return OwnerGone(pid) ? TRUE : FALSE;
}

void Undo_ReleaseOwnerLock() {
    std::lock_guard<std::mutex> hold(g_ownLock);
    if (!g_holding) return;
    char path[KW_NAME_MAX + 40];
    LockPath(GetCurrentProcessId(), path, sizeof(path));
    OwnerLock_Release(path);
    g_holding = false;
}

HRESULT Undo_CreateHistoryFile(const char* folder, const char* prefix, char* name, int size) {
    if (!prefix || !name || size <= 0) return E_INVALIDARG;
    HoldOwnLock();
    char base[KW_NAME_MAX] = {};
    if (folder && folder[0])
        std::snprintf(base, sizeof(base), "%s", folder);
    else
        GetTempPathA(sizeof(base), base);
    KwAddSlashToPathName(base, sizeof(base));
    const DWORD pid = GetCurrentProcessId();
    // Numbers are not reused within a run, so a name never points at an earlier store's file.
    static std::atomic<unsigned> next{1};
    for (unsigned tries = 0; tries < 100000; ++tries) {
        const unsigned n = next++;
        const int w = std::snprintf(name, static_cast<size_t>(size), "%s%s%lu-%u.tmp", base, prefix,
                                    static_cast<unsigned long>(pid), n);
        if (w < 0 || w >= size) return E_INVALIDARG;
        HANDLE f =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return S_OK;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    name[0] = 0;
    return KWERR_CANTOPEN;
}

void Undo_RemoveStaleHistoryFiles(const char* folder) {
    char base[KW_NAME_MAX] = {};
    if (folder && folder[0])
        std::snprintf(base, sizeof(base), "%s", folder);
    else
        GetTempPathA(sizeof(base), base);
    KwAddSlashToPathName(base, sizeof(base));
    RemoveAbandonedOwnerLocks();
    // Once per folder and run: what an ended run left there does not grow while this one runs.
    {
        static std::mutex lock;
        static std::set<std::string> swept;
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(base).second) return;
    }
    for (const char* prefix : {"TREL Undo Buffer ", "TREL Redo Buffer "}) {
        char pattern[KW_NAME_MAX + 32];
        std::snprintf(pattern, sizeof(pattern), "%s%s*.tmp", base, prefix);
        WIN32_FIND_DATAA fd{};
        HANDLE find = FindFirstFileA(pattern, &fd);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            const char* rest = fd.cFileName + std::strlen(prefix);
            char* end = nullptr;
            const unsigned long pid = std::strtoul(rest, &end, 10);
            if (end == rest || *end != '-' || pid == 0) continue;  // not a name this program makes
            if (!OwnerGone(static_cast<DWORD>(pid))) continue;
            char path[KW_NAME_MAX + 300];
            std::snprintf(path, sizeof(path), "%s%s", base, fd.cFileName);
            DeleteFileA(path);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
}
