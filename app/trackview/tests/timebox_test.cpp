// The time display pane: typed times and the selections they make, the held buttons' repeat
// timing from the keyboard settings and on the view's timer 2, the layout dropping buttons and
// then boxes as the pane narrows, and the transport buttons' states.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/trackview/tests/barepanes.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtimebox.h"
#include "kernel/foundation/uilook.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// The toolbar the pane asks for: skip back (held repeats), go to start, a separator, record,
// skip forward and loop; drop levels 0, 0, 0, 1, 2, 3.
int BuildButtons(int barId, TrackViewToolButton* out, int capacity) {
    static const TrackViewToolButton kButtons[] = {
        {0, 0, 40304, 0x4, 0}, {1, 0, 40305, 0x4, 0}, {0, 0, 0, 0x4, 0x1},
        {2, 1, 40310, 0x4, 0}, {3, 2, 40307, 0x4, 0}, {4, 3, 40314, 0x4, 0},
    };
    if (barId != 102) return 0;
    int n = 0;
    for (const auto& b : kButtons)
        if (n < capacity) out[n++] = b;
    return n;
}
void Glyphs(HIMAGELIST lists[3], int* count, int* width, int* height) {
    lists[0] = lists[1] = lists[2] = nullptr;
    *count = 5;
    *width = 24;
    *height = 16;
}
const TrackViewChromeHooks kChrome = {BuildButtons, nullptr, Glyphs, nullptr, nullptr, nullptr};

std::string g_typed;  // what the in-place edit answers; empty: cancelled
std::string g_shown;  // the text it was opened with
int Edit(HWND, UINT, const RECT*, int, char* text, int size) {
    g_shown = text;
    g_shown.erase(0, g_shown.find_first_not_of(' '));
    if (g_typed.empty()) return 1;
    std::snprintf(text, static_cast<size_t>(size), "%s", g_typed.c_str());
    return 0;
}

std::vector<WPARAM> g_commands;
LRESULT OnCommand(TrackViewWnd*, WPARAM wParam, LPARAM) {
    g_commands.push_back(wParam);
    return 0;
}
TrackViewOwnerOps MakeOwner() {
    TrackViewOwnerOps o{};
    o.onCommand = OnCommand;
    return o;
}
const TrackViewOwnerOps kOwner = MakeOwner();

using barepanes::kBare;

constexpr LONGLONG kBar = 4 * 24576;  // a 4/4 measure in ticks

struct TimeBoxView : ::testing::Test {
    TrackViewWnd view;
    HWND hwnd = nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    void SetUp() override {
        g_commands.clear();
        g_typed.clear();
        TrackView_InstallChromeHooks(&kChrome);
        TrackView_SetEditTextProc(Edit);
        ASSERT_NE(TrackView_RegisterClass(instance), 0);
        TrackView_InitObject(&view, nullptr);
        view.trackArea.editTool = KWTV_TOOL_TIMESELECT;  // the boxes edit the time selection
        for (int i = 0; i < KWTV_PANES; ++i) view.panes[i]->ops = &kBare;
        for (auto& t : view.trackArea.toolTables) t = &kBare;
        view.panes[KWTV_PANE_TIMEBOX]->ops = TimeBox_PaneOpsAlt();
        view.timeBoxLayout.buttonBarId = 102;
        view.owner = &kOwner;
        TrackView_SetTimeExtent(&view, 100 * kBar);
    }
    void TearDown() override {
        if (hwnd) DestroyWindow(hwnd);
        kwtest::PumpMessages();
        TrackView_CleanupClasses(instance);
        TrackView_SetEditTextProc(nullptr);
        TrackView_InstallChromeHooks(nullptr);
        kwplat::ClockHoldForTest(FALSE);
    }
    void Make(int width = 1000) {
        hwnd = CreateWindowExA(0, kTrackViewClassName, "view", WS_POPUP | WS_VISIBLE, 0, 0, width, 300, nullptr, nullptr,
                               instance, &view);
        ASSERT_NE(hwnd, nullptr);
        kwtest::PumpMessages();
        TrackView_SetScrollPosition(&view, 0, 10 * kBar, 1);
    }
    TrackViewPane& Pane() { return *view.panes[KWTV_PANE_TIMEBOX]; }
    const TrackViewTimeBox& Box() const { return view.timeBoxLayout; }
    // Lays the pane out at a width.
    void LayOut(int width) {
        RECT remaining = {0, 0, width, 300};
        TimeBox_PaneLayout(&view, &Pane(), &remaining);
    }
    static int Width(const RECT& r) { return r.right - r.left; }
};

