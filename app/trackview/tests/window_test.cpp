// A track view window of a test owner with all sixteen panes: set-up and its failure, the
// layout order, hover hit words, focus areas, the wheel, context-menu routing, the cursor
// while a drag keeps it, media keys, and a picture of the panes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/trackview/trackview.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

struct Log {
    std::vector<std::string> calls;
    int refuseCreate = -1;  // pane index whose slot 0 refuses
    LRESULT wheelAnswer = 0;
    int cursorCalls = 0;
    DWORD focusAnswer = 1;
    int keyTaker = -1;  // pane index whose slot 7 takes keys
} g_log;

int PaneIndex(const TrackViewPane* p) {
    return static_cast<int>(p->indexWord >> 16);
}

// Where each pane lies: side (0 top, 1 bottom, 2 left, 3 right) and thickness.
struct Strip {
    int side, size;
};
const Strip kStrips[KWTV_PANES] = {{0, 0},  {2, 0},  {1, 16}, {3, 16}, {0, 10}, {0, 10}, {0, 10}, {0, 10},
                                   {0, 14}, {0, 20}, {0, 8},  {0, 10}, {0, 10}, {0, 10}, {3, 12}, {1, 40}};

int Create(TrackViewWnd*, TrackViewPane* p, int destroy) {
    g_log.calls.push_back((destroy ? "destroy " : "create ") + std::to_string(PaneIndex(p)));
    return PaneIndex(p) == g_log.refuseCreate ? 0 : 1;
}

int Layout(TrackViewWnd*, TrackViewPane* p, RECT* r) {
    const Strip s = kStrips[PaneIndex(p)];
    g_log.calls.push_back("layout " + std::to_string(PaneIndex(p)));
    p->rect = *r;
    p->width = r->right - r->left;
    p->height = r->bottom - r->top;
    switch (s.side) {
    case 0:
        p->height = s.size;
        r->top += s.size;
        break;
    case 1:
        p->height = s.size;
        p->rect.top = r->bottom - s.size;
        r->bottom -= s.size;
        break;
    default:
        p->width = s.size;
        if (s.side == 3) p->rect.left = r->right - s.size;
        if (s.side == 3)
            r->right -= s.size;
        else
            r->left += s.size;
    }
    return 0;
}

DWORD HitTest(TrackViewWnd*, TrackViewPane* p, int, int) {
    return 0x40 + PaneIndex(p);
}

LRESULT Mouse(TrackViewWnd* view, TrackViewPane* p, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEWHEEL) {
        g_log.calls.push_back("wheel " + std::to_string(PaneIndex(p)));
        return g_log.wheelAnswer;
    }
    if (msg == WM_CONTEXTMENU) {
        g_log.calls.push_back("menu " + std::to_string(PaneIndex(p)) + " at " + std::to_string(static_cast<short>(LOWORD(lParam))) +
                              "," + std::to_string(static_cast<short>(HIWORD(lParam))) + " hit " +
                              std::to_string(view->menuHit) + " mouse " + std::to_string(view->menuFlags & 1) +
                              (reinterpret_cast<HWND>(wParam) == view->hwnd ? " view" : ""));
        return 0;
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_CANCELMODE)
        g_log.calls.push_back("mouse " + std::to_string(PaneIndex(p)) + " " + std::to_string(msg));
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

void Draw(TrackViewWnd*, TrackViewPane* p, HDC dc, RECT*) {
    const int i = PaneIndex(p);
    HBRUSH b = CreateSolidBrush(RGB(40 + i * 13, 200 - i * 9, 90 + (i * 37) % 160));
    FillRect(dc, &p->rect, b);
    DeleteObject(b);
    SetBkMode(dc, TRANSPARENT);
    const std::string label = std::to_string(i);
    RECT r = p->rect;
    DrawTextA(dc, label.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

int Cursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    ++g_log.cursorCalls;
    return 0x7F01;
}

int Message(TrackViewWnd*, TrackViewPane* p, UINT msg, WPARAM, LPARAM) {
    if (msg == 0x403) {
        g_log.calls.push_back("focus? " + std::to_string(PaneIndex(p)));
        return static_cast<int>(g_log.focusAnswer);
    }
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
        g_log.calls.push_back((msg == WM_KEYDOWN ? "key " : "key up ") + std::to_string(PaneIndex(p)));
        return PaneIndex(p) == g_log.keyTaker ? 1 : 0;
    }
    return 0;
}

