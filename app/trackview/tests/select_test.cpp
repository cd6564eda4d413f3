// The cursor, selection and loop region: clamping, the range tools against the loop region of
// the others, the order of the update's steps (hooks, history, loop modes, seek), the history
// of five, the tool switch and the transport forwarders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"

namespace {

std::vector<std::string> g_calls;
TrackViewWnd* g_view = nullptr;

void OnSelecting(TrackViewWnd*, LONGLONG*, LONGLONG*) {
    g_calls.push_back("selecting");
}
void OnCursorMoved(TrackViewWnd* v, DWORD flags) {
    g_calls.push_back("moved " + std::to_string(flags) + " history " + std::to_string(v->selHistoryCount));
}
void OnLoopChanged(TrackViewWnd* v, int toggled) {
    g_calls.push_back("loop " + std::to_string(toggled) + " " + std::to_string(v->loopStart) + "+" +
                      std::to_string(v->loopLength));
}
void Seek(TrackViewWnd*, LONGLONG t) {
    g_calls.push_back("seek " + std::to_string(t));
}
void Play(TrackViewWnd*, int mode) {
    g_calls.push_back("play " + std::to_string(mode));
}
int Stop(TrackViewWnd* v, int moveCursor) {
    g_calls.push_back("stop " + std::to_string(moveCursor));
    return (v->stateFlags & KWTV_FOLLOWING) ? 1 : 0;
}

const TrackViewOwnerOps kOwner = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, OnCursorMoved,
                                  OnLoopChanged, nullptr, nullptr, OnSelecting, nullptr, nullptr, nullptr, nullptr};
const TrackViewTransportOps kTransport = {Play, Stop, Seek, nullptr, nullptr, nullptr, nullptr, nullptr};

int ToolLayout(TrackViewWnd*, TrackViewPane*, RECT*) {
    return 0;
}
LRESULT ToolMouse(TrackViewWnd*, TrackViewPane*, UINT, WPARAM, LPARAM) {
    return 0;
}
void ToolDraw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}
void ToolChange(TrackViewWnd*, TrackViewPane*, int phase, int tool) {
    g_calls.push_back("tool " + std::to_string(phase) + " " + std::to_string(tool));
}
const TrackViewPaneOps kToolOps = {nullptr, ToolLayout, nullptr, ToolMouse, ToolDraw, nullptr, ToolChange, nullptr,
                                   nullptr};

struct Selection : ::testing::Test {
    TrackViewWnd view;
    int trackList = 0;
    void SetUp() override {
        g_calls.clear();
        TrackView_InitObject(&view, nullptr);
        g_view = &view;
        view.trackArea.pane.rect = {0, 0, 800, 100};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
        TrackView_SetTimeExtent(&view, 100000);
        for (auto& t : view.trackArea.toolTables) t = &kToolOps;
        view.trackArea.pane.ops = &kToolOps;
        view.owner = &kOwner;
        view.transport = &kTransport;
    }
    void UseTool(int tool) {
        view.trackArea.editTool = tool;
    }
};

TEST_F(Selection, RangesAreClampedToTheExtentAndTurnedForward) {
    UseTool(KWTV_TOOL_TIMESELECT);
    struct Case {
        LONGLONG s, n, cursor, length;
    };
    const Case cases[] = {
        {500, -800, 500, -500},        // the end clamped at 0
        {-50, 200, 0, 200},            // the start clamped at 0
        {99000, 5000, 99000, 1000},    // the end clamped at the extent
        {200000, -10, 100000, -10},
        {1LL << 62, 1LL << 62, 100000, 0},  // no overflow past the extent
    };
    for (const Case& c : cases) {
        TrackView_SetSelection(&view, c.s, c.n, 0);
        EXPECT_EQ(view.cursor, c.cursor) << c.s << " " << c.n;
        EXPECT_EQ(view.selLength, c.length) << c.s << " " << c.n;
    }
    // Reading: turned forward, a start before 0 cut off.
    const struct {
        LONGLONG cursor, length, start, forward;
    } reads[] = {{100, -300, 0, 100}, {500, -500, 0, 500}, {100, 300, 100, 300}, {50, -20, 30, 20}, {-10, 5, 0, 0}};
    for (const auto& r : reads) {
        view.cursor = r.cursor;
        view.selLength = r.length;
        LONGLONG s = -1;
        LONGLONG n = -1;
        TrackView_GetSelection(&view, &s, &n);
        EXPECT_EQ(s, r.start) << r.cursor << " " << r.length;
        EXPECT_EQ(n, r.forward) << r.cursor << " " << r.length;
    }
}

