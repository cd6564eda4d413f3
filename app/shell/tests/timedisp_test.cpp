// The Time pane: its layout (room for long sample counts, the width preference's range, the
// vertical form on square panes), the sync status texts, the SMPTE texts of the MTC frame-rate
// types, the pane opened by its command in all four modes, and pictures of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "app/base/prefs.h"
#include "app/project/model/musictext.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/statusbar.h"
#include "app/shell/timedisp.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "kernel/foundation/smpte.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::RunningShell;

TimeDisplayState State(int mode, int widthChars, int positionLength) {
    TimeDisplayState s{};
    s.shownMode = mode;
    s.widthChars = widthChars;
    s.positionLength = positionLength;
    return s;
}

TEST(TimeDispLayout, FontFollowsTheCharactersAndTheShapeOfThePane) {
    const struct {
        const char* what;
        TimeDisplayState state;
        RECT rc;
        DWORD format;
        BOOL vertical;
        bool wantVertical;
        int fontWidth;
        int fontHeight;
    } cases[] = {
        // Samples (0) and the raw counts (11, 12) get room for 13 characters in mode 0.
        {"samples short", State(0, 9, 5), {0, 0, 300, 100}, 0, FALSE, false, 300 / 15, 100},
        {"raw count", State(0, 9, 5), {0, 0, 300, 100}, 12, FALSE, false, 300 / 15, 100},
        {"clock time", State(0, 9, 5), {0, 0, 300, 100}, 1, FALSE, false, 300 / 11, 100},
        {"samples in mode 2", State(2, 9, 11), {0, 0, 300, 100}, 0, FALSE, false, 300 / 13, 100 - (16 - 4)},
        {"longer text", State(0, 9, 16), {0, 0, 360, 100}, 1, FALSE, false, 360 / 18, 100},
        // The height stays within six times the width; the label takes at most a third.
        {"flat", State(0, 9, 5), {0, 0, 110, 200}, 1, FALSE, false, 10, 60},
        {"low with label", State(1, 9, 5), {0, 0, 300, 30}, 1, FALSE, false, 300 / 11, 30 - 10},
        {"wide, vertical allowed", State(0, 9, 5), {0, 0, 301, 300}, 1, TRUE, false, 301 / 11, 300 - 0},
        {"square, vertical off", State(0, 9, 5), {0, 0, 300, 300}, 1, FALSE, false, 300 / 11, 163},
        {"square, vertical on", State(0, 9, 5), {0, 0, 300, 300}, 1, TRUE, true, 300 / 11, 300},
        {"tall, vertical on", State(1, 9, 5), {10, 20, 110, 420}, 1, TRUE, true, 400 / 11, 100},
    };
    for (const auto& c : cases) {
        const TimeDispLayout l = TimeDisp_ComputeLayout(c.state, c.rc, c.format, c.vertical, 16);
        EXPECT_EQ(l.vertical, c.wantVertical) << c.what;
        EXPECT_EQ(l.fontWidth, c.fontWidth) << c.what;
        EXPECT_EQ(l.fontHeight, std::min(c.fontHeight, c.wantVertical ? c.fontHeight : 6 * c.fontWidth)) << c.what;
        if (c.wantVertical) {
            EXPECT_EQ(l.escapement, -900) << c.what;
            EXPECT_EQ(l.textX, c.rc.left) << c.what;
            EXPECT_EQ(l.textY, c.rc.bottom - l.fontWidth / 2) << c.what;
        } else {
            EXPECT_EQ(l.escapement, 0) << c.what;
            EXPECT_EQ(l.textX, c.rc.left + l.fontWidth / 2) << c.what;
            EXPECT_EQ(l.textY, c.rc.bottom) << c.what;
        }
    }
}

