// Autosave: while the program runs, the current project is written now and then, when it
// changed, to a file in the temporary folder named after this process; a normal exit deletes
// it, and the next start offers a file whose process no longer runs as the leftover of a run
// that did not end properly. Instances running at the same time each keep their own file and
// never offer one another's.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/project/document/projopen.h"
#include "app/project/files/filestream.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/shell/shell.h"
#include "app/shell/autosave.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"

namespace {

constexpr LONG kSetBackupOnSave = 10252;
constexpr LONG kSetAutosaveEnabled = 10267;
constexpr LONG kSetAutosaveInterval = 10404;
constexpr LONG kDefaultIntervalMs = 300000;
constexpr UINT kTextAutosaveName = 1893;
constexpr UINT kTextRestoredName = 2350;
constexpr UINT kTextOfferRecovery = 1753;
constexpr UINT kTextSaving = 1734;
constexpr LONG kKindSave = 6;
constexpr HRESULT kCreateFailed = static_cast<HRESULT>(0x8004E006u);
// The application busy bits during which no autosave starts (a history job among them).
constexpr DWORD kBusyBits = 0x200 | 0x400 | 0x800;

DWORD g_lastTick = 0;
tKWLIST* g_instances = nullptr;

struct AutoSaveJob : BackgroundJob {
    tKWPROJECT* project;
    BOOL closeAfter;
};

LONG Setting(LONG id, LONG fallback) {
    return g_app.settings ? KwGetMetricEx(g_app.settings, id, INT32_MIN, INT32_MAX, fallback) : fallback;
}

std::string Text(UINT id, const char* fallback) {
    char text[128] = "";
    if (!g_app.lang || KwLoadString(g_app.lang, id, text, sizeof text) <= 0) return fallback;
    return text;
}

std::string AutoSaveNameFor(DWORD pid) {
    char name[MAX_PATH];
    KwPrintFN(name, sizeof name, "%s%08x.%s", App_GetTempFolder(), pid,
              Text(kTextAutosaveName, "autosave.trd").c_str());
    return name;
}

std::string OwnExecutable() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    return self;
}

}  // namespace

BOOL AutoSave_IsDue() {
    if (!Setting(kSetAutosaveEnabled, 1)) return FALSE;
    const DWORD now = GetTickCount();
    if (now - g_lastTick > now) {
        // The tick count wrapped: the interval starts again.
        g_lastTick = 0;
        return FALSE;
    }
    if (now - g_lastTick < static_cast<DWORD>(Setting(kSetAutosaveInterval, kDefaultIntervalMs))) return FALSE;
    if ((g_app.flags & (kAppFrameStarted | kAppFrameActive)) != (kAppFrameStarted | kAppFrameActive)) return FALSE;
    if (g_app.flags & kBusyBits) return FALSE;
    if (GetCapture() || BgOps_IsBusy()) return FALSE;
    g_lastTick = now;
    return TRUE;
}

HRESULT AutoSave_JobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<AutoSaveJob*>(base);
    if (phase != 0) {
        g_lastTick = GetTickCount();
        return base->result;
    }
    if (Setting(kSetBackupOnSave, 1)) {
        const std::string backup = std::string(job->path) + "-bak";
        DeleteFileA(backup.c_str());
        MoveFileA(job->path, backup.c_str());
    }
    // Unlike a save, the project keeps its file name, its modified state and its recent files.
    HANDLE f = CreateFileA(job->path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return kCreateFailed;
    HRESULT hr = S_OK;
    {
        CKwFileStream stream(f);
        hr = ProjFile_Write(f, &stream, job->project, 0, job);
        ProjFile_FileStreamDestroy(&stream);
    }
    CloseHandle(f);
    // A file that could not be written whole would only be offered as a broken project.
    if (FAILED(hr)) DeleteFileA(job->path);
    return hr;
}

HRESULT AutoSave_QueueJob(tKWPROJECT* project, const char* path, BOOL closeAfter) {
    if (!project || !path || !path[0]) return E_INVALIDARG;
    auto* job = BgOps_AllocJobOf<AutoSaveJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = project;
    job->closeAfter = closeAfter;
    job->work = AutoSave_JobWork;
    job->state = kKindSave;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextSaving;
    KwStrCopyN(job->path, path, sizeof job->path);
    const HRESULT hr = BgOps_QueueJob(job);
    if (FAILED(hr)) BgOps_FreeJob(job);
    return hr;
}

