// Inside the MIDI engine: the engine record, the per-port state (event queue, note-off heap,
// loop records and offsets) and the scheduler's and block renderer's operations.
//
// Positions: a port's stream time (100 ns) and stream tick grow without bound across loop
// passes and are 64-bit everywhere, queued entries included; project ticks are folded into
// the loop. Queue entries own their bytes (a long event's bytes are copied in), so an edit of
// a track's data never leaves an entry pointing at freed events.
//
// Memory: every list a block fill touches is reserved when playback is prepared (message 0)
// and started (message 2, on the mixer's control thread), where the chase lists are built
// too; the fill itself (message 13, on the port's stream worker, under the real-time mark)
// never allocates and only tries the project's read lock and the engine lock: while an edit
// holds either, the block sends nothing and what it would have sent goes out at the next
// block's start (only note-ons that came too late are dropped).
//
// Host ids: each host gets an id that never changes while it lives; queued entries carry it,
// so a host removed while its port plays never shifts another host's entries.
#pragma once

#include <atomic>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midiplay.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/smpte.h"
#include "kernel/plugins/midifxevent.h"
#include "platform/sync.h"

struct MidiFilterView;
struct MidiSeqData;
struct IKwOMPSEventQueue;
struct IKWTransport;

constexpr LONG KWMIDIHOST_PREVIEW = -1;  // host id of the preview's entries
constexpr LONG KWMIDIHOST_ENGINE = -2;   // host id of events the engine makes itself
constexpr DWORD KWMIDIQ_LONG_BYTES = 256;  // bytes a queued long event can carry
constexpr size_t KWMIDIQ_CAPACITY = 1024;  // queued events per port
constexpr size_t KWMIDIQ_NOTEOFFS = 1024;  // pending note-offs per port
constexpr LONG KWMIDI_REFILL_LIMIT = 10;   // a track is refilled while it has at most this many queued

// Resynchronisation request flags.
constexpr DWORD KWMIDIRS_CHASE = 0x1;
constexpr DWORD KWMIDIRS_NOCHASE = 0x2;
constexpr DWORD KWMIDIRS_PORT = 0x100;
constexpr DWORD KWMIDIRS_LOOP = 0x200;
constexpr DWORD KWMIDIRS_CUT = 0x10000000;

struct MidiQueued {
    ULONGLONG tick;  // stream tick
    LONG host;       // host id, KWMIDIHOST_PREVIEW or KWMIDIHOST_ENGINE
    DWORD message;   // short message (a note-on's note-off velocity in the top byte), or long flag | count
    DWORD duration;  // a note-on's length in ticks
    DWORD processed;  // KWMIDIQ_*
    BYTE bytes[KWMIDIQ_LONG_BYTES];
};

// Marks of a queued entry.
constexpr DWORD KWMIDIQ_PROCESSED = 0x1;  // it came out of its track's MIDI plug-ins
constexpr DWORD KWMIDIQ_KEPT = 0x2;       // a refused send put it back: it goes out, however late
constexpr DWORD KWMIDIQ_MORE = 0x4;       // a long message goes on in the next entry of its host and tick

// A long message longer than an entry is queued in consecutive entries of its tick, at most
// this many (16 KB); an event is read from a track only while the queue has room for that
// many, so no event is ever read and then left out. A longer one cannot be carried.
constexpr size_t KWMIDIQ_LONG_CHUNKS = 64;

