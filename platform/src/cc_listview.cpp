// The list view control ("SysListView32"): its item store (items, sub-items, states, data),
// columns (kept with the header control), the LVM_* messages and the LVN_* notifications that
// changes send. Geometry, input, painting and label editing are in the other cc_listview_* units.
// Load: up to some thousands of items, inserted with redraw off; a message per user action.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/src/cc_listview_internal.h"
#include "platform/text.h"

namespace kwplat::views::lv {

// The control's state hangs off the window's extra bytes, which RegisterListViewClass sizes to one
// pointer. WM_NCCREATE stores the pointer and WM_NCDESTROY clears it, so the result is null before
// the first and after the second.
ListView* Get(HWND hwnd) { return reinterpret_cast<ListView*>(GetWindowLongPtrA(hwnd, 0)); }

// While redraw is off nothing is queued, which keeps bulk inserts cheap. WM_SETREDRAW repaints the
// whole window when redraw comes back, so no skipped change is lost.
void Invalidate(ListView& lv) {
    if (lv.redraw) InvalidateRect(lv.hwnd, nullptr, TRUE);
}

// An index out of range is ignored, so callers may pass the index of an item that has just gone.
// In report view the strip is widened to the full client width.
void InvalidateItem(ListView& lv, int i) {
    if (!lv.redraw || !lv.Valid(i)) return;
    RECT r = ItemRect(lv, i, LVIR_BOUNDS);
    if (lv.Report()) {
        RECT c;
        GetClientRect(lv.hwnd, &c);
        r.left = 0, r.right = c.right;
    }
    InvalidateRect(lv.hwnd, &r, TRUE);
}

// Sends one item notification and returns the parent's answer, which for LVN_ITEMCHANGING is a
// veto when nonzero. The item's lParam is read here, so a delete has to notify before it erases.
// An index such as -1 is passed on with lParam 0.
LRESULT NotifyItem(ListView& lv, UINT code, int i, int sub, POINT pt, UINT changed, UINT oldState, UINT newState) {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.iSubItem = sub;
    nm.uChanged = changed;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.ptAction = pt;
    nm.lParam = lv.Valid(i) ? lv.items[size_t(i)].lParam : 0;
    return SendNotify(lv.hwnd, code, &nm.hdr);
}

// The click counterpart of NotifyItem: it adds the Shift, Ctrl and Alt keys held. GetKeyState
// reports a key as down in its high bit, hence the 0x8000 test.
LRESULT NotifyActivate(ListView& lv, UINT code, int i, int sub, POINT pt) {
    NMITEMACTIVATE nm{};
    nm.iItem = i;
    nm.iSubItem = sub;
    nm.ptAction = pt;
    nm.lParam = lv.Valid(i) ? lv.items[size_t(i)].lParam : 0;
    if (GetKeyState(VK_SHIFT) & 0x8000) nm.uKeyFlags |= LVKF_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000) nm.uKeyFlags |= LVKF_CONTROL;
    if (GetKeyState(VK_MENU) & 0x8000) nm.uKeyFlags |= LVKF_ALT;
    return SendNotify(lv.hwnd, code, &nm.hdr);
}

// Asks the parent for callback fields of item i (sub-item `sub`); keeps them with LVIF_DI_SETITEM.
static void AskDispInfo(ListView& lv, int i, int sub, UINT mask, std::string* text, int* image) {
    // The parent is told of fewer bytes than the buffer holds, and the buffer starts zeroed, so an
    // answer that fills the stated size is still terminated.
    char buf[CBEMAXSTRLEN + 4] = {};
    NMLVDISPINFOA di{};
    di.item.mask = mask;
    di.item.iItem = i;
    di.item.iSubItem = sub;
    di.item.pszText = buf;
    di.item.cchTextMax = CBEMAXSTRLEN;
    di.item.lParam = lv.items[size_t(i)].lParam;
    di.item.state = lv.items[size_t(i)].state;
    SendNotify(lv.hwnd, LVN_GETDISPINFOA, &di.hdr);
    if (!lv.Valid(i)) return;  // the parent changed the list meanwhile
    // The parent may write into buf or point pszText at a string of its own. The copy stops at
    // CBEMAXSTRLEN for buf and at 4096 bytes for a foreign string. A null pointer or the callback
    // marker handed back counts as empty text.
    if ((mask & LVIF_TEXT) && text) {
        const char* t = di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKA ? di.item.pszText : "";
        *text = std::string(t, strnlen(t, di.item.pszText == buf ? CBEMAXSTRLEN : 4096));
    }
    if ((mask & LVIF_IMAGE) && image) *image = di.item.iImage;
    // The parent asks here for its answer to be remembered. Clearing the callback flag makes
    // ItemText answer from the store from then on, without another notification.
    if (di.item.mask & LVIF_DI_SETITEM) {
        Item& it = lv.items[size_t(i)];
        if (sub == 0) {
            if ((mask & LVIF_TEXT) && text) it.text = *text, it.callback = false;
            if ((mask & LVIF_IMAGE) && image) it.image = *image;
        } else if (size_t(sub) <= it.subs.size()) {
            if ((mask & LVIF_TEXT) && text) it.subs[size_t(sub) - 1].text = *text, it.subs[size_t(sub) - 1].callback = false;
        }
    }
}

// Sub-item n lives in subs[n - 1], and the vector is only as long as the highest sub-item set so
// far. A sub-item beyond it, or a negative one, reads as empty text. Callback text is asked of the
// parent on each call unless the parent had it stored.
std::string ItemText(ListView& lv, int i, int sub) {
    if (!lv.Valid(i)) return {};
    Item& it = lv.items[size_t(i)];
    bool callback = sub == 0 ? it.callback : size_t(sub) <= it.subs.size() && it.subs[size_t(sub) - 1].callback;
    if (!callback) return sub == 0 ? it.text : size_t(sub) <= it.subs.size() ? it.subs[size_t(sub) - 1].text : "";
    std::string text;
    AskDispInfo(lv, i, sub, LVIF_TEXT, &text, nullptr);
    return text;
}

// Returns -1 for a missing item or sub-item. Only the I_IMAGECALLBACK marker leads to a question
// to the parent; other values are returned as stored.
int ItemImage(ListView& lv, int i, int sub) {
    if (!lv.Valid(i)) return -1;
    Item& it = lv.items[size_t(i)];
    int image = sub == 0 ? it.image : size_t(sub) <= it.subs.size() ? it.subs[size_t(sub) - 1].image : -1;
    if (image != I_IMAGECALLBACK) return image;
    AskDispInfo(lv, i, sub, LVIF_IMAGE, nullptr, &image);
    return image;
}

