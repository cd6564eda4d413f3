// The persisted sequence and single-track forms: exact bytes of headers and event items,
// names at the field's limit, older 560-byte headers, streams that end early and hostile
// counts and sizes (loading keeps the whole tracks before the damage and never fails).
#include <gtest/gtest.h>

#include <string>

#include "app/midi/midiforms.h"
#include "app/midi/tests/midievents.h"
#include "app/midi/tests/midistreams.h"
#include "kernel/media/chunks/riff.h"

namespace {

using miditest::Le32;
using miditest::PutLe32;
using miditest::Stream;

// Builds a short event with fixed source and flags, so the byte tests can spell out each value
// they expect to find in the stream.
KWMIDIEVENT Note(DWORD time, BYTE key, DWORD duration) {
    KWMIDIEVENT e{};
    e.time = time;
    e.flags = 1;
    e.owner2 = 2;
    // Status sits in the low byte, then key, 100 and 64. Key 60 gives 0x40643C90, which a
    // little-endian stream holds as 0x90, 60, 100, 64.
    e.message = 0x90 | DWORD(key) << 8 | 100u << 16 | 64u << 24;
    e.duration = duration;
    return e;
}

// A sequence of `tracks` tracks named "T0".., track i holding i + 1 notes and one sysex.
MidiSeqData* Build(int tracks) {
    MidiSeqData* seq = nullptr;
    // A new sequence already has two tracks. They are deleted first so that "T0" lands at index 0.
    EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
    while (MidiSeq_GetTrackCount(seq)) MidiSeq_DeleteTrack(seq, 0);
    // The 0x00 inside the data shows up code that would treat the bytes as a terminated string.
    static const BYTE sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
    for (int i = 0; i < tracks; ++i) {
        MidiSeqTrack rec{};
        std::snprintf(rec.name, sizeof rec.name, "T%d", i);
        rec.channel = i;
        rec.highNote = 70;
        rec.lowNote = 50;
        rec.length = 1000 + i;
        rec.flags = 0x30 + i;
        // -1 leaves the position to the insert, which writes back the index that the lookup below
        // needs.
        LONG at = -1;
        EXPECT_EQ(MidiSeq_InsertTrack(seq, &at, &rec), S_OK);
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(seq, at, &t);
        // Track 2, for example, gets notes at ticks 0, 100 and 200 with keys 60, 61 and 62, so
        // each track has a different event count.
        for (int n = 0; n <= i; ++n) {
            KWMIDIEVENT e = Note(100 * n, static_cast<BYTE>(60 + n), 48);
            LONG idx = -1;
            EXPECT_EQ(MidiSeq_InsertEvent(seq, &idx, t, &e), S_OK);
        }
        LongMidiEvent x(7, sysex);
        LONG idx = -1;
        EXPECT_EQ(MidiSeq_InsertEvent(seq, &idx, t, &x.event()), S_OK);
    }
    return seq;
}

// Compares field by field. The function returns void because ASSERT_EQ returns from the function
// it stands in; a mismatch in counts ends this helper before it indexes past the shorter list, but
// the calling test goes on.
void ExpectSameData(MidiSeqData* a, MidiSeqData* b) {
    ASSERT_EQ(MidiSeq_GetTrackCount(a), MidiSeq_GetTrackCount(b));
    for (LONG i = 0; i < MidiSeq_GetTrackCount(a); ++i) {
        MidiSeqTrack *x = nullptr, *y = nullptr;
        MidiSeq_GetTrack(a, i, &x);
        MidiSeq_GetTrack(b, i, &y);
        EXPECT_STREQ(x->name, y->name);
        EXPECT_EQ(x->channel, y->channel);
        EXPECT_EQ(x->highNote, y->highNote);
        EXPECT_EQ(x->lowNote, y->lowNote);
        EXPECT_EQ(x->length, y->length);
        EXPECT_EQ(x->start, y->start);
        EXPECT_EQ(x->flags, y->flags);
        ASSERT_EQ(x->eventCount, y->eventCount);
        for (LONG j = 0; j < x->eventCount; ++j) {
            const KWMIDIEVENT& e = *(*x->events)[j]->event;
            const KWMIDIEVENT& f = *(*y->events)[j]->event;
            EXPECT_EQ(e.time, f.time);
            EXPECT_EQ(e.flags, f.flags);
            EXPECT_EQ(e.owner2, f.owner2);
            EXPECT_EQ(e.message, f.message);
            // The owner is checked against the track's index rather than against the source event,
            // since it has to match the place the event was loaded into.
            EXPECT_EQ(f.owner, DWORD(i));
            // A long event's data begins where a short one keeps its duration, so only one of the
            // two comparisons makes sense for a given event.
            if (KwMidiEvent_IsLong(e))
                EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&e), KwMidiEvent_Bytes(&f), KwMidiEvent_ByteCount(e)), 0);
            else
                EXPECT_EQ(e.duration, f.duration);
        }
    }
    EXPECT_EQ(a->length, b->length);
}

