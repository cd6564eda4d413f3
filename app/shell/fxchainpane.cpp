// The FX chain window's pane (pane id 5): its descriptor hands the pane's window, messages,
// re-parenting and end to the window (app/fxchain), and the window's table reaches the pane,
// its header bar and toolbars, and the chooser through here. UI thread.
#include "app/fxchain/fxchainwnd.h"
#include <vector>

#include "app/console/console.h"
#include "app/fxchain/chooser.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/shell/cmddispatch.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/shell/frame.h"
#include "app/shell/dragdrop.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/chrome/skins.h"
#include "app/shell/standins.h"
#include "app/chrome/toolbars.h"
#include "app/chrome/uidraw.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/pluginlist.h"

namespace {

FxChainWindow* WindowOf(PaneRecord* pane) {
    return pane ? reinterpret_cast<FxChainWindow*>(pane->value) : nullptr;
}

// The window with the keyboard focus lies in `window`.
bool HoldsFocus(HWND window) {
    HWND focus = GetFocus();
    return window && focus && (focus == window || IsChild(window, focus));
}

PaneRecord* Pane() {
    return g_app.context ? g_app.context->panes[kFxChainPaneId] : nullptr;
}

LRESULT FxPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT handled = 0;
    if (Frame_HandleMenuMessage(pane->window, message, wParam, lParam, &handled)) return handled;
    FxChainWindow* w = WindowOf(pane);
    if (message == WM_ACTIVATE && w && LOWORD(wParam) != WA_INACTIVE) App_SetActiveDialog(w->content);
    return FxChain_PaneProc(w, pane->window, message, wParam, lParam);
}

void FxPaneAttach(PaneRecord* pane, HWND window) {
    FxChain_Reparent(WindowOf(pane), window);
}

HRESULT FxPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM parameter) {
    FxChainWindow* w = FxChain_CreatePane(reinterpret_cast<FxChainShowRequest*>(parameter));
    pane->value = reinterpret_cast<LPARAM>(w);
    return w ? S_OK : E_FAIL;
}

void FxPaneDestroy(PaneRecord* pane) {
    FxChain_DestroyWindow(WindowOf(pane));
    pane->value = 0;
}

// Plug-ins dragged from the chooser, as the open list classifies them; anything else is refused.
LRESULT FxPaneDrag(PaneRecord* pane, OpenList* list, int x, int y, int code) {
    FxChainWindow* w = WindowOf(pane);
    if (!w || code == kPaneDragInternal) return code == kPaneDragOver ? kCursorNo : 0;
    // A drag holding chain packages goes to the chain presets, one holding plug-ins to the tabs.
    std::vector<ChainPresetDropItem> packages;
    if (list)
        for (const OpenListEntry& e : list->entries) {
            if (e.kind != kOpenKindPackage || !e.description) continue;
            const auto* info = static_cast<const PlugInNodeInfo*>(e.description);
            packages.push_back(ChainPresetDropItem{info->classId, info->name, info->flags & 0x3});
        }
    if (!packages.empty()) return FxChain_DropChainPreset(w, packages.data(), LONG(packages.size()), code);
    std::vector<PlugInDropItem> items;
    if (list)
        for (const OpenListEntry& e : list->entries) {
            if (e.kind != kOpenKindPlugIn || !e.description) continue;
            const auto* info = static_cast<const PlugInNodeInfo*>(e.description);
            const bool folder = (info->flags & PIN_FOLDER) != 0;
            const bool track = info->listNode && (info->listNode->flags & KWPLUGIN_F_TRACK);
            items.push_back(PlugInDropItem{info->classId, info->name, info->flags & 0x5, folder, track});
        }
    return FxChain_OnDrop(w, items.data(), LONG(items.size()), POINT{x, y}, code);
}

const PaneDescriptor kFxChainPane = {FxPaneProc, FxPaneAttach, FxPaneCreate, FxPaneDestroy, nullptr,
                                     FxPaneDrag, nullptr,      nullptr,      nullptr};

