// MIDI effect event queues: a block of 10,000 note events with shuffled times (ten at each
// time), sorted by the block queue and by the heap queue, beside std::stable_sort of the same
// events in a plain array with the same order (time, then bank select, its fine part and the
// program change ahead of the rest); and the whole block cycle of both queues (added, sorted,
// walked, taken out from the front). Reported: µs per block (median of the repetitions).
// Gate: each queue hands its events out in the same time order as the anchor; INVALID
// otherwise.
#include <benchmark/benchmark.h>

#include "bench/audio_bench_report.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/plugins/midifx.h"

namespace {

constexpr int kEvents = 10000;

const std::vector<KWMIDIEVENT>& Block() {
    static const std::vector<KWMIDIEVENT> events = [] {
        std::vector<KWMIDIEVENT> e(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            e[i].time = static_cast<DWORD>(i / 10 * 240);
            e[i].message = 0x90 | (i % 16) | DWORD(i % 128) << 8 | 100u << 16;
            e[i].duration = 120;
        }
        std::shuffle(e.begin(), e.end(), std::mt19937(7));
        return e;
    }();
    return events;
}

// The anchor's item: the same fixed part and two keys the block queue keeps.
struct Item {
    KWMIDIEVENT event;
    LONG key1, key2;
};
int Rank(const KWMIDIEVENT& e) {
    const BYTE st = static_cast<BYTE>(e.message), d1 = static_cast<BYTE>(e.message >> 8);
    if ((st & 0xF0) == 0xB0 && d1 == 0) return 0;
    if ((st & 0xF0) == 0xB0 && d1 == 32) return 1;
    if ((st & 0xF0) == 0xC0) return 2;
    return 3;
}
bool Before(const Item& a, const Item& b) {
    if (a.event.time != b.event.time) return a.event.time < b.event.time;
    return Rank(a.event) < Rank(b.event);
}

std::vector<DWORD> AnchorTimes() {
    std::vector<Item> items;
    for (const KWMIDIEVENT& e : Block()) items.push_back({e, 0, 0});
    std::stable_sort(items.begin(), items.end(), Before);
    std::vector<DWORD> t;
    for (const Item& i : items) t.push_back(i.event.time);
    return t;
}

IKwOMPSEventQueue* Make(bool heap) {
    IKwOMPSEventQueue* q = nullptr;
    if (FAILED(heap ? OPT_CreateEventQueue2(&q, 0) : OPT_CreateEventQueue(&q, 0))) return nullptr;
    return q;
}

void Fill(IKwOMPSEventQueue* q) {
    for (const KWMIDIEVENT& e : Block()) q->AddRawEvent(&e, 0, 0);
}

// Takes everything out from the front; the times in the order they came.
std::vector<DWORD> Drain(IKwOMPSEventQueue* q, bool heap) {
    std::vector<DWORD> times;
    times.reserve(kEvents);
    for (;;) {
        if (heap) {
            KWMIDIEVENT* out = nullptr;
            LONG n = 0;
            if (q->GetMidiEvents(0, &out, &n, TRUE) != S_OK) break;
            times.push_back(out->time);
            CoTaskMemFree(out);
        } else {
            KWMIDIEVENT e{};
            if (q->GetRawEvent(0, &e, TRUE) != S_OK) break;
            times.push_back(e.time);
        }
    }
    return times;
}

bool Gate(benchmark::State& state, bool heap) {
    IKwOMPSEventQueue* q = Make(heap);
    if (!q) {
        state.SkipWithError("INVALID: no queue");
        return false;
    }
    Fill(q);
    q->Sort();
    const bool same = Drain(q, heap) == AnchorTimes();
    q->Release();
    if (!same) state.SkipWithError("INVALID: order differs from std::stable_sort");
    return same;
}

void QueueSort(benchmark::State& state) {
    const bool heap = state.range(0) != 0;
    if (!Gate(state, heap)) return;
    IKwOMPSEventQueue* q = Make(heap);
    for (auto _ : state) {
        state.PauseTiming();
        q->Flush(0);
        Fill(q);
        state.ResumeTiming();
        q->Sort();
    }
    q->Release();
    state.SetLabel(heap ? "heap queue" : "block queue");
}

void StdStableSort(benchmark::State& state) {
    std::vector<Item> items;
    items.reserve(kEvents);
    for (auto _ : state) {
        state.PauseTiming();
        items.clear();
        for (const KWMIDIEVENT& e : Block()) items.push_back({e, 0, 0});
        state.ResumeTiming();
        std::stable_sort(items.begin(), items.end(), Before);
        benchmark::DoNotOptimize(items.data());
    }
}

// The whole block: added, sorted, walked once for notes, taken out from the front.
void QueueCycle(benchmark::State& state) {
    const bool heap = state.range(0) != 0;
    if (!Gate(state, heap)) return;
    IKwOMPSEventQueue* q = Make(heap);
    for (auto _ : state) {
        Fill(q);
        q->Sort();
        KWOMPSITEM item = 0;
        tagMPEVENT r{};
        LONG_PTR pos = 0;
        LONG walked = 0;
        for (HRESULT hr = q->GetFirstEvent(&item, &r, &pos, MPEVENT_NOTE); hr == S_OK && item && pos;
             hr = q->GetNextEvent(&item, &r, &pos, MPEVENT_NOTE))
            ++walked;
        benchmark::DoNotOptimize(walked);
        benchmark::DoNotOptimize(Drain(q, heap).size());
    }
    q->Release();
    state.SetLabel(heap ? "heap queue" : "block queue");
}

// The anchor's cycle: the events copied in, sorted, walked and read out in order.
void StdCycle(benchmark::State& state) {
    std::vector<Item> items;
    for (auto _ : state) {
        items.clear();
        for (const KWMIDIEVENT& e : Block()) items.push_back({e, 0, 0});
        std::stable_sort(items.begin(), items.end(), Before);
        LONG walked = 0;
        for (const Item& i : items) walked += (i.event.message & 0xF0) == 0x90;
        benchmark::DoNotOptimize(walked);
        std::vector<DWORD> times;
        times.reserve(kEvents);
        for (const Item& i : items) times.push_back(i.event.time);
        benchmark::DoNotOptimize(times.data());
    }
}

}  // namespace

#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond)
BENCHMARK(QueueSort)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(StdStableSort) KW_REPS;
BENCHMARK(QueueCycle)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(StdCycle) KW_REPS;

int main(int argc, char** argv) {
    kwbench::Initialize(&argc, argv);
    kwbench::MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nRatios (std::stable_sort median / queue median; below 1 = the queue costs more):\n");
    rep.PrintRatio("QueueSort/0", "StdStableSort", "x stable_sort (block queue)");
    rep.PrintRatio("QueueSort/1", "StdStableSort", "x stable_sort (heap queue)");
    rep.PrintRatio("QueueCycle/0", "StdCycle", "x plain array cycle (block queue)");
    rep.PrintRatio("QueueCycle/1", "StdCycle", "x plain array cycle (heap queue)");
    benchmark::Shutdown();
    return 0;
}
