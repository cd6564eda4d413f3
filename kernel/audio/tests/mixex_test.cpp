// Envelope preparation and placement, the enveloped mix split at phase ends, and the
// channel-mapped mix.
#include "kernel/audio/mixex.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/audio/mix.h"

namespace {

// The rate matters here, unlike in a plain mix, because KwAudio_ASRCook turns envelope times into
// frame counts with it. A channel count of 0 is allowed and gives a block align of 0.
WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels, DWORD rate = 44100) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * KwAudio_BytesFromSampleType(t));
    return w;
}

// Times are in 100 ns units, so 100000 is 10 ms. With the outer levels at 0 and the sustain at 1,
// the cooked gain runs 0 to 1, holds, then returns to 0.
tKWASR Env(int64_t attack, int64_t release, int attackCurve = 1, int releaseCurve = 1) {
    tKWASR e{};
    e.sustainLevel = 1.0f;
    e.attackTime = attack;
    e.releaseTime = release;
    e.attackCurve = attackCurve;
    e.attackLevel = 0.0f;
    e.releaseCurve = releaseCurve;
    e.releaseLevel = 0.0f;
    return e;
}

TEST(Asr, CookTurnsDurationsIntoFrames) {
    WAVEFORMATEX f = Fmt(KWST_FLOAT32, 2);
    tKWASR e = Env(100000, 200000);
    tKWASRCOOKED c;
    // The length of 10000000 is one second, 44100 frames; the sustain gets what the ramps leave,
    // 44100 - 441 - 882 = 42777.
    KwAudio_ASRCook(&f, &e, &c, 0, 10000000, 1.0);
    EXPECT_EQ(c.attackFrames, 441);
    EXPECT_EQ(c.releaseFrames, 882);
    EXPECT_EQ(c.sustainFrames, 42777);

    WAVEFORMATEX ten = Fmt(KWST_FLOAT32, 1, 10);
    // At 10 Hz these are 2.5 and 3.5 frames. Expecting 3 and 4 rules out both truncation and
    // rounding halves to even, which would turn 2.5 into 2.
    e = Env(2500000, 3500000);
    KwAudio_ASRCook(&ten, &e, &c, 0, 100000000, 1.0);
    EXPECT_EQ(c.attackFrames, 3);
    EXPECT_EQ(c.releaseFrames, 4);

    WAVEFORMATEX thousand = Fmt(KWST_FLOAT32, 1, 1000);
    // The ramps ask for 800 + 600 frames but only 1000 exist. They meet in the middle at 500 each,
    // rather than in proportion, which would give about 571 and 429.
    e = Env(8000000, 6000000);
    KwAudio_ASRCook(&thousand, &e, &c, 0, 10000000, 1.0);
    EXPECT_EQ(c.attackFrames, 500);
    EXPECT_EQ(c.sustainFrames, 0);
    EXPECT_EQ(c.releaseFrames, 500);
    KwAudio_ASRCook(&thousand, &e, &c, 0, -10000000, 1.0);  // negative length: nothing but the hold
    EXPECT_EQ(c.attackFrames, 0);
    EXPECT_EQ(c.releaseFrames, 0);
    EXPECT_EQ(c.remaining, INT64_MAX);

    // The cooked gain also carries the factor that normalises a source sample: 0.5 * 2.0 leaves
    // exactly 1/32768 for 16-bit and 1/8388608 for 24-in-32. Powers of two make the exact
    // comparison valid.
    struct Scale {
        KWSAMPLETYPE t;
        double want;
    } scales[] = {{KWST_PCM16, 0.000030517578125},
                  {KWST_PCM24IN32, 0.00000011920928955078125},
                  {KWST_FLOAT32, 1.0}};
    for (auto& s : scales) {
        WAVEFORMATEX w = Fmt(s.t, 1);
        tKWASR half = Env(0, 0);
        half.sustainLevel = 0.5f;
        KwAudio_ASRCook(&w, &half, &c, 0, 10000000, 2.0);
        EXPECT_EQ(c.sustainGain, s.want) << s.t;
    }
}

