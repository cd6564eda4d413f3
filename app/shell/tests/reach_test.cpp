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
#include "app/tracklist/tracklist.h"
#include "app/shell/timedisp.h"
#include "platform/menu.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "app/chrome/toolbars.h"
#include "app/project/model/engine_services.h"
#include "kernel/engine/transport/engineapi.h"
#include "app/record/recorddlg.h"
#include <functional>
#include <vector>
#include "platform/clock.h"
#include "kernel/foundation/tests/fakeopener.h"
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

// A right click on the time display at the top of the track list opens its format menu; a
// format chosen there is the program's time format.
std::vector<WPARAM> g_menuKeys;
std::string g_menuShot;
void CALLBACK TypeIntoMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (!g_menuShot.empty()) kwtest::SaveScreenPng(g_menuShot);
    // Queued for the menu's own loop, which reads them in order.
    for (WPARAM key : g_menuKeys) {
        kwplat::WinInjectKey(static_cast<UINT>(key), true, 0);
        kwplat::WinInjectKey(static_cast<UINT>(key), false, 0);
    }
}

TEST_F(Reach, TheTimeDisplaysMenuChangesTheTimeFormat) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    TrackListState* list = TrackList_State(view);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->timeDisplay.right, list->timeDisplay.left);
    ASSERT_NE(view->posFormat.format, 2u);
    POINT at = Centre(list->timeDisplay);
    ClientToScreen(view->hwnd, &at);
    // Time Format, then Seconds, by their access keys (Esc ends a menu that has no such items).
    g_menuKeys = {'F', 'E', VK_ESCAPE, VK_ESCAPE};
    g_menuShot = kwtest::ScreenshotDir("reach") + "/time_display_menu.png";
    // The mouse over the time display first, as before any right click.
    kwplat::WinInjectMouseMove(at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    SetTimer(nullptr, 0, 50, TypeIntoMenu);
    SendMessageA(view->hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view->hwnd), MAKELPARAM(at.x, at.y));
    kwtest::PumpMessages();
    EXPECT_EQ(view->posFormat.format, 2u);
    EXPECT_EQ(Project_GetPosFormat(Project_GetCurrent())->format, 2u);
    // The menu shows the format chosen when it opens again.
    const TimeDispMenuRequest request{view, nullptr, at.x, at.y};
    HMENU menu = TimeDisp_BuildFormatMenu(&request, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(GetMenuState(menu, 40552, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(menu, 40550, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(menu);
}

// Help reaches the user whatever the desktop has: an opener that cannot open the help page or a
// web page leaves a box that says where it is; What's This opens the program's own help page
// (its topics are the page's anchors) instead of a help file the program folder lacks.
TEST_F(Reach, HelpAndWebPagesSayWhereTheyAreWhenTheDesktopCannotOpenThem) {
    char module[MAX_PATH * 4] = "";
    GetModuleFileNameA(nullptr, module, sizeof module);
    const std::string page = std::string(module) + ".html";
    struct Case {
        UINT command;
        std::string named;
    };
    for (const Case& c : {Case{40900, page}, Case{40903, "Place=News"}, Case{40908, "https://"}}) {
        FakeOpeners failing({"xdg-open"}, 3);  // as xdg-open without a browser: "no method available"
        shelltest::Boxes().clear();
        Command(c.command);
        EXPECT_EQ(failing.Calls().size(), 1u) << c.command;
        ASSERT_EQ(shelltest::Boxes().size(), 1u) << c.command;
        EXPECT_NE(shelltest::Boxes()[0].find(c.named), std::string::npos) << shelltest::Boxes()[0];
    }
    FakeOpeners opener({"xdg-open"});
    shelltest::Boxes().clear();
    Command(40901);
    ASSERT_TRUE(context_->helpModeActive);
    RECT r{};
    GetWindowRect(frame_, &r);
    SendMessageA(frame_, WM_NCLBUTTONDOWN, HTMINBUTTON, MAKELPARAM(r.right - 60, r.top + 8));
    const auto calls = opener.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string& target = calls[0].back();
    EXPECT_EQ(target.rfind("file://", 0), 0u) << target;
    EXPECT_NE(target.find(".html#1053"), std::string::npos) << target;
    EXPECT_TRUE(shelltest::Boxes().empty());
}

// The transport bar (View > Transport Bar) and its Record button: the record window opens, as
// with Ctrl+R.
TEST_F(Reach, TheTransportBarsRecordButtonOpensTheRecordWindow) {
    MakeSurroundProject(1);
    Command(40431);
    PaneRecord* bar = Frame_FindPane(kToolbarMain + 1);
    ASSERT_NE(bar, nullptr);
    HWND toolbar = Toolbar_PaneToolbar(bar);
    ASSERT_NE(toolbar, nullptr);
    App_SetUiChanged(kUiToolbar);
    App_FlushUiChanges();
    kwtest::PumpMessages();
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETSTATE, 40310, 0) & TBSTATE_ENABLED);
    RECT r{};
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETRECT, 40310, reinterpret_cast<LPARAM>(&r)));
    POINT at = Centre(r);
    ClientToScreen(toolbar, &at);
    ASSERT_EQ(WindowFromPoint(at), toolbar);
    Shoot("transport_bar.png");
    ASSERT_FALSE(RecordDlg_IsOpen());
    kwplat::WinInjectMouseMove(at.x, at.y, GetTickCount());
    kwplat::WinInjectMouseButton(0, true, at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(0, false, at.x, at.y, GetTickCount());
    EXPECT_TRUE(shelltest::PumpUntil([] { return RecordDlg_IsOpen() != FALSE; }));
    if (HWND dialog = RecordDlg_GetWindow()) SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    kwtest::PumpMessages();
    Command(40431);
    EXPECT_EQ(Frame_FindPane(kToolbarMain + 1), nullptr);
    // The same button of the track view's own transport row.
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    const TrackViewTimeButton* record = nullptr;
    for (int i = 0; i < view->timeBoxLayout.buttonCount; ++i)
        if (view->timeBoxLayout.buttons[i].commandId == 40310) record = &view->timeBoxLayout.buttons[i];
    ASSERT_NE(record, nullptr);
    ASSERT_GT(record->rect.right, record->rect.left);
    EXPECT_TRUE(record->state & 0x4);  // enabled
    ASSERT_FALSE(RecordDlg_IsOpen());
    at = Centre(record->rect);
    ClientToScreen(view->hwnd, &at);
    kwplat::WinInjectMouseMove(at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(0, true, at.x, at.y, GetTickCount());
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(0, false, at.x, at.y, GetTickCount());
    EXPECT_TRUE(shelltest::PumpUntil([] { return RecordDlg_IsOpen() != FALSE; }));
    if (HWND dialog = RecordDlg_GetWindow()) SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    kwtest::PumpMessages();
}

// Alt+5 with no track chosen opens the plug-in window with room for its notice, not a bare caption.
TEST_F(Reach, ThePlugInWindowOpensWithRoomForItsContent) {
    Command(40415, 1);
    PaneRecord* pane = Frame_FindPane(kFxChainPaneId);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->window, nullptr);
    kwtest::PumpMessages();
    RECT client{};
    GetClientRect(pane->window, &client);
    EXPECT_GE(client.right - client.left, 200);
    EXPECT_GE(client.bottom - client.top, 100);
    Shoot("plugin_window_empty.png");
    Command(40415);
}

// The Plug-In Explorer pane shows the plug-in folders with the plug-ins in them.
TEST_F(Reach, ThePlugInExplorerShowsThePlugInFolders) {
    Command(40419, 1);
    PaneRecord* pane = Frame_FindPane(kPlugInExplorerPaneId);
    ASSERT_NE(pane, nullptr);
    HWND tree = FindById(pane->window, 1001);
    ASSERT_NE(tree, nullptr);
    kwtest::PumpMessages();
    EXPECT_GT(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 1);
    // The first folder by its name.
    char text[128] = "";
    TVITEMA item{};
    item.mask = TVIF_TEXT;
    item.hItem = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_STRNE(text, "");
    Shoot("plugin_explorer.png");
    Command(40419);
    EXPECT_EQ(Frame_FindPane(kPlugInExplorerPaneId), nullptr);
}

}  // namespace
