// The kernel's tab control window class as far as the template frame uses it: a strip of
// text tabs replaced in one record, selection by index, and a click reported to the parent
// as a command. The full control set with its drawing options lives with the kernel's UI
// controls; this class is registered only when no such class exists yet. UI thread only.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/window.h"

#define KWTAB_CLASSNAME "KwKrn_TabControl_Class"

// lParam: a tKWTABRECORD; answers the number of tabs.
constexpr UINT KWTAB_SETTABS = 0x608;
// wParam: the index to select; answers the previous selection (-1 for none).
constexpr UINT KWTAB_SELECT = 0x602;
// Tabs the control holds at most.
constexpr DWORD KWTAB_CAPACITY = 16;

struct tKWTABENTRY {
    char text[32];
    DWORD id;     // sent in the high word of the command
    DWORD value;  // kept for the caller
};
static_assert(sizeof(tKWTABENTRY) == 40, "tab entry layout");

struct tKWTABRECORD {
    DWORD size;  // 8 + 40 per entry
    DWORD count;
    DWORD options;
    tKWTABENTRY entries[KWTAB_CAPACITY];
};

namespace kwfio {
// Registers the class unless a window class of that name is already registered.
bool RegisterTabControlClass();
}  // namespace kwfio
