// The time axis: exact conversions (clamps, rounding, times near the 2^62 extent), zoom
// indexes, the smallest span, the extent's clamps and the resize that keeps the time per pixel.
#include <gtest/gtest.h>

#include "app/trackview/trackview.h"

namespace {

constexpr LONGLONG kMax = KWTV_MAXEXTENT;

struct AxisView : ::testing::Test {
    TrackViewWnd view;
    void SetUp() override {
        TrackView_InitObject(&view, nullptr);
        // A track area of 800 mapped pixels at x 100.
        view.trackArea.pane.rect = {100, 0, 900, 200};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
    }
    void Map(LONGLONG start, LONGLONG span) {
        view.scrollStart = start;
        view.visibleSpan = span;
    }
};

TEST_F(AxisView, ConversionsClampRoundAndStayExactNearTheExtent) {
    struct Case {
        LONGLONG start, span;
        int pixels;
        LONGLONG time;
        int x, xCeil;
    };
    const Case cases[] = {
        // Nothing mapped: -1 for every time.
        {0, 0, 800, 5, -1, -1},
        {0, 0, 800, kMax, -1, -1},
        // One tick per pixel; far left and far right clamp.
        {1000, 800, 800, 1000, 100, 100},
        {1000, 800, 800, 0, -899, -899},  // -999.5 cut toward zero
        {1000, 800, 800, -(1LL << 40), -16384, -16384},
        {1000, 800, 800, 1LL << 40, 16383, 16383},
        // Half pixels: a half added, then cut toward zero; the ceiling form rounds up.
        {0, 2, 3, 1, 102, 102},    // 1.5 -> 2
        {0, 2, 3, -1, 99, 99},     // -1.5 + 0.5 = -1; ceil (2 - 3 - 1) / 2 = -1
        {0, 2, 3, -3, 96, 96},     // -4.5 + 0.5 = -4
        {0, 4, 1, -3, 100, 100},   // -0.75 + 0.5 cuts to 0
        {0, 4, 1, 3, 101, 101},    // 0.75 + 0.5 = 1.25; ceil (4 + 3 - 1) / 4 = 1
        {0, 4, 1, 1, 100, 101},    // 0.25: rounds to 0, ceiling 1
        // The whole 2^62 extent across 800 pixels: products far beyond 64 bits.
        {0, kMax, 800, kMax, 900, 900},
        {0, kMax, 800, kMax - 1, 900, 900},
        {0, kMax, 800, kMax / 2, 500, 500},
        {0, kMax, 800, kMax - (1LL << 53), 898, 899},  // 798.4375
        {kMax - 800, 800, 800, kMax, 900, 900},
        {kMax - 800, 800, 800, 0, -16384, -16384},
    };
    for (const Case& c : cases) {
        Map(c.start, c.span);
        view.spanPixels = c.pixels;
        EXPECT_EQ(TrackView_TimeToX(&view, c.time), c.x) << c.start << " " << c.span << " " << c.time;
        EXPECT_EQ(TrackView_TimeToXCeil(&view, c.time), c.xCeil) << c.start << " " << c.span << " " << c.time;
    }
}

TEST_F(AxisView, PixelsAndTimesConvertBothWaysWithoutOverflow) {
    Map(0, kMax);
    EXPECT_EQ(TrackView_PixelsToTime(&view, 800), kMax);
    EXPECT_EQ(TrackView_PixelsToTime(&view, 1), 5764607523034235LL);  // 2^62 / 800 + 0.5, floored
    EXPECT_EQ(TrackView_PixelsToTime(&view, -1), -5764607523034235LL);
    EXPECT_EQ(TrackView_TimeToPixels(&view, kMax), 800);
    EXPECT_EQ(TrackView_XToTime(&view, 900), kMax);
    EXPECT_EQ(TrackView_XToTime(&view, 500), kMax / 2);
    // Two pixels for three ticks: -0.75 + 0.5 floors to -1 for pixels, cuts to 0 for time.
    Map(0, 3);
    view.spanPixels = 4;
    EXPECT_EQ(TrackView_PixelsToTime(&view, -1), -1);
    EXPECT_EQ(TrackView_TimeToPixels(&view, -1), 0);  // -1.33 + 0.5 cut toward zero
    EXPECT_EQ(TrackView_TimeToPixels(&view, 1), 1);
    EXPECT_EQ(TrackView_TimeToPixels(&view, 0), 0);
}

// Lengths to pixels round up (held to the x range in the ceiling form), pixels to lengths round
// to nearest; a view of no span gives no pixels rather than dividing by zero.
TEST_F(AxisView, LengthsAndPixelsRoundTheLaneDrawingsWay) {
    struct Case {
        LONGLONG span, length, px;
        int pxCeil;
    };
    const Case cases[] = {
        {800, 1, 1, 1},           // exactly one pixel a tick
        {1600, 1, 1, 1},          // half a pixel rounds up
        {1600, 3, 2, 2},          // 1.5 -> 2
        {3, 0, 0, 0},             // nothing stays nothing
        {1, 1LL << 40, 800LL << 40, 16383},  // far past the x range: held in the ceiling form
        {1, -(1LL << 40), -(800LL << 40), -16384},
        {0, 5, 0, 0},             // no span
    };
    for (const Case& c : cases) {
        Map(0, c.span);
        EXPECT_EQ(TrackView_LengthToPx(&view, c.length), c.px) << c.span << " " << c.length;
        EXPECT_EQ(TrackView_LengthToPxCeil(&view, c.length), c.pxCeil) << c.span << " " << c.length;
    }
    Map(0, 3);
    view.spanPixels = 4;
    EXPECT_EQ(TrackView_PxToLength(&view, 1), 1);  // 0.75 + 0.5 floored
    EXPECT_EQ(TrackView_PxToLength(&view, -1), -1);
    EXPECT_EQ(TrackView_TimeToXEnd(&view, 1), 102);  // 1.33 rounded up from x 100
    // The current position: the cursor, or the play position while following playback.
    view.cursor = 77;
    view.playPos = 99;
    view.playPosValid = 1;
    EXPECT_EQ(TrackView_GetCurrentPos(&view), 77);
    view.stateFlags |= KWTV_FOLLOWING;
    EXPECT_EQ(TrackView_GetCurrentPos(&view), 99);
    view.playPosValid = 0;
    EXPECT_EQ(TrackView_GetCurrentPos(&view), 77);
}

TEST_F(AxisView, ZoomIndexesStepByHalvesAndThirdsAndTheExtentTakesOneMore) {
    view.hscrollPane.timeExtent = 1LL << 40;
    const LONGLONG spans[] = {800, 1200, 1600, 2400, 3200, 4800};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, i), spans[i]) << i;
        EXPECT_EQ(TrackView_SpanToZoomIndex(&view, spans[i]), i) << i;
    }
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, -3), 800);
    EXPECT_EQ(TrackView_SpanToZoomIndex(&view, 799), 0);
    EXPECT_EQ(TrackView_SpanToZoomIndex(&view, 1), 0);
    // Media time: 11 units a tick-pixel.
    view.mediaTimeBase = 1;
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, 0), 8800);
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, 3), 26400);
    EXPECT_EQ(TrackView_SpanToZoomIndex(&view, 26400), 3);
    view.mediaTimeBase = 0;
    // A span equal to the extent sits one index beyond its ratio; spans are capped there.
    view.hscrollPane.timeExtent = 3200;
    EXPECT_EQ(TrackView_SpanToZoomIndex(&view, 3200), 5);
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, 5), 3200);
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, 200), 3200);
    view.hscrollPane.timeExtent = kMax;
    EXPECT_EQ(TrackView_SpanToZoomIndex(&view, kMax), TrackView_SpanToZoomIndex(&view, kMax - 1) + 1);
    EXPECT_EQ(TrackView_ZoomIndexToSpan(&view, 1000), kMax);
}

