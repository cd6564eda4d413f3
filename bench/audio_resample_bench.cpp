// Resampling: both of our resamplers beside libsamplerate, soxr, the Speex resampler and
// zita-resampler on the same stereo float input, in 512-frame blocks, in the same run.
// Fixed rates (44.1->48 k, 48->44.1 k, 96->44.1 k): x real time, SNR of a stepped sine sweep
// (worst tone and 1 kHz) and alias rejection printed per tier. Varispeed (second resampler):
// +-1 semitone fixed and a ratio of 1 +- 0.06 changed every block, landing on exactly 1 every
// 20 blocks: x real time, p99 block time,
// pitch error, largest second difference at ratio changes, and position drift; zita-resampler's
// VResampler at every half length from its shortest (8) to 32, so that each of our modes is set
// beside the fastest anchor tier of at least its SNR.
// x real time counts the output seconds each engine made. Alias rejection is the worst over a
// sweep of tones between the output's and the input's Nyquist frequency (a filter that rejects
// the midpoint well may let the band just above the output's Nyquist through). Gates of our
// modes (a failed one is an error: no ratio, non-zero exit): output length within 1% (+0.1 s
// latency), 1 kHz SNR >= 30 dB, and each mode its own floor of worst sweep SNR and, for the
// modes with an anti-alias filter, of swept alias rejection (the modes without one alias by
// design and have no alias gate); each mode is then set beside the fastest anchor tier of at
// least its measured quality (the anchors' figures are printed, not gated). Varispeed: pitch
// error <= 0.01 cent, no click at ratio changes, positions exact after an hour.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <zita-resampler/resampler.h>
#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/audio/resample.h"
#include "kernel/audio/resample2.h"

