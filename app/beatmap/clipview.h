// The clip view: a track view window without a track list that shows one media file (its
// waveform, a time ruler, a marker bar and a time display) and its beat grid as a downbeat
// offset and a measure length, which the user edits with the mouse and keys. Kind 0 places the
// downbeat, kind 1 sizes the first measure, kind 2 steps through every measure and stretches
// them all (the Beatmapper's three steps; kind 2 is also the track properties' waveform, which
// writes every finished gesture into the track). The transport front end and the shell sit
// above; they install what the view needs of them (ClipView_InstallHooks). UI thread.
#pragma once

#include "app/beatmap/beatdetect.h"
#include "platform/window.h"

struct TrackViewWnd;

// The record a clip view edits; the Beatmapper's state begins with it.
struct ClipViewData {
    tKWMEDIA* media;
    BeatDetectContext analysis;  // the wizard's; unused by the view
    tKWTRACK* track;
    LONG lastMeasure;     // index of the last whole measure after the downbeat
    LONG currentMeasure;  // the measure being edited, never above the last
    LONGLONG downbeatOffset;
    LONGLONG savedOffset;    // the offset as first estimated (the reset value)
    LONGLONG measureLength;  // 100-ns units, one measure of four beats; 0 unknown
    LONGLONG mediaLength;
    RECT labelRect;  // the downbeat label as a kind-2 measure bar last drew it
    LONG viewKind;   // 0, 1, 2; the wizard's current step too
    BOOL metronome;  // the metronome clicks during preview (kinds 1 and 2)
    BOOL secondHalf;  // the running measure drag started in the second half of its measure
};

// The measure lengths the mouse, keys and the double and halve commands keep to (0.8 s to 6 s:
// 300 down to 40 beats per minute).
constexpr LONGLONG KWBEATMAP_MIN_MEASURE = 8000000;
constexpr LONGLONG KWBEATMAP_MAX_MEASURE = 60000000;

// Hit codes of the clip view's track area and marker bar.
constexpr DWORD KWCLIP_HIT_LABEL = 0x10;  // the downbeat label in the marker bar (kind 0)
constexpr DWORD KWCLIP_HIT_DOWNBEAT = 252;
constexpr DWORD KWCLIP_HIT_SELSTART = 253;
constexpr DWORD KWCLIP_HIT_SELEND = 254;
constexpr DWORD KWCLIP_HIT_INSIDE = 255;

// Dialog items of the view's parent that the view keeps current.
constexpr int KWCLIP_ITEM_TEMPO = 1627;
constexpr int KWCLIP_ITEM_METRONOME = 1637;
constexpr int KWCLIP_ITEM_TRACKBAR = 1574;
constexpr int KWCLIP_ITEM_MEASURE = 1610;

// Commands of the view (owner command slot).
constexpr UINT KWCLIP_CMD_DOUBLE = 42949;
constexpr UINT KWCLIP_CMD_HALVE = 42950;

// What the view needs of the layers above: the media preview of the transport front end, the
// metronome, the project tempo at the main view's cursor, the frame (undo and redo go there)
// and a redraw of the main view after a change written into a track. Without them the view
// does not play and writes without redrawing.
struct ClipViewHooks {
    HRESULT (*startPreview)(tKWMEDIASTREAM* stream, TrackViewWnd* view, LONGLONG start, LONGLONG length,
                            LONGLONG loopStart, LONGLONG loopLength, BOOL loop, LONG flags, double rate, LONG kind);
    HRESULT (*seekPreview)(LONGLONG start, LONGLONG end, LONGLONG loopStart, LONGLONG loopLength, BOOL loop);
    HRESULT (*stopPreview)(int flag);
    BOOL (*isPreviewPlaying)();
    LONGLONG (*previewPosition)();
    HRESULT (*setMetronome)(double bpm, LONG beats, LONGLONG startOffset, BOOL off);
    double (*projectTempoAtCursor)();
    HWND (*frame)();
    void (*redrawMainView)();
};
void ClipView_InstallHooks(const ClipViewHooks* hooks);

// Configures `view` (initialised here, keeping its owner information) for `media` as a clip
// view of `kind` editing `data`, before its window is made with the track view class and the
// view as creation parameter. 0, or -1 when a pane's create handler failed.
int ClipView_Setup(TrackViewWnd* view, tKWMEDIA* media, int kind, ClipViewData* data, BOOL secondRuler);
// A typed tempo or offset (the track properties pane): nothing until the view is set up.
// `notify` reports the re-selection of the measure as an ordinary selection change, else as
// part of a drag.
void ClipView_SetTempo(TrackViewWnd* view, double bpm, BOOL notify);
void ClipView_SetOffset(TrackViewWnd* view, LONGLONG offset, BOOL notify);
// The record a set-up view edits (null for other views).
ClipViewData* ClipView_GetData(TrackViewWnd* view);

// --- The beat grid's arithmetic (pure) ---
// Tempo from a measure length, and the view's tempo (120 for a length of 0).
double ClipView_ViewTempo(LONGLONG measureLength);
// "%.3f" beats per minute, "?????" for a length of 0.
void ClipView_FormatTempo(char* out, int size, LONGLONG measureLength);
LONGLONG ClipView_ClampLength(LONGLONG length);
// (media length - offset) / length - 1, at least 0 (0 for a length of 0).
LONG ClipView_CalcLastMeasure(const ClipViewData* data);
// The last measure recomputed and the current one clamped to it; TRUE when it was clamped.
BOOL ClipView_UpdateMeasures(ClipViewData* data);
// Double and halve the measure (kind 1): FALSE when the result would leave the bounds or the
// media.
BOOL ClipView_DoubleMeasure(ClipViewData* data);
BOOL ClipView_HalveMeasure(ClipViewData* data);
// A downbeat drag to `offset`.
void ClipView_DragDownbeat(ClipViewData* data, int kind, LONGLONG offset);
// A measure drag whose grab point (the measure's start, or its end with the second-half flag)
// is now at `point`; TRUE while the length is not at a bound.
BOOL ClipView_DragMeasure(ClipViewData* data, int kind, LONGLONG point);
// An edge drag of measure n: `edge` KWCLIP_HIT_SELSTART or KWCLIP_HIT_SELEND now at `time`.
void ClipView_DragEdge(ClipViewData* data, int kind, DWORD edge, LONGLONG time);
// A drag of the measure bar's flag of measure `k` (at least 1) to `time`.
void ClipView_DragFlag(ClipViewData* data, LONG k, LONGLONG time);
