// Input monitoring through an output: the port is filled straight from the ring at the rate
// of 1 with no loop or range, the port starts and stops with the monitor unless play already
// runs through it, and a mix that fails ends in counted silence, never a spin.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/engine/tests/enginerig.h"

namespace {

struct MonitorRig : EngineRig {
    MonitorRig() {
        client.weights[Master()] = 1.0f;
        Prepare();
        // A loop and a range end that play would obey; monitoring does not.
        _tag_looppoint loop = TestLoop(100, 200);
        mixer->SetLoopPoints(0, &loop);
        Master()->SetEndTime(SamplesToTime(600));
        Hw()->SetEndTime(SamplesToTime(600));
        EXPECT_EQ(Hw()->Open(0), S_OK);
    }
};

TEST(Monitor, TheInputsAreHeardStraightAtEveryPullSize) {
    MonitorRig rig;
    ASSERT_EQ(rig.Hw()->StartMonitor(), S_OK);
    EXPECT_TRUE(rig.Port()->IsStarted());
    EXPECT_TRUE(rig.Master()->Has(KWBUS_MONITORING));
    std::vector<LONGLONG> heard;
    for (DWORD pull : {256u, 512u, 1024u, 100u}) {
        const std::vector<LONGLONG> at = PositionsOf(rig.Pull(pull));
        heard.insert(heard.end(), at.begin(), at.end());
    }
    EXPECT_EQ(heard, Range(0, 256 + 512 + 1024 + 100));
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
    EXPECT_FALSE(rig.Port()->Overran());
    EXPECT_EQ(rig.Hw()->PlayedFrames(), 256 + 512 + 1024 + 100);

    ASSERT_EQ(rig.Hw()->StopMonitor(), S_OK);
    EXPECT_FALSE(rig.Port()->IsStarted());
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_FALSE(rig.Master()->Has(KWBUS_MONITORING));
    EXPECT_EQ(rig.Hw()->FillRatio(), 0.0);
    EXPECT_TRUE(rig.Pull(256).empty());
}

TEST(Monitor, APlayingPortKeepsRunningWhenTheMonitorStartsAndStops) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    std::vector<LONGLONG> heard = PositionsOf(rig.Pull(256));
    const int starts = rig.Port()->Starts();
    ASSERT_EQ(rig.Hw()->StartMonitor(), S_OK);
    EXPECT_EQ(rig.Port()->Starts(), starts);
    for (const std::vector<LONGLONG>& at : {PositionsOf(rig.Pull(512)), PositionsOf(rig.Pull(256))})
        heard.insert(heard.end(), at.begin(), at.end());
    ASSERT_EQ(rig.Hw()->StopMonitor(), S_OK);
    EXPECT_TRUE(rig.Port()->IsStarted());
    const std::vector<LONGLONG> after = PositionsOf(rig.Pull(256));
    heard.insert(heard.end(), after.begin(), after.end());
    EXPECT_EQ(heard, Range(0, 1280));
}

TEST(Monitor, APortThatWillNotStartLeavesMonitoringOff) {
    MonitorRig rig;
    rig.Port()->FailStart(E_FAIL);
    EXPECT_EQ(rig.Hw()->StartMonitor(), E_FAIL);
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_TRUE(rig.Pull(256).empty());
}

TEST(Monitor, AFailingMixIsCountedSilence) {
    MonitorRig rig;
    rig.client.faultMessage = MIXCB_RENDERHARDWARE;
    rig.client.faultReply = [](LONG) { return KWMIXCB_TIMEOUT; };
    ASSERT_EQ(rig.Hw()->StartMonitor(), S_OK);
    const std::vector<float> heard = rig.Pull(1024, 3);
    ASSERT_EQ(heard.size(), size_t(3 * 1024 * 2));
    for (float v : heard) ASSERT_EQ(v, 0.0f);
    EXPECT_GT(rig.Hw()->Underruns(), 0);
    EXPECT_FALSE(rig.Port()->Overran());
}

TEST(Monitor, PlayBesideTheMonitorObeysItsSeeksAndLoopsAndSaysWhereItIs) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    ASSERT_EQ(rig.Hw()->StartMonitor(), S_OK);
    EXPECT_EQ(PositionsOf(rig.Pull(256, 2)), Range(0, 512));
    ASSERT_EQ(rig.Hw()->Seek(SamplesToTime(40000), -1, nullptr), S_FALSE);
    // The new place fades in (220 frames), then plays on from it.
    const std::vector<LONGLONG> moved = PositionsOf(rig.Pull(256, 2));
    EXPECT_EQ(std::vector<LONGLONG>(moved.begin() + 220, moved.end()), Range(40220, 40512));
    LONGLONG at = -1;
    ASSERT_EQ(rig.Hw()->GetPlayPosition(&at), S_OK);
    EXPECT_EQ(at, 40512);
    // A loop record set now is taken over between steps: play folds at its end.
    _tag_looppoint loop = TestLoop(40600, 100);
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
    std::vector<LONGLONG> want = Range(40512, 40700);
    for (LONGLONG p = 40600; want.size() < 512; p = p + 1 == 40700 ? 40600 : p + 1) want.push_back(p);
    EXPECT_EQ(PositionsOf(rig.Pull(256, 2)), want);
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
}

