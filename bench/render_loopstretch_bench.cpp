// Loop stretch and pitch shift (4 s stereo loop at 120 BPM; speed 0.8x and 1.25x, pitch
// +-3 semitones; 1, 16 and 64 tracks; 512-frame blocks) through our stretch engine beside
// Rubber Band (R2 "faster" and R3 "finer" engines, real-time mode) and SoundTouch, all in
// the same run, 7 interleaved repetitions: x real time per track per core (median) and the
// p99 time of one block of all tracks, with ratios to each anchor.
// The loop is music-like: a three-note chord with harmonics on both channels and, on channel
// 0 only, percussive hits at times off the beat and sixteenth grid. Quality printed beside:
// output length; transient timing (each hit's onset against its input time / speed, after
// removing the engine's latency, the median offset; the anchors' own reported latency is
// printed beside), hits lost or doubled; tonal SNR of channel 1 (energy within four bins of
// the chord's partials against the rest, Welch spectrum) and pitch (cents, interpolated
// spectral peaks of the three fundamentals); for our engine, the loop seam jump.
// Gates (a failed one is an error, its figures get no ratio, and the program exits non-zero):
// our output has the exact length (counted from what the engine wrote, every block accepted),
// every hit once, hit timing, tonal SNR and pitch within the bounds stated below, and a pass
// seam no steeper than the rest of channel 1; and against the input computed another way:
// every 100 ms window of both channels within 3 dB of the chord's level (channel 0 may only
// be louder: its hits), no spectral line in the channels' difference (the same chord on both:
// the hits alone, broadband), and no line on either channel 50 Hz or more from the partials. Our engine has no latency: its hit offsets count
// whole.
#include <rubberband/rubberband-c.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "app/render/loopstream.h"
#include "app/render/loopstretch.h"
#include "app/render/stretchmarkers.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000, kBlock = 512, kLoopFrames = 4 * kRate, kReps = 7;

struct Case {
    const char* name;
    double speed;      // project tempo / loop tempo
    double semitones;  // pitch shift
};

// Multiples of 0.25 Hz, so that every partial repeats exactly over the 4 s loop: the loop itself has no seam.
constexpr double kNotes[3] = {261.5, 329.5, 392.0};
// Input times of the percussive hits (seconds), off the beat and sixteenth grid.
constexpr double kHits[] = {0.137, 0.611, 1.293, 1.777, 2.409, 2.951, 3.383};
constexpr double kHitLevel = 0.6;  // above the chord's peak (0.42)

// Our engine's stated bounds (what its slice-and-splice stretch gives on this loop, with room):
// hit onsets (no latency) within 10 ms at the median and 25 ms at worst; tonal SNR of the chord
// channel at least 10 dB; the fundamentals' mean pitch within 15 cents.
constexpr double kHitMedianBound = 0.010 * kRate, kHitWorstBound = 0.025 * kRate;
constexpr double kSnrBound = 10.0, kCentsBound = 15.0;
// Between the hits the two channels carry the same chord; what tells them apart there stays
// this far under the chord's level.
constexpr double kQuietBound = -60.0;

std::vector<int16_t> LoopSamples() {
    std::vector<int16_t> s(2 * kLoopFrames);
    std::vector<double> hit(kLoopFrames, 0.0);
    uint32_t r = 99;
    for (double h : kHits) {
        const int at = static_cast<int>(h * kRate);
        for (int k = 0; k < kRate / 25 && at + k < kLoopFrames; ++k) {
            r = r * 1664525u + 1013904223u;
            const double mag = 0.9 * std::exp(-k / (0.008 * kRate)) * (0.75 + 0.25 * ((r >> 8) & 0xFFFF) / 65535.0);
            hit[at + k] = (r & 0x80000000u) || k == 0 ? mag : -mag;
        }
    }
    for (int i = 0; i < kLoopFrames; ++i) {
        double chord = 0;
        for (double f : kNotes)
            for (int h = 1; h <= 3; ++h) chord += 0.08 / (1 << (h - 1)) * std::sin(2 * kPi * f * h * i / kRate + h);
        s[2 * i] = static_cast<int16_t>(std::lround(32767 * std::clamp(chord + hit[i], -1.0, 1.0)));
        s[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * chord));
    }
    return s;
}

