// The time display pane (pane 9): transport buttons on the left and the position, selection end
// and selection length boxes on the right, typed time entry in place, the buttons' auto-repeat
// and state, and its help. The view's repeat timer (timer 2) is shared with the scroll bars.
// UI thread.
#pragma once

#include "app/trackview/trackview.h"

// What the pane and the scroll bars reach above the view: the toolbar's buttons and tooltips,
// the skin's button glyphs, the button drawing and the track list's time field (the in-place
// edit is the tempo bar's, TrackView_EditTextInPlace). The shell installs it; a null slot leaves
// that piece out (no buttons, no glyphs, plain edges).
struct TrackViewToolButton {
    SHORT image;
    SHORT dropLevel;
    LONG command;
    BYTE state;
    BYTE style;
};
struct TrackViewChromeHooks {
    int (*buildButtons)(int barId, TrackViewToolButton* out, int capacity);
    const char* (*commandText)(UINT command);
    // The skin's main button glyphs: normal, hot and disabled lists, count, width and height.
    void (*mainGlyphs)(HIMAGELIST lists[3], int* count, int* width, int* height);
    void (*drawImageButton)(HDC dc, const RECT* cell, int x, int y, int image, HIMAGELIST normal, HIMAGELIST hot,
                            BOOL enabled, BOOL isHot, BOOL pressed, BOOL checked);
    // The main view's time field at the top of the track list, below its label; FALSE without one.
    BOOL (*trackListTimeField)(TrackViewWnd* view, RECT* field);
    // A button's edge (sunken when pressed), the face filled when asked.
    void (*drawButtonEdge)(HDC dc, const RECT* rect, BOOL pressed, BOOL fill);
};
void TrackView_InstallChromeHooks(const TrackViewChromeHooks* hooks);
const TrackViewChromeHooks* TrackView_GetChromeHooks();

// Hit codes of the pane (low word): the boxes, an enabled button (0x80 + its index) and one that
// is not enabled.
constexpr DWORD KWTB_HIT_POSITION = 1, KWTB_HIT_END = 2, KWTB_HIT_LENGTH = 3;
constexpr DWORD KWTB_HIT_DISABLED = 0x7F, KWTB_HIT_BUTTON = 0x80;

// The pane tables: the main view's and the other owners' (another help handler).
const TrackViewPaneOps* TimeBox_PaneOps();
const TrackViewPaneOps* TimeBox_PaneOpsAlt();

int TimeBox_PaneCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TimeBox_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD TimeBox_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TimeBox_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TimeBox_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TimeBox_PaneCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
void TimeBox_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
void TimeBox_PaneHelpAlt(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
// 40580-40582 edit a box; 40550-40567 set the view's time format. 1 when handled.
int TimeBox_OnBoxCommand(TrackViewWnd* view, TrackViewPane* pane, UINT id);
// Skip and go-to buttons only while not recording; record only with a recording port.
void TimeBox_UpdateButtonStates(TrackViewWnd* view);
// The held buttons' repeat from the keyboard's delay (0-3) and speed (0-31): the first repeat
// after `first` ms, then every `interval` ms.
void TimeBox_RepeatTiming(UINT delay, UINT speed, int* first, int* interval);

// The view's repeat timer (timer 2): nothing when one runs; an interval of 0 is 75 ms; with a
// first delay the first tick comes after it and the window procedure then switches to the
// interval. Stop answers 0 when none ran.
void TrackView_StartRepeatTimer(TrackViewWnd* view, void (*callback)(TrackViewWnd* view), int interval, int firstDelay);
BOOL TrackView_StopRepeatTimer(TrackViewWnd* view);
