// The file list part: filling it from the shown folder's node list (filters, columns, sorting),
// its notifications and keys, renames with the parent's side files, deletes, opening and the
// selection handed to clients. UI thread.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "kernel/explorer/explorerwnd.h"
#include "kernel/foundation/paths.h"
#include "platform/text.h"

namespace {

int Count(HWND list) { return int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

int NextItem(HWND list, int from, UINT flags) { return int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(from), flags)); }

// The tree's caret item stands for the folder on show. Null comes back when the tree part does not
// exist or nothing is selected, so each caller has to allow for having no folder.
HTREEITEM SelectedFolder(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    return tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
}

// The mask names the bits that may change and state gives their new values; bits outside the mask
// stay as they are. Row -1 applies the change to every row, which ExpList_SelectAll relies on.
void ListSetState(HWND list, int i, UINT mask, UINT state) {
    LVITEMA it{};
    it.stateMask = mask;
    it.state = state;
    SendMessageA(list, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&it));
}

// Folders pass before any filter is looked at, so a narrow pattern still leaves the user a way to
// navigate. A file must pass both tests that are in force: the wildcard patterns when
// EXPF_PATTERNS is set, and the client's callback when there is one. With EXPF_PATTERNS set and a
// null pattern list, ExpFilter_Match answers FALSE and only folders remain.
bool Shown(ExplorerWnd* w, const ExpItem* e) {
    if (e->flags & EXPITEM_CONTAINER) return true;
    char name[260];
    ExpItem_GetNameField(e, name, sizeof name);
    if ((w->flags & EXPF_PATTERNS) && !ExpFilter_Match(w->patterns, name)) return false;
    if (w->filter && !w->filter(w->patterns, w->clientValue, (w->flags & EXPF_KNOWNTYPES) ? 1 : 0, name)) return false;
    return true;
}

}  // namespace

// The list item's column fields: the column text, or the name with its TAB-separated rest.
void ExpList_InsertColumns(HWND list, const ExpItem* e, LONG param, int at) {
    // The fields are cut apart in place, so the work is done on a copy and the item's own text
    // stays whole. Text beyond 1023 characters is dropped.
    char fields[1024];
    const char* text = ExpItem_Text(e);
    std::snprintf(fields, sizeof fields, "%s", text && *text ? text : ExpItem_Name(e));
    char* tab = std::strchr(fields, '\t');
    if (tab) *tab = 0;
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    it.iItem = at;
    it.pszText = fields;
    // The icon is left to a callback: the control asks for it through LVN_GETDISPINFO when it
    // needs it, so filling a large folder does not wait for icon lookups.
    it.iImage = I_IMAGECALLBACK;
    // The lParam is the item's index in the node list, not its row. Sorting and filtering change
    // rows but not this value, so every lookup from a row back to its item goes through it.
    it.lParam = param;
    const int index = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    if (index < 0) return;
    // Each pass ends the current field at the next TAB and remembers that TAB for the following
    // pass; the loop stops when the last field had none. For a text of three fields, "a.txt", "12"
    // and "Text", the row gets "a.txt" from the insert above, subitem 1 gets "12" and subitem 2
    // gets "Text".
    for (int sub = 1; tab; ++sub) {
        char* field = tab + 1;
        tab = std::strchr(field, '\t');
        if (tab) *tab = 0;
        LVITEMA s{};
        s.iSubItem = sub;
        s.pszText = field;
        SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(index), reinterpret_cast<LPARAM>(&s));
    }
}

// Counterpart of ExpList_InsertColumns for the views without columns: one label per item, with the
// same lParam and deferred icon, so the notification code need not know which of the two filled
// the list.
void ExpList_InsertItem(HWND list, const ExpItem* e, LONG param, int at) {
    char name[260];
    ExpItem_GetName(e, name, sizeof name);
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    it.iItem = at;
    it.pszText = name;
    it.iImage = I_IMAGECALLBACK;
    it.lParam = param;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

static int ColumnCount(HWND list) {
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    return header ? int(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// Swaps one column set for another. The user's widths and column order live in the control alone
// until they are saved here, so they are read into the old set before the columns go. A set number
// outside 0 to 7 means there is nothing to save or nothing to build; ExpList_ApplyView passes -1
// as the new set to strip all columns.
void ExpList_SetColumns(ExplorerWnd* w, LONG oldSet, LONG newSet, const char* headerText) {
    HWND list = w->parts[EXPPART_LIST];
    int n = ColumnCount(list);
    if ((w->flags & EXPF_HEADERDRAG) && n > 0 && oldSet >= 0 && oldSet < 8)
        SendMessageA(list, LVM_GETCOLUMNORDERARRAY, std::min(n, 24), reinterpret_cast<LPARAM>(w->orders[oldSet]));
    // Deleting from the last column down keeps the lower indexes valid, so each width read belongs
    // to column i. Going upwards, the remaining columns would shift after each deletion. Columns
    // from 24 on are deleted without being saved, since a set has room for 24.
    for (int i = n - 1; i >= 0; --i) {
        if (oldSet >= 0 && oldSet < 8 && i < 24)
            w->sets[oldSet].widths[i] = WORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, WPARAM(i), 0));
        SendMessageA(list, LVM_DELETECOLUMN, WPARAM(i), 0);
    }
    if (newSet < 0 || newSet >= 8 || !headerText) return;
    char text[1024];
    std::snprintf(text, sizeof text, "%s", headerText);
    char* p = text;
    int column = 0;
    while (p && column < 24) {
        char* tab = std::strchr(p, '\t');
        if (tab) *tab = 0;
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        // A leading carriage return in a title marks a left-aligned column and is skipped in the
        // shown text; a title without it is right-aligned. A header of carriage return, "Name",
        // TAB, "Size" gives a left-aligned Name and a right-aligned Size.
        const bool left = *p == '\r';
        c.fmt = left ? LVCFMT_LEFT : LVCFMT_RIGHT;
        c.pszText = left ? p + 1 : p;
        c.cx = w->sets[newSet].widths[column];
        c.iSubItem = column;
        SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(column), reinterpret_cast<LPARAM>(&c));
        ++column;
        p = tab ? tab + 1 : nullptr;
    }
    // The order can be restored only once all the columns exist, because the array names every
    // column by index.
    if ((w->flags & EXPF_HEADERDRAG) && column > 0)
        SendMessageA(list, LVM_SETCOLUMNORDERARRAY, WPARAM(column), reinterpret_cast<LPARAM>(w->orders[newSet]));
}

