// The project properties sheet: its two pages (Summary, Audio) built from in-memory dialog
// templates, filled from the sheet's private state and read back into it on apply, with the
// typed sample rate and LFE cut-off clamped as they are left. Only the apply operation the
// caller hands in touches a project or the new-project record. UI thread; one sheet at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/project/document/current.h"
#include "app/project/document/projprops.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwstring.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/prsht.h"

namespace {

// Control ids of the two pages.
constexpr int IDC_MAKEDEFAULT = 1000, IDC_LFEON = 1001;
constexpr int IDC_TITLE = 1100, IDC_ARTIST = 1101, IDC_ENGINEER = 1102, IDC_COPYRIGHT = 1103, IDC_COMMENTS = 1104;
constexpr int IDC_FOLDER = 1093, IDC_FREESPACE = 1154, IDC_BROWSE = 1055;
constexpr int IDC_CHANNELS = 1112, IDC_BUSCOUNT = 1115, IDC_RATE = 1109, IDC_DEPTH = 1110, IDC_STRETCH = 1111;
constexpr int IDC_CUTOFF = 1117, IDC_LFEQUALITY = 1078;

// The system window classes are named by their dialog-template ordinals instead of by strings:
// button, edit, static and combo box.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82),
             kCombo = MAKEINTRESOURCEA(0x85);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kField = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kList = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
// Unlike kList, this style has an edit field, so its combo boxes also report typing and are parsed
// when the focus leaves them.
constexpr DWORD kTyped = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// Without WS_VISIBLE the control still exists, so its value makes the round trip through FillAudio
// and ReadAudio unchanged.
constexpr DWORD kHidden = WS_CHILD;  // filled and read, not shown

constexpr char kMakeDefaultText[] = "Start all new projects with these settings";

// The order of the entries is the tab order, and the positions are dialog units within the 252 by
// 200 page. In the comments box ES_WANTRETURN makes Enter start a new line instead of pressing the
// sheet's default button.
const tKWDLGITEMDESC kSummaryItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 50, 8, 0xFFFF, kStatic, "Title:"},
    {kField, 0, 60, 7, 185, 12, IDC_TITLE, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 25, 50, 8, 0xFFFF, kStatic, "Artist:"},
    {kField, 0, 60, 23, 185, 12, IDC_ARTIST, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 41, 50, 8, 0xFFFF, kStatic, "Engineer:"},
    {kField, 0, 60, 39, 185, 12, IDC_ENGINEER, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 57, 50, 8, 0xFFFF, kStatic, "Copyright:"},
    {kField, 0, 60, 55, 185, 12, IDC_COPYRIGHT, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 73, 50, 8, 0xFFFF, kStatic, "Comments:"},
    {kField | ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, 0, 60, 71, 185, 100, IDC_COMMENTS, kEdit, nullptr},
    {kCheck, 0, 7, 180, 238, 10, IDC_MAKEDEFAULT, kButton, kMakeDefaultText},
};

// Each label stands directly before its control. Labels carry the id 0xFFFF because the code does
// not address them, while the free-space line has an id of its own so that ShowFreeSpace can set
// its text.
const tKWDLGITEMDESC kAudioItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 90, 8, 0xFFFF, kStatic, "Master bus mode:"},
    {kList, 0, 100, 7, 145, 60, IDC_CHANNELS, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 27, 90, 8, 0xFFFF, kStatic, "Number of buses:"},
    {kField | ES_NUMBER, 0, 100, 25, 40, 12, IDC_BUSCOUNT, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 45, 90, 8, 0xFFFF, kStatic, "Sample rate (Hz):"},
    {kTyped, 0, 100, 43, 145, 100, IDC_RATE, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 63, 90, 8, 0xFFFF, kStatic, "Bit depth:"},
    {kList, 0, 100, 61, 145, 60, IDC_DEPTH, kCombo, nullptr},
    {kHidden | SS_LEFT, 0, 7, 81, 90, 8, 0xFFFF, kStatic, "Stretch quality:"},
    {kHidden | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 100, 79, 145, 60, IDC_STRETCH, kCombo, nullptr},
    {kCheck, 0, 7, 99, 238, 10, IDC_LFEON, kButton, "Enable low-pass filter on LFE"},
    {kChild | SS_LEFT, 0, 17, 117, 83, 8, 0xFFFF, kStatic, "Cut-off frequency (Hz):"},
    {kTyped, 0, 100, 115, 145, 100, IDC_CUTOFF, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 17, 135, 83, 8, 0xFFFF, kStatic, "Filter quality:"},
    {kList, 0, 100, 133, 145, 60, IDC_LFEQUALITY, kCombo, nullptr},
    {kHidden | SS_LEFT, 0, 7, 153, 90, 8, 0xFFFF, kStatic, "Record folder:"},
    {kHidden | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 163, 185, 12, IDC_FOLDER, kEdit, nullptr},
    {kHidden | WS_TABSTOP, 0, 195, 162, 50, 14, IDC_BROWSE, kButton, "Browse..."},
    {kHidden | SS_LEFT, 0, 7, 178, 238, 8, IDC_FREESPACE, kStatic, nullptr},
    {kCheck, 0, 7, 190, 238, 10, IDC_MAKEDEFAULT, kButton, kMakeDefaultText},
};

