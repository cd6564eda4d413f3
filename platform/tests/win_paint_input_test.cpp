// Painting and input on the headless back end: only the invalid region is repainted (rcPaint,
// the update region and the pixels outside it), capture and mouse-leave, focus and keys,
// modal disabling, help asked for with F1, and saving a window as PNG.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/src/resource_objects.h"
#include "platform/src/win_internal.h"
#include "platform/tests/win_log.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

#define SYSBRUSH(i) reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>((i) + 1))

RECT g_lastPaint;
int g_paints = 0;
BOOL g_lastErase = FALSE;

LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        g_lastPaint = ps.rcPaint;
        g_lastErase = ps.fErase;
        ++g_paints;
        EndPaint(hwnd, &ps);
        return 0;
    }
    return wintest::LoggingProc(hwnd, msg, wParam, lParam);
}

// A system colour as a surface pixel (0x00RRGGBB).
uint32_t SysPixel(int index) {
    COLORREF c = GetSysColor(index);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

uint32_t PixelAt(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w, h;
    EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    return px[static_cast<size_t>(y) * w + x];
}

TEST(Paint, OnlyTheInvalidRegionIsRepainted) {
    ASSERT_STREQ(kwplat::WinBackendName(), "headless");
    wintest::RegisterOnce("PaintWnd", PaintProc, 0, SYSBRUSH(COLOR_WINDOW));
    HWND w = CreateWindowExA(0, "PaintWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    kwtest::PumpMessages();
    EXPECT_EQ(g_lastPaint.right, 100);  // shown: painted whole
    EXPECT_EQ(PixelAt(w, 50, 50), SysPixel(COLOR_WINDOW));
    RECT none;
    EXPECT_FALSE(GetUpdateRect(w, &none, FALSE));

    // Repaint only a part with another background: pixels outside it keep the old colour.
    SetClassLongPtrA(w, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(SYSBRUSH(COLOR_HIGHLIGHT)));
    RECT a{10, 10, 30, 20}, b{50, 40, 60, 70};
    InvalidateRect(w, &a, TRUE);
    InvalidateRect(w, &b, TRUE);
    RECT upd;
    EXPECT_TRUE(GetUpdateRect(w, &upd, FALSE));
    EXPECT_EQ(upd.left, 10);
    EXPECT_EQ(upd.bottom, 70);
    ValidateRect(w, &b);  // validated part is not repainted
    g_paints = 0;
    kwtest::PumpMessages();
    EXPECT_EQ(g_paints, 1);
    EXPECT_EQ(g_lastPaint.left, 10);
    EXPECT_EQ(g_lastPaint.right, 30);
    EXPECT_EQ(g_lastPaint.bottom, 20);
    EXPECT_FALSE(g_lastErase);  // the class background erased it
    const uint32_t highlight = SysPixel(COLOR_HIGHLIGHT);
    struct Probe {
        int x, y;
        uint32_t color;
    } probes[] = {{10, 10, highlight}, {29, 19, highlight}, {30, 19, SysPixel(COLOR_WINDOW)},
                  {9, 10, SysPixel(COLOR_WINDOW)},  {55, 50, SysPixel(COLOR_WINDOW)}, {0, 0, SysPixel(COLOR_WINDOW)}};
    for (const Probe& p : probes) EXPECT_EQ(PixelAt(w, p.x, p.y), p.color) << p.x << "," << p.y;

    // Invalidating without erase: fErase tells the procedure to erase itself.
    InvalidateRect(w, nullptr, FALSE);
    kwtest::PumpMessages();
    EXPECT_FALSE(g_lastErase);
    // UpdateWindow paints at once, nothing is left for the queue.
    InvalidateRect(w, &a, TRUE);
    g_paints = 0;
    UpdateWindow(w);
    EXPECT_EQ(g_paints, 1);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    // Hidden windows collect no update region.
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, TRUE);
    EXPECT_FALSE(GetUpdateRect(w, &upd, FALSE));

    std::string png = kwtest::MakeTempDir("png") + "/window.png";
    ShowWindow(w, SW_SHOWNA);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(w, png));
    EXPECT_GT(std::filesystem::file_size(png), 8u);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::MakeTempDir("png") + "/screen.png"));
    DestroyWindow(w);
}

