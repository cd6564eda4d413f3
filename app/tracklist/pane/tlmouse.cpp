// The mouse on the track list's headers: selection clicks, header buttons that act when the
// button is released over them, dragging headers to move tracks, and the right-button press
// that selects before the context menu, and the drags of the pane's width, of a track's
// height and of the video lane's. The drag state is the view's: 0 idle, 1 pressed and waiting for movement, 3 a header
// button held, 4 moving tracks, 14 the width, 15 a height, 19 an ignored right drag.
// One call per mouse message. UI thread.
#include <algorithm>
#include <cstdlib>

#include "app/base/prefs.h"
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/trackview.h"
#include "app/trackview/videolane.h"
#include "kernel/controls/pan.h"
#include "platform/window.h"

namespace {

constexpr int kIdle = 0;
constexpr int kPressed = 1;
constexpr int kButtonHeld = 3;
constexpr int kMovingTracks = 4;
constexpr int kWidthDrag = 14;
constexpr int kHeightDrag = 15;
constexpr int kIgnoredDrag = 19;

constexpr DWORD kSplitter = 1;
constexpr DWORD kHeaderBottom = 2;
constexpr DWORD kTimeDisplay = 18;
constexpr DWORD kVideoEdge = 19;
constexpr DWORD kName = 70;
constexpr DWORD kPanControl = 203;
constexpr DWORD kFxButton = 202;
constexpr DWORD kFxSelector = 209;
constexpr DWORD kTrackIcon = 71;
constexpr DWORD kTempoText = 35;
constexpr LONG kMinimizeBelow = 36;  // a lane dragged lower than this is minimised
constexpr LONG kFxAutomationStrip = 10;  // the FX button's right part opens the envelope menu
constexpr LONG kTimeEntryBeats = 32769;
constexpr LONG kTimeEntryTime = 32783;
constexpr DWORD kTrackListPaneBits = 0x10000;

bool Over(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Header buttons and the video row's: held down until released (over them or not).
bool IsButton(DWORD code) {
    return code == 21 || code == 22 || (code >= 192 && code <= 255) || (code >= 3 && code <= 7);
}

void Repaint(TrackViewWnd* view, const RECT& r) {
    if (view->hwnd) InvalidateRect(view->hwnd, &r, FALSE);
}

void EndDrag(TrackViewWnd* view) {
    view->dragKind = kIdle;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
}

// The selection a press makes before anything else: Ctrl toggles (Shift+Ctrl adds the range),
// else the row is selected (Shift: the range) unless it already is.
void SelectOnPress(TrackViewWnd* view, LONG row, WPARAM keys) {
    const LONG count = TlPane_TrackCount(view);
    const LONG index = row == -2 ? count : row;
    if (keys & MK_CONTROL)
        TrackList_SelectTrack(view, index, (keys & MK_SHIFT) ? KWTL_SELECT_RANGE | KWTL_SELECT_KEEP : KWTL_SELECT_KEEP,
                              FALSE);
    else
        TrackList_SelectTrack(view, index, (keys & MK_SHIFT) ? KWTL_SELECT_RANGE : KWTL_SELECT_UNLESS, FALSE);
}

// The FX button's right part, on a track whose FX can be automated.
bool OnFxAutomationStrip(TrackViewWnd* view, tKWTRACK* track, int x) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    return h && x >= h->fx.right - kFxAutomationStrip && Envelope_TrackHasAutomatableFx(track);
}

// The FX automation envelope menu of a track; its choice runs as a list command.
void RunFxEnvelopeMenu(TrackViewWnd* view, TrackViewPane* pane, tKWTRACK* track) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    const UINT chosen = TrackList_FxEnvelopeMenu(view, &track->envelopes, h);
    if (chosen) TrackList_OnCommand(view, pane, chosen, 0, track);
}

