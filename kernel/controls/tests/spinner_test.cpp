// The spinner: windowless in a host (arrows with auto-repeat on the test clock, the grip's drag,
// keys, the wheel) and as a window beside its buddy edit in a dialog-like parent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "kernel/controls/spinner.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using ctltest::Host;

// Gets the host back from the data value given to SpinnerInst_Init and appends the code and
// position. It only records: no step is applied, so the arrows leave the position where it was.
LRESULT RecordReport(void*, UINT, LPARAM data, int code, int position) {
    reinterpret_cast<Host*>(data)->reports.push_back({code, position});
    return 0;
}

// Runs a spinner that has no window of its own: the host supplies painting and input, and
// RecordReport collects what the spinner tells its owner.
struct HostedSpinner : ::testing::Test {
    std::unique_ptr<Host> host;
    tKWSPINNER* s = nullptr;
    // Stamps injected input. Auto-repeat runs on the platform's test clock instead, which is moved
    // separately with ClockAdvanceForTest.
    DWORD time = 300000;

    // Each test calls this itself, as style and rectangle differ. The reports that arise during
    // setup are cleared at the end.
    void Make(DWORD style, RECT r) {
        host = std::make_unique<Host>(200, 200);
        // The instance lives in zeroed memory of the size the control asks for; TearDown has to
        // deinitialise it before freeing it.
        s = static_cast<tKWSPINNER*>(std::calloc(1, SpinnerInst_GetSize()));
        ASSERT_TRUE(SpinnerInst_Init(s, style, &r, host->hwnd, 4, RecordReport, LPARAM(host.get())));
        SpinnerInst_Move(s, &r);
        host->paint = [this](HDC dc) { SpinnerInst_Draw(s, dc); };
        host->forward = [this](UINT m, WPARAM w, LPARAM l, LRESULT& res) {
            // The wheel lies within the mouse message range, but its coordinates are screen ones,
            // so testing them against the client rectangle would be wrong.
            const bool mouse = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEWHEEL;
            // The casts to SHORT keep the sign: a captured drag above or left of the host gives
            // negative coordinates.
            const POINT pt{SHORT(LOWORD(l)), SHORT(HIWORD(l))};
            // Outside the rectangle, mouse messages reach the spinner only while the host has the
            // capture. That is how a held arrow or grip hears that the pointer has left.
            if (mouse && !PtInRect(&s->rect, pt) && GetCapture() != host->hwnd) return false;
            if (!mouse && !(m == WM_KEYDOWN || m == WM_KEYUP || m == WM_TIMER || m == WM_MOUSEWHEEL ||
                            m == WM_SETFOCUS || m == WM_KILLFOCUS))
                return false;
            res = SpinnerInst_Message(s, m, w, l);
            return true;
        };
        kwtest::PumpMessages();
        host->Clear();
    }
    void TearDown() override {
        if (host) {
            // Both callbacks use the instance, so they are detached before it is freed; the host
            // goes last because the instance was given its window.
            host->paint = nullptr;
            host->forward = nullptr;
        }
        SpinnerInst_Deinit(s);
        std::free(s);
        host.reset();
    }
    int Pos() { return int(SpinnerInst_Message(s, KWCM_GETPOS, 0, 0)); }
};

TEST_F(HostedSpinner, HoldingAnArrowRepeatsAtAConstantRateOnlyWhileOverIt) {
    Make(KWSPS_VERTICAL | 0x10, RECT{10, 10, 26, 50});
    host->Press(17, 12, time += 1000);
    // The clock moves in small steps with a pump after each, so that every due tick is delivered
    // before the next one falls due.
    for (int i = 0; i < 4; ++i) {
        kwplat::ClockAdvanceForTest(250);
        kwtest::PumpMessages();
    }
    kwplat::ClockAdvanceForTest(100);
    kwtest::PumpMessages();
    EXPECT_TRUE(s->firstPressed);
    host->Move(100, 100, time += 10);  // off the arrow: raised, no steps
    EXPECT_FALSE(s->firstPressed);
    kwplat::ClockAdvanceForTest(250);
    kwtest::PumpMessages();
    host->Release(100, 100, time += 10);
    // Code 9 opens the burst and 8, SB_ENDSCROLL, closes it. Between them are five SB_LINEUP steps
    // from the press and the 1100 ms over the arrow; the 250 ms spent off it add none.
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 0, 0, 0, 0, 0, 8}));
    EXPECT_EQ(Pos(), 50) << "the owner applies the steps";
}

