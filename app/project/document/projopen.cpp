// The project load job. Its work phase reads the file on the worker, which is the new
// project's lock owner meanwhile; nothing else sees the project until the completion phase,
// on the UI thread, takes the lock ownership back, makes it current and only then destroys
// the previous project. A failed read destroys the new project and leaves the current one.
#include "app/project/document/projopen.h"

#include <cstring>

#include "app/project/document/current.h"
#include "app/project/document/projmedia.h"
#include "app/project/files/filestream.h"
#include "app/project/files/legacy.h"
#include "app/project/files/projreader.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/media/videolist.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/riff.h"
#include "kernel/media/chunks/summary.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "kernel/foundation/installcheck.h"

namespace {

ProjectOpenedFn g_openedHook = nullptr;


constexpr UINT kTextOpeningProject = 1733;
constexpr LONG kKindOpenProject = 5;
constexpr DWORD kOpLoading = 5;  // "An error occurred while loading the project file %s."
constexpr HRESULT kOlderFormat = static_cast<HRESULT>(0x0004E00Eu);

HRESULT ReadProjectFile(ProjectLoadJob* job) {
    tKWPROJECT* p = job->project;
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_PurgeUnused(global);
    if (p->untitled) return S_OK;
    HANDLE f =
        CreateFileA(job->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    Project_SetLockOwnerThread(p, GetCurrentThreadId());
    KwErrorHandler_DetailsInit();
    Project_Lock(p, 1);
    HRESULT hr;
    if (job->legacy) {
        // Embedded media are held like an archive's: in the project's temporary folder.
        Project_ArchiveFlag = LegacyProj_FindWavePool(f, nullptr, nullptr);
        hr = LegacyProj_Read(f, p, job);
    } else {
        CKwFileStream stream(f);
        hr = ProjFile_Read(f, &stream, p, job);
        ProjFile_FileStreamDestroy(&stream);
    }
    CloseHandle(f);
    if (SUCCEEDED(hr)) {
        KwStrCopyN(p->fileName, job->path, sizeof(p->fileName));
        if (!job->restore && !p->displayNameSet) {
            char folder[KW_NAME_MAX] = {};
            KwGetPathNameFromFilePath(job->path, folder, sizeof(folder));
            Project_SetLastFolders(folder);
        }
        if (job->legacy) {
            Project_ResolveRecordFolder(p, p->recordFolder, sizeof(p->recordFolder));
            KwErrorHandler_DetailsAddString(kOlderFormat, "%s", App_GetString(2148));
            if (job->pitchClamped) KwErrorHandler_DetailsAddString(kOlderFormat, "%s", App_GetString(2002));
        }
    }
    Project_Unlock(p, 1);
    return hr;
}

// A media object of the project's pool that is not the one the process-wide pool holds for
// its file gives way to that one: the pooled object takes its stream flags, the tracks and the
// project's node (with its count) move over.
HRESULT MergeMediaPool(tKWPROJECT* p, tKWMEDIAPOOL* global) {
    tKWMEDIAPOOL* pool = &p->mediaPool;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !MediaPool_IsEnd(n);) {
        MediaPoolNode* next = MediaPool_NextNode(n);
        tKWMEDIA* mine = n->media;
        tKWMEDIA* pooled = nullptr;
        if (FAILED(MediaPool_FindMedia(global, mine->fileName, &pooled)) || pooled == mine) {
            n = next;
            continue;
        }
        HRESULT hr = Media_CopyStreamFlags(pooled, mine);
        if (FAILED(hr)) return hr;
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (t->media == mine) t->media = pooled;
        }
        const LONG uses = MediaPool_GetNodeUseCount(n);
        LONG left = uses;
        while (left > 0 && SUCCEEDED(MediaPool_ReleaseNode(pool, n, FALSE, &left))) {
        }
        if (uses == 0) MediaPool_RemoveNode(pool, n);
        hr = MediaPool_InsertMedia(pool, pooled);
        if (FAILED(hr)) return hr;
        for (LONG k = 0; k < uses; ++k) MediaPool_AddRef(pool, pooled);
        n = next;
    }
    return MediaPool_InsertAll(global, pool);
}

// Everything a loaded project needs of its media: the pools merged, proxies built, the
// memory copies of loop tracks loaded and the peaks of every usable audio stream.
HRESULT AttachMedia(tKWPROJECT* p) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (!global) return E_OUTOFMEMORY;
    ProjectWriteLock lock(p);
    HRESULT hr = MergeMediaPool(p, global);
    if (FAILED(hr)) return hr;
    Project_BuildAudioProxies(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t->media && !(t->media->flags & KWMEDIA_OFFLINE) && Media_ShouldLoadIntoMemory(LONG(t->trackType), t->media))
            Track_QueueMediaLoad(t, FALSE);
    }
    for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n)) {
        tKWMEDIA* m = n->media;
        if (m->flags & KWMEDIA_OFFLINE) continue;
        for (LONG k = 0; k < Media_GetStreamCount(m); ++k) {
            tKWMEDIASTREAM* s = Media_GetStream(m, k);
            if (s->type == KWSTREAM_AUDIO && !s->peak && !(s->flags & (KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN)))
                Media_BuildPeaks(s);
        }
    }
    return S_OK;
}

