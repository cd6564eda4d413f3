// Mouse editing in the track area: the common mouse handler of the edit tools (clicks that
// select events and place the cursor, double and triple clicks, drags that move, copy, trim and
// slide events, span selections, the right button's menus), the event selection operations,
// the event drags with their one undo step each, moving events by an offset and nudging them,
// the selection tool's rubber band and the zoom tool's rectangle with their XOR outline, and the
// events' snap offset mark. UI thread; the model changes take the project lock per step.
#pragma once

#include "app/trackview/trackview.h"

// Drag kinds (`dragKind`).
constexpr int KWDRAG_PENDING = 1, KWDRAG_RANGE = 2, KWDRAG_MOVE = 4, KWDRAG_SLIDE = 5, KWDRAG_STARTEDGE = 6,
              KWDRAG_ENDEDGE = 7, KWDRAG_ZOOMRECT = 9, KWDRAG_TIMESELPENDING = 16, KWDRAG_TIMESEL = 17,
              KWDRAG_CAPTURED = 19, KWDRAG_SPAN = 20, KWDRAG_STARTEDGEALT = 25, KWDRAG_ENDEDGEALT = 26,
              KWDRAG_WINDOW = 27, KWDRAG_PAINTPENDING = 29, KWDRAG_PAINT = 30;
// stateFlags bits of the mouse handling.
constexpr DWORD KWTV_DBLCLICK = 0x20000, KWTV_TRIPLECLICK = 0x40000, KWTV_OUTLINEDRAG = 0x1000000,
                KWTV_RIGHTDRAG = 0x2000000, KWTV_COPYDRAG = 0x4000000, KWTV_DRAGSETUP = 0x8000000;
// viewFlags bit: an outline drag is being ended.
constexpr DWORD KWTV_ENDINGOUTLINE = 0x10;
// The delta limits' sentinels: no lower limit, no upper limit.
constexpr LONGLONG KWDRAG_NOMIN = -(1LL << 62), KWDRAG_NOMAX = 1LL << 61;
// The auto-scroll step message of a drag.
constexpr UINT KWTV_MSG_AUTOSCROLL = 0x404;
// Menu 125 and the commands of its drag variant (4).
constexpr UINT KWTV_MENU_CONTEXT = 125;
constexpr UINT KWCMD_MOVEHERE = 41110, KWCMD_COPYHERE = 41111;

// The pop-up menus the view shows come from the program's resources: the shell installs these
// (null slots: no menu, nothing chosen).
struct TrackViewMenuServices {
    HMENU (*loadPopup)(UINT id, int position);
    // Tracks the menu at a screen point, destroys it and answers the chosen command (0 none).
    UINT (*track)(HWND owner, HMENU menu, const POINT* point, UINT flags);
};
void TrackView_SetMenuServices(const TrackViewMenuServices* services);
const TrackViewMenuServices* TrackView_GetMenuServices();

// --- The common mouse handler ---
LRESULT TvEdit_TrackAreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TvEdit_TrackMouseForScroll(TrackViewWnd* view, WPARAM wParam, int x, int y);
void TvEdit_DragStep(TrackViewWnd* view, int x, int y, int noSnap);
// A left press's common part with its click count (the triple-click bit for a click within the
// double-click time and distance of the last double click).
void TvEdit_CountClicks(TrackViewWnd* view, UINT msg, int x, int y);
// A press's common part: the caret, the double-click bit and the press data.
void TvEdit_ButtonDownCommon(TrackViewWnd* view, UINT msg, int x, int y);
// A click's release: the cursor at the (snapped) time, the event selection, range or toggle.
void TvEdit_TrackAreaClick(TrackViewWnd* view, DWORD hit, int x, WPARAM wParam, int toggleOnDouble, int touchBusFocus);

// --- The event selection ---
LONG TvEdit_IsEventSelected(TrackViewWnd* view, LONG trackIndex, LONG eventIndex);
void TvEdit_AddEventToSelection(TrackViewWnd* view, tKWEVENT* event);
void TvEdit_RemoveEventFromSelection(TrackViewWnd* view, tKWEVENT* event);
int TvEdit_ToggleEventSelection(TrackViewWnd* view, LONG trackIndex, LONG eventIndex);
void TvEdit_DeselectAllEvents(TrackViewWnd* view);
void TvEdit_SelectTrackEvents(TrackViewWnd* view, tKWTRACK* track);
void TvEdit_SelectEventsAfterSelected(TrackViewWnd* view);
// time -1: the hit event's start, -2 its end.
int TvEdit_StartEventSelection(TrackViewWnd* view, TrackViewHit* hit, LONGLONG time);
void TvEdit_UpdateRangeSelection(TrackViewWnd* view, LONG trackIndex, LONGLONG time);
void TvEdit_SelectEventsInRect(TrackViewWnd* view, LONGLONG t0, LONGLONG t1, LONG track0, LONG track1, int toggle);

