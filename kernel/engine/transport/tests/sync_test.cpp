// The transport's set-up with the audio system and the device list, its clock sources, and sync
// in and out: time code and MIDI clock output through the virtual MIDI pair while play runs,
// and time code input fed through the MIDI engine's entry, parsed and chased.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/engine/transport/midiclock.h"
#include "kernel/engine/transport/mtcin.h"
#include "kernel/engine/transport/mtcout.h"
#include "kernel/engine/transport/tests/midisink.h"
#include "kernel/engine/transport/tests/transportrig.h"
#include "platform/dmusic.h"
#include "platform/sync.h"

namespace {

constexpr LONGLONG kHour = 36000000000LL;
constexpr DWORD kMtcOn = 0x100000, kMtcRunning = 0x200000, kClockOn = 0x400000, kClockRunning = 0x800000;

DWORD Status(IKWTransport* t) {
    DWORD s = 0;
    t->GetStatus(&s);
    return s;
}

TEST(TransportSetUp, TheAudioSystemAndTheDeviceListComeFromTheFlags) {
    CoInitialize(nullptr);
    for (const DWORD flags : {0x30000000u, 0xF0000000u}) {
        SCOPED_TRACE(flags);
        void* made = nullptr;
        ASSERT_EQ(KwAudio_CreateTransport(&made), S_OK);
        IKWTransport* t = static_cast<IKWTransport*>(made);
        DWORD period = 4;
        ASSERT_EQ(t->Init(&period, 20, flags, kRigAudioValue, nullptr, 0, nullptr), S_OK);
        EXPECT_EQ(t->Init(&period, 20, flags, kRigAudioValue, nullptr, 0, nullptr), S_OK);  // nothing new
        IUnknown* inner = nullptr;
        EXPECT_EQ(t->QueryInternalInterface(IID_IKWAudioSystem, reinterpret_cast<void**>(&inner)), S_OK);
        if (inner) inner->Release();
        EXPECT_EQ(t->QueryInternalInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&inner)), S_OK);
        if (inner) inner->Release();
        // The MME ports are listed; the virtual output is one of them.
        IUnknown* e = nullptr;
        ASSERT_EQ(t->EnumMIDIOut(&e), S_OK);
        ASSERT_NE(e, nullptr);
        auto* outs = static_cast<IEnumMIDIOut*>(e);
        bool found = false;
        IKWMIDIOutPort* port = nullptr;
        while (outs->Next(1, &port, nullptr) == S_OK && port) {
            char name[64] = {};
            port->GetName(name, sizeof name);
            found = found || std::strcmp(name, "Virtual MIDI Out") == 0;
            port->Release();
        }
        e->Release();
        EXPECT_TRUE(found);
        // Lists A and B need the device-list flags.
        const HRESULT list = t->EnumVideoListA(&e);
        if (flags & 0xC0000000u) {
            EXPECT_EQ(list, S_OK);
            ASSERT_NE(e, nullptr);
            e->Release();
        } else {
            EXPECT_EQ(list, S_FALSE);
            EXPECT_EQ(e, nullptr);
        }
        // The internal query by the lists' ids reaches the same enumerations: list B holds the
        // source's three channel objects.
        IUnknown* byId = nullptr;
        const HRESULT b = t->QueryInternalInterface(IID_IKWDeviceListEnumB, reinterpret_cast<void**>(&byId));
        if (flags & 0xC0000000u) {
            ASSERT_EQ(b, S_OK);
            ASSERT_NE(byId, nullptr);
            auto* channels = static_cast<IKWDeviceListEnum*>(byId);
            ULONG n = 0, got = 0;
            IUnknown* item = nullptr;
            while (channels->Next(1, &item, &got) == S_OK && got == 1) {
                ++n;
                item->Release();
            }
            EXPECT_EQ(n, 3u);
            byId->Release();
            ASSERT_EQ(t->QueryInternalInterface(IID_IKWDeviceListEnumA, reinterpret_cast<void**>(&byId)), S_OK);
            byId->Release();
        } else {
            EXPECT_EQ(b, S_FALSE);
            EXPECT_EQ(byId, nullptr);
        }
        EXPECT_EQ(t->Close(), S_OK);
        DWORD s = 0xFF;
        EXPECT_EQ(t->GetStatus(&s), E_UNEXPECTED);
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(t->Start(TF_PLAY, 0), E_UNEXPECTED);
        t->Release();
    }
}

