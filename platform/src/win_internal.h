// Private state of the window manager: window and class records, per-thread message queues,
// the raw input queue, rectangle lists for update regions, and the glue between the units
// (win_*.cpp). Nothing outside platform/src includes it.
// Locking: WinLock() (recursive) guards windows, classes, input state and the raw queue;
// queue contents are guarded by WaitLock() so that message waits can test them. Order:
// WinLock before WaitLock. Neither is held while a window procedure runs.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/gdi_surface.h"
#include "platform/sync.h"
#include "platform/waitable.h"
#include "platform/window.h"

namespace kwplat::win {

std::recursive_mutex& WinLock();
using Lock = std::lock_guard<std::recursive_mutex>;

// ---- Rectangles and rectangle lists (update regions) ---------------------------------------
inline bool RcEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline RECT RcMake(LONG l, LONG t, LONG r, LONG b) { return RECT{l, t, r, b}; }
inline RECT RcIntersect(const RECT& a, const RECT& b) {
    RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
           a.bottom < b.bottom ? a.bottom : b.bottom};
    if (RcEmpty(r)) r = RECT{0, 0, 0, 0};
    return r;
}
inline RECT RcOffset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
inline bool RcContains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Non-overlapping rectangles; empty list = empty region.
using RectList = std::vector<RECT>;
void RlAdd(RectList& list, const RECT& r);       // union
void RlSubtract(RectList& list, const RECT& r);  // difference
RectList RlIntersect(const RectList& list, const RECT& r);
RECT RlBounds(const RectList& list);
void RlOffset(RectList& list, LONG dx, LONG dy);

// ---- Classes and windows -------------------------------------------------------------------
struct WndClass {
    std::string name;  // as registered; compared without case
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSm = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCSTR menuName = nullptr;
    std::vector<BYTE> extra;
    int windows = 0;  // live windows of the class (unregistering waits for none)
};

struct Queue;

struct Window {
    HWND hwnd = nullptr;
    WndClass* cls = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    Window* parent = nullptr;  // null for a top-level window
    Window* owner = nullptr;
    std::vector<Window*> children;  // z-order, topmost first
    RECT rect{};                    // window rectangle in the parent's client coordinates (screen for top-level)
    RECT client{};                  // client rectangle relative to the window rectangle's top-left
    std::string text;
    std::map<std::string, HANDLE> props;  // keys folded to lower case
    std::vector<BYTE> extra;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;  // child id (GWLP_ID) or the menu of a top-level window
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    Queue* queue = nullptr;
    DWORD threadId = 0;

    RectList update;  // client coordinates
    bool erasePending = false;
    bool ncPaintPending = false;
    bool internalPaint = false;

    bool created = false;     // WM_NCCREATE accepted
    bool destroying = false;  // DestroyWindow under way
    bool minimized = false;
    bool maximized = false;
    RECT normalRect{};
    HWND lastActivePopup = nullptr;

    // Top-level windows only: the backing surface of the whole window rectangle (its pixels in
    // the surface's store).
    Surface surface{nullptr, 0, 0, 0};
    void* native = nullptr;  // the back end's record
    bool dirty = false;      // drawn since the back end last presented it
    // SetWindowRgn: the part of the window rectangle that shows and takes the mouse (window
    // coordinates); unshaped windows have all of it.
    bool shaped = false;
    std::vector<RECT> shape;
};
// Whether a screen point lies in the window's shape (true for an unshaped window).
bool InShape(Window* w, POINT screen);

WndClass* FindClass(LPCSTR name);  // with WinLock held
void RegisterSystemClasses();      // the dialog and control classes, once per process
// A control class of the system, registered (by the function given) before the first lookup.
void AddBuiltinClass(void (*registrar)());

// The live window for a handle (null for stale or foreign values). With WinLock held.
Window* FromHandle(HWND hwnd);
Window* Desktop();
std::vector<Window*>& TopLevels();  // z-order, topmost first
Window* Root(Window* w);            // the top-level ancestor (itself for a top-level window)
bool IsDescendant(Window* ancestor, Window* w);
POINT ClientOrigin(Window* w);  // screen position of the client area's top-left
POINT WindowOrigin(Window* w);  // screen position of the window rectangle's top-left
RECT ScreenRect(Window* w);
bool ReallyVisible(Window* w);

