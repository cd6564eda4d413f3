// The event properties pane in the real frame, headless, over the main view's selection: two
// selected events show "Multiple Events Selected"; one audio event fills the page (offset in
// samples, the rate only on a one-shot, 500 typed into the rate field storing 4.0); a MIDI
// event takes whole semitones and hides the fast fade box; a rate typed right after a
// transpose step is one undo step; nothing is written while the undo history's edit guard is
// set; auto hide closes the pane when the selection clears; the pane docked beside the view.
#include <cstring>
#include <string>

#include "app/project/media/bgops.h"
#include "app/project/model/event.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/chrome/dock.h"
#include "app/eventprops/eventprops.h"
#include "app/shell/shell.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/undohist.h"
#include "app/tracklist/props/eventedits.h"
#include "app/trackview/tvcommands.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/dialog.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using mainviewtest::MainView;

class EventPropsPaneTest : public MainView {
protected:
    void SetUp() override {
        MainView::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Prefs_Get()->autoHideEventProperties = FALSE;
    }
    void TearDown() override {
        EventProps_EditGuard = FALSE;
        if (EventProps_GetPane()) EventProps_ShowPane(nullptr, TRUE);
        MainView::TearDown();
    }
    // Selects exactly these events in the main view and lets the broadcast run.
    void Select(std::initializer_list<tKWEVENT*> events) {
        TvEdit_SelectNoEvents(view);
        for (tKWEVENT* e : events) e->flags |= KWEVENT_FLAG_SELECTED;
        TvEdit_RebuildSelectedEvents(view);
        App_FlushUiChanges();
    }
    HWND Page() { return EventProps_GetPane() ? EventProps_GetPane()->page : nullptr; }
    HWND Item(int id) { return GetDlgItem(Page(), id); }
    std::string Text(int id) {
        char text[128] = "";
        GetDlgItemTextA(Page(), id, text, sizeof text);
        return text;
    }
    // Types into a field and ends the edit as its spinner reports it.
    void Type(int edit, int spin, const char* text) {
        SetDlgItemTextA(Page(), edit, text);
        SendMessageA(Page(), WM_VSCROLL, MAKEWPARAM(8, 0), LPARAM(Item(spin)));
    }
    void Step(int spin, int code) { SendMessageA(Page(), WM_VSCROLL, MAKEWPARAM(code, 0), LPARAM(Item(spin))); }
    LONG Steps() { return LONG(Undo_GetTotalCount(Project_GetUndoStore(p))); }
};