// One engine run: renders `frames` of `tracks` tracks in blocks; block times out.
using Runner = std::function<void(int tracks, int64_t frames, std::vector<float>& out, std::vector<double>& blockUs)>;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double P99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z(1, 0);
            for (size_t k = 0; k < len / 2; ++k, z *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

constexpr int kFft = 32768;

// Welch power spectrum of channel `c` over frames [from, to), Hann windows, half overlap.
std::vector<double> Spectrum(const std::vector<float>& out, int c, int64_t from, int64_t to) {
    std::vector<double> p(kFft / 2, 0.0);
    std::vector<std::complex<double>> a(kFft);
    for (int64_t s = from; s + kFft <= to; s += kFft / 2) {
        for (int i = 0; i < kFft; ++i) a[i] = out[2 * (s + i) + c] * (0.5 - 0.5 * std::cos(2 * kPi * i / kFft));
        Fft(a);
        for (int k = 0; k < kFft / 2; ++k) p[k] += std::norm(a[k]);
    }
    return p;
}

struct Quality {
    int64_t length = 0;
    double latency = 0;     // median offset of the hits from input time / speed, frames
    double hitErr = -1;     // median |offset - latency|, frames
    double hitWorst = -1;   // worst |offset - latency|, frames
    int lost = 0, doubled = 0;
    double cents = 0;       // mean pitch error of the three fundamentals
    double centsWorst = 0;  // the largest of the three
    double tonalSnr = 0;    // dB
};

// `latent`: the engine has latency, taken as the median offset of its hits and removed; our
// engine has none, so its offsets count whole.
Quality Measure(const std::vector<float>& out, int64_t frames, double speed, double rate, int64_t skip, bool latent) {
    Quality q;
    q.length = frames;
    // Hit onsets on channel 0, 30 ms apart at least.
    std::vector<double> on;
    double last = -1e9;
    for (int64_t i = 0; i < frames; ++i)
        if (std::fabs(out[2 * i]) > kHitLevel) {
            if (i - last > 0.03 * kRate) on.push_back(static_cast<double>(i));
            last = static_cast<double>(i);
        }
    std::vector<double> offsets;
    for (int pass = 0; pass < 4; ++pass)
        for (double h : kHits) {
            const double want = (pass * kLoopFrames + h * kRate) / speed;
            if (want + 0.1 * kRate >= frames) continue;
            double best = 1e18;
            for (double o : on)
                if (std::fabs(o - want) < std::fabs(best)) best = o - want;
            if (std::fabs(best) > 0.1 * kRate) {
                ++q.lost;
                continue;
            }
            offsets.push_back(best);
        }
    q.doubled = static_cast<int>(on.size()) - static_cast<int>(offsets.size());
    if (!offsets.empty()) {
        std::vector<double> v = offsets;
        q.latency = latent ? Median(v) : 0.0;
        for (double& o : v) o = std::fabs(o - q.latency);
        q.hitErr = Median(v);
        q.hitWorst = *std::max_element(v.begin(), v.end());
    }
    // Channel 1: tonal SNR and pitch.
    const std::vector<double> p = Spectrum(out, 1, skip, frames);
    const double bin = double(kRate) / kFft;
    double in = 0, rest = 0;
    for (int k = int(50 / bin); k < int(12000 / bin); ++k) {
        bool partial = false;
        for (double f : kNotes)
            for (int h = 1; h <= 3; ++h) partial |= std::fabs(k - f * h * rate / bin) <= 4;
        (partial ? in : rest) += p[k];
    }
    q.tonalSnr = 10 * std::log10(in / std::max(rest, 1e-30));
    double cents = 0;
    for (double f : kNotes) {
        const double want = f * rate / bin;
        int k = int(want);
        for (int j = int(want * 0.97); j <= int(want * 1.03); ++j)
            if (p[j] > p[k]) k = j;
        const double a = std::log(p[k - 1] + 1e-300), b = std::log(p[k] + 1e-300), c = std::log(p[k + 1] + 1e-300);
        const double peak = k + 0.5 * (a - c) / (a - 2 * b + c);
        const double one = 1200 * std::log2(peak / want);
        cents += one / 3;
        q.centsWorst = std::max(q.centsWorst, std::fabs(one));
    }
    q.cents = cents;
    return q;
}

// The strongest spectral line of channel `c` that is none of the chord's partials (nor within
// four bins of one), in dB against the strongest partial: an engine that adds a tone shows it
// here. On channel 0 the hits are broadband and spread below any line.
double StrayLineDb(const std::vector<float>& out, int c, int64_t from, int64_t to, double rate, double awayHz) {
    const std::vector<double> p = Spectrum(out, c, from, to);
    const double bin = double(kRate) / kFft;
    double partial = 1e-30, stray = 1e-30;
    for (int k = int(50 / bin); k < int(12000 / bin); ++k) {
        double nearest = 1e9;
        for (double f : kNotes)
            for (int h = 1; h <= 3; ++h) nearest = std::min(nearest, std::fabs(k * bin - f * h * rate));
        if (nearest <= 4 * bin)
            partial = std::max(partial, p[k]);
        else if (nearest >= awayHz)
            stray = std::max(stray, p[k]);
    }
    return 10 * std::log10(stray / partial);
}

// The two channels carry the same chord, so their difference is the hits alone: broadband.
// The highest bin of the difference's spectrum against the median of the 400 bins around it
// (dB): a tone added to one channel stands out as a line.
double DifferenceLineDb(const std::vector<float>& out, int64_t frames) {
    std::vector<float> d(out.size());
    for (int64_t i = 0; i < frames; ++i) d[2 * i] = d[2 * i + 1] = out[2 * i] - out[2 * i + 1];
    const std::vector<double> p = Spectrum(d, 0, 0, frames);
    const double bin = double(kRate) / kFft;
    double worst = -1e9;
    std::vector<double> around;
    for (int k = int(50 / bin); k < int(12000 / bin); k += 1) {
        around.assign(p.begin() + k - 200 + (k < 200 ? 200 - k : 0), p.begin() + std::min<int>(k + 200, kFft / 2));
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        worst = std::max(worst, 10 * std::log10(p[k] / std::max(around[around.size() / 2], 1e-30)));
    }
    return worst;
}

// The level of each channel in 100 ms windows against the input's chord level (the chord is
// the same on both channels and steady; the hits only add on channel 0): the lowest window
// of either channel, and the highest of channel 1, in dB. A silent or faded stretch shows in
// the first, an added sound in the second.
struct Levels {
    double lowest = 0, highest = -1e9;
};
Levels WindowLevels(const std::vector<float>& out, int64_t frames, const std::vector<int16_t>& loop) {
    double ref = 0;
    for (int i = 0; i < kLoopFrames; ++i) ref += double(loop[2 * i + 1]) * loop[2 * i + 1] / (32768.0 * 32768.0);
    ref /= kLoopFrames;
    Levels l;
    l.lowest = 1e9;
    const int64_t w = kRate / 10;
    for (int64_t s = 0; s + w <= frames; s += w)
        for (int c = 0; c < 2; ++c) {
            double e = 0;
            for (int64_t i = s; i < s + w; ++i) e += double(out[2 * i + c]) * out[2 * i + c];
            const double db = 10 * std::log10(std::max(e / double(w), 1e-30) / ref);
            l.lowest = std::min(l.lowest, db);
            if (c == 1) l.highest = std::max(l.highest, db);
        }
    return l;
}

// Channel 0 carries the chord and the hits, channel 1 the chord alone, so their difference is
// the hits: between them (from 100 ms after a hit's output time to 20 ms before the next) it
// should be quiet. The median of those stretches against the chord's level, in dB (a slower
// speed may repeat a slice with a hit's tail in one of them): noise or any other sound added
// to the hit channel shows here, where the hits cannot hide it.
double QuietDifferenceDb(const std::vector<float>& out, int64_t frames, double speed, const std::vector<int16_t>& loop) {
    double ref = 0;
    for (int i = 0; i < kLoopFrames; ++i) ref += double(loop[2 * i + 1]) * loop[2 * i + 1] / (32768.0 * 32768.0);
    ref /= kLoopFrames;
    std::vector<double> times;
    for (int pass = 0; pass < 8; ++pass)
        for (double h : kHits) times.push_back((pass * kLoopFrames + h * kRate) / speed);
    times.push_back(1e18);
    std::vector<double> levels;
    for (size_t i = 0; i + 1 < times.size(); ++i) {
        const int64_t a = static_cast<int64_t>(times[i] + 0.1 * kRate);
        const int64_t b = std::min<int64_t>(frames, static_cast<int64_t>(times[i + 1] - 0.02 * kRate));
        if (b - a < kRate / 50) continue;
        double e = 0;
        for (int64_t k = a; k < b; ++k) {
            const double d = double(out[2 * k]) - out[2 * k + 1];
            e += d * d;
        }
        levels.push_back(10 * std::log10(std::max(e / double(b - a), 1e-30) / ref));
    }
    return levels.empty() ? 0.0 : Median(levels);
}

struct Timing {
    std::vector<double> speedPerTrack;  // x real time per track, one per repetition
    std::vector<double> blockUs;        // all block times of all repetitions
};

// The export path: the same loop saved for other programs (the loop read stream, 16-bit stereo
// out, 140 BPM, down 5 semitones, 8192-frame reads as the writer asks) beside the bare stretch
// render of the same frames into float. Gate: the stream gives exactly its length.
void ExportPathRow(const std::vector<int16_t>& samples) {
    void* data = const_cast<int16_t*>(samples.data());
    tKWLOOPINFO* info = nullptr;
    LoopInfo_Create(&info);
    info->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    info->data = &data;
    info->dataSize = kLoopFrames * 4;
    info->chunk.beats = 8;
    info->chunk.tempo = 120;
    info->chunk.flags = KWLOOP_ROOTNOTE;
    info->chunk.rootNote = 48;
    Stretch_AddBeatPoint(&info->markers, 0, 0);
    Stretch_BuildMarkerSegments(info, 0, nullptr);
    const int32_t tempo = 428571;
    const LONG key = 55;  // a fourth down from the root
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    const WAVEFORMATEX of{WAVE_FORMAT_IEEE_FLOAT, 2, kRate, kRate * 8, 8, 32, 0};
    const int64_t length = LoopRead_LengthFrames(info->chunk.beats, tempo, kRate);
    constexpr DWORD kRead = 8192;
    int64_t delivered = 0;
    auto viaStream = [&] {
        IKwReadAudioStream* s = nullptr;
        if (FAILED(LoopRead_Create(info, &info->format, &pcm, tempo, key, &s))) return 0.0;
        std::vector<int16_t> buf(2 * kRead);
        const auto t0 = std::chrono::steady_clock::now();
        int64_t at = 0;
        for (DWORD got = 0; at < length; at += got)
            if (s->ReadFrames(ULONGLONG(at), kRead, buf.data(), DWORD(buf.size() * 2), &got) != S_OK || !got) break;
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        delivered = at;
        s->Release();
        return double(length) / kRate / sec;
    };
    auto bare = [&] {
        std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES), block(2 * kRead);
        const double rate = LoopRead_PitchRatio(info, key);
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t at = 0; at < length; at += kRead)
            Stretch_RenderLoop(info, int32_t(at), block.data(), int32_t(std::min<int64_t>(kRead, length - at)), 0, 0, 2,
                               1.0f, 1.0f, rate, &tempo, scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &of);
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return double(length) / kRate / sec;
    };
    const auto runs = kwbench::Interleave(kReps, {viaStream, bare});
    const std::string row = "export path";
    kwbench::Gate(row, delivered == length,
                  "delivered " + std::to_string(delivered) + " of " + std::to_string(length) + " frames");
    std::printf("\nexport path: 140 BPM, -5 semitones, %lld frames, 16-bit stereo out\n", static_cast<long long>(length));
    std::printf("  loop read stream %9.1fx real time  bare stretch render %9.1fx real time  stream/bare %6.2f  %s\n",
                kwbench::Median(runs[0]), kwbench::Median(runs[1]), kwbench::Median(runs[0]) / kwbench::Median(runs[1]),
                kwbench::Failed(row) ? "gate FAILED" : "gate ok");
    LoopInfo_Destroy(info);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"stretch-short", "our engine stops one block short of the output asked for"},
                            {"stretch-late", "our engine's output runs 40 ms late"},
                            {"stretch-detune", "our engine's pitch is 50 cents sharp"},
                            {"stretch-noisy", "noise at -21 dBFS (rms) added to our engine's chord channel"},
                            {"stretch-seam", "a step in our output where the loop's second pass begins"},
                            {"stretch-silent-tail", "the last tenth of our engine's output is silent"},
                            {"stretch-noise-hits", "noise at -30 dBFS (rms) added to our engine's channel with the hits"},
                            {"stretch-tone", "a 1 kHz tone at -40 dBFS added to our engine's channel with the hits"},
                            {"stretch-tone-far", "the same tone at 2.5 kHz, far from the chord's partials, on both channels"}}))
        return 2;
    const auto samples = LoopSamples();
    const Case cases[] = {{"speed 0.8x", 0.8, 0}, {"speed 1.25x", 1.25, 0}, {"pitch +3", 1.0, 3}, {"pitch -3", 1.0, -3}};
    std::vector<float> loopFloat(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) loopFloat[i] = samples[i] / 32768.0f;
    std::printf("loop stretch: 4 s stereo loop, 48 kHz, 512-frame blocks, %d repetitions interleaved (the order "
                "rotated each repetition), medians\n", kReps);
    for (const Case& c : cases) {
        const int32_t tempo = static_cast<int32_t>(std::lround(500000 / c.speed));  // loop at 120 BPM
        const double rate = std::pow(2.0, c.semitones / 12.0);
        const int64_t frames = static_cast<int64_t>(2 * kLoopFrames / c.speed);  // two passes
        double reported[4] = {0, 0, 0, 0};  // the anchors' own latency figures, output frames

        Runner ours = [&](int tracks, int64_t n, std::vector<float>& out, std::vector<double>& us) {
            std::vector<std::unique_ptr<tKWLOOPINFO, void (*)(tKWLOOPINFO*)>> recs;
            void* data = const_cast<int16_t*>(samples.data());
            for (int t = 0; t < tracks; ++t) {
                tKWLOOPINFO* info = nullptr;
                LoopInfo_Create(&info);
                info->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
                info->data = &data;
                info->dataSize = kLoopFrames * 4;
                info->chunk.beats = 8;
                info->chunk.tempo = 120;
                Stretch_AddBeatPoint(&info->markers, 0, 0);
                Stretch_BuildMarkerSegments(info, 0, nullptr);
                recs.emplace_back(info, LoopInfo_Destroy);
            }
            const WAVEFORMATEX of{WAVE_FORMAT_IEEE_FLOAT, 2, kRate, kRate * 8, 8, 32, 0};
            std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES), block(2 * kBlock);
            // NaN marks what the engine never wrote: the length gate counts what it delivered.
            out.assign(2 * n, std::numeric_limits<float>::quiet_NaN());
            // The fault switches stand for an engine that is detuned, late or stops short.
            const double pitch = kwbench::Fault("stretch-detune") ? rate * std::pow(2.0, 50.0 / 1200) : rate;
            const int64_t late = kwbench::Fault("stretch-late") ? kRate / 25 : 0;
            const int64_t end = kwbench::Fault("stretch-short") ? n - kBlock : n;
            for (int64_t p = 0; p < end; p += kBlock) {
                const int32_t m = static_cast<int32_t>(std::min<int64_t>(kBlock, n - p));
                const auto t0 = std::chrono::steady_clock::now();
                for (int t = 0; t < tracks; ++t) {
                    const int32_t at = static_cast<int32_t>(std::max<int64_t>(0, p - late));
                    if (Stretch_RenderLoop(recs[t].get(), at, t == 0 ? out.data() + 2 * p : block.data(), m, 0, 0, 2,
                                           1.0f, 1.0f, pitch, &tempo, scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE,
                                           &of) != S_OK &&
                        t == 0)
                        std::fill(out.begin() + 2 * p, out.begin() + 2 * (p + m), std::numeric_limits<float>::quiet_NaN());
                }
                us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            if (kwbench::Fault("stretch-noisy")) {
                uint32_t r = 1;
                for (int64_t i = 0; i < end; ++i) {
                    r = r * 1664525u + 1013904223u;
                    out[2 * i + 1] += 0.15f * (float(r >> 8) / 8388608.0f - 1.0f);
                }
            }
            // ... or one whose last tenth is silent, or that adds a quiet 1 kHz tone (-40 dBFS) to
            // the channel with the hits.
            if (kwbench::Fault("stretch-noise-hits")) {
                uint32_t r = 7;
                for (int64_t i = 0; i < end; ++i) {
                    r = r * 1664525u + 1013904223u;
                    out[2 * i] += 0.0548f * (float(r >> 8) / 8388608.0f - 1.0f);  // -30 dBFS rms
                }
            }
            if (kwbench::Fault("stretch-silent-tail"))
                std::fill(out.begin() + 2 * (end - end / 10), out.begin() + 2 * end, 0.0f);
            if (kwbench::Fault("stretch-tone"))
                for (int64_t i = 0; i < end; ++i) out[2 * i] += 0.01f * float(std::sin(2 * kPi * 1000.0 * double(i) / kRate));
            if (kwbench::Fault("stretch-tone-far"))
                for (int64_t i = 0; i < 2 * end; ++i) out[i] += 0.01f * float(std::sin(2 * kPi * 2500.0 * double(i / 2) / kRate));
            if (kwbench::Fault("stretch-seam"))
                for (int64_t i = static_cast<int64_t>(kLoopFrames / c.speed); i < end; ++i) out[2 * i + 1] += 0.2f;
        };
        auto rubber = [&](bool finer) -> Runner {
            return [&, finer](int tracks, int64_t n, std::vector<float>& out, std::vector<double>& us) {
                std::vector<RubberBandState> st;
                const RubberBandOptions opt = RubberBandOptionProcessRealTime |
                                              (finer ? RubberBandOptionEngineFiner : RubberBandOptionEngineFaster);
                for (int t = 0; t < tracks; ++t) {
                    st.push_back(rubberband_new(kRate, 2, opt, 1.0 / c.speed, rate));
                    rubberband_set_max_process_size(st.back(), kBlock);
                }
                reported[finer ? 2 : 1] = rubberband_get_start_delay(st[0]);
                std::vector<float> inL(kBlock), inR(kBlock), oL(kBlock), oR(kBlock);
                std::vector<int64_t> inPos(tracks, 0);
                out.assign(2 * n, 0.0f);
                for (int64_t p = 0; p < n; p += kBlock) {
                    const int m = static_cast<int>(std::min<int64_t>(kBlock, n - p));
                    const auto t0 = std::chrono::steady_clock::now();
                    for (int t = 0; t < tracks; ++t) {
                        while (rubberband_available(st[t]) < m) {
                            for (int i = 0; i < kBlock; ++i) {
                                const int64_t k = (inPos[t] + i) % kLoopFrames;
                                inL[i] = loopFloat[2 * k];
                                inR[i] = loopFloat[2 * k + 1];
                            }
                            inPos[t] += kBlock;
                            const float* in[2] = {inL.data(), inR.data()};
                            rubberband_process(st[t], in, kBlock, 0);
                        }
                        float* o[2] = {oL.data(), oR.data()};
                        rubberband_retrieve(st[t], o, m);
                        if (t == 0)
                            for (int i = 0; i < m; ++i) {
                                out[2 * (p + i)] = oL[i];
                                out[2 * (p + i) + 1] = oR[i];
                            }
                    }
                    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                }
                for (auto s : st) rubberband_delete(s);
            };
        };
        Runner touch = [&](int tracks, int64_t n, std::vector<float>& out, std::vector<double>& us) {
            std::vector<std::unique_ptr<soundtouch::SoundTouch>> st;
            for (int t = 0; t < tracks; ++t) {
                st.emplace_back(new soundtouch::SoundTouch());
                st.back()->setSampleRate(kRate);
                st.back()->setChannels(2);
                st.back()->setTempo(c.speed);
                st.back()->setPitchSemiTones(c.semitones);
            }
            // Documented as input frames before the first output, less half an output batch.
            reported[3] = (st[0]->getSetting(SETTING_INITIAL_LATENCY) - st[0]->getSetting(SETTING_NOMINAL_OUTPUT_SEQUENCE) / 2.0) / c.speed;
            std::vector<float> in(2 * kBlock), o(2 * kBlock);
            std::vector<int64_t> inPos(tracks, 0);
            out.assign(2 * n, 0.0f);
            for (int64_t p = 0; p < n; p += kBlock) {
                const int m = static_cast<int>(std::min<int64_t>(kBlock, n - p));
                const auto t0 = std::chrono::steady_clock::now();
                for (int t = 0; t < tracks; ++t) {
                    while (static_cast<int>(st[t]->numSamples()) < m) {
                        for (int i = 0; i < kBlock; ++i) {
                            const int64_t k = (inPos[t] + i) % kLoopFrames;
                            in[2 * i] = loopFloat[2 * k];
                            in[2 * i + 1] = loopFloat[2 * k + 1];
                        }
                        inPos[t] += kBlock;
                        st[t]->putSamples(in.data(), kBlock);
                    }
                    st[t]->receiveSamples(o.data(), m);
                    if (t == 0) std::copy(o.begin(), o.begin() + 2 * m, out.begin() + 2 * p);
                }
                us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
        };
        struct Engine {
            const char* name;
            Runner run;
        } engines[] = {{"ours", ours}, {"rubberband R2", rubber(false)}, {"rubberband R3", rubber(true)}, {"soundtouch", touch}};

        for (int tracks : {1, 16, 64}) {
            if (tracks > 1 && kwbench::GatesOnly()) continue;
            // Quality from the single track's two passes; many tracks are timed over 1 s of
            // output so that the slowest anchor finishes its 7 repetitions in minutes.
            const int64_t runFrames = tracks == 1 ? frames : kRate;
            std::vector<Timing> timing(4);
            std::vector<std::vector<float>> outs(4);
            const int reps = kwbench::GatesOnly() ? 1 : kReps;
            for (int rep = 0; rep < reps; ++rep) {
                for (int k = 0; k < 4; ++k) {
                    const int e = (k + rep) % 4;
                    std::vector<double> us;
                    engines[e].run(tracks, runFrames, outs[e], us);
                    double total = 0;
                    for (double u : us) total += u;
                    timing[e].speedPerTrack.push_back(runFrames / double(kRate) / (total * 1e-6 / tracks));
                    timing[e].blockUs.insert(timing[e].blockUs.end(), us.begin(), us.end());
                }
            }
            std::printf("\n%s, %d track(s), %lld output frames\n", c.name, tracks, static_cast<long long>(runFrames));
            const double oursSpeed = Median(timing[0].speedPerTrack);
            const std::string row = std::string(c.name) + ", 1 track";
            if (tracks != 1) {
                // The many-track figures count only when the one-track output passed its gates.
                for (int e = 0; e < 4; ++e) {
                    std::printf("  %-14s %9.1fx real time/track  p99 block %9.1f us", engines[e].name,
                                Median(timing[e].speedPerTrack), P99(timing[e].blockUs));
                    if (kwbench::Failed(row))
                        std::printf("  ERROR: gate failed, no ratio\n");
                    else
                        std::printf("  ours/this %6.2f\n", oursSpeed / Median(timing[e].speedPerTrack));
                }
                continue;
            }
            Quality qs[4];
            for (int e = 0; e < 4; ++e) {
                // Each engine's latency is the median offset of its hits; the spectrum starts
                // 0.1 s after it.
                qs[e] = Measure(outs[e], frames, c.speed, rate, 0, e > 0);
                const int64_t skip = std::max<int64_t>(0, static_cast<int64_t>(qs[e].latency) + kRate / 10);
                const Quality q = Measure(outs[e], frames, c.speed, rate, e == 0 ? 0 : skip, e > 0);
                qs[e] = q;
                const double sp = Median(timing[e].speedPerTrack);
                std::printf("  %-14s %9.1fx real time/track  p99 block %9.1f us  ours/this %6.2f\n"
                            "  %14s latency %6.0f fr (reported %6.0f)  hit error median %5.1f worst %6.1f fr  "
                            "lost %d doubled %d  tonal SNR %5.1f dB  pitch %+6.2f cent (worst note %.2f)\n",
                            engines[e].name, sp, P99(timing[e].blockUs), oursSpeed / sp, "", q.latency, reported[e],
                            q.hitErr, q.hitWorst, q.lost, q.doubled, q.tonalSnr, q.cents, q.centsWorst);
            }
            // Our gates: the length the engine delivered, every hit kept once and in time, the
            // chord's tonal SNR and pitch within their bounds, and a pass seam no rougher than
            // any other step of the chord-only channel.
            const auto& o = outs[0];
            const Quality& q = qs[0];
            int64_t delivered = 0;
            while (delivered < frames && !std::isnan(o[2 * delivered]) && !std::isnan(o[2 * delivered + 1])) ++delivered;
            char why[200];
            std::snprintf(why, sizeof why, "delivered %lld of %lld frames", static_cast<long long>(delivered),
                          static_cast<long long>(frames));
            kwbench::Gate(row, delivered == frames, why);
            std::snprintf(why, sizeof why, "%d hits lost, %d doubled", q.lost, q.doubled);
            kwbench::Gate(row, q.lost == 0 && q.doubled == 0, why);
            std::snprintf(why, sizeof why, "hit error median %.1f, worst %.1f frames (bounds %.0f, %.0f)", q.hitErr,
                          q.hitWorst, kHitMedianBound, kHitWorstBound);
            kwbench::Gate(row, q.hitErr >= 0 && q.hitErr <= kHitMedianBound && q.hitWorst <= kHitWorstBound, why);
            std::snprintf(why, sizeof why, "tonal SNR %.1f dB (bound %.0f dB)", q.tonalSnr, kSnrBound);
            kwbench::Gate(row, q.tonalSnr >= kSnrBound, why);
            std::snprintf(why, sizeof why, "mean pitch off by %.2f cents (bound %.0f)", q.cents, kCentsBound);
            kwbench::Gate(row, std::fabs(q.cents) <= kCentsBound, why);
            const int64_t seam = static_cast<int64_t>(kLoopFrames / c.speed);
            double steepest = 0;
            for (int64_t i = 1; i < delivered; ++i)
                if (i != seam) steepest = std::max(steepest, static_cast<double>(std::fabs(o[2 * i + 1] - o[2 * i - 1])));
            const double jump = seam < delivered ? std::fabs(o[2 * seam + 1] - o[2 * seam - 1]) : 1e9;
            std::snprintf(why, sizeof why, "seam step %.4f, steepest other step %.4f", jump, steepest);
            kwbench::Gate(row, jump <= steepest, why);
            const Levels lv = WindowLevels(o, delivered, samples);
            const double stray0 = StrayLineDb(o, 0, 0, delivered, rate, 50), stray1 = StrayLineDb(o, 1, 0, delivered, rate, 50);
            const double near0 = StrayLineDb(o, 0, 0, delivered, rate, 0), diff = DifferenceLineDb(o, delivered);
            std::printf("  levels: lowest 100 ms window %.2f dB, highest (chord channel) %.2f dB; stray lines 50 Hz away %.1f / %.1f dB, any %.1f; difference line %.1f dB\n",
                        lv.lowest, lv.highest, stray0, stray1, near0, diff);
            std::snprintf(why, sizeof why, "a 100 ms window %.2f dB under the chord's level, or %.2f dB over it (bounds -3, +3)",
                          lv.lowest, lv.highest);
            kwbench::Gate(row, lv.lowest >= -3 && lv.highest <= 3, why);
            std::snprintf(why, sizeof why, "a line %.1f dB over its neighbours in the channels' difference (bound 12 dB)", diff);
            kwbench::Gate(row, diff <= 12, why);
            std::snprintf(why, sizeof why, "a line 50 Hz from the partials at %.1f / %.1f dB (bounds -25, -30)", stray0, stray1);
            kwbench::Gate(row, stray0 <= -25 && stray1 <= -30, why);
            const double quiet = QuietDifferenceDb(o, delivered, c.speed, samples);
            std::printf("  between the hits, the hit channel differs from the chord channel by %.1f dB of the chord's level\n",
                        quiet);
            std::snprintf(why, sizeof why, "between the hits the hit channel differs from the chord channel by %.1f dB (bound %.0f dB)",
                          quiet, kQuietBound);
            kwbench::Gate(row, quiet <= kQuietBound, why);
            std::printf("  gate: length %lld delivered of %lld, hits, timing, SNR, pitch, seam step %.4f (steepest %.4f): %s\n",
                        static_cast<long long>(delivered), static_cast<long long>(frames), jump, steepest,
                        kwbench::Failed(row) ? "FAILED" : "ok");
        }
    }
    ExportPathRow(samples);
    return kwbench::Finish();
}
