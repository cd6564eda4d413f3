// Sample type mapping and format helpers: the decision tables, record repair, comparison
// and the silence fills, including records that must be refused.
#include "kernel/audio/sampletype.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the wave-format helpers against tables of literal expected results. Wfx builds a 44.1 kHz
// record whose derived fields follow from its arguments, Ext wraps one in an extensible record,
// and the tests then spoil single fields to reach the branch they want. They move from classifying
// a record, through queries by type, repair and comparison, to the silence fills, whose buffers
// are prefilled so that stray writes show. Each test builds its own records and buffers, so no
// state passes between them.
WAVEFORMATEX Wfx(WORD tag, WORD channels, WORD bits) {
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = 44100;
    w.wBitsPerSample = bits;
    // The division drops any remainder: 2 channels of 20 bits give 40 / 8 = 5. The cast keeps 16
    // bits, so 32768 channels of 16 bits store 0.
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    return w;
}

// cbSize has to announce the extra bytes or the sub-format is ignored. The valid count is stored
// without a check against bits, so odd pairs such as 8/3 can be built.
WAVEFORMATEXTENSIBLE Ext(WORD bits, WORD valid, const GUID& sub) {
    WAVEFORMATEXTENSIBLE e{};
    e.Format = Wfx(WAVE_FORMAT_EXTENSIBLE, 2, bits);
    e.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    e.Samples.wValidBitsPerSample = valid;
    e.SubFormat = sub;
    return e;
}

// A width that a tag does not support must give KWST_NONE, not the nearest type: tag 1 refuses 20
// bits. Tag 0xFE00 maps both 24 and 32 bits to one type, so its wBitsPerSample does not tell the
// container size.
TEST(SampleType, MapsEveryTagAndWidth) {
    struct Case {
        WORD tag;
        WORD bits;
        KWSAMPLETYPE want;
    } cases[] = {
        {1, 8, KWST_PCM8},          {1, 16, KWST_PCM16},        {1, 24, KWST_PCM24},
        {1, 32, KWST_PCM32},        {1, 64, KWST_NONE},         {1, 20, KWST_NONE},
        {0xFE01, 8, KWST_PCM8S},    {0xFE01, 16, KWST_PCM16},   {0xFE01, 24, KWST_PCM24},
        {0xFE01, 32, KWST_PCM32},   {3, 32, KWST_FLOAT32},      {3, 64, KWST_FLOAT64},
        {3, 16, KWST_NONE},         {0xFE00, 24, KWST_PCM24IN32}, {0xFE00, 32, KWST_PCM24IN32},
        {0xFE00, 16, KWST_NONE},    {0xFE02, 8, KWST_PCM8},     {0xFE02, 16, KWST_PCM16BE},
        {0xFE02, 24, KWST_PCM24BE}, {0xFE02, 32, KWST_PCM32BE}, {0xFE02, 64, KWST_NONE},
        {2, 16, KWST_NONE},         {0, 16, KWST_NONE},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX w = Wfx(c.tag, 2, c.bits);
        EXPECT_EQ(KwAudio_GetSampleType(&w), c.want) << std::hex << c.tag << " " << std::dec << c.bits;
    }
}