// Lives on the stack of ProjProps_ShowSheet for as long as the sheet is up. The pages share it
// through g_ctx.
struct SheetContext {
    ProjPropsState state;
    ProjPropsApplyFn apply = nullptr;
    void* target = nullptr;
    bool filling = false;     // controls are being set by the page itself
    bool pageEdited[2] = {};  // edits not yet applied, per page
    // The working copy of the device format. The audio page's controls change this, and ReadAudio
    // writes it into the edited mixer block on apply.
    ProjMixerFormat format{};
};

bool g_open = false;
// Null except while the property sheet runs; PageProc checks it before handling commands and
// notifications.
SheetContext* g_ctx = nullptr;

// Setting a control's text sends the same change notifications as typing does, and the filling
// flag keeps those from counting as edits. PSM_CHANGED makes the sheet enable its Apply button.
void MarkChanged(HWND page, int which) {
    if (!g_ctx || g_ctx->filling) return;
    g_ctx->pageEdited[which] = true;
    g_ctx->state.changed = TRUE;
    SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// Parsing stops at the first character that is not part of the number, so "100 (Custom)" gives
// 100. An empty box gives 0, and a number too large for the type saturates, which leaves the range
// check to the callers' clamps.
LONGLONG TypedNumber(HWND page, int id) {
    char text[64] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return std::strtoll(text, nullptr, 10);
}

// The value travels as item data, so the code never has to parse the label. A negative index means
// that the entry was not added, and there is then nothing to attach the value to.
void AddEntry(HWND page, int id, const char* text, LPARAM data) {
    LRESULT i = SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (i >= 0) SendDlgItemMessageA(page, id, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

// Selects the entry carrying the value; the first when none does.
void SelectData(HWND page, int id, LPARAM value) {
    LRESULT n = SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        if (SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == value) {
            SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    }
    SendDlgItemMessageA(page, id, CB_SETCURSEL, 0, 0);
}

// The fallback covers a box with no selected entry; callers mostly pass the current value, so that
// reading such a box changes nothing.
LPARAM SelectedData(HWND page, int id, LPARAM fallback) {
    LRESULT i = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
    if (i == CB_ERR) return fallback;
    return SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
}

// ---- Summary page -------------------------------------------------------------------------

struct SummaryField {
    int id;
    DWORD key;
    // The limit counts characters. The buffer in ReadSummary must have room for the largest one
    // and its terminator.
    UINT limit;
};
constexpr SummaryField kSummaryFields[] = {{IDC_TITLE, KWSUM_INAM, 260},
                                           {IDC_ARTIST, KWSUM_IART, 260},
                                           {IDC_ENGINEER, KWSUM_IENG, 260},
                                           {IDC_COPYRIGHT, KWSUM_ICOP, 260},
                                           {IDC_COMMENTS, KWSUM_ICMT, 1024}};

// The filling flag is up during the whole loop, since SetDlgItemTextA raises EN_CHANGE and would
// otherwise mark a freshly opened page as edited.
void FillSummary(HWND page) {
    g_ctx->filling = true;
    for (const SummaryField& f : kSummaryFields) {
        SendDlgItemMessageA(page, f.id, EM_LIMITTEXT, f.limit, 0);
        const char* text = ProjSummary_Get(g_ctx->state.summary, f.key);
        SetDlgItemTextA(page, f.id, text ? text : "");
    }
    g_ctx->filling = false;
}

// A box the user emptied keeps its item with an empty text when the summary had one; the item is
// not removed.
void ReadSummary(HWND page) {
    for (const SummaryField& f : kSummaryFields) {
        // Holds 1024 characters and the terminator, matching the comments limit in kSummaryFields.
        // Raising that limit means raising this size too.
        char text[1025] = {};
        GetDlgItemTextA(page, f.id, text, sizeof text);
        // An empty box adds no item the summary did not have.
        if (text[0] || ProjSummary_Get(g_ctx->state.summary, f.key))
            ProjSummary_Set(&g_ctx->state.summary, f.key, text);
    }
}

// ---- Audio page ---------------------------------------------------------------------------

void FillRates(HWND page) {
    const DWORD rate = g_ctx->format.sampleRate;
    // The list is rebuilt from nothing, so a custom rate from an earlier entry disappears once
    // another rate replaces it.
    SendDlgItemMessageA(page, IDC_RATE, CB_RESETCONTENT, 0, 0);
    // No engine reports a device rate here; the project's rate stands for it.
    for (DWORD r : ProjProps_BuildSampleRateList(rate, rate)) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(r));
        AddEntry(page, IDC_RATE, text, static_cast<LPARAM>(r));
    }
    // The list contains this rate whatever its value, so the selection does not fall back to the
    // first entry.
    SelectData(page, IDC_RATE, static_cast<LPARAM>(rate));
}

void FillCutoffs(HWND page) {
    SendDlgItemMessageA(page, IDC_CUTOFF, CB_RESETCONTENT, 0, 0);
    // The plain frequency is the item data, which lets a label such as "100 (Custom)" differ from
    // the value stored for it.
    for (const auto& [hz, text] : ProjProps_BuildCutoffList(g_ctx->state.lfeCutoffHz))
        AddEntry(page, IDC_CUTOFF, text.c_str(), hz);
    SelectData(page, IDC_CUTOFF, g_ctx->state.lfeCutoffHz);
}

// The LFE switch applies to surround alone (channel mode 2), and the cut-off and quality need the
// switch on as well. Disabled controls keep their values and are still read on apply, so going to
// stereo and back loses nothing.
void UpdateLfeEnabling(HWND page) {
    const bool surround = SelectedData(page, IDC_CHANNELS, 1) == 2;
    EnableWindow(GetDlgItem(page, IDC_LFEON), surround);
    const bool on = surround && IsDlgButtonChecked(page, IDC_LFEON) == BST_CHECKED;
    EnableWindow(GetDlgItem(page, IDC_CUTOFF), on);
    EnableWindow(GetDlgItem(page, IDC_LFEQUALITY), on);
}

void ShowFreeSpace(HWND page) {
    char folder[KW_NAME_MAX] = {};
    GetDlgItemTextA(page, IDC_FOLDER, folder, sizeof folder);
    ULARGE_INTEGER free{};
    char text[64] = "";
    // The figure is the space available to the calling user, which a quota can make smaller than
    // the disk's free space. An empty folder or a failed query leaves the text blank. For 5242880
    // bytes it reads "5.0 MB free".
    if (folder[0] && GetDiskFreeSpaceExA(folder, &free, nullptr, nullptr))
        std::snprintf(text, sizeof text, "%.1f MB free", static_cast<double>(free.QuadPart) / (1024.0 * 1024.0));
    SetDlgItemTextA(page, IDC_FREESPACE, text);
}

// The item data added here are the values that get stored, so they must match what the project
// uses: 1 and 2 for the channel mode, 0 to 2 for the qualities.
void FillAudio(HWND page) {
    ProjPropsState& s = g_ctx->state;
    g_ctx->filling = true;
    AddEntry(page, IDC_CHANNELS, "Stereo", 1);
    AddEntry(page, IDC_CHANNELS, "5.1 Surround", 2);
    SelectData(page, IDC_CHANNELS, g_ctx->format.channelMode);
    SetDlgItemInt(page, IDC_BUSCOUNT, static_cast<UINT>(g_ctx->format.busCount), FALSE);
    FillRates(page);
    for (int depth : {8, 16, 24}) {
        char text[8];
        std::snprintf(text, sizeof text, "%d", depth);
        AddEntry(page, IDC_DEPTH, text, depth);
    }
    SelectData(page, IDC_DEPTH, g_ctx->format.bitDepth);
    AddEntry(page, IDC_STRETCH, "Preview", 0);
    AddEntry(page, IDC_STRETCH, "Good", 1);
    AddEntry(page, IDC_STRETCH, "Best", 2);
    SelectData(page, IDC_STRETCH, s.stretchQuality);
    CheckDlgButton(page, IDC_LFEON, s.lfeLowPass ? BST_CHECKED : BST_UNCHECKED);
    FillCutoffs(page);
    AddEntry(page, IDC_LFEQUALITY, "Low", 0);
    AddEntry(page, IDC_LFEQUALITY, "Medium", 1);
    AddEntry(page, IDC_LFEQUALITY, "High", 2);
    SelectData(page, IDC_LFEQUALITY, s.lfeQuality);
    SetDlgItemTextA(page, IDC_FOLDER, s.recordFolder);
    ShowFreeSpace(page);
    // Must follow the filling of the channel list and the LFE switch, because it reads both
    // controls.
    UpdateLfeEnabling(page);
    g_ctx->filling = false;
}

// The typed rate or cut-off, clamped; a new value is stored, listed and read back.
void TakeTypedRate(HWND page) {
    // Typing 500000 gives 384000: the list is rebuilt with that rate at its end and the entry is
    // selected, so the user sees the value that will be used.
    const DWORD rate = ProjProps_ClampSampleRate(TypedNumber(page, IDC_RATE));
    // Leaving the box without a new rate ends here, so moving the focus through the page does not
    // mark it as edited.
    if (rate == g_ctx->format.sampleRate) return;
    g_ctx->format.sampleRate = rate;
    FillRates(page);
    g_ctx->format.sampleRate = static_cast<DWORD>(SelectedData(page, IDC_RATE, rate));
    MarkChanged(page, 1);
}

void TakeTypedCutoff(HWND page) {
    // Works as for the rate: typing 10 gives 20, which is listed and selected as "20 (Custom)".
    const LONG hz = ProjProps_ClampCutoff(TypedNumber(page, IDC_CUTOFF));
    if (hz == g_ctx->state.lfeCutoffHz) return;
    g_ctx->state.lfeCutoffHz = hz;
    FillCutoffs(page);
    g_ctx->state.lfeCutoffHz = static_cast<LONG>(SelectedData(page, IDC_CUTOFF, hz));
    MarkChanged(page, 1);
}

// Collects the controls into the edited state, and the caller's apply operation then compares or
// copies that state.
void ReadAudio(HWND page) {
    ProjPropsState& s = g_ctx->state;
    // An apply can arrive while the focus is still in one of the typed boxes, for example through
    // the Enter key, before its focus-loss handling has run. Taking both values first makes sure
    // that such an entry is not missed.
    TakeTypedRate(page);
    TakeTypedCutoff(page);
    ProjMixerFormat& f = g_ctx->format;
    f.channelMode = static_cast<LONG>(SelectedData(page, IDC_CHANNELS, f.channelMode));
    const LONGLONG buses = TypedNumber(page, IDC_BUSCOUNT);
    // Limits the count to 0 to PROJMIXER_MAX_BUSCOUNT, so 40 becomes 26. The clamp works on the
    // wide number, before the cast to LONG.
    f.busCount = static_cast<LONG>(buses < 0 ? 0 : (buses > PROJMIXER_MAX_BUSCOUNT ? PROJMIXER_MAX_BUSCOUNT : buses));
    if (f.busCount != buses) {  // show the clamped value without counting it as an edit
        g_ctx->filling = true;
        SetDlgItemInt(page, IDC_BUSCOUNT, static_cast<UINT>(f.busCount), FALSE);
        g_ctx->filling = false;
    }
    f.bitDepth = static_cast<LONG>(SelectedData(page, IDC_DEPTH, f.bitDepth));
    // Has to come after the rate, channel mode, bus count and bit depth are all in the format, as
    // it writes them into the mixer block together.
    ProjMixer_SetFormat(s.mixerEdited, f);
    // Keeps the position format's rate equal to the mixer's.
    s.posFormat.sampleRate = f.sampleRate;
    s.stretchQuality = static_cast<LONG>(SelectedData(page, IDC_STRETCH, s.stretchQuality));
    s.lfeLowPass = IsDlgButtonChecked(page, IDC_LFEON) == BST_CHECKED;
    s.lfeQuality = static_cast<LONG>(SelectedData(page, IDC_LFEQUALITY, s.lfeQuality));
    GetDlgItemTextA(page, IDC_FOLDER, s.recordFolder, sizeof s.recordFolder);
}

void BrowseFolder(HWND page) {
    char name[MAX_PATH] = {};
    BROWSEINFOA bi{};
    bi.hwndOwner = page;
    bi.pszDisplayName = name;
    bi.lpszTitle = "Select the folder for recorded files";
    // Limits the choice to file-system folders, which are the ones that have a path to put into
    // the box.
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);
    if (!chosen) return;
    char path[MAX_PATH] = {};
    if (SHGetPathFromIDListA(chosen, path)) {
        // The text change raises EN_CHANGE, which marks the page as edited, so no separate mark is
        // needed here.
        SetDlgItemTextA(page, IDC_FOLDER, path);
        ShowFreeSpace(page);
    }
    // The shell allocates the chosen item list and the caller has to free it, also when no path
    // could be taken from it.
    ILFree(chosen);
}