// A port's queue: sorted by tick, taken from the front. What was taken stays behind a head
// index until its room is needed, so that taking an entry moves none of the others.
class MidiPortQueue {
public:
    using iterator = std::vector<MidiQueued>::iterator;
    using const_iterator = std::vector<MidiQueued>::const_iterator;
    void reserve(size_t n) { items_.reserve(n); }
    size_t capacity() const { return items_.capacity(); }
    size_t size() const { return items_.size() - head_; }
    bool empty() const { return size() == 0; }
    iterator begin() { return items_.begin() + std::ptrdiff_t(head_); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin() + std::ptrdiff_t(head_); }
    const_iterator end() const { return items_.end(); }
    MidiQueued& front() { return items_[head_]; }
    MidiQueued& back() { return items_.back(); }
    MidiQueued& operator[](size_t i) { return items_[head_ + i]; }
    void pop_front() {
        if (++head_ >= items_.size()) clear();
    }
    void pop_back() {
        items_.pop_back();
        if (head_ >= items_.size()) clear();
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }
    iterator erase(iterator at) {
        const std::ptrdiff_t i = at - begin();
        items_.erase(at);
        if (head_ >= items_.size()) {
            clear();
            return end();
        }
        return begin() + i;
    }
    // The caller checked that there is room (size() < capacity()): nothing is allocated.
    iterator insert(iterator at, const MidiQueued& q) {
        if (at == begin() && head_ > 0) {
            items_[--head_] = q;
            return begin();
        }
        if (items_.size() == items_.capacity() && head_ > 0) {
            const std::ptrdiff_t i = at - begin();
            items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(head_));
            head_ = 0;
            at = begin() + i;
        }
        return items_.insert(at, q);
    }

private:
    std::vector<MidiQueued> items_;
    size_t head_ = 0;
};

// The update record a track's plug-ins get: its kind word and its flags word.
constexpr DWORD KWMIDIPLAY_KIND_STOP = 1;
constexpr DWORD KWMIDIPLAY_KIND_PLAY = 2;
constexpr DWORD KWMIDIPLAY_BLOCK = 0x1;
constexpr DWORD KWMIDIPLAY_START = 0x10001;
constexpr DWORD KWMIDIPLAY_STOP = 0x20001;
constexpr DWORD KWMIDIPLAY_INPUT = 0x80040;

struct MidiNoteOff {
    ULONGLONG tick;  // 0xFFFFFFFFFFFFFFFF: a note of duration 0, ended only by a cut or a stop
    LONG host;
    DWORD message;
};
constexpr ULONGLONG KWMIDI_NEVER = ~0ull;

struct MidiLoop {
    LONGLONG startTime = 0, lengthTime = 0;
    LONGLONG startTick = 0, lengthTick = 0;
    DWORD enabled = 0;
};

struct MidiPortState {
    MidiPortQueue queue;                // sorted by tick; reserved
    std::vector<MidiNoteOff> noteOffs;  // a min-heap by tick; reserved
    MidiLoop loop;
    MidiLoop pendingLoop;
    bool hasPending = false;
    LONGLONG loopTickOffset = 0;
    LONGLONG loopTimeOffset = 0;
    LONG startedTracks = 0;
    LONG wrapCount = 0;
    LONGLONG startTime = 0;
    LONGLONG startTick = 0;
    bool ready = false;  // its lists are reserved
    std::vector<BYTE> longBytes;  // a long message gathered from its entries; reserved
    // During a fill: note-ons from this stream tick on are not dropped as late (those of spans
    // whose fill could not get the locks in time).
    ULONGLONG keepLateFrom = ~0ull;
};

// MIDI clock out on one port: Start or Continue, a timing clock every 1,024 ticks (24 a
// quarter note) queued like the tracks' events, Stop and Song Position Pointer at a loop jump.
struct MidiClockOutput {
    LONG port = 0;  // -1 none
    LONG on = 0;
    DWORD startMessage = 0xFB;
    DWORD setting2 = 0, setting3 = 0;  // stored and handed back only
    LONGLONG startOffset = 0;          // ticks added to the start position
    LONGLONG startTick = 0;            // the quarter note the clock started on
    LONGLONG nextTick = 0;             // stream tick of the next timing clock
    LONG queued = 0;                   // its entries in the port's queue
};

