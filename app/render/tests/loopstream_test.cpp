// The loop read stream and its two exports: seeking, the exact length of a pass at the target
// tempo (64-bit for long loops), the end of the stream, the key's pitch shift taken the short
// way and measured on the output, the channel average for an output of other channels, and a
// failing working block reported as out of memory rather than passed off as silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/render/loopstream.h"
#include "app/render/tests/loopfixture.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

constexpr uint32_t kRate = 44100;

WAVEFORMATEX Pcm16(WORD channels, DWORD rate = kRate) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, WORD(channels * 2), 16, 0};
}
WAVEFORMATEX Float32(WORD channels, DWORD rate = kRate) {
    return WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT, channels, rate, rate * channels * 4u, WORD(channels * 4), 32, 0};
}

// Four beats at 120 BPM of a 440 Hz sine: two seconds, 88,200 frames.
struct PadLoop {
    std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440.0, {});
    loopfx::Loop loop{samples.data(), 88200, 2, 16, kRate};
    PadLoop() { EXPECT_EQ(loop.Slice(), S_OK); }
};

IKwReadAudioStream* Open(const tKWLOOPINFO* info, const WAVEFORMATEX& out, LONG tempo, LONG key) {
    IKwReadAudioStream* s = nullptr;
    EXPECT_EQ(LoopRead_Create(info, &info->format, &out, tempo, key, &s), S_OK);
    return s;
}

// Every frame of a stream, read in blocks of 1000 frames.
std::vector<float> ReadAllFloat(IKwReadAudioStream* s, WORD channels) {
    ULONGLONG length = 0;
    s->GetLength(&length);
    std::vector<float> all(size_t(length) * channels);
    ULONGLONG at = 0;
    while (at < length) {
        DWORD got = 0;
        const HRESULT hr = s->ReadFrames(at, 1000, &all[size_t(at) * channels], DWORD((all.size() - at * channels) * 4),
                                         &got);
        EXPECT_EQ(hr, S_OK);
        if (hr != S_OK || !got) break;
        at += got;
    }
    EXPECT_EQ(at, length);
    return all;
}

double FrequencyOf(const std::vector<float>& stereo) {
    double cycles = 0, seconds = 0;
    // Away from the seam, where the pass starts again.
    loopfx::RisingCrossings(stereo, 2000, int64_t(stereo.size() / 2) - 2000, kRate, &cycles, &seconds);
    return seconds > 0 ? cycles / seconds : 0;
}

TEST(LoopStreamSeek, OriginsSetAddOrCountFromTheEnd) {
    struct Case {
        DWORD origin;
        LONGLONG position, start, expected;
    } cases[] = {
        {0, 500, 100, 500}, {0x100, 700, 100, 700}, {1, 50, 100, 150}, {1, -30, 100, 70}, {2, 0, 100, 88200},
        {2, -200, 5, 88000},
    };
    for (const Case& c : cases) {
        LONGLONG current = c.start, reported = -1;
        EXPECT_EQ(KwAudioStream_SeekLoop(c.position, c.origin, &reported, 88200, &current, nullptr), S_OK);
        EXPECT_EQ(current, c.expected) << "origin " << c.origin;
        EXPECT_EQ(reported, c.expected) << "origin " << c.origin;
    }
    LONGLONG current = 3;
    EXPECT_EQ(KwAudioStream_SeekLoop(9, 1, nullptr, 10, &current, nullptr), S_OK);
    EXPECT_EQ(current, 12);
}

