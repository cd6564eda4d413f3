// The explorer window's mouse tracking: its two splitters, its own drags of list items and tree
// folders (feedback, the parent's notifications, the drop), and drags that clients bring in
// from elsewhere. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/explorer/explorerwnd.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// Ids for KwGetUICursor. The second also serves as the cursor of a reorder drag.
constexpr int kSplitCursorV = 11, kSplitCursorH = 12;

// A drop target: an item of a node list with the tree path that names it.
struct Target {
    // The list and the index in it are what DropOn sends to ask for the target's real path.
    tKWLIST* list = nullptr;
    LONG index = -1;
    // Null means there is no target; Accepts refuses it.
    ExpItem* item = nullptr;
    char treePath[520] = {};
};

// The bar in client coordinates, from below the top area to the window's bottom.
RECT TreeBar(ExplorerWnd* w) {
    RECT rc{};
    GetClientRect(w->hwnd, &rc);
    return RECT{w->tree.position, w->topHeight, w->tree.position + ExpWnd_FrameWidth(), rc.bottom};
}

RECT RegionBar(ExplorerWnd* w) {
    RECT rc{};
    GetClientRect(w->hwnd, &rc);
    // The bar begins where the tree's bar ends, or at the window's left edge while the tree is
    // hidden, so the two bars do not compete for a point.
    const int left = (w->tree.state & EXPSPLIT_SHOWN) ? w->tree.edge : 0;
    return RECT{left, w->region.position, rc.right, w->region.position + ExpWnd_FrameWidth()};
}

// Gives 1 for the tree's bar, 2 for the region's and -1 for neither. These are the values
// hoverSplit holds, and a hidden splitter is never hit.
int HitSplit(ExplorerWnd* w, POINT pt) {
    RECT r = TreeBar(w);
    if ((w->tree.state & EXPSPLIT_SHOWN) && PtInRect(&r, pt)) return 1;
    r = RegionBar(w);
    if ((w->region.state & EXPSPLIT_SHOWN) && PtInRect(&r, pt)) return 2;
    return -1;
}

// Remembers the last id, so mouse moves that keep the same cursor do not set it again. Start
// clears cursorId to make the first call of a drag take effect.
void SetDragCursor(ExplorerWnd* w, int id) {
    if (id == w->cursorId) return;
    w->cursorId = id;
    if (HCURSOR c = KwGetUICursor(id)) SetCursor(c);
}

// Moves the grabbed splitter and lays the window out again. grabOffset is subtracted so that the
// bar stays under the pointer at the spot where it was taken.
void MoveSplit(ExplorerWnd* w, POINT pt) {
    RECT rc{};
    GetClientRect(w->hwnd, &rc);
    const int frame = ExpWnd_FrameWidth();
    if (w->hoverSplit == 1) {
        w->tree.remembered = -1;
        // The upper limit is raised to the lower one in a very narrow window, because std::clamp
        // needs limits that are in order.
        const int most = std::max<int>(rc.right - frame - kExpMinPane, kExpMinPane);
        w->tree.position = std::clamp<int>(pt.x - w->grabOffset, kExpMinPane, most);
        w->tree.edge = w->tree.position + frame;
    } else {
        w->region.remembered = -1;
        const int summary = (w->flags & EXPF_SUMMARYSHOWN) ? w->summaryHeight : 0;
        // With a top height of 40, no summary, a frame of 4 and a client bottom of 600, the bar
        // can go from 68 to 572. Both limits leave 24 pixels of pane, and the upper one is again
        // kept from falling below the lower.
        const int least = w->topHeight + summary + frame + 24;
        const int most = std::max<int>(rc.bottom - summary - frame - 24, least);
        w->region.position = std::clamp<int>(pt.y - w->grabOffset, least, most);
        w->region.edge = w->region.position + frame;
    }
    ExpWnd_Layout(w);
}

// The folder with the tree's caret, which is the one whose contents the list shows.
HTREEITEM DragSelectedFolder(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    return tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
}

// Fills the target from a tree item. False also covers an item whose path cannot be had, and in
// that case t->item may already be set, so callers go by the return value.
bool TreeTarget(ExplorerWnd* w, HTREEITEM item, Target* t) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree || !item) return false;
    t->index = ExpTree_GetItemIndex(tree, item, &t->list);
    t->item = ExpItem_At(t->list, t->index);
    return t->item && ExpTree_GetItemPath(tree, item, t->treePath, sizeof t->treePath) >= 0;
}

bool ListTarget(ExplorerWnd* w, int i, Target* t) {
    HWND list = w->parts[EXPPART_LIST];
    t->list = w->shownList;
    // The row's parameter is the index in shownList. The row number itself cannot be used for
    // that, as the view has an order of its own.
    t->index = ExpList_GetItemParam(list, i);
    t->item = ExpItem_At(t->list, t->index);
    if (!t->item) return false;
    char folder[520] = {}, name[260];
    ExpList_FolderPath(w, folder, sizeof folder);
    ExpItem_GetNameField(t->item, name, sizeof name);
    // snprintf returns the length the whole path needs, so 520 or more means it was cut off. Such
    // a row is refused, since a shortened path would name something else.
    return std::snprintf(t->treePath, sizeof t->treePath, "%s\\%s", folder, name) < int(sizeof t->treePath);
}

