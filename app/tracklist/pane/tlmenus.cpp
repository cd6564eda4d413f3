// The track list's menus and per-kind commands: the track context menu, the output (bus) menu
// of an audio track, the colour menu, the match-tempo item, the FX button menu, outputs set for
// one track or every selected one, and the in-place rename. Menus are made, shown and destroyed
// in one call. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/busnames.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/menu.h"

namespace {

// The range holds 256 ports (6256 to 6511) and ends right below the first output command, 6512.
// Widening either range would make one number mean both a port and an output.
constexpr UINT kMnCmdMidiPortFirst = 6256;
constexpr UINT kMnCmdMidiPortLast = 6511;
constexpr UINT kMnCmdMidiOutputButton = 224;
constexpr UINT kMnCmdInsertSynth = 50880;
constexpr UINT kMnCmdMidiPrefs = 43254;
constexpr UINT kMnCmdOutputFirst = 6512;  // + 0 the master, + n bus n
constexpr UINT kMnCmdOutputLast = 6767;
constexpr UINT kMnCmdColourFirst = 7027;
constexpr LONG kMnColours = 8;
constexpr UINT kMnCmdName = 70;
constexpr UINT kMnCmdRename = 41159;
constexpr UINT kMnCmdOutputButton = 200;
constexpr UINT kMnCmdFxButton = 202;
constexpr UINT kMnCmdPanner = 203;
constexpr UINT kMnCmdMute = 41153;
constexpr UINT kMnCmdMuteButton = 197;
constexpr UINT kMnCmdSolo = 41154;
constexpr UINT kMnCmdSoloButton = 198;
constexpr UINT kMnCmdAudioPrefs = 43255;
constexpr UINT kMnCmdPasteTrack = 41169;
constexpr UINT kMnCmdMatchTempo = 50669;
constexpr UINT kMnCmdPitchUpItem = 50666;
constexpr UINT kMnCmdPitchDownItem = 50667;
constexpr UINT kMnCmdPitchResetItem = 50668;
constexpr UINT kMnCmdTrackProperties = 41151;
constexpr UINT kMnCmdColourMenu = 51018;
constexpr UINT kMnCmdDeleteTrackItem = 41152;
constexpr int kMnPasteKindTracks = 51;
constexpr UINT kMnCmdFxSendEnvFirst = 41675;
constexpr UINT kMnCmdFxSendEnvLast = 41706;
constexpr UINT kMnCmdBusSendEnvFirst = 41750;
constexpr UINT kMnCmdBusSendEnvLast = 41775;
// Subtracted from a parameter command to get the value handed to Envelope_SetFxSelection: 50881
// gives 128 and 51000 gives 247.
constexpr UINT kMnCmdFxParamBase = 50753;
constexpr UINT kMnCmdFxParamFirst = 50881;
constexpr UINT kMnCmdFxParamLast = 51000;
constexpr UINT kMnCmdShowAllFx = 51001;
constexpr UINT kMnCmdHideAllFx = 51002;
constexpr UINT kMnCmdPrevFxEnv = 51013;
constexpr UINT kMnCmdNextFxEnv = 51014;
constexpr UINT kMnCmdFxChooser = 51010;
constexpr UINT kMnCmdVolumeEnv = 41650;
constexpr UINT kMnCmdPanEnv = 41651;
constexpr UINT kMnCmdFxAutomationMenu = 51017;
constexpr LONG kMnUndoTrackName = 22;
constexpr LONG kMnUndoOutput = 86;
constexpr LONG kMnUndoFxBypass = 868;
constexpr LONG kMnUndoFxChain = 865;
constexpr DWORD kMnChangeTrackFx = 0x1000000;
constexpr DWORD kMnChangeTrackLook = 0x4000000;
constexpr DWORD kMnChangeTrackLayout = 0x2000000;
constexpr int kMnRenameChars = 1024;
constexpr int kMnRenameFont = 100;

// The position in this table is the colour index: entry i gets command 7027 + i, and the check
// mark is placed at 7027 + TrackList_ColourIndex. Reordering the names without that function would
// check the wrong colour.
const char* const kMnColourNames[kMnColours] = {"&Blue", "&Red", "&Teal", "&Purple", "&Green", "&Olive", "&Orange", "&Grey"};

bool IsSelected(const tKWTRACK* t) {
    return (t->flags & KWTRACK_FLAG_SELECTED) != 0;
}

// Only marks the area for a later paint, without erasing the background; a view that has no window
// yet is skipped.
void MnInvalidate(TrackViewWnd* view, const RECT& r) {
    if (view->hwnd) InvalidateRect(view->hwnd, &r, FALSE);
}

// The header of a track in the list (null when not laid out).
TrackHeader* MnHeader(TrackViewWnd* view, tKWTRACK* track) {
    return TrackList_GetHeader(view, TlPane_IndexOf(view, track));
}

// Gives the lower left corner of a header rectangle in screen coordinates, which is where the
// button menus drop down. The rectangle is in client coordinates of the view.
POINT MnBelow(TrackViewWnd* view, const RECT& r) {
    POINT at{r.left, r.bottom};
    if (view->hwnd) ClientToScreen(view->hwnd, &at);
    return at;
}

// Every track a command for `track` applies to: the selection when the track is selected.
template <typename Fn>
void ForTargets(TrackViewWnd* view, tKWTRACK* track, Fn fn) {
    // Decided once, before the first call of fn. With tracks 2 and 4 selected, a command on track
    // 4 reaches 2 and 4, while a command on track 3 reaches only 3. The count is also read once,
    // so fn must not add or remove tracks.
    const bool all = IsSelected(track);
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (t == track || (all && IsSelected(t))) fn(t);
    }
}

