// Private to the explorer window: its instance record, the part handlers and the operations the
// parts share (tree model and navigation, file list, top bar, drags). UI thread, except the
// listing worker's job (exptree.cpp), which touches only the pending job fields.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/controls/kwwheel.h"
#include "kernel/explorer/explorer.h"
#include "kernel/explorer/exppreview.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"

struct ExplorerWnd;
using ExpPartProc = LRESULT (*)(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);

// Part handler messages.
constexpr UINT EXPPART_CREATE = 1;
constexpr UINT EXPPART_DESTROY = 2;
constexpr UINT EXPPART_LAYOUT = 5;

struct ExpSplit {
    LONG position;     // tree width, or the split's distance from the top
    LONG remembered;   // -1: none
    LONG edge;         // position + frame
    LONG extent;       // client height (tree) or width (regions)
    DWORD state;       // 1 vertical / 2 horizontal, + 4 shown
};
constexpr DWORD EXPSPLIT_SHOWN = 0x4;

// Drag mode bits.
constexpr DWORD EXPDRAG_REGION = 0x1;
constexpr DWORD EXPDRAG_RIGHT = 0x2;
constexpr DWORD EXPDRAG_COPY = 0x4;
constexpr DWORD EXPDRAG_HILITE = 0x8;
constexpr DWORD EXPDRAG_INSIDE = 0x10;
constexpr DWORD EXPDRAG_REORDER = 0x20;
constexpr DWORD EXPDRAG_SHIFT = 0x40;
constexpr DWORD EXPDRAG_CTRL = 0x80;
constexpr DWORD EXPDRAG_ACCEPT = 0x100;
constexpr DWORD EXPDRAG_REORDERMARK = 0x200;
constexpr DWORD EXPDRAG_OVERLIST = 0x400;

constexpr int kExpCursorMove = 15, kExpCursorCopy = 16, kExpCursorNoDrop = 32648;
constexpr int kExpMinPane = 32;

struct ExplorerWnd {
    HINSTANCE module;
    HWND hwnd;
    HWND notify;
    HWND parts[7];
    const ExpPartProc* handlers;
    UINT id;
    HIMAGELIST smallImages;
    HIMAGELIST largeImages;
    IExpStorage* storage;
    UINT focusPart;
    char startFolder[520];
    ExpSplit tree;
    ExpSplit region;
    BOOL previewPending;
    DWORD previewDelay;
    DWORD selectionPreviewDelay;
    int locationHeight;
    int topHeight;
    RECT toolbarRect;
    int summaryHeight;
    DWORD flags;
    HWND locationEdit;
    UINT lastFocus;
    char previewPath[520];
    BOOL busy;
    LONG firstOwnImage;
    HTREEITEM contextItem;
    LONG currentSet;
    ExplorerColumnSet sets[8];
    int orders[8][24];
    // Drags and splitters.
    int mouseState;        // 0 idle, 1 splitter, 2 items
    int hoverSplit;        // -1, 1 tree, 2 regions
    int grabOffset;
    DWORD drag;
    tKWLIST* parentDragList;
    tKWLIST* storageDragList;
    HIMAGELIST dragImage;
    HCURSOR savedCursor;
    int cursorId;
    LONG lastHover;
    HTREEITEM dropTree;
    LONG dropList;
    LONG reorderTop;       // reorder drags: the first list item's top, the last one's bottom
    LONG reorderBottom;
    LONG reorderLine;      // the insertion line's y while EXPDRAG_REORDERMARK is set
    tKWLIST* patterns;
    DWORD clientValue;
    ExpFilterProc filter;
    ULONG_PTR userValue;
    tKWAUTOSCROLL autoScroll;  // the wheel button's auto-scroll
    tKWLIST* rootList;     // the tree's root node list
    tKWLIST* shownList;    // the node list shown in the file list
    char locationPath[520];
    tKWLIST* entryNames;   // the location entries' names (heap texts), owned here
    tKWLIST* selectionPreview;
    // The selection preview (exppreview.cpp) and the region list's state (expregions.cpp).
    ExplorerPreview preview;
    std::vector<std::unique_ptr<ExpSequenceFile>> sequence;
    struct ExpRegionState* regionState;
    BOOL openingLocation;
    // Background navigation.
    char walk[260];
    int walkPos;
    HTREEITEM navCurrent;
    HTREEITEM navPending;
    tKWLIST* jobList;
    tKWLIST* jobParent;
    char jobPath[520];
    HRESULT jobResult;
    HANDLE worker;
    HANDLE event;
    std::atomic<LONG> stop;
    std::atomic<LONG> navigating;
};

