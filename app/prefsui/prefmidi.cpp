// The MIDI page: which output and input ports of the MIDI driver the program uses, and the MIDI
// thru links between them (an output takes one input's data; an input may feed several
// outputs). The enable flags live in the working copy; the links in the driver ports, read when
// the page opens and written when it is applied.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/menu.h"
#include "platform/prsht.h"

namespace prefs_midi {

// Only the record's entries have enable flags and thru entries: ports past them are not listed.
constexpr size_t kMaxPorts = sizeof(AppPrefs{}.midiOutputEnabled) / sizeof(LONG);
// Item ids of the thru menu: row n gets 1280 + n, and 1536 is the "None" item, clear of the port
// items while fewer than 257 ports are listed. Zero must stay unused, because the menu returns it
// when nothing was chosen.
constexpr UINT kMenuNone = 1536, kMenuFirst = 1280;

// State the page's functions share, for one open page at a time. Open fills it, OnCheck,
// OnThruMenu and RestoreDefaults edit thru, Apply turns thru into driver links, and Close empties
// it. Entry k of thru belongs to ports.outs[k], so the two must keep the same length and order.
// Links are kept as identifiers, and LinkedInput turns one into a row when needed.
struct MidiPageState {
    PrefsMidiPortList ports;
    std::vector<GUID> thru;  // per listed output: the input it takes thru from, zero for none
    bool ready = false;      // lists built: their check changes are the user's
};
MidiPageState g_midi;

bool ZeroId(const GUID& g) {
    static const GUID zero{};
    return !std::memcmp(&g, &zero, sizeof g);
}
// The identifier starts as zero, so a GetPortID that writes nothing gives the same value as "no
// link". The row is not checked here; callers pass one below ins.size().
GUID InputId(size_t i) {
    GUID id{};
    g_midi.ports.ins[i]->GetPortID(&id);
    return id;
}
std::string OutName(size_t k) {
    char name[260] = {};
    g_midi.ports.outs[k]->GetName(name, sizeof name);
    return name;
}
std::string InName(size_t i) {
    char name[260] = {};
    g_midi.ports.ins[i]->GetName(name, sizeof name);
    return name;
}
// The listed input whose identifier the output's entry holds (-1 none).
int LinkedInput(size_t k) {
    // Without this test, an output that has no link would match an input whose identifier came
    // back as zero.
    if (ZeroId(g_midi.thru[k])) return -1;
    for (size_t i = 0; i < g_midi.ports.ins.size(); ++i) {
        const GUID id = InputId(i);
        if (!std::memcmp(&id, &g_midi.thru[k], sizeof id)) return static_cast<int>(i);
    }
    // An identifier that matches no listed input counts as no link: the cell reads "None" and
    // Apply passes a null source.
    return -1;
}

// The message takes the row in wParam and only the column and text from the structure. The list
// copies the text during the call, so a temporary string is enough.
void SetCell(HWND list, int item, int sub, const std::string& text) {
    LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = const_cast<char*>(text.c_str());
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}
// With LVS_EX_CHECKBOXES the check mark is the item's state image, 1 for clear and 2 for checked.
// The mask keeps selection and focus as they are. The list answers a change with LVN_ITEMCHANGED,
// just as for a click by the user.
void SetChecked(HWND list, int item, bool on) {
    LVITEMA it{};
    it.stateMask = LVIS_STATEIMAGEMASK;
    it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

std::string OutputThruText(const AppPrefs* p, size_t k) {
    // The flag is tested before the link, because Open reads the links of disabled outputs as
    // well.
    if (!p->midiOutputEnabled[k]) return "(Not Enabled)";
    const int i = LinkedInput(k);
    return i < 0 ? "None" : InName(static_cast<size_t>(i));
}
// Links are stored per output, so this is the reverse lookup: each enabled output's entry is
// compared with this input's identifier. One match, say "A", gives "A"; three matches starting
// with "A" give "A...".
std::string InputThruText(const AppPrefs* p, size_t i) {
    if (!p->midiInputEnabled[i]) return "(Not Enabled)";
    const GUID id = InputId(i);
    std::string first;
    int count = 0;
    for (size_t k = 0; k < g_midi.thru.size(); ++k)
        if (p->midiOutputEnabled[k] && !ZeroId(id) && !std::memcmp(&g_midi.thru[k], &id, sizeof id)) {
            if (!count++) first = OutName(k);
        }
    if (!count) return "None";
    return count > 1 ? first + "..." : first;
}

// Redraws both lists in full, because one edit can alter other rows and the other list: turning an
// input off changes the text of the outputs it fed.
void RefreshLists(HWND page, const AppPrefs* p) {
    const bool wasReady = g_midi.ready;
    g_midi.ready = false;  // the check marks set here are no edits
    HWND outs = GetDlgItem(page, kPrefsIdMidiOutputs), ins = GetDlgItem(page, kPrefsIdMidiInputs);
    for (size_t k = 0; k < g_midi.ports.outs.size(); ++k) {
        SetChecked(outs, static_cast<int>(k), p->midiOutputEnabled[k] != 0);
        SetCell(outs, static_cast<int>(k), 1, OutputThruText(p, k));
    }
    for (size_t i = 0; i < g_midi.ports.ins.size(); ++i) {
        SetChecked(ins, static_cast<int>(i), p->midiInputEnabled[i] != 0);
        SetCell(ins, static_cast<int>(i), 1, InputThruText(p, i));
    }
    // Put back rather than set to true: Open calls this while its lists are still being set up and
    // raises the flag itself afterwards.
    g_midi.ready = wasReady;
}

void BuildList(HWND list, bool outputs, size_t count) {
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | (outputs ? LVS_EX_SUBITEMIMAGES : 0));
    RECT rc{};
    GetClientRect(list, &rc);
    const int width = rc.right - rc.left;
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = width / 2;
    col.pszText = const_cast<char*>("Port");
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    // The second column takes what the halving leaves, so an odd width is filled too: 301 gives
    // 150 and 151.
    col.cx = width - width / 2;
    col.pszText = const_cast<char*>(outputs ? "MIDI Thru From" : "MIDI Thru To");
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&col));
    for (size_t n = 0; n < count; ++n) {
        const std::string name = outputs ? OutName(n) : InName(n);
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        // The row number is also the index into ports, thru and the enable flags, so the rows must
        // stay in port order and unsorted.
        it.iItem = static_cast<int>(n);
        it.pszText = const_cast<char*>(name.c_str());
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
}

