// The explorer's tree model: the node list behind every tree item, listing a level through the
// storage, paths through the tree, refreshes, and the background navigation whose worker lists
// one level per wake-up. UI thread, except ExpEnum_Job, which runs on the worker and touches only
// the pending job's lists, path and result while the window is disabled.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/explorer/explorerwnd.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// The high bit is clear, so FAILED() is false for this code. Callers compare with it by name
// before they take a non-failure for a fresh listing; otherwise ExpTree_ExpandNode would insert
// the children of a listed folder a second time.
constexpr HRESULT kNothingDone = 0x0004E001;

// Here a null item stands for the root, while the tree control's messages expect TVI_ROOT for it.
HTREEITEM Tv(HTREEITEM item) { return item ? item : TVI_ROOT; }

HTREEITEM Next(HWND tree, UINT how, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM FirstChild(HWND tree, HTREEITEM item) { return Next(tree, TVGN_CHILD, Tv(item)); }

// A zero result means either that the read failed or that the item is an empty child. Both cases
// mean that there is no node list behind the item.
LPARAM ItemParam(HWND tree, HTREEITEM item) {
    TVITEMA tv{};
    tv.mask = TVIF_PARAM | TVIF_HANDLE;
    tv.hItem = item;
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv))) return 0;
    return tv.lParam;
}

// Finds the header at index 0 of a node list, or null when the list is missing, empty or starts
// with an ordinary entry. The pointer leads into the list, so copy the fields you need before
// TakeHeader or KwList_DeleteList removes the item.
ExpNodeHeader* Header(tKWLIST* nodeList) {
    if (!nodeList || nodeList->nItems < 1) return nullptr;
    void* p = KwList_Word(nodeList, 0);
    return ExpItem_IsHeader(p) ? static_cast<ExpNodeHeader*>(p) : nullptr;
}

// Inserting at 0 moves the entries up by one: what the storage put at index 0 ends up at index 1.
// The tree's entry indexes count from this final layout.
HRESULT PutHeader(tKWLIST* nodeList, const ExpNodeHeader& h) {
    LONG at = -1;
    return KwList_AllocAndInsertItem(nodeList, &h, sizeof h, 0, &at);
}

// The header comes off before a listing so that the storage fills a list holding nothing but
// entries. PutHeader has to follow on success and on failure, or the item loses its index and its
// path.
void TakeHeader(tKWLIST* nodeList) { KwList_DeleteList(nodeList, 0, 1, FALSE); }

// The empty child that gives an unlisted folder its expand button.
void AddEmptyChild(HWND tree, HTREEITEM parent) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    // TVIF_PARAM with lParam left at zero marks the item as an empty child; DeleteEmptyChild and
    // ExpTree_WalkNodes recognise it by that zero.
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>("");
    SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins));
}

void DeleteEmptyChild(HWND tree, HTREEITEM item) {
    for (HTREEITEM c = FirstChild(tree, item); c; c = Next(tree, TVGN_NEXT, c))
        if (!ItemParam(tree, c)) {
            // The loop ends with the deletion, because the deleted handle can no longer be used to
            // reach the next sibling.
            SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c));
            return;
        }
}

// A name that would break tree paths: a '\' or '*' anywhere but in a favourite's "*...*" form.
bool BreaksPaths(const char* name) {
    const size_t n = std::strlen(name);
    // "*Work*" has length 6, the four characters between the stars hold no further star, and the
    // name passes. A '\' between the stars passes too, since ExpPath_NextComponent reads such a
    // name up to its closing star. "a*b" and a lone "*" go on to the test below and are rejected.
    if (n >= 2 && name[0] == '*' && name[n - 1] == '*' && !std::memchr(name + 1, '*', n - 2)) return false;
    return std::strpbrk(name, "\\*") != nullptr;
}

HTREEITEM Selected(HWND tree) { return Next(tree, TVGN_CARET, nullptr); }

void Redraw(HWND tree, BOOL on) {
    if (tree) SendMessageA(tree, WM_SETREDRAW, on, 0);
    // Changes made while redrawing was off were not painted, so the whole window is invalidated
    // once it is on again.
    if (on && tree) InvalidateRect(tree, nullptr, TRUE);
}

HRESULT Enumerate(ExplorerWnd* w, HWND hwnd, tKWLIST* nodeList, tKWLIST* parentList, DWORD entryIndex,
                  const char* treePath, DWORD* columnSet) {
    _EXPMSG m{};
    m.code = EXPMSG_ENUMERATE;
    m.hwnd = hwnd;
    m.list = parentList;
    // The index field works both ways: it carries the folder's entry index in and the column set
    // out. The value in columnSet therefore means something only after S_OK, and both callers read
    // it only then.
    m.index = LONG(entryIndex);
    m.value = reinterpret_cast<ULONG_PTR>(nodeList);
    m.text = treePath;
    const HRESULT hr = w->storage ? w->storage->Message(&m) : E_FAIL;
    *columnSet = DWORD(m.index);
    return hr;
}

