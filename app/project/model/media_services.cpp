// The model's side of the media records: stream list walks, and the pool calls forwarded to
// the media library's table. Kept here so that the model links without the media library
// and the media library can link the model. UI thread; readers under the project read lock.
#include "app/project/model/media_services.h"
#include "kernel/foundation/installcheck.h"

namespace {
// The table is borrowed, not copied, so it must outlive every call made through it. Null means
// that no media library is installed.
const tKWMEDIASERVICES* g_services = nullptr;
}  // namespace

void MediaServices_Install(const tKWMEDIASERVICES* services) {
    g_services = services;
}
KW_INSTALL_TABLE("media pools", g_services);
const tKWMEDIASERVICES* MediaServices_Installed() {
    return g_services;
}

// Without a table the pool is reset to empty and tied to its project, overwriting whatever it
// held.
HRESULT MediaPool_Init(tKWMEDIAPOOL* pool, tKWPROJECT* project) {
    if (!pool) return E_POINTER;
    if (g_services) return g_services->poolInit(pool, project);
    *pool = tKWMEDIAPOOL{};
    pool->project = project;
    pool->initialised = TRUE;
    return S_OK;
}

void MediaPool_Teardown(tKWMEDIAPOOL* pool) {
    if (!pool) return;
    // A pool set up by the fallback in MediaPool_Init has no nil, so it is not handed to the
    // library even if a table was installed later; only its mark is cleared.
    if (g_services && pool->nil) {
        g_services->poolTeardown(pool);
        return;
    }
    pool->initialised = FALSE;
}

// The four pool entries are called without a test of their own, so an installed table must fill
// them all. The track, open and global pool entries may be null and then use the fallback.
LONG MediaPool_AddRef(tKWMEDIAPOOL* pool, tKWMEDIA* media) {
    return g_services ? g_services->poolAddRef(pool, media) : -1;
}

// Without a table count is left unwritten, so the caller must check the result before reading it.
HRESULT MediaPool_Release(tKWMEDIAPOOL* pool, tKWMEDIA* media, BOOL remove, LONG* count) {
    return g_services ? g_services->poolRelease(pool, media, remove, count) : E_FAIL;
}

HRESULT MediaServices_ReplaceTrackMedia(tKWTRACK* t, tKWMEDIA* media, DWORD trackType) {
    if (!t) return E_POINTER;
    if (g_services && g_services->replaceTrackMedia) return g_services->replaceTrackMedia(t, media, trackType);
    if (media != t->media) return E_NOTIMPL;
    t->trackType = trackType;
    // The flag is set even when the type is the same as before.
    t->flags |= KWTRACK_FLAG_REBUILD;
    return S_OK;
}

HRESULT MediaServices_GetDefaultTrackType(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo) {
    if (g_services && g_services->defaultTrackType) return g_services->defaultTrackType(media, type, noLoopInfo);
    if (!type) return E_POINTER;
    *type = KWTRACKTYPE_ONESHOT;
    if (noLoopInfo) *noLoopInfo = TRUE;
    return S_OK;
}

HRESULT MediaServices_QueueMediaLoad(tKWTRACK* t, BOOL wait) {
    if (g_services && g_services->queueMediaLoad) return g_services->queueMediaLoad(t, wait);
    return S_OK;
}

HRESULT MediaServices_OpenMedia(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out) {
    // Cleared before forwarding, so a caller sees null when nothing can open the file.
    if (out) *out = nullptr;
    if (g_services && g_services->openMedia) return g_services->openMedia(pool, fileName, out);
    return E_NOTIMPL;
}

HRESULT MediaServices_QueueOpenForTrack(tKWTRACK* t, const tKWLOOPINFO* loopInfo) {
    if (g_services && g_services->queueOpenForTrack) return g_services->queueOpenForTrack(t, loopInfo);
    return S_OK;
}

tKWMEDIAPOOL* MediaServices_GetGlobalPool() {
    return g_services && g_services->globalPool ? g_services->globalPool() : nullptr;
}

// A null media or a missing list counts as 0 streams, and Media_GetStream relies on this: every
// index is then out of range, so it never follows a null pointer.
LONG Media_GetStreamCount(const tKWMEDIA* m) {
    return m && m->streams ? m->streams->nItems : 0;
}

tKWMEDIASTREAM* Media_GetStream(const tKWMEDIA* m, LONG index) {
    if (index < 0 || index >= Media_GetStreamCount(m)) return nullptr;
    return static_cast<tKWMEDIASTREAM*>(KwList_Word(m->streams, index));
}

// n counts from zero among the streams of the given type only. A negative n finds nothing.
tKWMEDIASTREAM* Media_GetStreamOfType(const tKWMEDIA* m, DWORD type, LONG n) {
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        // n drops only on a type match, because && skips the second test otherwise. For video,
        // audio, audio and n = 1, the first audio stream lowers n to 0 and the second is returned.
        if (s->type == type && n-- == 0) return s;
    }
    return nullptr;
}

tKWMEDIASTREAM* Media_GetFirstStreamOfType(const tKWMEDIA* m, DWORD type) {
    return Media_GetStreamOfType(m, type, 0);
}

BOOL Media_IsStreamOffline(const tKWMEDIASTREAM* s) {
    if (!s || (s->flags & KWSTREAM_UNUSABLE)) return TRUE;
    // A stream with no media behind it counts as online here, as only its own flag can rule it
    // out.
    return s->media && (s->media->flags & KWMEDIA_OFFLINE) ? TRUE : FALSE;
}
