// Docking panes and the frame's client layout: the pane contract (descriptor and record) every
// tool window of the program uses, pane windows that dock into the bottom dock host, float or
// sit in the bars area, the dock host's groups and tabs, the frame's layout with its splitter,
// and the stored pane layout (setting 101, 704 bytes) with single-pane placements. The panes'
// contents belong to their owners. UI thread only; a handful of panes per frame.
#pragma once

#include <vector>

#include "app/chrome/framecontext.h"
#include "kernel/foundation/metric.h"

struct OpenList;
struct PaneRecord;
struct TrackFaderInfo;

// One static table per pane type; null slots are skipped.
struct PaneDescriptor {
    LRESULT (*proc)(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
    void (*attach)(PaneRecord* pane, HWND window);
    HRESULT (*create)(const PaneDescriptor* descriptor, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM parameter);
    void (*destroy)(PaneRecord* pane);
    void (*hover)(PaneRecord* pane, int x, int y);
    LRESULT (*drag)(PaneRecord* pane, OpenList* list, int x, int y, int code);
    void (*dock_changing)(PaneRecord* pane, BOOL floating, BOOL before);
    // What changed (the UI word's bits and the project's) and a new look (the skin or the
    // system's colours): the frame tells every open pane through these, each record once.
    // A slot may close its own pane.
    void (*change)(PaneRecord* pane, DWORD ui, DWORD project);
    void (*skin)(PaneRecord* pane, LONG skin);
};

// A pane's drag routine codes; for code 0 it answers a cursor id (IDC_NO refuses), for code 4
// non-zero when it took the drag.
constexpr int kPaneDragOver = 0;
constexpr int kPaneDragLeave = 1;
constexpr int kPaneDropRight = 2;
constexpr int kPaneDropLeft = 3;
constexpr int kPaneDragInternal = 4;
constexpr LONG_PTR kCursorNo = 32648;  // IDC_NO

// `flags` of a pane.
constexpr DWORD kPaneKindMask = 0x3;
constexpr DWORD kPaneTopLevel = 0;
constexpr DWORD kPaneFloating = 1;
constexpr DWORD kPaneContainer = 2;
constexpr DWORD kPaneDocked = 3;
constexpr DWORD kPaneStyle2 = 0x4;
constexpr DWORD kPaneToolbar = 0x10;
constexpr DWORD kPaneMayBeToolbar = 0x20;
constexpr DWORD kPaneFallbackMatch = 0x40;
constexpr DWORD kPaneGripperOnly = 0x80;
constexpr DWORD kPaneRedrawH = 0x100;
constexpr DWORD kPaneRedrawV = 0x200;
constexpr DWORD kPaneHScroll = 0x400;
constexpr DWORD kPaneVScroll = 0x800;
constexpr DWORD kPaneKeepRecord = 0x1000;
constexpr DWORD kPaneGripper2 = 0x2000;
constexpr DWORD kPaneMaximized = 0x40000;
constexpr DWORD kPaneKeysToTrackView = 0x80000;
constexpr DWORD kPaneSmallCaption = 0x100000;

// `position` of a pane: where a docked pane sits.
constexpr DWORD kPosStored = 0x01;
constexpr DWORD kPosToolbar = 0x04;
constexpr DWORD kPosPane = 0x0C;
constexpr DWORD kPosTabbed = 0x10;
constexpr DWORD kPosVisibleTab = 0x20;
inline int Pos_Group(DWORD position) { return static_cast<int>((position >> 8) & 0xF); }
inline int Pos_Tab(DWORD position) { return static_cast<int>((position >> 12) & 0xF); }
inline int Pos_Left(DWORD position) { return static_cast<int>(position >> 16); }

// The window classes of docked and floating panes and of the overlays that cover panes.
constexpr const char* kDockClass = "Trel.Class.Doc";
constexpr const char* kPlexiClass = "Trel.Class.Plexi";
// The setting of the stored pane layout.
constexpr LONG kSetPaneLayout = 101;

// Pane ids: 0 to 10 have layout rows; the dock host and the track view have their own.
constexpr int kPaneIdDockHost = 97;
constexpr int kPaneIdTrackView = 99;

// System menu and gripper commands of a pane.
constexpr UINT kCmdPaneFloating = 40910;
constexpr UINT kCmdPaneDocking = 40911;
constexpr UINT kCmdPaneToolbar = 40912;
constexpr UINT kCmdPaneMaximize = 40913;
constexpr UINT kCmdFocusTrackView = 40410;
constexpr UINT kCmdCloseDockedPanes = 40602;
constexpr UINT kCmdCustomizeToolbar = 40590;

// Sizes of docked panes.
constexpr int kGripperWidth = 15;
constexpr int kDockDragThreshold = 24;
constexpr int kToolbarDragThreshold = 10;
constexpr int kCollapsedHeight = 3;
constexpr int kMinTrackViewHeight = 12;
constexpr int kSplitterThickness = 5;

struct PaneRecord {
    const PaneDescriptor* descriptor;
    FrameContext* context;
    HWND window;
    DWORD flags;
    DWORD position;
    int id;
    LPARAM value;
    int hitCode;
    HWND overlay;
    RECT floating;  // left, top, width, height
    RECT margins;   // non-client left, top, right, bottom of the current style
    int dockedWidth;
    int dockedHeight;
    int mouseState;  // 0 none, 1 caption pressed, 3 caption hovered, 4 moving
    RECT dragRect;
    POINT grabOffset;
    POINT pressPoint;
    BOOL pressPending;
    int pressedButton;  // the gripper button held down (its hit code), 0 none
    BOOL creating;      // a window of the record is being created
    size_t extraSize;
};
// The owner's extra data, in the same block behind the record.
inline void* Pane_Extra(PaneRecord* pane) { return pane + 1; }

// ---- The stored layout ----------------------------------------------------------------------

constexpr DWORD kPaneRowSize = 64;
constexpr DWORD kPaneLayoutSize = kPaneRowSize * kPaneLayoutRows;
constexpr DWORD kPlacementSize = 44;

struct PaneRow {
    DWORD openCommand;
    DWORD flags;
    DWORD position;
    LONG dockedWidth;
    LONG dockedHeight;
    WINDOWPLACEMENT placement;  // length 0: never stored
};
struct PaneLayout {
    PaneRow rows[kPaneLayoutRows];
};

// The command that reopens pane `id` at start-up.
DWORD Dock_OpenCommand(int id);
// Rows as stored: 64 bytes each, little-endian, field by field.
void Dock_EncodeRow(const PaneRow& row, BYTE* out);
void Dock_DecodeRow(const BYTE* in, PaneRow* row);
void Dock_EncodeLayout(const PaneLayout& layout, BYTE* out);
// The built-in layout for a frame `frameWidth` wide, a default docked height and the mixer
// strip's width; rows 9 and 10 only with `extraRows`.
void Dock_BuildDefaultLayout(PaneLayout* layout, int frameWidth, int dockedHeight, int mixerStripWidth,
                             BOOL extraRows);
// Reads the layout setting: any size but 704 bytes gives the built-in layout (FALSE); a stored
// one (TRUE) is checked row by row: a damaged row takes the built-in row, rectangles and sizes
// are kept on the screen `screen` and only a row's own open command is kept.
BOOL Dock_ReadLayout(HKWMETRIC settings, LONG id, const PaneLayout& builtIn, const RECT& screen, PaneLayout* out);
HRESULT Dock_WriteLayout(HKWMETRIC settings, LONG id, const PaneLayout& layout);
// The built-in layout for this screen and these settings.
void Dock_DefaultLayoutForScreen(HKWMETRIC settings, PaneLayout* layout);
// Keeps a row's rectangles and sizes on `screen`; FALSE for a row that cannot be used.
BOOL Dock_CheckRow(PaneRow* row, int id, const RECT& screen);

// Single-pane placements (the row format with the open command 0).
HRESULT Dock_SavePanePlacement(PaneRecord* pane, LONG id);
// 1 when the setting is missing or not 64 bytes; else the pane takes the row's kind bits,
// docked size and position, `placement` the row's placement, and the answer is 0.
LONG Dock_LoadPanePlacement(PaneRecord* pane, LONG id, WINDOWPLACEMENT* placement);

// ---- Panes ----------------------------------------------------------------------------------

PaneRecord* Dock_CreatePane(DWORD flags, LPARAM value, const PaneDescriptor* descriptor, const char* title,
                            const WINDOWPLACEMENT* placement, int id, size_t extraSize, LPARAM parameter);
// The record of a new pane before its window: the stored row applied, `create` run, the margins
// and floating rectangle set; `out` the placement to use. Null when `create` fails.
PaneRecord* Dock_AllocPane(DWORD flags, LPARAM value, const PaneDescriptor* descriptor,
                               const WINDOWPLACEMENT* defaultPlacement, int id, size_t extraSize, LPARAM parameter,
                               WINDOWPLACEMENT* out);
// The window of a new pane record: the docked or floating pane class, parent and styles by the
// pane's flags, then the placement applied (a docked pane takes its place in the dock). Null
// when the window cannot be made; the record is the caller's to free then.
HWND Dock_CreatePaneWindow(PaneRecord* pane, const char* title, const WINDOWPLACEMENT* placement);
// The pane as a modal dialog over `owner`: the dialog's result, or -1.
INT_PTR Dock_RunPaneDialog(HWND owner, DWORD flags, LPARAM value, const PaneDescriptor* descriptor, const char* title,
                           const WINDOWPLACEMENT* placement, int id, size_t extraSize, LPARAM parameter);
PaneRecord* Dock_CreateDocWindow(const PaneDescriptor* descriptor, DWORD flags, int id, const char* title,
                                 const WINDOWPLACEMENT* placement, size_t extraSize, BOOL docked, BOOL smallCaption,
                                 LPARAM parameter);
void Dock_DestroyPane(PaneRecord* pane);
void Dock_ActivatePane(PaneRecord* pane);
// `change` bits XORed into the kind (kPaneToolbar only when allowed); `at` the drop point in
// screen coordinates or null. 1 when the pane changed.
LONG Dock_ChangeDockState(PaneRecord* pane, DWORD change, const POINT* at, BOOL dragging);
// The small custom caption of floating panes with kPaneSmallCaption: its non-client margins, and
// the messages it handles itself (TRUE, with the answer in `result`).
RECT DockCaption_Margins();
BOOL DockCaption_Message(PaneRecord* pane, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
void Dock_SetPaneClientSize(PaneRecord* pane, SIZE size);
LRESULT Dock_PaneWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
PaneRecord* Dock_PaneFromHandle(HWND window);
// Lays out the docked toolbars in the bars area; the bars' height.
int Dock_LayoutBars(FrameContext* context);

// Help topics of a pane's areas (WM_HELP): the gripper of a docked pane, the caption of a
// floating one, and the client area by the pane's kind.
constexpr DWORD kHelpPaneGripper = 1460;
constexpr DWORD kHelpPaneCaption = 1461;
constexpr DWORD kHelpDockedClient = 1462;
constexpr DWORD kHelpToolbarClient = 1463;
constexpr DWORD kHelpPaneClient = 1464;
DWORD Dock_HelpTopic(const PaneRecord* pane, int hit);

// ---- Header bars and pane dialogs -----------------------------------------------------------

// Options of a header bar: a small bar (the button's height + 6), the button 34 wide or
// 34 x 27 instead of 22 x 18, no combo or button at its left.
constexpr DWORD kHeaderSmall = 0x1;
constexpr DWORD kHeaderButtonWide = 0x2;
constexpr DWORD kHeaderButtonTall = 0x4;
constexpr DWORD kHeaderNoCombo = 0x8;

int Dock_HeaderBarHeight(DWORD options);
// "caption: " (docked and gripper panes only) plus the value, in pixels.
int Dock_MeasureHeaderText(PaneRecord* pane, const char* caption, const char* value);
// Divides the client top of the pane: the bar, the combo or button at its left, the label after
// it and `toolbar` at its right, each centred vertically. Any out rectangle may be null.
void Dock_LayoutHeaderBar(PaneRecord* pane, HWND toolbar, RECT* bar, RECT* combo, RECT* label, RECT* toolbarRect,
                          DWORD options);
void Dock_DrawHeaderText(PaneRecord* pane, HDC dc, const TrackFaderInfo* fader, const RECT* combo, const RECT* faderRect,
                         const RECT* label, const char* caption, const char* value, const char* shortValue);
// Centres `text` below the header bar at a third of the free height.
void Dock_DrawPlaceholderText(PaneRecord* pane, HDC dc, const char* text);
// WM_PAINT of a pane that shows one track: the client in the face colour, then the header's
// caption with the track's name (no header when `name` is null) laid out beside `toolbar`,
// and `placeholder` below it unless empty.
void Dock_PaintTrackPane(PaneRecord* pane, HWND toolbar, const char* caption, const char* name,
                         const char* placeholder);
void Dock_DrawButtonEdge(HDC dc, const RECT* rect, BOOL pressed, BOOL fill);

// ---- Dock host ------------------------------------------------------------------------------

PaneRecord* Dock_CreateHost(FrameContext* context, int id);
// Places a docked pane into a group: at the drop point `x` (host client coordinates) or, with
// x < 0, where its `position` says.
void DockHost_InsertPane(PaneRecord* host, PaneRecord* pane, int x);
void DockHost_RemovePane(PaneRecord* host, PaneRecord* pane);
void DockHost_SelectTab(PaneRecord* host, PaneRecord* pane);
// Shows a pane's tab without moving the focus (the stored visible tab at start-up).
void DockHost_ShowTab(PaneRecord* host, PaneRecord* pane);
void DockHost_Layout(PaneRecord* host);
// Toggles the maximised state of the pane's group.
void DockHost_ToggleMaximize(PaneRecord* host, PaneRecord* pane);
// For tests and the layout row: the group index of a pane (-1 when not in the host), the
// panes of a group in tab order, the number of groups.
int DockHost_GroupOf(PaneRecord* host, PaneRecord* pane);
std::vector<PaneRecord*> DockHost_GroupPanes(PaneRecord* host, int group);
int DockHost_GroupCount(PaneRecord* host);
PaneRecord* DockHost_VisiblePane(PaneRecord* host, int group);
// The position word a docked pane would store now.
DWORD DockHost_PositionOf(PaneRecord* host, PaneRecord* pane);

// ---- The frame's side -----------------------------------------------------------------------

// The frame's docking state, kept with its context.
struct DockFrame {
    PaneLayout layout;
    PaneRecord* host;
    PaneRecord* activeDocked;
    std::vector<PaneRecord*> panes;   // every pane record
    std::vector<PaneRecord*> docked;  // the docked ones
    int clientWidth;
    int clientHeight;
    int minSideWidth;
    int usableHeight;
    int barsHeight;
    int bottomHeight;      // the bottom dock area now (3 while collapsed)
    int rememberedBottom;  // the height it returns to
    int leftInset;
    int rightInset;
    // The splitter: the zone under the mouse, the zone pressed, whether a drag runs.
    int hitZone;
    int pressZone;
    BOOL splitterDragging;
    POINT pressPoint;
};

// Creates the context's docking state from the settings (bottom height, insets, the stored
// layout) and frees it.
BOOL Frame_InitDocking(FrameContext* context);
void Frame_FreeDocking(FrameContext* context);
// Records in the layout which panes are open (the frame is closing) and stores the layout and
// the bottom area's height.
void Frame_RecordOpenPanes(FrameContext* context);
void Frame_SaveLayout(FrameContext* context);
// Destroys every pane, the dock host last (the frame is going).
void Frame_DestroyPanes(FrameContext* context);
void Frame_ComputeLayout(FrameContext* context);
void Frame_LayoutChildren(FrameContext* context, WPARAM sizeType);
void Frame_ToggleStatusBar(FrameContext* context);
void Frame_SetBottomAreaCollapsed(FrameContext* context, BOOL collapsed);
void Frame_ToggleBottomArea();
void Frame_OpenStoredPanes(FrameContext* context);
void Frame_FocusNextPane(FrameContext* context);
void Frame_FocusPreviousPane(FrameContext* context);
PaneRecord* Frame_FindPane(int id);
// Tells every open pane of the frame, through its descriptor's slot, what changed or that the
// look changed. A pane that a slot closes (its own or another) is not told after that.
void Dock_NotifyPanesOfChange(FrameContext* context, DWORD ui, DWORD project);
void Dock_NotifyPanesOfSkin(FrameContext* context, LONG skin);
// Paints what is invalid now in every pane but the containers, and in the frame.
void Frame_UpdatePanes(FrameContext* context);
// A message to the track view pane's window (0 without one).
LRESULT Frame_SendToTrackView(UINT message, WPARAM wParam, LPARAM lParam);
PaneRecord* Frame_PaneFromWindow(HWND window);
void Frame_SetFocusPane(FrameContext* context, int id);
// The frame's mouse messages over the splitter zones; TRUE when consumed.
BOOL Frame_SplitterMouse(FrameContext* context, UINT message, WPARAM wParam, LPARAM lParam);
// Records the splitter zone under a client point (the frame's hit test); the splitter's cursor
// while the mouse is over it (TRUE when set).
void Frame_RecordSplitterZone(FrameContext* context, POINT client);
BOOL Frame_SplitterCursor(FrameContext* context);
// The frame's paint of the layout: lines under the bars, the collapsed area, the track view's edge.
void Frame_PaintLayout(FrameContext* context, HDC dc);
// Panes opened by id (0 to kPaneCount - 1): the owner of each registers at start-up the
// function that shows its pane (made when missing) or, with `toggle` and open, closes it. The
// frame's pane commands, the stored layout and every "show pane" slot of the program open panes
// through it. Registering null removes an owner; FALSE for an id outside the range.
using PaneOpenFunction = PaneRecord* (*)(FrameContext* context, BOOL toggle);
BOOL Dock_RegisterPane(int id, PaneOpenFunction open);
// The open pane afterwards, or null (closed, not made, no owner registered, no context).
PaneRecord* Dock_OpenPaneById(FrameContext* context, int id, BOOL toggle);

// Pane commands the frame serves (closing docked panes, the pane system commands, the pane
// show commands while their owners are stood in); 0 when the command is not a pane command.
LONG Dock_OnFrameCommand(FrameContext* context, UINT command, LPARAM lParam, UINT notification);
// While a modal job runs every pane but the containers lies under an overlay of its own that
// swallows its input; `cover` FALSE removes them.
void Dock_CoverPanes(FrameContext* context, BOOL cover);
// Asks every docked pane to close, once each; a pane may refuse.
void Dock_CloseDockedPanes(FrameContext* context);
// The size grip (sizegrip.cpp): the frame keeps a box at the status bar's right end (0 wide
// without a status bar), draws the grip there unless maximised, and sizes from its corner.
constexpr int kFrameStatusBoxWidth = 62;
constexpr int kFrameGripSize = 16;
int Frame_StatusBoxWidth(FrameContext* context);
void Frame_PaintSizeGrip(FrameContext* context, HDC dc);
LRESULT Frame_SizeGripHitTest(FrameContext* context, LRESULT hit, LPARAM point);
