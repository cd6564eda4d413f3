// The rulers and the beat grid: the step rules per format, the beat ruler drawn pixel by pixel
// across a time-signature change, the grid spacing, paints that stay cheap at any zoom and
// signatures with a zero half.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tests/tvsurface.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kQuarter = 24576;
constexpr DWORD k44 = 4u | (4u << 16);
constexpr DWORD k34 = 3u | (4u << 16);

using tvtest::Surface;

struct Rulers : ::testing::Test {
    static constexpr int kLeft = 100;
    static constexpr int kPixels = 800;
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10045 = 0;  // no grid value: the grid follows the ruler
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, k44), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        view.posFormat.timeSig = k44;
        view.posFormat.tempo = 120;
        // S = 983,040 ticks (ten 4/4 measures) over P = 800 pixels from L.
        view.trackArea.pane.rect = {kLeft, 40, kLeft + kPixels, 200};
        view.spanPixels = kPixels;
        view.visibleSpan = 40 * kQuarter;
        view.scrollStart = 0;
        view.hscrollPane.timeExtent = 40 * kQuarter;
        TrackViewPane* ruler = view.panes[KWTV_PANE_BEATRULER];
        ruler->ops = Ruler_BeatRulerOps();
        ruler->rect = {kLeft, 0, kLeft + kPixels, 24};
        ruler->width = kPixels;
        ruler->height = 24;
    }
    void TearDown() override { Project_Destroy(p, FALSE); }

    // Columns of the beat ruler's minor-tick row (two above its inner bottom) in the frame colour.
    std::vector<int> TickColumns(const Surface& s) const {
        std::vector<int> xs;
        const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
        const int row = 24 - 1 - 2;
        for (int x = kLeft; x < kLeft + kPixels; ++x)
            if (s.At(x, row) == frame) xs.push_back(x);
        return xs;
    }
    void DrawBeatRuler(Surface& s) {
        TrackViewPane* ruler = view.panes[KWTV_PANE_BEATRULER];
        RECT clip = ruler->rect;
        Ruler_DrawBeatRuler(&view, ruler, s.dc, &clip);
    }
};

TEST(RulerSteps, NiceAndPowerOfTwoSteps) {
    struct Case {
        double v, step;
        int subdivisions;
    } cases[] = {{1.3, 2, 20}, {3.0, 5, 5}, {7.0, 10, 10}, {1.05, 1, 10}, {0.2, 1, 20}, {0, 1, 10}, {450, 500, 5}};
    for (const Case& c : cases) {
        int n = 0;
        EXPECT_DOUBLE_EQ(Ruler_NiceStep(c.v, &n), c.step) << c.v;
        EXPECT_EQ(n, c.subdivisions) << c.v;
    }
    int n = 0;
    EXPECT_EQ(Ruler_PowerOfTwoStep(5, &n), 8);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Ruler_PowerOfTwoStep(8, nullptr), 16);
    EXPECT_EQ(Ruler_PowerOfTwoStep(0, nullptr), 1);
    EXPECT_EQ(Ruler_PowerOfTwoStep(1LL << 62, nullptr), 1LL << 62);
}

TEST(RulerSteps, TimeFormatsStepBySecondsMinutesAndFrames) {
    struct Case {
        DWORD code;
        double rate;  // frame rate stored in the format (0: none)
        double spacing;  // 100-ns
        double step;
        int subdivisions;
        int shortLabels;
    } cases[] = {
        {1, 0, 1.3e7, 2e7, 2, 1},              // 1.3 s: 2 s in two parts
        {1, 0, 4.5e8, 6e8, 1, 1},              // 45 s: one minute
        {1, 0, 5.0e6, 5e6, 20, 0},             // 500 ms, its parts divided by 5 down to 20
        {1, 0, 3.9e10, 3.6e10, 1, 1},          // 65 minutes: one hour
        {2, 0, 1.3e7, 2e7, 20, 1},             // seconds: a nice step of 100-ns units
        {0, 0, 1e4, 50 * 1e7 / 44100, 5, 0},   // 44.1 samples become 50
        {4, 25, 5e5, 4e5, 10, 0},              // 1.25 frames at 25 become one
        {3, 0, 2e6, 1e7 / 3, 10, 0},           // no frame rate stored: 30 fps, 6 frames become 10
        {7, 0, 2e6, 1e7 / 3, 10, 0},           // SMPTE 30 the same
        {10, 0, 2e6, 1e7 / 6, 4, 0},           // SMPTE 24: 4 frames become 4
        {12, 0, 35, 50, 5, 0},                 // microseconds
    };
    for (const Case& c : cases) {
        AppPosFormat f{};
        f.format = c.code;
        f.sampleRate = 44100;
        DWORD words[2];
        std::memcpy(words, &c.rate, sizeof words);
        f.word2 = words[0];
        f.word3 = words[1];
        int n = -1, shortLabels = -1;
        SCOPED_TRACE(testing::Message() << "format " << c.code << " spacing " << c.spacing);
        EXPECT_NEAR(Ruler_GetTickStep(&f, c.spacing, &shortLabels, &n), c.step, 1);
        EXPECT_EQ(n, c.subdivisions);
        EXPECT_EQ(shortLabels, c.shortLabels);
    }
}

