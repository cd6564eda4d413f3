// The colour picker: its colour model (kept hue through greys, clamped vectors, edit numbers,
// drawing colours clamped), layout with and without edit fields, the broadcast check and its
// correction, the edit fields, mouse drags with Escape, the Tab walk, tooltips, and the
// eyedropper on the headless screen (an average over a band, a key to cancel, a quit that ends
// it as a cancel and stays queued).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/controls/colorpick.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/controls.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Runs a live picker window inside a host window and judges it by its message replies, by its
// instance record read directly and by pixels read back from it. Each fixture test calls Make
// first, because the record, colour and input helpers all work on the window it creates. Change
// notifications arrive posted, so a test zeroes the counter, acts, pumps the queue and only then
// reads the count. Injected input carries time stamps from one growing clock shared by the helpers
// and the eyedropper test. The model test at the end needs no window.
HMODULE Self() { return GetModuleHandleA(nullptr); }

struct ColorPick : ::testing::Test {
    ctltest::Host* host = nullptr;
    HWND ctl = nullptr;
    // Press adds 1000, more than the default double-click time of 500 ms, so two presses on one
    // spot stay separate clicks; moves, releases and keys add 10.
    DWORD clock = 5000;
    int changes = 0;

    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(Self()), 1);
        host = new ctltest::Host(420, 300);
        host->forward = [this](UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
            if (msg == WM_COMMAND && HIWORD(wParam) == KWCPN_CHANGED) ++changes;
            return false;
        };
    }
    // The control goes first while its handle is still valid, then its parent, and the control
    // classes last, when no window uses them. ctl is still null when a test has not got as far as
    // creating it.
    void TearDown() override {
        if (ctl) DestroyWindow(ctl);
        delete host;
        KwControls_Terminate(Self());
    }
    // May be called again after DestroyWindow; ctl then holds the new window. The pump lets the
    // messages from creation run before a test reads the record or injects input.
    void Make(DWORD style, int w = 300, int h = 200) {
        ctl = CreateWindowExA(0, KWCOLORPICK_CLASSNAME, "", WS_CHILD | WS_VISIBLE | style, 10, 10, w, h, host->hwnd,
                              HMENU(UINT_PTR(42)), Self(), nullptr);
        ASSERT_NE(ctl, nullptr);
        kwtest::PumpMessages();
    }
    // The pointer sits in the window's extra bytes at offset 0 and belongs to the control. Fetch
    // it anew after a second Make, since the record goes with its window.
    tKWCOLORPICK* Rec() { return reinterpret_cast<tKWCOLORPICK*>(GetWindowLongPtrA(ctl, 0)); }
    std::string EditText(int k) {
        char text[16] = {};
        GetWindowTextA(Rec()->editWindows[k], text, 16);
        return text;
    }
    // Sets the whole text and then sends EN_CHANGE as the edit would, so the number has been taken
    // over when this returns. Needs a control whose edit fields exist; k = 3 needs alpha as well.
    void Type(int k, const char* text) {
        SetWindowTextA(Rec()->editWindows[k], text);
        SendMessageA(ctl, WM_COMMAND, MAKEWPARAM(KWCP_EDITID + k, EN_CHANGE), LPARAM(Rec()->editWindows[k]));
    }
    KWDIBPIXEL Color() {
        KWDIBPIXEL c{};
        SendMessageA(ctl, KWCPM_GETCOLOR, 0, LPARAM(&c));
        return c;
    }
    void SetColor(float r, float g, float b, float a = 1) {
        // The pixel's members run blue, green, red, alpha, so the arguments are turned round:
        // SetColor(1, 1, 0) builds {0, 1, 1, 1}, which is yellow.
        KWDIBPIXEL c{b, g, r, a};
        SendMessageA(ctl, KWCPM_SETCOLOR, 0, LPARAM(&c));
    }
    // Gives 0xRRGGBB with the top byte cleared. x and y count from the window's top left corner
    // and must lie inside it, as they index the row-by-row copy directly.
    uint32_t Pixel(int x, int y) {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(ctl, px, w, h));
        return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
    }
    // Input at the control's client coordinates (the control sits at (10, 10) in the host).
    void Press(int x, int y) { host->Press(x + 10, y + 10, clock += 1000); }
    void Move(int x, int y) { host->Move(x + 10, y + 10, clock += 10); }
    void Release(int x, int y) { host->Release(x + 10, y + 10, clock += 10); }
    void Key(UINT vk) {
        host->Key(vk, true, clock += 10);
        host->Key(vk, false, clock += 10);
    }
};