// MIDI time code out on one port: quarter frames sent with each block, at their own times.
struct MidiTimecodeOutput {
    LONG port = 0;  // -1 none
    LONG on = 0;
    LONG format = KWSMPTE_30;
    LONGLONG offset = 0;  // 100-ns, added to positions before they become time code
    DWORD option = 0;     // stored and handed back only
    LONGLONG num = 3, den = 25;  // quarter frames a millisecond
    LONGLONG remainder = 0;      // 100-ns units x num carried from block to block
    _smpteval current{};         // its reserved word is the next quarter frame's piece
    LONGLONG startPosition = 0, running = 0;
};

// The MIDI preview: one sequence played on the preview port with a time base of its own
// (the project's tempo map from where playback stood, or one constant tempo), its own chase
// list, and its queued entries under host id KWMIDIHOST_PREVIEW. Changed by the preview's
// messages under the project read lock and the engine lock, and by a replaced sequence under
// the project write lock; the chase list's room is reserved before a block fill needs it.
struct MidiPreviewState {
    tKWPROJECT* project = nullptr;
    IKwMidiSequence* sequence = nullptr;  // one reference
    MidiTrackHost* host = nullptr;        // the previewed track's host (null for a file)
    std::atomic<bool> chaseNeeded{false};
    LONG pending = 0;
    LONG loopPasses = 0;
    LONGLONG loopTickOffset = 0;
    LONGLONG startTick = 0;  // the sequence's first tick
    LONGLONG endBound = 0;   // ticks after the start tick that are played
    LONGLONG barPhase = 0;
    bool synced = false;  // follows the project's tempo map (a file while the project plays)
    LONGLONG timeOffset = 0, tickAnchor = 0;
    double lastTempo = 120.0;  // beats per minute of the constant time base
    std::vector<const KWMIDIEVENT*> chase;
    LONGLONG chasePosition = 0;
    size_t chaseRead = 0;
    MidiChaseCollector collector;
    bool initialMix = false;  // a file preview's volume and pan are still to be sent
};

struct MidiEngine {
    const MidiEngineOps* ops;
    std::atomic<ULONG> refs{0};
    CRITICAL_SECTION lock;  // the host list, the ports; tried only by block fills
    std::vector<MidiTrackHost*> hosts;
    LONG nextHostId = 1;
    std::atomic<LONG> playing{0};
    std::vector<MidiPortState> ports;  // n output ports, then the preview port
    LONG portCount = 0;                // n
    std::vector<MidiQueued> aside;     // a block's entries that skip the plug-ins; reserved
    bool prepared = false;
    tKWMIDICONTEXT context{};
    MidiClockOutput clock;
    MidiTimecodeOutput timecode;
    // Input: the queue every track's plug-ins read the played events from (the input thread
    // fills and empties it), and the take being recorded.
    IKwOMPSEventQueue* inputQueue = nullptr;
    // The transport's internal interface, bound by the sources' first attach: every input
    // block goes to it first (its time code input follows what comes in).
    std::atomic<IKWTransport*> transport{nullptr};
    MidiSeqData* recording = nullptr;
    LONG take = -1;
    char takePath[260] = {};
    // The track host whose data the MIDI preview plays (UI thread), or null.
    MidiTrackHost* previewHost = nullptr;
    MidiPreviewState preview;
    // Per port (those from 63 on share the last; then the preview port): the stream time + 1
    // of the first span whose fill could not get the locks in time, 0 none. Written without
    // the engine lock, so kept outside the port states.
    static constexpr size_t kDeferSlots = 65;
    std::atomic<LONGLONG> deferredFrom[kDeferSlots] = {};
    MidiEngine() { InitializeCriticalSection(&lock); }
    ~MidiEngine() { DeleteCriticalSection(&lock); }
    MidiEngine(const MidiEngine&) = delete;
    MidiEngine& operator=(const MidiEngine&) = delete;
};

