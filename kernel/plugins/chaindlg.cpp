// The chain editor and the plug-in chooser: modal dialogs that change the chain at once (add,
// remove, move, preset) and write only the name box back on OK. The available plug-ins come
// from the plug-in list. UI thread; a handful of plug-ins.
#include "kernel/plugins/chaindlg.h"

#include <cstdlib>
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/langres.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace {

// String id of the chooser's "no plug-in" text; PlugInChoose_DlgProc copies it into the
// placeholder's name.
constexpr UINT kNoNameText = 48292;

// State of one open dialog, allocated by MakeContext, kept in the window's DWLP_USER slot and
// freed by CloseDialog. It owns `list`; the items of the available-plug-ins control point straight
// at its nodes, or at `placeholder`, so both must live as long as those items are read.
struct tKWCHAINDLG {
    IKwChainDlgGraph* graph;
    LONG count;
    tKWPLUGIN_LIST_NODE* list;
    tKWPLUGIN_LIST_NODE placeholder;  // the chooser's "no plug-in"
};

// Null before WM_INITDIALOG has stored the context and again after CloseDialog, so the dialog
// procedures test it before they handle a command.
tKWCHAINDLG* Context(HWND dialog) {
    return reinterpret_cast<tKWCHAINDLG*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void Enable(HWND dialog, int id, bool on) {
    EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE);
}

// Gives the item's entry without adding a reference. The index must exist: for a bad one the list
// box answers LB_ERR (-1), which as a pointer would pass a null test. Callers therefore check the
// selection for >= 0 first.
IKwChainDlgEntry* ChainItem(HWND dialog, LRESULT index) {
    return reinterpret_cast<IKwChainDlgEntry*>(KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETITEMDATA, WPARAM(index)));
}

// Both buffers start out empty, so a name that can't be read or converted shows as an empty box.
void ShowName(HWND dialog, IKwChainDlgGraph* graph) {
    WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
    char name[KWCHAINDLG_NAMECHARS] = {};
    graph->GetName(wide, KWCHAINDLG_NAMECHARS);
    KwChainDlg_ToAnsi(wide, name, sizeof name);
    SetDlgItemTextA(dialog, KWIDC_CHAINNAME, name);
}

// The box's text is cut to 255 characters plus the terminator by GetDlgItemTextA, so the wide
// buffer of the same length can hold it.
void SetNameFromBox(HWND dialog, IKwChainDlgGraph* graph) {
    char name[KWCHAINDLG_NAMECHARS] = {};
    WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
    GetDlgItemTextA(dialog, KWIDC_CHAINNAME, name, sizeof name);
    KwChainDlg_ToWide(name, wide, KWCHAINDLG_NAMECHARS);
    graph->SetName(wide);
}

void SetNameAnsi(IKwChainDlgGraph* graph, const char* name) {
    WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
    KwChainDlg_ToWide(name, wide, KWCHAINDLG_NAMECHARS);
    graph->SetName(wide);
}

// ---- The chain editor -------------------------------------------------------------------

void ReleaseChainItems(HWND dialog) {
    // Drops the reference that each list item holds. This must come before the list box is
    // emptied, as the control discards item data without releasing it. Setting the data to 0 keeps
    // a second pass from releasing an entry twice.
    const LRESULT n = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCOUNT);
    for (LRESULT i = 0; i < n; ++i) {
        if (IKwChainDlgEntry* entry = ChainItem(dialog, i)) entry->Release();
        KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_SETITEMDATA, WPARAM(i), 0);
    }
}

// Takes over the caller's reference to `entry` and stores it as item data; ReleaseChainItems or
// the remove command gives it back later.
LRESULT AddChainItem(HWND dialog, IKwChainDlgEntry* entry) {
    WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
    char name[KWCHAINDLG_NAMECHARS] = {};
    if (FAILED(entry->GetFilterName(wide, KWCHAINDLG_NAMECHARS))) wide[0] = 0;
    KwChainDlg_ToAnsi(wide, name, sizeof name);
    // The data goes to the index the list box returns, which is also what the add command selects.
    const LRESULT index = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_SETITEMDATA, WPARAM(index), reinterpret_cast<LPARAM>(entry));
    return index;
}