void Open(HWND page, PrefsSheetContext* ctx) {
    g_midi = MidiPageState{};
    g_midi.ports = Prefs_GetMidiPortList();
    // Ports past the record's entries are not offered (their flags would have nowhere to go).
    while (g_midi.ports.outs.size() > kMaxPorts) {
        // Each listed port carries a reference. Close releases just the ports still in the list,
        // so one removed here has to be released first.
        g_midi.ports.outs.back()->Release();
        g_midi.ports.outs.pop_back();
    }
    while (g_midi.ports.ins.size() > kMaxPorts) {
        g_midi.ports.ins.back()->Release();
        g_midi.ports.ins.pop_back();
    }
    g_midi.thru.assign(g_midi.ports.outs.size(), GUID{});
    for (size_t k = 0; k < g_midi.ports.outs.size(); ++k) {
        IKWMIDIInPort* source = nullptr;
        // The call can succeed with no source, so both are tested. The returned port is needed
        // just for its identifier and is released at once; when there is none, the entry stays
        // zero.
        if (SUCCEEDED(g_midi.ports.outs[k]->GetThruSource(&source)) && source) {
            source->GetPortID(&g_midi.thru[k]);
            source->Release();
        }
    }
    BuildList(GetDlgItem(page, kPrefsIdMidiOutputs), true, g_midi.ports.outs.size());
    BuildList(GetDlgItem(page, kPrefsIdMidiInputs), false, g_midi.ports.ins.size());
    RefreshLists(page, ctx->working);
    // Raised last. A fresh row in a checkbox list starts with state image 1, which OnCheck would
    // take for the user switching off a port that the working copy has enabled.
    g_midi.ready = true;
}

void Close() {
    Prefs_ReleaseMidiPortList(&g_midi.ports);
    g_midi = MidiPageState{};
}

// Every edit on this page must end here: without midiPortsChanged, Apply neither reconfigures the
// mixer nor writes the links to the ports.
void MarkPortsChanged(HWND page, PrefsSheetContext* ctx) {
    ctx->midiPortsChanged = TRUE;
    PrefsPage_MarkChanged(page);
}