// A typed end, position, length or cursor: the selection it makes (start, stored length) and
// the scroll position when the start leaves the view; texts that are no time change nothing.
TEST_F(TimeBoxView, TypedTimesMakeTheirSelections) {
    Make();
    struct Case {
        const char* what;
        LONGLONG cursor, selLength;  // before: the cursor and the stored (signed) length
        DWORD which;
        const char* typed;
        LONGLONG cursorAfter, selLengthAfter;
    } cases[] = {
        // A selection with the cursor at its end: the length stays and the cursor is the end.
        {"reversed selection, new end", 4 * kBar, -2 * kBar, 2, "7:01:000", 6 * kBar, -2 * kBar},
        // An end before the length: the start clamps to 0 and the selection ends at the value.
        {"end before the length", 4 * kBar, 3 * kBar, 2, "2:01:000", 0, kBar},
        {"reversed, end before length", 4 * kBar, -3 * kBar, 2, "2:01:000", kBar, -kBar},
        // Without a selection: from the old position to the typed time, cursor at it.
        {"end without selection", 2 * kBar, 0, 2, "5:01:000", 4 * kBar, -2 * kBar},
        {"position", 2 * kBar, kBar, 1, "4:01:000", 3 * kBar, kBar},
        {"length", 2 * kBar, kBar, 3, "3:00:000", 2 * kBar, 3 * kBar},
        {"abc changes nothing", 2 * kBar, kBar, 1, "abc", 2 * kBar, kBar},
        {"0 sets 0", 2 * kBar, kBar, 3, "0", 2 * kBar, 0},
        {"beyond the extent clamps", 2 * kBar, 0, 1, "500:01:000", 100 * kBar, 0},
        {"cancelled", 2 * kBar, kBar, 1, "", 2 * kBar, kBar},
    };
    for (const Case& c : cases) {
        view.cursor = c.cursor;
        view.selLength = c.selLength;
        g_typed = c.typed;
        EXPECT_EQ(TimeBox_ParseEntry(&view, c.which), c.typed[0] ? 0 : 1) << c.what;
        EXPECT_EQ(view.cursor, c.cursorAfter) << c.what;
        EXPECT_EQ(view.selLength, c.selLengthAfter) << c.what;
    }
    // The box opens with its value: the position counted from 1, the length from 0.
    view.cursor = 2 * kBar;
    view.selLength = kBar;
    g_typed.clear();
    TimeBox_ParseEntry(&view, 1);
    EXPECT_EQ(g_shown.rfind("3", 0), 0u) << g_shown;
    TimeBox_ParseEntry(&view, 3);
    EXPECT_EQ(g_shown.rfind("1", 0), 0u) << g_shown;
    // Codes that name no box, and the track list's field without a track list, do nothing.
    g_shown = "-";
    for (DWORD which : {0u, 4u, 14u, 0x8001u, 0x800Fu}) TimeBox_ParseEntry(&view, which);
    EXPECT_EQ(g_shown, "-");
}

