// Frame compositing: one layer's track entries into one frame buffer. Each event's source frame
// is read into the work pool (frame-blended or cross-faded when the source runs at another
// rate), deinterlaced or split into fields, alpha-prepared, passed through its effects and
// placed into a frame-pool buffer; two events meet in a transition or a cross-fade, two groups
// in a cross-fade; track effects and fades follow, and each track picture is composited onto
// the accumulated frame in its mode, inside track groups where a parent multiplies its
// children. All pixel work is the kernel's.
#include "app/video/videocomp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/video/trackmotion.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Goes with rectangles in 1/16384 pixel: callers that pass it scale pixel sizes by KWQ14_ONE, so a
// picture 720 wide spans 0 to 11796480.
constexpr DWORD kQ14 = KWDIBCOPY_SUBPIXEL;
// Deinterlacing keeps one field and rebuilds the other (1 would blend the two fields).
constexpr LONG kDeinterlaceMethod = 2;
const KWDIBPIXEL kClear{0, 0, 0, 0};

// Null stands for the kernel's own calls. Only the pointer is stored, so an installed table must
// stay alive for as long as frames may be composited with it.
std::atomic<const VideoPluginCalls*> g_pluginCalls{nullptr};

const VideoPluginCalls& Plugins() {
    static const VideoPluginCalls kernel{KwVideoPlugin_ApplyFilterAutoCooked, KwVideoPlugin_ApplyTransitionCooked};
    // Loaded anew for each effect or transition, so a table installed in the middle of a frame
    // takes over from the next call on.
    const VideoPluginCalls* installed = g_pluginCalls.load();
    return installed ? *installed : kernel;
}

VideoBufferPool& Pool(const VideoCompContext* ctx, LONG which) {
    return ctx->entry->pools[which];
}

VideoFrameBuffer* Acquire(const VideoCompContext* ctx, LONG which) {
    return VideoComp_AcquireBuffer(&Pool(ctx, which), TRUE, &ctx->entry->failure);
}

LONG TypeOf(const VideoFrameBuffer* r) {
    return static_cast<LONG>(KwGetPixelType(r->dib));
}

// The kernels' pixel size: 4 for 8-bit channels, 16 for floats; any other size (24-bit
// pictures) they refuse rather than misread.
LONG BytesPerPixel(const VideoFrameBuffer* r) {
    // The split per channel is asked for but not used; the value returned is the size of the whole
    // pixel in bits, so 32 gives 4 and 128 gives 16.
    BYTE channels[4];
    return KwGetPixelBitsPerChannel(static_cast<KWPIXELTYPE>(TypeOf(r)), channels) / 8;
}

LONG StrideOf(const VideoFrameBuffer* r) {
    return KwDibGetStride(r->dib, r->stride);
}

// The top row of a bottom-up buffer and the step to the row below.
BYTE* TopOf(const VideoFrameBuffer* r) {
    // In a bottom-up buffer the last row in memory is the top one: with 480 rows of 2880 bytes it
    // starts at 479 * 2880 = 1379520. Callers pair this pointer with the negated stride, which
    // steps down the picture. The cast keeps the product out of 32-bit arithmetic.
    return r->bits + static_cast<ptrdiff_t>(r->dib->biHeight - 1) * StrideOf(r);
}

// Whole pixels, for the kernels that take a top row and a step. The copy kernels called with the
// sub-pixel flag need rectangles in 1/16384 pixel instead.
RECT Bounds(const VideoFrameBuffer* r) {
    return RECT{0, 0, r->dib->biWidth, r->dib->biHeight};
}

void Clear(VideoFrameBuffer* r) {
    KwDibSet(r->dib, r->bits, nullptr, r->stride, 0, 0, 0, 0, 0);
    // The zeros are transparent, so the flag has to go up with them; without it a later step could
    // take the buffer for an opaque picture and skip compositing it.
    r->flags |= VFB_ALPHA;
}

// A frame-pool buffer filled with the fill colour (transparent black).
VideoFrameBuffer* Blank(const VideoCompContext* ctx) {
    VideoFrameBuffer* r = Acquire(ctx, ctx->framePool);
    Clear(r);
    return r;
}

// The picture as a buffer of `pool` when it is foreign or of another pixel type.
void IntoPool(const VideoCompContext* ctx, VideoBufferHold* picture, LONG which, bool evenIfSameType = false) {
    VideoBufferPool& pool = Pool(ctx, which);
    if (!*picture) return;
    // A picture that is the cache's own and already has the pool's type and size is left alone,
    // which makes repeated calls cheap. The last argument forces a copy even then.
    if (!evenIfSameType && !((*picture)->flags & VFB_FOREIGN) && TypeOf(picture->Get()) == pool.pixelType &&
        (*picture)->dib->biWidth == pool.width && (*picture)->dib->biHeight == pool.height)
        return;
    // The hold gives its buffer up before the copy and takes the new one after it, so pointers to
    // the old header or bits must not be used past this point.
    VideoFrameBuffer* copy = VideoComp_CopyToPool(&pool, picture->Take(), nullptr, &ctx->entry->failure);
    picture->Reset(copy);
}

// The work pool holds pictures of exactly one size and type: made again when they change (no
// work buffer is held between events).
HRESULT SizeWorkPool(const VideoCompContext* ctx, SIZE size, LONG type) {
    VideoBufferPool& work = Pool(ctx, VIDEOSTREAM_POOL_WORK);
    // The buffer list is tested too, because a pool that was never built can have matching numbers
    // and still hold nothing.
    if (work.width == size.cx && work.height == size.cy && work.pixelType == type && work.buffers) return S_OK;
    // Rebuilding frees the buffers, so it is refused while one is still held. Whoever keeps a work
    // buffer across two events of different size or type makes the second one fail here.
    if (VideoComp_FirstBufferInUse(&work)) return E_FAIL;
    // Read before the list is freed, so that the rebuilt pool gets the same number of buffers; 7
    // when no count was given.
    const LONG hint = work.countHint > 0 ? work.countHint : 7;
    VideoComp_FreeLayerList(&work);
    return VideoComp_BuildLayerList(&work, 0, hint, type, size.cx, size.cy, 0, VideoComp_ReleaseBuffer);
}

bool RectsNear(const RECT& a, const RECT& b) {
    // The rectangles compared are in 1/16384 pixel, so the tolerance covers rounding only: an edge
    // at 11796478 matches 11796480, one at 11796476 does not.
    return std::labs(a.left - b.left) <= 3 && std::labs(a.top - b.top) <= 3 && std::labs(a.right - b.right) <= 3 &&
           std::labs(a.bottom - b.bottom) <= 3;
}

bool Interlaced(LONG order) {
    // Orders 1 and 2 are the two field orders; any other value is treated as progressive, which is
    // why code that has removed the fields sets the order to 0.
    return order == 1 || order == 2;
}

// The format effects and transitions see: twice the rate in field layers.
VideoFormatInfo EffectFormat(const VideoCompContext* ctx) {
    // Works on a copy, so the context's format keeps its rate: 25 frames become 50 for the
    // plug-ins in field modes 2 and 3, where a frame is made as two pictures.
    VideoFormatInfo f = *ctx->format;
    if (ctx->fieldMode == 2 || ctx->fieldMode == 3) f.frameRate *= 2;
    return f;
}

