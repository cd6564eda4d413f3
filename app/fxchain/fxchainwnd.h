// The FX chain window (pane 5): one effect chain at a time, an audio track's or a bus's, as a
// tab per plug-in with the current plug-in's property pages below. It takes a target from the
// show entry points (fxtarget.h), follows it through project changes, undo and redo, and drops
// to "No FX Selected" when the chain goes. Page edits become undo steps through the snapshot
// bracket: a snapshot when a plug-in becomes current, a commit before it is left. The pane
// itself, its header bar, toolbars and the chooser are the shell's, reached through the table
// it installs. UI thread only.
#pragma once

#include <vector>

#include "app/fxchain/pagesite.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/commctrl.h"
#include "platform/menu.h"

class FxChainTarget;
struct tKWPROJECT;
struct tKWTRACK;
struct IKWMixerIn;
struct IKWGraphBuilder;

// Window kinds: what the current target is.
constexpr LONG kFxKindMidi = 0;
constexpr LONG kFxKindNone = 1;
constexpr LONG kFxKindTrack = 2;
constexpr LONG kFxKindFxBus = 3;
constexpr LONG kFxKindBus = 4;

constexpr int kFxChainPaneId = 5;
constexpr UINT kFxPlugInTabsId = 205;
constexpr UINT kFxHeaderToolbarId = 203;
constexpr UINT kFxCmdEditChain = 403;
constexpr UINT kFxCmdRemovePlugIn = 412;
constexpr UINT kFxCmdAutomation = 413;
constexpr UINT kFxCmdHelp = 204;
constexpr UINT kFxCmdHelp2 = 406;
// The preset row in the page frame and the chain preset row under the header.
constexpr UINT kFxPresetComboId = 207;
constexpr UINT kFxPresetToolbarId = 208;
constexpr UINT kFxChainPresetComboId = 215;
constexpr UINT kFxChainPresetToolbarId = 220;
constexpr UINT kFxCmdSaveChainPreset = 216;
constexpr UINT kFxCmdDeleteChainPreset = 217;
constexpr UINT kFxCmdSavePreset = 404;
constexpr UINT kFxCmdDeletePreset = 405;
constexpr UINT kFxCmdBypassAutomation = 409;
constexpr UINT kFxBypassAutomationSeparator = 410;

// A show request: the target and what the window shows for it.
struct FxChainShowRequest {
    FxChainTarget* target;  // one reference, handed to the window
    LONG kind;
    LONG busKind;    // 2 master, 3 main bus, 4 assignable FX, 5 soft synth; 0 for tracks
    LONG busNumber;  // 99 for tracks
    tKWPROJECT* project;
    tKWTRACK* track;
    IKWMixerIn* bus;
    IKWGraphBuilder* graph;  // the bus's chain (one reference)
    char caption[260];
    HWND focus;
    SIZE anchorSize;
    const POINT* anchor;
    BOOL openChooser;
    BOOL activate;
};

struct FxChainWindow {
    FxChainTarget* target;
    DWORD version;
    LONG kind;
    LONG busKind;
    LONG busNumber;
    tKWPROJECT* project;
    tKWTRACK* track;
    IKWMixerIn* bus;
    IKWGraphBuilder* graph;
    char caption[260];
    const char* kindText;
    LONG current;
    LONG tabCount;
    IKWFilterWrapper* wrapper;
    IUnknown* filter;  // a track plug-in's filter (one reference)
    FxPageArea area;
    HWND pane;     // the pane's window
    HWND content;  // "Merid.FxViewParent"
    HWND tabs;     // plug-in tabs, 205
    HWND toolbar;  // header toolbar, 203
    HWND mutedLabel;
    HWND focusWindow;  // had the focus when the window was shown
    HWND focusChild;
    BOOL muted;
    BOOL closing;
    RECT headerLabel;
    RECT pageFrame;
    HWND presetCombo;         // 207
    HWND presetToolbar;       // 208
    HWND chainPresetCombo;    // 215
    HWND chainPresetToolbar;  // 220
    // The stored chain presets (type 4 or less) by name, "(Untitled)" (a zero id) first; made
    // on first use.
    std::vector<tKWFXPACKAGEINFO>* packages;
};

