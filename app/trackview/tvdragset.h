// The drag set: the outline feedback of drags over the track area (files, chopper selections
// and dragged events), one global-memory block holding a header and one item per piece that
// would land. Outlines are inverted frames, so drawing one twice erases it; each item draws at
// most once (its bit 0) until erased. The drop handlers and the event drags fill and read it;
// the track area's paint draws the shown outlines again over what it painted. UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

struct DragSetItem;
// Draws (and, drawn again, erases) one item's outline with the set's frame thickness.
using DragOutlineProc = void (*)(HDC dc, const RECT* rect, int thickness, DragSetItem* item);

// Header flags.
constexpr DWORD KWDS_KEEPTRACKS = 0x4;       // items keep their own track numbers
constexpr DWORD KWDS_PROJECTFIRST = 0x100000;  // the list begins with a project file
constexpr DWORD KWDS_HIDDEN = 0x200000;      // outlines hidden
// Item flags.
constexpr DWORD KWDSI_DRAWN = 0x1;
constexpr DWORD KWDSI_STREAM = 0x8;
constexpr DWORD KWDSI_EVENT = 0x10;
constexpr DWORD KWDSI_SKIPPED = 0x40;
constexpr DWORD KWDSI_VIDEOAUDIO = 0x100;  // audio of a file whose video became the project video

struct DragSetItem {
    DWORD flags;
    char* path;  // the set's own copy (global memory), null for events
    LONG kind;   // stream type of a file, the source track's kind for events and chopper items
    LONG streamIndex;
    LONG trackOffset;  // files: entry index in the dropped list; events: track number - the first's
    LONG itemIndex;
    LONGLONG startOffset;
    LONGLONG length;
    LONGLONG regionStart;
    LONGLONG regionLength;  // -1: the whole media
    LONG trackNumber;
    tKWTRACK* sourceTrack;
    LONGLONG reserved0;
    LONGLONG placedStart;
    LONG targetIndex;
    tKWTRACK* targetTrack;  // null: the item makes a new track
    tKWEVENT* event;        // an existing event used instead of a new one (chopper), the dragged one
    LONG reserved1;
    RECT outline;  // track-view client coordinates
    DragOutlineProc draw;
    LONG reserved2;
};

struct DragSet {
    DWORD flags;
    LONG reserved0;
    LONG count;
    LONG focusItem;
    LONG reserved1[4];
    LONGLONG dropTime;
    LONG thickness;
    LONG keyFlags;
    LONGLONG mouseTime;
    POINT screen;
    POINT client;
    LONG dropCode;
    LONG reserved2;
};

inline DragSetItem* DragSet_Items(DragSet* set) {
    return reinterpret_cast<DragSetItem*>(set + 1);
}

// A zero-filled set of `count` items (one more slot stays unused); null for count <= 0 or when
// memory is short.
DragSet* TvDrop_AllocDragSet(LONG count);
// Frees the items' paths and the block and clears the pointer; null is ignored.
void TvPaint_FreeDragSet(DragSet** set);
// A new set of the items not skipped (the old one freed); null when none is left.
DragSet* TvDrop_CompactDragSet(DragSet* set);
// The set of an event drag: one item per event, sorted by track and start; the view's previous
// set is freed first.
DragSet* TvPaint_BuildDragSet(TrackViewWnd* view, tKWLIST* events);

LONGLONG TvDrop_XToTime(int x, TrackViewWnd* view);
// Clamped to -16384..16383; -1 when the view shows no time.
int TvDrop_TimeToX(LONGLONG time, TrackViewWnd* view);
void TvDrop_PlaceItems(TrackViewWnd* view, DragSet* set, LONGLONG time);
LONG TvDrop_TrackIndexAtY(TrackViewWnd* view, int y);
// An existing track's lane, or the virtual row of a track to come (default height).
tKWTRACK* TvDrop_RowOfTrack(TrackViewWnd* view, LONG index, LONG* top, LONG* height);
void TvDrop_LayoutOnTracks(TrackViewWnd* view, DragSet* set, int y, LONGLONG time);
void TvDrop_LayoutAtTop(TrackViewWnd* view, DragSet* set, LONGLONG time);

// The DC outlines go to: the paint DC while the view paints, else the window's DC clipped to
// the track area.
HDC TvDrop_GetDC(TrackViewWnd* view);
void TvDrop_ReleaseDC(TrackViewWnd* view, HDC dc);
void TvDrop_SetPaintDC(TrackViewWnd* view, HDC dc);

// Erases the drawn outlines (nothing while hidden).
void TvPaint_DrawDragOutlines(TrackViewWnd* view, DragSet* set, HDC dc);
// Erases the drawn outlines, then draws every item with a draw routine (nothing while hidden).
void TvPaint_RedrawDragOutlines(TrackViewWnd* view, DragSet* set, HDC dc);
// After a paint wiped them: draws again the outlines that were showing.
void TvDrop_RepaintOutlines(TrackViewWnd* view, HDC dc);
// Hidden outlines of the active set are shown again (after scrolling, from the drag timer).
void TvPaint_RefreshDragFeedback(TrackViewWnd* view);
void TvDrop_FrameCallback(HDC dc, const RECT* rect, int thickness, DragSetItem* item);
// Moves a 3-pixel inverted frame from *old to *rect (the FX drops' highlight).
void TvDrop_XorRect(HWND window, RECT* old, const RECT* rect);

// The event drag's reading of its set.
int TvPaint_DragSetCount(DragSet* set);
tKWEVENT* TvPaint_DragSetEvent(DragSet* set, int index);
void TvPaint_SetDragOutline(DragSet* set, int index, const RECT* rect);
RECT TvPaint_DragOutline(DragSet* set, int index);
