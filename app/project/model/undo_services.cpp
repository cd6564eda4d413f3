// The model's undo calls, forwarded to the table the undo store installs, and the list of
// projects with a store through which the tempo map and marker edits find their project.
#include "app/project/model/undo_services.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "platform/sync.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Recording calls (begin, save, end, modified state) go through one pointer, g_undoServices: the
// installed table's entry does the work, and without a table the call gives a neutral answer
// (S_OK, 0, FALSE or null), so an edit runs unrecorded instead of failing. The MIDI handler table
// is only held here, for the store to fetch. Separate from both is a mutex-guarded list of
// projects, maintained by Undo_RegisterProject and searched to turn the address of a tempo map or
// marker list back into its owning project.
const tKWUNDOSERVICES* g_undoServices = nullptr;
const tKWMIDIUNDOHANDLERS* g_midiUndo = nullptr;

// Guards the list itself, not the contents of the projects in it. It is not recursive, so nothing
// called while it is held may register a project or start another lookup.
std::mutex g_undoProjectsLock;
std::vector<tKWPROJECT*> g_undoProjects;  // projects with a store, for the map and list lookups

// Only projects this thread edits are looked into: another thread's project (the current one
// while a file is read on the worker, say) may be changing under it.
bool EditedOnThisThread(const tKWPROJECT* p) {
    const DWORD self = GetCurrentThreadId();
    return p->lockOwnerThread == self || Project_IsWritingThread(p);
}

}  // namespace

void UndoServices_Install(const tKWUNDOSERVICES* services) {
    // Keeps the pointer, not a copy, so the table must stay alive while installed. The forwarders
    // check only this pointer and not the single entry, so a table needs every entry filled in.
    g_undoServices = services;
}
KW_INSTALL_TABLE("undo store", g_undoServices);
const tKWUNDOSERVICES* UndoServices_Installed() {
    return g_undoServices;
}

void UndoServices_InstallMidiHandlers(const tKWMIDIUNDOHANDLERS* handlers) {
    g_midiUndo = handlers;
}
KW_INSTALL_TABLE("MIDI undo handlers", g_midiUndo);
const tKWMIDIUNDOHANDLERS* UndoServices_MidiHandlers() {
    return g_midiUndo;
}
HRESULT Undo_SaveMidiEvents(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG first, LONG last,
                            LONG recordKind) {
    return g_undoServices ? g_undoServices->saveMidiEvents(project, track, seqTrack, first, last, recordKind) : S_OK;
}
HRESULT Undo_SaveMidiTrack(tKWPROJECT* project, tKWTRACK* track, LONG seqTrack, LONG reference, LONG recordKind) {
    return g_undoServices ? g_undoServices->saveMidiTrack(project, track, seqTrack, reference, recordKind) : S_OK;
}