tKWVIDEOIMAGESLOT Slot(const VideoFrameBuffer* r, const VideoFormatInfo* format, LONGLONG time,
                       const RECT* rect = nullptr) {
    // The slot only points at the header, bits, rectangle and format. All of them have to outlive
    // the plug-in call, so callers keep the format in a local variable instead of passing a
    // temporary.
    return tKWVIDEOIMAGESLOT{r->dib, r->bits, rect, r->stride, format, time};
}

// Reads one frame of the event's source into a new work buffer; null when it cannot be read.
VideoFrameBuffer* ReadFrame(const VideoCompContext* ctx, const VideoEventInstance* ev, LONGLONG frame) {
    VideoBufferHold r(Acquire(ctx, VIDEOSTREAM_POOL_WORK));
    // Any answer but S_OK counts as unread, success codes included; the hold then gives the buffer
    // back to the pool. The frame number is not checked here, so callers keep it within the
    // event's range.
    if (ev->source->ReadFrameBits(static_cast<ULONGLONG>(frame), r->dib, r->bits, StrideOf(r.Get())) != S_OK)
        return nullptr;
    // Alpha modes 0 and -1 mean that the source's alpha is not used; every other mode marks the
    // picture as one that may be see-through.
    if (ev->alphaMode != 0 && ev->alphaMode != -1) r->flags |= VFB_ALPHA;
    return r.Take();
}

HRESULT CrossFade(VideoFrameBuffer* dst, double dstWeight, const VideoFrameBuffer* src, double srcWeight) {
    // The result replaces dst. One pixel size is passed for both pictures, so they must be of the
    // same type; callers take both from one pool or bring them into it first.
    const RECT db = Bounds(dst), sb = Bounds(src);
    return KwDibWeightedCrossFade(TopOf(dst), &db, -StrideOf(dst), nullptr, dstWeight, TopOf(src), &sb,
                                  -StrideOf(src), nullptr, srcWeight, BytesPerPixel(dst));
}

HRESULT Fade(const VideoCompContext* ctx, VideoBufferHold* picture, const float colour[4], float amount,
             DWORD flags) {
    // The fade writes in place, and a foreign buffer is not ours to change, so it is copied into
    // the frame pool first.
    if (picture->Get()->flags & VFB_FOREIGN) IntoPool(ctx, picture, ctx->framePool, true);
    const KWDIBPIXEL c{colour[0], colour[1], colour[2], colour[3]};
    // The amount is the share of the colour: 0 leaves the picture as it is, 1 leaves the colour
    // alone.
    const HRESULT hr = KwDibFadeToColor((*picture)->dib, (*picture)->bits, nullptr, (*picture)->stride, &c, amount, 0,
                                        flags);
    if (colour[3] < 1.0f) (*picture)->flags |= VFB_ALPHA;
    return hr;
}

// A transition from A to B into a new frame-pool buffer; a failed one keeps A.
VideoFrameBuffer* Transition(const VideoCompContext* ctx, const VideoFxInstance* fx, LONGLONG time, VideoBufferHold a,
                             VideoBufferHold b) {
    const VideoFormatInfo format = EffectFormat(ctx);
    // Both inputs are held by value, so they go back to their pools on return, except for A when
    // it is handed on after a failure.
    VideoBufferHold out(Acquire(ctx, ctx->framePool));
    const tKWVIDEOIMAGESLOT os = Slot(out.Get(), &format, time), as = Slot(a.Get(), &format, time),
                            bs = Slot(b.Get(), &format, time);
    const HRESULT hr = Plugins().applyTransition(&os, &as, &bs, ctx->layer->effectHost, fx->transform, fx->paramBlend,
                                                 static_cast<ULONG>(fx->cbBlockA), fx->blockA,
                                                 static_cast<ULONG>(fx->cbBlockB), fx->blockB, fx->blend, fx->progress,
                                                 ctx->quality);
    if (FAILED(hr)) return a.Take();
    // The output is see-through if either side was, or if the transition declares that it makes
    // alpha itself.
    if ((a->flags & VFB_ALPHA) || (b->flags & VFB_ALPHA) || (fx->flags & VFX_ALPHA)) out->flags |= VFB_ALPHA;
    return out.Take();
}

