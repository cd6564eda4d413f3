// The track list's bus headers: a row's height drag (minimising under 36 pixels), the top edge's
// double-click, the focus row with Tab, the surround pan reservation, zooming into a maximised
// row, the row heights kept by a save and reload.
#include <gtest/gtest.h>

#include "app/base/prefs.h"
#include "app/render/mixer/busedit.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/render/mixer/busclient.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "app/trackview/tvmouse.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

// Drives the bus headers without a window: a fixture lays out a main view at fixed coordinates, so
// that tests can aim at pixels and read the result from the view, the preferences and the bus. A
// simulated gesture takes two calls, first a hit test that stores its code in the view, then the
// mouse message that acts on it. The menu tests put a recording function in place of the popup,
// which copies the items and answers with a preset choice. The last fixture repeats the layout in
// a real window and saves a picture of it.
constexpr LONG kToMaster = static_cast<LONG>(0x80000000u);
// A routing list has one entry for each bus besides the master, so {kToMaster, kToOutput} opens
// three rows: the master's, a bus feeding it and a bus that goes round it.
constexpr LONG kToOutput = 0;

// A main view with its list pane (x 0..200) beside a strip from y 300 to 420 (rows from 306),
// rows of 60 pixels; row 0 is the master's.
struct BusHeaders : busrowstest::ProjectWithRows {
    TrackListState list{};

    // Sets up everything the layout reads before the closing LayOut call. A test that changes the
    // first row or the mixer type afterwards has to call LayOut again, or it goes on reading the
    // old rectangles.
    void OpenView(std::vector<LONG> routing) {
        Open(routing);
        TrackList_InstallBusHeaders();
        TrackView_InitObject(&mainView, nullptr);
        mainView.trackListState = &list;
        mainView.spanPixels = 600;
        mainView.visibleSpan = 600;
        Prefs_Get()->busTrackRulerVisible = TRUE;
        Prefs_Get()->trackHeight = 48;
        mainView.trackListPane.rect = {0, 0, 200, 420};
        mainView.trackListPane.width = 200;
        mainView.trackListPane.height = 420;
        TrackViewPane& area = mainView.trackArea.pane;
        area.rect = {200, 0, 800, 300};
        area.height = 300;
        TrackViewPane& bus = mainView.busAreaPane.pane;
        bus.rect = {200, 300, 800, 420};
        bus.width = 600;
        bus.height = 120;
        // Equal heights make the pixel positions predictable: with rows starting at 306, row 0
        // covers 306 to 366, which the drag test relies on.
        for (LONG row = 0; row < TrackView_GetBusCount(&mainView); ++row)
            TrackView_GetBusViewClient(&mainView, row)->rowHeight = 60;
        LayOut();
    }
    // The header hooks and the remembered hit live outside the fixture, so they are cleared here,
    // before the base takes the project down, and do not carry over into the next test.
    void TearDown() override {
        BusArea_InstallHeaderHooks(nullptr);
        TrackList_ForgetBusHeaderHit();
        busrowstest::ProjectWithRows::TearDown();
    }
    // Places all rows first and the headers second, because a header is laid out within its row.
    void LayOut() {
        TrackView_LayoutBusRows(&mainView);
        for (LONG row = 0; row < TrackView_GetBusCount(&mainView); ++row) TrackList_LayoutBusHeader(&mainView, row);
    }
    // Stores the hit in the view as a real mouse move would, with 0x10000 set beside the code.
    // Call it before Mouse, which passes only the position and does no hit test of its own; the
    // stored code stays until the next Hover.
    DWORD Hover(int x, int y) {
        const DWORD code = TrackList_BusHeaderHitTest(&mainView, &mainView.trackListPane, x, y, nullptr);
        mainView.hitCode = 0x10000 | code;
        return code;
    }
    void Mouse(UINT msg, int x, int y, WPARAM keys = 0) {
        TrackList_BusHeaderMouse(&mainView, &mainView.trackListPane, msg, keys, MAKELPARAM(x, y));
    }
    // The row must have been laid out, since neither the row's layout nor its header is checked
    // for null.
    TrackHeader* Header(LONG row) { return TrackView_BusRowLayout(&mainView, row)->header; }
};

