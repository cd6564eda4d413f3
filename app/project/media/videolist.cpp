// The project video list: entries created per video output, their caches rebuilt after every
// change by the last holder of a use, the active entry of each kind, and the project video
// taken from a media's video stream. Mode-0 access on the UI thread takes no lock; every other
// access enters the entry's (re-entrant) critical section.
#include "app/project/media/videolist.h"

#include <cstring>
#include <new>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/imaging/raster.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "platform/com.h"
#include "platform/memory.h"

namespace {

// Holds the per-output video settings of a project and the buffers derived from them. A setter
// locks an entry, changes its format and unlocks it with a rebuild request; the rebuild computes
// the working size and rate, then makes the buffer pools and frame sets. Selecting a video frees
// the caches of the previous one and builds those of the new one. Project_SetVideoFromMedia joins
// both sides: it replaces the project's video record under the project lock, then passes the
// stream's picture format to the active entry.
constexpr DWORD kChgVideoFormat = 0x40000;
constexpr DWORD kChgTimeline = 0x20000;

bool OnUiThread() {
    return GetCurrentThreadId() == App_GetUiThreadId();
}

LONG Count(tKWPROJECT* p) {
    return p && p->videoList ? p->videoList->nItems : 0;
}

// A null project or missing list counts as 0 entries, so the range check also keeps the list
// access from running on null.
tKWVIDEOSTREAM* At(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= Count(p)) return nullptr;
    return static_cast<tKWVIDEOSTREAM*>(KwList_Word(p->videoList, index));
}

// Leave repeats the same thread test, so the pair has to run on one thread; otherwise a section
// could be left that was never entered, or the reverse.
void Enter(tKWVIDEOSTREAM* e) {
    if (!OnUiThread()) EnterCriticalSection(&e->lock);
}
void Leave(tKWVIDEOSTREAM* e) {
    if (!OnUiThread()) LeaveCriticalSection(&e->lock);
}

// The frame size of a video stream's bitmap format (its header's width and height words).
SIZE StreamFrameSize(const tKWMEDIASTREAM* s) {
    SIZE size{0, 0};
    if (!s || !s->format) return size;
    int32_t w = 0, h = 0;
    // The two values are copied out because the format is held as raw bytes. A negative height
    // marks a top-down bitmap and is turned positive for the size.
    std::memcpy(&w, s->format + 4, 4);
    std::memcpy(&h, s->format + 8, 4);
    size.cx = w;
    size.cy = h < 0 ? -h : h;
    return size;
}

}  // namespace

LONG Project_InitVideoFormat(tKWVIDEOENTRYFORMAT* f) {
    std::memset(f, 0, sizeof(*f));
    f->pixelFormat = 28;
    f->frameWidth = 4;
    f->frameHeight = 3;
    VideoFormat_Init(&f->videoFormat, 1.0, 0, 1.0);
    f->previewDivisorX = f->previewDivisorY = 1;
    f->reducedWidth = 4;
    f->reducedHeight = 3;
    f->rateDivisor = 1;
    f->effectiveFrameRate = Prefs_Get()->videoFrameRate;
    f->outputFlags = 0xE;
    f->fullSizeMode = 3;
    f->reducedSizeMode = 2;
    // Equals fullSizeMode, in step with the reduced-size switch that the memset left off.
    f->modeInForce = 3;
    f->lastWord = 1;
    return 1;
}