TEST(TimeDispStatus, TextsByModeAndStatusWord) {
    const struct {
        int mode;
        DWORD word;
        UINT id;
    } cases[] = {
        {0, 0xFFFFFFFF, 0},
        {1, kSyncWaiting | kSyncWrongFormat | kSyncLocked, 1376},
        {1, kSyncWrongFormat | kSyncLocked, 1377},
        {1, kSyncLocked, 1378},
        {1, kSyncMtcOut, 1382},
        {2, kSyncMtcOut, 1381},
        {2, kSyncClockOut, 1382},
        {3, kSyncClockOut, 1381},
        {3, kSyncMtcOut | kSyncLocked, 1382},
        {4, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeDisp_StatusTextId(c.mode, c.word), c.id) << c.mode << " " << c.word;
}

TEST(TimeDispSmpte, EachFrameRateTypeCountsItsOwnFrames) {
    // 1.5 s: half a second is 12, 12, 15 or 15 frames.
    const LONGLONG t = 15000000;
    const struct {
        DWORD type;
        DWORD code;
        const char* text;
    } cases[] = {
        {KWSMPTE_24, 10, "00:00:01:12"},
        {KWSMPTE_25, 9, "00:00:01:12"},
        {KWSMPTE_30, 7, "00:00:01:15"},
        {KWSMPTE_30DROP, 8, nullptr},
        {KWSMPTE_30NONDROP2997, 6, nullptr},
    };
    for (const auto& c : cases) {
        DWORD code = 0;
        double rate = 0;
        ASSERT_TRUE(TimeFormat_FromMtcType(c.type, &code, &rate)) << c.type;
        EXPECT_EQ(code, c.code) << c.type;
        char text[32];
        TimeDisp_SmpteText(text, sizeof text, c.type, t);
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.type;
        }
    }
    // An unknown type (no time code yet) changes nothing and shows as plain 30 frames.
    DWORD code = 99;
    double rate = 1;
    EXPECT_FALSE(TimeFormat_FromMtcType(0, &code, &rate));
    EXPECT_EQ(code, 99u);
    char unknown[32], thirty[32];
    TimeDisp_SmpteText(unknown, sizeof unknown, 0, t);
    TimeDisp_SmpteText(thirty, sizeof thirty, KWSMPTE_30, t);
    EXPECT_STREQ(unknown, thirty);
}

class TimePane : public RunningShell {
protected:
    PaneRecord* Open() {
        SendMessageA(frame_, WM_COMMAND, 402, 0);
        kwtest::PumpMessages();
        return TimeDisp_Pane();
    }
    void SetMode(int mode) {
        TimeDisp_SetMode(TimeDisp_Pane(), mode);
        TimeDisp_Refresh(TRUE);
        kwtest::PumpMessages();
    }
};

TEST_F(TimePane, CommandTogglesThePaneAndEachModeHasItsLabelAndText) {
    EXPECT_EQ(TimeDisp_Pane(), nullptr);
    PaneRecord* pane = Open();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->window, nullptr);
    EXPECT_EQ(context_->panes[kTimePaneId], pane);

    const TimeDisplayState* s = TimeDisp_State();
    char tick0[32];
    TempoMap_FormatTicksAsMbt(0, tick0, sizeof tick0);
    const struct {
        int mode;
        const char* label;
        const char* status;
    } cases[] = {
        {1, "MIDI Timecode In", "(Not Enabled)"},
        {2, "MIDI Timecode Out", "(Not Enabled)"},
        {3, "MIDI Clock Out", "(Not Enabled)"},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        SetMode(c.mode);
        EXPECT_EQ(s->shownMode, c.mode);
        EXPECT_EQ(Prefs_Get()->setting10139, static_cast<DWORD>(c.mode));
        EXPECT_STREQ(s->modeLabel, c.label);
        EXPECT_STREQ(s->statusText, c.status);
        EXPECT_EQ(s->positionLength, static_cast<int>(std::strlen(s->positionText)));
        if (c.mode == 0) {
            // The main view's own position texts (its window's data is the dock pane's record,
            // which was once read as the view).
            char position[64] = {}, secondary[64] = {};
            ASSERT_NE(TrackView_GetMainView(), nullptr);
            TrackView_GetDisplayPosition(TrackView_GetMainView(), position, secondary);
            EXPECT_NE(position[0], 0);
            EXPECT_STREQ(s->positionText, position);
            EXPECT_STREQ(s->secondaryText, secondary);
        } else {
            EXPECT_EQ(s->secondaryText[0], 0) << c.mode;
        }
        if (c.mode == 3) {
            EXPECT_STREQ(s->positionText, tick0);  // clock output off: tick 0
        } else if (c.mode != 0) {
            EXPECT_STREQ(s->positionText, "00:00:00:00");
        }
    }
    // From the menu the command toggles the pane off again.
    SendMessageA(frame_, WM_COMMAND, 402, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(TimeDisp_Pane(), nullptr);
}

