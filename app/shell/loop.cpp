// The main message loop and the local modal loops of the UI thread, their hooks (hover window,
// message filter, idle callback, modeless dialog) and the delivery of the two UI change words
// after every message.
#include <algorithm>
#include <atomic>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/project/document/current.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/mixer/midimonitor.h"
#include "app/shell/autosave.h"
#include "app/chopper/chopper.h"
#include "app/chrome/dock.h"
#include "app/eventprops/eventprops.h"
#include "app/shell/frame.h"
#include "app/shell/toolbarstates.h"
#include "app/midifx/midifxpane.h"
#include "kernel/controls/kwwheel.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/trackcmds.h"
#include "app/trackprops/trackprops.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/synthprops/synthprops.h"
#include "app/shell/timedisp.h"
#include "app/chrome/toolbars.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/langres.h"
#include "app/shell/videopane.h"
#include "app/video/videodrv.h"
#include "kernel/foundation/metric.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace {

// State shared by the loops and the functions below, used without locks, so its users belong on
// the UI thread. The filter and idle slots have one holder at a time. A non-null modalWindow marks
// a running App_RunModalLoop; modalResult is -2 until App_EndModalLoop sets a result, so -2 cannot
// be passed as one.
struct LoopHooks {
    HWND hover = nullptr;
    AppMessageFilter filter = nullptr;
    void* filterData = nullptr;
    AppIdleCallback idle = nullptr;
    void* idleData = nullptr;
    DWORD idlePeriod = 0;
    DWORD idleDue = 0;
    HWND dialog = nullptr;
    HWND dialogExclusion = nullptr;
    HWND modalWindow = nullptr;
    LONG_PTR modalResult = -2;
};
LoopHooks g_hooks;

constexpr UINT kWmMouseLeave = 0x2A3;
constexpr UINT kWmSysTimer = 0x118;

bool IsMouseMessage(UINT m) {
    return (m >= 0x200 && m <= 0x20A) || (m >= 0xA0 && m <= 0xA9);
}

// Clears the hover window before dispatching, so a handler that records a new one keeps it and the
// same window is not left twice. With a source message, the copy keeps its remaining fields, such
// as the pointer position.
void SendMouseLeave(const MSG* source) {
    HWND hover = g_hooks.hover;
    g_hooks.hover = nullptr;
    MSG leave = source ? *source : MSG{};
    leave.hwnd = hover;
    leave.message = kWmMouseLeave;
    leave.wParam = 0;
    leave.lParam = -1;
    leave.time = GetTickCount();
    DispatchMessageA(&leave);
}

// The hover window is left once the mouse is over another window.
void CheckHover() {
    if (!g_hooks.hover) return;
    POINT pt;
    GetCursorPos(&pt);
    if (WindowFromPoint(pt) != g_hooks.hover) SendMouseLeave(nullptr);
}

// Runs the idle callback when due, else waits for input until it is; false when input came.
bool IdleStep() {
    const DWORD now = GetTickCount();
    DWORD wait = 0;
    // The signed difference keeps working when the tick count wraps: due 5 with now 0xFFFFFFF0
    // gives 21 ms to wait.
    if (static_cast<LONG>(g_hooks.idleDue - now) > 0) {
        wait = g_hooks.idleDue - now;
        if (wait > g_hooks.idlePeriod) wait = g_hooks.idlePeriod;
    }
    if (wait > 1) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT) != WAIT_TIMEOUT) return false;
        // The next due time counts from now, so a late callback runs once instead of catching up.
        // It is set before the call so that a callback which reschedules itself keeps its new
        // time.
        g_hooks.idleDue = GetTickCount() + g_hooks.idlePeriod;
        if (g_hooks.idle) g_hooks.idle(g_hooks.idleData);
        CheckHover();
        return true;
    }
    g_hooks.idleDue = now + g_hooks.idlePeriod;
    if (g_hooks.idle) g_hooks.idle(g_hooks.idleData);
    return true;
}

// Waits for a message while a hover window is recorded, leaving it when the mouse moves on.
void WaitWithHover() {
    MSG m;
    // The peek has to come first: the wait reports new input, not messages already seen in the
    // queue. The 500 ms timeout notices a mouse that left without causing a message here.
    while (g_hooks.hover) {
        if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) return;
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT) == WAIT_TIMEOUT) CheckHover();
    }
}

}  // namespace

