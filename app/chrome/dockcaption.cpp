// The small custom caption of floating panes that ask for it: the non-client frame drawn and hit
// tested here, the move and size that follow the mouse with our own code (the window system's
// move loop would take the z-order and the focus with it), and the caption's hover state.
// UI thread; one pane moves at a time.
#include <algorithm>
#include <cstdlib>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// Runs the frame of small-caption floating panes from the messages DockCaption_Message picks out.
// A press stores the hit code, the press point and the window rectangle in the pane record and
// takes the capture; later mouse moves place the window from those values until the button is
// released or the capture is lost. The record's mouseState decides what a mouse move means, so
// hover changes must not touch it during a drag. The window is sent WM_ENTERSIZEMOVE, WM_MOVING
// and WM_EXITSIZEMOVE as the system's own loop would send them.
constexpr int kCaptionMoveThreshold = 10;
constexpr int kSmallCaptionFont = 104;

// The kind is compared as a whole because a docked pane (3) also has the floating bit (1) set.
bool CaptionApplies(const PaneRecord* pane) {
    return (pane->flags & kPaneSmallCaption) && (pane->flags & kPaneKindMask) == kPaneFloating;
}

int CaptionBorder() {
    return std::max(1, GetSystemMetrics(SM_CXSIZEFRAME));
}

// The hit code of a screen point: the edges and corners, the caption strip, the client area.
int CaptionHit(const PaneRecord* pane, POINT screen) {
    RECT w;
    GetWindowRect(pane->window, &w);
    if (!PtInRect(&w, screen)) return HTNOWHERE;
    const int b = CaptionBorder();
    const bool left = screen.x < w.left + b, right = screen.x >= w.right - b;
    const bool top = screen.y < w.top + b, bottom = screen.y >= w.bottom - b;
    // Top and bottom go first so that the corners win over the plain sides. With a border of 4, a
    // point 2 right of and 1 below the window's top left corner gives HTTOPLEFT, not HTLEFT.
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (screen.y < w.top + pane->margins.top) return HTCAPTION;
    return HTCLIENT;
}

void PaintCaption(PaneRecord* pane) {
    HDC dc = GetWindowDC(pane->window);
    if (!dc) return;
    RECT w;
    GetWindowRect(pane->window, &w);
    // A window DC has its origin at the window's corner, so the screen rectangle is shifted to 0,
    // 0.
    const RECT all{0, 0, w.right - w.left, w.bottom - w.top};
    const RECT m = pane->margins;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    const RECT sides[] = {{0, 0, all.right, m.top},
                          {0, 0, m.left, all.bottom},
                          {all.right - m.right, 0, all.right, all.bottom},
                          {0, all.bottom - m.bottom, all.right, all.bottom}};
    for (const RECT& r : sides) FillRect(dc, &r, face);
    RECT edge = all;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    // A hovered caption shows in the active colour, a quiet one in the inactive colour.
    RECT bar{m.left, CaptionBorder(), all.right - m.right, m.top};
    // State 4 counts too, which keeps the active colour during a move.
    FillRect(dc, &bar, GetSysColorBrush(pane->mouseState >= 3 ? COLOR_ACTIVECAPTION
                                                                                        : COLOR_INACTIVECAPTION));
    char title[128] = "";
    GetWindowTextA(pane->window, title, sizeof title);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(kSmallCaptionFont));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text = bar;
    text.left += 3;
    DrawTextA(dc, title, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    ReleaseDC(pane->window, dc);
}

void CaptionSetHover(PaneRecord* pane, bool hovered) {
    // A press or move owns mouseState: writing 3 over 1 would make CaptionMove skip its threshold
    // and WM_ENTERSIZEMOVE.
    if ((pane->mouseState == 3) == hovered || pane->mouseState == 1 || pane->mouseState >= 4) return;
    pane->mouseState = hovered ? 3 : 0;
    if (hovered) Chrome_Shell().setHoverWindow(pane->window);
    SendMessageA(pane->window, WM_NCPAINT, 1, 0);
}

// The window rectangle while the mouse is at `screen`: the pressed edges follow it.
RECT CaptionFollow(const PaneRecord* pane, POINT screen) {
    // Works from the rectangle at the press, not the current one, so rounding or clamping never
    // adds up and returning to the press point restores the start.
    RECT r = pane->dragRect;
    const int dx = screen.x - pane->pressPoint.x, dy = screen.y - pane->pressPoint.y;
    const int hit = pane->hitCode;
    if (hit == HTCAPTION) {
        OffsetRect(&r, dx, dy);
        return r;
    }
    // The dragged edge stops at the minimum and the opposite edge stays put. With side margins of
    // 4, minW is 28: a left edge at 100 dragged by 250 against a right edge at 300 stops at 272.
    const int minW = pane->margins.left + pane->margins.right + 20, minH = pane->margins.top + pane->margins.bottom;
    if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT) r.left = std::min<LONG>(r.left + dx, r.right - minW);
    if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT) r.right = std::max<LONG>(r.right + dx, r.left + minW);
    if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT) r.top = std::min<LONG>(r.top + dy, r.bottom - minH);
    if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT)
        r.bottom = std::max<LONG>(r.bottom + dy, r.top + minH);
    return r;
}

