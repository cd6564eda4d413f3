// Sample format conversion: the documented values, every pair against a small reference model
// (gains, full scale, clipping, truncation, big-endian and 24-in-32 types), unit-gain kinds,
// in-place and overlapping blocks, and every processor variant against the portable kernel.
#include "kernel/audio/convert.h"

#include <array>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/foundation/cpuinfo.h"

namespace {

// Lists the sample types from which the pair tests build every destination and source combination.
// Expected bytes come from the reference model below, which works one sample at a time, or from a
// run of a kernel under simpler conditions: separate buffers, or the portable level.
const KWSAMPLETYPE kAll[] = {KWST_PCM8,      KWST_PCM8S, KWST_PCM16,   KWST_PCM16BE, KWST_PCM24,  KWST_PCM24BE,
                             KWST_PCM24IN32, KWST_PCM32, KWST_PCM32BE, KWST_FLOAT32, KWST_FLOAT64};

bool IsFloat(KWSAMPLETYPE t) { return t == KWST_FLOAT32 || t == KWST_FLOAT64; }
int Width(KWSAMPLETYPE t) { return static_cast<int>(KwAudio_BytesFromSampleType(t)); }
// KWST_PCM24IN32 takes four bytes but is scaled as a 24-bit value, so its full scale is 8388608
// and its words can hold numbers beyond that.
int ValueBits(KWSAMPLETYPE t) { return t == KWST_PCM24IN32 ? 24 : static_cast<int>(KwAudio_BitsFromSampleType(t)); }
bool BigEndian(KWSAMPLETYPE t) { return t == KWST_PCM16BE || t == KWST_PCM24BE || t == KWST_PCM32BE; }

// ---- reference model, written from the sample layouts ----
int64_t DecodeInt(KWSAMPLETYPE t, const uint8_t* p) {
    const int w = Width(t);
    // Unsigned 8-bit samples are centred on 128, so 0x7F decodes to -1.
    if (t == KWST_PCM8) return int64_t(p[0]) - 128;
    uint64_t u = 0;
    // Fills the word from its top byte down: a big-endian sample supplies p[0] first, a
    // little-endian one its last byte.
    for (int k = 0; k < w; ++k) u |= uint64_t(BigEndian(t) ? p[k] : p[w - 1 - k]) << (8 * (w - 1 - k));
    const int bits = 8 * w;
    // Moves the sample's sign bit to bit 63 and shifts back arithmetically to extend it. The
    // 16-bit 0xFFFE thus becomes -2.
    return int64_t(u << (64 - bits)) >> (64 - bits);
}

// The caller must have limited v to the range of the type, because bits above the sample width are
// simply dropped.
void EncodeInt(KWSAMPLETYPE t, uint8_t* p, int64_t v) {
    const int w = Width(t);
    if (t == KWST_PCM8) v += 128;
    for (int k = 0; k < w; ++k) {
        const uint8_t b = uint8_t(uint64_t(v) >> (8 * k));
        p[BigEndian(t) ? w - 1 - k : k] = b;
    }
}

double DecodeFloat(KWSAMPLETYPE t, const uint8_t* p) {
    if (t == KWST_FLOAT32) {
        float f;
        // Copied rather than read through a float pointer, as the byte buffers give no alignment
        // for the type.
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

void EncodeFloat(KWSAMPLETYPE t, uint8_t* p, double v) {
    if (t == KWST_FLOAT32) {
        float f = float(v);
        std::memcpy(p, &f, 4);
    } else {
        std::memcpy(p, &v, 8);
    }
}

// Half the number of codes, 32768 for 16 bits, so +1.0 lies one step above the largest sample and
// has to be clipped.
double FullScale(KWSAMPLETYPE t) { return std::ldexp(1.0, ValueBits(t) - 1); }

// Classifies a pair at unit gain: 'C' copies bytes, 'H' keeps the high bits of the integer, 'R'
// follows the general scaling rule.
char UnitKind(KWSAMPLETYPE d, KWSAMPLETYPE s) {
    if (d == s) return 'C';
    // The pairs that keep the source's top bits at unit gain.
    const KWSAMPLETYPE highs[][2] = {
        {KWST_PCM8, KWST_PCM16},       {KWST_PCM8, KWST_PCM24},      {KWST_PCM8, KWST_PCM24IN32},
        {KWST_PCM8, KWST_PCM32},       {KWST_PCM8S, KWST_PCM16},     {KWST_PCM8S, KWST_PCM24},
        {KWST_PCM8S, KWST_PCM24IN32},  {KWST_PCM8S, KWST_PCM32},     {KWST_PCM16, KWST_PCM24},
        {KWST_PCM16, KWST_PCM24BE},    {KWST_PCM16, KWST_PCM24IN32}, {KWST_PCM16, KWST_PCM32},
        {KWST_PCM16BE, KWST_PCM32},    {KWST_PCM24, KWST_PCM32},     {KWST_PCM24IN32, KWST_PCM32},
        {KWST_PCM32, KWST_PCM24IN32},
    };
    // The order inside a pair matters, destination first. 16-bit little-endian to 8-bit is listed
    // but its big-endian twin is not, so the two round negative values differently.
    for (auto& h : highs)
        if (h[0] == d && h[1] == s) return 'H';
    return 'R';
}

// Covers four pairs: either of two big-endian destinations with either of two sources. For these
// the lookup must return null.
bool HasKernel(KWSAMPLETYPE d, KWSAMPLETYPE s) {
    return !((d == KWST_PCM16BE || d == KWST_PCM24BE) && (s == KWST_PCM24IN32 || s == KWST_PCM32BE));
}

// One sample converted as the conversion rules describe it.
void Model(KWSAMPLETYPE d, KWSAMPLETYPE s, uint8_t* out, const uint8_t* in, float gain) {
    // The copy and high-bit kinds apply at a gain of exactly 1.0. With any other gain even a type
    // converted to itself is scaled, truncated and clipped.
    const char kind = gain == 1.0f ? UnitKind(d, s) : 'R';
    if (kind == 'C') {
        std::memcpy(out, in, Width(s));
        return;
    }
    if (kind == 'H') {
        int64_t v = DecodeInt(s, in);
        // A 24-in-32 word may exceed 24 bits. Without this limit 8388608 would shift to 32768 and
        // wrap when stored as 16 bits; limited to 8388607 it gives 32767.
        if (s == KWST_PCM24IN32) v = std::min<int64_t>(std::max<int64_t>(v, -8388608), 8388607);
        const int shift = ValueBits(s) - ValueBits(d);
        // The right shift rounds toward minus infinity, so -257 >> 8 is -2. Widening from 24-in-32
        // to 32 bits has a shift of -8 and multiplies by 256, which avoids shifting a negative
        // value left.
        v = shift >= 0 ? (v >> shift) : v * (int64_t(1) << -shift);
        EncodeInt(d, out, v);
        return;
    }
    // This pair applies the gain on the 32-bit scale and then keeps the top half. With a gain of
    // 0.5 a sample of -2 becomes -1, and -1 >> 16 stays -1, where the general rule below would
    // truncate to 0.
    if (d == KWST_PCM16BE && s == KWST_PCM32) {
        double y = double(DecodeInt(s, in)) * double(gain);
        int64_t t = y <= -2147483648.0 ? INT32_MIN : y >= 2147483647.0 ? INT32_MAX : int64_t(std::trunc(y));
        EncodeInt(d, out, t >> 16);
        return;
    }
    // The order of the multiplications is part of the rule. Gains such as 0.3f make the product
    // round, and the tests compare bytes, so another grouping could differ in the last bit.
    const double v = IsFloat(s) ? DecodeFloat(s, in) * double(gain)
                                : (double(DecodeInt(s, in)) * (1.0 / FullScale(s))) * double(gain);
    if (IsFloat(d)) {
        EncodeFloat(d, out, v);
        return;
    }
    const double y = v * FullScale(d);
    const int64_t hi = int64_t(FullScale(d)) - 1, lo = -int64_t(FullScale(d));
    int64_t t;
    // NaN has to be tested first: it fails both range comparisons, and converting it to an integer
    // is undefined. The range tests likewise keep infinities and huge values away from the cast.
    if (std::isnan(y)) {
        t = 0;
    } else if (y <= double(lo)) {
        t = lo;
    } else if (y >= double(hi)) {
        t = hi;
    } else {
        t = int64_t(std::trunc(y));
    }
    EncodeInt(d, out, t);
}

// Interesting source samples of a type: full scale both ways, one step from it, zero, -1,
// small values, and for 24-in-32 words beyond the 24-bit range; floats with clipping values,
// NaN and infinities.
std::vector<uint8_t> Samples(KWSAMPLETYPE t) {
    std::vector<uint8_t> out;
    auto push = [&](auto writer) {
        // Remembers an offset instead of a pointer, since resize may move the storage.
        size_t at = out.size();
        out.resize(at + Width(t));
        writer(out.data() + at);
    };
    if (IsFloat(t)) {
        for (double v : {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.999, -0.00003, 1.5, -2.0, 0.3333333, 1e-9, 1e30,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()})
            push([&](uint8_t* p) { EncodeFloat(t, p, v); });
        return out;
    }
    const int64_t fs = int64_t(FullScale(t));
    std::vector<int64_t> vals = {0, 1, -1, 2, -2, 255, -256, -257, fs - 1, -fs, fs - 2, -fs + 1, fs / 3, -fs / 3};
    // The first two lie one step outside the 24-bit range on either side, the others at the ends
    // of the 32-bit word.
    if (t == KWST_PCM24IN32) vals.insert(vals.end(), {8388608, -8388609, 0x7FFFFFFF, INT32_MIN});
    for (int64_t v : vals) {
        // Narrow types cannot hold the whole list, so values are pulled into range: for 8 bits 255
        // becomes 127 and -256 becomes -128. The 24-in-32 type is limited by its 32-bit word,
        // which keeps the deliberate excess.
        v = std::min(std::max(v, t == KWST_PCM24IN32 ? int64_t(INT32_MIN) : -fs),
                     t == KWST_PCM24IN32 ? int64_t(INT32_MAX) : fs - 1);
        push([&](uint8_t* p) { EncodeInt(t, p, v); });
    }
    return out;
}

TEST(Convert, DocumentedValues) {
    auto f32To16 = [](float x) {
        int16_t o;
        KwAudio_GetCopyFunction2(KWST_PCM16, KWST_FLOAT32)(&o, &x, 1, 1.0f);
        return o;
    };
    EXPECT_EQ(f32To16(0.5f), 16384);
    EXPECT_EQ(f32To16(-0.5f), -16384);
    EXPECT_EQ(f32To16(1.0f), 32767);
    EXPECT_EQ(f32To16(-1.0f), -32768);
    EXPECT_EQ(f32To16(1.5f), 32767);
    // -0.00003 x 32768 is about -0.98, and truncation toward zero leaves 0 where rounding would
    // give -1.
    EXPECT_EQ(f32To16(-0.00003f), 0);
    EXPECT_EQ(f32To16(std::numeric_limits<float>::quiet_NaN()), 0);

    float fin[3] = {1.0f, -1.0f, 0.5f};
    int32_t i32[3];
    KwAudio_GetCopyFunction2(KWST_PCM32, KWST_FLOAT32)(i32, fin, 3, 1.0f);
    EXPECT_EQ(i32[0], 2147483647);
    EXPECT_EQ(i32[1], INT32_MIN);
    EXPECT_EQ(i32[2], 1073741824);

    int16_t s16[3] = {32767, -32768, 1};
    float f[3];
    KwAudio_GetCopyFunction2(KWST_FLOAT32, KWST_PCM16)(f, s16, 3, 1.0f);
    // 32767 / 32768, exact in single precision, so the comparison needs no tolerance.
    EXPECT_EQ(f[0], 0.999969482421875f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.000030517578125f);

    uint8_t u8[2] = {0x00, 0xFF};
    int16_t o16[2];
    KwAudio_GetCopyFunction2(KWST_PCM16, KWST_PCM8)(o16, u8, 2, 1.0f);
    EXPECT_EQ(o16[0], -32768);
    // 0xFF is 127 steps above the midpoint and 127 x 256 = 32512; the low byte is not filled to
    // reach 32767.
    EXPECT_EQ(o16[1], 32512);

    // Little-endian 16-bit keeps the top bits (high), big-endian follows the rule.
    int16_t le[4] = {-1, -256, -257, 255};
    uint8_t b8[4];
    KwAudio_GetCopyFunction2(KWST_PCM8, KWST_PCM16)(b8, le, 4, 1.0f);
    // Shifting gives -1 >> 8 = -1 and -257 >> 8 = -2, hence 0x7F and 0x7E.
    EXPECT_EQ(std::vector<uint8_t>(b8, b8 + 4), (std::vector<uint8_t>{0x7F, 0x7F, 0x7E, 0x80}));
    uint8_t be[8];
    for (int k = 0; k < 4; ++k) be[2 * k] = uint8_t(uint16_t(le[k]) >> 8), be[2 * k + 1] = uint8_t(le[k]);
    KwAudio_GetCopyFunction2(KWST_PCM8, KWST_PCM16BE)(b8, be, 4, 1.0f);
    // The same numbers are divided and truncated here: -1 / 256 becomes 0, hence 0x80, and -257 /
    // 256 becomes -1, hence 0x7F.
    EXPECT_EQ(std::vector<uint8_t>(b8, b8 + 4), (std::vector<uint8_t>{0x80, 0x7F, 0x7F, 0x80}));

    int16_t g[5] = {-3, 3, -1, 20000, -20000}, go[5];
    KwAudio_GetCopyFunction2(KWST_PCM16, KWST_PCM16)(go, g, 3, 0.5f);
    // -1.5 truncates to -1, and -0.5 in the third sample to 0.
    EXPECT_EQ(go[0], -1);
    EXPECT_EQ(go[1], 1);
    EXPECT_EQ(go[2], 0);
    KwAudio_GetCopyFunction2(KWST_PCM16, KWST_PCM16)(go + 3, g + 3, 2, 2.0f);
    EXPECT_EQ(go[3], 32767);
    EXPECT_EQ(go[4], -32768);

    int32_t w[3] = {8388608, -8388609, -1}, same[3];
    KwAudio_GetCopyFunction2(KWST_PCM24IN32, KWST_PCM24IN32)(same, w, 3, 1.0f);
    // Converting the type to itself at unit gain copies the bytes, so a word beyond 24 bits
    // survives. The conversions to other types that follow limit it first.
    EXPECT_EQ(same[0], 8388608);
    KwAudio_GetCopyFunction2(KWST_PCM16, KWST_PCM24IN32)(o16, w, 2, 1.0f);
    int16_t last;
    KwAudio_GetCopyFunction2(KWST_PCM16, KWST_PCM24IN32)(&last, w + 2, 1, 1.0f);
    EXPECT_EQ(o16[0], 32767);
    EXPECT_EQ(o16[1], -32768);
    EXPECT_EQ(last, -1);
    KwAudio_GetCopyFunction2(KWST_PCM32, KWST_PCM24IN32)(i32, w, 3, 1.0f);
    // 8388608 is limited to 8388607, and times 256 that is 2147483392, short of the 32-bit
    // maximum.
    EXPECT_EQ(i32[0], 2147483392);
    EXPECT_EQ(i32[1], INT32_MIN);
    EXPECT_EQ(i32[2], -256);

    int32_t s32[3] = {-2, -65536, 196608};
    uint8_t o16be[6];
    KwAudio_GetCopyFunction2(KWST_PCM16BE, KWST_PCM32)(o16be, s32, 3, 0.5f);
    // After the gain the samples are -1, -32768 and 98304. Shifted down by 16 bits they give -1,
    // -1 and 1, as the shift rounds downward.
    const int16_t wantBe[3] = {-1, -1, 1};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(int16_t(o16be[2 * k] << 8 | o16be[2 * k + 1]), wantBe[k]);
}

TEST(Convert, EveryPairFollowsTheRulesAtEveryGain) {
    const float gains[] = {1.0f, 0.5f, 2.0f, 0.3f, -0.8f, 0.0f};
    for (KWSAMPLETYPE d : kAll) {
        for (KWSAMPLETYPE s : kAll) {
            KWAUDIOCOPYFUNC fn = KwAudio_GetCopyFunction2(d, s);
            if (!HasKernel(d, s)) {
                EXPECT_EQ(fn, nullptr) << d << "<-" << s;
                continue;
            }
            ASSERT_NE(fn, nullptr) << d << "<-" << s;
            const std::vector<uint8_t> in = Samples(s);
            const int n = int(in.size()) / Width(s);
            for (float gain : gains) {
                // The two buffers start with different contents, so a sample the kernel skips does
                // not match by accident of equal filler.
                std::vector<uint8_t> out(n * Width(d), 0xCD), want(n * Width(d));
                fn(out.data(), in.data(), n, gain);
                for (int i = 0; i < n; ++i) Model(d, s, &want[i * Width(d)], &in[i * Width(s)], gain);
                for (int i = 0; i < n; ++i) {
                    // NaN stays NaN between float types; compare those by class.
                    if (IsFloat(d) && IsFloat(s) && std::isnan(DecodeFloat(d, &want[i * Width(d)]))) {
                        // The payload and sign of a NaN may differ between kernel and model, so
                        // being NaN is enough.
                        EXPECT_TRUE(std::isnan(DecodeFloat(d, &out[i * Width(d)])));
                        continue;
                    }
                    ASSERT_EQ(0, std::memcmp(&out[i * Width(d)], &want[i * Width(d)], Width(d)))
                        << d << "<-" << s << " gain " << gain << " sample " << i;
                }
            }
        }
    }
}

TEST(Convert, UnknownTypesHaveNoKernel) {
    for (int bad : {0, 1, 20, 34, 47, 50, 67, -1}) {
        EXPECT_EQ(KwAudio_GetCopyFunction2(KWSAMPLETYPE(bad), KWST_PCM16), nullptr);
        EXPECT_EQ(KwAudio_GetCopyFunction2(KWST_PCM16, KWSAMPLETYPE(bad)), nullptr);
    }
}

WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * Width(t));
    return w;
}

TEST(Convert, CopyCompanion) {
    WAVEFORMATEX be32 = Fmt(KWST_PCM32BE, 2), be16 = Fmt(KWST_PCM16BE, 2);
    WAVEFORMATEX bad{};
    // With no frames the call succeeds before it needs a kernel, a usable format or a buffer. One
    // frame of the same pair is refused below.
    EXPECT_EQ(KwAudio_Copy(&be16, nullptr, &be32, nullptr, 0, 1.0f), S_OK);
    EXPECT_EQ(KwAudio_Copy(&bad, nullptr, &bad, nullptr, 0, 1.0f), S_OK);
    uint8_t keep[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t src[2] = {1, 2};
    EXPECT_EQ(KwAudio_Copy(&be16, keep, &be32, src, 1, 1.0f), E_NOTIMPL);
    EXPECT_EQ(keep[0], 1);

    WAVEFORMATEX f32 = Fmt(KWST_FLOAT32, 2), s16 = Fmt(KWST_PCM16, 2);
    int16_t in[4] = {16384, -16384, 7, 7};
    float out[4] = {9, 9, 9, 9};
    EXPECT_EQ(KwAudio_Copy(&f32, out, &s16, in, 1, 1.0f), S_OK);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 9.0f);  // one stereo frame is two samples
}

// Random bytes decoded as any type, with extra special values for floats.
std::vector<uint8_t> RandomBlock(KWSAMPLETYPE t, int n, std::mt19937& rng) {
    std::vector<uint8_t> b(size_t(n) * Width(t));
    // For the integer types each byte pattern is a valid sample, so these bytes stand. For floats
    // they are replaced below.
    for (auto& x : b) x = uint8_t(rng());
    if (IsFloat(t)) {
        // Reaches a little past full scale on both sides, so clipping occurs among the ordinary
        // values too.
        std::uniform_real_distribution<double> u(-1.3, 1.3);
        for (int i = 0; i < n; ++i) {
            double v = u(rng);
            switch (rng() % 16) {
                case 0: v = std::numeric_limits<double>::quiet_NaN(); break;
                case 1: v = (rng() & 1) ? 1.0 : -1.0; break;
                case 2: v = std::numeric_limits<double>::infinity(); break;
                case 3: v = -std::numeric_limits<double>::infinity(); break;
                case 4: v = (rng() & 1) ? -3e30 : 1e-40; break;  // far out of range; subnormal in float
                default: break;
            }
            EncodeFloat(t, &b[size_t(i) * Width(t)], v);
        }
    }
    return b;
}

TEST(Convert, InPlaceAndOverlappingBlocksMatchSeparateBuffers) {
    std::mt19937 rng(7);
    for (KWSAMPLETYPE d : kAll) {
        for (KWSAMPLETYPE s : kAll) {
            if (!HasKernel(d, s)) continue;
            KWAUDIOCOPYFUNC fn = KwAudio_GetCopyFunction2(d, s);
            const int n = 37;
            const std::vector<uint8_t> in = RandomBlock(s, n, rng);
            for (float gain : {1.0f, 0.7f}) {
                std::vector<uint8_t> want(size_t(n) * Width(d));
                // The expected bytes come from the same kernel with separate buffers, so a
                // mismatch below can only come from the overlap.
                fn(want.data(), in.data(), n, gain);
                const int span = n * std::max(Width(d), Width(s));
                // Destination placed at every byte offset around the source, in one arena.
                for (int shift = -2 * Width(d) - 3; shift <= 2 * Width(s) + 3; ++shift) {
                    // Made anew for each shift, because the conversion may overwrite its source.
                    // The source sits in the middle third, which leaves room for the block on both
                    // sides at every shift.
                    std::vector<uint8_t> arena(size_t(span) * 3, 0);
                    uint8_t* srcp = arena.data() + span;
                    std::memcpy(srcp, in.data(), in.size());
                    uint8_t* dstp = srcp + shift;
                    fn(dstp, srcp, n, gain);
                    for (int i = 0; i < n; ++i) {
                        const uint8_t* got = dstp + i * Width(d);
                        const uint8_t* exp = want.data() + i * Width(d);
                        if (IsFloat(d) && std::isnan(DecodeFloat(d, exp))) {
                            ASSERT_TRUE(std::isnan(DecodeFloat(d, got)));
                            continue;
                        }
                        ASSERT_EQ(0, std::memcmp(got, exp, Width(d)))
                            << d << "<-" << s << " shift " << shift << " gain " << gain << " sample " << i;
                    }
                }
            }
        }
    }
}

// Limits the processor features that kernel selection sees for as long as the object lives, and
// lifts the limit even when an assertion leaves the test early. The destructor does not bring back
// an earlier limit, so caps must follow one another and not nest. A function pointer fetched under
// a cap stays usable afterwards.
struct LevelCap {
    LevelCap(int level, bool avx2, bool avx512 = true) {
        KwCpu_SetTestLimit(level, avx2 ? TRUE : FALSE, avx512 ? TRUE : FALSE);
    }
    ~LevelCap() { KwCpu_SetTestLimit(-1, TRUE); }
};

// Every variant of the pairs with a float side (the ones with processor-specific kernels)
// against the portable kernel (level 0), on the same random blocks, odd lengths and unaligned
// starts: identical bytes required, since every variant computes the general rule's
// double-precision products.
TEST(Convert, ProcessorVariantsEqualThePortableKernel) {
    const KWSAMPLETYPE all[] = {KWST_PCM8,      KWST_PCM8S, KWST_PCM16,   KWST_PCM16BE, KWST_PCM24,  KWST_PCM24BE,
                                KWST_PCM24IN32, KWST_PCM32, KWST_PCM32BE, KWST_FLOAT32, KWST_FLOAT64};
    std::vector<std::array<KWSAMPLETYPE, 2>> pairs;
    for (KWSAMPLETYPE f : {KWST_FLOAT32, KWST_FLOAT64})
        for (KWSAMPLETYPE t : all) {
            // Destination first, then source. The check below keeps a type paired with itself from
            // being added twice.
            pairs.push_back({t, f});
            if (t != f) pairs.push_back({f, t});
        }
    std::mt19937 rng(11);
    for (auto& p : pairs) {
        KWAUDIOCOPYFUNC ref;
        {
            LevelCap cap(0, false);
            ref = KwAudio_GetCopyFunction2(p[0], p[1]);
        }
        std::vector<KWAUDIOCOPYFUNC> variants;
        for (int level = 1; level <= 6; ++level) {
            LevelCap cap(level, false);
            variants.push_back(KwAudio_GetCopyFunction2(p[0], p[1]));
        }
        // Asked while no cap is in force, since each earlier one ended with its block. A kernel
        // the processor cannot run is thus not added to the list.
        if (KwCpu_HasAvx2()) {
            LevelCap cap(6, true, false);
            variants.push_back(KwAudio_GetCopyFunction2(p[0], p[1]));
        }
        if (KwCpu_HasAvx512()) {
            LevelCap cap(6, true, true);
            variants.push_back(KwAudio_GetCopyFunction2(p[0], p[1]));
        }
        for (int n : {0, 1, 3, 7, 8, 15, 17, 22, 63, 257}) {
            for (int offset : {0, 1, 2, 3, 4, 5, 8, 12}) {
                const std::vector<uint8_t> block = RandomBlock(p[1], n, rng);
                std::vector<uint8_t> src(block.size() + 16);
                // An empty vector may return a null pointer, which memcpy does not accept even for
                // zero bytes.
                if (!block.empty()) std::memcpy(src.data() + offset, block.data(), block.size());
                for (float gain : {1.0f, 0.8f, 0.3f, 2.0f, -0.5f}) {
                    // The 16 spare bytes surround the block, and whole buffers are compared, so a
                    // variant that writes before the offset or past the last sample fails. NaN
                    // results must match bit for bit here as well.
                    std::vector<uint8_t> want(size_t(n) * Width(p[0]) + 16, 0xAB);
                    ref(want.data() + offset, src.data() + offset, n, gain);
                    for (KWAUDIOCOPYFUNC v : variants) {
                        std::vector<uint8_t> got(want.size(), 0xAB);
                        v(got.data() + offset, src.data() + offset, n, gain);
                        ASSERT_EQ(got, want) << p[0] << "<-" << p[1] << " n " << n << " offset " << offset
                                             << " gain " << gain;
                    }
                }
            }
        }
    }
}

TEST(Convert, SelectionFollowsTheLevel) {
    KWAUDIOCOPYFUNC portable;
    {
        LevelCap cap(0, false);
        portable = KwAudio_GetCopyFunction2(KWST_PCM16, KWST_FLOAT32);
    }
    // Declared after the first cap has gone out of scope. Level 5 without AVX2 still selects the
    // portable kernel for this pair.
    LevelCap cap(5, false);
    EXPECT_EQ(KwAudio_GetCopyFunction2(KWST_PCM16, KWST_FLOAT32), portable);
#if defined(__x86_64__)
    // Replaces the limit of the cap that is still alive, whose destructor then lifts this one too.
    // Level 6 is enough to leave the portable kernel even without AVX2.
    KwCpu_SetTestLimit(6, FALSE);
    EXPECT_NE(KwAudio_GetCopyFunction2(KWST_PCM16, KWST_FLOAT32), portable);
#endif
}

}  // namespace
