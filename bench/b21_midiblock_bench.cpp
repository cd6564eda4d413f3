// B21, MIDI block fill: 64 dense tracks (a 32nd note every 3,072 ticks with a controller
// between its on and its off, each track on its own channel and a few ticks after the one
// before) on 2 ports, a two-bar loop at 120 BPM played on and on in 10 ms blocks. Ours: the
// engine's block fill of each port (the mixer's block message, the tracks' queue, note-off heap
// and loop wraps as they run on the port's stream). Anchor: a std::priority_queue k-way merge
// of the same tracks' sends, each track's pass flattened once beforehand, the merge keyed by
// stream time. Reported: median and p99 microseconds per block (both ports), blocks of ours and
// the anchor timed in turn (which goes first alternates), KW_BENCH_REPS loop passes (default 5),
// and the load average. Gates (a failure is an error and a non-zero exit): for every block of
// both ports the two send lists are identical (times and bytes, in order), and the fill
// allocates nothing once the ports are started (a counting operator new; the engine's
// allocations through malloc itself are not seen here, the test programs' trap sees those).
// Then recording while playing: ten minutes of blocks whose sends of both ports are handed
// back as the input of an armed take (Midi_AddRecordedEvents), fill and record timed together;
// gates: the take holds every event played in, and the last minute's median block is within
// 1.5 times the first minute's (plus 5 us): a take whose cost grows with its length fails it.
// Last, the port's queue before and after it stopped moving every entry to take its front: 64
// tracks on one port with the engine's 1,024-entry queue, filled by the engine's rules (a
// track refilled two events at a time while it has few queued, the room shared out, half the
// queue kept free; each entry inserted behind the entries of its tick or lower), taken from
// the front block by block. Ours: the engine's queue (MidiPortQueue). Anchor: a vector whose
// front is erased at each take, as the queue was. Both in turn in one process, per block
// median and p99; gate: identical taken lists, block by block.
//
// What the engine sends beyond the tracks' events, and the anchor therefore adds: at the start
// of play each track sends its channel's volume (127) and pan (64), in the port's track order,
// at the first block's start; the block that ends at the loop's end resets there the controller
// each track moved (modulation to 0), in track order. Every note ends inside the loop, so a wrap
// cuts none; the ticks of different tracks never meet, so one order of a tick's events is the
// only right one.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <queue>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midisched.h"
#include "app/midi/midiseq.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midirecording.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "bench/harness.h"
#include "kernel/engine/midimixer.h"
#include "platform/dmusic.h"

// Allocations while the flag is up: only the engine's fill runs then.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long long> g_allocations{0};
}  // namespace

// Counted, then the library's own allocation (its delete frees what this returns); kept out of
// line so that the compiler pairs the library's delete with it, not with malloc.
__attribute__((noinline)) void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
__attribute__((noinline)) void* operator new(std::size_t n, std::align_val_t a) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = std::size_t(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align + (n ? 0 : align))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}

