// The track area's drawing: the draw list of visible lanes and event segments, its passes
// (backgrounds, pictures, edges, loop repetitions with their notches or level bar, notices,
// fades, labels), the per-track loop image cache and the cursor line. UI thread.
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvinsertarrow.h"
#include "app/trackview/tvmouse.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/media/mediapeaks.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvdragset.h"
#include "kernel/foundation/uilook.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/gdi.h"

namespace tvlanedraw {
namespace {

// Paints the track area in two stages. TrackDraw_BuildDrawList writes one entry per visible lane,
// followed by entries for its visible timeline segments, with rectangles, flags and selection
// range worked out. TrackDraw_DrawEvents then walks those entries once per pass, and later passes
// paint over earlier ones. TrackArea_Draw runs both in that order and keeps the list with its peak
// buffer in the view, so that paints can reuse the memory. Loop tracks also carry two bitmaps of
// one repetition, which are replaced when the size changes.
constexpr COLORREF kTrackColours[8][2] = {{0xA87359, 0xCD9B82}, {0x41347C, 0x6051A3}, {0xA89C59, 0xD2C888},
                                          {0x81415D, 0xC4799A}, {0x7C8933, 0xB9C671}, {0x34767C, 0x4EA3AA},
                                          {0x815E41, 0xB88256}, {0x69A859, 0x9FD791}};
// The application's event colours (body, label text, label background); the shell keeps no
// setting for them yet.
constexpr COLORREF kEventBody = 0xFFFFFF, kLabelText = 0x000000, kLabelBack = 0xFFFFFF;
// Largest width times height of a cached loop picture: 128 by 64 pixels just fits. Bigger
// repetitions are drawn straight from their peaks.
constexpr int kLoopCacheArea = 8192;
// Repetitions wider than this read only the columns in view. The limit also keeps column products
// in DrawLoopSegment inside a LONG.
constexpr LONG kMaxRepeatColumns = 32768;

// Far-off positions stop at the range's ends, where a bare cast to int could wrap them back into
// view.
int LaneClampX(LONGLONG x) {
    return x < -16384 ? -16384 : x > 16383 ? 16383 : static_cast<int>(x);
}

// C++ division cuts toward zero; the correction rounds down instead, so times left of the view
// land in the right pixel: -7 / 2 gives -4, not -3. The 128-bit operands hold a time multiplied by
// a pixel count without overflow. The divisor must not be 0.
LONGLONG LaneFloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<LONGLONG>(q);
}

// Empty and inverted rectangles are dropped here, so callers can intersect two ranges and pass the
// result on without testing it.
void FillColour(HDC dc, const RECT& r, COLORREF c) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void FillSpan(HDC dc, int left, int top, int right, int bottom, COLORREF c) {
    FillColour(dc, RECT{left, top, right, bottom}, c);
}

bool IsLoopTrack(const tKWTRACK* t) {
    return t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP;
}

// The object pointer is a track in lane entries and an event in segment entries, so the flag must
// be tested before the cast.
tKWEVENT* EventOf(const TrackDrawEntry& e) {
    return (e.flags & KWTD_LANE) ? nullptr : static_cast<tKWEVENT*>(e.object);
}

// The whole event must be under 3 pixels too: a thin slice of a wide event, cut by the view's edge
// or by a timeline entry, is still drawn.
bool TooNarrow(const TrackDrawEntry& e) {
    return e.rect.right - e.rect.left < 3 && e.layout.rect.right - e.layout.rect.left < 3;
}

// The ticks one timeline entry covers: up to the next entry's start.
LONGLONG EntryEnd(const tKWTRACK* t, LONG index) {
    const tKWTIMELINEENTRY* next = Track_GetTimelineEntry(t, index + 1);
    return next ? next->startTick : KWTIMELINE_END_TICK;
}

// Growing replaces the list and does not copy its entries, since the builder refills them from the
// start. If memory runs out, the old list stays untouched and the result is false. The 16 spare
// slots save a new allocation when a few segments are added.
bool EnsureCapacity(TrackDrawList*& list, LONG need) {
    if (list && list->capacity >= need) return true;
    const LONG capacity = need + 16;
    auto* fresh = static_cast<TrackDrawList*>(std::calloc(1, sizeof(TrackDrawList)));
    if (!fresh) return false;
    fresh->entries = static_cast<TrackDrawEntry*>(std::calloc(static_cast<size_t>(capacity), sizeof(TrackDrawEntry)));
    if (!fresh->entries) {
        std::free(fresh);
        return false;
    }
    fresh->capacity = capacity;
    if (list) {
        // The peak buffer goes with the list it served.
        fresh->peaks = list->peaks;
        fresh->peakCapacity = list->peakCapacity;
        std::free(list->entries);
        std::free(list);
    }
    list = fresh;
    return true;
}

// Measures the whole event and not just the segment in view, so notices and labels can be placed
// by the event's true edges. An event too short for the zoom still gets one pixel.
void LayoutEvent(TrackDrawList* list, const tKWEVENT* e, const RECT& lane, TrackDrawLayout* out) {
    const LONGLONG end = Event_GetEndTicks(e);
    int left = TrackDraw_ListTimeToX(list, e->start);
    int right = TrackDraw_ListTimeToX(list, end);
    if (right <= left) right = left + 1;
    out->rect = RECT{left, lane.top, right, lane.bottom};
    out->start = e->start;
    out->length = end - e->start;
    out->labelDrawn = 0;
}

// The loop length in ticks of a segment's event: 0 when unknown.
LONGLONG LoopTicks(const tKWTRACK* t, const tKWEVENT* e) {
    LONGLONG len = t->trackType == KWTRACKTYPE_ONESHOT ? Track_GetOneShotMediaTicks(t, e, e->start, TRUE)
                                                       : Track_GetMediaLengthTicks(t);
    // A faster rate shortens the repetition: 7680 ticks at rate 2.0 repeat every 3840. Rate 0
    // counts as unset, which also keeps it out of the division.
    if (e->rate != 0.0f && e->rate != 1.0f) len = std::llround(static_cast<double>(len) / e->rate);
    return len;
}

LONGLONG MediaOffsetTicks(const tKWTRACK* t, const tKWEVENT* e, LONGLONG loop) {
    LONGLONG off = 0;
    // How far into its media the event begins. MIDI events store this in ticks, the others convert
    // it. Outside MIDI and one-shot tracks, absent or offline media leaves it at 0.
    if (t->kind == KWTRACK_MIDI)
        off = e->mediaOffset;
    else if (t->trackType == KWTRACKTYPE_ONESHOT)
        off = Event_GetOneShotOffsetTicks(e, e->start);
    else if (t->media && !(t->media->flags & KWMEDIA_OFFLINE))
        off = Track_TimeToTicksAtOwnTempo(t, EventProps_GetStartOffset(e));
    // Played backwards, the phase is mirrored within one loop: offset 100 in a loop of 960 becomes
    // 860. Offset 0 becomes 960, a full loop, which the modulo in TrackDraw_DrawEvents folds back
    // to the same boundary.
    if ((e->flags & KWEVENT_FLAG_REVERSE) && loop > 0) off = loop - off % loop;
    return off;
}

// Worked out once per paint in TrackDraw_DrawEvents and passed down, so the segments share one set
// of preference and system colours.
struct Colours {
    COLORREF lane, laneDim, highlight, outline, btnFace;
    bool outlineOn;
};

// The colours of a loop repetition's fill and wave by look.
void RepeatColours(const TrackDrawEntry& s, const Colours& c, bool inSel, COLORREF* fill, COLORREF* wave) {
    const COLORREF dark = TrackDraw_DarkColor(s.colour);
    const bool selected = (s.flags & KWTD_SELECTED) != 0;
    *fill = kEventBody;
    *wave = dark;
    if (selected) {
        *fill = TrackDraw_BlendColor(TrackDraw_Desaturate(dark, 0.6), c.highlight, 110);
        *wave = TrackDraw_BlendColor(dark, 0xFFFFFF, 128);
        if (inSel) *wave = TrackDraw_BlendColor(*wave, 0xFFFFFF, 128);
    } else if (inSel) {
        *fill = TrackDraw_Desaturate(dark, 0.6);
        *wave = TrackDraw_BlendColor(dark, 0xFFFFFF, 128);
    }
    // Muting works on the colours chosen for the selection, and overlap on the muted result. The
    // order matters, because dimming a blended colour gives another shade than blending a dimmed
    // one.
    if (s.flags & KWTD_MUTED) {
        *fill = TrackDraw_DimColor(*fill);
        *wave = TrackDraw_DimColor(*wave);
    }
    if (s.flags & KWTD_OVERLAP) {
        *fill = TrackDraw_BlendColor(*fill, c.btnFace, 128);
        *wave = TrackDraw_BlendColor(*wave, c.btnFace, 128);
    }
}

LONGLONG StreamFrames(const tKWMEDIASTREAM* s) {
    // The length counts units of 100 nanoseconds: 20000000 at 44100 Hz is 2 seconds, or 88200
    // frames. The 0.5 rounds to the nearest frame, and a missing stream or rate gives 0.
    return s && s->sampleRate ? static_cast<LONGLONG>(static_cast<double>(s->length) * 1e-7 * s->sampleRate + 0.5) : 0;
}

// The loop image cache of a track: plain and selected pictures of one repetition.
bool LoopImageValid(const tKWTRACK* t, int width, int height) {
    // Both pictures are made together at one size, so measuring the first is enough.
    if (!t->drawCache[0] || !t->drawCache[1]) return false;
    BITMAP bm{};
    if (!GetObjectA(static_cast<HGDIOBJ>(t->drawCache[0]), sizeof(bm), &bm)) return false;
    return bm.bmWidth == width && bm.bmHeight == height;
}

// True means that drawCache holds both pictures at exactly this size. False is no error: the
// caller then draws the repetition from its peaks.
bool BuildLoopImageCache(HDC dc, TrackDrawList* list, tKWTRACK* t, tKWMEDIASTREAM* stream, int width, int height) {
    if (!IsLoopTrack(t) || !stream || Media_IsStreamOffline(stream) || !Prefs_Get()->drawEventContents) return false;
    if (!stream->peak) {
        Media_BuildPeaks(stream);
        return false;
    }
    if (LoopImageValid(t, width, height)) return true;
    // A picture of another size is of no more use.
    Track_FreeDrawCache(t);
    // The limit is tested after the old pictures were freed, so a loop that zooming has made too
    // large does not hold on to its bitmaps.
    if (static_cast<LONGLONG>(width) * height > kLoopCacheArea || width <= 0 || height <= 0) return false;
    const LONG got = TrackDraw_ReadPeaks(list, stream, 0, StreamFrames(stream), width);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP plain = CreateCompatibleBitmap(dc, width, height);
    HBITMAP selected = CreateCompatibleBitmap(dc, width, height);
    // Neither bitmap is selected into the DC yet, so whatever was created can be deleted directly.
    if (!mem || !plain || !selected || got <= 0) {
        if (mem) DeleteDC(mem);
        if (plain) DeleteObject(plain);
        if (selected) DeleteObject(selected);
        return false;
    }
    const RECT r{0, 0, width, height};
    HGDIOBJ old = SelectObject(mem, plain);
    FillColour(mem, r, 0xFFFFFF);
    // The picture is drawn in the colours of the track that asks; a track has one colour index.
    const COLORREF wave = TrackDraw_DarkColor(static_cast<int>(TrackList_ColourIndex(t)));
    if (Prefs_Get()->setting10346)
        TrackDraw_DrawPeakBands(mem, &r, TrackDraw_StreamChannels(stream), list->peaks, got, list->fullScale,
                                TrackDraw_LightColor(static_cast<int>(TrackList_ColourIndex(t))), wave, 0xC0C0C0, 0);
    else
        TrackDraw_DrawPeakBands(mem, &r, TrackDraw_StreamChannels(stream), list->peaks, got, list->fullScale, wave, wave,
                                wave, 0);
    SelectObject(mem, selected);
    FillColour(mem, r, TrackDraw_Desaturate(wave, 0.6));
    const COLORREF light = TrackDraw_BlendColor(wave, 0xFFFFFF, 128);
    TrackDraw_DrawPeakBands(mem, &r, TrackDraw_StreamChannels(stream), list->peaks, got, list->fullScale, light, light,
                            light, 0);
    // GDI lets a bitmap be selected into only one DC at a time. Putting the old one back releases
    // the picture for the DC that DrawLoopSegment makes later.
    SelectObject(mem, old);
    DeleteDC(mem);
    // From here the track owns both bitmaps, until Track_FreeDrawCache is called for it.
    t->drawCache[0] = plain;
    t->drawCache[1] = selected;
    return true;
}

void DrawLevelBar(HDC dc, TrackDrawList* list, const TrackDrawEntry& s, tKWMEDIASTREAM* stream, int look,
                  const Colours& c, int left, int right) {
    if (!Prefs_Get()->drawEventContents || right <= left) return;
    const RECT& r = s.rect;
    const COLORREF dark = TrackDraw_DarkColor(s.colour);
    COLORREF back = 0xFFFFFF, bar = dark;
    if (look == 1) {
        back = TrackDraw_BlendColor(kEventBody, c.highlight, 128);
        bar = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else if (look == 2) {
        back = c.highlight;
        bar = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    FillSpan(dc, left, r.top + 1, right, r.bottom - 1, back);
    const int h = (r.bottom - r.top) - 4;
    if (h < 4 || !stream || !stream->peak) return;
    // One column over the whole stream leaves a single minimum and maximum for each channel, which
    // is all that the bar needs.
    if (TrackDraw_ReadPeaks(list, stream, 0, StreamFrames(stream), 1) < 1) return;
    const int channels = TrackDraw_StreamChannels(stream);
    const int top = r.top + 2;
    auto band = [&](int bandTop, int bandHeight, LONG scale, int ch) {
        const int centre = bandTop + bandHeight / 2;
        // The pair holds the minimum first and the maximum second. As y grows downward, the
        // maximum gives the upper edge; the + 1 keeps a silent channel visible as one row.
        int y0 = centre - list->peaks[ch * 2 + 1] / scale;
        int y1 = centre - list->peaks[ch * 2] / scale + 1;
        if (y0 < bandTop) y0 = bandTop;
        if (y1 > bandTop + bandHeight) y1 = bandTop + bandHeight;
        FillSpan(dc, left, y0, right, y1, bar);
    };
    if (channels < 2) {
        // Sample units per pixel of half the height: a 40 pixel band gives 32768 / 20 = 1638, so a
        // peak of 16384 reaches 10 pixels above the centre.
        LONG scale = 0x8000 / ((h > 2 ? h : 2) / 2);
        band(top, h, scale > 0 ? scale : 1, 0);
    } else {
        const int b = (h - 1) / 2 > 2 ? (h - 1) / 2 : 2;
        LONG scale = 0x8000 / ((b - 1 > 2 ? b - 1 : 2) / 2);
        if (scale < 1) scale = 1;
        band(top, b, scale, 0);
        band(top + b, b, scale, 1);
    }
}

LONGLONG ListTimeToXWide(const TrackDrawList* list, LONGLONG t) {
    if (list->span <= 0) return -1;
    // Half a span rounds to the nearest pixel: at 1000 ticks over 100 pixels, t0 + 14 is one pixel
    // from the left and t0 + 15 is two. The result is not clamped, so column counts can start from
    // a loop's true beginning.
    const __int128 n = static_cast<__int128>(t - list->t0) * list->pixels + list->span / 2;
    return list->left + LaneFloorDiv(n, list->span);
}

// One loop-type segment: its repetitions (cached image or one read per repetition), or the
// level bar when a repetition is a pixel or less.
void DrawLoopSegment(HDC dc, TrackDrawList* list, TrackDrawEntry& s, const Colours& c, LONGLONG loop, LONGLONG first,
                     bool anySelected) {
    tKWTRACK* t = s.track;
    tKWEVENT* e = EventOf(s);
    tKWMEDIASTREAM* stream = s.stream;
    const LONGLONG repPx = loop * list->pixels / (list->span > 0 ? list->span : 1);
    if (repPx <= 1) {
        const bool selected = (s.flags & KWTD_SELECTED) != 0;
        DrawLevelBar(dc, list, s, stream, selected ? 1 : 0, c, s.rect.left, s.rect.right);
        // The time selection shows on an event that is selected itself, or on others while no
        // event is. It is painted over the plain bar within the segment's edges.
        if ((s.flags & (KWTD_SELALL | KWTD_SELPART)) && (selected || !anySelected)) {
            const int l = s.selLeft > s.rect.left ? s.selLeft : s.rect.left;
            const int r = s.selRight < s.rect.right ? s.selRight : s.rect.right;
            DrawLevelBar(dc, list, s, stream, 2, c, l, r);
        }
        return;
    }
    if (!stream || !stream->peak || !Prefs_Get()->drawEventContents) return;
    const bool reversed = (e->flags & KWEVENT_FLAG_REVERSE) != 0;
    const int height = s.rect.bottom - s.rect.top;
    const LONGLONG end = s.start + s.length;
    // The caller passes a loop length above 0, without which this would not end. The first
    // boundary lies at or before the segment's start, so the first repetition may begin left of
    // it.
    for (LONGLONG b = first; b < end; b += loop) {
        // Unclamped: zoomed in, a repetition runs far past the area on both sides, and its
        // columns are counted from its true start.
        const LONGLONG x0 = ListTimeToXWide(list, b);
        const LONGLONG x1 = ListTimeToXWide(list, b + loop);
        const LONGLONG width = x1 - x0;
        if (width <= 0) continue;
        const int left = static_cast<int>(x0 > s.rect.left ? x0 : s.rect.left);
        const int right = static_cast<int>(x1 < s.rect.right ? x1 : s.rect.right);
        if (right <= left) continue;
        const bool partSel = (s.flags & KWTD_SELPART) && s.selLeft < right && s.selRight > left &&
                             (s.selLeft > left || s.selRight < right);
        const bool wholeSel = (s.flags & (KWTD_SELALL | KWTD_INSEL)) && !(s.flags & KWTD_SELPART);
        // The two cached pictures run forward and know only the plain and selected looks.
        // Reversed, muted, overlapped or partly selected repetitions are therefore drawn from the
        // peaks.
        const bool plainLook = !reversed && !partSel && !(s.flags & (KWTD_MUTED | KWTD_OVERLAP));
        if (plainLook && width <= kLoopCacheArea &&
            BuildLoopImageCache(dc, list, t, stream, static_cast<int>(width), height)) {
            HDC mem = CreateCompatibleDC(dc);
            if (!mem) continue;
            const bool sel = (s.flags & KWTD_SELECTED) || wholeSel;
            HGDIOBJ old = SelectObject(mem, static_cast<HGDIOBJ>(t->drawCache[sel ? 1 : 0]));
            // Skips the columns hidden left of the segment: for a repetition starting at x 90 in a
            // segment from 100, the copy begins at column 10 of the picture.
            BitBlt(dc, left, s.rect.top, right - left, height, mem, static_cast<int>(left - x0), 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
            continue;
        }
        // A repetition wider than the column limit (zoomed in to samples) reads only the
        // columns in view; `base` is the repetition's column held first in the read.
        const bool partial = width > kMaxRepeatColumns;
        const LONG cols = static_cast<LONG>(partial ? right - left : width);
        // Backwards, the media's first column sits at the right end, so the hidden columns are
        // counted from x1 instead of x0.
        const LONGLONG base = partial ? (reversed ? x1 - right : left - x0) : 0;
        LONGLONG firstFrame = 0, frames = StreamFrames(stream);
        if (partial) {
            // Columns become frames in proportion: with 200000 frames over 100000 columns, base
            // 50000 and 800 columns in view read 1600 frames from frame 100000. At least one frame
            // is read, even where many columns share it.
            firstFrame = base * frames / width;
            frames = std::max<LONGLONG>(1, (base + cols) * frames / width - firstFrame);
        }
        LONG got = TrackDraw_ReadPeaks(list, stream, firstFrame, frames, cols);
        if (got <= 0) continue;
        const int channels = TrackDraw_StreamChannels(stream);
        if (got < cols) {
            // Stretch a short read over the repetition: column i takes source column i * n / count.
            short* buf = TrackDraw_PeakBuffer(list, static_cast<size_t>(cols) * channels * 2 * 2);
            if (!buf) continue;
            // The buffer was grown to twice the need. Its first half still holds the short read,
            // which realloc preserves, and the second takes the stretched copy before that moves
            // to the front.
            short* out = buf + static_cast<size_t>(cols) * channels * 2;
            // With 100 columns read for 400 wanted, columns 0 to 3 take source 0 and column 399
            // takes source 99.
            for (LONG i = 0; i < cols; ++i)
                std::memcpy(out + static_cast<size_t>(i) * channels * 2,
                            buf + static_cast<size_t>(i * got / cols) * channels * 2, sizeof(short) * channels * 2);
            std::memmove(buf, out, sizeof(short) * static_cast<size_t>(cols) * channels * 2);
            got = cols;
        }
        COLORREF fill, wave;
        RepeatColours(s, c, wholeSel, &fill, &wave);
        // Only the columns inside the segment are drawn, from the repetition's own column index.
        const short* from = list->peaks + static_cast<size_t>((reversed ? x1 - right : left - x0) - base) * channels * 2;
        RECT part{left, s.rect.top, right, s.rect.bottom};
        FillColour(dc, part, fill);
        TrackDraw_DrawPeakBands(dc, &part, channels, from, right - left, list->fullScale, wave, wave, wave, reversed);
        if (partSel) {
            const int l = s.selLeft > left ? s.selLeft : left;
            const int r = s.selRight < right ? s.selRight : right;
            if (r > l) {
                RepeatColours(s, c, true, &fill, &wave);
                RECT in{l, s.rect.top, r, s.rect.bottom};
                FillColour(dc, in, fill);
                // The selected slice starts at its own column of the same read, so the wave runs
                // on without a jump where the colours change.
                const short* at = list->peaks + static_cast<size_t>((reversed ? x1 - r : l - x0) - base) * channels * 2;
                TrackDraw_DrawPeakBands(dc, &in, channels, at, r - l, list->fullScale, wave, wave, wave, reversed);
            }
        }
    }
}

// A label on its own opaque box, clipped to the event.
void LabelOut(HDC dc, int x, int y, const RECT& within, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, n, &size);
    RECT box{x, y, x + size.cx, y + size.cy};
    // The box is cut to the event while the text keeps its own x, so a label at the edge is
    // clipped and not pushed aside. No overlap draws nothing.
    if (!IntersectRect(&box, &box, &within)) return;
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &box, text, static_cast<UINT>(n), nullptr);
}

void DrawEventLabels(HDC dc, TrackViewWnd* view, TrackDrawEntry& s) {
    tKWEVENT* e = EventOf(s);
    tKWTRACK* t = s.track;
    // Tests the whole event's width, so a wide event of which only a sliver is in view passes
    // here; the next test stops it if the sliver has no room.
    if (!e || s.layout.rect.right - s.layout.rect.left < 10) return;
    RECT in{s.rect.left + 2, s.rect.top + 2, s.rect.right - 2, s.rect.bottom - 2};
    if (in.right <= in.left || in.bottom <= in.top) return;
    SIZE size{};
    GetTextExtentPoint32A(dc, "+0", 2, &size);
    int top = in.bottom - size.cy + 4;
    if (top < in.top + 2) top = in.top + 2;
    top -= 2;
    // With either flag the labels stay at the event's true ends and may scroll out of view.
    // Otherwise they keep to the part in view.
    const bool atEdges = (view->viewFlags & 0x200400) != 0;
    int pitchEnd = in.left;
    char text[64];
    if (t->trackType != KWTRACKTYPE_BEATMAPPED || (t->flags & 0x400000)) {
        if (e->pitch != 0.0f) {
            const double p = static_cast<double>(e->pitch) + t->pitch;
            // The label shows event and track pitch added, without decimals when the sum is within
            // half a thousandth of a whole number: 2 and 1 give "+3", 2.5 and 0 give "+2.500".
            const bool whole = std::fabs(p * 1000 - std::round(p) * 1000) < 0.5;
            std::snprintf(text, sizeof(text), whole ? "%+.0f" : "%+.3f", p);
            const int x = atEdges ? s.layout.rect.left + 2 : in.left;
            GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
            LabelOut(dc, x, top, in, text);
            pitchEnd = x + size.cx;
            s.layout.labelDrawn = 1;
        }
    }
    if (t->trackType == KWTRACKTYPE_ONESHOT && e->rate != 1.0f && e->rate != 0.0f) {
        // Shows the rate as its difference from normal speed: 1.25 gives "+25.0%".
        std::snprintf(text, sizeof(text), "%+.1f%%", (static_cast<double>(e->rate) - 1) * 100);
        GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
        const int right = atEdges ? s.layout.rect.right : in.right;
        const int x = right - size.cx;
        // The rate label is right-aligned and gives way to the pitch label where the two would
        // meet.
        if (x > pitchEnd) {
            LabelOut(dc, x, top, in, text);
            s.layout.labelDrawn = 1;
        }
    }
}

}  // namespace
}  // namespace tvlanedraw
using namespace tvlanedraw;

