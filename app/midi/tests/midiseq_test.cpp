// Sequence data: the length kept in whole bars, the time and bank/program order of inserts,
// deletes and the used-channel mask. Leaks of heap blocks show under the sanitizer.
#include <gtest/gtest.h>

#include <cstring>

#include "app/midi/midiseq.h"
#include "app/midi/tests/midievents.h"

namespace {

KWMIDIEVENT Short(DWORD time, BYTE status, BYTE d1 = 0, BYTE d2 = 0, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = status | DWORD(d1) << 8 | DWORD(d2) << 16;
    e.duration = duration;
    return e;
}

struct SeqFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &track), S_OK);
    }
    void TearDown() override { EXPECT_EQ(MidiSeq_Release(seq), 0u); }
    HRESULT Replace(LONG* at, const KWMIDIEVENT& e) { return MidiSeq_ReplaceEvent(seq, at, track, &e); }
    LONG Insert(const KWMIDIEVENT& e, LONG at = -1) {
        EXPECT_EQ(MidiSeq_InsertEvent(seq, &at, track, &e), S_OK);
        return at;
    }
    KWMIDIEVENT& At(LONG i) { return *(*track->events)[i]->event; }
    MidiSeqData* seq = nullptr;
    MidiSeqTrack* track = nullptr;
};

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
    Insert(Short(0, 0x90, 60, 100, 98305));
    EXPECT_EQ(seq->length, 196608);
    Insert(Short(400000, 0xB0, 7, 90));  // a controller ends where it stands
    EXPECT_EQ(seq->length, 491520);
    ASSERT_EQ(MidiSeq_DeleteEvent(seq, 1, track), S_OK);
    EXPECT_EQ(seq->length, 196608);
    ASSERT_EQ(MidiSeq_DeleteEvent(seq, 0, track), S_OK);
    EXPECT_EQ(seq->length, 98304);
    EXPECT_EQ(MidiSeq_DeleteEvent(seq, 0, track), S_FALSE);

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
    const DWORD expect[] = {0x14090, 0x200B0, 0x120B0, 0x5C0, 0x13C90, 0x13E90};
    for (LONG i = 0; i < 6; ++i) EXPECT_EQ(At(i).message, expect[i]) << i;
    for (LONG i = 0; i < 6; ++i) {
        EXPECT_EQ((*track->events)[i]->index, i);
        EXPECT_EQ(At(i).owner, 1u);
    }
    // An explicit index is taken as given.
    EXPECT_EQ(Insert(Short(0, 0x80, 60), 2), 2);
    EXPECT_EQ(At(2).message, 0x3C80u);
    EXPECT_EQ((*track->events)[6]->index, 6);
}

TEST_F(SeqFixture, LongEventsKeepTheirBytes) {
    const BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    LongMidiEvent e(10, sysex);
    Insert(e.event());
    const KWMIDIEVENT& s = At(0);
    EXPECT_EQ(s.message, KWMIDIEVENT_LONG | sizeof sysex);
    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&s), sysex, sizeof sysex), 0);
    EXPECT_EQ(MidiEvent_StoredSize(s), 40u);
    EXPECT_EQ(MidiEvent_EndTime(&s), 10);
}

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
    MidiSeqTrack* deleted = track;
    ASSERT_EQ(MidiSeq_DeleteTrack(seq, 2), S_OK);
    EXPECT_EQ(seq->latest, nullptr);
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 2);
    EXPECT_EQ(MidiSeq_DeleteTrack(seq, 5), S_FALSE);
    // The deleted track's block went back to the heap: the next track takes it.
    MidiSeqTrack again{};
    at = -1;
    ASSERT_EQ(MidiSeq_InsertTrack(seq, &at, &again), S_OK);
    EXPECT_EQ((*seq->tracks)[at], deleted);
}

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
    EXPECT_EQ(at, 2);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ((*track->events)[i]->index, i);
    EXPECT_EQ(At(2).time, 1000u);
    // A longer note changes the length.
    at = 2;
    ASSERT_EQ(Replace(&at, Short(1000, 0x90, 62, 1, 200000)), S_OK);
    EXPECT_EQ(seq->length, 294912);
    at = 3;
    EXPECT_EQ(Replace(&at, Short(0, 0x90)), S_FALSE);
}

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
    at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(parsed, &at, piano, &note), S_OK);
    const MidiSeqTrack* tracks[] = {(*parsed->tracks)[0], (*parsed->tracks)[1]};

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
    piano->events->push_back(nullptr);
    const MidiSeqTrack* tracks[] = {(*parsed->tracks)[0], (*parsed->tracks)[1]};
    MidiSeqData* seq = new MidiSeqData{};
    seq->refs = 1;
    ASSERT_EQ(MidiSeq_InitEmpty(seq), S_OK);
    EXPECT_EQ(MidiSeq_InitFromFileTracks(seq, tracks, 2), E_OUTOFMEMORY);
    EXPECT_EQ(MidiSeq_GetTrackCount(seq), 0);
    EXPECT_TRUE(seq->play.cursors.empty());
    piano->events->pop_back();
    MidiSeq_Release(seq);
    MidiSeq_Release(parsed);
}

}  // namespace
