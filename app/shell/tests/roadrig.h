// The main road's fixtures: three two-bar loops made with sox (a 120 BPM drum loop, a bass
// line, a pad), the WAV files a sound card's capture is kept in, the onsets heard in them, and
// a comparison of two captures that lines them up on their first sound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/tools.h"

namespace roadtest {

constexpr double kLoopBpm = 120.0;
constexpr double kProjectBpm = 100.0;
constexpr int kRate = 44100;

struct Loops {
    std::string drums, bass, pad;
};

// Two bars of 4/4 at 120 BPM (four seconds) each: a short noise burst on every beat, a bass
// note on every beat, a chord held over both bars, quieter from the first to the last so that
// the drums' onsets stand out in the mix.
inline bool MakeLoops(const std::string& dir, Loops* out) {
    out->drums = dir + "/Drum Loop.wav";
    out->bass = dir + "/Bass Line.wav";
    out->pad = dir + "/Pad.wav";
    const std::string make = "-n -r 44100 -c 2 -b 16";
    return kwtest::SoxMake(out->drums, make, "synth 0.03 whitenoise fade 0 0.03 0.025 pad 0 0.47 repeat 7 gain -2") &&
           kwtest::SoxMake(out->bass, make, "synth 0.45 sine 55 fade 0.01 0.45 0.1 pad 0 0.05 repeat 7 gain -14") &&
           kwtest::SoxMake(out->pad, make, "synth 4 sine 220 sine 277 fade 0.5 4 0.5 gain -24");
}

// A WAV file's samples as floats (-1..1), interleaved; 16-bit PCM and 32-bit float.
struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

inline bool ReadWav(const std::string& path, Wav* wav) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return false;
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    int format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        // A capture still being written has a zero or short data size: take what is there.
        const size_t end = std::min(bytes.size(), body + (size ? size : bytes.size()));
        if (!std::memcmp(bytes.data() + at, "fmt ", 4) && end - body >= 16) {
            format = int(u16(body));
            wav->channels = int(u16(body + 2));
            wav->rate = int(u32(body + 4));
            bits = int(u16(body + 14));
            if (format == 0xFFFE && end - body >= 26) format = int(u16(body + 24));
        } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
            wav->samples.clear();
            if (format == 1 && bits == 16) {
                for (size_t i = body; i + 2 <= end; i += 2) wav->samples.push_back(int16_t(u16(i)) / 32768.0f);
            } else if (format == 3 && bits == 32) {
                for (size_t i = body; i + 4 <= end; i += 4) {
                    const uint32_t v = u32(i);
                    float x;
                    std::memcpy(&x, &v, 4);
                    wav->samples.push_back(x);
                }
            } else {
                return false;
            }
            return wav->channels > 0;
        }
        at = body + size + (size & 1);
        if (!size) break;
    }
    return false;
}

// The first sample frame louder than `level` on any channel (Frames() when none).
inline size_t FirstSound(const Wav& w, float level = 1e-4f) {
    for (size_t i = 0; i < w.samples.size(); ++i)
        if (std::fabs(w.samples[i]) > level) return i / w.channels;
    return w.Frames();
}

inline double Rms(const Wav& w, size_t from = 0, size_t frames = SIZE_MAX) {
    const size_t end = std::min(w.Frames(), frames == SIZE_MAX ? w.Frames() : from + frames);
    if (end <= from) return 0.0;
    double sum = 0;
    for (size_t i = from * w.channels; i < end * w.channels; ++i) sum += double(w.samples[i]) * w.samples[i];
    return std::sqrt(sum / double((end - from) * w.channels));
}

// The drums' onsets, in seconds from the start of the capture: where the high-passed level
// (the difference of successive samples, which the bass and pad hardly have) rises past a
// quarter of its loudest after at least 100 ms below that.
inline std::vector<double> Onsets(const Wav& w) {
    std::vector<float> hp(w.Frames(), 0.0f);
    float peak = 0;
    for (size_t i = 1; i < w.Frames(); ++i) {
        float d = 0;
        for (int c = 0; c < w.channels; ++c)
            d = std::max(d, std::fabs(w.samples[i * w.channels + c] - w.samples[(i - 1) * w.channels + c]));
        hp[i] = d;
        peak = std::max(peak, d);
    }
    std::vector<double> out;
    const float level = peak / 4;
    const size_t quiet = size_t(w.rate / 10);
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < hp.size(); ++i) {
        if (hp[i] < level) continue;
        if (!any || i - lastLoud > quiet) out.push_back(double(i) / w.rate);
        any = true;
        lastLoud = i;
    }
    return out;
}

// How much louder `a` is than `b` over `frames` frames, each from its first sound.
inline double Ratio(const Wav& a, const Wav& b, size_t frames) {
    const double rb = Rms(b, FirstSound(b), frames);
    return rb > 0 ? Rms(a, FirstSound(a), frames) / rb : 0.0;
}

// The largest difference between two captures lined up on their first sound, over `frames`
// frames (or all both have); -1 when their shapes differ or one is silent.
// From `skip` frames after the first sounds on; `at` (when given) gets the frame of the largest.
inline double AlignedDifference(const Wav& a, const Wav& b, size_t frames = SIZE_MAX, size_t skip = 0,
                                size_t* at = nullptr) {
    if (a.channels != b.channels || a.rate != b.rate) return -1;
    const size_t fa = FirstSound(a), fb = FirstSound(b);
    if (fa >= a.Frames() || fb >= b.Frames()) return -1;
    const size_t n = std::min({a.Frames() - fa, b.Frames() - fb, frames});
    double worst = 0;
    for (size_t i = skip * a.channels; i < n * a.channels; ++i) {
        const double d = std::fabs(a.samples[fa * a.channels + i] - b.samples[fb * b.channels + i]);
        if (d <= worst) continue;
        worst = d;
        if (at) *at = i / a.channels;
    }
    return worst;
}

// Checks the onsets against the project's beats: one every 60/100 s from the first sound
// (the first beat's drum starts the play, so a lost start is not taken for a later beat),
// the first `beats` of them, each within a millisecond.
inline void ExpectOnsetsOnTheBeat(const Wav& w, int beats, const char* what) {
    std::vector<double> onsets = Onsets(w);
    const double start = double(FirstSound(w)) / w.rate;
    std::string heard;
    for (double& t : onsets) heard += " " + std::to_string(t -= start);
    ASSERT_GE(int(onsets.size()), beats) << what << ": too few onsets heard:" << heard << " (of "
                                         << double(w.Frames()) / w.rate << " s)";
    for (int k = 0; k < beats; ++k)
        EXPECT_NEAR(onsets[k], k * 60.0 / kProjectBpm, 0.001) << what << ": onset " << k << "; heard:" << heard;
}

}  // namespace roadtest