// --- Colours ---

COLORREF TrackDraw_DimColor(COLORREF c) {
    // Moves each channel halfway toward 32: 255 becomes 144 and 0 becomes 16. Bright colours
    // darken, and dark ones lift a little.
    auto ch = [](int v) { return v + (32 - v) / 2; };
    return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

COLORREF TrackDraw_BlendColor(COLORREF a, COLORREF b, int weight) {
    // The weight counts 256ths of the way from a to b: 128 is halfway, and 110 takes a channel
    // from 0 toward 255 to 109. Weights wrap, so 256 acts as 0 and returns a unchanged.
    const int w = ((weight % 256) + 256) % 256;
    auto ch = [w](int x, int y) { return x + (y - x) * w / 256; };
    return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)), ch(GetBValue(a), GetBValue(b)));
}

COLORREF TrackDraw_Desaturate(COLORREF c, double factor) {
    // The record lists blue first, so the channels go in reversed against COLORREF. Only the
    // saturation is scaled; a factor of 0.6 keeps 60 percent of it.
    KWRGBA in{GetBValue(c), GetGValue(c), GetRValue(c), 0xFF};
    KWHSL hsl{};
    KWRGBA_To_KWHSL(&hsl, &in);
    hsl.saturation *= factor;
    KWRGBA out{};
    KWHSL_To_KWRGBA(&out, &hsl);
    return RGB(out.red, out.green, out.blue);
}

