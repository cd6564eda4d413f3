// Recording through the mixer's record ports on the test driver, 48 kHz stereo float: the
// record callback's messages in order, blocks at contiguous timeline positions, the record
// offset (dropped frames or silence ahead), loop recording by passes, the end of a run, the
// record position while recording, and the three ways of monitoring with their counts.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/engine/record.h"
#include "kernel/engine/tests/enginerig.h"

namespace {

constexpr DWORD kRate = 48000;
constexpr LONGLONG kBlockTime = 208334;  // 100 ns: 1,000 frames at 48 kHz

LONGLONG At(LONGLONG samples) { return KwLoop_SamplesToTime(samples, kRate); }

struct RecordCall {
    LONG message;
    LONG assignment;
    LONGLONG position;
    DWORD frames;
};

// The program's record callback: keeps every message and writes each run of contiguous
// blocks into a take of its own (a jump back in position, as a loop pass makes, starts the
// next take).
struct RecordClient {
    std::vector<RecordCall> calls;
    std::vector<std::vector<float>> takes;
    LONG refuse = -2;  // the assignment whose opening is refused
    LONGLONG next = -1;

    static LONG Callback(IKWMixer*, LONG message, void* context, const WAVEFORMATEX* format, void* data,
                         LONG assignment, DWORD, LONGLONG position, DWORD frames, DWORD) {
        auto* self = static_cast<RecordClient*>(context);
        self->calls.push_back({message, assignment, position, frames});
        if (message == KWREC_OPENING) return assignment == self->refuse ? 0 : 1;
        if (message == KWREC_BLOCK && format) {
            if (position != self->next || self->takes.empty()) self->takes.emplace_back();
            const float* s = static_cast<const float*>(data);
            self->takes.back().insert(self->takes.back().end(), s, s + size_t(frames) * format->nChannels);
            self->next = position + frames;
        }
        return 1;
    }
    std::vector<LONG> Messages() const {
        std::vector<LONG> out;
        for (const RecordCall& c : calls) out.push_back(c.message);
        return out;
    }
    std::vector<RecordCall> Blocks() const {
        std::vector<RecordCall> out;
        for (const RecordCall& c : calls)
            if (c.message == KWREC_BLOCK) out.push_back(c);
        return out;
    }
};

struct RecordRig : EngineRig {
    RecordClient record;

    explicit RecordRig(int inputs = 1) : EngineRig(1, 256, 2, 0, MIXERTYPE_STEREO, inputs) {
        const WAVEFORMATEX f = TestFloatFormat(2, kRate);
        mixer->SetDeviceAudioFormat(&f, TRUE);
        LONGLONG blockTime = kBlockTime;
        mixer->SetPref(10, &blockTime);
        mixer->SetPref(11, &blockTime);
        for (size_t i = 0; i < mixer->RecordPorts().size(); ++i) mixer->RecordPorts()[i]->SetAssignment(LONG(i));
        EXPECT_EQ(mixer->PrepareRecord(&RecordClient::Callback, &f, &record), S_OK);
    }
    ~RecordRig() { mixer->UnprepareRecord(); }
    KwTestInPort* In(size_t i = 0) const { return device->InPort(i); }

    // Records frames frames from the timeline position start.
    void Record(LONGLONG start, LONGLONG frames) {
        ASSERT_EQ(mixer->OpenRecordPath(FALSE), S_OK);
        ASSERT_EQ(mixer->CueRecord(At(start)), S_OK);
        ASSERT_EQ(mixer->StartRecord(At(start)), S_OK);
        In()->Advance(frames);
        mixer->StopRecord();
        mixer->CloseRecordPath();
    }
    void SetOffset(LONGLONG time) { mixer->SetPref(KWRECPROP_OFFSET, &time); }
};

float Source(LONGLONG frame, int channel) { return KwTestInPort::Source(frame, channel); }

// Expected take content: silence frames of zero, then source frames [from, to).
std::vector<float> Take(LONGLONG silence, LONGLONG from, LONGLONG to) {
    std::vector<float> out(size_t(silence) * 2, 0.0f);
    for (LONGLONG i = from; i < to; ++i)
        for (int c = 0; c < 2; ++c) out.push_back(Source(i, c));
    return out;
}

TEST(Record, OneSecondFromTwoSecondsArrivesInOrderAtContiguousPositions) {
    RecordRig rig;
    rig.Record(96000, 48000);
    std::vector<LONG> expected = {KWREC_OPENING, KWREC_BUFFERING, KWREC_OPENED};
    expected.insert(expected.end(), 48, KWREC_BLOCK);
    // The port's stop and the path's, then the port's close and the path's.
    expected.insert(expected.end(), {KWREC_STOPPED, KWREC_STOPPED, KWREC_CLOSED, KWREC_CLOSED});
    EXPECT_EQ(rig.record.Messages(), expected);
    const std::vector<RecordCall> blocks = rig.record.Blocks();
    ASSERT_EQ(blocks.size(), 48u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].position, 96000 + LONGLONG(i) * 1000) << i;
        EXPECT_EQ(blocks[i].frames, 1000u) << i;
        EXPECT_EQ(blocks[i].assignment, 0);
    }
    ASSERT_EQ(rig.record.takes.size(), 1u);
    EXPECT_EQ(rig.record.takes[0], Take(0, 0, 48000));
    EXPECT_EQ(rig.In()->Requeued(), 48);
}