// The locks of a port's block fill: the project read lock and the engine lock. The port's
// worker fills a span ahead of the play time and is not the mixing thread: an edit holding
// either is waited for, about as long as the span (100-ns units) lasts, 1 to 100 ms, never
// more. Ok() when both are held (or the project is the calling thread's to write).
class MidiBlockLocks {
public:
    MidiBlockLocks(MidiEngine* engine, tKWPROJECT* project, LONGLONG span);
    ~MidiBlockLocks();
    MidiBlockLocks(const MidiBlockLocks&) = delete;
    MidiBlockLocks& operator=(const MidiBlockLocks&) = delete;
    bool Ok() const { return engineHeld_; }

private:
    MidiEngine* engine_;
    tKWPROJECT* project_;
    LONG readHeld_ = 0;
    bool engineHeld_ = false;
};

// A fill that gave up on the locks marks its span deferred; the next fill that gets them
// takes the mark (under the engine lock) and keeps the held-back note-ons for its block.
// `preview` names the preview port whatever `port` says.
void Midi_DeferSpan(MidiEngine* engine, LONG port, bool preview, LONGLONG position);
void Midi_TakeDeferredSpan(MidiEngine* engine, tKWPROJECT* project, LONG port, bool preview);
void Midi_EndDeferredSpan(MidiEngine* engine, LONG port);

inline bool Midi_IsNoteOn(DWORD message) {
    return !(message & KWMIDIEVENT_LONG) && (message & 0xF0) == 0x90;
}

// The project the engine plays: the given one, else the current project.
tKWPROJECT* Midi_Project(tKWPROJECT* project);

// --- scheduling (midisched.cpp) -----------------------------------------------------------------

// Message handlers; the caller holds the project read lock and the engine lock.
HRESULT Midi_AllocPortStates(MidiEngine* engine, tKWPROJECT* project);
HRESULT Midi_FreePortStates(MidiEngine* engine);
HRESULT Midi_StartPort(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG position);
HRESULT Midi_StopPorts(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG position);
HRESULT Midi_SeekPort(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG position);
HRESULT Midi_AllocPreviewPortLists(MidiEngine* engine);
HRESULT Midi_FreePreviewPortLists(MidiEngine* engine);
// A resynchronisation request (or its withdrawal) for every host on the port (-1: all).
void Midi_SetHostResyncFlags(MidiEngine* engine, DWORD value, DWORD flags, LONG port);
HRESULT Midi_SetLoopRecord(MidiEngine* engine, tKWPROJECT* project, LONG port, const _tag_looppoint* record);
// The preview port's loop region (message 26): current at once, no pending record.
HRESULT Midi_SetPreviewLoop(MidiEngine* engine, tKWPROJECT* project, const _tag_looppoint* record);
double Midi_TempoAtStreamTime(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG time);

// Position conversions of a port (its current loop record).
LONGLONG Midi_StreamTimeToTick(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG time);
LONGLONG Midi_StreamTickToTime(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG tick);
LONGLONG Midi_StreamTickToProjectTick(MidiEngine* engine, LONG port, LONGLONG tick);
LONG Midi_LoopPosition(MidiEngine* engine, LONG port, LONGLONG tick);
// The project's key at the stream tick (folded back into the project).
LONG Midi_KeyAtStreamTick(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG tick);
// The loop record's ticks from its times.
void Midi_SetLoopTicks(tKWPROJECT* project, MidiLoop* loop);
// The track wraps at the loop end (its readers from the loop start on positioned, one more
// pass): 0, else the last seek's failure or 1 when no entry was positioned.
HRESULT Midi_WrapTrack(MidiEngine* engine, LONG port, MidiTrackHost* host);

// The queue and the note-off heap.
HRESULT Midi_FillPortQueue(MidiEngine* engine, tKWPROJECT* project, LONG port, const LONGLONG* startTime, LONG count,
                           bool forced);