TEST_F(ColorPick, NewControlShowsItsStartColourInTheEditFields) {
    Make(KWCPS_EDITS | KWCPS_ALPHA);
    tKWCOLORPICK* cp = Rec();
    ASSERT_TRUE(cp->flags & KWCPF_EDITS);
    // The start colour is red 1, green 0.8, blue 0.1, alpha 1; 0.8 * 255 = 204.
    EXPECT_EQ(EditText(0), "255");
    EXPECT_EQ(EditText(1), "204");
    EXPECT_EQ(EditText(2), "26");
    EXPECT_EQ(EditText(3), "255");
    // 300 wide with alpha: units of 25; labels 25 and fields 50 wide, the row 5 above the bottom.
    EXPECT_EQ(cp->editLabels[1].left, 75);
    // Each of the four pairs takes one unit for its label and two for its field, so 300 / 12 = 25
    // and the second pair starts at 25 + 50 = 75.
    EXPECT_EQ(cp->editLabels[1].right - cp->editLabels[1].left, 25);
    EXPECT_EQ(cp->edits[1].right - cp->edits[1].left, 50);
    EXPECT_EQ(cp->edits[0].bottom, 195);
    EXPECT_LT(cp->field.bottom, cp->edits[0].top);
    // The ids count up from KWCP_EDITID in field order; Type builds its EN_CHANGE from the same
    // rule.
    EXPECT_EQ(GetDlgCtrlID(cp->editWindows[3]), KWCP_EDITID + 3);

    // Too low for the row: no edit fields, nothing reported.
    DestroyWindow(ctl);
    Make(KWCPS_EDITS, 300, 60);
    // The flag tells whether the fields exist, not whether the style asked for them.
    EXPECT_FALSE(Rec()->flags & KWCPF_EDITS);
    EXPECT_EQ(Rec()->editWindows[0], nullptr);
}

TEST_F(ColorPick, HueAndSaturationSurviveBlackWhiteAndGrey) {
    Make(0);
    // Lightness 0 is black whatever the hue and saturation, so RGB alone could not give 0.3 and
    // 0.6 back; they have to be kept beside the colour.
    const KWHSL set{0.3, 0.6, 0.0, 1.0};
    SendMessageA(ctl, KWCPM_SETHSL, 0, LPARAM(&set));
    KWHSL got{};
    SendMessageA(ctl, KWCPM_GETHSL, 0, LPARAM(&got));
    EXPECT_DOUBLE_EQ(got.hue, 0.3);
    EXPECT_DOUBLE_EQ(got.saturation, 0.6);
    EXPECT_DOUBLE_EQ(got.lightness, 0.0);
    // In HSL, a vector step below hue 0 wraps to just under 1; exactly 1 stays 1 (red).
    int space = -1;
    SendMessageA(ctl, KWCPM_SETCOLORSPACE, 0, KWCS_HSL);
    SendMessageA(ctl, KWCPM_GETCOLORSPACE, 0, LPARAM(&space));
    EXPECT_EQ(space, KWCS_HSL);
    // In the HSL space the vector holds hue, saturation, lightness and alpha, with the hue as a
    // fraction of a turn: -0.01 becomes 0.99.
    const float below[4] = {-0.01f, 1, 0.5f, 1};
    kwcp::SetVector(Rec(), below);
    EXPECT_NEAR(Rec()->keptHue, 0.99, 1e-6);
    const float red[4] = {1, 1, 0.5f, 1};
    kwcp::SetVector(Rec(), red);
    // Compared exactly, because a wrap by x - floor(x) would turn 1 into 0, the same red at the
    // other end of the range.
    EXPECT_EQ(Rec()->keptHue, 1.0);
    EXPECT_NEAR(Color().red, 1.0f, 1e-6);
    EXPECT_NEAR(Color().green, 0.0f, 1e-6);
    // Without switching the space stays RGB.
    SendMessageA(ctl, KWCPM_ALLOWCOLORSPACE, FALSE, 0);
    // The space was HSL up to here, so reading RGB below shows both that HSL was given up and that
    // this request had no effect.
    SendMessageA(ctl, KWCPM_SETCOLORSPACE, 0, KWCS_HSL);
    SendMessageA(ctl, KWCPM_GETCOLORSPACE, 0, LPARAM(&space));
    EXPECT_EQ(space, KWCS_RGB);
    // A grey has no field hue and its marker is a line.
    double hue = 0, y = 0;
    kwcp::FieldPoint(KWDIBPIXEL{0.5f, 0.5f, 0.5f, 1}, &hue, &y);
    EXPECT_EQ(hue, -1);
    EXPECT_DOUBLE_EQ(y, 0.5);
    kwcp::FieldPoint(KWDIBPIXEL{1, 1, 0, 1}, &hue, &y);  // cyan
    // Cyan lies at 180 of 360 degrees.
    EXPECT_DOUBLE_EQ(hue, 0.5);
    // 0.1 * 255 = 25.5 is rounded up to 26; 2.0 would give 510 and is held at 255.
    EXPECT_EQ(kwcp::EditNumber(0.1f), 26u);
    EXPECT_EQ(kwcp::EditNumber(2.0f), 255u);
}

