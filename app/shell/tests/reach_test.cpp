// What the user reaches of the built windows through the running program's own wiring: the
// surround panner from a track header and from a console strip, the track list's focus after
// the focused last tracks were deleted, and a new look reaching the Track Properties pane.
#include <string>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/cmddispatch.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/midifx/midifxpane.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackprops/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

class Reach : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        FxChain_ShowChainPane(frame_, nullptr, TRUE);
        Panner_ShowWindow(frame_, TRUE, nullptr);
        RunningShell::TearDown();
    }
    // The current project made surround, with `tracks` audio tracks named T0, T1, ...
    void MakeSurroundProject(int tracks) {
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        p->mixerProps.mixerType = KWMIXER_SURROUND;
        p->mixerProps.channelCount = 6;
        for (int i = 0; i < tracks; ++i) {
            tKWTRACK* t = nullptr;
            ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, ("T" + std::to_string(i)).c_str()), S_OK);
            t->mixPrefs2[0] = 0x3F;
        }
        Project_SetChanged(p, 0x1000);
        kwtest::PumpMessages();
        App_FlushUiChanges();
        kwtest::PumpMessages();
    }
    // A double-click with the left button at a point of `window`'s client area.
    static void DoubleClick(HWND window, POINT at) {
        const LPARAM where = MAKELPARAM(at.x, at.y);
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
        SendMessageA(window, WM_LBUTTONUP, 0, where);
        SendMessageA(window, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
        SendMessageA(window, WM_LBUTTONUP, 0, where);
        kwtest::PumpMessages();
    }
    // The descendant of `parent` with the control id (null: none).
    static HWND FindById(HWND parent, int id) {
        for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgCtrlID(child) == id) return child;
            if (HWND inner = FindById(child, id)) return inner;
        }
        return nullptr;
    }
    static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    void Shoot(const char* name) {
        kwtest::PumpMessages();
        RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("reach") + "/" + name));
    }
};

// A double-click on a track header's surround pan control, away from its puck, opens the panner
// on that track.
TEST_F(Reach, ThePannerOpensFromATrackHeader) {
    MakeSurroundProject(2);
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    TrackView_Relayout(view);
    kwtest::PumpMessages();
    tKWPROJECT* p = Project_GetCurrent();
    TrackHeader* header = TrackList_GetHeader(view, 1);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->panControl, nullptr);
    ASSERT_EQ(Panner_GetView(), nullptr);
    // Away from the puck (which the control takes a double-click on) in the field's corner.
    DoubleClick(view->hwnd, POINT{header->pan.left + 3, header->pan.top + 3});
    ASSERT_NE(Panner_GetView(), nullptr);
    EXPECT_EQ(Panner_GetView()->target.object, Project_GetTrack(p, 1));
    EXPECT_NE(Frame_FindPane(kPannerPaneId), nullptr);
    Shoot("panner_from_header.png");
}

// A double-click on a console strip's pan area opens the panner on the strip's bus.
TEST_F(Reach, ThePannerOpensFromAConsoleStrip) {
    MakeSurroundProject(1);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
    kwtest::PumpMessages();
    App_FlushUiChanges();
    ASSERT_NE(MixerWnd_Show(context_, FALSE), nullptr);
    kwtest::PumpMessages();
    App_FlushUiChanges();
    kwtest::PumpMessages();
    MixerConsole* console = MixerWnd_GetConsole();
    ASSERT_NE(console, nullptr);
    MixerStrip* strip = nullptr;
    for (LONG i = 0; !strip; ++i) {
        MixerStrip* s = MixerWnd_StripAt(console, i);
        if (!s) break;
        if (s->busKind == KWBUS_SUB) strip = s;
    }
    ASSERT_NE(strip, nullptr);
    ASSERT_FALSE(IsRectEmpty(&strip->panRect));
    DoubleClick(console->window, Centre(strip->panRect));
    ASSERT_NE(Panner_GetView(), nullptr);
    EXPECT_EQ(Panner_GetView()->target.object, strip->base.bus);
}

// Deleting the focused last tracks leaves the focus, and the range anchor, on a track that
// exists; deleting every track leaves none.
TEST_F(Reach, DeletingTheFocusedLastTracksKeepsTheFocusOnATrack) {
    MakeSurroundProject(4);
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    tKWPROJECT* p = Project_GetCurrent();
    // T2 and T3 selected, the focus on T3.
    TrackList_SelectTrack(view, 2, 0, TRUE);
    TrackList_SelectTrack(view, 3, KWTL_SELECT_RANGE, TRUE);
    ASSERT_EQ(TrackView_GetFocusTrack(view), 3);
    Command(40234);
    kwtest::PumpMessages();
    App_FlushUiChanges();
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 1);
    EXPECT_EQ(Cmd_GetFocusTrack(), Project_GetTrack(p, 1));
    ASSERT_NE(TrackList_State(view), nullptr);
    EXPECT_LE(TrackList_State(view)->anchorTrack, 1);
    // Every track gone: no focus at all.
    TrackList_SelectTrack(view, 0, 0, TRUE);
    TrackList_SelectTrack(view, 1, KWTL_SELECT_RANGE, TRUE);
    Command(40234);
    kwtest::PumpMessages();
    App_FlushUiChanges();
    ASSERT_EQ(Project_GetTrackCount(p), 0);
    EXPECT_EQ(Cmd_GetFocusTrack(), nullptr);
    EXPECT_LT(TrackView_GetFocusTrack(view), 0);
}

// A new look (the system's colours changed) gives the open Track Properties pane a toolbar
// made again in the new look: the one it had is gone.
TEST_F(Reach, ANewLookRemakesTheTrackPropertiesToolbar) {
    MakeSurroundProject(1);
    constexpr int kToolbarId = 1081;
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->window, nullptr);
    kwtest::PumpMessages();
    HWND before = FindById(pane->window, kToolbarId);
    ASSERT_NE(before, nullptr);
    SetPropA(before, "ReachProbe", reinterpret_cast<HANDLE>(1));
    SendMessageA(frame_, WM_SYSCOLORCHANGE, 0, 0);
    kwtest::PumpMessages();
    HWND after = FindById(pane->window, kToolbarId);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(GetPropA(after, "ReachProbe"), nullptr);
    TrackProps_ShowPane(context_, TRUE);
}

}  // namespace