// Without `refill` only what the queue holds now is taken (the tracks are not read).
bool Midi_NextQueuedEvent(MidiEngine* engine, tKWPROJECT* project, LONG port, MidiQueued* out, bool refill = true);
// Puts an entry into the port's queue and counts it as pending for its host id. A re-insert
// (an entry taken and put back unsent) goes to the front as it is. Otherwise the entry goes
// behind the entries of its tick and those before, at its tick + `offset` clamped to 0 and
// to `endTick`; with the track's host given, that is the track's event as the tracks play it:
// a note-on cut at `endTick`, the track's loop offset added, the host's and the reader's
// transposition applied and the controllers it moves noted for their reset. False when the
// queue is full.
constexpr LONGLONG KWMIDI_NO_END = 0x7FFFFFFFFFFFFFFFLL;  // no upper clamp
bool Midi_QueueEvent(MidiEngine* engine, LONG port, const MidiQueued& entry, LONGLONG offset, LONGLONG endTick,
                     MidiTrackHost* host, MidiFilterView* reader, bool reinsert);
// A start or a stop told to the track's plug-ins (an update record with no events).
void Midi_TellPlugIns(MidiTrackHost* host, LONGLONG start, LONGLONG end, DWORD kind, DWORD flags);
// An entry that came out of the plug-ins, in tick order; at one tick a bank select goes
// before its fine part, both before a program change, and that before the other events.
bool Midi_QueueProcessedEvent(MidiEngine* engine, LONG port, const MidiQueued& entry);
bool Midi_PushNoteOff(MidiEngine* engine, LONG port, const MidiQueued& noteOn);
bool Midi_PopNoteOff(MidiEngine* engine, LONG port, MidiNoteOff* out);
void Midi_PushBackNoteOff(MidiEngine* engine, LONG port, const MidiNoteOff& off);
LONG Midi_DropQueuedEvents(MidiEngine* engine, LONG port, LONG host, const ULONGLONG* fromTick);
bool Midi_CutNotes(MidiEngine* engine, LONG port, LONG host, ULONGLONG tick);
HRESULT Midi_RepositionTracks(MidiEngine* engine, tKWPROJECT* project, MidiTrackHost* host, LONG port,
                              LONGLONG projectTick, bool chase);
void Midi_ApplyPendingLoop(MidiEngine* engine, LONG port, LONGLONG streamTick, bool reset);
MidiTrackHost* Midi_FindHost(MidiEngine* engine, LONG id);
// Whether the host plays on the port: a sequence, a timeline, its track present and online.
bool Midi_HostPlays(MidiTrackHost* host, LONG port);

// Project ticks and times on the project's tempo map (120 per minute without a project).
LONGLONG Midi_ProjectTicks(tKWPROJECT* project, LONGLONG time);
LONGLONG Midi_ProjectTime(tKWPROJECT* project, LONGLONG tick);
// The entries an event takes in a queue: 1, or for a long event one per KWMIDIQ_LONG_BYTES of
// its bytes; 0 when it takes more than KWMIDIQ_LONG_CHUNKS.
LONG Midi_EntryCount(const KWMIDIEVENT& event);
// Entry `part` (0 .. count - 1) of the event for the host id at the event's own tick, its
// bytes copied in; every part of a long event but the last is marked KWMIDIQ_MORE.
bool Midi_EntryOf(const KWMIDIEVENT& event, LONG host, MidiQueued* out, LONG part = 0);
// Room for the entries of any event that may be read next. The tracks fill only half the
// queue: a block takes its entries out for the plug-ins and puts back what the block does
// not send, while the refill goes on beside them.
inline bool Midi_HasRoomForEvent(const MidiPortState& s) {
    return s.queue.size() + KWMIDIQ_LONG_CHUNKS <= s.queue.capacity() / 2;
}
// The rest of a long message whose entry `first` was just taken: its later entries (of the
// same host and tick) taken from the queue and its bytes gathered into the port's long
// buffer. The message's byte count, 0 when a part is missing.
DWORD Midi_GatherLongMessage(MidiEngine* engine, LONG port, const MidiQueued& first);
// A gathered long message that could not be sent goes back to the front of the queue.
void Midi_RequeueLongMessage(MidiEngine* engine, LONG port, const MidiQueued& first);

// --- the MIDI preview (midipreview.cpp) ----------------------------------------------------------

