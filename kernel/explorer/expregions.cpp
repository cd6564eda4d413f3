// The summary line (part 5) and the region list (part 6) of explorer windows with region parts:
// the parent describes the file about to be previewed and names its regions (notification 40),
// the window shows them and hands the block back for freeing (41). Regions open, drag and get
// a context menu like files, as file records that name the region. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/explorer/expregions.h"
#include "kernel/explorer/explorerwnd.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timetext.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

// Shows a summary line and a list of regions for the file in previewPath, and turns list items
// back into file records for opening, menus and dragging. ExpRegions_Update drives it: it asks the
// parent with a request block, fills the list, sorts it, sets the summary text and hands the block
// back. The two part functions take the window's create, layout, notify and destroy calls. Column
// widths and sort order live in w->regionState, so that layout and later updates can use them.
// List items own heap data, which has to be freed before the items go.
struct ExpRegionState {
    ULONG_PTR ownWord;      // the first word of the parent's own list
    // In pixels with padding; RegionsLayout does not make the name column narrower than this.
    int widestName;
    int timeColumns;        // the widths of Start, End and Length together
    LONG sortColumn;        // column + 1; 0 unsorted
    LONG directions[8];     // 1 ascending, -1 descending, 0 none
    int border;             // the border and scroll bar; -1 until measured
};

