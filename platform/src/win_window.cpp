// Window records: the handle table, CreateWindowExA with its creation messages, DestroyWindow
// with the destruction order over owned windows and children, the window tree, window longs,
// text and properties. Position and visibility changes live in win_pos.cpp.
// Load: tens to a few hundred windows; lookups on every message.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/src/win_internal.h"

namespace kwplat::clip {
void WindowDestroyed(HWND hwnd);
}

namespace kwplat::win {

WndClass* FindClass(LPCSTR name);

namespace {

// Every Window this file creates is entered here under its handle, and other code reaches it
// through FromHandle. The table has no lock of its own, so the calls below use it while WinLock is
// held.
struct HandleTable {
    std::unordered_map<UINT_PTR, Window*> live;
    UINT_PTR next = 0x10010;  // handle values are never reused, so a stale handle stays invalid
};

// The table is allocated on first use and not deleted, so window calls made during static
// destruction still find it.
HandleTable& Handles() {
    static auto* table = new HandleTable();
    return *table;
}

// Values rise by 4 from 0x10010: the first record gets 0x10010, the next 0x10014. The record is
// findable as soon as this returns, even before it is linked into the tree.
HWND NewHandle(Window* w) {
    auto& t = Handles();
    UINT_PTR v = t.next;
    t.next += 4;
    t.live[v] = w;
    return reinterpret_cast<HWND>(v);
}

// Builds the key under which SetPropA, GetPropA and RemovePropA store a property. An integer atom
// becomes "#" plus its decimal value and a string is lowercased, so "Icon" and "ICON" meet in one
// entry, and so do the atom 5 and the string "#5".
std::string FoldKey(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return std::string("#").append(std::to_string(LOWORD(reinterpret_cast<ULONG_PTR>(name))));
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A null parent means top-level, and such a window sits in the desktop's child list. The parent
// pointer picks the list to search, so unlink before changing it, as SetParent does.
void Unlink(Window* w) {
    auto& siblings = w->parent ? w->parent->children : TopLevels();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
}

// Places a new top-level window above the others (below topmost ones unless it is topmost).
void LinkTopLevel(Window* w) {
    // The front of the list is the top of the stacking order, with topmost windows kept together
    // ahead of the rest. With [T1, T2, A] a plain window B gives [T1, T2, B, A], while a topmost
    // one goes in front of T1.
    auto& list = TopLevels();
    auto it = list.begin();
    if (!(w->exStyle & WS_EX_TOPMOST))
        while (it != list.end() && ((*it)->exStyle & WS_EX_TOPMOST)) ++it;
    list.insert(it, w);
}

// Appends a window before its children, which gives DestroyTree parents first when read forwards
// and children first when read backwards. Handles are stored instead of pointers because a
// callback may free a window before its turn comes.
void CollectPreOrder(Window* w, std::vector<HWND>& out) {
    out.push_back(w->hwnd);
    for (Window* c : w->children) CollectPreOrder(c, out);
}

// Removes the record from every place that can lead to it before deleting it: the sibling list,
// the owner links of top-level windows, the handle table. Parent pointers in remaining children
// are not cleared, so callers free the children first.
void FreeWindow(Window* w) {
    Lock lock(WinLock());
    Unlink(w);
    if (w->parent == nullptr) TheBackend().TopLevelHidden(w);
    for (Window* top : TopLevels())
        if (top->owner == w) top->owner = nullptr;
    Handles().live.erase(reinterpret_cast<UINT_PTR>(w->hwnd));
    w->cls->windows--;
    delete w;
}

}  // namespace

// The lock is recursive because locked code calls functions that lock again: DestroyTree holds it
// when it calls FreeWindow, for example. Window procedures and enumeration callbacks here are
// called after it has been released.
std::recursive_mutex& WinLock() {
    static auto* lock = new std::recursive_mutex();  // lives until exit: late threads may post
    return *lock;
}

// The desktop is a record of its own with a handle and a child list, built on first use with the
// screen size of that moment. Top-level windows hold a null parent instead of pointing to it, so
// upward walks stop before reaching it.
Window* Desktop() {
    static Window* desk = [] {
        auto* w = new Window();
        static WndClass deskClass;
        deskClass.name = "#32769";
        w->cls = &deskClass;
        w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
        w->hwnd = NewHandle(w);
        SIZE s = TheBackend().ScreenSize();
        w->rect = RECT{0, 0, s.cx, s.cy};
        w->client = w->rect;
        return w;
    }();
    return desk;
}

std::vector<Window*>& TopLevels() { return Desktop()->children; }

// Answers null for a null, unknown or destroyed handle. The pointer is good only while WinLock
// stays held; after the lock is dropped or a procedure has run, look the handle up again, as
// CreateWindowExA does between its messages.
Window* FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& live = Handles().live;
    auto it = live.find(reinterpret_cast<UINT_PTR>(hwnd));
    return it == live.end() ? nullptr : it->second;
}

// Stops at the window whose parent is null: a top-level window, or the desktop when that was
// passed in. Null in gives null out.
Window* Root(Window* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

// The search starts at the parent, so a window is not its own descendant. Nor does a top-level
// window count as a descendant of the desktop, because its parent pointer is null.
bool IsDescendant(Window* ancestor, Window* w) {
    for (Window* p = w ? w->parent : nullptr; p; p = p->parent)
        if (p == ancestor) return true;
    return false;
}

// Works with ClientOrigin by mutual recursion, since a child's rect is relative to its parent's
// client area. For a top-level window at (100, 50) whose client area starts at (4, 23), a child at
// (10, 10) lands on screen at (114, 83).
POINT WindowOrigin(Window* w) {
    POINT p{w->rect.left, w->rect.top};
    if (w->parent) {
        POINT o = ClientOrigin(w->parent);
        p.x += o.x;
        p.y += o.y;
    }
    return p;
}

// The client rect is stored relative to the window's own corner, so it is added to the window's
// origin. The desktop's client area starts at the screen origin.
POINT ClientOrigin(Window* w) {
    if (w == Desktop()) return POINT{0, 0};
    POINT p = WindowOrigin(w);
    return POINT{p.x + w->client.left, p.y + w->client.top};
}

RECT ScreenRect(Window* w) {
    POINT o = WindowOrigin(w);
    return RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
}

// Stricter than IsWindowVisible: a minimized window anywhere on the way up hides what is inside
// it, too. Pass a real window, as a null one answers true.
bool ReallyVisible(Window* w) {
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE) || w->minimized) return false;
    return true;
}

