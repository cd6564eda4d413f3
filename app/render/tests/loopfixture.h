// Loop fixtures shared by the stretch tests: a 16-bit stereo sine with one-sample clicks,
// a loop record over it with its slices, and a frequency measure by interpolated zero
// crossings.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/render/loopinfo.h"
#include "app/render/stretchmarkers.h"

namespace loopfx {

constexpr double kPi = 3.14159265358979323846;

// 440 Hz at amplitude 8192 plus +16384 clicks at the given frames, interleaved stereo.
inline std::vector<int16_t> SineWithClicks(int64_t frames, double rate, double hz, const std::vector<int64_t>& clicks) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(8192.0 * std::sin(2.0 * kPi * hz * i / rate)));
        s[2 * i] = s[2 * i + 1] = v;
    }
    for (int64_t c : clicks) s[2 * c] = s[2 * c + 1] = static_cast<int16_t>(s[2 * c] + 16384);
    return s;
}

// A loop record over caller-owned samples (heap block of exactly the data's size, so that
// the sanitizers see any read past it).
struct Loop {
    tKWLOOPINFO* info = nullptr;
    void* block = nullptr;
    int64_t frames = 0;

    Loop(const void* samples, int64_t frames_, uint16_t channels, uint16_t bits, uint32_t rate) : frames(frames_) {
        LoopInfo_Create(&info);
        const uint32_t bytes = static_cast<uint32_t>(frames * channels * (bits / 8));
        block = std::malloc(bytes ? bytes : 1);
        if (bytes) std::memcpy(block, samples, bytes);
        info->format = WAVEFORMATEX{bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM,
                                    channels,
                                    rate,
                                    rate * channels * (bits / 8u),
                                    static_cast<uint16_t>(channels * (bits / 8)),
                                    bits,
                                    0};
        info->data = &block;
        info->dataSize = bytes;
        info->chunk.beatsPerMeasure = 4;
        info->chunk.beatUnit = 4;
        info->chunk.beats = 4;
        info->chunk.tempo = 120.0f;
        info->chunk.rootNote = 60;
    }
    ~Loop() {
        LoopInfo_Destroy(info);
        std::free(block);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Slices from a beat point list holding only frame 0 (no detection), as a marker chunk
    // with one beat point gives them.
    HRESULT Slice(uint32_t sensitivity = 10, uint32_t grid = 4) {
        info->markers.sensitivity = sensitivity;
        info->markers.gridResolution = grid;
        if (!info->markers.beatPoints) Stretch_AddBeatPoint(&info->markers, 0, 0.0f);
        return Stretch_BuildMarkerSegments(info, 0, nullptr);
    }
};

// Frequency of one channel of interleaved stereo float over [from, to): rising zero
// crossings located by linear interpolation between the samples around them; the frequency
// is (crossings - 1) periods over the time from the first to the last. With float samples
// of a clean sine the crossing error is far below 1e-3 frames, so a run of a few thousand
// frames resolves a small fraction of a cent. Returns cycles and seconds through the
// pointers so that several runs can be pooled.
inline void RisingCrossings(const std::vector<float>& out, int64_t from, int64_t to, double rate, double* cycles,
                            double* seconds) {
    double first = -1, last = -1;
    int n = 0;
    for (int64_t i = from + 1; i < to; ++i) {
        const double a = out[2 * (i - 1)], b = out[2 * i];
        if (a < 0 && b >= 0) {
            const double t = (i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++n;
        }
    }
    if (n >= 2) {
        *cycles += n - 1;
        *seconds += (last - first) / rate;
    }
}

inline double Cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

}  // namespace loopfx
