// Track commands (see trackcmds.h).
#include "app/project/undo/undostore.h"
#include "app/shell/trackcmds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/trackmedia.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undomerge.h"
#include "app/fxchain/fxtarget.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/trackview.h"
#include "app/render/loopinfo.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/trackprops/trackprops.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/winutil.h"
#include "kernel/foundation/paths.h"
#include "platform/com.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// The kUndo values open a step in Undo_Begin, and the kSave values tell Undo_SaveTrack and
// Undo_SaveMedia which kind of record to add to it. Commands that open a step keep one order:
// begin, save the old state, edit, call Undo_SetChanged if something changed, then Undo_End. A
// duplicated track is the exception: its record is saved after the copy has been made, since there
// is nothing to save before.
constexpr LONG kUndoDuplicate = 45;
constexpr LONG kUndoDelete = 46;
constexpr LONG kUndoTempo = 19;
constexpr LONG kUndoTranspose = 25;
constexpr LONG kUndoTrackType = 26;
constexpr LONG kUndoReplaceMedia = 885;
constexpr LONG kSaveNewTrack = 9;
constexpr LONG kSaveRemovedTrack = 10;
constexpr LONG kSavePitch = 12;
constexpr LONG kSaveTrackBefore = 1;
constexpr LONG kSaveTrackBefore2 = 11;
constexpr LONG kSaveMedia = 38;
constexpr DWORD kKind3 = 3;
constexpr DWORD kUiTrackKind3 = 0x800;
constexpr DWORD kUiTracks = 0x20;
// Solo and mute are written together through this mask, so setting one clears the other and a
// value of 0 clears both.
constexpr DWORD kSoloMuteMask = KWTRACK_FLAG_SOLO | KWTRACK_FLAG_MUTE;
constexpr LONG kSetTempoLow = 10264;
constexpr LONG kSetTempoHigh = 10265;

// Takes a snapshot of the track pointers, skipping null entries. Callers can then add or remove
// tracks while they walk the list, as long as they don't touch a pointer after its track is gone.
std::vector<tKWTRACK*> Tracks(tKWPROJECT* project) {
    std::vector<tKWTRACK*> all;
    const LONG n = Project_GetTrackCount(project);
    for (LONG i = 0; i < n; ++i)
        if (tKWTRACK* t = Project_GetTrack(project, i)) all.push_back(t);
    return all;
}

// The track, or every selected track when it is selected (or null and `nullMeansSelected`).
std::vector<tKWTRACK*> Targets(tKWPROJECT* project, tKWTRACK* track, bool nullMeansSelected) {
    // An unselected track is handled alone, even while others are selected: with A and B selected,
    // a command on C touches just C, while a command on A touches A and B. A null track gives an
    // empty list unless the caller asked for the selection, and the selection itself may be empty
    // too.
    if (track && !(track->flags & KWTRACK_FLAG_SELECTED)) return {track};
    if (!track && !nullMeansSelected) return {};
    std::vector<tKWTRACK*> selected;
    for (tKWTRACK* t : Tracks(project))
        if (t->flags & KWTRACK_FLAG_SELECTED) selected.push_back(t);
    return selected;
}

// Writes the same solo and mute bits to each target. No undo step is opened here. The extra UI bit
// is raised once after the loop, and only if a track of kind 3 was among the targets.
void SetSoloMute(tKWPROJECT* project, tKWTRACK* track, DWORD value) {
    bool kind3 = false;
    for (tKWTRACK* t : Targets(project, track, false)) {
        Track_SetFlags(t, value, kSoloMuteMask);
        kind3 = kind3 || t->kind == kKind3;
    }
    if (kind3) App_SetUiChanged(kUiTrackKind3);
    Undo_RefreshIfClean(project);
}

void ToggleExclusive(tKWPROJECT* project, tKWTRACK* track, DWORD bit) {
    // The new value is worked out before the loop, because the loop overwrites the flags it is
    // read from. If the bit was set, every track ends with neither solo nor mute; if it was clear,
    // this track alone gets the bit and all the others lose both.
    const DWORD value = (track->flags & bit) ? 0 : bit;
    bool kind3 = false;
    for (tKWTRACK* t : Tracks(project)) {
        Track_SetFlags(t, t == track ? value : 0, kSoloMuteMask);
        kind3 = kind3 || t->kind == kKind3;
    }
    if (kind3) App_SetUiChanged(kUiTrackKind3);
    Undo_RefreshIfClean(project);
}

