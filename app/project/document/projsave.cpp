// Save and Save As of the current project (see projsave.h).
#include "app/project/document/projsave.h"

#include <strings.h>
#include <sys/statvfs.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/archprogress.h"
#include "app/project/document/current.h"
#include "app/project/document/savemedia.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/removable.h"
#include "app/project/files/legacy.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/archives/zipwriter.h"
#include "kernel/media/chunks/riff.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

// Saves a project either as a plain project file or as a zip archive holding the project file, its
// media and its sound sets. Save_SaveProject settles the name and the kind, then hands over to the
// plain or the archive save; the archive save first runs a plain save into the project's media
// folder and then zips the result. Background jobs do the writing: phase 0 writes, a later phase
// concludes. Several refusals return S_OK once their message is shown, so g_lastResult, S_FALSE
// until a job concludes, tells a finished save from a declined one. The open-file lock is let go
// before a write and follows the outcome.
BOOL Save_CopyMediaChoice = FALSE;

namespace {

constexpr UINT kTextSaving = 1734;
constexpr LONG kKindSave = 6;
constexpr DWORD kOpSaving = 6;
// S_FALSE passes SUCCEEDED, so code that must tell "nothing concluded yet" from success compares
// with S_OK or with this value, as Save_SaveProjectArchive does after its inner save.
constexpr HRESULT kResultNone = S_FALSE;
constexpr const char* kTextReadOnlyDrive =
    "You cannot save to this disk drive; it can only be read from. Please select a different location and try "
    "saving again.";
constexpr const char* kTextCopyRefused =
    "Error copying media to new directory.\n\nThe project was not saved: some of its media are still in the "
    "temporary directory, which is removed when the program ends.";
constexpr const char* kTextTempFolder =
    "You cannot save to the temporary directory.  Please select a different location and try again.";

SaveAsDialogFn g_saveAsDialog = nullptr;
SavedHookFn g_savedHook = nullptr;
HRESULT g_lastResult = kResultNone;
// The name the Save As dialog proposes for an untitled project (a restored autosave).
tKWPROJECT* g_proposedFor = nullptr;
char g_proposedName[KW_NAME_MAX] = "";

// Carries the request from Save_SaveProjectFile to Save_SaveJobWork; the target itself travels in
// the base job's path.
struct SaveJob : BackgroundJob {
    tKWPROJECT* project;
    LONG writerMode;
    BOOL closeAfter;
    BOOL relock;  // the project's lock was let go for the write: it follows the outcome
};

// A name not on disk yet and a directory both answer false, so a new target passes without a
// question.
bool IsReadOnlyFile(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY);
}

// Looks at the file's content, not its extension. A target that cannot be opened, such as one that
// does not exist yet, counts as not legacy and raises no warning.
bool IsLegacyProject(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD form = 0;
    const bool legacy = LegacyProj_CheckFileType(f, &form) == S_OK;
    CloseHandle(f);
    return legacy;
}

// Keeps the trailing separator: "/a/b.trd" gives "/a/". A bare file name gives an empty string,
// which the disk checks below replace with ".".
std::string FolderOfPath(const char* path) {
    const char* name = KwGetFileNamePtrA(path);
    return std::string(path, static_cast<size_t>(name - path));
}

// Compares without regard to case or trailing slashes, so "/Media/" equals "/media". The size test
// in the trim keeps the root "/" from shrinking to nothing.
bool SameFolderI(const std::string& a, const std::string& b) {
    auto trim = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return strcasecmp(trim(a).c_str(), trim(b).c_str()) == 0;
}

}  // namespace

void Save_SetSaveAsDialog(SaveAsDialogFn dialog) {
    g_saveAsDialog = dialog;
}

// With no dialog installed the answer is a cancel, so callers leave the save as if the user had
// backed out.
HRESULT Save_ProjectSaveAsDlg(char* name, int size, LONG* type, LONG* copy) {
    return g_saveAsDialog ? g_saveAsDialog(name, size, type, copy) : KWERR_CANCELLED;
}

void Save_SetSavedHook(SavedHookFn hook) {
    g_savedHook = hook;
}
KW_INSTALL_SLOTS("project Save As dialog", g_saveAsDialog);
KW_INSTALL_SLOTS("project saved hook", g_savedHook);

HRESULT Save_GetLastResult() {
    return g_lastResult;
}