// ---- Both pages ---------------------------------------------------------------------------

LRESULT OnNotify(HWND page, int which, const PSHNOTIFY* n) {
    switch (n->hdr.code) {
        case PSN_SETACTIVE:
            // Both pages have their own copy of this box, so the page being shown takes its tick
            // from the shared state.
            CheckDlgButton(page, IDC_MAKEDEFAULT, g_ctx->state.makeDefault ? BST_CHECKED : BST_UNCHECKED);
            return 0;
        case PSN_KILLACTIVE:
            // FALSE lets the user leave the page; typed values are clamped rather than refused.
            return FALSE;
        // The sheet sends this to each page that has been created. A page the user never opened
        // gets none, so its applied flag stays clear and its settings are left alone.
        case PSN_APPLY: {
            ProjPropsState& s = g_ctx->state;
            if (which == 0) {
                ReadSummary(page);
                s.summaryApplied = TRUE;
            } else {
                ReadAudio(page);
                s.audioApplied = TRUE;
            }
            // The other page's apply may have cleared the sheet's mark; this page's own
            // unapplied edits still count.
            if (g_ctx->pageEdited[which]) s.changed = TRUE;
            g_ctx->pageEdited[which] = false;
            if (g_ctx->apply) g_ctx->apply(&s, g_ctx->target);
            return PSNRET_NOERROR;
        }
        case PSN_RESET:
            // Cancelling drops the unapplied edits along with the state. What an earlier Apply
            // stored stays stored.
            g_ctx->state.changed = FALSE;
            g_ctx->state.makeDefault = FALSE;  // a cancelled sheet saves no defaults
            return 0;
        default:
            return 0;
    }
}