// One event, fetched, prepared and placed into a frame-pool buffer, faded by its opacity.
VideoFrameBuffer* PrepareEvent(const VideoCompContext* ctx, const VideoEventInstance* event, bool inTransition,
                               bool applyOpacity, BOOL forceCopy) {
    // A copy, because the field order is overwritten below as the fields are dealt with; the
    // layer's own event must stay unchanged for the next time it is drawn.
    VideoEventInstance ev = *event;
    VideoBufferHold pic;
    if (ev.source) {
        BOOL progressive = FALSE;
        pic.Reset(VideoComp_FetchSourceFrame(ctx, &ev, &progressive));
        // The fetch has already merged the fields while adapting the rate, so the picture must not
        // be deinterlaced a second time.
        if (progressive) ev.sourceFormat.fieldOrder = 0;
    }
    // Decides more than the alpha and field steps: a fetched picture lies in the work pool and may
    // not leave this function, since a held work buffer would block resizing the pool for the next
    // event.
    const bool fetched = static_cast<bool>(pic);  // a work-pool picture of the source
    if (!pic) pic.Reset(Blank(ctx));              // offline or unreadable: black with alpha
    const LONG type = TypeOf(pic.Get()) == static_cast<LONG>(KWPT_DEEP32) ? static_cast<LONG>(KWPT_RGBA32)
                                                                          : TypeOf(pic.Get());
    // True when source and output agree in size and pixel shape, so that nothing has to be scaled.
    // The keep-scale flag rules it out even for equal sizes.
    const bool unscaled = !(ev.flags & VEV_KEEPSCALE) && pic->dib->biWidth == ctx->width &&
                          pic->dib->biHeight == ctx->height &&
                          std::fabs(ev.sourceFormat.pixelAspect - ctx->format->pixelAspect) < 0.0001;
    // Only the two pixel types with an alpha channel that are named here are prepared. Alpha mode
    // 2 is skipped when its three parameters add up to 0 or less.
    const bool prepAlpha = fetched && (type == static_cast<LONG>(KWPT_RGBA32) || type == static_cast<LONG>(KWPT_RGBAFLOAT)) &&
                           !(ev.alphaMode == 2 && ev.alphaParams[0] + ev.alphaParams[1] + ev.alphaParams[2] <= 0);
    const bool interlaced = fetched && Interlaced(ev.sourceFormat.fieldOrder);
    // Field mode 0 leaves the fields as they are. The method constant is non-zero, so in the other
    // modes each interlaced picture is deinterlaced whether or not the event asks for blended
    // fields.
    const bool deinterlace = interlaced && ctx->fieldMode != 0 && (kDeinterlaceMethod != 0 || (ev.flags & VEV_BLENDFIELDS));
    bool fieldSplit = (ev.flags & VEV_SPLITFIELDS) && (ctx->fieldMode == 2 || ctx->fieldMode == 3);
    // Two events without a transition meet in a cross-fade weighted by their opacities instead.
    const float opacity = !applyOpacity ? 1.0f : inTransition ? ev.opacity[1] : ev.opacity[0];
    // A picture as it stands: nothing to change and exactly the output's size, outside the work pool.
    if (!ev.effectCount && !ev.preEffectCount && opacity == 1.0f && unscaled && !forceCopy && !prepAlpha &&
        !deinterlace && !fieldSplit && !fetched)
        return pic.Take();
    if (deinterlace) {
        if (fieldSplit) {
            // An event that asks for split fields gets both fields blended instead of one of them
            // kept. If the kernel refuses the pixel type, the fetched picture goes on unchanged.
            VideoBufferHold blended(Acquire(ctx, VIDEOSTREAM_POOL_WORK));
            const RECT db = Bounds(blended.Get()), sb = Bounds(pic.Get());
            if (SUCCEEDED(KwDibFieldBlend(TopOf(blended.Get()), &db, -StrideOf(blended.Get()), nullptr, TopOf(pic.Get()),
                                          &sb, -StrideOf(pic.Get()), nullptr, BytesPerPixel(pic.Get())))) {
                blended->flags |= pic->flags & VFB_ALPHA;
                pic = std::move(blended);
            }
            // The blend takes the place of the interlace filter, so the filter below is switched
            // off.
            fieldSplit = false;
        } else {
            // The routine takes the picture over and releases it; what comes back is another work
            // buffer.
            pic.Reset(VideoComp_Deinterlace(ctx, pic.Take(), &ev));
        }
        ev.sourceFormat.fieldOrder = 0;
    }
    // Done before placing, while the rows still are the source's rows; once scaled, a row of the
    // output may mix both fields.
    if (fieldSplit) VideoComp_InterlaceFilter(pic.Get(), ctx->fieldMode);
    // Ahead of the effects, so that they see the prepared alpha. It writes in place, which is fine
    // because only fetched work buffers get here.
    if (prepAlpha) VideoComp_PrepAlpha(pic.Get(), &ev);
    if (ev.preEffectCount) {
        // These effects run at the source's size, before scaling, and unconfined; the ones applied
        // after placing see the picture at the output's size.
        IntoPool(ctx, &pic, VIDEOSTREAM_POOL_WORK);
        VideoComp_ApplyEffects(ctx, &pic, ev.preEffects, ev.preEffectCount, &Pool(ctx, VIDEOSTREAM_POOL_WORK), nullptr);
    }
    // At best quality a picture of an unusual type is converted before it is scaled.
    if (ctx->entry->entryFormat.modeInForce >= 4 && !unscaled && !(ev.flags & VEV_POLYGON) &&
        type != static_cast<LONG>(KWPT_RGBA32) && type != static_cast<LONG>(KWPT_RGBAFLOAT))
        IntoPool(ctx, &pic, VIDEOSTREAM_POOL_WORK, true);
    VideoBufferHold placed(Acquire(ctx, ctx->framePool));
    // A result of TRUE means that some pixels of the frame were cleared, so the buffer counts as
    // see-through even when the source is opaque.
    const BOOL borders = VideoComp_PlaceEvent(ctx, placed.Get(), pic.Get(), &ev);
    if (borders || (pic->flags & VFB_ALPHA)) placed->flags |= VFB_ALPHA;
    // Frees the work buffer before the effects run and before the next event, which may need the
    // work pool in another size.
    pic.Reset(nullptr);
    if (ev.effectCount) {
        const RECT frame{0, 0, ctx->width, ctx->height};
        // Rounds outwards to whole pixels so that partly covered edges are included: left 10.5
        // (172032) gives 10, right 20.25 (331776) gives 21. Division rounds negative values
        // towards zero, which does no harm because the next step clips at 0.
        RECT confine{ev.dstRectCopy.left / KWQ14_ONE, ev.dstRectCopy.top / KWQ14_ONE,
                     (ev.dstRectCopy.right + KWQ14_ONE - 1) / KWQ14_ONE,
                     (ev.dstRectCopy.bottom + KWQ14_ONE - 1) / KWQ14_ONE};
        // A picture larger than the frame, or moved partly out of it, would otherwise give effects
        // an area beyond the buffer.
        confine = RECT{std::max(confine.left, frame.left), std::max(confine.top, frame.top),
                       std::min(confine.right, frame.right), std::min(confine.bottom, frame.bottom)};
        VideoComp_ApplyEffects(ctx, &placed, ev.effects, ev.effectCount, &Pool(ctx, ctx->framePool), &confine);
    }
    if (opacity != 1.0f) {
        const float clear[4] = {0, 0, 0, 0};
        // Opacity is done as a fade towards transparent black: an opacity of 0.25 becomes an
        // amount of 0.75. It comes after the effects, so they work on the picture at full
        // strength.
        Fade(ctx, &placed, clear, 1.0f - opacity, ctx->placement & ~KWDIBCOPY_EDGEWHOLE);
        placed->flags |= VFB_ALPHA;
    }
    return placed.Take();
}

}  // namespace

// Levels up to 1 take the lowest sampling mode, 2 and 3 the middle one. Level 4 and up adds the
// bits 0x2000000 and 0x4000000, which VideoComp_CompositeTrack tests to scale a picture before
// compositing it.
DWORD VideoComp_QualityFlags(LONG quality) {
    if (quality <= 1) return kQ14 | 2;
    if (quality >= 4) return kQ14 | 0x6000004;
    return kQ14 | 3;
}

DWORD VideoComp_PlacementFlags(LONG quality) {
    // Whole edge pixels: a picture edge on a pixel boundary is drawn as it is, not feathered
    // into the cleared band beside it.
    if (quality <= 1) return 0x1000002 | KWDIBCOPY_EDGEWHOLE;
    if (quality >= 4) return 0x7000003 | KWDIBCOPY_EDGEWHOLE;
    return 0x1000003 | KWDIBCOPY_EDGEWHOLE;
}

// The frame pool must be built already, as the output size is read from it. The context keeps
// pointers to the entry, the layer and the format, so all three have to stay alive while it is
// used.
void VideoComp_InitContext(VideoCompContext* ctx, tKWVIDEOSTREAM* entry, const VideoLayer* layer, LONG fieldMode,
                           const VideoFormatInfo* format) {
    const LONG quality = entry->entryFormat.modeInForce;
    const VideoBufferPool& frame = entry->pools[VIDEOSTREAM_POOL_FRAME];
    *ctx = VideoCompContext{entry,
                            layer,
                            fieldMode,
                            format ? format : &entry->entryFormat.videoFormat,
                            VideoComp_QualityFlags(quality),
                            VideoComp_PlacementFlags(quality),
                            frame.width,
                            frame.height,
                            VIDEOSTREAM_POOL_FRAME};
    // Float frames have no compositing kernels: a float stream composites its layers in 8-bit
    // buffers of the output-type pool (unused unless an output type is forced), made on demand.
    if (frame.pixelType != static_cast<LONG>(KWPT_RGBAFLOAT)) return;
    VideoBufferPool& out = entry->pools[VIDEOSTREAM_POOL_OUTPUT];
    // Values from 16 to 32 mean that an output type is forced. The output pool is then in use for
    // that purpose and is not rebuilt here.
    const LONG forced = entry->entryFormat.overlayPixelFormat;
    const bool ready = out.buffers && out.pixelType == static_cast<LONG>(KWPT_RGBA32) && out.width == frame.width &&
                       out.height == frame.height;
    // A pool that does not fit is replaced only when no output type is forced and none of its
    // buffers is held; otherwise the context stays with the frame pool.
    if (!ready && (forced < 16 || forced > 32) && !VideoComp_FirstBufferInUse(&out)) {
        // Compositing needs several buffers at once, so the count is raised to at least 10: a hint
        // of 6 gives 10, a hint of 14 stays 14.
        const LONG hint = out.countHint > 0 ? out.countHint : 4;
        VideoComp_FreeLayerList(&out);
        if (FAILED(VideoComp_BuildLayerList(&out, 0, hint > 10 ? hint : 10, KWPT_RGBA32, frame.width, frame.height, 0,
                                            VideoComp_ReleaseBuffer)))
            return;
    }
    // Tested again on the pool itself because there are several ways to get here: it fitted from
    // the start, it was just rebuilt, or the rebuild was not allowed.
    if (out.buffers && out.pixelType == static_cast<LONG>(KWPT_RGBA32) && out.width == frame.width &&
        out.height == frame.height)
        ctx->framePool = VIDEOSTREAM_POOL_OUTPUT;
}

