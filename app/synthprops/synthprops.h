// The "Soft Synth Properties" pane (pane id 8): the property page of one soft-synth bus's synth
// in a scrolling page site under a header with the synth's name and a toolbar (real-time MIDI,
// the synth's MIDI input port, solo listening, another synth for the bus). The pane holds a bus
// only while that bus's synth has a property page; a muted bus keeps its page hidden. UI thread.
#pragma once

#include "platform/proppage.h"
#include "platform/window.h"

struct IKWMixerIn;
struct PaneRecord;
struct tKWPROJECT;

constexpr int kSynthPropsPaneId = 8;
constexpr UINT kSynthPageSiteId = 200;
constexpr UINT kSynthToolbarId = 203;
// Toolbar commands and the input port menu's items.
constexpr UINT kSynthCmdChange = 410;
constexpr UINT kSynthCmdPortMenu = 411;
constexpr UINT kSynthCmdSoloInput = 412;
constexpr UINT kSynthCmdRealTime = 420;
constexpr UINT kSynthPortFirst = 1280;
constexpr UINT kSynthPortNone = 1536;
constexpr UINT kSynthPortPrefs = 43254;

// Opens the pane on `bus` (null: the console's selected synth bus) and activates it: 1 when it
// was made. An open pane is activated, switched when `bus` differs, or destroyed with `close`.
LONG SynthProps_ShowPane(tKWPROJECT* project, HWND owner, IKWMixerIn* bus, BOOL close);
// Switches the pane to `bus` (reloading the page even for the same bus); null keeps the pane's
// bus unless the project's first synth bus differs from it.
void SynthProps_SetBus(BOOL rebuild, IKWMixerIn* bus);
// The change broadcast: B bit 0x80000 goes to the project's first synth bus, A bit 0x8000
// refreshes the toolbar.
void SynthProps_OnUiChange(DWORD a, DWORD b);
// The idle tick (idle 1) and the transport's periodic callback (0): the engine's synths keep
// no periodic work, so the answer is 1 with or without a synth.
LONG SynthProps_OnTimer(DWORD timeLow, DWORD timeHigh, LONG idle);

// The pane type's routines: the window procedure, the move to a new pane window (docking,
// floating; the first one builds the children) and the set-up before the window (the stored
// placement, the bus: `bus` or the console's selected synth bus).
LRESULT SynthProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
void SynthProps_Reparent(PaneRecord* pane, HWND window);
HRESULT SynthProps_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM bus);
// The page site window (class "KW.SynthPropPageSite", hidden child 200 of the pane's window),
// its class registered on first use; and its procedure, which keeps the page's rectangle and
// scrolls a page larger than the pane.
HWND SynthProps_RegisterPageSiteClass(PaneRecord* pane);
LRESULT CALLBACK SynthProps_PageSiteWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The toolbar's states: real-time MIDI, and with a bus the synth button and solo listening.
void SynthProps_UpdateToolbar();

// The input port menu: "None", the project's MIDI input ports and the preferences item, the
// synth's port checked. The caller destroys it. A chosen item applied (a port, "None" or the
// preferences).
HMENU SynthProps_BuildPortMenu();
void SynthProps_ApplyPortItem(UINT item);

// What the pane shows now, for tests; FALSE without a pane.
struct SynthPropsState {
    IKWMixerIn* bus;
    IPropertyPage* page;
    HWND pageSite;
    HWND toolbar;  // the toolbar's host
    HWND tooltip;  // the toolbar's tooltip window
    SIZE pageSize;
    BOOL siteVisible;
    BOOL hScroll;  // the page site's scroll bars are shown
    BOOL vScroll;
    LONG loads;  // pages loaded since the pane was made
    const char* placeholder;  // "" while the page shows
};
BOOL SynthProps_GetState(SynthPropsState* out);
