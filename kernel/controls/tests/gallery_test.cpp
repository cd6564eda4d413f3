// A picture of every control of this module side by side, windowless and windowed, to be looked
// at ($KW_SCREENSHOT_DIR): fader looks, trackbar fills and buttons, a spinner with its buddy,
// the done bar, statics and a focused pan with a muted speaker. The checks only make sure each drew something of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kernel/controls/fader.h"
#include "kernel/controls/kwstatic.h"
#include "kernel/controls/meter.h"
#include "kernel/controls/pan.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/tests/ctlhost.h"
#include "kernel/controls/trackbar.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// The size comes from the control's own GetSize function, and the block is zeroed as the Init
// functions get it elsewhere. The caller frees it with std::free.
template <typename T>
T* Alloc(UINT size) {
    return static_cast<T*>(std::calloc(1, size));
}

// Returns a bitmap the caller must delete, and not before the control drawing with it is gone. It
// is filled with the shadow colour and then with an accent one pixel further in, which leaves a
// one pixel frame.
HBITMAP ThumbBitmap(int w, int h) {
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    RECT r{0, 0, w, h};
    FillRect(mem, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT in{1, 1, w - 1, h - 1};
    HBRUSH accent = CreateSolidBrush(RGB(40, 110, 200));
    FillRect(mem, &in, accent);
    DeleteObject(accent);
    // The bitmap leaves this DC before it is returned; otherwise a control could not select it
    // into another.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return bm;
}

// Windowless instances are allocated, initialised and placed one by one, then drawn together by
// the host's paint hook, while child windows of the same host paint themselves. One pump brings
// all of it to the screen; the picture is saved first, so it exists even when a pixel check after
// it fails.
TEST(Gallery, EveryControlDrawsItsOwnLook) {
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_EQ(KwControls_Initialize(self), 1);
    {
        // The host is destroyed at the end of this block, before KwControls_Terminate.
        ctltest::Host host(520, 300);
        // Windowless: the console's fader, a stereo pair, a classic fader, a filled trackbar.
        auto* console = Alloc<tKWFADER>(FaderInst_GetSize());
        const RECT rc1{10, 10, 38, 250};
        FaderInst_Init(console, KWFDS_VERT | KWFDS_TAPER, &rc1, host.hwnd, 1, nullptr, 0);
        FaderInst_Move(console, &rc1);
        FaderInst_Message(console, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(-720)), WORD(120)));
        FaderInst_Message(console, KWCM_SETPOS, 0, 0);

        auto* pair = Alloc<tKWFADER>(FaderInst_GetSize());
        // 29 high is the least that fits two thumbs; at 28 the fader marks itself too small.
        const RECT rc2{50, 10, 250, 39};
        FaderInst_Init(pair, KWFDS_DUAL, &rc2, host.hwnd, 2, nullptr, 0);
        FaderInst_Move(pair, &rc2);
        int lr[2] = {30, 70};
        FaderInst_Message(pair, KWFDM_SETTHUMBPOS, MAKEWPARAM(0, 0), LPARAM(lr));

        auto* classic = Alloc<tKWFADER>(FaderInst_GetSize());
        const RECT rc3{50, 50, 250, 80};
        FaderInst_Init(classic, 0x1000, &rc3, host.hwnd, 3, nullptr, 0);
        FaderInst_SetThumbBitmap(classic, nullptr, nullptr);
        FaderInst_Move(classic, &rc3);
        FaderInst_Message(classic, KWCM_SETPOS, 0, 25);

        auto* fill = Alloc<tKWTRACKBAR>(TrackbarInst_GetSize());
        const RECT rc4{50, 95, 250, 115};
        TrackbarInst_Init(fill, 0x1000, &rc4, host.hwnd, 4, nullptr, 0);
        TrackbarInst_Move(fill, &rc4);
        // The range is packed as two signed words, so -100 goes in as 0xFF9C. Position 60 then
        // lies off the middle of the range.
        TrackbarInst_Message(fill, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(-100)), WORD(100)));
        TrackbarInst_Message(fill, KWTBM_SETFILLFROMDEF, 0, 1);
        TrackbarInst_Message(fill, KWCM_SETPOS, 0, 60);

        HBITMAP thumb = ThumbBitmap(10, 18);
        auto* buttons = Alloc<tKWTRACKBAR>(TrackbarInst_GetSize());
        const RECT rc5{50, 125, 250, 147};
        TrackbarInst_Init(buttons, 0x0000, &rc5, host.hwnd, 5, nullptr, 0);
        TrackbarInst_SetThumbBitmap(buttons, thumb, nullptr);
        TrackbarInst_Move(buttons, &rc5);
        TrackbarInst_Message(buttons, KWCM_SETPOS, 0, 30);

        auto* spin = Alloc<tKWSPINNER>(SpinnerInst_GetSize());
        const RECT rc6{260, 10, 276, 50};
        SpinnerInst_Init(spin, KWSPS_VERTICAL | 0x10, &rc6, host.hwnd, 6, nullptr, 0);
        SpinnerInst_Move(spin, &rc6);

        auto* pan = Alloc<tKWPAN>(PanInst_GetSize());
        const RECT rc7{60, 160, 180, 280};
        PanInst_Init(pan, KWPNS_FRAME, &rc7, host.hwnd, 7, nullptr, 0);
        PanInst_Move(pan, &rc7);
        // 0xFF with 0x40 taken out is 0xBF: one of the eight speaker bits is off, which is the
        // muted speaker in the picture. The windowed pan below keeps all eight.
        KWPANPOS where{0.5, -0.25, 0, 0xFF & ~0x40u};
        PanInst_Message(pan, KWPNM_SETPOS, 0, LPARAM(&where));

        // Later drawing lands on top of earlier, though the rectangles here do not overlap. The
        // pair and the classic fader are drawn through WM_ERASEBKGND with the DC in wParam, the
        // others by their Draw functions. The hook holds the instances by reference and must be
        // removed before they are freed.
        host.paint = [&](HDC dc) {
            PanInst_Draw(pan, dc);
            FaderInst_Draw(console, dc);
            FaderInst_Message(pair, WM_ERASEBKGND, WPARAM(dc), 0);
            FaderInst_Message(classic, WM_ERASEBKGND, WPARAM(dc), 0);
            TrackbarInst_Draw(fill, dc);
            TrackbarInst_Draw(buttons, dc);
            SpinnerInst_Draw(spin, dc);
        };
        // Windows: a spinner beside its buddy edit, a done bar, a framed static, a link and a DIB.
        HWND edit = CreateWindowExA(0, "Edit", "42", WS_CHILD | WS_VISIBLE | WS_BORDER, 290, 10, 60, 22, host.hwnd,
                                    nullptr, nullptr, nullptr);
        HWND spinner = CreateWindowExA(0, KWSPINNER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | 0x31, 0, 0, 13, 22,
                                       host.hwnd, nullptr, nullptr, nullptr);
        // The edit has to exist before this call, since its handle is what ties the spinner to it.
        // The spinner itself was created at 0,0 with no place of its own.
        SendMessageA(spinner, KWSPM_SETBUDDY, WPARAM(edit), 3);
        HWND done = CreateWindowExA(0, KWDONEBAR_CLASSNAME, "Rendering ", WS_CHILD | WS_VISIBLE | 0x8000, 290, 45,
                                    210, 20, host.hwnd, nullptr, nullptr, nullptr);
        SendMessageA(done, KWDBM_SETPOS, 1, 42);
        HWND framed = CreateWindowExA(0, KWSTATIC_CLASSNAME, "A framed static text", WS_CHILD | WS_VISIBLE | 7, 290,
                                      75, 210, 24, host.hwnd, nullptr, nullptr, nullptr);
        HWND link = CreateWindowExA(0, KWSTATIC_CLASSNAME, "A link to follow",
                                    WS_CHILD | WS_VISIBLE | KWSS_LINK | KWSS_HITTEST, 290, 105, 210, 20, host.hwnd,
                                    nullptr, nullptr, nullptr);
        HWND picture = CreateWindowExA(0, KWSTATIC_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWSS_ZOOMDIB | 7, 290,
                                       135, 210, 110, host.hwnd, nullptr, nullptr, nullptr);
        // A 24-bit gradient, 64 x 32, shown at twice its size.
        std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 64 * 32 * 3);
        auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        *hdr = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 64, 32, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        BYTE* px = dib.data() + sizeof(BITMAPINFOHEADER);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                // Pixels are stored blue, green, red, and the positive height makes row 0 the
                // bottom one. Blue rises to 63 * 4 = 252 while red falls from 255 to 3, and green
                // reaches 31 * 8 = 248, so no value overflows its byte.
                BYTE* p = px + (y * 64 + x) * 3;
                p[0] = BYTE(x * 4);
                p[1] = BYTE(y * 8);
                p[2] = BYTE(255 - x * 4);
            }
        EXPECT_EQ(SendMessageA(picture, KWSTM_SETDIB, 0, LPARAM(dib.data())), TRUE);
        HWND disabled = CreateWindowExA(0, KWSTATIC_CLASSNAME, "Disabled text", WS_CHILD | WS_VISIBLE | WS_DISABLED,
                                        290, 255, 210, 20, host.hwnd, nullptr, nullptr, nullptr);
        HWND panWindow = CreateWindowExA(0, KWPAN_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWPNS_FRAME | KWPNS_ALTSIDES,
                                         190, 180, 60, 60, host.hwnd, nullptr, nullptr, nullptr);
        KWPANPOS front{-0.5, 0.5, 0, 0xFF};
        SendMessageA(panWindow, KWPNM_SETPOS, 0, LPARAM(&front));
        (void)framed;
        (void)link;
        (void)disabled;
        // The blink time belongs to the system, not to this window, so the old value is kept and
        // put back after the checks.
        const UINT blink = GetCaretBlinkTime();
        SetCaretBlinkTime(INFINITE);  // the picture must hold the focus caret
        SetFocus(host.hwnd);
        // This host has no forward hook, so focusing its window does not reach the windowless pan;
        // it has to be told itself.
        PanInst_Message(pan, WM_SETFOCUS, 0, 0);
        InvalidateRect(host.hwnd, nullptr, TRUE);
        kwtest::PumpMessages();
        EXPECT_TRUE(kwtest::SaveWindowPng(host.hwnd, ctltest::ShotPath("controls_gallery.png")));

        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(kwplat::WinReadWindowPixels(host.hwnd, pixels, w, h));
        // The buffer runs row by row, w pixels each. The mask drops the top byte so that only
        // colour is compared.
        const auto at = [&](int x, int y) { return pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; };
        // The controls start at x 10 and the pan ends at y 280, so this point shows bare
        // background, which the checks below compare with.
        const uint32_t face = at(5, 290);
        EXPECT_NE(at(24, 154), face) << "the console fader's thumb";
        EXPECT_NE(at(300, 50), face) << "the done bar";
        EXPECT_NE(at(395, 190), face) << "the DIB";
        // The windowless pan's puck is already in host coordinates.
        const RECT& puck = pan->puck;
        EXPECT_NE(at((puck.left + puck.right) / 2, (puck.top + puck.bottom) / 2), face) << "the pan's puck";
        // The record sits in the window's extra bytes at offset 0. Its rectangle is relative to
        // the window, so the window's origin, 190 and 180, is added to find the puck in the host's
        // pixels.
        const auto* windowPan = reinterpret_cast<const tKWPAN*>(GetWindowLongPtrA(panWindow, 0));
        const RECT& puck2 = windowPan->puck;
        EXPECT_NE(at(190 + (puck2.left + puck2.right) / 2, 180 + (puck2.top + puck2.bottom) / 2), face)
            << "the window form's puck";
        // Matches the WM_SETFOCUS sent by hand above, while the pan and its host window still
        // exist.
        PanInst_Message(pan, WM_KILLFOCUS, 0, 0);
        SetCaretBlinkTime(blink);

        // From here a paint would draw freed instances, so the hook goes before the first of them
        // does.
        host.paint = nullptr;
        FaderInst_Deinit(console);
        FaderInst_Deinit(pair);
        FaderInst_Deinit(classic);
        PanInst_Deinit(pan);
        std::free(pan);
        std::free(console);
        std::free(pair);
        std::free(classic);
        std::free(fill);
        std::free(buttons);
        std::free(spin);
        // The bitmap outlives the trackbar that was given it.
        DeleteObject(thumb);
    }
    KwControls_Terminate(self);
}