// Lists an item's children into its node list; S_OK, kNothingDone when listed already, or the
// storage's failure with the header unchanged.
HRESULT ListNode(ExplorerWnd* w, HWND tree, HTREEITEM item, tKWLIST* nodeList) {
    // Works in the order path, header off, storage call, header on. ExpEnum_Job does the same for
    // the worker, with the path and the parent list prepared beforehand, so a change to one
    // usually belongs in the other as well.
    ExpNodeHeader* hp = Header(nodeList);
    if (!hp) return E_FAIL;
    if (hp->headerFlags & EXPNODEHEADER_LISTED) return kNothingDone;
    // This is a copy because TakeHeader removes the item that hp points to.
    ExpNodeHeader h = *hp;
    tKWLIST* parentList = nullptr;
    if (item) {
        HTREEITEM parent = Next(tree, TVGN_PARENT, item);
        parentList = ExpTree_GetItemList(tree, parent);
    }
    char path[520] = {};
    // The path has to be built while the header is still in the list: ExpTree_GetItemPath finds
    // the item's name through the entry index stored there. The root keeps an empty path.
    if (item && ExpTree_GetItemPath(tree, item, path, sizeof path) < 0) return E_FAIL;
    TakeHeader(nodeList);
    DWORD set = 0;
    const HRESULT hr = Enumerate(w, w->hwnd, nodeList, parentList, h.entryIndex, path, &set);
    // Anything but S_OK counts as a failure, including other success codes, which are returned as
    // E_FAIL so that the caller's FAILED() test catches them.
    if (hr != S_OK) {
        // What the storage may have put in before failing goes; the node stays unlisted.
        ExpTree_ReleaseItems(w->storage, nodeList, 0);
        KwList_DeleteList(nodeList, 0, -1, FALSE);
        // The saved header goes back without the listed flag, so a later call tries the listing
        // again.
        PutHeader(nodeList, h);
        return FAILED(hr) ? hr : E_FAIL;
    }
    h.headerFlags |= EXPNODEHEADER_LISTED;
    h.columnSet = set;
    PutHeader(nodeList, h);
    return S_OK;
}

// Frees the node lists below the item but not the item's own. The tree items stay, with a zero
// parameter, until ExpTree_DeleteChildren removes them.
void FreeTreeNodes(ExplorerWnd* w, HWND tree, HTREEITEM item) {
    ExpTree_WalkNodes(w->storage, tree, item, ExpTree_FreeNode);
}

// Reopens remembered paths (heap list of texts), each component listed and expanded.
void Reopen(ExplorerWnd* w, tKWLIST* paths) {
    // The paths start at the root, so each walk begins with a null parent. A folder that has gone
    // in the meantime just ends its own walk at the deepest part that still exists.
    for (LONG i = 0; paths && i < paths->nItems; ++i)
        ExpTree_WalkPath(static_cast<const char*>(KwList_Word(paths, i)), nullptr, w, FALSE, TRUE);
}

tKWLIST* NewTextList() {
    tKWLIST* l = nullptr;
    KwList_CreateExZ(&l, sizeof(void*), 4, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    return l;
}

void AddText(tKWLIST* l, const char* text) {
    // The length includes the terminating zero, so the stored item can be read back as a C string.
    if (l) KwList_AllocAndInsertItem(l, text, std::strlen(text) + 1, -1, nullptr);
}

}  // namespace

// The root has no tree item to hold a parameter, so its list sits in the window's user data, where
// ExpTree_ResetRoot puts it. For other items the list is the item's parameter.
tKWLIST* ExpTree_GetItemList(HWND tree, HTREEITEM item) {
    if (!tree) return nullptr;
    if (!item || item == TVI_ROOT) return reinterpret_cast<tKWLIST*>(GetWindowLongPtrA(tree, GWLP_USERDATA));
    return reinterpret_cast<tKWLIST*>(ItemParam(tree, item));
}

// The index comes from the item's own header but refers to the parent's list, so the two results
// belong together. Without a header the result is -1 and parentList is null; for the root
// parentList is null too.
LONG ExpTree_GetItemIndex(HWND tree, HTREEITEM item, tKWLIST** parentList) {
    if (parentList) *parentList = nullptr;
    ExpNodeHeader* h = Header(ExpTree_GetItemList(tree, item));
    if (!h) return -1;
    if (parentList && item && item != TVI_ROOT) *parentList = ExpTree_GetItemList(tree, Next(tree, TVGN_PARENT, item));
    return LONG(h->entryIndex);
}

ExpItem* ExpTree_GetItemEntry(HWND tree, HTREEITEM item) {
    if (!item || item == TVI_ROOT) return nullptr;
    tKWLIST* parent = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parent);
    return ExpItem_At(parent, index);
}

int ExpTree_GetItemName(HWND tree, HTREEITEM item, char* buffer, int size) {
    ExpItem* e = ExpTree_GetItemEntry(tree, item);
    if (!e) return -100;
    return ExpItem_GetNameField(e, buffer, size);
}

// Climbs from the item to the top and puts each parent's name in front of what it has: "C", then
// "B\C", then "A\B\C". Returns the length, 0 for the root, or -1 with an empty buffer when the
// path does not fit.
int ExpTree_GetItemPath(HWND tree, HTREEITEM item, char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    buffer[0] = 0;
    if (!item || item == TVI_ROOT) return 0;
    char parts[520];
    int length = 0;
    for (HTREEITEM i = item; i; i = Next(tree, TVGN_PARENT, i)) {
        char name[260];
        // An item whose name can't be read ends the climb, and the parts gathered below it are the
        // result.
        if (ExpTree_GetItemName(tree, i, name, sizeof name) < 0) break;
        // The new text is built in parts because buffer is an input of the same call; snprintf
        // must not read and write the same memory.
        const int n = length ? std::snprintf(parts, sizeof parts, "%s\\%s", name, buffer)
                             : std::snprintf(parts, sizeof parts, "%s", name);
        // n leaves out the terminating zero, so n equal to size is already too long: a 520 byte
        // buffer takes 519 characters.
        if (n < 0 || n >= size || n >= int(sizeof parts)) {
            buffer[0] = 0;
            return -1;
        }
        std::memcpy(buffer, parts, size_t(n) + 1);
        length = n;
    }
    return length;
}

