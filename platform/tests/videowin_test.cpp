// What a video preview asks of the window system: frames stretched by StretchDIBits with one
// scaling rule whatever the stretch mode, a worker drawing into a window through GetDC while
// the UI thread paints it, a worker handing a picture to the clipboard, text drawn opaque and
// clipped about its baseline centre, clicks passing through a child that is transparent to hit
// tests, and a mutex its creator owns from the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/tests/win_log.h"
#include "testing/wintest.h"

namespace {

// A distinct colour for each source pixel, so every destination pixel tells which one it took.
uint32_t VwSourceColor(int x, int y) { return 0x400000u | uint32_t(y * 16) << 8 | uint32_t(x * 8 + 1); }

// A bottom-up 24-bit DIB of `w` x `h` with rows padded to four bytes (the padding filled with
// junk, which no pixel may show).
std::vector<uint8_t> VwFrame24(int w, int h, BITMAPINFO* bi) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = VwSourceColor(x, y);
            uint8_t* p = &bits[static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * 3];
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
        }
    *bi = BITMAPINFO{};
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 24;
    return bits;
}

// The one scaling rule: destination column i (of dw) shows source column sx + floor(i * sw / dw),
// rows likewise (nearest pixel, no filtering), in every stretch mode.
TEST(VideoWindowing, StretchDIBitsTakesTheNearestSourcePixelInEveryMode) {
    BITMAPINFO bi;
    const std::vector<uint8_t> frame = VwFrame24(5, 3, &bi);
    struct Case {
        const char* name;
        int sx, sy, sw, sh;  // source rectangle, rows counted from the top of the picture
        int dw, dh;
    } cases[] = {
        {"same size", 0, 0, 5, 3, 5, 3},     {"up by a fraction", 0, 0, 5, 3, 12, 7},
        {"down", 0, 0, 5, 3, 3, 2},          {"down to one pixel", 0, 0, 5, 3, 1, 1},
        {"part, up", 1, 1, 3, 2, 7, 5},      {"part, down", 2, 0, 3, 3, 2, 2},
        {"wide and flat", 0, 0, 5, 3, 13, 2},
    };
    for (int mode : {COLORONCOLOR, HALFTONE, BLACKONWHITE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            GdiCanvas canvas(16, 10, 0x123456);
            SetStretchBltMode(canvas.dc, mode);
            // A bottom-up DIB's source y counts from its bottom row.
            const int ySrc = 3 - c.sy - c.sh;
            ASSERT_EQ(StretchDIBits(canvas.dc, 2, 1, c.dw, c.dh, c.sx, ySrc, c.sw, c.sh, frame.data(), &bi,
                                    DIB_RGB_COLORS, SRCCOPY),
                      c.dh);
            for (int y = 0; y < canvas.h; ++y)
                for (int x = 0; x < canvas.w; ++x) {
                    const int i = x - 2, j = y - 1;
                    const bool inside = i >= 0 && i < c.dw && j >= 0 && j < c.dh;
                    const uint32_t want =
                        inside ? VwSourceColor(c.sx + i * c.sw / c.dw, c.sy + j * c.sh / c.dh) : 0x123456u;
                    ASSERT_EQ(canvas.At(x, y), want) << "at " << x << "," << y;
                }
        }
    }
    // Negative destination extents mirror the picture about its start pixel.
    GdiCanvas canvas(10, 6, 0);
    StretchDIBits(canvas.dc, 9, 0, -10, 6, 0, 0, 5, 3, frame.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(canvas.At(x, y), VwSourceColor((9 - x) / 2, y / 2)) << x << "," << y;
}

// A window whose paint fills its left half with the paint colour; the worker draws the right half.
std::atomic<int> g_vwPaints{0};
LRESULT VwPaintedProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT left{0, 0, 60, 80};
        HBRUSH b = CreateSolidBrush(RGB(200, 0, 0));
        FillRect(dc, &left, b);
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        ++g_vwPaints;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(VideoWindowing, WorkerDrawsThroughGetDCWhileTheUiThreadPaints) {
    wintest::RegisterOnce("VwPainted", VwPaintedProc);
    HWND w = CreateWindowExA(0, "VwPainted", "", WS_POPUP | WS_VISIBLE, 100, 100, 120, 80, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    kwtest::PumpMessages();
    g_vwPaints = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread worker([&] {
        // Each frame in a colour of its own, the last one green; every GetDC is answered
        // without the UI thread's help (no message goes to it).
        for (int k = 0; k < 200 && !stop; ++k) {
            HDC dc = GetDC(w);
            if (!dc) break;
            RECT right{60, 0, 120, 80};
            HBRUSH b = CreateSolidBrush(k == 199 ? RGB(0, 160, 0) : RGB(0, 0, k));
            FillRect(dc, &right, b);
            DeleteObject(b);
            ReleaseDC(w, dc);
            ++frames;
        }
    });
    // Meanwhile the UI thread keeps painting the window.
    for (int k = 0; k < 200 && frames < 200; ++k) {
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
    }
    worker.join();
    stop = true;
    ASSERT_EQ(frames.load(), 200);
    EXPECT_GT(g_vwPaints.load(), 0);
    kwtest::PumpMessages();  // the frame reaches the screen at the next pump
    std::vector<uint32_t> px;
    int pw = 0, ph = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(w, px, pw, ph));
    ASSERT_EQ(pw, 120);
    ASSERT_EQ(ph, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(px[static_cast<size_t>(y) * pw + x] & 0xFFFFFF, x < 60 ? 0xC80000u : 0x00A000u)
                << x << "," << y;
    // The screen as the windows compose it shows the same.
    int sw = 0, sh = 0;
    kwplat::WinReadScreenPixels(px, sw, sh);
    EXPECT_EQ(px[static_cast<size_t>(140) * sw + 130] & 0xFFFFFF, 0xC80000u);
    EXPECT_EQ(px[static_cast<size_t>(140) * sw + 200] & 0xFFFFFF, 0x00A000u);
    // A DC taken before its window goes draws nowhere afterwards, and is still released.
    HDC late = GetDC(w);
    ASSERT_NE(late, nullptr);
    DestroyWindow(w);
    RECT all{0, 0, 120, 80};
    FillRect(late, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(ReleaseDC(w, late), 1);
}

TEST(VideoWindowing, WorkerPutsAPictureOnTheClipboardForTheUiThread) {
    // A packed DIB: header and 2 x 2 pixels, 32 bits each.
    struct {
        BITMAPINFOHEADER h;
        uint32_t px[4];
    } dib{};
    dib.h.biSize = sizeof(BITMAPINFOHEADER);
    dib.h.biWidth = 2;
    dib.h.biHeight = 2;
    dib.h.biPlanes = 1;
    dib.h.biBitCount = 32;
    dib.px[0] = 0x112233, dib.px[1] = 0x445566, dib.px[2] = 0x778899, dib.px[3] = 0xAABBCC;

    std::atomic<bool> opened{false}, release{false};
    BOOL setOk = FALSE, closedOk = FALSE;
    std::thread worker([&] {
        if (!OpenClipboard(nullptr)) return;
        opened = true;
        EmptyClipboard();
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof dib);
        std::memcpy(GlobalLock(h), &dib, sizeof dib);
        GlobalUnlock(h);
        setOk = SetClipboardData(CF_DIB, h) == h;
        while (!release) Sleep(1);
        closedOk = CloseClipboard();
    });
    for (int i = 0; i < 5000 && !opened; ++i) Sleep(1);
    ASSERT_TRUE(opened.load()) << "the worker could not open the clipboard";
    // While the worker holds it the UI thread cannot open it.
    EXPECT_FALSE(OpenClipboard(nullptr));
    release = true;
    worker.join();  // the data outlives the thread that set it
    EXPECT_TRUE(setOk);
    EXPECT_TRUE(closedOk);

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_DIB);
    ASSERT_NE(got, nullptr);
    ASSERT_GE(GlobalSize(got), sizeof dib);
    EXPECT_EQ(std::memcmp(GlobalLock(got), &dib, sizeof dib), 0);
    GlobalUnlock(got);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(CloseClipboard());
}

// The same text drawn with TA_BASELINE|TA_CENTER at a point and with TA_TOP|TA_LEFT at the top
// left corner of its cell about that point gives the same pixels; an opaque rectangle is filled
// with the background colour and, clipped, no ink leaves it.
TEST(VideoWindowing, ExtTextOutOpaqueClippedAboutTheBaselineCentre) {
    const char* text = "00:01:23 Hg";
    const int n = static_cast<int>(std::strlen(text));
    GdiCanvas probe(8, 8);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(probe.dc, &tm));
    SIZE ext;
    ASSERT_TRUE(GetTextExtentPoint32A(probe.dc, text, n, &ext));
    ASSERT_GT(ext.cx, 20);
    ASSERT_GT(tm.tmDescent, 0);

    const int W = ext.cx + 40, H = tm.tmHeight + 30, cx = W / 2, base = 10 + tm.tmAscent;
    auto draw = [&](GdiCanvas& c, UINT align, int x, int y, UINT options, const RECT* r) {
        SetTextAlign(c.dc, align);
        SetBkMode(c.dc, TRANSPARENT);
        SetBkColor(c.dc, RGB(0, 0, 255));
        SetTextColor(c.dc, RGB(255, 255, 0));
        ASSERT_TRUE(ExtTextOutA(c.dc, x, y, options, r, text, static_cast<UINT>(n), nullptr));
    };
    GdiCanvas centred(W, H, 0), topLeft(W, H, 0);
    draw(centred, TA_BASELINE | TA_CENTER, cx, base, 0, nullptr);
    draw(topLeft, TA_TOP | TA_LEFT, cx - ext.cx / 2, base - tm.tmAscent, 0, nullptr);
    ASSERT_GT(centred.Count(0xFFFF00), 10) << "no ink";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(centred.At(x, y), topLeft.At(x, y)) << x << "," << y;
    // The ink lies within the cell: centred on x, ascent above the baseline, descent below it,
    // and the "g" reaches below the baseline.
    const RECT ink = centred.Ink(0);
    EXPECT_GE(ink.left, cx - ext.cx / 2);
    EXPECT_LE(ink.right, cx - ext.cx / 2 + ext.cx);
    EXPECT_GE(ink.top, base - tm.tmAscent);
    EXPECT_LE(ink.bottom, base + tm.tmDescent);
    EXPECT_GT(ink.bottom, base);

    // Opaque: the rectangle takes the background colour (the transparent mode does not matter),
    // the text is drawn over it, nothing outside the rectangle changes.
    const RECT box{4, 4, W - 4, H - 4};
    GdiCanvas opaque(W, H, 0);
    draw(opaque, TA_BASELINE | TA_CENTER, cx, base, ETO_OPAQUE, &box);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            const uint32_t was = centred.At(x, y);
            if (!in) {
                ASSERT_EQ(opaque.At(x, y), 0u) << x << "," << y;
            } else if (was == 0) {
                ASSERT_EQ(opaque.At(x, y), 0x0000FFu) << x << "," << y;
            } else if (was == 0xFFFF00) {
                ASSERT_EQ(opaque.At(x, y), 0xFFFF00u) << x << "," << y;
            }
        }

    // Clipped to a band through the middle of the text: inside it the pixels are as unclipped
    // (over the background fill), outside it nothing is drawn at all.
    const RECT band{cx - ext.cx / 4, base - tm.tmAscent / 2, cx + ext.cx / 4, base + 1};
    for (UINT options : {UINT(ETO_CLIPPED), UINT(ETO_CLIPPED | ETO_OPAQUE)}) {
        SCOPED_TRACE(options);
        GdiCanvas clipped(W, H, 0);
        draw(clipped, TA_BASELINE | TA_CENTER, cx, base, options, &band);
        int inkInside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool in = x >= band.left && x < band.right && y >= band.top && y < band.bottom;
                const uint32_t was = centred.At(x, y);
                if (!in) {
                    ASSERT_EQ(clipped.At(x, y), 0u) << x << "," << y;
                } else if (was == 0xFFFF00) {
                    ASSERT_EQ(clipped.At(x, y), 0xFFFF00u) << x << "," << y;
                    ++inkInside;
                } else if (was == 0) {
                    ASSERT_EQ(clipped.At(x, y), (options & ETO_OPAQUE) ? 0x0000FFu : 0u) << x << "," << y;
                }
            }
        EXPECT_GT(inkInside, 0);
    }
}

