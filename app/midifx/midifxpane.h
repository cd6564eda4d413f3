// The "MIDI FX" pane (pane id 11): the property pages of a MIDI track's MIDI FX plug-ins, one
// tab per plug-in, the chosen plug-in's first page in a page host below a preset row, and an
// "Edit Chain..." button that opens the track's MIDI plug-in chain editor. The pane drives the
// pages through a page controller (`ChainPageController`) whose preset operations do nothing.
// The pane stays on its track: opening it for another track only brings it forward. UI thread.
#pragma once

#include "platform/commctrl.h"
#include "platform/proppage.h"
#include "platform/window.h"

struct PaneRecord;
struct tKWPROJECT;
struct tKWTRACK;

constexpr int kMidiFxPaneId = 11;
// The pane keeps its placement under a setting of its own (the FX chain window keeps 2000; the
// track and event properties, soft synth and panner panes 4000 to 4003).
constexpr LONG kMidiFxPlacementSetting = 4004;
// Child windows and commands.
constexpr UINT kMidiFxPageHostId = 200;
constexpr UINT kMidiFxPageTabsCmd = 201;
constexpr UINT kMidiFxHeaderToolbarId = 203;
constexpr UINT kMidiFxTabsId = 205;
constexpr UINT kMidiFxPresetComboId = 207;
constexpr UINT kMidiFxPresetToolbarId = 208;
constexpr UINT kMidiFxCmdEditChain = 403;
constexpr UINT kMidiFxCmdSavePreset = 404;
constexpr UINT kMidiFxCmdDeletePreset = 405;
constexpr UINT kMidiFxCmdPresetHelp = 406;
constexpr UINT kMidiFxCmdPlugIn = 411;
// A plug-in of the chain is a MIDI FX plug-in when its type word AND the mask gives the value.
constexpr DWORD kMidiFxTypeMask = 0x113;
constexpr DWORD kMidiFxTypeValue = 0x101;

// The page controller the pane drives, in its table order. Every operation answers for the
// pane it was made for.
struct ChainPageController {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
    virtual void Destroy(DWORD flags) = 0;
    virtual HRESULT Load() = 0;
    virtual void Unload() = 0;
    virtual void GetName(char* buffer, int size) = 0;
    virtual LONG SelectPreset(LONG comboIndex) = 0;
    virtual LONG SavePreset() = 0;
    virtual LONG DeletePreset(LONG comboIndex) = 0;
    virtual void FillTabs() = 0;
    virtual void SelectPlugIn(LONG index) = 0;
    virtual LONG GetCurrentPlugIn() = 0;
    virtual LONG GetPlugInCount() = 0;
    virtual HRESULT EditChain() = 0;
    virtual LONG PlugInCommand(LONG index) = 0;
    virtual void SelectPage(LONG page) = 0;
    virtual LONG GetCurrentPage() = 0;
    virtual void DeactivatePage() = 0;
    virtual void MovePage(const RECT* rect) = 0;
    virtual LRESULT OnCommand(HWND pane, UINT id, UINT code, HWND control) = 0;
    virtual LRESULT OnNotify(UINT id, NMHDR* header) = 0;
    virtual LRESULT OnContextMenu(POINT at) = 0;
    virtual LRESULT Paint(HDC dc, PAINTSTRUCT* paint) = 0;

protected:
    ~ChainPageController() = default;
};

// Opens the pane on `track` (1 when it was made). An open pane is brought forward (it keeps its
// own track) or, with `close`, destroyed; 1 either way. 0 without a frame, and when the pane
// could not be made: a track without a MIDI object, or a chain editor that failed on opening.
LONG FxChain_ShowChainPane(HWND owner, tKWTRACK* track, BOOL close);
// The change broadcast: the pane closes when its track has left the project.
void MidiFxPane_OnUiChange(DWORD a, DWORD b);
// Another project became current (null: none), the previous one not yet destroyed: a pane on
// a track of another project closes.
void MidiFxPane_OnCurrentProjectChanged(tKWPROJECT* project);

// The pane type's routines: the window procedure; the set-up before the window (-1: no pane),
// the move to a new pane window (docking, floating; the first one builds the children), and
// the record's end.
LRESULT FxChain_ChainPaneWndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
LONG MidiFxPane_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, tKWTRACK* track);
void MidiFxPane_Reparent(PaneRecord* pane, HWND window);
void MidiFxPane_Release(PaneRecord* pane);
// The page host window ("KW.PropPageSite2", hidden child 200 of the pane's window), its class
// registered on first use; and its procedure, which moves and drops the current page.
HWND FxChain_RegisterPageSiteClass(PaneRecord* pane);
LRESULT CALLBACK FxChain_PageSiteWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Rebuilds the tabs after the chain changed and selects the first plug-in when the current one
// is gone.
void MidiFxPane_RefreshTabs();

// What the pane shows now, for tests; FALSE without a pane.
struct MidiFxPaneState {
    tKWTRACK* track;
    BOOL loaded;
    LONG current;      // the pane's current plug-in index
    LONG plugIns;      // MIDI FX plug-ins of the track
    LONG pages;        // page entries the host handed out
    LONG currentPage;  // the controller's
    SIZE largest;      // the current plug-in's largest page
    int reserve;       // room kept below the page
    HWND tabs;
    HWND pageHost;
    HWND headerToolbar;  // the toolbars' hosts
    HWND presetToolbar;
    HWND presetCombo;
};
BOOL MidiFxPane_GetState(MidiFxPaneState* out);
// The tab texts the pane gave its tab control, for tests.
int MidiFxPane_GetTabNames(char names[][32], int capacity);
