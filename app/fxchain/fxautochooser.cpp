// The FX automation chooser dialog: tabs of plug-ins over a check list of their parameters.
#include "app/fxchain/fxautochooser.h"

#include <algorithm>
#include <cstdio>

#include "app/base/prefs.h"
#include "app/fxchain/pluginnames.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/controls/fieldview.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spread.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/memory.h"

namespace {
namespace fxdlg {

// kList has no entry in the dialog template: ShowPlugIn makes that control anew for each plug-in,
// so GetDlgItem answers null for it while the shown plug-in has no parameters.
constexpr WORD kTabs = 205, kCancel = 213, kOk = 214, kBox = 216, kList = 217, kHint = 218, kNoAutomation = 219,
               kSelectAll = 220, kSelectNone = 221;

// What one open dialog works on, reached through DWLP_USER. The modal dialog's State sits on
// FxChooser_Show's stack; the modeless one is allocated and belongs to the window, which deletes
// it in WM_DESTROY.
struct State {
    FxChooserList* list;
    // Starts as the caller's wish and may be out of range until WM_INITDIALOG has clamped it.
    LONG current;  // index into the list
    bool modeless;
    // Used by the modeless dialog only; may be null, else it must stay valid until the dialog is
    // gone.
    INT_PTR* result;
};

// Null before WM_INITDIALOG has stored the pointer and again after WM_DESTROY, so message handlers
// test it first.
State* StateOf(HWND dlg) { return reinterpret_cast<State*>(GetWindowLongPtrA(dlg, DWLP_USER)); }

// The block handed to the tab control with KWTCM_SETITEMS. The array is fixed, so `count` may not
// exceed 32 and a name has 31 characters at most plus its terminator.
struct TabItems {
    DWORD size, count, flags;
    struct Entry {
        char name[32];
        DWORD index;
        DWORD state;
    } entries[32];
};

// Switches the dialog to one plug-in, both at the start and on a tab change. The list control is
// thrown away and rebuilt, but no check is lost, because the checks live in the plug-in's
// `checked` array. An index without a plug-in leaves everything as it was.
void ShowPlugIn(HWND dlg, State* s, LONG index) {
    FxChooserPlugIn* p = FxChooser_GetPlugIn(s->list, index);
    if (!p) return;
    s->current = index;
    const bool has = p->params && p->params->nItems > 0;
    ShowWindow(GetDlgItem(dlg, kHint), has ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dlg, kNoAutomation), has ? SW_HIDE : SW_SHOW);
    EnableWindow(GetDlgItem(dlg, kSelectAll), has);
    EnableWindow(GetDlgItem(dlg, kSelectNone), has);
    HWND tabs = GetDlgItem(dlg, kTabs);
    // Sent only when the tab control is elsewhere, since after a tab change it already stands at
    // this index.
    if (SendMessageA(tabs, KWTCM_GETCURSEL, 0, 0) != index) SendMessageA(tabs, KWTCM_SETCURSEL, WPARAM(index), 0);
    // Done before the `has` test, so the last plug-in's list also goes away when the new one has
    // no parameters.
    if (HWND old = GetDlgItem(dlg, kList)) DestroyWindow(old);
    InvalidateRect(dlg, nullptr, TRUE);
    if (!has) return;
    // The list fills the space left of the buttons, below the texts.
    RECT rc{}, ok{}, hint{};
    GetClientRect(dlg, &rc);
    GetWindowRect(GetDlgItem(dlg, kOk), &ok);
    GetWindowRect(GetDlgItem(dlg, kHint), &hint);
    // A RECT is passed as its two corner points, hence the count of 2; this turns screen
    // coordinates into the dialog's client coordinates.
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&ok), 2);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&hint), 2);
    // Measured from the placed controls, in pixels, so it follows the font's dialog units. With
    // the OK button at x = 490 the list ends at 482.
    RECT place{hint.left, hint.bottom + 6, ok.left - 8, rc.bottom - 8};
    // Row i of the list is parameter i and `checked[i]`; the notification code relies on this
    // match.
    KwCheckList_Create(dlg, &place, kList, p->checked, p->fields, UINT(p->params->nItems));
}

// The list stores pointers, so the item's address is a pointer to a pointer. There is no range
// check: `i` must be from 0 to nItems - 1.
FxChooserParam* ParamAt(const FxChooserPlugIn* p, LONG i) {
    return *static_cast<FxChooserParam**>(KwList_ItemPtr(p->params, i));
}

