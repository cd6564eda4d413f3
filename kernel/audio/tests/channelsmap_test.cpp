// Channel maps, channel-copy and channel-mix kernels, and frame reversal: routing and skips,
// same-buffer cases, bad indexes, wide frames and refused formats.
#include "kernel/audio/channelsmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a format whose block alignment follows from type and channel count, the fields by which
// the tests below pick kernels and lay out frames. The sample rate stays zero, since mapping,
// mixing and reversal here move frames without regard to time.
WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * KwAudio_BytesFromSampleType(t));
    return w;
}

TEST(ChannelMap, CopyChannelsRoutesByMap) {
    WAVEFORMATEX s16 = Fmt(KWST_PCM16, 2), f4 = Fmt(KWST_FLOAT32, 4);
    const int16_t src[4] = {16384, -8192, -16384, 4096};
    struct Case {
        std::vector<int> map;
        std::vector<float> want;
    } cases[] = {
        {{3, -1}, {9, 9, 9, 0.5f, 9, 9, 9, -0.5f}},
        {{0, 0}, {-0.25f, 9, 9, 9, 0.125f, 9, 9, 9}},  // the higher source channel wins
        {{4, 1}, {9, -0.25f, 9, 9, 9, 0.125f, 9, 9}},  // the channel count itself is skipped
    };
    // Entry i of the map names the destination channel for source channel i. In the first row
    // channel 0 goes to channel 3, where 16384 / 32768 = 0.5, and -1 drops channel 1. Destination
    // channels that no entry names keep their 9.
    for (auto& c : cases) {
        std::vector<float> dst(8, 9.0f);
        ASSERT_EQ(KwAudio_CopyChannels(&f4, dst.data(), &s16, src, 2, c.map.data()), S_OK);
        EXPECT_EQ(dst, c.want);
    }
    std::vector<float> keep(8, 9.0f);
    const int map[2] = {0, 1};
    EXPECT_EQ(KwAudio_CopyChannels(&f4, keep.data(), &s16, src, 0, map), S_OK);
    EXPECT_EQ(keep[0], 9.0f);
    WAVEFORMATEX be32 = Fmt(KWST_PCM32BE, 2), be16 = Fmt(KWST_PCM16BE, 2), be4 = Fmt(KWST_PCM16BE, 4);
    // The big-endian 32-bit to 16-bit pair has no conversion kernel, so even the plain copy is
    // refused.
    EXPECT_EQ(KwAudio_CopyChannels(&be16, keep.data(), &be32, src, 1, map), E_NOTIMPL);  // equal counts: plain copy
    EXPECT_EQ(KwAudio_CopyChannels(&be4, keep.data(), &s16, src, 1, map), E_NOTIMPL);
    EXPECT_EQ(keep[0], 9.0f);
}

