// The current project and the ties between a project and the application: the pointer and
// the change words, the title, save names, folders, the save dialog's checks, the question
// before the project is replaced (its save runs as a job, whose outcome decides) and new
// projects (made current only once ready; the previous one is destroyed afterwards).
#include "app/project/document/current.h"

#include <cstdio>
#include <cstring>

#include "app/base/appbase.h"
#include "app/project/document/docshell.h"
#include "app/project/document/projprops.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/specialfolders.h"
#include "kernel/media/chunks/riff.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

BOOL Project_RestoreSwitch = FALSE;
char Project_OpeningArchive[KW_NAME_MAX] = "";
BOOL Project_ArchiveFlag = FALSE;

namespace {

AppPosFormat g_posFormat;
HWND g_frame = nullptr;
char g_lastFolders[3][KW_NAME_MAX];
char g_nameGlobal[KW_NAME_MAX];
ProjectTakeOverEngineFn g_takeOverEngine = nullptr;

const char* NameOf(tKWPROJECT* p) {
    if (p->displayNameSet) return KwGetFileNamePtrA(p->displayName);
    if (p->untitled) return p->fileName;
    return KwGetFileNamePtrA(p->fileName);
}

}  // namespace

tKWPROJECT* Project_SetCurrent(tKWPROJECT* p) {
    tKWPROJECT* previous = ProjectModel_SetCurrent(p);
    if (p) {
        g_posFormat = p->posFormat;
        // Without this the engine keeps the previous project's buses (or none at all), and the
        // console and the bus rows have nothing to show.
        if (g_takeOverEngine && previous != p) g_takeOverEngine(p, previous);
        Project_UpdateTitle(p);
        Project_SetChanged(p, 0x8000 | 0x800000 | 0x200000);
        if (previous != p) TrackView_ShowProject(p);
    }
    return previous;
}

void Project_SetTakeOverEngineHook(ProjectTakeOverEngineFn hook) {
    g_takeOverEngine = hook;
}
KW_INSTALL_SLOTS("current project's engine take-over", g_takeOverEngine);

AppPosFormat* Project_GetGlobalPosFormat() {
    return &g_posFormat;
}

void Project_SetFrameWindow(HWND frame) {
    g_frame = frame;
}

HWND Project_GetFrameWindow() {
    return g_frame;
}

void Project_FormatTitle(tKWPROJECT* p, const char* appTitle, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!p) return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s%s - %s", NameOf(p), Project_IsModified(p) ? " *" : "",
                  appTitle ? appTitle : "");
}

void Project_UpdateTitle(tKWPROJECT* p) {
    if (!g_frame || !p) return;
    // The application's full title, as the program registered it for its texts.
    char appTitle[64] = "";
    if (!KwPrintF_GetToken("AppName.Title", appTitle, sizeof(appTitle))) KwStrCopyN(appTitle, "TREL", sizeof(appTitle));
    char title[KW_NAME_MAX + 64];
    Project_FormatTitle(p, appTitle, title, sizeof(title));
    SetWindowTextA(g_frame, title);
}

BOOL Project_HasSaveName(tKWPROJECT* p) {
    return p && p->displayNameSet;
}
const char* Project_GetSaveName(tKWPROJECT* p) {
    return p ? p->displayName : "";
}
const char* Project_GetOwnFile(tKWPROJECT* p) {
    if (!p) return nullptr;
    if (Project_HasSaveName(p)) return p->displayName[0] ? p->displayName : nullptr;
    return !p->untitled && p->fileName[0] ? p->fileName : nullptr;
}
void Project_TakeFileLock(tKWPROJECT* p) {
    const char* file = Project_GetOwnFile(p);
    if (file && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES)
        App_TakeProjectFileLock(file);
    else
        App_ReleaseProjectFileLock();
}
void Project_SetSaveName(tKWPROJECT* p, const char* name) {
    if (!p) return;
    KwStrCopyN(p->displayName, name ? name : "", sizeof(p->displayName));
    p->displayNameSet = TRUE;
}
void Project_ClearSaveName(tKWPROJECT* p) {
    if (!p) return;
    p->displayName[0] = 0;
    p->displayNameSet = FALSE;
}
void Project_SetArchiveSaveName(tKWPROJECT* p) {
    if (!p) return;
    char name[KW_NAME_MAX];
    KwStrCopyN(name, p->fileName, sizeof(name));
    KwAddExtensionToPathName(name, sizeof(name), ".trd-zip");
    Project_SetSaveName(p, name);
    Project_ArchiveFlag = FALSE;
}
const char* Project_GetMediaFolder(tKWPROJECT* p) {
    return p ? p->tempFolder : "";
}
void Project_SetUntitled(tKWPROJECT* p) {
    if (!p) return;
    p->untitled = TRUE;
    KwStrCopyN(p->fileName, App_GetString(1752), sizeof(p->fileName));
}

