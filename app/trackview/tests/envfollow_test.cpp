// Envelope points that follow dragged events: the spans of the moving events by follow type,
// a drag's updates always from the drag-start copy, a cancel restoring exactly, the move of the
// selected events carrying the points under them (one undo step), and the move table.
#include <gtest/gtest.h>

#include <vector>

#include "app/project/model/event.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envfollow.h"
#include "app/trackview/tests/onetrackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/kwlist.h"
#include "platform/memory.h"

namespace {

constexpr LONGLONG kBeat = 24576;
using Points = std::vector<std::pair<LONGLONG, float>>;

using SpanList = std::vector<std::pair<LONGLONG, LONGLONG>>;

struct EnvFollow : tvtest::OneTrackView {
    void SetUp() override {
        OneTrackView::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        if (view.selectedEvents) KwList_Destroy(view.selectedEvents);
        OneTrackView::TearDown();
    }
    tKWEVENT* Add(tKWTRACK* track, LONGLONG start, LONGLONG length, bool moving) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, track, start, length, 0, FALSE), S_OK);
        if (moving) e->flags |= KWEVENT_FLAG_MOVING | KWEVENT_FLAG_SELECTED;
        return e;
    }
    static void SetVolume(tKWTRACK* track, const Points& pts) {
        std::vector<EnvelopePoint> v;
        for (auto [time, value] : pts) {
            EnvelopePoint q{};
            q.time = time;
            q.value = value;
            q.curve = KWENV_CURVE_LINEAR;
            v.push_back(q);
        }
        Envelope_Remove(&track->envelopes, KWENV_ID_VOLUME);
        ASSERT_EQ(Envelope_AddNew(&track->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_VOLUME, LONG(v.size()), v.data()),
                  S_OK);
    }
    static Points Volume(tKWTRACK* track) {
        Points out;
        const Envelope* e = Envelope_Find(&track->envelopes, KWENV_ID_VOLUME);
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i)
            out.emplace_back(Envelope_GetPoints(e)[i].time, Envelope_GetPoints(e)[i].value);
        return out;
    }
    SpanList Spans(LONG followType, LONG kind = 0) {
        tKWLIST* list = nullptr;
        EXPECT_EQ(Envelope_CollectEventSpans(&list, t, followType, kind), S_OK);
        SpanList out;
        for (LONG i = 0; list && i < list->nItems; ++i) {
            const EnvelopeSpan& span = reinterpret_cast<EnvelopeSpan*>(list->pItems)[i];
            out.emplace_back(span.start, span.length);
        }
        if (list) KwList_Destroy(list);
        return out;
    }
};


// Two moving events with a gap between them, a still one after: type 0 stops at the gap,
// types 1 and 2 join across it, type 2 widens into the gaps around (not past their middles,
// at least the minimum margin).
TEST_F(EnvFollow, SpansByFollowType) {
    Add(t, 4 * kBeat, kBeat, true);
    Add(t, 6 * kBeat, kBeat, true);
    Add(t, 7 * kBeat, kBeat, false);
    Prefs_Get()->envelopeFollowSnapMin = kBeat / 4;
    const struct {
        LONG type;
        SpanList spans;
    } cases[] = {
        {0, {{4 * kBeat, kBeat}, {6 * kBeat, kBeat}}},
        {1, {{4 * kBeat, 3 * kBeat}}},
        {2, {{4 * kBeat - kBeat / 4, 3 * kBeat + kBeat / 4}}},  // ends at the still event
    };
    for (const auto& c : cases) EXPECT_EQ(Spans(c.type), c.spans) << c.type;
    // The margin stops at the middle of a short gap before the run.
    Add(t, 3 * kBeat, kBeat - kBeat / 16, false);
    EXPECT_EQ(Spans(2), (SpanList{{4 * kBeat - kBeat / 32, 3 * kBeat + kBeat / 32}}));
    // Kind 3 reads the selected bit and always joins.
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) Track_GetEvent(t, i)->flags &= ~KWEVENT_FLAG_MOVING;
    EXPECT_EQ(Spans(0, 3), (SpanList{{4 * kBeat, 3 * kBeat}}));
    EXPECT_TRUE(Spans(0, 0).empty());
}

