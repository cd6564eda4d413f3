// The MIDI engine playing a track through its messages: a port started, its blocks filled into
// a recording stream (what a port's stream hands the driver: times and bytes, refusing a send
// when told), loops, tempo changes, refusals, stops and stream positions past 32 bits, and the
// block fill allocating nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midiforms.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/midirecording.h"
#include "app/midi/tests/midistreams.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "kernel/engine/midimixer.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/mmmidi.h"
#include "testing/rtalloc.h"

namespace {

constexpr LONGLONG kQuarter = 24576;       // ticks
constexpr LONGLONG kQuarterTime = 5000000;  // 100-ns at 120 BPM
constexpr LONGLONG kBlock = 100000;         // 10 ms

using miditest::At;
using miditest::Record;
using miditest::RecordingStream;
using miditest::Sent;

// The project's one output port: what the engine sends at once (a stop) is recorded.
std::vector<DWORD> g_sentNow;
LONG g_portCount = 1;
LONG PortCount(tKWPROJECT*) {
    return g_portCount;
}
HRESULT SendNow(tKWPROJECT*, LONG, DWORD message) {
    g_sentNow.push_back(message);
    return S_OK;
}
const tKWMIDIPORTSERVICES kPorts = {PortCount, SendNow, nullptr, nullptr, nullptr, nullptr};

KWMIDIEVENT Short(DWORD time, DWORD message, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = message;
    e.duration = duration;
    return e;
}

const std::vector<BYTE> kVolume = {0xB0, 0x07, 0x7F}, kPan = {0xB0, 0x0A, 0x40}, kOn = {0x90, 0x3C, 0x64},
                        kOff = {0x80, 0x3C, 0x00}, kCc7 = {0xB0, 0x07, 0x5A};

// Check C's track on port 0: note 60 at 0, CC7 = 90 at half a beat, note 60 at the second
// beat (each half a beat long), in one clip whose entry starts at `clipStart` and ends two
// beats later.
class MidiEngineTest : public ::testing::Test {
protected:
    tKWPROJECT* project = nullptr;
    MidiEngine* engine = nullptr;
    MidiTrackHost* host = nullptr;
    MidiSeqData* seq = nullptr;
    tKWLIST* timeline = nullptr;
    tKWEVENT clip{};
    RecordingStream stream;

    void SetUp() override {
        g_sentNow.clear();
        g_portCount = 1;
        stream.sent.clear();
        stream.refuse = nullptr;
        Midi_InstallPortServices(&kPorts);
        project = Project_Create();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(TempoMap_Reset(Project_GetTempoMap(project), 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        // The process's engine exists first: each test's engine is its own.
        ASSERT_NE(Midi_GetEngine(), nullptr);
        ASSERT_EQ(Midi_CreateEngine(&engine), S_OK);
        tKWMIDIOBJECT* o = nullptr;
        ASSERT_EQ(Midi_CreateTrackHost(engine, &o), S_OK);
        host = MidiTrackHost_FromObject(o);
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        ASSERT_EQ(MidiTrackHost_SetSequence(host, seq), S_OK);
        Add(Short(0, 0x643C90, 12288));
        Add(Short(12288, 0x5A07B0));
        Add(Short(24576, 0x643C90, 12288));
    }
    void TearDown() override {
        if (host) MidiTrackHost_Release(host);
        if (seq) MidiSeq_Release(seq);
        if (engine) Midi_EngineOps(engine)->release(engine);
        if (timeline) KwList_Destroy(timeline);
        if (project) Project_Destroy(project, FALSE);
        Midi_InstallPortServices(nullptr);
    }
    void Add(const KWMIDIEVENT& e) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &t), S_OK);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, t, &e), S_OK);
    }
    // Timeline entries: a gap from 0 when the clip starts later, the clip, and the end.
    void Place(LONGLONG clipStart, LONGLONG clipLength = 2 * kQuarter, MidiTrackHost* to = nullptr) {
        if (!to) to = host;
        std::vector<tKWTIMELINEENTRY> entries;
        if (clipStart > 0) entries.push_back(tKWTIMELINEENTRY{});
        tKWTIMELINEENTRY c{};
        c.event = &clip;
        c.startTick = clipStart;
        entries.push_back(c);
        tKWTIMELINEENTRY end{};
        end.startTick = clipStart + clipLength;
        entries.push_back(end);
        ASSERT_EQ(KwList_CreateExZ(&timeline, sizeof(tKWTIMELINEENTRY), LONG(entries.size()), 16,
                                   KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0),
                  S_OK);
        ASSERT_EQ(KwList_ArrayForceItemCount(timeline, LONG(entries.size()), FALSE), S_OK);
        for (size_t i = 0; i < entries.size(); ++i) {
            LONGLONG t = 0;
            TempoMap_TicksToTime(Project_GetTempoMap(project), entries[i].startTick, &t);
            entries[i].startTime = t;
            std::memcpy(KwList_ItemPtr(timeline, LONG(i)), &entries[i], sizeof entries[i]);
        }
        ASSERT_EQ(MidiTrackHost_SetPort(to, 0), S_OK);
        ASSERT_EQ(MidiTrackHost_AttachTimeline(to, timeline), S_OK);
    }
    // A second track on port 0 playing the same data, transposed by `semitones` (the caller
    // releases it); after Place.
    MidiTrackHost* SecondTrack(LONG semitones) {
        tKWMIDIOBJECT* o = nullptr;
        EXPECT_EQ(Midi_CreateTrackHost(engine, &o), S_OK);
        MidiTrackHost* second = MidiTrackHost_FromObject(o);
        EXPECT_EQ(MidiTrackHost_SetSequence(second, seq), S_OK);
        EXPECT_EQ(MidiTrackHost_SetChannelTranspose(second, 0, semitones), S_OK);
        EXPECT_EQ(MidiTrackHost_SetPort(second, 0), S_OK);
        EXPECT_EQ(MidiTrackHost_AttachTimeline(second, timeline), S_OK);
        return second;
    }
    HRESULT Message(DWORD code, LONG port, LONGLONG time = 0, void* data = nullptr, ULONG size = 0) {
        return Midi_OnMixerMessage(engine, project, code, port, nullptr, data, size, time, 0);
    }
    void Start(LONGLONG at, bool loop) {
        ASSERT_EQ(Message(0, -1), S_OK);
        ASSERT_EQ(Message(14, -1), S_OK);
        if (loop) {
            _tag_looppoint L{};
            L.timeStart = 0;
            L.timeLength = 2 * kQuarterTime;
            L.enabled = 1;
            ASSERT_EQ(Message(12, -1, 0, &L, sizeof L), S_OK);
        }
        ASSERT_EQ(Message(2, 0, at), S_OK);
    }
    // Blocks of the port's stream from `from` until `until`.
    void Play(LONGLONG from, LONGLONG until, LONGLONG block = kBlock) {
        for (LONGLONG t = from; t < until; t += block) {
            const HRESULT hr = Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, t, block);
            ASSERT_TRUE(hr == S_OK || hr == KWMIDIENG_S_NOTHING || hr == KWMIDIENG_S_MORE || hr == S_FALSE)
                << std::hex << hr;
        }
    }
};

std::vector<Sent> CheckC(LONGLONG offset = 0) {
    return {At(offset + 0, kVolume),          At(offset + 0, kPan),          At(offset + 0, kOn),
            At(offset + 2500000, kOff),       At(offset + 2500000, kCc7),    At(offset + 5000000, kOn),
            At(offset + 7500000, kOff)};
}