// What the window calls of the shell (installed by it; a null entry does nothing, or fails).
struct tKWFXCHAINHOOKS {
    // Creates pane 5 for the request (the pane's create routine calls FxChain_CreatePane):
    // docked or floating as stored, placement from setting 2000; TRUE when the pane exists.
    BOOL (*createPane)(FxChainShowRequest* request);
    void (*destroyPane)();
    void (*activatePane)();
    void (*setPaneCaption)(const char* caption);
    BOOL (*isDocked)(HWND pane);
    // The zoom from the anchor point to the window (the frame's animation).
    void (*animate)(const POINT* anchor, HWND window);
    void (*layoutHeaderBar)(HWND pane, HWND toolbar, RECT* bar, RECT* label, RECT* toolbarRect);
    void (*drawHeaderText)(HWND pane, HDC dc, const RECT* label, const char* caption, const char* value);
    void (*drawPlaceholder)(HWND pane, HDC dc, const char* text);
    HWND (*createToolbar)(HWND parent, int id, const TBBUTTON* buttons, int count);
    void (*destroyToolbar)(HWND toolbar);
    void (*setToolbarParent)(HWND toolbar, HWND parent);
    // The plug-in chooser on a chain: S_OK confirmed (the chosen position out), S_FALSE
    // cancelled, a failure. The target is the track (`targetIsTrack`) or the bus
    // (IKWMixerIn) whose FX envelopes follow the chain; null for a chain without envelopes.
    HRESULT (*runChooser)(HWND owner, const char* title, LONG mode, IKWGraphBuilder* graph, BOOL targetIsTrack,
                          void* target, LONG* position);
    // Delivers the pending UI changes now.
    void (*flushUiChanges)();
    // The mixing console's selected strip's chain; the track view's selected track's chain
    // (each TRUE when it opened the window).
    BOOL (*openConsoleSelection)();
    BOOL (*openTrackSelection)();
    // Which of the two has the focus: 1 console, 2 track view, 0 neither.
    int (*focusArea)();
    // ORs bits into the UI change word.
    void (*setUiChanged)(DWORD bits);
    // Shows the mixing console; TRUE when it is up.
    BOOL (*showMixer)();
    // The program's explorer toolbar images (normal, hot, disabled; owned by the shell), for
    // the plug-in chooser's explorer.
    void (*explorerImages)(HIMAGELIST* normal, HIMAGELIST* hot, HIMAGELIST* disabled);
    // Makes a window the frame's current dialog (Tab and the dialog keys work in it); null: none.
    void (*setActiveDialog)(HWND dialog);
};
void FxChain_InstallHooks(const tKWFXCHAINHOOKS* hooks);
// The installed table (all null when none).
void FxChain_GetHooks(tKWFXCHAINHOOKS* out);

// Where the window takes a plug-in's wrapper from; null: the chain's own (tests give pages of
// their own making).
using FxChainWrapperSource = HRESULT (*)(FxChainWindow* window, LONG index, IKWFilterWrapper** out);
void FxChain_SetWrapperSource(FxChainWrapperSource source);

// The open window, or null.
FxChainWindow* FxChain_GetWindow();

// The window's show operations (fxtarget.h's entry points call them): an open window moves to
// the target, else the pane is made. 0.
HRESULT FxChain_ShowForTarget(FxChainTarget* target, HWND owner, tKWTRACK* track, SIZE anchorSize, HWND focus,
                              const POINT* anchor, BOOL openChooser, BOOL activate);
HRESULT FxChain_ShowForBusTarget(FxChainTarget* target, IKWMixerIn* bus, HWND focus, const POINT* anchor,
                                 BOOL openChooser, BOOL activate);
// Moves an open window to the request's target (the request's references move to the window;
// a chain left empty by the chooser keeps the window where it was).
void FxChain_SetTarget(FxChainWindow* window, FxChainShowRequest* request, BOOL activate);
// Frame command: with `destroy` closes an open window; otherwise brings it up (the console's or
// the track view's selection first). 1 when a window exists afterwards.
LONG FxChain_ShowWindow(HWND frame, BOOL destroy);
void FxChain_SetProject(tKWPROJECT* project);
void FxChain_OnUiChange(DWORD uiChange, DWORD projectChange);
void FxChain_Refresh();
// Bumps the target's version (undo history steps).
void FxChain_RefreshContents();
// Refills and redraws the plug-in tabs (a plug-in renamed in the tree).
void FxChain_RefreshTabs();
// The window shows a track: its chain becomes the graph's plug-ins.
HRESULT FxChain_ApplyGraphToTrack(IKWGraphBuilder* graph);

// The undo bracket of page edits.
// (The commit, FxChain_CommitUndo, is the project model's call; this library installs its body.)
void FxChain_SnapshotForUndo();
void FxChain_RefreshUndoSnapshotOnActivate();
// The view services' entry of the project model (FxChain_CommitUndo).
void FxChain_InstallServices();

