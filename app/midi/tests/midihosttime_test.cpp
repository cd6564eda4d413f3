// The plug-in time services of a track host on its project's tempo map: tempo and the next
// tempo change, meter codes, time bases, conversions (clamped, unknown formats refused),
// bars/beats both ways (a meter with a 0 field never divides) and the tempo the track's own
// data names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/midi/midihosttime.h"
#include "app/midi/tests/midihost.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"

namespace {

using miditest::Host;

// The numerator goes in the low word and the denominator in the high word, so Sig(3, 4) is
// 0x00040003; the numerator must stay below 65536 or it spills into the denominator.
constexpr DWORD Sig(DWORD n, DWORD d) { return n | (d << 16); }

// Each test starts from a fresh project at 500000 microseconds per quarter (120 BPM) in 4/4. The
// host reaches that tempo map through its track's project pointer, so a test changes what the host
// reports by editing Map().
class MidiHostTimeTest : public ::testing::Test {
protected:
    tKWPROJECT* project = nullptr;
    tKWTRACK track{};
    Host host;

    void SetUp() override {
        project = Project_Create();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(TempoMap_Reset(Map(), 500000, KW_KEY_NONE, Sig(4, 4)), S_OK);
        track.project = project;
        host->head.track = &track;
    }
    // Runs even when an ASSERT in SetUp failed, hence the null check. The host is unhooked from
    // the track first, so it has no path to the project once that is destroyed.
    void TearDown() override {
        host->head.track = nullptr;
        if (project) Project_Destroy(project, FALSE);
    }
    KwTrel_TempoMap* Map() { return Project_GetTempoMap(project); }
};

TEST_F(MidiHostTimeTest, TempoAtAndNextChangeToAnotherTempo) {
    // A meter change at 49152 alone is not a tempo change; 60 BPM from 98304.
    ASSERT_EQ(TempoMap_InsertChange(Map(), 49152, 0, 0, Sig(3, 4)), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(Map(), 98304, 1000000, 0, 0), S_OK);
    // A change counts from its own tick: 98303 still has the old tempo and 98304 the new one. A
    // next value of 0 means no later tempo change exists.
    const struct {
        LONGLONG tick;
        DWORD tempo;
        LONGLONG next;
    } cases[] = {{0, 500000, 98304}, {49152, 500000, 98304}, {98303, 500000, 98304}, {98304, 1000000, 0},
                 {500000, 1000000, 0}};
    for (const auto& c : cases) {
        MidiPlugInTempo t{};
        // The preset -5 is neither a tick nor the 0 for "none", so a call that leaves next
        // unwritten fails the check.
        LONGLONG next = -5;
        ASSERT_EQ(MidiHost_GetTempoAt(host.h, c.tick, &next, &t), S_OK);
        EXPECT_EQ(t.tempo, c.tempo) << c.tick;
        EXPECT_EQ(next, c.next) << c.tick;
    }
    MidiPlugInTempo t{};
    EXPECT_EQ(MidiHost_GetTempoAt(host.h, 0, nullptr, &t), S_OK);  // the next change is optional
    EXPECT_EQ(MidiHost_GetTempoAt(host.h, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(MidiHostTimeTest, MeterCodesOfEachDenominator) {
    // The code is the power of two of the denominator: 8 gives 3, 32 gives 5. Both 64, beyond the
    // largest code expected here, and 12, which is no power of two, fall back to 2, the code for a
    // quarter.
    const struct {
        DWORD sig;
        DWORD numerator, code;
    } cases[] = {{Sig(4, 4), 4, 2}, {Sig(3, 1), 3, 0}, {Sig(5, 2), 5, 1},  {Sig(6, 8), 6, 3},
                 {Sig(7, 16), 7, 4}, {Sig(9, 32), 9, 5}, {Sig(2, 64), 2, 2}, {Sig(3, 12), 3, 2}};
    for (const auto& c : cases) {
        ASSERT_EQ(TempoMap_Reset(Map(), 500000, KW_KEY_NONE, c.sig), S_OK);
        MidiPlugInMeter m{};
        ASSERT_EQ(MidiHost_GetMeterAt(host.h, 1000, &m), S_OK);
        EXPECT_EQ(m.one, 1u);
        EXPECT_EQ(m.numerator, c.numerator);
        EXPECT_EQ(m.denominator, c.code) << (c.sig >> 16);
    }
}

TEST_F(MidiHostTimeTest, TimeBases) {
    // Format 2 counts ticks, 24576 to the quarter, and format 4 counts samples. On either error
    // the output must stay untouched, which the -1 shows.
    const struct {
        DWORD format;
        HRESULT hr;
        LONG units;
    } cases[] = {{2, S_OK, 24576}, {4, S_OK, 44100}, {1, KWERR_MIDIHOST_NOTIMEBASE, -1}, {3, E_INVALIDARG, -1},
                 {0, E_INVALIDARG, -1}};
    for (const auto& c : cases) {
        LONG units = -1;
        EXPECT_EQ(MidiHost_GetTimeBase(host.h, c.format, &units), c.hr) << c.format;
        EXPECT_EQ(units, c.units) << c.format;
    }
}

TEST_F(MidiHostTimeTest, ConvertTimeFollowsTheTempoMap) {
    // 120 BPM, then 60 BPM from tick 24576 (5,000,000 in time).
    ASSERT_EQ(TempoMap_InsertChange(Map(), 24576, 1000000, 0, 0), S_OK);
    // Format 1 is time in 100 ns units, format 2 ticks. Tick 49152 is one quarter at 120 BPM
    // (5,000,000) plus one at 60 BPM (10,000,000), giving 15,000,000; the reverse conversion must
    // land on the same tick.
    const struct {
        LONGLONG value;
        DWORD source, target;
        HRESULT hr;
        LONGLONG out;
    } cases[] = {
        {24576, 2, 1, S_OK, 5000000},
        {49152, 2, 1, S_OK, 15000000},
        {15000000, 1, 2, S_OK, 49152},
        {-100, 2, 1, S_OK, 0},  // ticks before the start clamp to 0
        {12345, 2, 2, S_OK, 12345},
        {777, 1, 1, S_OK, 777},
        {24576, 2, 4, S_OK, 0},  // samples are announced only
        {24576, 4, 1, S_OK, 0},
        {24576, 3, 1, E_INVALIDARG, 0},
        {24576, 2, 0, E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        // Unlike the time base call, a refused conversion still writes its output: the -1 must
        // become 0.
        LONGLONG out = -1;
        EXPECT_EQ(MidiHost_ConvertTime(host.h, c.value, c.source, 0, &out, c.target), c.hr) << c.value;
        EXPECT_EQ(out, c.out) << c.value << " " << c.source << "->" << c.target;
    }
}

TEST_F(MidiHostTimeTest, BarsAndBeatsBothWays) {
    // Bars and beats count from 1, sub from 0 in steps of 32 ticks. The beat follows the
    // denominator: in 6/8 it is 12288 ticks and the bar 73728, so 12288 * 7 + 320 is bar 2, beat
    // 2, sub 320 / 32 = 10.
    const struct {
        DWORD sig;
        LONGLONG ticks;
        LONG bar, beat, sub;
    } cases[] = {
        {Sig(4, 4), 98304 * 4 + 24576 + 64, 5, 2, 2},
        {Sig(4, 4), 0, 1, 1, 0},
        {Sig(4, 4), 98304 - 1, 1, 4, 767},
        {Sig(3, 4), 73728, 2, 1, 0},
        {Sig(6, 8), 12288 * 7 + 320, 2, 2, 10},
        // A signature with a 0 field counts as 4/4 rather than dividing by 0.
        {Sig(0, 4), 98304 + 24576, 2, 2, 0},
        {Sig(4, 0), 98304 + 24576, 2, 2, 0},
        {0, 98304 * 2, 3, 1, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(TempoMap_Reset(Map(), 500000, KW_KEY_NONE, c.sig), S_OK);
        LONG bar = 0, beat = 0, sub = 0;
        ASSERT_EQ(MidiHost_TicksToMbt(host.h, c.ticks, 2, 0, &bar, &beat, &sub), S_OK);
        EXPECT_EQ(bar, c.bar) << c.ticks;
        EXPECT_EQ(beat, c.beat) << c.ticks;
        EXPECT_EQ(sub, c.sub) << c.ticks;
        LONGLONG back = -1;
        ASSERT_EQ(MidiHost_MbtToTime(host.h, bar, beat, sub, &back, 2), S_OK);
        // The way back loses what sub cannot hold: 98303 becomes 1:4:767 and returns as 98272, the
        // multiple of 32 below it.
        EXPECT_EQ(back, c.ticks / 32 * 32) << c.ticks;
    }
}

TEST_F(MidiHostTimeTest, BarsAndBeatsOtherFormats) {
    LONG bar = 0, beat = 0, sub = -1;
    // Time and sample positions are accepted but not converted: 500000 in time would be about 2457
    // ticks, or sub 76, yet the answer is the start, 1:1:0.
    for (DWORD f : {1u, 4u}) {
        ASSERT_EQ(MidiHost_TicksToMbt(host.h, 500000, f, 0, &bar, &beat, &sub), S_OK);
        EXPECT_EQ(bar, 1);
        EXPECT_EQ(beat, 1);
        EXPECT_EQ(sub, 0);
    }
    // The refused call still overwrites its outputs: bar and sub were 1 and 0 after the loop and
    // both read 3 now.
    EXPECT_EQ(MidiHost_TicksToMbt(host.h, 500000, 3, 0, &bar, &beat, &sub), E_INVALIDARG);
    EXPECT_EQ(bar, 3);
    EXPECT_EQ(sub, 3);

    // A bar or beat below 1 is refused and leaves the output alone. Bar 2 in time is four quarters
    // of 5,000,000, so 20,000,000. The unknown format 3 gives the bad-position error here, not
    // E_INVALIDARG.
    const struct {
        LONG bar, beat, sub;
        DWORD format;
        HRESULT hr;
        LONGLONG out;
    } cases[] = {
        {0, 1, 0, 2, KWERR_MIDIHOST_BADMBT, -1}, {1, 0, 0, 2, KWERR_MIDIHOST_BADMBT, -1},
        {-2, 1, 0, 2, KWERR_MIDIHOST_BADMBT, -1}, {2, 1, 0, 1, S_OK, 20000000},
        {2, 1, 0, 4, S_OK, 0},                    {2, 1, 0, 3, KWERR_MIDIHOST_BADMBT, -1},
    };
    for (const auto& c : cases) {
        LONGLONG out = -1;
        EXPECT_EQ(MidiHost_MbtToTime(host.h, c.bar, c.beat, c.sub, &out, c.format), c.hr) << c.bar << c.beat;
        EXPECT_EQ(out, c.out) << c.bar << " " << c.beat << " " << c.format;
    }
}

// A long event block with the meta bytes FF 51 and the tempo.
std::vector<DWORD> SetTempo(LONGLONG tick, DWORD usec, DWORD count = 5) {
    // The block size is in bytes, hence the division; DWORD storage also keeps the block aligned
    // for the event header.
    std::vector<DWORD> block(KwMidiEvent_BlockSize(count) / 4);
    auto* e = reinterpret_cast<KWMIDIEVENT*>(block.data());
    e->time = static_cast<DWORD>(tick);
    e->message = KWMIDIEVENT_LONG | count;
    // The tempo is stored as three bytes, highest first: 428571 becomes 06 8A 1B.
    const BYTE bytes[] = {0xFF, 0x51, static_cast<BYTE>(usec >> 16), static_cast<BYTE>(usec >> 8),
                          static_cast<BYTE>(usec)};
    // A count below 5 cuts the tempo short, and copying only count bytes keeps the write within
    // the smaller block.
    std::memcpy(KwMidiEvent_Bytes(e), bytes, count < 5 ? count : 5);
    return block;
}

TEST(MidiTrackHostTempo, FirstSetTempoOfTheFirstTrack) {
    // 60,000,000 / 428571 is about 140.00014, so the expected 140.0 holds only if the host returns
    // a whole number of BPM.
    const struct {
        std::vector<std::vector<DWORD>> track0;
        double bpm;
    } cases[] = {
        {{}, 120.0},
        {{SetTempo(0, 500000)}, 120.0},
        {{SetTempo(0, 428571)}, 140.0},
        {{SetTempo(100, 428571), SetTempo(200, 1000000)}, 140.0},  // the first one counts
        {{SetTempo(0, 0)}, 120.0},                                  // a 0 tempo never divides
        {{SetTempo(0, 428571, 3), SetTempo(10, 1000000)}, 60.0},    // a truncated one is passed over
    };
    for (const auto& c : cases) {
        Host h;
        EXPECT_DOUBLE_EQ(MidiTrackHost_GetTempo(h.h), 120.0);  // no sequence yet
        MidiSeqData* seq = nullptr;
        ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
        MidiSeqTrack* t0 = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(seq, 0, &t0), S_OK);
        for (const auto& b : c.track0) {
            LONG at = -1;
            ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, t0, reinterpret_cast<const KWMIDIEVENT*>(b.data())), S_OK);
        }
        // A tempo on another track is not the track's tempo.
        MidiSeqTrack* t1 = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(seq, 1, &t1), S_OK);
        // 250000 would read as 240 BPM, a value no case expects, so even the empty first track
        // must still give the default 120.
        const auto other = SetTempo(0, 250000);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, t1, reinterpret_cast<const KWMIDIEVENT*>(other.data())), S_OK);
        ASSERT_EQ(MidiTrackHost_SetSequence(h.h, seq), S_OK);
        // The test gives up its reference before asking for the tempo, so the host has to keep the
        // sequence data available by itself.
        MidiSeq_Release(seq);
        EXPECT_NEAR(MidiTrackHost_GetTempo(h.h), c.bpm, 1e-9);
    }
}

}  // namespace