// Saves into a fresh stream and also checks that the byte count Save reports is what the stream
// received.
std::vector<BYTE> Saved(MidiSeqData* seq) {
    Stream s;
    ULONG n = 0;
    EXPECT_EQ(MidiSeq_Save(seq, s, &n), S_OK);
    auto b = s.Bytes();
    EXPECT_EQ(n, b.size());
    return b;
}

TEST(MidiForms, OneEmptyTrackIs584Bytes) {
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    ASSERT_EQ(MidiSeq_DeleteTrack(seq, 0), S_OK);  // leaves "Track 1"
    const auto b = Saved(seq);
    // 4 bytes of track count, 4 of header size and the 576-byte header, which repeats its size as
    // its own first field.
    ASSERT_EQ(b.size(), 584u);
    EXPECT_EQ(Le32(b, 0), 1u);
    EXPECT_EQ(Le32(b, 4), 576u);
    EXPECT_EQ(Le32(b, 8), 576u);
    const char* name = "Track 1";
    // Names are stored as two-byte units starting at offset 12, so a plain ASCII character has a
    // zero high byte.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(b[12 + 2 * i], BYTE(name[i]));
        EXPECT_EQ(b[13 + 2 * i], 0);
    }
    for (size_t i = 12 + 14; i < 8 + 524; ++i) ASSERT_EQ(b[i], 0) << i;  // terminator and the rest
    EXPECT_EQ(Le32(b, 8 + 552), 0u);                                     // no events
    MidiSeq_Release(seq);
}

TEST(MidiForms, EventItemsAreTheRecordsByteForByte) {
    MidiSeqData* seq = Build(1);
    const auto b = Saved(seq);
    // After the header: the note at tick 0, then the sysex at tick 7.
    size_t at = 8 + 576;
    // The size value in front of an item does not count itself: 584 + 36 for the note + 44 for the
    // sysex = 664.
    ASSERT_EQ(b.size(), at + 4 + 32 + 4 + 40);
    const std::vector<BYTE> note = {32,   0,  0,   0,                             // item size
                                    0,    0,  0,   0,  0, 0, 0, 0, 1,  0, 0, 0,   // track, time, flags
                                    2,    0,  0,   0,  0, 0, 0, 0,                // source, reserved
                                    0x90, 60, 100, 64, 0, 0, 0, 0, 48, 0, 0, 0};  // status, reserved, duration
    EXPECT_EQ(std::vector<BYTE>(b.begin() + at, b.begin() + at + 36), note);
    at += 36;
    // The status field reads 0x80000006: the top bit is set and the low part is the data length,
    // 6. The data follows at once, and zeros fill the item up to its 40 bytes.
    const std::vector<BYTE> sysex = {40, 0, 0,    0,    0,    0,    0,    0,    7, 0, 0, 0, 0,    0, 0,
                                     0,  0, 0,    0,    0,    0,    0,    0,    0, 6, 0, 0, 0x80, 0, 0,
                                     0,  0, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7, 0, 0, 0, 0, 0,    0};
    EXPECT_EQ(std::vector<BYTE>(b.begin() + at, b.end()), sysex);
    MidiSeq_Release(seq);
}

