// Point-list operations over a set: shifting after a time (insert and delete time), clearing a
// range with and without keeping the edge shape, shifting left, truncating, normalising a
// clipboard window, copying a window and pasting with rounding of whole-number parameters.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"

namespace {

using Points = std::vector<std::pair<LONGLONG, float>>;

// Gives each test an empty set and default preferences. The preferences are global to the process
// and some tests change followType, so they are reset both before and after a test.
struct EditFixture : ::testing::Test {
    LONG owner = 32;
    EnvelopeSet set{};
    void SetUp() override {
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        Envelope_InitSet(&set, &owner);
    }
    void TearDown() override {
        Envelope_FreeAll(&set);
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
    }
    // Expects S_OK, so adding an id the set already holds fails the test; that is why tests remove
    // an envelope before adding it again. The default value is 1, which shows up where a paste
    // creates an envelope.
    static Envelope* Add(EnvelopeSet* s, LONG id, const Points& pts, float lo = 0, float hi = 2) {
        std::vector<EnvelopePoint> v;
        for (auto [t, y] : pts) {
            EnvelopePoint p{};
            p.time = t;
            p.value = y;
            p.curve = KWENV_CURVE_LINEAR;
            v.push_back(p);
        }
        EXPECT_EQ(Envelope_AddNew(s, 0, KWENV_SPAN_ALL, lo, hi, 1, id, LONG(v.size()), v.data()), S_OK);
        return Envelope_Find(s, id);
    }
    Envelope* Add(LONG id, const Points& pts) { return Add(&set, id, pts); }
    // Reads back times and values only, so a wrong curve would not show in these comparisons.
    static Points Of(const Envelope* e) {
        Points out;
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i)
            out.emplace_back(Envelope_GetPoints(e)[i].time, Envelope_GetPoints(e)[i].value);
        return out;
    }
};

TEST_F(EditFixture, ShiftingAfterATimeInsertsAndDeletesTime) {
    Envelope* a = Add(0, {{0, 0}, {100, 1}, {150, 0}, {250, 1}, {300, 0}});
    Envelope* b = Add(1, {{0, 0}, {100, 1}});
    // An amount of 0 succeeds and leaves the points alone, even the one exactly at the given time.
    ASSERT_EQ(Envelope_ShiftPointsAfter(&set, 150, 0, -1), S_OK);
    EXPECT_EQ(Of(a), (Points{{0, 0}, {100, 1}, {150, 0}, {250, 1}, {300, 0}}));
    // Deleting time removes the points inside the span, both ends included.
    ASSERT_EQ(Envelope_ShiftPointsAfter(&set, 150, -100, -1), S_OK);
    // The points at 150 and 250 sit on the ends of the deleted span and go, while 300 moves left
    // by 100.
    EXPECT_EQ(Of(a), (Points{{0, 0}, {100, 1}, {200, 0}}));
    EXPECT_EQ(Of(b), (Points{{0, 0}, {100, 1}}));  // its last point lies before the time
    // The first point never moves.
    ASSERT_EQ(Envelope_ShiftPointsAfter(&set, 0, 10, 0), S_OK);
    // The last argument limits the shift to one id, where -1 means all envelopes. The time given
    // is 0, yet the point at 0 stays and the others move by 10.
    EXPECT_EQ(Of(a), (Points{{0, 0}, {110, 1}, {210, 0}}));
    EXPECT_EQ(Of(b), (Points{{0, 0}, {100, 1}}));  // filtered out
    // Times saturate instead of wrapping around.
    ASSERT_EQ(Envelope_ShiftPointsAfter(&set, 1, KWENV_SPAN_ALL, 0), S_OK);
    EXPECT_EQ(Of(a), (Points{{0, 0}, {KWENV_SPAN_ALL, 1}, {KWENV_SPAN_ALL, 0}}));
    // Sorting normally moves equal times apart by one, but not past KWENV_SPAN_ALL, where adding
    // one would overflow. Both points therefore keep that time.
    Envelope_SortPoints(a);
    EXPECT_EQ(Envelope_GetPoints(a)[2].time, KWENV_SPAN_ALL);
    // A negative amount shifts to the right, so this extreme one must saturate as well.
    ASSERT_EQ(Envelope_ShiftLeft(&set, -KWENV_SPAN_ALL - 1, 0), S_OK);
    EXPECT_EQ(Envelope_GetPoints(a)[1].time, KWENV_SPAN_ALL);
}

