// Fuzz target of the stored toolbar layouts: each input is one layout setting; every entry the
// reader accepts must address a row of the button table (checked by indexing a table of that
// size under the address sanitizer).
#include <cstdint>

#include "app/chrome/toolbars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static volatile int rows[kMainButtonCount];
    ToolbarLayoutEntry entries[kToolbarMaxEntries];
    const DWORD bytes = static_cast<DWORD>(size > kToolbarMaxEntries * 8 ? kToolbarMaxEntries * 8 : size);
    const int n = Toolbar_ParseLayout(data, bytes, entries, kToolbarMaxEntries);
    for (int i = 0; i < n; ++i) rows[entries[i].row] = rows[entries[i].row] + 1;
    return 0;
}
