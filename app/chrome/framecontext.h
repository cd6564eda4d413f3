// The frame's context record every window of the program's chrome shares: the frame's windows,
// its panes by id, its docking state and the routing of drags over its panes. UI thread only.
#pragma once

#include "platform/window.h"

struct OpenList;

// The UI word's bit on which the toolbars' button states are brought up to date.
constexpr DWORD kUiToolbar = 0x0004;
// Project word bits the frame passes on to its panes: tracks went, the mixer's configuration
// changed, the panner's target changed.
constexpr DWORD kProjTracksRemoved = 0x10000;
constexpr DWORD kProjMixerConfig = 0x1000;
constexpr DWORD kProjPannerTarget = 0x100000;
// The system command of a window menu opened by the mouse.
constexpr WPARAM kScMouseMenu = 0xF090;

constexpr int kPaneCount = 12;
// The stored layout has rows for panes 0-10 only; later panes keep placements of their own.
constexpr int kPaneLayoutRows = 11;
// FrameContext flags: the frame is closing; no media-changed check (one is running).
constexpr DWORD kFrameClosing = 0x02;
constexpr DWORD kFrameNoMediaCheck = 0x04;

struct FrameContext {
    HWND frame;
    DWORD flags;  // 0x02 closing, 0x04 no media-changed check
    int statusHeight;
    RECT trackViewRect;
    HWND trackViewWindow;
    HWND savedFocus;
    struct PaneRecord* panes[kPaneCount];
    int focusPane;
    struct DockFrame* dock;  // the dock host, the panes and the client layout (dock.h)
    HWND overlay;
    HWND progressWindow;
    HWND tooltip;
    HWND statusBar;
    HMENU menu;
    HACCEL accelerators;
    DWORD accumulatedA;
    DWORD accumulatedB;
    BOOL refreshPending;
    BOOL inDeactivate;
    BOOL mediaReleased;  // the deactivation closed the project's media files: reopen on return
    UINT clipboardFormat;
    // Drag routing: the pane told last, files that can only be opened, the pane a drag began
    // in (0 none, -1 outside the program), and the frame's OLE drop target.
    void* dragPane;
    BOOL dragOpenOnly;
    LONG dragSourcePane;
    void* dropTarget;
    // The context-help mode (helpmode.h): on, the frame holds the capture for it, the time of
    // the last help click.
    BOOL helpModeActive;
    BOOL helpCapturing;
    DWORD helpClickTime;
};

// What drop routing needs of the frame's panes. The dock host installs its
// own; until it does, the track view's main pane (id 99) is the only pane.
struct FramePaneHooks {
    void* (*paneFromWindow)(FrameContext* context, HWND window);  // the pane whose window is or holds it
    LONG (*paneId)(void* pane);
    // The pane's drag routine; FALSE in `has` when the pane has none.
    LONG_PTR (*drag)(void* pane, OpenList* list, int x, int y, int code, BOOL* has);
};
