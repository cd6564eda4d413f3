// The pitch a tempo-following loop is heard at, measured by a long FFT (tests/spectrum.h), not
// by anything the render code computes: a steady 440 Hz sine loop (3/4, six beats at 96 BPM,
// a whole number of periods per pass) recorded at 44.1, 48 and 96 kHz, read through the loop
// stage chain the engine builds in 480-frame blocks, in 44.1 and 48 kHz mixes at the loop's
// own tempo, at key 0 and shifted +2 and -5 semitones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/render/loopstretch.h"
#include "app/render/mediastream.h"
#include "app/render/tests/loopfixture.h"
#include "app/render/tests/spectrum.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

constexpr double kHz = 440.0;
constexpr double kBpm = 96.0;
constexpr uint32_t kBeats = 6;  // two bars of 3/4: 3.75 s, 1650 periods of 440 Hz

std::vector<int16_t> SteadySine(uint32_t rate) {
    const int64_t frames = int64_t(rate) * 15 / 4;
    return loopfx::SineWithClicks(frames, rate, kHz, {});
}

struct Heard {
    double cents = 0;
    double skirtDb = 0;
};

// The loop at `loopRate` rendered into a mix at `mixRate`, shifted by `semitones`.
Heard Render(uint32_t loopRate, uint32_t mixRate, int semitones, double projectBpm = kBpm, int block = 480) {
    const std::vector<int16_t> samples = SteadySine(loopRate);
    loopfx::Loop loop(samples.data(), int64_t(samples.size() / 2), 2, 16, loopRate);
    loop.info->chunk.beats = kBeats;
    loop.info->chunk.beatsPerMeasure = 3;
    loop.info->chunk.tempo = float(kBpm);
    Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f);
    loop.info->markers.sensitivity = 10;
    loop.info->markers.gridResolution = 4;
    const WAVEFORMATEX out{WAVE_FORMAT_IEEE_FLOAT, 2, mixRate, mixRate * 8, 8, 32, 0};
    const double ratio = std::pow(2.0, semitones / 12.0);
    AudioChain chain;
    AudioChain_Construct(&chain);
    Heard h;
    EXPECT_EQ(AudioChain_Build(&chain, 7, nullptr, loop.info, 0, 0, 0, ratio, projectBpm, 0, FALSE, &out, KWREAD_PLAYBACK),
              S_OK);
    constexpr int64_t kSkip = 8192, kN = int64_t(1) << 18;
    std::vector<double> left;
    left.reserve(size_t(kN));
    for (int64_t p = 0; p < kSkip + kN; p += block) {
        BYTE* buf = nullptr;
        EXPECT_EQ(AudioChain_Read(&chain, p, block, &buf), S_OK);
        if (!buf) break;
        const float* f = reinterpret_cast<const float*>(buf);
        for (int64_t i = 0; i < block; ++i)
            if (p + i >= kSkip && p + i < kSkip + kN) left.push_back(f[2 * i]);
    }
    AudioChain_Destruct(&chain);
    if (left.size() != size_t(kN)) {
        ADD_FAILURE() << "short render";
        return h;
    }
    const spectrum::Line line = spectrum::Measure(left, mixRate);
    h.cents = spectrum::Cents(line.hz, kHz * ratio);
    h.skirtDb = line.skirtDb;
    return h;
}

// At key 0 every loop sounds at its own pitch (within 0.5 cent) with no modulation skirt above
// -60 dBc. Shifted, a slice is stretched by crossfades before it is resampled, which splits a
// pure tone's line (the figures are printed); what is heard then is the same whatever the
// loop's rate: within 0.05 cent and 1 dB of the loop recorded at the mix's rate.
TEST(LoopPitch, LoopsOfEveryRateSoundAtTheirKeyInEveryMix) {
    for (const uint32_t mixRate : {44100u, 48000u}) {
        for (const int key : {0, 2, -5}) {
            const Heard same = Render(mixRate, mixRate, key);
            for (const uint32_t loopRate : {44100u, 48000u, 96000u}) {
                const Heard h = loopRate == mixRate ? same : Render(loopRate, mixRate, key);
                std::printf("loop %6u Hz in %u Hz mix, key %+d: %+.4f cent, skirt %.1f dBc\n", loopRate, mixRate, key,
                            h.cents, h.skirtDb);
                SCOPED_TRACE(::testing::Message() << loopRate << " Hz loop in " << mixRate << " Hz mix, key " << key);
                if (key == 0) {
                    EXPECT_LT(std::fabs(h.cents), 0.5);
                    EXPECT_LT(h.skirtDb, -60.0);
                } else {
                    EXPECT_NEAR(h.cents, same.cents, 0.05);
                    EXPECT_NEAR(h.skirtDb, same.skirtDb, 1.0);
                }
            }
        }
    }
}