// Sends a message to a window's procedure from the window's own thread or across threads.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the procedure directly (the caller is on the window's thread).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts to a window's queue; false for a dead window.
bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Message queues ------------------------------------------------------------------------
struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;       // replied (guarded by WaitLock)
    bool abandoned = false;  // the sender stopped waiting (timeout); nobody to reply to
    bool notify = false;     // SendNotifyMessage: no reply wanted
    Queue* sender = nullptr;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period = 0;
    ULONGLONG due = 0;  // GetTickCount64 time
    TIMERPROC proc = nullptr;
};

// A thread's message queue. Waitable so that MsgWaitForMultipleObjects can wait on it with
// kernel objects: it is signalled when new input of the waiting thread's mask has arrived,
// or when the reply that the thread waits for in SendMessage has come.
struct Queue : public Waitable {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<MSG> input;  // routed mouse and keyboard messages
    std::deque<std::shared_ptr<SentMessage>> inbound;
    std::vector<std::shared_ptr<SentMessage>> serving;  // sends being handled, innermost last
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    UINT changeBits = 0;  // QS_* arrived since the thread last looked at its queue
    // The waiting thread's condition (only the owner waits on its queue).
    UINT waitMask = 0;
    bool waitAvailable = false;  // MWMO_INPUTAVAILABLE: present input counts, not only new input
    SentMessage* awaited = nullptr;

    MSG last{};  // the last message retrieved (GetMessagePos/Time)
    BYTE keyState[256] = {};

    bool IsSignalledFor(DWORD threadId) const override;
    bool Acquire(const WaitingThread&) override { return false; }
    UINT StatusBits() const;  // QS_* present now (without paint)
    void Signal(UINT bits);   // with WaitLock held: new arrival
};

// The calling thread's queue (created on first use) or the queue of another thread (null when
// that thread has none).
Queue* CurrentQueue();
Queue* QueueOf(DWORD threadId);  // with WinLock held

// Serves every pending incoming send of the calling thread.
void ServeInbound(Queue* q);
// Wakes the queue's thread because something arrived (with neither lock held).
void SignalQueue(Queue* q, UINT bits);

// ---- Timers, painting ------------------------------------------------------------------------
bool TakeDueTimer(Queue* q, HWND filter, bool remove, MSG* out);  // with WaitLock held
ULONGLONG NextTimerDue(Queue* q);                                 // with WaitLock held; ~0 when none
void RemoveWindowTimers(Queue* q, HWND hwnd);
HWND FindPaintWindow(Queue* q, HWND filter);  // with WinLock held
bool NeedsPaint(Window* w);
void MarkPaintChanged(Window* w);  // with WinLock held: wakes its thread for QS_PAINT
void InvalidateClient(Window* w, const RectList& rects, bool erase, bool children);
// Part of a parent's client area (its coordinates) was uncovered: repaint it and what lies there.
void ExposeArea(Window* parent, const RECT& rect);

// ---- Drawing surfaces and DCs ----------------------------------------------------------------
void EnsureSurface(Window* top);
RectList VisibleClientRects(Window* w, bool clientOnly);  // in the root surface's coordinates
HDC OpenDC(Window* w, bool client, const RectList* limitClient);
void CloseDC(HDC dc);
Window* WindowOfDC(HDC dc);
void RefreshOpenDCs();
void MarkDirty(Window* w);
// The client area's origin and visible part in the root surface's coordinates.
void ClientSurfaceArea(Window* w, POINT* origin, RectList* clip);
// The caret's pixels: taken off before a window's pixels move or are repainted, put back after.
void CaretSuspend(HWND hwnd);
void CaretResume(HWND hwnd);
// Window scroll bars (WS_HSCROLL / WS_VSCROLL) in the non-client area: drawn with the frame,
// tracked from DefWindowProc's WM_NCLBUTTONDOWN. Built by the scroll bar unit.
void PaintWindowScrollBars(Window* w);
void TrackWindowScrollBar(HWND hwnd, int hit, POINT screen);
void ForgetWindowScrollBars(HWND hwnd);  // with WinLock held: the window is freed
void PaintNonClient(Window* w, bool active);
void FillBackground(Window* w, HDC dc, const RECT& rect);  // DefWindowProc's WM_ERASEBKGND
COLORREF SysColor(int index);