// All state changes that the parent must hear of go through here. It returns true only when the
// state really changed: a bad index, a running sort, an unchanged value or a veto gives false.
// Handlers of the notifications may call back into the list, so the index is checked again after
// the first one.
bool SetState(ListView& lv, int i, UINT state, UINT mask) {
    if (!lv.Valid(i) || lv.sorting) return false;
    UINT old = lv.items[size_t(i)].state;
    // Only bits in mask move. With old = 2 (selected) and state and mask both 1 (focused), next is
    // 3; with state 0 and mask 2 the selection is cleared and the rest stays.
    UINT next = (old & ~mask) | (state & mask);
    // Stopping here when nothing changes spares the parent empty notifications.
    if (next == old) return false;
    if (NotifyItem(lv, LVN_ITEMCHANGING, i, 0, POINT{0, 0}, LVIF_STATE, old, next)) return false;
    if (!lv.Valid(i)) return false;
    lv.items[size_t(i)].state = next;
    // lv.focus moves to the new item before the old one loses its bit. The nested call then finds
    // that lv.focus is no longer its own index and leaves it alone; in the other order it would
    // reset the focus to -1. The old item's notifications therefore arrive between this item's
    // LVN_ITEMCHANGING and LVN_ITEMCHANGED.
    if ((next & LVIS_FOCUSED) && lv.focus != i) {
        int prev = lv.focus;
        lv.focus = i;
        if (lv.Valid(prev)) SetState(lv, prev, 0, LVIS_FOCUSED);
    } else if (!(next & LVIS_FOCUSED) && lv.focus == i) {
        lv.focus = -1;
    }
    InvalidateItem(lv, i);
    NotifyItem(lv, LVN_ITEMCHANGED, i, 0, POINT{0, 0}, LVIF_STATE, old, next);
    return true;
}

// Drops the other selections first and then selects i, each with its own notifications. An invalid
// i, such as -1, just clears the selection. The count is read again on each pass because a handler
// may change the list.
void SelectOnly(ListView& lv, int i) {
    for (int k = 0; k < lv.Count(); ++k)
        if (k != i && (lv.items[size_t(k)].state & LVIS_SELECTED)) SetState(lv, k, 0, LVIS_SELECTED);
    if (lv.Valid(i)) SetState(lv, i, LVIS_SELECTED, LVIS_SELECTED);
}

// An invalid index leaves the focus where it is. Taking the bit from the previously focused item
// is left to SetState.
void SetFocusItem(ListView& lv, int i) {
    if (lv.Valid(i)) SetState(lv, i, LVIS_FOCUSED, LVIS_FOCUSED);
}