// The 16-bit samples of a PCM WAV file (its data chunk as stored), with its rate and channels.
struct PcmFile {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;
};

bool ReadPcm(const std::string& path, PcmFile* out) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
    auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            out->channels = uint16_t(b[body + 2] | b[body + 3] << 8);
            out->rate = u32(body + 4);
            if ((b[body + 14] | b[body + 15] << 8) != 16) return false;
        } else if (!std::memcmp(&b[at], "data", 4)) {
            const size_t n = std::min<size_t>(size, b.size() - body) / 2;
            out->samples.resize(n);
            std::memcpy(out->samples.data(), &b[body], n * 2);
            return out->rate > 0 && out->channels > 0;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// A loop as users have it: a 1 kHz tone sox writes without any loop information (four
// seconds: eight beats at 120 BPM by its length, sliced by detection), mono 16-bit at
// 44.1 kHz, in a 48 kHz project at 120 BPM and key 0: nothing is stretched, so the tone is
// heard at 1 kHz within 0.1 cent with no modulation skirt above -60 dBc.
TEST(LoopPitch, ASoxToneRecordedAt441KilohertzSoundsInTuneInA48KilohertzProject) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string path = kwtest::MakeTempDir("looppitch") + "/tone.wav";
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 1 -b 16", "synth 4 sine 1000"));
    PcmFile pcm;
    ASSERT_TRUE(ReadPcm(path, &pcm));
    ASSERT_EQ(pcm.rate, 44100u);
    ASSERT_EQ(pcm.channels, 1);
    constexpr uint32_t kMix = 48000;
    loopfx::Loop loop(pcm.samples.data(), int64_t(pcm.samples.size()), 1, 16, pcm.rate);
    loop.info->chunk.beats = LoopInfo_EstimateBeats(&loop.info->chunk, loop.frames, pcm.rate);
    ASSERT_EQ(loop.info->chunk.beats, 8u);
    ASSERT_EQ(Stretch_BuildMarkerSegments(loop.info, 0, nullptr), S_OK);
    const WAVEFORMATEX out{WAVE_FORMAT_IEEE_FLOAT, 2, kMix, kMix * 8, 8, 32, 0};
    AudioChain chain;
    AudioChain_Construct(&chain);
    ASSERT_EQ(AudioChain_Build(&chain, 7, nullptr, loop.info, 0, 0, 0, 1.0, 120.0, 0, FALSE, &out, KWREAD_PLAYBACK),
              S_OK);
    constexpr int64_t kSkip = 4800, kN = int64_t(1) << 17;  // 2.7 s of the tone
    constexpr int64_t kBlock = 512;
    std::vector<double> left;
    for (int64_t p = 0; p < kSkip + kN; p += kBlock) {
        BYTE* buf = nullptr;
        ASSERT_EQ(AudioChain_Read(&chain, p, kBlock, &buf), S_OK);
        ASSERT_NE(buf, nullptr);
        const float* f = reinterpret_cast<const float*>(buf);
        for (int64_t i = 0; i < kBlock; ++i)
            if (p + i >= kSkip && p + i < kSkip + kN) left.push_back(f[2 * i]);
    }
    AudioChain_Destruct(&chain);
    ASSERT_EQ(left.size(), size_t(kN));
    const spectrum::Line line = spectrum::Measure(left, kMix);
    EXPECT_LT(std::fabs(spectrum::Cents(line.hz, 1000.0)), 0.1);
    EXPECT_LT(line.skirtDb, -60.0);
}

}  // namespace
