// The hardware bus's render-ahead ring across loop points: wraps are sample-exact, a loop
// change waits until a queued wrap has played, the first audio after it fades in from what
// the flush threw away, and the play range end ends in silence.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kernel/engine/tests/enginerig.h"

// The test's hold on the lock a loop setter takes (another thread's, as a setter's would be).
struct KwHardwareBusProbe {
    static std::mutex& LoopLock(KwHardwareBus* bus) { return bus->busLock_; }
    static LONGLONG Queued(KwHardwareBus* bus) { return bus->fill_.load(); }
    static _tag_looppoint Loop(KwHardwareBus* bus) { return bus->loop_; }
};

namespace {

std::vector<LONGLONG> Looped(LONGLONG from, LONGLONG count, LONGLONG start, LONGLONG end) {
    std::vector<LONGLONG> out;
    LONGLONG p = from;
    for (LONGLONG i = 0; i < count; ++i) {
        out.push_back(p);
        if (++p == end) p = start;
    }
    return out;
}

TEST(Ring, ALoopWrapsSampleExactlyAtEveryPullSize) {
    for (DWORD pull : {100u, 256u, 512u, 1000u}) {
        EngineRig rig;
        rig.client.weights[rig.Master()] = 1.0f;
        rig.Prepare();
        _tag_looppoint loop = TestLoop(1000, 1000);
        ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
        rig.Start(0);
        const int pulls = int(6000 / pull);
        const std::vector<float> heard = rig.Pull(pull, pulls);
        EXPECT_EQ(PositionsOf(heard), Looped(0, LONGLONG(pull) * pulls, 1000, 2000)) << pull;
        EXPECT_EQ(heard, Expected(Looped(0, LONGLONG(pull) * pulls, 1000, 2000), 1.0f)) << pull;
        EXPECT_GE(rig.Hw()->PassCount(), 4) << pull;
        EXPECT_EQ(rig.Hw()->Underruns(), 0);
    }
}

TEST(Ring, EveryRenderStaysInsideOneLoopPass) {
    EngineRig rig(1, 256, 2, 1);
    rig.client.weights[rig.Sub(1)] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 1000);
    rig.mixer->SetLoopPoints(0, &loop);
    rig.Start(900);
    rig.Pull(256, 12);
    for (const TestRenderCall& c : rig.client.calls) {
        if (c.position < 2000) {
            EXPECT_LE(c.position + c.frames, 2000) << c.position << "+" << c.frames;
        }
        EXPECT_LT(c.position, 2000);  // nothing beyond the loop end is ever rendered
    }
}

TEST(Ring, AShortLoopJustAheadOfTheStartIsNotSkippedByALongStep) {
    // One render step (a 2,048-frame device buffer) covers the whole loop from before it.
    EngineRig rig(1, 2048);
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1100, 441);
    rig.mixer->SetLoopPoints(0, &loop);
    rig.Start(1000);
    EXPECT_EQ(PositionsOf(rig.Pull(512, 8)), Looped(1000, 4096, 1100, 1541));
    for (const TestRenderCall& c : rig.client.calls) EXPECT_LE(c.position + c.frames, 1541);
}

TEST(Ring, PlayStartedBeyondTheLoopIgnoresIt) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 1000);
    rig.mixer->SetLoopPoints(0, &loop);
    rig.Start(2500);
    EXPECT_EQ(PositionsOf(rig.Pull(256, 4)), Range(2500, 3524));
}

TEST(Ring, ALoopChangeWaitsForTheQueuedWrapAndFadesInFromTheFlushedAudio) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 1000);
    rig.mixer->SetLoopPoints(0, &loop);
    rig.Start(0);
    // Pull until the ring holds a wrap the port has not played yet.
    std::vector<float> heard;
    LONGLONG played = 0;
    while (rig.Hw()->WrapsInFlight() == 0 && played < 20000) {
        const std::vector<float> part = rig.Pull(100);
        heard.insert(heard.end(), part.begin(), part.end());
        played += 100;
    }
    ASSERT_GT(rig.Hw()->WrapsInFlight(), 0);
    const LONGLONG heardBefore = played;
    // Audio rendered from now on is told apart by an offset.
    rig.client.offset = 50000.0f;
    _tag_looppoint shorter = TestLoop(1200, 300);
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &shorter), S_OK);
    EXPECT_TRUE(rig.Hw()->LoopPending());
    const std::vector<float> after = rig.Pull(100, 20);
    EXPECT_FALSE(rig.Hw()->LoopPending());
    heard.insert(heard.end(), after.begin(), after.end());

    // Up to the queued wrap the old loop plays as rendered; where the wrap lands (the old
    // loop start) the new loop record rules.
    const std::vector<LONGLONG> old = Looped(0, heardBefore + 2000, 1000, 2000);
    size_t wrapAt = 0;
    for (size_t i = size_t(heardBefore); i < old.size(); ++i)
        if (old[i] == 1000) {
            wrapAt = i;
            break;
        }
    ASSERT_GT(wrapAt, 0u);
    for (size_t i = 0; i < wrapAt; ++i) ASSERT_EQ(heard[2 * i], TestSignal(old[i], 0, 1.0f)) << i;
    // Nothing was queued behind the wrap, so there is nothing to fade from: where the wrap
    // lands (the old loop start) the new audio and the new loop 1200..1500 are heard.
    const std::vector<LONGLONG> next = Looped(1000, 1500, 1200, 1500);
    for (size_t i = 0; i < 1500 && wrapAt + i < heard.size() / 2; ++i)
        ASSERT_EQ(heard[2 * (wrapAt + i)], TestSignal(next[i], 0, 1.0f) + 50000.0f) << i;
}

