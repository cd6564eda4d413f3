// What the project model needs of the application shell and the track list: the switches and
// values they keep current, and the shell's hooks. The calls into the views and commands are the
// view-services table's (view_services.h); the program-wide values are app/base's (appbase.h),
// the current project the model's own (currentproject.h); all three come with this header for
// its includers.
#pragma once

#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/view_services.h"

// Set by the track list's tempo slider while dragging.
extern BOOL TempoSlider_DragActive;
// The last track height, taken by new tracks.
extern LONG TrackList_LastTrackHeight;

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
