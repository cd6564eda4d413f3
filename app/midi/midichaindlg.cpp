// The MIDI plug-in chain dialog (see midichaindlg.h): a dialog from an in-memory template with
// two single-column report lists.
#include "app/midi/midichaindlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/midi/midiplugchain.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/memory.h"

namespace {

// Lets the user edit a chain of MIDI plug-ins in a record of copies and brings the host into line
// when OK is pressed. The two views show the record's vectors through tables that map a row to a
// vector index, so each change to a vector has to be followed by a refill of its view. Each edit
// leaves a mark, and on OK the marks select the steps: removals, then additions, then the order
// numbers. The track adapter presents one kind of a track's plug-ins as a chain of its own. The
// fill functions load the record before the dialog is opened.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Single selection lets SelectedRow speak of one row, and the selection stays visible while a
// button has the focus.
constexpr DWORD kList = kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL |
                        LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS;

// The two captions are empty here because their text depends on the kind of chain; Init sets them.
const tKWDLGITEMDESC kItems[] = {
    {kChild | SS_LEFT, 0, 5, 6, 127, 8, KWMIDICHAIN_AVAILCAPTION, kStatic, ""},
    {kList, 0, 5, 15, 150, 100, KWMIDICHAIN_AVAILABLE, WC_LISTVIEWA, nullptr},
    {kChild | WS_TABSTOP, 0, 160, 15, 45, 14, KWMIDICHAIN_ADD, kButton, "Add ->"},
    {kChild | WS_TABSTOP, 0, 160, 33, 45, 14, KWMIDICHAIN_REMOVE, kButton, "<- Remove"},
    {kChild | WS_TABSTOP, 0, 160, 55, 45, 14, KWMIDICHAIN_UP, kButton, "Move Up"},
    {kChild | WS_TABSTOP, 0, 160, 73, 45, 14, KWMIDICHAIN_DOWN, kButton, "Move Down"},
    {kChild | SS_LEFT, 0, 210, 6, 97, 8, KWMIDICHAIN_CONNCAPTION, kStatic, ""},
    {kList, 0, 210, 15, 150, 100, KWMIDICHAIN_CONNECTED, WC_LISTVIEWA, nullptr},
    {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 256, 121, 50, 14, IDOK, kButton, "OK"},
    {kChild | WS_TABSTOP, 0, 310, 121, 50, 14, IDCANCEL, kButton, "Cancel"},
};

struct Texts {
    const char* title;  // may hold one %s for the owner's name
    const char* available;
    const char* connected;
};
Texts TextsOf(LONG kind) {
    switch (kind) {
    case KWMIDICHAIN_PANEL:
        return {"OPT MIDI Panel Plug-In Chooser", "Available Panel Plug-Ins", "Connected Panel Plug-Ins"};
    case KWMIDICHAIN_FX:
        return {"OPT MIDI FX Plug-In Chooser - %s", "Available FX Plug-Ins", "Connected FX Plug-Ins"};
    case KWMIDICHAIN_EDITOR:
        return {"OPT MIDI Editor Plug-In Chooser - %s", "A&vailable editor plug-ins:", "&Connected editor plug-ins:"};
    default: return {"OPT Plug-In Chooser", "Available OPT Plug-Ins", "Connected OPT Plug-Ins"};
    }
}

// Separate bits, so one session can combine several; Apply reports its result with the same
// values.
constexpr DWORD kAdded = 1, kRemoved = 2, kReordered = 4;

// Lives on the stack of FxChain_EditChainDlg for as long as the modal dialog runs.
struct Dialog {
    MidiChainDlgRecord* record;
    DWORD marks;
    std::vector<size_t> shownAvailable;  // list row -> index into record->available
    std::vector<size_t> shownConnected;  // list row -> index into record->connected
};

// Class id, type word, name and path: the same plug-in whatever its place.
bool SamePlugIn(const tKWOMPS_PLUGIN_INFO& a, const tKWOMPS_PLUGIN_INFO& b) {
    return IsEqualGUID(a.clsid, b.clsid) && a.type == b.type && std::strcmp(a.name, b.name) == 0 &&
           std::strcmp(a.path, b.path) == 0;
}

LONG SelectedRow(HWND view) {
    // Starting at -1 searches from the first row; the answer is -1 when nothing is selected.
    return LONG(SendMessageA(view, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}
void SelectRow(HWND view, LONG row) {
    LVITEMA item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    // The test for a negative row matters: a list view takes -1 in this message as all of its
    // items.
    if (row >= 0) SendMessageA(view, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

// The view's row n shows rows[n]. The lookups of selected rows rely on this, so the view must not
// be sorted on its own.
void FillView(HWND view, const std::vector<tKWOMPS_PLUGIN_INFO>& list, const std::vector<size_t>& rows) {
    SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = int(row);
        item.pszText = const_cast<LPSTR>(list[rows[row]].name);
        SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
}

void ShowAvailable(HWND dialog, Dialog* d) {
    const MidiChainDlgRecord* r = d->record;
    d->shownAvailable.clear();
    for (size_t i = 0; i < r->available.size(); ++i) {
        // An editor plug-in is connected once at most: the connected ones are not offered.
        if (r->kind == KWMIDICHAIN_EDITOR &&
            std::any_of(r->connected.begin(), r->connected.end(),
                        [&](const tKWOMPS_PLUGIN_INFO& c) { return SamePlugIn(c, r->available[i]); }))
            continue;
        // Stores the index in the full list, since skipped plug-ins make row numbers and indexes
        // drift apart.
        d->shownAvailable.push_back(i);
    }
    FillView(GetDlgItem(dialog, KWMIDICHAIN_AVAILABLE), r->available, d->shownAvailable);
}

// The optional pointer must point into the connected vector as it is now. It is compared by
// address, because two equal records can stand in one chain and a comparison by content could pick
// the wrong row.
void ShowConnected(HWND dialog, Dialog* d, const tKWOMPS_PLUGIN_INFO* select = nullptr) {
    const MidiChainDlgRecord* r = d->record;
    d->shownConnected.clear();
    // Hidden plug-ins stay in the record and keep their order numbers; they are merely left out of
    // the rows.
    for (size_t i = 0; i < r->connected.size(); ++i)
        if (!(r->connected[i].flags & KWMIDICHAIN_HIDDEN)) d->shownConnected.push_back(i);
    // Sorted here because a move swaps order numbers and leaves the vector itself as it was.
    std::stable_sort(d->shownConnected.begin(), d->shownConnected.end(),
                     [&](size_t a, size_t b) { return r->connected[a].order < r->connected[b].order; });
    HWND view = GetDlgItem(dialog, KWMIDICHAIN_CONNECTED);
    FillView(view, r->connected, d->shownConnected);
    for (size_t row = 0; select && row < d->shownConnected.size(); ++row)
        if (&r->connected[d->shownConnected[row]] == select) SelectRow(view, LONG(row));
}

// The connected record behind the selected row (null: none).
tKWOMPS_PLUGIN_INFO* SelectedConnected(HWND dialog, Dialog* d, LONG* rowOut = nullptr) {
    const LONG row = SelectedRow(GetDlgItem(dialog, KWMIDICHAIN_CONNECTED));
    if (rowOut) *rowOut = row;
    // The pointer returned below stays good until the vector is next changed or sorted.
    if (row < 0 || size_t(row) >= d->shownConnected.size()) return nullptr;
    return &d->record->connected[d->shownConnected[size_t(row)]];
}

void UpdateButtons(HWND dialog, Dialog* d) {
    HWND available = GetDlgItem(dialog, KWMIDICHAIN_AVAILABLE);
    LONG row = -1;
    const tKWOMPS_PLUGIN_INFO* c = SelectedConnected(dialog, d, &row);
    const LONG shown = LONG(d->shownConnected.size());
    EnableWindow(GetDlgItem(dialog, KWMIDICHAIN_ADD), !d->shownAvailable.empty() && SelectedRow(available) >= 0);
    EnableWindow(GetDlgItem(dialog, KWMIDICHAIN_REMOVE), c && !(c->flags & KWMIDICHAIN_FIXED));
    // Both position tests are needed: with a hidden plug-in at order 0, the first visible one has
    // order 1 and yet no row above it.
    EnableWindow(GetDlgItem(dialog, KWMIDICHAIN_UP), c && c->order != 0 && shown > 1 && row > 0);
    EnableWindow(GetDlgItem(dialog, KWMIDICHAIN_DOWN), c && row + 1 < shown);
}

// Sorts by order and closes the gaps, so 0, 2, 5 become 0, 1, 2; equal orders keep their sequence.
// Records move within the vector, so earlier pointers and row tables no longer fit.
void Renumber(std::vector<tKWOMPS_PLUGIN_INFO>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const tKWOMPS_PLUGIN_INFO& a, const tKWOMPS_PLUGIN_INFO& b) { return a.order < b.order; });
    for (size_t i = 0; i < list.size(); ++i) list[i].order = LONG(i);
}

void Add(HWND dialog, Dialog* d) {
    const LONG row = SelectedRow(GetDlgItem(dialog, KWMIDICHAIN_AVAILABLE));
    if (row < 0 || size_t(row) >= d->shownAvailable.size()) return;
    MidiChainDlgRecord* r = d->record;
    // A copy, because the plug-in stays in the available list and, except for editors, may be
    // added again.
    tKWOMPS_PLUGIN_INFO added = r->available[d->shownAvailable[size_t(row)]];
    // Orders run from 0 to size - 1, so the size is the next one free: with three connected the
    // new record gets 3, stays last through the renumbering and is found at back().
    added.order = LONG(r->connected.size());
    added.kind = r->kind;
    r->connected.push_back(added);
    Renumber(r->connected);
    ShowConnected(dialog, d, &r->connected.back());
    if (r->kind == KWMIDICHAIN_EDITOR) ShowAvailable(dialog, d);
    d->marks |= kAdded;
}

void Remove(HWND dialog, Dialog* d) {
    tKWOMPS_PLUGIN_INFO* c = SelectedConnected(dialog, d);
    // Checked again here because a double click arrives without going through the disabled button.
    if (!c || (c->flags & KWMIDICHAIN_FIXED)) return;
    MidiChainDlgRecord* r = d->record;
    // The distance from the start of the vector gives the index; after the erase the pointer must
    // not be used.
    r->connected.erase(r->connected.begin() + (c - r->connected.data()));
    Renumber(r->connected);
    ShowConnected(dialog, d);
    if (r->kind == KWMIDICHAIN_EDITOR) ShowAvailable(dialog, d);
    d->marks |= kRemoved;
}

void Move(HWND dialog, Dialog* d, int step) {
    LONG row = -1;
    tKWOMPS_PLUGIN_INFO* c = SelectedConnected(dialog, d, &row);
    const LONG other = row + step;
    // With nothing selected the row is -1, and a step down would give 0, a valid row. The null
    // check is what stops that case.
    if (!c || other < 0 || size_t(other) >= d->shownConnected.size()) return;
    tKWOMPS_PLUGIN_INFO* o = &d->record->connected[d->shownConnected[size_t(other)]];
    // Only the numbers change places, so the pointer stays valid for the selection afterwards. A
    // hidden plug-in in between keeps its own: orders 0, 1 (hidden), 2 become 2, 1, 0.
    std::swap(c->order, o->order);
    ShowConnected(dialog, d, c);
    d->marks |= kReordered;
}

void ReportRefused(HWND dialog, const tKWOMPS_PLUGIN_INFO& info, HRESULT hr) {
    KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "The MIDI plug-in \"%s\" could not be connected (error 0x%08X).",
             info.name, unsigned(hr));
}

// OK: the host is brought to the dialog's chain. The sum of 2 (removed), 1 (added) and
// 4 (order written); 0 when no mark was set.
LONG Apply(HWND dialog, Dialog* d) {
    MidiChainDlgRecord* r = d->record;
    IKwMidiChainHost* host = r->host;
    // OK without a change ends like Cancel, with 0.
    if (!d->marks || !host) return 0;
    LONG result = 0;
    if (d->marks & kRemoved) {
        tKWOMPS_PLUGIN_INFO* info = nullptr;
        for (LONG i = 0; host->GetConnected(i, &info) == S_OK && info;) {
            const bool kept = std::any_of(r->connected.begin(), r->connected.end(),
                                          [&](const tKWOMPS_PLUGIN_INFO& c) { return SamePlugIn(c, *info); });
            // After a removal the next plug-in moves into position i, so i stays as it is. A
            // failed removal has to step on, or the loop would ask for the same one forever.
            if (kept || FAILED(host->Remove(i)) ) ++i;
        }
        result |= 2;
    }
    // The same plug-in may be connected more than once (MIDI FX): the n-th equal record of
    // the dialog's chain is the host's n-th one.
    auto hostIndexOf = [&](const tKWOMPS_PLUGIN_INFO& info, LONG occurrence) {
        tKWOMPS_PLUGIN_INFO* own = nullptr;
        for (LONG i = 0; host->GetConnected(i, &own) == S_OK && own; ++i)
            if (SamePlugIn(*own, info) && occurrence-- == 0) return i;
        return LONG(-1);
    };
    auto occurrenceOf = [&](size_t index) {
        LONG n = 0;
        // Counts the equal records that stand earlier: in a chain A, B, A the last one has
        // occurrence 1.
        for (size_t j = 0; j < index; ++j) n += SamePlugIn(r->connected[j], r->connected[index]);
        return n;
    };
    if (d->marks & kAdded) {
        // Moves leave the vector unsorted, so it is put in chain order first and the new plug-ins
        // are connected in that order.
        Renumber(r->connected);
        for (size_t i = 0; i < r->connected.size();) {
            if (hostIndexOf(r->connected[i], occurrenceOf(i)) >= 0) {
                ++i;
                continue;
            }
            tKWOMPS_PLUGIN_INFO info = r->connected[i];
            // The host gets no position yet; the final numbers are written once it is known which
            // plug-ins were accepted.
            info.order = -1;
            const HRESULT hr = host->Connect(&info);
            // Other success codes count as a refusal too, and the record is then dropped from the
            // dialog's chain.
            if (hr == S_OK) {
                ++i;
                continue;
            }
            // What the host refused is not in the chain: say so, and leave it out.
            ReportRefused(dialog, r->connected[i], hr);
            r->connected.erase(r->connected.begin() + std::ptrdiff_t(i));
        }
        Renumber(r->connected);
        result |= 1;
    }
    for (size_t i = 0; i < r->connected.size(); ++i) {
        const LONG at = hostIndexOf(r->connected[i], occurrenceOf(i));
        tKWOMPS_PLUGIN_INFO* own = nullptr;
        // GetConnected hands out the host's own record, so this assignment changes the host
        // directly. It also runs after a plain removal, which shifts the numbers as well.
        if (at >= 0 && host->GetConnected(at, &own) == S_OK && own) own->order = r->connected[i].order;
    }
    // Any marked change therefore ends between 4 and 7, which the caller of the dialog tells apart
    // from 0.
    return result | 4;
}

void Init(HWND dialog, Dialog* d) {
    KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
    const MidiChainDlgRecord* r = d->record;
    char owner[KWOMPS_TEXT_MAX] = "<unknown>";
    // Written again after a failure, since the call may have left part of a name in the buffer.
    if (r->host && FAILED(r->host->GetOwnerName(owner, sizeof owner))) std::snprintf(owner, sizeof owner, "<unknown>");
    const Texts t = TextsOf(r->kind);
    char title[KWOMPS_TEXT_MAX + 64];
    // The title is used as a format; kinds whose title has no %s simply ignore the owner's name.
    std::snprintf(title, sizeof title, t.title, owner);
    SetWindowTextA(dialog, title);
    SetDlgItemTextA(dialog, KWMIDICHAIN_AVAILCAPTION, t.available);
    SetDlgItemTextA(dialog, KWMIDICHAIN_CONNCAPTION, t.connected);
    for (int id : {KWMIDICHAIN_AVAILABLE, KWMIDICHAIN_CONNECTED}) {
        HWND view = GetDlgItem(dialog, id);
        SendMessageA(view, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
        RECT rc{};
        GetClientRect(view, &rc);
        LVCOLUMNA c{};
        c.mask = LVCF_WIDTH;
        // The single column has no header, so it is made as wide as the view's client area.
        c.cx = rc.right - rc.left;
        SendMessageA(view, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
    }
    // The rows must be in place before the buttons are worked out, as their state depends on row
    // counts and selection.
    ShowAvailable(dialog, d);
    ShowConnected(dialog, d);
    UpdateButtons(dialog, d);
}

INT_PTR CALLBACK ChainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer. Messages can arrive earlier, which is why
    // the other cases test it.
    auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        // Uses the parameter itself, because d was read before the pointer was stored.
        Init(dialog, reinterpret_cast<Dialog*>(lParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!d || !header) return FALSE;
        if (header->code == NM_DBLCLK && header->idFrom == UINT_PTR(KWMIDICHAIN_AVAILABLE)) Add(dialog, d);
        if (header->code == NM_DBLCLK && header->idFrom == UINT_PTR(KWMIDICHAIN_CONNECTED)) Remove(dialog, d);
        // Covers changes of the selection. Refilling a view also sends notifications, so this can
        // run inside Add or Remove; it reads state and changes nothing but the buttons.
        UpdateButtons(dialog, d);
        return FALSE;
    }
    case WM_COMMAND:
        if (!d) return FALSE;
        switch (LOWORD(wParam)) {
        case KWMIDICHAIN_ADD: Add(dialog, d); break;
        case KWMIDICHAIN_REMOVE: Remove(dialog, d); break;
        case KWMIDICHAIN_UP: Move(dialog, d, -1); break;
        case KWMIDICHAIN_DOWN: Move(dialog, d, +1); break;
        // The chain is applied while the dialog is still open, so that it can own the message
        // about a refused plug-in.
        case IDOK: EndDialog(dialog, Apply(dialog, d)); return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
        }
        UpdateButtons(dialog, d);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

LONG FxChain_EditChainDlg(HWND owner, MidiChainDlgRecord* record) {
    if (!record) return 1;
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CONTEXTHELP,
                             0,
                             WORD(std::size(kItems)),
                             0,
                             0,
                             365,
                             139,
                             0,
                             0,
                             "",
                             8,
                             nullptr};
    Dialog dialog{record, 0, {}, {}};
    const INT_PTR result =
        KwDialogBoxFromDesc(nullptr, &desc, kItems, owner, ChainDlgProc, reinterpret_cast<LPARAM>(&dialog));
    // Zero means that the host was updated. Cancel, OK without changes and a dialog that could not
    // be opened all give 1. Edits made before Cancel remain in the record, so the caller should
    // not take its connected list for the host's.
    return result > 0 ? 0 : 1;
}

// ---- A MIDI track's chain as the dialog's host ------------------------------------------

MidiTrackChainHost::MidiTrackChainHost(MidiTrackHost* host, LONG kind, const char* owner) : host_(host), kind_(kind) {
    std::snprintf(owner_, sizeof owner_, "%s", owner ? owner : "");
}

HRESULT MidiTrackChainHost::GetOwnerName(char* buffer, LONG size) {
    if (!buffer || size <= 0) return E_POINTER;
    std::snprintf(buffer, size_t(size), "%s", owner_);
    return S_OK;
}

LONG MidiTrackChainHost::ChainIndex(LONG index) const {
    MidiPlugInDesc* d = nullptr;
    // Counts only plug-ins of this kind: if a track holds FX, editor, FX, then index 1 of the FX
    // chain is position 2 on the track. The result is -1 past the end.
    for (LONG i = 0, seen = 0; MidiTrackHost_GetPlugIn(host_, i, &d) == S_OK; ++i)
        if (d->info.kind == kind_ && seen++ == index) return i;
    return -1;
}

HRESULT MidiTrackChainHost::GetConnected(LONG index, tKWOMPS_PLUGIN_INFO** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    MidiPlugInDesc* d = nullptr;
    const LONG at = index < 0 ? -1 : ChainIndex(index);
    // S_FALSE past the end is what stops the callers' loops, which go on while they get S_OK.
    if (at < 0 || MidiTrackHost_GetPlugIn(host_, at, &d) != S_OK) return S_FALSE;
    *out = &d->info;
    return S_OK;
}

HRESULT MidiTrackChainHost::Connect(const tKWOMPS_PLUGIN_INFO* info) {
    if (!info) return E_POINTER;
    tKWOMPS_PLUGIN_INFO copy = *info;
    // The kind is forced to this chain's, as ChainIndex would not find the plug-in again
    // otherwise.
    copy.kind = kind_;
    return MidiTrackHost_AddPlugIn(host_, &copy);
}

HRESULT MidiTrackChainHost::Remove(LONG index) {
    const LONG at = ChainIndex(index);
    return at < 0 ? S_FALSE : MidiTrackHost_RemovePlugIn(host_, at);
}

HRESULT MidiChainDlg_FillFromList(MidiChainDlgRecord* record, IKwMidiChainHost* host, LONG kind,
                                  const tKWLIST* available) {
    if (!record) return E_POINTER;
    record->host = host;
    record->kind = kind;
    record->available.clear();
    record->connected.clear();
    for (LONG i = 0; available && i < available->nItems; ++i) {
        const void* item = KwList_ItemPtr(const_cast<tKWLIST*>(available), i);
        // The items are read as whole plug-in records, so the list must have been created with
        // that item size.
        tKWOMPS_PLUGIN_INFO info = *static_cast<const tKWOMPS_PLUGIN_INFO*>(item);
        info.kind = kind;
        record->available.push_back(info);
    }
    tKWOMPS_PLUGIN_INFO* own = nullptr;
    // Copies the host's records, which leaves the host untouched while the user edits. Without a
    // host the chain is empty.
    for (LONG i = 0; host && host->GetConnected(i, &own) == S_OK && own; ++i) record->connected.push_back(*own);
    // Gives the gapless numbering from 0 that Add builds on.
    Renumber(record->connected);
    return S_OK;
}

HRESULT MidiChainDlg_Fill(MidiChainDlgRecord* record, IKwMidiChainHost* host, LONG kind, DWORD want, DWORD mask) {
    if (!record) return E_POINTER;
    tKWLIST* list = nullptr;
    HRESULT hr = KwList_CreateExZ(&list, sizeof(tKWOMPS_PLUGIN_INFO), 0, 8, KWLIST_ARRAY, 0, 0, 0);
    if (FAILED(hr)) return hr;
    hr = KwOMPS_BuildPlugList(list, want, mask);
    // Runs even when the listing failed, so host and kind are set in the record either way; the
    // error is returned further down.
    const HRESULT filled = MidiChainDlg_FillFromList(record, host, kind, list);
    // The record holds copies by now, so the list can go.
    KwList_Destroy(list);
    if (FAILED(hr)) {
        record->connected.clear();
        return hr;
    }
    return filled;
}