TEST_F(TimePane, WidthPreferenceOutsideItsRangeBecomesNineOnTheNextModeChange) {
    ASSERT_NE(Open(), nullptr);
    for (LONG width : {3, 21, -1, 4, 20}) {
        Prefs_Get()->timedisplaywidthChars = width;
        SetMode(TimeDisp_State()->shownMode ^ 1);
        const LONG want = width < 4 || width > 20 ? 9 : width;
        EXPECT_EQ(Prefs_Get()->timedisplaywidthChars, want) << width;
        EXPECT_EQ(TimeDisp_State()->widthChars, std::max<int>(want, TimeDisp_State()->positionLength)) << width;
    }
}

// Pictures: the frame at 1280x800 with the Time pane in mode 1, horizontal and, with
// "Allow Vertical Big Time" on a square pane, vertical; the big text whole in both.
TEST_F(TimePane, PicturesHorizontalAndVertical) {
    const std::string dir = kwtest::ScreenshotDir("chrome");
    ShowWindow(frame_, SW_SHOWNORMAL);
    MoveWindow(frame_, 0, 0, 1280, 800, TRUE);
    PaneRecord* pane = Open();
    ASSERT_NE(pane, nullptr);
    SetMode(1);
    MoveWindow(pane->window, 200, 200, 640, 180, TRUE);
    TimeDisp_Refresh(TRUE);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveScreenPng(dir + "/trel40_time_pane.png"));

    // The bounding box of the text's ink in the pane window, inside its frame and below its
    // caption and the label line.
    int w = 0, h = 0;
    auto ink = [&] {
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(pane->window, pixels, w, h));
        const DWORD pref = Prefs_Get()->timeTextColor;
        const COLORREF c = (pref & 0x04000000) ? GetSysColor(static_cast<int>(pref & 0xFFFFFF)) : pref;
        const uint32_t text = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        RECT r{w, h, 0, 0};
        for (int y = 40; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x)
                if ((pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) == text) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    };
    const RECT flat = ink();
    EXPECT_GT(flat.right - flat.left, w / 2);
    EXPECT_LT(flat.right, w - 8);  // the last digit is whole

    // Reading downwards on a square pane: the text runs most of the way down.
    Prefs_Get()->allowVerticalBigTime = TRUE;
    MoveWindow(pane->window, 200, 200, 300, 330, TRUE);  // a client at least as high as wide
    TimeDisp_Refresh(TRUE);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveScreenPng(dir + "/trel40_time_pane_vertical.png"));
    const RECT upright = ink();
    EXPECT_GT(upright.bottom - upright.top, h / 2);
    EXPECT_GT(upright.bottom - upright.top, upright.right - upright.left);
    Prefs_Get()->allowVerticalBigTime = FALSE;
}

}  // namespace

namespace {

// Pixels of a box drawn into a memory bitmap, to tell which parts carry text.
struct DrawnBox {
    int w, h;
    std::vector<COLORREF> px;
};

DrawnBox DrawBox(int w, int h) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // A colour the display never uses, so untouched pixels show.
    HBRUSH fill = CreateSolidBrush(RGB(1, 2, 3));
    RECT all{0, 0, w, h};
    FillRect(dc, &all, fill);
    DeleteObject(fill);
    TimeDisp_DrawInRect(dc, &all);
    DrawnBox box{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) box.px.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return box;
}

}  // namespace

// The track list's time box: the position on the left and the second text on the right while
// both fit, the second text alone in a narrower box, nothing in one too narrow for that.
TEST_F(TimePane, TheTimeBoxDrawsWhatFits) {
    SetMode(0);
    TimeDisplayState* s = const_cast<TimeDisplayState*>(TimeDisp_State());
    std::strcpy(s->positionText, "0000000001.1.000");
    std::strcpy(s->secondaryText, "1:00");
    const COLORREF back = GetSysColor(static_cast<int>(Prefs_Get()->timeBackgroundColor & 0xFFFFFF));
    const struct {
        int width;
        bool position, secondary, filled;
    } cases[] = {
        {400, true, true, true},
        {150, false, true, true},
        {20, false, false, true},
    };
    for (const auto& c : cases) {
        s->textsFresh = 1;  // draw these texts as they are
        const DrawnBox box = DrawBox(c.width, 30);
        const int quarter = c.width / 4;
        // Text pixels are neither the background nor the untouched fill.
        int leftInk = 0, rightInk = 0, untouched = 0;
        for (int y = 0; y < box.h; ++y)
            for (int x = 0; x < box.w; ++x) {
                const COLORREF p = box.px[static_cast<size_t>(y * box.w + x)];
                untouched += p == RGB(1, 2, 3);
                if (p == back || p == RGB(1, 2, 3)) continue;
                if (x < quarter) ++leftInk;
                if (x >= c.width - quarter) ++rightInk;
            }
        EXPECT_EQ(leftInk > 0, c.position) << c.width;
        EXPECT_EQ(rightInk > 0, c.secondary) << c.width;
        if (c.filled) {
            EXPECT_EQ(untouched, 0) << c.width;
        }
    }
}

