// B22, controller chase: a MIDI track of 1,000,000 events (notes, controllers on every
// channel, program changes, pitch bends, channel and key pressure, parameter-number
// controllers that are chased in full) and 1,000 seeded random playback positions. A seek is
// the track reader's chase list built for the position and the reader moved there (as a seek
// of the playing port or a repositioning after an edit does for each track). Ours: the chase
// started at the nearest point of the reader's earlier walks (the points made as the gate's
// walks passed them). Without points: the same reader's chase read from the data's start.
// Anchor: a full rescan of the whole track for each position, the last event of each chase
// slot kept in a std::map and the kept events beside them, sorted by time and then playing
// order. Also reported: the first seek to the track's end after an edit of the track itself:
// near its start (the points after the edit are dropped: that walk reads from the start and
// lays them again), and near its end (the walk reads on from the last point before the edit). Each repetition
// times the next 100 of the positions; us per seek, median of interleaved repetitions
// (KW_BENCH_REPS, default 7), and the ratios. Gate (a failure is an error: no figures,
// non-zero exit): ours, without points and the rescan give identical chase lists (the same
// events, in the same order) for every one of the positions, and again after an edit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midifilterview.h"
#include "app/midi/midiseq.h"
#include "app/midi/miditrackhost.h"
#include "bench/harness.h"

namespace {

constexpr int kEvents = 1000000;
constexpr int kSeeks = 1000;
constexpr size_t kTimedSeeks = 100;  // each repetition times a tenth of them, the next tenth each time

KWMIDIEVENT Event(DWORD time, DWORD message, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = message;
    e.duration = duration;
    return e;
}

// The track's events in time order, several at most times, the same on every run.
std::vector<KWMIDIEVENT> Compose() {
    std::vector<KWMIDIEVENT> out;
    out.reserve(kEvents);
    static const DWORD kControllers[] = {1, 7, 10, 11, 64, 74, 91};
    std::mt19937 rng(22);
    DWORD time = 0;
    for (int i = 0; i < kEvents; ++i) {
        if (rng() % 3 == 0) time += 1 + rng() % 120;
        const DWORD ch = rng() % 16, a = rng() % 128, b = rng() % 128;
        const DWORD pick = rng() % 100;
        if (pick < 55)
            out.push_back(Event(time, 0x90 | ch | a << 8 | (b | 1) << 16, 60 + rng() % 480));
        else if (pick < 80)
            out.push_back(Event(time, 0xB0 | ch | kControllers[rng() % 7] << 8 | b << 16));
        else if (pick < 84)
            out.push_back(Event(time, 0xC0 | ch | a << 8));
        else if (pick < 92)
            out.push_back(Event(time, 0xE0 | ch | a << 8 | b << 16));
        else if (pick < 95)
            out.push_back(Event(time, 0xD0 | ch | a << 8));
        else if (pick < 98)
            out.push_back(Event(time, 0xA0 | ch | a << 8 | b << 16));
        else
            out.push_back(Event(time, 0xB0 | ch | (98 + rng() % 2) << 8 | b << 16));  // parameter numbers
    }
    return out;
}

struct Track {
    MidiTrackHost* host = nullptr;
    MidiSeqData* seq = nullptr;
    MidiFilterView* reader = nullptr;
    const std::vector<MidiEventEntry*>* events = nullptr;
    DWORD last = 0;
    std::vector<const KWMIDIEVENT*> whole;

