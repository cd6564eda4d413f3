// Loop folding, block cutting, time conversion and the flush fade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/engine/looppoint.h"

namespace {

// Checks the loop arithmetic and the sample-block helpers as pure functions, with no mixer or
// device. The loop tests build records with the helper below, then pass a position or frame count
// by reference and check both the changed value and the result code, where 0 means the loop took
// effect and 1 means it did not. The fade and gain tests describe raw buffers with a WAVEFORMATEX
// and check them after in-place processing. The tests share no state, so they can run in any
// order.
_tag_looppoint Loop(LONGLONG start, LONGLONG length, DWORD enabled = 1) {
    _tag_looppoint l{};
    l.sampleStart = start;
    l.sampleLength = length;
    // Time fields are ten times the sample fields, a ratio chosen for easy arithmetic rather than
    // a real sample rate, so a function reading the wrong pair of fields gives a visibly different
    // answer.
    l.timeStart = start * 10;
    l.timeLength = length * 10;
    l.enabled = enabled;
    return l;
}

// The anchor decides whether the loop applies at all: with the loop 1000 to 2000, forward play
// anchored at 2001 is already past the end and never folds, and reverse play anchored at 999 is
// already before the start.
struct FoldCase {
    LONG reverse;
    LONGLONG anchor, position, expected;
    LONG result;
};

TEST(LoopMath, FoldsIntoTheLoopInBothDirections) {
    const _tag_looppoint loop = Loop(1000, 1000);
    // Forward, the end is exclusive: 1999 stays, 2000 becomes 1000, and 7000 is 6000 past the
    // start, a whole number of passes, so it also lands on 1000. In reverse the start is the
    // exclusive edge: 1001 stays, 1000 becomes 2000, and 400 becomes 1400.
    const FoldCase cases[] = {
        {0, 500, 2000, 1000, 0}, {0, 500, 2500, 1500, 0}, {0, 500, 1999, 1999, 1}, {0, 2001, 2500, 2500, 1},
        {0, 500, 999, 999, 1},   {0, 0, 7000, 1000, 0},   {1, 1500, 1000, 2000, 0}, {1, 1500, 400, 1400, 0},
        {1, 1500, 1001, 1001, 1}, {1, 999, 400, 400, 1},  {1, 1500, 2500, 2500, 1},
        // Positions past 2^32 fold like any other.
        {0, 500, (1LL << 33) + 1000, 1000 + ((1LL << 33) % 1000), 0},
    };
    for (const FoldCase& c : cases) {
        LONGLONG p = c.position;
        EXPECT_EQ(KWMixer_AdjustforLoop(loop, c.anchor, p, c.reverse), c.result) << c.position;
        EXPECT_EQ(p, c.expected) << c.position;
        // The time variant gets the same case scaled by ten and must reach the same decision; only
        // its result code is compared, not the folded time.
        LONGLONG t = c.position * 10;
        EXPECT_EQ(KWMixer_ntAdjustforLoop(loop, c.anchor * 10, t, c.reverse), c.result);
    }
}

TEST(LoopMath, UnusableLoopsChangeNothing) {
    // Zero length, negative length and a cleared enabled flag each disable the loop. With a usable
    // loop 2500 would fold to 1500, and 300 frames from 1900 would be cut to 100.
    for (const _tag_looppoint& loop : {Loop(1000, 0), Loop(1000, -5), Loop(1000, 1000, 0)}) {
        LONGLONG p = 2500, n = 300;
        EXPECT_EQ(KWMixer_AdjustforLoop(loop, 0, p, 0), 1);
        EXPECT_EQ(p, 2500);
        EXPECT_EQ(KWMixer_BoundbyLoop(loop, 0, 1900, n, 0), 1);
        EXPECT_EQ(n, 300);
    }
}

TEST(LoopMath, CutsBlocksAtTheLoopEnd) {
    const _tag_looppoint loop = Loop(1000, 1000);
    struct {
        LONG reverse;
        LONGLONG position, count, expected;
        // From 1900 only 100 frames remain before 2000, while a request for 50 fits and is left
        // alone. Exactly at the end the count becomes 0, so a caller must fold the position before
        // it can advance. In reverse, 1100 is 100 frames above the start.
        LONG result;
    } cases[] = {{0, 1900, 300, 100, 0}, {0, 1900, 50, 50, 1}, {0, 2000, 300, 0, 0},
                 {0, 2001, 300, 300, 1}, {0, 999, 300, 300, 1}, {1, 1100, 300, 100, 0}};
    for (const auto& c : cases) {
        LONGLONG n = c.count;
        EXPECT_EQ(KWMixer_BoundbyLoop(loop, c.reverse ? 1500 : 0, c.position, n, c.reverse), c.result) << c.position;
        EXPECT_EQ(n, c.expected) << c.position;
    }
}

TEST(LoopMath, TimesConvertToSamplesAndKeepValuesStay) {
    // Times are in 100 ns units, 10,000,000 to the second, so 5,000,000 is half a second, or
    // 22,050 samples at 44.1 kHz.
    EXPECT_EQ(KwLoop_TimeToSamples(5000000, 44100), 22050);
    // A day at 48 kHz is beyond 32 bits of frames and stays whole.
    EXPECT_EQ(KwLoop_TimeToSamples(864000000000LL, 48000), 4147200000LL);

    _tag_looppoint current{};
    current.timeStart = 10000000;
    current.timeLength = 5000000;
    current.enabled = 1;
    _tag_looppoint request{};
    // KWLOOP_KEEP retains the one-second start, yet sampleStart must still be derived from it,
    // going from 0 to 44,100. The new length of two seconds gives 88,200.
    request.timeStart = KWLOOP_KEEP;
    request.timeLength = 20000000;
    request.enabled = KWLOOP_KEEP_FLAG;
    request.status = 7;
    KwLoop_Apply(current, request, 44100, true);
    EXPECT_EQ(current.timeStart, 10000000);
    EXPECT_EQ(current.sampleStart, 44100);
    EXPECT_EQ(current.sampleLength, 88200);
    EXPECT_EQ(current.enabled, 1u);
    // The request's status of 7 is not copied into the current record.
    EXPECT_EQ(current.status, 0u);
}

WAVEFORMATEX FloatFormat(WORD channels, WORD bits = 32) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = bits;
    // Block alignment is bytes per frame over all channels: 2 channels of 32 bits give 8, and of
    // 64 bits give 16.
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * 44100;
    return f;
}

