// Peak reads for drawing: GetPeaks16 of 480 and 1920 columns from the audio itself (100 frames a
// column, under the peak file's 256), from the peak file (1,000 frames a column) and from the
// 8-bit memory peaks (4,096 frames a column, over their 2,048), beside a plain min/max over the
// same frames of the memory-mapped file, interleaved, 7 repetitions, medians, ns per column.
// Gate: every column equals a direct min/max of its frames, exactly for reads from the audio and
// within the records' alignment for the peak file and the memory peaks (8-bit: within one
// 256-step); a failed gate prints no figures and makes the exit status non-zero.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/media/peaks/audiopeak.h"

namespace {

constexpr int kRate = 48000, kReps = 7;
constexpr long kFrames = 180L * kRate + 77;  // three minutes: 1,920 columns of 4,096 frames fit

// Stereo 16-bit noise over a slow sine, a plain PCM WAV.
bool MakeWav(const std::string& path) {
    std::mt19937 rng(12);
    std::vector<int16_t> s(size_t(kFrames) * 2);
    for (long i = 0; i < kFrames * 2; ++i)
        s[size_t(i)] = int16_t((std::sin(double(i / 2) / kRate * 2.0) * 0.6 + int32_t(rng()) / 2147483648.0 * 0.35) *
                               32767.0);
    return kwbench::WriteStereo16Wav(path, kRate, s);
}

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The anchor: min/max of each column's frames straight from the mapped samples.
void DirectMinMax(const int16_t* s, long first, long frames, int count, std::vector<int16_t>* out) {
    out->assign(size_t(count) * 4, 0);
    for (int k = 0; k < count; ++k) {
        const long a = first + long((long long)frames * k / count), b = first + long((long long)frames * (k + 1) / count);
        int16_t mn0 = 32767, mx0 = -32768, mn1 = 32767, mx1 = -32768;
        for (long i = a; i < b; ++i) {
            const int16_t l = s[size_t(i) * 2], r = s[size_t(i) * 2 + 1];
            mn0 = std::min(mn0, l);
            mx0 = std::max(mx0, l);
            mn1 = std::min(mn1, r);
            mx1 = std::max(mx1, r);
        }
        int16_t* o = out->data() + size_t(k) * 4;
        o[0] = mn0;
        o[1] = mx0;
        o[2] = mn1;
        o[3] = mx1;
    }
}

// Each column against the direct min/max of its frames shrunk and widened by `align` frames (a
// column read from the audio shares its first frame with the column before; the records a read
// combines need not start on the column's first frame: two records either side), with `tol` of
// slack.
bool GateColumns(const int16_t* s, long first, long frames, int count, const std::vector<int16_t>& got, long align,
                 int tol, std::string* why) {
    for (int k = 0; k < count; ++k) {
        const long a = first + long((long long)frames * k / count), b = first + long((long long)frames * (k + 1) / count);
        for (int c = 0; c < 2; ++c) {
            int inMin = 32767, inMax = -32768, outMin = 32767, outMax = -32768;
            for (long i = std::max(0L, a - align); i < std::min(kFrames, b + align); ++i) {
                const int v = s[size_t(i) * 2 + c];
                outMin = std::min(outMin, v);
                outMax = std::max(outMax, v);
                if (i >= a + align && i < b - align) {
                    inMin = std::min(inMin, v);
                    inMax = std::max(inMax, v);
                }
            }
            const int mn = got[size_t(k) * 4 + c * 2], mx = got[size_t(k) * 4 + c * 2 + 1];
            const bool ok = mx <= outMax + tol && mn >= outMin - tol && (inMax < inMin || (mx >= inMax - tol && mn <= inMin + tol));
            if (!ok) {
                char text[160];
                std::snprintf(text, sizeof text, "column %d channel %d: %d..%d, direct %d..%d (inner %d..%d)", k, c, mn,
                              mx, outMin, outMax, inMin, inMax);
                *why = text;
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"b12-skew", "the reads hand back every column one step high"}})) return 2;
    std::printf("b12_peakreads_bench: GetPeaks16 for drawing, %d repetitions interleaved, medians; flags: %s; load %.2f\n",
                kReps, KW_BENCH_FLAGS, kwbench::LoadAverage());
    const std::string wav = "/tmp/kw_b12_peakreads.wav";
    const std::string kwk = "/tmp/kw_b12_peakreads.kwk";
    if (!MakeWav(wav)) return kwbench::Gate("b12", false, "cannot write the test file"), kwbench::Finish();
    IKwAudioPeak* peak = nullptr;
    KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, 256, 2048, 0);
    if (!peak || FAILED(peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT | KWAUDIOPEAKBUILD_FORCE, nullptr))) {
        kwbench::Gate("b12", false, "the peaks could not be built");
        if (peak) peak->Release();
        std::remove(wav.c_str());
        return kwbench::Finish();
    }
    peak->SetKeepOpen(TRUE, TRUE);
    const int fd = open(wav.c_str(), O_RDONLY);
    const size_t bytes = size_t(kFrames) * 4 + 44;
    void* map = fd >= 0 ? mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        kwbench::Gate("b12", false, "cannot map the test file");
        peak->Release();
        return kwbench::Finish();
    }
    const auto* samples = reinterpret_cast<const int16_t*>(static_cast<const char*>(map) + 44);
    struct Source {
        const char* name;
        long perColumn, align;
        int tol;
    };
    const Source sources[] = {{"audio", 100, 1, 0}, {"peak file", 1000, 512, 0}, {"8-bit memory", 4096, 4096, 256}};
    for (int count : {480, 1920}) {
        for (const Source& src : sources) {
            const long frames = src.perColumn * count;
            const long first = (kFrames - frames) / 3;
            std::vector<int16_t> ours(size_t(count) * 4), anchor;
            LONG written = 0;
            auto oursRead = [&] {
                const auto t = std::chrono::steady_clock::now();
                peak->GetPeaks16(first, frames, ours.data(), count, &written);
                return Seconds(t);
            };
            auto anchorRead = [&] {
                const auto t = std::chrono::steady_clock::now();
                DirectMinMax(samples, first, frames, count, &anchor);
                return Seconds(t);
            };
            const auto runs = kwbench::Interleave(kwbench::GatesOnly() ? 1 : kReps, {oursRead, anchorRead});
            if (kwbench::Fault("b12-skew"))
                for (size_t i = 1; i < ours.size(); i += 2) ours[i] = int16_t(std::min(32767, ours[i] + 300));
            std::string why = "not every column was read";
            const std::string row = std::to_string(count) + " columns from " + src.name;
            const bool ok = kwbench::Gate(
                row, written == count && GateColumns(samples, first, frames, count, ours, src.align, src.tol, &why), why);
            if (!ok) {
                std::printf("%-28s ERROR: gate failed, no figures\n", row.c_str());
                continue;
            }
            const double o = kwbench::Median(runs[0]) * 1e9 / count, a = kwbench::Median(runs[1]) * 1e9 / count;
            std::printf("%-28s ours %9.1f ns/column, min/max over the mapped file %9.1f ns/column, anchor/ours %.2f\n",
                        row.c_str(), o, a, a / o);
        }
    }
    munmap(map, bytes);
    close(fd);
    peak->Release();
    std::remove(wav.c_str());
    std::remove(kwk.c_str());
    return kwbench::Finish();
}
