// The track area's picture: the per-view draw list of lanes and event segments, the colour
// operations, the waveform and note pictures inside events, and the fade curves and gain lines
// over them. Built and painted on every WM_PAINT of the track area (UI thread); the list, its
// peak column buffer and the per-track loop images live between paints.
//
// Design: one paint lays the visible tracks out into the list (one lane entry per track, one
// segment entry per visible timeline entry), then paints the list in passes (backgrounds,
// pictures, outlines, loop repetitions and notches, fades, labels). Peak columns are read into
// one heap buffer the list owns (regrown, never on the stack: a column holds up to 64 channels
// of min/max pairs). Extending: a new overlay is one more pass in TrackDraw_DrawEvents.
#pragma once

#include "app/project/model/media_services.h"
#include "app/trackview/trackview.h"
#include "kernel/plugins/midifxevent.h"

struct TrackDrawList;
struct TrackDrawEntry;
struct tKWMIDIOBJECT;

// A segment's picture: 1 when drawn.
using TrackDrawPicture = int (*)(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list);

// An event as laid out in one paint: its rectangle (left and right from its start and end,
// clamped around the area), start and length in ticks.
struct TrackDrawLayout {
    RECT rect;
    LONGLONG start;
    LONGLONG length;
    int labelDrawn;
};

// Entry flags. The model's timeline resolves overlaps, so 0x10 is never set by the list; a fade
// piece of one event is marked 0x20 and drawn in the event's own colours.
constexpr DWORD KWTD_LANE = 0x1, KWTD_MUTED = 0x4, KWTD_OVERLAP = 0x10, KWTD_FADE = 0x20, KWTD_SELECTED = 0x40;
constexpr DWORD KWTD_SELALL = 0x80, KWTD_SELPART = 0x100, KWTD_INSELECTED = 0x200, KWTD_INSEL = 0x400;
constexpr DWORD KWTD_NOTSTART = 0x800, KWTD_NOTEND = 0x1000, KWTD_START = 0x2000, KWTD_END = 0x4000;
constexpr DWORD KWTD_FIRST = 0x8000;

struct TrackDrawEntry {
    void* object;  // the track (lane) or the event (segment)
    tKWMEDIASTREAM* stream;
    LONGLONG cut;  // ticks cut off the segment's start by the visible area
    LONGLONG start, length;
    LONGLONG entryEnd;  // the timeline entry's end, unclipped
    RECT rect;
    int colour;
    int selLeft, selRight;
    TrackDrawLayout layout;
    tKWTIMELINEENTRY* entry;
    DWORD flags;
    TrackDrawPicture picture;
    tKWTRACK* track;
};

struct TrackDrawList {
    HDC dc;
    HPEN pen1, pen2;
    int lanesBottom;
    LONG fullScale;
    double perPixel;
    LONGLONG t0, span;
    int pixels;
    int left, top, right, bottom;
    LONGLONG current;
    LONG used, capacity;
    DWORD flags;  // 0x20 a muted track was listed
    // Peak columns of one read: (columns x channels) pairs of 16-bit minimum and maximum.
    short* peaks;
    size_t peakCapacity;  // in shorts
    TrackDrawEntry* entries;
};

// --- Colours ---
COLORREF TrackDraw_DimColor(COLORREF c);
COLORREF TrackDraw_BlendColor(COLORREF a, COLORREF b, int weight);
COLORREF TrackDraw_Desaturate(COLORREF c, double factor);
// The darker and lighter colour of a track colour index 0..7.
COLORREF TrackDraw_DarkColor(int index);
COLORREF TrackDraw_LightColor(int index);
// A preference colour: bit 0x4000000 names a system colour by its low 24 bits.
COLORREF TrackDraw_ResolveColor(DWORD value);
// Full scale for the waveform zoom level 0..24.
LONG TrackDraw_FullScaleForZoom(int level);

// --- The list ---
int TrackDraw_ListTimeToX(const TrackDrawList* list, LONGLONG t);
LONGLONG TrackDraw_ListXToTime(const TrackDrawList* list, int x);
TrackDrawList* TrackDraw_BuildDrawList(TrackViewWnd* view, HDC dc, const RECT* clip, TrackDrawList* old);
void TrackDraw_DrawEvents(TrackViewWnd* view, HDC dc, const RECT* clip, TrackDrawList* list);
void TrackDraw_FreeDrawList(TrackViewWnd* view);
// A buffer of at least `shorts` 16-bit values, owned by the list; null when the heap is out.
short* TrackDraw_PeakBuffer(TrackDrawList* list, size_t shorts);
// The repeated grey state text of an event ("(Media Offline)" and the peak states).
void TrackDraw_DrawEventNotice(HDC dc, const RECT* clip, TrackDrawList* list, TrackDrawEntry* entry, const char* text);
void TrackDraw_DrawLoopNotch(HDC dc, COLORREF outline, COLORREF mark, COLORREF selMark, const RECT* rect, int x,
                             int selLeft, int selRight);