// Asks the storage for the header titles of this folder's column set and rebuilds the columns when
// the set differs from the current one. Without titles in the answer a single left-aligned Name
// column is used. The storage sees the set number as the header has it; numbers of 8 and above are
// then mapped to set 0 for the widths and sort key kept here.
void ExpList_UpdateColumns(ExplorerWnd* w, const ExpNodeHeader* header) {
    _EXPMSG m{};
    m.code = EXPMSG_GETCOLUMNS;
    m.index = LONG(header->columnSet);
    char folder[520] = {};
    if (HTREEITEM sel = SelectedFolder(w)) ExpTree_GetItemPath(w->parts[EXPPART_TREE], sel, folder, sizeof folder);
    m.text = folder;
    ExpWnd_Send(w, &m);
    const LONG newSet = LONG(header->columnSet) < 8 ? LONG(header->columnSet) : 0;
    // Moving between folders with the same set keeps the existing columns, and with them the
    // widths and order the user has given them. The column count is checked too, because a list
    // that has no columns yet must be built even if the set number matches.
    if (newSet == w->currentSet && ColumnCount(w->parts[EXPPART_LIST]) > 0) return;
    ExpList_SetColumns(w, w->currentSet, newSet, m.buffer ? m.buffer : "\rName");
    w->currentSet = newSet;
}

// Called by the control with the lParams of two rows, that is, node list indexes, which are looked
// up in shownList. That list must therefore be set before any sort. An index that finds no item
// compares as equal.
int CALLBACK ExpList_CompareItems(LPARAM a, LPARAM b, LPARAM data) {
    auto* w = reinterpret_cast<ExplorerWnd*>(data);
    ExpItem* ea = ExpItem_At(w->shownList, LONG(a));
    ExpItem* eb = ExpItem_At(w->shownList, LONG(b));
    if (!ea || !eb) return 0;
    // The key is a column number plus one, negative for descending order. Before any column set is
    // in use the key is 1, the first column ascending.
    const LONG key = w->currentSet >= 0 ? w->sets[w->currentSet].sortKey : 1;
    _EXPMSG m{};
    m.code = EXPMSG_COMPARE;
    // The message's value works both ways: it takes the sort key in and, when the storage
    // succeeds, brings the comparison result back. The storage has then dealt with the direction
    // itself, so the result is not negated here.
    m.value = ULONG_PTR(key);
    m.text = reinterpret_cast<const char*>(ea);
    m.buffer = reinterpret_cast<char*>(eb);
    if (SUCCEEDED(ExpWnd_Send(w, &m))) return int(LONG(m.value));
    // A storage without an order of its own: folders first, then names, in the key's direction.
    const bool fa = ea->flags & EXPITEM_CONTAINER, fb = eb->flags & EXPITEM_CONTAINER;
    // This test comes before the direction is applied, so folders stay on top in a descending sort
    // as well.
    if (fa != fb) return fa ? -1 : 1;
    char na[260], nb[260];
    ExpItem_GetName(ea, na, sizeof na);
    ExpItem_GetName(eb, nb, sizeof nb);
    const int c = lstrcmpiA(na, nb);
    return key < 0 ? -c : c;
}

static void Sort(ExplorerWnd* w) {
    SendMessageA(w->parts[EXPPART_LIST], LVM_SORTITEMS, reinterpret_cast<WPARAM>(w),
                 reinterpret_cast<LPARAM>(ExpList_CompareItems));
}

namespace {

void ColumnClick(ExplorerWnd* w, int column) {
    if (w->currentSet < 0 || (w->flags & EXPF_SINGLESEL)) return;
    LONG& key = w->sets[w->currentSet].sortKey;
    // Adding one to the column lets column 0 carry a sign, which plain 0 could not. Clicking
    // column 2 sets the key to 3, a second click makes it -3 and a third 3 again; a click on
    // another column starts ascending. The reference writes into the column set, so each set
    // remembers its own order.
    key = (column + 1 == std::abs(key)) ? -key : column + 1;
    Sort(w);
}

bool IsWavName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot && lstrcmpiA(dot, ".wav") == 0;
}

// The side file's list text for a file name: the name without a ".wav" extension, or the whole
// name for any other file, followed by the suffix.
void SideName(const char* name, const char* suffix, char* out, int size) {
    char base[260];
    std::snprintf(base, sizeof base, "%s", name);
    if (IsWavName(base)) *std::strrchr(base, '.') = 0;
    std::snprintf(out, size_t(size), "%s%s", base, suffix);
}

