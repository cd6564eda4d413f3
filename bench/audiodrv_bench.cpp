// The null output port's stop lateness: a two-second range played through the null port
// (no sound card), its end seen by a monitor that polls the port's position every 10 ms as
// the transport's monitor does. The lateness is the time from the range's real end (start +
// 2 s on the wall clock) to the poll that sees the position reach it; the anchor is a plain
// 2-second sleep followed by the same poll, which shows the machine's own wake-up lateness.
// A range whose end is seen before two seconds have passed is INVALID.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/timers.h"

namespace {

constexpr LONGLONG kRangeFrames = 88200;  // 2 s at 44.1 kHz
constexpr auto kPoll = std::chrono::milliseconds(10);
using Clock = std::chrono::steady_clock;

struct RangeClient {
    LONGLONG rendered = 0;
    static LONG Callback(IKWAudioOutPort*, DWORD code, void* context, DWORD, void* destination, DWORD wanted,
                         DWORD) {
        auto* self = static_cast<RangeClient*>(context);
        if ((code & 0x7FFF) != KWPORTCB_FILL) return 1;
        const LONGLONG n = std::min<LONGLONG>(wanted, kRangeFrames - self->rendered);
        if (n <= 0) return -1;  // the range is over
        std::fill_n(static_cast<short*>(destination), size_t(n) * 2, short(0));
        self->rendered += n;
        return LONG(n);
    }
};

void BM_NullPortStopLateness(benchmark::State& state) {
    bool valid = true;
    std::vector<double> lateness;
    for (auto _ : state) {
        IKWAudioOutPort* port = NullOutPort_Create(WAVE_MAPPER);
        RangeClient client;
        WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        KWNANOTIME latency = 1000000;  // 100 ms
        port->Open(&f, nullptr, nullptr, nullptr, &latency, &RangeClient::Callback, &client);
        port->Pause();
        const auto start = Clock::now();
        const DWORD startMs = KwGetMillisec();
        port->Start(0);
        LONGLONG position = 0;
        Clock::time_point seen;
        do {
            std::this_thread::sleep_for(kPoll);
            port->GetPosition(&position);
            seen = Clock::now();
        } while (position < kRangeFrames && seen - start < std::chrono::seconds(10));
        // The gate reads the port's own millisecond clock; the figure the steady clock.
        const DWORD seenMs = KwGetMillisec();
        valid &= seenMs - startMs >= 2000 && client.rendered == kRangeFrames;
        const double late = std::chrono::duration<double, std::milli>(seen - start).count() - 2000.0;
        lateness.push_back(late);
        state.SetIterationTime(std::max(late, 0.0) / 1000.0);
        port->Close();
        port->Release();
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["median_late_ms"] = lateness[lateness.size() / 2];
    state.counters["max_late_ms"] = lateness.back();
    if (!valid) state.SetLabel("INVALID");
}

void BM_SleepTwoSecondsThenPoll(benchmark::State& state) {
    std::vector<double> lateness;
    for (auto _ : state) {
        const auto start = Clock::now();
        Clock::time_point seen;
        do {
            std::this_thread::sleep_for(kPoll);
            seen = Clock::now();
        } while (seen - start < std::chrono::seconds(2));
        const double late = std::chrono::duration<double, std::milli>(seen - start).count() - 2000.0;
        lateness.push_back(late);
        state.SetIterationTime(std::max(late, 0.0) / 1000.0);
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["median_late_ms"] = lateness[lateness.size() / 2];
    state.counters["max_late_ms"] = lateness.back();
}

BENCHMARK(BM_NullPortStopLateness)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepTwoSecondsThenPoll)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