TEST_F(TimePane, LabelHeightOnlyWithALabel) {
    SetMode(0);
    EXPECT_EQ(TimeDisp_GetLabelHeight(), 0);
    SetMode(1);
    EXPECT_GT(TimeDisp_GetLabelHeight(), 1);
    SetMode(0);
}

// The format menu: measures and beats never offered, the edit item by the side of the box
// clicked, the mode and format radio-checked, the formats grey while the display shows sync
// time.
TEST_F(TimePane, FormatMenuFollowsTheModeAndTheClick) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    kwtest::PumpMessages();
    RECT box = TrackList_State(view)->timeDisplay;
    MapWindowPoints(view->hwnd, nullptr, reinterpret_cast<POINT*>(&box), 2);
    const int middle = (box.left + box.right) / 2;
    for (int mode = 0; mode <= 3; ++mode) {
        SetMode(mode);
        for (int side = 0; side < 2; ++side) {
            const TimeDispMenuRequest request{view, nullptr, side ? middle + 5 : middle - 5, box.top + 2};
            UINT defaultItem = 0;
            HMENU menu = TimeDisp_BuildFormatMenu(&request, &defaultItem);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(defaultItem, side ? 50846u : 50845u);
            EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), defaultItem);
            EXPECT_EQ(GetMenuState(menu, 40555, MF_BYCOMMAND), static_cast<UINT>(-1));
            EXPECT_NE(GetMenuState(menu, 40551, MF_BYCOMMAND), static_cast<UINT>(-1));
            for (int m = 0; m <= 3; ++m)
                EXPECT_EQ((GetMenuState(menu, 40350 + m, MF_BYCOMMAND) & MF_CHECKED) != 0, m == mode) << mode;
            EXPECT_EQ((GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED) != 0, mode != 0) << mode;
            DestroyMenu(menu);
        }
    }
    SetMode(0);
}

TEST_F(TimePane, MenuCommandsSetTheModeAndResetTheColours) {
    PaneRecord* pane = Open();
    ASSERT_NE(pane, nullptr);
    TimeDisp_OnMenuCommand(pane, 40352);
    EXPECT_EQ(TimeDisp_State()->shownMode, 2);
    EXPECT_EQ(Prefs_Get()->setting10139, 2u);
    EXPECT_STREQ(TimeDisp_State()->modeLabel, "MIDI Timecode Out");
    Prefs_Get()->timeTextColor = RGB(10, 20, 30);
    Prefs_Get()->timeBackgroundColor = RGB(40, 50, 60);
    TimeDisp_OnMenuCommand(pane, 50360);
    EXPECT_EQ(Prefs_Get()->timeTextColor, 0x4000012u);
    EXPECT_EQ(Prefs_Get()->timeBackgroundColor, static_cast<DWORD>(RGB(40, 50, 60)));
    TimeDisp_OnMenuCommand(pane, 50362);
    EXPECT_EQ(Prefs_Get()->timeBackgroundColor, 0x400000Fu);
    TimeDisp_OnMenuCommand(pane, 40350);
    EXPECT_EQ(TimeDisp_State()->shownMode, 0);
    EXPECT_EQ(TimeDisp_State()->modeLabel[0], 0);
}

