// The least of the video subsystem that the project video list runs on: a settable count of
// output plug-ins, layer lists and frame sets as plain zero-filled frame buffers, and
// notifications that nothing listens to yet.
#include "app/project/media/videoservices.h"

#include <cmath>
#include <cstring>

#include "platform/memory.h"

namespace {
LONG g_pluginCount = 0;
}  // namespace

void VideoFormat_Init(VideoFormatInfo* info, double frameRate, LONG fieldOrder, double pixelAspect) {
    if (!info) return;
    std::memset(info, 0, sizeof(*info));
    info->size = sizeof(*info);
    info->frameRate = frameRate;
    info->fieldOrder = fieldOrder;
    info->pixelAspect = pixelAspect;
    info->alphaMode = -1;
}

LONG VideoRender_CountPlugins(LONG) {
    return g_pluginCount;
}

void VideoRender_SetPluginCount(LONG count) {
    g_pluginCount = count;
}

LONG VideoPixelFormat_Bytes(LONG pixelFormat) {
    switch (pixelFormat) {
        case 16:
            return 1;
        case 24:
            return 3;
        default:
            return 4;
    }
}

LONG VideoComp_BuildLayerList(KwVideoLayerList* list, LONG, LONG kind, LONG pixelFormat, LONG width, LONG height, LONG,
                              void*) {
    if (!list) return -1;
    VideoComp_FreeLayerList(list);
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    const SIZE_T bytes = SIZE_T(width) * SIZE_T(height) * SIZE_T(VideoPixelFormat_Bytes(pixelFormat));
    list->bits = static_cast<BYTE*>(GlobalAlloc(GPTR, bytes));
    if (!list->bits) return -1;
    list->kind = kind;
    list->pixelFormat = pixelFormat;
    list->width = width;
    list->height = height;
    return 0;
}

void VideoComp_FreeLayerList(KwVideoLayerList* list) {
    if (!list) return;
    if (list->bits) GlobalFree(list->bits);
    std::memset(list, 0, sizeof(*list));
}

LONG VideoComp_InitFrameSet(KwVideoFrameSet* set, double span, LONG, double frameRate, LONG, const SIZE* size,
                            LONG pixelFormat) {
    if (!set || !size) return -1;
    VideoComp_FreeFrameSet(set);
    double want = std::ceil((span > 0 ? span : 0) * (frameRate > 0 ? frameRate : 0)) + 2;
    const LONG count = want > 16 ? 16 : LONG(want);
    const LONG w = size->cx < 1 ? 1 : size->cx;
    const LONG h = size->cy < 1 ? 1 : size->cy;
    for (LONG i = 0; i < count; ++i) {
        set->frames[i] =
            static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T(w) * SIZE_T(h) * VideoPixelFormat_Bytes(pixelFormat)));
        if (!set->frames[i]) {
            VideoComp_FreeFrameSet(set);
            return -1;
        }
        set->count = i + 1;
    }
    set->width = w;
    set->height = h;
    set->pixelFormat = pixelFormat;
    set->frameRate = frameRate;
    return 0;
}

void VideoComp_FreeFrameSet(KwVideoFrameSet* set) {
    if (!set) return;
    for (LONG i = 0; i < 16; ++i)
        if (set->frames[i]) GlobalFree(set->frames[i]);
    std::memset(set, 0, sizeof(*set));
}

void VideoPreview_OnProjectVideoChanged(tKWPROJECT*) {}

void VideoCache_DestroyClient(void*, DWORD) {}
