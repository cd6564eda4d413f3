// The marker bars: numbering, insert, rename and move as one undo step each, command markers
// through their dialog, shifting markers and regions when time is inserted or deleted, and
// dragging the loop strip with the selection following it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tests/tvsurface.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"

namespace {

constexpr LONGLONG kQuarter = 24576;

struct Mark {
    LONGLONG position, length;
    std::string name;
    bool operator==(const Mark&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Mark& m) {
    return os << "{" << m.position << "," << m.length << "," << m.name << "}";
}

struct MarkerBars : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    TrackViewPane* bar = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;  // no snapping: drags land where the pointer is
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        MarkerBar_InstallMainViewBars(&view);
        bar = view.panes[KWTV_PANE_MARKERBAR];
        // 100 ticks a pixel from x 100.
        view.trackArea.pane.rect = {100, 40, 900, 300};
        view.spanPixels = 800;
        view.visibleSpan = 80000;
        view.hscrollPane.timeExtent = 1000000;
        view.extentEnd = 1000000;
        bar->rect = {100, 0, 900, 24};
        bar->width = 800;
        bar->height = 24;
        p->lengthTicks = 400000;
    }
    void TearDown() override {
        MarkerBar_FreeMarkerTimes(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    std::vector<Mark> Marks(tKWLIST* l = nullptr) const {
        std::vector<Mark> out;
        if (!l) l = p->markers;
        for (LONG i = 0; i < l->nItems; ++i) {
            const _kwtrelmarker* m = Marker_Get(l, i);
            out.push_back({m->position, m->length, m->name});
        }
        return out;
    }
    // Painting records the flags' and loop handles' x for the hit test.
    void Paint() {
        HDC dc = GetDC(nullptr);
        MarkerBar_Draw(&view, bar, dc, nullptr);
        ReleaseDC(nullptr, dc);
    }
    DWORD Steps() const { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    LPARAM At(int x, int y) const { return MAKELPARAM(x, y); }
};

// Flags are blitted from the bar's magenta-keyed glyph strip through its mask: each cell shows
// exactly the flag the marker routine draws, and its pixels outside the flag keep the bar's
// background (a wrong mask leaves black or magenta there).
TEST_F(MarkerBars, FlagsFromTheGlyphStripKeepTheBackgroundAroundThem) {
    bar->paneFlags &= ~0xF8000000u;  // no time lines: both pictures share one background
    tvtest::Surface bare(1000, 30), drawn(1000, 30);
    MarkerBar_Draw(&view, bar, bare.dc, nullptr);
    const std::vector<DWORD> background(bare.bits, bare.bits + 1000 * 30);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 20000, 0, 0, 0, "", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 40000, 20000, 0, KWMARKER_REGION, "", nullptr, nullptr), S_OK);
    MarkerBar_Draw(&view, bar, drawn.dc, nullptr);
    const int cw = TrackView_UIFontMetrics(110).tmAveCharWidth + 3;
    struct Cell {
        const char* what;
        int x, shape, colour;
    } const cells[] = {{"marker", 300, 1, 130}, {"region start", 500, 1, 131}, {"region end", 700 - cw, 0, 131}};
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.what);
        const RECT r = {c.x, 1, c.x + cw, 23};
        KwMarker_Create(bare.dc, &r, c.shape, KwGetUIColor(c.colour), static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
        int kept = 0, glyph = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                ASSERT_EQ(drawn.At(x, y), bare.At(x, y)) << x << "," << y;
                (drawn.bits[y * 1000 + x] == background[y * 1000 + x] ? kept : glyph)++;
            }
        EXPECT_GT(kept, 0);
        EXPECT_GT(glyph, cw);
    }
}

TEST_F(MarkerBars, NumbersFillTheFirstGapAndStopAfterTen) {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 1000 * (i + 1), 0, 0, "", nullptr), S_OK);
    _kwtrelmarker* eleventh = nullptr;
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 50000, 0, 0, "", &eleventh), S_OK);
    EXPECT_EQ(eleventh->number, 0u);
    ASSERT_EQ(MarkerBar_DeleteMarker(&view, bar, 10), S_OK);  // the unnumbered one
    ASSERT_EQ(MarkerBar_DeleteMarker(&view, bar, 2), S_OK);   // marker 3
    EXPECT_EQ(MarkerBar_NextMarkerNumber(p->markers), 3u);
    // The same marker twice is one marker.
    EXPECT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 1000, 0, 0, "", nullptr), S_FALSE);
}

