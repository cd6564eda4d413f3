// Surround pan at the cursor: what the panner reads of tracks and buses, its edits with their
// undo steps (repeated ones joining), the keyframe lane's owners and methods, the marker's
// drawing, and opening the panner on a track.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/console/panner/panner.h"
#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/engine/bus.h"
#include "platform/gdi.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using namespace busrowstest;

struct PanLaneFixture : ProjectWithRows {
    tKWTRACK* track = nullptr;
    tKWTRACK* other = nullptr;

    void SetUp() override {
        Open({KWMIXER_TO_MASTER});
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, 0, "panned"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&other, p, KWTRACK_AUDIO, 1, "other"), S_OK);
        mainView.cursor = 500;
    }
    static void Add(EnvelopeSet* set, LONG id, std::vector<EnvelopePoint> points) {
        float lo = 0, hi = 0, def = 0;
        ASSERT_TRUE(Envelope_GetStandardRange(id, &lo, &hi, &def));
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(points.size()), points.data()), S_OK);
    }
    void AddKeyframes(EnvelopeSet* set) {
        Add(set, KWENV_ID_PAN, {Point(0, -1.0f, 1), Point(1000, 1.0f, 1)});
        Add(set, KWENV_ID_FRONTREAR, {Point(0, 0.0f, 1), Point(1000, 0.0f, 1)});
        Add(set, KWENV_ID_SMOOTHNESS, {Point(0, 0.0f, 1), Point(1000, 0.0f, 1)});
    }
    // Undo steps (redo steps left by an undo are not counted).
    LONG Steps() { return static_cast<LONG>(Project_GetUndoStore(p)->undo.recordCount); }
    std::string TopName() {
        LONG action = 0;
        Undo_GetTopActionId(Project_GetUndoStore(p), &action);
        return std::to_string(action);
    }
    IKWMixerIn* Bus() { return ProjMixer_GetBus(p, 0); }
    EnvelopeSet* BusSet() { return ProjMixer_GetBusEnvelopes(Bus()); }
    static float AsFloat(DWORD w) {
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
};

TEST_F(PanLaneFixture, MixStateComesFromTheOwnerOrItsKeyframes) {
    track->mixFloat2 = 0.25f;
    const float y = -0.5f, centre = 0.75f;
    std::memcpy(&track->mixPrefs[0], &y, sizeof y);
    std::memcpy(&track->mixPrefs[1], &centre, sizeof centre);
    track->mixPrefs2[0] = 0x33;
    PannerMixState m{};
    ASSERT_EQ(Envelope_GetTrackMixAt(track, &m, 500), S_OK);
    EXPECT_EQ(m.x, 0.25f);
    EXPECT_EQ(m.y, -0.5f);
    EXPECT_EQ(m.centre, 0.75f);
    EXPECT_EQ(m.panMode, 0x33);
    AddKeyframes(&track->envelopes);
    ASSERT_EQ(Envelope_GetTrackMixAt(track, &m, 500), S_OK);
    EXPECT_NEAR(m.x, 0.0f, 1e-6);  // the straight path halfway
    EXPECT_NEAR(m.y, 0.0f, 1e-6);
    EXPECT_EQ(m.centre, 0.75f);

    // A bus: its own pan values, the keyframes at the main view's cursor.
    const float by = 0.5f, bc = 0.25f;
    LONG byw, bcw;
    std::memcpy(&byw, &by, 4);
    std::memcpy(&bcw, &bc, 4);
    ASSERT_EQ(Bus()->SetPan(-0.25f, byw, 0, 0, bcw, 0x3F, 0), S_OK);
    PannerMixState b{};
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_EQ(b.x, -0.25f);
    EXPECT_EQ(b.y, 0.5f);
    EXPECT_EQ(b.centre, 0.25f);
    EXPECT_EQ(b.panMode, 0x3F);
    AddKeyframes(BusSet());
    mainView.cursor = 250;
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_NEAR(b.x, -0.5f, 1e-6);
}

