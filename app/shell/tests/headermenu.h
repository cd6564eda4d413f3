// A track header's context menu as the program shows it, used with the pointer: the pop-ups
// the track view announces (after the frame has prepared them) are watched while a timer moves
// the pointer down the menu until the Envelopes submenu opens, then clicks its first item.
#pragma once

#include <string>
#include <vector>

#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/menuman.h"
#include "kernel/foundation/langres.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace headermenu {
// The header's context menu as the program shows it: the pop-ups the track view announces
// (after the frame has prepared them), driven with the pointer while the menu loop runs.
struct HeaderMenu {
    struct Item {
        UINT id;
        UINT state;
        std::string text;
    };
    WNDPROC viewProc = nullptr;
    std::vector<HMENU> opened;  // every WM_INITMENUPOPUP, in order
    int closed = 0;             // WM_UNINITMENUPOPUP
    int step = 0;
    RECT top{};                 // the first pop-up's window
    int y = 0;                  // where the pointer goes down the first pop-up
    DWORD time = 200000;
    bool hasEnvelopes = false;    // the menu holds the Envelopes submenu
    std::vector<Item> envelopes;  // that submenu as it opened
    size_t openedWhileHovering = 0;  // pop-ups announced once Envelopes opened
    bool stayedOpen = false;         // and none since, the pointer moving on over its item
    bool chose = false;
};
inline HeaderMenu* g_headerMenu = nullptr;

inline LRESULT CALLBACK WatchMenus(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = CallWindowProcA(g_headerMenu->viewProc, hwnd, msg, wParam, lParam);
    if (msg == WM_INITMENUPOPUP) g_headerMenu->opened.push_back(reinterpret_cast<HMENU>(wParam));
    if (msg == WM_UNINITMENUPOPUP) ++g_headerMenu->closed;
    return r;
}

// The text an item shows: the menu manager keeps it in its record while the pop-up is open.
inline std::string ShownText(HMENU menu, int position) {
    MENUITEMINFOA info{};
    char text[KWMENUMAN_TEXT] = "";
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_DATA;
    info.dwTypeData = text;
    info.cch = sizeof text;
    GetMenuItemInfoA(menu, UINT(position), TRUE, &info);
    if ((info.fType & MFT_OWNERDRAW) && MenuMan_IsLiveRecord(info.dwItemData))
        return reinterpret_cast<const _kwmenuman_item*>(info.dwItemData)->text;
    return text;
}

// Runs inside the menu loop, one step a tick: the pointer goes down the menu until the
// Envelopes submenu opens under it, moves on within that item, then the submenu is read and
// its first item clicked.
inline void StepHeaderMenu(HWND window, UINT, UINT_PTR id, DWORD) {
    HeaderMenu& m = *g_headerMenu;
    if (m.opened.empty()) return;
    auto leave = [&] {
        KillTimer(window, id);
        EndMenu();
    };
    switch (m.step) {
        case 0: {
            int position = -1;
            m.hasEnvelopes = KwGetSubmenuByID(m.opened[0], 41650, &position) && position >= 0;
            HWND popup = FindWindowA("KwMenuPopup", nullptr);
            if (!m.hasEnvelopes || !popup) return leave();
            GetWindowRect(popup, &m.top);
            m.y = m.top.top + 4;
            m.step = 1;
            kwplat::WinInjectMouseMove(m.top.left + 30, m.y, m.time += 20);
            return;
        }
        case 1:
            if (m.opened.size() < 2 || GetMenuItemID(m.opened.back(), 0) != 41650) {
                m.y += 2;
                if (m.y >= m.top.bottom) return leave();
                kwplat::WinInjectMouseMove(m.top.left + 30, m.y, m.time += 20);
                return;
            }
            // Open: the pointer moves on over the same item.
            m.openedWhileHovering = m.opened.size();
            m.step = 2;
            kwplat::WinInjectMouseMove(m.top.left + 40, m.y + 1, m.time += 20);
            return;
        default: {
            KillTimer(window, id);
            HMENU sub = m.opened.back();
            for (int i = 0; i < GetMenuItemCount(sub); ++i)
                m.envelopes.push_back({GetMenuItemID(sub, i), GetMenuState(sub, UINT(i), MF_BYPOSITION), ShownText(sub, i)});
            m.stayedOpen = m.opened.size() == m.openedWhileHovering;
            m.chose = m.stayedOpen && !m.envelopes.empty() && m.envelopes[0].id == 41650;
            kwtest::SaveScreenPng(kwtest::ScreenshotDir("menus") + "/trel40_envelopes_submenu.png");
            if (!m.chose) return (void)EndMenu();
            // The submenu opens beside the item, its first item level with it.
            const int x = m.top.right + 30, y = m.y + 8;
            kwplat::WinInjectMouseMove(x, y, m.time += 20);
            kwplat::WinInjectMouseButton(0, true, x, y, m.time += 20);
            kwplat::WinInjectMouseButton(0, false, x, y, m.time += 20);
            return;
        }
    }
}

// Right-clicks the name of track `track`'s header in the view's window and steps the menu
// that opens (one step every 10 ms of the frame's timer) until it closes; `watch` is reset
// first (its clock kept) and holds what was seen. The caller watches the view's window
// procedure (WatchMenus) while it runs.
inline void RightClickHeader(TrackViewWnd* view, HWND frame, int track, HeaderMenu* watch) {
    const WNDPROC viewProc = watch->viewProc;
    const DWORD time = watch->time;
    *watch = HeaderMenu{};
    watch->viewProc = viewProc;
    watch->time = time;
    g_headerMenu = watch;
    const TrackHeader* h = TrackList_GetHeader(view, track);
    if (!h) return;
    POINT at{(h->name.left + h->name.right) / 2, (h->name.top + h->name.bottom) / 2};
    ClientToScreen(view->hwnd, &at);
    kwplat::WinInjectMouseMove(at.x, at.y, watch->time += 20);
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(1, true, at.x, at.y, watch->time += 20);
    kwplat::WinInjectMouseButton(1, false, at.x, at.y, watch->time += 20);
    SetTimer(frame, 78, 10, StepHeaderMenu);
    kwtest::PumpMessages();
    KillTimer(frame, 78);
}

}  // namespace headermenu
