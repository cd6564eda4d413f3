// The track view's commands: the owner's WM_COMMAND dispatch, the command handler with its
// table, the per-event commands it runs itself (fade curves, pitch, gain, quick fade edges,
// video synchronisation) and the preparation of the track area's context menus. UI thread.
#pragma once

#include "app/trackview/trackview.h"
#include "platform/menu.h"

struct tKWEVENT;

// What the commands reach above the view: the track list and the shell's track commands. The
// shell installs it; a null slot does nothing (the answer of a program without that layer).
struct TrackViewCommandHooks {
    // A track list command for a track (null: the selected ones); 1 when it was none of the
    // list's.
    LRESULT (*trackListCommand)(TrackViewWnd* view, UINT command, tKWTRACK* track);
    void (*selectTrack)(TrackViewWnd* view, LONG index);
    void (*ensureTrackVisible)(TrackViewWnd* view, LONG index);
    // The track's envelope submenu (41650) and its FX automation item (51017); withEnvelope
    // names the send items "... Envelope".
    void (*buildTrackEnvelopeMenu)(TrackViewWnd* view, tKWTRACK* track, HMENU submenu, BOOL withEnvelope);
    void (*attachFxEnvelopeMenu)(TrackViewWnd* view, tKWTRACK* track, HMENU menu);
    HRESULT (*deleteTracks)(tKWPROJECT* project, tKWTRACK* track);
    void (*setTrackMute)(tKWPROJECT* project, tKWTRACK* track, BOOL on);
    void (*setTrackSolo)(tKWPROJECT* project, tKWTRACK* track, BOOL on);
    HRESULT (*duplicateTracks)(tKWPROJECT* project, tKWTRACK* track);
    // A tempo change (microseconds a quarter) at a position in ticks, without its own undo step.
    HRESULT (*setTempo)(tKWPROJECT* project, LONGLONG position, DWORD tempo);
    void (*showProjectProperties)(HWND frame);
    // Every track one size larger (step 1), smaller (-1) or at the default height (0), by a
    // pixel with exact; all tracks minimised (toggle) or restored.
    void (*zoomTrackHeights)(TrackViewWnd* view, LONG step, BOOL exact);
    void (*toggleMinimizeAll)(TrackViewWnd* view, BOOL toggle);
    // An envelope kind inserted on, or removed from, the track (or the selected tracks); the
    // envelope commands sit above the view.
    LONG (*toggleTrackEnvelope)(tKWPROJECT* project, tKWTRACK* track, LONG id, LONG flags);
    // The event properties pane shown (made when missing) for the selected event.
    void (*showEventProperties)(tKWEVENT* event);
    // The shown-envelopes submenu (41450) with its bus and FX bus items for the project.
    void (*initBusMenu)(HMENU submenu, tKWPROJECT* project);
};
void TrackView_InstallCommandHooks(const TrackViewCommandHooks* hooks);
const TrackViewCommandHooks* TrackView_GetCommandHooks();

// Owner slot 1: routes a WM_COMMAND by its id; 0.
LRESULT TrackView_OwnerCommand(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
// Runs a command; context: the hit record of a context menu's moment, or from the owner the
// notification code (trackIndex) and lParam (track); null otherwise. Returns the UI change word A
// after setting its toolbar bit.
DWORD TrackView_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, const TrackViewHit* context);
// Prepares popup `kind` (1 empty area, 2 event, 3 track lane, 4 right drag) of menu 125.
void TrackView_BuildContextMenu(TrackViewWnd* view, TrackViewPane* pane, HMENU menu, int kind);
// 0 without a selected event; else the OR and AND of the selected events' flags, and 1.
int TrackView_GetSelectedEventFlags(TrackViewWnd* view, DWORD* outAny, DWORD* outAll);

// What the commands and the menus both ask of tracks and events: whether an event on the track
// may change pitch, whether the track's events follow the project video, the track's tempo in
// microseconds a quarter, and the position (ticks) a video-linked event must start at.
struct tKWPROJECTVIDEO;
bool TvCmd_CanChangePitch(const tKWTRACK* track);
bool TvCmd_IsVideoLinked(const tKWTRACK* track, const tKWPROJECTVIDEO* video);
DWORD TvCmd_TrackTempoWord(const tKWTRACK* track);
LONGLONG TvCmd_VideoSyncTarget(tKWPROJECT* project, const tKWEVENT* event, const tKWPROJECTVIDEO* video);

// The Chopper sits above the view: the shell installs its "show event" (null: the command does
// nothing).
void TrackView_InstallChopperShowEvent(void (*show)(tKWEVENT* event));