TEST(FlushFade, WeightsRunFromSavedToFreshOnEveryChannel) {
    for (WORD channels : {WORD(2), WORD(6)}) {
        const WAVEFORMATEX f = FloatFormat(channels);
        // With fresh at 0 and saved at 1, each output sample equals the weight given to the saved
        // block. Over 4 frames that weight is 1 - i/4, so the first frame is entirely the saved
        // signal and there is no step at the seam.
        std::vector<float> fresh(4 * channels, 0.0f), saved(4 * channels, 1.0f);
        ASSERT_EQ(KwAudio_DoFlushFade(fresh.data(), saved.data(), &f, 4), S_OK);
        const float weights[] = {1.0f, 0.75f, 0.5f, 0.25f};
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < channels; ++c) EXPECT_FLOAT_EQ(fresh[i * channels + c], weights[i]) << c;
    }
    WAVEFORMATEX d = FloatFormat(2, 64);
    std::vector<double> fresh(8, 3.0), saved(8, 1.0);
    EXPECT_EQ(KwAudio_DoFlushFade(fresh.data(), saved.data(), &d, 4), S_OK);
    // 64-bit float is accepted but left unfaded: a fade would have put the saved 1.0 here.
    EXPECT_EQ(fresh[0], 3.0);
    WAVEFORMATEX pcm = FloatFormat(2, 16);
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(KwAudio_DoFlushFade(fresh.data(), saved.data(), &pcm, 4), E_FAIL);
}

TEST(SetGain, ScalesEachChannelAndRefusesIntegers) {
    const WAVEFORMATEX f = FloatFormat(2);
    // Samples are interleaved, so the frames are (1, 1) and (-2, 4); gains 0.5 and 2 turn them
    // into (0.5, 2) and (-1, 8).
    std::vector<float> s = {1, 1, -2, 4};
    const double gains[] = {0.5, 2.0};
    ASSERT_EQ(KwAudio_SetGain(s.data(), &f, 2, gains), S_OK);
    EXPECT_EQ(s, (std::vector<float>{0.5f, 2.0f, -1.0f, 8.0f}));
    WAVEFORMATEX pcm = FloatFormat(2, 16);
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(KwAudio_SetGain(s.data(), &pcm, 2, gains), E_FAIL);
    EXPECT_EQ(s[0], 0.5f);
}

// Every sample of every channel scaled by its own channel's gain, widened to double and
// narrowed back, whatever the width and however many frames (odd counts leave a tail after
// whole vectors); gains of 1 leave the block as it was.
TEST(SetGain, EverySampleByItsChannelsGainAtAnyWidth) {
    for (const int channels : {1, 2, 3, 6}) {
        for (const LONG frames : {1L, 37L, 512L}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            std::vector<double> gains(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) gains[size_t(c)] = 0.1 + 0.37 * c;
            std::vector<float> in(size_t(frames) * size_t(channels));
            for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(0.7 * double(i)) * 1.3);
            std::vector<float> f = in;
            const WAVEFORMATEX ff = FloatFormat(WORD(channels));
            ASSERT_EQ(KwAudio_SetGain(f.data(), &ff, frames, gains.data()), S_OK);
            std::vector<double> d(in.begin(), in.end());
            const WAVEFORMATEX fd = FloatFormat(WORD(channels), 64);
            ASSERT_EQ(KwAudio_SetGain(d.data(), &fd, frames, gains.data()), S_OK);
            for (size_t i = 0; i < in.size(); ++i) {
                const double g = gains[i % size_t(channels)];
                // Compared exactly, not within a tolerance: the product must be formed in double
                // and rounded to float once, since multiplying by a gain already narrowed to float
                // could differ in the last bit.
                ASSERT_EQ(f[i], float(double(in[i]) * g)) << "sample " << i;
                ASSERT_EQ(d[i], double(in[i]) * g) << "sample " << i;
            }
            std::vector<double> unity(static_cast<size_t>(channels), 1.0);
            std::vector<float> same = in;
            ASSERT_EQ(KwAudio_SetGain(same.data(), &ff, frames, unity.data()), S_OK);
            EXPECT_EQ(same, in);
        }
    }
}

TEST(SpeakerPairs, IndexOfTheFirstSharedPair) {
    EXPECT_EQ(KwMixer_SpeakerPairIndex(0x3), 0);
    // A single speaker bit is enough to select its pair. The index is not simply the bit number
    // halved: bit 4 gives 2, but bit 17 gives 6 and bit 8 gives 7.
    EXPECT_EQ(KwMixer_SpeakerPairIndex(0x10), 2);
    EXPECT_EQ(KwMixer_SpeakerPairIndex(0x20000), 6);
    EXPECT_EQ(KwMixer_SpeakerPairIndex(0x100), 7);
}

}  // namespace
