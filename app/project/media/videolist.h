// The project's video list: one entry per video output of the render set-up, each with its
// frame format and frame caches behind its own critical section, the active entry per kind,
// and the operation that makes a media's video stream the project video. Owns the entries
// and when their caches are built and freed; not the drawing (video subsystem). The UI thread
// changes entries; render and frame-cache threads read them under the entry lock.
#pragma once

#include "app/project/media/videoservices.h"

struct tKWVIDEOENTRYFORMAT {
    LONG pixelFormat;
    LONG frameWidth;
    LONG frameHeight;
    VideoFormatInfo videoFormat;
    LONG previewDivisorX;
    LONG previewDivisorY;
    LONG reducedWidth;
    LONG reducedHeight;
    LONG rateDivisor;
    double effectiveFrameRate;
    LONG outputFlags;
    LONG outputFlags2;
    LONG fullSizeMode;
    LONG reducedSizeMode;
    LONG modeInForce;
    LONG overlayPixelFormat;
    LONG reducedSizeSwitch;
    LONG lookAheadSwitch;
    double lookAheadSeconds;
    LONG frameSetMode;
    LONG lastWord;
    // Each picture is stretched over the whole frame rather than fitted with bars (a render's
    // "do not letter box" option); 0 everywhere else.
    LONG stretchToFill;
};

class A_Buffer;

struct tKWVIDEOSTREAM {
    CRITICAL_SECTION lock;
    LONG cachesBuilt;
    LONG useCount;
    tKWVIDEOENTRYFORMAT entryFormat;
    LONG index;
    // The frame buffer pools: composited frames, source-side work, foreign frames (records
    // only) and the forced output pixel type.
    VideoBufferPool pools[4];
    void* frameBuffer;
    VideoFrameSet frameSets[2];  // the blur set and the resample set
    BYTE buildState[64];
    LONG changeCount;            // raised whenever the caches are freed or rebuilt
    LONG status;                 // VIDEOSTREAM_* of the last rebuild
    VideoRenderFailure failure;  // cleared by every rebuild
    A_Buffer* rasteriser;        // track motion's polygon rasteriser, made on first use
};

constexpr LONG VIDEOSTREAM_POOL_FRAME = 0;
constexpr LONG VIDEOSTREAM_POOL_WORK = 1;
constexpr LONG VIDEOSTREAM_POOL_FOREIGN = 2;
constexpr LONG VIDEOSTREAM_POOL_OUTPUT = 3;
constexpr LONG VIDEOSTREAM_READY = 0x1;      // the caches are built for the format
constexpr LONG VIDEOSTREAM_FAILED = 0x2;     // the last rebuild failed

HRESULT Project_CreateVideoList(tKWPROJECT* project);
HRESULT Project_DestroyVideoList(tKWPROJECT* project);
LONG Project_GetVideoCount(tKWPROJECT* project, LONG kind);
LONG Project_GetActiveVideoIndex(tKWPROJECT* project, LONG kind);
LONG Project_SelectVideo(tKWPROJECT* project, LONG index, LONG kind);
BOOL Project_GetVideoInfo(tKWPROJECT* project, tKWPROJECTVIDEO** out);
LONG Project_InitVideoFormat(tKWVIDEOENTRYFORMAT* format);
tKWVIDEOSTREAM* Project_LockVideo(tKWPROJECT* project, LONG index, LONG mode);
LONG Project_UnlockVideo(tKWPROJECT* project, tKWVIDEOSTREAM* entry, LONG mode, BOOL rebuild);
void Project_UnlockVideoAt(tKWPROJECT* project, LONG index, LONG mode, BOOL rebuild);
HRESULT Project_RebuildVideo(tKWPROJECT* project, const tKWVIDEOENTRYFORMAT* format, LONG index);
LONG Project_FreeVideoCaches(tKWPROJECT* project, LONG index);
HRESULT Project_RebuildVideoCaches(tKWPROJECT* project);
double Project_GetVideoFrameRate(tKWPROJECT* project, LONG index);
double Project_GetVideoFormat(tKWPROJECT* project, LONG index, LONG* pixelFormat, VideoFormatInfo* info, SIZE* size);
LONG Project_SetVideoFormat(tKWPROJECT* project, LONG index, LONG pixelFormat, const VideoFormatInfo* info,
                            const SIZE* size, double frameRate);
LONG Project_GetVideoEntryInfo(tKWPROJECT* project, LONG index, POINT* divisors, LONG* reducedMode,
                               LONG* reducedSwitch);
LONG Project_SetVideoEntryInfo(tKWPROJECT* project, LONG index, const POINT* divisors, LONG reducedMode,
                               LONG reducedSwitch);
LONG Project_SetVideoFromMedia(tKWPROJECT* project, tKWMEDIA* media, LONG streamIndex, tKWMEDIASTREAM* stream,
                               BOOL* ask, BOOL* answer, BOOL keepTiming);
