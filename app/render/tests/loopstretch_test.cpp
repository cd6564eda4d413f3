// The loop stretch engine: the 4-beat loop at 100 BPM (length, clicks on the beat, copied
// regions and crossfade shape from the method formulas, frequency), the pitch path in tune
// (also for a 96 kHz loop whose slice is longer than the scratch buffer), the choice of
// stretch method, reads kept inside the data, degenerate loops, the range query and the
// one-shot path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"

namespace {

using loopfx::Loop;

constexpr int32_t kTempo100 = 600000;  // microseconds per quarter note
constexpr int64_t kBeat = 28800;       // frames of a beat at 100 BPM, 48 kHz
constexpr int64_t kEightBars = 8 * 4 * kBeat;

const WAVEFORMATEX kOut48{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};

std::vector<int16_t> MustShowSamples() { return loopfx::SineWithClicks(96000, 48000, 440, {0, 24000, 48000, 72000}); }

// Renders [0, frames) in blocks of the given sizes (cycled), overwriting; two extra frames
// of sentinel after the requested length must stay untouched.
std::vector<float> Render(tKWLOOPINFO* info, int64_t frames, double rate, const std::vector<int32_t>& blocks,
                          int32_t tempo = kTempo100) {
    std::vector<float> out(static_cast<size_t>(frames + 2) * 2, 7.0f);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    int64_t pos = 0;
    for (size_t b = 0; pos < frames; ++b) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(blocks[b % blocks.size()], frames - pos));
        EXPECT_EQ(S_OK, Stretch_RenderLoop(info, static_cast<int32_t>(pos), out.data() + 2 * pos, n, 0, 0, 2, 1.0f,
                                           1.0f, rate, &tempo, scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE,
                                           &kOut48));
        pos += n;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[static_cast<size_t>(frames) * 2 + k], 7.0f) << "written past the request";
    out.resize(static_cast<size_t>(frames) * 2);
    return out;
}

std::vector<int64_t> ClickFrames(const std::vector<float>& out) {
    std::vector<int64_t> at;
    for (size_t i = 0; i < out.size() / 2; ++i)
        if (std::fabs(out[2 * i]) > 0.45f) at.push_back(static_cast<int64_t>(i));
    return at;
}