// Outputs 6512.. for the track, or every selected track whose output differs, as one step.
HRESULT MnSetOutputs(TrackViewWnd* view, tKWTRACK* track, LONG output) {
    tKWPROJECT* p = TlPane_Project(view);
    // If the undo step cannot be opened, no track is touched. Once it is open, the code must reach
    // Undo_End, so the loop below has no way out of the function.
    HRESULT hr = Undo_Begin(p, kMnUndoOutput, nullptr);
    if (FAILED(hr)) return hr;
    bool changed = false;
    ForTargets(view, track, [&](tKWTRACK* t) {
        if (t->kind != KWTRACK_AUDIO || t->outputBus == output) return;
        // Saved before the output is written, because a copy taken afterwards would hold the new
        // bus and undo would restore nothing.
        Undo_SaveTrack(p, t, KWUNDO_TRACKAUDIO, FALSE);
        TrackList_SetTrackOutput(view, t, output);
        changed = true;
    });
    // A command that changes no track, such as choosing the output already set, closes the step
    // without marking it as changed.
    if (changed) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    return S_OK;
}

HRESULT MnOutputMenu(TrackViewWnd* view, tKWTRACK* track) {
    TrackListState* s = TrackList_State(view);
    TrackHeader* h = MnHeader(view, track);
    HMENU menu = TrackList_BusMenu(track);
    // The menu is built before the state and header are checked, so this way out has to destroy
    // it: it is never handed to TlPane_TrackMenu.
    if (!s || !h || !menu) {
        if (menu) DestroyMenu(menu);
        return S_OK;
    }
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kMnCmdAudioPrefs, "Audio Device &Preferences...");
    // The flag is up exactly while the menu is open, and the button is invalidated at both changes
    // so that it can be redrawn. It is cleared before the chosen command runs.
    h->flags |= KWTH_OUTPUTMENUOPEN;
    MnInvalidate(view, h->output);
    const UINT chosen = TlPane_TrackMenu(view, menu, MnBelow(view, h->output));
    h->flags &= ~KWTH_OUTPUTMENUOPEN;
    MnInvalidate(view, h->output);
    // Zero means nothing was chosen. A choice goes through TrackList_OnCommand instead of setting
    // the bus here, so the preferences item and the bus items take the same way.
    return chosen ? HRESULT(TrackList_OnCommand(view, nullptr, chosen, 0, track)) : S_OK;
}