// True for a file directly in the current project's media folder, or for one anywhere below a
// working folder under the temporary root. A file lying directly in the root is not counted. The
// media folder tested is that of the current project, whichever project is being saved.
BOOL Save_IsProjectOrTempFolder(const char* path) {
    if (!path || !path[0]) return FALSE;
    const std::string folder = FolderOfPath(path);
    if (tKWPROJECT* p = Project_GetCurrent()) {
        const char* media = Project_GetMediaFolder(p);
        if (media && media[0] && SameFolderI(folder, media)) return TRUE;
    }
    const std::string root = App_GetTempRoot();
    if (root.empty() || strncasecmp(path, root.c_str(), root.size()) != 0) return FALSE;
    if (SameFolderI(folder, root)) return FALSE;
    // A working folder of this or another instance: "<app> Temp <n>" below the root.
    const std::string mark = std::string(kAppDisplayName) + " Temp";
    std::string lowerFolder = folder, lowerMark = mark;
    for (char& c : lowerFolder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerMark) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search starts after the root's own text, so a root whose path happens to contain the
    // mark does not match by itself. A folder shorter than the root finds nothing and gives FALSE.
    return lowerFolder.find(lowerMark, root.size()) != std::string::npos ? TRUE : FALSE;
}

// Stops at the first pool file that exists on disk and lies in a project or temporary folder.
// Files that no longer exist are passed over, as there is nothing to copy.
BOOL Save_HasTempMedia(tKWPROJECT* p) {
    if (!p) return FALSE;
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        const char* file = n->media ? n->media->fileName : nullptr;
        if (file && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES && Save_IsProjectOrTempFolder(file)) return TRUE;
    }
    return FALSE;
}

// The counterpart of Save_HasTempMedia, but not its negation: both are true for a pool with media
// in both places, and both are false when no pool file exists on disk.
BOOL Save_HasOutsideMedia(tKWPROJECT* p) {
    if (!p) return FALSE;
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        const char* file = n->media ? n->media->fileName : nullptr;
        if (!file || GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) continue;
        if (!Save_IsProjectOrTempFolder(file)) return TRUE;
    }
    return FALSE;
}

// Phase 0 writes the file under the read lock and changes no project state here; the other phase
// reads the result and gives the project its new name, flags and lock.
HRESULT Save_SaveJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<SaveJob*>(base);
    tKWPROJECT* p = job->project;
    if (phase == 0) {
        // The model stays as it is while it is written: edits wait for the read lock.
        const LONG held = Project_Lock(p, 0);
        const HRESULT hr = ProjFile_SaveToPath(p, job->path, job->writerMode, job, Prefs_Get()->backupOnSave);
        if (held) Project_Unlock(p, 0);
        return hr;
    }
    // A cancel takes precedence over whatever result the write left behind.
    g_lastResult = BgOps_IsCancelled(base) ? KWERR_CANCELLED : base->result;
    // The flag was raised for this write alone, so it is dropped on success and failure alike
    // before the next write can see it.
    Save_CopyMediaFlag = FALSE;
    if (FAILED(g_lastResult)) {
        // The file the project had is still its own: it stays locked.
        if (job->relock && p == Project_GetCurrent()) Project_TakeFileLock(p);
        return g_lastResult;
    }
    // Only a complete file gives the project its new name.
    if (p->untitled || std::strcmp(p->fileName, job->path) != 0) Project_SetFileName(p, job->path);
    // The inner save of an archive ends here with only the file name changed. The hook, the
    // modified state and the lock wait for Save_SaveProjectArchive, since the archive itself is
    // not written yet.
    if (Project_ArchiveFlag) return base->result;
    // After a plain save the project no longer stands for an archive, so a later Save must not go
    // back to the archive's name.
    if (Project_HasSaveName(p)) Project_ClearSaveName(p);
    // The lock follows the project to the file that is there now (the write renamed a new one
    // over the target).
    if (job->relock && p == Project_GetCurrent()) Project_TakeFileLock(p);
    if (g_savedHook) g_savedHook(job->path);
    Undo_SetModified(p, 0);
    Project_SetModifiedFlag(p, FALSE);
    UiDirty_Or(0x1);
    // Posted rather than sent, so the close is handled from the message queue and not inside this
    // job's concluding call.
    if (job->closeAfter && Project_GetFrameWindow()) PostMessageA(Project_GetFrameWindow(), WM_CLOSE, 0, 0);
    return base->result;
}

