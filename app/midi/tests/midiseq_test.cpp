// Sequence data: the length kept in whole bars, the time and bank/program order of inserts,
// deletes and the used-channel mask. Leaks of heap blocks show under the sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/midi/midiseq.h"
#include "app/midi/tests/midievents.h"

namespace {

// Packs a channel message into one word, status in the low byte, then the two data bytes:
// Short(100, 0xB0, 32, 1) gives 0x120B0. The rest of the event, its owner and reserved words
// included, stays zero.
KWMIDIEVENT Short(DWORD time, BYTE status, BYTE d1 = 0, BYTE d2 = 0, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = status | DWORD(d1) << 8 | DWORD(d2) << 16;
    e.duration = duration;
    return e;
}

// Each test gets a fresh sequence and a borrowed pointer to its track 1. The release in TearDown
// has to return 0, so a test that takes a reference of its own must give it back first.
struct SeqFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &track), S_OK);
    }
    void TearDown() override { EXPECT_EQ(MidiSeq_Release(seq), 0u); }
    HRESULT Replace(LONG* at, const KWMIDIEVENT& e) { return MidiSeq_ReplaceEvent(seq, at, track, &e); }
    // With the default -1 the sequence picks the place by time and writes it to at, which is
    // returned; an index of 0 or more asks for that place. The check is an EXPECT because gtest's
    // ASSERT macros only work in functions returning void.
    LONG Insert(const KWMIDIEVENT& e, LONG at = -1) {
        EXPECT_EQ(MidiSeq_InsertEvent(seq, &at, track, &e), S_OK);
        return at;
    }
    // The reference points into the track's own entry, so don't hold it across a delete or a
    // replace, which may give the event's memory back.
    KWMIDIEVENT& At(LONG i) { return *(*track->events)[i]->event; }
    MidiSeqData* seq = nullptr;
    MidiSeqTrack* track = nullptr;
};

// A track number past the end is no error: the call answers S_FALSE and the pointer stays null.
TEST_F(SeqFixture, NewSequenceHasConductorAndOneTrack) {
    ASSERT_EQ(MidiSeq_GetTrackCount(seq), 2);
    MidiSeqTrack* conductor = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(seq, 0, &conductor), S_OK);
    EXPECT_STREQ(conductor->name, "Conductor");
    EXPECT_EQ(conductor->channel, -1);
    EXPECT_STREQ(track->name, "Track 1");
    EXPECT_EQ(track->channel, 0);
    EXPECT_EQ(seq->length, 98304);
    MidiSeqTrack* none = nullptr;
    EXPECT_EQ(MidiSeq_GetTrack(seq, 2, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(SeqFixture, LengthIsWholeBarsOfTheLatestEnd) {
    // A bar is 98304 ticks here, so a note ending one tick past it makes the length two bars,
    // 196608.
    Insert(Short(0, 0x90, 60, 100, 98305));
    EXPECT_EQ(seq->length, 196608);
    // 400000 lies in the fifth bar, hence 5 * 98304 = 491520. Once this event is deleted, the
    // length has to fall back to the end of the note still there, and with no events left to a
    // single bar.
    Insert(Short(400000, 0xB0, 7, 90));  // a controller ends where it stands
    EXPECT_EQ(seq->length, 491520);
    ASSERT_EQ(MidiSeq_DeleteEvent(seq, 1, track), S_OK);
    EXPECT_EQ(seq->length, 196608);
    ASSERT_EQ(MidiSeq_DeleteEvent(seq, 0, track), S_OK);
    EXPECT_EQ(seq->length, 98304);
    EXPECT_EQ(MidiSeq_DeleteEvent(seq, 0, track), S_FALSE);

    // One bar is the least, also for zero and negative lengths. An exact multiple stays as it is,
    // and anything above goes up to the next: 24576 * 5 = 122880 becomes 196608.
    const struct {
        LONGLONG in, out;
    } rounding[] = {{0, 98304}, {-5, 98304}, {1, 98304}, {98304, 98304}, {98305, 196608}, {24576 * 5, 196608}};
    for (const auto& r : rounding) {
        LONGLONG v = r.in;
        MidiSeq_RoundLength(&v);
        EXPECT_EQ(v, r.out) << r.in;
    }
}

TEST_F(SeqFixture, EqualTimesKeepInsertOrderExceptBankAndProgram) {
    Insert(Short(100, 0xC0, 5));          // program change
    Insert(Short(100, 0xB0, 32, 1));      // bank LSB goes before it
    Insert(Short(100, 0xB0, 0, 2));       // bank MSB before both
    Insert(Short(100, 0x90, 60, 1, 10));  // notes follow in insertion order
    Insert(Short(100, 0x90, 62, 1, 10));
    Insert(Short(50, 0x90, 64, 1, 10));  // earlier time goes first
    ASSERT_EQ(track->eventCount, 6);
    // In order: the note of tick 50, then at tick 100 bank MSB (value 2), bank LSB (value 1),
    // program 5 and the notes 60 and 62. The first three were inserted in the opposite order, the
    // two notes in this one.
    const DWORD expect[] = {0x14090, 0x200B0, 0x120B0, 0x5C0, 0x13C90, 0x13E90};
    for (LONG i = 0; i < 6; ++i) EXPECT_EQ(At(i).message, expect[i]) << i;
    for (LONG i = 0; i < 6; ++i) {
        EXPECT_EQ((*track->events)[i]->index, i);
        EXPECT_EQ(At(i).owner, 1u);
    }
    // An explicit index is taken as given.
    EXPECT_EQ(Insert(Short(0, 0x80, 60), 2), 2);
    // The event of time 0 now stands behind events of times 50 and 100, as an explicit index skips
    // the search by time. The entries after it move up by one, so their stored indexes must be
    // renumbered too.
    EXPECT_EQ(At(2).message, 0x3C80u);
    EXPECT_EQ((*track->events)[6]->index, 6);
}

TEST_F(SeqFixture, LongEventsKeepTheirBytes) {
    const BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    LongMidiEvent e(10, sysex);
    Insert(e.event());
    const KWMIDIEVENT& s = At(0);
    // A long event's message word holds a flag and the byte count in place of status and data; the
    // bytes are stored with the event. It has no duration, so it ends at its own time.
    EXPECT_EQ(s.message, KWMIDIEVENT_LONG | sizeof sysex);
    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&s), sysex, sizeof sysex), 0);
    EXPECT_EQ(MidiEvent_StoredSize(s), 40u);
    EXPECT_EQ(MidiEvent_EndTime(&s), 10);
}