HRESULT MnFxChain(TrackViewWnd* view, tKWTRACK* track) {
    TrackListState* s = TrackList_State(view);
    TrackHeader* h = MnHeader(view, track);
    if (!s || !h) return S_OK;
    RECT screen = h->fx;
    // Counts the rectangle as two points, so both corners move from client to screen coordinates
    // in one call; the null target stands for the screen.
    if (view->hwnd) MapWindowPoints(view->hwnd, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    h->flags |= KWTH_FXBUTTONPRESSED;
    MnInvalidate(view, h->fx);
    TlPane_ShowFxChain(view, track, &screen, FALSE);
    h->flags &= ~KWTH_FXBUTTONPRESSED;
    MnInvalidate(view, h->fx);
    Project_SetChanged(TlPane_Project(view), kMnChangeTrackLayout);
    return S_OK;
}

// What the audio and MIDI headers share: rename and the FX chain window.
HRESULT MnCommonKindCommand(TrackViewWnd* view, UINT command, tKWTRACK* track, bool* handled) {
    *handled = true;
    // The result alone cannot tell a finished command from a foreign one, since both give S_OK;
    // callers must look at handled. A rename for a track without a header still counts as handled
    // and does nothing.
    if (command == kMnCmdName || command == kMnCmdRename) {
        TrackHeader* h = MnHeader(view, track);
        if (h) TrackList_RenameTrack(view, track, &h->name);
        return S_OK;
    }
    if (command == kMnCmdFxButton) return MnFxChain(view, track);
    *handled = false;
    return S_OK;
}

// Puts all effects of the track into one undo step. Each effect is saved just before its own
// bypass state is written, and a track without a list runs the loop zero times. If the step cannot
// be opened, no effect changes.
void MnSetFxBypass(tKWPROJECT* p, tKWTRACK* track, BOOL bypass) {
    FxChain_CommitUndo();
    if (FAILED(Undo_Begin(p, kMnUndoFxBypass, nullptr))) return;
    const LONG count = track->fxList ? track->fxList->nItems : 0;
    for (LONG i = 0; i < count; ++i) {
        Undo_SaveTrackFx(p, track, i, KWUNDO_TRACKFX);
        Track_SetFxBypass(track, i, bypass);
    }
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
}

// The transport is suspended for the whole removal. The resume stands outside the success branch,
// so playback handling is restored even when the undo step cannot be opened and nothing is
// deleted.
void MnDeleteAllFx(tKWPROJECT* p, tKWTRACK* track) {
    Transport_Suspend();
    FxChain_CommitUndo();
    if (SUCCEEDED(Undo_Begin(p, kMnUndoFxChain, nullptr))) {
        // Envelopes and effect list are both saved before the release, which is the last moment
        // the effects are still on the track.
        Undo_SaveTrack(p, track, KWUNDO_TRACKENVELOPES, FALSE);
        Undo_SaveTrack(p, track, KWUNDO_TRACKFXLIST, FALSE);
        Track_ReleaseAllFx(track);
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
    Transport_Resume(0);
}

// The MIDI object comes with a reference that must be given back, so the port is copied out before
// the release. Without an object the result is -1, which matches no port command, as those start
// at 0.
LONG MnMidiPort(const tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return -1;
    const LONG port = o->port;
    o->ops->release(o);
    return port;
}

// Ports 6256.. for the track, or every selected MIDI track whose port differs, as one step.
HRESULT MnSetMidiPorts(TrackViewWnd* view, tKWTRACK* track, LONG port) {
    // Works like MnSetOutputs and shares its undo label, but takes only MIDI tracks and saves them
    // with KWUNDO_TRACK. Command 6258 arrives here as port 2.
    tKWPROJECT* p = TlPane_Project(view);
    HRESULT hr = Undo_Begin(p, kMnUndoOutput, nullptr);
    if (FAILED(hr)) return hr;
    bool changed = false;
    ForTargets(view, track, [&](tKWTRACK* t) {
        if (t->kind != KWTRACK_MIDI || MnMidiPort(t) == port) return;
        Undo_SaveTrack(p, t, KWUNDO_TRACK, FALSE);
        TrackList_SetMidiOutput(view, t, port);
        changed = true;
    });
    if (changed) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    // Sent after the undo step is closed, and also when every target already had the port.
    Project_SetChanged(p, kMnChangeTrackLook);
    return S_OK;
}

// The send envelopes and the effect-parameter envelope selection of an audio track; false
// when the command is none of them.
bool MnEnvelopeCommand(TrackViewWnd* view, UINT command, tKWTRACK* track) {
    EnvelopeSet* set = &track->envelopes;
    // Three ranges are turned into plain numbers by subtraction: 41675 to 41706 become 65 to 96,
    // 41750 to 41775 become 4 to 29, and the parameter commands become 128 to 247. The selection
    // value -1 stands for showing all effect envelopes and -2 for hiding all, so neither can
    // collide with a parameter number.
    if (command >= kMnCmdFxSendEnvFirst && command <= kMnCmdFxSendEnvLast)
        Envelope_ToggleTrackEnvelope(TlPane_Project(view), track, LONG(command - 41610), 0);
    else if (command >= kMnCmdBusSendEnvFirst && command <= kMnCmdBusSendEnvLast)
        Envelope_ToggleTrackEnvelope(TlPane_Project(view), track, LONG(command - 41746), 0);
    else if (command >= kMnCmdFxParamFirst && command <= kMnCmdFxParamLast)
        Envelope_SetFxSelection(set, LONG(command - kMnCmdFxParamBase));
    else if (command == kMnCmdShowAllFx || command == kMnCmdHideAllFx)
        Envelope_SetFxSelection(set, command == kMnCmdShowAllFx ? -1 : -2);
    else if (command == kMnCmdNextFxEnv || command == kMnCmdPrevFxEnv)
        Envelope_SelectNextFxEnvelope(set, command == kMnCmdNextFxEnv ? TRUE : FALSE);
    else if (command == kMnCmdFxChooser)
        TlPane_ChooseFxParams(view, track);
    else
        return false;
    // Reached by every command matched above; a foreign command has already returned false and
    // causes no repaint.
    TrackView_Invalidate(view, 0x7FFF);
    return true;
}

}  // namespace

// Builds the port menu in two groups, hardware devices first and soft synths second. Each command
// number carries the port index and not the place in the menu, so the grouping does not affect
// which port is set. Without a current project the menu comes back empty, and the caller owns
// whatever is returned.
HMENU TrackList_MidiOutputMenu(tKWTRACK* track, LONG) {
    tKWPROJECT* p = Project_GetCurrent();
    HMENU menu = CreatePopupMenu();
    if (!menu || !p) return menu;
    // Capped at 256 so that the last entry is still 6511. One more would become 6512, which is the
    // command for the master output.
    const LONG ports = std::min<LONG>(ProjMixer_GetNumMidiOuts(p), LONG(kMnCmdMidiPortLast - kMnCmdMidiPortFirst) + 1);
    // Which ports drive a soft synth, and whose.
    std::vector<LONG> synthOf(size_t(std::max<LONG>(ports, 0)), -1);
    // Turns the lookup round, from synth to port into port to synth. Synths without a port, or
    // with one beyond the cap, are left out; if two report the same port, the later one is kept.
    for (LONG n = 0; n < ProjMixer_GetNumSynthBuses(p); ++n) {
        const LONG at = ProjMixer_FindSynthMidiOutIndex(p, n);
        if (at >= 0 && at < ports) synthOf[size_t(at)] = n;
    }
    // With four ports of which port 1 drives the first synth, the first pass lists Device 1, 2 and
    // 3 with commands 6256, 6258 and 6259. The second lists Soft Synth 1 with 6257. Devices are
    // numbered by a running count, synths by their bus index plus one.
    for (int pass = 0; pass < 2; ++pass) {
        LONG device = 0;
        for (LONG i = 0; i < ports; ++i) {
            const bool synth = synthOf[size_t(i)] >= 0;
            if (synth != (pass == 1)) continue;
            char name[128] = {}, text[192];
            if (synth) {
                TrackList_GetBusDisplayName(ProjMixer_GetSynthBus(p, synthOf[size_t(i)]), name, sizeof name);
                std::snprintf(text, sizeof text, "Soft Synth &%ld  (%s)", long(synthOf[size_t(i)] + 1), name);
            } else {
                if (IKWMIDIMixerOut* out = ProjMixer_GetMidiOut(p, i)) out->GetName(name, sizeof name);
                // Guarantees an end to the string even if GetName fills the whole buffer; a port
                // without an output object keeps the empty name.
                name[sizeof name - 1] = 0;
                std::snprintf(text, sizeof text, "Device &%ld  (%s)", long(++device), name);
            }
            AppendMenuA(menu, MF_STRING, kMnCmdMidiPortFirst + UINT(i), text);
        }
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    }
    AppendMenuA(menu, MF_STRING, kMnCmdInsertSynth, "Insert Soft Synth...");
    AppendMenuA(menu, MF_STRING, kMnCmdMidiPrefs, "External MIDI Device &Preferences...");
    const LONG current = MnMidiPort(track);
    // First, last and checked item are the same command, so just that entry gets the radio mark. A
    // track without a MIDI object reads as port -1 and leaves the menu unmarked.
    if (current >= 0 && current < ports)
        CheckMenuRadioItem(menu, kMnCmdMidiPortFirst + UINT(current), kMnCmdMidiPortFirst + UINT(current),
                           kMnCmdMidiPortFirst + UINT(current), MF_BYCOMMAND);
    return menu;
}

// Changes the port and brings the header into line with it. It opens no undo step, so a caller
// that wants one must save the track first, as MnSetMidiPorts does. A track without a MIDI object
// is left as it is.
void TrackList_SetMidiOutput(TrackViewWnd* view, tKWTRACK* track, LONG port) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(track);
    if (!o) return;
    o->ops->setOutputPort(o, port);
    o->ops->release(o);
    // The channel modes belong to the old port: the fader goes back to volume.
    TrackList_SetMidiFaderMode(view, track, 0);
    // Set after the fader mode, since the range has to suit the mode now in force. The layout then
    // follows, and the header is fetched after it so that the repainted rectangles are the new
    // ones.
    TrackList_SetFaderRange(view, track);
    const LONG index = TlPane_IndexOf(view, track);
    TrackList_LayoutHeader(view, track, index);
    if (TrackHeader* h = TrackList_GetHeader(view, index)) {
        RECT all = h->icon;
        // One rectangle spanning the icon and the fader covers whatever lies between them as well.
        UnionRect(&all, &all, &h->fader);
        MnInvalidate(view, all);
    }
}

