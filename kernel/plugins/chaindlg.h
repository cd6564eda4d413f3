// The FX chain's dialogs: the chain editor (add, remove, reorder plug-ins, their presets, the
// chain's name), the plug-in chooser of a one-plug-in chain, the chain properties dialog (each
// plug-in's property pages in tabs, its presets and bypass, the chain's presets and bypass-all)
// and the small chain presets list. They work on a chain through the few operations declared
// here, which the FX graph object provides. UI thread; the chain is stopped while edited.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/plugins/fxnode.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"

// One plug-in of a chain as the dialogs see it (the chain's handle of that plug-in).
class IKwChainDlgEntry {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetFilterName(LPWSTR name, LONG capacity) = 0;
    virtual HRESULT GetPresetCount(LONG* count) = 0;
    virtual HRESULT GetPresetName(LONG index, LPWSTR name, LONG capacity) = 0;
    virtual LONG GetCurrentPreset() = 0;
    virtual HRESULT SelectPreset(LONG index) = 0;
    virtual LONG GetBypass() = 0;
    virtual HRESULT SetBypass(LONG bypass) = 0;
    // The plug-in's property page catalogue (owned by the plug-in's node) and its size.
    virtual LONG GetPages(tKWPROPPAGEENTRY** table) = 0;

protected:
    ~IKwChainDlgEntry() = default;
};

// The chain as the dialogs see it.
class IKwChainDlgGraph {
public:
    virtual BOOL IsConnected() = 0;
    virtual LONG GetMaxFilters() = 0;
    virtual HRESULT GetName(LPWSTR name, LONG capacity) = 0;
    virtual HRESULT SetName(LPCWSTR name) = 0;
    virtual LONG GetBypassAll() = 0;
    virtual HRESULT SetBypassAll(LONG bypass) = 0;
    virtual LONG GetEntryCount() = 0;
    // The entry at a position in chain order with a reference for the caller, or null.
    virtual IKwChainDlgEntry* GetEntry(LONG index) = 0;
    virtual CLSID GetEntryClassId(LONG index) = 0;
    virtual HRESULT AddFilter(REFCLSID clsid, LPCWSTR name, IKwChainDlgEntry** out) = 0;
    virtual HRESULT RemoveFilter(IKwChainDlgEntry* entry) = 0;
    virtual HRESULT MoveFilter(IKwChainDlgEntry* entry, LONG offset) = 0;
    virtual HRESULT ReplaceFilter(IKwChainDlgEntry* entry, REFCLSID clsid, LPCWSTR name) = 0;
    virtual HRESULT GetPresetCount(LONG* count) = 0;
    virtual HRESULT GetPresetName(LONG index, LPWSTR name, LONG capacity) = 0;
    virtual LONG GetCurrentPreset() = 0;
    virtual HRESULT SelectPreset(LONG index) = 0;
    virtual BOOL IsDialogOpen() = 0;
    virtual void SetDialogOpen(BOOL open) = 0;
    // Tells the chain's owner that the modeless properties dialog has closed.
    virtual void NotifyDialogClosed() = 0;

protected:
    ~IKwChainDlgGraph() = default;
};

// Dialog templates and control ids.
constexpr UINT KWDLG_CHAINEDIT = 165;
constexpr UINT KWDLG_PLUGINCHOOSE = 166;
constexpr UINT KWDLG_CHAINPROPS = 167;
constexpr UINT KWDLG_CHAINPRESETS = 169;
constexpr int KWIDC_AVAILABLE = 1059;
constexpr int KWIDC_CHAINNAME = 1060;
constexpr int KWIDC_ADD = 1061;
constexpr int KWIDC_CHAIN = 1062;
constexpr int KWIDC_PRESETS = 1063;
constexpr int KWIDC_REMOVE = 1033;
constexpr int KWIDC_MOVEUP = 1083;
constexpr int KWIDC_MOVEDOWN = 1084;
constexpr int KWIDC_PLUGINTABS = 1072;
constexpr int KWIDC_PAGETABS = 1078;
constexpr int KWIDC_PAGEFRAME = 1080;
constexpr int KWIDC_PLUGINPRESETS = 60;
constexpr int KWIDC_BYPASS = 1074;
constexpr int KWIDC_BYPASSALL = 71;
constexpr int KWIDC_CHAINPRESETS = 1082;
constexpr int KWIDC_CHAINPRESETSBTN = 1077;
constexpr int KWIDC_PRESETLIST = 1081;

// Runs the plug-in chooser (a chain of at most one plug-in) or the chain editor, modal over
// `parent`; 1 without a dialog while the properties dialog is open. The chooser gives the
// chain's first plug-in afterwards (a reference for the caller) when `out` is given.
KWAPI HRESULT KwChainDlg_EditChain(IKwChainDlgGraph* graph, HWND parent, IKwChainDlgEntry** out);
// Shows the chain properties dialog: modeless with flag bit 0 (its window in `out`), else modal.
// 1 for an empty chain (or a modeless window that could not be made).
KWAPI HRESULT KwChainDlg_ShowChainDialog(IKwChainDlgGraph* graph, DWORD flags, HWND parent, HWND* out);

KWAPI INT_PTR CALLBACK ChainEdit_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI INT_PTR CALLBACK PlugInChoose_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI INT_PTR CALLBACK ChainProps_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI INT_PTR CALLBACK ChainPresets_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Internal: the dialogs' name buffers (characters), a message to a dialog's control.
constexpr int KWCHAINDLG_NAMECHARS = 256;
inline LRESULT KwChainDlg_Item(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}
// Internal: ANSI and UTF-16 names at the chain's boundary (256 characters at most).
void KwChainDlg_ToAnsi(LPCWSTR wide, char* out, int size);
void KwChainDlg_ToWide(const char* text, LPWSTR out, int capacity);
// Adds the first `count` preset names of a plug-in or of the chain to a combo box, each with its
// index as item data.
template <class T>
void KwChainDlg_AddPresetNames(HWND combo, T* source, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        WCHAR wide[KWCHAINDLG_NAMECHARS] = {};
        char name[KWCHAINDLG_NAMECHARS] = {};
        source->GetPresetName(i, wide, KWCHAINDLG_NAMECHARS);
        KwChainDlg_ToAnsi(wide, name, sizeof name);
        const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageA(combo, CB_SETITEMDATA, WPARAM(item), LPARAM(i));
    }
}
// Selects the item whose data is `data`; none when no item has it.
void KwChainDlg_SelectByData(HWND combo, LRESULT data);
// Fills a preset combo box from a plug-in: the current preset is applied again and selected.
void KwChainDlg_FillPresets(HWND combo, IKwChainDlgEntry* entry);
