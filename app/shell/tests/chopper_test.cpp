// The Chopper in the real frame, headless, over a 4-second loop of 8 beats at 120 BPM: it follows
// the main view's focus track, inserts musical lengths at the main cursor and moves the cursor
// on by its arrow (each insert one "Add Event" step), inserts the whole media without a
// selection, moves only the cursor with Ctrl+Comma, keeps shifted selections inside the media,
// links the arrow to the selection (the arrow bar's drags change both), drops a track that
// leaves the project, opens on an event's media range and plans its preview; its selection
// dragged onto the main view becomes an event there; its two menus
// come from the resources. Its other commands (copy, the editors, the grid, the markers, Show
// Event), the save of the selection through its dialog and the preview heard through the
// virtual sound card.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/project/document/projmedia.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/enginecb.h"
#include "app/render/loopinfo.h"
#include "app/chrome/menus.h"
#include "app/shell/apputil.h"
#include "app/chopper/chopper.h"
#include "app/shell/shell.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackview/tests/seenmenu.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvinsertarrow.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvsnap.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commdlg.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/tools.h"

namespace {

using mainviewtest::kBeat;
using mainviewtest::MainView;

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kMeasure = 4 * kBeat;

class Chopper : public MainView {
protected:
    void SetUp() override {
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // loop.wav: 4 s of 16-bit stereo at 44.1 kHz holding 8 beats (120 BPM), a pluck on each beat.
        const std::string path = dir_ + "/loop.wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 0.5 pluck C3 pluck E3 repeat 7"));
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &media, 0, nullptr), S_OK);
        tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 60, 0x8000, 0.0f, 8, 4, 4, 120.0f};
        ASSERT_EQ(Media_SaveLoopInfo(media, &head, nullptr), S_OK);
        MediaPool_Release(MediaPool_GetGlobal(), media, TRUE);
        ASSERT_EQ(Project_CreateTrack(&loop, p, KWTRACK_AUDIO, -1, "Loop"), S_OK);
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        ASSERT_EQ(Cmd_ReplaceTrackMedia(loop, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        Focus(loop);
        Chopper_SetArrowFollowsSelection(FALSE);
        pane = Chopper_ShowPane(g_app.context, FALSE);
        ASSERT_NE(pane, nullptr);
        kwtest::PumpMessages();
        chop = Chopper_GetView();
        ASSERT_NE(chop, nullptr);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        if (g_app.context) Chopper_ShowPane(g_app.context, TRUE);
        MainView::TearDown();
    }
    void Focus(tKWTRACK* t) {
        TrackList_SelectTrack(view, Project_FindTrackIndex(p, t), 0, TRUE);
        Chopper_OnUiChange(0x20, 0);
        kwtest::PumpMessages();
    }
    // A key pressed in the Chopper's view with the modifiers held.
    void Key(WPARAM vk, bool ctrl = false, bool shift = false) {
        if (ctrl) kwplat::WinInjectKey(VK_CONTROL, true, time_ += 5);
        if (shift) kwplat::WinInjectKey(VK_SHIFT, true, time_ += 5);
        kwtest::PumpMessages();
        SendMessageA(chop->hwnd, WM_KEYDOWN, vk, 1);
        if (shift) kwplat::WinInjectKey(VK_SHIFT, false, time_ += 5);
        if (ctrl) kwplat::WinInjectKey(VK_CONTROL, false, time_ += 5);
        kwtest::PumpMessages();
    }
    DWORD time_ = 1000;
    struct Span {
        LONGLONG start, length, offset;
        bool operator==(const Span& o) const { return start == o.start && length == o.length && offset == o.offset; }
    };
    std::vector<Span> Events(tKWTRACK* t) {
        std::vector<Span> out;
        for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
            const tKWEVENT* e = Track_GetEvent(t, i);
            out.push_back({e->start, e->length, e->mediaOffset});
        }
        return out;
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    // The second second selected, a half-second arrow, the whole media in view, painted.
    void ShowArrowOverTheSecondSecond() {
        Chopper_SetSelection(kSecond, kSecond);
        Chopper_SetArrowLength(kSecond / 2);
        TrackView_SetScrollPosition(chop, 0, 4 * kSecond, 1);
        InvalidateRect(pane->window, nullptr, TRUE);
        UpdateWindow(pane->window);
        InvalidateRect(chop->hwnd, nullptr, FALSE);
        UpdateWindow(chop->hwnd);
        kwtest::PumpMessages();
    }
    std::string RecordName(LONG i) {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, i, name, sizeof name);
        return name;
    }
    LONGLONG SelStart() {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(chop, &s, &n);
        return s;
    }
    LONGLONG SelLength() {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(chop, &s, &n);
        return n;
    }
    tKWTRACK* loop = nullptr;
    PaneRecord* pane = nullptr;
    TrackViewWnd* chop = nullptr;
};