// Dragging the panner's puck: the first change of a track without envelopes is a step, the
// next ones join it; with envelopes a keyframe is added at the cursor first (its own step) and
// the values land on it. Undo restores exactly.
TEST_F(PanLaneFixture, PanAtTheCursorTwiceIsOneUndoStep) {
    const LONG before = Steps();
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(track, 0.5f, 0.0f), 1);
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(track, 0.75f, 0.25f), 1);
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(track, 0.75f, 0.25f), 0);  // unchanged: nothing
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(TopName(), "92");
    EXPECT_EQ(track->mixFloat2, 0.75f);
    EXPECT_EQ(AsFloat(track->mixPrefs[0]), 0.25f);
    // Another track's change is a step of its own.
    const LONG beforeOther = Steps();
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(other, -1.0f, 0.0f), 1);
    EXPECT_EQ(Steps(), beforeOther + 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(other->mixFloat2, 0.0f);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(track->mixFloat2, 0.0f);
    EXPECT_EQ(AsFloat(track->mixPrefs[0]), 0.0f);

    AddKeyframes(&track->envelopes);
    const LONG keyed = Steps();
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(track, 0.5f, -0.5f), 1);
    EXPECT_EQ(Envelope_SetTrackPanAtCursor(track, 0.25f, -0.25f), 1);
    EXPECT_EQ(Steps(), keyed + 2);  // "Add Keyframe" and one position step
    const Envelope* pan = Envelope_Find(&track->envelopes, KWENV_ID_PAN);
    ASSERT_EQ(Envelope_GetPointCount(pan), 3);
    EXPECT_EQ(Envelope_GetPoints(pan)[1].time, 500);
    EXPECT_EQ(Envelope_GetPoints(pan)[1].value, 0.25f);
    EXPECT_EQ(Envelope_GetPoints(Envelope_Find(&track->envelopes, KWENV_ID_FRONTREAR))[1].value, -0.25f);
    EXPECT_EQ(Envelope_GetPointCount(Envelope_Find(&track->envelopes, KWENV_ID_SMOOTHNESS)), 3);
    EXPECT_EQ(track->mixFloat2, 0.0f);  // the envelopes, not the track's own values
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Envelope_GetPointCount(Envelope_Find(&track->envelopes, KWENV_ID_PAN)), 2);
}

// Smoothness, centre level and speaker mutes, for a track and a bus: each its action, repeated
// changes joining, bit 3 of the mode word kept, nothing done where nothing changes.
TEST_F(PanLaneFixture, SmoothnessCentreAndMutesOfTracksAndBuses) {
    const LONG start = Steps();
    EXPECT_EQ(Envelope_SetTrackVolumeAtCursor(track, 0.5f), 0);  // no smoothness envelope
    EXPECT_EQ(Steps(), start);
    AddKeyframes(&track->envelopes);
    EXPECT_EQ(Envelope_SetTrackVolumeAtCursor(track, 0.5f), 1);
    EXPECT_EQ(Envelope_SetTrackVolumeAtCursor(track, 0.75f), 1);
    EXPECT_EQ(Steps(), start + 2);
    EXPECT_EQ(TopName(), "94");
    EXPECT_EQ(Envelope_ValueAt(Envelope_Find(&track->envelopes, KWENV_ID_SMOOTHNESS), 500, -1), 0.75f);

    EXPECT_EQ(Envelope_SetTrackPanLevel(track, 0.5f), 1);
    EXPECT_EQ(Envelope_SetTrackPanLevel(track, 0.25f), 1);
    EXPECT_EQ(Steps(), start + 3);
    EXPECT_EQ(AsFloat(track->mixPrefs[1]), 0.25f);

    track->mixPrefs2[0] = 0x3F;
    EXPECT_EQ(Envelope_SetTrackPanMode(track, 0x33), 1);
    EXPECT_EQ(track->mixPrefs2[0], 0x3Bu);  // 0x33 with the old LFE bit
    EXPECT_EQ(Envelope_SetTrackPanMode(track, 0x3B), 0);
    track->mixPrefs2[0] = 0x37;
    EXPECT_EQ(Envelope_SetTrackPanMode(track, 0x38), 1);
    EXPECT_EQ(track->mixPrefs2[0], 0x30u);
    EXPECT_EQ(TopName(), "95");

    const LONG busStart = Steps();
    EXPECT_EQ(Envelope_SetBusPanAtCursor(Bus(), 0.5f, 0.5f), 1);
    EXPECT_EQ(Envelope_SetBusPanAtCursor(Bus(), 0.25f, 0.5f), 1);
    EXPECT_EQ(Steps(), busStart + 1);
    EXPECT_EQ(TopName(), "861");
    PannerMixState b{};
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_EQ(b.x, 0.25f);
    EXPECT_EQ(Envelope_SetBusPanLevel(Bus(), b.centre), 0);
    EXPECT_EQ(Envelope_SetBusPanLevel(Bus(), 0.5f), 1);
    EXPECT_EQ(TopName(), "862");
    EXPECT_EQ(Envelope_SetBusVolumeAtCursor(Bus(), 0.5f), 0);
    AddKeyframes(BusSet());
    EXPECT_EQ(Envelope_SetBusVolumeAtCursor(Bus(), 0.5f), 1);
    EXPECT_EQ(TopName(), "863");
    EXPECT_EQ(Envelope_SetBusPanMode(Bus(), 0x33), 1);
    EXPECT_EQ(TopName(), "864");
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_EQ(b.panMode, 0x33);
    EXPECT_TRUE(Envelope_IsBusPannable(Bus()));
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_EQ(b.panMode, 0);
    ASSERT_EQ(Bus()->SetPan(0, 0, 0, 0, 0, 8, 0), S_OK);
    EXPECT_FALSE(Envelope_IsBusPannable(Bus()));
}