// Whether the target takes the dragged files, with the copy bit chosen; sets the drag bits.
bool Accepts(ExplorerWnd* w, tKWLIST* files, const Target& t) {
    if (!t.item || !files) {
        w->drag &= ~(EXPDRAG_ACCEPT | EXPDRAG_COPY);
        return false;
    }
    // Here the window's owner decides: it gets the address of w->drag and sets the accept and copy
    // bits itself. They are cleared first, so no answer counts as a refusal.
    if (w->flags & EXPF_DROPFEEDBACK) {
        w->drag &= ~(EXPDRAG_ACCEPT | EXPDRAG_COPY);
        _EXPMSG m{};
        m.code = EXPMSG_DROPEFFECT;
        m.list = files;
        m.index = reinterpret_cast<LONG_PTR>(t.item);
        m.value = reinterpret_cast<ULONG_PTR>(&w->drag);
        ExpWnd_Send(w, &m);
        return (w->drag & EXPDRAG_ACCEPT) != 0;
    }
    // Control asks for a copy, unless the window allows moves only. The storage is then asked with
    // a different code for a copy and for a move.
    const bool copy = (w->drag & EXPDRAG_CTRL) && !(w->flags & EXPF_MOVEONLY);
    _EXPMSG m{};
    m.code = copy ? EXPMSG_CANDROP : EXPMSG_CANDROPNOTSELF;
    m.list = files;
    m.index = reinterpret_cast<LONG_PTR>(t.item);
    bool accept;
    if (SUCCEEDED(ExpWnd_Send(w, &m))) {
        accept = m.value != 0;
    } else {
        // No answer from the storage: a move onto one of the dragged folders is refused.
        accept = true;
        if (!copy)
            for (LONG i = 0; i < files->nItems; ++i) {
                // Records without a node are passed over, so two missing nodes are not taken for
                // the same folder.
                const ExpFileRecord* r = ExpFileList_At(files, i);
                if (r && r->node && r->node == t.item->node) accept = false;
            }
    }
    w->drag = (w->drag & ~(EXPDRAG_ACCEPT | EXPDRAG_COPY)) | (accept ? EXPDRAG_ACCEPT : 0) | (copy ? EXPDRAG_COPY : 0);
    return accept;
}

// Reads the copy bit that Accepts writes, so Accepts has to run first for the same target.
int CursorFor(ExplorerWnd* w, bool accept) {
    if (!accept) return kExpCursorNoDrop;
    return (w->drag & EXPDRAG_COPY) ? kExpCursorCopy : kExpCursorMove;
}

void RemoveHighlight(ExplorerWnd* w) {
    if (HWND tree = w->parts[EXPPART_TREE]) SendMessageA(tree, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
    if (HWND list = w->parts[EXPPART_LIST]; list && w->dropList >= 0) {
        // A zero state under the drop highlight mask takes the highlight off and leaves selection
        // and focus alone.
        LVITEMA it{};
        it.stateMask = LVIS_DROPHILITED;
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(w->dropList), reinterpret_cast<LPARAM>(&it));
    }
    // Forgetting both places makes the next feedback call draw its highlight anew, even on the
    // same item.
    w->dropList = -1;
    w->dropTree = nullptr;
    w->drag &= ~EXPDRAG_HILITE;
}

// The target under a point of the list: a folder item that accepts (own drags: any item that
// accepts), else the shown folder.
bool ListPointTarget(ExplorerWnd* w, tKWLIST* files, POINT client, bool foldersOnly, Target* t, int* hitIndex) {
    HWND list = w->parts[EXPPART_LIST];
    LVHITTESTINFO hit{};
    hit.pt = client;
    // The hit row is tried first and returned only if Accepts agrees. In all other cases hitIndex
    // becomes -1 and the target is the shown folder.
    const int i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    *hitIndex = i;
    if (i >= 0 && ListTarget(w, i, t) && (!foldersOnly || (t->item->flags & EXPITEM_CONTAINER)) && Accepts(w, files, *t))
        return true;
    *t = Target{};
    *hitIndex = -1;
    // This return says only that the shown folder could be resolved, not that it takes the files.
    // Callers therefore ask Accepts once more.
    return TreeTarget(w, DragSelectedFolder(w), t);
}

int ListFeedback(ExplorerWnd* w, tKWLIST* files, POINT client, bool foldersOnly) {
    HWND list = w->parts[EXPPART_LIST];
    Target t;
    int i = -1;
    ListPointTarget(w, files, client, foldersOnly, &t, &i);
    // Highlights are touched only when the row changes: the old row loses its mark before the new
    // one gets it. Index -1 stands for the shown folder, which has no row to mark.
    if (i != w->dropList) {
        LVITEMA it{};
        it.stateMask = LVIS_DROPHILITED;
        if (w->dropList >= 0) SendMessageA(list, LVM_SETITEMSTATE, WPARAM(w->dropList), reinterpret_cast<LPARAM>(&it));
        it.state = LVIS_DROPHILITED;
        if (i >= 0) SendMessageA(list, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&it));
        w->dropList = i;
    }
    w->drag |= EXPDRAG_OVERLIST | EXPDRAG_HILITE;
    // Asked again for the final target, because the bits may still hold the answer for a row that
    // refused. An empty target gives the no-drop cursor.
    return CursorFor(w, Accepts(w, files, t));
}

int TreeFeedback(ExplorerWnd* w, tKWLIST* files, POINT client) {
    HWND tree = w->parts[EXPPART_TREE];
    TVHITTESTINFO hit{};
    hit.pt = client;
    auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // The tree is told only when the item changes. A null item, with the pointer beside all
    // folders, takes the highlight away.
    if (item != w->dropTree) {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(item));
        w->dropTree = item;
    }
    w->drag = (w->drag & ~EXPDRAG_OVERLIST) | EXPDRAG_HILITE;
    Target t;
    return CursorFor(w, TreeTarget(w, item, &t) && Accepts(w, files, t));
}

