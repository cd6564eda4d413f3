// Opening an older project file: the legacy reader runs on a worker thread that is the new
// project's lock owner, and the completion (making the project current, the details lines about
// the older format and clamped pitches) runs on the calling UI thread, as the current format's
// load job does. The caller waits for the read; the project is not visible until it is done.
#include "app/project/document/legacyopen.h"

#include <cstring>

#include "app/project/document/current.h"
#include "app/project/files/legacy.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/trackmedia.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

constexpr HRESULT kOlderFormat = static_cast<HRESULT>(0x0004E00Eu);

struct LegacyLoad {
    tKWPROJECT* project;
    tKWFILEJOB file;
    HRESULT result;
};

DWORD LegacyLoadThread(LPVOID param) {
    auto* load = static_cast<LegacyLoad*>(param);
    tKWPROJECT* p = load->project;
    HANDLE f = CreateFileA(load->file.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        load->result = static_cast<HRESULT>(0x8004E007u);
        return 0;
    }
    Project_SetLockOwnerThread(p, GetCurrentThreadId());
    KwErrorHandler_DetailsInit();
    // Embedded media are held like an archive's: in the project's temporary folder.
    Project_ArchiveFlag = LegacyProj_FindWavePool(f, nullptr, nullptr);
    Project_Lock(p, 1);
    load->result = LegacyProj_Read(f, p, &load->file);
    if (SUCCEEDED(load->result)) KwStrCopyN(p->fileName, load->file.path, sizeof(p->fileName));
    Project_Unlock(p, 1);
    CloseHandle(f);
    return 0;
}

}  // namespace

HRESULT Project_OpenLegacyProjectFile(const char* path, LONG) {
    if (!path || !path[0] || std::strlen(path) >= KW_NAME_MAX) return E_INVALIDARG;
    if (!Project_RestoreSwitch && !Project_PromptSaveChanges(TRUE)) return static_cast<HRESULT>(0x8004E00Cu);
    LegacyLoad load{};
    load.project = Project_Create();
    if (!load.project) return E_OUTOFMEMORY;
    tKWPROJECT* p = load.project;
    HRESULT hr = Project_CreateTempFolder(p, path);
    if (FAILED(hr)) {
        Project_Destroy(p, FALSE);
        return hr;
    }
    p->untitled = FALSE;
    KwStrCopyN(p->fileName, path, sizeof(p->fileName));
    KwStrCopyN(load.file.path, path, sizeof(load.file.path));
    HANDLE thread = CreateThread(nullptr, 0, LegacyLoadThread, &load, 0, nullptr);
    if (!thread) {
        Project_Destroy(p, FALSE);
        return E_OUTOFMEMORY;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    Project_SetLockOwnerThread(p, GetCurrentThreadId());
    hr = load.result;
    if (FAILED(hr)) {
        Project_Destroy(p, FALSE);
        return hr;
    }
    Project_ResolveRecordFolder(p, p->recordFolder, sizeof(p->recordFolder));
    KwErrorHandler_DetailsAddString(kOlderFormat, "%s", App_GetString(2148));
    if (load.file.pitchClamped) KwErrorHandler_DetailsAddString(kOlderFormat, "%s", App_GetString(2002));
    tKWPROJECT* previous = Project_SetCurrent(p);
    if (previous && previous != p) Project_Destroy(previous, FALSE);
    Undo_Reset(Project_GetUndoStore(p));
    Project_LoadPendingMedia(p);
    Undo_SetModified(p, load.file.resolveMedia ? 1 : 0);  // missing media: saving again is worth it
    UiDirty_Or(0x4);
    UiDirty_Or(0x20);
    return hr;
}