// Compares the name field, not the label shown in the tree, and ignores case. It sees just the
// children already in the tree, so the parent has to be listed first.
HTREEITEM ExpTree_FindChild(HWND tree, HTREEITEM parent, const char* name) {
    char n[260];
    for (HTREEITEM c = FirstChild(tree, parent); c; c = Next(tree, TVGN_NEXT, c))
        if (ExpTree_GetItemName(tree, c, n, sizeof n) >= 0 && lstrcmpiA(n, name) == 0) return c;
    return nullptr;
}

// Searches depth first, comparing full paths without regard to case. It lists nothing: a folder
// whose parent hasn't been opened yet is not found.
HTREEITEM ExpTree_FindPath(HWND tree, HTREEITEM start, const char* path) {
    char p[520];
    for (HTREEITEM c = FirstChild(tree, start); c; c = Next(tree, TVGN_NEXT, c)) {
        if (ExpTree_GetItemPath(tree, c, p, sizeof p) >= 0 && lstrcmpiA(p, path) == 0) return c;
        if (HTREEITEM found = ExpTree_FindPath(tree, c, path)) return found;
    }
    return nullptr;
}

BOOL ExpTree_IsExpanded(HWND tree, HTREEITEM item) {
    return item && (SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED);
}

// Records only the deepest folder of each expanded branch, since walking to it reopens the ones
// above. With A and A\B expanded the list gets "A\B" alone. A folder expanded below a collapsed
// one is not recorded.
void ExpTree_CollectExpanded(HWND tree, HTREEITEM start, tKWLIST* paths) {
    for (HTREEITEM c = FirstChild(tree, start); c; c = Next(tree, TVGN_NEXT, c)) {
        if (!ExpTree_IsExpanded(tree, c)) continue;
        const LONG before = paths->nItems;
        ExpTree_CollectExpanded(tree, c, paths);
        // The count is unchanged when nothing deeper was recorded, which makes this folder the end
        // of its branch.
        if (paths->nItems == before) {
            char p[520];
            if (ExpTree_GetItemPath(tree, c, p, sizeof p) >= 0) AddText(paths, p);
        }
    }
}

void ExpTree_SetItemText(HWND tree, HTREEITEM item, const char* text) {
    TVITEMA tv{};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = item;
    tv.pszText = const_cast<char*>(text);
    SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
}

// Cuts the next component out of a path and moves pos behind it. For "A\B" the calls give "A" with
// pos 1, "B" with pos 3, then -1. pos stops on the separator, not after it, and ExpNav_StepDone
// relies on that to see whether more follows.
int ExpPath_NextComponent(const char* path, int* pos, char* out, int size) {
    if (!path || !pos || !out || size < 1) return -1;
    int p = *pos;
    while (path[p] == '\\') ++p;
    if (!path[p]) {
        *pos = p;
        return -1;
    }
    int end = p;
    // A component that opens with a star runs to its closing star, so "*x\y*\B" gives "*x\y*" and
    // then "B". With no closing star it takes the rest of the path.
    if (path[p] == '*') {
        const char* star = std::strchr(path + p + 1, '*');
        end = star ? int(star - path) + 1 : int(std::strlen(path));
    } else {
        while (path[end] && path[end] != '\\') ++end;
    }
    const int n = end - p;
    // A component that doesn't fit is refused rather than cut, and pos stays where it was; a cut
    // name could match a different folder.
    if (n >= size) return -1;
    std::memcpy(out, path + p, size_t(n));
    out[n] = 0;
    *pos = end;
    return n;
}

// Makes a list holding just an unlisted header. entryIndex is the position of the folder's entry
// in its parent's list. The caller owns the list; if the header can't be stored, the list is
// destroyed and out is null.
HRESULT ExpTree_NewNodeList(DWORD entryIndex, tKWLIST** out) {
    HRESULT hr = ExpItemList_Create(out);
    if (FAILED(hr)) return hr;
    const ExpNodeHeader h{EXPNODEHEADER_MARK, entryIndex, 0};
    hr = PutHeader(*out, h);
    if (FAILED(hr)) {
        KwList_Destroy(*out);
        *out = nullptr;
    }
    return hr;
}

// Adds a tree item for the containers in a freshly listed node list. It doesn't look for items
// already present, so it must run once per listing, after DeleteEmptyChild; otherwise the blank
// child would stay on top of the real ones.
void ExpTree_InsertChildren(ExplorerWnd* w, tKWLIST* nodeList, HTREEITEM parent) {
    HWND tree = w->parts[EXPPART_TREE];
    // Index 0 is the header, so the entries start at 1.
    for (LONG i = 1; nodeList && i < nodeList->nItems; ++i) {
        ExpItem* e = ExpItem_At(nodeList, i);
        if (!e || !(e->flags & EXPITEM_CONTAINER)) continue;
        char field[260], label[260];
        ExpItem_GetNameField(e, field, sizeof field);
        // The folder gets no tree item, because its name could not be taken apart again from a
        // path. Its entry stays in the node list, so the indexes of the others don't move.
        if (BreaksPaths(field)) continue;
        ExpItem_GetName(e, label, sizeof label);
        tKWLIST* child = nullptr;
        // i ties the tree item to its entry. Removing or reordering entries in nodeList while
        // these items exist would make them point at the wrong ones.
        if (FAILED(ExpTree_NewNodeList(DWORD(i), &child))) return;
        TVINSERTSTRUCTA ins{};
        ins.hParent = Tv(parent);
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        ins.item.pszText = label;
        ins.item.iImage = e->image;
        ins.item.iSelectedImage = e->selectedImage;
        ins.item.lParam = reinterpret_cast<LPARAM>(child);
        auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        if (!item) {
            // The tree item would have owned the child list through its parameter; with no item,
            // nothing else could reach the list to free it.
            KwList_Destroy(child);
            continue;
        }
        if (e->flags & EXPITEM_HASCHILDREN) AddEmptyChild(tree, item);
    }
}