TEST_F(EventPropsPaneTest, FollowsTheSelectionAndEditsTheOneEvent) {
    tKWEVENT* a = Track_GetEvent(tracks[0], 0);
    tKWEVENT* b = Track_GetEvent(tracks[1], 0);
    ASSERT_TRUE(a && b);
    Select({a, b});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    EventPropsPane* s = EventProps_GetPane();
    ASSERT_NE(s, nullptr);
    PaneRecord* pane = Frame_FindPane(kEventPropsPaneId);
    ASSERT_EQ(pane, s->pane);
    EXPECT_TRUE(s->multiple);
    EXPECT_EQ(s->event, nullptr);
    EXPECT_TRUE(Page() == nullptr || !IsWindowVisible(Page()));
    EXPECT_STREQ(App_GetString(1967), "Multiple Events Selected");

    // One audio event of a loop track: offset in samples, no rate, the fast fade box.
    Select({a});
    EXPECT_FALSE(s->multiple);
    ASSERT_EQ(s->event, a);
    ASSERT_NE(Page(), nullptr);
    EXPECT_TRUE(IsWindowVisible(Page()));
    EXPECT_EQ(Text(1615), "&Start offset (samples):");
    EXPECT_EQ(Text(1611), "0");
    EXPECT_FALSE(IsWindowVisible(Item(1597)));
    EXPECT_TRUE(IsWindowVisible(Item(1135)));
    EXPECT_EQ(IsDlgButtonChecked(Page(), 1135) == BST_CHECKED, EventProps_HasFastFade(a) != FALSE);

    // The offset typed and stepped: samples of the 44.1 kHz file, held to its length.
    Type(1611, 1612, "22050");
    EXPECT_EQ(a->mediaOffset, 5000000);
    Step(1612, SB_LINEUP);
    Step(1612, SB_LINEDOWN);
    EXPECT_EQ(Text(1611), "22050");
    Type(1611, 1612, "999999999");
    EXPECT_EQ(EventProps_OffsetValue(a).value, EventProps_OffsetValue(a).high);

    // Beat-mapped with a beat-map offset that puts the start before the file's: shown as 0;
    // without preserve pitch the transpose is disabled.
    tracks[0]->trackType = KWTRACKTYPE_BEATMAPPED;
    Track_SetBeatmapOffset(tracks[0], -100000000, FALSE);
    EventProps_Refresh(TRUE);
    EXPECT_EQ(Text(1611), "0");
    EXPECT_FALSE(IsWindowEnabled(Item(1613)));
    EXPECT_TRUE(IsWindowEnabled(Item(1611)));
    tracks[0]->trackType = KWTRACKTYPE_LOOP;
    Track_SetBeatmapOffset(tracks[0], 0, FALSE);

    // A one-shot shows the rate; 500 % typed is held at +300 %, a rate of 4.0.
    tracks[1]->trackType = KWTRACKTYPE_ONESHOT;
    Select({b});
    ASSERT_EQ(s->event, b);
    EXPECT_TRUE(IsWindowVisible(Item(1597)));
    EXPECT_EQ(Text(1597), "0.000");
    Type(1597, 1598, "500");
    EXPECT_FLOAT_EQ(b->rate, 4.0f);
    EXPECT_EQ(Text(1597), "300.000");
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    App_FlushUiChanges();
    EXPECT_FLOAT_EQ(b->rate, 1.0f);
    EXPECT_EQ(Text(1597), "0.000");

    // A rate typed right after a transpose step of the same event: one undo step.
    Undo_Reset(Project_GetUndoStore(p));
    Step(1614, SB_LINEUP);  // +1 semitone
    EXPECT_FLOAT_EQ(b->pitch, 1.0f);
    EXPECT_EQ(Text(1613), "1.000");
    Type(1597, 1598, "50");
    EXPECT_FLOAT_EQ(b->rate, 1.5f);
    EXPECT_EQ(Steps(), 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FLOAT_EQ(b->pitch, 0.0f);
    EXPECT_FLOAT_EQ(b->rate, 1.0f);

    // While the undo history runs its steps nothing is written; the next fill ends that.
    App_FlushUiChanges();
    EventProps_EditGuard = TRUE;
    const LONG before = Steps();
    Type(1613, 1614, "7");
    Step(1598, SB_LINEUP);
    SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(1135, BN_CLICKED), LPARAM(Item(1135)));
    EXPECT_FLOAT_EQ(b->pitch, 0.0f);
    EXPECT_FLOAT_EQ(b->rate, 1.0f);
    EXPECT_EQ(Steps(), before);
    EXPECT_EQ(Text(1613), "0.000");
    EventProps_Refresh(TRUE);
    EXPECT_FALSE(EventProps_EditGuard);
    Type(1613, 1614, "7");
    EXPECT_FLOAT_EQ(b->pitch, 7.0f);
}

TEST_F(EventPropsPaneTest, AMidiEventTakesWholeSemitonesWithoutAFastFadeBox) {
    tKWEVENT* m = Track_GetEvent(tracks[2], 0);
    ASSERT_NE(m, nullptr);
    Select({m});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Text(1615), "&Start offset (ticks):");
    EXPECT_FALSE(IsWindowVisible(Item(1135)));
    EXPECT_FALSE(IsWindowVisible(Item(1597)));
    EXPECT_EQ(Text(1613), "0");
    Type(1613, 1614, "3.6");  // whole semitones only
    EXPECT_FLOAT_EQ(m->pitch, 4.0f);
    EXPECT_EQ(Text(1613), "4");
    Step(1614, SB_LINEUP);
    EXPECT_FLOAT_EQ(m->pitch, 5.0f);
    Type(1613, 1614, "-99");
    EXPECT_FLOAT_EQ(m->pitch, -24.0f);
}