TEST(LoopStretchMustShow, FourBeatLoopAtOneHundredBpmKeepsBeatSineAndShape) {
    const auto src = MustShowSamples();
    Loop loop(src.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    // Grid of sixteenths: 16 slices of 6,000 frames, each fitted to 7,200 output frames.
    ASSERT_EQ(16, loop.info->slices->nItems);
    EXPECT_EQ(115200, Stretch_LoopOutputLength(loop.info, kTempo100, 48000));

    const auto out = Render(loop.info, kEightBars, 1.0, {4096, 1000, 333, 48000});
    ASSERT_EQ(static_cast<size_t>(921600 * 2), out.size());
    EXPECT_EQ(out, Render(loop.info, kEightBars, 1.0, {static_cast<int32_t>(kEightBars)})) << "block size changed output";

    // Clicks: exactly one frame per beat, at its first frame, at full click level.
    const auto clicks = ClickFrames(out);
    ASSERT_EQ(32u, clicks.size());
    for (size_t k = 0; k < clicks.size(); ++k) {
        EXPECT_EQ(static_cast<int64_t>(k) * kBeat, clicks[k]);
        EXPECT_FLOAT_EQ(0.5f, out[2 * clicks[k]]);
    }

    // Method 8 with x = 1,200 > 512: copy 1,200 from P(0), crossfade of l = 4,800 from
    // P(1,200) into P(0), copy 1,200 from P(4,800). The partners lie 11 periods apart, in
    // phase: each crossfade takes the linear law (shape near 0), which keeps the sine's level.
    const double c = 1.0 / 32768.0, L = 4800.0;
    double worst = 0;
    for (int64_t pass = 0; pass < 8; ++pass) {
        for (int64_t s = 0; s < 16; ++s) {
            const auto* slice = LoopList_At<const StretchSlice>(loop.info->slices, static_cast<int32_t>(s));
            ASSERT_EQ(3, slice->segments->nItems);
            const double shape = LoopList_At<const StretchSegment>(slice->segments, 1)->shape;
            ASSERT_LT(shape, 0.01) << "slice " << s;
            const int64_t o = pass * 115200 + s * 7200, p = s * 6000;
            for (int64_t j = 0; j < 7200; ++j) {
                for (int ch = 0; ch < 2; ++ch) {
                    const float got = out[2 * (o + j) + ch];
                    if (j < 1200) {
                        ASSERT_EQ(static_cast<float>(src[2 * (p + j) + ch] * c), got) << "head copy " << o + j;
                    } else if (j >= 6000) {
                        ASSERT_EQ(static_cast<float>(src[2 * (p + j - 2400) + ch] * c), got) << "tail copy " << o + j;
                    } else {
                        const double u = static_cast<double>(j - 1200) / L, bulge = shape * u * (1 - u);
                        const double wA = c * (1 - u + bulge), wB = c * (u + bulge);
                        const double want = wA * src[2 * (p + j) + ch] + wB * src[2 * (p + j - 1200) + ch];
                        worst = std::max(worst, std::fabs(want - got));
                    }
                }
            }
        }
    }
    // The kernels step the weights by forward differences and store single precision.
    EXPECT_LT(worst, 2e-6);

    // The crossfade partners lie 1,200 frames (11 periods) apart, so the sine runs on in
    // phase across every seam: the whole render is 440 Hz.
    double cycles = 0, seconds = 0;
    for (int64_t b = 0; b < 32; ++b) loopfx::RisingCrossings(out, b * kBeat + 3, (b + 1) * kBeat - 1, 48000, &cycles, &seconds);
    EXPECT_NEAR(0.0, loopfx::Cents(cycles / seconds, 440.0), 0.01);
}

// A steady tone keeps its level through the stretch: partners in phase (or nearly) are
// crossfaded so that their sum stays at the tone's level, every 10 ms of the render within
// 0.2 dB of the source (the parabolic law alone swelled it by 3.5 dB mid-crossfade, 1.9 dB on
// the whole). Unrelated partners (noise) keep the parabolic law's added powers: the linear
// law would take 1.2 dB off a stretched noise loop.
TEST(LoopStretchLevel, SteadyTonesKeepTheirLevelAndNoiseItsPower) {
    struct Case {
        double hz;
        int32_t tempo;  // microseconds per quarter note
    };
    for (const Case k : {Case{1000.0, 400000}, Case{1000.0, 600000}, Case{440.0, 600000}, Case{997.0, 400000},
                         Case{997.0, 600000}}) {
        SCOPED_TRACE(testing::Message() << k.hz << " Hz at " << 60e6 / k.tempo << " BPM");
        const auto src = loopfx::SineWithClicks(96000, 48000, k.hz, {});
        Loop loop(src.data(), 96000, 2, 16, 48000);
        ASSERT_EQ(S_OK, loop.Slice());
        double in = 0;
        for (size_t i = 0; i < src.size(); i += 2) in += double(src[i]) * src[i];
        in /= 96000.0 * 32768.0 * 32768.0;
        const int64_t frames = 2 * Stretch_LoopOutputLength(loop.info, k.tempo, 48000);
        const auto out = Render(loop.info, frames, 1.0, {512}, k.tempo);
        for (int64_t w = 0; w + 480 <= frames; w += 480) {
            double e = 0;
            for (int64_t i = w; i < w + 480; ++i) e += double(out[2 * i]) * out[2 * i];
            ASSERT_NEAR(0.0, 10.0 * std::log10(e / 480.0 / in), 0.2) << "10 ms from frame " << w;
        }
    }
    std::vector<int16_t> noise(96000 * 2);
    uint32_t seed = 12345;
    for (int16_t& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
    }
    Loop loop(noise.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    double in = 0, got = 0;
    for (int16_t v : noise) in += double(v) * v;
    in /= double(noise.size()) * 32768.0 * 32768.0;
    const int64_t frames = 2 * Stretch_LoopOutputLength(loop.info, 400000, 48000);
    const auto out = Render(loop.info, frames, 1.0, {512}, 400000);
    for (float v : out) got += double(v) * v;
    got /= double(out.size());
    EXPECT_NEAR(0.0, 10.0 * std::log10(got / in), 0.5);
}

// A play rate that moves every block (a chase, a pitch bend) rebuilds a slice's segments at
// every block. Partners the slice has met are not measured again: with the rate swinging
// between two values each slice measures once per value, a second pass measures nothing,
// and a shape taken from memory renders exactly what a fresh measurement renders.
TEST(LoopStretchLevel, RebuildsForPartnersAlreadyMetMeasureNothing) {
    const auto src = loopfx::SineWithClicks(96000, 48000, 997.0, {});
    const auto measured = [](const tKWLOOPINFO* info) {
        std::vector<uint32_t> n;
        for (int32_t i = 0; i < info->slices->nItems; ++i)
            n.push_back(LoopList_At<const StretchSlice>(info->slices, i)->shapesMeasured);
        return n;
    };
    // Alternating rates, 512 frames a block, through the pitch path.
    const auto swing = [](tKWLOOPINFO* info, int64_t frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2), scratch(KWSTRETCH_SCRATCH_SAMPLES);
        const int32_t tempo = kTempo100;
        for (int64_t pos = 0, b = 0; pos < frames; pos += 512, ++b) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(512, frames - pos));
            EXPECT_EQ(S_OK, Stretch_RenderLoop(info, static_cast<int32_t>(pos), out.data() + 2 * pos, n, 0, 0, 2, 1.0f,
                                               1.0f, b % 2 ? 1.02 : 0.98, &tempo, scratch.data(), nullptr, 0,
                                               KWSTRETCH_OVERWRITE, &kOut48));
        }
        return out;
    };
    Loop loop(src.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    const int64_t frames = Stretch_LoopOutputLength(loop.info, kTempo100, 48000);
    const auto first = swing(loop.info, frames);
    const auto once = measured(loop.info);
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_GE(once[i], 1u) << "slice " << i;
        EXPECT_LE(once[i], 2u) << "slice " << i << ": one measurement per rate";
    }
    const auto again = swing(loop.info, frames);
    EXPECT_EQ(once, measured(loop.info)) << "the second pass measured again";
    EXPECT_EQ(first, again);
}