// Clearing the check of a parameter that has an envelope deletes that envelope on OK: the user
// agrees first, unless the preference says not to ask. True when the check may be cleared.
bool MayUncheck(HWND dlg, State* s, const FxChooserPlugIn* p, LONG i) {
    // A check that is already clear costs nothing, so turning one on never raises the question.
    if (!p->checked[i]) return true;
    const FxChooserParam* param = ParamAt(p, i);
    if (!param || !param->existingId) return true;
    AppPrefs* prefs = Prefs_Get();
    if (prefs->dontShowWarningOnDisableOfParameterInFXAutomationChooser) return true;
    const Envelope* e = Envelope_Find(s->list->set, param->existingId);
    // The envelope's own label is preferred; the parameter's label stands in when the envelope is
    // not found or has no label.
    const char* name = e && e->paramLabel[0] ? e->paramLabel : param->label;
    BOOL dontAsk = FALSE;
    const int answer = KwMsgBox_CustomEx(dlg, MB_YESNO | MB_ICONEXCLAMATION, nullptr, "&Do not show this message again",
                                         &dontAsk,
                                         "Clearing the check box will delete the '%s' automation envelope.\r\n\r\n"
                                         "Do you want to continue?",
                                         name);
    // Stored whichever button was pressed: after No with the box ticked, this check stays, but
    // later ones are cleared without asking.
    if (dontAsk) prefs->dontShowWarningOnDisableOfParameterInFXAutomationChooser = TRUE;
    return answer == IDYES;
}

// Sets every check of the current plug-in to 1 or 0. Clearing asks for each parameter with an
// envelope; a No keeps that one check and the loop goes on. As the preference is read each time,
// ticking the box at the first question silences the rest.
void SetAll(HWND dlg, State* s, LONG value) {
    FxChooserPlugIn* p = FxChooser_GetPlugIn(s->list, s->current);
    if (!p || !p->params) return;
    for (LONG i = 0; i < p->params->nItems; ++i)
        if (value || MayUncheck(dlg, s, p, i)) p->checked[i] = value;
    // The array was changed without the list control's part in it, so the control has to be
    // repainted to show the new checks.
    InvalidateRect(GetDlgItem(dlg, kList), nullptr, FALSE);
}

// A check-list toggle (click, Space, double click) on a parameter's row.
void OnListNotify(HWND dlg, State* s, const NMHDR* hdr) {
    if (hdr->code != KWSPRN_PRESSED && hdr->code != KWSPRN_PRESSEDMOVED && hdr->code != KWSPRN_DBLCLK) return;
    FxChooserPlugIn* p = FxChooser_GetPlugIn(s->list, s->current);
    if (!p || !p->params) return;
    const auto* n = reinterpret_cast<const tKWSPREADNOTIFY*>(hdr);
    // The comparison is unsigned, so a row of 0xFFFFFFFF is turned away like one past the end. It
    // must come before MayUncheck, which indexes by the row unchecked.
    if (n->row >= DWORD(p->params->nItems) || !MayUncheck(dlg, s, p, LONG(n->row))) return;
    KwCheckList_Toggle(hdr->hwndFrom, hdr, p->checked, p->fields, UINT(p->params->nItems));
}

// Ends either form of the dialog. EndDialog is for modal dialogs only; a modeless one is
// destroyed, and its answer must be written first because WM_DESTROY deletes `s`.
void End(HWND dlg, State* s, INT_PTR answer) {
    if (s->modeless) {
        if (s->result) *s->result = answer;
        DestroyWindow(dlg);
    } else {
        EndDialog(dlg, answer);
    }
}

INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* s = reinterpret_cast<State*>(lp);
            // Stored before the controls are filled, so that a command or notification they send
            // meanwhile finds the state.
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            char title[600];
            if (s->list->title[0]) std::snprintf(title, sizeof title, "FX Automation Chooser - %s", s->list->title);
            else std::snprintf(title, sizeof title, "FX Automation Chooser");
            SetWindowTextA(dlg, title);
            TabItems items{};
            items.size = sizeof items;
            // Limited to the 32 entries TabItems can hold: a list of 40 plug-ins gets tabs for its
            // first 32.
            const LONG n = s->list->plugIns ? std::min<LONG>(s->list->plugIns->nItems, 32) : 0;
            for (LONG i = 0; i < n; ++i) {
                const FxChooserPlugIn* p = FxChooser_GetPlugIn(s->list, i);
                PlugInExplorer_ShortDisplayName(p->name[0] ? p->name : "(Unregistered)", items.entries[i].name, 32);
                items.entries[i].index = DWORD(i);
            }
            items.count = DWORD(n);
            HWND tabs = GetDlgItem(dlg, kTabs);
            SendMessageA(tabs, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&items));
            // With 3 plug-ins, 7 becomes 2 and -1 becomes 0. The inner max keeps the upper bound
            // from falling to -1 for an empty list, which std::clamp does not allow; ShowPlugIn
            // then gets 0.
            const LONG focus = std::clamp<LONG>(s->current, 0, std::max<LONG>(0, n - 1));
            SendMessageA(tabs, KWTCM_SETCURSEL, WPARAM(focus), 0);
            ShowPlugIn(dlg, s, focus);
            SetFocus(GetDlgItem(dlg, kOk));
            // FALSE tells the dialog manager that the focus is already set; TRUE would move it to
            // the first tab stop.
            return FALSE;
        }
        case WM_NOTIFY: {
            State* s = StateOf(dlg);
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (!s || hdr->idFrom != kList) return FALSE;
            OnListNotify(dlg, s, hdr);
            return FALSE;
        }
        case WM_COMMAND: {
            State* s = StateOf(dlg);
            if (!s) return FALSE;
            switch (LOWORD(wp)) {
                // The high word is the selected tab, which equals the plug-in's index because the
                // tabs were filled in list order.
                case kTabs: ShowPlugIn(dlg, s, LONG(HIWORD(wp))); return TRUE;
                case kSelectAll: SetAll(dlg, s, 1); return TRUE;
                case kSelectNone: SetAll(dlg, s, 0); return TRUE;
                case kOk:
                case IDOK:
                    // Counts over the whole list, not just the visible tab. Exactly
                    // kFxChooserMaxChecked still passes; above that the dialog stays open with its
                    // checks kept.
                    if (FxChooser_CountChecked(s->list) > kFxChooserMaxChecked) {
                        KwMsgBox_Custom(dlg, MB_OK | MB_ICONEXCLAMATION, nullptr,
                                 "At most %d plug-in parameters can be automated. Clear some of the check boxes.",
                                 int(kFxChooserMaxChecked));
                        return TRUE;
                    }
                    End(dlg, s, 0);
                    return TRUE;
                case kCancel:
                // The Cancel button has its own id; IDCANCEL is what the dialog manager sends for
                // Escape and the title bar's close.
                case IDCANCEL: End(dlg, s, 1); return TRUE;
                default: return FALSE;
            }
        }
        case WM_DESTROY: {
            State* s = StateOf(dlg);
            // Deleting here rather than in End also covers a modeless dialog destroyed from
            // outside, whose *result then stays untouched. The pointer is cleared next because
            // messages can still arrive during the rest of the destruction.
            if (s && s->modeless) delete s;
            SetWindowLongPtrA(dlg, DWLP_USER, 0);
            return FALSE;
        }
        default: return FALSE;
    }
}

// Builds the dialog in memory, in dialog units; the caller releases it with GlobalFree. 0x80 and
// 0x82 are the system's class ordinals for buttons and static controls.
DLGTEMPLATE* Template() {
    const auto button = reinterpret_cast<LPCSTR>(ULONG_PTR(0x80));
    const auto label = reinterpret_cast<LPCSTR>(ULONG_PTR(0x82));
    constexpr DWORD kItem = WS_CHILD | WS_VISIBLE;
    // The order is also the Tab key's order. The two texts share one rectangle, and kNoAutomation
    // starts hidden because ShowPlugIn shows just one of them.
    const tKWDLGITEMDESC items[] = {
        {kItem | SS_LEFT, 0, 4, 2, 268, 24, kBox, label, ""},
        {kItem | WS_TABSTOP, 0, 6, 4, 262, 18, kTabs, "KwKrn_TabControl_Class", ""},
        {kItem | SS_LEFT, 0, 6, 28, 262, 8,
         kHint, label, "Select the plug-in parameters that you want to automate using track envelopes."},
        {SS_LEFT | WS_CHILD, 0, 6, 28, 262, 8, kNoAutomation, label, "This plug-in does not support automation."},
        {kItem | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 280, 40, 50, 14, kOk, button, "OK"},
        {kItem | WS_TABSTOP | BS_PUSHBUTTON, 0, 280, 58, 50, 14, kCancel, button, "Cancel"},
        {kItem | WS_TABSTOP | BS_PUSHBUTTON, 0, 280, 80, 50, 14, kSelectAll, button, "Select &All"},
        {kItem | WS_TABSTOP | BS_PUSHBUTTON, 0, 280, 98, 50, 14, kSelectNone, button, "Select &None"},
    };
    // WS_VISIBLE is absent: a modal dialog is shown by the system, while FxChooser_Create has to
    // call ShowWindow itself.
    const tKWDLGDESC desc{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                          0, WORD(sizeof items / sizeof items[0]), 0, 0, 336, 180, 0, 0, "FX Automation Chooser", 8,
                          nullptr};
    return KwCreateDialogTemplate(nullptr, &desc, items);
}

}  // namespace fxdlg