// Finishes an in-place rename. TRUE lets the control keep the typed label, FALSE puts the old one
// back. The parent is asked first and may do the whole rename itself; otherwise the storage is
// told to do it through EXPMSG_RENAME.
LRESULT ListEndLabelEdit(ExplorerWnd* w, HWND list, const NMLVDISPINFOA* di) {
    // The control passes no text when the user cancelled the edit.
    if (!di->item.pszText) return FALSE;
    const LONG index = ExpList_GetItemParam(list, di->item.iItem);
    ExpItem* e = ExpItem_At(w->shownList, index);
    if (!e) return FALSE;
    char folder[520] = {}, oldName[260], oldPath[520], newPath[520];
    ExpList_FolderPath(w, folder, sizeof folder);
    ExpItem_GetNameField(e, oldName, sizeof oldName);
    // snprintf returns the length it needed, so a result of at least the buffer size means a
    // cut-off path. The rename is refused then, because a shortened path could name a different
    // file.
    if (std::snprintf(oldPath, sizeof oldPath, "%s\\%s", folder, oldName) >= int(sizeof oldPath) ||
        std::snprintf(newPath, sizeof newPath, "%s\\%s", folder, di->item.pszText) >= int(sizeof newPath))
        return FALSE;
    if (std::strcmp(oldPath, newPath) == 0) return FALSE;
    char realOld[520] = {}, realNew[520] = {};
    // The paths built so far consist of tree names. The storage turns each one into the real path,
    // first the old, then the new, and one message structure serves for both because only its text
    // and buffer change.
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.list = w->shownList;
    m.index = index;
    m.text = oldPath;
    m.buffer = realOld;
    ExpWnd_Send(w, &m);
    m.text = newPath;
    m.buffer = realNew;
    ExpWnd_Send(w, &m);
    // The storage fills these buffers, so the last byte is forced to zero before they are used as
    // strings.
    realOld[sizeof realOld - 1] = realNew[sizeof realNew - 1] = 0;
    ExplorerRenameRecord r{};
    r.flags = EXPN_RENAMING;
    r.window = w->hwnd;
    r.oldPath = realOld;
    r.newPath = realNew;
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(&r);
    ExpWnd_Notify(w, list, EXPN_RENAMING, &n);
    // The record is read back after the notification: this bit in its flags tells that the parent
    // has done the rename. The suffix list it may have left in the record is used and then
    // destroyed here.
    if (r.flags & EXPRENAME_DONE) {
        // The parent renamed the file and its side files itself: the side items follow, then the
        // folder is listed again and the items take their new names.
        struct Side {
            int at;
            char to[260];
        };
        Side sides[16];
        int nSides = 0;
        for (LONG i = 0; r.suffixes && i < r.suffixes->nItems && nSides < 16; ++i) {
            const char* suffix = static_cast<const char*>(KwList_Word(r.suffixes, i));
            char from[260];
            SideName(oldName, suffix, from, sizeof from);
            Side& s = sides[nSides];
            SideName(di->item.pszText, suffix, s.to, sizeof s.to);
            LVFINDINFOA find{};
            find.flags = LVFI_STRING;
            find.psz = from;
            // The side item is found by its visible label, with the search starting before the
            // first row. A suffix with no matching row takes no place in the array, because the
            // count goes up only after a hit; the next suffix reuses the slot.
            s.at = int(SendMessageA(list, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&find)));
            if (s.at < 0) continue;
            LVITEMA it{};
            it.pszText = s.to;
            SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(s.at), reinterpret_cast<LPARAM>(&it));
            ++nSides;
        }
        if (r.suffixes) KwList_Destroy(r.suffixes);
        if (HTREEITEM sel = SelectedFolder(w)) ExpTree_RefreshItem(w, sel, -1);
        for (int i = 0; i < nSides; ++i) {
            const LONG at = ExpList_GetItemParam(list, sides[i].at);
            char now[260];
            if (ExpItem_GetNameField(ExpItem_At(w->shownList, at), now, sizeof now) >= 0 && std::strcmp(now, sides[i].to))
                ExpItem_Rename(w->shownList, at, sides[i].to);
        }
        char now[260];
        if (ExpItem_At(w->shownList, index) && ExpItem_GetNameField(ExpItem_At(w->shownList, index), now, sizeof now) >= 0 &&
            std::strcmp(now, di->item.pszText))
            ExpItem_Rename(w->shownList, index, di->item.pszText);
        return TRUE;
    }
    m = _EXPMSG{};
    m.code = EXPMSG_RENAME;
    m.list = w->shownList;
    m.index = index;
    m.text = realOld;
    m.buffer = realNew;
    if (ExpWnd_Send(w, &m) != S_OK) return FALSE;
    // The item is looked up again by index, since handling the message may have changed the list
    // and the earlier pointer cannot be relied on. ExpItem_Rename runs only if the stored name
    // does not already match the typed one.
    e = ExpItem_At(w->shownList, index);
    if (e) {
        char now[260];
        ExpItem_GetNameField(e, now, sizeof now);
        if (std::strcmp(now, di->item.pszText) != 0) ExpItem_Rename(w->shownList, index, di->item.pszText);
    }
    InvalidateRect(list, nullptr, TRUE);
    return TRUE;
}

void CountSelection(ExplorerWnd* w, HWND list, int* files, int* folders) {
    *files = *folders = 0;
    for (int i = NextItem(list, -1, LVNI_SELECTED); i >= 0; i = NextItem(list, i, LVNI_SELECTED)) {
        ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, i));
        if (!e) continue;
        if (e->flags & EXPITEM_CONTAINER) ++*folders; else ++*files;
    }
}

// Makes the given row the file to preview. The path is emptied first, so a folder, a missing item
// or a path that does not fit leaves no earlier file behind in previewPath.
void SetPreviewPath(ExplorerWnd* w, HWND list, int i) {
    ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, i));
    w->previewPath[0] = 0;
    if (!e || (e->flags & EXPITEM_CONTAINER)) return;
    char folder[520] = {}, name[260];
    ExpList_FolderPath(w, folder, sizeof folder);
    ExpItem_GetNameField(e, name, sizeof name);
    if (std::snprintf(w->previewPath, sizeof w->previewPath, "%s\\%s", folder, name) >= int(sizeof w->previewPath))
        w->previewPath[0] = 0;
    const char* dot = std::strrchr(name, '.');
    const bool cd = dot && std::strcmp(dot, ".cda") == 0;
    // A file ending in ".cda" gets its preview button set to indeterminate and is not started
    // automatically below, even with EXPF_AUTOPREVIEW on.
    if (HWND tb = w->parts[EXPPART_TOOLBAR])
        SendMessageA(tb, TB_SETSTATE, EXPCMD_STARTPREVIEW, cd ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
    if ((w->flags & EXPF_AUTOPREVIEW) && !cd) ExpPreview_Start(w, TRUE);
}

