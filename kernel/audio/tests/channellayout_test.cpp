// Channel layout edits: folds by sum and average with their truncation and clamping, spreads in
// place, channel-to-all copies, extraction, per-frame averages, the in-place copy, mute and
// swap, and the refusals (bad channel changes, zero channels, indexes beyond the last channel).
#include "kernel/audio/channellayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Derives every size field from the sample type and channel count, so the descriptor agrees with
// itself: three channels of KWST_PCM24 give a block alignment of 9 bytes. The tests pass these
// descriptors to the layout functions, and those that need a faulty one overwrite a single field
// afterwards, which leaves that field as the only cause of the refusal.
WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * KwAudio_BytesFromSampleType(t));
    return w;
}

using ChangeFn = HRESULT (*)(void*, int, const void*, const WAVEFORMATEX*, int);

TEST(ChannelChange, FoldsStereo16ToMonoBySumAndAverage) {
    struct Case {
        int16_t l, r, sum, avg;
    };
    // The third row shows that the average comes from the wide sum: -30000 + -30000 = -60000
    // clamps to -32768 as a sum but halves to -30000. Averaging the already clamped sum would give
    // -16384.
    const Case cases[] = {
        {20000, 20000, 32767, 20000},  // the sum clamps, the average does not
        {-1, -2, -3, -1},              // -1.5 truncates toward zero
        {-30000, -30000, -32768, -30000},
        {100, -100, 0, 0},
    };
    const WAVEFORMATEX f = Fmt(KWST_PCM16, 2);
    for (const Case& c : cases) {
        const int16_t src[2] = {c.l, c.r};
        // Starts at a value that no row expects as a sum, so a first call that returned S_OK
        // without writing would fail the comparison.
        int16_t out = 123;
        ASSERT_EQ(KwAudio_ChannelChange(&out, 1, src, &f, 1), S_OK);
        EXPECT_EQ(out, c.sum) << c.l << " " << c.r;
        ASSERT_EQ(KwAudio_ChannelChangeAvg(&out, 1, src, &f, 1), S_OK);
        EXPECT_EQ(out, c.avg) << c.l << " " << c.r;
    }
}

TEST(ChannelChange, FoldsEveryTypeItServes) {
    // Three channels of each type folded to mono by the average, in place.
    struct Case {
        KWSAMPLETYPE type;
        std::vector<uint8_t> frame;  // three samples as stored
        std::vector<uint8_t> avg;    // one sample as stored
    };
    const Case cases[] = {
        {KWST_PCM8, {0x7F, 0x7E, 0x80}, {0x7F}},  // (-256 - 512 + 0) / 3 = -256 -> -1 -> 0x7F
        {KWST_PCM8S, {0x10, 0x20, 0x30}, {0x20}},
        {KWST_PCM16BE, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}, {0x02, 0x00}},
        {KWST_PCM24, {0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00, 0x30}, {0x00, 0x00, 0x20}},
        {KWST_PCM24BE, {0x10, 0x00, 0x00, 0x20, 0x00, 0x00, 0x30, 0x00, 0x00}, {0x20, 0x00, 0x00}},
        {KWST_PCM32, {0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30}, {0, 0, 0, 0x20}},
        {KWST_PCM32BE, {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0}, {0x20, 0, 0, 0}},
    };
    // The fold needs a writable block because source and destination are the same memory, so each
    // case works on a copy of its frame.
    for (const Case& c : cases) {
        const WAVEFORMATEX f = Fmt(c.type, 3);
        std::vector<uint8_t> buf = c.frame;
        ASSERT_EQ(KwAudio_ChannelChangeAvg(buf.data(), 1, buf.data(), &f, 1), S_OK) << c.type;
        // Compares just the leading bytes: the mono sample lands at the start of the block, and
        // what is left of the three-sample frame behind it is not checked.
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.avg.size()), c.avg) << c.type;
    }
    // Floats are summed as they are.
    const WAVEFORMATEX ff = Fmt(KWST_FLOAT32, 2), fd = Fmt(KWST_FLOAT64, 2);
    // 0.75 + 0.5 = 1.25 lies above full scale and must come back unclamped. These fractions are
    // exact in binary, so comparing with equality is sound.
    const float fs[2] = {0.75f, 0.5f};
    float fo = 0;
    ASSERT_EQ(KwAudio_ChannelChange(&fo, 1, fs, &ff, 1), S_OK);
    EXPECT_EQ(fo, 1.25f);
    // The average path for doubles: (0.75 - 0.25) / 2 = 0.25.
    const double ds[2] = {0.75, -0.25};
    double dout = 0;
    ASSERT_EQ(KwAudio_ChannelChangeAvg(&dout, 1, ds, &fd, 1), S_OK);
    EXPECT_EQ(dout, 0.25);
}