TEST_F(Selection, OutsideTheRangeToolsARangeBecomesTheLoopRegion) {
    UseTool(KWTV_TOOL_DRAW);
    TrackView_SetSelection(&view, 1000, 500, 0);
    EXPECT_EQ(view.cursor, 1000);
    EXPECT_EQ(view.selLength, 0);
    EXPECT_EQ(view.loopStart, 1000);
    EXPECT_EQ(view.loopLength, 500);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting", "loop 0 1000+500", "moved 0 history 0"}));
    // The effective selection is the loop region at either end of it, nothing elsewhere.
    LONGLONG s;
    LONGLONG n;
    TrackView_GetEffectiveSelection(&view, &n, 0, &s, 0);
    EXPECT_EQ(n, 500);
    view.cursor = 1500;
    TrackView_GetEffectiveSelection(&view, &n, 0, &s, 0);
    EXPECT_EQ(s, 1500);
    EXPECT_EQ(n, -500);
    view.cursor = 1200;
    TrackView_GetEffectiveSelection(&view, &n, 0, &s, 0);
    EXPECT_EQ(n, 0);
    view.stateFlags |= KWTV_LOOPON;
    TrackView_GetEffectiveSelection(&view, &n, 0, &s, 1);
    EXPECT_EQ(s, 1000);
    EXPECT_EQ(n, 500);
    // A seeking selection (flag 1) moves the loop quietly (mode 2: no owner call); a reversed one
    // is normalised.
    g_calls.clear();
    TrackView_SetSelection(&view, 4000, -1000, KWSEL_SEEK);
    EXPECT_EQ(view.loopStart, 3000);
    EXPECT_EQ(view.loopLength, 1000);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting", "moved 1 history 1"}));
}

TEST_F(Selection, TheStepsRunHooksHistoryLoopThenSeek) {
    UseTool(KWTV_TOOL_TIMESELECT);
    view.loopFollowsSelection = 1;
    TrackView_SetSelection(&view, 100, 50, 0);
    g_calls.clear();
    view.stateFlags |= KWTV_FOLLOWING;
    TrackView_SetSelection(&view, 2000, 300, KWSEL_SEEK);
    // The old range entered the history before the owner heard of the move; the loop follows
    // with mode 0 (the previous length was not 0); the transport seeks last.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting", "moved 33 history 1", "loop 0 2000+300", "seek 2000"}));
    EXPECT_EQ(view.stateFlags & (KWTV_DETACHED | KWTV_RECENTRE), KWTV_RECENTRE);
    EXPECT_EQ(view.playPosValid, 0);
    // Without the seek flag the view detaches and nothing seeks.
    g_calls.clear();
    TrackView_SetSelection(&view, 2500, 0, 0);
    EXPECT_NE(view.stateFlags & KWTV_DETACHED, 0u);
    for (const auto& c : g_calls) EXPECT_EQ(c.rfind("seek", 0), std::string::npos) << c;
    // Seeking but not while detached: nothing of the transport step runs.
    g_calls.clear();
    view.playPosValid = 1;
    TrackView_SetSelection(&view, 2600, 0, KWSEL_SEEK | KWSEL_NOSEEKDETACHED);
    EXPECT_NE(view.stateFlags & KWTV_DETACHED, 0u);
    EXPECT_EQ(view.playPosValid, 1);
}

