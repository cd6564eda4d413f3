// The in-memory MIDI data of one MIDI track, recording or new MIDI file: tracks of events
// sorted by time, each event in its own block of the sequence's MIDI heap, and the length
// kept as whole 4-quarter bars. Editing goes through these operations only. No lock of its
// own: writers serialise through the owning track host's lock and the project lock.
#pragma once

#include <vector>

#include "app/midi/midiplay.h"
#include "kernel/engine/midiheap/midiheap.h"
#include "kernel/plugins/midifxevent.h"
#include "platform/types.h"
// Events are the engine's record (kernel/plugins/midifxevent.h). A sequence persists each one
// as it stands: 32 bytes for a short event, the fixed part with its bytes from offset 28 for a
// long event (MidiEvent_StoredSize). The track index is kept in `owner`, the source track in
// `owner2`.

struct MidiEventEntry {
    LONG index;
    KWMIDIEVENT* event;  // points at `stored`
    KWMIDIEVENT stored;  // a long event's block: its bytes run on from `duration`
};

struct MidiSeqTrack {
    LONG index;
    LONG sourceTrack;
    DWORD flags;
    char name[260];
    LONG channel;  // 0-15, or -1 for several channels or the conductor
    DWORD highNote;
    DWORD lowNote;
    LONGLONG length;
    LONGLONG start;
    tKWLIST* heap;  // the kernel's MIDI heap
    std::vector<MidiEventEntry*>* events;
    LONG eventCount;
    DWORD fromFile;
    // Changes whenever an event's index may have changed (insertion, deletion, a move in
    // time): what plug-ins hold of an event is its index checked against this word.
    DWORD eventGeneration;
};

// The sequence answers the MIDI sequence interface itself; a view (Derive) is a sequence
// without tracks of its own that walks its root's tracks with its own cursors and window.
struct MidiSeqData : IKwMidiSequence {
    ULONG refs = 0;
    IKwMidiSequence* fileStream = nullptr;  // the file stream the data was copied from, held
    MidiSeqData* parent = nullptr;          // a view's root, held
    std::vector<MidiSeqTrack*>* tracks = nullptr;
    tKWLIST* heap = nullptr;  // the kernel's MIDI heap
    DWORD fromFile = 0;
    LONGLONG length = 0;
    // Changes whenever a track's index may have changed (a track inserted or deleted).
    DWORD trackGeneration = 0;
    // Changes with every change of any event or track (a word no sequence had before): what a
    // reader keeps about the data (its chase points) holds while it stays; the latest changes
    // with the earliest event time each touched let it keep what lies before them.
    DWORD dataGeneration = 0;
    struct Change {
        DWORD generation;
        LONGLONG from;  // 0: anything may have changed
    };
    static constexpr size_t kChangeLog = 16;
    Change changes[kChangeLog] = {};
    size_t changeCount = 0;  // recorded ever; the last kChangeLog are kept
    MidiEventEntry* latest = nullptr;
    // An upper bound of every note's duration, and whether every track is known to be in time
    // order: with both, the latest end is found from the tracks' tails instead of a full scan.
    DWORD durationBound = 0;
    bool tailsKnown = false;
    // The playback window (every update resets it to the whole sequence), filters, cursors.
    MidiPlayState play;
    std::vector<MidiSeqData*>* views = nullptr;