TEST(Asr, PlacementAtAnyFrame) {
    WAVEFORMATEX f = Fmt(KWST_FLOAT32, 1);
    tKWASRCOOKED c;
    tKWASR e = Env(100000, 200000);
    KwAudio_ASRCook(&f, &e, &c, 0, 10000000, 1.0);
    EXPECT_EQ(c.gain, 0.0);
    EXPECT_DOUBLE_EQ(c.gainStep, 1.0 / 441);
    EXPECT_EQ(c.stepChange, 0.0);
    EXPECT_EQ(c.remaining, 441);

    // Stepping the differences reproduces the closed form of every curve.
    for (int curve : {1, 0, -1, 2, 4, -2, -4}) {
        // Only the curve's sign and whether its magnitude exceeds 1 matter: 4 gives the same
        // parabola as 2, and 0 and -1 are as linear as 1. A parabola has a constant second
        // difference, so one stepChange serves the whole phase. The gain must advance before the
        // step does, and the tolerance absorbs rounding built up over 441 additions.
        tKWASR ce = Env(100000, 200000, curve, curve);
        KwAudio_ASRCook(&f, &ce, &c, 0, 10000000, 1.0);
        double g = c.gain, s = c.gainStep;
        for (int x = 0; x < 441; ++x) {
            const double t = double(x) / 441;
            const double want = curve > 1 ? t * t : (curve < -1 ? 1 - (1 - t) * (1 - t) : t);
            ASSERT_NEAR(g, want, 1e-12) << curve << " frame " << x;
            g += s;
            s += c.stepChange;
        }
    }
    tKWASR c2 = Env(100000, 200000, 2);
    KwAudio_ASRCook(&f, &c2, &c, 0, 10000000, 1.0);
    EXPECT_DOUBLE_EQ(c.gainStep, 1.0 / (441.0 * 441));
    EXPECT_DOUBLE_EQ(c.stepChange, 2.0 / (441.0 * 441));
    // The first step is 1 - (1 - 1/441)^2 = (2 * 441 - 1) / 441^2, hence 881; later steps shrink
    // by 2 / 441^2 each.
    tKWASR cm2 = Env(100000, 200000, -2);
    KwAudio_ASRCook(&f, &cm2, &c, 0, 10000000, 1.0);
    EXPECT_DOUBLE_EQ(c.gainStep, 881.0 / (441.0 * 441));
    EXPECT_DOUBLE_EQ(c.stepChange, -2.0 / (441.0 * 441));

    KwAudio_ASRCook(&f, &e, &c, 0, 10000000, 1.0);
    // The argument is an absolute frame, not an advance, so the record can be placed backwards as
    // well as forwards. A boundary frame belongs to the phase it starts: 441 is already sustain.
    KwAudio_ASRReCook(&c, 441 + 42777 + 100);  // 100 frames into the release
    EXPECT_DOUBLE_EQ(c.gain, 1 - 100.0 / 882);
    EXPECT_DOUBLE_EQ(c.gainStep, -1.0 / 882);
    EXPECT_EQ(c.remaining, 782);
    KwAudio_ASRReCook(&c, 441);  // first frame of the sustain
    EXPECT_EQ(c.gain, 1.0);
    EXPECT_EQ(c.gainStep, 0.0);
    EXPECT_EQ(c.remaining, 42777);
    KwAudio_ASRReCook(&c, 44100);  // past the end
    EXPECT_EQ(c.gain, 0.0);
    EXPECT_EQ(c.remaining, INT64_MAX);
    KwAudio_ASRReCook(&c, 10);  // and back into the attack
    EXPECT_DOUBLE_EQ(c.gain, 10.0 / 441);
    EXPECT_EQ(c.remaining, 431);
}

TEST(MixEx, SplitsAtPhaseEnds) {
    WAVEFORMATEX f = Fmt(KWST_FLOAT32, 1);
    tKWASR e = Env(100000, 200000);
    tKWASRCOOKED c;
    KwAudio_ASRCook(&f, &e, &c, 0, 10000000, 1.0);
    std::vector<float> dst(1000, 0.0f), src(1000, 1.0f);
    // A source of ones over a zeroed destination makes each output sample the gain applied to it.
    // The call uses up the 441 attack frames and then 559 of the sustain.
    ASSERT_EQ(KwAudio_MixEx(&f, dst.data(), &f, src.data(), 1000, &c), S_OK);
    EXPECT_EQ(c.position, 1000);
    EXPECT_EQ(c.remaining, 42777 - 559);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_FLOAT_EQ(dst[220], 220.0f / 441);
    EXPECT_EQ(dst[441], 1.0f);
    EXPECT_EQ(dst[999], 1.0f);

    // Two calls inside one attack without placing the record again give the same ramp twice.
    KwAudio_ASRCook(&f, &e, &c, 0, 10000000, 1.0);
    std::vector<float> a(100, 0.0f), b(100, 0.0f);
    // The position moves on while the ramp restarts from the same gain, so continuing the ramp
    // takes a KwAudio_ASRReCook at c.position between calls.
    ASSERT_EQ(KwAudio_MixEx(&f, a.data(), &f, src.data(), 100, &c), S_OK);
    ASSERT_EQ(KwAudio_MixEx(&f, b.data(), &f, src.data(), 100, &c), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c.position, 200);
}