TEST_F(AxisView, ScrollPositionKeepsTheSmallestSpanAndTheExtent) {
    TrackView_SetTimeExtent(&view, 1000000);
    struct Case {
        int media;
        LONGLONG start, span;
        LONGLONG wantStart, wantSpan;
    };
    const Case cases[] = {
        {0, 5000, 1, 5000, 800},
        {1, 5000, 1, 5000, 8800},
        {0, -7, -9, 0, 800},
        {0, 999900, 4000, 996000, 4000},
        {0, 10, 5000000, 0, 1000000},
    };
    for (const Case& c : cases) {
        view.mediaTimeBase = c.media;
        TrackView_SetScrollPosition(&view, c.start, c.span, 1);
        EXPECT_EQ(view.scrollStart, c.wantStart) << c.start << " " << c.span;
        EXPECT_EQ(view.visibleSpan, c.wantSpan) << c.start << " " << c.span;
        EXPECT_EQ(view.hscrollPane.zoomIndex, TrackView_SpanToZoomIndex(&view, c.wantSpan));
    }
    // A user scroll detaches a view that follows playback; a programmatic one does not.
    view.stateFlags = KWTV_FOLLOWING | KWTV_RESTORESCROLL;
    TrackView_SetScrollPosition(&view, 2000, view.visibleSpan, 1);
    EXPECT_EQ(view.stateFlags & KWTV_DETACHED, 0u);
    TrackView_SetScrollPosition(&view, 3000, view.visibleSpan, 0);
    EXPECT_EQ(view.stateFlags & (KWTV_DETACHED | KWTV_RESTORESCROLL), KWTV_DETACHED);
}

