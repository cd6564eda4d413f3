// The calls up into the video subsystem through its installed table.
#include "app/project/media/videoservices.h"

#include <cmath>
#include <cstring>

#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {
// Holds a copy of the installed table and forwards the model's calls through it; with no table, or
// an empty slot in it, a count is 0 and a notification does nothing.
VideoModelServices g_video{};
}  // namespace

void Video_InstallModelServices(const VideoModelServices* table) {
    // Null stores an all-null table, which is why each forwarder tests its own slot.
    g_video = table ? *table : VideoModelServices{};
}
KW_INSTALL_TABLE("project video's engine side", &g_video);

void VideoFormat_Init(VideoFormatInfo* info, double frameRate, LONG fieldOrder, double pixelAspect) {
    if (!info) return;
    std::memset(info, 0, sizeof(*info));
    info->size = sizeof(*info);
    info->frameRate = frameRate;
    info->fieldOrder = fieldOrder;
    info->pixelAspect = pixelAspect;
    // Set apart from the zero fill because 0 means no alpha; -1 lets VideoProfiles_Apply supply
    // the mode.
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

void VideoPreview_OnProjectVideoChanged(tKWPROJECT* project) {
    if (g_video.projectVideoChanged) g_video.projectVideoChanged(project);
}

void VideoModel_DestroyCacheClient(void* client, volatile LONG* lockWord) {
    if (g_video.destroyCacheClient) g_video.destroyCacheClient(client, lockWord);
}
