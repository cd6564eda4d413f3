// The Chopper's panes (chopper.h): the arrow bar with its drags and menu, the track area with
// the media's picture, the selection's hit codes, the drag of the selection out onto the
// timeline, its context menu and keys, and the marker bar over the track's own markers.
#include <algorithm>
#include <cstdlib>

#include "app/chopper/chopper.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/menus.h"
#include "app/chrome/toolbars.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Turns mouse, key and layout calls on the Chopper's panes into changes of the selection, the
// insertion arrow and the loop, and paints the result. The three tables near the end hand these
// handlers to the track view. The selection is read afresh from the view at each use; a drag lives
// in view->dragKind plus a global record, g_chopBarDrag for the arrow or g_chopOut for the
// selection. A press arms the drag, a move past the threshold starts it, and release or cancel
// ends it. The drag hooks run begin, over, end, with end called only after a begin that succeeded.
constexpr UINT kChopMenuArrowLengths = 958, kChopMenuContext = 959;
// The three values share view->dragKind, so only one of these gestures can be in progress at a
// time, and the mouse handlers test it before they act on a move or a release.
constexpr int kChopArrowDrag = 61;   // the view's drag kind while the arrow bar drags
constexpr int kChopOutPending = 62;  // a press inside the selection, before it moves
constexpr int kChopOutDragging = 63;

struct ChopBarDrag {
    DWORD part = 0;       // 1 start, 2 body, 3 end
    int pressX = 0;
    BOOL started = FALSE;
    LONGLONG grab = 0;    // the dragged point less the time under the pointer
} g_chopBarDrag;

// The drag of the selection out of the Chopper: its list, its record and the button.
struct ChopOutDrag {
    // Set only after the begin hook has succeeded; OutDragEnd reads it to decide whether the end
    // hook is owed a call.
    BOOL dragging = FALSE;
    // The begin hook receives a pointer to this member, so the record has to outlive OutDragBegin
    // and is cleared only after the end hook has run.
    ChopperDropInfo info{};
    // Taken from the press, not the release, and passed on to the end hook.
    BOOL right = FALSE;
} g_chopOut;

// Without the program's drop routing nothing drags out.
const ChopperDragHooks kNoDrag = {[](ChopperDropInfo*) { return BOOL{FALSE}; },
                                  [](POINT) { return LONG_PTR{kCursorNo}; },
                                  [](BOOL, POINT, BOOL) {},
                                  [](OpenList*) { return BOOL{FALSE}; },
                                  [](TrackViewWnd*, tKWPROJECT*, const char*, LONG) { return HRESULT{S_FALSE}; }};
const ChopperDragHooks* g_dragHooks = &kNoDrag;

// The old font is selected back before the DC is released. The metrics start zeroed, so a failed
// query gives a height of 0.
int ChopFontHeight(TrackViewWnd* view, int font) {
    TEXTMETRICA tm{};
    HDC dc = GetDC(view->hwnd);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(font));
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(view->hwnd, dc);
    return tm.tmHeight;
}

// Right and bottom are exclusive. Empty or reversed rectangles draw nothing, and callers rely on
// that: the arrow's shaft vanishes when the head takes the whole width.
void ChopFill(HDC dc, int left, int top, int right, int bottom, COLORREF c) {
    if (right <= left || bottom <= top) return;
    HBRUSH b = CreateSolidBrush(c);
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, b);
    DeleteObject(b);
}

COLORREF ChopTrackColour() {
    tKWTRACK* t = Chopper_GetTrack();
    return t ? TrackDraw_DarkColor(int(t->colourIndex)) : 0x000000;
}

// ---- Arrow bar ------------------------------------------------------------------------------

int ArrowBarCreate(TrackViewWnd*, TrackViewPane*, int) {
    // The bar owns nothing, so creating and destroying it both simply succeed.
    return 1;
}

int ArrowBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int h = ChopFontHeight(view, 110) + 6;
    // The bar collapses to height 0 unless 7 pixels would be left below it. With a font 13 high, h
    // is 19: 26 remaining pixels show the bar, 25 hide it, and ArrowBarDraw then returns at once.
    const int height = remaining->bottom - remaining->top < h + 7 ? 0 : h;
    TrackView_PlaceBar(pane, remaining, height, false);
    return 0;
}

DWORD ArrowBarHitTest(TrackViewWnd* view, TrackViewPane*, int x, int) {
    return ChopperBars_ArrowHit(view, x);
}

void ArrowBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    if (pane->height <= 0) return;
    RECT inner{};
    MarkerBar_DrawBarFace(view, pane, dc, clip, &inner);
    if (!Chopper_GetTrack()) return;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    const int x0 = TrackView_TimeToX(view, s);
    const int x1 = TrackView_TimeToX(view, s + Chopper_GetArrowLength());
    const int mid = (inner.top + inner.bottom) / 2;
    // The head is at most 6 pixels and never wider than the arrow. From x0 = 100 to x1 = 140 the
    // shaft covers 100 to 133 and the head 134 to 139; an arrow of 4 pixels is all head.
    const int head = std::min(6, std::max(0, x1 - x0));
    // The colour shows the mode: the track's dark colour while the arrow follows the selection,
    // black when it has a length of its own.
    const COLORREF fill = Chopper_ArrowFollowsSelection() ? ChopTrackColour() : 0x000000;
    // The shaft: a highlight line, the fill and a shadow line, five pixels in all.
    ChopFill(dc, x0, mid - 2, x1 - head, mid - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    ChopFill(dc, x0, mid - 1, x1 - head, mid + 2, fill);
    ChopFill(dc, x0, mid + 2, x1 - head, mid + 3, GetSysColor(COLOR_BTNSHADOW));
    // One column per step, tapering to the right: with a head of 6 the first column is 13 pixels
    // high and the last 3.
    for (int i = 0; i < head; ++i) {
        const int h = head - i;
        ChopFill(dc, x1 - head + i, mid - h, x1 - head + i + 1, mid + h + 1, fill);
    }
    // Drawn even for an arrow of length zero, which would otherwise be invisible.
    ChopFill(dc, x1, inner.top, x1 + 1, inner.bottom, 0x000000);
}

int ArrowBarCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    // The hit code sits in the low word. Both ends use the same cursor as the selection's edges in
    // AreaCursor.
    const DWORD code = hit & 0xFFFF;
    return code == 1 || code == 3 ? 13 : 0x7F00;
}

void ArrowLengthMenu(TrackViewWnd* view, POINT screen) {
    HMENU menu = App_LoadPopupMenu(kChopMenuArrowLengths, 0);
    if (!menu) return;
    // The check mark needs an exact match in ticks, so an arrow dragged to a length between the
    // listed ones leaves the menu without a mark.
    const LONGLONG ticks = Chopper_TimeToTicks(Chopper_GetArrowLength());
    for (int i = 0; i < 12; ++i)
        if (kChopperLengths[i] == ticks) CheckMenuItem(menu, UINT(50725 + i), MF_BYCOMMAND | MF_CHECKED);
    if (const UINT chosen = TrackView_TrackBarMenu(view, menu, &screen)) Chopper_RunCommand(chosen);
}