namespace {

constexpr UINT kStrNoRegions = 48232, kStrRegion = 48233;
constexpr int kColumnPad = 12;

// The data behind one list row, held in the item's lParam. The list control does not free it:
// Empty does, or AddItem when the insertion fails. The name is kept here as well so that sorting
// needs no call to the list.
struct RegionItem {
    LONG index;
    KWNANOTIME start;
    KWNANOTIME length;
    char name[260];
};

// Returns null for a failed read and also for the "no regions" row, which is inserted without
// data, so callers have to test the result.
RegionItem* ItemData(HWND list, int i) {
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
    return reinterpret_cast<RegionItem*>(it.lParam);
}

int RegionCount(HWND list) { return int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

void Empty(HWND list) {
    if (!list) return;
    // The data can only be reached through the items, so it is deleted before they are. Rows
    // without data give null, which delete accepts.
    for (int i = 0, n = RegionCount(list); i < n; ++i) delete ItemData(list, i);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
}

void TimeText(KWNANOTIME time, char* out);

// A cell's text from the item's data (the list is not asked while it sorts).
void DataText(const RegionItem* r, int column, char* out, int size) {
    out[0] = 0;
    if (!r) return;
    if (column == 0) {
        std::snprintf(out, size_t(size), "%s", r->name);
        return;
    }
    char text[KW_PRINTF_MAXTEXT];
    // The end is computed, not stored: a start of 10 seconds and a length of 5 give the cells 10,
    // 15 and 5.
    const KWNANOTIME cells[3] = {r->start, r->start + r->length, r->length};
    // Keeps the index below within the three cells. A higher column leaves the text empty, so all
    // rows compare as equal there.
    if (column > 3) return;
    TimeText(cells[column - 1], text);
    KwStrCopyN(out, text, size);
}

struct SortArgs {
    int column;
    LONG direction;
};

// Compares the texts as displayed, times included, using the locale's order. The direction
// multiplies the result, so -1 reverses the order and 0 would make all rows equal, which is why
// Sort replaces 0.
int CALLBACK CompareCells(LPARAM a, LPARAM b, LPARAM data) {
    const auto* s = reinterpret_cast<const SortArgs*>(data);
    char ta[260], tb[260];
    DataText(reinterpret_cast<const RegionItem*>(a), s->column, ta, sizeof ta);
    DataText(reinterpret_cast<const RegionItem*>(b), s->column, tb, sizeof tb);
    return lstrcmpA(ta, tb) * int(s->direction);
}

void Sort(HWND list, int column, LONG direction) {
    SortArgs args{column, direction ? direction : 1};
    // The arguments can live on the stack because SendMessage returns only after the sort is done.
    // The control hands the callback the items' lParam values, which are the RegionItem pointers.
    SendMessageA(list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&args), reinterpret_cast<LPARAM>(CompareCells));
    // Sorting moves the rows, so the stored positions are renewed.
    for (int i = 0, n = RegionCount(list); i < n; ++i)
        if (RegionItem* r = ItemData(list, i)) r->index = i;
}

int StringWidth(HWND list, const char* text) {
    return int(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
}

// The caller's buffer has no size argument; both callers pass one of KW_PRINTF_MAXTEXT characters.
void TimeText(KWNANOTIME time, char* out) {
    _kwposfmt f{};
    f.code = 1;
    KwNanoTimeToText(out, &f, time, FALSE);
}

int LeftEdge(ExplorerWnd* w) { return (w->tree.state & EXPSPLIT_SHOWN) ? w->tree.edge : 0; }

// The parent's region file record for an item: the previewed file with the region flag and the
// region's start and length; an item without data gives the plain file.
void AppendRegionRecord(ExplorerWnd* w, tKWLIST* out, HWND list, int i) {
    ExpFileRecord r{};
    std::snprintf(r.path, sizeof r.path, "%s", w->previewPath);
    if (const RegionItem* d = ItemData(list, i)) {
        r.entryFlags = EXPFILE_REGION;
        r.regionStart = d->start;
        r.regionLength = d->length;
    }
    KwList_InsertList(out, -1, &r, 1);
}

void CreateSummary(ExplorerWnd* w, HWND part) {
    const bool visible = (w->flags & EXPF_HASREGIONS) && (w->flags & EXPF_SUMMARYSHOWN);
    // A create call for an existing part only brings its visibility in line with the flags, so it
    // may be repeated.
    if (part) {
        ShowWindow(part, visible ? SW_SHOW : SW_HIDE);
        return;
    }
    part = CreateWindowExA(0, "STATIC", "",
                           WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | SS_LEFTNOWORDWRAP | (visible ? WS_VISIBLE : 0), 0,
                           0, 0, 0, w->hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(EXPPART_SUMMARY)), w->module,
                           nullptr);
    w->parts[EXPPART_SUMMARY] = part;
    w->summaryHeight = 0;
    // Without region parts the height stays 0 and the line takes no room in the layout.
    if (!part || !(w->flags & EXPF_HASREGIONS)) return;
    HFONT font = KwGetUIFont(17);
    SendMessageA(part, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HDC dc = GetDC(part);
    // WM_SETFONT sets the font the control draws with, not the one in a DC from GetDC, so it is
    // selected here for measuring and put back before the DC is released.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32A(dc, "0", 1, &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(part, dc);
    // Room for two lines of text less 4 pixels: a text height of 16 gives 28. Very small fonts
    // stop at 0.
    w->summaryHeight = std::max<int>(2 * size.cy - 4, 0);
}

// Writes left, top, width and height to r and returns nonzero when they differ from the part's
// present place. The client size comes packed in the last argument.
LRESULT SummaryLayout(ExplorerWnd* w, HWND part, int* r, LPARAM size) {
    const int cw = LOWORD(size), ch = HIWORD(size);
    const bool visible = (w->flags & EXPF_HASREGIONS) && (w->flags & EXPF_SUMMARYSHOWN);
    if (bool(IsWindowVisible(part)) != visible) ShowWindow(part, visible ? SW_SHOW : SW_HIDE);
    r[0] = LeftEdge(w);
    r[2] = std::max(cw - r[0], 0);
    r[3] = w->summaryHeight;
    // The line sits directly above the region split, or at the window's bottom when that is
    // hidden. With a client height of 600, a split at 400 and a line height of 28, the top is 372
    // or 572.
    r[1] = ((w->region.state & EXPSPLIT_SHOWN) ? w->region.position : ch) - w->summaryHeight;
    RECT rc{};
    GetWindowRect(part, &rc);
    // GetWindowRect gives screen coordinates, while r is relative to the window's client area, so
    // the rectangle is converted before the comparison.
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    return rc.left != r[0] || rc.top != r[1] || rc.right - rc.left != r[2] || rc.bottom - rc.top != r[3];
}

void CreateRegions(ExplorerWnd* w, HWND list, const ExplorerViewState* s) {
    const bool visible = (w->flags & EXPF_HASREGIONS) && (w->region.state & EXPSPLIT_SHOWN);
    if (list) {
        ShowWindow(list, visible ? SW_SHOW : SW_HIDE);
        return;
    }
    auto* st = new (std::nothrow) ExpRegionState{};
    if (!st) return;
    // Measured on first use in BorderWidth, as the window does not exist yet.
    st->border = -1;
    if (s) {
        // Saved values are limited to the three directions the sort knows: 7 becomes 1 and -3
        // becomes -1.
        for (int i = 0; i < 8; ++i) st->directions[i] = std::clamp<LONG>(s->regionSortDirections[i], -1, 1);
        // The saved value is column + 1, so 8 is the highest that still leads to a valid entry in
        // directions. Anything above counts as unsorted.
        st->sortColumn = s->regionSortColumn <= 8 ? LONG(s->regionSortColumn) : 0;
    }
    w->regionState = st;
    const DWORD view = (w->flags & EXPF_REGIONLIST) ? LVS_LIST : LVS_REPORT;
    list = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                           WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | LVS_SHAREIMAGELISTS |
                               LVS_AUTOARRANGE | view | (visible ? WS_VISIBLE : 0),
                           0, 0, 0, 0, w->hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(EXPPART_REGIONS)), w->module,
                           nullptr);
    w->parts[EXPPART_REGIONS] = list;
    if (!list) return;
    SetWindowLongPtrA(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
    // The plain list view has no columns to set up.
    if (w->flags & EXPF_REGIONLIST) return;
    for (int c = 0; c < 4; ++c) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        // The four titles are consecutive string numbers, 48233 for the name up to 48236 for the
        // length.
        col.pszText = const_cast<char*>(kwf::KernelString(kStrRegion + UINT(c)));
        const DWORD width = s ? s->regionWidths[c] : 0;
        // A saved width of 0 counts as not set and gives 80 pixels.
        col.cx = width ? int(width) : 80;
        col.iSubItem = c;
        SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(c), reinterpret_cast<LPARAM>(&col));
    }
}

