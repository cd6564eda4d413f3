// The bus track area: the strip's height and its splitter, the rows' hit codes and layout, the
// mouse's focus and menu, the pan item of the envelope submenu, the bus commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/render/mixer/busedit.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "app/trackview/tvmouse.h"
#include "kernel/engine/bus.h"

namespace {

// The routing values handed to Open, one for each bus. The cast is needed because 0x80000000 does
// not fit a signed LONG, so this value is negative.
constexpr LONG kToMaster = static_cast<LONG>(0x80000000u);
constexpr LONG kToOutput = 0;

// A main view whose strip runs from y 300 to 400 (rows from 306) beside a track area of 300
// pixels, one pixel a tick. Row 0 is the master's, the buses follow.
struct BusArea : busrowstest::ProjectWithRows {
    TrackListState list{};

    // Each routing entry makes one bus, and the master takes row 0, so two entries give rows 0 to
    // 2. The view is wired by hand here, without a window. Every row gets 30 pixels, which the y
    // values in the tests rely on.
    void OpenView(std::vector<LONG> routing) {
        Open(routing);
        TrackView_InitObject(&mainView, nullptr);
        mainView.trackListState = &list;
        mainView.busAreaPane.pane.ops = TrackView_BusAreaOps();
        mainView.spanPixels = 600;
        mainView.visibleSpan = 600;
        mainView.timePerPixel = 1;
        Prefs_Get()->busTrackRulerVisible = TRUE;
        Prefs_Get()->trackHeight = 48;
        SetPanes(300, 100);
        for (LONG row = 0; row < TrackView_GetBusCount(&mainView); ++row)
            TrackView_GetBusViewClient(&mainView, row)->rowHeight = 30;
    }
    // Stands in for the view's layout pass: the strip starts at the y where the track area ends.
    // The stored height in the prefs is not touched, so a test that needs the two to agree sets
    // both.
    void SetPanes(int trackAreaHeight, int stripHeight) {
        TrackViewPane& area = mainView.trackArea.pane;
        area.rect = {100, 0, 700, trackAreaHeight};
        area.width = 600;
        area.height = trackAreaHeight;
        TrackViewPane& bus = mainView.busAreaPane.pane;
        bus.rect = {100, trackAreaHeight, 700, trackAreaHeight + stripHeight};
        bus.width = 600;
        bus.height = stripHeight;
    }
    // No hit test is made here. A press meets whatever hitCode the view already holds, so tests
    // call Hover at the same point first.
    LRESULT Mouse(UINT msg, int x, int y, WPARAM keys = 0) {
        return TrackView_BusAreaMouse(&mainView, &mainView.busAreaPane.pane, msg, keys, MAKELPARAM(x, y));
    }
    // Does the hit test that comes before a press. The view stores the code with 0xF0000 set,
    // while the caller gets the bare code to compare with the KWBUS_HIT_ values. The hit test also
    // sets busHoverRow.
    DWORD Hover(int x, int y) {
        const DWORD code = TrackView_BusAreaHitTest(&mainView, &mainView.busAreaPane.pane, x, y);
        mainView.hitCode = 0xF0000 | code;
        return code;
    }
    // Asked for at run time because it depends on the UI font, so expected heights are written
    // relative to it.
    static int MinHeight() { return TrackView_BusAreaMinHeight(); }
};

// In the table m is the least height and H the stored height raised to at least m. With H 60, 66
// pixels of room give a strip of 65, but 65 pixels give only 59, because the 6 pixels are then
// held back.
TEST_F(BusArea, StripHeightFollowsTheRoomLeft) {
    OpenView({kToMaster});
    const int m = MinHeight();
    struct Case {
        int available;
        LONG stored;
        BOOL shown;
        int height;
    } cases[] = {
        {m + 5, 60, TRUE, 0},        // below m + 6: nothing
        {m + 6, 60, TRUE, m},        // exactly m + 6 below H + 6: what is left less the 6
        {66, 60, TRUE, 65},          // exactly H + 6: H + 5
        {65, 60, TRUE, 59},          // one less: a - 6
        {400, 60, TRUE, 65},         // plenty: H + 5
        {400, 60, FALSE, 0},         // switched off
        {400, 2, TRUE, m + 5},       // a stored height below m is raised to m
    };
    for (const Case& c : cases) {
        Prefs_Get()->busTrackRulerHeight = c.stored;
        Prefs_Get()->busTrackRulerVisible = c.shown;
        // The top is 0, so the bottom equals the room available. The strip is cut from the bottom:
        // with 400 available and H 60 it takes 65 and leaves the remaining bottom at 335. A hidden
        // strip leaves it at 400.
        RECT remaining = {100, 0, 700, c.available};
        TrackViewPane& pane = mainView.busAreaPane.pane;
        TrackView_BusAreaLayout(&mainView, &pane, &remaining);
        EXPECT_EQ(pane.height, c.height) << c.available << " " << c.stored;
        EXPECT_EQ(pane.rect.bottom, c.available);
        EXPECT_EQ(remaining.bottom, c.available - c.height);
    }
}

TEST_F(BusArea, SplitterKeepsOneTrackAndTheLeastHeight) {
    OpenView({kToMaster, kToMaster});
    // Up: the track area (300) and the strip (100) less one default track (48).
    TrackView_SetBusAreaHeight(&mainView, 1000, 1);
    // The two panes share 400 pixels, so the request for 1000 is cut to 352. The pref holds 5 less
    // than the strip's height, hence 347.
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, 300 + 100 - 48 - 5);
    // The last argument says whether the resize is still going on: 1 leaves the flag set, 0 clears
    // it.
    EXPECT_TRUE(mainView.stateFlags & KWTV_BUSRESIZING);
    // Down: never below the UI font's height + 13.
    TrackView_SetBusAreaHeight(&mainView, 3, 0);
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, MinHeight() - 5);
    EXPECT_FALSE(mainView.stateFlags & KWTV_BUSRESIZING);
}