const TrackViewPaneOps kOps = {Create, Layout, HitTest, Mouse, Draw, Cursor, nullptr, Message, nullptr};
// Pane 10 fills only the slots every table must fill.
const TrackViewPaneOps kBareOps = {nullptr, Layout, nullptr, Mouse, Draw, nullptr, nullptr, nullptr, nullptr};

// A list pane of its own kind: a fixed column at the left that asks for the focus on a press.
constexpr int kListWidth = 160;
int ListLayout(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    pane->rect = *remaining;
    pane->width = kListWidth;
    pane->height = remaining->bottom - remaining->top;
    pane->rect.right = remaining->left + kListWidth;
    remaining->left += kListWidth;
    return 0;
}
LRESULT ListMouse(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}
void ListDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}
int ListMessage(TrackViewWnd*, TrackViewPane*, UINT msg, WPARAM, LPARAM) {
    return msg == 0x403 ? 1 : 0;
}
const TrackViewPaneOps kListOps = {nullptr, ListLayout, nullptr, ListMouse, ListDraw, nullptr, nullptr, ListMessage, nullptr};

std::vector<std::string> g_transport;
void Play(TrackViewWnd*, int mode) {
    g_transport.push_back("play " + std::to_string(mode));
}
int Stop(TrackViewWnd* v, int moveCursor) {
    g_transport.push_back("stop " + std::to_string(moveCursor));
    return (v->stateFlags & KWTV_FOLLOWING) ? 1 : 0;
}
const TrackViewTransportOps kTransport = {Play, Stop, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct OwnerView : ::testing::Test {
    TrackViewWnd view;
    HWND hwnd = nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);

    void SetUp() override {
        g_log = Log{};
        g_transport.clear();
        ASSERT_NE(TrackView_RegisterClass(instance), 0);
        TrackView_InitObject(&view, nullptr);
        for (int i = 0; i < KWTV_PANES; ++i) view.panes[i]->ops = &kOps;
        view.panes[10]->ops = &kBareOps;
        view.panes[KWTV_PANE_TRACKLIST]->ops = &kListOps;
        view.panes[KWTV_PANE_TRACKLIST]->paneFlags |= KWTV_PANE_ASKFOCUS;
        for (auto& t : view.trackArea.toolTables) t = &kOps;
        view.transport = &kTransport;
        view.rightMargin = 24;
        TrackView_SetTimeExtent(&view, 1000000);
    }
    void TearDown() override {
        if (hwnd) DestroyWindow(hwnd);
        kwtest::PumpMessages();
        TrackView_CleanupClasses(instance);
    }
    HWND Make() {
        hwnd = CreateWindowExA(0, kTrackViewClassName, "view", WS_POPUP | WS_VISIBLE, 40, 30, 640, 400, nullptr, nullptr,
                               instance, &view);
        kwtest::PumpMessages();
        return hwnd;
    }
    POINT Centre(int pane) const {
        const RECT& r = view.panes[pane]->rect;
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // A message as the window gets it at a pane's centre (client coordinates).
    LRESULT At(int pane, UINT msg, WPARAM wParam = 0) {
        const POINT p = Centre(pane);
        TrackView_UpdateHoverAt(&view, p.x, p.y);
        return SendMessageA(hwnd, msg, wParam, MAKELPARAM(p.x, p.y));
    }
    POINT Screen(POINT p) const {
        ClientToScreen(hwnd, &p);
        return p;
    }
};

TEST_F(OwnerView, SetUpCreatesThePanesInOrderAndLaysThemOut) {
    ASSERT_TRUE(Make());
    std::vector<std::string> creates;
    std::vector<std::string> layouts;
    for (const auto& c : g_log.calls) {
        if (c.rfind("create", 0) == 0) creates.push_back(c.substr(7));
        if (c.rfind("layout", 0) == 0 && layouts.size() < 15) layouts.push_back(c.substr(7));
    }
    // Panes 1 to 15 (the track list has its own table, so it is not in the log), then 0.
    EXPECT_EQ(creates, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "11", "12", "13", "14", "15",
                                                 "0"}));
    EXPECT_EQ(layouts, (std::vector<std::string>{"9", "10", "2", "3", "12", "13", "5", "4", "11", "6", "7", "8", "15",
                                                 "14", "0"}));
    // The track area takes what remains; the mapped span leaves the right margin.
    const TrackViewPane& area = *view.panes[0];
    EXPECT_EQ(area.rect.left, kListWidth);
    EXPECT_EQ(area.rect.top, 20 + 8 + 70 + 14);
    EXPECT_EQ(area.rect.right, 640 - 16 - 12);
    EXPECT_EQ(area.rect.bottom, 400 - 16 - 40);
    EXPECT_EQ(view.spanPixels, area.width - 24);
    EXPECT_EQ(view.hwnd, hwnd);
    EXPECT_EQ(SendMessageA(hwnd, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);

    g_log.calls.clear();
    DestroyWindow(hwnd);
    hwnd = nullptr;
    EXPECT_EQ(view.hwnd, nullptr);
    EXPECT_EQ(g_log.calls.front(), "destroy 2");
    EXPECT_EQ(g_log.calls.back(), "destroy 0");
}