void Project_StoreNameGlobal(tKWPROJECT* p) {
    if (!p) return;
    if (p->untitled)
        g_nameGlobal[0] = 0;
    else
        KwStrCopyN(g_nameGlobal, p->displayNameSet ? p->displayName : p->fileName, sizeof(g_nameGlobal));
}
const char* Project_GetNameGlobal() {
    return g_nameGlobal;
}

double TempoMap_BpmFromMicrosecPerBeat(DWORD tempo) {
    if (!tempo) return 0.0;
    const double scaled = 60000000.0 / tempo * 1000.0;
    return static_cast<double>(static_cast<LONGLONG>(scaled + 0.5)) * 0.001;
}

const char* Project_GetLastFolder(int which) {
    return (which >= 0 && which < 3) ? g_lastFolders[which] : "";
}

void Project_SetLastFolders(const char* folder) {
    for (auto& last : g_lastFolders) KwStrCopyN(last, folder ? folder : "", sizeof(last));
}

void Project_SetLastFolder(int which, const char* folder) {
    if (which >= 0 && which < 3) KwStrCopyN(g_lastFolders[which], folder ? folder : "", sizeof(g_lastFolders[which]));
}

// ---- folders ----

HRESULT Project_GetDocumentsFolder(char* buffer, int size) {
    if (!buffer || size <= 0) return E_INVALIDARG;
    // Never the system's temporary folder: what is recorded or saved there is lost at the
    // next restart.
    char path[KW_NAME_MAX] = {};
    if (!Prefs_GetDocumentsFolder(path, sizeof path) || !Prefs_CanWriteFolder(path)) {
        buffer[0] = 0;
        return E_FAIL;
    }
    KwStrCopyN(buffer, path, size);
    return S_OK;
}

HRESULT Project_ResolveRecordFolder(tKWPROJECT* p, char* buffer, int size) {
    if (!buffer || size <= 0) return E_INVALIDARG;
    if (!Prefs_CanWriteFolder(buffer)) {
        char folder[KW_NAME_MAX] = {};
        if (p && !p->untitled) KwGetPathNameFromFilePath(p->fileName, folder, sizeof(folder));
        if (folder[0] && Prefs_CanWriteFolder(folder))
            KwStrCopyN(buffer, folder, size);
        else
            Project_GetDocumentsFolder(buffer, size);
    }
    KwAddSlashToPathName(buffer, size);
    return S_OK;
}

HRESULT Project_CreateTempFolder(tKWPROJECT* p, const char* fileName) {
    if (!p) return E_INVALIDARG;
    char base[24] = {};
    if (fileName && fileName[0]) {
        char name[KW_NAME_MAX];
        KwStrCopyN(name, KwGetFileNamePtrA(fileName), sizeof(name));
        if (char* ext = KwGetFileNameExtensionPtrA(name)) *ext = 0;
        KwStrCopyN(base, name, 21);
    }
    if (!base[0]) KwStrCopyN(base, App_GetString(1752), sizeof(base));
    // Inside this run's working folder, which goes with the run (or, after a crash, with the
    // cleanup of a later run).
    const char* root = App_GetTempFolder();
    char folder[KW_NAME_MAX];
    for (int n = 1; n < 100000; ++n) {
        std::snprintf(folder, sizeof(folder), "%s%s_%d", root, base, n);
        if (GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES) continue;
        if (!KwCreateDirectory(folder, nullptr)) return KWERR_CANTOPEN;
        KwAddSlashToPathName(folder, sizeof(folder));
        KwStrCopyN(p->tempFolder, folder, sizeof(p->tempFolder));
        return S_OK;
    }
    return KWERR_CANTOPEN;
}