// Builds the output menu so that command minus 6512 is the value stored in outputBus. The caller
// owns the menu; without a project it is empty.
HMENU TrackList_BusMenu(tKWTRACK* track) {
    tKWPROJECT* p = Project_GetCurrent();
    HMENU menu = CreatePopupMenu();
    if (!menu || !p) return menu;
    const LONG buses = ProjMixer_GetNumBuses(p);
    // The loop includes the bus count itself because entry 0 is the master. With two buses, 6512
    // is the master, 6513 is Bus A from ProjMixer_GetBus index 0, and 6514 is Bus B from index 1.
    for (LONG n = 0; n <= buses && n <= LONG(kMnCmdOutputLast - kMnCmdOutputFirst); ++n) {
        char name[128] = {}, text[160];
        TrackList_GetBusDisplayName(n == 0 ? ProjMixer_GetMasterBus(p) : ProjMixer_GetBus(p, n - 1), name, sizeof name);
        if (n == 0)
            std::snprintf(text, sizeof text, "Master (%s)", name);
        else
            std::snprintf(text, sizeof text, "Bus &%c  (%s)", char('A' + n - 1), name);
        AppendMenuA(menu, MF_STRING, kMnCmdOutputFirst + UINT(n), text);
    }
    // The track may be null, and its bus may lie outside the mixer's present range; either way no
    // entry is marked.
    if (track && track->outputBus >= 0 && track->outputBus <= buses)
        CheckMenuRadioItem(menu, kMnCmdOutputFirst + UINT(track->outputBus), kMnCmdOutputFirst + UINT(track->outputBus),
                           kMnCmdOutputFirst + UINT(track->outputBus), MF_BYCOMMAND);
    return menu;
}

