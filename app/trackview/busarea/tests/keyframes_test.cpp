// Surround pan keyframes in a track's strip: the hit test with overlapping markers, the first
// keyframe that never moves, a drag's limits at 0 and at the visible range's end, a Ctrl drag on
// the first keyframe that leaves no transaction open, a selection that moves as one with the
// envelope tool, a cancelled drag, the curve tips, the panner opened by a double click, and the
// right-button menus of a keyframe and of the strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/project/undo/undostore.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/trackview.h"
#include "app/trackview/busarea/keyframes.h"
#include "app/trackview/tests/onetrackview.h"
#include "app/trackview/tvkeyframes.h"
#include "app/trackview/tvmouse.h"
#include "platform/menu.h"

namespace {

EnvelopePoint Point(LONGLONG ticks, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = curve;
    p.flags = 1;  // a keyframe
    return p;
}

// 100 ticks a pixel from x 0; keyframes at 0, 10000, 10500 and 30000.
struct Keyframes : tvtest::OneTrackView {
    PanLaneOwner* lane = nullptr;

    void SetUp() override {
        OneTrackView::SetUp();
        if (HasFatalFailure()) return;
        view.trackArea.pane.rect = {0, 20, 800, 320};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
        view.visibleSpan = 80000;
        view.dragThreshold = 2;
        const std::vector<LONGLONG> times = {0, 10000, 10500, 30000};
        for (LONG id : {LONG(KWENV_ID_PAN), LONG(KWENV_ID_FRONTREAR), LONG(KWENV_ID_SMOOTHNESS)}) {
            float lo = 0, hi = 0, def = 0;
            ASSERT_TRUE(Envelope_GetStandardRange(id, &lo, &hi, &def));
            std::vector<EnvelopePoint> points;
            for (LONGLONG time : times) points.push_back(Point(time, def, 0));
            ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(points.size()),
                                      points.data()),
                      S_OK);
        }
        BusArea_InstallKeyframes();
        lane = TvEdit_TrackKeyframeLane(t);
        ASSERT_NE(lane, nullptr);
        Undo_Reset(Project_GetUndoStore(p));
    }
    std::vector<LONGLONG> Times() {
        std::vector<LONGLONG> times;
        for (LONG i = 0, n = Envelope_LaneGetPanPointCount(lane); i < n; ++i) {
            LONGLONG time = 0;
            Envelope_LaneGetPanPoint(lane, i, nullptr, &time, nullptr, nullptr, nullptr);
            times.push_back(time);
        }
        return times;
    }
    int X(LONGLONG ticks) { return static_cast<int>(ticks / 100); }
    // The strip's mouse, the press hit tested as the track area does.
    LRESULT Send(UINT msg, int x, WPARAM keys = 0) {
        return TvEdit_KeyframeMouse(&view, lane, nullptr, msg, keys, MAKELPARAM(x, 300));
    }
    void Press(int x, WPARAM keys = 0, UINT msg = WM_LBUTTONDOWN) {
        const LONG kind = TvEdit_KeyframeHitTestLane(&view, lane, x, 300);
        view.hitCode = 0x500 + static_cast<DWORD>(kind);
        EXPECT_EQ(Send(msg, x, keys), 1);
    }
    void Drag(int from, int to, WPARAM keys = MK_SHIFT) {
        Press(from, keys);
        Send(WM_MOUSEMOVE, to, keys);
        Send(WM_MOUSEMOVE, to, keys);
        Send(WM_LBUTTONUP, to, keys);
    }
    tKWUNDOSTORE* Store() { return Project_GetUndoStore(p); }
    void SelectKeyframes(std::vector<LONG> which) {
        Envelope* pan = Envelope_Find(&t->envelopes, KWENV_ID_PAN);
        ASSERT_NE(pan, nullptr);
        for (LONG i = 0; i < Envelope_GetPointCount(pan); ++i) Envelope_GetPoints(pan)[i].flags &= ~2u;
        for (LONG i : which) Envelope_GetPoints(pan)[i].flags |= 2u;
    }
};