// Check F: link off, a measure selected (50712), a quarter-note arrow (50727); two inserts at 0
// leave [0, 24,576) and [24,576, 122,880), both from the media's start, the cursor at 49,152, in
// two "Add Event" steps. Without a selection the whole media goes in and the cursor moves by its
// length; Ctrl+Comma moves only the cursor, back by the arrow.
TEST_F(Chopper, InsertsMusicalLengthsAtTheMainCursorAndMovesItByTheArrow) {
    EXPECT_EQ(Chopper_GetTrack(), loop);
    EXPECT_DOUBLE_EQ(Chopper_ViewTempo(), 120.0);
    EXPECT_EQ(Chopper_MediaEnd(), 4 * kSecond);
    EXPECT_STREQ(Chopper_PlaceholderText(), "");

    SendMessageA(pane->window, WM_COMMAND, 50712, 0);
    SendMessageA(pane->window, WM_COMMAND, 50727, 0);
    EXPECT_EQ(SelStart(), 0);
    EXPECT_EQ(SelLength(), 2 * kSecond);
    EXPECT_EQ(Chopper_GetArrowLength(), kSecond / 2);
    // The main view's insert fields carry both lengths in ticks.
    EXPECT_EQ(TrackView_GetInsertArrow()->arrowTicks, kBeat);
    EXPECT_EQ(TrackView_GetInsertArrow()->selectionTicks, kMeasure);

    TrackView_SetSelection(view, 0, 0, 0);
    SendMessageA(pane->window, WM_COMMAND, kChopCmdInsert, 0);  // the toolbar's Insert
    EXPECT_EQ(TrackView_GetCursor(view), kBeat);
    Key('A');  // the key of the same command
    EXPECT_EQ(Events(loop), (std::vector<Span>{{0, kBeat, 0}, {kBeat, kMeasure, 0}}));
    EXPECT_EQ(TrackView_GetCursor(view), 2 * kBeat);
    ASSERT_EQ(Records(), 2u);
    EXPECT_EQ(RecordName(0), "Add Event");
    EXPECT_EQ(RecordName(1), "Add Event");

    // Without a selection: the whole media (8 beats), the cursor moved on by its length.
    Chopper_SetSelection(kSecond, 0);
    TrackView_SetSelection(view, 8 * kBeat, 0, 0);
    SendMessageA(pane->window, WM_COMMAND, kChopCmdInsert, 0);
    ASSERT_EQ(Track_GetEventCount(loop), 3);
    EXPECT_EQ(Events(loop)[2], (Span{8 * kBeat, 8 * kBeat, 0}));
    EXPECT_EQ(TrackView_GetCursor(view), 16 * kBeat);

    // Ctrl+Comma: the cursor goes back by the arrow, the track stays as it is; Ctrl+Period
    // forward again.
    Chopper_SetSelection(0, 2 * kSecond);
    const std::vector<Span> before = Events(loop);
    const DWORD records = Records();
    Key(VK_OEM_COMMA, true);
    EXPECT_EQ(TrackView_GetCursor(view), 15 * kBeat);
    EXPECT_EQ(Events(loop), before);
    EXPECT_EQ(Records(), records);
    Key(VK_OEM_PERIOD, true);
    EXPECT_EQ(TrackView_GetCursor(view), 16 * kBeat);

    // Shift+A inserts and moves back.
    Key('A', false, true);
    EXPECT_EQ(TrackView_GetCursor(view), 15 * kBeat);
    EXPECT_EQ(Events(loop).back(), (Span{16 * kBeat, kMeasure, 0}));
}

// The selection's and the arrow's commands, with the arrow unlinked and linked, and the media's
// ends: shifts never leave the media, lengths are kept inside it.
TEST_F(Chopper, SelectionAndArrowCommandsStayInsideTheMedia) {
    struct Case {
        const char* name;
        BOOL linked;
        LONGLONG selStart, selLength, arrow;
        std::vector<UINT> commands;
        LONGLONG wantStart, wantLength, wantArrow;
    };
    const LONGLONG half = kSecond / 2;
    const Case cases[] = {
        {"shift forward at the end", FALSE, 3 * kSecond, kSecond, half, {kChopCmdShiftForward}, 3 * kSecond, kSecond, half},
        {"shift forward inside", FALSE, kSecond, kSecond, half, {kChopCmdShiftForward}, 2 * kSecond, kSecond, half},
        {"shift back at the start", FALSE, half, kSecond, half, {kChopCmdShiftBack}, 0, kSecond, half},
        {"double near the end", FALSE, 3 * kSecond, half, half, {kChopCmdDoubleSelection}, 3 * kSecond, kSecond, half},
        {"double past the end", FALSE, 3 * kSecond, kSecond, half, {kChopCmdDoubleSelection}, 3 * kSecond, kSecond, half},
        {"halve", FALSE, 0, kSecond, half, {kChopCmdHalveSelection}, 0, half, half},
        {"arrow to the selection", FALSE, 0, kSecond, half, {kChopCmdArrowToSelection}, 0, kSecond, kSecond},
        {"double and halve the arrow", FALSE, 0, kSecond, half, {kChopCmdDoubleArrow, kChopCmdDoubleArrow, kChopCmdHalveArrow},
         0, kSecond, kSecond},
        {"move forward by the arrow", FALSE, 0, kSecond, half, {kChopCmdMoveForwardByArrow}, half, kSecond, half},
        {"move back by the arrow at 0", FALSE, 0, kSecond, half, {kChopCmdMoveBackByArrow}, 0, kSecond, half},
        {"linked: a length sets both", TRUE, 0, kSecond, kSecond, {50714}, 0, half, half},
        {"linked: the arrow's length sets both", TRUE, 0, kSecond, kSecond, {50725}, 0, 2 * kSecond, 2 * kSecond},
        {"linked: halving the selection halves the arrow", TRUE, 0, kSecond, kSecond, {kChopCmdHalveSelection}, 0, half,
         half},
        {"unlinked: the arrow's length leaves the selection", FALSE, 0, kSecond, kSecond, {50725}, 0, kSecond,
         2 * kSecond},
    };
    for (const Case& c : cases) {
        Chopper_SetArrowFollowsSelection(FALSE);
        Chopper_SetSelection(c.selStart, c.selLength);
        Chopper_SetArrowLength(c.arrow);
        Chopper_SetArrowFollowsSelection(c.linked);
        for (UINT command : c.commands) Chopper_RunCommand(command);
        EXPECT_EQ(SelStart(), c.wantStart) << c.name;
        EXPECT_EQ(SelLength(), c.wantLength) << c.name;
        EXPECT_EQ(Chopper_GetArrowLength(), c.wantArrow) << c.name;
    }
    Chopper_SetArrowFollowsSelection(FALSE);
}