// Accepts a null track, for which no colour is marked. The caller owns the menu until it is
// attached to another one.
HMENU TrackList_TrackColorMenu(TrackViewWnd*, TrackViewPane*, tKWTRACK* track) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (LONG i = 0; i < kMnColours; ++i) AppendMenuA(menu, MF_STRING, kMnCmdColourFirst + UINT(i), kMnColourNames[i]);
    if (track) {
        const UINT current = kMnCmdColourFirst + UINT(TrackList_ColourIndex(track));
        CheckMenuRadioItem(menu, current, current, current, MF_BYCOMMAND);
    }
    return menu;
}

// Appends the tempo to the text already in the menu, so it must run once per freshly loaded menu;
// a second run would append a second tempo.
void TrackList_SetMatchTempoItem(HMENU menu, tKWTRACK* track) {
    if (!menu || !track) return;
    // A one-shot has no tempo to match.
    if (track->trackType == KWTRACKTYPE_ONESHOT) {
        DeleteMenu(menu, kMnCmdMatchTempo, MF_BYCOMMAND);
        return;
    }
    char text[160] = {};
    // Reading at most 128 bytes keeps 32 free for the suffix; " (120.000 BPM)" needs 14
    // characters. A result of zero means the menu has no such item, and nothing is changed.
    if (GetMenuStringA(menu, kMnCmdMatchTempo, text, sizeof text - 32, MF_BYCOMMAND) <= 0) return;
    const size_t used = std::strlen(text);
    if (Track_IsTempoKnown(track))
        std::snprintf(text + used, sizeof text - used, " (%.3f BPM)", Track_GetTempo(track));
    else
        std::snprintf(text + used, sizeof text - used, " (%s)", "?????");
    // Replacing the item without a state flag leaves it enabled, so the greying below has to come
    // after this call.
    ModifyMenuA(menu, kMnCmdMatchTempo, MF_BYCOMMAND | MF_STRING, kMnCmdMatchTempo, text);
    // Nothing to match while the tempo is unknown.
    if (!Track_IsTempoKnown(track)) EnableMenuItem(menu, kMnCmdMatchTempo, MF_BYCOMMAND | MF_GRAYED);
}