TEST_F(BusArea, EscapeRestoresTheHeightBeforeTheDrag) {
    OpenView({kToMaster});
    // 95 matches the 100 pixel strip less 5, so pref and pane agree before the drag starts.
    Prefs_Get()->busTrackRulerHeight = 95;
    ASSERT_EQ(Hover(300, 301), KWBUS_HIT_SPLITTER);
    Mouse(WM_LBUTTONDOWN, 300, 301, MK_LBUTTON);
    // The press only arms the drag; the height changes with the first move.
    EXPECT_EQ(mainView.dragKind, KWBUS_DRAG_SPLITTERPENDING);
    Mouse(WM_MOUSEMOVE, 300, 261, MK_LBUTTON);
    EXPECT_EQ(mainView.dragKind, KWBUS_DRAG_SPLITTER);
    // From y 301 to 261 is 40 pixels up, so the strip grows from 100 to 140 and 135 is stored.
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, 100 + 40 - 5);
    SetPanes(260, 140);  // as the view's layout would place it
    // The cancel arrives as WM_CANCELMODE, and its coordinates play no part in the result. The
    // height from before the drag must come back although the pane is now 140 high.
    Mouse(WM_CANCELMODE, 0, 0);
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, 100 - 5);
    EXPECT_EQ(mainView.dragKind, 0);
}

TEST_F(BusArea, DoubleClickOnTheSplitterFitsTheFirstRow) {
    OpenView({kToMaster, kToMaster});
    TrackViewBusClient* first = TrackView_GetBusViewClient(&mainView, 0);
    first->rowHeight = 60;
    ASSERT_EQ(Hover(300, 300), KWBUS_HIT_SPLITTER);
    Mouse(WM_LBUTTONDBLCLK, 300, 300, MK_LBUTTON);
    // A first row of 60 asks for a strip of 67, stored as 62. The second row has no say in it.
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, 60 + 7 - 5);
    // A minimized row no longer counts with its rowHeight of 60, so the fit falls to 31 or the
    // least height, whichever is larger.
    first->minimized = 1;
    SetPanes(300, 100);
    Mouse(WM_LBUTTONDBLCLK, 300, 300, MK_LBUTTON);
    EXPECT_EQ(Prefs_Get()->busTrackRulerHeight, std::max(31, MinHeight()) - 5);
    EXPECT_EQ(mainView.dragKind, 0);
}