TEST(Paint, ChildrenAreClippedFromTheParentAndExposedAreasRepaint) {
    wintest::RegisterOnce("PaintParent", PaintProc, 0, SYSBRUSH(COLOR_WINDOW));
    wintest::RegisterOnce("PaintChild", PaintProc, 0, SYSBRUSH(COLOR_HIGHLIGHT));
    HWND p = CreateWindowExA(0, "PaintParent", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    HWND c = CreateWindowExA(0, "PaintChild", "", WS_CHILD | WS_VISIBLE, 20, 20, 30, 30, p, nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    EXPECT_EQ(PixelAt(p, 25, 25), SysPixel(COLOR_HIGHLIGHT));
    // The parent repaints everything, but its clip keeps the child's pixels.
    InvalidateRect(p, nullptr, TRUE);
    RECT upd;
    EXPECT_FALSE(GetUpdateRect(c, &upd, FALSE)) << "a clipping parent's invalidation stays out of its children";
    kwtest::PumpMessages();
    EXPECT_EQ(PixelAt(p, 25, 25), SysPixel(COLOR_HIGHLIGHT));
    EXPECT_EQ(PixelAt(p, 10, 10), SysPixel(COLOR_WINDOW));
    // Moving the child uncovers parent area, which repaints.
    MoveWindow(c, 60, 60, 30, 30, TRUE);
    kwtest::PumpMessages();
    EXPECT_EQ(PixelAt(p, 25, 25), SysPixel(COLOR_WINDOW));
    EXPECT_EQ(PixelAt(p, 65, 65), SysPixel(COLOR_HIGHLIGHT));
    DestroyWindow(p);
}

TEST(Paint, RedrawNowPaintsBeforeItReturns) {
    wintest::RegisterOnce("PaintWnd", PaintProc, 0, SYSBRUSH(COLOR_WINDOW));
    HWND w = CreateWindowExA(0, "PaintWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                             nullptr);
    kwtest::PumpMessages();
    const int before = g_paints;
    const RECT part = {10, 10, 30, 20};
    EXPECT_TRUE(RedrawWindow(w, &part, nullptr, RDW_INVALIDATE));
    EXPECT_EQ(g_paints, before) << "invalidating alone waits for the queue";
    EXPECT_TRUE(RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    EXPECT_EQ(g_paints, before + 1) << "one paint, at once";
    EXPECT_EQ(g_lastPaint.right, 100);
    RECT pending;
    EXPECT_FALSE(GetUpdateRect(w, &pending, FALSE));
    DestroyWindow(w);
}

HWND g_captureLost = nullptr;
LRESULT InputProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) SetCapture(hwnd);
    if (msg == WM_LBUTTONUP) ReleaseCapture();
    if (msg == WM_CAPTURECHANGED) g_captureLost = hwnd;
    return wintest::LoggingProc(hwnd, msg, wParam, lParam);
}

std::vector<MSG> PumpMouse() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if ((m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) || m.message == WM_MOUSELEAVE) out.push_back(m);
        DispatchMessageA(&m);
    }
    return out;
}