// Makes sure that the item is listed, fills in its tree children and, with fillList, the list
// view. It does not open the item in the control; callers send TVM_EXPAND themselves. Returns null
// only on failure, and TVI_ROOT for a null item.
HTREEITEM ExpTree_ExpandNode(ExplorerWnd* w, HTREEITEM item, BOOL fillList) {
    HWND tree = w->parts[EXPPART_TREE];
    tKWLIST* nodeList = ExpTree_GetItemList(tree, item);
    if (!nodeList) return nullptr;
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    // The state is read before ListNode changes it. Only an unlisted folder can still have the
    // empty child that has to make way for real ones.
    const bool wasListed = Header(nodeList) && (Header(nodeList)->headerFlags & EXPNODEHEADER_LISTED);
    if (!wasListed && item) DeleteEmptyChild(tree, item);
    const HRESULT hr = ListNode(w, tree, item, nodeList);
    HTREEITEM result = Tv(item);
    if (hr == kNothingDone) {
        if (fillList) ExpList_Fill(w, nodeList, FALSE);
    } else if (FAILED(hr)) {
        // The folder stays expandable so that the user can try again.
        ExpItem* e = ExpTree_GetItemEntry(tree, item);
        if (item && e && (e->flags & EXPITEM_HASCHILDREN) && !FirstChild(tree, item)) AddEmptyChild(tree, item);
        if (fillList) {
            HWND list = w->parts[EXPPART_LIST];
            if (list) SendMessageA(list, WM_SETREDRAW, FALSE, 0);
            ExpList_Clear(w, TRUE);
            if (list) SendMessageA(list, WM_SETREDRAW, TRUE, 0);
        }
        result = nullptr;
    } else {
        ExpTree_InsertChildren(w, nodeList, item);
        if (fillList) ExpList_Fill(w, nodeList, TRUE);
    }
    SetCursor(old);
    return result;
}

// Can be repeated freely: for an item already listed, ListNode returns kNothingDone and the tree
// stays as it is.
HTREEITEM ExpTree_EnsureListed(ExplorerWnd* w, HTREEITEM item) { return ExpTree_ExpandNode(w, item, FALSE); }

// Removes tree items only. The node lists have to be freed before, as the items' parameters are
// the way to find them.
void ExpTree_DeleteChildren(HWND tree, HTREEITEM selected, HTREEITEM parent) {
    if (!parent || parent == TVI_ROOT) {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, 0);
        SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        return;
    }
    HTREEITEM c = FirstChild(tree, parent);
    while (c) {
        // The sibling is fetched first because c is gone after the deletion.
        HTREEITEM next = Next(tree, TVGN_NEXT, c);
        ExpTree_DeleteChildren(tree, selected, c);
        // The caret is cleared first; when the selected item is deleted, the control would
        // otherwise choose another item and report a selection change in the middle of the
        // removal.
        if (selected && c == selected) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, 0);
        SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c));
        c = next;
    }
}

// Visits everything below start, children before their parent, and leaves out start itself. Empty
// children have no list and are passed over.
void ExpTree_WalkNodes(IExpStorage* storage, HWND tree, HTREEITEM start, void (*callback)(IExpStorage*, tKWLIST*)) {
    for (HTREEITEM c = FirstChild(tree, start); c; c = Next(tree, TVGN_NEXT, c)) {
        ExpTree_WalkNodes(storage, tree, c, callback);
        if (tKWLIST* l = reinterpret_cast<tKWLIST*>(ItemParam(tree, c))) {
            callback(storage, l);
            TVITEMA tv{};
            tv.mask = TVIF_PARAM | TVIF_HANDLE;
            tv.hItem = c;
            tv.lParam = 0;
            // After ExpTree_FreeNode the list no longer exists, so the parameter is zeroed. Any
            // message handled before the item is deleted then finds no list instead of a dangling
            // pointer.
            if (callback == ExpTree_FreeNode) SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        }
    }
}

// Lets the storage free the nodes attached to entries; the entries themselves stay in the list.
// first is 1 for a list with a header and 0 for one whose header is off.
void ExpTree_ReleaseItems(IExpStorage* storage, tKWLIST* list, LONG first) {
    if (!storage || !list) return;
    for (LONG i = std::max<LONG>(first, 0); i < list->nItems; ++i) {
        ExpItem* e = ExpItem_At(list, i);
        if (!e || !e->node) continue;
        _EXPMSG m{};
        m.code = EXPMSG_FREEITEM;
        m.list = list;
        m.index = i;
        storage->Message(&m);
    }
}

void ExpTree_FreeNode(IExpStorage* storage, tKWLIST* nodeList) {
    if (!nodeList) return;
    // The storage needs the entries to find its nodes, so they are released before the list is
    // destroyed.
    ExpTree_ReleaseItems(storage, nodeList, Header(nodeList) ? 1 : 0);
    KwList_Destroy(nodeList);
}

void ExpTree_ResetRoot(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    if (w->rootList) {
        ExpTree_FreeNode(w->storage, w->rootList);
        w->rootList = nullptr;
    }
    // The shown list may be the root list just freed or one below it, so it must not be used any
    // more.
    w->shownList = nullptr;
    ExpTree_NewNodeList(0, &w->rootList);
    // The window's user data has to follow the new list, because ExpTree_GetItemList reads the
    // root from there and not from w->rootList.
    if (tree) SetWindowLongPtrA(tree, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w->rootList));
}