// Runs for every row whose state changes, so one click can bring several calls: one for the row
// losing the selection and one for the row gaining it. ExpPreview_SelectionMode takes over the
// whole notification when it is active.
void ItemChanged(ExplorerWnd* w, HWND list, const NMLISTVIEW* nm) {
    if (ExpPreview_SelectionMode(w)) {
        ExpPreview_SelectionChanged(w, list, nm);
        return;
    }
    if (w->mouseState == 2) return;
    // XOR leaves the bits that differ, and masking out the focus bit drops changes of focus alone.
    // From focused (1) to nothing (0) the difference is 1, which masks to 0 and returns; from
    // nothing to selected (2) the difference is 2 and goes on.
    if (!(nm->uChanged & LVIF_STATE) || ((nm->uOldState ^ nm->uNewState) & ~UINT(LVIS_FOCUSED)) == 0) return;
    ExpToolbar_UpdateButtons(w);
    int files = 0, folders = 0;
    CountSelection(w, list, &files, &folders);
    ExplorerNotify n{};
    n.data = ULONG_PTR(files);
    n.extra = ULONG_PTR(folders);
    ExpWnd_Notify(w, list, EXPN_SELECTION, &n);
    const bool nowSelected = (nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED);
    const bool nowUnselected = !(nm->uNewState & LVIS_SELECTED) && (nm->uOldState & LVIS_SELECTED);
    if (nowSelected) {
        // The running preview is stopped before SetPreviewPath, which may start the next one when
        // EXPF_AUTOPREVIEW is set. In the other order the new preview would be the one stopped.
        ExpPreview_Stop(w, FALSE);
        SetPreviewPath(w, list, nm->iItem);
        // ExpList_SelectAll raises busy, so selecting a thousand rows does not update the regions
        // a thousand times.
        if (!w->busy) ExpRegions_Update(w);
    } else if (nowUnselected) {
        const int selected = int(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
        if (selected > 0) {
            int next = NextItem(list, selected - 1, LVNI_SELECTED);
            if (next < 0) next = NextItem(list, -1, LVNI_SELECTED);
            if (next >= 0) SetPreviewPath(w, list, next);
        } else {
            ExpPreview_Stop(w, FALSE);
            w->previewPath[0] = 0;
            ExpRegions_Update(w);
        }
    }
}

void ShowMenuAt(ExplorerWnd* w, HWND list, POINT pt) {
    ExplorerNotify n{};
    n.x = pt.x;
    n.y = pt.y;
    ExpWnd_Notify(w, list, EXPN_LISTMENU, &n);
}

// Returns nonzero when the key has been dealt with. Zero makes ListNotify hand the notification on
// to the default window procedure.
LRESULT KeyDown(ExplorerWnd* w, HWND list, const NMLVKEYDOWN* k) {
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    switch (k->wVKey) {
        case VK_F5:
            ExpTree_RefreshAll(w);
            return 1;
        case 'A':
            if (!ctrl) return 0;
            ExpList_SelectAll(w);
            return 1;
        case VK_F2: {
            int i = -1;
            const int selected = int(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
            // With one row selected, that row is edited wherever the focus is. With several
            // selected, the focused row decides. With none selected nothing is edited.
            // LVM_EDITLABEL then leads to LVN_BEGINLABELEDIT, where a protected item can still
            // refuse.
            if (selected == 1) i = NextItem(list, -1, LVNI_SELECTED);
            else if (selected > 1) i = NextItem(list, -1, LVNI_FOCUSED);
            if (i < 0) return 0;
            SendMessageA(list, LVM_EDITLABELA, WPARAM(i), 0);
            return 1;
        }
        case VK_DELETE:
            ExpList_Delete(w);
            return 1;
        case VK_BACK:
            ExpTree_UpOneLevel(w);
            return 1;
        case VK_SHIFT:
        case VK_CONTROL:
            if (w->mouseState == 2) ExpDrag_KeysChanged(w);
            return 0;
        case VK_SPACE:
            if (shift || ctrl || !(w->flags & EXPF_PATHTYPING)) return 0;
            ExpPreview_Space(w);
            return 1;
        case VK_RETURN:
            if (ctrl) return ExpPreview_OpenCurrent(w);
            ExpList_Open(w, -1);
            return 1;
        case VK_APPS: {
            const int i = NextItem(list, -1, LVNI_SELECTED | LVNI_FOCUSED);
            RECT rc{};
            POINT pt{};
            if (i >= 0) {
                // The control reads the wanted part of the row from rc.left before it writes the
                // rectangle there, so this must be set before the message. The result is in client
                // coordinates and needs converting; the window rectangle in the other branch is in
                // screen coordinates already.
                rc.left = LVIR_ICON;
                SendMessageA(list, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&rc));
                pt = POINT{rc.left, rc.top};
                ClientToScreen(list, &pt);
            } else {
                GetWindowRect(list, &rc);
                pt = POINT{rc.left, rc.top};
            }
            ShowMenuAt(w, list, pt);
            return 1;
        }
        default:
            return 0;
    }
}

// Handles what the list control reports to its parent. The return value matters for some codes:
// label edits and custom draw use it as an answer to the control. Cases that break instead of
// returning end in the default window procedure.
LRESULT ListNotify(ExplorerWnd* w, HWND list, LPARAM lParam) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    switch (h->code) {
        case NM_CLICK: {
            const auto* a = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            if (a->iItem < 0) return 0;
            if (w->flags & EXPF_AUTOPREVIEW) ExpPreview_Start(w, TRUE);
            _EXPMSG m{};
            m.code = EXPMSG_ITEMCLICK;
            m.list = w->shownList;
            m.index = ExpList_GetItemParam(list, a->iItem);
            m.value = reinterpret_cast<ULONG_PTR>(a);
            if (ExpWnd_Send(w, &m) != S_OK) break;
            // The value goes out as the address of the click data. If the storage handled the
            // click and put some other nonzero value there, the view is refreshed; an untouched or
            // zero value means no refresh.
            if (m.value && m.value != reinterpret_cast<ULONG_PTR>(a)) ExpTree_RefreshAll(w);
            return 0;
        }
        case NM_DBLCLK: {
            int i = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
            if (i < 0) {
                LVHITTESTINFO hit{};
                const DWORD pos = GetMessagePos();
                // The message position packs two signed 16-bit screen coordinates. The GET_X and
                // GET_Y macros keep the sign, which LOWORD and HIWORD would lose on a monitor left
                // of or above the primary one.
                hit.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
                ScreenToClient(list, &hit.pt);
                i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            }
            if (i >= 0) ExpList_Open(w, i);
            return 0;
        }
        case NM_RCLICK: {
            if (ExpPreview_SelectionMode(w) && (w->flags & EXPF_AUTOPREVIEW)) ExpPreview_StopSelection(w, TRUE);
            const DWORD pos = GetMessagePos();
            ShowMenuAt(w, list, POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)});
            return 0;
        }
        case NM_SETFOCUS: {
            // Without a focused row the arrow keys have no starting point, so the first row gets
            // the focus when the list is entered. It is not selected, so this alone does not count
            // as a selection change in ItemChanged.
            if (Count(list) > 0 && NextItem(list, -1, LVNI_FOCUSED) < 0) ListSetState(list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
            ExplorerNotify n{};
            ExpWnd_Notify(w, list, EXPN_FOCUS, &n);
            ExpToolbar_UpdateButtons(w);
            return 0;
        }
        case NM_KILLFOCUS:
            if (!(w->flags & EXPF_PREVIEWSELECTION)) ExpPreview_Stop(w, FALSE);
            w->lastFocus = EXPPART_LIST;
            return 0;
        case NM_CUSTOMDRAW:
            if (w->flags & EXPF_CUSTOMDRAW) {
                ExplorerNotify n{};
                n.data = ULONG_PTR(lParam);
                return ExpWnd_Notify(w, list, EXPN_CUSTOMDRAW, &n);
            }
            break;
        case LVN_COLUMNCLICK:
            ColumnClick(w, reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
            return 0;
        case LVN_BEGINDRAG:
        case LVN_BEGINRDRAG: {
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            const bool right = h->code == LVN_BEGINRDRAG;
            if (w->flags & EXPF_OWNDRAG) {
                ExpDrag_BeginList(w, nm, right);
                return 0;
            }
            tKWLIST* files = nullptr;
            ExpFileList_Create(&files);
            if (!files) return 0;
            ExpList_GetSelection(w, files, TRUE);
            POINT pt = nm->ptAction;
            ClientToScreen(list, &pt);
            ExplorerNotify n{};
            n.x = pt.x;
            n.y = pt.y;
            n.data = reinterpret_cast<ULONG_PTR>(files);
            n.storage = reinterpret_cast<ULONG_PTR>(w->storage);
            // A nonzero answer means the parent has taken over the file list and must destroy it.
            // When it declines, or when there was nothing to drag and it was not even asked, the
            // list is destroyed here.
            if (!files->nItems || !ExpWnd_Notify(w, list, right ? EXPN_LISTRDRAG : EXPN_LISTDRAG, &n)) KwList_Destroy(files);
            return 0;
        }
        case LVN_KEYDOWN:
            if (KeyDown(w, list, reinterpret_cast<const NMLVKEYDOWN*>(lParam))) return 1;
            break;
        case LVN_BEGINLABELEDITA: {
            ExpPreview_Stop(w, FALSE);
            const auto* di = reinterpret_cast<const NMLVDISPINFOA*>(lParam);
            ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, di->item.iItem));
            // The answer is inverted compared with most notifications: TRUE forbids the edit. That
            // happens for an item that cannot be found or is marked EXPITEM_NORENAME.
            return !e || (e->flags & EXPITEM_NORENAME);
        }
        case LVN_ENDLABELEDITA:
            return ListEndLabelEdit(w, list, reinterpret_cast<const NMLVDISPINFOA*>(lParam));
        case LVN_DELETEALLITEMS:
            ExpPreview_ListEmptied(w);
            return FALSE;
        case LVN_ITEMCHANGED:
            ItemChanged(w, list, reinterpret_cast<const NMLISTVIEW*>(lParam));
            return 0;
        case LVN_GETDISPINFOA: {
            auto* di = reinterpret_cast<NMLVDISPINFOA*>(lParam);
            if (!(di->item.mask & LVIF_IMAGE)) return 0;
            const LONG index = LONG(di->item.lParam ? di->item.lParam : ExpList_GetItemParam(list, di->item.iItem));
            ExpItem* e = ExpItem_At(w->shownList, index);
            if (!e) return 0;
            // An image of -1 means that the icon has not been looked up yet. The storage is asked
            // once with the item's path, and the item is then fetched again by index because the
            // message may have changed the list.
            if (e->image == -1) {
                char folder[520] = {}, name[260], path[520];
                ExpList_FolderPath(w, folder, sizeof folder);
                ExpItem_GetNameField(e, name, sizeof name);
                if (std::snprintf(path, sizeof path, "%s\\%s", folder, name) >= int(sizeof path)) path[0] = 0;
                _EXPMSG m{};
                m.code = EXPMSG_GETICONS;
                m.list = w->shownList;
                m.index = index;
                m.buffer = path;
                ExpWnd_Send(w, &m);
                e = ExpItem_At(w->shownList, index);
            }
            if (e) {
                di->item.iImage = e->image;
                // This flag makes the control store the image with the row, so it does not ask
                // again each time the row is painted.
                di->item.mask |= LVIF_DI_SETITEM;
            }
            return 0;
        }
        case LVN_GETINFOTIPA: {
            auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(lParam);
            _EXPMSG m{};
            m.code = EXPMSG_GETINFOTIP;
            m.value = reinterpret_cast<ULONG_PTR>(ExpItem_At(w->shownList, ExpList_GetItemParam(list, tip->iItem)));
            m.buffer = tip->pszText;
            m.option = ULONG_PTR(tip->cchTextMax);
            ExpWnd_Send(w, &m);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcA(w->hwnd, WM_NOTIFY, h->idFrom, lParam);
}