namespace {

constexpr int kTracks = 64;
constexpr LONG kPorts = 2;
constexpr LONGLONG kQuarter = 24576;           // ticks
constexpr LONGLONG kLoopTicks = 8 * kQuarter;  // two bars
constexpr LONGLONG kLoopTime = 40000000;       // the same at 120 BPM, 100 ns
constexpr LONGLONG kBlock = 100000;            // 10 ms
constexpr LONGLONG kStep = 3072;               // a 32nd note
constexpr LONGLONG kSpread = 15;               // ticks between one track and the next
constexpr LONGLONG kControllerAt = 1000, kNoteLength = 2000;

using miditest::RecordingStream;
using miditest::Sent;
using miditest::ShortRecord;

LONG PortCount(tKWPROJECT*) {
    return kPorts;
}
HRESULT SendNow(tKWPROJECT*, LONG, DWORD) {
    return S_OK;
}
const tKWMIDIPORTSERVICES kPortServices = {PortCount, SendNow, nullptr, nullptr, nullptr, nullptr};

struct TrackData {
    LONG port = 0;
    DWORD channel = 0;
    std::vector<KWMIDIEVENT> events;  // the sequence's events
    std::vector<Sent> pass;           // one loop pass of its sends in time order (the anchor's)
};

// Track i: a note every 32nd from (i + 1) * kSpread on, a modulation controller halfway through
// it; keys and values move so that no two sends are alike.
TrackData Compose(int i) {
    TrackData t;
    t.port = i % kPorts;
    t.channel = DWORD(i % 16);
    for (LONGLONG at = (i + 1) * kSpread, n = 0; at + kNoteLength < kLoopTicks; at += kStep, ++n) {
        const DWORD key = DWORD(36 + (n * 7 + i) % 60), velocity = DWORD(40 + (n + i) % 80);
        KWMIDIEVENT on{};
        on.time = DWORD(at);
        on.message = 0x90 | t.channel | key << 8 | velocity << 16;
        on.duration = DWORD(kNoteLength);
        t.events.push_back(on);
        KWMIDIEVENT cc{};
        cc.time = DWORD(at + kControllerAt);
        cc.message = 0xB0 | t.channel | 1u << 8 | DWORD((n * 5 + i) % 128) << 16;
        t.events.push_back(cc);
    }
    return t;
}

// The anchor's one pass of a track: every send at its time on the project's tempo map.
void Flatten(tKWPROJECT* p, TrackData* t) {
    struct Tick {
        LONGLONG tick;
        DWORD message;
    };
    std::vector<Tick> ticks;
    for (const KWMIDIEVENT& e : t->events) {
        ticks.push_back({LONGLONG(e.time), e.message});
        if ((e.message & 0xF0) == 0x90) ticks.push_back({LONGLONG(e.time + e.duration), 0x80 | (e.message & 0xFF0F)});
    }
    std::stable_sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.tick < b.tick; });
    for (const Tick& k : ticks) {
        LONGLONG time = 0;
        TempoMap_TicksToTime(Project_GetTempoMap(p), k.tick, &time);
        t->pass.push_back(ShortRecord(time, k.message));
    }
}

// The k-way merge: one cursor per track of a port, the earliest send on top.
class Merge {
public:
    struct Cursor {
        LONGLONG time;  // stream time of the track's next send
        int track;
        size_t index;
        LONGLONG pass;
    };
    struct Later {
        bool operator()(const Cursor& a, const Cursor& b) const {
            return a.time != b.time ? a.time > b.time : a.track > b.track;
        }
    };

    Merge(const std::vector<TrackData>& tracks, LONG port) : tracks_(tracks) {
        std::vector<Cursor> store;
        store.reserve(tracks.size());
        heap_ = std::priority_queue<Cursor, std::vector<Cursor>, Later>(Later{}, std::move(store));
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].port == port && !tracks[i].pass.empty())
                heap_.push({tracks[i].pass[0].time, int(i), 0, 0});
        // At the start of play every track's channel volume and pan, in track order.
        for (const TrackData& t : tracks)
            if (t.port == port) {
                start_.push_back(ShortRecord(0, 0xB0 | t.channel | 7u << 8 | 127u << 16));
                start_.push_back(ShortRecord(0, 0xB0 | t.channel | 10u << 8 | 64u << 16));
                wrap_.push_back(ShortRecord(0, 0xB0 | t.channel | 1u << 8));
            }
    }

    // The sends of [from, from + kBlock).
    void Block(LONGLONG from, std::vector<Sent>* out) {
        if (from == 0) out->insert(out->end(), start_.begin(), start_.end());
        const LONGLONG end = from + kBlock;
        while (!heap_.empty() && heap_.top().time < end) {
            Cursor c = heap_.top();
            heap_.pop();
            const std::vector<Sent>& pass = tracks_[size_t(c.track)].pass;
            Sent s = pass[c.index];
            s.time = c.time;
            out->push_back(s);
            if (++c.index == pass.size()) {
                c.index = 0;
                ++c.pass;
            }
            c.time = c.pass * kLoopTime + pass[c.index].time;
            heap_.push(c);
        }
        // The block that ends at a wrap resets, at the loop's end, the controller each track moved.
        if (end % kLoopTime == 0)
            for (Sent s : wrap_) {
                s.time = end;
                out->push_back(s);
            }
    }

