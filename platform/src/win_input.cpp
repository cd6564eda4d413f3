// Mouse input: the raw input queue filled by the back ends and by tests, routing of each
// event to a window when it reaches the head (capture, hit testing with HTTRANSPARENT, disabled
// windows, double clicks), the cursor position and clip, capture, mouse-leave tracking and
// WindowFromPoint. Keyboard routing shares the queue; key tables live in win_keys.cpp.
// Load: hundreds of input events per second; one event is in flight at a time, so a window
// that takes capture on a button press gets the moves that follow.
#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {

void KeyRawEvent(const RawEvent& ev, MSG* msg, HWND* target);  // win_keys.cpp
void UpdateThreadKeyState(Queue* q, const MSG& msg);            // win_keys.cpp
BYTE* AsyncKeys();                                              // win_keys.cpp
void ForgetFocus(Window* w);                                    // win_focus.cpp

namespace {

struct InputState {
    std::deque<RawEvent> raw;
    int inFlight = 0;
    bool routing = false;
    POINT cursor{0, 0};
    bool clipped = false;
    RECT clip{};
    HWND capture = nullptr;
    HWND tracked = nullptr;
    HCURSOR cursorShape = nullptr;
    int cursorCount = 0;
    // The last button press, for double clicks.
    HWND lastClickHwnd = nullptr;
    int lastClickButton = -1;
    DWORD lastClickTime = 0;
    POINT lastClickPt{};
};

InputState& In() {
    static auto* s = new InputState();
    return *s;
}

constexpr DWORD kDoubleClickTime = 500;
constexpr int kDoubleClickHalf = 2;  // the double-click box is 4 pixels wide and high

POINT ClampCursor(POINT p) {
    SIZE s = TheBackend().ScreenSize();
    RECT box{0, 0, s.cx, s.cy};
    if (In().clipped) box = RcIntersect(box, In().clip);
    if (RcEmpty(box)) return p;
    p.x = std::clamp<LONG>(p.x, box.left, box.right - 1);
    p.y = std::clamp<LONG>(p.y, box.top, box.bottom - 1);
    return p;
}

// Windows under a screen point in the order a hit test tries them: within each sibling list
// from the top of the z-order down, a window's children before the window itself.
void Candidates(const std::vector<Window*>& siblings, POINT screen, std::vector<HWND>& out) {
    for (Window* s : siblings) {
        if (!(s->style & WS_VISIBLE) || s->minimized) continue;
        if (!RcContains(ScreenRect(s), screen) || !InShape(s, screen)) continue;
        if (s->parent && (s->style & WS_DISABLED)) continue;  // disabled children let the parent have it
        POINT co = ClientOrigin(s);
        RECT client{co.x, co.y, co.x + (s->client.right - s->client.left), co.y + (s->client.bottom - s->client.top)};
        if (RcContains(client, screen)) Candidates(s->children, screen, out);
        out.push_back(s->hwnd);
    }
}

UINT ButtonMsg(int button, bool down) {
    static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static const UINT ups[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    return down ? downs[button] : ups[button];
}

WPARAM MouseKeys() {
    BYTE* k = AsyncKeys();
    WPARAM w = 0;
    if (k[VK_LBUTTON] & 0x80) w |= MK_LBUTTON;
    if (k[VK_RBUTTON] & 0x80) w |= MK_RBUTTON;
    if (k[VK_MBUTTON] & 0x80) w |= MK_MBUTTON;
    if (k[VK_SHIFT] & 0x80) w |= MK_SHIFT;
    if (k[VK_CONTROL] & 0x80) w |= MK_CONTROL;
    return w;
}

void Deliver(HWND target, const MSG& msg) {
    Lock lock(WinLock());
    Window* w = FromHandle(target);
    if (!w || !w->queue) return;
    UINT bit = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ? QS_KEY
               : (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) ? QS_MOUSEMOVE
                                                                                : QS_MOUSEBUTTON;
    std::lock_guard<std::mutex> wl(WaitLock());
    MSG m = msg;
    m.hwnd = target;
    w->queue->input.push_back(m);
    In().inFlight++;
    w->queue->Signal(bit);
}

// Routes one mouse event: answers the target and fills the message (false: nobody gets it).
bool RouteMouse(const RawEvent& ev, MSG* msg, HWND* target) {
    POINT pt;
    HWND capture;
    {
        Lock lock(WinLock());
        In().cursor = ClampCursor(ev.pt);
        pt = In().cursor;
        TheBackend().CursorMoved(pt);
        BYTE* k = AsyncKeys();
        static const int vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
        if (ev.kind == RawKind::ButtonDown) k[vks[ev.button]] = static_cast<BYTE>((k[vks[ev.button]] ^ 1) | 0x80);
        if (ev.kind == RawKind::ButtonUp) k[vks[ev.button]] &= 0x7F;
        capture = FromHandle(In().capture) ? In().capture : nullptr;
    }
    LRESULT hit = HTNOWHERE;
    HWND under = WindowFromPoint(pt);
    if (under) {
        bool own;
        {
            Lock lock(WinLock());
            Window* u = FromHandle(under);
            own = u && u->threadId == GetCurrentThreadId();
            if (!own && u) hit = DefaultHitTest(u, pt);
        }
        if (own) hit = SendMessageA(under, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    }
    {
        // Mouse-leave: the tracked window no longer has the cursor over its client area.
        Lock lock(WinLock());
        HWND tracked = In().tracked;
        if (tracked && (under != tracked || hit != HTCLIENT)) {
            In().tracked = nullptr;
            Post(tracked, WM_MOUSELEAVE, 0, 0);
        }
    }
    *target = capture ? capture : under;
    if (!*target) return false;
    if (capture) hit = HTCLIENT;
    Lock lock(WinLock());
    Window* w = FromHandle(*target);
    if (!w) return false;
    if (!capture && (Root(w)->style & WS_DISABLED)) return false;  // a disabled (modal-blocked) window
    UINT m = ev.kind == RawKind::MouseMove ? WM_MOUSEMOVE
             : ev.kind == RawKind::Wheel   ? WM_MOUSEWHEEL
                                           : ButtonMsg(ev.button, ev.kind == RawKind::ButtonDown);
    WPARAM keys = MouseKeys();
    msg->time = ev.time;
    msg->pt = pt;
    if (m == WM_MOUSEWHEEL) {
        // The wheel goes to the focus window when there is one on this target's thread.
        if (Window* f = FromHandle(FocusWindow()); f && f->threadId == w->threadId) *target = f->hwnd;
        msg->message = m;
        msg->wParam = MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(static_cast<SHORT>(ev.wheel)));
        msg->lParam = MAKELPARAM(pt.x, pt.y);
        return true;
    }
    if (ev.kind == RawKind::ButtonDown) {
        InputState& s = In();
        // Double clicks on the frame (caption, system menu box) come whatever the class style.
        bool dbl = ((w->cls->style & CS_DBLCLKS) || hit != HTCLIENT) && s.lastClickHwnd == *target && s.lastClickButton == ev.button &&
                   ev.time - s.lastClickTime <= kDoubleClickTime && std::abs(pt.x - s.lastClickPt.x) <= kDoubleClickHalf &&
                   std::abs(pt.y - s.lastClickPt.y) <= kDoubleClickHalf;
        if (dbl) {
            m += 2;  // WM_xBUTTONDBLCLK follows WM_xBUTTONUP
            s.lastClickHwnd = nullptr;
        } else {
            s.lastClickHwnd = *target;
            s.lastClickButton = ev.button;
            s.lastClickTime = ev.time;
            s.lastClickPt = pt;
        }
    }
    if (hit == HTCLIENT) {
        POINT co = ClientOrigin(w);
        msg->message = m;
        msg->wParam = keys;
        msg->lParam = MAKELPARAM(pt.x - co.x, pt.y - co.y);
    } else {
        msg->message = m - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        msg->wParam = static_cast<WPARAM>(hit);
        msg->lParam = MAKELPARAM(pt.x, pt.y);
    }
    return true;
}

}  // namespace

void InputDropped(int count) {
    Lock lock(WinLock());
    In().inFlight -= count;
    if (In().inFlight < 0) In().inFlight = 0;
}

void QueueRawInput(const RawEvent& ev) {
    {
        Lock lock(WinLock());
        auto& raw = In().raw;
        // Consecutive moves collapse into the latest, as a busy window would see them.
        if (ev.kind == RawKind::MouseMove && !raw.empty() && raw.back().kind == RawKind::MouseMove)
            raw.back() = ev;
        else
            raw.push_back(ev);
    }
    RouteRawInput();
}

void RouteRawInput() {
    for (;;) {
        RawEvent ev;
        {
            Lock lock(WinLock());
            InputState& s = In();
            if (s.routing || s.inFlight > 0 || s.raw.empty()) return;
            s.routing = true;
            ev = s.raw.front();
            s.raw.pop_front();
        }
        MSG msg{};
        HWND target = nullptr;
        bool ok;
        if (ev.kind == RawKind::KeyDown || ev.kind == RawKind::KeyUp) {
            Lock lock(WinLock());
            KeyRawEvent(ev, &msg, &target);
            msg.pt = In().cursor;
            ok = target != nullptr;
        } else {
            ok = RouteMouse(ev, &msg, &target);
        }
        if (ok) Deliver(target, msg);
        Lock lock(WinLock());
        In().routing = false;
    }
}

void HardwareMessageTaken(Queue* q, MSG& msg, bool remove) {
    if (!remove) return;
    UpdateThreadKeyState(q, msg);
    // F1 is followed by the help key message, once the key-down itself has been taken.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1) PostMessageA(msg.hwnd, WM_KEYF1, 0, 0);
    // The next event is routed when this thread next looks at its queue, after it has handled
    // this one: a window that takes capture on a press gets the moves that follow.
    InputDropped(1);
}

bool PrepareInputMessage(Queue*, MSG& msg) {
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) return true;
    bool client = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    LRESULT hit = client ? HTCLIENT : static_cast<LRESULT>(msg.wParam);
    UINT plain = client ? msg.message : msg.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE;
    HWND root = nullptr;
    bool captured, activate = false;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(msg.hwnd);
        if (!w) return false;
        captured = In().capture != nullptr;
        Window* r = Root(w);
        root = r->hwnd;
        bool down = plain == WM_LBUTTONDOWN || plain == WM_RBUTTONDOWN || plain == WM_MBUTTONDOWN;
        activate = down && GetActiveWindow() != root && !(r->exStyle & WS_EX_NOACTIVATE);
    }
    if (!captured && plain != WM_MOUSEWHEEL)
        SendMessageA(msg.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg.hwnd), MAKELPARAM(hit, plain));
    if (activate) {
        LRESULT r = SendMessageA(msg.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root), MAKELPARAM(hit, plain));
        if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) ActivateWindow(root, WA_CLICKACTIVE);
        if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return false;
    }
    return IsWindow(msg.hwnd) != FALSE;
}