// Moves one track to another bus. The mixer is flushed before and after, and the field itself is
// written under the project lock. Undo is the caller's task: the old bus is gone after this.
void TrackList_SetTrackOutput(TrackViewWnd* view, tKWTRACK* track, LONG output) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track) return;
    // Worked out while the old bus is still stored. Going from 0 to 3 or from 3 to 0 counts, going
    // from 2 to 3 does not.
    const bool toOrFromMaster = (track->outputBus == 0) != (output == 0);
    Mixer_FlushBus(DWORD(-1), 0, 0);
    Project_Lock(p, 1);
    track->outputBus = output;
    Project_Unlock(p, 1);
    Mixer_FlushBus(DWORD(-1), 0, 0);
    if (TrackHeader* h = MnHeader(view, track)) MnInvalidate(view, h->output);
    // A surround track's pan control exists only while it plays into the master.
    TrackListState* s = TrackList_State(view);
    // Only requests the new layout through the flag; no header is laid out in this call.
    if (s && toOrFromMaster && ProjMixer_GetMixerType(p) == KWMIXER_SURROUND) s->flags |= KWTL_RELAYOUT;
}

BOOL TrackList_CanPasteTracks(TrackViewWnd* view) {
    int kind = 0;
    return TvEdit_CanPaste(view, &kind) && kind == kMnPasteKindTracks ? TRUE : FALSE;
}

// Does nothing unless exactly one track is selected and it has effects. It then sends the FX
// button's command, so the window opens the same way as from the header.
void TrackList_ShowFxOfSelectedTrack(TrackViewWnd* view) {
    BOOL several = FALSE;
    tKWTRACK* track = TrackView_GetSingleSelectedTrack(view, &several);
    if (!track || several || !Track_HasFx(track)) return;
    TrackList_OnCommand(view, nullptr, kMnCmdFxButton, 0, track);
}

HRESULT TrackList_RenameTrack(TrackViewWnd* view, tKWTRACK* track, const RECT* nameRect) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track || !nameRect) return S_OK;
    const SIZE* font = KwGetUIFontSize(kMnRenameFont);
    RECT box = *nameRect;
    // A narrow name field is widened for editing to at least 20 font widths, which is 140 pixels
    // when the font size is unavailable and 7 is used.
    box.right = std::max<LONG>(box.right, box.left + 20 * (font ? font->cx : 7));
    static char text[kMnRenameChars + 1];
    // A track without a name is edited as an empty string. The static buffer is shared by all
    // calls, so renames must not overlap.
    std::snprintf(text, sizeof text, "%s", track->name ? track->name : "");
    const bool hadName = track->name && track->name[0];
    // Zero from the editor means the text was accepted. A named track is changed by any different
    // text, including an empty one; an unnamed track only by text that is not empty.
    if (TrackView_EditTextInPlace(view, UINT(-1), &box, kMnRenameFont, text, sizeof text) == 0 &&
        ((hadName && std::strcmp(text, track->name) != 0) || (!hadName && text[0]))) {
        HRESULT hr = Undo_Begin(p, kMnUndoTrackName, nullptr);
        if (FAILED(hr)) return hr;
        Undo_SaveTrack(p, track, KWUNDO_TRACKHEADER, FALSE);
        hr = Track_SetName(p, track, text);
        // Only a successful rename marks the step as changed; a failed one passes TRUE to Undo_End
        // and hands the error back.
        if (SUCCEEDED(hr)) Undo_SetChanged(p);
        Undo_End(p, FAILED(hr));
        return hr;
    }
    // Reached when the edit was abandoned or left the name as it was. The name field is repainted
    // with a margin of 2 pixels.
    RECT area = *nameRect;
    InflateRect(&area, 2, 2);
    MnInvalidate(view, area);
    return S_OK;
}

// Tries the output range first, then envelopes, the shared commands and the two header buttons. A
// result of 1 means the command is not one of these or there is no track. Command 6514 sets output
// 2, which is Bus B.
LRESULT TrackList_AudioTrackCommand(TrackViewWnd* view, TrackViewPane*, UINT command, LPARAM, tKWTRACK* track) {
    if (!track) return 1;
    if (command >= kMnCmdOutputFirst && command <= kMnCmdOutputLast)
        return MnSetOutputs(view, track, LONG(command - kMnCmdOutputFirst));
    if (MnEnvelopeCommand(view, command, track)) return 0;
    bool handled = false;
    const HRESULT hr = MnCommonKindCommand(view, command, track, &handled);
    if (handled) return hr;
    if (command == kMnCmdOutputButton) return MnOutputMenu(view, track);
    if (command == kMnCmdPanner) {
        TrackHeader* h = MnHeader(view, track);
        if (h) TlPane_OpenPanner(view, track, &h->pan);
        return 0;
    }
    return 1;
}