private:
    const std::vector<TrackData>& tracks_;
    std::priority_queue<Cursor, std::vector<Cursor>, Later> heap_;
    std::vector<Sent> start_, wrap_;
};

struct Player {
    tKWPROJECT* project = nullptr;
    MidiEngine* engine = nullptr;
    std::vector<MidiTrackHost*> hosts;
    std::vector<MidiSeqData*> seqs;
    tKWLIST* timeline = nullptr;
    tKWEVENT clip{};
    RecordingStream streams[kPorts];

    bool Make(const std::vector<TrackData>& tracks) {
        Midi_InstallPortServices(&kPortServices);
        project = Project_Create();
        if (!project || FAILED(TempoMap_Reset(Project_GetTempoMap(project), 500000, KW_KEY_NONE, 4u | (4u << 16))))
            return false;
        if (!Midi_GetEngine() || FAILED(Midi_CreateEngine(&engine))) return false;
        // One clip over the loop, shared by every track's timeline.
        tKWTIMELINEENTRY entries[2]{};
        entries[0].event = &clip;
        entries[1].startTick = kLoopTicks;
        entries[1].startTime = kLoopTime;
        if (FAILED(KwList_CreateExZ(&timeline, sizeof(tKWTIMELINEENTRY), 2, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0,
                                    0)) ||
            FAILED(KwList_ArrayForceItemCount(timeline, 2, FALSE)))
            return false;
        for (LONG i = 0; i < 2; ++i) std::memcpy(KwList_ItemPtr(timeline, i), &entries[i], sizeof entries[i]);
        for (const TrackData& t : tracks) {
            tKWMIDIOBJECT* o = nullptr;
            if (FAILED(Midi_CreateTrackHost(engine, &o))) return false;
            hosts.push_back(MidiTrackHost_FromObject(o));
            MidiSeqData* seq = nullptr;
            MidiSeqTrack* st = nullptr;
            if (FAILED(MidiSeq_Create(&seq))) return false;
            seqs.push_back(seq);
            if (FAILED(MidiSeq_GetTrack(seq, 1, &st))) return false;
            // The events keep their own channels: a sequence track with a channel would play
            // them all on it.
            st->channel = -1;
            for (const KWMIDIEVENT& e : t.events) {
                LONG at = -1;
                if (FAILED(MidiSeq_InsertEvent(seq, &at, st, &e))) return false;
            }
            if (FAILED(MidiTrackHost_SetSequence(hosts.back(), seq)) || FAILED(MidiTrackHost_SetPort(hosts.back(), t.port)) ||
                FAILED(MidiTrackHost_AttachTimeline(hosts.back(), timeline)))
                return false;
        }
        // A driver's buffer takes what a block brings without growing.
        for (RecordingStream& s : streams) s.sent.reserve(65536);
        return true;
    }
    HRESULT Message(DWORD code, LONG port, LONGLONG time = 0, void* data = nullptr, ULONG size = 0) {
        return Midi_OnMixerMessage(engine, project, code, port, nullptr, data, size, time, 0);
    }
    bool Start() {
        _tag_looppoint L{};
        L.timeStart = 0;
        L.timeLength = kLoopTime;
        L.enabled = 1;
        if (Message(0, -1) != S_OK || Message(14, -1) != S_OK || Message(12, -1, 0, &L, sizeof L) != S_OK) return false;
        for (LONG port = 0; port < kPorts; ++port)
            if (Message(2, port, 0) != S_OK) return false;
        return true;
    }
    // One block of a port, the fill's own allocations counted.
    bool Fill(LONG port, LONGLONG from) {
        streams[port].sent.clear();
        g_counting.store(true, std::memory_order_relaxed);
        const HRESULT hr = Midi_OnMixerMessage(engine, project, 13, port, &streams[port], &streams[port], 0, from, kBlock);
        g_counting.store(false, std::memory_order_relaxed);
        return hr == S_OK || hr == KWMIDIENG_S_NOTHING || hr == KWMIDIENG_S_MORE || hr == S_FALSE;
    }
    ~Player() {
        if (engine) Message(5, -1);
        for (MidiTrackHost* h : hosts) MidiTrackHost_Release(h);
        for (MidiSeqData* s : seqs) MidiSeq_Release(s);
        if (engine) Midi_EngineOps(engine)->release(engine);
        if (timeline) KwList_Destroy(timeline);
        if (project) Project_Destroy(project, FALSE);
        Midi_InstallPortServices(nullptr);
    }
};