// Null brings the kernel's calls back. The table is not copied, so the caller keeps it alive until
// another one is installed and no frame is still using it.
void VideoComp_SetPluginCalls(const VideoPluginCalls* calls) {
    g_pluginCalls = calls;
}

// Picks one of three ways by comparing speed * source rate with the output rate: several frames
// blended when the source is faster, two frames or two fields mixed when it is slower, a single
// read otherwise. The result is a work buffer, or null when nothing could be read, for which the
// caller puts in a blank frame.
VideoFrameBuffer* VideoComp_FetchSourceFrame(const VideoCompContext* ctx, const VideoEventInstance* ev,
                                             BOOL* progressive) {
    // Set first, so that each early return leaves a defined answer.
    if (progressive) *progressive = FALSE;
    if (!ev->source) return nullptr;
    const LONG type = ev->sourcePixelType ? ev->sourcePixelType : static_cast<LONG>(KWPT_RGBA32);
    // Fails while a work buffer from an earlier event is still held, so events have to be prepared
    // one after the other.
    if (FAILED(SizeWorkPool(ctx, ev->sourceSize, type))) return nullptr;
    const double srcRate = ev->sourceFormat.frameRate;
    const double outRate = ctx->format->frameRate > 0 ? ctx->format->frameRate
                                                      : ctx->entry->entryFormat.effectiveFrameRate;
    // Resampling needs the event's flag and two usable rates; a source rate of exactly 1000 turns
    // it off, and the frame at the position is shown.
    const bool resample = (ev->flags & VEV_RESAMPLE) && srcRate != 1000 && srcRate > 0 && outRate > 0;
    // The end is exclusive. Without one only the frame at the position counts as present, so there
    // is no later frame to mix in.
    const LONGLONG end = ev->endFrame > 0 ? ev->endFrame : ev->sourceFrame + 1;

    // More source frames than output frames: the frames inside one output frame, blended (the
    // blend knows 32-bit pixels only; other sources show the frame at the position).
    const bool blendable = type == static_cast<LONG>(KWPT_RGBA32) || type == static_cast<LONG>(KWPT_DEEP32);
    if (resample && blendable && ev->speed * srcRate > outRate) {
        // This set is shared by all events of the stream, so its keys are cleared first; otherwise
        // pictures of another event could be taken for frames of this one.
        VideoFrameSet* set = &ctx->entry->frameSets[1];
        VideoComp_ClearFrameKeys(set);
        set->shape = VFS_BOX;
        set->pixelType = type;
        // The window is the source time that one output frame covers, in seconds: at speed 1 and
        // 25 output frames it is 0.04 s, which is 2.4 frames of a 60-frame source.
        if (FAILED(VideoComp_ResizeFrameSet(set, ev->speed / outRate, srcRate, ev->sourceFormat.fieldOrder,
                                            &ev->sourceSize)))
            return nullptr;
        // The position in units of 100 ns: frame 30 with fraction 0.5 at 25 frames per second is
        // 1.22 s, or 12200000, before the field offset is added.
        const LONGLONG t =
            static_cast<LONGLONG>(std::llround((static_cast<double>(ev->sourceFrame) + ev->fraction) / srcRate * 1e7)) +
            ev->fieldOffset;
        LONGLONG list[kVideoFrameSetSlots];
        LONG count = 0;
        VideoComp_BlurFrameList(set, t, list, &count);
        for (LONG i = 0; i < count; ++i) {
            // The window can reach past either end of the source; those frames are left out, and
            // so are frames that cannot be read. The blend works with what was stored.
            if (list[i] < 0 || list[i] >= end) continue;
            VideoBufferHold one(ReadFrame(ctx, ev, list[i]));
            if (one) VideoComp_StoreBlurFrame(set, one->dib, one->bits, one->stride, list[i]);
        }
        VideoBufferHold out(Acquire(ctx, VIDEOSTREAM_POOL_WORK));
        if (FAILED(VideoComp_BlendFrameSet(set, out->dib, out->bits, out->stride, t, nullptr))) return nullptr;
        if (ev->alphaMode != 0 && ev->alphaMode != -1) out->flags |= VFB_ALPHA;
        return out.Take();
    }

    VideoBufferHold current(ReadFrame(ctx, ev, ev->sourceFrame));
    if (!current) return nullptr;
    // Fewer source frames than output frames: the two around the position, cross-faded.
    if (resample && ev->fraction != 0 && ev->speed * srcRate < outRate) {
        // For interlaced sources the time between two frames is split in two: up to a fraction of
        // 0.5 the position lies between the two fields of the current frame, beyond it between the
        // second field and the next frame's first.
        const LONG order = ev->sourceFormat.fieldOrder;
        double fraction = ev->fraction;
        if (!Interlaced(order) || fraction > 0.5) {
            // At the end of the event the last frame is repeated: with an end of 100, frame 99 is
            // mixed with itself and stays as it is. Should the second read fail, the current frame
            // is used alone.
            const LONGLONG nextFrame = std::min(ev->sourceFrame + 1, end - 1);
            VideoBufferHold next(ReadFrame(ctx, ev, nextFrame));
            if (next) {
                if (Interlaced(order)) {
                    const RECT whole{0, 0, current->dib->biWidth * KWQ14_ONE, current->dib->biHeight * KWQ14_ONE};
                    // Source and destination are the same buffer: one field is kept and the other
                    // rebuilt from it. The two calls keep opposite fields, so the later one of
                    // this frame meets the earlier one of the next.
                    KwDibCopyInterlace(current->dib, current->bits, &whole, current->stride, current->dib,
                                       current->bits, &whole, current->stride, order != 1 ? 1 : 0, kQ14 | 3);
                    KwDibCopyInterlace(next->dib, next->bits, &whole, next->stride, next->dib, next->bits, &whole,
                                       next->stride, order == 1 ? 1 : 0, kQ14 | 3);
                    // Stretches the second half to the whole range: 0.75 becomes 0.5, and just
                    // above 0.5 the current frame's field has nearly all the weight.
                    fraction = (fraction - 0.5) * 2;
                }
                CrossFade(current.Get(), 1 - fraction, next.Get(), fraction);
            }
        } else {
            VideoBufferHold blended(Acquire(ctx, VIDEOSTREAM_POOL_WORK));
            // The first half is stretched in the same way, so a fraction of 0.25 gives both fields
            // equal weight. A pixel type the blend does not know leaves the current frame as it
            // was read.
            if (SUCCEEDED(VideoComp_FieldLineBlend(blended.Get(), current.Get(), 2 * fraction, order))) {
                blended->flags |= current->flags & VFB_ALPHA;
                current = std::move(blended);
            }
        }
        // Tells the caller to treat the picture as progressive, which keeps it from being
        // deinterlaced after the mix.
        if (progressive) *progressive = TRUE;
    }
    return current.Take();
}