// A thread that draws through its window DC (the video preview's) while the UI thread moves
// and resizes the window: each resize gives the window a new surface and moves the DC's area
// and clip list, which waits for the drawing in progress, so the drawing never writes through
// a freed surface or clip list. After both end, a last drawing lands where it should.
TEST(Paint, DrawingOnAnotherThreadWhileTheWindowIsResizedUsesAValidSurface) {
    wintest::RegisterOnce("PaintWnd", PaintProc, 0, SYSBRUSH(COLOR_WINDOW));
    HWND w = CreateWindowExA(0, "PaintWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    kwtest::PumpMessages();
    // A 64 x 48 picture of one colour, 0x00336699.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = 48;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    const std::vector<uint32_t> picture(64 * 48, 0x00336699u);
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
        while (!stop.load()) {
            StretchDIBits(dc, 0, 0, 150, 110, 0, 0, 64, 48, picture.data(), &info, DIB_RGB_COLORS, SRCCOPY);
            ++drawn;
        }
    });
    for (int i = 0; i < 200 || drawn.load() < 20; ++i) {
        const int size = 100 + (i * 37) % 120;
        SetWindowPos(w, nullptr, i % 7, i % 5, size, size * 3 / 4, SWP_NOZORDER | SWP_NOACTIVATE);
        if (i > 100000) break;
    }
    stop = true;
    drawer.join();
    SetWindowPos(w, nullptr, 0, 0, 160, 120, SWP_NOZORDER | SWP_NOACTIVATE);
    StretchDIBits(dc, 0, 0, 150, 110, 0, 0, 64, 48, picture.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(PixelAt(w, 10, 10), 0x00336699u);
    EXPECT_EQ(PixelAt(w, 149, 109), 0x00336699u);
    EXPECT_NE(PixelAt(w, 155, 115), 0x00336699u) << "nothing drawn outside the picture";
    ReleaseDC(w, dc);
    DestroyWindow(w);
}

TEST(Input, CaptureKeepsTheMouseAndLeaveIsPosted) {
    wintest::RegisterOnce("InputWnd", InputProc, CS_DBLCLKS);
    HWND top = CreateWindowExA(0, "InputWnd", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
    HWND a = CreateWindowExA(0, "InputWnd", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExA(0, "InputWnd", "", WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, top, nullptr, nullptr, nullptr);
    PumpMouse();
    EXPECT_EQ(WindowFromPoint(POINT{150, 150}), a);
    EXPECT_EQ(WindowFromPoint(POINT{250, 150}), b);
    EXPECT_EQ(WindowFromPoint(POINT{150, 250}), top);
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);

    DWORD t = 1000;
    kwplat::WinInjectMouseMove(150, 150, t);
    auto got = PumpMouse();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, a);
    EXPECT_EQ(got[0].lParam, MAKELPARAM(50, 50));
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, a, 0};
    EXPECT_TRUE(TrackMouseEvent(&tme));

    // Press in a, drag into b: a has the capture, so it gets the move (in its coordinates),
    // and it hears that the mouse left it (a posted message, so ahead of the move).
    kwplat::WinInjectMouseButton(0, true, 150, 150, t += 10);
    kwplat::WinInjectMouseMove(260, 150, t += 10);
    got = PumpMouse();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(got[1].message, WM_MOUSELEAVE);
    EXPECT_EQ(got[1].hwnd, a);
    EXPECT_EQ(got[2].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[2].hwnd, a);
    EXPECT_EQ(got[2].lParam, MAKELPARAM(160, 50));
    EXPECT_EQ(got[2].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(GetCapture(), a);
    EXPECT_LT(GetKeyState(VK_LBUTTON), 0);

    kwplat::WinInjectMouseButton(0, false, 260, 150, t += 10);
    got = PumpMouse();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_LBUTTONUP);
    EXPECT_EQ(got[0].hwnd, a);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(g_captureLost, a);
    EXPECT_GE(GetKeyState(VK_LBUTTON), 0);

    // Without capture the next move goes to b; a double click needs CS_DBLCLKS, one window,
    // a short interval and a small distance.
    kwplat::WinInjectMouseMove(260, 150, t += 10);
    PumpMouse();
    struct Click {
        int x;
        DWORD gap;
        UINT expected;
    } clicks[] = {{260, 100, WM_LBUTTONDOWN}, {261, 100, WM_LBUTTONDBLCLK}, {261, 100, WM_LBUTTONDOWN},
                  {261, 900, WM_LBUTTONDOWN}, {280, 100, WM_LBUTTONDOWN}};
    for (const Click& c : clicks) {
        kwplat::WinInjectMouseButton(0, true, c.x, 150, t += c.gap);
        kwplat::WinInjectMouseButton(0, false, c.x, 150, t += 1);
        got = PumpMouse();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, c.expected) << c.x << " after " << c.gap;
        EXPECT_EQ(got[0].hwnd, b);
    }
    // Leave is posted at once for a window the cursor is not over.
    tme.hwndTrack = a;
    EXPECT_TRUE(TrackMouseEvent(&tme));
    got = PumpMouse();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);
    DestroyWindow(top);
}

