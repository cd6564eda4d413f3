// The render pipeline: the set-up of the engine's video outputs, the frame loop that waits for
// a stable stream entry while the layers are collected under the project's read lock, the
// layout of the project video's event, and the composition with the field weave. Each call
// keeps its layers on its own stack, so two renders never share them.
#include "app/video/videorender.h"
#include "app/video/videocache.h"
#include "app/video/videopreview.h"
#include "app/video/trackmotion.h"
#include "app/video/videodrv.h"

#include <atomic>
#include <memory>
#include <new>
#include <cmath>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "kernel/engine/system/devicelist.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/sync.h"

namespace {

// Each list item is a COM pointer on which the list holds one reference. FillOutputs puts it there
// and DestroyOutputs gives it back.
struct VideoRenderSetup {
    tKWLIST* outputsB;
    tKWLIST* outputsA;
};
// Null means not set up, and the output queries then answer zero or null.
VideoRenderSetup* g_setup = nullptr;
// Milliseconds one VideoRender_RenderFrame call may spend retrying, counted across all its passes,
// before it returns VIDEORENDER_E_TIMEOUT. It is atomic because the setter and a rendering thread
// can meet here.
std::atomic<DWORD> g_rebuildWait{2000};
std::atomic<VideoLayerFiller> g_layerFiller{nullptr};

// Set in the entry's status once layers are collected and the entry has proved stable, but before
// composing, so it stays set even when the composition then fails.
constexpr LONG kStatusRendered = 0x20;

LONG ListCount(tKWLIST* list) {
    return list ? list->nItems : 0;
}

// Appends every item the enumerator of `iid` hands out.
HRESULT FillOutputs(tKWLIST** list, const IID& iid) {
    HRESULT hr = KwList_CreateExZ(list, sizeof(void*), -1, -1, KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) return hr;
    IUnknown* made = nullptr;
    // A missing enumerator is not an error: the list has been created and stays empty, and the
    // caller gets S_OK.
    if (FAILED(Transport_QueryInternalInterface(iid, reinterpret_cast<void**>(&made))) || !made) return S_OK;
    auto* e = static_cast<IKWDeviceListEnum*>(made);
    IUnknown* item = nullptr;
    ULONG got = 0;
    // The reference that Next hands out moves into the list without a further AddRef. Only when
    // the insertion fails is it released here, and the enumeration then stops with what was
    // gathered so far.
    while (e->Next(1, &item, &got) == S_OK && got == 1 && item) {
        void* word = item;
        if (FAILED(KwList_InsertList(*list, -1, &word, 1))) {
            item->Release();
            break;
        }
        // Cleared so that a Next call that leaves the pointer untouched cannot insert the previous
        // item a second time.
        item = nullptr;
    }
    e->Release();
    return S_OK;
}

// Takes the pointer by reference and nulls it, so a second call does nothing. The items are
// released before the list that stores them is destroyed.
void DestroyOutputs(tKWLIST*& list) {
    if (!list) return;
    for (LONG i = 0; i < list->nItems; ++i) static_cast<IUnknown*>(KwList_Word(list, i))->Release();
    KwList_Destroy(list);
    list = nullptr;
}

// Turns whole pixels into the fixed-point units of the source and destination rectangles. With 14
// fraction bits the product fits a LONG up to 131071 pixels.
LONG Q14(LONG pixels) {
    return pixels * KWQ14_ONE;
}

// The comparison is strict, so a difference equal to the tolerance is not near, and neither is a
// NaN.
bool Near(double a, double b, double tolerance) {
    return std::fabs(a - b) < tolerance;
}

// Frame times, half frames and resampling decisions all go through this one fallback to the
// preference, so they agree on the rate when the format carries none.
double EffectiveRate(const tKWVIDEOENTRYFORMAT* f) {
    return f->effectiveFrameRate > 0 ? f->effectiveFrameRate : Prefs_Get()->videoFrameRate;
}

// Half a frame at the effective rate, in 100-ns units.
LONGLONG HalfFrame(const tKWVIDEOENTRYFORMAT* f) {
    // The whole period is rounded first and then halved with truncation. At 25 frames a second
    // that is 400000 / 2 = 200000; at 30000/1001 it is 333667 / 2 = 166833.
    return LONGLONG(1.0 / EffectiveRate(f) * 1e7 + 0.5) / 2;
}

// The source frame at time p (100-ns units from the media's start), within the stream.
LONGLONG SourceFrameAt(LONGLONG p, double rate, LONGLONG first, LONGLONG count, double* fraction) {
    *fraction = 0;
    // Written as a negation so that a NaN rate also ends here.
    if (!(rate > 0)) return first;
    // The 30 units (3 microseconds) make up for frame times rounded down. At 30000/1001, frame 2
    // starts at 667333.33 and is stored as 667333, which alone gives 1.999999 and so frame 1; with
    // the addition it gives 2.00009 and frame 2.
    const double exact = rate * double(p + 30) * 1e-7;
    LONGLONG frame = LONGLONG(exact);
    *fraction = exact - double(frame);
    // A count of zero makes the last frame equal the first, so a stream of unknown length always
    // yields the first. The fraction was taken before the clamping and is not adjusted by it.
    const LONGLONG last = count > 0 ? first + count - 1 : first;
    if (frame < first) frame = first;
    if (frame > last) frame = last;
    return frame;
}

// The scale a source is decoded at: the preview divisor when the reduced preview is on.
LONG DecodeScale(const tKWVIDEOENTRYFORMAT* f, LONG mediaHeight) {
    LONG scale = 1;
    if (f->reducedSizeSwitch) {
        // Mode 1 decodes at twice the preview divisor, so a divisor of 4 gives 8, which is also
        // the upper limit.
        scale = f->previewDivisorX * (f->modeInForce == 1 ? 2 : 1);
        scale = scale < 1 ? 1 : (scale > 8 ? 8 : scale);
    }
    // In the low modes a source much taller than the output is decoded smaller still, by the whole
    // quotient of the heights. A 2160-line source for a 540-line output gives 4; a 1080-line one
    // for 480 lines gives 2.
    if (f->modeInForce <= 2 && f->reducedHeight > 0 && mediaHeight / f->reducedHeight > scale)
        scale = mediaHeight / f->reducedHeight;
    return scale > 8 ? 8 : scale;
}

// Fills one event for time t: source stream and format, source frame, rectangles and flags. The
// event must arrive zeroed and the caller must hold the project's reader lock. The stream
// interface stored in it is a reference that VideoRender_FreeLayers releases.
void LayoutEvent(VideoEventInstance* ev, VideoTrackEntry* entry, const tKWPROJECTVIDEO* video,
                 const tKWVIDEOENTRYFORMAT* f, LONGLONG t, bool secondField) {
    const LONG outW = f->reducedWidth, outH = f->reducedHeight;
    tKWMEDIASTREAM* s = video->stream;
    LONG srcW = 0, srcH = 0;
    IKwReadVideoStream* vs = nullptr;
    if (video->media && !(video->media->flags & KWMEDIA_OFFLINE) && s && !(s->flags & KWSTREAM_UNUSABLE))
        Media_GetVideoStreamInterface(s, &vs);
    if (vs) {
        std::memcpy(&ev->sourceFormat, s->videoFormat, sizeof(ev->sourceFormat));
        BITMAPINFOHEADER bih{};
        std::memcpy(&bih, s->format, sizeof(bih));
        // A negative biHeight marks a top-down picture, so only its magnitude is a size.
        const LONG fullW = bih.biWidth, fullH = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
        const LONG scale = DecodeScale(f, fullH);
        srcW = fullW / scale;
        srcH = fullH / scale;
        // A source decoded at reduced size is treated as progressive, since its rows no longer
        // correspond to the lines of two fields. This also switches off the interlaced handling
        // further down.
        if (scale > 1) ev->sourceFormat.fieldOrder = 0;
        ev->source = vs;
        ev->sourcePixelType = f->pixelFormat == KWPT_RGB24 ? KWPT_RGB24 : KWPT_RGBA32;
    }
    // Without a usable stream or size the event takes on the output's own format and size, so the
    // geometry below still works. It is flagged offline only when no stream interface was
    // obtained.
    if (srcW <= 0 || srcH <= 0) {
        ev->sourceFormat = f->videoFormat;
        srcW = outW;
        srcH = outH;
        if (!vs) ev->flags |= VEV_OFFLINE;
    }
    ev->sourceSize = SIZE{srcW, srcH};
    // Snap what is nearly the output's to the output's.
    if (Near(ev->sourceFormat.pixelAspect, f->videoFormat.pixelAspect, 0.0001))
        ev->sourceFormat.pixelAspect = f->videoFormat.pixelAspect;
    const double outRate = EffectiveRate(f);
    // The snap lets the later test compare the two rates with ==. A source at 29.97 under an
    // output at 30000/1001 differs by 0.00003 and becomes exactly equal.
    if (Near(ev->sourceFormat.frameRate, outRate, 0.005)) ev->sourceFormat.frameRate = outRate;
    const LONGLONG count = s ? s->lengthFrames : 0;
    ev->endFrame = count;
    ev->speed = 1.0;
    // Added to a project time, this gives the time in the media. With a start at 10 s and a media
    // offset of 2 s, project time 12 s reads the media at 4 s.
    const LONGLONG offset = video->mediaOffset - video->startTime;
    ev->sourceFrame = SourceFrameAt(t + offset, ev->sourceFormat.frameRate, 0, count, &ev->fraction);
    const bool interlaced = ev->sourceFormat.fieldOrder == 1 || ev->sourceFormat.fieldOrder == 2;
    // Both fields of an output frame must come from one source frame when the rates match. The
    // second field's time is half a frame later, and with a media offset of half a frame that
    // alone would step to the next source frame. So the frame is looked up at the first field's
    // time, and the half frame is kept in fieldOffset. The fraction still belongs to the later
    // time.
    if (interlaced && secondField && ev->sourceFormat.frameRate == outRate) {
        const LONGLONG t0 = t - HalfFrame(f);
        double unused = 0;
        ev->sourceFrame = SourceFrameAt(t0 + offset, ev->sourceFormat.frameRate, 0, count, &unused);
        ev->fieldOffset = t - t0;
    }
    // The flag also decides whether the fraction counts in VideoRender_LayerChecksum, so it
    // affects whether two fields can be merged into one layer.
    if (outRate >= 25 && f->modeInForce > 2 && ev->sourceFormat.frameRate != 1000 &&
        !Near(ev->speed * ev->sourceFormat.frameRate, outRate, 0.005))
        ev->flags |= VEV_RESAMPLE;
    // A set notExact is counted into the layer's needWork, which stops VideoRender_CollectLayers
    // from folding the two fields into one progressive layer.
    if (ev->sourceFormat.fieldOrder != 0 && ev->sourceFormat.fieldOrder != f->videoFormat.fieldOrder)
        entry->notExact = 1;
    ev->timeIntoVideo = t - video->startTime > 0 ? t - video->startTime : 0;
    ev->srcRect = RECT{0, 0, Q14(srcW), Q14(srcH)};
    if (f->stretchToFill)
        ev->dstRect = RECT{0, 0, Q14(outW), Q14(outH)};
    else
        VideoRender_FitRect(&ev->dstRect, &ev->srcRect, ev->sourceSize, ev->sourceFormat.pixelAspect, outW, outH,
                            f->videoFormat.pixelAspect);
    ev->dstRectCopy = ev->dstRect;
    // The tolerance of 3 is in fixed-point units, a small part of a pixel. An interlaced picture
    // moved or scaled by more than that no longer has its lines on the output's lines, so it
    // cannot count as exact.
    if (interlaced &&
        (std::labs(ev->dstRect.left - ev->srcRect.left) > 3 || std::labs(ev->dstRect.top - ev->srcRect.top) > 3 ||
         std::labs(ev->dstRect.right - ev->srcRect.right) > 3 ||
         std::labs(ev->dstRect.bottom - ev->srcRect.bottom) > 3))
        entry->notExact = 1;
    ev->opacity[0] = ev->opacity[1] = 1.0f;
}

// The project video's effects on its event, at time t of the project: each element's plug-in
// (with a reference) and its automation cooked for the time into the video. Under the project
// reader lock, which keeps the list and its keyframes still. Transitions are not effects.
void LayoutEffects(VideoLayer* layer, VideoEventInstance* ev, const tKWPROJECTVIDEO* video,
                   const tKWVIDEOENTRYFORMAT* f, LONGLONG t) {
    tKWLIST* list = video->effects;
    if (!list || list->nItems <= 0) return;
    const LONGLONG into = t - video->startTime;
    LONG n = 0;
    // The index i walks the list while n counts the slots filled. A skipped or failed element
    // leaves no gap, and elements past the slot limit are dropped.
    for (LONG i = 0; i < list->nItems && n < kVideoMaxEventFx; ++i) {
        auto* e = static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list, i));
        if (!e || !e->transform || e->type == 5) continue;
        VideoFxInstance& fx = layer->eventFx[n];
        void* a = nullptr;
        void* b = nullptr;
        ULONG sizeA = 0, sizeB = 0;
        double factor = 0.0;
        if (FAILED(KwVideoPlugin_GetAutomationParamsAt(&a, &sizeA, &b, &sizeB, &factor, e, into, 0, video->length,
                                                       EffectiveRate(f))))
            continue;
        fx.transform = e->transform;
        // The layer outlives the reader lock, so it needs its own reference on the plug-in.
        // VideoRender_FreeLayers gives it back and also frees the two automation blocks.
        fx.transform->AddRef();
        fx.paramBlend = e->blend;
        if (fx.paramBlend) fx.paramBlend->AddRef();
        fx.classId = e->clsid;
        fx.cbBlockA = LONG(sizeA);
        fx.blockA = a;
        fx.cbBlockB = LONG(sizeB);
        fx.blockB = b;
        fx.blend = factor;
        // The share of the video already played: 2 s into an 8 s video gives 0.25.
        fx.progress = video->length > 0 ? double(into) / double(video->length) : 0.0;
        fx.time = into;
        // With more than one keyframe the effect can change over time, so its time enters the
        // layer checksum. With one or none, two fields half a frame apart can still compare equal.
        fx.flags = e->keyframes && e->keyframes->nItems > 1 ? VFX_TIMED : 0;
        ++n;
    }
    if (n == 0) return;
    if (!layer->effectHost && FAILED(KwVideoPlugin_CreateInstance(&layer->effectHost))) {
        layer->effectHost = nullptr;
        return;  // the picture without its effects; FreeLayers lets the instances go
    }
    // This points into the layer itself, so a filled layer must not be copied or moved to another
    // address while the event is in use.
    ev->effects = layer->eventFx;
    ev->effectCount = n;
}

