// Windows: creation and destruction order over children, classes and extra bytes, the
// window tree, text and properties, geometry and the frame.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/tests/win_log.h"
#include "platform/window.h"

using wintest::Entry;

namespace {

// Drives windows through creation, showing, moving and destruction, and compares the messages and
// state that come back with fixed expectations. The fixture's tests share one global log:
// LoggingProc feeds it, g_watch picks the messages, and TakeLog hands over what has gathered so
// that each step starts from an empty list. Entries carry the name given to a handle with
// wintest::Name, or "?" while it has none, so handles are named straight after creation. The plain
// tests use small window procedures of their own and check return values, error codes, the window
// tree and coordinates.
class WindowOrder : public ::testing::Test {
protected:
    void SetUp() override {
        wintest::RegisterOnce("OrderWnd", wintest::LoggingProc);
        // The logs are compared whole, so a message added here must also be added to each expected
        // list in which it turns up. The order within this set does not matter, as the expected
        // lists alone fix the sequence.
        wintest::g_watch = {WM_GETMINMAXINFO, WM_NCCREATE,  WM_NCCALCSIZE, WM_CREATE,         WM_SIZE,
                            WM_MOVE,          WM_PARENTNOTIFY, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
                            WM_WINDOWPOSCHANGED, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS,
                            WM_KILLFOCUS,     WM_DESTROY,   WM_NCDESTROY};
        // Drops whatever an earlier test left in the shared log, so the first TakeLog of a test
        // holds only its own messages.
        wintest::TakeLog();
    }
    // g_watch is global and LoggingProc serves windows outside this fixture too (EditPosParent
    // below), so the set must not outlive the test.
    void TearDown() override { wintest::g_watch.clear(); }
};

TEST_F(WindowOrder, CreateShowDestroyFollowTheSystemOrder) {
    HWND parent = CreateWindowExA(0, "OrderWnd", "P", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    wintest::Name(parent, "P");
    // The parent's own creation ran before its handle was named.
    auto created = wintest::TakeLog();
    std::vector<UINT> createdMsgs;
    for (auto& e : created) createdMsgs.push_back(e.msg);
    // Only message numbers are compared here, without names. The parent is created without
    // WS_VISIBLE, so no show, position or activation message belongs in the list.
    EXPECT_EQ(createdMsgs, (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));

    struct Step {
        const char* what;
        std::vector<Entry> expected;
    };
    HWND child = nullptr, grandchild = nullptr;
    // The child has WS_VISIBLE, so creating it also runs its show steps, although the parent
    // itself is still hidden.
    auto makeChild = [&](HWND in, const char* name) {
        HWND h = CreateWindowExA(0, "OrderWnd", name, WS_CHILD | WS_VISIBLE, 5, 5, 50, 40, in, nullptr, nullptr,
                                 nullptr);
        wintest::Name(h, name);
        return h;
    };
    child = makeChild(parent, "C");
    auto log = wintest::TakeLog();
    // Children are named after creation: their creation messages appear as "?", the parent's
    // WM_PARENTNOTIFY and the child's show steps follow.
    std::vector<Entry> childCreate{{"?", WM_NCCREATE}, {"?", WM_NCCALCSIZE}, {"?", WM_CREATE}, {"?", WM_SIZE},
                                   {"?", WM_MOVE},     {"P", WM_PARENTNOTIFY}, {"?", WM_SHOWWINDOW},
                                   {"?", WM_WINDOWPOSCHANGING}, {"?", WM_WINDOWPOSCHANGED}};
    EXPECT_EQ(log, childCreate);
    grandchild = makeChild(child, "G");
    // The grandchild's creation messages are thrown away; it is there for its place in the
    // destruction order.
    wintest::TakeLog();

    // The steps build on each other: showing the parent makes it active and gives it the focus,
    // which is why destroying it starts with hiding and deactivation. WM_DESTROY then runs down
    // the tree (P, C, G) and WM_NCDESTROY comes back up (G, C, P).
    std::vector<Step> steps{
        {"show parent",
         {{"P", WM_SHOWWINDOW},
          {"P", WM_WINDOWPOSCHANGING},
          {"P", WM_ACTIVATEAPP},
          {"P", WM_NCACTIVATE},
          {"P", WM_ACTIVATE},
          {"P", WM_SETFOCUS},
          {"P", WM_WINDOWPOSCHANGED}}},
        {"destroy parent",
         {{"P", WM_WINDOWPOSCHANGING},
          {"P", WM_WINDOWPOSCHANGED},
          {"P", WM_NCACTIVATE},
          {"P", WM_ACTIVATE},
          {"P", WM_ACTIVATEAPP},
          {"P", WM_KILLFOCUS},
          {"P", WM_DESTROY},
          {"C", WM_DESTROY},
          {"G", WM_DESTROY},
          {"G", WM_NCDESTROY},
          {"C", WM_NCDESTROY},
          {"P", WM_NCDESTROY}}},
    };
    for (const Step& s : steps) {
        // The label picks the call: "show parent" shows, any other label destroys. A new kind of
        // step needs its own branch here.
        if (std::string(s.what) == "show parent") {
            ShowWindow(parent, SW_SHOW);
        } else {
            EXPECT_TRUE(DestroyWindow(parent));
        }
        EXPECT_EQ(wintest::TakeLog(), s.expected) << s.what;
    }
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
    // The destroyed parent held both activation and focus, and neither may keep pointing at a dead
    // handle.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
}

// None of these windows is ever shown, so the logs hold destruction messages without the hiding
// and deactivation of the test above.
TEST_F(WindowOrder, OwnedWindowsGoBeforeTheirOwnerAndChildDestroyNotifiesParent) {
    HWND owner = CreateWindowExA(0, "OrderWnd", "O", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND owned = CreateWindowExA(0, "OrderWnd", "W", WS_POPUP, 0, 0, 50, 50, owner, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "OrderWnd", "C", WS_CHILD, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
    wintest::Name(owner, "O");
    wintest::Name(owned, "W");
    wintest::Name(child, "C");
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetParent(owned), owner);  // a popup's "parent" is its owner
    wintest::TakeLog();
    // Destroyed on its own, a child first notifies its parent. In the test above, where the parent
    // goes down with its children, no WM_PARENTNOTIFY is expected.
    DestroyWindow(child);
    EXPECT_EQ(wintest::TakeLog(),
              (std::vector<Entry>{{"O", WM_PARENTNOTIFY}, {"C", WM_DESTROY}, {"C", WM_NCDESTROY}}));
    DestroyWindow(owner);
    // An owned window is finished, WM_NCDESTROY included, before its owner sees WM_DESTROY. A
    // child would instead be nested between the owner's two messages.
    EXPECT_EQ(wintest::TakeLog(), (std::vector<Entry>{{"W", WM_DESTROY}, {"W", WM_NCDESTROY}, {"O", WM_DESTROY},
                                                      {"O", WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(owned));
}

// Returning -1 from WM_CREATE makes the system destroy the window again and CreateWindowExA return
// null.
LRESULT RefuseCreate(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) return -1;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Windows, ClassesExtraBytesAndRefusedCreation) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    // Sixteen bytes hold two pointer-sized values, at offsets 0 and 8; the last offset where a
    // 4-byte long fits is 12.
    wc.cbWndExtra = 16;
    wc.cbClsExtra = 8;
    wc.lpszClassName = "ExtraWnd";
    ATOM atom = RegisterClassExA(&wc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

    // The atom stands in for the class name, packed into the pointer by MAKEINTRESOURCEA.
    HWND w = CreateWindowExA(0, MAKEINTRESOURCEA(atom), "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // The setter returns the previous value, which is 0 because extra bytes start out zeroed.
    EXPECT_EQ(SetWindowLongPtrA(w, 8, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 8), 0x1234);
    // The 8-byte value covers offsets 8 to 15. 0x1234 fits in its low half, so the upper four
    // bytes at 12 read as 0.
    EXPECT_EQ(GetWindowLongA(w, 12), 0);
    // Past the extra bytes: refused, nothing written.
    EXPECT_EQ(SetWindowLongPtrA(w, 9, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The end of the value counts, not just its start: 9 + 8 and 13 + 4 both come to 17, one past
    // the 16 bytes. Likewise 1 + 8 is 9, past the 8 class bytes read next.
    EXPECT_EQ(SetWindowLongA(w, 13, 1), 0);
    EXPECT_EQ(GetClassLongPtrA(w, 1), 0u);
    EXPECT_EQ(GetClassLongPtrA(w, GCL_CBWNDEXTRA), 16u);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0);
    SetWindowLongPtrA(w, GWLP_USERDATA, 77);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 77);
    EXPECT_FALSE(UnregisterClassA("ExtraWnd", nullptr));  // still has a window
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("ExtraWnd", nullptr));

    wintest::RegisterOnce("RefuseWnd", RefuseCreate);
    EXPECT_EQ(CreateWindowExA(0, "RefuseWnd", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// Finds the procedure it replaced in the window's "old" property, so that property has to be set
// before any message arrives here. Adding 100 to the base answer shows that both procedures ran.
LRESULT Subclassed(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = reinterpret_cast<WNDPROC>(GetPropA(hwnd, "old"));
    if (msg == WM_USER + 1) return 100 + CallWindowProcA(old, hwnd, msg, wParam, lParam);
    return CallWindowProcA(old, hwnd, msg, wParam, lParam);
}

LRESULT Base(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) return 1;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Windows, SubclassingTextPropertiesAndTree) {
    wintest::RegisterOnce("BaseWnd", Base);
    HWND top = CreateWindowExA(0, "BaseWnd", "Title", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
    // For a WS_CHILD window the menu argument carries the control id, which GetDlgItem and
    // GetDlgCtrlID use below.
    HWND a = CreateWindowExA(0, "BaseWnd", "a", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    HWND b = CreateWindowExA(0, "BaseWnd", "b", WS_CHILD, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(8), nullptr, nullptr);
    HWND c = CreateWindowExA(0, "BaseWnd", "c", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr, nullptr);

    // SetWindowLongPtrA returns the procedure it replaces, and that goes straight into the
    // property Subclassed reads. The next line then gets 100 + 1 = 101, while the untouched
    // sibling b still answers 1.
    EXPECT_TRUE(SetPropA(a, "old", reinterpret_cast<HANDLE>(SetWindowLongPtrA(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclassed)))));
    EXPECT_EQ(SendMessageA(a, WM_USER + 1, 0, 0), 101);
    EXPECT_EQ(SendMessageA(b, WM_USER + 1, 0, 0), 1);
    EXPECT_EQ(GetPropA(a, "OLD"), GetPropA(a, "old"));  // names compare without case
    EXPECT_EQ(RemovePropA(a, "missing"), nullptr);

    // Room for seven characters and the terminator: "Title" fits, the longer title is cut to "A
    // much ". The returned count leaves the terminator out.
    char buf[8];
    EXPECT_EQ(GetWindowTextA(top, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Title");
    EXPECT_TRUE(SetWindowTextA(top, "A much longer title"));
    EXPECT_EQ(GetWindowTextLengthA(top), 19);
    EXPECT_EQ(GetWindowTextA(top, buf, sizeof buf), 7);  // truncated, terminated
    EXPECT_STREQ(buf, "A much ");
    EXPECT_EQ(FindWindowA("BaseWnd", "A much longer title"), top);
    EXPECT_EQ(FindWindowA(nullptr, "a"), nullptr);  // children are not top-level windows

    EXPECT_EQ(GetWindow(top, GW_CHILD), a);  // creation order is z-order
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetDlgItem(top, 8), b);
    EXPECT_EQ(GetDlgCtrlID(a), 7);
    EXPECT_TRUE(IsChild(top, c));
    EXPECT_FALSE(IsChild(b, c));
    EXPECT_EQ(GetAncestor(c, GA_ROOT), top);

    std::vector<HWND> seen;
    // The vector travels through the LPARAM, as a callback cannot capture. Returning TRUE keeps
    // the enumeration going.
    EnumChildWindows(top, [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&seen));
    // Depth first: c, the child of a, comes before a's sibling b.
    EXPECT_EQ(seen, (std::vector<HWND>{a, c, b}));
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(c));
    EXPECT_EQ(SendMessageA(a, WM_USER + 1, 0, 0), 0);  // stale handles are refused, not followed
}

TEST(Windows, GeometryFrameAndMapping) {
    wintest::RegisterOnce("GeoWnd", DefWindowProcA);
    HWND top = CreateWindowExA(0, "GeoWnd", "", WS_OVERLAPPEDWINDOW, 100, 50, 400, 300, nullptr, nullptr, nullptr,
                               nullptr);
    RECT wr, cr;
    GetWindowRect(top, &wr);
    GetClientRect(top, &cr);
    EXPECT_EQ(wr.left, 100);
    EXPECT_EQ(wr.right - wr.left, 400);
    // A client rectangle starts at 0,0, so after adding the frame only its width and height can be
    // compared with the window's 400 by 300.
    RECT adjusted = cr;
    AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(adjusted.right - adjusted.left, 400);  // the frame's insets agree both ways
    EXPECT_EQ(adjusted.bottom - adjusted.top, 300);

    HWND child = CreateWindowExA(0, "GeoWnd", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 20, 50, 60, top, nullptr,
                                 nullptr, nullptr);
    // The child's client origin lies inside its border, so it is offset from the parent's by 10 +
    // 1 and 20 + 1. The two mappings below must give the same 11 and 21.
    POINT p{0, 0};
    ClientToScreen(child, &p);
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    EXPECT_EQ(p.x, origin.x + 10 + 1);  // one-pixel border
    EXPECT_EQ(p.y, origin.y + 20 + 1);
    POINT q = p;
    ScreenToClient(top, &q);
    EXPECT_EQ(q.x, 11);
    POINT m{0, 0};
    MapWindowPoints(child, top, &m, 1);
    EXPECT_EQ(m.x, 11);
    EXPECT_EQ(m.y, 21);

    // Hit tests of the frame.
    GetWindowRect(top, &wr);
    // Points are in screen coordinates, as WM_NCHITTEST expects. Frame points are measured from
    // the window rectangle, the client point from the client origin.
    struct Case {
        POINT pt;
        LRESULT hit;
    } cases[] = {{{wr.left + 1, wr.top + 50}, HTLEFT},
                 {{wr.right - 1, wr.bottom - 1}, HTBOTTOMRIGHT},
                 {{wr.left + 60, wr.top + 10}, HTCAPTION},
                 {{wr.right - 10, wr.top + 10}, HTCLOSE},
                 {{origin.x + 200, origin.y + 200}, HTCLIENT},
                 {{wr.left - 5, wr.top}, HTNOWHERE}};
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageA(top, WM_NCHITTEST, 0, MAKELPARAM(c.pt.x, c.pt.y)), c.hit) << c.pt.x << "," << c.pt.y;

    MoveWindow(child, 30, 40, 70, 80, TRUE);
    GetWindowRect(child, &wr);
    // MoveWindow takes the parent's client coordinates and GetWindowRect answers in screen ones,
    // hence the added origin. The border plays no part, since the window rectangle includes it.
    EXPECT_EQ(wr.left, origin.x + 30);
    EXPECT_EQ(wr.bottom - wr.top, 80);

    HDWP d = BeginDeferWindowPos(1);
    // DeferWindowPos may return a different handle, so the result must replace d before the batch
    // is ended.
    d = DeferWindowPos(d, child, nullptr, 1, 2, 3, 4, SWP_NOZORDER);
    EXPECT_TRUE(EndDeferWindowPos(d));
    GetWindowRect(child, &wr);
    EXPECT_EQ(wr.left, origin.x + 1);
    EXPECT_EQ(wr.right - wr.left, 3);
    DestroyWindow(top);
}

// What a window's WM_WINDOWPOSCHANGING handler writes into the WINDOWPOS is what is applied:
// a pure resize cancelled (both no-change flags set) leaves the window as it was, and a request
// rewritten to another place and size (flags cleared) lands there.
LRESULT CALLBACK EditingPosProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_WINDOWPOSCHANGING) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        // SWP_NOMOVE with SWP_NOSIZE absent means that only the size is to change.
        const bool pureResize = (pos->flags & SWP_NOMOVE) && !(pos->flags & SWP_NOSIZE);
        // The widths 111 and 222 are markers sent by the test below; other requests pass unedited.
        if (pureResize && pos->cx == 111) {
            // With both no-change flags set, the zeros must be ignored; if they were applied, the
            // child would collapse to nothing at 0,0.
            pos->x = pos->y = pos->cx = pos->cy = 0;
            pos->flags |= SWP_NOSIZE | SWP_NOMOVE;
        } else if (pos->cx == 222) {
            pos->x = 5;
            pos->y = 6;
            pos->cx = 70;
            pos->cy = 80;
            // Without clearing the flags, a request that came with SWP_NOMOVE would drop the new x
            // and y.
            pos->flags &= ~static_cast<UINT>(SWP_NOSIZE | SWP_NOMOVE);
        }
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

TEST(WindowPosChanging, TheHandlersEditsAreWhatIsApplied) {
    wintest::RegisterOnce("EditPosParent", wintest::LoggingProc);
    wintest::RegisterOnce("EditPosChild", EditingPosProc);
    HWND parent = CreateWindowExA(0, "EditPosParent", "P", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND child = CreateWindowExA(0, "EditPosChild", "", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // Gives the child's rectangle in the parent's client coordinates, mapping the RECT as two
    // points, its top left and bottom right corners.
    auto place = [&] {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    struct Case {
        const char* what;
        int x, y, cx, cy;
        UINT flags;
        // Holds edges, not a size: 5,6 with 70 by 80 gives right 75 and bottom 86. The cases share
        // one child and run in order, so the cancelled resize must come first to find it at its
        // creation place, 10,20 to 40,60.
        RECT expected;
    } cases[] = {
        {"cancelled resize", 0, 0, 111, 90, SWP_NOMOVE | SWP_NOZORDER, {10, 20, 40, 60}},
        {"rewritten request", 50, 50, 222, 90, SWP_NOZORDER, {5, 6, 75, 86}},
        {"rewritten resize", 0, 0, 222, 90, SWP_NOMOVE | SWP_NOZORDER, {5, 6, 75, 86}},
        {"untouched request", 1, 2, 3, 4, SWP_NOZORDER, {1, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        // The null insert-after window has no effect, because each case passes SWP_NOZORDER.
        SetWindowPos(child, nullptr, c.x, c.y, c.cx, c.cy, c.flags);
        const RECT r = place();
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.right, c.expected.right) << c.what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.what;
    }
    DestroyWindow(parent);
}

}  // namespace