// Bit n of the mask stands for channel n: status 0x99 sets bit 9 (0x200) and 0xB2 adds bit 2
// (0x204). The tempo event must set none, since the low bits of its message word are a byte count,
// 5 here, and not a channel.
TEST_F(SeqFixture, UsedChannels) {
    const BYTE tempo[] = {0xFF, 0x51, 0x07, 0xA1, 0x20};
    LongMidiEvent meta(0, tempo);
    Insert(meta.event());
    EXPECT_EQ(MidiSeq_GetUsedChannels(seq), 0);
    Insert(Short(0, 0x99, 36, 100, 10));
    EXPECT_EQ(MidiSeq_GetUsedChannels(seq), 0x200);
    Insert(Short(0, 0xB2, 7, 100));
    EXPECT_EQ(MidiSeq_GetUsedChannels(seq), 0x204);
}

// Inserting at 1 pushes the fixture's track to 2. Its pointer stays valid, but its index and the
// owner word of each of its events must follow the move.
TEST_F(SeqFixture, TracksInsertAndDeleteRenumber) {
    Insert(Short(5, 0x90, 60, 1, 10));
    MidiSeqTrack rec{};
    std::strcpy(rec.name, "Bass");
    LONG at = 1;
    ASSERT_EQ(MidiSeq_InsertTrack(seq, &at, &rec), S_OK);
    EXPECT_EQ(at, 1);
    EXPECT_NE(rec.events, nullptr);
    ASSERT_EQ(MidiSeq_GetTrackCount(seq), 3);
    EXPECT_EQ(track->index, 2);
    EXPECT_EQ(At(0).owner, 2u);
    EXPECT_EQ(MidiSeq_HasTrack(seq, track), S_OK);
    // Kept only to compare addresses below. From the delete on, this pointer and the fixture's
    // track dangle, so neither they nor At may be used in the rest of the test.
    MidiSeqTrack* deleted = track;
    ASSERT_EQ(MidiSeq_DeleteTrack(seq, 2), S_OK);
    // The deleted track held the only event, so no entry is left to set the length.
    EXPECT_EQ(seq->latest, nullptr);
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 2);
    EXPECT_EQ(MidiSeq_DeleteTrack(seq, 5), S_FALSE);
    // The deleted track's block went back to the heap: the next track takes it.
    MidiSeqTrack again{};
    at = -1;
    ASSERT_EQ(MidiSeq_InsertTrack(seq, &at, &again), S_OK);
    EXPECT_EQ((*seq->tracks)[at], deleted);
}