TEST(ChannelChange, AveragesUnsigned8InIntegers) {
    const WAVEFORMATEX f = Fmt(KWST_PCM8, 2);
    const uint8_t src[2] = {0x7F, 0x7E};
    uint8_t out = 0;
    ASSERT_EQ(KwAudio_ChannelChangeAvg(&out, 1, src, &f, 1), S_OK);
    // 0x7F and 0x7E stand for -1 and -2 around the midpoint 0x80, thus -256 and -512 on the 16-bit
    // scale. Their mean -384 is -1.5 steps of 256, and the shift rounds that down to -2, stored as
    // 0x7E; truncation would have given 0x7F.
    EXPECT_EQ(out, 0x7E);  // -384 on the 16-bit scale shifts down to -2
}

TEST(ChannelChange, FoldsInPlaceOverManyFrames) {
    const WAVEFORMATEX f = Fmt(KWST_PCM16, 2);
    std::vector<int16_t> buf(200);
    // Frame i holds i and 3i, so its sum is 4i, at most 396, and never clamps. The fold writes
    // sample i while it reads samples 2i and 2i + 1, so a walk from the first frame does not
    // overwrite input it still needs.
    for (int i = 0; i < 100; ++i) buf[2 * i] = int16_t(i), buf[2 * i + 1] = int16_t(3 * i);
    ASSERT_EQ(KwAudio_ChannelChange(buf.data(), 1, buf.data(), &f, 100), S_OK);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], 4 * i) << i;
}

TEST(ChannelChange, SpreadsMonoInPlaceAndCopiesEqualCounts) {
    const WAVEFORMATEX f = Fmt(KWST_PCM24, 1);
    // Sized for the result, 4 frames of 6 channels of 3 bytes; the mono source fills just the
    // first 12 bytes. The filler 0xEE differs from every byte expected later, so an unwritten
    // sample shows.
    std::vector<uint8_t> buf(3 * 6 * 4, 0xEE);
    // The low byte carries the frame number. The first output frame is 18 bytes long and covers
    // the whole 12-byte source, so spreading from the front would lose frames 1 to 3 and their
    // numbers would come out wrong.
    for (int i = 0; i < 4; ++i) buf[3 * i] = uint8_t(i + 1), buf[3 * i + 1] = 0x20, buf[3 * i + 2] = 0x80;
    ASSERT_EQ(KwAudio_ChannelChange(buf.data(), 6, buf.data(), &f, 4), S_OK);
    for (int fr = 0; fr < 4; ++fr)
        for (int c = 0; c < 6; ++c) {
            const uint8_t* p = &buf[3 * (6 * fr + c)];
            EXPECT_EQ(p[0], fr + 1);
            EXPECT_EQ(p[1], 0x20);
            EXPECT_EQ(p[2], 0x80);
        }
    const WAVEFORMATEX s = Fmt(KWST_PCM16, 2);
    const int16_t src[4] = {1, -2, 3, -4};
    int16_t dst[4] = {};
    // With equal channel counts even the averaging entry point copies: the stereo pair 1, -2 must
    // stay as it is and not be merged.
    ASSERT_EQ(KwAudio_ChannelChangeAvg(dst, 2, src, &s, 2), S_OK);
    EXPECT_EQ(std::memcmp(dst, src, sizeof src), 0);
}

