// Menus, pictures and in-place edits of the program's windows (menus.h).
#include "app/chrome/menus.h"

#include "app/chrome/chromeshell.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/menu.h"

namespace {

// Loads bitmaps and pop-up menus from the module Chrome_Lang() gives, tracks a menu until a
// command is chosen, and runs a one-line edit control in a message loop of its own. A popup from
// App_LoadPopupMenu belongs to the caller until App_TrackPopupMenu destroys it. The flag here is
// set just around that tracking call, so code run from the menu's message loop can ask about it.
bool g_trackingMenu = false;

}  // namespace

// The pointer leads into the module's own resource data, so it must not be freed. When the
// resource is missing, the result is null and the size 0 by 0.
BITMAPINFOHEADER* App_LoadBitmapResource(UINT id, SIZE* size) {
    HGLOBAL block = KwLoadResourceCustom(Chrome_Lang(), MAKEINTRESOURCEA(id), RT_BITMAP, nullptr);
    auto* dib = block ? static_cast<BITMAPINFOHEADER*>(LockResource(block)) : nullptr;
    if (size) {
        size->cx = dib ? dib->biWidth : 0;
        size->cy = dib ? (dib->biHeight < 0 ? -dib->biHeight : dib->biHeight) : 0;
    }
    return dib;
}

HMENU App_LoadPopupMenu(UINT id, int position) {
    HMENU menu = KwLoadMenu(Chrome_Lang(), MAKEINTRESOURCEA(id));
    if (!menu) return nullptr;
    HMENU popup = GetSubMenu(menu, position);
    // DestroyMenu also destroys attached sub-menus, so the popup has to be detached first or the
    // returned handle would be dead.
    if (popup) RemoveMenu(menu, static_cast<UINT>(position), MF_BYPOSITION);
    DestroyMenu(menu);
    return popup;
}

UINT App_TrackPopupMenu(HWND owner, HMENU menu, const POINT* point, UINT flags) {
    if (!menu) return 0;
    POINT at;
    if (point) {
        at = *point;
    } else {
        const DWORD pos = GetMessagePos();
        // The short casts keep negative coordinates, which occur on monitors left of or above the
        // primary one.
        at = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    }
    g_trackingMenu = true;
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, flags | TPM_RETURNCMD, at.x, at.y, 0, owner, nullptr));
    g_trackingMenu = false;
    DestroyMenu(menu);
    return chosen;
}

BOOL App_IsTrackingMenu() {
    return g_trackingMenu ? TRUE : FALSE;
}

namespace {

// Whether a message waiting in the queue ends an in-place edit (accepted; it stays queued).
bool EndsEdit(const MSG& m, HWND edit) {
    switch (m.message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
            return m.hwnd != edit;
        case WM_MBUTTONDOWN:
        case WM_MOUSEWHEEL:
        case WM_QUIT:
        case WM_CANCELMODE:
            return true;
        case WM_SYSKEYDOWN:
            return m.wParam != VK_BACK;  // Alt+Backspace is the edit's own undo
        default:
            return false;
    }
}

}  // namespace

HRESULT App_RunInPlaceEdit(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size, DWORD style) {
    if (!parent || !rect || !buffer || size <= 0) return E_INVALIDARG;
    const SIZE* fontSize = KwGetUIFontSize(font);
    const int height = (fontSize ? fontSize->cy : 13) + 4;
    // Centres the field in the rectangle: a font height of 13 gives 17, and with top 10 and bottom
    // 40 y becomes (50 - 17) / 2 = 16.
    const int y = (rect->top + rect->bottom - height) / 2;
    HWND edit = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "Edit", buffer, WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | style,
                                rect->left, y, rect->right - rect->left, height, parent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Chrome_Instance(), nullptr);
    if (!edit) return E_OUTOFMEMORY;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(font)), 0);
    SendMessageA(edit, EM_SETSEL, 0, size + 2);
    // One byte of `buffer` stays free for the terminating null.
    SendMessageA(edit, EM_LIMITTEXT, static_cast<WPARAM>(size - 1), 0);
    ShowWindow(edit, SW_SHOW);
    SetFocus(edit);
    HRESULT outcome = 0;
    MSG m;
    while (GetFocus() == edit) {
        // The message is only looked at here, so one that ends the edit is still queued for its
        // own window after the loop.
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            Chrome_Shell().waitForMessage();
            continue;
        }
        if (EndsEdit(m, edit)) break;
        PeekMessageA(&m, nullptr, m.message, m.message, PM_REMOVE);
        if (m.message == WM_KEYDOWN && m.hwnd == edit) {
            if (m.wParam == VK_RETURN || m.wParam == VK_TAB) break;
            if (m.wParam == VK_ESCAPE) {
                outcome = 1;
                break;
            }
        }
        Chrome_Shell().preTranslateMessage(&m);
    }
    // Losing the focus also ends the loop with outcome 0 and so accepts the text. It must be read
    // before the window is destroyed.
    if (outcome == 0) GetWindowTextA(edit, buffer, size);
    DestroyWindow(edit);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    return outcome;
}

HRESULT App_InPlaceEditText(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size) {
    if (!rect) return E_INVALIDARG;
    RECT moved = *rect;
    OffsetRect(&moved, -2, -1);
    return App_RunInPlaceEdit(parent, id, &moved, font, buffer, size, 0);
}

