// Focus, activation and enabling: SetFocus with WM_KILLFOCUS/WM_SETFOCUS, activation of
// top-level windows with WM_ACTIVATEAPP/WM_NCACTIVATE/WM_ACTIVATE, and EnableWindow (with
// WM_CANCELMODE and WM_ENABLE) on which modal loops disable their owners.
// Load: a few changes per user action; one UI thread.
#include <algorithm>
#include <vector>

#include "platform/src/win_internal.h"
#include "platform/winsys.h"

namespace kwplat::win {
namespace {

HWND g_focus = nullptr;   // guarded by WinLock
HWND g_active = nullptr;  // guarded by WinLock

}  // namespace

HWND FocusWindow() {
    Lock lock(WinLock());
    return g_focus;
}

void ForgetFocus(Window* w) {
    if (g_focus == w->hwnd) g_focus = nullptr;
    if (g_active == w->hwnd) g_active = nullptr;
}

// The top-level windows of a thread, 'first' leading (WM_ACTIVATEAPP goes to all of them).
static std::vector<HWND> ThreadTopLevels(DWORD thread, HWND first) {
    std::vector<HWND> out;
    if (!thread) return out;
    Lock lock(WinLock());
    if (first) out.push_back(first);
    for (Window* t : TopLevels())
        if (t->threadId == thread && t->hwnd != first && t->created && !t->destroying) out.push_back(t->hwnd);
    return out;
}

// Whether `owner` is `w`'s owner, or its owner's, and so on.
static bool OwnedBy(const Window* w, const Window* owner) {
    for (const Window* o = w->owner; o; o = o->owner)
        if (o == owner) return true;
    return false;
}

void ActivateWindow(HWND newHwnd, int how) {
    HWND old;
    bool oldMin = false, newMin = false;
    DWORD oldThread = 0, newThread = 0;
    {
        Lock lock(WinLock());
        Window* top = FromHandle(newHwnd);
        if (!top) newHwnd = nullptr;
        old = FromHandle(g_active) ? g_active : nullptr;
        if (old == newHwnd) return;
        g_active = newHwnd;
        if (Window* o = FromHandle(old)) oldMin = o->minimized, oldThread = o->threadId;
        if (top) {
            newMin = top->minimized;
            newThread = top->threadId;
            // The activated window comes to the top of its z-order band.
            auto& list = TopLevels();
            list.erase(std::remove(list.begin(), list.end(), top), list.end());
            auto it = list.begin();
            if (!(top->exStyle & WS_EX_TOPMOST))
                while (it != list.end() && ((*it)->exStyle & WS_EX_TOPMOST)) ++it;
            list.insert(it, top);
            // Windows it owns stay above it (a topmost one is above it already).
            std::vector<Window*> owned;
            for (Window* w : list)
                if (w != top && !(w->exStyle & WS_EX_TOPMOST) && OwnedBy(w, top)) owned.push_back(w);
            for (Window* w : owned) list.erase(std::remove(list.begin(), list.end(), w), list.end());
            list.insert(std::find(list.begin(), list.end(), top), owned.begin(), owned.end());
            if (top->owner) top->owner->lastActivePopup = newHwnd;
        }
    }
    // Activation passing between threads tells every top-level window of both threads; the
    // other thread's id rides in lParam.
    const bool threadChange = oldThread != newThread;
    if (old) {
        SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldMin), reinterpret_cast<LPARAM>(newHwnd));
        if (threadChange)
            for (HWND h : ThreadTopLevels(oldThread, IsWindow(old) ? old : nullptr))
                SendMessageA(h, WM_ACTIVATEAPP, FALSE, static_cast<LPARAM>(newThread));
    }
    if (newHwnd && IsWindow(newHwnd) && threadChange)
        for (HWND h : ThreadTopLevels(newThread, newHwnd))
            SendMessageA(h, WM_ACTIVATEAPP, TRUE, static_cast<LPARAM>(oldThread));
    if (newHwnd && IsWindow(newHwnd)) {
        SendMessageA(newHwnd, WM_NCACTIVATE, TRUE, 0);
        SendMessageA(newHwnd, WM_ACTIVATE, MAKEWPARAM(how, newMin), reinterpret_cast<LPARAM>(old));
    } else {
        // Nothing is active: the focus goes too.
        HWND f;
        {
            Lock lock(WinLock());
            f = g_focus;
        }
        if (f) SetFocus(nullptr);
    }
}

namespace {
std::vector<void (*)()>& StateListeners() {
    static std::vector<void (*)()> listeners;  // guarded by WinLock
    return listeners;
}
}  // namespace

void AddWindowStateListener(void (*listener)()) {
    Lock lock(WinLock());
    auto& all = StateListeners();
    if (std::find(all.begin(), all.end(), listener) == all.end()) all.push_back(listener);
}

void WindowStateChanged() {
    std::vector<void (*)()> listeners;
    {
        Lock lock(WinLock());
        listeners = StateListeners();
    }
    for (auto* listener : listeners) listener();
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

HWND SetFocus(HWND hwnd) {
    HWND old;
    {
        Lock lock(WinLock());
        old = FromHandle(g_focus) ? g_focus : nullptr;
        if (hwnd) {
            Window* w = FromHandle(hwnd);
            if (!w || w == Desktop()) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            for (Window* x = w; x; x = x->parent)
                if (x->style & WS_DISABLED) return nullptr;  // a disabled window cannot take the keyboard
        }
    }
    if (hwnd) {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        if (GetActiveWindow() != root) ActivateWindow(root, WA_ACTIVE);
        Lock lock(WinLock());
        old = FromHandle(g_focus) ? g_focus : nullptr;
    }
    if (old == hwnd) return old;
    {
        Lock lock(WinLock());
        g_focus = hwnd;
    }
    if (old) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && IsWindow(hwnd) && FocusWindow() == hwnd)
        SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    Lock lock(WinLock());
    Window* w = FromHandle(g_focus);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old, root;
    {
        Lock lock(WinLock());
        old = g_active;
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        root = Root(w)->hwnd;
    }
    ActivateWindow(root, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    Lock lock(WinLock());
    return FromHandle(g_active) ? g_active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) != nullptr || GetActiveWindow() == hwnd; }

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable && wasDisabled) w->style &= ~static_cast<DWORD>(WS_DISABLED);
    }
    if (enable) {
        if (wasDisabled) SendMessageA(hwnd, WM_ENABLE, TRUE, 0);
        return wasDisabled;
    }
    if (wasDisabled) return TRUE;
    SendMessageA(hwnd, WM_CANCELMODE, 0, 0);  // drags and menus of the window end first
    bool focusInside;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return FALSE;
        w->style |= WS_DISABLED;
        Window* f = FromHandle(g_focus);
        focusInside = f && (f == w || IsDescendant(w, f));
    }
    if (focusInside) SetFocus(nullptr);
    SendMessageA(hwnd, WM_ENABLE, FALSE, 0);
    kwplat::win::WindowStateChanged();
    return FALSE;
}

}  // extern "C"

namespace kwplat {

void WinInjectAppActivation(bool active) {
    static HWND s_leftActive = nullptr;  // UI thread
    if (!active) {
        HWND current = GetActiveWindow();
        if (!current) return;
        s_leftActive = current;
        ActivateWindow(nullptr, WA_INACTIVE);
        return;
    }
    HWND back = s_leftActive;
    s_leftActive = nullptr;
    if (GetActiveWindow() || !back || !IsWindow(back)) return;
    ActivateWindow(back, WA_ACTIVE);
}

}  // namespace kwplat
