// The main track view's dock pane: a child of the frame (pane id 99) whose record holds the
// view, laid out by the frame above the dock area. The pane's descriptor hands the pane's
// window, its windows' changes and its end to the track view, and registers the view as the
// program's main view while the pane has it. UI thread.
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/busrows/busrows.h"
#include "app/shell/apputil.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/lang.h"

namespace {

void* ViewRecordOf(PaneRecord* pane) {
    return Pane_Extra(pane);
}

LRESULT MainPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    return TrackView_PaneWndProc(ViewRecordOf(pane), pane->window, message, wParam, lParam);
}

void MainPaneReparent(PaneRecord* pane, HWND window) {
    TrackView_OnPaneReparent(ViewRecordOf(pane), window);
    if (pane->context) pane->context->trackViewWindow = window;
}

HRESULT MainPaneAttach(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM frame) {
    return TrackView_OnPaneAttach(ViewRecordOf(pane), reinterpret_cast<HWND>(frame)) < 0 ? E_FAIL : S_OK;
}

void MainPaneDetach(PaneRecord* pane) {
    TrackView_OnPaneDetach(ViewRecordOf(pane));
    if (TrackView_GetMainView() == TrackView_MainPaneView(ViewRecordOf(pane))) TrackView_SetMainView(nullptr);
    if (pane->context) pane->context->trackViewWindow = nullptr;
}

void MainPaneHover(PaneRecord* pane, int x, int y) {
    TrackView_PaneHoverAt(ViewRecordOf(pane), x, y);
}

LRESULT MainPaneDrop(PaneRecord* pane, OpenList* list, int x, int y, int code) {
    return TvDrop_OnDrop(TrackView_MainPaneView(ViewRecordOf(pane)), list, x, y, code);
}

const PaneDescriptor kMainPane = {MainPaneProc, MainPaneReparent, MainPaneAttach, MainPaneDetach, MainPaneHover,
                                  MainPaneDrop, nullptr,          nullptr,        nullptr};

}  // namespace

PaneRecord* TrackView_CreateMainPane(HWND frame, int paneId) {
    const char* title = g_app.lang ? KwGetString(g_app.lang, 1391) : "";
    PaneRecord* pane = Dock_CreatePane(kPaneContainer, 0, &kMainPane, title, nullptr, paneId,
                                       TrackView_MainPaneRecordSize(), reinterpret_cast<LPARAM>(frame));
    if (pane) TrackView_SetMainView(TrackView_MainPaneView(ViewRecordOf(pane)));
    return pane;
}

void TrackView_OnDisplaySettingsChange(HWND trackView, LONG) {
    // The frame's track view window holds the main view.
    TrackViewWnd* view = TrackView_GetMainView();
    if (!trackView || !view) return;
    if (TrackListState* s = TrackList_State(view)) s->flags |= KWTL_RELAYOUT;
    TrackView_ApplyDisplaySettings(view, view->panes[KWTV_PANE_TIMEBOX]);
    if (view->hwnd) InvalidateRect(view->hwnd, nullptr, TRUE);
}
