// Play rate and direction through the ring: positions stay exact at any speed, fast play
// never writes beyond the port's buffer, reverse play runs the timeline backwards across
// the loop, and rate changes ramp and are handed out to all outputs in the same cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/engine/tests/enginerig.h"

namespace {

TEST(Rate, VarispeedKeepsPositionsExactAndNeverOverruns) {
    for (double rate : {0.5, 1.5, 2.0, 2.5, 3.0, 5.0, 7.25}) {
        for (DWORD pull : {256u, 1024u}) {
            EngineRig rig;
            rig.client.weights[rig.Master()] = 1.0f;
            rig.Prepare();
            ASSERT_EQ(rig.mixer->SetRate(rate, 0), S_OK);
            rig.Start(0);
            const int pulls = 16;
            const std::vector<float> heard = rig.Pull(pull, pulls);
            EXPECT_EQ(heard.size(), size_t(pull) * pulls * 2) << rate;
            EXPECT_FALSE(rig.Port()->Overran()) << rate << " " << pull;
            const double expected = double(pull) * pulls * rate;
            EXPECT_LE(std::fabs(double(rig.Hw()->ReadPosition()) - expected), 1.0) << rate << " " << pull;
            EXPECT_EQ(rig.Hw()->Underruns(), 0) << rate;
            // The client was asked for every frame exactly once, in order.
            LONGLONG next = 0;
            for (const TestRenderCall& c : rig.client.calls) {
                if (c.message != MIXCB_RENDERBUS) continue;
                EXPECT_EQ(c.position, next) << rate;
                EXPECT_EQ(c.rate, rate);
                next = c.position + c.frames;
            }
            // What is heard follows the timeline forwards (the test signal repeats every
            // 100,000 frames).
            const std::vector<LONGLONG> at = PositionsOf(heard);
            for (size_t i = 1; i < at.size(); ++i) {
                if (at[i - 1] - at[i] < 50000) {
                    ASSERT_GE(at[i], at[i - 1]) << rate << " at " << i;
                }
            }
        }
    }
}

TEST(Rate, ReversePlayRunsBackwardsAcrossTheLoop) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 1000);
    rig.mixer->SetLoopPoints(SamplesToTime(1500), &loop);
    ASSERT_EQ(rig.mixer->SetRate(-1.0, 0), S_OK);
    LONG reversed = 0;
    rig.Hw()->GetRateReversed(&reversed);
    EXPECT_EQ(reversed, -1);
    rig.Start(1500);
    const std::vector<LONGLONG> heard = PositionsOf(rig.Pull(256, 8));
    std::vector<LONGLONG> want;
    LONGLONG p = 1500;
    for (int i = 0; i < 2048; ++i) {
        if (p == 1000) p = 2000;
        want.push_back(--p);
    }
    EXPECT_EQ(heard, want);
    // The client renders blocks forwards, told the rate is negative.
    for (const TestRenderCall& c : rig.client.calls) {
        if (c.message == MIXCB_RENDERBUS) {
            EXPECT_LT(c.rate, 0);
        }
    }
}

TEST(Rate, FastReversePlayStaysExactAndNeverOverruns) {
    for (double rate : {1.5, 2.5, 4.0}) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Prepare();
        ASSERT_EQ(rig.mixer->SetRate(-rate, 0), S_OK);
        rig.Start(100000);
        rig.Pull(256, 8);
        EXPECT_FALSE(rig.Port()->Overran()) << rate;
        EXPECT_LE(std::fabs(double(rig.Hw()->ReadPosition()) - (100000 - 2048 * rate)), 1.0) << rate;
        EXPECT_EQ(rig.Hw()->Underruns(), 0) << rate;
    }
}

TEST(Rate, ReversePlayEndsInSilenceAtTheStart) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.mixer->SetRate(-1.0, 0);
    rig.Start(300);
    const std::vector<float> heard = rig.Pull(256, 2);
    const std::vector<LONGLONG> at = PositionsOf(std::vector<float>(heard.begin(), heard.begin() + 600));
    EXPECT_EQ(at, [] {
        std::vector<LONGLONG> v;
        for (LONGLONG p = 299; p >= 0; --p) v.push_back(p);
        return v;
    }());
    for (size_t i = 600; i < heard.size(); ++i) EXPECT_EQ(heard[i], 0.0f);
}

