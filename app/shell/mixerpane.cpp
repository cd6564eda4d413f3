// The Mixer pane (pane id 3): its descriptor hands the pane window, its messages, hover and end
// to the mixing console, which it creates with the pane; showing, activating and closing the
// pane. UI thread.
#include <vector>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/project/model/currentproject.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/shell/dragdrop.h"
#include "app/shell/shell.h"
#include "app/chrome/toolbars.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"

namespace {

// MixerWnd_PaneMessage answers this itself while the pane has a console; without one the message
// goes on to the console's window procedure like the rest.
constexpr UINT kMsgFitPane = 1565;

// The record's value slot carries the console pointer cast to an integer, so zero there means no
// console. A null pane also gives null, and the callers rely on that one test.
MixerConsole* ConsoleOf(PaneRecord* pane) {
    return pane ? reinterpret_cast<MixerConsole*>(pane->value) : nullptr;
}

}  // namespace

void MixerWnd_FitPaneToStrips(PaneRecord* pane) {
    // The pane can exist without a console, before creation has succeeded or after the console is
    // destroyed; its size is then left alone.
    MixerConsole* c = ConsoleOf(pane);
    if (!c) return;
    // Twenty lines of the UI font below the header, as wide as the strips.
    const SIZE* font = KwGetUIFontSize(100);
    // The font size may be null, in which case 13 stands in for the height. The header bar's
    // height is passed along so that the fitted size can take it into account.
    Dock_SetPaneClientSize(pane, MixerWnd_FitSize(c, font ? int(font->cy) : 13, Dock_HeaderBarHeight(0)));
}

LRESULT MixerWnd_PaneMessage(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT handled = 0;
    // Menu messages are offered to the frame first; one it handles ends here with the frame's
    // result and never reaches the console.
    if (Frame_HandleMenuMessage(pane->window, message, wParam, lParam, &handled)) return handled;
    MixerConsole* c = ConsoleOf(pane);
    if (message == kMsgFitPane && c) {
        MixerWnd_FitPaneToStrips(pane);
        return 0;
    }
    // The console may be null here, because messages can arrive while the pane's value is still
    // zero.
    return MixerWnd_ConsoleWndProc(c, pane->window, message, wParam, lParam);
}

void MixerWnd_PaneAttach(PaneRecord* pane, HWND window) {
    MixerPanel_AttachWindow(ConsoleOf(pane), window);
}

HRESULT MixerWnd_PaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM) {
    // Cleared before the console is made, so that a failed creation leaves zero in the slot and
    // ConsoleOf returns null rather than a stale pointer.
    pane->value = 0;
    MixerConsole* c = MixerWnd_CreateConsole(Project_GetCurrent());
    if (!c) return E_FAIL;
    pane->value = reinterpret_cast<LPARAM>(c);
    return S_OK;
}

void MixerWnd_PaneDestroy(PaneRecord* pane) {
    MixerWnd_DestroyConsole(ConsoleOf(pane));
    // Cleared once the console is gone, so later calls with this record find no console. The
    // panner's target is checked after that, when the destroyed console can no longer be reached
    // through the pane.
    pane->value = 0;
    Panner_RevalidateTarget();
}

void MixerWnd_PaneHover(PaneRecord* pane, int x, int y) {
    MixerPanel_UpdateHover(ConsoleOf(pane), x, y);
}