LRESULT OnCheck(HWND page, PrefsSheetContext* ctx, const NMLISTVIEW* n, bool outputs) {
    if (!g_midi.ready || !(n->uChanged & LVIF_STATE)) return 0;
    // Selection and focus moves arrive here too, with no state image. Without this test the
    // subtraction below would turn them into a flag of -1.
    if (!(n->uNewState & LVIS_STATEIMAGEMASK)) return 1;
    const size_t row = static_cast<size_t>(n->iItem);
    AppPrefs* p = ctx->working;
    const size_t count = outputs ? g_midi.ports.outs.size() : g_midi.ports.ins.size();
    if (n->iItem < 0 || row >= count) return 1;
    // The state image sits in bits 12 to 15. Checked is 0x2000, which shifts to 2 and gives 1;
    // clear is 0x1000, which shifts to 1 and gives 0.
    const LONG value = static_cast<LONG>(((n->uNewState & LVIS_STATEIMAGEMASK) >> 12) - 1);
    LONG& flag = outputs ? p->midiOutputEnabled[row] : p->midiInputEnabled[row];
    if (value == flag) return 1;
    flag = value;
    // An output that is switched off loses its link at once, so switching it on again starts from
    // "None".
    if (outputs && !value) g_midi.thru[row] = GUID{};
    if (!outputs && !value) {
        // Every link that pointed at this input goes with it.
        const GUID id = InputId(row);
        for (GUID& t : g_midi.thru)
            if (!std::memcmp(&t, &id, sizeof id)) t = GUID{};
    }
    RefreshLists(page, p);
    MarkPortsChanged(page, ctx);
    return 1;
}

void OnThruMenu(HWND page, PrefsSheetContext* ctx, const NMITEMACTIVATE* n, bool outputs) {
    AppPrefs* p = ctx->working;
    // Only the thru column has a menu; a click beside the rows comes with item -1.
    if (n->iItem < 0 || n->iSubItem != 1) return;
    const size_t row = static_cast<size_t>(n->iItem);
    if (outputs ? row >= g_midi.ports.outs.size() || !p->midiOutputEnabled[row]
                : row >= g_midi.ports.ins.size() || !p->midiInputEnabled[row])
        return;  // a disabled row has no thru to choose
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    if (outputs) {
        const int linked = LinkedInput(row);
        AppendMenuA(menu, MF_STRING | (linked < 0 ? MF_CHECKED : 0u), kMenuNone, "None");
        for (size_t i = 0; i < g_midi.ports.ins.size(); ++i) {
            // Disabled ports are skipped but keep their numbers. With three inputs and the second
            // disabled, the menu offers Device 1 and Device 3 with ids 1280 and 1282, so id minus
            // 1280 is still the row.
            if (!p->midiInputEnabled[i]) continue;
            char text[300];
            std::snprintf(text, sizeof text, "Device &%d  (%s)", static_cast<int>(i + 1), InName(i).c_str());
            AppendMenuA(menu, MF_STRING | (static_cast<int>(i) == linked ? MF_CHECKED : 0u),
                        kMenuFirst + static_cast<UINT>(i), text);
        }
    } else {
        const GUID id = InputId(row);
        for (size_t k = 0; k < g_midi.ports.outs.size(); ++k) {
            if (!p->midiOutputEnabled[k]) continue;
            char text[300];
            std::snprintf(text, sizeof text, "Device &%d  (%s)", static_cast<int>(k + 1), OutName(k).c_str());
            const bool linked = !std::memcmp(&g_midi.thru[k], &id, sizeof id);
            AppendMenuA(menu, MF_STRING | (linked ? MF_CHECKED : 0u), kMenuFirst + static_cast<UINT>(k), text);
        }
    }
    // The click position is relative to the list, while the menu is placed in screen coordinates.
    POINT pt = n->ptAction;
    ClientToScreen(n->hdr.hwndFrom, &pt);
    const UINT chosen = Prefs_TrackMidiMenu(menu, pt, page);
    DestroyMenu(menu);
    if (!chosen) return;
    bool changedLinks = false;
    if (outputs) {
        GUID next{};
        if (chosen != kMenuNone) next = InputId(chosen - kMenuFirst);
        // Picking the item that is already checked leaves the entry as it was and does not count
        // as an edit.
        changedLinks = std::memcmp(&next, &g_midi.thru[row], sizeof next) != 0;
        g_midi.thru[row] = next;
    } else {
        // The input's menu has no "None" item, so the id is that of an output row. Each pick
        // toggles one output. An output fed by another input is taken over, because its entry
        // holds a single identifier.
        const size_t k = chosen - kMenuFirst;
        const GUID id = InputId(row);
        if (!std::memcmp(&g_midi.thru[k], &id, sizeof id))
            g_midi.thru[k] = GUID{};  // a checked output: the link goes
        else
            g_midi.thru[k] = id;
        changedLinks = true;
    }
    if (!changedLinks) return;
    RefreshLists(page, p);
    MarkPortsChanged(page, ctx);
}

