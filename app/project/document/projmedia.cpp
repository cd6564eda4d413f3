// The current project's media files: release checks and closing, external editors, relinking,
// the re-check of files on disk and the resolution of missing media. A relinked file is opened
// into the project's pool (which also pools it process-wide), so the tracks' uses of it are
// counted there; the missing media object goes when its last track leaves it.
#include "app/project/document/projmedia.h"

#include <cstring>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/document/docshell.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/removable.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/media/videolist.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/trackmedia.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr DWORD kQuietMs = 5000;
constexpr DWORD kOpMedia = 4;
constexpr HRESULT kSomeMissing = static_cast<HRESULT>(0x0004E002u);
// Yes, Yes to all, No, Cancel with the question icon.
constexpr unsigned kAskFoundElsewhere = 10u | 0x20u;
constexpr LONG kFoundOtherFile = 5001;
constexpr LONG kMakeOffline = 5002;

// What the user answered so far while the missing media of one project are resolved.
struct Resolution {
    bool yesToAll = false;
    bool skipAll = false;
    char from[KW_NAME_MAX] = {};  // folder part a located file replaced ...
    char to[KW_NAME_MAX] = {};    // ... and what it was replaced with
};

// Opens `file` (a copy of it when it lies on a disc) for the project, keeps `stored` as the
// path the project stored, and relinks the missing media's tracks to it.
HRESULT UseFile(tKWPROJECT* p, tKWMEDIA* missing, const char* file, const char* stored) {
    char copy[KW_NAME_MAX] = {};
    OpenList_CopyFromRemovable(file, copy, 0);
    tKWMEDIA* found = nullptr;
    HRESULT hr;
    {
        ProjectWriteLock lock(p);
        hr = MediaPool_OpenMedia(&p->mediaPool, copy[0] ? copy : file, &found, 0, nullptr);
    }
    if (FAILED(hr)) return hr;
    if (found == missing) return S_OK;
    Media_SetSourcePath(found, stored);
    return Project_RelinkMedia(p, missing, found, 0, 0);
}

// The folders in which a located file differs from where it was stored, both ways, so that
// other missing files of the first folder are looked for in the second.
void RememberMove(Resolution* r, const char* stored, const char* located) {
    if (lstrcmpiA(Media_FileNamePart(stored), Media_FileNamePart(located)) != 0) return;
    char a[KW_NAME_MAX], b[KW_NAME_MAX];
    Media_FolderOf(stored, a, sizeof(a));
    Media_FolderOf(located, b, sizeof(b));
    if (!a[0] || !b[0]) return;
    KwGetBasePathRelative(a, b, r->to, KW_NAME_MAX);
    KwGetBasePathRelative(b, a, r->from, KW_NAME_MAX);
}

// 1 handled, 0 not (go on with the dialog), KWERR_CANCELLED.
HRESULT TryRememberedMove(tKWPROJECT* p, Resolution* r, tKWMEDIA* m, const char* stored) {
    if (!r->from[0] || !r->to[0]) return 0;
    char found[KW_NAME_MAX];
    KwStrCopyN(found, stored, sizeof(found));
    if (Media_ResolvePath(found, p->fileName, r->from, r->to, nullptr) != S_OK || lstrcmpiA(found, stored) == 0)
        return 0;
    if (!r->yesToAll) {
        char folder[KW_NAME_MAX];
        Media_FolderOf(found, folder, sizeof(folder));
        const int answer =
            KwMsgBox_Custom(Project_GetFrameWindow(), kAskFoundElsewhere, nullptr, App_GetString(1162), stored, folder);
        if (answer == IDCANCEL) return KWERR_CANCELLED;
        if (answer == IDNO) return 0;
        if (answer == KWID_YESTOALL) r->yesToAll = true;
    }
    UseFile(p, m, found, stored);
    return 1;
}

HRESULT ResolveMissingFile(tKWPROJECT* p, Resolution* r, tKWMEDIA* m, const char* stored) {
    const HRESULT moved = TryRememberedMove(p, r, m, stored);
    if (moved != 0) return moved == KWERR_CANCELLED ? moved : S_OK;
    if (r->skipAll) return S_OK;
    char path[KW_NAME_MAX];
    KwStrCopyN(path, stored, sizeof(path));
    switch (MissingMedia_RunDialog(Project_GetFrameWindow(), path, sizeof(path))) {
        case 0:
            RememberMove(r, stored, path);
            if (FAILED(UseFile(p, m, path, stored)))
                KwErrorHandler_DetailsAddString(KWMEDIA_E_OPEN, "%s\r\n%s", App_GetString(1159),
                                                Media_FileNamePart(path));
            return S_OK;
        case 2: r->skipAll = true; return S_OK;
        case 3: return KWERR_CANCELLED;
        default: return S_OK;  // skipped
    }
}

