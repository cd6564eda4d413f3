// The Plug-In Explorer pane (pane 9): the plug-in folders as the plug-in chooser keeps them (the
// built-in folders, the user's own, the chain packages) in a tree, each folder with its plug-ins,
// read again when the pane opens. UI thread.
#include <string>

#include "app/chrome/dock.h"
#include "app/fxchain/plugintree.h"
#include "app/shell/shellpanes.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace {

constexpr int kTreeId = 1001;

struct PlugInExplorerData {
    HWND tree;
};

PlugInExplorerData* DataOf(PaneRecord* pane) {
    return static_cast<PlugInExplorerData*>(Pane_Extra(pane));
}

// The node's children below `parent`, folders first as the tree keeps them; hidden ones left out.
void AddChildren(HWND tree, HTREEITEM parent, const PlugInTreeNode* node, int depth) {
    if (!node || depth > 32) return;  // the stored tree's nesting is capped; this is the guard
    for (const PlugInTreeNode* child : node->children) {
        if (child->info.flags & PIN_HIDDEN) continue;
        TVINSERTSTRUCTA insert{};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        std::string name = child->info.name;
        insert.item.pszText = name.data();
        HTREEITEM item =
            reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
        if (item) AddChildren(tree, item, child, depth + 1);
    }
}

void Fill(HWND tree) {
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    if (!root) return;
    AddChildren(tree, TVI_ROOT, root, 0);
    PlugInTree_Free(root);
    // The top folders open, so that the plug-ins show at once.
    for (HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))))
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
}

LRESULT PaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    PlugInExplorerData* d = DataOf(pane);
    switch (message) {
        case WM_CREATE:
            d->tree = CreateWindowExA(0, WC_TREEVIEWA, "",
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                          TVS_SHOWSELALWAYS,
                                      0, 0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTreeId)), nullptr,
                                      nullptr);
            if (d->tree) {
                SendMessageA(d->tree, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), FALSE);
                Fill(d->tree);
            }
            return 0;
        case WM_SIZE:
            if (d->tree) MoveWindow(d->tree, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (d->tree) SetFocus(d->tree);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

const PaneDescriptor kPlugInExplorer = {PaneProc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PaneRecord* PlugInExplorerPane_Show(FrameContext* c, BOOL toggle) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kPlugInExplorerPaneId]) {
        if (!toggle) return open;
        Dock_DestroyPane(open);
        return nullptr;
    }
    return Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kPlugInExplorer, "Plug-In Explorer", nullptr,
                           kPlugInExplorerPaneId, sizeof(PlugInExplorerData), 0);
}
