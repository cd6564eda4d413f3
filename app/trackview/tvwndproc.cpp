// The track view window class and its message routing: creation and destruction of the
// panes, the object procedure that hands each message to the pane under the mouse, the pane
// with the focus or the owner's table, hover tracking, the mouse cursor, focus areas, context
// menus and the media keys. Painting, tooltips and auto-scroll are the painting code's. UI
// thread; one call per message.
#include "app/trackview/envedit.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvmarkers.h"
#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/controls/kwwheel.h"
#include "kernel/foundation/uilook.h"
#include "platform/clipboard.h"
#include "platform/dialog.h"
#include "kernel/foundation/installcheck.h"

// Turns window messages into calls on the view's panes, its owner's callbacks or DefWindowProc.
// Messages arrive through a window class of its own or through a dock pane's procedure, and both
// end in TrackView_WndProc. The link between them is view->hitCode: hit testing writes it, and the
// mouse, wheel, cursor and context menu routes read it to pick a pane. Hover therefore has to be
// brought up to date before a press is routed, and a drag that holds the mouse capture keeps the
// pane it began on. Focus changes store the new area first and then rebuild the caret, which
// belongs to the focused window.
const char* const kTrackViewClassName = "Vantorel_TrackView";

namespace {

// A pane's mouse op returns this to say it has used a wheel notch; with any other value RouteMouse
// may go on to scroll the view.
constexpr LRESULT kWheelConsumed = 105;
TrackViewMenuHook g_menuHook = nullptr;
constexpr UINT kMsgFocusArea = 0x403;

// Bits 16 to 19 of a hit word are the pane's index and the low 16 bits are the pane's own hit
// value, so 0x20005 means panes[2] with hit 5. A hit word of 0, which is also what a miss gives,
// selects panes[0]; the result is not checked for null.
TrackViewPane* HoveredPane(TrackViewWnd* view) {
    return view->panes[(view->hitCode >> 16) & 15];
}

bool HoverStale(const TrackViewWnd* view) {
    return (view->viewFlags & KWTV_HOVERSTALE) != 0;
}

// The test of hwnd matters: GetFocus gives null when no window of this thread has the focus, and a
// view without a window would then compare equal and count as focused.
bool ViewFocused(const TrackViewWnd* view) {
    return view->hwnd && GetFocus() == view->hwnd;
}

void SetHoverCursor(TrackViewWnd* view) {
    TrackViewPane* p = HoveredPane(view);
    const int id = p->ops->cursor ? p->ops->cursor(view, p, view->hitCode) : 0x7F00;
    SetCursor(KwGetUICursor(id));
}

// Both callbacks have to be set: without highlightPending there is nothing to ask, and without
// clearHighlight the pending state is left alone and nothing is repainted.
void ClearPendingDrop(TrackViewWnd* view) {
    EnvelopeEditContext& t = view->dropTarget;
    if (t.highlightPending && t.highlightPending(&t) && t.clearHighlight) {
        t.clearHighlight(&t);
        TrackView_Invalidate(view, 0);
    }
}

// A zero window or an lParam of -1 marks a menu asked for from the keyboard, which has no mouse
// position, so a point is worked out from the focused track or, with focus area 0, from the edit
// cursor.
LRESULT RouteContextMenu(TrackViewWnd* view, WPARAM wParam, LPARAM lParam) {
    if (wParam != 0 && lParam != -1) {
        // The coordinates are signed 16-bit values: on a monitor left of the primary one, x = -10
        // arrives as 0xFFF6 and would read as 65526 without the cast to short.
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ScreenToClient(view->hwnd, &pt);
        TrackView_PaneContextMenu(view, pt.x, pt.y, view->hitCode, 1);
        return 0;
    }
    if (view->focusArea != 0) {
        const TrackViewPane* list = view->panes[KWTV_PANE_TRACKLIST];
        // The distance in rows from the first visible track becomes pixels at 512 units a row: 3
        // rows down at 16 units per pixel is 3 * 512 / 16 = 96 pixels below the top. With no
        // vertical span the row counts as 0, and a units-per-pixel value of 0 or less is taken as
        // 1 to avoid dividing by zero.
        const LONG row = (view->focusTrack - view->firstVisibleTrack) * (view->vVisibleSpan > 0 ? 1 : 0);
        const int rowTop = view->trackArea.pane.rect.top +
                           static_cast<int>(static_cast<double>(row) * 512 / (view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1));
        // The hit word 0x10000 stands for panes[1] with a pane hit value of 0, whatever the mouse
        // happens to be over.
        TrackView_PaneContextMenu(view, list->rect.left + 2, rowTop + 2, 0x10000, 0);
        return 0;
    }
    const RECT& area = view->trackArea.pane.rect;
    int x = TrackView_TimeToX(view, view->cursor);
    // A cursor scrolled out of sight still gets its menu inside the track area: x is held between
    // 16 pixels from the left edge and the right edge. The right limit is applied last, so it wins
    // in an area narrower than 16 pixels.
    if (x < area.left + 16) x = area.left + 16;
    if (x > area.left + view->trackArea.pane.width) x = area.left + view->trackArea.pane.width;
    TrackView_PaneContextMenu(view, x, area.top + 16, 0, 0);
    return 0;
}

// The order of the steps counts: tooltip and auto-scroll see the message first, then the wheel,
// then a press settles hover and focus, and the hovered pane's mouse op comes last. The value
// returned is normally that op's own.
LRESULT RouteMouse(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (view->stateFlags & KWTV_TIPSHOWN) TrackView_RelayToTooltip(view, msg, wParam, lParam);
    // Middle-button auto-scroll: a wheel notch, another button or the middle button again ends
    // it; while it runs, moves steer it and still reach the panes.
    const bool autoScrolling = (view->stateFlags & KWTV_AUTOSCROLLING) != 0;
    // The message is not used up here; the notch or press that ends the scroll goes on to do its
    // usual work below.
    if (autoScrolling && (msg == WM_MOUSEWHEEL || msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN))
        TrackView_MiddleButtonScroll(view, hwnd, msg, wParam, lParam);
    // During another kind of drag the middle button is not offered to auto-scroll and goes to the
    // pane like any other mouse message.
    if ((msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP) && (view->dragKind == 0 || autoScrolling))
        return TrackView_MiddleButtonScroll(view, hwnd, msg, wParam, lParam) ? 0 : DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_MOUSEMOVE && autoScrolling) TrackView_MiddleButtonScroll(view, hwnd, msg, wParam, lParam);
    if (msg == WM_MOUSEWHEEL && view->dragKind == 0) {
        // The loop offers wheel messages to the window under the pointer before dispatching;
        // this covers messages sent straight to the view.
        if (!(wParam & KWWHEEL_PASSED) && KwWheel_PassToHover(hwnd, wParam, lParam)) return 0;
        // The pane has the first say on a notch. Only if it declines, and it is the track area,
        // the video pane or the bus area, does the view's own wheel handling run.
        TrackViewPane* p = HoveredPane(view);
        if (p->ops->mouse(view, p, msg, wParam, lParam) == kWheelConsumed) return kWheelConsumed;
        const int index = static_cast<int>((view->hitCode >> 16) & 15);
        if (index == KWTV_PANE_TRACKAREA || index == KWTV_PANE_VIDEO || index == KWTV_PANE_BUSAREA) {
            TrackView_OnWheel(view, hwnd, msg, wParam, lParam);
            // Wheel handling can leave the hover marked stale, and then hitCode no longer tells
            // what lies under the pointer, so the default cursor is shown instead of asking a pane
            // with an old hit.
            if (HoverStale(view) && view->dragKind == 0) SetCursor(KwGetUICursor(0x7F00));
            return kWheelConsumed;
        }
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) {
        // After a scroll or layout change the pointer may be over something else without having
        // moved, so the press is hit-tested again at its own position before a pane is chosen.
        if (HoverStale(view) && view->dragKind == 0)
            TrackView_UpdateHoverAt(view, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        TrackViewPane* p = HoveredPane(view);
        if (p->paneFlags & KWTV_PANE_ASKFOCUS) {
            // The pane names the focus area for this hit. Values 0 to 16 are accepted; the
            // comparison is unsigned, so -1 from the pane, or a pane without a message op, leaves
            // both the area and the keyboard focus as they were.
            const DWORD area = p->ops->message
                                   ? static_cast<DWORD>(p->ops->message(view, p, kMsgFocusArea, 0, static_cast<LPARAM>(view->hitCode)))
                                   : 0xFFFFFFFFu;
            if (area <= 16) TrackView_SetFocusPane(view, static_cast<int>(area));
        } else {
            TrackView_SetFocusPane(view, 0);
        }
    }
    // A highlighted item of another pane goes when the mouse moves on.
    if (msg == WM_MOUSEMOVE && view->hotId && ((static_cast<DWORD>(view->hotId) >> 16) & 15) != ((view->hitCode >> 16) & 15))
        view->hotId = 0;
    // Looked up after the press handling above, which may have changed hitCode.
    TrackViewPane* p = HoveredPane(view);
    return p->ops->mouse(view, p, msg, wParam, lParam);
}

// The envelope targets kept in the drop target: the track's set (owner kind 32) or the set of
// the view's record on a bus (owner kind 5).
EnvelopeSet* TargetSet(EnvelopeEditContext* c, int which) {
    // Slot 0 is the current target and slot 1 the focused one. A slot holds an owner kind and an
    // index, not a pointer, and is resolved in the current project on each call, so a track index
    // now past the end or a bus no longer found gives null.
    const EnvelopeTarget& t = c->targets[which];
    tKWPROJECT* p = Project_GetCurrent();
    if (!t.valid || !p) return nullptr;
    if (t.ownerKind == 32) {
        tKWTRACK* track = t.index >= 0 && t.index < Project_GetTrackCount(p) ? Project_GetTrack(p, t.index) : nullptr;
        return track ? &track->envelopes : nullptr;
    }
    if (t.ownerKind == KWENV_OWNER_BUS) {
        IKWMixerIn* bus = ProjMixer_FindBusByKind(p, t.busKind, t.index);
        return bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
    }
    return nullptr;
}

// The slot is cleared before anything else, so a null set, a set without an owner, an unknown
// owner kind or a track set not found in the current project all leave an invalid target.
void SetTarget(EnvelopeEditContext* c, int which, EnvelopeSet* set) {
    EnvelopeTarget& t = c->targets[which];
    t = EnvelopeTarget{};
    // The owner is read through its first LONG, so each structure used as an envelope set's owner
    // must begin with its kind.
    const LONG* owner = set ? static_cast<const LONG*>(set->owner) : nullptr;
    if (!owner) return;
    if (*owner == 32) {
        tKWPROJECT* p = Project_GetCurrent();
        // The track is found by comparing the addresses of the envelope sets; a set belonging to
        // the third track is stored as valid, kind 32, index 2.
        for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i)
            if (&Project_GetTrack(p, i)->envelopes == set) t = EnvelopeTarget{1, 32, i, 0};
    } else if (*owner == KWENV_OWNER_BUS) {
        IKWMixerIn* bus = static_cast<const BusEnvelopeOwner*>(set->owner)->bus;
        if (bus) t = EnvelopeTarget{1, KWENV_OWNER_BUS, bus->GetNumber(), bus->GetKind()};
    }
}

