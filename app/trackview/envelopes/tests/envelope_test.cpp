// Envelope model: sets (adding, duplicate ids, removal and its change bits), the curve values
// against their closed forms, limits, sorting of equal times, conversion between kinds, show
// masks, curve menu indexes, value texts and parameter descriptions read from a plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_params.h"
#include "app/trackview/envelopes/envelope_services.h"

namespace {

// The envelope model is exercised through its service functions: set membership, curve evaluation,
// sorting, conversion between kinds, preferences, texts, and descriptions read from a plug-in. Set
// tests share a fixture whose hooks collect the reported change bits in two globals; the value
// tests mostly create single envelopes and free them themselves. Hooks and preferences outlive a
// test, so a test that installs hooks removes them at its end, and tests that depend on
// preferences start from the defaults. The parameter tests also share one fake filter, whose class
// id and text block they set before binding an envelope to it.
DWORD g_projectBits = 0;
DWORD g_uiBits = 0;
// The hooks are plain function pointers, so the lambdas cannot capture and have to write to
// globals. Bits are ORed together and stay until a test clears them, so a check sees everything
// reported since the last reset.
const EnvelopeHooks kHooks = {
    [](DWORD b) { g_projectBits |= b; }, [](DWORD b) { g_uiBits |= b; }, nullptr, nullptr, nullptr, nullptr, nullptr};

struct SetFixture : ::testing::Test {
    LONG owner = 32;  // a track's first word
    EnvelopeSet set{};
    void SetUp() override {
        Envelope_SetHooks(&kHooks);
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        // Cleared last among the shared state, so each test counts just the bits raised by its own
        // calls.
        g_projectBits = g_uiBits = 0;
        Envelope_InitSet(&set, &owner);
    }
    void TearDown() override {
        Envelope_FreeAll(&set);
        Envelope_SetHooks(nullptr);
    }
    // Adds an envelope spanning all time and returns the set's own entry, looked up by id. The set
    // owns it, so a test must not free it. A refused duplicate fails the expectation but still
    // returns the envelope already there.
    Envelope* Add(LONG id, std::vector<EnvelopePoint> pts, float lo = 0, float hi = 2, float def = 1) {
        EXPECT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, lo, hi, def, id, LONG(pts.size()), pts.data()), S_OK);
        return Envelope_Find(&set, id);
    }
};

// Value initialisation zeroes the fields not set here, so points differ only in time, value and
// curve.
EnvelopePoint P(LONGLONG t, float v, LONG c = KWENV_CURVE_LINEAR) {
    EnvelopePoint p{};
    p.time = t;
    p.value = v;
    p.curve = c;
    return p;
}

TEST_F(SetFixture, NewEnvelopeHasOneDefaultPointAndBecomesCurrent) {
    // Set before the insertion because the default point takes its curve from the preferences at
    // that moment; the check below reads this curve back from the point.
    Envelope_GetPrefs()->volumeCurve = KWENV_CURVE_FAST;
    ASSERT_EQ(Envelope_InsertDefault(nullptr, &set, 2, KWENV_ID_VOLUME), S_OK);
    ASSERT_EQ(Envelope_InsertDefault(nullptr, &set, 2, KWENV_ID_PAN), S_OK);
    Envelope* vol = Envelope_Find(&set, KWENV_ID_VOLUME);
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(set.kind, KWENV_TYPE_SET);
    EXPECT_EQ(vol->kind, KWENV_TYPE_ENVELOPE);
    EXPECT_EQ(vol->set, &set);
    EXPECT_EQ(vol->plugInIndex, -1);
    EXPECT_EQ(vol->valueType, KWENV_VALUE_NONE);
    ASSERT_EQ(Envelope_GetPointCount(vol), 1);
    EXPECT_EQ(Envelope_GetPoints(vol)[0].time, 0);
    EXPECT_EQ(Envelope_GetPoints(vol)[0].value, 1.0f);
    EXPECT_EQ(Envelope_GetPoints(vol)[0].curve, KWENV_CURVE_FAST);
    EXPECT_EQ(set.current, 1);  // the pan envelope, added last
    EXPECT_EQ(set.spanLength, KWENV_SPAN_ALL);
    // The bits cover both insertions, so equality also shows that adding the volume envelope
    // reported nothing.
    EXPECT_EQ(g_projectBits, KWENV_CHANGE_SURROUNDPAN);  // pan only
    Envelope* pan = Envelope_Find(&set, KWENV_ID_PAN);
    EXPECT_EQ(pan->minimum, -1.0f);
    EXPECT_EQ(pan->maximum, 1.0f);
    EXPECT_EQ(pan->defaultValue, 0.0f);
}

