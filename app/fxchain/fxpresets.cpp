// The FX chain window's two preset rows (see fxchainwnd.h): the current plug-in's presets, kept
// by its filter wrapper, and chain presets, whole chains kept by the FX package store. Choosing
// either is one undo step; saving and deleting are not undoable, so replacing or deleting a
// stored chain preset is always confirmed first.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/project/model/currentproject.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// This text is row 0 of the chain preset list and the only plug-in preset row when the wrapper
// cannot count its presets. FxChain_IsValidChainPresetName refuses it, so the save command never
// stores a chain preset under this name.
constexpr const char* kUntitled = "(Untitled)";
constexpr HRESULT kErrPackageLoad = static_cast<HRESULT>(0x8004E031u);
constexpr LONG kPackageTypeChain = 4;
// Set as KWGRAPHPROP_MAXFILTERS on the new graph that a track's package is loaded into, before the
// load.
constexpr LONG kGraphCapacity = 32;
constexpr int kAnswerDelete = 101;
constexpr UINT kBoxYesNoDelete = 11;
constexpr LONG kActTrackFxPreset = 867;
constexpr LONG kActTrackFxAutomation = 85;
// These pick the undo action that FxChain_BusUndoAction returns for a bus; track steps use the
// kAct or KWACT numbers instead.
constexpr LONG kBusOpChainChange = 0, kBusOpFxChange = 1, kBusOpPresetChange = 2;
constexpr UINT kNameEditId = 1001;

// Compares byte by byte in lower case and stops at the first difference or at the shared
// terminator. "Abc" against "abd" gives 'c' - 'd' = -1, and "abc" against "ABC" gives 0. Neither
// argument may be null.
int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The casts matter: tolower is undefined for negative values, which plain char can give
        // for accented letters.
        const int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || !ca) return ca - cb;
    }
}

// Null counts as empty text. Only the ends are stripped, so "  My  chain " becomes "My  chain",
// and text of blanks alone becomes empty.
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    return s.substr(start);
}

// The track pointer is part of the test, so a caller that passes it may use w->track directly.
bool IsTrack(const FxChainWindow* w) {
    return w->kind == kFxKindTrack && w->track;
}
// Tests the kind alone. Code that needs w->bus or w->graph must check that pointer itself.
bool IsBus(const FxChainWindow* w) {
    return w->kind == kFxKindFxBus || w->kind == kFxKindBus;
}

EnvelopeSet* ChainEnvelopes(FxChainWindow* w) {
    if (IsTrack(w)) return &w->track->envelopes;
    if (IsBus(w) && w->bus) return ProjMixer_GetBusEnvelopes(w->bus);
    return nullptr;
}

// Works on the chain the window shows, whichever kind it is. A window with neither a track nor a
// bus graph counts as an empty chain.
LONG ChainCount(FxChainWindow* w) {
    if (IsTrack(w)) return Track_GetFxCount(w->track);
    LONG count = 0;
    if (IsBus(w) && w->graph) w->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    return count;
}

void SetButtons(HWND toolbar, std::initializer_list<UINT> ids, BOOL enabled) {
    if (!toolbar) return;
    for (UINT id : ids) SendMessageA(toolbar, TB_ENABLEBUTTON, id, MAKELONG(enabled ? 1 : 0, 0));
}

// The box has an editable field, so a name typed there is what the save commands read. It has no
// CBS_SORT style: rows keep the order they were added in, which lets a chain preset's row number
// index w->packages. It is created with zero size and shows nothing until a layout sizes it.
HWND MakeCombo(FxChainWindow* w, HWND parent, UINT id) {
    HWND box = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                               0, 0, 0, 0, parent, reinterpret_cast<HMENU>(UINT_PTR(id)), nullptr, nullptr);
    if (box) {
        SendMessageA(box, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
        SendMessageA(box, CB_LIMITTEXT, 260, 0);
    }
    (void)w;
    return box;
}

struct ToolButton {
    UINT id;
    int image;
    BYTE style;
};

// The host builds the toolbar through its hook. Without that hook the result is null, which is why
// the code that sends to a toolbar tests the handle first. The button array lives only until this
// function returns.
HWND MakeToolbar(HWND parent, UINT id, std::initializer_list<ToolButton> spec, const tKWFXCHAINHOOKS& hooks) {
    if (!hooks.createToolbar) return nullptr;
    std::vector<TBBUTTON> buttons;
    for (const ToolButton& b : spec) {
        TBBUTTON t{};
        t.iBitmap = b.image;
        t.idCommand = int(b.id);
        t.fsState = TBSTATE_ENABLED;
        t.fsStyle = b.style;
        buttons.push_back(t);
    }
    return hooks.createToolbar(parent, int(id), buttons.data(), int(buttons.size()));
}

std::string ComboText(HWND box) {
    char text[261] = {};
    if (box) GetWindowTextA(box, text, 256);
    return text;
}

// Leaves the output terminated in every case: the first element is cleared in case the conversion
// fails, and the last in case the text fills the buffer. size must be at least 1.
void ToWide(const char* text, WCHAR* out, int size) {
    out[0] = 0;
    MultiByteToWideChar(CP_ACP, 0, text, -1, out, size);
    out[size - 1] = 0;
}

// The step's record of the plug-in's settings: the track's plug-in, or the bus's.
void BeginFxStep(FxChainWindow* w, LONG trackAction, LONG busOperation, LONG busRecord) {
    // The settings are recorded here, before the caller touches the plug-in, so the step holds the
    // old values. The caller must close the step with Undo_End, and must already know the window
    // is a track or a bus, since anything that is not a track takes the bus branch.
    if (IsTrack(w)) {
        Undo_Begin(w->project, trackAction, nullptr);
        Undo_SaveTrackFx(w->project, w->track, w->current, 36);
    } else {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, busOperation), nullptr);
        Undo_SaveMixerFx(w->project, w->busKind, w->busNumber, w->current, busRecord);
    }
}

