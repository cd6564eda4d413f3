// The media explorer pane ("Explorer", View > Explorer, command 40411): a docking pane hosting
// the kernel's explorer window over the file-system storage, answering its notifications with
// the program's behaviour: which files count as media, what its menus offer, opening files into
// the project, and keeping the project's media consistent when files it uses are renamed or
// deleted there. The view state, the favourites and the location patterns are kept in settings
// 1102, 1103 and 1104. UI thread.
#pragma once

#include "app/chrome/dock.h"
#include "kernel/explorer/explorer.h"
#include "kernel/explorer/expstoragefs.h"

constexpr int kExplorerPaneId = 1;
constexpr int kExplorerControlId = 1074;
constexpr LONG kSetExplorerState = 1102;
constexpr LONG kSetExplorerFavorites = 1103;
constexpr LONG kSetExplorerPatterns = 1104;
constexpr DWORD kSettingListBytes = 2048;

// Shows the pane (creating it) or, with `toggle` while it exists, closes it. The pane or null.
PaneRecord* MediaExplorer_Show(FrameContext* c, BOOL toggle);
// 1 without a pane or while its explorer window is enabled.
BOOL MediaExplorer_IsEnabled();
// The pane's explorer window, null without one.
HWND MediaExplorer_Window();
void MediaExplorer_ApplySkinImages(LONG skin);
// After the preferences changed: the selection preview mode follows setting 10439.
void MediaExplorer_NotifyPrefs();
// Stores settings 1103, 1102 and 1104 from the open pane.
void MediaExplorer_SaveState();

// The media extensions (with their dot), sorted case-blind: the program's own types, MIDI and
// what the FileIO plug-ins read.
tKWLIST* MediaExplorer_BuildFileFilter();
// The explorer's filter: with `knownTypesOnly` a file shows when its extension is a media
// extension; a shortcut when the name inside it has one or has none (a folder's shortcut).
LONG MediaExplorer_FilterFile(tKWLIST* patterns, DWORD clientValue, DWORD knownTypesOnly, const char* name);

// Settings 1103 and 1104 in and out: favourites as path/name pairs, patterns as texts; at most
// 2,048 bytes, only whole entries stored.
tKWLIST* MediaExplorer_LoadFolderList();
void MediaExplorer_SaveFolderList(tKWLIST* favorites);
tKWLIST* MediaExplorer_LoadFolderHistory();
void MediaExplorer_SaveFolderHistory(tKWLIST* patterns);

LRESULT MediaExplorer_OnNotify(PaneRecord* pane, ExplorerNotify* n);
LRESULT MediaExplorer_PaneWndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
void MediaExplorer_Reparent(PaneRecord* pane, HWND container);
LRESULT MediaExplorer_OnFrameDrag(PaneRecord* pane, OpenList* list, int x, int y, int phase);
void MediaExplorer_DefaultFloatSize(PaneRecord* pane);
// The pane's menu commands shared by all its menus; 1 when handled.
BOOL MediaExplorer_ViewCommand(HWND explorer, UINT command);
void MediaExplorer_CheckViewMenu(HWND explorer, HMENU menu);
// The item menu's states for a selection (file records of the explorer): which commands are
// greyed, which is the default.
struct MediaExplorerMenuState {
    DWORD kinds;          // the selection's open-file kinds as bits
    BOOL addGreyed, playGreyed, renameGreyed, deleteGreyed, favoriteGreyed, propertiesGreyed, exploreGreyed;
    BOOL addIsDefault;
};
MediaExplorerMenuState MediaExplorer_ItemMenuState(tKWLIST* selection);
void MediaExplorer_ItemMenu(HWND explorer, tKWLIST* selection, POINT at);
// Commands 40140-40143: each file of the explorer file records (shortcuts resolved) in the audio
// editor (1, no region) or the second or third editor program; 0 does nothing. The first failure
// ends the walk and is the answer.
HRESULT MediaExplorer_EditWith(LONG editor, tKWLIST* files);
void MediaExplorer_ViewButtonMenu(HWND explorer, POINT at);
void MediaExplorer_TreeMenu(HWND explorer, ExpFileRecord* folder, POINT at);
void MediaExplorer_RegionMenu(HWND explorer, POINT at);
UINT MediaExplorer_DropMenu(HWND explorer, POINT at);
// Opens explorer files into the project (double click, Enter); the list stays the caller's.
void MediaExplorer_OpenItems(HWND explorer, tKWLIST* files);
void MediaExplorer_AddToProject(tKWLIST* files);
const char* MediaExplorer_GetToolbarTip(UINT command);

// Files the project uses, renamed or deleted from the explorer.
LRESULT MediaExplorer_BeforeDelete(HWND explorer, ExplorerNotify* n);
void MediaExplorer_AfterChange(HWND explorer, ExplorerNotify* n);
LRESULT MediaExplorer_RenameMediaFile(ExplorerRenameRecord* record);
// The side-file suffixes a renamed media file takes along (a new heap list of texts).
tKWLIST* MediaExplorer_SideFileExtensions();