TEST_F(SetFixture, StandardInsertionChecksIdAndOwnerKind) {
    // The same id can be accepted for one owner kind and refused for the other: 32 and 64 give
    // S_FALSE with kind 2 and S_OK with kind 3. Ids 35 and 97 give E_INVALIDARG instead. S_FALSE
    // passes the SUCCEEDED macro, so a caller has to compare with S_OK to know that an envelope
    // was added.
    struct Case {
        LONG kind, id;
        HRESULT result;
    } cases[] = {{2, 31, S_OK},         {2, 33, S_OK},         {2, 96, S_OK},    {2, 32, S_FALSE},
                 {2, 64, S_FALSE},      {3, 32, S_OK},         {3, 64, S_OK},    {3, 0, S_FALSE},
                 {2, 35, E_INVALIDARG}, {2, 97, E_INVALIDARG}, {2, 130, S_FALSE}};
    for (const Case& c : cases) {
        // A new set for each case keeps an id accepted earlier, such as 32 or 64, from being
        // refused as a duplicate.
        EnvelopeSet s{};
        Envelope_InitSet(&s, &owner);
        EXPECT_EQ(Envelope_InsertDefault(nullptr, &s, c.kind, c.id), c.result) << c.kind << " " << c.id;
        EXPECT_EQ(Envelope_Find(&s, c.id) != nullptr, c.result == S_OK);
        Envelope_FreeAll(&s);
    }
    float lo, hi, def;
    ASSERT_TRUE(Envelope_GetStandardRange(64, &lo, &hi, &def));
    EXPECT_EQ(lo, -1.0f);
    ASSERT_TRUE(Envelope_GetStandardRange(30, &lo, &hi, &def));
    EXPECT_EQ(hi, 1.0f);
    EXPECT_EQ(def, 1.0f);
}

TEST_F(SetFixture, DuplicateIdIsRefusedAndSetUnchanged) {
    Add(0, {P(0, 0.5f)});
    // The refused call carries the range -1 to 1, so a minimum still at 0 shows that the existing
    // envelope was not overwritten.
    ASSERT_EQ(Envelope_AddNew(&set, 0, 10, -1, 1, 0, 0, 0, nullptr), S_FALSE);
    ASSERT_EQ(Envelope_GetCount(&set), 1);
    EXPECT_EQ(Envelope_Find(&set, 0)->minimum, 0.0f);
    Envelope* extra = nullptr;
    ASSERT_EQ(Envelope_Create(&extra, 0, 1, 0, 0, 0, nullptr), S_OK);
    // A refused envelope stays with the caller: its set pointer remains null, Envelope_FreeAll
    // will not reach it, and the test frees it itself.
    EXPECT_EQ(Envelope_AddToSet(&set, extra, 0), S_FALSE);
    EXPECT_EQ(extra->set, nullptr);
    Envelope_Free(extra);
}

TEST_F(SetFixture, RemovalRaisesChangeBitsAndKeepsIndexes) {
    Envelope* a = Add(130, {P(0, 1)});
    Envelope* b = Add(131, {P(0, 1)});
    // Both envelopes sit on plug-in 2, so the first removal leaves the plug-in automated and only
    // the second ends its automation.
    a->plugInIndex = b->plugInIndex = 2;
    Add(KWENV_ID_PAN, {P(0, 0)}, -1, 1, 0);
    Add(KWENV_ID_VOLUME, {P(0, 1)});
    // Adding the pan envelope raised a bit of its own, which would hide what the removals report.
    g_projectBits = 0;
    set.current = 3;  // volume
    // 130 is at index 0, before the current volume envelope at 3. Removing it shifts the later
    // entries down, so the current index must drop to 2 to keep naming the same envelope.
    EXPECT_EQ(Envelope_Remove(&set, 130), 1);
    EXPECT_EQ(g_projectBits, 0u);  // the plug-in keeps an envelope
    EXPECT_EQ(set.current, 2);
    EXPECT_EQ(Envelope_GetAt(&set, set.current)->id, KWENV_ID_VOLUME);
    EXPECT_EQ(Envelope_Remove(&set, 131), 1);
    EXPECT_EQ(g_projectBits, KWENV_CHANGE_PLUGINAUTOMATION);
    g_projectBits = 0;
    EXPECT_EQ(Envelope_Remove(&set, KWENV_ID_PAN), 1);
    EXPECT_EQ(g_projectBits, KWENV_CHANGE_SURROUNDPAN);
    // The result is the number removed, so a second removal of the same id gives 0 and is no
    // error.
    EXPECT_EQ(Envelope_Remove(&set, KWENV_ID_PAN), 0);
    // Index -1 stands for envelopes bound to no plug-in; only volume is left.
    EXPECT_EQ(Envelope_CountForPlugIn(&set, -1), 1);
}

