// Overlap-add stretch stage: preset sizing, pitch kept on a sine, exact input consumption over a
// minute of output, and a seek restarting the windowing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/olastretch.h"

namespace {

// Describes interleaved 32-bit float audio, with the size fields derived from channels and rate:
// stereo at 44100 gives 8-byte frames and 352800 bytes per second.
WAVEFORMATEX Float(WORD ch, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = ch;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(4 * ch);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Runs `outFrames` frames through the stage in blocks, feeding a sine from frame 0.
struct Runner {
    // The test must call Init on this before Run, with a format that agrees with ch and rate
    // below, since Run sizes its buffers and computes the sine from those two.
    OlaStretchStage stage;
    int ch = 1;
    double freq = 440.0, rate = 44100.0;
    // Input frames generated so far. It carries over between Run calls and is not cleared by a
    // stage reset, so the sine continues without a phase jump.
    LONGLONG fed = 0;
    std::vector<float> in, out;

    std::vector<float> Run(LONGLONG outFrames, int block) {
        std::vector<float> all;
        for (LONGLONG done = 0; done < outFrames;) {
            // The last block may be shorter: 20000 frames in blocks of 700 end with one of 400.
            const LONGLONG n = std::min<LONGLONG>(block, outFrames - done);
            // Asked anew for each block, because the input needed depends on what the stage
            // already holds.
            const LONGLONG need = stage.InputNeeded(n);
            // The extra element keeps data() pointing at real storage when the stage needs no
            // input for this block.
            in.resize(size_t(need) * ch + 1);
            for (LONGLONG i = 0; i < need; ++i)
                for (int c = 0; c < ch; ++c)
                    in[size_t(i) * ch + c] = float(0.5 * std::sin(2 * M_PI * freq * double(fed + i) / rate));
            fed += need;
            out.assign(size_t(n) * ch, 0.0f);
            EXPECT_EQ(stage.Process(in.data(), need, out.data(), n), n);
            all.insert(all.end(), out.begin(), out.end());
            done += n;
        }
        return all;
    }
};

// Frequency from upward zero crossings (linearly interpolated) of channel 0.
double MeasureFrequency(const std::vector<float>& s, int ch, size_t from, double rate) {
    double firstT = -1, lastT = -1;
    long count = 0;
    for (size_t i = from + 1; i < s.size() / ch; ++i) {
        const float a = s[(i - 1) * ch], b = s[i * ch];
        // A sample of exactly zero counts once: it ends this crossing, and the next pair then
        // starts at zero, not below it.
        if (a < 0 && b >= 0) {
            // With a = -0.1 and b = 0.3 the crossing lies 0.25 of a frame after frame i - 1.
            const double t = double(i - 1) + a / double(a - b);
            if (firstT < 0) firstT = t;
            lastT = t;
            ++count;
        }
    }
    // N crossings span N - 1 periods. With fewer than two the span is zero and the result is not a
    // usable number, so the caller's comparison in cents fails.
    return (count - 1) / (lastT - firstT) * rate;
}

TEST(OlaStretch, PresetSizing) {
    struct Case {
        DWORD rate;
        int preset;
        double ratio;
        int window, outHop, ramp, step;
    };
    // Fractions are dropped in the expected sizes: a quarter of the 4189-frame window is 1047.25,
    // and the hop is 1047.
    const Case cases[] = {
        {44100, 0, 2.0, 26460, 6615, 661, 2},
        {22050, 15, 1.5, 4189, 1047, 264, 4},
        {48000, 16, 0.8, 4800, 1200, 144, 2},
    };
    for (const Case& c : cases) {
        OlaStretchStage s;
        const WAVEFORMATEX f = Float(2, c.rate);
        ASSERT_EQ(s.Init(&f, c.ratio, c.preset), S_OK);
        EXPECT_EQ(s.window(), c.window) << c.rate << "/" << c.preset;
        EXPECT_EQ(s.outHop(), c.outHop);
        EXPECT_EQ(s.ramp(), c.ramp);
        EXPECT_EQ(s.searchStep(), c.step);
        // Search offset and crossfade together must fit in one output hop; in the second case that
        // leaves at most 1047 - 264 = 783 frames of search.
        EXPECT_LE(s.searchRange() + s.ramp(), s.outHop());
    }
}

TEST(OlaStretch, RefusesFormatsAndPresetsItCannotRun) {
    OlaStretchStage s;
    WAVEFORMATEX pcm = Float(2, 44100);
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    EXPECT_EQ(s.Init(&pcm, 1.25, 0), E_FAIL);
    const WAVEFORMATEX six = Float(6, 44100);
    EXPECT_EQ(s.Init(&six, 1.25, 0), E_FAIL);
    // Format, ratio 1.25 and preset 0 are accepted together in other tests, so each refusal below
    // comes from the one argument that differs.
    const WAVEFORMATEX f = Float(2, 44100);
    EXPECT_EQ(s.Init(&f, 1.25, 19), E_FAIL);
    EXPECT_EQ(s.Init(&f, 0.0, 0), E_FAIL);
    EXPECT_EQ(s.Init(&f, -1.0, 0), E_FAIL);
}

TEST(OlaStretch, KeepsSineFrequencyWithinHalfACent) {
    struct Case {
        double ratio;
        int preset, ch;
        double freq;
        DWORD rate = 44100;
    };
    const Case cases[] = {{0.8, 0, 1, 440.0}, {1.25, 0, 2, 440.0}, {2.0, 9, 1, 1000.0}, {0.5, 16, 2, 220.0}, {0.5, 16, 1, 220.0}, {0.5, 16, 2, 440.0}, {0.5, 0, 2, 220.0}, {0.8, 16, 2, 220.0},
                          {1.1, 5, 2, 523.25}, {0.8, 0, 1, 441.0, 22050}};
    for (const Case& c : cases) {
        Runner r;
        r.ch = c.ch;
        r.freq = c.freq;
        r.rate = c.rate;
        const WAVEFORMATEX f = Float(WORD(c.ch), c.rate);
        ASSERT_EQ(r.stage.Init(&f, c.ratio, c.preset), S_OK);
        const std::vector<float> out = r.Run(LONGLONG(c.rate) * 6, 1000);
        // The first window is skipped so that the start of the stream does not enter the
        // measurement.
        const double got = MeasureFrequency(out, c.ch, size_t(r.stage.window()), c.rate);
        // Half a cent is a factor of about 1.00029, or roughly 0.13 Hz at 440 Hz.
        const double cents = 1200.0 * std::log2(got / c.freq);
        EXPECT_LT(std::fabs(cents), 0.5) << "ratio " << c.ratio << " preset " << c.preset << " got " << got;
    }
}

TEST(OlaStretch, MinuteOfOutputConsumesExactlyTheRatio) {
    for (double ratio : {0.8, 1.25, 1.1, 0.7}) {
        Runner r;
        r.ch = 2;
        const WAVEFORMATEX f = Float(2, 44100);
        ASSERT_EQ(r.stage.Init(&f, ratio, 0), S_OK);
        const LONGLONG minute = 60LL * 44100;
        r.Run(minute, 512);
        // Every window of the minute has been emitted (the output hop divides it).
        ASSERT_EQ(minute % r.stage.outHop(), 0);
        // Half a frame is the best a whole count can promise: at ratio 1.1 the minute needs
        // 2405454.5 frames. Rounding each hop separately would drift: 6615 / 1.1 = 6013.64 taken
        // as 6014 gains about 145 frames over 400 hops.
        EXPECT_LE(std::fabs(double(r.stage.inputConsumed()) - double(minute) / ratio), 0.5) << ratio;
        // What was read beyond that is only the look-ahead of one window.
        EXPECT_GE(r.fed, r.stage.inputConsumed());
        EXPECT_LE(r.fed - r.stage.inputConsumed(), r.stage.window()) << ratio;
    }
}

TEST(OlaStretch, ResetStartsWithAnUncrossfadedCopyOfTheInput) {
    Runner r;
    const WAVEFORMATEX f = Float(1, 44100);
    ASSERT_EQ(r.stage.Init(&f, 1.25, 2), S_OK);
    r.Run(20000, 700);
    r.stage.Reset();
    // Must be read before the second Run, which advances fed. The first frame given to the stage
    // after the reset is this one, so output frame i has to equal input frame fedBefore + i.
    const LONGLONG fedBefore = r.fed;
    // Running 100 frames past the ramp covers the whole stretch where a crossfade with audio from
    // before the reset would show.
    const std::vector<float> out = r.Run(r.stage.ramp() + 100, 4096);
    for (int i = 0; i < r.stage.ramp() + 100; ++i)
        ASSERT_FLOAT_EQ(out[i], float(0.5 * std::sin(2 * M_PI * 440.0 * double(fedBefore + i) / 44100.0))) << i;
}

}  // namespace
