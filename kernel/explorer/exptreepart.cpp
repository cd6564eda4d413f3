// The folder tree part: its control, layout, selection and expansion, folder renames, keys and
// the start of a folder drag. The model behind the items is exptree.cpp. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/explorer/explorerwnd.h"
#include "platform/text.h"

namespace {

// Drives the tree view control that shows the folders. ExpTree_Part is the one entry point: it
// creates the control, works out its place, tears it down and passes its notifications to
// TreeNotify, which hands selection changes to SelChanged and finished label edits to
// TreeEndLabelEdit. Width, visibility, current path and context item live in the shared
// ExplorerWnd. An item's entry is found through its parent's list and an index, so the code looks
// it up again after sending a message that might alter that list.
HTREEITEM Parent(HWND tree, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
}

// Serves a first call and a repeated one. An existing control only gets its visibility, image list
// and root listing brought up to date; otherwise the control is made with no size, which a later
// layout supplies.
void TreeCreate(ExplorerWnd* w, HWND tree) {
    const bool shown = w->tree.state & EXPSPLIT_SHOWN;
    if (tree) {
        ShowWindow(tree, shown ? SW_SHOW : SW_HIDE);
        SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(w->smallImages));
        if (!w->rootList) ExpTree_ResetRoot(w);
        ExpTree_ExpandNode(w, nullptr, FALSE);  // a new storage's root; nothing when listed
        return;
    }
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_EDITLABELS;
    if (shown) style |= WS_VISIBLE;
    _EXPMSG m{};
    m.code = EXPMSG_QUERY_TREELINES;
    const bool lines = SUCCEEDED(ExpWnd_Send(w, &m)) && m.value;
    // Root lines are left out only when the top bar flag is set and the query fails or answers 0.
    if (!(w->flags & EXPF_TOPBAR) || lines) style |= TVS_LINESATROOT;
    tree = CreateWindowExA(0, WC_TREEVIEWA, "", style, 0, 0, 0, 0, w->hwnd,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(EXPPART_TREE)), w->module, nullptr);
    // Stored before the root is reset and expanded, because those calls receive only w and not the
    // new handle.
    w->parts[EXPPART_TREE] = tree;
    if (!tree) return;
    SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(w->smallImages));
    ExpTree_ResetRoot(w);
    ExpTree_ExpandNode(w, nullptr, FALSE);
}

// Fills r with x, y, width and height and answers nonzero when the control is not there yet; it
// moves nothing itself. A narrow window squeezes the tree and keeps the wanted width in
// remembered, where -1 means none. Suppose frame 4 and kExpMinPane 40: at position 200 and client
// width 220, 220 < 244, so 200 is remembered and the width becomes 176. At client width 260 there
// is room for 216, so 200 returns and remembered goes back to -1.
LRESULT TreeLayout(ExplorerWnd* w, HWND tree, int* r, LPARAM size) {
    // A hidden tree leaves r, position and edge untouched.
    if (!(w->tree.state & EXPSPLIT_SHOWN)) return 0;
    const int cw = LOWORD(size), ch = HIWORD(size);
    const int frame = ExpWnd_FrameWidth();
    int width = w->tree.position;
    const int room = std::max(cw - frame - kExpMinPane, 0);
    if (w->tree.remembered >= 0) {
        // While a width is remembered, a client width of 0 takes it back instead of squeezing the
        // tree to nothing.
        if (cw == 0 || room >= w->tree.remembered) {
            width = w->tree.remembered;
            w->tree.remembered = -1;
        } else {
            width = room;
        }
    } else if (cw < width + frame + kExpMinPane) {
        w->tree.remembered = width;
        width = room;
    }
    width = std::max(width, 0);
    w->tree.position = width;
    w->tree.edge = width + frame;
    r[0] = 0;
    r[1] = w->topHeight;
    r[2] = width;
    r[3] = ch - w->topHeight;
    RECT rc{};
    GetWindowRect(tree, &rc);
    // The window rectangle comes in screen coordinates and must be in the parent's client
    // coordinates before it can be compared with r.
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    return rc.left != r[0] || rc.top != r[1] || rc.right - rc.left != r[2] || rc.bottom - rc.top != r[3];
}