void LeftDown(TrackViewWnd* view, TrackViewPane* pane, TrackListState* s, UINT msg, WPARAM keys, int x, int y) {
    if (view->dragKind != kIdle) return;
    view->pressX = x;
    view->pressY = y;
    s->pressDouble = msg == WM_LBUTTONDBLCLK;
    const DWORD code = TrackList_PaneHitTest(view, pane, x, y);
    view->pressRow = view->hit.trackIndex;
    s->pressedCode = 0;
    s->pressCode = code;
    tKWTRACK* hit = TlPane_Track(view, view->pressRow);
    if (code == kSplitter) {
        if (s->pressDouble) {
            TrackList_ToggleHidden(view);
            return;
        }
        view->dragKind = kPressed;
        s->dragStartSize = pane->rect.right - pane->rect.left - KWTL_PANE_SPLITTER;
    } else if (code == kHeaderBottom && hit) {
        view->dragKind = kPressed;
        s->dragOrigin = TrackList_GetLaneHeight(view, view->pressRow);
        s->dragStartSize = hit->height;
        s->dragStartMinimized = (hit->flags & KWTRACK_FLAG_MINIMIZED) ? TRUE : FALSE;
    } else if (code == kVideoEdge) {
        view->dragKind = kPressed;
        s->dragStartSize = Prefs_Get()->videoRulerHeight;
    } else if (code == kTimeDisplay) {
        view->dragKind = kIgnoredDrag;
        if (s->pressDouble)
            TimeBox_ParseEntry(view, x > s->timeDisplay.left + (s->timeDisplay.right - s->timeDisplay.left) / 2
                                         ? kTimeEntryBeats
                                         : kTimeEntryTime);
        return;
    } else if (code == kTlKeyField || code == kTlTimeSigField) {
        TlPane_BottomFieldMenu(view, pane, code);
        return;
    } else if (code == 21 || code == 22 || (code >= 197 && code <= 201)) {
        view->dragKind = kButtonHeld;
    } else {
        SelectOnPress(view, view->hit.trackIndex, keys);
        if (code == kTrackIcon && s->pressDouble && hit) {
            TlPane_ShowTrackProperties();
            return;
        }
        if (code == kFxSelector && !s->pressDouble && hit) {
            RunFxEnvelopeMenu(view, pane, hit);
            return;
        }
        if (code == kFxButton && !s->pressDouble && hit && OnFxAutomationStrip(view, hit, x)) {
            RunFxEnvelopeMenu(view, pane, hit);
            return;
        }
        view->dragKind = IsButton(code) ? kButtonHeld : kPressed;
    }
    if (view->dragKind == kButtonHeld) {
        s->pressedCode = code;
        Repaint(view, s->hitItem);
    }
    if (view->hwnd) SetCapture(view->hwnd);
}

// A height drag at pointer y: below 36 pixels the track is minimised and keeps its height for
// restoring; above, it takes the dragged height.
void DragHeight(TrackViewWnd* view, TrackListState* s, int y, BOOL dragging) {
    if (s->pressCode == kVideoEdge) {
        VideoTrack_SetLaneHeight(view, s->dragStartSize + (y - view->pressY), FALSE);
        return;
    }
    tKWTRACK* t = TlPane_Track(view, view->pressRow);
    if (!t) return;
    y = std::min<int>(y, view->trackArea.pane.rect.bottom - 2);
    const LONG height = s->dragOrigin + (y - view->pressY);
    const DWORD before = t->flags;
    const bool minimise = height < kMinimizeBelow;
    if (minimise)
        t->flags |= KWTRACK_FLAG_MINIMIZED;
    else
        t->flags &= ~KWTRACK_FLAG_MINIMIZED;
    const LONG stored = minimise ? s->dragStartSize : height;
    // A change of the minimised flag alone changes the lane: it is laid out again.
    if (t->flags != before) TrackList_SetTrackHeight(view, t, stored);
    TrackList_SetTrackHeightFromDrag(view, t, 0.0, stored, dragging);
}

// A width or height drag put back where it started.
void RestoreDrag(TrackViewWnd* view, TrackListState* s) {
    if (view->dragKind == kWidthDrag) {
        TrackList_SetPaneWidth(view, s->dragStartSize, FALSE);
    } else if (view->dragKind == kHeightDrag && s->pressCode == kVideoEdge) {
        VideoTrack_SetLaneHeight(view, s->dragStartSize, FALSE);
    } else if (view->dragKind == kHeightDrag) {
        if (tKWTRACK* t = TlPane_Track(view, view->pressRow)) {
            if (s->dragStartMinimized)
                t->flags |= KWTRACK_FLAG_MINIMIZED;
            else
                t->flags &= ~KWTRACK_FLAG_MINIMIZED;
            TrackList_SetTrackHeight(view, t, s->dragStartSize);
            TrackList_SetTrackHeightFromDrag(view, t, 0.0, s->dragStartSize, FALSE);
        }
    }
}