void CaptionPress(PaneRecord* pane, int hit, POINT screen) {
    pane->hitCode = hit;
    pane->pressPoint = screen;
    pane->pressPending = TRUE;
    pane->mouseState = 1;
    GetWindowRect(pane->window, &pane->dragRect);
    // With the capture, moves and the release arrive here as client messages even outside the
    // window.
    SetCapture(pane->window);
}

void CaptionMove(PaneRecord* pane, POINT screen) {
    if (pane->mouseState == 1) {
        // An offset of 10 on both axes is still a click; 11 on either starts the move, and the
        // window then takes the whole offset at once.
        if (std::abs(screen.x - pane->pressPoint.x) <= kCaptionMoveThreshold &&
            std::abs(screen.y - pane->pressPoint.y) <= kCaptionMoveThreshold)
            return;
        pane->mouseState = 4;
        SendMessageA(pane->window, WM_ENTERSIZEMOVE, 0, 0);
    }
    RECT r = CaptionFollow(pane, screen);
    // The handler gets the address of r, so a change it makes there decides where the window goes.
    SendMessageA(pane->window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
    SetWindowPos(pane->window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CaptionRelease(PaneRecord* pane) {
    const bool moved = pane->mouseState >= 4;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
    // otherwise reset mouseState before WM_EXITSIZEMOVE is sent.
    pane->pressPending = FALSE;
    if (GetCapture() == pane->window) ReleaseCapture();
    // The end of a move decides, as for the window system's own move, whether the pane docks.
    if (moved)
        SendMessageA(pane->window, WM_EXITSIZEMOVE, 0, 0);
    else
        pane->mouseState = 0;
}

}  // namespace

RECT DockCaption_Margins() {
    const int b = CaptionBorder();
    return RECT{b, b + GetSystemMetrics(SM_CYSMCAPTION), b, b};
}

// FALSE leaves the message to the caller, even where the hover or press state was updated on the
// way.
BOOL DockCaption_Message(PaneRecord* pane, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (!CaptionApplies(pane)) return FALSE;
    *result = 0;
    switch (message) {
        case WM_NCCALCSIZE:
            // Both forms of the message work here, since NCCALCSIZE_PARAMS begins with the window
            // rectangle.
            if (RECT* r = reinterpret_cast<RECT*>(lParam)) {
                r->left += pane->margins.left;
                r->top += pane->margins.top;
                // A window narrower than its margins gets an empty client area, not an inverted
                // one.
                r->right = std::max(r->left, r->right - pane->margins.right);
                r->bottom = std::max(r->top, r->bottom - pane->margins.bottom);
            }
            return TRUE;
        case WM_NCPAINT:
            PaintCaption(pane);
            return TRUE;
        case WM_NCHITTEST:
            *result = CaptionHit(pane, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return TRUE;
        case WM_NCLBUTTONDOWN:
            // The eight edge and corner codes are contiguous from HTLEFT to HTBOTTOMRIGHT. TRUE
            // keeps the system's move loop from starting.
            if (wParam == HTCAPTION || (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT)) {
                CaptionPress(pane, static_cast<int>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return TRUE;
            }
            return FALSE;
        case WM_NCMOUSEMOVE:
            CaptionSetHover(pane, wParam == HTCAPTION);
            return FALSE;
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            if (!pane->pressPending || GetCapture() != window) {
                if (message == WM_MOUSEMOVE) CaptionSetHover(pane, false);
                return FALSE;
            }
            if (message == WM_MOUSEMOVE) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // The press point is in screen coordinates, and client ones would shift as the
                // window moves.
                ClientToScreen(window, &p);
                CaptionMove(pane, p);
            } else {
                CaptionRelease(pane);
            }
            return TRUE;
        case WM_CAPTURECHANGED:
        case WM_CANCELMODE:
            // Drops the press once the capture is gone without a button release.
            if (pane->pressPending && GetCapture() != window) {
                pane->pressPending = FALSE;
                pane->mouseState = 0;
            }
            return FALSE;
        case WM_MOUSELEAVE:
            CaptionSetHover(pane, false);
            return FALSE;
        default:
            return FALSE;
    }
}