namespace {

constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;

// Converts a stream of stereo float blocks; every call consumes its whole input.
struct Converter {
    virtual ~Converter() = default;
    virtual int Process(const float* in, int frames, float* out, int cap) = 0;
    virtual void SetRatio(double) {}  // varispeed converters only
    int block = kBlock;               // the frames of a call but the last, set by the run
};

// The fault switches stand for our resamplers losing their anti-alias filter, or their
// interpolation falling back to linear.
uint32_t Flags1(uint32_t f) {
    if (kwbench::Fault("resample-no-aa")) f &= 0x0F;
    if (kwbench::Fault("resample-linear")) f = (f & ~0x0Fu) | 0x02;
    return f;
}
uint32_t Flags2(uint32_t f) {
    if (kwbench::Fault("resample-no-aa")) f &= ~(KWRS2_AA_ORDER4 | KWRS2_AA_ORDER8);
    if (kwbench::Fault("resample-linear")) f = (f & ~0x0Fu) | KWRS2_LINEAR;
    return f;
}
// Varispeed faults: a ratio 1e-5 off (0.017 cent), a frame dropped at every ratio change, a
// position that creeps by 1e-7 of the ratio.
double FaultRatio(double r) {
    if (kwbench::Fault("vs-detune")) return r * (1 + 1e-5);
    if (kwbench::Fault("vs-drift")) return r * (1 + 1e-7);
    return r;
}

// The fault switches for a resampler that gets its channels wrong: the right one silent, a
// copy of the left, the two swapped, the right one a frame late (carried across blocks), or
// the output of a last, partial block of input dropped.
struct ChannelFaults {
    float late = 0.0f;
    int Apply(float* out, int frames, int inFrames, int block) {
        if (kwbench::Fault("resample-drop-tail") && inFrames < block) return 0;
        for (int i = 0; i < frames; ++i) {
            float& l = out[2 * i];
            float& r = out[2 * i + 1];
            if (kwbench::Fault("resample-right-silent")) r = 0.0f;
            if (kwbench::Fault("resample-right-copy")) r = l;
            if (kwbench::Fault("resample-swap")) std::swap(l, r);
            if (kwbench::Fault("resample-right-late")) std::swap(late, r);
        }
        return frames;
    }
};

struct Ours1 : Converter {
    tKWRESAMPLEINSTANCE* inst = nullptr;
    ChannelFaults faults;
    Ours1(int in, int out, uint32_t flags) { KwAudio_ResampleOpen(&inst, KWST_FLOAT32, in, out, 2, Flags1(flags)); }
    ~Ours1() override { KwAudio_ResampleClose(inst); }
    int Process(const float* in, int frames, float* out, int) override {
        return faults.Apply(out, KwAudio_ResampleEx(inst, out, in, frames), frames, block);
    }
};

struct Ours2 : Converter {
    tKWRESAMPLE2INSTANCE* inst = nullptr;
    ChannelFaults faults;
    uint32_t flags;
    bool changed = false;
    Ours2(double ratio, uint32_t f) : flags(Flags2(f)) {
        KwAudio_Resample2OpenEx(&inst, KWST_FLOAT32, 2, FaultRatio(ratio), flags);
    }
    ~Ours2() override { KwAudio_Resample2Close(inst); }
    int Process(const float* in, int frames, float* out, int cap) override {
        int made = 0;
        const int inFrames = frames;
        if (changed && kwbench::Fault("vs-click") && frames > 1) in += 2, --frames, changed = false;
        while (true) {
            uint32_t produced = 0, consumed = 0;
            KwAudio_Resample2Process(inst, out + 2 * made, uint32_t(cap - made), &produced, in, uint32_t(frames),
                                     &consumed);
            made += int(produced);
            in += 2 * consumed;
            frames -= int(consumed);
            if (frames <= 0 || (produced == 0 && consumed == 0)) return faults.Apply(out, made, inFrames, block);
        }
    }
    void SetRatio(double r) override {
        KwAudio_Resample2ResetEx(inst, KWST_FLOAT32, 2, FaultRatio(r), flags, 0);
        changed = true;
    }
};

struct Src : Converter {
    SRC_STATE* st;
    double ratio;
    Src(double r, int type) : ratio(r) {
        int err = 0;
        st = src_new(type, 2, &err);
    }
    ~Src() override { src_delete(st); }
    int Process(const float* in, int frames, float* out, int cap) override {
        int made = 0;
        while (frames > 0) {
            SRC_DATA d{};
            d.data_in = in;
            d.data_out = out + 2 * made;
            d.input_frames = frames;
            d.output_frames = cap - made;
            d.src_ratio = ratio;
            if (src_process(st, &d) != 0) return -1;
            made += int(d.output_frames_gen);
            in += 2 * d.input_frames_used;
            frames -= int(d.input_frames_used);
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
        }
        return made;
    }
    void SetRatio(double r) override { ratio = r; }
};

struct Soxr : Converter {
    // A variable-rate instance is created with rates whose quotient is the largest input/output
    // ratio it will be given; the varispeed runs stay below 1.07.
    static constexpr double kMaxIoRatio = 2.0;
    soxr_t s;
    Soxr(double in, double out, unsigned long quality, bool variable) {
        soxr_error_t err;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(quality, variable ? SOXR_VR : 0);
        s = soxr_create(variable ? kMaxIoRatio : in, variable ? 1.0 : out, 2, &err, &io, &q, nullptr);
        if (variable) soxr_set_io_ratio(s, in / out, 0);
    }
    ~Soxr() override { soxr_delete(s); }
    int Process(const float* in, int frames, float* out, int cap) override {
        int made = 0;
        while (frames > 0) {
            size_t idone = 0, odone = 0;
            soxr_process(s, in, size_t(frames), &idone, out + 2 * made, size_t(cap - made), &odone);
            made += int(odone);
            in += 2 * idone;
            frames -= int(idone);
            if (idone == 0 && odone == 0) break;
        }
        return made;
    }
    void SetRatio(double r) override { soxr_set_io_ratio(s, 1.0 / r, kBlock); }
};

struct Speex : Converter {
    SpeexResamplerState* st;
    Speex(int in, int out, int q) {
        int err = 0;
        st = speex_resampler_init(2, spx_uint32_t(in), spx_uint32_t(out), q, &err);
        speex_resampler_skip_zeros(st);
    }
    ~Speex() override { speex_resampler_destroy(st); }
    int Process(const float* in, int frames, float* out, int cap) override {
        int made = 0;
        while (frames > 0) {
            spx_uint32_t ilen = spx_uint32_t(frames), olen = spx_uint32_t(cap - made);
            speex_resampler_process_interleaved_float(st, in, &ilen, out + 2 * made, &olen);
            made += int(olen);
            in += 2 * ilen;
            frames -= int(ilen);
            if (ilen == 0 && olen == 0) break;
        }
        return made;
    }
};

template <typename R>
struct Zita : Converter {
    R r;
    template <typename... A>
    explicit Zita(A... a) {
        r.setup(a...);
    }
    int Process(const float* in, int frames, float* out, int cap) override {
        r.inp_count = unsigned(frames);
        r.inp_data = const_cast<float*>(in);
        r.out_count = unsigned(cap);
        r.out_data = out;
        r.process();
        return cap - int(r.out_count);
    }
};
struct ZitaV : Zita<VResampler> {
    double base;
    ZitaV(double ratio, unsigned hlen) : Zita<VResampler>(ratio, 2u, hlen), base(ratio) {}
    void SetRatio(double x) override { r.set_rratio(x / base); }
};

using Factory = std::function<std::unique_ptr<Converter>()>;

// Runs the whole input through in blocks; returns the output frames.
// `block` 0: kBlock frames a call.
std::vector<float> RunAll(Converter& c, const std::vector<float>& in, double ratio,
                          const std::function<double(int)>& ratioOfBlock = nullptr,
                          std::vector<double>* blockNs = nullptr, int block = 0) {
    const int frames = int(in.size() / 2);
    const int step = block > 0 ? block : kBlock;
    c.block = step;
    const int cap = int(4 * step * std::max(1.0, ratio)) + 16384;  // room for any burst after latency
    std::vector<float> out;
    out.reserve(size_t(frames * ratio * 1.1 + 4096) * 2);
    std::vector<float> buf(size_t(cap) * 2);
    for (int b = 0, f = 0; f < frames; ++b, f += step) {
        const int n = std::min(step, frames - f);
        const auto t0 = std::chrono::steady_clock::now();
        if (ratioOfBlock) c.SetRatio(ratioOfBlock(b));
        const int made = c.Process(in.data() + 2 * size_t(f), n, buf.data(), cap);
        if (blockNs) blockNs->push_back(double((std::chrono::steady_clock::now() - t0).count()));
        if (made > 0) out.insert(out.end(), buf.begin(), buf.begin() + 2 * made);
    }
    return out;
}

// The right channel carries a different signal from the left (a quarter period ahead and
// softer), so that a resampler that copies, swaps or shifts a channel shows it.
constexpr double kRightGain = 0.7;
std::vector<float> Tone(double hz, double rate, double seconds, double amp = 0.5) {
    std::vector<float> v(size_t(rate * seconds) * 2);
    for (size_t i = 0; i < v.size() / 2; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate;
        v[2 * i] = float(amp * std::sin(w));
        v[2 * i + 1] = float(kRightGain * amp * std::cos(w));
    }
    return v;
}

// Least-squares fit of a sine of known frequency (any phase) to one channel over the middle of
// the output; returns signal power / residual power in dB (delay does not matter).
double ChannelSnr(const std::vector<float>& out, int ch, double hz, double rate) {
    const size_t n = out.size() / 2, a = n / 5, b = n - n / 5;
    if (b <= a + 100) return -999;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = a; i < b; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate, s = std::sin(w), c = std::cos(w), x = out[2 * i + ch];
        ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
    }
    const double det = ss * cc - sc * sc, p = (xs * cc - xc * sc) / det, q = (xc * ss - xs * sc) / det;
    double sig = 0, res = 0;
    for (size_t i = a; i < b; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate, fit = p * std::sin(w) + q * std::cos(w);
        sig += fit * fit;
        res += (out[2 * i + ch] - fit) * (out[2 * i + ch] - fit);
    }
    return 10 * std::log10(std::max(sig, 1e-30) / std::max(res, 1e-30));
}

