// Menu editing helpers of the language handles: removing and greying commands, tidying the
// separators and empty pop-ups left behind, and replacing print tokens in item texts. Works
// on menus already loaded; loading itself is in langres.cpp. Menus are small and edited once
// when a window is set up.
#include <string>

#include "kernel/foundation/langres.h"
#include "kernel/foundation/printf.h"
#include "platform/menu.h"

namespace {

// Arrays without a count stop at their 0 or at this many ids.
constexpr int kMaxIds = 10000;

template <typename Fn>
void ForEachId(const UINT* ids, int count, Fn fn) {
    if (!ids) return;
    if (count < 0) count = kMaxIds;
    for (int i = 0; i < count && ids[i]; ++i) fn(ids[i]);
}

// A separator that is a plain command item; a pop-up's state carries its item count in the
// high byte, so its separator bit means nothing.
bool IsPlainSeparator(HMENU menu, int position) {
    if (GetSubMenu(menu, position)) return false;
    const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
    return state != static_cast<UINT>(-1) && (state & MF_SEPARATOR);
}

void DeleteAt(HMENU menu, int position) {
    DeleteMenu(menu, static_cast<UINT>(position), MF_BYPOSITION);
}

// The text to give the formatter: '%' and '$' conversions of an item text are kept as
// characters, so only "$(Name)" tokens are replaced and no argument is ever read.
std::string AsFormat(const char* text) {
    std::string f;
    for (const char* p = text; *p; ++p) {
        if (*p == '%')
            f += "%%";
        else if (*p == '$' && p[1] != '(')
            f += "$$";
        else
            f += *p;
    }
    return f;
}

}  // namespace

void KwCullMenu(HMENU menu, const UINT* ids, int count, BOOL clean) {
    if (!menu) return;
    ForEachId(ids, count, [&](UINT id) { DeleteMenu(menu, id, MF_BYCOMMAND); });
    if (clean) KwCleanMenu(menu, nullptr, -1);
}

void KwGrayMenu(HMENU menu, const UINT* ids, int count) {
    if (!menu) return;
    ForEachId(ids, count, [&](UINT id) { EnableMenuItem(menu, id, MF_BYCOMMAND | MF_GRAYED); });
}

BOOL KwCleanMenu(HMENU menu, HMENU parent, int position) {
    int count = GetMenuItemCount(menu);
    if (count < 0) return FALSE;  // not a menu
    if (count == 0) {
        if (parent) DeleteAt(parent, position);
        return TRUE;
    }
    int i = 0;
    while (i < count) {
        const int last = count - 1;
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (!KwCleanMenu(sub, menu, i)) {
                ++i;
                continue;
            }
            count = GetMenuItemCount(menu);
            // The pop-up was the last item: a separator now ending the menu goes too.
            if (i == last && count > 0 && IsPlainSeparator(menu, count - 1)) {
                DeleteAt(menu, count - 1);
                count = GetMenuItemCount(menu);
            }
            continue;
        }
        bool drop = false;
        if (IsPlainSeparator(menu, i))
            drop = i == 0 || i == last || IsPlainSeparator(menu, i - 1) || IsPlainSeparator(menu, i + 1);
        if (!drop) {
            ++i;
            continue;
        }
        DeleteAt(menu, i);
        count = GetMenuItemCount(menu);
    }
    if (count > 0) return FALSE;
    if (parent) DeleteAt(parent, position);
    return TRUE;
}

HMENU KwLoadCulledMenu(HKWLANG h, LPCSTR name, const UINT* ids, int count, BOOL clean) {
    HMENU menu = KwLoadMenu(h, name);
    if (menu) KwCullMenu(menu, ids, count, clean);
    return menu;
}

int KwMenuReplaceTokens(HMENU menu) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        const UINT at = static_cast<UINT>(i);
        const UINT state = GetMenuState(menu, at, MF_BYPOSITION);
        HMENU sub = GetSubMenu(menu, i);
        // Separators, pictures and owner-drawn items have no text to format.
        if (!(state & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) || sub) {
            char text[100] = "";
            if (GetMenuStringA(menu, at, text, sizeof text, MF_BYPOSITION) > 0) {
                char formatted[200];
                KwPrintFN(formatted, sizeof formatted, AsFormat(text).c_str());
                // Only the text changes: id, pop-up, check and grey states stay.
                MENUITEMINFOA info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_STRING;
                info.dwTypeData = formatted;
                SetMenuItemInfoA(menu, at, TRUE, &info);
            }
        }
        if (sub) KwMenuReplaceTokens(sub);
    }
    return count;
}