// Shows an entry that the caller has already appended to the folder's node list. It takes the last
// entry, so nothing may be added in between. Fewer than two items means that there is just the
// header.
void ExpTree_InsertNewItem(ExplorerWnd* w, HTREEITEM item) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    tKWLIST* nodeList = ExpTree_GetItemList(tree, item);
    if (!nodeList || nodeList->nItems < 2) return;
    const LONG index = nodeList->nItems - 1;
    ExpItem* e = ExpItem_At(nodeList, index);
    if (!e) return;
    // Into the tree (with its node list), then at the end of the list when the folder is shown.
    const bool listed = Header(nodeList) && (Header(nodeList)->headerFlags & EXPNODEHEADER_LISTED);
    // An unlisted folder gets no tree item here: listing it later inserts the children together,
    // and this one would then appear twice.
    if (listed && (e->flags & EXPITEM_CONTAINER)) {
        char label[260];
        ExpItem_GetName(e, label, sizeof label);
        tKWLIST* child = nullptr;
        if (SUCCEEDED(ExpTree_NewNodeList(DWORD(index), &child))) {
            TVINSERTSTRUCTA ins{};
            ins.hParent = Tv(item);
            ins.hInsertAfter = TVI_LAST;
            ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            ins.item.pszText = label;
            ins.item.iImage = e->image;
            ins.item.iSelectedImage = e->selectedImage;
            ins.item.lParam = reinterpret_cast<LPARAM>(child);
            auto* added = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
            if (!added) KwList_Destroy(child);
            else if (e->flags & EXPITEM_HASCHILDREN) AddEmptyChild(tree, added);
        }
    }
    InvalidateRect(tree, nullptr, TRUE);
    if (list && w->shownList == nodeList) {
        char label[260];
        ExpItem_GetName(e, label, sizeof label);
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        it.iItem = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        it.pszText = label;
        it.iImage = e->image;
        // Rows carry the entry's index in the node list, which differs from the row number because
        // index 0 is the header.
        it.lParam = index;
        const int at = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
        if (at >= 0) {
            SendMessageA(list, LVM_ENSUREVISIBLE, at, FALSE);
            // The list view needs the focus before it accepts LVM_EDITLABEL.
            SetFocus(list);
            SendMessageA(list, LVM_EDITLABELA, at, 0);
        }
    }
}

// Follows a path down from parent, listing folders on the way. For "A\B" with select but not
// expand, A is listed and opened, and B is selected without being listed. Returns the item for the
// last component, or null when a component is missing or the path has none.
HTREEITEM ExpTree_WalkPath(const char* path, HTREEITEM parent, ExplorerWnd* w, BOOL select, BOOL expand) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree || !path) return nullptr;
    int pos = 0;
    char comp[260];
    HTREEITEM cur = parent;
    ExpTree_EnsureListed(w, cur);
    int n = ExpPath_NextComponent(path, &pos, comp, sizeof comp);
    while (n > 0) {
        HTREEITEM child = ExpTree_FindChild(tree, cur, comp);
        if (!child) {
            // A missing component leaves the walk at the deepest folder found, which is opened or
            // selected as asked. The null result still tells the caller that the target was not
            // reached.
            if (cur && expand) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(cur));
            if (cur && select) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(cur));
            return nullptr;
        }
        char rest[260];
        // The look ahead works on a copy of pos, so it shows whether this is the last component
        // without consuming the next one.
        int look = pos;
        const bool more = ExpPath_NextComponent(path, &look, rest, sizeof rest) > 0;
        // A folder on the way has to be listed, or the next ExpTree_FindChild would have nothing
        // to search. The last one is listed only when it is to be opened.
        if (more || expand) {
            ExpTree_EnsureListed(w, child);
            if (expand || select) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(child));
        }
        if (!more) {
            if (select) {
                SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
                if (w->openingLocation) SendMessageA(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(child));
            }
            return child;
        }
        cur = child;
        n = ExpPath_NextComponent(path, &pos, comp, sizeof comp);
    }
    return nullptr;
}

HTREEITEM ExpTree_SelectPath(ExplorerWnd* w, const char* path, BOOL select, BOOL expand) {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    HTREEITEM item = ExpTree_WalkPath(path, nullptr, w, select, expand);
    SetCursor(old);
    return item;
}

// Lists one folder again and restores the expanded branches below it. listIndex is the row to
// focus afterwards; -1 leaves the list view unfilled.
void ExpTree_RefreshItem(ExplorerWnd* w, HTREEITEM item, LONG listIndex) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    tKWLIST* nodeList = ExpTree_GetItemList(tree, item);
    ExpNodeHeader* hp = Header(nodeList);
    if (!hp) return;
    tKWLIST* paths = NewTextList();
    if (paths) ExpTree_CollectExpanded(tree, item, paths);
    const bool listFocused = list && GetFocus() == list;
    // The lists go before the tree items, since they are reached through the items. This folder's
    // own list is not among them, so hp remains valid until KwList_DeleteList below.
    FreeTreeNodes(w, tree, item);
    Redraw(tree, FALSE);
    ExpTree_DeleteChildren(tree, Selected(tree), Tv(item));
    const DWORD entryIndex = hp->entryIndex;
    ExpTree_ReleaseItems(w->storage, nodeList, 1);
    KwList_DeleteList(nodeList, 0, -1, FALSE);
    // The old header was deleted along with the entries. A new one without the listed flag makes
    // ExpTree_ExpandNode ask the storage again, and it keeps the entry index that links the folder
    // to its parent.
    PutHeader(nodeList, ExpNodeHeader{EXPNODEHEADER_MARK, entryIndex, 0});
    ExpTree_ExpandNode(w, item, listIndex != -1);
    if (item) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    Reopen(w, paths);
    SetCursor(old);
    if (paths) KwList_Destroy(paths);
    if (listFocused && listIndex >= 0) {
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        if (count > 0) {
            // The folder may have shrunk: row 7 of a list that now has 5 rows becomes row 4.
            const int i = std::min<int>(listIndex, count - 1);
            LVITEMA it{};
            it.stateMask = it.state = LVIS_FOCUSED | LVIS_SELECTED;
            SendMessageA(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&it));
            SetFocus(list);
        }
    }
    Redraw(tree, TRUE);
}

