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
    // A check value per record (oldest first): a record whose bytes changed on disk is refused.
    std::vector<uint32_t> checks;
};
constexpr DWORD KWUNDOHIST_FILEOPEN = 0x1;
constexpr DWORD KWUNDOHIST_RECORDING = 0x4;
constexpr DWORD KWUNDOHIST_WRITTEN = 0x80;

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
};

HRESULT Undo_Reset(tKWUNDOSTORE* store);
HRESULT Undo_BeginRecord(tKWUNDOSTORE* store, LONG action, const char* name);
HRESULT Undo_AddRecordEntry(tKWUNDOSTORE* store, UndoEntry* entry);
HRESULT Undo_EndRecord(tKWUNDOSTORE* store);
HRESULT Undo_DiscardTopRecord(tKWUNDOSTORE* store, UndoHistory* history);
HRESULT Undo_RollBackOpen(tKWUNDOSTORE* store, UndoHistory* history);
HRESULT Undo_ApplyStep(tKWUNDOSTORE* store, DWORD* mask, UndoHistory* source, UndoHistory* dest);
HRESULT Undo_ClearHistory(UndoHistory* history);
DWORD Undo_GetRecordCount(const UndoHistory* history);
DWORD Undo_GetTotalCount(const tKWUNDOSTORE* store);
HRESULT Undo_GetTopActionId(const tKWUNDOSTORE* store, LONG* action);
HRESULT Undo_GetRecordName(UndoHistory* history, DWORD n, char* buffer, int size);
LONG Undo_InvertEntryKind(DWORD id, LONG kind);

// The user's Undo and Redo: one step, a failure reported and the store reset.
HRESULT Project_Undo(tKWPROJECT* project, DWORD* mask);
HRESULT Project_Redo(tKWPROJECT* project, DWORD* mask);

void Undo_RegisterProject(tKWPROJECT* project, bool on);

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
// Removes this process's owner lock file (also done at exit); the next history file takes it
// again. Every sweep removes the lock files of ended runs.
void Undo_ReleaseOwnerLock();
// Marks this process as running (the owner lock history files use; FALSE when it cannot), and
// asks whether the process `pid` ended (its lock file is then removed). Other folders of a run
// use the mark too.
BOOL Undo_HoldOwnerLock();
BOOL Undo_IsOwnerGone(DWORD pid);