TEST(TransportSetUp, AStartFollowsTheMixerClockAndAStopTheDefaultClock) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    IKWClock* clock = nullptr;
    ASSERT_EQ(rig.T()->GetClock(&clock), S_OK);
    IKWSyncSource* source = nullptr;
    ASSERT_EQ(clock->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&source)), S_OK);
    EXPECT_EQ(source->IsReady(), S_OK);
    source->Release();
    clock->Release();
    ASSERT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    ASSERT_EQ(rig.T()->GetClock(&clock), S_OK);
    EXPECT_EQ(clock->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&source)), E_NOINTERFACE);
    clock->Release();
}

class SyncOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sink.Ok()); }
    TransportRig rig;
    VirtualMidiSink sink;
};

TEST_F(SyncOutput, TimeCodeFollowsPlayWithFullFramesAtOpenAndStart) {
    KwTransport* t = rig.T();
    EXPECT_EQ(t->CanGenerateSync(1), KWE_NOTSETUP);
    KwMtcOutSettings s{};
    std::strcpy(s.portName, "Virtual MIDI Out");
    s.format = KWSMPTE_30;
    s.freeRun = TRUE;
    s.fullFrames = TRUE;
    s.timerPeriod = 4;
    s.timerResolution = 2;
    ASSERT_EQ(t->SetMetric(32, &s), S_OK);
    EXPECT_EQ(t->CanGenerateSync(1), S_OK);
    // One hour ahead of the timeline in 30-frame code: 23 hours before it.
    EXPECT_EQ(t->SetOffset(0, kHour), S_FALSE);
    EXPECT_EQ(t->TimeCodeOutput()->Offset(), 23 * kHour);
    EXPECT_EQ(t->SetOffset(0, -kHour), S_FALSE);
    EXPECT_EQ(t->TimeCodeOutput()->Offset(), kHour);
    t->SetOffset(0, kHour);

    ASSERT_EQ(t->GenerateSync(TRUE, 1), S_OK);
    EXPECT_EQ(Status(t) & (kMtcOn | kMtcRunning), kMtcOn);
    ASSERT_EQ(rig.Play(0), S_OK);
    EXPECT_EQ(Status(t) & (kMtcOn | kMtcRunning), kMtcOn | kMtcRunning);
    ASSERT_TRUE(sink.WaitFor(10));
    const auto m = sink.Messages();
    const std::vector<BYTE> fullFrame = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x77, 0x00, 0x00, 0x00, 0xF7};
    EXPECT_EQ(m[0], fullFrame);  // at open
    EXPECT_EQ(m[1], fullFrame);  // at start, one only
    const BYTE pieces[8] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x67, 0x77};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m[2 + i], (std::vector<BYTE>{0xF1, pieces[i]})) << i;

    ASSERT_EQ(t->Stop(TF_PLAY), S_OK);
    EXPECT_EQ(Status(t) & (kMtcOn | kMtcRunning), kMtcOn);
    EXPECT_EQ(t->GenerateSync(FALSE, 1), S_OK);
    EXPECT_EQ(Status(t) & kMtcOn, 0u);
    EXPECT_EQ(t->GenerateSync(FALSE, 1), S_FALSE);  // never opened since: 1, nothing on
}