namespace fxapply {

constexpr LONG kActionModifyFxAutomation = 85;
constexpr LONG kSaveBusEnvelopes = 31;
// Change bits for Project_SetChanged, which can be joined: the bus chooser passes both, 0x2001000.
constexpr DWORD kChangeBusEnvelopes = 0x1000;
constexpr DWORD kChangeFxAutomation = 0x2000000;

// Shows the list built by `build` and, on OK, applies the checks in one undo step whose saves
// `save` makes. 0 after OK, 1 after Cancel, or the failure.
template <typename Build, typename Save>
HRESULT Choose(HWND owner, tKWPROJECT* project, EnvelopeSet* set, LONG focus, Build build, Save save, DWORD changes) {
    if (!set) return E_INVALIDARG;
    FxChooserList list{};
    HRESULT hr = FxChooser_InitList(&list, set, nullptr);
    if (SUCCEEDED(hr)) hr = build(&list);
    // The list is freed on each way out from here on, including a build that failed halfway with
    // some plug-ins already added.
    if (FAILED(hr)) {
        FxChooser_FreeList(&list);
        return hr;
    }
    // Needs the filled list, so it follows `build`, and it comes before the dialog so that the
    // existing envelopes are known when it opens.
    FxChooser_MarkExisting(set, &list);
    const INT_PTR answer = FxChooser_Show(owner, &list, focus);
    if (answer != 0) {
        FxChooser_FreeList(&list);
        // Cancel's 1 is a success code, so callers must compare with S_OK; SUCCEEDED would take
        // Cancel for OK. Any other answer is a failure to show the dialog.
        return answer == 1 ? HRESULT(1) : E_FAIL;
    }
    if (project) {
        Undo_Begin(project, kActionModifyFxAutomation, nullptr);
        // Saved before FxChooser_Apply runs, since the undo step needs the state from before the
        // change.
        save(project);
    }
    {
        // The inner block lets go of the lock before the undo step is closed and the change is
        // announced.
        ProjectWriteLock lock(project);
        hr = FxChooser_Apply(&list, set);
    }
    if (project) {
        Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
        Project_SetChanged(project, changes);
    }
    FxChooser_FreeList(&list);
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace fxapply
}  // namespace

HRESULT FxChooser_BuildForTrack(tKWTRACK* track, FxChooserList* list) {
    if (!track || !list) return E_INVALIDARG;
    std::snprintf(list->title, sizeof list->title, "%s", track->name ? track->name : "");
    // The chain position is passed on, not a running count: if entry 1 is missing, its neighbours
    // still go in as 0 and 2. After a failure the list keeps what was added, for the caller to
    // free.
    for (LONG i = 0; i < Track_GetFxCount(track); ++i) {
        const tKWTRACKFX* fx = Track_GetFxEntry(track, i);
        if (!fx) continue;
        const HRESULT hr = FxChooser_AddPlugIn(list, fx->filter ? fx->filter : fx->plugIn, &fx->clsid, i);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Lists the graph's filters in enumeration order. `bus` serves only for the title and may be null,
// which leaves the dialog with its plain caption.
HRESULT FxChooser_BuildForBus(IKWGraphBuilder* graph, FxChooserList* list, IKWMixerIn* bus) {
    if (!graph || !list) return E_INVALIDARG;
    list->title[0] = 0;
    if (bus) bus->GetName(list->title, sizeof list->title);
    IKwEnumFilterWrappers* e = nullptr;
    HRESULT hr = graph->EnumFilters(&e);
    if (FAILED(hr) || !e) return FAILED(hr) ? hr : E_FAIL;
    IKWFilterWrapper* w = nullptr;
    for (LONG index = 0; SUCCEEDED(hr) && e->Next(1, &w, nullptr) == S_OK && w; ++index) {
        IUnknown* filter = nullptr;
        // A wrapper without IBaseFilter is still added, with a null filter, so the indexes keep
        // step with the graph.
        if (FAILED(w->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) filter = nullptr;
        hr = FxChooser_AddPlugIn(list, filter, nullptr, index);
        // Both references taken in this round are given back even when the add failed; the loop's
        // condition then stops on `hr`.
        if (filter) filter->Release();
        w->Release();
        w = nullptr;
    }
    e->Release();
    return hr;
}

HRESULT Envelope_ChooseTrackFxParams(HWND owner, tKWTRACK* track, EnvelopeSet* set, LONG focusPlugIn) {
    if (!track) return E_INVALIDARG;
    tKWPROJECT* p = track->project;
    // Capturing by reference works because Choose runs the modal dialog and calls both routines
    // before it returns.
    return fxapply::Choose(
        owner, p, set, focusPlugIn, [&](FxChooserList* list) { return FxChooser_BuildForTrack(track, list); },
        [&](tKWPROJECT* project) { Undo_SaveTrack(project, track, KWUNDO_TRACKENVELOPES, FALSE); },
        fxapply::kChangeFxAutomation);
}

HRESULT Envelope_ChooseBusFxParams(HWND owner, IKWGraphBuilder* graph, EnvelopeSet* set, LONG focusPlugIn,
                                   IKWMixerIn* bus) {
    // The bus is required here, unlike in FxChooser_BuildForBus, because the undo save needs its
    // kind and number.
    if (!graph || !bus) return E_INVALIDARG;
    return fxapply::Choose(
        owner, Project_GetCurrent(), set, focusPlugIn,
        [&](FxChooserList* list) { return FxChooser_BuildForBus(graph, list, bus); },
        [&](tKWPROJECT* project) {
            Undo_SaveBus(project, bus->GetKind(), bus->GetNumber(), fxapply::kSaveBusEnvelopes);
        },
        fxapply::kChangeBusEnvelopes | fxapply::kChangeFxAutomation);
}

int FxChooser_ChooseForBusRow(HWND frame, IKWMixerIn* bus, EnvelopeSet* set) {
    // An unchecked downcast: the bus must really be a KwBusNode. Null stays null and is caught
    // below.
    auto* node = static_cast<KwBusNode*>(bus);
    LONG count = 0;
    // Asking a bus without a chain would make an empty one on it.
    if (!node || !set || node->GetCaptureInfo(&count) != S_OK || count <= 0) return 0;
    IKWGraphBuilder* graph = nullptr;
    if (FAILED(node->GetCaptureStream(reinterpret_cast<void**>(&graph))) || !graph) return 0;
    const HRESULT hr = Envelope_ChooseBusFxParams(frame, graph, set, 0, bus);
    graph->Release();
    // Cancel comes back as 1, which must not count as a change, hence the exact comparison.
    return hr == S_OK ? 1 : 0;
}

// Returns only when the dialog has ended, which is why the state can be a local. -1 means it could
// not be shown, whether for want of a list or template or by the system's own failure.
INT_PTR FxChooser_Show(HWND owner, FxChooserList* list, LONG focusPlugIn) {
    using namespace fxdlg;
    if (!list) return -1;
    DLGTEMPLATE* t = Template();
    if (!t) return -1;
    State s{list, focusPlugIn, false, nullptr};
    const INT_PTR r = DialogBoxIndirectParamA(nullptr, t, owner, Proc, reinterpret_cast<LPARAM>(&s));
    GlobalFree(t);
    return r;
}

// Returns at once, so `list` and `result` must outlive the window. *result is not written until OK
// or Cancel; a caller that watches it needs a starting value other than 0 and 1.
HWND FxChooser_Create(HWND owner, FxChooserList* list, LONG focusPlugIn, INT_PTR* result) {
    using namespace fxdlg;
    if (!list) return nullptr;
    DLGTEMPLATE* t = Template();
    if (!t) return nullptr;
    auto* s = new State{list, focusPlugIn, true, result};
    HWND dlg = CreateDialogIndirectParamA(nullptr, t, owner, Proc, reinterpret_cast<LPARAM>(s));
    GlobalFree(t);
    if (!dlg) delete s;
    else ShowWindow(dlg, SW_SHOW);
    return dlg;
}