// The blocks are held as pointers to global memory, so the handle is looked up, unlocked and then
// freed. A pointer without a handle is left alone.
void FreeAutomationBlock(const void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

// The layers of a blurred frame: two field layers for each frame of the window. One store per
// rendering thread, made at its first blurred frame.
VideoLayer* BlurLayerStore() {
    thread_local std::unique_ptr<VideoLayer[]> store;
    // A failed allocation leaves the store empty: the caller gets null, and the next blurred frame
    // tries again.
    if (!store) store.reset(new (std::nothrow) VideoLayer[kVideoMaxLayers * kVideoFrameSetSlots]);
    return store.get();
}

// Each window frame not yet held is composed and stored into the blur set, then the set's
// weighted sum at t is the frame.
HRESULT ComposeBlurred(VideoBufferHold* out, tKWVIDEOSTREAM* entry, VideoLayer* layers, const LONGLONG* frames,
                       const LONG* perFrame, LONG count, LONGLONG t) {
    VideoFrameSet* set = &entry->frameSets[0];
    // The layers of all window frames lie one after another, and `first` steps over each frame's
    // share. Counts of 2, 1 and 2 start at layers 0, 2 and 3.
    for (LONG i = 0, first = 0; i < count; first += perFrame[i], ++i) {
        if (perFrame[i] <= 0) continue;
        VideoBufferHold one;
        const HRESULT hr = VideoRender_ComposeFrame(&one, entry, layers + first, perFrame[i]);
        if (FAILED(hr)) return hr;
        if (one) VideoComp_StoreBlurFrame(set, one->dib, one->bits, one->stride, frames[i]);
    }
    VideoBufferHold blended(VideoComp_AcquireBuffer(&entry->pools[VIDEOSTREAM_POOL_FRAME], TRUE, &entry->failure));
    const HRESULT hr = VideoComp_BlendFrameSet(set, blended->dib, blended->bits, blended->stride, t, nullptr);
    if (FAILED(hr)) return hr;
    blended->flags |= VFB_ALPHA;
    *out = std::move(blended);
    return S_OK;
}

void ReportExhaustion(tKWVIDEOSTREAM* entry) {
    VideoRenderFailure& f = entry->failure;
    // A result equal to the last one reported ends the call here, so a preview failing the same
    // way on every frame does not repeat the message.
    if (f.lastReported == f.result) return;
    KwErrorHandler_DetailsAddString(f.result, "cxAlloc = %d, cyAlloc = %d, cBuffersAllocated = %d", f.cxAlloc,
                                    f.cyAlloc, f.buffersAllocated);
    f.lastReported = f.result;
    // Wrapped frames go back to their owners.
    VideoBufferPool& foreign = entry->pools[VIDEOSTREAM_POOL_FOREIGN];
    for (LONG i = 0; i < VideoComp_RecordCount(&foreign); ++i) {
        VideoFrameBuffer* r = VideoComp_RecordAt(&foreign, i);
        if (r->useCount) VideoComp_Release(r);
    }
}

}  // namespace

