// What the project model needs of the application shell, the track view, the track list and
// the current-project document, until those subsystems exist: the two UI change words, the
// preference values read as new-project and new-track defaults, the UI thread, the program's
// texts and temporary folder, and which project is current. The shell, view and document
// subsystems replace these bodies; the names and meanings stay. Any thread may read them.
#pragma once

#include "app/project/model/currentproject.h"
#include "app/project/model/modeltypes.h"

// The UI change word and the current project's change word, ORed atomically from any thread
// and taken by the main loop with an exchange.
struct UiDirtyFlagsWords {
    DWORD ui;
    DWORD project;
};
extern UiDirtyFlagsWords UiDirtyFlags;
void UiDirty_Or(DWORD bits);

// Bits of the UI change word that the model and the document set.
constexpr DWORD kUiDirtyTitle = 0x4;        // the frame's title
constexpr DWORD kUiDirtyLoaded = 0x20;      // a project finished loading
constexpr DWORD kUiDirtyMediaPool = 0x100;  // the media pool's list
constexpr DWORD kUiDirtyMedia = 0x200;      // media files, their streams and peaks

// Preference values the model reads.
struct AppPrefs {
    LONG stretchQuality;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
    _kwposfmt posFormat;  // tempo and time signature of new projects
    LONG minTempo;        // BPM
    LONG maxTempo;        // BPM
    LONG defaultKey;
    char summary[5][KW_NAME_MAX];  // IENG, INAM, IART, ICOP, ICMT
    LONG trackHeight;
    BOOL useSecondVolume;
    float newTrackVolume[2];
    BOOL preservePitch;
    BOOL newEventIndependent;
    char defaultFx[4][40];  // class ids as text; empty or all-zero ids are skipped
    DWORD defaultTrackChoice;  // what the default-track-properties dialog took last time
    // The pan state a new bus starts with: its first three pan values, its surround channel
    // mask and the default pan type of tracks.
    float busPan[3];
    DWORD busChannelMask;
    DWORD trackPanType;
};
AppPrefs* Prefs_Get();
void Prefs_SetDefaults(AppPrefs* prefs);

// The thread that runs the windows.
DWORD App_GetUiThreadId();
void App_SetUiThreadId(DWORD threadId);

// A program text by string id (the texts the model uses).
const char* App_GetString(UINT id);
// The output code's numbered file names: the text `textId` formatted with n = 1, 2, ... and
// `argument` until folder + name names no file; the full path or the name alone goes to `out`.
HRESULT RenderAs_MakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                    int size);
// The track view makes a new track from a file as if it had been dropped at the end of the
// track list. Until the track view exists only MIDI files are taken (their track is made in
// the project); other files give E_NOTIMPL.
HRESULT TrkDropFile_MakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out);
// The program's temporary folder (trailing separator).
const char* App_GetTempFolder();
// The open project file is kept open with read sharing only, so other programs cannot change
// it under the project (one lock at a time). Take does nothing for a file that does not exist;
// Release answers CloseHandle's result, 0 without a lock.
void App_TakeProjectFileLock(const char* path);
BOOL App_ReleaseProjectFileLock();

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