void OnCommand(HWND page, int which, int id, int code) {
    // Handled before the pages are told apart because both have the box. It does not count as an
    // edit: the tick is looked at once the sheet has closed.
    if (id == IDC_MAKEDEFAULT && code == BN_CLICKED) {
        g_ctx->state.makeDefault = IsDlgButtonChecked(page, IDC_MAKEDEFAULT) == BST_CHECKED;
        return;
    }
    if (which == 0) {
        if (code == EN_CHANGE) MarkChanged(page, 0);
        return;
    }
    switch (id) {
        case IDC_RATE:
            if (code == CBN_KILLFOCUS) TakeTypedRate(page);
            // The selection is read from the item data because the edit field does not show the
            // new entry yet when this notification arrives.
            if (code == CBN_SELCHANGE) {
                g_ctx->format.sampleRate = static_cast<DWORD>(SelectedData(page, IDC_RATE, g_ctx->format.sampleRate));
                MarkChanged(page, 1);
            }
            // Typing marks the page but parses nothing. Clamping on each key would turn the first
            // "4" of 48000 into 2000 while the user is still typing.
            if (code == CBN_EDITCHANGE) MarkChanged(page, 1);
            break;
        case IDC_CUTOFF:
            if (code == CBN_KILLFOCUS) TakeTypedCutoff(page);
            if (code == CBN_SELCHANGE) {
                // The chosen value is stored at once, so the focus-loss handling that follows
                // finds no difference.
                g_ctx->state.lfeCutoffHz = static_cast<LONG>(SelectedData(page, IDC_CUTOFF, g_ctx->state.lfeCutoffHz));
                MarkChanged(page, 1);
            }
            if (code == CBN_EDITCHANGE) MarkChanged(page, 1);
            break;
        case IDC_CHANNELS:
        case IDC_DEPTH:
        case IDC_STRETCH:
        case IDC_LFEQUALITY:
            if (code == CBN_SELCHANGE) {
                // The channel mode is the one list here that decides whether the LFE controls can
                // be used.
                if (id == IDC_CHANNELS) UpdateLfeEnabling(page);
                MarkChanged(page, 1);
            }
            break;
        case IDC_LFEON:
            if (code == BN_CLICKED) {
                UpdateLfeEnabling(page);
                MarkChanged(page, 1);
            }
            break;
        case IDC_BUSCOUNT:
        case IDC_FOLDER:
            if (code == EN_CHANGE) {
                // FillAudio shows the free space itself once the folder is set, so the disk is not
                // queried a second time during filling.
                if (id == IDC_FOLDER && !g_ctx->filling) ShowFreeSpace(page);
                MarkChanged(page, 1);
            }
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED) BrowseFolder(page);
            break;
        default:
            break;
    }
}

