// The transport on the test driver: runs end exactly at their end, loops fold without a
// dropped or doubled frame, seeks move play to the new frame, and the state machine answers
// starts, stops and seeks in every state with the notifications in their order.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/engine/transport/tests/transportrig.h"

namespace {

TEST(TransportRun, RangeStopEndsExactlyAtTheEnd) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(48000, 96000), S_OK);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_START, TN_STARTED}));
    // 2 s of pulls of 480 frames.
    const std::vector<float> heard = rig.Pull(480, 200);
    ASSERT_EQ(heard.size(), size_t(96000 * 2));
    const std::vector<LONGLONG> frames = Frames(heard);
    for (LONGLONG i = 0; i < 48000; ++i) ASSERT_EQ(frames[size_t(i)], 48000 + i) << i;
    for (size_t i = 48000 * 2; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
    EXPECT_EQ(rig.Port()->Overran(), false);
    // The monitor finds play at its end and stops it.
    rig.T()->MonitorPass();
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_START, TN_STARTED, TN_STOPPING, TN_STOPPED}));
    EXPECT_EQ(rig.notes[3].extra, 0);
    EXPECT_EQ(Transport_GetStatus(), 0u);  // no engine interface state: the rig drives the object itself
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & (TS_PLAYING | TS_PENDING), 0u);
    EXPECT_EQ(rig.PositionSamples(), 96000);
    // The stop closed the play path (the handler's work for message 7).
    EXPECT_FALSE(rig.Port()->IsOpen());
}

TEST(TransportRun, LoopSeamDropsAndDoublesNothing) {
    TransportRig rig;
    _tag_looppoint loop = LoopOf(24000, 12000);
    rig.T()->SetLoop(&loop);
    ASSERT_EQ(rig.T()->Start(TF_PLAY, Nano(19200)), S_OK);
    const std::vector<LONGLONG> frames = Frames(rig.Pull(500, 60));
    ASSERT_EQ(frames.size(), 30000u);
    std::vector<LONGLONG> want;
    for (LONGLONG p = 19200; p < 36000; ++p) want.push_back(p);
    while (want.size() < 30000) want.push_back(24000 + LONGLONG(want.size() - 16800) % 12000);
    EXPECT_EQ(frames, want);
    // The position the transport reports is the frame the listener is at.
    EXPECT_EQ(rig.PositionSamples(), want.back() + 1);
    // A loop pass is not the end of play.
    rig.T()->MonitorPass();
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_TRUE(status & TS_PLAYING);
}

TEST(TransportRun, LoopSeamHoldsAtEveryPullSize) {
    for (DWORD pull : {64u, 441u, 1000u, 4096u}) {
        TransportRig rig;
        _tag_looppoint loop = LoopOf(24000, 12000);
        rig.T()->SetLoop(&loop);
        ASSERT_EQ(rig.T()->Start(TF_PLAY, Nano(30000)), S_OK);
        const std::vector<LONGLONG> frames = Frames(rig.Pull(pull, int(40000 / pull) + 1));
        for (size_t i = 0; i < frames.size(); ++i) {
            const LONGLONG want = 30000 + LONGLONG(i) < 36000 ? 30000 + LONGLONG(i) : 24000 + (LONGLONG(i) - 6000) % 12000;
            ASSERT_EQ(frames[i], want) << "pull " << pull << " frame " << i;
        }
    }
}

TEST(TransportRun, SeekWhilePlayingMovesPlayToTheNewFrame) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    EXPECT_EQ(Frames(rig.Pull(480, 10)).back(), 4799);
    rig.notes.clear();
    ASSERT_EQ(rig.T()->Seek(0x30000000u, Nano(96000), -1, nullptr), S_OK);
    // A seek sends no transport notification and leaves the transport playing.
    EXPECT_TRUE(rig.notes.empty());
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_TRUE(status & TS_PLAYING);
    EXPECT_EQ(rig.PositionSamples(), 96000);
    const std::vector<LONGLONG> frames = Frames(rig.Pull(480, 4));
    ASSERT_EQ(frames.size(), 1920u);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], 96000 + LONGLONG(i));
    EXPECT_EQ(rig.PositionSamples(), 96000 + 1920);
}