TEST(LoopStreamLength, BeatsAtTheTempoIn64Bits) {
    struct Case {
        uint32_t beats;
        LONG tempo;
        DWORD rate;
        LONGLONG frames;
    } cases[] = {
        {4, 500000, 44100, 88200},
        {4, 428571, 44100, 75600},
        // 8,192 x 500,000 passes 2^32 before the rate multiplies it.
        {8192, 500000, 44100, 180633600},
        {8192, 2000000, 96000, 1572864000},
        {0, 500000, 44100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopRead_LengthFrames(c.beats, c.tempo, c.rate), c.frames) << c.beats << " beats at " << c.tempo;

    // A stream over a loop that claims that many beats has that length, not a wrapped one.
    PadLoop pad;
    pad.loop.info->chunk.beats = 8192;
    IKwReadAudioStream* s = Open(pad.loop.info, Pcm16(2), 500000, KWLOOPREAD_NOKEY);
    ASSERT_NE(s, nullptr);
    ULONGLONG length = 0;
    EXPECT_EQ(s->GetLength(&length), S_OK);
    EXPECT_EQ(length, 180633600u);
    s->Release();
}

TEST(LoopStreamRead, EndsExactlyAtTheLength) {
    PadLoop pad;
    IKwReadAudioStream* s = Open(pad.loop.info, Pcm16(2), 428571, KWLOOPREAD_NOKEY);
    ASSERT_NE(s, nullptr);
    ULONGLONG length = 0;
    s->GetLength(&length);
    EXPECT_EQ(length, 75600u);
    std::vector<int16_t> block(2 * 2000);
    DWORD got = 0;
    // The last 100 frames, then nothing.
    EXPECT_EQ(s->ReadFrames(75500, 2000, block.data(), DWORD(block.size() * 2), &got), S_OK);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(s->ReadFrames(75600, 2000, block.data(), DWORD(block.size() * 2), &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    s->Release();

    // The export at the length reads nothing and leaves the position.
    const WAVEFORMATEX out = Pcm16(2);
    LONGLONG position = 88200, read = -1;
    EXPECT_EQ(KwAudioStream_ReadExLoop(block.data(), 500, &read, 0, &out, &pad.loop.info->format, 88200, &position,
                                       pad.loop.info, 500000, KWLOOPREAD_NOKEY, nullptr),
              S_OK);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(position, 88200);
    // Short of it, only the frames left, and the position moves by them.
    position = 88000;
    EXPECT_EQ(KwAudioStream_ReadExLoop(block.data(), 500, &read, 0, &out, &pad.loop.info->format, 88200, &position,
                                       pad.loop.info, 500000, KWLOOPREAD_NOKEY, nullptr),
              S_OK);
    EXPECT_EQ(read, 200);
    EXPECT_EQ(position, 88200);
}

TEST(LoopStreamPitch, RatioTakesTheShortWayBetweenPitchClasses) {
    PadLoop pad;
    tKWLOOPINFO* info = pad.loop.info;
    struct Case {
        bool rooted;
        uint16_t root;
        LONG key;
        int semitones;
    } cases[] = {
        {true, 48, 55, -5},  // G over C: down a fourth, not up a fifth
        {true, 48, 53, 5},   {true, 60, 66, -6}, {true, 50, 48, -2}, {true, 48, 127, 0},
        {false, 48, 55, 0},  // no root note: played as it is
    };
    for (const Case& c : cases) {
        info->chunk.flags = c.rooted ? KWLOOP_ROOTNOTE : 0;
        info->chunk.rootNote = c.root;
        EXPECT_NEAR(LoopRead_PitchRatio(info, c.key), std::pow(2.0, c.semitones / 12.0), 1e-12)
            << "root " << c.root << " key " << c.key;
    }
}

TEST(LoopStreamPitch, TheOutputIsHeardAtTheKeysPitch) {
    PadLoop pad;
    pad.loop.info->chunk.flags = KWLOOP_ROOTNOTE;
    pad.loop.info->chunk.rootNote = 48;
    // Down five semitones is 329.6 Hz (up seven would be 659 Hz); the slices' seams move the
    // crossing count a little, so the shifted case gets a band.
    struct Case {
        LONG key;
        double low, high;
    } cases[] = {{55, 327.0, 332.0}, {KWLOOPREAD_NOKEY, 439.5, 440.5}, {48, 439.5, 440.5}};
    for (const Case& c : cases) {
        IKwReadAudioStream* s = Open(pad.loop.info, Float32(2), 500000, c.key);
        ASSERT_NE(s, nullptr);
        const std::vector<float> out = ReadAllFloat(s, 2);
        s->Release();
        const double hz = FrequencyOf(out);
        EXPECT_GE(hz, c.low) << "key " << c.key;
        EXPECT_LE(hz, c.high) << "key " << c.key;
    }
}

TEST(LoopStreamChannels, AnOutputOfOtherChannelsGetsTheAverage) {
    // Left a sine, right silent: a mono output is half the left, not the left alone.
    std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440.0, {});
    for (size_t i = 1; i < samples.size(); i += 2) samples[i] = 0;
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
    ASSERT_EQ(loop.Slice(), S_OK);
    IKwReadAudioStream* stereo = Open(loop.info, Float32(2), 500000, KWLOOPREAD_NOKEY);
    IKwReadAudioStream* mono = Open(loop.info, Float32(1), 500000, KWLOOPREAD_NOKEY);
    ASSERT_TRUE(stereo && mono);
    const std::vector<float> s = ReadAllFloat(stereo, 2);
    const std::vector<float> m = ReadAllFloat(mono, 1);
    ASSERT_EQ(m.size() * 2, s.size());
    double peak = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        ASSERT_NEAR(m[i], 0.5f * (s[2 * i] + s[2 * i + 1]), 1e-6) << "frame " << i;
        peak = std::max(peak, std::fabs(double(m[i])));
    }
    EXPECT_NEAR(peak, 0.125, 0.01);  // 8192 / 32768, halved
    WAVEFORMATEX f{};
    EXPECT_EQ(mono->GetFormat(&f), S_OK);
    EXPECT_EQ(f.nChannels, 1);
    stereo->Release();
    mono->Release();
}

void* NoBlock(size_t) {
    return nullptr;
}

TEST(LoopStreamRead, AFailingWorkingBlockIsOutOfMemoryNotSilence) {
    PadLoop pad;
    IKwReadAudioStream* s = Open(pad.loop.info, Pcm16(2), 500000, KWLOOPREAD_NOKEY);
    ASSERT_NE(s, nullptr);
    LoopRead_SetBlockAllocator(NoBlock);
    std::vector<int16_t> block(2 * 1000, 77);
    DWORD got = 5;
    EXPECT_EQ(s->ReadFrames(0, 1000, block.data(), DWORD(block.size() * 2), &got), E_OUTOFMEMORY);
    EXPECT_EQ(got, 0u);
    const WAVEFORMATEX out = Pcm16(2);
    LONGLONG position = 0, read = -1;
    EXPECT_EQ(KwAudioStream_ReadExLoop(block.data(), 1000, &read, 0, &out, &pad.loop.info->format, 88200, &position,
                                       pad.loop.info, 500000, KWLOOPREAD_NOKEY, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(position, 0);
    for (int16_t v : block) ASSERT_EQ(v, 0);
    LoopRead_SetBlockAllocator(nullptr);
    EXPECT_EQ(s->ReadFrames(0, 1000, block.data(), DWORD(block.size() * 2), &got), S_OK);
    EXPECT_EQ(got, 1000u);
    s->Release();
}

}  // namespace
