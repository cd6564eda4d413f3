// Test files of the beat mapping tests: WAVE files of clicks at exact frames (16-bit PCM or
// 32-bit float, any rate and channel count), written byte by byte.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace beattest {

struct Click {
    int64_t at;
    double amplitude;
};

inline void Put32(std::ofstream& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xFF));
}
inline void Put16(std::ofstream& f, uint32_t v) {
    f.put(char(v & 0xFF));
    f.put(char((v >> 8) & 0xFF));
}

// `frames` frames of silence with 220-frame 1 kHz clicks A cos(2 pi 1000 n / rate) on every
// channel; `isFloat` writes 32-bit float, else 16-bit PCM. `headerRate` is what the header
// claims (0: the rate the clicks were made at).
inline bool WriteClicks(const std::string& path, uint32_t rate, int channels, int64_t frames,
                        const std::vector<Click>& clicks, bool isFloat = false, uint32_t headerRate = 0,
                        int clickLength = 220) {
    std::vector<double> mono(size_t(frames), 0.0);
    for (const Click& c : clicks)
        for (int n = 0; n < clickLength && c.at + n < frames; ++n)
            mono[size_t(c.at + n)] = c.amplitude * std::cos(2.0 * M_PI * 1000.0 * n / rate);
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    const uint32_t bytes = isFloat ? 4 : 2;
    const uint32_t dataBytes = uint32_t(frames) * channels * bytes;
    const uint32_t r = headerRate ? headerRate : rate;
    f.write("RIFF", 4);
    Put32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    Put32(f, 16);
    Put16(f, isFloat ? 3 : 1);
    Put16(f, uint32_t(channels));
    Put32(f, r);
    Put32(f, r * channels * bytes);
    Put16(f, uint32_t(channels) * bytes);
    Put16(f, bytes * 8);
    f.write("data", 4);
    Put32(f, dataBytes);
    for (double v : mono)
        for (int c = 0; c < channels; ++c) {
            if (isFloat) {
                const float x = float(v);
                f.write(reinterpret_cast<const char*>(&x), 4);
            } else {
                Put16(f, uint32_t(uint16_t(int16_t(std::lround(v * 32767.0)))));
            }
        }
    return bool(f);
}

// The check file of the beat mapping tests: 60 s of mono 16-bit 44.1 kHz with a click every
// 22,060 frames from frame 44,620, the first at 0.9 and the others at 0.3.
inline bool WriteCheckFile(const std::string& path) {
    std::vector<Click> clicks;
    for (int k = 0; 44620 + 22060LL * k + 220 <= 60LL * 44100; ++k) clicks.push_back({44620 + 22060LL * k, k ? 0.3 : 0.9});
    return WriteClicks(path, 44100, 1, 60LL * 44100, clicks);
}

}  // namespace beattest