// Moves from one field to the other inside a single frame. At x = 0 the rows of one field stay and
// the other rows are averaged from their neighbours; at x = 1 it is the other way round. dst and
// src must be different buffers, because each row reads the source rows above and below it.
HRESULT VideoComp_FieldLineBlend(VideoFrameBuffer* dst, const VideoFrameBuffer* src, double x, LONG fieldOrder) {
    // The loop works on bytes, four to a pixel, so pictures with any other layout are refused
    // before anything is written.
    if (BytesPerPixel(src) != 4 || BytesPerPixel(dst) != 4 || src->dib->biBitCount != 32) return E_NOTIMPL;
    const LONG w = std::min(src->dib->biWidth, dst->dib->biWidth), h = std::min(src->dib->biHeight, dst->dib->biHeight);
    // Chooses which rows count as the first field: with order 1 the even rows, counted from the
    // top, fade out as x grows and the odd ones fade in; with other orders the roles are swapped.
    const LONG k = fieldOrder != 1 ? 1 : 0;
    // Weights of a row's own pixels, in 1/16384; what is left is shared equally by the rows above
    // and below. With x = 0.5 both weights are 8192, so an own value of 50 between 100 and 200
    // gives (300 * 4096 + 8192 * 50) / 16384 = 100.
    const LONG hOdd = static_cast<LONG>(x * 16384), hEven = static_cast<LONG>((1 - x) * 16384);
    const BYTE* sTop = TopOf(src);
    BYTE* dTop = TopOf(dst);
    const LONG ss = StrideOf(src), ds = StrideOf(dst);
    for (LONG y = 0; y < h; ++y) {
        const BYTE* p = sTop - static_cast<ptrdiff_t>(y) * ss;
        // The rows run bottom-up, so the row above lies at a higher address. The first and last
        // rows have one neighbour missing and use themselves in its place.
        const BYTE* q = y > 0 ? p + ss : p;
        const BYTE* r = y + 1 < h ? p - ss : p;
        BYTE* out = dTop - static_cast<ptrdiff_t>(y) * ds;
        const LONGLONG hw = ((y + k) & 1) ? hOdd : hEven;
        for (LONG i = 0; i < 4 * w; ++i)
            out[i] = static_cast<BYTE>(((q[i] + r[i]) * (16384 - hw) / 2 + hw * p[i]) / 16384);
    }
    return S_OK;
}

// Takes the picture over: it is released on return and the result is a new work buffer of the same
// size, so the pool needs two free buffers during the call.
VideoFrameBuffer* VideoComp_Deinterlace(const VideoCompContext* ctx, VideoFrameBuffer* picture,
                                        const VideoEventInstance* ev) {
    VideoBufferHold src(picture);
    VideoBufferHold out(Acquire(ctx, VIDEOSTREAM_POOL_WORK));
    const LONG order = ev->sourceFormat.fieldOrder, outOrder = ctx->format->fieldOrder;
    const RECT db = Bounds(out.Get()), sb = Bounds(src.Get());
    // The kernels' field blend knows 32-bit and float pixels; other pictures keep a field instead.
    const bool blend = (kDeinterlaceMethod == 1 && ctx->fieldMode == 1) || (ev->flags & VEV_BLENDFIELDS);
    if (!blend || FAILED(KwDibFieldBlend(TopOf(out.Get()), &db, -StrideOf(out.Get()), nullptr, TopOf(src.Get()), &sb,
                                         -StrideOf(src.Get()), nullptr, BytesPerPixel(src.Get())))) {
        // Says which field survives. Field mode 1 goes by the source's order alone. Modes 2 and 3
        // compare it with the output's order and come out opposite: with source order 1 and output
        // order 2, mode 2 gives 0 and mode 3 gives 1, so the two pictures of a frame show
        // different fields.
        LONG keep = 1;
        if (ctx->fieldMode == 1) keep = order == 1;
        if (ctx->fieldMode == 2) keep = order == outOrder;
        if (ctx->fieldMode == 3) keep = order != outOrder;
        const RECT whole{0, 0, src->dib->biWidth * KWQ14_ONE, src->dib->biHeight * KWQ14_ONE};
        KwDibCopyInterlace(out->dib, out->bits, &whole, out->stride, src->dib, src->bits, &whole, src->stride, keep,
                           kQ14 | 3);
    }
    // Only the alpha mark moves over; the other flags describe the old buffer and not its pixels.
    out->flags |= src->flags & VFB_ALPHA;
    return out.Take();
}

HRESULT VideoComp_InterlaceFilter(VideoFrameBuffer* picture, LONG fieldMode) {
    // Filters in place, so the buffer must be one that may be written. The mode only selects the
    // field, and it is called for modes 2 and 3.
    return KwDibInterlaceFilter(TopOf(picture), picture->dib->biWidth, picture->dib->biHeight, -StrideOf(picture),
                                nullptr, fieldMode == 2, BytesPerPixel(picture));
}

HRESULT VideoComp_PrepAlpha(VideoFrameBuffer* picture, const VideoEventInstance* ev) {
    const HRESULT hr = KwDibPrepAlpha(TopOf(picture), picture->dib->biWidth, picture->dib->biHeight, -StrideOf(picture),
                                      nullptr, ev->alphaMode, ev->alphaParams, BytesPerPixel(picture));
    // The flag follows the mode and not what it was before: for modes 0 and -1 a mark set earlier
    // is taken away, so the picture counts as opaque from here on.
    if (ev->alphaMode != 0 && ev->alphaMode != -1)
        picture->flags |= VFB_ALPHA;
    else
        picture->flags &= ~VFB_ALPHA;
    return hr;
}