TEST(MidiForms, RoundTripIsExact) {
    MidiSeqData* seq = Build(3);
    const auto first = Saved(seq);
    MidiSeqData* back = nullptr;
    // The target starts with two tracks of its own, so a load that added to them instead of
    // replacing them would fail the count check.
    ASSERT_EQ(MidiSeq_Create(&back), S_OK);
    Stream s(first);
    ULONG n = 0;
    ASSERT_EQ(MidiSeq_Load(back, s, &n), S_OK);
    EXPECT_EQ(n, first.size());
    ExpectSameData(seq, back);
    // Saving again also covers header bytes that ExpectSameData does not look at.
    EXPECT_EQ(Saved(back), first);
    MidiSeq_Release(seq);
    MidiSeq_Release(back);
}

TEST(MidiForms, NamesAtTheLimitAndBeyondAscii) {
    MidiSeqData* seq = Build(1);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(seq, 0, &t);
    // 259 characters and the terminator make 260 units, exactly the 520 bytes of the name field.
    const std::string longest(259, 'a');
    std::strcpy(t->name, longest.c_str());
    auto b = Saved(seq);
    // Le32 reads two characters at once; the mask keeps the first.
    for (size_t i = 0; i < 259; ++i) ASSERT_EQ(Le32(b, 12 + 2 * i) & 0xFFFF, 'a');
    EXPECT_EQ(b[12 + 518], 0);
    EXPECT_EQ(b[12 + 519], 0);
    // Build gave this track channel 0, so another value here would mean the name had run over its
    // field.
    EXPECT_EQ(static_cast<LONG>(Le32(b, 8 + 524)), 0);  // the channel follows the field

    MidiSeqData* back = nullptr;
    ASSERT_EQ(MidiSeq_Create(&back), S_OK);
    {
        Stream s(b);
        ASSERT_EQ(MidiSeq_Load(back, s, nullptr), S_OK);
    }
    MidiSeqTrack* u = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(back, 0, &u), S_OK);
    EXPECT_EQ(std::string(u->name), longest);

    std::strcpy(t->name,
                "Fl\xC3\xBC"
                "gel");  // a character outside ASCII
    b = Saved(seq);
    // The two bytes C3 BC in memory become the single unit 0x00FC, the third character, at 12 + 2
    // * 2.
    EXPECT_EQ(b[12 + 4], 0xFC);
    {
        Stream s(b);
        ASSERT_EQ(MidiSeq_Load(back, s, nullptr), S_OK);
    }
    // The track is looked up again because the second load replaced the sequence's contents.
    MidiSeq_GetTrack(back, 0, &u);
    EXPECT_STREQ(u->name, t->name);

    // Only the first byte is cleared. The rest of the buffer still holds old characters, and none
    // of them may reach the stream.
    t->name[0] = 0;
    b = Saved(seq);
    for (size_t i = 12; i < 12 + 520; ++i) ASSERT_EQ(b[i], 0);
    MidiSeq_Release(seq);
    MidiSeq_Release(back);
}

// A cut form is not the track's data: the load fails and the sequence stays as it was.
TEST(MidiForms, StreamEndingInsideTheSecondOfThreeTracksLeavesTheSequenceAsItWas) {
    MidiSeqData* seq = Build(3);
    auto b = Saved(seq);
    // The first track: header and two items (note, sysex); cut ten bytes into the second's events.
    const size_t first = 4 + 4 + 576 + 36 + 44;
    // 664 + 580 + 10 = 1254 bytes: the cut falls after the first item's size and six bytes of its
    // record.
    b.resize(first + 4 + 576 + 10);
    MidiSeqData* back = nullptr;
    ASSERT_EQ(MidiSeq_Create(&back), S_OK);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(back, 1, &t);
    // The note lies in the third bar of 98304 ticks, which makes the sequence 3 * 98304 = 294912
    // long. A failed load that touched events or length would show in the checks below.
    const KWMIDIEVENT note = Note(200000, 60, 10);
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(back, &at, t, &note), S_OK);
    Stream s(b);
    EXPECT_EQ(MidiSeq_Load(back, s, nullptr), KWERR_READFAILED);
    ASSERT_EQ(MidiSeq_GetTrackCount(back), 2);
    MidiSeq_GetTrack(back, 1, &t);
    EXPECT_STREQ(t->name, "Track 1");
    EXPECT_EQ(t->eventCount, 1);
    EXPECT_EQ(back->length, 294912);
    // The whole form loads.
    Stream whole(Saved(seq));
    // The same sequence is used again, so the failed load must also have left it fit for a later
    // one.
    ASSERT_EQ(MidiSeq_Load(back, whole, nullptr), S_OK);
    EXPECT_EQ(MidiSeq_GetTrackCount(back), 3);
    MidiSeq_Release(seq);
    MidiSeq_Release(back);
}