// Applies one pointer position to the arrow. The current selection start and arrow length are read
// again on each call, so every move builds on the result of the one before.
void ArrowDragTo(TrackViewWnd* view, int x, WPARAM keys) {
    ChopBarDrag& d = g_chopBarDrag;
    // Adding the grab keeps the dragged point at its distance from the pointer. If the end was at
    // 1000 and the press at 990, grab is 10, and a pointer at 1490 puts the end at 1500.
    LONGLONG t = TrackView_XToTime(view, x) + d.grab;
    // Holding Shift bypasses snapping.
    if (!(keys & MK_SHIFT)) t = Snap_SnapTimeToCursorOrLoop(view, t, 0);
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    const LONGLONG mediaEnd = Chopper_MediaEnd();
    LONGLONG arrow = Chopper_GetArrowLength();
    if (arrow == 0) {
        // A zero-length arrow: the drag's direction chooses which end moves.
        const LONGLONG half = LONGLONG(std::max(1.0, view->gridUnit) / 2);
        // Both ends of an empty arrow lie at the same x and ChopperBars_ArrowHit reports the end
        // first, so a drag to the left has to be turned into a drag of the start. With a grid unit
        // of 1000 this happens once t is more than 500 before s. As soon as the arrow has a length
        // the part stays fixed.
        if (d.part == 1 && t - s > half) d.part = 3;
        else if (d.part == 3 && s - t > half) d.part = 1;
    }
    LONGLONG start = s;
    if (d.part == 3) {
        // The start stays put and the end stops at the media's end. The inner max keeps the upper
        // bound from going below 0, since std::clamp needs ordered bounds.
        arrow = std::clamp<LONGLONG>(t - s, 0, std::max<LONGLONG>(0, mediaEnd - s));
    } else if (d.part == 1) {
        // The end stays put. With s = 1000 and an arrow of 500, t = 1200 gives start 1200 and
        // length 300, while t = 1800 stops at start 1500 and length 0.
        const LONGLONG end = s + arrow;
        start = std::clamp<LONGLONG>(t, 0, end);
        arrow = end - start;
    } else {
        // The body moves with its length unchanged, held between 0 and the last start at which the
        // arrow still ends inside the media.
        start = std::clamp<LONGLONG>(t, 0, std::max<LONGLONG>(0, mediaEnd - arrow));
        // An existing loop moves along: it keeps its length and starts where the arrow starts.
        if (view->loopLength > 0) TrackView_SetLoopRegion(view, start, view->loopLength);
    }
    // While following, the selection takes the arrow's length. Otherwise the two lengths are
    // independent, and the selection only moves to the new start with its own length n.
    if (Chopper_ArrowFollowsSelection()) {
        Chopper_SetSelection(start, arrow);
    } else {
        // The arrow goes first because Chopper_SetSelection refreshes the main view's insert
        // fields, which depend on the arrow's length.
        Chopper_SetArrowLength(arrow);
        Chopper_SetSelection(start, n);
    }
}

void ArrowEndDrag(TrackViewWnd* view, TrackViewPane* pane) {
    g_chopBarDrag = ChopBarDrag{};
    // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // whatever reacts to it then finds no arrow drag.
    if (view->dragKind == kChopArrowDrag) view->dragKind = 0;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
    TrackView_InvalidatePane(view, pane);
}

LRESULT ArrowBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The coordinates are signed. During capture the pointer can be left of or above the window,
    // and without the cast -5 would read as 65531.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const DWORD part = ChopperBars_ArrowHit(view, x);
        if (!part || !Chopper_GetTrack()) return 0;
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(view, &s, &n);
        // The end is the reference point only when the end is grabbed; the start and the body are
        // both measured from the start.
        const LONGLONG point = part == 3 ? s + Chopper_GetArrowLength() : s;
        g_chopBarDrag = ChopBarDrag{part, x, FALSE, point - TrackView_XToTime(view, x)};
        view->dragKind = kChopArrowDrag;
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (view->dragKind != kChopArrowDrag) return 0;
        if (!g_chopBarDrag.started) {
            // The threshold counts only until the drag has started; after that the arrow also
            // follows the pointer back to where it was pressed.
            if (std::abs(x - g_chopBarDrag.pressX) <= view->dragThreshold) return 0;
            g_chopBarDrag.started = TRUE;
        }
        ArrowDragTo(view, x, wParam);
        return 0;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
        // Cancel ends the drag just as release does: the lengths already applied by the moves
        // stay.
        if (view->dragKind == kChopArrowDrag) ArrowEndDrag(view, pane);
        return 0;
    case WM_RBUTTONUP: {
        POINT pt{x, y};
        if (view->hwnd) ClientToScreen(view->hwnd, &pt);
        ArrowLengthMenu(view, pt);
        return 0;
    }
    default: return 0;
    }
}

void ArrowBarHelp(TrackViewWnd*, TrackViewPane*, int, int) {}

