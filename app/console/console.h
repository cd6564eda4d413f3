// The mixing console: one vertical strip per engine bus of the current project (master with
// the channel groups of a surround master, sub buses, assignable FX, soft synths and the
// preview bus) with faders, meters, pan control, mute, solo, output and FX buttons. The
// console object lives while the Mixer pane exists (the shell's pane descriptor creates,
// attaches and destroys it and hands it the pane window's messages); its strip records are the
// buses' client records of key 2, stored with each bus's saved state. Stored strip records read
// while no console exists wait on their bus as they were read (the mixer keeps them) and are
// taken up when a console appears, so a project opened and saved with the pane closed keeps its
// strips' selection and locks. Everything runs on the UI thread.
#pragma once

#include "app/render/mixer/busclient.h"
#include "kernel/controls/fader.h"
#include "kernel/controls/meter.h"
#include "kernel/controls/pan.h"
#include "kernel/foundation/kwlist.h"
#include "platform/commctrl.h"
#include "platform/window.h"

struct tKWPROJECT;
struct MixerConsole;

// Console units: tenths of a decibel from the floor (gain 0) to +12 dB, home 0.
constexpr LONG KWCON_FLOOR = -720;
constexpr LONG KWCON_CEILING = 120;

// Hit codes (region index << 16 | part).
constexpr LONG KWHIT_STRIP = 0x40;
constexpr LONG KWHIT_FADER = 0x41;
constexpr LONG KWHIT_METER = 0x43;
constexpr LONG KWHIT_NAME = 0x44;
constexpr LONG KWHIT_INFADER = 0x45;
constexpr LONG KWHIT_INMETER = 0x46;
constexpr LONG KWHIT_GROUPFADER = 0x47;  // + group
constexpr LONG KWHIT_GROUPMETER = 0x4C;  // + group
constexpr LONG KWHIT_PAN = 0x51;
constexpr LONG KWHIT_TITLE = 0x60;       // + 1 master, 2 bus, 3 FX, 4 preview, 5 soft synth
constexpr LONG KWHIT_MUTE = 0x82;
constexpr LONG KWHIT_SOLO = 0x83;
constexpr LONG KWHIT_FX = 0x84;
constexpr LONG KWHIT_OUTPUT = 0x85;
constexpr LONG KWHIT_LOCK = 0x8E;
constexpr LONG KWHIT_INLOCK = 0x8F;
constexpr LONG KWHIT_GROUPLOCK = 0x90;   // + group

// Strip state bits (not stored).
constexpr DWORD KWSTRIP_PLACE = 0x1;
constexpr DWORD KWSTRIP_MONOFADER = 0x2;
constexpr DWORD KWSTRIP_FXHELD = 0x4;
constexpr DWORD KWSTRIP_HASFX = 0x8;
constexpr DWORD KWSTRIP_FOCUS = 0x40;
constexpr DWORD KWSTRIP_ANCHOR = 0x80;
constexpr DWORD KWSTRIP_DRAWN = 0x100;
constexpr DWORD KWSTRIP_MONOINPUT = 0x200;
// Stored flags.
constexpr DWORD KWSTRIP_SELECTED = 0x1;
constexpr DWORD KWSTRIP_UNLOCKED = 0x2;
constexpr DWORD KWSTRIP_INUNLOCKED = 0x4;

// Commands of the insert bar's toolbar, also on the background menu.
constexpr UINT KWCON_CMD_AUDIOPROPS = 42936;
constexpr UINT KWCON_CMD_INSERTFX = 42913;
constexpr UINT KWCON_CMD_INSERTBUS = 42912;
constexpr UINT KWCON_CMD_INSERTSYNTH = 50880;

// Sent to the console window after a button's menu: wparam the button's part code, lparam its
// toolbar-style state (without the pressed bit the button shows released).
constexpr UINT KWCON_MSG_BUTTONSTATE = 1041;

constexpr int KWSTRIP_NAME_MAX = 128;
constexpr int KWCON_TIP_MAX = 260;

// One output channel group of a surround master.
struct MixerStripGroup {
    DWORD mask;
    LONG count;  // 1 single, 2 pair
    char name[16];
    LONG channelsUnlocked;
    RECT lockRect, faderRect, meterRect, labelRect;
    tKWFADER* fader;
    tKWMETER* meter;
};