// Sends a drag step to the parent and returns its answer, whose meaning depends on the code. At
// the beginning zero means it takes no part; at a drop or cancel nonzero means it keeps the list,
// and zero that the list is destroyed here; outside the window the answer is the cursor id.
LRESULT NotifyDrag(ExplorerWnd* w, UINT code, POINT screen, tKWLIST* list) {
    ExplorerNotify n{};
    n.x = screen.x;
    n.y = screen.y;
    n.data = reinterpret_cast<ULONG_PTR>(list);
    n.storage = reinterpret_cast<ULONG_PTR>(w->storage);
    return ExpWnd_Notify(w, w->hwnd, code, &n);
}

// The image leaves the window and the drag ends before the list is destroyed. The null pointer
// afterwards turns ExplorerDrag_Enter, Leave and Move into calls that do nothing.
void EndImage(ExplorerWnd* w) {
    if (!w->dragImage) return;
    ImageList_DragLeave(w->hwnd);
    ImageList_EndDrag();
    ImageList_Destroy(w->dragImage);
    w->dragImage = nullptr;
}

// The insertion line of a reorder drag: two pixels across the list, inverted (drawn again to
// take it away), with the drag image hidden meanwhile.
void InvertReorderLine(ExplorerWnd* w, LONG y, POINT screen) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list) return;
    // The inversion has to act on the list's own pixels. With the image still on screen, its
    // pixels would be inverted too and leave traces when it moves.
    ExplorerDrag_Leave(w);
    RECT rc{};
    GetClientRect(list, &rc);
    if (HDC dc = GetDC(list)) {
        // For y = 100 this inverts rows 99 and 100, so the line straddles the edge between two
        // items.
        PatBlt(dc, 0, y - 1, rc.right, 2, DSTINVERT);
        ReleaseDC(list, dc);
    }
    ExplorerDrag_Enter(w, screen);
}

void RemoveReorderLine(ExplorerWnd* w, POINT screen) {
    // Inverting is its own undo, so it may run only when a line is really there; without this test
    // the call would draw one.
    if (!(w->drag & EXPDRAG_REORDERMARK)) return;
    w->drag &= ~EXPDRAG_REORDERMARK;
    InvertReorderLine(w, w->reorderLine, screen);
}

// The line goes at the top of the item at the cursor's height (hit-tested at x = 2); above the
// first item at its top, on no item at the last one's bottom.
void ShowReorderLine(ExplorerWnd* w, POINT client, POINT screen) {
    HWND list = w->parts[EXPPART_LIST];
    LVHITTESTINFO hit{};
    hit.pt = POINT{2, client.y};
    const int i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    LONG y = client.y < w->reorderTop ? w->reorderTop : w->reorderBottom;
    RECT item{};
    // A list view reads from the left field which part of the item is wanted, so it is set before
    // the message and overwritten by it.
    item.left = LVIR_BOUNDS;
    if (i >= 0 && SendMessageA(list, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&item))) y = item.top;
    // Staying within the same item leaves the line alone, which avoids flicker.
    if ((w->drag & EXPDRAG_REORDERMARK) && y == w->reorderLine) return;
    // The old line has to go before reorderLine changes, since it is erased at the position stored
    // there.
    RemoveReorderLine(w, screen);
    w->reorderLine = y;
    w->drag |= EXPDRAG_REORDERMARK;
    InvertReorderLine(w, y, screen);
}

// The drag image of several list items: each item's icon and label rectangles outlined, a line
// through the middle of its label, in one masked image over their bounding box. `origin`
// receives the box's upper-left corner in list coordinates.
HIMAGELIST MakeSelectionImage(HWND list, POINT* origin) {
    struct Rects {
        RECT icon, label;
    };
    std::vector<Rects> items;
    RECT box{};
    for (int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
         i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))) {
        Rects r{};
        r.icon.left = LVIR_ICON;
        r.label.left = LVIR_LABEL;
        SendMessageA(list, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r.icon));
        SendMessageA(list, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r.label));
        for (const RECT& part : {r.icon, r.label}) {
            // The first part becomes the box as it is, and later ones widen it. The rectangles
            // stay in list coordinates until they are drawn.
            if (IsRectEmpty(&box)) box = part;
            else UnionRect(&box, &box, &part);
        }
        items.push_back(r);
    }
    const int width = box.right - box.left, height = box.bottom - box.top;
    // Nothing selected or an empty box gives no image. Start accepts null and runs the drag with
    // the cursor alone.
    if (items.empty() || width <= 0 || height <= 0) return nullptr;
    HIMAGELIST images = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 1, 0);
    if (!images) return nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    HDC pictureDc = CreateCompatibleDC(screen), maskDc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldPicture = SelectObject(pictureDc, picture), oldMask = SelectObject(maskDc, mask);
    PatBlt(pictureDc, 0, 0, width, height, BLACKNESS);
    // In the mask white is transparent and black is opaque. It starts all white, so only what is
    // drawn below will show.
    PatBlt(maskDc, 0, 0, width, height, WHITENESS);
    HPEN ink = CreatePen(PS_SOLID, 1, RGB(0x40, 0x40, 0x40));
    HPEN opaque = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    // The same shapes go into both bitmaps, dark grey in the picture and black in the mask, so
    // that exactly the strokes are opaque.
    for (HDC dc : {pictureDc, maskDc}) {
        HGDIOBJ oldPen = SelectObject(dc, dc == pictureDc ? ink : opaque);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        for (const Rects& r : items) {
            for (const RECT& part : {r.icon, r.label})
                Rectangle(dc, part.left - box.left, part.top - box.top, part.right - box.left, part.bottom - box.top);
            // Half way down the label, moved into the image: a label from 10 to 30 in a box that
            // starts at 4 gives 16.
            const int mid = (r.label.top + r.label.bottom) / 2 - box.top;
            MoveToEx(dc, r.label.left - box.left + 2, mid, nullptr);
            LineTo(dc, r.label.right - box.left - 2, mid);
        }
        // The stock brush and the old pen go back in before the pens are deleted, because GDI
        // objects must not be deleted while selected into a device context.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
    }
    DeleteObject(ink);
    DeleteObject(opaque);
    // Both bitmaps have to be out of their device contexts before the image list can take them.
    SelectObject(pictureDc, oldPicture);
    SelectObject(maskDc, oldMask);
    DeleteDC(pictureDc);
    DeleteDC(maskDc);
    ImageList_Add(images, picture, mask);
    // ImageList_Add copies the pictures, so the bitmaps are still owned here and are freed even if
    // the call failed.
    DeleteObject(picture);
    DeleteObject(mask);
    *origin = POINT{box.left, box.top};
    return images;
}