// A point inside two markers' zones hits the later keyframe unless it lies exactly on the
// earlier one; a zone includes its start and not its end.
TEST_F(Keyframes, TheHitTestPrefersTheLaterOfOverlappingMarkers) {
    const LONGLONG h = TvEdit_EnvelopeLabelHalfSpan(&view, 1);
    ASSERT_GT(h, 500);  // the two middle markers overlap
    ASSERT_LT(h, 700);  // the zones below are 100-tick pixels inside and outside them
    struct Case {
        LONGLONG ticks;
        LONG kind;
        LONG index;
    };
    for (const Case& c : {Case{10000, 1, 1}, Case{10300, 1, 2}, Case{11000, 1, 2}, Case{20000, 2, -1},
                          Case{29400, 1, 3}, Case{30700, 2, -1}, Case{0, 1, 0}}) {
        view.hit.eventIndex = 99;
        const int x = static_cast<int>(c.ticks / 100);
        const LONGLONG at = TrackView_XToTime(&view, x);
        EXPECT_EQ(TvEdit_KeyframeHitTestLane(&view, lane, x, 300), c.kind) << c.ticks << " at " << at;
        EXPECT_EQ(view.hit.eventIndex, c.index) << c.ticks;
        EXPECT_EQ(view.hit.laneEnvelope, 0);
    }
}

TEST_F(Keyframes, DragsStopAtZeroAndAtTheVisibleEndAndTheFirstNeverMoves) {
    Drag(X(0), 700);
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 10000, 10500, 30000}));
    EXPECT_EQ(Store()->undo.recordCount, 0u);
    view.scrollStart = 0;
    view.visibleSpan = 60000;
    view.spanPixels = 800;  // 75 ticks a pixel now
    Drag(30000 / 75, 1200);  // far past the right edge
    EXPECT_EQ(Times().back(), 60000);
    Drag(60000 / 75, -300);  // before the start: it stops at 0, and the envelope keeps it a tick after the first
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 1, 10000, 10500}));
    EXPECT_EQ(Store()->undo.recordCount, 2u);
    EXPECT_EQ(Store()->depth, 0);
    EXPECT_EQ(view.dragKind, 0);
}

// A Ctrl drag that starts on the first keyframe duplicates it and moves nothing; the
// duplicate's transaction is closed, so the next edit is a step of its own.
TEST_F(Keyframes, ACtrlDragOnTheFirstKeyframeLeavesNoTransactionOpen) {
    Drag(X(0), 300, MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(Store()->depth, 0);
    EXPECT_EQ(view.dragKind, 0);
    ASSERT_EQ(Store()->undo.recordCount, 1u);
    LONG action = 0;
    Undo_GetTopActionId(Store(), &action);
    EXPECT_EQ(action, 880);
    // The duplicate sits at the first one's time (the envelope later keeps it a tick apart).
    const std::vector<LONGLONG> times = Times();
    ASSERT_EQ(times.size(), 5u);
    EXPECT_EQ(times[0], 0);
    EXPECT_LE(times[1], 1);
    EXPECT_EQ(times[2], 10000);
    Drag(X(30000), X(40000));
    EXPECT_EQ(Store()->undo.recordCount, 2u);
    Undo_GetTopActionId(Store(), &action);
    EXPECT_EQ(action, 879);
    // A Ctrl drag elsewhere duplicates and drags in the one transaction.
    Drag(X(40000), X(50000), MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 1, 10000, 10500, 40000, 50000}));
    EXPECT_EQ(Store()->undo.recordCount, 3u);
    EXPECT_EQ(Store()->depth, 0);
}

// With the envelope tool, every selected keyframe follows the pressed one, not only the first
// selected; without it the pressed keyframe alone moves and becomes the selection.
TEST_F(Keyframes, EverySelectedKeyframeFollowsTheDrag) {
    view.trackArea.editTool = KWTV_TOOL_ENVELOPE;
    SelectKeyframes({1, 2, 3});
    Drag(X(10500), X(15500));
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 15000, 15500, 35000}));
    EXPECT_EQ(Store()->undo.recordCount, 1u);
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    Drag(X(35000), X(40000));
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 15000, 15500, 40000}));
}