TEST(ChannelMap, SameBufferCases) {
    WAVEFORMATEX mono = Fmt(KWST_PCM16, 1), stereo = Fmt(KWST_PCM16, 2);
    std::vector<int16_t> buf = {1, 2, 3, 4, 5, 6};
    // The formats select the kernel by sample type; the channel counts are passed again on each
    // call, so this one function both widens and narrows below.
    KWAUDIOCOPYCHANNELSFUNC fn = KwAudio_GetCopyChannelsFunction(&stereo, &mono);
    fn(buf.data(), 2, 0, buf.data(), 1, 0, 3);  // in-place widening is left alone
    EXPECT_EQ(buf, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    fn(buf.data(), 1, 0, buf.data(), 2, 0, 3);  // narrowing packs the left channel to the front
    EXPECT_EQ(buf, (std::vector<int16_t>{1, 3, 5, 4, 5, 6}));
    // Indexes outside the layouts do nothing.
    fn(buf.data(), 2, 2, buf.data() + 1, 1, 0, 2);
    // The source starts one sample later than the destination, so these calls are not the
    // same-buffer case and it is the index check that stops them: 2 and -1 for a stereo
    // destination, 1 for a mono source.
    fn(buf.data(), 2, -1, buf.data() + 1, 1, 0, 2);
    fn(buf.data(), 2, 0, buf.data() + 1, 1, 1, 2);
    EXPECT_EQ(buf, (std::vector<int16_t>{1, 3, 5, 4, 5, 6}));
}

TEST(ChannelMap, MixChannelKernels) {
    WAVEFORMATEX s16 = Fmt(KWST_PCM16, 1), s8 = Fmt(KWST_PCM8S, 1), u8 = Fmt(KWST_PCM8, 1), f64 = Fmt(KWST_FLOAT64, 1);
    int16_t d16 = 100, s = 16384;
    KwAudio_GetMixChannelsFunction(&s16, &s16)(&d16, 1, 0, &s, 1, 0, 1, 0.5);
    // 100 + 16384 x 0.5 = 8292.
    EXPECT_EQ(d16, 8292);
    int8_t d8 = 10;
    int16_t m1 = -1;
    KwAudio_GetMixChannelsFunction(&s8, &s16)(&d8, 1, 0, &m1, 1, 0, 1, 1.0);
    // The 16-bit -1 is worth -1/256 of an 8-bit step, so the mix is just below 10 and truncates to
    // 9.
    EXPECT_EQ(d8, 9);
    uint8_t b = 0x00, db = 0x80;
    double dd = 0.0;
    KwAudio_GetMixChannelsFunction(&f64, &u8)(&dd, 1, 0, &b, 1, 0, 1, 1.0);
    // Unsigned 0x00 is negative full scale. Mixed into 0x80, which is silence, it gives 0x00
    // again.
    EXPECT_EQ(dd, -1.0);
    KwAudio_GetMixChannelsFunction(&u8, &u8)(&db, 1, 0, &b, 1, 0, 1, 1.0);
    EXPECT_EQ(db, 0x00);
    // 16-bit into itself mixes (doubles), 8-bit into itself is left alone.
    int16_t self = 1000;
    KwAudio_GetMixChannelsFunction(&s16, &s16)(&self, 1, 0, &self, 1, 0, 1, 1.0);
    EXPECT_EQ(self, 2000);
    uint8_t selfb = 0x90;
    KwAudio_GetMixChannelsFunction(&u8, &u8)(&selfb, 1, 0, &selfb, 1, 0, 1, 1.0);
    EXPECT_EQ(selfb, 0x90);
    WAVEFORMATEX be = Fmt(KWST_PCM24BE, 1);
    // A big-endian type on either side yields no kernel, so callers have to test the pointer
    // before they call it.
    EXPECT_EQ(KwAudio_GetMixChannelsFunction(&be, &s16), nullptr);
    EXPECT_EQ(KwAudio_GetCopyChannelsFunction(&s16, &be), nullptr);
}

TEST(ChannelMap, ReverseFrames) {
    WAVEFORMATEX s16 = Fmt(KWST_PCM16, 1);
    std::vector<int16_t> five = {1, 2, 3, 4, 5};
    ASSERT_EQ(KwAudio_Reverse(&s16, five.data(), &s16, five.data(), 5, 1.0f), S_OK);
    EXPECT_EQ(five, (std::vector<int16_t>{5, 4, 3, 2, 1}));
    std::vector<int16_t> one = {7};
    ASSERT_EQ(KwAudio_Reverse(&s16, one.data(), &s16, one.data(), 1, 1.0f), S_OK);
    EXPECT_EQ(one[0], 7);
    // Null buffers are accepted when there are no frames.
    EXPECT_EQ(KwAudio_Reverse(&s16, nullptr, &s16, nullptr, 0, 1.0f), S_OK);
    std::vector<int16_t> half = {100, -100, 7};
    ASSERT_EQ(KwAudio_Reverse(&s16, half.data(), &s16, half.data(), 3, 0.5f), S_OK);
    // The middle frame keeps its place but must still receive the gain. The 7 becomes 3.5 and
    // truncates to 3.
    EXPECT_EQ(half, (std::vector<int16_t>{3, -50, 50}));

    // Frames of 16 bytes and frames far wider than 256 bytes (40 doubles) move whole.
    for (WORD ch : {WORD(2), WORD(40)}) {
        WAVEFORMATEX f = Fmt(KWST_FLOAT64, ch);
        std::vector<double> src(size_t(ch) * 3), dst(src.size());
        for (size_t i = 0; i < src.size(); ++i) src[i] = double(i);
        ASSERT_EQ(KwAudio_Reverse(&f, dst.data(), &f, src.data(), 3, 1.0f), S_OK);
        // Frame fr comes from frame 2 - fr, while the channels inside a frame keep their order.
        for (int fr = 0; fr < 3; ++fr)
            for (int c = 0; c < ch; ++c) ASSERT_EQ(dst[fr * ch + c], src[(2 - fr) * ch + c]) << ch;
    }
    WAVEFORMATEX be32 = Fmt(KWST_PCM32BE, 1), be16 = Fmt(KWST_PCM16BE, 1);
    int16_t keep[2] = {1, 2};
    int32_t s32[2] = {3, 4};
    EXPECT_EQ(KwAudio_Reverse(&be16, keep, &be32, s32, 2, 1.0f), E_NOTIMPL);
    EXPECT_EQ(keep[0], 1);
    WAVEFORMATEX none = Fmt(KWST_PCM16, 0);
    EXPECT_EQ(KwAudio_Reverse(&none, keep, &none, keep, 2, 1.0f), E_INVALIDARG);
}

}  // namespace