// --- set-up ---

HRESULT VideoRender_Init() {
    // A repeated call keeps the lists already built. The new block is zero-filled, so a list that
    // could not be created stays null and counts as empty.
    if (g_setup) return S_OK;
    g_setup = static_cast<VideoRenderSetup*>(GlobalAlloc(GPTR, sizeof(VideoRenderSetup)));
    if (!g_setup) return E_OUTOFMEMORY;
    FillOutputs(&g_setup->outputsA, IID_IKWDeviceListEnumA);
    return FillOutputs(&g_setup->outputsB, IID_IKWDeviceListEnumB);
}

// Afterwards the output queries answer zero or null, and VideoRender_Init can build the lists
// again. Pointers obtained from VideoRender_GetOutput must no longer be used.
LONG VideoRender_Cleanup() {
    if (!g_setup) return 0;
    DestroyOutputs(g_setup->outputsA);
    DestroyOutputs(g_setup->outputsB);
    GlobalFree(g_setup);
    g_setup = nullptr;
    return 0;
}

// A nonzero `second` counts outputsA and zero counts outputsB. VideoRender_GetOutput indexes
// outputsB alone, so its indices run below the count for zero.
LONG VideoRender_CountOutputs(LONG second) {
    if (!g_setup) return 0;
    return ListCount(second ? g_setup->outputsA : g_setup->outputsB);
}

