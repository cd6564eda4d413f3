// The bus track area's mouse, keys, context menu and bus commands, the envelope submenu of a
// bus and the envelope edits that apply to every bus row. UI thread; the envelope edits lock
// the project themselves.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/console/panner/panner.h"
#include "app/fxchain/fxtarget.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/strips/stripmenus.h"
#include "app/tracklist/strips/strips.h"
#include "app/trackview/busarea/busprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvsnap.h"
#include "app/trackview/busarea/keyframes.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/numparse.h"

namespace {

// Change bits handed to Project_SetChanged: this one by BusArea_LayoutChanged, the next one after
// a bus's output menu has been shown.
constexpr DWORD kChangeTrackLayout = 0x2000000;
constexpr DWORD kChangeBusOutput = 0x1000;

// The high bit of GetKeyState is the key being down as of the message being handled; the low bit,
// the toggle state, is masked out.
bool KeyHeld(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

// False for a view without a window, so callers that must still work windowless (MouseMove,
// RightUp) test `hwnd` themselves.
bool Captured(const TrackViewWnd* view) {
    return view->hwnd && GetCapture() == view->hwnd;
}

// The drag kind is cleared first because ReleaseCapture sends WM_CAPTURECHANGED before it returns,
// and whatever handles that then finds no drag under way. Capture held by another window is left
// alone.
void EndCapture(TrackViewWnd* view) {
    view->dragKind = 0;
    if (Captured(view)) ReleaseCapture();
}

// Without a project the horizontal scroll pane's time extent stands in, so "select all" still has
// an end.
LONGLONG ProjectLength(TrackViewWnd* view) {
    tKWPROJECT* p = BusArea_Project(view);
    return p ? p->lengthTicks : view->hscrollPane.timeExtent;
}

// Null when the bus has no client registered under KWBUSCLIENT_TRACKVIEW; callers test for that
// before touching envelopes or row state.
TrackViewBusClient* ClientOf(IKWMixerIn* bus) {
    return reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
}

// Null when the client, its layout record or the record's header is missing, which is normal while
// no header hooks are installed.
TrackHeader* HeaderOf(TrackViewBusClient* c) {
    const auto* l = c ? static_cast<const TrackViewBusLane*>(c->rowLayout) : nullptr;
    return l ? l->header : nullptr;
}

// The bus is the master of a surround project, which has no pan of its own.
bool SurroundMaster(tKWPROJECT* p, IKWMixerIn* bus) {
    return bus->GetKind() == KWBUS_MASTER && BusArea_IsSurround(p);
}

// Sizes the strip to show just row 0: the row's height plus 7, which covers the 6 pixel splitter
// and one more. A minimised row gives 24 + 7 = 31, a row of 48 gives 55. With no row the strip
// keeps its height.
void FitFirstRow(TrackViewWnd* view) {
    TrackViewBusClient* c = TrackView_GetBusViewClient(view, 0);
    if (!c) return;
    TrackView_SetBusAreaHeight(view, (c->minimized & 1) ? 31 : c->rowHeight + 7, 0);
}

// Repaints first, so the view is already up to date behind the modal message box. Only negative
// results are reported; zero and positive ones pass silently.
void ShowEnvelopeResult(TrackViewWnd* view, LONG result) {
    TrackView_Invalidate(view, 0);
    if (result < 0) KwErrorHandler_MsgBox(view->hwnd, 48, 8, result, nullptr, 0);
}

// Envelope id 0 belongs to the V key and command 41650, id 1 to the P key and 41651. A bus without
// a client returns 0 and nothing is repainted.
LONG ToggleEnvelope(TrackViewWnd* view, IKWMixerIn* bus, LONG id, LONG flag) {
    TrackViewBusClient* c = ClientOf(bus);
    if (!c) return 0;
    const LONG r = Envelope_ToggleBusEnvelope(BusArea_Project(view), bus, &c->envelopes, id, flag);
    ShowEnvelopeResult(view, r);
    return r;
}

void ShowContextMenu(TrackViewWnd* view, TrackViewPane* pane) {
    // Bit 0 of menuFlags picks the bus under the mouse; otherwise the menu is for the focus row's
    // bus. The chosen bus is passed on to the command explicitly, so a later focus change does not
    // redirect it.
    IKWMixerIn* bus = (view->menuFlags & 1) ? view->busHoverBus : BusArea_FocusBus(view);
    const TrackViewMenuServices* svc = TrackView_GetMenuServices();
    if (!bus || !svc || !svc->loadPopup) return;
    // Popup 126 is tried first; the view's general context menu is the fallback. The submenu
    // lookups below therefore have to cope with items that are absent.
    HMENU menu = svc->loadPopup(126, 8);
    if (!menu) menu = svc->loadPopup(KWTV_MENU_CONTEXT, 1);
    if (!menu) return;
    if (HMENU sub = KwGetSubmenuByID(menu, 41650, nullptr)) TrackView_BuildBusEnvelopeMenu(view, bus, sub);
    TrackView_AttachBusFxEnvelopeMenu(view, bus, menu);
    const BusAreaShellHooks* shell = BusArea_ShellHooks();
    if (HMENU sub = KwGetSubmenuByID(menu, 41450, nullptr))
        if (shell && shell->initBusMenu) shell->initBusMenu(sub, BusArea_Project(view));
    const UINT copy = TvEdit_CanCopyEnvelope(view) ? MF_ENABLED : MF_GRAYED;
    for (UINT id : {40203u, 40204u, 40207u}) EnableMenuItem(menu, id, MF_BYCOMMAND | copy);
    EnableMenuItem(menu, 40205, MF_BYCOMMAND | (TvEdit_CanPaste(view, nullptr) ? MF_ENABLED : MF_GRAYED));
    // The id picked, or 0 when the menu was dismissed or no tracking service is installed.
    const UINT id = svc->track ? svc->track(view->hwnd, menu, &view->menuPoint, 0) : 0;
    // The bus command runs first; only a result of 1 passes the id on to the view. The window is
    // tested after the command has run, not before.
    if (id && TrackView_BusCommand(view, pane, id, 1, bus) == 1 && view->hwnd)
        SendMessageA(view->hwnd, WM_COMMAND, id, 0);
}

// Starts a left press. A press during a running drag is ignored, so a second button cannot replace
// the drag kind. Clicks are counted before the triple-click flag is read.
void LeftDown(TrackViewWnd* view, UINT msg, int x, int y) {
    if (view->dragKind != 0) return;
    TvEdit_CountClicks(view, msg, x, y);
    const DWORD hit = view->hitCode & 0xFFFF;
    const bool dbl = msg == WM_LBUTTONDBLCLK;
    const bool third = (view->stateFlags & KWTV_TRIPLECLICK) != 0;
    if (hit == KWBUS_HIT_SPLITTER) {
        if (dbl) {
            FitFirstRow(view);
            return;
        }
        // The height at the press is both the base that MouseMove measures from and the height
        // WM_CANCELMODE restores, so it must be saved before the drag can start.
        view->busAreaPane.savedHeight = view->busAreaPane.pane.height;
        view->dragKind = KWBUS_DRAG_SPLITTERPENDING;
        if (view->hwnd) SetCapture(view->hwnd);
        return;
    }
    // A double or triple click with a time range tool selects the whole project and starts no
    // drag, so the button's release does not collapse the selection to a point.
    if ((dbl || third) && TrackView_IsTimeRangeTool(TrackView_GetEditTool(view))) {
        TrackView_SetSelectionRange(view, 0, ProjectLength(view));
        return;
    }
    if (!dbl) {
        view->dragKind = KWDRAG_TIMESELPENDING;
        if (view->hwnd) SetCapture(view->hwnd);
    }
}

void MouseMove(TrackViewWnd* view, TrackViewPane* pane, WPARAM keys, int x, int y) {
    // Moves count only while this view holds the capture. A view without a window can have none
    // and is let through.
    if (!Captured(view) && view->hwnd) return;
    // The right button needs twice the travel, so that a slightly shaky right click still ends as
    // a click and opens the menu.
    const int threshold = view->dragThreshold * ((keys & MK_RBUTTON) ? 2 : 1);
    switch (view->dragKind) {
    case KWBUS_DRAG_SPLITTERPENDING:
        // The splitter stays put until the mouse leaves the threshold box in either direction. The
        // move that leaves it falls through and resizes at once.
        if (std::abs(x - view->pressX) <= threshold && std::abs(y - view->pressY) <= threshold) return;
        view->dragKind = KWBUS_DRAG_SPLITTER;
        [[fallthrough]];
    case KWBUS_DRAG_SPLITTER:
        // The splitter is at the strip's top, so moving up makes it taller: saved height 120,
        // pressed at y 400, now at 370 gives 150. Measuring from the press rather than the last
        // move keeps errors from adding up.
        TrackView_SetBusAreaHeight(view, view->busAreaPane.savedHeight + view->pressY - y, 1);
        return;
    case KWDRAG_TIMESELPENDING:
        // Only horizontal travel starts a time selection, and it takes twice the threshold: with
        // dragThreshold 4, more than 8 pixels for the left button and more than 16 for the right.
        if (std::abs(x - view->pressX) > 2 * threshold) Ruler_BeginSelectDrag(view, keys, x, y, view->hitCode);
        return;
    case KWDRAG_TIMESEL:
        Ruler_TrackSelectDrag(view, pane, keys, x, y);
        return;
    default:
        return;
    }
}

// Ends a left press according to how far it got. A splitter press that never passed the threshold
// lands in the default case: the height is untouched and only the capture ends.
void LeftUp(TrackViewWnd* view, TrackViewPane* pane, WPARAM keys, int x, int y) {
    switch (view->dragKind) {
    case KWDRAG_TIMESELPENDING: {
        // Still pending means the mouse never dragged, so this is a click: the selection becomes a
        // zero-length one at the snapped time under the mouse.
        const LONGLONG t = Snap_SnapCursorTime(view, nullptr, TrackView_XToTime(view, x));
        // While the double-click flag is set the selection stays as it is; the row and the area
        // still take the focus.
        if (!(view->stateFlags & KWTV_DBLCLICK)) {
            DWORD flags = (keys & MK_SHIFT) ? KWSEL_KEEPEND : 0;
            // A click below the last row also seeks; a click on a row only moves the selection.
            if ((view->hitCode & 0xFFFF) == KWBUS_HIT_BELOW) flags |= KWSEL_SEEK;
            TrackView_SetSelection(view, t, 0, flags);
        }
        // The row comes from where the button went down, not from where it came up. The negative
        // results (no row, above, below) leave the focus row alone.
        const LONG row = TrackView_BusRowAtY(view, view->pressY);
        if (row >= 0) TrackView_SetFocusBusRow(view, row);
        TrackView_SetBusAreaFocus(view, 1);
        break;
    }
    case KWDRAG_TIMESEL:
        Ruler_EndSelectDrag(view, pane, x, y, 0);
        break;
    case KWBUS_DRAG_SPLITTER:
        // Repeats the current height with interactive off, which closes the resize the drag began.
        TrackView_SetBusAreaHeight(view, view->busAreaPane.pane.height, 0);
        break;
    default:
        break;
    }
    EndCapture(view);
}

// A right press takes capture and focus wherever it lands, but only some hit codes let it drag out
// a time selection. It is ignored while the left button is down or a drag runs.
void RightDown(TrackViewWnd* view, UINT msg, WPARAM keys, int x, int y) {
    if (view->dragKind != 0 || (keys & MK_LBUTTON)) return;
    // The click counter is fed left-button messages, so the right button's are translated to count
    // double and triple clicks in the same way.
    TvEdit_CountClicks(view, msg == WM_RBUTTONDBLCLK ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, x, y);
    // Captured before the hit test below can return early: RightUp opens the context menu only if
    // the view still holds the capture.
    if (view->hwnd) SetCapture(view->hwnd);
    // An empty hit: no row, no event, only the press time.
    TrackViewHit none = {-1, nullptr, -1, nullptr, 0};
    TvEdit_StartEventSelection(view, &none, view->pressTime);
    if (view->busHoverRow >= 0) TrackView_SetFocusBusRow(view, view->busHoverRow);
    TrackView_SetBusAreaFocus(view, 1);
    const DWORD hit = view->hitCode & 0xFFFF;
    // On a row itself (hit code 0) the press ends here with the row focused and the menu to come
    // on release. Below the rows and on the selection's edges it may become a selection drag.
    if (hit != 1 && hit != 2 && hit != KWBUS_HIT_SELSTART && hit != KWBUS_HIT_SELEND) return;
    const bool dbl = msg == WM_RBUTTONDBLCLK;
    const bool third = (view->stateFlags & KWTV_TRIPLECLICK) != 0;
    // A triple click, or a double click with Ctrl, selects the whole project; a plain double click
    // starts the selection drag without waiting for the threshold; a single press waits for
    // MouseMove.
    if (third || (dbl && (keys & MK_CONTROL)))
        TrackView_SetSelectionRange(view, 0, ProjectLength(view));
    else if (dbl)
        Ruler_BeginSelectDrag(view, keys, x, y, view->hitCode);
    else
        view->dragKind = KWDRAG_TIMESELPENDING;
}

void RightUp(TrackViewWnd* view, TrackViewPane* pane, WPARAM keys, int x, int y) {
    if (keys & MK_LBUTTON) return;
    // A view without a window has no capture to lose.
    const bool hadCapture = !view->hwnd || Captured(view);
    if (view->dragKind == KWDRAG_TIMESEL) Ruler_EndSelectDrag(view, pane, x, y, 0);
    // `hadCapture` has to be read before this call, since afterwards the view no longer holds the
    // capture. The menu comes last, after a finished selection drag too, so its commands see the
    // new range.
    EndCapture(view);
    if (hadCapture) TrackView_PaneContextMenu(view, x, y, 0xF0000, 1);
}

}  // namespace

// The view's own project wins; a null view or one without a project falls back to the current
// project, and the result can still be null.
tKWPROJECT* BusArea_Project(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

bool BusArea_IsSurround(tKWPROJECT* project) {
    return project && ProjMixer_GetMixerType(project) == 2;
}

// Null when no row has the focus, marked by a negative focus row.
IKWMixerIn* BusArea_FocusBus(TrackViewWnd* view) {
    return view->busFocusRow >= 0 ? TrackView_GetBus(view, view->busFocusRow) : nullptr;
}

// Marks both the view and its project, so a changed row layout counts as a change to the project
// as well.
void BusArea_LayoutChanged(TrackViewWnd* view) {
    TrackView_MarkDirty(view);
    if (tKWPROJECT* p = BusArea_Project(view)) Project_SetChanged(p, kChangeTrackLayout);
}

// Returns 0 for no keyframe, which includes a row not laid out yet, a bus without a pan lane and a
// point outside the strip. PtInRect leaves out the right and bottom edges.
LONG BusArea_KeyframeHitTest(TrackViewWnd* view, TrackViewBusClient* c, int x, int y) {
    const auto* l = static_cast<const TrackViewBusLane*>(c->rowLayout);
    if (!l || !c->panLaneOwner) return 0;
    const POINT pt = {x, y};
    if (!PtInRect(&l->lane.strip, pt)) return 0;
    return TvEdit_KeyframeHitTestLane(view, c->panLaneOwner, x, y);
}

// Routes the pane's mouse by the hit code found earlier: keyframes first, then envelopes, then the
// pane's own splitter and time selection.
LRESULT TrackView_BusAreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The casts through short keep the sign: with the mouse captured, a point left of or above the
    // window arrives as a negative coordinate.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (msg == WM_CONTEXTMENU) {
        ShowContextMenu(view, pane);
        return 0;
    }
    // The class is the third hex digit of the code: 0x4xx is an envelope, 0x5xx a keyframe.
    // Selection edges (253, 254) and the splitter have class 0 and go on to the switch.
    const DWORD cls = view->hitCode & 0xF00;
    // The keyframes of the row's strip take what they handle.
    if (cls == KWBUS_HIT_KEYFRAME && msg != WM_CONTEXTMENU &&
        TvEdit_DragBusEnvelopePoint(view, view->busHoverBus, msg, wParam, lParam))
        return 0;
    // Envelopes get the mouse only while the pane has no drag of its own, so a splitter or
    // selection drag is not interrupted.
    if (cls == KWBUS_HIT_ENVELOPE && view->dragKind == 0) {
        if (TrackViewBusClient* c = ClientOf(view->busHoverBus)) {
            const int r = Envelope_MouseProc(&c->envelopes, msg, wParam, lParam);
            // A cancel is not finished by the envelope alone: it goes on to the switch, where the
            // view's capture is released.
            if (msg != WM_CANCELMODE) return r;
        }
    }
    switch (msg) {
    case WM_CANCELMODE:
        // Cancelling puts back the height saved at the press. A press still pending has not
        // resized anything and needs no undoing.
        if (view->dragKind == KWBUS_DRAG_SPLITTER) TrackView_SetBusAreaHeight(view, view->busAreaPane.savedHeight, 0);
        // The last argument is 1 here and 0 on a normal release, which tells a cancelled selection
        // drag from a finished one.
        if (view->dragKind == KWDRAG_TIMESEL) Ruler_EndSelectDrag(view, pane, x, y, 1);
        EndCapture(view);
        if (view->hwnd) UpdateWindow(view->hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        LeftDown(view, msg, x, y);
        return 0;
    case WM_MOUSEMOVE:
        MouseMove(view, pane, wParam, x, y);
        return 0;
    case WM_LBUTTONUP:
        LeftUp(view, pane, wParam, x, y);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        RightDown(view, msg, wParam, x, y);
        return 0;
    case WM_RBUTTONUP:
        RightUp(view, pane, wParam, x, y);
        return 0;
    default:
        return 0;
    }
}

// Answers the view's pane messages as well as keys. Returns 1 for what it handled; 0 leaves the
// message to the caller, as for most letters held with Ctrl.
int TrackView_BusAreaKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case 0x401: {
        int* size = reinterpret_cast<int*>(lParam);
        size[0] = 1;
        size[1] = pane->height - 5;
        return 1;
    }
    case 0x402: {
        POINT* pt = reinterpret_cast<POINT*>(lParam);
        pt->x = TrackView_TimeToX(view, view->cursor);
        pt->y = pane->rect.top + 5;
        return 1;
    }
    case 0x403:
        // Takes bits 16 to 19 of lParam: 0x000F0000 gives 15, this pane's number.
        return static_cast<int>((static_cast<DWORD>(lParam) >> 16) & 0xF);
    case KWTV_MSG_AUTOSCROLL: {
        if (view->dragKind == KWDRAG_TIMESEL) {
            // Holds x inside the track area's columns. The inner max matters when the area is
            // empty: right - 1 would then lie below left, and std::clamp is undefined for reversed
            // bounds.
            const RECT& a = view->trackArea.pane.rect;
            const int px = std::clamp(static_cast<int>(static_cast<short>(LOWORD(lParam))), static_cast<int>(a.left),
                                      static_cast<int>(std::max(a.left, a.right - 1)));
            TrackView_ExtendSelectionToPoint(view, px, static_cast<short>(HIWORD(lParam)), 0);
        } else if (view->dragKind != KWTV_DRAG_AUTOSCROLL) {
            TrackView_EndMouseFilter(view);
        }
        return 1;
    }
    case WM_KEYDOWN:
        break;
    default:
        return 0;
    }
    const bool shift = KeyHeld(VK_SHIFT), ctrl = KeyHeld(VK_CONTROL), alt = KeyHeld(VK_MENU);
    IKWMixerIn* bus = BusArea_FocusBus(view);
    tKWPROJECT* p = BusArea_Project(view);
    switch (wParam) {
    case VK_TAB:
        if (shift) {
            TrackView_SetFocusPane(view, KWTV_PANE_TRACKAREA);
        } else {
            TrackView_SetFocusPane(view, KWTV_PANE_TRACKLIST);
            TrackView_SetBusAreaFocus(view, 1);
        }
        return 1;
    case VK_UP:
    case VK_DOWN:
        // Plain arrows are left unhandled. With Shift they zoom the rows' heights, up for taller,
        // and Alt is passed on as the exact flag.
        if (!shift) return 0;
        TrackView_ZoomBusRowHeights(view, wParam == VK_UP ? 1 : -1, alt);
        return 1;
    case 'E':
        if (ctrl) return 0;
        TrackView_BusCommand(view, pane, shift ? 51013 : 51014, 0, bus);
        return 1;
    case 'P':
        if (ctrl) return 0;
        // The master of a surround project has no pan, so P does nothing there, yet the key still
        // counts as handled.
        if (bus && !SurroundMaster(p, bus)) ToggleEnvelope(view, bus, 1, shift);
        return 1;
    case 'V':
        if (ctrl) return 0;
        if (bus) ToggleEnvelope(view, bus, 0, shift);
        return 1;
    case 'U':
        if (ctrl || shift) return 0;
        // ownerInfo is read as a pointer to the frame's window handle; the command goes to the
        // frame, not to this view.
        if (HWND frame = view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr)
            SendMessageA(frame, WM_COMMAND, 50877, 0);
        return 1;
    case 'Z':
    case 'X':
        if (ctrl || shift) return 0;
        TrackView_BusCommand(view, pane, wParam == 'Z' ? 41153 : 41154, 0, bus);
        return 1;
    case VK_OEM_3:
        // With Ctrl the zoom step is 0 rather than up or down. Without Ctrl the key works on the
        // minimising of all rows, with toggle off when Shift is held.
        if (ctrl) {
            if (shift) return 0;
            TrackView_ZoomBusRowHeights(view, 0, alt);
            return 1;
        }
        TrackView_ToggleMinimizeAllBuses(view, shift ? FALSE : TRUE);
        // Posted rather than sent, so scrolling the focus row into view waits until this handler
        // is done with the new heights.
        if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, 41425, 0);
        return 1;
    default:
        return 0;
    }
}