TEST_F(Keyframes, CancellingADragPutsTheKeyframeBack) {
    Press(X(30000), MK_SHIFT);
    Send(WM_MOUSEMOVE, X(50000), MK_SHIFT);
    Send(WM_MOUSEMOVE, X(60000), MK_SHIFT);
    EXPECT_EQ(Times().back(), 60000);
    EXPECT_EQ(Send(WM_CANCELMODE, 0), 1);
    EXPECT_EQ(Times().back(), 30000);
    EXPECT_EQ(Store()->undo.recordCount, 0u);
    EXPECT_EQ(Store()->depth, 0);
    EXPECT_EQ(view.dragKind, 0);
}

TEST_F(Keyframes, TipsNameTheCurveAndCursorsFollowTheHit) {
    const LONG curve = 4;
    Envelope_LaneSetPanPoint(lane, 3, &curve, nullptr, nullptr, nullptr);
    char text[64] = "x";
    EXPECT_EQ(TvEdit_KeyframeTipText(&view, t, X(30000), 300, 0, text, sizeof text), 1);
    EXPECT_STREQ(text, "Smooth Fade");
    EXPECT_EQ(TvEdit_KeyframeTipText(&view, t, X(20000), 300, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(TvEdit_KeyframeCursor(&view, lane, 1), 4);
    EXPECT_EQ(TvEdit_KeyframeCursor(&view, lane, 2), 0x7F00);
}

// A double click on a keyframe opens the owner's panner at the point and moves nothing; in the
// strip it adds a keyframe in a step of its own.
struct PannerCalls {
    int count = 0;
    RECT rect{};
};
PannerCalls g_panner;
PanLaneOwner* g_trackLane = nullptr;
HRESULT RecordPanner(PanLaneOwner*, const RECT* screen) {
    ++g_panner.count;
    if (screen) g_panner.rect = *screen;
    return S_OK;
}
EnvelopeSet* SetOf(PanLaneOwner*) {
    return g_trackLane ? g_trackLane->ops->getSet(g_trackLane) : nullptr;
}
tKWPROJECT* ProjectOf(PanLaneOwner*) {
    return g_trackLane ? g_trackLane->ops->getProject(g_trackLane) : nullptr;
}

TEST_F(Keyframes, ADoubleClickOpensThePannerAndLeavesTheKeyframe) {
    static const PanLaneOwnerOps kOps = {nullptr, RecordPanner, SetOf, ProjectOf, nullptr};
    g_trackLane = lane;
    g_panner = {};
    PanLaneOwner recording{&kOps, {nullptr}};
    PanLaneOwner* saved = lane;
    lane = &recording;
    Press(X(10000), 0, WM_LBUTTONDBLCLK);
    Send(WM_LBUTTONUP, X(10000));
    lane = saved;
    EXPECT_EQ(g_panner.count, 1);
    EXPECT_EQ(g_panner.rect.left, g_panner.rect.right);
    EXPECT_EQ(g_panner.rect.left, X(10000));
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 10000, 10500, 30000}));
    // In the strip: a keyframe at the point (Shift: not snapped).
    Press(X(50000), MK_SHIFT, WM_LBUTTONDBLCLK);
    EXPECT_EQ(Times().back(), 50000);
    EXPECT_EQ(Store()->undo.recordCount, 1u);
    EXPECT_EQ(Store()->depth, 0);
}

// What the keyframe menus offered when they opened.
struct KeyframeMenu {
    UINT id = 0;
    int variant = 0;
    POINT at{};
    UINT defaultItem = 0;
    std::vector<UINT> enabled, checked;
};
KeyframeMenu g_keyframeMenu;
UINT g_keyframeChoice = 0;

HMENU RecordKeyframePopup(UINT id, int variant) {
    g_keyframeMenu.id = id;
    g_keyframeMenu.variant = variant;
    return nullptr;  // the menu is then built as the resource has it
}
UINT TrackKeyframePopup(HWND, HMENU menu, const POINT* at, UINT) {
    KeyframeMenu& m = g_keyframeMenu;
    m.at = at ? *at : POINT{-1, -1};
    m.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id == 0 || id == UINT(-1)) continue;
        const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
        if (!(state & MF_GRAYED)) m.enabled.push_back(id);
        if (state & MF_CHECKED) m.checked.push_back(id);
    }
    DestroyMenu(menu);
    return g_keyframeChoice;
}

