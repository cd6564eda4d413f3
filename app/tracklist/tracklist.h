// The track list's records and what the layers below the track view reach of it: the state of
// the main view's track list (owned by the main view's record), the header of one track row,
// the rules of a lane's height, and the calls the model, the mixer and the bus rows make into
// the list. The pane itself (app/tracklist/pane) sits above the track view and installs the
// list's view hooks; until it does, the calls change only the model. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/controls/trackbar.h"

struct TrackViewWnd;
struct tKWPAN;

// Multipurpose fader modes (the others: sends and MIDI channels).
constexpr LONG KWFADERMODE_VOLUME = 0;
constexpr LONG KWFADERMODE_PAN = 1;

// Track flag of a lane shown minimised (24 pixels high whatever its stored height).
constexpr DWORD KWTRACK_FLAG_MINIMIZED = 1u << 25;
constexpr LONG KWTL_MINIMIZED_HEIGHT = 24;
constexpr LONG KWTL_DEFAULT_HEIGHT = 48;  // minimise-all undone

// TrackListState flags.
constexpr DWORD KWTL_RELAYOUT = 0x1;          // header geometry to be recomputed before the next paint
constexpr DWORD KWTL_ALLMINIMIZED = 0x2;      // every track minimised
constexpr DWORD KWTL_ALLSAMEHEIGHT = 0x4;     // every lane of one height
constexpr DWORD KWTL_HASBUSES = 0x8;          // the project has buses: audio headers get an output button
constexpr DWORD KWTL_STEREOOUTPUT = 0x10;     // stereo output: pan is a fader mode
constexpr DWORD KWTL_GROUPFADERDRAG = 0x20;   // the dragged fader moves the other selected tracks too
constexpr DWORD KWTL_TEMPODRAG = 0x40;        // the tempo slider is being dragged
constexpr DWORD KWTL_ALLBUSESMINIMIZED = 0x80;
constexpr DWORD KWTL_RESIZING = 0x100;        // the pane's width is being dragged
constexpr DWORD KWTL_HEIGHTDRAG = 0x200;      // a lane's height is being dragged

// The header of one track row: its controls' rectangles (empty when they do not fit), its
// fader and, for surround pan, its pan control.
constexpr DWORD KWTH_OUTPUTMENUOPEN = 0x1;
constexpr DWORD KWTH_FXBUTTONPRESSED = 0x2;
constexpr DWORD KWTH_FADERLABELPRESSED = 0x4;
constexpr DWORD KWTH_FXAUTOMENUOPEN = 0x8;
struct TrackHeader {
    DWORD flags;
    RECT icon, minimize, maximize, name, mute, solo, output, fx, pan, faderLabel, fader;
    RECT fxAutomation;  // bus rows only
    LONG groupDragStart;
    LONG faderMode;
    tKWTRACKBAR faderInst;
    tKWTRACKBAR* faderBar;  // null until the fader exists
    tKWPAN* panControl;     // surround pan only
    DWORD kind;             // the track kind the header was made for
};

struct TrackListState {
    DWORD flags;
    LONG topTrack;  // at the last header layout
    LONG audioFaderMode;
    LONG audioFaderModeCount;
    LONG midiFaderModeCount;  // always 33
    LONG groupDragStart;
    RECT timeDisplay;
    HBITMAP skin[8][2];  // bitmap and mask pairs, freed with the state
    LONG colourCount;
    HBITMAP colourStrip;
    SIZE colourCell;
    HBITMAP kindIcons;
    SIZE kindCell;
    tKWTRACKBAR tempoSlider;
    RECT tempoText, tempoSliderRect, keyField, keyButton, keyText, timeSigField, bottomArea;
    LONG shownBpm, shownKey, shownTimeSig;
    LONG dropIndex;
    BOOL dropMarkShown;
    BOOL dropOnTrack;
    LONG panControlSize;
    // The list's own bookkeeping beside the record above.
    LONG midiFaderMode;
    LONG width;         // the stored width, without the splitter
    BOOL hidden;
    LONG anchorTrack;   // of range selection, -1 none
    LONG topLaneHeight;
    RECT headerColumn;  // beside the track area
    RECT hitItem;       // the button or field under the last hit test
    BOOL trackingTip;   // the list shows the view's tracking tip
    LONG valueTipMode;  // the fader mode whose value the tip shows, -1 none
    LONG faderDragTrack;  // the track whose fader has the mouse, -1 none
    LONG totalHeight;   // of all lanes, at the last content measure
    LONG largestLaneHeight;
    LONG waveZoom;      // the amplitude zoom step of the waveforms, 0..24
    void* strings;      // the pane's texts
    void* headers;      // the headers by track index (the pane's)
    // A header drag: the press, and the band between headers where moved tracks would go,
    // inverted on the screen while shown.
    DWORD pressCode;    // the hit code at the button-down
    DWORD pressedCode;  // while held: that code over its item, 0 off it
    BOOL pressDouble;   // the button-down was a double-click
    RECT moveMark;
    BOOL moveMarkShown;
    // A width or height drag: what it started from, restored when the drag is cancelled.
    LONG dragStartSize;    // the pane's width, or the track's stored height
    LONG dragOrigin;       // the lane's height at the press
    BOOL dragStartMinimized;
};

// What the track list pane answers the calls below with; a null view means the main view's.
struct TrackListViewHooks {
    // Both shared fader modes to volume; with `panOnly` only when the audio mode is pan.
    void (*resetFaderModes)(TrackViewWnd* view, BOOL panOnly);
    // A track's stored height changed: the view re-lays out and repaints.
    void (*trackHeightChanged)(TrackViewWnd* view, tKWTRACK* track);
    void (*refreshTempoKeyTimeSig)(TrackViewWnd* view);
    // A track's multipurpose fader shows the envelope of an id (a send just inserted).
    void (*setFaderModeToEnvelope)(TrackViewWnd* view, tKWTRACK* track, LONG id);
};
// The pane installs its hooks (null: none, the calls change only the model).
void TrackList_InstallViewHooks(const TrackListViewHooks* hooks);

// After the mixer type changed: a pan fader mode returns to volume, for both kinds of header.
void TrackList_ResetFaderMode(TrackViewWnd* view);
// Both fader modes return to volume (after a bus went).
void TrackList_ResetFaderModesToVolume(TrackViewWnd* view);
// Stores a track's lane height, clamped to 24..500, and marks the track layout changed
// (project change bit 0x2000000); the view re-lays out.
void TrackList_SetTrackHeight(TrackViewWnd* view, tKWTRACK* track, LONG height);
// The colour a track draws and its menu checks: a stored index past the eight colours is the last.
constexpr LONG KWTL_TRACK_COLOURS = 8;
LONG TrackList_ColourIndex(const tKWTRACK* track);
// Points the track's multipurpose fader at the envelope of an id (nothing without a pane).
void TrackList_SetFaderModeToEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG id);
// Redraws the tempo, key and time signature the list shows at the cursor.
void TrackList_RefreshTempoKeyTimeSig(TrackViewWnd* view);