TEST_F(EditFixture, ClearingARangeKeepsOrDropsTheEdges) {
    const Points start = {{0, 0}, {100, 1}, {200, 0}, {300, 1}};
    Envelope* a = Add(0, start);
    // The range 110 to 160 lies between two points, so no edge points are added either.
    ASSERT_EQ(Envelope_ClearPointsInTime(&set, 110, 50, -1), S_OK);  // no point inside
    EXPECT_EQ(Of(a), start);
    ASSERT_EQ(Envelope_ClearPointsInTime(&set, 50, 200, -1), S_OK);
    // The range is 50 to 250. The line from 0 to 1 is at 0.5 at time 50 and the one from 200 to
    // 300 is at 0.5 at time 250, so these two edge points keep the shape outside.
    EXPECT_EQ(Of(a), (Points{{0, 0}, {50, 0.5f}, {250, 0.5f}, {300, 1}}));
    Envelope_Remove(&set, 0);
    a = Add(0, start);
    // With followType 1 no edge points are made: the points at 100 and 200 just disappear.
    Envelope_GetPrefs()->followType = 1;
    ASSERT_EQ(Envelope_ClearPointsInTime(&set, 50, 200, -1), S_OK);
    EXPECT_EQ(Of(a), (Points{{0, 0}, {300, 1}}));
}

TEST_F(EditFixture, ShiftLeftKeepsAPointAtZero) {
    const Points start = {{0, 0}, {100, 1}, {200, 0}};
    const struct {
        LONGLONG amount;
        Points expected;
    } cases[] = {
        {50, {{0, 0.5f}, {50, 1}, {150, 0}}},
        {100, {{0, 1}, {100, 0}}},
        {-50, {{0, 0}, {50, 0}, {150, 1}, {250, 0}}},
        {500, {{0, 0}}},
    };
    // Shifting by 50 cuts the first line at its middle, so 0.5 becomes the new start. Shifting by
    // 100 puts an existing point on 0. With -50 everything moves right and a point at 0 is added
    // with the first value. With 500 only the last value is left, at 0.
    for (const auto& c : cases) {
        Envelope_Remove(&set, 0);
        Envelope* a = Add(0, start);
        ASSERT_EQ(Envelope_ShiftLeft(&set, c.amount, -1), S_OK);
        EXPECT_EQ(Of(a), c.expected) << c.amount;
    }
}

TEST_F(EditFixture, TruncateMovesTheFirstLaterPointAndCutsTheSelection) {
    Envelope* a = Add(0, {{0, 0}, {100, 1}, {200, 0}, {300, 1}});
    set.current = 0;
    // The selection covers points 1 to 3, up to the end of the list.
    set.selFirst = 1;
    set.selCount = 3;
    ASSERT_EQ(Envelope_TruncateAfter(&set, 150), S_OK);
    // The point at 200 moves to the cut at 150 and takes the value there, halfway from 1 to 0, and
    // the point at 300 goes. Three points remain, so the selection from 1 can hold only two.
    EXPECT_EQ(Of(a), (Points{{0, 0}, {100, 1}, {150, 0.5f}}));
    EXPECT_EQ(set.selCount, 2);
}