TEST_F(MarkerBars, InsertRenameAndMoveAreOneUndoStepEach) {
    const DWORD before = Steps();
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 20000, 0, 0, "Verse", nullptr), S_OK);
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 1, -1, 60000, -10000, 0, "Intro", nullptr), S_OK);  // turned round
    EXPECT_EQ(Steps(), before + 2);
    const std::vector<Mark> inserted = {{20000, 0, "Verse"}, {50000, 10000, "Intro"}};
    ASSERT_EQ(Marks(), inserted);
    ASSERT_EQ(MarkerBar_RenameMarker(&view, bar, 0, "A much longer name than the marker had before"), S_OK);
    EXPECT_EQ(Steps(), before + 3);
    // Drag the marker's flag from 20,000 (x 300) by 150 pixels: one step however many moves.
    Paint();  // the flags' x
    const DWORD hit = MarkerBar_HitTest(&view, bar, 302, 8) & 0xFF;
    ASSERT_EQ(hit, KWBAR_HIT_FLAG);
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, At(302, 8));
    for (int x = 310; x <= 452; x += 20) MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, At(x, 8));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, At(452, 8));
    EXPECT_EQ(Steps(), before + 4);
    const std::vector<Mark> moved = {{35000, 0, "A much longer name than the marker had before"}, {50000, 10000, "Intro"}};
    EXPECT_EQ(Marks(), moved);
    // Each undo takes back exactly one edit.
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    const std::vector<Mark> renamed = {{20000, 0, "A much longer name than the marker had before"}, {50000, 10000, "Intro"}};
    EXPECT_EQ(Marks(), renamed);
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(Marks(), inserted);
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_TRUE(Marks().empty());
}

// The command marker dialog as the user fills it: each call takes the next answer (a code
// and, on OK, the fields typed) and records what the dialog was opened with.
struct DialogAnswer {
    HRESULT code;
    const char* name;
    LONGLONG position;
    std::string type, parameter;
};
std::vector<DialogAnswer> g_answers;
std::vector<CommandMarkerFields> g_opened;
HRESULT FakeCommandDialog(HWND, CommandMarkerFields* f) {
    g_opened.push_back(*f);
    if (g_answers.empty()) return E_ABORT;
    const DialogAnswer a = g_answers.front();
    g_answers.erase(g_answers.begin());
    if (a.code != S_OK) return a.code;
    std::snprintf(f->name, sizeof f->name, "%s", a.name);
    f->position = a.position;
    std::snprintf(f->type, sizeof f->type, "%s", a.type.c_str());
    std::snprintf(f->parameter, sizeof f->parameter, "%s", a.parameter.c_str());
    return S_OK;
}