// Details wins over the other flags. The large icon view needs both EXPF_LARGEICONS and
// EXPF_ICONVIEW with EXPF_LISTVIEW clear; any other combination gives the plain list.
DWORD ViewStyle(ExplorerWnd* w) {
    if (w->flags & EXPF_DETAILS) return LVS_REPORT;
    if ((w->flags & EXPF_LARGEICONS) && (w->flags & EXPF_ICONVIEW) && !(w->flags & EXPF_LISTVIEW)) return LVS_ICON;
    return LVS_LIST;
}

// Creates the control if there is none, asking the storage about owner draw, full row selection
// and custom draw on the way. Called with an existing list it only assigns the image lists again.
// LVS_SHAREIMAGELISTS keeps the control from destroying those when it goes, so they remain the
// window's to release.
void ListCreate(ExplorerWnd* w, HWND list) {
    if (!list) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_SHAREIMAGELISTS | LVS_AUTOARRANGE |
                      LVS_EDITLABELS | ViewStyle(w);
        if (w->flags & EXPF_SINGLESEL) style |= LVS_NOSORTHEADER | LVS_SINGLESEL;
        if (w->flags & EXPF_PATHTYPING) style |= LVS_SHOWSELALWAYS;
        _EXPMSG m{};
        m.code = EXPMSG_QUERY_OWNERDRAW;
        if (SUCCEEDED(ExpWnd_Send(w, &m)) && m.value) style |= LVS_OWNERDRAWFIXED;
        list = CreateWindowExA(0, WC_LISTVIEWA, "", style, 0, 0, 0, 0, w->hwnd,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(EXPPART_LIST)), w->module, nullptr);
        w->parts[EXPPART_LIST] = list;
        if (!list) return;
        DWORD ex = DWORD(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        if (w->flags & EXPF_HEADERDRAG) ex |= LVS_EX_HEADERDRAGDROP;
        m = _EXPMSG{};
        m.code = EXPMSG_QUERY_FULLROWSELECT;
        if (SUCCEEDED(ExpWnd_Send(w, &m)) && m.value) ex |= LVS_EX_FULLROWSELECT;
        if (w->flags & EXPF_INFOTIPS) ex |= LVS_EX_INFOTIP;
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(ex));
        m = _EXPMSG{};
        m.code = EXPMSG_QUERY_CUSTOMDRAW;
        if (SUCCEEDED(ExpWnd_Send(w, &m)) && (m.value & 1)) w->flags |= EXPF_CUSTOMDRAW;
    }
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(w->smallImages));
    if (w->flags & EXPF_LARGEICONS) SendMessageA(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(w->largeImages));
}