TEST(EnvelopeValues, CurvesMatchTheirClosedForms) {
    // With g the fraction of time elapsed, the forms are 1-(1-g)² for fast, g² for slow, (3-2g)g²
    // for smooth and 4g³-6g²+3g for sharp. Smooth and sharp both cross 0.5 in the middle, where
    // they equal linear, so the rows at 0.25 are needed to tell them apart: 0.15625 for smooth and
    // 0.4375 for sharp.
    struct Case {
        LONG curve;
        double g;
        double expected;  // fraction of the way from y0 to y1
    } cases[] = {
        {KWENV_CURVE_HOLD, 0.5, 0.0},
        {KWENV_CURVE_LINEAR, 0.25, 0.25},
        {KWENV_CURVE_FAST, 0.5, 0.75},
        {KWENV_CURVE_SLOW, 0.5, 0.25},
        {KWENV_CURVE_SMOOTH, 0.5, 0.5},
        {KWENV_CURVE_SHARP, 0.5, 0.5},
        {KWENV_CURVE_FAST, 0.25, 1 - 0.75 * 0.75},
        {KWENV_CURVE_SMOOTH, 0.25, (3 - 0.5) * 0.0625},
        {KWENV_CURVE_SHARP, 0.25, 4 * 0.015625 - 6 * 0.0625 + 0.75},
        {7, 0.25, 0.25},  // unknown: linear
    };
    for (const Case& c : cases) {
        // Values run from 0.5 to 1.5, a rise of exactly 1, so the expected value is 0.5 plus the
        // fraction.
        EnvelopePoint pts[2] = {P(0, 0.5f, c.curve), P(1000, 1.5f)};
        Envelope* e = nullptr;
        ASSERT_EQ(Envelope_Create(&e, 0, 2, 1, 0, 2, pts), S_OK);
        const LONGLONG t = LONGLONG(c.g * 1000);
        // A limit of -1 means none. Envelope_SegmentValue gets the segment index directly and must
        // agree with the lookup by time.
        EXPECT_NEAR(Envelope_ValueAt(e, t, -1), 0.5 + c.expected, 1e-6) << c.curve << " " << c.g;
        EXPECT_NEAR(Envelope_SegmentValue(e, 0, t), 0.5 + c.expected, 1e-6) << c.curve;
        EXPECT_EQ(Envelope_ValueAt(e, 0, -1), 0.5f);
        Envelope_Free(e);
    }
}

// Two points share time 100: the value jumps from 1 to 2, and a lookup at 100 lands on the later
// one, index 2. With the limit at 50 the first segment reaches its end value there instead of at
// 100, so time 25 is half way and gives 0.5.
TEST(EnvelopeValues, EndsEqualTimesAndLimits) {
    EnvelopePoint pts[4] = {P(0, 0.0f), P(100, 1.0f), P(100, 2.0f), P(200, 0.0f)};
    Envelope* e = nullptr;
    ASSERT_EQ(Envelope_Create(&e, 0, 2, 1, 0, 4, pts), S_OK);
    EXPECT_EQ(Envelope_FindSegment(e, 50), 0);
    EXPECT_EQ(Envelope_FindSegment(e, 100), 2);
    EXPECT_EQ(Envelope_ValueAt(e, 1000, -1), 0.0f);  // after the last point: the last value
    EXPECT_EQ(Envelope_ValueAt(e, 100, -1), 2.0f);
    EXPECT_FLOAT_EQ(Envelope_ValueAt(e, 150, -1), 1.0f);
    // A limit earlier than the next point compresses the segment.
    EXPECT_FLOAT_EQ(Envelope_ValueAt(e, 25, 50), 0.5f);
    EXPECT_FLOAT_EQ(Envelope_ValueAt(e, 75, 50), 1.0f);  // beyond the limit: the end value
    EXPECT_EQ(Envelope_ValueAt(e, 0, 0), 0.0f);          // nothing left of the segment: its start
    EXPECT_EQ(Envelope_ValueAt(e, 30, 10), 1.0f);        // a limit before the time: g stays at 1
    EXPECT_TRUE(Envelope_PointExistsAt(e, 200));
    EXPECT_FALSE(Envelope_PointExistsAt(e, 199));
    // Drawing values are clamped; a zero-length smooth segment gives its start.
    Envelope_GetPoints(e)[1].curve = KWENV_CURVE_SMOOTH;
    EXPECT_EQ(Envelope_SegmentValue(e, 1, 100), 1.0f);
    // Point 3 is the last and has no segment after it, so its own value comes back even for a time
    // before it.
    EXPECT_EQ(Envelope_SegmentValue(e, 3, 100), 0.0f);
    // Time 120 lies in the segment that starts at point 2, so the value goes to that point, and 5
    // is held to the maximum of 2.
    ASSERT_EQ(Envelope_SetValueAt(e, 120, 5.0f), S_OK);
    EXPECT_EQ(Envelope_GetPoints(e)[2].value, 2.0f);
    Envelope_Free(e);
}