TEST_F(Selection, TheLoopFollowsAFreshSelectionWithModeOneAndMovesWithFlag100) {
    UseTool(KWTV_TOOL_TIMESELECT);
    view.loopFollowsSelection = 1;
    TrackView_SetSelection(&view, 700, 300, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting", "moved 32 history 0", "loop 0 700+300"}));
    EXPECT_EQ(view.loopStart, 700);
    g_calls.clear();
    // Flag 0x100 moves the loop to the new start, keeping its length (cut at the extent).
    view.loopFollowsSelection = 0;
    TrackView_SetSelection(&view, 99900, 0, KWSEL_MOVELOOP);
    EXPECT_EQ(view.loopStart, 99900);
    EXPECT_EQ(view.loopLength, 100);
}

TEST_F(Selection, ReselectingTheSameRangeOnlyTellsTheOwner) {
    UseTool(KWTV_TOOL_TIMESELECT);
    TrackView_SetSelection(&view, 100, 50, 0);
    TrackView_SetSelection(&view, 200, 50, 0);
    g_calls.clear();
    const int count = view.selHistoryCount;
    TrackView_SetSelection(&view, 200, 50, 0x21);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting", "moved 1 history 1"}));
    EXPECT_EQ(view.selHistoryCount, count);
    // Not during a selection drag.
    g_calls.clear();
    view.stateFlags |= KWTV_SELDRAG;
    TrackView_SetSelection(&view, 200, 50, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selecting"}));
}

TEST_F(Selection, HistoryHoldsFiveDistinctRangesAndWalksBack) {
    UseTool(KWTV_TOOL_TIMESELECT);
    // Each selection records the one it replaces; repeats and empty ranges are not kept.
    for (LONGLONG s : {100, 200, 100, 200, 300}) TrackView_SetSelection(&view, s, 10, 0);
    TrackView_SetSelection(&view, 400, 0, 0);
    ASSERT_EQ(view.selHistoryCount, 3);
    EXPECT_EQ(view.selHistory[0].start, 100);
    EXPECT_EQ(view.selHistory[1].start, 200);
    EXPECT_EQ(view.selHistory[2].start, 300);
    // Back through the history, newest first, and round again.
    TrackView_ClearSelectionHistory(&view);
    EXPECT_EQ(TrackView_RestorePreviousSelection(&view), 0);
    for (LONGLONG s : {1000, 2000, 3000}) TrackView_SetSelection(&view, s, 10, 0);
    std::vector<LONGLONG> walked;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TrackView_RestorePreviousSelection(&view), 1);
        walked.push_back(view.cursor);
    }
    EXPECT_EQ(walked, (std::vector<LONGLONG>{2000, 1000, 3000, 2000}));
    // Eight selections from nothing record seven ranges: the sixth and seventh overwrite the
    // oldest.
    TrackView_ClearSelectionHistory(&view);
    view.cursor = 0;
    view.selLength = 0;
    for (LONGLONG s = 1; s <= 8; ++s) TrackView_SetSelection(&view, s * 100, 10, 0);
    EXPECT_EQ(view.selHistoryCount, 5);
    std::vector<LONGLONG> held;
    for (const auto& e : view.selHistory) held.push_back(e.start);
    EXPECT_EQ(held, (std::vector<LONGLONG>{600, 700, 300, 400, 500}));
}

TEST_F(Selection, TheToolSwitchOfTheMainViewClearsOrTakesTheRange) {
    view.trackListState = &trackList;  // the main view
    UseTool(KWTV_TOOL_TIMESELECT);
    TrackView_SetSelection(&view, 100, 200, 0);
    ASSERT_EQ(view.selLength, 200);
    g_calls.clear();
    EXPECT_EQ(TrackView_SetEditTool(&view, KWTV_TOOL_DRAW), 1);
    EXPECT_EQ(view.selLength, 0);
    EXPECT_EQ(view.cursor, 100);
    EXPECT_EQ(view.trackArea.toolHit, -1);
    EXPECT_EQ(view.panes[KWTV_PANE_TIMEBOX]->paneFlags & 7u, 7u);
    EXPECT_EQ(g_calls[0], "tool 1 0");
    EXPECT_EQ(g_calls[1], "tool 2 0");
    // Back to a range tool with a loop region: the region becomes the selection.
    TrackView_SetLoopRegion(&view, 5000, 700);
    EXPECT_EQ(TrackView_SetEditTool(&view, KWTV_TOOL_ENVELOPE), 1);
    EXPECT_EQ(view.cursor, 5000);
    EXPECT_EQ(view.selLength, 700);
    EXPECT_EQ(view.panes[KWTV_PANE_TIMEBOX]->paneFlags & 7u, 0u);
    // Tools beyond 6 or without a table are refused.
    EXPECT_EQ(TrackView_SetEditTool(&view, 7), 0);
    view.trackArea.toolTables[KWTV_TOOL_PAINT] = nullptr;
    EXPECT_EQ(TrackView_SetEditTool(&view, KWTV_TOOL_PAINT), 0);
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_ENVELOPE);
}

TEST_F(Selection, TheToolCycleSkipsRefusedToolsAndLeavesZoomOut) {
    const int order[] = {KWTV_TOOL_SELECT, KWTV_TOOL_PAINT, KWTV_TOOL_ERASE, KWTV_TOOL_ENVELOPE, KWTV_TOOL_TIMESELECT,
                         KWTV_TOOL_DRAW};
    TrackView_SetEditTool(&view, KWTV_TOOL_DRAW);
    for (int want : order) {
        TrackView_CycleEditTool(&view, 1);
        EXPECT_EQ(view.trackArea.editTool, want);
    }
    view.trackArea.toolTables[KWTV_TOOL_SELECT] = nullptr;
    TrackView_CycleEditTool(&view, 1);
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_PAINT);
    TrackView_CycleEditTool(&view, 0);
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_DRAW);
    // From the zoom tool (outside the cycle) forward is the first.
    TrackView_SetEditTool(&view, KWTV_TOOL_ZOOM);
    view.trackArea.toolTables[KWTV_TOOL_SELECT] = &kToolOps;
    TrackView_CycleEditTool(&view, 1);
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_DRAW);
}