TEST_F(EditFixture, TimeRangeOfPointsNormalisesToZero) {
    LONGLONG start = 1000, length = -1;
    EnvelopeSet empty{};
    // An empty set must also leave start at 1000, since the 1010 expected below builds on it.
    EXPECT_EQ(Envelope_GetPointsTimeRange(&empty, &start, &length, -1), S_FALSE);
    Envelope* a = Add(0, {{10, 0}, {50, 1}});
    Envelope* b = Add(1, {{20, 0}, {80, 1}});
    ASSERT_EQ(Envelope_GetPointsTimeRange(&set, &start, &length, -1), S_OK);
    // The earliest point of both envelopes is at 10 and the latest at 80. So start grows by 10 and
    // the length is 80 - 10 + 1 = 71.
    EXPECT_EQ(start, 1010);
    EXPECT_EQ(length, 71);
    // Both envelopes move by the same 10, which keeps their distance: the second one starts at 10,
    // not at 0.
    EXPECT_EQ(Of(a), (Points{{0, 0}, {40, 1}}));
    EXPECT_EQ(Of(b), (Points{{10, 0}, {70, 1}}));
}

TEST_F(EditFixture, CopyingAWindowShiftsAndTrims) {
    Envelope* src = Add(0, {{0, 0}, {100, 1}, {200, 0}, {300, 1}});
    src->paramIndex = 3;
    EnvelopeSet dst{};
    LONG other = 32;
    Envelope_InitSet(&dst, &other);
    ASSERT_EQ(Envelope_SetTimeSpan(&dst, &set, &other, 100, 100, -1), S_OK);
    // The window from 100 to 200 includes both ends, and its start becomes time 0.
    EXPECT_EQ(Of(Envelope_Find(&dst, 0)), (Points{{0, 1}, {100, 0}}));
    EXPECT_EQ(Envelope_Find(&dst, 0)->paramIndex, 3);
    Envelope_GetPrefs()->followType = 1;
    ASSERT_EQ(Envelope_SetTimeSpan(&dst, &set, &other, 150, 100, -1), S_OK);
    // Only the point at 200 lies between 150 and 250, and it lands on 50. With followType 1 no
    // edges are added, and nothing is left of the previous copy.
    EXPECT_EQ(Of(Envelope_Find(&dst, 0)), (Points{{50, 0}}));
    // A window without any point of an envelope drops that envelope.
    ASSERT_EQ(Envelope_SetTimeSpan(&dst, &set, &other, 310, 10, -1), S_OK);
    EXPECT_EQ(Envelope_Find(&dst, 0), nullptr);
    // The fixture's TearDown frees only its own set, so a test has to free any further set itself.
    Envelope_FreeAll(&dst);
}

TEST_F(EditFixture, PastingMergesAndRoundsWholeNumberParameters) {
    Envelope* dst = Add(0, {{0, 1}, {1000, 1}});
    EnvelopeSet clip{};
    Add(&clip, 0, {{0, 0}, {100, 2}});
    Envelope* param = Add(&clip, 130, {{0, 2.5f}, {10, -2.5f}}, -5, 5);
    // Marks the parameter as whole-number, which makes the paste round its values; the envelope
    // with id 0 is pasted unrounded.
    param->valueType = KWENV_VALUE_INT;
    ASSERT_EQ(Envelope_PastePoints(&set, &clip, 500, -1), S_OK);
    EXPECT_EQ(Of(dst), (Points{{0, 1}, {500, 0}, {600, 2}, {1000, 1}}));
    // The set had no envelope 130, so the paste creates one. Its point at 0 has the default value
    // 1 from Add, and the rounded points follow at 500 and 510.
    EXPECT_EQ(Of(Envelope_Find(&set, 130)), (Points{{0, 1}, {500, 3}, {510, -3}}));
    // Pasting at 0 overwrites the first point; halves go away from zero.
    Envelope_Remove(&set, 130);
    ASSERT_EQ(Envelope_PastePoints(&set, &clip, 0, 130), S_OK);
    EXPECT_EQ(Of(Envelope_Find(&set, 130)), (Points{{0, 3}, {10, -3}}));
    // Pasting again over the same window replaces the points inside it.
    ASSERT_EQ(Envelope_PastePoints(&set, &clip, 400, 0), S_OK);
    // The window now runs from 400 to 500, so the earlier point at 500 changes from 0 to 2, while
    // the one at 600 lies outside and stays.
    EXPECT_EQ(Of(dst), (Points{{0, 1}, {400, 0}, {500, 2}, {600, 2}, {1000, 1}}));
    Envelope_FreeAll(&clip);
}

}  // namespace
