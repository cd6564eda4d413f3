// The preview player behind the engine's preview messages: a media stream previewed through
// the engine on the test driver plays frame for frame, loops over the file, and falls silent
// when the preview closes.
#include "app/render/engine/previewplayer.h"

#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

struct PreviewFixture : ::testing::Test {
    PlayRig rig;
    MemStream* source = nullptr;

    void SetUp() override {
        rig.Media(Signal(3000, 441.0));
        source = rig.streams.back();
        Engine_GetClientContext()->previewStream = source;
        WAVEFORMATEX f = TestFloatFormat(2, kRate);
        ASSERT_EQ(rig.mixer->PreparePlay(&Engine_MixerCallback, &f, Engine_GetClientContext()), S_OK);
    }
    void TearDown() override {
        if (rig.mixer) rig.mixer->EndPreview();
        Engine_GetClientContext()->previewStream = nullptr;
    }
    void StartPreview(LONGLONG sample) {
        const LONGLONG t = KwLoop_SamplesToTime(sample, kRate);
        ASSERT_EQ(rig.mixer->OpenPreview(t), S_OK);
        ASSERT_EQ(rig.mixer->CuePreview(t), S_OK);
        ASSERT_EQ(rig.mixer->StartPreview(t), S_OK);
    }
    // What the preview plays from source frame `first` for `frames` frames, looping the file.
    std::vector<float> Expected(LONGLONG first, LONGLONG frames) const {
        std::vector<float> out;
        for (LONGLONG i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) out.push_back(source->At((first + i) % source->Frames(), c));
        return out;
    }
};

TEST_F(PreviewFixture, AFilePlaysFrameForFrameFromItsStartAndLoopsOverItsEnd) {
    StartPreview(0);
    EXPECT_TRUE(Preview_IsOpen());
    // 7,680 frames: the 3,000-frame file twice over and more, wrapping inside a block.
    const std::vector<float> heard = rig.Pull(7680);
    EXPECT_EQ(heard, Expected(0, 7680));
    // Unchanged parameters keep the chain built for the first block.
    EXPECT_EQ(Preview_BuildCount(), 1);
}

TEST_F(PreviewFixture, APreviewStartedInsideTheFileBeginsThere) {
    StartPreview(1000);
    EXPECT_EQ(rig.Pull(2560), Expected(1000, 2560));
}

TEST_F(PreviewFixture, EndingThePreviewClosesItsChainAndLaterBlocksAreSilent) {
    StartPreview(0);
    rig.Pull(512);
    ASSERT_EQ(rig.mixer->EndPreview(), S_OK);
    EXPECT_FALSE(Preview_IsOpen());
    for (float v : rig.Pull(512)) ASSERT_EQ(v, 0.0f);
}

TEST(PreviewPlayer, RendersSilenceBeforeAnyStartAndWithoutAStream) {
    PlayRig rig(256, false);
    const WAVEFORMATEX f = TestFloatFormat(2, kRate);
    std::vector<float> block(512, 1.0f);
    EXPECT_EQ(Preview_Render(&f, block.data(), 256, 0), 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);

    // A start without a stream leaves the preview silent and the lock free for the next call.
    EXPECT_EQ(Preview_Start(rig.project, nullptr, &f, 0), 0);
    EXPECT_FALSE(Preview_IsOpen());
    std::fill(block.begin(), block.end(), 1.0f);
    EXPECT_EQ(Preview_Render(&f, block.data(), 256, 0), 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Preview_Stop(), 0);
}

}  // namespace