// The pane's routines (the shell's descriptor calls them).
FxChainWindow* FxChain_CreatePane(FxChainShowRequest* request);
LRESULT FxChain_PaneProc(FxChainWindow* window, HWND pane, UINT message, WPARAM wParam, LPARAM lParam);
void FxChain_Reparent(FxChainWindow* window, HWND pane);
// Lets go of the target and the chain's objects (a move to another target, the pane's end).
void FxChain_ReleaseTarget(FxChainWindow* window);
// The pane's end: the children torn down (the closing flag set first), the target let go and
// the record freed.
void FxChain_DestroyWindow(FxChainWindow* window);

// ---- Chain edits (fxedit.cpp) ----

// The undo action of a bus chain operation (0 chain change, 1 FX change, 2 preset change,
// 3 bypass/enable): the operation's base plus the bus number, assignable FX and soft synth
// buses with bases of their own.
LONG FxChain_BusUndoAction(LONG busKind, LONG busNumber, LONG operation);
// Makes the plug-in at a position current (capped to the chain) with its tab selected.
void FxChain_SelectAt(FxChainWindow* window, LONG position);
// Replaces the track's chain with the graph's plug-ins (with their bypass states); the graph is
// left empty.
HRESULT FxChain_ReplaceTrackChain(tKWPROJECT* project, tKWTRACK* track, IKWGraphBuilder* graph);
// A new graph (capacity 32) holding the track's plug-ins with their bypass states.
HRESULT FxChain_CopyTrackChain(tKWTRACK* track, IKWGraphBuilder** out);
// Leaves the chain: "No Context", the target kept (for Reopen) or let go.
void FxChain_ClearTarget(FxChainWindow* window, BOOL keep);
// Whether a plug-in with automation envelopes may go: asked unless the preference says not to
// (the question's check box sets it). TRUE to go on.
BOOL FxChain_ConfirmRemoveAutomated(FxChainWindow* window, LONG position);
// The same question for any owner and envelope set (the chooser's Remove).
struct EnvelopeSet;
BOOL FxChain_AskRemoveAutomated(HWND owner, const EnvelopeSet* set, LONG position);
// Inside an open undo step: assignable FX bus `number` removed, recorded so that undoing the
// step brings it back.
HRESULT FxChain_RemoveAssignableFx(tKWPROJECT* project, LONG number);
// TRUE when every plug-in of the graph offers the track plug-in interface (an empty graph too).
BOOL FxChain_AllTrackPlugIns(IKWGraphBuilder* graph);
// One step each: a plug-in removed (its envelopes with it; the last plug-in of an assignable
// FX bus takes the bus, of any other chain leaves the window empty), moved, bypassed or enabled.
HRESULT FxChain_RemovePlugIn(FxChainWindow* window, LONG position);
HRESULT FxChain_MovePlugIn(FxChainWindow* window, LONG from, LONG to);
HRESULT FxChain_SetPlugInBypass(FxChainWindow* window, LONG position, BOOL bypass);
// The plug-in tab strip's notifications: a tab dragged to a new place, an enable box.
LRESULT FxChain_OnNotify(FxChainWindow* window, UINT id, const NMHDR* header);
// A plug-in tab's context menu (a right click on tab `tab`): bypass, move left and right,
// remove, and one item per plug-in the tree knows (the tab's checked); and its commands.
constexpr UINT kFxTabCmdBypass = 41409, kFxTabCmdMoveLeft = 41410, kFxTabCmdMoveRight = 41411,
               kFxTabCmdRemove = 41412, kFxTabCmdFirstPlugIn = 8300;
HMENU FxChain_BuildTabMenu(FxChainWindow* window, LONG tab);
// The class id and bypass state of the chain's plug-in at `index`; false past the end.
bool FxChain_PlugInAt(FxChainWindow* window, LONG index, CLSID* clsid, BOOL* bypassed);
HRESULT FxChain_RunTabCommand(FxChainWindow* window, LONG tab, UINT command);
// A plug-in dragged from the chooser.
struct PlugInDropItem {
    CLSID classId;
    const char* name;
    DWORD flags;        // bit 0 refused, bit 2 refused by a chain
    BOOL folder;        // folders are skipped
    BOOL trackPlugIn;   // offers the track plug-in interface
};
BOOL FxChain_CanDropPlugIns(FxChainWindow* window, const PlugInDropItem* items, LONG count);
// Inserts the dropped plug-ins at `at` in one step; the ones that do not fit or load are
// reported in one error box. How many went in.
LONG FxChain_DropPlugIns(FxChainWindow* window, const PlugInDropItem* items, LONG count, LONG at);

