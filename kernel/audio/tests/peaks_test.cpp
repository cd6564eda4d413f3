// Peak finding: peak, position and clip detection per type, clip runs, the float rules, NaN,
// several channels, and the companion's results.
#include "kernel/audio/peaks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/foundation/cpuinfo.h"

namespace {

// Checks the peak finder in two ways: small hand-made signals with known records, and generated
// signals on which several kernels must agree. The first tests build a format description, run the
// scan and compare peak, position and clip flag with exact values. The last test looks up kernels
// while a processor limit is in force, then runs them directly on the same bytes and compares
// their records channel by channel. The limit is global state, so each lookup needs its own scope.
// The random generator is shared across the loops, so the signals depend on loop order.
WAVEFORMATEX Fmt(KWSAMPLETYPE t, WORD channels = 1) {
    WAVEFORMATEX w{};
    w.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(t));
    w.nChannels = channels;
    w.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(t));
    w.nBlockAlign = WORD(channels * KwAudio_BytesFromSampleType(t));
    return w;
}

// Runs a mono scan and returns its record. The fields start at -1, which is also a legal position
// when a clip run begins at frame 0.
template <typename T>
tKWPEAKINFO Scan(KWSAMPLETYPE type, const std::vector<T>& v, int clipRun) {
    WAVEFORMATEX w = Fmt(type);
    tKWPEAKINFO p{-1, -1, -1};
    EXPECT_EQ(KwAudio_FindPeaks(&w, clipRun, v.data(), int(v.size()), &p), S_OK);
    return p;
}

struct Want {
    float peak;
    int position, clipped;
};

// Equality is exact, without tolerance: the fractional peaks are integers divided by a power of
// two, such as 7 / 32768, which a float holds exactly.
void Check(const tKWPEAKINFO& p, Want w, const char* what) {
    EXPECT_EQ(p.peak, w.peak) << what;
    EXPECT_EQ(p.position, w.position) << what;
    EXPECT_EQ(p.clipped, w.clipped) << what;
}

TEST(Peaks, IntegerTypes) {
    // The full-scale run covers frames 1 to 3. With clipRun 3 it clips and the position is 0, the
    // frame before the run. With clipRun 4 it ends too short, so the position is 3, the last frame
    // that ties with the peak.
    const std::vector<int16_t> run = {100, -32768, -32768, -32768, 5};
    Check(Scan(KWST_PCM16, run, 3), {0.999969482421875f, 0, 1}, "run of 3 clips");
    Check(Scan(KWST_PCM16, run, 4), {0.999969482421875f, 3, 0}, "run of 4 does not");
    // The run starts at frame 2 and is still open when the data ends. It is too short to clip, yet
    // the position is already 1, the frame before it.
    Check(Scan(KWST_PCM16, std::vector<int16_t>{0, 10, 32767, 32767}, 3), {0.999969482421875f, 1, 0}, "open run");
    Check(Scan(KWST_PCM16, std::vector<int16_t>{5, 32767}, 1), {0.999969482421875f, 0, 1}, "clipRun 1");
    // A clipRun of 0 gives the same record as 1: a single full-scale sample clips.
    Check(Scan(KWST_PCM16, std::vector<int16_t>{5, 32767}, 0), {0.999969482421875f, 0, 1}, "clipRun 0");
    Check(Scan(KWST_PCM16, std::vector<int16_t>{7, -7, 3}, 3), {7.0f / 32768, 1, 0}, "tie moves later");
    // Unsigned 8-bit silence is 0x80, so 0x00 and 0xFF are the two extremes and form a run of 2.
    // The peak is 127 / 128 = 0.9921875 for either sign.
    Check(Scan(KWST_PCM8, std::vector<uint8_t>{0x80, 0x00, 0xFF}, 2), {0.9921875f, 0, 1}, "unsigned 8");
    Check(Scan(KWST_PCM8S, std::vector<int8_t>{-128, 3}, 2), {0.9921875f, 0, 0}, "signed 8");
    Check(Scan(KWST_PCM24, std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 2), {8388607.0f / 8388608, -1, 1},
          "both 24-bit extremes are full scale");
    // 2147483647 / 2^31 is nearer to 1 than a float can show, so the expected peak is 1.0f
    // although nothing clips.
    Check(Scan(KWST_PCM32, std::vector<int32_t>{INT32_MIN, 1}, 2), {1.0f, 0, 0}, "32-bit minimum");
    // A value beyond the 24-bit range clips alone despite clipRun 3, and the position is the
    // sample's own frame, not the one before it.
    Check(Scan(KWST_PCM24IN32, std::vector<int32_t>{100, 8388608, 5}, 3), {1.0f, 1, 1}, "24-in-32 out of range");
    // A 24-in-32 sample is its whole word: -8388608 lies beyond 8388607 and clips at once.
    Check(Scan(KWST_PCM24IN32, std::vector<int32_t>{-8388608, 8388607}, 2), {1.0f, 0, 1}, "24-in-32 minimum");
    Check(Scan(KWST_PCM24IN32, std::vector<int32_t>{8388607, -8388607, 2}, 2), {8388607.0f / 8388608, -1, 1},
          "24-in-32");
}