void FillPresetsOfSelection(HWND dialog) {
    // Without a selection the preset box is left as it is, so code that may end up with an empty
    // chain clears the box beforehand. With one, KwChainDlg_FillPresets also applies the plug-in's
    // current preset again, so this is more than a redraw.
    const LRESULT s = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL);
    if (s < 0) return;
    KwChainDlg_FillPresets(GetDlgItem(dialog, KWIDC_PRESETS), ChainItem(dialog, s));
}

// Rebuilds the list box from the graph with newly made entries. Entry pointers taken from the list
// before this call must not be used after it.
void FillChain(HWND dialog, IKwChainDlgGraph* graph, LONG select) {
    ReleaseChainItems(dialog);
    KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_RESETCONTENT);
    KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_RESETCONTENT);
    const LONG n = graph->GetEntryCount();
    for (LONG i = 0; i < n; ++i)
        if (IKwChainDlgEntry* entry = graph->GetEntry(i)) AddChainItem(dialog, entry);  // the item keeps the reference
    const LRESULT k = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCOUNT);
    // A `select` outside the list falls back to the last item: with 3 items, both -1 and 3 select
    // index 2, while 1 selects index 1.
    if (k > 0) KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_SETCURSEL, WPARAM(select < 0 || select >= k ? k - 1 : select));
}

void FillAvailable(HWND dialog, tKWCHAINDLG* c) {
    KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_RESETCONTENT);
    for (tKWPLUGIN_LIST_NODE* node = c->list; node; node = node->next) {
        // Plug-ins of other types are left out, so positions in the list box don't match positions
        // in the node list; the node has to be found through the item data.
        if (node->type != KWPLUGIN_TYPE_AUDIOFX) continue;
        const LRESULT i = KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(node->name));
        KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_SETITEMDATA, WPARAM(i), reinterpret_cast<LPARAM>(node));
    }
    // Selecting the first item lets the add command work without a click in the list.
    if (KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_GETCOUNT) > 0) KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_SETCURSEL, 0);
}

// Derives the enabled state from the list boxes, the preset box and the graph, so it has to run
// after those have been filled or changed.
void UpdateControls(HWND dialog, IKwChainDlgGraph* graph) {
    // A connected chain can't be edited here. IDOK is not in this list, so its state is not
    // touched.
    if (graph->IsConnected()) {
        for (int id : {KWIDC_ADD, KWIDC_REMOVE, KWIDC_CHAINNAME, KWIDC_PRESETS, KWIDC_CHAIN, KWIDC_AVAILABLE, 4, 3,
                       KWIDC_MOVEUP, KWIDC_MOVEDOWN})
            Enable(dialog, id, false);
        return;
    }
    // With no plug-in to offer, all of these controls are disabled, IDOK among them.
    const bool available = KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_GETCOUNT) >= 1;
    for (int id : {KWIDC_AVAILABLE, KWIDC_CHAIN, KWIDC_CHAINNAME, KWIDC_ADD, 4, IDOK}) Enable(dialog, id, available);
    if (!available) {
        for (int id : {KWIDC_PRESETS, KWIDC_REMOVE, 3, KWIDC_MOVEUP, KWIDC_MOVEDOWN}) Enable(dialog, id, false);
        return;
    }
    const LRESULT k = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCOUNT);
    const LRESULT s = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL);
    // The ends of the chain limit the moves. With 3 plug-ins, index 0 can only go down, index 2
    // only up and index 1 both ways; a single plug-in can't move at all.
    Enable(dialog, KWIDC_MOVEUP, k > 1 && s > 0);
    Enable(dialog, KWIDC_MOVEDOWN, k > 1 && s >= 0 && s < k - 1);
    Enable(dialog, KWIDC_REMOVE, k > 0);
    Enable(dialog, 3, k > 0);
    Enable(dialog, KWIDC_PRESETS, KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_GETCOUNT) > 0);
}