TEST(Rate, DirectionChangesWhilePlayingContinueFromTheHeardFrame) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(5000);
    rig.Pull(256, 4);  // heard up to 6023
    ASSERT_EQ(rig.mixer->SetRate(-1.0, 0), S_OK);
    std::vector<LONGLONG> want;
    for (LONGLONG p = 6023; p > 6023 - 512; --p) want.push_back(p);
    EXPECT_EQ(PositionsOf(rig.Pull(256, 2)), want);
    ASSERT_EQ(rig.mixer->SetRate(1.0, 0), S_OK);
    EXPECT_EQ(PositionsOf(rig.Pull(256)), Range(5512, 5768));
}

TEST(Rate, RunningRateChangesRampTowardsTheRequest) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(256);
    ASSERT_EQ(rig.mixer->SetRate(2.0, 4), S_OK);
    const double steps[] = {1.25, 1.4375, 1.578125};
    for (double s : steps) {
        rig.Pull(256);
        EXPECT_DOUBLE_EQ(rig.Hw()->RenderRate(), s);
    }
    double effective = 0;
    rig.mixer->GetPlaybackRate(&effective);
    EXPECT_DOUBLE_EQ(effective, 1.578125);
    // Without a ramp length the request is taken at once.
    rig.mixer->SetRate(0.5, 0);
    rig.Pull(256);
    EXPECT_DOUBLE_EQ(rig.Hw()->RenderRate(), 0.5);
}

TEST(Rate, ThePlayedFramesCountWhatThePortWasHandedAtAnyRate) {
    // Device frames, whatever the rate: the ring frames taken at varispeed are another unit.
    for (double rate : {0.5, 1.0, 2.0, 3.0}) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Prepare();
        rig.mixer->SetRate(rate, 0);
        rig.Start(0);
        rig.Pull(256, 6);
        EXPECT_EQ(rig.Hw()->PlayedFrames(), 6 * 256) << rate;
    }
    // Lead-in silence is not counted; a stopped rate still counts the block it played.
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.Hw()->SetPositionOffset(100);
    rig.Start(0);
    rig.Pull(256);
    EXPECT_EQ(rig.Hw()->PlayedFrames(), 156);
    rig.mixer->SetRate(0.0, 0);
    rig.Pull(256);
    EXPECT_EQ(rig.Hw()->PlayedFrames(), 412);
}

TEST(Rate, AStoppedOutputTakesANewRateAtOnce) {
    EngineRig rig;
    rig.Prepare();
    rig.mixer->SetRate(1.5, 8);
    EXPECT_DOUBLE_EQ(rig.Hw()->RenderRate(), 1.5);
    double rate = 0;
    rig.Hw()->GetRate(&rate);
    EXPECT_DOUBLE_EQ(rate, 1.5);
    // An ordinary bus reports the rate of the output it feeds.
    rig.Master()->GetEffectiveRate(&rate);
    EXPECT_DOUBLE_EQ(rate, 1.5);
}

TEST(Rate, ARateSetInTheMiddleOfAHandOutCycleWaitsForTheNextCycle) {
    EngineRig rig(2, 256, 2, 1);
    const DWORD toSecond[] = {1};
    ASSERT_EQ(rig.mixer->SetSubBusRouting(toSecond, 1), S_OK);
    rig.Prepare();  // both outputs are fed, both prepared
    ASSERT_TRUE(rig.Hw(1)->Has(KWBUS_PREPARED));
    rig.mixer->SetStateBits(KWMIXER_STREAMING, true);
    rig.mixer->SetRate(1.5, 0);
    double a = 1, b = 1;
    DWORD ra = 0, rb = 0;
    rig.mixer->TakeRate(&a, &ra);  // the first output takes 1.5
    EXPECT_EQ(a, 1.5);
    rig.mixer->SetRate(-2.0, 0);  // arrives before the second output took its rate
    rig.mixer->TakeRate(&b, &rb);
    EXPECT_EQ(b, 1.5);
    EXPECT_EQ(rb, 0u);
    rig.mixer->TakeRate(&a, &ra);
    rig.mixer->TakeRate(&b, &rb);
    EXPECT_EQ(a, 2.0);
    EXPECT_EQ(b, 2.0);
    EXPECT_EQ(ra, 1u);
    EXPECT_EQ(rb, 1u);
    rig.mixer->SetStateBits(KWMIXER_STREAMING, false);
}

TEST(Rate, ASingleOutputKeepsItsOwnRequest) {
    EngineRig rig;
    rig.Prepare();
    double rate = 3.0;
    DWORD reverse = 1;
    rig.mixer->TakeRate(&rate, &reverse);
    EXPECT_EQ(rate, 3.0);
    EXPECT_EQ(reverse, 1u);
}

}  // namespace
