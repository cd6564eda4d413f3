// Min/max and resample kernels: records against a direct computation, every processor
// variant against the portable kernel, and the conversions and helpers at their edges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/media/peaks/peakkernels.h"
#include "kernel/media/peaks/peakkernels_internal.h"

namespace {

// Sample width in bytes. RunKernel derives frame counts and pointer offsets from it, so it must
// agree with what the kernels read. The default of 4 serves KWST_PCM32 and KWST_FLOAT32; a new
// type of another width needs its own case, or samples would be cut at the wrong places.
int Bytes(int sampleType) {
    switch (sampleType) {
    case KWST_PCM8: case KWST_PCM8S: return 1;
    case KWST_PCM16: return 2;
    case KWST_PCM24: return 3;
    case KWST_FLOAT64: return 8;
    default: return 4;
    }
}

// Random samples of a type, with full-scale values and (for floats) NaNs mixed in.
std::vector<BYTE> RandomSamples(int type, size_t count, unsigned seed) {
    // A caller-chosen seed makes the data repeatable, so a failing combination fails again with
    // the same samples.
    std::mt19937 rng(seed);
    std::vector<BYTE> v(count * Bytes(type));
    for (size_t i = 0; i < count; ++i) {
        BYTE* p = v.data() + i * Bytes(type);
        const uint32_t r = rng();
        if (type == KWST_FLOAT32) {
            // Dividing by 2^31 gives -1 to 1, and the factor 1.2 pushes some values past full
            // scale, so the clamping in the integer peak conversions gets exercised as well.
            float f = (rng() % 17 == 0) ? NAN : float(int32_t(r)) / 2147483648.0f * 1.2f;
            std::memcpy(p, &f, 4);
        } else if (type == KWST_FLOAT64) {
            double d = (rng() % 17 == 0) ? NAN : double(int32_t(r)) / 2147483648.0 * 1.2;
            std::memcpy(p, &d, 8);
        } else {
            // Any bit pattern is a valid integer sample, so the leading bytes of the random word
            // serve at each width.
            std::memcpy(p, &r, Bytes(type));
            if (rng() % 50 == 0) std::memset(p, 0xFF, Bytes(type));
        }
    }
    return v;
}

// Feeds the frames to a kernel in blocks of the given sizes (cycled); returns the records.
std::vector<BYTE> RunKernel(KWAUDIOPEAKMINMAXFUNC fn, int sampleType, int peakType, int channels, int step,
                            const std::vector<BYTE>& samples, const std::vector<int>& blocks, int* phaseOut = nullptr,
                            std::vector<BYTE>* arrayOut = nullptr) {
    const int frames = int(samples.size() / (Bytes(sampleType) * channels));
    const int pb = KwAudioPeak_BytesFromPeakType(peakType) * 2 * channels;
    // Room for two records a frame plus four spare, enough for the finest step used here, 8192 or
    // half a frame. A smaller step would write past the end unless this grows.
    std::vector<BYTE> out(size_t(pb) * (frames * 2 + 4));
    std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(channels);
    // Initialised once, before the loop: array and phase then live across blocks, which lets a
    // record begin in one block and end in a later one.
    KwAudioPeak_InitMinMaxArray(sampleType, channels, mm.data());
    // pos counts min/max pairs, not records or bytes, hence it moves by the channel count per
    // record. The block list must not be empty and needs a positive size in it, or the outer loop
    // could not advance.
    int phase = 0, pos = 0, done = 0, b = 0;
    while (done < frames) {
        int n = std::min(blocks[b++ % blocks.size()], frames - done);
        const void* p = samples.data() + size_t(done) * Bytes(sampleType) * channels;
        // The kernel moves p and left itself and returns nonzero once per finished record, so it
        // is called again with the same variables until it reports none. By then it must have used
        // up the whole block, since the next pass recomputes p from done.
        int left = n;
        while (fn(out.data(), pos, step, &p, &left, &phase, channels, mm.data())) pos += channels;
        EXPECT_EQ(left, 0);
        done += n;
    }
    // Keeps finished records only; frames of an unfinished one show up just in the phase and the
    // running array.
    out.resize(size_t(pos / channels) * pb);
    if (phaseOut) *phaseOut = phase;
    // The array is compared as tightly packed min/max pairs of the sample type, not per struct
    // element: stereo 24-bit takes 2 * 2 * 3 = 12 bytes from its start.
    if (arrayOut) arrayOut->assign(reinterpret_cast<BYTE*>(mm.data()), reinterpret_cast<BYTE*>(mm.data()) + channels * 2 * Bytes(sampleType));
    return out;
}

const int kSampleTypes[] = {KWST_PCM8, KWST_PCM16, KWST_PCM24, KWST_PCM32, KWST_FLOAT32, KWST_FLOAT64, KWST_PCM8S};
const int kPeakTypes[] = {KWPEAKTYPE_8, KWPEAKTYPE_16, KWPEAKTYPE_FLOAT};

TEST(PeakKernels, EveryVariantGivesThePortableRecords) {
    const int best = kwpeaks::BestTier();
    // Steps are fixed point with 16384 to a frame: 256 frames, half a frame, one frame, about 37.3
    // frames and 3 frames a record. The fractional one makes record lengths vary between 37 and 38
    // frames.
    const int steps[] = {256 * 16384, 8192, 16384, 37 * 16384 + 5000, 3 * 16384};
    // With 3001 frames, the first set passes everything in one block, the second cycles through
    // small and large blocks, and the third gives 33 frames and then the other 2968. The records
    // must not depend on the split.
    const std::vector<int> blockSets[] = {{100000}, {1, 7, 64, 1000}, {33, 4096, 5}};
    for (int st : kSampleTypes)
        for (int pt : kPeakTypes)
            for (int ch : {1, 2, 3, 6})
                for (int step : steps)
                    for (const auto& blocks : blockSets) {
                        SCOPED_TRACE(testing::Message() << "sample " << st << " peak " << pt << " ch " << ch
                                                        << " step " << step);
                        // 3001 frames are no multiple of 256, 37 or 3, so the input also ends
                        // inside a record.
                        const auto samples = RandomSamples(st, size_t(3001) * ch, unsigned(st * 7 + ch));
                        int phase0 = 0;
                        std::vector<BYTE> arr0;
                        const auto ref = RunKernel(kwpeaks::MinMaxFunction(kwpeaks::kTierScalar, pt, st), st, pt, ch,
                                                   step, samples, blocks, &phase0, &arr0);
                        // Tiers are ordered integers, and the loop stops at the best one reported
                        // for this machine; variants above it are not run.
                        for (int tier = kwpeaks::kTierSse2; tier <= best; ++tier) {
                            int phase = 0;
                            std::vector<BYTE> arr;
                            const auto got = RunKernel(kwpeaks::MinMaxFunction(tier, pt, st), st, pt, ch, step, samples,
                                                       blocks, &phase, &arr);
                            // Compares raw bytes, so float records must agree bit for bit, not
                            // just within a tolerance.
                            EXPECT_EQ(got, ref) << "tier " << tier;
                            EXPECT_EQ(phase, phase0);
                            EXPECT_EQ(arr, arr0);  // the running array too, 24-bit low bytes included
                        }
                    }
}

// 24-bit samples whose top 16 bits take few values, so that every record's extremes occur many
// times with different low bytes: every variant must keep the first frame holding each.
TEST(PeakKernels, RepeatedExtremesKeepTheFirstFrame24) {
    for (int ch : {1, 2}) {
        std::vector<BYTE> samples(size_t(5000) * ch * 3);
        std::mt19937 rng{unsigned(ch)};
        for (size_t i = 0; i < samples.size(); i += 3) {
            // The key runs from -3 to 3 and fills the upper two bytes, low one first: -3 is
            // 0xFFFD, stored as FD FF behind a random low byte.
            const int key = int(rng() % 7) - 3;
            samples[i] = BYTE(rng());
            samples[i + 1] = BYTE(key);
            samples[i + 2] = BYTE(key >> 8);
        }
        // 5000 frames leave 136 pending at 256 a record but none at 1000, so the array is compared
        // both in mid-record and just after a record ends.
        for (int step : {256 * 16384, 1000 * 16384, 37 * 16384 + 5000}) {
            std::vector<BYTE> arr0;
            const auto ref = RunKernel(kwpeaks::MinMaxFunction(kwpeaks::kTierScalar, KWPEAKTYPE_FLOAT, KWST_PCM24),
                                       KWST_PCM24, KWPEAKTYPE_FLOAT, ch, step, samples, {100000}, nullptr, &arr0);
            for (int tier = kwpeaks::kTierSse2; tier <= kwpeaks::BestTier(); ++tier) {
                std::vector<BYTE> arr;
                const auto got = RunKernel(kwpeaks::MinMaxFunction(tier, KWPEAKTYPE_FLOAT, KWST_PCM24), KWST_PCM24,
                                           KWPEAKTYPE_FLOAT, ch, step, samples, {100000}, nullptr, &arr);
                EXPECT_EQ(got, ref) << "tier " << tier << " ch " << ch << " step " << step;
                // The records are built from the top 16 bits, so a wrong choice among tied frames
                // can show only here, in the low bytes of the array.
                EXPECT_EQ(arr, arr0) << "tier " << tier << " ch " << ch << " step " << step;
            }
        }
    }
}

// Records of exactly n frames against a direct min/max: record k covers frames k*n - 1 (the
// carry; none for the first) to (k+1)*n - 1.
TEST(PeakKernels, RecordsMatchADirectComputation) {
    for (int st : {KWST_PCM16, KWST_PCM24, KWST_FLOAT32}) {
        const int ch = 2, n = 100, frames = 1000;
        const auto samples = RandomSamples(st, size_t(frames) * ch, 99);
        // Blocks of 77 and 300 frames do not line up with the 100-frame records, so records have
        // to be carried over calls.
        const auto out = RunKernel(KwAudioPeak_GetMinMaxFunction(KWPEAKTYPE_16, st), st, KWPEAKTYPE_16, ch,
                                   n * 16384, samples, {77, 300});
        ASSERT_EQ(out.size(), size_t(frames / n) * ch * 2 * 2);
        const auto* rec = reinterpret_cast<const int16_t*>(out.data());
        for (int k = 0; k < frames / n; ++k)
            for (int c = 0; c < ch; ++c) {
                double mn = 1e9, mx = -1e9;
                // Record 0 covers frames 0 to 99 and record 1 covers 99 to 199: the shared frame
                // joins neighbouring records without a gap.
                for (int f = std::max(0, k * n - 1); f < (k + 1) * n; ++f) {
                    const BYTE* p = samples.data() + (size_t(f) * ch + c) * Bytes(st);
                    double v;
                    // For 24-bit input only the upper two bytes count, as in the kernel's 16-bit
                    // peaks. NaNs are skipped, as they must not become an extreme.
                    if (st == KWST_PCM16) { int16_t x; std::memcpy(&x, p, 2); v = x; }
                    else if (st == KWST_PCM24) v = int16_t(uint16_t(p[1] | (p[2] << 8)));
                    else { float x; std::memcpy(&x, p, 4); if (std::isnan(x)) continue; v = x; }
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                // Integer extremes are already on the 16-bit scale. Floats are scaled, truncated
                // toward zero and then clamped: 1.2 gives 39321 and ends as 32767.
                auto conv = [&](double v) {
                    if (st != KWST_FLOAT32) return int(v);
                    return int(std::max(-32768.0, std::min(32767.0, std::trunc(v * 32768.0))));
                };
                // Pairs are interleaved by channel within a record: record 3, channel 1 has its
                // minimum at (3 * 2 + 1) * 2 = 14 and its maximum at 15.
                EXPECT_EQ(rec[(k * ch + c) * 2], conv(mn)) << "record " << k << " channel " << c;
                EXPECT_EQ(rec[(k * ch + c) * 2 + 1], conv(mx)) << "record " << k << " channel " << c;
            }
    }
}

TEST(PeakKernels, FractionalStepsAndPendingPhase) {
    // 1,000 mono frames at 256 frames a record, fed 100 at a time: three records, 232 frames pending.
    std::vector<BYTE> s(2000);
    // Each sample equals its frame number, so the expected extremes can be read as frame
    // positions: the second record starts at 255, the last frame of the first.
    for (int i = 0; i < 1000; ++i) { int16_t v = int16_t(i); std::memcpy(&s[i * 2], &v, 2); }
    int phase = -1;
    auto out = RunKernel(KwAudioPeak_GetMinMaxFunction(17, KWST_PCM16), KWST_PCM16, 17, 1, 256 * 16384, s, {100}, &phase);
    ASSERT_EQ(out.size(), 3u * 4);
    const auto* r = reinterpret_cast<const int16_t*>(out.data());
    EXPECT_EQ(r[0], 0); EXPECT_EQ(r[1], 255);
    EXPECT_EQ(r[2], 255); EXPECT_EQ(r[3], 511);
    EXPECT_EQ(r[4], 511); EXPECT_EQ(r[5], 767);
    EXPECT_EQ(phase, 232 * 16384);

    // Half a frame a record: two records a frame; the first spans the carry and the frame.
    std::vector<BYTE> three(6);
    const int16_t vals[3] = {10, -20, 30};
    std::memcpy(three.data(), vals, 6);
    // Blocks of one frame force the kernel to return two records from a single frame before it
    // asks for more input.
    out = RunKernel(KwAudioPeak_GetMinMaxFunction(17, KWST_PCM16), KWST_PCM16, 17, 1, 8192, three, {1}, &phase);
    // The assignment to out replaced its buffer, so the old pointer must not be used again.
    r = reinterpret_cast<const int16_t*>(out.data());
    ASSERT_EQ(out.size(), 6u * 4);
    // Frame 10 has no carry and gives 10, 10 twice. Frame -20 gives -20, 10 with the carried 10,
    // then -20 alone; frame 30 follows the same pattern.
    const int16_t want[12] = {10, 10, 10, 10, -20, 10, -20, -20, -20, 30, 30, 30};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r[i], want[i]) << i;
}

// A NaN at the end of a record must not become the next record's starting extremes (it would
// hide every later sample of that record); a record without any number reads as silence.
TEST(PeakKernels, NanCarryDoesNotPoisonTheNextRecord) {
    const float s[6] = {0.5f, NAN, 0.25f, -0.75f, NAN, NAN};
    std::vector<BYTE> bytes(sizeof s);
    std::memcpy(bytes.data(), s, sizeof s);
    const auto out = RunKernel(KwAudioPeak_GetMinMaxFunction(17, KWST_FLOAT32), KWST_FLOAT32, 17, 1, 2 * 16384, bytes, {6});
    ASSERT_EQ(out.size(), 3u * 4);
    const auto* r = reinterpret_cast<const int16_t*>(out.data());
    EXPECT_EQ(r[0], 16384); EXPECT_EQ(r[1], 16384);
    // The maximum is 0.25 * 32768 = 8192. Had the earlier 0.5 been carried past the NaN, it would
    // read 16384.
    EXPECT_EQ(r[2], -24576); EXPECT_EQ(r[3], 8192);
    EXPECT_EQ(r[4], -24576); EXPECT_EQ(r[5], -24576);  // carry -0.75, then only NaNs
    const float nan2[2] = {NAN, NAN};
    std::vector<BYTE> nb(sizeof nan2);
    std::memcpy(nb.data(), nan2, sizeof nan2);
    const auto o2 = RunKernel(KwAudioPeak_GetMinMaxFunction(17, KWST_FLOAT32), KWST_FLOAT32, 17, 1, 16384, nb, {2});
    ASSERT_EQ(o2.size(), 2u * 4);
    r = reinterpret_cast<const int16_t*>(o2.data());
    EXPECT_EQ(r[0], 0); EXPECT_EQ(r[1], 0); EXPECT_EQ(r[2], 0); EXPECT_EQ(r[3], 0);
}

TEST(PeakKernels, ConversionsOfExtremes) {
    struct Case {
        int sampleType;
        std::vector<BYTE> sample;
        int p8, p16;
        float pf;
    };
    auto f32 = [](float f) { std::vector<BYTE> b(4); std::memcpy(b.data(), &f, 4); return b; };
    auto f64 = [](double d) { std::vector<BYTE> b(8); std::memcpy(b.data(), &d, 8); return b; };
    // Sample bytes are little-endian. Integer peaks clamp, while float peaks do not: 2.5 gives 127
    // and 32767 but stays 2.5. Narrowing differs by source: 16-bit -1 keeps its top byte and stays
    // -1, whereas -0.004 * 128 is about -0.5 and truncates to 0.
    const Case cases[] = {
        {KWST_PCM8, {0x80}, 0, 0, 0.0f},
        {KWST_PCM8, {0xFF}, 127, 127 * 256, 127 / 128.0f},
        {KWST_PCM8, {0x00}, -128, -32768, -1.0f},
        {KWST_PCM8S, {0x81}, -127, -127 * 256, -127 / 128.0f},
        {KWST_PCM16, {0xFF, 0xFF}, -1, -1, -1 / 32768.0f},  // top byte rounds toward minus infinity
        {KWST_PCM16, {0x00, 0x80}, -128, -32768, -1.0f},
        {KWST_PCM24, {0x12, 0x34, 0x56}, 0x56, 0x5634, 0x5634 / 32768.0f},
        {KWST_PCM32, {0, 0, 0, 0x80}, -128, -32768, -1.0f},
        {KWST_FLOAT32, f32(1.0f), 127, 32767, 1.0f},
        {KWST_FLOAT32, f32(-1.0f), -128, -32768, -1.0f},
        {KWST_FLOAT32, f32(0.99f), 126, 32440, 0.99f},
        {KWST_FLOAT32, f32(-0.004f), 0, -131, -0.004f},  // truncated toward zero
        {KWST_FLOAT64, f64(2.5), 127, 32767, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.sampleType << " first byte " << int(c.sample[0]));
        for (int pt : kPeakTypes) {
            // One frame at one frame a record makes minimum and maximum the same sample, so
            // checking the first value is enough.
            const auto out = RunKernel(KwAudioPeak_GetMinMaxFunction(pt, c.sampleType), c.sampleType, pt, 1, 16384,
                                       c.sample, {1});
            ASSERT_EQ(out.size(), size_t(2 * KwAudioPeak_BytesFromPeakType(pt)));
            if (pt == KWPEAKTYPE_8) {
                EXPECT_EQ(int8_t(out[0]), c.p8);
            } else if (pt == KWPEAKTYPE_16) {
                int16_t v;
                std::memcpy(&v, out.data(), 2);
                EXPECT_EQ(v, c.p16);
            } else {
                float v;
                std::memcpy(&v, out.data(), 4);
                EXPECT_FLOAT_EQ(v, c.pf);
            }
        }
    }
}

TEST(PeakKernels, LookupInitAndPrime) {
    // A null result is how the lookup reports an unsupported pair, so callers have to test for it
    // before calling. Peak type 0 is accepted.
    EXPECT_EQ(KwAudioPeak_GetMinMaxFunction(17, 48), nullptr);
    EXPECT_EQ(KwAudioPeak_GetMinMaxFunction(18, KWST_PCM16), nullptr);
    EXPECT_EQ(KwAudioPeak_GetMinMaxFunction(50, KWST_PCM16), nullptr);
    EXPECT_EQ(KwAudioPeak_GetMinMaxFunction(17, KWST_PCM16BE), nullptr);
    EXPECT_NE(KwAudioPeak_GetMinMaxFunction(0, KWST_PCM16), nullptr);
    for (int st : kSampleTypes)
        for (int pt : kPeakTypes) EXPECT_NE(KwAudioPeak_GetMinMaxFunction(pt, st), nullptr) << st << " " << pt;

    tKWAUDIOPEAK_SAMPLESMINMAX mm[2];
    // The fill pattern reveals which bytes the initialiser writes: for 24-bit it sets the upper
    // two of each value and leaves the low byte at 0x11.
    std::memset(mm, 0x11, sizeof mm);
    KwAudioPeak_InitMinMaxArray(KWST_PCM24, 2, mm);
    const BYTE want24[12] = {0x11, 0xFF, 0x7F, 0x11, 0x00, 0x80, 0x11, 0xFF, 0x7F, 0x11, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(mm, want24, 12), 0);
    KwAudioPeak_InitMinMaxArray(KWST_PCM8, 1, mm);
    // The starting range is inverted, minimum at the top and maximum at the bottom, so the first
    // real sample replaces both.
    EXPECT_EQ(mm[0].minmax[0], 255);
    EXPECT_EQ(mm[0].minmax[1], 0);
    KwAudioPeak_InitMinMaxArray(KWST_FLOAT32, 1, mm);
    float f[2];
    std::memcpy(f, mm, 8);
    EXPECT_EQ(f[0], FLT_MAX);
    EXPECT_EQ(f[1], -FLT_MAX);
    std::memset(mm, 0x22, sizeof mm);
    KwAudioPeak_InitMinMaxArray(KWST_PCM16, 0, mm);  // no channels: untouched
    EXPECT_EQ(mm[0].minmax[0], 0x22);

    // A 16-bit peak record seeds a 16-bit array as is and a float array converted.
    const int16_t rec[4] = {-300, 400, -16384, 16384};
    ASSERT_EQ(KwAudioPeak_PrimeMinMaxArray(KWST_PCM16, 2, mm, KWPEAKTYPE_16, rec), S_OK);
    EXPECT_EQ(std::memcmp(mm, rec, 8), 0);
    ASSERT_EQ(KwAudioPeak_PrimeMinMaxArray(KWST_FLOAT32, 2, mm, KWPEAKTYPE_16, rec), S_OK);
    float g[4];
    std::memcpy(g, mm, 16);
    // Index 2 is the second channel's minimum: -16384 / 32768 = -0.5.
    EXPECT_FLOAT_EQ(g[2], -0.5f);
    EXPECT_FLOAT_EQ(g[3], 0.5f);
    EXPECT_EQ(KwAudioPeak_PrimeMinMaxArray(KWST_PCM16, 2, mm, 18, rec), E_INVALIDARG);
}

TEST(PeakKernels, ResampleJoinsRecordsOnExactBoundaries) {
    const int16_t src[6] = {10, 20, 30, 40, 50, 60};
    int16_t out[8] = {};
    ASSERT_EQ(KwAudioPeak_Resample(17, out, 5, 5, 0, src, 3, 1), S_OK);
    // At one source an output, the first source ends right on the boundary and takes in the
    // second, giving 10 to 40; the third stands alone. Three sources thus fill two outputs.
    const int16_t want[4] = {10, 40, 50, 60};
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
    // An output finer than its source, 4 against 5, is refused.
    EXPECT_EQ(KwAudioPeak_Resample(17, out, 4, 5, 0, src, 3, 1), E_UNEXPECTED);
    EXPECT_EQ(KwAudioPeak_GetPeakResampleFunction(17, TRUE), nullptr);
    EXPECT_EQ(KwAudioPeak_GetPeakResampleFunction(18, FALSE), nullptr);

    // Stereo 8-bit at two sources an output: channels stay apart, each output holds only its own
    // sources' range (an all-positive pair keeps a positive minimum), and the source ending
    // exactly on the first boundary is joined with the next one.
    const int8_t s8[16] = {-5, -1, 3, 9,  -7, -2, 4, 8,  -1, 6, -9, -3,  2, 5, -4, 7};
    int8_t o8[16] = {};
    ASSERT_EQ(KwAudioPeak_Resample(49, o8, 2, 1, 0, s8, 4, 2), S_OK);
    // The first output joins sources 0 to 2: left is the minimum of -5, -7, -1 and the maximum of
    // -1, -2, 6, so -7 and 6. Source 3 alone makes the second output.
    const int8_t w8[8] = {-7, 6, -9, 9, 2, 5, -4, 7};
    EXPECT_EQ(std::memcmp(o8, w8, 8), 0);
    const float sf[4] = {0.25f, 0.5f, -0.5f, -0.25f};
    float of[4] = {};
    ASSERT_EQ(KwAudioPeak_Resample(32, of, 2, 1, 0, sf, 2, 1), S_OK);
    EXPECT_EQ(of[0], -0.5f);
    EXPECT_EQ(of[1], 0.5f);
}

TEST(PeakKernels, SingleSamplesAsPeaks) {
    const BYTE s24[3] = {0x01, 0x00, 0x80};  // -8,388,607
    float f[2];
    ASSERT_TRUE(KwAudioPeak_SamplesToPeaks(KWPEAKTYPE_FLOAT, KWST_PCM24, f, s24, 1));
    EXPECT_FLOAT_EQ(f[0], -8388607.0f / 8388608.0f);
    // A lone sample is both minimum and maximum, so the pair must be identical.
    EXPECT_EQ(f[0], f[1]);
    int8_t p8[2];
    const BYTE u8 = 0x80;
    ASSERT_TRUE(KwAudioPeak_SamplesToPeaks(KWPEAKTYPE_8, KWST_PCM8, p8, &u8, 1));
    EXPECT_EQ(p8[0], 0);
    // Signed 8-bit samples are refused here although the min/max lookup has kernels for them, so
    // support in one does not imply support in the other.
    EXPECT_FALSE(KwAudioPeak_SamplesToPeaks(KWPEAKTYPE_8, KWST_PCM8S, p8, &u8, 1));
    EXPECT_FALSE(KwAudioPeak_SamplesToPeaks(KWPEAKTYPE_16, KWST_PCM16BE, p8, &u8, 1));
}

}  // namespace