// Pitch +2 semitones (root 60, key 62) at 48 kHz: each 6,000-frame slice is stretched to
// K = trunc(2^(2/12) x 7,200) = 8,081 frames and read back at step K / 7,200. In the copied
// regions (scratch frames [0, 2,081) and [6,000, 8,081)) the sine is the source resampled,
// at 440 x 8,081 / 7,200 Hz, 0.15 cent under the ideal. Averaged over whole slices it reads
// about 2 cents low, because the crossfade between partners 2,081 frames apart drops the
// odd 0.08 period at every seam; the measure therefore pools the copied regions.
TEST(LoopStretchMustShow, TwoSemitonesUpStaysInTuneAndOnTheBeat) {
    const auto src = MustShowSamples();
    Loop loop(src.data(), 96000, 2, 16, 48000);
    loop.info->chunk.flags |= KWLOOP_ROOTNOTE;
    ASSERT_EQ(S_OK, loop.Slice());
    const int keyOffset = ((62 - loop.info->chunk.rootNote) % 12 + 18) % 12 - 6;  // into -6..5
    const double rate = Track_SemitonesToRatio(keyOffset) * 48000.0 / 48000.0;
    const auto out = Render(loop.info, kEightBars, rate, {512, 4096, 777});

    const auto clicks = ClickFrames(out);
    ASSERT_EQ(32u, clicks.size());
    for (size_t k = 0; k < clicks.size(); ++k) EXPECT_EQ(static_cast<int64_t>(k) * kBeat, clicks[k]);

    const double M = 8081.0 / 7200.0;
    double cycles = 0, seconds = 0;
    for (int64_t s = 0; s < 8 * 16; ++s) {
        const int64_t o = s * 7200;
        loopfx::RisingCrossings(out, o + 3, o + static_cast<int64_t>(2081 / M) - 1, 48000, &cycles, &seconds);
        loopfx::RisingCrossings(out, o + static_cast<int64_t>(6000 / M) + 2, o + 7199, 48000, &cycles, &seconds);
    }
    EXPECT_NEAR(0.0, loopfx::Cents(cycles / seconds, 440.0 * std::pow(2.0, 2.0 / 12.0)), 1.0);
}

