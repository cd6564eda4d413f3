// What the project video list needs of the video subsystem: the 64-byte video format record and
// its initialiser, the frame sets, and the calls up
// into the video subsystem through the table it installs (the count of its outputs, the preview
// and frame-cache notifications). Any thread.
#pragma once

#include "app/project/media/videoframeset.h"
#include "app/project/media/videopools.h"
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

// What the model needs of the video subsystem above it; app/video installs it at start-up.
struct VideoModelServices {
    // The engine's video outputs of list A (second != 0) or B.
    LONG (*countOutputs)(LONG second);
    // The project video is about to change (null project) or has changed.
    void (*projectVideoChanged)(tKWPROJECT* project);
    // A frame-cache client of the project video goes (its lock word beside it).
    void (*destroyCacheClient)(void* client, volatile LONG* lockWord);
};
// Null uninstalls. The table is copied.
void Video_InstallModelServices(const VideoModelServices* table);

// The engine's video outputs: one project video stream entry per output of list B. 0 without
// the video subsystem.
LONG VideoRender_CountPlugins(LONG second);
void VideoPreview_OnProjectVideoChanged(tKWPROJECT* project);
// The project video's frame-cache client goes, through the installed table.
void VideoModel_DestroyCacheClient(void* client, volatile LONG* lockWord);
// Bytes per pixel of a pixel format code (4 for codes the video subsystem has not defined).
LONG VideoPixelFormat_Bytes(LONG pixelFormat);