// The whole-chain counterpart of BeginFxStep: call it before the chain or its envelopes change,
// and close it with Undo_End on success and failure alike.
void BeginChainStep(FxChainWindow* w) {
    if (IsTrack(w)) {
        Undo_Begin(w->project, KWACT_TRACK_FXCHAIN, nullptr);
        Undo_SaveTrack(w->project, w->track, 17, FALSE);
        Undo_SaveTrack(w->project, w->track, 35, FALSE);
    } else {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, kBusOpChainChange), nullptr);
        Undo_SaveBus(w->project, w->busKind, w->busNumber, 30);
    }
}

// Creates the list on first use. The vector itself stays in place afterwards, but its elements are
// replaced by each ReadPackages.
std::vector<tKWFXPACKAGEINFO>& Packages(FxChainWindow* w) {
    if (!w->packages) w->packages = new std::vector<tKWFXPACKAGEINFO>();
    return *w->packages;
}

// Rebuilds the list so that index 0 is the "(Untitled)" entry and the stored packages follow by
// name. The combo rows, the lookup by name and the delete and apply commands all rely on this
// layout. Pointers to elements taken earlier become invalid. If the store cannot be enumerated,
// only the "(Untitled)" entry remains.
void ReadPackages(FxChainWindow* w) {
    std::vector<tKWFXPACKAGEINFO>& list = Packages(w);
    list.clear();
    IKwFXPackageEnum* packages = nullptr;
    if (SUCCEEDED(FXPackage_CreateEnumerator(&packages)) && packages) {
        tKWFXPACKAGEINFO info{};
        ULONG fetched = 0;
        // Fetches one package per call and ends at the first result that is not a full S_OK fetch.
        // Packages whose type is above kPackageTypeChain are left out.
        while (packages->Next(1, &info, &fetched) == S_OK && fetched == 1)
            if (info.Type <= DWORD(kPackageTypeChain)) list.push_back(info);
        packages->Release();
    }
    // Sorting comes before the "(Untitled)" entry is inserted. Otherwise a preset called "!Loud"
    // would sort ahead of it, because '!' is 33 and '(' is 40, and row 0 would be a real package.
    // Names that differ only in case keep the store's order.
    std::stable_sort(list.begin(), list.end(), [](const tKWFXPACKAGEINFO& a, const tKWFXPACKAGEINFO& b) {
        return CompareNoCase(a.Name, b.Name) < 0;
    });
    tKWFXPACKAGEINFO untitled{};
    std::snprintf(untitled.Name, sizeof untitled.Name, "%s", kUntitled);
    list.insert(list.begin(), untitled);
}

// Takes any graph, including one not yet attached to a track, where ChainCount sees only the
// window's own chain. Null counts as empty.
LONG GraphCount(IKWGraphBuilder* graph) {
    LONG count = 0;
    if (graph) graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    return count;
}

// remembered is the position selected before the change, cut to the last plug-in of the new chain:
// 5 with a new count of 3 gives min(5, 2) = 2. The tabs are refreshed before the selection. An
// empty chain is left alone here, so callers that can end up with one handle it themselves.
void AfterChainChange(FxChainWindow* w, LONG remembered) {
    const LONG count = ChainCount(w);
    if (count > 0) {
        FxChain_RefreshTabs();
        FxChain_SelectAt(w, std::min(remembered, count - 1));
        FxChain_SetRememberedPosition(w->kind, w->current);
    }
}

// ---- The name dialog ----

struct NameDialog {
    // The caller's buffer of at least 261 bytes. It supplies the text first shown and receives the
    // trimmed name on OK; Cancel leaves it as it was.
    char* name;
};

// Uses the same test as the OK handler, so the button is grey while the text is blank or is
// "(Untitled)" in any letter case.
void UpdateNameOk(HWND dialog) {
    char text[261] = {};
    GetDlgItemTextA(dialog, kNameEditId, text, sizeof text);
    EnableWindow(GetDlgItem(dialog, IDOK), FxChain_IsValidChainPresetName(text));
}

