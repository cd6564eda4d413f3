// The bars' context menus (what each offers by bar and by what was clicked, with their checks,
// greyed items and default items, and the chosen command carried out), the snap and grid items,
// the lists a bar shows, the loop region commands and renaming a marker in place.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tests/seenmenu.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "platform/menu.h"

namespace {

constexpr LONGLONG kQuarter = 24576;

using tvtest::g_choose;
using tvtest::g_seen;
using tvtest::SeenMenu;

const TrackViewMenuServices kFakeMenus = {nullptr, tvtest::SeeMenu};

std::string g_typed;
int TypeName(HWND, UINT, const RECT*, int, char* text, int size) {
    snprintf(text, static_cast<size_t>(size), "%s", g_typed.c_str());
    return 0;
}

struct BarMenus : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    TrackViewPane* bar = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        MarkerBar_InstallMainViewBars(&view);
        view.panes[KWTV_PANE_TEMPOBAR]->ops = TempoBar_Ops();
        bar = view.panes[KWTV_PANE_MARKERBAR];
        // 100 ticks a pixel from x 100.
        view.trackArea.pane.rect = {100, 40, 900, 300};
        view.spanPixels = 800;
        view.visibleSpan = 80000;
        view.hscrollPane.timeExtent = 1000000;
        view.extentEnd = 1000000;
        for (int i : {KWTV_PANE_MARKERBAR, 11, 12}) {
            view.panes[i]->rect = {100, 0, 900, 24};
            view.panes[i]->width = 800;
            view.panes[i]->height = 24;
        }
        p->lengthTicks = 400000;
        TrackView_SetMenuServices(&kFakeMenus);
        TrackView_SetEditTextProc(TypeName);
        g_choose = 0;
        g_seen = SeenMenu{};
        TvFrontEnd_Trace().clear();
    }
    void TearDown() override {
        TrackView_SetMenuServices(nullptr);
        TrackView_SetEditTextProc(nullptr);
        for (int i : {KWTV_PANE_MARKERBAR, 11, 12}) MarkerBar_ReleasePaneList(view.panes[i]);
        MarkerBar_FreeMarkerTimes(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        Prefs_SetDefaults(Prefs_Get());
    }
    void Paint(TrackViewPane* pane) {
        HDC dc = GetDC(nullptr);
        pane->ops->draw(&view, pane, dc, nullptr);
        ReleaseDC(nullptr, dc);
    }
    // A right click at a point of a pane: its menu, `choose` chosen.
    void RightClick(TrackViewPane* pane, int x, int y, UINT choose) {
        g_choose = choose;
        Paint(pane);
        pane->ops->mouse(&view, pane, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
        pane->ops->mouse(&view, pane, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
    }
    DWORD Steps() const { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
};

TEST_F(BarMenus, EachBarOffersItsOwnInsertsOnItsBackground) {
    struct Case {
        int pane;
        std::vector<UINT> offered, culled;
    } cases[] = {
        {KWTV_PANE_MARKERBAR, {41304, 41307, 40955, 40314, 40503, 40510, 40528}, {41300, 42911, 5221}},
        {11, {41300, 40955}, {41304, 41307, 42911}},
        {12, {42911, 40955}, {41304, 41307, 41300}},
    };
    // The command bar lays out only with commands; a marker keeps each bar from being empty.
    ASSERT_EQ(Marker_Insert(p->commandMarkers, -1, 300000, 0, 0, 0, "c", nullptr, nullptr), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane);
        RightClick(view.panes[c.pane], 150, 8, 0);
        ASSERT_EQ(g_seen.shown, 1);
        for (UINT id : c.offered) EXPECT_TRUE(g_seen.Has(id)) << id;
        for (UINT id : c.culled) EXPECT_FALSE(g_seen.Has(id)) << id;
        // Without a time selection nothing in it can be deleted; 50656 needs a range tool.
        EXPECT_TRUE(g_seen.Greyed(40956));
        EXPECT_TRUE(g_seen.Greyed(50656));
        EXPECT_EQ(g_seen.defaultItem, static_cast<UINT>(-1));
    }
}

TEST_F(BarMenus, MarkerMenusPickTheirDefaultAndRunTheChosenCommand) {
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 20000, 0, 0, "Verse", nullptr), S_OK);
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 1, -1, 50000, 10000, 0, "Bridge", nullptr), S_OK);
    // The marker's flag at x 300: rename is the default; Delete removes it in one undo step.
    const DWORD before = Steps();
    RightClick(bar, 302, 8, 41305);
    EXPECT_EQ(g_seen.defaultItem, 41306u);
    EXPECT_TRUE(g_seen.Has(41303));
    ASSERT_EQ(p->markers->nItems, 1);
    EXPECT_STREQ(Marker_Get(p->markers, 0)->name, "Bridge");
    EXPECT_EQ(Steps(), before + 1);
    // The region's start flag (x 600) and end flag (x 700 less a cell): selecting it is the
    // default, and the menu's own go-to command names the edge clicked.
    RightClick(bar, 602, 8, 41309);
    EXPECT_EQ(g_seen.defaultItem, 41399u);
    EXPECT_TRUE(g_seen.Has(41308));
    EXPECT_EQ(view.cursor, 60000);
    RightClick(bar, 698, 8, 0);
    EXPECT_EQ(g_seen.defaultItem, 41399u);
    EXPECT_TRUE(g_seen.Has(41309));
}

