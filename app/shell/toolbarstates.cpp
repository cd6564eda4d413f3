// The main toolbar's button states from the program's state (toolbarstates.h). Called on every
// UI change with the toolbar bit set: a few dozen TB_SETSTATE.
#include "app/shell/toolbarstates.h"

#include "app/base/prefs.h"
#include "app/chrome/toolbars.h"
#include "app/output/transportui.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/midimonitor.h"
#include "app/shell/frame.h"
#include "app/shell/undohist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"

namespace {

void SetState(HWND toolbar, UINT command, bool enabled, bool checked = false) {
    Toolbar_SetButtonState(toolbar, command, (enabled ? TBSTATE_ENABLED : 0) | (checked ? TBSTATE_CHECKED : 0));
}

}  // namespace

void Toolbar_UpdateStates(PaneRecord* pane) {
    HWND toolbar = Toolbar_PaneToolbar(pane);
    if (!toolbar) return;
    const AppPrefs* p = Prefs_Get();
    tKWPROJECT* project = Project_GetCurrent();
    UndoHist_UpdateButtons(toolbar, project);
    SetState(toolbar, 40901, true, g_app.context && g_app.context->helpModeActive);
    SetState(toolbar, 41450, true, p->setting10095 & 1);
    SetState(toolbar, 41451, true, p->setting10095 & 2);

    // The main view's window is its dock pane's: the view comes from the registration, since
    // the window's data is the pane record.
    TrackViewWnd* view = TrackView_GetMainView();
    HWND viewWindow = view ? view->hwnd : nullptr;
    // The edit buttons act on the main view: with the focus elsewhere they are off.
    const bool focused = view && GetFocus() == viewWindow;
    int kind = 0;
    const bool canCopy = focused && TvEdit_CanCopy(view, &kind);
    SetState(toolbar, 40203, canCopy);
    SetState(toolbar, 40204, canCopy);
    SetState(toolbar, 40207, canCopy);
    SetState(toolbar, 40205, focused && TvEdit_CanPaste(view, &kind));
    SetState(toolbar, 40206, focused && TvEdit_HasTimeSelection(view));
    const int tool = view ? TrackView_GetEditTool(view) : -1;
    for (UINT command = 40226; command <= 40232; ++command)
        SetState(toolbar, command, true, static_cast<int>(command - 40226) == tool);
    SetState(toolbar, 42930, true, p->setting10170);
    SetState(toolbar, 40225, true, p->setting10222);
    SetState(toolbar, 40314, true, view && TrackView_IsLoopOn(view));
    SetState(toolbar, 40503, true, p->setting10103);
    if (p->setting10103)
        SetState(toolbar, 40504, true, p->setting10044 == 1);
    else
        SetState(toolbar, 40504, false);
    SetState(toolbar, 40233, true, p->setting10019);
    LONGLONG loopStart = 0, loopLength = 0;
    const bool loop = view && TrackView_GetLoopRegion(view, &loopStart, &loopLength) && loopLength > 0;
    for (UINT command = 42949; command <= 42952; ++command) SetState(toolbar, command, loop);
    SetState(toolbar, 40105, project && Project_GetLengthTicks(project) > 0);
    SetState(toolbar, 51026, true, p->quickFadeEventEdges);
    const bool monitored = project && ProjMixer_IsMidiInputMonitored(project);
    SetState(toolbar, 51040, monitored);
    SetState(toolbar, 50429, ProjMixer_CanMonitorMidiInput() != 0, monitored);
    // Time code and clock out, and chasing time code: the sync front end's states.
    TransportUI_UpdateSyncButtons(toolbar, 40541, 40543, 40540);
}
