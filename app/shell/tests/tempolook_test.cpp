// The tempo bar of the main view as a user sees it at the zoom a new project opens with: each
// change's label is readable up to the next change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::RunningShell;

class TempoLook : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        ShowWindow(frame_, SW_SHOWNORMAL);
        MoveWindow(frame_, 0, 0, 1000, 700, TRUE);
        UpdateWindow(frame_);
        kwtest::PumpMessages();
    }
};

// Columns of the tempo bar between x0 and x1 (view client coordinates) that hold ink of text.
int InkBetween(HWND view, const RECT& bar, int x0, int x1) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!kwplat::WinReadWindowPixels(view, px, w, h)) return -1;
    // Smoothed text: any pixel much darker than the face counts.
    auto dark = [](uint32_t v) { return ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF) < 3 * 0x70; };
    int n = 0;
    for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        bool any = false;
        for (int y = bar.top + 2; y < bar.bottom - 2 && y < h; ++y) any |= dark(px[size_t(y * w + x)]);
        n += any;
    }
    return n;
}

// A change at the start and one two measures on: the first label ("120, None, 4/4", what is in
// force at the left edge) runs up to the next change's marker and stops there, the next one
// reads after its own marker; with the second change far away the first label shows whole.
TEST_F(TempoLook, TheTempoBarAtTheDefaultZoom) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 0, 500000, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 2 * KW_TICKS_PER_WHOLE, 400000, 0, 0), S_OK);
    TrackView_RefreshLayout(view);
    InvalidateRect(view->hwnd, nullptr, TRUE);
    UpdateWindow(frame_);
    kwtest::PumpMessages();
    kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_tempo_bar.png");
    const TrackViewPane* pane = view->panes[KWTV_PANE_TEMPOBAR];
    ASSERT_GT(pane->height, 0) << "the bar shows with changes";
    const RECT bar = pane->rect;
    const int first = TrackView_TimeToX(view, 0), second = TrackView_TimeToX(view, 2 * KW_TICKS_PER_WHOLE);
    ASSERT_GT(second - first, 20);
    const int cell = 8;  // at least: the glyph and the gap before the label
    const int firstLabel = InkBetween(view->hwnd, bar, first + cell, second);
    EXPECT_GT(firstLabel, (second - first - cell) / 3) << "the first label fills its room";
    EXPECT_GT(InkBetween(view->hwnd, bar, second + cell, second + 60), 6) << "the second label reads after its marker";

    // Far apart, the first label is whole: wider than the room it had.
    TempoMap_DeleteChange(&p->tempoMap, 1);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 16 * KW_TICKS_PER_WHOLE, 400000, 0, 0), S_OK);
    InvalidateRect(view->hwnd, nullptr, TRUE);
    UpdateWindow(frame_);
    kwtest::PumpMessages();
    const int whole = InkBetween(view->hwnd, bar, first + cell, TrackView_TimeToX(view, 16 * KW_TICKS_PER_WHOLE));
    EXPECT_GT(whole, second - first) << "\"120, None, 4/4\" needs more than two measures";
    EXPECT_GT(whole, firstLabel);
}

}  // namespace