bool g_parentTakesCursor = false;
LRESULT CursorParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SETCURSOR && g_parentTakesCursor) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Input, TheCursorFollowsTheClassTheParentAndTheFrame) {
    wintest::RegisterOnce("CursorTop", CursorParentProc);
    wintest::RegisterOnce("CursorChild", DefWindowProcA);
    HWND top = CreateWindowExA(0, "CursorTop", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200, 150, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    SetClassLongPtrA(top, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_IBEAM)));
    RECT client;
    GetClientRect(top, &client);
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    HWND child = CreateWindowExA(0, "CursorChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 40, 40, top, nullptr, nullptr,
                                 nullptr);
    SetClassLongPtrA(child, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_HAND)));
    kwtest::PumpMessages();

    struct Probe {
        int x, y;
        bool parentTakes;
        LPCSTR expected;
    } probes[] = {
        {origin.x + 100, origin.y + 60, false, IDC_IBEAM},  // the class cursor of the client area
        {origin.x + 10, origin.y + 10, false, IDC_HAND},    // a child's own class cursor
        {origin.x + 10, origin.y + 10, true, IDC_WAIT},     // unless the parent sets one for it
        {301, origin.y + 60, false, IDC_SIZEWE},            // sizing edges
        {499, origin.y + 60, false, IDC_SIZEWE},
        {400, 301, false, IDC_SIZENS},
        {400, 449, false, IDC_SIZENS},
        {301, 301, false, IDC_SIZENWSE},
        {499, 449, false, IDC_SIZENWSE},
        {499, 301, false, IDC_SIZENESW},
        {301, 449, false, IDC_SIZENESW},
        {400, origin.y - 5, false, IDC_ARROW},  // the caption
    };
    DWORD t = 5000;
    for (const Probe& p : probes) {
        g_parentTakesCursor = p.parentTakes;
        SetCursor(nullptr);
        kwplat::WinInjectMouseMove(p.x, p.y, t += 10);
        kwtest::PumpMessages();
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, p.expected)) << p.x << "," << p.y;
    }
    g_parentTakesCursor = false;
    DestroyWindow(top);
}

// System cursors tell the back end their shape; resource cursors their picture, top-down
// with straight alpha, and their hot spot.
TEST(Input, CursorShapesForTheBackEnd) {
    using kwplat::win::CursorImage;
    struct System {
        LPCSTR name;
        WORD id;
    } systems[] = {{IDC_ARROW, 32512},  {IDC_IBEAM, 32513},    {IDC_WAIT, 32514},     {IDC_CROSS, 32515},
                   {IDC_SIZEWE, 32644}, {IDC_SIZENS, 32645},   {IDC_SIZEALL, 32646},  {IDC_HAND, 32649},
                   {IDC_NO, 32648},     {IDC_SIZENWSE, 32642}, {IDC_SIZENESW, 32643}, {IDC_APPSTARTING, 32650}};
    for (const System& s : systems) {
        HCURSOR c = LoadCursorA(nullptr, s.name);
        ASSERT_NE(c, nullptr) << s.id;
        EXPECT_EQ(kwplat::win::SystemCursorId(c), s.id);
        CursorImage none;
        EXPECT_FALSE(kwplat::win::CursorPicture(c, none));
    }
    EXPECT_EQ(kwplat::win::SystemCursorId(nullptr), 0);
    int notACursor = 0;
    EXPECT_EQ(kwplat::win::SystemCursorId(reinterpret_cast<HCURSOR>(&notACursor)), 0);
}