// The drag is measured from the press at 365. At 355 the row has lost 10 pixels and is 50 high; at
// 330 it would be 60 - 35 = 25, under the limit of 36, so it is minimised instead. rowHeight then
// returns to the 60 it had at the press, not the 50 it passed through, and that is the height a
// restore brings back.
TEST_F(BusHeaders, ARowDraggedUnder36PixelsIsMinimisedAndKeepsItsHeight) {
    OpenView({kToMaster, kToMaster});
    TrackViewBusClient* row = TrackView_GetBusViewClient(&mainView, 0);
    // Row 0 ends at 366: its bottom edge is the drag handle.
    ASSERT_EQ(Hover(100, 365), KWTL_BUSHIT_BOTTOMEDGE);
    Mouse(WM_LBUTTONDOWN, 100, 365, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 100, 355, MK_LBUTTON);
    EXPECT_EQ(row->rowHeight, 50);  // followed while at least 36
    Mouse(WM_MOUSEMOVE, 100, 330, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 100, 330);
    EXPECT_EQ(row->minimized & 1, 1);
    EXPECT_EQ(row->rowHeight, 60);
    EXPECT_EQ(TrackView_BusRowHeight(&mainView, 0), KWBUS_MINIMIZED_HEIGHT);
    // Restoring gives the height back.
    TrackView_BusCommand(&mainView, nullptr, 209, 0, TrackView_GetBus(&mainView, 0));
    EXPECT_EQ(TrackView_BusRowHeight(&mainView, 0), 60);
}

// The stored strip height follows row 0: 60 + 7 - 5 = 62 at full height. With the row minimised
// the strip's minimum takes over, never less than 31, so at least 26 is stored. The second
// double-click reuses the hit from the first Hover.
TEST_F(BusHeaders, DoubleClickOnTheTopEdgeShowsTheFirstRow) {
    OpenView({kToMaster, kToMaster});
    ASSERT_EQ(Hover(100, 298), KWTL_BUSHIT_TOPEDGE);
    Mouse(WM_LBUTTONDBLCLK, 100, 298, MK_LBUTTON);
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, 60 + 7 - 5);
    TrackView_GetBusViewClient(&mainView, 0)->minimized = 1;
    Mouse(WM_LBUTTONDBLCLK, 100, 298, MK_LBUTTON);
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, std::max(31, TrackView_BusAreaMinHeight()) - 5);
}

