// The panes the shell itself owns: the stood-in panes, the Mixer pane around the console, the
// FX chain window's pane and the main track view's pane. UI thread only.
#pragma once

#include "app/chrome/dock.h"

struct IKWMixerIn;
struct tKWCONSOLEHOOKS;

// The Plug-In Explorer pane: the plug-in folders and their plug-ins in a tree; shown (made
// when missing) or, with `toggle` and open, closed.
constexpr int kPlugInExplorerPaneId = 9;
PaneRecord* PlugInExplorerPane_Show(FrameContext* context, BOOL toggle);
constexpr int kMixerPaneId = 3;
// The Mixer pane: shown (made when missing) or, with `toggle` and open, closed; the open pane
// or null.
PaneRecord* MixerWnd_Show(FrameContext* context, BOOL toggle);
// The Mixer pane's descriptor entries: messages (the frame's menu manager first, then the
// console), the pane window handed over, the console made and destroyed with the pane, hover,
// plug-ins dropped; and the floating pane fitted to its strips (private message 1565).
LRESULT MixerWnd_PaneMessage(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
void MixerWnd_PaneAttach(PaneRecord* pane, HWND window);
HRESULT MixerWnd_PaneCreate(const PaneDescriptor* descriptor, PaneRecord* pane, WINDOWPLACEMENT* placement,
                            LPARAM ignored);
void MixerWnd_PaneDestroy(PaneRecord* pane);
void MixerWnd_PaneHover(PaneRecord* pane, int x, int y);
LRESULT MixerWnd_PaneDragDrop(PaneRecord* pane, OpenList* list, int x, int y, int code);
void MixerWnd_FitPaneToStrips(PaneRecord* pane);
// The console's hooks into the Mixer pane's header bar and toolbar.
void MixerPane_FillConsoleHooks(tKWCONSOLEHOOKS* hooks);
// The FX chain window's pane (5): its table installed, the pane shown (the window's own show
// command) or, with `toggle`, closed; a console strip's chain opened from its button.
void FxChainPane_Install();
PaneRecord* FxChainPane_Show(FrameContext* context, BOOL toggle);
void FxChainPane_ShowForConsoleBus(IKWMixerIn* bus, const RECT* anchor);

// The main track view's pane: a child of the frame holding the view (its window is the
// context's `trackViewWindow`), registered as the main view; null when it cannot be made.
PaneRecord* TrackView_CreateMainPane(HWND frame, int paneId);
