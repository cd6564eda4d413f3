// The paint and erase tools of the track area: strokes that paint events (stretching loops,
// repeating one-shots, merging with neighbours) or erase what lies under the mouse, one undo
// transaction a stroke, with their own auto-scroll. UI thread; one stroke step per mouse move.
#pragma once

#include "app/trackview/trackview.h"

struct tKWEVENT;
struct tKWTRACK;

// Drag kinds of a stroke.
constexpr int KWDRAG_PAINTSTROKE = 10, KWDRAG_ERASESTROKE = 11;

// The event part test of one laid-out track (tvhittest.cpp): 2 on no event, 4 on a body, the
// edge, mark and fade handle codes; the hit event is stored.
DWORD TvEdit_EventPartHitTest(TrackViewWnd* view, tKWTRACK* track, LONG index, int x, int y);
// Both tools' hit test: 1 no track, 2 a track that takes no painting (or the event part test's
// 2), 4 otherwise.
DWORD TvEdit_PaintEraseHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
int TvEdit_PaintToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TvEdit_EraseToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
LRESULT TvEdit_PaintToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TvEdit_EraseToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);

// The grid line at or before t (up 0, never below 0) or after it (up 1) while grid snapping is
// on; t otherwise.
LONGLONG TvEdit_PaintSnap(TrackViewWnd* view, LONGLONG t, int up);
void TvEdit_BeginPaintStroke(TrackViewWnd* view, int x, int y, int kind, int shift, int ctrl);
void TvEdit_PaintStrokeStep(TrackViewWnd* view, int x, int y, int shift, int ctrl);
// Closes the stroke's transaction: committed, or rolled back with cancel.
void TvEdit_EndPaintStroke(TrackViewWnd* view, int cancel);
tKWEVENT* TvEdit_PaintPress(TrackViewWnd* view, int x, int y, int noSnap, int whole);
void TvEdit_EraseAt(TrackViewWnd* view, int x, int y, int first, int noSnap, int wholeEvents);
// 1 when the drag changed something.
int TvEdit_PaintDrag(TrackViewWnd* view, int x, int noSnap, int ctrl);
LONGLONG TvEdit_PaintResize(TrackViewWnd* view, LONGLONG t, int gridPaint, int whole);
void TvEdit_PaintOneShotRepeats(TrackViewWnd* view, LONGLONG t);
int TvEdit_PaintOneShotRun(TrackViewWnd* view, LONGLONG t, int gridPaint, int whole);
tKWEVENT* TvEdit_NextEventAfter(tKWTRACK* track, LONGLONG t);
int TvEdit_OneShotMediaEnded(TrackViewWnd* view, LONGLONG t, int snap);