// The valid-bit count matters at 32 bits alone: 16/12 and 24/20 map by width, while 32/20 is
// refused and 32/24 accepted. A float sub-format is refused here even though plain tag 3 with 32
// bits is accepted.
TEST(SampleType, ExtensibleNeedsPcmSubFormatAndValidBitsOnlyFor32) {
    struct Case {
        WORD bits, valid;
        bool pcm;
        KWSAMPLETYPE want;
    } cases[] = {
        {8, 3, true, KWST_PCM8},    {16, 12, true, KWST_PCM16},   {24, 20, true, KWST_PCM24},
        {32, 24, true, KWST_PCM32}, {32, 32, true, KWST_PCM32},   {32, 20, true, KWST_NONE},
        {32, 32, false, KWST_NONE}, {16, 16, false, KWST_NONE},   {64, 64, true, KWST_NONE},
    };
    for (const auto& c : cases) {
        auto e = Ext(c.bits, c.valid, c.pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        EXPECT_EQ(KwAudio_GetSampleType(&e.Format), c.want) << c.bits << "/" << c.valid;
    }
    // A record too short to hold the sub-format is not read past its end.
    auto e = Ext(16, 16, KSDATAFORMAT_SUBTYPE_PCM);
    // The sub-format is still in memory as valid PCM, so the refusal has to come from cbSize.
    e.Format.cbSize = 0;
    EXPECT_EQ(KwAudio_GetSampleType(&e.Format), KWST_NONE);
}

// The type numbers are written as literals, so renumbering the enum fails these rows. Values that
// name no listed type, such as 20 and -1, must answer 0 to the three queries.
TEST(SampleType, TypeQueries) {
    struct Case {
        int type;
        DWORD tag, bits, bytes;
    } cases[] = {
        {16, 1, 8, 1},       {17, 1, 16, 2},      {18, 1, 24, 3},      {19, 1, 32, 4},
        {32, 3, 32, 4},      {33, 3, 64, 8},      {48, 0xFE00, 32, 4}, {49, 0xFE01, 8, 1},
        {64, 0xFE02, 16, 2}, {65, 0xFE02, 24, 3}, {66, 0xFE02, 32, 4}, {0, 0, 0, 0},
        {20, 0, 0, 0},       {-1, 0, 0, 0},       {67, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = static_cast<KWSAMPLETYPE>(c.type);
        EXPECT_EQ(KwAudio_FormatTagFromSampleType(t), c.tag) << c.type;
        EXPECT_EQ(KwAudio_BitsFromSampleType(t), c.bits) << c.type;
        EXPECT_EQ(KwAudio_BytesFromSampleType(t), c.bytes) << c.type;
    }
}

TEST(SampleType, FixBadWfxRepairsOnlyPcm) {
    // Twenty bits are rounded up to whole bytes, 24, and the frame becomes 2 * 24 / 8 = 6 bytes.
    WAVEFORMATEX w = Wfx(1, 2, 20);
    w.nBlockAlign = 5;
    w.cbSize = 7;
    const DWORD avg = w.nAvgBytesPerSec;
    EXPECT_EQ(KwAudio_GetSampleType(&w), KWST_NONE);
    EXPECT_NE(KwAudio_FixBadWfx(&w), 0);
    EXPECT_EQ(KwAudio_GetSampleType(&w), KWST_PCM24);
    EXPECT_EQ(w.nBlockAlign, 6);
    // The rate stays at 44100 * 5 = 220500 although a 6-byte frame needs 264600, so a caller that
    // relies on it must recompute it.
    EXPECT_EQ(w.nAvgBytesPerSec, avg);
    EXPECT_EQ(w.cbSize, 7);

    WAVEFORMATEX good = Wfx(1, 2, 16);
    EXPECT_EQ(KwAudio_FixBadWfx(&good), 0);
    WAVEFORMATEX wrongAlign = Wfx(1, 2, 16);
    wrongAlign.nBlockAlign = 3;
    EXPECT_NE(KwAudio_FixBadWfx(&wrongAlign), 0);
    EXPECT_EQ(wrongAlign.nBlockAlign, 4);
    // A return of 0 does not prove that the fields agree: a float record with a wrong alignment is
    // passed over unchanged.
    WAVEFORMATEX flt = Wfx(3, 2, 32);
    flt.nBlockAlign = 3;
    EXPECT_EQ(KwAudio_FixBadWfx(&flt), 0);
    EXPECT_EQ(flt.nBlockAlign, 3);
    // A frame of 65,536 bytes (16-bit samples, 32,768 channels) wraps to 0 in the 16-bit
    // field: no repair can store it, so the record is reported bad and left as it is.
    WAVEFORMATEX wrapped = Wfx(1, 32768, 16);
    ASSERT_EQ(wrapped.nBlockAlign, 0);
    EXPECT_NE(KwAudio_FixBadWfx(&wrapped), 0);
    EXPECT_EQ(wrapped.nBlockAlign, 0);
    EXPECT_EQ(wrapped.nChannels, 32768);
}

TEST(SampleType, IsEqualFormatIgnoresAlignment) {
    WAVEFORMATEX a = Wfx(1, 2, 16), b = Wfx(1, 2, 16);
    // The derived fields differ widely here, 9 against 4 and 1 against 176400, and the formats
    // still compare equal.
    b.nBlockAlign = 9;
    b.nAvgBytesPerSec = 1;
    EXPECT_EQ(KwAudio_IsEqualFormat(&a, &b), 1);
    b = a;
    b.nSamplesPerSec = 48000;
    EXPECT_EQ(KwAudio_IsEqualFormat(&a, &b), 0);
    b = a;
    // Tags 1 and 0xFE01 both map to KWST_PCM16 at 16 bits, yet the comparison goes by tag and
    // calls them different.
    b.wFormatTag = 0xFE01;
    EXPECT_EQ(KwAudio_IsEqualFormat(&a, &b), 0);
}

// Unsigned 8-bit silence is 0x80; the other accepted rows use zero bytes. For the refused tag 2
// the expected value is the prefill itself, so a failure must write nothing.
TEST(SampleType, FillSilenceWritesTheFormatsSilence) {
    struct Case {
        WORD tag, bits;
        HRESULT hr;
        BYTE value;
    } cases[] = {
        {1, 8, S_OK, 0x80},      {1, 16, S_OK, 0},       {0xFE02, 8, S_OK, 0x80}, {0xFE02, 16, S_OK, 0},
        {3, 32, S_OK, 0},        {0xFE00, 32, S_OK, 0},  {0xFE01, 8, S_OK, 0},    {2, 16, E_FAIL, 0xEE},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX w = Wfx(c.tag, 2, c.bits);
        // Five frames plus 3 guard bytes: 8-bit stereo gives 13 bytes, of which the loop checks
        // the first 10.
        std::vector<BYTE> buf(w.nBlockAlign * 5 + 3, 0xEE);
        EXPECT_EQ(KwAudio_FillSilence(&w, buf.data(), 5), c.hr);
        for (size_t i = 0; i < buf.size() - 3; ++i) ASSERT_EQ(buf[i], c.value) << c.tag << " " << i;
        EXPECT_EQ(buf.back(), 0xEE);
    }
    // Zero frames succeed even with a null buffer and a tag that fails with E_FAIL above.
    WAVEFORMATEX bad = Wfx(2, 2, 16);
    EXPECT_EQ(KwAudio_FillSilence(&bad, nullptr, 0), S_OK);

    auto pcm8 = Ext(8, 8, KSDATAFORMAT_SUBTYPE_PCM);
    BYTE b[4] = {1, 1, 1, 1};
    EXPECT_EQ(KwAudio_FillSilence(&pcm8.Format, b, 2), S_OK);
    EXPECT_EQ(b[3], 0x80);
    // The fill accepts the float sub-format that KwAudio_GetSampleType refuses, so a record
    // without a sample type may still be fillable.
    auto flt = Ext(32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    float f[2] = {1, 1};
    EXPECT_EQ(KwAudio_FillSilence(&flt.Format, f, 1), S_OK);
    EXPECT_EQ(f[1], 0.0f);
    // This GUID differs from the standard PCM and float sub-formats in its first number alone.
    auto other = Ext(32, 32, GUID{7, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}});
    EXPECT_EQ(KwAudio_FillSilence(&other.Format, f, 1), E_FAIL);
}

TEST(SampleType, FillSilenceChannelTouchesOneChannel) {
    WAVEFORMATEX mono = Wfx(1, 1, 8);
    BYTE m[4] = {1, 2, 3, 4};
    EXPECT_EQ(KwAudio_FillSilenceChannel(&mono, m, 0, 4), S_OK);
    for (BYTE v : m) EXPECT_EQ(v, 0x80);

    WAVEFORMATEX st = Wfx(1, 2, 8);
    BYTE s[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KwAudio_FillSilenceChannel(&st, s, 1, 3), S_OK);
    EXPECT_EQ((std::vector<BYTE>(s, s + 6)), (std::vector<BYTE>{1, 0x80, 3, 0x80, 5, 0x80}));

    WAVEFORMATEX st24 = Wfx(1, 2, 24);
    // A sample is 3 bytes and a frame 6, so channel 0 owns bytes 0 to 2 and 6 to 8. The values
    // start at 1 so that a zero must come from the fill.
    BYTE t[12];
    for (int i = 0; i < 12; ++i) t[i] = static_cast<BYTE>(i + 1);
    EXPECT_EQ(KwAudio_FillSilenceChannel(&st24, t, 0, 2), S_OK);
    EXPECT_EQ((std::vector<BYTE>(t, t + 12)), (std::vector<BYTE>{0, 0, 0, 4, 5, 6, 0, 0, 0, 10, 11, 12}));

    // 24-in-32 words are stepped through as 4-byte samples even when the record says 24.
    WAVEFORMATEX w24in32 = Wfx(0xFE00, 2, 24);
    // nBlockAlign is 2 * 24 / 8 = 6 here, but the expected result needs a step of 8 bytes, so the
    // step cannot be taken from that field.
    int32_t words[4] = {1, 2, 3, 4};
    EXPECT_EQ(KwAudio_FillSilenceChannel(&w24in32, words, 1, 2), S_OK);
    EXPECT_EQ((std::vector<int32_t>(words, words + 4)), (std::vector<int32_t>{1, 0, 3, 0}));

    BYTE keep[4] = {9, 9, 9, 9};
    // Channels count from 0, so index 2 is out of range for stereo.
    EXPECT_EQ(KwAudio_FillSilenceChannel(&st, keep, 2, 2), E_FAIL);
    EXPECT_EQ(keep[0], 9);
    EXPECT_EQ(keep[1], 9);
    // With no channels index 0 is out of range too, but the result must be E_INVALIDARG, not
    // E_FAIL.
    WAVEFORMATEX none = Wfx(1, 0, 8);
    EXPECT_EQ(KwAudio_FillSilenceChannel(&none, keep, 0, 2), E_INVALIDARG);
    EXPECT_EQ(keep[0], 9);
    WAVEFORMATEX odd = Wfx(1, 2, 12);
    EXPECT_EQ(KwAudio_FillSilenceChannel(&odd, keep, 0, 1), E_FAIL);
    EXPECT_EQ(KwAudio_FillSilenceChannel(&st, nullptr, 1, 0), S_OK);
}

// The factor is 2 to the power bits - 1, so 16 bits give 32768. The other widths tried give 1.0,
// which leaves a value unscaled.
TEST(SampleType, NormalizeFactor) {
    EXPECT_EQ(KwAudio_GetNormalizeFactor(8), 128.0);
    EXPECT_EQ(KwAudio_GetNormalizeFactor(16), 32768.0);
    EXPECT_EQ(KwAudio_GetNormalizeFactor(24), 8388608.0);
    EXPECT_EQ(KwAudio_GetNormalizeFactor(32), 2147483648.0);
    EXPECT_EQ(KwAudio_GetNormalizeFactor(17), 1.0);
    EXPECT_EQ(KwAudio_GetNormalizeFactor(0), 1.0);
}

}  // namespace