EnvelopeSet* GetCurrentTarget(EnvelopeEditContext* c) { return TargetSet(c, 0); }
void SetCurrentTarget(EnvelopeEditContext* c, EnvelopeSet* set) { SetTarget(c, 0, set); }
EnvelopeSet* GetFocusedTarget(EnvelopeEditContext* c) { return TargetSet(c, 1); }
void SetFocusedTarget(EnvelopeEditContext* c, EnvelopeSet* set) { SetTarget(c, 1, set); }

}  // namespace

// The draw cache and scroll bar glyphs are set up on each call, even when the class is already
// there. In that case the result is 1 and not a real atom, so callers should test it only for
// zero.
ATOM TrackView_RegisterClass(HINSTANCE instance) {
    Envelope_InitDrawCache(instance);
    TrackView_CreateScrollBarGlyphs();
    WNDCLASSA existing{};
    if (GetClassInfoA(instance, kTrackViewClassName, &existing)) return 1;
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TrackView_ClassWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kTrackViewClassName;
    return RegisterClassA(&wc);
}

// Destroy the windows of the class first: UnregisterClass refuses while one exists, and its result
// is not passed on, since this returns 1 either way.
BOOL TrackView_CleanupClasses(HINSTANCE instance) {
    Envelope_FreeDrawCache(instance);
    TrackView_DestroyScrollBarGlyphs();
    UnregisterClassA(kTrackViewClassName, instance);
    return 1;
}