namespace {

constexpr int kTextMax = 4096;  // longest text taken from a caller's record

// Null and the callback marker are not readable strings, so both become empty text; callers record
// the marker separately in the callback flag. Longer text is cut at kTextMax bytes.
std::string TextFrom(LPCSTR p) {
    if (!p || p == LPSTR_TEXTCALLBACKA) return {};
    return std::string(p, strnlen(p, kTextMax));
}

// Cuts to fit and terminates: "Hello" with cap 4 copies min(5, 3) = 3 bytes and gives "Hel". A
// null buffer or a cap of zero or less is left untouched.
void CopyOut(const std::string& s, LPSTR out, int cap) {
    if (!out || cap <= 0) return;
    size_t n = std::min(s.size(), size_t(cap - 1));
    memcpy(out, s.data(), n);
    out[n] = '\0';
}

void SyncColumnsFromHeader(ListView& lv) {
    int n = int(SendMessageA(lv.header, HDM_GETITEMCOUNT, 0, 0));
    // Inserting or deleting a column changes lv.cols first and the header second, and the header
    // may notify in between. While the counts disagree the indexes do not match, so nothing is
    // copied; both operations sync again once they are done.
    if (n != int(lv.cols.size())) return;
    for (int c = 0; c < n; ++c) {
        HDITEMA hi{};
        hi.mask = HDI_WIDTH;
        SendMessageA(lv.header, HDM_GETITEMA, WPARAM(c), reinterpret_cast<LPARAM>(&hi));
        lv.cols[size_t(c)].width = hi.cxy;
    }
    lv.order.resize(size_t(n));
    SendMessageA(lv.header, HDM_GETORDERARRAY, WPARAM(n), reinterpret_cast<LPARAM>(lv.order.data()));
}

// Index at which a new item goes in a sorted list (after equal texts).
int SortedPlace(ListView& lv, const std::string& text) {
    bool desc = lv.style & LVS_SORTDESCENDING;
    int lo = 0, hi = lv.Count();
    // Items before lo belong before the new text or equal it, and items from hi on belong after
    // it. Inserting "b" into a, b, b, c ascending: mid 2 is equal, so lo = 3; mid 3 is greater, so
    // hi = 3; the result is 3, behind both equal texts. The comparison ignores case.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = lstrcmpiA(lv.items[size_t(mid)].text.c_str(), text.c_str());
        if (desc ? c >= 0 : c <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Keeps the stored indexes on the same items after one insert (delta 1) or one delete (delta -1)
// at `at`. A focus of 5 becomes 6 after an insert at 3, 4 after a delete at 3, and -1 after a
// delete at 5. Negative indexes mean "none" and stay as they are.
void AdjustIndexes(ListView& lv, int at, int delta) {
    auto fix = [&](int& idx) {
        if (idx < 0) return;
        if (delta > 0 && idx >= at) idx += delta;
        if (delta < 0) {
            if (idx == at) idx = -1;
            else if (idx > at) --idx;
        }
    };
    fix(lv.focus);
    fix(lv.mark);
    fix(lv.pressItem);
}

// Returns the index where the item ended up, which in a sorted list need not be rec->iItem, or -1
// when refused. Only whole items can be inserted; sub-items are filled in later through SetItem.
// Inserting is refused during a sort, when the comparison callback could otherwise change the list
// under it.
int InsertItem(ListView& lv, const LVITEMA* rec) {
    if (!rec || rec->iSubItem != 0 || lv.sorting) return -1;
    Item it;
    if (rec->mask & LVIF_TEXT) {
        it.callback = rec->pszText == LPSTR_TEXTCALLBACKA;
        it.text = TextFrom(rec->pszText);
    }
    if (rec->mask & LVIF_IMAGE) it.image = rec->iImage;
    if (rec->mask & LVIF_PARAM) it.lParam = rec->lParam;
    if (rec->mask & LVIF_INDENT) it.indent = std::max(0, rec->iIndent);
    UINT state = (rec->mask & LVIF_STATE) ? (rec->state & rec->stateMask) : 0;
    // With check boxes on, an item that brings no state image gets image 1, the unchecked box. The
    // image index sits in the state bits under LVIS_STATEIMAGEMASK, so 1 becomes 0x1000.
    if (lv.Checkboxes() && !(state & LVIS_STATEIMAGEMASK)) state |= INDEXTOSTATEIMAGEMASK(1);
    // The focus bit is held back until the item has its final index, so that it can be taken from
    // the previous owner in the same step below.
    it.state = state & ~UINT(LVIS_FOCUSED);
    int at = rec->iItem;
    // A sort style overrides the requested position. Without one the index is clamped, so a huge
    // iItem appends.
    if (lv.style & (LVS_SORTASCENDING | LVS_SORTDESCENDING))
        at = SortedPlace(lv, it.text);
    else
        at = std::clamp(at, 0, lv.Count());
    lv.items.insert(lv.items.begin() + at, std::move(it));
    AdjustIndexes(lv, at, 1);
    // AdjustIndexes has already run, so prev is the old focus item's index after the shift. The
    // bits are set directly here, so neither item sends a state notification.
    if (state & LVIS_FOCUSED) {
        int prev = lv.focus;
        lv.focus = at;
        lv.items[size_t(at)].state |= LVIS_FOCUSED;
        if (lv.Valid(prev)) lv.items[size_t(prev)].state &= ~UINT(LVIS_FOCUSED);
    }
    // In single-selection mode a new selected item silently takes the selection from the others,
    // again without LVN_ITEMCHANGED.
    if ((state & LVIS_SELECTED) && (lv.style & LVS_SINGLESEL))
        for (int k = 0; k < lv.Count(); ++k)
            if (k != at) lv.items[size_t(k)].state &= ~UINT(LVIS_SELECTED);
    UpdateScrollBars(lv);
    Invalidate(lv);
    // Sent last, when the indexes, scroll bars and states agree, because the parent may query or
    // change the list from its handler.
    NotifyItem(lv, LVN_INSERTITEM, at, 0, POINT{0, 0});
    return at;
}

// Removes one item; false for a bad index, during a sort, or when a handler has made the index
// invalid meanwhile.
bool DeleteItem(ListView& lv, int i) {
    if (!lv.Valid(i) || lv.sorting) return false;
    // An edit in progress on this item is cancelled first, while the item still exists.
    if (lv.editItem == i) EndEdit(lv, false);
    // The notification goes out before the erase so that the parent still gets the item's lParam
    // and can release what it stands for.
    NotifyItem(lv, LVN_DELETEITEM, i, 0, POINT{0, 0});
    if (!lv.Valid(i)) return false;
    lv.items.erase(lv.items.begin() + i);
    AdjustIndexes(lv, i, -1);
    // AdjustIndexes does not cover the edited item, so its index is moved here: an edit on item 7
    // continues on item 6 after item 3 is deleted.
    if (lv.editItem > i) --lv.editItem;
    UpdateScrollBars(lv);
    // The list is shorter now, so the old top position is applied again through SetTop.
    SetTop(lv, lv.top);
    Invalidate(lv);
    return true;
}

// Empties the list and resets focus, mark and scroll position. WM_DESTROY also comes through here,
// so the parent hears of its items' deletion when the window closes.
bool DeleteAll(ListView& lv) {
    if (lv.sorting) return false;
    EndEdit(lv, false);
    if (lv.Count() > 0) {
        // A nonzero answer means that the parent does not want a notification per item. Otherwise
        // each item is announced while all are still stored, so the lParam values remain readable;
        // the store is cleared only afterwards.
        bool quiet = NotifyItem(lv, LVN_DELETEALLITEMS, -1, 0, POINT{0, 0}) != 0;
        if (!quiet)
            for (int i = 0; i < lv.Count(); ++i) NotifyItem(lv, LVN_DELETEITEM, i, 0, POINT{0, 0});
    }
    lv.items.clear();
    lv.focus = lv.mark = lv.pressItem = -1;
    lv.top = lv.scrollY = 0;
    UpdateScrollBars(lv);
    Invalidate(lv);
    return true;
}

// Fills in just the fields named in rec->mask. Text goes into the caller's buffer, cut to
// cchTextMax. Only text and image depend on the sub-item; lParam, state and indent are those of
// the whole item.
bool GetItem(ListView& lv, LVITEMA* rec) {
    if (!rec || !lv.Valid(rec->iItem) || rec->iSubItem < 0) return false;
    const int i = rec->iItem, sub = rec->iSubItem;
    Item& it = lv.items[size_t(i)];
    if (rec->mask & LVIF_TEXT) CopyOut(ItemText(lv, i, sub), rec->pszText, rec->cchTextMax);
    if (rec->mask & LVIF_IMAGE) rec->iImage = ItemImage(lv, i, sub);
    if (rec->mask & LVIF_PARAM) rec->lParam = it.lParam;
    if (rec->mask & LVIF_STATE) rec->state = it.state & rec->stateMask;
    if (rec->mask & LVIF_INDENT) rec->iIndent = it.indent;
    return true;
}

// Changes go in two stages: text, image, lParam and indent together under one pair of
// notifications, then the state through SetState with its own pair. A refusal in the first stage
// returns false and leaves the state unapplied as well.
bool SetItem(ListView& lv, const LVITEMA* rec) {
    if (!rec || !lv.Valid(rec->iItem) || rec->iSubItem < 0 || lv.sorting) return false;
    const int i = rec->iItem, sub = rec->iSubItem;
    // A sub-item may lie somewhat beyond the columns, since items can be filled before the columns
    // exist, but the bound keeps a stray index from growing subs without limit. With 3 columns, 66
    // is accepted and 67 is refused.
    if (sub > 0 && sub >= int(std::max<size_t>(lv.cols.size(), 1)) + 64) return false;
    UINT changed = rec->mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT);
    if (changed) {
        Item& it = lv.items[size_t(i)];
        if (NotifyItem(lv, LVN_ITEMCHANGING, i, sub, POINT{0, 0}, changed, it.state, it.state)) return false;
        if (!lv.Valid(i)) return false;
        // The item is looked up again because the handler of LVN_ITEMCHANGING may have inserted or
        // deleted items, which can move the vector's storage.
        Item& item = lv.items[size_t(i)];
        if (sub == 0) {
            if (rec->mask & LVIF_TEXT) item.callback = rec->pszText == LPSTR_TEXTCALLBACKA, item.text = TextFrom(rec->pszText);
            if (rec->mask & LVIF_IMAGE) item.image = rec->iImage;
            if (rec->mask & LVIF_PARAM) item.lParam = rec->lParam;
            if (rec->mask & LVIF_INDENT) item.indent = std::max(0, rec->iIndent);
        } else {
            // Setting sub-item 3 on an item without any creates entries 1 to 3; the skipped ones
            // keep their default values.
            if (item.subs.size() < size_t(sub)) item.subs.resize(size_t(sub));
            SubItem& s = item.subs[size_t(sub) - 1];
            if (rec->mask & LVIF_TEXT) s.callback = rec->pszText == LPSTR_TEXTCALLBACKA, s.text = TextFrom(rec->pszText);
            if (rec->mask & LVIF_IMAGE) s.image = rec->iImage;
        }
        InvalidateItem(lv, i);
        NotifyItem(lv, LVN_ITEMCHANGED, i, sub, POINT{0, 0}, changed, item.state, item.state);
    }
    // State belongs to the whole item, so it is ignored for a sub-item. The result of SetState is
    // not passed on: the call still returns true when the state was unchanged or vetoed.
    if ((rec->mask & LVIF_STATE) && sub == 0) SetState(lv, i, rec->state, rec->stateMask);
    return true;
}

// Adds the column to lv.cols and to the header, at the same index in both. The position is
// clamped, so a large index appends. Returns the index used, or -1 without a record.
int InsertColumn(ListView& lv, int at, const LVCOLUMNA* rec) {
    if (!rec) return -1;
    at = std::clamp(at, 0, int(lv.cols.size()));
    Column col;
    if (rec->mask & LVCF_FMT) col.fmt = rec->fmt;
    if (rec->mask & LVCF_WIDTH) col.width = std::max(0, rec->cx);
    // Without LVCF_SUBITEM the column shows the sub-item with the number of its own position.
    // Later inserts do not renumber existing columns, so a column's index and its subItem can
    // differ.
    col.subItem = (rec->mask & LVCF_SUBITEM) ? rec->iSubItem : at;
    if (rec->mask & LVCF_IMAGE) col.image = rec->iImage;
    if (at == 0) col.fmt = (col.fmt & ~LVCFMT_JUSTIFYMASK) | LVCFMT_LEFT;  // the first column is left-aligned
    lv.cols.insert(lv.cols.begin() + at, col);
    HDITEMA hi{};
    // The header is given a display order only when the caller supplied one; iOrder is filled in
    // below regardless, but has no effect without HDI_ORDER.
    hi.mask = HDI_WIDTH | HDI_FORMAT | HDI_TEXT | ((rec->mask & LVCF_ORDER) ? HDI_ORDER : 0u);
    hi.cxy = col.width;
    // The header record wants a writable pointer, so the title is held in a local string that
    // lives until the message has been handled. The title is kept by the header alone; Column gets
    // no copy.
    std::string text = (rec->mask & LVCF_TEXT) ? TextFrom(rec->pszText) : std::string();
    hi.pszText = text.data();
    hi.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
    hi.iOrder = rec->iOrder;
    SendMessageA(lv.header, HDM_INSERTITEMA, WPARAM(at), reinterpret_cast<LPARAM>(&hi));
    SyncColumnsFromHeader(lv);
    UpdateScrollBars(lv);
    Invalidate(lv);
    return at;
}

// The width that fits the widest text of the column, in pixels. It measures every item, so on a
// column of callback items it asks the parent once per item.
int AutoWidth(ListView& lv, int col, bool useHeader) {
    if (col < 0 || col >= int(lv.cols.size())) return 0;
    HDC dc = GetDC(lv.hwnd);
    HGDIOBJ old = SelectObject(dc, ViewFont(lv.font));
    int sub = lv.cols[size_t(col)].subItem, widest = 0;
    for (int i = 0; i < lv.Count(); ++i) widest = std::max(widest, TextWidth(dc, ItemText(lv, i, sub)));
    widest += 12;
    // Sub-item 0 shares its cell with the state image and the small icon, so their widths are
    // added to the text.
    if (sub == 0) widest += StateWidth(lv) + SmallImageWidth(lv);
    if (useHeader) {
        char buf[260] = {};
        HDITEMA hi{};
        hi.mask = HDI_TEXT;
        hi.pszText = buf;
        hi.cchTextMax = sizeof buf;
        SendMessageA(lv.header, HDM_GETITEMA, WPARAM(col), reinterpret_cast<LPARAM>(&hi));
        widest = std::max(widest, TextWidth(dc, buf) + 12);
        // The last column takes what is left of the view.
        if (col == int(lv.cols.size()) - 1) {
            RECT c;
            GetClientRect(lv.hwnd, &c);
            // The width left over is the client width minus the other columns. With a client width
            // of 500, a total of 430 and this column at 100, that is 500 - (430 - 100) = 170.
            widest = std::max(widest, int(c.right) - (TotalColumnWidth(lv) - lv.cols[size_t(col)].width));
        }
    }
    // The previous font goes back into the device context before it is released; a font still
    // selected into one cannot be deleted by its owner.
    SelectObject(dc, old);
    ReleaseDC(lv.hwnd, dc);
    return widest;
}

// List view has a single width for all its columns, kept in the control itself and at least 1.
// Report view passes the width to the header. The icon views have no columns, so the answer there
// is false.
bool SetColumnWidth(ListView& lv, int col, int cx) {
    if (lv.View() == LVS_LIST) {
        if (col != 0) return false;
        lv.listColumnWidth = std::max(1, cx);
        UpdateScrollBars(lv);
        Invalidate(lv);
        return true;
    }
    if (!lv.Report() || col < 0 || col >= int(lv.cols.size())) return false;
    // The two autosize values are negative markers and have to be turned into pixels before the
    // clamp below, which would make them 0.
    if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) cx = AutoWidth(lv, col, cx == LVSCW_AUTOSIZE_USEHEADER);
    HDITEMA hi{};
    hi.mask = HDI_WIDTH;
    hi.cxy = std::max(0, cx);
    // lv.cols is not written here: the header reports the change with HDN_ITEMCHANGED, and
    // OnHeaderNotify then copies the width back and updates the scroll bars.
    SendMessageA(lv.header, HDM_SETITEMA, WPARAM(col), reinterpret_cast<LPARAM>(&hi));
    return true;
}

// Sorts a list of indexes by the items' lParam values and moves the items only once the order is
// settled. Equal items keep their relative order.
bool SortItems(ListView& lv, PFNLVCOMPARE compare, LPARAM data) {
    if (!compare || lv.sorting) return false;
    EndEdit(lv, false);
    std::vector<int> idx(size_t(lv.Count()));
    std::iota(idx.begin(), idx.end(), 0);
    std::vector<LPARAM> params(idx.size());
    // The comparison works on this copy of the lParam values, so it does not touch the item store
    // while the callback runs.
    for (size_t k = 0; k < idx.size(); ++k) params[k] = lv.items[k].lParam;
    // The caller's comparison may send messages to the control. While this is set, inserting,
    // deleting, changing and nested sorting are refused, so the index list still matches the items
    // afterwards.
    lv.sorting = true;
    // A merge sort stays inside the range whatever the comparison answers.
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return compare(params[size_t(a)], params[size_t(b)], data) < 0; });
    lv.sorting = false;
    std::vector<Item> sorted;
    sorted.reserve(idx.size());
    for (int k : idx) sorted.push_back(std::move(lv.items[size_t(k)]));
    lv.items = std::move(sorted);
    // idx[new] holds the old index, so an item's new place is where its old index is found. With
    // idx = {2, 0, 1}, a focus on old item 0 moves to 1.
    auto remap = [&](int& i) {
        if (i < 0) return;
        i = int(std::find(idx.begin(), idx.end(), i) - idx.begin());
    };
    remap(lv.focus);
    remap(lv.mark);
    lv.pressItem = -1;
    Invalidate(lv);
    return true;
}

