// The preview channel of an output: the preview bus is mixed into the ring beside the play
// with its own position, loop and range end, and play and preview join and leave a port that
// is already running without starting it a second time.
#include <gtest/gtest.h>

#include "kernel/engine/tests/enginerig.h"

namespace {

constexpr float kPreviewWeight = 2.0f;

struct PreviewRig : EngineRig {
    KwBusNode* preview;

    PreviewRig() {
        preview = mixer->PreviewBus();
        client.weights[Master()] = 1.0f;
        client.weights[preview] = kPreviewWeight;
        Prepare();
        EXPECT_EQ(preview->Prepare(&mixer->RenderFormat(), FALSE), S_OK);
    }
    void StartPreview(LONGLONG sample) {
        const LONGLONG t = SamplesToTime(sample);
        ASSERT_EQ(Hw()->OpenPreview(t), S_OK);
        ASSERT_EQ(Hw()->CuePreview(t), S_OK);
        ASSERT_EQ(Hw()->StartPreview(t), S_OK);
    }
};

// What the port plays for a run of frames: the play (weight 1) at play positions, when it
// runs, plus the preview at preview positions.
std::vector<float> Mixed(LONGLONG play, LONGLONG preview, LONGLONG frames, bool withPlay = true,
                         bool withPreview = true) {
    std::vector<float> out;
    for (LONGLONG i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out.push_back((withPlay ? TestSignal(play + i, c, 1.0f) : 0.0f) +
                          (withPreview ? TestSignal(preview + i, c, kPreviewWeight) : 0.0f));
    return out;
}

std::vector<float> Tail(const std::vector<float>& all, size_t frames) {
    return std::vector<float>(all.end() - std::ptrdiff_t(frames * 2), all.end());
}

TEST(Preview, TheOutputThePreviewBusPlaysThroughCarriesIt) {
    EngineRig rig(2);
    EXPECT_TRUE(rig.Hw(0)->CarriesPreview());
    EXPECT_FALSE(rig.Hw(1)->CarriesPreview());
    rig.mixer->PreviewBus()->SetOutputEntry(rig.Hw(1), 0x3);
    EXPECT_FALSE(rig.Hw(0)->CarriesPreview());
    EXPECT_TRUE(rig.Hw(1)->CarriesPreview());
}

TEST(Preview, APreviewAlonePlaysFromItsPositionToItsEnd) {
    PreviewRig rig;
    rig.Hw()->SetPreviewEndTime(SamplesToTime(6124));
    rig.StartPreview(5000);
    EXPECT_TRUE(rig.Port()->IsStarted());
    std::vector<float> heard;
    for (DWORD pull : {256u, 512u, 256u}) {
        const std::vector<float> part = rig.Pull(pull);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_EQ(heard, Mixed(0, 5000, 1024, false));
    // The range end: the rest is silence, not an underrun.
    const std::vector<float> last = rig.Pull(256);
    EXPECT_EQ(std::vector<float>(last.begin(), last.begin() + 200), Mixed(0, 6024, 100, false));
    for (size_t i = 200; i < last.size(); ++i) ASSERT_EQ(last[i], 0.0f) << i;
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
    // Nothing of the play was asked for.
    for (const TestRenderCall& c : rig.client.calls) EXPECT_EQ(c.message, MIXCB_RENDERPREVIEW);

    ASSERT_EQ(rig.Hw()->StopPreview(), S_OK);
    EXPECT_FALSE(rig.Port()->IsStarted());
    ASSERT_EQ(rig.Hw()->ClosePreview(), S_OK);
    EXPECT_FALSE(rig.Port()->IsOpen());
}

TEST(Preview, ADirectionChangeTakesThePreviewOnFromTheFrameHeard) {
    PreviewRig rig;
    rig.StartPreview(5000);
    rig.Pull(256, 4);  // heard up to 6023
    ASSERT_EQ(rig.mixer->SetRate(-1.0, 0), S_OK);
    const std::vector<float> back = rig.Pull(256, 2);
    std::vector<float> want;
    for (LONGLONG p = 6023; p > 6023 - 512; --p)
        for (int c = 0; c < 2; ++c) want.push_back(TestSignal(p, c, kPreviewWeight));
    EXPECT_EQ(back, want);
    ASSERT_EQ(rig.mixer->SetRate(1.0, 0), S_OK);
    EXPECT_EQ(rig.Pull(256), Mixed(0, 5512, 256, false));
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
}

TEST(Preview, APreviewLoopWrapsSampleExactlyAtEveryPullSize) {
    for (DWORD pull : {100u, 256u, 1024u}) {
        PreviewRig rig;
        _tag_looppoint loop = TestLoop(5100, 300);
        ASSERT_EQ(rig.Hw()->SetPreviewLoop(&loop), S_OK);
        rig.StartPreview(5000);
        const std::vector<float> heard = rig.Pull(pull, 2048 / int(pull) + 1);
        std::vector<LONGLONG> expected;
        for (size_t i = 0; i < heard.size() / 2; ++i)
            expected.push_back(i < 400 ? 5000 + LONGLONG(i) : 5100 + (LONGLONG(i) - 100) % 300);
        std::vector<LONGLONG> at;
        for (size_t i = 0; i < heard.size(); i += 2) at.push_back(LONGLONG(heard[i] / kPreviewWeight) - 1);
        EXPECT_EQ(at, expected) << pull;
        EXPECT_GT(rig.Hw()->PreviewPassCount(), 5) << pull;
    }
}

TEST(Preview, PlayJoinsAndLeavesARunningPreviewWithoutRestartingThePort) {
    PreviewRig rig;
    rig.StartPreview(5000);
    rig.Pull(256, 2);
    ASSERT_EQ(rig.Port()->Starts(), 1);

    // The play joins at the frame the port takes next; the preview goes on unbroken.
    ASSERT_EQ(rig.Hw()->Open(0), S_OK);
    ASSERT_EQ(rig.Hw()->Cue(0), S_OK);
    ASSERT_EQ(rig.Hw()->Start(0), S_OK);
    EXPECT_EQ(rig.Port()->Starts(), 1);
    EXPECT_EQ(rig.Pull(512), Mixed(0, 5512, 512));
    EXPECT_EQ(rig.Hw()->ReadPosition(), 512);
    EXPECT_EQ(rig.Hw()->PreviewReadPosition(), 6024);

    // The play leaves: past the fade over the seam only the preview is heard.
    ASSERT_EQ(rig.Hw()->Stop(), S_OK);
    EXPECT_TRUE(rig.Port()->IsStarted());
    const std::vector<float> after = rig.Pull(512);
    EXPECT_EQ(Tail(after, 256), Mixed(0, 6280, 256, false));
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
}

TEST(Preview, APreviewJoinsRunningPlayWithoutRestartingThePort) {
    PreviewRig rig;
    rig.Play(0);
    rig.Pull(256, 2);
    ASSERT_EQ(rig.Port()->Starts(), 1);
    rig.StartPreview(7000);
    EXPECT_EQ(rig.Port()->Starts(), 1);
    // The queued play is rendered again with the preview in it, faded over the seam.
    const std::vector<float> heard = rig.Pull(512);
    EXPECT_EQ(Tail(heard, 256), Mixed(768, 7256, 256));
    EXPECT_EQ(rig.Hw()->ReadPosition(), 1024);

    // The preview leaves; the play goes on, and so does the port.
    ASSERT_EQ(rig.Hw()->StopPreview(), S_OK);
    EXPECT_TRUE(rig.Port()->IsStarted());
    EXPECT_EQ(Tail(rig.Pull(512), 256), Mixed(1280, 0, 256, true, false));
}

TEST(Preview, ACuedChannelIsNotHeardThroughAPortThatPlaysTheOther) {
    {
        // The preview is cued while the play runs: it starts, at its own start, only when started.
        PreviewRig rig;
        rig.Play(0);
        rig.Pull(256);
        const LONGLONG t = SamplesToTime(7000);
        ASSERT_EQ(rig.Hw()->OpenPreview(t), S_OK);
        ASSERT_EQ(rig.Hw()->CuePreview(t), S_OK);
        EXPECT_EQ(rig.Pull(512), Mixed(256, 0, 512, true, false));
        ASSERT_EQ(rig.Hw()->StartPreview(t), S_OK);
        EXPECT_EQ(Tail(rig.Pull(512), 256), Mixed(1024, 7256, 256));
    }
    {
        // The play is cued while the preview runs: nothing of it is heard before its start.
        PreviewRig rig;
        rig.StartPreview(5000);
        rig.Pull(256);
        ASSERT_EQ(rig.Hw()->Open(SamplesToTime(300)), S_OK);
        ASSERT_EQ(rig.Hw()->Cue(SamplesToTime(300)), S_OK);
        EXPECT_EQ(rig.Pull(512), Mixed(0, 5256, 512, false));
        ASSERT_EQ(rig.Hw()->Start(SamplesToTime(300)), S_OK);
        EXPECT_EQ(Tail(rig.Pull(512), 256), Mixed(556, 6024, 256));
        EXPECT_EQ(rig.Port()->Starts(), 1);
    }
}

TEST(Preview, ASeekMovesThePreviewAndLeavesThePlayWhereItIs) {
    PreviewRig rig;
    rig.Play(0);
    rig.StartPreview(5000);
    rig.Pull(256);
    ASSERT_EQ(rig.Hw()->SeekPreview(SamplesToTime(9000), -1, nullptr), S_FALSE);
    const std::vector<float> heard = rig.Pull(512);
    EXPECT_EQ(Tail(heard, 256), Mixed(512, 9256, 256));
}

TEST(Preview, APlayThatLeavesARunningPreviewIsNotFadedOutOfIt) {
    PreviewRig rig;
    rig.StartPreview(5000);
    ASSERT_EQ(rig.Hw()->Open(0), S_OK);
    ASSERT_EQ(rig.Hw()->Cue(0), S_OK);
    ASSERT_EQ(rig.Hw()->Start(0), S_OK);
    rig.Pull(100);  // one step of 256 rendered: 156 frames of play and preview wait in the ring
    ASSERT_EQ(rig.Hw()->Stop(), S_OK);
    // The preview is rendered again from the frame heard next, whole from the first frame.
    EXPECT_EQ(rig.Pull(256), Mixed(0, 5100, 256, false));
    EXPECT_EQ(rig.Hw()->Underruns(), 0);
}

}  // namespace