TEST(Ring, ThePlayRangeEndEndsInSilence) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.mixer->SetEndTime(SamplesToTime(600));
    rig.Start(0);
    const std::vector<float> heard = rig.Pull(256, 4);
    std::vector<float> want = Expected(Range(0, 600), 1.0f);
    want.resize(2048, 0.0f);
    EXPECT_EQ(heard, want);
    EXPECT_TRUE(rig.Hw()->Has(KWBUS_END_REACHED));
}

TEST(Ring, AFlushRendersAgainFromWhereThePortStandsAndFadesOverTheSeam) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(100, 3);
    // 212 rendered frames wait in the ring (one step of 256 made for the third pull).
    rig.client.offset = 10000.0f;
    ASSERT_EQ(rig.mixer->FlushHardware(-1, -1), S_OK);
    const std::vector<float> heard = rig.Pull(100, 4);
    const LONGLONG fade = 212;
    EXPECT_EQ(heard[0], TestSignal(300, 0, 1.0f));  // the thrown-away audio alone
    for (LONGLONG i = 1; i < fade; ++i) {
        const float old = TestSignal(300 + i, 0, 1.0f);
        const double a = double(i) / fade;
        EXPECT_NEAR(heard[2 * i], (1 - a) * old + a * (old + 10000.0f), 0.01) << i;
    }
    for (LONGLONG i = fade; i < 400; ++i) ASSERT_EQ(heard[2 * i], TestSignal(300 + i, 0, 1.0f) + 10000.0f) << i;
}

TEST(Ring, ASeekWhileRunningMovesThePlayOnTheNextPullAndFadesItIn) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Play(0);
    rig.Pull(256, 2);  // nothing queued: there is no thrown-away audio to fade from
    ASSERT_EQ(rig.Hw()->Seek(SamplesToTime(40000), -1, nullptr), S_FALSE);
    const std::vector<float> heard = rig.Pull(256, 2);
    // The new place fades in over 5 ms (220 frames) from what play would have gone on with
    // (frame 512 on), then plays as rendered.
    const LONGLONG fade = 220;
    for (LONGLONG i = 0; i < fade; ++i) {
        const double a = double(i) / fade;
        ASSERT_NEAR(heard[2 * i], (1 - a) * TestSignal(512 + i, 0, 1.0f) + a * TestSignal(40000 + i, 0, 1.0f), 0.01)
            << i;
    }
    for (LONGLONG i = fade; i < 512; ++i) ASSERT_EQ(heard[2 * i], TestSignal(40000 + i, 0, 1.0f)) << i;
}

// With nothing queued the fade starts from what play would have gone on with.
TEST(Ring, ALoopThatFoldsPlayBackWithNothingQueuedFadesTheJumpIn) {
    EngineRig rig;
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    rig.Start(0);
    rig.Pull(256, 4);  // 0 to 1023 played, nothing queued
    _tag_looppoint loop = TestLoop(200, 500);
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
    const std::vector<float> heard = rig.Pull(256, 2);
    // From what play would have gone on with (frame 1024 on), not a cut to the loop's audio.
    EXPECT_EQ(heard[0], TestSignal(1024, 0, 1.0f));
    const std::vector<LONGLONG> at = PositionsOf(heard);
    // Play folds to 524; the first step ends at the loop end (176 frames), and the fade goes on
    // over the next for its whole 5 ms (220 frames): under it the loop's audio from 524, then
    // from its start.
    for (LONGLONG i = 0; i < 220; ++i) {
        const double a = double(i) / 220;
        const LONGLONG loopPos = i < 176 ? 524 + i : 200 + (i - 176);
        ASSERT_NEAR(heard[2 * i], (1 - a) * TestSignal(1024 + i, 0, 1.0f) + a * TestSignal(loopPos, 0, 1.0f), 0.01)
            << i;
    }
    for (size_t i = 220; i < at.size(); ++i) {
        ASSERT_GE(at[i], 200) << i;
        ASSERT_LT(at[i], 700) << i;
        if (i > 220 && at[i] != 200) {
            ASSERT_EQ(at[i], at[i - 1] + 1) << i;
        }
    }
}