int BorderWidth(ExplorerWnd* w, HWND list) {
    ExpRegionState* st = w->regionState;
    if (st->border < 0) {
        RECT outer{}, inner{};
        GetWindowRect(list, &outer);
        GetClientRect(list, &inner);
        // Outer width less client width is the border, and the width of a vertical scroll bar is
        // added so that room is kept for one. With 300, 296 and a bar of 17 the result is 21,
        // which is then kept for later layouts.
        st->border = std::max<int>(int(outer.right - outer.left) - int(inner.right), 0) + GetSystemMetrics(SM_CXVSCROLL);
    }
    return st->border;
}

LRESULT RegionsLayout(ExplorerWnd* w, HWND list, int* r, LPARAM size) {
    // While the region list is hidden r is left untouched, and 0 reports no change.
    if (!(w->region.state & EXPSPLIT_SHOWN)) return 0;
    const int cw = LOWORD(size), ch = HIWORD(size);
    r[0] = LeftEdge(w);
    r[1] = w->region.position + ExpWnd_FrameWidth();
    r[2] = std::max(cw - r[0], 0);
    r[3] = std::max(ch - r[1], 0);
    RECT rc{};
    GetWindowRect(list, &rc);
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    const bool changed = rc.left != r[0] || rc.top != r[1] || rc.right - rc.left != r[2] || rc.bottom - rc.top != r[3];
    if (changed && w->regionState && !(w->flags & EXPF_REGIONLIST)) {
        // The name column takes what the times and the border leave. At a width of 400, times of
        // 180 and a border of 21 it gets 199, but if the widest name needs 250 it gets 250.
        const int name = std::max(r[2] - w->regionState->timeColumns - BorderWidth(w, list), w->regionState->widestName);
        SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, name);
    }
    return changed;
}

void SortBy(ExplorerWnd* w, HWND list, int column) {
    ExpRegionState* st = w->regionState;
    if (!st || column < 0 || column >= 8) return;
    // The first click on a column sorts upwards and the next one downwards. Each column remembers
    // its own direction, so returning to a column last sorted upwards sorts it downwards.
    st->directions[column] = st->directions[column] == 1 ? -1 : 1;
    st->sortColumn = column + 1;
    Sort(list, column, st->directions[column]);
}