TEST_F(SyncOutput, AFullFrameAtEveryLocateWhileStoppedAndNoneWhileRunning) {
    KwTransport* t = rig.T();
    KwMtcOutSettings s{};
    std::strcpy(s.portName, "Virtual MIDI Out");
    s.format = KWSMPTE_30NONDROP2997;  // 30-frame code paced at 29.97: sent as rate code 1
    s.freeRun = TRUE;
    s.fullFrames = TRUE;
    s.fullFrameEveryLocate = TRUE;
    s.timerPeriod = 4;
    s.timerResolution = 2;
    ASSERT_EQ(t->SetMetric(32, &s), S_OK);
    ASSERT_EQ(t->GenerateSync(TRUE, 1), S_OK);
    ASSERT_EQ(t->SetCurrentPos(62 * 10000000LL, -1), S_OK);  // 1,858 frames at 29.97: 00:01:01:28
    ASSERT_TRUE(sink.WaitFor(2));
    auto m = sink.Messages();
    EXPECT_EQ(m[0], (std::vector<BYTE>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(m[1], (std::vector<BYTE>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x60, 0x01, 0x01, 0x1C, 0xF7}));
    // Running, a locate moves the service's position only.
    ASSERT_EQ(rig.Play(0), S_OK);
    ASSERT_TRUE(sink.WaitFor(3 + 8));  // the start's locate sends one full frame, then the quarter frames
    const size_t fullFrames = [&] {
        size_t n = 0;
        for (const auto& x : sink.Messages()) n += x.size() == 10;
        return n;
    }();
    EXPECT_EQ(fullFrames, 3u);
    ASSERT_EQ(t->SetCurrentPos(10000000, -1), S_OK);
    Sleep(30);
    size_t after = 0;
    for (const auto& x : sink.Messages()) after += x.size() == 10;
    EXPECT_EQ(after, 3u);
    ASSERT_EQ(t->Stop(TF_PLAY), S_OK);
    EXPECT_EQ(t->GenerateSync(FALSE, 1), S_OK);
}

TEST_F(SyncOutput, MidiClockStartsOnTheNextBeatWhenPlayStarts) {
    KwTransport* t = rig.T();
    EXPECT_EQ(t->CanGenerateSync(2), KWE_NOTSETUP);
    KwMidiClockSettings s{};
    std::strcpy(s.portName, "Virtual MIDI Out");
    s.tempo = 500000;
    s.bpm = 120.0;
    s.startMessage = 0xFB;
    s.sendSongPosition = 0xF2;
    ASSERT_EQ(t->SetMetric(80, &s), S_OK);
    EXPECT_EQ(t->CanGenerateSync(2), S_OK);
    ASSERT_EQ(t->GenerateSync(TRUE, 2), S_OK);
    EXPECT_EQ(Status(t) & (kClockOn | kClockRunning), kClockOn);
    // 1.5 quarter notes at 120 BPM: the song position names clock 48.
    ASSERT_EQ(rig.Play(kRate * 3 / 4), S_OK);
    EXPECT_EQ(Status(t) & (kClockOn | kClockRunning), kClockOn | kClockRunning);
    ASSERT_TRUE(sink.WaitFor(5));
    auto m = sink.Messages();
    EXPECT_EQ(m[0], (std::vector<BYTE>{0xF2, 0x08, 0x00}));
    EXPECT_EQ(m[1], (std::vector<BYTE>{0xFB}));
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(m[i], (std::vector<BYTE>{0xF8})) << i;
    ASSERT_EQ(t->Stop(TF_PLAY), S_OK);
    EXPECT_EQ(Status(t) & kClockRunning, 0u);
    EXPECT_TRUE(sink.WaitForMessage({0xFC}));
    EXPECT_EQ(t->GenerateSync(FALSE, 2), S_OK);
    EXPECT_EQ(Status(t) & kClockOn, 0u);
}

// --- time code input --------------------------------------------------------------------------------------

// Quarter frames of a time code, as a time code sender puts them out.
std::vector<DWORD> QuarterFrames(DWORD h, DWORD m, DWORD s, DWORD f, DWORD rateBits) {
    const DWORD nibbles[8] = {f & 0xF, f >> 4, s & 0xF, s >> 4, m & 0xF, m >> 4, h & 0xF, (h >> 4) | (rateBits << 1)};
    std::vector<DWORD> out;
    for (DWORD i = 0; i < 8; ++i) out.push_back(0xF1 | ((i << 4 | nibbles[i]) << 8));
    return out;
}

class SyncInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusic8,
                                   reinterpret_cast<void**>(&music)),
                  S_OK);
        DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 4096};
        ASSERT_EQ(music->CreateMusicBuffer(&desc, &buffer, nullptr), S_OK);
    }
    void TearDown() override {
        rig.T()->EnableExternalSync(FALSE, 1);
        if (buffer) buffer->Release();
        if (music) music->Release();
    }
    // Listens on port index 0 at 25 frames with the given confirmation count and offset.
    void Listen(DWORD confirm, LONGLONG offsetHours = 0, BOOL freeWheel = FALSE) {
        KwMtcInSettings s{};
        s.format = KWSMPTE_25;
        s.offset = _smpteval{KWSMPTE_25, DWORD(offsetHours), 0, 0, 0, 0};
        s.syncDelay = _smpteval{KWSMPTE_25, 0, 0, 1, 0, 0};
        s.freeWheel = freeWheel;
        s.freeWheelTime = 10000000;
        s.lockTolerance = 2000000;
        s.confirmCount = confirm;
        ASSERT_EQ(rig.T()->SetSyncInfo(&s, 0), S_OK);
        ASSERT_EQ(rig.T()->EnableExternalSync(TRUE, 1), S_OK);
    }
    HRESULT Feed(const std::vector<DWORD>& messages) {
        buffer->Flush();
        for (DWORD m : messages) buffer->PackStructured(0, 0, m);
        return rig.T()->OnMIDIInput(0, buffer);
    }
    // Two frames at a time from a time code on, as 25-frame code runs.
    void FeedFrom(DWORD& frame, int sequences) {
        for (int i = 0; i < sequences; ++i, frame += 2) {
            const DWORD f = frame % 25, s = frame / 25 % 60, m = frame / 1500 % 60;
            ASSERT_EQ(Feed(QuarterFrames(1, m, s, f, 1)), S_OK);
            Sleep(20);  // the input thread takes its steps between sequences
        }
    }
    bool WaitForNote(UINT code) {
        for (int i = 0; i < 1000; ++i) {
            for (const auto& n : rig.Notes())
                if (n.code == code) return true;
            Sleep(10);
        }
        return false;
    }
    NotifyRecord Note(UINT code) {
        for (const auto& n : rig.Notes())
            if (n.code == code) return n;
        return NotifyRecord{0, 0, 0};
    }

    TransportRig rig;
    IDirectMusic8* music = nullptr;
    IDirectMusicBuffer* buffer = nullptr;
};