// The amplitude and phase (radians) of the sine of a known frequency fitted to one channel over
// the middle of the output.
void FitTone(const std::vector<float>& out, int ch, double hz, double rate, double* amp, double* phase) {
    const size_t n = out.size() / 2, a = n / 5, b = n - n / 5;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = a; i < b; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate, s = std::sin(w), c = std::cos(w), x = out[2 * i + ch];
        ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
    }
    const double det = ss * cc - sc * sc, p = (xs * cc - xc * sc) / det, q = (xc * ss - xs * sc) / det;
    *amp = std::hypot(p, q);
    *phase = std::atan2(q, p);
}

// The channels of a resampled tone keep what the input gave them: the right one a quarter
// period ahead of the left (within 0.5 degree: a frame late at 1 kHz is 7-8 degrees) at
// kRightGain of its level (within 1 %). Empty when they do, else what is wrong.
std::string ChannelsKept(const std::vector<float>& out, double hz, double rate) {
    if (out.size() < 400) return "no output";
    double al = 0, pl = 0, ar = 0, pr = 0;
    FitTone(out, 0, hz, rate, &al, &pl);
    FitTone(out, 1, hz, rate, &ar, &pr);
    double lead = (pr - pl) * 180 / M_PI - 90;
    lead = std::remainder(lead, 360.0);
    const double gain = al > 0 ? ar / al : 0;
    if (std::fabs(lead) <= 0.5 && std::fabs(gain / kRightGain - 1) <= 0.01) return {};
    char why[120];
    std::snprintf(why, sizeof why, "right channel %+.2f degrees off its phase, at %.3f of the left (want %.2f)", lead,
                  gain, kRightGain);
    return why;
}

// The output of a run in 512-frame blocks is the output of a run in blocks of 441 (the input
// lengths leave a last, partial block in one or both): the same length and, within float
// rounding, the same samples. Empty when so.
std::string BlocksMatch(const Factory& make, const std::vector<float>& x, double ratio) {
    auto blocks = make();
    auto other = make();
    // Each run its own copy: the first resampler filters its source in place when down-sampling.
    const std::vector<float> x1 = x, x2 = x;
    const auto a = RunAll(*blocks, x1, ratio);
    const auto b = RunAll(*other, x2, ratio, nullptr, nullptr, 441);
    if (a.size() != b.size()) {
        return "blocks of 512 frames gave " + std::to_string(a.size() / 2) + " frames, of 441 " +
               std::to_string(b.size() / 2);
    }
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    if (worst <= 1e-5) return {};
    return "blocks of 512 frames differ from blocks of 441 by up to " + std::to_string(worst);
}

// The worse channel's: both carry the same tone.
double ToneSnr(const std::vector<float>& out, double hz, double rate) {
    return std::min(ChannelSnr(out, 0, hz, rate), ChannelSnr(out, 1, hz, rate));
}

// The louder channel's level in dB (what is left of a tone that should vanish).
double RmsDb(const std::vector<float>& out) {
    const size_t n = out.size() / 2, a = n / 5, b = n - n / 5;
    double e[2] = {0, 0};
    for (size_t i = a; i < b; ++i)
        for (int ch = 0; ch < 2; ++ch) e[ch] += double(out[2 * i + ch]) * out[2 * i + ch];
    return 10 * std::log10(std::max(std::max(e[0], e[1]) / double(b - a), 1e-30));
}

struct Quality {
    bool valid = false;
    double worstSnr = 0, snr1k = 0, alias = 0, aliasHz = 0, aliasMid = 0;
    bool hasAlias = false;
    bool gated = false;                   // one of our modes, with its own floors
    double floorSnr = 0, floorAlias = 0, floorMid = 0;
    std::string why;                      // the failed gate, for ours
};
std::map<std::string, Quality> gQuality;
std::map<std::string, double> gOutSeconds;  // output seconds one timed run produced, by case