void OpenRegion(ExplorerWnd* w, HWND list, int i) {
    ExpPreview_Stop(w, FALSE);
    tKWLIST* files = nullptr;
    if (FAILED(ExpFileList_Create(&files))) return;
    AppendRegionRecord(w, files, list, i);
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(files);
    // A nonzero answer means the parent has taken over the file list, so it is freed here only on
    // 0.
    if (!ExpWnd_Notify(w, list, EXPN_OPEN, &n)) KwList_Destroy(files);
}

void RegionMenu(ExplorerWnd* w, HWND list, int i, POINT pt) {
    ExpPreview_Stop(w, FALSE);
    if (i < 0) return;
    RECT rc{};
    GetWindowRect(list, &rc);
    // A point outside the list moves to the list's top left corner. This also catches the Apps key
    // when the item's rectangle could not be read and the point stayed at 0, 0, unless the list
    // covers that spot.
    if (!PtInRect(&rc, pt)) pt = POINT{rc.left, rc.top};
    tKWLIST* files = nullptr;
    if (FAILED(ExpFileList_Create(&files))) return;
    AppendRegionRecord(w, files, list, i);
    ExplorerNotify n{};
    n.x = pt.x;
    n.y = pt.y;
    n.data = reinterpret_cast<ULONG_PTR>(files);
    ExpWnd_Notify(w, list, EXPN_REGIONMENU, &n);
    // Unlike an open, the menu notification does not pass on ownership, so the list is freed
    // whatever the answer.
    KwList_Destroy(files);
}

void BeginDrag(ExplorerWnd* w, HWND list, const NMLISTVIEW* nm, bool right) {
    tKWLIST* files = nullptr;
    if (FAILED(ExpFileList_Create(&files))) return;
    for (int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
         i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
        AppendRegionRecord(w, files, list, i);
    POINT pt = nm->ptAction;
    // The notification gives the point relative to the list, while the parent and the drag get
    // screen coordinates.
    ClientToScreen(list, &pt);
    ExplorerNotify n{};
    n.x = pt.x;
    n.y = pt.y;
    n.data = reinterpret_cast<ULONG_PTR>(files);
    n.storage = reinterpret_cast<ULONG_PTR>(w->storage);
    // The parent is asked only when something is selected. Its answer is the drag cursor, and 0
    // means no drag.
    const LRESULT cursor = files->nItems ? ExpWnd_Notify(w, list, right ? EXPN_RDRAGBEGIN : EXPN_DRAGBEGIN, &n) : 0;
    // The file list passes to the drag only when ExpDrag_BeginRegions succeeds; on every other way
    // out it is freed here.
    if (!cursor || !files->nItems || !ExpDrag_BeginRegions(w, files, pt, right, int(cursor))) KwList_Destroy(files);
}

// Handles the list's notifications. For key presses 1 reports a key that was used and 0 one that
// was not; codes without a case go to the default window procedure.
LRESULT RegionsNotify(ExplorerWnd* w, HWND list, LPARAM lParam) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    switch (h->code) {
        case LVN_COLUMNCLICK:
            SortBy(w, list, reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
            return 0;
        case NM_DBLCLK: {
            const int i = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
            // A double click on empty space carries the item -1.
            if (i >= 0) OpenRegion(w, list, i);
            return 0;
        }
        case NM_RCLICK: {
            const DWORD pos = GetMessagePos();
            LVHITTESTINFO hit{};
            // GET_X_LPARAM and GET_Y_LPARAM keep the sign, which matters on monitors left of or
            // above the primary one, where screen coordinates are negative.
            hit.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
            ScreenToClient(list, &hit.pt);
            const int i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            RegionMenu(w, list, i, POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)});
            return 0;
        }
        case LVN_BEGINDRAG:
        case LVN_BEGINRDRAG:
            BeginDrag(w, list, reinterpret_cast<const NMLISTVIEW*>(lParam), h->code == LVN_BEGINRDRAG);
            return 0;
        case LVN_KEYDOWN: {
            const auto* k = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
            const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
            switch (k->wVKey) {
                case VK_SPACE:
                    if (shift || ctrl || !(w->flags & EXPF_PATHTYPING)) return 0;
                    ExpPreview_Space(w);
                    return 1;
                case 'A':
                    if (!ctrl) return 0;
                    {
                        LVITEMA it{};
                        it.stateMask = it.state = LVIS_SELECTED;
                        // The item number -1 applies the state to all items at once.
                        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&it));
                    }
                    return 1;
                case VK_F5:
                    ExpTree_RefreshAll(w);
                    return 1;
                case VK_SHIFT:
                case VK_CONTROL:
                    if (w->mouseState == 2) ExpDrag_KeysChanged(w);
                    return 0;
                case VK_APPS: {
                    const int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED | LVNI_FOCUSED));
                    RECT rc{};
                    // LVM_GETITEMRECT reads from left which part of the item is wanted and then
                    // overwrites the rectangle with the result.
                    rc.left = LVIR_ICON;
                    POINT pt{};
                    if (i >= 0 && SendMessageA(list, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&rc))) {
                        pt = POINT{rc.left, rc.top};
                        ClientToScreen(list, &pt);
                    }
                    RegionMenu(w, list, i, pt);
                    return 1;
                }
                default:
                    return 0;
            }
        }
        case NM_SETFOCUS: {
            // Without a focused item the arrow keys and the Apps key have nothing to work from, so
            // the first row gets the focus, though not the selection.
            if (RegionCount(list) > 0 && SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED) < 0) {
                LVITEMA it{};
                it.stateMask = it.state = LVIS_FOCUSED;
                SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
            }
            ExplorerNotify n{};
            ExpWnd_Notify(w, list, EXPN_FOCUS, &n);
            return 0;
        }
        case NM_KILLFOCUS:
            w->lastFocus = EXPPART_REGIONS;
            return 0;
        default:
            break;
    }
    return DefWindowProcA(w->hwnd, WM_NOTIFY, h->idFrom, lParam);
}