TEST_F(ColorPick, ComponentsOutsideTheRangePaintAtTheirEnd) {
    Make(0);
    SetColor(1.1f, -0.2f, 0.5f);
    const KWDIBPIXEL kept = Color();
    EXPECT_FLOAT_EQ(kept.red, 1.1f) << "a set colour is kept as given";
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    // The left column without alpha is a plain swatch of the colour.
    const RECT& col = Rec()->alphaColumn;
    // Red 1.1 is drawn as 1 (FF) and green -0.2 as 0. Blue 0.5 * 255 = 127.5 is drawn as 127 (7F),
    // cut down where EditNumber would round up.
    EXPECT_EQ(Pixel((col.left + col.right) / 2, (col.top + col.bottom) / 2), 0xFF007Fu);
    EXPECT_EQ(kwcp::ToColorRef(KWDIBPIXEL{0, 0, 1.1f, 1}), RGB(255, 0, 0));
}

TEST_F(ColorPick, DisabledDrawsGreyAndAHiddenSpaceButtonLeavesItsPlaceEmpty) {
    Make(KWCPS_NOCOLORSPACE);
    const RECT sb = Rec()->spaceButton;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A COLORREF keeps red in its lowest byte and Pixel returns blue there, so the channels are
    // swapped before comparing.
    const uint32_t facePx = uint32_t(GetRValue(face)) << 16 | uint32_t(GetGValue(face)) << 8 | GetBValue(face);
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    EXPECT_EQ(Pixel((sb.left + sb.right) / 2, (sb.top + sb.bottom) / 2), facePx);
    const RECT pb = Rec()->pickButton;
    // (width - 14) / 2 is the left edge of a 14-pixel square centred in the button; the probe is 9
    // right and 5 down from its corner, on a black pixel of the picture.
    EXPECT_EQ(Pixel(pb.left + (pb.right - pb.left - 14) / 2 + 9, pb.top + (pb.bottom - pb.top - 14) / 2 + 5), 0u)
        << "the eyedropper icon";
    const RECT bar = Rec()->bars[0];
    const uint32_t coloured = Pixel(bar.right - 2, (bar.top + bar.bottom) / 2);
    // With the top byte cleared, >> 16 leaves red alone. Red and blue that differ are enough to
    // rule out a grey.
    EXPECT_NE(coloured >> 16, coloured & 0xFF);
    EnableWindow(ctl, FALSE);
    kwtest::PumpMessages();
    const uint32_t grey = Pixel(bar.right - 2, (bar.top + bar.bottom) / 2);
    EXPECT_EQ(grey >> 16, grey & 0xFF);
    EXPECT_EQ((grey >> 8) & 0xFF, grey & 0xFF);
    const RECT f = Rec()->field;
    const uint32_t fieldPx = Pixel(f.left + 2, (f.top + f.bottom) / 2);
    EXPECT_NE(fieldPx >> 16, fieldPx & 0xFF) << "the field keeps its colours";
    EnableWindow(ctl, TRUE);
}