// One procedure serves both pages. The page index arrives in the sheet page's lParam with
// WM_INITDIALOG and is kept in DWLP_USER, from where the later messages read it.
INT_PTR PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            const int which = static_cast<int>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
            SetWindowLongPtrA(page, DWLP_USER, which);
            if (which == 0)
                FillSummary(page);
            else
                FillAudio(page);
            return TRUE;
        }
        case WM_COMMAND:
            if (g_ctx)
                OnCommand(page, static_cast<int>(GetWindowLongPtrA(page, DWLP_USER)), LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            if (!g_ctx) return FALSE;
            const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
            const int which = static_cast<int>(GetWindowLongPtrA(page, DWLP_USER));
            // A dialog procedure's return value just says that the message was handled; the sheet
            // reads the real answer, such as PSNRET_NOERROR, from DWLP_MSGRESULT.
            SetWindowLongPtrA(page, DWLP_MSGRESULT, OnNotify(page, which, n));
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The caller keeps the locked pointer, not the handle, so the handle is looked up first. The block
// has to be unlocked before it is freed. Null is accepted, which lets the failure path pass both
// templates without knowing which one is missing.
void FreeTemplate(void* t) {
    if (!t) return;
    HGLOBAL h = GlobalHandle(t);
    GlobalUnlock(h);
    GlobalFree(h);
}

// These four adapters give the sheet one signature for both kinds of target. The casts are
// unchecked, so an init and an apply function must be handed over as a pair, together with a
// target of their type.
void InitProject(ProjPropsState* s, void* target) {
    ProjProps_InitFromProject(s, static_cast<tKWPROJECT*>(target));
}
HRESULT ApplyProject(ProjPropsState* s, void* target) {
    return ProjProps_ApplyToProject(s, static_cast<tKWPROJECT*>(target));
}
void InitNew(ProjPropsState* s, void* target) {
    ProjProps_InitFromNewDefaults(s, static_cast<tKWNEWPROJECTSETTINGS*>(target));
}
HRESULT ApplyNew(ProjPropsState* s, void* target) {
    return ProjProps_ApplyToNewDefaults(s, static_cast<tKWNEWPROJECTSETTINGS*>(target));
}

}  // namespace