// The index passed to a replace goes both ways: in, the event to replace; out, where the new one
// stands after sorting.
TEST_F(SeqFixture, ReplaceKeepsTheTrackSorted) {
    Insert(Short(100, 0x90, 60, 1, 10));
    Insert(Short(200, 0x90, 61, 1, 10));
    Insert(Short(300, 0x90, 62, 1, 10));
    // The third moved before the first goes to the front.
    LONG at = 2;
    ASSERT_EQ(Replace(&at, Short(50, 0x90, 62, 1, 10)), S_OK);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(At(0).time, 50u);
    EXPECT_EQ(At(1).time, 100u);
    // The first moved after all others is appended.
    at = 0;
    ASSERT_EQ(Replace(&at, Short(1000, 0x90, 62, 1, 10)), S_OK);
    // The place is counted with the old event gone, so the end of three events is 2 and not 3.
    EXPECT_EQ(at, 2);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ((*track->events)[i]->index, i);
    EXPECT_EQ(At(2).time, 1000u);
    // A longer note changes the length.
    at = 2;
    ASSERT_EQ(Replace(&at, Short(1000, 0x90, 62, 1, 200000)), S_OK);
    // The note ends at 1000 + 200000 = 201000, in the third bar: 3 * 98304 = 294912.
    EXPECT_EQ(seq->length, 294912);
    // With three events index 3 is one past the last, and the replace is refused.
    at = 3;
    EXPECT_EQ(Replace(&at, Short(0, 0x90)), S_FALSE);
}

// A sysex of the same byte count is written into the entry already there, so the entry's address
// stays. A longer one, 7 bytes over 4, needs more room, yet must keep its place and index as its
// time is unchanged. Each source is a temporary that dies with its statement, so the sequence has
// to copy the bytes.
TEST_F(SeqFixture, ReplacingSysexKeepsOrSwapsItsBlock) {
    const BYTE a[] = {0xF0, 1, 2, 0xF7};
    const BYTE b[] = {0xF0, 3, 4, 0xF7};
    const BYTE c[] = {0xF0, 5, 6, 7, 8, 9, 0xF7};
    Insert(Short(0, 0x90, 60, 1, 10));
    Insert(LongMidiEvent(10, a).event());
    MidiEventEntry* before = (*track->events)[1];
    LONG at = 1;
    ASSERT_EQ(Replace(&at, LongMidiEvent(10, b).event()), S_OK);
    EXPECT_EQ((*track->events)[1], before);
    EXPECT_EQ(KwMidiEvent_Bytes(&At(1))[1], 3);
    ASSERT_EQ(Replace(&at, LongMidiEvent(10, c).event()), S_OK);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(At(1).time, 10u);
    EXPECT_EQ(KwMidiEvent_ByteCount(At(1)), sizeof c);
    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&At(1)), c, sizeof c), 0);
    EXPECT_EQ((*track->events)[1]->index, 1);
}

// Going forward the search stops at the last event not after the time: from 0 with 350 it ends on
// 300, index 2. Going back it stops at the last one reached that is not before it: from 3 with 150
// it ends on 200, index 1. At the event's own time, or from an index outside the track, it answers
// S_FALSE and leaves the index alone.
TEST_F(SeqFixture, FindTimeIndexMovesTowardsTheTime) {
    for (DWORD t : {100u, 200u, 300u, 400u}) Insert(Short(t, 0x90, 60, 1, 10));
    const struct {
        LONG from;
        DWORD time;
        HRESULT hr;
        LONG to;
    } cases[] = {{0, 350, S_OK, 2}, {3, 150, S_OK, 1}, {1, 200, S_FALSE, 1}, {5, 10, S_FALSE, 5}, {0, 50, S_OK, 0}};
    for (const auto& c : cases) {
        LONG i = c.from;
        KWMIDIEVENT probe = Short(c.time, 0x90);
        EXPECT_EQ(MidiSeq_FindTimeIndex(seq, &i, track, &probe), c.hr) << c.from << " " << c.time;
        EXPECT_EQ(i, c.to) << c.from << " " << c.time;
    }
}

