// Compositing of one layer as this system has it: the layer's one event read from its source
// into a buffer of the work pool and placed into a frame-pool buffer, with black, transparent
// bands where the picture does not reach. Effects, blends and transitions come later.
#include <cstring>

#include "app/video/trackmotion.h"
#include "app/video/videorender.h"
#include "kernel/imaging/kwdibops.h"

namespace {

constexpr DWORD kQ14Rects = KWDIBCOPY_SUBPIXEL;
constexpr DWORD kQuality = 3;

// Whole-pixel bands of the frame outside the Q14 rectangle (partly covered pixels included,
// so that nothing of an earlier frame shows through them).
void ClearBands(VideoFrameBuffer* frame, const RECT& placed) {
    const LONG w = frame->dib->biWidth, h = frame->dib->biHeight;
    const LONG top = (placed.top + KWQ14_ONE - 1) / KWQ14_ONE, bottom = placed.bottom / KWQ14_ONE;
    const LONG left = (placed.left + KWQ14_ONE - 1) / KWQ14_ONE, right = placed.right / KWQ14_ONE;
    const RECT bands[4] = {{0, 0, w, top}, {0, bottom, w, h}, {0, top, left, bottom}, {right, top, w, bottom}};
    for (const RECT& band : bands)
        if (band.right > band.left && band.bottom > band.top)
            KwDibSet(frame->dib, frame->bits, &band, frame->stride, 0, 0, 0, 0, 0);
}

}  // namespace

HRESULT VideoComp_CompositeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, const VideoLayer* layer, LONG fieldMode,
                                 const VideoFormatInfo*, BOOL) {
    VideoBufferHold frame(VideoComp_AcquireBuffer(&entry->pools[VIDEOSTREAM_POOL_FRAME], TRUE, &entry->failure));
    const VideoTrackEntry& track = layer->entries[0];
    const VideoEventInstance* ev = layer->entryCount && track.eventCount ? &track.events[0] : nullptr;
    if (!ev || !ev->source) {
        // Nothing to show at this time, or the source is offline: a black frame.
        KwDibSet(frame->dib, frame->bits, nullptr, frame->stride, 0, 0, 0, 0, 0);
        *out = std::move(frame);
        return S_OK;
    }
    // The source picture in a work buffer at least as large, the pool grown when it is smaller.
    VideoBufferPool& work = entry->pools[VIDEOSTREAM_POOL_WORK];
    const SIZE size = ev->sourceSize;
    if (work.width < size.cx || work.height < size.cy || work.pixelType != ev->sourcePixelType) {
        if (VideoComp_FirstBufferInUse(&work)) return E_FAIL;
        const SIZE grown{work.width > size.cx ? work.width : size.cx, work.height > size.cy ? work.height : size.cy};
        const HRESULT hr =
            VideoComp_BuildLayerList(&work, 0, work.countHint > 0 ? work.countHint : 7, ev->sourcePixelType, grown.cx,
                                     grown.cy, 0, VideoComp_ReleaseBuffer);
        if (FAILED(hr)) return hr;
    }
    VideoBufferHold source(VideoComp_AcquireBuffer(&work, TRUE, &entry->failure));
    // The source's picture is the bottom-left part of the buffer (its bottom rows in memory).
    BITMAPINFOHEADER picture{};
    picture.biSize = sizeof(picture);
    picture.biWidth = size.cx;
    picture.biHeight = size.cy;
    picture.biPlanes = 1;
    picture.biBitCount = WORD(ev->sourcePixelType == KWPT_RGB24 ? 24 : 32);
    picture.biCompression = BI_RGB;
    const LONG stride = KwDibGetStride(source->dib, source->stride);
    HRESULT hr = ev->source->ReadFrameBits(ULONGLONG(ev->sourceFrame), &picture, source->bits, stride);
    if (hr != S_OK) {
        KwDibSet(frame->dib, frame->bits, nullptr, frame->stride, 0, 0, 0, 0, 0);
        *out = std::move(frame);
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    // An interlaced source in progressive output of good quality keeps its first field.
    const LONG order = ev->sourceFormat.fieldOrder;
    if (fieldMode == 1 && (order == 1 || order == 2)) {
        hr = KwDibCopyInterlace(&picture, source->bits, nullptr, stride, &picture, source->bits, nullptr, stride,
                                order == 1 ? 1 : 0, kQ14Rects | kQuality);
        if (FAILED(hr)) return hr;
    }
    // A track with motion is drawn through its quad, its decorations under it.
    if (const VideoTrackMotion* motion = VideoComp_MotionOf(layer, 0)) {
        hr = VideoComp_DrawMotionTrack(entry, frame.Get(), &picture, source->bits, stride, &track, motion, kQuality);
        if (FAILED(hr)) return hr;
        *out = std::move(frame);
        return S_OK;
    }
    ClearBands(frame.Get(), ev->dstRect);
    // Whole edge pixels: the partly covered rows and columns at the bands take the picture as
    // it is rather than a mix with whatever the buffer held.
    hr = KwDibCopy(frame->dib, frame->bits, &ev->dstRect, frame->stride, &picture, source->bits, &ev->srcRect, stride,
                   kQ14Rects | KWDIBCOPY_EDGEWHOLE | kQuality);
    if (FAILED(hr)) return hr;
    *out = std::move(frame);
    return S_OK;
}

LONG VideoComp_PassThroughCompressed(const VideoLayer*, tKWVIDEOSTREAM*, void*, LONG, LONG) {
    return 1;
}