// The pointer is borrowed: no reference is added, and the list keeps it alive until
// VideoRender_Cleanup.
IUnknown* VideoRender_GetOutput(LONG index) {
    if (!g_setup || index < 0 || index >= ListCount(g_setup->outputsB)) return nullptr;
    return static_cast<IUnknown*>(KwList_Word(g_setup->outputsB, index));
}

// --- layout ---

void VideoRender_SetLayerFiller(VideoLayerFiller filler) {
    // Null removes the filler. A layout already running may have loaded the old one, so that
    // function must stay callable for a while after the change.
    g_layerFiller = filler;
}

void VideoRender_SetRebuildWait(DWORD milliseconds) {
    g_rebuildWait = milliseconds;
}

// The start of a frame in 100-ns units, rounded to the nearest: frame 100 at 25 frames a second is
// 40000000. SourceFrameAt allows for this rounding when it goes back from time to frame.
LONGLONG VideoRender_FrameTime(LONGLONG frame, double rate) {
    if (!(rate > 0)) return 0;
    return LONGLONG(1.0 / rate * double(frame) * 1e7 + 0.5);
}

// Centres the source in the output at its displayed shape, then trims both rectangles where the
// source reaches outside its picture. Rectangles are in fixed point and sizes in pixels; `src` is
// read and may be changed.
void VideoRender_FitRect(RECT* dst, RECT* src, SIZE sourceSize, double sourceAspect, LONG outW, LONG outH,
                         double outAspect) {
    const double w = double(src->right - src->left) / KWQ14_ONE, h = double(src->bottom - src->top) / KWQ14_ONE;
    // The width is restated in output pixels, so pixels of different shape keep the picture's
    // proportions. An output aspect of zero or less leaves it as it is.
    const double dw = w * (outAspect > 0 ? sourceAspect / outAspect : 1.0);
    double fw = 0, fh = 0;
    if (h > 0 && dw > 0) {
        // The direction with the smaller ratio limits the fit. For 640x480 with equal pixel
        // aspects in 1920x1080 the ratios are 2.25 down and 3 across, so the height is filled, the
        // width becomes 1440, and the picture spans columns 240 to 1680. An empty source keeps
        // both sizes at zero and collapses to the centre point.
        if (double(outH) / h > double(outW) / dw) {
            fw = outW;
            fh = outW / (dw / h);
        } else {
            fh = outH;
            fw = (dw / h) * outH;
        }
    }
    *dst = RECT{LONG((outW - fw) * 0.5 * KWQ14_ONE), LONG((outH - fh) * 0.5 * KWQ14_ONE),
                LONG((outW + fw) * 0.5 * KWQ14_ONE), LONG((outH + fh) * 0.5 * KWQ14_ONE)};
    // A source reaching outside its picture is cut, and the destination moved in by as much.
    const RECT bounds{0, 0, Q14(sourceSize.cx), Q14(sourceSize.cy)};
    // Both scales are taken before any edge moves, because the trimming changes the very widths
    // they come from.
    const double sx = w > 0 ? double(dst->right - dst->left) / (src->right - src->left) : 0;
    const double sy = h > 0 ? double(dst->bottom - dst->top) / (src->bottom - src->top) : 0;
    // The destination is moved first, while the old source edge can still be read. A source
    // starting 10 pixels left of its picture, shown at scale 2, moves the destination's left edge
    // in by 20 pixels.
    if (src->left < bounds.left) dst->left += LONG((bounds.left - src->left) * sx), src->left = bounds.left;
    if (src->top < bounds.top) dst->top += LONG((bounds.top - src->top) * sy), src->top = bounds.top;
    if (src->right > bounds.right) dst->right -= LONG((src->right - bounds.right) * sx), src->right = bounds.right;
    if (src->bottom > bounds.bottom)
        dst->bottom -= LONG((src->bottom - bounds.bottom) * sy), src->bottom = bounds.bottom;
}

namespace {

// The project's reader lock for the render thread: held, or not needed (the thread owns the
// project or is its writer); a reader a writer kept out past the bounded wait is not Ok.
class ProjectLayoutRead {
public:
    // held_ is set only when this object took the lock itself, so a thread that passed as writer
    // or owner never unlocks what it did not lock here.
    explicit ProjectLayoutRead(tKWPROJECT* p) : project_(p) {
        if (Project_IsWritingThread(p) || GetCurrentThreadId() == p->lockOwnerThread)
            ok_ = true;
        else
            ok_ = held_ = Project_Lock(p, 0) != 0;
    }
    ~ProjectLayoutRead() { Release(); }
    ProjectLayoutRead(const ProjectLayoutRead&) = delete;
    ProjectLayoutRead& operator=(const ProjectLayoutRead&) = delete;
    bool Ok() const { return ok_; }
    // May be called early and again by the destructor; the second call finds nothing held.
    void Release() {
        if (held_) Project_Unlock(project_, 0);
        held_ = false;
    }

private:
    tKWPROJECT* project_;
    bool ok_ = false, held_ = false;
};

}  // namespace