// Plug-ins and packages dragged from the chooser, classified as the open list does, reach the
// console's region under the point.
LRESULT MixerWnd_PaneDragDrop(PaneRecord* pane, OpenList* list, int x, int y, int code) {
    MixerConsole* c = ConsoleOf(pane);
    // With no console or window, or for an internal drag, the drop is refused: the drag-over code
    // gets the "no" cursor and other codes get 0.
    if (!c || !pane->window || code == kPaneDragInternal) return code == kPaneDragOver ? kCursorNo : 0;
    DWORD kinds = 0;
    if (list) OpenList_Classify(list, FALSE, &kinds, FALSE);
    // The array keeps one slot per list entry, with null for an entry that is neither plug-in nor
    // package. Positions therefore match the open list: a package after one audio file sits at
    // index 1, not 0.
    std::vector<const PlugInNodeInfo*> items;
    if (list)
        for (const OpenListEntry& e : list->entries)
            items.push_back(e.kind == kOpenKindPlugIn || e.kind == kOpenKindPackage
                                ? static_cast<const PlugInNodeInfo*>(e.description)
                                : nullptr);
    // Kinds other than plug-ins and packages are masked out. The payload borrows the vector's
    // storage, so the vector has to outlive the call below.
    const MixerDropPayload payload{kinds & (KWCON_DROP_PLUGINS | KWCON_DROP_PACKAGES), LONG(items.size()),
                                   items.data()};
    POINT pt{x, y};
    // The point arrives in screen coordinates, while the console looks up its regions in the pane
    // window's client coordinates.
    ScreenToClient(pane->window, &pt);
    return MixerPanel_DragDropAt(c, &payload, pt.x, pt.y, code);
}

namespace {

// The initializers are positional and must follow the member order of PaneDescriptor; the null
// entry keeps its place for a callback this pane does not supply.
const PaneDescriptor kMixerPane = {MixerWnd_PaneMessage,
                                   MixerWnd_PaneAttach,
                                   MixerWnd_PaneCreate,
                                   MixerWnd_PaneDestroy,
                                   MixerWnd_PaneHover,
                                   MixerWnd_PaneDragDrop,
                                   nullptr,
                                   [](PaneRecord*, DWORD ui, DWORD project) { MixerWnd_OnUiChange(ui, project); },
                                   [](PaneRecord*, LONG skin) { MixerWnd_OnDisplaySettingsChange(skin); }};

}  // namespace

void MixerPane_FillConsoleHooks(tKWCONSOLEHOOKS* hooks) {
    if (!hooks) return;
    // The hooks are lambdas without captures, so they convert to plain function pointers. What
    // they need comes from their arguments or from g_app at the time of the call.
    hooks->insertAssignableFx = [](BOOL) { FxChain_InsertAssignableFx(); };
    // The insert bar is the header bar of the Mixer pane, drawn and laid out as every pane's.
    hooks->measureHeaderText = [](HWND window, const char* caption, const char* value) {
        return Dock_MeasureHeaderText(Frame_PaneFromWindow(window), caption, value);
    };
    hooks->layoutHeaderBar = [](HWND window, HWND toolbar, RECT* bar, RECT* label, RECT* toolbarRect) {
        Dock_LayoutHeaderBar(Frame_PaneFromWindow(window), toolbar, bar, nullptr, label, toolbarRect, kHeaderNoCombo);
    };
    hooks->drawHeaderText = [](HWND window, HDC dc, const RECT* label, const char* caption, const char* value,
                               const char* shortValue) {
        Dock_DrawHeaderText(Frame_PaneFromWindow(window), dc, nullptr, nullptr, nullptr, label, caption, value,
                            shortValue);
    };
    hooks->createToolbar = [](HWND parent, int id, const TBBUTTON* buttons, int count) {
        return Toolbar_Create(parent, id, buttons, count, nullptr);
    };
    hooks->destroyToolbar = [](HWND toolbar) { Toolbar_Destroy(toolbar); };
    hooks->setToolbarParent = [](HWND toolbar, HWND parent) { Toolbar_SetParent(&toolbar, 0, parent); };
    // Looked up at each call because the pane comes and goes; the context itself may still be
    // null.
    hooks->hasMixerPane = [] { return g_app.context && g_app.context->panes[kMixerPaneId] ? TRUE : FALSE; };
    hooks->contextHelp = [](HWND window, UINT topic) {
        KwHelp_ContextHelp(0, window, topic, 8, nullptr);
    };
}

PaneRecord* MixerWnd_Show(FrameContext* c, BOOL toggle) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kMixerPaneId]) {
        // An open pane is returned as it is unless toggling was asked for. Toggling closes it and
        // returns null, so a null result does not by itself mean failure.
        if (!toggle) return open;
        Dock_DestroyPane(open);
        return nullptr;
    }
    // A closed Mixer opens in either case: the View menu's item toggles it.
    return Dock_CreatePane(0x301, 0, &kMixerPane, "Mixer", nullptr, kMixerPaneId, 0, 0);
}
