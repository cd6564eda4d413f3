// The console's scroll bar and insert bar: the bar hides while every strip fits, a narrow bar
// gives up its zoom buttons and then its arrows, held parts repeat every 75 ms of the test
// clock (zoom-in stops by itself at the largest step), the thumb's edges never make the view
// narrower than the strips' area, and a narrow console drops the insert bar's labels before
// its caption is cut. Pictures of the scrolled, zoomed console with both bars.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/console/tests/consoletest.h"
#include "platform/clock.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using namespace contest;

struct RegionFixture : ConsoleFixture {
    RegionFixture() : ConsoleFixture(2) {}
    void SetUp() override {
        ConsoleFixture::SetUp();
        OpenMixer({KWMIXER_STEREO, 2, 12, 0});
    }
    void TearDown() override {
        kwplat::ClockHoldForTest(FALSE);
        ConsoleFixture::TearDown();
    }
    void Resize(int width, int height) {
        MoveWindow(window, 0, 0, width, height, TRUE);
        SendMessageA(window, WM_SIZE, 0, MAKELPARAM(width, height));
        Paint();
    }
    // A press on a part of the scroll bar, the pointer resting there.
    POINT Part(LONG part) {
        const MixerScrollBar& b = c->scrollBar;
        const LONG y = (b.rect.top + b.rect.bottom) / 2;
        for (LONG x = b.rect.left; x < b.rect.right; ++x)
            if (c->scrollBar.HitTest(c, int(x), int(y)) == part) return POINT{x, y};
        ADD_FAILURE() << "no part " << part;
        return POINT{};
    }
    void Press(POINT pt) {
        SetCursorPos(pt.x, pt.y);
        MixerPanel_UpdateHover(c, pt.x, pt.y);
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    }
    void Tick(DWORD ms) {
        kwplat::ClockAdvanceForTest(ms);
        kwtest::PumpMessages();
    }
    LONG ContentWidth() { return c->content.right - c->content.left; }
};

TEST_F(RegionFixture, TheBarShowsOnlyWhileTheStripsDoNotFit) {
    OpenConsole(2400, 600);
    EXPECT_LE(MixerWnd_GetTotalWidth(c), ContentWidth());
    EXPECT_EQ(c->scrollBar.rect.bottom - c->scrollBar.rect.top, 0);
    EXPECT_EQ(c->content.bottom, 600);
    Resize(400, 600);
    ASSERT_GT(MixerWnd_GetTotalWidth(c), ContentWidth());
    EXPECT_GE(c->scrollBar.rect.bottom - c->scrollBar.rect.top, 14);
    EXPECT_EQ(c->content.bottom, c->scrollBar.rect.top);
    EXPECT_EQ(c->scrollBar.rect.bottom, 600);
    // The insert bar heads the console.
    EXPECT_EQ(c->insertBar.rect.top, 0);
    EXPECT_EQ(c->content.top, c->insertBar.rect.bottom);
}

TEST_F(RegionFixture, ANarrowBarGivesUpItsZoomButtonsThenItsArrows) {
    OpenConsole(400, 600);
    const LONG A = GetSystemMetrics(SM_CXHSCROLL), T = std::max(GetSystemMetrics(SM_CXHTHUMB), 12),
               Z = std::max(GetSystemMetrics(SM_CXHSCROLL), 16);
    struct Case {
        LONG width;
        bool zoom, arrows;
    };
    const Case cases[] = {
        {T + 2 * Z + 2 * A + 6, true, true},
        {T + 2 * Z + 2 * A + 5, false, true},
        {T + 2 * A, false, true},
        {T + 2 * A - 1, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width);
        MixerScrollBar bar = c->scrollBar;
        RECT rest{10, 0, 10 + k.width, 100};
        bar.Layout(c, &rest);
        EXPECT_EQ(bar.zoomInStart < bar.endCellStart, k.zoom);
        EXPECT_EQ(bar.sliderStart < bar.zoomInStart, k.zoom);
        EXPECT_EQ(bar.leftArrowEnd > bar.rect.left, k.arrows);
        EXPECT_EQ(bar.zoomOutStart - bar.rightArrowStart, k.arrows ? A : 0);
        EXPECT_EQ(rest.bottom, bar.rect.top);
    }
}