ExplorerWnd* ExpWnd_Get(HWND hwnd);
HRESULT ExpWnd_Send(ExplorerWnd* w, _EXPMSG* m);
LRESULT ExpWnd_Notify(ExplorerWnd* w, HWND from, UINT code, ExplorerNotify* n);
void ExpWnd_Layout(ExplorerWnd* w);
int ExpWnd_FrameWidth();
BOOL ExpWnd_UpdateKeyState(ExplorerWnd* w);
// A file record for an item of a node list: its real path through EXPMSG_GETPATH.
HRESULT ExpWnd_MakeFileRecord(ExplorerWnd* w, tKWLIST* nodeList, LONG index, const char* treePath,
                              ExpFileRecord* out);

// Tree model and navigation (exptree.cpp).
tKWLIST* ExpTree_GetItemList(HWND tree, HTREEITEM item);
LONG ExpTree_GetItemIndex(HWND tree, HTREEITEM item, tKWLIST** parentList);
ExpItem* ExpTree_GetItemEntry(HWND tree, HTREEITEM item);
int ExpTree_GetItemName(HWND tree, HTREEITEM item, char* buffer, int size);
int ExpTree_GetItemPath(HWND tree, HTREEITEM item, char* buffer, int size);
HTREEITEM ExpTree_FindChild(HWND tree, HTREEITEM parent, const char* name);
HTREEITEM ExpTree_FindPath(HWND tree, HTREEITEM start, const char* path);
BOOL ExpTree_IsExpanded(HWND tree, HTREEITEM item);
void ExpTree_CollectExpanded(HWND tree, HTREEITEM start, tKWLIST* paths);
void ExpTree_SetItemText(HWND tree, HTREEITEM item, const char* text);
int ExpPath_NextComponent(const char* path, int* pos, char* out, int size);
HRESULT ExpTree_NewNodeList(DWORD entryIndex, tKWLIST** out);
void ExpTree_InsertChildren(ExplorerWnd* w, tKWLIST* nodeList, HTREEITEM parent);
HTREEITEM ExpTree_ExpandNode(ExplorerWnd* w, HTREEITEM item, BOOL fillList);
HTREEITEM ExpTree_EnsureListed(ExplorerWnd* w, HTREEITEM item);
void ExpTree_DeleteChildren(HWND tree, HTREEITEM selected, HTREEITEM parent);
void ExpTree_WalkNodes(IExpStorage* storage, HWND tree, HTREEITEM start, void (*callback)(IExpStorage*, tKWLIST*));
void ExpTree_FreeNode(IExpStorage* storage, tKWLIST* nodeList);
void ExpTree_ReleaseItems(IExpStorage* storage, tKWLIST* list, LONG first);
void ExpTree_InsertNewItem(ExplorerWnd* w, HTREEITEM item);
HTREEITEM ExpTree_WalkPath(const char* path, HTREEITEM parent, ExplorerWnd* w, BOOL select, BOOL expand);
HTREEITEM ExpTree_SelectPath(ExplorerWnd* w, const char* path, BOOL select, BOOL expand);
void ExpTree_RefreshItem(ExplorerWnd* w, HTREEITEM item, LONG listIndex);
void ExpTree_RefreshAll(ExplorerWnd* w);
void ExpTree_DeleteItem(ExplorerWnd* w, HTREEITEM item);
void ExpTree_AddFavorite(ExplorerWnd* w, HTREEITEM item);
void ExpTree_UpOneLevel(ExplorerWnd* w);
void ExpTree_ShowDefault(ExplorerWnd* w);
void ExpTree_NotifyContextMenu(ExplorerWnd* w, POINT pt, HWND tree);
void ExpTree_ResetRoot(ExplorerWnd* w);
void ExpNav_Start(ExplorerWnd* w);
void ExpNav_Continue(ExplorerWnd* w);
void ExpNav_StopWorker(ExplorerWnd* w);
void ExpEnum_Wake(ExplorerWnd* w);

// File list (explist.cpp).
void ExpList_Fill(ExplorerWnd* w, tKWLIST* nodeList, BOOL notify);
void ExpList_Clear(ExplorerWnd* w, BOOL notify);
void ExpList_FillDetails(ExplorerWnd* w, tKWLIST* nodeList);
void ExpList_FillIcons(ExplorerWnd* w, tKWLIST* nodeList);
void ExpList_UpdateColumns(ExplorerWnd* w, const ExpNodeHeader* header);
void ExpList_SetColumns(ExplorerWnd* w, LONG oldSet, LONG newSet, const char* headerText);
void ExpList_InsertColumns(HWND list, const ExpItem* item, LONG param, int at);
void ExpList_InsertItem(HWND list, const ExpItem* item, LONG param, int at);
int CALLBACK ExpList_CompareItems(LPARAM a, LPARAM b, LPARAM window);
BOOL ExpFilter_Match(tKWLIST* patterns, const char* name);
LONG ExpList_GetItemParam(HWND list, int index);
void ExpList_Open(ExplorerWnd* w, int index);
LONG ExpList_GetSelection(ExplorerWnd* w, tKWLIST* out, BOOL focusedFirst);
void ExpList_GetAllItems(ExplorerWnd* w, tKWLIST* out);
void ExpList_SelectAll(ExplorerWnd* w);
void ExpList_Delete(ExplorerWnd* w);
void ExpList_AddFavorites(ExplorerWnd* w);
void ExpList_StoreWidths(ExplorerWnd* w);
void ExpList_ApplyView(ExplorerWnd* w);
HRESULT ExpList_FolderPath(ExplorerWnd* w, char* out, int size);
LRESULT ExpList_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ExpTree_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);