// Computes how far the frame reaches into the window on each side. One base edge is chosen, with
// the sizing frame winning over the dialog frame and that over the plain border; the
// extended-style edges are then added to it.
void NonClientInsets(DWORD style, DWORD exStyle, RECT* in) {
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = kFrame;
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = kDlgFrame;
    else if (style & WS_BORDER)
        edge = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE) edge += kEdge;
    if (exStyle & WS_EX_STATICEDGE) edge += kBorder;
    in->left = in->right = in->bottom = edge;
    // WS_CAPTION consists of two bits, so both must be present before a title bar is counted; one
    // alone is just a border or a dialog frame. With a caption, a dialog frame and WS_VSCROLL, top
    // is kDlgFrame + kCaptionHeight and right is kDlgFrame + kScrollBarSize.
    in->top = edge + ((style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0);
    if (style & WS_VSCROLL) in->right += kScrollBarSize;
    if (style & WS_HSCROLL) in->bottom += kScrollBarSize;
}

// Sends WM_DESTROY over the tree, parents first, then WM_NCDESTROY, children first, and frees
// the records. Each step re-checks the handle: a procedure may destroy windows itself.
static void DestroyTree(HWND hwnd) {
    // The tree is captured once, under the lock. The messages are then sent from this list without
    // the lock, whatever the procedures do to the tree meanwhile.
    std::vector<HWND> order;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return;
        CollectPreOrder(w, order);
        for (HWND h : order) {
            Window* x = FromHandle(h);
            // Set on the whole tree before the first message goes out, so a procedure that calls
            // DestroyWindow on one of these windows gets TRUE at once and does not start a second
            // teardown. The lookup cannot fail here, as the lock has been held since the handles
            // were collected.
            x->destroying = true;
            ForgetWindowInput(x);
            // This takes WaitLock while WinLock is held. Keep that order wherever both are needed,
            // since the opposite order on another thread could deadlock.
            RemoveWindowTimers(x->queue, h);
        }
    }
    for (HWND h : order) {
        bool alive;
        {
            Lock lock(WinLock());
            alive = FromHandle(h) != nullptr;
        }
        if (alive) kwplat::clip::WindowDestroyed(h);  // a clipboard owner renders what it announced
        if (alive) CallProc(h, WM_DESTROY, 0, 0);
    }
    // Reading the list backwards frees children before parents. If A contains B and B contains C,
    // the order is A, B, C and this loop handles C, B, A, so FreeWindow can still follow each
    // parent pointer.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        bool alive;
        {
            Lock lock(WinLock());
            alive = FromHandle(*it) != nullptr;
        }
        if (!alive) continue;
        CallProc(*it, WM_NCDESTROY, 0, 0);
        Lock lock(WinLock());
        // Looked up once more because the WM_NCDESTROY procedure ran unlocked and may have removed
        // the record. Caret and scroll bar state goes first, while the handle still resolves.
        if (Window* x = FromHandle(*it)) {
            CaretOwnerDestroyed(*it);
            ForgetWindowScrollBars(*it);
            FreeWindow(x);
        }
    }
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parentHandle, HMENU menu, HINSTANCE instance, LPVOID param) {
    // The calling thread's queue becomes the window's queue and its thread the owner;
    // DestroyWindow later accepts only that thread.
    Queue* queue = CurrentQueue();
    HWND hwnd = nullptr;
    CREATESTRUCTA cs{};
    {
        Lock lock(WinLock());
        WndClass* cls = FindClass(className);
        if (!cls) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        Window* parent = nullptr;
        Window* owner = nullptr;
        // HWND_MESSAGE is treated as no parent at all: without WS_CHILD the result is a top-level
        // window, with it the call fails below.
        if (parentHandle == HWND_MESSAGE) parentHandle = nullptr;
        if (parentHandle) {
            Window* p = FromHandle(parentHandle);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // The same handle argument means a parent for WS_CHILD and an owner otherwise. An
            // owner is raised to its root, so naming a button inside dialog D makes D the owner.
            // The desktop counts as neither and leaves the pointer null.
            if (style & WS_CHILD)
                parent = p == Desktop() ? nullptr : p;
            else
                owner = Root(p) == Desktop() ? nullptr : Root(p);
        } else if (style & WS_CHILD) {
            SetLastError(1406);  // a child window needs a parent
            return nullptr;
        }
        // Reached with no parent when there is none or when it is the desktop. Clearing the bit in
        // the local copy matters: the creation structure, the size-limit step and the final
        // ShowWindow choice all read it.
        if (!parent) style &= ~static_cast<DWORD>(WS_CHILD);

        auto* w = new Window();
        w->cls = cls;
        cls->windows++;
        // The record starts hidden even when the caller asked for WS_VISIBLE. The local style
        // keeps the request, and ShowWindow carries it out once the creation messages have
        // succeeded.
        w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
        // Top-level windows always clip their siblings; overlapped ones carry a caption.
        if (!parent) {
            w->style |= WS_CLIPSIBLINGS;
            if (!(style & WS_POPUP)) w->style |= WS_CAPTION;
        }
        w->exStyle = exStyle;
        w->parent = parent;
        w->owner = owner;
        w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
        // Zero-filled storage for the class's extra bytes. Its size is the bound that
        // GetWindowLongA, SetWindowLongA and their Ptr forms check against.
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        w->proc = cls->proc;
        w->instance = instance;
        w->id = reinterpret_cast<LONG_PTR>(menu);
        w->queue = queue;
        w->threadId = queue->threadId;
        // A default x decides y as well: (CW_USEDEFAULT, 300) puts a top-level window at (40, 40)
        // and ignores the 300. Width does the same for height.
        if (x == CW_USEDEFAULT) {
            x = parent ? 0 : 40;
            y = parent ? 0 : 40;
        }
        if (width == CW_USEDEFAULT) {
            width = parent ? 0 : 640;
            height = parent ? 0 : 480;
        }
        // CW_USEDEFAULT is itself a negative number, so this clamp has to come after the default
        // has been replaced; before it, a default size would turn into 0.
        if (width < 0) width = 0;
        if (height < 0) height = 0;
        w->rect = RECT{x, y, x + width, y + height};
        w->normalRect = w->rect;
        w->hwnd = NewHandle(w);
        hwnd = w->hwnd;
        if (parent)
            parent->children.push_back(w);  // new children go to the bottom: creation order is tab order
        else
            LinkTopLevel(w);
        if (owner) owner->lastActivePopup = hwnd;
        // The structure shows the procedure the resolved position and size, not CW_USEDEFAULT,
        // while the style keeps WS_VISIBLE if it was requested. The name pointers are the caller's
        // own and stay valid for the length of this call.
        cs = CREATESTRUCTA{param, instance, menu, parentHandle, height, width, y, x, static_cast<LONG>(style),
                           windowName, className, exStyle};
    }

    // Top-level frames learn their size limits first.
    if (!(style & WS_CHILD) && ((style & WS_THICKFRAME) || !(style & WS_POPUP))) {
        // The structure goes out filled with defaults that the procedure may change. With these
        // defaults a requested width of 50 becomes 112.
        MINMAXINFO mmi{};
        SIZE screen = TheBackend().ScreenSize();
        mmi.ptMaxSize = POINT{screen.cx, screen.cy};
        mmi.ptMaxTrackSize = POINT{screen.cx + 2 * kFrame, screen.cy + 2 * kFrame};
        mmi.ptMinTrackSize = POINT{112, kCaptionHeight + 2 * kFrame};
        CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        Lock lock(WinLock());
        if (Window* w = FromHandle(hwnd)) {
            LONG cx = std::clamp<LONG>(w->rect.right - w->rect.left, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
            LONG cy = std::clamp<LONG>(w->rect.bottom - w->rect.top, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
            if (cx >= 0 && cy >= 0) {
                w->rect.right = w->rect.left + cx;
                w->rect.bottom = w->rect.top + cy;
                // The creation structure is updated with the record, so WM_NCCREATE and WM_CREATE
                // report the size the window really has.
                cs.cx = cx;
                cs.cy = cy;
            }
        }
    }

    // The window is taken down by DestroyTree directly, without the parent notification and hiding
    // that DestroyWindow does. If the procedure has already destroyed the window, DestroyTree
    // finds no record and returns.
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyTree(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        // Any message may have destroyed the window, so each locked step looks the handle up again
        // and gives up if it has gone.
        if (!w) return nullptr;
        w->created = true;
    }
    NCCALCSIZE_PARAMS ncp{};
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return nullptr;
        ncp.rgrc[0] = w->rect;
    }
    // With FALSE the message carries a single rectangle: the window's rect going in, the client
    // area in the same coordinates coming out.
    CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&ncp.rgrc[0]));
    RECT clientRect{};
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return nullptr;
        RECT c = ncp.rgrc[0];
        // A procedure can answer a rectangle turned inside out, for instance when the frame is
        // larger than the window. It is collapsed to an empty one so that the client size is not
        // negative.
        if (c.right < c.left) c.right = c.left;
        if (c.bottom < c.top) c.bottom = c.top;
        // Converted to offsets from the window's corner. A window at (100, 50)-(400, 250) with the
        // answer (104, 73)-(396, 246) stores (4, 23)-(296, 196).
        w->client = RcOffset(c, -w->rect.left, -w->rect.top);
        clientRect = w->client;
        if (!w->parent) EnsureSurface(w);
    }
    // Refusal at this stage goes through the full DestroyWindow path, as the window is complete by
    // now and may already own others.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    POINT clientPos{};
    HWND parentNotify = nullptr;
    LONG_PTR id = 0;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return nullptr;
        // The client corner in the coordinates of the window's rect: relative to the parent's
        // client area for a child, on the screen for a top-level window.
        clientPos = POINT{w->rect.left + w->client.left, w->rect.top + w->client.top};
        if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) parentNotify = w->parent->hwnd;
        id = w->id;
    }
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(clientRect.right - clientRect.left, clientRect.bottom - clientRect.top));
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(clientPos.x, clientPos.y));
    // The low word carries the event and the high word the child's id, cut to 16 bits. The parent
    // hears of the child only after the child has handled its own creation messages.
    if (parentNotify) Send(parentNotify, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, id), reinterpret_cast<LPARAM>(hwnd));
    // The size, move and notify messages ran foreign code, so the window is checked before it is
    // shown and once more before its handle is returned.
    if (!IsWindow(hwnd)) return nullptr;
    // A child is shown without activation, so creating controls does not take the focus from the
    // window in use.
    if (style & WS_VISIBLE) {
        if (style & WS_CHILD)
            ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        else
            ShowWindow(hwnd, SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Checks, notifies the parent, hides the window, destroys the windows it owns and then the tree
// itself. Messages are sent on the way, so everything needed later is copied out under the lock
// first.
BOOL DestroyWindow(HWND hwnd) {
    HWND parentNotify = nullptr;
    LONG_PTR id = 0;
    bool visible = false;
    std::vector<HWND> owned;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || w == Desktop()) {
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != GetCurrentThreadId()) {  // only the owning thread may destroy a window
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A nested call from WM_DESTROY or WM_NCDESTROY ends here, which prevents endless
        // recursion.
        if (w->destroying) return TRUE;
        if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) parentNotify = w->parent->hwnd;
        id = w->id;
        visible = (w->style & WS_VISIBLE) != 0;
        // Only windows owned directly are collected; the recursive calls below deal with what
        // those own in turn. An owned window of another thread is refused there and survives, and
        // FreeWindow later clears its owner.
        for (Window* top : TopLevels())
            if (top->owner == w) owned.push_back(top->hwnd);
    }
    if (parentNotify) Send(parentNotify, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(hwnd));
    if (visible && IsWindow(hwnd))
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    // Owned windows go before their owner.
    for (HWND o : owned)
        if (IsWindow(o)) DestroyWindow(o);
    // Destroying the owned windows may have led a procedure to destroy this one too, which counts
    // as success.
    if (!IsWindow(hwnd)) return TRUE;
    DestroyTree(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    Lock lock(WinLock());
    return FromHandle(hwnd) != nullptr;
}

// Needs WS_VISIBLE on the window and each ancestor, but ignores minimizing, unlike ReallyVisible.
// The last lookup separates a walk that reached the top from a handle that was invalid to begin
// with.
BOOL IsWindowVisible(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return FromHandle(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    return w && !(w->style & WS_DISABLED);
}

BOOL IsChild(HWND parent, HWND hwnd) {
    Lock lock(WinLock());
    Window* p = FromHandle(parent);
    Window* w = FromHandle(hwnd);
    return p && w && IsDescendant(p, w);
}

BOOL IsIconic(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    return w && w->maximized;
}

// The WS_CHILD bit decides whether the parent or the owner is reported. A top-level window without
// an owner gives null without setting an error.
HWND GetParent(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->style & WS_CHILD) return w->parent ? w->parent->hwnd : nullptr;
    return w->owner ? w->owner->hwnd : nullptr;
}

HWND SetParent(HWND hwnd, HWND newParent) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    Window* p = newParent ? FromHandle(newParent) : nullptr;
    // Refuses the desktop as the moved window, and refuses a parent that is the window itself or
    // lies inside it, since that would close a loop and the upward walks would not end.
    if (!w || (newParent && !p) || w == Desktop() || (p && (p == w || IsDescendant(w, p)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (p == Desktop()) p = nullptr;
    HWND old = w->parent ? w->parent->hwnd : GetDesktopWindow();
    // Taken before the links change, so the window keeps its place on screen. At screen (300,
    // 200), under a parent whose client area starts at (100, 50), its rect then begins at (200,
    // 150).
    RECT screen = ScreenRect(w);
    bool wasTop = w->parent == nullptr;
    Window* oldParent = w->parent;
    RECT oldRect = w->rect;
    Unlink(w);
    w->parent = p;
    if (p) {
        POINT o = ClientOrigin(p);
        w->rect = RcOffset(screen, -o.x, -o.y);
        // A moved window goes to the front, above its new siblings, whereas CreateWindowExA
        // appends new children at the back.
        p->children.insert(p->children.begin(), w);
        if (wasTop) TheBackend().TopLevelHidden(w);
    } else {
        w->rect = screen;
        LinkTopLevel(w);
        EnsureSurface(w);
        if (w->style & WS_VISIBLE) TheBackend().TopLevelShown(w);
    }
    RefreshOpenDCs();
    if (oldParent && (w->style & WS_VISIBLE)) ExposeArea(oldParent, oldRect);
    // The whole client area is repainted. Shifting it by its own corner turns (4, 23)-(296, 196)
    // into (0, 0)-(292, 173), measured from the client origin.
    InvalidateClient(w, RectList{RcOffset(w->client, -w->client.left, -w->client.top)}, true, true);
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || w == Desktop()) return nullptr;
    switch (flags) {
        case GA_PARENT: return w->parent ? w->parent->hwnd : Desktop()->hwnd;
        case GA_ROOT: return Root(w)->hwnd;
        // Climbs to the top-level window first and follows owners from there. For a button in
        // dialog D owned by frame F, GA_ROOT gives D and GA_ROOTOWNER gives F.
        case GA_ROOTOWNER: {
            Window* r = Root(w);
            while (r->owner) r = r->owner;
            return r->hwnd;
        }
        default: return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT relation) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->hwnd;
    if (relation == GW_OWNER) return w->owner ? w->owner->hwnd : nullptr;
    // Finds the highest visible, enabled window owned by this window's root, or null when there is
    // none.
    if (relation == GW_ENABLEDPOPUP) {
        Window* r = Root(w);
        for (Window* top : TopLevels())
            if (top->owner == r && (top->style & WS_VISIBLE) && !(top->style & WS_DISABLED)) return top->hwnd;
        return nullptr;
    }
    // The desktop is in no sibling list, so it has to leave before the search; the iterator would
    // otherwise be the end of the list.
    if (w == Desktop()) return nullptr;
    auto& sib = w->parent ? w->parent->children : TopLevels();
    auto it = std::find(sib.begin(), sib.end(), w);
    switch (relation) {
        case GW_HWNDFIRST: return sib.front()->hwnd;
        case GW_HWNDLAST: return sib.back()->hwnd;
        case GW_HWNDNEXT: return (it + 1) == sib.end() ? nullptr : (*(it + 1))->hwnd;
        case GW_HWNDPREV: return it == sib.begin() ? nullptr : (*(it - 1))->hwnd;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = hwnd ? FromHandle(hwnd) : Desktop();
    return w && !w->children.empty() ? w->children.front()->hwnd : nullptr;
}

HWND GetDesktopWindow() {
    Lock lock(WinLock());
    return Desktop()->hwnd;
}

// The remembered popup counts only while it exists, is still owned by this window and is visible;
// otherwise the window itself is the answer.
HWND GetLastActivePopup(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) return nullptr;
    Window* p = FromHandle(w->lastActivePopup);
    return p && p->owner == w && (p->style & WS_VISIBLE) ? p->hwnd : hwnd;
}

// Looks at direct children only, from the top of the stacking order, so the highest one wins when
// ids repeat.
HWND GetDlgItem(HWND parent, int id) {
    Lock lock(WinLock());
    Window* p = FromHandle(parent);
    if (!p) return nullptr;
    for (Window* c : p->children)
        if (static_cast<int>(c->id) == id) return c->hwnd;
    return nullptr;
}

// A top-level window keeps its menu handle in the same id field, so only a window with a parent
// has an id to report.
int GetDlgCtrlID(HWND hwnd) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    return w && w->parent ? static_cast<int>(w->id) : 0;
}

// Walks a snapshot of handles taken under the lock and calls back without it, so the callback may
// create or destroy windows. Dead ones are skipped, new ones are not visited. A callback returning
// zero stops the walk, and the result is still TRUE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    if (!proc) return FALSE;
    std::vector<HWND> list;
    {
        Lock lock(WinLock());
        Window* p = parent ? FromHandle(parent) : Desktop();
        if (!p) return FALSE;
        for (Window* c : p->children) CollectPreOrder(c, list);
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, param)) break;
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    if (!proc) return FALSE;
    std::vector<HWND> list;
    {
        Lock lock(WinLock());
        for (Window* t : TopLevels()) list.push_back(t->hwnd);
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, param)) break;
    return TRUE;
}