// Lists the selected folder first, because the current path and the location display may follow
// only when that worked. The notification and the toolbar update happen in either case.
void SelChanged(ExplorerWnd* w, HWND tree, HTREEITEM item) {
    if (!item) return;
    SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    const bool listed = ExpTree_ExpandNode(w, item, TRUE) != nullptr;
    if (listed) ExpTree_GetItemPath(tree, item, w->locationPath, sizeof w->locationPath);
    if (listed && (w->flags & EXPF_TOPBAR)) ExpLocation_ShowFolder(w, item);
    SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
    // Changes made while redraw was off were not painted, so the whole control is repainted.
    InvalidateRect(tree, nullptr, TRUE);
    // Fetched after the expansion, so the notification carries the node as the expansion left it,
    // or null without an entry.
    ExpItem* e = ExpTree_GetItemEntry(tree, item);
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(e ? e->node : nullptr);
    ExpWnd_Notify(w, tree, EXPN_FOLDER, &n);
    ExpToolbar_UpdateButtons(w);
}

// Asks for the folder rename through messages and answers TRUE only when it succeeded; the tree
// view then keeps the typed text, while FALSE brings the old label back. Both tree paths are built
// first, then turned into real paths, and only then is the rename sent.
LRESULT TreeEndLabelEdit(ExplorerWnd* w, HWND tree, const NMTVDISPINFOA* di) {
    // A null text means that the edit was cancelled.
    if (!di->item.pszText) return FALSE;
    HTREEITEM item = di->item.hItem;
    tKWLIST* parentList = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parentList);
    ExpItem* e = ExpItem_At(parentList, index);
    if (!e) return FALSE;
    char folder[520] = {}, oldName[260], oldPath[520], newPath[520];
    HTREEITEM parent = Parent(tree, item);
    if (parent && ExpTree_GetItemPath(tree, parent, folder, sizeof folder) < 0) return FALSE;
    ExpItem_GetNameField(e, oldName, sizeof oldName);
    // At the top level folder is empty and the path is the bare name; below it, folder "Kits" and
    // name "Bass" give "Kits\Bass".
    const int a = folder[0] ? std::snprintf(oldPath, sizeof oldPath, "%s\\%s", folder, oldName)
                            : std::snprintf(oldPath, sizeof oldPath, "%s", oldName);
    const int b = folder[0] ? std::snprintf(newPath, sizeof newPath, "%s\\%s", folder, di->item.pszText)
                            : std::snprintf(newPath, sizeof newPath, "%s", di->item.pszText);
    // snprintf returns the length it needed, so 520 or more means the path was cut and must not be
    // used.
    if (a >= int(sizeof oldPath) || b >= int(sizeof newPath)) return FALSE;
    // An unchanged name ends here without a message. The comparison is case-sensitive, so a change
    // of case alone still goes on.
    if (std::strcmp(oldPath, newPath) == 0) return FALSE;
    if (std::strpbrk(di->item.pszText, "\\*")) return FALSE;  // would break tree paths
    char realOld[520] = {}, realNew[520] = {};
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.list = parentList;
    m.index = index;
    m.text = oldPath;
    m.buffer = realOld;
    ExpWnd_Send(w, &m);
    // The second query still names the old entry by list and index; only the text and the target
    // buffer change.
    m.text = newPath;
    m.buffer = realNew;
    ExpWnd_Send(w, &m);
    // Ends both strings whatever the handler wrote into the buffers.
    realOld[sizeof realOld - 1] = realNew[sizeof realNew - 1] = 0;
    m = _EXPMSG{};
    m.code = EXPMSG_RENAME;
    m.list = parentList;
    m.index = index;
    m.text = realOld;
    m.buffer = realNew;
    // Only S_OK counts; another success code such as S_FALSE also refuses the new label.
    if (ExpWnd_Send(w, &m) != S_OK) return FALSE;
    // The handler may have changed the list or already renamed the entry, so it is fetched again
    // and renamed here only if its name still differs.
    e = ExpItem_At(parentList, index);
    if (e) {
        char now[260];
        ExpItem_GetNameField(e, now, sizeof now);
        if (std::strcmp(now, di->item.pszText) != 0) ExpItem_Rename(parentList, index, di->item.pszText);
    }
    if (w->flags & EXPF_TOPBAR) {
        ExpTree_SetItemText(tree, item, di->item.pszText);
        // The current path and the location display follow only when the renamed item is the
        // selected one.
        if (item == reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0))) {
            ExpTree_GetItemPath(tree, item, w->locationPath, sizeof w->locationPath);
            ExpLocation_ShowFolder(w, item);
        }
    }
    return TRUE;
}

