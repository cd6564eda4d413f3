// The soft synth chooser (see synthchooser.h): a dialog from an in-memory template with one
// report list of the offered synths.
#include "app/render/mixer/synthchooser.h"

#include <cstring>
#include <iterator>

#include "app/render/mixer/softsynth.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/installcheck.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/memory.h"

namespace {

// Dialog templates name the system's own control classes by number instead of by text; the list
// view has no such number and is given by its class name.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Positions are in dialog units. The list ends at 14 + 118 = 132, just above the buttons at 135,
// and Cancel ends at 213 + 50 = 263, level with the list's right edge at 5 + 258. The Tab key
// follows the order of the entries, so moving one changes the keyboard order.
const tKWDLGITEMDESC kItems[] = {
    {kChild | SS_LEFT, 0, 5, 5, 192, 8, 0xFFFF, kStatic, "Choose a soft synth from the list:"},
    {kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
         LVS_SHAREIMAGELISTS,
     0, 5, 14, 258, 118, KWSYNTHDLG_LIST, WC_LISTVIEWA, nullptr},
    {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 159, 135, 50, 14, IDOK, kButton, "OK"},
    {kChild | WS_TABSTOP, 0, 213, 135, 50, 14, IDCANCEL, kButton, "Cancel"},
    // Enabled once the program gives the way to its preferences (FxChain_SetSoftSynthPrefsOpener).
    {kChild | WS_TABSTOP | WS_DISABLED, 0, 5, 135, 80, 14, KWSYNTHDLG_PREFS, kButton, "VST Preferences..."},
};

SoftSynthPrefsOpener g_prefsOpener = nullptr;

// Both pointers are borrowed from the caller of FxChain_ChooseFromList. The record lives on that
// function's stack, which is enough because the dialog is modal.
struct Chooser {
    std::vector<tKWSYNTHCHOICE>* list;
    tKWSYNTHCHOICE* out;
};

void AddColumn(HWND view, int index, const char* title, int width) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = const_cast<LPSTR>(title);
    c.cx = width;
    c.iSubItem = index;
    SendMessageA(view, LVM_INSERTCOLUMNA, WPARAM(index), reinterpret_cast<LPARAM>(&c));
}