// The arrow bar: hit codes at the arrow's ends and inside; dragging its end changes the arrow
// (and, linked, the selection's length), dragging its body moves the selection.
TEST_F(Chopper, TheArrowBarsDragsChangeTheArrowAndTheSelection) {
    TrackView_SetScrollPosition(chop, 0, 4 * kSecond, 1);
    Chopper_SetSelection(kSecond, kSecond);
    Chopper_SetArrowLength(kSecond / 2);
    TrackViewPane* bar = chop->panes[kChopperArrowBarPane];
    ASSERT_GT(bar->height, 0);
    const int y = (bar->rect.top + bar->rect.bottom) / 2;
    const int x0 = TrackView_TimeToX(chop, kSecond), x1 = TrackView_TimeToX(chop, kSecond + kSecond / 2);
    ASSERT_GT(x1 - x0, 20);
    const struct {
        int x;
        DWORD hit;
    } hits[] = {{x0, 1}, {x0 - 6, 1}, {x1, 3}, {x1 + 6, 3}, {(x0 + x1) / 2, 2}, {x0 - 7, 0}, {x1 + 7, 0}};
    for (const auto& h : hits) EXPECT_EQ(ChopperBars_ArrowHit(chop, h.x), h.hit) << h.x;
    EXPECT_EQ(TrackView_HitTest(chop, (x0 + x1) / 2, y) & 0xFFFF, 2u);

    auto drag = [&](int from, int to, WPARAM keys) {
        SendMessageA(chop->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(from, y));
        SendMessageA(chop->hwnd, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(from, y));
        SendMessageA(chop->hwnd, WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(to, y));
        SendMessageA(chop->hwnd, WM_LBUTTONUP, keys, MAKELPARAM(to, y));
    };
    const LONGLONG px = TrackView_PixelsToTime(chop, 1);
    // Unlinked: the end drag (Shift: unsnapped) changes only the arrow.
    drag(x1, x1 + 40, MK_SHIFT);
    EXPECT_NEAR(double(Chopper_GetArrowLength()), double(kSecond / 2 + 40 * px), double(px));
    EXPECT_EQ(SelLength(), kSecond);
    // Linked: the end drag changes the selection's length with it.
    Chopper_SetArrowFollowsSelection(TRUE);
    EXPECT_EQ(Chopper_GetArrowLength(), kSecond);
    const int end = TrackView_TimeToX(chop, 2 * kSecond);
    drag(end, end - 30, MK_SHIFT);
    EXPECT_EQ(SelLength(), Chopper_GetArrowLength());
    EXPECT_NEAR(double(SelLength()), double(kSecond - 30 * px), double(px));
    // The body moves the selection's start, never past media end less the arrow.
    drag((x0 + TrackView_TimeToX(chop, kSecond + SelLength())) / 2, 5000, MK_SHIFT);
    EXPECT_EQ(SelStart() + SelLength(), 4 * kSecond);
    Chopper_SetArrowFollowsSelection(FALSE);
}

// The selection dragged out of the Chopper with the mouse goes through the program's drop
// routing: dropped on the main view's lane of its track it becomes an event of that part of the
// media, in one step; a press that comes back inside the threshold only moves the cursor.
TEST_F(Chopper, TheSelectionDraggedOntoTheMainViewBecomesAnEvent) {
    TrackView_SetScrollPosition(chop, 0, 4 * kSecond, 1);
    Chopper_SetSelection(kSecond, kSecond);
    kwtest::PumpMessages();
    const TrackViewPane& area = chop->trackArea.pane;
    const int y = (area.rect.top + area.rect.bottom) / 2;
    const int inside = (TrackView_TimeToX(chop, kSecond) + TrackView_TimeToX(chop, 2 * kSecond)) / 2;
    ASSERT_EQ(ChopperBars_SelectionHit(chop, inside), 255u);
    // The loop's lane in the main view, at the start of the second measure, as a point of the
    // Chopper's view (the drag reports its points there).
    const LONG index = Project_FindTrackIndex(p, loop);
    const TrackViewPane& lanes = view->trackArea.pane;
    int laneY = -1;
    for (int at = lanes.rect.top; at < lanes.rect.bottom && laneY < 0; ++at)
        if (TrackView_TrackIndexAtY(view, at) == index) laneY = at + 8;
    if (laneY < 0) {
        TrackList_EnsureTrackVisible(view, index, FALSE);
        kwtest::PumpMessages();
        for (int at = lanes.rect.top; at < lanes.rect.bottom && laneY < 0; ++at)
            if (TrackView_TrackIndexAtY(view, at) == index) laneY = at + 8;
    }
    ASSERT_GE(laneY, 0);
    POINT drop{TrackView_TimeToX(view, kMeasure), laneY};
    ClientToScreen(view->hwnd, &drop);
    ScreenToClient(chop->hwnd, &drop);
    const auto before = Events(loop);
    const DWORD records = Records();

    SendMessageA(chop->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(inside, y));
    SendMessageA(chop->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inside, y));
    SendMessageA(chop->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(inside + 20, y + 20));
    SendMessageA(chop->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(drop.x, drop.y));
    SendMessageA(chop->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(drop.x, drop.y));
    kwtest::PumpMessages();
    const auto after = Events(loop);
    ASSERT_EQ(after.size(), before.size() + 1);
    const auto added = std::find_if(after.begin(), after.end(), [&](const Span& e) {
        return std::find(before.begin(), before.end(), e) == before.end();
    });
    ASSERT_NE(added, after.end());
    EXPECT_EQ(added->offset, kSecond);
    EXPECT_EQ(added->length, Chopper_TimeToTicks(kSecond));
    EXPECT_EQ(Records(), records + 1);
    EXPECT_EQ(g_app.context->dragSourcePane, 0);
    EXPECT_EQ(GetCapture(), nullptr);

    // A press inside the selection that never leaves the threshold is a click: no drag, no event.
    SendMessageA(chop->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inside, y));
    SendMessageA(chop->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(inside + 1, y));
    SendMessageA(chop->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(inside + 1, y));
    kwtest::PumpMessages();
    EXPECT_EQ(Events(loop).size(), after.size());
    EXPECT_EQ(Records(), records + 1);
}

