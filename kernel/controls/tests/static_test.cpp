// The static control: DIB placement, hostile DIB headers, pictures enabled and disabled, and the
// link's click.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/controls/kwstatic.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Checks the static control at two levels. The placement test calls the geometry function
// directly, without a window; the StaticControl tests create real windows, send them messages and
// look at return values, painted pixels or the notifications a parent receives. PackedDib supplies
// a well-formed picture to set against the malformed headers, and Pixel reads back what was
// painted.
HMODULE Self() { return GetModuleHandleA(nullptr); }

// Registration is undone after each test, so a test destroys its own windows before it ends.
struct StaticControl : ::testing::Test {
    void SetUp() override { ASSERT_EQ(KwControls_Initialize(Self()), 1); }
    void TearDown() override { KwControls_Terminate(Self()); }
};

// Rows are stored top to bottom without padding, and the mask drops the top byte so that only
// colour is compared. The point must lie inside the window, as the index is not checked.
uint32_t Pixel(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
}

// W and H are the area, w and h the picture. In the first row 100x50 would fit 500x500 five times
// over but stops at 200x100, centred at (150, 200). In the fifth, 200x50 halves to 100x25, and the
// spare 75 rows put the top at 37, rounded down.
TEST(StaticPlacement, DibsLandWhereTheirStyleSays) {
    struct Row {
        DWORD style;
        int W, H, w, h;
        RECT want;
    } rows[] = {
        {KWSS_ZOOMDIB, 500, 500, 100, 50, {150, 200, 350, 300}},  // at most twice its size
        {KWSS_FIT, 100, 100, 400, 200, {0, 25, 100, 75}},         // to the width, centred down
        {KWSS_FIT, 100, 100, 40, 20, {30, 40, 70, 60}},           // never enlarged
        {KWSS_SHRINK, 100, 100, 40, 20, {30, 40, 70, 60}},        // fits: own size
        {KWSS_SHRINK, 100, 100, 200, 50, {0, 37, 100, 62}},       // too wide: shrunk
        {0, 100, 100, 200, 50, {-50, 25, 150, 75}},               // own size, clipped by the paint
        {KWSS_ZOOMDIB, 300, 100, 100, 100, {100, 0, 200, 100}},   // the height bounds it
    };
    for (const Row& r : rows) {
        const RECT got = KwStatic_DibPlacement(r.style, r.W, r.H, r.w, r.h);
        EXPECT_EQ(got.left, r.want.left) << r.style << " " << r.w << "x" << r.h;
        EXPECT_EQ(got.top, r.want.top) << r.style << " " << r.w << "x" << r.h;
        EXPECT_EQ(got.right, r.want.right) << r.style << " " << r.w << "x" << r.h;
        EXPECT_EQ(got.bottom, r.want.bottom) << r.style << " " << r.w << "x" << r.h;
    }
}

// A packed DIB: header, colour table and pixels in one block.
std::vector<BYTE> PackedDib(int w, int h, int bits, DWORD used) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = WORD(bits);
    hdr.biCompression = BI_RGB;
    hdr.biClrUsed = used;
    // A used count of 0 means the full table: 8 bits give 256 entries, 24 bits none.
    const int colors = bits <= 8 ? (used ? int(used) : 1 << bits) : 0;
    // Rows are padded to whole DWORDs: 5 pixels of 8 bits are 40 bits, which take 8 bytes.
    const size_t stride = ((size_t(bits) * size_t(w) + 31) / 32) * 4;
    // A negative height marks a top-down DIB, so its magnitude counts the rows.
    std::vector<BYTE> block(sizeof hdr + size_t(colors) * 4 + stride * size_t(h < 0 ? -h : h));
    std::memcpy(block.data(), &hdr, sizeof hdr);
    auto* table = reinterpret_cast<RGBQUAD*>(block.data() + sizeof hdr);
    // The pixels stay 0 and so all use entry 0, which is pure red.
    for (int i = 0; i < colors; ++i) table[i] = RGBQUAD{BYTE(i), 0, BYTE(255 - i), 0};
    return block;
}