TEST(ChannelChange, RefusesWhatItCannotDo) {
    struct Case {
        KWSAMPLETYPE type;
        WORD from;
        int to;
        HRESULT want;
    };
    // E_FAIL marks counts that are valid in themselves but form an unsupported change, or a type
    // that is not folded (KWST_PCM24IN32 to mono). E_INVALIDARG marks a source count of zero or a
    // target count below one.
    const Case cases[] = {
        {KWST_PCM16, 2, 3, E_FAIL},       {KWST_PCM16, 6, 2, E_FAIL},       {KWST_PCM24IN32, 2, 1, E_FAIL},
        {KWST_PCM16, 0, 1, E_INVALIDARG}, {KWST_PCM16, 2, 0, E_INVALIDARG}, {KWST_PCM16, 2, -1, E_INVALIDARG},
    };
    for (ChangeFn fn : {KwAudio_ChannelChange, KwAudio_ChannelChangeAvg}) {
        for (const Case& c : cases) {
            WAVEFORMATEX f = Fmt(c.type, c.from);
            int32_t buf[16];
            // One patterned buffer serves as source and destination, so finding the pattern intact
            // afterwards proves that the refusal came before any write.
            std::memset(buf, 0x5A, sizeof buf);
            EXPECT_EQ(fn(buf, c.to, buf, &f, 2), c.want) << c.type << " " << c.from << "->" << c.to;
            for (int32_t v : buf) ASSERT_EQ(uint32_t(v), 0x5A5A5A5Au);
        }
    }
    // A block alignment that disagrees with the sample width would read past the block.
    WAVEFORMATEX bad = Fmt(KWST_PCM16, 2);
    // Two 16-bit channels need 4 bytes per frame, and Fmt had set that.
    bad.nBlockAlign = 2;
    int16_t b[4] = {};
    EXPECT_EQ(KwAudio_ChannelChange(b, 1, b, &bad, 2), E_INVALIDARG);
    // A bad layout still beats the zero-frame shortcut; a good one returns 0 for no frames.
    const WAVEFORMATEX good = Fmt(KWST_PCM16, 2);
    EXPECT_EQ(KwAudio_ChannelChange(b, 1, b, &good, 0), S_OK);
    EXPECT_EQ(KwAudio_ChannelChange(b, 3, b, &good, 0), E_FAIL);
}

TEST(ChannelLayout, CopiesOneChannelToEveryChannel) {
    const WAVEFORMATEX s = Fmt(KWST_PCM16, 2), d = Fmt(KWST_PCM16, 4);
    const int16_t src[6] = {1, 2, 3, 4, 5, 6};
    int16_t dst[12] = {};
    // The source channel index counts from zero, so 1 picks the second sample of each stereo
    // frame: 2, 4 and 6.
    ASSERT_EQ(KwAudio_CopyChannelToMultiMono(dst, &d, src, &s, 1, 3), S_OK);
    const int16_t want[12] = {2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6};
    EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
    // Widening in place: the frames are walked from the last.
    int16_t buf[12] = {1, 2, 3, 4, 5, 6};
    // Walking forward, frame 0 would fill samples 0 to 3 and destroy the 4 at sample 3 before
    // frame 1 reads it.
    ASSERT_EQ(KwAudio_CopyChannelToMultiMono(buf, &d, buf, &s, 1, 3), S_OK);
    EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
    // Narrowing in place from the first frame.
    const WAVEFORMATEX mono = Fmt(KWST_PCM16, 1);
    int16_t n[6] = {1, 2, 3, 4, 5, 6};
    // Frame i is read at sample 2i and written at sample i, so here the forward walk is the one
    // that keeps unread input intact.
    ASSERT_EQ(KwAudio_CopyChannelToMultiMono(n, &mono, n, &s, 0, 3), S_OK);
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(n[1], 3);
    EXPECT_EQ(n[2], 5);

    const WAVEFORMATEX u8 = Fmt(KWST_PCM8, 2), none{};
    // The sample types of both sides must match, as this call copies and does not convert. Two
    // empty formats match each other but are still refused, and index 2 is the first one beyond a
    // stereo source.
    EXPECT_EQ(KwAudio_CopyChannelToMultiMono(dst, &u8, src, &s, 0, 3), E_INVALIDARG);
    EXPECT_EQ(KwAudio_CopyChannelToMultiMono(dst, &none, src, &none, 0, 3), E_INVALIDARG);
    EXPECT_EQ(KwAudio_CopyChannelToMultiMono(dst, &d, src, &s, 2, 3), E_INVALIDARG);
}