void MouseMove(TrackViewWnd* view, TrackListState* s, WPARAM keys, int x, int y) {
    switch (view->dragKind) {
        case kPressed: {
            const int reach = (keys & MK_RBUTTON) ? 2 * view->dragThreshold : view->dragThreshold;
            if (std::abs(x - view->pressX) <= reach && std::abs(y - view->pressY) <= reach) return;
            if (keys & MK_RBUTTON) {
                view->dragKind = kIgnoredDrag;
                return;
            }
            if (s->pressCode == kSplitter) {
                view->dragKind = kWidthDrag;
                TrackList_SetPaneWidth(view, s->dragStartSize + (x - view->pressX), TRUE);
            } else if (s->pressCode == kHeaderBottom || s->pressCode == kVideoEdge) {
                view->dragKind = kHeightDrag;
                DragHeight(view, s, y, TRUE);
            } else {
                // A drag from a header (its icon, name or body) moves the selected tracks.
                view->dragKind = TrackList_StartMoveMark(view, x, y) ? kMovingTracks : kIdle;
            }
            return;
        }
        case kButtonHeld: {
            // The button stays pressed only while the pointer is over it.
            const DWORD now = Over(s->hitItem, x, y) ? s->pressCode : 0;
            if (now != s->pressedCode) {
                s->pressedCode = now;
                Repaint(view, s->hitItem);
            }
            return;
        }
        case kMovingTracks: TrackList_MoveMoveMark(view, x, y); return;
        case kWidthDrag: TrackList_SetPaneWidth(view, s->dragStartSize + (x - view->pressX), TRUE); return;
        case kHeightDrag: DragHeight(view, s, y, TRUE); return;
        default: return;
    }
}

void LeftUp(TrackViewWnd* view, TrackViewPane* pane, TrackListState* s, WPARAM keys, int x, int y) {
    const int was = view->dragKind;
    EndDrag(view);
    tKWTRACK* track = TlPane_Track(view, view->pressRow);
    switch (was) {
        case kPressed:
            if (s->pressDouble) {
                if (s->pressCode == kName) TrackList_OnCommand(view, pane, kName, 0, track);
                if (s->pressCode == kTempoText) TrackList_EditTempoText(view);
            } else if (!(keys & (MK_CONTROL | MK_SHIFT)) && track) {
                TrackList_SelectOnlyTrack(view, track);
                s->anchorTrack = view->pressRow;
            }
            return;
        case kButtonHeld: {
            const DWORD code = s->pressedCode;
            s->pressedCode = 0;
            Repaint(view, s->hitItem);
            if (code) TrackList_OnCommand(view, pane, code & 0xFFFF, 0, track);
            return;
        }
        case kMovingTracks: TrackList_EndMoveMark(view, x, y, TRUE); return;
        case kWidthDrag: TrackList_SetPaneWidth(view, s->dragStartSize + (x - view->pressX), FALSE); return;
        case kHeightDrag: DragHeight(view, s, y, FALSE); return;
        default: return;
    }
}

// The surround pan control of a track header has every mouse message over it, and all of
// them from its press until it lets the puck or speaker go; a right-button press opens the
// surround pan menu instead, and a double-click the control does not use opens the surround
// panner. FALSE: not the control's.
struct PanDrag {
    TrackViewWnd* view = nullptr;
    LONG row = -1;
};
PanDrag g_panDrag;

