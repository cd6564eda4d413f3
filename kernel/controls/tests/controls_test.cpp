// What the controls share: class registration, the range rules and the owners' step rule, the
// window forms of the fader and trackbar reporting to their parent, the plexiglas cover and
// the done bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernel/controls/ctlshared.h"
#include "kernel/controls/fader.h"
#include "kernel/controls/trackbar.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// A null name gives the module of the running test program, so registration and the class lookups
// below all use one handle.
HMODULE Self() { return GetModuleHandleA(nullptr); }

// Brackets each test with one registration and one unregistration. TearDown runs even when an
// assertion ends the body early, so a failed test does not leave the classes behind for the next
// one. A window of a control class must be destroyed before the body ends, because Windows does
// not unregister a class that still has windows.
struct Registered : ::testing::Test {
    void SetUp() override { ASSERT_EQ(KwControls_Initialize(Self()), 1); }
    void TearDown() override { EXPECT_EQ(KwControls_Terminate(Self()), 1); }
};

// Looks the five classes up by name and compares the style bits each was registered with. It then
// registers again while they exist, to fix how each entry point answers a name that is already
// taken.
TEST_F(Registered, TheClassesExistWithTheirStylesAndASecondRegistrationIsIgnored) {
    struct Row {
        const char* name;
        UINT style;
    } rows[] = {{KWFADER_CLASSNAME, 0x400B},
                {KWTRACKBAR_CLASSNAME, 0x400B},
                {KWDONEBAR_CLASSNAME, 0x4003},
                {KWSTATIC_CLASSNAME, 0x400B},
                {KWPLEXIGLAS_CLASSNAME, 0x4000}};
    for (const Row& r : rows) {
        WNDCLASSA wc{};
        // An assertion rather than an expectation: after a failed lookup the zeroed structure
        // would only add a misleading style mismatch.
        ASSERT_TRUE(GetClassInfoA(Self(), r.name, &wc)) << r.name;
        EXPECT_EQ(wc.style, r.style) << r.name;
    }
    // Three answers to the same situation: the joint call still returns 1, the fader's own
    // registration returns false, and the trackbar's returns true because it only needs the class
    // to be there.
    EXPECT_EQ(KwControls_Initialize(Self()), 1) << "failures are not reported";
    EXPECT_FALSE(FaderInitialize(Self(), KWFADER_CLASSNAME));
    EXPECT_TRUE(KwTrackbar_EnsureRegistered()) << "an existing class is kept";
}

// Does without the fixture because it has to look between the unregistration and the end of the
// test, and the fixture's TearDown would unregister a second time.
TEST(Registration, TerminateUnregistersEveryClass) {
    KwControls_Initialize(Self());
    KwControls_Terminate(Self());
    WNDCLASSA wc{};
    EXPECT_FALSE(GetClassInfoA(Self(), KWFADER_CLASSNAME, &wc));
    EXPECT_FALSE(GetClassInfoA(Self(), KWDONEBAR_CLASSNAME, &wc));
    KwControls_UserPrefChanges(0, WM_PAINT);  // nothing to do for other messages
}

