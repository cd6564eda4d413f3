// Media jobs: one job record and one work routine for the four kinds of opening job (load for
// a track, open on its own, open for a track's new type, open for a track's new media): the
// worker loads the media's memory copy and prepares the loop segments of a record made on the
// UI thread when the job was queued; each completion puts its result into the model. The
// caching job reads one byte of every page of each loop track's memory copy.
#include "app/project/media/mediajobs.h"

#include "app/project/media/medialoop.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/asyncreader.h"
#include "app/render/loopinfo.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"
#include "platform/sync.h"

namespace {

constexpr DWORD kChgPeaks = 0x200;
constexpr UINT kTextOpening = 1216;
constexpr UINT kTextCaching = 2349;
constexpr DWORD kOpOpening = 4;

enum class OpenKind { TrackLoad, Open, ForTrack, TypeChange };

struct MediaJob : BackgroundJob {
    OpenKind kind;
    tKWMEDIA* media;
    tKWTRACK* track;
    tKWPROJECT* project;   // the caching job's
    DWORD trackType;       // the type the record is prepared for
    BOOL loadAlways;       // load the memory copy whatever the type
    BOOL fromMedia;        // fill the record from the media's own loop information first
    BOOL followUp;         // a track type change: passed on to the shell's command
    tKWLOOPINFO* prepared;  // made when queued, prepared on the worker
    tKWLOOPINFO* target;    // Media_QueueOpen: the caller's record
    HRESULT* outcome;       // where a waiting caller reads the result
};

DWORD TypeOfHead(const tKWLOOPCHUNK& head) {
    constexpr uint32_t kinds = KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4;
    if (head.flags & KWLOOP_ONESHOT) return KWTRACKTYPE_ONESHOT;
    return (head.flags & kinds) == kinds ? KWTRACKTYPE_BEATMAPPED : KWTRACKTYPE_LOOP;
}

// A record with a copy of the given head and stretch markers (null: defaults).
HRESULT MakeRecord(const tKWLOOPINFO* from, tKWLOOPINFO** out) {
    HRESULT hr = LoopInfo_Create(out);
    if (FAILED(hr) || !from) return hr;
    (*out)->chunk = from->chunk;
    tKWSTRETCHMARKERS own{};
    hr = Stretch_CopyMarkerSet(&own, &from->markers);
    if (FAILED(hr)) {
        LoopInfo_Destroy(*out);
        *out = nullptr;
        return hr;
    }
    (*out)->markers = own;
    return S_OK;
}

// Loads the memory copy and builds the slices from the stretch markers (none for a one-shot or
// without markers; the segments are detected again when building from the markers fails).
HRESULT PrepareSegments(MediaJob* job) {
    tKWMEDIAMEMORY mem{};
    HRESULT hr = Media_GetMemoryData(job->media, &mem, job);
    if (FAILED(hr)) return hr;
    tKWLOOPINFO* info = job->prepared;
    info->format = mem.format;
    info->dataSize = mem.size;
    // A track's type says how it plays (its head may still carry a file's one-shot bit); a
    // record opened on its own says it itself.
    const bool oneShot = job->kind == OpenKind::Open ? (info->chunk.flags & KWLOOP_ONESHOT) != 0
                                                     : job->trackType == KWTRACKTYPE_ONESHOT;
    const tKWLIST* markers = info->markers.markers;
    if (oneShot || !markers || markers->nItems == 0) return S_OK;
    // The slices keep frame numbers, not addresses: the data is only reached while preparing.
    void* data = GlobalLock(mem.block);
    if (!data) return E_OUTOFMEMORY;
    info->data = &data;
    hr = Stretch_BuildMarkerSegments(info, 0, job);
    if (FAILED(hr) && hr != KWBGJOB_E_CANCELLED && !BgOps_IsCancelled(job)) hr = LoopInfo_RedetectSegments(info, job);
    info->data = nullptr;
    GlobalUnlock(mem.block);
    return hr;
}

HRESULT Work(MediaJob* job) {
    tKWMEDIA* m = job->media;
    if (!job->loadAlways &&
        (!Media_ShouldLoadIntoMemory(LONG(job->trackType), m) || (m->flags & KWMEDIA_OFFLINE))) {
        LoopInfo_Destroy(job->prepared);
        job->prepared = nullptr;
        return S_OK;
    }
    if (job->fromMedia) {
        const HRESULT hr = Media_GetLoopInfoForType(m, job->prepared, LONG(job->trackType));
        if (FAILED(hr)) return hr;
    }
    return PrepareSegments(job);
}

void ReleaseJobUse(tKWMEDIA* m) {
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_Release(global, m, FALSE, nullptr);
}

void RefreshMemoryFigure() {
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_SumMemoryMB(global);
    StatusBar_Refresh();
}

HRESULT CompleteTrackLoad(MediaJob* job, HRESULT hr) {
    tKWTRACK* t = job->track;
    tKWMEDIA* m = job->media;
    tKWPROJECT* p = t->project;
    Project_Lock(p, 1);
    if (SUCCEEDED(hr) && job->prepared && Media_ShouldLoadIntoMemory(LONG(t->trackType), m)) {
        LoopInfo_Free(&t->loopInfo);
        hr = LoopInfo_Copy(&t->loopInfo, job->prepared);
    }
    t->mediaLoadPending = FALSE;
    Track_FreeDrawCache(t);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (FAILED(hr)) {
        if (s) s->flags |= KWSTREAM_UNUSABLE;
        Media_CloseFile(m, FALSE);
        m->flags |= KWMEDIA_OFFLINE;
        LoopInfo_FreeSegments(&t->loopInfo);
    } else if (m->memHeld) {
        // Only a media whose copy was really read is online again: a job that had nothing to
        // do (an offline media) must not mark a closed file usable.
        m->flags &= ~KWMEDIA_OFFLINE;
        if (s) s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    }
    t->flags |= KWTRACK_FLAG_REBUILD;
    Project_SetChanged(p, KWCHG_TIMELINE);
    Project_Unlock(p, 1);
    return hr;
}

HRESULT CompleteOpen(MediaJob* job, HRESULT hr) {
    if (SUCCEEDED(hr) && job->prepared) {
        LoopInfo_Free(job->target);
        hr = LoopInfo_Copy(job->target, job->prepared);
    }
    return hr;
}

// The prepared record goes to the command, which destroys it: the job no longer owns it.
tKWLOOPINFO* HandOverPrepared(MediaJob* job) {
    tKWLOOPINFO* prepared = job->prepared;
    job->prepared = nullptr;
    return prepared;
}

HRESULT CompleteForTrack(MediaJob* job, HRESULT hr) {
    if (SUCCEEDED(hr) && job->followUp)
        hr = Cmd_SetTrackType(job->track, job->trackType, HandOverPrepared(job), FALSE);
    return hr;
}

HRESULT CompleteTypeChange(MediaJob* job, HRESULT hr) {
    if (SUCCEEDED(hr))
        return Cmd_ReplaceTrackMedia(job->track, job->media, job->trackType, HandOverPrepared(job), job->followUp,
                                     FALSE);
    // The media may have been opened for this change alone.
    ReleaseJobUse(job->media);
    job->media = nullptr;
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_PurgeUnused(global);
    return hr;
}

HRESULT MediaJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<MediaJob*>(base);
    if (phase == 0) return Work(job);
    HRESULT hr = BgOps_IsCancelled(job) ? KWBGJOB_E_CANCELLED : job->result;
    if (job->track && job->kind != OpenKind::TrackLoad)
        Project_SetLockOwnerThread(job->track->project, GetCurrentThreadId());
    switch (job->kind) {
        case OpenKind::TrackLoad: hr = CompleteTrackLoad(job, hr); break;
        case OpenKind::Open: hr = CompleteOpen(job, hr); break;
        case OpenKind::ForTrack: hr = CompleteForTrack(job, hr); break;
        case OpenKind::TypeChange: hr = CompleteTypeChange(job, hr); break;
    }
    LoopInfo_Destroy(job->prepared);
    job->prepared = nullptr;
    if (job->media) ReleaseJobUse(job->media);
    RefreshMemoryFigure();
    if (job->outcome) *job->outcome = hr;
    return hr;
}

