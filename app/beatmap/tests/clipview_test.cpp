// The clip view: the beat grid's arithmetic under the mouse and key edits (bounds, fitting into
// the media, the tempo text), and the window over a 60 s click file: measure stepping, a measure
// drag written into the track outside the wizard and kept inside it, the kind-2 picture (the
// waveform in the track's colour, the measure bar's flags, the ruler's measure labels on the
// measure lines) and its screenshot.
#include "app/beatmap/clipview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/beatmap/beatmapper.h"
#include "app/beatmap/tests/beatfiles.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/files/projwriter.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclass.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/uilook.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kMedia = 600000000;  // 60 s

ClipViewData Grid(LONGLONG offset, LONGLONG length, LONG current = 0) {
    ClipViewData d{};
    d.mediaLength = kMedia;
    d.downbeatOffset = offset;
    d.measureLength = length;
    d.currentMeasure = current;
    d.lastMeasure = ClipView_CalcLastMeasure(&d);
    return d;
}

TEST(ClipViewGrid, TempoTextAndLastMeasure) {
    struct Case {
        LONGLONG offset, length;
        const char* text;
        double viewTempo;
        LONG last;
    };
    const Case cases[] = {
        {10117914, 20009070, "119.946", 119.9456, 28},
        {0, 20000000, "120.000", 120.0, 29},
        {0, 0, "?????", 120.0, 0},              // unknown length: the view still runs at 120
        {590000000, 20000000, "120.000", 120.0, 0},  // less than a measure left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[32];
        ClipView_FormatTempo(text, sizeof text, c.length);
        EXPECT_STREQ(text, c.text);
        EXPECT_NEAR(ClipView_ViewTempo(c.length), c.viewTempo, 1e-4);
        const ClipViewData d = Grid(c.offset, c.length);
        EXPECT_EQ(ClipView_CalcLastMeasure(&d), c.last);
    }
}