LRESULT TransparentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Input, FocusKeysDisabledWindowsAndTransparentChildren) {
    wintest::RegisterOnce("KeyWnd", wintest::LoggingProc);
    wintest::RegisterOnce("GlassWnd", TransparentProc);
    HWND top = CreateWindowExA(0, "KeyWnd", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr,
                               nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "KeyWnd", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "GlassWnd", "", WS_CHILD | WS_VISIBLE, 60, 0, 50, 50, top, nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    EXPECT_EQ(GetActiveWindow(), top);
    EXPECT_EQ(GetFocus(), top);
    SetFocus(edit);
    EXPECT_EQ(GetFocus(), edit);

    POINT inGlass{70, 10};
    ClientToScreen(top, &inGlass);
    EXPECT_EQ(WindowFromPoint(inGlass), top);  // transparent to hit tests

    wintest::g_watch = {WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN};
    wintest::TakeLog();
    wintest::Name(edit, "E");
    DWORD t = 5000;
    kwplat::WinInjectKey(VK_SHIFT, true, t++);
    kwplat::WinInjectKey('A', true, t++);
    kwplat::WinInjectKey('A', false, t++);
    kwplat::WinInjectKey(VK_SHIFT, false, t++);
    MSG m;
    std::vector<WPARAM> chars;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_KEYDOWN && m.wParam == 'A') {
            EXPECT_LT(GetKeyState(VK_SHIFT), 0);  // the state as of this message
            EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x1E);
        }
        if (m.message == WM_CHAR) chars.push_back(m.wParam);
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(chars, std::vector<WPARAM>{'A'});
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    auto log = wintest::TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().who, "E");

    // A modal loop disables its owner: focus leaves, clicks on it are dropped.
    EXPECT_FALSE(EnableWindow(top, FALSE));
    EXPECT_FALSE(IsWindowEnabled(top));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(SetFocus(edit), nullptr);
    POINT inEdit{10, 10};
    ClientToScreen(top, &inEdit);
    kwplat::WinInjectMouseButton(0, true, inEdit.x, inEdit.y, t++);
    kwplat::WinInjectMouseButton(0, false, inEdit.x, inEdit.y, t++);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
    EXPECT_TRUE(EnableWindow(top, TRUE));

    char name[32];
    EXPECT_EQ(GetKeyNameTextA(static_cast<LONG>(MapVirtualKeyA(VK_F5, MAPVK_VK_TO_VSC) << 16), name, sizeof name), 2);
    EXPECT_STREQ(name, "F5");
    EXPECT_EQ(MapVirtualKeyA(MapVirtualKeyA('Q', MAPVK_VK_TO_VSC), MAPVK_VSC_TO_VK), static_cast<UINT>('Q'));
    EXPECT_EQ(MapVirtualKeyA('Q', MAPVK_VK_TO_CHAR), static_cast<UINT>('Q'));
    wintest::g_watch.clear();
    DestroyWindow(top);
}

// Help requests as the windows see them: who was asked, and the record they were given.
struct HelpSeen {
    std::string who;
    int type, id;
    HANDLE item;
    POINT mouse;
};
std::vector<HelpSeen> g_help;
std::string g_helpAnswers;  // the window of this name answers the request itself

LRESULT HelpProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HELP) {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        const std::string who = wintest::g_names.count(hwnd) ? wintest::g_names[hwnd] : "?";
        EXPECT_EQ(info->cbSize, sizeof(HELPINFO));
        g_help.push_back({who, info->iContextType, info->iCtrlId, info->hItemHandle, info->MousePos});
        if (who == g_helpAnswers) return TRUE;
    }
    return wintest::LoggingProc(hwnd, msg, wParam, lParam);
}