// The lane: shown only with pan points, a surround mixer and a pannable owner; its extra
// height; its edits as one undo step of the owner, rolled back when cancelled.
TEST_F(PanLaneFixture, TheLaneOfATrackAndOfABus) {
    PanLaneOwner* owner = Envelope_NewTrackLaneOwner(track);
    ASSERT_NE(owner, nullptr);
    BusPanLaneOwner* busOwner = reinterpret_cast<TrackViewBusClient*>(
                                    ProjMixer_FindBusClient(Bus(), KWBUSCLIENT_TRACKVIEW))
                                    ->panLaneOwner;
    ASSERT_NE(busOwner, nullptr);
    EXPECT_FALSE(Envelope_LaneIsShown(owner));
    AddKeyframes(&track->envelopes);
    AddKeyframes(BusSet());
    EXPECT_FALSE(Envelope_LaneIsShown(owner));  // a stereo mixer
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    EXPECT_TRUE(Envelope_LaneIsShown(owner));
    EXPECT_TRUE(Envelope_LaneIsShown(busOwner));
    const LONG label = Envelope_GetLabelHeight(1);
    const struct {
        LONG lane, extra;
    } heights[] = {{label + 25, label + 1}, {label + 24, label}, {30, 6}, {24, 0}, {10, 0}};
    for (const auto& h : heights) EXPECT_EQ(Envelope_LaneGetExtraHeight(owner, h.lane), h.extra) << h.lane;
    track->mixPrefs2[0] = 8;  // LFE only: not pannable
    EXPECT_FALSE(Envelope_LaneIsShown(owner));
    EXPECT_EQ(Envelope_LaneGetExtraHeight(owner, 200), 0);
    track->mixPrefs2[0] = 0;
    ASSERT_EQ(Bus()->SetPan(0, 0, 0, 0, 0, 8, 0), S_OK);
    EXPECT_FALSE(Envelope_LaneIsShown(busOwner));  // a bus playing on the LFE only shows no lane

    // An undo of a bus step makes the bus's row record anew: its owner is asked for each time.
    for (bool bus : {false, true}) {
        SCOPED_TRACE(bus);
        auto O = [&] {
            return bus ? reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(Bus(), KWBUSCLIENT_TRACKVIEW))
                             ->panLaneOwner
                       : owner;
        };
        auto set = [&] { return O()->ops->getSet(O()); };
        const LONG before = Steps();
        Envelope_LaneBeginUndo(O(), 879);
        Envelope_LaneAddUndoState(O());
        EXPECT_EQ(Envelope_LaneInsertPanPoint(O(), 400), 1);
        EXPECT_EQ(Envelope_LaneGetPanPointCount(O()), 3);
        Envelope_LaneEndUndo(O(), 1);  // cancelled
        EXPECT_EQ(Envelope_GetPanPointCount(set()), 2);
        EXPECT_EQ(Steps(), before);
        Envelope_LaneBeginUndo(O(), 879);
        Envelope_LaneAddUndoState(O());
        const LONGLONG to = 1500;
        EXPECT_TRUE(Envelope_LaneSetPanPoint(O(), 0, nullptr, &to, nullptr, nullptr));
        Envelope_LaneSortPanPoints(O());
        Envelope_LaneSelectPanPoint(O(), 1);
        Envelope_LaneEndUndo(O(), 0);
        EXPECT_EQ(Steps(), before + 1);
        LONGLONG time = 0;
        ASSERT_TRUE(Envelope_LaneGetPanPoint(O(), 1, nullptr, &time, nullptr, nullptr, nullptr));
        EXPECT_EQ(time, 1500);
        EXPECT_EQ(Envelope_LaneGetSelectedPanPoint(O()), 1);
        EXPECT_EQ(Envelope_LaneFindPanSegment(O(), 1200), 0);
        EXPECT_EQ(Envelope_LaneDeletePanPoint(O(), 1), S_OK);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(Envelope_GetPanPointCount(set()), 2);
        EXPECT_EQ(Envelope_GetPoints(Envelope_Find(set(), KWENV_ID_PAN))[0].time, 0);
    }
    EXPECT_TRUE(Envelope_IsEditable(owner));
    EXPECT_EQ(Envelope_InsetLaneEdge(10, 1), 9);
    EXPECT_EQ(Envelope_InsetLaneEdge(10, 0), 8);
    owner->ops->destroy(owner, 1);
}