// Dragging an event a beat right takes the points under it and drops those already there;
// the first point stays; updates start from the drag-start copy; a cancel restores exactly.
TEST_F(EnvFollow, UpdatesStartFromTheCopyAndACancelRestores) {
    Add(t, 2 * kBeat, kBeat, true);
    const Points start = {{0, 1.0f}, {2 * kBeat, 0.5f}, {2 * kBeat + 100, 0.25f}, {3 * kBeat + 50, 1.5f}, {5 * kBeat, 2.0f}};
    SetVolume(t, start);
    ASSERT_EQ(Envelope_BeginTrackEdit(t), S_OK);
    ASSERT_EQ(Envelope_UpdateTrackEdit(t, kBeat), S_OK);
    EXPECT_EQ(Volume(t), (Points{{0, 1.0f}, {3 * kBeat, 0.5f}, {3 * kBeat + 100, 0.25f}, {5 * kBeat, 2.0f}}));
    const Envelope* e = Envelope_Find(&t->envelopes, KWENV_ID_VOLUME);
    ASSERT_NE(e->marks, nullptr);
    EXPECT_EQ(std::vector<int>(e->marks, e->marks + 4), (std::vector<int>{0, 1, 1, 0}));
    ASSERT_EQ(Envelope_UpdateTrackEdit(t, 2 * kBeat), S_OK);
    ASSERT_EQ(Envelope_UpdateTrackEdit(t, 0), S_OK);
    EXPECT_EQ(Volume(t), start);
    // Left past 0: the moved points that land at 0 or before go, the first stays.
    ASSERT_EQ(Envelope_UpdateTrackEdit(t, -3 * kBeat), S_OK);
    EXPECT_EQ(Volume(t), (Points{{0, 1.0f}, {3 * kBeat + 50, 1.5f}, {5 * kBeat, 2.0f}}));
    Envelope_EndTrackEdit(t, TRUE);
    EXPECT_EQ(Volume(t), start);
    EXPECT_EQ(Envelope_Find(&t->envelopes, KWENV_ID_VOLUME)->marks, nullptr);
    EXPECT_EQ(Envelope_UpdateTrackEdit(t, kBeat), 1);  // no edit any more
}

// The track view's move of the selected events: with "Lock Envelopes to Events" the points
// move too and the drag is one undo step; without it they stay.
TEST_F(EnvFollow, MovingSelectedEventsCarriesTheirPoints) {
    for (BOOL lock : {TRUE, FALSE}) {
        SCOPED_TRACE(lock);
        Prefs_Get()->setting10222 = lock;
        while (Track_GetEventCount(t) > 0) Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE);
        tKWEVENT* e = Add(t, 2 * kBeat, kBeat, false);
        e->flags |= KWEVENT_FLAG_SELECTED;
        TvEdit_RebuildSelectedEvents(&view);
        const Points start = {{0, 1.0f}, {2 * kBeat + 10, 0.5f}};
        SetVolume(t, start);
        const LONG before = LONG(Undo_GetTotalCount(Project_GetUndoStore(p)));
        view.hit.event = e;
        view.pressTime = e->start;
        ASSERT_EQ(TvEdit_BeginMoveEvents(&view, view.selectedEvents), 1);
        TvEdit_MoveEventsStep(&view, kBeat, 1);
        TvEdit_MoveEventsStep(&view, 2 * kBeat, 1);
        TvEdit_EndMoveEvents(&view, 0);
        EXPECT_EQ(LONG(Undo_GetTotalCount(Project_GetUndoStore(p))), before + 1);
        EXPECT_EQ(Volume(t), lock ? (Points{{0, 1.0f}, {4 * kBeat + 10, 0.5f}}) : start);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(Volume(t), start);
    }
}

// The move table: the source index is checked; entries carry points to the destination track.
TEST_F(EnvFollow, MoveTableCarriesPointsToAnotherTrack) {
    tKWTRACK* other = nullptr;
    ASSERT_EQ(Project_CreateTrack(&other, p, KWTRACK_AUDIO, -1, "other"), S_OK);
    Add(t, 2 * kBeat, kBeat, true);
    SetVolume(t, {{0, 1.0f}, {2 * kBeat + 10, 0.5f}, {6 * kBeat, 1.5f}});
    EnvelopeMoveTable* table = nullptr;
    ASSERT_EQ(Envelope_AllocMoveTable(p, &table), S_OK);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 2);
    EXPECT_EQ(Envelope_SetMoveTableEntry(p, nullptr, t, 0, 1, 0), 1);
    EXPECT_EQ(Envelope_SetMoveTableEntry(p, table, t, 2, 1, 0), E_INVALIDARG);
    EXPECT_EQ(Envelope_SetMoveTableEntry(p, table, t, -1, 1, 0), E_INVALIDARG);
    EXPECT_EQ(Envelope_SetMoveTableEntry(p, table, t, 0, 1, kBeat), S_OK);
    EXPECT_EQ(table->trackDelta, 1);
    EXPECT_EQ(table->entries[0].destination, 1);
    EXPECT_EQ(table->entries[0].stays, 0);
    Envelope_GetPrefs()->followType = 1;
    ASSERT_EQ(Envelope_ApplyMoveTable(p, table, FALSE), S_OK);
    EXPECT_EQ(Volume(t), (Points{{0, 1.0f}, {6 * kBeat, 1.5f}}));
    EXPECT_EQ(Volume(other), (Points{{0, 1.0f}, {3 * kBeat + 10, 0.5f}}));
    // A cancelled table only goes.
    ASSERT_EQ(Envelope_AllocMoveTable(p, &table), S_OK);
    EXPECT_EQ(Envelope_SetMoveTableEntry(p, table, t, 0, 0, kBeat), S_OK);
    EXPECT_EQ(table->entries[0].stays, 1);
    ASSERT_EQ(Envelope_ApplyMoveTable(p, table, TRUE), S_OK);
    EXPECT_EQ(Volume(t), (Points{{0, 1.0f}, {6 * kBeat, 1.5f}}));
    tKWPROJECT* empty = Project_Create();
    EXPECT_EQ(Envelope_AllocMoveTable(empty, &table), S_OK);
    EXPECT_EQ(table, nullptr);
    Project_Destroy(empty, FALSE);
}

}  // namespace