TEST_F(AxisView, TimeExtentClampsAndCorrectsTheView) {
    TrackView_SetTimeExtent(&view, kMax + 5);
    EXPECT_EQ(view.hscrollPane.timeExtent, kMax);
    EXPECT_EQ(view.visibleSpan, kMax);  // no span before: everything is shown
    EXPECT_EQ(TrackView_TimeToX(&view, kMax), 900);
    TrackView_SetScrollPosition(&view, kMax - 4000, 4000, 1);
    // A shorter extent keeps the span and pulls the start back.
    TrackView_SetTimeExtent(&view, 10000);
    EXPECT_EQ(view.visibleSpan, 4000);
    EXPECT_EQ(view.scrollStart, 6000);
    TrackView_SetTimeExtent(&view, -5);
    EXPECT_EQ(view.hscrollPane.timeExtent, 0);
    EXPECT_EQ(view.scrollStart, 0);
    EXPECT_EQ(view.visibleSpan, 0);
    EXPECT_EQ(TrackView_TimeToX(&view, 0), -1);
    TrackView_SetScrollPosition(&view, 500, 900, 1);
    EXPECT_EQ(view.scrollStart, 0);
    EXPECT_EQ(view.visibleSpan, 0);
}

TEST_F(AxisView, WheelZoomClampsTheIndexBeforeTheShift) {
    TrackView_SetTimeExtent(&view, kMax);
    TrackView_SetScrollPosition(&view, 0, 800, 1);
    ASSERT_EQ(view.hscrollPane.zoomIndex, 0);
    const int most = view.hscrollPane.zoomIndexMax;
    ASSERT_GT(most, 60);
    // 273 notches toward the user: far past the last index, whose span is the extent.
    TrackView_OnWheel(&view, nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-32760)), 0);
    EXPECT_EQ(view.visibleSpan, kMax);
    EXPECT_EQ(view.hscrollPane.zoomIndex, most);
    // And as far away: back to one tick a pixel.
    TrackView_OnWheel(&view, nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, 32760), 0);
    EXPECT_EQ(view.visibleSpan, 800);
    EXPECT_EQ(view.hscrollPane.zoomIndex, 0);
    // One notch toward the user from index 0 is index 1.
    TrackView_OnWheel(&view, nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(view.visibleSpan, 1200);
}

TEST_F(AxisView, ResizeKeepsTheTimePerPixel) {
    view.rightMargin = 24;
    TrackView_OnSize(&view, SIZE_RESTORED, 824, 300);
    TrackView_SetTimeExtent(&view, 1LL << 40);
    TrackView_SetScrollPosition(&view, 48000, 80000, 1);  // 100 a pixel over 800 pixels
    TrackView_OnSize(&view, SIZE_RESTORED, 924, 300);
    EXPECT_EQ(view.spanPixels, 900);
    EXPECT_EQ(view.scrollStart, 48000);
    EXPECT_EQ(view.visibleSpan, 90000);
    EXPECT_DOUBLE_EQ(view.timePerPixel, 100.0);
    // Minimised or empty sizes change nothing.
    TrackView_OnSize(&view, SIZE_MINIMIZED, 100, 100);
    TrackView_OnSize(&view, SIZE_RESTORED, 0, 0);
    EXPECT_EQ(view.spanPixels, 900);
}

TEST_F(AxisView, ScrollByStaysInsideTheExtent) {
    TrackView_SetTimeExtent(&view, 100000);
    TrackView_SetScrollPosition(&view, 1000, 8000, 1);
    EXPECT_EQ(TrackView_ScrollTimeBy(&view, -5000, 0), 1);
    EXPECT_EQ(view.scrollStart, 0);
    EXPECT_EQ(TrackView_ScrollTimeBy(&view, -5000, 0), 0);
    EXPECT_EQ(TrackView_ScrollTimeBy(&view, 1LL << 62, 0), 1);
    EXPECT_EQ(view.scrollStart, 92000);
}

}  // namespace