TEST(MidiSeqFromFile, CopiesEveryTrackAndEventIntoItsOwnHeap) {
    // Two parsed tracks as a file reader holds them, in a sequence of the reader's own.
    MidiSeqData* parsed = nullptr;
    ASSERT_EQ(MidiSeq_Create(&parsed), S_OK);
    MidiSeqTrack* piano = nullptr;
    MidiSeq_GetTrack(parsed, 1, &piano);
    std::strcpy(piano->name, "Piano");
    piano->sourceTrack = 3;
    const BYTE text[] = {0xFF, 0x01, 'h', 'i'};
    LongMidiEvent meta(5, text);
    KWMIDIEVENT note = Short(100000, 0x91, 64, 80, 5000);
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(parsed, &at, piano, &meta.event()), S_OK);
    // The first insert wrote its landing place here; without the reset the note would go in at
    // that index instead of by time.
    at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(parsed, &at, piano, &note), S_OK);
    const MidiSeqTrack* tracks[] = {(*parsed->tracks)[0], (*parsed->tracks)[1]};

    // Built by hand rather than by MidiSeq_Create, so the reference that the closing release gives
    // back must be set here, and the empty state set up before the tracks are copied in.
    MidiSeqData* seq = new MidiSeqData{};
    seq->refs = 1;
    ASSERT_EQ(MidiSeq_InitEmpty(seq), S_OK);
    ASSERT_EQ(MidiSeq_InitFromFileTracks(seq, tracks, 2), S_OK);
    MidiSeq_Release(parsed);  // the copy owns everything it holds

    EXPECT_EQ(seq->fromFile, 1u);
    EXPECT_FALSE(seq->play.loop);
    ASSERT_EQ(MidiSeq_GetTrackCount(seq), 2);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(seq, 1, &t);
    EXPECT_STREQ(t->name, "Piano");
    EXPECT_EQ(t->sourceTrack, 3);
    EXPECT_EQ(t->fromFile, 1u);
    EXPECT_EQ(t->heap, seq->heap);
    ASSERT_EQ(t->eventCount, 2);
    const KWMIDIEVENT& m = *(*t->events)[0]->event;
    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&m), text, sizeof text), 0);
    EXPECT_EQ((*t->events)[1]->event->owner, 1u);
    // The note ends at 105000, in the second bar. Its status 0x91 is channel 1, hence the mask 0x2
    // below.
    EXPECT_EQ(seq->length, 196608);
    EXPECT_EQ(MidiSeq_GetUsedChannels(seq), 0x2);
    MidiSeq_Release(seq);
}

// A copy that fails part-way (here an entry without its event stands for an allocation that
// failed) keeps nothing of the file.
TEST(MidiSeqFromFile, ACopyFailingPartWayLeavesNoTrack) {
    MidiSeqData* parsed = nullptr;
    ASSERT_EQ(MidiSeq_Create(&parsed), S_OK);
    MidiSeqTrack* piano = nullptr;
    MidiSeq_GetTrack(parsed, 1, &piano);
    const KWMIDIEVENT note = Short(0, 0x90, 64, 80, 5000);
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(parsed, &at, piano, &note), S_OK);
    // The bad entry sits behind a good one in the second track, so the failure comes after the
    // conductor and a note could be copied. The count of 0 below shows that those go as well.
    piano->events->push_back(nullptr);
    const MidiSeqTrack* tracks[] = {(*parsed->tracks)[0], (*parsed->tracks)[1]};
    MidiSeqData* seq = new MidiSeqData{};
    seq->refs = 1;
    ASSERT_EQ(MidiSeq_InitEmpty(seq), S_OK);
    EXPECT_EQ(MidiSeq_InitFromFileTracks(seq, tracks, 2), E_OUTOFMEMORY);
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 0);
    EXPECT_TRUE(seq->play.cursors.empty());
    // Takes the null entry out again before the release of the parsed sequence has to free its
    // events.
    piano->events->pop_back();
    MidiSeq_Release(seq);
    MidiSeq_Release(parsed);
}


// A plain model of two tracks: inserts by time found by walking from the first event, the
// latest end by walking everything. Each event carries a tag in its reserved word.
struct ModelEvent {
    DWORD time, message, duration, tag;
};

struct SeqModel {
    std::vector<ModelEvent> tracks[2];

