// The video render pipeline: turns a frame number of one of the project's video streams into
// one finished frame of the stream's pixel type and effective size. It owns the render set-up
// made at start-up (the engine's video outputs of lists A and B), builds each frame's layers
// from the project video, lays out the layer's event (source frame, letterboxed rectangles),
// composes the layers from the stream entry's pools and weaves the two field layers of
// interlaced output. Called from the previews' render threads and the render to file; a frame
// returned with 0 keeps its stream entry locked until VideoRender_ReleaseFrame.
#pragma once

#include "app/project/media/videolist.h"
#include "app/project/media/videopools.h"
#include "kernel/media/fileio/fileioifaces.h"

// --- layers ---

struct KW3DPOLY;
struct IKwVideoParamBlend;

// One applied effect or transition: the plug-in's transform, its keyframe blend and the cooked
// automation values. The layer does not own it: whoever fills a layer keeps it alive while the
// layer renders.
struct VideoFxInstance {
    IUnknown* transform;
    IKwVideoParamBlend* paramBlend;
    GUID classId;
    LONG cbBlockA;
    const void* blockA;
    LONG cbBlockB;
    const void* blockB;
    double blend;
    double progress;
    LONG inPlace;  // the effect writes into its input
    LONG spare;
    LONGLONG time;
    BYTE flags;  // VFX_*
};
constexpr BYTE VFX_ALPHA = 0x1;  // the output has alpha
constexpr BYTE VFX_TIMED = 0x4;  // the result depends on the time

struct VideoEventInstance {
    LONG flags;         // VEV_*
    LONGLONG reserved;  // identity word in the high half
    LONGLONG sourceFrame;
    LONGLONG endFrame;  // the stream's first frame + its frame count
    double fraction;
    double speed;
    RECT srcRect;      // Q14, in the source picture
    RECT dstRect;      // Q14, in the output frame
    RECT dstRectCopy;  // the area later effect passes are confined to
    LONG effectCount;  // applied after placement
    const VideoFxInstance* effects;
    LONG preEffectCount;  // applied to the source before placement
    const VideoFxInstance* preEffects;
    float opacity[2];  // alone, and in a transition
    VideoFormatInfo sourceFormat;
    LONG alphaMode;  // handed to KwDibPrepAlpha with the three floats
    float alphaParams[3];
    LONG sourcePixelType;
    LONG afterPixelType;
    SIZE sourceSize;             // the picture the source is read at
    IKwReadVideoStream* source;  // not covered by the checksum
    LONGLONG fieldOffset;
    LONGLONG timeIntoVideo;
    const KW3DPOLY* polygon;  // with VEV_POLYGON: output pixels
    double texelScale[2];
};

constexpr LONG VEV_KEEPSCALE = 0x1;    // never the unscaled path
constexpr LONG VEV_POLYGON = 0x2;      // placed through its polygon
constexpr LONG VEV_RESAMPLE = 0x4;     // frame rates differ
constexpr LONG VEV_PIXELRECTS = 0x8;   // rectangles in pixels
constexpr LONG VEV_ENTERSB = 0x10;     // a one-event transition entered from the other side
constexpr LONG VEV_OFFLINE = 0x20;     // no source
constexpr LONG VEV_SPLITFIELDS = 0x40; // fields split in field layers
constexpr LONG VEV_BLENDFIELDS = 0x80; // always blend fields when deinterlacing

struct VideoTrackMotion;
constexpr LONG kVideoGroupEvents = 2;

struct VideoTrackEntry {
    LONG flags;       // VTE_*
    LONG eventCount;  // group A
    VideoEventInstance events[kVideoGroupEvents];
    LONG groupBCount;
    VideoEventInstance groupB[kVideoGroupEvents];
    float groupWeight;  // weight of group B
    const VideoFxInstance* transition;
    LONGLONG transitionTime;
    LONG trackEffectCount;
    const VideoFxInstance* trackEffects;
    float opacityPair[2];
    float opacity;
    LONG compositeMode;  // -1 overlay compositor, 0..11 the built-in modes
    GUID compositorId;   // with mode -1
    LONG parentEffectCount;
    const VideoFxInstance* parentEffects;
    float fadeAmount;     // 0 none
    float fadeColour[4];  // blue, green, red, alpha
    RECT dstRect;         // Q14
    const VideoTrackMotion* motion;  // with VTE_MOTION: the quad and the decorations
    LONG notExact;
};
constexpr LONG VTE_MOTION = 0x1;      // composited through its motion quad
constexpr LONG VTE_PARENT = 0x2;      // parent of a track group
constexpr LONG VTE_CHILD = 0x4;       // child inside a group
constexpr LONG VTE_FIRSTCHILD = 0x8;  // the first child (opens the group)

constexpr LONG kVideoMaxEntries = 4;

// The most effects of the project video that one layer runs.
constexpr LONG kVideoMaxEventFx = 8;

// One layer of a frame. Its track entries live in the layer itself; this system's layout fills
// one entry with at most one event, whose effects are the project video's (held in `eventFx`
// with a reference on each plug-in and their cooked automation blocks, all let go by
// VideoRender_FreeLayers).
struct VideoLayer {
    LONG flags;
    IUnknown* owned;
    LONG entryCount;
    VideoTrackEntry entries[kVideoMaxEntries];
    LONG effectCount;
    const VideoFxInstance* effects;
    BYTE block64[64];
    BYTE block4[4];
    LONGLONG frame;
    LONG fieldMode;  // 0 progressive, 1 deinterlaced progressive, 2 and 3 field layers
    LONG needWork;
    IUnknown* effectHost;
    VideoFxInstance eventFx[kVideoMaxEventFx];
};