// Focus has two parts: the row that has it and whether the bus area has it at all. Up moves the
// row from 1 to 0, while Tab clears only the area's flag.
TEST_F(BusHeaders, AClickFocusesTheRowAndTabLeavesTheArea) {
    OpenView({kToMaster, kToMaster});
    const POINT at = {(Header(1)->name.left + Header(1)->name.right) / 2, Header(1)->name.top + 2};
    ASSERT_EQ(Hover(at.x, at.y), KWTL_BUSHIT_NAME);
    Mouse(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, at.x, at.y);
    EXPECT_EQ(mainView.busFocusRow, 1);
    EXPECT_EQ(mainView.busAreaFocus, 1);
    TrackList_BusHeaderKeys(nullptr, &mainView, &mainView.trackListPane, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(mainView.busFocusRow, 0);
    TrackList_BusHeaderKeys(nullptr, &mainView, &mainView.trackListPane, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(mainView.busAreaFocus, 0);
}

TEST_F(BusHeaders, ButtonsActOnlyWhenReleasedOverThem) {
    OpenView({kToMaster});
    IKWMixerIn* bus = TrackView_GetBus(&mainView, 1);
    // Scrolls the bus's row to the top of the strip; the layout after it gives the header the
    // rectangles that are read next.
    mainView.busFirstRow = 1;
    LayOut();
    const RECT mute = Header(1)->mute;
    ASSERT_EQ(Hover(mute.left + 2, mute.top + 2), 213u);
    Mouse(WM_LBUTTONDOWN, mute.left + 2, mute.top + 2, MK_LBUTTON);
    // Releasing 40 pixels left of the button must cancel the press, so the bus stays unmuted. The
    // same press released on the button then mutes it, which shows that the first attempt failed
    // because of the release point alone.
    Mouse(WM_LBUTTONUP, mute.left - 40, mute.top + 2);
    EXPECT_NE(bus->IsMuted(), S_OK);
    Hover(mute.left + 2, mute.top + 2);
    Mouse(WM_LBUTTONDOWN, mute.left + 2, mute.top + 2, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, mute.left + 2, mute.top + 2);
    EXPECT_EQ(bus->IsMuted(), S_OK);
}

// A shown menu: its items and, for a popup item, the items of its submenu (id, greyed, checked).
struct ShownItem {
    UINT id;
    bool grey, checked;
    std::vector<ShownItem> sub;
    // Compares submenus too, item by item, so one EXPECT_EQ checks a whole menu tree.
    bool operator==(const ShownItem&) const = default;
};
// GoogleTest finds this function by its name and argument type and uses it to print a readable
// menu when a comparison fails.
void PrintTo(const ShownItem& i, std::ostream* os) {
    *os << "{" << i.id << (i.grey ? " grey" : "") << (i.checked ? " checked" : "");
    for (const ShownItem& s : i.sub) *os << " ", PrintTo(s, os);
    *os << "}";
}
// Copies the menu by position, because separators have no id to look them up by and appear here
// with id 0. For an item with a submenu GetMenuState puts the item count in the high byte, so
// testing single flags in the low byte still works.
std::vector<ShownItem> ItemsOf(HMENU menu) {
    std::vector<ShownItem> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU;
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        out.push_back({info.wID, (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0,
                       info.hSubMenu ? ItemsOf(info.hSubMenu) : std::vector<ShownItem>{}});
    }
    return out;
}
std::vector<std::vector<ShownItem>> g_shown;
UINT g_choose = 0;
// Stands in for the popup. The items must be copied before DestroyMenu, which also frees the
// submenus, and the caller must not use the menu afterwards. A g_choose of 0 means that nothing
// was chosen.
UINT ShowMenu(HWND, HMENU menu, const POINT*, UINT) {
    g_shown.push_back(ItemsOf(menu));
    DestroyMenu(menu);
    return g_choose;
}
// Popup 8 of the context menu: its envelope submenu and the FX automation item.
HMENU LoadBusMenu(UINT, int) {
    // The submenu belongs to the menu once it is appended, so destroying the menu frees both. The
    // FX automation item has to stay last, as the context menu test reads it with back().
    HMENU menu = CreatePopupMenu();
    HMENU envelopes = CreatePopupMenu();
    AppendMenuA(envelopes, MF_STRING, 41650, "&Volume");
    AppendMenuA(envelopes, MF_STRING, 41651, "&Pan");
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(envelopes), "&Envelopes");
    AppendMenuA(menu, MF_STRING, 51017, "FX &Automation Envelopes");
    return menu;
}

// The master's chain holds the test gain effect, which describes its parameters, and the
// master has an envelope on its first parameter; the other bus has no chain.
struct BusFxAutomation : BusHeaders {
    // The command id of a parameter's menu item is 50753 plus the envelope's id.
    static constexpr UINT kFirstParam = 50753 + KWENV_ID_FXPARAM_FIRST;
    TrackListCommandHooks hooks{};
    IKWMixerIn* master = nullptr;
    EnvelopeSet* set = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        OpenView({kToMaster});
        master = TrackView_GetBus(&mainView, 0);
        auto* node = static_cast<KwBusNode*>(master);
        // The chain has to be enabled before it is fetched and given an effect. Only the master
        // gets one, which leaves row 1 as the case without a chain.
        ASSERT_EQ(node->EnableCapture(TRUE), S_OK);
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(node->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
        IKWFilterWrapper* wrapper = nullptr;
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
        wrapper->Release();
        graph->Release();
        set = ProjMixer_GetBusEnvelopes(master);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, KWENV_ID_FXPARAM_FIRST, 0, nullptr), S_OK);
        // Ties the envelope to the first plug-in of the chain, the gain effect added above.
        Envelope_Find(set, KWENV_ID_FXPARAM_FIRST)->plugInIndex = 0;
        // -2 is the "hide all" selection, which is why 51002 is the checked item in the expected
        // menu; "show all" is -1, and a single parameter is selected by its envelope id.
        set->fxSelection = -2;
        // Static, so that the pointer handed over stays valid after SetUp returns; TearDown
        // replaces it with null.
        static const TrackViewMenuServices menus = {LoadBusMenu, ShowMenu};
        TrackView_SetMenuServices(&menus);
        hooks.trackPopupMenu = ShowMenu;
        TrackList_InstallCommandHooks(&hooks);
        g_shown.clear();
        g_choose = 0;
    }
    // COM is closed last, after the base has taken down the project whose chain holds the effect.
    void TearDown() override {
        TrackView_SetMenuServices(nullptr);
        TrackList_InstallCommandHooks(nullptr);
        BusHeaders::TearDown();
        CoUninitialize();
    }
};

