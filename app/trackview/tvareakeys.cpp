// The track area's one-key commands: markers and the loop, the edit tools, the bars' inserts,
// the frame's commands, the view's own commands, the track list's on the focused track, the
// envelope toggles, the track heights and the nudges. Digits, L
// and Q act during a mouse drag too; the rest wait for it to end. UI thread.
#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "app/trackview/tvtempobar.h"
#include "platform/window.h"

namespace {

// Turns a key press in the track area into a command id or a direct call on the view.
// TrackView_TrackAreaKeys reads the modifiers once into a KeyMods, offers the key to DragKeys, and
// goes on to its own switch only if that answers -1 and no drag is under way. Small helpers then
// route the command to the frame, the view, a bar or the command hooks, which are tested for null
// before use. A result of 0 covers unhandled keys but also some that did act, such as the arrows,
// D and F5. The KeyMods tests ignore Alt, so callers that care check it themselves.
struct KeyMods {
    bool shift, ctrl, alt;
    // Neither Ctrl nor Shift; only the one named, the other up.
    bool None() const { return !shift && !ctrl; }
    bool OnlyShift() const { return shift && !ctrl; }
    bool OnlyCtrl() const { return ctrl && !shift; }
};

// GetKeyState sets the high bit of a short while the key is down, hence the test for a negative
// value. It reports the state as of the message being handled, not the hardware's state right now.
bool AreaKeyDown(int vk) {
    return GetKeyState(vk) < 0;
}

// Reads ownerInfo as a pointer to a window handle, so whatever it points at must begin with the
// frame's HWND.
HWND AreaFrameOf(TrackViewWnd* view) {
    return view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
}

// Returns only after the frame has run the command, so view state may have changed by then;
// PostFrame queues it instead. Without a frame both do nothing.
void SendFrame(TrackViewWnd* view, UINT id) {
    if (HWND frame = AreaFrameOf(view)) SendMessageA(frame, WM_COMMAND, id, 0);
}

void PostFrame(TrackViewWnd* view, UINT id) {
    if (HWND frame = AreaFrameOf(view)) PostMessageA(frame, WM_COMMAND, id, 0);
}

void ViewCommand(TrackViewWnd* view, UINT id) {
    TrackView_OnCommand(view, &view->trackArea.pane, id, nullptr);
}

const TrackViewCommandHooks* AreaHooks() {
    return TrackView_GetCommandHooks();
}

// A track list command on the focused track; for solo and mute the view's own track command
// when the list has none of that id.
void FocusTrackCommand(TrackViewWnd* view, UINT id) {
    // The view's own project wins; the current one is only the fallback. The focus index is then
    // checked against that same project, since it can be negative or past the last track.
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    if (!p || view->focusTrack < 0 || view->focusTrack >= Project_GetTrackCount(p)) return;
    tKWTRACK* track = Project_GetTrack(p, view->focusTrack);
    const TrackViewCommandHooks* h = AreaHooks();
    // A hook result of 1 means the list did not take the command; any other result ends here. With
    // no hook installed, 41153 and 41154 still reach the view's handler, while other ids are
    // dropped.
    if (h && h->trackListCommand && h->trackListCommand(view, id, track) != 1) return;
    if (id != 41153 && id != 41154) return;
    const TrackViewHit context = {view->focusTrack, track, -1, nullptr, -1};
    TrackView_OnCommand(view, &view->trackArea.pane, id, &context);
}

// Passes no single track to the hook. The last argument is 0 with Shift and 1 without. The repaint
// is requested even when no hook is set.
void ToggleAllEnvelopes(TrackViewWnd* view, LONG kind, bool shift) {
    if (AreaHooks() && AreaHooks()->toggleTrackEnvelope)
        AreaHooks()->toggleTrackEnvelope(view->project ? view->project : Project_GetCurrent(), nullptr, kind,
                                         shift ? 0 : 1);
    TrackView_Invalidate(view, 0);
}

void ZoomHeights(TrackViewWnd* view, LONG step, bool exact) {
    if (AreaHooks() && AreaHooks()->zoomTrackHeights) AreaHooks()->zoomTrackHeights(view, step, exact);
}

int MinimizeAll(TrackViewWnd* view, bool toggle) {
    if (AreaHooks() && AreaHooks()->toggleMinimizeAll) AreaHooks()->toggleMinimizeAll(view, toggle);
    // Posted rather than sent, so the window handles 41424 after this key has been dealt with. The
    // constant result lets the key switch return this call directly.
    if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, 41424, 0);
    return 1;
}