// The stored part of a strip record (20 bytes behind the key), written back as it was read.
struct MixerStripStored {
    LONG reserved0;
    LONG stripId;
    LONG fxDropCount;
    DWORD flags;
    LONG reserved1;
};

struct MixerStrip {
    BusClientRecord base;  // key 2
    MixerConsole* console;
    tKWPROJECT* project;
    IKWMixerIn* busRef;  // counted
    LONG busKind;
    LONG mixerType;
    DWORD stateFlags;
    MixerStripStored stored;
    char name[KWSTRIP_NAME_MAX];
    RECT titleRect, muteRect, soloRect, fxRect, outputRect, valueLabelRect, faderRect, meterRect, faderTrackRect,
        nameRect, lockRect, inputLockRect, inputLabelRect, outputLabelRect, panRect, inputFaderRect, inputMeterRect,
        inputTrackRect;
    LONG stripWidth;
    LONG meterWidth;
    tKWFADER* fader;
    tKWMETER* meter;
    LONG startLeft, startRight;
    LONG groupsBuilt;
    LONG groupCount;
    MixerStripGroup groups[4];
    tKWPAN* pan;
    tKWFADER* inputFader;
    tKWMETER* inputMeter;
};

// The console's horizontal scroll bar (region 1), of its own drawing: arrows, page areas, a
// thumb whose edges change the visible width, and zoom buttons with a slider.
struct MixerScrollBar {
    DWORD flags;  // style: bits 0-2 the end cell, 0x20 no zoom, 0x80 a plain thumb, 0x100 hidden when all fits
    RECT rect;
    LONG wantWidth, wantHeight;
    LONG code;
    LONG slider;       // zoom slider value
    LONG trackLength;  // pixels the thumb moves over, at least 1
    LONG leftArrowEnd, rightArrowStart, zoomOutStart, sliderStart, zoomInStart, endCellStart;
    RECT thumb;
    LONG pressed;  // part held, 0 none
    POINT pressPoint;
    LONG pressSlider, pressScroll, pressVisible;
    LONG dragScroll, dragVisible;  // the last drag result of the thumb's parts

    void Layout(MixerConsole* console, RECT* remaining);
    LONG HitTest(MixerConsole* console, int x, int y);
    LPCSTR GetCursor(MixerConsole* console, LONG part);
    LRESULT OnMessage(MixerConsole* console, UINT message, WPARAM keys, LPARAM position);
    void Draw(MixerConsole* console, HDC dc, const RECT* clip);
    void OnTimer(MixerConsole* console, UINT_PTR id);
    // The thumb's rectangle for the console's scroll state.
    RECT ThumbRect(const MixerConsole* console) const;
};

// The insert bar (region 3): a header across the console's top with the caption "Mixer", the
// device format and a toolbar that inserts buses, assignable FX and soft synths.
struct MixerInsertBar {
    DWORD flags;
    RECT rect;
    LONG wantWidth, wantHeight;
    LONG code;
    LONG pressed;
    HWND toolbar;
    char formatText[260];
    char shortText[260];
    LONG labelLevel;
    RECT label;

    LONG Prepare(MixerConsole* console, BOOL release);
    void Layout(MixerConsole* console, RECT* remaining);
    LRESULT OnMessage(MixerConsole* console, UINT message, WPARAM keys, LPARAM position);
    void Draw(MixerConsole* console, HDC dc, const RECT* clip);
    LONG OnHelp(MixerConsole* console, int x, int y);
    void OnCreate(MixerConsole* console);
    void OnDestroy(MixerConsole* console);
    void OnWindowAttached(MixerConsole* console, BOOL recreated);
};

