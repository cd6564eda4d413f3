// MIDI notes inside events (read through a view of the track's sequence, filtered to note
// messages), and the picture of one track's media in the other views that reuse the track view
// window (track properties, chopper, clip view): peaks or sample lines in the view's colours,
// notes, or a state text. UI thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/project/media/mediapeaks.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/mediastream.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/trackview/tvlanedraw.h"
#include "kernel/foundation/uilook.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/gdi.h"

namespace tvnotes {
namespace {

// Draws media pictures from two sources. MIDI goes through one path: both entry points turn their
// range into ticks and call DrawNotesIn, which clips to a strip, puts the note colour in the DC's
// background colour and has TrackDraw_DrawMidiRange walk a looping sequence view filtered by
// TrackDraw_MidiNoteFilter. Audio in TrackDraw_DrawMediaForView reads peaks once into the view's
// draw list and paints them as a line or as bars. A selection is shown by drawing the same content
// again, clipped, in other colours. MIDI objects and sequence views are held by reference and must
// be released before returning.
BOOL NoteFilterCallback(IKwMidiSequence*, const KWMIDIEVENT* e, void* user) {
    return TrackDraw_MidiNoteFilter(e, static_cast<const TrackDrawMidiFilter*>(user)) ? TRUE : FALSE;
}

// The notes of one MIDI segment in `bk` over the x range l..r of the segment's rectangle.
void DrawNotesIn(tKWMIDIOBJECT* midi, HDC dc, const RECT& seg, int l, int r, LONGLONG first, LONGLONG end,
                 double perUnit, double rounding, COLORREF bk) {
    // Callers split a rectangle at the selection without checking the parts, so an empty strip has
    // to be accepted here.
    if (r <= l) return;
    // Saving the DC lets one RestoreDC undo both the clip and the background colour.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, l, seg.top, r, seg.bottom);
    SetBkColor(dc, bk);
    // The full segment rectangle is passed, not the strip, so a note crossing a strip edge keeps
    // its place and changes colour exactly at the edge.
    TrackDraw_DrawMidiRange(midi, dc, &seg, first, end, perUnit, rounding);
    RestoreDC(dc, saved);
}

// Empty or inverted rectangles are skipped, which lets callers pass an empty selection unchecked.
void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
    if (r <= l || b <= t) return;
    HBRUSH brush = CreateSolidBrush(c);
    RECT rc{l, t, r, b};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// The view's one heap buffer (the draw list's), made on the first use.
TrackDrawList* ViewList(TrackViewWnd* view) {
    // The buffer starts zeroed and stays with the view; the result is null if the allocation
    // fails, so the caller must test it.
    if (!view->drawList) view->drawList = std::calloc(1, sizeof(TrackDrawList));
    return static_cast<TrackDrawList*>(view->drawList);
}

// Black text centred in the covered width when it fits, on the background.
void ViewStateText(HDC dc, const RECT& area, int covered, COLORREF back, const char* text) {
    Fill(dc, area.left, area.top, area.left + covered, area.bottom, back);
    // The font has to be in the DC before the text is measured, or the fit test would use another
    // font's size.
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    const int n = static_cast<int>(std::strlen(text));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, n, &size);
    // Text that does not fit is left out whole; the background above is filled either way. With
    // 200 pixels covered and text 80 wide, it starts 60 pixels in.
    if (size.cx <= covered && size.cy <= area.bottom - area.top) {
        const COLORREF oldText = SetTextColor(dc, 0);
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        ExtTextOutA(dc, area.left + (covered - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 2, 0,
                    nullptr, text, static_cast<UINT>(n), nullptr);
        SetBkMode(dc, oldMode);
        SetTextColor(dc, oldText);
    }
    SelectObject(dc, oldFont);
}

// One channel of the other views' wave, centred on `centre`, in the DC's pen and brush: a line
// while a pixel covers at most 1.3 frames, else min/max bars at least a pixel high.
void ViewWaveChannel(HDC dc, const short* cols, int channel, int channels, LONG count, LONGLONG frames, int x, int width,
                     int centre, LONG scale, int top, int bottom) {
    // The 1.3 limit in whole numbers: at width 100, up to 130 frames give a line and 131 give
    // bars. Fewer columns than pixels also mean a line, since bars would leave the right side
    // bare.
    if (count < width || static_cast<LONGLONG>(width) * 13 >= frames * 10) {
        TrackDraw_DrawSampleLine(dc, cols, channel, channels, count, x, width, centre, scale, top, bottom);
        return;
    }
    for (LONG k = 0; k < count; ++k) {
        // Columns hold one min/max pair per channel, interleaved: column 3 of channel 1 in stereo
        // starts at (3 * 2 + 1) * 2 = 14.
        const short* pair = cols + (static_cast<size_t>(k) * channels + channel) * 2;
        // y grows downward, so the maximum gives the top. With centre 50, scale 1000 and the pair
        // -8000, 12000, the bar runs from 38 up to but not including 59. Both ends are held inside
        // the channel's band.
        int y0 = std::max(top, centre - pair[1] / scale);
        int y1 = std::min(bottom, centre - pair[0] / scale + 1);
        if (y1 <= y0) y1 = y0 + 1;
        PatBlt(dc, x + static_cast<int>(k), y0, 1, y1 - y0, PATCOPY);
    }
}

void ViewWaveBands(HDC dc, const RECT& area, const short* cols, int channels, LONG count, LONGLONG frames, LONG full,
                   COLORREF wave) {
    const int h = area.bottom - area.top, w = area.right - area.left;
    // Both tools carry the wave colour because ViewWaveChannel uses either one: the pen for the
    // line, the brush for the PATCOPY bars.
    HPEN pen = CreatePen(PS_SOLID, 1, wave);
    HBRUSH brush = CreateSolidBrush(wave);
    HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
    if (channels >= 2) {
        // Two channels get half the height each, so a quarter is the room above or below a centre.
        // The lower limits of 1 keep a very flat area or a small full scale from causing a
        // division by zero.
        const int q = std::max(1, h / 4);
        const LONG scale = std::max<LONG>(1, full / q);
        Fill(dc, area.left, area.top + h / 2, area.right, area.top + h / 2 + 1, 0);
        // Channels past the second are not drawn, but the real channel count is still passed on
        // because it sets the stride through the columns.
        for (int ch = 0; ch < 2; ++ch) {
            const int centre = area.top + (ch ? 3 * h / 4 : h / 4);
            Fill(dc, area.left, centre, area.right, centre + 1, 0x808080);
            // The bands leave out the black dividing row at h / 2: the upper one ends before it
            // and the lower one starts after it.
            const int top = ch ? area.top + h / 2 + 1 : area.top, bottom = ch ? area.bottom : area.top + h / 2;
            ViewWaveChannel(dc, cols, ch, channels, count, frames, area.left, w, centre, scale, top, bottom);
        }
    } else {
        const int centre = area.top + h / 2;
        Fill(dc, area.left, centre, area.right, centre + 1, 0x808080);
        ViewWaveChannel(dc, cols, 0, 1, count, frames, area.left, w, centre, std::max<LONG>(1, full / std::max(1, h / 2)),
                        area.top, area.bottom);
    }
    // The old objects go back first, as a pen or brush must not be deleted while it is selected in
    // a DC.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// The view's time selection as an x range inside the area (empty without one).
void ViewSelection(TrackViewWnd* view, const RECT& area, int* l, int* r) {
    *l = std::max<int>(area.left, view->selX);
    *r = std::min<int>(area.right, view->selX + view->selWidth);
    // Collapsing to r = l makes the middle strip empty, and the strips on either side then meet at
    // l.
    if (view->selWidth <= 0 || *r < *l) *r = *l;
}

}  // namespace
}  // namespace tvnotes
using namespace tvnotes;

// Returns 1 to keep the event and 0 to drop it; a missing event or filter keeps it. The event is
// sorted into one kind bit, which is tested against the exclude mask at the end. Short events can
// be dropped earlier by controller number or channel.
int TrackDraw_MidiNoteFilter(const KWMIDIEVENT* e, const TrackDrawMidiFilter* f) {
    if (!e || !f) return 1;
    DWORD kind = 0;
    if (KwMidiEvent_IsLong(*e)) {
        // Stored long events: meta events lead with 0xFF, system exclusive with 0xF0 or 0xF7.
        const BYTE first = KwMidiEvent_ByteCount(*e) ? KwMidiEvent_Bytes(e)[0] : 0;
        // A long event that is empty or starts with another byte gets kind 0, which no exclude
        // mask can match.
        kind = first == 0xFF ? 0x80 : (first == 0xF0 || first == 0xF7) ? 0x100 : 0;
    } else {
        const BYTE status = KwMidiEvent_Status(*e);
        const BYTE d1 = static_cast<BYTE>(e->message >> 8);
        // The mask has one bit per controller in 32-bit words: controller 74 is bit 10 of word 2.
        if ((status & 0xF0) == 0xB0 && f->controllerMaskOn && ((f->controllerMask[(d1 >> 5) & 3] >> (d1 & 31)) & 1))
            return 0;
        // Channel messages alone carry a channel in the low four bits; 0x99 tests bit 9.
        if (status >= 0x80 && status <= 0xEF && ((f->channelMask >> (status & 0xF)) & 1)) return 0;
        switch (status & 0xF0) {
            case 0x80:
            case 0x90: kind = 0x1; break;
            case 0xA0: kind = 0x2; break;
            // Numbers 121 to 127 have their own bit, so they can be excluded apart from the
            // controllers up to 120.
            case 0xB0: kind = d1 <= 120 ? 0x4 : 0x40; break;
            case 0xC0: kind = 0x8; break;
            case 0xD0: kind = 0x10; break;
            case 0xE0: kind = 0x20; break;
            case 0xF0: kind = status >= 0xF8 ? 0x200 : status >= 0xF2 ? 0x100 : 0; break;
            default: break;
        }
    }
    // Kind 0 passes whatever the exclude mask holds.
    return (f->exclude & kind) ? 0 : 1;
}

// `first` is the tick at the rectangle's left edge, and a note starting exactly at `end` is still
// drawn. If no sequence view can be had, nothing is drawn.
void TrackDraw_DrawMidiRange(tKWMIDIOBJECT* midi, HDC dc, const RECT* rect, LONGLONG first, LONGLONG end,
                             double perUnit, double rounding) {
    IKwMidiSequence* seq = nullptr;
    if (MidiObject_GetSequenceView(midi, &seq) != S_OK || !seq) return;
    // 0x3FE excludes the kinds 0x2 to 0x200 and leaves 0x1, note on and note off. The filter is a
    // local the callback points to, so the callback must be removed before this function returns.
    TrackDrawMidiFilter filter{0x3FE, 0, FALSE, {}};
    seq->SetCallback(NoteFilterCallback, &filter);
    // The whole sequence loops, as a tick-based event repeats it; the scan starts at the pass
    // that holds the range's first time rather than at 0, so a long loop event costs one pass.
    LONGLONG length = 0;
    seq->GetLengthTicks(&length);
    const LONGLONG zero = 0;
    seq->SetWindow(TRUE, &zero, &length);
    LONGLONG window = 0, windowLength = 0;
    seq->GetWindow(&window, &windowLength);
    // With a window of 1920 ticks and first = 5000, the scan starts at 3840. An empty window
    // starts at 0, which also avoids the modulo by zero.
    const LONGLONG from = windowLength > 0 && first > 0 ? first - first % windowLength : 0;
    seq->Seek(from, KWMIDIKIND_CHANNEL);
    for (;;) {
        const KWMIDIEVENT* ev = nullptr;
        LONGLONG offset = 0;
        if (seq->NextEvent(&ev, &offset, TRUE, KWMIDIKIND_CHANNEL) != S_OK || !ev) break;
        // An event's own time counts within its pass; the offset adds the passes before it, so
        // time 240 in the third pass of 1920 ticks is 4080.
        const LONGLONG at = offset + ev->time;
        // Stopping here relies on events coming in time order, and it is also what ends the
        // looping scan.
        if (at > end) break;
        const TrackDrawNote note{KwMidiEvent_Status(*ev), static_cast<BYTE>((ev->message >> 8) & 0x7F), ev->duration,
                                 at};
        // Notes that begin before `first` in the same pass are handed on too, since their duration
        // may reach into the range.
        TrackDraw_DrawNote(dc, rect, &note, first, perUnit, rounding, 0, 128);
    }
    seq->SetCallback(nullptr, nullptr);
    seq->Release();
}

// Returns 1 once the notes have been drawn, and 0 when the stream or MIDI object cannot be used or
// the segment is empty.
int TrackDraw_DrawMidiSegment(HDC dc, TrackDrawEntry* s, TrackDrawList*, int /*which*/, int colour, int selected,
                              int insideSel, int muted) {
    tKWMEDIASTREAM* stream = s->stream;
    if (!stream || Media_IsStreamOffline(stream) || (stream->flags & KWSTREAM_UNUSABLE)) return 0;
    const int width = s->rect.right - s->rect.left;
    if (width <= 0 || s->length <= 0) return 0;
    // This reference is released at the end; a return added in between must release it as well.
    tKWMIDIOBJECT* midi = Track_GetMidiObject(s->track);
    if (!midi) return 0;
    const double perUnit = static_cast<double>(width) / static_cast<double>(s->length);
    const double rounding = 1.0 - 1.0 / static_cast<double>(s->length);
    const tKWTIMELINEENTRY* en = s->entry;
    // A segment may start inside its event: with media offset 480, event start 960 and segment
    // start 1440, the first tick is 960. Without an entry the media is read from 0.
    const LONGLONG first =
        (en ? en->mediaOffset + std::max<LONGLONG>(0, s->start - en->startTick) : 0);
    const LONGLONG end = first + s->length;
    COLORREF c1 = TrackDraw_DarkColor(colour);
    COLORREF c2 = TrackDraw_BlendColor(c1, 0xFFFFFF, 128);
    // Both colours move one step lighter, so the part inside the time selection still differs from
    // the rest of a selected event.
    if (selected) {
        c1 = c2;
        c2 = TrackDraw_BlendColor(c2, 0xFFFFFF, 128);
    }
    if (muted) {
        c1 = TrackDraw_DimColor(c1);
        c2 = TrackDraw_DimColor(c2);
    }
    const COLORREF oldBk = GetBkColor(dc);
    const RECT& r = s->rect;
    if (!insideSel) {
        DrawNotesIn(midi, dc, r, r.left, r.right, first, end, perUnit, rounding, c1);
    } else if (!(s->flags & KWTD_SELPART)) {
        DrawNotesIn(midi, dc, r, r.left, r.right, first, end, perUnit, rounding, c2);
    } else {
        // Clamping the right end against l keeps the three strips in order. A rectangle 100 to 300
        // with a selection 250 to 400 gives 250 and 300, and the last strip is empty.
        const int l = std::clamp<int>(s->selLeft, r.left, r.right), rr = std::clamp<int>(s->selRight, l, r.right);
        DrawNotesIn(midi, dc, r, r.left, l, first, end, perUnit, rounding, c1);
        DrawNotesIn(midi, dc, r, l, rr, first, end, perUnit, rounding, c2);
        DrawNotesIn(midi, dc, r, rr, r.right, first, end, perUnit, rounding, c1);
    }
    SetBkColor(dc, oldBk);
    midi->ops->release(midi);
    return 1;
}

// The pane is the caller's; the rectangle is where the picture goes.
int TrackDraw_DrawMediaForView(TrackViewWnd* view, tKWTRACK* t, TrackViewPane*, HDC dc, const RECT* rect) {
    // Returns the width the media covers in pixels: the full width for MIDI and for offline media,
    // the audio's reach otherwise, and 0 when nothing could be drawn.
    if (!view || !dc || !rect) return 0;
    const RECT area = *rect;
    const int width = area.right - area.left;
    if (width <= 0 || area.bottom <= area.top) return 0;
    const COLORREF back = view->mediaBackColour, wave = view->mediaWaveColour;
    const bool offline = !t || !t->media || (t->media->flags & KWMEDIA_OFFLINE);
    if (offline) {
        ViewStateText(dc, area, width, back, "(Media Offline)");
        return width;
    }
    int selL = 0, selR = 0;
    ViewSelection(view, area, &selL, &selR);
    if (t->kind == KWTRACK_MIDI) {
        tKWMIDIOBJECT* midi = Track_GetMidiObject(t);
        if (!midi) {
            ViewStateText(dc, area, width, back, "(Media Offline)");
            return width;
        }
        // View times (100 ns) to MIDI ticks at the track's tempo.
        const double ticksPerUnit = TrackDraw_GetTrackTempo(t) / 60.0 * KW_TICKS_PER_QUARTER * 1e-7;
        const LONGLONG first = std::llround(static_cast<double>(view->scrollStart) * ticksPerUnit);
        const LONGLONG end =
            std::llround(static_cast<double>(view->scrollStart + TrackView_PxToLength(view, width)) * ticksPerUnit);
        // The scale comes from the rounded tick range, so that range spans the width exactly; a
        // range rounded to nothing gives 0 instead of a division by zero.
        const double perUnit = end > first ? static_cast<double>(width) / static_cast<double>(end - first) : 0;
        Fill(dc, area.left, area.top, area.right, area.bottom, back);
        // Inside the selection the two colours swap: the ground takes the wave colour and the
        // notes the background colour.
        Fill(dc, selL, area.top, selR, area.bottom, wave);
        DrawNotesIn(midi, dc, area, area.left, selL, first, end, perUnit, 0, wave);
        DrawNotesIn(midi, dc, area, selL, selR, first, end, perUnit, 0, back);
        DrawNotesIn(midi, dc, area, selR, area.right, first, end, perUnit, 0, wave);
        midi->ops->release(midi);
        return width;
    }
    tKWMEDIASTREAM* stream = Track_FindMediaStream(t, KWSTREAM_AUDIO);
    if (!stream || Media_IsStreamOffline(stream)) {
        ViewStateText(dc, area, width, back, "(Media Offline)");
        return width;
    }
    // The media's length from the view's left edge, in pixels of the pane.
    const int covered = static_cast<int>(
        std::clamp<LONGLONG>(TrackView_LengthToPx(view, stream->length - view->scrollStart), 0, width));
    if (!stream->peak) {
        // The peaks may be there as soon as the call returns, so the pointer is tested again
        // before a state text is shown.
        const HRESULT hr = Media_BuildPeaks(stream);
        if (!stream->peak) {
            ViewStateText(dc, area, covered, back, FAILED(hr) || hr == 1 ? "(Peaks Not Available)" : "Building Peaks");
            return covered;
        }
    }
    TrackDrawList* list = ViewList(view);
    if (!list || !stream->sampleRate) return 0;
    const double sr = stream->sampleRate;
    // View times are in 100 ns units: 10,000,000 at 44100 Hz is frame 44100. Adding 0.5 rounds to
    // the nearest frame.
    const LONGLONG firstFrame = static_cast<LONGLONG>(static_cast<double>(view->scrollStart) * 1e-7 * sr + 0.5);
    const LONGLONG frames =
        static_cast<LONGLONG>(static_cast<double>(TrackView_PxToLength(view, width)) * 1e-7 * sr + 0.5);
    // One column per pixel, or one per frame when there are fewer frames than pixels; the shorter
    // count makes ViewWaveChannel draw a line.
    const LONG columns = frames >= width ? width : static_cast<LONG>(std::max<LONGLONG>(frames, 0));
    const LONG got = TrackDraw_ReadPeaks(list, stream, firstFrame, frames, columns);
    const int channels = TrackDraw_StreamChannels(stream);
    const LONG full = TrackDraw_FullScaleForZoom(view->waveZoom);
    Fill(dc, area.left, area.top, area.right, area.bottom, back);
    if (got > 0) ViewWaveBands(dc, area, list->peaks, channels, got, frames, full, wave);
    // The same columns are drawn again with the colours swapped, clipped so that the wave outside
    // the selection stays as it is.
    if (selR > selL) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, selL, area.top, selR, area.bottom);
        Fill(dc, selL, area.top, selR, area.bottom, wave);
        if (got > 0) ViewWaveBands(dc, area, list->peaks, channels, got, frames, full, back);
        RestoreDC(dc, saved);
    }
    return covered;
}
