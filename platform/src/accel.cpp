// Keyboard accelerators: tables made at run time (tables from resources are loaded by the
// resource layer into the same records) and the translation of a key message into the
// command it stands for (announcing the menu that holds the command). Load: every key message of the UI thread's loop.
#include <vector>

#include "platform/menu.h"
#include "platform/src/resource_objects.h"

namespace {

bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The command's item in the window's menu bar, when it has one (searched in pop-ups too).
bool ItemDisabled(HMENU menu, UINT cmd, int depth = 0) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n && depth < 16; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (ItemDisabled(sub, cmd, depth + 1)) return true;
        } else if (GetMenuItemID(menu, i) == cmd) {
            return (GetMenuState(menu, UINT(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) != 0;
        }
    }
    return false;
}

// The pop-up of the menu bar that holds the command (directly or deeper) and its position on
// the bar, or null.
HMENU PopupHolding(HMENU bar, UINT cmd, int& position) {
    const int n = GetMenuItemCount(bar);
    for (int i = 0; i < n; ++i) {
        HMENU sub = GetSubMenu(bar, i);
        if (sub && GetMenuState(sub, cmd, MF_BYCOMMAND) != 0xFFFFFFFFu) {
            position = i;
            return sub;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return kwplat::res::NewAccel(std::vector<ACCEL>(entries, entries + count));
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
    const kwplat::res::AccelRecord* rec = kwplat::res::AccelOf(table);
    if (!rec || !msg || !hwnd) return 0;
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    const bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!key && !chr) return 0;
    const bool alt = msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR ? (msg->lParam & (1 << 29)) != 0 || Down(VK_MENU)
                                                                               : Down(VK_MENU);
    const bool ctrl = Down(VK_CONTROL), shift = Down(VK_SHIFT);
    for (const ACCEL& a : rec->entries) {
        if (a.fVirt & FVIRTKEY) {
            if (!key || a.key != (msg->wParam & 0xFFFF)) continue;
            if (bool(a.fVirt & FSHIFT) != shift || bool(a.fVirt & FCONTROL) != ctrl || bool(a.fVirt & FALT) != alt)
                continue;
        } else {
            // A character: Alt must match; the character already says Shift and Ctrl.
            if (!chr || a.key != (msg->wParam & 0xFFFF) || bool(a.fVirt & FALT) != alt) continue;
        }
        // The menu holding the command is announced first, so that its owner can bring the
        // item's state up to date; a command whose item is disabled is swallowed unsent.
        HMENU bar = GetMenu(hwnd);
        int position = 0;
        if (HMENU popup = bar ? PopupHolding(bar, a.cmd, position) : nullptr) {
            SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
            SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(position, FALSE));
        }
        if (bar && ItemDisabled(bar, a.cmd)) return 1;
        if (a.cmd >= SC_SIZE)
            SendMessageA(hwnd, WM_SYSCOMMAND, a.cmd, 0);
        else
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

}  // extern "C"