TEST_F(SyncInput, EightQuarterFramesMakeATimeCodeTwoFramesOn) {
    Listen(0);
    EXPECT_EQ(Status(rig.T()) & 0x70000, 0x10000u);
    ASSERT_EQ(Feed(QuarterFrames(1, 0, 0, 0, 1)), S_OK);
    const _smpteval tc = rig.T()->TimeCodeInput()->ReceivedTimeCode();
    EXPECT_EQ(tc.format, KWSMPTE_25);
    EXPECT_EQ(tc.hours, 1u);
    EXPECT_EQ(tc.minutes, 0u);
    EXPECT_EQ(tc.seconds, 0u);
    EXPECT_EQ(tc.frames, 2u);
    EXPECT_EQ(tc.reserved, 8u);
    EXPECT_TRUE(rig.T()->TimeCodeInput()->State() & KwMtcInput::kConfirmed);
    // A frame rate other than the configured one is reported lost.
    ASSERT_EQ(Feed(QuarterFrames(1, 0, 0, 4, 3)), S_OK);
    EXPECT_EQ(Status(rig.T()) & 0x70000, 0x20000u);
    // Other ports and buffers are not this input's.
    EXPECT_EQ(rig.T()->OnMIDIInput(1, buffer), S_FALSE);
    EXPECT_EQ(rig.T()->OnMIDIInput(0, nullptr), S_FALSE);
}

TEST_F(SyncInput, PiecesOutOfOrderOrOutOfRangeMakeNoTimeCode) {
    Listen(0);
    auto q = QuarterFrames(1, 2, 3, 4, 1);
    std::swap(q[2], q[3]);  // piece 3 right after piece 1
    ASSERT_EQ(Feed(q), S_OK);
    EXPECT_NE(rig.T()->TimeCodeInput()->ReceivedTimeCode().reserved, 8u);
    ASSERT_EQ(Feed(QuarterFrames(1, 2, 63, 4, 1)), S_OK);  // second 63
    EXPECT_NE(rig.T()->TimeCodeInput()->ReceivedTimeCode().reserved, 8u);
    ASSERT_EQ(Feed(QuarterFrames(25, 2, 3, 4, 1)), S_OK);  // hour 25
    EXPECT_NE(rig.T()->TimeCodeInput()->ReceivedTimeCode().reserved, 8u);
    EXPECT_FALSE(rig.T()->TimeCodeInput()->State() & KwMtcInput::kConfirmed);
}

