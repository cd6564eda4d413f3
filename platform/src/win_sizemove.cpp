// Moving and sizing a window with the mouse (or the keyboard): the modal loop that
// DefWindowProc runs for SC_MOVE / SC_SIZE, started from a press on the caption or a sizing
// border. It owns WM_ENTERSIZEMOVE .. WM_EXITSIZEMOVE, WM_MOVING / WM_SIZING and the
// WM_GETMINMAXINFO limits; the position change itself goes through SetWindowPos.
// Load: one loop per drag, one SetWindowPos per mouse move.
#include <algorithm>

#include "platform/gdi.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {

MINMAXINFO TrackLimits(HWND hwnd) {
    MINMAXINFO mmi{};
    SIZE screen = TheBackend().ScreenSize();
    mmi.ptMaxSize = POINT{screen.cx, screen.cy};
    mmi.ptMaxTrackSize = POINT{screen.cx + 2 * kFrame, screen.cy + 2 * kFrame};
    mmi.ptMinTrackSize = POINT{112, kCaptionHeight + 2 * kFrame};
    SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    mmi.ptMaxTrackSize.x = std::max(mmi.ptMaxTrackSize.x, mmi.ptMinTrackSize.x);
    mmi.ptMaxTrackSize.y = std::max(mmi.ptMaxTrackSize.y, mmi.ptMinTrackSize.y);
    return mmi;
}

namespace {

// The rectangle for a drag of (dx, dy) from 'start': moved whole, or the edges that 'edge'
// (WMSZ_*) names moved with the size kept inside the tracking limits and the opposite edges
// staying where they were.
RECT Dragged(const RECT& start, int edge, LONG dx, LONG dy, const MINMAXINFO& mmi) {
    if (edge == 0) return RcOffset(start, dx, dy);
    RECT r = start;
    bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    auto clampW = [&](LONG w) { return std::clamp<LONG>(w, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x); };
    auto clampH = [&](LONG h) { return std::clamp<LONG>(h, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y); };
    if (left) r.left = start.right - clampW(start.right - (start.left + dx));
    if (right) r.right = start.left + clampW(start.right + dx - start.left);
    if (top) r.top = start.bottom - clampH(start.bottom - (start.top + dy));
    if (bottom) r.bottom = start.top + clampH(start.bottom + dy - start.top);
    return r;
}

// Places the window at a screen rectangle (children: converted to the parent's client area).
void Place(HWND hwnd, const RECT& screen, bool sizing) {
    POINT tl{screen.left, screen.top};
    HWND parent = GetAncestor(hwnd, GA_PARENT);
    if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) && parent) ScreenToClient(parent, &tl);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (sizing ? 0u : SWP_NOSIZE);
    SetWindowPos(hwnd, nullptr, tl.x, tl.y, screen.right - screen.left, screen.bottom - screen.top, flags);
}

}  // namespace

// The loop. 'command' is the WM_SYSCOMMAND word: SC_MOVE or SC_SIZE, its low four bits the
// edge (WMSZ_*) or, for a move, 2 when the caption was pressed; 0 means started from the
// keyboard (the arrow keys move or size by 8 pixels, Enter ends). The mouse press at 'anchor'
// (screen) is the reference of the drag. Escape puts the window back where it started; losing
// the capture ends the loop where the window is.
void RunSizeMoveLoop(HWND hwnd, UINT command, POINT anchor) {
    bool sizing = (command & 0xFFF0) == SC_SIZE;
    int edge = sizing ? static_cast<int>(command & 0x0F) : 0;
    bool keyboard = (command & 0x0F) == 0;
    if (sizing && keyboard) edge = WMSZ_BOTTOMRIGHT;  // the keyboard sizes by the bottom-right corner
    if (sizing && (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT)) return;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || w->maximized || w->minimized || (w->style & WS_DISABLED)) return;
        if (sizing && !(w->style & WS_THICKFRAME)) return;
    }
    RECT start;
    GetWindowRect(hwnd, &start);
    SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    MINMAXINFO mmi = TrackLimits(hwnd);
    SetCapture(hwnd);
    RECT current = start;
    POINT offset{0, 0};  // keyboard drags accumulate here
    auto track = [&](LONG dx, LONG dy) {
        RECT want = Dragged(start, edge, dx, dy, mmi);
        if (sizing)
            SendMessageA(hwnd, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&want));
        else
            SendMessageA(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&want));
        if (!EqualRect(&want, &current)) Place(hwnd, want, sizing);
        GetWindowRect(hwnd, &current);
    };
    MSG msg;
    while (GetCapture() == hwnd && IsWindow(hwnd)) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.hwnd == hwnd && msg.message == WM_MOUSEMOVE && !keyboard) {
            track(msg.pt.x - anchor.x, msg.pt.y - anchor.y);
            continue;
        }
        if (msg.hwnd == hwnd && msg.message == WM_LBUTTONUP && !keyboard) break;
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            if (msg.wParam == VK_ESCAPE) {
                if (!EqualRect(&start, &current)) Place(hwnd, start, sizing);
                break;
            }
            if (msg.wParam == VK_RETURN) break;
            if (keyboard &&
                (msg.wParam == VK_LEFT || msg.wParam == VK_RIGHT || msg.wParam == VK_UP || msg.wParam == VK_DOWN)) {
                offset.x += msg.wParam == VK_LEFT ? -8 : msg.wParam == VK_RIGHT ? 8 : 0;
                offset.y += msg.wParam == VK_UP ? -8 : msg.wParam == VK_DOWN ? 8 : 0;
                track(offset.x, offset.y);
            }
            continue;  // no other key reaches the windows while the loop runs
        }
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (GetCapture() == hwnd) ReleaseCapture();
    if (IsWindow(hwnd)) SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace kwplat::win
