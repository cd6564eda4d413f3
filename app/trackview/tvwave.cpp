// The pictures inside events: audio columns from the stream's peak object (one min/max column
// per pixel, or a line through the samples once a pixel covers a frame or less), MIDI notes,
// and the peak reads into the draw list's one heap buffer. UI thread.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/trackview/tvlanedraw.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/gdi.h"
#include "platform/mmreg.h"

namespace tvwave {
namespace {

// The right and bottom edges are exclusive, as FillRect takes them. An empty or inverted rectangle
// returns before a brush is made, so callers may pass clipped leftovers. The brush lives only for
// this one call.
void WaveFill(HDC dc, int left, int top, int right, int bottom, COLORREF c) {
    if (right <= left || bottom <= top) return;
    HBRUSH b = CreateSolidBrush(c);
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// One grey row at y. The callers paint it before the wave, so the columns and sample lines cover
// it and it shows through only where they leave gaps.
void CentreLine(HDC dc, int left, int right, int y) {
    WaveFill(dc, left, y, right, y + 1, 0x808080);
}

// The picture's colours for a look.
struct WaveLook {
    // Colours for the parts of the picture outside and inside the time selection. They differ even
    // on an event that is not selected, because the inside one is always blended with white.
    COLORREF outside, inside;
};

// The steps build on each other, so their order matters: base colour, selection blends, muting,
// then overlap. A selected event gets one white blend outside the time selection and two inside,
// which keeps the two parts distinguishable. Muting and overlap change both colours alike and so
// keep that difference. Timeline-flagged events ignore the track colour and start from red, since
// a COLORREF holds red in its low byte.
WaveLook AudioColours(const tKWEVENT* e, int colour, bool selected, bool muted, bool overlap) {
    const COLORREF w = (e->flags & KWEVENT_FLAG_TIMELINE) ? 0x0000FF : TrackDraw_DarkColor(colour);
    WaveLook look{selected ? TrackDraw_BlendColor(w, 0xFFFFFF, 128) : w, TrackDraw_BlendColor(w, 0xFFFFFF, 128)};
    if (selected) look.inside = TrackDraw_BlendColor(look.inside, 0xFFFFFF, 128);
    if (muted) {
        look.outside = TrackDraw_DimColor(look.outside);
        look.inside = TrackDraw_DimColor(look.inside);
    }
    if (overlap) {
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        look.outside = TrackDraw_BlendColor(look.outside, face, 128);
        look.inside = TrackDraw_BlendColor(look.inside, face, 128);
    }
    return look;
}

// The pictures are skipped when the preference turns event contents off or the event is under 5
// pixels high.
int PictureGate(TrackDrawEntry* s) {
    return Prefs_Get()->drawEventContents && s->rect.bottom - s->rect.top >= 5;
}

}  // namespace
}  // namespace tvwave
using namespace tvwave;

// The result is at least 1 even without a stream, a format or a channel count. It serves as the
// stride through the peak columns and as a factor of the buffer size, where 0 would make all
// columns coincide.
int TrackDraw_StreamChannels(const tKWMEDIASTREAM* stream) {
    if (!stream || !stream->format) return 1;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(stream->format);
    return wf->nChannels > 0 ? wf->nChannels : 1;
}

// Fills the draw list's shared buffer and returns how many columns are valid, 0 on any failure.
// Each column holds one pair of shorts per channel, minimum first, then maximum. The next read
// through the same list reuses the buffer, so a caller must finish drawing, or move its data,
// before reading again.
LONG TrackDraw_ReadPeaks(TrackDrawList* list, tKWMEDIASTREAM* stream, LONGLONG first, LONGLONG frames, LONG columns) {
    if (!stream || !stream->peak || columns <= 0 || frames <= 0) return 0;
    const int channels = TrackDraw_StreamChannels(stream);
    // Up to 32,768 columns of 64 channels: the heap, never the stack.
    short* buf = TrackDraw_PeakBuffer(list, static_cast<size_t>(columns) * channels * 2 * 2 + 64);
    if (!buf) return 0;
    LONG got = 0;
    if (FAILED(stream->peak->GetPeaks16(first, frames, buf, columns, &got))) return 0;
    // The count is held within 0 to columns because callers index the buffer and size their
    // rectangles by it.
    return got < 0 ? 0 : got > columns ? columns : got;
}

// Joins the second value of each channel pair, the maximum, into one line. The caller selects the
// pen and passes a scale of at least 1, as it divides the samples. Heights are held to top through
// bottom - 1, so a loud sample flattens at the band's edge instead of running into the other
// channel.
void TrackDraw_DrawSampleLine(HDC dc, const short* cols, int channel, int channels, LONG n, int x, int w, int centre,
                              LONG scale, int top, int bottom) {
    auto y = [&](LONG i) {
        int v = centre - cols[(static_cast<size_t>(i) * channels + channel) * 2 + 1] / scale;
        return v < top ? top : v >= bottom ? bottom - 1 : v;
    };
    // This test must come before the first y(0), which already reads column 0.
    if (n <= 0 || w <= 0) return;
    // Fewer samples than pixels are spread out: 5 samples over 100 pixels land at offsets 0, 20,
    // 40, 60 and 80. The product is taken in 64 bits so that it cannot overflow.
    if (n < w) {
        MoveToEx(dc, x, y(0), nullptr);
        for (LONG i = 1; i < n; ++i) LineTo(dc, x + static_cast<int>(static_cast<LONGLONG>(i) * w / n), y(i));
    } else if (static_cast<LONGLONG>(w) * 13 >= static_cast<LONGLONG>(n) * 10) {
        // With as many samples as pixels, or up to 1.3 times as many, each takes one pixel and
        // those past the width are dropped: at w = 100, up to 130 samples are accepted and the
        // first 100 drawn. Beyond that ratio nothing is drawn.
        MoveToEx(dc, x, y(0), nullptr);
        for (LONG i = 1; i < w && i < n; ++i) LineTo(dc, x + i, y(i));
    }
}

// One band of columns, in the DC's brush: rows from centre - max / scale to centre - min / scale
// + 1. `cols` points at the band's channel in the first column; `first` columns are skipped.
void TrackDraw_DrawColumnRun(LONG first, int channels, int bandHeight, HDC dc, const short* cols, int bandTop,
                             LONG scale, int x, LONG count, int inset, int reversed) {
    const int centre = bandTop + bandHeight / 2;
    const int end = bandTop + bandHeight;
    if (scale < 1) scale = 1;
    // Worked example: a band of 100 rows at 0 has its centre at 50. With scale 655, a pair of
    // -6550 and 13100 gives bottom 61 and top 30, so 31 rows are painted. Silence, a pair of
    // zeros, still paints the one row at the centre.
    for (LONG k = 0; k < count; ++k) {
        const short* pair = cols + static_cast<size_t>(first + k) * channels * 2;
        int bottom = centre - pair[0] / scale + 1;
        int top = centre - pair[1] / scale;
        if (bottom < bandTop || top >= end) continue;
        if (top < bandTop) top = bandTop;
        if (bottom > end) bottom = end;
        // The inset leaves one row free at each end for the outline drawn before it. Columns of
        // two rows or fewer then vanish and stay wholly in the outline colour.
        if (inset) {
            ++top;
            --bottom;
        }
        if (bottom <= top) continue;
        // Reversing mirrors only the pixel position, not the data: with count 4 at x = 10, column
        // 0 goes to pixel 13 and column 3 to pixel 10.
        const int px = reversed ? x + static_cast<int>(count - 1 - k) : x + static_cast<int>(k);
        PatBlt(dc, px, top, 1, bottom - top, PATCOPY);
    }
}

// The model's timeline resolves overlaps into consecutive entries, so a segment holds one event
// and `which` picks nothing else.
int TrackDraw_DrawAudioSegment(HDC dc, TrackDrawEntry* s, TrackDrawList* list, int /*which*/, int colour, int selected,
                               int insideSel, int muted, int overlap) {
    // Returns 1 when a wave was drawn and 0 otherwise, also when only a notice was written. The
    // entry's track is used without a test, so it must be set; a missing event, stream or timeline
    // entry just ends the call.
    auto* e = static_cast<tKWEVENT*>(s->object);
    tKWTRACK* t = s->track;
    tKWMEDIASTREAM* stream = s->stream;
    const tKWTIMELINEENTRY* en = s->entry;
    if (!e || !stream || !en) return 0;
    if (!stream->peak) {
        // The build may supply the peak object at once, so the pointer is tested again afterwards.
        // An offline or unusable stream is left without a notice. Otherwise a failure or a result
        // of 1 reads as not available, and any other success as still building.
        const HRESULT hr = Media_BuildPeaks(stream);
        if (Media_IsStreamOffline(stream) || (stream->flags & KWSTREAM_UNUSABLE)) return 0;
        if (!stream->peak) {
            TrackDraw_DrawEventNotice(dc, nullptr, list, s,
                                      FAILED(hr) || hr == 1 ? "(Peaks Not Available)" : "(Building Peaks...)");
            return 0;
        }
    }
    const KwTrel_TempoMap* map = Track_GetTempoMap(t);
    if (!map || !stream->sampleRate) return 0;
    // Both ends go through the tempo map separately because a tempo change inside the segment
    // makes ticks and time disproportionate. The length in time is therefore t1 - t0, not a
    // conversion of the tick length.
    const LONGLONG t0 = TempoMap_TickToTime(map, s->start);
    const LONGLONG t1 = TempoMap_TickToTime(map, s->start + s->length);
    // How far into its timeline entry this segment starts, in 100-ns units. It is nonzero when the
    // segment begins after the entry does, and it shifts the media position so that the wave stays
    // in place.
    const LONGLONG cut = t0 - TempoMap_TickToTime(map, en->startTick);
    const bool oneShot = t->trackType == KWTRACKTYPE_ONESHOT;
    // A pitched one-shot plays its media faster or slower; the picture follows it.
    const double rate = oneShot ? std::fabs(en->pitchRatio) : (en->rate > 0 ? en->rate : 1.0);
    const double position = oneShot ? en->mediaOffset + cut * rate : (cut + en->mediaOffset / rate);
    const double sr = stream->sampleRate;
    // The factor 1e-7 turns 100-ns units into seconds. One second, 10,000,000 units, at 44,100 Hz
    // and rate 2 covers 88,200 media frames.
    const LONGLONG frames = std::llround((t1 - t0) * 1e-7 * sr * rate);
    const int width = s->rect.right - s->rect.left;
    // Besides skipping empty pictures, this protects the division by width in the loop below.
    if (width <= 0 || frames <= 0) return 0;
    const int channels = TrackDraw_StreamChannels(stream);
    const bool reversed = (e->flags & KWEVENT_FLAG_REVERSE) != 0;
    // Only these events wrap round at the end of their media; for others the picture stops where
    // the peaks end.
    const bool tickBased = Event_IsTickBased(e) && !(e->flags & KWEVENT_FLAG_TIMELINE);
    // Without a stored frame count the length is derived from the media's duration, rounded to the
    // nearest frame. It can still be 0, which the wrapping code tests for.
    const LONGLONG mediaFrames = stream->lengthFrames > 0
                                     ? stream->lengthFrames
                                     : static_cast<LONGLONG>(static_cast<double>(stream->length) * 1e-7 * sr + 0.5);
    LONGLONG first = std::llround(position * 1e-7 * sr);
    // A media of unknown length never wraps: no frame is taken modulo 0.
    if (tickBased && mediaFrames > 0) first %= mediaFrames;
    const WaveLook look = AudioColours(e, colour, selected != 0, muted != 0, overlap != 0);
    // A partly selected segment is drawn in pieces with two colours, while a wholly selected one
    // takes the inside colour throughout.
    const bool partSel = insideSel && (s->flags & KWTD_SELPART) != 0;
    const bool allSel = insideSel && !partSel;
    const COLORREF whole = allSel ? look.inside : look.outside;
    // More than one frame per pixel: 88,200 frames over 500 pixels become 500 columns of about 176
    // frames each. With 200 frames over 500 pixels the sample line further down is used instead.
    if (width < frames) {
        LONG got = TrackDraw_ReadPeaks(list, stream, first, frames, width);
        if (got < 0) got = 0;
        if (tickBased && got < width && mediaFrames > 0) {
            // A loop past its media's end goes on from frame 0.
            LONG filled = got;
            while (filled < width) {
                const LONG rest = width - filled;
                // The missing columns keep the picture's frames-per-pixel ratio. With 40,000
                // frames over 400 pixels and 300 columns filled, the remaining 100 ask for 10,000
                // frames from frame 0. If only 60 arrive, the next pass asks for 4,000 frames for
                // the last 40, again from frame 0. A pass that brings no column ends the loop, so
                // it cannot spin.
                const LONGLONG restFrames = frames * rest / width;
                short* buf = TrackDraw_PeakBuffer(list, static_cast<size_t>(width) * channels * 2 * 2);
                if (!buf) break;
                IKwAudioPeak* peak = stream->peak;
                LONG more = 0;
                short* at = buf + static_cast<size_t>(width) * channels * 2;
                if (FAILED(peak->GetPeaks16(0, restFrames > 0 ? restFrames : 1, at, rest, &more)) || more <= 0) break;
                std::memmove(buf + static_cast<size_t>(filled) * channels * 2, at,
                             sizeof(short) * static_cast<size_t>(more) * channels * 2);
                filled += more;
            }
            // Columns that no pass could fill are zeroed, since the buffer may hold an earlier
            // picture. They then draw as silence, and the full width counts as valid.
            if (filled < width && list->peaks)
                std::memset(list->peaks + static_cast<size_t>(filled) * channels * 2, 0,
                            sizeof(short) * static_cast<size_t>(width - filled) * channels * 2);
            got = width;
        }
        if (got <= 0) return 0;
        if (!partSel) {
            // Only the columns that were read get a rectangle. A short read leaves the right end
            // of the event empty, or the left end when reversed, because column 0 then sits at the
            // right edge.
            RECT r{s->rect.left, s->rect.top, s->rect.left + got, s->rect.bottom};
            if (reversed) r = RECT{s->rect.right - got, s->rect.top, s->rect.right, s->rect.bottom};
            TrackDraw_DrawPeakBands(dc, &r, channels, list->peaks, got, list->fullScale, whole, whole, whole, reversed);
            return 1;
        }
        // Left of the selection, inside it, right of it; a reversed event takes mirrored columns.
        const int edges[4] = {s->rect.left, std::max(s->rect.left, std::min<int>(s->selLeft, s->rect.right)),
                              std::max(s->rect.left, std::min<int>(s->selRight, s->rect.right)), s->rect.right};
        for (int piece = 0; piece < 3; ++piece) {
            const int l = edges[piece], r = edges[piece + 1];
            if (r <= l) continue;
            // The first column belonging to this piece. In a reversed event from 0 to 100, the
            // piece from 20 to 50 starts at column 50, and mirroring puts that column at pixel 49,
            // just where the unsplit picture would have it.
            const LONG from = reversed ? s->rect.right - r : l - s->rect.left;
            if (from >= got) continue;
            // A piece that runs past the columns read is shortened; when reversed it keeps its
            // right edge, the side where its first column is drawn.
            const LONG n = std::min<LONG>(r - l, got - from);
            RECT part{l, s->rect.top, l + n, s->rect.bottom};
            if (reversed) part = RECT{r - n, s->rect.top, r, s->rect.bottom};
            const COLORREF c = piece == 1 ? look.inside : look.outside;
            TrackDraw_DrawPeakBands(dc, &part, channels, list->peaks + static_cast<size_t>(from) * channels * 2, n,
                                    list->fullScale, c, c, c, reversed);
        }
        return 1;
    }
    // Zoomed in to a frame or less a pixel: one column per frame, plus one.
    const LONG n = static_cast<LONG>(frames + 1);
    LONG got = TrackDraw_ReadPeaks(list, stream, first, n, n);
    if (got <= 0) return 0;
    // The line routine has no mirrored mode, so the columns themselves are swapped end for end.
    // Whole columns move, which keeps each channel's minimum and maximum in their places.
    if (reversed)
        for (LONG i = 0, j = got - 1; i < j; ++i, --j)
            for (int k = 0; k < channels * 2; ++k)
                std::swap(list->peaks[static_cast<size_t>(i) * channels * 2 + k],
                          list->peaks[static_cast<size_t>(j) * channels * 2 + k]);
    TrackDraw_DrawSampleLines(dc, &s->rect, got, channels, list->peaks, list->fullScale, whole, s->rect.left, width);
    // The selected part is the complete line drawn again in the inside colour under a clip.
    // Drawing just the selected samples would change the spacing of the points and shift the line
    // at the selection's edges. SaveDC and RestoreDC remove the clip for whatever is painted next.
    if (partSel || allSel) {
        const int l = std::max<int>(s->selLeft, s->rect.left), r = std::min<int>(s->selRight, s->rect.right);
        if (r > l) {
            const int saved = SaveDC(dc);
            IntersectClipRect(dc, l, s->rect.top, r, s->rect.bottom);
            TrackDraw_DrawSampleLines(dc, &s->rect, got, channels, list->peaks, list->fullScale, look.inside,
                                      s->rect.left, width);
            RestoreDC(dc, saved);
        }
    }
    return 1;
}

// fullScale is the sample value that reaches the edge of a band; 0 or less means 0x8000. dx and dy
// shift the whole wave, as the shadow pass needs. With two or more channels only the first two are
// drawn, though the stride still counts them all.
void TrackDraw_DrawPeakColumns(HDC dc, const RECT* rect, int channels, const short* cols, LONG count, LONG fullScale,
                               COLORREF colour, int dy, int dx, int inset, int reversed) {
    const int height = rect->bottom - rect->top;
    if (fullScale <= 0) fullScale = 0x8000;
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ old = SelectObject(dc, brush);
    if (channels < 2) {
        // For a height of 100 and full scale 32,768 this gives 655 sample units per row.
        LONG scale = fullScale / std::max(1, height / 2);
        TrackDraw_DrawColumnRun(0, 1, height, dc, cols, rect->top + dy, std::max<LONG>(scale, 1), rect->left + dx,
                                count, inset, reversed);
    } else {
        // Two bands with one row between them: a height of 101 gives bands of 50 rows at offsets 0
        // and 51, and a scale of 32,768 / 24 = 1,365. Below 3 rows (b - 1) / 2 would be 0, so the
        // full scale is used and the division avoided.
        const int b = std::max(2, (height - 1) / 2);
        LONG scale = b >= 3 ? fullScale / ((b - 1) / 2) : fullScale;
        scale = std::max<LONG>(scale, 1);
        TrackDraw_DrawColumnRun(0, channels, b, dc, cols, rect->top + dy, scale, rect->left + dx, count, inset,
                                reversed);
        TrackDraw_DrawColumnRun(0, channels, b, dc, cols + 2, rect->top + b + 1 + dy, scale, rect->left + dx, count,
                                inset, reversed);
    }
    // A GDI object must not be deleted while selected, so the old brush goes back first.
    SelectObject(dc, old);
    DeleteObject(brush);
}

void TrackDraw_DrawPeakBands(HDC dc, const RECT* rect, int channels, const short* cols, LONG count, LONG fullScale,
                             COLORREF outline, COLORREF fill, COLORREF shadow, int reversed) {
    const int height = rect->bottom - rect->top;
    if (height < 4 || count <= 0 || !cols) return;
    if (channels < 2) {
        CentreLine(dc, rect->left, rect->right, rect->top + height / 2);
    } else {
        // This split has to match the one in TrackDraw_DrawPeakColumns, or the grey lines would
        // leave the waves' centres. A height of 101 puts them at rows 25 and 76.
        const int b = std::max(2, (height - 1) / 2);
        CentreLine(dc, rect->left, rect->right, rect->top + b / 2);
        CentreLine(dc, rect->left, rect->right, rect->top + b + 1 + b / 2);
    }
    // Painted from back to front: the shadow two pixels right and down, the outline at full
    // height, then the fill. The fill is inset only when its colour differs from the outline; with
    // equal colours the outline pass is dropped and the fill takes the full height.
    if (Prefs_Get()->setting10346) {
        TrackDraw_DrawPeakColumns(dc, rect, channels, cols, count, fullScale, shadow, 2, 2, 0, reversed);
        const bool outlined = outline != fill;
        if (outlined) TrackDraw_DrawPeakColumns(dc, rect, channels, cols, count, fullScale, outline, 0, 0, 0, reversed);
        TrackDraw_DrawPeakColumns(dc, rect, channels, cols, count, fullScale, fill, 0, 0, outlined, reversed);
        return;
    }
    TrackDraw_DrawPeakColumns(dc, rect, channels, cols, count, fullScale, fill, 0, 0, 0, reversed);
}

void TrackDraw_DrawSampleLines(HDC dc, const RECT* rect, LONG frames, int channels, const short* cols, LONG fullScale,
                               COLORREF colour, int x, int width) {
    const int height = rect->bottom - rect->top;
    if (fullScale <= 0) fullScale = 0x8000;
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    if (channels < 2) {
        const int centre = rect->top + height / 2;
        CentreLine(dc, rect->left, rect->right, centre);
        TrackDraw_DrawSampleLine(dc, cols, 0, 1, frames, x, width, centre,
                                 std::max<LONG>(1, fullScale / std::max(1, height / 2)), rect->top, rect->bottom);
    } else {
        // The two channels sit one above the other with one free row between. At a height of 101
        // each has 50 rows, its centre 25 rows down, and the second starts at row 51.
        const int b = (height - 1) / 2;
        const int r = std::max(1, (height - 1) / 4);
        const LONG scale = std::max<LONG>(1, fullScale / r);
        for (int ch = 0; ch < 2; ++ch) {
            const int top = rect->top + ch * (b + 1);
            CentreLine(dc, rect->left, rect->right, top + r);
            TrackDraw_DrawSampleLine(dc, cols, ch, channels, frames, x, width, top + r, scale, top, top + b);
        }
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Draws only MIDI note-on entries, status 0x90 to 0x9F on any channel. perUnit is pixels per unit
// of note time, and first is the time at the rectangle's left edge.
void TrackDraw_DrawNote(HDC dc, const RECT* rect, const TrackDrawNote* note, LONGLONG first, double perUnit,
                        double rounding, int lowest, int count) {
    if ((note->status & 0xF0) != 0x90 || count <= 0) return;
    const double at = static_cast<double>(note->time - first) * perUnit + rounding;
    int x = rect->left + static_cast<int>(at);
    // The end is taken from the unrounded start, so notes that follow each other meet without a
    // gap. A start at 10.6 with a length of 5.7 covers pixels 10 to 16, and the next note, at
    // 16.3, begins at 16.
    int end = rect->left + static_cast<int>(at + note->duration * perUnit);
    if (x >= rect->right || end <= rect->left) return;
    if (x < rect->left) x = rect->left;
    if (end > rect->right) end = rect->right;
    // Very short notes are widened to two pixels so that they stay visible.
    if (end - x < 2) end = x + 2;
    const int height = rect->bottom - rect->top;
    // Rounded up, so neighbouring rows leave no gaps: 50 pixels for 12 notes give rows of 5, and a
    // row is never 0 high in a rectangle that has any height.
    const int row = (height + count - 1) / count;
    // Row lines from the bottom row up: the lowest note on the bottom row, never below it.
    const int y =
        rect->bottom - 1 - static_cast<int>((static_cast<LONGLONG>(note->note - lowest) * height + count - 1) / count);
    RECT r{x, y - row / 2, end, y - row / 2 + row};
    // The note's colour is the DC's background colour, so the caller must have set that before
    // drawing notes.
    HBRUSH b = CreateSolidBrush(GetBkColor(dc));
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Turns the entry's flag bits into separate arguments. Any of the three selection bits counts as
// inside the selection; the segment routine tests KWTD_SELPART again to tell a partial selection
// from a whole one.
int TrackDraw_AudioOutPicture(HDC dc, void*, TrackDrawEntry* entry, TrackDrawList* list) {
    if (!PictureGate(entry)) return 0;
    const DWORD f = entry->flags;
    return TrackDraw_DrawAudioSegment(dc, entry, list, 0, entry->colour, (f & KWTD_SELECTED) != 0,
                                      (f & (KWTD_SELALL | KWTD_SELPART | KWTD_INSEL)) != 0, (f & KWTD_MUTED) != 0,
                                      (f & KWTD_OVERLAP) != 0);
}

// The model's timeline resolves overlaps into consecutive entries, so a segment holds one
// event: the incoming and both-events routines draw it the same way.
int TrackDraw_AudioInPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list) {
    return TrackDraw_AudioOutPicture(dc, unused, entry, list);
}

int TrackDraw_AudioBothPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list) {
    return TrackDraw_AudioOutPicture(dc, unused, entry, list);
}

// Applies the same gate and flag reading as the audio picture, but the overlap bit is not passed
// on.
int TrackDraw_MidiPicture(HDC dc, void*, TrackDrawEntry* entry, TrackDrawList* list) {
    if (!PictureGate(entry)) return 0;
    const DWORD f = entry->flags;
    return TrackDraw_DrawMidiSegment(dc, entry, list, 0, entry->colour, (f & KWTD_SELECTED) != 0,
                                     (f & (KWTD_SELALL | KWTD_SELPART | KWTD_INSEL)) != 0, (f & KWTD_MUTED) != 0);
}

double TrackDraw_GetTrackTempo(tKWTRACK* t) {
    // 0 stands for unknown until the end, where it becomes 120. That covers a null track, a track
    // whose tempo is not known, and a one-shot with no current project or a pitch ratio of 0.
    double bpm = 0;
    if (t && t->trackType == KWTRACKTYPE_ONESHOT) {
        tKWPROJECT* p = Project_GetCurrent();
        // A one-shot has no tempo of its own here; the project's tempo is divided by the pitch
        // ratio. At 120 BPM and a ratio of 1.5 the result is 80.
        const double ratio = Track_SemitonesToRatio(t->pitch);
        // The project tempo at the project's cursor.
        if (p && ratio != 0) bpm = TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, p->selectionStart)) / ratio;
    } else if (t && Track_IsTempoKnown(t)) {
        bpm = Track_GetTempo(t);
    }
    // An unknown tempo (offline media) measures at the default, never at a made-up figure.
    return bpm == 0 ? 120.0 : bpm;
}