// Brings the envelope submenu in line with the bus. It may append items, so it expects a freshly
// loaded menu; running it twice on one menu would add the FX entry twice.
void TrackView_BuildBusEnvelopeMenu(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu) {
    TrackViewBusClient* c = ClientOf(bus);
    if (!menu || !c) return;
    tKWPROJECT* p = BusArea_Project(view);
    CheckMenuItem(menu, 41650, MF_BYCOMMAND | (Envelope_Find(&c->envelopes, 0) ? MF_CHECKED : MF_UNCHECKED));
    const bool surround = BusArea_IsSurround(p);
    char text[60] = "";
    KwStrCopyN(text, App_GetString(surround ? 1849 : 1848), sizeof text);
    KwStringReplaceChars(text, '\t', '\b');
    // ModifyMenu replaces the item's state along with its text, so the check mark and greying have
    // to be set after it.
    ModifyMenuA(menu, 41651, MF_BYCOMMAND | MF_STRING | MF_ENABLED | MF_UNCHECKED, 41651, text);
    // In a surround project a bus that does not feed the master gets the pan item greyed and
    // unchecked, even if it holds a pan envelope.
    if (surround && !ProjMixer_IsBusRoutedToMaster(p, bus)) {
        EnableMenuItem(menu, 41651, MF_BYCOMMAND | MF_GRAYED);
        CheckMenuItem(menu, 41651, MF_BYCOMMAND | MF_UNCHECKED);
    } else {
        CheckMenuItem(menu, 41651, MF_BYCOMMAND | (Envelope_Find(&c->envelopes, 1) ? MF_CHECKED : MF_UNCHECKED));
    }
    if (Envelope_BusHasAutomatableFx(bus)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 51010, App_GetString(2272));
    }
}