// The right button on a keyframe: its menu with the curve items live and the keyframe's own
// curve marked (none for Sharp, which has no item), and delete only while two keyframes are
// left; on the strip the add menu with the curve items off. Each choice is one undo step.
TEST_F(Keyframes, TheRightButtonMenusChangeDeleteAndAddKeyframes) {
    static const TrackViewMenuServices kMenus = {RecordKeyframePopup, TrackKeyframePopup};
    TrackView_SetMenuServices(&kMenus);
    const std::vector<UINT> curves = {8804, 8805, 8806, 8807, 8808};
    auto RightClick = [&](LONGLONG ticks, UINT choose, WPARAM keys = 0) {
        g_keyframeMenu = {};
        g_keyframeChoice = choose;
        Press(X(ticks), keys, WM_RBUTTONDOWN);
    };
    auto Curve = [&](LONG n) {
        LONG curve = -1;
        Envelope_LaneGetPanPoint(lane, n, &curve, nullptr, nullptr, nullptr, nullptr);
        return curve;
    };
    auto TopAction = [&] {
        LONG action = 0;
        Undo_GetTopActionId(Store(), &action);
        return action;
    };
    // On the second keyframe: its curve marked, Slow chosen.
    const LONG was = Curve(1);
    ASSERT_GE(was, 0);
    ASSERT_LT(was, 5);
    RightClick(10000, 8807);
    EXPECT_EQ(g_keyframeMenu.id, 126u);
    EXPECT_EQ(g_keyframeMenu.variant, 5);
    EXPECT_EQ(g_keyframeMenu.at.x, X(10000));
    EXPECT_EQ(g_keyframeMenu.at.y, 304);  // four pixels below the pointer
    std::vector<UINT> live = {51015};
    live.insert(live.end(), curves.begin(), curves.end());
    EXPECT_EQ(g_keyframeMenu.enabled.size(), live.size());
    EXPECT_EQ(g_keyframeMenu.checked, (std::vector<UINT>{8804u + UINT(was)}));
    EXPECT_EQ(Curve(1), 3);
    EXPECT_EQ(TopAction(), 878);
    // A Sharp keyframe has no item to mark.
    const LONG sharp = 5;
    Envelope_LaneSetPanPoint(lane, 3, &sharp, nullptr, nullptr, nullptr);
    RightClick(30000, 0);
    EXPECT_TRUE(g_keyframeMenu.checked.empty());
    EXPECT_EQ(Curve(3), 5);
    // Delete the third; on the strip between keyframes add one where clicked (Shift: unsnapped).
    RightClick(11000, 51015);
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 10000, 30000}));
    EXPECT_EQ(TopAction(), 877);
    RightClick(20000, 51016, MK_SHIFT);
    EXPECT_EQ(g_keyframeMenu.variant, 6);
    EXPECT_EQ(g_keyframeMenu.defaultItem, 51016u);
    EXPECT_EQ(g_keyframeMenu.enabled, (std::vector<UINT>{51016}));
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0, 10000, 20000, 30000}));
    EXPECT_EQ(TopAction(), 876);
    EXPECT_EQ(Store()->undo.recordCount, 3u);
    EXPECT_EQ(Store()->depth, 0);
    // The last keyframe left cannot be deleted.
    for (LONG n = Envelope_LaneGetPanPointCount(lane) - 1; n > 0; --n) Envelope_LaneDeletePanPoint(lane, n);
    RightClick(0, 51015);
    EXPECT_EQ(std::count(g_keyframeMenu.enabled.begin(), g_keyframeMenu.enabled.end(), 51015u), 0);
    EXPECT_EQ(Times(), (std::vector<LONGLONG>{0}));
    EXPECT_EQ(Store()->undo.recordCount, 3u);
    TrackView_SetMenuServices(nullptr);
}

}  // namespace