TEST_F(BusArea, HitCodesAroundTheTopEdgeAndTheRows) {
    OpenView({kToMaster, kToMaster});
    struct Case {
        int y;
        DWORD code;
        LONG row;
    } cases[] = {
        {297, KWBUS_HIT_BELOW, -1},   // 3 above: the track area's side of the edge
        {298, KWBUS_HIT_SPLITTER, -1},  // 2 above already sizes the strip
        {305, KWBUS_HIT_SPLITTER, -1},
        {306, KWBUS_HIT_ROW, 0},
        {335, KWBUS_HIT_ROW, 0},
        {336, KWBUS_HIT_ROW, 1},
        {366, KWBUS_HIT_ROW, 2},
        {396, KWBUS_HIT_BELOW, -1},
    };
    for (const Case& c : cases) {
        // With 30 pixel rows from 306, row 0 covers 306 to 335, row 1 336 to 365 and row 2 366 to
        // 395. At 396 no row is left, and the hover row must go back to -1.
        EXPECT_EQ(TrackView_BusAreaHitTest(&mainView, &mainView.busAreaPane.pane, 300, c.y), c.code) << c.y;
        EXPECT_EQ(mainView.busHoverRow, c.row) << c.y;
    }
    // The row lookup tells the two misses apart: -3 above the strip and -4 from its bottom edge
    // on. The splitter's reach above the edge does not count here, so 299 is already outside.
    EXPECT_EQ(TrackView_BusRowAtY(&mainView, 299), -3);
    EXPECT_EQ(TrackView_BusRowAtY(&mainView, 400), -4);
}

TEST_F(BusArea, AMaximisedRowFillsTheStrip) {
    OpenView({kToMaster, kToMaster, kToMaster});
    ASSERT_EQ(TrackView_BusCommand(&mainView, nullptr, 210, 0, TrackView_GetBus(&mainView, 1)), 1);
    EXPECT_EQ(mainView.busRowMaximised, 1);
    EXPECT_EQ(mainView.busFirstRow, 1);
    // Unmaximised, these three points would fall in rows 0, 1 and 3. 399 is the last pixel inside,
    // since the bottom of 400 is exclusive.
    for (int y : {306, 350, 399}) EXPECT_EQ(TrackView_BusRowAtY(&mainView, y), 1) << y;
    TrackView_LayoutBusRows(&mainView);
    const TrackViewBusLane* row = TrackView_BusRowLayout(&mainView, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->row.top, 306);
    EXPECT_EQ(row->row.bottom, 400);
    // Maximising again ends it; minimising a row ends any maximising.
    TrackView_BusCommand(&mainView, nullptr, 210, 0, TrackView_GetBus(&mainView, 1));
    EXPECT_EQ(mainView.busRowMaximised, 0);
    // Row 0 is maximised and row 2 then minimized, to show that the minimized row need not be the
    // maximised one.
    TrackView_BusCommand(&mainView, nullptr, 210, 0, TrackView_GetBus(&mainView, 0));
    TrackView_BusCommand(&mainView, nullptr, 209, 0, TrackView_GetBus(&mainView, 2));
    EXPECT_EQ(mainView.busRowMaximised, 0);
    EXPECT_EQ(TrackView_GetBusViewClient(&mainView, 2)->minimized & 1, 1);
    // The height now comes from the constant, not from the 30 that OpenView gave the row.
    EXPECT_EQ(TrackView_BusRowHeight(&mainView, 2), KWBUS_MINIMIZED_HEIGHT);
}