TEST_F(OwnerView, ASlotZeroThatRefusesMakesTheSetUpFail) {
    for (int refuse : {7, 0}) {
        g_log.refuseCreate = refuse;
        EXPECT_EQ(Make(), nullptr) << refuse;
        EXPECT_EQ(view.hwnd, nullptr);
        hwnd = nullptr;
    }
}

TEST_F(OwnerView, HoverWordsCarryThePaneAndItsHitCode) {
    ASSERT_TRUE(Make());
    for (int pane = 0; pane < KWTV_PANES; ++pane) {
        if (pane == 1 || pane == 10) continue;
        const POINT p = Centre(pane);
        EXPECT_EQ(TrackView_HitTest(&view, p.x, p.y), static_cast<DWORD>(pane << 16 | (0x40 + pane))) << pane;
    }
    // A pane without a hit-test slot answers with its index word alone; nothing holds a point
    // outside the window.
    const POINT bare = Centre(10);
    EXPECT_EQ(TrackView_HitTest(&view, bare.x, bare.y), 0xA0000u);
    EXPECT_EQ(TrackView_HitTest(&view, 5000, 5000), 0u);
    // The mouse moving over the window updates the hover word through WM_NCHITTEST.
    const POINT s = Screen(Centre(15));
    kwplat::WinInjectMouseMove(s.x, s.y, GetTickCount());
    kwtest::PumpMessages();
    EXPECT_EQ(view.hitCode, static_cast<DWORD>(15 << 16 | 0x4F));
    EXPECT_EQ(view.viewFlags & KWTV_HOVERSTALE, 0u);
    // And the cursor comes from the hovered pane's slot 5; a pane without one shows the arrow.
    g_log.cursorCalls = 0;
    EXPECT_EQ(TrackView_OnSetCursor(&view, hwnd, HTCLIENT, WM_MOUSEMOVE), 1);
    EXPECT_EQ(g_log.cursorCalls, 1);
    TrackView_UpdateHoverAt(&view, bare.x, bare.y);
    EXPECT_EQ(TrackView_OnSetCursor(&view, hwnd, HTCLIENT, WM_MOUSEMOVE), 1);
    EXPECT_EQ(g_log.cursorCalls, 1);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
}

TEST_F(OwnerView, WhileADragKeepsTheCursorTheWindowNeverSetsIt) {
    ASSERT_TRUE(Make());
    TrackView_UpdateHoverAt(&view, Centre(0).x, Centre(0).y);
    view.dragKind = KWTV_DRAG_KEEPCURSOR;
    g_log.cursorCalls = 0;
    EXPECT_EQ(TrackView_OnSetCursor(&view, hwnd, HTCLIENT, WM_MOUSEMOVE), 0);
    SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(g_log.cursorCalls, 0);
    view.dragKind = 0;
    SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(g_log.cursorCalls, 1);
}