// The preview's time base: stream time (100 ns) to preview tick and back.
LONGLONG Midi_PreviewStreamTimeToTick(MidiEngine* engine, tKWPROJECT* project, LONGLONG time);
LONGLONG Midi_PreviewStreamTickToTime(MidiEngine* engine, tKWPROJECT* project, LONGLONG tick);
// Queues up to `count` of the sequence's events (the chase list's first, uncounted): 0, 1
// without a sequence.
HRESULT Midi_FillPreviewQueue(MidiEngine* engine, tKWPROJECT* project, LONG count);
// The preview plays its loop region again: chased and read from the loop start, one pass on.
HRESULT Midi_WrapPreview(MidiEngine* engine);
HRESULT Midi_RunPreviewThroughPlugIns(MidiEngine* engine, tKWPROJECT* project, LONGLONG blockStart,
                                      LONGLONG blockEnd);
HRESULT Midi_RenderPreviewEvents(MidiEngine* engine, tKWPROJECT* project, MidiEventBuffer* stream,
                                 LONGLONG blockStart, LONGLONG blockEnd);
// Once per start of a file preview: volume 127 and pan 64 on every channel at `time`.
HRESULT Midi_SendPreviewInitialMix(MidiEngine* engine, MidiEventBuffer* stream, LONGLONG time);
// Queued entries from the tick on go (a loop pass they began is taken back); note-offs at or
// after the tick move to it.
LONG Midi_DropPreviewEvents(MidiEngine* engine, ULONGLONG tick);
bool Midi_CutPreviewNotes(MidiEngine* engine, ULONGLONG tick);
// The chase list of the preview sequence at a sequence position (rewound).
HRESULT Midi_ChasePreview(MidiEngine* engine, LONGLONG position);

// --- clock and time code output (midiclock.cpp) --------------------------------------------------

// The clock restarted at the start tick (raised to a quarter note): its start message queued.
void Midi_StartClock(MidiEngine* engine, LONG port, LONGLONG startTick);
// The port's next timing clock, for the caller to queue, while the clock runs on it and none
// of its timing clocks is queued; where the loop jumps back after it, Stop, the Song Position
// Pointer of the loop start and the start message are queued at its tick first. False: none.
bool Midi_NextClockEvent(MidiEngine* engine, LONG port, MidiQueued* out);
bool Midi_IsClockPort(const MidiEngine* engine, LONG port);
// Song Position Pointer of a tick position (sixteenths to the quarter note at or before it).
DWORD Midi_SongPositionMessage(LONGLONG tick);
void Midi_StartTimecode(MidiEngine* engine, LONGLONG startPosition);
// The quarter frames of the block on the stream: 0, 1 when the port sends no time code.
HRESULT Midi_RenderTimecodeBlock(MidiEngine* engine, LONG port, MidiEventBuffer* stream, LONGLONG position,
                                 LONGLONG length);
void Midi_AdvanceTimecode(MidiEngine* engine, LONG frames);
// The next quarter frame's message (the piece index moves on; after piece 7 two frames).
DWORD Midi_TimecodeQuarterFrame(MidiEngine* engine);

// --- block rendering (midirender.cpp) -----------------------------------------------------------

HRESULT Midi_RenderPortBlock(MidiEngine* engine, tKWPROJECT* project, LONG port, MidiEventBuffer* stream,
                             LONGLONG position, LONGLONG length);
HRESULT Midi_RenderQueuedEvents(MidiEngine* engine, tKWPROJECT* project, MidiEventBuffer* stream, LONG port,
                                LONGLONG blockStart, LONGLONG blockEnd);
HRESULT Midi_RunPortThroughPlugIns(MidiEngine* engine, tKWPROJECT* project, LONG port, LONGLONG blockStart,
                                   LONGLONG blockEnd);
// Sends a port's pending note-offs at once through the port table (a stop).
void Midi_SendPendingNoteOffs(MidiEngine* engine, tKWPROJECT* project, LONG port);
// The installed port table (null without one).
const tKWMIDIPORTSERVICES* Midi_PortServices();