// The selection in the track area: hit codes of its edges and inside, as the drag-out and the
// cursors read them.
TEST_F(Chopper, TrackAreaHitCodesOfTheSelection) {
    TrackView_SetScrollPosition(chop, 0, 4 * kSecond, 1);
    Chopper_SetSelection(kSecond, kSecond);
    const int x0 = TrackView_TimeToX(chop, kSecond), x1 = TrackView_TimeToX(chop, 2 * kSecond);
    const struct {
        int x;
        DWORD hit;
    } hits[] = {{x0, 253}, {x0 + 4, 253}, {x1, 254}, {x1 - 4, 254}, {(x0 + x1) / 2, 255}, {x0 - 5, 0}, {x1 + 5, 0}};
    for (const auto& h : hits) EXPECT_EQ(ChopperBars_SelectionHit(chop, h.x), h.hit) << h.x;
    Chopper_SetSelection(kSecond, 0);
    EXPECT_EQ(ChopperBars_SelectionHit(chop, x0), 0u);
}

// The arrow bar's menu (958) and the track area's context menu (959) are the program's
// resources: the arrow's length checked; copy, zoom and the new file greyed without a
// selection; the snap and grid menus with the Chopper's grid checked; the editors under their
// names. The item chosen runs as the Chopper's command.
TEST_F(Chopper, ItsMenusComeFromTheResources) {
    using tvtest::g_choose;
    using tvtest::g_seen;
    const TrackViewMenuServices* shell = TrackView_GetMenuServices();
    const TrackViewMenuServices seeing{App_LoadPopupMenu, tvtest::SeeMenu};
    TrackView_SetMenuServices(&seeing);
    TrackView_SetScrollPosition(chop, 0, 4 * kSecond, 1);
    Chopper_SetSelection(kSecond, 0);
    Chopper_SetArrowLength(Chopper_TicksToTime(24576));
    auto rightClick = [&](const RECT& r, int x) {
        const int y = (r.top + r.bottom) / 2;
        g_seen.shown = 0;
        TrackView_UpdateHoverAt(chop, x, y);
        SendMessageA(chop->hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
        SendMessageA(chop->hwnd, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
        kwtest::PumpMessages();
        return g_seen.shown == 1;
    };
    const RECT bar = chop->panes[kChopperArrowBarPane]->rect;
    const RECT area = chop->trackArea.pane.rect;
    const int away = TrackView_TimeToX(chop, 3 * kSecond);

    g_choose = 50729;  // eighth note
    ASSERT_TRUE(rightClick(bar, away));
    for (UINT id = 50725; id <= 50736; ++id) {
        ASSERT_TRUE(g_seen.Has(id)) << id;
        EXPECT_EQ(g_seen.Checked(id), id == 50727) << id;
    }
    EXPECT_EQ(g_seen.Text(50725), "&Measure");
    EXPECT_TRUE(g_seen.Has(50739));
    EXPECT_EQ(g_seen.items.size(), 13u);
    EXPECT_EQ(Chopper_GetArrowLength(), Chopper_TicksToTime(12288));

    g_choose = 0;
    std::snprintf(Prefs_Get()->editor2Name, sizeof Prefs_Get()->editor2Name, "Wave Tool");
    const bool shown = rightClick(area, away);
    Prefs_Get()->editor2Name[0] = 0;
    ASSERT_TRUE(shown);
    for (UINT id : {40204u, 40404u, 50876u}) EXPECT_TRUE(g_seen.Greyed(id)) << id;
    for (UINT id : {40503u, 40504u, 40515u, 40517u, 40528u, 40141u, 40143u}) EXPECT_TRUE(g_seen.Has(id)) << id;
    EXPECT_EQ(g_seen.Text(40142), "Edit in Wave Tool");

    // With a selection: enabled; a grid choice is the Chopper's, checked when the menu shows again.
    Chopper_SetSelection(kSecond, kSecond);
    g_choose = 40521;  // eighth notes
    ASSERT_TRUE(rightClick(area, TrackView_TimeToX(chop, kSecond + kSecond / 2)));
    for (UINT id : {40204u, 40404u, 50876u}) EXPECT_FALSE(g_seen.Greyed(id)) << id;
    EXPECT_EQ(Chopper_GetGridChoice(), MarkerBar_GridRows()[40521 - 40510].value);
    g_choose = 0;
    ASSERT_TRUE(rightClick(area, TrackView_TimeToX(chop, kSecond + kSecond / 2)));
    EXPECT_TRUE(g_seen.Checked(40521));
    EXPECT_FALSE(g_seen.Checked(40519));
    TrackView_SetMenuServices(shell);
}

// Without a track nothing is inserted, saved or moved; the placeholder tells why.
TEST_F(Chopper, WithoutATrackNothingHappens) {
    char path[260] = "x";
    Chopper_SetSelection(0, 0);
    EXPECT_EQ(Chopper_SaveSelectionAsFile(path, sizeof path), E_FAIL);  // an empty selection
    EXPECT_STREQ(path, "");

    Chopper_SetTrack(nullptr);
    EXPECT_STREQ(Chopper_PlaceholderText(), "No Track Selected");
    TrackView_SetSelection(view, 3 * kBeat, 0, 0);
    const LONG events = Track_GetEventCount(tracks[0]);
    for (UINT command : {kChopCmdInsert, kChopCmdCursorRight, kChopCmdCursorLeft, 40204u})
        SendMessageA(pane->window, WM_COMMAND, command, 0);
    EXPECT_EQ(TrackView_GetCursor(view), 3 * kBeat);
    EXPECT_EQ(Track_GetEventCount(tracks[0]), events);
    EXPECT_EQ(Chopper_SaveSelectionAsFile(path, sizeof path), E_FAIL);
    EXPECT_EQ(Records(), 0u);
}

// A deleted track is dropped by the next change broadcast, and the next focus track shown.
TEST_F(Chopper, ATrackThatLeavesTheProjectIsDropped) {
    Chopper_CheckTargetTrack(p);
    EXPECT_EQ(Chopper_GetTrack(), loop);
    Chopper_CheckTargetTrack(nullptr);
    EXPECT_EQ(Chopper_GetTrack(), nullptr);
    Focus(tracks[1]);
    EXPECT_EQ(Chopper_GetTrack(), tracks[1]);
}

// Opening on an event: its track becomes the focus track, its media range the selection.
TEST_F(Chopper, ShowEventSelectsTheEventsMediaRange) {
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, loop, 4 * kBeat, 2 * kBeat, kSecond, FALSE), S_OK);
    Focus(tracks[0]);
    ASSERT_EQ(Chopper_GetTrack(), tracks[0]);
    Chopper_ShowEvent(e);
    EXPECT_EQ(Chopper_GetTrack(), loop);
    EXPECT_EQ(TrackView_GetFocusTrack(view), Project_FindTrackIndex(p, loop));
    EXPECT_EQ(SelStart(), kSecond);
    EXPECT_EQ(SelLength(), kSecond);
}