TEST_F(StaticControl, HostileDibHeadersAreRefusedAndTheCallersBlockIsLeftAlone) {
    HWND ctl = CreateWindowExA(0, KWSTATIC_CLASSNAME, "", WS_POPUP | WS_VISIBLE, 0, 0, 60, 60, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(ctl, nullptr);
    // A good one first: taken, with the colour count filled in only in the control's copy.
    std::vector<BYTE> good = PackedDib(16, 8, 8, 0);
    const std::vector<BYTE> before = good;
    EXPECT_EQ(SendMessageA(ctl, KWSTM_SETDIB, 0, LPARAM(good.data())), TRUE);
    EXPECT_EQ(good, before) << "the caller's header is not rewritten";
    kwtest::PumpMessages();

    struct Row {
        const char* what;
        int w, h, bits;
        DWORD used, compression;
        WORD planes;
        DWORD size;
    } rows[] = {
        {"zero width", 0, 8, 8, 0, BI_RGB, 1, 40},
        {"negative width", -5, 8, 8, 0, BI_RGB, 1, 40},
        {"zero height", 8, 0, 8, 0, BI_RGB, 1, 40},
        {"odd bit count", 8, 8, 7, 0, BI_RGB, 1, 40},
        {"more colours than bits", 8, 8, 4, 17, BI_RGB, 1, 40},
        {"used count beyond 256", 8, 8, 24, 70000, BI_RGB, 1, 40},
        {"size product beyond any picture", 0x7FFFFFFF, 0x7FFFFFFF, 32, 0, BI_RGB, 1, 40},
        {"short header", 8, 8, 8, 0, BI_RGB, 1, 12},
        {"compressed", 8, 8, 8, 0, 1 /* BI_RLE8 */, 1, 40},
        {"two planes", 8, 8, 8, 0, BI_RGB, 2, 40},
    };
    // Only a bare header is passed, with no colours or pixels behind it, so the refusal has to
    // come from the header fields alone. A 4-bit picture, for instance, has at most 16 colours,
    // and 17 is refused.
    for (const Row& r : rows) {
        BITMAPINFOHEADER hdr{};
        hdr.biSize = r.size;
        hdr.biWidth = r.w;
        hdr.biHeight = r.h;
        hdr.biPlanes = r.planes;
        hdr.biBitCount = WORD(r.bits);
        hdr.biCompression = r.compression;
        hdr.biClrUsed = r.used;
        // The snapshot shows that a refused header is not modified either.
        const BITMAPINFOHEADER copy = hdr;
        EXPECT_EQ(KwStatic_PackedDibSize(&hdr, nullptr), 0u) << r.what;
        EXPECT_EQ(SendMessageA(ctl, KWSTM_SETDIB, 0, LPARAM(&hdr)), FALSE) << r.what;
        EXPECT_EQ(std::memcmp(&hdr, &copy, sizeof hdr), 0) << r.what;
        kwtest::PumpMessages();
    }
    EXPECT_EQ(SendMessageA(ctl, KWSTM_SETDIB, 0, 0), FALSE);
    DestroyWindow(ctl);
}

TEST_F(StaticControl, ADisabledPictureShowsEveryOtherPixel) {
    HWND ctl = CreateWindowExA(0, KWSTATIC_CLASSNAME, "", WS_POPUP | WS_VISIBLE | KWSS_NOTRANSLATE, 0, 0, 16, 16,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ctl, nullptr);
    HDC screen = GetDC(nullptr);
    // Made from the screen DC because a new memory DC holds a monochrome bitmap, and one
    // compatible with that would be monochrome too.
    HBITMAP black = CreateCompatibleBitmap(screen, 16, 16);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, black);
    PatBlt(mem, 0, 0, 16, 16, BLACKNESS);
    // A bitmap can be selected into only one DC at a time, so it is released here before the
    // control gets it.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(SendMessageA(ctl, KWSTM_SETBITMAP, 0, LPARAM(black)), TRUE);
    kwtest::PumpMessages();
    EXPECT_EQ(Pixel(ctl, 4, 4), 0u);
    EXPECT_EQ(Pixel(ctl, 5, 4), 0u);
    EnableWindow(ctl, FALSE);
    // Asks for a full repaint, so the pixels read next show the disabled state.
    InvalidateRect(ctl, nullptr, TRUE);
    kwtest::PumpMessages();
    // Black where the pattern is clear, the background where it is set.
    EXPECT_NE(Pixel(ctl, 4, 4), Pixel(ctl, 5, 4));
    // Neighbours in a row differ while diagonal ones match, which makes the pattern a checkerboard
    // and not vertical stripes.
    EXPECT_EQ(Pixel(ctl, 4, 4), Pixel(ctl, 5, 5));
    DestroyWindow(ctl);
}

TEST_F(StaticControl, OnlyALinkNotifiesItsParentOfAClick) {
    // Static because a window procedure must be a lambda without captures; cleared so that a
    // repeated run starts empty.
    static std::vector<int> codes;
    codes.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_NOTIFY) codes.push_back(int(reinterpret_cast<NMHDR*>(l)->code));
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "CtlStaticParent";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "CtlStaticParent", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    HWND link = CreateWindowExA(0, KWSTATIC_CLASSNAME, "a link", WS_CHILD | WS_VISIBLE | KWSS_LINK | KWSS_HITTEST, 0,
                                0, 100, 20, parent, reinterpret_cast<HMENU>(12), nullptr, nullptr);
    HWND plain = CreateWindowExA(0, KWSTATIC_CLASSNAME, "text", WS_CHILD | WS_VISIBLE, 0, 30, 100, 20, parent,
                                 reinterpret_cast<HMENU>(13), nullptr, nullptr);
    // Sent straight to each control, so hit testing plays no part and the plain one does get the
    // button message.
    SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    SendMessageA(plain, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    // Comparing the whole list proves both that the link notified once and that the plain text
    // sent nothing.
    EXPECT_EQ(codes, std::vector<int>{KWN_LINKCLICK});
    EXPECT_EQ(SendMessageA(link, WM_NCHITTEST, 0, 0), HTCLIENT);
    // HTTRANSPARENT lets real mouse input fall through to the parent beneath.
    EXPECT_EQ(SendMessageA(plain, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    EXPECT_EQ(SendMessageA(plain, KWSTM_SETTEXTCOLOR, 1, RGB(200, 0, 0)), 1);
    // Takes both children with it, and must come first because a class cannot be unregistered
    // while a window of it exists.
    DestroyWindow(parent);
    UnregisterClassA("CtlStaticParent", nullptr);
}

}  // namespace