// Ends what is visible of a drag: image, highlight, cursor and capture. The two file lists and
// w->drag stay for the caller, which still needs them for its notifications and the drop.
void FinishTracking(ExplorerWnd* w) {
    EndImage(w);
    RemoveHighlight(w);
    if (w->savedCursor) SetCursor(w->savedCursor);
    w->savedCursor = nullptr;
    // Has to come before ReleaseCapture, which sends WM_CAPTURECHANGED to this window. With the
    // state still at 2, ExpDrag_Mouse would take that message for a cancelled drag.
    w->mouseState = 0;
    if (GetCapture() == w->hwnd) ReleaseCapture();
}

void DestroyStorageList(ExplorerWnd* w) {
    if (w->storageDragList) KwList_Destroy(w->storageDragList);
    w->storageDragList = nullptr;
}

// Asks the storage for the target's real path, then sends it the operation with the files, the
// target's node and that path. A drop with the right button sends no operation. The tree is
// refreshed in each case.
void DropOn(ExplorerWnd* w, const Target& t, tKWLIST* files, bool right, DWORD code, ULONG_PTR option) {
    char real[520] = {};
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.list = t.list;
    m.index = t.index;
    m.text = t.treePath;
    m.buffer = real;
    ExpWnd_Send(w, &m);
    // Ends the text inside the buffer whatever the receiver wrote.
    real[sizeof real - 1] = 0;
    if (!right) {
        m = _EXPMSG{};
        m.code = code;
        m.list = files;
        m.value = reinterpret_cast<ULONG_PTR>(t.item->node);
        m.buffer = real;
        m.option = option;
        ExpWnd_Send(w, &m);
    }
    ExpTree_RefreshAll(w);
}

void Drop(ExplorerWnd* w, POINT screen) {
    // The line is erased while its mark, its position and the drag image are all still valid.
    RemoveReorderLine(w, screen);
    const bool right = w->drag & EXPDRAG_RIGHT;
    HWND under = WindowFromPoint(screen);
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    // A region drag has no target in this window, so both tests below fail and only the parent
    // hears of the drop.
    const bool region = w->drag & EXPDRAG_REGION;
    const bool overTree = !region && tree && under == tree;
    const bool overList = !region && list && under == list;
    // What lies under the cursor is read before the highlight goes.
    Target t;
    bool accepted = false;
    bool reorder = (w->drag & EXPDRAG_REORDER) && overList;
    int reorderFromEnd = 0;
    if (overTree) {
        TVHITTESTINFO hit{};
        hit.pt = screen;
        ScreenToClient(tree, &hit.pt);
        auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        accepted = TreeTarget(w, item, &t) && Accepts(w, w->storageDragList, t);
    } else if (overList && reorder) {
        LVHITTESTINFO hit{};
        hit.pt = screen;
        ScreenToClient(list, &hit.pt);
        // Tested at x = 2, as in ShowReorderLine, so the drop goes where the line was shown,
        // however far right the pointer is.
        hit.pt.x = 2;
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        int i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        RECT first{};
        first.left = LVIR_BOUNDS;
        // Above the first item counts as on it, matching the line drawn at its top.
        if (i < 0 && count > 0 && SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)) &&
            hit.pt.y < first.top)
            i = 0;
        // The place is counted from the end: with 10 items, a drop on row 3 gives 7, above the
        // first row 10, and below the last row 0.
        reorderFromEnd = i >= 0 ? count - i : 0;
    } else if (overList) {
        POINT client = screen;
        ScreenToClient(list, &client);
        int i = -1;
        LVHITTESTINFO hit{};
        hit.pt = client;
        i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (i >= 0 && ListTarget(w, i, &t) && Accepts(w, w->storageDragList, t)) {
            accepted = true;
        } else if (w->drag & EXPDRAG_COPY) {
            // When no row takes the files, only a copy goes to the shown folder. A move there is
            // left without a target, and nothing is sent to the storage.
            t = Target{};
            accepted = TreeTarget(w, DragSelectedFolder(w), &t) && Accepts(w, w->storageDragList, t);
        }
    }
    // Kept here, like the target, because the parent's code runs in the notification before the
    // operation is sent.
    const DWORD copy = w->drag & EXPDRAG_COPY;
    // The drag is over for the mouse before the parent is told, so a menu or dialog it opens can
    // take the capture without causing a cancel.
    FinishTracking(w);
    if (w->parentDragList) {
        // A zero answer leaves the list with this window, which destroys it; otherwise the parent
        // has taken it. The pointer is cleared in both cases.
        if (!NotifyDrag(w, right ? EXPN_RDRAGDROP : EXPN_DRAGDROP, screen, w->parentDragList))
            KwList_Destroy(w->parentDragList);
        w->parentDragList = nullptr;
    }
    if (reorder) {
        _EXPMSG m{};
        m.code = EXPMSG_DRAGOVERLIST;
        m.list = w->storageDragList;
        m.index = reorderFromEnd;
        // The tree is refreshed only if the storage reports, through a nonzero value, that the
        // order has changed.
        if (SUCCEEDED(ExpWnd_Send(w, &m)) && m.value) ExpTree_RefreshAll(w);
    } else if (accepted) {
        DropOn(w, t, w->storageDragList, right, copy ? EXPMSG_DROPCOPY : EXPMSG_DROPMOVE, 0);
    }
    // Last of all, because the reorder message and DropOn both read this list.
    DestroyStorageList(w);
    w->drag = 0;
}