TEST_F(EventPropsPaneTest, AutoHideClosesThePaneWhenTheSelectionClears) {
    tKWEVENT* a = Track_GetEvent(tracks[0], 1);
    Select({a});
    // Opened from the view's command, as the event's context menu does.
    const TrackViewCommandHooks* hooks = TrackView_GetCommandHooks();
    ASSERT_TRUE(hooks && hooks->showEventProperties);
    hooks->showEventProperties(a);
    ASSERT_NE(EventProps_GetPane(), nullptr);
    EXPECT_EQ(EventProps_GetPane()->event, a);

    // Auto hide off: the pane stays and says so.
    Select({});
    ASSERT_NE(EventProps_GetPane(), nullptr);
    EXPECT_EQ(EventProps_GetPane()->event, nullptr);
    EXPECT_FALSE(EventProps_GetPane()->multiple);
    // A full refresh never closes it.
    Prefs_Get()->autoHideEventProperties = TRUE;
    EventProps_Refresh(TRUE);
    ASSERT_NE(EventProps_GetPane(), nullptr);

    Select({a});
    ASSERT_NE(EventProps_GetPane(), nullptr);
    Select({});
    EXPECT_EQ(EventProps_GetPane(), nullptr);
    EXPECT_EQ(Frame_FindPane(kEventPropsPaneId), nullptr);
    // Its placement was kept under its own setting.
    BYTE row[80] = {};
    EXPECT_EQ(KwGetMetricBinary(g_app.settings, kEventPropsPlacement, row, sizeof row), LONG(kPaneRowSize));

    // Shown again, then the show command with the destroy flag takes it down.
    Select({a});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    EXPECT_FALSE(EventProps_ShowPane(nullptr, TRUE));
    EXPECT_EQ(EventProps_GetPane(), nullptr);
}

TEST_F(EventPropsPaneTest, DockedBesideTheMainView) {
    tKWEVENT* a = Track_GetEvent(tracks[0], 2);
    Select({a});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    PaneRecord* pane = EventProps_GetPane()->pane;
    if ((pane->flags & kPaneKindMask) != kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneDocked);
    Dock_ActivatePane(pane);
    // The page went along with the pane's new window.
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(GetParent(Page()), pane->window);
    EXPECT_TRUE(IsWindowVisible(Page()));
    kwtest::PumpMessages();
    UpdateWindow(frame_);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("eventprops") + "/eventprops_docked.png"));
}

// Opened on its own (floating, as it first opens): over the frame, not at the screen's corner,
// active with the keyboard in its first field; Esc through the program's message loop closes
// it.
TEST_F(EventPropsPaneTest, FloatingItOpensActiveOverTheFrameAndEscClosesIt) {
    tKWEVENT* a = Track_GetEvent(tracks[0], 1);
    Select({a});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    PaneRecord* pane = EventProps_GetPane()->pane;
    if ((pane->flags & kPaneKindMask) != kPaneFloating) {
        Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
        Dock_ActivatePane(pane);
    }
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneFloating);
    kwtest::PumpMessages();
    HWND top = GetAncestor(pane->window, GA_ROOT);
    ASSERT_NE(top, frame_);
    RECT f{}, r{};
    GetWindowRect(frame_, &f);
    GetWindowRect(top, &r);
    EXPECT_GT(r.left, f.left + 20) << "at the screen's corner";
    EXPECT_GT(r.top, f.top + 20) << "at the screen's corner";
    EXPECT_LE(r.right, f.right);
    EXPECT_LE(r.bottom, f.bottom);
    EXPECT_EQ(GetActiveWindow(), top);
    EXPECT_EQ(GetFocus(), Item(1611));
    UpdateWindow(top);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("eventprops") + "/eventprops_floating.png"));
    kwplat::WinInjectKey(VK_ESCAPE, true, 5000);
    kwplat::WinInjectKey(VK_ESCAPE, false, 5005);
    MSG m;
    for (int i = 0; i < 50 && EventProps_GetPane(); ++i)
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) App_PreTranslateMessage(&m);
    EXPECT_EQ(EventProps_GetPane(), nullptr) << "Esc left the pane open";
}

// An undo through the history's steps job while one event stays selected, of an edit the pane
// fills only its values for (a tempo change): the pane takes the next typed value again (it
// stayed deaf until the selection changed).
TEST_F(EventPropsPaneTest, AfterAnUndoThatKeepsTheEventTypedValuesAreTaken) {
    tKWEVENT* a = Track_GetEvent(tracks[0], 0);
    ASSERT_NE(a, nullptr);
    Select({a});
    ASSERT_TRUE(EventProps_ShowPane(nullptr, FALSE));
    ASSERT_EQ(EventProps_GetPane()->event, a);
    {
        UndoEdit edit(p, KWACT_INSERT_TEMPO);
        Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 3840, 400000, 0, 0x404), S_OK);
        Undo_SetChanged(p);
    }
    App_FlushUiChanges();
    ASSERT_EQ(UndoHist_QueueSteps(p, kCmdHistoryUndo, 1), S_OK);
    BgOps_WaitUntilIdle();
    App_FlushUiChanges();
    ASSERT_EQ(EventProps_GetPane()->event, a);
    Type(1611, 1612, "22050");
    EXPECT_EQ(a->mediaOffset, 5000000);
}

}  // namespace
