// What the project video list needs of the video subsystem until it exists: the 64-byte video
// format record and its initialiser, the count of video output plug-ins, layer lists and
// frame sets (plain frame buffers here), and the preview and frame-cache notifications.
// The video subsystem replaces these bodies; names and meanings stay. Any thread.
#pragma once

#include "app/project/model/modeltypes.h"

struct VideoFormatInfo {
    DWORD size;        // 64
    LONG fieldOrder;   // -1 undefined, 0 progressive, 1 upper first, 2 lower first, 3 one field, 4 doubled
    double frameRate;  // frames per second
    double pixelAspect;
    double gamma;
    LONG alphaMode;  // -1 undefined, 0 none, 1 straight, 2 premultiplied, 3 premultiplied dirty
    BYTE alphaExtra[16];
    BYTE reserved[12];
};
static_assert(sizeof(VideoFormatInfo) == 64, "video format record");

void VideoFormat_Init(VideoFormatInfo* info, double frameRate, LONG fieldOrder, double pixelAspect);

// A layer list: one frame buffer of the list's size and pixel format.
struct KwVideoLayerList {
    LONG kind;
    LONG pixelFormat;
    LONG width;
    LONG height;
    BYTE* bits;
};
// A frame set: the frames prepared ahead (at most 16).
struct KwVideoFrameSet {
    LONG count;
    LONG width;
    LONG height;
    LONG pixelFormat;
    double frameRate;
    BYTE* frames[16];
};

LONG VideoRender_CountPlugins(LONG kind);
void VideoRender_SetPluginCount(LONG count);
LONG VideoComp_BuildLayerList(KwVideoLayerList* list, LONG reserved, LONG kind, LONG pixelFormat, LONG width,
                              LONG height, LONG reserved2, void* callback);
void VideoComp_FreeLayerList(KwVideoLayerList* list);
LONG VideoComp_InitFrameSet(KwVideoFrameSet* set, double span, LONG mode, double frameRate, LONG fieldOrder,
                            const SIZE* size, LONG pixelFormat);
void VideoComp_FreeFrameSet(KwVideoFrameSet* set);
void VideoPreview_OnProjectVideoChanged(tKWPROJECT* project);
void VideoCache_DestroyClient(void* client, DWORD clientWord);
// Bytes per pixel of a pixel format code (4 for codes the video subsystem has not defined).
LONG VideoPixelFormat_Bytes(LONG pixelFormat);