// Zero is the default when it lies strictly inside the range; as a bound it is not enough, so
// -60..0 gives -60 and not 0. Otherwise the middle is taken, and the two columns differ only in
// rounding: for -5..-2 the fader's -3 is -7 / 2 truncated toward zero, while the spinner's -4 is
// -5 + 3 / 2. For 1..4 both ways give 2.
TEST(RangeRules, DefaultPositionsAfterARangeChange) {
    struct Row {
        int lo, hi, fader, spinner;
    } rows[] = {{-100, 100, 0, 0}, {-60, 0, -60, -60}, {0, 100, 50, 50}, {1, 4, 2, 2}, {-5, -2, -3, -4},
                {-720, 120, 0, 0}, {5, 5, 5, 5},       {-32768, 32767, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(kwctl::DefaultPosition(r.lo, r.hi, false), r.fader) << r.lo << ".." << r.hi;
        EXPECT_EQ(kwctl::DefaultPosition(r.lo, r.hi, true), r.spinner) << r.lo << ".." << r.hi;
    }
}

// The owners' step rule, with and without Ctrl held (its state as of the last message).
TEST(RangeRules, TheStepRuleOfTheDefaultScrollProcedures) {
    // The host is here for its input queue, not for drawing. StepRule takes no Ctrl argument, so
    // the key has to be injected and pumped before the rule is asked.
    ctltest::Host host(20, 20);
    using K = kwctl::StepKind;
    // One call per row, with the position expected back. SB_TOP on a fader whose range spans zero
    // stops at zero first: from 5 in -60..12 it goes to 0, even though that is downward, and only
    // Ctrl takes it to 12. In 0..100 zero is a bound, so the same code goes straight to 100.
    struct Row {
        K kind;
        bool vertical, ctrl;
        int code, pos, lo, hi, line, page, want;
    } rows[] = {
        {K::Fader, true, false, SB_PAGEUP, 50, 0, 100, 1, 0, 60},       // page 0 -> (100 + 5) / 10
        {K::Fader, true, true, SB_PAGEUP, 50, 0, 100, 1, 0, 100},       // x10 with Ctrl, clamped
        {K::Fader, true, false, SB_PAGEDOWN, 2, 0, 3, 1, 0, 1},         // (3 + 5) / 10 = 0 -> 1
        {K::Fader, true, false, SB_TOP, 5, -60, 12, 1, 0, 0},           // spans zero
        {K::Fader, true, true, SB_TOP, 5, -60, 12, 1, 0, 12},
        {K::Fader, true, false, SB_TOP, 5, 0, 100, 1, 0, 100},
        {K::Fader, true, false, SB_BOTTOM, 5, -60, 12, 1, 0, -60},
        {K::Fader, true, false, SB_LINEUP, 5, 0, 100, 3, 0, 8},
        {K::Trackbar, true, false, SB_LINEUP, 5, 0, 100, 1, 0, 6},      // vertical: toward the maximum
        {K::Trackbar, false, false, SB_LINEUP, 5, 0, 100, 1, 0, 4},     // horizontal: toward the minimum
        {K::Trackbar, true, false, SB_TOP, 5, 0, 100, 1, 0, 100},
        {K::Trackbar, false, false, SB_TOP, 5, 0, 100, 1, 0, 0},
        {K::Trackbar, false, false, SB_THUMBTRACK, 42, 0, 100, 1, 0, 42},
        {K::Spinner, true, false, SB_TOP, 5, -100, 100, 1, 0, 0},
        {K::Spinner, true, true, SB_TOP, 5, -100, 100, 1, 0, 100},
        {K::Spinner, false, false, SB_TOP, 5, -100, 100, 1, 0, -100},
        {K::Spinner, false, false, SB_BOTTOM, 5, -100, 100, 1, 0, 100},
        {K::Spinner, true, true, SB_PAGEUP, 5, 0, 9, 1, 0, 9},
        {K::Fader, true, false, SB_PAGEUP, 5, 5, 5, 1, 0, 5},            // equal bounds: nowhere to go
    };
    // Message times rise by 10 with each injected key, so no event is older than the one before
    // it.
    DWORD t = 5000;
    for (const Row& r : rows) {
        // Ctrl is set for each row, up as well as down, so a row does not depend on what the
        // previous one left.
        host.Key(VK_CONTROL, r.ctrl, t += 10);
        EXPECT_EQ(kwctl::StepRule(r.kind, r.vertical, r.code, r.pos, r.lo, r.hi, r.line, r.page), r.want)
            << int(r.kind) << " code " << r.code << " ctrl " << r.ctrl;
    }
    // The key state outlives this test, so Ctrl is left up for the tests that follow.
    host.Key(VK_CONTROL, false, t += 10);
}

// The curve is a list of points joined by straight lines and mirrored for negative values. 15 lies
// halfway between 0 and 30 and so gives half of 250, which is 125. Past 1000 a value maps to
// itself, as 5000 shows. At these points the inverse is exact, so each row is checked in both
// directions.
TEST(Tapers, TheFaderCurveAndItsInverseAtTheirPoints) {
    struct Row {
        int v, t;
    } rows[] = {{0, 0}, {30, 250}, {-30, -250}, {120, 500}, {700, 950}, {1000, 1000}, {5000, 5000}, {15, 125}};
    for (const Row& r : rows) {
        EXPECT_EQ(kwctl::TaperApply(kwctl::Taper::Fader, r.v), r.t) << r.v;
        EXPECT_EQ(kwctl::TaperInverse(kwctl::Taper::Fader, r.t), r.v) << r.t;
    }
    // Between 700 and 1000 the curve rises 50 over 300, one in six: 950 + 20 / 6 is 953 after
    // truncation. Going back, 700 + 3 * 6 is 718, so a round trip between the points can lose a
    // little and must not be expected to return its input.
    EXPECT_EQ(kwctl::TaperApply(kwctl::Taper::Fader, 720), 953);
    EXPECT_EQ(kwctl::TaperInverse(kwctl::Taper::Fader, 953), 718) << "interpolation truncates";
    // The octave taper is not one straight line either: 40 to 2000 is a factor of 50, -80 to -3000
    // one of 37.5.
    EXPECT_EQ(kwctl::TaperApply(kwctl::Taper::Octave, 40), 2000);
    EXPECT_EQ(kwctl::TaperApply(kwctl::Taper::Octave, 200000), 200000);
    EXPECT_EQ(kwctl::TaperInverse(kwctl::Taper::Octave, -3000), -80);
}

// The window forms report to their parent: scroll messages, or WM_NOTIFY for a notify fader.
struct ParentLog {
    // Static because a window procedure is a plain function without an instance. The log therefore
    // also outlives a test, and each step clears it before it counts or indexes entries.
    static inline std::vector<std::pair<UINT, WPARAM>> seen;
    // Logs scroll messages with their whole wParam, which holds the code in the low word and the
    // position in the high word. For a notification it logs the scroll code alone.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_HSCROLL || msg == WM_VSCROLL) seen.emplace_back(msg, wParam);
        if (msg == WM_NOTIFY) {
            // Every WM_NOTIFY starts with an NMHDR, so that much can be read from any sender. The
            // longer fader structure is read only once the code has shown that it is one.
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            if (int(n->code) == KWN_SCROLL)
                seen.emplace_back(msg, WPARAM(reinterpret_cast<const KWFADERNOTIFY*>(lParam)->code));
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
};

// Drives a vertical fader, a horizontal trackbar and a two-thumb fader under one logging parent.
// Each step clears the log, sends one input and reads what arrived, then asks the default scroll
// procedure for the position that an owner would set.
TEST_F(Registered, WindowFormsReportToTheirParentAndTakeTheOwnersStepRule) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentLog::Proc;
    wc.lpszClassName = "CtlParentLog";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "CtlParentLog", "", WS_POPUP | WS_VISIBLE, 50, 50, 300, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    // For a child window the menu argument carries the control's identifier, here 5, and is not a
    // menu handle.
    HWND fader = CreateWindowExA(0, KWFADER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWFDS_VERT, 10, 10, 28, 200,
                                 parent, reinterpret_cast<HMENU>(5), nullptr, nullptr);
    HWND bar = CreateWindowExA(0, KWTRACKBAR_CLASSNAME, "", WS_CHILD | WS_VISIBLE, 60, 10, 100, 20, parent,
                               reinterpret_cast<HMENU>(6), nullptr, nullptr);
    ASSERT_NE(fader, nullptr);
    ASSERT_NE(bar, nullptr);
    // Creation and the first paint are pumped through before the log is cleared, so what they send
    // is not taken for a reply to the key.
    kwtest::PumpMessages();
    ParentLog::seen.clear();
    SetFocus(fader);
    // The digit 9 moves the thumb to 90. The last entry is read because the count of reports is
    // not fixed here, and the assertion before it keeps back() off an empty log.
    SendMessageA(fader, WM_KEYDOWN, '9', 0);
    ASSERT_FALSE(ParentLog::seen.empty());
    EXPECT_EQ(ParentLog::seen.back().first, UINT(WM_VSCROLL));
    EXPECT_EQ(LOWORD(ParentLog::seen.back().second), SB_THUMBPOSITION);
    // The position has only 16 bits in the message, and the cast to SHORT keeps the sign that
    // HIWORD alone would lose.
    EXPECT_EQ(SHORT(HIWORD(ParentLog::seen.back().second)), 90);
    EXPECT_EQ(Fader_DefScrollProc(0, SB_LINEUP, fader, 1, 0), 91);
    EXPECT_EQ(Fader_DefScrollProc(0, SB_BOTTOM, fader, 1, 0), 0);
    EXPECT_EQ(Fader_DefScrollProc(0, SB_TOP, bar, 1, 0), 0) << "only a fader window";

    SendMessageA(bar, KWCM_SETPOS, 0, 10);
    SetFocus(bar);
    // Cleared after the focus change, so that the single entry demanded below can only come from
    // the key.
    ParentLog::seen.clear();
    SendMessageA(bar, WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_EQ(ParentLog::seen.size(), 1u);
    EXPECT_EQ(ParentLog::seen[0].first, UINT(WM_HSCROLL));
    EXPECT_EQ(LOWORD(ParentLog::seen[0].second), SB_LINEDOWN) << "right increases a horizontal trackbar";
    // The result is 11, not 12: the arrow key only reported the step and left the thumb at 10.
    // Moving it is up to the owner.
    EXPECT_EQ(Trackbar_DefScrollProc(0, SB_LINEDOWN, bar, 1, 0), 11);
    EXPECT_EQ(SendMessageA(bar, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 105);

    // Two thumbs always notify.
    HWND dual = CreateWindowExA(0, KWFADER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWFDS_DUAL, 60, 60, 150, 40,
                                parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ParentLog::seen.clear();
    SendMessageA(dual, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // The size is asserted first because entry 1 is indexed next. One wheel notch gives three
    // reports, with the SB_THUMBTRACK in the middle.
    ASSERT_EQ(ParentLog::seen.size(), 3u);
    EXPECT_EQ(ParentLog::seen[1].first, UINT(WM_NOTIFY));
    EXPECT_EQ(ParentLog::seen[1].second, WPARAM(SB_THUMBTRACK));
    // Destroying the parent takes its three children along, which has to happen before its class,
    // and later the control classes, can be unregistered.
    DestroyWindow(parent);
    kwtest::PumpMessages();
    UnregisterClassA("CtlParentLog", nullptr);
}

TEST_F(Registered, EscapeInAPlexiglasCoverCancelsItsParentOnce) {
    // Static so that the window procedure can count in it: only a lambda without captures converts
    // to the plain function pointer that Windows calls.
    static int cancels = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // The whole wParam is compared, so the command counts only with a zero notification code
        // in its high word.
        if (m == WM_COMMAND && w == IDCANCEL) ++cancels;
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "CtlPlexParent";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "CtlPlexParent", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND cover = CreateWindowExA(0, KWPLEXIGLAS_CLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(cover, nullptr);
    SendMessageA(cover, WM_KEYDOWN, VK_ESCAPE, 0);
    // A second key that must not cancel, which is why the count stays at one.
    SendMessageA(cover, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(cancels, 1);
    DestroyWindow(parent);
    UnregisterClassA("CtlPlexParent", nullptr);
}

// ---- done bar ----

uint32_t Pixel(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
}

// A COLORREF keeps red in its lowest byte, the window picture keeps blue there. RGB(200, 30, 30)
// is 0x1E1EC8 as a COLORREF and becomes 0xC81E1E here.
uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// The filled part is the position's share of the width. With 25 of 100 on a bar 200 wide that is
// 50 pixels, so column 49 is the last highlighted one and column 50 the first in the window
// colour.
TEST_F(Registered, TheDoneBarSplitsItsWidthAndBoundsItsValues) {
    HWND bar = CreateWindowExA(0, KWDONEBAR_CLASSNAME, "", WS_POPUP | WS_VISIBLE, 10, 10, 200, 20, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(SendMessageA(bar, KWDBM_GETRANGE, 0, 0), 100);
    // The reply is the value now in force, not the former one: a range of 0 comes back as 1
    // although the range was 100, and a position of -5 comes back as 0.
    EXPECT_EQ(SendMessageA(bar, KWDBM_SETRANGE, 0, 0), 1);
    EXPECT_EQ(SendMessageA(bar, KWDBM_SETRANGE, 0, 1), 1);
    EXPECT_EQ(SendMessageA(bar, KWDBM_SETPOS, 0, -5), 0);
    SendMessageA(bar, KWDBM_SETRANGE, 0, 100);
    // The 1 in wParam asks for a repaint. Without it the pixel checks would read the earlier
    // picture.
    SendMessageA(bar, KWDBM_SETPOS, 1, 25);
    kwtest::PumpMessages();
    EXPECT_EQ(Pixel(bar, 1, 1), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(Pixel(bar, 49, 1), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(Pixel(bar, 50, 1), Rgb(GetSysColor(COLOR_WINDOW)));
    // Above the range: full, and stored as the range at the paint.
    SendMessageA(bar, KWDBM_SETPOS, 1, 500);
    kwtest::PumpMessages();
    EXPECT_EQ(SendMessageA(bar, KWDBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(Pixel(bar, 198, 1), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    // Without the repaint flag the stored value changes, the picture does not.
    SendMessageA(bar, KWDBM_SETPOS, 0, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(SendMessageA(bar, KWDBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(Pixel(bar, 198, 1), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    // The bar takes no part in input: mouse hits pass to the window beneath it, and the dialog
    // manager is told to treat it as a static.
    EXPECT_EQ(SendMessageA(bar, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    EXPECT_EQ(SendMessageA(bar, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    DestroyWindow(bar);
}

// A text that fills the window text's buffer, a percentage after it and a position whose
// hundredfold leaves 32 bits: the paint stays in its buffer and shows the right figure.
TEST_F(Registered, TheDoneBarsPercentageNeitherOverflowsItsTextNorItsArithmetic) {
    const std::string longText(300, 'x');
    HWND bar = CreateWindowExA(0, KWDONEBAR_CLASSNAME, longText.c_str(), WS_POPUP | WS_VISIBLE | 0x8000, 10, 40, 200,
                               20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    // Both figures fit in a signed 32-bit integer, but 1000000000 * 100 is far above its limit of
    // 2147483647, and so is the position times the width of 200.
    SendMessageA(bar, KWDBM_SETRANGE, 0, 2000000000);
    SendMessageA(bar, KWDBM_SETPOS, 1, 1000000000);
    kwtest::PumpMessages();
    // Half done: the split sits at the middle whatever the figures' size.
    EXPECT_EQ(Pixel(bar, 99, 18), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    // Half of 200 is 100, so column 99 is still filled and column 100 is not. A wrapped product
    // would put the split elsewhere.
    EXPECT_EQ(Pixel(bar, 100, 18), Rgb(GetSysColor(COLOR_WINDOW)));
    DestroyWindow(bar);
}

}  // namespace
