// The loop stretch stage of the stage chains: a tempo-following loop read through a chain in
// blocks equals the stretch engine's own render (8 bars at 100 BPM, clicks on the beat), a
// negative rate reads the loop backwards from the end of its cycle, the caller's loop record
// is never changed, and a non-float mix format is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/loopstretch.h"
#include "app/render/mediastream.h"
#include "app/render/tests/loopfixture.h"

namespace {

// Microseconds per quarter note: 60,000,000 / 100 BPM. kBeat is the same beat in frames, 0.6 s at
// 48 kHz, so the two must change together.
constexpr int32_t kTempo100 = 600000;
constexpr int64_t kBeat = 28800;
const WAVEFORMATEX kOut48{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};

// Renders the whole range in a single engine call, the reference against which block-wise chain
// reads are compared. The record must already have its slices.
std::vector<float> EngineRender(tKWLOOPINFO* info, int64_t from, int64_t frames) {
    std::vector<float> out(size_t(frames) * 2);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    int32_t tempo = kTempo100;
    EXPECT_EQ(S_OK, Stretch_RenderLoop(info, int32_t(from), out.data(), int32_t(frames), 0, 0, 2, 1.0f, 1.0f, 1.0,
                                       &tempo, scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &kOut48));
    return out;
}

std::vector<float> ChainRead(AudioChain* chain, int64_t from, int64_t frames, int block) {
    std::vector<float> all;
    for (int64_t p = from; p < from + frames; p += block) {
        // The last block is cut to what remains: 96000 frames in blocks of 4096 end with a read of
        // 1792.
        const int64_t n = std::min<int64_t>(block, from + frames - p);
        BYTE* buf = nullptr;
        EXPECT_EQ(AudioChain_Read(chain, p, n, &buf), S_OK);
        const float* f = reinterpret_cast<const float*>(buf);
        // The samples are copied out at once, so nothing depends on the chain's buffer outliving
        // the next read.
        all.insert(all.end(), f, f + n * 2);
    }
    return all;
}

// TearDown also runs when an ASSERT leaves a test early, so the chain is destructed on that path
// as well. The clicks lie 24000 frames apart, one beat at 120 BPM, so playing at 100 BPM has to
// move them to every 28800 frames.
class LoopStage : public ::testing::Test {
protected:
    void SetUp() override { AudioChain_Construct(&chain_); }
    void TearDown() override { AudioChain_Destruct(&chain_); }
    std::vector<int16_t> samples_ = loopfx::SineWithClicks(96000, 48000, 440, {0, 24000, 48000, 72000});
    AudioChain chain_;
};

TEST_F(LoopStage, ChainRendersTheLoopLikeTheEngine) {
    loopfx::Loop loop(samples_.data(), 96000, 2, 16, 48000);
    loopfx::Loop reference(samples_.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, reference.Slice());
    // This loop gets a beat point and settings but no slices, unlike the reference, so the chain
    // has to build them itself.
    Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f);
    loop.info->markers.sensitivity = 10;
    loop.info->markers.gridResolution = 4;

    ASSERT_EQ(AudioChain_Build(&chain_, 7, nullptr, loop.info, 0, 0, 0, 1.0, 100.0, 0, FALSE, &kOut48, KWREAD_PLAYBACK),
              S_OK);
    ASSERT_EQ(chain_.stageCount, 1);
    EXPECT_EQ(chain_.kinds[0], AudioStageKind::LoopStretch);
    EXPECT_EQ(loop.info->slices, nullptr) << "the chain renders from its own copy";

    const int64_t eightBars = 32 * kBeat;
    const std::vector<float> got = ChainRead(&chain_, 0, eightBars, 4096);
    ASSERT_EQ(got.size(), size_t(921600 * 2));
    // The comparison is exact, so block boundaries may not change even one bit of the output.
    EXPECT_EQ(got, EngineRender(reference.info, 0, eightBars));
    int clicks = 0;
    for (int64_t i = 0; i < eightBars; ++i) {
        // The sine peaks at 8192 / 32768 = 0.25 and a click on its zero crossing reaches 0.5, so
        // 0.45 picks out the clicks alone. Counting 32 of them, all on the beat, rules out lost
        // and doubled ones.
        if (std::fabs(got[2 * i]) > 0.45f) {
            EXPECT_EQ(i % kBeat, 0) << i;
            ++clicks;
        }
    }
    EXPECT_EQ(clicks, 32);
}