// Top bar (exptopbar.cpp).
LRESULT ExpToolbar_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ExpLocation_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);
void ExpToolbar_UpdateButtons(ExplorerWnd* w);
void ExpToolbar_Rebuild(ExplorerWnd* w);
void ExpLocation_ShowFolder(ExplorerWnd* w, HTREEITEM item);
void ExpLocation_SelectEntry(ExplorerWnd* w, int index);
void ExpLocation_Typed(ExplorerWnd* w);
HTREEITEM ExpLocation_FindFolder(ExplorerWnd* w, const char* typed);
int ExpLocation_Split(const char* text, char* folder, int folderSize, tKWLIST* patterns);
void ExpLocation_Go(ExplorerWnd* w, const char* text, char* treePathOut, int size);
int ExpLocation_ResolveShortcut(ExplorerWnd* w, char* path, int size);

// Preview (exppreview.cpp): single mode previews the preview path (notification 10, 11 to
// stop); selection preview mode (EXPS_PREVIEWLIST with EXPF_PREVIEWSELECTION) walks the
// selected files in turn (notification 63 with the preview record).
BOOL ExpPreview_SelectionMode(ExplorerWnd* w);
// Stops (or starts) what the mode previews: single mode's stop answers 1 when it cancelled a
// waiting timer, else the parent's answer to notification 11; selection mode stops the sequence.
LRESULT ExpPreview_Stop(ExplorerWnd* w, BOOL notify);
void ExpPreview_Start(ExplorerWnd* w, BOOL delayed);
// Notification 10 with the preview path, at once.
void ExpPreview_StartNow(ExplorerWnd* w);
void ExpPreview_StartSelection(ExplorerWnd* w, BOOL delayed, BOOL notify);
LRESULT ExpPreview_StopSelection(ExplorerWnd* w, BOOL notify);
void ExpPreview_Advance(ExplorerWnd* w, BOOL notify);
void ExpPreview_Next(ExplorerWnd* w);
// The file list's events: the preview timer, Space, a changed item in selection mode, the list
// emptied, and an open (which keeps the sequence once when Ctrl+Enter asked for it).
void ExpPreview_TimerFired(ExplorerWnd* w);
void ExpPreview_Space(ExplorerWnd* w);
void ExpPreview_SelectionChanged(ExplorerWnd* w, HWND list, const NMLISTVIEW* nm);
void ExpPreview_ListEmptied(ExplorerWnd* w);
void ExpPreview_BeforeOpen(ExplorerWnd* w);
// Ctrl+Enter in selection mode: opens the file playing without stopping the sequence.
BOOL ExpPreview_OpenCurrent(ExplorerWnd* w);

// Summary line and region list (expregions.cpp).
LRESULT ExpSummary_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ExpRegions_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam);
void ExpRegions_Update(ExplorerWnd* w);
// The region list's sort directions, sort column and column widths into the state record.
void ExpRegions_GetState(ExplorerWnd* w, ExplorerViewState* s);

// Splitters and drags (expdrag.cpp).
BOOL ExpDrag_Mouse(ExplorerWnd* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
void ExpDrag_BeginList(ExplorerWnd* w, const NMLISTVIEW* nm, BOOL right);
void ExpDrag_BeginTree(ExplorerWnd* w, const NMTREEVIEWA* nm, BOOL right);
// A drag of regions the parent accepted with the cursor id; the window owns the list from here.
BOOL ExpDrag_BeginRegions(ExplorerWnd* w, tKWLIST* files, POINT screen, BOOL right, int cursor);
void ExpDrag_Cancel(ExplorerWnd* w);
void ExpDrag_KeysChanged(ExplorerWnd* w);
LRESULT ExpDrag_ClientOver(ExplorerWnd* w, tKWLIST* files, POINT pt);
LRESULT ExpDrag_ClientDrop(ExplorerWnd* w, tKWLIST* files, POINT pt, BOOL menu);
void ExplorerDrag_Enter(ExplorerWnd* w, POINT screen);
void ExplorerDrag_Leave(ExplorerWnd* w);
void ExplorerDrag_Move(ExplorerWnd* w, POINT screen);