COLORREF TrackDraw_DarkColor(int index) {
    // The double modulo wraps negative indexes too: 9 gives row 1 and -1 gives row 7.
    return kTrackColours[((index % 8) + 8) % 8][0];
}

COLORREF TrackDraw_LightColor(int index) {
    return kTrackColours[((index % 8) + 8) % 8][1];
}

COLORREF TrackDraw_ResolveColor(DWORD value) {
    // This bit marks a system colour, whose GetSysColor index is in the low bits. Without it the
    // low 24 bits are the colour itself.
    if (value & 0x4000000) return GetSysColor(static_cast<int>(value & 0xFFFFFF));
    return value & 0xFFFFFF;
}

// Two steps halve the full scale and odd steps lie at three quarters: 0 gives 32768, 1 gives
// 24576, 2 gives 16384. The steps are held to 0 through 24, where it ends at 8.
LONG TrackDraw_FullScaleForZoom(int z) {
    if (z < 0) z = 0;
    if (z > 24) z = 24;
    LONG v = 0x8000 >> ((z + 1) / 2);
    if (z & 1) v = v * 3 / 2;
    return v;
}

// --- The list ---

int TrackDraw_ListTimeToX(const TrackDrawList* list, LONGLONG t) {
    return LaneClampX(ListTimeToXWide(list, t));
}