struct MixerConsole {
    HWND window;
    MixerScrollBar scrollBar;
    MixerInsertBar insertBar;
    LONG zoomStep;
    BOOL captured;  // a region holds the mouse
    tKWPROJECT* project;
    int clientWidth, clientHeight;
    RECT content;
    LONG extent, scroll, visible;
    // Hover and tooltip.
    LONG hotCode;
    POINT lastPoint;
    BOOL tipWanted, tipActive, tipChanged;
    HWND tooltip;
    char tipText[KWCON_TIP_MAX];
    RECT tipRect;
    LONG highlightCode;
    RECT highlight;
    LONG menuCode;
    BOOL menuFromMouse;
    POINT menuPoint;
    LONG tipStripIndex;
    LONG stereoMixer;
    LONG showFx, showPreview;
    LONG grouped;
    LONG gestureLeft, gestureRight;
    DWORD gestureMask;
    LONG pressedCode;
    LONG buttonWidth, buttonHeight;
    LONG meterRange;
    LONG layoutPending;
    LONG valueLabelWidth;
    LONG relayout;
    LONG meterScaleWidth;
    LONG buttonColumnWidth;
    LONG labelHeight;
    LONG buttonRowHeight;
    SIZE stripBitmap[2];
    LONG hasFocus;
    tKWLIST* selection;
    // Input: 0 idle, 1 pressed on a strip, 3 a button held, 4 dragged past the threshold.
    LONG pressState;
    BOOL doubleClick;
    BOOL rightCapture;
    POINT pressPoint;
    LONG propertiesHeld;
    // Held while another thread replaces the strips (an undo or redo run): the picture the
    // console had when it began, what the broadcasts asked for meanwhile, and a size to lay
    // out at the end (sizeType -1: none).
    LONG frozen;
    HBITMAP frozenPicture;
    DWORD frozenChanges;
    int frozenSizeType, frozenWidth, frozenHeight;

    // The panel's handlers of window messages (the window procedure calls them): the focus,
    // a change of system settings or palette (nothing to redo: 0), edit messages (WM_CUT to
    // WM_UNDO and the private edit range), help asked for a point (1 when help was shown),
    // and the scrolled extent.
    void OnSetFocus();
    void OnKillFocus();
    LRESULT OnSettingChange();
    LRESULT OnPaletteMessage(UINT message);
    LRESULT OnEditMessage(UINT message);
    LONG OnContextHelp(const HELPINFO* info);
    void SetExtent(LONG extent);
};

// What the console calls of the windows above it (the shell installs them; an entry left null
// does nothing). Points and rectangles are in screen coordinates unless named otherwise.
struct tKWCONSOLEHOOKS {
    // Tracks a pop-up menu, destroys it and answers the chosen command (0: none).
    UINT (*trackPopupMenu)(HWND owner, HMENU menu, const POINT* point, UINT flags);
    // The frame's keyboard target, which hears the keys the console passes on.
    HWND (*keyTarget)();
    // In-place rename over the strip's name rectangle (client coordinates of `window`).
    void (*renameBus)(HWND window, const RECT* rect, IKWMixerIn* bus);
    void (*showFxChain)(IKWMixerIn* bus, const RECT* anchor);
    void (*fxMenu)(HWND owner, IKWMixerIn* bus, const POINT* point);
    void (*panMenu)(HWND owner, IKWMixerIn* bus, const POINT* point);
    void (*showOutputMenu)(HWND owner, IKWMixerIn* bus, const POINT* point);
    // The surround panner over the pan area (on the screen).
    void (*openPanner)(IKWMixerIn* bus, const RECT* rect);
    void (*showSynthProps)(IKWMixerIn* bus);
    void (*focusBusRow)(IKWMixerIn* bus);
    void (*showProjectProperties)();
    void (*insertAssignableFx)(BOOL open);
    void (*showPreferences)(LONG page);
    // The insert bar is the header bar of the console's pane: the width of its caption with a
    // value, the bar's, label's and toolbar's rectangles in the console window, and the
    // caption drawn with the value (or its short form when the long one does not fit).
    int (*measureHeaderText)(HWND window, const char* caption, const char* value);
    void (*layoutHeaderBar)(HWND window, HWND toolbar, RECT* bar, RECT* label, RECT* toolbarRect);
    void (*drawHeaderText)(HWND window, HDC dc, const RECT* label, const char* caption, const char* value,
                           const char* shortValue);
    // The insert bar's toolbar: made on the console window, destroyed, moved to a new window.
    HWND (*createToolbar)(HWND parent, int id, const TBBUTTON* buttons, int count);
    void (*destroyToolbar)(HWND toolbar);
    void (*setToolbarParent)(HWND toolbar, HWND parent);
    // Whether the frame has the Mixer pane (the insert bar lays out only then).
    BOOL (*hasMixerPane)();
    // Help: a topic of the program's help file, and a toolbar button's popup help.
    void (*contextHelp)(HWND window, UINT topic);
};
void MixerWnd_InstallHooks(const tKWCONSOLEHOOKS* hooks);
const tKWCONSOLEHOOKS& MixerWnd_GetHooks();