TEST(Record, TheRecordOffsetDropsOrPrependsFramesAtEveryBlockSize) {
    struct Case {
        LONGLONG offset;       // 100 ns
        LONGLONG blockTime;    // 100 ns
        LONGLONG silence;      // frames of silence ahead
        LONGLONG firstSource;  // the first source frame recorded
    };
    for (const Case& c : {Case{100000, kBlockTime, 0, 480}, Case{-100000, kBlockTime, 480, 0},
                          Case{-100000, 20834, 480, 0},  // the silence outlasts a block of 100 frames
                          Case{100000, 100000, 0, 0},     // a lead of the whole first block drops it
                          Case{200000, 100000, 0, 0}}) {  // a lead beyond the block is not applied
        RecordRig rig;
        rig.SetOffset(c.offset);
        LONGLONG blockTime = c.blockTime;
        rig.mixer->SetPref(10, &blockTime);
        rig.Record(96000, 48000);
        LONGLONG first = c.firstSource;
        if (c.offset == 100000 && c.blockTime == 100000) first = 480;  // the second block follows on
        ASSERT_EQ(rig.record.takes.size(), 1u) << c.offset << " " << c.blockTime;
        EXPECT_EQ(rig.record.takes[0], Take(c.silence, first, 48000)) << c.offset << " " << c.blockTime;
        EXPECT_EQ(rig.record.Blocks().front().position, 96000) << c.offset << " " << c.blockTime;
    }
}

TEST(Record, AMeasuredLatencyAddsSilenceAheadBeyondTheBlockMadeForIt) {
    // The output has played 1,024 frames when the input's first block comes: the input lies
    // that much behind, and with the offset 1,504 frames of silence come first, more than the
    // block made at start holds.
    RecordRig rig;
    rig.Play(0);
    rig.Pull(256, 4);
    rig.SetOffset(-100000);
    LONGLONG blockTime = 20834;  // 100 frames
    rig.mixer->SetPref(10, &blockTime);
    rig.Record(96000, 4800);
    ASSERT_EQ(rig.record.takes.size(), 1u);
    EXPECT_EQ(rig.record.takes[0], Take(1504, 0, 4800));
    EXPECT_EQ(rig.record.Blocks().front().position, 96000);
}

TEST(Record, LoopRecordingDeliversOneTakePerPassUpToThePassCount) {
    struct Case {
        DWORD passLimit;
        size_t takes;
    };
    // 0 and all ones set no limit: every pass of the four recorded goes out.
    for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{0, 4}, Case{0xFFFFFFFFu, 4}}) {
        RecordRig rig;
        _tag_looppoint loop{};
        loop.timeStart = At(96000);
        loop.timeLength = At(12000);
        loop.passLimit = c.passLimit;
        loop.enabled = 1;
        rig.mixer->SetLoopPoints(0, &loop);
        rig.Record(96000, 48000);
        ASSERT_EQ(rig.record.takes.size(), c.takes) << c.passLimit;
        for (size_t k = 0; k < c.takes; ++k)
            EXPECT_EQ(rig.record.takes[k], Take(0, LONGLONG(k) * 12000, LONGLONG(k + 1) * 12000)) << k;
        for (const RecordCall& b : rig.record.Blocks()) {
            EXPECT_GE(b.position, 96000);
            EXPECT_LE(b.position + LONGLONG(b.frames), 108000);
        }
    }
}

TEST(Record, ARunWithAnEndStopsThereAndItsPositionStaysThere) {
    RecordRig rig;
    rig.mixer->SetPlayEnd(At(96000 + 24500));
    ASSERT_EQ(rig.mixer->OpenRecordPath(FALSE), S_OK);
    ASSERT_EQ(rig.mixer->StartRecord(At(96000)), S_OK);
    rig.In()->Advance(48000);
    KwRecordPort* port = rig.mixer->RecordPorts()[0];
    LONGLONG position = 0;
    port->GetRecordPosition(&position);
    EXPECT_EQ(position, 96000 + 24500);
    LONGLONG time = 0;
    port->GetRecordTime(&time);
    EXPECT_EQ(time, At(96000 + 24500));
    rig.mixer->StopRecord();
    ASSERT_EQ(rig.record.takes.size(), 1u);
    EXPECT_EQ(rig.record.takes[0], Take(0, 0, 24500));
}