TEST(TransportRun, PlayWithInputMonitoringSeeksAndSaysWhereItIs) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0, -1, TF_PLAY | TF_RECORD | TF_MONITOR), S_OK);
    ASSERT_TRUE(rig.Mixer()->HardwareBuses()[0]->Has(KWBUS_MONITORING));
    EXPECT_EQ(Frames(rig.Pull(480, 10)).back(), 4799);
    EXPECT_EQ(rig.PositionSamples(), 4800);
    ASSERT_EQ(rig.T()->Seek(0x30000000u, Nano(96000), -1, nullptr), S_OK);
    EXPECT_EQ(rig.PositionSamples(), 96000);
    // The port never stopped: the new place fades in (5 ms) over the old one going on, and
    // plays on.
    const std::vector<LONGLONG> frames = Frames(rig.Pull(480, 4));
    ASSERT_EQ(frames.size(), 1920u);
    EXPECT_EQ(frames[0], 4800);
    for (size_t i = 240; i < frames.size(); ++i) ASSERT_EQ(frames[i], 96000 + LONGLONG(i));
    EXPECT_EQ(rig.PositionSamples(), 96000 + 1920);
}

TEST(TransportRun, SeekWhileStoppedChangesNothing) {
    TransportRig rig;
    _tag_looppoint loop = LoopOf(100, 1000, 0);
    EXPECT_EQ(rig.T()->Seek(0x30000000u, Nano(5000), Nano(9000), &loop), S_FALSE);
    _tag_looppoint kept{};
    rig.T()->GetLoop(&kept);
    EXPECT_EQ(kept.timeStart, -1);
    LONGLONG length = 0;
    rig.T()->GetLength(&length);
    EXPECT_EQ(length, KWTRANSPORT_DEFAULT_LENGTH);
}

TEST(TransportRun, SeekWithOnlyALoopKeepsPlayingAndTurnsALoopBehindPlayOff) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Pull(480, 20);  // 9,600 frames
    _tag_looppoint loop = LoopOf(1000, 2000);
    ASSERT_EQ(rig.T()->Seek(0xB0000000u, -1, -1, &loop), S_OK);
    _tag_looppoint now{};
    rig.T()->GetLoop(&now);
    EXPECT_EQ(now.enabled, 0u);  // play is past the loop: it does not fold back
    const std::vector<LONGLONG> frames = Frames(rig.Pull(480, 2));
    EXPECT_EQ(frames.front(), 9600);
    EXPECT_EQ(frames.back(), 9600 + 959);
}

TEST(TransportStates, StopWhileStoppingAnswersSFalseInsideTheStop) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Pull(480, 2);
    HRESULT nested = E_FAIL;
    // After the nested stop gave its hold back, another thread still finds the lock taken:
    // the nested call did not free the outer stop's hold.
    HRESULT otherThread = S_OK;
    rig.inside = [&](UINT code) {
        if (code == TN_STOPPING) nested = rig.T()->Stop(TF_PLAY);
        if (code == TN_STOPPED) std::thread([&] { otherThread = rig.T()->WaitIdle(0); }).join();
    };
    EXPECT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    EXPECT_EQ(nested, S_FALSE);
    EXPECT_EQ(otherThread, S_FALSE);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_START, TN_STARTED, TN_STOPPING, TN_STOPPED}));
    EXPECT_EQ(rig.T()->WaitIdle(0), S_OK);
    rig.inside = nullptr;
    rig.notes.clear();
    EXPECT_EQ(rig.T()->Stop(TF_PLAY), KWE_NOTRUNNING);
    EXPECT_TRUE(rig.notes.empty());
}

TEST(TransportStates, StartWhileStartedIsANoOpUnlessRestarting) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(1000), S_OK);
    rig.Pull(480, 1);
    rig.notes.clear();
    EXPECT_EQ(rig.T()->Start(TF_PLAY, Nano(50000)), S_OK);
    EXPECT_TRUE(rig.notes.empty());
    EXPECT_EQ(Frames(rig.Pull(480, 1)).front(), 1480);
    EXPECT_EQ(rig.T()->Start(TF_PLAY | TF_RESTART, Nano(50000)), S_OK);
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_STOPPING, TN_STOPPED, TN_START, TN_STARTED}));
    EXPECT_EQ(Frames(rig.Pull(480, 1)).front(), 50000);
    // The restart bit names no side: a stop of the play side ends the restarted run.
    EXPECT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & TS_PLAYING, 0u);
}