// May return with no message queued, after an idle callback or once the hover window is left, so
// callers have to peek again.
void App_WaitForMessage() {
    if (g_hooks.idle)
        IdleStep();
    else if (g_hooks.hover)
        WaitWithHover();
    else
        WaitMessage();
}

namespace {


bool IsWindowOrChild(HWND parent, HWND window) {
    return window && (window == parent || IsChild(parent, window));
}

}  // namespace

BOOL CALLBACK App_IdleTick(void*) {
    if (tKWPROJECT* project = Project_GetCurrent(); project && AutoSave_IsDue()) AutoSave_Queue(project);
    if (Frame_FindPane(kSynthPropsPaneId)) SynthProps_OnTimer(0, 0, 1);
    // The MIDI input monitor's meters fall by one second's worth at each tick.
    if (tKWPROJECT* project = Project_GetCurrent(); project && ProjMixer_IsMidiInputMonitored(project))
        MixerWnd_OnMeterTick(10000000, 0);
    return TRUE;
}

void App_SetUiChanged(DWORD bits) {
    UiDirty_Or(bits);
}

void App_SetHoverWindow(HWND window) {
    g_hooks.hover = window;
}
HWND App_GetHoverWindow() {
    return g_hooks.hover;
}

namespace {

// Takes both words (the UI word first) and delivers them.
void DeliverUiChanges(BOOL force) {
    // Reading and clearing in one exchange loses no bit that another thread sets meanwhile; it
    // stays for the next flush.
    const DWORD a = static_cast<DWORD>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&UiDirtyFlags.ui), 0));
    const DWORD b = static_cast<DWORD>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&UiDirtyFlags.project), 0));
    Frame_BroadcastUiChanges(g_app.context, a, b, force);
}

}  // namespace

void App_FlushUiChanges() {
    // Other threads mark changes with interlocked ors: the words are read atomically too.
    const auto marked = [](DWORD& word) { return std::atomic_ref<DWORD>(word).load(std::memory_order_acquire) != 0; };
    if (marked(UiDirtyFlags.ui) || marked(UiDirtyFlags.project)) DeliverUiChanges(FALSE);
}

// Delivers even when both words are 0, which releases the bits held back under an overlay.
void App_FlushUiChangesForced() {
    DeliverUiChanges(TRUE);
}

// The stages that return consume the message. Accelerators come before the modeless dialog, so a
// frame shortcut wins over the dialog's keys.
void App_PreTranslateMessage(MSG* m) {
    if (g_hooks.hover && IsMouseMessage(m->message) && m->hwnd != g_hooks.hover) SendMouseLeave(m);
    FrameContext* context = g_app.context;
    if (context && !context->overlay && g_app.frame && Frame_TranslateAccelerator(context, m)) return;
    if (m->message == 0x004D) return;  // WM_HELP key: help comes through WM_HELP of the frame
    if (m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE && context) {
        // Pane 0 is the track view.
        const int id = context->focusPane;
        HWND pane = id == 0 ? context->trackViewWindow
                    : id > 0 && id < kPaneCount && context->panes[id] ? context->panes[id]->window
                                                                       : nullptr;
        // Escape cancels the focus pane but is not consumed; the key goes on to the stages below.
        // A pane that is itself the target gets just the key.
        if (pane && pane != m->hwnd) SendMessageA(pane, WM_COMMAND, IDCANCEL, 0);
    }
    if (g_hooks.dialog && m->hwnd != g_hooks.dialogExclusion && IsDialogMessageA(g_hooks.dialog, m)) return;
    // The wheel goes to the window under the pointer first.
    if (m->message == WM_MOUSEWHEEL && KwWheel_PassToHover(m->hwnd, m->wParam, m->lParam)) return;
    TranslateMessage(m);
    DispatchMessageA(m);
}