// Rebuilds the whole tree. Handles and lists don't survive that, so the selection, the first
// visible item and the expanded folders are remembered as paths and looked up again afterwards.
void ExpTree_RefreshAll(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    if (!tree) return;
    const bool listFocused = list && GetFocus() == list;
    int anchor = -1;
    if (list) {
        const int top = int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
        const int page = int(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0));
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        // The anchor is the last row in view: top 10 with 20 rows per page and 25 rows gives
        // min(29, 24) = 24. Bringing that row back into view later roughly restores the scroll
        // position.
        anchor = count ? std::min(top + page - 1, count - 1) : -1;
    }
    char selPath[520] = {}, firstPath[520] = {};
    HTREEITEM sel = Selected(tree);
    const BOOL expanded = ExpTree_IsExpanded(tree, sel);
    if (sel) ExpTree_GetItemPath(tree, sel, selPath, sizeof selPath);
    if (HTREEITEM first = Next(tree, TVGN_FIRSTVISIBLE, nullptr)) ExpTree_GetItemPath(tree, first, firstPath, sizeof firstPath);
    tKWLIST* paths = NewTextList();
    if (paths) ExpTree_CollectExpanded(tree, nullptr, paths);
    Redraw(tree, FALSE);
    // The rows and shownList refer to node lists, so both are dropped before those lists are
    // freed.
    if (list) SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    w->shownList = nullptr;
    // From here the order is fixed: free the lists through the items, delete the items, then
    // replace the root list and list the top level again.
    FreeTreeNodes(w, tree, nullptr);
    ExpTree_DeleteChildren(tree, nullptr, nullptr);
    ExpTree_ResetRoot(w);
    ExpTree_ExpandNode(w, nullptr, FALSE);
    Reopen(w, paths);
    if (paths) KwList_Destroy(paths);
    if (selPath[0]) ExpTree_SelectPath(w, selPath, TRUE, expanded);
    if (list) {
        const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        if (count > 0) {
            if (listFocused) {
                LVITEMA it{};
                it.stateMask = it.state = LVIS_FOCUSED;
                SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
            }
            if (anchor >= 0) SendMessageA(list, LVM_ENSUREVISIBLE, std::min(anchor, count - 1), FALSE);
        }
    }
    if (firstPath[0])
        if (HTREEITEM first = ExpTree_FindPath(tree, nullptr, firstPath))
            SendMessageA(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(first));
    Redraw(tree, TRUE);
}

void ExpTree_DeleteItem(ExplorerWnd* w, HTREEITEM item) {
    HWND tree = w->parts[EXPPART_TREE];
    ExpPreview_Stop(w, (w->flags & EXPF_PREVIEWSELECTION) != 0);
    tKWLIST* parentList = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parentList);
    ExpItem* e = ExpItem_At(parentList, index);
    // The root has no entry and ends here too.
    if (!e || (e->flags & EXPITEM_NODELETE)) return;
    char treePath[520];
    if (ExpTree_GetItemPath(tree, item, treePath, sizeof treePath) < 0) return;
    char paths[520] = {};
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.list = parentList;
    m.index = index;
    m.text = treePath;
    m.buffer = paths;
    ExpWnd_Send(w, &m);
    paths[sizeof paths - 2] = 0;
    // A temporary entry named by the real path for the parent.
    tKWLIST* temp = nullptr;
    ExpItemList_Create(&temp);
    LONG at = -1;
    // The temporary entry carries the same node as the real one. That's why temp is dropped with
    // KwList_Destroy and not ExpTree_FreeNode, which would have the storage release a node that
    // the parent's entry still uses.
    if (temp) ExpItem_Append(temp, e->flags, e->image, e->selectedImage, e->node, paths, nullptr, &at);
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(ExpItem_At(temp, at));
    n.extra = 1;
    const LRESULT answer = ExpWnd_Notify(w, tree, EXPN_DELETING, &n);
    // An answer of 3 cancels the deletion, 2 sets the option for the storage, and other answers
    // delete without it.
    if (answer == 3) {
        if (temp) KwList_Destroy(temp);
        return;
    }
    m = _EXPMSG{};
    m.code = EXPMSG_DELETE;
    m.list = parentList;
    m.index = index;
    m.text = paths;
    m.option = answer == 2 ? 1 : 0;
    const HRESULT result = ExpWnd_Send(w, &m);
    if (result != S_OK) {
        // n.data points into temp, so temp has to outlive this notification.
        ExpWnd_Notify(w, tree, EXPN_DELETED, &n);
        // After a partial deletion the tree can't tell what is left, so everything is listed
        // again.
        if (result == HRESULT(kExpDeletePartial)) ExpTree_RefreshAll(w);
        if (temp) KwList_Destroy(temp);
        return;
    }
    if (temp) KwList_Destroy(temp);
    // The selection moves to the previous sibling, else the next, else the parent. It is kept as a
    // path because refreshing the parent replaces the sibling items.
    HTREEITEM show = Next(tree, TVGN_PREVIOUS, item);
    if (!show) show = Next(tree, TVGN_NEXT, item);
    HTREEITEM parent = Next(tree, TVGN_PARENT, item);
    if (!show) show = parent;
    char showPath[520] = {};
    if (show) ExpTree_GetItemPath(tree, show, showPath, sizeof showPath);
    ExpTree_RefreshItem(w, parent, -1);
    if (showPath[0])
        ExpTree_SelectPath(w, showPath, TRUE, FALSE);
    else
        ExpList_Clear(w, TRUE);
}

