// What the project model needs of the application shell, the track view and the track list,
// until those subsystems exist: the track commands, the view's positions and switches, and the
// shell's hooks. The program-wide values are app/base's (appbase.h), the current project the
// model's own (currentproject.h); both come with this header for its includers. The shell and
// view subsystems replace these bodies; the names and meanings stay.
#pragma once

#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/modeltypes.h"

// The output code's numbered file names: the text `textId` formatted with n = 1, 2, ... and
// `argument` until folder + name names no file; the full path or the name alone goes to `out`.
HRESULT RenderAs_MakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                    int size);
// The track view makes a new track from a file as if it had been dropped at the end of the
// track list. Until the track view exists only MIDI files are taken (their track is made in
// the project); other files give E_NOTIMPL.
HRESULT TrkDropFile_MakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out);

// Frame command 51026's switch: when off, new events get event flag bit 16.
extern BOOL Cmd_NewEventSwitchOn;
// Set by the track list's tempo slider while dragging.
extern BOOL TempoSlider_DragActive;
// The last track height, taken by new tracks.
extern LONG TrackList_LastTrackHeight;

// The transport length the main track view derives from the project length.
LONGLONG TrackView_GetPlaybackOrigin(tKWPROJECT* project);
// Position of the main track view's marker at or before a position (-1 when none).
LONGLONG MarkerBar_FindNearestMarker(tKWPROJECT* project, LONGLONG position);

// Rounds a tick up to the grid of the time-signature section that starts at change `change`
// (-1: the section before the first change): the section's tick plus whole grid units. Here
// the view is its project and the grid is the section's measure.
LONGLONG Snap_CeilToGrid(tKWPROJECT* view, LONG change, LONGLONG tick);

// Gives a track another media with a track type (and, when given, the loop head to take),
// as the shell's command does inside an undo transaction; the two values are the caller's.
HRESULT Cmd_ReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, const tKWLOOPINFO* loopInfo,
                              LONG_PTR value1, LONG_PTR value2);
// Changes an audio track's handling (0 loop, 1 one-shot, 2 from the media's loop information)
// as the shell's command does; with loop information the track takes it (head, markers and
// prepared segments, which move out of the record).
HRESULT Cmd_SetTrackType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, LONG_PTR value);

// The status bar's panes are refreshed, and both UI change words delivered at once, also
// while the frame is suspended. The shell installs what does it (App_SetShellHooks); before
// that (and in programs without the shell) there is nothing to refresh or deliver to.
void StatusBar_Refresh();
void App_FlushUiChangesNow();
void App_SetShellHooks(void (*refreshStatusBar)(), void (*flushUiChangesNow)());
// The tick count (timeGetTime) of the frame's last activity; the shell keeps it current.
extern DWORD Frame_LastTimeStamp;

// Opening a file in the external audio editor (an optional region: start and length in 100-ns
// units, -1 for none) or with configured program 1 to 3. The shell's launcher does it; until
// one is installed nothing starts and the result is E_NOTIMPL.
using AppEditorLauncher = HRESULT (*)(const char* file, LONG program, LONGLONG start, LONGLONG length);
void App_SetEditorLauncher(AppEditorLauncher launcher);
HRESULT App_EditInAudioEditor(const char* file, LONGLONG start, LONGLONG length, DWORD flags);
HRESULT App_OpenWithProgram(const char* file, LONG program);