LONGLONG TrackDraw_ListXToTime(const TrackDrawList* list, int x) {
    if (list->pixels <= 0) return list->t0;
    // Half a span added before the division gives the middle of the pixel's time: at 10 ticks per
    // pixel, the pixel at the left edge gives t0 + 5.
    return list->t0 + LaneFloorDiv(static_cast<__int128>(list->span / 2) + static_cast<__int128>(x - list->left) * list->span,
                               list->pixels);
}

// The buffer grows and does not shrink, and its contents survive the growth. It may move, so
// pointers taken from list->peaks earlier must not be used after this call. On failure the old
// buffer stays valid and the result is null.
short* TrackDraw_PeakBuffer(TrackDrawList* list, size_t shorts) {
    if (list->peakCapacity >= shorts) return list->peaks;
    short* fresh = static_cast<short*>(std::realloc(list->peaks, shorts * sizeof(short)));
    if (!fresh) return nullptr;
    list->peaks = fresh;
    list->peakCapacity = shorts;
    return fresh;
}

void TrackDraw_FreeDrawList(TrackViewWnd* view) {
    auto* list = static_cast<TrackDrawList*>(view->drawList);
    if (!list) return;
    std::free(list->peaks);
    std::free(list->entries);
    std::free(list);
    // A cleared pointer makes a second call do nothing and lets the next paint start a new list.
    view->drawList = nullptr;
}