INT_PTR CALLBACK NameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer; those fall to the
    // default case and never use it.
    auto* run = reinterpret_cast<NameDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            run = reinterpret_cast<NameDialog*>(lParam);
            // 260 characters and the terminator fit the 261-byte buffers used here and by the
            // caller.
            SendDlgItemMessageA(dialog, kNameEditId, EM_LIMITTEXT, 260, 0);
            SetDlgItemTextA(dialog, kNameEditId, run->name);
            UpdateNameOk(dialog);
            KwWndCenter(dialog, GetParent(dialog), POINT{}, 0x8001);
            return TRUE;
        case WM_COMMAND: {
            const WORD id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kNameEditId && code == EN_CHANGE) {
                UpdateNameOk(dialog);
            } else if (id == IDOK) {
                char text[261] = {};
                GetDlgItemTextA(dialog, kNameEditId, text, sizeof text);
                // The text is tested again whatever the button's state, and returning TRUE without
                // EndDialog keeps the dialog open.
                if (!FxChain_IsValidChainPresetName(text)) return TRUE;
                std::snprintf(run->name, 261, "%s", Trimmed(text).c_str());
                EndDialog(dialog, IDOK);
            } else if (id == IDCANCEL) {
                // Escape and the close box arrive here too, since the dialog manager turns both
                // into IDCANCEL.
                EndDialog(dialog, IDCANCEL);
            } else {
                return FALSE;
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// Loads a package into a graph with the question on failure (owner given): Yes loads what
// loads, Delete removes the package from the store and the tree. `deleted` tells the caller.
HRESULT LoadWithQuestion(IKWGraphBuilder* graph, const tKWFXPACKAGEINFO& package, HWND owner, bool* deleted) {
    *deleted = false;
    if (!graph) return E_NOINTERFACE;
    // A working copy, because the load takes a non-const pointer; the second attempt starts again
    // from the caller's package.
    tKWFXPACKAGEINFO info = package;
    // The transport is held only around each load, not while the question is on screen. A caller
    // may hold it as well, as FxChain_ApplyChainPreset does, so these pairs can run nested.
    Transport_Suspend();
    HRESULT hr = FXPackage_LoadPackage(graph, &info, TRUE, TRUE);
    Transport_Resume(0);
    // Without an owner there is nobody to ask, and the first error goes straight back.
    if (SUCCEEDED(hr) || !owner) return hr;
    // The question shows the name kept in the store, because a dropped package may come with an
    // empty one. If the store cannot give it, nothing is asked: a read error is returned, and any
    // success other than S_OK returns the original load error.
    tKWFXPACKAGEINFO stored{};
    const HRESULT read = FXPackage_GetPackageInfo(package.Guid, &stored);
    if (read != S_OK) return FAILED(read) ? read : hr;
    // An answer other than Yes or Delete leaves hr as the failed first load, so callers treat it
    // as a failure.
    const int answer = KwErrorHandler_MsgBox(owner, MB_ICONEXCLAMATION | MB_DEFBUTTON2 | kBoxYesNoDelete, 3,
                                             kErrPackageLoad, stored.Name, FALSE);
    if (answer == IDYES) {
        info = package;
        Transport_Suspend();
        hr = FXPackage_LoadPackage(graph, &info, FALSE, FALSE);
        Transport_Resume(0);
        // The second attempt can return success and still load nothing, so the graph is counted
        // instead of trusting hr.
        if (GraphCount(graph) == 0)
            KwMsgBox(owner, MB_ICONEXCLAMATION, "%s", "No plug-ins from the package succeeded in loading.");
    } else if (answer == kAnswerDelete) {
        PlugInNodeInfo node{};
        node.classId = package.Guid;
        std::snprintf(node.name, sizeof node.name, "%s", stored.Name);
        node.flags = PIN_PACKAGE;
        hr = PlugInExplorer_DeletePackage(&node);
        *deleted = true;
    }
    return hr;
}

}  // namespace

// ---- Presets of the current plug-in ----

void FxChain_CreatePresetRow(FxChainWindow* w, HWND parent, UINT id) {
    // The combo and toolbar must both exist before the fill at the end, which also sets the button
    // states. A null name there makes the fill show the wrapper's current preset and change
    // nothing in the plug-in.
    if (!w || !parent) return;
    w->presetCombo = MakeCombo(w, parent, id);
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    w->presetToolbar = MakeToolbar(parent, kFxPresetToolbarId,
                                   {{kFxCmdSavePreset, 2, TBSTYLE_AUTOSIZE},
                                    {kFxCmdDeletePreset, 17, TBSTYLE_AUTOSIZE},
                                    {0, 0, TBSTYLE_SEP},
                                    {kFxCmdBypassAutomation, 55, TBSTYLE_CHECK},
                                    {kFxBypassAutomationSeparator, 0, TBSTYLE_SEP},
                                    {kFxCmdHelp2, 9, TBSTYLE_AUTOSIZE}},
                                   hooks);
    FxChain_FillPresetCombo(w, nullptr);
}

// Rebuilds the list from the wrapper. With a null name it only shows the current preset; with a
// name it also makes the wrapper select that preset, as after a save. Each row carries the
// wrapper's preset index as item data, because sorting and skipped entries make row numbers differ
// from indexes.
void FxChain_FillPresetCombo(FxChainWindow* w, const char* name) {
    if (!w || !w->presetCombo) return;
    HWND box = w->presetCombo;
    SendMessageA(box, CB_RESETCONTENT, 0, 0);
    // With no plug-in the list stays empty and disabled, and so do the save and delete buttons.
    if (!w->wrapper) {
        EnableWindow(box, FALSE);
        SetButtons(w->presetToolbar, {kFxCmdSavePreset, kFxCmdDeletePreset}, FALSE);
        FxChain_UpdateAutomationBypassButton(w);
        return;
    }
    LONG count = 0;
    if (FAILED(w->wrapper->GetPresetCount(&count))) {
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kUntitled));
        SendMessageA(box, CB_SETCURSEL, 0, 0);
    } else {
        struct Entry {
            std::string name;
            LONG index;
        };
        std::vector<Entry> entries;
        for (LONG i = 0; i < count; ++i) {
            // One element longer than the size passed to the wrapper and zeroed, so the text stays
            // terminated even when a name fills all 256.
            WCHAR wide[257] = {};
            char text[256] = {};
            // A preset without a readable name gets no row; the others keep their own index in
            // Entry.
            if (FAILED(w->wrapper->GetPresetName(i, wide, 256))) continue;
            WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
            text[255] = 0;
            entries.push_back(Entry{text, i});
        }
        std::string select = name ? name : "";
        if (!name) {
            LONG current = -1;
            if (SUCCEEDED(w->wrapper->GetCurrentPreset(&current)))
                for (const Entry& e : entries)
                    if (e.index == current) select = e.name;
        }
        // Index 0 stays on top and the rest go by name. Presets 0 "Default", 1 "Warm" and 2
        // "Bright" give the rows Default, Bright, Warm, so choosing row 1 reads item data 2.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if ((a.index == 0) != (b.index == 0)) return a.index == 0;
            return CompareNoCase(a.name.c_str(), b.name.c_str()) < 0;
        });
        LONG selected = 0;
        bool found = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const LRESULT at = SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries[i].name.c_str()));
            SendMessageA(box, CB_SETITEMDATA, WPARAM(at), LPARAM(entries[i].index));
            // This match is case-sensitive, and the first of several equal names wins. Without a
            // match row 0 is selected.
            if (!found && entries[i].name == select) {
                selected = LONG(i);
                found = true;
            }
        }
        // Setting the selection from code raises no CBN_SELCHANGE, so filling the list does not
        // run FxChain_ApplyPreset or add an undo step.
        SendMessageA(box, CB_SETCURSEL, WPARAM(selected), 0);
        // Skipped when the name was not found, so the fallback to row 0 never changes the plug-in.
        if (name && found) w->wrapper->SelectPreset(entries[size_t(selected)].index);
    }
    EnableWindow(box, TRUE);
    SetButtons(w->presetToolbar, {kFxCmdSavePreset, kFxCmdDeletePreset}, TRUE);
    FxChain_UpdateAutomationBypassButton(w);
}