// The engine is held while a track it may be reading changes shape.
struct EngineSuspension {
    // Records whether this object did the suspending, so the destructor resumes only what it
    // stopped itself. Calling Suspend again is harmless, and with no transport open it does
    // nothing.
    bool suspended = false;
    // Must hold the command's outcome before the scope ends: the destructor passes on whether it
    // differs from S_OK, and it stays S_OK if a failing path forgets to store its error.
    HRESULT result = S_OK;
    void Suspend() {
        if (!suspended && Transport_IsAnyOpen()) {
            Transport_Suspend();
            suspended = true;
        }
    }
    ~EngineSuspension() {
        if (suspended) Transport_Resume(result != S_OK);
    }
};

}  // namespace

void Cmd_SetTrackMute(tKWPROJECT* project, tKWTRACK* track, BOOL on) {
    if (project && track) SetSoloMute(project, track, on ? KWTRACK_FLAG_MUTE : 0);
}

void Cmd_SetTrackSolo(tKWPROJECT* project, tKWTRACK* track, BOOL on) {
    if (project && track) SetSoloMute(project, track, on ? KWTRACK_FLAG_SOLO : 0);
}

void Cmd_ToggleTrackMute(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive) {
    if (!project || !track) return;
    // Without `exclusive` the new state comes from this track alone and then goes to every target.
    // If a muted and an unmuted track are both selected, toggling the muted one leaves both
    // unmuted instead of swapping them.
    if (exclusive)
        ToggleExclusive(project, track, KWTRACK_FLAG_MUTE);
    else
        Cmd_SetTrackMute(project, track, (track->flags & KWTRACK_FLAG_MUTE) ? FALSE : TRUE);
}

void Cmd_ToggleTrackSolo(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive) {
    if (!project || !track) return;
    if (exclusive)
        ToggleExclusive(project, track, KWTRACK_FLAG_SOLO);
    else
        Cmd_SetTrackSolo(project, track, (track->flags & KWTRACK_FLAG_SOLO) ? FALSE : TRUE);
}

// Puts a copy directly behind each target and moves on until one fails. The list of targets is
// built once, before the first copy, so the new tracks are not duplicated in turn.
HRESULT Cmd_DuplicateTracks(tKWPROJECT* project, tKWTRACK* track) {
    if (!project || !track) return E_INVALIDARG;
    HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    HRESULT hr = Undo_Begin(project, kUndoDuplicate, nullptr);
    bool kind3 = false;
    EngineSuspension engine;
    if (SUCCEEDED(hr)) {
        for (tKWTRACK* source : Targets(project, track, false)) {
            // Only a MIDI source needs the engine held. The first one suspends it, and it stays
            // suspended until the function returns.
            if (source->kind == KWTRACK_MIDI) engine.Suspend();
            // The index is looked up anew for each source, because the copies made so far have
            // moved the later tracks. With A and B at 0 and 1, the copy of A goes to 1, B is then
            // found at 2 and its copy goes to 3, giving A, A copy, B, B copy.
            const LONG at = Project_FindTrackIndex(project, source);
            tKWTRACK* copy = nullptr;
            hr = Project_DuplicateTrack(project, source, &copy, at + 1);
            if (FAILED(hr)) break;
            Undo_SaveTrack(project, copy, kSaveNewTrack, FALSE);
            Track_SetFlags(source, 0, KWTRACK_FLAG_SELECTED);
            kind3 = kind3 || source->kind == kKind3;
        }
        engine.result = hr;
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FALSE);
    }
    // Raised after a failure as well, since copies made before the failing one may already be in
    // the project.
    App_SetUiChanged(kUiTracks | (kind3 ? kUiTrackKind3 : 0));
    SetCursor(cursor);
    return hr;
}

