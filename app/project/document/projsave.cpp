// Save and Save As of the current project (see projsave.h).
#include "app/project/document/projsave.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/current.h"
#include "app/project/files/legacy.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/window.h"

BOOL Save_CopyMediaChoice = FALSE;

namespace {

constexpr UINT kTextSaving = 1734;
constexpr LONG kKindSave = 6;
constexpr DWORD kOpSaving = 6;
constexpr HRESULT kResultNone = S_FALSE;

SaveAsDialogFn g_saveAsDialog = nullptr;
SavedHookFn g_savedHook = nullptr;
HRESULT g_lastResult = kResultNone;

struct SaveJob : BackgroundJob {
    tKWPROJECT* project;
    LONG writerMode;
    BOOL closeAfter;
};

bool IsReadOnlyFile(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY);
}

bool IsLegacyProject(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD form = 0;
    const bool legacy = LegacyProj_CheckFileType(f, &form) == S_OK;
    CloseHandle(f);
    return legacy;
}

std::string FolderOfPath(const char* path) {
    const char* name = KwGetFileNamePtrA(path);
    return std::string(path, static_cast<size_t>(name - path));
}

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

HRESULT Save_ProjectSaveAsDlg(char* name, int size, LONG* type, LONG* copy) {
    return g_saveAsDialog ? g_saveAsDialog(name, size, type, copy) : KWERR_CANCELLED;
}

void Save_SetSavedHook(SavedHookFn hook) {
    g_savedHook = hook;
}

HRESULT Save_GetLastResult() {
    return g_lastResult;
}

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
    return lowerFolder.find(lowerMark, root.size()) != std::string::npos ? TRUE : FALSE;
}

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
    g_lastResult = BgOps_IsCancelled(base) ? KWERR_CANCELLED : base->result;
    if (FAILED(g_lastResult)) return g_lastResult;
    // Only a complete file gives the project its new name.
    if (p->untitled || std::strcmp(p->fileName, job->path) != 0) Project_SetFileName(p, job->path);
    if (Project_ArchiveFlag) return base->result;
    if (Project_HasSaveName(p)) Project_ClearSaveName(p);
    if (g_savedHook) g_savedHook(job->path);
    Undo_SetModified(p, 0);
    Project_SetModifiedFlag(p, FALSE);
    UiDirty_Or(0x1);
    if (job->closeAfter && Project_GetFrameWindow()) PostMessageA(Project_GetFrameWindow(), WM_CLOSE, 0, 0);
    return base->result;
}

HRESULT Save_SaveProjectFile(tKWPROJECT* p, const char* target, BOOL copyMedia, BOOL closeAfter) {
    if (!p || !target) return E_POINTER;
    if (!target[0] || std::strlen(target) + 8 >= KW_NAME_MAX) return E_INVALIDARG;
    Save_CopyMediaChoice = copyMedia;
    HRESULT hr = S_OK;
    if (copyMedia) {
        TransportUI_StopAll(1);
        Project_DestroyRemovedTracks(p);
    }
    Project_Lock(p, 1);
    MediaPool_PurgeUnused(Project_GetMediaPool(p));
    Project_Unlock(p, 1);
    if (!Project_ArchiveFlag && Save_IsProjectOrTempFolder(target)) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, "%s",
                 "You cannot save to the temporary directory.  Please select a different location and try again.");
        return hr;
    }
    // The file is replaced, which the open-file lock keeps from being written; a file another
    // instance has open is not overwritten.
    App_ReleaseProjectFileLock();
    if (App_IsProjectFileLockedElsewhere(target)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    auto* job = BgOps_AllocJobOf<SaveJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->writerMode = 0;
    job->closeAfter = closeAfter;
    job->work = Save_SaveJobWork;
    job->state = kKindSave;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextSaving;
    job->error_op = kOpSaving;
    KwStrCopyN(job->path, target, sizeof job->path);
    g_lastResult = kResultNone;
    hr = BgOps_QueueJob(job);
    if (FAILED(hr)) {
        BgOps_FreeJob(job);
        return hr;
    }
    const std::string folder = FolderOfPath(target);
    KwStrCopyN(Prefs_Get()->saveFolder, folder.c_str(), sizeof Prefs_Get()->saveFolder);
    return hr;
}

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
    if (!name[0]) ask = TRUE;
    LONG type = kSaveKindPlain, copy = Save_CopyMediaChoice;
    if (ask) {
        const HRESULT hr = Save_ProjectSaveAsDlg(name, sizeof name, &type, &copy);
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
    // The archive save is not built: a plain file under an archive's name would be taken for one.
    if (type == kSaveKindArchive) return E_NOTIMPL;
    return Save_SaveProjectFile(p, name, copy, closeAfter);
}