TEST(Input, F1AsksTheFocusWindowForHelpWhichGoesUpUntilAnswered) {
    wintest::RegisterOnce("HelpWnd", HelpProc);
    HWND owner = CreateWindowExA(0, "HelpWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    HWND frame = CreateWindowExA(0, "HelpWnd", "", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, owner, nullptr, nullptr,
                                 nullptr);
    HWND panel = CreateWindowExA(0, "HelpWnd", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, frame,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(100)), nullptr, nullptr);
    HWND field = CreateWindowExA(0, "HelpWnd", "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, panel,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
    wintest::Name(owner, "owner");
    wintest::Name(frame, "frame");
    wintest::Name(panel, "panel");
    wintest::Name(field, "field");
    SetActiveWindow(frame);
    SetFocus(field);
    kwtest::PumpMessages();
    DWORD t = 9000;
    kwplat::WinInjectMouseMove(133, 144, t++);
    kwtest::PumpMessages();

    // The help key message follows the key-down, once that has been taken.
    wintest::g_watch = {WM_KEYDOWN, WM_KEYF1, WM_HELP};
    wintest::TakeLog();
    g_help.clear();
    g_helpAnswers.clear();
    kwplat::WinInjectKey(VK_F1, true, t++);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_KEYF1, WM_KEYF1, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM(VK_F1));
    DispatchMessageA(&m);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYF1, WM_KEYF1, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, field);
    kwplat::WinInjectKey(VK_F1, false, t++);
    kwtest::PumpMessages();
    // Nobody answers: the request climbs the parents, then the top-level window's owner.
    EXPECT_EQ(wintest::TakeLog(), (std::vector<wintest::Entry>{{"field", WM_KEYDOWN},
                                                              {"field", WM_KEYF1},
                                                              {"field", WM_HELP},
                                                              {"panel", WM_HELP},
                                                              {"frame", WM_HELP},
                                                              {"owner", WM_HELP}}));
    ASSERT_EQ(g_help.size(), 4u);
    for (const HelpSeen& h : g_help) {
        SCOPED_TRACE(h.who);
        EXPECT_EQ(h.type, HELPINFO_WINDOW);
        EXPECT_EQ(h.id, 7);  // the record names the window that was asked, all the way up
        EXPECT_EQ(h.item, field);
        EXPECT_EQ(h.mouse.x, 133);
        EXPECT_EQ(h.mouse.y, 144);
    }

    // A window that answers ends the climb, and its answer comes back to the sender.
    g_help.clear();
    g_helpAnswers = "panel";
    HELPINFO info{sizeof info, HELPINFO_WINDOW, 7, field, 0, {1, 2}};
    EXPECT_EQ(SendMessageA(field, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), TRUE);
    ASSERT_EQ(g_help.size(), 2u);
    EXPECT_EQ(g_help.back().who, "panel");
    // A top-level window without an owner has nobody to ask.
    g_helpAnswers.clear();
    EXPECT_EQ(SendMessageA(owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 0);
    wintest::g_watch.clear();
    DestroyWindow(frame);
    DestroyWindow(owner);
}

}  // namespace