TEST_F(OwnerView, AButtonPressMovesTheFocusArea) {
    ASSERT_TRUE(Make());
    struct Case {
        int pane;
        DWORD answer;
        int before, after;
    };
    const Case cases[] = {
        {1, 1, 0, 1},    // the track list asks itself (message 0x403) and takes the focus
        {5, 1, 1, 0},    // any other pane: the track area
        {1, 17, 0, 0},   // an answer above 16 leaves the focus where it is
        {1, 15, 0, 15},  // the bus area through the list's answer
    };
    for (const Case& c : cases) {
        view.focusArea = c.before;
        view.panes[1]->ops = c.pane == 1 && c.answer != 1 ? &kOps : &kListOps;
        g_log.focusAnswer = c.answer;
        At(c.pane, WM_LBUTTONDOWN);
        EXPECT_EQ(view.focusArea, c.after) << c.pane << " " << c.answer;
        EXPECT_EQ(GetFocus(), hwnd);
    }
    // The press itself reaches the pane under the mouse.
    g_log.calls.clear();
    At(6, WM_RBUTTONDOWN);
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"mouse 6 " + std::to_string(WM_RBUTTONDOWN)}));
}

TEST_F(OwnerView, TheWheelScrollsOrZoomsOnlyOverTheLanesUnlessThePaneTakesIt) {
    ASSERT_TRUE(Make());
    TrackView_SetScrollPosition(&view, 0, view.spanPixels, 1);
    struct Case {
        int pane;
        LRESULT answer;
        bool zooms;
    };
    const Case cases[] = {{0, 0, true}, {8, 0, true}, {15, 0, true}, {0, 105, false}, {5, 0, false}, {2, 0, false}};
    for (const Case& c : cases) {
        TrackView_SetScrollPosition(&view, 0, view.spanPixels, 1);
        g_log.wheelAnswer = c.answer;
        g_log.calls.clear();
        const POINT s = Screen(Centre(c.pane));
        TrackView_UpdateHoverAt(&view, Centre(c.pane).x, Centre(c.pane).y);
        const LRESULT r = SendMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(s.x, s.y));
        EXPECT_EQ(g_log.calls.front(), "wheel " + std::to_string(c.pane));
        EXPECT_EQ(view.visibleSpan != view.spanPixels, c.zooms) << c.pane << " " << c.answer;
        if (c.zooms || c.answer == 105) {
            EXPECT_EQ(r, 105);
        }
    }
}

TEST_F(OwnerView, ContextMenusReachThePaneWithTheScreenPoint) {
    ASSERT_TRUE(Make());
    // From the mouse: the hovered pane, with the point as given and the hover word.
    const POINT c = Centre(4);
    const POINT s = Screen(c);
    TrackView_UpdateHoverAt(&view, c.x, c.y);
    g_log.calls.clear();
    SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(s.x, s.y));
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"menu 4 at " + std::to_string(s.x) + "," + std::to_string(s.y) +
                                                     " hit " + std::to_string(4 << 16 | 0x44) + " mouse 1 view"}));
    EXPECT_EQ(view.menuHit, 0u);
    // From the keyboard in the track area: at the cursor's x, kept 16 pixels inside the left edge.
    const RECT& area = view.panes[0]->rect;
    g_log.calls.clear();
    view.focusArea = 0;
    SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), static_cast<LPARAM>(-1));
    const POINT k = Screen({area.left + 16, area.top + 16});
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"menu 0 at " + std::to_string(k.x) + "," + std::to_string(k.y) +
                                                     " hit 0 mouse 0 view"}));
    // A right click that the pane leaves to DefWindowProc comes back as WM_CONTEXTMENU.
    g_log.calls.clear();
    const POINT r = Screen(Centre(6));
    kwplat::WinInjectMouseMove(r.x, r.y, GetTickCount());
    kwplat::WinInjectMouseButton(1, true, r.x, r.y, GetTickCount());
    kwplat::WinInjectMouseButton(1, false, r.x, r.y, GetTickCount());
    kwtest::PumpMessages();
    bool routed = false;
    for (const auto& call : g_log.calls) routed = routed || call.rfind("menu 6 at " + std::to_string(r.x), 0) == 0;
    EXPECT_TRUE(routed);
}