// Runs the chain in order, each effect working on the result of the one before. The hold may end
// up with another buffer than it came with, so callers must not keep pointers into the old one. An
// empty chain or an empty hold counts as success.
HRESULT VideoComp_ApplyEffects(const VideoCompContext* ctx, VideoBufferHold* picture, const VideoFxInstance* effects,
                               LONG count, VideoBufferPool* pool, const RECT* confine) {
    if (!effects || count <= 0 || !*picture) return S_OK;
    const VideoFormatInfo format = EffectFormat(ctx);
    for (LONG i = 0; i < count; ++i) {
        const VideoFxInstance& fx = effects[i];
        // Plug-ins get pictures of the pool's pixel type, and an in-place effect writes into its
        // input, so a foreign buffer or one of another type is copied first.
        if (TypeOf(picture->Get()) != pool->pixelType || ((*picture)->flags & VFB_FOREIGN)) {
            VideoFrameBuffer* copy = VideoComp_CopyToPool(pool, picture->Take(), nullptr, &ctx->entry->failure);
            picture->Reset(copy);
        }
        VideoBufferHold made;
        VideoFrameBuffer* out = picture->Get();
        if (!fx.inPlace) {
            // Input and output exist side by side here, so an effect that is not in place needs a
            // second free buffer in the pool.
            made.Reset(VideoComp_AcquireBuffer(pool, TRUE, &ctx->entry->failure));
            out = made.Get();
            if (confine) {
                // Outside the confined area the output keeps the picture.
                KwDibCopy(out->dib, out->bits, nullptr, out->stride, (*picture)->dib, (*picture)->bits, nullptr,
                          (*picture)->stride, 3);
            }
        }
        const tKWVIDEOIMAGESLOT os = Slot(out, &format, fx.time, confine);
        // An in-place effect gets an input slot without a picture, but with format and time filled
        // in; its real input is what already lies in the output.
        const tKWVIDEOIMAGESLOT is = fx.inPlace ? tKWVIDEOIMAGESLOT{nullptr, nullptr, nullptr, 0, &format, fx.time}
                                                : Slot(picture->Get(), &format, fx.time, confine);
        const HRESULT hr = Plugins().applyFilter(&os, &is, ctx->layer->effectHost, fx.transform, fx.paramBlend,
                                                 static_cast<ULONG>(fx.cbBlockA), fx.blockA,
                                                 static_cast<ULONG>(fx.cbBlockB), fx.blockB, fx.blend, fx.progress,
                                                 FALSE, ctx->quality);
        // Stops the chain: later effects are not run, and a separate output buffer goes back to
        // the pool.
        if (FAILED(hr)) return hr;  // the picture so far stays
        if (made) {
            // A fresh output knows nothing of its input's transparency, so the mark is carried
            // over before the new buffer replaces the old one.
            made->flags |= (*picture)->flags & VFB_ALPHA;
            *picture = std::move(made);
        }
        if (fx.flags & VFX_ALPHA) (*picture)->flags |= VFB_ALPHA;
    }
    return S_OK;
}

// Clears what the picture will not fully cover and says whether there was anything to clear. The
// area inside is left as it was, so the caller has to draw over it.
BOOL VideoComp_FillBorders(VideoFrameBuffer* frame, const RECT* r) {
    const LONG w = frame->dib->biWidth, h = frame->dib->biHeight;
    // Shifting rounds down for negative values too, where division would round towards zero. The
    // near edges are rounded up and the far ones down, so partly covered pixels belong to the
    // cleared bands: a top of 10.5 gives 11, and row 10 is cleared before the picture's edge is
    // drawn over it.
    auto ceilPx = [](LONG v) { return static_cast<LONG>((static_cast<long long>(v) + KWQ14_ONE - 1) >> 14); };
    auto floorPx = [](LONG v) { return static_cast<LONG>(static_cast<long long>(v) >> 14); };
    const LONG top = ceilPx(r->top), bottom = floorPx(r->bottom), left = ceilPx(r->left), right = floorPx(r->right);
    // The upper and lower bands take the full width and the side bands only the rows between them,
    // so no pixel is filled twice when the picture lies inside the frame.
    const RECT bands[4] = {{0, 0, w, top}, {0, bottom, w, h}, {0, top, left, bottom}, {right, top, w, bottom}};
    BOOL filled = FALSE;
    for (const RECT& band : bands)
        if (band.right > band.left && band.bottom > band.top) {
            KwDibFillRect(frame->dib, frame->bits, &band, frame->stride, &kClear, 0);
            filled = TRUE;
        }
    return filled;
}

// Answers TRUE when the frame may hold cleared pixels, which the caller turns into the alpha mark.
// The frame comes with undefined content, so each path has to write all of it.
BOOL VideoComp_PlaceEvent(const VideoCompContext* ctx, VideoFrameBuffer* frame, const VideoFrameBuffer* picture,
                          const VideoEventInstance* ev) {
    if ((ev->flags & VEV_POLYGON) && ev->polygon && ev->polygon->nVertices >= 3) {
        KW3DPOLY polygon = *ev->polygon;  // drawing scales its texture coordinates in place
        // A polygon can leave any part of the frame uncovered, so all of it is cleared instead of
        // working out bands.
        Clear(frame);
        VideoComp_PlacePolygon(&ctx->entry->rasteriser, frame->dib, frame->bits, frame->stride, picture->dib,
                               picture->bits, picture->stride, &polygon, ev->texelScale[0], ev->texelScale[1],
                               ctx->placement);
        return TRUE;
    }
    // Bands and picture together cover the whole frame, which saves a full clear when the picture
    // fills it.
    const BOOL borders = VideoComp_FillBorders(frame, &ev->dstRect);
    const RECT& s = ev->srcRect;
    if (s.right > s.left && s.bottom > s.top) {
        KwDibCopy(frame->dib, frame->bits, &ev->dstRect, frame->stride, picture->dib, picture->bits, &s,
                  picture->stride, ctx->placement);
    } else {
        // With an empty source area there is nothing to draw, and the part inside the bands would
        // keep old pixels.
        Clear(frame);
        return TRUE;
    }
    return borders;
}

HRESULT VideoComp_CompositeTrack(const VideoCompContext* ctx, VideoFrameBuffer* acc, const VideoFrameBuffer* pic,
                                 const VideoTrackEntry* track, const VideoTrackMotion* motion) {
    // The lookup wants a pointer to a GUID while the track is read-only, so it is given a local
    // copy.
    GUID id = track->compositorId;
    const tKWCOMPOSITEPARAMS params{16, track->compositeMode, track->opacity,
                                    track->compositeMode == KWCOMPOSITE_OVERLAY ? KwOverlay_GetCompositor(&id)
                                                                                : nullptr};
    // A track with a quad is placed by the rasteriser alone; its destination rectangle is not
    // looked at.
    if (motion && (motion->flags & VMOTION_QUAD)) {
        const HRESULT hr = VideoComp_DrawQuad(&ctx->entry->rasteriser, acc->dib, acc->bits, acc->stride, pic->dib,
                                              pic->bits, pic->stride, &motion->quad, &params, ctx->quality);
        return FAILED(hr) ? hr : S_OK;
    }
    const RECT& d = track->dstRect;
    // The rectangle is in 1/16384 pixel and the picture in pixels, hence the factor: a picture 720
    // wide fits a rectangle 11796480 wide without scaling.
    const bool sizeDiffers = (d.right - d.left) != pic->dib->biWidth * KWQ14_ONE ||
                             (d.bottom - d.top) != pic->dib->biHeight * KWQ14_ONE;
    if ((ctx->quality & 0x2000000) || ((ctx->quality & 0x4000000) && sizeDiffers)) {
        // Scaled into a buffer of the frame's size first, then composited area for area.
        VideoBufferHold temp(Acquire(ctx, ctx->framePool));
        // The scaled picture may cover only a part of the buffer, and the rest must not show what
        // was there before.
        Clear(temp.Get());
        KwDibCopy(temp->dib, temp->bits, &d, temp->stride, pic->dib, pic->bits, nullptr, pic->stride,
                  ctx->quality | KWDIBCOPY_EDGEWHOLE);
        const LONG wq = ctx->width * KWQ14_ONE, hq = ctx->height * KWQ14_ONE;
        // After the copy the buffer matches the frame pixel for pixel, so the same rectangle
        // serves both sides, and it has to stay inside them: a left edge of -16384 becomes 0.
        const RECT clipped{std::clamp<LONG>(d.left, 0, wq), std::clamp<LONG>(d.top, 0, hq), std::clamp<LONG>(d.right, 0, wq),
                           std::clamp<LONG>(d.bottom, 0, hq)};
        // A track that lies wholly outside the frame draws nothing, and that is not an error.
        if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return S_OK;
        return KwDibComposite(acc->dib, acc->bits, &clipped, acc->stride, temp->dib, temp->bits, &clipped, temp->stride,
                              &params, ctx->quality);
    }
    return KwDibComposite(acc->dib, acc->bits, &d, acc->stride, pic->dib, pic->bits, nullptr, pic->stride, &params,
                          ctx->quality);
}

