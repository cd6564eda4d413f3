// The video lane of the main track view: the project video as one event of thumbnails at the
// top of the track area, with frame numbers and frame ticks when zoomed in and "(Media Offline)"
// when its file is gone. Thumbnails come from a frame-cache client the lane makes for the
// project video; the mouse moves, trims, slides and slips the video, each gesture one undo
// step. The lane's height follows the "Video Ruler Height" setting as the track list sets it.
// UI thread, except the two frame-cache callbacks (the "VideoCache" thread).
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/window.h"

struct TrackViewWnd;
struct TrackViewPane;
struct TrackViewPaneOps;

// The view's state bit set while the lane shows one thumbnail per frame (or per second frame).
constexpr DWORD KWTV_VIDEOFRAMEEXACT = 0x8;

// Hit codes of the lane.
constexpr DWORD KWVLANE_HIT_NONE = 0x80001;
constexpr DWORD KWVLANE_HIT_BODY = 0x80002;
constexpr DWORD KWVLANE_HIT_LEFT = 0x80003;
constexpr DWORD KWVLANE_HIT_RIGHT = 0x80004;

// The lane's commands and the posted "thumbnails arrived" command.
constexpr UINT KWCMD_REMOVEVIDEO = 50768;
constexpr UINT KWCMD_HIDEVIDEOLANE = 50827;
constexpr UINT KWCMD_VIDEOTHUMBS = 42923;

// The lane's pane table.
const TrackViewPaneOps* VideoTrack_PaneOps();

int VideoTrack_LayoutLane(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD VideoTrack_HitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT VideoTrack_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void VideoTrack_DrawLane(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int VideoTrack_GetCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
// Repaints the lane unless the view plays.
void VideoTrack_InvalidateLane(TrackViewWnd* view);
// Remove Video (one undo step) and Hide Video Track; then the view repaints.
void VideoTrack_OnCommand(TrackViewWnd* view, LPARAM unused, UINT command);

// Stores the one-track-maximised state; a new height is clamped to the lane's range, stored as
// the setting and laid out. A height strictly inside the range is remembered for restoring.
void VideoTrack_SetLaneHeight(TrackViewWnd* view, LONG height, BOOL maximised);
// The lane's range (minimum: font 110's height + 13; maximum: the lane plus the track list
// less one default track) and where its height lies in it; every out value may be null.
void VideoTrack_GetLaneLayout(TrackViewWnd* view, BOOL* atMinimum, BOOL* atMaximum, LONG* minimum,
                              LONG* remembered, LONG* maximum);

// --- coordinates ---

LONGLONG VideoTrack_XToTicks(TrackViewWnd* view, int x);
// -1 with a zero visible span; else clamped to [-16384, 16383].
int VideoTrack_TicksToX(TrackViewWnd* view, LONGLONG ticks);

// --- the frame cache's callbacks (the "VideoCache" thread) ---

// Reads the project video's frame at the key into the cache's DIB from a snapshot taken under
// the project's read lock: 1 when read, 0 otherwise (also without a current project).
LONG VideoTrack_RenderThumb(void* projectVideo, DWORD keyLow, LONG keyHigh, BITMAPINFOHEADER* dib, BYTE* bits,
                            LONG extra);
// Posts the repaint command to the window held in the atomic window slot `viewWindow` points to,
// while that window exists.
void VideoTrack_ThumbReady(void* viewWindow, LONG extra);

// --- what the lane's drawing decides, for tests ---

struct VideoLaneThumbLayout {
    LONGLONG slotTicks;  // s
    LONG slotCount;      // at least 1
    LONG frameStep;      // 1 or 2 frame-exact, 0 slots
    LONGLONG frameTicks; // df (0 for a still)
    LONG tickSize;       // frame ticks: 0 dot, 1 two dots, 2 a short line; -1 none
};
// One layout decision for the whole lane: `u` is ticks per 100 ns at the slowest tempo.
void VideoTrack_ComputeThumbLayout(double ticksPerPixel, LONG thumbWidth, LONGLONG eventTicks, double rate,
                                   BOOL still, double u, VideoLaneThumbLayout* out);
// The thumbnails a paint of `lane` (the pane's rectangle) shows for thumbnails `thumbWidth`
// wide, left to right: each one's media frame and left x. The count (at most `max` written).
struct VideoLaneThumb {
    LONGLONG frame;
    int x;
};
int VideoTrack_ListThumbs(TrackViewWnd* view, const RECT* lane, LONG thumbWidth, VideoLaneThumb* out, int max);
// Ticks per 100 ns at the slowest tempo of the project's map.
double VideoTrack_SlowestTicksPerNano(const tKWPROJECT* project);
// The label of a frame in "Video Frame Num Format" `format` (1 takes `timeCode`, the time
// display's format code): the number of characters written.
int VideoTrack_FrameLabelText(char* out, int size, LONGLONG frame, LONGLONG offset, double rate, LONG format,
                              DWORD timeCode);
// Where the offline labels sit (their left x), at most `max` of them: the count.
int VideoTrack_OfflineLabelPositions(TrackViewWnd* view, LONGLONG start, LONGLONG length, int textWidth, int* xs,
                                     int max);
