// The caret's bookkeeping: one caret per process, owned by a window, with a hide count
// (created hidden), position and blink time. Drawing it is left to its owner's painting.
// Load: edit fields move it on every key press.
#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

struct Caret {
    HWND owner = nullptr;
    int width = 0;
    int height = 0;
    POINT pos{};
    int hidden = 1;
    UINT blink = 530;
};

Caret& TheCaret() {
    static Caret c;
    return c;
}

}  // namespace

void CaretOwnerDestroyed(HWND hwnd) {
    if (TheCaret().owner == hwnd) TheCaret() = Caret{nullptr, 0, 0, {}, 1, TheCaret().blink};
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT blink = TheCaret().blink;
    TheCaret() = Caret{hwnd, width > 0 ? width : 1, height > 0 ? height : 1, {}, 1, blink};
    return TRUE;
}

BOOL DestroyCaret() {
    Lock lock(WinLock());
    Window* w = FromHandle(TheCaret().owner);
    if (!w || w->threadId != GetCurrentThreadId()) return FALSE;
    CaretOwnerDestroyed(TheCaret().owner);
    return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || (hwnd && hwnd != c.owner) || c.hidden == 0) return FALSE;
    c.hidden--;
    return TRUE;
}

BOOL HideCaret(HWND hwnd) {
    Lock lock(WinLock());
    Caret& c = TheCaret();
    if (!c.owner || (hwnd && hwnd != c.owner)) return FALSE;
    c.hidden++;
    return TRUE;
}

BOOL SetCaretPos(int x, int y) {
    Lock lock(WinLock());
    if (!TheCaret().owner) return FALSE;
    TheCaret().pos = POINT{x, y};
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
    TheCaret().blink = milliseconds;
    return TRUE;
}

}  // extern "C"