TEST(ChannelLayout, ExtractsOneChannelBitForBit) {
    const WAVEFORMATEX f = Fmt(KWST_FLOAT32, 2);
    // The second channel holds a NaN with a payload bit, negative zero and 1.0. They are kept and
    // compared as integers, because a NaN never equals itself and -0.0 equals 0.0, so a float
    // comparison could not prove a bit-exact copy.
    uint32_t src[6] = {0x11111111, 0x7FC00001, 0x22222222, 0x80000000, 0x33333333, 0x3F800000};
    uint32_t dst[3] = {};
    ASSERT_EQ(KwAudio_ExtractChannel(dst, 1, src, &f, 3), S_OK);
    EXPECT_EQ(dst[0], 0x7FC00001u);
    EXPECT_EQ(dst[1], 0x80000000u);
    EXPECT_EQ(dst[2], 0x3F800000u);
    // A mono source is a plain copy, whatever its type.
    const WAVEFORMATEX be = Fmt(KWST_PCM16BE, 1);
    const uint8_t bs[4] = {1, 2, 3, 4};
    uint8_t bd[4] = {};
    ASSERT_EQ(KwAudio_ExtractChannel(bd, 0, bs, &be, 2), S_OK);
    EXPECT_EQ(std::memcmp(bd, bs, 4), 0);
    const WAVEFORMATEX be2 = Fmt(KWST_PCM16BE, 2);
    // The same big-endian type that copies as mono is refused once a channel has to be picked out
    // of two. The mono copy still checks its index, as the last refusal below shows.
    EXPECT_EQ(KwAudio_ExtractChannel(bd, 0, bs, &be2, 1), E_FAIL);
    EXPECT_EQ(KwAudio_ExtractChannel(dst, 2, src, &f, 3), E_INVALIDARG);
    EXPECT_EQ(KwAudio_ExtractChannel(bd, 1, bs, &be, 2), E_INVALIDARG);
}

