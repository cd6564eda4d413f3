// The context-help mode (see helpmode.h).
#include "app/shell/helpmode.h"

#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/clock.h"
#include "platform/menu.h"

namespace {

constexpr UINT kHelpKeyMessage = 0x004D;  // what F1 posts besides its key messages
constexpr UINT kSysDeadChar = 0x0107;
constexpr int kHelpCursor = 32651;
constexpr int kArrowCursor = 0x7F00;
constexpr UINT kCmdWhatsThis = 40901;
constexpr UINT kScDefault = 0xF160;
constexpr DWORD kUiToolbarState = 0x4;

// Capture is given back only while the frame still holds it, so a window that has taken the mouse
// since keeps it. The flag is cleared either way.
void ReleaseHelpCapture(FrameContext* c) {
    if (c->helpCapturing && GetCapture() == c->frame) ReleaseCapture();
    c->helpCapturing = FALSE;
}

// Uninstalls the main-loop filter only when it is this one; another filter in that place stays.
void RemoveFilter() {
    if (App_GetMessageFilter() == HelpMode_MessageFilter) App_SetMessageFilter(nullptr, nullptr);
}

void ShowPopupTopic(FrameContext* c, DWORD topic) {
    KwHelp_ContextHelp(KWHELP_WINHELP, c->frame, topic, KW_HELP_CONTEXTPOPUP, nullptr);
}

// Command ranges whose items share one topic (numbered lists of plug-ins, ports and files).
DWORD RangeTopic(UINT id) {
    static const struct {
        UINT first, last;
        DWORD topic;
    } kRanges[] = {
        {40118, 40127, 1450},   {41475, 41506, 3150},   {41550, 41575, 3200}, {41675, 41706, 3801},
        {41750, 41775, 3802},   {6512, 6767, 11450},    {6768, 7023, 11400},  {7027, 7282, 11200},
        {7539, 7794, 11550},    {7795, 8050, 11600},    {8300, 8499, 11950},
    };
    // Both ends count as inside: 40127 gives topic 1450, while 40128 lies in no range and gives 0,
    // which sends the caller on to the frame's table.
    for (const auto& r : kRanges)
        if (id >= r.first && id <= r.last) return r.topic;
    return 0;
}

// The mode has ended; help for a menu or toolbar command.
void CommandHelp(FrameContext* c, UINT id, const DWORD* table) {
    if (id == kCmdWhatsThis) {
        // Shift+F1 again: the F1 message it left behind must not ask for help once more.
        MSG pending;
        PeekMessageA(&pending, c->frame, kHelpKeyMessage, kHelpKeyMessage, PM_REMOVE);
        return;
    }
    if (const DWORD topic = RangeTopic(id)) {
        ShowPopupTopic(c, topic);
        return;
    }
    KwHelp_ContextPopupHelp(KWHELP_WINHELP, c->frame, 0, static_cast<int>(id), table, nullptr);
}

// 0 means the code has no topic; the caller then leaves the mode on.
DWORD SysCommandTopic(UINT code) {
    switch (code) {
        case SC_RESTORE: return 1050;
        case SC_MOVE: return 1051;
        case SC_SIZE: return 1052;
        case SC_MINIMIZE: return 1053;
        case SC_MAXIMIZE: return 1054;
        case SC_CLOSE:
        case kScDefault: return 1055;
        default: return 0;
    }
}

// Menu codes are run to their end here and the help is for what was picked; the other codes map
// straight to a topic. FALSE hands the message back to the frame.
BOOL OnSysCommand(FrameContext* c, WPARAM wParam, LPARAM lParam, const DWORD* table) {
    // The system uses the low four bits of the code itself, so they are masked off: 0xF012 becomes
    // 0xF010, SC_MOVE.
    UINT code = static_cast<UINT>(wParam & 0xFFF0);
    if (code == SC_KEYMENU || code == SC_MOUSEMENU) {
        if (code == SC_KEYMENU) ReleaseHelpCapture(c);
        // Returns only once the menu has closed, so the pick is already waiting in the queue.
        // Taking it out with PM_REMOVE below is what keeps the command from being carried out.
        DefWindowProcA(c->frame, WM_SYSCOMMAND, wParam, lParam);
        // What the user picked in the menu was posted, not carried out.
        MSG picked;
        if (PeekMessageA(&picked, c->frame, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
            HelpMode_Leave(c);
            CommandHelp(c, LOWORD(picked.wParam), table);
            return TRUE;
        }
        // Neither kind of command is waiting: the menu was dismissed without a choice, which ends
        // the mode without help.
        if (!PeekMessageA(&picked, c->frame, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE)) {
            HelpMode_Leave(c);
            return TRUE;
        }
        code = static_cast<UINT>(picked.wParam & 0xFFF0);
    }
    const DWORD topic = SysCommandTopic(code);
    if (!topic) return FALSE;
    HelpMode_Leave(c);
    ShowPopupTopic(c, topic);
    return TRUE;
}

// A caption click opens the help file and a border click just ends the mode. Other hits, such as
// the menu bar, keep the mode on so that the later pick can be explained. The answer is FALSE
// throughout, so the press still takes its usual course.
BOOL OnNcButtonDown(FrameContext* c, WPARAM hit) {
    if (hit == HTCAPTION) {
        HelpMode_Leave(c);
        KwHelp_ContextHelp(KWHELP_HTMLHELP, c->frame, 0, 0, nullptr);
    } else if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
        HelpMode_Leave(c);  // the frame goes on to size as usual
    }
    return FALSE;
}

// Under capture the frame receives clicks made over other windows too, so the target has to be
// found from the screen position.
void OnHelpClick(FrameContext* c, LPARAM lParam, const DWORD* table) {
    c->helpClickTime = timeGetTime();
    // The coordinates are signed: a click 10 pixels left of the client area arrives as 0xFFF6 and
    // must become -10, not 65526.
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(c->frame, &pt);
    const HWND hit = WindowFromPoint(pt);
    if (hit == c->frame) {
        // Capture turns a press on the caption, border or menu bar into a client message. The hit
        // test recovers the real part, and the press is replayed as a non-client one after capture
        // is released. A click on the bare client area leaves the mode on.
        const LRESULT code = DefWindowProcA(c->frame, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        if (code == HTCLIENT) return;
        ReleaseHelpCapture(c);
        const LPARAM at = MAKELPARAM(pt.x, pt.y);
        if (!HelpMode_FrameFilter(c, WM_NCLBUTTONDOWN, static_cast<WPARAM>(code), at, table))
            DefWindowProcA(c->frame, WM_NCLBUTTONDOWN, static_cast<WPARAM>(code), at);
        return;
    }
    // Windows that belong to no pane, and the status bar, have no help here; the click only ends
    // the mode.
    if (!hit || (c->statusBar && hit == c->statusBar) || !Frame_PaneFromWindow(hit)) {
        HelpMode_Leave(c);
        return;
    }
    HELPINFO info{};
    info.cbSize = 28;
    info.iContextType = HELPINFO_WINDOW;
    info.MousePos = pt;
    POINT local = pt;
    ScreenToClient(hit, &local);
    HWND item = ChildWindowFromPoint(hit, local);
    // ChildWindowFromPoint also returns hidden children, and the parent itself where no child
    // lies; in these cases the pane's window is asked.
    if (!item || item == hit || !IsWindowVisible(item)) item = hit;
    info.hItemHandle = item;
    info.iCtrlId = GetDlgCtrlID(item);
    HelpMode_Leave(c);
    // A control with id 1 is first tried as a toolbar, with the frame asked for the button's help.
    // If the frame answers 0, the control gets WM_HELP itself.
    if (info.iCtrlId == 1 && KwHelp_HitTestToolbar(item, &info) &&
        SendMessageA(c->frame, WM_HELP, 0, reinterpret_cast<LPARAM>(&info)))
        return;
    SendMessageA(item, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

}  // namespace

void HelpMode_Enter(FrameContext* c) {
    if (!c || !c->frame) return;
    SetCapture(c->frame);
    c->helpModeActive = TRUE;
    c->helpCapturing = TRUE;
    SetCursor(KwGetUICursor(kHelpCursor));
    App_SetMessageFilter(HelpMode_MessageFilter, c);  // refused under another filter: the capture still works
    App_SetUiChanged(kUiToolbarState);
}

void HelpMode_Leave(FrameContext* c) {
    if (!c || !c->helpModeActive) return;
    // Cleared first because ReleaseCapture sends WM_CAPTURECHANGED at once; that nested message
    // must find the mode already off. A second call returns at the check above.
    c->helpModeActive = FALSE;
    RemoveFilter();
    ReleaseHelpCapture(c);
    SetCursor(KwGetUICursor(kArrowCursor));
    App_SetUiChanged(kUiToolbarState);
}

BOOL HelpMode_MessageFilter(MSG* m, void* data) {
    auto* c = static_cast<FrameContext*>(data);
    if (!c || !c->helpModeActive) {
        RemoveFilter();
        return FALSE;
    }
    if (!m) return FALSE;
    switch (m->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case kHelpKeyMessage:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case kSysDeadChar:
            // Redirected from the focus window, the key reaches the frame's procedure and so
            // HelpMode_FrameFilter.
            m->hwnd = c->frame;
            break;
        default: break;
    }
    return FALSE;
}

BOOL HelpMode_FrameFilter(FrameContext* c, UINT message, WPARAM wParam, LPARAM lParam, const DWORD* table) {
    switch (message) {
        case WM_CLOSE:
        case WM_ACTIVATEAPP:
        case WM_CANCELMODE:
            HelpMode_Leave(c);
            // FALSE lets the close, activation or cancel go on as usual.
            return FALSE;
        case WM_SETCURSOR: {
            const HCURSOR help = KwGetUICursor(kHelpCursor);
            if (GetCursor() != help) SetCursor(help);
            return TRUE;
        }
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) HelpMode_Leave(c);
            return TRUE;
        case WM_KEYUP:
        case kHelpKeyMessage:
            return TRUE;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case kSysDeadChar:
            // Default handling keeps Alt and F10 opening the menu, which comes back as
            // WM_SYSCOMMAND with SC_KEYMENU.
            DefWindowProcA(c->frame, message, wParam, lParam);
            return TRUE;
        case WM_NCLBUTTONDOWN:
            return OnNcButtonDown(c, wParam);
        case WM_SYSCOMMAND:
            return OnSysCommand(c, wParam, lParam, table);
        case WM_INITMENU:
        case WM_INITMENUPOPUP:
            // An opening menu needs the mouse, so only the capture goes; the mode stays on to
            // explain the pick.
            ReleaseHelpCapture(c);
            return FALSE;
        case WM_COMMAND:
            HelpMode_Leave(c);
            CommandHelp(c, LOWORD(wParam), table);
            return TRUE;
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            return c->helpCapturing;
        case WM_LBUTTONDOWN:
            if (!c->helpCapturing) return FALSE;
            OnHelpClick(c, lParam, table);
            return TRUE;
        case WM_CAPTURECHANGED:
            // Losing the capture does not end the mode: helpModeActive stays set, so a command
            // chosen afterwards still shows its help.
            c->helpCapturing = FALSE;
            RemoveFilter();
            return TRUE;
        default: return FALSE;
    }
}