// Command markers go through their dialog: a new one starts as a "URL" at the position; a
// command too long for its label shows message 1118 and opens the dialog again; a cancel adds
// nothing. Editing stores the name, position and command in one step, sorted, undone exactly;
// the command bar's insert command and edit command reach the same operations.
TEST_F(MarkerBars, CommandMarkersAreInsertedAndEditedThroughTheirDialog) {
    TrackViewPane* commands = view.panes[12];
    ASSERT_NE(commands, nullptr);
    ASSERT_EQ(MarkerBar_Kind(commands), 3);
    static int shown = 0;
    shown = 0;
    KwMsgBoxSetAppData(nullptr, nullptr, "markerbar");
    ASSERT_TRUE(KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) -> int { return ++shown, IDOK; },
                                nullptr));
    MarkerBar_InstallCommandDialog(FakeCommandDialog);
    g_opened.clear();
    tKWLIST* list = Project_GetCommandMarkers(p);
    auto command = [&](LONG i) {
        char type[2049] = "", parameter[1024] = "";
        MarkerBar_ParseMarkerLabel(type, sizeof type, parameter, sizeof parameter, Marker_GetComment(Marker_Get(list, i)));
        return std::string(type) + "|" + parameter;
    };
    const DWORD before = Steps();

    // Cancelled: nothing, no step.
    g_answers = {{E_ABORT, "", 0, "", ""}};
    EXPECT_EQ(MarkerBar_InsertCommand(&view, commands, 30000, "c"), E_ABORT);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_STREQ(g_opened[0].type, "URL");
    EXPECT_EQ(g_opened[0].position, 30000);
    EXPECT_EQ(list->nItems, 0);
    EXPECT_EQ(Steps(), before);

    // Too long a type (every colon doubles): the message, the dialog again, then the command.
    const std::string tooLong(2040, ':');
    g_answers = {{S_OK, "Open", 30000, tooLong, "x"}, {S_OK, "Open", 30000, "URL", "http://example.test/a:b"}};
    EXPECT_EQ(MarkerBar_InsertCommand(&view, commands, 30000, "c"), S_OK);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(list->nItems, 1);
    EXPECT_EQ(command(0), "URL|http://example.test/a:b");
    EXPECT_EQ(Steps(), before + 1);
    ASSERT_EQ(MarkerBar_InsertMarker(&view, commands, 0, -1, 50000, 0, 0, "Later", nullptr), S_OK);

    // Edited past the later marker: name, position and command in one step, the list sorted.
    g_opened.clear();
    g_answers = {{S_OK, "Cue", 70000, "Text:Type", "hello"}};
    EXPECT_EQ(MarkerBar_EditCommand(&view, commands, 0), S_OK);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_STREQ(g_opened[0].name, "Open");
    EXPECT_STREQ(g_opened[0].parameter, "http://example.test/a:b");
    EXPECT_EQ(Marks(list), (std::vector<Mark>{{50000, 0, "Later"}, {70000, 0, "Cue"}}));
    EXPECT_EQ(command(1), "Text:Type|hello");
    EXPECT_EQ(Steps(), before + 3);
    // The same fields again change nothing and leave no step.
    g_answers = {{S_OK, "Cue", 70000, "Text:Type", "hello"}};
    EXPECT_EQ(MarkerBar_EditCommand(&view, commands, 1), S_FALSE);
    EXPECT_EQ(Steps(), before + 3);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(Marks(list), (std::vector<Mark>{{30000, 0, "Open"}, {50000, 0, "Later"}}));
    EXPECT_EQ(command(0), "URL|http://example.test/a:b");

    // The bar's commands: insert at the cursor, edit the marker given.
    view.cursor = 10000;
    g_answers = {{S_OK, "First", 10000, "URL", "p"}};
    MarkerBar_OnCommand(&view, commands, 41304, nullptr, nullptr);
    EXPECT_EQ(Marks(list).front(), (Mark{10000, 0, "First"}));
    g_answers = {{S_OK, "Renamed", 10000, "URL", "p"}};
    MarkerBar_OnCommand(&view, commands, 42880, nullptr, Marker_Get(list, 0));
    EXPECT_EQ(Marks(list).front(), (Mark{10000, 0, "Renamed"}));
    // Without a dialog installed nothing can be made.
    MarkerBar_InstallCommandDialog(nullptr);
    EXPECT_EQ(MarkerBar_InsertCommand(&view, commands, 90000, ""), E_NOTIMPL);
    KwMsgBoxSetHook(nullptr, nullptr);
}

TEST_F(MarkerBars, CancelledDragLeavesNoStep) {
    ASSERT_EQ(MarkerBar_InsertMarker(&view, bar, 0, -1, 20000, 0, 0, "m", nullptr), S_OK);
    const DWORD before = Steps();
    Paint();
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, At(302, 8));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, At(402, 8));
    EXPECT_EQ(Marks()[0].position, 30000);
    MarkerBar_OnMouse(&view, bar, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(Marks()[0].position, 20000);
    EXPECT_EQ(Steps(), before);
}

