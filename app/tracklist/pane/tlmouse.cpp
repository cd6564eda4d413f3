// The mouse on the track list's headers: selection clicks, header buttons that act when the
// button is released over them, dragging headers to move tracks, and the right-button press
// that selects before the context menu. The drag state is the view's: 0 idle, 1 pressed and
// waiting for movement, 3 a header button held, 4 moving tracks, 19 an ignored right drag.
// One call per mouse message. UI thread.
#include <cstdlib>

#include "app/project/model/track.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "platform/window.h"

namespace {

constexpr int kIdle = 0;
constexpr int kPressed = 1;
constexpr int kButtonHeld = 3;
constexpr int kMovingTracks = 4;
constexpr int kIgnoredDrag = 19;

constexpr DWORD kFxButton = 202;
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

void LeftDown(TrackViewWnd* view, TrackViewPane* pane, TrackListState* s, UINT msg, WPARAM keys, int x, int y) {
    if (view->dragKind != kIdle) return;
    view->pressX = x;
    view->pressY = y;
    s->pressDouble = msg == WM_LBUTTONDBLCLK;
    const DWORD code = TrackList_PaneHitTest(view, pane, x, y);
    view->pressRow = view->hit.trackIndex;
    s->pressedCode = 0;
    if (code == 21 || code == 22 || (code >= 197 && code <= 201)) {
        view->dragKind = kButtonHeld;
    } else {
        SelectOnPress(view, view->hit.trackIndex, keys);
        view->dragKind = IsButton(code) ? kButtonHeld : kPressed;
    }
    if (view->dragKind == kButtonHeld) {
        s->pressedCode = code;
        Repaint(view, s->hitItem);
    }
    s->pressCode = code;
    if (view->hwnd) SetCapture(view->hwnd);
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
            // A drag from a header (its icon, name or body) moves the selected tracks.
            view->dragKind = TrackList_StartMoveMark(view, x, y) ? kMovingTracks : kIdle;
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
                if (s->pressCode == 70) TrackList_OnCommand(view, pane, 70, 0, track);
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
        default: return;
    }
}

// The window lost the capture: a move mark goes without moving anything.
void CancelMode(TrackViewWnd* view, TrackListState* s) {
    if (view->dragKind == kMovingTracks) TrackList_EndMoveMark(view, 0, 0, FALSE);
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
            TrackList_PaneHitTest(view, pane, x, y);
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