TEST(RulerSteps, MusicalStepsFollowTheSignature) {
    struct Case {
        DWORD sig;
        LONGLONG ticks, step;
        int subdivisions, shortLabels;
    } cases[] = {
        {k44, 5 * 4 * kQuarter + 3 * kQuarter, 8 * 4 * kQuarter, 4, 1},  // 5 measures 3 beats: 8 measures
        {k34, 2 * kQuarter, 3 * kQuarter, 3, 1},                          // 2 beats of 3/4: one measure in 3
        {k44, 2 * kQuarter + 1000, 4 * kQuarter, 4, 1},                   // k = 3 does not divide 4
        {k44, 2 * kQuarter, 2 * kQuarter, 4, 1},                          // two beats divide 4
        {k34, 4 * 3 * kQuarter, 8 * 3 * kQuarter, 4, 1},                  // 4 measures: 8 (3 x 8 beats divide by 4)
        {k34, 3 * kQuarter, 2 * 3 * kQuarter, 2, 1},                      // 1 measure: 2, in two (3 x 2 does not)
        {k44, kQuarter * 3 / 4, kQuarter, 4, 1},                          // more than half a beat: one beat
        {k44, kQuarter / 3, kQuarter / 2, 4, 0},                          // a third: half a beat, full labels
        {k44, 0, 1, 4, 0},                                                // nothing: never a zero step
        {0, 3 * kQuarter, 4 * kQuarter, 4, 1},                            // 0/0 counts as 4/4
        {3u, kQuarter, kQuarter, 4, 1},                                   // a zero denominator too
    };
    for (const Case& c : cases) {
        AppPosFormat f{};
        f.timeSig = c.sig;
        int n = 0, shortLabels = -1;
        EXPECT_EQ(Ruler_MusicalStep(&f, c.ticks, &shortLabels, &n), c.step) << c.ticks;
        EXPECT_EQ(n, c.subdivisions) << c.ticks;
        EXPECT_EQ(shortLabels, c.shortLabels) << c.ticks;
    }
    int n = 0, shortLabels = 0;
    EXPECT_EQ(Ruler_TickStepForTime(&n, 3 * kQuarter, &shortLabels), 3 * 32768);  // four quarter notes
    EXPECT_EQ(shortLabels, 1);
    EXPECT_EQ(Ruler_TickStepForTime(&n, 100, &shortLabels), 3 * 64);
    EXPECT_EQ(shortLabels, 0);
}