// The returned list may be a new one, because growing frees the one passed in; the caller must
// store the result and drop its old pointer. Lane entries come first and their segments follow
// directly, in track order, which the vertical edge pass relies on.
TrackDrawList* TrackDraw_BuildDrawList(TrackViewWnd* view, HDC dc, const RECT* clip, TrackDrawList* list) {
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    if (!p) return nullptr;
    const LONG lanes = TrackView_LayoutTrackLanes(view);
    LONG need = 0;
    // This first walk rebuilds stale timelines and counts an upper bound of entries, so that the
    // array need not grow, and move, while it is being filled.
    for (LONG i = view->firstVisibleTrack; i < lanes; ++i) {
        const TrackViewLane* l = TrackView_GetLane(view, i);
        if (!l || l->lane.bottom <= l->lane.top) break;
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t && (t->kind == KWTRACK_AUDIO || t->kind == KWTRACK_MIDI) &&
            (!t->timeline || (t->flags & KWTRACK_FLAG_REBUILD)))
            Track_RebuildTimeline(t);
        need += 1 + Track_GetTimelineCount(t);
    }
    if (!EnsureCapacity(list, need)) return list;
    const RECT& area = view->trackArea.pane.rect;
    list->dc = dc;
    list->lanesBottom = area.top;
    list->fullScale = TrackDraw_FullScaleForZoom(0);
    list->t0 = view->scrollStart;
    list->span = view->visibleSpan;
    list->pixels = view->spanPixels > 0 ? view->spanPixels : 1;
    list->perPixel = static_cast<double>(list->span) / list->pixels;
    list->left = area.left;
    list->top = area.top;
    list->right = area.right;
    list->bottom = area.bottom;
    list->current = TrackView_GetCurrentPos(view);
    list->used = 0;
    list->flags = 0;
    const bool haveSel = view->selWidth > 0;
    int selL = view->selX, selR = view->selX + view->selWidth;
    if (selL < area.left) selL = area.left;
    if (selR > area.right) selR = area.right;
    bool anySelected = false;
    // Six pixels of margin on each side put the cut end of a long segment outside the area, where
    // it cannot be seen.
    const LONGLONG visStart = TrackDraw_ListXToTime(list, area.left - 6);
    const LONGLONG visEnd = TrackDraw_ListXToTime(list, area.right + 6);
    const LONG firstSegment = list->used;
    for (LONG i = view->firstVisibleTrack; i < lanes && list->used < list->capacity; ++i) {
        const TrackViewLane* l = TrackView_GetLane(view, i);
        if (!l || l->lane.bottom <= l->lane.top) break;
        const int laneBottom = l->strip.bottom > l->lane.bottom ? l->strip.bottom : l->lane.bottom;
        // Lanes run from top to bottom: those above the clip are skipped, and the first one below
        // it ends the walk.
        if (laneBottom <= clip->top) continue;
        if (l->lane.top >= clip->bottom) break;
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t) continue;
        // Ends up as the bottom of the last lane added, from which TrackDraw_DrawEvents fills the
        // empty area.
        list->lanesBottom = laneBottom;
        TrackDrawEntry& lane = list->entries[list->used++];
        std::memset(&lane, 0, sizeof(lane));
        lane.object = t;
        lane.track = t;
        // One row is left free at the bottom for the separator line, which is drawn at
        // rect.bottom.
        lane.rect = RECT{area.left, l->lane.top, area.right, laneBottom - 1};
        lane.colour = view->trackListState ? static_cast<int>(TrackList_ColourIndex(t)) : 0;
        lane.flags = KWTD_LANE;
        if (t->flags & KWTRACK_FLAG_MUTED) {
            lane.flags |= KWTD_MUTED;
            list->flags |= 0x20;
        }
        if (t->kind != KWTRACK_AUDIO && t->kind != KWTRACK_MIDI) continue;
        const RECT segLane{area.left, l->lane.top + 2, area.right, l->lane.bottom - 2};
        const TrackDrawPicture picture = t->kind == KWTRACK_MIDI ? TrackDraw_MidiPicture : TrackDraw_AudioOutPicture;
        const tKWEVENT* last = nullptr;
        TrackDrawLayout layout{};
        const LONG count = Track_GetTimelineCount(t);
        // The last entry only marks where the one before it ends, so it is not drawn itself.
        for (LONG k = 0; k + 1 < count && list->used < list->capacity; ++k) {
            tKWTIMELINEENTRY* en = Track_GetTimelineEntry(t, k);
            if (!en->event) continue;
            LONGLONG start = en->startTick, end = EntryEnd(t, k);
            const LONGLONG entryEnd = end;
            if (start >= visEnd) break;
            if (end <= visStart) continue;
            // Remembers how much was trimmed at the front: an entry from 1000 in a view from 1600
            // starts at 1600 with a cut of 600. A picture function can thus tell where in the
            // entry it begins.
            const LONGLONG cut = start < visStart ? visStart - start : 0;
            start += cut;
            if (end > visEnd) end = visEnd;
            TrackDrawEntry& s = list->entries[list->used++];
            std::memset(&s, 0, sizeof(s));
            s.object = en->event;
            s.track = t;
            s.entry = en;
            s.stream = en->stream;
            s.cut = cut;
            s.start = start;
            s.length = end - start;
            s.entryEnd = entryEnd;
            s.colour = lane.colour;
            s.picture = picture;
            int x0 = TrackDraw_ListTimeToX(list, start), x1 = TrackDraw_ListTimeToX(list, end);
            if (x1 <= x0) {
                // A segment without width gets one pixel. At the event's end it grows to the left,
                // so that it does not reach past the event's edge into what follows.
                if (end == Event_GetEndTicks(en->event)) --x0;
                x1 = x0 + 1;
            }
            s.rect = RECT{x0, segLane.top, x1, segLane.bottom};
            // Assumes that both ends are cut, then swaps in KWTD_START or KWTD_END where the
            // segment meets the event's own ends. A trimmed start no longer equals the event's, so
            // no vertical edge is drawn there.
            s.flags = KWTD_NOTSTART | KWTD_NOTEND;
            if (en->curve != 0) s.flags |= KWTD_FADE;
            // One event can cover several entries. Its layout is computed at the first one in
            // view, whose KWTD_FIRST flag makes the label and snap mark appear once per event.
            if (en->event != last) {
                LayoutEvent(list, en->event, segLane, &layout);
                s.flags |= KWTD_FIRST;
                last = en->event;
            }
            s.layout = layout;
            if (en->event->flags & KWEVENT_FLAG_SELECTED) {
                s.flags |= KWTD_SELECTED;
                anySelected = true;
            }
            if (lane.flags & KWTD_MUTED) s.flags |= KWTD_MUTED;
            if (start == en->event->start) s.flags = (s.flags & ~KWTD_NOTSTART) | KWTD_START;
            if (end == Event_GetEndTicks(en->event)) s.flags = (s.flags & ~KWTD_NOTEND) | KWTD_END;
        }
    }
    // The time selection's x range on every segment it touches.
    for (LONG k = firstSegment; k < list->used; ++k) {
        TrackDrawEntry& s = list->entries[k];
        if (s.flags & KWTD_LANE) continue;
        if (haveSel && selR > selL) {
            if (s.rect.right <= selL || s.rect.left >= selR) continue;
            s.selLeft = selL;
            s.selRight = selR;
            s.flags |= KWTD_SELALL | KWTD_INSEL;
            if (anySelected && !(s.flags & KWTD_SELECTED)) s.flags &= ~(KWTD_SELALL | KWTD_INSEL);
            // Marks a segment that a selection edge crosses: a selection from x 100 to 200 covers
            // a segment from 120 to 180 whole, but only part of one from 150 to 250.
            if ((s.flags & (KWTD_SELALL | KWTD_INSEL)) && (selL > s.rect.left || selR < s.rect.right)) s.flags |= KWTD_SELPART;
        } else if (s.flags & KWTD_SELECTED) {
            s.selLeft = s.rect.left;
            s.selRight = s.rect.right;
            s.flags &= ~(KWTD_SELALL | KWTD_INSEL);
        }
    }
    return list;
}