void ExpTree_AddFavorite(ExplorerWnd* w, HTREEITEM item) {
    HWND tree = w->parts[EXPPART_TREE];
    tKWLIST* parentList = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parentList);
    _EXPMSG m{};
    m.code = EXPMSG_CANFAVORITE;
    m.list = parentList;
    m.index = index;
    // The storage has to succeed and also set value; either one missing ends the call before
    // anything is added.
    if (FAILED(ExpWnd_Send(w, &m)) || !m.value) return;
    char treePath[520], real[520] = {}, favorites[520] = {};
    if (ExpTree_GetItemPath(tree, item, treePath, sizeof treePath) < 0) return;
    m = _EXPMSG{};
    m.code = EXPMSG_GETPATH;
    m.list = parentList;
    m.index = index;
    m.text = treePath;
    m.buffer = real;
    ExpWnd_Send(w, &m);
    m = _EXPMSG{};
    m.code = EXPMSG_ADDFAVORITE;
    m.list = parentList;
    m.index = index;
    m.text = real;
    m.buffer = favorites;
    if (FAILED(ExpWnd_Send(w, &m)) || !favorites[0]) return;
    favorites[sizeof favorites - 1] = 0;
    // The storage answers with the tree path of the folder it added to. If that folder isn't in
    // the tree yet there is nothing to refresh.
    HTREEITEM fav = ExpTree_FindPath(tree, nullptr, favorites);
    if (!fav) return;
    HTREEITEM sel = Selected(tree);
    char selPath[520] = {};
    if (sel) ExpTree_GetItemPath(tree, sel, selPath, sizeof selPath);
    const BOOL expanded = ExpTree_IsExpanded(tree, sel);
    ExpTree_RefreshItem(w, fav, -1);
    // If the selected item was below the refreshed folder, its handle died with the refresh, so it
    // is selected again by path. A selection elsewhere is left alone.
    if (Selected(tree) != sel && selPath[0]) ExpTree_SelectPath(w, selPath, TRUE, expanded);
}

void ExpTree_UpOneLevel(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    HTREEITEM sel = Selected(tree);
    HTREEITEM parent = sel ? Next(tree, TVGN_PARENT, sel) : nullptr;
    if (!parent) return;
    const bool listFocused = list && GetFocus() == list;
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parent));
    // The focus was noted before the selection changed. Row 0 gets the focus mark without being
    // selected.
    if (listFocused && SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
        LVITEMA it{};
        it.stateMask = it.state = LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
    }
}

// Picks what to show without a start folder: the first top item, or its child when there is
// exactly one top item with exactly one child.
void ExpTree_ShowDefault(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    HTREEITEM top = FirstChild(tree, nullptr);
    if (!top) return;
    ExpTree_EnsureListed(w, top);
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
    HTREEITEM child = FirstChild(tree, top);
    if (!Next(tree, TVGN_NEXT, top) && child && !Next(tree, TVGN_NEXT, child)) {
        ExpTree_EnsureListed(w, child);
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(child));
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
    } else {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
    }
}

void ExpTree_NotifyContextMenu(ExplorerWnd* w, POINT pt, HWND tree) {
    RECT rc{};
    GetWindowRect(tree, &rc);
    // A menu opened from the keyboard can come with (-1, -1), which lies outside the tree; the
    // menu then goes to its upper left corner. The coordinates are screen coordinates, as
    // GetWindowRect uses them.
    if (!PtInRect(&rc, pt)) pt = POINT{rc.left, rc.top};
    ExplorerNotify n{};
    n.x = pt.x;
    n.y = pt.y;
    ExpWnd_Notify(w, tree, EXPN_TREEMENU, &n);
}

// ---- Background navigation --------------------------------------------------------------------

namespace {

void ExpNav_End(ExplorerWnd* w);

// The worker's counterpart of ListNode. It sends the tree no messages: ExpNav_Step has put
// everything it needs into the job fields, and ExpNav_StepDone carries the result over into the
// tree.
void ExpEnum_Job(ExplorerWnd* w) {
    ExpNodeHeader* hp = Header(w->jobList);
    if (!hp || (hp->headerFlags & EXPNODEHEADER_LISTED)) {
        w->jobResult = kNothingDone;
        return;
    }
    ExpNodeHeader h = *hp;
    TakeHeader(w->jobList);
    DWORD set = 0;
    const HRESULT hr = Enumerate(w, w->hwnd, w->jobList, w->jobParent, h.entryIndex, w->jobPath, &set);
    if (hr == S_OK) {
        h.headerFlags |= EXPNODEHEADER_LISTED;
        h.columnSet = set;
    } else {
        ExpTree_ReleaseItems(w->storage, w->jobList, 0);
        KwList_DeleteList(w->jobList, 0, -1, FALSE);
    }
    // The header returns in both cases, with the listed flag only after S_OK. Until then the item
    // has no index and no path, so the UI thread has to leave this folder alone while the job
    // runs.
    PutHeader(w->jobList, h);
    w->jobResult = hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

DWORD WINAPI ExpEnum_ThreadProc(LPVOID param) {
    auto* w = static_cast<ExplorerWnd*>(param);
    // COM is initialised per thread, and the storage is called from this one.
    CoInitialize(nullptr);
    for (;;) {
        WaitForSingleObject(w->event, INFINITE);
        // ExpNav_StopWorker uses the same event to end the thread, so a wake-up does not always
        // mean a job.
        if (w->stop.load(std::memory_order_acquire)) break;
        // The event is a manual-reset one. Resetting it before the job keeps a signal that arrives
        // during the job, such as the one that ends the thread.
        ResetEvent(w->event);
        ExpEnum_Job(w);
        if (w->stop.load(std::memory_order_acquire)) break;
        // The message is posted, not sent: the UI thread may be waiting for this thread in
        // ExpNav_StopWorker, and a sent message would then block both.
        PostMessageA(w->hwnd, WM_EXPLORER_EXPAND_DONE, 0, 1);
    }
    CoUninitialize();
    return 0;
}

// Starts one level of the walk: finds the next component below navCurrent and hands it to the
// worker. The search covers only items already in the tree, which is why each level waits for the
// one above.
void ExpNav_Step(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    char comp[260];
    const int n = ExpPath_NextComponent(w->walk, &w->walkPos, comp, sizeof comp);
    HTREEITEM child = n > 0 ? ExpTree_FindChild(tree, w->navCurrent, comp) : nullptr;
    if (child) {
        w->navPending = child;
        w->jobList = ExpTree_GetItemList(tree, child);
        w->jobParent = ExpTree_GetItemList(tree, w->navCurrent);
        // The path is built before the wake-up, because the worker takes off the header that the
        // path lookup depends on.
        if (ExpTree_GetItemPath(tree, child, w->jobPath, sizeof w->jobPath) >= 0) {
            ExpEnum_Wake(w);
            return;
        }
    }
    // The walk can't go further, so the deepest folder reached is opened and selected. It is null
    // when even the first component was missing, and then the selection stays as it was.
    if (w->navCurrent) {
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(w->navCurrent));
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(w->navCurrent));
    }
    w->stop.store(1, std::memory_order_release);
    ExpNav_End(w);
}