const TrackViewPaneOps kArrowBarOps = {ArrowBarCreate, ArrowBarLayout, ArrowBarHitTest, ArrowBarMouse, ArrowBarDraw,
                                       ArrowBarCursor, nullptr,        nullptr,         ArrowBarHelp};

// ---- Track area -----------------------------------------------------------------------------

DWORD g_chopLoopSetting = 0;

int AreaCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    if (!destroy) {
        // The loop switch belongs to the view, which goes away with the pane. It is saved on
        // destroy and merged back here, so closing and reopening the pane keeps it.
        view->stateFlags = (view->stateFlags & ~KWTV_LOOPON) | g_chopLoopSetting;
        if (!view->font) view->font = KwGetUIFont(100);
        return 1;
    }
    g_chopLoopSetting = view->stateFlags & KWTV_LOOPON;
    TrackDraw_FreeDrawList(view);
    return 1;
}

int AreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    // Tempo, ruler origin and colours are the track's, taken again at every layout.
    if (tKWTRACK* t = Chopper_GetTrack()) {
        view->posFormat.tempo = TrackDraw_GetTrackTempo(t);
        view->gridOrigin = Track_GetBeatmapOffset(t);
        view->mediaWaveColour = TrackDraw_DarkColor(int(t->colourIndex));
        view->mediaBackColour = TrackDraw_LightColor(int(t->colourIndex));
    }
    // Takes all that is left and does not reduce `remaining`, so the bars must be laid out before
    // this pane.
    pane->rect = *remaining;
    pane->width = remaining->right - remaining->left;
    pane->height = remaining->bottom - remaining->top;
    return 0;
}

DWORD AreaHitTest(TrackViewWnd* view, TrackViewPane*, int x, int) {
    const DWORD hit = ChopperBars_SelectionHit(view, x);
    return hit ? hit : KWHIT_TRACK;
}

void AreaDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT box{};
    const RECT whole = pane->rect;
    // A null clip means the whole pane.
    if (!IntersectRect(&box, clip ? clip : &whole, &whole)) return;
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
    tKWTRACK* t = Chopper_GetTrack();
    int covered = 0;
    if (t) covered = TrackDraw_DrawMediaForView(view, t, pane, dc, &whole);
    // Fills what the media did not cover: in a pane 800 wide starting at 0 with 500 covered, the
    // strip from 500 to 800. Without a track that is the whole pane.
    ChopFill(dc, whole.left + std::max(0, covered), whole.top, whole.right, whole.bottom, GetSysColor(COLOR_BTNFACE));
    if (t) {
        const int x = TrackView_TimeToX(view, view->cursor);
        // The cursor line comes last so that the media picture does not paint over it.
        if (x >= box.left && x < box.right) ChopFill(dc, x, box.top, x + 1, box.bottom, 0x000000);
    }
    RestoreDC(dc, saved);
}

int AreaCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    const DWORD code = hit & 0xFFFF;
    return code == 253 || code == 254 ? 13 : 0x7F00;
}

void AreaContextMenu(TrackViewWnd* view, POINT screen) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    // The three commands below work on a selection, so they are greyed without a track or with an
    // empty one.
    const UINT sel = n > 0 && Chopper_GetTrack() ? MF_ENABLED : MF_GRAYED;
    HMENU menu = App_LoadPopupMenu(kChopMenuContext, 0);
    if (!menu) return;
    for (UINT c : {40204u, 40404u, kChopCmdNewTrack}) EnableMenuItem(menu, c, MF_BYCOMMAND | sel);
    MarkerBar_UpdateSnapMenu(menu, view);
    MarkerBar_CheckGridMenuItem(menu, Chopper_GetGridChoice(), 0);
    // These three entries take their text from the toolbar's command texts; one without text is
    // removed from the menu.
    for (UINT c = 40141; c <= 40143; ++c) {
        const char* text = Toolbar_GetCommandText(c);
        if (text && text[0])
            ModifyMenuA(menu, c, MF_BYCOMMAND | MF_STRING, c, text);
        else
            DeleteMenu(menu, c, MF_BYCOMMAND);
    }
    if (const UINT chosen = TrackView_TrackBarMenu(view, menu, &screen)) Chopper_RunCommand(chosen);
}