// Deletes the given track, or the whole selection if the track is selected or null. With nothing
// to delete, the step is closed without being marked as changed.
HRESULT Cmd_DeleteTracks(tKWPROJECT* project, tKWTRACK* track) {
    if (!project) return E_INVALIDARG;
    HRESULT hr = Undo_Begin(project, kUndoDelete, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<tKWTRACK*> targets = Targets(project, track, true);
    // Each track is recorded right before it goes: when a removal fails, the step holds the
    // tracks that were removed and nothing else, so undo brings back exactly those.
    bool removed = false;
    // Goes from the last track to the first, so a removal does not shift the index of a track
    // still waiting to be removed.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        Undo_SaveTrack(project, *it, kSaveRemovedTrack, FALSE);
        hr = Project_RemoveTrack(project, *it, FALSE);
        if (FAILED(hr)) break;
        removed = true;
    }
    Undo_SaveMedia(project, kSaveMedia, nullptr);
    // One removed track is enough to mark the step, even if a later removal failed and the error
    // is returned.
    if (removed) Undo_SetChanged(project);
    Undo_End(project, FALSE);
    App_SetUiChanged(kUiTracks);
    return hr;
}

// Sets the pitch, or adds to it if `relative`: with a pitch of 2, a track at -3 goes to -1 when
// relative and to 2 otherwise. Unlike the commands that use Targets, a given track is changed
// alone even if it is part of a selection.
HRESULT Cmd_TransposeTracks(tKWPROJECT* project, tKWTRACK* track, float pitch, BOOL relative) {
    if (!project) return E_INVALIDARG;
    HRESULT hr = Undo_Begin(project, kUndoTranspose, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<tKWTRACK*> targets;
    if (track) {
        targets.push_back(track);
    } else {
        // For the selection, beatmapped tracks are left out unless they have the preserve-pitch
        // flag. A track passed in directly skips this test.
        for (tKWTRACK* t : Tracks(project))
            if ((t->flags & KWTRACK_FLAG_SELECTED) &&
                (t->trackType != KWTRACKTYPE_BEATMAPPED || (t->flags & KWTRACK_FLAG_PRESERVEPITCH)))
                targets.push_back(t);
    }
    bool changed = false;
    for (tKWTRACK* t : targets) {
        Undo_SaveTrack(project, t, kSavePitch, FALSE);
        const float value = relative ? pitch + t->pitch : pitch;
        // Compared before the pitch is written. If every track already has its value, for instance
        // after a relative change of 0, the step is not marked as changed.
        if (value != t->pitch) changed = true;
        Track_SetPitch(t, value);
    }
    Project_SetChanged(project, KWCHG_EVENTPROPS);
    if (changed) Undo_SetChanged(project);
    Undo_End(project, FALSE);
    return S_OK;
}

namespace {

// The caller handed its loop information record over: it goes in any case.
void FreeGivenLoopInfo(tKWLOOPINFO* loopInfo) {
    LoopInfo_Destroy(loopInfo);
}

// Loop information given with a new type or media replaces the track's when the media are
// held in memory for that type.
void TakeGivenLoopInfo(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo) {
    // The copy is made into a local record first, so if it fails the track keeps its own loop
    // information. Only then is the old record freed and the copy's contents handed to the track,
    // which is why the local one is not freed here. The given record still belongs to the caller,
    // who destroys it afterwards.
    if (!loopInfo || !Media_ShouldLoadIntoMemory(static_cast<LONG>(type), track->media)) return;
    tKWLOOPINFO copy{};
    if (FAILED(LoopInfo_Copy(&copy, loopInfo))) return;
    LoopInfo_Free(&track->loopInfo);
    track->loopInfo = copy;
}

// Takes over `loopInfo` on every path, including the early returns, so the caller must not use it
// afterwards. Types above beatmapped are refused.
HRESULT TrackCmdSetType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, BOOL withUndo) {
    auto freeGiven = [&] { FreeGivenLoopInfo(loopInfo); };
    if (!track || !track->project || type > KWTRACKTYPE_BEATMAPPED) {
        freeGiven();
        return E_INVALIDARG;
    }
    tKWPROJECT* project = track->project;
    EngineSuspension engine;
    // The engine guard is declared before the write lock, and locals are destroyed in reverse
    // order, so the lock is released before the engine resumes.
    engine.Suspend();
    ProjectWriteLock lock(project);
    HRESULT hr = S_OK;
    if (withUndo) {
        hr = Undo_Begin(project, kUndoTrackType, nullptr);
        if (FAILED(hr)) {
            freeGiven();
            engine.result = hr;
            return hr;
        }
        Undo_SaveTrack(project, track, kSaveTrackBefore, FALSE);
        Undo_SaveTrack(project, track, kSaveTrackBefore2, FALSE);
    }
    HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const bool wasBeatmapped = track->trackType == KWTRACKTYPE_BEATMAPPED;
    // The offset has to be read before the conversion changes the type. A track that is not
    // beatmapped counts as 0.
    const LONGLONG offset = wasBeatmapped ? Track_GetBeatmapOffset(track) : 0;
    // Loop and one-shot have their own conversions; any other type that passed the check above
    // goes through the last branch.
    if (type == KWTRACKTYPE_LOOP)
        hr = Track_ConvertToLoop(track);
    else if (type == KWTRACKTYPE_ONESHOT)
        hr = Track_ConvertToOneShot(track);
    else
        hr = Track_ApplyMediaLoopInfo(track, nullptr);
    // Moves linked video by the change in the beatmap offset. Going from beatmapped with an offset
    // of 5000 to a loop slips it by -5000, and the opposite change by 5000. The new offset depends
    // on the type the track really has now, not on the one asked for, so a conversion that failed
    // and left the track as it was causes no slip.
    if (wasBeatmapped || type == KWTRACKTYPE_BEATMAPPED) {
        const LONGLONG now = track->trackType == KWTRACKTYPE_BEATMAPPED ? Track_GetBeatmapOffset(track) : 0;
        if (now != offset) Track_SlipLinkedVideo(track, now - offset);
    }
    // The given loop information goes in after the conversion and before the timeline is rebuilt,
    // so the rebuild works with the final record.
    if (SUCCEEDED(hr)) TakeGivenLoopInfo(track, type, loopInfo);
    freeGiven();
    if (SUCCEEDED(hr)) {
        Track_RebuildTimeline(track);
        App_SetUiChanged(kUiTracks);
    }
    if (withUndo) {
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
    }
    SetCursor(cursor);
    engine.result = hr;
    return hr;
}

// Gives the track new media and a type, and optionally the file's name. Like TrackCmdSetType it
// takes over `loopInfo` on every path, but it accepts types up to MIDI file.
HRESULT TrackCmdReplaceMedia(tKWTRACK* track, tKWMEDIA* media, DWORD type, tKWLOOPINFO* loopInfo, BOOL rename,
                             BOOL withUndo) {
    if (!track || !track->project || !media || type > KWTRACKTYPE_MIDIFILE) {
        FreeGivenLoopInfo(loopInfo);
        return E_INVALIDARG;
    }
    tKWPROJECT* project = track->project;
    // The plug-in pages shown for a MIDI track go before its plug-ins meet the new file.
    if (track->kind == KWTRACK_MIDI) TrackProps_ClearPropertyPages();
    // A playing preview is stopped instead of suspending the engine; in that case the guard has
    // nothing to resume.
    EngineSuspension engine;
    if (TransportUI_IsEngineRunning() && Transport_IsPreviewPlaying())
        Transport_StopPreview(0, 0);
    else
        engine.Suspend();
    HRESULT hr = S_OK;
    {
        ProjectWriteLock lock(project);
        if (withUndo) {
            hr = Undo_Begin(project, kUndoReplaceMedia, nullptr);
            if (SUCCEEDED(hr)) {
                Undo_SaveTrack(project, track, kSaveTrackBefore, FALSE);
                Undo_SaveTrack(project, track, kSaveTrackBefore2, FALSE);
                Undo_SaveMedia(project, kSaveMedia, nullptr);
            }
        }
        if (SUCCEEDED(hr)) {
            // Kept because Track_ReplaceMedia may change the type. If the track still does not
            // have the requested type afterwards, Track_ChangeType needs to know the one it
            // started from.
            const DWORD oldType = track->trackType;
            hr = Track_ReplaceMedia(track, media, type);
            if (SUCCEEDED(hr)) {
                TakeGivenLoopInfo(track, type, loopInfo);
                if (track->trackType != type) hr = Track_ChangeType(track, oldType, type);
            }
            if (SUCCEEDED(hr)) {
                Track_ClampEventOffsets(track);
                // Names the track after the file without its folder and extension: a path ending
                // in \beat.wav gives "beat". The cut is made in a local copy, so the media's own
                // path stays whole. Both branches remove the dot too, whether the extension
                // pointer stands on the dot or just behind it.
                if (rename && media->fileName[0]) {
                    char name[MAX_PATH];
                    lstrcpynA(name, KwGetFileNamePtrA(media->fileName), sizeof name);
                    if (char* ext = KwGetFileNameExtensionPtrA(name); ext && *ext) {
                        if (*ext == '.')
                            *ext = 0;
                        else if (ext > name && ext[-1] == '.')
                            ext[-1] = 0;
                    }
                    Track_SetName(project, track, name);
                }
                Track_RebuildTimeline(track);
                App_SetUiChanged(kUiTracks);
            }
        }
        FreeGivenLoopInfo(loopInfo);
        if (withUndo) {
            if (SUCCEEDED(hr)) Undo_SetChanged(project);
            Undo_End(project, FAILED(hr));
        }
        // The replaced media may have lost its last user, so both the global pool and the
        // project's own are purged. This happens on failure too, and while the project is still
        // locked.
        if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_PurgeUnused(global);
        MediaPool_PurgeUnused(&project->mediaPool);
    }
    // A type that plays from memory (a loop) needs the media's copy: without it the track
    // renders silence.
    if (SUCCEEDED(hr) && !media->memHeld && Media_ShouldLoadIntoMemory(static_cast<LONG>(track->trackType), media))
        hr = Track_QueueMediaLoad(track, FALSE);
    // Set last so that a failure to queue the media load also reaches the guard's destructor.
    engine.result = hr;
    return hr;
}

}  // namespace