HRESULT Project_CreateVideoList(tKWPROJECT* p) {
    if (!p) return E_POINTER;
    // Set before anything can fail, so that even a partly built list has no active video.
    p->activeVideo[0] = p->activeVideo[1] = -1;
    if (!p->videoList) {
        HRESULT hr = KwList_CreateExZ(&p->videoList, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    const LONG n = VideoRender_CountPlugins(0);
    for (LONG i = 0; i < n; ++i) {
        // Zeroed memory is required: the pools and frame sets are later freed by looking at their
        // pointers, and useCount has to start at 0.
        auto* e = static_cast<tKWVIDEOSTREAM*>(GlobalAlloc(GPTR, sizeof(tKWVIDEOSTREAM)));
        if (!e) return E_OUTOFMEMORY;
        InitializeCriticalSection(&e->lock);
        Project_InitVideoFormat(&e->entryFormat);
        // The entry's own position, taken before it is inserted at the end: with two entries
        // present the new one is number 2. Unlocking uses it to find the caches to rebuild.
        e->index = Count(p);
        void* word = e;
        HRESULT hr = KwList_InsertList(p->videoList, -1, &word, 1);
        // Only the entry at hand is undone; those already inserted stay in the list until
        // Project_DestroyVideoList.
        if (FAILED(hr)) {
            DeleteCriticalSection(&e->lock);
            GlobalFree(e);
            return hr;
        }
    }
    return S_OK;
}

HRESULT Project_DestroyVideoList(tKWPROJECT* p) {
    if (!p) return S_OK;
    // The project video's frame cache client goes with the project, not at the program's end
    // (else a project closed with its video on the lane left the client, and its frames, behind).
    tKWPROJECTVIDEO& v = p->projectVideo;
    if (v.cacheClient) {
        VideoModel_DestroyCacheClient(v.cacheClient, &v.cacheWord);
        v.cacheClient = nullptr;
        v.cacheWord = 0;
    }
    // The video's effects go with the list: both end with the project, when nothing renders.
    if (tKWLIST* effects = v.effects) {
        v.effects = nullptr;
        KwVideoPlugin_DestroyCacheList(effects);
    }
    if (!p->videoList) return S_OK;
    // Runs from the end so that removing an entry does not shift the ones still to come.
    for (LONG i = Count(p) - 1; i >= 0; --i) {
        // Takes the entry's lock, so it must run before the critical section is deleted.
        Project_FreeVideoCaches(p, i);
        tKWVIDEOSTREAM* e = At(p, i);
        delete e->rasteriser;
        DeleteCriticalSection(&e->lock);
        GlobalFree(e);
        KwList_DeleteList(p->videoList, i, 1, FALSE);
    }
    KwList_Destroy(p->videoList);
    p->videoList = nullptr;
    return S_OK;
}

LONG Project_GetVideoCount(tKWPROJECT* p, LONG kind) {
    return kind == 0 ? Count(p) : 0;
}

LONG Project_GetActiveVideoIndex(tKWPROJECT* p, LONG kind) {
    if (!p) return -1;
    return kind == 1 ? p->activeVideo[0] : p->activeVideo[1];
}

BOOL Project_GetVideoInfo(tKWPROJECT* p, tKWPROJECTVIDEO** out) {
    if (out) *out = nullptr;
    if (!p || !p->projectVideo.media) return FALSE;
    if (out) *out = &p->projectVideo;
    return TRUE;
}

// Mode 1 also counts a use, which is what postpones a rebuild; modes other than 0 and 1 take the
// lock without counting. The unlock must be given the same mode. When null is returned, no lock is
// held.
tKWVIDEOSTREAM* Project_LockVideo(tKWPROJECT* p, LONG index, LONG mode) {
    tKWVIDEOSTREAM* e = At(p, index);
    if (!e) return nullptr;
    if (mode == 0) {
        Enter(e);
    } else {
        EnterCriticalSection(&e->lock);
        if (mode == 1) ++e->useCount;
    }
    return e;
}

LONG Project_UnlockVideo(tKWPROJECT* p, tKWVIDEOSTREAM* e, LONG mode, BOOL rebuild) {
    if (!e) return 0;
    if (mode == 0) {
        Leave(e);
        return 0;
    }
    // The decrement sits before the rebuild test, so a use is given back whether or not a rebuild
    // is wanted. An inner request is not remembered: the last holder must ask for the rebuild
    // itself. The work runs with the section still entered, which its re-entrance allows.
    if (mode == 1 && --e->useCount == 0 && rebuild) {
        Project_FreeVideoCaches(p, e->index);
        Project_RebuildVideo(p, nullptr, e->index);
    }
    LeaveCriticalSection(&e->lock);
    return 0;
}

void Project_UnlockVideoAt(tKWPROJECT* p, LONG index, LONG mode, BOOL rebuild) {
    if (tKWVIDEOSTREAM* e = At(p, index)) Project_UnlockVideo(p, e, mode, rebuild);
}

// Leaves the format alone, so the entry can be rebuilt from it later. It does not look at
// useCount; buffers taken from the pools must be given back before this.
LONG Project_FreeVideoCaches(tKWPROJECT* p, LONG index) {
    tKWVIDEOSTREAM* e = At(p, index);
    if (!e) return 0;
    EnterCriticalSection(&e->lock);
    e->cachesBuilt = 0;
    e->status &= ~VIDEOSTREAM_READY;
    ++e->changeCount;
    for (VideoBufferPool& pool : e->pools) VideoComp_FreeLayerList(&pool);
    for (VideoFrameSet& s : e->frameSets) VideoComp_FreeFrameSet(&s);
    if (e->frameBuffer) GlobalFree(e->frameBuffer);
    e->frameBuffer = nullptr;
    LeaveCriticalSection(&e->lock);
    return 0;
}

HRESULT Project_RebuildVideo(tKWPROJECT* p, const tKWVIDEOENTRYFORMAT* format, LONG index) {
    tKWVIDEOSTREAM* e = Project_LockVideo(p, index, 1);
    if (!e) return E_INVALIDARG;
    tKWVIDEOENTRYFORMAT& f = e->entryFormat;
    if (format) f = *format;
    f.modeInForce = f.reducedSizeSwitch ? f.reducedSizeMode : f.fullSizeMode;
    // Mode 1 halves the picture once more on top of the divisors: a width of 720 with divisor 2
    // becomes 720 / 4 = 180. With the switch off both divisors are 1 and the full size stays.
    const LONG h = f.modeInForce == 1 ? 2 : 1;
    const LONG dx = f.reducedSizeSwitch ? h * (f.previewDivisorX > 0 ? f.previewDivisorX : 1) : 1;
    const LONG dy = f.reducedSizeSwitch ? h * (f.previewDivisorY > 0 ? f.previewDivisorY : 1) : 1;
    // Keeps the size at 1 or more when the divisor exceeds the frame, as 4 / 8 would give 0.
    f.reducedWidth = f.frameWidth / dx < 1 ? 1 : f.frameWidth / dx;
    f.reducedHeight = f.frameHeight / dy < 1 ? 1 : f.frameHeight / dy;
    f.effectiveFrameRate = f.videoFormat.frameRate / (f.rateDivisor ? f.rateDivisor : 1);
    std::memset(e->buildState, 0, sizeof(e->buildState));
    e->failure = VideoRenderFailure{};
    ++e->changeCount;
    // One hint for each pool, in pool order; a pool may grow well past its hint before it refuses.
    const LONG hints[4] = {10, 7, 7, 4};
    HRESULT hr = S_OK;
    for (LONG i = 0; i < 4 && SUCCEEDED(hr); ++i) {
        // Foreign frames bring their own pixels, so this pool is given no size and makes records
        // without DIBs.
        const bool records = i == VIDEOSTREAM_POOL_FOREIGN;
        const LONG type = i == VIDEOSTREAM_POOL_OUTPUT ? f.overlayPixelFormat : f.pixelFormat;
        hr = VideoComp_BuildLayerList(&e->pools[i], 0, hints[i], type, records ? 0 : f.reducedWidth,
                                      records ? 0 : f.reducedHeight, 0, VideoComp_ReleaseBuffer);
    }
    const SIZE reduced{f.reducedWidth, f.reducedHeight};
    if (SUCCEEDED(hr) && f.lookAheadSeconds > 0 && f.lookAheadSwitch) {
        // Field weights are used only at full width; once the picture is scaled down its rows no
        // longer match the source's fields.
        const LONG order = f.reducedWidth == f.frameWidth ? f.videoFormat.fieldOrder : 0;
        // Float frames are blended as 8-bit ones: the blend has no float kernel.
        const LONG blurType = f.pixelFormat == LONG(KWPT_RGBAFLOAT) ? LONG(KWPT_RGBA32) : f.pixelFormat;
        if (VideoComp_InitFrameSet(&e->frameSets[0], f.lookAheadSeconds, f.frameSetMode, f.effectiveFrameRate, order,
                                   &reduced, blurType) < 0)
            hr = E_OUTOFMEMORY;
    }
    // A window of 0 seconds makes no slots. The shape, size and pixel type are recorded here, and
    // VideoComp_ResizeFrameSet can add slots once a window is known.
    if (SUCCEEDED(hr) && VideoComp_InitFrameSet(&e->frameSets[1], 0, f.frameSetMode, 0, 0, &reduced, f.pixelFormat) < 0)
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        e->cachesBuilt = 1;
        e->status = VIDEOSTREAM_READY;
    } else {
        // Gives back the pools and sets made before the failing one; e->failure and the format are
        // left as they are.
        Project_FreeVideoCaches(p, index);
        e->status = VIDEOSTREAM_FAILED;
    }
    // Must not ask for a rebuild: with the count back at 0 the unlock would call this function
    // again, without end.
    Project_UnlockVideo(p, e, 1, FALSE);
    return hr;
}

// Every entry loses its caches but only the active one gets new ones; the others stay unbuilt
// until something selects or changes them.
HRESULT Project_RebuildVideoCaches(tKWPROJECT* p) {
    for (LONG i = 0; i < Count(p); ++i) {
        tKWVIDEOSTREAM* e = Project_LockVideo(p, i, 1);
        Project_FreeVideoCaches(p, i);
        Project_UnlockVideo(p, e, 1, FALSE);
    }
    const LONG active = p ? p->activeVideo[1] : -1;
    return active >= 0 && active < Count(p) ? Project_RebuildVideo(p, nullptr, active) : S_OK;
}

LONG Project_SelectVideo(tKWPROJECT* p, LONG index, LONG kind) {
    if (!p) return -1;
    // Kinds other than 0 have no entries, so their highest index is -1 and any choice ends at -1.
    // For kind 0 with two entries, index 5 becomes 1.
    const LONG highest = (kind == 0 ? Count(p) : 0) - 1;
    LONG& active = kind == 1 ? p->activeVideo[0] : p->activeVideo[1];
    // Also runs when the same entry is chosen again, which makes reselecting it a full rebuild.
    if (kind == 0 && active >= 0 && active < Count(p)) Project_FreeVideoCaches(p, active);
    active = index < -1 ? -1 : (index > highest ? highest : index);
    if (kind == 0 && active >= 0) Project_RebuildVideo(p, nullptr, active);
    return active;
}

double Project_GetVideoFrameRate(tKWPROJECT* p, LONG index) {
    tKWVIDEOSTREAM* e = At(p, index);
    if (!e) return 0;
    Enter(e);
    // A read that may write: a rate that is not positive is replaced in the entry by the preferred
    // one, so later readers get the same value.
    if (e->entryFormat.effectiveFrameRate <= 0) e->entryFormat.effectiveFrameRate = Prefs_Get()->videoFrameRate;
    const double rate = e->entryFormat.effectiveFrameRate;
    Leave(e);
    return rate;
}

double Project_GetVideoFormat(tKWPROJECT* p, LONG index, LONG* pixelFormat, VideoFormatInfo* info, SIZE* size) {
    tKWVIDEOSTREAM* e = At(p, index);
    if (!e) return 0;
    Enter(e);
    if (pixelFormat) *pixelFormat = e->entryFormat.pixelFormat;
    if (info) *info = e->entryFormat.videoFormat;
    if (size) *size = SIZE{e->entryFormat.frameWidth, e->entryFormat.frameHeight};
    Leave(e);
    return Project_GetVideoFrameRate(p, index);
}

LONG Project_SetVideoFormat(tKWPROJECT* p, LONG index, LONG pixelFormat, const VideoFormatInfo* info, const SIZE* size,
                            double frameRate) {
    tKWVIDEOSTREAM* e = Project_LockVideo(p, index, 1);
    if (!e) return 0;
    tKWVIDEOENTRYFORMAT& f = e->entryFormat;
    // A pixel format of 0 keeps the present one, as a null info or size does for its part. The
    // frame rate argument counts only together with info.
    if (pixelFormat) f.pixelFormat = pixelFormat;
    if (size) {
        f.frameWidth = size->cx;
        f.frameHeight = size->cy;
    }
    if (info) {
        f.videoFormat = *info;
        if (frameRate > 0) f.videoFormat.frameRate = frameRate;
    }
    // Worked out here as well as in the rebuild, because an outer holder can put the rebuild off
    // and the new rate must be readable before then.
    f.effectiveFrameRate = f.videoFormat.frameRate / (f.rateDivisor ? f.rateDivisor : 1);
    Project_SetChanged(p, kChgVideoFormat);
    Project_UnlockVideo(p, e, 1, TRUE);
    return 0;
}

LONG Project_GetVideoEntryInfo(tKWPROJECT* p, LONG index, POINT* divisors, LONG* reducedMode, LONG* reducedSwitch) {
    tKWVIDEOSTREAM* e = At(p, index);
    if (!e) return 0;
    Enter(e);
    const tKWVIDEOENTRYFORMAT& f = e->entryFormat;
    // The reported divisors include the doubling of mode 1, so a stored 2 is reported as 4.
    // Project_SetVideoEntryInfo stores what it is given without halving it.
    const LONG h = f.reducedSizeMode == 1 ? 2 : 1;
    if (divisors) *divisors = POINT{f.previewDivisorX * h, f.previewDivisorY * h};
    if (reducedMode) *reducedMode = f.reducedSizeMode;
    if (reducedSwitch) *reducedSwitch = f.reducedSizeSwitch;
    Leave(e);
    return 0;
}

LONG Project_SetVideoEntryInfo(tKWPROJECT* p, LONG index, const POINT* divisors, LONG reducedMode, LONG reducedSwitch) {
    tKWVIDEOSTREAM* e = Project_LockVideo(p, index, 1);
    if (!e) return 0;
    if (divisors) {
        e->entryFormat.previewDivisorX = divisors->x;
        e->entryFormat.previewDivisorY = divisors->y;
    }
    // Mode and switch are written on every call; only the divisors can be left out by passing
    // null.
    e->entryFormat.reducedSizeMode = reducedMode;
    e->entryFormat.reducedSizeSwitch = reducedSwitch;
    Project_UnlockVideo(p, e, 1, TRUE);
    return 0;
}

LONG Project_SetVideoFromMedia(tKWPROJECT* p, tKWMEDIA* media, LONG streamIndex, tKWMEDIASTREAM* stream, BOOL* ask,
                               BOOL* answer, BOOL keepTiming) {
    if (!p) return 1;
    // A usable stream without a picture size cannot be shown: refused before anything changes.
    if (stream && media && !(media->flags & KWMEDIA_OFFLINE) && !(stream->flags & KWSTREAM_UNUSABLE)) {
        const SIZE size = StreamFrameSize(stream);
        if (size.cx <= 0 || size.cy <= 0) return 1;
    }
    if (p->projectVideo.media) {
        // The question is put once: ask is cleared and the reply kept in answer, so a caller that
        // passes the same two variables again gets the earlier decision without a box. It comes
        // before the project lock, so nobody waits on that lock while the box is open.
        if (ask && *ask) {
            *ask = FALSE;
            const int r = KwMsgBox(nullptr, 0x24, "Would you like to replace the existing video?");
            const bool yes = r == 6;  // IDYES
            if (answer) *answer = yes ? TRUE : FALSE;
            if (!yes) return 1;
        } else if (answer && !*answer) {
            return 1;
        }
    }
    // The preview lets go of the old video before the writer lock: its release waits for its
    // render thread, which may itself be waiting for that lock. The frame cache client goes too
    // (only this thread uses it).
    VideoPreview_OnProjectVideoChanged(nullptr);
    tKWPROJECTVIDEO& v = p->projectVideo;
    // The pointer is left in the record here; the memset under the writer lock clears it.
    if (v.cacheClient) VideoModel_DestroyCacheClient(v.cacheClient, &v.cacheWord);
    const bool usable = stream && media && !(media->flags & KWMEDIA_OFFLINE) && !(stream->flags & KWSTREAM_UNUSABLE);
    double rate = 0;
    // The whole record is written under the writer lock: the renderer and the thumbnail thread
    // read it under the reader lock and never see it half-written.
    Project_Lock(p, 1);
    // The new media gets its reference before the old one is released, so that putting the same
    // media in again does not drop its last reference in between.
    if (media && SUCCEEDED(MediaPool_InsertMedia(&p->mediaPool, media))) MediaPool_AddRef(&p->mediaPool, media);
    if (v.videoIface) v.videoIface->Release();
    v.videoIface = nullptr;
    if (v.media) MediaPool_Release(&p->mediaPool, v.media, FALSE, nullptr);
    // Taken after the releases: its effects and timing are carried over, but its media and
    // interface pointers are no longer the record's to use.
    const tKWPROJECTVIDEO saved = v;
    std::memset(&v, 0, sizeof(v));
    v.effects = saved.effects;  // the effects stay with the project's video
    v.media = media;
    v.streamIndex = streamIndex;
    v.stream = stream;
    if (usable) {
        v.start = 0;
        v.length = stream->frameRate == 0 ? 600000000 : stream->length;
        // A stream without a rate (a still) plays at the preferred default frame rate.
        const double preferred = Prefs_Get()->videoFrameRate > 0 ? Prefs_Get()->videoFrameRate : 15.0;
        // Rates below 0.005 count as none, so the rate handed to the entry is above 0 and replaces
        // its old one.
        rate = stream->frameRate < 0.005 ? preferred : stream->frameRate;
    }
    // Overrides the start and length just taken from the stream, so a replacement keeps the old
    // video's place and extent in the project.
    if (keepTiming) {
        v.start = saved.start;
        v.startTime = saved.startTime;
        v.length = saved.length;
        v.mediaOffset = saved.mediaOffset;
    }
    // Released before the entry's lock is taken, so that this function does not hold the two
    // together.
    Project_Unlock(p, 1);
    // The entry takes the stream's picture under its own lock.
    const LONG active = p->activeVideo[1];
    if (usable && active >= 0 && active < Count(p)) {
        // Holding an outer use turns two rebuilds into one: the unlock inside
        // Project_SetVideoFormat goes from 2 to 1 and builds nothing, and the one below goes to 0
        // and builds.
        tKWVIDEOSTREAM* e = Project_LockVideo(p, active, 1);
        VideoFormatInfo info{};
        info.size = sizeof(info);
        VideoFormatInfo streamInfo{};
        std::memcpy(&streamInfo, stream->videoFormat, sizeof(streamInfo));
        // Only field order, rate and pixel aspect come over from the stream; the other fields of
        // info stay zero apart from its size.
        info.fieldOrder = streamInfo.fieldOrder;
        info.frameRate = rate;
        info.pixelAspect = streamInfo.pixelAspect;
        const SIZE size = StreamFrameSize(stream);
        Project_SetVideoFormat(p, active, e->entryFormat.pixelFormat, &info, &size, rate);
        Project_UnlockVideo(p, e, 1, TRUE);
    }
    // The preview gets the project back only now, with both locks left and the entry's new caches
    // in place.
    VideoPreview_OnProjectVideoChanged(p);
    Project_SetChanged(p, kChgTimeline);
    return 0;
}
