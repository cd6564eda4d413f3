// The null output port's stop lateness: a two-second range played through the null port
// (no sound card), its end seen by a monitor that polls the port's position every 10 ms as
// the transport's monitor does. The lateness is the time from the range's real end (start +
// 2 s on the wall clock) to the poll that sees the position reach it; the anchor is a plain
// 2-second sleep followed by the same poll, which shows the machine's own wake-up lateness.
// The two run interleaved, one range each per repetition, 7 repetitions. Gate: a range whose end
// is seen before two seconds have passed, or whose frames were not all asked for, is a failed
// gate (an error: no ratio, non-zero exit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/harness.h"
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

// The port's position as the monitor sees it; the fault switch stands for a port whose clock
// runs 10% fast.
LONGLONG Position(IKWAudioOutPort* port) {
    LONGLONG position = 0;
    port->GetPosition(&position);
    return kwbench::Fault("nullport-fast") ? position + position / 10 : position;
}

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
            position = Position(port);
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
    if (!kwbench::Gate("BM_NullPortStopLateness", valid, "the range's end was seen early or frames were missing"))
        state.SkipWithError("gate failed");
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

#define KW_ARGS ->UseManualTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_NullPortStopLateness) KW_ARGS;
BENCHMARK(BM_SleepTwoSecondsThenPoll) KW_ARGS;

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv, {{"nullport-fast", "the null port's clock runs 10% fast"}})) return 2;
    kwbench::MedianReporter rep;
    kwbench::Run(&rep, true);
    std::printf("\nMedian lateness: the null port's stop beside a plain sleep (anchor / ours; below 1 = later than a sleep):\n");
    rep.PrintRatio("BM_NullPortStopLateness", "BM_SleepTwoSecondsThenPoll", "x sleep-and-poll lateness");
    benchmark::Shutdown();
    return kwbench::Finish();
}