// The menu the right button opens: what the focus was when it was asked for.
struct MenuProbe {
    static inline LONG focusRow = -9;
    static inline int busFocus = -9;
    static inline std::vector<UINT> asked;
    // Installed as a plain function pointer without context, so it records into statics and finds
    // the view through TrackView_GetMainView. Id and position are packed into one number: menu
    // 126, popup 8 becomes 12608. The null return means that no menu was supplied, and the caller
    // goes on to ask for the second one.
    static HMENU Load(UINT id, int position) {
        asked.push_back(id * 100 + static_cast<UINT>(position));
        TrackViewWnd* v = TrackView_GetMainView();
        focusRow = v->busFocusRow;
        busFocus = v->busAreaFocus;
        return nullptr;
    }
};

TEST_F(BusArea, RightClickFocusesTheRowBeforeTheMenu) {
    OpenView({kToMaster, kToMaster});
    // Static, so the table outlives the call that hands over its address. The services are set
    // back to null at the end, so later tests do not reach the probe.
    static const TrackViewMenuServices menus = {MenuProbe::Load, nullptr};
    TrackView_SetMenuServices(&menus);
    // The statics keep their contents between runs in one process, so old requests are dropped
    // first.
    MenuProbe::asked.clear();
    ASSERT_EQ(Hover(300, 340), KWBUS_HIT_ROW);
    ASSERT_EQ(mainView.busHoverRow, 1);
    Mouse(WM_RBUTTONDOWN, 300, 340, MK_RBUTTON);
    // Checked between press and release: the focus has moved by the time the button goes down.
    EXPECT_EQ(mainView.busFocusRow, 1);
    EXPECT_EQ(mainView.busAreaFocus, 1);
    Mouse(WM_RBUTTONUP, 300, 340);
    // Popup 8 of menu 126, then popup 1 of menu 125 in its place.
    EXPECT_EQ(MenuProbe::asked, (std::vector<UINT>{12608, 12501}));
    EXPECT_EQ(MenuProbe::focusRow, 1);
    EXPECT_EQ(MenuProbe::busFocus, 1);
    TrackView_SetMenuServices(nullptr);
}

TEST_F(BusArea, PanItemGreyedForABusOutsideTheSurroundMix) {
    OpenView({kToMaster, kToOutput});
    // Row 1 feeds the master and keeps its pan item; row 2 goes straight to an output and has it
    // greyed.
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    struct Case {
        LONG row;
        bool greyed;
    } cases[] = {{1, false}, {2, true}};
    for (const Case& c : cases) {
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 41650, "Volume");
        // Starts out checked, so the test can see that building the menu removes the mark.
        AppendMenuA(menu, MF_STRING | MF_CHECKED, 41651, "Pan");
        TrackView_BuildBusEnvelopeMenu(&mainView, TrackView_GetBus(&mainView, c.row), menu);
        // For a missing item GetMenuState returns all bits set, which would look greyed; the
        // MF_CHECKED test then fails and exposes it.
        const UINT state = GetMenuState(menu, 41651, MF_BYCOMMAND);
        EXPECT_EQ((state & MF_GRAYED) != 0, c.greyed) << c.row;
        EXPECT_EQ(state & MF_CHECKED, 0u) << c.row;
        char text[64] = "";
        GetMenuStringA(menu, 41651, text, sizeof text, MF_BYCOMMAND);
        // In a Windows menu a tab separates the label from its shortcut text, so this asserts that
        // the item shows none.
        EXPECT_EQ(std::string(text).find('\t'), std::string::npos);
        DestroyMenu(menu);
    }
}

TEST_F(BusArea, ZAndXToggleTheBusSoloAndMute) {
    OpenView({kToMaster});
    IKWMixerIn* bus = TrackView_GetBus(&mainView, 1);
    // The keys act on the focused row, here the first bus below the master.
    mainView.busFocusRow = 1;
    TrackView_BusAreaKeys(&mainView, &mainView.busAreaPane.pane, WM_KEYDOWN, 'Z', 0);
    EXPECT_EQ(bus->IsSolo(), S_OK);
    // Z must leave mute alone, so this is checked before X is sent.
    EXPECT_NE(bus->IsMuted(), S_OK);
    TrackView_BusAreaKeys(&mainView, &mainView.busAreaPane.pane, WM_KEYDOWN, 'X', 0);
    EXPECT_EQ(bus->IsMuted(), S_OK);
}

}  // namespace