void DragMove(ExplorerWnd* w, POINT screen) {
    HWND under = WindowFromPoint(screen);
    // Child windows count as inside, so moving over the tree or the list does not look like
    // leaving.
    const bool inside = under && (under == w->hwnd || IsChild(w->hwnd, under));
    int cursor;
    // Region drags take the other branch even over this window, so their cursor comes from the
    // parent all the way.
    if (inside && !(w->drag & EXPDRAG_REGION)) {
        ExplorerDrag_Move(w, screen);
        HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
        POINT client = screen;
        if (list && under == list) {
            ScreenToClient(list, &client);
            // A reorder drag shows the insertion line in place of a highlighted target, and no
            // target is asked for.
            if (w->drag & EXPDRAG_REORDER) {
                ShowReorderLine(w, client, screen);
                cursor = kSplitCursorH;
            } else {
                cursor = ListFeedback(w, w->storageDragList, client, false);
            }
        } else if (tree && under == tree) {
            RemoveReorderLine(w, screen);
            ScreenToClient(tree, &client);
            cursor = TreeFeedback(w, w->storageDragList, client);
        } else {
            RemoveReorderLine(w, screen);
            RemoveHighlight(w);
            cursor = kExpCursorNoDrop;
        }
        // EXPDRAG_INSIDE holds the side of the previous move, so the parent hears of a crossing
        // once and not with every move.
        if (!(w->drag & EXPDRAG_INSIDE) && w->parentDragList) NotifyDrag(w, EXPN_DRAGBACK, screen, w->parentDragList);
        w->drag |= EXPDRAG_INSIDE;
    } else {
        RemoveReorderLine(w, screen);
        ExplorerDrag_Move(w, screen);
        if ((w->drag & EXPDRAG_INSIDE) && w->parentDragList) NotifyDrag(w, EXPN_DRAGLEFT, screen, w->parentDragList);
        w->drag &= ~EXPDRAG_INSIDE;
        RemoveHighlight(w);
        // Outside, the parent chooses the cursor; when it takes no part, nothing there can accept
        // the files.
        cursor = w->parentDragList
                     ? int(NotifyDrag(w, (w->drag & EXPDRAG_RIGHT) ? EXPN_RDRAGOUTSIDE : EXPN_DRAGOUTSIDE, screen,
                                      w->parentDragList))
                     : kExpCursorNoDrop;
    }
    SetDragCursor(w, cursor);
}

// The drag starts: the parent is asked to take part, the mouse captured.
void Start(ExplorerWnd* w, tKWLIST* parentList, tKWLIST* storageList, POINT screen, bool right, HIMAGELIST image,
           POINT hot, int cursor) {
    // Only the reorder bit survives from the preparation. Accept and copy are worked out again
    // with the next feedback, and the key bits are read anew a few lines below.
    w->drag = (w->drag & EXPDRAG_REORDER) | (right ? EXPDRAG_RIGHT : 0) | EXPDRAG_INSIDE;
    w->parentDragList = parentList;
    w->storageDragList = storageList;
    // Without the parent's interest its list is destroyed at once, and the null pointer keeps all
    // later notifications from being sent.
    if (!NotifyDrag(w, right ? EXPN_RDRAGBEGIN : EXPN_DRAGBEGIN, screen, parentList)) {
        KwList_Destroy(parentList);
        w->parentDragList = nullptr;
    }
    ExpWnd_UpdateKeyState(w);
    w->mouseState = 2;
    w->savedCursor = GetCursor();
    // Zero is none of the ids in use here, so the first SetDragCursor is not skipped as unchanged.
    w->cursorId = 0;
    w->dragImage = image;
    if (image) {
        // The hot spot is counted from the image's upper-left corner. ExplorerDrag_Enter then
        // shows the image at the pointer.
        ImageList_BeginDrag(image, 0, hot.x, hot.y);
        ExplorerDrag_Enter(w, screen);
    }
    SetCapture(w->hwnd);
    if (cursor) SetDragCursor(w, cursor);
}

}  // namespace