// Builds one layer for a frame, or for its second field half a frame later. On success the caller
// must hand the layer to VideoRender_FreeLayers; on a timeout it is zeroed and holds nothing.
HRESULT VideoRender_LayoutLayer(VideoLayer* layer, tKWPROJECT* project, const tKWVIDEOENTRYFORMAT* f, LONGLONG frame,
                                LONG fieldMode, BOOL secondField) {
    // Clears without releasing, so a reused layer must have been freed before. The zero counts
    // also make freeing a half-built layer harmless.
    std::memset(layer, 0, sizeof(*layer));
    LONGLONG t = VideoRender_FrameTime(frame, EffectiveRate(f));
    if (secondField) t += HalfFrame(f);
    layer->frame = frame;
    layer->fieldMode = fieldMode;
    // A writer kept inside past the lock's bounded wait may be freeing the video, its effects or
    // their keyframes: the layout gives up rather than read them.
    ProjectLayoutRead read(project);
    if (!read.Ok()) return VIDEORENDER_E_TIMEOUT;
    VideoTrackEntry& entry = layer->entries[0];
    entry.opacityPair[0] = entry.opacityPair[1] = 1.0f;
    tKWPROJECTVIDEO* video = nullptr;
    // The end is exclusive: a video from 0 lasting 40000000 units is shown at 39999999 and not at
    // 40000000. Outside it the entry is still there, only without events.
    if (Project_GetVideoInfo(project, &video) && t >= video->startTime && t < video->startTime + video->length) {
        LayoutEvent(&entry.events[0], &entry, video, f, t, secondField != FALSE);
        LayoutEffects(layer, &entry.events[0], video, f, t);
        entry.eventCount = 1;
    }
    entry.opacity = 1.0f;
    entry.compositeMode = 0;
    entry.dstRect = RECT{0, 0, Q14(f->reducedWidth), Q14(f->reducedHeight)};
    layer->entryCount = 1;
    // The lock goes before the filler runs, so the filler cannot count on this function's lock
    // when it reads the project.
    read.Release();
    if (VideoLayerFiller filler = g_layerFiller.load()) filler(layer, f, frame);
    // Counted after the filler so that its entries take part. The filler must keep entryCount
    // within the layer's entries, since this loop indexes by it.
    layer->needWork = 0;
    for (LONG e = 0; e < layer->entryCount; ++e) layer->needWork += layer->entries[e].notExact ? 1 : 0;
    return S_OK;
}

// Produces two field layers for an interlaced output at full size in mode 3 and up, otherwise one.
// `count` is kept right on failure too, so the caller can free exactly the layers that were laid
// out.
HRESULT VideoRender_CollectLayers(tKWPROJECT* project, const tKWVIDEOENTRYFORMAT* f, LONGLONG frame, VideoLayer* layers,
                                  LONG* count) {
    *count = 0;
    const LONG order = f->videoFormat.fieldOrder;
    const bool sizeAllows =
        App_GetRenderBusy() > 0 || (f->previewDivisorX == 1 && f->previewDivisorY == 1) || !f->reducedSizeSwitch;
    const bool good = f->modeInForce >= 3;
    HRESULT hr = S_OK;
    if ((order == 1 || order == 2) && sizeAllows && good) {
        // The first layer in time gets field mode 2 for field order 1, and 3 for order 2; the
        // second layer gets the other one. VideoRender_ComposeFrame relies on this pairing and
        // order.
        hr = VideoRender_LayoutLayer(&layers[0], project, f, frame, order == 1 ? 2 : 3, FALSE);
        if (FAILED(hr)) return hr;
        *count = 1;
        hr = VideoRender_LayoutLayer(&layers[1], project, f, frame, order == 1 ? 3 : 2, TRUE);
        if (FAILED(hr)) return hr;
        *count = 2;
        // The same picture in both fields: one progressive layer.
        if (VideoRender_LayerChecksum(&layers[0]) == VideoRender_LayerChecksum(&layers[1]) && !layers[0].needWork &&
            !layers[1].needWork) {
            // Equal checksums are not enough: a layer that needs work has lines that do not match
            // the output's, so its two fields must still be made separately.
            layers[0].fieldMode = 0;
            VideoRender_FreeLayers(&layers[1], 1);
            *count = 1;
        }
        return S_OK;
    }
    hr = VideoRender_LayoutLayer(&layers[0], project, f, frame, order == 0 && good && sizeAllows ? 1 : 0, FALSE);
    if (SUCCEEDED(hr)) *count = 1;
    return hr;
}

// Releases what the layouts acquired and zeroes each layer, so freeing twice does no harm. This
// must come after composing, which still reads the streams and effects.
void VideoRender_FreeLayers(VideoLayer* layers, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        VideoLayer& l = layers[i];
        for (LONG e = 0; e < l.entryCount && e < kVideoMaxEntries; ++e) {
            VideoTrackEntry& te = l.entries[e];
            for (LONG k = 0; k < te.eventCount && k < kVideoGroupEvents; ++k)
                if (IKwReadVideoStream* s = te.events[k].source) s->Release();
            for (LONG k = 0; k < te.groupBCount && k < kVideoGroupEvents; ++k)
                if (IKwReadVideoStream* s = te.groupB[k].source) s->Release();
        }
        // The pointer is released only when bit 0 of the flags marks it as the layer's own.
        if ((l.flags & 1) && l.owned) l.owned->Release();
        if (l.effectHost) l.effectHost->Release();
        // Every slot is visited, not just effectCount of them: when the effect host cannot be
        // created, LayoutEffects leaves filled slots behind with a count of zero.
        for (VideoFxInstance& fx : l.eventFx) {
            if (fx.transform) fx.transform->Release();
            if (fx.paramBlend) fx.paramBlend->Release();
            FreeAutomationBlock(fx.blockA);
            FreeAutomationBlock(fx.blockB);
        }
        std::memset(&l, 0, sizeof(l));
    }
}