TEST_F(HostedSpinner, TheWheelAndKeysReportBurstsAndDigitsJump) {
    Make(KWSPS_VERTICAL | 0x10, RECT{10, 10, 26, 50});
    // One notch is 120, which gives a single page step. The 100 sent next still opens and closes a
    // burst, but with nothing in it.
    host->Wheel(120, 17, 30, time += 10);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, SB_PAGEUP, 8}));
    host->Clear();
    host->Wheel(100, 17, 30, time += 10);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 8})) << "less than a notch";
    host->Clear();
    // An auto-repeated key (bit 30 set) opens no new burst.
    SpinnerInst_Message(s, WM_KEYDOWN, VK_UP, 1);
    SpinnerInst_Message(s, WM_KEYDOWN, VK_UP, LPARAM(1) | (LPARAM(1) << 30));
    SpinnerInst_Message(s, WM_KEYUP, VK_UP, 1);
    // Both key-downs step, yet there is one opening code, and the key-up closes the burst.
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 0, 0, 8}));
    SpinnerInst_Message(s, KWCM_SETRANGE, 0, MAKELONG(0, 9));
    SpinnerInst_Message(s, WM_KEYDOWN, '5', 1);
    // Digits jump by tenths of the range and round down: half of 0 to 9 is 4.5, so 4. Unlike an
    // arrow step, the jump changes the position itself.
    EXPECT_EQ(Pos(), 4);
    SpinnerInst_Message(s, WM_KEYDOWN, '0', 1);
    EXPECT_EQ(Pos(), 0);
}

TEST_F(HostedSpinner, EscapeDuringAGripDragRestoresTheValueAtThePress) {
    Make(KWSPS_VERTICAL | 0x10, RECT{10, 10, 26, 50});
    const int gy = (s->grip.top + s->grip.bottom) / 2;
    host->Press(17, gy, time += 1000);
    // Forty pixels up is above the spinner's rectangle, so this move arrives through the capture.
    host->Move(17, gy - 40, time += 100);
    EXPECT_GT(Pos(), 50);
    host->Clear();
    host->Key(VK_ESCAPE, true, time += 10);
    EXPECT_EQ(Pos(), 50);
    // Escape ends the drag in full: the old value is reported as a track, then as the final
    // position, and then the scroll is closed.
    ASSERT_EQ(host->reports.size(), 3u);
    EXPECT_EQ(host->reports[0].code, SB_THUMBTRACK);
    EXPECT_EQ(host->reports[0].position, 50);
    EXPECT_EQ(host->reports[1].code, SB_THUMBPOSITION);
    EXPECT_EQ(host->reports[1].position, 50);
    EXPECT_EQ(host->reports[2].code, SB_ENDSCROLL);
    host->Release(17, gy - 40, time += 10);
}

TEST_F(HostedSpinner, DoubleClickingTheGripRestoresTheDefaultOfTheRange) {
    Make(KWSPS_VERTICAL | 0x10, RECT{10, 10, 26, 50});
    const int gy = (s->grip.top + s->grip.bottom) / 2;
    struct Row {
        int lo, hi, want;
    } rows[] = {{-60, 0, -60}, {-60, 12, 0}};
    for (const Row& r : rows) {
        // The range travels as two 16-bit halves, minimum in the low one. Going through SHORT and
        // WORD keeps a negative bound from spilling into the other half: -60 is packed as 0xFFC4.
        SpinnerInst_Message(s, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(r.lo)), WORD(SHORT(r.hi))));
        // Starts from the upper end, which differs from the wanted value in both rows, so a
        // double-click that did nothing would fail.
        SpinnerInst_Message(s, KWCM_SETPOS, 0, r.hi);
        SpinnerInst_Message(s, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(17, gy));
        EXPECT_EQ(Pos(), r.want);
    }
}

TEST_F(HostedSpinner, WithoutAGripOrRoomForOneTheButtonsMeet) {
    Make(KWSPS_VERTICAL, RECT{0, 0, 16, 40});
    EXPECT_TRUE(s->noGrip);
    EXPECT_TRUE(s->noCaret);
    // Without a grip the 40 pixels are halved, and the empty grip rectangle marks the line at 20
    // where the buttons touch.
    EXPECT_EQ(s->grip.top, 20);
    EXPECT_EQ(s->grip.bottom, 20);
    const RECT small{0, 0, 16, 9};
    SpinnerInst_Message(s, KWSPM_SETSTYLE, KWSPS_VERTICAL | 0x20, 0);  // an instance keeps its style
    // The message above changes nothing on an instance, so the field is written directly; the
    // layout follows with the next SpinnerInst_Move.
    s->style = KWSPS_VERTICAL | 0x20;
    SpinnerInst_Move(s, &small);
    EXPECT_TRUE(s->noGrip) << "9 pixels leave no room for a grip";
}

// A tapered spinner over an empty range: no scale to divide by, no travel, nothing moves.
TEST_F(HostedSpinner, ATaperedSpinnerOverAnEmptyRangeDividesByNothing) {
    Make(KWSPS_VERTICAL | 0x10 | KWSPS_TAPER, RECT{10, 10, 26, 50});
    struct Row {
        int lo, hi;
    } rows[] = {{7, 7}, {100, -100}, {-32768, 32767}};
    for (const Row& r : rows) {
        SpinnerInst_Message(s, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(r.lo)), WORD(SHORT(r.hi))));
        const int gy = (s->grip.top + s->grip.bottom) / 2;
        host->Press(17, gy, time += 1000);
        host->Move(17, gy - 30, time += 100);
        host->Move(17, gy - 31, time += 100);
        host->Release(17, gy - 31, time += 10);
        // Compares with the bounds the spinner itself reports, so the check does not depend on how
        // it stores the reversed pair.
        EXPECT_GE(Pos(), int(SpinnerInst_Message(s, KWCM_GETRANGEMIN, 0, 0)));
        EXPECT_LE(Pos(), int(SpinnerInst_Message(s, KWCM_GETRANGEMAX, 0, 0)));
    }
}

