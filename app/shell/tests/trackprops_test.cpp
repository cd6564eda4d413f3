// The track properties pane in the real frame, headless: it follows the main view's single
// selected track, shows its placeholder without one or with several, keeps the Stretch tab
// for loops only, takes a transposition typed into its General page, refuses to save an
// offline file, and closes again from its command.
#include <string>
#include <vector>

#include "app/project/model/media_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/dock.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/foundation/msgbox.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using mainviewtest::MainView;

std::vector<std::string> g_boxes;
int RecordBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text ? text : "");
    return IDNO;
}

struct TrackPropsPaneTest : MainView {
    TrackPropsState State() {
        TrackPropsState s{};
        EXPECT_TRUE(TrackProps_GetState(&s));
        return s;
    }
    void Select(tKWTRACK* t) {
        TrackList_SelectOnlyTrack(view, t);
        TrackProps_OnUiChange(0x20, 0);
        kwtest::PumpMessages();
    }
};

TEST_F(TrackPropsPaneTest, FollowsTheSelectionWithItsPages) {
    TrackList_SelectOnlyTrack(view, tracks[0]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Frame_FindPane(kTrackPropsPaneId), pane);
    kwtest::PumpMessages();
    TrackPropsState s = State();
    EXPECT_EQ(s.track, tracks[0]);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.tabCount, 2);  // a loop: General and Stretch
    EXPECT_STREQ(s.placeholder, "");

    // The Stretch page of the loop: filling it records nothing.
    const DWORD steps = Undo_GetTotalCount(Project_GetUndoStore(p));
    TrackProps_SelectTab(1);
    s = State();
    EXPECT_EQ(s.tab, 1);
    ASSERT_NE(s.page, nullptr);
    EXPECT_NE(GetDlgItem(s.page, kTpBeatsEdit), nullptr);
    EXPECT_EQ(Undo_GetTotalCount(Project_GetUndoStore(p)), steps);
    // Floating at a readable size for the picture.
    if ((pane->flags & kPaneKindMask) == kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{900, 320});
    kwtest::PumpMessages();
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/stretch_page.png"));

    // A one-shot keeps only General; back to a loop, the Stretch tab returns.
    tracks[1]->trackType = KWTRACKTYPE_ONESHOT;
    Select(tracks[1]);
    s = State();
    EXPECT_EQ(s.track, tracks[1]);
    EXPECT_EQ(s.tabCount, 1);
    EXPECT_EQ(s.tab, 0);
    tracks[1]->trackType = KWTRACKTYPE_LOOP;
    TrackProps_OnUiChange(0, 0x4000000);
    EXPECT_EQ(State().tabCount, 2);

    // A transposition typed into the General page: held to +24 when the edit loses the focus.
    HWND edit = GetDlgItem(State().page, kTpTransposeEdit);
    ASSERT_NE(edit, nullptr);
    SetWindowTextA(edit, "30");
    SendMessageA(State().page, WM_COMMAND, MAKEWPARAM(kTpTransposeEdit, EN_KILLFOCUS), LPARAM(edit));
    EXPECT_FLOAT_EQ(tracks[1]->pitch, 24.0f);
    char text[32] = "";
    GetWindowTextA(GetDlgItem(State().page, kTpTransposeEdit), text, sizeof text);
    EXPECT_STREQ(text, "24.000");

    // A MIDI track: an empty tab control, no audio pages.
    Select(tracks[2]);
    s = State();
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.tabCount, 0);
    EXPECT_EQ(s.page, nullptr);
    EXPECT_TRUE(IsWindowVisible(s.tabs));
    Select(tracks[0]);
    EXPECT_EQ(State().tabCount, 2);

    // Nothing or several selected: the placeholder alone.
    TrackList_SelectOnlyTrack(view, nullptr);
    TrackProps_OnUiChange(0x20, 0);
    s = State();
    EXPECT_EQ(s.track, nullptr);
    EXPECT_STREQ(s.placeholder, "No Track Selected");
    EXPECT_EQ(s.page, nullptr);
    EXPECT_FALSE(IsWindowVisible(s.tabs));
    TrackList_SelectAllTracks(view);
    TrackProps_OnUiChange(0x20, 0);
    EXPECT_STREQ(State().placeholder, "Multiple Tracks Selected");

    // The command toggles it away again.
    EXPECT_EQ(TrackProps_ShowPane(context_, TRUE), nullptr);
    EXPECT_EQ(Frame_FindPane(kTrackPropsPaneId), nullptr);
    EXPECT_FALSE(TrackProps_GetState(&s));
}

TEST_F(TrackPropsPaneTest, SaveOfAnOfflineFileOnlyTellsSo) {
    KwMsgBoxSetAppData(nullptr, nullptr, "trackprops");
    ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
    g_boxes.clear();
    TrackList_SelectOnlyTrack(view, tracks[0]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    tracks[0]->media->flags |= KWMEDIA_OFFLINE;
    SendMessageA(pane->window, WM_COMMAND, kTpCmdSave, 0);
    tracks[0]->media->flags &= ~KWMEDIA_OFFLINE;
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The file is offline and cannot be saved."});
    KwMsgBoxSetHook(nullptr, nullptr);
    TrackProps_ShowPane(context_, TRUE);
}

}  // namespace