    bool Make() {
        tKWMIDIOBJECT* o = nullptr;
        if (FAILED(Midi_CreateTrackHost(Midi_GetEngine(), &o))) return false;
        host = MidiTrackHost_FromObject(o);
        MidiSeqTrack* t = nullptr;
        if (FAILED(MidiSeq_Create(&seq)) || FAILED(MidiSeq_GetTrack(seq, 1, &t))) return false;
        for (const KWMIDIEVENT& e : Compose()) {
            LONG at = static_cast<LONG>(t->events->size());
            if (FAILED(MidiSeq_InsertEvent(seq, &at, t, &e))) return false;
            last = e.time;
        }
        events = t->events;
        if (FAILED(MidiTrackHost_SetSequence(host, seq))) return false;
        IKwMidiFilterView* view = nullptr;
        if (FAILED(MidiTrackHost_CreateView(host, &view))) return false;
        reader = static_cast<MidiFilterView*>(view);
        // As a track's timeline attaches its readers: room for the chase and its points.
        MidiFilterView_ReserveChase(reader, size_t(kEvents));
        return true;
    }
    ~Track() {
        if (reader) reader->Release();
        if (seq) MidiSeq_Release(seq);
        MidiTrackHost_Release(host);
    }
};

// Ours: the reader's chase list for the position, from its nearest point, and the reader there.
const std::vector<const KWMIDIEVENT*>& Ours(Track& t, LONGLONG position) {
    t.reader->BuildChase(position, TRUE);
    t.reader->Seek(position);
    return t.reader->chase;
}

// Without points: the chase read from the data's start, and the reader there.
const std::vector<const KWMIDIEVENT*>& FromStart(Track& t, LONGLONG position) {
    MidiFilterView_ChaseFromStart(t.reader, position, &t.whole);
    t.reader->Seek(position);
    return t.whole;
}

// The anchor: every event of the track looked at for every position.
std::vector<const KWMIDIEVENT*> Rescan(const Track& t, LONGLONG position) {
    struct Found {
        const KWMIDIEVENT* e;
        size_t order;
    };
    std::map<size_t, Found> last;
    std::vector<Found> kept;
    size_t order = 0;
    for (const MidiEventEntry* entry : *t.events) {
        const KWMIDIEVENT* e = entry->event;
        ++order;
        if (LONGLONG(e->time) > position) continue;
        const size_t slot = MidiChase_SlotOf(*e);
        if (slot == KWMIDICHASE_KEEP)
            kept.push_back({e, order});
        else if (slot < KWMIDICHASE_SLOTS)
            last[slot] = {e, order};
    }
    for (const auto& [slot, f] : last) kept.push_back(f);
    std::stable_sort(kept.begin(), kept.end(), [](const Found& a, const Found& b) {
        return a.e->time != b.e->time ? a.e->time < b.e->time : a.order < b.order;
    });
    std::vector<const KWMIDIEVENT*> out;
    out.reserve(kept.size());
    for (const Found& f : kept) out.push_back(f.e);
    return out;
}

std::vector<LONGLONG> Positions(DWORD last) {
    std::mt19937 rng(1000);
    std::vector<LONGLONG> p(kSeeks);
    for (LONGLONG& x : p) x = 1 + LONGLONG(rng() % last);
    return p;
}

// Microseconds per seek over `count` of the positions from `first`.
double Time(const std::function<void(LONGLONG)>& seek, const std::vector<LONGLONG>& positions, size_t first,
            size_t count) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) seek(positions[(first + i) % positions.size()]);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / double(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"chase-stale-slot", "the chase keeps the first value of a slot, not the last"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    Track t;
    if (!t.Make()) {
        kwbench::Gate("B22 chase", false, "the track could not be made");
        return kwbench::Finish();
    }
    const std::vector<LONGLONG> positions = Positions(t.last);
    // The gate: every position, whole lists compared; the walks lay the reader's points.
    std::string why;
    auto check = [&](size_t i) {
        std::vector<const KWMIDIEVENT*> ours = Ours(t, positions[i]);
        if (kwbench::Fault("chase-stale-slot") && ours.size() > 1) ours.erase(ours.end() - 1);
        const std::vector<const KWMIDIEVENT*> anchor = Rescan(t, positions[i]);
        const std::vector<const KWMIDIEVENT*>& whole = FromStart(t, positions[i]);
        if (ours != anchor || whole != anchor)
            why = "position " + std::to_string(positions[i]) + ": " + std::to_string(ours.size()) + " events chased, " +
                  std::to_string(whole.size()) + " without points, " + std::to_string(anchor.size()) + " by the rescan";
    };
    for (size_t i = 0; i < positions.size() && why.empty(); ++i) check(i);
    // An edit of the track (a controller early on): no point of the old data may be used.
    MidiSeqTrack* track = nullptr;
    const KWMIDIEVENT edit = Event(5, 0xB3 | 7u << 8 | 99u << 16);
    LONG at = -1;
    if (MidiSeq_GetTrack(t.seq, 1, &track) != S_OK || MidiSeq_InsertEvent(t.seq, &at, track, &edit) != S_OK)
        why = "the edit could not be made";
    t.events = track ? track->events : t.events;
    for (size_t i = 0; i < 50 && why.empty(); ++i) check(i);
    kwbench::Gate("B22 chase", why.empty(), why);
    if (kwbench::Failed("B22 chase") || kwbench::GatesOnly()) return kwbench::Finish();

    // The first seek after an edit of the track: an event's value changed in place, then a
    // seek to the far end (its walk reads the whole track).
    size_t sink = 0;
    std::vector<double> afterEdit, afterLateEdit;
    auto editAt = [&](LONG index) {
        KWMIDIEVENT changed = *(*track->events)[size_t(index)]->event;
        changed.message ^= 1u << 16;
        MidiSeq_ReplaceEvent(t.seq, &index, track, &changed);
    };
    for (int r = 0; r < reps; ++r) {
        editAt(1);
        afterEdit.push_back(Time([&](LONGLONG p) { sink += Ours(t, p).size(); }, {LONGLONG(t.last)}, 0, 1));
        // An edit a thousand events before the end: the points before it hold.
        editAt(LONG(track->events->size()) - 1000);
        afterLateEdit.push_back(Time([&](LONGLONG p) { sink += Ours(t, p).size(); }, {LONGLONG(t.last)}, 0, 1));
    }
    // Every position once, so that the timed seeks find the points laid.
    for (LONGLONG p : positions) sink += Ours(t, p).size();
    size_t oursFirst = 0, wholeFirst = 0, anchorFirst = 0;
    const auto timed = kwbench::Interleave(
        reps, {[&] {
                   oursFirst += kTimedSeeks;
                   return Time([&](LONGLONG p) { sink += Ours(t, p).size(); }, positions, oursFirst, kTimedSeeks);
               },
               [&] {
                   wholeFirst += kTimedSeeks;
                   return Time([&](LONGLONG p) { sink += FromStart(t, p).size(); }, positions, wholeFirst, kTimedSeeks);
               },
               [&] {
                   anchorFirst += kTimedSeeks;
                   return Time([&](LONGLONG p) { sink += Rescan(t, p).size(); }, positions, anchorFirst, kTimedSeeks);
               }});
    const double ours = kwbench::Median(timed[0]), whole = kwbench::Median(timed[1]), anchor = kwbench::Median(timed[2]);
    std::printf("B22 controller chase: %d events, %d seeks, %zu points of the reader, load average %.1f (checksum %zu)\n",
                kEvents, kSeeks, t.reader->marks.marks.size(), kwbench::LoadAverage(), sink);
    std::printf("  ours (from the nearest point)  %10.1f us per seek\n", ours);
    std::printf("  without points (from start)    %10.1f us per seek\n", whole);
    std::printf("  anchor (full rescan)           %10.1f us per seek\n", anchor);
    std::printf("  ratio without points / ours    %10.2f x\n", ours > 0 ? whole / ours : 0.0);
    std::printf("  ratio anchor / ours            %10.2f x\n", ours > 0 ? anchor / ours : 0.0);
    std::printf("  first seek to the end after an edit of the track's start %10.1f us\n", kwbench::Median(afterEdit));
    std::printf("  first seek to the end after an edit near its end         %10.1f us\n", kwbench::Median(afterLateEdit));
    return kwbench::Finish();
}