// Puts one track onto the frame or group built so far. An empty target is made first, even when
// there is no picture, and the picture is released at the end whether or not the drawing worked.
HRESULT VideoComp_DrawTrack(const VideoCompContext* ctx, VideoBufferHold* acc, VideoBufferHold* pic,
                            const VideoTrackEntry* track, const VideoTrackMotion* motion) {
    if (!*acc) acc->Reset(Blank(ctx));
    // The target may be a picture taken over as it was from an earlier track; it has to be a
    // buffer of our own pool before anything is drawn into it.
    IntoPool(ctx, acc, ctx->framePool);
    if (!*pic) return S_OK;
    // Type and ownership are all that matters here: a picture of another size may stay, since
    // compositing scales it into the track's rectangle.
    if (TypeOf(pic->Get()) != Pool(ctx, ctx->framePool).pixelType || ((*pic)->flags & VFB_FOREIGN))
        IntoPool(ctx, pic, ctx->framePool, true);
    HRESULT hr = S_OK;
    // Decorations go in first and therefore lie beneath the track's picture. If they fail, the
    // picture is not drawn either.
    if (motion && motion->decorationCount > 0)
        hr = VideoComp_DrawDecorations(ctx->entry, acc->Get(), (*pic)->dib, (*pic)->bits, (*pic)->stride, track,
                                       motion, ctx->quality);
    if (SUCCEEDED(hr)) hr = VideoComp_CompositeTrack(ctx, acc->Get(), pic->Get(), track, motion);
    pic->Reset(nullptr);
    return hr;
}

VideoFrameBuffer* VideoComp_CompositeEvents(const VideoCompContext* ctx, const VideoEventInstance* events, LONG count,
                                            const VideoFxInstance* transition, LONGLONG transitionTime,
                                            BOOL forceCopy) {
    // The results live in a fixed array, so further events are ignored.
    count = std::min<LONG>(count, kVideoGroupEvents);
    if (count <= 0) return nullptr;
    VideoBufferHold results[kVideoGroupEvents];
    for (LONG i = 0; i < count; ++i)
        results[i].Reset(PrepareEvent(ctx, &events[i], transition != nullptr, transition != nullptr || count == 1,
                                      forceCopy || count > 1));
    if (count == 2) {
        if (transition)
            return Transition(ctx, transition, transitionTime, std::move(results[0]), std::move(results[1]));
        // Without a transition the second takes the first in by their opacities.
        IntoPool(ctx, &results[1], ctx->framePool);
        IntoPool(ctx, &results[0], ctx->framePool);
        // The weights are the two events' opacities and are not adjusted to add up to 1. That is
        // why neither was faded while being prepared.
        CrossFade(results[1].Get(), events[1].opacity[0], results[0].Get(), events[0].opacity[0]);
        results[1]->flags |= results[0]->flags & VFB_ALPHA;
        return results[1].Take();
    }
    if (transition) {
        // A transition at the start or end of a lone event needs a partner, and transparent black
        // stands in for it: the event is side B when it enters and side A when it leaves.
        VideoBufferHold black(Blank(ctx));
        if (events[0].flags & VEV_ENTERSB)
            return Transition(ctx, transition, transitionTime, std::move(black), std::move(results[0]));
        return Transition(ctx, transition, transitionTime, std::move(results[0]), std::move(black));
    }
    return results[0].Take();
}

// Group B is only made when group A gave a picture, and without a result from B the first group is
// shown at full strength.
VideoFrameBuffer* VideoComp_CompositeGroups(const VideoCompContext* ctx, const VideoTrackEntry* track, BOOL forceCopy) {
    if (track->eventCount <= 0) return nullptr;
    // The cross-fade writes into group A's picture, so it must be a buffer of our own.
    if (track->groupBCount > 0) forceCopy = TRUE;
    VideoBufferHold a(VideoComp_CompositeEvents(ctx, track->events, track->eventCount, track->transition,
                                                track->transitionTime, forceCopy));
    if (track->groupBCount <= 0 || !a) return a.Take();
    VideoBufferHold b(VideoComp_CompositeEvents(ctx, track->groupB, track->groupBCount, nullptr, 0, forceCopy));
    if (!b) return a.Take();
    IntoPool(ctx, &a, ctx->framePool);
    IntoPool(ctx, &b, ctx->framePool);
    // The share of group B: a weight of 0.25 mixes three quarters of A with one quarter of B.
    const double w = track->groupWeight;
    CrossFade(a.Get(), 1 - w, b.Get(), w);
    a->flags |= b->flags & VFB_ALPHA;
    return a.Take();
}