void TrackDraw_DrawEventNotice(HDC dc, const RECT*, TrackDrawList* list, TrackDrawEntry* entry, const char* text) {
    tKWEVENT* e = EventOf(*entry);
    if (!e || !text) return;
    const int n = static_cast<int>(std::strlen(text));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, n, &size);
    const COLORREF oldText = SetTextColor(dc, (e->flags & KWEVENT_FLAG_SELECTED) ? 0xFFFFFF : 0x606060);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
    const RECT& lr = entry->layout.rect;
    const int y = (lr.top + lr.bottom) / 2 + size.cy / 2 + 1;
    const LONGLONG length = entry->layout.length;
    // A zero length or zoom span has one slot: no division by either.
    const LONGLONG o = list->span > 0 ? (2 * length) / list->span : 0;
    // Long events repeat the text, so that it can be seen while scrolling. An event five times the
    // visible span gives o = 10, k = 8 and 9 slots. With powers of two, zooming in adds places
    // between the old ones and leaves those where they were.
    LONGLONG slots = 1;
    if (o > 1 && length > 0) {
        LONGLONG k = 1;
        while (k * 2 <= o) k *= 2;
        slots = k + 1;
    }
    if (slots == 1) {
        int x = (lr.left + lr.right) / 2 - size.cx / 2;
        if (x < lr.left + 4) x = lr.left + 4;
        ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(n), nullptr);
    } else {
        // Starts at the slot just before the view's left edge, not at the event's first, so hidden
        // repeats are not drawn.
        LONGLONG i = (list->t0 - entry->layout.start) * (slots - 1) / length;
        if (i < 0) i = 0;
        for (; i < slots; ++i) {
            const LONGLONG at = entry->layout.start + std::llround(static_cast<double>(i) * length / (slots - 1));
            // The shift grows from 0 in the first slot to the text width plus 8 in the last. The
            // first text thus starts 4 pixels inside the event and the last ends 4 pixels before
            // its end.
            const int x = TrackDraw_ListTimeToX(list, at) - static_cast<int>(i * (size.cx + 8) / (slots - 1)) + 4;
            ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(n), nullptr);
            if (x > list->right) break;
        }
    }
    SetTextAlign(dc, oldAlign);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
}

void TrackDraw_DrawLoopNotch(HDC dc, COLORREF outline, COLORREF mark, COLORREF selMark, const RECT* rect, int x,
                             int selLeft, int selRight) {
    // A notch is 7 columns wide and is left out unless all of them fit inside the segment.
    if (x - 3 < rect->left || x + 3 >= rect->right) return;
    static const int kRows[4] = {7, 5, 3, 1};
    const int top = rect->top, bottom = rect->bottom - 1;
    // The outline rows come first and the mark is painted over them. The mark's columns each stop
    // one row short, so a line of outline stays visible around it; in the other order the rows
    // would cover the mark.
    for (int i = 0; i < 4; ++i) {
        const int half = kRows[i] / 2;
        FillSpan(dc, x - half, top + 1 + i, x + half + 1, top + 2 + i, outline);
        FillSpan(dc, x - half, bottom - 2 - i, x + half + 1, bottom - 1 - i, outline);
    }
    for (int cx = x - 3; cx <= x + 3; ++cx) {
        const int h = 4 - std::abs(cx - x);
        // Decided for each column, so a selection edge running through a notch splits its colour.
        const COLORREF c = cx >= selLeft && cx < selRight ? selMark : mark;
        FillSpan(dc, cx, top, cx + 1, top + h, c);
        FillSpan(dc, cx, bottom + 1 - h, cx + 1, bottom + 1, c);
    }
}