TEST_F(MidiEngineTest, LoopedTrackSendsFifteenMessagesWithContinuousStreamTime) {
    Place(0);
    Start(0, true);
    const long long before = kwtest::RealTimeAllocations();
    Play(0, 24000000);
    // The block fill allocates nothing, wraps at the loop end included.
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    std::vector<Sent> want = CheckC();
    for (LONGLONG pass : {10000000LL, 20000000LL})
        for (const Sent& s : std::vector<Sent>{At(0, kOn), At(2500000, kOff), At(2500000, kCc7), At(5000000, kOn),
                                               At(7500000, kOff)})
            if (pass + s.time <= 22500000) want.push_back(Record(pass + s.time, s.bytes.data(), s.count));
    ASSERT_EQ(want.size(), 15u);
    EXPECT_EQ(stream.sent, want);
}

// 60 BPM from a tick on; every event goes out at the time of its own tick, also when the
// change lies inside a block (30 ms blocks, a change a quarter of a beat in).
TEST_F(MidiEngineTest, WithoutLoopATempoChangeMovesTheEventsAfterIt) {
    struct Case {
        LONGLONG changeTick;
        LONGLONG block;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {kQuarter, kBlock,
         {At(0, kVolume), At(0, kPan), At(0, kOn), At(2500000, kOff), At(2500000, kCc7), At(5000000, kOn),
          At(10000000, kOff)}},
        {kQuarter / 4, 300000,
         {At(0, kVolume), At(0, kPan), At(0, kOn), At(3750000, kOff), At(3750000, kCc7), At(8750000, kOn),
          At(13750000, kOff)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changeTick);
        TearDown();
        SetUp();
        ASSERT_EQ(TempoMap_InsertChange(Project_GetTempoMap(project), c.changeTick, 1000000, 0, 0), S_OK);
        Place(0);
        Start(0, false);
        Play(0, 24000000, c.block);
        EXPECT_EQ(stream.sent, c.want);
    }
}

// A refused note-off stays for the next block, with the event behind it; whether that block
// starts on its time or after it (a late note-off is never dropped).
TEST_F(MidiEngineTest, RefusedNoteOffGoesOutInTheNextBlock) {
    struct Case {
        LONGLONG block;
        LONGLONG next;  // the start of the block after the refusal
    };
    for (const Case c : {Case{kBlock, 2500000}, Case{300000, 2700000}}) {
        SCOPED_TRACE(c.block);
        TearDown();
        SetUp();
        Place(0);
        bool refused = false;
        stream.refuse = [&](LONGLONG time, DWORD m) {
            if (refused || time != 2500000 || (m & 0xFFFF) != 0x3C80) return false;
            return refused = true;
        };
        Start(0, false);
        Play(0, 3000000, c.block);
        EXPECT_TRUE(refused);
        EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn), At(c.next, kOff),
                                                  At(c.next, kCc7)}));
    }
}

TEST_F(MidiEngineTest, StopMidNoteSendsItsNoteOff) {
    Place(0);
    Start(0, true);
    Play(0, 1000000);
    ASSERT_EQ(stream.sent.size(), 3u);
    EXPECT_EQ(Message(5, -1, 1000000), S_OK);
    EXPECT_EQ(g_sentNow, std::vector<DWORD>{0x003C80});
    // The next start begins without the old note.
    g_sentNow.clear();
    ASSERT_EQ(Message(2, 0, 0), S_OK);
    EXPECT_TRUE(g_sentNow.empty());
}

TEST_F(MidiEngineTest, StreamTicksPastThirtyTwoBitsKeepEveryMessage) {
    // The clip starts 12,544 ticks below 2^32 (on a whole 100-ns unit): its second note lies
    // past 2^32.
    const LONGLONG clipStart = (1LL << 32) - 12288 - 256;
    Place(clipStart);
    LONGLONG start = 0;
    TempoMap_TicksToTime(Project_GetTempoMap(project), clipStart, &start);
    Start(start, false);
    Play(start, start + 10000000);
    EXPECT_EQ(stream.sent, CheckC(start));
}

TEST_F(MidiEngineTest, MessagesCheckThePortAndThePreparation) {
    Place(0);
    // Before message 0 the preview's lists cannot be made; a port message does nothing.
    EXPECT_EQ(Message(14, -1), E_UNEXPECTED);
    EXPECT_EQ(Message(2, 0, 0), S_OK);
    EXPECT_EQ(Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, 0, kBlock), KWMIDIENG_S_NOTHING);
    ASSERT_EQ(Message(0, -1), S_OK);
    // Ports beyond the project's count (the preview's index included) are refused.
    for (LONG port : {-2, 1, 5})
        EXPECT_EQ(Midi_OnMixerMessage(engine, project, 13, port, &stream, &stream, 0, 0, kBlock),
                  KWMIDIENG_S_NOTHING);
    EXPECT_TRUE(stream.sent.empty());
    EXPECT_EQ(Message(1, -1), S_OK);
}

TEST_F(MidiEngineTest, AHostRemovedWhilePlayingLeavesTheOthersEvents) {
    Place(0);
    // A second track on the port plays the same data an octave up.
    MidiTrackHost* second = SecondTrack(12);
    const LONG id = second->id;
    Start(0, false);
    // The first host goes while both have events queued.
    MidiTrackHost_Release(host);
    host = nullptr;
    EXPECT_EQ(Midi_FindHost(engine, id), second);
    Play(0, 10000000);
    const std::vector<BYTE> on = {0x90, 0x48, 0x64}, off = {0x80, 0x48, 0x00};
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, on), At(2500000, off),
                                              At(2500000, kCc7), At(5000000, on), At(7500000, off)}));
    MidiTrackHost_Release(second);
}

TEST_F(MidiEngineTest, NotesEndAtTheirClipsEnd) {
    // The clip ends a quarter of a beat into the second note: its note-off comes there.
    Place(0, kQuarter + kQuarter / 4);
    Start(0, false);
    Play(0, 10000000);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn), At(2500000, kOff),
                                              At(2500000, kCc7), At(5000000, kOn), At(6250000, kOff)}));
}

TEST_F(MidiEngineTest, ANoteOfDurationZeroEndsAtTheStop) {
    MidiSeqTrack* t = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &t), S_OK);
    LONG at = 0;
    const KWMIDIEVENT held = Short(0, 0x643C90, 0);
    ASSERT_EQ(MidiSeq_ReplaceEvent(seq, &at, t, &held), S_OK);
    Place(0);
    Start(0, false);
    Play(0, 4000000);
    // Its note-off never came due; the one of the second note did not come yet.
    for (const Sent& s : stream.sent) EXPECT_NE(s.bytes[0], 0x80) << s;
    EXPECT_EQ(Message(5, -1, 4000000), S_OK);
    EXPECT_EQ(g_sentNow, std::vector<DWORD>{0x003C80});
}

TEST_F(MidiEngineTest, APortsLastTrackRemovedEndsItsNotesAtTheNextBlock) {
    Place(0);
    Start(0, false);
    Play(0, 1000000);
    MidiTrackHost_Release(host);
    host = nullptr;
    Play(1000000, 3000000);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn), At(1000000, kOff)}));
}

