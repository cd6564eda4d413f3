// Playback over tracks of MIDI events: the window (which may loop), one cursor per track, the
// event filters, and the seek and next-event walk that merges the tracks in time order on the
// looped time line. Shared by the editable sequence and a MIDI file's stream, which differ
// only in whose tracks they walk. No lock: the callers serialise seeks and reads with edits
// (the track host's lock, the project lock). Walks are bounded: a window that filters every
// event away ends a call after one pass instead of turning for ever.
#pragma once

#include <utility>
#include <vector>

#include "app/project/model/mediastream.h"

constexpr LONG KWMIDI_TICKS_PER_QUARTER = 24576;
constexpr LONGLONG KWMIDI_BAR_TICKS = 98304;  // the unit of every MIDI length

struct MidiSeqTrack;
struct MidiEventEntry;

struct MidiSeqCursor {
    LONG loop;
    LONGLONG start;
    LONGLONG end;
    LONG count;
    LONG index;
    LONGLONG offset;  // added to an event's time to place it on the looped time line
};

// The 48-byte filter block the track host exchanges whole and persists.
struct MidiFilterBlock {
    WORD kinds;     // bit 0 note-on .. bit 9 statuses 0xF8-0xFF; bit 7 system exclusive
    WORD channels;  // bit n blocks channel n
    DWORD reserved;
    ULONGLONG trackMask[4];
    DWORD trackMaskOn;
    DWORD reserved2;
};
static_assert(sizeof(MidiFilterBlock) == 48, "the host persists the filter block byte for byte");

constexpr LONGLONG KWMIDI_MIN_WINDOW = KWMIDI_TICKS_PER_QUARTER;

// The merged walk's order of the tracks: each track's next event time on the looped time line
// with its track number, smallest first (a heap), so that the next event of many tracks is
// found without asking every track. Rebuilt whenever the cursors were set anew, the kind mask
// changed or any sequence was edited since it was built.
struct MidiPlayMerge {
    std::vector<std::pair<LONGLONG, size_t>> heap;
    DWORD kinds = 0;
    DWORD generation = 0;
    size_t tracks = 0;
    bool valid = false;
};

struct MidiPlayState {
    BOOL loop = TRUE;
    LONGLONG windowStart = 0;
    LONGLONG windowEnd = KWMIDI_BAR_TICKS;
    LONGLONG lastEventTime = 0;
    LONGLONG loopPhase = 0;
    BOOL pending = FALSE;
    MidiFilterBlock filters{};
    KwMidiSeqCallback callback = nullptr;
    void* user = nullptr;
    std::vector<MidiSeqCursor> cursors;
    MidiPlayMerge merge;
};

// Cursors changed by hand (tracks inserted or removed): the merged order is built again.
inline void MidiPlay_Invalidate(MidiPlayState* st) { st->merge.valid = false; }

// Whether the event's kind is in the seek/next kind mask.
bool MidiPlay_PassesKind(const KWMIDIEVENT& e, DWORD kinds);
// Whether the filter block drops the event (source track mask, channel mask, kind word).
bool MidiFilter_Blocks(const MidiFilterBlock& f, const KWMIDIEVENT& e);
// Whether no filter blocks the event (the callback, when set, is asked last).
bool MidiPlay_PassesFilter(const MidiPlayState& st, IKwMidiSequence* self, const KWMIDIEVENT& e);
// The window rules against a source `length` ticks long (at least one bar for this purpose):
// the start clamped to leave at least a quarter note before the end, the end at least a
// quarter note after the start and never past the length. Every cursor takes the window.
void MidiPlay_SetWindow(MidiPlayState* st, LONGLONG length, BOOL loop, const LONGLONG* start, const LONGLONG* len);
// One cursor per track, each with the window.
HRESULT MidiPlay_ResetCursors(MidiPlayState* st, size_t tracks);
// Positions every cursor at `position` on the looped time line (0 is the window start).
void MidiPlay_Position(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, LONGLONG position, DWORD kinds);
// The earliest event of the tracks on the looped time line with its cursor's offset; with
// `advance` its cursor moves past it. Null when every track is exhausted.
MidiEventEntry* MidiPlay_Peek(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, DWORD kinds,
                              LONGLONG* offset, bool advance);
// Seek and next as the sequence interface states them.
void MidiPlay_Seek(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, IKwMidiSequence* self,
                   LONGLONG position, DWORD kinds);
HRESULT MidiPlay_Next(const std::vector<MidiSeqTrack*>& tracks, MidiPlayState* st, IKwMidiSequence* self,
                      const KWMIDIEVENT** out, LONGLONG* offset, BOOL advance, DWORD kinds);
