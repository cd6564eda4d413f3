// The plug-in chooser: a modal window that edits one FX chain (a track's copy, a bus's or a new
// assignable FX's graph) with the plug-in folder tree beside the chain. Every edit is applied
// to the graph at once; Cancel, Escape and the title bar's close put the opening chain back,
// from a block made before anything changed, and unmark the envelopes the edits had marked.
// Run through the graph's chain-state call (PlugInChooser_EditChainCallback). UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/fxchain/plugintree.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/com.h"

struct EnvelopeSet;
struct IExpStorage;
struct PlugInSourceOwner;

struct PlugInChooserRequest {
    HWND owner;
    char title[260];
    LONG mode;  // 1: every applied chain is also handed to the FX chain window's track
    IKWGraphBuilder* graph;
    LONG pane;
    LONG reserved;
    LONG* position;  // in: the tab to start on; out: the tab selected last (may be null)
    BOOL targetIsTrack;
    void* target;  // the tKWTRACK or IKWMixerIn whose FX envelopes follow the chain (may be null)
};

// Null when memory runs out.
PlugInChooserRequest* PlugInChooser_NewRequest(HWND owner, const char* title, LONG mode, IKWGraphBuilder* graph,
                                               LONG pane, LONG reserved, LONG* position, BOOL targetIsTrack,
                                               void* target);
void PlugInChooser_FreeRequest(PlugInChooserRequest* request);

// One plug-in of the chooser's chain; `applied` is its index when the chain was last applied
// (-1 for one added since).
struct PlugInChainEntry {
    CLSID classId;
    std::string name;
    LONG applied;
    std::vector<BYTE> state;
    std::vector<BYTE> flags;
};
struct PlugInChain {
    LONG capacity;  // -1 unlimited
    LONG applied;   // the graph's count when the chain was last applied
    std::vector<PlugInChainEntry> entries;
};

// A chain state block as the chooser's chain (applied positions 0, 1, 2 ...); FALSE without
// memory.
BOOL PlugInChooser_ChainFromState(const void* chainState, PlugInChain* out);

// The chain-state callback: runs the chooser on a copy of the chain (the callback owns the
// state's items). 1 when the window ended with the cancel result, 0 with OK, or a failure.
HRESULT PlugInChooser_EditChainCallback(void* request, void* chainState);
// Runs the modal window. 1 cancelled, 0 OK; 0x8004E00F without a frame (owner).
HRESULT PlugInChooser_Open(HWND owner, const char* title, LONG mode, PlugInChain* chain, IKWGraphBuilder* graph,
                           LONG pane, LONG* position, BOOL targetIsTrack, void* target);

// The chooser's state (one per open window).
struct PlugInChooser {
    LONG mode;
    PlugInChain chain;
    void* opening;  // the opening chain as a chain state block, ready for Cancel
    IKWGraphBuilder* graph;
    BOOL targetIsTrack;
    void* target;
    LONG* position;
    LONG current;
    BOOL modified;
    PlugInTreeNode* tree;
    PlugInSourceOwner* sourceOwner;
    IExpStorage* source;
    HWND dialog;    // the pane's window around it
    HWND window;    // the inner window holding every control
    HWND explorer;  // the kernel's explorer window over the tree (212)
    HWND chainBox;  // 216, around the chain bar: lit while a package is dragged over it
    HWND chainBar;  // 205
    HWND emptyText;
    HWND toolbar;  // 217: shift left and right (the shell's toolbar host; null without one)
    // A drag of explorer entries: it stays inside the chooser (the window is modal).
    std::vector<PlugInTreeNode*> dragItems;
    BOOL dragging;
    BOOL boxLit;
};

// The operations behind the window's commands (tests run them without a window).
// Starts a chooser on a chain: the opening chain's block made first. Null on failure.
PlugInChooser* PlugInChooser_Create(LONG mode, PlugInChain* chain, IKWGraphBuilder* graph, LONG* position,
                                    BOOL targetIsTrack, void* target);