TEST_F(SyncInput, TheTimeCodePortRunsInputMonitoringWhileItIsOpen) {
    ASSERT_FALSE(rig.Mixer()->State() & KWMIXER_MONITORING);
    Listen(0);
    EXPECT_TRUE(rig.Mixer()->State() & KWMIXER_MONITORING);
    ASSERT_EQ(rig.T()->EnableExternalSync(FALSE, 1), S_OK);
    EXPECT_FALSE(rig.Mixer()->State() & KWMIXER_MONITORING);
}

TEST(SyncPort, MonitoringThatRanBeforeThePortOpenedRunsAgainAfterItCloses) {
    TransportRig rig;
    KwMixer* mixer = rig.Mixer();
    EXPECT_EQ(rig.T()->OnSyncPortClosed(), S_FALSE);  // nothing runs: nothing to stop
    ASSERT_EQ(mixer->StartMonitoring(0), S_OK);
    ASSERT_EQ(rig.T()->OnSyncPortOpened(), S_OK);
    EXPECT_TRUE(mixer->State() & KWMIXER_MONITORING);
    ASSERT_EQ(rig.T()->OnSyncPortClosed(), S_OK);
    EXPECT_TRUE(mixer->State() & KWMIXER_MONITORING);
    // Stopped meanwhile by the user: the close does not bring it back.
    ASSERT_EQ(rig.T()->OnSyncPortOpened(), S_OK);
    ASSERT_EQ(mixer->StopMonitoring(1), S_OK);
    EXPECT_EQ(rig.T()->OnSyncPortClosed(), S_FALSE);
    ASSERT_EQ(rig.T()->OnSyncPortOpened(), S_OK);
    ASSERT_EQ(rig.T()->OnSyncPortClosed(), S_OK);
    EXPECT_FALSE(mixer->State() & KWMIXER_MONITORING);
}

TEST(SyncPort, WithoutAMixerThePortChangesNothing) {
    void* made = nullptr;
    ASSERT_EQ(KwAudio_CreateTransport(&made), S_OK);
    auto* t = static_cast<KwTransport*>(static_cast<IKWTransport*>(made));
    EXPECT_EQ(t->OnSyncPortOpened(), E_UNEXPECTED);
    EXPECT_EQ(t->OnSyncPortClosed(), E_UNEXPECTED);
    t->Release();
}

TEST_F(SyncInput, WithoutAPortIndexNothingIsEnabled) {
    EXPECT_EQ(rig.T()->CanEnableExternalSync(1), KWE_NOTSETUP);
    EXPECT_EQ(rig.T()->EnableExternalSync(TRUE, 1), KWE_NOTSETUP);
    EXPECT_EQ(Status(rig.T()) & 0x70000, 0u);
    EXPECT_EQ(rig.T()->CanEnableExternalSync(2), E_NOTIMPL);
}

TEST_F(SyncInput, TheTransportChasesTheTimeCodeAndStopsWhenItStops) {
    rig.chaseFlags = TF_PLAY;
    // The timeline's zero is 01:00:00:00; a second of free-wheel rides over a slow feeder.
    Listen(2, 1, TRUE);
    DWORD frame = 0;
    FeedFrom(frame, 12);
    ASSERT_TRUE(WaitForNote(0x4001));
    const NotifyRecord located = Note(0x400), armed = Note(0x4000), started = Note(0x4001);
    // Located a second (the sync delay) ahead of where the code was, on its quarter-frame grid.
    EXPECT_EQ(armed.position, located.position);
    EXPECT_EQ(started.position, located.position);
    EXPECT_GE(located.position, 10000000 + 800000);  // after the confirming sequences
    EXPECT_LE(located.position, 10000000 + LONGLONG(frame) * 400000);
    EXPECT_EQ(located.position % 100000, 0);  // a quarter frame is 10 ms at 25 frames
    const DWORD s = Status(rig.T());
    EXPECT_EQ(s & (TS_PLAYING | TS_SYNC_ENGAGED), TS_PLAYING | TS_SYNC_ENGAGED);
    EXPECT_EQ(s & 0x70000, 0x40000u);
    EXPECT_EQ(rig.Mixer()->State() & KWMIXER_PLAY_RUNNING, KWMIXER_PLAY_RUNNING);
    // The prepare step opened the play path where the run was located (the client renders
    // from there), beside the monitoring that carries the code.
    EXPECT_TRUE(rig.Mixer()->State() & KWMIXER_PLAY_OPEN);
    EXPECT_TRUE(rig.Mixer()->State() & KWMIXER_MONITORING);
    // Locked and chasing, the play position is the time code's.
    LONGLONG p = -1;
    ASSERT_EQ(rig.T()->GetPos(&p, 0), S_OK);
    EXPECT_EQ(p, rig.T()->TimeCodeInput()->Position());
    EXPECT_GT(p, 0);
    // The code stops: after the free-wheel time the chase stops.
    ASSERT_TRUE(WaitForNote(0x4007));
    EXPECT_TRUE(WaitForNote(0x4006));
    EXPECT_EQ(Status(rig.T()) & (TS_PLAYING | TS_SYNC_ENGAGED), 0u);
    EXPECT_FALSE(rig.Mixer()->State() & (KWMIXER_PLAY_OPEN | KWMIXER_PLAY_RUNNING));
    EXPECT_EQ(Status(rig.T()) & 0x70000, 0x10000u);  // listening again
    // Input is ignored until listening resumes.
    EXPECT_EQ(rig.T()->TimeCodeInput()->Parse(0xF1, true), S_FALSE);
    EXPECT_EQ(rig.T()->ResumeListenForSync(), S_OK);
    EXPECT_EQ(rig.T()->TimeCodeInput()->Parse(0xF1, true), S_OK);
}