TEST_F(BarMenus, LoopStripMenuGreysWhatCannotRun) {
    struct Case {
        LONGLONG projectLength, loopLength;
        bool loopOn, zoomGreyed, rulerGreyed;
    } cases[] = {
        {400000, 20000, true, false, false},
        {400000, 0, false, true, false},
        {0, 20000, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopLength);
        p->lengthTicks = c.projectLength;
        view.loopStart = 10000;
        view.loopLength = c.loopLength;
        view.stateFlags = c.loopOn ? (view.stateFlags | KWTV_LOOPON) : (view.stateFlags & ~KWTV_LOOPON);
        RightClick(bar, 200, 20, 0);
        ASSERT_TRUE(g_seen.Has(41301)) << "not the loop strip's menu";
        EXPECT_EQ(g_seen.Checked(40314), c.loopOn);
        EXPECT_EQ(g_seen.Greyed(40404), c.zoomGreyed);
        EXPECT_EQ(g_seen.Greyed(41400), c.rulerGreyed);
    }
}

TEST_F(BarMenus, SnapAndGridItemsFollowThePreferences) {
    struct Case {
        BOOL snapping;
        DWORD mode;
        LONGLONG grid;
        bool snapChecked, gridOnlyChecked, gridOnlyGreyed;
        UINT gridItem;
    } cases[] = {
        {TRUE, 1, -4, true, true, false, 40519},   // quarter notes
        {TRUE, 4095, -17, true, false, false, 40524},  // sixteenth note triplets
        {FALSE, 1, 0, false, true, true, 40515},   // ruler marks
        {TRUE, 1, 12345, true, true, false, 40528},  // no row: the last item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gridItem);
        Prefs_Get()->setting10103 = c.snapping;
        Prefs_Get()->setting10044 = c.mode;
        Prefs_Get()->setting10045 = c.grid;
        RightClick(bar, 150, 8, 0);
        EXPECT_EQ(g_seen.Checked(40503), c.snapChecked);
        EXPECT_EQ(g_seen.Checked(40504), c.gridOnlyChecked);
        EXPECT_EQ(g_seen.Greyed(40504), c.gridOnlyGreyed);
        ASSERT_TRUE(g_seen.Has(c.gridItem));
        for (UINT id = 40510; id <= 40528; ++id) {
            if (g_seen.Has(id)) {
                EXPECT_EQ(g_seen.Checked(id), id == c.gridItem) << id;
            }
        }
    }
}

