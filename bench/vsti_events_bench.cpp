// Instrument event lists: 2,048 MIDI events a block (times spread over the block in a shuffled
// order, a quarter of them on shared times) added to the instrument host's event list, the list
// handed over and advanced by the block, block after block. Anchor: std::stable_sort by frame
// offset of the same events, in the same order of adding. Reported: median microseconds per
// block of each, timed in turn (which goes first alternates), KW_BENCH_REPS passes (default 7),
// and the load average. Gate (a failure is an error and a non-zero exit): for every block the
// list's order (offsets and bytes) is the anchor's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "softsynths/vstsynths/vsteventbuffer.h"

namespace {

using namespace vsti;

constexpr int kEvents = 2048;
constexpr int kBlocks = 64;
constexpr LONG kBlockFrames = 4096;
constexpr DWORD kRate = 48000;
constexpr KWNANOTIME kBlockTime = KWNANOTIME(kBlockFrames) * 10000000 / kRate;

struct Event {
    KWNANOTIME time;
    ULONG message;
};

// The blocks' events, in the order they are added.
std::vector<std::vector<Event>> MakeBlocks() {
    std::mt19937 random(114);
    std::vector<std::vector<Event>> blocks(kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        const KWNANOTIME base = KWNANOTIME(b) * kBlockTime;
        for (int i = 0; i < kEvents; ++i) {
            // A quarter share a time with an event before them.
            const KWNANOTIME at = (i % 4 == 3 && i > 0) ? blocks[b][size_t(i - 1)].time
                                                        : base + KWNANOTIME(random() % (kBlockTime - 300));  // inside the block
            blocks[b].push_back({at, 0x90u | ULONG(i & 15) | ULONG(i & 127) << 8 | ULONG(1 + (i >> 7)) << 16});
        }
    }
    return blocks;
}

WAVEFORMATEX Format() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 1;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = kRate * 4;
    return f;
}

LONG Frames(KWNANOTIME span) { return LONG(double(span) * 1e-7 * double(kRate) + 0.5); }

// (offset, message) in delivery order.
using Order = std::vector<std::pair<LONG, ULONG>>;

Order OursOf(VstEventBuffer* list) {
    Order out;
    VstEvents* e = list->Events();
    for (LONG i = 0; i < e->numEvents; ++i) {
        const auto* m = reinterpret_cast<const VstMidiEvent*>(e->events[i]);
        out.emplace_back(m->deltaFrames, ULONG(BYTE(m->midiData[0])) | ULONG(BYTE(m->midiData[1])) << 8 |
                                             ULONG(BYTE(m->midiData[2])) << 16);
    }
    return out;
}

Order Anchor(const std::vector<Event>& block, KWNANOTIME base) {
    Order out;
    out.reserve(block.size());
    for (const Event& e : block) out.emplace_back(std::max<LONG>(0, Frames(e.time - base)), e.message);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"list-unstable", "equal offsets come out in reverse order of adding"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    const std::vector<std::vector<Event>> blocks = MakeBlocks();
    VstEventBuffer* list = nullptr;
    if (VstEventBuffer::Create(kEvents * 32, kBlockFrames, Format(), &list) != S_OK) {
        kwbench::Gate("vsti events", false, "the list could not be made");
        return kwbench::Finish();
    }
    std::string why;
    list->SetStartTime(0);
    for (int b = 0; b < kBlocks && why.empty(); ++b) {
        for (const Event& e : blocks[size_t(b)]) list->AddEvent(e.time, e.message, 0);
        Order ours = OursOf(list);
        if (kwbench::Fault("list-unstable"))
            for (size_t i = 1; i < ours.size(); ++i)
                if (ours[i].first == ours[i - 1].first) std::swap(ours[i], ours[i - 1]);
        const Order anchor = Anchor(blocks[size_t(b)], KWNANOTIME(b) * kBlockTime);
        if (ours != anchor)
            why = "block " + std::to_string(b) + ": " + std::to_string(ours.size()) + " events delivered, " +
                  std::to_string(anchor.size()) + " sorted";
        list->Advance(kBlockTime);
    }
    if (list->Drops()) why = std::to_string(list->Drops()) + " events dropped";
    kwbench::Gate("vsti events", why.empty(), why);
    if (kwbench::Failed("vsti events") || kwbench::GatesOnly()) {
        list->Release();
        return kwbench::Finish();
    }
    using Clock = std::chrono::steady_clock;
    size_t sink = 0;
    const auto timed = kwbench::Interleave(
        reps, {[&] {
                   list->Advance(0);
                   list->SetStartTime(0);
                   const auto start = Clock::now();
                   for (int b = 0; b < kBlocks; ++b) {
                       for (const Event& e : blocks[size_t(b)]) list->AddEvent(e.time, e.message, 0);
                       sink += size_t(list->Events()->numEvents);
                       list->Advance(kBlockTime);
                   }
                   return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBlocks;
               },
               [&] {
                   const auto start = Clock::now();
                   for (int b = 0; b < kBlocks; ++b) sink += Anchor(blocks[size_t(b)], KWNANOTIME(b) * kBlockTime).size();
                   return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBlocks;
               }});
    list->Release();
    const double ours = kwbench::Median(timed[0]), anchor = kwbench::Median(timed[1]);
    std::printf("Instrument event lists: %d events a block, %d blocks, load average %.1f (checksum %zu)\n", kEvents,
                kBlocks, kwbench::LoadAverage(), sink);
    std::printf("  ours (event list add, advance)  %10.1f us per block\n", ours);
    std::printf("  anchor (std::stable_sort)       %10.1f us per block\n", anchor);
    std::printf("  ratio anchor / ours             %10.2f x\n", ours > 0 ? anchor / ours : 0.0);
    return kwbench::Finish();
}