// A point added on the curve keeps the value there and the segment's curve; at an existing
// point nothing is added, and before the first point the new one leads.
TEST(EnvelopeValues, APointOnTheCurveKeepsTheValueThere) {
    EnvelopePoint pts[2] = {P(100, 0.0f, KWENV_CURVE_SLOW), P(300, 2.0f)};
    Envelope* e = nullptr;
    ASSERT_EQ(Envelope_Create(&e, 0, 2, 1, 0, 2, pts), S_OK);
    // Taken before the insertion changes the curve. At 200 the slow segment is half way, so the
    // value is 0.25 of 2, which is 0.5.
    const float at200 = Envelope_ValueAt(e, 200, -1);
    EXPECT_EQ(Envelope_AddPointOnCurve(nullptr, e, 200), 1);
    ASSERT_EQ(Envelope_GetPointCount(e), 3);
    EXPECT_EQ(Envelope_GetPoints(e)[1].time, 200);
    EXPECT_EQ(Envelope_GetPoints(e)[1].value, at200);
    EXPECT_EQ(Envelope_GetPoints(e)[1].curve, KWENV_CURVE_SLOW);
    EXPECT_EQ(Envelope_AddPointOnCurve(nullptr, e, 300), 2);  // already there
    EXPECT_EQ(Envelope_GetPointCount(e), 3);
    // A new first point takes the value of the old first one and moves every other index up by
    // one.
    EXPECT_EQ(Envelope_AddPointOnCurve(nullptr, e, 50), 0);
    EXPECT_EQ(Envelope_GetPoints(e)[0].value, 0.0f);
    EXPECT_EQ(Envelope_GetPoints(e)[1].time, 100);
    // Times are now 50, 100, 200 and 300, so a point at 500 is appended at index 4 with the last
    // value, 2.
    EXPECT_EQ(Envelope_AddPointOnCurve(nullptr, e, 500), 4);
    EXPECT_EQ(Envelope_GetPoints(e)[4].value, 2.0f);
    // -1 reports failure, because 0 is a valid index.
    EXPECT_EQ(Envelope_AddPointOnCurve(nullptr, nullptr, 500), -1);
    Envelope_Free(e);
}

TEST(EnvelopeValues, HugeSegmentsStayFinite) {
    EnvelopePoint pts[2] = {P(0, 0.0f, KWENV_CURVE_SLOW), P(KWENV_SPAN_ALL, 2.0f)};
    Envelope* e = nullptr;
    ASSERT_EQ(Envelope_Create(&e, 0, 2, 1, 0, 2, pts), S_OK);
    // The segment covers the whole time range. Half way the slow curve gives 0.25 of 2, so 0.5 is
    // expected even at times this large.
    EXPECT_NEAR(Envelope_ValueAt(e, KWENV_SPAN_ALL / 2, -1), 0.5f, 1e-5);
    EXPECT_NEAR(Envelope_SegmentValue(e, 0, KWENV_SPAN_ALL / 2), 0.5f, 1e-5);
    Envelope_Free(e);
    // A short segment far out on the time line: its fraction comes from the exact times, not
    // from times rounded to double first (which are 1,024 apart out there).
    const LONGLONG far = LONGLONG(1) << 62;
    // Each result is the curve's fraction of 2: linear 0.25, slow 0.5² = 0.25 and fast 1 - 0.25² =
    // 0.9375, hence 0.5, 0.5 and 1.875.
    struct Case {
        LONG curve;
        LONGLONG offset;
        float expected;
    } cases[] = {{KWENV_CURVE_LINEAR, 250, 0.5f}, {KWENV_CURVE_SLOW, 500, 0.5f}, {KWENV_CURVE_FAST, 750, 1.875f}};
    for (const Case& c : cases) {
        EnvelopePoint near[2] = {P(far, 0.0f, c.curve), P(far + 1000, 2.0f)};
        ASSERT_EQ(Envelope_Create(&e, 0, 2, 1, 0, 2, near), S_OK);
        EXPECT_NEAR(Envelope_ValueAt(e, far + c.offset, -1), c.expected, 1e-6) << c.curve;
        Envelope_Free(e);
    }
}

TEST(EnvelopeValues, SortingMovesEqualTimesApart) {
    // After sorting, each time must be at least one more than the time before it. In {0, 5, 5, 5,
    // 6} the repeated fives become 6 and 7, and the point at 6 has to give way to 8. In {0, 20,
    // 10, 10} sorting comes first, so the second 10 becomes 11 and 20 keeps its time.
    struct Case {
        std::vector<LONGLONG> in, out;
    } cases[] = {{{0, 5, 5}, {0, 5, 6}},
                  // equal times move apart cumulatively, into the room of later points too
                  {{5, 5, 5}, {5, 6, 7}},
                  {{0, 5, 5, 5, 6}, {0, 5, 6, 7, 8}},
                  {{0, 30, 10, 20}, {0, 10, 20, 30}},
                  {{0, 20, 10, 10}, {0, 10, 11, 20}}};
    for (const Case& c : cases) {
        std::vector<EnvelopePoint> pts;
        for (LONGLONG t : c.in) pts.push_back(P(t, float(t)));
        Envelope* e = nullptr;
        ASSERT_EQ(Envelope_Create(&e, 0, 100, 0, 0, LONG(pts.size()), pts.data()), S_OK);
        Envelope_SortPoints(e);
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(Envelope_GetPoints(e)[i].time, c.out[i]);
        Envelope_Free(e);
    }
    // An ordered list keeps its values in place (the stable order of equal times).
    {
        // The values 1 and 2 identify the points at time 7: the first must stay first, and the
        // second is the one moved to 8.
        EnvelopePoint eq[3] = {P(0, 0.f), P(7, 1.f), P(7, 2.f)};
        Envelope* e = nullptr;
        ASSERT_EQ(Envelope_Create(&e, 0, 100, 0, 0, 3, eq), S_OK);
        Envelope_SortPoints(e);
        EXPECT_EQ(Envelope_GetPoints(e)[1].value, 1.f);
        EXPECT_EQ(Envelope_GetPoints(e)[2].time, 8);
        Envelope_Free(e);
    }
    // Long ascending and descending lists (a last-item pivot makes both quadratic).
    for (bool descending : {false, true}) {
        std::vector<EnvelopePoint> many;
        // Times are the distinct numbers 1 to 100000 in both directions, so nothing is moved apart
        // and point i must end at i + 1.
        for (LONGLONG t = 1; t <= 100000; ++t) many.push_back(P(descending ? 100001 - t : t, 0));
        Envelope* e = nullptr;
        ASSERT_EQ(Envelope_Create(&e, 0, 1, 0, 0, LONG(many.size()), many.data()), S_OK);
        Envelope_SortPoints(e);
        // ASSERT rather than EXPECT, so a wrong order stops at the first mismatch instead of
        // reporting up to 100000 of them.
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i) ASSERT_EQ(Envelope_GetPoints(e)[i].time, i + 1);
        Envelope_Free(e);
    }
}