// Sums up what decides the picture, so that two fields showing the same thing compare equal. The
// field mode and fieldOffset are left out on purpose of that comparison, as they differ between
// fields. A new member that changes the picture has to be added, or two differing fields would be
// folded into one.
DWORD VideoRender_LayerChecksum(const VideoLayer* layer) {
    DWORD sum = Prefs_CrcUpdate(0, &layer->flags, sizeof(layer->flags));
    auto add = [&sum](const void* data, DWORD bytes) { sum += Prefs_CrcUpdate(sum, data, bytes); };
    add(&layer->frame, sizeof(layer->frame));
    add(&layer->entryCount, sizeof(layer->entryCount));
    auto addEvent = [&add](const VideoEventInstance& ev) {
        add(&ev.flags, sizeof(ev.flags));
        const LONG identity = LONG(ev.reserved >> 32);
        add(&identity, sizeof(identity));
        add(&ev.sourceFrame, sizeof(ev.sourceFrame));
        add(&ev.endFrame, sizeof(ev.endFrame));
        // Two fields are half a frame apart and so differ in their fraction. Without resampling
        // that has no effect on the picture, and adding it would keep equal fields from matching.
        if (ev.flags & VEV_RESAMPLE) add(&ev.fraction, sizeof(ev.fraction));
        add(&ev.speed, sizeof(ev.speed));
        add(&ev.srcRect, sizeof(ev.srcRect));
        add(&ev.dstRect, sizeof(ev.dstRect));
        // The contents are summed, not the address, since each layout may hold its polygon
        // elsewhere.
        if (ev.polygon) add(ev.polygon, sizeof(*ev.polygon));
        add(&ev.dstRectCopy, sizeof(ev.dstRectCopy));
        add(&ev.effectCount, sizeof(ev.effectCount));
        for (LONG k = 0; k < ev.effectCount && ev.effects; ++k) {
            const VideoFxInstance& fx = ev.effects[k];
            add(&fx.classId, sizeof(fx.classId));
            if (fx.flags & VFX_TIMED) add(&fx.time, sizeof(fx.time));
        }
        add(&ev.preEffectCount, sizeof(ev.preEffectCount));
        add(ev.opacity, sizeof(ev.opacity));
        add(&ev.sourceFormat, sizeof(ev.sourceFormat));
        add(&ev.afterPixelType, sizeof(ev.afterPixelType));
    };
    for (LONG e = 0; e < layer->entryCount && e < kVideoMaxEntries; ++e) {
        const VideoTrackEntry& entry = layer->entries[e];
        add(&entry.flags, sizeof(entry.flags));
        add(&entry.eventCount, sizeof(entry.eventCount));
        for (LONG k = 0; k < entry.eventCount && k < kVideoGroupEvents; ++k) addEvent(entry.events[k]);
        add(&entry.groupBCount, sizeof(entry.groupBCount));
        for (LONG k = 0; k < entry.groupBCount && k < kVideoGroupEvents; ++k) addEvent(entry.groupB[k]);
        add(&entry.groupWeight, sizeof(entry.groupWeight));
        if (entry.transition) add(&entry.transition->classId, sizeof(GUID));
        add(&entry.trackEffectCount, sizeof(entry.trackEffectCount));
        add(&entry.opacity, sizeof(entry.opacity));
        add(&entry.compositeMode, sizeof(entry.compositeMode));
        add(&entry.compositorId, sizeof(entry.compositorId));
        add(&entry.parentEffectCount, sizeof(entry.parentEffectCount));
        add(&entry.fadeAmount, sizeof(entry.fadeAmount));
        add(entry.fadeColour, sizeof(entry.fadeColour));
        add(&entry.dstRect, sizeof(entry.dstRect));
        if (entry.motion) add(&entry.motion->quad, sizeof(entry.motion->quad));
    }
    add(&layer->effectCount, sizeof(layer->effectCount));
    add(layer->block64, sizeof(layer->block64));
    add(layer->block4, sizeof(layer->block4));
    return sum;
}

// --- composing ---

VideoFrameBuffer* VideoRender_DeviceFrame(const VideoLayer* layer, tKWVIDEOSTREAM* entry) {
    // Null is an ordinary answer here: the caller then composes the frame itself. The preference
    // is read atomically because another thread may change it, and no other data depends on the
    // order of that read.
    if (!layer || !entry || !std::atomic_ref<BOOL>(Prefs_Get()->enableExternalMonitor).load(std::memory_order_relaxed) || App_GetRenderBusy() > 0) return nullptr;
    // The device's format is copied out so that the list's lock is not held while the frame is
    // read; an unavailable device is the preview's to report.
    VideoOutputManager* manager = VideoDrv_Manager();
    BOOL unavailable = FALSE;
    VideoOutputDevice* device = VideoDrv_LockSelected(manager, &unavailable);
    if (!device) return nullptr;
    const KwVideoOutInfo* info = VideoDrv_GetDeviceFormat(device);
    BITMAPINFOHEADER target{};
    if (info) {
        target.biSize = sizeof target;
        target.biWidth = info->width;
        target.biHeight = info->height;
        target.biPlanes = 1;
        target.biBitCount = WORD(info->bitCount);
        // A compressed format keeps its own code here and is then turned away below, so only
        // uncompressed devices get a frame this way.
        target.biCompression = KwVideoOut_Uncompressed(info->fourCC) ? BI_RGB : info->fourCC;
    }
    // From here on `info` is only tested for null and not read through, because it belongs to the
    // device whose lock is now gone.
    VideoDrv_Unlock(manager, device);
    if (!info || target.biWidth <= 0 || target.biHeight == 0 || target.biCompression != BI_RGB) return nullptr;
    return VideoComp_PassThroughFrame(layer, entry, &target);
}