// The selection saved through the "Chop to New Track" dialog: OK writes the chosen name in the
// chosen type, Cancel writes nothing and leaves no placeholder, an existing file is replaced
// only when the user says so, and a file the project plays from is never written over.
TEST_F(Chopper, SavingTheSelectionAsksForTheFileAndItsType) {
    const std::string folder = dir_ + "/chops";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    Project_SetRecordFolder(p, (folder + "/").c_str());
    Chopper_SetSelection(kSecond, kSecond);
    const std::string old = folder + "/old.wav";
    const std::string media = dir_ + "/loop.wav";
    auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    auto files = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Steps inside the dialog: a name typed (none: the proposal), a type picked by the list.
    auto typeName = [](const char* name) {
        return [name] {
            HWND d = GetActiveWindow();
            SetDlgItemTextA(d, edt1, name);
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        };
    };
    const std::string proposed = "loop - Chopped (1.3 - 2.1) 1.wav";
    struct Case {
        const char* what;
        std::vector<cdtest::Step> steps;
        int answer;  // the message boxes' answer (0: their default)
        HRESULT want;
        std::string path;                // the written file, in the folder ("" none)
        std::string magic;               // its first bytes
        std::vector<std::string> after;  // the folder afterwards
    } cases[] = {
        {"the proposal", {[] { cdtest::Keys({VK_RETURN}); }}, 0, S_OK, proposed, "RIFF", {proposed}},
        {"cancelled", {[] { cdtest::Keys({VK_ESCAPE}); }}, 0, 1, "", "", {proposed}},
        {"AIFF from the list",
         {[] {
              SetFocus(GetDlgItem(GetActiveWindow(), cmb1));
              cdtest::Keys({VK_DOWN, VK_DOWN});
          },
          typeName("cut")},
         0, S_OK, "cut.aif", "FORM", {"cut.aif", proposed}},
        {"an existing file kept", {typeName("old.wav"), [] { cdtest::Keys({VK_ESCAPE}); }}, 0, 1, "", "",
         {"cut.aif", proposed, "old.wav"}},
        {"an existing file replaced", {typeName("old.wav")}, IDYES, S_OK, "old.wav", "RIFF",
         {"cut.aif", proposed, "old.wav"}},
        {"the project's media refused", {typeName(media.c_str()), [] { cdtest::Keys({VK_ESCAPE}); }}, 0, 1, "", "",
         {"cut.aif", proposed, "old.wav"}},
    };
    static int answer = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "an existing file kept") {
            std::ofstream(old) << "x";
        }
        const std::string mediaBefore = contents(media);
        Chopper_SetSelection(kSecond, kSecond);
        // The program lets go of its media files while idle: the save opens them again, and the
        // Chopper keeps its selection meanwhile.
        ASSERT_EQ(Project_ReleaseMediaFiles(p), S_OK);
        kwtest::PumpMessages();
        shelltest::Boxes().clear();
        answer = c.answer;
        App_SetMsgBoxHook(
            [](void* d, HWND w, const char* text, const char* caption, unsigned flags) {
                const int r = shelltest::RecordBox(d, w, text, caption, flags);
                return answer ? answer : r;
            },
            nullptr);
        char path[4096] = "x";
        cdtest::Script(c.steps);
        EXPECT_EQ(Chopper_SaveSelectionAsFile(path, sizeof path), c.want);
        cdtest::StopScript();
        App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
        EXPECT_FALSE(cdtest::g_gaveUp);
        EXPECT_EQ(std::string(path), c.path.empty() ? "" : folder + "/" + c.path);
        if (!c.path.empty()) {
            EXPECT_EQ(contents(path).substr(0, 4), c.magic);
        }
        EXPECT_EQ(files(), c.after);
        EXPECT_EQ(contents(media), mediaBefore);
        if (std::string(c.what) == "an existing file kept") {
            EXPECT_EQ(contents(old), "x");
            ASSERT_EQ(shelltest::Boxes().size(), 1u);
            EXPECT_EQ(shelltest::Boxes()[0], "old.wav already exists.\nDo you want to replace it?");
        }
        if (std::string(c.what) == "the project's media refused") {
            EXPECT_EQ(shelltest::Boxes().size(), 1u);
        }
    }
    // A second of 16-bit stereo at 44.1 kHz, in both types.
    if (kwtest::HaveTool("soxi")) {
        for (const char* name : {"old.wav", "cut.aif"}) {
            EXPECT_EQ(kwtest::ToolOutput("soxi -s " + kwtest::Quote(folder + "/" + name)), "44100") << name;
        }
    }
}