// Works out where the list belongs and returns nonzero if it is not there now. In a client area
// 800 wide, with the tree edge at 200, a top height of 30, the region at 500 and a shown summary
// 40 high, the list gets x 200, y 30, width 600 and height 430. The sizes are held at zero or more
// for a very small window.
LRESULT ListLayout(ExplorerWnd* w, HWND list, int* r, LPARAM size) {
    const int cw = LOWORD(size), ch = HIWORD(size);
    const int left = (w->tree.state & EXPSPLIT_SHOWN) ? w->tree.edge : 0;
    int bottom = (w->region.state & EXPSPLIT_SHOWN) ? w->region.position : ch;
    if (w->flags & EXPF_SUMMARYSHOWN) bottom -= w->summaryHeight;
    r[0] = left;
    r[1] = w->topHeight;
    r[2] = std::max(cw - left, 0);
    r[3] = std::max(bottom - w->topHeight, 0);
    RECT rc{};
    GetWindowRect(list, &rc);
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    return rc.left != r[0] || rc.top != r[1] || rc.right - rc.left != r[2] || rc.bottom - rc.top != r[3];
}

void AppendRecord(ExplorerWnd* w, tKWLIST* out, HWND list, int i, const char* folder) {
    const LONG index = ExpList_GetItemParam(list, i);
    ExpItem* e = ExpItem_At(w->shownList, index);
    if (!e) return;
    char name[260], treePath[520];
    ExpItem_GetNameField(e, name, sizeof name);
    if (std::snprintf(treePath, sizeof treePath, "%s\\%s", folder, name) >= int(sizeof treePath)) return;
    ExpFileRecord r;
    ExpWnd_MakeFileRecord(w, w->shownList, index, treePath, &r);
    KwList_InsertList(out, -1, &r, 1);
}

// Goes into a subfolder by way of the tree. The children must be listed before the name can be
// found among them, so the order here is list, expand, find, select. If the list has rows
// afterwards, the first one is focused and selected so the keyboard can go on from there.
void OpenFolder(ExplorerWnd* w, const char* name) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    HTREEITEM sel = SelectedFolder(w);
    if (!sel) return;
    ExpTree_EnsureListed(w, sel);
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(sel));
    HTREEITEM child = ExpTree_FindChild(tree, sel, name);
    if (!child) return;
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
    if (Count(list) > 0) ListSetState(list, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
}

// Takes over the caller's file list: either the parent accepts it with a nonzero answer, or it is
// destroyed here. Callers must not touch the list afterwards.
void SendOpen(ExplorerWnd* w, HWND list, tKWLIST* files) {
    ExpPreview_BeforeOpen(w);
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(files);
    if (!ExpWnd_Notify(w, list, EXPN_OPEN, &n)) KwList_Destroy(files);
}

}  // namespace

// The link from a row to its node list index. It gives -1 for a missing list or row; callers pass
// the result to ExpItem_At and test for a null item rather than checking the index.
LONG ExpList_GetItemParam(HWND list, int index) {
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = index;
    if (!list || !SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return -1;
    return LONG(it.lParam);
}

HRESULT ExpList_FolderPath(ExplorerWnd* w, char* out, int size) {
    out[0] = 0;
    HTREEITEM sel = SelectedFolder(w);
    if (!sel) return E_FAIL;
    return ExpTree_GetItemPath(w->parts[EXPPART_TREE], sel, out, size) >= 0 ? S_OK : E_FAIL;
}

BOOL ExpFilter_Match(tKWLIST* patterns, const char* name) {
    if (!patterns) return FALSE;
    char lower[260];
    std::snprintf(lower, sizeof lower, "%s", name);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // accented characters have where char is signed. The name alone is lowered here; the patterns
    // are compared as they are stored.
    for (char* p = lower; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    for (LONG i = 0; i < patterns->nItems; ++i)
        if (KwIsMatchWildCard(static_cast<const char*>(KwList_Word(patterns, i)), lower)) return TRUE;
    return FALSE;
}

void ExpList_Clear(ExplorerWnd* w, BOOL notify) {
    HWND list = w->parts[EXPPART_LIST];
    if (notify) {
        ExplorerNotify n{};
        ExpWnd_Notify(w, list, EXPN_SELECTION, &n);
    }
    if (list) SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    // Dropped after the rows are gone, so that notifications sent while they are being deleted can
    // still find their items. The node list itself is not destroyed; the list view only borrows
    // it.
    w->shownList = nullptr;
    if (w->flags & EXPF_HASREGIONS) ExpRegions_Update(w);
}

void ExpList_FillDetails(ExplorerWnd* w, tKWLIST* nodeList) {
    HWND list = w->parts[EXPPART_LIST];
    // Entry 0 is the node's header, so items start at 1 and entry i is offered row i - 1. When the
    // filter has hidden some, that row may lie past the end, and the control then appends: if
    // entry 1 is hidden, entry 2 asks for row 1 of an empty list and becomes row 0.
    for (LONG i = 1; nodeList && i < nodeList->nItems; ++i) {
        ExpItem* e = ExpItem_At(nodeList, i);
        if (e && Shown(w, e)) ExpList_InsertColumns(list, e, i, int(i - 1));
    }
    w->shownList = nodeList;
    Sort(w);
}

void ExpList_FillIcons(ExplorerWnd* w, tKWLIST* nodeList) {
    HWND list = w->parts[EXPPART_LIST];
    for (LONG i = 1; nodeList && i < nodeList->nItems; ++i) {
        ExpItem* e = ExpItem_At(nodeList, i);
        if (e && Shown(w, e)) ExpList_InsertItem(list, e, i, int(i - 1));
    }
}

// Replaces the contents of the list. Redrawing is off throughout to avoid flicker, so every path
// after that must reach the lines turning it on again. shownList is set before the first insert
// because items are looked up through it, and columns are set up before the rows whose fields go
// into them.
void ExpList_Fill(ExplorerWnd* w, tKWLIST* nodeList, BOOL notify) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list) return;
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    ExpList_Clear(w, notify);
    w->shownList = nodeList;
    const LONG n = nodeList ? nodeList->nItems : 0;
    // Only a hint that lets the control reserve memory once. It is one less than the entry count
    // because of the header, and may be too high when the filter hides files.
    SendMessageA(list, LVM_SETITEMCOUNT, WPARAM(std::max<LONG>(n - 1, 0)), 0);
    const ExpNodeHeader* header =
        n > 0 && ExpItem_IsHeader(KwList_Word(nodeList, 0)) ? static_cast<ExpNodeHeader*>(KwList_Word(nodeList, 0)) : nullptr;
    if (w->flags & EXPF_DETAILS) {
        if (header) ExpList_UpdateColumns(w, header);
        ExpList_FillDetails(w, nodeList);
    } else {
        ExpList_FillIcons(w, nodeList);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

void ExpList_StoreWidths(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || w->currentSet < 0 || w->currentSet >= 8) return;
    const int n = std::min(ColumnCount(list), 24);
    for (int i = 0; i < n; ++i) w->sets[w->currentSet].widths[i] = WORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, WPARAM(i), 0));
}

