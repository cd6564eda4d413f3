// What the bars rely on in the window system: the UI fonts' faces and pixel sizes (they size
// the bars, the rulers and the label width W), names cut at character boundaries, the pixels
// a line and a rectangle leave out, and a repeated drag step (message 1028) acting on the latest
// point of a drag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// True when every byte sequence of the text is a whole UTF-8 character.
bool WholeUtf8(const char* s) {
    for (size_t i = 0; s[i];) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The UI fonts' faces as asked for (the layer resolves them to its pinned font files) and their
// pixel heights on the layer's 96-dpi screen: a change moves every bar and ruler.
TEST(BarLayer, UiFontsHaveTheirFacesAndPixelSizes) {
    struct Font {
        int id;
        const char* face;
        int height;
    } fonts[] = {{100, "MS Sans Serif", 13}, {104, "MS Sans Serif", 13}, {110, "Small Fonts", 10},
                 {130, "MS Sans Serif", 19}};
    HDC dc = GetDC(nullptr);
    for (const Font& f : fonts) {
        SCOPED_TRACE(f.id);
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(f.id));
        char face[64] = "";
        GetTextFaceA(dc, sizeof face, face);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        EXPECT_STREQ(face, f.face);
        EXPECT_EQ(tm.tmHeight, f.height);
        EXPECT_EQ(TrackView_UIFontMetrics(f.id).tmHeight, f.height);
    }
    ReleaseDC(nullptr, dc);
}

TEST(BarLayer, LinesAndRectanglesLeaveOutTheirEnds) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 20, 20);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const RECT all = {0, 0, 20, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 2, 5, nullptr);
    LineTo(dc, 10, 5);
    EXPECT_EQ(GetPixel(dc, 2, 5), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 9, 5), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 10, 5), RGB(255, 255, 255));
    const RECT box = {4, 10, 8, 14};
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(dc, 7, 13), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 8, 13), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 7, 14), RGB(255, 255, 255));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

struct BarLayerView : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    TrackViewPane* bar = nullptr;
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
        bar = view.panes[KWTV_PANE_MARKERBAR];
        view.trackArea.pane.rect = {100, 40, 900, 300};
        view.spanPixels = 800;
        view.visibleSpan = 80000;
        view.hscrollPane.timeExtent = 1000000;
        view.extentEnd = 1000000;
        bar->rect = {100, 0, 900, 24};
        bar->width = 800;
        bar->height = 24;
        p->lengthTicks = 400000;
    }
    void TearDown() override {
        MarkerBar_FreeMarkerTimes(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
};

TEST_F(BarLayerView, LongNamesAreCutBetweenCharacters) {
    // 300 two-byte characters: the name keeps whole characters within the name limit.
    std::string name;
    for (int i = 0; i < 300; ++i) name += "\xC3\xA9";
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 1000, 0, 0, name.c_str(), nullptr), S_OK);
    const char* stored = Marker_Get(p->markers, 0)->name;
    EXPECT_TRUE(WholeUtf8(stored));
    EXPECT_EQ(std::strlen(stored), 258u);
    // Three-byte characters too, through a rename.
    name.clear();
    for (int i = 0; i < 100; ++i) name += "\xE2\x82\xAC";
    ASSERT_EQ(MarkerBar_RenameMarker(&view, bar, 0, name.c_str()), S_OK);
    stored = Marker_Get(p->markers, 0)->name;
    EXPECT_TRUE(WholeUtf8(stored));
    EXPECT_EQ(std::strlen(stored), 258u);
}

TEST_F(BarLayerView, RepeatedDragStepActsOnTheLatestPoint) {
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 20000, 0, 0, "m", nullptr), S_OK);
    HDC dc = GetDC(nullptr);
    MarkerBar_Draw(&view, bar, dc, nullptr);
    ReleaseDC(nullptr, dc);
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(302, 8));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(352, 8));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(402, 8));
    EXPECT_EQ(Marker_Get(p->markers, 0)->position, 30000);
    // The auto-scroll's step repeats the last point: the marker stays under it, however often.
    for (int i = 0; i < 3; ++i) MarkerBar_OnMouse(&view, bar, 0x404, 0, 0);
    EXPECT_EQ(Marker_Get(p->markers, 0)->position, 30000);
    // After the view scrolled by 50 pixels, the same point is 5,000 ticks later.
    view.scrollStart += 5000;
    MarkerBar_OnMouse(&view, bar, 0x404, 0, 0);
    EXPECT_EQ(Marker_Get(p->markers, 0)->position, 35000);
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, MAKELPARAM(402, 8));
    // A tempo change dragged on the tempo bar follows the pointer the same way.
    view.scrollStart = 0;
    TrackViewPane* tempo = view.panes[KWTV_PANE_TEMPOBAR];
    tempo->rect = {100, 30, 900, 50};
    tempo->width = 800;
    tempo->height = 20;
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 20000, 400000, 0, 0), S_OK);
    dc = GetDC(nullptr);
    TempoBar_Draw(&view, tempo, dc, nullptr);
    ReleaseDC(nullptr, dc);
    TempoBar_OnMouse(&view, tempo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(302, 40));
    TempoBar_OnMouse(&view, tempo, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, MAKELPARAM(402, 40));
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tick, 30000);
    view.scrollStart += 5000;
    TempoBar_OnMouse(&view, tempo, 0x404, 0, 0);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tick, 35000);
    TempoBar_OnMouse(&view, tempo, WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(402, 40));
}

}  // namespace
