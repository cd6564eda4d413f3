// List view label editing: LVN_BEGINLABELEDIT (the parent may refuse), the in-place editor over
// the item's label, and LVN_ENDLABELEDIT with the new text (null when cancelled); the label
// takes the text when the parent accepts it. Started by LVM_EDITLABEL or a slow second click.
// Load: one edit at a time, on the UI thread.
#include "platform/src/cc_listview_internal.h"

namespace kwplat::views::lv {

HWND BeginEdit(ListView& lv, int i) {
    if (!lv.Valid(i)) return nullptr;
    if (lv.edit) EndEdit(lv, true);
    HWND hwnd = lv.hwnd;
    if (GetFocus() != hwnd) SetFocus(hwnd);
    if (Get(hwnd) != &lv || !lv.Valid(i)) return nullptr;
    EnsureVisible(lv, i, false);
    std::string text = ItemText(lv, i, 0);
    NMLVDISPINFOA di{};
    di.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    di.item.iItem = i;
    di.item.pszText = text.data();
    di.item.cchTextMax = int(text.size()) + 1;
    di.item.lParam = lv.items[size_t(i)].lParam;
    di.item.state = lv.items[size_t(i)].state;
    if (SendNotify(hwnd, LVN_BEGINLABELEDITA, &di.hdr)) return nullptr;
    if (Get(hwnd) != &lv || !lv.Valid(i)) return nullptr;
    RECT r = ItemRect(lv, i, LVIR_LABEL);
    if (lv.View() == LVS_ICON) r.bottom = r.top + RowHeightFor(lv.font) + 4;
    lv.editItem = i;
    lv.edit = CreateLabelEditor(hwnd, r, text, lv.font);
    if (!lv.edit) lv.editItem = -1;
    InvalidateItem(lv, i);
    return lv.edit;
}

void EndEdit(ListView& lv, bool keep) {
    if (!lv.edit) return;
    HWND edit = lv.edit, hwnd = lv.hwnd;
    int i = lv.editItem;
    lv.edit = nullptr;
    lv.editItem = -1;
    std::string text = EditorText(edit);
    if (GetFocus() == edit) SetFocus(hwnd);
    DestroyWindow(edit);
    if (Get(hwnd) != &lv || !lv.Valid(i)) return;
    NMLVDISPINFOA di{};
    di.item.mask = LVIF_TEXT | LVIF_PARAM;
    di.item.iItem = i;
    di.item.pszText = keep ? text.data() : nullptr;
    di.item.cchTextMax = keep ? int(text.size()) + 1 : 0;
    di.item.lParam = lv.items[size_t(i)].lParam;
    LRESULT accepted = SendNotify(hwnd, LVN_ENDLABELEDITA, &di.hdr);
    if (Get(hwnd) != &lv || !lv.Valid(i)) return;
    if (keep && accepted && !lv.items[size_t(i)].callback) {
        LVITEMA rec{};
        rec.mask = LVIF_TEXT;
        rec.iItem = i;
        rec.pszText = text.data();
        SendMessageA(hwnd, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&rec));
    }
    InvalidateItem(lv, i);
}

}  // namespace kwplat::views::lv