TEST_F(OwnerView, MediaKeysStepTheCursorAndRunTheTransport) {
    ASSERT_TRUE(Make());
    TrackView_SetScrollPosition(&view, 0, 80000, 1);
    auto key = [&](int command) {
        return SendMessageA(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(0, command));
    };
    EXPECT_EQ(key(APPCOMMAND_MEDIA_PLAY_PAUSE), 1);
    view.stateFlags |= KWTV_FOLLOWING;
    EXPECT_EQ(key(APPCOMMAND_MEDIA_PLAY_PAUSE), 1);
    EXPECT_EQ(key(APPCOMMAND_MEDIA_STOP), 1);
    EXPECT_EQ(g_transport, (std::vector<std::string>{"play 0", "stop 1", "stop 0"}));
    view.stateFlags &= ~KWTV_FOLLOWING;
    // Next and previous step the cursor by at least ten pixels' worth.
    EXPECT_EQ(key(APPCOMMAND_MEDIA_NEXTTRACK), 1);
    const LONGLONG after = view.cursor;
    EXPECT_GE(after, TrackView_PixelsToTime(&view, 10));
    EXPECT_EQ(key(APPCOMMAND_MEDIA_PREVIOUSTRACK), 1);
    EXPECT_EQ(view.cursor, 0);
    // A media key pressed while the view has the focus arrives the same way.
    g_transport.clear();
    SetFocus(hwnd);
    kwplat::WinInjectKey(VK_MEDIA_PLAY_PAUSE, true, GetTickCount());
    kwplat::WinInjectKey(VK_MEDIA_PLAY_PAUSE, false, GetTickCount());
    kwtest::PumpMessages();
    EXPECT_EQ(g_transport, (std::vector<std::string>{"play 0"}));
    // Other commands, or media keys switched off, are not the view's.
    EXPECT_EQ(TrackView_OnAppCommand(&view, 0, MAKELPARAM(0, 8)), 0);
    TrackView_GetSettings()->mediaKeys = FALSE;
    g_transport.clear();
    EXPECT_EQ(TrackView_OnAppCommand(&view, 0, MAKELPARAM(0, APPCOMMAND_MEDIA_PLAY_PAUSE)), 0);
    EXPECT_TRUE(g_transport.empty());
    TrackView_GetSettings()->mediaKeys = TRUE;
}

TEST_F(OwnerView, AShortScrollBlitsOnlyTheTimeAxisAndRepaintsTheUncoveredStrip) {
    ASSERT_TRUE(Make());
    const RECT area = view.panes[0]->rect;
    TrackView_SetScrollPosition(&view, 0, static_cast<LONGLONG>(view.spanPixels) * 100, 1);  // 100 a pixel
    kwtest::PumpMessages();
    std::vector<uint32_t> before;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, before, w, h));
    auto areaUpdate = [&] {
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        HRGN box = CreateRectRgnIndirect(&area);
        GetUpdateRgn(hwnd, update, FALSE);
        CombineRgn(update, update, box, RGN_AND);
        RECT r{};
        GetRgnBox(update, &r);
        DeleteObject(update);
        DeleteObject(box);
        return r;
    };
    // 20 pixels later: the area's content moves left, only the right strip is left to paint.
    TrackView_SetScrollPosition(&view, 2000, view.visibleSpan, 1);
    const RECT strip = areaUpdate();
    EXPECT_EQ(strip.left, area.right - 20);
    EXPECT_EQ(strip.right, area.right);
    EXPECT_EQ(strip.top, area.top);
    EXPECT_EQ(strip.bottom, area.bottom);
    kwtest::PumpMessages();
    // The track list beside the time axis did not move.
    std::vector<uint32_t> after;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, after, w, h));
    for (int y = area.top; y < area.bottom; y += 7)
        for (int x = 0; x < area.left; x += 5)
            ASSERT_EQ(after[static_cast<size_t>(y) * w + x], before[static_cast<size_t>(y) * w + x]) << x << "," << y;
    // A scroll of nine tenths of the width or more repaints the whole area.
    TrackView_SetScrollPosition(&view, 2000 + 100LL * (area.right - area.left) * 9 / 10, view.visibleSpan, 1);
    const RECT whole = areaUpdate();
    EXPECT_EQ(whole.left, area.left);
    EXPECT_EQ(whole.right, area.right);
}