namespace {

int g_boxDraws = 0;
int g_statusBarRefreshes = 0;
void CountBoxDraw(HDC, const RECT*) { ++g_boxDraws; }
void CountStatusBarRefresh() { ++g_statusBarRefreshes; }

// A refresh with the track list's time box drawer and the status bar's refresh counted, on a
// clock that moves only when told.
class TimeRefresh : public TimePane {
protected:
    void SetUp() override {
        TimePane::SetUp();
        if (HasFatalFailure()) return;
        view_ = TrackView_GetMainView();
        ASSERT_NE(view_, nullptr);
        kwtest::PumpMessages();
        const RECT box = TrackList_State(view_)->timeDisplay;
        ASSERT_GT(box.right, box.left);
        TrackList_InstallTimeDisplay(CountBoxDraw);
        App_SetShellHooks(CountStatusBarRefresh, App_FlushUiChangesForced);
        kwplat::ClockHoldForTest(TRUE);
    }
    void TearDown() override {
        kwplat::ClockHoldForTest(FALSE);
        TrackList_InstallTimeDisplay(TimeDisp_DrawInRect);
        App_SetShellHooks(StatusBar_UpdateIndicators, App_FlushUiChangesForced);
        Prefs_Get()->showStatusBarCircbuf = FALSE;
        Prefs_Get()->timeDisplayLazyPaint = FALSE;
        TimePane::TearDown();
    }
    // Draws of the time box and status bar refreshes of one refresh.
    std::pair<int, int> Refresh(BOOL force) {
        g_boxDraws = 0;
        g_statusBarRefreshes = 0;
        TimeDisp_Refresh(force);
        return {g_boxDraws, g_statusBarRefreshes};
    }
    void MoveCursor(LONGLONG ticks) {
        view_->cursor = ticks;  // as the view keeps it, without its own refresh
    }
    std::string Shown() {
        char position[64] = {}, secondary[64] = {};
        TrackView_GetDisplayPosition(view_, position, secondary);
        return position;
    }
    TrackViewWnd* view_ = nullptr;
};

// The main view's time box is drawn on a force, on a changed text and on a mode change, never
// for a refresh that changes nothing; the status bar follows at most once a second unless its
// buffer panes are shown; the Time pane gets the new texts unless it paints lazily.
TEST_F(TimeRefresh, DrawsTheTimeBoxOnlyOnAChangeAndThrottlesTheStatusBar) {
    SetMode(0);
    ASSERT_NE(Open(), nullptr);
    kwplat::ClockAdvanceForTest(1001);
    EXPECT_EQ(Refresh(TRUE), std::make_pair(1, 1));
    EXPECT_EQ(Refresh(FALSE), std::make_pair(0, 0));  // nothing changed, within the second
    kwplat::ClockAdvanceForTest(1000);
    EXPECT_EQ(Refresh(FALSE), std::make_pair(0, 0));  // exactly a second is not more than one
    kwplat::ClockAdvanceForTest(1);
    EXPECT_EQ(Refresh(FALSE), std::make_pair(0, 1));
    Prefs_Get()->showStatusBarCircbuf = TRUE;
    EXPECT_EQ(Refresh(FALSE), std::make_pair(0, 1));
    EXPECT_EQ(Refresh(FALSE), std::make_pair(0, 1));
    Prefs_Get()->showStatusBarCircbuf = FALSE;

    const TimeDisplayState* s = TimeDisp_State();
    MoveCursor(24576 * 4 * 3);
    const std::string moved = Shown();
    ASSERT_STRNE(moved.c_str(), s->positionText);
    EXPECT_EQ(Refresh(FALSE).first, 1);
    EXPECT_STREQ(s->positionText, moved.c_str());
    EXPECT_EQ(s->positionLength, static_cast<int>(moved.size()));
    EXPECT_EQ(Refresh(FALSE).first, 0);

    // A mode asked for through the preference forces the draw.
    Prefs_Get()->setting10139 = 3;
    EXPECT_EQ(Refresh(FALSE).first, 1);
    EXPECT_EQ(s->shownMode, 3);
    EXPECT_EQ(Refresh(FALSE).first, 0);
    Prefs_Get()->setting10139 = 0;
    EXPECT_EQ(Refresh(FALSE).first, 1);

    // Lazy painting leaves the texts to the pane's paint; the box is still drawn.
    Prefs_Get()->timeDisplayLazyPaint = TRUE;
    const std::string before = s->positionText;
    MoveCursor(24576 * 4 * 5);
    EXPECT_EQ(Refresh(FALSE).first, 1);
    EXPECT_EQ(before, s->positionText);
}

}  // namespace