void Fill(HWND view, const std::vector<tKWSYNTHCHOICE>& list) {
    SendMessageA(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT r{};
    GetClientRect(view, &r);
    AddColumn(view, 0, "Name ", (r.right - r.left) / 2);
    AddColumn(view, 1, "Vendor", (r.right - r.left) / 2);
    for (size_t i = 0; i < list.size(); ++i) {
        const tKWSYNTHCHOICE& c = list[i];
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = int(i);
        item.pszText = const_cast<LPSTR>(c.strings[1] ? c.strings[1] : "");
        // The row carries its index in the list, and Choose goes by this index instead of the
        // row's position. The list must therefore not change without the view being filled again.
        item.lParam = LPARAM(i);
        const LRESULT row = SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        // A row that could not be inserted is missing from the view only; the indexes of the
        // others still fit.
        if (row < 0) continue;
        item.mask = LVIF_TEXT;
        item.iItem = int(row);
        item.iSubItem = 1;
        item.pszText = const_cast<LPSTR>(c.strings[3] ? c.strings[3] : "");
        SendMessageA(view, LVM_SETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    }
    // The name column fits its contents, the vendor column takes the rest of the view.
    SendMessageA(view, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
    const int first = int(SendMessageA(view, LVM_GETCOLUMNWIDTH, 0, 0));
    // With a view 400 wide and a name column that came out at 250, the vendor column gets 150. If
    // the names need 400 or more, nothing is left over and the vendor column keeps the half width
    // it was created with.
    const int rest = (r.right - r.left) - first;
    if (rest > 0) SendMessageA(view, LVM_SETCOLUMNWIDTH, 1, rest);
}

// OK is there only while a row is selected: a click on it would otherwise choose nothing.
void EnableOk(HWND dialog) {
    // A start of -1 searches from the first row on; the answer is -1 when no row is selected.
    const LRESULT row = SendDlgItemMessageA(dialog, KWSYNTHDLG_LIST, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED);
    EnableWindow(GetDlgItem(dialog, IDOK), row >= 0);
}

// OK: the selected row's description moves to the caller (the list keeps no texts of it).
// Without a selected row nothing was chosen: the dialog stays open (OK is greyed then).
void Choose(HWND dialog, Chooser* c) {
    HWND view = GetDlgItem(dialog, KWSYNTHDLG_LIST);
    const LRESULT row = SendMessageA(view, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED);
    bool picked = false;
    if (row >= 0) {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = int(row);
        SendMessageA(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        const size_t i = size_t(item.lParam);
        if (i < c->list->size()) {
            tKWSYNTHCHOICE& chosen = (*c->list)[i];
            // The record may still hold texts from its caller, and the assignment below would lose
            // them.
            FxChain_FreePlugInInfoStrings(c->out);
            *c->out = chosen;
            c->out->size = KWSYNTHCHOICE_SIZE;
            chosen.flags = 0;
            // The texts now belong to the caller's record. Without this, the clean-up in
            // FxChain_ChooseSoftSynthDlg would free them a second time while the caller still uses
            // them.
            for (char*& text : chosen.strings) text = nullptr;
            picked = true;
        }
    }
    if (!picked) {
        MessageBeep(MB_OK);
        EnableOk(dialog);
        return;
    }
    // 0 stands for chosen and 1 for cancelled; FxChain_ChooseFromList turns them into S_OK and
    // S_FALSE.
    EndDialog(dialog, 0);
}

// The offer read again into the list and the view (the texts of the old rows freed).
void RefreshList(HWND dialog, Chooser* c) {
    std::vector<tKWSYNTHCHOICE> fresh;
    // The new list is read before the old one is touched, so on failure the rows and their indexes
    // stay valid. A failing call has visited no class, so there are no texts in fresh to free.
    if (FAILED(ProjMixer_ListSoftSynths(&fresh))) return;
    for (tKWSYNTHCHOICE& old : *c->list) FxChain_FreePlugInInfoStrings(&old);
    c->list->swap(fresh);
    HWND view = GetDlgItem(dialog, KWSYNTHDLG_LIST);
    SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
    // Column 0 is deleted until none is left, because Fill adds both columns anew and would
    // otherwise leave four.
    while (SendMessageA(view, LVM_DELETECOLUMN, 0, 0)) {
    }
    Fill(view, *c->list);
}

INT_PTR CALLBACK ChooserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer. Messages arrive before that, so the cases
    // below test it, and WM_INITDIALOG itself works from lParam.
    auto* c = reinterpret_cast<Chooser*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        // Stored before the list is filled, since filling it already sends notifications back to
        // this procedure.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
        Fill(GetDlgItem(dialog, KWSYNTHDLG_LIST), *reinterpret_cast<Chooser*>(lParam)->list);
        EnableWindow(GetDlgItem(dialog, KWSYNTHDLG_PREFS), g_prefsOpener ? TRUE : FALSE);
        {
            // The first synth is chosen already: Enter or OK inserts it.
            HWND view = GetDlgItem(dialog, KWSYNTHDLG_LIST);
            LVITEMA first{};
            first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
            // With no synths on offer there is no row 0 to select, and EnableOk then greys the
            // button.
            SendMessageA(view, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
            EnableOk(dialog);
            SetFocus(view);
        }
        return FALSE;  // the focus is set
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->idFrom == UINT_PTR(KWSYNTHDLG_LIST) && header->code == LVN_ITEMCHANGED) EnableOk(dialog);
        // A double click on the empty part of the list is reported too, so a row must be selected
        // before it counts as a choice.
        if (c && header && header->idFrom == UINT_PTR(KWSYNTHDLG_LIST) &&
            (header->code == NM_DBLCLK || header->code == LVN_ITEMACTIVATE) &&
            SendMessageA(header->hwndFrom, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED) >= 0) {
            Choose(dialog, c);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        if (!c) return FALSE;
        if (LOWORD(wParam) == IDOK) {
            Choose(dialog, c);
            return TRUE;
        }
        // Esc and the close box arrive as IDCANCEL as well. The caller's record is left as it was.
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == KWSYNTHDLG_PREFS && g_prefsOpener) {
            // The VST Instruments page may change which synths there are: the list is read again.
            EnableWindow(dialog, FALSE);
            g_prefsOpener(dialog);
            EnableWindow(dialog, TRUE);
            SetActiveWindow(dialog);
            RefreshList(dialog, c);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

// The button's state is set when the dialog opens, so an opener given or removed while it is
// showing changes the button only the next time.
void FxChain_SetSoftSynthPrefsOpener(SoftSynthPrefsOpener open) {
    g_prefsOpener = open;
}
KW_INSTALL_SLOTS("soft synth chooser's preferences", g_prefsOpener);

// The list stays the caller's to free. After S_OK the chosen entry is still in it, but without its
// texts. An empty list still opens the dialog, with OK greyed.
HRESULT FxChain_ChooseFromList(HWND owner, std::vector<tKWSYNTHCHOICE>& list, tKWSYNTHCHOICE* out) {
    if (!out) return E_POINTER;
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CONTEXTHELP,
                             0,
                             WORD(std::size(kItems)),
                             0,
                             0,
                             268,
                             154,
                             0,
                             0,
                             "Insert Soft Synth",
                             8,
                             nullptr};
    Chooser chooser{&list, out};
    const INT_PTR result =
        KwDialogBoxFromDesc(nullptr, &desc, kItems, owner, ChooserProc, reinterpret_cast<LPARAM>(&chooser));
    // Negative values mean that the dialog could not be run, which keeps that case apart from a
    // cancel.
    if (result < 0) return E_FAIL;
    return result == 0 ? S_OK : S_FALSE;
}

HRESULT FxChain_ChooseSoftSynthDlg(HWND owner, tKWSYNTHCHOICE* out) {
    if (!out) return E_POINTER;
    std::vector<tKWSYNTHCHOICE> list;
    const HRESULT hr = ProjMixer_ListSoftSynths(&list);
    if (FAILED(hr)) return hr;
    const HRESULT result = FxChain_ChooseFromList(owner, list, out);
    // Frees the texts of all entries not chosen, whatever the dialog's result; the chosen one's
    // pointers were cleared by Choose.
    for (tKWSYNTHCHOICE& c : list) FxChain_FreePlugInInfoStrings(&c);
    return result;
}