// ---- Input --------------------------------------------------------------------------------
enum class RawKind { MouseMove, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp };
struct RawEvent {
    RawKind kind = RawKind::MouseMove;
    POINT pt{};     // screen position
    int button = 0; // 0 left, 1 right, 2 middle
    int wheel = 0;  // multiples of WHEEL_DELTA
    UINT vk = 0;
    UINT scan = 0;
    bool extended = false;
    DWORD time = 0;
};
void QueueRawInput(const RawEvent& ev);  // from a back end or a test
void RouteRawInput();                    // routes waiting raw events while none is in flight
void HardwareMessageTaken(Queue* q, MSG& msg, bool remove);  // post-processing of a taken input message
bool PrepareInputMessage(Queue* q, MSG& msg);                 // WM_SETCURSOR, activation: false = eaten
POINT CursorPos();
void ForgetWindowInput(Window* w);  // a window dies: capture, focus, tracking
void ActivateWindow(HWND top, int how);  // null: nothing active
// Listeners told, on the thread that made the change, that a window was hidden or disabled (a
// modal window disables its owner): tooltips check whether their tool still shows.
void AddWindowStateListener(void (*listener)());
void WindowStateChanged();
HWND FocusWindow();
HWND CaptureWindow();
void CaretOwnerDestroyed(HWND hwnd);

// ---- Non-client area -------------------------------------------------------------------------
void NonClientInsets(DWORD style, DWORD exStyle, RECT* insets);  // left, top, right, bottom widths
LRESULT DefaultHitTest(Window* w, POINT screen);
// The parts of a caption, in window coordinates: the close box, the maximise (or restore) box,
// the minimise box and the system menu's icon. False when the window has no such part (a
// window with WS_MINIMIZEBOX or WS_MAXIMIZEBOX shows both boxes and the icon; a box the style
// lacks is drawn inactive and does nothing).
enum class CaptionPart { Close, Maximize, Minimize, SysMenu };
bool CaptionPartRect(const Window* w, CaptionPart part, RECT* out);
// The tracking limits of a window: defaults from the screen, then WM_GETMINMAXINFO.
MINMAXINFO TrackLimits(HWND hwnd);
// The modal move/size loop of SC_MOVE / SC_SIZE (win_sizemove.cpp).
void RunSizeMoveLoop(HWND hwnd, UINT command, POINT anchor);
constexpr int kCaptionHeight = 20;
constexpr int kBorder = 1;
constexpr int kFrame = 4;
constexpr int kDlgFrame = 3;
constexpr int kEdge = 2;
constexpr int kScrollBarSize = 16;  // SM_CXVSCROLL, SM_CYHSCROLL

// ---- Cursor shapes -------------------------------------------------------------------------
struct CursorImage {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    std::vector<uint32_t> argb;  // rows top-down, straight (not premultiplied) alpha
};
// The system cursor id (32512 ...) a handle stands for, 0 for a resource cursor or no cursor.
WORD SystemCursorId(HCURSOR cursor);
// A resource cursor's picture; false for system cursors, unknown handles and unusable data.
bool CursorPicture(HCURSOR cursor, CursorImage& out);

// ---- Back ends -----------------------------------------------------------------------------
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    virtual SIZE ScreenSize() const = 0;
    // With WinLock held.
    virtual void TopLevelShown(Window* top) = 0;
    virtual void TopLevelHidden(Window* top) = 0;
    virtual void TopLevelChanged(Window* top) = 0;  // moved, resized, retitled
    virtual void Present(Window* top) = 0;
    virtual void CursorMoved(POINT screen) = 0;
    virtual void CursorShapeChanged(HCURSOR) {}  // SetCursor; null hides the pointer
    // SetCursorPos: moves the system pointer there; false when the display cannot (a Wayland
    // session lets no program move the pointer).
    virtual bool WarpCursor(POINT) { return true; }
    // ClipCursor: keeps the system pointer inside the clip (null: anywhere).
    virtual void CursorClipChanged(const RECT*) {}
    // Without locks: turns the native events that arrived into raw input. Answers the longest
    // the calling thread may block before pumping again (INFINITE when events need no pump).
    virtual DWORD Pump() = 0;
    // The desktop's clipboard text (UTF-8), for back ends that share one; without locks.
    virtual bool DesktopTextGet(std::string&) { return false; }
    virtual void DesktopTextSet(const std::string&) {}
    // The native window that shows a top-level window, for native child windows: the
    // display connection and the window id; false for back ends without native windows.
    virtual bool NativeTopLevel(Window*, void** /*display*/, unsigned long* /*window*/) { return false; }
};
Backend& TheBackend();

// Longest wait a thread may block in before polling the back end again.
DWORD PumpBackend();

}  // namespace kwplat::win
