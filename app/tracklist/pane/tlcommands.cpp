// The track list's command handler: track colours, pitch, the key and time signature at the
// edit position, matching the project's tempo to a track, and deleting tracks with the focus
// kept in place. What belongs to the shell's track commands is reached through the table the
// shell installs (TrackList_InstallCommandHooks). UI thread.
#include <algorithm>
#include <cmath>

#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/videolane.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Turns the numbers of menu items and header buttons into changes to the project, its tracks and
// the video lane. TrackList_OnCommand tests its own commands first, then offers the rest to the
// audio or MIDI handler by the track's kind, and last to CommonTrackCommand; a result of 1 means
// "not handled" and passes the command on. Much of the work runs through g_commandHooks, which the
// TlPane_ wrappers share. Table and member are both tested before a call, so a gap gives
// E_NOTIMPL, a silent no-op or, for popup menus, the plain system menu.
const TrackListCommandHooks* g_commandHooks = nullptr;

constexpr UINT kColourFirst = 7027;
constexpr UINT kColourLast = 7034;       // the menu's eight colours
// TrackList_OnCommand takes the whole range up to here, so 7035 to 7282 count as handled although
// SetColour changes nothing for them.
constexpr UINT kColourRangeLast = 7282;  // the range the frame routes here
constexpr UINT kPitchFirst = 43204;      // -12 semitones
constexpr UINT kPitchLast = 43228;       // +12
constexpr UINT kPitchZero = 43216;
constexpr UINT kPitchUp = 50666;
constexpr UINT kPitchDown = 50667;
constexpr UINT kPitchReset = 50668;
constexpr UINT kMatchTempo = 50669;
constexpr UINT kKeyNone = 41805;
constexpr UINT kKeyLast = 41817;
constexpr UINT kTimeSigFirst = 50855;
constexpr UINT kTimeSigLast = 50864;
constexpr UINT kDeleteTrack = 41152;
constexpr UINT kDeleteTracks = 40207;
// The header button numbers 193, 197 and 198 share one command space with the menu commands, so a
// new command must not reuse them.
constexpr UINT kMinimizeButton = 193;
constexpr UINT kVideoMinimize = 21;
constexpr UINT kVideoMaximize = 22;
constexpr UINT kMute = 41153;
constexpr UINT kMuteButton = 197;
constexpr UINT kSolo = 41154;
constexpr UINT kSoloButton = 198;
constexpr UINT kCmdFocusIntoView = 41424;
constexpr UINT kVolumeEnvelope = 41650;
constexpr UINT kPanEnvelope = 41651;

constexpr LONG kUndoColour = 23;
constexpr DWORD kChangeTrackLook = 0x4000000;
constexpr DWORD kUiTempoMap = 0x2;
constexpr double kMatchLowest = 40.0;
constexpr double kMatchHighest = 300.0;
constexpr LONG kFirstKey = 48;  // C
// Callers of SetEntry pass 0 for the parts they leave alone, so "no key" needs a value of its own
// outside the twelve keys 48 to 59.
constexpr LONG kNoKey = 127;

bool KeyDown(int key) {
    // GetKeyState reports a held key in its high bit; the low bit is the toggle state and has to
    // be masked out.
    return (GetKeyState(key) & 0x8000) != 0;
}

// Writes one entry at the edit position with undo. Callers set one of tempo, key and time
// signature and pass 0 for the other two. The tempo map's change bit is raised even when the write
// fails; the write's result is what comes back.
HRESULT SetEntry(TrackViewWnd* view, DWORD tempo, LONG key, DWORD timeSig) {
    const HRESULT hr = TlPane_WriteTempoEntry(view, TrackView_GetEditPosition(view), tempo, key, timeSig, TRUE);
    TlPane_SetUiChanged(kUiTempoMap);
    return hr;
}

// The hook gets null in place of a track, so the clicked track has no say in what is transposed.
// With relative FALSE the pitch is the new value, with TRUE it is added to the old one.
HRESULT Transpose(TrackViewWnd* view, float pitch, BOOL relative) {
    if (!g_commandHooks || !g_commandHooks->transposeTracks) return E_NOTIMPL;
    return g_commandHooks->transposeTracks(TlPane_Project(view), nullptr, pitch, relative);
}