TEST_F(BarMenus, LoopRegionCommands) {
    struct Case {
        const char* name;
        void (*command)(TrackViewWnd*);
        LONGLONG loopStart, loopLength, cursor;
        LONGLONG wantStart, wantLength;
    } cases[] = {
        {"start at the cursor keeps the end", MarkerBar_SetLoopStartAtCursor, 10000, 20000, 15000, 15000, 15000},
        {"start after the end keeps the length", MarkerBar_SetLoopStartAtCursor, 10000, 20000, 50000, 50000, 20000},
        {"start near the extent is clamped", MarkerBar_SetLoopStartAtCursor, 10000, 20000, 995000, 995000, 5000},
        {"end at the cursor keeps the start", MarkerBar_SetLoopEndAtCursor, 10000, 20000, 45000, 10000, 35000},
        {"end before the start keeps the length", MarkerBar_SetLoopEndAtCursor, 10000, 20000, 5000, 0, 5000},
        {"double", MarkerBar_DoubleLoopRegion, 10000, 20000, 0, 10000, 40000},
        {"halve", MarkerBar_HalveLoopRegion, 10000, 20000, 0, 10000, 10000},
        {"halve leaves a loop under 4 ticks", MarkerBar_HalveLoopRegion, 10000, 3, 0, 10000, 3},
        {"shift left", MarkerBar_ShiftLoopRegionLeft, 30000, 20000, 0, 10000, 20000},
        {"shift right", MarkerBar_ShiftLoopRegionRight, 30000, 20000, 0, 50000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.loopFollowsSelection = 0;
        view.loopStart = c.loopStart;
        view.loopLength = c.loopLength;
        view.cursor = c.cursor;
        view.selLength = 0;
        c.command(&view);
        EXPECT_EQ(view.loopStart, c.wantStart);
        EXPECT_EQ(view.loopLength, c.wantLength);
    }
    // Slaved to the selection: stopped, setting the start does nothing; playing, the selection
    // runs from the play position to its old end.
    view.loopFollowsSelection = 2;
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    TrackView_SetSelection(&view, 10000, 30000, 0);
    MarkerBar_SetLoopStartAtCursor(&view);
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(s, 10000);
    EXPECT_EQ(n, 30000);
    view.stateFlags |= KWTV_FOLLOWING;
    view.playPos = 20000;
    MarkerBar_SetLoopStartAtCursor(&view);
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(s, 20000);
    EXPECT_EQ(n, 20000);
    view.stateFlags &= ~KWTV_FOLLOWING;
}

TEST_F(BarMenus, LoopTheProjectTwiceGoesBack) {
    view.loopStart = 10000;
    view.loopLength = 20000;
    MarkerBar_OnCommand(&view, bar, 41301, nullptr, nullptr);
    EXPECT_EQ(view.loopStart, 0);
    EXPECT_EQ(view.loopLength, 400000);
    MarkerBar_OnCommand(&view, bar, 41301, nullptr, nullptr);
    EXPECT_EQ(view.loopStart, 10000);
    EXPECT_EQ(view.loopLength, 20000);
    // An empty project loops eight quarter notes.
    p->lengthTicks = 0;
    MarkerBar_OnCommand(&view, bar, 41301, nullptr, nullptr);
    EXPECT_EQ(view.loopLength, 8 * kQuarter);
}

TEST_F(BarMenus, ListsLentToABarAreNeverDestroyedByIt) {
    tKWLIST* lent = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&lent, sizeof(void*), 0, 16, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0), S_OK);
    ASSERT_EQ(Marker_Insert(lent, -1, 3000, 0, 1, 0, "b", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(lent, -1, 1000, 0, 2, 0, "a", nullptr, nullptr), S_OK);
    MarkerBar_SetMarkerList(&view, lent, 1);
    EXPECT_EQ(MarkerBar_ViewMarkerList(&view), lent);
    EXPECT_STREQ(Marker_Get(lent, 0)->name, "a");  // sorted
    // Clearing empties only a list of the bar's own.
    MarkerBar_ClearMarkers(&view);
    EXPECT_EQ(lent->nItems, 2);
    // A list of its own replaces the lent one, which survives; clearing empties it.
    MarkerBar_SetMarkerList(&view, nullptr, 0);
    ASSERT_NE(MarkerBar_ViewMarkerList(&view), lent);
    ASSERT_EQ(MarkerBar_InsertMarkerAt(&view, 0, -1, 5000, 0, 0, "own", nullptr), S_OK);
    EXPECT_EQ(MarkerBar_ViewMarkerList(&view)->nItems, 1);
    MarkerBar_ClearMarkers(&view);
    EXPECT_EQ(MarkerBar_ViewMarkerList(&view)->nItems, 0);
    EXPECT_EQ(lent->nItems, 2);
    EXPECT_EQ(p->markers->nItems, 0);
    // The project's command list is lent to the command bar, never taken over.
    MarkerBar_SetCommandMarkerList(&view, p->commandMarkers, 12);
    MarkerBar_SetCommandMarkerList(&view, nullptr, 12);
    EXPECT_NE(p->commandMarkers, nullptr);
    EXPECT_EQ(p->commandMarkers->nItems, 0);
    while (lent->nItems) Marker_Delete(lent, 0);
    KwList_Destroy(lent);
}

TEST_F(BarMenus, DoubleClickRenamesInPlaceAsOneStep) {
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 20000, 0, 0, "Verse", nullptr), S_OK);
    Paint(bar);
    const DWORD before = Steps();
    g_typed = "Chorus";
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(302, 8));
    EXPECT_STREQ(Marker_Get(p->markers, 0)->name, "Chorus");
    EXPECT_EQ(Steps(), before + 1);
    // The same text again changes nothing and records nothing.
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(302, 8));
    EXPECT_EQ(Steps(), before + 1);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_STREQ(Marker_Get(p->markers, 0)->name, "Verse");
}