// Each lane holds the undo step it opens: drags of two lanes one after the other make a step
// each, and a drag of one lane while another's is open (the bus area and a second view) records
// its own lane's state, and its end leaves the other's step open for that lane's saves.
TEST_F(PanLaneFixture, TwoLanesDragsKeepTheirOwnUndoSteps) {
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    AddKeyframes(&track->envelopes);
    AddKeyframes(&other->envelopes);
    AddKeyframes(BusSet());
    PanLaneOwner* first = Envelope_NewTrackLaneOwner(track);
    PanLaneOwner* second = Envelope_NewTrackLaneOwner(other);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // An undo of a bus step makes the bus's row record anew: its lane is asked for each time.
    using Lane = std::function<PanLaneOwner*()>;
    const Lane firstLane = [&] { return first; };
    const Lane secondLane = [&] { return second; };
    const Lane busLane = [&] {
        return reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(Bus(), KWBUSCLIENT_TRACKVIEW))->panLaneOwner;
    };
    ASSERT_NE(busLane(), nullptr);
    auto FirstTime = [](const Lane& lane) {
        return Envelope_GetPoints(Envelope_Find(lane()->ops->getSet(lane()), KWENV_ID_PAN))[0].time;
    };
    auto Begin = [](const Lane& lane) {
        Envelope_LaneBeginUndo(lane(), 879);
        Envelope_LaneAddUndoState(lane());
    };
    auto Move = [](const Lane& lane, LONGLONG to) {
        EXPECT_TRUE(Envelope_LaneSetPanPoint(lane(), 0, nullptr, &to, nullptr, nullptr));
    };
    const struct {
        const char* what;
        const Lane& a;
        const Lane& b;
    } pairs[] = {{"two tracks", firstLane, secondLane}, {"a track and a bus", firstLane, busLane}};
    for (const auto& c : pairs) {
        SCOPED_TRACE(c.what);
        const LONG before = Steps();
        // One after the other: a step each, undone one at a time.
        Begin(c.a);
        Move(c.a, 100);
        Envelope_LaneEndUndo(c.a(), 0);
        Begin(c.b);
        Move(c.b, 200);
        Envelope_LaneEndUndo(c.b(), 0);
        EXPECT_EQ(Steps(), before + 2);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(FirstTime(c.b), 0);
        EXPECT_EQ(FirstTime(c.a), 100) << "the second lane's undo reached the first lane's step";
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(FirstTime(c.a), 0);

        // The second lane's drag inside the first one's: both lanes' states are saved, and the
        // second lane's end does not close the first lane's step.
        const LONG steps = Steps();
        Envelope_LaneBeginUndo(c.a(), 879);
        Begin(c.b);
        Move(c.b, 300);
        Envelope_LaneEndUndo(c.b(), 0);
        Envelope_LaneAddUndoState(c.a());
        Move(c.a, 400);
        Envelope_LaneEndUndo(c.a(), 0);
        EXPECT_EQ(Steps(), steps + 1) << "the inner drag joins the open record";
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(FirstTime(c.b), 0) << "the inner lane's drag was not recorded";
        EXPECT_EQ(FirstTime(c.a), 0) << "the outer lane's saves after the inner end were lost";
        // Nothing is left open: the next drag of either lane is a step of its own.
        Begin(c.b);
        Move(c.b, 500);
        Envelope_LaneEndUndo(c.b(), 0);
        EXPECT_EQ(Steps(), steps + 1);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(FirstTime(c.b), 0);
    }
    first->ops->destroy(first, 1);
    second->ops->destroy(second, 1);
}