TEST_F(ColorPick, BroadcastCheckFlagsYellowAndCyanAndTheSwatchCorrects) {
    Make(KWCPS_GAMUTCHECK | KWCPS_EDITS);
    struct Row {
        float r, g, b;
        DWORD want;
    } rows[] = {{1, 1, 0, 3}, {0, 1, 1, 3}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
    // The flag has to follow every new colour: red comes right after cyan, so it must also clear
    // the 3 that cyan left.
    for (const Row& r : rows) {
        SetColor(r.r, r.g, r.b);
        EXPECT_EQ(Rec()->gamut, r.want) << r.r << " " << r.g << " " << r.b;
    }
    SetColor(1, 1, 0);
    const RECT sw = Rec()->swatch;
    changes = 0;
    Press((sw.left + sw.right) / 2, (sw.top + sw.bottom) / 2);
    Release((sw.left + sw.right) / 2, (sw.top + sw.bottom) / 2);
    kwtest::PumpMessages();
    EXPECT_EQ(Rec()->gamut, 0u);
    EXPECT_LT(Color().red + Color().green, 2.0f) << "the corrected colour";
    // Once the colour passes there is nothing left to correct, and the focus moves on from the
    // swatch to the field.
    EXPECT_EQ(Rec()->focusPart, KWCPP_FIELD);
    EXPECT_EQ(changes, 1);
}

TEST_F(ColorPick, EditFieldsReadNumbersWithinTheirLimits) {
    Make(KWCPS_EDITS);
    changes = 0;
    // 300 is above the limit of 255 and is taken as 255, which is 1.0.
    Type(0, "300");
    EXPECT_FLOAT_EQ(Color().red, 1.0f);
    Type(1, "128");
    EXPECT_NEAR(Color().green, 128 / 255.0, 1e-6);
    EXPECT_EQ(changes, 0) << "posted, not yet delivered";
    kwtest::PumpMessages();
    // Two edits before the pump lead to one notification, so the parent should read the current
    // colour rather than count changes.
    EXPECT_EQ(changes, 1);
    Type(1, "abc");
    EXPECT_NEAR(Color().green, 128 / 255.0, 1e-6) << "a text without a number keeps the value";
    Type(2, "");
    EXPECT_EQ(Color().blue, 0.0f) << "an emptied field";
    // The numeric-pad keys step the focused field.
    SetFocus(Rec()->editWindows[0]);
    kwtest::PumpMessages();
    EXPECT_EQ(Rec()->focusPart, KWCPP_EDIT1);
    // Goes to the focused edit as real key input. The step is one unit and starts from the limited
    // value, not from the typed 300: 255 - 1 = 254.
    Key(VK_SUBTRACT);
    kwtest::PumpMessages();
    EXPECT_EQ(EditText(0), "254");
}

TEST_F(ColorPick, DragsUndoWithEscapeAndArrowsStep) {
    Make(0);
    const RECT bar = Rec()->bars[1];  // green at 0.8
    const int y = (bar.top + bar.bottom) / 2;
    Press(bar.left + 10, y);
    EXPECT_EQ(Rec()->dragPart, KWCPP_BAR2);
    EXPECT_LT(Color().green, 0.2f) << "a click away from the pointer jumps there";
    Move(bar.left + 40, y);
    // Escape goes back past the move and the jump of the press itself, to the 0.8 from before
    // both.
    Key(VK_ESCAPE);
    EXPECT_FLOAT_EQ(Color().green, 0.8f) << "the colour from before the click";
    // The button is still down after Escape; its release must neither apply the position under the
    // mouse nor leave the capture held.
    Release(bar.left + 40, y);
    EXPECT_FLOAT_EQ(Color().green, 0.8f);
    EXPECT_EQ(GetCapture(), nullptr);
    // The focus stayed on the bar: arrows step it by 0.01.
    Rec()->focusPart = KWCPP_BAR2;
    Key(VK_LEFT);
    EXPECT_NEAR(Color().green, 0.79f, 1e-6);
    Key(VK_UP);  // nothing for a bar, still reported
    EXPECT_NEAR(Color().green, 0.79f, 1e-6);
}

TEST_F(ColorPick, TabWalksOnlyThePartsThatAreThere) {
    Make(KWCPS_NOCOLORSPACE | KWCPS_EDITS);
    // The focus has to come in from outside, so that the control picks its first part itself.
    SetFocus(host->hwnd);
    kwtest::PumpMessages();
    SetFocus(ctl);
    kwtest::PumpMessages();
    std::vector<int> parts{Rec()->focusPart};
    // Part numbers rise along the walk, with gaps for what this control does not offer: 1, 6 and 7
    // are passed over.
    for (int i = 0; i < 7; ++i) {
        // Sent to whichever window has the focus, because the walk passes from the control into
        // its separate edit windows.
        SendMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
        kwtest::PumpMessages();
        parts.push_back(Rec()->focusPart);
    }
    // Pick, the bars, the field (no alpha, no correction), the three edits, then out.
    EXPECT_EQ(parts, (std::vector<int>{2, 3, 4, 5, 8, 9, 10, 11}));
    SendMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(Rec()->focusPart, 0);
    EXPECT_EQ(GetFocus(), host->hwnd);
    // Backward from the pick button leaves the control.
    Rec()->focusPart = KWCPP_PICK;
    MSG tab{ctl, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    host->Key(VK_SHIFT, true, clock += 10);
    // The answer must lack DLGC_WANTTAB, so that a dialog's own keyboard handling takes Shift+Tab
    // and moves the focus out. Shift is held down by injected input around the query, as the MSG
    // itself does not carry its state.
    EXPECT_EQ(SendMessageA(ctl, WM_GETDLGCODE, VK_TAB, LPARAM(&tab)), DLGC_WANTARROWS);
    host->Key(VK_SHIFT, false, clock += 10);
}

TEST_F(ColorPick, TooltipsNameThePartAndItsValue) {
    Make(0);
    SetColor(0, 1, 1);  // cyan
    // The bars follow the colour space: the first one now stands for the hue, and cyan's 0.5 * 360
    // gives 180 degrees.
    SendMessageA(ctl, KWCPM_SETCOLORSPACE, 0, KWCS_HSL);
    const RECT bar = Rec()->bars[0];
    Move(bar.left + 5, (bar.top + bar.bottom) / 2);
    EXPECT_STREQ(Rec()->tipText, "Hue: 180.00 deg.");
    EXPECT_EQ(Rec()->tipPart, KWCPP_BAR1);
    SetColor(1, 1, 1);
    const RECT f = Rec()->field;
    Move(f.left + 3, f.top + 1);
    // White has no hue, and the comparison covers the whole text, so the tip must name the
    // lightness alone.
    EXPECT_STREQ(Rec()->tipText, "Luminance: 100.00%");
    Move(Rec()->pickButton.left + 2, Rec()->pickButton.top + 2);
    EXPECT_STREQ(Rec()->tipText, "Pick Color from Screen");
}

// Two swatches side by side on the headless screen.
LRESULT CALLBACK SwatchProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The brush belongs to the window class, so each colour needs a class name of its own. The pump
// lets the default erase fill the popup before anything samples it; x and y are screen
// coordinates.
HWND Swatch(const char* cls, COLORREF color, int x, int y) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SwatchProc;
    wc.hbrBackground = CreateSolidBrush(color);
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, cls, "", WS_POPUP | WS_VISIBLE, x, y, 20, 20, nullptr, nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    return w;
}

TEST_F(ColorPick, TheEyedropperAveragesWhatTheScreenShows) {
    Make(KWCPS_EDITS);
    HWND a = Swatch("PickSwatchA", RGB(200, 0, 10), 600, 400);
    HWND b = Swatch("PickSwatchB", RGB(0, 0, 110), 620, 400);
    const RECT pick = Rec()->pickButton;
    // Screen position of the control's corner: the injection calls below take screen coordinates,
    // unlike the fixture's Press and Move.
    const POINT o{host->origin.x + 10, host->origin.y + 10};
    // The press on the button starts the sampling; the input after it is the sampler's.
    changes = 0;
    kwplat::WinInjectMouseButton(0, true, o.x + pick.left + 3, o.y + pick.top + 3, clock += 1000);
    kwplat::WinInjectMouseButton(0, false, o.x + pick.left + 3, o.y + pick.top + 3, clock += 10);
    // The whole gesture is queued before the pump, so the sampler finds it waiting. The band
    // leaves out its right edge: columns 610 to 619 lie on the first swatch and 620 to 629 on the
    // second, an exact half each.
    kwplat::WinInjectMouseButton(0, true, 610, 405, clock += 10);
    kwplat::WinInjectMouseMove(630, 410, clock += 10);
    kwplat::WinInjectMouseButton(0, false, 630, 410, clock += 10);
    kwtest::PumpMessages();
    EXPECT_NEAR(Color().red, 100 / 255.0, 1e-6) << "half of 200";
    EXPECT_NEAR(Color().blue, 60 / 255.0, 1e-6) << "(10 + 110) / 2";
    EXPECT_EQ(Color().alpha, 1.0f);
    EXPECT_EQ(EditText(0), "100");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Rec()->sampler, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);

    // A click without moving samples one pixel.
    kwplat::WinInjectMouseButton(0, true, o.x + pick.left + 3, o.y + pick.top + 3, clock += 1000);
    kwplat::WinInjectMouseButton(0, false, o.x + pick.left + 3, o.y + pick.top + 3, clock += 10);
    kwplat::WinInjectMouseButton(0, true, 625, 410, clock += 1000);
    kwplat::WinInjectMouseButton(0, false, 625, 410, clock += 10);
    kwtest::PumpMessages();
    EXPECT_EQ(Color().red, 0.0f);
    EXPECT_NEAR(Color().blue, 110 / 255.0, 1e-6);

    // Any key cancels: no colour, nothing posted.
    changes = 0;
    const KWDIBPIXEL before = Color();
    kwplat::WinInjectMouseButton(0, true, o.x + pick.left + 3, o.y + pick.top + 3, clock += 1000);
    kwplat::WinInjectMouseButton(0, false, o.x + pick.left + 3, o.y + pick.top + 3, clock += 10);
    kwplat::WinInjectKey('X', true, clock += 10);
    kwplat::WinInjectKey('X', false, clock += 10);
    kwtest::PumpMessages();
    KWDIBPIXEL after = Color();
    // Compared byte by byte, so even a colour written back with a tiny rounding change would fail.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(changes, 0);

    // A quit while sampling ends it as a cancel and stays queued for the main loop.
    PostQuitMessage(7);
    kwplat::WinInjectMouseButton(0, true, o.x + pick.left + 3, o.y + pick.top + 3, clock += 1000);
    kwplat::WinInjectMouseButton(0, false, o.x + pick.left + 3, o.y + pick.top + 3, clock += 10);
    // The two loops ask only for messages below and above WM_QUIT, so that the test does not take
    // the quit itself before checking that the sampler left it queued.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, WM_QUIT - 1, PM_REMOVE)) DispatchMessageA(&msg);
    while (PeekMessageA(&msg, nullptr, WM_QUIT + 1, 0xFFFF, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(Rec()->sampler, nullptr);
    // Also takes the quit off the thread's queue, where it would otherwise reach the loops of
    // later tests.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    after = Color();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(ColorPickModel, TheMeanOfAVastWhiteBandDoesNotOverflow) {
    // 255 * 17,000,000 = 4,335,000,000, while 2^32 is 4,294,967,296. A 32-bit sum would wrap to
    // 40,032,704 and give a mean of 2. The wrap needs at least 16,843,010 white pixels, so keep
    // the count above that.
    const uint64_t count = 17'000'000;  // 255 x count passes 2^32
    std::vector<BYTE> white(count * 4, 255);
    BYTE mean[3] = {};
    kwcp::MeanBgr(white.data(), count, mean);
    EXPECT_EQ(mean[0], 255);
    EXPECT_EQ(mean[1], 255);
    EXPECT_EQ(mean[2], 255);
}

}  // namespace