// A 96 kHz loop in a 48 kHz project, one slice of 192,000 frames, 5 semitones up: the slice
// is stretched to trunc(2 x 2^(5/12) x 115,200) frames, more than one scratch pass holds.
// The pitch must still be the key's, measured over the head copy of method 3.
TEST(LoopStretchPitch, LongSliceOfHighRateLoopStaysInTune) {
    const auto src = loopfx::SineWithClicks(192000, 96000, 440, {});
    Loop loop(src.data(), 192000, 2, 16, 96000);
    ASSERT_EQ(S_OK, loop.Slice(0, 0));
    ASSERT_EQ(1, loop.info->slices->nItems);
    const double rate = Track_SemitonesToRatio(5) * 96000.0 / 48000.0;
    const auto out = Render(loop.info, 115200, rate, {4096});
    const double M = std::trunc(rate * 115200) / 115200;
    const int32_t h = Stretch_StretchOverlapRatio(192000, static_cast<int32_t>(rate * 115200));
    double cycles = 0, seconds = 0;
    loopfx::RisingCrossings(out, 4, static_cast<int64_t>((192000 - h) / M) - 4, 48000, &cycles, &seconds);
    ASSERT_GT(cycles, 300);
    EXPECT_NEAR(0.0, loopfx::Cents(cycles / seconds, 440.0 * std::pow(2.0, 5.0 / 12.0)), 0.1);
}

// Method signatures: the kinds and lengths of the segments built for a target.
struct MethodCase {
    const char* what;
    uint32_t mode;
    int32_t d, a;
    std::vector<std::pair<int32_t, int32_t>> kindLen;
};

TEST(LoopStretchMethods, ChoiceAndSegmentsFollowTheTable) {
    const MethodCase cases[] = {
        {"exact", 1, 10000, 10000, {{1, 10000}}},
        {"below half a percent, longer", 1, 10000, 10040, {{6, 10040}}},
        {"below half a percent, shorter", 1, 10000, 9960, {{6, 9960}}},
        {"shorten, a + a/20 below d", 1, 10000, 9000, {{1, 3000}, {2, 6000}}},
        {"shorten, a + a/20 equal d", 1, 10500, 10000, {{1, 6667}, {2, 3333}}},
        {"lengthen 512", 1, 10000, 10512, {{1, 2628}, {2, 5256}, {1, 2628}}},
        {"lengthen 513", 1, 10000, 10513, {{1, 513}, {2, 9487}, {1, 513}}},
        {"just below 135 %", 1, 10000, 13499, {{1, 3499}, {2, 6501}, {1, 3499}}},
        {"mode 2 longer", 2, 10000, 12000, {{2, 12000}}},
        {"mode 2 shorter", 2, 10000, 9000, {{1, 3000}, {2, 6000}}},
        {"mode 3 never anything but resampling", 3, 10000, 15000, {{6, 15000}}},
        {"mode 4 shorter", 4, 10000, 9000, {{2, 9000}}},
    };
    std::vector<int16_t> silence(2 * 40000);
    for (const auto& c : cases) {
        Loop loop(silence.data(), 40000, 2, 16, 48000);
        loop.info->markers.stretchMode = c.mode;
        StretchSlice slice{};
        slice.owner = loop.info;
        slice.start = 1000;
        slice.length = c.d;
        ASSERT_EQ(S_OK, Stretch_BuildSegments(&slice, c.a, 0)) << c.what;
        ASSERT_EQ(static_cast<int32_t>(c.kindLen.size()), slice.segments->nItems) << c.what;
        int32_t offset = 0;
        for (int32_t i = 0; i < slice.segments->nItems; ++i) {
            const auto* s = LoopList_At<StretchSegment>(slice.segments, i);
            EXPECT_EQ(c.kindLen[i].first, s->kind) << c.what << " segment " << i;
            EXPECT_EQ(c.kindLen[i].second, s->length) << c.what << " segment " << i;
            EXPECT_EQ(offset, s->outputOffset) << c.what;
            offset += s->length;
        }
        EXPECT_EQ(c.a, offset) << c.what << ": segments must cover the target";
        EXPECT_EQ(c.mode, slice.builtMode);
        KwList_Destroy(slice.segments);
    }
}