// Opening the panner on a track: the window's creation hook gets the track target, its title,
// and operations that read and write the track at the cursor; an open panner is re-pointed.
TEST_F(PanLaneFixture, ThePannerOpensOnATrack) {
    static PannerCreateRecord seen;
    static PannerTarget target;
    static PannerTargetOps ops;
    static std::string title;
    seen = {};
    Panner_InstallShowWindow([](const PannerCreateRecord* r) {
        seen = *r;
        target = *r->target;
        ops = *r->ops;
        title = r->title;
    });
    track->mixPrefs2[0] = 8;
    track->mixFloat2 = -0.5f;
    Panner_OpenForTrack(track, nullptr, nullptr);
    Panner_InstallShowWindow(nullptr);
    EXPECT_EQ(target.kind, KWPANTARGET_TRACK);
    EXPECT_EQ(target.object, track);
    EXPECT_EQ(target.lfeOnly, 1);
    EXPECT_EQ(title, "Track Surround Panner");
    ASSERT_NE(ops.getState, nullptr);
    SurroundPanState st{};
    target.ops = ops;
    ops.getState(&target, &st);
    EXPECT_EQ(st.x, -0.5f);
    EXPECT_EQ(st.speakerMask, 8u);
    ASSERT_NE(ops.setPosition, nullptr);
    ops.setPosition(&target, 0.5f, 0.0f);
    EXPECT_EQ(track->mixFloat2, 0.5f);
    ops.setCenter(&target, 0.5f);
    EXPECT_EQ(AsFloat(track->mixPrefs[1]), 0.5f);
    ops.setSpeakerMask(&target, 0x3);
    EXPECT_EQ(track->mixPrefs2[0], 0xBu);

    // An open panner is pointed at the track and zooms from the clicked control.
    struct Calls {
        int animate = 0, activate = 0;
        RECT from{};
    } calls;
    static const PannerViewOps kViewOps = {
        nullptr, nullptr, nullptr, nullptr,
        [](void* v, const RECT* r) {
            static_cast<Calls*>(v)->animate++;
            static_cast<Calls*>(v)->from = *r;
        },
        [](void* v) { static_cast<Calls*>(v)->activate++; }};
    PannerView view{};
    view.ops = &kViewOps;
    view.view = &calls;
    Panner_SetView(&view);
    const RECT control = {10, 20, 30, 40};
    Panner_OpenForTrack(track, nullptr, &control);
    Panner_SetView(nullptr);
    EXPECT_EQ(view.target.kind, KWPANTARGET_TRACK);
    EXPECT_EQ(view.target.object, track);
    EXPECT_EQ(view.state.x, 0.5f);
    EXPECT_STREQ(view.title, "Track Surround Panner");
    EXPECT_EQ(calls.animate, 1);
    EXPECT_EQ(calls.from.left, 10);
    EXPECT_EQ(calls.activate, 1);

    // The bus target's edits write the bus at the cursor too.
    const PannerTargetOps* busOps = Panner_BusTargetOps();
    ASSERT_NE(busOps->setPosition, nullptr);
    PannerTarget busTarget = {KWPANTARGET_BUS, Bus(), 0, *busOps};
    busOps->setPosition(&busTarget, -0.75f, 0.5f);
    PannerMixState b{};
    ASSERT_EQ(Envelope_GetBusMixAt(Bus(), &b), S_OK);
    EXPECT_EQ(b.x, -0.75f);
    EXPECT_EQ(b.y, 0.5f);
    EXPECT_EQ(TopName(), "861");
}