// The preview through the virtual sound card: Play hands the track's audio stream to the
// engine, the card hears the media's own samples from the cursor, and Stop takes the stream
// out of the mixer client again (the engine lets go of its own hold at its stop).
class ChopperHeard : public Chopper {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card"));
        Chopper::SetUp();
    }
    void TearDown() override {
        Chopper::TearDown();
        VirtualAudio_Configure("");
    }
};

TEST_F(ChopperHeard, ThePreviewPlaysTheMediaAndItsStopLetsTheStreamGo) {
    // The media's samples, 16-bit stereo.
    const std::string raw = dir_ + "/loop.raw";
    ASSERT_TRUE(kwtest::RunTool("sox " + kwtest::Quote(dir_ + "/loop.wav") + " -t raw -e signed -b 16 " +
                                kwtest::Quote(raw)));
    std::string bytes;
    {
        std::ifstream in(raw, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        bytes = b.str();
    }
    std::vector<int16_t> media(bytes.size() / 2);
    std::memcpy(media.data(), bytes.data(), media.size() * 2);
    ASSERT_GT(media.size(), 2u * 44100);

    Chopper_SetSelection(0, 0);
    SendMessageA(pane->window, WM_COMMAND, 40301, 0);  // Play
    ASSERT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(256);
        return Transport_IsPreviewPlaying() != FALSE;
    }));
    tKWMIXERCLIENT* client = Engine_GetClientContext();
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client->previewStream, nullptr);
    // The card's clock moves on until it has played a good stretch of sound (the preview's chain
    // is built off the audio thread: the first blocks may be silent).
    auto heardFrames = [] {
        std::vector<char> c(VirtualAudio_ReadCapture(0, nullptr, 0));
        VirtualAudio_ReadCapture(0, c.data(), c.size());
        size_t i = 0;
        while (i < c.size() && c[i] == 0) ++i;
        return (c.size() - i) / 4;
    };
    for (int i = 0; i < 2000 && heardFrames() < 32768; ++i) {
        VirtualAudio_Advance(1024);
        kwtest::PumpMessages();
        Sleep(1);
    }
    // The pane while it previews, with a selection and its arrow bar, saved for a look.
    ShowArrowOverTheSecondSecond();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(pane->window, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/chopper_previewing.png", px, w, h));
    EXPECT_TRUE(Transport_IsPreviewPlaying());
    SendMessageA(pane->window, WM_COMMAND, 40302, 0);  // Stop
    EXPECT_TRUE(shelltest::PumpUntil([] { return !Transport_IsPreviewPlaying(); }));
    EXPECT_EQ(client->previewStream, nullptr);

    WAVEFORMATEX f{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&f));
    ASSERT_EQ(f.nChannels, 2);
    ASSERT_EQ(f.nSamplesPerSec, 44100u);
    std::vector<char> captured(VirtualAudio_ReadCapture(0, nullptr, 0));
    VirtualAudio_ReadCapture(0, captured.data(), captured.size());
    std::vector<float> heard;
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
        heard.resize(captured.size() / 4);
        std::memcpy(heard.data(), captured.data(), heard.size() * 4);
    } else {
        ASSERT_EQ(f.wBitsPerSample, 16);
        for (size_t i = 0; i + 1 < captured.size(); i += 2) {
            int16_t v = 0;
            std::memcpy(&v, &captured[i], 2);
            heard.push_back(v / 32768.0f);
        }
    }
    // The card plays silence until the preview's first block (the preview's position moves on
    // meanwhile); from there it plays the media's own samples, block after block.
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0.0f) ++first;
    first -= first % 2;
    ASSERT_LT(first + 4 * 8192, heard.size()) << "the preview was silent";
    const float* at = heard.data() + first + 2 * 1024;
    auto matches = [&](size_t from, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (std::fabs(at[i] - media[from + i] / 32768.0f) > 1e-4f) return false;
        return true;
    };
    size_t from = 0;
    while (from + 2 * 8192 < media.size() && !matches(from, 64)) from += 2;
    ASSERT_LT(from + 2 * 8192, media.size()) << "the card did not hear the media";
    EXPECT_TRUE(matches(from, 2 * 8192));
}