TEST(ChannelLayout, AveragesEveryFrame) {
    struct Case {
        KWSAMPLETYPE type;
        std::vector<uint8_t> frame, want;  // two channels as stored, before and after
    };
    // The average is written to both channels. For the signed types -1 + -2 = -3 halves to -1,
    // truncated toward zero, where a shift would give -2. The last row averages the largest 32-bit
    // value with itself and must return it exactly, so the sum needs more than 32 bits and no low
    // bit may be lost.
    const Case cases[] = {
        {KWST_PCM8, {0x00, 0x01}, {0x00, 0x00}},                           // raw bytes, rounded down
        {KWST_PCM16, {0xFF, 0xFF, 0xFE, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},  // (-1 + -2) / 2 = -1
        {KWST_PCM24, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {KWST_PCM32, {0, 0, 0, 0x40, 0, 0, 0, 0x40}, {0, 0, 0, 0x40, 0, 0, 0, 0x40}},  // no overflow
        {KWST_PCM32,
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F},
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX f = Fmt(c.type, 2);
        std::vector<uint8_t> buf = c.frame;
        ASSERT_EQ(KwAudio_MonoChannel(buf.data(), buf.data(), &f, 1), S_OK) << c.type;
        EXPECT_EQ(buf, c.want) << c.type;
    }
    const WAVEFORMATEX ff = Fmt(KWST_FLOAT32, 3);
    const float src[3] = {1.0f, 0.5f, 0.0f};
    float dst[3] = {};
    ASSERT_EQ(KwAudio_MonoChannel(dst, src, &ff, 1), S_OK);
    for (float v : dst) EXPECT_EQ(v, 0.5f);
    const WAVEFORMATEX d64 = Fmt(KWST_FLOAT64, 2);
    double dd[2] = {};
    // Doubles are accepted by the channel change calls but refused here.
    EXPECT_EQ(KwAudio_MonoChannel(dd, dd, &d64, 1), E_FAIL);
}

TEST(ChannelLayout, EditsChannelsInPlace) {
    const WAVEFORMATEX u8 = Fmt(KWST_PCM8, 2);
    uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(KwAudio_MuteChannel(b, &u8, 1, 3), S_OK);
    // Silence for unsigned 8-bit samples is the midpoint 0x80, whereas the 16-bit mute further
    // down writes 0.
    const uint8_t muted[6] = {1, 0x80, 3, 0x80, 5, 0x80};
    EXPECT_EQ(std::memcmp(b, muted, 6), 0);

    const WAVEFORMATEX q = Fmt(KWST_PCM16, 4);
    int16_t s[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // On four channels just the first two trade places; samples 3, 4 and 7, 8 stay. The edits that
    // follow work on the buffer this call leaves, so their order determines the expected arrays.
    ASSERT_EQ(KwAudio_SwapStereoChannels(s, &q, 2), S_OK);
    const int16_t swapped[8] = {2, 1, 3, 4, 6, 5, 7, 8};
    EXPECT_EQ(std::memcmp(s, swapped, sizeof s), 0);
    // The source index comes before the destination index: channel 3, holding 4 and 8, replaces
    // channel 0.
    ASSERT_EQ(KwAudio_CopyChannelToChannel(s, &q, 3, 0, 2), S_OK);
    const int16_t copied[8] = {4, 1, 3, 4, 8, 5, 7, 8};
    EXPECT_EQ(std::memcmp(s, copied, sizeof s), 0);
    ASSERT_EQ(KwAudio_MuteChannel(s, &q, 2, 2), S_OK);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[6], 0);

    // Mono: nothing to do; unsupported types and bad indexes are refused untouched.
    const WAVEFORMATEX m = Fmt(KWST_PCM16, 1);
    int16_t one[2] = {7, 8};
    EXPECT_EQ(KwAudio_SwapStereoChannels(one, &m, 2), S_OK);
    // Muting the single channel of a mono block succeeds but leaves the sample at 7. That shortcut
    // does not hide a bad index, since index 1 on the same format is refused below.
    EXPECT_EQ(KwAudio_MuteChannel(one, &m, 0, 2), S_OK);
    EXPECT_EQ(one[0], 7);
    const WAVEFORMATEX d64 = Fmt(KWST_FLOAT64, 2);
    double dd[2] = {1, 2};
    EXPECT_EQ(KwAudio_SwapStereoChannels(dd, &d64, 1), E_FAIL);
    EXPECT_EQ(KwAudio_MuteChannel(s, &q, 4, 2), E_INVALIDARG);
    EXPECT_EQ(KwAudio_CopyChannelToChannel(s, &q, 0, 9, 2), E_INVALIDARG);
    EXPECT_EQ(KwAudio_MuteChannel(one, &m, 1, 2), E_INVALIDARG);
    WAVEFORMATEX zero = Fmt(KWST_PCM16, 2);
    // The other fields stay valid, so the zero channel count alone must cause these refusals.
    zero.nChannels = 0;
    EXPECT_EQ(KwAudio_SwapStereoChannels(s, &zero, 2), E_INVALIDARG);
    EXPECT_EQ(KwAudio_MonoChannel(s, s, &zero, 2), E_INVALIDARG);
    EXPECT_EQ(KwAudio_ExtractChannel(s, 0, s, &zero, 2), E_INVALIDARG);
    // The value 4 was left by the channel copy above, so finding it here shows that the refused
    // calls did not touch the buffer.
    EXPECT_EQ(s[0], 4);
    EXPECT_EQ(dd[0], 1.0);
}

}  // namespace
