// Autosave: while the program runs, the current project is written now and then, when it
// changed, to a file in the temporary folder named after this run (its process id and start);
// a normal exit deletes it, and the next start offers a file whose run no longer holds its lock
// as the leftover of a run that did not end properly. Instances running at the same time each
// keep their own file and never offer one another's. The original file's name is kept beside
// the autosave, so that a restored project, which opens untitled, is saved back there.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "app/base/appbase.h"
#include "app/base/ownerlock.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/current.h"
#include "app/project/document/projopen.h"
#include "app/project/document/projsave.h"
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
HRESULT g_lastOutcome = S_OK;  // of the last autosave job
tKWLIST* g_instances = nullptr;
bool g_keepOwn = false;  // the session ends: this run's autosave stays for the next start

// Beside an autosave: the lock its run holds, and the name of the file the project came from.
constexpr char kLockSuffix[] = "-lock";
constexpr char kOriginSuffix[] = "-path";

struct AutoSaveJob : BackgroundJob {
    tKWPROJECT* project;
    BOOL closeAfter;
    char origin[KW_NAME_MAX];  // the project's own file ("" while untitled)
};

std::string Text(UINT id, const char* fallback) {
    char text[128] = "";
    if (!g_app.lang || KwLoadString(g_app.lang, id, text, sizeof text) <= 0) return fallback;
    return text;
}

// The name an instance of a build that names autosaves by process id alone gives its file.
std::string AutoSaveNameFor(DWORD pid) {
    char name[MAX_PATH];
    KwPrintFN(name, sizeof name, "%s%08x.%s", App_GetTempRoot(), pid,
              Text(kTextAutosaveName, "autosave.trd").c_str());
    return name;
}

// This run's autosave: a later process given the same id must never write over a crashed
// run's file, so the run's start is part of the name.
std::string OwnAutosave() {
    static const unsigned started = static_cast<unsigned>(std::time(nullptr));
    char name[MAX_PATH];
    KwPrintFN(name, sizeof name, "%s%08x%08x.%s", App_GetTempRoot(), static_cast<unsigned>(getpid()), started,
              Text(kTextAutosaveName, "autosave.trd").c_str());
    return name;
}

// The name the project is saved back to after a restore: its save name (an archive), else its
// file, else the name a restored project proposes.
std::string OriginOf(tKWPROJECT* p) {
    if (Project_HasSaveName(p)) return Project_GetSaveName(p);
    if (!p->untitled) return Project_GetFileName(p);
    return {};
}

std::string ReadOrigin(const std::string& autosave) {
    std::ifstream in(autosave + kOriginSuffix, std::ios::binary);
    std::string origin;
    std::getline(in, origin, '\0');
    return origin.size() < KW_NAME_MAX ? origin : std::string();
}

// Written whole through a temporary file, so that a kill never leaves half a name.
void WriteOrigin(const std::string& autosave, const char* origin) {
    const std::string path = autosave + kOriginSuffix, temp = path + ".tmp";
    if (!origin[0]) {
        DeleteFileA(path.c_str());
        return;
    }
    HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(origin));
    const bool whole = WriteFile(f, origin, size, &put, nullptr) && put == size && FlushFileBuffers(f);
    CloseHandle(f);
    if (!whole || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        DeleteFileA(temp.c_str());
}

// The files a writer cut short left beside a project file ("~<id>.<n>.<name>.tmp").
void DeleteWriterLeftovers(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    const std::string folder = file.substr(0, slash + 1), tail = "." + file.substr(slash + 1) + ".tmp";
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > tail.size() + 1 && name[0] == '~' &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            DeleteFileA((folder + name).c_str());
    }
    closedir(dir);
}

// A leftover and everything beside it, its backup too: once it was offered, nothing of it is
// offered again, and nothing of it keeps the crashed run's working folder.
void DeleteLeftover(const std::string& autosave) {
    DeleteFileA(autosave.c_str());
    DeleteFileA((autosave + "-bak").c_str());
    DeleteFileA((autosave + ".tmp").c_str());
    DeleteWriterLeftovers(autosave);
    DeleteFileA((autosave + kOriginSuffix).c_str());
    OwnerLock_IsAbandoned((autosave + kLockSuffix).c_str());
}

// The restored copy this run opened: it names the crashed run's media (so the sweeps keep
// their folder) while the restored project is worked on, and goes at this run's exit.
std::string g_restoredCopy;

