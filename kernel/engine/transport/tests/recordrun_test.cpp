// Record runs through the transport on the test driver (48 kHz stereo float, one input whose
// source sample i is i / 2^24): a record-only run opens the record path, records from its
// start, moves the transport's position with the recording and ends at the run's end; input
// monitoring through the transport starts the inputs and delivers nothing to record.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/record.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"

namespace {

constexpr DWORD kRate = 48000;
LONGLONG Nano(LONGLONG samples) { return KwLoop_SamplesToTime(samples, kRate); }

struct RecordRun {
    KwTestAudioDevice* device;
    KwMixer* mixer;
    KwTransport* transport;
    std::vector<LONGLONG> positions;
    std::vector<DWORD> frames;
    std::vector<float> take;

    RecordRun() {
        CoInitialize(nullptr);  // the transport's audio system makes its parts through COM
        device = new KwTestAudioDevice(1, 480, 1);
        device->AddRef();
        mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        WAVEFORMATEX f = KwEngine_FloatFormat(2, kRate);
        mixer->SetDeviceAudioFormat(&f, FALSE);
        mixer->SetDeviceAudioFormat(&f, TRUE);
        LONGLONG blockTime = 208334;  // 1,000 frames
        mixer->SetPref(10, &blockTime);
        mixer->SetPref(11, &blockTime);
        EXPECT_EQ(mixer->PreparePlayAndRecord(&f, &RecordRun::Render, this, &RecordRun::Record, this), S_OK);
        void* made = nullptr;
        EXPECT_EQ(KwAudio_CreateTransport(&made), S_OK);
        transport = static_cast<KwTransport*>(static_cast<IKWTransport*>(made));
        transport->SetManualMonitor(true);
        DWORD period = 4;
        EXPECT_EQ(transport->Init(&period, 20, 0x30000000u, 0x2 | 0x200, &RecordRun::Notify,
                                  reinterpret_cast<ULONG_PTR>(this), nullptr),
                  S_OK);
        Mixer_SetActive(mixer);
        EXPECT_EQ(transport->SetMixer(mixer), S_OK);
    }
    ~RecordRun() {
        transport->Close();
        Mixer_SetActive(nullptr);
        transport->Release();
        mixer->UnprepareAll();
        mixer->Release();
        device->Release();
        CoUninitialize();
    }
    RecordRun(const RecordRun&) = delete;
    RecordRun& operator=(const RecordRun&) = delete;

    KwTestInPort* In() const { return device->InPort(0); }
    bool Has(DWORD bit) {
        DWORD s = 0;
        transport->GetStatus(&s);
        return (s & bit) != 0;
    }
    LONGLONG PositionSamples() {
        LONGLONG t = -1;
        transport->GetPos(&t, 0);
        return KwLoop_TimeToSamples(t, kRate);
    }

    // The stops the client heard, with their reasons.
    std::vector<std::pair<UINT, LONG>> stops;
    static HRESULT Notify(IKWTransport* t, UINT code, DWORD* flags, ULONG_PTR context, LONGLONG* position, LONG extra) {
        if (code == TN_STOPPED) reinterpret_cast<RecordRun*>(context)->stops.emplace_back(code, extra);
        return TransportObj_OnNotify(t, code, flags, 0, position, extra);
    }
    static LONG Render(_tmixercb*, LONG message, void*, ULONG_PTR, void*, LONG, LONGLONG) {
        return message == MIXCB_RENDERBUS || message == MIXCB_RENDERHARDWARE ? KWMIXCB_NOTHING : 0;
    }
    static LONG Record(IKWMixer*, LONG message, void* context, const WAVEFORMATEX*, void* data, LONG, DWORD,
                       LONGLONG position, DWORD n, DWORD) {
        auto* self = static_cast<RecordRun*>(context);
        if (message != KWREC_BLOCK) return 1;
        self->positions.push_back(position);
        self->frames.push_back(n);
        const float* s = static_cast<const float*>(data);
        self->take.insert(self->take.end(), s, s + size_t(n) * 2);
        return 1;
    }
};

TEST(RecordRun, ARecordOnlyRunMovesThePositionAndEndsAtItsEnd) {
    RecordRun run;
    run.transport->SetLength(Nano(96000 + 24000));
    ASSERT_EQ(run.transport->StartRec(TF_RECORD, Nano(96000)), S_OK);
    EXPECT_TRUE(run.In()->IsOpen());
    EXPECT_TRUE(run.In()->IsStarted());
    EXPECT_TRUE(run.Has(TS_RECORDING));
    run.In()->Advance(10000);
    run.transport->MonitorPass();
    EXPECT_EQ(run.PositionSamples(), 106000);
    EXPECT_TRUE(run.Has(TS_RECORDING));
    run.In()->Advance(20000);
    run.transport->MonitorPass();  // past the end: the run stops there
    EXPECT_FALSE(run.Has(TS_RECORDING));
    EXPECT_FALSE(run.In()->IsOpen());
    ASSERT_FALSE(run.positions.empty());
    EXPECT_EQ(run.positions.front(), 96000);
    LONGLONG at = 96000;
    for (size_t i = 0; i < run.positions.size(); ++i) {
        EXPECT_EQ(run.positions[i], at);
        at += run.frames[i];
    }
    EXPECT_EQ(at, 120000);
    ASSERT_EQ(run.take.size(), 24000u * 2);
    for (LONGLONG i = 0; i < 24000; ++i) ASSERT_EQ(run.take[size_t(i) * 2], KwTestInPort::Source(i, 0)) << i;
}

TEST(RecordRun, MonitoringThroughTheTransportHearsTheInputsAndRecordsNothing) {
    RecordRun run;
    ASSERT_GE(run.transport->StartRec(TF_RECORD | TF_MONITOR, 0), 0);
    EXPECT_TRUE(run.Has(TS_MONITORING));
    EXPECT_TRUE(run.In()->IsStarted());
    run.In()->Advance(5000);
    EXPECT_TRUE(run.positions.empty());  // monitored blocks are not recorded
    ASSERT_GE(run.transport->StopRec(TF_RECORD | TF_MONITOR), 0);
    EXPECT_FALSE(run.Has(TS_MONITORING));
    EXPECT_FALSE(run.In()->IsStarted());
}

// The input's device goes away in a record-only run: the next monitor pass ends the run with
// the device-lost reason, and the take keeps everything recorded before.
TEST(RecordRun, AnInputWhoseDeviceGoesAwayEndsTheRunAndTheTakeKeepsWhatCame) {
    RecordRun run;
    ASSERT_EQ(run.transport->StartRec(TF_RECORD, 0), S_OK);
    run.In()->Advance(10000);
    run.In()->Lose();
    run.transport->MonitorPass();
    EXPECT_FALSE(run.Has(TS_RECORDING));
    EXPECT_FALSE(run.In()->IsOpen());
    EXPECT_EQ(run.stops, (std::vector<std::pair<UINT, LONG>>{{TN_STOPPED, KWE_DEVICELOST}}));
    ASSERT_EQ(run.take.size(), 10000u * 2);
    for (LONGLONG i = 0; i < 10000; ++i) ASSERT_EQ(run.take[size_t(i) * 2], KwTestInPort::Source(i, 0)) << i;
    // The loss was taken: a new run starts and is not ended by it.
    ASSERT_EQ(run.transport->StartRec(TF_RECORD, 0), S_OK);
    run.transport->MonitorPass();
    EXPECT_TRUE(run.Has(TS_RECORDING));
}

}  // namespace