// The meaning of the result depends on the code: TRUE forbids an edit at its start but accepts it
// at its end, and for keys 1 means handled. Cases that break out go on to the default window
// procedure.
LRESULT TreeNotify(ExplorerWnd* w, HWND tree, LPARAM lParam) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    switch (h->code) {
        case TVN_SELCHANGEDA:
            SelChanged(w, tree, reinterpret_cast<const NMTREEVIEWA*>(lParam)->itemNew.hItem);
            return 0;
        case TVN_ITEMEXPANDEDA: {
            const auto* nm = reinterpret_cast<const NMTREEVIEWA*>(lParam);
            // Collapsing needs no work; opening lists the folder, with FALSE where a selection
            // passes TRUE.
            if (nm->action & TVE_EXPAND) {
                SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
                ExpTree_ExpandNode(w, nm->itemNew.hItem, FALSE);
                SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
            }
            return 0;
        }
        case TVN_GETDISPINFOA: {
            auto* di = reinterpret_cast<NMTVDISPINFOA*>(lParam);
            tKWLIST* parentList = nullptr;
            const LONG index = ExpTree_GetItemIndex(tree, di->item.hItem, &parentList);
            ExpItem* e = ExpItem_At(parentList, index);
            if (!e) return 0;
            // -1 marks an image not known yet. The owner is asked by message to fill it in, and
            // the entry is looked up again afterwards because the list may have changed.
            if (e->image == -1 || e->selectedImage == -1) {
                char path[520] = {};
                ExpTree_GetItemPath(tree, di->item.hItem, path, sizeof path);
                _EXPMSG m{};
                m.code = EXPMSG_GETICONS;
                m.list = parentList;
                m.index = index;
                m.buffer = path;
                ExpWnd_Send(w, &m);
                e = ExpItem_At(parentList, index);
            }
            if (e) {
                di->item.iImage = e->image;
                di->item.iSelectedImage = e->selectedImage;
                // Makes the tree view store the images, so it does not ask for this item again.
                di->item.mask |= TVIF_DI_SETITEM;
            }
            return 0;
        }
        case TVN_BEGINLABELEDITA: {
            const auto* di = reinterpret_cast<const NMTVDISPINFOA*>(lParam);
            ExpItem* e = ExpTree_GetItemEntry(tree, di->item.hItem);
            if (!e || (e->flags & (EXPITEM_NODELETE | EXPITEM_NORENAME))) return TRUE;
            ExpPreview_Stop(w, FALSE);
            return FALSE;
        }
        case TVN_ENDLABELEDITA:
            return TreeEndLabelEdit(w, tree, reinterpret_cast<const NMTVDISPINFOA*>(lParam));
        case TVN_BEGINDRAGA:
        case TVN_BEGINRDRAGA:
            ExpDrag_BeginTree(w, reinterpret_cast<const NMTREEVIEWA*>(lParam), h->code == TVN_BEGINRDRAGA);
            return 0;
        case TVN_KEYDOWN: {
            const auto* k = reinterpret_cast<const NMTVKEYDOWN*>(lParam);
            auto* sel = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
            switch (k->wVKey) {
                case VK_F2:
                    if (sel) SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(sel));
                    return 1;
                case VK_F5:
                    ExpTree_RefreshAll(w);
                    return 1;
                case VK_DELETE:
                    if (sel) ExpTree_DeleteItem(w, sel);
                    return 1;
                case VK_APPS: {
                    RECT rc{};
                    POINT pt{};
                    std::memcpy(&rc, &sel, sizeof sel);  // the item goes in at the rectangle's start
                    // TRUE asks for the rectangle of the text alone. Without a selection, or when
                    // the item is not visible, the menu opens at the control's top left corner
                    // instead.
                    if (sel && SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc))) {
                        pt = POINT{rc.left, rc.bottom};
                        ClientToScreen(tree, &pt);
                    } else {
                        GetWindowRect(tree, &rc);
                        pt = POINT{rc.left, rc.top};
                    }
                    ExpTree_NotifyContextMenu(w, pt, tree);
                    return 1;
                }
                case VK_SHIFT:
                case VK_CONTROL:
                    // The modifier keys matter only while mouseState is 2; the drag code is then
                    // told to look at them again.
                    if (w->mouseState == 2) ExpDrag_KeysChanged(w);
                    return 0;
                default:
                    return 0;
            }
        }
        case NM_RCLICK: {
            TVHITTESTINFO hit{};
            const DWORD pos = GetMessagePos();
            // The position is in screen coordinates, and the signed macros keep negative values
            // right on a monitor left of or above the main one. The hit test needs client
            // coordinates, the menu the screen ones, hence the copy.
            hit.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
            POINT screen = hit.pt;
            ScreenToClient(tree, &hit.pt);
            auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            if (!item) return 0;
            // Set only for the length of the call, so that the menu can act on the clicked item
            // even when another one is selected.
            w->contextItem = item;
            ExpTree_NotifyContextMenu(w, screen, tree);
            w->contextItem = nullptr;
            return 1;
        }
        case NM_SETFOCUS: {
            ExplorerNotify n{};
            ExpWnd_Notify(w, tree, EXPN_FOCUS, &n);
            ExpToolbar_UpdateButtons(w);
            break;
        }
        case NM_KILLFOCUS:
            w->lastFocus = EXPPART_TREE;
            break;
        default:
            break;
    }
    return DefWindowProcA(w->hwnd, WM_NOTIFY, h->idFrom, lParam);
}

}  // namespace

// For a layout wParam is the array of four ints to fill and lParam the packed client size. Without
// a control a layout answers 0.
LRESULT ExpTree_Part(ExplorerWnd* w, HWND tree, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            TreeCreate(w, tree);
            return 0;
        case EXPPART_DESTROY:
            if (tree) {
                // The nodes are freed while the items still exist, since the walk goes through the
                // tree. The root list is released separately, and the window goes last.
                ExpTree_WalkNodes(w->storage, tree, nullptr, ExpTree_FreeNode);
                SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
            }
            if (w->rootList) {
                ExpTree_FreeNode(w->storage, w->rootList);
                w->rootList = nullptr;
            }
            // It may point to one of the lists just freed.
            w->shownList = nullptr;
            if (tree) DestroyWindow(tree);
            w->parts[EXPPART_TREE] = nullptr;
            return 0;
        case EXPPART_LAYOUT:
            return tree ? TreeLayout(w, tree, reinterpret_cast<int*>(wParam), lParam) : 0;
        case WM_NOTIFY:
            return TreeNotify(w, tree, lParam);
        default:
            return 0;
    }
}