// A null record makes a plain text row such as "no regions". If the data cannot be allocated the
// row still appears, but later acts like one without data.
void AddItem(HWND list, int at, const char* name, const ExpRegionRecord* r) {
    auto* data = r ? new (std::nothrow) RegionItem{at, r->start, r->length, {}} : nullptr;
    if (data) std::snprintf(data->name, sizeof data->name, "%s", name);
    LVITEMA it{};
    it.mask = LVIF_TEXT | (r ? LVIF_PARAM : 0u);
    it.iItem = at;
    it.pszText = const_cast<char*>(name);
    it.lParam = reinterpret_cast<LPARAM>(data);
    const int i = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    // No item holds the data after a failed insertion, so Empty would never find it.
    if (i < 0) delete data;
}

}  // namespace

void ExpRegions_Update(ExplorerWnd* w) {
    HWND list = w->parts[EXPPART_REGIONS];
    HWND summary = w->parts[EXPPART_SUMMARY];
    ExpRegionState* st = w->regionState;
    if (!w->previewPath[0]) {
        // Nothing to preview: the list is emptied and the line cleared.
        Empty(list);
        if (summary) SetWindowTextA(summary, "");
        return;
    }
    // Frees the old rows before the parent is asked, so regions of the previous file do not stay
    // beside the new summary.
    Empty(list);
    ExpSummaryRequest block{};
    // A path the block cannot hold whole is not asked about: a cut path names another file.
    const size_t length = std::strlen(w->previewPath);
    if (length < sizeof block.text) std::memcpy(block.text, w->previewPath, length + 1);
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(&block);
    // The text field works both ways: it carries the path to the parent and comes back as the
    // summary. When the path did not fit it is empty, nothing is asked, and the list shows the "no
    // regions" row.
    if (block.text[0]) ExpWnd_Notify(w, w->hwnd, EXPN_SUMMARYWANTED, &n);
    // The parent writes into this buffer, so the end is set here before the text is used as a
    // string.
    block.text[sizeof block.text - 1] = 0;
    // Copied now because the block goes back to the parent at the end of this function.
    if (st) st->ownWord = block.own ? *static_cast<const ULONG_PTR*>(block.own) : 0;
    if (list) {
        const bool columns = !(w->flags & EXPF_REGIONLIST);
        if (!block.regions || block.regions->nItems == 0) {
            AddItem(list, 0, kwf::KernelString(kStrNoRegions), nullptr);
        } else {
            int widths[4] = {0, 0, 0, 0};
            for (LONG i = 0; i < block.regions->nItems; ++i) {
                const auto* r = static_cast<const ExpRegionRecord*>(KwList_Word(block.regions, i));
                if (!r) continue;
                char name[260];
                std::snprintf(name, sizeof name, "%s", r->name);
                AddItem(list, int(i), name, r);
                widths[0] = std::max(widths[0], StringWidth(list, name) + kColumnPad);
                if (!columns) continue;
                const KWNANOTIME cells[3] = {r->start, r->start + r->length, r->length};
                for (int c = 0; c < 3; ++c) {
                    char text[KW_PRINTF_MAXTEXT];
                    TimeText(cells[c], text);
                    LVITEMA sub{};
                    sub.iSubItem = c + 1;
                    sub.pszText = text;
                    // The row number matches the region's index only until the list is sorted, so
                    // all cells are filled first.
                    SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&sub));
                    widths[c + 1] = std::max(widths[c + 1], StringWidth(list, text) + kColumnPad);
                }
            }
            if (columns) {
                RECT rc{};
                GetClientRect(list, &rc);
                const int times = widths[1] + widths[2] + widths[3];
                for (int c = 1; c < 4; ++c) SendMessageA(list, LVM_SETCOLUMNWIDTH, WPARAM(c), widths[c]);
                // The name column fills the space beside the times. With a client width of 400 and
                // times of 180 it gets 220, or its own widest text if that is more.
                SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, std::max(widths[0], int(rc.right) - times));
                if (st) st->timeColumns = times;
            }
            if (st) st->widestName = widths[0];
            // A remembered sort order is applied to each new set of regions, after the last cell
            // is written.
            if (st && st->sortColumn > 0) Sort(list, int(st->sortColumn - 1), st->directions[st->sortColumn - 1]);
        }
    }
    if (summary) SetWindowTextA(summary, block.text);
    // Has to come after the last use of the regions and the summary text, since the parent may
    // free them now. A block that received neither a list of its own nor regions is not sent back.
    if (block.own || block.regions) ExpWnd_Notify(w, w->hwnd, EXPN_SUMMARYSHOWN, &n);
}