// ---- save dialog support ----

void Project_GetFilterExtension(const char* text, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!text) return;
    const char* open = std::strchr(text, '(');
    if (!open) return;
    const char* dot = std::strchr(open, '.');
    if (!dot) return;
    const char* end = dot;
    while (*end && *end != ')' && *end != ';') ++end;
    const int n = static_cast<int>(end - dot);
    if (n <= 0 || n >= size) return;
    std::memcpy(out, dot, static_cast<size_t>(n));
    out[n] = 0;
    if (std::strchr(out, '*')) out[0] = 0;
}

LONG Project_CheckSaveNameLength(const char* folder, const char* typed, const char* typeExt) {
    size_t len = (folder ? std::strlen(folder) : 0) + 1 + (typed ? std::strlen(typed) : 0);
    if (typeExt && typeExt[0]) {
        const char* ext = typed ? std::strrchr(typed, '.') : nullptr;
        if (!ext || lstrcmpiA(ext, typeExt) != 0) len += std::strlen(typeExt);
    }
    if (len >= 259) {
        KwMsgBox(g_frame, MB_OK | MB_ICONEXCLAMATION,
                 "The filename that you have entered is too long.  Please enter a shorter filename.");
        return 1;
    }
    return 0;
}

// ---- prompt to save ----

LONG Project_PromptSaveChanges(BOOL canCancel) {
    // A plug-in edit still open in the FX chain window belongs to the project being asked about.
    FxChain_CommitUndo();
    for (;;) {
        tKWPROJECT* p = Project_GetCurrent();
        if (!p || !Project_IsModified(p)) return 1;
        char name[KW_NAME_MAX + 16];
        if (p->displayNameSet)
            std::snprintf(name, sizeof(name), "%s", p->displayName[0] ? p->displayName : "Untitled.trd-zip");
        else if (p->untitled)
            std::snprintf(name, sizeof(name), "%s.trd", App_GetString(1752));
        else
            std::snprintf(name, sizeof(name), "%s", p->fileName);
        const int answer = KwMsgBox(g_frame, canCancel ? MB_YESNOCANCEL | MB_ICONQUESTION : MB_YESNO | MB_ICONQUESTION,
                                    "Do you want to save changes to %s?", name);
        if (answer == IDNO) return 1;
        if (answer != IDYES) return 0;
        const HRESULT hr = Save_SaveProject(p, p->displayNameSet ? p->displayName : nullptr, FALSE, FALSE);
        if (FAILED(hr)) return 0;
        // The save runs as a job: only its own result says whether the project is safe to close
        // (a declined question queued none, and another job's outcome says nothing).
        BgOps_WaitUntilIdle();
        if (Save_GetLastResult() == S_OK) return 1;
    }
}

// ---- new project ----

HRESULT Project_New(BOOL showSheet) {
    TransportUI_StopAll(1);
    if (!BgOps_ConfirmCancelBusy()) return KWERR_CANCELLED;
    tKWNEWPROJECTSETTINGS settings{};
    HRESULT hr = Project_FillNewDefaults(&settings);
    if (FAILED(hr)) return hr;
    if (showSheet) {
        // A sheet that does not open (another one is up) counts as cancelled.
        settings.cancelled = TRUE;
        ProjProps_ShowNewProjectSheet(g_frame, &settings);
        if (settings.cancelled) {
            ProjProps_FreeSettings(&settings);
            return 1;
        }
    }
    tKWPROJECT* p = Project_Create();
    if (!p) {
        ProjProps_FreeSettings(&settings);
        return E_OUTOFMEMORY;
    }
    ProjProps_CopySettingsToProject(&settings, p);
    ProjProps_FreeSettings(&settings);
    tKWPROJECT* previous = Project_SetCurrent(p);
    if (previous && previous != p) Project_Destroy(previous, FALSE);
    Project_TakeFileLock(p);  // a new project has no file: the previous one's lock goes
    Project_CreateTempFolder(p, nullptr);
    Project_RestoreSwitch = FALSE;
    Project_ArchiveFlag = FALSE;
    Undo_SetModified(p, 0);
    return S_OK;
}
