// The marker bars' side of a track view: the marker time list (sorted tick positions of the
// markers, region ends, time and command markers and tempo changes) that snapping and marker
// stepping read. UI thread.
#pragma once

#include "app/project/model/markers.h"  // MarkerBar_ParseMarkerLabel
#include "app/trackview/trackview.h"

// Marker flag: the position is an absolute 100-ns time (time markers).
constexpr DWORD KWMARKER_ABSTIME = 0x8;
constexpr int KWTV_PANE_MARKERBAR = 4;

// The marker list the view's marker bar shows (the pane's own, else the project's markers).
tKWLIST* MarkerBar_ViewMarkerList(TrackViewWnd* view);
void MarkerBar_RebuildMarkerTimes(TrackViewWnd* view);
void MarkerBar_FreeMarkerTimes(TrackViewWnd* view);
// The marker time n entries after (n > 0) or before (n < 0) a position; past the last, the
// project end (or the last marker when later), before the first 0, both with index -1.
LONGLONG MarkerBar_StepMarkerTime(TrackViewWnd* view, LONGLONG position, int n, LONG* index);
// The marker time nearest a position, the earlier on a tie; 0 and index -1 without any.
LONGLONG MarkerBar_FindNearestMarker(TrackViewWnd* view, LONGLONG position, LONG* index);
// The model's question (its view-services entry): the marker time of a project's own lists
// nearest a position; -1 without any.
LONGLONG MarkerBar_NearestMarkerOfProject(tKWPROJECT* project, LONGLONG position);

// --- The bars (tvmarkerbar.cpp) ---
// Pane flags of the bars.
// A bar that is also a ruler: a press away from markers and the loop selects time.
constexpr DWORD KWBAR_RULER = 0x10;
constexpr DWORD KWBAR_LOOPSTRIP = 0x40;
constexpr DWORD KWBAR_DOWNBEAT = 0x100;
constexpr DWORD KWBAR_LINES_TIMEMARKERS = 0x20000000;
constexpr DWORD KWBAR_LINES_TEMPO = 0x10000000;
constexpr DWORD KWBAR_LINES_MARKERS = 0x8000000;
constexpr DWORD KWBAR_LINES_LOOPEND = 0x40000000;
constexpr DWORD KWBAR_LINES_LOOP = 0x80000000;
// Hit codes of the bars.
constexpr DWORD KWBAR_HIT_LOOP = 8, KWBAR_HIT_LOOPSTART = 9, KWBAR_HIT_LOOPEND = 10, KWBAR_HIT_FLAG = 16;
constexpr DWORD KWBAR_HIT_LABEL = 20, KWBAR_HIT_REGION = 32, KWBAR_HIT_REGIONSTART = 33, KWBAR_HIT_REGIONEND = 34;
constexpr DWORD KWBAR_HIT_REGIONLABEL = 37;

// 0 marker bars, 2 the time marker bar (pane 11), 3 the command bar (pane 12).
int MarkerBar_Kind(const TrackViewPane* pane);
// The list a bar shows: the pane's own, else the project's list of its kind.
tKWLIST* MarkerBar_ListOf(TrackViewWnd* view, TrackViewPane* pane);
int MarkerBar_CreateDestroy(TrackViewWnd* view, TrackViewPane* pane, int destroy);
// One flag of the bar's glyph strip (kept per pane, made for cells of the size given on first
// use, freed with the bar by MarkerBar_CreateDestroy), drawn through its mask at (x, top):
// `row` 0 markers in UI colour 130, 1 regions, 2 commands, 3 time markers; `cell` 0 the
// flag of a start, 1 a plain pennant with its pole on the left.
void MarkerBar_DrawStripFlag(TrackViewPane* pane, HDC dc, int x, int top, int cellWidth, int cellHeight, int row,
                             int cell);