// 50666 / 50667: one semitone, twelve with Ctrl, four with Shift; Ctrl+Shift back to none.
HRESULT ShiftPitch(TrackViewWnd* view, UINT command) {
    const bool ctrl = KeyDown(VK_CONTROL), shift = KeyDown(VK_SHIFT);
    // Both keys must be tested before the step is chosen, or Ctrl+Shift would count as plain Ctrl
    // and shift by twelve.
    if (ctrl && shift) return Transpose(view, 0.0f, FALSE);
    const float step = ctrl ? 12.0f : shift ? 4.0f : 1.0f;
    // For example, 50667 with Shift held gives -4 semitones, added to the present pitch.
    return Transpose(view, command == kPitchUp ? step : -step, TRUE);
}

HRESULT SetColour(TrackViewWnd* view, tKWTRACK* track, UINT command) {
    // Only the menu's colours exist; the rest of the range names none.
    if (!track || command > kColourLast) return S_OK;
    tKWPROJECT* p = TlPane_Project(view);
    // The index counts from the first menu colour: command 7030 gives 3, and the last, 7034, gives
    // 7.
    const DWORD colour = command - kColourFirst;
    // Nothing has been touched yet, so a failed begin can simply return; from here on Undo_End has
    // to be reached.
    HRESULT hr = Undo_Begin(p, kUndoColour, nullptr);
    if (FAILED(hr)) return hr;
    // A click on a selected track recolours the whole selection; a click on an unselected one
    // recolours that track alone and leaves the selection as it is.
    const bool all = (track->flags & KWTRACK_FLAG_SELECTED) != 0;
    bool changed = false;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (t != track && !(all && (t->flags & KWTRACK_FLAG_SELECTED))) continue;
        // The header is saved before the colour is assigned, since the undo step must hold the old
        // index.
        Undo_SaveTrack(p, t, KWUNDO_TRACKHEADER, FALSE);
        // Compared before the assignment below; afterwards the two would be equal and the step
        // would never be marked as changed.
        changed |= t->colourIndex != colour;
        t->colourIndex = colour;
    }
    Project_SetChanged(p, kChangeTrackLook);
    if (changed) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    TrackView_Invalidate(view, 0xFFFF);
    return S_OK;
}

// The project's tempo from the track's own, held to 40..300 BPM, as one undo step.
HRESULT MatchTempo(TrackViewWnd* view, tKWTRACK* track) {
    if (!track || !Track_IsTempoKnown(track)) return S_OK;  // an offline media's tempo is unknown
    // The clamp also keeps the division below away from zero: a track tempo of 0 is taken as 40.
    const double bpm = std::clamp(Track_GetTempo(track), kMatchLowest, kMatchHighest);
    TransportUI_BeginTempoChange(TrackView_GetEditPosition(view));
    // The map stores microseconds per quarter note: 120 BPM becomes 500000, and the limits 40 and
    // 300 become 1500000 and 200000.
    const HRESULT hr = SetEntry(view, DWORD(std::lround(60000000.0 / bpm)), 0, 0);
    TransportUI_EndTempoChange();
    TrackList_SyncTempoSlider(view);
    TrackList_RefreshTempoKeyTimeSig(view);
    return hr;
}

// Deleting keeps the focus at its index, moved back onto the last track past the end.
HRESULT DeleteTracks(TrackViewWnd* view, tKWTRACK* track) {
    if (!g_commandHooks || !g_commandHooks->deleteTracks) return E_NOTIMPL;
    // Read before the deletion, because the index may no longer name a track afterwards.
    const LONG focus = TrackView_GetFocusTrack(view);
    const HRESULT hr = g_commandHooks->deleteTracks(TlPane_Project(view), track);
    const LONG count = TlPane_TrackCount(view);
    if (count > 0) {
        // Cleared first so that no stale index past the end is left while the new focus is set.
        // With five tracks and the focus on 4, deleting that track leaves four, and the clamp
        // gives 3.
        view->focusTrack = -1;
        TrackList_SelectTrack(view, std::clamp<LONG>(focus, 0, count - 1), 0, TRUE);
    } else {
        view->focusTrack = -1;
    }
    // The focus is set again even when the deletion failed; the caller still gets the deletion's
    // own result.
    return hr;
}

// The commands every kind of track shares (MIDI tracks switch mute and solo themselves).
constexpr UINT kMidiFxPaneCommand = 50699;

