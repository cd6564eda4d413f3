// The undo interface the project model and the layers below the undo store use: creating and
// destroying a project's undo store, the transaction protocol (Undo_Begin, the saves,
// Undo_SetChanged, Undo_End) and the modified count. The store, its history files and snapshots
// live in app/project/undo/, above the model, which installs its answers in the table below;
// the calls only the layers above it make are in app/project/undo/undostore.h. UI thread; a
// project without a store records nothing.
#pragma once

#include "app/project/model/modeltypes.h"

struct IStream;

struct tKWUNDOSTORE;

// Record ids' change types (what each save records; see Undo_SaveTrack and siblings).
enum UndoChangeType : LONG {
    KWUNDO_EVENTLIST = 1,
    KWUNDO_EVENT = 2,
    KWUNDO_MARKERLIST = 3,
    KWUNDO_MARKER = 4,
    KWUNDO_CMDMARKERLIST = 5,
    KWUNDO_CMDMARKER = 6,
    KWUNDO_TRACKMARKERLIST = 7,
    KWUNDO_TRACKMARKER = 8,
    KWUNDO_TRACKADDED = 9,
    KWUNDO_TRACKDELETED = 10,
    KWUNDO_TRACK = 11,
    KWUNDO_TRACKHEADER = 12,
    KWUNDO_TRACKAUDIO = 13,
    KWUNDO_TRACKLOOPINFO = 14,
    KWUNDO_TRACKSTRETCH = 15,
    KWUNDO_TRACKSTRETCHMARKERS = 16,
    KWUNDO_TRACKENVELOPES = 17,
    KWUNDO_TRACKORDER = 18,
    KWUNDO_PROJECTHEADER = 19,
    KWUNDO_PROJECTSUMMARY = 20,
    KWUNDO_MIXERPROPS = 21,
    KWUNDO_MIXERLAYOUT = 22,
    KWUNDO_BUSFX = 28,
    KWUNDO_BUSFXFULL = 29,
    KWUNDO_FXBUSADDED = 33,
    KWUNDO_FXBUSREMOVED = 34,
    KWUNDO_TRACKAUDIOENV = 32,
    KWUNDO_TRACKFXLIST = 35,
    KWUNDO_TRACKFX = 36,
    KWUNDO_MEDIA = 37,
    KWUNDO_MEDIAPOOL = 38,
    KWUNDO_MEDIAADDED = 39,
    KWUNDO_MEDIAREMOVED = 40,
    KWUNDO_TEMPOLIST = 41,
    KWUNDO_TEMPOEVENT = 42,
    KWUNDO_TEMPOHEADER = 43,
    KWUNDO_VIDEOMEDIA = 44,
    KWUNDO_VIDEOPLACEMENT = 45,
    KWUNDO_TIMEMARKERLIST = 46,
    KWUNDO_TIMEMARKER = 47,
};

// Action ids the model's own edits record under when no caller opened a transaction.
enum UndoActionId : LONG {
    KWACT_INSERT_MARKER = 3,
    KWACT_DELETE_MARKER = 5,
    KWACT_MOVE_MARKER = 7,
    KWACT_INSERT_TEMPO = 17,
    KWACT_DELETE_TEMPO = 18,
    KWACT_MODIFY_TEMPO = 19,
    KWACT_MOVE_TEMPO = 20,
    KWACT_TRACK_NAME = 22,
    KWACT_TRACK_PITCH = 25,
    KWACT_TRACK_TYPE = 26,
    KWACT_BEATMAP_TEMPO = 30,
    KWACT_PRESERVE_PITCH = 38,
    KWACT_ADD_TRACK = 43,
    KWACT_DUPLICATE_TRACK = 45,
    KWACT_DELETE_TRACK = 46,
    KWACT_ADD_EVENT = 49,
    KWACT_DELETE_EVENT = 51,
    KWACT_MOVE_EVENT = 53,
    KWACT_SIZE_EVENT = 55,
    KWACT_SPLIT_EVENT = 56,
    KWACT_TRIM_EVENT = 59,
    KWACT_EVENT_OFFSET = 66,
    KWACT_EVENT_FADE = 68,
    KWACT_EVENT_PROPS = 69,
    KWACT_EVENT_SWITCHES = 70,
    KWACT_EVENT_PITCH = 71,
    KWACT_TRACK_VOLUME = 89,
    KWACT_PROJECT_PROPERTIES = 270,
    KWACT_TRACK_FXCHAIN = 865,
    KWACT_TRACK_FXBYPASS = 868,
};

HRESULT Undo_CreateStore(tKWPROJECT* project, const char* folder, tKWUNDOSTORE** store);
void Undo_DestroyStore(tKWUNDOSTORE* store);
LONG Undo_GetModifiedCount(const tKWUNDOSTORE* store);
// True when the mute and solo state differs from the one at the last save.
BOOL Undo_IsAwayFromSaved(const tKWUNDOSTORE* store);
BOOL Undo_IsAutoSaveDirty(const tKWUNDOSTORE* store);
void Undo_ClearAutoSaveDirty(tKWUNDOSTORE* store);

// While suspended (counted) the project's edits record nothing: reading a project file,
// tearing a project down.
void Undo_Suspend(tKWPROJECT* project, BOOL on);