// The hooks are tested again each round, since handling a message may install or remove them. With
// a filter or idle callback the loop has to poll; otherwise it can block in GetMessageA.
int App_RunMessageLoop() {
    MSG m;
    for (;;) {
        if (g_hooks.filter || g_hooks.idle) {
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
                if (m.message == WM_QUIT) return static_cast<int>(m.wParam);
                if (!(g_hooks.filter && g_hooks.filter(&m, g_hooks.filterData))) App_PreTranslateMessage(&m);
                App_FlushUiChanges();
                continue;
            }
            // A null message tells the filter that the queue is empty. While it returns true the
            // loop polls again and the idle callback does not get its turn.
            if (g_hooks.filter && g_hooks.filter(nullptr, g_hooks.filterData)) continue;
            if (g_hooks.idle)
                IdleStep();
            else
                WaitMessage();
            continue;
        }
        if (g_hooks.hover) WaitWithHover();
        const BOOL got = GetMessageA(&m, nullptr, 0, 0);
        if (got == 0 || m.message == WM_QUIT) return static_cast<int>(m.wParam);
        if (got < 0) continue;
        App_PreTranslateMessage(&m);
        App_FlushUiChanges();
    }
}

// A different filter is refused while one is set, but the holder may call again to change its
// data, and null clears the slot whoever set it.
BOOL App_SetMessageFilter(AppMessageFilter filter, void* data) {
    if (filter && g_hooks.filter && g_hooks.filter != filter) return FALSE;
    g_hooks.filter = filter;
    g_hooks.filterData = filter ? data : nullptr;
    return TRUE;
}

AppMessageFilter App_GetMessageFilter() { return g_hooks.filter; }

BOOL App_SetIdleCallback(AppIdleCallback callback, DWORD period, void* data) {
    if (callback && g_hooks.idle && g_hooks.idle != callback) return FALSE;
    g_hooks.idle = callback;
    g_hooks.idleData = callback ? data : nullptr;
    g_hooks.idlePeriod = callback ? period : 0;
    g_hooks.idleDue = callback ? GetTickCount() : 0;
    return TRUE;
}

BOOL App_EnableIdleTimer(BOOL on) {
    if (on) {
        const LONG period = std::clamp<LONG>(static_cast<LONG>(Prefs_Get()->meterRefreshRateMs), 1, 10000);
        return App_SetIdleCallback(App_IdleTick, static_cast<DWORD>(period), nullptr);
    }
    if (g_hooks.idle == App_IdleTick) App_SetIdleCallback(nullptr, 0, nullptr);
    return TRUE;
}

BOOL App_SetActiveDialog(HWND dialog) {
    g_hooks.dialog = dialog;
    // Clearing the dialog drops the exclusion too, so it has to be set again for the next dialog.
    if (!dialog) g_hooks.dialogExclusion = nullptr;
    return TRUE;
}

BOOL App_SetDialogExclusion(HWND window) {
    g_hooks.dialogExclusion = window;
    return TRUE;
}

// Keeps the idle callback running inside a system modal loop, such as a dialog's or a menu's.
// Timer messages are dispatched here; another message ends the loop and stays queued for the modal
// loop that reported idle.
LRESULT App_OnEnterIdle(HWND window, WPARAM source, LPARAM) {
    if (source == 0 && GetWindowThreadProcessId(window, nullptr) != g_app.uiThread) return 0;
    CheckHover();
    App_FlushUiChanges();
    MSG m;
    while (g_hooks.idle) {
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            IdleStep();
            continue;
        }
        if (m.message != WM_TIMER && m.message != kWmSysTimer) break;
        PeekMessageA(&m, m.hwnd, m.message, m.message, PM_REMOVE);
        DispatchMessageA(&m);
    }
    return 0;
}

HWND App_GetModalWindow() {
    return g_hooks.modalWindow;
}

BOOL App_IsModalLoopRunning() {
    return g_hooks.modalWindow != nullptr;
}