// Searches top-level windows from the top down. A null argument matches anything; the title must
// match exactly, including case.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    Lock lock(WinLock());
    WndClass* cls = nullptr;
    if (className) {
        cls = FindClass(className);
        if (!cls) return nullptr;
    }
    for (Window* t : TopLevels()) {
        if (cls && t->cls != cls) continue;
        if (windowName && t->text != windowName) continue;
        return t->hwnd;
    }
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return w->threadId;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index >= 0) {
        // The whole value must fit. With 12 extra bytes and an 8-byte LONG_PTR, index 4 is
        // accepted (4 + 8 = 12) and index 5 is refused. The copy uses memcpy because the offset
        // need not be aligned.
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        LONG_PTR v = 0;
        memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->hwnd : w->owner ? w->owner->hwnd : nullptr);
        case GWLP_ID: return w->id;
        case GWL_STYLE: return static_cast<LONG>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA: return w->userData;
        default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        struct {
            DWORD oldStyle, newStyle;
        } ss{};
        {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            ss.oldStyle = index == GWL_STYLE ? w->style : w->exStyle;
            ss.newStyle = static_cast<DWORD>(value);
        }
        // Sent without the lock, and the procedure may rewrite newStyle in the structure. That
        // field, not the value argument, is what gets stored below.
        Send(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) return 0;
            DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
            // The old value is read again because the style may have changed while the message was
            // handled. WM_STYLECHANGED and the return value then describe the change that really
            // took place.
            old = static_cast<LONG>(field);
            field = ss.newStyle;
            // A window without a parent must not carry WS_CHILD: GetParent would then report no
            // owner for it.
            if (index == GWL_STYLE && w->parent == nullptr) field &= ~static_cast<DWORD>(WS_CHILD);
            ss.oldStyle = static_cast<DWORD>(old);
            ss.newStyle = field;
        }
        Send(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        return old;
    }
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index >= 0) {
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // never write past the window's extra bytes
            return 0;
        }
        memcpy(&old, w->extra.data() + index, sizeof old);
        memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
    switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            // A null procedure is ignored, so the window keeps one that can be called.
            if (value) w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT: {
            old = reinterpret_cast<LONG_PTR>(w->owner ? w->owner->hwnd : nullptr);
            if (w->parent == nullptr) {
                Window* o = FromHandle(reinterpret_cast<HWND>(value));
                // As on creation, the owner is raised to its root. A null or unknown handle, or
                // the window itself, clears the owner.
                w->owner = o && o != w ? Root(o) : nullptr;
            }
            return old;
        }
        case GWLP_ID: old = w->id; w->id = value; return old;
        case GWLP_USERDATA: old = w->userData; w->userData = value; return old;
        default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG GetWindowLongA(HWND hwnd, int index) {
    // Extra bytes have their own path because the bound is the size of LONG: a class with only 4
    // extra bytes can use index 0 here, while the Ptr form would refuse it.
    if (index >= 0) {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        LONG v = 0;
        memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    if (index >= 0) {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        LONG old = 0;
        memcpy(&old, w->extra.data() + index, sizeof old);
        memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text is changed by the window procedure, not written here, so a control can react to it
    // or refuse.
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    DWORD thread;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            buffer[0] = 0;
            return 0;
        }
        thread = w->threadId;
        // Another thread's window answers its stored text without running its procedure.
        if (thread != GetCurrentThreadId()) {
            // Leaves room for the terminator: "Hello" with a size of 4 copies "Hel" and returns 3.
            int n = std::min<int>(static_cast<int>(w->text.size()), size - 1);
            memcpy(buffer, w->text.data(), static_cast<size_t>(n));
            buffer[n] = 0;
            return n;
        }
    }
    // The lock was released by the block above, so the procedure that answers WM_GETTEXT does not
    // run under it.
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return 0;
        if (w->threadId != GetCurrentThreadId()) return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !name) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->props[FoldKey(name)] = data;
    return TRUE;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !name) return nullptr;
    auto it = w->props.find(FoldKey(name));
    return it == w->props.end() ? nullptr : it->second;
}