TEST(Record, WithoutAnEndThePositionFollowsTheInput) {
    RecordRig rig;
    ASSERT_EQ(rig.mixer->OpenRecordPath(FALSE), S_OK);
    ASSERT_EQ(rig.mixer->StartRecord(At(96000)), S_OK);
    KwRecordPort* port = rig.mixer->RecordPorts()[0];
    LONGLONG done = 0;
    for (LONGLONG recorded : {10000, 25000, 48000}) {
        rig.In()->Advance(recorded - done);
        done = recorded;
        LONGLONG position = 0;
        port->GetRecordPosition(&position);
        EXPECT_EQ(position, 96000 + recorded);
    }
    rig.mixer->StopRecord();
}

TEST(Record, APortWithoutAClientOrRefusedStaysClosed) {
    RecordRig rig(2);
    rig.record.refuse = 1;
    ASSERT_EQ(rig.mixer->OpenRecordPath(FALSE), S_OK);
    EXPECT_TRUE(rig.In(0)->IsOpen());
    EXPECT_FALSE(rig.In(1)->IsOpen());
    EXPECT_FALSE(rig.mixer->RecordPorts()[1]->State() & KWRECPORT_OPEN);
    rig.mixer->CloseRecordPath();
    EXPECT_FALSE(rig.In(0)->IsOpen());
}

TEST(Record, MonitoringThroughTheRecordRunCountsItsPortsAndDeliversNothing) {
    RecordRig rig(2);
    rig.record.refuse = 1;
    ASSERT_EQ(rig.mixer->OpenRecordPath(TRUE), S_OK);
    ASSERT_EQ(rig.mixer->CueInputMonitor(), S_OK);
    int count = -1;
    ASSERT_EQ(rig.mixer->StartInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(rig.mixer->State() & KWMIXER_MONITORING);
    EXPECT_TRUE(rig.In(0)->IsStarted());
    rig.In(0)->Advance(5000);
    EXPECT_TRUE(rig.record.Blocks().empty());  // monitored blocks are not the program's
    EXPECT_EQ(rig.In(0)->Requeued(), 5);
    ASSERT_EQ(rig.mixer->StopInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(rig.In(0)->IsStarted());
    EXPECT_FALSE(rig.mixer->State() & KWMIXER_MONITORING);
    EXPECT_EQ(rig.record.Messages().back(), KWREC_STOPPED);
}

TEST(Record, MonitoringBesidePlayMonitorsTheRunningOutputAndThePorts) {
    RecordRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    ASSERT_EQ(rig.mixer->OpenRecordPath(TRUE), S_OK);
    rig.mixer->CuePlayMonitor();
    int count = -1;
    ASSERT_EQ(rig.mixer->StartPlayMonitor(0, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_TRUE(rig.In()->IsStarted());
    ASSERT_EQ(rig.mixer->StopPlayMonitor(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_FALSE(rig.In()->IsStarted());
    EXPECT_TRUE(rig.Port()->IsStarted());  // play goes on
    rig.mixer->CloseRecordPath();
}

TEST(Record, MonitoringAloneWaitsForThePlayPathToClose) {
    RecordRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    ASSERT_EQ(rig.mixer->StartMonitoring(0), S_OK);
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_EQ(PositionsOf(rig.Pull(256)), Range(0, 256));
    ASSERT_EQ(rig.mixer->StopMonitoring(1), S_OK);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_PLAY_OPEN));

    ASSERT_EQ(rig.mixer->OpenPlay(0), S_OK);
    EXPECT_EQ(rig.mixer->StartMonitoring(0), S_FALSE);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_MONITORING));
    rig.mixer->ClosePlay();
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_FALSE(rig.mixer->State() & KWMIXER_MONITOR_RESTART);
    rig.mixer->StopMonitoring(1);
}

TEST(Record, TheLevelControlsGoToThePortWithTheAssignment) {
    RecordRig rig(2);
    DWORD steps = 0;
    DWORD minimum = 0;
    // The test inputs have no level control: the port's answer comes back unchanged.
    EXPECT_EQ(rig.mixer->GetInputLevelRange(1, &steps, &minimum), static_cast<HRESULT>(0x80040037u));
    EXPECT_EQ(rig.mixer->GetInputLevelRange(7, &steps, &minimum), S_FALSE);
    float peaks[2] = {};
    LONGLONG out = 5;
    EXPECT_EQ(rig.mixer->GetInputPeak(0, peaks, &out), S_FALSE);
    EXPECT_EQ(out, 0);
}

TEST(Record, TheFormatAndPropertiesOfAPort) {
    RecordRig rig;
    KwRecordPort* port = rig.mixer->RecordPorts()[0];
    WAVEFORMATEX f = TestFloatFormat(2, kRate);
    f.wFormatTag = 0xFE00;
    port->SetFormat(&f);
    WAVEFORMATEX got{};
    port->GetFormat(&got);
    EXPECT_EQ(got.wFormatTag, WAVE_FORMAT_PCM);
    DWORD flag = 0;
    EXPECT_EQ(port->GetProperty(KWRECPROP_AUTO_LATENCY, &flag), E_NOTIMPL);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(port->GetType(), KWRECPORT_TYPE);
    char name[8] = {};
    port->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Test In");
}

}  // namespace