// The FX automation menu of a bus: its parameter envelopes, show all, hide all (checked: the
// selection) and the chooser.
const std::vector<ShownItem> kMasterFxMenu = {{BusFxAutomation::kFirstParam, false, false, {}},
                                              {0, false, false, {}},
                                              {51001, false, false, {}},
                                              {51002, false, true, {}},
                                              {0, false, false, {}},
                                              {51010, false, false, {}}};

// The master's item opens the full submenu and the choice is applied; the menu was recorded before
// that, so it still shows "hide all" checked. The bus without a chain gets the same item greyed
// and with no submenu.
TEST_F(BusFxAutomation, TheContextMenuOffersTheBusFxEnvelopesOrGreysTheItem) {
    for (LONG row : {0, 1}) {
        SCOPED_TRACE(row);
        g_shown.clear();
        mainView.menuFlags = 1;
        mainView.busHoverRow = row;
        mainView.busHoverBus = TrackView_GetBus(&mainView, row);
        mainView.hitCode = 0x10000 | 71;
        g_choose = row == 0 ? kFirstParam : 0;
        // The point (10, 10) lies above the strip, which starts at y 300, so the row has to come
        // from the hover fields set above.
        Mouse(WM_CONTEXTMENU, 10, 10);
        ASSERT_EQ(g_shown.size(), 1u);
        const ShownItem& fx = g_shown[0].back();
        if (row == 0) {
            EXPECT_EQ(fx, (ShownItem{51017, false, false, kMasterFxMenu}));
            // The chosen parameter becomes the one shown.
            EXPECT_EQ(set->fxSelection, KWENV_ID_FXPARAM_FIRST);
        } else {
            EXPECT_EQ(fx, (ShownItem{51017, true, false, {}}));
        }
    }
}

// The FX button's drop-down part opens the FX automation menu (not the chain's menu) and the
// chosen command acts on the bus.
TEST_F(BusFxAutomation, TheFxButtonDropDownOpensTheAutomationMenu) {
    const RECT fx = Header(0)->fx;
    ASSERT_GT(fx.right - fx.left, 10);
    ASSERT_EQ(Hover(fx.right - 3, fx.top + 2), 218u);
    g_choose = 51001;
    // The press alone opens the menu; no release is sent. Choosing 51001 moves the selection from
    // -2 to -1.
    Mouse(WM_LBUTTONDOWN, fx.right - 3, fx.top + 2, MK_LBUTTON);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0], kMasterFxMenu);
    EXPECT_EQ(set->fxSelection, -1);
}

// Under a surround mixer the bus that feeds the master has a pan control, while the one routed to
// the output has an empty pan rectangle. Its width stays reserved, so the solo and mute buttons
// line up down the column.
TEST_F(BusHeaders, ASurroundBusOutsideTheMixReservesThePanSpace) {
    OpenView({kToMaster, kToOutput});
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    LayOut();
    const TrackHeader* fed = Header(1);
    const TrackHeader* outside = Header(2);
    EXPECT_FALSE(fed->pan.right <= fed->pan.left);
    EXPECT_TRUE(outside->pan.right <= outside->pan.left);
    // The buttons stand where the fed row's stand.
    EXPECT_EQ(outside->solo.right, fed->solo.right);
    EXPECT_EQ(outside->mute.left, fed->mute.left);
}