// --- Span selection (double click on a track) ---
void TvEdit_BeginSpanSelection(TrackViewWnd* view, WPARAM wParam, int x, int y, DWORD hitCode);
void TvEdit_TrackSpanDrag(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
void TvEdit_UpdateSpanSelection(TrackViewWnd* view, int x, int y, int final);
void TvEdit_EndSpanSelection(TrackViewWnd* view, TrackViewPane* pane, int x, int y, int cancel);
LONGLONG TvEdit_FindTimelineBoundary(TrackViewWnd* view, LONG trackIndex, LONGLONG time, int count);

// --- Event drags: begin (0 nothing to drag, no transaction left open), step, end ---
tKWLIST* TvEdit_CopyDraggableEvents(TrackViewWnd* view, tKWLIST* events);
void TvEdit_ClearDraggedEvents(TrackViewWnd* view, tKWLIST** list);
int TvEdit_BeginMoveEvents(TrackViewWnd* view, tKWLIST* events);
LONGLONG TvEdit_MoveEventsStep(TrackViewWnd* view, LONGLONG delta, int noSnap);
void TvEdit_EndMoveEvents(TrackViewWnd* view, int cancel);
int TvEdit_BeginOutlineDrag(TrackViewWnd* view, tKWLIST* events, int rightButton);
LONGLONG TvEdit_OutlineDragStep(TrackViewWnd* view, LONGLONG delta, int y, int noSnap);
void TvEdit_EndOutlineDrag(TrackViewWnd* view, POINT point, int showMenu, int cancel);
int TvEdit_LayoutDragOutlines(TrackViewWnd* view, int y, LONGLONG delta);
int TvEdit_BeginEdgeDrag(TrackViewWnd* view, int kind);
LONGLONG TvEdit_EdgeDragStep(TrackViewWnd* view, int kind, LONGLONG delta, int noSnap);
void TvEdit_EndEdgeDrag(TrackViewWnd* view, int cancel);
int TvEdit_BeginSlide(TrackViewWnd* view);
LONGLONG TvEdit_SlideStep(TrackViewWnd* view, LONGLONG delta);
void TvEdit_EndSlide(TrackViewWnd* view, int cancel);
// Frees the record of a drag that a going window left unfinished.
void TvEdit_FreeDragOrigins(TrackViewWnd* view);

// --- Moving and nudging ---
HRESULT TvEdit_MoveEventsByOffset(TrackViewWnd* view, tKWLIST* events, LONGLONG offset, LONG trackOffset);
// step +1 or -1; mode 0 pixels, 1 grid units, 3 the first selected event's length, 2 none.
void TvEdit_NudgeSelectedEvents(TrackViewWnd* view, int step, int mode);
// The track area's keys (slot 7 of its tool tables): markers, loop, tools, the bars' and the
// frame's commands, nudges; 1 when the key was consumed.
int TrackView_TrackAreaKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM vk, LPARAM lParam);


// --- Rubber band, zoom tool, XOR outline ---
LRESULT TvSelect_SelectionToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
int TvSelect_SelectionToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
LRESULT TvSelect_ZoomToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
int TvSelect_ZoomToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
void TvSelect_ZoomToolChange(TrackViewWnd* view, TrackViewPane* pane, int which, int tool);
void TvSelect_BeginBand(TrackViewWnd* view, int x, int y, WPARAM wParam, int kind);
void TvSelect_TrackBandDrag(TrackViewWnd* view, TrackViewPane* pane, WPARAM wParam, int x, int y);
void TvSelect_UpdateBandSelection(TrackViewWnd* view, WPARAM wParam, int x, int y);
void TvSelect_MoveRubberBand(TrackViewWnd* view, WPARAM wParam, int x, int y);
void TvSelect_CycleBandMode(TrackViewWnd* view);
void TvSelect_EndBand(TrackViewWnd* view, int x, int y, int cancel);
void TvSelect_EndRubberBand(TrackViewWnd* view);
void TvSelect_ComputeBandRect(TrackViewWnd* view);
void TvSelect_DrawBandXor(HDC dc, TrackViewWnd* view);
void TvSelect_RedrawRubberBand(TrackViewWnd* view, HDC dc, int flag);
void TvSelect_SaveSelectionFlags(TrackViewWnd* view);
LONG TvSelect_RestoreSelectionFlags(TrackViewWnd* view);

// --- The snap offset mark ---
LONGLONG TvEdit_SnapOffsetAtX(TrackViewWnd* view, tKWEVENT* event, int x);
int TvEdit_SnapMarkX(TrackViewWnd* view, tKWEVENT* event, LONGLONG offset);
// Draws the mark of an event whose rectangle is `rect` into a paint DC.
void TvEdit_DrawOffsetMark(HDC dc, TrackViewWnd* view, tKWEVENT* event, const RECT* rect, int selected);
RECT TvEdit_ShowSnapOffsetTip(HWND window, int x, int y, LONGLONG offset);  // the tip's rectangle
// The mouse handler while the hit is the mark: every message of the track area comes here.
LRESULT TvEdit_DragOffsetMark(HWND window, int value, tKWEVENT* event, UINT msg, WPARAM wParam, LPARAM lParam,
                              TrackViewWnd* view);

// --- The tool tables the view installs ---
// The table of an edit tool: the common mouse handler for the time-selection tool, the rubber
// band for the selection tool, the rectangle for the zoom tool, `base` for the others; the
// track area's keys in every one.
const TrackViewPaneOps* TvEdit_ToolTable(int tool, const TrackViewPaneOps* base);