TEST(ClipViewGrid, DoubleAndHalveKeepToTheBoundsAndTheMedia) {
    struct Case {
        const char* name;
        LONGLONG offset, length;
        bool twice;
        BOOL done;
        LONGLONG after;
    };
    const Case cases[] = {
        {"double", 0, 20000000, true, TRUE, 40000000},
        {"double to 59,999,998", 0, 29999999, true, TRUE, 59999998},
        {"double past 59,999,999", 0, 30000000, true, FALSE, 30000000},
        {"double past the end", 570000000, 20000000, true, FALSE, 20000000},
        {"halve to 8,000,000", 0, 16000000, false, TRUE, 8000000},
        {"halve below 8,000,000", 0, 15999998, false, FALSE, 15999998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipViewData d = Grid(c.offset, c.length);
        EXPECT_EQ(c.twice ? ClipView_DoubleMeasure(&d) : ClipView_HalveMeasure(&d), c.done);
        EXPECT_EQ(d.measureLength, c.after);
    }
}

// Stretching a measure by its body, its flag or its edges stops at 0.8 s and 6 s.
TEST(ClipViewGrid, DragsStopAtTheLengthBounds) {
    struct Case {
        const char* name;
        int what;  // 0 measure body, 1 right edge, 2 left edge, 3 flag
        LONG n;
        LONGLONG to;
        LONGLONG length;
    };
    const Case cases[] = {
        {"body short", 0, 2, 2 * 5000000, 8000000},
        {"body long", 0, 2, 2 * 70000000, 60000000},
        {"body inside", 0, 2, 2 * 21000000, 21000000},
        {"right edge short", 1, 0, 3000000, 8000000},
        {"right edge long", 1, 1, 2 * 65000000, 60000000},
        {"left edge short", 2, 3, 3 * 1000000, 8000000},
        {"flag long", 3, 4, 4 * 61000000, 60000000},
        {"flag short", 3, 4, 4 * 7000000, 8000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipViewData d = Grid(0, 20000000, c.n);
        d.mediaLength = 6000000000LL;  // room for n + 1 long measures
        d.lastMeasure = ClipView_CalcLastMeasure(&d);
        switch (c.what) {
        case 0: ClipView_DragMeasure(&d, 2, c.to); break;
        case 1: ClipView_DragEdge(&d, 2, KWCLIP_HIT_SELEND, c.to); break;
        case 2: ClipView_DragEdge(&d, 2, KWCLIP_HIT_SELSTART, c.to); break;
        default: ClipView_DragFlag(&d, c.n, c.to); break;
        }
        EXPECT_EQ(d.measureLength, c.length);
        EXPECT_EQ(d.downbeatOffset, 0);
    }
}

TEST(ClipViewGrid, DragsKeepTheMeasuresInsideTheMedia) {
    // Measure 3 stretched so far that four measures would pass the end: the length becomes what
    // the last measure allows.
    ClipViewData d = Grid(400000000, 15000000, 3);
    ASSERT_EQ(d.lastMeasure, 12);
    ClipView_DragMeasure(&d, 2, 400000000 + 3 * 59000000);
    EXPECT_EQ(d.measureLength, 200000000 / 13);
    // Measure 0 (and every measure of kind 1) moves whole, within [0, media - measure].
    d = Grid(10000000, 20000000, 0);
    ClipView_DragMeasure(&d, 1, kMedia);
    EXPECT_EQ(d.downbeatOffset, kMedia - 20000000);
    ClipView_DragMeasure(&d, 1, -5);
    EXPECT_EQ(d.downbeatOffset, 0);
    // A downbeat drag of kinds 1 and 2 leaves a measure's room; kind 0 reaches the end.
    d = Grid(0, 20000000, 5);
    ClipView_DragDownbeat(&d, 2, kMedia);
    EXPECT_EQ(d.downbeatOffset, kMedia - 20000000);
    EXPECT_EQ(d.currentMeasure, 0);
    ClipView_DragDownbeat(&d, 0, kMedia + 7);
    EXPECT_EQ(d.downbeatOffset, kMedia);
    // Kind 1's left edge moves the start and keeps the end.
    d = Grid(10000000, 20000000, 0);
    ClipView_DragEdge(&d, 1, KWCLIP_HIT_SELSTART, 15000000);
    EXPECT_EQ(d.downbeatOffset, 15000000);
    EXPECT_EQ(d.measureLength, 15000000);
    // A shorter grid leaves fewer measures; the current one is clamped to the last.
    d = Grid(0, 20000000, 29);
    ClipView_DragEdge(&d, 2, KWCLIP_HIT_SELEND, 30 * 30000000LL);
    EXPECT_EQ(d.measureLength, 30000000);
    EXPECT_EQ(d.lastMeasure, 19);
    EXPECT_EQ(d.currentMeasure, 19);
}

// The window over the check file: a 60 s mono click track with its downbeat and measure found.
class ClipViewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("clipview");
        ASSERT_TRUE(beattest::WriteCheckFile(dir + "/e.wav"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), (dir + "/e.wav").c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "song"), S_OK);
        // A use in the program's pool, as an open project's media has.
        MediaPool_AddRef(MediaPool_GetGlobal(), m);
        ASSERT_EQ(Track_ReplaceMedia(track, m, KWTRACKTYPE_BEATMAPPED), S_OK);
        data.media = m;
        data.track = track;
        // The media stays open while a clip view edits it, as the wizard keeps it.
        InterlockedIncrement(&MediaBusyCount);
        data.mediaLength = kMedia;
        data.downbeatOffset = 10117914;
        data.measureLength = 20009070;
        ASSERT_NE(TrackView_RegisterClass(instance), 0);
    }
    void TearDown() override {
        for (UINT vk : {VK_SHIFT, VK_CONTROL}) kwplat::WinInjectKey(vk, false, time += 5);
        if (hwnd) DestroyWindow(hwnd);
        kwtest::PumpMessages();
        TrackView_CleanupClasses(instance);
        BgOps_WaitUntilIdle();
        InterlockedDecrement(&MediaBusyCount);
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    void Make(int kind) {
        ASSERT_EQ(ClipView_Setup(&view, data.media, kind, &data, FALSE), 0);
        hwnd = CreateWindowExA(0, kTrackViewClassName, "clip", WS_POPUP | WS_VISIBLE, 0, 0, 900, 260, nullptr, nullptr,
                               instance, &view);
        ASSERT_NE(hwnd, nullptr);
        kwtest::PumpMessages();
    }
    void Key(UINT vk, std::vector<UINT> held = {}) {
        for (UINT m : held) kwplat::WinInjectKey(m, true, time += 5);
        kwtest::PumpMessages();
        SendMessageA(hwnd, WM_KEYDOWN, vk, 1);
        for (UINT m : held) kwplat::WinInjectKey(m, false, time += 5);
        kwtest::PumpMessages();
    }
    void Mouse(UINT msg, int x, int y) {
        if (msg == WM_LBUTTONDOWN) TrackView_UpdateHoverAt(&view, x, y);
        SendMessageA(hwnd, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
    }
    // Paints twice (the measure lines follow the label's place, known after the first paint)
    // and reads the window's pixels.
    void Paint() {
        for (int i = 0; i < 2; ++i) {
            InvalidateRect(hwnd, nullptr, TRUE);
            kwtest::PumpMessages();
        }
        ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, pixels, width, height));
    }
    COLORREF At(int x, int y) const {
        const uint32_t v = pixels[size_t(y) * size_t(width) + size_t(x)];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    int MeasureX(LONG m) {
        return TrackView_TimeToX(&view, data.downbeatOffset + LONGLONG(m) * data.measureLength);
    }
    // The measure nearest to x, and how far its line is from it.
    int DistanceToMeasureLine(int x, LONG* measure) {
        LONG best = 0;
        int distance = 1 << 30;
        for (LONG m = 0; m <= data.lastMeasure + 1; ++m)
            if (std::abs(MeasureX(m) - x) < distance) {
                distance = std::abs(MeasureX(m) - x);
                best = m;
            }
        if (measure) *measure = best;
        return distance;
    }
    LONGLONG SelStart() {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(&view, &s, &n);
        return s;
    }

    mediatest::MediaIO io{"clipviewplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
    ClipViewData data{};
    TrackViewWnd view{};
    HWND hwnd = nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    DWORD time = 1000;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
};

TEST_F(ClipViewWindow, Kind2StepsThroughTheMeasures) {
    ASSERT_NO_FATAL_FAILURE(Make(2));
    EXPECT_EQ(data.lastMeasure, 28);
    EXPECT_EQ(data.currentMeasure, 0);
    EXPECT_EQ(SelStart(), 10117914);
    EXPECT_EQ(view.gridOrigin, 10117914);
    EXPECT_NEAR(view.posFormat.tempo, 119.9456, 1e-4);
    Key(VK_RIGHT, {VK_CONTROL});
    EXPECT_EQ(data.currentMeasure, 1);
    EXPECT_EQ(SelStart(), 10117914 + 20009070);
    Key(VK_RIGHT, {VK_CONTROL, VK_SHIFT});
    EXPECT_EQ(data.currentMeasure, 9);
    Key(VK_END, {VK_CONTROL});
    EXPECT_EQ(data.currentMeasure, 28);
    Key(VK_RIGHT, {VK_CONTROL});  // the last measure stays
    EXPECT_EQ(data.currentMeasure, 28);
    Key('W');
    EXPECT_EQ(data.currentMeasure, 0);
}

// Outside the wizard a finished drag goes into the track at once; inside it nothing is written.
TEST_F(ClipViewWindow, AMeasureDragWritesTheTrackOnlyOutsideTheWizard) {
    for (bool wizard : {false, true}) {
        SCOPED_TRACE(wizard ? "in the wizard" : "track properties");
        data.downbeatOffset = 10117914;
        data.measureLength = 20009070;
        data.currentMeasure = 0;
        ASSERT_NO_FATAL_FAILURE(Make(2));
        Track_SetBeatmapOffset(track, 0, FALSE);
        Track_SetOriginalTempo(track, 100.0f);
        BeatMapper_SetWizardWindow(wizard ? hwnd : nullptr);
        Key(VK_RIGHT, {VK_CONTROL});
        Key(VK_RIGHT, {VK_CONTROL});
        ASSERT_EQ(data.currentMeasure, 2);
        // Grab measure 2 in its first half and pull it right by 40 pixels.
        TrackView_SetScrollPosition(&view, 0, kMedia, 1);
        const int x = TrackView_TimeToX(&view, 10117914 + 2 * 20009070 + 7000000);
        const int y = (view.trackArea.pane.rect.top + view.trackArea.pane.rect.bottom) / 2;
        const LONGLONG t0 = TrackView_XToTime(&view, x), t40 = TrackView_XToTime(&view, x + 40);
        Mouse(WM_LBUTTONDOWN, x, y);
        Mouse(WM_MOUSEMOVE, x + 20, y);
        Mouse(WM_MOUSEMOVE, x + 40, y);
        Mouse(WM_LBUTTONUP, x + 40, y);
        const LONGLONG start2 = 10117914 + 2 * 20009070LL;
        const LONGLONG grown = (t40 + (start2 - t0) - 10117914) / 2;
        EXPECT_GT(data.measureLength, 20009070);
        EXPECT_EQ(data.measureLength, grown);
        EXPECT_EQ(data.downbeatOffset, 10117914);
        if (wizard) {
            EXPECT_EQ(Track_GetOriginalTempo(track), 100.0f);
        } else {
            EXPECT_NEAR(Track_GetOriginalTempo(track), 2400000000.0 / double(data.measureLength), 1e-3);
            EXPECT_NEAR(double(Track_GetBeatmapOffset(track)), 10117914.0, 10.0);
        }
        BeatMapper_SetWizardWindow(nullptr);
        DestroyWindow(hwnd);
        hwnd = nullptr;
    }
}

// Outside the wizard the drag's offset and tempo reach the track as one undo step: undo gives
// the whole project back as it was, redo the drag, and the step before stays.
TEST_F(ClipViewWindow, AMeasureDragOutsideTheWizardIsOneUndoStep) {
    Undo_InstallServices();
    tKWPROJECT* own = Project_Create();
    ASSERT_NE(own, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, own, KWTRACK_AUDIO, -1, "song"), S_OK);
    MediaPool_AddRef(MediaPool_GetGlobal(), data.media);
    ASSERT_EQ(Track_ReplaceMedia(t, data.media, KWTRACKTYPE_BEATMAPPED), S_OK);
    data.track = t;
    tKWUNDOSTORE* store = Project_GetUndoStore(own);
    ASSERT_NE(store, nullptr);
    Undo_Reset(store);
    Track_SetOriginalTempo(t, 100.0f);  // a step of its own before the drag
    ASSERT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    const std::string file = dir + "/snapshot.trd";
    auto snapshot = [&] {
        // The renderer's rebuild mark is no part of the project's state.
        for (LONG i = 0; i < Project_GetTrackCount(own); ++i) Project_GetTrack(own, i)->flags &= ~KWTRACK_FLAG_REBUILD;
        EXPECT_EQ(ProjFile_SaveToPath(own, file.c_str(), 0, nullptr, FALSE), S_OK);
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string before = snapshot();
    const LONGLONG offset = Track_GetBeatmapOffset(t);
    ASSERT_NO_FATAL_FAILURE(Make(2));
    BeatMapper_SetWizardWindow(nullptr);
    const int x = TrackView_TimeToX(&view, 10117914 + 7000000);
    const int y = (view.trackArea.pane.rect.top + view.trackArea.pane.rect.bottom) / 2;
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_MOUSEMOVE, x + 20, y);
    Mouse(WM_MOUSEMOVE, x + 40, y);
    Mouse(WM_LBUTTONUP, x + 40, y);
    ASSERT_NE(Track_GetOriginalTempo(t), 100.0f);
    const std::string dragged = snapshot();
    ASSERT_FALSE(dragged == before);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 2u) << "the drag is one step";
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(own, &mask), S_OK);
    EXPECT_TRUE(snapshot() == before) << "undo did not restore the project";
    EXPECT_EQ(Track_GetOriginalTempo(t), 100.0f);
    EXPECT_EQ(Track_GetBeatmapOffset(t), offset);
    ASSERT_EQ(Project_Redo(own, &mask), S_OK);
    EXPECT_TRUE(snapshot() == dragged) << "redo did not restore the drag";
    ASSERT_EQ(Project_Undo(own, &mask), S_OK);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    DestroyWindow(hwnd);
    hwnd = nullptr;
    data.track = track;
    Project_Destroy(own, FALSE);
}