// While an edit holds the engine the blocks stay empty (the fill never waits); then the
// note-off and the controller that came due go out at the next block's start, and only a note
// that would start late is dropped.
// A 1,000-byte system exclusive message and a chord of 300 notes at one tick: the message goes
// out whole, every note-on in the order of the data, each with its note-off.
TEST_F(MidiEngineTest, ALongSysExAndABigChordAtOneTickArriveWholeAndInOrder) {
    constexpr DWORD kTick = 6144;  // 1,250,000 at 120 BPM
    std::vector<BYTE> sysex(1000);
    for (size_t i = 0; i < sysex.size(); ++i) sysex[i] = BYTE(i % 127 + 1);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<BYTE> block(KwMidiEvent_BlockSize(DWORD(sysex.size())));
    auto* ev = reinterpret_cast<KWMIDIEVENT*>(block.data());
    ev->time = kTick;
    ev->message = KWMIDIEVENT_LONG | DWORD(sysex.size());
    std::memcpy(KwMidiEvent_Bytes(ev), sysex.data(), sysex.size());
    Add(*ev);
    // The chord spans three channels: its track plays each note on its own (a track with one
    // channel would play them all on that one).
    MidiSeqTrack* track = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &track), S_OK);
    track->channel = -1;
    std::vector<DWORD> chord;
    for (DWORD i = 0; i < 300; ++i) chord.push_back(0x500090 | (i / 128) | ((i % 128) << 8));
    for (DWORD m : chord) Add(Short(kTick, m, 1000));
    Place(0);
    Start(0, false);
    Play(0, 5000000);
    ASSERT_EQ(stream.longs.size(), 1u);
    EXPECT_EQ(stream.longs[0], sysex);
    std::vector<DWORD> ons;
    size_t offs = 0;
    for (const Sent& m : stream.sent) {
        if (m.time != 1250000 && (m.bytes[0] & 0xF0) == 0x90) continue;  // the data's own notes
        if ((m.bytes[0] & 0xF0) == 0x90)
            ons.push_back(DWORD(m.bytes[0]) | DWORD(m.bytes[1]) << 8 | DWORD(m.bytes[2]) << 16);
        if ((m.bytes[0] & 0xF0) == 0x80 && m.time > 1250000 && m.time < 2500000) ++offs;
    }
    EXPECT_EQ(ons, chord);
    EXPECT_EQ(offs, chord.size());
}

// A hundred tracks on one port, each with a note at the start and twenty controllers at the
// second beat: more than the port's queue holds at once. The room is shared out, so no track
// is kept out until its first events come too late: every first note arrives, and every
// controller of the first half note.
TEST_F(MidiEngineTest, MoreTracksThanTheQueueHoldsStartTogether) {
    for (DWORD c = 0; c < 20; ++c) Add(Short(24576, 0x0100B0 | ((20 + c) << 8)));
    Place(0);
    std::vector<MidiTrackHost*> others;
    for (LONG i = 1; i < 100; ++i) others.push_back(SecondTrack(i % 24));
    Start(0, false);
    Play(0, 4000000);
    size_t ons = 0, offs = 0, ccs = 0;
    for (const Sent& m : stream.sent) {
        ons += m.time == 0 && (m.bytes[0] & 0xF0) == 0x90;
        offs += m.time == 2500000 && (m.bytes[0] & 0xF0) == 0x80;
        ccs += m.time == 2500000 && m.bytes[0] == 0xB0 && m.bytes[1] == 0x07 && m.bytes[2] == 0x5A;
    }
    for (MidiTrackHost* h : others) MidiTrackHost_Release(h);
    EXPECT_EQ(ons, 100u);
    EXPECT_EQ(offs, 100u);
    EXPECT_EQ(ccs, 100u);
}

// A hundred tracks on one port striking a thirteen-note chord at one tick: more notes sound
// at once than the port keeps note-offs for. Every note-on still goes out, and every one is
// ended (a note-off for each, per key as many as note-ons): when the port has no room left,
// the note due to end first ends now instead of one being left sounding for good.
TEST_F(MidiEngineTest, AChordOnAHundredTracksAtOneTickLeavesNoNoteSounding) {
    for (DWORD n = 0; n < 12; ++n) Add(Short(0, 0x640090 | ((40 + 2 * n) << 8), DWORD(kQuarter)));
    Place(0);
    std::vector<MidiTrackHost*> others;
    for (LONG i = 1; i < 100; ++i) others.push_back(SecondTrack(i % 24));
    Start(0, false);
    Play(0, 12000000);
    size_t onsAtStart = 0;
    std::map<DWORD, int> sounding;  // channel and key: note-ons less note-offs
    for (const Sent& m : stream.sent) {
        const DWORD kind = m.bytes[0] & 0xF0u;
        const DWORD key = DWORD(m.bytes[0] & 0x0F) << 8 | m.bytes[1];
        if (kind == 0x90 && m.bytes[2] != 0) {
            onsAtStart += m.time == 0;
            ++sounding[key];
        } else if (kind == 0x80 || kind == 0x90) {
            --sounding[key];
        }
    }
    for (MidiTrackHost* h : others) MidiTrackHost_Release(h);
    EXPECT_EQ(onsAtStart, 1300u);
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << "key " << std::hex << key;
    EXPECT_TRUE(engine->ports[0].noteOffs.empty());
}