// Puts the worker's result into the tree and decides whether the walk goes on. When the folder had
// been listed before, its children are already there and nothing is inserted.
void ExpNav_StepDone(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    HTREEITEM pending = w->navPending;
    if (w->jobResult == S_OK) {
        DeleteEmptyChild(tree, pending);
        ExpTree_InsertChildren(w, w->jobList, pending);
    }
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(pending));
    // For "A\B", walkPos is 1 after A and stands on the separator, so the walk goes on below A.
    // After B it is 3, the end of the text, and B is selected. "A\" also goes on, finds no
    // component in ExpNav_Step and ends by selecting A.
    if (w->walk[w->walkPos] == '\\') {
        w->navCurrent = pending;
        ++w->walkPos;
    } else {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(pending));
        if (w->openingLocation) SendMessageA(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(pending));
        w->stop.store(1, std::memory_order_release);
    }
}

void ExpNav_Begin(ExplorerWnd* w) {
    // The disabled window keeps the user from changing the tree while the worker holds lists from
    // it. ExpNav_End enables it again, so each way out of the navigation has to pass through
    // there.
    EnableWindow(w->hwnd, FALSE);
    Redraw(w->parts[EXPPART_TREE], FALSE);
    // ExpNav_StopWorker leaves stop set, so it is cleared before a new worker starts; otherwise
    // that thread would quit at its first wake-up.
    w->stop.store(0, std::memory_order_release);
    w->navigating.store(1, std::memory_order_release);
    // A start folder that does not fit the walk buffer is refused rather than cut.
    if (std::strlen(w->startFolder) < sizeof w->walk)
        std::memcpy(w->walk, w->startFolder, std::strlen(w->startFolder) + 1);
    else
        w->walk[0] = 0;
    w->walkPos = 0;
    w->navCurrent = nullptr;
    w->navPending = nullptr;
}

void ExpNav_End(ExplorerWnd* w) {
    // The worker is gone before the window accepts input again, so no job can still be using the
    // lists.
    ExpNav_StopWorker(w);
    HWND focus = GetFocus();
    for (UINT p = 1; p <= 6; ++p)
        if (w->parts[p] && focus == w->parts[p]) w->lastFocus = p;
    Redraw(w->parts[EXPPART_TREE], TRUE);
    // With this cleared, a completion message still in the queue is ignored by ExpNav_Continue.
    w->navigating.store(0, std::memory_order_release);
    EnableWindow(w->hwnd, TRUE);
}

}  // namespace

// Fill in the job fields before calling this, as the worker may start on them at once. The event
// is created first because the new thread waits on it straight away, and both are kept for the
// following levels.
void ExpEnum_Wake(ExplorerWnd* w) {
    if (!w->event) w->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!w->worker && w->event) w->worker = CreateThread(nullptr, 0, ExpEnum_ThreadProc, w, 0, nullptr);
    if (w->event) SetEvent(w->event);
}

void ExpNav_StopWorker(ExplorerWnd* w) {
    // stop is set before the event is signalled, so the woken thread sees it. A job already
    // running is finished first, and the wait lasts that long.
    w->stop.store(1, std::memory_order_release);
    if (w->worker) {
        if (w->event) SetEvent(w->event);
        WaitForSingleObject(w->worker, INFINITE);
        CloseHandle(w->worker);
        // The cleared handles make a second call harmless and let the next ExpEnum_Wake create new
        // ones.
        w->worker = nullptr;
    }
    if (w->event) {
        CloseHandle(w->event);
        w->event = nullptr;
    }
}

void ExpNav_Start(ExplorerWnd* w) {
    ExpNav_Begin(w);
    // The walk is empty when there is no start folder or it was too long for the buffer. The
    // default is then shown without a worker.
    if (!w->walk[0]) {
        ExpTree_ShowDefault(w);
        ExpNav_End(w);
        return;
    }
    ExpNav_Step(w);
}

// The UI thread's half of the walk, run once per finished job. It returns at once when no
// navigation is under way. stop, set by ExpNav_StepDone at the last component, chooses between
// ending and the next level.
void ExpNav_Continue(ExplorerWnd* w) {
    if (!w->navigating.load(std::memory_order_acquire) || !w->navPending) return;
    ExpNav_StepDone(w);
    if (!w->stop.load(std::memory_order_acquire))
        ExpNav_Step(w);
    else
        ExpNav_End(w);
}