// Kind 0 places the downbeat where the user clicks; kind 1 halves and doubles with its keys.
TEST_F(ClipViewWindow, Kind0ClickSetsTheDownbeatAndKind1Doubles) {
    ASSERT_NO_FATAL_FAILURE(Make(0));
    EXPECT_EQ(data.savedOffset, 10117914);
    const int y = (view.trackArea.pane.rect.top + view.trackArea.pane.rect.bottom) / 2;
    const int x = TrackView_TimeToX(&view, 300000000);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    EXPECT_EQ(data.downbeatOffset, TrackView_XToTime(&view, x));
    EXPECT_EQ(view.cursor, data.downbeatOffset);
    DestroyWindow(hwnd);
    hwnd = nullptr;

    data.downbeatOffset = 10117914;
    data.measureLength = 20009070;
    ASSERT_NO_FATAL_FAILURE(Make(1));
    Key(VK_OEM_7);
    EXPECT_EQ(data.measureLength, 40018140);
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(n, 40018140);
    EXPECT_EQ(view.loopLength, 40018140);
    Key(VK_OEM_1);
    Key(VK_OEM_1);
    EXPECT_EQ(data.measureLength, 10004535);
    Key(VK_OEM_1);  // 5,002,267 would be under 0.8 s
    EXPECT_EQ(data.measureLength, 10004535);
}