TEST_F(BarMenus, NewMarkerIsNamedAtOnceWhenAsked) {
    struct Case {
        BOOL prompt;
        const char* name;
    } cases[] = {{FALSE, ""}, {TRUE, "Intro"}};
    g_typed = "Intro";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        Prefs_Get()->promptMarkerNames = c.prompt;
        view.cursor += 1000;
        MarkerBar_OnCommand(&view, bar, 41304, nullptr, nullptr);
        const _kwtrelmarker* m = Marker_Get(p->markers, p->markers->nItems - 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->position, view.cursor);
        EXPECT_STREQ(m->name, c.name);
    }
}

TEST(CommandLabels, EscapedTypesParseBack) {
    struct Case {
        const char *type, *parameter, *label;
    } cases[] = {
        {"a:b", "x", "a\t:b:x"},
        {"a\tb", "p:q", "a\t\tb:p:q"},  // colons in the parameter stay as they are
        {"URL", "", "URL:"},
        {"", "only", ":only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char label[4000];
        ASSERT_EQ(MarkerBar_BuildCommandLabel(label, sizeof label, c.type, c.parameter), S_OK);
        EXPECT_STREQ(label, c.label);
        char type[2049], parameter[1024];
        MarkerBar_ParseMarkerLabel(type, sizeof type, parameter, sizeof parameter, label);
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(parameter, c.parameter);
    }
    // The escaped label, its colon and terminator must fit: "a\t:b:x" needs 7 bytes.
    char small[7];
    EXPECT_EQ(MarkerBar_BuildCommandLabel(small, 7, "a:b", "x"), S_OK);
    EXPECT_EQ(MarkerBar_BuildCommandLabel(small, 6, "a:b", "x"), E_INVALIDARG);
    EXPECT_STREQ(small, "");
    // Parts are cut to their capacities between characters.
    char type[3], parameter[4];
    MarkerBar_ParseMarkerLabel(type, sizeof type, parameter, sizeof parameter, "abcdef:x\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(type, "ab");
    EXPECT_STREQ(parameter, "x\xC3\xA9");
}

// The Chopper's bar hands its background commands to the view's owner (the Chopper's command
// table) instead of running them itself.
std::vector<UINT> g_ownerCommands;
LRESULT RecordOwnerCommand(TrackViewWnd*, WPARAM wParam, LPARAM) {
    g_ownerCommands.push_back(LOWORD(wParam));
    return 1;
}

TEST_F(BarMenus, ChopperBackgroundCommandsGoToTheChopper) {
    RightClick(bar, 150, 8, 41304);
    EXPECT_EQ(p->markers->nItems, 1);  // the marker bar inserts itself
    TrackViewOwnerOps owner{};
    owner.onCommand = RecordOwnerCommand;
    const TrackViewOwnerOps* saved = view.owner;
    view.owner = &owner;
    g_ownerCommands.clear();
    g_choose = 41304;
    ChopperBar_OnMouse(&view, bar, WM_CONTEXTMENU, 0, MAKELPARAM(150, 8));
    view.owner = saved;
    EXPECT_FALSE(g_seen.Has(41300));
    EXPECT_EQ(p->markers->nItems, 1);
    EXPECT_EQ(g_ownerCommands, (std::vector<UINT>{41304}));
}

TEST_F(BarMenus, TempoBarMenuOverAChangeAndElsewhere) {
    TrackViewPane* tempo = view.panes[KWTV_PANE_TEMPOBAR];
    tempo->rect = {100, 30, 900, 50};
    tempo->width = 800;
    tempo->height = 20;
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 20000, 400000, 0, 0), S_OK);
    // Elsewhere: only the inserts.
    RightClick(tempo, 700, 40, 0);
    EXPECT_TRUE(g_seen.Has(41602));
    EXPECT_FALSE(g_seen.Has(41605));
    EXPECT_FALSE(g_seen.Has(41606));
    // Over the change's cell: its toggles checked by what it sets; Remove takes it away.
    RightClick(tempo, 302, 40, 41605);
    EXPECT_FALSE(g_seen.Has(41602));
    EXPECT_TRUE(g_seen.Checked(41600));
    EXPECT_FALSE(g_seen.Checked(41601));
    EXPECT_EQ(g_seen.defaultItem, 41606u);
    EXPECT_EQ(TempoMap_GetChangeCount(&p->tempoMap), 0);
}

}  // namespace