// Transactions. Nested pairs add to the outermost one's record.
HRESULT Undo_Begin(tKWPROJECT* project, LONG action, const char* name);
HRESULT Undo_End(tKWPROJECT* project, BOOL failed);
tKWUNDOSTORE* Undo_SetChanged(tKWPROJECT* project);
HRESULT Undo_SaveTrack(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
HRESULT Undo_SaveEvent(tKWPROJECT* project, tKWEVENT* event, LONG changeType, BOOL force);
HRESULT Undo_SaveProject(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
HRESULT Undo_SaveMarkers(tKWPROJECT* project, _kwtrelmarker* marker, LONG changeType);
HRESULT Undo_SaveTrackMarkers(tKWPROJECT* project, tKWTRACK* track, _kwtrelmarker* marker, LONG changeType);
HRESULT Undo_SaveTempoMap(tKWPROJECT* project, LONG index, LONG changeType);

// MIDI data of a track's sequence. Record kinds: 49 events about to be deleted (or changed:
// their state before), 50 events just inserted (or changed: their state after), 53 a sequence
// track about to be deleted, 54 one just inserted, 56 a sequence track's information about to
// change. The undo store keeps them as records "mide" and "midt", which the MIDI library
// writes and applies (tKWMIDIUNDOHANDLERS).
HRESULT Undo_SaveMidiEvents(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG first, LONG last,
                            LONG recordKind);
HRESULT Undo_SaveMidiTrack(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG reference, LONG recordKind);

// What the undo store calls for the MIDI records, installed by the MIDI library (the store is
// above the model, the MIDI library beside it). Without them the records cannot be captured
// or restored (E_UNEXPECTED).
struct tKWMIDIUNDOHANDLERS {
    HRESULT (*writeRange)(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG first, LONG last,
                          LONG otherFirst, LONG otherLast, LONG kind, LONG other, ULONG* bytes);
    HRESULT (*readRange)(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG first, LONG last,
                         LONG kind, LONG other, ULONG* bytes);
    HRESULT (*writeState)(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG reference,
                          LONG kind, LONG other, ULONG* bytes);
    HRESULT (*readState)(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG reference,
                         LONG kind, LONG other, ULONG* bytes);
    // Ends a run of undo or redo steps.
    HRESULT (*reevaluate)(tKWPROJECT* project);
};
void UndoServices_InstallMidiHandlers(const tKWMIDIUNDOHANDLERS* handlers);
const tKWMIDIUNDOHANDLERS* UndoServices_MidiHandlers();

// The project whose tempo map or marker list this is (with the track for a track's markers);
// null for a map or list that belongs to no project with a store. The undo store lists its
// project while it lives (any thread).
tKWPROJECT* Undo_ProjectOfTempoMap(const KwTrel_TempoMap* map);
tKWPROJECT* Undo_ProjectOfMarkerList(const tKWLIST* list, tKWTRACK** track);
void Undo_RegisterProject(tKWPROJECT* project, bool on);

// The undo store's answers (app/project/undo installs them, Undo_InstallServices). The calls
// above forward to them; without them a project has no store and records nothing: the answers
// are those of a project without a store.
struct tKWUNDOSERVICES {
    HRESULT (*createStore)(tKWPROJECT* project, const char* folder, tKWUNDOSTORE** store);
    void (*destroyStore)(tKWUNDOSTORE* store);
    LONG (*getModifiedCount)(const tKWUNDOSTORE* store);
    BOOL (*isAwayFromSaved)(const tKWUNDOSTORE* store);
    BOOL (*isAutoSaveDirty)(const tKWUNDOSTORE* store);
    void (*clearAutoSaveDirty)(tKWUNDOSTORE* store);
    void (*suspend)(tKWPROJECT* project, BOOL on);
    HRESULT (*begin)(tKWPROJECT* project, LONG action, const char* name);
    HRESULT (*end)(tKWPROJECT* project, BOOL failed);
    tKWUNDOSTORE* (*setChanged)(tKWPROJECT* project);
    HRESULT (*saveTrack)(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
    HRESULT (*saveEvent)(tKWPROJECT* project, tKWEVENT* event, LONG changeType, BOOL force);
    HRESULT (*saveProject)(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force);
    HRESULT (*saveMarkers)(tKWPROJECT* project, _kwtrelmarker* marker, LONG changeType);
    HRESULT (*saveTrackMarkers)(tKWPROJECT* project, tKWTRACK* track, _kwtrelmarker* marker, LONG changeType);
    HRESULT (*saveTempoMap)(tKWPROJECT* project, LONG index, LONG changeType);
    HRESULT (*saveMidiEvents)(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG first, LONG last,
                              LONG recordKind);
    HRESULT (*saveMidiTrack)(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG reference, LONG recordKind);
};
void UndoServices_Install(const tKWUNDOSERVICES* services);
// The table installed (null: none), for the start-up check.
const tKWUNDOSERVICES* UndoServices_Installed();

// One model edit: opens a transaction (nested inside the caller's when there is one), and on
// Finish takes the outcome: a success that changed something keeps the step, a failure rolls
// the saved objects back. The write lock is the edit's own.
class UndoEdit {
public:
    // Undo_End follows every Undo_Begin, a failed one too, so the nesting always closes.
    UndoEdit(tKWPROJECT* project, LONG action) : project_(project), open_(project != nullptr) {
        if (project_) Undo_Begin(project_, action, nullptr);
    }
    ~UndoEdit() { Finish(S_OK); }
    UndoEdit(const UndoEdit&) = delete;
    UndoEdit& operator=(const UndoEdit&) = delete;
    tKWPROJECT* Project() const { return project_; }
    // Ends the transaction with the edit's result; changed = something in the model changed.
    HRESULT Finish(HRESULT hr, bool changed = true) {
        if (!open_) return hr;
        open_ = false;
        // A failure may have changed part of the model: it is rolled back like a change.
        if (FAILED(hr) || changed) Undo_SetChanged(project_);
        Undo_End(project_, FAILED(hr));
        return hr;
    }

private:
    tKWPROJECT* project_;
    bool open_;
};
