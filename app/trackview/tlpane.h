// The track list pane of a track view (pane 1): its handler table with the list's layout,
// selection and drawing. Stand-ins until the track list pane and its headers are built: a
// fixed-width column of one row per track, a click selects the row and gives it the focus.
// UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

constexpr int KWTL_PANE_WIDTH = 160;

int TrackList_PaneCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TrackList_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TrackList_PaneCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TrackList_PaneKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// The table of the above.
const TrackViewPaneOps* TrackList_PaneOps();
// The row (track index) under a client y, -1 outside the rows.
LONG TrackList_RowAt(TrackViewWnd* view, int y);