// External sync prepares, cues and starts play while monitoring runs the port (the monitor
// opened the output, so the open leaves it as it is). Once play is prepared the client renders
// the project, and what the port is handed while play waits is heard later, some of it after
// the start: from the prepare to the start the monitor hands silence, never the project
// ahead of its time, and play stands at the cued place. From the start the port plays the start delay,
// less what it still holds of the monitor, then the mix from the cued place (further on by
// what the port holds beyond the delay, faded in from the monitor), and says where the
// listener is. The stop leaves the port running for the monitor and the output open, so the
// next run joins the same way.
TEST(Monitor, PlayCuedBesideTheMonitorJoinsItAtTheStartAfterTheStartDelay) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    ASSERT_EQ(rig.mixer->StartMonitoring(1), S_OK);
    ASSERT_TRUE(rig.Hw()->Has(KWBUS_MONITORING));
    EXPECT_EQ(PositionsOf(rig.Pull(256)), Range(0, 256));
    const LONGLONG queued = 100;  // frames the port was handed and has not played yet
    rig.Port()->SetQueuedFrames(queued);
    struct Run {
        LONGLONG at, delay;
    };
    LONGLONG monitorAt = 256;
    for (const Run run : {Run{9000, 600}, Run{20000, 60}}) {
        SCOPED_TRACE(run.at);
        const auto starts = [&] {
            return std::count(rig.client.messages.begin(), rig.client.messages.end(), LONG(MIXCB_START));
        };
        const auto before = starts();
        ASSERT_EQ(rig.mixer->SetStartDelay(SamplesToTime(run.delay)), S_OK);
        ASSERT_EQ(rig.mixer->PrepareStartAll(SamplesToTime(run.at)), S_OK);
        EXPECT_EQ(starts(), before + 1) << "the client prepares where play starts";
        const std::vector<float> silent(2 * 256, 0.0f);
        EXPECT_EQ(rig.Pull(256), silent) << "prepared play is not heard before its start";
        ASSERT_EQ(rig.mixer->CuePlay(SamplesToTime(run.at)), S_OK);
        // An armed chase waits for the time code to reach its target: the port goes on
        // running, handing silence for as long as play waits.
        for (int block = 0; block < 4; ++block)
            EXPECT_EQ(rig.Pull(256), silent) << "cued play is not heard before its start, block " << block;
        EXPECT_TRUE(rig.Port()->IsStarted());
        LONGLONG position = -1;
        ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK);
        EXPECT_EQ(position, run.at);

        ASSERT_EQ(rig.mixer->StartPlay(SamplesToTime(run.at)), S_OK);
        const LONGLONG silence = std::max<LONGLONG>(run.delay - queued, 0);
        const LONGLONG from = run.at + std::max<LONGLONG>(queued - run.delay, 0);
        const std::vector<float> heard = rig.Pull(250, 4);
        ASSERT_EQ(heard.size(), 2000u);
        const auto delayEnd = heard.begin() + 2 * silence;
        EXPECT_EQ(std::vector<float>(heard.begin(), delayEnd), std::vector<float>(2 * silence, 0.0f));
        const LONGLONG fade = silence ? 0 : 220;  // straight after the monitor the mix fades in
        const std::vector<LONGLONG> mix = PositionsOf(std::vector<float>(delayEnd + 2 * fade, heard.end()));
        EXPECT_EQ(mix, Range(from + fade, from + 1000 - silence));
        ASSERT_EQ(rig.Hw()->GetPlayPosition(&position), S_OK);
        EXPECT_EQ(position, from + 1000 - silence - queued);
        EXPECT_EQ(rig.Hw()->Underruns(), 0);

        ASSERT_EQ(rig.mixer->PlayStop(), S_OK);
        EXPECT_TRUE(rig.Port()->IsStarted());
        EXPECT_TRUE(rig.Hw()->Has(KWBUS_PLAY_OPEN | KWBUS_MONITORING));
        EXPECT_FALSE(rig.Hw()->Has(KWBUS_RUNNING_ANY));
        // The monitor goes on from where the port stood, with nothing of play left queued.
        monitorAt = from + 1000 - silence;
        EXPECT_EQ(PositionsOf(rig.Pull(256)), Range(monitorAt, monitorAt + 256));
        monitorAt += 256;
    }
    ASSERT_EQ(rig.mixer->StopMonitoring(1), S_OK);
    EXPECT_FALSE(rig.Port()->IsStarted());
    EXPECT_FALSE(rig.Hw()->Has(KWBUS_PLAY_OPEN));
}

}  // namespace
