// The progress bar ("msctls_progress32"): a range, a position and a step, drawn as a bar
// filled from the left (or the bottom with PBS_VERTICAL), smooth or in blocks.
// Load: a position change a few times per second during a long job.
#include <algorithm>

#include "platform/src/cc_internal.h"
#include "platform/src/ctl_common.h"

namespace kwplat::cc {
namespace {

// Keeps one small record per window and draws from it. ProgressProc creates the record at
// WM_NCCREATE, stores its pointer in the window's extra bytes and frees it at WM_NCDESTROY. In
// between, the range and position change through SetRange and SetPos, which keep low <= pos <=
// high and mark the window invalid, and Paint turns the position into pixels at the next WM_PAINT.
// RegisterProgressClass has to run before such a window can be created.
struct Progress {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

Progress* ProgressOf(HWND hwnd) { return kwplat::dlg::StateOf<Progress>(hwnd); }

// Moves to `pos` (kept inside the range); returns the previous position.
int SetPos(HWND hwnd, Progress* p, long long pos) {
    int old = p->pos;
    // std::clamp needs low <= high, which SetRange guarantees. The long long argument lets callers
    // pass sums outside int; the result fits because both limits are ints.
    p->pos = static_cast<int>(std::clamp<long long>(pos, p->low, p->high));
    if (p->pos != old) InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

LRESULT SetRange(HWND hwnd, Progress* p, int low, int high) {
    // MAKELONG keeps the low 16 bits of each limit, so a wide range from PBM_SETRANGE32 comes back
    // cut; PBM_GETRANGE gives the full values.
    LRESULT old = MAKELONG(p->low, p->high);
    p->low = low;
    p->high = high > low ? high : low;  // an empty or reversed range shows nothing filled
    // Runs after the new limits are stored, so the position is pulled into them: 80 becomes 50
    // when the range shrinks to 0..50. SetPos repaints only when the position changes, hence the
    // separate call below.
    SetPos(hwnd, p, p->pos);
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

void Paint(HWND hwnd, Progress* p, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    // CLR_DEFAULT is resolved at paint time, so an unset colour follows the system colours.
    HBRUSH back = CreateSolidBrush(p->bk == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : p->bk);
    FillRect(dc, &r, back);
    DeleteObject(back);
    // BF_ADJUST shrinks r to the area inside the edge; the lengths below are measured there.
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    bool vertical = (style & PBS_VERTICAL) != 0;
    long long span = static_cast<long long>(p->high) - p->low;
    // Leaves before the division by span and before the bar's brush is created, so there is
    // nothing to free.
    if (span <= 0 || r.right <= r.left || r.bottom <= r.top) return;
    long long length = vertical ? r.bottom - r.top : r.right - r.left;
    // Computed in 64 bits, as length times position can pass int. With 200 pixels, range 0..100
    // and position 25 this gives 50.
    int filled = static_cast<int>(length * (static_cast<long long>(p->pos) - p->low) / span);
    RECT bar = r;
    if (vertical) bar.top = r.bottom - filled;
    else bar.right = r.left + filled;
    HBRUSH brush = CreateSolidBrush(p->bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : p->bar);
    if (style & PBS_SMOOTH) {
        FillRect(dc, &bar, brush);
    } else {
        // Blocks two thirds of the bar's thickness wide, with a gap of two pixels.
        int thick = vertical ? r.right - r.left : r.bottom - r.top;
        int block = std::max(2, thick * 2 / 3);
        // With thickness 15 a block is 10 and the stride 12, so 50 filled pixels give blocks at 0,
        // 12, 24, 36 and 48, the last cut to 2.
        for (int at = 0; at < filled; at += block + 2) {
            RECT b = bar;
            int len = std::min(block, filled - at);
            if (vertical) b.bottom = r.bottom - at, b.top = b.bottom - len;
            else b.left = r.left + at, b.right = b.left + len;
            FillRect(dc, &b, brush);
        }
    }
    DeleteObject(brush);
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Progress* p = ProgressOf(hwnd);
    // There is no record before WM_NCCREATE or once WM_NCDESTROY has cleared the pointer; such
    // messages get default handling.
    if (!p && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new Progress()));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            delete p;
            SetWindowLongPtrA(hwnd, 0, 0);
            return 0;
        // Claims the erase as done because Paint fills the whole client area itself; erasing first
        // would flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(hwnd, p, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // The casts to short extend the sign, so a word of 0xFFF6 becomes a limit of -10.
        case PBM_SETRANGE: return SetRange(hwnd, p, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        case PBM_SETRANGE32: return SetRange(hwnd, p, static_cast<int>(wParam), static_cast<int>(lParam));
        case PBM_GETRANGE: {
            if (auto* out = reinterpret_cast<PBRANGE*>(lParam)) out->iLow = p->low, out->iHigh = p->high;
            return wParam ? p->low : p->high;
        }
        case PBM_SETPOS: return SetPos(hwnd, p, static_cast<int>(wParam));
        case PBM_DELTAPOS: return SetPos(hwnd, p, static_cast<long long>(p->pos) + static_cast<int>(wParam));
        case PBM_GETPOS: return p->pos;
        case PBM_SETSTEP: {
            int old = p->step;
            p->step = static_cast<int>(wParam);
            return old;
        }
        case PBM_GETSTEP: return p->step;
        case PBM_STEPIT: {
            // Past the end the bar starts again from the low end, as it always has.
            long long next = static_cast<long long>(p->pos) + p->step;
            // The overshoot carries over: in 0..100, position 95 with step 10 reaches 105 and
            // becomes 5. A negative step wraps the other way, 3 minus 10 giving 93. SetPos clamps
            // what is still outside after one wrap.
            if (next > p->high) next = p->low + (next - p->high);
            if (next < p->low) next = p->high - (p->low - next);
            return SetPos(hwnd, p, next);
        }
        case PBM_SETBARCOLOR: {
            COLORREF old = p->bar;
            p->bar = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case PBM_SETBKCOLOR: {
            COLORREF old = p->bk;
            p->bk = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case PBM_GETBARCOLOR: return p->bar;
        case PBM_GETBKCOLOR: return p->bk;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterProgressClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // The filled length scales with the window, so a resize must repaint the whole bar.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProgressProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = PROGRESS_CLASSA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::cc