// The chase list for a playback that starts at `position` (taken modulo `modulus`): the state
// the tracks' earlier events leave the instruments in, in time order. The last controller
// (0-120), program change, key pressure, channel pressure and pitch bend of every channel, and
// every system exclusive message and parameter-number controller (96-101) on the way; notes,
// controllers 121-127 and system messages are never chased. Empty at a phase of 0. Pointers
// into the tracks' own events.
HRESULT MidiChase_Build(const std::vector<MidiSeqTrack*>& tracks, LONGLONG position, LONGLONG modulus,
                        std::vector<const KWMIDIEVENT*>* out);
// The chase slot of an event: one per controller (0-120), program, key pressure, channel
// pressure and pitch bend of a channel; KEEP for what is chased in full (system exclusive,
// parameter-number controllers 96-101), SKIP for what is never chased.
constexpr size_t KWMIDICHASE_SLOTS = 16 * 128 + 16 + 16 * 128 + 16 + 16;
constexpr size_t KWMIDICHASE_KEEP = KWMIDICHASE_SLOTS;
constexpr size_t KWMIDICHASE_SKIP = KWMIDICHASE_SLOTS + 1;
size_t MidiChase_SlotOf(const KWMIDIEVENT& e);
struct MidiChaseFound {
    const KWMIDIEVENT* e;
    size_t order;  // place in the playing order
};
// Where a chase stood at points of a walk over a sequence's data from its window start, so
// that a chase for a later position starts at the nearest point at or before it instead of at
// the start: at each point the filled slots and the playing order so far; the events chased in
// full (system exclusive, parameter numbers) once, in playing order. Points are recorded as a
// chase walks past the last one, every `every` chased events, into room reserved ahead (no
// allocation while recording; without room no more points are recorded and the chase walks
// further). Valid only for the data, window and filters they were made with: the owner clears
// them when any of those changes.
struct MidiChaseMarks {
    struct Slot {
        const KWMIDIEVENT* e;
        size_t order;
        size_t slot;
    };
    struct Mark {
        LONGLONG time;  // holds every chased event before this time on the looped time line
        size_t order;   // events collected before it
        size_t kept;    // of `kept`, those before it
        size_t first;   // its slots in `slots`
        size_t count;
    };
    std::vector<Mark> marks;
    std::vector<Slot> slots;
    std::vector<MidiChaseFound> kept;
    size_t every = 4096;

    void Clear() {
        marks.clear();
        slots.clear();
        kept.clear();
    }
    // Keeps the points at or before `time` (what changed later cannot be in them).
    void KeepUpTo(LONGLONG time);
    // Room for the points of a walk over `events` events (may throw).
    void Reserve(size_t events);
};
// Collects events in playing order into the chase list: the last event of each slot and every
// kept one, sorted by time (equal times keep their playing order). Its table is made with it;
// a collector reset and reserved ahead (Reserve) collects and finishes into a list with room
// enough without allocating, so a reader's chase can be built on a real-time thread.
class MidiChaseCollector {
public:
    MidiChaseCollector();
    void Reset();
    // Room for `events` kept events besides the table (may throw).
    void Reserve(size_t events);
    void Add(const KWMIDIEVENT* e);
    void Finish(std::vector<const KWMIDIEVENT*>* out);
    // The state at a recorded point (the points' kept events before it come first at Finish).
    void Restore(const MidiChaseMarks& marks, size_t mark);
    // The state as a new point at `time` (every collected event lies before it): false when the
    // points have no room left.
    bool Record(MidiChaseMarks* marks, LONGLONG time);
    size_t Collected() const { return order_; }

private:
    std::vector<MidiChaseFound> slots_;
    std::vector<MidiChaseFound> kept_;   // after the marks' prefix, when there is one
    std::vector<MidiChaseFound> found_;  // the filled slots at Finish
    const std::vector<MidiChaseFound>* prefix_ = nullptr;
    size_t prefixEnd_ = 0;
    size_t order_ = 0;
    size_t filled_ = 0;
};
// The chase list of a sequence for a playback from `position` on its looped time line (taken
// modulo its window length; empty at a phase of 0): its events from the window start up to
// the phase, read with its looping off for the read, collected. A collector and a list with
// room reserved ahead make it allocate nothing. With `marks` the walk starts at the last point
// at or before the phase and records points beyond the last one; the list is the same.
// E_OUTOFMEMORY with the list empty.
HRESULT MidiChase_Collect(IKwMidiSequence* sequence, LONGLONG position, MidiChaseCollector* collector,
                          std::vector<const KWMIDIEVENT*>* out, MidiChaseMarks* marks = nullptr);
// Ticks as 100-ns units on the current project's tempo map (120 per minute without one).
LONGLONG MidiPlay_TicksToTime(LONGLONG ticks);