// The single way out of a started drag, for a drop, a cancel and a refused begin. The point is
// converted to screen coordinates only for a drop; on a cancel it stays as passed in.
void OutDragEnd(TrackViewWnd* view, BOOL drop, int x, int y) {
    if (g_chopOut.dragging) {
        POINT pt{x, y};
        if (drop && view->hwnd) ClientToScreen(view->hwnd, &pt);
        Chopper_DragHooks().end(drop, pt, g_chopOut.right);
    }
    // The reset follows the end hook, which still needs the button and may use the record given to
    // begin.
    g_chopOut = ChopOutDrag{};
    view->dragKind = 0;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
    SetCursor(KwGetUICursor(0x7F00));
}

void OutDragBegin(TrackViewWnd* view) {
    tKWTRACK* t = Chopper_GetTrack();
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    // Checked again because the selection or the track may have changed between the press and the
    // first real move.
    if (!t || n <= 0) {
        view->dragKind = 0;
        return;
    }
    g_chopOut.info.track = t;
    // For a beat-mapped track the media offset counts from the beatmap offset: a selection at 1500
    // with an offset of 200 gives 1300.
    g_chopOut.info.regionStart = t->trackType == KWTRACKTYPE_BEATMAPPED ? s - Track_GetBeatmapOffset(t) : s;
    g_chopOut.info.regionLength = Chopper_TimeToTicks(n);
    // `dragging` is still FALSE here, so OutDragEnd tidies up without calling the end hook.
    if (!Chopper_DragHooks().begin(&g_chopOut.info)) {
        OutDragEnd(view, FALSE, 0, 0);
        return;
    }
    g_chopOut.dragging = TRUE;
    view->dragKind = kChopOutDragging;
}

void OutDragMove(TrackViewWnd* view, int x, int y) {
    if (!g_chopOut.dragging) return;
    POINT pt{x, y};
    if (view->hwnd) ClientToScreen(view->hwnd, &pt);
    const LONG_PTR cursor = Chopper_DragHooks().over(pt);
    SetCursor(KwGetUICursor(int(cursor)));
}

LRESULT AreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (!Chopper_GetTrack()) return 0;
        // Only the inside arms a drag out. The edges (253 and 254) fall through to the ruler's
        // selection drag when the left button is pressed.
        if (ChopperBars_SelectionHit(view, x) == 255) {
            view->pressX = x;
            view->pressY = y;
            g_chopOut.right = msg == WM_RBUTTONDOWN;
            view->dragKind = kChopOutPending;
            if (view->hwnd) SetCapture(view->hwnd);
            return 0;
        }
        // A right press elsewhere does nothing yet; the context menu opens on release.
        if (msg == WM_RBUTTONDOWN) return 0;
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    case WM_LBUTTONDBLCLK:
        if (!Chopper_GetTrack()) return 0;
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    case WM_MOUSEMOVE:
        if (view->dragKind == kChopOutPending) {
            // Movement past the threshold on either axis is enough to start.
            if (std::abs(x - view->pressX) <= view->dragThreshold && std::abs(y - view->pressY) <= view->dragThresholdY)
                return 0;
            // On success dragKind becomes kChopOutDragging, so the same message goes on into the
            // branch below and shows a cursor at once.
            OutDragBegin(view);
        }
        if (view->dragKind == kChopOutDragging) {
            OutDragMove(view, x, y);
            return 0;
        }
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        const bool right = msg == WM_RBUTTONUP;
        if (view->dragKind == kChopOutDragging) {
            OutDragEnd(view, TRUE, x, y);
            return 0;
        }
        if (view->dragKind == kChopOutPending) {
            // A click inside the selection without a drag: the cursor goes there (or the menu).
            view->dragKind = 0;
            if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
            // A left click collapses the selection to the snapped click position. A right click
            // falls through to the menu with the selection intact, so its commands can still use
            // it.
            if (!right) {
                TrackView_SetSelection(view, Snap_SnapCursorTime(view, nullptr, TrackView_XToTime(view, x)), 0,
                                       KWSEL_SEEK);
                return 0;
            }
        }
        if (right) {
            POINT pt{x, y};
            if (view->hwnd) ClientToScreen(view->hwnd, &pt);
            AreaContextMenu(view, pt);
            return 0;
        }
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    }
    case WM_CANCELMODE:
        if (view->dragKind == kChopOutDragging || view->dragKind == kChopOutPending) {
            OutDragEnd(view, FALSE, x, y);
            return 0;
        }
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    case KWTV_MSG_AUTOSCROLL: return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    default: return 0;
    }
}