// Takes a combo row, not a preset index. S_FALSE means nothing was done: no plug-in, no usable
// target or no such row.
HRESULT FxChain_ApplyPreset(FxChainWindow* w, LONG position) {
    if (!w || !w->wrapper || !w->presetCombo || (!IsTrack(w) && !IsBus(w))) return S_FALSE;
    // A cleared selection arrives as row -1, for which the list box side answers CB_ERR, and the
    // call ends before any undo step is opened.
    const LRESULT data = SendMessageA(w->presetCombo, CB_GETITEMDATA, WPARAM(position), 0);
    if (data == CB_ERR) return S_FALSE;
    // The order matters: pending undo work is committed, the old settings are recorded, the preset
    // is selected, the step is closed, and only then is a new snapshot taken. Recording after the
    // selection would store the new values as the old ones.
    FxChain_CommitUndo();
    BeginFxStep(w, kActTrackFxPreset, kBusOpPresetChange, 28);
    const HRESULT hr = w->wrapper->SelectPreset(LONG(data));
    // Only a successful selection marks the step as changed, but Undo_End runs either way to match
    // the begin.
    if (SUCCEEDED(hr)) Undo_SetChanged(w->project);
    Undo_End(w->project, FALSE);
    if (SUCCEEDED(hr) && w->target) w->target->BumpVersion();
    FxChain_SnapshotForUndo();
    // The page shows the plug-in's new values.
    if (w->area.page && w->wrapper) {
        // The page gets the filter when there is one and otherwise the wrapper itself.
        IUnknown* object = w->filter ? w->filter : static_cast<IUnknown*>(w->wrapper);
        w->area.page->SetObjects(1, &object);
    }
    return hr;
}

// Saves under the text in the combo's edit field, which may be a new name or that of a listed
// preset. The wrapper answers E_ACCESSDENIED for a preset that belongs to the plug-in; that case
// gets a message, while other errors are only returned.
HRESULT FxChain_SavePreset(FxChainWindow* w) {
    if (!w || !w->wrapper) return S_FALSE;
    const std::string name = ComboText(w->presetCombo);
    WCHAR wide[261];
    ToWide(name.c_str(), wide, 261);
    const HRESULT hr = w->wrapper->SavePreset(wide);
    if (hr == E_ACCESSDENIED)
        KwMsgBox(w->content, MB_ICONEXCLAMATION,
                 "The preset '%s' is part of the plug-in and cannot be saved or replaced. Please enter a unique name "
                 "for the custom preset.",
                 name.c_str());
    else if (SUCCEEDED(hr))
        FxChain_FillPresetCombo(w, name.c_str());
    return hr;
}

// Works by the name in the edit field, not the selected row. After a deletion the list is refilled
// with a null name, so it shows whatever preset the wrapper then reports as current.
HRESULT FxChain_DeletePreset(FxChainWindow* w) {
    if (!w || !w->wrapper) return S_FALSE;
    const std::string name = ComboText(w->presetCombo);
    WCHAR wide[261];
    ToWide(name.c_str(), wide, 261);
    const HRESULT hr = w->wrapper->DeletePreset(wide);
    if (hr == E_ACCESSDENIED)
        KwMsgBox(w->content, MB_ICONEXCLAMATION, "The preset '%s' is part of the plug-in and cannot be deleted.",
                 name.c_str());
    else if (SUCCEEDED(hr))
        FxChain_FillPresetCombo(w, nullptr);
    return hr;
}

// ---- Chain presets ----

void FxChain_CreateChainPresetRow(FxChainWindow* w, HWND parent) {
    if (!w || !parent) return;
    w->chainPresetCombo = MakeCombo(w, parent, kFxChainPresetComboId);
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    w->chainPresetToolbar = MakeToolbar(
        parent, kFxChainPresetToolbarId,
        {{kFxCmdSaveChainPreset, 2, TBSTYLE_AUTOSIZE}, {kFxCmdDeleteChainPreset, 17, TBSTYLE_AUTOSIZE}}, hooks);
    FxChain_FillChainPresetCombo(w, TRUE, nullptr, nullptr);
}

