// The view-wide keys of a track view window: transport, cursor moves, zoom, the clipboard and
// undo messages, focus between the areas. The focused pane sees a key first; keys this table
// does not take go to the track area's key slot. UI thread, one key message at a time.
#include <algorithm>

#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/uilook.h"
#include "platform/window.h"

namespace {

// Turns one key message into view actions. TrackView_OnKey offers it to the focused pane, then to
// its own switch, and last to the track area's pane and the window's default procedure. Inside the
// switch a break passes the key on, while a return ends its handling. Clipboard and undo keys are
// sent back to the view's own window as messages. The helpers for zoom, jumps and steps work out a
// target span or time and hand it to the view's scroll and selection functions.
constexpr DWORD kOutlineDrag = 0x1000000;
constexpr UINT kSelectAll = 0x7F09;
constexpr UINT kPasteSpecial = 0x7F07;
constexpr WPARAM kNumpad5 = VK_NUMPAD4 + 1;
// Media views count 58049 of their units where the main view counts one tick.
constexpr LONGLONG kMediaPresetUnits = 58049;

struct Mods {
    bool shift, ctrl, alt;
};

// GetKeyState sets the top bit of its short while a key is held, so a negative value means down.
bool Down(int vk) {
    return GetKeyState(vk) < 0;
}

bool IsModifier(WPARAM vk) {
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
}

LRESULT Send(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam) {
    return view->hwnd ? SendMessageA(view->hwnd, msg, wParam, lParam) : 0;
}

LRESULT ToTrackArea(TrackViewWnd* view, UINT msg, WPARAM vk, LPARAM lParam) {
    TrackViewPane* area = &view->trackArea.pane;
    return area->ops->message ? area->ops->message(view, area, msg, vk, lParam) : 0;
}

// A modifier changes what a click would do: the pointer shows it at once. Not while a drag
// holds the mouse: the hit the press reached stays the drag's until the release.
void RefreshPointer(TrackViewWnd* view) {
    if (!view->hwnd || view->dragKind != 0 || GetCapture() == view->hwnd) return;
    POINT pt;
    RECT client;
    GetCursorPos(&pt);
    ScreenToClient(view->hwnd, &pt);
    GetClientRect(view->hwnd, &client);
    if (!PtInRect(&client, pt)) return;
    const DWORD hit = TrackView_RefreshHover(view);
    // Bits 16 to 19 of a hit code hold the pane index: 0x30000 picks panes[3].
    TrackViewPane* pane = view->panes[(hit >> 16) & 15];
    SetCursor(KwGetUICursor(pane->ops->cursor ? pane->ops->cursor(view, pane, hit) : 0x7F00));
}

LONGLONG TimeExtent(TrackViewWnd* view) {
    return view->hscrollPane.timeExtent;
}

// Applies a zoom span around the display position.
void ApplySpan(TrackViewWnd* view, LONGLONG span) {
    // No zoom goes closer than one time unit per pixel: with 800 pixels, a span of 300 is raised
    // to 800.
    span = std::max<LONGLONG>(span, view->spanPixels);
    if (!TrackView_IsMainView(view) && view->owner && view->owner->onHScroll) {
        LONGLONG start = view->scrollStart;
        // An owner may change the span through the pointer. If the result equals the present span
        // nothing is left to do; the start it hands back is not read here.
        view->owner->onHScroll(view, &start, &span);
        if (span == view->visibleSpan) return;
    }
    const LONGLONG position = TrackView_GetDisplayPosition(view, nullptr, nullptr);
    // Centres the span on the display position: position 5000 with span 4000 starts at 3000.
    // Nearer to zero than half a span, the view starts at 0.
    TrackView_SetScrollPosition(view, std::max<LONGLONG>(0, position - span / 2), span, 1);
    TrackView_ScrollToCursor(view, 0);
}

void ZoomStep(TrackViewWnd* view, bool in, bool alt) {
    // Alt holds back only zooming in, and only in views without this flag; Alt with Down still
    // zooms out.
    if (alt && in && !(view->viewFlags & KWTV_ALTZOOM)) return;
    const int index = view->hscrollPane.zoomIndex + (in ? -1 : 1);
    ApplySpan(view, TrackView_ZoomIndexToSpan(view, index));
}

void ZoomPreset(TrackViewWnd* view, bool in) {
    LONGLONG length = 0;
    TrackView_GetEffectiveSelection(view, &length, 0, nullptr, 1);
    // With a selection, both directions first try to fit the view to it. The presets below apply
    // when there is none or the fit returns 0.
    if (length != 0 && TrackView_ZoomToSelectionOrLoop(view, 1)) return;
    if (!in) {
        ApplySpan(view, TimeExtent(view));
        return;
    }
    const LONGLONG preset = static_cast<LONGLONG>(view->spanPixels) * (view->mediaTimeBase ? kMediaPresetUnits : 10);
    const LONGLONG smallest = static_cast<LONGLONG>(view->spanPixels) * (view->mediaTimeBase ? 11 : 1);
    // In the main view at 800 pixels the preset is 8000 ticks. A span under 8800 counts as already
    // there and goes on to 800, so a second press zooms closer; the factor 1.1 allows for a span
    // slightly off the preset.
    ApplySpan(view, static_cast<double>(view->visibleSpan) < 1.1 * static_cast<double>(preset) ? smallest : preset);
}

// Home, End and W: the start or end of the selection, the loop, the view or the project.
void Jump(TrackViewWnd* view, WPARAM vk, Mods m) {
    const DWORD flags = m.shift ? 0x11 : 0x1;
    const bool toEnd = vk == VK_END;
    // W arrives here without Ctrl. As toEnd is true for End alone, W goes to 0 like Ctrl+Home.
    if (m.ctrl || vk == 'W') {
        LONGLONG end = TimeExtent(view);
        if (tKWPROJECT* p = view->project ? view->project : Project_GetCurrent()) end = Project_GetLengthTicks(p);
        TrackView_SetSelection(view, toEnd ? end : 0, 0, flags);
    } else if (view->selLength != 0) {
        // The length is negative when the cursor sits at the later end, so the ends are ordered
        // first. With cursor 900 and length -300, Home targets 600 and sets the length to 300.
        const LONGLONG a = view->cursor, b = view->cursor + view->selLength;
        const LONGLONG target = toEnd ? std::max(a, b) : std::min(a, b);
        // The same range, with the cursor at the other end.
        if (target != a) TrackView_SetSelection(view, target, a - target, flags);
    } else if ((view->stateFlags & KWTV_LOOPON) && view->loopLength != 0) {
        TrackView_SetSelection(view, toEnd ? view->loopStart + view->loopLength : view->loopStart, 0, flags);
    } else {
        TrackView_SetSelection(view, toEnd ? view->scrollStart + view->visibleSpan - 1 : view->scrollStart, 0, flags);
    }
    TrackView_ScrollToCursor(view, 15);
}

// Left and Right: one pixel's time per repeat, or video frames with Alt.
void StepPixel(TrackViewWnd* view, bool left, Mods m, LPARAM lParam) {
    LONGLONG t = m.shift ? view->cursor : TrackView_GetDisplayPosition(view, nullptr, nullptr);
    // The low word of lParam is the key's repeat count, so presses that Windows merged into one
    // message still move the full distance.
    const int repeat = std::max(1, static_cast<int>(LOWORD(lParam)));
    // TrackView_StepFrames moves t itself. When it returns 0 the pixel step applies even though
    // Alt is held.
    if (!(m.alt && TrackView_StepFrames(view, &t, repeat, left ? 1 : 0))) {
        // At least one unit, so deep zoom cannot stall the cursor. A span of 8000 over 800 pixels
        // steps 10, and a repeat of 3 moves 30.
        const LONGLONG step = std::max<LONGLONG>(1, view->visibleSpan / std::max(1, view->spanPixels));
        t += (left ? -1 : 1) * step * repeat;
    }
    t = std::clamp<LONGLONG>(t, 0, TimeExtent(view));
    if (m.shift)
        TrackView_SetSelection(view, t, 0, 0x13);
    else
        TrackView_SetSelection(view, t, 0, 0);
    TrackView_ScrollToCursor(view, 15);
}

}  // namespace