// Searches the items after `after`, or from the start when it is negative, and returns the first
// match or -1. LVFI_PARAM compares lParam only and takes precedence over the text flags; with none
// of these flags nothing matches.
int FindItem(ListView& lv, int after, const LVFINDINFOA* fi) {
    if (!fi || lv.Count() == 0) return -1;
    int start = after < 0 ? 0 : after + 1;
    int n = lv.Count();
    // Without wrapping only the items behind the start are visited: 10 items and after = 7 give
    // start 8 and limit 2, so 8 and 9. With LVFI_WRAP all 10 are visited, and item 7 itself comes
    // last.
    int limit = (fi->flags & LVFI_WRAP) ? n : n - std::min(start, n);
    std::string want = TextFrom(fi->psz);
    for (int k = 0; k < limit; ++k) {
        int i = (start + k) % n;
        if (fi->flags & LVFI_PARAM) {
            if (lv.items[size_t(i)].lParam == fi->lParam) return i;
            continue;
        }
        if (!(fi->flags & (LVFI_STRING | LVFI_PARTIAL))) continue;
        std::string t = ItemText(lv, i, 0);
        // A partial search compares just the beginning of the item's text, ignoring case. An empty
        // search text therefore matches the first item tried.
        if (fi->flags & LVFI_PARTIAL) {
            if (t.size() >= want.size() && lstrcmpiA(t.substr(0, want.size()).c_str(), want.c_str()) == 0) return i;
        } else if (lstrcmpiA(t.c_str(), want.c_str()) == 0) {
            return i;
        }
    }
    return -1;
}

