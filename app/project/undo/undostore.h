// The undo store of one project: the undo and redo histories, each a temporary RIFF file of
// form "UEDL" holding a stack of records of 44-byte-headed entries; steps recorded, undone,
// redone, rolled back and discarded; the modified count and the saved-state mark. UI thread;
// captures hold the project lock as a reader, undo/redo/roll-back as the writer.
#pragma once

#include <cstdint>
#include <vector>

#include "app/project/model/undo_services.h"
#include "app/project/undo/memstream.h"
#include "kernel/media/chunks/riff.h"

constexpr HRESULT KWERR_UNDOCORRUPT = static_cast<HRESULT>(0x8004E008u);  // a history record failed its check
constexpr HRESULT KWS_UNDOREFUSED = static_cast<HRESULT>(0x0004E002u);
constexpr DWORD KWUNDO_HEADER = 172;
constexpr DWORD KWUNDO_ENTRYHEAD = 44;
constexpr DWORD KWUNDO_FIRST = 12;

// One entry's 44-byte header as held in memory.
struct UndoEntry {
    DWORD id;          // record id, four characters
    DWORD size;        // 36 + stored data bytes
    DWORD dataLength;  // bit 31: compressed
    LONG kind;         // 0 replace, 1 re-create, 2 remove
    LONG key[7];       // +16 .. +40
};

struct UndoRecordHeader {
    LONG actionId;
    LONG sequence;
    DWORD entryCount;
    char name[128];
    DWORD previous;  // offset of the record before (its own offset for the first)
    DWORD end;
};

struct UndoHistory {
    DWORD flags;
    DWORD openBytes;
    tKWPROJECT* project;
    LONG kind;  // 1 undo, 2 redo
    char fileName[KW_NAME_MAX];
    HANDLE file;
    UndoRecordHeader top;
    DWORD topOffset;
    DWORD writeOffset;
    DWORD recordCount;
    bool recordOpen;
    // What a step of this half needs done on the UI thread before it can go on (KWUNDOREQ_*).
    DWORD requests;
    // A check value per record (oldest first): a record whose bytes changed on disk is refused.
    std::vector<uint32_t> checks;
};
constexpr DWORD KWUNDOHIST_FILEOPEN = 0x1;
constexpr DWORD KWUNDOHIST_RECORDING = 0x4;
constexpr DWORD KWUNDOHIST_WRITTEN = 0x80;

// A half's request bits: a step that changes tracks is refused (KWS_UNDOREFUSED) until the
// transport was stopped (recording) or suspended (playing); a tempo step waits until the
// transport positions were saved as musical positions; a MIDI step asks for the track property
// pages to be cleared.
constexpr DWORD KWUNDOREQ_STOP = 0x4;
constexpr DWORD KWUNDOREQ_SUSPEND = 0x8;
constexpr DWORD KWUNDOREQ_SUSPENDED = 0x10;
constexpr DWORD KWUNDOREQ_TOBEATS = 0x20;
constexpr DWORD KWUNDOREQ_INBEATS = 0x40;
constexpr DWORD KWUNDOREQ_CLEARPAGES = 0x100;

struct UndoStateMark {
    BOOL valid;
    std::vector<DWORD> tracks;  // bit 0 mute, bit 1 solo
    std::vector<DWORD> buses;
    std::vector<DWORD> fxBuses;
};

// Keys of what the open transaction already saved (one list per kind of object).
enum UndoSavedList {
    KWSAVED_TRACKS,
    KWSAVED_EVENTS,
    KWSAVED_TRACKFX,
    KWSAVED_PROJECT,
    KWSAVED_MARKERS,
    KWSAVED_TRACKMARKERS,
    KWSAVED_TEMPO,
    KWSAVED_BUSES,
    KWSAVED_MIXERFX,
    KWSAVED_FXCHAINS,
    KWSAVED_COUNT
};

struct tKWUNDOSTORE {
    UndoHistory undo;
    UndoHistory redo;
    CKwMemStream* scratch;
    BYTE* compBuffer;
    DWORD compCapacity;
    tKWPROJECT* project;
    LONG changed;
    std::vector<std::vector<LONG>> saved[KWSAVED_COUNT];
    LONG mediaPoolSaved;  // "medp" is taken once per transaction
    LONG otherSaved;
    LONG depth;
    LONG modifiedCount;
    LONG autosaveDirty;
    IStream* fxSnapshot;       // pending FX state, taken before a plug-in's pages edit it
    LONG captureFromSnapshot;  // FX captures copy the snapshot in place of the live state
    LONG snapshotKeys[4];      // bus kind (0 a track's FX), bus index, FX, track index; -2 none
    UndoStateMark mark;
    LONG sequence;
    LONG sequenceAtReset;
    LONG suspended;    // while > 0 nothing is recorded (restores, project reads)
    LONG failedBegin;  // the outermost Undo_Begin failed: its Undo_End has no record
    BOOL recording;    // the transport records: a step that changes tracks stops it first
};