TEST_F(MarkerBars, InsertingAndDeletingTimeShiftsMarkersAndRegions) {
    struct Case {
        const char* name;
        int insert;
        LONGLONG a, c;
        std::vector<Mark> before, after;
    } cases[] = {
        {"a marker at the point stays, later ones move", 1, 1000, 500,
         {{1000, 0, "m"}, {1200, 0, "n"}}, {{1000, 0, "m"}, {1700, 0, "n"}}},
        {"a region starting at the point grows", 1, 1000, 500, {{1000, 300, "r"}}, {{1000, 800, "r"}}},
        {"a region ending at the point stays", 1, 1000, 500, {{800, 200, "r"}}, {{800, 200, "r"}}},
        {"a region after the point moves", 1, 1000, 500, {{1100, 100, "r"}}, {{1600, 100, "r"}}},
        {"deleting exactly a region leaves it empty at the point", 0, 1000, 500, {{1000, 500, "r"}}, {{1000, 0, "r"}}},
        {"deleting inside a region shortens it", 0, 1000, 500, {{800, 1000, "r"}}, {{800, 500, "r"}}},
        {"a region inside the deleted time goes", 0, 1000, 500, {{1100, 100, "r"}}, {}},
        {"a region ending inside ends at the point", 0, 1000, 500, {{800, 400, "r"}}, {{800, 200, "r"}}},
        {"a region starting inside starts at the point", 0, 1000, 500, {{1200, 600, "r"}}, {{1000, 300, "r"}}},
        {"markers inside go, at the point stay, after move back", 0, 1000, 500,
         {{1000, 0, "a"}, {1200, 0, "b"}, {1500, 0, "c"}}, {{1000, 0, "a"}, {1000, 0, "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (p->markers->nItems) Marker_Delete(p->markers, 0);
        for (const Mark& m : c.before)
            ASSERT_EQ(Marker_Insert(p->markers, -1, m.position, m.length, 0, m.length ? KWMARKER_REGION : 0, m.name.c_str(),
                                    nullptr, nullptr),
                      S_OK);
        MarkerBar_ShiftMarkers(&view, c.a, c.c, c.insert, 0);
        EXPECT_EQ(Marks(), c.after);
    }
    // Tempo changes after the point follow; one exactly at a deleted range's end goes.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 1500, 400000, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 3000, 300000, 0, 0), S_OK);
    MarkerBar_ShiftMarkers(&view, 1000, 500, 0, 0);
    ASSERT_EQ(TempoMap_GetChangeCount(&p->tempoMap), 1);
    EXPECT_EQ(TempoMap_GetChange(&p->tempoMap, 0)->tick, 2500);
}

TEST_F(MarkerBars, LoopStripDragsWithTheSelectionFollowing) {
    view.loopFollowsSelection = 2;
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    view.loopStart = 10000;
    view.loopLength = 20000;
    Paint();
    EXPECT_EQ(view.loopBand[0], 200);
    EXPECT_EQ(view.loopBand[1], 400);
    // The body moves the region whole by 50 pixels; the selection follows it.
    EXPECT_EQ(MarkerBar_HitTest(&view, bar, 300, 20) & 0xFF, KWBAR_HIT_LOOP);
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, At(300, 20));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, At(330, 20));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, At(350, 20));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, At(350, 20));
    EXPECT_EQ(view.loopStart, 15000);
    EXPECT_EQ(view.loopLength, 20000);
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&view, &s, &n);
    EXPECT_EQ(s, 15000);
    EXPECT_EQ(n, 20000);
    // The end handle: the selection ends up reversed (the cursor at its end).
    Paint();
    EXPECT_EQ(MarkerBar_HitTest(&view, bar, 449, 20) & 0xFF, KWBAR_HIT_LOOPEND);
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONDOWN, MK_LBUTTON, At(449, 20));
    MarkerBar_OnMouse(&view, bar, WM_MOUSEMOVE, MK_LBUTTON, At(499, 20));
    MarkerBar_OnMouse(&view, bar, WM_LBUTTONUP, 0, At(499, 20));
    EXPECT_EQ(view.loopStart, 15000);
    EXPECT_EQ(view.loopLength, 25000);
    EXPECT_EQ(view.cursor, 40000);
    EXPECT_EQ(view.selLength, -25000);
}

}  // namespace
