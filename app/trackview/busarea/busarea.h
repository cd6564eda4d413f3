// The main view's bus track area (pane 15): one row per bus of the project's mixer but the
// master, below the track area, sharing its time axis and showing each bus's envelopes and
// surround pan keyframe strip; the splitter above it that sizes the strip; its hit codes,
// cursors, drawing, mouse, keys and context menu; the bus commands the rows and the track
// list's bus headers run; the envelope edits that apply to every bus row. Also the rows'
// heights, minimise, maximise and zoom, their vertical scrolling and the focus row, which the
// track list's bus headers share. The headers themselves are the track list's, which installs
// the making and freeing of a row's layout record. UI thread.
#pragma once

#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"

// A bus row's layout record (the row record's `rowLayout`): the lane as last laid out, the
// whole row and the bus header the track list lays out beside it.
struct TrackViewBusLane {
    TrackViewLane lane;
    RECT row;
    TrackHeader* header;
};

// Hit codes of the pane (low 16 bits).
constexpr DWORD KWBUS_HIT_ROW = 0x0000;
constexpr DWORD KWBUS_HIT_BELOW = 1;
constexpr DWORD KWBUS_HIT_SPLITTER = 0x000F;
constexpr DWORD KWBUS_HIT_ENVELOPE = 0x400;
constexpr DWORD KWBUS_HIT_KEYFRAME = 0x500;
constexpr DWORD KWBUS_HIT_SELSTART = 253, KWBUS_HIT_SELEND = 254;
// Drag kinds of the pane: the splitter's pending press and its drag.
constexpr int KWBUS_DRAG_SPLITTERPENDING = 1;
constexpr int KWBUS_DRAG_SPLITTER = 15;
// A row's height: minimised, after a reset, and the limits of a stored height.
constexpr LONG KWBUS_MINIMIZED_HEIGHT = 24;
constexpr LONG KWBUS_RESET_HEIGHT = 48;
constexpr LONG KWBUS_MIN_HEIGHT = 24, KWBUS_MAX_HEIGHT = 500;
// The splitter bar at the strip's top.
constexpr int KWBUS_SPLITTER = 6;
// stateFlags bit: the strip's height is being dragged.
constexpr DWORD KWTV_BUSRESIZING = 0x100000;

// What the track list's bus headers give the bus area (installed with the list; without them
// the rows have no layout record and no header).
struct BusAreaHeaderHooks {
    // A row's layout record with its header (E_OUTOFMEMORY when either cannot be made).
    HRESULT (*allocHeader)(void* unused1, void* unused2, TrackViewBusLane** out);
    void (*freeHeader)(TrackViewBusLane* record);
    // The bus's FX automation menu as submenu 51017 of menu, or 51017 greyed.
    void (*attachFxEnvelopeMenu)(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu);
    // The list's zoom levels of a page: the next height above (step 1) or below (-1) reference.
    LONG (*nextZoomLevel)(LONG page, LONG reference, int step);
};
// What the shell gives the bus area: the frame's bus submenu, the soft synth's properties and
// the choice of a bus's automated FX parameters (null slots: nothing).
struct BusAreaShellHooks {
    void (*initBusMenu)(HMENU submenu, tKWPROJECT* project);
    void (*showSynthProps)(tKWPROJECT* project, HWND window, IKWMixerIn* bus);
    // 1 when the choice changed the set.
    int (*chooseBusFxParams)(HWND frame, IKWMixerIn* bus, EnvelopeSet* set);
};
void BusArea_InstallHeaderHooks(const BusAreaHeaderHooks* hooks);
void BusArea_InstallShellHooks(const BusAreaShellHooks* hooks);
const BusAreaShellHooks* BusArea_GetShellHooks();
// Installs the pane and the bus commands into the main view (the shell's start-up).
void BusArea_Install();

// --- Pane 15's handlers ---
int TrackView_BusAreaCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TrackView_BusAreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD TrackView_BusAreaHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TrackView_BusAreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_BusAreaDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TrackView_BusAreaCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TrackView_BusAreaKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
const TrackViewPaneOps* TrackView_BusAreaOps();