// A sine played, the loop region then moved so that play folds back, at the device buffers a
// user may choose and with play landing a few frames, a step, or far before the new loop's end:
// the jump fades over 5 ms from what play would have gone on with, however short the first
// step after it, and no frame steps further than the sine itself does plus what the fade
// adds.
TEST(Ring, ALoopChangeThatMovesPlayFadesOverFiveMillisecondsAtEveryBufferSize) {
    constexpr double kHz = 1000.0;
    const double ownStep = 2.0 * 3.14159265358979323846 * kHz / 44100.0;
    constexpr LONGLONG kFade = 220;  // 5 ms at 44.1 kHz
    for (const int buffer : {128, 512, 2048}) {
        for (const LONGLONG beforeEnd : {LONGLONG(3), LONGLONG(100), LONGLONG(1500)}) {
            SCOPED_TRACE(::testing::Message() << buffer << "-frame buffers, play lands " << beforeEnd
                                              << " frames before the loop end");
            EngineRig rig(1, buffer);
            rig.client.weights[rig.Master()] = 1.0f;
            rig.client.sineHz = kHz;
            rig.Prepare();
            rig.Start(0);
            std::vector<float> heard = rig.Pull(DWORD(buffer), std::max(4, 12000 / buffer));
            // The loop [start, start + 3001) sits well before play; play folds from where
            // rendering stands (any audio already queued plays out first).
            const LONGLONG cursor = LONGLONG(heard.size() / 2) + KwHardwareBusProbe::Queued(rig.Hw());
            const LONGLONG length = 3001, start = cursor - 2 * length - (length - beforeEnd);
            ASSERT_GE(start, 0);
            _tag_looppoint loop = TestLoop(start, length);
            ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
            const std::vector<float> after = rig.Pull(DWORD(buffer), 2 + int(kFade) / buffer + 1);
            heard.insert(heard.end(), after.begin(), after.end());
            // Where the seam lies and what the fade mixes: the sine unlooped before, the folded
            // loop after.
            const LONGLONG seam = cursor;
            ASSERT_LT(size_t(seam + kFade), heard.size() / 2);
            for (LONGLONG i = 0; i < seam; ++i) ASSERT_NEAR(heard[2 * i], TestSine(i, kHz, 1.0f), 1e-6) << i;
            double worst = 0;
            for (LONGLONG i = 0; i < kFade; ++i) {
                const double a = double(i) / kFade;
                LONGLONG p = seam + i;
                KWMixer_AdjustforLoop(KwHardwareBusProbe::Loop(rig.Hw()), 0, p, 0);
                ASSERT_NEAR(heard[2 * (seam + i)], (1 - a) * TestSine(seam + i, kHz, 1.0f) + a * TestSine(p, kHz, 1.0f),
                            1e-5)
                    << i;
                // The folded audio wraps at the loop end like any loop: its own step is not the
                // seam's, so only frames where neither side wraps are measured.
                LONGLONG q = seam + i - 1;
                KWMixer_AdjustforLoop(KwHardwareBusProbe::Loop(rig.Hw()), 0, q, 0);
                if (p == q + 1) worst = std::max(worst, double(std::fabs(heard[2 * (seam + i)] - heard[2 * (seam + i - 1)])));
            }
            EXPECT_LE(worst, ownStep + 2.0 / kFade + 1e-4);
        }
    }
}

TEST(Ring, AStepThatCannotTakeAWaitingLoopOverStillWrapsAtTheOldLoopEnd) {
    EngineRig rig;  // 256-frame buffers: one render step per pull of 256
    rig.client.weights[rig.Master()] = 1.0f;
    rig.Prepare();
    _tag_looppoint loop = TestLoop(1000, 1000);
    rig.mixer->SetLoopPoints(0, &loop);
    rig.Start(0);
    rig.Pull(256, 3);  // 0 to 767 played; nothing queued, so no wrap either
    ASSERT_EQ(rig.Hw()->WrapsInFlight(), 0);
    _tag_looppoint other = TestLoop(500, 200);
    ASSERT_EQ(rig.mixer->SetLoopPoints(0, &other), S_OK);
    ASSERT_TRUE(rig.Hw()->LoopPending());

    // A setter holds the record on another thread while the port goes on pulling.
    std::atomic<int> phase{0};
    std::mutex& lock = KwHardwareBusProbe::LoopLock(rig.Hw());
    std::thread holder([&] {
        lock.lock();
        phase.store(1);
        while (phase.load() != 2) std::this_thread::yield();
        lock.unlock();
    });
    while (phase.load() != 1) std::this_thread::yield();
    const std::vector<float> during = rig.Pull(256, 6);
    phase.store(2);
    holder.join();
    EXPECT_EQ(PositionsOf(during), Looped(768, 1536, 1000, 2000));
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
    for (const TestRenderCall& c : rig.client.calls) EXPECT_LE(c.position + c.frames, 2000);
}

}  // namespace