// Button messages with the window that got them and their point.
struct VwClick {
    HWND to;
    UINT msg;
    POINT at;
};
std::vector<VwClick> g_vwClicks;
LRESULT VwClickProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
        g_vwClicks.push_back(VwClick{hwnd, msg, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}});
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
LRESULT VwGlassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    return VwClickProc(hwnd, msg, wParam, lParam);
}

// A child transparent to hit tests (a caption drawn over the picture) lets a click through to
// what lies under it: its parent, or a sibling beneath it, in their own client coordinates.
TEST(VideoWindowing, ClicksPassThroughAChildTransparentToHitTests) {
    wintest::RegisterOnce("VwFrame", VwClickProc);
    wintest::RegisterOnce("VwGlass", VwGlassProc);
    HWND top = CreateWindowExA(0, "VwFrame", "", WS_POPUP | WS_VISIBLE, 200, 200, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
    HWND under = CreateWindowExA(0, "VwFrame", "", WS_CHILD | WS_VISIBLE, 150, 0, 150, 200, top, nullptr, nullptr,
                                 nullptr);
    // Made last: on top of its sibling, over both the parent's area and the sibling's.
    HWND glass =
        CreateWindowExA(0, "VwGlass", "", WS_CHILD | WS_VISIBLE, 100, 50, 100, 50, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && under && glass);
    kwtest::PumpMessages();
    struct Case {
        const char* name;
        POINT client;  // in the top window
        HWND reaches;
        POINT at;  // the client point the message carries
    } cases[] = {{"parent under the glass", {120, 60}, top, {120, 60}},
                 {"sibling under the glass", {180, 90}, under, {30, 90}},
                 {"parent, no glass", {20, 20}, top, {20, 20}}};
    DWORD t = 90000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        POINT s = c.client;
        ClientToScreen(top, &s);
        g_vwClicks.clear();
        kwplat::WinInjectMouseMove(s.x, s.y, t += 10);
        kwplat::WinInjectMouseButton(0, true, s.x, s.y, t += 10);
        kwplat::WinInjectMouseButton(0, false, s.x, s.y, t += 400);
        kwtest::PumpMessages();
        ASSERT_EQ(g_vwClicks.size(), 2u);
        EXPECT_EQ(g_vwClicks[0].msg, UINT(WM_LBUTTONDOWN));
        EXPECT_EQ(g_vwClicks[1].msg, UINT(WM_LBUTTONUP));
        for (const VwClick& k : g_vwClicks) {
            EXPECT_EQ(k.to, c.reaches);
            EXPECT_EQ(k.at.x, c.at.x);
            EXPECT_EQ(k.at.y, c.at.y);
        }
    }
    DestroyWindow(top);
}

