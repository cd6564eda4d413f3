// The caret: one per process, owned by a window, with a hide count (created hidden), position
// and blink time. It is drawn by inverting its rectangle in the owner's client area (a shaped
// caret only where its bitmap is white), so drawing it twice restores the pixels; it is taken
// off while the owner paints or scrolls and blinks by a timer of the owner's thread.
// Load: edit fields move it on every key press.
#include "platform/gdi.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

constexpr UINT_PTR kBlinkTimer = 0x7FFF0C42;

struct Caret {
    HWND owner = nullptr;
    int width = 0;
    int height = 0;
    POINT pos{};
    int hidden = 1;
    bool drawn = false;  // its rectangle is inverted on the owner's surface now
    int suspended = 0;   // CaretSuspend calls not yet resumed
    UINT blink = 530;
    HBITMAP shape = nullptr;  // a monochrome copy of the caller's bitmap (null: a solid block)
};

Caret& TheCaret() {
    static Caret c;
    return c;
}

// Inverts the caret's rectangle. With WinLock held.
void Invert(Caret& c) {
    Window* w = FromHandle(c.owner);
    if (!w) return;
    HDC dc = OpenDC(w, true, nullptr);
    if (!dc) return;
    if (c.shape) {
        // White bits invert, black ones leave the pixel: XOR with white over black.
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, c.shape);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        BitBlt(dc, c.pos.x, c.pos.y, c.width, c.height, mem, 0, 0, SRCINVERT);
        SelectObject(mem, old);
        DeleteDC(mem);
    } else {
        PatBlt(dc, c.pos.x, c.pos.y, c.width, c.height, DSTINVERT);
    }
    CloseDC(dc);
    c.drawn = !c.drawn;
}

void TakeOff(Caret& c) {
    if (c.drawn) Invert(c);
}

void BlinkProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (c.owner != hwnd || c.hidden > 0) return;
    Invert(c);
}

void StartBlink(Caret& c) {
    if (c.blink && c.blink != INFINITE) SetTimer(c.owner, kBlinkTimer, c.blink, BlinkProc);
}

void Forget(Caret& c) {
    TakeOff(c);
    if (c.owner && FromHandle(c.owner)) KillTimer(c.owner, kBlinkTimer);
    UINT blink = c.blink;
    if (c.shape) DeleteObject(c.shape);
    c = Caret{};
    c.blink = blink;
}

// A copy of a caret bitmap, so that the caller may delete or redraw its own (a caret that
// outlived its bitmap could not be taken off). Null for no bitmap or grey (1).
HBITMAP CopyCaretShape(HBITMAP bitmap, int& width, int& height) {
    if (!bitmap || bitmap == reinterpret_cast<HBITMAP>(1)) return nullptr;
    BITMAP bm{};
    if (!GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
    HBITMAP copy = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFrom = SelectObject(from, bitmap), oldTo = SelectObject(to, copy);
    BitBlt(to, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    width = bm.bmWidth;
    height = bm.bmHeight;
    return copy;
}

}  // namespace

void CaretOwnerDestroyed(HWND hwnd) {
    Caret& c = TheCaret();
    if (c.owner != hwnd) return;
    c.drawn = false;  // its pixels go with the window
    Forget(c);
}

void CaretSuspend(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || c.owner != hwnd) return;
    TakeOff(c);
    c.hidden++;
    c.suspended++;
}

void CaretResume(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || c.owner != hwnd || c.suspended == 0) return;
    c.suspended--;
    if (--c.hidden == 0) Invert(c);
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
    HBITMAP shape = CopyCaretShape(bitmap, width, height);
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || w->threadId != GetCurrentThreadId()) {
        if (shape) DeleteObject(shape);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Caret& c = TheCaret();
    Forget(c);
    c.owner = hwnd;
    c.shape = shape;
    c.width = width > 0 ? width : 1;
    c.height = height > 0 ? height : 1;
    return TRUE;
}

BOOL DestroyCaret() {
    Lock lock(WinLock());
    Window* w = FromHandle(TheCaret().owner);
    if (!w || w->threadId != GetCurrentThreadId()) return FALSE;
    Forget(TheCaret());
    return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || (hwnd && hwnd != c.owner) || c.hidden == 0) return FALSE;
    if (--c.hidden == 0) {
        if (!c.drawn) Invert(c);
        StartBlink(c);
    }
    return TRUE;
}

BOOL HideCaret(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || (hwnd && hwnd != c.owner)) return FALSE;
    TakeOff(c);
    c.hidden++;
    return TRUE;
}

BOOL SetCaretPos(int x, int y) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner) return FALSE;
    if (c.pos.x == x && c.pos.y == y) return TRUE;
    bool was = c.drawn;
    TakeOff(c);
    c.pos = POINT{x, y};
    if (was || c.hidden == 0) {
        Invert(c);
        StartBlink(c);  // a moved caret shows at once and restarts its blink
    }
    return TRUE;
}

BOOL GetCaretPos(LPPOINT point) {
    Lock lock(WinLock());
    if (!point) return FALSE;
    *point = TheCaret().pos;
    return TRUE;
}

UINT GetCaretBlinkTime() {
    Lock lock(WinLock());
    return TheCaret().blink;
}

BOOL SetCaretBlinkTime(UINT milliseconds) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    c.blink = milliseconds;
    // A shown caret takes the new time at once; with blinking off (0 or INFINITE) it stays drawn.
    if (c.owner && FromHandle(c.owner)) {
        KillTimer(c.owner, kBlinkTimer);
        if (c.hidden == 0) {
            if (!c.drawn) Invert(c);
            StartBlink(c);
        }
    }
    return TRUE;
}

}  // extern "C"