// Walks up to the nearest existing folder and asks about its file system. With only "/vol"
// present, "/vol/new/sub/a.trd" tries "/vol/new/sub/", then "/vol/new/", then "/vol/".
BOOL Save_IsWritableDrive(const char* path) {
    if (!path || !path[0]) return FALSE;
    // The drive is that of the nearest folder on the way that exists (a missing folder is the
    // save's own failure, not the drive's).
    std::string folder = FolderOfPath(path);
    struct statvfs vfs {};
    while (statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) {
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        const size_t slash = folder.find_last_of('/');
        // No parent is left to try, as with a relative "new/" that does not exist, so the drive
        // cannot be judged and the answer is no.
        if (folder.empty() || slash == std::string::npos) return FALSE;
        folder.resize(slash + 1);
    }
    if (vfs.f_flag & ST_RDONLY) return FALSE;
    return OpenList_IsOnCdRom(folder.empty() ? "." : folder.c_str(), nullptr, 0, nullptr) ? FALSE : TRUE;
}

// Checks the target, brings media along where needed, then queues the write. A refusal for a
// read-only drive or a temporary folder shows its message and returns S_OK; success here means the
// job was queued, and the outcome of the write is in g_lastResult.
HRESULT Save_SaveProjectFile(tKWPROJECT* p, const char* target, BOOL copyMedia, BOOL closeAfter) {
    if (!p || !target) return E_POINTER;
    // The length test leaves room for characters added to the name: the longest accepted target
    // has KW_NAME_MAX - 9 characters.
    if (!target[0] || std::strlen(target) + 8 >= KW_NAME_MAX) return E_INVALIDARG;
    // Kept beyond this save: Save_SaveProject starts its next copy choice from it.
    Save_CopyMediaChoice = copyMedia;
    HRESULT hr = S_OK;
    if (copyMedia) {
        TransportUI_StopAll(1);
        Project_DestroyRemovedTracks(p);
    }
    // The purge changes the model, so it takes lock mode 1, where the write job takes the read
    // lock with mode 0. It runs before the media checks so that unused media are neither copied
    // nor counted as temporary.
    Project_Lock(p, 1);
    MediaPool_PurgeUnused(Project_GetMediaPool(p));
    Project_Unlock(p, 1);
    if (!Save_IsWritableDrive(target)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", kTextReadOnlyDrive);
        return hr;
    }
    // An archive's inner file is meant to go into the project's media folder, so this refusal is
    // lifted while Project_ArchiveFlag is set.
    if (!Project_ArchiveFlag && Save_IsProjectOrTempFolder(target)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", kTextTempFolder);
        return hr;
    }
    // A file another instance holds open is not written over (the caller reports the refusal).
    if (App_IsProjectFileLockedElsewhere(target)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    // The loop region goes with the project: the next open shows it again.
    LONGLONG loopStart = 0, loopLength = 0;
    // The region shown belongs to the current project only, and it must be stored before the write
    // to reach the file. A start of 100 and a length of 50 become the selection 100 to 150; the
    // switch is 2 with the loop on and 1 with it off.
    if (p == Project_GetCurrent() && TrackView_GetMainLoopRegion(&loopStart, &loopLength)) {
        Project_SetSelection(p, loopStart, loopStart + loopLength);
        Project_SetLoopSwitch(p, TrackView_IsMainLoopOn() ? 2 : 1);
    }
    const std::string folder = FolderOfPath(target);
    // Media in the temporary and working folders (an archive's extraction, copies off a disc)
    // go with the run: a save that does not copy every media still copies those, so the saved
    // project never points into them.
    const bool tempMedia = !copyMedia && !Project_ArchiveFlag && Save_HasTempMedia(p);
    if (copyMedia || tempMedia) {
        const HRESULT copied = Save_QueueCopyMedia(p, folder.c_str(), tempMedia ? TRUE : FALSE);
        // A failure to queue the copy comes first; otherwise the result of the copying itself
        // decides.
        const HRESULT outcome = FAILED(copied) ? copied : Save_GetLastCopyResult();
        // A cancelled copy ends the save before the project file is touched.
        if (outcome == KWERR_CANCELLED) return outcome;
        // The pool is asked again after the failed copy: only media still in a temporary folder
        // block the save. Other copy failures are reported below and the save goes on.
        if (FAILED(outcome) && !Project_ArchiveFlag && Save_HasTempMedia(p)) {
            // A file naming media in a working folder would lose them when that folder goes at
            // exit: nothing is written, the project stays changed.
            KwMsgBox(Project_GetFrameWindow(), MB_ICONERROR, "%s", kTextCopyRefused);
            // The caller gets a cancel because the message has already been shown, while
            // g_lastResult keeps the real cause.
            g_lastResult = outcome;
            return KWERR_CANCELLED;
        }
        if (FAILED(outcome)) {
            KwMsgBox(Project_GetFrameWindow(), MB_ICONERROR, "%s", "Error copying media to new directory.");
        } else if (copyMedia) {
            // Every media lies beside the project now: the file names them without folders.
            Save_CopyMediaFlag = TRUE;
        }
    }
    auto* job = BgOps_AllocJobOf<SaveJob>();
    if (!job) {
        Save_CopyMediaFlag = FALSE;
        return E_OUTOFMEMORY;
    }
    // The file is replaced, which the open-file lock keeps from being written: the lock is let
    // go for the write and taken again on the file there is afterwards.
    job->relock = p == Project_GetCurrent() && !Project_ArchiveFlag;
    if (job->relock) App_ReleaseProjectFileLock();
    job->project = p;
    job->writerMode = 0;
    job->closeAfter = closeAfter;
    job->work = Save_SaveJobWork;
    job->state = kKindSave;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextSaving;
    job->error_op = kOpSaving;
    KwStrCopyN(job->path, target, sizeof job->path);
    // Reset just before queueing, so a value read afterwards comes from this job and not from an
    // earlier save.
    g_lastResult = kResultNone;
    hr = BgOps_QueueJob(job);
    // A job that was not queued has no concluding phase, so its clean-up happens here: the flag is
    // dropped, the lock taken back and the job freed. Once queued, the job is no longer freed by
    // this function.
    if (FAILED(hr)) {
        Save_CopyMediaFlag = FALSE;
        if (job->relock) Project_TakeFileLock(p);
        BgOps_FreeJob(job);
        return hr;
    }
    KwStrCopyN(Prefs_Get()->saveFolder, folder.c_str(), sizeof Prefs_Get()->saveFolder);
    return hr;
}

// The name counts only for the given project. An empty or null path clears the proposal, and the
// stored pointer is only compared, not followed.
void Save_SetProposedName(tKWPROJECT* project, const char* path) {
    g_proposedFor = path && path[0] ? project : nullptr;
    KwStrCopyN(g_proposedName, g_proposedFor ? path : "", sizeof g_proposedName);
}

// The name comes from the path argument, else from the file of a titled project, else from the
// dialog. S_OK does not prove that a file was written: a declined question also returns it and
// leaves g_lastResult at S_FALSE.
HRESULT Save_SaveProject(tKWPROJECT* p, const char* path, BOOL ask, BOOL closeAfter) {
    if (!p) return E_POINTER;
    // Until a job of this save completes, no save has succeeded: a declined question or a
    // refusal must not pass for an earlier save's success.
    g_lastResult = kResultNone;
    char name[KW_NAME_MAX] = "";
    if (path && path[0])
        KwStrCopyN(name, path, sizeof name);
    else if (!p->untitled && Project_GetFileName(p))
        KwStrCopyN(name, Project_GetFileName(p), sizeof name);
    // Without a name the dialog is forced, whatever the caller asked for, and an untitled project
    // starts from its proposed name if it has one.
    if (!name[0]) {
        ask = TRUE;
        if (p->untitled && p == g_proposedFor) KwStrCopyN(name, g_proposedName, sizeof name);
    }
    LONG type = kSaveKindPlain, copy = Save_CopyMediaChoice;
    // A project kept under an archive's name is saved as that archive again.
    if (!ask && Project_HasSaveName(p) && strcasecmp(name, Project_GetSaveName(p)) == 0) type = kSaveKindArchive;
    if (ask) {
        const HRESULT hr = Save_ProjectSaveAsDlg(name, sizeof name, &type, &copy);
        // Anything but S_OK stops the save, success codes such as S_FALSE included.
        if (hr != S_OK) return hr;
        if (IsReadOnlyFile(name)) {
            KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", "Unable to save over read-only file.");
            return S_OK;
        }
    } else if (IsReadOnlyFile(name)) {
        if (KwMsgBox(Project_GetFrameWindow(), MB_YESNO | MB_ICONQUESTION, "%s",
                     "This file is read-only and cannot be modified.\n\nDo you want to save as a different file?") !=
            IDYES)
            return S_OK;
        const HRESULT hr = Save_ProjectSaveAsDlg(name, sizeof name, &type, &copy);
        if (hr != S_OK) return hr;
        if (IsReadOnlyFile(name)) {
            KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", "Unable to save over read-only file.");
            return S_OK;
        }
    }
    if (IsLegacyProject(name) &&
        KwMsgBox(nullptr, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION,
                 "You are about to save over an older $(AppName) project. If you continue, you will not be able to "
                 "open this new project in older versions of $(AppName).\n\nWould you like to continue?") != IDYES)
        return KWERR_CANCELLED;
    // The -1 lies outside the compression choices 0 to 3, so ArchiveLevel takes the preference
    // instead.
    if (type == kSaveKindArchive) return Save_SaveProjectArchive(p, name, -1, copy, closeAfter);
    return Save_SaveProjectFile(p, name, copy, closeAfter);
}

// ---- project archives ----

namespace {

constexpr UINT kTextSavingArchive = 1851;
constexpr const char* kTextNoArchiveSpace =
    "There is not enough disk space to save the TREL Project Zip on drive %s.  Please select a different location "
    "and try again.";
constexpr const char* kTextNoTempSpace =
    "The temporary directory is out of space on drive %s. Please free up more space and try again.";
constexpr const char* kTextAskReadOnly =
    "This file is read-only and cannot be modified.\n\nDo you want to save as a different file?";
constexpr const char* kTextCannotOverwrite = "Unable to save over read-only file.";
// The kinds are bits; joined, they let the dialog start with both. Afterwards only an exact
// kSaveKindPlain leads to the plain save, any other value goes on as an archive.
constexpr LONG kSaveKindsBoth = kSaveKindPlain | kSaveKindArchive;

struct ArchiveJob : BackgroundJob {
    tKWPROJECT* project;
    LONG compression;
};

// Yields 0 for a null or empty path, a missing file or a directory, so sums over media need no
// checks of their own. The high half is widened before the shift: high 1 and low 0 make 4 GiB.
ULONGLONG FileBytes(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !path[0] || !GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FileReadable(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

// The zip library's level for the archive's compression choice.
int ArchiveLevel(LONG compression) {
    // A choice outside 0 to 3 means "use the preference": -1 with a preference of 3 ends as level
    // 9.
    if (compression < 0 || compression > 3) compression = Prefs_Get()->setting10344;
    switch (compression) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 3:
            return 9;
        // Choice 2 lands here, and so does a preference that is itself out of range.
        default:
            return -1;
    }
}

// "song.zip" is written as "song.zip_" in the same folder, so putting it in place is a rename. The
// job and Save_SaveProjectArchive both build the name here and so agree on which file to move or
// delete.
std::string ArchiveInProgress(const char* target) {
    return std::string(target) + "_";
}

// The DLS sets a project archive carries: those with a file that a synth plays.
template <typename Fn>
void ForArchivedSoundSets(Fn&& fn) {
    // Without a synth there are no sets and the archive simply goes without them.
    IKwDlsCollections* synth = nullptr;
    if (FAILED(DlsServices_GetSynth(reinterpret_cast<void**>(&synth))) || !synth) return;
    for (LONG i = 0;; ++i) {
        tKWDLSCOLLECTION r{};
        r.size = sizeof r;
        // The list has no count; the first index that does not return S_OK ends it.
        if (synth->GetCollection(i, &r) != S_OK) break;
        r.path[sizeof r.path - 1] = 0;
        // The path lives in this turn's record, so the callback must copy it if it needs it later.
        if (r.path[0] && r.useCount != 0) fn(r.path);
    }
    synth->Release();
}

}  // namespace

// Asks about p's own media folder only, unlike Save_IsProjectOrTempFolder, which uses the current
// project and also accepts other working folders.
BOOL Save_IsInProjectTempFolder(tKWPROJECT* p, const char* path) {
    const char* temp = Project_GetMediaFolder(p);
    if (!temp || !temp[0] || !path) return FALSE;
    char folder[KW_NAME_MAX];
    Save_FolderOf(path, folder, sizeof folder);
    return Save_SameFolder(folder, temp);
}

// Adds up uncompressed sizes, each rounded down to whole KB, plus a tenth as reserve: 1000 KB
// gives 1100. Media that cannot be opened add nothing.
ULONGLONG Save_EstimateArchiveKB(tKWPROJECT* p, const char* target) {
    ULONGLONG kb = FileBytes(target) / 1024;
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        const char* file = n->media ? n->media->fileName : nullptr;
        if (file && FileReadable(file)) kb += FileBytes(file) / 1024;
    }
    return kb + kb / 10;
}

// Puts the target's folder into root before testing, so the caller can name it in the message on
// failure.
BOOL Save_HasArchiveSpace(tKWPROJECT* p, const char* target, char* root, int size) {
    const std::string folder = FolderOfPath(target);
    if (root && size > 0) KwStrCopyN(root, folder.c_str(), size);
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExA(folder.empty() ? "." : folder.c_str(), &avail, nullptr, nullptr)) return FALSE;
    // The old archive's size counts on both sides. With an old file of 2000 KB, media of 8000 KB
    // and 9500 KB free, the estimate is 11000 against 11500 available, so the save may go on.
    const ULONGLONG available = avail.QuadPart / 1024 + FileBytes(target) / 1024;
    return Save_EstimateArchiveKB(p, target) < available ? TRUE : FALSE;
}