// The most layers one call collects: two field layers of one frame.
constexpr LONG kVideoMaxLayers = 2;

// --- set-up ---

// At start-up, after the engine: the engine's video outputs of lists A and B. E_OUTOFMEMORY
// without a set-up.
HRESULT VideoRender_Init();
// At shutdown, after the project went: releases every output and frees the set-up.
LONG VideoRender_Cleanup();
// The outputs of list A (second != 0) or B; 0 without a set-up.
LONG VideoRender_CountOutputs(LONG second);
// The output of list B at index (no reference added), or null.
IUnknown* VideoRender_GetOutput(LONG index);

// --- frames ---

// Renders frame `frame` of stream entry `index` of the current project: 0 with the frame (the
// entry locked until VideoRender_ReleaseFrame), 1 nothing to show, a failure otherwise (the
// placement record then {0, 0, 0, 1.0f}). With pass-through the one layer goes to the target
// as it is, else 1.
LONG VideoRender_RenderFrame(LONGLONG frame, LONGLONG sourceFrame, LONG index, BITMAPINFOHEADER** outDib, void* word,
                             BYTE** outBits, LONG* outStride, LONG* outExtra, VideoFrameBuffer** outRecord,
                             float* placement, LONG flags, void* target, LONG passThrough, LONG reserved);
// The same without pass-through: what the previews and the render to file call.
LONG VideoRender_RenderFrameAt(LONGLONG frame, LONGLONG sourceFrame, LONG index, BITMAPINFOHEADER** outDib, void* word,
                               BYTE** outBits, LONG* outStride, LONG* outExtra, VideoFrameBuffer** outRecord,
                               float* placement, LONG flags, void* target);
// Gives the frame's buffer back and leaves the stream entry. Always 0.
LONG VideoRender_ReleaseFrame(LONG index, BITMAPINFOHEADER* dib, BYTE* bits, VideoFrameBuffer* record);

// The result of a render that waited too long for its stream entry to be rebuilt.
constexpr HRESULT VIDEORENDER_E_TIMEOUT = HRESULT(0x800705B4);  // ERROR_TIMEOUT
// How long a render waits for an entry whose caches are being rebuilt (2 s unless set).
void VideoRender_SetRebuildWait(DWORD milliseconds);

// --- steps, for the previews and tests ---

// The frame time of frame f at a rate: round(f / rate * 10^7).
LONGLONG VideoRender_FrameTime(LONGLONG frame, double rate);
// Collects the layers of one frame into `layers` (at most kVideoMaxLayers); the count made.
HRESULT VideoRender_CollectLayers(tKWPROJECT* project, const tKWVIDEOENTRYFORMAT* format, LONGLONG frame,
                                  VideoLayer* layers, LONG* count);
// Lays out one layer at the frame (the second field half a frame later).
HRESULT VideoRender_LayoutLayer(VideoLayer* layer, tKWPROJECT* project, const tKWVIDEOENTRYFORMAT* format,
                                LONGLONG frame, LONG fieldMode, BOOL secondField);
// With the external monitor switched on and no render to a file running, a lone layer that the
// selected device can take as the source stands is read straight into a buffer of the device's
// own format (flag VFB_DEVICE); null when the device, its format or the layer does not allow it.
VideoFrameBuffer* VideoRender_DeviceFrame(const VideoLayer* layer, tKWVIDEOSTREAM* entry);
// Composes the layers into a frame of the entry's frame pool (held in `out`).
HRESULT VideoRender_ComposeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, VideoLayer* layers, LONG count);
void VideoRender_FreeLayers(VideoLayer* layers, LONG count);
DWORD VideoRender_LayerChecksum(const VideoLayer* layer);
// Letterboxes a Q14 source rectangle into an output of outW x outH, both pixel aspects given.
void VideoRender_FitRect(RECT* dst, RECT* src, SIZE sourceSize, double sourceAspect, LONG outW, LONG outH,
                         double outAspect);
// A test's hand on the layers: called at the end of every layout with the layer as this
// system built it, to fill what this system never sets (more events and tracks, groups,
// transitions, effects, fades, modes, motion). Null: none (the program never installs one).
using VideoLayerFiller = void (*)(VideoLayer* layer, const tKWVIDEOENTRYFORMAT* format, LONGLONG frame);
void VideoRender_SetLayerFiller(VideoLayerFiller filler);

// --- compositing of one layer (one event placed; effects and blends come later) ---

// Places the layer's event in a frame-pool buffer with black, transparent bands around it;
// an entry without an event gives a black frame. 0 with the buffer held in `out`.
HRESULT VideoComp_CompositeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, const VideoLayer* layer, LONG fieldMode,
                                 const VideoFormatInfo* format, BOOL forceCopy);
// Hands a layer's source frame on without compositing: not offered yet (1).
LONG VideoComp_PassThroughCompressed(const VideoLayer* layer, tKWVIDEOSTREAM* entry, void* target, LONG fieldOrder,
                                     LONG fieldMode);

// Installs what the project model asks of the video subsystem (its count of outputs).
void Video_InstallServices();