TEST_F(Selection, TogglePlayStopsWhilePlayingAndStartsWhileStopped) {
    TrackView_TogglePlay(&view, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop 0", "play 1"}));
    g_calls.clear();
    view.stateFlags |= KWTV_FOLLOWING;
    TrackView_TogglePlay(&view, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop 0"}));
    g_calls.clear();
    TrackView_TogglePlayMoveCursor(&view);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop 1"}));
    // No transport table: nothing, and stop answers 0.
    view.transport = nullptr;
    EXPECT_EQ(TrackView_TransportStop(&view, 0), 0);
    TrackView_TogglePlay(&view, 0);
    TrackView_TransportRecord(&view, 0);
}

TEST_F(Selection, PlaybackFollowsAndTheDisplayShowsThePlayPosition) {
    TrackView_SetScrollPosition(&view, 0, 8000, 1);
    TrackView_SetSelection(&view, 1000, 0, 0);
    TrackView_OnPlaybackStart(&view, 50000);
    EXPECT_EQ(view.stateFlags & (KWTV_FOLLOWING | KWTV_RESTORESCROLL | KWTV_RECENTRE),
              KWTV_FOLLOWING | KWTV_RESTORESCROLL | KWTV_RECENTRE);
    EXPECT_EQ(view.scrollStart, 50000);  // the start was out of view
    TrackView_SetPlayPosition(&view, 51000, 0);
    EXPECT_EQ(TrackView_GetDisplayPosition(&view, nullptr, nullptr), 51000);
    EXPECT_EQ(view.playX, 100);
    TrackView_OnPlaybackStop(&view);
    EXPECT_EQ(view.stateFlags & KWTV_FOLLOWING, 0u);
    EXPECT_EQ(view.playX, -0x7FFF);
    // Back where the view was when playback started: the cursor had not moved.
    EXPECT_EQ(view.scrollStart, 0);
    EXPECT_EQ(TrackView_GetDisplayPosition(&view, nullptr, nullptr), 1000);
}

}  // namespace

// A ruler drag over whole marker intervals selects the interval under the press (the cursor at
// its later end) and grows by whole intervals either side of the anchor.
TEST_F(Selection, WholeIntervalRulerDragsSnapToMarkers) {
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    for (LONGLONG at : {20000, 40000, 60000, 80000})
        ASSERT_EQ(Marker_Insert(p->markers, 99, at, 0, 1, 0, "m", nullptr, nullptr), S_OK);
    view.project = p;
    MarkerBar_RebuildMarkerTimes(&view);
    UseTool(KWTV_TOOL_TIMESELECT);
    // 125 ticks a pixel.
    TrackView_RulerSelectDrag(&view, 1, 0, 240, 0, 0);
    EXPECT_EQ(view.cursor, 40000);
    EXPECT_EQ(view.selLength, -20000);
    EXPECT_EQ(view.pressTime, 30000);
    EXPECT_TRUE(view.stateFlags & KWTV_SELINTERVALS);
    struct Case {
        int x;
        LONGLONG cursor, length;
    };
    const Case cases[] = {
        {520, 80000, -60000},  // right of the anchor: its interval's start to the far marker
        {300, 40000, -20000},  // back inside the anchor's interval
        {80, 0, 40000},        // left of it, before the first marker: from the start
        {760, 80000, -60000},  // past the last marker of an empty project: to that marker
    };
    for (const Case& c : cases) {
        TrackView_ExtendSelectionToPoint(&view, c.x, 0, 0);
        EXPECT_EQ(view.cursor, c.cursor) << c.x;
        EXPECT_EQ(view.selLength, c.length) << c.x;
    }
    TrackView_RulerExtendSelection(&view, 520, 0);
    EXPECT_EQ(view.cursor, 80000);
    EXPECT_FALSE(view.stateFlags & (KWTV_SELINTERVALS | KWTV_SELDRAG));
    view.project = nullptr;
    MarkerBar_FreeMarkerTimes(&view);
    Project_Destroy(p, FALSE);
}