// Copy (40204) puts the selection on the main view's clipboard as one event item (kind 49) that
// pastes at the main cursor as the selected media range; without a selection nothing is copied.
TEST_F(Chopper, CopyPutsTheSelectionOnTheClipboardAsAnEvent) {
    Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper = 1;
    TvEdit_FreeClipList(view->clipList);
    Chopper_SetSelection(0, 0);
    Chopper_RunCommand(40204);
    EXPECT_EQ(view->clipList->nItems, 0);

    Chopper_SetSelection(kSecond, kSecond);
    Chopper_RunCommand(40204);
    ASSERT_EQ(view->clipList->nItems, 2);
    const auto* header = static_cast<const ClipHeader*>(KwList_Word(view->clipList, 0));
    const auto* item = static_cast<const ClipItem*>(KwList_Word(view->clipList, 1));
    EXPECT_EQ(header->kind, KWCLIP_HEADER);
    EXPECT_EQ(header->itemCount, 1);
    EXPECT_EQ(header->length, 2 * kBeat);
    EXPECT_EQ(item->kind, KWCLIP_EVENT);
    EXPECT_EQ(item->trackKind, LONG(KWTRACK_AUDIO));
    EXPECT_EQ(item->trackIndex, Project_FindTrackIndex(p, loop));
    EXPECT_EQ(item->length, 2 * kBeat);
    EXPECT_EQ(item->mediaOffset, kSecond);
    EXPECT_DOUBLE_EQ(item->rate, 1.0);
    EXPECT_FLOAT_EQ(item->fades.gain, 1.0f);
    EXPECT_EQ(item->fades.curveIn, 2);
    EXPECT_EQ(item->fades.curveOut, -2);
    EXPECT_NE(item->eventFlags & KWEVENT_FLAG_NEWSWITCH, 0u);
    EXPECT_EQ(item->nameSize, 0);  // the stream form carries names only for track items

    // Pasted at the main cursor on the Chopper's track.
    TrackList_SelectTrack(view, Project_FindTrackIndex(p, loop), 0, TRUE);
    TrackView_SetSelection(view, 8 * kBeat, 0, 0);
    SendMessageA(chop->hwnd, WM_PASTE, 0, 0);
    ASSERT_EQ(Track_GetEventCount(loop), 1);
    EXPECT_EQ(Events(loop)[0], (Span{8 * kBeat, 2 * kBeat, kSecond}));
    Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper = 0;
}

// The external editors: 40141 (and 40140) open the audio editor on the selection in sample
// frames, or on the whole file without one; 40142 and 40143 the two other programs; offline
// media opens nothing and says why.
TEST_F(Chopper, TheEditorCommandsOpenTheMediaOrSayItIsOffline) {
    struct Launch {
        std::string file;
        LONG program;
        LONGLONG start, length;
    };
    static std::vector<Launch> launched;
    App_SetEditorLauncher([](const char* file, LONG program, LONGLONG start, LONGLONG length) {
        launched.push_back({file, program, start, length});
        return S_OK;
    });
    const std::string file = loop->media->fileName;
    struct Case {
        UINT command;
        LONGLONG selStart, selLength;
        LONG program;
        LONGLONG start, length;
    } cases[] = {
        {40141, kSecond, kSecond / 2, 0, 44100, 22050},
        {40140, kSecond, kSecond / 2, 0, 44100, 22050},
        {40141, 0, 0, 0, 0, 0},
        {40142, kSecond, kSecond, 1, -1, -1},
        {40143, kSecond, kSecond, 2, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        launched.clear();
        Chopper_SetSelection(c.selStart, c.selLength);
        EXPECT_EQ(Chopper_RunCommand(c.command), 1);
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].file, file);
        EXPECT_EQ(launched[0].program, c.program);
        EXPECT_EQ(launched[0].start, c.start);
        EXPECT_EQ(launched[0].length, c.length);
    }
    // Offline: the message, no editor.
    launched.clear();
    shelltest::Boxes().clear();
    loop->media->flags |= KWMEDIA_OFFLINE;
    Chopper_RunCommand(40141);
    loop->media->flags &= ~KWMEDIA_OFFLINE;
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_EQ(shelltest::Boxes()[0], "Cannot open in sound editor, media is offline.");
    App_SetEditorLauncher(App_LaunchEditor);
}

// The grid choices (40515, 40517-40528) set the Chopper's grid and are kept for the next
// Chopper; 40516 is not the Chopper's.
TEST_F(Chopper, GridChoicesAreKeptForTheNextChopper) {
    EXPECT_EQ(Chopper_RunCommand(40516), 0);
    for (UINT command : {40517u, 40520u, 40528u, 40515u}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(Chopper_RunCommand(command), 1);
        const double unit = chop->gridUnit;
        EXPECT_DOUBLE_EQ(unit, TrackView_EffectiveGridUnit(chop, MarkerBar_GridRows()[command - 40510].value, nullptr));
        Chopper_ShowPane(g_app.context, TRUE);
        pane = Chopper_ShowPane(g_app.context, FALSE);
        ASSERT_NE(pane, nullptr);
        kwtest::PumpMessages();
        chop = Chopper_GetView();
        ASSERT_NE(chop, nullptr);
        EXPECT_DOUBLE_EQ(chop->gridUnit, unit);
    }
}

