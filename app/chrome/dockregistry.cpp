// The owners of the panes opened by id (dock.h).
#include "app/chrome/dock.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Indexed by pane id. An entry stays null until its pane registers, and a null entry makes
// Dock_OpenPaneById return null.
PaneOpenFunction g_owners[kPaneCount] = {};

}  // namespace

// A later registration for the same id replaces the earlier one, and a null function clears the
// entry.
BOOL Dock_RegisterPane(int id, PaneOpenFunction open) {
    if (id < 0 || id >= kPaneCount) return FALSE;
    g_owners[id] = open;
    return TRUE;
}
KW_INSTALL_PROBE("panes opened by id", [](const void** slots, int max) {
    for (int i = 0; i < kPaneCount && i < max; ++i) slots[i] = reinterpret_cast<const void*>(g_owners[i]);
    return int{kPaneCount};
}, KwInstallSlots({0}));  // id 0 names no pane

PaneRecord* Dock_OpenPaneById(FrameContext* context, int id, BOOL toggle) {
    if (!context || id < 0 || id >= kPaneCount || !g_owners[id]) return nullptr;
    return g_owners[id](context, toggle);
}