// Runs until the window is hidden or destroyed, a popup is clicked away or loses the focus, or
// quit arrives, then destroys the window. The result is the one given to App_EndModalLoop, else
// the window long at resultIndex if the window was found hidden, else 1. Loops do not nest: a
// second call returns -1 and leaves its window to the caller.
LONG_PTR App_RunModalLoop(HWND window, BOOL popup, BOOL sheet, const RECT* exclusion, BOOL* clickedOutside,
                          HWND focus) {
    if (g_hooks.modalWindow) return -1;
    if (popup) g_app.flags |= kAppModalPopup;
    g_hooks.modalWindow = window;
    g_hooks.modalResult = -2;
    if (clickedOutside) *clickedOutside = FALSE;
    const bool disable = !popup && !Frame_IsSuspended() && g_app.context;
    if (disable) Frame_EnablePanes(g_app.context, FALSE);
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    if (HWND capture = GetCapture()) {
        SendMessageA(capture, WM_CANCELMODE, 0, 0);
        ReleaseCapture();
    }
    const int resultIndex = static_cast<int>(std::clamp<LONG>(Prefs_Get()->setting10065, 0, 64));
    LONG_PTR code = 1;
    MSG m;
    for (;;) {
        code = 1;
        // Looks without removing, so a quit or a press outside can be left in the queue for its
        // receiver.
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            if (g_hooks.filter) {
                if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                    if (m.message == WM_QUIT) {
                        // This peek removed the quit message, so it is posted again for the main
                        // loop.
                        PostQuitMessage(static_cast<int>(m.wParam));
                        break;
                    }
                    if (!g_hooks.filter(&m, g_hooks.filterData)) App_PreTranslateMessage(&m);
                    App_FlushUiChanges();
                } else if (!g_hooks.filter(nullptr, g_hooks.filterData)) {
                    WaitMessage();
                }
                continue;
            }
            if (g_hooks.idle) {
                IdleStep();
            } else if (g_hooks.hover) {
                WaitWithHover();
            } else if (!IsWindow(window) || !IsWindowVisible(window) ||
                       (sheet && !SendMessageA(window, PSM_GETCURRENTPAGEHWND, 0, 0))) {
                code = IsWindow(window) ? GetWindowLongA(window, resultIndex) : 1;
                break;
            } else {
                WaitMessage();
            }
            continue;
        }
        if (m.message == WM_QUIT) break;  // stays queued for the main loop
        const bool outside = popup && !IsWindowOrChild(window, m.hwnd);
        if (outside) {
            const bool press = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN ||
                               m.message == WM_NCLBUTTONDOWN || m.message == WM_NCRBUTTONDOWN;
            if (press) {
                // The coordinates are signed, as a screen left of the primary one has negative x:
                // 0xFFF6 is -10. Non-client presses already carry screen coordinates; client ones
                // need converting.
                POINT pt = {static_cast<short>(m.lParam & 0xFFFF), static_cast<short>((m.lParam >> 16) & 0xFFFF)};
                if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) ClientToScreen(m.hwnd, &pt);
                if (exclusion && PtInRect(exclusion, pt)) {
                    // A press on the excluded rectangle, the anchor in App_RunDialogModal, is
                    // swallowed so that the window there does not act on it. Only this case sets
                    // clickedOutside. The loop goes on until the window answers IDCANCEL by
                    // closing.
                    PeekMessageA(&m, m.hwnd, m.message, m.message, PM_REMOVE);
                    if (clickedOutside) *clickedOutside = TRUE;
                    SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
                    continue;
                }
                char cls[16] = "";
                GetClassNameA(m.hwnd, cls, sizeof cls);
                // A combo box's drop-down list is not a child of the popup, yet a press on it is
                // part of using the popup.
                if (lstrcmpiA(cls, "ComboLBox") != 0) {
                    code = 1;
                    break;  // the press stays queued for the window under the mouse
                }
            }
            if ((m.message == WM_SYSKEYDOWN && m.wParam != VK_BACK) || m.message == WM_CANCELMODE) {
                code = 1;
                break;
            }
        }
        PeekMessageA(&m, m.hwnd, m.message, m.message, PM_REMOVE);
        if (g_hooks.hover && IsMouseMessage(m.message) && m.hwnd != g_hooks.hover) SendMouseLeave(&m);
        bool processed = false;
        // The excluded window's messages skip the dialog handling and are dispatched plainly. With
        // no exclusion set, the same test lets messages without a window bypass it.
        if (m.hwnd != g_hooks.dialogExclusion)
            processed = sheet ? SendMessageA(window, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m)) != 0
                              : IsDialogMessageA(window, &m) != 0;
        if (!processed) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        // A destroyed window can no longer be asked for its result, so code stays 1.
        if (!IsWindow(window)) break;
        if (!IsWindowVisible(window) || (sheet && !SendMessageA(window, PSM_GETCURRENTPAGEHWND, 0, 0))) {
            code = GetWindowLongA(window, resultIndex);
            break;
        }
        if (popup && !IsWindowOrChild(window, GetFocus())) {
            code = 1;
            break;
        }
        App_FlushUiChanges();
    }
    const LONG_PTR result = g_hooks.modalResult != -2 ? g_hooks.modalResult : code;
    // Cleared first so that handlers run by the steps below can start a modal loop. The panes are
    // enabled before the window goes, so that the system can activate the frame's windows again.
    g_hooks.modalWindow = nullptr;
    g_hooks.modalResult = -2;
    g_app.flags &= ~kAppModalPopup;
    if (disable) Frame_EnablePanes(g_app.context, TRUE);
    if (IsWindow(window)) DestroyWindow(window);
    if (focus && IsWindow(focus)) SetFocus(focus);
    return result;
}