// The two functions live in an unnamed namespace, so other code reaches them through this table.
// It starts zeroed, which leaves every other entry null.
void TrackCmds_InstallServices() {
    tKWVIEWSERVICES commands = {};
    commands.setTrackType = TrackCmdSetType;
    commands.replaceTrackMedia = TrackCmdReplaceMedia;
    ViewServices_Install(&commands);
}

// Writes a tempo, key and time signature change at a position. The tempo is in microseconds per
// quarter note; 0 skips the range check and is passed on as it is.
HRESULT Cmd_SetTempoMapEntry(const TempoMapEntry* entry) {
    if (!entry || !entry->project) return E_INVALIDARG;
    tKWPROJECT* project = entry->project;
    KwTrel_TempoMap* map = &project->tempoMap;
    DWORD tempo = entry->tempo;
    bool refresh = false;
    if (tempo) {
        // Rounds to three decimals, so a tempo stored as whole microseconds compares cleanly with
        // the limits: 461538 is about 130.00013 bpm and becomes 130.
        double bpm = std::round(60000000.0 / tempo * 1000.0) * 0.001;
        LONG low = 0, high = 0;
        TempoMap_GetBpmRange(map, &low, &high);
        const LONG setLow = KwGetMetricEx(g_app.settings, kSetTempoLow, 1, 1000, 70);
        const LONG setHigh = KwGetMetricEx(g_app.settings, kSetTempoHigh, 1, 1000, 200);
        // The accepted range spans both the settings and the tempo map: settings of 70 to 200 and
        // a map of 60 to 180 accept 60 to 200. A tempo outside is clamped to the fixed 40 to 300,
        // not to that range. With those numbers, 250 bpm stays 250, while 400 becomes 300, which
        // is stored as 200000.
        if (bpm < std::min(setLow, low) || bpm > std::max(setHigh, high)) {
            bpm = std::clamp(bpm, 40.0, 300.0);
            tempo = static_cast<DWORD>(std::lround(60000000.0 / bpm));
            refresh = true;
        }
    }
    // Looked up before the edit, which may itself add the entry. A negative index after the lookup
    // makes the undo flags 0x2B instead of 0x2A.
    LONG index = -1;
    TempoMap_FindChangeIndex(map, entry->position, &index);
    HRESULT hr = S_OK;
    if (entry->withUndo) {
        hr = Undo_Begin(project, kUndoTempo, nullptr);
        if (FAILED(hr)) return hr;
        Undo_SaveTempoMap(project, index, 0x2A | (index < 0 ? 1 : 0));
    }
    {
        // The block limits the lock to the edit and its change mark; the UI flag and the end of
        // the undo step come after it is released.
        ProjectWriteLock lock(project);
        hr = TempoMap_SetChangeAt(map, -1, entry->position, tempo, entry->key, entry->timeSig);
        Project_SetChanged(project, 0x800 | 0x200000);
    }
    App_SetUiChanged(kUiRefresh);
    if (entry->withUndo) {
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
    }
    if (refresh) {
        LONG low = 0, high = 0;
        TempoMap_GetBpmRange(map, &low, &high);
    }
    // Folds other success codes such as S_FALSE into S_OK; errors pass through unchanged.
    return SUCCEEDED(hr) ? S_OK : hr;
}