void TrackDraw_DrawEvents(TrackViewWnd* view, HDC dc, const RECT* clip, TrackDrawList* list) {
    const AppPrefs* prefs = Prefs_Get();
    Colours c{};
    c.lane = TrackDraw_ResolveColor(prefs->emptyTrackColor);
    c.laneDim = TrackDraw_DimColor(c.lane);
    c.highlight = GetSysColor(COLOR_HIGHLIGHT);
    c.btnFace = GetSysColor(COLOR_BTNFACE);
    // A preference of all ones means that no outline colour is set.
    c.outlineOn = prefs->eventOutlineColor != 0xFFFFFFFFu;
    c.outline = TrackDraw_ResolveColor(prefs->eventOutlineColor);
    list->dc = dc;
    // The empty area below the lanes.
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF below = RGB((GetRValue(shadow) + GetRValue(c.btnFace) + 1) / 2,
                               (GetGValue(shadow) + GetGValue(c.btnFace) + 1) / 2,
                               (GetBValue(shadow) + GetBValue(c.btnFace) + 1) / 2);
    const bool haveSel = view->selWidth > 0;
    const int selL = view->selX, selR = view->selX + view->selWidth;
    if (list->lanesBottom < clip->bottom) {
        const int top = list->lanesBottom > clip->top ? list->lanesBottom : clip->top;
        FillSpan(dc, clip->left, top, clip->right, clip->bottom, below);
        if (haveSel)
            FillSpan(dc, selL > clip->left ? selL : clip->left, top, selR < clip->right ? selR : clip->right, clip->bottom,
                     TrackDraw_BlendColor(below, c.highlight, 110));
    }
    // Made once per paint and kept in the list for the functions that receive it.
    list->pen1 = CreatePen(PS_SOLID, 1, 0xFF0000);
    list->pen2 = CreatePen(PS_SOLID, 2, 0xFF0000);
    // Backgrounds: lanes, the grid, event bodies.
    for (LONG k = 0; k < list->used; ++k) {
        const TrackDrawEntry& e = list->entries[k];
        if (!(e.flags & KWTD_LANE)) continue;
        const COLORREF lane = (e.flags & KWTD_MUTED) ? c.laneDim : c.lane;
        FillSpan(dc, e.rect.left, e.rect.top, e.rect.right, e.rect.bottom, lane);
        if (haveSel) FillSpan(dc, selL, e.rect.top, selR, e.rect.bottom, TrackDraw_BlendColor(lane, c.highlight, 110));
        FillSpan(dc, e.rect.left, e.rect.bottom, e.rect.right, e.rect.bottom + 1, shadow);
    }
    // Drawn between the lanes and the event bodies, so the grid shows in the gaps and the events
    // cover it.
    TrackView_DrawBeatGrid(view, dc, clip, 0);
    for (LONG k = 0; k < list->used; ++k) {
        const TrackDrawEntry& s = list->entries[k];
        if ((s.flags & KWTD_LANE) || TooNarrow(s)) continue;
        const COLORREF dark = TrackDraw_DarkColor(s.colour);
        COLORREF body = (s.flags & (KWTD_SELECTED | KWTD_INSELECTED)) ? TrackDraw_Desaturate(dark, 0.6) : kEventBody;
        COLORREF sel = TrackDraw_BlendColor(TrackDraw_Desaturate(dark, 0.6), c.highlight, 110);
        if (s.flags & KWTD_MUTED) {
            body = TrackDraw_DimColor(body);
            sel = TrackDraw_DimColor(sel);
        }
        if (s.flags & KWTD_OVERLAP) {
            body = TrackDraw_BlendColor(body, c.lane, 128);
            sel = TrackDraw_BlendColor(sel, c.lane, 128);
        }
        if (s.flags & KWTD_SELPART) {
            // The plain body fills the whole segment first, then the selected slice goes over it,
            // held to the segment's edges.
            FillSpan(dc, s.rect.left, s.rect.top, s.rect.right, s.rect.bottom, body);
            const int l = s.selLeft > s.rect.left ? s.selLeft : s.rect.left;
            const int r = s.selRight < s.rect.right ? s.selRight : s.rect.right;
            FillSpan(dc, l, s.rect.top, r, s.rect.bottom, sel);
        } else {
            FillSpan(dc, s.rect.left, s.rect.top, s.rect.right, s.rect.bottom,
                     (s.flags & (KWTD_SELALL | KWTD_INSEL)) ? sel : body);
        }
    }
    // Pictures of the segments that are not loop repetitions.
    if (prefs->drawEventContents)
        for (LONG k = 0; k < list->used; ++k) {
            TrackDrawEntry& s = list->entries[k];
            // Loop tracks wait for the rounds further down, where the position of their
            // repetitions is worked out.
            if ((s.flags & KWTD_LANE) || IsLoopTrack(s.track)) continue;
            if (s.rect.right - s.rect.left <= 2 && s.layout.rect.right - s.layout.rect.left <= 2) continue;
            if (s.track->kind == KWTRACK_AUDIO && Media_IsStreamOffline(s.stream)) continue;
            if (s.picture) s.picture(dc, nullptr, &s, list);
        }
    if (c.outlineOn) {
        for (LONG k = 0; k < list->used; ++k) {
            const TrackDrawEntry& s = list->entries[k];
            if ((s.flags & KWTD_LANE) || (s.rect.right - s.rect.left <= 2 && s.layout.rect.right - s.layout.rect.left <= 2))
                continue;
            // Only the horizontal edges are drawn here. The vertical ones follow after the waves
            // and fades, which would otherwise paint over them.
            FillSpan(dc, s.rect.left, s.rect.top, s.rect.right, s.rect.top + 1, c.outline);
            FillSpan(dc, s.rect.left, s.rect.bottom - 1, s.rect.right, s.rect.bottom, c.outline);
        }
        bool anySelected = false;
        for (LONG k = 0; k < list->used; ++k)
            if (list->entries[k].flags & KWTD_SELECTED) anySelected = true;
        // Unselected segments are drawn in the first round and selected ones in the second, so the
        // selected ones lie on top where they share pixels.
        for (int round = 0; round < 2; ++round)
            for (LONG k = 0; k < list->used; ++k) {
                TrackDrawEntry& s = list->entries[k];
                if ((s.flags & KWTD_LANE) || TooNarrow(s)) continue;
                if (((s.flags & KWTD_SELECTED) != 0) != (round == 1)) continue;
                tKWTRACK* t = s.track;
                tKWEVENT* e = EventOf(s);
                const tKWMEDIASTREAM* kindStream =
                    Track_FindMediaStream(t, t->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO);
                // Without usable media of the track's kind the notice stands alone: no wave and no
                // notches.
                if (!kindStream || !t->media || (t->media->flags & KWMEDIA_OFFLINE)) {
                    TrackDraw_DrawEventNotice(dc, clip, list, &s, "(Media Offline)");
                    continue;
                }
                const LONGLONG loop = LoopTicks(t, e);
                const LONGLONG loopPx = list->span > 0 ? (loop * list->pixels + list->span / 2) / list->span : 0;
                LONGLONG first = 0;
                if (loop > 0) {
                    // The origin is where the media's first tick would lie. An event at 1000 with
                    // offset 300 has origin 700; for a segment from 2000 and a loop of 960, since
                    // is 1300, the remainder 340 and first 1660. The second modulo keeps the
                    // remainder positive when the segment lies before the origin.
                    const LONGLONG origin = e->start - MediaOffsetTicks(t, e, loop);
                    const LONGLONG since = s.start - origin;
                    first = s.start - (((since % loop) + loop) % loop);
                }
                if (IsLoopTrack(t) && loop > 0) {
                    if (s.stream && s.stream->peak)
                        DrawLoopSegment(dc, list, s, c, loop, first, anySelected);
                    else if (s.stream && !Media_IsStreamOffline(s.stream)) {
                        // Requested from the paint itself. A failure or a result of 1 (S_FALSE)
                        // reports that there are no peaks, and any other result that they are
                        // being built.
                        const HRESULT hr = Media_BuildPeaks(s.stream);
                        TrackDraw_DrawEventNotice(dc, clip, list, &s,
                                                  FAILED(hr) || hr == 1 ? "(Peaks Not Available)" : "(Building Peaks...)");
                    }
                }
                // Loops under 6 pixels get no notches, as these would run into each other.
                if (loopPx >= 6 && Event_IsTickBased(e)) {
                    const COLORREF lane = (s.flags & KWTD_MUTED) ? c.laneDim : c.lane;
                    const COLORREF selLane = TrackDraw_BlendColor(lane, c.highlight, 110);
                    const LONGLONG evEnd = Event_GetEndTicks(e);
                    const LONGLONG segEnd = s.start + s.length;
                    for (LONGLONG b = first; b < segEnd; b += loop) {
                        // The event's own ends carry no notch, and a boundary before this segment
                        // belongs to an earlier one.
                        if (b <= e->start || b >= evEnd || b < s.start) continue;
                        TrackDraw_DrawLoopNotch(dc, c.outline, lane, selLane, &s.rect, TrackDraw_ListTimeToX(list, b),
                                                haveSel ? selL : 0, haveSel ? selR : 0);
                    }
                }
            }
    }
    if (prefs->showXFadeMode != 0)
        for (LONG k = 0; k < list->used; ++k) {
            TrackDrawEntry& s = list->entries[k];
            if (s.flags & KWTD_LANE) continue;
            // Segments sit 2 pixels inside their lane at top and bottom; the 4 gives the lane's
            // height back for the comparison.
            if (s.rect.bottom - s.rect.top + 4 < prefs->minTrackHeightForEnvelopes || s.rect.right - s.rect.left <= 3)
                continue;
            Fade_DrawSegmentFades(view, dc, &s, list);
        }
    if (c.outlineOn) {
        int lastX = -100000;
        const void* lastTrack = nullptr;
        for (LONG k = 0; k < list->used; ++k) {
            const TrackDrawEntry& s = list->entries[k];
            if (s.flags & KWTD_LANE) continue;
            // lastX holds the column of the last vertical line, so that two events meeting in one
            // column draw it once. It is reset for each track, because another lane may need a
            // line at the same x.
            if (s.track != lastTrack) lastX = -100000;
            lastTrack = s.track;
            if ((s.flags & KWTD_START) && s.rect.left != lastX) {
                FillSpan(dc, s.rect.left, s.rect.top, s.rect.left + 1, s.rect.bottom, c.outline);
                lastX = s.rect.left;
            }
            if ((s.flags & KWTD_END) && s.rect.right - 1 != lastX) {
                FillSpan(dc, s.rect.right - 1, s.rect.top, s.rect.right, s.rect.bottom, c.outline);
                lastX = s.rect.right - 1;
            }
        }
    }
    if (prefs->showTrackEnvelopes)
        for (LONG k = 0; k < list->used; ++k) {
            // Envelopes belong to lanes and not to events, so this pass reads the lane entries and
            // paints over all segments.
            TrackDrawEntry& e = list->entries[k];
            if (!(e.flags & KWTD_LANE)) continue;
            tKWTRACK* t = e.track;
            if (!t->envelopes.envelopes || t->envelopes.envelopes->nItems == 0) continue;
            if (e.rect.bottom - e.rect.top < prefs->minTrackHeightForEnvelopes) continue;
            Envelope_DrawSet(&t->envelopes, dc, &view->dropTarget, &e.rect, list->t0, list->span, clip);
        }
    // Snap offset marks on the events wide enough to catch them (as the hit test does).
    if (prefs->showSnapMarks)
        for (LONG k = 0; k < list->used; ++k) {
            TrackDrawEntry& s = list->entries[k];
            if ((s.flags & KWTD_LANE) || !(s.flags & KWTD_FIRST)) continue;
            if (s.layout.rect.right - s.layout.rect.left < 12) continue;
            TvEdit_DrawOffsetMark(dc, view, static_cast<tKWEVENT*>(s.object), &s.layout.rect,
                                  (s.flags & KWTD_SELECTED) != 0);
        }
    if (prefs->showPitchOnEventsAndTrackHeaders) {
        HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
        const COLORREF oldBk = SetBkColor(dc, kLabelBack);
        const COLORREF oldText = SetTextColor(dc, kLabelText);
        const int oldMode = SetBkMode(dc, OPAQUE);
        for (LONG k = 0; k < list->used; ++k) {
            TrackDrawEntry& s = list->entries[k];
            if ((s.flags & KWTD_LANE) || !(s.flags & KWTD_FIRST)) continue;
            DrawEventLabels(dc, view, s);
        }
        SetBkMode(dc, oldMode);
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBk);
        SelectObject(dc, oldFont);
    }
    Fade_DrawDragTip(view, dc);
    // GDI does not delete a pen that is still selected into a DC, so a stock pen takes its place
    // first.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(list->pen1);
    DeleteObject(list->pen2);
    list->pen1 = list->pen2 = nullptr;
}