// The dialog form: a spinner window that takes an edit as its buddy.
TEST(SpinnerWindow, ABuddyEditPullsTheSpinnerBesideItAndForwardsItsKeys) {
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    // Static because a lambda used as a window procedure cannot capture. It outlives the test,
    // hence the clear for repeated runs.
    static std::vector<int> codes;
    codes.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_VSCROLL) {
            codes.push_back(LOWORD(w));
            // Here the parent does apply the steps, from the position it has just asked the
            // spinner for; that is why the value can move from 5 to 6 below.
            Spinner_DefScrollProc(m, int(w), reinterpret_cast<HWND>(l), 1, 0,
                                  int(SendMessageA(reinterpret_cast<HWND>(l), KWCM_GETPOS, 0, 0)));
        }
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "CtlSpinParent";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "CtlSpinParent", "", WS_POPUP | WS_VISIBLE, 20, 20, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "Edit", "5", WS_CHILD | WS_VISIBLE, 10, 10, 50, 21, parent, nullptr, nullptr,
                                nullptr);
    // Position and size are placeholders: taking the buddy moves the spinner to the edit's right
    // side and gives it the edit's height.
    HWND spin = CreateWindowExA(0, KWSPINNER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x31, 100, 50, 20,
                                30, parent, reinterpret_cast<HMENU>(8), nullptr, nullptr);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(HWND(SendMessageA(spin, KWSPM_SETBUDDY, WPARAM(edit), 3)), edit);
    RECT er{}, sr{};
    GetWindowRect(edit, &er);
    GetWindowRect(spin, &sr);
    EXPECT_EQ(sr.left, er.right);
    EXPECT_EQ(sr.right - sr.left, 13);
    EXPECT_EQ(sr.bottom - sr.top, er.bottom - er.top);
    // The edit forwards the keys, so the spinner gives up its own tab stop.
    EXPECT_EQ(GetWindowLongA(spin, GWL_STYLE) & WS_TABSTOP, 0);
    // Paints at once, so the pixels read next are there.
    UpdateWindow(spin);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(spin, px, w, h));
    // The ink rows of each button: an arrow narrows towards its tip (up in the top button,
    // down in the bottom one).
    auto inkRows = [&](int top, int bottom) {
        std::vector<int> widths;
        for (int y = top; y < bottom; ++y) {
            int n = 0;
            for (int x = 0; x < w; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFFu) == 0;
            if (n) widths.push_back(n);
        }
        return widths;
    };
    const std::vector<int> up = inkRows(0, h / 2), down = inkRows(h / 2, h);
    ASSERT_GE(up.size(), 2u);
    ASSERT_GE(down.size(), 2u);
    EXPECT_LT(up.front(), up.back()) << "the top arrow points up";
    EXPECT_GT(down.front(), down.back()) << "the bottom arrow points down";
    SendMessageA(spin, KWCM_SETRANGE, 0, MAKELONG(0, 9));
    SendMessageA(spin, KWCM_SETPOS, 0, 5);
    // Sent to the edit, not to the spinner: the codes show that the buddy passes Up and its
    // release on as one complete burst.
    SendMessageA(edit, WM_KEYDOWN, VK_UP, 1);
    SendMessageA(edit, WM_KEYUP, VK_UP, 1);
    EXPECT_EQ(codes, (std::vector<int>{9, 0, 8}));
    EXPECT_EQ(SendMessageA(spin, KWCM_GETPOS, 0, 0), 6) << "up adds on a vertical spinner";
    SendMessageA(edit, WM_KEYDOWN, VK_LEFT, 1);
    EXPECT_EQ(codes.size(), 3u) << "left stays with the edit";
    EXPECT_EQ(Spinner_DefScrollProc(WM_VSCROLL, SB_ENDSCROLL, spin, 1, 0, 3), 3) << "a typed value is taken over";
    EXPECT_EQ(SendMessageA(spin, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 105);
    // The spinner is destroyed while the edit still exists, so the edit's property can be checked;
    // destroying the parent then takes the edit with it. The class can be unregistered only after
    // its window is gone.
    DestroyWindow(spin);
    EXPECT_EQ(GetPropA(edit, "SpinMeRound"), nullptr) << "destroying the spinner lets its buddy go";
    DestroyWindow(parent);
    UnregisterClassA("CtlSpinParent", nullptr);
    KwControls_Terminate(GetModuleHandleA(nullptr));
}

}  // namespace