TEST_F(LoopStage, NegativeRateReadsTheCycleBackwards) {
    loopfx::Loop loop(samples_.data(), 96000, 2, 16, 48000);
    loopfx::Loop reference(samples_.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, reference.Slice());
    ASSERT_EQ(S_OK, loop.Slice());
    ASSERT_EQ(
        AudioChain_Build(&chain_, 7, nullptr, loop.info, 0, 0, 0, -1.0, 100.0, 0, FALSE, &kOut48, KWREAD_PLAYBACK),
        S_OK);
    ASSERT_EQ(chain_.stageCount, 2);
    EXPECT_EQ(chain_.kinds[1], AudioStageKind::Reverse);
    // Output [0, 1000) mirrors [-1000, 0), which wraps to the end of the four-beat cycle.
    const std::vector<float> got = ChainRead(&chain_, 0, 1000, 1000);
    // The cycle is 115200 frames, so this renders [114200, 115200). Output frame 0 must equal the
    // last of these and frame 999 the first, with left and right not swapped.
    const std::vector<float> fwd = EngineRender(reference.info, 4 * kBeat - 1000, 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(got[2 * i], fwd[2 * (999 - i)]) << i;
        ASSERT_EQ(got[2 * i + 1], fwd[2 * (999 - i) + 1]) << i;
    }
}

TEST_F(LoopStage, RefusesWhatItCannotRender) {
    loopfx::Loop loop(samples_.data(), 96000, 2, 16, 48000);
    // Tag, sample size and block size change together so that the format describes 16-bit PCM
    // consistently. The next build has a usable format but a tempo of 0. Neither leaves a readable
    // chain, hence E_UNEXPECTED from the read.
    WAVEFORMATEX pcm = kOut48;
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = 4;
    EXPECT_EQ(AudioChain_Build(&chain_, 1, nullptr, loop.info, 0, 0, 0, 1.0, 100.0, 0, FALSE, &pcm, KWREAD_PLAYBACK),
              E_NOTIMPL);
    EXPECT_EQ(AudioChain_Build(&chain_, 1, nullptr, loop.info, 0, 0, 0, 1.0, 0.0, 0, FALSE, &kOut48, KWREAD_PLAYBACK),
              E_INVALIDARG);
    BYTE* buf = nullptr;
    EXPECT_EQ(AudioChain_Read(&chain_, 0, 16, &buf), E_UNEXPECTED);
}

}  // namespace

namespace {

// The frequency of the left channel over [from, to), from its rising zero crossings.
double Frequency(const std::vector<float>& v, int64_t from, int64_t to, double rate) {
    double first = -1.0, last = -1.0;
    // Counting starts at -1 because the first crossing only opens the measurement: n crossings
    // enclose n - 1 periods.
    int64_t periods = -1;
    for (int64_t i = from; i + 1 < to; ++i) {
        const double a = v[size_t(i) * 2], b = v[size_t(i + 1) * 2];
        // Strict on one side and inclusive on the other, so a sample of exactly zero counts once
        // and a - b is never zero. With a = -0.1 and b = 0.3 the crossing lies a quarter of a
        // frame after i.
        if (a < 0.0 && b >= 0.0) {
            const double at = double(i) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++periods;
        }
    }
    // Fewer than two crossings leave no time span to divide by, so the result is 0.
    return periods > 0 ? double(periods) * rate / (last - first) : 0.0;
}

// A 44.1 kHz loop at its own tempo in a 48 kHz mix, key unchanged: its tone keeps its pitch.
TEST(LoopStagePitch, ALoopAtAnotherRateKeepsItsPitch) {
    // At 44100 Hz, 441 Hz has a period of exactly 100 frames, so the loop holds 882 whole periods
    // and repeats without a phase jump.
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, 44100, 441, {});
    loopfx::Loop loop(samples.data(), 88200, 2, 16, 44100);
    Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f);
    loop.info->markers.sensitivity = 10;
    loop.info->markers.gridResolution = 4;
    AudioChain chain;
    AudioChain_Construct(&chain);
    ASSERT_EQ(AudioChain_Build(&chain, 7, nullptr, loop.info, 0, 0, 0, 1.0, 120.0, 0, FALSE, &kOut48, KWREAD_PLAYBACK),
              S_OK);
    const std::vector<float> got = ChainRead(&chain, 0, 96000, 4096);
    AudioChain_Destruct(&chain);
    // 2000 frames are left out at either end of the render. Played without rate conversion the
    // tone would come out at 480 Hz, about 147 cents sharp, far outside the 0.2 cent allowed.
    const double hz = Frequency(got, 2000, 94000, 48000.0);
    const double cents = 1200.0 * std::log2(hz / 441.0);
    EXPECT_NEAR(cents, 0.0, 0.2) << hz << " Hz";
}

}  // namespace