// Four tracks play one port, block after block on a thread of their own, while the test moves
// notes of their data two hundred times (and moves some back), each edit under the project's
// write lock and the engine's lock and answered by the tracks reading on from the next block.
// Every note-on the final data has after the last edit arrives (late by a held block at most),
// and every note-on that went out is ended, at the stop at the latest.
TEST_F(MidiEngineTest, NotesMovedWhileThePortPlaysLoseNoNoteAndLeaveNoneSounding) {
    constexpr LONG kNotes = 56;
    constexpr LONGLONG kEighth = kQuarter / 2;
    constexpr LONGLONG kEnd = 64 * kQuarter;
    MidiSeqTrack* track = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &track), S_OK);
    // Note j: key 40 + j, one eighth long; its tick moves.
    std::vector<LONGLONG> tick(kNotes);
    for (LONG j = 0; j < kNotes; ++j) {
        tick[size_t(j)] = 8 * kQuarter + j * kEighth;
        Add(Short(DWORD(tick[size_t(j)]), 0x500090 | DWORD(40 + j) << 8, DWORD(kEighth)));
    }
    Place(0, kEnd);
    const LONG shifts[] = {0, 3, 7, 12};
    std::vector<MidiTrackHost*> others;
    for (LONG i = 1; i < 4; ++i) others.push_back(SecondTrack(shifts[i]));
    Start(0, false);

    const LONGLONG endTime = kEnd / kQuarter * kQuarterTime;
    std::atomic<LONGLONG> playedTo{0};
    std::thread render([&] {
        for (LONGLONG t = 0; t < endTime; t += kBlock) {
            Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, t, kBlock);
            playedTo = t + kBlock;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    auto move = [&](LONG j, LONGLONG to) {
        ProjectWriteLock write(project);
        EnterCriticalSection(&engine->lock);
        LONG index = 0;
        MidiEventEntry* entry = nullptr;
        while (MidiSeq_GetEvent(seq, index, track, &entry) == S_OK && entry) {
            const KWMIDIEVENT& ev = *entry->event;
            if (LONGLONG(ev.time) == tick[size_t(j)] && ((ev.message >> 8) & 0xFF) == DWORD(40 + j)) break;
            ++index;
            entry = nullptr;
        }
        if (entry) {
            KWMIDIEVENT moved = *entry->event;
            moved.time = DWORD(to);
            EXPECT_EQ(MidiSeq_ReplaceEvent(seq, &index, track, &moved), S_OK);
            tick[size_t(j)] = to;
            // The tracks read their data anew from where they are, as a rebuilt timeline makes them.
            EXPECT_EQ(MidiTrackHost_AttachTimeline(host, timeline), S_OK);
            for (MidiTrackHost* h : others) EXPECT_EQ(MidiTrackHost_AttachTimeline(h, timeline), S_OK);
        }
        LeaveCriticalSection(&engine->lock);
        EXPECT_NE(entry, nullptr) << "note " << j;
    };
    LONGLONG lastEdit = 0;
    for (int i = 0; i < 200; ++i) {
        const LONG j = LONG((i * 17) % kNotes);
        const LONGLONG from = tick[size_t(j)];
        move(j, 4 * kQuarter + LONGLONG((i * 29) % 112) * kEighth);
        if (i % 3 == 2) move(j, from);  // and back, as an undo does
        lastEdit = playedTo.load();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    render.join();
    EXPECT_EQ(Message(5, -1, endTime), S_OK);
    for (MidiTrackHost* h : others) MidiTrackHost_Release(h);

    // Each note-on of the final data after the last edit, on each track: once, on time or a
    // few blocks late.
    const LONGLONG after = lastEdit + 2 * kBlock;
    std::vector<bool> used(stream.sent.size(), false);
    LONG expected = 0;
    for (LONG j = 0; j < kNotes; ++j) {
        const LONGLONG at = tick[size_t(j)] * kQuarterTime / kQuarter;
        if (at < after) continue;
        for (LONG shift : shifts) {
            ++expected;
            bool found = false;
            for (size_t k = 0; k < stream.sent.size() && !found; ++k) {
                const Sent& m = stream.sent[k];
                if (used[k] || (m.bytes[0] & 0xF0) != 0x90 || m.bytes[1] != BYTE(40 + j + shift)) continue;
                if (m.time < at || m.time > at + 5 * kBlock) continue;
                used[k] = found = true;
            }
            EXPECT_TRUE(found) << "note " << j << " shifted " << shift << " at " << at;
        }
    }
    EXPECT_GT(expected, 0) << "the edits were over before play passed them";
    // Every note-on ended: in the stream, or by the stop.
    std::map<DWORD, int> sounding;
    for (const Sent& m : stream.sent) {
        const DWORD kind = m.bytes[0] & 0xF0u, key = DWORD(m.bytes[0] & 0x0F) << 8 | m.bytes[1];
        if (kind == 0x90 && m.bytes[2]) ++sounding[key];
        else if (kind == 0x80 || kind == 0x90) --sounding[key];
    }
    for (DWORD m : g_sentNow)
        if ((m & 0xF0) == 0x80) --sounding[(m & 0x0F) << 8 | ((m >> 8) & 0xFF)];
    for (const auto& [key, count] : sounding) EXPECT_EQ(count, 0) << "key " << std::hex << key;
}

// A note moved later through the plug-in services while the port plays (no timeline rebuild
// follows): the track reads on from where the port is, so the notes still ahead arrive once
// each at their own times, the moved one at its new time, and none of the earlier ones again.
TEST_F(MidiEngineTest, ANoteMovedThroughThePlugInServicesWhilePlayingArrivesAtItsNewTime) {
    Add(Short(DWORD(3 * kQuarter), 0x643E90, 6144));
    Add(Short(DWORD(5 * kQuarter), 0x644090, 6144));
    Place(0, 8 * kQuarter);
    Start(0, false);
    Play(0, 3 * kQuarterTime / 2);
    const size_t before = stream.sent.size();
    MidiPlugInPos pos = miditest::BlockOf(host, 1);
    ULONG_PTR cursor = 0;
    MPEVENT e{};
    HRESULT hr = MidiHost_GetFirst(host, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
    while (SUCCEEDED(hr) && pos.event && !(e.type == MPEVENT_NOTE && e.data1 == 0x40) && cursor) {
        e = MPEVENT{};
        hr = MidiHost_GetNext(host, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
    }
    ASSERT_EQ(e.data1, 0x40);
    MPEVENT moved = e;
    moved.time = 4 * kQuarter;
    ASSERT_EQ(MidiHost_SetInfo(host, &pos, KWMIDIHOST_EVENT, &moved, 0x10), S_OK);
    Play(3 * kQuarterTime / 2, 8 * kQuarterTime);
    std::vector<std::pair<LONGLONG, int>> ons;
    for (size_t i = before; i < stream.sent.size(); ++i)
        if ((stream.sent[i].bytes[0] & 0xF0) == 0x90 && stream.sent[i].bytes[2])
            ons.emplace_back(stream.sent[i].time, stream.sent[i].bytes[1]);
    EXPECT_EQ(ons, (std::vector<std::pair<LONGLONG, int>>{{3 * kQuarterTime, 0x3E}, {4 * kQuarterTime, 0x40}}));
}

// A step rolled back (or any undo of MIDI data) while the port plays re-evaluates the
// project's MIDI tracks, which refreshes their readers to the data's start: the track still
// reads on from where the port is, so the notes ahead arrive once each at their own times.
TEST_F(MidiEngineTest, ATrackReEvaluatedWhilePlayingReadsOnFromThePort) {
    // More notes ahead than the port queues at once.
    std::vector<std::pair<LONGLONG, int>> want;
    for (int i = 0; i < 40; ++i) {
        Add(Short(DWORD(2 * kQuarter + i * kQuarter / 2), 0x640090u | DWORD(0x20 + i) << 8, 1024));
        want.emplace_back(2 * kQuarterTime + i * kQuarterTime / 2, 0x20 + i);
    }
    Place(0, 24 * kQuarter);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "M"), S_OK);
    void* own = t->midiObject;
    t->midiObject = &host->head;  // the project's MIDI track is the one this host plays
    host->head.track = t;
    Start(0, false);
    Play(0, 3 * kQuarterTime / 2);
    const size_t before = stream.sent.size();
    EXPECT_EQ(Midi_ReevaluateMidiTracks(project), S_OK);
    Play(3 * kQuarterTime / 2, 24 * kQuarterTime);
    host->head.track = nullptr;
    t->midiObject = own;
    std::vector<std::pair<LONGLONG, int>> ons;
    for (size_t i = before; i < stream.sent.size(); ++i)
        if ((stream.sent[i].bytes[0] & 0xF0) == 0x90 && stream.sent[i].bytes[2])
            ons.emplace_back(stream.sent[i].time, stream.sent[i].bytes[1]);
    EXPECT_EQ(ons, want);
}

// A note without a note-off (duration 0, the file's end came first) in a loop played for a
// thousand passes: the port keeps one pending note-off for it, not one a pass, and the other
// notes keep ending.
TEST_F(MidiEngineTest, ANoteWithoutAnEndInALoopLeavesRoomForTheOthersNoteOffs) {
    MidiSeqTrack* t = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &t), S_OK);
    LONG at = 0;
    const KWMIDIEVENT held = Short(0, 0x643C90, 0);
    ASSERT_EQ(MidiSeq_ReplaceEvent(seq, &at, t, &held), S_OK);
    Place(0);
    Start(0, true);
    constexpr LONGLONG kPass = 2 * kQuarterTime;
    Play(0, 1100 * kPass, 1000000);
    EXPECT_LE(engine->ports[0].noteOffs.size(), 2u);
    // The last pass: the second note of the pass starts and ends.
    size_t ons = 0, offs = 0;
    for (const Sent& m : stream.sent) {
        if (m.time < 1099 * kPass || m.time >= 1100 * kPass) continue;
        ons += (m.bytes[0] & 0xF0) == 0x90;
        offs += (m.bytes[0] & 0xF0) == 0x80;
    }
    EXPECT_EQ(ons, 2u);
    EXPECT_EQ(offs, 1u);
}