// Both dialogs' start: the context with the plug-in list.
tKWCHAINDLG* MakeContext(HWND dialog, LPARAM param) {
    // The zeroed memory matters: it gives the placeholder an empty class id, by which the
    // chooser's command handler recognises "no plug-in".
    auto* c = static_cast<tKWCHAINDLG*>(std::calloc(1, sizeof(tKWCHAINDLG)));
    if (!c) return nullptr;
    c->graph = reinterpret_cast<IKwChainDlgGraph*>(param);
    c->list = KwPlugIn_CreateList(&c->count, 1, 0);
    // From here on Context finds the state, and commands reach their handler.
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    return c;
}

// Frees everything the dialog holds and ends it; `c` is dead on return, so the command handlers
// leave directly afterwards. `editor` tells whether the chain list box holds entry references; the
// chooser's items own nothing.
void CloseDialog(HWND dialog, tKWCHAINDLG* c, int id, bool editor) {
    KwPlugIn_FreeList(c->list);
    if (editor) {
        ReleaseChainItems(dialog);
        KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_RESETCONTENT);
    }
    std::free(c);
    // EndDialog doesn't destroy the window at once. With the slot cleared, a WM_COMMAND that still
    // arrives finds no context and is ignored.
    SetWindowLongPtrA(dialog, DWLP_USER, 0);
    EndDialog(dialog, id);
}

// Runs one command of the chain editor. Commands that alter the chain call the graph first and
// touch the list only when that succeeded, so the list keeps showing the chain as it is.
void EditorCommand(HWND dialog, tKWCHAINDLG* c, int id, int code) {
    IKwChainDlgGraph* graph = c->graph;
    switch (id) {
        case KWIDC_AVAILABLE:
            if (code == LBN_SELCHANGE && KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_GETCURSEL) >= 0) UpdateControls(dialog, graph);
            break;
        case KWIDC_ADD: {
            const LRESULT a = KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_GETCURSEL);
            if (a < 0) break;
            auto* node = reinterpret_cast<tKWPLUGIN_LIST_NODE*>(KwChainDlg_Item(dialog, KWIDC_AVAILABLE, LB_GETITEMDATA, WPARAM(a)));
            if (!node) break;
            WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
            KwChainDlg_ToWide(node->name, wide, KWCHAINDLG_NAMECHARS);
            IKwChainDlgEntry* entry = nullptr;
            // The new entry comes back with a reference, which AddChainItem then hands to the list
            // item.
            if (FAILED(graph->AddFilter(node->clsid, wide, &entry)) || !entry) break;
            graph->SetName(wide);  // the chain takes the added plug-in's name until OK
            KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_SETCURSEL, WPARAM(AddChainItem(dialog, entry)));
            // The new item is selected by now, so this lists its presets and applies the current
            // one.
            FillPresetsOfSelection(dialog);
            UpdateControls(dialog, graph);
            break;
        }
        case KWIDC_REMOVE: {
            const LRESULT s = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL);
            IKwChainDlgEntry* entry = s >= 0 ? ChainItem(dialog, s) : nullptr;
            if (!entry || FAILED(graph->RemoveFilter(entry))) break;
            // The item's reference is dropped only after RemoveFilter, which still needs the entry
            // to find the plug-in. The list item goes right after, as its data no longer points to
            // a held entry.
            entry->Release();
            KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_DELETESTRING, WPARAM(s));
            // Needed for the last plug-in: with the chain empty, FillPresetsOfSelection returns
            // early and the old presets would stay listed.
            KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_RESETCONTENT);
            if (KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCOUNT) > 0) KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_SETCURSEL, 0);
            FillPresetsOfSelection(dialog);
            UpdateControls(dialog, graph);
            break;
        }
        case KWIDC_MOVEUP:
        case KWIDC_MOVEDOWN: {
            const LRESULT s = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL);
            IKwChainDlgEntry* entry = s >= 0 ? ChainItem(dialog, s) : nullptr;
            // The step moves the plug-in and also the selection: moving index 2 up passes -1 and
            // selects index 1 afterwards.
            const LONG step = id == KWIDC_MOVEUP ? -1 : 1;
            if (!entry || FAILED(graph->MoveFilter(entry, step))) break;
            // Releases the items' entries, `entry` included, and makes new ones.
            FillChain(dialog, graph, LONG(s) + step);
            FillPresetsOfSelection(dialog);
            UpdateControls(dialog, graph);
            break;
        }
        case KWIDC_CHAIN:
            // The notification code is checked because the list box sends other notifications
            // under the same id.
            if (code == LBN_SELCHANGE && KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL) >= 0) {
                FillPresetsOfSelection(dialog);
                UpdateControls(dialog, graph);
            }
            break;
        case KWIDC_PRESETS:
            if (code == CBN_SELCHANGE) {
                const LRESULT s = KwChainDlg_Item(dialog, KWIDC_CHAIN, LB_GETCURSEL);
                const LRESULT p = KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_GETCURSEL);
                // Both selections must exist. The preset's index comes from the item data, not
                // from its position in the box.
                if (s >= 0 && p >= 0)
                    ChainItem(dialog, s)->SelectPreset(LONG(KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_GETITEMDATA, WPARAM(p))));
                UpdateControls(dialog, graph);
            }
            break;
        case IDOK:
            // The add command changes the chain's name but not the box, so OK puts the box's text
            // over that name.
            SetNameFromBox(dialog, graph);
            CloseDialog(dialog, c, IDOK, true);
            break;
        case IDCANCEL:
            // Cancel undoes nothing: plug-ins added, moved or removed stay so, as does a name set
            // by the add command.
            CloseDialog(dialog, c, IDCANCEL, true);
            break;
        default:
            break;
    }
}