// A complete project file (an autosave cut short by a crash is not).
bool IsProjectFile(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    // Whole: the form's declared size fits the file (its last padding may be missing).
    ULONGLONG form = 0;
    LARGE_INTEGER size{};
    const bool project = ProjFile_CheckFileType(f, &form) == 1 && GetFileSizeEx(f, &size) && size.QuadPart >= 40 &&
                         form <= static_cast<ULONGLONG>(size.QuadPart) - 40 + 7;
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
        g_lastOutcome = BgOps_IsCancelled(base) ? KWERR_CANCELLED : base->result;
        // The project counts as autosaved only once its file is complete; a failure keeps the
        // mark, so the next due autosave tries again, and a run of them is said once (the
        // worker's own box for every failed job would come at every interval).
        if (SUCCEEDED(g_lastOutcome)) {
            Project_ClearAutoSaveDirty(job->project);
            g_failedInARow = 0;
        } else if (++g_failedInARow == kFailuresReported) {
            KwMsgBox(g_app.frame, MB_ICONEXCLAMATION, "%s",
                     Text(kTextAutosaveFailed, "The project could not be autosaved. Check the free space of the "
                                               "temporary folder.")
                         .c_str());
        }
        return S_OK;
    }
    // Written as a save writes (a complete temporary file renamed over the last autosave), while
    // edits wait for the read lock. Unlike a save, the project keeps its file name, its
    // modified state and its recent files.
    const LONG held = Project_Lock(job->project, 0);
    const HRESULT hr = ProjFile_SaveToPath(job->project, job->path, 0, job, Prefs_Get()->backupOnSave);
    if (held) Project_Unlock(job->project, 0);
    if (SUCCEEDED(hr)) WriteOrigin(job->path, job->origin);
    return hr;
}

HRESULT AutoSave_QueueJob(tKWPROJECT* project, const char* path, BOOL closeAfter) {
    if (!project || !path || !path[0]) return E_INVALIDARG;
    auto* job = BgOps_AllocJobOf<AutoSaveJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = project;
    job->closeAfter = closeAfter;
    KwStrCopyN(job->origin, OriginOf(project).c_str(), sizeof job->origin);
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
    const std::string name = OwnAutosave();
    // The lock tells other instances that this run is alive: held before the file exists.
    if (!OwnerLock_IsHeld((name + kLockSuffix).c_str())) OwnerLock_Hold((name + kLockSuffix).c_str());
    return AutoSave_QueueJob(project, name.c_str(), FALSE);
}

LONG AutoSave_DeleteOwn() {
    if (g_keepOwn) return 0;
    if (!g_restoredCopy.empty()) {
        DeleteFileA(g_restoredCopy.c_str());
        g_restoredCopy.clear();
    }
    const std::string name = OwnAutosave();
    DeleteFileA(name.c_str());
    DeleteFileA((name + "-bak").c_str());
    DeleteFileA((name + kOriginSuffix).c_str());
    OwnerLock_Release((name + kLockSuffix).c_str());
    return 0;
}

std::string AutoSave_GetOwnPath() {
    return OwnAutosave();
}

BOOL AutoSave_KeepForSessionEnd() {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p || !Project_IsModified(p)) return FALSE;
    // Written now whatever the interval: the work since the last autosave is kept too.
    BgOps_WaitUntilIdle();
    const std::string name = OwnAutosave();
    if (!OwnerLock_IsHeld((name + kLockSuffix).c_str())) OwnerLock_Hold((name + kLockSuffix).c_str());
    if (FAILED(AutoSave_QueueJob(p, name.c_str(), FALSE))) return FALSE;
    BgOps_WaitUntilIdle();
    if (FAILED(g_lastOutcome) || !IsProjectFile(name)) return FALSE;
    g_keepOwn = true;
    // The kept autosave may name recordings in the working folder.
    Temp_KeepWorkingFolder();
    return TRUE;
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
            // A run that is alive holds its autosave's lock, whatever its process id is now.
            bool running = OwnerLock_IsHeld((path + kLockSuffix).c_str());
            // An instance that names its file by its id alone holds no lock: its id is listed.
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
        DeleteLeftover(candidate);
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
    const HRESULT hr = Project_OpenProjectFile(copy, kProjectOpenOwnCopy);
    BgOps_WaitUntilIdle();
    tKWPROJECT* opened = Project_GetCurrent();
    const char* openedName = opened ? Project_GetFileName(opened) : nullptr;
    if (FAILED(hr) || !openedName || strcasecmp(openedName, copy) != 0) return 1;
    // The copy is no file of the user's: the project opens untitled with unsaved work, and Save
    // proposes the file it came from.
    Project_SetUntitled(opened);
    Project_TakeFileLock(opened);  // an untitled project holds no file
    g_restoredCopy = copy;
    Save_SetProposedName(opened, ReadOrigin(candidate).c_str());
    Undo_SetModified(opened, 1);
    Project_UpdateTitle(opened);
    DeleteLeftover(candidate);
    return 0;
}