// The window's user data decides the route. Until TrackView_OnCreate stores the view there, and
// again after TrackView_OnDestroy clears it, messages such as WM_NCCREATE and WM_NCDESTROY go to
// DefWindowProc. WM_CREATE and WM_DESTROY are handled here, so the cases for them in
// TrackView_WndProc serve the dock pane route.
LRESULT CALLBACK TrackView_ClassWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* view = reinterpret_cast<TrackViewWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!view) {
        if (msg == WM_CREATE) {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            auto* record = cs ? static_cast<TrackViewWnd*>(cs->lpCreateParams) : nullptr;
            // The creator passes the view record as the create parameter. Without it, or when a
            // pane fails, -1 makes the window creation fail.
            return record && TrackView_OnCreate(record, hwnd) ? 0 : -1;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_DESTROY) {
        TrackView_OnDestroy(view);
        return 0;
    }
    return TrackView_WndProc(view, hwnd, msg, wParam, lParam);
}

// Gives the editor this window and the four accessors through which it reads and sets the targets
// kept in dropTarget. The view's own project is preferred, the current one is the fallback.
// TrackView_UnbindEnvelopeEditor is the counterpart.
void TrackView_BindEnvelopeEditor(TrackViewWnd* view) {
    Envelope_BindEditor(&view->dropTarget, view->hwnd, TvEdit_EnvelopePointTip, GetCurrentTarget, SetCurrentTarget, GetFocusedTarget,
                        SetFocusedTarget, view->project ? view->project : Project_GetCurrent(), 0);
    view->dropTarget.view = view;
}