// Check C: ten 4/4 measures over 800 pixels, then a 3/4 change at the fifth measure.
TEST_F(Rulers, BeatRulerTicksAndLabelsPerPixel) {
    Surface s(kLeft + kPixels + 20, 24);
    DrawBeatRuler(s);
    const int w = Ruler_LabelWidth(&view);
    EXPECT_GE(w, 26);
    EXPECT_LE(w, 49);  // 1.6 W lies between two and four beats
    std::vector<int> expected;
    for (int m = 0; m < 10; ++m)
        for (int j = 0; j < 4; ++j) expected.push_back(kLeft + 80 * m + 20 * j);
    EXPECT_EQ(TickColumns(s), expected);
    // Each measure's label starts two pixels right of its major tick (the glyphs are smoothed:
    // any pixel off the face colour above the shadow row is text).
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (int m = 0; m < 9; ++m) {
        int first = -1;
        for (int x = kLeft + 80 * m + 2; x < kLeft + 80 * m + 20 && first < 0; ++x)
            for (int y = 2; y < 24 - 2; ++y)
                if (s.At(x, y) != face) {
                    first = x;
                    break;
                }
        EXPECT_GE(first, kLeft + 80 * m + 2) << m;
        EXPECT_LE(first, kLeft + 80 * m + 4) << m;
    }
    s.Save("ruler_44.png");

    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 4 * 4 * kQuarter, 0, 0, k34), S_OK);
    Surface t(kLeft + kPixels + 20, 24);
    DrawBeatRuler(t);
    EXPECT_LE(Ruler_LabelWidth(&view), 37);
    expected.clear();
    for (int m = 0; m < 4; ++m)
        for (int j = 0; j < 4; ++j) expected.push_back(kLeft + 80 * m + 20 * j);
    for (int x = kLeft + 320; x < kLeft + kPixels; x += 20) expected.push_back(x);  // 60-px measures in 3
    EXPECT_EQ(TickColumns(t), expected);
    t.Save("ruler_34.png");
}

TEST_F(Rulers, GridOfQuarterNotesKeepsItsMinimumSpacing) {
    view.visibleSpan = 100 * kQuarter;  // 8 pixels a quarter note
    Prefs_Get()->setting10045 = -4;      // quarter notes
    Prefs_Get()->minimumVisibleGrid = 9;
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), face = GetSysColor(COLOR_BTNFACE);
    auto mix = [](COLORREF a, int wa, COLORREF b, int wb) {
        auto c = [&](int sh) { return (((a >> sh) & 0xFF) * wa + ((b >> sh) & 0xFF) * wb) / 10; };
        return RGB(c(0), c(8), c(16));
    };
    for (int snapping = 0; snapping < 2; ++snapping) {
        Prefs_Get()->setting10103 = snapping;
        Prefs_Get()->setting10044 = 1;
        Surface s(kLeft + kPixels + 20, 60);
        RECT area = {kLeft, 0, kLeft + kPixels, 60};
        Ruler_DrawMeasureGrid(&view, s.dc, &area, 0);
        const COLORREF line = snapping ? mix(shadow, 6, face, 4) : mix(shadow, 2, face, 8);
        std::vector<int> xs;
        for (int x = kLeft; x < kLeft + kPixels; ++x)
            if (s.At(x, 30) == line) xs.push_back(x);
        ASSERT_EQ(xs.size(), 50u) << snapping;
        for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(xs[i], kLeft + 16 * static_cast<int>(i));
    }
    // The spacing before doubling is kept with the signature for realigning.
    EXPECT_DOUBLE_EQ(p->tempoMap.defaultGridUnit, static_cast<double>(kQuarter));
}

TEST_F(Rulers, PaintsVisitOnlyWhatTheClipShowsAtAnyZoom) {
    // A label routine of nothing: W is only the parentheses, so the step falls to one tick.
    static int calls = 0;
    calls = 0;
    auto empty = [](TrackViewWnd*, char* out, double, DWORD) {
        ++calls;
        out[0] = 0;
        return 0;
    };
    Surface s(kLeft + kPixels + 20, 24);
    const RECT rect = {kLeft, 0, kLeft + kPixels, 23};
    RECT clip = {kLeft + 200, 0, kLeft + 300, 23};
    int drawn = 0, bound = -0x8000;
    AppPosFormat f = view.posFormat;
    const RulerSection section{0, 40 * kQuarter, 0, 0};
    Ruler_DrawTicks(&view, &rect, section, 40 * kQuarter, 0, s.dc, &clip, empty, &f, 1, &drawn, 1, &bound);
    // Without the bound the step of one tick visited all 983,040 positions.
    EXPECT_LT(calls, 400);
}

TEST_F(Rulers, SignaturesWithAZeroHalfPaint) {
    p->tempoMap.defaultTimeSig = 0;
    view.posFormat.timeSig = 0;
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kQuarter, 0, 0, 5u), S_OK);  // 5/0
    Surface s(kLeft + kPixels + 20, 60);
    DrawBeatRuler(s);
    RECT area = {kLeft, 24, kLeft + kPixels, 60};
    Ruler_DrawMeasureGrid(&view, s.dc, &area, 0);
    EXPECT_FALSE(TickColumns(s).empty());
}

}  // namespace