void BarCommand(TrackViewWnd* view, int pane, UINT id) {
    MarkerBar_OnCommand(view, view->panes[pane], id, nullptr, nullptr);
}

void TempoCommand(TrackViewWnd* view, UINT id) {
    Ruler_OnTempoBarCommand(view, view->panes[KWTV_PANE_TEMPOBAR], id, nullptr, -1, 0);
}

// Indexes into view->panes, passed to BarCommand like the KWTV_PANE_ constants.
constexpr int kAreaTimeMarkerBar = 11;
constexpr int kAreaCommandMarkerBar = 12;

// Keys that work while a mouse drag runs: -1 when the key is not one of them.
int DragKeys(TrackViewWnd* view, WPARAM vk, KeyMods m) {
    // Digits act under any modifiers that reach this point. 0 is handled apart because its id
    // follows the one for 9: 1 gives 41310, 9 gives 41318 and 0 gives 41319.
    if (vk == '0') {
        BarCommand(view, KWTV_PANE_MARKERBAR, 41319);
        return 1;
    }
    if (vk >= '1' && vk <= '9') {
        BarCommand(view, KWTV_PANE_MARKERBAR, static_cast<UINT>(41310 + (vk - '1')));
        return 1;
    }
    // Q shares L's plain and Shift actions, but Q with Alt is left to the block below.
    if (vk == 'L' || (vk == 'Q' && !m.alt)) {
        if (m.None()) {
            PostFrame(view, 40314);
            return 1;
        }
        if (m.OnlyShift()) {
            TrackView_SelectRange(view, view->loopStart, view->loopLength);
            return 1;
        }
        if (vk == 'L' && m.OnlyCtrl()) {
            SendFrame(view, 40233);
            return 1;
        }
        // 0, not -1: the key belongs to this group though the combination does nothing, so the
        // caller stops here instead of trying its switch.
        return 0;
    }
    if (vk == 'Q') {
        if (m.OnlyCtrl() && m.alt) {
            SendFrame(view, 51021);
            return 1;
        }
        return 0;
    }
    return -1;
}

// Alt searches the focused track's boundaries instead of the markers and loop. The selection is
// set with zero length before the view scrolls, so the scroll works from the new position.
int StepToMarkerOrBoundary(TrackViewWnd* view, bool left, KeyMods m) {
    const int count = left ? -1 : 1;
    const LONGLONG t = m.alt ? TvEdit_FindTimelineBoundary(view, view->focusTrack, view->cursor, count)
                             : Snap_StepMarkerOrLoop(view, view->cursor, count, nullptr);
    TrackView_SetSelection(view, t, 0, m.shift ? 19 : 0);
    TrackView_ScrollToCursor(view, 15);
    return 0;
}

}  // namespace