// Keeps combo rows and w->packages in step, row for index. reload rereads the store and is forced
// on first use; without it only the rows and selection are rebuilt. With neither a name nor an id,
// or with no match, row 0 is selected.
void FxChain_FillChainPresetCombo(FxChainWindow* w, BOOL reload, const char* name, const GUID* id) {
    if (!w) return;
    if (!w->packages) reload = TRUE;
    if (reload) ReadPackages(w);
    HWND box = w->chainPresetCombo;
    // The list is read even when there is no combo, so lookups by name still see fresh data.
    if (!box) return;
    SendMessageA(box, CB_RESETCONTENT, 0, 0);
    const std::vector<tKWFXPACKAGEINFO>& list = *w->packages;
    LONG selected = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list[i].Name));
        // The "(Untitled)" entry is shown but never compared with the name or id.
        if (i == 0) continue;
        if ((id && list[i].Guid == *id) || (name && CompareNoCase(list[i].Name, name) == 0)) selected = LONG(i);
    }
    SendMessageA(box, CB_SETCURSEL, WPARAM(selected), 0);
}

// Tests the trimmed text, so " (UNTITLED) " and a string of blanks are refused while "Chorus"
// passes.
BOOL FxChain_IsValidChainPresetName(const char* name) {
    const std::string s = Trimmed(name);
    return !s.empty() && CompareNoCase(s.c_str(), kUntitled) != 0;
}

// The result points into w->packages and is valid only until the next reload; copy it before doing
// anything that may refill the combo. The search starts at 1 to pass over "(Untitled)".
const tKWFXPACKAGEINFO* FxChain_FindChainPresetByName(FxChainWindow* w, const char* name) {
    if (!w || !name) return nullptr;
    if (!w->packages) ReadPackages(w);
    const std::string wanted = Trimmed(name);
    for (size_t i = 1; i < w->packages->size(); ++i)
        if (CompareNoCase((*w->packages)[i].Name, wanted.c_str()) == 0) return &(*w->packages)[i];
    return nullptr;
}

// name must be a terminated buffer of at least 261 bytes. Anything but OK, including a template or
// dialog that could not be created, is reported as IDCANCEL.
INT_PTR FxChain_AskChainPresetName(HWND owner, char* name) {
    // Windows predefines these atoms for the button, edit and static classes in dialog templates.
    const LPCSTR button = MAKEINTRESOURCEA(0x80), edit = MAKEINTRESOURCEA(0x81), label = MAKEINTRESOURCEA(0x82);
    constexpr DWORD child = WS_CHILD | WS_VISIBLE;
    static const tKWDLGITEMDESC items[] = {
        {child, 0, 5, 7, 37, 8, 0xFFFF, label, "&Name:"},
        {child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 43, 5, 173, 12, WORD(kNameEditId), edit, nullptr},
        {child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 112, 25, 50, 14, IDOK, button, "OK"},
        {child | WS_TABSTOP | BS_PUSHBUTTON, 0, 166, 25, 50, 14, IDCANCEL, button, "Cancel"},
    };
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0, 4, 0, 0, 222, 44, 0, 0, "Save Chain Preset", 8, nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, items);
    if (!t) return IDCANCEL;
    NameDialog run{name};
    // The call is modal, so run may live on this stack frame: it outlasts the dialog.
    const INT_PTR r = DialogBoxIndirectParamA(nullptr, t, owner, NameDialogProc, reinterpret_cast<LPARAM>(&run));
    // The template is a locked global memory block known only by its pointer, so its handle is
    // looked up, unlocked and freed once the dialog has closed.
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    return r == IDOK ? IDOK : IDCANCEL;
}

HRESULT FxChain_SaveChainPreset(FxChainWindow* w, const char* name, const tKWFXPACKAGEINFO* existing) {
    if (!w || !name) return E_POINTER;
    tKWFXPACKAGEINFO info{};
    std::snprintf(info.Name, sizeof info.Name, "%s", name);
    info.Type = kPackageTypeChain;
    // Carrying over the Guid makes the save address the stored package instead of a new one. The
    // caller must have confirmed the replacement.
    if (existing) info.Guid = existing->Guid;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = S_OK;
    // A copy of a track's chain holds the objects the track plays: the transport is held
    // until the copy is gone.
    const bool held = IsTrack(w);
    if (held) {
        Transport_Suspend();
        hr = FxChain_CopyTrackChain(w->track, &graph);
    } else if (IsBus(w) && w->graph) {
        graph = w->graph;
        // Gives the bus branch a reference of its own, so the single Release below is right for
        // both the bus graph and the track copy.
        graph->AddRef();
    } else {
        return E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) {
        info.Flags = FxChain_AllTrackPlugIns(graph) ? 1 : 0;
        hr = FXPackage_SavePackage(graph, &info);
        graph->Release();
    }
    if (held) Transport_Resume(0);
    return hr;
}

HRESULT FxChain_SaveChainPresetCommand(FxChainWindow* w) {
    if (!w || (!IsTrack(w) && !IsBus(w))) return S_FALSE;
    char name[261] = {};
    // A valid name typed or selected in the combo is used without asking. With "(Untitled)" or
    // blank text the name dialog opens, and cancelling it returns E_ABORT.
    std::snprintf(name, sizeof name, "%s", ComboText(w->chainPresetCombo).c_str());
    if (!FxChain_IsValidChainPresetName(name)) {
        // Cleared so that the dialog opens empty instead of offering the refused text.
        name[0] = 0;
        if (FxChain_AskChainPresetName(w->content, name) != IDOK) return E_ABORT;
    }
    const std::string chosen = Trimmed(name);
    // The store keeps no undo: a chain preset is replaced only when the user says so, however
    // the name was given.
    tKWFXPACKAGEINFO existing{};
    const tKWFXPACKAGEINFO* found = FxChain_FindChainPresetByName(w, chosen.c_str());
    if (found) {
        // Copied before the question, because found points into a list that a refill would
        // rebuild. After this, found only tells whether a preset is being replaced.
        existing = *found;
        if (KwMsgBox(w->content, MB_YESNO | MB_ICONINFORMATION,
                     "The preset '%s' already exists.  Do you want to write over it.", existing.Name) != IDYES)
            return S_FALSE;
    }
    // Holds the transport for a bus save too, where FxChain_SaveChainPreset does not; for a track
    // the two holds nest.
    Transport_Suspend();
    const HRESULT hr = FxChain_SaveChainPreset(w, chosen.c_str(), found ? &existing : nullptr);
    Transport_Resume(0);
    if (FAILED(hr)) return hr;
    // The store is reread so the new preset takes its sorted place, then it is selected by name.
    FxChain_FillChainPresetCombo(w, TRUE, chosen.c_str(), nullptr);
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    if (hooks.setUiChanged) hooks.setUiChanged(0x400);
    return hr;
}

