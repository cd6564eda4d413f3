// The track list pane of the main track view (pane 1): its handler table, its width, the lane
// heights with minimise, maximise and zoom, the vertical scrolling it shares with the track
// area (the track area always starts at a lane's top), and the selected tracks, the focus track
// and the anchor of range selection. Only the main view has one; its state is the view's
// TrackListState. Everything here runs on the UI thread.
#pragma once

#include "app/tracklist/tracklist.h"
#include "app/trackview/tvtypes.h"

// Installs the pane into the track view (pane table, owner slots, lane heights) and the view
// hooks of the layers below; the shell's composition root calls it.
void TrackListPane_Install();

// --- The handler table's slots ---
int TrackList_PaneCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TrackList_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TrackList_PaneCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TrackList_PaneKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
const TrackViewPaneOps* TrackList_PaneOps();

// The state of a view's track list (null: not the main view).
TrackListState* TrackList_State(TrackViewWnd* view);

// --- Width and visibility ---
// Below 12 the pane collapses to the 3-pixel strip; when not dragging, a width above 3 is
// remembered and shows the list, 3 hides it.
void TrackList_SetPaneWidth(TrackViewWnd* view, LONG width, BOOL dragging);
void TrackList_SetHidden(TrackViewWnd* view, BOOL hidden);
void TrackList_ToggleHidden(TrackViewWnd* view);
// Sets the header column beside the track area; its height.
LONG TrackList_LayoutBesideTrackArea(TrackViewWnd* view, TrackViewPane* pane);

// --- Lane heights ---
constexpr LONG KWTL_PANE_SPLITTER = 5;
// 0 outside the list; the page while one track is maximised; 24 minimised; else the stored one.
LONG TrackList_GetLaneHeight(TrackViewWnd* view, LONG index);
// A negative height is taken from the zoom ratio; clamped to 24..500.
void TrackList_SetTrackHeightFromDrag(TrackViewWnd* view, tKWTRACK* track, double zoom, LONG height, BOOL dragging);
void TrackList_ToggleMinimizeAll(TrackViewWnd* view, BOOL toggle);
void TrackList_MinimizeSelected(TrackViewWnd* view, BOOL minimized);
BOOL TrackList_IsMinimizeAll(TrackViewWnd* view);
// The zoom levels of a page height, largest first; their number (at most `max`).
int TrackList_ZoomLevels(LONG page, LONG* levels, int max);
// The next zoom level below (step < 0) or above (step > 0) a reference height.
LONG TrackList_NextZoomLevel(LONG page, LONG reference, int step);
void TrackList_ZoomTrackHeights(TrackViewWnd* view, LONG step, BOOL exact);
void TrackList_ZoomTracksToRect(TrackViewWnd* view, LONG top, LONG height);

// --- Vertical scrolling (content pixels from the first lane's top) ---
// The sum of the lane heights above lane `index`, and that lane's height.
LONG TrackList_LaneOffset(TrackViewWnd* view, LONG index, LONG* height);
// The lane that holds `offset`: offset becomes its top, height its height; past the last lane
// the track count with the total height.
LONG TrackList_TrackAtOffset(TrackViewWnd* view, LONG* offset, LONG* height);
LONG TrackList_ContentHeight(TrackViewWnd* view);
LRESULT TrackView_OwnerZoom(TrackViewWnd* view, WPARAM delta, LPARAM zoom);
LRESULT TrackView_OwnerSetWaveZoom(TrackViewWnd* view, WPARAM delta, LPARAM unused);
int TrackView_OwnerScrollTo(TrackViewWnd* view, LONG position, LONG page, DWORD flags);
LRESULT TrackView_OnTrackScrollBar(TrackViewWnd* view, WPARAM unused, LPARAM position);
void TrackList_EnsureTrackVisible(TrackViewWnd* view, LONG index, BOOL onlyWhenIdle);

// --- Selection and focus ---
constexpr DWORD KWTL_SELECT_RANGE = 0x1;      // from the anchor
constexpr DWORD KWTL_SELECT_KEEP = 0x2;       // with RANGE: keep the others; alone: toggle
constexpr DWORD KWTL_SELECT_UNLESS = 0x4;     // only this one, unless already selected
void TrackList_SelectTrack(TrackViewWnd* view, LONG index, DWORD flags, BOOL scroll);
void TrackList_SelectOnlyTrack(TrackViewWnd* view, tKWTRACK* track);
void TrackList_SelectAllTracks(TrackViewWnd* view);
void TrackList_DeselectAllTracks(TrackViewWnd* view);
void TrackList_SelectRange(LONG index, TrackViewWnd* view, BOOL keep);
LONG TrackView_CountSelectedTracks(TrackViewWnd* view, LONG* first);
tKWTRACK* TrackView_GetSingleSelectedTrack(TrackViewWnd* view, BOOL* several);
LONG TrackView_GetFocusTrack(TrackViewWnd* view);
void TrackList_MoveFocus(TrackViewWnd* view, LONG delta, BOOL extend);
LONG TrackList_RemapFocusIndex(TrackViewWnd* view, LONG from, LONG to);
LONGLONG TrackView_GetEditPosition(TrackViewWnd* view);