void TrackView_UnbindEnvelopeEditor(TrackViewWnd* view) {
    Envelope_BindEditor(&view->dropTarget, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
}

// Pane 0 comes last: with four panes the order would be 1, 2, 3, 0. When creating, the first
// failure stops the loop and the panes made so far stay; when destroying, results are ignored so
// that each pane gets its turn.
int TrackView_CreatePanes(TrackViewWnd* view, int destroy) {
    for (int i = 1; i <= KWTV_PANES; ++i) {
        TrackViewPane* p = view->panes[i % KWTV_PANES];
        if (p->ops->create && !p->ops->create(view, p, destroy) && !destroy) return 0;
    }
    return 1;
}

// Handles and pointers are nulled once released. The tooltip is cancelled while its window still
// exists, and hwnd is cleared before the panes are destroyed, so their create ops see a view
// without a window.
void TrackView_FreeWindowState(TrackViewWnd* view) {
    if (view->tooltipWnd) {
        TrackView_CancelTooltip(view);
        DestroyWindow(view->tooltipWnd);
    }
    view->tooltipWnd = nullptr;
    TrackView_FreeBackBuffer(view);
    TrackView_FreeLanes(view);
    TvEdit_FreeDragOrigins(view);
    MarkerBar_FreeMarkerTimes(view);
    TrackDraw_FreeDrawList(view);
    view->hwnd = nullptr;
    TrackView_CreatePanes(view, 1);
    if (view->scratchDC) {
        // A bitmap can't be deleted while it is selected into a DC. Selecting the old one back
        // returns the scratch bitmap, which can then be deleted, and the DC goes after it.
        if (view->scratchOldBitmap) DeleteObject(SelectObject(view->scratchDC, view->scratchOldBitmap));
        DeleteDC(view->scratchDC);
    }
    view->scratchDC = nullptr;
    view->scratchOldBitmap = nullptr;
}

// The view is attached to the window only after all panes have been created, so a failure leaves
// the user data at 0 and the messages that follow get default handling. The panes' create ops run
// before hwnd is stored here.
int TrackView_OnCreate(TrackViewWnd* view, HWND hwnd) {
    if (!TrackView_CreatePanes(view, 0)) return 0;
    view->hwnd = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    TrackView_SetScrollPosition(view, view->scrollStart, view->visibleSpan, 1);
    return 1;
}

void TrackView_OnDestroy(TrackViewWnd* view) {
    // Detached first, so that messages sent to the window during the teardown no longer reach a
    // half-freed view.
    if (view->hwnd) SetWindowLongPtrA(view->hwnd, GWLP_USERDATA, 0);
    TrackView_FreeWindowState(view);
    // Comes last because the callback may free the record; view must not be used after it.
    if (view->release) view->release(view);
}

// There is a single hook for all views: a later call replaces the earlier hook and null removes
// it.
void TrackView_SetMenuHook(TrackViewMenuHook hook) {
    g_menuHook = hook;
}
KW_INSTALL_SLOTS("track view's menu messages", g_menuHook);

// The menu hook may take any message first. The mouse range goes to RouteMouse, the switch deals
// with single messages, edit and clipboard messages go to the owner, and the rest to
// DefWindowProc. The owner table and its entries may each be null, hence the test before each
// call.
LRESULT TrackView_WndProc(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT handled = 0; g_menuHook && g_menuHook(hwnd, msg, wParam, lParam, &handled)) return handled;
    // This range takes in moves, the left, right and middle buttons with their double clicks, and
    // the vertical wheel. The X buttons lie just above it and so reach the switch.
    if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL) return RouteMouse(view, hwnd, msg, wParam, lParam);
    const TrackViewOwnerOps* owner = view->owner;
    switch (msg) {
    case WM_CREATE:
        // The main view's dock pane window: the view takes it (a new window of the same pane
        // keeps the tooltip, which the pane's reparent moves over).
        view->hwnd = hwnd;
        if (!view->tooltipWnd) TrackView_CreateTooltip(view);
        TrackView_BindEnvelopeEditor(view);
        return 0;
    // Losing the dock window only unbinds the editor; the panes, the buffers and the tooltip stay
    // with the view for its next window.
    case WM_DESTROY:
        TrackView_UnbindEnvelopeEditor(view);
        return 0;
    case WM_SIZE:
        TrackView_OnSize(view, static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SETFOCUS:
        TrackView_CreateCaret(view);
        TrackView_UpdateCaret(view);
        UiDirty_Or(kUiDirtyTitle);
        return 0;
    case WM_KILLFOCUS:
        TrackView_HideCaret(view);
        DestroyCaret();
        ClearPendingDrop(view);
        UiDirty_Or(kUiDirtyTitle);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        TrackView_Paint(view, dc, &ps.rcPaint, !TrackView_GetSettings()->paintDirect);
        EndPaint(hwnd, &ps);
        return 1;
    }
    // A nonzero answer to WM_ERASEBKGND tells Windows the background is done, so the window isn't
    // blanked before WM_PAINT draws it.
    case WM_ERASEBKGND:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
        return 1;
    case WM_SYSCOLORCHANGE:
    case WM_WININICHANGE:
        // Half the system drag size, rounded up: 4 gives 2 and 5 gives 3.
        view->dragThreshold = (GetSystemMetrics(SM_CXDRAG) + 1) / 2;
        view->dragThresholdY = (GetSystemMetrics(SM_CYDRAG) + 1) / 2;
        if (owner && owner->onSettingChange) owner->onSettingChange(view, msg, wParam, lParam);
        TrackView_Relayout(view);
        return 0;
    case WM_CANCELMODE: {
        TrackViewPane* p = HoveredPane(view);
        p->ops->mouse(view, p, WM_CANCELMODE, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_SETCURSOR:
        if (TrackView_OnSetCursor(view, reinterpret_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam))) return 1;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        return owner && owner->onOwnerDraw ? owner->onOwnerDraw(view, msg, wParam, lParam) : 0;
    case WM_SETFONT:
        view->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(view->font);
    case WM_NOTIFY:
        return owner && owner->onNotify ? owner->onNotify(view, wParam, lParam) : 0;
    case WM_HELP:
        if (owner && owner->onHelp && owner->onHelp(view, msg, wParam, lParam)) return 1;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CONTEXTMENU:
        return RouteContextMenu(view, wParam, lParam);
    // Windows sends this ahead of WM_SETCURSOR and the mouse message, so updating the hover here
    // gives both a current hitCode. With the mouse captured the hit stays as it is, and the
    // default result is returned unchanged.
    case WM_NCHITTEST: {
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        if (!GetCapture()) {
            POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(hwnd, &pt);
            TrackView_UpdateHoverAt(view, pt.x, pt.y);
        }
        return r;
    }
    case WM_GETDLGCODE: {
        const MSG* m = reinterpret_cast<const MSG*>(lParam);
        // The lParam is null when the dialog manager asks in general and not about one key.
        // Answering 0 for Tab lets the dialog move the focus; otherwise the view asks for all
        // keys.
        if ((view->trackArea.pane.paneFlags & KWTV_PANE_TABTODIALOG) && m && m->message == WM_KEYDOWN &&
            m->wParam == VK_TAB)
            return 0;
        return DLGC_WANTALLKEYS;
    }
    case WM_KEYDOWN:
        // Any key but Shift ends a middle-button auto-scroll before it does anything else.
        if (view->stateFlags & KWTV_AUTOSCROLLING) {
            if (wParam == VK_SHIFT) return 0;
            TrackView_EndAutoScroll(view);
        }
        return TrackView_OnKey(view, msg, wParam, lParam);
    case WM_KEYUP:
        return TrackView_OnKey(view, msg, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        // A pane's cursor may depend on Alt, so it is asked again at once, without waiting for the
        // mouse to move. The key still goes to DefWindowProc, which needs it for menu activation.
        if (wParam == VK_MENU) {
            if (view->dragKind == 0) SetHoverCursor(view);
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        // Alt with an arrow key, or with numpad 4 or 6, is sent round again as a plain key
        // message, so it also passes the menu hook and ends an auto-scroll. Other Alt
        // combinations, Alt+F4 among them, keep their system meaning.
        if (wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN || wParam == VK_NUMPAD4 ||
            wParam == VK_NUMPAD6)
            return TrackView_WndProc(view, hwnd, msg == WM_SYSKEYDOWN ? WM_KEYDOWN : WM_KEYUP, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SYSCHAR:
        // Alt+Backspace is the old undo key. The WM_UNDO sent here comes back through the window
        // procedure and ends at the owner's onEditMessage.
        if (wParam == VK_BACK) {
            SendMessageA(hwnd, WM_UNDO, 0, 0);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // The high word is 0 for a menu and 1 for an accelerator, so both get through, while an edit's
    // EN_CHANGE, 0x0300, is dropped when it comes from a direct child of this window.
    case WM_COMMAND:
        // A child control's notification (an in-place edit taking the focus, its text changing)
        // is no command, though it carries the id the edit was opened with: taken for one, the
        // command that opened the edit opened it again, without end.
        if (lParam && HIWORD(wParam) > 1 && IsWindow(reinterpret_cast<HWND>(lParam)) &&
            GetParent(reinterpret_cast<HWND>(lParam)) == hwnd)
            return 0;
        return owner && owner->onCommand ? owner->onCommand(view, wParam, lParam) : 0;
    case WM_TIMER:
        if (wParam == 2) {
            // Allows a first delay that differs from the repeat rate: the first tick restarts
            // timer 2 with the next period and zeroes the field, so later ticks leave the timer
            // alone. This is done before the callback, which therefore sees the id of the running
            // timer.
            if (view->repeatTimerNextPeriod) {
                KillTimer(hwnd, view->repeatTimerId);
                view->repeatTimerId = SetTimer(hwnd, 2, static_cast<UINT>(view->repeatTimerNextPeriod), nullptr);
                view->repeatTimerNextPeriod = 0;
            }
            if (view->repeatTimerCallback) view->repeatTimerCallback(view);
        } else if (wParam == 3) {
            TrackView_OnTipTimer(view);
        }
        return 0;
    case WM_MENUSELECT:
    case WM_ENTERIDLE: {
        // ownerInfo is read as a pointer to a window handle, so what it points to must begin with
        // one.
        HWND ownerWnd = view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
        return ownerWnd ? SendMessageA(ownerWnd, msg, wParam, lParam) : 0;
    }
    case WM_MOUSELEAVE:
        view->hotId = 0;
        return 0;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTEISCHANGING:
    case WM_PALETTECHANGED:
        if (owner && owner->onPalette) owner->onPalette(view, msg, wParam, lParam);
        return 0;
    case WM_APPCOMMAND:
        if (TrackView_OnAppCommand(view, wParam, lParam)) return 1;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    default:
        break;
    }
    // The first range runs from WM_CUT through WM_UNDO to the clipboard rendering messages. All of
    // these end here, with 0 as the result when the owner has no handler.
    if ((msg >= WM_CUT && msg <= WM_DESTROYCLIPBOARD) || (msg >= 0x7F00 && msg <= 0x7F09))
        return owner && owner->onEditMessage ? owner->onEditMessage(view, msg, wParam, lParam) : 0;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The dock hands back the pointer it was given, which must be the view itself; it is cast without
// a check.
LRESULT TrackView_PaneWndProc(void* dockPane, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return TrackView_WndProc(static_cast<TrackViewWnd*>(dockPane), hwnd, msg, wParam, lParam);
}

void TrackView_PaneHoverAt(void* dockPane, int x, int y) {
    // A drag holding the mouse keeps the hit of its press.
    auto* view = static_cast<TrackViewWnd*>(dockPane);
    if (view->hwnd && GetCapture() == view->hwnd) return;
    TrackView_UpdateHoverAt(view, x, y);
}

// An unchanged point is skipped unless the hover is stale. Panes are tried in index order and the
// first whose rectangle holds the point wins; if none does, hitCode stays 0. KWTV_TIPWANTED is
// cleared before the hit test, so a value set during it lasts until TrackView_UpdateTooltip.
void TrackView_UpdateHoverAt(TrackViewWnd* view, int x, int y) {
    if (!HoverStale(view) && x == view->hoverX && y == view->hoverY) return;
    view->stateFlags &= ~KWTV_TIPWANTED;
    view->hitCode = 0;
    const POINT pt = {x, y};
    for (int i = 0; i < KWTV_PANES; ++i) {
        TrackViewPane* p = view->panes[i];
        if (!PtInRect(&p->rect, pt)) continue;
        view->hitCode = p->indexWord | (p->ops->hitTest ? (p->ops->hitTest(view, p, x, y) & 0xFFFF) : 0);
        break;
    }
    view->viewFlags &= ~KWTV_HOVERSTALE;
    view->hoverX = x;
    view->hoverY = y;
    TrackView_UpdateTooltip(view);
}

// Finds the hit word by the same rule as TrackView_UpdateHoverAt, but stores nothing in the view
// itself, so it can be asked about any point without disturbing the hover.
DWORD TrackView_HitTest(TrackViewWnd* view, int x, int y) {
    const POINT pt = {x, y};
    for (int i = 0; i < KWTV_PANES; ++i) {
        TrackViewPane* p = view->panes[i];
        if (PtInRect(&p->rect, pt)) return p->indexWord | (p->ops->hitTest ? (p->ops->hitTest(view, p, x, y) & 0xFFFF) : 0);
    }
    return 0;
}

// For use when the content has moved under a pointer that may not have. The stale mark defeats the
// same-point shortcut in TrackView_UpdateHoverAt, and it stays set if no hit test can be made now,
// so the next one is not skipped.
DWORD TrackView_RefreshHover(TrackViewWnd* view) {
    view->viewFlags |= KWTV_HOVERSTALE;
    // During a capture the same pane is tested again at the last known point; searching all the
    // panes could hand a running drag to another one.
    if (GetCapture()) {
        TrackViewPane* p = HoveredPane(view);
        view->hitCode = p->indexWord |
                        (p->ops->hitTest ? (p->ops->hitTest(view, p, view->hoverX, view->hoverY) & 0xFFFF) : 0);
        view->viewFlags &= ~KWTV_HOVERSTALE;
        return view->hitCode;
    }
    POINT pt;
    if (view->hwnd && GetCursorPos(&pt)) {
        RECT wr;
        GetWindowRect(view->hwnd, &wr);
        if (PtInRect(&wr, pt)) {
            ScreenToClient(view->hwnd, &pt);
            if (pt.x >= 0 && pt.y >= 0) TrackView_UpdateHoverAt(view, pt.x, pt.y);
        } else {
            // The track list's paneWord is taken as a child window handle. In this branch pt is
            // still in screen coordinates, as WM_NCHITTEST requires.
            HWND child = reinterpret_cast<HWND>(view->panes[KWTV_PANE_TRACKLIST]->paneWord);
            if (child && IsWindow(child) && GetWindowRect(child, &wr) && PtInRect(&wr, pt))
                SendMessageA(child, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        }
    }
    return view->hitCode;
}

// Returning 0 leaves the cursor to DefWindowProc: outside the client area, and during a drag that
// keeps its own cursor. Over a child window the default id is used, since hitCode describes the
// view's panes.
int TrackView_OnSetCursor(TrackViewWnd* view, HWND window, UINT hitTest, UINT) {
    if (hitTest != HTCLIENT || view->dragKind == KWTV_DRAG_KEEPCURSOR) return 0;
    int id = 0x7F00;
    if (window == view->hwnd) {
        TrackViewPane* p = HoveredPane(view);
        if (p->ops->cursor) id = p->ops->cursor(view, p, view->hitCode);
    }
    HCURSOR c = KwGetUICursor(id);
    if (GetCursor() != c) SetCursor(c);
    return 1;
}

// Takes client coordinates and gives the pane screen coordinates. menuHit, menuFlags and menuPoint
// are filled in before the pane is called so that its menu code can read them, and menuHit is
// valid only during that call. Bit 0 of menuFlags tells a mouse menu from a keyboard one; the
// other bits are kept.
void TrackView_PaneContextMenu(TrackViewWnd* view, int x, int y, DWORD hitWord, int byMouse) {
    POINT pt = {x, y};
    if (view->hwnd) ClientToScreen(view->hwnd, &pt);
    view->menuHit = hitWord;
    view->menuFlags = (view->menuFlags & ~1u) | (byMouse ? 1u : 0u);
    view->menuPoint = pt;
    TrackViewPane* p = view->panes[(hitWord >> 16) & 15];
    p->ops->mouse(view, p, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view->hwnd), MAKELPARAM(pt.x, pt.y));
    view->menuHit = 0;
}

void TrackView_SetFocusPane(TrackViewWnd* view, int area) {
    if (area != view->focusArea) {
        const bool focused = ViewFocused(view);
        if (focused) {
            TrackView_HideCaret(view);
            DestroyCaret();
        }
        // Stored between destroying and creating the caret, so that the new caret is made for the
        // new area. If the view lacks the focus, the SetFocus below brings WM_SETFOCUS, which
        // creates the caret then.
        view->focusArea = area;
        if (focused) {
            TrackView_CreateCaret(view);
            TrackView_UpdateCaret(view);
            // Expanding a hidden track list belongs to the track list pane (not built yet).
            if (area != 0) ClearPendingDrop(view);
            UiDirty_Or(kUiDirtyTitle);
        }
    }
    if (view->hwnd) SetFocus(view->hwnd);
}

void TrackView_FocusPane(TrackViewWnd* view, int area) {
    TrackView_SetFocusPane(view, area);
}

// The caret is rebuilt only when the view has the focus, and it is shown again only if it was
// visible before. Setting the present value again does nothing.
int TrackView_SetBusAreaFocus(TrackViewWnd* view, int on) {
    if (on == view->busAreaFocus) return on;
    view->busAreaFocus = on;
    const bool shown = TrackView_HideCaret(view) != 0;
    if (ViewFocused(view)) {
        DestroyCaret();
        TrackView_CreateCaret(view);
        if (shown) TrackView_UpdateCaret(view);
    }
    TrackView_Invalidate(view, 0x9000);
    return on;
}

int TrackView_OnAppCommand(TrackViewWnd* view, WPARAM, LPARAM lParam) {
    if (!TrackView_GetSettings()->mediaKeys) return 0;
    // The top four bits of the high word tell which device sent the command and are masked off:
    // play/pause from a mouse, 0x800E, becomes 14. Commands not listed return 0, so the caller
    // passes them to DefWindowProc.
    switch ((HIWORD(lParam)) & 0xFFF) {
    case APPCOMMAND_MEDIA_NEXTTRACK:
        TrackView_StepCursor(view, 100, 0, 1);
        return 1;
    case APPCOMMAND_MEDIA_PREVIOUSTRACK:
        TrackView_StepCursor(view, -100, 0, 1);
        return 1;
    case APPCOMMAND_MEDIA_STOP:
        TrackView_TransportStop(view, 0);
        return 1;
    case APPCOMMAND_MEDIA_PLAY_PAUSE:
        // KWTV_FOLLOWING decides which half of the toggle runs: stop when it is set, play when it
        // is clear.
        if (view->stateFlags & KWTV_FOLLOWING)
            TrackView_TransportStop(view, 1);
        else
            TrackView_TransportPlay(view, 0);
        return 1;
    default:
        return 0;
    }
}
