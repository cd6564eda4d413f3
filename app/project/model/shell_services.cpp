// The switches and values the shell and the track list keep current for the model, and the
// hooks through which the shell refreshes the status bar, delivers UI changes and starts
// external editors. Called on the UI thread.
#include "app/project/model/shell_services.h"
#include "kernel/foundation/installcheck.h"

BOOL TempoSlider_DragActive = FALSE;
LONG TrackList_LastTrackHeight = 0;

DWORD Frame_LastTimeStamp = 0;

namespace {
void (*g_refreshStatusBar)() = nullptr;
void (*g_flushUiChangesNow)() = nullptr;
}  // namespace

void App_SetShellHooks(void (*refreshStatusBar)(), void (*flushUiChangesNow)()) {
    g_refreshStatusBar = refreshStatusBar;
    g_flushUiChangesNow = flushUiChangesNow;
}
KW_INSTALL_SLOTS("model's shell hooks", g_refreshStatusBar, g_flushUiChangesNow);
void StatusBar_Refresh() {
    if (g_refreshStatusBar) g_refreshStatusBar();
}
void App_FlushUiChangesNow() {
    if (g_flushUiChangesNow) g_flushUiChangesNow();
}

namespace {
AppEditorLauncher g_launcher = nullptr;
}

void App_SetEditorLauncher(AppEditorLauncher launcher) {
    g_launcher = launcher;
}
KW_INSTALL_SLOTS("external editor", g_launcher);
HRESULT App_EditInAudioEditor(const char* file, LONGLONG start, LONGLONG length, DWORD) {
    return g_launcher ? g_launcher(file, 0, start, length) : E_NOTIMPL;
}
HRESULT App_OpenWithProgram(const char* file, LONG program) {
    return g_launcher ? g_launcher(file, program, -1, -1) : E_NOTIMPL;
}