TEST_F(ClipViewWindow, SetTempoAndOffsetReselectTheMeasure) {
    ClipView_SetTempo(&view, 120.0, TRUE);  // before set-up: nothing
    ASSERT_NO_FATAL_FAILURE(Make(2));
    Key(VK_END, {VK_CONTROL});
    ASSERT_EQ(data.currentMeasure, 28);
    ClipView_SetTempo(&view, 60.0, FALSE);
    EXPECT_EQ(data.measureLength, 40000000);
    EXPECT_EQ(data.lastMeasure, 13);
    EXPECT_EQ(data.currentMeasure, 13);
    EXPECT_EQ(SelStart(), 10117914 + 13 * 40000000LL);
    ClipView_SetOffset(&view, 0, TRUE);
    EXPECT_EQ(data.lastMeasure, 14);
    EXPECT_EQ(SelStart(), 13 * 40000000LL);
    EXPECT_EQ(view.gridOrigin, 0);
}

// The ruler's major ticks, where its measure labels stand, are the measure lines of the track
// area, whatever the tempo: the ruler steps through the media's own time at the view's tempo
// from the downbeat.
TEST_F(ClipViewWindow, RulerLabelsStandOnTheMeasureLines) {
    for (LONGLONG length : {8000000LL, 16000000LL, 20009070LL, 24665982LL, 32000000LL, 40000000LL, 60000000LL}) {
        SCOPED_TRACE(length);
        data.downbeatOffset = 10117914;
        data.measureLength = length;
        data.currentMeasure = 0;
        ASSERT_NO_FATAL_FAILURE(Make(2));
        // About 80 pixels a measure, from the middle of measure 1 (the downbeat and the
        // selection out of view): one label a measure.
        const LONGLONG span = length * view.trackArea.pane.width / 80;
        TrackView_SetScrollPosition(&view, data.downbeatOffset + length + length / 2, span, 1);
        ASSERT_NO_FATAL_FAILURE(Paint());
        const RECT ruler = view.panes[KWTV_PANE_BEATRULER]->rect;
        ASSERT_GT(ruler.bottom - ruler.top, 8);
        // A major tick shows in five rows above the ruler's edge and inner frame; a label's
        // text ends a row higher and the short ticks start three rows lower.
        const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
        std::vector<int> ticks;
        for (int x = ruler.left + 2; x < ruler.right - 2; ++x) {
            bool major = true;
            for (int y = ruler.bottom - 7; y < ruler.bottom - 2 && major; ++y) major = At(x, y) == frame;
            if (major) ticks.push_back(x);
        }
        EXPECT_GE(ticks.size(), 8u);
        for (int x : ticks) {
            LONG m = 0;
            EXPECT_LE(DistanceToMeasureLine(x, &m), 1) << "a ruler tick at x " << x;
            char label[32] = {};
            Ruler_LabelMediaBeats(&view, label, double(data.downbeatOffset + LONGLONG(m) * length), 0);
            EXPECT_EQ(std::string(label).substr(0, std::string(label).find('.')), std::to_string(m + 1));
        }
        // Every measure line well inside the ruler has its tick, and the track area its line
        // (those of measure 0's ends show the selection's edges instead).
        const COLORREF line = KwGetUIColor(130);
        const int y = view.trackArea.pane.rect.top + 4;
        for (LONG m = 2; m <= data.lastMeasure; ++m) {
            const int x = MeasureX(m);
            if (x < ruler.left + 4 || x >= ruler.right - 4) continue;
            EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](int t) { return std::abs(t - x) <= 1; }))
                << "measure " << m << " at x " << x;
            EXPECT_EQ(At(x, y), line) << "measure " << m;
        }
        DestroyWindow(hwnd);
        hwnd = nullptr;
    }
}