POINT CursorPos() {
    Lock lock(WinLock());
    return In().cursor;
}

HWND CaptureWindow() {
    Lock lock(WinLock());
    return In().capture;
}

void ForgetWindowInput(Window* w) {
    InputState& s = In();
    if (s.capture == w->hwnd) s.capture = nullptr;
    if (s.tracked == w->hwnd) s.tracked = nullptr;
    if (s.lastClickHwnd == w->hwnd) s.lastClickHwnd = nullptr;
    ForgetFocus(w);
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

HWND WindowFromPoint(POINT point) {
    std::vector<HWND> candidates;
    {
        Lock lock(WinLock());
        Candidates(TopLevels(), point, candidates);
    }
    for (HWND h : candidates) {
        bool own;
        {
            Lock lock(WinLock());
            Window* w = FromHandle(h);
            if (!w) continue;
            own = w->threadId == GetCurrentThreadId();
            if (!own) return h;  // another thread's window is taken as it stands
        }
        if (SendMessageA(h, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)) != HTTRANSPARENT) return h;
    }
    return nullptr;
}

HWND SetCapture(HWND hwnd) {
    HWND old;
    {
        Lock lock(WinLock());
        if (!FromHandle(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = In().capture;
        In().capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old)) SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        Lock lock(WinLock());
        old = In().capture;
        In().capture = nullptr;
    }
    if (old && IsWindow(old)) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    Lock lock(WinLock());
    Window* w = FromHandle(In().capture);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* t) {
    if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (t->dwFlags & TME_QUERY) {
        Lock lock(WinLock());
        t->dwFlags = In().tracked ? TME_LEAVE : 0;
        t->hwndTrack = In().tracked;
        t->dwHoverTime = 0;
        return TRUE;
    }
    if (t->dwFlags & TME_CANCEL) {
        Lock lock(WinLock());
        if ((t->dwFlags & TME_LEAVE) && In().tracked == t->hwndTrack) In().tracked = nullptr;
        return TRUE;
    }
    if (!(t->dwFlags & TME_LEAVE)) return TRUE;
    if (!IsWindow(t->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The cursor is already elsewhere: the leave is posted at once.
    POINT pt = CursorPos();
    HWND under = WindowFromPoint(pt);
    LRESULT hit = under == t->hwndTrack ? SendMessageA(under, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)) : HTNOWHERE;
    Lock lock(WinLock());
    if (under != t->hwndTrack || hit != HTCLIENT) {
        if (In().tracked == t->hwndTrack) In().tracked = nullptr;
        Post(t->hwndTrack, WM_MOUSELEAVE, 0, 0);
    } else {
        In().tracked = t->hwndTrack;
    }
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    *point = CursorPos();
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    RawEvent ev;
    ev.kind = RawKind::MouseMove;
    ev.pt = POINT{x, y};
    ev.time = GetTickCount();
    {
        Lock lock(WinLock());
        const POINT to = ClampCursor(ev.pt);
        // A display that cannot move the pointer leaves it, and says so.
        if (!TheBackend().WarpCursor(to)) return FALSE;
        In().cursor = to;
        TheBackend().CursorMoved(In().cursor);
        ev.pt = In().cursor;
    }
    QueueRawInput(ev);  // the window under the new position sees a move, as with a real mouse
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    Lock lock(WinLock());
    if (rect && !RcEmpty(*rect)) {
        In().clipped = true;
        In().clip = *rect;
        In().cursor = ClampCursor(In().cursor);
        TheBackend().CursorClipChanged(&In().clip);
    } else {
        In().clipped = false;
        TheBackend().CursorClipChanged(nullptr);
    }
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (!rect) return FALSE;
    Lock lock(WinLock());
    SIZE s = TheBackend().ScreenSize();
    *rect = In().clipped ? In().clip : RECT{0, 0, s.cx, s.cy};
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    Lock lock(WinLock());
    HCURSOR old = In().cursorShape;
    In().cursorShape = cursor;
    if (old != cursor) TheBackend().CursorShapeChanged(cursor);
    return old;
}

HCURSOR GetCursor() {
    Lock lock(WinLock());
    return In().cursorShape;
}

int ShowCursor(BOOL show) {
    Lock lock(WinLock());
    return show ? ++In().cursorCount : --In().cursorCount;
}

UINT GetDoubleClickTime() { return kDoubleClickTime; }

}  // extern "C"