// Starts a drag of regions. With TRUE the list has passed to this window until the drop or cancel;
// with FALSE it is untouched and remains the caller's.
BOOL ExpDrag_BeginRegions(ExplorerWnd* w, tKWLIST* files, POINT, BOOL right, int cursor) {
    if (w->mouseState == 2 || !files) return FALSE;
    // The parent took the regions already (it answered the cursor): no picture, no storage list.
    w->drag = EXPDRAG_REGION | (right ? EXPDRAG_RIGHT : 0) | EXPDRAG_INSIDE;
    w->parentDragList = files;
    w->storageDragList = nullptr;
    ExpWnd_UpdateKeyState(w);
    w->mouseState = 2;
    w->savedCursor = GetCursor();
    w->cursorId = 0;
    w->dragImage = nullptr;
    SetCapture(w->hwnd);
    SetDragCursor(w, cursor);
    return TRUE;
}

void ExplorerDrag_Enter(ExplorerWnd* w, POINT screen) {
    if (!w->dragImage) return;
    RECT rc{};
    GetWindowRect(w->hwnd, &rc);
    // ImageList_DragEnter counts from the corner of the whole window, borders included, and not
    // from the client area. With the window at 200, 100 the screen point 250, 130 becomes 50, 30.
    ImageList_DragEnter(w->hwnd, screen.x - rc.left, screen.y - rc.top);
}

void ExplorerDrag_Leave(ExplorerWnd* w) {
    if (w->dragImage) ImageList_DragLeave(w->hwnd);
}

void ExplorerDrag_Move(ExplorerWnd* w, POINT screen) {
    if (!w->dragImage) return;
    RECT rc{};
    GetWindowRect(w->hwnd, &rc);
    ImageList_DragMove(screen.x - rc.left, screen.y - rc.top);
}

// Prepares a drag of the selected rows. It fills two lists with the same files, one for the parent
// and one for the storage, because the parent may keep or lose its list while the other is needed
// until the drop.
void ExpDrag_BeginList(ExplorerWnd* w, const NMLISTVIEW* nm, BOOL right) {
    HWND list = w->parts[EXPPART_LIST];
    ExpPreview_Stop(w, FALSE);
    tKWLIST* parentList = nullptr;
    tKWLIST* storageList = nullptr;
    if (FAILED(ExpFileList_Create(&parentList)) || FAILED(ExpFileList_Create(&storageList))) {
        if (parentList) KwList_Destroy(parentList);
        return;
    }
    // Cleared here and not further down: the reorder bit tested later has to come from the calls
    // made after this line, and a later reset would lose it.
    w->drag = 0;
    ExpList_GetSelection(w, parentList, TRUE);
    ExpList_GetSelection(w, storageList, TRUE);
    if (!storageList->nItems) {
        KwList_Destroy(parentList);
        KwList_Destroy(storageList);
        return;
    }
    POINT screen = nm->ptAction;
    ClientToScreen(list, &screen);
    POINT hotspot{};
    // One file gets the list view's own drag image; several get the outlines from
    // MakeSelectionImage. Both fill hotspot with the image's corner in list coordinates.
    const bool several = storageList->nItems > 1;
    HIMAGELIST image = several ? MakeSelectionImage(list, &hotspot)
                               : reinterpret_cast<HIMAGELIST>(SendMessageA(
                                     list, LVM_CREATEDRAGIMAGE, WPARAM(nm->iItem), reinterpret_cast<LPARAM>(&hotspot)));
    RECT icon{}, label{};
    icon.left = LVIR_ICON;
    label.left = LVIR_LABEL;
    SendMessageA(list, LVM_GETITEMRECT, WPARAM(nm->iItem), reinterpret_cast<LPARAM>(&icon));
    SendMessageA(list, LVM_GETITEMRECT, WPARAM(nm->iItem), reinterpret_cast<LPARAM>(&label));
    RECT both{};
    UnionRect(&both, &icon, &label);
    // For an item from 40 to 60 this gives 50 when several are dragged and 60 for a single one.
    const LONG bottom = several ? both.bottom - (both.bottom - both.top) / 2 : both.bottom;
    // Subtracting the image's corner turns list coordinates into image coordinates. With the
    // icon's right edge at 36, the pointer at 20 and the corner at 4, the horizontal hot spot is
    // 32.
    POINT hot{std::max<LONG>(icon.right, nm->ptAction.x) - hotspot.x, bottom - hotspot.y};
    int cursor = kSplitCursorH;
    if (w->drag & EXPDRAG_REORDER) {
        // The insertion line's bounds: the first item's top, the last item's bottom.
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        RECT first{}, last{};
        first.left = last.left = LVIR_BOUNDS;
        SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
        // An empty list would give row -1, so row 0 is asked for instead.
        SendMessageA(list, LVM_GETITEMRECT, WPARAM(std::max(count - 1, 0)), reinterpret_cast<LPARAM>(&last));
        w->reorderTop = first.top;
        w->reorderBottom = last.bottom;
    } else {
        w->drag |= EXPDRAG_OVERLIST;
        ExpWnd_UpdateKeyState(w);
        // The first feedback comes before Start, so the list is passed directly;
        // w->storageDragList is not set yet. The cursor found here is shown once the drag has
        // begun.
        cursor = ListFeedback(w, storageList, nm->ptAction, false);
    }
    Start(w, parentList, storageList, screen, right, image, hot, cursor);
}