// The tempo doubled while a two-second loop plays: the loop still lasts two seconds, now
// four beats long, and the port wraps where its times say (the data's notes at each pass's
// start and one beat in), never at the two beats it measured before.
TEST_F(MidiEngineTest, ATempoChangeWhileLoopingMovesTheLoopsTicks) {
    Place(0);
    Start(0, true);
    ASSERT_EQ(TempoMap_Reset(Project_GetTempoMap(project), 250000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    Play(0, 29000000);
    std::vector<LONGLONG> ons;
    for (const Sent& m : stream.sent)
        if ((m.bytes[0] & 0xF0) == 0x90) ons.push_back(m.time);
    EXPECT_EQ(ons, (std::vector<LONGLONG>{0, 2500000, 10000000, 12500000, 20000000, 22500000}));
}

// An edit holding the engine while the port fills: one shorter than the span is waited for
// and the block goes out on time; one longer leaves its blocks empty, and what they held back
// goes out at the next block's start, the note-on too (late, with its note-off where it
// belongs), never dropped.
TEST_F(MidiEngineTest, BlocksAnEditHoldsAreCaughtUpLateButLoseNoNote) {
    Place(0);
    Start(0, false);
    Play(0, 2400000);
    // The engine held from before `from` until `release` has run (or `holdMs` passed).
    auto heldDuring = [&](LONGLONG from, LONGLONG until, int holdMs, bool filled) {
        std::atomic<int> state{0};
        std::thread editor([&] {
            EnterCriticalSection(&engine->lock);
            state = 1;
            if (holdMs > 0) {
                Sleep(DWORD(holdMs));
            } else {
                while (state != 2) Sleep(1);
            }
            LeaveCriticalSection(&engine->lock);
        });
        while (state != 1) Sleep(1);
        for (LONGLONG t = from; t < until; t += kBlock) {
            const HRESULT hr = Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, t, kBlock);
            EXPECT_EQ(hr != KWMIDIENG_S_NOTHING, filled) << t;
        }
        state = 2;
        editor.join();
    };
    heldDuring(2400000, 2600000, 0, false);
    Play(2600000, 4900000);
    heldDuring(4900000, 5100000, 0, false);
    Play(5100000, 10000000);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn), At(2600000, kOff),
                                              At(2600000, kCc7), At(5100000, kOn), At(7500000, kOff)}));

    // The same played again with a short edit (3 ms, the span lasts 10): on time.
    ASSERT_EQ(Message(5, -1), S_OK);
    stream.sent.clear();
    Start(0, false);
    Play(0, 4900000);
    stream.sent.clear();
    heldDuring(4900000, 5000000, 3, true);
    Play(5000000, 10000000);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(5000000, kOn), At(7500000, kOff)}));
}

// The loop shortened to one beat while the first pass plays: from the next block the port
// plays the new region (its controllers chased at that block), the stream time running on.
TEST_F(MidiEngineTest, ALoopChangedWhilePlayingTakesOverAtTheNextBlock) {
    Place(0);
    Start(0, true);
    Play(0, 3000000);
    _tag_looppoint L{};
    L.timeLength = kQuarterTime;
    L.enabled = 1;
    ASSERT_EQ(Message(12, -1, 0, &L, sizeof L), S_OK);
    // The track read anew with its controllers chased inside a block allocates nothing either.
    const long long before = kwtest::RealTimeAllocations();
    Play(3000000, 12000000);
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    // The chased controller goes at the block's first tick.
    LONGLONG tick = 0, chased = 0;
    TempoMap_TimeToTicks(Project_GetTempoMap(project), 3000000, &tick);
    TempoMap_TicksToTime(Project_GetTempoMap(project), tick, &chased);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn), At(2500000, kOff),
                                              At(2500000, kCc7), At(std::max<LONGLONG>(chased, 3000000), kCc7), At(5000000, kOn),
                                              At(7500000, kOff), At(7500000, kCc7), At(10000000, kOn)}));
}

// The preview's loop region is current at once, and its ticks are those of its own span: a
// region from tick 24,576 after the tempo halves is one quarter long, not one and a half.
TEST_F(MidiEngineTest, APreviewLoopIsAsLongAsItsTicksSay) {
    ASSERT_EQ(TempoMap_InsertChange(Project_GetTempoMap(project), kQuarter, 1000000, 0, 0), S_OK);
    ASSERT_EQ(Message(0, -1), S_OK);
    ASSERT_EQ(Message(14, -1), S_OK);
    _tag_looppoint L{};
    L.timeStart = kQuarterTime;
    L.timeLength = 2 * kQuarterTime;  // one quarter at the slower tempo
    L.enabled = 1;
    ASSERT_EQ(Message(26, -1, 0, &L, sizeof L), S_OK);
    const MidiPortState& s = engine->ports[size_t(engine->portCount)];
    EXPECT_FALSE(s.hasPending);
    EXPECT_EQ(s.loop.enabled, 1u);
    EXPECT_EQ(s.loop.startTick, kQuarter);
    EXPECT_EQ(s.loop.lengthTick, kQuarter);
    EXPECT_EQ(s.loop.startTime, kQuarterTime);
    EXPECT_EQ(s.loop.lengthTime, 2 * kQuarterTime);
    // The project's ports keep their own region.
    EXPECT_EQ(engine->ports[0].loop.enabled, 0u);
    EXPECT_FALSE(engine->ports[0].hasPending);
}

// A second track on the port asks to be read anew mid-play (an edit): alone, or as the first
// playing track, which repositions the whole port. Nothing is lost or sent twice.
TEST_F(MidiEngineTest, RepositioningOneOfTwoTracksKeepsBothInTime) {
    const std::vector<BYTE> on = {0x90, 0x48, 0x64}, off = {0x80, 0x48, 0x00};
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        TearDown();
        SetUp();
        Place(0);
        MidiTrackHost* second = SecondTrack(12);
        Start(0, false);
        Play(0, 3000000);
        MidiTrackHost_SetResync(which ? second : host, 1, KWMIDIRS_NOCHASE, -1);
        Play(3000000, 10000000);
        std::vector<Sent> got = stream.sent;
        std::vector<Sent> want = {At(0, kVolume), At(0, kPan), At(0, kVolume), At(0, kPan), At(0, kOn),
                                  At(0, on), At(2500000, kOff), At(2500000, kCc7), At(2500000, off),
                                  At(2500000, kCc7), At(5000000, kOn), At(5000000, on),
                                  At(7500000, kOff), At(7500000, off)};
        // The two tracks' events at one time may interleave either way.
        for (auto* list : {&got, &want})
            std::sort(list->begin(), list->end(), [](const Sent& a, const Sent& b) {
                return a.time != b.time ? a.time < b.time : a.bytes < b.bytes;
            });
        EXPECT_EQ(got, want);
        MidiTrackHost_Release(second);
    }
}