bool PanControlMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM position) {
    const bool held = g_panDrag.view == view && g_panDrag.row >= 0;
    if (msg < WM_MOUSEMOVE || msg > WM_MBUTTONDBLCLK) {
        if (msg != WM_CANCELMODE || !held) return false;
    }
    LONG row = held ? g_panDrag.row : -1;
    if (row < 0) {
        if (view->dragKind != kIdle || msg == WM_CANCELMODE) return false;
        if (TrackList_PaneHitTest(view, pane, GET_X_LPARAM(position), GET_Y_LPARAM(position)) != kPanControl)
            return false;
        row = view->hit.trackIndex;
    }
    tKWTRACK* t = TlPane_Track(view, row);
    TrackHeader* h = TrackList_GetHeader(view, row);
    if (!t || !h || !h->panControl) {
        g_panDrag = PanDrag{};
        return false;
    }
    if (msg == WM_RBUTTONDOWN && !(keys & MK_LBUTTON)) {
        if (Envelope_TrackIsPannable(t)) {
            POINT screen{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
            if (view->hwnd) ClientToScreen(view->hwnd, &screen);
            TrackList_SurroundPanMenu(view, screen.x, screen.y, t);
        }
        return true;
    }
    const LRESULT used = PanInst_Message(h->panControl, msg, keys, position);
    g_panDrag = h->panControl->pressed != -1 ? PanDrag{view, row} : PanDrag{};
    if (msg == WM_LBUTTONDBLCLK && !used) TrackList_OnCommand(view, pane, kPanControl, 0, t);
    return true;
}

// The window lost the capture: a move mark goes without moving anything, a width or height
// returns to where the drag started.
void CancelMode(TrackViewWnd* view, TrackListState* s) {
    if (view->dragKind == kMovingTracks) TrackList_EndMoveMark(view, 0, 0, FALSE);
    RestoreDrag(view, s);
    if (s->pressedCode) Repaint(view, s->hitItem);
    s->pressedCode = 0;
    EndDrag(view);
    if (view->hwnd) UpdateWindow(view->hwnd);
}

// From the mouse (a screen point): the hit track's menu, or the FX button's; from the keyboard
// (-1): the focus track's.
void ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM lParam) {
    const bool byMouse = lParam != -1;
    POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    tKWTRACK* track = nullptr;
    DWORD code = 0;
    if (byMouse) {
        POINT client = screen;
        if (view->hwnd) ScreenToClient(view->hwnd, &client);
        code = TrackList_PaneHitTest(view, pane, client.x, client.y);
        track = TlPane_Track(view, view->hit.trackIndex);
    } else {
        track = TlPane_Track(view, TrackView_GetFocusTrack(view));
        screen = POINT{view->trackListPane.rect.left + 2, view->trackListPane.rect.top + 2};
        if (view->hwnd) ClientToScreen(view->hwnd, &screen);
    }
    if (byMouse && code == kTimeDisplay && TrackList_ShowTimeDisplayMenu(view, screen.x, screen.y)) return;
    if (byMouse && code == kFxButton && track) {
        TrackList_FxButtonMenu(view, screen.x, screen.y, track);
        return;
    }
    TrackList_TrackContextMenu(view, pane, track, screen);
}

}  // namespace

LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    TrackListState* s = TrackList_State(view);
    if (!s) return DefWindowProcA(view->hwnd, msg, wParam, lParam);
    // The bus headers beside the bus area: what the hit test found there, a drag they started,
    // the menu asked for with the keyboard while the bus area has the focus.
    const bool buses = msg == WM_CONTEXTMENU && !(view->menuFlags & 1) ? view->busAreaFocus != 0
                                                                        : TrackList_BusHeadersOwnMouse(view) != 0;
    if (buses) return TrackList_BusHeaderMouse(view, pane, msg, wParam, lParam);
    // The fader keeps the mouse from its press to its release.
    if (view->dragKind == kIdle && TlPane_FaderMouse(view, pane, msg, wParam, lParam)) return 0;
    if (TlPane_TempoSliderMouse(view, pane, msg, wParam, lParam)) return 0;
    if (PanControlMouse(view, pane, msg, wParam, lParam)) return 0;
    if (msg == WM_CANCELMODE) s->faderDragTrack = -1;
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    switch (msg) {
        case WM_CANCELMODE: CancelMode(view, s); return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: LeftDown(view, pane, s, msg, wParam, x, y); return 0;
        case WM_MOUSEMOVE:
            if (view->hwnd && GetCapture() == view->hwnd) MouseMove(view, s, wParam, x, y);
            return 0;
        case WM_LBUTTONUP: LeftUp(view, pane, s, wParam, x, y); return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: {
            if (view->dragKind != kIdle || (wParam & MK_LBUTTON)) return 0;
            view->pressX = x;
            view->pressY = y;
            // A right-click on an unselected track selects it alone; a selected one keeps the selection.
            if (view->hit.trackIndex >= 0) TrackList_SelectTrack(view, view->hit.trackIndex, KWTL_SELECT_UNLESS, FALSE);
            view->dragKind = kPressed;
            if (view->hwnd) SetCapture(view->hwnd);
            return 0;
        }
        case WM_RBUTTONUP: {
            if (wParam & MK_LBUTTON) return 0;
            const bool menu = view->dragKind == kPressed;
            EndDrag(view);
            if (menu) TrackView_PaneContextMenu(view, x, y, kTrackListPaneBits, 1);
            return 0;
        }
        case WM_CONTEXTMENU: ContextMenu(view, pane, lParam); return 0;
        default: return DefWindowProcA(view->hwnd, msg, wParam, lParam);
    }
}