int AreaMessage(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM) {
    // The result 1 tells the caller that the key was used. The high bit of GetKeyState means the
    // modifier is held down.
    if (msg != WM_KEYDOWN) return 0;
    return ChopperBars_OnKey(view, wParam, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
                             (GetKeyState(VK_SHIFT) & 0x8000) != 0)
               ? 1
               : 0;
}

void AreaHelp(TrackViewWnd*, TrackViewPane*, int, int) {}

// Of the three tables only this one fills the message slot, so the Chopper's keys arrive through
// AreaMessage.
const TrackViewPaneOps kTrackAreaOps = {AreaCreate, AreaLayout, AreaHitTest, AreaMouse, AreaDraw,
                                        AreaCursor, nullptr,    AreaMessage, AreaHelp};

// All handlers are the shared marker bar's except the mouse, which is the Chopper's own.
const TrackViewPaneOps kMarkerBarOps = {MarkerBar_CreateDestroy, MarkerBar_LayoutMarkerBar, MarkerBar_HitTest,
                                        ChopperBar_OnMouse,      MarkerBar_Draw,            MarkerBar_GetCursor,
                                        nullptr,                 nullptr,                   MarkerBar_HelpMarkers};

}  // namespace

const TrackViewPaneOps* ChopperBars_ArrowBarOps() {
    return &kArrowBarOps;
}

const TrackViewPaneOps* ChopperBars_TrackAreaOps() {
    return &kTrackAreaOps;
}

const TrackViewPaneOps* ChopperBars_MarkerBarOps() {
    return &kMarkerBarOps;
}

DWORD ChopperBars_ArrowHit(TrackViewWnd* view, int x) {
    if (!Chopper_GetTrack()) return 0;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    const int x0 = TrackView_TimeToX(view, s);
    const int x1 = TrackView_TimeToX(view, s + Chopper_GetArrowLength());
    // The end is tested before the start, so it wins where their 6 pixel zones overlap: with x0 =
    // 100 and x1 = 104, a press at 101 grabs the end.
    if (std::abs(x - x1) <= 6) return 3;
    if (std::abs(x - x0) <= 6) return 1;
    if (x > x0 && x < x1) return 2;
    return 0;
}

DWORD ChopperBars_SelectionHit(TrackViewWnd* view, int x) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    if (n <= 0 || !Chopper_GetTrack()) return 0;
    const int x0 = TrackView_TimeToX(view, s);
    const int x1 = TrackView_TimeToX(view, s + n);
    // The edge zones shrink with a narrow selection so that some inside is left to drag. With x0 =
    // 100 and x1 = 109 the edge is 3: the left zone is 97 to 103, the right 106 to 112, and 104 to
    // 105 is inside. From a width of 12 the edge stays at 4.
    const int edge = std::min(4, (x1 - x0) / 3);
    if (x >= x0 - edge && x <= x0 + edge) return 253;
    if (x >= x1 - edge && x <= x1 + edge) return 254;
    if (x > x0 && x < x1) return 255;
    return 0;
}