TEST(MixEx, KernelRecurrenceLayoutsAndResults) {
    tKWASRCOOKED c{};
    // One gain serves all channels of a frame: 0.5, then 0.6, then 0.6 + 0.11 = 0.71. The kernel
    // centres 8-bit samples but doesn't normalise them, so 0x81 counts as 1 and 0x00 as -128;
    // scaling is left to the cooked gain.
    c.gain = 0.5, c.gainStep = 0.1, c.stepChange = 0.01, c.remaining = 100;
    WAVEFORMATEX d3 = Fmt(KWST_FLOAT64, 3), s3 = Fmt(KWST_PCM8, 3);
    std::vector<double> dst(9, 0.0);
    const uint8_t src[9] = {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x00, 0x80, 0xFF};
    KwAudio_GetMixExFunction(&d3, &s3)(dst.data(), src, 3, 3, &c);
    EXPECT_DOUBLE_EQ(dst[0], 0.5);
    EXPECT_DOUBLE_EQ(dst[3], 0.6);
    EXPECT_DOUBLE_EQ(dst[6], -128 * 0.71);
    EXPECT_EQ(dst[7], 0.0);
    EXPECT_DOUBLE_EQ(dst[8], 127 * 0.71);

    WAVEFORMATEX f2 = Fmt(KWST_FLOAT32, 2), p24 = Fmt(KWST_PCM24, 2);
    c.gain = 1.0, c.gainStep = 0, c.stepChange = 0;
    float o[2] = {0, 0};
    // Packed little-endian samples: 00 00 80 is the most negative 24-bit value, which checks sign
    // extension, and 01 00 00 is 1.
    const uint8_t s24[6] = {0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
    KwAudio_GetMixExFunction(&f2, &p24)(o, s24, 1, 2, &c);
    EXPECT_EQ(o[0], -8388608.0f);
    EXPECT_EQ(o[1], 1.0f);

    // Without an envelope it is the plain mix at unit gain.
    WAVEFORMATEX i16 = Fmt(KWST_PCM16, 2), be = Fmt(KWST_PCM16BE, 2);
    std::vector<int16_t> x = {100, 200}, y = {100, 200};
    const int16_t add[2] = {-50, 30000};
    const double ones[2] = {1.0, 1.0};
    ASSERT_EQ(KwAudio_MixEx(&i16, x.data(), &i16, add, 1, nullptr), S_OK);
    ASSERT_EQ(KwAudio_Mix(&i16, y.data(), &i16, add, 1, ones), S_OK);
    EXPECT_EQ(x, y);
    // An envelope with an integer destination: unit gain, S_FALSE, record untouched.
    tKWASRCOOKED keep = c;
    keep.position = 5;
    // The block is mixed in a second time, so x[0] goes from 50 to 0. S_FALSE therefore still
    // means the samples were mixed.
    ASSERT_EQ(KwAudio_MixEx(&i16, x.data(), &i16, add, 1, &keep), S_FALSE);
    EXPECT_EQ(keep.position, 5);
    EXPECT_EQ(x[0], 0);
    // The same unsupported source format succeeds with zero frames, so the empty block is accepted
    // before the format is looked at.
    EXPECT_EQ(KwAudio_MixEx(&f2, o, &be, add, 1, &keep), E_NOTIMPL);
    EXPECT_EQ(KwAudio_MixEx(&f2, o, &be, add, 0, &keep), S_OK);
    WAVEFORMATEX f1 = Fmt(KWST_FLOAT32, 1);
    EXPECT_EQ(KwAudio_MixEx(&f1, o, &i16, add, 1, &keep), E_INVALIDARG);
    EXPECT_EQ(KwAudio_GetMixExFunction(&i16, &i16), nullptr);
}

TEST(MixEx, ChannelMappedMix) {
    WAVEFORMATEX s2 = Fmt(KWST_FLOAT32, 2), d3 = Fmt(KWST_FLOAT32, 3), s0 = Fmt(KWST_FLOAT32, 0);
    const float src[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const double gains[2] = {0.5, 2.0};
    // The map is indexed by source channel and holds the destination channel; gains also follow
    // the source. For {2, 0} the first frame puts 1 * 0.5 in channel 2 and 2 * 2.0 in channel 0.
    // Entries outside the destination, -1 and 3 here, drop their channel without an error.
    struct Case {
        std::vector<int> map;
        std::vector<float> want;
    } cases[] = {
        {{2, 0}, {4, 0, 0.5f, 8, 0, 1.5f}},
        {{1, 1}, {0, 4.5f, 0, 0, 9.5f, 0}},  // contributions add in source order
        {{-1, 3}, {0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        std::vector<float> dst(6, 0.0f);
        ASSERT_EQ(KwAudio_MixChannels(&d3, dst.data(), &s2, src, 2, c.map.data(), gains), S_OK);
        EXPECT_EQ(dst, c.want);
    }
    // Equal counts ignore even a swapping map.
    std::vector<float> dst(4, 0.0f);
    const int swap[2] = {1, 0};
    ASSERT_EQ(KwAudio_MixChannels(&s2, dst.data(), &s2, src, 2, swap, gains), S_OK);
    EXPECT_EQ(dst, (std::vector<float>{0.5f, 4.0f, 1.5f, 8.0f}));
    EXPECT_EQ(KwAudio_MixChannels(&d3, dst.data(), &s0, src, 2, swap, gains), S_OK);
    WAVEFORMATEX be = Fmt(KWST_PCM16BE, 2);
    EXPECT_EQ(KwAudio_MixChannels(&d3, dst.data(), &be, src, 0, swap, gains), S_OK);
    EXPECT_EQ(KwAudio_MixChannels(&d3, dst.data(), &be, src, 1, swap, gains), E_NOTIMPL);
}

}  // namespace