// The quality each of our modes must keep to count, by rate pair: worst SNR over the sweep
// and, for the modes with an anti-alias filter, downsampling, the rejection of the tone midway
// between the two Nyquist frequencies and the worst over the swept tones (near the output's
// Nyquist a filter of low order rejects little), in dB, 3 dB under what its algorithm gives.
// The modes without an anti-alias filter alias by design: kNone, no alias gate.
constexpr double kNone = -1e9;
struct Floor {
    const char* key;
    double snr, mid, alias;
};
constexpr Floor kFloors[] = {
    {"ours1_linear/44100to48000", 0, kNone, kNone},     {"ours1_linear/48000to44100", 2, kNone, kNone},
    {"ours1_linear/96000to44100", 19, kNone, kNone},    {"ours1_linear_aa4/44100to48000", 5, kNone, kNone},
    {"ours1_linear_aa4/48000to44100", 2, 34, 3},        {"ours1_linear_aa4/96000to44100", 19, 42, 2},
    {"ours1_sinc/44100to48000", 14, kNone, kNone},      {"ours1_sinc/48000to44100", 32, kNone, kNone},
    {"ours1_sinc/96000to44100", 93, kNone, kNone},      {"ours1_sinc_aa6/44100to48000", 53, kNone, kNone},
    {"ours1_sinc_aa6/48000to44100", 32, 55, 3},         {"ours1_sinc_aa6/96000to44100", 92, 66, 6},
    {"ours2_linear/44100to48000", 0, kNone, kNone},     {"ours2_linear/48000to44100", 2, kNone, kNone},
    {"ours2_linear/96000to44100", 19, kNone, kNone},    {"ours2_bspline/44100to48000", 2, kNone, kNone},
    {"ours2_bspline/48000to44100", 7, kNone, kNone},    {"ours2_bspline/96000to44100", 28, kNone, kNone},
    {"ours2_sinc/44100to48000", 14, kNone, kNone},      {"ours2_sinc/48000to44100", 32, kNone, kNone},
    {"ours2_sinc/96000to44100", 102, kNone, kNone},     {"ours2_sinc_aa8/44100to48000", 52, kNone, kNone},
    {"ours2_sinc_aa8/48000to44100", 32, 113, 61},       {"ours2_sinc_aa8/96000to44100", 102, 98, 24},
};
const Floor* FloorOf(const std::string& key) {
    for (const Floor& f : kFloors)
        if (key == f.key) return &f;
    return nullptr;
}

Quality Measure(const Factory& make, int in, int out, const std::string& key) {
    Quality q;
    const double ratio = double(out) / in;
    const double top = 0.45 * std::min(in, out);
    q.worstSnr = 1e9;
    bool length = false;
    double outLen = 0, wantLen = 0;
    for (double hz : {100.0, 1000.0, 3000.0, 6000.0, 10000.0, 14000.0, 17000.0, top}) {
        if (hz > top) continue;
        auto c = make();
        const auto y = RunAll(*c, Tone(hz, in, 0.5), ratio);
        const double snr = ToneSnr(y, hz, out);
        q.worstSnr = std::min(q.worstSnr, snr);
        if (hz == 1000.0) {
            q.snr1k = snr;
            const double want = 0.5 * in * ratio;
            // Latency (up to 0.1 s) may hold back the end of the output: nothing is flushed.
            length = std::fabs(double(y.size() / 2) - want) <= 0.01 * want + 0.1 * out;
            outLen = double(y.size() / 2);
            wantLen = want;
        }
    }
    if (out < in) {
        // Tones between the two Nyquist frequencies must vanish; their remains alias down. The
        // worst of a sweep from just above the output's Nyquist to just below the input's.
        q.alias = 1e9;
        for (double t : {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95}) {
            const double hz = out / 2.0 + t * (in / 2.0 - out / 2.0);
            auto c = make();
            const auto y = RunAll(*c, Tone(hz, in, 0.5), ratio);
            const double rejection = 10 * std::log10(0.125) - RmsDb(y);  // input power 0.5^2 / 2
            if (rejection < q.alias) q.alias = rejection, q.aliasHz = hz;
            if (t == 0.5) q.aliasMid = rejection;
        }
        q.hasAlias = true;
    }
    char why[200];
    std::snprintf(why, sizeof why, "length %.0f for %.0f frames, 1 kHz SNR %.1f dB (floor 30)", outLen, wantLen, q.snr1k);
    q.valid = length && q.snr1k >= 30.0;
    if (!q.valid) q.why = why;
    if (FloorOf(key)) {
        // Ours only: the anchors' channels are not in question.
        std::string wrong = ChannelsKept(RunAll(*make(), Tone(1000, in, 0.5), ratio), 1000, out);
        if (wrong.empty()) wrong = BlocksMatch(make, Tone(1000, in, 0.5), ratio);
        if (!wrong.empty()) q.valid = false, q.why = wrong;
    }
    if (const Floor* f = FloorOf(key)) {
        q.gated = true;
        q.floorSnr = f->snr;
        q.floorAlias = f->alias;
        q.floorMid = f->mid;
        if (f->mid != kNone && q.hasAlias && q.aliasMid < f->mid) {
            std::snprintf(why, sizeof why, "alias rejection %.1f dB midway between the Nyquists under its floor %.0f dB",
                          q.aliasMid, f->mid);
            q.valid = false, q.why = why;
        }
        if (q.worstSnr < f->snr) {
            std::snprintf(why, sizeof why, "worst sweep SNR %.1f dB under its floor %.0f dB", q.worstSnr, f->snr);
            q.valid = false, q.why = why;
        }
        if (f->alias != kNone && q.hasAlias && q.alias < f->alias) {
            std::snprintf(why, sizeof why, "alias rejection %.1f dB at %.0f Hz under its floor %.0f dB", q.alias,
                          q.aliasHz, f->alias);
            q.valid = false, q.why = why;
        }
        kwbench::Gate(key, q.valid, q.why);
    }
    return q;
}