TEST_F(TimeBoxView, APositionOutOfViewScrollsToATenthOfTheWidth) {
    Make();
    TrackView_SetScrollPosition(&view, 0, 10 * kBar, 1);
    const LONGLONG span = view.visibleSpan;
    view.cursor = 0;
    view.selLength = 0;
    g_typed = "51:01:000";
    TimeBox_ParseEntry(&view, 1);
    EXPECT_EQ(view.cursor, 50 * kBar);
    EXPECT_EQ(view.visibleSpan, span);
    EXPECT_EQ(view.scrollStart, 50 * kBar - span / 10);
    // Inside the view nothing scrolls.
    g_typed = "52:01:000";
    TimeBox_ParseEntry(&view, 1);
    EXPECT_EQ(view.scrollStart, 50 * kBar - span / 10);
}

TEST(TimeBoxRepeat, KeyboardDelayAndSpeedGiveTheRepeatTiming) {
    const struct {
        UINT delay, speed;
        int first, interval;
    } cases[] = {{0, 31, 250, 2}, {3, 0, 2500, 800}, {1, 31, 1000, 2}, {0, 15, 250, 4}};
    for (const auto& c : cases) {
        int first = 0, interval = 0;
        TimeBox_RepeatTiming(c.delay, c.speed, &first, &interval);
        EXPECT_EQ(first, c.first) << c.delay << "/" << c.speed;
        EXPECT_EQ(interval, c.interval) << c.delay << "/" << c.speed;
    }
}

// A held skip button on the test clock: pressed at once, the first repeat after the keyboard
// delay, then at the keyboard speed on the view's timer 2; released once.
TEST_F(TimeBoxView, HeldSkipButtonRepeatsOnTimerTwo) {
    struct Case {
        UINT delay, speed;
        DWORD first, interval;
    } cases[] = {{0, 31, 250, 2}, {3, 0, 2500, 800}};
    Make();
    for (const Case& c : cases) {
        SystemParametersInfoA(SPI_SETKEYBOARDDELAY, c.delay, nullptr, 0);
        SystemParametersInfoA(SPI_SETKEYBOARDSPEED, c.speed, nullptr, 0);
        kwplat::ClockHoldForTest(TRUE);
        g_commands.clear();
        const RECT& skip = Box().buttons[0].rect;
        ASSERT_GT(Width(skip), 0);
        const LPARAM at = MAKELPARAM((skip.left + skip.right) / 2, (skip.top + skip.bottom) / 2);
        SendMessageA(hwnd, WM_MOUSEMOVE, 0, at);
        SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        EXPECT_EQ(g_commands, std::vector<WPARAM>{MAKEWPARAM(40304, 2)});
        auto repeats = [] {
            int n = 0;
            for (WPARAM w : g_commands) n += HIWORD(w) == 0x2A;
            return n;
        };
        kwplat::ClockAdvanceForTest(c.first - 1);
        kwtest::PumpMessages();
        EXPECT_EQ(repeats(), 0) << c.delay;
        kwplat::ClockAdvanceForTest(1);
        kwtest::PumpMessages();
        EXPECT_EQ(repeats(), 1) << c.delay;
        // Window timers run no faster than every 10 ms, as the system's do.
        const DWORD period = std::max<DWORD>(c.interval, 10);
        for (int i = 2; i <= 4; ++i) {
            kwplat::ClockAdvanceForTest(period);
            kwtest::PumpMessages();
            EXPECT_EQ(repeats(), i) << c.delay;
        }
        SendMessageA(hwnd, WM_LBUTTONUP, 0, at);
        EXPECT_EQ(g_commands.back(), MAKEWPARAM(40304, 3));
        EXPECT_EQ(view.repeatTimerId, 0u);
        kwplat::ClockAdvanceForTest(c.first + c.interval);
        kwtest::PumpMessages();
        EXPECT_EQ(repeats(), 4) << c.delay;
        kwplat::ClockHoldForTest(FALSE);
    }
    SystemParametersInfoA(SPI_SETKEYBOARDDELAY, 1, nullptr, 0);
    SystemParametersInfoA(SPI_SETKEYBOARDSPEED, 31, nullptr, 0);
}

