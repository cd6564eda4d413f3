// The video lane: layout and height, the thumbnail strip drawn from the frame cache, and the
// mouse edits of the project video (move, trim, slide, slip), each one undo step.
#include "app/trackview/videolane.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/videolist.h"
#include "app/project/media/videoservices.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/project/media/media.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "app/video/videocache.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/arith.h"
#include "platform/sync.h"

namespace {

// The lane measures with this font and also draws with it, so the heights worked out from
// FontHeight match the text that DrawLane and DrawFrameLabel put on screen.
constexpr int kLaneFont = 110;
// Three margins for three limits: this one gives the smallest height SetLaneHeight will store, the
// next the smallest preference LayoutLane accepts, the last the space left free when the lane has
// to shrink. With a font 13 high, the minimum is 26 and the floor 23.
constexpr LONG kFontMargin = 13;
constexpr LONG kFloorMargin = 10;
constexpr LONG kShortRoomMargin = 6;

// The height the lane returns to from its minimised or maximised state.
LONG g_remembered = 0;


// A missing font size counts as 0, so the limits shrink to their bare margins instead of failing.
LONG FontHeight() {
    const SIZE* font = KwGetUIFontSize(kLaneFont);
    return font ? font->cy : 0;
}

LONG Minimum() { return FontHeight() + kFontMargin; }

// The lane as laid out last.
LONG Current(const TrackViewWnd* view) {
    const TrackViewPane* lane = view->panes[KWTV_PANE_VIDEO];
    return lane ? lane->height : 0;
}

// The lane may grow until one default track is left beside the list.
LONG Maximum(const TrackViewWnd* view, LONG current) {
    // The lane and the track area are taken as one sum, from which one default track is kept. With
    // a lane of 60, a track area of 400 and a default track of 80, the result is 380. In a small
    // window it can fall below Minimum().
    return current + view->trackArea.pane.height - Prefs_Get()->trackHeight;
}

// The lane sits at the top of what is left, as high as the setting when it fits.
}  // namespace

// Takes the lane's strip off the top of `remaining` and returns the new top, so panes laid out
// later start below it. A height of 0 hides the lane and leaves `remaining` unchanged. Only the
// left and top of pane->rect are set here; the extent lives in width and height.
int VideoTrack_LayoutLane(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    AppPrefs* prefs = Prefs_Get();
    const LONG floor = FontHeight() + kFloorMargin;
    // The raised value is written back to the preferences, so a stored height that is too small is
    // corrected for good and not just for this layout.
    if (prefs->videoRulerHeight < floor) prefs->videoRulerHeight = floor;
    LONG height = prefs->videoRulerHeight;
    const LONG available = remaining->bottom - remaining->top;
    // When the wanted height does not fit, the lane takes what there is less the margin, or
    // vanishes. With a floor of 23 and a setting of 60, 50 available pixels give 44, while 28 give
    // 22, which is under the floor and becomes 0. The setting itself stays at 60, so the lane
    // grows back with the window.
    if (available < height + 1) {
        height = available - kShortRoomMargin;
        if (height < floor) height = 0;
    }
    const tKWPROJECT* project = view->project ? view->project : Project_GetCurrent();
    if (!project || !project->projectVideo.media || !prefs->videoRulerVisible) height = 0;
    pane->rect.left = remaining->left;
    pane->rect.top = remaining->top;
    pane->width = std::max<LONG>(1, remaining->right - remaining->left);
    pane->height = height;
    remaining->top += height;
    return remaining->top;
}

namespace {

// Both limits are excluded: a lane standing at its minimum or maximum must not replace the height
// it should return to.
void Remember(LONG current, LONG minimum, LONG maximum) {
    if (current > minimum && current < maximum) g_remembered = current;
}

}  // namespace

// Stores the wanted height as a preference and lets the relayout apply it through
// VideoTrack_LayoutLane. The maximised flag is set before that, because painting reads it to
// decide whether thumbnails may be resized or requested.
void VideoTrack_SetLaneHeight(TrackViewWnd* view, LONG height, BOOL maximised) {
    if (!view) return;
    if (maximised)
        view->stateFlags |= KWTV_TRACKMAXIMISED;
    else
        view->stateFlags &= ~KWTV_TRACKMAXIMISED;
    AppPrefs* prefs = Prefs_Get();
    const LONG minimum = Minimum();
    const LONG current = Current(view);
    if (height != current) {
        const LONG maximum = Maximum(view, current);
        // The minimum is applied last, so it wins when a small window makes the maximum the lower
        // of the two.
        prefs->videoRulerHeight = std::max(std::min(height, maximum), minimum);
        TrackView_Relayout(view);
        TrackView_Invalidate(view, 0x7FFF);
    } else if (!maximised) {
        TrackView_Invalidate(view, 0x7FFF);
    }
    // The height is read again after the relayout, since the layout may have granted less than was
    // asked. A maximised height is not remembered.
    if (!maximised) {
        const LONG now = Current(view);
        Remember(now, minimum, Maximum(view, now));
    }
    // Until a height between the limits has been seen, the default track height serves as the one
    // to return to.
    if (g_remembered == 0) g_remembered = prefs->trackHeight;
}

// Each output pointer may be null. With a null view nothing is written, so the caller's variables
// keep their old values. Besides reporting, the call updates the remembered height.
void VideoTrack_GetLaneLayout(TrackViewWnd* view, BOOL* atMinimum, BOOL* atMaximum, LONG* minimum,
                              LONG* remembered, LONG* maximum) {
    if (!view) return;
    const LONG current = Current(view);
    const LONG low = Minimum();
    const LONG high = Maximum(view, current);
    const bool atLow = current <= low;
    const bool atHigh = current >= high;
    // A lane between its limits, and not maximised, has a height worth returning to; it is picked
    // up here as well, so changes that did not pass through SetLaneHeight are also remembered.
    if (!atLow && !atHigh && !(view->stateFlags & KWTV_TRACKMAXIMISED)) g_remembered = current;
    if (atMinimum) *atMinimum = atLow ? TRUE : FALSE;
    if (atMaximum) *atMaximum = atHigh ? TRUE : FALSE;
    if (minimum) *minimum = low;
    if (remembered) *remembered = g_remembered;
    if (maximum) *maximum = high;
}



// ---------------------------------------------------------------------------------------------
// Coordinates and the video's geometry