// ---- The plug-in chooser ----------------------------------------------------------------

tKWPLUGIN_LIST_NODE* ChosenNode(HWND dialog) {
    // In the chooser this control id is a combo box, in the editor a list box, hence the CB_
    // messages here. Null means that nothing is selected.
    const LRESULT i = KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_GETCURSEL);
    return i < 0 ? nullptr
                 : reinterpret_cast<tKWPLUGIN_LIST_NODE*>(KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_GETITEMDATA, WPARAM(i)));
}

// Rebuilds both combo boxes from the chain's present state, on opening and again after each choice
// of a plug-in.
void FillChooser(HWND dialog, tKWCHAINDLG* c) {
    IKwChainDlgGraph* graph = c->graph;
    KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_RESETCONTENT);
    const bool hasFirst = graph->GetEntryCount() > 0;
    const CLSID first = hasFirst ? graph->GetEntryClassId(0) : CLSID{};
    // Stays 0, the item added first, when the chain is empty or its plug-in is not among those
    // listed.
    LRESULT select = 0;
    // Visits the placeholder first and then the real list, without linking the two: for a list of
    // A and B the items are "no plug-in", A, B.
    for (tKWPLUGIN_LIST_NODE* node = &c->placeholder; node; node = node == &c->placeholder ? c->list : node->next) {
        if (node != &c->placeholder && node->type != KWPLUGIN_TYPE_AUDIOFX) continue;
        const LRESULT i = KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(node->name));
        KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_SETITEMDATA, WPARAM(i), reinterpret_cast<LPARAM>(node));
        if (hasFirst && node != &c->placeholder && node->clsid == first) select = i;
    }
    if (KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_GETCOUNT) > 0) KwChainDlg_Item(dialog, KWIDC_AVAILABLE, CB_SETCURSEL, WPARAM(select));
    else Enable(dialog, KWIDC_AVAILABLE, false);
    KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_RESETCONTENT);
    tKWPLUGIN_LIST_NODE* chosen = ChosenNode(dialog);
    // GetEntry hands over a reference, which is released once the presets are filled in; unlike in
    // the editor, no item keeps the entry.
    IKwChainDlgEntry* entry = chosen && chosen != &c->placeholder ? graph->GetEntry(0) : nullptr;
    if (entry) {
        KwChainDlg_FillPresets(GetDlgItem(dialog, KWIDC_PRESETS), entry);
        entry->Release();
    } else {
        Enable(dialog, KWIDC_PRESETS, false);
    }
}