// The least height of the strip: the UI font's height + 13.
int TrackView_BusAreaMinHeight();
// The row at a window y: -2 no row there (or none at all), -3 above the pane, -4 below it.
LONG TrackView_BusRowAtY(TrackViewWnd* view, int y);
// Lays every row out (lane, strip, time origin and span, the row's bottom).
void TrackView_LayoutBusRows(TrackViewWnd* view);
// The layout record of a row (made through the header hooks when missing; null without).
TrackViewBusLane* TrackView_BusRowLayout(TrackViewWnd* view, LONG row);
// Sets the strip's height (the pane's, splitter included); interactive while dragged.
void TrackView_SetBusAreaHeight(TrackViewWnd* view, int height, int interactive);
// A bus command on `bus` (null: the focus row's). 1 when the view should run it as well.
LRESULT TrackView_BusCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, int flag, IKWMixerIn* bus);
// The insert/remove envelope submenu of a bus (the submenu holding 41650).
void TrackView_BuildBusEnvelopeMenu(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu);
// Envelope edits on every row's bus: remove [start, start + length) (closing the gap when
// asked), shift points at or after time, copy the range's points into a clip list.
HRESULT TrackView_BusEnvelopesCutRange(tKWPROJECT* project, TrackViewWnd* view, LONGLONG start, LONGLONG length,
                                       int closeGap);
HRESULT TrackView_BusEnvelopesShiftAfter(tKWPROJECT* project, TrackViewWnd* view, LONGLONG time, LONGLONG amount);
HRESULT TrackView_BusEnvelopesCopyRange(tKWPROJECT* project, TrackViewWnd* view, tKWLIST* clipList, LONGLONG start,
                                        LONGLONG length);

// --- Rows' heights, focus and scrolling ---
// The height a row takes: the page while a row is maximised, 24 minimised, else its height.
LONG TrackView_BusRowHeight(TrackViewWnd* view, LONG row);
void TrackView_SetFocusBusRow(TrackViewWnd* view, LONG row);
void TrackView_MoveBusFocus(TrackViewWnd* view, LONG delta);
void TrackView_FocusBusOfStrip(IKWMixerIn* bus);
void TrackView_SetBusRowHeight(TrackViewWnd* view, IKWMixerIn* bus, LONG fallback, LONG height, BOOL dragging);
void TrackView_ToggleMinimizeAllBuses(TrackViewWnd* view, BOOL toggle);
BOOL TrackView_IsBusAreaMinimizeAll(TrackViewWnd* view);
void TrackView_ZoomBusRowHeights(TrackViewWnd* view, LONG step, BOOL exact);
LRESULT TrackView_ScrollBusArea(TrackViewWnd* view, WPARAM delta, LPARAM zoom);
LRESULT TrackView_OnBusScrollBar(TrackViewWnd* view, WPARAM unused, LPARAM position);
struct BusAreaScrollRequest {
    TrackViewWnd* view;
    LONG position;
    LONG page;
    DWORD flags;  // bit 2: store the page and recompute the content
};
void TrackView_SetBusAreaScrollPos(const BusAreaScrollRequest* request);
void TrackView_SetBusContentHeight(TrackViewWnd* view, LONG height);
BOOL TrackView_ScrollBusAreaBy(TrackViewWnd* view, LONG delta);
struct BusRowVisibleRequest {
    TrackViewWnd* view;
    LONG row;
    BOOL onlyWhenIdle;
};
void TrackView_ScrollBusRowIntoView(const BusRowVisibleRequest* request);
LONG TrackView_ComputeBusAreaExtent(TrackViewWnd* view);
LONG TrackView_MaxBusAreaHeight(TrackViewWnd* view, LONG value);
LONG TrackView_BusScrollScale(TrackViewWnd* view, LONG page);
int TrackView_BusRowTop(TrackViewWnd* view, LONG offset);
LONG TrackView_SumBusRowHeights(TrackViewWnd* view, LONG* largest);
LONG TrackView_BusRowOffset(TrackViewWnd* view, LONG row, LONG* height);
LONG TrackView_BusRowAtOffset(TrackViewWnd* view, LONG* offset, LONG* height);
// The bus's FX automation menu as submenu 51017 (through the track list's headers).
void TrackView_AttachBusFxEnvelopeMenu(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu);
