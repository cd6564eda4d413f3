// The calls up into the video subsystem through its installed table, and frame sets as plain
// zero-filled frame buffers.
#include "app/project/media/videoservices.h"

#include <cmath>
#include <cstring>

#include "platform/memory.h"

namespace {
VideoModelServices g_video{};
}  // namespace

void Video_InstallModelServices(const VideoModelServices* table) {
    g_video = table ? *table : VideoModelServices{};
}

void VideoFormat_Init(VideoFormatInfo* info, double frameRate, LONG fieldOrder, double pixelAspect) {
    if (!info) return;
    std::memset(info, 0, sizeof(*info));
    info->size = sizeof(*info);
    info->frameRate = frameRate;
    info->fieldOrder = fieldOrder;
    info->pixelAspect = pixelAspect;
    info->alphaMode = -1;
}

LONG VideoRender_CountPlugins(LONG second) {
    return g_video.countOutputs ? g_video.countOutputs(second) : 0;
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

void VideoPreview_OnProjectVideoChanged(tKWPROJECT* project) {
    if (g_video.projectVideoChanged) g_video.projectVideoChanged(project);
}

void VideoModel_DestroyCacheClient(void* client, volatile LONG* lockWord) {
    if (g_video.destroyCacheClient) g_video.destroyCacheClient(client, lockWord);
}