// A job of the kind for the media with a record copied from `from`, keeping the media alive
// with a use in the process-wide pool; `setUp` fills the kind's fields before it is queued.
template <typename SetUp>
HRESULT QueueMediaJob(OpenKind kind, tKWMEDIA* m, tKWTRACK* t, const tKWLOOPINFO* from, DWORD flags,
                      SetUp&& setUp) {
    auto* job = BgOps_AllocJobOf<MediaJob>();
    if (!job) return E_OUTOFMEMORY;
    HRESULT hr = MakeRecord(from, &job->prepared);
    if (FAILED(hr)) {
        BgOps_FreeJob(job);
        return hr;
    }
    job->kind = kind;
    job->media = m;
    job->track = t;
    job->work = MediaJobWork;
    job->flags = flags | KWBGJOB_PATH;
    job->text_id = kTextOpening;
    job->error_op = kOpOpening;
    KwStrCopyN(job->path, m->fileName, sizeof(job->path));
    setUp(job);
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (global) MediaPool_AddRef(global, m);
    hr = BgOps_QueueJob(job);
    if (FAILED(hr)) {
        if (global) MediaPool_Release(global, m, FALSE, nullptr);
        LoopInfo_Destroy(job->prepared);
        BgOps_FreeJob(job);
    }
    return hr;
}

HRESULT CacheWork(BackgroundJob* base, LONG phase) {
    if (phase != 0) return base->result;
    tKWPROJECT* p = static_cast<MediaJob*>(base)->project;
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        if (BgOps_IsCancelled(base)) return KWBGJOB_E_CANCELLED;
        tKWTRACK* t = Project_GetTrack(p, i);
        tKWMEDIA* m = t->media;
        if (!m || t->trackType != KWTRACKTYPE_LOOP || !m->memHeld || !m->memData) continue;
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(m->memData));
        if (data) AsyncRead_TouchPages(data, data + m->memSize);
        GlobalUnlock(m->memData);
        BgOps_SetProgress(base, (i + 1) * 100 / n);
    }
    return S_OK;
}

}  // namespace

