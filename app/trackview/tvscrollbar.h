// The track view's own scroll bars: the horizontal bar under the track area (pane 2: time,
// zoom buttons and grip, the zoom tool's corner box in the main view), the vertical bar of the
// tracks (pane 3: track height zoom) and the bus rows' bar beside the bus area (pane 14: row
// height zoom). Layout, parts and hit test with tooltips, drawing with the shared plus, minus
// and magnifier glyphs, the mouse with auto-repeat on the view's timer 2, cursors and help.
// UI thread.
#pragma once

#include "app/trackview/trackview.h"

// Part numbers of a bar (the low word of its hit word).
constexpr DWORD KWSB_ARROW1 = 1, KWSB_PAGE1 = 2, KWSB_PAGE2 = 3, KWSB_ARROW2 = 4, KWSB_ZOOMIN = 5, KWSB_GRIP = 6;
constexpr DWORD KWSB_ZOOMOUT = 7, KWSB_CORNER = 8, KWSB_THUMBLEFT = 9, KWSB_THUMB = 10, KWSB_THUMBRIGHT = 11;

const TrackViewPaneOps* TrackView_HScrollBarOps();
const TrackViewPaneOps* TrackView_VScrollBarOps();
// The bus rows' bar (pane 14): the vertical handlers with its own layout and no tooltips.
const TrackViewPaneOps* TrackView_BusVScrollBarOps();

int TrackView_HScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
int TrackView_VScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
// Runs after the bus area's layout: splits the tracks' bar column where the bus area begins.
int TrackView_BusVScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void TrackView_VScrollBarPartsLayout(TrackViewWnd* view, TrackViewPane* pane);
DWORD TrackView_HScrollBarPartAt(TrackViewWnd* view, int x);
DWORD TrackView_VScrollBarPartAt(TrackViewWnd* view, int y, TrackViewPane* pane);
DWORD TrackView_HScrollBarHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
DWORD TrackView_VScrollBarHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TrackView_HScrollBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TrackView_VScrollBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_HScrollBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
void TrackView_VScrollBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TrackView_ScrollBarCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitWord);
void TrackView_ScrollBarHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// The bar pixel of a time and the time a pixel distance stands for, on the horizontal track.
LONGLONG TrackView_HScrollBarTimeToPixel(TrackViewWnd* view, LONGLONG time);
LONGLONG TrackView_HScrollBarPixelsToTime(TrackViewWnd* view, LONGLONG dx);
// The owner's zoom (slot 12) when it has one, else the default; non-zero when anything changed.
int TrackView_StepZoomSliders(TrackViewWnd* view, int zoomStep, int heightStep);
// The bars' repeat-timer callback (every 75 ms while an arrow, page area or zoom button is held).
void TrackView_ScrollBarRepeat(TrackViewWnd* view);
// The glyphs shared by all views, made at the class's registration and freed at its clean-up.
void TrackView_CreateScrollBarGlyphs();
void TrackView_DestroyScrollBarGlyphs();
