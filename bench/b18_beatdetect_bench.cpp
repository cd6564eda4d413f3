// Beat detection and measure extrapolation over 5 minutes of stereo 44.1 kHz 16-bit audio
// (1 kHz clicks at 120 BPM between silences, the downbeat louder), read through an
// in-memory stream: our detector over the whole file plus one extrapolation, beside aubio's
// onset detector (default method, 128/64: its default frames miss 5 ms clicks) and a plain biquad pass over the same samples.
// Figures: times real time (median of interleaved repetitions) and the ratios.
// Gate: our beat positions equal the clicks' frames exactly and the extrapolated measure is the
// planted one; a failed gate is an error (no ratio, non-zero exit).
#include <aubio/aubio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/beatmap/beatdetect.h"
#include "bench/harness.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

constexpr int kRate = 44100, kSeconds = 300;
constexpr LONGLONG kFrames = LONGLONG(kRate) * kSeconds;
constexpr LONGLONG kFirst = 44620, kBeat = 22050;  // 120 BPM

std::vector<int16_t>& Samples() {
    static std::vector<int16_t> s = [] {
        // Silence between the clicks: the attack search then finds each click's first frame.
        std::vector<int16_t> v(size_t(kFrames) * 2, 0);
        for (LONGLONG at = kFirst, k = 0; at + 220 < kFrames; at += kBeat, ++k) {
            const double a = k % 4 == 0 ? 0.9 : 0.3;
            for (int n = 0; n < 220; ++n)
                v[size_t(at + n) * 2] = v[size_t(at + n) * 2 + 1] =
                    int16_t(std::lround(a * std::cos(2 * M_PI * 1000.0 * n / kRate) * 32767));
        }
        return v;
    }();
    return s;
}

// The file as a read stream over memory.
struct MemoryStream : IKwReadAudioStream {
    std::atomic<ULONG> refs{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        *f = WAVEFORMATEX{1, 2, kRate, kRate * 4, 4, 16, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        *frames = ULONGLONG(kFrames);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size,
                                         DWORD* read) override {
        const ULONGLONG n = first >= ULONGLONG(kFrames) ? 0 : std::min<ULONGLONG>(count, kFrames - first);
        const ULONGLONG fit = std::min<ULONGLONG>(n, size / 4);
        std::memcpy(buffer, Samples().data() + first * 2, size_t(fit) * 4);
        *read = DWORD(fit);
        return fit ? S_OK : S_FALSE;
    }
};

struct Result {
    std::vector<LONG> beats;
    LONGLONG measure = 0;
};

Result RunOurs() {
    MemoryStream stream;
    Result r;
    LONGLONG offset = BeatDetect_FramesToTime(kFirst, kRate);
    LONGLONG measure = BeatDetect_FramesToTime(4 * kBeat, kRate);
    BeatDetectContext ctx{nullptr, nullptr, &offset, &offset, &measure};
    BeatDetect_EnsureList(&ctx);
    BeatDetect_DetectRange(&stream, ctx.beats, 0, LONG(kFrames - (kwbench::Fault("short") ? 10 * kRate : 0)), nullptr);
    for (LONG i = 0; i < ctx.beats->nItems; ++i)
        r.beats.push_back(static_cast<BeatMapPoint*>(KwList_ItemPtr(ctx.beats, i))->position);
    BeatDetect_Extrapolate(&ctx, &stream, BeatDetect_FramesToTime(kFrames, kRate), nullptr);
    r.measure = measure;
    BeatDetect_DestroyList(&ctx);
    return r;
}

size_t RunAubio() {
    // Short frames: 5 ms clicks vanish in its default 512-frame ones.
    const uint_t hop = 64;
    aubio_onset_t* o = new_aubio_onset("default", 128, hop, kRate);
    fvec_t* in = new_fvec(hop);
    fvec_t* out = new_fvec(1);
    size_t onsets = 0;
    const auto& s = Samples();
    for (LONGLONG f = 0; f + hop <= kFrames; f += hop) {
        for (uint_t i = 0; i < hop; ++i)
            in->data[i] = smpl_t((s[size_t(f + i) * 2] + s[size_t(f + i) * 2 + 1]) / 65536.0);
        aubio_onset_do(o, in, out);
        if (out->data[0] != 0) ++onsets;
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_onset(o);
    return onsets;
}

double RunBiquad() {
    double y1 = 0, y2 = 0, peak = 0;
    const double a1 = 1.9, a2 = 0.91, g = 0.01;
    const auto& s = Samples();
    for (int c = 0; c < 2; ++c)
        for (LONGLONG i = 0; i < kFrames; ++i) {
            const double y = g * s[size_t(i) * 2 + c] + a1 * y1 - a2 * y2;
            peak = std::max(peak, std::fabs(y + y2 - 2 * y1));
            y2 = y1;
            y1 = y;
        }
    return peak;
}

const char* kRow = "BM_Ours";

void BM_Ours(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, kRow)) return;
    for (auto _ : state) benchmark::DoNotOptimize(RunOurs());
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_Aubio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RunAubio());
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_Biquad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RunBiquad());
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Ours)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aubio)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Biquad)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"short", "the detector stops 10 s before the end of the file"}}))
        return 1;
    const Result r = RunOurs();
    std::vector<LONG> expect;
    for (LONGLONG at = kFirst; at + 220 < kFrames; at += kBeat) expect.push_back(LONG(at));
    kwbench::Gate(kRow, r.beats == expect,
                  "beats " + std::to_string(r.beats.size()) + " vs " + std::to_string(expect.size()) + " clicks");
    kwbench::Gate(kRow, r.measure == BeatDetect_FramesToTime(4 * kBeat, kRate),
                  "measure " + std::to_string(r.measure));
    std::printf("aubio onsets: %zu (clicks %zu)\n", RunAubio(), expect.size());
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    rep.PrintRatio("BM_Ours", "BM_Aubio");
    rep.PrintRatio("BM_Ours", "BM_Biquad");
    return kwbench::Finish();
}