// Prepares a drag of one folder, with the same record in the parent's and the storage's list. If
// the folder cannot be resolved, or a list cannot be made, no drag starts.
void ExpDrag_BeginTree(ExplorerWnd* w, const NMTREEVIEWA* nm, BOOL right) {
    HWND tree = w->parts[EXPPART_TREE];
    HTREEITEM item = nm->itemNew.hItem;
    Target t;
    if (!TreeTarget(w, item, &t)) return;
    tKWLIST* parentList = nullptr;
    tKWLIST* storageList = nullptr;
    if (FAILED(ExpFileList_Create(&parentList)) || FAILED(ExpFileList_Create(&storageList))) {
        if (parentList) KwList_Destroy(parentList);
        return;
    }
    ExpFileRecord r;
    ExpWnd_MakeFileRecord(w, t.list, t.index, t.treePath, &r);
    KwList_InsertList(parentList, -1, &r, 1);
    KwList_InsertList(storageList, -1, &r, 1);
    w->drag = 0;
    ExpWnd_UpdateKeyState(w);
    // At the start the folder lies under the pointer, so it is asked about as its own target.
    // Without an answer from the storage, a move is refused and the no-drop cursor appears.
    const int cursor = CursorFor(w, Accepts(w, storageList, t));
    POINT screen = nm->ptDrag;
    ClientToScreen(tree, &screen);
    HIMAGELIST image =
        reinterpret_cast<HIMAGELIST>(SendMessageA(tree, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(item)));
    const int height = int(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0));
    // The pointer holds the image at its left edge, half way down a row: 9 for a height of 18.
    Start(w, parentList, storageList, screen, right, image, POINT{0, height / 2}, cursor);
}

// Gives up a drag without a drop. It mirrors the end of Drop: the line, the image and the capture
// go first, then the parent is told and may keep its list, and the storage's list is destroyed.
void ExpDrag_Cancel(ExplorerWnd* w) {
    if (w->mouseState != 2) return;
    POINT at{};
    GetCursorPos(&at);
    RemoveReorderLine(w, at);
    const bool right = w->drag & EXPDRAG_RIGHT;
    FinishTracking(w);
    if (w->parentDragList) {
        POINT pt{};
        GetCursorPos(&pt);
        if (!NotifyDrag(w, right ? EXPN_RDRAGCANCEL : EXPN_DRAGCANCEL, pt, w->parentDragList))
            KwList_Destroy(w->parentDragList);
        w->parentDragList = nullptr;
    }
    DestroyStorageList(w);
    w->drag = 0;
}

void ExpDrag_KeysChanged(ExplorerWnd* w) {
    // Runs only if the key state has really changed. The drag is then treated as moved to where it
    // already is, which renews target and cursor.
    if (w->mouseState != 2 || !ExpWnd_UpdateKeyState(w)) return;
    POINT pt{};
    GetCursorPos(&pt);
    w->dropTree = nullptr;
    DragMove(w, pt);
}