// Composes the layers in order and leaves the last result in `out`. With no layers it succeeds
// with `out` untouched, which VideoRender_RenderFrame turns into E_FAIL.
HRESULT VideoRender_ComposeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, VideoLayer* layers, LONG count) {
    const VideoFormatInfo* format = &entry->entryFormat.videoFormat;
    for (LONG i = 0; i < count; ++i) {
        VideoBufferHold first;
        HRESULT hr = VideoComp_CompositeFrame(&first, entry, &layers[i], layers[i].fieldMode, format, FALSE);
        if (FAILED(hr)) return hr;
        if ((layers[i].fieldMode == 2 || layers[i].fieldMode == 3) && i + 1 < count) {
            // The merge writes the second field into this buffer, and a foreign buffer's pixels
            // belong to someone else, so they are first copied into a frame of the entry's own
            // pool.
            if (first->flags & VFB_FOREIGN) {
                VideoFrameBuffer* own =
                    VideoComp_CopyToPool(&entry->pools[VIDEOSTREAM_POOL_FRAME], first.Take(), nullptr, &entry->failure);
                if (!own) return E_FAIL;
                first.Reset(own);
            }
            VideoBufferHold second;
            hr = VideoComp_CompositeFrame(&second, entry, &layers[i + 1], layers[i + 1].fieldMode, format, TRUE);
            if (FAILED(hr)) return hr;
            // The second field's lines go into the first picture, which becomes the whole frame.
            // The line argument is 1 when the second layer has field mode 2 and 0 when it has 3.
            hr = KwDibMergeFields(first->dib, first->bits, 0, second->dib, second->bits, 0,
                                  layers[i + 1].fieldMode == 2 ? 1 : 0, 3);
            if (FAILED(hr)) return hr;
            // Steps over the second field's layer, which has just been used up.
            ++i;
        }
        *out = std::move(first);
    }
    return S_OK;
}