void TrackView_AttachBusFxEnvelopeMenu(TrackViewWnd* view, IKWMixerIn* bus, HMENU menu) {
    const BusAreaHeaderHooks* h = BusArea_HeaderHooks();
    // Without the track list's hook the FX submenu cannot be filled, so its item is greyed
    // instead.
    if (h && h->attachFxEnvelopeMenu)
        h->attachFxEnvelopeMenu(view, bus, menu);
    else if (menu)
        EnableMenuItem(menu, 51017, MF_BYCOMMAND | MF_GRAYED);
}

// Runs a command on `bus`, or on the focus row's bus when null. A result of 1 lets the view run
// the id too, and that is also returned with no bus or an unknown id; the FX envelope selections
// return 0 and the envelope toggles their own result.
LRESULT TrackView_BusCommand(TrackViewWnd* view, TrackViewPane*, UINT id, int flag, IKWMixerIn* bus) {
    if (!bus) bus = BusArea_FocusBus(view);
    if (!bus) return 1;
    tKWPROJECT* p = BusArea_Project(view);
    TrackViewBusClient* c = ClientOf(bus);
    TrackHeader* header = HeaderOf(c);
    const bool ctrl = KeyHeld(VK_CONTROL);
    switch (id) {
    case 86:
    case 41159:
        if (c && header) TrackList_RenameBus(bus, p, view->hwnd, &header->name, c->name, sizeof c->name);
        return 1;
    case 209:
    case 210: {
        if (!c) return 1;
        if (id == 209) {
            // Restores the row only if it is minimised and nothing is maximised; in every other
            // case it minimises the row and ends the maximised state. rowHeight is not touched, so
            // a row of 48 shown at 24 comes back at 48.
            if ((c->minimized & 1) && !view->busRowMaximised) {
                c->minimized &= ~1;
            } else {
                c->minimized |= 1;
                view->busRowMaximised = 0;
            }
        } else if (view->busRowMaximised) {
            // Leaving the maximised state also clears the minimised bit, so the row returns at its
            // stored height. Entering it makes this bus the first row, since a maximised row takes
            // the whole page.
            view->busRowMaximised = 0;
            c->minimized &= ~1;
        } else {
            c->minimized &= ~1;
            view->busRowMaximised = 1;
            view->busFirstRow = TrackView_BusRowOfBus(bus);
        }
        // The rows are laid out before the repaint, so drawing uses the new positions.
        TrackView_Relayout(view);
        TrackView_Invalidate(view, 0x7FFF);
        BusArea_LayoutChanged(view);
        if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, 41425, 0);
        return 1;
    }
    // The header's buttons: 213 mute, 214 solo. The menu and key commands on a bus: 41153 solo,
    // 41154 mute (the tracks' are the other way round).
    case 214:
    case 41153:
        TrackList_ApplySolo(bus, ctrl);
        return 1;
    case 213:
    case 41154:
        TrackList_ApplyMute(bus, ctrl);
        return 1;
    case 216:
        if (SurroundMaster(p, bus)) return 1;
        if (header) TrackList_ShowOutputMenu(p, bus, view->hwnd, header->output.left, header->output.bottom);
        if (p) Project_SetChanged(p, kChangeBusOutput);
        return 1;
    case 218: {
        // The header's rectangles are in window coordinates, hence the conversion to screen.
        // Without a header the window's top left corner is the anchor.
        POINT anchor = {header ? header->fx.left : 0, header ? header->fx.bottom : 0};
        if (view->hwnd) ClientToScreen(view->hwnd, &anchor);
        FxChain_ShowForBus(bus, &anchor, FALSE, TRUE);
        return 1;
    }
    case 219:
        // A bus not routed to the master has no panner to open here; the command then does
        // nothing.
        if (ProjMixer_IsBusRoutedToMaster(p, bus)) Panner_OpenForBus(bus, view->hwnd, header ? &header->pan : nullptr);
        return 1;
    case 40598:
        // Only user buses can be removed; the master and other built-in buses ignore the command.
        if (ProjMixer_IsUserBus(bus)) ProjMixer_RemoveBus(p, bus->GetNumber(), bus->GetKind(), TRUE);
        return 1;
    case 41425:
        // Works on the focus row whatever `bus` was passed.
        if (view->busFocusRow >= 0) {
            const BusRowVisibleRequest r = {view, view->busFocusRow, FALSE};
            TrackView_ScrollBusRowIntoView(&r);
        }
        return 1;
    case 51010: {
        const BusAreaShellHooks* shell = BusArea_ShellHooks();
        HWND frame = view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
        if (c && shell && shell->chooseBusFxParams && shell->chooseBusFxParams(frame, bus, &c->envelopes) > 0)
            if (TrackViewWnd* main = TrackView_GetMainView()) TrackView_Redraw(main, 1);
        return 1;
    }
    case 51019: {
        const BusAreaShellHooks* shell = BusArea_ShellHooks();
        if (bus->GetKind() == KWBUS_SYNTH && shell && shell->showSynthProps) shell->showSynthProps(p, view->hwnd, bus);
        return 1;
    }
    case 41650:
    case 41651: {
        // Item 41651 is refused for a surround master, matching the P key. Errors are shown by
        // ShowEnvelopeResult before the result is returned.
        if (!c || (id == 41651 && SurroundMaster(p, bus))) return 1;
        const LONG r = Envelope_ToggleBusEnvelope(p, bus, &c->envelopes, id == 41650 ? 0 : 1, flag);
        ShowEnvelopeResult(view, r);
        return r;
    }
    case 51001:
    case 51002:
    case 51013:
    case 51014:
        if (!c) return 0;
        // 51001 and 51002 set the fixed selections -1 and -2; 51013 and 51014 step through the FX
        // envelopes, 51014 with the next flag set.
        if (id == 51001 || id == 51002)
            Envelope_SetFxSelection(&c->envelopes, id == 51001 ? -1 : -2);
        else
            Envelope_SelectNextFxEnvelope(&c->envelopes, id == 51014);
        TrackView_Invalidate(view, 0x1000);
        return 0;
    default:
        if (id >= 50881 && id <= 51000) {
            if (!c) return 0;
            // Maps the menu's 120 ids onto selection numbers: 50881 becomes 128 and 51000 becomes
            // 247.
            Envelope_SetFxSelection(&c->envelopes, static_cast<LONG>(id) - 50753);
            TrackView_Invalidate(view, 0x1000);
            return 0;
        }
        return 1;
    }
}