    // Numbers the kinds that have an order among themselves at one tick: bank MSB 1, bank LSB 2,
    // program 3. Everything else is 0 and follows insertion order.
    static int Group(const ModelEvent& e) {
        const DWORD st = e.message & 0xF0, d1 = (e.message >> 8) & 0xFF;
        if (st == 0xC0) return 3;
        if (st == 0xB0 && d1 == 0) return 1;
        if (st == 0xB0 && d1 == 32) return 2;
        return 0;
    }
    // Only a note-on lasts; other events end where they stand. Widening before the sum keeps a
    // late, long note from wrapping at 32 bits.
    static LONGLONG End(const ModelEvent& e) {
        return (e.message & 0xF0) == 0x90 ? LONGLONG(e.time) + e.duration : LONGLONG(e.time);
    }
    // Walks past earlier events and past those of the same tick, so equal times keep insertion
    // order. It stops at a later event, or at one of the same tick when both have a nonzero group
    // and the groups differ: bank LSB inserted where a program change stands lands in front of it.
    LONG InsertByTime(int k, const ModelEvent& e) {
        auto& v = tracks[k];
        size_t j = 0;
        for (; j < v.size(); ++j) {
            if (v[j].time < e.time) continue;
            const int a = Group(e), b = Group(v[j]);
            if (v[j].time > e.time || (a && b && a != b)) break;
        }
        v.insert(v.begin() + LONG(j), e);
        return LONG(j);
    }
    // The tag of the first event with the greatest end, 0 when there is none; and the length.
    DWORD LatestTag(LONGLONG* length) const {
        // Starting below zero lets an event that ends at tick 0 count as the latest. The strict
        // comparison keeps the first of equal ends, with track 0 looked at before track 1; the
        // sequence must name the same entry.
        LONGLONG best = -1;
        DWORD tag = 0;
        for (const auto& v : tracks)
            for (const ModelEvent& e : v)
                if (End(e) > best) {
                    best = End(e);
                    tag = e.tag;
                }
        // Rounds up to whole bars: an end of 98304 gives 1, 98305 gives 2.
        const LONGLONG bars = best <= 0 ? 1 : (best + 98303) / 98304;
        *length = (bars ? bars : 1) * 98304;
        return tag;
    }
};

struct ModelSeqFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        ASSERT_EQ(MidiSeq_GetTrack(seq, 0, &tracks[0]), S_OK);
        ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &tracks[1]), S_OK);
    }
    void TearDown() override { EXPECT_EQ(MidiSeq_Release(seq), 0u); }

    // Makes the same insert in the sequence and in the model. By time, each finds the place on its
    // own and the two must agree; with an explicit index the model simply takes it.
    void Insert(int k, const ModelEvent& m, LONG at = -1) {
        KWMIDIEVENT e{};
        e.time = m.time;
        e.message = m.message;
        e.duration = m.duration;
        e.reserved = m.tag;
        // Noted before the call, which overwrites at with the landing place.
        const bool byTime = at < 0;
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, tracks[k], &e), S_OK);
        if (byTime) {
            // This comparison is also what adds the event to the model, so it can't be dropped as
            // a mere check.
            EXPECT_EQ(at, model.InsertByTime(k, m)) << "tag " << m.tag;
        } else {
            model.tracks[k].insert(model.tracks[k].begin() + at, m);
        }
    }
    void Delete(int k, LONG at) {
        ASSERT_EQ(MidiSeq_DeleteEvent(seq, at, tracks[k]), S_OK);
        model.tracks[k].erase(model.tracks[k].begin() + at);
    }
    // Every event, its index and track number, the latest entry and the length as the model has them.
    void Check(const std::string& where) {
        for (int k = 0; k < 2; ++k) {
            const auto& v = model.tracks[k];
            // Sizes are compared first and end the check on a mismatch, as the loop below indexes
            // the sequence's entries by the model's count.
            ASSERT_EQ(tracks[k]->events->size(), v.size()) << where;
            ASSERT_EQ(tracks[k]->eventCount, LONG(v.size())) << where;
            for (size_t j = 0; j < v.size(); ++j) {
                const MidiEventEntry* e = (*tracks[k]->events)[j];
                ASSERT_EQ(e->event->reserved, v[j].tag) << where << " track " << k << " at " << j;
                ASSERT_EQ(e->event->time, v[j].time) << where;
                ASSERT_EQ(e->index, LONG(j)) << where;
                ASSERT_EQ(e->event->owner, DWORD(k)) << where;
            }
        }
        LONGLONG length = 0;
        const DWORD tag = model.LatestTag(&length);
        // The tag tells which entry is the latest, so a wrong choice among events of equal end
        // shows even where the length comes out right.
        ASSERT_EQ(seq->latest ? seq->latest->event->reserved : 0u, tag) << where;
        ASSERT_EQ(seq->length, length) << where;
        // The play window's end has to move together with the length.
        ASSERT_EQ(seq->play.windowEnd, length) << where;
    }

    MidiSeqData* seq = nullptr;
    MidiSeqTrack* tracks[2] = {};
    SeqModel model;
};