// The defaults are all ports off and no links. Only the working copy and thru change here; the
// driver's links stay until Apply.
void RestoreDefaults(HWND page, PrefsSheetContext* ctx) {
    std::memset(ctx->working->midiOutputEnabled, 0, sizeof ctx->working->midiOutputEnabled);
    std::memset(ctx->working->midiInputEnabled, 0, sizeof ctx->working->midiInputEnabled);
    for (GUID& t : g_midi.thru) t = GUID{};
    RefreshLists(page, ctx->working);
    MarkPortsChanged(page, ctx);
}

void Apply(HWND page, PrefsSheetContext* ctx) {
    PrefsPage_Apply(ctx);
    if (ctx->midiPortsChanged) {
        const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
        // Skipped when midiMixerDone says this was already done; the flag is cleared below, so it
        // counts for one apply. With a changed buffer the arguments are false and 0x1003; with
        // neither device nor buffer changed they are true and 3.
        if (hooks->reconfigureMixer && !ctx->midiMixerDone)
            hooks->reconfigureMixer(!ctx->deviceChanged && !ctx->bufferChanged,
                                    (ctx->bufferChanged ? 0x1000u : 0u) | 3u);
        // All listed outputs are written, not just the edited ones. A disabled or unlinked output
        // gets a null source, which removes a link the driver still had.
        for (size_t k = 0; k < g_midi.ports.outs.size(); ++k) {
            const int i = ctx->working->midiOutputEnabled[k] ? LinkedInput(k) : -1;
            g_midi.ports.outs[k]->SetThruSource(i < 0 ? nullptr : g_midi.ports.ins[static_cast<size_t>(i)]);
        }
        SyncPage_CheckSyncPortsOf(ctx->live);  // a sync port may have been disabled
    }
    ctx->midiPortsChanged = FALSE;
    ctx->bufferChanged = FALSE;
    ctx->midiMixerDone = FALSE;
    RefreshLists(page, ctx->working);
}

}  // namespace prefs_midi

// A replaceable function pointer. TPM_RETURNCMD makes the chosen id the return value instead of
// sending it to the page as WM_COMMAND; zero means the menu was dismissed.
UINT (*Prefs_TrackMidiMenu)(HMENU menu, POINT screen, HWND owner) = [](HMENU menu, POINT screen, HWND owner) {
    return static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner, nullptr));
};

INT_PTR CALLBACK Prefs_MidiPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            prefs_midi::Open(page, PrefsPage_Init(page, lParam));
            return TRUE;
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && LOWORD(wParam) == kPrefsIdDefaults && HIWORD(wParam) == BN_CLICKED)
                prefs_midi::RestoreDefaults(page, ctx);
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            const bool outputs = hdr->idFrom == static_cast<UINT_PTR>(kPrefsIdMidiOutputs);
            if (outputs || hdr->idFrom == static_cast<UINT_PTR>(kPrefsIdMidiInputs)) {
                LRESULT result = 0;
                if (hdr->code == LVN_ITEMCHANGED)
                    result = prefs_midi::OnCheck(page, ctx, reinterpret_cast<const NMLISTVIEW*>(lParam), outputs);
                else if (hdr->code == NM_RCLICK)
                    prefs_midi::OnThruMenu(page, ctx, reinterpret_cast<const NMITEMACTIVATE*>(lParam), outputs);
                // A dialog procedure's own return value only says that the message was handled;
                // the answer to the notification goes through DWLP_MSGRESULT.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
                return TRUE;
            }
            if (hdr->code == PSN_APPLY) {
                prefs_midi::Apply(page, ctx);
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            if (hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
                // Zero lets the page be left or shown.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            if (PrefsPage_Context(page)) prefs_midi::Close();
            return FALSE;
        default:
            return FALSE;
    }
}
