// The track list's keys: Page Up and Page Down measured in lane heights (a minimised lane as
// its minimised height, one step while a track is maximised), Ctrl, Home and End to the ends,
// Shift extending the selection, Ctrl+Shift+Up and Down zooming the lanes, pitch keys through
// the pitch commands, and the caret on the focus track's icon.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <string>
#include <vector>

#include "platform/winsys.h"

namespace {

using tltest::TrackListPane;

std::vector<std::string> g_transposed;

class TrackListKeys : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        hooks.transposeTracks = [](tKWPROJECT*, tKWTRACK* track, float pitch, BOOL relative) {
            g_transposed.push_back(std::string(track ? track->name : "selection") + " " + std::to_string(int(pitch)) +
                                   (relative ? " by" : " to"));
            return S_OK;
        };
        TrackList_InstallCommandHooks(&hooks);
        g_transposed.clear();
    }
    void TearDown() override {
        for (UINT k : {VK_SHIFT, VK_CONTROL, VK_MENU}) Hold(k, false);
        TrackList_InstallCommandHooks(nullptr);
        TrackListPane::TearDown();
    }
    int Key(WPARAM key) { return TrackList_PaneKeys(view, &view->trackListPane, WM_KEYDOWN, key, 1); }
    void Hold(UINT key, bool down) {
        kwplat::WinInjectKey(key, down, 0);
        kwtest::PumpMessages();
    }
    void SetHeights(const std::vector<LONG>& heights, const std::vector<int>& minimised) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            tKWTRACK* t = tracks[i];
            t->flags = minimised[i] ? (t->flags | KWTRACK_FLAG_MINIMIZED) : (t->flags & ~KWTRACK_FLAG_MINIMIZED);
            TrackList_SetTrackHeight(view, t, heights[i]);
        }
    }

    TrackListCommandHooks hooks{};
};

TEST_F(TrackListKeys, PagesAreMeasuredInLaneHeights) {
    const std::vector<int> none = {0, 0, 0, 0, 0};
    const struct {
        std::vector<LONG> heights;
        std::vector<int> minimised;
        WPARAM key;
        LONG from, to;
    } cases[] = {
        {{48, 48, 48, 48, 48}, none, VK_NEXT, 0, 4},   // four lanes of 48 stay below a page of 200
        {{48, 48, 48, 48, 48}, none, VK_PRIOR, 4, 0},  // and Page Up comes back
        {{48, 150, 48, 48, 48}, none, VK_NEXT, 1, 3},  // 150 + 48 below the page, a third lane not
        {{48, 150, 48, 48, 48}, none, VK_PRIOR, 4, 1},  // 48 + 48 fit above, 150 more would not
        {{48, 300, 48, 48, 48}, none, VK_NEXT, 1, 2},   // a lane taller than the page: one step
        {{60, 60, 60, 60, 60}, none, VK_NEXT, 0, 3},
        {{60, 60, 60, 60, 60}, {0, 1, 1, 0, 0}, VK_NEXT, 0, 4},  // minimised lanes count 24
        {{48, 48, 48, 48, 48}, none, VK_PRIOR, 0, 0},
        {{48, 48, 48, 48, 48}, none, VK_NEXT, 3, 4},
    };
    for (const auto& c : cases) {
        SetHeights(c.heights, c.minimised);
        TrackList_SelectTrack(view, c.from, 0, FALSE);
        EXPECT_EQ(Key(c.key), 1);
        EXPECT_EQ(TrackView_GetFocusTrack(view), c.to)
            << (c.key == VK_NEXT ? "Page Down" : "Page Up") << " from " << c.from << ", second lane " << c.heights[1];
    }
}

TEST_F(TrackListKeys, EndsMaximisedPagesAndTheSelection) {
    TrackList_SelectTrack(view, 1, 0, FALSE);
    Hold(VK_CONTROL, true);
    Key(VK_NEXT);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 4);
    Key(VK_PRIOR);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 0);
    Hold(VK_CONTROL, false);
    Key(VK_END);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 4);
    Key(VK_HOME);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 0);
    // A maximised track fills the page: one track per page.
    view->stateFlags |= KWTV_TRACKMAXIMISED;
    Key(VK_NEXT);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 1);
    view->stateFlags &= ~KWTV_TRACKMAXIMISED;
    // Shift extends the selection from the anchor.
    Hold(VK_SHIFT, true);
    Key(VK_DOWN);
    Key(VK_DOWN);
    Hold(VK_SHIFT, false);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 3);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 1, 1, 0}));
    Key(VK_UP);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 1, 0, 0}));
    // Keys the list does not know go on.
    EXPECT_EQ(Key('Q'), 0);
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, WM_KEYUP, VK_NEXT, 0), 0);
}

TEST_F(TrackListKeys, CtrlShiftUpAndDownZoomTheLanes) {
    const LONG before = TrackList_GetLaneHeight(view, 0);
    Hold(VK_CONTROL, true);
    Hold(VK_SHIFT, true);
    Key(VK_UP);
    const LONG larger = TrackList_GetLaneHeight(view, 0);
    EXPECT_GT(larger, before);
    Key(VK_DOWN);
    EXPECT_LT(TrackList_GetLaneHeight(view, 0), larger);
}

TEST_F(TrackListKeys, PitchKeysRunThePitchCommandsWithTheirModifiers) {
    TrackList_SelectTrack(view, 0, 0, FALSE);
    Key(VK_ADD);
    Hold(VK_SHIFT, true);
    Key(VK_OEM_PLUS);
    Hold(VK_CONTROL, true);
    Key(VK_ADD);  // Ctrl+Shift: back to none
    Hold(VK_SHIFT, false);
    Key(VK_SUBTRACT);
    Hold(VK_CONTROL, false);
    Key(VK_OEM_MINUS);
    EXPECT_EQ(g_transposed, (std::vector<std::string>{"selection 1 by", "selection 4 by", "selection 0 to",
                                                      "selection -12 by", "selection -1 by"}));
}

TEST_F(TrackListKeys, TheCaretSitsOnTheFocusTracksIcon) {
    POINT at{};
    int size[2] = {};
    TrackList_SelectTrack(view, 2, 0, FALSE);
    const RECT icon = Layout(2)->icon;
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, 0x402, 0, reinterpret_cast<LPARAM>(&at)), 1);
    EXPECT_EQ(at.x, icon.left + 2);
    EXPECT_EQ(at.y, icon.bottom - 2);
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, 0x401, 0, reinterpret_cast<LPARAM>(size)), 1);
    EXPECT_EQ(size[0], icon.right - icon.left - 4);
    EXPECT_EQ(size[1], 1);
    // A press on a header gives the list the focus; one below the headers none.
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, 0x403, 0, 0x10000 | 64), 1);
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, 0x403, 0, 0x10000 | 32), -1);
}

}  // namespace
