// What the project model asks of the track view, the marker bar, the snap grid, the track
// commands, the output code and the FX chain window, which all sit above it: one table the
// upper layers install, with a forwarder per call. Until the subsystem of an entry exists, the
// shell's stand-ins (app/shell/standins/viewstandins.h) fill it in, installed by the program's
// start-up and by the project test environment. An entry nothing installed answers as a program
// without that subsystem would (said at each forwarder). UI thread.
//
// Extending: a new upward call gets an entry here and a forwarder in view_services.cpp. A real
// subsystem replaces a stand-in by installing a table with only its own entries set; the
// entries it leaves null keep what is installed.
#pragma once

#include "app/project/model/modeltypes.h"

struct tKWVIEWSERVICES {
    HRESULT (*makeUniqueFileName)(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                  int size);
    HRESULT (*makeNewTrackFromFile)(tKWPROJECT* project, const char* path, tKWTRACK** out);
    LONGLONG (*getPlaybackOrigin)(tKWPROJECT* project);
    LONGLONG (*findNearestMarker)(tKWPROJECT* project, LONGLONG position);
    LONGLONG (*ceilToGrid)(tKWPROJECT* view, LONG change, LONGLONG tick);
    HRESULT (*replaceTrackMedia)(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, tKWLOOPINFO* loopInfo,
                                 BOOL rename, BOOL withUndo);
    HRESULT (*setTrackType)(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, BOOL withUndo);
    void (*commitFxUndo)();
    BOOL (*getMainLoopRegion)(LONGLONG* start, LONGLONG* length);
    void (*showProject)(tKWPROJECT* project);
    BOOL (*isMainLoopOn)();
};
// Installs the entries of `services` that are set over the ones installed (the table is
// copied); null clears every entry, back to the answers of a program without the views.
void ViewServices_Install(const tKWVIEWSERVICES* services);
// The entries installed so far, for the start-up check.
const tKWVIEWSERVICES* ViewServices_Installed();

// The output code's numbered file names: the text `textId` formatted with n = 1, 2, ... and
// `argument` until folder + name names no file; the full path or the name alone goes to `out`.
// Without the output code: E_NOTIMPL and an empty `out`.
HRESULT RenderAs_MakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                    int size);
// The track view makes a new track from a file as if it had been dropped at the end of the
// track list. Without the track view: E_NOTIMPL and no track.
HRESULT TrkDropFile_MakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out);

// The transport length the main track view derives from the project length; without the
// track view, the project length (0 without a project).
LONGLONG TrackView_GetPlaybackOrigin(tKWPROJECT* project);
// Position of the main track view's marker at or before a position (-1 when none, and
// without the marker bar).
LONGLONG MarkerBar_FindNearestMarker(tKWPROJECT* project, LONGLONG position);

// Rounds a tick up to the grid of the time-signature section that starts at change `change`
// (-1: the section before the first change). Without the snap grid the tick stays.
LONGLONG Snap_CeilToGrid(tKWPROJECT* view, LONG change, LONGLONG tick);

// The shell's track commands (app/shell/trackcmds.h says what they do). The loop information
// record given to either, when there is one, is the caller's hand-over: a record made by
// LoopInfo_Create that the command takes and destroys in any case, success or failure, also
// when nothing is installed; the caller never touches it again. One owner at a time, so a
// media job that made the record cannot free it a second time.
//
// Gives a track another media with a track type, in an undo step with withUndo; with rename
// the track takes the media's file name. Without the track commands: E_NOTIMPL, the track
// unchanged.
HRESULT Cmd_ReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, tKWLOOPINFO* loopInfo,
                              BOOL rename, BOOL withUndo);
// Changes an audio track's handling (0 loop, 1 one-shot, 2 from the media's loop information);
// given loop information replaces the track's when its media are held in memory for the type.
// Without the track commands: E_NOTIMPL, the track unchanged.
HRESULT Cmd_SetTrackType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, BOOL withUndo);

// The FX chain window finishes the plug-in edit it has open, before the undo store drops the
// FX snapshot taken for it. Without the window no edit is ever open.
void FxChain_CommitUndo();

// The main track view's loop region (ticks), which a save keeps with the project. Without the
// track view: FALSE and an empty region.
BOOL TrackView_GetMainLoopRegion(LONGLONG* start, LONGLONG* length);
// Whether loop playback is on in the main track view (FALSE without the track view).
BOOL TrackView_IsMainLoopOn();
// A project became the current one: the main track view shows it from its start, with the
// loop region saved with it. Without the track view nothing is shown.
void TrackView_ShowProject(tKWPROJECT* project);