// Narrowing the pane drops the buttons with the highest drop level first, then the length box,
// then the end box, then the position box.
TEST_F(TimeBoxView, NarrowPaneDropsButtonsThenLengthEndAndPosition) {
    Make();
    const SIZE* c = KwGetUIFontSize(100);
    ASSERT_NE(c, nullptr);
    LayOut(4000);
    const int b = Width(Box().boxRect[0]);
    ASSERT_GT(b, 0);
    auto shown = [&] {
        std::string s;
        for (int i = 0; i < Box().buttonCount; ++i)
            if (!(Box().buttons[i].style & 1)) s += Width(Box().buttons[i].rect) > 0 ? 'B' : '-';
        s += ' ';
        for (const RECT& r : Box().boxRect) s += Width(r) > 0 ? 'X' : '-';
        return s;
    };
    EXPECT_EQ(shown(), "BBBBB XXX");
    std::vector<std::string> seen;
    for (int w = 4000; w > 0; w -= 2) {
        LayOut(w);
        const std::string now = shown();
        // Buttons go in the order of their drop levels (here their order): what shows is a run
        // from the first.
        EXPECT_EQ(now.find("-B"), std::string::npos) << w << " " << now;
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
    // While all three boxes show, the button of the highest level goes first ...
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], "BBBB- XXX");
    // ... and the boxes go length first, then end, then position.
    std::vector<std::string> boxes;
    for (const std::string& v : seen)
        if (boxes.empty() || boxes.back() != v.substr(6)) boxes.push_back(v.substr(6));
    EXPECT_EQ(boxes, (std::vector<std::string>{"XXX", "XX-", "X--", "---"}));  // position, end, length
    EXPECT_EQ(seen.back(), "----- ---");
    // Hidden boxes (a tool other than the time-range ones) leave the room to the buttons.
    Pane().paneFlags |= 0x7;
    LayOut(400);
    EXPECT_EQ(shown(), "BBBBB ---");
    Pane().paneFlags &= ~0x7u;
}

// The skip and go-to buttons are enabled while not recording; record only with a recording port.
TEST_F(TimeBoxView, ButtonStatesFollowTheTransport) {
    Make();
    for (int i = 0; i < Box().buttonCount; ++i) view.timeBoxLayout.buttons[i].state = 0;
    TimeBox_UpdateButtonStates(&view);
    for (int i = 0; i < Box().buttonCount; ++i) {
        const LONG id = Box().buttons[i].commandId;
        const bool transportButton = id >= 40304 && id <= 40307;
        EXPECT_EQ((Box().buttons[i].state & 0x4) != 0, transportButton) << id;  // no engine: not recording, no port
    }
}

// A box gives its code and tip; a button its index over 0x80, or 0x7F while disabled.
TEST_F(TimeBoxView, HitTestNamesBoxesAndButtons) {
    Make();
    const RECT& end = Box().boxRect[1];
    EXPECT_EQ(TimeBox_PaneHitTest(&view, &Pane(), end.left + 2, end.top + 2), 2u);
    EXPECT_STREQ(view.tipText, "Selection End (Ctrl+Shift+G)");
    const RECT& pos = Box().boxRect[0];
    view.selLength = 0;
    EXPECT_EQ(TimeBox_PaneHitTest(&view, &Pane(), pos.left + 2, pos.top + 2), 1u);
    EXPECT_STREQ(view.tipText, "Cursor Position (Ctrl+G)");
    view.selLength = kBar;
    TimeBox_PaneHitTest(&view, &Pane(), pos.left + 2, pos.top + 2);
    EXPECT_STREQ(view.tipText, "Selection Start (Ctrl+G)");
    const RECT& go = Box().buttons[1].rect;
    EXPECT_EQ(TimeBox_PaneHitTest(&view, &Pane(), go.left + 2, go.top + 2), 0x81u);
    view.timeBoxLayout.buttons[1].state = 0;
    EXPECT_EQ(TimeBox_PaneHitTest(&view, &Pane(), go.left + 2, go.top + 2), 0x7Fu);
}

}  // namespace