namespace {

// Media times count in units of 100 ns, so one second is 1e7 of them.
constexpr double kNanoPerSecond = 1e7;
// Bounds for drag distances in ticks, far enough inside 64 bits that adding them to a position
// does not overflow. The lower one also marks, in dragOffset, a drag that has applied nothing yet.
constexpr LONGLONG kOffsetMin = -(1LL << 62);
constexpr LONGLONG kOffsetMax = 1LL << 61;
constexpr COLORREF kDarkGrey = RGB(0x40, 0x40, 0x40);
constexpr COLORREF kOfflineText = RGB(0x60, 0x60, 0x60);
constexpr COLORREF kApproxBack = RGB(0x80, 0x80, 0x80);

// Accepts a null view and then answers with the current project; the result can still be null,
// which callers have to test.
tKWPROJECT* LaneProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

LONGLONG TimeOf(const tKWPROJECT* p, LONGLONG ticks) {
    return TempoMap_TickToTime(&p->tempoMap, ticks);
}
LONGLONG TicksOf(const tKWPROJECT* p, LONGLONG time) {
    return TempoMap_TimeToTick(&p->tempoMap, time);
}

// The project video as the lane reads it; times are 100-ns, the rest ticks.
struct VideoGeom {
    // `start` and `end` are timeline ticks; `startTime`, `length` and `offset` are 100-ns times.
    // `offset` is how far into the media the event begins. Mixing the two units without going
    // through the tempo map gives wrong positions.
    LONGLONG start = 0, startTime = 0, length = 0, offset = 0, end = 0;
    tKWMEDIASTREAM* stream = nullptr;
    bool usable = false;  // the media can be read
    // Zero for a missing stream and for a still picture; PlanThumbs lays both out as stills.
    double mediaRate = 0;
    bool mediaKnown = false;
    // Timeline ticks, valid only when mediaKnown is set. A still has no such range, so trims and
    // slips of it are not limited by the media.
    LONGLONG mediaFirst = -1, mediaEnd = -1;
};

// Reads the project video afresh on each call and returns false, leaving `g` untouched, when there
// is none. Callers that ignore the result therefore work with the zeros of a new VideoGeom.
bool Geom(const tKWPROJECT* p, VideoGeom* g) {
    if (!p || !p->projectVideo.media) return false;
    const tKWPROJECTVIDEO& v = p->projectVideo;
    g->start = v.start;
    g->startTime = TimeOf(p, v.start);
    g->length = v.length;
    g->offset = v.mediaOffset;
    // The length is stored as time, so the end has to be found by adding in time and converting
    // back. A tempo change inside the event alters its length in ticks but not in seconds.
    g->end = TicksOf(p, g->startTime + v.length);
    g->stream = v.stream;
    g->usable = v.stream && !(v.media->flags & KWMEDIA_OFFLINE) && !(v.stream->flags & KWSTREAM_UNUSABLE) &&
                !Media_IsStreamOffline(v.stream);
    g->mediaRate = v.stream ? v.stream->frameRate : 0;
    // The media range: where the media's first and last instants lie on the timeline.
    g->mediaKnown = v.stream && g->mediaRate != 0;
    // Media time zero lies `offset` before the event's start. An event starting at 5 s with an
    // offset of 2 s has its zero at 3 s; with a stream of 10 s the media ends at 13 s, wherever
    // the event itself ends.
    if (g->mediaKnown) {
        const LONGLONG zero = g->startTime - g->offset;
        g->mediaFirst = TicksOf(p, zero);
        g->mediaEnd = TicksOf(p, zero + v.stream->length);
    }
    return true;
}

// Rounds to the nearest 100 ns: frame 30 at 25 frames a second gives 12,000,000, which is 1.2 s.
// The rate must not be 0; stills are given a rate of 1 before they get here.
LONGLONG FrameTime(LONGLONG frame, double rate) {
    return LONGLONG(std::llround(double(frame) / rate * kNanoPerSecond));
}

// An unknown or zero frame count gives frame 0, so the clamp in SourceFrameAt always has a valid
// range.
LONGLONG LastFrame(const VideoGeom& g) {
    return g.stream && g.stream->lengthFrames > 0 ? g.stream->lengthFrames - 1 : 0;
}

// The media frame shown at a timeline time, or -1.
LONGLONG SourceFrameAt(const VideoGeom& g, double rate, LONGLONG time) {
    // The end is exclusive: an instant exactly at startTime + length is outside, which is why
    // callers ask for the last frame at length - 1.
    if (g.length <= 0 || !g.stream || time < g.startTime || time >= g.startTime + g.length) return -1;
    LONGLONG offset = time - g.startTime + g.offset;
    if (offset < 0) offset = 0;
    // An event longer than its media goes on showing the last media frame.
    if (g.stream->length > 0 && offset > g.stream->length - 1) offset = g.stream->length - 1;
    // The small addition makes up for the rounding in FrameTime. At 29.97 frames a second, frame 1
    // starts at 333667, which multiplies back to 0.999999999; without the addition it would be cut
    // to frame 0.
    LONGLONG frame = LONGLONG(double(offset) * 1e-7 * rate + 0.00001);
    return std::clamp<LONGLONG>(frame, 0, LastFrame(g));
}

// Built from width and height because LayoutLane does not set the right and bottom of pane->rect.
RECT PaneRect(const TrackViewPane* pane) {
    return RECT{pane->rect.left, pane->rect.top, pane->rect.left + pane->width, pane->rect.top + pane->height};
}

}  // namespace

// The inverse of VideoTrack_TicksToX. With 9600 ticks shown over 800 pixels, a point 100 pixels
// into the track area is 1200 ticks after scrollStart. A span of no pixels is taken as 1 to avoid
// dividing by zero.
LONGLONG VideoTrack_XToTicks(TrackViewWnd* view, int x) {
    const double width = view->spanPixels > 0 ? view->spanPixels : 1;
    return LONGLONG(double(x - view->trackArea.pane.rect.left) * double(view->visibleSpan) / width + 0.5) +
           view->scrollStart;
}

// Returns -1 when the view shows no span. As -1 is also an ordinary coordinate, the drawing code
// tests visibleSpan before relying on the result.
int VideoTrack_TicksToX(TrackViewWnd* view, LONGLONG ticks) {
    if (view->visibleSpan == 0) return -1;
    const double x = std::trunc(double(ticks - view->scrollStart) * double(view->spanPixels) /
                                    double(view->visibleSpan) + 0.5) + view->trackArea.pane.rect.left;
    // Clamped while still a double, so a point far off screen at high zoom cannot overflow the
    // int. Such points lose their true distance but stay on the correct side of the view.
    return int(std::clamp(x, -16384.0, 16383.0));
}

// ---------------------------------------------------------------------------------------------
// Layout decisions and labels

void VideoTrack_ComputeThumbLayout(double ticksPerPixel, LONG thumbWidth, LONGLONG eventTicks, double rate,
                                   BOOL still, double u, VideoLaneThumbLayout* out) {
    VideoLaneThumbLayout l{};
    // One slot is a thumbnail plus a gap of 2 pixels. At 10 ticks a pixel, a thumbnail of 78
    // pixels needs 800 ticks; an event of 8000 ticks, less 4 pixels of margin, then holds 9 slots.
    const double slot = std::max(1.0, double(thumbWidth + 2) * ticksPerPixel);
    l.slotTicks = LONGLONG(slot);
    l.slotCount = LONG((double(eventTicks) - 4 * ticksPerPixel) / slot);
    l.tickSize = -1;
    if (!still && rate > 0) {
        // `u` is ticks per 100 ns. With 0.000192, a frame at 25 frames a second lasts 400,000
        // units, or 77 ticks after rounding.
        const LONGLONG d = LONGLONG(kNanoPerSecond / rate + 0.5);
        l.frameTicks = LONGLONG(double(d) * u + 0.5);
        // Decides between a thumbnail for each frame, one for every second frame, and evenly
        // spread slots (step 0). With frames of 77 ticks, a slot of 40 gives step 1, a slot of 120
        // gives step 2 because 154 exceeds it, and a slot of 160 gives 0.
        if (l.frameTicks > l.slotTicks)
            l.frameStep = 1;
        else if (2 * l.frameTicks > l.slotTicks)
            l.frameStep = 2;
        const double pixelsPerFrame = double(std::llround(kNanoPerSecond / rate)) / ticksPerPixel * u;
        // Ticks appear only when frames are at least 3 pixels apart; closer than that, tickSize
        // stays -1. From 3 pixels the size is 0, from 5 it is 1 and from 10 it is 2.
        if (pixelsPerFrame >= 3) l.tickSize = std::clamp(int(pixelsPerFrame * 0.2), 0, 2);
    }
    // Even an event too narrow for one slot gets a single thumbnail, which WalkThumbs places by
    // its own rule.
    if (l.slotCount < 1) l.slotCount = 1;
    if (out) *out = l;
}

// Finds the fewest ticks that 100 ns can cover anywhere in the tempo map. A layout based on it
// gives each frame its narrowest width, so thumbnails that fit at the slowest tempo also fit in
// faster passages.
double VideoTrack_SlowestTicksPerNano(const tKWPROJECT* p) {
    const KwTrel_TempoMap* map = &p->tempoMap;
    DWORD slowest = map->defaultTempo;
    const LONG n = TempoMap_GetChangeCount(map);
    // Tempo is stored as microseconds per quarter note, so the largest value is the slowest. The
    // factor 10 below turns microseconds into 100-ns units.
    for (LONG i = 0; i < n; ++i)
        if (const KwTrel_TempoEvent* c = TempoMap_GetChange(map, i)) slowest = std::max(slowest, c->tempo);
    if (!slowest) slowest = 500000;
    const double perQuarter = map->ticksPerQuarter ? map->ticksPerQuarter : double(KW_TICKS_PER_QUARTER);
    return perQuarter / (double(slowest) * 10.0);
}