namespace {

constexpr UINT kDlgDefaults = 1003;
constexpr int kChoiceIds[] = {1588, 1135, 1136, 1137, 1138};  // flags 1, 2, 4, 8, 16
constexpr char kNullClassId[] = "{00000000-0000-0000-0000-000000000000}";

// Carries data in and out of the dialog: `choice` holds the boxes to check at the start and is
// rewritten only on OK, so Cancel leaves it alone. It lives on the caller's stack for as long as
// the dialog runs.
struct DefaultsDialog {
    DWORD kind;
    DWORD choice;
};

// The reset choice replaces the others for audio tracks; a MIDI track offers only its height.
// The pan type stays off: the model keeps no pan type for new tracks yet.
void UpdateDefaultChoices(HWND dialog, DWORD kind) {
    // Only the enabled state changes here; check marks stay. A box greyed out by the reset choice
    // can therefore still be checked and is read on OK, but Cmd_ApplyDefaultTrackChoice looks at
    // the reset flag first.
    const bool reset = IsDlgButtonChecked(dialog, 1588) == BST_CHECKED;
    for (int id : {1135, 1136, 1137, 1138}) {
        const bool off = id == 1136 || (kind == KWTRACK_MIDI && id != 1137);
        EnableWindow(GetDlgItem(dialog, id), !off && !(reset && kind == KWTRACK_AUDIO));
    }
}

INT_PTR CALLBACK DefaultsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, and messages can arrive before that, hence
    // the check in WM_COMMAND.
    auto* state = reinterpret_cast<DefaultsDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            state = reinterpret_cast<DefaultsDialog*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            for (int i = 0; i < 5; ++i)
                CheckDlgButton(dialog, kChoiceIds[i], (state->choice >> i) & 1 ? BST_CHECKED : BST_UNCHECKED);
            // Boxes that stay disabled for this kind of track are cleared, because OK reads
            // disabled boxes as well and the user could not uncheck a remembered choice.
            CheckDlgButton(dialog, 1136, BST_UNCHECKED);
            if (state->kind == KWTRACK_MIDI)
                for (int id : {1135, 1138}) CheckDlgButton(dialog, id, BST_UNCHECKED);
            UpdateDefaultChoices(dialog, state->kind);
            KwMonitor_CenterWindow(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (!state) return FALSE;
            if (LOWORD(wParam) == 1588) UpdateDefaultChoices(dialog, state->kind);
            if (LOWORD(wParam) == IDOK) {
                state->choice = 0;
                // Box i gives bit i: the first and third boxes checked give 1 | 4 = 5.
                for (int i = 0; i < 5; ++i)
                    if (IsDlgButtonChecked(dialog, kChoiceIds[i]) == BST_CHECKED) state->choice |= 1u << i;
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            KwHelp_ContextPopupHelp(0, dialog, 0, info ? info->iCtrlId : 0, nullptr, nullptr);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void Cmd_ApplyDefaultTrackChoice(const tKWTRACK* track, DWORD choice) {
    if (!track || (track->kind != KWTRACK_AUDIO && track->kind != KWTRACK_MIDI)) return;
    AppPrefs* prefs = Prefs_Get();
    if (choice & kDefaultsReset) {
        // A complete set of built-in preferences is made, but only the track volume and height are
        // taken from it, so the user's other preferences survive the reset.
        AppPrefs builtIn;
        Prefs_SetDefaults(&builtIn);
        prefs->defaultTrackVolume = builtIn.defaultTrackVolume;
        prefs->trackHeight = builtIn.trackHeight;
        // No track FX is built in: every slot becomes the null class id.
        for (char* slot : prefs->defaultFx) lstrcpynA(slot, kNullClassId, sizeof prefs->defaultFx[0]);
    } else {
        if (choice & kDefaultsVolume) {
            prefs->defaultTrackVolume = track->volume;
        }
        if (choice & kDefaultsHeight) prefs->trackHeight = track->height;
        if (choice & kDefaultsTrackFx) {
            const LONG count = Track_GetFxCount(track);
            // All four slots are written, so no class id from an earlier choice remains. A track
            // with two effects fills slots 0 and 1 and puts the null id in 2 and 3; effects past
            // the fourth are not stored. An id that cannot be turned into text becomes the null id
            // too.
            for (LONG i = 0; i < 4; ++i) {
                const tKWTRACKFX* fx = i < count ? Track_GetFxEntry(track, i) : nullptr;
                if (!fx || PlatformGuidToStringA(fx->clsid, prefs->defaultFx[i], sizeof prefs->defaultFx[i]) <= 0)
                    lstrcpynA(prefs->defaultFx[i], kNullClassId, sizeof prefs->defaultFx[i]);
            }
        }
    }
    // The reset flag is not remembered, so the dialog does not come up with reset checked the next
    // time; the other choices are, even after a reset.
    prefs->defaultTrackChoice = choice & ~kDefaultsReset;
}

// Returns 1 on every path, including Cancel and a null track, so the result does not tell whether
// the preferences changed.
LONG Cmd_SetDefaultTrackProperties(tKWTRACK* track) {
    if (!track) return 1;
    DefaultsDialog state{track->kind, Prefs_Get()->defaultTrackChoice & ~kDefaultsReset};
    const INT_PTR answer = KwDialogBoxParam(g_app.lang, MAKEINTRESOURCEA(kDlgDefaults), g_app.frame, DefaultsDialogProc,
                                            reinterpret_cast<LPARAM>(&state));
    if (answer != IDOK) return 1;
    Cmd_ApplyDefaultTrackChoice(track, state.choice);
    return 1;
}


// Brings the main view back in line after tracks have gone: event selection, hover, focus and the
// track list's anchor. `trackView` is only tested for null; the view itself comes from
// TrackView_GetMainView.
void Cmd_OnTracksRemoved(HWND trackView) {
    // The frame's track view window holds the main view.
    TrackViewWnd* view = TrackView_GetMainView();
    if (!trackView || !view) return;
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    const LONG count = p ? Project_GetTrackCount(p) : 0;
    TvEdit_ClearEventSelection(view);
    // The hovered track may already be freed, so its pointer is only compared with those of the
    // remaining tracks and never followed. With nothing hovered the flag starts false and the
    // search is skipped.
    bool hoverGone = view->hit.track != nullptr;
    for (LONG i = 0; hoverGone && i < count; ++i)
        if (Project_GetTrack(p, i) == view->hit.track) hoverGone = false;
    if (hoverGone) {
        TrackView_RecalcTimeExtent(view);
        TrackView_RefreshHover(view);
    }
    TvEdit_RebuildSelectedEvents(view);
    // An index past the tracks that remain would name a track that no longer exists.
    const LONG last = count - 1;
    // With five tracks and the focus on index 4, removing two makes `last` 2 and moves the focus
    // there. With no track left `last` is -1, and both indexes become -1.
    if (view->focusTrack > last) view->focusTrack = last;
    if (TrackListState* s = TrackList_State(view); s && s->anchorTrack > last) s->anchorTrack = last;
}

// The view is ignored, since the track alone identifies the chain to show; a null track does
// nothing.
void TrackList_OpenTrackFx(TrackViewWnd*, tKWTRACK* track, BOOL show) {
    if (track) FxChain_ShowForObject(nullptr, track, nullptr, nullptr, FALSE, show);
}
