// Surround pan keyframes: the group operations keep the front/rear, smoothness and LFE points
// with the pan points, and the spline through the keyframes reads each follower at the
// keyframe's time.
#include <gtest/gtest.h>

#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"

namespace {

EnvelopePoint Key(LONGLONG time, float value, LONG curve = KWENV_CURVE_LINEAR) {
    EnvelopePoint p{};
    p.time = time;
    p.value = value;
    p.curve = curve;
    return p;
}

struct PanSet {
    EnvelopeSet set{};
    PanSet() { Envelope_InitSet(&set, nullptr); }
    ~PanSet() { Envelope_FreeAll(&set); }
    Envelope* Add(LONG id, std::vector<EnvelopePoint> points) {
        float lo = 0, hi = 0, def = 0;
        Envelope_GetStandardRange(id, &lo, &hi, &def);
        EXPECT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(points.size()), points.data()), S_OK);
        return Envelope_Find(&set, id);
    }
    std::vector<LONGLONG> Times(LONG id) const {
        std::vector<LONGLONG> out;
        const Envelope* e = Envelope_Find(&set, id);
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i) out.push_back(Envelope_GetPoints(e)[i].time);
        return out;
    }
    // Three keyframes with a smooth path between them.
    void Keyframes() {
        Add(KWENV_ID_PAN, {Key(0, -1.0f), Key(1000, 1.0f), Key(2000, 0.0f)});
        Add(KWENV_ID_FRONTREAR, {Key(0, 0.5f), Key(1000, -0.5f), Key(2000, 0.2f)});
        Add(KWENV_ID_SMOOTHNESS, {Key(0, 1.0f), Key(1000, 0.5f), Key(2000, 1.0f)});
    }
};

TEST(PanKeyframes, AnInsertedKeyframeKeepsThePathAtItsTime) {
    for (LONGLONG at : {LONGLONG(250), LONGLONG(600), LONGLONG(1500), LONGLONG(1999)}) {
        PanSet s;
        s.Keyframes();
        float x0 = 0, y0 = 0, k0 = 0;
        ASSERT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x0, &y0, &k0, at), S_OK);
        ASSERT_EQ(Envelope_InsertPanPoint(&s.set, at), 1);
        EXPECT_EQ(s.Times(KWENV_ID_PAN).size(), 4u);
        EXPECT_EQ(s.Times(KWENV_ID_FRONTREAR), s.Times(KWENV_ID_PAN));
        EXPECT_EQ(s.Times(KWENV_ID_SMOOTHNESS), s.Times(KWENV_ID_PAN));
        float x1 = 0, y1 = 0, k1 = 0;
        ASSERT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x1, &y1, &k1, at), S_OK);
        EXPECT_NEAR(x1, x0, 1e-5) << at;
        EXPECT_NEAR(y1, y0, 1e-5) << at;
        EXPECT_NEAR(k1, k0, 1e-5) << at;
    }
}

// Straight paths (smoothness 0) take each keyframe's curve: the curve formulas at the middle.
TEST(PanKeyframes, StraightSegmentsFollowTheKeyframeCurve) {
    const struct {
        LONG curve;
        float middle;
    } cases[] = {{KWENV_CURVE_LINEAR, 0.5f}, {KWENV_CURVE_HOLD, 0.0f},  {KWENV_CURVE_FAST, 0.25f},
                 {KWENV_CURVE_SLOW, 0.75f},  {KWENV_CURVE_SMOOTH, 0.5f}, {KWENV_CURVE_SHARP, 0.5f}};
    for (const auto& c : cases) {
        PanSet s;
        s.Add(KWENV_ID_PAN, {Key(0, 0.0f, c.curve), Key(100, 1.0f)});
        s.Add(KWENV_ID_FRONTREAR, {Key(0, 0.0f), Key(100, 0.0f)});
        s.Add(KWENV_ID_SMOOTHNESS, {Key(0, 0.0f), Key(100, 0.0f)});
        float x = 9, y = 9;
        ASSERT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x, &y, nullptr, 50), S_OK);
        EXPECT_NEAR(x, c.middle, 1e-5) << c.curve;
        EXPECT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x, nullptr, nullptr, 100), S_OK);
        EXPECT_NEAR(x, 1.0f, 1e-6);
    }
}

// A pasted front/rear point between keyframes is not keyframe 1's: each keyframe reads the
// follower at its own time, and a load gives the followers the keyframes' points.
TEST(PanKeyframes, FollowersAreReadAtTheKeyframeTimeAndRepaired) {
    PanSet s;
    s.Add(KWENV_ID_PAN, {Key(0, 0.0f), Key(1000, 1.0f)});
    s.Add(KWENV_ID_FRONTREAR, {Key(0, 0.0f), Key(500, 1.0f), Key(2000, -1.0f)});
    s.Add(KWENV_ID_SMOOTHNESS, {Key(0, 0.0f)});
    float x = 0, y = 0;
    ASSERT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x, &y, nullptr, 1000), S_OK);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_NEAR(y, 1.0f / 3, 1e-6);  // the front/rear curve's value at 1000, not its point 1
    ASSERT_EQ(Envelope_EvalSetPanAndVolume(&s.set, &x, &y, nullptr, 0), S_OK);
    EXPECT_FLOAT_EQ(y, 0.0f);
    Envelope_RepairPanGroup(&s.set);
    EXPECT_EQ(s.Times(KWENV_ID_FRONTREAR), (std::vector<LONGLONG>{0, 500, 1000, 2000}));
    EXPECT_EQ(s.Times(KWENV_ID_SMOOTHNESS), (std::vector<LONGLONG>{0, 1000}));
    EXPECT_NEAR(Envelope_GetPoints(Envelope_Find(&s.set, KWENV_ID_FRONTREAR))[2].value, 1.0f / 3, 1e-6);
}