TEST_F(OwnerView, PictureOfThePanes) {
    ASSERT_TRUE(Make());
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    ASSERT_EQ(w, 640);
    // Each laid-out pane shows its own colour at its centre.
    for (int pane = 0; pane < KWTV_PANES; ++pane) {
        if (pane == 1) continue;
        const TrackViewPane& p = *view.panes[pane];
        if (p.height <= 0 || p.width <= 0) continue;
        const int x = p.rect.left + 2;
        const int y = p.rect.top + 1;
        const uint32_t want = (static_cast<uint32_t>(40 + pane * 13) << 16) | (static_cast<uint32_t>(200 - pane * 9) << 8) |
                              static_cast<uint32_t>(90 + (pane * 37) % 160);
        EXPECT_EQ(px[static_cast<size_t>(y) * w + x], want) << pane;
    }
    EXPECT_TRUE(kwtest::SaveWindowPng(hwnd, kwtest::ScreenshotDir("trackview") + "/trackview_owner.png"));
}

}  // namespace

// The frame's menu hook sees every message before the view: what it handles goes no further.
TEST_F(OwnerView, TheMenuHookAnswersFirst) {
    ASSERT_TRUE(Make());
    static std::vector<UINT> seen;
    seen.clear();
    TrackView_SetMenuHook([](HWND, UINT msg, WPARAM, LPARAM, LRESULT* result) -> BOOL {
        seen.push_back(msg);
        if (msg != WM_MEASUREITEM && msg != WM_RBUTTONDOWN) return FALSE;
        *result = 77;
        return TRUE;
    });
    g_log.calls.clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_MEASUREITEM, 0, 0), 77);
    EXPECT_EQ(At(5, WM_RBUTTONDOWN), 77);
    EXPECT_EQ(At(5, WM_LBUTTONDOWN), 0);
    TrackView_SetMenuHook(nullptr);
    EXPECT_EQ(SendMessageA(hwnd, WM_MEASUREITEM, 0, 0), 0);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_MEASUREITEM, WM_RBUTTONDOWN, WM_LBUTTONDOWN}));
    // Only the press the hook left reached the pane.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"mouse 5 " + std::to_string(WM_LBUTTONDOWN)}));
}

// Keys go to the focused pane first (the track area only when it asks for keys first), then,
// unless that pane took them, to the track area.
TEST_F(OwnerView, KeysReachTheFocusedPaneThenTheTrackArea) {
    ASSERT_TRUE(Make());
    struct Case {
        int focus;
        int keysFirst;
        int taker;
        std::vector<std::string> calls;
        LRESULT result;
    };
    const Case cases[] = {
        {0, 0, -1, {"key 0"}, 0},
        {0, 1, 0, {"key 0"}, 1},
        {15, 0, -1, {"key 15", "key 0"}, 0},
        {15, 0, 15, {"key 15"}, 1},
        {15, 0, 0, {"key 15", "key 0"}, 1},
    };
    for (const Case& c : cases) {
        view.focusArea = c.focus;
        view.keysToTrackAreaFirst = c.keysFirst;
        g_log.keyTaker = c.taker;
        g_log.calls.clear();
        EXPECT_EQ(SendMessageA(hwnd, WM_KEYDOWN, 'A', 0), c.result) << c.focus << c.keysFirst << c.taker;
        EXPECT_EQ(g_log.calls, c.calls) << c.focus << c.keysFirst << c.taker;
    }
    // Alt with the numeric pad's 4 and 6 comes as a plain key press (the nudges' keys).
    view.focusArea = 0;
    g_log.calls.clear();
    SendMessageA(hwnd, WM_SYSKEYDOWN, VK_NUMPAD4, 0);
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"key 0"}));
}