// ---- The console object and its strips ----

// Makes a console on the current project (its strips laid out), or null. It becomes the
// console the program's hooks reach; stored strip records waiting on the buses are taken up.
MixerConsole* MixerWnd_CreateConsole(tKWPROJECT* project);
// Detaches every strip record (their state goes back into stored form only through a capture
// while attached: call while the project still holds its buses) and frees the console.
void MixerWnd_DestroyConsole(MixerConsole* console);
// The console the hooks reach (null while the Mixer pane is closed).
MixerConsole* MixerWnd_GetConsole();
void MixerWnd_SetProject(MixerConsole* console, tKWPROJECT* project);
// Another project became current (null: none): the open console shows it from now on, laid
// out on its buses, before the previous project is destroyed.
void MixerWnd_OnCurrentProjectChanged(tKWPROJECT* project);
// The strip record of the bus (null: none); its index in the bus list; the strip at an index.
MixerStrip* MixerWnd_StripOf(IKWMixerIn* bus);
LONG MixerWnd_StripIndex(MixerConsole* console, const MixerStrip* strip);
MixerStrip* MixerWnd_StripAt(MixerConsole* console, LONG index);
LONG MixerWnd_StripCount(MixerConsole* console);
// The strip record's operations (its bus calls them through the record's table): the
// destructor (flag bit 0 frees the record), the set-up after creation, a change of the bus,
// the stored record written and read back; and the release of the strip's controls and bus
// reference that the destructor runs.
void MixerStrip_Destroy(BusClientRecord* record, LONG flags);
HRESULT MixerStrip_Attach(BusClientRecord* record);
LONG MixerStrip_OnBusChange(BusClientRecord* record, LONG code);
HRESULT MixerStrip_Persist(BusClientRecord* record, IStream* stream, LONG ignored);
HRESULT MixerStrip_Load(BusClientRecord* record, IStream* stream, LONG_PTR ignored);
void MixerStrip_Release(MixerStrip* strip);
// Gives a constructed console its project, prepares its regions and takes up the strips;
// E_FAIL when a region cannot be prepared.
HRESULT MixerWnd_InitConsole(MixerConsole* console, tKWPROJECT* project);
// The FX chain window on the only selected strip (not the preview) whose bus has effects, as
// its FX button would open it: 1 when opened, 0 otherwise.
LONG MixerWnd_OpenFxOfSelection();
// The strip record reader the mixer calls for key 2 (installed by MixerWnd_Install).
HRESULT MixerWnd_CreateStripFromStream(IStream* stream, IKWMixerIn* bus, LONG_PTR ignored, BusClientRecord** out);
// Installs the reader of key 2; the program's start-up and the tests call it.
void MixerWnd_Install();
// Copies a name into `size` bytes, cut at a UTF-8 character boundary, always terminated.
void MixerWnd_CopyName(char* out, size_t size, const char* in);

// ---- Layout (strip widths, controls, following the bus) ----

void MixerWnd_LoadMetrics(MixerConsole* console);
void MixerWnd_LayoutStrips(MixerConsole* console);
LONG MixerWnd_GetTotalWidth(MixerConsole* console);
LONG MixerWnd_StripIndexAt(MixerConsole* console, const POINT* client);
void MixerWnd_CreateStripControls(MixerConsole* console, MixerStrip* strip, UINT id);
void MixerWnd_RefreshFaders(MixerStrip* strip);
void MixerWnd_RefreshAllEnables(MixerConsole* console);
void MixerWnd_RefreshNames(MixerConsole* console);
void MixerWnd_RefreshPan(MixerStrip* strip);
void MixerWnd_RefreshAllPans(MixerConsole* console);
void MixerWnd_TogglePreview(MixerConsole* console);
void MixerWnd_ToggleFx(MixerConsole* console);
// A strip's output fader is single-channel (the preview, or a surround bus feeding the mix).
BOOL MixerWnd_WantsMonoFader(const MixerStrip* strip);
BOOL MixerWnd_HasPan(const MixerStrip* strip);
// A bus has FX when its chain holds plug-ins, whether or not the engine has its effect stream
// open (it opens it only while the bus is prepared to play).
BOOL MixerWnd_BusHasFx(IKWMixerIn* bus);
// The level meter as a strip's (style, channel count, range); E_OUTOFMEMORY when it cannot.
void MixerWnd_SetUpMeter(MixerConsole* console, tKWMETER* meter, const RECT* rect, UINT id, LONG channels);
// The fader value label of tenths of a decibel ("-Inf." at the floor); the kernel's buffer.
const char* MixerWnd_DbLabel(LONG tenths, LONG floor);
// The Mixer pane's default width before any console exists (the built-in pane layout).
int MixerWnd_InitMeterMetrics();