// Goes by the selected row, not the typed text.
HRESULT FxChain_DeleteChainPresetCommand(FxChainWindow* w) {
    if (!w || !w->chainPresetCombo || !w->packages) return S_FALSE;
    const LRESULT at = SendMessageA(w->chainPresetCombo, CB_GETCURSEL, 0, 0);
    // Turns away both row 0, "(Untitled)", and the -1 given when no row is selected.
    if (at < 1 || size_t(at) >= w->packages->size()) return S_FALSE;
    // A copy, since its name and Guid are needed across the message box and the refill rebuilds
    // the list.
    const tKWFXPACKAGEINFO package = (*w->packages)[size_t(at)];
    if (KwMsgBox(w->content, MB_YESNO | MB_ICONEXCLAMATION, "Do you want to delete the chain preset '%s'?",
                 package.Name) != IDYES)
        return S_FALSE;
    const HRESULT hr = FXPackage_DeletePackage(&package.Guid);
    // Reloaded even after a failed deletion, so the rows show what the store really holds.
    FxChain_FillChainPresetCombo(w, TRUE, nullptr, nullptr);
    return hr;
}

HRESULT FxChain_LoadChainPreset(FxChainWindow* w, IKWGraphBuilder* graph, const tKWFXPACKAGEINFO* package,
                                HWND owner) {
    if (!package) return E_POINTER;
    bool deleted = false;
    const HRESULT hr = LoadWithQuestion(graph, *package, owner, &deleted);
    // This refill rebuilds w->packages, so package should not point into that list if the caller
    // needs it afterwards.
    if (FAILED(hr) && owner && w) FxChain_FillChainPresetCombo(w, TRUE, nullptr, nullptr);
    return hr;
}

// Replaces the window's whole chain with a stored one. Row 0 and a missing selection (-1) do
// nothing, so choosing "(Untitled)" keeps the chain.
HRESULT FxChain_ApplyChainPreset(FxChainWindow* w, LONG position) {
    if (!w || !w->packages || position <= 0 || size_t(position) >= w->packages->size()) return S_FALSE;
    if (!IsTrack(w) && !(IsBus(w) && w->graph)) return S_FALSE;
    // Must be a copy: a failed load refills w->packages, and the Guid is still needed for the
    // final selection.
    const tKWFXPACKAGEINFO package = (*w->packages)[size_t(position)];
    const LONG remembered = w->current;
    Transport_Suspend();
    FxChain_CommitUndo();
    HRESULT hr = S_OK;
    if (IsTrack(w)) {
        IKWGraphBuilder* graph = nullptr;
        // A track's package is loaded into a separate graph first, so a load that fails leaves the
        // track's own chain in place.
        hr = Mixer_CreateGraph(&graph);
        if (SUCCEEDED(hr) && graph) {
            graph->RemoveAllFilters();
            graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &kGraphCapacity);
            BeginChainStep(w);
            hr = FxChain_LoadChainPreset(w, graph, &package, w->pane);
            if (SUCCEEDED(hr)) {
                // The envelopes belong to the plug-ins being replaced. They go only after the load
                // has succeeded and BeginChainStep has saved the track.
                Envelope_RemoveAllFxEnvelopes(&w->track->envelopes);
                Undo_SetChanged(w->project);
                hr = FxChain_ReplaceTrackChain(w->project, w->track, graph);
                if (w->target) w->target->BumpVersion();
            }
            Undo_End(w->project, FALSE);
            graph->Release();
        }
        // Looks at what the track holds now, not at hr: after a failed load the old chain is still
        // there and the remembered plug-in is simply selected again.
        if (Track_GetFxCount(w->track) > 0) {
            AfterChainChange(w, remembered);
        } else {
            Project_SetChanged(w->project, 0x1000000);
            FxChain_ClearTarget(w, TRUE);
        }
    } else {
        // A bus package loads directly into the live graph, with no spare one as for a track, so
        // the undo record has to be taken before the load.
        BeginChainStep(w);
        hr = FxChain_LoadChainPreset(w, w->graph, &package, w->pane);
        if (SUCCEEDED(hr)) {
            if (w->target) w->target->BumpVersion();
            Project_SetChanged(w->project, 0x2000);
            if (EnvelopeSet* set = ChainEnvelopes(w)) Envelope_RemoveAllFxEnvelopes(set);
            Undo_SetChanged(w->project);
            if (GraphCount(w->graph) > 0) {
                AfterChainChange(w, remembered);
            } else if (w->busKind == KWBUS_FX) {
                // The number is read before the target is cleared, as it is still needed to remove
                // the send. The removal happens before Undo_End and so belongs to the same step.
                const LONG number = w->busNumber;
                FxChain_ClearTarget(w, FALSE);
                FxChain_RemoveAssignableFx(w->project, number);
            } else {
                FxChain_ClearTarget(w, TRUE);
            }
        }
        Undo_End(w->project, FALSE);
    }
    Transport_Resume(0);
    // Clearing the target above may mean that this is no longer the open window. The store is not
    // reread here; only the selection is set, by Guid.
    if (FxChain_GetWindow() == w) FxChain_FillChainPresetCombo(w, FALSE, nullptr, &package.Guid);
    return hr;
}