TEST(PanKeyframes, GroupEditsKeepTheFollowersInStep) {
    PanSet s;
    s.Keyframes();
    s.Add(KWENV_ID_LFE, {Key(0, 1.0f), Key(1000, 1.0f), Key(1500, 1.0f), Key(2000, 1.0f)});
    // Moving keyframe 1 and changing its curve carries the points at its time.
    const LONG slow = 3;
    const LONGLONG to = 1200, saved = 0x0000000500000007LL;
    const LONG on = 1;
    EXPECT_TRUE(Envelope_SetPanPoint(&s.set, 1, &slow, &to, &on, &saved));
    EXPECT_FALSE(Envelope_SetPanPoint(&s.set, 3, &slow, nullptr, nullptr, nullptr));
    for (LONG id : {KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS, KWENV_ID_LFE}) {
        const Envelope* e = Envelope_Find(&s.set, id);
        EXPECT_EQ(Envelope_GetPoints(e)[1].time, 1200) << id;
        EXPECT_EQ(Envelope_GetPoints(e)[1].curve, KWENV_CURVE_SLOW) << id;
    }
    LONG curve = -1, keyframe = -1;
    LONGLONG time = 0, lane = 0;
    RECT* rect = reinterpret_cast<RECT*>(&s);
    ASSERT_TRUE(Envelope_GetPanPoint(&s.set, 1, &curve, &time, &keyframe, &rect, &lane));
    EXPECT_EQ(curve, slow);
    EXPECT_EQ(time, 1200);
    EXPECT_EQ(keyframe, 1);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(lane, saved);
    EXPECT_FALSE(Envelope_GetPanPoint(&s.set, 3, &curve, nullptr, nullptr, nullptr, nullptr));

    // Selection: one keyframe, and the followers' points starting the segment at its time.
    EXPECT_EQ(Envelope_GetSelectedPanPoint(&s.set), 3);
    Envelope_SelectPanPoint(&s.set, 2);
    EXPECT_EQ(Envelope_GetSelectedPanPoint(&s.set), 2);
    EXPECT_TRUE(Envelope_GetPoints(Envelope_Find(&s.set, KWENV_ID_LFE))[3].flags & 2);
    EXPECT_FALSE(Envelope_GetPoints(Envelope_Find(&s.set, KWENV_ID_LFE))[2].flags & 2);

    // Deleting takes the followers' points only at exactly its time: the LFE point at 1500 stays.
    ASSERT_EQ(Envelope_DeletePanPoint(&s.set, 1), S_OK);
    EXPECT_EQ(s.Times(KWENV_ID_PAN), (std::vector<LONGLONG>{0, 2000}));
    EXPECT_EQ(s.Times(KWENV_ID_FRONTREAR), (std::vector<LONGLONG>{0, 2000}));
    EXPECT_EQ(s.Times(KWENV_ID_LFE), (std::vector<LONGLONG>{0, 1500, 2000}));
    EXPECT_EQ(Envelope_GetPanPointCount(&s.set), 2);
    EXPECT_EQ(Envelope_FindPanSegment(&s.set, 1999), 0);
    EXPECT_EQ(Envelope_DeletePanPoint(&s.set, 5), E_INVALIDARG);
}

TEST(PanKeyframes, SortingAndSetsWithoutPanPoints) {
    PanSet s;
    EXPECT_EQ(Envelope_GetSelectedPanPoint(&s.set), -1);
    EXPECT_EQ(Envelope_GetPanPointCount(&s.set), 0);
    EXPECT_EQ(Envelope_FindPanSegment(&s.set, 10), 0);
    EXPECT_FALSE(Envelope_HasPanOnlyEnvelope(&s.set));
    EXPECT_EQ(Envelope_InsertPanPoint(&s.set, 10), 0);
    // Without pan points the envelopes of the group that exist take a point on their curve.
    s.Add(KWENV_ID_FRONTREAR, {Key(0, 0.25f)});
    EXPECT_TRUE(Envelope_HasPanEnvelopes(&s.set));
    EXPECT_EQ(Envelope_InsertPanPoint(&s.set, 10), 1);
    EXPECT_EQ(s.Times(KWENV_ID_FRONTREAR), (std::vector<LONGLONG>{0, 10}));
    s.Add(KWENV_ID_PAN, {Key(0, 0.0f), Key(300, 0.5f), Key(600, 0.0f)});
    const LONGLONG back = 100;
    Envelope_SetPanPoint(&s.set, 2, nullptr, &back, nullptr, nullptr);
    Envelope_SortPanPoints(&s.set);
    EXPECT_EQ(s.Times(KWENV_ID_PAN), (std::vector<LONGLONG>{0, 100, 300}));
}

}  // namespace