// --- Pictures ---
int TrackDraw_AudioBothPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list);
int TrackDraw_AudioOutPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list);
int TrackDraw_AudioInPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list);
int TrackDraw_MidiPicture(HDC dc, void* unused, TrackDrawEntry* entry, TrackDrawList* list);
// Reads `columns` peak columns of the stream from `first` over `frames` frames into the list's
// buffer; the number read (0 without peaks).
LONG TrackDraw_ReadPeaks(TrackDrawList* list, tKWMEDIASTREAM* stream, LONGLONG first, LONGLONG frames, LONG columns);
// The channel count of an audio stream (1 when unknown).
int TrackDraw_StreamChannels(const tKWMEDIASTREAM* stream);
// The picture of one audio segment: columns of peaks, or sample lines once a pixel covers a
// frame or less; 1 when drawn.
int TrackDraw_DrawAudioSegment(HDC dc, TrackDrawEntry* entry, TrackDrawList* list, int which, int colour, int selected,
                               int insideSel, int muted, int overlap);
// One band of min/max columns in the DC's brush; `columns` points at the band's channel of
// column 0, `first` columns are skipped.
void TrackDraw_DrawColumnRun(LONG first, int channels, int bandHeight, HDC dc, const short* columns, int bandTop,
                             LONG scale, int x, LONG count, int inset, int reversed);
// One channel's line through the maxima of `n` one-frame columns over `w` pixels from x, clamped
// to rows top..bottom - 1, in the DC's pen.
void TrackDraw_DrawSampleLine(HDC dc, const short* columns, int channel, int channels, LONG n, int x, int w, int centre,
                              LONG scale, int top, int bottom);
void TrackDraw_DrawPeakBands(HDC dc, const RECT* rect, int channels, const short* columns, LONG count, LONG fullScale,
                             COLORREF outline, COLORREF fill, COLORREF shadow, int reversed);
void TrackDraw_DrawPeakColumns(HDC dc, const RECT* rect, int channels, const short* columns, LONG count,
                               LONG fullScale, COLORREF colour, int dy, int dx, int inset, int reversed);
void TrackDraw_DrawSampleLines(HDC dc, const RECT* rect, LONG frames, int channels, const short* columns,
                               LONG fullScale, COLORREF colour, int x, int width);
// One MIDI note (status, note, duration) at `time` in a rectangle of 128 rows.
struct TrackDrawNote {
    BYTE status;
    BYTE note;
    DWORD duration;
    LONGLONG time;
};
void TrackDraw_DrawNote(HDC dc, const RECT* rect, const TrackDrawNote* note, LONGLONG first, double pixelsPerUnit,
                        double rounding, int lowest, int count);
// The picture of one MIDI segment: its notes in the track's colour (lighter inside the time
// selection and when selected); 1 when drawn.
int TrackDraw_DrawMidiSegment(HDC dc, TrackDrawEntry* entry, TrackDrawList* list, int which, int colour, int selected,
                              int insideSel, int muted);
// The notes of the MIDI object's sequence from `first` up to and including `end` (MIDI ticks),
// in the DC's background colour, x = rect left + (time - first) * perUnit + rounding.
void TrackDraw_DrawMidiRange(tKWMIDIOBJECT* midi, HDC dc, const RECT* rect, LONGLONG first, LONGLONG end,
                             double perUnit, double rounding);
// What the note enumeration lets through: the exclusion word's kinds (0x1 notes, 0x2 poly
// pressure, 0x4 controllers 0-120, 0x8 program, 0x10 channel pressure, 0x20 pitch bend, 0x40
// channel mode, 0x80 meta, 0x100 system common and exclusive, 0x200 real time), channels of
// the channel mask, and controllers of the controller mask when it is on.
struct TrackDrawMidiFilter {
    DWORD exclude;
    DWORD channelMask;
    BOOL controllerMaskOn;
    DWORD controllerMask[4];
};
int TrackDraw_MidiNoteFilter(const KWMIDIEVENT* event, const TrackDrawMidiFilter* filter);
// One track's media in the other views (track properties, chopper, clip view) in the view's
// own colours; the width in pixels it covered.
int TrackDraw_DrawMediaForView(TrackViewWnd* view, tKWTRACK* track, TrackViewPane* pane, HDC dc, const RECT* rect);
// Tempo in BPM of a track (one-shot: the project tempo at the cursor over the pitch ratio).
double TrackDraw_GetTrackTempo(tKWTRACK* track);

// --- Fades ---
void Fade_DrawCurve(HDC dc, const RECT* rect, LONG curve);
int Fade_GainToY(float gain, const RECT* layout);
void Fade_DrawSegmentFades(TrackViewWnd* view, HDC dc, TrackDrawEntry* entry, TrackDrawList* list);