// Alt with a letter arrives as WM_SYSKEYDOWN and translates to WM_SYSCHAR with the context bit;
// a held key repeats with its previous-state bit set and a count of 1 in each message.
TEST(Input, AltLettersGiveSysCharsAndHeldKeysRepeat) {
    wintest::RegisterOnce("SysCharWnd", wintest::LoggingProc);
    HWND top = CreateWindowExA(0, "SysCharWnd", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    SetFocus(top);
    DWORD t = 9000;
    kwplat::WinInjectKey(VK_MENU, true, t++);
    kwplat::WinInjectKey('Q', true, t++);
    kwplat::WinInjectKey('Q', false, t++);
    kwplat::WinInjectKey(VK_MENU, false, t++);
    kwplat::WinInjectKey('B', true, t++);
    kwplat::WinInjectKey('B', true, t++);
    kwplat::WinInjectKey('B', true, t++);
    kwplat::WinInjectKey('B', false, t++);
    MSG m;
    std::vector<WPARAM> sysChars;
    std::vector<LPARAM> sysCharData, bDowns;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_SYSCHAR) {
            sysChars.push_back(m.wParam);
            sysCharData.push_back(m.lParam);
        }
        if (m.message == WM_KEYDOWN && m.wParam == 'B') bDowns.push_back(m.lParam);
        TranslateMessage(&m);
        if (m.message != WM_SYSKEYDOWN && m.message != WM_SYSKEYUP && m.message != WM_SYSCHAR) DispatchMessageA(&m);
    }
    ASSERT_EQ(sysChars.size(), 1u);
    EXPECT_EQ(sysChars[0], static_cast<WPARAM>('q'));
    EXPECT_NE(sysCharData[0] & (1 << 29), 0);  // Alt held
    ASSERT_EQ(bDowns.size(), 3u);
    for (size_t i = 0; i < bDowns.size(); ++i) {
        EXPECT_EQ(bDowns[i] & 0xFFFF, 1) << i;                    // one press each
        EXPECT_EQ((bDowns[i] & (1 << 30)) != 0, i > 0) << i;       // down before: a repeat
    }
    DestroyWindow(top);
}

// Numpad Enter and the main Enter share VK_RETURN and the scan code; only the extended bit (24)
// of the key data tells them apart, on the press and on the release, and both type a carriage
// return.
TEST(Input, NumpadEnterCarriesTheExtendedBit) {
    wintest::RegisterOnce("EnterWnd", wintest::LoggingProc);
    HWND top = CreateWindowExA(0, "EnterWnd", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
    kwtest::PumpMessages();
    SetFocus(top);
    const struct {
        const char* what;
        bool numpad;
    } keys[] = {{"main Enter", false}, {"numpad Enter", true}};
    DWORD t = 9500;
    for (const auto& k : keys) {
        kwplat::WinInjectKey(VK_RETURN, true, t++, k.numpad);
        kwplat::WinInjectKey(VK_RETURN, false, t++, k.numpad);
        MSG m;
        std::vector<MSG> got;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR) got.push_back(m);
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        ASSERT_EQ(got.size(), 3u) << k.what;
        EXPECT_EQ(got[0].message, static_cast<UINT>(WM_KEYDOWN)) << k.what;
        EXPECT_EQ(got[1].message, static_cast<UINT>(WM_CHAR)) << k.what;
        EXPECT_EQ(got[1].wParam, static_cast<WPARAM>('\r')) << k.what;
        EXPECT_EQ(got[2].message, static_cast<UINT>(WM_KEYUP)) << k.what;
        for (const MSG& x : {got[0], got[2]}) {
            EXPECT_EQ(x.wParam, static_cast<WPARAM>(VK_RETURN)) << k.what;
            EXPECT_EQ((static_cast<DWORD>(x.lParam) >> 16) & 0xFF, 0x1Cu) << k.what;
            EXPECT_EQ((static_cast<DWORD>(x.lParam) & 0x01000000u) != 0, k.numpad) << k.what << " " << x.message;
        }
    }
    // A plain key keeps the bit its own key has: Down is of the extended set, 'A' is not.
    kwplat::WinInjectKey(VK_DOWN, true, t++);
    kwplat::WinInjectKey('A', true, t++);
    kwplat::WinInjectKey('A', false, t++);
    kwplat::WinInjectKey(VK_DOWN, false, t++);
    MSG m;
    std::vector<MSG> downs;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_KEYDOWN) downs.push_back(m);
        DispatchMessageA(&m);
    }
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_NE(downs[0].lParam & 0x01000000, 0);
    EXPECT_EQ(downs[1].lParam & 0x01000000, 0);
    DestroyWindow(top);
}