// The marker commands work on the track's own markers: a marker at the cursor (41304), a
// region over the selection (41307), those inside the selection removed (40956), all removed
// (40955).
TEST_F(Chopper, MarkerCommandsEditTheTracksOwnMarkers) {
    ASSERT_NE(loop->markers, nullptr);
    using Marks = std::vector<std::pair<LONGLONG, LONGLONG>>;
    auto positions = [&] {
        Marks out;
        for (LONG i = 0; i < loop->markers->nItems; ++i) {
            const auto* m = static_cast<const _kwtrelmarker*>(KwList_Word(loop->markers, i));
            out.push_back({m->position, m->length});
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    Prefs_Get()->promptMarkerNames = 0;
    TrackView_SetSelection(chop, 3 * kSecond, 0, KWSEL_NOHISTORY);
    Chopper_RunCommand(41304);
    Chopper_SetSelection(kSecond, kSecond);
    Chopper_RunCommand(41307);
    TrackView_SetSelection(chop, kSecond / 2, 0, KWSEL_NOHISTORY);
    Chopper_RunCommand(41304);
    EXPECT_EQ(positions(), (Marks{{kSecond / 2, 0}, {kSecond, kSecond}, {3 * kSecond, 0}}));
    Chopper_SetSelection(0, 2 * kSecond);
    Chopper_RunCommand(40956);
    EXPECT_EQ(positions(), (Marks{{3 * kSecond, 0}}));
    Chopper_RunCommand(40955);
    EXPECT_EQ(positions(), Marks{});
}

// Show Event on a MIDI event (its range at the track's own tempo) and on a one-shot event (its
// offset and length as time).
TEST_F(Chopper, ShowEventOnMidiAndOneShotEvents) {
    tKWTRACK* shot = nullptr;
    ASSERT_EQ(Project_CreateTrack(&shot, p, KWTRACK_AUDIO, -1, "Shot"), S_OK);
    tKWMEDIA* media = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, (dir_ + "/loop.wav").c_str(), &media, 0, nullptr), S_OK);
    ASSERT_EQ(Cmd_ReplaceTrackMedia(shot, media, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    tKWEVENT* oneShot = nullptr;
    ASSERT_EQ(Event_Create(&oneShot, p, shot, 0, kBeat, kSecond / 4, FALSE), S_OK);  // half a second
    ASSERT_NE(oneShot, nullptr);
    ASSERT_GT(Track_GetEventCount(tracks[2]), 0);
    struct Case {
        const char* what;
        tKWTRACK* track;
        tKWEVENT* event;
        LONGLONG start, length;
    } cases[] = {
        {"MIDI: 8 beats from the sequence's start", tracks[2], Track_GetEvent(tracks[2], 0), 0, 4 * kSecond},
        {"one-shot", shot, oneShot, kSecond / 4, kSecond / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Focus(loop);
        Chopper_ShowEvent(c.event);
        EXPECT_EQ(Chopper_GetTrack(), c.track);
        EXPECT_EQ(TrackView_GetFocusTrack(view), Project_FindTrackIndex(p, c.track));
        EXPECT_EQ(SelStart(), c.start);
        EXPECT_EQ(SelLength(), c.length);
    }
}

// Preview: where play starts and ends, the loop, and the scale to project time.
TEST(ChopperPreview, PlansStartEndLoopAndScale) {
    constexpr LONGLONG S = kSecond, end = 4 * kSecond;
    struct Case {
        const char* name;
        LONGLONG start, selStart, selLength, loopStart, loopLength;
        BOOL looping;
        double scale;
        ChopperPreviewPlan want;
    };
    const Case cases[] = {
        {"no selection: to the end", S, 0, 0, 0, 0, FALSE, 1.0, {S, end, 0, 0, FALSE, 1.0}},
        {"inside the selection: to its end", S, S / 2, S, 0, 0, FALSE, 1.0, {S, 3 * S / 2, 0, 0, FALSE, 1.0}},
        {"before the selection: to the end", 0, S, S, 0, 0, FALSE, 1.0, {0, end, 0, 0, FALSE, 1.0}},
        {"looping over the region", S, 0, 0, S, S, TRUE, 1.0, {S, 2 * S, S, S, TRUE, 1.0}},
        {"at the region's end: from its start", 2 * S, 0, 0, S, S, TRUE, 1.0, {S, 2 * S, S, S, TRUE, 1.0}},
        {"after the region: to the end unlooped", 3 * S, 0, 0, S, S, TRUE, 1.0, {3 * S, end, 0, 0, FALSE, 1.0}},
        {"a region under 10 ms: the whole media", S, 0, 0, S, 99999, TRUE, 1.0, {S, end, 0, end, TRUE, 1.0}},
        {"scaled by the tempo ratio", S, 0, 0, 0, 0, FALSE, 0.5, {S / 2, end / 2, 0, 0, FALSE, 0.5}},
    };
    for (const Case& c : cases) {
        const ChopperPreviewPlan got =
            Chopper_PlanPreview(c.start, c.selStart, c.selLength, c.loopStart, c.loopLength, c.looping, end, c.scale);
        EXPECT_EQ(got.start, c.want.start) << c.name;
        EXPECT_EQ(got.end, c.want.end) << c.name;
        EXPECT_EQ(got.loop, c.want.loop) << c.name;
        EXPECT_EQ(got.loopStart, c.want.loopStart) << c.name;
        EXPECT_EQ(got.loopLength, c.want.loopLength) << c.name;
        EXPECT_DOUBLE_EQ(got.scale, c.want.scale) << c.name;
    }
}

// The pane with its arrow bar over the loop: header, toolbar, rulers, the arrow from the
// selection's start, the waveform; saved for a look.
TEST_F(Chopper, ScreenshotOfThePaneWithItsArrowBar) {
    RECT rc{};
    GetClientRect(pane->window, &rc);
    ASSERT_GT(rc.right, 200);
    ShowArrowOverTheSecondSecond();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(chop->hwnd, px, w, h));
    // The arrow's shaft is drawn in black from the selection's start over half a second.
    TrackViewPane* bar = chop->panes[kChopperArrowBarPane];
    const int mid = (bar->rect.top + 2 + bar->rect.bottom - 2) / 2;
    const int x = TrackView_TimeToX(chop, kSecond + kSecond / 4);
    EXPECT_EQ(px[size_t(mid) * size_t(w) + size_t(x)] & 0xFFFFFF, 0u);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/chopper_view.png", px, w, h));
    std::vector<uint32_t> all;
    int fw = 0, fh = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(frame_, all, fw, fh));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/chopper_frame.png", all, fw, fh));
}

}  // namespace