// The MIDI counterpart of TrackList_AudioTrackCommand, with the same meaning of 1. The port range
// is tested before the button commands.
LRESULT TrackList_MidiTrackCommand(TrackViewWnd* view, TrackViewPane*, UINT command, LPARAM, tKWTRACK* track) {
    if (!track) return 1;
    if (command >= kMnCmdMidiPortFirst && command <= kMnCmdMidiPortLast)
        return MnSetMidiPorts(view, track, LONG(command - kMnCmdMidiPortFirst));
    if (command == kMnCmdMidiOutputButton) {
        TrackHeader* h = MnHeader(view, track);
        HMENU menu = TrackList_MidiOutputMenu(track, 0);
        if (!h || !menu) {
            if (menu) DestroyMenu(menu);
            return 0;
        }
        h->flags |= KWTH_OUTPUTMENUOPEN;
        MnInvalidate(view, h->output);
        const UINT chosen = TlPane_TrackMenu(view, menu, MnBelow(view, h->output));
        h->flags &= ~KWTH_OUTPUTMENUOPEN;
        MnInvalidate(view, h->output);
        if (chosen) TrackList_OnCommand(view, nullptr, chosen, 0, track);
        // Runs after a dismissed menu too, not just after a choice.
        TrackView_Invalidate(view, 0x1000);
        return 0;
    }
    bool handled = false;
    const HRESULT hr = MnCommonKindCommand(view, command, track, &handled);
    if (handled) return hr;
    // The menu command and the header button both toggle: the new state is the opposite of the
    // track's own mute flag.
    if (command == kMnCmdMute || command == kMnCmdMuteButton)
        return TlPane_SetTrackMute(view, track, (track->flags & KWTRACK_FLAG_MUTE) ? FALSE : TRUE);
    if (command == kMnCmdSolo || command == kMnCmdSoloButton) return TlPane_ToggleTrackSolo(view, track);
    return 1;
}

// Returns the chosen command, or 0 when nothing was chosen or no menu could be made. The choice
// has already been carried out by then, so the caller need not run it.
UINT TrackList_FxButtonMenu(TrackViewWnd* view, int x, int y, tKWTRACK* track) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track) return 0;
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    const UINT none = Track_HasFx(track) ? 0u : MF_GRAYED;
    AppendMenuA(menu, MF_STRING | none, 42931, "&Bypass All");
    AppendMenuA(menu, MF_STRING | none, 42932, "&Enable All");
    AppendMenuA(menu, MF_STRING | none, 42933, "&Delete All");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 42938, "Plug-In &Chooser...");
    const UINT chosen = TlPane_TrackMenu(view, menu, POINT{x, y});
    switch (chosen) {
        case 42931:
        case 42932:
        case 42933:
            // Effects are checked again after the menu closes. The kind is checked only here, so
            // on a track that is not audio these three commands do nothing, although the number is
            // still returned.
            if (!Track_HasFx(track) || track->kind != KWTRACK_AUDIO) break;
            if (chosen == 42933)
                MnDeleteAllFx(p, track);
            else
                MnSetFxBypass(p, track, chosen == 42931 ? TRUE : FALSE);
            TlPane_SnapshotFxForUndo();
            Project_SetChanged(p, kMnChangeTrackFx);
            break;
        case 42938: {
            TrackHeader* h = MnHeader(view, track);
            if (!h) break;
            RECT screen = h->fx;
            if (view->hwnd) MapWindowPoints(view->hwnd, nullptr, reinterpret_cast<POINT*>(&screen), 2);
            // Passes TRUE as the last argument where the FX button passes FALSE; that is the only
            // difference in the call.
            TlPane_ShowFxChain(view, track, &screen, TRUE);
            Project_SetChanged(p, kMnChangeTrackLayout);
            break;
        }
        default: break;
    }
    return chosen;
}