HRESULT AutoSave_Queue(tKWPROJECT* project) {
    if (!project) return E_POINTER;
    if (!Project_IsAutoSaveDirty(project)) return S_FALSE;
    const std::string name = AutoSaveNameFor(static_cast<DWORD>(getpid()));
    Project_ClearAutoSaveDirty(project);
    return AutoSave_QueueJob(project, name.c_str(), FALSE);
}

LONG AutoSave_DeleteOwn() {
    const std::string name = AutoSaveNameFor(static_cast<DWORD>(getpid()));
    DeleteFileA(name.c_str());
    DeleteFileA((name + "-bak").c_str());
    return 0;
}

HRESULT AutoSave_ListInstances(tKWLIST** list) {
    if (!list) return E_POINTER;
    if (!*list) {
        const HRESULT hr = KwList_CreateExZ(list, sizeof(DWORD), 16, 16, KWLIST_ARRAY, 0, 0, 0);
        if (FAILED(hr)) return hr;
    } else {
        KwList_DeleteList(*list, 0, (*list)->nItems, FALSE);
    }
    const std::string self = OwnExecutable();
    DIR* proc = opendir("/proc");
    if (!proc || self.empty()) {
        if (proc) closedir(proc);
        return S_OK;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (!pid || *end) continue;
        char link[64], exe[4096];
        std::snprintf(link, sizeof link, "/proc/%lu/exe", pid);
        const ssize_t n = readlink(link, exe, sizeof exe - 1);
        if (n <= 0) continue;  // another user's process, or one that just ended
        exe[n] = 0;
        if (strcasecmp(exe, self.c_str()) != 0) continue;
        const DWORD id = static_cast<DWORD>(pid);
        const HRESULT hr = KwList_InsertList(*list, (*list)->nItems, &id, 1);
        if (FAILED(hr)) {
            closedir(proc);
            return hr;
        }
    }
    closedir(proc);
    return S_OK;
}

LONG AutoSave_OfferRecovery() {
    if (!Setting(kSetAutosaveEnabled, 1)) return 1;
    const HRESULT listed = AutoSave_ListInstances(&g_instances);
    if (FAILED(listed)) return listed;
    const std::string suffix = "." + Text(kTextAutosaveName, "autosave.trd");
    std::string candidate;
    if (DIR* folder = opendir(App_GetTempFolder())) {
        while (dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() <= suffix.size() || strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()))
                continue;
            const std::string path = App_GetTempFolder() + name;
            bool running = false;
            for (LONG i = 0; i < g_instances->nItems && !running; ++i) {
                const DWORD pid = reinterpret_cast<const DWORD*>(g_instances->pItems)[i];
                running = pid != static_cast<DWORD>(getpid()) && strcasecmp(AutoSaveNameFor(pid).c_str(), path.c_str()) == 0;
            }
            if (running) continue;
            candidate = path;
            break;
        }
        closedir(folder);
    }
    KwList_Destroy(g_instances);
    g_instances = nullptr;
    if (candidate.empty() || GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;
    const std::string question = Text(kTextOfferRecovery, "Your last session wasn't completed properly.  Would you like to restore from the last Autosaved project?");
    if (KwMsgBox(g_app.frame, MB_YESNO | MB_ICONEXCLAMATION, "%s", question.c_str()) != IDYES) {
        DeleteFileA(candidate.c_str());
        return 1;
    }
    const std::string restored = Text(kTextRestoredName, "restored.trd");
    char copy[MAX_PATH];
    for (DWORD n = 0;; ++n) {
        KwPrintFN(copy, sizeof copy, "%s%08x.%s", App_GetTempFolder(), n, restored.c_str());
        if (GetFileAttributesA(copy) == INVALID_FILE_ATTRIBUTES) break;
    }
    if (!CopyFileA(candidate.c_str(), copy, TRUE)) return 1;
    DeleteFileA(candidate.c_str());
    Project_OpenProjectFile(copy, 0);
    return 0;
}