HRESULT CompleteLoad(ProjectLoadJob* job) {
    tKWPROJECT* p = job->project;
    Project_SetLockOwnerThread(p, GetCurrentThreadId());
    HRESULT hr = BgOps_IsCancelled(job) ? KWERR_CANCELLED : job->result;
    // DLS sets whose files are missing: the project opens without them, and says so.
    if (SUCCEEDED(hr)) ProjFile_ReportMissingDls(job);
    ProjFile_FreeLoadJobLists(job);
    if (SUCCEEDED(hr) && job->resolveMedia) {
        // The track records mark a file they could not find as reported (0x2), so that later
        // re-checks stay quiet about it; this is where it is reported.
        for (MediaPoolNode* n = MediaPool_FirstNode(&p->mediaPool); !MediaPool_IsEnd(n); n = MediaPool_NextNode(n))
            if (n->media->flags & KWMEDIA_OFFLINE) n->media->flags &= ~KWMEDIA_QUIET;
        // Cancel in a media dialog cancels the open: the project the user left stays current.
        if (Project_ResolveMissingMedia(p, nullptr) == KWERR_CANCELLED) hr = KWERR_CANCELLED;
    }
    if (SUCCEEDED(hr)) {
        Project_ResolveRecordFolder(p, p->recordFolder, sizeof(p->recordFolder));
        tKWPROJECT* previous = Project_SetCurrent(p);
        Project_RebuildVideoCaches(p);
        // Problems that did not stop the load (media that were missing among them): saving the
        // project again is worth it.
        const HRESULT collected = KwErrorHandler_GetLastError();
        if (collected != 0 || job->resolveMedia) Undo_SetModified(p, 1);
        if (collected != 0)
            KwErrorHandler_MsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, kOpLoading,
                                  FAILED(collected) ? collected : E_FAIL, p->fileName, FALSE);
        if (previous && previous != p) Project_Destroy(previous, FALSE);
        Undo_MarkSavedState(p);
        UiDirty_Or(kUiDirtyTitle);
        StatusBar_Refresh();
        // The project is current by now: it stays even when its media could not all be merged.
        hr = AttachMedia(p);
        UiDirty_Or(kUiDirtyLoaded);
        App_FlushUiChangesNow();
        // Other programs must not change the file under the open project.
        if (job->archive[0]) Project_SetSaveName(p, job->archive);
        Project_TakeFileLock(p);
        // The recent files list names files the user opened, not an archive's inner file nor a
        // restored copy.
        if (g_openedHook && !job->restore && !job->ownCopy && !Project_ArchiveFlag) g_openedHook(p->fileName);
        return hr;
    }
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_PurgeUnused(global);
    Project_Destroy(p, FALSE);
    return hr;
}

HRESULT LoadJob(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<ProjectLoadJob*>(base);
    return phase == 0 ? ReadProjectFile(job) : CompleteLoad(job);
}

HRESULT QueueLoad(const char* path, BOOL legacy, LONG value) {
    if (!path || !path[0] || std::strlen(path) >= KW_NAME_MAX) return E_INVALIDARG;
    const BOOL restore = !legacy && Project_RestoreSwitch;
    if (!restore && (!Project_PromptSaveChanges(TRUE) || !BgOps_ConfirmCancelBusy())) return KWERR_CANCELLED;
    TransportUI_StopAll(1);
    tKWPROJECT* p = Project_Create();
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = restore ? S_OK : Project_CreateTempFolder(p, path);
    if (!legacy) {
        KwSummary_Free(&p->summary);
        TransportUI_StopAll(1);
    }
    p->untitled = FALSE;
    KwStrCopyN(p->fileName, path, sizeof(p->fileName));
    auto* job = SUCCEEDED(hr) ? BgOps_AllocJobOf<ProjectLoadJob>() : nullptr;
    if (SUCCEEDED(hr) && !job) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        job->project = p;
        job->legacy = legacy;
        job->restore = restore;
        job->ownCopy = value == kProjectOpenOwnCopy;
        KwStrCopyN(job->archive, Project_OpeningArchive, sizeof job->archive);
        job->work = legacy ? Project_LoadLegacyJob : Project_LoadJob;
        job->state = kKindOpenProject;
        job->flags = KWBGJOB_MODAL | KWBGJOB_PATH;
        job->text_id = kTextOpeningProject;
        job->error_op = kOpLoading;
        KwStrCopyN(job->path, path, sizeof(job->path));
        hr = BgOps_QueueJob(job);
    }
    if (FAILED(hr)) {
        BgOps_FreeJob(job);
        Project_Destroy(p, FALSE);
    }
    return hr;
}

}  // namespace

HRESULT Project_OpenProjectFile(const char* path, LONG value) {
    return QueueLoad(path, FALSE, value);
}

HRESULT Project_OpenLegacyProjectFile(const char* path, LONG value) {
    return QueueLoad(path, TRUE, value);
}

HRESULT Project_LoadJob(BackgroundJob* job, LONG phase) {
    return LoadJob(job, phase);
}

HRESULT Project_LoadLegacyJob(BackgroundJob* job, LONG phase) {
    return LoadJob(job, phase);
}

void Project_SetOpenedHook(ProjectOpenedFn hook) {
    g_openedHook = hook;
}
KW_INSTALL_SLOTS("project opened hook", g_openedHook);
