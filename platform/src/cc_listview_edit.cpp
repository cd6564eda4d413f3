// List view label editing and info tips. Editing: LVN_BEGINLABELEDIT (the parent may refuse),
// the in-place editor over the item's label, and LVN_ENDLABELEDIT with the new text (null when
// cancelled); the label takes the text when the parent accepts it. Started by LVM_EDITLABEL or
// a slow second click. Info tips: the tooltip's one tool follows the item under the mouse and
// its text is asked of the parent with LVN_GETINFOTIP.
// Load: one edit at a time; a tooltip update per mouse move onto another item.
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

// ---- Info tips ------------------------------------------------------------------------------

void EnsureTooltip(ListView& lv) {
    if (lv.tooltip || !(lv.exStyle & LVS_EX_INFOTIP)) return;
    lv.tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                                 0, lv.hwnd, nullptr, nullptr, nullptr);
    if (!lv.tooltip) return;
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = lv.hwnd;
    ti.uId = 1;
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(lv.tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageA(lv.tooltip, TTM_SETMAXTIPWIDTH, 0, 400);
    lv.tipItem = -1;
}

void RelayToTooltip(ListView& lv, UINT msg, WPARAM wParam, LPARAM lParam) {
    EnsureTooltip(lv);
    if (!lv.tooltip) return;
    if (msg == WM_MOUSEMOVE) {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        UINT flags = 0;
        int sub = 0;
        int i = HitTest(lv, p, &flags, &sub);
        if (!(flags & LVHT_ONITEM)) i = -1;
        if (i != lv.tipItem) {
            // Leave the old tool first, so that the tip is asked again for the new item.
            MSG away{lv.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(-32000, -32000), 0, {0, 0}};
            SendMessageA(lv.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&away));
            lv.tipItem = i;
            TOOLINFOA ti{};
            ti.cbSize = sizeof ti;
            ti.hwnd = lv.hwnd;
            ti.uId = 1;
            ti.rect = i >= 0 ? ItemRect(lv, i, LVIR_SELECTBOUNDS) : RECT{0, 0, 0, 0};
            SendMessageA(lv.tooltip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }
    MSG m{lv.hwnd, msg, wParam, lParam, DWORD(GetMessageTime()), {0, 0}};
    SendMessageA(lv.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

void FillInfoTip(ListView& lv, NMTTDISPINFOA* di) {
    lv.tipText.clear();
    if (lv.Valid(lv.tipItem)) {
        char buf[1024] = {};
        NMLVGETINFOTIPA tip{};
        tip.dwFlags = LVGIT_UNFOLDED;
        tip.pszText = buf;
        tip.cchTextMax = sizeof buf;
        tip.iItem = lv.tipItem;
        tip.lParam = lv.items[size_t(lv.tipItem)].lParam;
        HWND hwnd = lv.hwnd;
        SendNotify(hwnd, LVN_GETINFOTIPA, &tip.hdr);
        if (Get(hwnd) != &lv) return;
        buf[sizeof buf - 1] = '\0';
        lv.tipText = buf;
    }
    di->lpszText = lv.tipText.data();
}

}  // namespace kwplat::views::lv