// CreateMutex with initial ownership: the creating thread holds it at once, another thread's
// timed wait runs out until the creator lets go, then that thread gets it. Opening an existing
// name asks for ownership in vain while someone else holds it.
TEST(VideoWindowing, MutexCreatedOwnedIsHeldByItsCreator) {
    // Named mutexes reach across processes: a name of this process's own.
    const std::string unique = "kwtest.videowin.owned." + std::to_string(getpid());
    for (const char* name : {static_cast<const char*>(nullptr), unique.c_str()}) {
        SCOPED_TRACE(name ? name : "unnamed");
        SetLastError(0);
        HANDLE m = CreateMutexA(nullptr, TRUE, name);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        std::atomic<int> step{0};
        DWORD firstWait = 0, secondWait = 0;
        std::thread other([&] {
            firstWait = WaitForSingleObject(m, 60);
            if (name) {
                // The same name again, asking for ownership: the handle comes, the ownership not.
                HANDLE again = CreateMutexA(nullptr, TRUE, name);
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
                EXPECT_FALSE(ReleaseMutex(again));
                EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
                CloseHandle(again);
            }
            step = 1;
            secondWait = WaitForSingleObject(m, 20000);
            step = 2;
            while (step != 3) Sleep(1);
            ReleaseMutex(m);
        });
        while (step == 0) Sleep(1);
        EXPECT_EQ(firstWait, DWORD(WAIT_TIMEOUT));
        Sleep(20);
        EXPECT_EQ(step.load(), 1) << "the other thread got a mutex its creator holds";
        EXPECT_TRUE(ReleaseMutex(m));
        while (step == 1) Sleep(1);
        EXPECT_EQ(secondWait, DWORD(WAIT_OBJECT_0));
        EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_TIMEOUT)) << "now the other thread holds it";
        step = 3;
        other.join();
        EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_OBJECT_0));
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
}

}  // namespace