// Counts only what still has to be brought into the media folder; files already there take no
// further space. The inner project file is built inside that folder by the caller, so it adds 0.
BOOL Save_HasTempSpace(tKWPROJECT* p, const char* innerFile) {
    ULONGLONG bytes = Save_IsInProjectTempFolder(p, innerFile) ? 0 : FileBytes(innerFile);
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        const char* file = n->media ? n->media->fileName : nullptr;
        if (file && !Save_IsInProjectTempFolder(p, file)) bytes += FileBytes(file);
    }
    return App_HasDiskSpace(bytes);
}

// Writes the pending file in phase 0 and only reports the result later. Renaming it or deleting it
// is left to Save_SaveProjectArchive.
HRESULT Save_ArchiveJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<ArchiveJob*>(base);
    if (phase != 0) return BgOps_IsCancelled(base) ? KWERR_CANCELLED : base->result;
    tKWPROJECT* p = job->project;
    const std::string pending = ArchiveInProgress(job->path);
    CArchive zip;
    HRESULT hr = zip.Open(pending.c_str(), ArchiveLevel(job->compression));
    if (FAILED(hr)) return hr;
    // Entries are named by their bare file names: one entry per name, the first one wins.
    std::vector<std::string> names = {KwGetFileNamePtrA(Project_GetFileName(p))};
    // Records the name when it answers true, so it is to be asked once per file and only for one
    // about to be added. After "/a/Kick.wav", "/b/kick.wav" is refused.
    auto fresh = [&](const char* path) {
        for (const std::string& n : names)
            if (strcasecmp(n.c_str(), KwGetFileNamePtrA(path)) == 0) return false;
        names.emplace_back(KwGetFileNamePtrA(path));
        return true;
    };
    // Media and sets are listed before anything is added, because the progress sink needs the
    // total number of entries at its creation.
    std::vector<std::string> media;
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n); n = MediaPool_NextNode(n))
        if (n->media && GetFileAttributesA(n->media->fileName) != INVALID_FILE_ATTRIBUTES) media.emplace_back(n->media->fileName);
    std::vector<std::string> sets;
    ForArchivedSoundSets([&](const char* path) { sets.emplace_back(path); });
    // The project file, its media and its sound sets, each entry's bytes counted as they go.
    IKwProgress* sink = ArchiveProgress_Create(base, 1 + media.size() + sets.size());
    if (!sink) {
        zip.Close();
        return E_OUTOFMEMORY;
    }
    // An entry left out, or written without reporting its bytes, still counts as done.
    auto skipped = [sink] {
        sink->SetRange(0, 0);
        sink->SetPos(0);
    };
    auto add = [&](const char* file) {
        // Comparing the count before and after shows whether the entry reported its own
        // completion, so it is not counted twice.
        const ULONGLONG before = ArchiveProgress_EntriesDone(sink);
        const HRESULT added = zip.AddEntryToArchive(file, sink);
        if (SUCCEEDED(added) && ArchiveProgress_EntriesDone(sink) == before) skipped();
        return added;
    };
    // The project file goes in first; its name already stands in the list, so a medium of the same
    // name cannot displace it.
    hr = add(Project_GetFileName(p));
    // Held up while the media are read. The loop leaves by break, not by return, so the decrement
    // below is reached on failure and cancel too.
    InterlockedIncrement(&MediaBusyCount);
    for (const std::string& file : media) {
        if (FAILED(hr)) break;
        if (BgOps_IsCancelled(base)) hr = KWERR_CANCELLED;
        else if (fresh(file.c_str())) hr = add(file.c_str());
        else skipped();
    }
    InterlockedDecrement(&MediaBusyCount);
    for (const std::string& file : sets) {
        if (FAILED(hr)) break;
        if (BgOps_IsCancelled(base)) hr = KWERR_CANCELLED;
        // A sound set that cannot be added leaves the archive without it, as a missing set.
        else if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES && fresh(file.c_str()))
        {
            // Unlike a failed medium, this failure is not put into hr, so the archive carries on.
            if (FAILED(add(file.c_str()))) skipped();
        } else {
            skipped();
        }
    }
    sink->Release();
    // A zip is read through its central directory, so it is written only when the entries went
    // well. The file is closed either way, and the earlier failure outranks the one from closing.
    if (SUCCEEDED(hr)) hr = zip.AddCentralDirectory();
    const HRESULT closed = zip.Close();
    return FAILED(hr) ? hr : closed;
}

