// The owners of the panes opened by id (dock.h).
#include "app/chrome/dock.h"

namespace {

PaneOpenFunction g_owners[kPaneCount] = {};

}  // namespace

BOOL Dock_RegisterPane(int id, PaneOpenFunction open) {
    if (id < 0 || id >= kPaneCount) return FALSE;
    g_owners[id] = open;
    return TRUE;
}

PaneRecord* Dock_OpenPaneById(FrameContext* context, int id, BOOL toggle) {
    if (!context || id < 0 || id >= kPaneCount || !g_owners[id]) return nullptr;
    return g_owners[id](context, toggle);
}