TEST_F(SyncInput, AUserStopWhileChasingEndsListening) {
    rig.chaseFlags = TF_PLAY;
    Listen(0, 1, TRUE);
    DWORD frame = 0;
    FeedFrom(frame, 8);
    ASSERT_TRUE(WaitForNote(0x4001));
    ASSERT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    EXPECT_EQ(Status(rig.T()) & (TS_PLAYING | TS_SYNC_ENGAGED | 0x70000), 0u);
    EXPECT_FALSE(rig.T()->TimeCodeInput()->State() & KwMtcInput::kOpen);
}

// The chase arms with a start delay and starts when the code reaches the target, which on a
// loaded machine may come well after the arm. The port runs for the monitor meanwhile, so the
// delay has been running since the arm: only what is left of it is played at the start, and
// the mix begins with the target's own frame as the code gets there. Nothing of the project
// is handed to the port before it.
TEST_F(SyncInput, AChasedStartLateAfterItsArmBeginsTheMixAtTheTarget) {
    rig.chaseFlags = TF_PLAY;
    Listen(0);
    ASSERT_TRUE(rig.Mixer()->State() & KWMIXER_MONITORING);
    constexpr LONGLONG target = 96000, delay = 4800, block = 480;
    struct Case {
        int blocksBeforeStart;  // blocks the port plays between the arm and the start
    };
    for (const Case c : {Case{0}, Case{4}, Case{9}}) {
        SCOPED_TRACE(c.blocksBeforeStart);
        ASSERT_EQ(rig.T()->SyncPrepareRun(Nano(target)), S_OK);
        ASSERT_EQ(rig.T()->SyncCueRun(Nano(target), Nano(delay)), S_OK);
        const LONGLONG waited = c.blocksBeforeStart * block;
        const std::vector<float> before = rig.Pull(DWORD(block), c.blocksBeforeStart);
        EXPECT_EQ(before, std::vector<float>(size_t(2 * waited), 0.0f)) << "nothing is heard before the start";
        ASSERT_EQ(rig.T()->SyncStartRunAfter(Nano(target), Nano(delay - waited)), S_OK);
        ASSERT_TRUE(rig.Mixer()->State() & KWMIXER_PLAY_RUNNING);
        const LONGLONG left = delay - waited;
        const std::vector<float> heard = rig.Pull(DWORD(block), int((left + 2 * block) / block));
        ASSERT_GE(heard.size(), size_t(2 * (left + block)));
        for (LONGLONG f = 0; f < LONGLONG(heard.size() / 2); ++f) {
            const float want = f < left ? 0.0f : float(target + f - left) * kFrameUnit;
            ASSERT_EQ(heard[size_t(2 * f)], want) << "frame " << f << " after the start";
        }
        // The code ends: the chase stops and listens for the next one.
        ASSERT_EQ(rig.T()->SyncEndRun(), S_OK);
        ASSERT_FALSE(rig.Mixer()->State() & (KWMIXER_PLAY_OPEN | KWMIXER_PLAY_RUNNING));
    }
}

}  // namespace