TEST(LoopStretchMethods, LongStretchLoopsTheEndAndMissingTailFallsBack) {
    std::vector<int16_t> silence(2 * 40000);
    Loop loop(silence.data(), 40000, 2, 16, 48000);
    StretchSlice slice{};
    slice.owner = loop.info;
    slice.length = 10000;
    // At exactly 135 % mode 1 takes method 3: it ends with the slice's last h frames.
    ASSERT_EQ(S_OK, Stretch_BuildSegments(&slice, 13500, 0));
    const int32_t h = Stretch_StretchOverlapRatio(10000, 13500);
    const auto* first = LoopList_At<StretchSegment>(slice.segments, 0);
    const auto* last = LoopList_At<StretchSegment>(slice.segments, slice.segments->nItems - 1);
    EXPECT_EQ(10000 - h, first->length);
    EXPECT_EQ(h, last->length);
    EXPECT_EQ(10000 - h, last->srcA);
    std::vector<int32_t> mode1;
    for (int32_t i = 0; i < slice.segments->nItems; ++i) mode1.push_back(LoopList_At<StretchSegment>(slice.segments, i)->kind);
    // Mode 4 wants the tail buffer nothing fills; it must stretch as mode 1 does, not read null.
    loop.info->markers.stretchMode = 4;
    ASSERT_EQ(S_OK, Stretch_BuildSegments(&slice, 13500, 0));
    std::vector<int32_t> mode4;
    for (int32_t i = 0; i < slice.segments->nItems; ++i) mode4.push_back(LoopList_At<StretchSegment>(slice.segments, i)->kind);
    EXPECT_EQ(mode1, mode4);
    loop.info->markers.stretchMode = 9;
    EXPECT_EQ(E_INVALIDARG, Stretch_BuildSegments(&slice, 13500, 0));
    EXPECT_EQ(0, slice.segments->nItems);
    // A one-frame slice stretched a long way ends (no seam of zero frames looping forever).
    loop.info->markers.stretchMode = 1;
    slice.length = 1;
    ASSERT_EQ(S_OK, Stretch_BuildSegments(&slice, 5000, 0));
    int32_t total = 0;
    for (int32_t i = 0; i < slice.segments->nItems; ++i) total += LoopList_At<StretchSegment>(slice.segments, i)->length;
    EXPECT_EQ(5000, total);
    KwList_Destroy(slice.segments);
}