HRESULT Undo_CreateStore(tKWPROJECT* project, const char* folder, tKWUNDOSTORE** store) {
    // With a table installed the arguments pass on unchecked; the null check below belongs to the
    // storeless answer alone.
    if (g_undoServices) return g_undoServices->createStore(project, folder, store);
    if (!store) return E_POINTER;
    *store = nullptr;  // a project without a store records nothing
    return S_OK;
}
void Undo_DestroyStore(tKWUNDOSTORE* store) {
    if (g_undoServices) g_undoServices->destroyStore(store);
}
LONG Undo_GetModifiedCount(const tKWUNDOSTORE* store) {
    return g_undoServices ? g_undoServices->getModifiedCount(store) : 0;
}
BOOL Undo_IsAwayFromSaved(const tKWUNDOSTORE* store) {
    return g_undoServices ? g_undoServices->isAwayFromSaved(store) : FALSE;
}
BOOL Undo_IsAutoSaveDirty(const tKWUNDOSTORE* store) {
    return g_undoServices ? g_undoServices->isAutoSaveDirty(store) : FALSE;
}
void Undo_ClearAutoSaveDirty(tKWUNDOSTORE* store) {
    if (g_undoServices) g_undoServices->clearAutoSaveDirty(store);
}
void Undo_Suspend(tKWPROJECT* project, BOOL on) {
    if (g_undoServices) g_undoServices->suspend(project, on);
}
HRESULT Undo_Begin(tKWPROJECT* project, LONG action, const char* name) {
    // Undo_End answers S_OK as well, so a pair such as UndoEdit's runs the same without a store.
    // Changing the table between the two calls would hand one table an unmatched half.
    return g_undoServices ? g_undoServices->begin(project, action, name) : S_OK;
}
HRESULT Undo_End(tKWPROJECT* project, BOOL failed) {
    return g_undoServices ? g_undoServices->end(project, failed) : S_OK;
}
tKWUNDOSTORE* Undo_SetChanged(tKWPROJECT* project) {
    // Null is the ordinary answer without a table, not a failure.
    return g_undoServices ? g_undoServices->setChanged(project) : nullptr;
}
HRESULT Undo_SaveTrack(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force) {
    return g_undoServices ? g_undoServices->saveTrack(project, track, changeType, force) : S_OK;
}
HRESULT Undo_SaveEvent(tKWPROJECT* project, tKWEVENT* event, LONG changeType, BOOL force) {
    return g_undoServices ? g_undoServices->saveEvent(project, event, changeType, force) : S_OK;
}
HRESULT Undo_SaveProject(tKWPROJECT* project, tKWTRACK* track, LONG changeType, BOOL force) {
    return g_undoServices ? g_undoServices->saveProject(project, track, changeType, force) : S_OK;
}
HRESULT Undo_SaveMarkers(tKWPROJECT* project, _kwtrelmarker* marker, LONG changeType) {
    return g_undoServices ? g_undoServices->saveMarkers(project, marker, changeType) : S_OK;
}
HRESULT Undo_SaveTrackMarkers(tKWPROJECT* project, tKWTRACK* track, _kwtrelmarker* marker, LONG changeType) {
    return g_undoServices ? g_undoServices->saveTrackMarkers(project, track, marker, changeType) : S_OK;
}
HRESULT Undo_SaveTempoMap(tKWPROJECT* project, LONG index, LONG changeType) {
    return g_undoServices ? g_undoServices->saveTempoMap(project, index, changeType) : S_OK;
}

void Undo_RegisterProject(tKWPROJECT* p, bool on) {
    // Repeats are harmless: adding a listed project or removing an unlisted one changes nothing.
    // Entries thus stay unique and one erase is enough. A project must leave the list before it is
    // freed, because the marker lookup reads through every pointer it visits.
    std::lock_guard<std::mutex> lock(g_undoProjectsLock);
    auto it = std::find(g_undoProjects.begin(), g_undoProjects.end(), p);
    if (on && it == g_undoProjects.end()) g_undoProjects.push_back(p);
    if (!on && it != g_undoProjects.end()) g_undoProjects.erase(it);
}

tKWPROJECT* Undo_ProjectOfTempoMap(const KwTrel_TempoMap* map) {
    std::lock_guard<std::mutex> lock(g_undoProjectsLock);
    // The map is a member of the project, so this compares addresses without reading project data,
    // and needs no EditedOnThisThread test.
    for (tKWPROJECT* p : g_undoProjects)
        if (&p->tempoMap == map) return p;
    return nullptr;
}

tKWPROJECT* Undo_ProjectOfMarkerList(const tKWLIST* list, tKWTRACK** track) {
    // Cleared ahead of every return: a non-null track afterwards means the list is that track's
    // own, while a project-level list leaves it null.
    if (track) *track = nullptr;
    // Without this, a null list would match the first project that has one of its marker lists
    // unset.
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(g_undoProjectsLock);
    for (tKWPROJECT* p : g_undoProjects) {
        // Must come before the list pointers and tracks are read. A list of a project that another
        // thread is editing therefore yields null, although the project is registered.
        if (!EditedOnThisThread(p)) continue;
        if (p->markers == list || p->timeMarkers == list || p->commandMarkers == list) return p;
        const LONG n = p->tracks ? p->tracks->nItems : 0;
        for (LONG i = 0; i < n; ++i) {
            auto* t = static_cast<tKWTRACK*>(KwList_Word(p->tracks, i));
            if (t && t->markers == list) {
                if (track) *track = t;
                return p;
            }
        }
    }
    return nullptr;
}