// mouseState steers it all: 0 is idle, 1 moves a splitter, 2 is a file drag. TRUE means the
// message is dealt with and *result is its answer; FALSE leaves it to the caller.
BOOL ExpDrag_Mouse(ExplorerWnd* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    *result = 0;
    switch (message) {
        case WM_MOUSEMOVE:
            if (w->mouseState == 1) {
                MoveSplit(w, pt);
                return TRUE;
            }
            if (w->mouseState == 2) {
                ClientToScreen(w->hwnd, &pt);
                DragMove(w, pt);
                return TRUE;
            }
            // The bars are searched only while none is remembered. WM_SETCURSOR forgets the
            // remembered one when the pointer has left it.
            if (w->hoverSplit < 0) {
                w->hoverSplit = HitSplit(w, pt);
                if (w->hoverSplit > 0) SetCursor(KwGetUICursor(w->hoverSplit == 1 ? kSplitCursorV : kSplitCursorH));
            }
            return FALSE;
        case WM_SETCURSOR:
            if (w->mouseState == 0 && w->hoverSplit > 0) {
                POINT cursor{};
                GetCursorPos(&cursor);
                ScreenToClient(w->hwnd, &cursor);
                // Claiming the message keeps the default handling from putting the class cursor
                // back over the bar.
                if (HitSplit(w, cursor) == w->hoverSplit) {
                    SetCursor(KwGetUICursor(w->hoverSplit == 1 ? kSplitCursorV : kSplitCursorH));
                    *result = TRUE;
                    return TRUE;
                }
                w->hoverSplit = -1;
            }
            // The drag sets its own cursor, so no other handling may change it.
            if (w->mouseState == 2) {
                *result = TRUE;
                return TRUE;
            }
            return FALSE;
        case WM_LBUTTONDOWN: {
            const int split = HitSplit(w, pt);
            if (w->mouseState != 0 || split < 0) return FALSE;
            w->hoverSplit = split;
            w->mouseState = 1;
            // With the bar at 200 and the press at 203 the offset is 3, which MoveSplit takes off
            // each later position.
            w->grabOffset = split == 1 ? pt.x - TreeBar(w).left : pt.y - RegionBar(w).top;
            SetCapture(w->hwnd);
            return TRUE;
        }
        case WM_LBUTTONUP:
            if (w->mouseState == 1) {
                // Set to idle before the release, so that the capture message it causes finds
                // nothing to end.
                w->mouseState = 0;
                if (GetCapture() == w->hwnd) ReleaseCapture();
                return TRUE;
            }
            // Only the button that began the drag can drop. Releasing the left one during a
            // right-button drag is swallowed by the return below.
            if (w->mouseState == 2 && !(w->drag & EXPDRAG_RIGHT)) {
                ClientToScreen(w->hwnd, &pt);
                Drop(w, pt);
                return TRUE;
            }
            return w->mouseState == 2;
        case WM_RBUTTONDOWN:
            if (w->mouseState != 2) return FALSE;
            // A right press during a drag is passed to the parent and otherwise swallowed, so it
            // has no other effect in the window.
            if (w->parentDragList) {
                ClientToScreen(w->hwnd, &pt);
                NotifyDrag(w, EXPN_DRAGRBUTTON, pt, w->parentDragList);
            }
            return TRUE;
        case WM_RBUTTONUP:
            if (w->mouseState == 2 && (w->drag & EXPDRAG_RIGHT)) {
                ClientToScreen(w->hwnd, &pt);
                Drop(w, pt);
                return TRUE;
            }
            return w->mouseState == 2;
        case WM_CANCELMODE:
        case WM_CAPTURECHANGED:
            // Drop and Cancel set the state to 0 before they release the capture, so a 2 here
            // means that something else took the capture or asked for an end.
            if (w->mouseState == 2) ExpDrag_Cancel(w);
            if (w->mouseState == 1) w->mouseState = 0;
            return FALSE;
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (w->mouseState == 2 && wParam == VK_CONTROL) {
                const bool down = message == WM_KEYDOWN;
                // The bit is set from the message itself, then DragMove asks the target again, so
                // the cursor changes between copy and move without a mouse move.
                w->drag = down ? (w->drag | EXPDRAG_CTRL) : (w->drag & ~EXPDRAG_CTRL);
                POINT cursor{};
                GetCursorPos(&cursor);
                w->dropTree = nullptr;
                DragMove(w, cursor);
                return TRUE;
            }
            if (w->mouseState == 2 && wParam == VK_ESCAPE) {
                ExpDrag_Cancel(w);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Feedback for a drag that a client carries; the capture and mouseState stay out of it. The point
// is in this window's client coordinates, and a null list ends the feedback. The cursor id is
// returned, and setting that cursor is up to the client.
LRESULT ExpDrag_ClientOver(ExplorerWnd* w, tKWLIST* files, POINT pt) {
    if (!files) {
        RemoveHighlight(w);
        w->drag &= ~(EXPDRAG_COPY | EXPDRAG_HILITE | EXPDRAG_ACCEPT);
        w->cursorId = kExpCursorNoDrop;
        return 0;
    }
    ExpWnd_UpdateKeyState(w);
    HWND child = ChildWindowFromPoint(w->hwnd, pt);
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    POINT client = pt;
    int cursor = kExpCursorNoDrop;
    if (list && child == list) {
        MapWindowPoints(w->hwnd, list, &client, 1);
        // Only folder rows count as targets here, unlike in the window's own drags; over anything
        // else the shown folder is the target.
        cursor = ListFeedback(w, files, client, true);
    } else if (tree && child == tree) {
        MapWindowPoints(w->hwnd, tree, &client, 1);
        cursor = TreeFeedback(w, files, client);
    } else {
        RemoveHighlight(w);
    }
    w->cursorId = cursor;
    return cursor;
}

// Finds the target again from the point rather than relying on the last feedback. The files are
// not destroyed here, and the result is 0 whether or not anything was dropped.
LRESULT ExpDrag_ClientDrop(ExplorerWnd* w, tKWLIST* files, POINT pt, BOOL menu) {
    RemoveHighlight(w);
    w->cursorId = kExpCursorNoDrop;
    if (!files) return 0;
    ExpWnd_UpdateKeyState(w);
    HWND child = ChildWindowFromPoint(w->hwnd, pt);
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    Target t;
    bool accepted = false;
    POINT client = pt;
    if (list && child == list) {
        MapWindowPoints(w->hwnd, list, &client, 1);
        int i = -1;
        // The second question is needed because ListPointTarget can return the shown folder
        // without having asked whether it accepts.
        accepted = ListPointTarget(w, files, client, true, &t, &i) && Accepts(w, files, t);
    } else if (tree && child == tree) {
        MapWindowPoints(w->hwnd, tree, &client, 1);
        TVHITTESTINFO hit{};
        hit.pt = client;
        auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        accepted = TreeTarget(w, item, &t) && Accepts(w, files, t);
    }
    if (!accepted) return 0;
    DWORD code = (w->drag & EXPDRAG_COPY) ? EXPMSG_DROPCOPY : EXPMSG_DROPMOVE;
    // With this style the parent decides on the operation after the target has accepted.
    if (GetWindowLongPtrA(w->hwnd, GWL_STYLE) & EXPS_FOLLOWLINKS) {
        POINT screen{};
        GetCursorPos(&screen);
        RECT rc{};
        GetWindowRect(w->hwnd, &rc);
        // A pointer outside the window is replaced by the window's upper-left corner, so the
        // position the parent receives lies within it.
        if (!PtInRect(&rc, screen)) screen = POINT{rc.left, rc.top};
        ExplorerNotify n{};
        n.x = screen.x;
        n.y = screen.y;
        ExpWnd_Notify(w, w->hwnd, EXPN_DROPOPERATION, &n);
        // The parent wrote the operation over the code; only a drop operation is carried out.
        code = n.hdr.code;
        if (code != EXPMSG_DROPCOPY && code != EXPMSG_DROPMOVE && code != EXPMSG_MAKESHORTCUTS) code = 0;
    }
    // With an operation the target receives the files, and menu travels along as option 1. A code
    // of 0 only refreshes the tree.
    if (code)
        DropOn(w, t, files, false, code, menu ? 1 : 0);
    else
        ExpTree_RefreshAll(w);
    return 0;
}
