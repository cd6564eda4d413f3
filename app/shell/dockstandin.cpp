// Stood-in owners of the panes whose contents are not built yet (plug-in window, plug-in
// explorer): each shows a real pane that paints its name, so that the
// docking, tabbing and stored layout work before the contents exist. UI thread.
#include "app/project/model/currentproject.h"
#include "app/shell/chopper.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/shell/explorerpane.h"
#include "app/shell/midifxpane.h"
#include "app/shell/pannerwnd.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/synthprops.h"
#include "app/shell/timedisp.h"
#include "app/shell/trackprops.h"
#include "app/shell/videopane.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

const char* const kPaneNames[kPaneCount] = {"",
                                            "Explorer",
                                            "Chopper",
                                            "Mixer",
                                            "Video",
                                            "Plug-In",
                                            "Track Properties",
                                            "Surround Panner",
                                            "Soft Synth Properties",
                                            "Plug-In Explorer"};

LRESULT PlaceholderProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT rc;
        GetClientRect(window, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
        // At a third of the height, as the panes show their placeholder texts.
        RECT text{rc.left, rc.top + (rc.bottom - rc.top) / 3 - 8, rc.right, rc.top + (rc.bottom - rc.top) / 3 + 8};
        DrawTextA(dc, kPaneNames[pane->id], -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        EndPaint(window, &ps);
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_LBUTTONDOWN) SetFocus(window);
    return DefWindowProcA(window, message, wParam, lParam);
}

const PaneDescriptor kPlaceholder = {PlaceholderProc, nullptr, nullptr, nullptr, nullptr,
                                     nullptr,         nullptr, nullptr, nullptr};

}  // namespace

PaneRecord* PaneStandIn_Show(FrameContext* c, int id, BOOL toggle) {
    if (!c || id < 1 || id >= kPaneCount) return nullptr;
    if (id == kExplorerPaneId) return MediaExplorer_Show(c, toggle);
    if (id == 3) return MixerWnd_Show(c, toggle);
    if (id == 5) return FxChainPane_Show(c, toggle);
    if (id == kVideoPaneId) return VideoPreview_Show(c, toggle);
    if (id == kChopperPaneId) return Chopper_ShowPane(c, toggle);
    if (id == kTrackPropsPaneId) return TrackProps_ShowPane(c, toggle);
    if (id == kTimePaneId) return TimeDisp_Show(c, toggle, FALSE);
    if (id == kMidiFxPaneId) {
        // The MIDI FX pane opens only on a track (FxChain_ShowChainPane): here it may close.
        if (PaneRecord* open = c->panes[id]; open && toggle) Dock_DestroyPane(open);
        return c->panes[id];
    }
    if (id == kPannerPaneId) {
        Panner_ShowWindow(c->frame, toggle && c->panes[id], nullptr);
        return c->panes[id];
    }
    if (id == kSynthPropsPaneId) {
        SynthProps_ShowPane(Project_GetCurrent(), c->frame, nullptr, toggle && c->panes[id]);
        return c->panes[id];
    }
    if (PaneRecord* open = c->panes[id]) {
        if (!toggle) return open;
        Dock_DestroyPane(open);
        return nullptr;
    }
    return Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kPlaceholder, kPaneNames[id], nullptr, id, 0,
                           0);
}
