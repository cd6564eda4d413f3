// List view painting: only the items that meet the update rectangle are drawn (rows of the
// report view, cells of the list and icon views), with custom draw (NM_CUSTOMDRAW), owner-drawn
// report rows (WM_DRAWITEM), check boxes, images, sub-items and grid lines. Reads the state the
// input and message units leave; changes nothing.
// Load: one screenful of rows per paint, whatever the item count.
#include <algorithm>

#include "platform/src/cc_listview_internal.h"

namespace kwplat::views::lv {

namespace {

constexpr COLORREF kNoColor = 0xFFFFFFFFu;  // a custom draw colour meaning "leave it"

// Values fixed for one paint pass: `area` is the update rectangle already cut to the list area,
// which DrawOne uses to leave out columns beside it.
struct DrawCtx {
    HDC dc;
    bool itemNotify;   // the parent asked for per-item custom draw
    RECT area;
};

// Sends one draw stage to the parent and returns its CDRF_ flags. `text` and `textBk` work both
// ways: the parent sees the current colours and may replace them. With null pointers the control's
// own colours are sent and any change is dropped. Stages for the whole control pass item -1, sent
// as item 0 with a zero lParam.
LRESULT CustomDraw(ListView& lv, DWORD stage, HDC dc, const RECT& rc, int item, int sub, UINT itemState,
                   COLORREF* text, COLORREF* textBk) {
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = rc;
    cd.nmcd.dwItemSpec = DWORD_PTR(std::max(item, 0));
    cd.nmcd.uItemState = itemState;
    cd.nmcd.lItemlParam = lv.Valid(item) ? lv.items[size_t(item)].lParam : 0;
    cd.clrText = text ? *text : lv.textColor;
    cd.clrTextBk = textBk ? *textBk : lv.textBkColor;
    cd.iSubItem = sub;
    LRESULT r = SendNotify(lv.hwnd, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if (text) *text = cd.clrText;
    if (textBk) *textBk = cd.clrTextBk;
    return r;
}

UINT JustifyOf(int fmt) {
    switch (fmt & LVCFMT_JUSTIFYMASK) {
        case LVCFMT_RIGHT: return DT_RIGHT;
        case LVCFMT_CENTER: return DT_CENTER;
        default: return DT_LEFT;
    }
}

// Insets the text by 2 pixels on each side, so a cell 4 pixels wide or less gets no text at all.
// DT_NOPREFIX keeps an ampersand in the text as a plain character.
void DrawText1(HDC dc, const std::string& text, RECT r, UINT format, COLORREF color) {
    SetTextColor(dc, color);
    r.left += 2, r.right -= 2;
    if (r.right <= r.left) return;
    DrawTextA(dc, text.c_str(), int(text.size()), &r, format | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void DrawState(ListView& lv, HDC dc, int i, RECT icon) {
    int w = StateWidth(lv);
    if (!w) return;
    // The state box ends where the icon begins; in report view it moves further left by the
    // indent. With icon.left 60, a state width of 16, indent 2 and 16-pixel small images, 44..60
    // becomes 12..28.
    RECT r{icon.left - w, icon.top, icon.left, icon.bottom};
    if (lv.Report()) OffsetRect(&r, -lv.items[size_t(i)].indent * SmallImageWidth(lv), 0);
    // The state image number sits in bits 12 to 15 and counts from one, zero meaning none: 0x2000
    // gives 2, which is image 1 of the list, or a ticked check box.
    UINT idx = (lv.items[size_t(i)].state & LVIS_STATEIMAGEMASK) >> 12;
    if (lv.images[LVSIL_STATE] && !lv.Checkboxes()) {
        if (idx > 0) DrawImage(lv.images[LVSIL_STATE], int(idx) - 1, dc, r.left, r.top, false);
    } else if (idx > 0) {
        DrawCheckBox(dc, r, idx == 2);
    }
}

void DrawOne(ListView& lv, DrawCtx& ctx, int i) {
    HDC dc = ctx.dc;
    const Item& it = lv.items[size_t(i)];
    const bool selected = (it.state & (LVIS_SELECTED | LVIS_DROPHILITED)) != 0;
    // A drop target is highlighted at all times, a selected item only while the list has focus or
    // carries LVS_SHOWSELALWAYS. `active` then picks the highlight colours or the grey ones of an
    // unfocused list.
    const bool showSel = (it.state & LVIS_DROPHILITED) || (selected && (lv.focused || (lv.style & LVS_SHOWSELALWAYS)));
    const bool active = lv.focused || (it.state & LVIS_DROPHILITED);
    COLORREF text = lv.textColor, textBk = lv.textBkColor;
    RECT bounds = ItemRect(lv, i, LVIR_BOUNDS);
    UINT cdState = ((it.state & LVIS_SELECTED) ? CDIS_SELECTED : 0u) | (lv.focused && i == lv.focus ? CDIS_FOCUS : 0u);
    LRESULT itemResult = 0;
    if (ctx.itemNotify) {
        itemResult = CustomDraw(lv, CDDS_ITEMPREPAINT, dc, bounds, i, 0, cdState, &text, &textBk);
        if (itemResult & CDRF_SKIPDEFAULT) return;
        // The parent's handler runs inside CustomDraw and may remove items, so the index is tested
        // again before further use.
        if (!lv.Valid(i)) return;
    }
    // Owner drawing comes after the item prepaint stage, so CDRF_SKIPDEFAULT there also suppresses
    // WM_DRAWITEM. The parent draws the whole row: no sub-item or item postpaint stage follows.
    if (lv.Report() && (lv.style & LVS_OWNERDRAWFIXED)) {
        RECT row = bounds;
        DRAWITEMSTRUCT di{ODT_LISTVIEW, UINT(GetDlgCtrlID(lv.hwnd)), UINT(i), ODA_DRAWENTIRE,
                          (selected ? ODS_SELECTED : 0u) | (lv.focused && i == lv.focus ? ODS_FOCUS : 0u), lv.hwnd, dc,
                          row, ULONG_PTR(it.lParam)};
        SendMessageA(GetParent(lv.hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    const COLORREF selBk = GetSysColor(active ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
    const COLORREF selText = GetSysColor(active ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    RECT icon = ItemRect(lv, i, LVIR_ICON), label = ItemRect(lv, i, LVIR_LABEL);
    RECT selRect = ItemRect(lv, i, LVIR_SELECTBOUNDS);
    const bool fullRow = lv.Report() && (lv.exStyle & LVS_EX_FULLROWSELECT);
    // Paint has already filled the background with bkColor, so only a different colour needs a
    // fill. It must come before the selection, which would otherwise be covered.
    if (textBk != lv.bkColor && textBk != kNoColor) {
        HBRUSH b = CreateSolidBrush(textBk);
        RECT r = lv.Report() ? bounds : label;
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    HBRUSH selBrush = CreateSolidBrush(selBk);
    if (showSel) {
        RECT r = fullRow ? selRect : label;
        FillRect(dc, &r, selBrush);
    }
    DrawState(lv, dc, i, icon);
    void* images = lv.View() == LVS_ICON ? lv.images[LVSIL_NORMAL] : lv.images[LVSIL_SMALL];
    int image = images ? ItemImage(lv, i, 0) : -1;
    // The item is tested again after the image lookup; this early exit has to free the selection
    // brush itself.
    if (!lv.Valid(i)) {
        DeleteObject(selBrush);
        return;
    }
    if (image >= 0) DrawImage(images, image, dc, icon.left, icon.top, showSel);
    UINT format = lv.View() == LVS_ICON ? (DT_CENTER | DT_WORDBREAK | DT_EDITCONTROL) : (DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The label of the item being edited is left out. On a highlighted item the selection colour
    // wins over a custom text colour.
    if (lv.editItem != i) DrawText1(dc, ItemText(lv, i, 0), label, format, showSel ? selText : text);
    if (lv.Report()) {
        // Columns are taken in display order. Column 0 is skipped because its image and label are
        // drawn above, and entries outside the column list are ignored.
        for (int c : lv.order) {
            if (c <= 0 || c >= int(lv.cols.size()) || !lv.Valid(i)) continue;
            const Column& col = lv.cols[size_t(c)];
            RECT r = SubItemRect(lv, i, c, LVIR_BOUNDS);
            if (r.right <= ctx.area.left || r.left >= ctx.area.right) continue;
            // Each column starts again from the item's colours, so a change made for one sub-item
            // does not carry over to the next.
            COLORREF subText = text, subBk = textBk;
            if (itemResult & CDRF_NOTIFYSUBITEMDRAW) {
                LRESULT sr = CustomDraw(lv, CDDS_ITEMPREPAINT | CDDS_SUBITEM, dc, r, i, c, cdState, &subText, &subBk);
                if (sr & CDRF_SKIPDEFAULT) continue;
                // A full-row highlight takes precedence over a sub-item's own background; filling
                // here would punch a hole in it.
                if (subBk != textBk && subBk != kNoColor && !(showSel && fullRow)) {
                    HBRUSH b = CreateSolidBrush(subBk);
                    FillRect(dc, &r, b);
                    DeleteObject(b);
                }
            }
            if ((lv.exStyle & LVS_EX_SUBITEMIMAGES) && images) {
                int si = ItemImage(lv, i, col.subItem);
                if (si >= 0) DrawImage(images, si, dc, r.left, r.top, false);
            }
            RECT tr = SubItemRect(lv, i, c, LVIR_LABEL);
            DrawText1(dc, ItemText(lv, i, col.subItem), tr, JustifyOf(col.fmt) | DT_VCENTER | DT_SINGLELINE,
                      showSel && fullRow ? selText : subText);
        }
    }
    if (lv.focused && i == lv.focus) {
        RECT f = fullRow ? selRect : label;
        DrawFocusRect(dc, &f);
    }
    DeleteObject(selBrush);
    if (ctx.itemNotify && (itemResult & CDRF_NOTIFYPOSTPAINT) && lv.Valid(i))
        CustomDraw(lv, CDDS_ITEMPOSTPAINT, dc, bounds, i, 0, cdState, nullptr, nullptr);
}

// The items that may meet `update`, as a half-open index range (a superset).
void VisibleRange(ListView& lv, const RECT& update, int* first, int* last) {
    RECT a = ListArea(lv);
    int h = std::max(1, lv.rowHeight);
    switch (lv.View()) {
        case LVS_REPORT:
            *first = lv.top + std::max(0, int(update.top - a.top) / h);
            *last = lv.top + std::max(0, int(update.bottom - a.top + h - 1) / h);
            break;
        case LVS_LIST: {
            // Items run down each column, and here `top` counts columns. With 10 rows, w 100, top
            // 2 and an update from 150 to 320, the range is 30 to 60: columns 3, 4 and 5.
            int rows = ListRows(lv), w = std::max(1, ListColumnWidth(lv));
            *first = (lv.top + std::max(0, int(update.left) / w)) * rows;
            *last = (lv.top + int(update.right + w - 1) / w) * rows;
            break;
        }
        default: {
            int cx, cy, per = PerRow(lv);
            IconCell(lv, &cx, &cy);
            // Cells fill row by row and scroll by pixels. With cy 80, 5 per row, scrollY 100 and
            // an update from 0 to 200, the range is 5 to 20.
            cy = std::max(1, cy);
            *first = std::max(0, int(update.top + lv.scrollY) / cy) * per;
            *last = (int(update.bottom + lv.scrollY + cy - 1) / cy) * per;
            break;
        }
    }
    *first = std::clamp(*first, 0, lv.Count());
    *last = std::clamp(*last, *first, lv.Count());
}

void DrawGrid(ListView& lv, HDC dc, const RECT& area) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, pen);
    int x = -lv.scrollX;
    for (int c : lv.order) {
        // `x` is the running right edge of the columns, and the line takes the last pixel inside
        // it. Widths 100 and 50 with scrollX 30 give lines at 69 and 119; `x` ends at 120, where
        // the horizontal lines stop.
        x += lv.cols[size_t(c)].width;
        MoveToEx(dc, x - 1, area.top, nullptr);
        LineTo(dc, x - 1, area.bottom);
    }
    // Lines continue down to the bottom of the area, past the last item. The step is at least 1,
    // as a zero row height would loop forever.
    for (int y = int(area.top) + lv.rowHeight - 1; y < area.bottom; y += std::max(1, lv.rowHeight)) {
        MoveToEx(dc, area.left, y, nullptr);
        LineTo(dc, std::min(int(area.right), x), y);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

}  // namespace

void Paint(ListView& lv, HDC dc, const RECT& update) {
    RECT a = ListArea(lv);
    RECT clip;
    if (!IntersectRect(&clip, &update, &a)) return;
    HBRUSH bg = CreateSolidBrush(lv.bkColor);
    FillRect(dc, &clip, bg);
    DeleteObject(bg);
    HGDIOBJ oldFont = SelectObject(dc, ViewFont(lv.font));
    SetBkMode(dc, TRANSPARENT);
    // Saved after the font and background mode are set, so RestoreDC undoes the clipping and the
    // parent's changes to the DC, leaving only the old font to be put back by hand.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, a.left, a.top, a.right, a.bottom);
    // The handle is copied before the notification because the parent may destroy the control in
    // it; the check below then compares the address of `lv` without reading the object.
    HWND hwnd = lv.hwnd;
    LRESULT pre = CustomDraw(lv, CDDS_PREPAINT, dc, clip, -1, 0, 0, nullptr, nullptr);
    if (Get(hwnd) != &lv || (pre & CDRF_SKIPDEFAULT)) {
        RestoreDC(dc, saved);
        SelectObject(dc, oldFont);
        return;
    }
    DrawCtx ctx{dc, (pre & CDRF_NOTIFYITEMDRAW) != 0, clip};
    int first, last;
    VisibleRange(lv, clip, &first, &last);
    // The count is read again on each pass, since a notification may have shortened the list.
    // VisibleRange gives a superset, so each item's rectangle is still tested.
    for (int i = first; i < last && i < lv.Count(); ++i) {
        RECT b = ItemRect(lv, i, LVIR_BOUNDS), tmp;
        if (lv.Report()) b.left = a.left, b.right = a.right;
        if (IntersectRect(&tmp, &b, &clip)) DrawOne(lv, ctx, i);
    }
    // The grid goes over the finished rows so that their fills do not hide it. It gets the full
    // area rather than the clip, which keeps the lines in step with the rows on a partial repaint.
    if (lv.Report() && (lv.exStyle & LVS_EX_GRIDLINES)) DrawGrid(lv, dc, a);
    if (pre & CDRF_NOTIFYPOSTPAINT) CustomDraw(lv, CDDS_POSTPAINT, dc, clip, -1, 0, 0, nullptr, nullptr);
    RestoreDC(dc, saved);
    SelectObject(dc, oldFont);
}

}  // namespace kwplat::views::lv