HRESULT Track_QueueMediaLoad(tKWTRACK* t, BOOL wait) {
    if (!t) return E_POINTER;
    tKWMEDIA* m = t->media;
    if (!m || !Media_ShouldLoadIntoMemory(LONG(t->trackType), m)) return S_OK;
    HRESULT hr =
        QueueMediaJob(OpenKind::TrackLoad, m, t, &t->loopInfo, 0, [t](MediaJob* job) { job->trackType = t->trackType; });
    if (FAILED(hr) || !wait) return hr;
    BgOps_WaitUntilIdle();
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s || (m->flags & KWMEDIA_OFFLINE) || (s->flags & KWSTREAM_UNUSABLE)) return KWMEDIA_E_OPEN;
    return S_OK;
}

HRESULT Media_QueueOpen(tKWMEDIA* m, tKWLOOPINFO* loopInfo) {
    if (!m || !loopInfo) return E_POINTER;
    return QueueMediaJob(OpenKind::Open, m, nullptr, loopInfo, KWBGJOB_SYNC, [loopInfo](MediaJob* job) {
        job->target = loopInfo;
        job->loadAlways = TRUE;
    });
}

HRESULT Media_QueueOpenForTrack(tKWTRACK* t, const tKWLOOPINFO* loopInfo) {
    if (!t || !loopInfo) return E_POINTER;
    if (!t->media) return E_INVALIDARG;
    HRESULT outcome = S_OK;
    const HRESULT hr = QueueMediaJob(OpenKind::ForTrack, t->media, t, loopInfo, KWBGJOB_MODAL | KWBGJOB_SYNC,
                                     [&](MediaJob* job) {
                                         job->trackType = TypeOfHead(loopInfo->chunk);
                                         job->followUp = TRUE;
                                         job->outcome = &outcome;
                                     });
    if (FAILED(hr)) return hr;
    BgOps_WaitUntilIdle();
    return outcome;
}

HRESULT Media_QueueTrackTypeChange(tKWTRACK* t, tKWMEDIA* m, BOOL useMediaLoopInfo, BOOL followUp) {
    if (!t || !m) return E_POINTER;
    DWORD type = t->trackType;
    if (useMediaLoopInfo) {
        LONG own = KWMEDIA_TYPE_ONESHOT;
        BOOL noLoopInfo = FALSE;
        const HRESULT hr = Media_GetDefaultTrackType(m, &own, &noLoopInfo);
        if (FAILED(hr)) return hr;
        if (own == KWMEDIA_TYPE_BEATMAPPED && noLoopInfo) own = KWMEDIA_TYPE_ONESHOT;
        type = DWORD(own);
    }
    return QueueMediaJob(OpenKind::TypeChange, m, t, nullptr, KWBGJOB_MODAL | KWBGJOB_SYNC,
                         [&](MediaJob* job) {
                             job->trackType = type;
                             job->fromMedia = TRUE;
                             job->followUp = followUp;
                         });
}

HRESULT Track_ReloadMedia(tKWTRACK* t) {
    if (!t) return E_POINTER;
    tKWMEDIA* m = t->media;
    if (!m) return S_OK;
    tKWPROJECT* p = t->project;
    if (t->trackType == KWTRACKTYPE_LOOP) {
        {
            // The copy is read again from the file, not taken over from before.
            ProjectWriteLock lock(p);
            Media_FreeMemoryData(m);
        }
        const HRESULT hr = Track_QueueMediaLoad(t, TRUE);
        if (FAILED(hr)) return hr;
    }
    ProjectWriteLock lock(p);
    if (tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO))
        s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    Track_FreeDrawCache(t);
    Media_ReleasePeaks(m);
    UiDirty_Or(kUiDirtyMedia);
    Project_SetChanged(p, kChgPeaks);
    Track_FlagRebuild(t);
    return S_OK;
}

HRESULT Project_QueueLoopCaching(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    auto* job = BgOps_AllocJobOf<MediaJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->work = CacheWork;
    job->text_id = kTextCaching;
    HRESULT hr = BgOps_QueueJob(job);
    if (FAILED(hr)) BgOps_FreeJob(job);
    return hr;
}

HRESULT Track_ReplaceMedia(tKWTRACK* t, tKWMEDIA* media, DWORD trackType) {
    if (!t) return E_POINTER;
    tKWPROJECT* p = t->project;
    tKWMEDIA* old = t->media;
    if (p) Project_Lock(p, 1);
    if (media != old) {
        if (media && p) MediaPool_AddRef(&p->mediaPool, media);
        t->media = media;
    }
    const tKWMEDIASTREAM* s = media ? Media_GetStream(media, 0) : nullptr;
    if (s) t->mediaLength = s->length;
    t->trackType = trackType;
    t->flags |= KWTRACK_FLAG_REBUILD;
    if (p) Project_SetChanged(p, KWCHG_TIMELINE);
    if (media != old && old && p) MediaPool_Release(&p->mediaPool, old, FALSE, nullptr);
    if (p) Project_Unlock(p, 1);
    return S_OK;
}