// Serves a whole drag by phase: 0 returns the cursor to show, 1 and 2 return 1 without loading,
// and any other phase performs the drop and returns 1, or 0 if refused. Only the first item is
// used. Unlike FxChain_ApplyChainPreset, a drop on a track adds to the chain.
LRESULT FxChain_DropChainPreset(FxChainWindow* w, const ChainPresetDropItem* items, LONG count, int phase) {
    constexpr LRESULT kCursorCopy = 16, kCursorNo = 32648;
    if (!w || !items || count <= 0) return phase == 0 ? kCursorNo : 0;
    const ChainPresetDropItem& item = items[0];
    if (phase == 1) return 1;
    bool accepted = false;
    // Bit 1 refuses the item everywhere. A track also needs bit 2 or the preference, so flags 2 is
    // accepted, 0 only with the preference, and 3 never. A bus needs just its graph.
    if (!(item.flags & 1)) {
        if (IsTrack(w)) accepted = (item.flags & 2) || Prefs_Get()->allowAnyFXAsTrackInsert;
        else accepted = IsBus(w) && w->graph;
    }
    if (phase == 0) return accepted ? kCursorCopy : kCursorNo;
    if (!accepted || phase == 2) return phase == 2 ? 1 : 0;
    tKWFXPACKAGEINFO package{};
    package.Guid = item.id;
    std::snprintf(package.Name, sizeof package.Name, "%s", item.name ? item.name : "");
    package.Type = kPackageTypeChain;
    const LONG remembered = w->current;
    FxChain_CommitUndo();
    if (IsTrack(w)) {
        Undo_Begin(w->project, KWACT_TRACK_FXCHAIN, nullptr);
        // The other track record is taken further down, right before the chain is replaced.
        Undo_SaveTrack(w->project, w->track, 35, FALSE);
        IKWGraphBuilder* graph = nullptr;
        HRESULT hr = Mixer_CreateGraph(&graph);
        if (SUCCEEDED(hr) && graph) {
            graph->RemoveAllFilters();
            graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &kGraphCapacity);
            bool deleted = false;
            // Loaded into a graph of its own first, so the track's chain is untouched if the load
            // fails or yields nothing.
            hr = LoadWithQuestion(graph, package, w->pane, &deleted);
            // The package's plug-ins go after the track's own.
            if (SUCCEEDED(hr) && GraphCount(graph) > 0) {
                IKWGraphBuilder* merged = nullptr;
                Transport_Suspend();  // the copy holds the objects the track plays
                if (SUCCEEDED(FxChain_CopyTrackChain(w->track, &merged)) && merged) {
                    // Walks the package's plug-ins in order until no more are returned. Each node
                    // and filter comes with a reference that is released within the same pass; a
                    // node without IBaseFilter is passed over.
                    for (LONG i = 0;; ++i) {
                        IKWFilterWrapper* node = nullptr;
                        if (ProjMixer_GetGraphPlugIn(graph, i, &node) != S_OK || !node) break;
                        IBaseFilter* filter = nullptr;
                        if (SUCCEEDED(node->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) &&
                            filter) {
                            merged->AddFilterObject(filter);
                            filter->Release();
                        }
                        node->Release();
                    }
                    Undo_SaveTrack(w->project, w->track, 17, FALSE);
                    // A track with 3 plug-ins and a package of 2 ends with 5, the first 3 at their
                    // old positions. Envelopes are looked up by position, so they are kept here,
                    // whereas applying a preset removes them.
                    hr = FxChain_ReplaceTrackChain(w->project, w->track, merged);
                    merged->Release();
                    Undo_SetChanged(w->project);
                }
                Transport_Resume(0);
            }
            graph->Release();
        }
        Undo_End(w->project, FALSE);
        // Says so only when the track ends with no plug-ins at all; a track that already had some
        // gets no message here.
        if (Track_GetFxCount(w->track) == 0)
            KwMsgBox(w->content, MB_ICONEXCLAMATION, "%s", "No plug-ins from the package succeeded in loading.");
        FxChain_FillChainPresetCombo(w, TRUE, nullptr, &package.Guid);
        Project_SetChanged(w->project, 0x1000000);
        if (w->target) w->target->BumpVersion();
        AfterChainChange(w, remembered);
        return 1;
    }
    Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, kBusOpChainChange), nullptr);
    Undo_SaveBus(w->project, w->busKind, w->busNumber, 30);
    bool deleted = false;
    const HRESULT hr = LoadWithQuestion(w->graph, package, w->pane, &deleted);
    FxChain_FillChainPresetCombo(w, TRUE, nullptr, &package.Guid);
    if (SUCCEEDED(hr)) Undo_SetChanged(w->project);
    Undo_End(w->project, FALSE);
    if (w->target) w->target->BumpVersion();
    // An emptied bus is kept unless it is an FX bus, in which case the send itself is removed
    // below.
    if (GraphCount(w->graph) > 0 || w->busKind != KWBUS_FX) {
        Project_SetChanged(w->project, 0x2000);
        AfterChainChange(w, remembered);
    } else {
        // Read before the target is cleared. The load's undo step is already closed, so removing
        // the send is recorded as a second step.
        const LONG number = w->busNumber;
        FxChain_ClearTarget(w, FALSE);
        Undo_Begin(w->project, FxChain_BusUndoAction(KWBUS_FX, number, kBusOpChainChange), nullptr);
        FxChain_RemoveAssignableFx(w->project, number);
        Undo_SetChanged(w->project);
        Undo_End(w->project, FALSE);
        KwMsgBox(nullptr, MB_ICONEXCLAMATION, "%s",
                 "No plug-ins from the package succeeded in loading. The Assignable FX send has been removed.");
        Project_SetChanged(Project_GetCurrent(), 0x2000);
    }
    return 1;
}