// The store's calls that only the layers above it make (the model's own are in
// app/project/model/undo_services.h, which forwards them to the table installed here).
// n != 0 adds n to the modified count; 0 marks the saved state (the project was saved).
void Undo_SetModified(tKWPROJECT* project, LONG n);
HRESULT Undo_MarkSavedState(tKWPROJECT* project);
BOOL Undo_MatchesSavedState(tKWPROJECT* project);

HRESULT Undo_SaveTrackFx(tKWPROJECT* project, tKWTRACK* track, LONG fxIndex, LONG changeType);
// Without a track: an assignable FX bus, 33 the edit adds it, 34 removes it (refused: the mixer
// records such edits through Undo_SaveBus). With a track: 13 its audio block, 17 its envelopes,
// 32 both, as Undo_SaveTrack saves them.
HRESULT Undo_SaveMixerFxChain(tKWPROJECT* project, tKWTRACK* track, LONG fxBusIndex, LONG changeType);
HRESULT Undo_SaveTrackLoop(tKWPROJECT* project, LONG changeType);
// 37 the media changes, 39 the edit adds it to the project, 40 removes it; 38 the whole pool.
HRESULT Undo_SaveMedia(tKWPROJECT* project, LONG changeType, tKWMEDIA* media);
// 44 the project video's media, 45 its placement on the timeline.
HRESULT Undo_SaveProjectVideo(tKWPROJECT* project, LONG changeType);
// One bus of the mixer (kind 2 master, 3 sub bus by its number, 4 FX, 5 soft synth by index):
// 23/31 its state, 24/25 its settings, 26/33 the bus is added, 27/34 removed, 30 its routing.
HRESULT Undo_SaveBus(tKWPROJECT* project, LONG busKind, LONG busIndex, LONG changeType);
// One FX of a bus (kind and index as for Undo_SaveBus; fx its place in the bus's chain): 28 its
// bypass switch, 29 with its class and saved settings. A bus or FX that is not there fails the
// save (E_INVALIDARG) and resets the store.
HRESULT Undo_SaveMixerFx(tKWPROJECT* project, LONG busKind, LONG busIndex, LONG fx, LONG changeType);
// The state of one FX taken before its plug-in's own pages edit it (bus kind 0: FX index `fx`
// of the track; other kinds: FX `fx` of bus `busIndex`). A new snapshot replaces a pending one;
// Undo_Begin drops it (asking the FX chain window to commit first).
HRESULT Undo_SnapshotFxChain(tKWUNDOSTORE* store, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track);
HRESULT Undo_DropFxSnapshot(tKWUNDOSTORE* store);
// Compares the snapshot with the FX's present state: when the pages changed it, `bumpVersion`
// is called (the chain's change counter), one "FX Change" step holding the snapshot's state is
// recorded, the present state becomes the snapshot and the answer is S_OK. S_FALSE when nothing
// changed, the snapshot is another FX's, or undo of FX parameter changes is off; E_POINTER
// without a snapshot.
HRESULT Undo_CommitFxSnapshot(tKWUNDOSTORE* store, LONG busKind, LONG busIndex, LONG fx, tKWTRACK* track,
                              void (*bumpVersion)(void* context), void* context);

