// The program's toolbars: common-control toolbars inside a host window of the program's own class
// ("TREL.ToolbarWrapper") that relays messages between the toolbar and whatever parent it has;
// the table of 68 buttons every toolbar of the program takes its buttons from; the
// user-customisable toolbars 101-106 with their default and stored layouts; the main toolbar's
// dock pane with its notifications; tooltip texts. UI thread only.
#pragma once

#include "platform/commctrl.h"
#include "platform/window.h"

struct PaneRecord;

constexpr int kMainButtonCount = 68;
constexpr int kToolbarMaxEntries = 87;
constexpr int kToolbarMain = 101;
constexpr int kToolbarFirst = 101;
constexpr int kToolbarLast = 106;
constexpr LONG kToolbarLayoutMetric = 199;     // + toolbar id; 8 bytes an entry
constexpr LONG kToolbarPlacementMetric = 299;  // + toolbar id
constexpr UINT kCmdToolbarFirst = 40430;       // ... 40441: toolbar 101 + n
constexpr UINT kCmdToolbarLast = 40441;
// Rows the customise dialog offers: the frame's commands. The later rows are the buttons of the
// panes' own bars (the console's, the video preview's...), whose commands the frame does not take.
constexpr int kToolbarOfferedRows = 58;

// One layout entry: a row of the button table (0 = separator) and a flag word passed on to the
// button records.
struct ToolbarLayoutEntry {
    LONG row;
    LONG flags;
};

// A button record of `Toolbar_BuildButtons`.
struct ToolbarButtonRecord {
    SHORT image;
    SHORT flags;
    LONG command;
    BYTE state;
    BYTE style;
};

// A host with a toolbar of `buttons`; null when the host cannot be made. `tooltip` receives the
// toolbar's tooltip window.
HWND Toolbar_CreateWrapper(HWND parent, int id, const TBBUTTON* buttons, int count, HWND* tooltip);
HWND Toolbar_Create(HWND parent, int id, const TBBUTTON* buttons, int count, HWND* tooltip);
BOOL Toolbar_Destroy(HWND host);
// The toolbar inside a host (null for none).
HWND Toolbar_FromHost(HWND host);
// SetParent of the window in the record's first field; 1.
LONG Toolbar_SetParent(void* record, LPARAM ignored, HWND parent);
// TB_SETSTATE keeping the pressed bit.
void Toolbar_SetButtonState(HWND toolbar, UINT command, UINT state);
// The tooltip of a command (empty when it has none; null for command 0). Formatted texts live
// in storage of the function until the next call.
const char* Toolbar_GetCommandText(UINT command);
void Toolbar_GetMainButtons(const TBBUTTON** table, int* count);
// The default layout of a toolbar (0 entries for ids outside 101-106).
int Toolbar_DefaultLayout(int id, ToolbarLayoutEntry* entries, int capacity);
// The layout of `id`: the stored one when it is whole and sound, else the default.
int Toolbar_LoadLayout(int id, ToolbarLayoutEntry* entries, int capacity);
// The reader behind it, on the stored bytes: -1 when they cannot be used.
int Toolbar_ParseLayout(const BYTE* bytes, DWORD size, ToolbarLayoutEntry* entries, int capacity);
// Stores a layout, or deletes the setting when it is the default or empty.
void Toolbar_SaveLayout(int id, const ToolbarLayoutEntry* entries, int count);
int Toolbar_BuildButtons(int id, ToolbarButtonRecord* out, int capacity);
void Toolbar_SetPublishButtonImage(HWND toolbar, int image);
// Frame commands 40430-40441: closes toolbar 101 + n when open, else opens it; whether a pane
// was made (1 also when one was closed).
LONG Toolbar_TogglePane(HWND frame, int n);
void Toolbar_Customize();
// Gives the main toolbar the skin's main button images (after a skin change).
void Toolbar_ApplySkinImages();
// The main toolbar's pane while it exists.
PaneRecord* Toolbar_MainPane();
// The layout the pane shows now, for tests.
int Toolbar_PaneLayout(PaneRecord* pane, ToolbarLayoutEntry* entries, int capacity);
HWND Toolbar_PaneToolbar(PaneRecord* pane);