// Meters as the console and the record dialog show them: a stereo pair with labels, text
// readouts and a held peak, one in the red with "Clip", a horizontal one, channel readouts with
// the scale between the strips, and a gain-reduction meter.
TEST(Gallery, MetersShowPeaksClipsAndScales) {
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_EQ(KwControls_Initialize(self), 1);
    // With the clock held, time moves only when a frame sets it, so how far a bar falls does not
    // depend on the machine's speed. It is let go again at the end for the tests that follow.
    kwplat::ClockHoldForTest(TRUE);
    {
        ctltest::Host host(420, 260);
        // The number of levels also sets how many channels the meter gets.
        struct Spec {
            DWORD style;
            RECT rect;
            std::vector<LONG> levels;
        };
        const DWORD text = KWMS_READOUT | KWMS_TEXTREADOUT;
        // Levels are measured against the full scale of 32768 set below: 16423 is about half of
        // it, or -6 dB, 3277 a tenth, or -20 dB, and 40000 lies above it and clips.
        const Spec specs[] = {
            {KWMS_VERTICAL | KWMS_LABELS | KWMS_HOLDPEAKS | text, {10, 10, 60, 250}, {16423, 9000}},
            {KWMS_VERTICAL | KWMS_HOLDPEAKS | text, {70, 10, 110, 250}, {40000, 20000}},
            {KWMS_VERTICAL | KWMS_LABELS | KWMS_CHANNELREADOUTS | KWMS_HOLDPEAKS | text, {120, 10, 250, 250},
             {30000, 3277, 12000, 40000}},
            {KWMS_LABELS | KWMS_HOLDPEAKS | text, {260, 10, 410, 40}, {20000, 6000}},
            {KWMS_VERTICAL | KWMS_INVERTED | text, {260, 60, 290, 250}, {16423}},
            {KWMS_VERTICAL | KWMS_READOUT | KWMS_HOLDVALLEYS, {300, 60, 320, 250}, {40000}},
        };
        std::vector<tKWMETER*> meters;
        for (const Spec& s : specs) {
            auto* m = Alloc<tKWMETER>(MeterInst_GetSize());
            MeterInst_Init(m, s.style, &s.rect, host.hwnd, UINT(meters.size() + 1));
            // Channels and full scale are set before the first levels arrive, so those are judged
            // against the right scale.
            MeterInst_Message(m, KWMTR_SETCHANNELS, 0, LPARAM(s.levels.size()));
            MeterInst_Message(m, KWMTR_SETFULLSCALE, 0, 32768);  // also starts a gain-reduction clip at 0 dB
            MeterInst_Move(m, &s.rect);
            meters.push_back(m);
        }
        host.paint = [&](HDC dc) {
            for (tKWMETER* m : meters) MeterInst_Draw(m, dc, nullptr, nullptr);
        };
        // Sets the time first, then feeds each meter and repaints, so the levels and the drawing
        // belong to the same tick.
        const auto frame = [&](DWORD t, bool peaks) {
            kwplat::ClockSetTickForTest(t);
            for (size_t i = 0; i < meters.size(); ++i) {
                // Works on a copy, so the specs keep their peaks for other frames. In a quiet
                // frame 40000 becomes 10001, well below full scale; the added 1 keeps a level
                // above zero.
                std::vector<LONG> v = specs[i].levels;
                if (!peaks)
                    for (LONG& x : v) x = x / 4 + 1;
                // The high word carries the number of levels, lParam the array.
                MeterInst_Message(meters[i], KWMTR_SETLEVELS, MAKEWPARAM(0, WORD(v.size())), LPARAM(v.data()));
            }
            InvalidateRect(host.hwnd, nullptr, TRUE);
            kwtest::PumpMessages();
        };
        frame(1000, true);   // the peaks
        // Only 300 ms pass, and the input drops to about a quarter.
        frame(1300, false);  // the bars fall; the peak lines hold
        EXPECT_TRUE(kwtest::SaveWindowPng(host.hwnd, ctltest::ShotPath("controls_gallery_meters.png")));
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(kwplat::WinReadWindowPixels(host.hwnd, pixels, w, h));
        int red = 0;
        // Counts pure red along row 14, four pixels below the top of the second meter and across
        // its full width. Its level in this frame is just 10001, so the red has to come from the
        // 40000 of the frame before. Any count above zero will do, as the exact shape of the text
        // does not matter.
        for (int x = 70; x < 110; ++x) red += (pixels[size_t(14) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0xFF0000;
        EXPECT_GT(red, 0) << "the over's readout";
        // The hook draws from the meters, so it is removed before they are freed.
        host.paint = nullptr;
        for (tKWMETER* m : meters) {
            MeterInst_Deinit(m);
            std::free(m);
        }
    }
    kwplat::ClockHoldForTest(FALSE);
    KwControls_Terminate(self);
}

}  // namespace
