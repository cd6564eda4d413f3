// The rulers' format menu, setting the time at the cursor, time selection by dragging in a bar
// that is also a ruler, the loop editor views' ruler in media time and the level ruler.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tests/tvsurface.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kQuarter = 24576;

std::map<UINT, UINT> g_items;
UINT g_pick = 0;
UINT PickFromMenu(HWND, HMENU menu, const POINT*, UINT) {
    g_items.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id && id != static_cast<UINT>(-1)) g_items[id] = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
    DestroyMenu(menu);
    return g_pick;
}
const TrackViewMenuServices kPickMenus = {nullptr, PickFromMenu};

std::string g_type;
int g_editorCalls = 0;
int TypeTime(HWND, UINT, const RECT*, int, char* text, int size) {
    ++g_editorCalls;
    snprintf(text, static_cast<size_t>(size), "%s", g_type.c_str());
    return 0;
}

using tvtest::Surface;

struct RulerExtras : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        MarkerBar_InstallMainViewBars(&view);
        view.panes[KWTV_PANE_TIMERULER]->ops = Ruler_TimeRulerOps();
        view.panes[KWTV_PANE_TIMERULER]->rect = {100, 30, 900, 50};
        // 100 ticks a pixel from x 100.
        view.trackArea.pane.rect = {100, 60, 900, 300};
        view.spanPixels = 800;
        view.visibleSpan = 80000;
        view.hscrollPane.timeExtent = 1000000;
        view.extentEnd = 1000000;
        p->lengthTicks = 400000;
        TrackView_SetMenuServices(&kPickMenus);
        TrackView_SetEditTextProc(TypeTime);
        g_pick = 0;
        g_editorCalls = 0;
    }
    void TearDown() override {
        TrackView_SetMenuServices(nullptr);
        TrackView_SetEditTextProc(nullptr);
        MarkerBar_FreeMarkerTimes(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        TrackView_CurrentPosFormat() = Prefs_Get()->posFormat;
        Prefs_SetDefaults(Prefs_Get());
    }
    std::string Label(LONGLONG tick) {
        char text[80] = "";
        Ruler_LabelTime(&view, text, static_cast<double>(tick), 0);
        return text;
    }
};

TEST_F(RulerExtras, FormatMenuChecksTheFormatAndPicksAnother) {
    view.posFormat.format = 1;
    g_pick = 40552;
    TrackViewPane* ruler = view.panes[KWTV_PANE_TIMERULER];
    Ruler_OnMouse(&view, ruler, WM_CONTEXTMENU, 0, MAKELPARAM(300, 40));
    EXPECT_TRUE(g_items[40551] & MF_CHECKED);
    EXPECT_FALSE(g_items[40550] & MF_CHECKED);
    EXPECT_EQ(g_items.count(42859), 1u);  // the main view's "Set Time at Cursor"
    EXPECT_EQ(view.posFormat.format, 2u);
    EXPECT_EQ(Project_GetPosFormat(p)->format, 2u);
    EXPECT_EQ(TrackView_CurrentPosFormat().format, 2u);
    // Other views have no time ruler to set.
    auto* saved = view.trackListState;
    view.trackListState = nullptr;
    g_pick = 0;
    Ruler_OnMouse(&view, ruler, WM_CONTEXTMENU, 0, MAKELPARAM(300, 40));
    EXPECT_EQ(g_items.count(42859), 0u);
    view.trackListState = saved;
}

TEST_F(RulerExtras, SetTimeAtCursorMakesTheCursorReadTheTypedTime) {
    view.posFormat.format = 2;  // seconds
    view.cursor = 8 * kQuarter;  // 4 s at 120 BPM
    // What the ruler shows for 10 s without an offset is what the user types.
    char ten[80] = "";
    AppPosFormat plain = view.posFormat;
    RulerText_Time(ten, &plain, 100000000, 0);
    struct Case {
        const char* name;
        std::string typed;
        LONGLONG offset;
    } cases[] = {
        {"a time", ten, 40000000 - 100000000},
        {"no number leaves the offset", "abc", 40000000 - 100000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_type = c.typed;
        g_pick = 42859;
        Ruler_OnMouse(&view, view.panes[KWTV_PANE_TIMERULER], WM_CONTEXTMENU, 0, MAKELPARAM(300, 40));
        EXPECT_EQ(Ruler_TimeOffset(&view.posFormat), c.offset);
        EXPECT_EQ(Ruler_TimeOffset(Project_GetPosFormat(p)), c.offset);
        EXPECT_EQ(Label(view.cursor), std::string(ten));
    }
    EXPECT_EQ(g_editorCalls, 2);
}

TEST_F(RulerExtras, BarThatIsARulerSelectsTimeByDragging) {
    TrackViewPane* bar = view.panes[KWTV_PANE_MARKERBAR];
    bar->rect = {100, 0, 900, 24};
    bar->width = 800;
    bar->height = 24;
    bar->paneFlags |= KWBAR_RULER;
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    auto at = [](int x) { return MAKELPARAM(x, 8); };
    // A drag from x 300 to x 500: the selection from 20,000 to 40,000, the cursor at its end.
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, at(300));
    EXPECT_EQ(view.dragKind, KWDRAG_TIMESELPENDING);
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, at(301));  // inside the drag width
    EXPECT_EQ(view.dragKind, KWDRAG_TIMESELPENDING);
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, at(400));
    EXPECT_EQ(view.dragKind, KWDRAG_TIMESEL);
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, at(500));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, at(500));
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(s, 20000);
    EXPECT_EQ(n, 20000);
    EXPECT_EQ(view.cursor, 40000);
    EXPECT_EQ(view.dragKind, 0);
    // A click without a drag moves the cursor and drops the selection.
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, at(350));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, at(350));
    EXPECT_EQ(view.cursor, 25000);
    EXPECT_EQ(view.selLength, 0);
    // A cancelled drag leaves no selection.
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, at(300));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, at(450));
    MarkerBar_OnMouse(&view, bar, WM_CANCELMODE, 0, at(450));
    EXPECT_EQ(view.selLength, 0);
    // Ctrl with a double click selects the whole project.
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDBLCLK, MK_LBUTTON | MK_CONTROL, at(350));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, at(350));
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(n, 400000);
}