TEST_F(MidiEngineTest, TheOperationTableAnswersItsEdgeCases) {
    const MidiEngineOps* ops = Midi_EngineOps(engine);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ops->queryInterface(engine, IID_IKwMidiFilterView, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(ops->queryInterface(engine, IID_IKwMidiEngine, &out), S_OK);
    EXPECT_EQ(out, engine);
    EXPECT_EQ(ops->release(engine), 1u);
    EXPECT_EQ(ops->notifyPortsChanged(engine, nullptr, nullptr, 0x2), S_FALSE);
    EXPECT_EQ(ops->notifyPortsChanged(engine, nullptr, nullptr, 0x1), S_OK);
    EXPECT_EQ(ops->reserved5(engine, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ops->reserved6(engine, nullptr), E_NOTIMPL);
    // 25: the plug-in slot holds the engine until it goes; 26: an empty sequence of one bar;
    // 27: no host is being previewed.
    const ULONG refs = engine->refs.load();
    MidiEnginePlugInSlot* slot = nullptr;
    ASSERT_EQ(ops->createPlugInSlot(engine, &slot), S_OK);
    EXPECT_EQ(slot->engine, engine);
    EXPECT_EQ(slot->kind, 2u);
    EXPECT_EQ(engine->refs.load(), refs + 1);
    EXPECT_EQ(slot->ops->checkPorts(slot), S_OK);
    slot->ops->destroy(slot, TRUE);
    EXPECT_EQ(engine->refs.load(), refs);
    IKwMidiSequence* sequence = nullptr;
    ASSERT_EQ(ops->createSequence(engine, nullptr, &sequence), S_OK);
    LONGLONG length = 0;
    EXPECT_EQ(sequence->GetLengthTicks(&length), S_OK);
    EXPECT_EQ(length, 98304);
    sequence->Release();
    EXPECT_EQ(ops->notifyPreviewStopped(engine), S_FALSE);
    // All notes off: controller 123 on every channel of the port, in channel order.
    EXPECT_EQ(Midi_SendAllNotesOff(project, 0), S_OK);
    ASSERT_EQ(g_sentNow.size(), 16u);
    EXPECT_EQ(g_sentNow.front(), 0x7BB0u);
    EXPECT_EQ(g_sentNow.back(), 0x7BBFu);
    // The project has no MIDI track: no host to finish.
    EXPECT_EQ(ops->finishTrackLoading(engine, project), S_FALSE);
    // Unprepare before prepare changes nothing; a project without output ports has only the
    // preview's entry, and no port message reaches a port.
    EXPECT_EQ(Message(1, -1), S_OK);
    g_portCount = 0;
    ASSERT_EQ(Message(0, -1), S_OK);
    EXPECT_EQ(Message(14, -1), S_OK);
    EXPECT_EQ(Message(2, 0, 0), S_OK);
    EXPECT_EQ(Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, 0, kBlock), KWMIDIENG_S_NOTHING);
    EXPECT_EQ(Message(28, -1), E_NOTIMPL);
    EXPECT_TRUE(stream.sent.empty());
}

// The engine goes before a host the project still holds: the host stops reaching it.
TEST_F(MidiEngineTest, ReleasingTheEngineLeavesItsHostsAlone) {
    Midi_EngineOps(engine)->release(engine);
    engine = nullptr;
    EXPECT_EQ(host->engine, nullptr);
}

// The mixer's relay of a port proxy's notifications (as its MIDI part passes them on).
LONG RelayToEngine(IKWMIDIMixerOut* proxy, ULONG code, void* context, LONG, void* data, ULONG size, ULONG,
                   KWNANOTIME time1, KWNANOTIME time2) {
    return Midi_MixerCallback(nullptr, code, context, proxy, -1, 1.0, data, size, time1, time2);
}

// A port proxy of the kernel drives the engine: its start reaches the port of its index, its
// stream's fill requests fill the blocks at its running position.
TEST_F(MidiEngineTest, APortProxyStartsAndFillsItsPort) {
    Place(0);
    tKWMIDICONTEXT context{};
    context.project = project;
    context.engine = engine;
    ASSERT_EQ(Midi_MixerCallback(nullptr, 0, &context, nullptr, -1, 1.0, nullptr, 0, 0, 0), S_OK);
    auto* proxy = new KwMidiPortProxy(nullptr, nullptr);
    proxy->AddRef();
    proxy->SetIndex(0);
    ASSERT_EQ(proxy->Open(&RelayToEngine, &context), S_OK);
    ASSERT_EQ(proxy->SetStart(0), S_OK);
    for (int block = 0; block < 80; ++block) proxy->OnPortMessage(nullptr, MOM_DONE, nullptr, &stream, kBlock);
    EXPECT_EQ(stream.sent, CheckC());
    proxy->Close();
    proxy->Release();
}

// The transposing test plug-in (+12) on a track, made on a thread with COM as the UI's.
class MidiEnginePlugInTest : public MidiEngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
        MidiEngineTest::SetUp();
    }
    void TearDown() override {
        MidiEngineTest::TearDown();
        MidiTranspose_Unregister();
        CoUninitialize();
    }
    static void AddTransposer(MidiTrackHost* h) {
        tKWOMPS_PLUGIN_INFO d{};
        d.clsid = kMidiTransposeClsid;
        d.type = kMidiTransposeType;
        d.kind = KWMIDIPI_FX;
        d.order = -1;
        ASSERT_EQ(MidiTrackHost_AddPlugIn(h, &d), S_OK);
    }
};

const std::vector<BYTE> kOn72 = {0x90, 0x48, 0x64}, kOff72 = {0x80, 0x48, 0x00};

// Check C through the plug-in: the notes come out an octave up in check C's order and
// spacing (their note-offs too), without allocating; the plug-in removed while the port plays
// leaves key 60 from the next block.
TEST_F(MidiEnginePlugInTest, NotesGoThroughTheTracksPlugInsUntilTheyAreRemoved) {
    AddTransposer(host);
    Place(0);
    Start(0, false);
    const long long before = kwtest::RealTimeAllocations();
    Play(0, 4000000);
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    ASSERT_EQ(MidiTrackHost_RemovePlugIn(host, 0), S_OK);
    Play(4000000, 10000000);
    EXPECT_EQ(stream.sent, (std::vector<Sent>{At(0, kVolume), At(0, kPan), At(0, kOn72), At(2500000, kOff72),
                                              At(2500000, kCc7), At(5000000, kOn), At(7500000, kOff)}));
}

// A track with the plug-in goes while the port's blocks render on another thread: the render
// never reads it after it is freed (ASan would stop here), and the other track's events all
// arrive.
TEST_F(MidiEnginePlugInTest, AHostRemovedWhileItsPortRendersIsNotReadAfterward) {
    Place(0);
    MidiTrackHost* second = SecondTrack(0);
    AddTransposer(second);
    Start(0, false);
    std::atomic<LONGLONG> at{0};
    std::thread render([&] {
        for (LONGLONG t = 0; t < 10000000; t += kBlock) {
            Midi_OnMixerMessage(engine, project, 13, 0, &stream, &stream, 0, t, kBlock);
            at = t;
        }
    });
    while (at < 1000000) std::this_thread::yield();
    MidiTrackHost_Release(second);
    render.join();
    auto count = [&](const std::vector<BYTE>& b) {
        return std::count_if(stream.sent.begin(), stream.sent.end(),
                             [&](const Sent& s) { return s.count == b.size() && std::equal(b.begin(), b.end(), s.bytes.begin()); });
    };
    EXPECT_EQ(count(kOn), 2);
    EXPECT_EQ(count(kOff), 2);
    EXPECT_EQ(count(kOn72), count(kOff72));
}