struct RateCase {
    int in, out;
};
const RateCase kRates[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}};

std::vector<std::pair<std::string, std::function<Factory(int, int)>>> Tiers() {
    std::vector<std::pair<std::string, std::function<Factory(int, int)>>> t;
    auto add = [&](const char* name, std::function<Converter*(int, int)> f) {
        t.push_back(
            {name, [f](int i, int o) { return Factory([f, i, o] { return std::unique_ptr<Converter>(f(i, o)); }); }});
    };
    add("ours1_linear", [](int i, int o) { return new Ours1(i, o, 0x02); });
    add("ours1_linear_aa4", [](int i, int o) { return new Ours1(i, o, 0x22); });
    add("ours1_sinc", [](int i, int o) { return new Ours1(i, o, 0x03); });
    add("ours1_sinc_aa6", [](int i, int o) { return new Ours1(i, o, 0x33); });
    add("ours2_linear", [](int i, int o) { return new Ours2(double(o) / i, KWRS2_LINEAR); });
    add("ours2_bspline", [](int i, int o) { return new Ours2(double(o) / i, KWRS2_BSPLINE); });
    add("ours2_sinc", [](int i, int o) { return new Ours2(double(o) / i, KWRS2_SINC); });
    add("ours2_sinc_aa8", [](int i, int o) { return new Ours2(double(o) / i, KWRS2_SINC | KWRS2_AA_ORDER8); });
    add("src_linear", [](int i, int o) { return new Src(double(o) / i, SRC_LINEAR); });
    add("src_sinc_fastest", [](int i, int o) { return new Src(double(o) / i, SRC_SINC_FASTEST); });
    add("src_sinc_medium", [](int i, int o) { return new Src(double(o) / i, SRC_SINC_MEDIUM_QUALITY); });
    add("src_sinc_best", [](int i, int o) { return new Src(double(o) / i, SRC_SINC_BEST_QUALITY); });
    add("soxr_qq", [](int i, int o) { return new Soxr(i, o, SOXR_QQ, false); });
    add("soxr_lq", [](int i, int o) { return new Soxr(i, o, SOXR_LQ, false); });
    add("soxr_mq", [](int i, int o) { return new Soxr(i, o, SOXR_MQ, false); });
    add("soxr_hq", [](int i, int o) { return new Soxr(i, o, SOXR_HQ, false); });
    add("speex_q0", [](int i, int o) { return new Speex(i, o, 0); });
    add("speex_q3", [](int i, int o) { return new Speex(i, o, 3); });
    add("speex_q5", [](int i, int o) { return new Speex(i, o, 5); });
    add("speex_q10", [](int i, int o) { return new Speex(i, o, 10); });
    add("zita_h16", [](int i, int o) { return new Zita<Resampler>(unsigned(i), unsigned(o), 2u, 16u); });
    add("zita_h32", [](int i, int o) { return new Zita<Resampler>(unsigned(i), unsigned(o), 2u, 32u); });
    return t;
}

void Throughput(benchmark::State& state, const Factory& make, int in, int out, const std::string& key) {
    if (kwbench::SkipIfFailed(state, key)) return;
    const std::vector<float> x = Tone(997, in, kSeconds);
    size_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = make();
        state.ResumeTiming();
        auto y = RunAll(*c, x, double(out) / in);
        made = y.size() / 2;
        benchmark::DoNotOptimize(y.data());
    }
    // Credited with the output it made (latency that holds output back is not counted).
    gOutSeconds[key] = double(made) / out;
}

// ---- Varispeed -------------------------------------------------------------------------------

constexpr int kVsRate = 48000;
// Exactly 1.0 every 20 blocks, where the second resampler may switch to its plain copy.
double VaryingRatio(int block) {
    return block % 20 == 0 ? 1.0 : 1.0 + 0.06 * std::sin(2 * M_PI * block / 40.0);
}

double MaxSecondDifference(const std::vector<float>& y) {
    double m = 0;
    for (size_t i = 2 * kVsRate; i + 1 < y.size() / 2; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            m = std::max(m, std::fabs(double(y[2 * i + 2 + ch]) - 2.0 * y[2 * i + ch] + y[2 * i - 2 + ch]));
    return m;
}

// Frequency of one channel by maximising the Hann-windowed spectrum near a guess.
double PeakFrequency(const std::vector<float>& y, int ch, double guess, double rate) {
    const size_t n = y.size() / 2, a = n / 8, len = n - 2 * a;
    std::vector<double> w(len);
    for (size_t i = 0; i < len; ++i)
        w[i] = double(y[2 * (a + i) + size_t(ch)]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(len)));
    auto mag = [&](double hz) {
        double re = 0, im = 0;
        const double dw = 2 * M_PI * hz / rate;
        for (size_t i = 0; i < len; ++i) re += w[i] * std::cos(dw * double(i)), im -= w[i] * std::sin(dw * double(i));
        return re * re + im * im;
    };
    double lo = guess - 2, hi = guess + 2;
    for (int it = 0; it < 60; ++it) {
        const double m1 = lo + (hi - lo) * 0.382, m2 = lo + (hi - lo) * 0.618;
        (mag(m1) < mag(m2) ? lo : hi) = (mag(m1) < mag(m2) ? m1 : m2);
    }
    return 0.5 * (lo + hi);
}