// Goes on to the remaining rows after a failure and returns the last failure, so an error does not
// mean nothing was cut.
HRESULT TrackView_BusEnvelopesCutRange(tKWPROJECT* project, TrackViewWnd* view, LONGLONG start, LONGLONG length,
                                       int closeGap) {
    HRESULT hr = S_OK;
    for (LONG row = 0, n = TrackView_GetBusCount(view); row < n; ++row)
        if (TrackViewBusClient* c = TrackView_GetBusViewClient(view, row)) {
            const HRESULT r = TvEdit_EnvelopeClearRange(project, &c->envelopes, start, length, -1, closeGap);
            if (FAILED(r)) hr = r;
        }
    return hr;
}

HRESULT TrackView_BusEnvelopesShiftAfter(tKWPROJECT* project, TrackViewWnd* view, LONGLONG time, LONGLONG amount) {
    HRESULT hr = S_OK;
    for (LONG row = 0, n = TrackView_GetBusCount(view); row < n; ++row) {
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
        // Rows without envelopes are skipped, which spares them an empty undo state.
        if (!c || Envelope_GetCount(&c->envelopes) == 0) continue;
        // The undo state is recorded before the points move, so it holds their old times. The
        // write lock is then taken for this row only and released before the next.
        Envelope_AddUndoState(&c->envelopes);
        ProjectWriteLock lock(project);
        const HRESULT r = Envelope_ShiftPointsAfter(&c->envelopes, time, amount, -1);
        if (FAILED(r)) hr = r;
    }
    return hr;
}

// Every row adds to the same clip list. As with the cut, a failing row does not stop the others,
// so the list may hold a partial copy when an error is returned.
HRESULT TrackView_BusEnvelopesCopyRange(tKWPROJECT* project, TrackViewWnd* view, tKWLIST* clipList, LONGLONG start,
                                        LONGLONG length) {
    HRESULT hr = S_OK;
    for (LONG row = 0, n = TrackView_GetBusCount(view); row < n; ++row)
        if (TrackViewBusClient* c = TrackView_GetBusViewClient(view, row)) {
            const HRESULT r = TvEdit_CopyEnvelopeSpan(project, &c->envelopes, clipList, start, length, -1);
            if (FAILED(r)) hr = r;
        }
    return hr;
}