// ---- The window: procedure, hit test, tooltips, scrolling, painting ----

LRESULT MixerWnd_ConsoleWndProc(MixerConsole* console, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void MixerPanel_AttachWindow(MixerConsole* console, HWND window);
// The console's tracking tooltip on its window (one tool over the client area, the console's
// text buffer); inactive until the hover asks for it. Nothing without a window.
void MixerPanel_CreateTooltip(MixerConsole* console);
void MixerPanel_UpdateHover(MixerConsole* console, int x, int y);
LONG MixerWnd_HitTest(MixerConsole* console, int x, int y);
void MixerPanel_Layout(MixerConsole* console, int type, int width, int height);
void MixerPanel_SetExtent(MixerConsole* console, LONG extent);
void MixerPanel_SetScroll(MixerConsole* console, LONG position, LONG visible, DWORD flags);
LONG MixerPanel_ScrollBy(MixerConsole* console, LONG delta);
// Zoom steps: the step of a visible width, the visible width of a step, and a scroll bar's
// request (0 nothing, 0x80000001 the whole extent, 0x7FFFFFFF step 0, 0x80000000 the
// default step, else steps added); 1 when the step changed.
LONG MixerPanel_ScaleFromExtent(const MixerConsole* console, LONG width);
LONG MixerPanel_ExtentFromScale(const MixerConsole* console, LONG step);
LONG MixerPanel_ScrollToScale(MixerConsole* console, LONG request);
// The timer of the region that holds the mouse; the cursor of the region under it.
void MixerPanel_OnTimer(MixerConsole* console, UINT_PTR id);
BOOL MixerPanel_SetCursor(MixerConsole* console, HWND window, UINT hitTest);
// The context-menu request's stored point (screen) and code; from the keyboard the point is 16
// pixels into the content.
void MixerPanel_RequestContextMenu(MixerConsole* console, int x, int y, BOOL fromMouse);
void MixerPanel_Paint(MixerConsole* console, HDC dc, const RECT* rect);
// The client size a floating pane fits its strips with (font lines and header height given).
SIZE MixerWnd_FitSize(MixerConsole* console, int fontHeight, int headerHeight);

// ---- Drawing ----

void MixerWnd_DrawConsole(MixerConsole* console, HDC dc, const RECT* update);
void MixerWnd_DrawStrip(MixerConsole* console, HDC dc, const RECT* rect, LONG index);
// One strip by its bus kind (MixerWnd_DrawStrip picks): the master with its channel groups,
// a sub bus or soft synth, an assignable FX bus with its input section, the preview bus.
void MixerWnd_DrawMasterStrip(MixerConsole* console, HDC dc, const RECT* rect, MixerStrip* strip, LONG index);
void MixerWnd_DrawBusStrip(MixerConsole* console, HDC dc, const RECT* rect, MixerStrip* strip, LONG index);
void MixerWnd_DrawFxStrip(MixerConsole* console, HDC dc, const RECT* rect, MixerStrip* strip, LONG index);
void MixerWnd_DrawPreviewStrip(MixerConsole* console, HDC dc, const RECT* rect, MixerStrip* strip, LONG index);
// The background callbacks the strips' output and FX input meters draw with.
void MixerWnd_DrawMeterBackground(tKWMETER* meter, HDC dc, const RECT* rect, int part, void* console);
void MixerWnd_DrawInputMeterBackground(tKWMETER* meter, HDC dc, const RECT* rect, int part, void* console);
// The title: the kind icon and the name (its rectangle becomes the strip's nameRect), filled
// while selected, with the focus rectangle on the focus strip while the console has the focus.
void MixerWnd_DrawStripTitle(MixerConsole* console, HDC dc, const RECT* title, MixerStrip* strip);

// ---- Edits, selection and metering ----

LRESULT MixerWnd_OutputFaderCallback(void* fader, UINT id, LPARAM console, int code, int* values, UINT mask);
LRESULT MixerWnd_InputFaderCallback(void* fader, UINT id, LPARAM console, int code, int* values, UINT mask);
LRESULT MixerWnd_PanCallback(void* pan, UINT id, LPARAM console, int code, int* values, UINT mask);
HRESULT MixerWnd_SetOutputGain(MixerConsole* console, LONG index, LONG left, LONG right, LONG group);
HRESULT MixerWnd_SetInputGain(MixerConsole* console, LONG index, LONG left, LONG right);
void MixerWnd_BeginFaderGesture(MixerConsole* console, LONG input, MixerStrip* strip, DWORD mask);
void MixerWnd_MoveSelectedFaders(MixerConsole* console, LONG input, MixerStrip* strip, const int* values);
void MixerWnd_ToggleMute(MixerConsole* console, MixerStrip* strip, BOOL exclusive);
void MixerWnd_ToggleSolo(MixerConsole* console, MixerStrip* strip, BOOL exclusive);
// Items (bus kind, bus number); removed FX before buses, higher numbers first.
struct MixerBusItem {
    LONG kind;
    LONG number;
};
LONG MixerWnd_RemoveBuses(MixerConsole* console, MixerBusItem* items, LONG count);
HRESULT MixerWnd_BuildSelection(MixerConsole* console);
void MixerWnd_FreeSelection(MixerConsole* console);
MixerStrip* MixerWnd_FocusStrip(MixerConsole* console);
MixerStrip* MixerWnd_AnchorStrip(MixerConsole* console);
// The index of the focus or anchor strip, -1 when none.
LONG MixerWnd_FocusStripIndex(MixerConsole* console);
LONG MixerWnd_AnchorStripIndex(MixerConsole* console);
void MixerWnd_SetAnchor(MixerConsole* console, MixerStrip* strip);
LONG MixerWnd_CanDeleteSelection(MixerConsole* console);
HRESULT MixerWnd_ScrollStripIntoView(MixerConsole* console, LONG index);
IKWMixerIn* MixerWnd_GetFirstSelectedBus(MixerConsole* console);
void MixerWnd_UpdateLevels(MixerConsole* console, LONGLONG playTime, LONGLONG previewTime);
void MixerWnd_ResetMeters(MixerConsole* console);
void MixerWnd_SetMeterOptions(MixerConsole* console, DWORD oldOptions, DWORD newOptions);
// The display option bits (0x700) of the last MixerWnd_SetMeterOptions, which new meters take.
DWORD MixerWnd_MeterOptions();
void MixerWnd_SetMeterRange(MixerConsole* console, LONG range);
// The program's metronome level that the preview strip's fader sets (gain).
double MixerWnd_GetMetronomeLevel();

// ---- Input: mouse, keys, menus, commands, focus ----

LRESULT MixerWnd_StripMouse(MixerConsole* console, UINT message, WPARAM keys, LPARAM position);
void MixerWnd_OnMessage(MixerConsole* console, UINT message, WPARAM key, LPARAM data);
// Commands of buttons (their part codes), menus and the toolbar; with a strip the strip's
// commands (nothing when the strip is no longer on a bus of the project).
void MixerWnd_OnCommand(MixerConsole* console, LONG command, MixerStrip* strip);
void MixerWnd_OnEditMessage(MixerConsole* console, UINT message);
void MixerWnd_OnSetFocus(MixerConsole* console);
void MixerWnd_OnKillFocus(MixerConsole* console);
void MixerWnd_SetSelected(MixerConsole* console, MixerStrip* strip, BOOL on, BOOL exclusive);
void MixerWnd_SetFocusStrip(MixerConsole* console, MixerStrip* strip);
void MixerWnd_SelectRange(MixerConsole* console, LONG index, BOOL adding);
void MixerWnd_ClickSelect(MixerConsole* console, UINT message, LONG index, WPARAM keys);
void MixerWnd_DeleteSelection(MixerConsole* console);
void MixerWnd_KeyFaderStep(MixerConsole* console, WPARAM key, LPARAM data);
void MixerWnd_InsertBus(MixerConsole* console);
// The strip menu and the background menu as they would be shown; the context menu the last
// request asked for, shown and its command run.
HMENU MixerWnd_BuildStripMenu(MixerConsole* console, const MixerStrip* strip);
HMENU MixerWnd_BuildBackgroundMenu(MixerConsole* console);
void MixerWnd_ShowContextMenu(MixerConsole* console);
// Tracks a pop-up menu through the installed hook (or the window system), destroys it and
// answers the chosen command.
UINT MixerWnd_TrackMenu(MixerConsole* console, HMENU menu, const POINT& screen);
// The hardware output menu of a surround master strip: a submenu per channel group listing
// the hardware output ports; the chosen port routes that group. Nothing with one port.
void MixerWnd_OutputMenu(MixerConsole* console, MixerStrip* strip);

// ---- The insert bar ----

// The device format texts the strip layout hands the bar: "$d Hz$, $d Bit" and "$d / $d".
void MixerInsertBar_SetFormatText(MixerConsole* console, const char* text, const char* shortText);
// The three insert buttons enabled.
void MixerInsertBar_EnableButtons(MixerConsole* console);
// The toolbar's labels at a level (4 all, 0 none).
void MixerInsertBar_SetLabels(MixerConsole* console, LONG level);
// The toolbar's tooltips (TTN_NEEDTEXTA from the insert bar's toolbar); 0.
LRESULT MixerWnd_OnNotify(MixerConsole* console, WPARAM id, LPARAM header);

// ---- Drops of plug-ins and FX packages ----

// What a drag brings: the dragged items of the plug-in chooser in order (a null item has no
// plug-in node) and the open list's kinds of them.
struct PlugInNodeInfo;
constexpr DWORD KWCON_DROP_PLUGINS = 0x80;
constexpr DWORD KWCON_DROP_PACKAGES = 0x100;
struct MixerDropPayload {
    DWORD kinds;
    LONG count;
    const PlugInNodeInfo* const* items;
};
// Phases: 0 over the point (answers the cursor: 32648 refused, 16 a new FX bus or the chain
// takes them, 15 a package goes into the chain), 1 left, 2 dropped with the right button, 3
// dropped. Client coordinates. The region under the point takes it: the insert bar or the
// strips (a strip's chain, or empty space for a new assignable FX bus).
LRESULT MixerPanel_DragDropAt(MixerConsole* console, const MixerDropPayload* payload, int x, int y, int phase);
LRESULT MixerWnd_DragDrop(MixerConsole* console, const MixerDropPayload* payload, int x, int y, int phase);
LRESULT MixerWnd_InsertBarDragDrop(MixerConsole* console, const MixerDropPayload* payload, int x, int y, int phase);
LRESULT MixerWnd_DropPackageAsFxBus(MixerConsole* console, const MixerDropPayload* payload, int phase);
LRESULT MixerWnd_DropPlugInsAsFxBus(MixerConsole* console, const MixerDropPayload* payload, int phase);
LRESULT MixerWnd_DropPackageOnStrip(MixerConsole* console, MixerStrip* strip, const MixerDropPayload* payload,
                                    int phase);
LRESULT MixerWnd_DropPackageOnFxStrip(MixerConsole* console, MixerStrip* strip, const MixerDropPayload* payload,
                                      int phase);
LRESULT MixerWnd_DropPlugInsOnStrip(MixerConsole* console, MixerStrip* strip, const MixerDropPayload* payload,
                                    int phase);
LRESULT MixerWnd_DropPlugInsOnFxStrip(MixerConsole* console, MixerStrip* strip, const MixerDropPayload* payload,
                                      int phase);

// ---- The program's hooks (no console: nothing, or 0) ----

void MixerWnd_OnMeterTick(LONGLONG playTime, LONGLONG previewTime);
void MixerWnd_UpdateMeters();
void MixerWnd_Invalidate();
void MixerWnd_OnDisplaySettingsChange(LONG ignored);
void MixerWnd_OnUiChange(DWORD a, DWORD b);
void MixerWnd_OnProjectChange(MixerConsole* console, DWORD a, DWORD b);
LONG MixerWnd_NoOp();
LONG MixerWnd_QuerySelectedStrip();
LONG MixerWnd_GetMenuState();
IKWMixerIn* MixerWnd_GetSelectedSynthBus();
// An undo or redo run replaces the buses' strip records on the worker thread while this thread
// pumps its messages. From Begin to End the open console shows the picture it had at Begin and
// leaves its strips alone: no layout, paint of strips, input, meter tick or menu query reaches
// them; the changes broadcast meanwhile are applied at End, with a full layout.
void MixerWnd_BeginFrozen();
void MixerWnd_EndFrozen();