HRESULT ResolveFailedFile(tKWPROJECT* p, tKWMEDIA* m, HRESULT status, const char* message, const char* stored) {
    char path[KW_NAME_MAX];
    KwStrCopyN(path, stored, sizeof(path));
    const LONG answer = MediaError_RunDialog(Project_GetFrameWindow(), message, path, sizeof(path));
    if (answer == IDCANCEL) return KWERR_CANCELLED;
    if (answer == kFoundOtherFile) {
        if (FAILED(UseFile(p, m, path, stored)))
            KwErrorHandler_DetailsAddString(KWMEDIA_E_OPEN, "%s\r\n%s", App_GetString(1159), Media_FileNamePart(path));
        return S_OK;
    }
    if (answer != kMakeOffline) KwErrorHandler_DetailsAddString(status, "%s\r\n%s", message, stored);
    return S_OK;
}

}  // namespace

LONG Project_CanReleaseMedia(tKWPROJECT*) {
    if (MediaBusyCount > 0) return 0;
    if (timeGetTime() - Frame_LastTimeStamp < kQuietMs) return 0;
    return Engine_IsPlaybackActive() || Transport_IsAnyOpen() ? 0 : 1;
}

LONG Project_CanReleaseMediaNow(tKWPROJECT* p) {
    return Project_CanReleaseMedia(p) && !BgOps_IsBusy() ? 1 : 0;
}

HRESULT Project_ReleaseMediaFiles(tKWPROJECT* p) {
    {
        ProjectWriteLock lock(p);
        tKWMEDIAPOOL* global = MediaPool_GetGlobal();
        if (!global) return E_OUTOFMEMORY;
        MediaPool_PurgeUnused(global);
        MediaPool_CloseAllFiles(global);
    }
    UiDirty_Or(kUiDirtyMediaPool | kUiDirtyMedia);
    App_FlushUiChangesNow();
    return S_OK;
}

HRESULT Project_EditSelectedTrackMedia(tKWPROJECT* p, LONG editor) {
    if (!p) return E_POINTER;
    if (editor < 1 || editor > 4) return E_INVALIDARG;
    HRESULT last = S_OK;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        if (!(t->flags & KWTRACK_FLAG_SELECTED) || !t->media) continue;
        last = editor == 1 ? App_EditInAudioEditor(t->media->fileName, -1, -1, 0)
                           : App_OpenWithProgram(t->media->fileName, editor - 1);
    }
    return last;
}

HRESULT Project_RelinkMedia(tKWPROJECT* p, tKWMEDIA* oldMedia, tKWMEDIA* newMedia, LONG_PTR value1,
                            LONG_PTR value2) {
    if (!p || !oldMedia || !newMedia) return E_POINTER;
    HRESULT last = S_OK;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // Loaded as the track's own type: relinking moves a file, it does not change the track.
        if (t->media == oldMedia) last = Track_AssignMedia(t, newMedia, value1, value2, TRUE);
    }
    tKWPROJECTVIDEO& video = p->projectVideo;
    if (video.media == oldMedia) {
        const LONG index = video.streamIndex;
        Project_SetVideoFromMedia(p, newMedia, index, Media_GetStreamOfType(newMedia, KWSTREAM_VIDEO, index), nullptr,
                                  nullptr, TRUE);
    }
    return last;
}

HRESULT Project_CheckMediaChanged(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (global && MediaPool_ReopenOffline(global) == kSomeMissing) {
        // The box shows what this check found, not what earlier work left behind.
        KwErrorHandler_DetailsInit();
        const HRESULT hr = Project_ResolveMissingMedia(p, nullptr);
        const HRESULT collected = KwErrorHandler_GetLastError();
        if (FAILED(hr) || collected != 0)
            KwErrorHandler_MsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, kOpMedia, FAILED(hr) ? hr : collected,
                                  nullptr, FAILED(hr) ? FALSE : TRUE);
    }
    Project_BuildAudioProxies(p);
    UiDirty_Or(kUiDirtyMediaPool);
    Project_SetChanged(p, KWCHG_MEDIADISK);
    Project_InvalidateChangedMediaEvents(p);
    UiDirty_Or(kUiDirtyMedia);
    App_FlushUiChangesNow();
    SetCursor(previous);
    return S_OK;
}

HRESULT Project_ResolveMissingMedia(tKWPROJECT* p, tKWLIST*) {
    if (!p) return E_POINTER;
    // Taken first: relinking changes the pool while it is walked.
    std::vector<tKWMEDIA*> offline;
    for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n))
        if ((n->media->flags & KWMEDIA_OFFLINE) && !(n->media->flags & KWMEDIA_QUIET)) offline.push_back(n->media);
    Resolution r;
    HRESULT hr = S_OK;
    for (tKWMEDIA* m : offline) {
        HRESULT status = S_OK;
        char message[KW_NAME_MAX * 2] = {};
        Media_GetLastError(m, &status, message, sizeof(message));
        if (SUCCEEDED(status)) continue;  // closed, not failed
        m->flags |= KWMEDIA_QUIET;
        char stored[KW_NAME_MAX];
        KwStrCopyN(stored, m->fileName, sizeof(stored));
        hr = status == KWMEDIA_E_MISSING ? ResolveMissingFile(p, &r, m, stored)
                                         : ResolveFailedFile(p, m, status, message, stored);
        if (hr == KWERR_CANCELLED) break;
    }
    if (hr == KWERR_CANCELLED) KwErrorHandler_DetailsInit();
    return hr;
}