// Runs one command of the chooser, which works on the chain's first plug-in only.
void ChooserCommand(HWND dialog, tKWCHAINDLG* c, int id, int code) {
    IKwChainDlgGraph* graph = c->graph;
    switch (id) {
        case KWIDC_AVAILABLE: {
            tKWPLUGIN_LIST_NODE* node = code == CBN_SELCHANGE ? ChosenNode(dialog) : nullptr;
            if (!node) break;
            WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
            KwChainDlg_ToWide(node->name, wide, KWCHAINDLG_NAMECHARS);
            // Null when the chain is empty. The reference is kept until after the removal or
            // replacement, since both identify the plug-in through this entry.
            IKwChainDlgEntry* first = graph->GetEntry(0);
            if (!graph->IsConnected()) {
                if (first) graph->RemoveFilter(first);
                // The placeholder has the empty class id, so choosing it only removes the old
                // plug-in.
                if (!(node->clsid == CLSID{})) graph->AddFilter(node->clsid, wide, nullptr);
            } else {
                // A connected chain gets a single replace call, which puts the new plug-in at the
                // old one's position.
                graph->ReplaceFilter(first, node->clsid, wide);
            }
            if (first) first->Release();
            graph->SetName(wide);
            // Selects again by what the chain now holds. Setting the selection by message sends no
            // CBN_SELCHANGE, so this doesn't come back here.
            FillChooser(dialog, c);
            ShowName(dialog, graph);
            break;
        }
        case KWIDC_PRESETS: {
            // Other notifications give -1 and end here, just like an empty selection.
            const LRESULT p = code == CBN_SELCHANGE ? KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_GETCURSEL) : -1;
            if (p < 0) break;
            const LONG preset = LONG(KwChainDlg_Item(dialog, KWIDC_PRESETS, CB_GETITEMDATA, WPARAM(p)));
            IKwChainDlgEntry* first = graph->GetEntry(0);
            if (!first) break;
            first->SelectPreset(preset);
            // The chain is named after the choice: preset 2 gives it that preset's name, while
            // preset 0 gives it the plug-in's own name.
            if (preset > 0) {
                WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
                if (SUCCEEDED(first->GetPresetName(preset, wide, KWCHAINDLG_NAMECHARS))) graph->SetName(wide);
            } else if (tKWPLUGIN_LIST_NODE* node = ChosenNode(dialog)) {
                SetNameAnsi(graph, node->name);
            }
            first->Release();
            ShowName(dialog, graph);
            break;
        }
        case IDOK:
            SetNameFromBox(dialog, graph);
            CloseDialog(dialog, c, IDOK, false);
            break;
        case IDCANCEL:
            CloseDialog(dialog, c, IDCANCEL, false);
            break;
        default:
            break;
    }
}

}  // namespace

// Converts with the terminator included. A name that doesn't fit is emptied rather than cut: 300
// single-byte characters into a buffer of 256 give "". Null input also gives "", and a size of 0
// or less writes nothing.
void KwChainDlg_ToAnsi(LPCWSTR wide, char* out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    if (wide && !WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr)) out[0] = '\0';
    out[size - 1] = '\0';
}

// Follows the same rules as KwChainDlg_ToAnsi, with the capacity counted in wide characters.
void KwChainDlg_ToWide(const char* text, LPWSTR out, int capacity) {
    if (capacity <= 0) return;
    out[0] = 0;
    if (text && !MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity)) out[0] = 0;
    out[capacity - 1] = 0;
}