// Returns 1 for a command it does not know. A missing hook still counts as handled, so the button
// then does nothing and the command goes no further.
HRESULT CommonTrackCommand(TrackViewWnd* view, UINT command, tKWTRACK* track) {
    tKWPROJECT* p = TlPane_Project(view);
    // Ctrl is read at the time of the command and asks for the exclusive form of mute and solo.
    const BOOL exclusive = KeyDown(VK_CONTROL) ? TRUE : FALSE;
    if (command == kMute || command == kMuteButton) {
        if (g_commandHooks && g_commandHooks->toggleTrackMute) g_commandHooks->toggleTrackMute(p, track, exclusive);
        return S_OK;
    }
    if (command == kMidiFxPaneCommand) {
        if (g_commandHooks && g_commandHooks->showMidiFxPane) g_commandHooks->showMidiFxPane(track);
        return S_OK;
    }
    if (command == kSolo || command == kSoloButton) {
        if (g_commandHooks && g_commandHooks->toggleTrackSolo) g_commandHooks->toggleTrackSolo(p, track, exclusive);
        return S_OK;
    }
    return 1;
}

}  // namespace

HRESULT TlPane_SetTrackMute(TrackViewWnd* view, tKWTRACK* track, BOOL on) {
    if (g_commandHooks && g_commandHooks->setTrackMute) g_commandHooks->setTrackMute(TlPane_Project(view), track, on);
    return S_OK;
}

HRESULT TlPane_ToggleTrackSolo(TrackViewWnd* view, tKWTRACK* track) {
    if (g_commandHooks && g_commandHooks->toggleTrackSolo)
        g_commandHooks->toggleTrackSolo(TlPane_Project(view), track, KeyDown(VK_CONTROL) ? TRUE : FALSE);
    return S_OK;
}

// Only the pointer is kept, so the table has to outlive its use here.
void TrackList_InstallCommandHooks(const TrackListCommandHooks* hooks) {
    g_commandHooks = hooks;
}
KW_INSTALL_TABLE("track list commands", g_commandHooks);

const TrackListCommandHooks* TrackList_GetCommandHooks() {
    return g_commandHooks;
}

// E_NOTIMPL here means that nothing was written to the map. SetEntry hands that result on to the
// command handler.
HRESULT TlPane_WriteTempoEntry(TrackViewWnd* view, LONGLONG position, DWORD tempo, LONG key, DWORD timeSig,
                               BOOL withUndo) {
    if (!g_commandHooks || !g_commandHooks->setTempoMapEntry) return E_NOTIMPL;
    return g_commandHooks->setTempoMapEntry(TlPane_Project(view), position, tempo, key, timeSig, withUndo);
}

void TlPane_SetUiChanged(DWORD bits) {
    if (g_commandHooks && g_commandHooks->setUiChanged) g_commandHooks->setUiChanged(bits);
}

// Returns the chosen command, or 0 for a null menu or a menu closed without a choice. The fallback
// path destroys the menu, so a caller must not use the handle again after this call.
UINT TlPane_TrackMenu(TrackViewWnd* view, HMENU menu, POINT screen) {
    if (!menu) return 0;
    if (g_commandHooks && g_commandHooks->trackPopupMenu)
        return g_commandHooks->trackPopupMenu(view->hwnd, menu, &screen, TPM_LEFTALIGN | TPM_RIGHTBUTTON);
    // TPM_RETURNCMD makes the call return the choice instead of posting WM_COMMAND, so the caller
    // has to act on it.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, screen.x, screen.y, 0,
                                            view->hwnd, nullptr));
    DestroyMenu(menu);
    return chosen;
}

void TlPane_ShowFxChain(TrackViewWnd*, tKWTRACK* track, const RECT* screen, BOOL chooser) {
    if (g_commandHooks && g_commandHooks->showFxChain) g_commandHooks->showFxChain(track, screen, chooser);
}

void TlPane_OpenPanner(TrackViewWnd* view, tKWTRACK* track, const RECT* rect) {
    if (g_commandHooks && g_commandHooks->openPanner) g_commandHooks->openPanner(track, view->hwnd, rect);
}

HRESULT TlPane_EditMidiChain(HWND owner, TrackListMidiChainEdit* edit) {
    if (!g_commandHooks || !g_commandHooks->editMidiChain) return E_NOTIMPL;
    return g_commandHooks->editMidiChain(owner, edit);
}

void TlPane_ShowTrackProperties() {
    if (g_commandHooks && g_commandHooks->showTrackProperties) g_commandHooks->showTrackProperties();
}

void TlPane_RefreshPropertyPages(tKWTRACK* track) {
    if (g_commandHooks && g_commandHooks->refreshPropertyPages) g_commandHooks->refreshPropertyPages(track);
}