BOOL CreateFxPane(FxChainShowRequest* request) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // Unless stored, 100 pixels right of and below the frame's client origin.
    POINT origin{100, 100};
    if (g_app.frame) ClientToScreen(g_app.frame, &origin);
    placement.rcNormalPosition = RECT{origin.x, origin.y, origin.x, origin.y};
    return Dock_CreateDocWindow(&kFxChainPane, 0x301, kFxChainPaneId, "Audio Plug-In", &placement, 0, TRUE, FALSE,
                                reinterpret_cast<LPARAM>(request)) != nullptr;
}

// The plug-in chooser as a modal pane (301): its descriptor hands the pane's window and the
// dialog's messages to the chooser; the record's value is the chooser.
constexpr int kChooserPaneId = 301;
constexpr DWORD kChooserPaneFlags = 777;

PlugInChooser* ChooserOf(PaneRecord* pane) {
    return pane ? reinterpret_cast<PlugInChooser*>(pane->value) : nullptr;
}

LRESULT ChooserPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (PlugInChooser_PaneMessage(ChooserOf(pane), pane->window, message, wParam, lParam, &result)) return result;
    return 0;
}

void ChooserPaneAttach(PaneRecord* pane, HWND window) {
    PlugInChooser_AttachPane(ChooserOf(pane), window);
}

HRESULT ChooserPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM chooser) {
    pane->value = chooser;
    return chooser ? S_OK : E_POINTER;
}

void ChooserPaneDestroy(PaneRecord*) {}

const PaneDescriptor kChooserPane = {ChooserPaneProc, ChooserPaneAttach, ChooserPaneCreate, ChooserPaneDestroy,
                                     nullptr,         nullptr,           nullptr,           nullptr,
                                     nullptr};

INT_PTR RunChooserPane(HWND owner, const char* title, const RECT* rect, PlugInChooser* chooser) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    if (rect) placement.rcNormalPosition = *rect;
    return Dock_RunPaneDialog(owner, kChooserPaneFlags, 0, &kChooserPane, title, &placement, kChooserPaneId, 0,
                              reinterpret_cast<LPARAM>(chooser));
}

// The chooser runs through the graph's chain-state call on a copy of the chain: S_OK when the
// user confirmed a changed chain, S_FALSE when cancelled.
HRESULT OpenChooser(HWND owner, const char* title, LONG mode, IKWGraphBuilder* graph, BOOL targetIsTrack,
                    void* target, LONG* position) {
    if (!graph) return E_POINTER;
    PlugInChooserRequest* request = PlugInChooser_NewRequest(g_app.frame ? g_app.frame : owner, title, mode, graph, 1,
                                                             1, position, targetIsTrack, target);
    if (!request) return E_OUTOFMEMORY;
    const HRESULT hr = graph->CallWithChainState(PlugInChooser_EditChainCallback, request, 0, 0);
    PlugInChooser_FreeRequest(request);
    return hr == 0 ? S_OK : hr == 1 ? S_FALSE : hr;
}

}  // namespace