// Every mode, at tempos that shorten and lengthen short slices, with and without pitch, on
// a loop whose data block is exactly its size: the sanitizers catch any read outside it
// (the last slice's tail, the guard frames, interpolation at k + 1, method 8's early B and
// method 1's wrap). The output must stay finite and no louder than the crossfade law allows.
TEST(LoopStretchBounds, EveryModeTempoAndRateReadsOnlyTheData) {
    const int64_t frames = 4000;
    std::vector<float> src(frames * 2);
    for (int64_t i = 0; i < frames; ++i) src[2 * i] = src[2 * i + 1] = static_cast<float>(std::sin(i * 0.05));
    const int32_t tempos[] = {200000, 450000, 500000, 520000, 700000, 1500000};
    const double rates[] = {1.0, 0.7, 1.5, 2.0};
    for (uint16_t bits : {16, 32}) {
        std::vector<int16_t> s16(frames * 2);
        for (size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<int16_t>(src[i] * 30000);
        Loop loop(bits == 16 ? static_cast<const void*>(s16.data()) : src.data(), frames, 2, bits, 48000);
        loop.info->chunk.beats = 1;
        for (uint32_t mode = 1; mode <= 4; ++mode) {
            loop.info->markers.stretchMode = mode;
            Stretch_FreeMarkerLists(&loop.info->markers);
            ASSERT_EQ(S_OK, loop.Slice(0, 6));  // grid lines every 2,448+ frames: slices of uneven length
            for (int32_t tempo : tempos) {
                for (double rate : rates) {
                    const auto out = Render(loop.info, 9000, rate, {700}, tempo);
                    for (float v : out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.6f) << mode << " " << tempo;
                    const uint8_t *lo = nullptr, *hi = nullptr;
                    ASSERT_EQ(S_OK, Stretch_RenderEventLoop(&lo, &hi, loop.info, 0, 9000, 0, 0, rate, &tempo, &kOut48));
                    const auto* base = static_cast<const uint8_t*>(loop.block);
                    ASSERT_TRUE(lo && hi);
                    EXPECT_GE(lo, base);
                    EXPECT_LE(hi, base + loop.info->dataSize);
                }
            }
        }
    }
}

TEST(LoopStretchBounds, ShortSlicesReachBeforeTheFirstFrameSafely) {
    // Method 8 with a few extra frames on a short slice 0 puts source B before frame 0.
    std::vector<int16_t> s(2 * 1000, 1000);
    Loop loop(s.data(), 1000, 2, 16, 48000);
    loop.info->markers.stretchMode = 1;
    StretchSlice slice{};
    slice.owner = loop.info;
    slice.length = 300;
    // x = 103 extra frames: l = 201, g = h = 101, so B starts at P(300 - 201 - 101) = P(-2).
    std::vector<float> out(2 * 410, 9.0f);
    ASSERT_EQ(S_OK, Stretch_MixSegments(out.data(), &slice, 0, 403, 403, 0, 2, 1.0f, KWSTRETCH_OVERWRITE));
    EXPECT_LT(LoopList_At<StretchSegment>(slice.segments, 1)->srcB, 0) << "the geometry this test is about";
    for (int i = 0; i < 806; ++i) ASSERT_GT(out[i], 0.0f) << i;
    EXPECT_EQ(9.0f, out[806]);
    KwList_Destroy(slice.segments);
}

TEST(LoopStretchDegenerate, EmptyLoopsAndBadTempoAreRefusedNotLooped) {
    int16_t one[2] = {100, 100};
    struct Case {
        const char* what;
        int64_t frames;
        int32_t tempo;
        bool slice;
    } cases[] = {
        {"no frames", 0, kTempo100, true},
        {"no slice list", 1, kTempo100, false},
        {"tempo 0", 1, 0, true},
    };
    for (const auto& c : cases) {
        Loop loop(one, c.frames, 2, 16, 48000);
        if (c.slice) {
            ASSERT_EQ(S_OK, loop.Slice()) << c.what;
            EXPECT_EQ(1, loop.info->slices->nItems) << c.what << ": one slice";
        }
        std::vector<float> out(2 * 64, 5.0f), scratch(KWSTRETCH_SCRATCH_SAMPLES);
        EXPECT_EQ(E_FAIL, Stretch_RenderLoop(loop.info, 0, out.data(), 64, 0, 0, 2, 1.0f, 1.0f, 1.0, &c.tempo,
                                             scratch.data(), nullptr, 0, 0, &kOut48))
            << c.what;
        for (float v : out) ASSERT_EQ(0.0f, v) << c.what;
    }
    // Three frames, far shorter than any window: one slice that renders and ends.
    int16_t three[6] = {1, 1, 2, 2, 3, 3};
    Loop tiny(three, 3, 2, 16, 48000);
    ASSERT_EQ(S_OK, tiny.Slice());
    EXPECT_EQ(1, tiny.info->slices->nItems);
    const auto out = Render(tiny.info, 5000, 1.5, {1024});
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(LoopStretchRange, QueryNeverRebuildsTheRenderersSegments) {
    const auto src = MustShowSamples();
    Loop loop(src.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    Render(loop.info, 7200, 1.0, {7200});
    auto* slice = LoopList_At<StretchSlice>(loop.info->slices, 0);
    const tKWLIST* list = slice->segments;
    const auto* items = list->pItems;
    const int32_t target = slice->builtTarget;
    const uint8_t *lo = nullptr, *hi = nullptr;
    int32_t tempo = kTempo100;
    // A pitch request needs another target: answered from a private list.
    ASSERT_EQ(S_OK, Stretch_RenderEventLoop(&lo, &hi, loop.info, 0, 7200, 0, 0, 1.3, &tempo, &kOut48));
    EXPECT_EQ(list, slice->segments);
    EXPECT_EQ(items, slice->segments->pItems);
    EXPECT_EQ(target, slice->builtTarget);
    // At rate 1 slice 0 reads its 6,000 frames from the data's start.
    ASSERT_EQ(S_OK, Stretch_RenderEventLoop(&lo, &hi, loop.info, 0, 7200, 0, 0, 1.0, &tempo, &kOut48));
    EXPECT_EQ(static_cast<const uint8_t*>(loop.block), lo);
    EXPECT_EQ(static_cast<const uint8_t*>(loop.block) + 6000 * 4, hi);
}

TEST(LoopStretchPositions, SlicesOffsetsAndTheLastFramesOfAPass) {
    const auto src = MustShowSamples();
    Loop loop(src.data(), 96000, 2, 16, 48000);
    ASSERT_EQ(S_OK, loop.Slice());
    EXPECT_EQ(0, Stretch_FindSliceAtPosition(loop.info, kTempo100, 48000, 0));
    EXPECT_EQ(1, Stretch_FindSliceAtPosition(loop.info, kTempo100, 48000, 7200));
    EXPECT_EQ(15, Stretch_FindSliceAtPosition(loop.info, kTempo100, 48000, 115199));
    EXPECT_EQ(2, Stretch_FindSliceAtPosition(loop.info, kTempo100, 48000, 115200 * 3 + 14400.5));
    EXPECT_EQ(100, Stretch_SliceOffsetAt(loop.info, 3, kTempo100, 48000, 21700));
    // Slice 0 asked within the last 200 frames of a pass counts as the next pass's start.
    EXPECT_EQ(-150, Stretch_SliceOffsetAt(loop.info, 0, kTempo100, 48000, 115050));
    // A render that starts there begins slice 0 at its first frame: the click comes first.
    int32_t tempo = kTempo100;
    std::vector<float> out(2 * 16), scratch(KWSTRETCH_SCRATCH_SAMPLES);
    ASSERT_EQ(S_OK, Stretch_RenderLoop(loop.info, 115200, out.data(), 16, 0, 0, 2, 1.0f, 1.0f, 1.0, &tempo,
                                       scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &kOut48));
    EXPECT_FLOAT_EQ(0.5f, out[0]);
}

TEST(LoopStretchOneShot, ResamplesFromThePositionAndSilencesPastTheEnd) {
    std::vector<float> ramp(2 * 100);
    for (int i = 0; i < 100; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<float>(i);
    Loop loop(ramp.data(), 100, 2, 32, 48000);
    LoopInfo_SetOneShot(&loop.info->chunk);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    struct Case {
        int32_t position;
        double rate;
        float first, step;
        int produced;
    } cases[] = {
        {10, 1.0, 10, 1, 40},   // plain copy from frame 10
        {10, 2.0, 20, 2, 40},   // 40 frames from frame 20 at step 2
        {0, 0.5, 0, 0.5, 40},   // half speed
        {90, 1.0, 90, 1, 10},   // ten frames left, then silence
        {-5, 1.0, 0, 0, 0},     // before the start: nothing
        {200, 1.0, 0, 0, 0},    // past the end: nothing
    };
    int32_t tempo = kTempo100;
    for (const auto& c : cases) {
        std::vector<float> out(2 * 40, 3.0f);
        ASSERT_EQ(S_OK, Stretch_RenderLoop(loop.info, c.position, out.data(), 40, 0, 0, 2, 1.0f, 1.0f, c.rate, &tempo,
                                           scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &kOut48));
        for (int i = 0; i < 40; ++i) {
            const float want = i < c.produced ? c.first + c.step * i : 0.0f;
            EXPECT_NEAR(want, out[2 * i], 1e-4) << c.position << " " << c.rate << " frame " << i;
        }
    }
}

TEST(LoopStretchInterpolation, StepsPositionsAndAddMode) {
    const float s[10] = {0, 0, 1, 10, 2, 20, 3, 30, 4, 40};
    float out[6] = {};
    Stretch_InterpolateTo(s, 5, out, 3, 2, 0.5, 1.5);
    EXPECT_FLOAT_EQ(0.5f, out[0]);
    EXPECT_FLOAT_EQ(5.0f, out[1]);
    EXPECT_FLOAT_EQ(2.0f, out[2]);
    EXPECT_FLOAT_EQ(3.5f, out[4]);
    Stretch_InterpolateAdd(s, 5, out, 3, 2, 0.5, 1.5);
    EXPECT_FLOAT_EQ(1.0f, out[0]);
    float mono[3] = {};
    const float m[4] = {0, 2, 4, 6};
    Stretch_InterpolateTo(m, 4, mono, 3, 1, 1.0, 1.0);
    EXPECT_FLOAT_EQ(2.0f, mono[0]);
    EXPECT_FLOAT_EQ(6.0f, mono[2]);
}

}  // namespace
