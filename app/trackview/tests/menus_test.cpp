// Menu 125 prepared before it opens: on an event (quick fade edges, video sync, pitch, join,
// the fade type under the press, the loop zoom item, the default item), on a track lane (the
// MIDI track's envelope items, snap marks and grid radio) and on the empty area; and a picture
// of the event menu open over an event, with its choice acting on that event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/tests/mainpanehost.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/langres.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// Checks how the track view adapts a context menu to what was pressed and selected. Build turns
// item tables into real menus, Popup picks the table for a kind, and the fixture's Prepare sets
// the selection and passes a fresh popup to TrackView_BuildContextMenu; the tests then read items
// back by command id. The state that the preparation reads, such as view.hit, view.pressX, event
// flags and preferences, must be set before Prepare is called. The last test goes through a real
// window instead, sending mouse messages and supplying the menu through TrackViewMenuServices.
// Times are in ticks, with q a quarter note.
constexpr LONGLONG q = 24576;

// A menu entry. A filled sub makes it a submenu, whatever its id; otherwise id 0 makes a
// separator, whose text may be null.
struct Item {
    UINT id;
    const char* text;
    std::vector<Item> sub;
};

// Builds submenus by recursion. A submenu belongs to the menu it is appended to, so the caller
// destroys just the outermost one.
HMENU Build(const std::vector<Item>& items) {
    HMENU menu = CreatePopupMenu();
    for (const Item& i : items) {
        if (!i.sub.empty())
            AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(Build(i.sub)), i.text);
        else if (i.id == 0)
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuA(menu, MF_STRING, i.id, i.text);
    }
    return menu;
}

// Thirteen entries: 40515 and then 40517 to 40528, with 40516 left out. The lane test walks the
// same table to count check marks, so the menu and the count cannot drift apart.
std::vector<Item> GridItems() {
    std::vector<Item> items = {{40515, "&Ruler Marks", {}}};
    for (UINT id = 40517; id <= 40528; ++id) items.push_back({id, "Notes", {}});
    return items;
}

// The popups of menu 125 as the program's resource lays them out.
HMENU Popup(int kind) {
    const std::vector<Item> envelopes = {{41650, "&Volume\tV", {}}, {41651, "&Pan\tP", {}}};
    // 1 is the empty area, 2 an event, and other values give the track lane.
    switch (kind) {
    case 1:
        return Build({{40101, "&Open...\tCtrl+O", {}},
                      {51021, "Insert &MIDI Track", {}},
                      {41169, "Paste into New &Track", {}},
                      {0, nullptr, {}},
                      {40591, "P&references...", {}},
                      {42936, "Project &Audio Properties...", {}}});
    case 2:
        // 50850 starts as a plain item without a submenu, and the loop zoom item 40404 is absent,
        // so the tests can tell when the preparation adds them.
        return Build({{50767, "Select in C&hopper", {}},
                      {50774, "Select Events on T&rack", {}},
                      {992, "Select Events to &End", {}},
                      {0, nullptr, {}},
                      {40203, "Cu&t\tCtrl+X", {}},
                      {40204, "&Copy\tCtrl+C", {}},
                      {40205, "&Paste\tCtrl+V", {}},
                      {40207, "&Delete\tDelete", {}},
                      {41114, "&Split\tS", {}},
                      {41116, "&Join\tJ", {}},
                      {0, nullptr, {}},
                      {1, "P&itch", {{50666, "Pitch &Up\t=", {}}, {50667, "Pitch &Down\t-", {}}, {50668, "&Reset Pitch", {}}}},
                      {1, "&Envelopes", envelopes},
                      {51017, "FX &Automation Envelopes", {}},
                      {50847, "S&ynchronize with Video", {}},
                      {50788, "&Quick Fade Edges", {}},
                      {50850, "&Fade Type", {}},
                      {0, nullptr, {}},
                      {41101, "P&roperties...", {}}});
    default:
        return Build({{50774, "Select Events on T&rack", {}},
                      {40205, "&Paste\tCtrl+V", {}},
                      {41152, "&Delete Track", {}},
                      {41158, "D&uplicate Track", {}},
                      {1, "&Envelopes", envelopes},
                      {51017, "FX &Automation Envelopes", {}},
                      {1, "S&nap", {{40503, "&Enable Snapping", {}}, {40504, "Snap to &Grid", {}}}},
                      {1, "&Grid Spacing", GridItems()}});
    }
}

