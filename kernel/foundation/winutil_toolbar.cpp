// Toolbar helpers of the window utilities: an empty toolbar made with a language module's
// instance, and the size a toolbar's visible buttons take. Load: once per toolbar set-up.
#include <algorithm>

#include "kernel/foundation/lang.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"

HWND KwCreateToolbarEmpty(HKWLANG lang, HWND parent, DWORD style, UINT id) {
    InitCommonControls();
    HWND tb = CreateWindowExA(0, TOOLBARCLASSNAMEA, nullptr, style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), KwLang_InstFromLang(lang), nullptr);
    // The record size a caller's buttons have: ours, with pointer-sized fields.
    if (tb) SendMessageA(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    return tb;
}

BOOL KwGetToolbarSize(HWND toolbar, SIZE* out) {
    if (!out) return FALSE;
    *out = SIZE{0, 0};
    const int count = static_cast<int>(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TBBUTTON b{};
        if (!SendMessageA(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) continue;
        if (b.fsState & TBSTATE_HIDDEN) continue;
        RECT r{};
        if (!SendMessageA(toolbar, TB_GETRECT, static_cast<WPARAM>(b.idCommand), reinterpret_cast<LPARAM>(&r)))
            continue;
        out->cx += r.right - r.left;
        out->cy = std::max<LONG>(out->cy, r.bottom - r.top);
    }
    return TRUE;
}
