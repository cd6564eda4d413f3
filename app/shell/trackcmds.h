// The track commands that the track list, the track view and the menus share: mute and solo
// (single and exclusive), duplicate, delete, transpose, a track's type or media change and a tempo map
// entry. Each edits the project on the UI thread as one undo step, the type change under the
// project write lock with the engine suspended around it, and signals the views through the
// change words. Failures of the model go back to the caller, which reports them.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/project/model/view_services.h"

// Mute (2) and solo (1) share one two-bit field: setting one clears the other. A selected
// track carries every other selected track with it.
void Cmd_SetTrackMute(tKWPROJECT* project, tKWTRACK* track, BOOL on);
void Cmd_SetTrackSolo(tKWPROJECT* project, tKWTRACK* track, BOOL on);
// Inverts the track's state; exclusive (Ctrl held): this track gets the new state and every
// other track of the project none.
void Cmd_ToggleTrackMute(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive);
void Cmd_ToggleTrackSolo(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive);
// Duplicates the track, or every selected track when it is selected; each copy goes right
// below its source, which loses its selection.
HRESULT Cmd_DuplicateTracks(tKWPROJECT* project, tKWTRACK* track);
// Deletes the track, or every selected track when it is selected or null. The undo step holds
// exactly the tracks that were removed, also when a removal fails part way.
HRESULT Cmd_DeleteTracks(tKWPROJECT* project, tKWTRACK* track);
// After tracks went (the change broadcast): the view's event selection is rebuilt from what
// remains, a hover over a track that went is recomputed, and the track list's focus and range
// anchor stay on tracks that exist (the last one when theirs went; none without tracks).
void Cmd_OnTracksRemoved(HWND trackView);
// Opens the track's FX chain window on it (brought to the front with `show`); a MIDI track's
// opens with no chain.
struct TrackViewWnd;
void TrackList_OpenTrackFx(TrackViewWnd* view, tKWTRACK* track, BOOL show);
// Sets (or with relative, adds to) the pitch of the track, or of every selected track that may
// be transposed (not beat-mapped, or beat-mapped with its pitch kept).
HRESULT Cmd_TransposeTracks(tKWPROJECT* project, tKWTRACK* track, float pitch, BOOL relative);
// Cmd_SetTrackType and Cmd_ReplaceTrackMedia are the model's forwarders (view_services.h), so
// that the media jobs below the shell reach the same commands; this installs their bodies:
// - the type change: loop (0), one-shot (1) or beat-mapped (2), the engine suspended and the
//   project write-locked around it;
// - the media replacement: the track gets another media of the given type, with rename it
//   takes the media's file name without its extension; a preview stops first, else the engine
//   is suspended around it.
// Given loop information replaces the track's when the media are held in memory for the new
// type; the record is taken and destroyed in any case. A failure leaves no undo step.
void TrackCmds_InstallServices();

struct TempoMapEntry {
    tKWPROJECT* project;
    LONGLONG position;  // ticks
    DWORD tempo;        // microseconds per quarter note, 0 for none
    LONG key;
    DWORD timeSig;
    BOOL withUndo;
};
// Sets the tempo map's change at the position; a tempo outside the usual range (settings
// 10264 and 10265, 70 and 200 BPM) and the map's own is held to 40 to 300 BPM.
HRESULT Cmd_SetTempoMapEntry(const TempoMapEntry* entry);

// The default properties of new tracks, taken from the track through dialog 1003 (the choices
// are remembered): its volume, height and first four track FX, or the built-in defaults. 1.
constexpr DWORD kDefaultsReset = 0x01;
constexpr DWORD kDefaultsVolume = 0x02;
constexpr DWORD kDefaultsPanType = 0x04;
constexpr DWORD kDefaultsHeight = 0x08;
constexpr DWORD kDefaultsTrackFx = 0x10;
LONG Cmd_SetDefaultTrackProperties(tKWTRACK* track);
// Applies the dialog's choices (what OK gives) to the preferences; for tests and the dialog.
void Cmd_ApplyDefaultTrackChoice(const tKWTRACK* track, DWORD choice);