TEST_F(RegionFixture, HeldPartsRepeatEvery75MsAndZoomInStopsAtTheLargestStep) {
    OpenConsole(400, 600);
    kwplat::ClockHoldForTest(TRUE);
    // The right arrow: one step at the press, the next after 75 ms, not before.
    Press(Part(4));
    const LONG first = c->scroll;
    EXPECT_GT(first, 0);
    Tick(74);
    EXPECT_EQ(c->scroll, first);
    Tick(1);
    EXPECT_GT(c->scroll, first);
    SendMessageA(window, WM_LBUTTONUP, 0, 0);
    EXPECT_NE(GetCapture(), window);
    // Zoom-in held: a step at the press and one every 75 ms until the largest, then the hold
    // ends by itself.
    const LONG most = MixerPanel_ScaleFromExtent(c, c->extent);
    ASSERT_GT(most, c->zoomStep + 1);
    const LONG start = c->zoomStep;
    Press(Part(7));
    EXPECT_EQ(c->zoomStep, start + 1);
    int ticks = 0;
    while (GetCapture() == window && ticks < 50) {
        const LONG before = c->zoomStep;
        Tick(75);
        ++ticks;
        if (GetCapture() == window) {
            EXPECT_EQ(c->zoomStep, before + 1);
        }
    }
    EXPECT_EQ(c->zoomStep, most);
    EXPECT_NE(GetCapture(), window);
    EXPECT_EQ(c->scrollBar.pressed, 0);
    EXPECT_EQ(ticks, int(most - start));
    EXPECT_GE(c->visible, ContentWidth());
}

TEST_F(RegionFixture, TheThumbsEdgesNeverMakeTheViewNarrowerThanTheStripArea) {
    OpenConsole(400, 600);
    MixerPanel_SetScroll(c, 100, c->extent / 2, 0);
    Paint();
    // The slider and the edges show their own cursors, the rest the arrow.
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(KwGetUICursor(9), arrow);
    ASSERT_NE(KwGetUICursor(13), arrow);
    for (const auto& [part, cursor] : {std::pair{6L, KwGetUICursor(9)}, std::pair{11L, KwGetUICursor(13)},
                                       std::pair{9L, KwGetUICursor(13)}, std::pair{10L, arrow}}) {
        const POINT at = Part(part);
        MixerPanel_UpdateHover(c, at.x, at.y);
        SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(GetCursor(), cursor) << part;
    }
    struct Case {
        const char* what;
        LONG part;
        LONG dx;
    };
    const Case cases[] = {
        {"right edge far left", 11, -2000},
        {"left edge far right", 9, 2000},
        {"right edge far right", 11, 2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const POINT at = Part(k.part);
        Press(at);
        ASSERT_EQ(c->scrollBar.pressed, k.part);
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at.x + k.dx, at.y));
        EXPECT_GE(c->visible, ContentWidth());
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(at.x + k.dx, at.y));
        EXPECT_GE(c->visible, ContentWidth());
        EXPECT_LE(c->scroll + c->visible, c->extent);
        Paint();
    }
}

TEST_F(RegionFixture, ANarrowConsoleDropsTheLabelsBeforeTheCaptionIsCut) {
    OpenConsole(1280, 600);
    MixerInsertBar_SetFormatText(c, "44100 Hz, 16 Bit", "44 / 16");
    const int caption = TestMeasureHeader(window, "Mixer", c->insertBar.formatText);
    LONG last = 5;
    bool sawEveryLevel[5] = {};
    for (int width = 1280; width >= 120; width -= 20) {
        SCOPED_TRACE(width);
        Resize(width, 600);
        const LONG level = c->insertBar.labelLevel;
        EXPECT_LE(level, last);
        last = level;
        sawEveryLevel[level] = true;
        // The caption is cut only once no label is left to drop.
        if (level > 0) {
            EXPECT_GE(c->insertBar.label.right - c->insertBar.label.left, caption);
        }
    }
    EXPECT_EQ(last, 0);
    // Levels 4 and 3 show the same labels: the bar passes 3 on its way down.
    for (LONG level : {4, 2, 1, 0}) EXPECT_TRUE(sawEveryLevel[level]) << level;
}

// The console scrolled and zoomed out, with its scroll bar and insert bar.
TEST_F(RegionFixture, PictureOfTheScrolledZoomedConsole) {
    while (ProjMixer_GetNumBuses(p) < 24) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
    OpenConsole(1280, 800);
    MixerWnd_LayoutStrips(c);
    Resize(1280, 800);
    MixerInsertBar_SetFormatText(c, "44100 Hz, 16 Bit", "44 / 16");
    // More strips than fit: the bar shows, scrolled and zoomed out a step.
    ASSERT_GT(c->extent, ContentWidth());
    MixerPanel_ScrollToScale(c, 3);
    MixerPanel_SetScroll(c, c->extent / 4, c->visible, 0);
    Resize(1280, 800);
    EXPECT_GT(c->scroll, 0);
    EXPECT_GT(c->visible, ContentWidth());
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_console") + "/console_scrollbar_insertbar.png"));
}

}  // namespace
