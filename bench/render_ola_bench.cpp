// Overlap-add stretch stage beside SoundTouch (its nearest anchor: both are time-domain
// overlap-add stretchers with a correlation search) at 0.8x and 1.25x duration, 10 s of stereo
// 44.1 kHz in 1024-frame blocks, interleaved runs, 7 repetitions, medians and the ratio.
// Gate: our output keeps a 440 Hz tone within half a cent and consumes exactly duration / ratio.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/render/olastretch.h"

namespace {

constexpr int kRate = 44100, kBlock = 1024, kSeconds = 10, kReps = 7;

std::vector<float> Input(LONGLONG frames) {
    std::vector<float> v(size_t(frames) * 2);
    for (LONGLONG i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        v[size_t(i) * 2] = float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t));
        v[size_t(i) * 2 + 1] = float(0.4 * std::sin(2 * M_PI * 440 * t));
    }
    return v;
}

double Frequency(const std::vector<float>& s, size_t from) {
    double first = -1, last = -1;
    long n = 0;
    for (size_t i = from + 1; i < s.size() / 2; ++i) {
        const float a = s[(i - 1) * 2 + 1], b = s[i * 2 + 1];
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + a / double(a - b);
            if (first < 0) first = t;
            last = t;
            ++n;
        }
    }
    return (n - 1) / (last - first) * kRate;
}

// Seconds to stretch the whole input; `out` receives our output for the gate.
double RunOurs(const std::vector<float>& in, double ratio, std::vector<float>* out, bool* gate) {
    OlaStretchStage s;
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 8;
    f.nAvgBytesPerSec = 8 * kRate;
    s.Init(&f, ratio, 0);
    const LONGLONG inFrames = LONGLONG(in.size() / 2);
    const LONGLONG outFrames = LONGLONG(double(inFrames) * ratio) - 2 * s.window();
    out->assign(size_t(outFrames) * 2, 0.0f);
    LONGLONG fed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (LONGLONG done = 0; done < outFrames; done += kBlock) {
        const LONGLONG n = std::min<LONGLONG>(kBlock, outFrames - done);
        const LONGLONG need = s.InputNeeded(n);
        s.Process(in.data() + fed * 2, need, out->data() + done * 2, n);
        fed += need;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const LONGLONG whole = (outFrames / s.outHop()) * s.outHop();
    const double cents = 1200 * std::log2(Frequency(*out, size_t(s.window())) / 440.0);
    *gate = std::fabs(cents) < 0.5 &&
            std::fabs(double(s.inputConsumed()) - double(whole) / ratio) <= 0.5;
    return secs;
}

double RunTouch(const std::vector<float>& in, double ratio) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    st.setTempo(1.0 / ratio);
    std::vector<float> out(size_t(kBlock) * 8 * 2);
    const size_t frames = in.size() / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t p = 0; p < frames; p += kBlock) {
        const size_t n = std::min<size_t>(kBlock, frames - p);
        st.putSamples(in.data() + p * 2, uint32_t(n));
        while (st.receiveSamples(out.data(), kBlock * 8) > 0) {
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::vector<float> in = Input(LONGLONG(kRate) * kSeconds);
    std::printf("overlap-add stretch, stereo 44.1 kHz, %d s, %d-frame blocks, %d repetitions (median)\n", kSeconds,
                kBlock, kReps);
    for (double ratio : {0.8, 1.25}) {
        std::vector<double> ours, touch;
        bool gate = true;
        std::vector<float> out;
        for (int r = 0; r < kReps; ++r) {
            bool g = false;
            ours.push_back(RunOurs(in, ratio, &out, &g));
            gate = gate && g;
            touch.push_back(RunTouch(in, ratio));
        }
        const double mo = Median(ours), mt = Median(touch);
        std::printf("%.2fx: ours %8.1fx real time, SoundTouch %8.1fx real time, ours/SoundTouch time %.2f %s\n", ratio,
                    kSeconds / mo, kSeconds / mt, mo / mt, gate ? "" : "INVALID");
    }
    return 0;
}
