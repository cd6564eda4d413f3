// The shell's save of a project as a job (its work writes the file on the worker; its
// completion marks the project saved) and the front end's media dialogs behind their hooks.
#include "app/project/document/docshell.h"

#include <cstring>

#include "app/project/document/current.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"

namespace {

constexpr UINT kTextSaving = 1734;
constexpr LONG kKindSave = 6;
constexpr DWORD kOpSaving = 6;

struct SaveJob : BackgroundJob {
    tKWPROJECT* project;
};

HRESULT SaveJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<SaveJob*>(base);
    if (phase == 0) return ProjFile_SaveToPath(job->project, job->path, 0, job);
    if (SUCCEEDED(base->result)) {
        // The project is now that file: its name, title and next plain save follow it.
        tKWPROJECT* p = job->project;
        if (p->untitled || std::strcmp(p->fileName, job->path) != 0) Project_SetFileName(p, job->path);
        if (Project_HasSaveName(p)) Project_ClearSaveName(p);
        Undo_SetModified(p, 0);
        UiDirty_Or(0x1);
    }
    return base->result;
}

MissingMediaDialogFn g_missing = nullptr;
MediaErrorDialogFn g_error = nullptr;

}  // namespace

HRESULT Save_SaveProjectTo(tKWPROJECT* p, const char* path, LONG, LONG, LONG) {
    if (!p || !path) return E_POINTER;
    if (!path[0] || std::strlen(path) >= KW_NAME_MAX) return E_INVALIDARG;
    // The save replaces the file, which the lock keeps from being written.
    App_ReleaseProjectFileLock();
    auto* job = BgOps_AllocJobOf<SaveJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->work = SaveJobWork;
    job->state = kKindSave;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextSaving;
    job->error_op = kOpSaving;
    KwStrCopyN(job->path, path, sizeof(job->path));
    const HRESULT hr = BgOps_QueueJob(job);
    if (FAILED(hr)) BgOps_FreeJob(job);
    return hr;
}

HRESULT Save_SaveProject(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    if (p->untitled) return KWERR_CANCELLED;
    return Save_SaveProjectTo(p, p->fileName, -1, 0, 0);
}

void Project_SetMediaDialogs(MissingMediaDialogFn missing, MediaErrorDialogFn error) {
    g_missing = missing;
    g_error = error;
}

LONG MissingMedia_RunDialog(HWND owner, char* path, int size) {
    return g_missing ? g_missing(owner, path, size) : -1;
}

LONG MediaError_RunDialog(HWND owner, const char* message, char* path, int size) {
    return g_error ? g_error(owner, message, path, size) : -1;
}
