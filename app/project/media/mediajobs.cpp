// Track media jobs: the load job keeps its media in the process-wide pool while it runs and
// puts the outcome into the stream and media flags on the UI thread; the caching job reads one
// byte of every 4096 of each loop track's memory copy so that playback does not fault pages in.
#include "app/project/media/mediajobs.h"

#include "app/project/media/mediapool.h"
#include "app/project/media/mediaprefs.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "platform/memory.h"

namespace {

struct LoadJob {
    tKWBGJOB base;
    tKWMEDIA* media;
    tKWTRACK* track;
    DWORD trackType;
};

HRESULT LoadWork(tKWBGJOB* base) {
    auto* job = reinterpret_cast<LoadJob*>(base);
    if (!Media_ShouldLoadIntoMemory(LONG(job->trackType), job->media) || (job->media->flags & KWMEDIA_OFFLINE))
        return S_OK;
    tKWMEDIAMEMORY mem{};
    return Media_GetMemoryData(job->media, &mem, base);
}

void LoadComplete(tKWBGJOB* base, HRESULT hr) {
    auto* job = reinterpret_cast<LoadJob*>(base);
    tKWMEDIA* m = job->media;
    tKWPROJECT* p = job->track->project;
    if (p) Project_Lock(p, 1);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (FAILED(hr)) {
        if (s) s->flags |= KWSTREAM_UNUSABLE;
        Media_CloseFile(m, FALSE);
        m->flags |= KWMEDIA_OFFLINE;
    } else if (m->memHeld) {
        m->flags &= ~KWMEDIA_OFFLINE;
        if (s) s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    }
    job->track->flags |= KWTRACK_FLAG_REBUILD;
    if (p) {
        Project_SetChanged(p, KWCHG_TIMELINE);
        Project_Unlock(p, 1);
    }
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) {
        MediaPool_Release(global, m, FALSE, nullptr);
        MediaPool_SumMemoryMB(global);
    }
}

HRESULT CacheWork(tKWBGJOB* base) {
    tKWPROJECT* p = *reinterpret_cast<tKWPROJECT**>(base + 1);
    volatile BYTE sink = 0;
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        if (BgOps_IsCancelled(base)) return KWBGJOB_E_CANCELLED;
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t->media || t->trackType != KWTRACKTYPE_LOOP || !t->media->memHeld || !t->media->memData) continue;
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(t->media->memData));
        for (DWORD at = 0; data && at < t->media->memSize; at += 4096) sink = sink + data[at];
        GlobalUnlock(t->media->memData);
        BgOps_SetProgress(&base->head, int32_t((i + 1) * 100 / n));
    }
    return S_OK;
}

}  // namespace

HRESULT Track_QueueMediaLoad(tKWTRACK* t, BOOL wait) {
    if (!t) return E_POINTER;
    tKWMEDIA* m = t->media;
    if (!m || !Media_ShouldLoadIntoMemory(LONG(t->trackType), m)) return S_OK;
    auto* job = reinterpret_cast<LoadJob*>(BgOps_AllocJob(sizeof(LoadJob)));
    if (!job) return E_OUTOFMEMORY;
    job->media = m;
    job->track = t;
    job->trackType = t->trackType;
    job->base.work = LoadWork;
    job->base.complete = LoadComplete;
    job->base.flags = KWBGJOB_PATH;
    job->base.errorMessageId = 4;
    KwStrCopyN(job->base.path, m->fileName, sizeof(job->base.path));
    KwPrintFN(job->base.text, sizeof(job->base.text), "Opening %s", Media_BaseName(m->fileName));
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (global) MediaPool_AddRef(global, m);
    HRESULT hr = BgOps_QueueJob(&job->base);
    if (FAILED(hr)) {
        if (global) MediaPool_Release(global, m, FALSE, nullptr);
        BgOps_FreeJob(&job->base);
        return hr;
    }
    if (!wait) return S_OK;
    BgOps_WaitUntilIdle();
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s || (m->flags & KWMEDIA_OFFLINE) || (s->flags & KWSTREAM_UNUSABLE)) return KWMEDIA_E_OPEN;
    return S_OK;
}

HRESULT Project_QueueLoopCaching(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    tKWBGJOB* job = BgOps_AllocJob(sizeof(tKWBGJOB) + sizeof(tKWPROJECT*));
    if (!job) return E_OUTOFMEMORY;
    *reinterpret_cast<tKWPROJECT**>(job + 1) = p;
    job->work = CacheWork;
    KwStrCopyN(job->text, "Caching Loop Data", sizeof(job->text));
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