LRESULT TrackView_OnKey(TrackViewWnd* view, UINT msg, WPARAM vk, LPARAM lParam) {
    TrackViewPane* focused = view->panes[view->focusArea & 15];
    // A pane must return nonzero to keep a key from the switch below. The pane at index 0 gets
    // this first look only when keysToTrackAreaFirst is set.
    if ((view->focusArea != 0 || view->keysToTrackAreaFirst) && focused->ops->message)
        if (const int r = focused->ops->message(view, focused, msg, vk, lParam)) return r;
    const Mods m = {Down(VK_SHIFT), Down(VK_CONTROL), Down(VK_MENU)};
    if (msg == WM_KEYUP) {
        // Of the releases, only those of modifiers matter here, since they change what the pointer
        // shows.
        if (!IsModifier(vk) || (view->stateFlags & (kOutlineDrag | KWTV_AUTOSCROLLING))) return 0;
        RefreshPointer(view);
        return ToTrackArea(view, msg, vk, lParam);
    }
    if (msg != WM_KEYDOWN) return view->hwnd ? DefWindowProcA(view->hwnd, msg, vk, lParam) : 0;
    // Bit 30 of lParam is set when the key was already down. Enter and Space test it so that
    // holding them does not toggle playback over and over.
    const bool repeat = (lParam & (1 << 30)) != 0;
    // During a drag, X goes straight to the track area and other keys outside this list are
    // dropped, so zoom, cursor and clipboard keys cannot act underneath it.
    if (view->dragKind != 0 && vk != VK_RETURN && vk != VK_SPACE && vk != VK_ESCAPE && !IsModifier(vk))
        return vk == 'X' ? ToTrackArea(view, msg, vk, lParam) : 0;
    const bool onlyCtrl = m.ctrl && !m.shift;
    switch (vk) {
    case VK_BACK:
        if (m.alt)
            Send(view, WM_UNDO, 0, 0);
        else
            TrackView_RestorePreviousSelection(view);
        return 0;
    case VK_TAB:
        // Tab reaches the bus area only while that has some height. Otherwise, or with Shift, the
        // track list takes the focus and the bus area is told to give it up.
        if (!m.shift && view->busAreaPane.pane.height > 0) {
            TrackView_SetFocusPane(view, KWTV_PANE_BUSAREA);
        } else {
            TrackView_SetFocusPane(view, KWTV_PANE_TRACKLIST);
            TrackView_SetBusAreaFocus(view, 0);
        }
        return 0;
    case VK_RETURN:
        if (!repeat) TrackView_TogglePlayMoveCursor(view);
        return 0;
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
        if (view->stateFlags & kOutlineDrag) return 0;
        RefreshPointer(view);
        return ToTrackArea(view, msg, vk, lParam);
    case VK_ESCAPE: {
        // While this window holds the mouse capture, Escape cancels the drag and leaves the
        // transport running. The cancel message goes to the last hit pane in both cases.
        if (!view->hwnd || GetCapture() != view->hwnd) TrackView_TransportStop(view, 0);
        TrackViewPane* hovered = view->panes[(view->hitCode >> 16) & 15];
        hovered->ops->mouse(view, hovered, WM_CANCELMODE, vk, lParam);
        return 0;
    }
    case VK_SPACE:
        if (!repeat) TrackView_TogglePlay(view, m.shift ? 1 : 0);
        return 0;
    case VK_PRIOR:
    case VK_NEXT:
        TrackView_StepCursor(view, vk == VK_PRIOR ? -100 : 100, m.shift, 1);
        return 0;
    case VK_HOME:
    case VK_END:
        Jump(view, vk, m);
        return 0;
    case 'W':
        if (m.ctrl) break;
        Jump(view, vk, m);
        return 0;
    case VK_LEFT:
    case VK_RIGHT:
        if (m.ctrl) break;
        StepPixel(view, vk == VK_LEFT, m, lParam);
        return 0;
    case VK_UP:
    case VK_DOWN:
        // Tested before Ctrl, so Shift+Ctrl with Up or Down also belongs to the track area.
        if (m.shift) return ToTrackArea(view, msg, vk, lParam);
        if (m.ctrl)
            ZoomPreset(view, vk == VK_UP);
        else
            ZoomStep(view, vk == VK_UP, m.alt);
        return 0;
    case VK_INSERT:
        if (m.shift) Send(view, WM_PASTE, 0, 0);
        else if (m.ctrl) Send(view, WM_COPY, 0, 0);
        return 0;
    case VK_DELETE:
        if (m.ctrl) break;
        Send(view, m.shift ? WM_CUT : WM_CLEAR, 0, 0);
        return 0;
    case 'A':
        if (!m.ctrl) break;
        Send(view, kSelectAll, m.shift ? 1 : 0, 0);
        return 0;
    case 'C':
        if (!onlyCtrl) break;
        Send(view, WM_COPY, 0, 0);
        return 0;
    case 'G':
        // Time entry in the time display: Ctrl (with Shift the other field), or Shift alone.
        if (m.ctrl)
            TimeBox_ParseEntry(view, (m.shift ? 2u : 1u) | (TrackView_IsMainView(view) ? 0x8000u : 0u));
        else if (m.shift)
            TimeBox_ParseEntry(view, 15u | (TrackView_IsMainView(view) ? 0x8000u : 0u));
        else
            break;
        return 0;
    case 'R':
        if (!onlyCtrl) break;
        TrackView_TransportRecord(view, 0);
        return 0;
    case 'V':
        if (!m.ctrl) break;
        Send(view, m.shift ? kPasteSpecial : WM_PASTE, 0, 0);
        return 0;
    case 'X':
        if (!onlyCtrl) break;
        Send(view, WM_CUT, 0, 0);
        return 0;
    case 'Y':
        if (!m.ctrl) break;
        Send(view, WM_UNDO, 1, 0);
        return 0;
    case 'Z':
        if (!m.ctrl) break;
        // Ctrl+Shift+Z and Ctrl+Y send the same message, WM_UNDO with 1, where Ctrl+Z and
        // Alt+Backspace send 0.
        Send(view, WM_UNDO, m.shift ? 1 : 0, 0);
        return 0;
    case VK_APPS:
        // A position of -1 is the Windows convention for a context menu opened from the keyboard,
        // where no mouse point applies.
        Send(view, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view->hwnd), -1);
        return 0;
    case kNumpad5:
        TrackView_SwapSelectionEnds(view);
        return 0;
    case VK_F10:
        if (m.shift) Send(view, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view->hwnd), -1);
        return 0;
    case VK_OEM_5:
        TrackView_ReattachToPlayback(view);
        return 0;
    default:
        break;
    }
    // What nobody takes goes on to the window's default (media keys become app commands).
    if (const LRESULT r = ToTrackArea(view, msg, vk, lParam)) return r;
    return view->hwnd ? DefWindowProcA(view->hwnd, msg, vk, lParam) : 0;
}