TEST(MidiForms, OlderHeadersOf560BytesLoadWithoutFlags) {
    // Here the size value is itself the header's first field and is not repeated: 560 = 4 + 556.
    // The header thus starts at offset 4 and the name at 8, while the channel is still 524 bytes
    // into the header.
    std::vector<BYTE> b(4 + 4 + 556, 0);
    PutLe32(b, 0, 1);
    PutLe32(b, 4, 560);
    const char* name = "Old";
    for (int i = 0; i < 3; ++i) b[8 + 2 * i] = BYTE(name[i]);
    PutLe32(b, 8 + 520, 3);           // channel
    PutLe32(b, 8 + 524, 72);          // highest note
    PutLe32(b, 8 + 528, 40);          // lowest note
    PutLe32(b, 8 + 532, 5000);        // length
    PutLe32(b, 8 + 548, 1);           // one event
    // A marker in the header's last four bytes; if the loader took it for flags, the check for 0
    // below would fail.
    PutLe32(b, 8 + 552, 0xDEADBEEF);  // no flags in this form
    std::vector<BYTE> item(36, 0);
    PutLe32(item, 0, 32);
    PutLe32(item, 8, 480);
    // Status 0x93 is a note on channel 3, the same channel the header names, hence the single bit
    // 1 << 3 = 0x8 in the used channels.
    PutLe32(item, 24, 0x7F3C93);
    PutLe32(item, 32, 96);
    b.insert(b.end(), item.begin(), item.end());

    MidiSeqData* back = nullptr;
    ASSERT_EQ(MidiSeq_Create(&back), S_OK);
    Stream s(b);
    ASSERT_EQ(MidiSeq_Load(back, s, nullptr), S_OK);
    ASSERT_EQ(MidiSeq_GetTrackCount(back), 1);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(back, 0, &t);
    EXPECT_STREQ(t->name, "Old");
    EXPECT_EQ(t->channel, 3);
    EXPECT_EQ(t->highNote, 72u);
    EXPECT_EQ(t->lowNote, 40u);
    EXPECT_EQ(t->length, 5000);
    EXPECT_EQ(t->flags, 0u);
    ASSERT_EQ(t->eventCount, 1);
    EXPECT_EQ((*t->events)[0]->event->time, 480u);
    EXPECT_EQ((*t->events)[0]->event->duration, 96u);
    EXPECT_EQ(MidiSeq_GetUsedChannels(back), 0x8);
    MidiSeq_Release(back);
}

// Damaged counts and sizes: nothing is allocated for them, and the sequence stays as it was.
TEST(MidiForms, HostileCountsAndSizes) {
    MidiSeqData* one = Build(1);
    const auto good = Saved(one);
    MidiSeq_Release(one);
    const size_t second = good.size();  // where a second track would begin
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        // Tracks expected after the refused load: the two a new sequence has, not the intact first
        // track of the stream.
        LONG tracks;
    };
    auto withTracks = [&](uint32_t count) {
        auto b = good;
        PutLe32(b, 0, count);
        return b;
    };
    // Appends a second track with one zeroed 32-byte record to the good one, so each case can
    // spoil a single value while the rest stays well formed.
    auto secondTrack = [&](uint32_t headerSize, uint32_t events, uint32_t itemSize) {
        auto b = withTracks(2);
        b.resize(second + 4 + 576, 0);
        PutLe32(b, second, headerSize);
        // The inner size stays right even when the outer one is damaged.
        PutLe32(b, second + 4, 576);
        PutLe32(b, second + 4 + 552, events);
        std::vector<BYTE> item(4 + 32, 0);
        PutLe32(item, 0, itemSize);
        b.insert(b.end(), item.begin(), item.end());
        return b;
    };
    // 0xFFFFFFF0 is close enough to the 32-bit limit that adding 16 wraps to 0, so a careless
    // bounds check would let it pass. Sizes 36 and 8 lie on either side of the 32 bytes a short
    // event takes.
    const Case cases[] = {
        {"track count far beyond the data", withTracks(0xFFFFFFFF), 2},
        {"event count far beyond the data", secondTrack(576, 0x7FFFFFFF, 32), 2},
        {"item size beyond the stream", secondTrack(576, 1, 0xFFFFFFF0u), 2},
        {"item size not matching the event", secondTrack(576, 1, 36), 2},
        {"item size below a record", secondTrack(576, 1, 8), 2},
        {"unknown header size", secondTrack(9999, 0, 32), 2},
        {"nothing at all", {}, 2},
    };
    for (const Case& c : cases) {
        // Refused whole: the new sequence keeps its two tracks.
        MidiSeqData* back = nullptr;
        ASSERT_EQ(MidiSeq_Create(&back), S_OK);
        Stream s(c.bytes);
        EXPECT_EQ(MidiSeq_Load(back, s, nullptr), KWERR_READFAILED) << c.what;
        EXPECT_EQ(MidiSeq_GetTrackCount(back), c.tracks) << c.what;
        MidiSeq_Release(back);
    }
}