// GetMenuState answers -1 for an id it cannot find. By command it also searches submenus, so the
// nested pitch and envelope items are found as well.
bool Has(HMENU menu, UINT id) {
    return GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1);
}
// A missing item yields -1, which has the grey bit set, so it reads as greyed. A false answer
// therefore also shows that the item exists; a true one needs Has beside it to show that. Checked
// behaves the same way.
bool Greyed(HMENU menu, UINT id) {
    return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0;
}
bool Checked(HMENU menu, UINT id) {
    return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

struct Menus : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWEVENT* a = nullptr;  // [q, 5q) with fades of a quarter
    tKWEVENT* b = nullptr;
    TrackViewWnd view;
    HMENU menu = nullptr;
    // Owned by the fixture, not by the project. The track and the project video merely point at
    // it, and TearDown clears both pointers before the project is destroyed.
    tKWMEDIA media{};

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "audio"), S_OK);
        ASSERT_EQ(Event_Create(&a, p, t, q, 4 * q, 0, FALSE), S_OK);
        ASSERT_EQ(Event_Create(&b, p, t, 6 * q, 4 * q, 0, FALSE), S_OK);
        // At 100 pixels a quarter the event spans x 100 to 500. Its fades cover 100 to 200 and 400
        // to 500, which the press positions in the tests rely on.
        tKWFADEBLOCK f = a->fades;
        f.fadeIn = f.fadeOut = q;
        ASSERT_EQ(Event_SetFades(a, &f), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackArea.pane.rect = {0, 0, 800, 100};
        view.spanPixels = 800;
        TrackView_SetTimeExtent(&view, 64 * q);
        TrackView_SetScrollPosition(&view, 0, 8 * q, 1);  // 100 pixels a quarter
        // Filled in by hand, because no mouse message runs in these tests to find the track and
        // event under the press.
        view.hit = {0, t, 0, a, -1};
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        if (menu) DestroyMenu(menu);
        Fade_FreeMenuBitmaps();
        t->media = nullptr;
        p->projectVideo.media = nullptr;
        KwList_Destroy(view.selectedEvents);
        // The current project is cleared first, so that it never points at a destroyed one.
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    // Starts from a new popup each time, since the preparation removes and adds items in the menu
    // it is given. The selection is replaced, not extended; an empty list leaves nothing selected.
    void Prepare(int kind, std::initializer_list<tKWEVENT*> selected) {
        if (menu) DestroyMenu(menu);
        TvEdit_ClearEventSelection(&view);
        for (tKWEVENT* e : selected) TvEdit_AddEventToSelection(&view, e);
        menu = Popup(kind);
        TrackView_BuildContextMenu(&view, &view.trackArea.pane, menu, kind);
    }
};

