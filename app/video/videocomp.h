// Frame compositing: the steps that turn one layer into one finished frame buffer (source
// frames fetched and converted to the output's rate, deinterlaced, alpha prepared, effects run,
// placed and faded, joined by transitions or cross-fades, groups of tracks, track composites in
// the twelve modes and the overlay compositors). Runs on the thread that renders the frame,
// inside the stream entry's lock; every buffer comes from the entry's pools.
#pragma once

#include "app/video/videorender.h"
#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"

// What one layer's compositing works with.
struct VideoCompContext {
    tKWVIDEOSTREAM* entry;
    const VideoLayer* layer;
    LONG fieldMode;
    const VideoFormatInfo* format;  // the stream's
    DWORD quality;                  // the kernel calls' flags (Q14 rectangles included)
    DWORD placement;                // the event placement's flags
    LONG width, height;             // the effective output size
    LONG framePool;                 // the pool frames are composited in (8-bit for float streams)
};
// The kernel flags of an effective quality 1..4: 2, 3, 3, 0x6000004, each with Q14 rectangles;
// and the placement's own: 0x1000002, 0x1000003, 0x1000003, 0x7000003, each with whole edge pixels.
DWORD VideoComp_QualityFlags(LONG quality);
DWORD VideoComp_PlacementFlags(LONG quality);
void VideoComp_InitContext(VideoCompContext* ctx, tKWVIDEOSTREAM* entry, const VideoLayer* layer, LONG fieldMode,
                           const VideoFormatInfo* format);

// Groups A and B of a track entry: A with the entry's transition, B cross-faded in by the
// group weight. Null when the entry has no event.
VideoFrameBuffer* VideoComp_CompositeGroups(const VideoCompContext* ctx, const VideoTrackEntry* track, BOOL forceCopy);
// One group's events: each fetched, prepared and placed, then two joined by the transition or
// a cross-fade, one with a transition run against black.
VideoFrameBuffer* VideoComp_CompositeEvents(const VideoCompContext* ctx, const VideoEventInstance* events, LONG count,
                                            const VideoFxInstance* transition, LONGLONG transitionTime,
                                            BOOL forceCopy);
// The event's source picture in a work-pool buffer of its size, frame-blended or cross-faded
// to the output's rate when it has another; null when it cannot be read. `progressive` is set
// when the conversion left one picture of both fields.
VideoFrameBuffer* VideoComp_FetchSourceFrame(const VideoCompContext* ctx, const VideoEventInstance* event,
                                             BOOL* progressive);
// A deinterlaced copy of the picture in the work pool (the picture is released).
VideoFrameBuffer* VideoComp_Deinterlace(const VideoCompContext* ctx, VideoFrameBuffer* picture,
                                        const VideoEventInstance* event);
// Rows of one parity keep x of themselves, the others 1 - x, the rest from their neighbours'
// mean, into `dst` (same size). 4-byte pixels only (E_NOTIMPL).
HRESULT VideoComp_FieldLineBlend(VideoFrameBuffer* dst, const VideoFrameBuffer* src, double x, LONG fieldOrder);
HRESULT VideoComp_InterlaceFilter(VideoFrameBuffer* picture, LONG fieldMode);
HRESULT VideoComp_PrepAlpha(VideoFrameBuffer* picture, const VideoEventInstance* event);
// Runs the effects in order on the picture (held in `picture`, replaced by each output); new
// outputs come from `pool`. A failure stops the chain and keeps the last good picture.
HRESULT VideoComp_ApplyEffects(const VideoCompContext* ctx, VideoBufferHold* picture, const VideoFxInstance* effects,
                               LONG count, VideoBufferPool* pool, const RECT* confine);
// Places the picture into `frame` (scaled into the event's destination rectangle with the
// borders cleared, or through its polygon). 1 when borders were filled.
BOOL VideoComp_PlaceEvent(const VideoCompContext* ctx, VideoFrameBuffer* frame, const VideoFrameBuffer* picture,
                          const VideoEventInstance* event);
// Clears the whole-pixel bands of the frame outside the Q14 rectangle; 1 when any was cleared.
BOOL VideoComp_FillBorders(VideoFrameBuffer* frame, const RECT* rect);
// The track picture onto the accumulated frame by the entry's mode, opacity and compositor,
// through its motion quad when it has one.
HRESULT VideoComp_CompositeTrack(const VideoCompContext* ctx, VideoFrameBuffer* accumulated,
                                 const VideoFrameBuffer* picture, const VideoTrackEntry* track,
                                 const VideoTrackMotion* motion);
// Makes the accumulated frame when there is none, draws the decorations and then the picture
// (released).
HRESULT VideoComp_DrawTrack(const VideoCompContext* ctx, VideoBufferHold* accumulated, VideoBufferHold* picture,
                            const VideoTrackEntry* track, const VideoTrackMotion* motion);
// 1 when the layer is one full-frame opaque event without effects, fades, groups or motion.
BOOL VideoComp_CanPassThrough(const VideoLayer* layer, const tKWVIDEOSTREAM* entry, LONG fieldOrder);

// The layer's one event read straight into a buffer of the frame pool, or of the pool whose
// format is the target's (then marked as a device buffer); null when the layer cannot pass
// through or the read fails.
VideoFrameBuffer* VideoComp_PassThroughFrame(const VideoLayer* layer, tKWVIDEOSTREAM* entry,
                                             const BITMAPINFOHEADER* target);

// The plug-in calls the compositor makes: the kernel's unless a test installs its own.
struct VideoPluginCalls {
    decltype(&KwVideoPlugin_ApplyFilterAutoCooked) applyFilter;
    decltype(&KwVideoPlugin_ApplyTransitionCooked) applyTransition;
};
// Null: the kernel's entry points.
void VideoComp_SetPluginCalls(const VideoPluginCalls* calls);