// Returns 0 with a frame, 1 when there is no project, entry or video to show, and otherwise a
// failure code. After a 0 outside pass-through the entry stays locked and the caller must call
// VideoRender_ReleaseFrame with the record. Otherwise the entry is unlocked before returning.
LONG VideoRender_RenderFrame(LONGLONG frame, LONGLONG, LONG index, BITMAPINFOHEADER** outDib, void*, BYTE** outBits,
                             LONG* outStride, LONG* outExtra, VideoFrameBuffer** outRecord, float* placement, LONG,
                             void* target, LONG passThrough, LONG) {
    auto failedPlacement = [placement] {
        if (!placement) return;
        std::memset(placement, 0, 3 * sizeof(float));
        placement[3] = 1.0f;
    };
    // In pass-through mode the output pointers are neither cleared nor filled; the result goes to
    // `target`.
    if (!passThrough) {
        if (outDib) *outDib = nullptr;
        if (outBits) *outBits = nullptr;
        if (outStride) *outStride = 0;
        if (outExtra) *outExtra = 0;
        if (outRecord) *outRecord = nullptr;
    }
    tKWPROJECT* project = Project_GetCurrent();
    if (!project) return 1;
    // One start time serves both retry paths, so they share the limit. The unsigned difference
    // stays right when the tick counter wraps.
    const DWORD began = GetTickCount();
    for (;;) {
        tKWVIDEOSTREAM* entry = Project_LockVideo(project, index, 0);
        if (!entry) return 1;
        if (!entry->cachesBuilt) {
            Project_UnlockVideo(project, entry, 0, FALSE);
            // A rebuild that does not end is not waited for without limit.
            if (GetTickCount() - began > g_rebuildWait.load()) {
                failedPlacement();
                return VIDEORENDER_E_TIMEOUT;
            }
            Sleep(1);
            continue;
        }
        // The change count and format are copied under the entry's lock, which is then dropped for
        // the layout. Comparing the count after locking again shows whether the layers still fit
        // the entry.
        const LONG change = entry->changeCount;
        const tKWVIDEOENTRYFORMAT format = entry->entryFormat;
        // Motion blur: the output frames of the blur window that the blur set does not hold yet.
        const LONGLONG t = VideoRender_FrameTime(frame, EffectiveRate(&format));
        // Blur applies only when the window is longer than one frame: at 25 frames a second the
        // period is 0.04 s, so lookAheadSeconds of 0.1 blurs and 0.03 does not.
        const bool blurred = format.lookAheadSwitch && entry->frameSets[0].count > 0 && format.modeInForce >= 3 &&
                             format.videoFormat.frameRate > 0 &&
                             1.0 / format.videoFormat.frameRate < format.lookAheadSeconds;
        LONGLONG blurFrames[kVideoFrameSetSlots];
        LONG blurCount = 0, blurLayers[kVideoFrameSetSlots] = {};
        if (blurred) VideoComp_BlurFrameList(&entry->frameSets[0], t, blurFrames, &blurCount);
        Project_UnlockVideo(project, entry, 0, FALSE);

        VideoLayer single[kVideoMaxLayers];
        VideoLayer* layers = blurred ? BlurLayerStore() : single;
        if (!layers) return E_OUTOFMEMORY;
        LONG count = 0;
        HRESULT collected = S_OK;
        bool video = false;
        {
            ProjectLayoutRead read(project);
            if (!read.Ok()) {
                failedPlacement();
                return VIDEORENDER_E_TIMEOUT;
            }
            video = Project_GetVideoInfo(project, nullptr) != FALSE;
        }
        if (!video) return 1;
        // Each layout reads the project under the read lock of its own.
        if (!blurred) {
            collected = VideoRender_CollectLayers(project, &format, frame, layers, &count);
        } else {
            // Each frame's layers are placed behind the previous ones. The count is added even
            // when a collection fails, so the layers already laid out are freed below.
            for (LONG i = 0; i < blurCount && SUCCEEDED(collected); ++i) {
                collected = VideoRender_CollectLayers(project, &format, blurFrames[i], layers + count, &blurLayers[i]);
                count += blurLayers[i];
            }
        }

        entry = Project_LockVideo(project, index, 0);
        if (!entry) {
            VideoRender_FreeLayers(layers, count);
            return 1;
        }
        // Layers from before a change are thrown away and the whole pass starts again with the new
        // format. A failed collection is reported rather than retried, unless the caches are being
        // rebuilt.
        if (!entry->cachesBuilt || (SUCCEEDED(collected) && entry->changeCount != change)) {
            Project_UnlockVideo(project, entry, 0, FALSE);
            VideoRender_FreeLayers(layers, count);
            if (GetTickCount() - began > g_rebuildWait.load()) {
                failedPlacement();
                return VIDEORENDER_E_TIMEOUT;
            }
            Sleep(0);
            continue;
        }
        if (FAILED(collected)) {
            failedPlacement();
            Project_UnlockVideo(project, entry, 0, FALSE);
            VideoRender_FreeLayers(layers, count);
            return collected;
        }
        entry->status |= kStatusRendered;

        // Only a single layer can be passed through. Anything else gives 1. The entry is unlocked
        // here, so no release call follows.
        if (passThrough) {
            LONG result = 1;
            if (count == 1 && target)
                result = VideoComp_PassThroughCompressed(&layers[0], entry, target, format.videoFormat.fieldOrder,
                                                         layers[0].fieldMode) == 0
                             ? 0
                             : 1;
            Project_UnlockVideo(project, entry, 0, TRUE);
            VideoRender_FreeLayers(layers, count);
            return result;
        }

        HRESULT hr = S_OK;
        // Declared outside the try block so that the handler can still give the buffer back.
        VideoBufferHold result;
        try {
            // One layer the selected device can take as its source stands: read in its format.
            if (!blurred && count == 1) result.Reset(VideoRender_DeviceFrame(&layers[0], entry));
            if (!result)
                hr = blurred ? ComposeBlurred(&result, entry, layers, blurFrames, blurLayers, blurCount, t)
                             : VideoRender_ComposeFrame(&result, entry, layers, count);
            // A forced output pixel type other than the frame's: the frame is converted.
            const LONG forced = format.overlayPixelFormat;
            if (SUCCEEDED(hr) && result && !(result->flags & VFB_DEVICE) && forced >= 16 && forced <= 32 &&
                forced != LONG(KwGetPixelType(result->dib))) {
                VideoFrameBuffer* converted = VideoComp_CopyToPool(&entry->pools[VIDEOSTREAM_POOL_OUTPUT],
                                                                   result.Take(), nullptr, &entry->failure);
                // A failed conversion leaves `converted` null, so the reset below empties the
                // result and the failure path returns no frame.
                if (!converted) hr = E_FAIL;
                result.Reset(converted);
            }
        } catch (const VideoPoolExhausted& e) {
            // The partial result is let go before the exhaustion is reported. The exception's own
            // code is returned only if it is a failure, so the caller never takes this for
            // success.
            result.Reset(nullptr);
            ReportExhaustion(entry);
            hr = FAILED(e.result) ? e.result : E_FAIL;
        }
        VideoRender_FreeLayers(layers, count);
        if (SUCCEEDED(hr) && !result) hr = E_FAIL;
        if (FAILED(hr)) {
            failedPlacement();
            Project_UnlockVideo(project, entry, 0, TRUE);
            return hr;
        }
        // The record passes to the caller with the entry still locked, which keeps its pools in
        // place while the pixels are being read.
        VideoFrameBuffer* r = result.Take();
        // The release unlocks this entry, whichever project is current by then.
        r->heldEntry = entry;
        if (outDib) *outDib = r->dib;
        if (outBits) *outBits = r->bits;
        if (outStride) *outStride = r->stride;
        if (outRecord) *outRecord = r;
        return 0;
    }
}

// Always renders normally, never in pass-through. VideoRender_RenderFrame ignores `sourceFrame`,
// `word` and `flags`, and reads `target` only in pass-through, so none of them changes the frame.
LONG VideoRender_RenderFrameAt(LONGLONG frame, LONGLONG sourceFrame, LONG index, BITMAPINFOHEADER** outDib, void* word,
                               BYTE** outBits, LONG* outStride, LONG* outExtra, VideoFrameBuffer** outRecord,
                               float* placement, LONG flags, void* target) {
    return VideoRender_RenderFrame(frame, sourceFrame, index, outDib, word, outBits, outStride, outExtra, outRecord,
                                   placement, flags, target, 0, 0);
}

LONG VideoRender_ReleaseFrame(LONG index, BITMAPINFOHEADER*, BYTE*, VideoFrameBuffer* record) {
    // The entry the render locked: another project may have become current meanwhile (an open
    // while the preview draws), and unlocking its entry instead would leave this one locked.
    auto* held = record ? static_cast<tKWVIDEOSTREAM*>(record->heldEntry) : nullptr;
    // Cleared before the record goes back to its pool, so a later use of the same record cannot
    // unlock this entry again.
    if (record) record->heldEntry = nullptr;
    // The buffer is released while the entry is still locked, because its pool belongs to that
    // entry.
    VideoComp_Release(record);
    if (held)
        Project_UnlockVideo(nullptr, held, 0, TRUE);
    else
        Project_UnlockVideoAt(Project_GetCurrent(), index, 0, TRUE);
    return 0;
}

void Video_InstallServices() {
    // Static, so the table stays valid for as long as the model layer may keep its address.
    static const VideoModelServices table{VideoRender_CountOutputs, VideoPreview_NotifyProjectVideoChanged,
                                         VideoCache_DestroyModelClient};
    Video_InstallModelServices(&table);
}