TEST(MidiForms, SingleTrackForm) {
    MidiSeqData* seq = Build(2);
    Stream s;
    ULONG n = 0;
    ASSERT_EQ(MidiSeq_WriteTrack(seq, s, 1, TRUE, &n), S_OK);
    const auto b = s.Bytes();
    ASSERT_EQ(n, b.size());
    EXPECT_EQ(Le32(b, 0), 1u);
    EXPECT_EQ(Le32(b, 4), 576u);
    EXPECT_EQ(Le32(b, 8), 576u);
    EXPECT_EQ(Le32(b, 8 + 576), 1u);  // events follow
    // Track 1 has two notes and a sysex: 588 + 72 + 44 = 704 bytes.
    EXPECT_EQ(b.size(), 4 + 4 + 576 + 4 + 2 * 36 + 44u);
    EXPECT_EQ(MidiSeq_WriteTrack(seq, s, 2, TRUE, nullptr), E_INVALIDARG);
    // S_FALSE is a success code, so a caller testing only SUCCEEDED would not notice that -1 was
    // not written like a real index.
    EXPECT_EQ(MidiSeq_WriteTrack(seq, s, -1, TRUE, nullptr), S_FALSE);

    MidiSeqTrack rec{};
    {
        Stream in(b);
        // The form was written for track 1 and is refused for track 0. The attempt uses a stream
        // of its own so that the real read starts at the beginning.
        EXPECT_EQ(MidiSeq_ReadTrack(seq, in, 0, &rec, nullptr), E_UNEXPECTED);
    }
    Stream in(b);
    ULONG got = 0;
    ASSERT_EQ(MidiSeq_ReadTrack(seq, in, 1, &rec, &got), S_OK);
    EXPECT_EQ(got, b.size());
    EXPECT_STREQ(rec.name, "T1");
    EXPECT_EQ(rec.flags, 0x31u);
    EXPECT_EQ(rec.heap, seq->heap);
    ASSERT_EQ(rec.eventCount, 3);
    for (LONG j = 0; j < 3; ++j) {
        EXPECT_EQ((*rec.events)[j]->index, j);
        EXPECT_EQ((*rec.events)[j]->event->owner, 1u);
    }
    // The record shares the sequence's heap, so it is freed while the sequence still exists.
    MidiSeq_FreeTrackRecord(&rec);

    // Without events only the header travels.
    Stream bare;
    ASSERT_EQ(MidiSeq_WriteTrack(seq, bare, 0, FALSE, nullptr), S_OK);
    // The four-byte value telling whether events follow is written even when there are none.
    EXPECT_EQ(bare.Bytes().size(), 4 + 4 + 576 + 4u);
    bare.Rewind();
    MidiSeqTrack head{};
    ASSERT_EQ(MidiSeq_ReadTrack(seq, bare, 0, &head, nullptr), S_OK);
    // A form without events yields no list at all rather than an empty one, so check the pointer
    // before using it.
    EXPECT_EQ(head.events, nullptr);
    EXPECT_STREQ(head.name, "T0");
    MidiSeq_Release(seq);
}

}  // namespace