HRESULT TlPane_ChooseFxParams(TrackViewWnd* view, tKWTRACK* track) {
    if (!g_commandHooks || !g_commandHooks->chooseFxParams || !track) return E_NOTIMPL;
    // The first field behind ownerInfo is read as the frame's window handle, so that structure
    // must keep an HWND at its start. Without a view or owner info the dialog gets a null owner.
    HWND frame = view && view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
    return g_commandHooks->chooseFxParams(frame, track, &track->envelopes, 0);
}

void TlPane_SnapshotFxForUndo() {
    if (g_commandHooks && g_commandHooks->snapshotFxForUndo) g_commandHooks->snapshotFxForUndo();
}

namespace {

// The video row's buttons: the lane goes to its minimum (maximum) height, or back to the height
// it had before when it is there already.
void ToggleVideoLane(TrackViewWnd* view, bool maximise) {
    BOOL atMinimum = FALSE;
    BOOL atMaximum = FALSE;
    LONG minimum = 0;
    LONG remembered = 0;
    LONG maximum = 0;
    VideoTrack_GetLaneLayout(view, &atMinimum, &atMaximum, &minimum, &remembered, &maximum);
    // Only going to the maximum passes TRUE as the last argument; restoring the height and going
    // to the minimum both pass FALSE.
    if (maximise)
        VideoTrack_SetLaneHeight(view, atMaximum ? remembered : maximum, atMaximum ? FALSE : TRUE);
    else
        VideoTrack_SetLaneHeight(view, atMinimum ? remembered : minimum, FALSE);
    TrackView_MarkDirty(view);
}

}  // namespace

// Returns 0 when the command was handled, a failure code when it was tried and failed, and 1 when
// nobody took it. The order of the tests matters: what is matched here never reaches the handlers
// for audio, MIDI or common commands. Commands that need a track fall through to 1 when there is
// none.
LRESULT TrackList_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, LPARAM, tKWTRACK* track) {
    if (!view || !TlPane_Project(view)) return 1;
    HRESULT hr = S_OK;
    if (command >= kColourFirst && command <= kColourRangeLast)
        hr = SetColour(view, track, command);
    else if (command >= kPitchFirst && command <= kPitchLast)
        hr = Transpose(view, float(LONG(command) - LONG(kPitchZero)), FALSE);
    else if (command == kPitchReset)
        hr = Transpose(view, 0.0f, FALSE);
    else if (command == kPitchUp || command == kPitchDown)
        hr = ShiftPitch(view, command);
    else if (command >= kKeyNone && command <= kKeyLast) {
        // 41805 clears the key with 127. The others count up from C: 41806 gives 48 and 41817
        // gives 59.
        hr = SetEntry(view, 0, command == kKeyNone ? kNoKey : kFirstKey + LONG(command - kKeyNone - 1), 0);
        TrackList_RefreshTempoKeyTimeSig(view);
    } else if (command >= kTimeSigFirst && command <= kTimeSigLast)
        hr = SetEntry(view, 0, 0, TempoMap_TimeSigFromCommand(command));
    else if (command == kMatchTempo)
        hr = MatchTempo(view, track);
    else if ((command == kVolumeEnvelope || command == kPanEnvelope) && track) {
        Envelope_ToggleTrackEnvelope(TlPane_Project(view), track, command == kVolumeEnvelope ? KWENV_ID_VOLUME : KWENV_ID_PAN, 0);
        TrackView_Invalidate(view, 0x7FFF);
    } else if (command == kDeleteTrack || command == kDeleteTracks)
        hr = DeleteTracks(view, track);
    else if (command == kVideoMinimize || command == kVideoMaximize)
        ToggleVideoLane(view, command == kVideoMaximize);
    else if (command == kMinimizeButton && track) {
        // Every selected track takes the opposite of the clicked one's state.
        TrackList_MinimizeSelected(view, (track->flags & KWTRACK_FLAG_MINIMIZED) ? FALSE : TRUE);
        // Posted, not sent, so the scroll to the focused track runs after this command has
        // returned.
        if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, kCmdFocusIntoView, 0);
    } else if (track && track->kind == KWTRACK_AUDIO && (hr = HRESULT(TrackList_AudioTrackCommand(view, pane, command, 0, track))) != 1) {
    } else if (track && track->kind == KWTRACK_MIDI && (hr = HRESULT(TrackList_MidiTrackCommand(view, pane, command, 0, track))) != 1) {
    } else if (track && (hr = CommonTrackCommand(view, command, track)) != 1) {
    } else
        return 1;
    // Success codes other than S_OK are folded into 0 here; S_FALSE is 1 and would otherwise read
    // as "not handled".
    return FAILED(hr) ? hr : 0;
}