    MidiSeqData() = default;
    virtual ~MidiSeqData() = default;
    MidiSeqData(const MidiSeqData&) = delete;
    MidiSeqData& operator=(const MidiSeqData&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetStreamValue(DWORD* value) override;
    IUnknown* STDMETHODCALLTYPE GetOwner() override;
    HRESULT STDMETHODCALLTYPE StreamFlags(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetStreamKind(DWORD* kind, DWORD* index, DWORD which) override;
    HRESULT STDMETHODCALLTYPE GetLengthTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE Reserved9() override;
    HRESULT STDMETHODCALLTYPE Reserved10() override;
    HRESULT STDMETHODCALLTYPE GetLengthTicks(LONGLONG* ticks) override;
    HRESULT STDMETHODCALLTYPE GetStartTicks(LONGLONG* ticks) override;
    HRESULT STDMETHODCALLTYPE GetFileFormat(DWORD* format) override;
    HRESULT STDMETHODCALLTYPE GetTrackCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE SetWindow(BOOL loop, const LONGLONG* start, const LONGLONG* length) override;
    HRESULT STDMETHODCALLTYPE GetWindow(LONGLONG* start, LONGLONG* length) override;
    HRESULT STDMETHODCALLTYPE IsNotLooping() override;
    HRESULT STDMETHODCALLTYPE IsNotFileData() override;
    HRESULT STDMETHODCALLTYPE Derive(IKwMediaStream** out) override;
    HRESULT STDMETHODCALLTYPE SetCallback(KwMidiSeqCallback callback, void* user) override;
    HRESULT STDMETHODCALLTYPE Reserved21() override;
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG position, DWORD kinds) override;
    HRESULT STDMETHODCALLTYPE NextEvent(const KWMIDIEVENT** event, LONGLONG* offset, BOOL advance,
                                        DWORD kinds) override;
    HRESULT STDMETHODCALLTYPE CallbackProbe(BOOL* flag) override;
    HRESULT STDMETHODCALLTYPE Reserved25() override;
    HRESULT STDMETHODCALLTYPE Reserved26() override;

    // The sequence whose tracks this one plays (itself, or a view's root).
    MidiSeqData* Root() { return parent ? parent : this; }
};

// Bytes the event takes in a persisted item: 32, or (count & ~3) + 36 for a long event.
inline DWORD MidiEvent_StoredSize(const KWMIDIEVENT& e) {
    return KwMidiEvent_IsLong(e) ? (KwMidiEvent_ByteCount(e) & ~3u) + 36 : 32;
}
LONGLONG MidiEvent_EndTime(const KWMIDIEVENT* event);
// Whole 4-quarter bars, at least one.
void MidiSeq_RoundLength(LONGLONG* ticks);

// A new sequence ("Conductor" and "Track 1"), one reference.
HRESULT MidiSeq_Create(MidiSeqData** out);
ULONG MidiSeq_AddRef(MidiSeqData* seq);
ULONG MidiSeq_Release(MidiSeqData* seq);
HRESULT MidiSeq_InitEmpty(MidiSeqData* seq);
HRESULT MidiSeq_InitNew(MidiSeqData* seq);
// Frees the tracks, their events and the heap; leaves an empty track list and no heap.
void MidiSeq_Clear(MidiSeqData* seq);

// Fills an empty sequence from the tracks a MIDI file reader parsed (records in the same
// layout): every track and event is copied into the sequence's own heap, marked as coming
// from a file; the window does not loop. A copy that fails part-way leaves no track.
HRESULT MidiSeq_InitFromFileTracks(MidiSeqData* seq, const MidiSeqTrack* const* tracks, LONG count);
// The same from a file stream's reader, whose window the copy takes; the sequence holds the
// stream.
class MidiFileStream;
HRESULT MidiSeq_InitFromFileStream(MidiSeqData* seq, MidiFileStream* stream);
// The window rules of the sequence interface, passed on to every view.
HRESULT MidiSeq_SetWindow(MidiSeqData* seq, BOOL loop, const LONGLONG* start, const LONGLONG* length);
// A view of the sequence's root: its own cursors, window and position over the root's tracks.
HRESULT MidiSeq_CreateView(MidiSeqData* seq, MidiSeqData** out);

LONG MidiSeq_GetTrackCount(const MidiSeqData* seq);
HRESULT MidiSeq_GetTrack(MidiSeqData* seq, LONG index, MidiSeqTrack** out);
HRESULT MidiSeq_HasTrack(MidiSeqData* seq, const MidiSeqTrack* track);
// Inserts a copy of the record (index < 0 appends); the record is overwritten with the stored
// one and the index taken is returned through `index`.
HRESULT MidiSeq_InsertTrack(MidiSeqData* seq, LONG* index, MidiSeqTrack* record);
HRESULT MidiSeq_DeleteTrack(MidiSeqData* seq, LONG index);

HRESULT MidiSeq_GetEvent(MidiSeqData* seq, LONG index, MidiSeqTrack* track, MidiEventEntry** out);
// Inserts a copy of the event (a long one with its bytes in place): at the index, or by time when it is negative.
HRESULT MidiSeq_InsertEvent(MidiSeqData* seq, LONG* index, MidiSeqTrack* track, const KWMIDIEVENT* event);
HRESULT MidiSeq_DeleteEvent(MidiSeqData* seq, LONG index, MidiSeqTrack* track);
// Replaces the event at the index and keeps the track sorted; the new index is returned.
HRESULT MidiSeq_ReplaceEvent(MidiSeqData* seq, LONG* index, MidiSeqTrack* track, const KWMIDIEVENT* event);
// Moves the index towards the event's time; 1 when outside or already at exactly that time.
HRESULT MidiSeq_FindTimeIndex(MidiSeqData* seq, LONG* index, MidiSeqTrack* track, const KWMIDIEVENT* event);
// Brings the latest-ending entry and the length up to date after a change of `changed`
// (null: scan everything).
void MidiSeq_UpdateLength(MidiSeqData* seq, MidiEventEntry* changed);
WORD MidiSeq_GetUsedChannels(MidiSeqData* seq);

// Helpers of the sequence's own units: a new entry in the heap holding a copy of the event,
// and the renumbering of tracks and entries after structural changes.
MidiEventEntry* MidiSeq_NewEntry(tKWLIST* heap, const KWMIDIEVENT* event);
void MidiSeq_Renumber(MidiSeqData* seq);
// The earliest event time that the sequence's changes since its data generation `since`
// touched; 0 when they may have touched anything or reach back further than it keeps.
LONGLONG MidiSeq_ChangedFrom(const MidiSeqData* seq, DWORD since);
// A generation word no sequence or track has had before (never 0).
DWORD MidiSeq_NewGeneration();
// The generation word handed out last: it moves with every edit of any sequence's events or
// tracks, so a walk that caches where each track stands knows when to look again.
DWORD MidiSeq_LastGeneration();
