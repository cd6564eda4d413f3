// The Time pane: the big read-out of the position (mode 0) or of the MIDI sync clock (modes 1
// to 3: time code in, time code out, clock out), sized to the pane. UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/window.h"

struct FrameContext;
struct PaneRecord;

// One for the whole program; the pane's data points at it.
struct TimeDisplayState {
    int32_t shownMode;  // the mode the label and texts were built for
    int32_t textX;      // of the position text, set by the layout
    int32_t textY;      // baseline
    uint32_t statusWord;
    int32_t textsFresh;  // a refresh stored new texts: the next paint uses them as they are
    char positionText[32];
    char secondaryText[32];
    char modeLabel[32];
    char statusText[64];
    int32_t positionLength;
    int32_t widthChars;
};

// Status word bits of the sync clock.
constexpr DWORD kSyncWaiting = 0x10000;
constexpr DWORD kSyncWrongFormat = 0x20000;
constexpr DWORD kSyncLocked = 0x40000;
constexpr DWORD kSyncMtcOut = 0x100000;
constexpr DWORD kSyncClockOut = 0x400000;

constexpr int kTimePaneId = 10;

// What the layout gives for a pane rectangle.
struct TimeDispLayout {
    bool vertical;
    int fontHeight;
    int fontWidth;
    int escapement;  // tenths of a degree; -900 runs downwards
    int textX;
    int textY;
};

// The layout of `state`'s text in `rc`: `formatCode` the global time format, `labelHeight`
// the height of the label font's reference character.
TimeDispLayout TimeDisp_ComputeLayout(const TimeDisplayState& state, const RECT& rc, DWORD formatCode,
                                      BOOL allowVertical, int labelHeight);
// The string id of the status text for a mode and status word; 0 for none.
UINT TimeDisp_StatusTextId(int mode, DWORD statusWord);
// The time format code (6 to 10) and frame rate of an MTC frame-rate type (the engine's SMPTE
// format values); false, leaving both alone, for an unknown type.
bool TimeFormat_FromMtcType(DWORD type, DWORD* code, double* frameRate);
// `time` as SMPTE text at an MTC frame-rate type (plain 30 frames for an unknown one).
void TimeDisp_SmpteText(char* out, int size, DWORD mtcType, LONGLONG time);

TimeDisplayState* TimeDisp_State();
// The Time pane while it is open; null otherwise.
PaneRecord* TimeDisp_Pane();
PaneRecord* TimeDisp_Show(FrameContext* context, BOOL toggle, BOOL recordOnly);
void TimeDisp_SetMode(PaneRecord* pane, int mode);
void TimeDisp_UpdateStatus(TimeDisplayState* state);
void TimeDisp_FormatPosition(int mode, char* position, char* secondary);
void TimeDisp_Refresh(BOOL force);
void TimeDisp_OnUiChange(PaneRecord* pane);

// The pane's descriptor entries.
LRESULT TimeDisp_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
struct PaneDescriptor;
HRESULT TimeDisp_PaneAttach(const PaneDescriptor* descriptor, PaneRecord* pane, WINDOWPLACEMENT* placement,
                            LPARAM parameter);
void TimeDisp_PaneDetach(PaneRecord* pane);

// Draws the display into a box of someone else's (the track list's time box): the label line
// when there is one, then the position on the left and the second text on the right, as many
// of them as fit.
void TimeDisp_DrawInRect(HDC dc, const RECT* rc);
// The height of the mode label in the UI's small font plus 1; 0 without a label.
int TimeDisp_GetLabelHeight();

struct TrackViewWnd;
// Where the format menu was asked for: the view whose time box it is, the Time pane (either may
// be null), the point in screen coordinates.
struct TimeDispMenuRequest {
    TrackViewWnd* view;
    PaneRecord* pane;
    int x;
    int y;
};
// The format menu, built and prepared; the caller owns it. `defaultItem` gets the item shown
// as default.
HMENU TimeDisp_BuildFormatMenu(const TimeDispMenuRequest* request, UINT* defaultItem);
// Builds the menu, shows it and carries out the chosen command.
void TimeDisp_ShowFormatMenu(const TimeDispMenuRequest* request);
void TimeDisp_OnMenuCommand(PaneRecord* pane, UINT command);