// Takes the final name; the job derives the pending one from it. The job is freed here only if
// queueing failed.
HRESULT Save_QueueArchive(tKWPROJECT* p, const char* target, LONG compression) {
    auto* job = BgOps_AllocJobOf<ArchiveJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->compression = compression;
    job->work = Save_ArchiveJobWork;
    job->state = kKindSave;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextSavingArchive;
    job->error_op = kOpSaving;
    KwStrCopyN(job->path, target, sizeof job->path);
    const HRESULT hr = BgOps_QueueJob(job);
    if (FAILED(hr)) BgOps_FreeJob(job);
    return hr;
}

// Runs in two stages, each waited for: a plain save of the project with its media into the media
// folder, then a zip of that. The name is copied first because the dialog may replace it.
HRESULT Save_SaveProjectArchive(tKWPROJECT* p, const char* target, LONG compression, BOOL copyMedia,
                                BOOL closeAfter) {
    if (!p || !target) return E_POINTER;
    g_lastResult = kResultNone;
    char name[KW_NAME_MAX];
    KwStrCopyN(name, target, sizeof name);
    if (!name[0] || std::strlen(name) + 8 >= KW_NAME_MAX) return E_INVALIDARG;
    App_ReleaseProjectFileLock();
    TransportUI_StopAll(1);
    // Whatever refuses before the archive is written leaves the project's own file locked again.
    char previous[KW_NAME_MAX];
    // A project already kept as an archive is locked under the archive's name, not under the inner
    // file's.
    KwStrCopyN(previous, Project_HasSaveName(p) ? Project_GetSaveName(p) : Project_GetFileName(p), sizeof previous);
    auto refuse = [&](HRESULT hr) {
        // An untitled project has no file of its own to lock.
        if (!p->untitled) App_TakeProjectFileLock(previous);
        return hr;
    };
    LONG type = kSaveKindArchive;
    if (IsReadOnlyFile(name)) {
        if (KwMsgBox(Project_GetFrameWindow(), MB_YESNO | MB_ICONQUESTION, "%s", kTextAskReadOnly) != IDYES)
            return refuse(S_OK);
        type = kSaveKindsBoth;
        LONG copy = copyMedia;
        const HRESULT hr = Save_ProjectSaveAsDlg(name, sizeof name, &type, &copy);
        if (hr != S_OK) return refuse(hr);
        if (IsReadOnlyFile(name)) {
            KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", kTextCannotOverwrite);
            return refuse(S_OK);
        }
        copyMedia = copy;
    }
    if (!Save_IsWritableDrive(name)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", kTextReadOnlyDrive);
        return refuse(S_OK);
    }
    // An archive another instance holds open is not replaced.
    if (App_IsProjectFileLockedElsewhere(name)) return refuse(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    if (Save_IsProjectOrTempFolder(name)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s", kTextTempFolder);
        return refuse(S_OK);
    }
    char root[KW_NAME_MAX];
    if (!Save_HasArchiveSpace(p, name, root, sizeof root)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, kTextNoArchiveSpace, root);
        Project_ArchiveFlag = FALSE;
        return refuse(S_OK);
    }
    if (type == kSaveKindPlain) {
        Project_ArchiveFlag = FALSE;
        // The dialog turned the archive into a plain save. With the archive flag cleared, that
        // save applies its own folder check and takes the lock again after the write.
        return Save_SaveProjectFile(p, name, TRUE, closeAfter);
    }
    if (!Project_GetMediaFolder(p)[0]) {
        const HRESULT hr = Project_CreateTempFolder(p, name);
        if (FAILED(hr)) return refuse(hr);
    }
    std::string base = KwGetFileNamePtrA(name);
    // Only the last extension goes: "song.v2.zip" becomes "song.v2.trd". A name whose only dot is
    // its first character is kept whole.
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    const std::string inner = std::string(Project_GetMediaFolder(p)) + base + ".trd";
    if (!Save_HasTempSpace(p, inner.c_str())) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, kTextNoTempSpace, App_GetTempFolder());
        return refuse(S_OK);
    }
    // What a failed archive gives back: the project's name and the last project setting.
    const BOOL wasUntitled = p->untitled;
    const BOOL wasArchive = Project_ArchiveFlag;
    char fileName[KW_NAME_MAX], lastOpen[sizeof Prefs_Get()->lastOpenProject];
    KwStrCopyN(fileName, p->fileName, sizeof fileName);
    KwStrCopyN(lastOpen, Prefs_Get()->lastOpenProject, sizeof lastOpen);
    const std::string pending = ArchiveInProgress(name);

    Project_ArchiveFlag = TRUE;
    Save_ArchiveFlag = TRUE;
    // closeAfter is held back here, because the window must not close before the archive exists.
    HRESULT hr = Save_SaveProjectFile(p, inner.c_str(), TRUE, FALSE);
    BgOps_WaitUntilIdle();
    Save_ArchiveFlag = FALSE;
    // The return value only says that the inner save was queued; whether the file was written is
    // known from the last result after the wait.
    if (SUCCEEDED(hr)) hr = Save_GetLastResult();
    if (hr == S_OK) {
        hr = Save_QueueArchive(p, name, compression);
        BgOps_WaitUntilIdle();
        if (SUCCEEDED(hr)) {
            HRESULT last = S_OK;
            BgOps_GetStatus(nullptr, nullptr, nullptr, nullptr, &last);
            // An outcome other than 0 gives the job's own error if it has one, and otherwise a
            // cancel, so an S_OK status cannot pass for a finished archive.
            hr = BgOps_GetLastOutcome() == 0 ? S_OK : FAILED(last) ? last : KWERR_CANCELLED;
        }
    } else if (hr == kResultNone) {
        hr = KWERR_CANCELLED;  // the inner save was refused or declined: nothing was written
    }
    // The finished archive replaces the target in one step: the old archive stays whole until then.
    if (SUCCEEDED(hr) && !MoveFileExA(pending.c_str(), name, MOVEFILE_REPLACE_EXISTING)) hr = KWERR_WRITEFAILED;
    // Puts the name, the last-project setting and the archive flag back as they were, so the
    // project goes on as before the attempt. The pending file is deleted even if it was not
    // created, which does no harm.
    if (FAILED(hr)) {
        DeleteFileA(pending.c_str());
        if (wasUntitled)
            Project_SetUntitled(p);
        else
            KwStrCopyN(p->fileName, fileName, sizeof p->fileName);
        KwStrCopyN(Prefs_Get()->lastOpenProject, lastOpen, sizeof Prefs_Get()->lastOpenProject);
        Project_ArchiveFlag = wasArchive;
        g_lastResult = hr;
        return refuse(hr);
    }
    if (g_savedHook) g_savedHook(name);
    // The project's own file name stays that of the inner file; this second name makes a later
    // Save under it produce the archive again.
    Project_SetSaveName(p, name);
    Project_ArchiveFlag = FALSE;
    Project_UpdateTitle(p);
    Undo_SetModified(p, 0);
    const std::string folder = FolderOfPath(name);
    KwStrCopyN(Prefs_Get()->saveFolder, folder.c_str(), sizeof Prefs_Get()->saveFolder);
    Project_SetModifiedFlag(p, FALSE);
    UiDirty_Or(kUiDirtyTitle);
    // From here on the lock lies on the finished archive, so it is taken only after the rename.
    App_TakeProjectFileLock(name);
    g_lastResult = S_OK;
    if (closeAfter && Project_GetFrameWindow()) PostMessageA(Project_GetFrameWindow(), WM_CLOSE, 0, 0);
    return S_OK;
}
