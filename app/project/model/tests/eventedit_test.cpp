// Range and selection edits of events: clearing a range against events on every side of it
// (with a spared event and the delete-only form), media offsets kept inside the media, the
// media span in ticks, MIDI offsets, flags over a selection and the lookups of the editors.
#include <gtest/gtest.h>

#include <vector>

#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"

namespace {

constexpr LONGLONG Q = 24576;        // a quarter note
constexpr LONGLONG QTIME = 5000000;  // at 120 BPM

struct Span {
    LONGLONG start, length, offset;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start << "," << s.length << "," << s.offset << "}";
}

struct EditFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // A 4-beat loop of 2 s on an audio track: one beat of media is a quarter (5,000,000).
        ASSERT_EQ(Media_Create(nullptr, &media), S_OK);
        media->flags = 0;
        ASSERT_EQ(Media_AddStream(media, KWSTREAM_AUDIO, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        t->trackType = KWTRACKTYPE_LOOP;
        t->mediaLength = 4 * QTIME;
        t->loopInfo.chunk.beats = 4;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Media_Destroy(media);
    }
    tKWEVENT* Add(tKWTRACK* on, LONGLONG start, LONGLONG length, LONGLONG offset = 0) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, on, start, length, offset, FALSE), S_OK);
        return e;
    }
    std::vector<Span> Spans() const {
        std::vector<Span> v;
        for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
            const tKWEVENT* e = Track_GetEvent(t, i);
            v.push_back({e->start, e->length, e->mediaOffset});
        }
        return v;
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWMEDIA* media = nullptr;
};

TEST_F(EditFixture, ClearRangeCutsEveryOverlap) {
    struct Case {
        const char* name;
        std::vector<Span> events;
        LONGLONG from, to;
        LONG spared;
        BOOL deleteOnly;
        LONG result;
        std::vector<Span> expect;
    };
    const std::vector<Case> cases = {
        // Reaching in from the left loses its right part, one inside goes, one reaching out
        // on the right starts at the range end with its media a quarter further on.
        {"sides",
         {{0, 2 * Q, 0}, {3 * Q, 2 * Q, 0}, {6 * Q, 4 * Q, 0}},
         Q,
         7 * Q,
         -1,
         FALSE,
         1,
         {{0, Q, 0}, {7 * Q, 3 * Q, QTIME}}},
        // The positions are ordered first; an event over the whole range is split and its
        // right part resumes after the range (a full loop on: offset back at 0).
        {"covering", {{0, 8 * Q, 0}}, 4 * Q, 2 * Q, -1, FALSE, 1, {{0, 2 * Q, 0}, {4 * Q, 4 * Q, 0}}},
        // A cut of five quarters moves the offset by one (modulo the four-beat loop).
        {"wraps", {{0, 8 * Q, QTIME}}, 0, 5 * Q, -1, FALSE, 1, {{5 * Q, 3 * Q, 2 * QTIME}}},
        {"spared", {{0, 2 * Q, 0}, {Q, 2 * Q, 0}, {4 * Q, Q, 0}}, 0, 10 * Q, 1, FALSE, 1, {{Q, 2 * Q, 0}}},
        {"delete only", {{0, 2 * Q, 0}, {3 * Q, Q, 0}, {8 * Q, Q, 0}}, Q, 4 * Q, -1, TRUE, 1, {{8 * Q, Q, 0}}},
        {"touching only", {{0, Q, 0}, {2 * Q, Q, 0}}, Q, 2 * Q, -1, FALSE, 0, {{0, Q, 0}, {2 * Q, Q, 0}}},
    };
    for (const Case& c : cases) {
        Track_DeleteAllEvents(p, t);
        for (const Span& s : c.events) Add(t, s.start, s.length, s.offset);
        EXPECT_EQ(Track_ClearRange(p, t, c.from, c.to, c.spared, c.deleteOnly), c.result) << c.name;
        EXPECT_EQ(Spans(), c.expect) << c.name;
    }
}

TEST_F(EditFixture, ClearRangeOnOneShotsCutsTime) {
    t->trackType = KWTRACKTYPE_ONESHOT;
    tKWEVENT* e = Add(t, 0, 4 * Q);
    EXPECT_EQ(e->length, 4 * QTIME);
    EXPECT_EQ(Track_ClearRange(p, t, 0, Q, -1, FALSE), 1);
    EXPECT_EQ(e->start, Q);
    EXPECT_EQ(e->length, 3 * QTIME);
    EXPECT_EQ(e->mediaOffset, QTIME);
}