void KwChainDlg_SelectByData(HWND combo, LRESULT data) {
    // The old selection is cleared first, so it can't remain when no item matches.
    SendMessageA(combo, CB_SETCURSEL, WPARAM(-1), 0);
    const LRESULT items = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < items; ++i)
        if (SendMessageA(combo, CB_GETITEMDATA, WPARAM(i), 0) == data) SendMessageA(combo, CB_SETCURSEL, WPARAM(i), 0);
}

// A null entry, or one whose preset count can't be read, leaves the box empty and disabled.
void KwChainDlg_FillPresets(HWND combo, IKwChainDlgEntry* entry) {
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    LONG count = 0;
    if (entry && SUCCEEDED(entry->GetPresetCount(&count))) {
        const LONG current = entry->GetCurrentPreset();
        KwChainDlg_AddPresetNames(combo, entry, count);
        if (SendMessageA(combo, CB_GETCOUNT, 0, 0) > 0) {
            // -1 means no current preset; preset 0 is then applied and shown.
            const LONG show = current == -1 ? 0 : current;
            entry->SelectPreset(show);  // choosing a plug-in applies its preset again
            KwChainDlg_SelectByData(combo, show);
        }
    }
    EnableWindow(combo, SendMessageA(combo, CB_GETCOUNT, 0, 0) > 0 ? TRUE : FALSE);
}

INT_PTR CALLBACK ChainEdit_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        tKWCHAINDLG* c = MakeContext(dialog, lParam);
        if (!c) return 0;
        // Both lists are filled before the presets, which need a selected plug-in, and before
        // UpdateControls, which reads the counts.
        FillAvailable(dialog, c);
        FillChain(dialog, c->graph, 0);
        FillPresetsOfSelection(dialog);
        ShowName(dialog, c->graph);
        UpdateControls(dialog, c->graph);
        // Returning 0 for WM_INITDIALOG tells the system not to set the default keyboard focus.
        return 0;
    }
    if (message == WM_COMMAND) {
        if (tKWCHAINDLG* c = Context(dialog)) EditorCommand(dialog, c, LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    return 0;
}

INT_PTR CALLBACK PlugInChoose_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        tKWCHAINDLG* c = MakeContext(dialog, lParam);
        if (!c) return 0;
        // Must come before FillChooser, which copies the name into the combo box.
        KwPlugIn_CopyName(c->placeholder.name, kwf::KernelString(kNoNameText));
        FillChooser(dialog, c);
        ShowName(dialog, c->graph);
        // The preset box is not in this list, so a connected chain can still change its preset.
        if (c->graph->IsConnected())
            for (int id : {KWIDC_CHAINNAME, KWIDC_AVAILABLE, 4, 3}) Enable(dialog, id, false);
        return 0;
    }
    if (message == WM_COMMAND) {
        if (tKWCHAINDLG* c = Context(dialog)) ChooserCommand(dialog, c, LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    return 0;
}

HRESULT KwChainDlg_EditChain(IKwChainDlgGraph* graph, HWND parent, IKwChainDlgEntry** out) {
    if (out) *out = nullptr;
    if (!graph) return E_POINTER;
    if (graph->IsDialogOpen()) return 1;
    // A limit of exactly one plug-in selects the chooser; other limits get the editor.
    const bool chooser = graph->GetMaxFilters() == 1;
    // The graph travels as the init parameter, which MakeContext stores. The dialog's result is
    // not looked at, because changes are made while it runs; OK and Cancel both lead to S_OK.
    KwDialogBoxParam(kwf::KernelLang(), MAKEINTRESOURCEA(chooser ? KWDLG_PLUGINCHOOSE : KWDLG_CHAINEDIT), parent,
                     chooser ? PlugInChoose_DlgProc : ChainEdit_DlgProc, reinterpret_cast<LPARAM>(graph));
    if (chooser && out) *out = graph->GetEntry(0);
    return S_OK;
}
