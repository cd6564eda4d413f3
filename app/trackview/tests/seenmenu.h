// The menus a view shows, seen instead of tracked: menu services whose track slot records each
// command of the menu (sub-menus included) with its state and text, and the menu's default
// item, then answers the command a test chose. Tracking a real menu takes the mouse, so the
// view loses its capture here as well.
#pragma once

#include <map>
#include <string>

#include "app/trackview/tvmouse.h"
#include "platform/menu.h"
#include "platform/window.h"

namespace tvtest {

// What the last menu offered.
struct SeenMenu {
    std::map<UINT, UINT> items;
    std::map<UINT, std::string> texts;
    UINT defaultItem = 0;
    int shown = 0;
    bool Has(UINT id) const { return items.count(id) != 0; }
    bool Checked(UINT id) const { return Has(id) && (items.at(id) & MF_CHECKED); }
    bool Greyed(UINT id) const { return Has(id) && (items.at(id) & MF_GRAYED); }
    std::string Text(UINT id) const { return texts.count(id) ? texts.at(id) : std::string(); }
};
inline SeenMenu g_seen;
inline UINT g_choose = 0;

inline void RecordMenu(HMENU menu) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            RecordMenu(sub);
            continue;
        }
        const UINT id = GetMenuItemID(menu, i);
        if (id == 0 || id == static_cast<UINT>(-1)) continue;
        g_seen.items[id] = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        char text[160] = "";
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        g_seen.texts[id] = text;
    }
}

inline UINT SeeMenu(HWND, HMENU menu, const POINT*, UINT) {
    ReleaseCapture();
    g_seen = SeenMenu{};
    g_seen.shown = 1;
    RecordMenu(menu);
    g_seen.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
    DestroyMenu(menu);
    return g_choose;
}

}  // namespace tvtest
