// The trackbar stand-in (see kwtrackbar.h): the platform's scroll bar procedure with the
// kernel trackbar's private messages translated to the scroll bar's own.
#include "kernel/engine/drivers/audio/kwtrackbar.h"

#include <algorithm>

#include "platform/controls.h"

namespace {

// Set before the class is registered, because TrackbarProc passes all its work through it from a
// window's first message on.
WNDPROC g_scrollBarProc = nullptr;

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT low = 0, high = 0;
    switch (msg) {
    case KWCM_GETPOS: return CallWindowProcA(g_scrollBarProc, hwnd, SBM_GETPOS, 0, 0);
    // The scroll bar takes its range only as a pair, so the current pair is read, one end replaced
    // and both written back: from 0 to 100, a new maximum of 255 sets 0 to 255.
    case KWCM_SETRANGEMIN:
    case KWCM_SETRANGEMAX:
        CallWindowProcA(g_scrollBarProc, hwnd, SBM_GETRANGE, WPARAM(&low), LPARAM(&high));
        (msg == KWCM_SETRANGEMIN ? low : high) = INT(lParam);
        return CallWindowProcA(g_scrollBarProc, hwnd, wParam ? SBM_SETRANGEREDRAW : SBM_SETRANGE, WPARAM(low),
                               LPARAM(high));
    case KWCM_SETPOS: {
        const LRESULT old = CallWindowProcA(g_scrollBarProc, hwnd, SBM_SETPOS, WPARAM(INT(lParam)), TRUE);
        if (wParam == 1) {
            // Read back, as the scroll bar may have limited the position to its range.
            const int pos = int(CallWindowProcA(g_scrollBarProc, hwnd, SBM_GETPOS, 0, 0));
            if (HWND owner = GetParent(hwnd))
                SendMessageA(owner, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, WORD(SHORT(pos))), LPARAM(hwnd));
        }
        return old;
    }
    default: return CallWindowProcA(g_scrollBarProc, hwnd, msg, wParam, lParam);
    }
}

}  // namespace

bool KwTrackbar_Register() {
    WNDCLASSA existing{};
    if (GetClassInfoA(nullptr, KWTRACKBAR_CLASSNAME, &existing)) return true;
    WNDCLASSA scroll{};
    if (!GetClassInfoA(nullptr, "ScrollBar", &scroll)) return false;
    g_scrollBarProc = scroll.lpfnWndProc;
    // The copy keeps the extra window bytes the scroll bar procedure relies on.
    WNDCLASSA wc = scroll;
    wc.lpfnWndProc = TrackbarProc;
    wc.lpszClassName = KWTRACKBAR_CLASSNAME;
    // Lets windows created from other modules find the class.
    wc.style |= CS_GLOBALCLASS;
    return RegisterClassA(&wc) != 0;
}

// The thumb's position arrives as the low 16 bits of a signed value; the steps move within
// the range. The owner is not notified again: it asked.
int Trackbar_DefScrollProc(UINT message, WPARAM wParam, LPARAM lParam, int lineStep, int pageStep) {
    HWND bar = reinterpret_cast<HWND>(lParam);
    if (message != WM_HSCROLL || !bar) return 0;
    INT low = 0, high = 0;
    SendMessageA(bar, SBM_GETRANGE, WPARAM(&low), LPARAM(&high));
    int pos = int(SendMessageA(bar, KWCM_GETPOS, 0, 0));
    switch (LOWORD(wParam)) {
    case SB_LINELEFT: pos -= lineStep; break;
    case SB_LINERIGHT: pos += lineStep; break;
    case SB_PAGELEFT: pos -= pageStep; break;
    case SB_PAGERIGHT: pos += pageStep; break;
    case SB_THUMBPOSITION:
    // The cast restores the sign: 0xFFF6 becomes -10. Thumb positions therefore have to fit in 16
    // bits.
    case SB_THUMBTRACK: pos = SHORT(HIWORD(wParam)); break;
    case SB_LEFT: pos = low; break;
    case SB_RIGHT: pos = high; break;
    default: break;
    }
    // The upper bound is raised to low for a reversed range, because std::clamp requires ordered
    // bounds. At 8 of 0 to 10, a page step of 5 gives 13 and ends at 10.
    pos = std::clamp(pos, int(low), int(std::max(low, high)));
    // With wParam 0 no WM_HSCROLL goes out, so an owner calling this from its handler does not
    // trigger itself.
    SendMessageA(bar, KWCM_SETPOS, 0, pos);
    return pos;
}