TEST(TransportStates, RefusedStepsLeaveTheTransportAsItWas) {
    struct Case {
        UINT failOn;
        HRESULT startResult;
        std::vector<UINT> codes;
        bool playing;
    };
    const Case cases[] = {
        {TN_START, E_ABORT, {TN_START, TN_STOPPED}, false},
        {TN_STARTED, E_ABORT, {TN_START, TN_STARTED, TN_STOPPING, TN_STOPPED}, false},
        {TN_STOPPING, S_OK, {TN_START, TN_STARTED}, true},
    };
    for (const Case& c : cases) {
        TransportRig rig;
        rig.failOn = c.failOn;
        rig.failCode = E_ABORT;
        EXPECT_EQ(rig.Play(0), c.startResult) << c.failOn;
        EXPECT_EQ(rig.Codes(), c.codes) << c.failOn;
        DWORD status = 0;
        rig.T()->GetStatus(&status);
        EXPECT_EQ((status & TS_PLAYING) != 0, c.playing) << c.failOn;
        if (c.failOn == TN_STOPPING) {
            // The refused stop keeps play running.
            EXPECT_EQ(rig.T()->Stop(TF_PLAY), E_ABORT);
            rig.T()->GetStatus(&status);
            EXPECT_TRUE(status & TS_PLAYING);
            rig.failOn = 0xFFFFFFFFu;
        }
    }
}

TEST(TransportStates, FailedRunSendsTheStopAndClosesThePlayPath) {
    TransportRig rig;
    rig.Port()->FailStart(E_FAIL);
    EXPECT_EQ(rig.Play(0), E_FAIL);
    ASSERT_EQ(rig.Codes(), (std::vector<UINT>{TN_START, TN_STOPPED}));
    EXPECT_EQ(rig.notes[1].extra, E_FAIL);
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & (TS_PLAYING | TS_PENDING), 0u);
    EXPECT_EQ(rig.Mixer()->State() & (KWMIXER_PLAY_OPEN | KWMIXER_PLAY_CUED | KWMIXER_PLAY_RUNNING), 0u);
    EXPECT_FALSE(rig.Port()->IsOpen());
    // Once the device starts again, so does play.
    rig.Port()->FailStart(S_OK);
    EXPECT_EQ(rig.Play(0), S_OK);
    EXPECT_EQ(Frames(rig.Pull(480, 1)).back(), 479);
}

TEST(TransportStates, ClosedTransportAnswersUnexpected) {
    void* made = nullptr;
    ASSERT_EQ(KwAudio_CreateTransport(&made), S_OK);
    IKWTransport* t = static_cast<IKWTransport*>(made);
    DWORD status = 0xFFFF;
    EXPECT_EQ(t->GetStatus(&status), E_UNEXPECTED);
    EXPECT_EQ(status, 0u);
    LONGLONG length = 5;
    EXPECT_EQ(t->GetLength(&length), E_UNEXPECTED);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(t->Start(TF_PLAY, 0), E_UNEXPECTED);
    EXPECT_EQ(t->Stop(TF_PLAY), E_UNEXPECTED);
    EXPECT_EQ(t->Seek(TF_PLAY, 0, -1, nullptr), E_UNEXPECTED);
    // Init with neither the audio nor the device group fails and leaves it closed.
    DWORD period = 4;
    EXPECT_EQ(t->Init(&period, 20, 0, 0, nullptr, 0, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(t->GetStatus(&status), E_UNEXPECTED);
    t->Release();
}

TEST(TransportStates, DeviceTimeOutStopsWithItsReason) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Mixer()->SetStateBits(KWMIXER_TIMED_OUT, true);
    rig.T()->MonitorPass();
    ASSERT_EQ(rig.notes.size(), 4u);
    EXPECT_EQ(rig.notes[2].code, TN_STOPPING);
    EXPECT_EQ(rig.notes[2].extra, KWE_MIXTIMEOUT);
    EXPECT_EQ(rig.notes[3].code, TN_STOPPED);
    EXPECT_EQ(rig.notes[3].extra, KWE_MIXTIMEOUT);
    rig.Mixer()->SetStateBits(KWMIXER_TIMED_OUT, false);
}

// The output's device goes away while playing: the next monitor pass stops the run and tells
// the client why; the loss is reported once, so the next run plays on.
TEST(TransportStates, ALostDeviceStopsThePlayWithItsReason) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Pull(480, 2);
    rig.Port()->Lose();
    rig.T()->MonitorPass();
    ASSERT_EQ(rig.notes.size(), 4u);
    EXPECT_EQ(rig.notes[2].code, TN_STOPPING);
    EXPECT_EQ(rig.notes[2].extra, KWE_DEVICELOST);
    EXPECT_EQ(rig.notes[3].code, TN_STOPPED);
    EXPECT_EQ(rig.notes[3].extra, KWE_DEVICELOST);
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_FALSE(status & TS_PLAYING);
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.T()->MonitorPass();
    rig.T()->GetStatus(&status);
    EXPECT_TRUE(status & TS_PLAYING);
}