// The values follow the field order of ProjMixerFormat, and the channel mode is the block's mixer
// type.
ProjMixerFormat ProjMixer_GetFormat(const _tmixerprops& m) {
    return {static_cast<DWORD>(m.sampleRate), m.bitDepth, m.mixerType, m.busCount};
}

// The channel count is derived from the mode, 6 for surround and otherwise 2, so the two cannot
// disagree after this call.
void ProjMixer_SetFormat(_tmixerprops& m, const ProjMixerFormat& f) {
    m.sampleRate = static_cast<LONG>(f.sampleRate);
    m.bitDepth = f.bitDepth;
    m.mixerType = f.channelMode;
    m.channelCount = f.channelMode == KWMIXER_SURROUND ? 6 : 2;
    // Buses beyond the old count start routed to the master.
    for (LONG i = m.busCount < 0 ? 0 : m.busCount; i < f.busCount && i < KWMIXER_BUS_WORDS; ++i)
        m.busRouting[i] = KWMIXER_TO_MASTER;
    // Set after the loop, which starts from the old count: going from 2 to 4 buses routes indices
    // 2 and 3 to the master and leaves the routing of 0 and 1 as it was.
    m.busCount = f.busCount;
}

BOOL ProjProps_IsSheetOpen() {
    return g_open;
}