// The store's bodies of the model's undo calls (what Undo_InstallServices installs).
HRESULT UndoStore_CreateStore(tKWPROJECT* project, const char* folder, tKWUNDOSTORE** store);
void UndoStore_DestroyStore(tKWUNDOSTORE* store);
LONG UndoStore_GetModifiedCount(const tKWUNDOSTORE* store);
BOOL UndoStore_IsAwayFromSaved(const tKWUNDOSTORE* store);
BOOL UndoStore_IsAutoSaveDirty(const tKWUNDOSTORE* store);
void UndoStore_ClearAutoSaveDirty(tKWUNDOSTORE* store);
void UndoStore_Suspend(tKWPROJECT* project, BOOL on);
HRESULT UndoStore_Begin(tKWPROJECT* project, LONG action, const char* name);
HRESULT UndoStore_End(tKWPROJECT* project, BOOL failed);
tKWUNDOSTORE* UndoStore_SetChanged(tKWPROJECT* project);
HRESULT UndoStore_SaveTrack(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
HRESULT UndoStore_SaveEvent(tKWPROJECT* project, tKWEVENT* event, LONG changeType, BOOL force);
HRESULT UndoStore_SaveProject(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
HRESULT UndoStore_SaveMarkers(tKWPROJECT* project, _kwtrelmarker* marker, LONG changeType);
HRESULT UndoStore_SaveTrackMarkers(tKWPROJECT* project, tKWTRACK* track, _kwtrelmarker* marker, LONG changeType);
HRESULT UndoStore_SaveTempoMap(tKWPROJECT* project, LONG index, LONG changeType);
HRESULT UndoStore_SaveMidiEvents(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG first, LONG last,
                                 LONG recordKind);
HRESULT UndoStore_SaveMidiTrack(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG reference,
                                LONG recordKind);

// Installs the store's answers to the model's undo calls (the program's start-up, and the
// tests that record undo steps).
void Undo_InstallServices();

HRESULT Undo_Reset(tKWUNDOSTORE* store);
HRESULT Undo_BeginRecord(tKWUNDOSTORE* store, LONG action, const char* name);
HRESULT Undo_AddRecordEntry(tKWUNDOSTORE* store, UndoEntry* entry);
HRESULT Undo_EndRecord(tKWUNDOSTORE* store);
HRESULT Undo_DiscardTopRecord(tKWUNDOSTORE* store, UndoHistory* history);
HRESULT Undo_RollBackOpen(tKWUNDOSTORE* store, UndoHistory* history);
// Performs the newest record of `source`, moving it to `dest`; `mask` gets the step's change
// bits. KWS_UNDOREFUSED (nothing done) when the transport must be dealt with first: the
// source's request bits say how.
HRESULT Undo_ApplyStep(tKWUNDOSTORE* store, DWORD* mask, UndoHistory* source, UndoHistory* dest);
// Whether the transport plays, as the steps ask it (tests put their own answer in).
using UndoTransportQuery = BOOL (*)();
void Undo_SetTransportQuery(UndoTransportQuery query);
HRESULT Undo_ClearHistory(UndoHistory* history);
DWORD Undo_GetRecordCount(const UndoHistory* history);
DWORD Undo_GetTotalCount(const tKWUNDOSTORE* store);
HRESULT Undo_GetTopActionId(const tKWUNDOSTORE* store, LONG* action);
HRESULT Undo_GetRecordName(UndoHistory* history, DWORD n, char* buffer, int size);
LONG Undo_InvertEntryKind(DWORD id, LONG kind);

// The user's Undo and Redo: one step, a failure reported and the store reset.
HRESULT Project_Undo(tKWPROJECT* project, DWORD* mask);
HRESULT Project_Redo(tKWPROJECT* project, DWORD* mask);

// Where failures inside transactions are shown; the default only logs and keeps the details.
using UndoErrorReporter = void (*)(HRESULT code);
void Undo_SetErrorReporter(UndoErrorReporter reporter);
void Undo_ReportError(HRESULT code);

// Releases a pending FX snapshot without asking the FX chain window to commit.
void Undo_ReleaseFxSnapshot(tKWUNDOSTORE* store);

// Runs the capture of an entry under the project lock as a reader (unless this thread is the
// writer already).
HRESULT Undo_CaptureLocked(tKWUNDOSTORE* store, UndoEntry* entry, IStream* stream, DWORD* bytes);

// Record ids as FOURCC values.
inline constexpr auto& UndoId = KwFourCC;

// Capture and restore of one record id through the stream (app/project/undo/undostate.cpp).
HRESULT Undo_CaptureState(tKWPROJECT* project, UndoEntry* entry, IStream* stream, DWORD* bytes);
HRESULT Undo_RestoreState(tKWPROJECT* project, const UndoEntry* entry, IStream* stream, DWORD* bytes);
DWORD Undo_EntryChangeMask(DWORD id, LONG action, LONG historyKind);

// History file names: per-process, so a later start can tell another run's leftovers and
// remove them (undostale.cpp).
HRESULT Undo_CreateHistoryFile(const char* folder, const char* prefix, char* name, int size);
void Undo_RemoveStaleHistoryFiles(const char* folder);
// Whether the process `pid` ended: no working folder holds its lock (the working folders'
// locks, app/base, mark the running instances).
BOOL Undo_IsOwnerGone(DWORD pid);