// Collects what CreateRegions reads back: directions, sort column and column widths. Without
// region parts the record stays as it was, and in the plain list view the widths do.
void ExpRegions_GetState(ExplorerWnd* w, ExplorerViewState* s) {
    if (!(w->flags & EXPF_HASREGIONS)) return;
    if (const ExpRegionState* st = w->regionState) {
        for (int i = 0; i < 8; ++i) s->regionSortDirections[i] = st->directions[i];
        s->regionSortColumn = DWORD(st->sortColumn);
    }
    HWND list = w->parts[EXPPART_REGIONS];
    if (!list || (w->flags & EXPF_REGIONLIST)) return;
    for (int c = 0; c < 4; ++c) s->regionWidths[c] = DWORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, WPARAM(c), 0));
}

LRESULT ExpSummary_Part(ExplorerWnd* w, HWND part, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            CreateSummary(w, part);
            return 0;
        case EXPPART_DESTROY:
            if (part) DestroyWindow(part);
            w->parts[EXPPART_SUMMARY] = nullptr;
            return 0;
        case EXPPART_LAYOUT:
            // Here wParam is the address of the four layout numbers and lParam the packed client
            // size.
            return part ? SummaryLayout(w, part, reinterpret_cast<int*>(wParam), lParam) : 0;
        default:
            return 0;
    }
}

LRESULT ExpRegions_Part(ExplorerWnd* w, HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            CreateRegions(w, list, reinterpret_cast<const ExplorerViewState*>(lParam));
            return 0;
        case EXPPART_DESTROY:
            // The order matters: the row data can be reached only while the list exists, and the
            // list's user data points to the state, so the state goes last.
            Empty(list);
            if (list) DestroyWindow(list);
            w->parts[EXPPART_REGIONS] = nullptr;
            delete w->regionState;
            w->regionState = nullptr;
            return 0;
        case EXPPART_LAYOUT:
            return list ? RegionsLayout(w, list, reinterpret_cast<int*>(wParam), lParam) : 0;
        case WM_NOTIFY:
            return list ? RegionsNotify(w, list, lParam) : 0;
        default:
            return 0;
    }
}
