// The Mixer pane (pane id 3): its descriptor hands the pane window, its messages, hover and end
// to the mixing console, which it creates with the pane; showing, activating and closing the
// pane. UI thread.
#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/project/model/currentproject.h"
#include "app/shell/dock.h"
#include "app/shell/shell.h"
#include "kernel/foundation/uilook.h"

namespace {

constexpr int kMixerPaneId = 3;
constexpr UINT kMsgFitPane = 1565;

MixerConsole* ConsoleOf(PaneRecord* pane) {
    return pane ? reinterpret_cast<MixerConsole*>(pane->value) : nullptr;
}

LRESULT MixerPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT handled = 0;
    if (Frame_HandleMenuMessage(pane->window, message, wParam, lParam, &handled)) return handled;
    MixerConsole* c = ConsoleOf(pane);
    if (message == kMsgFitPane && c) {
        // Twenty lines of the UI font below the header, as wide as the strips.
        const SIZE* font = KwGetUIFontSize(100);
        Dock_SetPaneClientSize(pane, MixerWnd_FitSize(c, font ? int(font->cy) : 13, Dock_HeaderBarHeight(0)));
        return 0;
    }
    return MixerWnd_ConsoleWndProc(c, pane->window, message, wParam, lParam);
}

void MixerPaneAttach(PaneRecord* pane, HWND window) {
    MixerPanel_AttachWindow(ConsoleOf(pane), window);
}

HRESULT MixerPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM) {
    pane->value = 0;
    MixerConsole* c = MixerWnd_CreateConsole(Project_GetCurrent());
    if (!c) return E_FAIL;
    pane->value = reinterpret_cast<LPARAM>(c);
    return S_OK;
}

void MixerPaneDestroy(PaneRecord* pane) {
    MixerWnd_DestroyConsole(ConsoleOf(pane));
    pane->value = 0;
    Panner_RevalidateTarget();
}

void MixerPaneHover(PaneRecord* pane, int x, int y) {
    MixerPanel_UpdateHover(ConsoleOf(pane), x, y);
}

const PaneDescriptor kMixerPane = {MixerPaneProc, MixerPaneAttach, MixerPaneCreate, MixerPaneDestroy,
                                   MixerPaneHover, nullptr,         nullptr};

}  // namespace

PaneRecord* MixerPane_Show(FrameContext* c, BOOL close) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kMixerPaneId]) {
        if (!close) return open;
        Dock_DestroyPane(open);
        return nullptr;
    }
    if (close) return nullptr;
    return Dock_CreatePane(0x301, 0, &kMixerPane, "Mixer", nullptr, kMixerPaneId, 0, 0);
}