INT_PTR ProjProps_ShowSheet(HWND owner, UINT startPage, ProjPropsInitFn init, ProjPropsApplyFn apply,
                            ProjPropsSaveFn saveDefaults, void* target) {
    // The sheet runs its own message loop, so a command could ask for a second one while the first
    // is open; that request ends here with 0.
    if (g_open || !init) return 0;
    SheetContext ctx;
    // Must come first: the caption, the format and the choice of an undo transaction below are all
    // taken from the filled state.
    init(&ctx.state, target);
    ctx.apply = apply;
    ctx.target = target;
    ctx.format = ProjMixer_GetFormat(ctx.state.mixerEdited);
    // A block that names no rate yet runs at the position format's rate.
    if (!ctx.format.sampleRate) ctx.format.sampleRate = ctx.state.posFormat.sampleRate;
    // The last resort when neither the mixer block nor the position format names a rate, so that
    // the rate list has a real value to select.
    if (!ctx.format.sampleRate) ctx.format.sampleRate = 44100;

    const tKWDLGDESC pageDesc[2] = {
        {WS_CHILD | WS_CAPTION | DS_SETFONT, 0, static_cast<WORD>(std::size(kSummaryItems)), 0, 0, 252, 200, 0, 0,
         "Summary", 8, nullptr},
        {WS_CHILD | WS_CAPTION | DS_SETFONT, 0, static_cast<WORD>(std::size(kAudioItems)), 0, 0, 252, 200, 0, 0,
         "Audio", 8, nullptr},
    };
    // The templates are used in place by the sheet, which creates a page when it is first shown,
    // so they must live until PropertySheetA has returned.
    DLGTEMPLATE* templates[2] = {KwCreateDialogTemplate(nullptr, &pageDesc[0], kSummaryItems),
                                 KwCreateDialogTemplate(nullptr, &pageDesc[1], kAudioItems)};
    if (!templates[0] || !templates[1]) {
        FreeTemplate(templates[0]);
        FreeTemplate(templates[1]);
        // The same value PropertySheetA gives on failure, so the caller sees one kind of error.
        return -1;
    }
    PROPSHEETPAGEA pages[2]{};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof pages[i];
        // With this flag pResource points to a template in memory instead of naming a resource in
        // the program.
        pages[i].dwFlags = PSP_DLGINDIRECT;
        pages[i].pResource = templates[i];
        pages[i].pfnDlgProc = PageProc;
        pages[i].lParam = i;
    }
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOCONTEXTHELP;
    header.hwndParent = owner;
    header.pszCaption = ctx.state.title;
    header.nPages = 2;
    header.nStartPage = startPage > 1 ? 1 : startPage;
    header.ppsp = pages;

    tKWPROJECT* project = ctx.state.project;
    // A transaction is opened just for the current project. When it could not be opened, the sheet
    // still runs, and ProjProps_EndSheet is skipped below so that no transaction is closed that
    // this sheet did not open.
    const bool transaction =
        project && project == Project_GetCurrent() && SUCCEEDED(ProjProps_BeginSheet(&ctx.state, project));
    g_open = true;
    g_ctx = &ctx;
    const INT_PTR result = PropertySheetA(&header);
    // Cleared before the context on this stack frame goes away, so a late message to a page cannot
    // reach it.
    g_ctx = nullptr;
    g_open = false;
    if (transaction) ProjProps_EndSheet(&ctx.state);
    // Runs after the sheet has closed, so the defaults come from the final state. Cancelling has
    // cleared the tick by then.
    if (ctx.state.makeDefault && saveDefaults) saveDefaults(&ctx.state);
    ctx.state.summary.clear();
    FreeTemplate(templates[0]);
    FreeTemplate(templates[1]);
    return result;
}

// The start page is the caller's choice here, while the new-project sheet opens on the Summary
// page.
INT_PTR ProjProps_ShowProjectSheet(HWND owner, UINT startPage, tKWPROJECT* project) {
    if (!project) return 0;
    return ProjProps_ShowSheet(owner, startPage, InitProject, ApplyProject, ProjProps_SaveAsDefaults, project);
}

INT_PTR ProjProps_ShowNewProjectSheet(HWND owner, tKWNEWPROJECTSETTINGS* settings) {
    if (!settings) return 0;
    return ProjProps_ShowSheet(owner, 0, InitNew, ApplyNew, ProjProps_SaveAsDefaults, settings);
}
