// The stood-in owner of the panes whose contents are not built yet (the plug-in explorer): it
// shows a real pane that paints its name, so that the docking, tabbing and stored layout work
// before the contents exist. UI thread.
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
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
    if (PaneRecord* open = c->panes[id]) {
        if (!toggle) return open;
        Dock_DestroyPane(open);
        return nullptr;
    }
    return Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kPlaceholder, kPaneNames[id], nullptr, id, 0,
                           0);
}
