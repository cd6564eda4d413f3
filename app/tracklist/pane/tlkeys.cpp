// The keyboard of the track list: the focus track moved by keys (pages measured in lane
// heights), the focus track's fader, surround pan control, pitch, rename and FX automation
// envelope, and the view's private messages for the caret and the focus area. One call per key
// message. UI thread.
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/pan.h"
#include "platform/window.h"

namespace {

constexpr UINT kMsgCaretSize = 0x401;
constexpr UINT kMsgCaretPos = 0x402;
constexpr UINT kMsgFocusArea = 0x403;
constexpr WPARAM kKeyPad1 = 0x61;
constexpr WPARAM kKeyPad9 = 0x69;
constexpr WPARAM kKeyE = 'E';
constexpr UINT kCmdPitchUp = 50666;
constexpr UINT kCmdPitchDown = 50667;
constexpr UINT kCmdRename = 41159;
constexpr UINT kCmdNextFxEnvelope = 51014;
constexpr UINT kCmdPrevFxEnvelope = 51013;

bool Down(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

bool Maximised(const TrackViewWnd* view) {
    return (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
}

// The height a lane counts for in a page step (a minimised lane as its minimised height).
LONG PagedHeight(TrackViewWnd* view, LONG index) {
    return TrackList_GetLaneHeight(view, index);
}

// Page Down: the lanes from the focus on whose heights together stay below a page; at least one.
LONG PageDownStep(TrackViewWnd* view, LONG focus) {
    const LONG page = TlPane_PageHeight(view);
    const LONG count = TlPane_TrackCount(view);
    LONG sum = 0, step = 0;
    for (LONG i = focus; i < count; ++i) {
        sum += PagedHeight(view, i);
        if (sum >= page) break;
        ++step;
    }
    return step > 0 ? step : 1;
}

// Page Up: one more than the lanes directly above the focus that fit into a page.
LONG PageUpStep(TrackViewWnd* view, LONG focus) {
    if (focus <= 0) return 1;
    const LONG page = TlPane_PageHeight(view);
    LONG sum = 0, fit = 0;
    for (LONG i = focus - 1; i >= 0; --i) {
        sum += PagedHeight(view, i);
        if (sum > page) break;
        ++fit;
    }
    return 1 + fit;
}

// The header the caret sits on: the focus track's.
TrackHeader* FocusHeader(TrackViewWnd* view) {
    const LONG focus = TrackView_GetFocusTrack(view);
    return focus >= 0 ? TrackList_GetHeader(view, focus) : nullptr;
}

int RunOnFocus(TrackViewWnd* view, TrackViewPane* pane, UINT command) {
    tKWTRACK* t = TlPane_Track(view, TrackView_GetFocusTrack(view));
    if (t) TrackList_OnCommand(view, pane, command, 0, t);
    return 1;
}

int KeyDown(TrackViewWnd* view, TrackViewPane* pane, WPARAM key, LPARAM flags) {
    const bool shift = Down(VK_SHIFT), ctrl = Down(VK_CONTROL);
    const LONG count = TlPane_TrackCount(view);
    const LONG focus = TrackView_GetFocusTrack(view);
    const bool hasFocus = focus >= 0 && focus < count;
    switch (key) {
    case VK_TAB:
        if (shift && view->busAreaPane.pane.height > 0) {
            TrackView_SetFocusPane(view, KWTV_PANE_BUSAREA);
        } else {
            TrackView_SetFocusPane(view, KWTV_PANE_TRACKAREA);
        }
        return 1;
    case VK_PRIOR:
        if (ctrl)
            TrackList_MoveFocus(view, -count, shift);
        else
            TrackList_MoveFocus(view, -(Maximised(view) || !hasFocus ? 1 : PageUpStep(view, focus)), shift);
        return 1;
    case VK_NEXT:
        if (ctrl)
            TrackList_MoveFocus(view, count, shift);
        else
            TrackList_MoveFocus(view, Maximised(view) || !hasFocus ? 1 : PageDownStep(view, focus), shift);
        return 1;
    case VK_END: TrackList_MoveFocus(view, count, shift); return 1;
    case VK_HOME: TrackList_MoveFocus(view, -count, shift); return 1;
    case VK_UP:
    case VK_DOWN:
        if (ctrl && shift)
            TrackList_ZoomTrackHeights(view, key == VK_UP ? 1 : -1, Down(VK_MENU) ? TRUE : FALSE);
        else
            TrackList_MoveFocus(view, key == VK_UP ? -1 : 1, shift);
        return 1;
    case VK_LEFT:
    case VK_RIGHT: {
        tKWTRACK* t = TlPane_Track(view, focus);
        if (!t) return 0;
        TrackList_KeyFader(view, t, WM_KEYDOWN, key, flags);
        return 1;
    }
    case kKeyE: return RunOnFocus(view, pane, shift ? kCmdPrevFxEnvelope : kCmdNextFxEnvelope);
    case VK_ADD:
    case VK_OEM_PLUS: return RunOnFocus(view, pane, kCmdPitchUp);
    case VK_SUBTRACT:
    case VK_OEM_MINUS: return RunOnFocus(view, pane, kCmdPitchDown);
    case VK_F2: return RunOnFocus(view, pane, kCmdRename);
    default: break;
    }
    if (key >= kKeyPad1 && key <= kKeyPad9) {
        TrackHeader* h = FocusHeader(view);
        if (!h || !h->panControl) return 0;
        PanInst_Message(h->panControl, WM_KEYDOWN, key, flags);
        return 1;
    }
    return 0;
}

}  // namespace

int TrackList_PaneKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kMsgCaretPos: {
        TrackHeader* h = FocusHeader(view);
        if (!h || !lParam) return 0;
        *reinterpret_cast<POINT*>(lParam) = POINT{h->icon.left + 2, h->icon.bottom - 2};
        return 1;
    }
    case kMsgCaretSize: {
        TrackHeader* h = FocusHeader(view);
        if (!h || !lParam) return 0;
        int* size = reinterpret_cast<int*>(lParam);
        size[0] = h->icon.right - h->icon.left - 4;
        size[1] = 1;
        return 1;
    }
    case kMsgFocusArea: {
        // The press's hit word: the headers take the focus off the bus area, the bus headers give
        // it to it; the pane index bits say which pane gets the focus.
        const DWORD f = DWORD(lParam);
        if ((f & 0x50) == 0x40)
            TrackView_SetBusAreaFocus(view, 0);
        else if ((f & 0x50) == 0x50)
            TrackView_SetBusAreaFocus(view, 1);
        else if (f & 0x30)
            return -1;
        return int((f >> 16) & 15);
    }
    case WM_KEYDOWN:
        if (view->busAreaFocus) return TrackList_BusHeaderKeys(nullptr, view, pane, msg, wParam, lParam);
        return KeyDown(view, pane, wParam, lParam);
    default: return 0;
    }
}