// Hands the stored value back as it drops the entry, so the caller can release what it refers to.
// Null means there was no such property.
HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !name) return nullptr;
    auto it = w->props.find(FoldKey(name));
    if (it == w->props.end()) return nullptr;
    HANDLE v = it->second;
    w->props.erase(it);
    return v;
}

}  // extern "C"

namespace kwplat::win {

static void FreeSubtree(Window* w) {
    // A copy of the list is needed: freeing each child unlinks it from the original while the loop
    // is still running.
    std::vector<Window*> kids = w->children;
    for (Window* c : kids) FreeSubtree(c);
    ForgetWindowInput(w);
    CaretOwnerDestroyed(w->hwnd);
    ForgetWindowScrollBars(w->hwnd);
    FreeWindow(w);
}

// A thread ends: its windows go without messages (no procedure can run for them any more).
void DestroyThreadWindows(DWORD threadId) {
    // Gathers the highest windows of the thread, those with no parent or with a parent on another
    // thread, before any is freed, as freeing changes the map being walked. FreeSubtree then takes
    // the windows below them.
    std::vector<Window*> roots;
    for (auto& [value, w] : Handles().live)
        if (w != Desktop() && w->threadId == threadId && (!w->parent || w->parent->threadId != threadId))
            roots.push_back(w);
    for (Window* r : roots)
        if (FromHandle(r->hwnd) == r) FreeSubtree(r);
}

}  // namespace kwplat::win
