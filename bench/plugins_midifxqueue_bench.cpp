// MIDI effect event queues: a block of 10,000 events (notes, with a program change now and
// then) with shuffled times (ten at each time), put in order by the block queue and by the heap
// queue from unsorted input, beside std::stable_sort of the same events in a plain array with
// the same order (time, then bank select, its fine part and the program change ahead of the
// rest); and the whole block cycle of both queues (added, sorted, walked, taken out from the
// front). The sort rows time adding the unsorted events and sorting them (the heap queue puts
// each event in place as it is added, the block queue appends and sorts; the anchor copies and
// sorts). Reported: us per block (median of the repetitions).
// Gate: each queue hands out the same whole events (time, message, duration) as the anchor, in
// its order. The heap queue orders by time alone and puts each event added in front of those
// of its time already there: its anchor is the input reversed and stable-sorted by time, so
// that the order of events of one time is checked too. A failed gate is an error for the
// queue's rows, with no ratio.
#include <benchmark/benchmark.h>

#include "bench/harness.h"

#include <algorithm>
#include <cstring>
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
            e[i].message = i % 37 == 5 ? 0xC0 | (i % 16) | DWORD(i % 100) << 8
                                       : 0x90 | (i % 16) | DWORD(i % 128) << 8 | DWORD(60 + i % 60) << 16;
            e[i].duration = i % 37 == 5 ? 0 : 120 + DWORD(i % 7);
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

// What the gate compares of an event: its time, message and duration.
struct Seen {
    DWORD time, message, duration;
    bool operator==(const Seen& o) const { return time == o.time && message == o.message && duration == o.duration; }
};
Seen SeenOf(const KWMIDIEVENT& e) {
    const bool note = (e.message & 0xF0) == 0x90;
    return {e.time, e.message, note ? e.duration : 0};
}

std::vector<Seen> AnchorEvents() {
    std::vector<Item> items;
    for (const KWMIDIEVENT& e : Block()) items.push_back({e, 0, 0});
    std::stable_sort(items.begin(), items.end(), Before);
    std::vector<Seen> t;
    for (const Item& i : items) t.push_back(SeenOf(i.event));
    return t;
}

// The heap queue's order built another way: the last added of one time first.
std::vector<Seen> HeapAnchorEvents() {
    std::vector<KWMIDIEVENT> events(Block().rbegin(), Block().rend());
    std::stable_sort(events.begin(), events.end(),
                     [](const KWMIDIEVENT& a, const KWMIDIEVENT& b) { return a.time < b.time; });
    std::vector<Seen> t;
    for (const KWMIDIEVENT& e : events) t.push_back(SeenOf(e));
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

// Takes everything out from the front; the events in the order they came. The fault switch
// stands for a queue whose sort is not stable: two events of one time come out swapped.
std::vector<Seen> Drain(IKwOMPSEventQueue* q, bool heap) {
    std::vector<Seen> events;
    events.reserve(kEvents);
    for (;;) {
        if (heap) {
            KWMIDIEVENT* out = nullptr;
            LONG n = 0;
            if (q->GetMidiEvents(0, &out, &n, TRUE) != S_OK) break;
            for (LONG k = 0; k < n; ++k) events.push_back(SeenOf(out[k]));
            CoTaskMemFree(out);
        } else {
            KWMIDIEVENT e{};
            if (q->GetRawEvent(0, &e, TRUE) != S_OK) break;
            events.push_back(SeenOf(e));
        }
    }
    if (kwbench::Fault("midiq-unstable") && events.size() > 101) std::swap(events[100], events[101]);
    if (kwbench::Fault("midiq-velocity") && events.size() > 500) events[500].message &= 0xFFFF;
    return events;
}

const char* RowOf(bool heap) {
    return heap ? "heap queue" : "block queue";
}

void Gates() {
    for (bool heap : {false, true}) {
        const std::vector<Seen> want = heap ? HeapAnchorEvents() : AnchorEvents();
        IKwOMPSEventQueue* q = Make(heap);
        if (!q) {
            kwbench::Gate(RowOf(heap), false, "no queue");
            continue;
        }
        Fill(q);
        q->Sort();
        const std::vector<Seen> got = Drain(q, heap);
        q->Release();
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
        char why[200];
        std::snprintf(why, sizeof why, "%zu events out of %zu; first difference at %zu", got.size(), want.size(), at);
        if (at < got.size() && at < want.size())
            std::snprintf(why + std::strlen(why), sizeof why - std::strlen(why),
                          " (time %lu message %08lx duration %lu, want %lu %08lx %lu)", (unsigned long)got[at].time,
                          (unsigned long)got[at].message, (unsigned long)got[at].duration, (unsigned long)want[at].time,
                          (unsigned long)want[at].message, (unsigned long)want[at].duration);
        kwbench::Gate(RowOf(heap), got == want, why);
    }
    std::printf("gates: whole events in the anchor's order: block queue %s, heap queue %s\n",
                kwbench::Failed(RowOf(false)) ? "FAILED" : "ok", kwbench::Failed(RowOf(true)) ? "FAILED" : "ok");
}

void QueueSort(benchmark::State& state) {
    const bool heap = state.range(0) != 0;
    if (kwbench::SkipIfFailed(state, RowOf(heap))) return;
    IKwOMPSEventQueue* q = Make(heap);
    for (auto _ : state) {
        state.PauseTiming();
        q->Flush(0);
        state.ResumeTiming();
        Fill(q);
        q->Sort();
    }
    q->Release();
    state.SetLabel(heap ? "heap queue" : "block queue");
}

void StdStableSort(benchmark::State& state) {
    std::vector<Item> items;
    items.reserve(kEvents);
    for (auto _ : state) {
        items.clear();
        for (const KWMIDIEVENT& e : Block()) items.push_back({e, 0, 0});
        std::stable_sort(items.begin(), items.end(), Before);
        benchmark::DoNotOptimize(items.data());
    }
}

// The whole block: added, sorted, walked once for notes, taken out from the front.
void QueueCycle(benchmark::State& state) {
    const bool heap = state.range(0) != 0;
    if (kwbench::SkipIfFailed(state, RowOf(heap))) return;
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
        std::vector<Seen> events;
        events.reserve(kEvents);
        for (const Item& i : items) events.push_back(SeenOf(i.event));
        benchmark::DoNotOptimize(events.data());
    }
}

}  // namespace

#define KW_REPS ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond)
BENCHMARK(QueueSort)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(StdStableSort) KW_REPS;
BENCHMARK(QueueCycle)->Arg(0)->Arg(1) KW_REPS;
BENCHMARK(StdCycle) KW_REPS;

int main(int argc, char** argv) {
    if (!kwbench::Initialize(&argc, argv,
                             {{"midiq-unstable", "two events of one time come out of each queue swapped"},
                              {"midiq-velocity", "one event comes out of each queue with its velocity lost"}}))
        return 2;
    Gates();
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    std::printf("\nRatios (std::stable_sort median / queue median; below 1 = the queue costs more):\n");
    rep.PrintRatio("QueueSort/0", "StdStableSort", "x stable_sort (block queue)", RowOf(false));
    rep.PrintRatio("QueueSort/1", "StdStableSort", "x stable_sort (heap queue)", RowOf(true));
    rep.PrintRatio("QueueCycle/0", "StdCycle", "x plain array cycle (block queue)", RowOf(false));
    rep.PrintRatio("QueueCycle/1", "StdCycle", "x plain array cycle (heap queue)", RowOf(true));
    benchmark::Shutdown();
    return kwbench::Finish();
}