TEST_F(EditFixture, OffsetsStayInsideTheMediaAndSpanInTicks) {
    tKWEVENT* a = Add(t, 0, Q, -5);
    tKWEVENT* b = Add(t, Q, Q, 5 * QTIME);
    tKWEVENT* c = Add(t, 2 * Q, Q, QTIME);
    Track_ClampEventOffsets(t);
    EXPECT_EQ(a->mediaOffset, 0);
    EXPECT_EQ(b->mediaOffset, 0);
    EXPECT_EQ(c->mediaOffset, QTIME);

    LONGLONG offset = 0, length = 0;
    EXPECT_EQ(Event_GetMediaOffsetAndLength(p, c, &offset, &length, FALSE), S_OK);
    EXPECT_EQ(offset, Q);
    EXPECT_EQ(length, 4 * Q);
    EXPECT_EQ(Event_GetMediaOffsetAndLength(p, c, &offset, &length, TRUE), S_OK);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(length, -1);

    // Beat-mapped: the shown offset is the stored one plus the track's offset, and must stay
    // below the media length less that offset.
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    Track_SetBeatmapOffset(t, QTIME, FALSE);
    a->mediaOffset = 4 * QTIME;
    Track_ClampEventOffsets(t);
    EXPECT_EQ(a->mediaOffset, -QTIME);
    EXPECT_EQ(EventProps_GetStartOffset(a), 0);
}

TEST_F(EditFixture, MidiOffsetsAndSelectionFlags) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "midi"), S_OK);
    tKWEVENT* m = Add(midi, 0, Q);
    tKWEVENT* e = Add(t, 0, Q);
    EXPECT_EQ(Event_SetMidiOffset(m, 0), 0);
    EXPECT_EQ(Event_SetMidiOffset(m, 96), 1);
    EXPECT_EQ(m->mediaOffset, 96);
    EXPECT_EQ(Event_SetMidiOffset(e, 96), E_INVALIDARG);

    tKWLIST* selection = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&selection, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    void* items[2] = {t, e};
    KwList_InsertList(selection, -1, items, 2);
    EXPECT_EQ(Project_SetItemFlags(p, selection, KWEVENT_FLAG_SELECTED, KWEVENT_FLAG_SELECTED), S_OK);
    EXPECT_TRUE(t->flags & KWTRACK_FLAG_SELECTED);
    EXPECT_TRUE(e->flags & KWEVENT_FLAG_SELECTED);
    EXPECT_FALSE(m->flags & KWEVENT_FLAG_SELECTED);
    KwList_Destroy(selection);

    LONG count = -1;
    EXPECT_EQ(Track_GetSingleSelectedEvent(t, &count), e);
    EXPECT_EQ(count, 1);
    Add(t, Q, Q)->flags |= KWEVENT_FLAG_SELECTED;
    Add(t, 2 * Q, Q)->flags |= KWEVENT_FLAG_SELECTED;
    EXPECT_EQ(Track_GetSingleSelectedEvent(t, &count), nullptr);
    EXPECT_EQ(count, 2);
}

TEST_F(EditFixture, ReferencesAndSelectionOrder) {
    tKWTRACK* second = nullptr;
    ASSERT_EQ(Project_CreateTrack(&second, p, KWTRACK_AUDIO, -1, "two"), S_OK);
    tKWEVENT* a = Add(t, 0, Q);
    tKWEVENT* b = Add(t, 2 * Q, Q);
    tKWEVENT* c = Add(second, Q, Q);
    EXPECT_EQ(Project_FindEventByRef(p, "$1$2"), b);
    EXPECT_EQ(Project_FindEventByRef(p, "$2$1"), c);
    for (const char* bad : {"1$1", "$3$1", "$1$3", "$0$1", "$1", "$1$", "$$1", "$99999999999$1", ""})
        EXPECT_EQ(Project_FindEventByRef(p, bad), nullptr) << bad;
    const std::string longRef = "$1$" + std::string(200, '1');
    EXPECT_EQ(Project_FindEventByRef(p, longRef.c_str()), nullptr);

    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    void* items[3] = {c, b, a};
    KwList_InsertList(list, -1, items, 3);
    EXPECT_EQ(Event_SortByTrackAndStart(list, TRUE), S_OK);
    EXPECT_EQ(KwList_Word(list, 0), a);
    EXPECT_EQ(KwList_Word(list, 1), b);
    EXPECT_EQ(KwList_Word(list, 2), c);
    EXPECT_EQ(Event_SortByTrackAndStart(list, FALSE), S_OK);
    EXPECT_EQ(KwList_Word(list, 0), c);
    EXPECT_EQ(KwList_Word(list, 2), a);
    KwList_Destroy(list);

    EXPECT_LT(Event_CompareStart(a, b), 0);
    tKWEVENT* longer = Add(t, 0, 3 * Q);
    EXPECT_GT(Event_CompareStart(a, longer), 0);  // equal starts: the longer first
}

}  // namespace