TEST(EnvelopeValues, AdoptingAnotherKindRescalesOrRefuses) {
    // Puts the shared preferences back to their defaults, so an earlier test's settings cannot
    // influence this one.
    Envelope_SetDefaultPrefs(Envelope_GetPrefs());
    EnvelopePoint pts[3] = {P(0, 1.0f), P(10, 2.0f, KWENV_CURVE_SMOOTH), P(20, 0.0f)};
    Envelope *vol = nullptr, *pan = nullptr, *fx = nullptr;
    ASSERT_EQ(Envelope_Create(&vol, 0, 2, 1, KWENV_ID_VOLUME, 3, pts), S_OK);
    ASSERT_EQ(Envelope_Create(&pan, -1, 1, 0, KWENV_ID_PAN, 0, nullptr), S_OK);
    ASSERT_EQ(Envelope_Create(&fx, 0, 5, 2, 140, 0, nullptr), S_OK);
    fx->valueType = KWENV_VALUE_ENUM;
    fx->caps = 1;
    // The second envelope supplies the kind and the first one's points are converted to it. Curves
    // are checked before anything is written, so a refusal leaves the values as they were.
    EXPECT_EQ(Envelope_AdoptPoints(vol, fx), E_FAIL);  // a jump-only parameter takes no smooth curve
    EXPECT_EQ(Envelope_GetPoints(vol)[0].value, 1.0f);
    fx->valueType = KWENV_VALUE_REAL;
    EXPECT_EQ(Envelope_AdoptPoints(vol, fx), E_FAIL);  // smooth is beyond the four parameter curves
    EXPECT_EQ(Envelope_AdoptPoints(vol, vol), S_FALSE);
    // Values keep their relative place in the range: 1 in 0 to 2 is the middle and becomes 0 in -1
    // to 1, while 2 becomes 1 and 0 becomes -1. The first envelope also takes over the id and
    // range.
    ASSERT_EQ(Envelope_AdoptPoints(vol, pan), S_OK);
    EXPECT_EQ(Envelope_GetPoints(vol)[0].value, 0.0f);
    EXPECT_EQ(Envelope_GetPoints(vol)[1].value, 1.0f);
    EXPECT_EQ(Envelope_GetPoints(vol)[2].value, -1.0f);
    EXPECT_EQ(vol->id, KWENV_ID_PAN);
    EXPECT_EQ(vol->minimum, -1.0f);
    Envelope_GetPoints(vol)[1].curve = KWENV_CURVE_HOLD;
    fx->valueType = KWENV_VALUE_BOOL;
    ASSERT_EQ(Envelope_AdoptPoints(vol, fx), E_FAIL);  // linear points left
    // A boolean parameter accepts only hold curves, so one linear point is enough for a refusal
    // and all three must be changed.
    for (LONG i = 0; i < 3; ++i) Envelope_GetPoints(vol)[i].curve = KWENV_CURVE_HOLD;
    ASSERT_EQ(Envelope_AdoptPoints(vol, fx), S_OK);
    EXPECT_EQ(vol->defaultCurve, KWENV_CURVE_HOLD);
    // Point 1 was at the pan maximum, 1, and so lands on the parameter's maximum, 5.
    EXPECT_FLOAT_EQ(Envelope_GetPoints(vol)[1].value, 5.0f);
    Envelope_Free(vol);
    Envelope_Free(pan);
    Envelope_Free(fx);
}