TEST_F(RulerExtras, LevelRulerDivisionsAndLabels) {
    // 100 % lies P = H x 0x8000 / full scale pixels from a band's centre.
    struct Case {
        int half;
        LONG fullScale;
        int font;
        int divisions;
    } cases[] = {
        {100, 0x8000, 13, 4},        // 100 / 2 = 50 is the first above 3 x 13: stepped back to 4
        {100, 0x8000, 40, 1},        // no spacing above 120: 1
        {1000, 0x8000, 13, 50},      // 1000 / 25 = 40: stepped back to 50
        {100, 0x8000 >> 3, 13, 25},  // zoomed in: P = 800, 800 / 20 = 40: stepped back to 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half);
        EXPECT_EQ(Ruler_LevelDivisions(c.half, c.fullScale, c.font), c.divisions);
    }
    struct Label {
        int percent, decibels;
        const char* text;
    } labels[] = {{100, 0, "100"}, {50, 0, "50"}, {0, 1, "-Inf"}, {50, 1, "-6.0"}, {10, 1, "-20.0"}, {100, 1, "-0.0"}};
    for (const Label& l : labels) {
        char text[16];
        Ruler_LevelLabel(text, sizeof text, l.percent, l.decibels);
        EXPECT_STREQ(text, l.text);
    }
}

TEST_F(RulerExtras, LevelRulerPutsFullScaleAtItsPixels) {
    TrackViewPane pane{};
    RECT remaining = {0, 0, 20, 202};
    Ruler_LayoutLevelRuler(&view, &pane, &remaining);
    EXPECT_EQ(pane.width, 0);  // too narrow for a ruler
    remaining = {0, 0, 400, 202};
    Ruler_LayoutLevelRuler(&view, &pane, &remaining);
    const int cw = TrackView_UIFontMetrics(100).tmAveCharWidth;
    ASSERT_EQ(pane.width, 4 * cw + 9);
    EXPECT_EQ(remaining.left, 4 * cw + 9);
    // The raised edge takes a pixel each side: a 200-pixel band, 100 % at 100 pixels from its
    // centre at zoom level 0.
    view.waveZoomLevel = 0;
    view.waveChannels = 1;
    Surface s(pane.rect.right, pane.rect.bottom);
    Ruler_DrawLevelRuler(&view, &pane, s.dc, nullptr);
    s.Save("level_ruler.png");
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    const int right = pane.rect.right - 2;
    ASSERT_NE(GetSysColor(COLOR_BTNFACE), frame);
    const int centre = 1 + 100;
    EXPECT_EQ(s.At(right - 1, centre), frame);
    EXPECT_EQ(s.At(right - 1, centre - 100), frame);
    EXPECT_EQ(s.At(right - 1, centre + 50), frame);  // 50 % below
    EXPECT_NE(s.At(right - 1, centre - 99), frame);
}

TEST_F(RulerExtras, LoopEditorRulerStepsInMediaTime) {
    // A view of 100-ns positions: 16 s over 800 pixels, 120 BPM, so a 4/4 measure is 100 pixels.
    view.trackListState = nullptr;
    view.mediaTimeBase = 1;
    view.posFormat.tempo = 120;
    view.posFormat.timeSig = 4u | (4u << 16);
    view.gridOrigin = 0;
    view.visibleSpan = 160000000;
    view.hscrollPane.timeExtent = 160000000;
    TrackViewPane pane{};
    pane.rect = {100, 0, 900, 24};
    pane.width = 800;
    pane.height = 24;
    pane.paneFlags = KWRULER_MEASURES;
    // Half a second at 120 BPM is one beat.
    char one[64] = "", beat[64] = "";
    Ruler_LabelMediaBeats(&view, one, 5000000.0, 0);
    RulerText_Ticks(beat, &view.posFormat, kQuarter, 0);
    EXPECT_STREQ(one, beat);
    Surface s(1000, 24);
    Ruler_DrawViewRuler(&view, &pane, s.dc, nullptr);
    s.Save("view_ruler.png");
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    // Major ticks (6 pixels above the edge, taller than the minor ones) on whole beats, evenly,
    // at least 1.6 label widths apart, from the view's origin at x 100.
    const int y = pane.rect.bottom - 1 - 4;
    std::vector<int> majors;
    for (int x = 100; x < 900; ++x)
        if (s.At(x, y) == frame) majors.push_back(x);
    ASSERT_GE(majors.size(), 3u);
    EXPECT_EQ(majors[0], 100);
    const int step = majors[1] - majors[0];
    EXPECT_EQ(step % 25, 0) << step;  // 25 pixels a beat
    EXPECT_GE(step, 1.6 * Ruler_LabelWidth(&view));
    for (size_t i = 1; i < majors.size(); ++i) EXPECT_EQ(majors[i] - majors[i - 1], step) << i;
}

}  // namespace