TEST_F(Menus, EventMenuFollowsTheSelection) {
    view.pressX = 300;  // the middle of the event: no fade
    // The flag works in reverse: cleared means quick fade edges are on, set means they are off.
    a->flags &= ~KWEVENT_FLAG_NEWSWITCH;
    Prepare(2, {a});
    EXPECT_TRUE(Has(menu, 50788));
    EXPECT_TRUE(Checked(menu, 50788));  // quick fade edges on
    EXPECT_FALSE(Has(menu, 50847));     // no video
    EXPECT_FALSE(Has(menu, 50850));     // no fade under the press
    EXPECT_FALSE(Greyed(menu, 50666));
    EXPECT_TRUE(Greyed(menu, 41116));   // one event cannot be joined
    EXPECT_FALSE(Greyed(menu, 41101));
    EXPECT_FALSE(Greyed(menu, 50767));
    EXPECT_FALSE(Greyed(menu, 40203));
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 41101u);
    EXPECT_FALSE(Has(menu, 40404));  // no loop region

    // Two events, quick fades off on both, on a beat-mapped track that keeps its pitch.
    a->flags |= KWEVENT_FLAG_NEWSWITCH;
    b->flags |= KWEVENT_FLAG_NEWSWITCH;
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    // A loop length other than 0 is what brings in the zoom item checked below.
    view.loopLength = q;
    Prepare(2, {a, b});
    EXPECT_FALSE(Checked(menu, 50788));
    EXPECT_TRUE(Greyed(menu, 50666) && Greyed(menu, 50667) && Greyed(menu, 50668));
    EXPECT_FALSE(Greyed(menu, 41116));
    EXPECT_TRUE(Greyed(menu, 41101));  // properties of one event only
    EXPECT_TRUE(Greyed(menu, 50767));
    EXPECT_FALSE(Greyed(menu, 992));
    ASSERT_TRUE(Has(menu, 40404));
    char text[64] = "";
    GetMenuStringA(menu, 40404, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "&Zoom to Loop Region\bCtrl+Up");

    // Nothing selected: no quick fade item, nothing to copy.
    Prepare(2, {});
    // view.hit still names the event here, so the missing and greyed items come from the empty
    // selection, not from the press.
    EXPECT_FALSE(Has(menu, 50788));
    EXPECT_TRUE(Greyed(menu, 40203));
    EXPECT_TRUE(Greyed(menu, 992));
}

TEST_F(Menus, FadeTypeUnderThePress) {
    struct Case {
        // 110 and 199 fall in the fade-in, 300 between the fades, 450 in the fade-out, and 501
        // just past the event's end at 500.
        int pressX;
        bool attached;
    } cases[] = {{110, true}, {199, true}, {300, false}, {450, true}, {501, false}};
    for (const Case& c : cases) {
        view.pressX = c.pressX;
        Prepare(2, {a});
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_SUBMENU;
        // The query fails when the item has been removed, and sub then stays null.
        const HMENU sub = GetMenuItemInfoA(menu, 50850, FALSE, &info) ? info.hSubMenu : nullptr;
        EXPECT_EQ(Has(menu, 50850), c.attached) << c.pressX;
        if (c.attached) {
            ASSERT_NE(sub, nullptr) << c.pressX;
            EXPECT_EQ(GetMenuItemCount(sub), 5) << c.pressX;
        }
    }
}

TEST_F(Menus, VideoSyncItemOnlyForLinkedEventsAndEnabledWhenOutOfStep) {
    t->trackType = KWTRACKTYPE_ONESHOT;
    t->media = &media;
    // The event counts as linked to the video when its track and the project video hold the same
    // media pointer.
    p->projectVideo.media = &media;
    p->projectVideo.startTime = 5000000;  // half a second: one quarter
    Prepare(2, {a});
    ASSERT_TRUE(Has(menu, 50847));
    EXPECT_TRUE(Greyed(menu, 50847));  // a already starts a quarter in
    // In units of 100 ns this is one second, or two quarters, while the event starts at one. They
    // now differ, so there is something to synchronize.
    p->projectVideo.startTime = 10000000;
    Prepare(2, {a});
    EXPECT_FALSE(Greyed(menu, 50847));
}