TEST(EnvelopeValues, PanGroupEvaluationClampsAndReportsMissing) {
    EnvelopePoint pts[2] = {P(0, -1.0f), P(100, 1.0f)};
    Envelope *pan = nullptr, *smooth = nullptr;
    ASSERT_EQ(Envelope_Create(&pan, -1, 1, 0, KWENV_ID_PAN, 2, pts), S_OK);
    ASSERT_EQ(Envelope_Create(&smooth, 0, 1, 1, KWENV_ID_SMOOTHNESS, 0, nullptr), S_OK);
    float x = 9, y = 7, s = 9;
    // A missing envelope is no error when its output is not requested: both the front/rear
    // envelope and its output are null here. The smoothness envelope was created without points
    // and gives its default, 1.
    EXPECT_EQ(Envelope_EvalPanAndVolume(pan, nullptr, smooth, &x, nullptr, &s, 50), S_OK);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_EQ(s, 1.0f);
    // Here y is requested without an envelope behind it. The call reports that, yet still delivers
    // x, and leaves y at the 7 it held before.
    EXPECT_EQ(Envelope_EvalPanAndVolume(pan, nullptr, nullptr, &x, &y, nullptr, 75), E_UNEXPECTED);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_EQ(y, 7.0f);
    Envelope_Free(pan);
    Envelope_Free(smooth);
}

TEST(EnvelopeTables, CurveIndexesDefaultCurvesAndShowMasks) {
    // Codes in menu order. The conversion must work both ways, since a menu position is not the
    // code stored in a point.
    const LONG codes[6] = {1, 0, 2, -2, 4, -4};
    for (LONG i = 0; i < 6; ++i) {
        EXPECT_EQ(Envelope_CurveIndexToCode(i), codes[i]);
        EXPECT_EQ(Envelope_CurveCodeToIndex(codes[i]), i);
    }
    // Unknown input falls back to the first entry: code 3 to index 0, and index 6, one past the
    // end, to code 1.
    EXPECT_EQ(Envelope_CurveCodeToIndex(3), 0);
    EXPECT_EQ(Envelope_CurveIndexToCode(6), 1);
    EnvelopePrefs* prefs = Envelope_GetPrefs();
    Envelope_SetDefaultPrefs(prefs);
    // Three different codes, none of them the fallback 1, so each result below shows which
    // preference was used.
    prefs->volumeCurve = 2;
    prefs->panCurve = -2;
    prefs->fxCurve = 4;
    // Effect parameters are tested at both ends of their range, 128 and 227; 228 is already
    // outside and gets the fallback 1, as do 3, 31, 32 and 64.
    const struct {
        LONG id, curve;
    } ids[] = {{0, 2},   {4, 2},   {29, 2}, {65, 2}, {96, 2}, {1, -2}, {2, -2}, {30, -2},
               {128, 4}, {227, 4}, {3, 1},  {31, 1}, {32, 1}, {64, 1}, {228, 1}};
    for (const auto& c : ids) EXPECT_EQ(Envelope_DefaultCurveFor(c.id), c.curve) << c.id;
    Envelope_SetHooks(&kHooks);
    g_uiBits = 0;
    Envelope_SetKindShown(32, FALSE);  // shares bit 0 with volume and id 64
    EXPECT_FALSE(Envelope_IsKindShown(0));
    EXPECT_FALSE(Envelope_IsKindShown(64));
    // 65 uses another bit than 64 and stays shown until it is hidden itself, which in turn leaves
    // 66 alone.
    EXPECT_TRUE(Envelope_IsKindShown(65));
    Envelope_SetKindShown(65, FALSE);
    EXPECT_FALSE(Envelope_IsKindShown(65));
    EXPECT_TRUE(Envelope_IsKindShown(66));
    EXPECT_FALSE(Envelope_IsKindShown(128));
    EXPECT_EQ(g_uiBits, KWENV_UICHANGE_SHOWMASK);
    Envelope_SetHooks(nullptr);
    // Later tests share these preferences, so the changed curves must not remain.
    Envelope_SetDefaultPrefs(prefs);
}