// All the requested states must be present together; with no state flag set, every item matches.
bool StateMatches(const Item& it, UINT flags) {
    if ((flags & LVNI_SELECTED) && !(it.state & LVIS_SELECTED)) return false;
    if ((flags & LVNI_FOCUSED) && !(it.state & LVIS_FOCUSED)) return false;
    if ((flags & LVNI_CUT) && !(it.state & LVIS_CUT)) return false;
    if ((flags & LVNI_DROPHILITED) && !(it.state & LVIS_DROPHILITED)) return false;
    return true;
}

// The next item after start that has the wanted states, or -1. With a direction flag the search
// walks from neighbour to neighbour on screen and needs a valid start; otherwise it goes by index,
// and start = -1 begins at item 0.
int NextItem(ListView& lv, int start, UINT flags) {
    UINT dir = flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT);
    if (dir) {
        if (!lv.Valid(start)) return -1;
        for (int i = NeighbourOf(lv, start, dir); i >= 0; i = NeighbourOf(lv, i, dir))
            if (StateMatches(lv.items[size_t(i)], flags)) return i;
        return -1;
    }
    // When the focus is all that is asked for, the stored index answers without a scan. It must
    // still lie after start, as it would in the loop below.
    if ((flags & LVNI_FOCUSED) && !(flags & ~UINT(LVNI_FOCUSED))) return lv.focus > start ? lv.focus : -1;
    for (int i = std::max(start + 1, 0); i < lv.Count(); ++i)
        if (StateMatches(lv.items[size_t(i)], flags)) return i;
    return -1;
}

// Replaces the extended style bits selected by mask; a mask of 0 means all of them.
void SetExStyle(ListView& lv, DWORD mask, DWORD value) {
    if (!mask) mask = ~DWORD(0);
    DWORD next = (lv.exStyle & ~mask) | (value & mask);
    bool checksOn = (next & LVS_EX_CHECKBOXES) && !(lv.exStyle & LVS_EX_CHECKBOXES);
    lv.exStyle = next;
    // Turning check boxes on gives the unchecked image to items that have no state image yet and
    // keeps the ones already set. Turning them off leaves the images in the items, so the checks
    // are still there when the style returns.
    if (checksOn)
        for (Item& it : lv.items)
            if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
    // The header has to carry its own style bit before its columns can be dragged, so the list's
    // extended style is mirrored there.
    LONG_PTR hs = GetWindowLongPtrA(lv.header, GWL_STYLE);
    SetWindowLongPtrA(lv.header, GWL_STYLE, (next & LVS_EX_HEADERDRAGDROP) ? (hs | HDS_DRAGDROP) : (hs & ~LONG_PTR(HDS_DRAGDROP)));
    Layout(lv);
    Invalidate(lv);
}

// The parent is told first, then the control reacts. For the three codes handled here the parent's
// answer is dropped; for the others it goes back to the header, so the parent can still refuse
// what the header lets it refuse.
LRESULT OnHeaderNotify(ListView& lv, NMHDR* hdr) {
    auto* nm = reinterpret_cast<NMHEADERA*>(hdr);
    // The parent hears the header's notifications as they are; its answer stands.
    LRESULT r = SendMessageA(GetParent(lv.hwnd), WM_NOTIFY, WPARAM(hdr->idFrom), reinterpret_cast<LPARAM>(hdr));
    switch (hdr->code) {
        case HDN_ITEMCLICKA:
            NotifyItem(lv, LVN_COLUMNCLICK, -1, nm->iItem, POINT{0, 0});
            return 0;
        case HDN_ITEMCHANGEDA:
            // Whether the user dragged a divider or a message set the width, the new value arrives
            // here and is copied into lv.cols. An open label edit is ended, as the cell it covers
            // may have moved.
            SyncColumnsFromHeader(lv);
            if (lv.edit) EndEdit(lv, true);
            UpdateScrollBars(lv);
            Invalidate(lv);
            return 0;
        case HDN_DIVIDERDBLCLICKA:
            SetColumnWidth(lv, nm->iItem, LVSCW_AUTOSIZE);
            return 0;
        default: return r;
    }
}

// Runs at creation and whenever the window style changes, and brings the header and layout in line
// with it.
void ApplyStyle(ListView& lv, DWORD style) {
    DWORD old = lv.style;
    lv.style = style;
    LONG_PTR hs = WS_CHILD | HDS_HORZ | ((style & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS) |
                  ((lv.exStyle & LVS_EX_HEADERDRAGDROP) ? HDS_DRAGDROP : 0);
    SetWindowLongPtrA(lv.header, GWL_STYLE, hs);
    // The scroll values have different units in each view: top counts rows in report view and
    // columns in list view, while scrollY is in pixels. They cannot carry over, so a change of
    // view starts at the origin and then brings the focused item into sight.
    if ((old ^ style) & LVS_TYPEMASK) {
        lv.top = lv.scrollX = lv.scrollY = 0;
        EnsureVisible(lv, lv.focus, false);
    }
    Layout(lv);
    Invalidate(lv);
}

}  // namespace

// ---- Messages -----------------------------------------------------------------------------

static LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ListView* lv = Get(hwnd);
    // The state is created in the first message that can hold it and is stored before anything
    // else runs. Messages that arrive earlier find a null pointer and go to DefWindowProcA.
    if (msg == WM_NCCREATE) {
        lv = new ListView();
        lv->hwnd = hwnd;
        lv->style = DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE));
        lv->bkColor = lv->textBkColor = GetSysColor(COLOR_WINDOW);
        lv->textColor = GetSysColor(COLOR_WINDOWTEXT);
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(lv));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (!lv) return DefWindowProcA(hwnd, msg, wParam, lParam);
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
        case WM_CREATE:
            // The header is created without WS_VISIBLE and with no size; placing it is a matter of
            // Layout, reached through ApplyStyle below.
            lv->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | HDS_HORZ, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
            // Returning -1 from WM_CREATE makes the window's creation fail, so the rest of the
            // control can rely on having a header.
            if (!lv->header) return -1;
            lv->rowHeight = RowHeightFor(nullptr);
            ApplyStyle(*lv, lv->style);
            return 0;
        case WM_DESTROY:
            // Edit and items go while the window still exists, so the parent receives its
            // notifications. The state itself must outlast this message, since others follow until
            // WM_NCDESTROY.
            EndEdit(*lv, false);
            DeleteAll(*lv);
            return 0;
        case WM_NCDESTROY:
            // The stored pointer is cleared before the delete, so a later message for this window
            // cannot reach freed state.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete lv;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(*lv, dc, ps.rcPaint);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // Reports the background as erased, which leaves filling it to Paint and avoids a flash
        // between erasing and drawing.
        case WM_ERASEBKGND: return 1;
        case WM_SIZE: Layout(*lv); return 0;
        case WM_SETREDRAW:
            lv->redraw = wParam != 0;
            if (lv->redraw) {
                UpdateScrollBars(*lv);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_STYLECHANGED:
            if (wParam == WPARAM(GWL_STYLE)) ApplyStyle(*lv, DWORD(GetWindowLongPtrA(hwnd, GWL_STYLE)));
            return 0;
        case WM_SETFONT:
            lv->font = reinterpret_cast<HFONT>(wParam);
            // A row must hold both the text and the small icon: with icons 16 wide it is at least
            // 17 high, and higher if the font needs it. Without small images the font alone
            // decides.
            lv->rowHeight = std::max(RowHeightFor(lv->font), SmallImageWidth(*lv) ? SmallImageWidth(*lv) + 1 : 0);
            SendMessageA(lv->header, WM_SETFONT, wParam, lParam);
            Layout(*lv);
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(lv->font);
        // Inside a dialog, arrow keys and characters would otherwise be used for moving between
        // controls instead of reaching the list.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            lv->focused = true;
            Invalidate(*lv);
            SendSimpleNotify(hwnd, NM_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            lv->focused = false;
            Invalidate(*lv);
            SendSimpleNotify(hwnd, NM_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: OnButtonDown(*lv, pt, wParam, false, false); return 0;
        case WM_LBUTTONDBLCLK: OnButtonDown(*lv, pt, wParam, false, true); return 0;
        case WM_RBUTTONDOWN: OnButtonDown(*lv, pt, wParam, true, false); return 0;
        case WM_RBUTTONDBLCLK: OnButtonDown(*lv, pt, wParam, true, true); return 0;
        case WM_MOUSEMOVE: OnMouseMove(*lv, pt, wParam); return 0;
        case WM_LBUTTONUP: OnButtonUp(*lv, pt, false); return 0;
        case WM_RBUTTONUP:
            OnButtonUp(*lv, pt, true);
            return DefWindowProcA(hwnd, msg, wParam, lParam);  // WM_CONTEXTMENU
        case WM_CAPTURECHANGED:
            // The message also arrives when the control itself takes the capture again; only a
            // loss to another window breaks off the mouse action.
            if (reinterpret_cast<HWND>(lParam) != hwnd) CancelMouse(*lv);
            return 0;
        case WM_TIMER:
            if (wParam == 1) {
                // Windows timers repeat, so this one is stopped at its first tick. editPending
                // decides whether the edit still starts; if it was cleared in the meantime, the
                // tick does nothing.
                KillTimer(hwnd, 1);
                if (lv->editPending) {
                    lv->editPending = false;
                    BeginEdit(*lv, lv->focus);
                }
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_KEYDOWN: OnKeyDown(*lv, UINT(wParam)); return 0;
        case WM_CHAR: OnChar(*lv, char(wParam)); return 0;
        case WM_VSCROLL:
        case WM_HSCROLL: OnScroll(*lv, msg == WM_VSCROLL, LOWORD(wParam), HIWORD(wParam)); return 0;
        case WM_MOUSEWHEEL: {
            // One notch is WHEEL_DELTA (120), so a delta of 240 gives 2 and moves a report view up
            // by 6 rows. List view moves one column per notch, the icon views three row heights in
            // pixels. Parts of a notch are dropped by the division.
            int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            if (lv->Report()) SetTop(*lv, lv->top - notches * 3);
            else if (lv->View() == LVS_LIST) SetTop(*lv, lv->top - notches);
            else SetScrollY(*lv, lv->scrollY - notches * 3 * lv->rowHeight);
            return 0;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr && hdr->hwndFrom == lv->header) return OnHeaderNotify(*lv, hdr);
            return 0;
        }
        case WM_COMMAND:
            // The label editor's notifications stay here.
            return 0;
        case kLabelEditDone: EndEdit(*lv, wParam != 0); return 0;

        case LVM_GETBKCOLOR: return LRESULT(lv->bkColor);
        case LVM_SETBKCOLOR: lv->bkColor = COLORREF(lParam); Invalidate(*lv); return TRUE;
        case LVM_GETTEXTCOLOR: return LRESULT(lv->textColor);
        case LVM_SETTEXTCOLOR: lv->textColor = COLORREF(lParam); Invalidate(*lv); return TRUE;
        case LVM_GETTEXTBKCOLOR: return LRESULT(lv->textBkColor);
        case LVM_SETTEXTBKCOLOR: lv->textBkColor = COLORREF(lParam); Invalidate(*lv); return TRUE;
        case LVM_GETIMAGELIST: return wParam <= 2 ? reinterpret_cast<LRESULT>(lv->images[wParam]) : 0;
        case LVM_SETIMAGELIST: {
            if (wParam > 2) return 0;
            void* old = lv->images[wParam];
            lv->images[wParam] = reinterpret_cast<void*>(lParam);
            // The icon size may have changed, so the row height is worked out again before the
            // layout uses it.
            lv->rowHeight = std::max(RowHeightFor(lv->font), SmallImageWidth(*lv) ? SmallImageWidth(*lv) + 1 : 0);
            Layout(*lv);
            Invalidate(*lv);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETITEMCOUNT: return lv->Count();
        case LVM_GETITEMA: return GetItem(*lv, reinterpret_cast<LVITEMA*>(lParam));
        case LVM_SETITEMA: return SetItem(*lv, reinterpret_cast<const LVITEMA*>(lParam));
        case LVM_INSERTITEMA: return InsertItem(*lv, reinterpret_cast<const LVITEMA*>(lParam));
        case LVM_DELETEITEM: return DeleteItem(*lv, int(wParam));
        case LVM_DELETEALLITEMS: return DeleteAll(*lv);
        case LVM_GETNEXTITEM: return NextItem(*lv, int(wParam), UINT(LOWORD(lParam)));
        case LVM_FINDITEMA: return FindItem(*lv, int(wParam), reinterpret_cast<const LVFINDINFOA*>(lParam));
        case LVM_GETITEMRECT: {
            // The rectangle is input as well as output: its left field carries the LVIR_ code for
            // the part wanted and is read before the result overwrites it.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || !lv->Valid(int(wParam))) return FALSE;
            *r = ItemRect(*lv, int(wParam), r->left);
            return TRUE;
        }
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            // Here top carries the sub-item's number and left the LVIR_ code. Without columns,
            // number 0 is still accepted.
            if (!r || !lv->Valid(int(wParam)) || r->top < 0 || r->top >= std::max<int>(1, int(lv->cols.size())))
                return FALSE;
            *r = SubItemRect(*lv, int(wParam), r->top, r->left);
            return TRUE;
        }
        case LVM_GETITEMPOSITION: {
            auto* p = reinterpret_cast<POINT*>(lParam);
            if (!p || !lv->Valid(int(wParam))) return FALSE;
            RECT r = ItemRect(*lv, int(wParam), LVIR_BOUNDS);
            *p = POINT{r.left, r.top};
            return TRUE;
        }
        case LVM_GETORIGIN: {
            auto* p = reinterpret_cast<POINT*>(lParam);
            if (!p) return FALSE;
            *p = POINT{lv->View() == LVS_ICON || lv->View() == LVS_SMALLICON ? 0 : 0, lv->scrollY};
            return lv->View() == LVS_ICON || lv->View() == LVS_SMALLICON;
        }
        case LVM_GETSTRINGWIDTHA: {
            HDC dc = GetDC(hwnd);
            HGDIOBJ old = SelectObject(dc, ViewFont(lv->font));
            int w = TextWidth(dc, TextFrom(reinterpret_cast<LPCSTR>(lParam)));
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            return w;
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* hi = reinterpret_cast<LVHITTESTINFO*>(lParam);
            if (!hi) return -1;
            int sub = 0;
            int i = HitTest(*lv, hi->pt, &hi->flags, &sub);
            // A plain hit test names an item only when the point is on one of its parts, while the
            // sub-item test also accepts the rest of the row. The flags tested here have just been
            // written by HitTest.
            hi->iItem = msg == LVM_SUBITEMHITTEST || (hi->flags & LVHT_ONITEM) ? i : -1;
            if (msg == LVM_SUBITEMHITTEST) hi->iSubItem = sub;
            return hi->iItem;
        }
        case LVM_ENSUREVISIBLE: return EnsureVisible(*lv, int(wParam), lParam != 0);
        case LVM_SCROLL:
            // The distances come in pixels, but top counts rows or columns, so they are divided
            // first: 40 pixels at a row height of 17 scroll by 2 rows. The remainder is dropped.
            if (lv->Report()) {
                SetScrollX(*lv, lv->scrollX + int(wParam));
                SetTop(*lv, lv->top + int(lParam) / std::max(1, lv->rowHeight));
            } else if (lv->View() == LVS_LIST) {
                SetTop(*lv, lv->top + int(wParam) / std::max(1, ListColumnWidth(*lv)));
            } else {
                SetScrollY(*lv, lv->scrollY + int(lParam));
            }
            return TRUE;
        case LVM_REDRAWITEMS:
            for (int i = std::max(0, int(wParam)); i <= int(lParam) && i < lv->Count(); ++i) InvalidateItem(*lv, i);
            return TRUE;
        case LVM_UPDATE: InvalidateItem(*lv, int(wParam)); return TRUE;
        case LVM_ARRANGE: Invalidate(*lv); return TRUE;  // icons are always kept arranged
        case LVM_EDITLABELA:
            if (int(wParam) < 0) {
                EndEdit(*lv, false);
                return 0;
            }
            return reinterpret_cast<LRESULT>(BeginEdit(*lv, int(wParam)));
        case LVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(lv->edit);
        case LVM_CANCELEDITLABEL: EndEdit(*lv, false); return 0;
        case LVM_GETCOLUMNA: {
            auto* rec = reinterpret_cast<LVCOLUMNA*>(lParam);
            int c = int(wParam);
            if (!rec || c < 0 || c >= int(lv->cols.size())) return FALSE;
            const Column& col = lv->cols[size_t(c)];
            if (rec->mask & LVCF_FMT) rec->fmt = col.fmt;
            if (rec->mask & LVCF_WIDTH) rec->cx = col.width;
            if (rec->mask & LVCF_SUBITEM) rec->iSubItem = col.subItem;
            if (rec->mask & LVCF_IMAGE) rec->iImage = col.image;
            // lv.order lists column indexes from left to right, so a column's display position is
            // where its index stands in it: with {2, 0, 1}, column 0 is at position 1.
            if (rec->mask & LVCF_ORDER)
                rec->iOrder = int(std::find(lv->order.begin(), lv->order.end(), c) - lv->order.begin());
            // The title is fetched from the header straight into the caller's buffer, because the
            // control keeps none of its own.
            if ((rec->mask & LVCF_TEXT) && rec->pszText && rec->cchTextMax > 0) {
                HDITEMA hi{};
                hi.mask = HDI_TEXT;
                hi.pszText = rec->pszText;
                hi.cchTextMax = rec->cchTextMax;
                SendMessageA(lv->header, HDM_GETITEMA, wParam, reinterpret_cast<LPARAM>(&hi));
            }
            return TRUE;
        }
        case LVM_SETCOLUMNA: {
            auto* rec = reinterpret_cast<const LVCOLUMNA*>(lParam);
            int c = int(wParam);
            if (!rec || c < 0 || c >= int(lv->cols.size())) return FALSE;
            Column& col = lv->cols[size_t(c)];
            // Column 0 stays left-aligned whatever is asked for, the same rule as in InsertColumn.
            if (rec->mask & LVCF_FMT) col.fmt = c == 0 ? LVCFMT_LEFT : rec->fmt;
            if (rec->mask & LVCF_SUBITEM) col.subItem = rec->iSubItem;
            if (rec->mask & LVCF_IMAGE) col.image = rec->iImage;
            HDITEMA hi{};
            std::string text = TextFrom(rec->pszText);
            if (rec->mask & LVCF_TEXT) hi.mask |= HDI_TEXT, hi.pszText = text.data();
            if (rec->mask & LVCF_WIDTH) hi.mask |= HDI_WIDTH, hi.cxy = std::max(0, rec->cx);
            if (rec->mask & LVCF_FMT) hi.mask |= HDI_FORMAT, hi.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
            if (rec->mask & LVCF_ORDER) hi.mask |= HDI_ORDER, hi.iOrder = rec->iOrder;
            if (hi.mask) SendMessageA(lv->header, HDM_SETITEMA, wParam, reinterpret_cast<LPARAM>(&hi));
            // The header has applied the new width and order by now; this reads them back so that
            // lv.cols and lv.order agree with it.
            SyncColumnsFromHeader(*lv);
            Invalidate(*lv);
            return TRUE;
        }
        case LVM_INSERTCOLUMNA: return InsertColumn(*lv, int(wParam), reinterpret_cast<const LVCOLUMNA*>(lParam));
        case LVM_DELETECOLUMN: {
            int c = int(wParam);
            if (c < 0 || c >= int(lv->cols.size())) return FALSE;
            EndEdit(*lv, false);
            // The column leaves lv.cols before the header. A notification sent during the header's
            // delete may find the counts unequal and copy nothing; the sync afterwards brings both
            // together.
            lv->cols.erase(lv->cols.begin() + c);
            SendMessageA(lv->header, HDM_DELETEITEM, wParam, 0);
            SyncColumnsFromHeader(*lv);
            UpdateScrollBars(*lv);
            Invalidate(*lv);
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH:
            if (lv->View() == LVS_LIST) return ListColumnWidth(*lv);
            return int(wParam) >= 0 && int(wParam) < int(lv->cols.size()) ? lv->cols[wParam].width : 0;
        // The low word is read as signed, so the autosize markers -1 and -2 arrive as such and not
        // as 65535 and 65534.
        case LVM_SETCOLUMNWIDTH: return SetColumnWidth(*lv, int(wParam), GET_X_LPARAM(lParam));
        case LVM_GETHEADER: return reinterpret_cast<LRESULT>(lv->header);
        case LVM_GETCOLUMNORDERARRAY: {
            auto* out = reinterpret_cast<int*>(lParam);
            // The caller's array has no length of its own, so the count it passes must match
            // exactly before anything is written.
            if (!out || int(wParam) != int(lv->order.size())) return FALSE;
            std::copy(lv->order.begin(), lv->order.end(), out);
            return TRUE;
        }
        case LVM_SETCOLUMNORDERARRAY: {
            if (!SendMessageA(lv->header, HDM_SETORDERARRAY, wParam, lParam)) return FALSE;
            SyncColumnsFromHeader(*lv);
            Invalidate(*lv);
            return TRUE;
        }
        case LVM_GETVIEWRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return FALSE;
            *r = RECT{0, 0, 0, 0};
            // UnionRect ignores an empty rectangle, so the zero start does not pull the result to
            // the origin. With a single item both indexes are 0; with none, both are skipped and
            // the result stays empty.
            for (int i : {0, lv->Count() - 1}) {
                if (!lv->Valid(i)) continue;
                RECT ir = ItemRect(*lv, i, LVIR_BOUNDS);
                UnionRect(r, r, &ir);
            }
            return TRUE;
        }
        case LVM_GETTOPINDEX:
            if (lv->Report()) return lv->top;
            // In list view top counts columns: 2 columns scrolled past at 10 rows each make item
            // 20 the first one visible.
            if (lv->View() == LVS_LIST) return lv->top * ListRows(*lv);
            return 0;
        case LVM_GETCOUNTPERPAGE: {
            if (lv->Report()) return RowsPerPage(*lv);
            RECT a = ListArea(*lv);
            if (lv->View() == LVS_LIST) return ListRows(*lv) * std::max(1, int(a.right) / std::max(1, ListColumnWidth(*lv)));
            int cx, cy;
            IconCell(*lv, &cx, &cy);
            return PerRow(*lv) * std::max(1, int(a.bottom) / std::max(1, cy));
        }
        case LVM_SETITEMSTATE: {
            auto* rec = reinterpret_cast<const LVITEMA*>(lParam);
            if (!rec) return FALSE;
            // Item -1 means all items. SetState skips those that do not change, and the parent may
            // refuse each one separately.
            if (int(wParam) == -1) {
                for (int i = 0; i < lv->Count(); ++i) SetState(*lv, i, rec->state, rec->stateMask);
                return TRUE;
            }
            if (!lv->Valid(int(wParam))) return FALSE;
            // In single-selection mode the others are deselected first, here through SetState, so
            // the parent is told of each, unlike on insert.
            if ((rec->stateMask & LVIS_SELECTED) && (rec->state & LVIS_SELECTED) && (lv->style & LVS_SINGLESEL))
                for (int k = 0; k < lv->Count(); ++k)
                    if (k != int(wParam) && (lv->items[size_t(k)].state & LVIS_SELECTED)) SetState(*lv, k, 0, LVIS_SELECTED);
            SetState(*lv, int(wParam), rec->state, rec->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE: return lv->Valid(int(wParam)) ? LRESULT(lv->items[wParam].state & UINT(lParam)) : 0;
        case LVM_GETITEMTEXTA: {
            auto* rec = reinterpret_cast<LVITEMA*>(lParam);
            if (!rec || !lv->Valid(int(wParam)) || rec->iSubItem < 0) return 0;
            std::string t = ItemText(*lv, int(wParam), rec->iSubItem);
            CopyOut(t, rec->pszText, rec->cchTextMax);
            // The length is that of the text as cut to the caller's buffer, not the full text.
            return rec->pszText && rec->cchTextMax > 0 ? LRESULT(strlen(rec->pszText)) : 0;
        }
        case LVM_SETITEMTEXTA: {
            auto* rec = reinterpret_cast<const LVITEMA*>(lParam);
            if (!rec) return FALSE;
            // For this message the item index comes in wParam, and only the text counts. The
            // caller's record is const, so mask and index are set in a copy.
            LVITEMA copy = *rec;
            copy.mask = LVIF_TEXT;
            copy.iItem = int(wParam);
            return SetItem(*lv, &copy);
        }
        case LVM_SETITEMCOUNT:
            // Only memory is reserved; the number of items does not change. Negative counts and
            // those from 16,777,216 up are ignored, so a wild value does not trigger a huge
            // allocation.
            if (int(wParam) > 0 && int(wParam) < (1 << 24)) lv->items.reserve(size_t(wParam));
            return TRUE;
        case LVM_SORTITEMS: return SortItems(*lv, reinterpret_cast<PFNLVCOMPARE>(lParam), LPARAM(wParam));
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(lv->items.begin(), lv->items.end(), [](const Item& it) { return it.state & LVIS_SELECTED; });
        case LVM_GETITEMSPACING: {
            int cx, cy;
            IconCell(*lv, &cx, &cy);
            // A nonzero wParam asks for the spacing of small icons, which is the list column's
            // width by one row height.
            if (wParam) cx = ListColumnWidth(*lv), cy = lv->rowHeight;
            return MAKELONG(cx, cy);
        }
        case LVM_SETICONSPACING: {
            int cx, cy;
            IconCell(*lv, &cx, &cy);
            LRESULT old = MAKELONG(cx, cy);
            // Each half is tested as a signed 16-bit value, so 0xFFFF counts as -1 and is stored
            // as 0, meaning that no spacing was set by the caller.
            lv->iconSpacingX = short(LOWORD(lParam)) > 0 ? LOWORD(lParam) : 0;
            lv->iconSpacingY = short(HIWORD(lParam)) > 0 ? HIWORD(lParam) : 0;
            UpdateScrollBars(*lv);
            Invalidate(*lv);
            return old;
        }
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            DWORD old = lv->exStyle;
            SetExStyle(*lv, DWORD(wParam), DWORD(lParam));
            return LRESULT(old);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return LRESULT(lv->exStyle);
        case LVM_GETSELECTIONMARK: return lv->mark;
        case LVM_SETSELECTIONMARK: {
            int old = lv->mark;
            // An index out of range clears the mark, so lv.mark is either a valid item or -1 after
            // this message.
            lv->mark = lv->Valid(int(lParam)) ? int(lParam) : -1;
            return old;
        }
        case LVM_CREATEDRAGIMAGE: return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace kwplat::views::lv

namespace kwplat::views {

void RegisterListViewClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is what makes the window receive the double-click messages handled above; without
    // it a second press would come as another button-down.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = lv::ListViewProc;
    // Room for the state pointer that Get reads and WM_NCCREATE writes; both use offset 0 of this
    // space.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_LISTVIEWA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::views