TEST(Peaks, FloatTypesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Check(Scan(KWST_FLOAT32, std::vector<float>{0.5f, -1.25f, 0.25f}, 3), {1.25f, 1, 1}, "float over 1");
    // For 32-bit floats only values above 1 clip, so two samples at exactly 1 are plain ties and
    // the later one gives the position. Doubles at 1 do count towards a run, as the cases below
    // show.
    Check(Scan(KWST_FLOAT32, std::vector<float>{1.0f, -1.0f}, 1), {1.0f, 1, 0}, "float at 1 never clips");
    Check(Scan(KWST_FLOAT32, std::vector<float>{0.25f, nan, 0.5f, nan}, 1), {0.5f, 2, 0}, "NaN ignored");
    Check(Scan(KWST_FLOAT64, std::vector<double>{1.0}, 1), {1.0f, -1, 1}, "double clipRun 1");
    Check(Scan(KWST_FLOAT64, std::vector<double>{0.5, -1.0, 1.0, 0.1}, 3), {1.0f, 2, 0}, "double short run");
    // The NaN at frame 2 separates the two full-scale samples, so neither run reaches 2. The last
    // run is open at frame 3, hence position 2.
    Check(Scan(KWST_FLOAT64, std::vector<double>{0.5, -1.0, double(nan), 1.0}, 2), {1.0f, 2, 0}, "NaN breaks run");
}

TEST(Peaks, ChannelsAndCompanion) {
    WAVEFORMATEX st = Fmt(KWST_PCM16, 2);
    // Interleaved left and right: left is 10, -20, 5 and right is -300, 300, 6. The right
    // channel's tie moves its position to frame 1.
    const int16_t s[] = {10, -300, -20, 300, 5, 6};
    tKWPEAKINFO p[2] = {{-1, -1, -1}, {-1, -1, -1}};
    // Zero frames succeed, and the records are expected to still hold -1.
    EXPECT_EQ(KwAudio_FindPeaks(&st, 3, s, 0, p), S_OK);
    EXPECT_EQ(p[0].position, -1);
    EXPECT_EQ(p[1].clipped, -1);
    EXPECT_EQ(KwAudio_FindPeaks(&st, 3, s, 3, p), S_OK);
    Check(p[0], {20.0f / 32768, 1, 0}, "left");
    Check(p[1], {300.0f / 32768, 1, 0}, "right");

    WAVEFORMATEX be = Fmt(KWST_PCM16BE, 2);
    tKWPEAKINFO q{-1, -1, -1};
    EXPECT_EQ(KwAudio_FindPeaks(&be, 3, s, 1, &q), E_NOTIMPL);
    EXPECT_EQ(q.position, -1);
    EXPECT_EQ(KwAudio_GetFindPeaksFunction(&be), nullptr);
}

// Limits the processor variant for one scope. The destructor sets fixed values rather than the
// previous ones, so nested caps would not restore the outer limit.
struct LevelCap {
    LevelCap(int level, bool avx2) { KwCpu_SetTestLimit(level, avx2 ? TRUE : FALSE); }
    ~LevelCap() { KwCpu_SetTestLimit(-1, TRUE); }
};