struct VsQuality {
    double centsUp = 0, centsDown = 0, maxD2 = 0, d2Bound = 0, p99us = 0, snrUp = 0, snr = 0;
    // Over a sweep of tones at +1 semitone: the worst SNR; at -1 semitone (the tones above
    // rate / 2 x ratio leave the band) the worst rejection of those tones.
    double worstSnr = 0, alias = 0;
    std::string channels;  // what is wrong with the channels or the blocks, empty when nothing
    bool valid = false;
};
std::map<std::string, VsQuality> gVs;

std::vector<std::pair<std::string, std::function<Converter*(double)>>> VsTiers() {
    return {
        {"ours2_linear", [](double r) { return new Ours2(r, KWRS2_LINEAR); }},
        {"ours2_bspline", [](double r) { return new Ours2(r, KWRS2_BSPLINE); }},
        {"ours2_sinc", [](double r) { return new Ours2(r, KWRS2_SINC); }},
        {"ours2_linear_aa4", [](double r) { return new Ours2(r, KWRS2_LINEAR | KWRS2_AA_ORDER4); }},
        {"zita_vresampler", [](double r) { return new ZitaV(r, 32); }},
        {"zita_vresampler_h8", [](double r) { return new ZitaV(r, 8); }},
        {"zita_vresampler_h12", [](double r) { return new ZitaV(r, 12); }},
        {"zita_vresampler_h16", [](double r) { return new ZitaV(r, 16); }},
        {"zita_vresampler_h24", [](double r) { return new ZitaV(r, 24); }},
        {"soxr_vr", [](double r) { return new Soxr(1.0, r, SOXR_HQ, true); }},
        {"src_sinc_fastest", [](double r) { return new Src(r, SRC_SINC_FASTEST); }},
    };
}

VsQuality MeasureVs(const std::function<Converter*(double)>& make) {
    VsQuality q;
    const double semi = std::pow(2.0, 1.0 / 12.0);
    for (int dir : {1, -1}) {
        const double r = dir > 0 ? semi : 1.0 / semi;
        std::unique_ptr<Converter> c(make(r));
        const auto y = RunAll(*c, Tone(1000, kVsRate, 4.0), r);
        // The channel further off counts; and each must carry the tone.
        const double want = 1000.0 / r;
        double& cents = dir > 0 ? q.centsUp : q.centsDown;
        for (int ch = 0; ch < 2; ++ch) {
            const double off = 1200 * std::log2(PeakFrequency(y, ch, want, kVsRate) / want);
            if (ch == 0 || std::fabs(off) > std::fabs(cents)) cents = off;
        }
        const double snr = ToneSnr(y, want, kVsRate);
        q.snr = dir > 0 ? snr : std::min(q.snr, snr);
        if (q.channels.empty()) q.channels = ChannelsKept(y, want, kVsRate);
        if (q.channels.empty())
            q.channels = BlocksMatch([&] { return std::unique_ptr<Converter>(make(r)); }, Tone(1000, kVsRate, 1.0), r);
        if (dir > 0) q.snrUp = snr;
    }
    {
        const double up = semi, top = 0.45 * kVsRate;
        q.worstSnr = 1e9;
        for (double hz : {100.0, 1000.0, 3000.0, 6000.0, 10000.0, 14000.0, 17000.0, top}) {
            std::unique_ptr<Converter> t(make(up));
            q.worstSnr = std::min(q.worstSnr, ToneSnr(RunAll(*t, Tone(hz, kVsRate, 0.5), up), hz / up, kVsRate));
        }
        const double down = 1.0 / semi, edge = 0.5 * kVsRate * down;
        q.alias = 1e9;
        for (double t : {0.05, 0.2, 0.5, 0.8, 0.95}) {
            std::unique_ptr<Converter> a(make(down));
            const double hz = edge + t * (0.5 * kVsRate - edge);
            q.alias = std::min(q.alias, 10 * std::log10(0.125) - RmsDb(RunAll(*a, Tone(hz, kVsRate, 0.5), down)));
        }
    }
    std::unique_ptr<Converter> c(make(1.0));
    std::vector<double> blockNs;
    const auto y = RunAll(*c, Tone(1000, kVsRate, kSeconds), 1.1, VaryingRatio, &blockNs);
    q.maxD2 = MaxSecondDifference(y);
    const double w = 2 * M_PI * 1000 / 0.94 / kVsRate;
    q.d2Bound = 2 * 0.5 * w * w + 0.002;
    std::sort(blockNs.begin(), blockNs.end());
    q.p99us = blockNs.empty() ? 0 : blockNs[blockNs.size() * 99 / 100] / 1000.0;
    q.valid = std::fabs(q.centsUp) <= 0.01 && std::fabs(q.centsDown) <= 0.01 && q.maxD2 <= q.d2Bound && q.snr >= 30.0;
    return q;
}