// The pane's drop routine for plug-ins (phases 0 over, 1 leave, 2 right-button drop, 3 drop;
// `screen` the pointer): over the tab strip the insertion mark shows where they go; the cursor
// for phase 0, else 1 when handled.
LRESULT FxChain_OnDrop(FxChainWindow* window, const PlugInDropItem* items, LONG count, POINT screen, int phase);

// "Bypass FX Automation" of the current plug-in (one step), and the button's
// state (hidden unless the plug-in takes automation, enabled when it has an envelope, checked
// when that is bypassed).
void FxChain_ToggleAutomationBypass(FxChainWindow* window);
void FxChain_UpdateAutomationBypassButton(FxChainWindow* window);
// Frame and console command: a new assignable FX bus made of what is chosen in the chooser,
// shown in the console and opened in the window. S_OK, S_FALSE when nothing was chosen.
HRESULT FxChain_InsertAssignableFx();

// ---- Presets and chain presets (fxpresets.cpp) ----

// The preset row (combo box 207 and its toolbar 208) under `parent`, filled.
void FxChain_CreatePresetRow(FxChainWindow* window, HWND parent, UINT id);
// The chain preset row (combo box 215 and its toolbar 220), filled.
void FxChain_CreateChainPresetRow(FxChainWindow* window, HWND parent);
// The current plug-in's presets: its first preset on top, the others by name ignoring case;
// `name` (or the plug-in's current preset) selected, and a given name applied to the plug-in.
void FxChain_FillPresetCombo(FxChainWindow* window, const char* name);
// One step: the preset at the combo position selected in the current plug-in.
HRESULT FxChain_ApplyPreset(FxChainWindow* window, LONG position);
// Buttons 404 and 405: the combo box's name saved or deleted as a preset of the plug-in.
HRESULT FxChain_SavePreset(FxChainWindow* window);
HRESULT FxChain_DeletePreset(FxChainWindow* window);
// The chain presets in the combo box (read again from the store with `reload`); the entry of
// `id`, else of `name` (ignoring case), else "(Untitled)" selected.
void FxChain_FillChainPresetCombo(FxChainWindow* window, BOOL reload, const char* name, const GUID* id);
// Saves the window's chain as a chain preset: over `existing` (its id kept), else new.
HRESULT FxChain_SaveChainPreset(FxChainWindow* window, const char* name, const tKWFXPACKAGEINFO* existing);
// One step: the chain preset at the combo position replaces the chain ("(Untitled)" nothing).
HRESULT FxChain_ApplyChainPreset(FxChainWindow* window, LONG position);
// Loads a package into a graph; with an owner a failed load asks whether to load what loads,
// or to delete the package.
HRESULT FxChain_LoadChainPreset(FxChainWindow* window, IKWGraphBuilder* graph, const tKWFXPACKAGEINFO* package,
                                HWND owner);
// Command 216 (save, a name asked for when the box's is not valid; replacing an existing
// chain preset is confirmed) and 217 (delete, confirmed).
HRESULT FxChain_SaveChainPresetCommand(FxChainWindow* window);
HRESULT FxChain_DeleteChainPresetCommand(FxChainWindow* window);
// Not empty after trimming and not "(Untitled)" in any case.
BOOL FxChain_IsValidChainPresetName(const char* name);
// The name dialog: IDOK with a valid name in `name` (260 characters), else IDCANCEL.
INT_PTR FxChain_AskChainPresetName(HWND owner, char* name);
// The stored chain preset of that name (ignoring case), or null.
const tKWFXPACKAGEINFO* FxChain_FindChainPresetByName(FxChainWindow* window, const char* name);
// A chain package dragged from the chooser (phases as FxChain_OnDrop): the cursor for phase 0,
// else 1 when handled.
struct ChainPresetDropItem {
    GUID id;
    const char* name;
    DWORD flags;  // bit 0 refused, bit 1 only track plug-ins
};
LRESULT FxChain_DropChainPreset(FxChainWindow* window, const ChainPresetDropItem* items, LONG count, int phase);
// The commands of both rows; TRUE when `id` was one.
BOOL FxChain_OnPresetCommand(FxChainWindow* window, UINT id, UINT code);
void FxChain_DestroyPresetRows(FxChainWindow* window);

// The remembered plug-in position of a window kind (preferences, settings 10114, 10161, 10162).
LONG FxChain_RememberedPosition(LONG kind);
void FxChain_SetRememberedPosition(LONG kind, LONG position);