// ---- FX automation bypass ----

void FxChain_UpdateAutomationBypassButton(FxChainWindow* w) {
    // Automation needs both IMediaParams and IMediaParamInfo. The interfaces are only probed for
    // and released at once, each on its own because the first can succeed where the second fails.
    if (!w || !w->presetToolbar) return;
    bool automatable = false;
    if (w->wrapper) {
        IUnknown* params = nullptr;
        IUnknown* info = nullptr;
        automatable = SUCCEEDED(w->wrapper->QueryFilterInterface(IID_IMediaParams, reinterpret_cast<void**>(&params))) &&
                      params &&
                      SUCCEEDED(w->wrapper->QueryFilterInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info))) &&
                      info;
        if (params) params->Release();
        if (info) info->Release();
    }
    // The separator is hidden together with the button, so plug-ins without automation leave no
    // gap in the row.
    SendMessageA(w->presetToolbar, TB_HIDEBUTTON, kFxBypassAutomationSeparator, automatable ? 0 : 1);
    if (!automatable) {
        SendMessageA(w->presetToolbar, TB_SETSTATE, kFxCmdBypassAutomation, MAKELONG(TBSTATE_HIDDEN, 0));
        return;
    }
    BOOL found = FALSE;
    // Pressed means bypassed: an envelope that is found but not active gives enabled and checked,
    // an active one gives enabled only, and none found leaves the button visible but grey.
    const BOOL active = Envelope_FindForPlugIn(ChainEnvelopes(w), w->current, &found);
    BYTE state = 0;
    if (found) state |= TBSTATE_ENABLED;
    if (found && !active) state |= TBSTATE_CHECKED;
    SendMessageA(w->presetToolbar, TB_SETSTATE, kFxCmdBypassAutomation, MAKELONG(state, 0));
}

void FxChain_ToggleAutomationBypass(FxChainWindow* w) {
    if (!w || (!IsTrack(w) && !IsBus(w))) return;
    EnvelopeSet* set = ChainEnvelopes(w);
    if (IsTrack(w)) {
        Undo_Begin(w->project, kActTrackFxAutomation, nullptr);
        Undo_SaveTrack(w->project, w->track, 17, FALSE);
    } else {
        Undo_Begin(w->project, FxChain_BusUndoAction(w->busKind, w->busNumber, kBusOpFxChange), nullptr);
        Undo_SaveBus(w->project, w->busKind, w->busNumber, 30);
    }
    Undo_SetChanged(w->project);
    Undo_End(w->project, FALSE);
    if (set) Envelope_ToggleFxAutomationBypass(set, w->current);
    Project_SetChanged(w->project, IsTrack(w) ? 0x1000000 : 0x2000);
    // Done last, so that the button reads the state after the toggle.
    FxChain_UpdateAutomationBypassButton(w);
}

// ---- Commands ----

BOOL FxChain_OnPresetCommand(FxChainWindow* w, UINT id, UINT code) {
    if (!w) return FALSE;
    // TRUE means the id belongs to these rows, whatever the command's result. Combo ids are
    // claimed for every notification, though only CBN_SELCHANGE acts. kFxCmdHelp2 sits on the
    // preset toolbar but is not handled here, so it returns FALSE to the caller.
    switch (id) {
        case kFxPresetComboId:
            if (code == CBN_SELCHANGE)
                FxChain_ApplyPreset(w, LONG(SendMessageA(w->presetCombo, CB_GETCURSEL, 0, 0)));
            return TRUE;
        case kFxChainPresetComboId:
            if (code == CBN_SELCHANGE)
                FxChain_ApplyChainPreset(w, LONG(SendMessageA(w->chainPresetCombo, CB_GETCURSEL, 0, 0)));
            return TRUE;
        case kFxCmdSavePreset:
            FxChain_SavePreset(w);
            return TRUE;
        case kFxCmdDeletePreset:
            FxChain_DeletePreset(w);
            return TRUE;
        case kFxCmdSaveChainPreset:
            FxChain_SaveChainPresetCommand(w);
            return TRUE;
        case kFxCmdDeleteChainPreset:
            FxChain_DeleteChainPresetCommand(w);
            return TRUE;
        case kFxCmdBypassAutomation:
            FxChain_ToggleAutomationBypass(w);
            return TRUE;
        default:
            return FALSE;
    }
}

// Toolbars go back through the host's hook, since the host created them, while the combos are
// plain windows destroyed directly. Each handle is set to null, so a second call finds nothing to
// destroy and later fills return early.
void FxChain_DestroyPresetRows(FxChainWindow* w) {
    if (!w) return;
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    for (HWND* toolbar : {&w->presetToolbar, &w->chainPresetToolbar}) {
        if (*toolbar && hooks.destroyToolbar) hooks.destroyToolbar(*toolbar);
        *toolbar = nullptr;
    }
    for (HWND* box : {&w->presetCombo, &w->chainPresetCombo}) {
        if (*box) DestroyWindow(*box);
        *box = nullptr;
    }
}
