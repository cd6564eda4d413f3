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
    LONG effectCount;
    float opacity[2];
    VideoFormatInfo sourceFormat;
    LONG sourcePixelType;
    LONG afterPixelType;
    SIZE sourceSize;             // the picture the source is read at
    IKwReadVideoStream* source;  // not covered by the checksum
    LONGLONG fieldOffset;
    LONGLONG timeIntoVideo;
};

constexpr LONG VEV_RESAMPLE = 0x4;
constexpr LONG VEV_OFFLINE = 0x20;

struct VideoTrackEntry {
    LONG flags;  // VTE_NOTEXACT
    LONG eventCount;
    VideoEventInstance events[1];
    float opacityPair[2];
    float opacity;
    LONG compositeMode;
    RECT dstRect;  // Q14
};
constexpr LONG VTE_NOTEXACT = 0x1;

// One layer of a frame. This system places one event per layer, so the layer holds its one
// track entry itself and laying it out allocates nothing.
struct VideoLayer {
    LONG flags;
    IUnknown* owned;
    LONG entryCount;
    VideoTrackEntry entries[1];
    LONG effectCount;
    BYTE block64[64];
    BYTE block4[4];
    LONGLONG frame;
    LONG fieldMode;  // 0 progressive, 1 deinterlaced progressive, 2 and 3 field layers
    LONG needWork;
    IUnknown* effectHost;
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
// Composes the layers into a frame of the entry's frame pool (held in `out`).
HRESULT VideoRender_ComposeFrame(VideoBufferHold* out, tKWVIDEOSTREAM* entry, VideoLayer* layers, LONG count);
void VideoRender_FreeLayers(VideoLayer* layers, LONG count);
DWORD VideoRender_LayerChecksum(const VideoLayer* layer);
// Letterboxes a Q14 source rectangle into an output of outW x outH, both pixel aspects given.
void VideoRender_FitRect(RECT* dst, RECT* src, SIZE sourceSize, double sourceAspect, LONG outW, LONG outH,
                         double outAspect);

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