// Entries out of the plug-ins at one tick: a bank select, its fine part, the program change,
// then the rest in the order they came; other ticks stay in tick order.
TEST_F(MidiEngineTest, ProcessedEntriesStandInBankAndProgramOrder) {
    ASSERT_EQ(Message(0, -1), S_OK);
    struct Case {
        std::vector<std::pair<ULONGLONG, DWORD>> in;
        std::vector<DWORD> want;
    };
    const DWORD msb = 0x0200B0, lsb = 0x0120B0, pc = 0x05C0, note = 0x643C90, cc = 0x5A07B0;
    const Case cases[] = {
        {{{10, pc}, {10, lsb}, {10, msb}}, {msb, lsb, pc}},
        {{{10, note}, {10, pc}, {10, cc}, {10, msb}}, {msb, pc, note, cc}},
        {{{20, msb}, {10, note}, {10, lsb}, {5, pc}}, {pc, lsb, note, msb}},
    };
    for (const Case& c : cases) {
        engine->ports[0].queue.clear();
        for (const auto& [tick, message] : c.in) {
            MidiQueued q{};
            q.tick = tick;
            q.host = KWMIDIHOST_ENGINE;
            q.message = message;
            ASSERT_TRUE(Midi_QueueProcessedEvent(engine, 0, q));
        }
        std::vector<DWORD> got;
        for (const MidiQueued& q : engine->ports[0].queue) got.push_back(q.message);
        EXPECT_EQ(got, c.want);
    }
}

// --- MIDI clock and time code out ---------------------------------------------------------

// The system messages the stream took (clock, time code), each with its time.
std::vector<Sent> SystemMessages(const std::vector<Sent>& sent, BYTE first, BYTE last) {
    std::vector<Sent> out;
    for (const Sent& s : sent)
        if (s.bytes[0] >= first && s.bytes[0] <= last) out.push_back(s);
    return out;
}

Sent System(LONGLONG time, DWORD message) {
    const BYTE status = BYTE(message);
    const BYTE b[3] = {status, BYTE(message >> 8), BYTE(message >> 16)};
    return Record(time, b, 3);
}

class MidiClockTest : public MidiEngineTest {
protected:
    LONGLONG TimeOf(LONGLONG tick) {
        LONGLONG t = 0;
        TempoMap_TicksToTime(Project_GetTempoMap(project), tick, &t);
        return t;
    }
    std::vector<Sent> TimeCode() { return SystemMessages(stream.sent, 0xF1, 0xF1); }
    void StartTimecode(LONG format) {
        ASSERT_EQ(Midi_SetTimecodeOutput(engine, 0, format, 0, 0), S_OK);
        ASSERT_EQ(Midi_EnableTimecodeOutput(engine, TRUE), S_OK);
        Start(0, false);
    }
};

// 25 frames: one quarter frame each 10 ms block, the pieces of 00:00:00:00 with the rate
// code, then the time code two frames on.
TEST_F(MidiClockTest, TimeCodeQuarterFramesCarryTheTimeCodeInOrder) {
    StartTimecode(KWSMPTE_25);
    for (int block = 0; block < 9; ++block) {
        Play(block * kBlock, (block + 1) * kBlock);
        ASSERT_EQ(TimeCode().size(), size_t(block + 1)) << block;
    }
    std::vector<BYTE> data;
    for (const Sent& s : TimeCode()) data.push_back(s.bytes[1]);
    EXPECT_EQ(data, (std::vector<BYTE>{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x72, 0x02}));
}

// Blocks that are no whole number of milliseconds (512 frames at 48 kHz) keep the rate:
// the part of a quarter frame a block leaves over is carried, and every quarter frame goes
// out at its own time.
TEST_F(MidiClockTest, TimeCodeKeepsItsRateInBlocksOfAnyLength) {
    StartTimecode(KWSMPTE_25);
    constexpr LONGLONG kBlock512 = 106667;
    Play(0, 75 * kBlock512, kBlock512);
    const std::vector<Sent> tc = TimeCode();
    ASSERT_EQ(tc.size(), 80u);
    for (size_t k = 0; k < tc.size(); ++k) EXPECT_EQ(tc[k].time, LONGLONG(k + 1) * 100000) << k;
}

// A stream too full to take a quarter frame loses none: the refused one and those after it
// go out at the next block's start, the pieces in order, and the rate is kept.
TEST_F(MidiClockTest, QuarterFramesAFullStreamRefusedGoOutWithTheNextBlock) {
    StartTimecode(KWSMPTE_25);
    bool refused = false;
    stream.refuse = [&](LONGLONG time, DWORD) {
        if (refused || time < 3 * kBlock) return false;
        return refused = true;
    };
    Play(0, 9 * kBlock);
    std::vector<BYTE> data;
    std::vector<LONGLONG> times;
    for (const Sent& s : TimeCode()) {
        data.push_back(s.bytes[1]);
        times.push_back(s.time);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(data, (std::vector<BYTE>{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x72, 0x02}));
    // The refused one was due at its block's very end, which is the next block's start.
    EXPECT_EQ(times, (std::vector<LONGLONG>{100000, 200000, 300000, 400000, 500000, 600000, 700000, 800000, 900000}));
}

// 30 frames: the first four 10 ms blocks carry one quarter frame each, the fifth two.
TEST_F(MidiClockTest, ThirtyFramesGiveSixQuarterFramesIn50Ms) {
    StartTimecode(KWSMPTE_30);
    std::vector<size_t> perBlock;
    for (int block = 0; block < 5; ++block) {
        const size_t before = TimeCode().size();
        Play(block * kBlock, (block + 1) * kBlock);
        perBlock.push_back(TimeCode().size() - before);
    }
    EXPECT_EQ(perBlock, (std::vector<size_t>{1, 1, 1, 1, 2}));
}

TEST_F(MidiClockTest, DropFrameTimeCodeSkipsTheFirstTwoFramesOfMostMinutes) {
    struct Case {
        DWORD minutes, seconds, frames;
        DWORD wantMinutes, wantSeconds, wantFrames;
    };
    ASSERT_EQ(Midi_SetTimecodeOutput(engine, 0, KWSMPTE_30DROP, 0, 0), S_OK);
    for (const Case& c : {Case{0, 59, 28, 1, 0, 2}, Case{9, 59, 28, 10, 0, 0}, Case{0, 59, 29, 1, 0, 3}}) {
        engine->timecode.current = _smpteval{KWSMPTE_30DROP, 0, c.minutes, c.seconds, c.frames, 0};
        Midi_AdvanceTimecode(engine, 2);
        const _smpteval& v = engine->timecode.current;
        EXPECT_EQ((std::array<DWORD, 3>{v.minutes, v.seconds, v.frames}),
                  (std::array<DWORD, 3>{c.wantMinutes, c.wantSeconds, c.wantFrames}))
            << c.minutes << ":" << c.seconds << ";" << c.frames;
    }
}

// The clock with Continue as its start message over a loop from bar 2 to bar 4: Continue and
// a timing clock every 1,024 ticks from the loop start; with the last clock of the pass Stop,
// Song Position Pointer 16 and Continue, then the clocks of the next pass.
TEST_F(MidiClockTest, ClockFollowsTheLoopWithStopSongPositionAndContinue) {
    ASSERT_EQ(Midi_SetClockOutput(engine, 0, 0xFB, 0xF2, 0), S_OK);
    ASSERT_EQ(Midi_EnableClockOutput(engine, TRUE), S_OK);
    ASSERT_EQ(Midi_IsClockOutputOff(engine), S_OK);
    ASSERT_EQ(Message(0, -1), S_OK);
    _tag_looppoint L{};
    L.timeStart = 4 * kQuarterTime;
    L.timeLength = 8 * kQuarterTime;
    L.enabled = 1;
    ASSERT_EQ(Message(12, -1, 0, &L, sizeof L), S_OK);
    ASSERT_EQ(Message(2, 0, 4 * kQuarterTime), S_OK);
    const long long before = kwtest::RealTimeAllocations();
    Play(4 * kQuarterTime, 13 * kQuarterTime);
    EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0);
    std::vector<Sent> want = {System(TimeOf(98304), 0xFB)};
    for (LONGLONG tick = 98304; TimeOf(tick) <= 13 * kQuarterTime - kBlock; tick += 1024) {
        if (tick == 293888)
            for (DWORD m : {0xFCu, 0x0010F2u, 0xFBu}) want.push_back(System(TimeOf(tick), m));
        want.push_back(System(TimeOf(tick), 0xF8));
    }
    std::vector<Sent> got = SystemMessages(stream.sent, 0xF2, 0xFC);
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want);
}