TEST(EnvelopeTexts, ValuesAndRangeLabels) {
    Envelope* e = nullptr;
    ASSERT_EQ(Envelope_Create(&e, 0, 10, 5, 130, 0, nullptr), S_OK);
    std::snprintf(e->paramUnits, sizeof(e->paramUnits), "ms");
    char buf[64];
    // Integers are cut, not rounded (3.9 gives 3), reals get three decimals, and booleans become
    // words without units. An enumeration with no text list falls back to its number.
    const struct {
        LONG type;
        float value;
        const char* text;
    } cases[] = {{KWENV_VALUE_INT, 3.9f, "3 ms"},
                 {KWENV_VALUE_REAL, 2.5f, "2.500 ms"},
                 {KWENV_VALUE_BOOL, 0.5f, "FALSE"},
                 {KWENV_VALUE_BOOL, 1.0f, "TRUE"},
                 {KWENV_VALUE_ENUM, 7.0f, "7 ms"}};
    for (const auto& c : cases) {
        e->valueType = c.type;
        Envelope_FormatValue(e, c.value, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.text);
    }
    ASSERT_EQ(KwList_CreateExZ(&e->enumTexts, sizeof(void*), 8, 8, KWLIST_HEAPITEMS, 0, 0, 0), S_OK);
    // The arrays are 32 bytes long to match the item size passed with them; a shorter array would
    // be smaller than the size claimed for it.
    char low[32] = "Low", high[32] = "High";
    KwList_AllocAndInsertItem(e->enumTexts, low, 32, -1, nullptr);
    KwList_AllocAndInsertItem(e->enumTexts, high, 32, -1, nullptr);
    e->valueType = KWENV_VALUE_ENUM;
    // The value counts from the minimum, 0 here, so 1 picks the second text.
    Envelope_FormatValue(e, 1.0f, buf, sizeof(buf));
    EXPECT_STREQ(buf, "High ms");
    // The size includes the terminator, which leaves room for two characters.
    Envelope_FormatValue(e, 1.0f, buf, 3);  // truncated and terminated
    EXPECT_STREQ(buf, "Hi");
    char lo[16], hi[16], def[16];
    e->valueType = KWENV_VALUE_INT;
    Envelope_GetRangeLabels(e, lo, hi, def, 16);
    EXPECT_STREQ(lo, "0 ms");
    EXPECT_STREQ(hi, "10 ms");
    EXPECT_STREQ(def, "5 ms");
    // From here on the id decides: the pan and id 7 labels appear although the value type is still
    // integer and the range still 0 to 10. The ampersand is the Windows menu marker for an access
    // key.
    e->id = KWENV_ID_PAN;
    Envelope_GetRangeLabels(e, lo, hi, def, 16);
    EXPECT_STREQ(lo, "&Right");
    EXPECT_STREQ(hi, "&Left");
    e->id = 7;
    Envelope_GetRangeLabels(e, lo, hi, def, 16);
    EXPECT_STREQ(lo, "-&Inf dB");
    EXPECT_STREQ(def, "&0.0 dB");
    Envelope_Free(e);
}

}  // namespace

namespace {

// A plug-in filter with one enumeration parameter ("Mode": Off, Low, High, in "steps").
struct FakeFilter final : IPersist, IMediaParamInfo {
    // Starts at 1 for the global object itself. Release never deletes, so the count can be
    // compared with 1 at the end to find a reference that was not given back.
    ULONG refs = 1;
    CLSID clsid{};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        // Both bases derive from IUnknown, so a direct conversion would be ambiguous. Answering
        // through IPersist also gives the same IUnknown pointer each time, as COM identity
        // requires.
        if (riid == IID_IUnknown || riid == IID_IPersist)
            *out = static_cast<IPersist*>(this);
        else if (riid == IID_KwEnvelopeParamInfo)
            *out = static_cast<IMediaParamInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD index, MP_PARAMINFO* info) override {
        // Only index 2 is described, the parameter the tests bind to; another index fails like an
        // unknown parameter.
        if (index != 2) return E_INVALIDARG;
        *info = MP_PARAMINFO{};
        info->mpType = KWENV_VALUE_ENUM;
        info->mopCaps = 1;
        std::u16string units = u"steps", label = u"Mode";
        // The copies bring no terminator of their own; the structure was zeroed above, which ends
        // both texts.
        std::copy(units.begin(), units.end(), info->szUnitText);
        std::copy(label.begin(), label.end(), info->szLabel);
        return S_OK;
    }
    // The block handed out exactly as long as it is: name, units, value texts.
    std::u16string block{u"Mode\0steps\0Off\0Low\0High\0\0", 26};
    // COM convention has the caller free the text with CoTaskMemFree, so each call hands out a
    // fresh allocation rather than the member's own buffer.
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD, WCHAR** text) override {
        *text = static_cast<WCHAR*>(CoTaskMemAlloc(block.size() * sizeof(WCHAR)));
        std::memcpy(*text, block.data(), block.size() * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }
};

// One object serves both parameter tests, so class id and text block carry over from one to the
// next unless they are set again.
FakeFilter g_filter;
const CLSID kClsid = {0x11112222, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}};

const EnvelopeHooks kFxHooks = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](void*, LONG index, IUnknown** out) -> HRESULT {
        // The chain holds a single plug-in, at index 0. This is what makes binding to index 1 fail
        // below.
        if (index != 0) return E_FAIL;
        // The reference is taken for the receiver, who must release it.
        g_filter.AddRef();
        *out = static_cast<IPersist*>(&g_filter);
        return S_OK;
    },
    [](REFCLSID, char* name, int size) -> BOOL {
        std::snprintf(name, size_t(size), "Stepper");
        return TRUE;
    },
};