void PlugInChooser_Destroy(PlugInChooser* chooser);
// The chain handed to the graph, the target's envelopes renumbered (moved-away ones marked).
HRESULT PlugInChooser_ApplyChain(PlugInChooser* chooser);
// Add: the plug-in entries among `selection`; with `closeIfSingle` (Enter, double click) a
// chain of capacity 1 holding one plug-in ends with OK (TRUE returned).
BOOL PlugInChooser_Add(PlugInChooser* chooser, const std::vector<PlugInTreeNode*>& selection, BOOL closeIfSingle);
// Remove the current tab's plug-in (asked first when it has envelopes). TRUE when removed.
BOOL PlugInChooser_Remove(PlugInChooser* chooser);
void PlugInChooser_Shift(PlugInChooser* chooser, LONG from, LONG to);
// Plug-ins dropped at a position: what fits; string 1151 when not all did. How many went in.
LONG PlugInChooser_DropPlugIns(PlugInChooser* chooser, const std::vector<PlugInTreeNode*>& items, LONG at);
// Save As: the graph saved as a package in the "Packaged Chains" folder (or the given folder
// below it); an existing name is replaced, keeping its id, only when confirmed.
HRESULT PlugInChooser_SavePackage(PlugInChooser* chooser, PlugInTreeNode* folder, const char* name);
// A package chosen with Add (the only entry selected): its plug-ins replace the chain. On a
// failure the kernel's error box offers to load what loads (Yes) or to delete the package;
// any other answer keeps the chain (E_ABORT).
HRESULT PlugInChooser_LoadPackage(PlugInChooser* chooser, PlugInTreeNode* package);
// Dragging explorer entries onto the chain. The drag holds the entries in drag order (folders
// are carried but never dropped); BeginDrag captures the mouse for the inner window.
BOOL PlugInChooser_BeginDrag(PlugInChooser* chooser, const std::vector<PlugInTreeNode*>& items);
// The cursor at a screen point: kChooserCursorCopy where the chain takes the drag (plug-ins over
// the chain box, while it has room: the insertion point under the point marked in the chain
// bar; a package over the chain box: the box lit), else kChooserCursorNo (the explorer and
// the rest of the chooser). Outside the chooser the drag counts as having left: no mark.
constexpr LRESULT kChooserCursorCopy = 16;
constexpr LRESULT kChooserCursorNo = 32648;
LRESULT PlugInChooser_DragOver(PlugInChooser* chooser, POINT screen);
// Ends the drag at a screen point: plug-ins go in at the insertion point (what the room takes,
// string 1151 when not all did), a package is loaded (the last of the drag). TRUE when the
// chain took the drop.
BOOL PlugInChooser_Drop(PlugInChooser* chooser, POINT screen);
// Escape, or the capture lost: the drag ends without a drop.
void PlugInChooser_CancelDrag(PlugInChooser* chooser);

// The explorer's menus: on an entry, Delete and Rename (each greyed where the entry may not be
// deleted or renamed); elsewhere, Refresh and New Folder (greyed unless the current folder takes
// new folders). While an item is highlighted the frame's status bar shows its help text.
constexpr UINT kChooserCmdDelete = 5214, kChooserCmdRename = 5215, kChooserCmdRefreshTree = 5216,
               kChooserCmdNewFolder = 5217;
HMENU PlugInChooser_BuildExplorerMenu(PlugInChooser* chooser, PlugInTreeNode* item);
// The explorer toolbar's Views menu: the folder tree and the details view, checked as the
// explorer shows them; its items are the explorer's own commands.
HMENU PlugInChooser_BuildViewsMenu(PlugInChooser* chooser);
// The tooltip of one of the explorer toolbar's buttons (empty for another id).
const char* PlugInChooser_ExplorerTip(UINT command);
// A menu command on an entry (Delete, Rename: its label edited in place) or on the current
// folder (New Folder, Refresh), carried out through the tree storage.
HRESULT PlugInChooser_RunExplorerCommand(PlugInChooser* chooser, UINT command, PlugInTreeNode* item);
// Shows and selects an entry in the explorer; FALSE when it is not listed.
BOOL PlugInChooser_SelectEntry(PlugInChooser* chooser, const PlugInTreeNode* node);
// The explorer's rename of an entry to `name` (the label edit's end).
HRESULT PlugInChooser_RenameEntry(PlugInChooser* chooser, PlugInTreeNode* item, const char* name);

// Pop-up help on the chooser's controls: the topic of a control id (0 for none).
DWORD PlugInChooser_HelpTopic(int controlId);
// The control a help request is about: on the toolbar, the button under the request's point
// (0 between buttons); else the request's control.
int PlugInChooser_HelpControl(PlugInChooser* chooser, const HELPINFO* request);

// OK (IDOK only when the chain differs from the opening one) and Cancel (the opening chain
// back, envelopes unmarked; IDCANCEL).
INT_PTR PlugInChooser_Ok(PlugInChooser* chooser);
INT_PTR PlugInChooser_Cancel(PlugInChooser* chooser);

// The chooser runs as a modal pane of the shell (pane 301): the shell installs the routine that
// runs `chooser` in a pane dialog over `owner` at `rect` (screen) and answers the dialog's
// result; it hands the pane's window to PlugInChooser_AttachPane (null as the pane goes) and
// the dialog's messages to PlugInChooser_PaneMessage. Without it the chooser is not shown.
using PlugInChooserRunPane = INT_PTR (*)(HWND owner, const char* title, const RECT* rect, PlugInChooser* chooser);
void PlugInChooser_InstallPaneRunner(PlugInChooserRunPane run);
// The inner window ("Merid.PlugInExplorerParent", every control in it) made in the pane's
// window; with null, the window's size and the folder shown are stored (the "PlugInManager"
// settings 0, and 1 or 2 by mode).
void PlugInChooser_AttachPane(PlugInChooser* chooser, HWND pane);
// TRUE when the chooser took the pane dialog's message (its answer in `result`): sizes, the
// title bar's close (as Cancel), Enter and Escape, activation, menu selections to the frame.
BOOL PlugInChooser_PaneMessage(PlugInChooser* chooser, HWND pane, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* result);
// The chooser whose pane dialog `window` is, or null.
PlugInChooser* PlugInChooser_FromWindow(HWND window);
