// Painting events with the draw tool and the draw tool's mouse dispatch (tvpaintevent.cpp).
// UI thread.
#pragma once

#include "app/trackview/trackview.h"

// Starts painting: the "Draw Event" step opens and an event is made at the (snapped) start,
// fitted into its gap. S_OK with the step left open and the event in `paintEvent`; S_FALSE
// when nothing was painted (the step is closed without a change).
HRESULT TvPaint_InsertEvent(TrackViewWnd* view, tKWPROJECT* project, tKWTRACK* track, LONGLONG start, LONGLONG length,
                            int noSnap);
// The gap limits around the start (kept in the view as offsets from it) with the start and
// length fitted into them; the upper limit.
LONGLONG TvPaint_FitLength(TrackViewWnd* view, tKWTRACK* track, LONGLONG* start, LONGLONG* length);
// Fits the painted event to the mouse (right of the press: longer; left: painted backwards);
// the painted length.
LONGLONG TvPaint_ExtendEvent(TrackViewWnd* view, LONGLONG mouseTime, int noSnap);
int TvPaint_RememberEventExtent(TrackViewWnd* view);
// Closes the painting's step (rolled back when asked: the event goes and no step stays).
void TvPaint_EndPaint(TrackViewWnd* view, int rollBack);
// The common handler's moves while a paint is pending or running.
void TvPaint_MouseMove(TrackViewWnd* view, WPARAM wParam, int x, int y);
int TvEdit_DrawToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TvEdit_RowAtY(int y, TrackViewWnd* view);

// The fade and gain handles' drag (tvfadeedit.cpp): fade lengths and gain under one undo step.
LRESULT Fade_HandleDragProc(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