LONG_PTR App_RunDialogModal(UINT id, DLGPROC proc, LPARAM param, BOOL popup, const RECT* anchor,
                            BOOL* clickedOutside) {
    // Tested before the dialog is made: App_RunModalLoop would refuse too, but leave the new
    // dialog standing.
    if (g_hooks.modalWindow) return -1;
    HWND focus = GetFocus();
    HWND dialog = KwCreateDialogParam(g_app.lang, MAKEINTRESOURCEA(id), g_app.frame, proc, param);
    if (!dialog) return -1;
    if (anchor) {
        // Below the anchor, or above it when it would pass the desktop's bottom.
        RECT r, desktop;
        GetWindowRect(dialog, &r);
        GetWindowRect(GetDesktopWindow(), &desktop);
        const int height = r.bottom - r.top;
        int y = anchor->bottom + 2;
        // With the anchor from 900 to 920, height 300 and desktop bottom 1080, y = 922 would end
        // at 1222, so y becomes 900 - 300 - 2 = 598.
        if (y + height > desktop.bottom) y = anchor->top - height - 2;
        SetWindowPos(dialog, nullptr, anchor->left, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(dialog, SW_SHOW);
    return App_RunModalLoop(dialog, popup, FALSE, anchor, clickedOutside, focus);
}

// Does not leave the loop itself: it stores the result and hides the window, which the loop's
// visibility test then finds.
void App_EndModalLoop(HWND window, LONG_PTR result) {
    g_hooks.modalResult = result;
    char cls[16] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") == 0) {
        EndDialog(window, result);
        // A dialog made without a modal loop of its own is not hidden by EndDialog, and the
        // loop ends when it hides.
        ShowWindow(window, SW_HIDE);
        return;
    }
    if ((g_app.flags & kAppPanesDisabled) && g_app.context) Frame_EnablePanes(g_app.context, TRUE);
    ShowWindow(window, SW_HIDE);
}

void Frame_BroadcastUiChanges(FrameContext* context, DWORD a, DWORD b, BOOL force) {
    if (!context) return;
    // Under an overlay the bits are collected; the first call without one, or with force, sends
    // them together with its own.
    if (context->overlay && !force) {
        context->accumulatedA |= a;
        context->accumulatedB |= b;
        return;
    }
    a |= context->accumulatedA;
    b |= context->accumulatedB;
    // Cleared before the calls below, so a nested broadcast does not send the same bits again.
    context->accumulatedA = context->accumulatedB = 0;
    if (!a && !b) return;
    HWND trackView = context->trackViewWindow;
    if ((b & kProjTracksRemoved) && trackView) Cmd_OnTracksRemoved(trackView);
    if (trackView) TrackView_OnUiChange(TrackView_GetMainView(), a, b);
    if (a & kUiVideoDevices) VideoDrv_CheckDevices(VideoDrv_Manager());
    // The panner's model (below the views) follows the mixer whether or not its pane is open.
    if (b & kProjMixerConfig) Panner_OnMixerChange();
    if (b & kProjPannerTarget) Panner_RevalidateTarget();
    Dock_NotifyPanesOfChange(context, a, b);
    if (a & kUiToolbar) {
        Toolbar_UpdateStates(Toolbar_MainPane());
        Toolbar_UpdateStates(Frame_FindPane(kToolbarMain + 1));  // the transport bar
    }
    FxChain_OnUiChange(a, b);
    if ((a & kUiTitle) && Project_GetCurrent()) Project_UpdateTitle(Project_GetCurrent());
    // The tracks are destroyed after the track view, the panes and the effect chain windows have
    // been told, as these may still refer to them.
    if ((b & kProjTracksRemoved) && Project_GetCurrent()) Project_DestroyRemovedTracks(Project_GetCurrent());
    BeatMapper_OnUiChange(a, b);
    if (a & kUiMediaChanged) StatusBar_Refresh();
}
