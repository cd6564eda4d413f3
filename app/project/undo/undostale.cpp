// Per-process history file names. Each running instance holds the lock file of its working
// folder (app/base) for as long as it runs; a history file whose owner holds no lock belongs
// to a run that ended without removing it (a crash) and is deleted. A live process's files are
// never touched, even when its id is reused by a later start.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "app/base/appbase.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/sync.h"

BOOL Undo_IsOwnerGone(DWORD pid) {
    if (pid == GetCurrentProcessId()) return FALSE;
    return Temp_IsInstanceRunning(pid) ? FALSE : TRUE;
}

HRESULT Undo_CreateHistoryFile(const char* folder, const char* prefix, char* name, int size) {
    if (!prefix || !name || size <= 0) return E_INVALIDARG;
    // The working folder, made on first use, carries this run's lock.
    const char* work = App_GetTempFolder();
    char base[KW_NAME_MAX] = {};
    std::snprintf(base, sizeof(base), "%s", folder && folder[0] ? folder : work);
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
    std::snprintf(base, sizeof(base), "%s", folder && folder[0] ? folder : App_GetTempFolder());
    KwAddSlashToPathName(base, sizeof(base));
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
            if (!Undo_IsOwnerGone(static_cast<DWORD>(pid))) continue;
            char path[KW_NAME_MAX + 300];
            std::snprintf(path, sizeof(path), "%s%s", base, fd.cFileName);
            DeleteFileA(path);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
}
