// Overlap-add stretch stage beside SoundTouch (its nearest anchor: both are time-domain
// overlap-add stretchers with a correlation search) at 0.8x and 1.25x duration, 10 s of stereo
// 44.1 kHz in 1024-frame blocks, interleaved runs, 7 repetitions, medians and the ratio.
// Each engine is credited with the output seconds it actually produced. Channel 0 carries
// clicks at off-grid times: each engine's latency (the median offset of its clicks from
// input time x ratio) is removed and the worst remaining timing error, and clicks lost or
// doubled, are printed beside each other.
// Gates: our output keeps a 440 Hz tone within half a cent, consumes exactly duration / ratio,
// carries the tone at its level (within 1.5 dB) in every hundredth of the output it is credited
// with, is no more than 50 ms late or early as a whole (the clicks' median offset) and puts
// every click it keeps within 30 ms of that. A time-domain overlap-add may skip a click when it
// shortens and repeat one when it lengthens: when it lengthens it loses none, and when it
// shortens it loses no more than the share of the input it leaves out (1 - ratio of the
// clicks, rounded up). A failed gate is an error: no ratio, non-zero exit.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <soundtouch/STTypes.h>

#include "bench/harness.h"
#include "app/render/olastretch.h"

namespace {

constexpr int kRate = 44100, kBlock = 1024, kSeconds = 10, kReps = 7;
constexpr double kClickLevel = 0.75;  // above the tones' peak (0.6) on channel 0

// Input times of the clicks (seconds): off any block or window grid.
std::vector<double> ClickTimes() {
    std::vector<double> t;
    for (double x = 0.5137; x < kSeconds - 1.0; x += 0.7911) t.push_back(x);
    return t;
}

std::vector<float> Input(LONGLONG frames) {
    std::vector<float> v(size_t(frames) * 2);
    for (LONGLONG i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        v[size_t(i) * 2] = float(0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t));
        v[size_t(i) * 2 + 1] = float(0.4 * std::sin(2 * M_PI * 440 * t));
    }
    // A click is a 1.5 ms decaying burst of alternating sign, peak 0.95.
    for (double c : ClickTimes()) {
        const LONGLONG at = LONGLONG(c * kRate);
        for (int k = 0; k < 66; ++k) v[size_t(at + k) * 2] = float((k & 1 ? -0.95 : 0.95) * std::exp(-k / 20.0));
    }
    return v;
}

// Onsets on channel 0: a sample above the click level at least 20 ms after the last one.
std::vector<double> Onsets(const std::vector<float>& s, size_t frames) {
    std::vector<double> on;
    double last = -1e9;
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(s[i * 2]) > kClickLevel) {
            if (double(i) - last > 0.02 * kRate) on.push_back(double(i));
            last = double(i);
        }
    return on;
}

struct Transients {
    double latency = 0;  // median offset of the clicks from input time x ratio, frames
    double worst = 0;    // worst |offset - latency|, frames
    int missing = 0, extra = 0;
};