// Adapts a freshly loaded menu to the track. The paste item is settled first because it applies
// without a track too; everything after the null check needs one.
void TrackList_InitContextMenu(TrackListMenuContext* c) {
    if (!c || !c->menu) return;
    tKWTRACK* track = c->track;
    if (!TrackList_CanPasteTracks(c->view)) EnableMenuItem(c->menu, kMnCmdPasteTrack, MF_BYCOMMAND | MF_GRAYED);
    if (c->pasteKind) *c->pasteKind = TrackList_CanPasteTracks(c->view) ? kMnPasteKindTracks : 0;
    if (!track) return;
    TrackHeader* h = MnHeader(c->view, track);
    // Renaming happens inside the name rectangle, so a header that is missing or has no width
    // there leaves nowhere to edit.
    if (!h || h->name.right <= h->name.left) EnableMenuItem(c->menu, kMnCmdRename, MF_BYCOMMAND | MF_GRAYED);
    if (track->kind == KWTRACK_AUDIO) {
        // The submenu is found through its Volume item, so that item must be in the loaded menu
        // for the envelope list to be built.
        if (HMENU envelopes = KwGetSubmenuByID(c->menu, kMnCmdVolumeEnv, nullptr))
            TrackList_BuildTrackEnvelopeMenu(c->view, track, envelopes, FALSE);
        TrackList_AttachFxEnvelopeMenu(c->view, track, c->menu);
    } else {
        const UINT envelopeItems[] = {kMnCmdVolumeEnv, kMnCmdPanEnv, kMnCmdFxAutomationMenu};
        KwCullMenu(c->menu, envelopeItems, 3, TRUE);
    }
    TrackList_SetMatchTempoItem(c->menu, track);
    // Pitch commands are greyed for a beatmapped track unless it preserves pitch; other track
    // types keep them.
    if (track->trackType == KWTRACKTYPE_BEATMAPPED && !(track->flags & KWTRACK_FLAG_PRESERVEPITCH))
        for (UINT id : {kMnCmdPitchUpItem, kMnCmdPitchDownItem, kMnCmdPitchResetItem})
            EnableMenuItem(c->menu, id, MF_BYCOMMAND | MF_GRAYED);
    if (HMENU colours = TrackList_TrackColorMenu(c->view, c->pane, track)) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_SUBMENU;
        info.hSubMenu = colours;
        // Once attached, the colour menu belongs to the context menu and is destroyed with it. If
        // the item is not there, it still belongs to this function and has to be destroyed here.
        if (!SetMenuItemInfoA(c->menu, kMnCmdColourMenu, FALSE, &info)) DestroyMenu(colours);
    }
    SetMenuDefaultItem(c->menu, kMnCmdTrackProperties, FALSE);
}

// The track context menu: the track's commands, or the list's without a track.
HMENU TrackList_LoadContextMenu(tKWTRACK* track) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    if (track) {
        AppendMenuA(menu, MF_STRING, kMnCmdTrackProperties, "Track &Properties...");
        AppendMenuA(menu, MF_STRING, kMnCmdRename, "&Rename");
        HMENU colour = CreatePopupMenu();
        if (colour) AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(colour), "Co&lor");
        // A popup item is appended with its submenu handle in place of a command number. The
        // number is therefore set afterwards, by position on the last item, so that
        // TrackList_InitContextMenu can find the colour item by command.
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID;
        info.wID = kMnCmdColourMenu;
        if (colour) SetMenuItemInfoA(menu, UINT(GetMenuItemCount(menu) - 1), TRUE, &info);
        if (HMENU envelopes = CreatePopupMenu()) {
            AppendMenuA(envelopes, MF_STRING, kMnCmdVolumeEnv, "&Volume");
            AppendMenuA(envelopes, MF_STRING, kMnCmdPanEnv, "&Pan");
            AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(envelopes), "&Envelopes");
        }
        AppendMenuA(menu, MF_STRING, kMnCmdFxAutomationMenu, "FX A&utomation");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, kMnCmdPitchUpItem, "Pitch &Up");
        AppendMenuA(menu, MF_STRING, kMnCmdPitchDownItem, "Pitch &Down");
        AppendMenuA(menu, MF_STRING, kMnCmdPitchResetItem, "Reset P&itch");
        AppendMenuA(menu, MF_STRING, kMnCmdMatchTempo, "&Match Tempo");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, kMnCmdDeleteTrackItem, "De&lete Track");
    }
    // Added with or without a track; without one it is the menu's only item.
    AppendMenuA(menu, MF_STRING, kMnCmdPasteTrack, "&Paste Track");
    return menu;
}

void TrackList_TrackContextMenu(TrackViewWnd* view, TrackViewPane* pane, tKWTRACK* track, POINT screen) {
    HMENU menu = TrackList_LoadContextMenu(track);
    if (!menu) return;
    int pasteKind = 0;
    // The context points at the local pasteKind, so it is valid only during this call.
    TrackListMenuContext context{view, pane, menu, &pasteKind, track};
    TrackList_InitContextMenu(&context);
    if (view->hwnd) InvalidateRect(view->hwnd, nullptr, FALSE);
    const UINT chosen = TlPane_TrackMenu(view, menu, screen);
    // The track may be null here, as it is when the menu was opened for the list itself.
    if (chosen) TrackList_OnCommand(view, pane, chosen, 0, track);
}