// Fills `xs` with the left x of each label and returns how many were written, at most `max`. The
// number of labels grows with the zoom, so a long event shows some text wherever the view is
// scrolled.
int VideoTrack_OfflineLabelPositions(TrackViewWnd* view, LONGLONG start, LONGLONG length, int textWidth, int* xs,
                                     int max) {
    const LONGLONG span = view->visibleSpan;
    if (span == 0 || length <= 0 || max <= 0) return 0;
    // Each doubling of the event's length against the visible span doubles the gaps between
    // labels. An event as long as the view gives halves 2, k 1 and 3 labels; four times as long
    // gives 8, k 3 and 9 labels. Shorter than the view gives one.
    LONGLONG halves = 2 * length / span;
    int k = 0;
    while (halves > 1) {
        halves /= 2;
        ++k;
    }
    const LONGLONG r = k >= 1 ? (1LL << std::min(k, 20)) + 1 : 1;
    int count = 0;
    const int areaRight = view->trackArea.pane.rect.left + view->spanPixels;
    // The single label is centred on the event, but is not placed further left than 4 pixels after
    // its start.
    if (r == 1) {
        xs[count++] = std::max(VideoTrack_TicksToX(view, start) + 4,
                               VideoTrack_TicksToX(view, start + length / 2) - textWidth / 2);
        return count;
    }
    // Starts near the first label in view, so labels scrolled off to the left do not use up the
    // places in `xs`.
    const LONGLONG first = std::max<LONGLONG>(0, LONGLONG(double(view->scrollStart - start) * double(r) / double(length)));
    for (LONGLONG j = first; j < r && count < max; ++j) {
        const LONGLONG at = start + (j * length + (r - 1) / 2) / (r - 1);
        // The shift to the left grows with the index, so the first label begins 4 pixels after the
        // start and the last ends 4 pixels before the end. For a text 92 wide the last one is
        // shifted by the full 100.
        const int x = VideoTrack_TicksToX(view, at) + 4 - MulDiv(textWidth + 8, int(j), int(r - 1));
        xs[count++] = x;
        // The first label beyond the right edge ends the list; later ones lie further right still.
        if (x > areaRight) break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// The frame cache client and its callbacks

namespace {

// What was last given to the client: its thumbnail size and the video interface it reads.
SIZE g_thumbSize{0, 0};
// Kept only to be compared with the project's interface; it holds no reference and must not be
// called through.
IUnknown* g_thumbSource = nullptr;
// The window the "thumbnails arrived" command goes to: the lane's view's window as last drawn
// (a view that floats or docks gets a new one), null once the view has gone.
std::atomic<HWND> g_laneWindow{nullptr};

// The pointer and its word are cleared only when the cache reports success, so after a failure the
// client is still known and can be destroyed later.
void DestroyClient(tKWPROJECT* p) {
    if (!p || !p->projectVideo.cacheClient) return;
    auto* c = static_cast<VideoCacheClient*>(p->projectVideo.cacheClient);
    if (SUCCEEDED(VideoCache_DestroyClient(c, &p->projectVideo.cacheWord))) {
        p->projectVideo.cacheClient = nullptr;
        p->projectVideo.cacheWord = 0;
    }
}

// Returns the project's cache client, creating it on first use and then bringing its thumbnail
// size and video source up to date. Returns null when creation fails; the next paint tries again,
// and DrawLane copes without one.
VideoCacheClient* EnsureClient(TrackViewWnd* view, tKWPROJECT* p, SIZE size) {
    tKWPROJECTVIDEO& v = p->projectVideo;
    if (TrackView_IsMainView(view)) g_laneWindow.store(view->hwnd);
    if (!v.cacheClient) {
        g_thumbSize = size;
        g_thumbSource = v.videoIface;
        VideoCacheClient* c = nullptr;
        if (SUCCEEDED(VideoCache_CreateClient(&c, 12)) && c) {
            VideoCache_SetThumbnailSize(c, &size);
            // The render callback gets the address of the project video, which it compares with
            // the current project's. The ready callback gets the address of the window variable
            // and not the handle, so it finds the new window after the view has floated or docked.
            VideoCache_SetCallbacks(c, VideoTrack_RenderThumb, &v, VideoTrack_ThumbReady, &g_laneWindow, 1, 200);
            v.cacheClient = c;
            v.cacheWord = 0;
        }
    }
    auto* c = static_cast<VideoCacheClient*>(v.cacheClient);
    if (!c) return nullptr;
    // While the lane is maximised the old thumbnail size is kept, and DrawThumb stretches what is
    // cached. The new size takes effect at the first paint after the lane leaves that state.
    if (!(view->stateFlags & KWTV_TRACKMAXIMISED) && (size.cx != g_thumbSize.cx || size.cy != g_thumbSize.cy)) {
        g_thumbSize = size;
        VideoCache_SetCapacity(c, 12);
        VideoCache_SetThumbnailSize(c, &size);
    }
    // Cached frames are keyed by frame number alone, so pictures from another source would pass
    // for the new video's unless the cache were reset.
    if (v.videoIface != g_thumbSource) {
        VideoCache_Reset(c);
        g_thumbSource = v.videoIface;
    }
    return c;
}

}  // namespace

// Reads one frame for the cache and answers 1 for success, 0 otherwise. Only a result of exactly 0
// from the reader counts as success.
LONG VideoTrack_RenderThumb(void* projectVideo, DWORD keyLow, LONG keyHigh, BITMAPINFOHEADER* dib, BYTE* bits,
                            LONG) {
    tKWPROJECT* p = Project_GetCurrent();
    // The pointer is compared before anything is read through it: a request for a project that is
    // no longer current ends here.
    if (!projectVideo || !p || &p->projectVideo != projectVideo) return 0;
    // The drags write these fields under the writer lock: read them once, under the reader lock.
    // A writer that waits for this thread to pause (the video being replaced) wins: the read
    // gives up rather than wait for it.
    while (!Project_TryLockRead(p)) {
        if (VideoCache_PendingControls() > 0) return 0;
        Sleep(1);
    }
    const tKWPROJECTVIDEO snapshot = p->projectVideo;
    IKwReadVideoStream* source = nullptr;
    VideoFormatInfo format{};
    tKWMEDIASTREAM* s = snapshot.stream;
    if (s && snapshot.media && !(snapshot.media->flags & KWMEDIA_OFFLINE) && !(s->flags & KWSTREAM_UNUSABLE)) {
        // The interface and the format are taken while the lock is held, and the slow reading
        // happens after it is released. The interface reference keeps the source alive meanwhile
        // and is given back below.
        Media_GetVideoStreamInterface(s, &source);
        std::memcpy(&format, s->videoFormat, sizeof(format));
    }
    Project_Unlock(p, 0);
    const LONGLONG key = LONGLONG((ULONGLONG(DWORD(keyHigh)) << 32) | keyLow);
    const HRESULT hr = VideoRender_ReadThumbnailFrom(source, &format, key, dib, bits, nullptr, 0);
    if (source) source->Release();
    return hr == 0 ? 1 : 0;
}

// Posts instead of sending, so the caller does not wait for the window. The handle is loaded once,
// so the test and the post concern the same window even if the variable changes in between.
void VideoTrack_ThumbReady(void* viewWindow, LONG extra) {
    const HWND hwnd = viewWindow ? static_cast<std::atomic<HWND>*>(viewWindow)->load() : nullptr;
    if (hwnd && IsWindow(hwnd)) PostMessageA(hwnd, WM_COMMAND, KWCMD_VIDEOTHUMBS, extra);
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

LONG UiFontHeight() {
    const SIZE* font = KwGetUIFontSize(kLaneFont);
    return font ? font->cy : 0;
}

// The flag bit marks the low 24 bits as a system colour index; without it they are the colour
// itself.
COLORREF OutlineColour() {
    const DWORD c = Prefs_Get()->eventOutlineColor;
    return (c & 0x4000000) ? GetSysColor(int(c & 0xFFFFFF)) : COLORREF(c & 0xFFFFFF);
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void DrawFrameLabel(HDC dc, const RECT& thumb, const RECT& clip, LONGLONG frame, LONGLONG offset, double rate, int x,
                    COLORREF background) {
    const LONG fontHeight = UiFontHeight();
    // A label needs room for the picture above it, so thumbnails lower than one and a half text
    // heights go without.
    if (double(thumb.bottom - thumb.top) < 1.5 * double(fontHeight)) return;
    char text[64];
    const int n = VideoTrack_FrameLabelText(text, sizeof text, frame, offset, rate, Prefs_Get()->videoFrameNumFormat, 0);
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, n, &extent);
    const int width = extent.cx + 1;
    // Centred on `x`, then pushed inside the thumbnail. The left edge is corrected last, so a
    // label too wide for its thumbnail starts at the left border and runs over on the right.
    int left = x - width / 2;
    if (left + width > thumb.right - 1) left = thumb.right - 1 - width;
    if (left < thumb.left + 1) left = thumb.left + 1;
    RECT box{left, thumb.bottom - fontHeight + 1, left + width, thumb.bottom - 1};
    RECT shown{};
    if (!IntersectRect(&shown, &box, &clip)) return;
    SetBkColor(dc, background);
    SetTextColor(dc, RGB(0, 0, 0));
    ExtTextOutA(dc, box.left, box.top, ETO_OPAQUE | ETO_CLIPPED, &shown, text, UINT(n), nullptr);
}

void DrawOfflineLabels(TrackViewWnd* view, HDC dc, const RECT& rect, const VideoGeom& g) {
    // Loaded at the first use and kept for the life of the program, with a built-in text when the
    // string resource is missing or empty.
    static char text[64] = {};
    if (!text[0]) {
        const char* loaded = App_GetString(1215);
        std::snprintf(text, sizeof text, "%s", loaded && *loaded ? loaded : "(Media Offline)");
    }
    SIZE extent{};
    const int n = int(std::strlen(text));
    GetTextExtentPoint32A(dc, text, n, &extent);
    int xs[64];
    const int count = VideoTrack_OfflineLabelPositions(view, g.start, g.end - g.start, extent.cx, xs, 64);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kOfflineText);
    const int bottom = (rect.top + rect.bottom) / 2 + extent.cy / 2 + 1;
    for (int i = 0; i < count; ++i)
        ExtTextOutA(dc, xs[i], bottom - extent.cy, ETO_CLIPPED, &rect, text, UINT(n), nullptr);
    SetBkMode(dc, OPAQUE);
}

// A thumbnail: its media frame and the left x it is drawn at.
struct Thumb {
    LONGLONG frame;
    int x;
};

// Asks the cache for the frame and draws the nearest one it holds at once. The exact picture
// arrives by a later repaint, when ThumbReady has posted its command.
void DrawThumb(TrackViewWnd* view, HDC dc, VideoCacheClient* client, const Thumb& t, int w, int top, int bottom,
               const RECT& picture, const RECT& clip, const VideoGeom& g, double rate, bool moving) {
    const RECT whole{t.x, top, t.x + w, bottom};
    RECT shown{};
    if (!IntersectRect(&shown, &whole, &picture)) return;
    // A thumbnail both 8 pixels wide or less and 6 high or less would show nothing recognisable; a
    // grey block stands in and the cache is not asked.
    if (!(w > 8 || bottom - top > 6)) {
        Fill(dc, shown, kDarkGrey);
        return;
    }
    const bool maximised = (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
    // A maximised lane adds nothing to the wanted list, because the cache still works at the old
    // thumbnail size.
    if (client && !maximised) VideoCache_AddWanted(client, t.frame, 0, 1, 3);
    VideoCacheFrame* f = nullptr;
    const VideoCacheRequest want{t.frame, VCSEARCH_NEAREST, 0, 1, 3};
    if (client) VideoCache_GetFrame(client, &want, &f, FALSE);
    // Approximate means no frame, another frame than the one asked for, or, when maximised, a
    // picture stretched from another size. The label background turns grey to show it.
    bool approximate = !f || f->key != t.frame;
    if (f && f->dib) {
        const LONG dw = f->dib->biWidth;
        const LONG dh = f->dib->biHeight < 0 ? -f->dib->biHeight : f->dib->biHeight;
        if (maximised && (dw != w || dh != bottom - top)) approximate = true;
        // The source is cut in proportion to what the picture part leaves of the thumbnail.
        const int sx = int(LONGLONG(shown.left - whole.left) * dw / std::max(1, w));
        // A thumbnail 80 wide with its first 20 pixels cut off, drawn from a bitmap 160 wide,
        // reads from source x 40 for a width of 120. At least one source pixel is taken.
        const int sw = std::max(1, int(LONGLONG(shown.right - shown.left) * dw / std::max(1, w)));
        StretchDIBits(dc, shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top, sx, 0, sw, dh,
                      f->bits, reinterpret_cast<const BITMAPINFO*>(f->dib), DIB_RGB_COLORS, SRCCOPY);
    }
    if (f && moving) {
        // Where the frame's time lies, on the bottom edge.
        const int xt = VideoTrack_TicksToX(view, TicksOf(LaneProject(view), g.startTime - g.offset + FrameTime(t.frame, rate)));
        static const int kHalf[3] = {2, 1, 0};
        // Three rows, 5, 3 and 1 pixels wide, form a small arrow pointing down at the instant the
        // frame begins. A slot thumbnail can stand away from that instant, so the arrow gives the
        // true place.
        for (int row = 0; row < 3; ++row) {
            RECT line{xt - kHalf[row], bottom - 3 + row, xt + kHalf[row] + 1, bottom - 2 + row};
            RECT cut{};
            if (IntersectRect(&cut, &line, &shown)) Fill(dc, cut, RGB(0, 0, 0));
        }
    }
    // After the release `f` is only tested for null; its fields must not be read any more.
    if (f) VideoCache_ReleaseFrame(client, f);
    if (f && Prefs_Get()->drawVideoFrameNums)
        DrawFrameLabel(dc, whole, clip, t.frame, 0, rate, (shown.left + shown.right) / 2,
                       approximate ? kApproxBack : RGB(0xFF, 0xFF, 0xFF));
}

void DrawFrameTicks(TrackViewWnd* view, HDC dc, const VideoGeom& g, double rate, int size, const RECT& picture,
                    int bottom) {
    tKWPROJECT* p = LaneProject(view);
    const LONGLONG zero = g.startTime - g.offset;
    const LONGLONG leftTime = TimeOf(p, view->scrollStart);
    // Begins at the frame under the left edge of the view, so the cost does not depend on how far
    // into the video it is scrolled. Frames before media time zero are skipped.
    LONGLONG m = std::max<LONGLONG>(0, LONGLONG(double(leftTime - zero) * 1e-7 * rate));
    // The guard bounds the work of one paint should the right edge not be reached.
    for (int guard = 0; guard < 8192; ++guard, ++m) {
        const int x = VideoTrack_TicksToX(view, TicksOf(p, zero + FrameTime(m, rate)));
        if (x > picture.right) break;
        if (x < picture.left) continue;
        SetPixel(dc, x, bottom - 2, kDarkGrey);
        if (size == 1) SetPixel(dc, x, bottom - 3, kDarkGrey);
        if (size == 2)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= picture.left && x + dx < picture.right) SetPixel(dc, x + dx, bottom - 3, kDarkGrey);
    }
}

// The frame a thumbnail covering [from, to) (ticks) shows instead of `frame`: the frame at the
// cursor, the selection's end, the loop's start or its end, the first of them inside; never while
// the view plays.
LONGLONG MarkedFrame(TrackViewWnd* view, const tKWPROJECT* p, const VideoGeom& g, double rate, LONGLONG from,
                     LONGLONG to, LONGLONG frame) {
    if (TrackView_IsPlaying(view)) return frame;
    LONGLONG selStart = 0, selLength = 0;
    TrackView_GetSelection(view, &selStart, &selLength);
    const LONGLONG marks[4] = {TrackView_GetCursor(view), selStart + selLength, view->loopStart,
                               view->loopStart + view->loopLength};
    // The two loop marks count only when a loop is set; otherwise its start would attract a
    // thumbnail for no reason.
    const int count = view->loopLength > 0 ? 4 : 2;
    for (int i = 0; i < count; ++i) {
        if (marks[i] < from || marks[i] >= to) continue;
        const LONGLONG there = SourceFrameAt(g, rate, TimeOf(p, marks[i]));
        // A mark inside the thumbnail's range but outside the video answers -1, and the next mark
        // gets its turn.
        if (there >= 0) return there;
    }
    return frame;
}

// What one paint lays out: the video, its picture part on screen and the thumbnails' layout.
struct ThumbPlan {
    // `x0` and `x1` are the event's edges, while `picture` is the part of it the media really
    // covers, cut to the lane. `tpp` is ticks per pixel, and `w` the thumbnail width.
    VideoGeom g;
    bool still = false;
    double rate = 1.0;
    double tpp = 0;
    LONG w = 1;
    int x0 = 0, x1 = 0;
    RECT picture{};
    VideoLaneThumbLayout l{};
};

// Computes the layout that both painting and VideoTrack_ListThumbs use, so the listed thumbnails
// match the drawn ones. False means there is no span or no video to lay out; `picture` may still
// be empty on success, which callers test.
bool PlanThumbs(TrackViewWnd* view, tKWPROJECT* p, const RECT& lane, LONG w, ThumbPlan* t) {
    if (!view->visibleSpan || view->spanPixels <= 0 || !Geom(p, &t->g)) return false;
    const VideoGeom& g = t->g;
    // A still (no rate of its own) is laid out at one frame a second.
    t->still = g.mediaRate == 0;
    t->rate = t->still ? 1.0 : g.mediaRate;
    t->w = w < 1 ? 1 : w;
    t->x0 = VideoTrack_TicksToX(view, g.start);
    t->x1 = VideoTrack_TicksToX(view, g.end);
    RECT picture{t->x0, lane.top, t->x1, lane.bottom - 1};
    // Where the media begins after the event or ends before it, the picture part is narrowed and
    // the rest of the event stays white.
    if (g.mediaKnown && g.mediaFirst > g.start) picture.left = VideoTrack_TicksToX(view, g.mediaFirst);
    if (g.mediaKnown && g.mediaEnd < g.end) picture.right = VideoTrack_TicksToX(view, g.mediaEnd);
    IntersectRect(&t->picture, &picture, &lane);
    t->tpp = view->timePerPixel > 0 ? view->timePerPixel : double(view->visibleSpan) / double(view->spanPixels);
    VideoTrack_ComputeThumbLayout(t->tpp, t->w, g.end - g.start, t->rate, t->still,
                                  VideoTrack_SlowestTicksPerNano(p), &t->l);
    return true;
}

// Walks the thumbnails of a plan left to right until `visit` answers false.
template <class Visit>
void WalkThumbs(TrackViewWnd* view, tKWPROJECT* p, const ThumbPlan& t, Visit visit) {
    const VideoGeom& g = t.g;
    const double rate = t.rate;
    const LONG w = t.w;
    const LONGLONG zero = g.startTime - g.offset;
    const LONGLONG pixel = std::max<LONGLONG>(1, LONGLONG(t.tpp));
    const LONGLONG eventTicks = g.end - g.start;
    // First layout, for high zoom: thumbnails stand at the true start of their frames.
    if (t.l.frameStep && !t.still) {
        const LONGLONG leftTime = std::max(TimeOf(p, VideoTrack_XToTicks(view, t.picture.left)), g.startTime);
        LONGLONG f = std::max<LONGLONG>(0, LONGLONG(double(leftTime - zero) * 1e-7 * rate));
        // Starting on an even frame keeps the choice steady while scrolling with step 2; otherwise
        // the strip would switch between odd and even frames as the left edge moved.
        f &= ~1LL;
        const LONGLONG last = SourceFrameAt(g, rate, g.startTime + g.length - 1);
        for (; f <= last; f += t.l.frameStep) {
            const LONGLONG from = TicksOf(p, zero + FrameTime(f, rate));
            // A thumbnail of every second frame stands for its neighbour too: the cursor there
            // shows the neighbour.
            const LONGLONG to = TicksOf(p, zero + FrameTime(f + t.l.frameStep, rate));
            if (!visit(Thumb{MarkedFrame(view, p, g, rate, from, to, f), VideoTrack_TicksToX(view, from)})) break;
        }
    } else if (t.l.slotCount < 2) {
        // Second layout, one thumbnail. During a trim or slip it shows the frame at the edge named
        // by editFlags and stands next to that edge, so the user sees the frame being chosen;
        // otherwise it is the middle frame, centred.
        Thumb th{};
        const tKWPROJECTVIDEO& v = p->projectVideo;
        if (v.editFlags & KWVIDEOEDIT_FIRSTFRAME) {
            th = Thumb{SourceFrameAt(g, rate, g.startTime), t.x0 + 3};
        } else if (v.editFlags & KWVIDEOEDIT_LASTFRAME) {
            th = Thumb{SourceFrameAt(g, rate, g.startTime + g.length - 1), t.x1 - 2 - w};
        } else {
            th = Thumb{SourceFrameAt(g, rate, g.startTime + g.length / 2), (t.x0 + t.x1) / 2 - w / 2};
        }
        if (th.frame >= 0) visit(th);
    } else {
        const LONGLONG n = t.l.slotCount;
        for (LONGLONG i = 0; i < n; ++i) {
            // Third layout: slots spread evenly, the first 3 pixels after the start and the last
            // ending 2 pixels before the end. With 8000 ticks, 10 ticks a pixel, a width of 78 and
            // 9 slots, the last starts at 7200 and ends at 7980. At least 2 slots reach this
            // point, so n - 1 is not 0.
            const LONGLONG slotTick = g.start + 3 * pixel + i * (eventTicks - (w + 5) * pixel) / (n - 1);
            // Frames are spread over the whole event, independently of the slot positions, so the
            // first slot stands for its first tick and the last for its last tick.
            const LONGLONG frameTick = g.start + i * (eventTicks - 1) / (n - 1);
            LONGLONG f = SourceFrameAt(g, rate, TimeOf(p, frameTick));
            if (f < 0) continue;
            const LONGLONG edge = i == 0 ? g.startTime : TimeOf(p, slotTick);
            // A frame that began before the left edge of its slot gives way to the next one, as
            // far as the media has one. The first slot is measured from the event's start, not
            // from its own inset.
            if (!t.still && zero + FrameTime(f, rate) < edge) f = std::min(f + 1, LastFrame(g));
            f = MarkedFrame(view, p, g, rate, slotTick, slotTick + w * pixel, f);
            if (!visit(Thumb{f, VideoTrack_TicksToX(view, slotTick)})) break;
        }
    }
}

}  // namespace

// Returns the number of thumbnails even when it exceeds `max`; only the first `max` are written. A
// null `out` just counts. Offline media gives 0.
int VideoTrack_ListThumbs(TrackViewWnd* view, const RECT* lane, LONG thumbWidth, VideoLaneThumb* out, int max) {
    tKWPROJECT* p = LaneProject(view);
    ThumbPlan t;
    if (!view || !lane || !p || !PlanThumbs(view, p, *lane, thumbWidth, &t) || !t.g.usable ||
        t.picture.right <= t.picture.left)
        return 0;
    int count = 0;
    WalkThumbs(view, p, t, [&](const Thumb& th) {
        if (th.x >= t.picture.right) return false;
        if (out && count < max) out[count] = VideoLaneThumb{th.frame, th.x};
        ++count;
        return true;
    });
    return count;
}

void VideoTrack_DrawLane(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    if (!view || !pane || pane->width <= 0 || pane->height <= 0) return;
    const RECT lane = PaneRect(pane);
    FillRect(dc, &lane, GetSysColorBrush(COLOR_BTNFACE));
    Fill(dc, RECT{lane.left, lane.bottom - 1, lane.right, lane.bottom}, GetSysColor(COLOR_BTNSHADOW));
    tKWPROJECT* p = LaneProject(view);
    VideoGeom g;
    // The background is already painted here, so a lane without a video, or lower than 9 pixels,
    // stays an empty strip.
    if (!view->visibleSpan || view->spanPixels <= 0 || !Geom(p, &g) || pane->height < 9) return;
    // Cleared on each paint and set again below only when thumbnails stand at true frame
    // positions, so the flag describes the last paint.
    view->stateFlags &= ~KWTV_VIDEOFRAMEEXACT;
    const int saved = SaveDC(dc);
    SelectObject(dc, KwGetUIFont(kLaneFont));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetBkMode(dc, OPAQUE);

    // The picture's format.
    LONG frameW = 0, frameH = 0;
    double aspect = 1.0;
    if (g.stream && g.stream->format) {
        BITMAPINFOHEADER h{};
        std::memcpy(&h, g.stream->format, sizeof h);
        frameW = h.biWidth;
        // A bitmap stored top-down has a negative height; only its size matters here.
        frameH = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        VideoFormatInfo info{};
        std::memcpy(&info, g.stream->videoFormat, sizeof info);
        if (info.pixelAspect > 0) aspect = info.pixelAspect;
    }
    const int x0 = VideoTrack_TicksToX(view, g.start);
    const int x1 = VideoTrack_TicksToX(view, g.end);
    const RECT box{x0, lane.top, x1, lane.bottom - 1};
    RECT visibleBox{};
    if (IntersectRect(&visibleBox, &box, &lane)) {
        Fill(dc, visibleBox, RGB(0xFF, 0xFF, 0xFF));
        const int top = lane.top + 3, bottom = lane.bottom - 3;
        const int h = pane->height - 6;
        // The width follows the picture's shape, including non-square pixels. A frame of 1920 by
        // 1080 with aspect 1 in a height of 54 gives 96. Unknown formats get 1.
        int w = frameH > 0 ? int(double(h) * double(frameW) * aspect / double(frameH) + 0.5) : 1;
        if (w < 1) w = 1;
        VideoCacheClient* client = EnsureClient(view, p, SIZE{w, h});
        ThumbPlan t;
        const bool planned = PlanThumbs(view, p, lane, w, &t);
        if (!g.usable) {
            DrawOfflineLabels(view, dc, visibleBox, g);
        } else if (planned && t.picture.right > t.picture.left) {
            if (t.l.frameStep && !t.still) view->stateFlags |= KWTV_VIDEOFRAMEEXACT;
            if (!t.still && t.l.tickSize >= 0) DrawFrameTicks(view, dc, g, t.rate, t.l.tickSize, t.picture, lane.bottom);
            const RECT clipRect = clip ? *clip : lane;
            WalkThumbs(view, p, t, [&](const Thumb& th) {
                // Thumbnails come from left to right, so the first one past the picture or the
                // clip ends the walk.
                if (th.x >= t.picture.right || th.x > clipRect.right) return false;
                DrawThumb(view, dc, client, th, w, top, bottom, t.picture, clipRect, g, t.rate, !t.still);
                return true;
            });
        }
        // Hands over the wanted list once the walk has added its frames.
        if (client) VideoCache_CommitWanted(client);
    }
    // The event's outline.
    const COLORREF outline = OutlineColour();
    RECT edge{};
    // Each side is cut to the lane on its own, so an edge scrolled out of view is not drawn at the
    // lane's border.
    const RECT lines[4] = {{box.left, box.top, box.right, box.top + 1},
                           {box.left, box.bottom - 1, box.right, box.bottom},
                           {box.left, box.top, box.left + 1, box.bottom},
                           {box.right - 1, box.top, box.right, box.bottom}};
    for (const RECT& r : lines)
        if (IntersectRect(&edge, &r, &lane)) Fill(dc, edge, outline);
    RestoreDC(dc, saved);
}

// ---------------------------------------------------------------------------------------------
// Hit test, cursor and the edits

namespace {

// Values of view->dragKind while an edit runs. The Alt forms move the picture along with the
// dragged edge; the plain trims leave the picture where it is on the timeline. kModeKeepLength
// slides the event's window over a picture that stands still.
constexpr int kModeMove = 4, kModeSlip = 5, kModeTrimLeft = 6, kModeTrimRight = 7, kModeLeftAlt = 25,
              kModeRightAlt = 26, kModeKeepLength = 27;
// Pressed means the button is down but the pointer has not passed the drag threshold. Ignored
// means a drag began that starts no edit, so the rest of the gesture does nothing until release. 0
// is idle.
constexpr int kStatePressed = 1, kStateIgnored = 19;

// Alt is not among the key flags that a mouse message carries, so the keyboard state is asked.
bool AltDown() {
    return GetKeyState(VK_MENU) < 0;
}

bool IsEditMode(int state) {
    return state == kModeMove || state == kModeSlip || state == kModeTrimLeft || state == kModeTrimRight ||
           state == kModeLeftAlt || state == kModeRightAlt || state == kModeKeepLength;
}

// Stores the start (its time follows through the tempo map) and, when given, the length in
// ticks (turned into time) and the media offset, under the writer lock; the change bits follow.
void SetVideo(tKWPROJECT* p, const LONGLONG* start, const LONGLONG* lengthTicks, const LONGLONG* offset) {
    tKWPROJECTVIDEO& v = p->projectVideo;
    DWORD changed = 0;
    Project_Lock(p, 1);
    // The start is stored before the length is worked out, because a length in ticks turns into
    // time from the new start. When only the start is given, the length in time stays as it was.
    if (start && *start != v.start) {
        v.start = *start;
        v.startTime = TimeOf(p, v.start);
        changed |= KWCHG_EVENTPOS | KWCHG_TIMELINE;
    }
    if (lengthTicks) {
        const LONGLONG startTime = TimeOf(p, v.start);
        const LONGLONG length = std::max<LONGLONG>(1, TimeOf(p, v.start + *lengthTicks) - startTime);
        if (length != v.length) {
            v.length = length;
            changed |= KWCHG_EVENTPOS | KWCHG_TIMELINE;
        }
    }
    if (offset) {
        const LONGLONG o = std::max<LONGLONG>(0, *offset);
        if (o != v.mediaOffset) {
            v.mediaOffset = o;
            changed |= KWCHG_EVENTPROPS | KWCHG_TIMELINE;
        }
    }
    Project_Unlock(p, 1);
    // Called after the lock is released, and only when a value really changed, so repeated drags
    // to the same place tell nobody.
    if (changed) Project_SetChanged(p, changed);
}

LONGLONG Clamp(TrackViewWnd* view, LONGLONG delta) {
    return std::clamp(delta, view->dragMin, view->dragMax);
}

// Opens the edit's undo transaction and its clamp range; false (rolled back) when the range is
// empty.
bool OpenEdit(TrackViewWnd* view, tKWPROJECT* p, LONGLONG low, LONGLONG high) {
    // The caller has already begun the undo step, so a refusal has to end it. Limits that are
    // equal count as empty too: slipping a video whose media exactly fills the event is refused.
    // Success guarantees the ordered range that Clamp needs.
    view->dragMin = std::max(kOffsetMin, low);
    view->dragMax = std::min(kOffsetMax, high);
    if (view->dragMin >= view->dragMax) {
        Undo_End(p, TRUE);
        return false;
    }
    return true;
}

// Drag always computes from these values plus the whole distance since the press, so rounding and
// snapping do not add up over many mouse moves. BeginSlip replaces both saved values with its own.
void Snapshot(tKWPROJECT* p, const VideoGeom& g) {
    auto& s = p->projectVideo.editSnapshot;
    s.startTicks = g.start;
    s.lengthTicks = g.end - g.start;
    s.startTime = g.startTime;
    s.saved[0] = g.offset;
    s.saved[1] = g.end;
}

bool BeginMove(TrackViewWnd* view, tKWPROJECT* p, const VideoGeom& g) {
    Undo_Begin(p, 53, nullptr);
    Undo_SaveProjectVideo(p, 45);
    Snapshot(p, g);
    view->dragGrabOffset = view->pressTime - g.start;
    // The limits keep the start at 0 or later and the end below the upper bound.
    return OpenEdit(view, p, -g.start, kOffsetMax - g.end);
}

bool BeginTrim(TrackViewWnd* view, tKWPROJECT* p, const VideoGeom& g, int mode) {
    Undo_Begin(p, mode == kModeKeepLength ? 53 : 55, nullptr);
    Undo_SaveProjectVideo(p, 45);
    Snapshot(p, g);
    const bool leftStyle = mode == kModeTrimLeft || mode == kModeLeftAlt || mode == kModeKeepLength;
    view->dragGrabOffset = view->pressTime - (leftStyle ? g.start : g.end);
    LONGLONG low = kOffsetMin, high = kOffsetMax;
    if (leftStyle) {
        // For the left edge, the start may not pass below 0, nor closer to the end than one tick,
        // except when the length is kept and both ends travel together.
        low = std::max(low, -g.start);
        if (mode == kModeKeepLength)
            high = std::min(high, kOffsetMax - g.end);
        else
            high = std::min(high, g.end - 1 - g.start);
        if (g.mediaKnown) {
            if (mode == kModeLeftAlt) {
                // The media's end moves by the same distance and must not come before the event's
                // end. With the event ending at 8000 and the media at 9000, the start can go back
                // by 1000 at most.
                low = std::max(low, g.end - g.mediaEnd);  // the picture moves with the start
            } else {
                low = std::max(low, g.mediaFirst - g.start);
                if (mode == kModeKeepLength) high = std::min(high, g.mediaEnd - g.end);
            }
        }
    } else {
        low = std::max(low, g.start + 1 - g.end);
        if (g.mediaKnown) {
            if (mode == kModeTrimRight)
                high = std::min(high, g.mediaEnd - g.end);
            else
                high = std::min(high, g.start - g.mediaFirst);  // the picture moves with the end
        }
    }
    if (!OpenEdit(view, p, low, high)) return false;
    // Names the edge whose frame changes, for the single-thumbnail layout. With Alt it is the edge
    // opposite the dragged one, since the picture travels with the dragged edge. Set only once the
    // range is accepted, so a refused edit leaves no flag behind.
    p->projectVideo.editFlags =
        (mode == kModeTrimLeft || mode == kModeRightAlt || mode == kModeKeepLength) ? KWVIDEOEDIT_FIRSTFRAME
                                                                                    : KWVIDEOEDIT_LASTFRAME;
    return true;
}

bool BeginSlip(TrackViewWnd* view, tKWPROJECT* p, const VideoGeom& g) {
    Undo_Begin(p, 66, nullptr);
    Undo_SaveProjectVideo(p, 45);
    Snapshot(p, g);
    auto& s = p->projectVideo.editSnapshot;
    // Holds the media time under the pointer at the press, and the next value the press position
    // in ticks. Drag keeps that media instant under the pointer.
    s.saved[0] = g.offset + TimeOf(p, view->pressTime) - g.startTime;
    s.saved[1] = view->pressTime;
    view->dragGrabOffset = view->pressTime - g.start;
    LONGLONG low = kOffsetMin, high = kOffsetMax;
    if (g.mediaKnown) {
        high = g.start - g.mediaFirst;
        low = g.end - g.mediaEnd;
    }
    if (!OpenEdit(view, p, low, high)) return false;
    p->projectVideo.editFlags = KWVIDEOEDIT_FIRSTFRAME;
    return true;
}

// Recording the applied distance lets Drag skip the work when the next mouse move comes out at the
// same one.
void AfterChange(TrackViewWnd* view, tKWPROJECT* p, LONGLONG applied) {
    TrackView_Invalidate(view, 0x8010);
    UiDirty_Or(0x1000);  // the preview shows the frame being edited again
    Undo_SetChanged(p);
    view->dragOffset = applied;
}

// Applies the edit for the present pointer position. It runs on mouse moves, once more at the
// release, and on each autoscroll step; the order is snap, clamp, then store if the distance
// changed.
void Drag(TrackViewWnd* view, tKWPROJECT* p, WPARAM keys, int x, int y, bool noSnap) {
    const int left = view->trackArea.pane.rect.left;
    // A pointer outside the track area acts at its edge. As autoscroll moves scrollStart, the same
    // x then stands for a later or earlier tick and the edit goes on.
    x = std::clamp(x, left, left + std::max(0, view->spanPixels - 1));
    LONGLONG delta = VideoTrack_XToTicks(view, x) - view->pressTime;
    const bool snap = !noSnap && !(keys & MK_SHIFT);
    const auto& s = p->projectVideo.editSnapshot;
    const int mode = view->dragKind;
    VideoGeom g;
    Geom(p, &g);
    auto snapped = [&](LONGLONG base) {
        // It is the edited edge that snaps, not the pointer. With an edge at 1000 and a distance
        // of 930, a snap from 1930 to 1920 makes the distance 920.
        if (snap) delta = Snap_SnapTimeDefault(view, base + delta) - base;
    };
    if (mode == kModeMove) {
        snapped(s.startTicks);
        // Clamped after snapping, so a snap point outside the allowed range cannot pull the edit
        // past its limits.
        delta = Clamp(view, delta);
        if (delta != view->dragOffset) {
            const LONGLONG start = std::max<LONGLONG>(0, s.startTicks + delta);
            SetVideo(p, &start, nullptr, nullptr);
            AfterChange(view, p, delta);
        }
    } else if (mode == kModeSlip) {
        delta = Clamp(view, delta);
        if (delta != view->dragOffset) {
            // With the start at 10 s, an offset of 2 s and a press at 12 s, saved[0] is 4 s.
            // Dragging to 13 s gives 10 + 4 - 13 = 1 s, so a drag to the right shows earlier
            // media.
            const LONGLONG offset = std::max<LONGLONG>(0, g.startTime + s.saved[0] - TimeOf(p, s.saved[1] + delta));
            SetVideo(p, nullptr, nullptr, &offset);
            AfterChange(view, p, delta);
        }
    } else if (mode == kModeTrimLeft || mode == kModeLeftAlt || mode == kModeKeepLength) {
        snapped(s.startTicks);
        delta = Clamp(view, delta);
        if (delta != view->dragOffset) {
            LONGLONG start = s.startTicks + delta;
            const LONGLONG end = s.startTicks + s.lengthTicks;
            LONGLONG length = mode == kModeKeepLength ? s.lengthTicks : end - start;
            if (length < 1) {
                start = end - 1;
                length = 1;
            }
            // The offset follows the start unless the picture moves with it (Alt).
            LONGLONG offset = s.saved[0];
            // Moving the start 1 s later adds 1 s to the offset, so each frame keeps its place on
            // the timeline.
            if (mode != kModeLeftAlt) offset = s.saved[0] + (TimeOf(p, start) - s.startTime);
            SetVideo(p, &start, &length, &offset);
            AfterChange(view, p, delta);
        }
    } else {
        const LONGLONG endSnapshot = s.startTicks + s.lengthTicks;
        // The media's end attracts the right edge within twice the snap width and comes before
        // ordinary snapping. It works with Shift held and during autoscroll too, as `snap` is not
        // asked here.
        if (mode == kModeTrimRight && g.mediaKnown &&
            std::llabs(endSnapshot + delta - g.mediaEnd) <= 2 * std::max<LONGLONG>(view->snapWidthTime, 0))
            delta = g.mediaEnd - endSnapshot;
        else
            snapped(endSnapshot);
        delta = Clamp(view, delta);
        if (delta != view->dragOffset) {
            const LONGLONG length = std::max<LONGLONG>(1, endSnapshot + delta - s.startTicks);
            LONGLONG offset = s.saved[0];
            if (mode == kModeRightAlt)
                offset = s.saved[0] - (TimeOf(p, s.startTicks + length) - TimeOf(p, endSnapshot));
            SetVideo(p, nullptr, &length, mode == kModeRightAlt ? &offset : nullptr);
            AfterChange(view, p, delta);
        }
    }
    const RECT margins{0, 0, 0, 0};
    if (TrackViewPane* lane = view->panes[KWTV_PANE_VIDEO]) {
        const RECT zone = PaneRect(lane);
        TrackView_SetDragScrollZone(view, x, y, &zone, &margins, 1);
    }
    // Kept so that an autoscroll step, which brings no position of its own, can repeat the drag
    // from here.
    view->lastMouseX = x;
    view->lastMouseY = y;
}

void EndCapture(TrackViewWnd* view) {
    TrackView_EndMouseFilter(view);
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
}

}  // namespace

DWORD VideoTrack_HitTest(TrackViewWnd* view, TrackViewPane*, int x, int) {
    VideoGeom g;
    if (!view || !Geom(LaneProject(view), &g)) return KWVLANE_HIT_NONE;
    const int x0 = VideoTrack_TicksToX(view, g.start);
    const int x1 = VideoTrack_TicksToX(view, g.end);
    // The edge zones reach 2 pixels outside and normally 2 inside. On an event narrower than 8
    // pixels they shrink to a third of it: 6 pixels give 2, leaving a pixel of body between. Where
    // zones meet, the left edge is tested first.
    const int w = x1 - x0 < 8 ? (x1 - x0) / 3 : 2;
    if (x >= x0 - 2 && x <= x0 + w) return KWVLANE_HIT_LEFT;
    if (x >= x1 - w && x <= x1 + 2) return KWVLANE_HIT_RIGHT;
    if (x >= x0 && x <= x1) return KWVLANE_HIT_BODY;
    return KWVLANE_HIT_NONE;
}

// The modifier tests mirror those in the mouse move handler, so the cursor announces the edit a
// drag would start. A plain body, and Alt over a video that cannot be read, give the standard
// arrow.
int VideoTrack_GetCursor(TrackViewWnd* view, TrackViewPane*, DWORD hitCode) {
    const bool alt = AltDown();
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    switch (hitCode & 0xFFFFF) {
    case KWVLANE_HIT_LEFT:
        return alt ? 119 : 100;
    case KWVLANE_HIT_RIGHT:
        return alt ? 118 : 101;
    case KWVLANE_HIT_BODY: {
        VideoGeom g;
        if (alt && ctrl) return 123;
        if (alt && Geom(LaneProject(view), &g) && g.usable) return 122;
        break;
    }
    default:
        break;
    }
    return 0x7F00;
}

void VideoTrack_InvalidateLane(TrackViewWnd* view) {
    if (view && !TrackView_IsPlaying(view)) TrackView_Invalidate(view, 0x8010);
}

// Runs the gesture through view->dragKind: a press waits for the drag threshold, a move then picks
// the edit or ignores the gesture, and the release closes it. The mouse is captured from press to
// release, and moves without the capture are dropped.
LRESULT VideoTrack_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    tKWPROJECT* p = LaneProject(view);
    if (!view || !p) return 0;
    // The cast to short keeps the sign: a captured pointer left of or above the window reports
    // negative coordinates.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    const bool captured = view->hwnd && GetCapture() == view->hwnd;
    switch (msg) {
    case WM_LBUTTONDOWN:
        if (wParam & MK_RBUTTON) return 0;
        view->dragKind = kStatePressed;
        view->pressX = x;
        view->pressY = y;
        view->pressTime = VideoTrack_XToTicks(view, x);
        view->dragOffset = kOffsetMin;  // nothing applied yet
        view->lastMouseX = x;
        view->lastMouseY = y;
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_MOUSEMOVE:
        if (!captured) return 0;
        if (view->dragKind == kStatePressed) {
            // With the right button also down the pointer has to travel twice as far before a drag
            // begins.
            const int reach = (wParam & MK_RBUTTON) ? 2 : 1;
            if (std::abs(x - view->pressX) <= view->dragThreshold * reach &&
                std::abs(y - view->pressY) <= view->dragThresholdY * reach)
                return 0;
            if (!(wParam & MK_LBUTTON)) return 0;
            VideoGeom g;
            Geom(p, &g);
            const bool alt = AltDown();
            const bool ctrl = (wParam & MK_CONTROL) != 0;
            int mode = 0;
            bool begun = false;
            // The hit test uses the press position, as the pointer may have left the edge while
            // crossing the threshold.
            switch (VideoTrack_HitTest(view, pane, view->pressX, view->pressY)) {
            case KWVLANE_HIT_LEFT:
                mode = alt ? kModeLeftAlt : kModeTrimLeft;
                begun = BeginTrim(view, p, g, mode);
                break;
            case KWVLANE_HIT_RIGHT:
                mode = alt ? kModeRightAlt : kModeTrimRight;
                begun = BeginTrim(view, p, g, mode);
                break;
            case KWVLANE_HIT_BODY:
                if (!alt) {
                    mode = kModeMove;
                    begun = BeginMove(view, p, g);
                } else if (ctrl) {
                    mode = kModeKeepLength;
                    begun = BeginTrim(view, p, g, mode);
                } else if (g.usable) {
                    mode = kModeSlip;
                    begun = BeginSlip(view, p, g);
                }
                break;
            default:
                break;
            }
            // Reached when nothing was hit, when a slip is refused for unusable media, or when the
            // edit had no room and its undo step was already rolled back. The gesture then only
            // sets the cursor at the press.
            if (!begun) {
                TrackView_SetCursorSnapped(view, view->pressTime, 9);
                view->dragKind = kStateIgnored;
                return 0;
            }
            view->dragKind = mode;
        }
        // The move that crosses the threshold already applies the edit.
        if (IsEditMode(view->dragKind)) Drag(view, p, wParam, x, y, false);
        return 0;
    case WM_LBUTTONUP: {
        if (!captured) return 0;
        const int state = view->dragKind;
        if (IsEditMode(state)) Drag(view, p, wParam, x, y, false);
        // A click without a drag puts an empty selection at the event's exact edge when an edge
        // was hit, and at the snapped press position otherwise.
        if (state == kStatePressed) {
            VideoGeom g;
            Geom(p, &g);
            const DWORD hit = VideoTrack_HitTest(view, pane, view->pressX, view->pressY);
            const LONGLONG at = hit == KWVLANE_HIT_LEFT    ? g.start
                                : hit == KWVLANE_HIT_RIGHT ? g.end
                                                           : Snap_SnapCursorTime(view, nullptr, view->pressTime);
            TrackView_SetSelection(view, at, 0, KWSEL_SEEK);
            TrackView_MarkDirty(view);
        } else if (state == kModeMove) {
            TrackView_EndMouseFilter(view);
            Undo_End(p, FALSE);
            Project_SetChanged(p, 0x1);
            p->projectVideo.editFlags = 0;
        } else if (IsEditMode(state)) {
            Undo_End(p, FALSE);
            p->projectVideo.editFlags = 0;
        }
        EndCapture(view);
        TrackView_Invalidate(view, 0x7FFF);
        view->dragKind = 0;
        return 0;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        if (wParam & MK_LBUTTON) return 0;
        // The position is also the place of a context menu opened from the keyboard. dragKind is
        // left alone, since no left-button gesture is running.
        view->pressX = x;
        view->pressY = y;
        if (view->hwnd) SetCapture(view->hwnd);
        TrackView_EnableCaret(view);
        return 0;
    case WM_RBUTTONUP:
        // The menu opens only for a press that began here and still holds the capture, which is
        // released first so the menu can take the mouse.
        if ((wParam & MK_LBUTTON) || !captured) return 0;
        ReleaseCapture();
        TrackView_PaneContextMenu(view, x, y, pane ? pane->indexWord : 0, 1);
        return 0;
    case WM_CONTEXTMENU: {
        const TrackViewMenuServices* services = TrackView_GetMenuServices();
        HMENU menu = services && services->loadPopup ? services->loadPopup(KWTV_MENU_CONTEXT, 7) : nullptr;
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // An lParam of -1 means the menu came from the keyboard and has no position, so the last
        // press point is used, converted to screen coordinates.
        if (lParam == -1 && view->hwnd) {
            at = POINT{view->pressX, view->pressY};
            ClientToScreen(view->hwnd, &at);
        }
        const UINT chosen = TrackView_TrackBarMenu(view, menu, &at);
        if (chosen) VideoTrack_OnCommand(view, 0, chosen);
        return 0;
    }
    case KWTV_MSG_AUTOSCROLL:
        if (!captured) return 0;
        // Repeats the drag at the last position with no keys and no snapping, so the edge follows
        // the scrolling smoothly. Without an edit running, the scrolling is stopped.
        if (IsEditMode(view->dragKind))
            Drag(view, p, 0, view->lastMouseX, view->lastMouseY, true);
        else
            TrackView_EndMouseFilter(view);
        return 0;
    case WM_CANCELMODE:
        // An edit left open is closed as it stands, so its undo step is not lost.
        if (IsEditMode(view->dragKind)) {
            Undo_End(p, FALSE);
            p->projectVideo.editFlags = 0;
        }
        TrackView_EndMouseFilter(view);
        view->dragKind = 0;
        if (captured) ReleaseCapture();
        return 0;
    default:
        return 0;
    }
}

// Handles the lane's two commands; any other leaves early, without a repaint. Removing needs a
// project with a video, while showing or hiding changes only a preference and has no undo step.
void VideoTrack_OnCommand(TrackViewWnd* view, LPARAM, UINT command) {
    tKWPROJECT* p = LaneProject(view);
    if (command == KWCMD_REMOVEVIDEO) {
        if (!p || !p->projectVideo.media) return;
        Undo_Begin(p, 46, nullptr);
        // The state is saved before the video is taken out, since this is what undo brings back.
        Undo_SaveProjectVideo(p, 44);
        Project_SetVideoFromMedia(p, nullptr, 0, nullptr, nullptr, nullptr, FALSE);
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        if (view) TrackView_RefreshLayout(view);  // the lane goes with the video
    } else if (command == KWCMD_HIDEVIDEOLANE) {
        AppPrefs* prefs = Prefs_Get();
        prefs->videoRulerVisible = !prefs->videoRulerVisible;
        if (view) TrackView_RefreshLayout(view);
    } else {
        return;
    }
    if (view) TrackView_Invalidate(view, 0x7FFF);
}

namespace {

int LaneCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    // The client posts to this view's window: it goes before the window does.
    if (destroy && view && TrackView_IsMainView(view)) {
        // Only the main view owns the client's window, so closing another view must not destroy
        // it. Clearing the window afterwards stops later posts even if the client could not be
        // destroyed.
        DestroyClient(LaneProject(view));
        g_laneWindow.store(nullptr);
    }
    return 1;
}

void LaneHelp(TrackViewWnd* view, TrackViewPane*, int, int) {
    if (view && view->hwnd) KwHelp_ContextHelp(0, view->hwnd, 38150, 8, nullptr);
}

// Entries follow the field order of TrackViewPaneOps; the two null ones are operations the lane
// does not supply.
const TrackViewPaneOps kLaneOps = {LaneCreate,          VideoTrack_LayoutLane, VideoTrack_HitTest,
                                   VideoTrack_OnMouse,  VideoTrack_DrawLane,   VideoTrack_GetCursor,
                                   nullptr,             nullptr,               LaneHelp};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep the pointer and must
// not free it.
const TrackViewPaneOps* VideoTrack_PaneOps() {
    return &kLaneOps;
}