// Each expected click matched to the nearest onset; onsets left over are doubled clicks.
Transients Measure(const std::vector<float>& s, size_t frames, double ratio) {
    Transients tr;
    const std::vector<double> on = Onsets(s, frames);
    std::vector<double> offsets;
    int matched = 0;
    for (double c : ClickTimes()) {
        const double want = c * kRate * ratio;
        if (want >= double(frames)) continue;
        double best = 1e18;
        for (double o : on)
            if (std::fabs(o - want) < std::fabs(best)) best = o - want;
        if (std::fabs(best) > 0.1 * kRate) {
            ++tr.missing;
            continue;
        }
        offsets.push_back(best);
        ++matched;
    }
    tr.extra = int(on.size()) - matched;
    if (offsets.empty()) return tr;
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    tr.latency = sorted[sorted.size() / 2];
    for (double o : offsets) tr.worst = std::max(tr.worst, std::fabs(o - tr.latency));
    return tr;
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

struct Run {
    double seconds = 0;
    LONGLONG produced = 0;  // output frames made
};

// Stretches the whole input; `out` receives our output for the gate.
Run RunOurs(const std::vector<float>& in, double ratio, std::vector<float>* out, bool* gate, int* window = nullptr) {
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
    LONGLONG fed = 0, made = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (LONGLONG done = 0; done < outFrames; done += kBlock) {
        const LONGLONG n = std::min<LONGLONG>(kBlock, outFrames - done);
        const LONGLONG need = s.InputNeeded(n);
        made += s.Process(in.data() + fed * 2, need, out->data() + done * 2, n);
        fed += need;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The fault switch stands for a stage that counts its last fifth as made but leaves it silent.
    if (kwbench::Fault("ola-silent-tail"))
        std::fill(out->begin() + 2 * ptrdiff_t(made - made / 5), out->begin() + 2 * ptrdiff_t(made), 0.0f);
    // ... or its last hundredth.
    if (kwbench::Fault("ola-silent-1pct"))
        std::fill(out->begin() + 2 * ptrdiff_t(made - made / 100), out->begin() + 2 * ptrdiff_t(made), 0.0f);
    // A stage whose whole output comes 0.1 s late.
    if (kwbench::Fault("ola-late")) {
        const ptrdiff_t by = 2 * ptrdiff_t(kRate / 10);
        std::copy_backward(out->begin(), out->end() - by, out->end());
        std::fill(out->begin(), out->begin() + by, 0.0f);
    }
    // A stage that loses, or puts 50 ms late, the first click it would have kept: the click's
    // burst is cut down to the tone's peak (and written again later).
    const bool lose = kwbench::Fault("ola-lost-click"), late = kwbench::Fault("ola-late-click");
    if (lose || late) {
        const std::vector<double> on = Onsets(*out, size_t(made));
        if (!on.empty()) {
            const size_t at = size_t(on.front()), n = size_t(0.003 * kRate), moved = size_t(0.05 * kRate);
            std::vector<float> burst(n);
            for (size_t k = 0; k < n && at + k < size_t(made); ++k) {
                float& v = (*out)[(at + k) * 2];
                burst[k] = v;
                v = std::clamp(v, -0.6f, 0.6f);
            }
            if (late)
                for (size_t k = 0; k < n && at + moved + k < size_t(made); ++k) (*out)[(at + moved + k) * 2] = burst[k];
        }
    }
    const Transients tr = Measure(*out, size_t(made), ratio);
    const int clicks = int(ClickTimes().size());
    const int mayLose = ratio >= 1 ? 0 : int(std::ceil(clicks * (1 - ratio)));
    const LONGLONG whole = (outFrames / s.outHop()) * s.outHop();
    const double cents = 1200 * std::log2(Frequency(*out, size_t(s.window())) / 440.0);
    // The tone channel's level in each hundredth of what was made (after the first window, the
    // last hundredth ending at the last frame made): a silent or faded stretch as short as
    // 1 % of the output shows.
    double worstDb = 0;
    const LONGLONG from = s.window(), part = (made - from) / 100;
    for (int k = 0; k < 100 && part > 0; ++k) {
        const LONGLONG a = k == 99 ? made - part : from + k * part;
        double e = 0;
        for (LONGLONG i = a; i < a + part; ++i) e += double((*out)[size_t(i) * 2 + 1]) * (*out)[size_t(i) * 2 + 1];
        const double db = 10 * std::log10(std::max(e / double(part), 1e-30) / (0.4 * 0.4 / 2));
        if (std::fabs(db) > std::fabs(worstDb)) worstDb = db;
    }
    char why[240];
    std::snprintf(why, sizeof why,
                  "tone %.3f cents off, consumed %lld for %.1f, level %.2f dB off in a hundredth, clicks %.0f fr late "
                  "as a whole, worst %.0f fr off that, %d of %d lost (may lose %d)",
                  cents, (long long)s.inputConsumed(), double(whole) / ratio, worstDb, tr.latency, tr.worst, tr.missing,
                  clicks, mayLose);
    *gate = std::fabs(cents) < 0.5 && std::fabs(double(s.inputConsumed()) - double(whole) / ratio) <= 0.5 &&
            std::fabs(tr.latency) <= 0.05 * kRate && tr.worst <= 0.03 * kRate && tr.missing <= mayLose &&
            std::fabs(worstDb) <= 1.5;
    kwbench::Gate(ratio < 1 ? "ours 0.80x" : "ours 1.25x", *gate, why);
    if (window) *window = s.outHop();
    return {secs, made};
}

Run RunTouch(const std::vector<float>& in, double ratio, std::vector<float>* all) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    st.setTempo(1.0 / ratio);
    std::vector<float> out(size_t(kBlock) * 8 * 2);
    const size_t frames = in.size() / 2;
    all->assign(size_t(double(frames) * ratio * 1.1 + kBlock * 16) * 2, 0.0f);
    LONGLONG made = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t p = 0; p < frames; p += kBlock) {
        const size_t n = std::min<size_t>(kBlock, frames - p);
        st.putSamples(in.data() + p * 2, uint32_t(n));
        for (uint32_t got; (got = st.receiveSamples(out.data(), kBlock * 8)) > 0;) {
            // Kept for the transient check (a copy SoundTouch's own callers make too).
            const size_t room = all->size() / 2 - size_t(made), keep = std::min<size_t>(got, room);
            std::copy(out.begin(), out.begin() + 2 * ptrdiff_t(keep), all->begin() + 2 * made);
            made += LONGLONG(got);
        }
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), made};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"ola-silent-tail", "the stage's last fifth of output silent but counted"},
                                             {"ola-silent-1pct", "the stage's last hundredth of output silent but counted"},
                                             {"ola-late", "the stage's whole output 0.1 s late"},
                                             {"ola-lost-click", "the first click the stage keeps is lost"},
                                             {"ola-late-click", "the first click the stage keeps comes 50 ms late"}}))
        return 2;
    const std::vector<float> in = Input(LONGLONG(kRate) * kSeconds);
    std::printf("overlap-add stretch, stereo 44.1 kHz, %d s in, %d-frame blocks, %d repetitions (median), x real time\n"
                "counts the output seconds each engine produced\n",
                kSeconds, kBlock, kReps);
    for (double ratio : {0.8, 1.25}) {
        std::vector<double> ours, touch;
        bool gate = true;
        std::vector<float> out, touchOut;
        Run lastOurs, lastTouch;
        int window = 0;
        // Interleaved, the order swapped every repetition.
        const int reps = kwbench::GatesOnly() ? 1 : kReps;
        for (int r = 0; r < reps; ++r) {
            if (r % 2) {
                lastTouch = RunTouch(in, ratio, &touchOut);
                touch.push_back(lastTouch.seconds);
            }
            bool g = false;
            lastOurs = RunOurs(in, ratio, &out, &g, &window);
            ours.push_back(lastOurs.seconds);
            gate = gate && g;
            if (r % 2 == 0) {
                lastTouch = RunTouch(in, ratio, &touchOut);
                touch.push_back(lastTouch.seconds);
            }
        }
        const double mo = Median(ours), mt = Median(touch);
        const double so = double(lastOurs.produced) / kRate, st = double(lastTouch.produced) / kRate;
        const Transients to = Measure(out, size_t(lastOurs.produced), ratio);
        const Transients tt =
            Measure(touchOut, std::min<size_t>(size_t(lastTouch.produced), touchOut.size() / 2), ratio);
        if (gate)
            std::printf("%.2fx: ours %.2f s out, %8.1fx real time; SoundTouch %.2f s out, %8.1fx real time; "
                        "ours/SoundTouch speed %.2f\n",
                        ratio, so, so / mo, st, st / mt, (so / mo) / (st / mt));
        else
            std::printf("%.2fx: ours ERROR: gate failed, no figure; SoundTouch %.2f s out, %8.1fx real time\n", ratio,
                        st, st / mt);
        std::printf("       transients: ours latency %.0f fr, worst error %.0f fr (hop %d), %d lost, %d doubled; "
                    "SoundTouch latency %.0f fr, worst error %.0f fr, %d lost, %d doubled\n",
                    to.latency, to.worst, window, to.missing, to.extra, tt.latency, tt.worst, tt.missing, tt.extra);
    }
    return kwbench::Finish();
}