// A block of MIDI input as a mixer's source hands it to the engine: here the sends of a block
// of the ports, played back in.
class InputBlock final : public IDirectMusicBuffer {
public:
    std::vector<Sent> events;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Flush() override {
        events.clear();
        read_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TotalTime(LPREFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PackStructured(REFERENCE_TIME, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PackUnstructured(REFERENCE_TIME, DWORD, DWORD, LPBYTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResetReadPtr() override {
        read_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextEvent(LPREFERENCE_TIME time, LPDWORD group, LPDWORD size, LPBYTE* data) override {
        if (read_ >= events.size()) return S_FALSE;
        Sent& e = events[read_++];
        if (time) *time = e.time;
        if (group) *group = 1;
        if (size) *size = DWORD(e.count);
        if (data) *data = e.bytes.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRawBufferPtr(LPBYTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStartTime(LPREFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUsedBytes(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMaxBytes(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBufferFormat(LPGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUsedBytes(DWORD) override { return E_NOTIMPL; }

private:
    size_t read_ = 0;
};

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The queue as it was: its front erased at each take, every later entry moved up.
class ErasedFrontQueue {
public:
    void reserve(size_t n) { items_.reserve(n); }
    size_t capacity() const { return items_.capacity(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    MidiQueued& front() { return items_.front(); }
    MidiQueued& back() { return items_.back(); }
    void pop_front() { items_.erase(items_.begin()); }
    std::vector<MidiQueued>::iterator begin() { return items_.begin(); }
    std::vector<MidiQueued>::iterator end() { return items_.end(); }
    std::vector<MidiQueued>::iterator insert(std::vector<MidiQueued>::iterator at, const MidiQueued& q) {
        return items_.insert(at, q);
    }

private:
    std::vector<MidiQueued> items_;
};

// One port's queue traffic over the tracks' events (ticks of one loop pass, repeated): the
// engine's refill rules, then the block's due entries taken from the front.
template <class Queue>
class QueueTraffic {
public:
    static constexpr LONGLONG kBlockTicks = kLoopTicks * kBlock / kLoopTime;

    explicit QueueTraffic(const std::vector<std::vector<LONGLONG>>& ticks) : ticks_(ticks), next_(ticks.size()) {
        queue_.reserve(KWMIDIQ_CAPACITY);
        for (size_t t = 0; t < ticks_.size(); ++t) Refill(t, 5, true);
    }
    // The entries taken in [from, from + kBlockTicks), as tick << 8 | track.
    void Block(LONGLONG from, std::vector<ULONGLONG>* taken) {
        taken->clear();
        const LONGLONG end = from + kBlockTicks;
        for (;;) {
            for (size_t t = 0; t < ticks_.size(); ++t)
                if (next_[t].pending <= Cap() - 2) Refill(t, 2, false);
            if (queue_.empty() || LONGLONG(queue_.front().tick) >= end) return;
            const MidiQueued q = queue_.front();
            queue_.pop_front();
            --next_[size_t(q.host)].pending;
            taken->push_back(q.tick << 8 | ULONGLONG(q.host));
        }
    }

private:
    struct Track {
        size_t index = 0;
        LONGLONG pass = 0;
        LONG pending = 0;
    };
    LONG Cap() const {
        const size_t room = KWMIDIQ_CAPACITY / 2 - KWMIDIQ_LONG_CHUNKS;
        return LONG(std::clamp<size_t>(room / ticks_.size(), 1, KWMIDI_REFILL_LIMIT + 2));
    }
    void Refill(size_t t, int count, bool forced) {
        Track& k = next_[t];
        for (int n = 0; n < count; ++n) {
            if (queue_.size() + KWMIDIQ_LONG_CHUNKS > KWMIDIQ_CAPACITY / 2 || (!forced && k.pending >= Cap())) return;
            MidiQueued q{};
            q.tick = ULONGLONG(ticks_[t][k.index] + k.pass * kLoopTicks);
            q.host = LONG(t);
            q.message = 0x90;
            if (++k.index == ticks_[t].size()) {
                k.index = 0;
                ++k.pass;
            }
            // Behind every entry of its tick or lower: an append, else a scan from the front.
            auto at = queue_.end();
            if (!queue_.empty() && queue_.back().tick > q.tick)
                at = std::find_if(queue_.begin(), queue_.end(), [&](const MidiQueued& e) { return e.tick > q.tick; });
            queue_.insert(at, q);
            ++k.pending;
        }
    }
    const std::vector<std::vector<LONGLONG>>& ticks_;
    std::vector<Track> next_;
    Queue queue_;
};

std::string Describe(const std::vector<Sent>& v, size_t i) {
    if (i >= v.size()) return "nothing";
    char b[64];
    std::snprintf(b, sizeof b, "%lld: %02x %02x %02x", static_cast<long long>(v[i].time), v[i].bytes[0], v[i].bytes[1], v[i].bytes[2]);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"fill-drops-last", "each block of ours loses its last send"},
                            {"record-rescans", "the take's record looks over the whole take at every block"},
                            {"queue-drops-last", "each block of the engine's queue loses its last take"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int passes = kwbench::GatesOnly() ? 2 : env ? std::max(1, std::atoi(env)) : 5;

    std::vector<TrackData> tracks;
    for (int i = 0; i < kTracks; ++i) tracks.push_back(Compose(i));
    Player player;
    if (!player.Make(tracks) || !player.Start()) {
        kwbench::Gate("B21 send lists", false, "the tracks could not be made or started");
        return kwbench::Finish();
    }
    for (TrackData& t : tracks) Flatten(player.project, &t);
    std::vector<Merge> merges;
    for (LONG port = 0; port < kPorts; ++port) merges.emplace_back(tracks, port);
    std::vector<Sent> anchorOut[kPorts];
    for (std::vector<Sent>& v : anchorOut) v.reserve(65536);

    const LONGLONG blocks = passes * (kLoopTime / kBlock);
    std::vector<double> oursUs, anchorUs;
    oursUs.reserve(size_t(blocks));
    anchorUs.reserve(size_t(blocks));
    std::string why;
    size_t sends = 0;
    bool filled = true;
    const long long allocationsBefore = g_allocations.load();
    for (LONGLONG b = 0; b < blocks; ++b) {
        const LONGLONG from = b * kBlock;
        auto ours = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (LONG port = 0; port < kPorts; ++port) filled &= player.Fill(port, from);
            oursUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        };
        auto anchor = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (LONG port = 0; port < kPorts; ++port) {
                anchorOut[port].clear();
                merges[size_t(port)].Block(from, &anchorOut[port]);
            }
            anchorUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        };
        if (b % 2) {
            ours();
            anchor();
        } else {
            anchor();
            ours();
        }
        for (LONG port = 0; port < kPorts && why.empty(); ++port) {
            std::vector<Sent>& mine = player.streams[port].sent;
            if (kwbench::Fault("fill-drops-last") && !mine.empty()) mine.pop_back();
            sends += mine.size();
            const std::vector<Sent>& want = anchorOut[port];
            if (mine == want) continue;
            size_t i = 0;
            while (i < mine.size() && i < want.size() && mine[i] == want[i]) ++i;
            why = "port " + std::to_string(port) + ", block at " + std::to_string(from) + ": " +
                  std::to_string(mine.size()) + " sends, " + std::to_string(want.size()) + " by the merge; first difference #" +
                  std::to_string(i) + ": " + Describe(mine, i) + " against " + Describe(want, i);
        }
        if (!why.empty()) break;
    }
    const long long allocations = g_allocations.load() - allocationsBefore;
    if (!filled && why.empty()) why = "a block fill failed";
    kwbench::Gate("B21 send lists", why.empty(), why);
    kwbench::Gate("B21 no allocation", allocations == 0, std::to_string(allocations) + " allocations in the fill");
    if (kwbench::Failed("B21 send lists") || kwbench::Failed("B21 no allocation")) return kwbench::Finish();

    // The queue before and after: 64 tracks on one port.
    std::vector<std::vector<LONGLONG>> queueTicks;
    for (const TrackData& t : tracks) {
        queueTicks.emplace_back();
        for (const KWMIDIEVENT& e : t.events) queueTicks.back().push_back(LONGLONG(e.time));
    }
    QueueTraffic<MidiPortQueue> newQueue(queueTicks);
    QueueTraffic<ErasedFrontQueue> oldQueue(queueTicks);
    std::vector<ULONGLONG> newTaken, oldTaken;
    newTaken.reserve(4096);
    oldTaken.reserve(4096);
    std::vector<double> newUs, oldUs;
    std::string queueWhy;
    size_t queueTakes = 0;
    const LONGLONG queueBlocks = passes * (kLoopTime / kBlock);
    for (LONGLONG b = 0; b < queueBlocks && queueWhy.empty(); ++b) {
        const LONGLONG from = b * QueueTraffic<MidiPortQueue>::kBlockTicks;
        auto ours = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            newQueue.Block(from, &newTaken);
            newUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        };
        auto anchor = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            oldQueue.Block(from, &oldTaken);
            oldUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        };
        if (b % 2) {
            ours();
            anchor();
        } else {
            anchor();
            ours();
        }
        if (kwbench::Fault("queue-drops-last") && !newTaken.empty()) newTaken.pop_back();
        queueTakes += newTaken.size();
        if (newTaken != oldTaken)
            queueWhy = "block at tick " + std::to_string(from) + ": " + std::to_string(newTaken.size()) + " taken, " +
                       std::to_string(oldTaken.size()) + " from the erased-front queue";
    }
    kwbench::Gate("B21 queue", queueWhy.empty(), queueWhy);
    if (kwbench::Failed("B21 queue")) return kwbench::Finish();


    // Recording while the ports play: ten minutes of blocks, each block's sends of both ports
    // handed back as the input of the armed take (as the mixer's source hands a block to the
    // engine), the fill and the record timed together. A take that costs more the longer it
    // gets shows in its last minute.
    constexpr LONGLONG kTakeBlocks = 10 * 60 * 100, kMinuteBlocks = 60 * 100;
    std::vector<double> takeUs;
    takeUs.reserve(size_t(kTakeBlocks));
    InputBlock input;
    input.events.reserve(65536);
    player.engine->context.project = player.project;
    bool recorded = Midi_BeginRecording(player.engine, 0) == S_OK;
    size_t played = 0;
    for (LONGLONG b = 0; b < kTakeBlocks && recorded; ++b) {
        const LONGLONG from = (blocks + b) * kBlock;
        const auto t0 = std::chrono::steady_clock::now();
        input.Flush();
        for (LONG port = 0; port < kPorts; ++port) {
            filled &= player.Fill(port, from);
            input.events.insert(input.events.end(), player.streams[port].sent.begin(), player.streams[port].sent.end());
        }
        recorded = Midi_AddRecordedEvents(player.engine, 0, &input) == S_OK;
        // A record that looks over the whole take's list at every block.
        if (kwbench::Fault("record-rescans")) {
            MidiSeqTrack* t = nullptr;
            if (MidiSeq_GetTrack(player.engine->recording, 1, &t) == S_OK && t && t->events)
                recorded &= std::find(t->events->begin(), t->events->end(), nullptr) == t->events->end();
        }
        takeUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        played += input.events.size();
    }
    MidiSeqTrack* take = nullptr;
    const size_t kept = recorded && player.engine->recording &&
                                MidiSeq_GetTrack(player.engine->recording, 1, &take) == S_OK && take
                            ? size_t(take->eventCount)
                            : 0;
    // The take's track holds its name event and every event played in.
    kwbench::Gate("B21 recording", recorded && filled && kept == played + 1,
                  std::to_string(kept) + " events in the take's track for " + std::to_string(played) + " played in");
    const auto minute = [&](LONGLONG first) {
        return takeUs.size() >= size_t(kTakeBlocks)
                   ? kwbench::Median(std::vector<double>(takeUs.begin() + first, takeUs.begin() + first + kMinuteBlocks))
                   : 0.0;
    };
    const double firstMinute = minute(0), lastMinute = minute(kTakeBlocks - kMinuteBlocks);
    char flat[200];
    std::snprintf(flat, sizeof flat, "the last minute's median block %.2f us against the first minute's %.2f us", lastMinute,
                  firstMinute);
    kwbench::Gate("B21 recording", lastMinute <= 1.5 * firstMinute + 5.0, flat);
    double saveSeconds = 0.0;
    if (recorded) {
        const std::string path = "/tmp/b21take." + std::to_string(getpid()) + ".mid";
        const auto t0 = std::chrono::steady_clock::now();
        kwbench::Gate("B21 recording", Midi_SaveRecording(player.engine, 0, path.c_str(), nullptr, nullptr) == S_OK,
                      "the take could not be saved");
        saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::remove(path.c_str());
    }
    if (kwbench::Failed("B21 recording") || kwbench::GatesOnly()) return kwbench::Finish();

    std::printf("B21 MIDI block fill: %d tracks on %d ports, %lld blocks of 10 ms (%d loop passes), %zu sends, "
                "load average %.1f\n",
                kTracks, int(kPorts), static_cast<long long>(blocks), passes, sends, kwbench::LoadAverage());
    std::printf("  ours (engine fill)       median %8.2f us  p99 %8.2f us per block\n", kwbench::Median(oursUs),
                Percentile(oursUs, 0.99));
    std::printf("  anchor (k-way merge)     median %8.2f us  p99 %8.2f us per block\n", kwbench::Median(anchorUs),
                Percentile(anchorUs, 0.99));
    const double o = kwbench::Median(oursUs);
    std::printf("  ratio anchor / ours      %8.2f x (medians)\n", o > 0 ? kwbench::Median(anchorUs) / o : 0.0);
    std::printf("  allocations in the fill after the start: %lld\n", allocations);
    std::printf("  recording a 10-minute take of every send (%zu events): fill and record median %.2f us per block in "
                "the first minute, %.2f us in the last (p99 %.2f us over the take); saved in %.2f s\n",
                played, firstMinute, lastMinute, Percentile(takeUs, 0.99), saveSeconds);
    std::printf("  the port's queue, %d tracks on one port, %zu-entry queue, %lld blocks, %zu entries taken:\n", kTracks,
                KWMIDIQ_CAPACITY, static_cast<long long>(queueBlocks), queueTakes);
    std::printf("    after (head index)       median %8.2f us  p99 %8.2f us per block\n", kwbench::Median(newUs),
                Percentile(newUs, 0.99));
    std::printf("    before (front erased)    median %8.2f us  p99 %8.2f us per block\n", kwbench::Median(oldUs),
                Percentile(oldUs, 0.99));
    std::printf("  the take's median block minute by minute (us):");
    for (LONGLONG m = 0; m < kTakeBlocks / kMinuteBlocks; ++m) std::printf(" %.1f", minute(m * kMinuteBlocks));
    std::printf("\n");
    return kwbench::Finish();
}
