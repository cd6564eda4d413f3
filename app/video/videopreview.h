// The video preview object: one per engine video output, with a "VideoRender" thread that
// takes play, seek and show commands and draws the frames the render routine (project mode) or
// an attached media video stream (stream mode) gives it into a rectangle of a window, posting
// WM_VIDEO_FRAME_SHOWN after each. The UI thread calls every operation; the words both threads
// touch are atomics or behind the object's locks.
#pragma once

#include <cstdint>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "kernel/engine/system/videosource.h"

// Posted to the output window after each frame; lparam is the display state below.
constexpr UINT WM_VIDEO_FRAME_SHOWN = 0x664;
constexpr LPARAM VPSTATE_DEVICE = 0;        // on the external device in its own format
constexpr LPARAM VPSTATE_RECOMPRESSED = 1;  // on the external device, recompressed
constexpr LPARAM VPSTATE_WINDOW = 2;        // drawn in the window
constexpr LPARAM VPSTATE_NONE = 3;          // no frame

enum VideoPreviewCommandCode : LONG {
    VPCMD_PLAY = 1,
    VPCMD_SEEK = 2,
    VPCMD_SHOW = 3,
    VPCMD_STOP = 4,
    VPCMD_HALT = 5,
    VPCMD_QUIT = 6,
};

// What a frame that cannot be shown says.
constexpr HRESULT VIDEOPREVIEW_S_OFFLINE = HRESULT(0x0004E008);

// The factory the program exports: a new object with one reference.
HRESULT KwAXFunc_GetVideoPreviewClass2(IKwAXVideoPreview** out);

// Tears an object's output block down once its thread has stopped: the clocks released, the
// display buffer freed, the render routines dropped; the object then shows and plays nothing
// until it is started again. E_INVALIDARG when the block is not set up (a second time),
// E_POINTER without an object. UI thread.
HRESULT VideoRender_FreeOutput(IKwAXVideoPreview* preview);

// Asks the next frame any preview shows to be copied to the clipboard (Copy Frame).
void VideoPreview_RequestCopyFrame();

// The play loop's pacing: the period of a frame (1 + trunc(10^7 / rate), 100-ns units), the
// frame shown at a position, and the time of the frame boundary after it.
LONGLONG VideoPreview_Period(double rate);
LONGLONG VideoPreview_FrameAt(LONGLONG position, double rate);
LONGLONG VideoPreview_NextBoundary(LONGLONG position, double rate);

// The frame number the object last drew or sent (-1 none); for the pane's status and tests.
LONGLONG VideoPreview_LastShownFrame(IKwAXVideoPreview* preview);

// Draws a packed DIB stretched over a rectangle of a device context, by one scaler
// (StretchDIBits, nearest pixel): what the previews and thumbnails draw frames with.
BOOL VideoDraw_Dib(HDC dc, const RECT* dest, const BITMAPINFOHEADER* dib, const void* bits);
// As VideoDraw_Dib, but at good quality (3) and up a 32-bit picture drawn at another size is
// scaled with filtering first (bilinear; bicubic at best, 4) into `scratch`.
BOOL VideoDraw_DibScaled(HDC dc, const RECT* dest, const BITMAPINFOHEADER* dib, const void* bits, LONG quality,
                         std::vector<uint32_t>* scratch);

// --- what the transport reaches ---

// The preview objects of outputs 0 and 1 (null: none), kept by whoever shows them; no
// reference is taken. UI thread.
void VideoPreview_SetOutputs(IKwAXVideoPreview* output0, IKwAXVideoPreview* output1);
// On play, seek and preview: each output follows the loop, which is dropped when the position
// lies beyond its end. UI thread.
void VideoPreview_FollowTransport(BOOL loopOn, LONGLONG position, LONGLONG loopStart, LONGLONG loopLength);
// Repaints a part of the preview pane: 1 its transport bar, 2 its status bar, anything else the
// whole pane after a new layout. Nothing without a pane. UI thread.
void VideoPreview_Invalidate(LONG part);

// What the preview pane (in the shell, above this layer) answers; the shell installs it at
// start-up. Null slots do nothing.
struct VideoPaneHooks {
    // The project video is about to change (null project) or has changed.
    void (*projectVideoChanged)(tKWPROJECT* project);
    void (*invalidate)(LONG part);
    // A frame rendered for a file, still held by its reader (the render-to-file thread); `last`
    // for the range's last frame. 0 when it was shown.
    LONG (*showRenderedFrame)(LONGLONG frame, BOOL last);
};
// Null uninstalls. The table is copied.
void VideoPreview_InstallPaneHooks(const VideoPaneHooks* hooks);
// The table installed (all null without one).
const VideoPaneHooks* VideoPreview_GetPaneHooks();
// What the model's change of the project video reaches: the pane's hook.
void VideoPreview_NotifyProjectVideoChanged(tKWPROJECT* project);
// Offers the pane a frame rendered for a file (1 without a pane). The render-to-file thread.
LONG VideoPreview_OfferRenderedFrame(LONGLONG frame, BOOL last);

// --- the preview pane's frame sizes ---

// Fits a frame into the available size: with square pixels the width first becomes
// trunc(width * aspect + 0.5); a frame larger than the area in either direction is divided by
// the smallest whole divisor that fits, a smaller one multiplied by the largest whole factor.
void VideoPreview_FitSize(SIZE* size, SIZE available, double pixelAspect, BOOL squarePixels);
// The size a frame is shown at: stretch mode 0 its media size (square pixels widening it), 1
// and 2 fitted to the area.
SIZE VideoPreview_ShownSize(LONG stretchMode, SIZE frame, SIZE available, double pixelAspect, BOOL squarePixels);
// The preview divisor (1, 2 or 4) that renders a frame shown in the area at about its shown
// size: 1 in stretch mode 0; otherwise the rounded ratio of media to shown size, 3 and anything
// above 4 becoming 4, and 4 when nothing can be shown.
LONG VideoPreview_Divisor(LONG stretchMode, SIZE frame, SIZE available, double pixelAspect, BOOL squarePixels);