TEST(EnvelopeParams, DescriptionComesFromTheBoundPlugIn) {
    Envelope_SetHooks(&kFxHooks);
    g_filter.clsid = kClsid;
    LONG owner = 32;
    EnvelopeSet set{};
    Envelope_InitSet(&set, &owner);
    // The range 0 to 1 matters: it allows two enumeration texts, although the filter supplies
    // three.
    ASSERT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0, 1, 0, 150, 0, nullptr), S_OK);
    Envelope* e = Envelope_Find(&set, 150);
    EXPECT_EQ(Envelope_SetParamRef(nullptr, 2, 0, kClsid), S_OK);
    // Parameter 2 of the plug-in at index 0. The class id must match the one the filter reports,
    // or the description is refused.
    ASSERT_EQ(Envelope_SetParamRef(e, 2, 0, kClsid), S_OK);
    EXPECT_EQ(e->paramInfoValid, 1);
    EXPECT_EQ(e->valueType, KWENV_VALUE_ENUM);
    EXPECT_EQ(e->defaultCurve, KWENV_CURVE_HOLD);  // an enumeration that only jumps
    EXPECT_STREQ(e->plugInName, "Stepper");
    EXPECT_STREQ(e->paramLabel, "Mode");
    EXPECT_STREQ(e->paramUnits, "steps");
    ASSERT_NE(e->enumTexts, nullptr);
    ASSERT_EQ(e->enumTexts->nItems, 2);  // maximum - minimum + 1 texts at most
    char text[32];
    Envelope_FormatValue(e, 1.0f, text, sizeof(text));
    // The texts are Off and Low, and value 1 picks the second, followed by the units.
    EXPECT_STREQ(text, "Low steps");
    EXPECT_EQ(g_filter.refs, 1u);  // every reference taken was given back

    // Another plug-in now sits at the index: the description fails and stays invalid.
    g_filter.clsid = CLSID{};
    // The hook still returns a filter for index 0, but its class id is no longer the one stored in
    // the envelope.
    EXPECT_EQ(Envelope_UpdateParamInfo(e), E_FAIL);
    EXPECT_EQ(e->paramInfoValid, 0);
    EXPECT_EQ(Envelope_SetParamRef(e, 2, 1, kClsid), E_FAIL);  // no FX at that index
    owner = 9;                                                 // an owner that is neither a track nor a bus
    IUnknown* filter = nullptr;
    EXPECT_EQ(Envelope_GetFxFilter(e, &filter), E_FAIL);
    EXPECT_EQ(filter, nullptr);
    // An index of -1 removes the binding and succeeds even with this owner, because no filter has
    // to be looked up.
    EXPECT_EQ(Envelope_SetParamRef(e, 0, -1, CLSID{}), S_OK);  // unbound: nothing to refresh
    Envelope_FreeAll(&set);
    Envelope_SetHooks(nullptr);
}

// The text block of a plug-in carries no length: a huge range keeps a bounded number of texts,
// and a text without its terminator ends the reading inside the block.
TEST(EnvelopeParams, EnumerationTextsAreReadWithinBounds) {
    Envelope_SetHooks(&kFxHooks);
    g_filter.clsid = kClsid;
    LONG owner = 32;
    EnvelopeSet set{};
    Envelope_InitSet(&set, &owner);
    // The huge maximum makes maximum - minimum + 1 useless as a bound on the number of texts and
    // too large for a 32-bit count.
    ASSERT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0, 1e12f, 0, 150, 0, nullptr), S_OK);
    Envelope* e = Envelope_Find(&set, 150);
    std::u16string many = u"Mode";
    // Terminators are appended as single characters, because a literal converted to a string would
    // end at its first null.
    many += u'\0';
    for (int i = 0; i < 300; ++i) many += u"v" + std::u16string(1, char16_t(u'a' + i % 26)) + u'\0';
    many += u'\0';
    g_filter.block = many;
    ASSERT_EQ(Envelope_SetParamRef(e, 2, 0, kClsid), S_OK);
    ASSERT_NE(e->enumTexts, nullptr);
    // 300 texts are supplied and 256 are kept, so the cap ends the reading and not the data.
    EXPECT_EQ(e->enumTexts->nItems, 256);

    g_filter.block = u"Mode";
    g_filter.block += u'\0';
    g_filter.block += u"steps";
    g_filter.block += u'\0';
    g_filter.block += u"Off";
    g_filter.block += u'\0';
    g_filter.block += std::u16string(1500, u'x');  // runs to the block's end unterminated
    ASSERT_EQ(Envelope_SetParamRef(e, 2, 0, kClsid), S_OK);
    ASSERT_NE(e->enumTexts, nullptr);
    // Off is complete and counts; the unterminated run after it is dropped, not stored cut off.
    EXPECT_EQ(e->enumTexts->nItems, 1);

    g_filter.block = std::u16string(1500, u'x');  // not even a name
    // Binding again replaces the earlier texts, so the count falls from 1 to 0 while the list
    // itself still exists.
    ASSERT_EQ(Envelope_SetParamRef(e, 2, 0, kClsid), S_OK);
    EXPECT_EQ(e->enumTexts->nItems, 0);
    // Puts back the block the filter started with, as the object is shared. The length must be
    // given because of the embedded nulls: 25 characters written out plus the literal's own
    // terminator make 26.
    g_filter.block = std::u16string(u"Mode\0steps\0Off\0Low\0High\0\0", 26);
    Envelope_FreeAll(&set);
    Envelope_SetHooks(nullptr);
}

}  // namespace
