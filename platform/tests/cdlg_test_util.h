// Driving modal dialogs from a test: a script of steps run one per timer tick inside the
// dialog's own loop (nested loops, such as a message box opened by a step, run the next steps).
// When the script is spent and a dialog is still up after a while, it is cancelled and the
// script reports it, so a test never waits for a person.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/controls_list.h"
#include "platform/tests/ctl_test_util.h"

namespace cdtest {

using Step = std::function<void()>;

inline std::vector<Step> g_steps;
inline size_t g_next = 0;
inline int g_idle = 0;
inline bool g_gaveUp = false;
inline UINT_PTR g_timer = 0;

inline void Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (g_next < g_steps.size()) {
        Step s = g_steps[g_next++];
        s();
        return;
    }
    if (++g_idle > 300) {
        g_gaveUp = true;
        g_idle = 0;
        if (HWND w = GetActiveWindow()) PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

inline void Script(std::vector<Step> steps) {
    if (g_timer) KillTimer(nullptr, g_timer);
    g_steps = std::move(steps);
    g_next = 0;
    g_idle = 0;
    g_gaveUp = false;
    g_timer = SetTimer(nullptr, 0, 2, Tick);
}

inline void StopScript() {
    if (g_timer) KillTimer(nullptr, g_timer);
    g_timer = 0;
}

// Keys are queued for the dialog's own loop (which runs them through the dialog manager);
// their effect shows from the next step on.
inline void Keys(std::initializer_list<UINT> keys) {
    for (UINT vk : keys) ctltest::Key(vk, false);
}
inline void KeysWith(UINT modifier, std::initializer_list<UINT> keys) {
    kwplat::WinInjectKey(modifier, true, ctltest::g_time += 10);
    for (UINT vk : keys) ctltest::Key(vk, false);
    kwplat::WinInjectKey(modifier, false, ctltest::g_time += 10);
}

// Typing into whatever has the keyboard, as the user would.
inline void TypeKeys(const std::string& text) {
    HWND focus = GetFocus();
    for (unsigned char c : text) SendMessageA(focus, WM_CHAR, c, 1);
}

inline std::string ItemText(HWND dialog, int id) {
    char buf[1024] = {};
    GetDlgItemTextA(dialog, id, buf, sizeof buf);
    return buf;
}

inline std::vector<std::string> ListItems(HWND list) {
    std::vector<std::string> out;
    LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char buf[512] = {};
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}

}  // namespace cdtest