int MarkerBar_LayoutMarkerBar(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
int MarkerBar_LayoutCommandBar(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void MarkerBar_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
// The hit code with the pane's flags above it; the marker found is the pane word (-1 none).
DWORD MarkerBar_HitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
int MarkerBar_GetCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
LRESULT MarkerBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void MarkerBar_BeginMarkerDrag(TrackViewWnd* view, TrackViewPane* pane, LONG index, int x, int y, int endFlag);
void MarkerBar_BeginLoopDrag(TrackViewWnd* view, TrackViewPane* pane, int x, int y, DWORD hitCode);
void MarkerBar_EndDrag(TrackViewWnd* view, TrackViewPane* pane, int cancelled);
// 41302 (loop the view) when the view shows the whole project from 0; else 41301 (loop the
// project) unless the loop already is the project.
UINT MarkerBar_DefaultLoopCommand(TrackViewWnd* view);
// The chopper's marker bar: the marker bar's mouse, with the chopper's menus.
LRESULT ChopperBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void MarkerBar_HelpMarkers(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
void MarkerBar_HelpTimeMarkers(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
void MarkerBar_HelpCommands(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// Hooks of the window class's registration and of a view's end (nothing to do).
void MarkerBar_OnClassInit();
void MarkerBar_OnClassExit(TrackViewWnd* view);
// The main view's marker, time marker and command bars in panes 4, 11 and 12.
void MarkerBar_InstallMainViewBars(TrackViewWnd* view);
LONGLONG TrackView_XToPos(TrackViewWnd* view, int x);
// Rounded to the grid unit when that lies within the snap width, else unchanged.
LONGLONG TrackView_SnapPosToGrid(TrackViewWnd* view, LONGLONG position);
LONGLONG TrackView_CeilPosToGrid(TrackViewWnd* view, LONGLONG position);

// --- Lists, menus and loop commands (tvbarmenus.cpp) ---
// Pane flag: the bar's list is lent by its owner (never destroyed by the bar).
constexpr DWORD KWBAR_BORROWEDLIST = 0x1000;
// Replace the list a bar shows (null: a fresh empty list of the bar's own); an owned list that
// is replaced is destroyed with its markers' parameter blocks.
void MarkerBar_SetMarkerList(TrackViewWnd* view, tKWLIST* list, int borrowed);
void MarkerBar_SetTimeMarkerList(TrackViewWnd* view, tKWLIST* list, int borrowed);
// The project's command list is lent; any other list becomes the bar's own.
void MarkerBar_SetCommandMarkerList(TrackViewWnd* view, tKWLIST* list, int barIndex);
void MarkerBar_ReleasePaneList(TrackViewPane* pane);
// Empties the marker bar's own list (not a lent one) and rebuilds the marker times.
void MarkerBar_ClearMarkers(TrackViewWnd* view);
HRESULT MarkerBar_InsertMarkerAt(TrackViewWnd* view, int region, LONG number, LONGLONG position, LONGLONG length,
                                 int absoluteTime, const char* name, _kwtrelmarker** out);
// One item of a menu built in code (id 0: a separator).
struct BarMenuItem {
    UINT id;
    const char* text;
};
HMENU TrackView_BuildBarMenu(const BarMenuItem* items, int count);
// Shows a menu through the shell's menu services and destroys it; the command chosen (0 none).
UINT TrackView_TrackBarMenu(TrackViewWnd* view, HMENU menu, const POINT* screenPoint);
// Sub-menus of the bars' menu.
constexpr int KWBARMENU_BACKGROUND = 0, KWBARMENU_LOOP = 1, KWBARMENU_MARKER = 2, KWBARMENU_TIMEMARKER = 3,
              KWBARMENU_COMMAND = 4, KWBARMENU_TRACKMARKER = 5, KWBARMENU_REGIONSTART = 6, KWBARMENU_REGIONEND = 7;
HMENU MarkerBar_BuildMenu(TrackViewWnd* view, TrackViewPane* pane, int subMenu, int chopper);
// The menu of a bar at a screen point; the command chosen runs through MarkerBar_OnCommand (on
// the chopper's background, through the chopper).
void MarkerBar_ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM screenPoint, int chopper);
// 40503 checked while snapping is on; 40504 checked in grid-only mode, greyed without snapping.
void MarkerBar_UpdateSnapMenu(HMENU menu, TrackViewWnd* view);
// The grid rows of commands 40510 to 40528 {grid value, key}.
struct MarkerBarGridRow {
    LONGLONG value;
    LONG key;
};
const MarkerBarGridRow* MarkerBar_GridRows();
// Radio-checks the grid item of the row {value, key}; the last item when none matches.
void MarkerBar_CheckGridMenuItem(HMENU menu, LONGLONG value, LONG key);
// The loop region at the current position (play position while playing, else the cursor);
// while the loop follows the selection they move the selection instead (only while playing).
void MarkerBar_SetLoopStartAtCursor(TrackViewWnd* view);
void MarkerBar_SetLoopEndAtCursor(TrackViewWnd* view);
void MarkerBar_DoubleLoopRegion(TrackViewWnd* view);
// Only a loop of at least 4 ticks.
void MarkerBar_HalveLoopRegion(TrackViewWnd* view);
void MarkerBar_ShiftLoopRegionLeft(TrackViewWnd* view);
void MarkerBar_ShiftLoopRegionRight(TrackViewWnd* view);
// A range as the selection or the loop region (by tool and slave setting), then the cursor
// scrolled into view.
void MarkerBar_SelectRangeAndScroll(TrackViewWnd* view, LONGLONG start, LONGLONG length);
// The chopper's command table: the view's owner command slot.
void Chopper_OnCommand(TrackViewWnd* view, UINT command);

// The tick position of a marker's stored position (absolute times through the map).
LONGLONG MarkerBar_MarkerTick(const KwTrel_TempoMap* map, const _kwtrelmarker* marker, LONGLONG position);

// --- Marker commands and time lines (tvmarkercmds.cpp) ---
// A bar's undo actions {insert, delete, rename, move} and its list's save kind.
struct MarkerBarUndoWords {
    LONG insert, remove, rename, move, listKind;
};
MarkerBarUndoWords MarkerBar_UndoWords(int kind, bool region);
// Sorts a marker list by position.
void MarkerBar_SortList(tKWLIST* list);
// Gives a bar `height` pixels from the top (or the bottom) of what remains.
void TrackView_PlaceBar(TrackViewPane* pane, RECT* remaining, int height, bool fromBottom);
// A bar's face colour, raised edge and the time lines its flags ask for; the inside rectangle.
void MarkerBar_DrawBarFace(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* clip, RECT* inner);
// The lines the pane's flags ask for over it (markers, regions, tempo changes, the loop).
void MarkerBar_DrawTimeLines(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* clip);
// A command marker's label: the type with every tab written as two tabs and every colon as a
// tab and a colon, a colon, the parameter. E_INVALIDARG (and an empty output) when it does not
// fit the capacity with its terminator.
HRESULT MarkerBar_BuildCommandLabel(char* out, size_t capacity, const char* type, const char* parameter);
// 1 to 10 for a new numbered marker (0 beyond), from the numbers the list's markers carry.
DWORD MarkerBar_NextMarkerNumber(tKWLIST* list);
// Inserts a marker or region (a negative length is turned round; number -1: the next free)
// into the bar's list in one undo step of the bar's vocabulary; S_FALSE when the same one is
// there already.
HRESULT MarkerBar_InsertMarker(TrackViewWnd* view, TrackViewPane* pane, int region, LONG number, LONGLONG position,
                               LONGLONG length, int absoluteTime, const char* name, _kwtrelmarker** out);
// The command marker dialog (the command templates' dialog, above the views): the marker's
// name, position, command type and parameter, edited in place; S_OK on OK, a failure code when
// cancelled or when it could not be shown. The shell installs it (null: none, every insert and
// edit of a command marker is refused).
struct CommandMarkerFields {
    char name[260];
    LONGLONG position;
    char type[2049];
    char parameter[1024];
};
using MarkerBarCommandDialog = HRESULT (*)(HWND owner, CommandMarkerFields* fields);
void MarkerBar_InstallCommandDialog(MarkerBarCommandDialog dialog);
// A command marker at the position through the dialog (type "URL" at first), one undo step;
// the dialog's failure code when it was cancelled.
HRESULT MarkerBar_InsertCommand(TrackViewWnd* view, TrackViewPane* pane, LONGLONG position, const char* name);
// The dialog over the command marker at index: its name, position and command are stored in one
// step when anything changed (S_FALSE when nothing did).
HRESULT MarkerBar_EditCommand(TrackViewWnd* view, TrackViewPane* pane, LONG index);
HRESULT MarkerBar_RenameMarker(TrackViewWnd* view, TrackViewPane* pane, LONG index, const char* name);
HRESULT MarkerBar_DeleteMarker(TrackViewWnd* view, TrackViewPane* pane, LONG index);
// The in-place editor over the marker's label; a changed text renames it (one undo step).
void MarkerBar_RenameInPlace(TrackViewWnd* view, TrackViewPane* pane, LONG index);
// Markers, regions and tempo changes after time was inserted (insert flag) or deleted in the
// main view.
void MarkerBar_ShiftMarkers(TrackViewWnd* view, LONGLONG position, LONGLONG length, int insert, int nested);
// The bars' commands (ids of the bars' menus and of the track view's keys).
void MarkerBar_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, const POINT* point,
                         _kwtrelmarker* marker);