TEST_F(BusHeaders, ZoomingInUntilARowFillsThePageMaximisesIt) {
    OpenView({kToMaster, kToMaster});
    // The limit of 20 steps makes the test fail rather than hang if the row is never maximised.
    for (int i = 0; i < 20 && !mainView.busRowMaximised; ++i) TrackView_ZoomBusRowHeights(&mainView, 1, FALSE);
    EXPECT_EQ(mainView.busRowMaximised, 1);
    EXPECT_EQ(TrackView_BusRowHeight(&mainView, 0), 120 - KWBUS_SPLITTER);
    // Zooming out ends it.
    TrackView_ZoomBusRowHeights(&mainView, -1, FALSE);
    EXPECT_EQ(mainView.busRowMaximised, 0);
}

}  // namespace

// The main view in a window with three buses beside the tracks: rows with a volume envelope and
// their headers, as a picture (KW_SCREENSHOT_DIR keeps it).
#include "app/project/model/currentproject.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/tracklist/pane/tests/tlfixture.h"
#include "app/trackview/busrows/envcmds.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// The bus area is installed before the base builds the window, and the bus count and routing are
// set before the mixer opens. The view's bus clients come last, as they are made for the mixer's
// buses.
struct BusRowsInTheWindow : tltest::TrackListPane {
    MixerRig engine;
    void SetUp() override {
        BusArea_Install();
        tltest::TrackListPane::SetUp();
        Prefs_Get()->busTrackRulerVisible = TRUE;
        Prefs_Get()->busTrackRulerHeight = 150;
        Prefs_Get()->showTrackEnvelopes = TRUE;
        Project_SetCurrent(p);
        p->mixerProps.busCount = 3;
        for (LONG i = 0; i < 3; ++i) p->mixerProps.busRouting[i] = kToMaster;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        TrackView_SetMainView(view);
        ASSERT_EQ(TrackView_EnsureBusClients(view), S_OK);
    }
    // Clears the global view and project pointers while their targets still exist, then removes
    // the bus area hooks once the base has finished with the window.
    void TearDown() override {
        TrackView_SetMainView(nullptr);
        Project_SetCurrent(nullptr);
        tltest::TrackListPane::TearDown();
        TrackView_InstallBusArea(nullptr);
        BusArea_InstallHeaderHooks(nullptr);
    }
};

TEST_F(BusRowsInTheWindow, ShowsRowsWithEnvelopesBesideTheirHeaders) {
    const LONG rows = TrackView_GetBusCount(view);
    ASSERT_EQ(rows, 4);
    for (LONG row = 1; row < rows; ++row) {
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
        c->rowHeight = 40;
        ASSERT_EQ(Envelope_AddBusEnvelope(p, c->base.bus, &c->envelopes, KWENV_ID_VOLUME), S_OK);
        Envelope* e = Envelope_Find(&c->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(e, nullptr);
        for (int i = 1; i < 5; ++i) {
            // Times grow with the row, so the curves differ: row 1 has points at 1536 to 6144, row
            // 3 at 4608 to 18432. Levels alternate between 0.25 and 1.0, and each point is later
            // than the last, so adding at the end keeps them in time order.
            EnvelopePoint pt = busrowstest::Point(i * 1536LL * row, i % 2 ? 0.25f : 1.0f, 0);
            Envelope_InsertPoint(e, Envelope_GetPointCount(e), &pt);
        }
    }
    TrackView_Relayout(view);
    kwtest::PumpMessages();
    const TrackViewPane& bus = view->busAreaPane.pane;
    ASSERT_GT(bus.height, 0);
    EXPECT_EQ(bus.rect.top, view->trackArea.pane.rect.bottom);
    // The headers sit beside the rows.
    const TrackViewBusLane* first = TrackView_BusRowLayout(view, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->header, nullptr);
    EXPECT_GT(first->row.top, bus.rect.top);
    EXPECT_GE(first->header->name.top, first->row.top);
    EXPECT_LT(first->header->name.right, view->trackListPane.rect.right);
    // Paints the window and its children at once, so that the saved picture shows the new layout.
    RedrawWindow(host.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(host.window, kwtest::ScreenshotDir("busrows") + "/main_view_bus_rows.png"));
}

}  // namespace