// Our exact positions over an hour of 48 kHz blocks at a fixed +1 semitone ratio: the
// destination position must stay within a frame of source position x ratio.
bool NoDriftOverAnHour(double* worst) {
    const double r = std::pow(2.0, 1.0 / 12.0);
    tKWRESAMPLE2INSTANCE* inst = nullptr;
    if (KwAudio_Resample2OpenEx(&inst, KWST_FLOAT32, 1, FaultRatio(r), KWRS2_LINEAR) != S_OK) return false;
    std::vector<float> in(kBlock, 0.25f), out(kBlock * 2);
    *worst = 0;
    for (int64_t f = 0; f < int64_t(kVsRate) * 3600; f += kBlock) {
        uint32_t produced = 0, consumed = 0;
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(inst, kBlock);
        KwAudio_Resample2Process(inst, out.data(), kBlock, &produced, in.data(), std::min<uint32_t>(need, kBlock),
                                 &consumed);
        const double drift = double(KwAudio_Resample2GetDstPos(inst)) - double(KwAudio_Resample2GetSrcPos(inst)) * r;
        *worst = std::max(*worst, std::fabs(drift));
    }
    KwAudio_Resample2Close(inst);
    return *worst <= 2.0;
}

void Varispeed(benchmark::State& state, const std::function<Converter*(double)>& make, bool varying,
               const std::string& key) {
    if (kwbench::SkipIfFailed(state, "vs/" + key)) return;
    const double r = varying ? 1.0 : std::pow(2.0, 1.0 / 12.0);
    const std::vector<float> x = Tone(997, kVsRate, kSeconds);
    size_t made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Converter> c(make(r));
        state.ResumeTiming();
        auto y = varying ? RunAll(*c, x, 1.1, VaryingRatio) : RunAll(*c, x, r);
        made = y.size() / 2;
        benchmark::DoNotOptimize(y.data());
    }
    gOutSeconds[std::string("vs_") + (varying ? "varying/" : "semitone/") + key] = double(made) / kVsRate;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"resample-no-aa", "our modes lose their anti-alias filter"},
                              {"resample-linear", "our modes fall back to linear interpolation"},
                              {"resample-right-silent", "our resamplers leave the right channel silent"},
                              {"resample-right-copy", "our resamplers copy the left channel to the right"},
                              {"resample-swap", "our resamplers swap the channels"},
                              {"resample-right-late", "our resamplers put the right channel a frame late"},
                              {"resample-drop-tail", "our resamplers drop the output of a last, partial block"},
                              {"vs-detune", "the second resampler runs 1e-5 off its ratio (0.017 cent)"},
                              {"vs-click", "the second resampler drops a frame at every ratio change"},
                              {"vs-drift", "the second resampler's positions creep by 1e-7 of the ratio"}}))
        return 2;
    const auto tiers = Tiers();
    for (const RateCase& rc : kRates) {
        for (const auto& [name, factoryOf] : tiers) {
            const std::string key = name + "/" + std::to_string(rc.in) + "to" + std::to_string(rc.out);
            const Factory make = factoryOf(rc.in, rc.out);
            gQuality[key] = Measure(make, rc.in, rc.out, key);
            benchmark::RegisterBenchmark(
                key.c_str(), [make, rc, key](benchmark::State& s) { Throughput(s, make, rc.in, rc.out, key); })
                ->Iterations(1)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const auto& [name, make] : VsTiers()) {
        gVs[name] = MeasureVs(make);
        if (name.compare(0, 4, "ours") == 0) {
            const VsQuality& q = gVs[name];
            char why[160];
            std::snprintf(why, sizeof why,
                          "pitch %+.4f / %+.4f cent (limit 0.01), second difference %.4f (bound %.4f), "
                          "+-1 semitone SNR %.1f dB (floor 30)",
                          q.centsUp, q.centsDown, q.maxD2, q.d2Bound, q.snr);
            kwbench::Gate("vs/" + name, q.valid && q.channels.empty(), q.channels.empty() ? why : q.channels);
        }
        for (bool varying : {false, true}) {
            const std::string key = std::string("vs_") + (varying ? "varying/" : "semitone/") + name;
            benchmark::RegisterBenchmark(
                key.c_str(), [make, varying, name](benchmark::State& s) { Varispeed(s, make, varying, name); })
                ->Iterations(1)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond);
        }
    }
    double drift = 0;
    const bool noDrift = NoDriftOverAnHour(&drift);
    char driftWhy[96];
    std::snprintf(driftWhy, sizeof driftWhy, "positions drift %.3f frames over an hour (limit 2)", drift);
    kwbench::Gate("vs positions over an hour", noDrift, driftWhy);
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);

    std::printf("\nB5 fixed-rate resampling, 10 s stereo, 512-frame blocks (x real time = output seconds made / median):\n");
    std::printf("  %-34s %12s %12s %10s %30s %18s  %s\n", "tier/rates", "x realtime", "worst SNR", "1k SNR",
                "alias rej midway / swept worst", "floors", "gate");
    auto speedOf = [&](const std::string& key) {
        const auto it = rep.median.find(key);
        const auto os = gOutSeconds.find(key);
        return it == rep.median.end() || os == gOutSeconds.end() ? 0.0 : os->second * 1e3 / it->second;
    };
    for (const auto& [key, q] : gQuality) {
        char alias[64] = "-", floor[48] = "-";
        if (q.hasAlias) std::snprintf(alias, sizeof alias, "%.1f / %.1f dB @%.0f Hz", q.aliasMid, q.alias, q.aliasHz);
        if (q.gated && q.floorAlias == kNone) std::snprintf(floor, sizeof floor, "%.0f/none dB", q.floorSnr);
        else if (q.gated) std::snprintf(floor, sizeof floor, "%.0f/%.0f/%.0f dB", q.floorSnr, q.floorMid, q.floorAlias);
        const bool ours = key.compare(0, 4, "ours") == 0;
        std::printf("  %-34s %12.1f %9.1f dB %7.1f dB %30s %18s  %s\n", key.c_str(), speedOf(key), q.worstSnr, q.snr1k,
                    alias, floor, !ours ? (q.valid ? "(anchor)" : "(anchor, below the generic gate)")
                                        : q.valid ? "ok" : "ERROR: gate failed");
    }
    // Each of our modes beside the fastest anchor tier of at least its measured quality (worst
    // sweep SNR and, downsampling, alias rejection, within 1 dB), same rates, same run.
    std::printf("\nB5 ours beside the fastest anchor tier of equal or better measured quality:\n");
    for (const auto& [key, q] : gQuality) {
        if (key.compare(0, 4, "ours") != 0) continue;
        const std::string rates = key.substr(key.find('/'));
        std::string best;
        double bestSpeed = 0;
        for (const auto& [akey, aq] : gQuality) {
            if (akey.compare(0, 4, "ours") == 0 || akey.substr(akey.find('/')) != rates || !aq.valid) continue;
            if (aq.worstSnr < q.worstSnr - 1.0 || (q.hasAlias && aq.alias < q.alias - 1.0)) continue;
            if (speedOf(akey) > bestSpeed) bestSpeed = speedOf(akey), best = akey;
        }
        const double ours = speedOf(key);
        if (!q.valid)
            std::printf("  %-34s ERROR: gate failed, no ratio (%s)\n", key.c_str(), q.why.c_str());
        else if (best.empty() || ours <= 0)
            std::printf("  %-34s %10.1fx rt  no anchor tier reaches its quality\n", key.c_str(), ours);
        else
            std::printf("  %-34s %10.1fx rt  vs %-30s %10.1fx rt  ours/anchor %6.2f\n", key.c_str(), ours,
                        best.c_str(), bestSpeed, ours / bestSpeed);
    }
    std::printf("\nB6 varispeed at 48 kHz (1 kHz tone; ratio 1 +- 0.06 changed every block, exactly 1 every 20; +-1 semitone fixed;\n"
                "   a tone sweep at +1 semitone, worst SNR; tones leaving the band at -1 semitone, worst rejection):\n");
    std::printf("  %-20s %14s %14s %12s %12s %10s %12s %12s %14s %10s  %s\n", "tier", "x rt semitone", "x rt varying",
                "cents +1", "cents -1", "SNR +1", "sweep SNR", "alias rej", "max d2 / bound", "p99 block", "gate");
    for (const auto& [name, q] : gVs) {
        auto xrt = [&](const char* kind) { return speedOf(std::string("vs_") + kind + "/" + name); };
        std::printf("  %-20s %14.1f %14.1f %12.5f %12.5f %7.1f dB %9.1f dB %9.1f dB %7.4f/%.4f %8.1f us  %s\n",
                    name.c_str(), xrt("semitone"), xrt("varying"), q.centsUp, q.centsDown, q.snrUp, q.worstSnr, q.alias,
                    q.maxD2, q.d2Bound, q.p99us,
                    name.compare(0, 4, "ours") ? (q.valid ? "(anchor)" : "(anchor, outside our gates)")
                                               : q.valid ? "ok" : "ERROR: gate failed");
    }
    std::printf(
        "  second resampler positions over an hour at +1 semitone: worst |dst - src x ratio| = %.3f frames  %s\n",
        drift, noDrift ? "ok" : "ERROR: gate failed");
    // Each of our varispeed modes beside the fastest anchor tier whose worst sweep SNR and alias
    // rejection are at least its own (within 1 dB), per case, same run: a 1 kHz tone alone
    // ranks a mode that is clean there and poor at the top of the band too high.
    std::printf("\nB6 ours beside the fastest anchor tier of equal or better sweep SNR and alias rejection:\n");
    for (const auto& [name, q] : gVs) {
        if (name.compare(0, 4, "ours") != 0) continue;
        for (const char* kind : {"semitone", "varying"}) {
            auto xrt = [&](const std::string& tier) { return speedOf(std::string("vs_") + kind + "/" + tier); };
            std::string best;
            double bestSpeed = 0;
            for (const auto& [aname, aq] : gVs) {
                if (aname.compare(0, 4, "ours") == 0 || !aq.valid || aq.worstSnr < q.worstSnr - 1.0 ||
                    aq.alias < q.alias - 1.0)
                    continue;
                if (xrt(aname) > bestSpeed) bestSpeed = xrt(aname), best = aname;
            }
            const double ours = xrt(name);
            if (!q.valid)
                std::printf("  %-18s %-9s ERROR: gate failed, no ratio\n", name.c_str(), kind);
            else if (best.empty() || ours <= 0)
                std::printf("  %-18s %-9s %8.1fx rt  no anchor tier reaches its sweep SNR and alias rejection\n",
                            name.c_str(), kind, ours);
            else
                std::printf("  %-18s %-9s %8.1fx rt  sweep %5.1f dB alias %5.1f dB  p99 %6.1f us  vs %-20s %8.1fx rt  "
                            "sweep %5.1f dB alias %5.1f dB  p99 %6.1f us  ours/anchor %5.2f\n",
                            name.c_str(), kind, ours, q.worstSnr, q.alias, q.p99us, best.c_str(), bestSpeed,
                            gVs[best].worstSnr, gVs[best].alias, gVs[best].p99us, ours / bestSpeed);
        }
    }
    benchmark::Shutdown();
    return kwbench::Finish();
}