int TrackView_TrackAreaKeys(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM vk, LPARAM) {
    // Windows delivers a key pressed with Alt but without Ctrl as WM_SYSKEYDOWN, and that message
    // is turned away here.
    if (msg != WM_KEYDOWN) return 0;
    const KeyMods m = {AreaKeyDown(VK_SHIFT), AreaKeyDown(VK_CONTROL), AreaKeyDown(VK_MENU)};
    const int early = DragKeys(view, vk, m);
    if (early >= 0) return early;
    // Must stay after DragKeys, or the digits, L and Q would stop working during a drag.
    if (view->dragKind != 0) return 0;
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
        return m.ctrl ? StepToMarkerOrBoundary(view, vk == VK_LEFT, m) : 0;
    case VK_UP:
    case VK_DOWN:
        // Up and Down need Shift; Alt selects the exact variant. The result is 0 either way.
        if (m.shift) ZoomHeights(view, vk == VK_UP ? 1 : -1, m.alt);
        return 0;
    case 'B':
        if (!m.OnlyCtrl()) return 0;
        ViewCommand(view, 40213);
        return 1;
    case 'C':
        if (!m.None()) return 0;
        BarCommand(view, kAreaCommandMarkerBar, 41304);
        return 1;
    case 'D':
        if (m.ctrl) {
            // Ctrl picks the draw tool outright, whatever Shift says; otherwise the tool cycles,
            // with Shift passing 0 instead of 1.
            TrackView_SetEditTool(view, KWTV_TOOL_DRAW);
        } else {
            TrackView_CycleEditTool(view, m.shift ? 0 : 1);
        }
        UiDirty_Or(0x4);
        return 0;
    case 'E':
        // Ctrl+E goes to the view's own window, plain and Shift+E to the focused track, and
        // Ctrl+Shift+E does nothing.
        if (m.OnlyCtrl() && view->hwnd)
            SendMessageA(view->hwnd, WM_COMMAND, 42872, 0);
        else if (!m.ctrl)
            FocusTrackCommand(view, m.shift ? 51013 : 51014);
        return 0;
    case 'F':
        if (!m.None()) return 0;
        ViewCommand(view, 50705);
        return 1;
    case 'H':
        if (!m.None()) return 0;
        BarCommand(view, kAreaTimeMarkerBar, 41300);
        return 1;
    case 'I':
    case VK_OEM_4:
        // Shift is not tested, so these keys set the loop start with or without it; the loop end
        // case works the same way.
        if (m.ctrl) return 0;
        MarkerBar_SetLoopStartAtCursor(view);
        return 1;
    case 'O':
    case VK_OEM_6:
        if (m.ctrl) return 0;
        MarkerBar_SetLoopEndAtCursor(view);
        return 1;
    case 'P':
    case 'V':
        if (m.ctrl) return 0;
        ToggleAllEnvelopes(view, vk == 'P' ? 1 : 0, m.shift);
        return 1;
    case 'X':
    case 'Z':
        if (!m.None()) return 0;
        FocusTrackCommand(view, vk == 'X' ? 41154 : 41153);
        return 1;
    // This key and the next three adjust the loop region whatever modifiers are held.
    case VK_OEM_1:
        MarkerBar_HalveLoopRegion(view);
        return 1;
    case VK_OEM_COMMA:
        MarkerBar_ShiftLoopRegionLeft(view);
        return 1;
    case VK_OEM_PERIOD:
        MarkerBar_ShiftLoopRegionRight(view);
        return 1;
    case VK_OEM_7:
        MarkerBar_DoubleLoopRegion(view);
        return 1;
    case VK_OEM_3:
        if (m.None()) return MinimizeAll(view, true);
        if (m.OnlyShift()) return MinimizeAll(view, false);
        if (!m.OnlyCtrl()) return 0;
        // Step 0 is neither the 1 nor the -1 of the Shift+arrow keys. Only Ctrl without Shift gets
        // here.
        ZoomHeights(view, 0, m.alt);
        return 1;
    case 'J':
        if (!m.None()) return 0;
        ViewCommand(view, 41116);
        return 1;
    case 'K':
        if (m.ctrl) return 0;
        TempoCommand(view, m.shift ? 41608 : 41603);
        return 1;
    case 'M':
        if (m.None()) {
            // The same id as for C, sent to a different bar: the pane decides which markers are
            // affected.
            BarCommand(view, KWTV_PANE_MARKERBAR, 41304);
            return 1;
        }
        if (!m.ctrl) return 0;
        SendFrame(view, m.shift ? 42901 : 42900);
        return 1;
    case 'R':
        if (!m.None()) return 0;
        BarCommand(view, KWTV_PANE_MARKERBAR, 41307);
        return 1;
    case 'S':
        if (!m.None()) return 0;
        ViewCommand(view, 41114);
        return 1;
    case 'T':
        if (m.ctrl) {
            if (m.shift) return 0;
            ViewCommand(view, 40206);
            return 1;
        }
        TempoCommand(view, m.shift ? 41604 : 41602);
        return 1;
    case 'U':
        if (!m.None()) return 0;
        SendFrame(view, 50877);
        return 1;
    case VK_NUMPAD4:
    case VK_NUMPAD6:
        // Packs the modifiers into one number: plain 0, Ctrl 1, Alt 2, both 3. The sign gives the
        // direction.
        TvEdit_NudgeSelectedEvents(view, vk == VK_NUMPAD4 ? -1 : 1, (m.alt ? 2 : 0) + (m.ctrl ? 1 : 0));
        return 0;
    case VK_MULTIPLY:
        ViewCommand(view, 50744);
        return 1;
    case VK_DIVIDE:
        ViewCommand(view, 50743);
        return 1;
    case VK_ADD:
    case VK_OEM_PLUS:
        ViewCommand(view, 50666);
        return 1;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
        ViewCommand(view, 50667);
        return 1;
    case VK_F5:
        // The time extent is reset before the project length is updated; with no project only the
        // reset happens.
        TrackView_ResetTimeExtent(view);
        if (tKWPROJECT* p = view->project ? view->project : Project_GetCurrent()) Project_UpdateLength(p, FALSE);
        return 0;
    case VK_F9:
        // Shift is tested first, so Ctrl+Shift+F9 sends 40402 just as Shift+F9 does.
        SendFrame(view, m.shift ? 40402 : m.ctrl ? 40401 : 40400);
        return 1;
    default:
        return 0;
    }
}