// Inserts in time order, at random times and crowded on two ticks, then deletes from the end,
// from the front and at random: after every step the events, their order and the length match
// the model's.
TEST_F(ModelSeqFixture, InsertsAndDeletesKeepOrderContentAndLength) {
    enum class Times { InOrder, Random, SameTick };
    enum class Deletes { FromEnd, FromFront, Random };
    const struct {
        const char* name;
        Times times;
        Deletes deletes;
    } cases[] = {
        {"in order, deleted from the end", Times::InOrder, Deletes::FromEnd},
        {"in order, deleted from the front", Times::InOrder, Deletes::FromFront},
        {"random, deleted at random", Times::Random, Deletes::Random},
        {"random, deleted from the end", Times::Random, Deletes::FromEnd},
        {"same tick, deleted at random", Times::SameTick, Deletes::Random},
        {"same tick, deleted from the end", Times::SameTick, Deletes::FromEnd},
    };
    // Notes with short and long durations, the bank/program group, other controllers.
    const DWORD kinds[] = {0x3C90, 0x3E91, 0x00B0, 0x20B0, 0x05C0, 0x07B0, 0x3C80};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once, so each case releases the sequence it finds and makes
        // a new one; gtest's own TearDown releases the last.
        TearDown();
        model = SeqModel{};
        SetUp();
        // The fixed seed, set anew for each case, makes a failing step come back at the same
        // number.
        std::mt19937 rng(1234);
        DWORD tag = 0;
        for (int i = 0; i < 300; ++i) {
            const int k = int(rng() % 2);
            ModelEvent m{};
            m.tag = ++tag;
            m.message = kinds[rng() % std::size(kinds)];
            // About one note in four lasts 150000 ticks or more, longer than a bar, so the latest
            // end often belongs to an event well before the last one.
            m.duration = (m.message & 0xF0) == 0x90 ? (rng() % 4 == 0 ? 150000 + rng() % 200000 : rng() % 2000) : 0;
            switch (c.times) {
                case Times::InOrder: m.time = DWORD(i) * 480; break;
                case Times::Random: m.time = rng() % 400000; break;
                // Tick 98304 is exactly one bar, so an event without duration there still leaves
                // the length at one bar.
                case Times::SameTick: m.time = rng() % 2 ? 0 : 98304; break;
            }
            Insert(k, m);
            ASSERT_NO_FATAL_FAILURE(Check("insert " + std::to_string(i)));
        }
        for (int i = 0; !model.tracks[0].empty() || !model.tracks[1].empty(); ++i) {
            // Takes the other track once one is empty, so there is always an event to delete and n
            // is never 0 below.
            const int k = model.tracks[0].empty() ? 1 : model.tracks[1].empty() ? 0 : int(rng() % 2);
            const LONG n = LONG(model.tracks[k].size());
            const LONG at = c.deletes == Deletes::FromEnd ? n - 1 : c.deletes == Deletes::FromFront ? 0 : LONG(rng() % n);
            Delete(k, at);
            ASSERT_NO_FATAL_FAILURE(Check("delete " + std::to_string(i)));
        }
        EXPECT_EQ(seq->length, 98304);
    }
}

// An event put by the caller's index out of time order still counts for the length once
// the events after it go.
TEST_F(ModelSeqFixture, AnEventOutOfOrderStillCountsForTheLength) {
    for (DWORD i = 0; i < 8; ++i) Insert(1, ModelEvent{i * 1000, 0x3C90, 10, i + 1});
    // It ends at 500010, which makes six bars, 589824. The next insert raises that to seven,
    // 688128.
    Insert(1, ModelEvent{500000, 0x3C90, 10, 100}, 0);  // at the front, far later than the rest
    Insert(1, ModelEvent{600000, 0x07B0, 0, 101});      // by time: the last
    ASSERT_NO_FATAL_FAILURE(Check("inserted"));
    // The first delete takes the event at 600000, the next two the notes at 7000 and 6000. The
    // length must stay at six bars throughout: judged by the last remaining event alone, it would
    // drop to one.
    for (int i = 0; i < 3; ++i) {
        Delete(1, LONG(model.tracks[1].size()) - 1);
        ASSERT_NO_FATAL_FAILURE(Check("deleted " + std::to_string(i)));
    }
}

}  // namespace