TEST_F(Menus, TrackLaneMenuMarksSnapAndGridAndDropsMidiEnvelopes) {
    Prefs_Get()->setting10103 = 1;  // snapping on
    // A track without an event: the event index is -1 and its pointer null, as for a press on bare
    // lane.
    view.hit = {0, t, -1, nullptr, -1};
    Prepare(3, {});
    EXPECT_TRUE(Checked(menu, 40503));
    EXPECT_TRUE(Has(menu, 41650));
    int checked = 0;
    for (const Item& i : GridItems()) checked += Checked(menu, i.id);
    // The grid spacings act as a radio group, so exactly one of the thirteen carries the mark.
    EXPECT_EQ(checked, 1);
    t->kind = KWTRACK_MIDI;
    Prepare(3, {});
    // Put back before the checks, so that teardown meets the track as it was created.
    t->kind = KWTRACK_AUDIO;
    EXPECT_FALSE(Has(menu, 41650));
    EXPECT_FALSE(Has(menu, 41651));
    EXPECT_FALSE(Has(menu, 51017));
    // The empty area: nothing on the clipboard to paste into a new track.
    view.hit = {-1, nullptr, -1, nullptr, -1};
    Prepare(1, {});
    EXPECT_TRUE(Greyed(menu, 41169));
    EXPECT_FALSE(Greyed(menu, 40101));
}

// The event menu open over an event in the main view: a picture of it, and the command chosen
// acts on the event under the mouse.
HWND g_shotOwner = nullptr;
// A timer procedure and lambdas without captures carry no state of their own, so the owner window
// and the result travel through globals.
bool g_shotSaved = false;
// Runs inside the menu's own message loop while the menu is on screen. The timer would repeat, so
// it is stopped before the slower work of saving; EndMenu then lets TrackPopupMenu return.
void SaveThenChoose(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(g_shotOwner, id);
    g_shotSaved = kwtest::SaveScreenPng(kwtest::ScreenshotDir("trackview") + "/event_context_menu.png");
    EndMenu();
}
// The first function supplies the popup for a position. The second shows it, destroys it and
// returns the chosen command.
const TrackViewMenuServices kShotMenus = {
    [](UINT, int position) { return Popup(position); },
    [](HWND owner, HMENU m, const POINT* at, UINT) -> UINT {
        g_shotOwner = owner;
        // Must be started before TrackPopupMenu, which does not return until the menu closes. The
        // owner is stored first because the callback needs it to stop the timer.
        SetTimer(owner, 77, 1, SaveThenChoose);
        TrackPopupMenu(m, TPM_RIGHTBUTTON | TPM_RETURNCMD, at ? at->x : 0, at ? at->y : 0, 0, owner, nullptr);
        DestroyMenu(m);
        // EndMenu closes the menu without a choice, so the result of TrackPopupMenu is ignored and
        // a fixed command is returned.
        return 50666;  // pitch up, as if chosen
    },
};

TEST(MenusPicture, EventMenuOpenOverAnEvent) {
    Prefs_SetDefaults(Prefs_Get());
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ProjectModel_SetCurrent(p);
    tKWTRACK* t = nullptr;
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Drums"), S_OK);
    ASSERT_EQ(Event_Create(&e, p, t, 2 * q, 8 * q, 0, FALSE), S_OK);
    Project_UpdateLength(p, FALSE);
    // The window is really visible because the picture is taken from the screen.
    HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 900, 420, nullptr, nullptr, nullptr, nullptr);
    {
        // The inner block ends the host's life before its parent window and the project are
        // destroyed.
        kwtest::MainPaneHost host;
        ASSERT_GE(host.Open(top, 900, 420), 0);
        TrackViewWnd* view = host.View();
        TrackView_SetProject(view, p);
        TrackView_SetMenuServices(&kShotMenus);
        TrackView_SetScrollPosition(view, 0, 16 * q, 1);
        kwtest::PumpMessages();
        // The event runs from 2 to 10 quarters, so 4 quarters lies well inside it.
        const int x = TrackView_TimeToX(view, 4 * q);
        const int y = view->trackArea.pane.rect.top + 20;
        SendMessageA(host.window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        SendMessageA(host.window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
        SendMessageA(host.window, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
        kwtest::PumpMessages();
        TrackView_SetMenuServices(nullptr);
        EXPECT_TRUE(g_shotSaved);
        // The saved picture proves that the menu opened; the raised pitch proves that the returned
        // command reached this event.
        EXPECT_EQ(e->pitch, 1.0f);
    }
    DestroyWindow(top);
    ProjectModel_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
}

}  // namespace