// The monitor thread is held in a client's notice while the transport closes: Close gives
// up on it after its wait and frees nothing the pass goes on to use (the mixer, the clocks,
// the system); the pass ends normally once the client lets it go.
TEST(TransportStates, ACloseThatGivesUpOnTheMonitorLeavesThePassWhatItUses) {
    TransportRig rig;
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD me = GetCurrentThreadId();
    rig.inside = [&](UINT code) {
        if (code != TN_STOPPING || GetCurrentThreadId() == me) return;
        SetEvent(entered);
        WaitForSingleObject(release, 10000);
    };
    rig.T()->SetJoinWaitMs(50);
    rig.T()->SetManualMonitor(false);
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Mixer()->NoteDeviceLost();  // the monitor's next pass ends the run
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(rig.T()->Close(), S_OK);
    SetEvent(release);
    // The pass finishes its stop with what it had (the client, closed, hears nothing more),
    // then the thread ends; the rig's own close frees the rest.
    Sleep(100);
    EXPECT_EQ(rig.Notes().back().code, TN_STOPPING);
    EXPECT_EQ(rig.Notes().back().extra, KWE_DEVICELOST);
    CloseHandle(entered);
    CloseHandle(release);
}

TEST(TransportRun, ADeviceFormatChangeDuringPlayIsToldToTheClientAndPlayGoesOnInTheNewFormat) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.Pull(480, 4);
    const LONGLONG at = rig.PositionSamples();
    rig.notes.clear();
    // The device's thread reports four channels; nothing is torn down there.
    const WAVEFORMATEX wider = KwEngine_FloatFormat(4, kRate);
    ASSERT_EQ(rig.Device()->Fire(KWDEVCB_FORMATCHANGED, ULONG_PTR(&wider)), S_OK);
    EXPECT_TRUE(rig.notes.empty());
    EXPECT_TRUE(rig.Mixer()->HardwareBuses()[0]->Has(KWBUS_PLAY_RUNNING));
    // The monitor applies it: the client hears the stop and the start.
    rig.T()->MonitorPass();
    EXPECT_EQ(rig.Codes(), (std::vector<UINT>{TN_STOPPING, TN_STOPPED, TN_START, TN_STARTED}));
    DWORD status = 0;
    rig.T()->GetStatus(&status);
    EXPECT_EQ(status & TS_PLAYING, TS_PLAYING);
    EXPECT_EQ(rig.Port()->Format().nChannels, 4);
    // Play goes on from where it stood, every frame on all four channels.
    const std::vector<float> heard = rig.Pull(480, 2);
    ASSERT_EQ(heard.size(), size_t(480 * 2 * 4));
    for (size_t i = 0; i < 960; ++i)
        for (size_t c = 0; c < 4; ++c)
            ASSERT_EQ(LONGLONG(heard[4 * i + c] * 16777216.0f), at + LONGLONG(i)) << i << " " << c;
}

TEST(TransportRun, AStartOfItsOwnPlaysAtOnceWhateverDelayAChaseLeft) {
    TransportRig rig;
    rig.Mixer()->SetStartDelay(Nano(4800));
    ASSERT_EQ(rig.Play(0), S_OK);
    const std::vector<LONGLONG> frames = Frames(rig.Pull(480, 1));
    ASSERT_EQ(frames.size(), 480u);
    for (LONGLONG i = 0; i < 480; ++i) ASSERT_EQ(frames[size_t(i)], i) << i;
}

TEST(TransportStates, TheMonitorOfAShortBufferWaitsAtLeastAMillisecond) {
    // Half of a 64-frame buffer is 0 ms in whole milliseconds: the monitor would spin.
    TransportRig rig;
    rig.Device()->SetBufferSize(64);
    ASSERT_EQ(rig.Play(0), S_OK);
    EXPECT_EQ(rig.T()->MonitorTimeout(), 1u);
}

TEST(TransportStates, AStepWaitingForAClientThatNeverAnswersGivesUp) {
    TransportRig rig;
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    rig.inside = [&](UINT code) {
        if (code != TN_START) return;
        SetEvent(inside);
        WaitForSingleObject(release, 60000);
    };
    HRESULT started = E_FAIL;
    std::thread starter([&] { started = rig.T()->Start(TF_PLAY, 0); });
    ASSERT_EQ(WaitForSingleObject(inside, 60000), WAIT_OBJECT_0);
    // The start holds the transport while its client sits in the start message: other steps
    // give up with the mixing time-out instead of waiting for ever.
    EXPECT_EQ(rig.T()->Stop(TF_PLAY), KWE_MIXTIMEOUT);
    SetEvent(release);
    starter.join();
    EXPECT_EQ(started, S_OK);
    rig.inside = nullptr;
    EXPECT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    CloseHandle(inside);
    CloseHandle(release);
}

}  // namespace