BOOL ChopperBars_OnKey(TrackViewWnd* view, WPARAM vk, BOOL ctrl, BOOL shift) {
    // Reports the key as used whatever the command returns.
    auto run = [](UINT command) {
        Chopper_RunCommand(command);
        return TRUE;
    };
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
        if (!ctrl) return FALSE;
        LONG index = -1;
        const LONGLONG to = MarkerBar_StepMarkerTime(view, view->cursor, vk == VK_LEFT ? -1 : 1, &index);
        // Shift moves the start to the marker and keeps the end: cursor 1000, length 500 and a
        // marker at 800 give start 800 and length 700, still ending at 1500.
        if (shift)
            TrackView_SetSelection(view, to, view->cursor + view->selLength - to, KWSEL_SEEK);
        else
            TrackView_SetSelection(view, to, 0, KWSEL_SEEK);
        return TRUE;
    }
    case 'A':
        if (ctrl) return FALSE;
        return run(shift ? kChopCmdInsertBack : kChopCmdInsert);
    case VK_OEM_2: return run(kChopCmdInsert);
    case 'I':
    case VK_OEM_4:
        if (ctrl) return FALSE;
        MarkerBar_SetLoopStartAtCursor(view);
        return TRUE;
    case 'O':
    case VK_OEM_6:
        if (ctrl) return FALSE;
        MarkerBar_SetLoopEndAtCursor(view);
        return TRUE;
    case 'L':
    case 'Q': return run(40314);
    case 'M':
        if (ctrl) return run(kChopCmdNewTrack);
        // Shift+M does nothing but is still reported as used, so it is not handled elsewhere.
        if (shift) return TRUE;
        return run(5221);
    case 'N': return run(kChopCmdLink);
    case 'R':
        if (ctrl) return FALSE;
        return run(41307);
    case 'Z':
        if (!ctrl) return FALSE;
        // Undo, and with Shift command 40201, go to the main view's window. The key counts as used
        // even when there is none.
        if (TrackViewWnd* main = TrackView_GetMainView(); main && main->hwnd)
            SendMessageA(main->hwnd, shift ? WM_COMMAND : WM_UNDO, shift ? 40201 : 0, 0);
        return TRUE;
    // Here and for the next key, Ctrl selects the arrow instead of the selection.
    case VK_OEM_1: return run(ctrl ? kChopCmdHalveArrow : kChopCmdHalveSelection);
    case VK_OEM_7: return run(ctrl ? kChopCmdDoubleArrow : kChopCmdDoubleSelection);
    case VK_OEM_COMMA:
        // The comma and period keys mirror each other: plain they shift, with Ctrl they move the
        // cursor, and with Ctrl+Shift they move by the arrow.
        if (!ctrl) return run(kChopCmdShiftBack);
        return run(shift ? kChopCmdMoveBackByArrow : kChopCmdCursorLeft);
    case VK_OEM_PERIOD:
        if (!ctrl) return run(kChopCmdShiftForward);
        return run(shift ? kChopCmdMoveForwardByArrow : kChopCmdCursorRight);
    default:
        if (!ctrl && !shift && vk >= '0' && vk <= '9') {
            tKWTRACK* t = Chopper_GetTrack();
            if (!t || !t->markers || t->markers->nItems <= 0) return FALSE;
            // Keys 1 to 9 give 0 to 8 and key 0 gives 9, so the commands run from 41310 to 41319.
            // Without markers the digit is left for others to handle.
            const UINT n = vk == '0' ? 9 : UINT(vk - '1');
            MarkerBar_OnCommand(view, view->panes[KWTV_PANE_MARKERBAR], 41310 + n, nullptr, nullptr);
            return TRUE;
        }
        return FALSE;
    }
}

// Null brings back the do-nothing table, so g_dragHooks is never null and callers use it
// unchecked.
void Chopper_InstallDragHooks(const ChopperDragHooks* hooks) { g_dragHooks = hooks ? hooks : &kNoDrag; }
// Yields null while the do-nothing table is in force, so the defaults do not pass for an installed
// table.
KW_INSTALL_TABLE("Chopper's drags", g_dragHooks == &kNoDrag ? nullptr : g_dragHooks);

const ChopperDragHooks& Chopper_DragHooks() { return *g_dragHooks; }