void TrackArea_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT box{};
    const RECT whole = pane->rect;
    // A missing clip means the whole pane. The early return comes before SaveDC, so there is no
    // state to bring back.
    if (!IntersectRect(&box, clip ? clip : &whole, &whole)) return;
    // Restored at the end, so the font, alignment and other DC state changed on the way do not
    // reach the caller.
    const int saved = SaveDC(dc);
    SelectObject(dc, KwGetUIFont(110));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    auto* list = TrackDraw_BuildDrawList(view, dc, &box, static_cast<TrackDrawList*>(view->drawList));
    // Stored at once, since the build may have freed the list that the view pointed to.
    view->drawList = list;
    if (list) TrackDraw_DrawEvents(view, dc, &box, list);
    if (pane->paneFlags & 0xF8000000u) MarkerBar_DrawTimeLines(view, pane, dc, &box);
    const int x = TrackView_TimeToX(view, view->cursor);
    // Painted after the events, so the cursor line and the arrow from it stay on top.
    if (x >= box.left && x < box.right) FillSpan(dc, x, box.top, x + 1, box.bottom, 0x000000);
    TrackView_DrawInsertArrow(view, dc, &whole);
    TvDrop_RepaintOutlines(view, dc);
    if (list) {
        // The DC belongs to this paint alone, and tracks or events may be gone by the next one.
        // Dropping the DC and the entry count leaves nothing stale to walk, while the memory stays
        // for reuse.
        list->dc = nullptr;
        list->used = 0;
    }
    RestoreDC(dc, saved);
}