// The waveform is drawn in the dark shade of the track's colour, as its lane in the main view.
TEST_F(ClipViewWindow, TheWaveformTakesTheTracksColour) {
    for (DWORD colour : {0u, 3u, 6u}) {
        SCOPED_TRACE(colour);
        track->colourIndex = colour;
        ASSERT_NO_FATAL_FAILURE(Make(2));
        BgOps_WaitUntilIdle();  // the peaks
        TrackView_SetScrollPosition(&view, 0, kMedia, 1);
        ASSERT_NO_FATAL_FAILURE(Paint());
        const COLORREF wave = TrackDraw_DarkColor(int(colour));
        const RECT& area = view.trackArea.pane.rect;
        int count = 0;
        // The clicks of measure 5 onward (the selection shows measure 0 inverted).
        for (int x = MeasureX(5); x < area.right; ++x)
            for (int y = area.top; y < area.bottom; ++y) count += At(x, y) == wave;
        EXPECT_GT(count, 200);
        DestroyWindow(hwnd);
        hwnd = nullptr;
    }
}

// The measure bar's flags are pennants in UI colour 130 standing at the start of their
// measures: the whole cell's width filled at the top, only the pole at the bottom.
TEST_F(ClipViewWindow, MeasureFlagsArePennantsAtTheMeasureStarts) {
    ASSERT_NO_FATAL_FAILURE(Make(2));
    TrackView_SetScrollPosition(&view, 0, kMedia, 1);
    ASSERT_NO_FATAL_FAILURE(Paint());
    const RECT bar = view.panes[KWTV_PANE_MARKERBAR]->rect;
    ASSERT_GT(bar.bottom - bar.top, 6);
    const int flagWidth = TrackView_UIFontMetrics(110).tmAveCharWidth + 3;
    const COLORREF flag = KwGetUIColor(130);
    int flags = 0;
    const int top = bar.top + 3, bottom = bar.bottom - 4;
    for (int x = bar.left + 1; x < bar.right - flagWidth; ++x) {
        if (At(x, top) != flag || At(x - 1, top) == flag) continue;
        ++flags;
        LONG m = 0;
        EXPECT_LE(DistanceToMeasureLine(x - 1, &m), 1) << "a flag at x " << x;
        EXPECT_GE(m, 1);
        EXPECT_EQ(At(x + flagWidth - 4, top), flag) << "the flag's top at x " << x;
        EXPECT_NE(At(x + flagWidth - 3, bottom), flag) << "the flag's lower corner at x " << x;
    }
    EXPECT_GE(flags, 8);
}

// The picture of every measure of the file (looked at by hand).
TEST_F(ClipViewWindow, AllMeasuresPicture) {
    ASSERT_NO_FATAL_FAILURE(Make(2));
    BgOps_WaitUntilIdle();  // the peaks
    kwtest::PumpMessages();
    TrackView_SetScrollPosition(&view, 0, kMedia, 1);
    InvalidateRect(hwnd, nullptr, TRUE);
    kwtest::PumpMessages();
    // The label's place is known after the first paint; the measure lines follow.
    InvalidateRect(hwnd, nullptr, TRUE);
    kwtest::PumpMessages();
    EXPECT_GT(data.labelRect.right, data.labelRect.left);
    EXPECT_TRUE(kwtest::SaveWindowPng(hwnd, kwtest::ScreenshotDir("clipview") + "/clipview_all_measures.png"));
}

}  // namespace