// A signal for the comparison: noise of a given level with full-scale runs of random length
// dropped in at random places, constant stretches (ties), a short full-scale run just before
// frame 256 and, for floats, NaN and values above 1.0. Shapes 4 and 5 hold whole blocks of
// silence and of NaN: a silent block after a louder one, and silence followed by NaN only, where
// the position must stay with the last silent frame.
std::vector<uint8_t> PeakSignal(KWSAMPLETYPE t, int count, int channels, int shape, std::mt19937& rng) {
    const bool f32 = t == KWST_FLOAT32;
    // The count is in samples over all channels, not frames; the frame index is i / channels.
    std::vector<uint8_t> out(size_t(count) * (f32 ? 4 : 2));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 99);
    const double level = shape == 0 ? 0.5 : 1.0;
    for (int i = 0; i < count; ++i) {
        double x = u(rng) * level;
        if (shape == 2) x = 0.25;  // every sample ties with the peak
        // Drawn for every sample whatever the shape, so the shape does not change how far the
        // shared generator advances.
        const int r = pick(rng);
        if (shape == 1 && r < 3) x = (r & 1) ? -1.0 : 1.0;  // scattered full-scale samples
        if (shape == 3 && (i / channels == 254 || i / channels == 255)) x = -1.0;
        const int frame = i / channels;
        if (shape == 4 && frame >= 256) x = frame < 512 ? 0.0 : x * 0.3;
        if (shape == 5) x = 0.0;
        if (f32) {
            float v = float(x);
            // Frames 0-255 and 512-767 stay silent and the rest are NaN. With 1024 frames the last
            // silent frame is therefore 767.
            if (shape == 5 && ((frame >= 256 && frame < 512) || frame >= 768))
                v = std::numeric_limits<float>::quiet_NaN();
            if (shape == 1 && r == 3) v = std::numeric_limits<float>::quiet_NaN();
            if (shape == 1 && r == 4) v = -1.5f;
            std::memcpy(&out[4 * size_t(i)], &v, 4);
        } else {
            // Only the two outer branches reach full scale. Values in between are truncated
            // towards zero and stay within 32766, so noise cannot lengthen a run by rounding.
            const auto v = int16_t(x >= 1.0 ? 32767 : (x <= -1.0 ? -32768 : int(x * 32767)));
            std::memcpy(&out[2 * size_t(i)], &v, 2);
        }
    }
    return out;
}

// Every variant of the 16-bit and float peak kernels against the portable kernel on the same
// blocks: identical records for every channel count, length, start offset and clip run.
TEST(FindPeaks, ProcessorVariantsEqualThePortableKernel) {
    std::mt19937 rng(23);
    for (KWSAMPLETYPE t : {KWST_PCM16, KWST_FLOAT32}) {
        for (WORD channels : {WORD(1), WORD(2), WORD(3), WORD(4), WORD(8), WORD(16)}) {
            const WAVEFORMATEX w = Fmt(t, channels);
            KWAUDIOFINDPEAKSFUNC ref;
            {
                // The cap needs to cover only the lookup. The kernel runs later without it,
                // through the stored pointer.
                LevelCap cap(0, false);
                ref = KwAudio_GetFindPeaksFunction(&w);
            }
            std::vector<KWAUDIOFINDPEAKSFUNC> variants;
            {
                LevelCap cap(6, false);
                variants.push_back(KwAudio_GetFindPeaksFunction(&w));
            }
            // Asked after the previous cap has ended, so that cap's AVX2 ban cannot affect the
            // answer.
            if (KwCpu_HasAvx2()) {
                LevelCap cap(6, true);
                variants.push_back(KwAudio_GetFindPeaksFunction(&w));
            }
            // Lengths lie on and around multiples of 256, with tails: 700 leaves 188 frames and
            // 2061 leaves 13.
            for (int frames : {1, 255, 256, 257, 512, 700, 1024, 2048 + 13}) {
                for (int shape = 0; shape < 6; ++shape) {
                    const std::vector<uint8_t> sig = PeakSignal(t, frames * channels, channels, shape, rng);
                    // Offset 1 misaligns both sample types, while 6 is still even and so misaligns
                    // only the floats. The 8 spare bytes leave room for the largest offset.
                    for (int offset : {0, 1, 6}) {
                        std::vector<uint8_t> buf(sig.size() + 8);
                        std::memcpy(buf.data() + offset, sig.data(), sig.size());
                        for (int clipRun : {0, 1, 3, 5}) {
                            std::vector<tKWPEAKINFO> want(channels, tKWPEAKINFO{-1, -1, -1});
                            ref(channels, clipRun, buf.data() + offset, frames, want.data());
                            for (KWAUDIOFINDPEAKSFUNC v : variants) {
                                // Seeded differently from the reference record, so a field the
                                // variant leaves unwritten shows up as a mismatch instead of
                                // matching by chance.
                                std::vector<tKWPEAKINFO> got(channels, tKWPEAKINFO{-2, -2, -2});
                                v(channels, clipRun, buf.data() + offset, frames, got.data());
                                for (int c = 0; c < channels; ++c) {
                                    // A NaN peak would fail here even if both kernels returned it,
                                    // since NaN never equals itself.
                                    ASSERT_EQ(got[c].peak, want[c].peak)
                                        << t << " ch " << channels << " frames " << frames << " shape " << shape
                                        << " clipRun " << clipRun << " channel " << c;
                                    ASSERT_EQ(got[c].position, want[c].position)
                                        << t << " ch " << channels << " frames " << frames << " shape " << shape
                                        << " clipRun " << clipRun << " channel " << c;
                                    ASSERT_EQ(got[c].clipped, want[c].clipped)
                                        << t << " ch " << channels << " frames " << frames << " shape " << shape
                                        << " clipRun " << clipRun << " channel " << c;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
