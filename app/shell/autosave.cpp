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
#include "app/base/temproot.h"
#include "app/project/document/projopen.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/shell/shell.h"
#include "app/shell/autosave.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

constexpr UINT kTextAutosaveName = 1893;
constexpr UINT kTextRestoredName = 2350;
constexpr UINT kTextOfferRecovery = 1753;
constexpr UINT kTextSaving = 1734;
constexpr LONG kKindSave = 6;
// The application busy bits during which no autosave starts (a history job among them).
constexpr DWORD kBusyBits = 0x200 | 0x400 | 0x800;

constexpr UINT kTextAutosaveFailed = 1754;
// Failed autosaves in a row after which the user is told (once per run of failures).
constexpr LONG kFailuresReported = 3;

DWORD g_lastTick = 0;
LONG g_failedInARow = 0;
tKWLIST* g_instances = nullptr;

struct AutoSaveJob : BackgroundJob {
    tKWPROJECT* project;
    BOOL closeAfter;
};

std::string Text(UINT id, const char* fallback) {
    char text[128] = "";
    if (!g_app.lang || KwLoadString(g_app.lang, id, text, sizeof text) <= 0) return fallback;
    return text;
}

std::string AutoSaveNameFor(DWORD pid) {
    char name[MAX_PATH];
    KwPrintFN(name, sizeof name, "%s%08x.%s", App_GetTempRoot(), pid,
              Text(kTextAutosaveName, "autosave.trd").c_str());
    return name;
}

bool IsProjectFile(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    const bool project = ProjFile_CheckFileType(f, nullptr) == 1;
    CloseHandle(f);
    return project;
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
    if (!Prefs_Get()->autosaveEnabled) return FALSE;
    const DWORD now = GetTickCount();
    if (now - g_lastTick > now) {
        // The tick count wrapped: the interval starts again.
        g_lastTick = 0;
        return FALSE;
    }
    if (now - g_lastTick < Prefs_Get()->msAutoSaveInterval) return FALSE;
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
        // The project counts as autosaved only once its file is complete; a failure keeps the
        // mark, so the next due autosave tries again, and a run of them is said once.
        if (SUCCEEDED(base->result) && !BgOps_IsCancelled(base)) {
            Project_ClearAutoSaveDirty(job->project);
            g_failedInARow = 0;
        } else if (++g_failedInARow == kFailuresReported) {
            KwMsgBox(g_app.frame, MB_ICONEXCLAMATION, "%s",
                     Text(kTextAutosaveFailed, "The project could not be autosaved. Check the free space of the "
                                               "temporary folder.")
                         .c_str());
        }
        return base->result;
    }
    // Written as a save writes (a complete temporary file renamed over the last autosave), while
    // edits wait for the read lock. Unlike a save, the project keeps its file name, its
    // modified state and its recent files.
    const LONG held = Project_Lock(job->project, 0);
    const HRESULT hr = ProjFile_SaveToPath(job->project, job->path, 0, job, Prefs_Get()->backupOnSave);
    if (held) Project_Unlock(job->project, 0);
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
    if (!Prefs_Get()->autosaveEnabled) return 1;
    const HRESULT listed = AutoSave_ListInstances(&g_instances);
    if (FAILED(listed)) return listed;
    const std::string suffix = "." + Text(kTextAutosaveName, "autosave.trd");
    std::string candidate;
    if (DIR* folder = opendir(App_GetTempRoot())) {
        while (dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() <= suffix.size() || strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()))
                continue;
            const std::string path = App_GetTempRoot() + name;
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
        KwPrintFN(copy, sizeof copy, "%s%08x.%s", App_GetTempRoot(), n, restored.c_str());
        if (GetFileAttributesA(copy) == INVALID_FILE_ATTRIBUTES) break;
    }
    // A leftover that is no complete project falls back to the one before it.
    std::string source = candidate;
    if (!IsProjectFile(candidate) && IsProjectFile(candidate + "-bak")) source = candidate + "-bak";
    if (!CopyFileA(source.c_str(), copy, TRUE)) return 1;
    // The leftover goes only once its copy is open: a copy that does not open leaves it for
    // the next start.
    const HRESULT hr = Project_OpenProjectFile(copy, 0);
    BgOps_WaitUntilIdle();
    tKWPROJECT* opened = Project_GetCurrent();
    if (FAILED(hr) || !opened || strcasecmp(Project_GetFileName(opened), copy) != 0) return 1;
    DeleteFileA(candidate.c_str());
    return 0;
}