// The keyframe marker: a diamond in its curve's colour, a white inner diamond when selected,
// nothing but the face-coloured outline when erased.
TEST(PanLaneDraw, KeyframeDiamond) {
    Prefs_SetDefaults(Prefs_Get());
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 40;
    bi.bmiHeader.biHeight = -20;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    auto px = [&](int x, int y) { return GetPixel(dc, x, y); };
    PatBlt(dc, 0, 0, 40, 20, BLACKNESS);
    PanLane_DrawKeyframe(dc, 10, 10, 14, 14, 2, FALSE, FALSE, FALSE);  // fast
    EXPECT_EQ(px(10, 10), COLORREF(Prefs_Get()->keyframeFastColor));
    EXPECT_EQ(px(10, 2), RGB(0, 0, 0));  // outside the diamond's corner
    EXPECT_EQ(px(10, 3), GetSysColor(COLOR_3DDKSHADOW));
    PanLane_DrawKeyframe(dc, 30, 10, 14, 14, 0, TRUE, FALSE, FALSE);
    EXPECT_EQ(px(30, 10), RGB(255, 255, 255));
    EXPECT_EQ(px(30, 5), COLORREF(Prefs_Get()->keyframeLinearColor));
    PanLane_DrawKeyframe(dc, 10, 10, 14, 14, 2, FALSE, FALSE, TRUE);
    EXPECT_EQ(px(10, 3), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(px(10, 10), COLORREF(Prefs_Get()->keyframeFastColor));
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

// The picture: a lane with its keyframe strip below it; the pan path (x white, y yellow)
// through five keyframes of each curve type, the third selected, a marked one where two share
// an x.
TEST(PanLaneDraw, PictureOfAKeyframeLane) {
    Prefs_SetDefaults(Prefs_Get());
    Envelope_SetDefaultPrefs(Envelope_GetPrefs());
    constexpr int W = 600, H = 120, strip = 20;
    EnvelopeSet set{};
    Envelope_InitSet(&set, nullptr);
    const LONG curves[5] = {KWENV_CURVE_LINEAR, KWENV_CURVE_HOLD, KWENV_CURVE_FAST, KWENV_CURVE_SLOW,
                            KWENV_CURVE_SMOOTH};
    std::vector<EnvelopePoint> pan, fr, sm;
    const float xs[6] = {-1.0f, 0.6f, -0.2f, 0.9f, -0.7f, 0.3f};
    for (int i = 0; i < 6; ++i) {
        pan.push_back(Point(i * 1000, xs[i], curves[i % 5]));
        fr.push_back(Point(i * 1000, i % 2 ? -0.5f : 0.5f, curves[i % 5]));
        sm.push_back(Point(i * 1000, i < 3 ? 1.0f : 0.0f, curves[i % 5]));
    }
    for (auto [id, pts] : {std::pair{KWENV_ID_PAN, &pan}, std::pair{KWENV_ID_FRONTREAR, &fr},
                           std::pair{KWENV_ID_SMOOTHNESS, &sm}}) {
        float lo = 0, hi = 0, def = 0;
        Envelope_GetStandardRange(id, &lo, &hi, &def);
        ASSERT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(pts->size()), pts->data()), S_OK);
    }
    Envelope_SelectPanPoint(&set, 2);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    const RECT lane = {0, 0, W, H - strip}, keys = {0, H - strip, W, H};
    FillRect(dc, &lane, GetSysColorBrush(COLOR_3DSHADOW));
    FillRect(dc, &keys, GetSysColorBrush(COLOR_BTNFACE));
    const LONGLONG span = 5400;
    auto xOf = [&](LONGLONG t) { return int(20 + t * (W - 40) / span); };
    auto yOf = [&](float v) { return int((H - strip) / 2 - v * ((H - strip) / 2 - 4)); };
    HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255)), yellow = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
    for (auto [pen, useY] : {std::pair{white, false}, std::pair{yellow, true}}) {
        SelectObject(dc, pen);
        for (LONGLONG t = 0; t <= 5000; t += 10) {
            float x = 0, y = 0;
            ASSERT_EQ(Envelope_EvalSetPanAndVolume(&set, &x, &y, nullptr, t), S_OK);
            if (t == 0)
                MoveToEx(dc, xOf(t), yOf(useY ? y : x), nullptr);
            else
                LineTo(dc, xOf(t), yOf(useY ? y : x));
        }
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    const int size = Envelope_InsetLaneEdge(strip, 1);
    int lastX = -1;
    for (LONG n = 0; n < Envelope_GetPanPointCount(&set); ++n) {
        LONG curve = 0;
        LONGLONG time = 0;
        Envelope_GetPanPoint(&set, n, &curve, &time, nullptr, nullptr, nullptr);
        const int x = xOf(time);
        PanLane_DrawKeyframe(dc, x, H - strip / 2, size, size, curve, n == Envelope_GetSelectedPanPoint(&set),
                             x == lastX, FALSE);
        lastX = x;
    }
    std::vector<uint32_t> pixels(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + W * H);
    for (auto& px : pixels) px &= 0xFFFFFF;
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("busrows") + "/pan_keyframe_lane.png", pixels, W, H));
    // The selected keyframe's middle is white, the others their curve's colour.
    EXPECT_EQ(GetPixel(dc, xOf(2000), H - strip / 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, xOf(1000), H - strip / 2), COLORREF(Prefs_Get()->keyframeHoldColor));
    SelectObject(dc, old);
    DeleteObject(white);
    DeleteObject(yellow);
    DeleteObject(bmp);
    DeleteDC(dc);
    Envelope_FreeAll(&set);
}

}  // namespace