void FxChainPane_Install() {
    tKWFXCHAINHOOKS hooks{};
    hooks.createPane = CreateFxPane;
    hooks.destroyPane = [] {
        if (PaneRecord* pane = Pane()) Dock_DestroyPane(pane);
    };
    hooks.activatePane = [] {
        if (PaneRecord* pane = Pane()) Dock_ActivatePane(pane);
    };
    hooks.setPaneCaption = [](const char* caption) {
        if (PaneRecord* pane = Pane(); pane && pane->window) SetWindowTextA(pane->window, caption);
    };
    hooks.isDocked = [](HWND window) {
        PaneRecord* pane = Frame_PaneFromWindow(window);
        return pane && (pane->flags & kPaneKindMask) == kPaneDocked ? TRUE : FALSE;
    };
    hooks.animate = [](const POINT* anchor, HWND window) {
        if (!anchor || !window) return;
        char caption[128] = "";
        GetWindowTextA(window, caption, sizeof caption);
        const RECT from{anchor->x, anchor->y, anchor->x, anchor->y};
        UiDraw_AnimateWindowRect(window, caption, &from);
    };
    hooks.layoutHeaderBar = [](HWND window, HWND toolbar, RECT* bar, RECT* label, RECT* toolbarRect) {
        Dock_LayoutHeaderBar(Frame_PaneFromWindow(window), toolbar, bar, nullptr, label, toolbarRect, kHeaderNoCombo);
    };
    hooks.drawHeaderText = [](HWND window, HDC dc, const RECT* label, const char* caption, const char* value) {
        Dock_DrawHeaderText(Frame_PaneFromWindow(window), dc, nullptr, nullptr, nullptr, label, caption, value,
                            nullptr);
    };
    hooks.drawPlaceholder = [](HWND window, HDC dc, const char* text) {
        Dock_DrawPlaceholderText(Frame_PaneFromWindow(window), dc, text);
    };
    hooks.createToolbar = [](HWND parent, int id, const TBBUTTON* buttons, int count) {
        return Toolbar_Create(parent, id, buttons, count, nullptr);
    };
    hooks.destroyToolbar = [](HWND toolbar) { Toolbar_Destroy(toolbar); };
    hooks.setToolbarParent = [](HWND toolbar, HWND parent) { Toolbar_SetParent(&toolbar, 0, parent); };
    hooks.runChooser = OpenChooser;
    PlugInChooser_InstallPaneRunner(RunChooserPane);
    hooks.setUiChanged = App_SetUiChanged;
    hooks.showMixer = [] { return Dock_OpenPaneById(g_app.context, kMixerPaneId, FALSE) ? TRUE : FALSE; };
    hooks.flushUiChanges = [] { App_FlushUiChanges(); };
    // The chooser's explorer takes the skin's explorer button images, as the media explorer does.
    hooks.explorerImages = [](HIMAGELIST* normal, HIMAGELIST* hot, HIMAGELIST* disabled) {
        const SkinGlyphList& images = Skin_Get()->explorerButtons;
        *normal = images.lists[0];
        *hot = images.lists[1];
        *disabled = images.lists[2];
    };
    hooks.setActiveDialog = [](HWND dialog) { App_SetActiveDialog(dialog); };
    // Opened with no target, the window takes the selection of the console or the track view,
    // whichever has the keyboard focus.
    hooks.focusArea = [] {
        if (MixerConsole* console = MixerWnd_GetConsole(); console && HoldsFocus(console->window)) return 1;
        return g_app.context && HoldsFocus(g_app.context->trackViewWindow) ? 2 : 0;
    };
    // The console's only selected strip with effects, or the track view's only selected
    // track with effects, as their own FX buttons open them.
    hooks.openConsoleSelection = []() -> BOOL {
        MixerWnd_OpenFxOfSelection();
        return FxChain_GetWindow() ? TRUE : FALSE;
    };
    hooks.openTrackSelection = []() -> BOOL {
        if (TrackViewWnd* view = TrackView_GetMainView()) TrackList_ShowFxOfSelectedTrack(view);
        return FxChain_GetWindow() ? TRUE : FALSE;
    };
    FxChain_InstallHooks(&hooks);
    FxChain_InstallServices();
}

PaneRecord* FxChainPane_Show(FrameContext* c, BOOL toggle) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kFxChainPaneId]) {
        if (!toggle) {
            Dock_ActivatePane(open);
            return open;
        }
        Dock_DestroyPane(open);
        return nullptr;
    }
    FxChain_ShowWindow(g_app.frame, FALSE);
    return c->panes[kFxChainPaneId];
}

void FxChainPane_ShowForConsoleBus(IKWMixerIn* bus, const RECT* anchor) {
    const POINT at = anchor ? POINT{anchor->left, anchor->top} : POINT{};
    FxChain_ShowForBus(bus, anchor ? &at : nullptr, FALSE, TRUE);
}