// The clock starts on the next quarter note (on the start tick when it is one); without a
// clock port it cannot be switched on and sends nothing.
TEST_F(MidiClockTest, ClockStartsOnAQuarterNoteAndNeedsAPort) {
    struct Case {
        LONG port;
        LONGLONG startTick;
        HRESULT enable;
        LONGLONG firstTick;  // -1: nothing sent
    };
    for (const Case& c : {Case{0, 30000, S_OK, 49152}, Case{0, 49152, S_OK, 49152},
                          Case{-1, 30000, KWMIDIENG_S_NOPORT, -1}}) {
        SCOPED_TRACE(c.startTick);
        TearDown();
        SetUp();
        ASSERT_EQ(Midi_SetClockOutput(engine, c.port, 0xFB, 0xF2, 0), S_OK);
        EXPECT_EQ(Midi_CheckClockOutput(engine), c.port < 0 ? KWMIDIENG_S_NOPORT : S_OK);
        EXPECT_EQ(Midi_EnableClockOutput(engine, TRUE), c.enable);
        EXPECT_EQ(Midi_IsClockOutputOff(engine), c.port < 0 ? S_FALSE : S_OK);
        ASSERT_EQ(Message(0, -1), S_OK);
        ASSERT_EQ(Message(2, 0, TimeOf(c.startTick)), S_OK);
        Play(TimeOf(c.startTick) / kBlock * kBlock, TimeOf(c.startTick) + 2 * kQuarterTime);
        const std::vector<Sent> got = SystemMessages(stream.sent, 0xF2, 0xFC);
        if (c.firstTick < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got[0], System(TimeOf(c.firstTick), 0xFB));
        EXPECT_EQ(got[1], System(TimeOf(c.firstTick), 0xF8));
        EXPECT_EQ(got[2], System(TimeOf(c.firstTick + 1024), 0xF8));
    }
}

// What goes out at once on the clock port: where the clock starts when its stream opens and
// after a seek, Stop when the port stops; nothing while the clock is off.
TEST_F(MidiClockTest, TheClockPortsReceiverIsToldAtOnceOfOpensSeeksAndStops) {
    ASSERT_EQ(Midi_SetClockOutput(engine, 0, 0xFB, 0xF2, 0), S_OK);
    ASSERT_EQ(Message(0, -1), S_OK);
    ASSERT_EQ(Message(2, 0, 0), S_OK);
    ASSERT_EQ(Message(4, 0), S_OK);
    ASSERT_EQ(Message(9, 0), S_OK);
    EXPECT_TRUE(g_sentNow.empty());
    ASSERT_EQ(Midi_EnableClockOutput(engine, TRUE), S_OK);
    ASSERT_EQ(Message(11, 0, TimeOf(5 * 24576 + 100)), S_OK);  // restarts on the sixth quarter note
    ASSERT_EQ(Message(4, 0), S_OK);
    ASSERT_EQ(Message(9, 0), S_OK);
    EXPECT_EQ(g_sentNow, (std::vector<DWORD>{0x0018F2, 0x0018F2, 0xFC}));
}

// A plug-in edits the track in brackets on the UI thread while the port's worker fills blocks
// of a looping play: neither waits for the other across a bracket (the fill only tries the
// locks a change takes, one change at a time), the play goes on, and the steps made while
// playing undo and redo byte for byte.
TEST_F(MidiEngineTest, PlugInBracketsWhilePlayingNeitherStallNorTearTheData) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, project, KWTRACK_MIDI, -1, "keys"), S_OK);
    MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
    ASSERT_EQ(MidiTrackHost_SetSequence(h, seq), S_OK);
    Place(0, 2 * kQuarter, h);
    MidiEngine* e = Midi_GetEngine();  // the engine that made the track's host
    auto message = [&](DWORD code, LONG port, void* data = nullptr, ULONG size = 0) {
        return Midi_OnMixerMessage(e, project, code, port, nullptr, data, size, 0, 0);
    };
    ASSERT_EQ(message(0, -1), S_OK);
    ASSERT_EQ(message(14, -1), S_OK);
    _tag_looppoint loop{};
    loop.timeLength = 2 * kQuarterTime;
    loop.enabled = 1;
    ASSERT_EQ(message(12, -1, &loop, sizeof loop), S_OK);
    ASSERT_EQ(message(2, 0), S_OK);
    auto saved = [&] {
        miditest::Stream out;
        EXPECT_EQ(MidiSeq_Save(seq, out, nullptr), S_OK);
        return out.Bytes();
    };
    const std::vector<BYTE> before = saved();

    std::atomic<bool> done{false};
    std::atomic<LONG> blocks{0};
    size_t played = 0;  // messages the port sent, read after the join
    std::thread port([&] {
        for (LONGLONG time = 0; !done.load() && blocks.load() < 200000; time += kBlock) {
            if (stream.sent.size() > 200) {
                played += stream.sent.size();
                stream.sent.clear();
            }
            const HRESULT hr = Midi_OnMixerMessage(e, project, 13, 0, &stream, &stream, 0, time, kBlock);
            EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
            ++blocks;
        }
    });
    constexpr int kSteps = 40;
    for (int i = 0; i < kSteps; ++i) {
        MidiPlugInPos pos = miditest::BlockOf(h, 1);
        ASSERT_EQ(MidiHost_BeginEdit(h, 1, nullptr), S_OK);
        MPEVENT nrpn{};
        nrpn.type = MPEVENT_NRPN;
        nrpn.time = 300 * i;
        nrpn.data1 = BYTE(i);
        nrpn.data3 = 64;
        ASSERT_EQ(MidiHost_Insert(h, &pos, KWMIDIHOST_EVENT, &nrpn), S_OK);
        ASSERT_EQ(MidiHost_EndEdit(h, 1), S_OK);
    }
    const std::vector<BYTE> after = saved();
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(Project_Undo(project, nullptr), S_OK);
    EXPECT_EQ(saved(), before);
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(Project_Redo(project, nullptr), S_OK);
    EXPECT_EQ(saved(), after);
    // On a busy machine the edits may all be over before the port has run: let it play a
    // loop's worth of blocks before it stops.
    while (blocks.load() < 64) std::this_thread::yield();
    done = true;
    port.join();
    EXPECT_GT(played + stream.sent.size(), 0u);
    EXPECT_EQ(message(5, -1), S_OK);
    EXPECT_EQ(message(1, -1), S_OK);
}

}  // namespace