void ExpList_ApplyView(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list) return;
    // Only the view type bits are replaced; the selection, label edit and other style bits chosen
    // in ListCreate survive a change of view.
    const LONG_PTR style = (GetWindowLongPtrA(list, GWL_STYLE) & ~LONG_PTR(LVS_TYPEMASK)) | LONG_PTR(ViewStyle(w));
    SetWindowLongPtrA(list, GWL_STYLE, style);
    if (HTREEITEM sel = SelectedFolder(w)) {
        if (!(w->flags & EXPF_DETAILS)) {
            ExpList_StoreWidths(w);
            ExpList_SetColumns(w, w->currentSet, -1, nullptr);
            // With no current set, the next fill in details view sees a different set number and
            // builds the columns anew, using the widths stored just above.
            w->currentSet = -1;
        }
        ExpList_Fill(w, ExpTree_GetItemList(w->parts[EXPPART_TREE], sel), FALSE);
    }
}

// An index of 0 or more opens that row alone, as a double click does. With -1, as from the Return
// key, the selection is opened: its files go to the parent together, and folders among them are
// passed over.
void ExpList_Open(ExplorerWnd* w, int index) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || !w->shownList) return;
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    if (index >= 0) {
        ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, index));
        if (!e) return;
        char name[260];
        ExpItem_GetNameField(e, name, sizeof name);
        if (e->flags & EXPITEM_CONTAINER) {
            OpenFolder(w, name);
            return;
        }
        if (GetWindowLongPtrA(w->hwnd, GWL_STYLE) & EXPS_FOLLOWLINKS) {
            // A shortcut to a folder opens the folder.
            char treePath[520];
            ExpFileRecord r;
            if (std::snprintf(treePath, sizeof treePath, "%s\\%s", folder, name) < int(sizeof treePath) &&
                SUCCEEDED(ExpWnd_MakeFileRecord(w, w->shownList, ExpList_GetItemParam(list, index), treePath, &r))) {
                // ExpLocation_ResolveShortcut is not given a path, so the file's path is put into
                // previewPath before the call. An answer other than 1 falls through, and the item
                // is opened as an ordinary file.
                std::memcpy(w->previewPath, r.path, sizeof w->previewPath);
                char target[520];
                if (ExpLocation_ResolveShortcut(w, target, sizeof target) == 1) {
                    ExpLocation_Go(w, target, nullptr, 0);
                    return;
                }
            }
        }
        tKWLIST* files = nullptr;
        if (FAILED(ExpFileList_Create(&files))) return;
        AppendRecord(w, files, list, index, folder);
        SendOpen(w, list, files);
        return;
    }
    tKWLIST* files = nullptr;
    if (FAILED(ExpFileList_Create(&files))) return;
    char lastFolder[260] = {};
    for (int i = NextItem(list, -1, LVNI_SELECTED); i >= 0; i = NextItem(list, i, LVNI_SELECTED)) {
        ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, i));
        if (!e) continue;
        if (e->flags & EXPITEM_CONTAINER)
            ExpItem_GetNameField(e, lastFolder, sizeof lastFolder);
        else
            AppendRecord(w, files, list, i, folder);
    }
    // A folder is opened only when no file was collected. With two folders and a file selected,
    // the file is opened; with just the two folders, the later one in row order is entered, since
    // each folder overwrites the name before it.
    if (!files->nItems && lastFolder[0]) {
        KwList_Destroy(files);
        OpenFolder(w, lastFolder);
        return;
    }
    SendOpen(w, list, files);
}

// Appends a record for each selected row and returns the number of selected rows, which can be
// higher than the number of records added, because rows without an item or with too long a path
// are left out. The output list may already hold records; they keep their places.
LONG ExpList_GetSelection(ExplorerWnd* w, tKWLIST* out, BOOL focusedFirst) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || !out || !w->shownList) return 0;
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    const LONG start = out->nItems;
    const int focused = NextItem(list, -1, LVNI_FOCUSED);
    LONG focusedAt = -1, selected = 0;
    for (int i = NextItem(list, -1, LVNI_SELECTED); i >= 0; i = NextItem(list, i, LVNI_SELECTED)) {
        ++selected;
        ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, i));
        if (!e) continue;
        if (e->flags & EXPITEM_REORDERABLE) w->drag |= EXPDRAG_REORDER;
        if (i == focused) focusedAt = out->nItems;
        AppendRecord(w, out, list, i, folder);
    }
    if (focusedAt >= start && focusedAt < out->nItems) {
        ExpFileRecord* r = ExpFileList_At(out, focusedAt);
        // The focused file is marked whether or not it is moved. With focusedFirst it also goes to
        // the front of the records added here: with rows 3, 5 and 7 selected, the focus on 7 and
        // an empty output list, its record moves from 2 to 0.
        r->entryFlags |= EXPFILE_FOCUSED;
        if (focusedFirst && focusedAt != start) KwList_MoveRange(out, focusedAt, start, 1);
    }
    return selected;
}

// Walks the rows rather than the node list, so the records come in the order shown and files
// hidden by the filter are not included.
void ExpList_GetAllItems(ExplorerWnd* w, tKWLIST* out) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || !w->shownList) return;
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    const int n = Count(list);
    for (int i = 0; i < n; ++i) AppendRecord(w, out, list, i, folder);
}

void ExpList_SelectAll(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list) return;
    // The control reports each row's change while this one message is being handled, so raising
    // the flag around the call is enough to cover them all.
    w->busy = TRUE;
    ListSetState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
    w->busy = FALSE;
}