// Goes through the entries from the bottom up. Plain tracks go straight onto the accumulated
// frame; children collect in a group, which their parent masks, treats and then puts onto the
// frame. A first child has to come before its siblings and the parent after them.
HRESULT VideoComp_CompositeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, const VideoLayer* layer, LONG fieldMode,
                                 const VideoFormatInfo* format, BOOL forceCopy) {
    VideoCompContext ctx;
    VideoComp_InitContext(&ctx, entry, layer, fieldMode, format);
    VideoBufferHold acc, group;
    if (layer->entryCount > 1) forceCopy = TRUE;
    for (LONG i = 0; i < std::min<LONG>(layer->entryCount, kVideoMaxEntries); ++i) {
        const VideoTrackEntry& te = layer->entries[i];
        // The motion of the track: its own record, or what the motion source gives.
        const VideoTrackMotion* motion = te.motion;
        if (!motion) motion = VideoComp_MotionOf(layer, i);
        const bool moving = ((te.flags & VTE_MOTION) || motion) && motion && (motion->flags & VMOTION_QUAD);
        VideoBufferHold pic(VideoComp_CompositeGroups(&ctx, &te, forceCopy));
        const float fade[4] = {te.fadeColour[0], te.fadeColour[1], te.fadeColour[2], te.fadeColour[3]};
        // A parent's effects and fade are meant for the whole group, so they wait until the group
        // is complete.
        if (!(te.flags & VTE_PARENT)) {
            // Effects and fades can show something even where the track has no event, so they get
            // a blank frame to work on.
            if (!pic && (te.trackEffectCount > 0 || te.fadeAmount != 0)) pic.Reset(Blank(&ctx));
            if (te.trackEffectCount > 0)
                VideoComp_ApplyEffects(&ctx, &pic, te.trackEffects, te.trackEffectCount,
                                       &entry->pools[ctx.framePool], nullptr);
            if (pic && te.fadeAmount != 0) Fade(&ctx, &pic, fade, te.fadeAmount, 3);
        }
        // Such a picture hides whatever lies beneath it, so it can become the frame or the group
        // itself and save a composite.
        const bool opaqueExact = pic && te.opacity == 1.0f &&
                                 (te.compositeMode == KWCOMPOSITE_OVER || te.compositeMode == KWCOMPOSITE_OVERADD) &&
                                 !(pic->flags & VFB_ALPHA);
        const bool fullFrame = !moving && RectsNear(te.dstRect, RECT{0, 0, ctx.width * KWQ14_ONE,
                                                                      ctx.height * KWQ14_ONE});
        // Motion without a quad is passed on only for its decorations; otherwise the track is
        // drawn by its plain rectangle.
        const VideoTrackMotion* drawMotion = moving ? motion : (motion && motion->decorationCount ? motion : nullptr);
        // A track that cannot be drawn (a failed composite, an unmade rasteriser) is missing
        // from the frame; the others still are.
        if (te.flags & VTE_FIRSTCHILD) {
            // Starts a new group and drops what an earlier one without a parent may have left.
            group.Reset(nullptr);
            if (pic && fullFrame && opaqueExact && !(pic->flags & VFB_FOREIGN) &&
                TypeOf(pic.Get()) == entry->pools[ctx.framePool].pixelType)
                group = std::move(pic);
            else
                VideoComp_DrawTrack(&ctx, &group, &pic, &te, drawMotion);
        } else if (te.flags & VTE_PARENT) {
            // A parent without children still runs, on an empty group, so that its own effects can
            // show.
            if (!group) group.Reset(Blank(&ctx));
            // The parent's own picture works as a mask: it is multiplied into the group, which can
            // turn parts of it transparent, so the group is marked as having alpha afterwards.
            if (pic) {
                VideoComp_ApplyEffects(&ctx, &pic, te.parentEffects, te.parentEffectCount,
                                       &entry->pools[ctx.framePool], nullptr);
                IntoPool(&ctx, &pic, ctx.framePool);
                const tKWCOMPOSITEPARAMS multiply{16, KWCOMPOSITE_MULTIPLY, 1.0f, nullptr};
                KwDibComposite(group->dib, group->bits, nullptr, group->stride, pic->dib, pic->bits, nullptr,
                               pic->stride, &multiply, 0x1000003);
                group->flags |= VFB_ALPHA;
                pic.Reset(nullptr);
            }
            VideoComp_ApplyEffects(&ctx, &group, te.trackEffects, te.trackEffectCount,
                                   &entry->pools[ctx.framePool], nullptr);
            if (te.fadeAmount != 0) Fade(&ctx, &group, fade, te.fadeAmount, 3);
            // Drawing also empties the group, so children of the next parent cannot end up on top
            // of these.
            VideoComp_DrawTrack(&ctx, &acc, &group, &te, drawMotion);
        } else if (te.flags & VTE_CHILD) {
            VideoComp_DrawTrack(&ctx, &group, &pic, &te, drawMotion);
        } else if (!acc && pic && fullFrame && opaqueExact) {
            // The lowest visible picture is taken over without being copied. If a later track is
            // drawn onto it, VideoComp_DrawTrack first brings it into the pool.
            acc = std::move(pic);
        } else {
            VideoComp_DrawTrack(&ctx, &acc, &pic, &te, drawMotion);
        }
    }
    if (layer->effectCount > 0) {
        if (!acc) acc.Reset(Blank(&ctx));
        VideoComp_ApplyEffects(&ctx, &acc, layer->effects, layer->effectCount, &entry->pools[ctx.framePool],
                               nullptr);
    }
    if (!acc) acc.Reset(Blank(&ctx));
    // The caller gets a buffer of our own pool with its rows in the usual direction; a borrowed or
    // flipped picture is copied for that.
    if ((acc->flags & VFB_FOREIGN) || acc->stride < 0) IntoPool(&ctx, &acc, ctx.framePool, true);
    *out = std::move(acc);
    // Success even when single tracks or effects failed: their results are not passed on, and the
    // frame shows what could be drawn.
    return S_OK;
}

// Decides whether the source's frame can stand for the finished one. Each feature that would
// change a pixel rules it out, so a new feature of tracks or events needs a test here as well, or
// it will be lost on such frames.
BOOL VideoComp_CanPassThrough(const VideoLayer* layer, const tKWVIDEOSTREAM* entry, LONG fieldOrder) {
    if (!layer || !entry || layer->effectCount > 0 || layer->entryCount != 1) return FALSE;
    const VideoTrackEntry& te = layer->entries[0];
    const RECT full{0, 0, entry->pools[VIDEOSTREAM_POOL_FRAME].width * KWQ14_ONE,
                    entry->pools[VIDEOSTREAM_POOL_FRAME].height * KWQ14_ONE};
    if ((te.flags & VTE_MOTION) || te.eventCount != 1 || te.groupBCount > 0 || te.trackEffectCount > 0 ||
        te.opacity != 1.0f || (te.compositeMode != 0 && te.compositeMode != 4) || te.fadeAmount != 0 || te.motion ||
        te.transition || !RectsNear(te.dstRect, full) || !RectsNear(te.dstRect, te.events[0].dstRect))
        return FALSE;
    const VideoEventInstance& ev = te.events[0];
    if ((ev.flags & (VEV_KEEPSCALE | VEV_RESAMPLE | VEV_SPLITFIELDS)) || ev.effectCount || ev.preEffectCount ||
        ev.opacity[0] != 1.0f || ev.afterPixelType != 0 || !ev.source)
        return FALSE;
    // A negative order means that the caller does not mind the fields; otherwise the source's
    // order must equal the wanted one, since nothing converts it on this path.
    return fieldOrder < 0 || ev.sourceFormat.fieldOrder == fieldOrder;
}

// Null means that the caller has to composite the frame the normal way, whether the layer does not
// qualify, no pool fits the target or the read failed.
VideoFrameBuffer* VideoComp_PassThroughFrame(const VideoLayer* layer, tKWVIDEOSTREAM* entry,
                                             const BITMAPINFOHEADER* target) {
    if (!VideoComp_CanPassThrough(layer, entry, target ? entry->entryFormat.videoFormat.fieldOrder : -1)) return nullptr;
    const VideoEventInstance& ev = layer->entries[0].events[0];
    // The pool whose buffers are of the wanted format: the frame pool, or the output-type pool.
    VideoBufferPool* pool = &entry->pools[VIDEOSTREAM_POOL_FRAME];
    if (target) {
        auto fits = [&](const VideoBufferPool& p) {
            // A negative height in the header only marks a top-down picture, so the sizes are
            // compared without the sign.
            return p.width == target->biWidth && p.height == std::labs(target->biHeight) &&
                   p.pixelType == static_cast<LONG>(KwGetPixelType(target));
        };
        if (!fits(*pool)) pool = fits(entry->pools[VIDEOSTREAM_POOL_OUTPUT]) ? &entry->pools[VIDEOSTREAM_POOL_OUTPUT]
                                                                             : nullptr;
        if (!pool) return nullptr;
    }
    // The source decodes straight into the buffer at its size (the event fills the frame).
    VideoBufferHold r(VideoComp_AcquireBuffer(pool, TRUE, &entry->failure));
    const LONG stride = KwDibGetStride(r->dib, r->stride);
    // A stride of 0 means there is no usable row size. In both cases the buffer goes back to its
    // pool through the hold.
    if (stride == 0 || ev.source->ReadFrameBits(static_cast<ULONGLONG>(ev.sourceFrame), r->dib, r->bits, stride) != S_OK)
        return nullptr;
    if (target) r->flags |= VFB_DEVICE;
    return r.Take();
}

LONG VideoComp_PassThroughCompressed(const VideoLayer*, tKWVIDEOSTREAM*, void*, LONG, LONG) {
    // The readers hand out decoded frames only: nothing compressed to pass on.
    return 1;
}
