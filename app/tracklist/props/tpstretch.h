// The stretch markers of a loop track as the stretch marker bar edits them: insert, delete,
// enable, disable, reset and move, each one undo step that rebuilds the loop's stretch
// segments under the project's write lock (the render threads read them). The list stays
// sorted by position: inserts land at their place and moves stay between their neighbours,
// at least 200 samples before the loop's end. The bar's window side is the pane's
// (app/tracklist/tpane). UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

struct StretchMarker;

// Undo actions of the marker edits.
enum : LONG {
    KWACT_TP_INSERTSTRETCH = 32,
    KWACT_TP_MOVESTRETCH = 33,
    KWACT_TP_DISABLESTRETCH = 34,
    KWACT_TP_DELETESTRETCH = 35,
    KWACT_TP_ENABLESTRETCH = 36,
    KWACT_TP_RESETSTRETCH = 37,
};

// A marker's state word: 0 enabled user marker, 1 disabled, 2 enabled automatic marker.
constexpr uint32_t KWSTRETCH_USER = 0;
constexpr uint32_t KWSTRETCH_DISABLED = 1;
constexpr uint32_t KWSTRETCH_AUTO = 2;
// Markers keep this many samples before the loop's end.
constexpr int64_t KWSTRETCH_END_GAP = 200;
// Glyphs of the marker strip, one per state 0 to 4.
constexpr int KWSTRETCH_GLYPHS = 5;

// The track's marker list, or null when its media is missing or offline.
tKWLIST* TrackProps_StretchMarkersOf(tKWTRACK* track);
StretchMarker* TrackProps_StretchMarkerAt(tKWTRACK* track, LONG index);
// An automatic marker: enabled automatic, or any marker detection placed (a moved one too).
BOOL TrackProps_IsAutoMarker(const StretchMarker* marker);
// The glyph a state draws with: states outside the strip take the disabled-auto glyph (3).
int TrackProps_StretchGlyphIndex(uint32_t state);
// The loop's length in samples.
int64_t TrackProps_LoopFrames(const tKWTRACK* track);

// The edits: S_FALSE when nothing was done (no list, a position too near the end, an index
// out of range, a marker the edit does not apply to).
HRESULT TrackProps_InsertStretchMarker(tKWTRACK* track, int64_t position);
HRESULT TrackProps_DeleteStretchMarker(tKWTRACK* track, LONG index);
HRESULT TrackProps_EnableStretchMarker(tKWTRACK* track, LONG index);
HRESULT TrackProps_DisableStretchMarker(tKWTRACK* track, LONG index);
HRESULT TrackProps_ResetStretchMarkers(tKWTRACK* track);

// A drag: Begin opens its undo step; MoveTo places the marker (held between its neighbours and
// before the end gap; TRUE when it moved); End keeps the step when the marker moved (it becomes
// an enabled user marker and the segments are rebuilt) or rolls it back (`rollBack`, or no
// move), which restores the saved position and records nothing.
HRESULT TrackProps_BeginMarkerMove(tKWTRACK* track, LONG index);
BOOL TrackProps_MoveMarkerTo(tKWTRACK* track, int64_t position);
HRESULT TrackProps_EndMarkerMove(tKWTRACK* track, BOOL rollBack);
// The marker being dragged (-1 none).
LONG TrackProps_MovingMarker();

// Rebuilds the loop's segments from its markers and asks for the track's re-render.
HRESULT TrackProps_RebuildStretch(tKWTRACK* track);