// Collects the deletable part of the selection, lets the parent confirm or refuse, and then has
// the storage delete it. Everything gathered here is copied or owned locally and freed at the end,
// so it stays valid for the notifications even if the view has been refreshed in between.
void ExpList_Delete(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || !w->shownList) return;
    const int selected = int(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
    if (selected < 1) return;
    ExpPreview_Stop(w, FALSE);
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    tKWLIST* copies = nullptr;
    if (FAILED(ExpItemList_Create(&copies))) return;
    tKWLIST* indexes = nullptr;
    KwList_CreateExZ(&indexes, sizeof(void*), 4, 16, KWLIST_ANYTHREAD, 0, 0, 0);
    // Real paths, each zero-terminated, the list ended by an empty one.
    const size_t pathsSize = size_t(selected) * 260 + 2;
    char* paths = static_cast<char*>(std::calloc(pathsSize, 1));
    size_t used = 0;
    LONG lastIndex = -1;
    for (int i = NextItem(list, -1, LVNI_SELECTED); i >= 0 && paths; i = NextItem(list, i, LVNI_SELECTED)) {
        const LONG index = ExpList_GetItemParam(list, i);
        ExpItem* e = ExpItem_At(w->shownList, index);
        if (!e || (e->flags & EXPITEM_NODELETE)) continue;
        char name[260], treePath[520], real[520] = {};
        ExpItem_GetNameField(e, name, sizeof name);
        if (std::snprintf(treePath, sizeof treePath, "%s\\%s", folder, name) >= int(sizeof treePath)) continue;
        _EXPMSG m{};
        m.code = EXPMSG_GETPATH;
        m.list = w->shownList;
        m.index = index;
        m.text = treePath;
        m.buffer = real;
        ExpWnd_Send(w, &m);
        // Cutting each path to 259 characters is what makes the buffer size hold: a path with its
        // zero takes at most 260 bytes, and the two spare bytes leave room for the empty string
        // that ends the list. calloc has already zeroed that end.
        real[259] = 0;
        const size_t len = std::strlen(real);
        if (used + len + 2 > pathsSize) break;
        std::memcpy(paths + used, real, len + 1);
        used += len + 1;
        ExpItem_Append(copies, e->flags, e->image, e->selectedImage, e->node, real, nullptr, nullptr);
        // The list's words are pointer-sized, and the index itself is stored in the word; it is
        // not an address and must not be followed.
        void* word = reinterpret_cast<void*>(static_cast<LONG_PTR>(index));
        if (indexes) KwList_InsertList(indexes, -1, &word, 1);
        lastIndex = index;
    }
    if (!paths || copies->nItems == 0) {
        // Nothing that may be deleted (a protected item alone): nothing happens.
        std::free(paths);
        KwList_Destroy(copies);
        if (indexes) KwList_Destroy(indexes);
        return;
    }
    ExplorerNotify n{};
    const bool one = selected == 1;
    // The parent gets the item itself for a single selection and the list of copies otherwise, and
    // extra tells it which, 1 or 2. The count is that of the selected rows: with two selected and
    // one protected, it still gets a list, holding one item.
    n.data = one ? reinterpret_cast<ULONG_PTR>(ExpItem_At(copies, 0)) : reinterpret_cast<ULONG_PTR>(copies);
    n.extra = one ? 1 : 2;
    const LRESULT answer = ExpWnd_Notify(w, list, EXPN_DELETING, &n);
    // An answer of 3 cancels the deletion. An answer of 2 sets the message's option to 1, and any
    // other answer deletes with option 0.
    if (answer != 3) {
        _EXPMSG m{};
        m.code = EXPMSG_DELETE;
        m.list = w->shownList;
        m.index = one ? lastIndex : -1;
        m.value = one ? 0 : reinterpret_cast<ULONG_PTR>(indexes);
        m.text = paths;
        m.option = answer == 2 ? 1 : 0;
        const HRESULT result = ExpWnd_Send(w, &m);
        if (result == S_OK) {
            ExpTree_RefreshAll(w);
        } else {
            // The client reopens what stayed; when some of the files went, the view follows.
            ExpWnd_Notify(w, list, EXPN_DELETED, &n);
            if (result == HRESULT(kExpDeletePartial)) ExpTree_RefreshAll(w);
        }
    }
    std::free(paths);
    KwList_Destroy(copies);
    if (indexes) KwList_Destroy(indexes);
}

void ExpList_AddFavorites(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_LIST];
    if (!list || !w->shownList) return;
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    int added = 0;
    for (int i = NextItem(list, -1, LVNI_SELECTED); i >= 0; i = NextItem(list, i, LVNI_SELECTED)) {
        const LONG index = ExpList_GetItemParam(list, i);
        _EXPMSG m{};
        m.code = EXPMSG_CANFAVORITE;
        m.list = w->shownList;
        m.index = index;
        // Items the storage does not accept as favorites are passed over, and the rest of the
        // selection is still handled.
        if (FAILED(ExpWnd_Send(w, &m)) || !m.value) continue;
        ExpFileRecord r;
        char name[260], treePath[520], favorites[520] = {};
        ExpItem_GetNameField(ExpItem_At(w->shownList, index), name, sizeof name);
        if (std::snprintf(treePath, sizeof treePath, "%s\\%s", folder, name) >= int(sizeof treePath)) continue;
        ExpWnd_MakeFileRecord(w, w->shownList, index, treePath, &r);
        m = _EXPMSG{};
        m.code = EXPMSG_ADDFAVORITE;
        m.list = w->shownList;
        m.index = index;
        m.text = r.path;
        m.buffer = favorites;
        if (SUCCEEDED(ExpWnd_Send(w, &m))) ++added;
    }
    // One refresh after the loop serves all the additions. Refreshing inside it could replace the
    // rows while the selection is still being walked.
    if (added) ExpTree_RefreshAll(w);
}

// Single entry point through which the window drives this part: creation, layout, destruction, the
// control's notifications and the timer. For layout, wParam points to four ints that receive x, y,
// width and height, and lParam packs the client size.
LRESULT ExpList_Part(ExplorerWnd* w, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            ListCreate(w, list);
            return 0;
        case EXPPART_DESTROY:
            // The preview is stopped while the list still exists, and the slot in parts is cleared
            // last, so later calls that check it find no list instead of a dead window handle.
            ExpPreview_Stop(w, (w->flags & EXPF_PREVIEWSELECTION) != 0);
            if (list) DestroyWindow(list);
            w->parts[EXPPART_LIST] = nullptr;
            return 0;
        case EXPPART_LAYOUT:
            return list ? ListLayout(w, list, reinterpret_cast<int*>(wParam), lParam) : 0;
        case WM_NOTIFY:
            return ListNotify(w, list, lParam);
        case WM_TIMER:
            ExpPreview_TimerFired(w);
            return 0;
        default:
            return 0;
    }
}
