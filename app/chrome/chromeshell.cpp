// The chrome's table of the program around it (chromeshell.h).
#include "app/chrome/chromeshell.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Holds the pointer through which the chrome reaches the program. It starts at a table of
// stand-still answers, so Chrome_Shell has something to return before an install and after a reset
// with null. Chrome_InstallShell keeps the pointer and copies nothing, so an installed table must
// stay alive while it is in force.
const ChromeShell kAbsent = {
    [] { return HINSTANCE{}; },
    [] { return static_cast<tKWMETRIC*>(nullptr); },
    [] { return static_cast<tKWLANG*>(nullptr); },
    [] { return HWND{}; },
    [] { return static_cast<FrameContext*>(nullptr); },
    [] { return BOOL{FALSE}; },
    [] { return BOOL{TRUE}; },
    [] {},
    [](HWND) { return BOOL{FALSE}; },
    [](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return BOOL{FALSE}; },
    [](HWND) {},
    [](DWORD) {},
    // Without the program's loop, the system's wait and dispatch.
    [] { WaitMessage(); },
    [](MSG* message) {
        TranslateMessage(message);
        DispatchMessageA(message);
    },
    [](FrameContext*, BOOL) {},
    [] { return 0; },
    [] { return static_cast<const FramePaneHooks*>(nullptr); },
    [](const FramePaneHooks*) {},
    [] { return static_cast<const FramePaneHooks*>(nullptr); },
    [] { return 0; },
    [](UINT, const RECT*) {},
    [](char* out, int size) {
        // The buffer becomes an empty string although the answer is FALSE.
        if (out && size > 0) out[0] = 0;
        return BOOL{FALSE};
    },
};

const ChromeShell* g_shell = &kAbsent;

}  // namespace

void Chrome_InstallShell(const ChromeShell* shell) { g_shell = shell ? shell : &kAbsent; }
// The expression is null while the absent table is in force.
KW_INSTALL_TABLE("window chrome's calls into the program", g_shell == &kAbsent ? nullptr : g_shell);

const ChromeShell& Chrome_Shell() { return *g_shell; }
