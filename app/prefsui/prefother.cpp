// The Other page: the colour of each envelope kind (its default, or red, green and blue chosen
// on three trackbars with a swatch) and the media explorer's multiple preview with its three
// counts.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/trackbar.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_other {

// Indexed by kind, in step with envelopeColors and otherUseDefault, so the names cannot be
// reordered alone. There are twenty; a larger kPrefsEnvelopeKinds without more names would leave
// null entries for the combo box.
const char* const kKindNames[kPrefsEnvelopeKinds] = {
    "Volume",         "Pan",            "Assignable FX Vol 1", "Assignable FX Vol 2", "Assignable FX Vol 3",
    "Assignable FX Vol 4", "Aux Vol 1", "Aux Vol 2",           "Aux Vol 3",           "Aux Vol 4",
    "FX Parameter 1", "FX Parameter 2", "FX Parameter 3",      "FX Parameter 4",      "FX Parameter 5",
    "FX Parameter 6", "FX Parameter 7", "FX Parameter 8",      "FX Parameter 9",      "FX Parameter 10",
};

// This array and the next two run in step: index 0 is red, 1 green and 2 blue, for the bar, its
// number and its caption.
const int kBars[3] = {kPrefsIdRed, kPrefsIdGreen, kPrefsIdBlue};
const int kBarValues[3] = {3671, 3672, 3673};
const int kBarCaptions[3] = {3665, 3666, 3667};
// Enabled and disabled as one group by the multiple preview check box. The three spinners of
// kCounts are among them.
const int kExplorerControls[] = {1678, 1681, 1682, 1679, 1641, 1158, 1680, 1642, 1159};

// The explorer's three counts: edit, spinner, field.
struct CountField {
    int edit, spinner;
    // A pointer to member, so that one table row reaches the same count in the working copy and in
    // the defaults.
    LONG AppPrefs::*field;
};
const CountField kCounts[] = {
    {kPrefsIdLoopRepeats, 1159, &AppPrefs::explorerLoopRepeats},
    {kPrefsIdOneShotSeconds, 1682, &AppPrefs::explorerOneShotSeconds},
    {kPrefsIdBeatmappedMeasures, 1158, &AppPrefs::explorerBeatmappedMeasures},
};

// The brush last handed to the swatch. Windows goes on using it after the message returns, so it
// is kept until the next one replaces it or the page is destroyed.
HBRUSH g_swatch = nullptr;

LONG ClampCount(LONG v) {
    return v < 1 ? 1 : v > 999 ? 999 : v;
}

// Setting an edit's text sends EN_CHANGE before the call returns, so raising the flag around the
// call is enough to mark it as the page's own. The flag is not counted: an inner Quiet(false) also
// ends an outer quiet stretch.
void Quiet(PrefsSheetContext* ctx, bool on) {
    ctx->initialising = on ? TRUE : FALSE;
}

COLORREF ShownColour(const PrefsSheetContext* ctx, int kind) {
    return ctx->otherUseDefault[kind] ? Prefs_GetDefaults()->envelopeColors[kind] : ctx->working->envelopeColors[kind];
}

// Shows the current kind from otherUseDefault and the working copy. Called whenever the kind or
// its default/custom choice changes, and by ShowAll.
void ShowKind(HWND page, PrefsSheetContext* ctx) {
    const int kind = ctx->otherKind;
    const BOOL useDefault = ctx->otherUseDefault[kind];
    CheckRadioButton(page, kPrefsIdColourDefault, kPrefsIdColourCustom,
                     useDefault ? kPrefsIdColourDefault : kPrefsIdColourCustom);
    const COLORREF c = ShownColour(ctx, kind);
    const int parts[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    for (int i = 0; i < 3; ++i) {
        SendDlgItemMessageA(page, kBars[i], KWCM_SETPOS, TRUE, parts[i]);
        char text[8];
        std::snprintf(text, sizeof text, "%d", parts[i]);
        SetDlgItemTextA(page, kBarValues[i], text);
        EnableWindow(GetDlgItem(page, kBars[i]), !useDefault);
        EnableWindow(GetDlgItem(page, kBarValues[i]), !useDefault);
        EnableWindow(GetDlgItem(page, kBarCaptions[i]), !useDefault);
    }
    // With the default chosen, this writes the default colour over the custom one. Switching to
    // custom afterwards therefore starts from the default colour, with the bars already at its
    // values, and the earlier custom colour is not brought back.
    ctx->working->envelopeColors[kind] = c;
    InvalidateRect(GetDlgItem(page, kPrefsIdSwatch), nullptr, TRUE);
}

void EnableExplorer(HWND page, BOOL on) {
    for (int id : kExplorerControls) EnableWindow(GetDlgItem(page, id), on);
}

void ShowAll(HWND page, PrefsSheetContext* ctx) {
    Quiet(ctx, true);
    const AppPrefs* d = Prefs_GetDefaults();
    // The default/custom choice is not stored in the preferences but worked out from the colours.
    // A custom colour equal to the default therefore shows as default the next time this runs.
    for (int k = 0; k < kPrefsEnvelopeKinds; ++k)
        ctx->otherUseDefault[k] = ctx->working->envelopeColors[k] == d->envelopeColors[k];
    SendDlgItemMessageA(page, kPrefsIdEnvelopeKind, CB_SETCURSEL, static_cast<WPARAM>(ctx->otherKind), 0);
    ShowKind(page, ctx);
    CheckDlgButton(page, kPrefsIdMultiPreview, ctx->working->explorerMultiPreview ? BST_CHECKED : BST_UNCHECKED);
    EnableExplorer(page, ctx->working->explorerMultiPreview);
    for (const CountField& f : kCounts) {
        SetDlgItemInt(page, f.edit, static_cast<UINT>(ctx->working->*f.field), FALSE);
        SendDlgItemMessageA(page, f.spinner, KWCM_SETPOS, FALSE, ctx->working->*f.field);
    }
    Quiet(ctx, false);
}

void InitOther(HWND page, PrefsSheetContext* ctx) {
    // The bars run from 0 to 255, so a position is a colour component as it stands.
    for (int bar : kBars) SendDlgItemMessageA(page, bar, KWCM_SETRANGE, FALSE, MAKELONG(0, 255));
    HWND combo = GetDlgItem(page, kPrefsIdEnvelopeKind);
    for (int k = 0; k < kPrefsEnvelopeKinds; ++k) {
        const LRESULT i = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kKindNames[k]));
        // The kind number goes along as item data, and the selection handler reads it back from
        // there.
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), k);
    }
    const AppPrefs* d = Prefs_GetDefaults();
    for (const CountField& f : kCounts) {
        SendDlgItemMessageA(page, f.spinner, KWSPM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, f.edit)), 3);
        SendDlgItemMessageA(page, f.spinner, KWCM_SETRANGE, FALSE, MAKELONG(1, 999));
        SendDlgItemMessageA(page, f.spinner, KWCM_SETDEFPOS, 0, d->*f.field);
    }
    // Comes last, since the positions it sets need the ranges given above.
    ShowAll(page, ctx);
}

// Text that is empty or not a number parses as 0 and becomes 1; "5000" becomes 999. The result is
// thus in range whatever was typed.
LONG ReadCount(HWND page, int edit) {
    char text[32] = {};
    GetDlgItemTextA(page, edit, text, sizeof text);
    return ClampCount(std::strtol(text, nullptr, 10));
}

// The three counts as typed: stored where they differ, and written back as stored.
void CommitCounts(HWND page, PrefsSheetContext* ctx) {
    for (const CountField& f : kCounts) {
        const LONG v = ReadCount(page, f.edit);
        // Compared after clamping: with 999 stored, typing 5000 is no edit, but the box is still
        // rewritten to 999 below.
        if (v != ctx->working->*f.field) {
            ctx->working->*f.field = v;
            PrefsPage_MarkChanged(page);
        }
        Quiet(ctx, true);
        SetDlgItemInt(page, f.edit, static_cast<UINT>(v), FALSE);
        Quiet(ctx, false);
    }
}

void OnColourScroll(HWND page, PrefsSheetContext* ctx, int code, HWND bar) {
    int which = -1;
    for (int i = 0; i < 3; ++i)
        if (GetDlgItem(page, kBars[i]) == bar) which = i;
    // A scroll message from a control other than the three bars is ignored.
    if (which < 0) return;
    const int pos = Trackbar_DefScrollProc(0, code, bar, 1, 32);
    char text[8];
    std::snprintf(text, sizeof text, "%d", pos);
    SetDlgItemTextA(page, kBarValues[which], text);
    int parts[3];
    // All three bars are read back, not just the moved one, and packed into one colour: positions
    // 255, 128 and 0 give RGB(255, 128, 0).
    for (int i = 0; i < 3; ++i) parts[i] = static_cast<int>(SendDlgItemMessageA(page, kBars[i], KWCM_GETPOS, 0, 0));
    ctx->working->envelopeColors[ctx->otherKind] = RGB(parts[0], parts[1], parts[2]);
    // The repaint makes the swatch ask for its brush again through WM_CTLCOLORSTATIC, which picks
    // up the colour just stored.
    InvalidateRect(GetDlgItem(page, kPrefsIdSwatch), nullptr, TRUE);
    PrefsPage_MarkChanged(page);
}

void OnCountSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    for (const CountField& f : kCounts) {
        if (GetDlgItem(page, f.spinner) != spinner) continue;
        LONG value = ctx->working->*f.field;
        // Code 8 is SB_ENDSCROLL. For it and code 9 the step starts from the number in the edit
        // box, which may have been typed and not stored yet; other codes start from the stored
        // count.
        if (code == 8 || code == 9) value = ReadCount(page, f.edit);
        value = ClampCount(Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 2, value));
        // No difference from the stored count means no edit, for example when stepping up at 999.
        if (value == ctx->working->*f.field) return;
        ctx->working->*f.field = value;
        Quiet(ctx, true);
        SetDlgItemInt(page, f.edit, static_cast<UINT>(value), FALSE);
        Quiet(ctx, false);
        PrefsPage_MarkChanged(page);
    }
}

}  // namespace prefs_other

INT_PTR CALLBACK Prefs_OtherPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace prefs_other;
    switch (message) {
        case WM_INITDIALOG:
            InitOther(page, PrefsPage_Init(page, lParam));
            return TRUE;
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const int id = LOWORD(wParam);
            const UINT code = HIWORD(wParam);
            if (id == kPrefsIdEnvelopeKind && code == CBN_SELCHANGE) {
                const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
                // Without a selection the previous kind stays current.
                if (sel >= 0) ctx->otherKind = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETITEMDATA, sel, 0));
                ShowKind(page, ctx);
            } else if ((id == kPrefsIdColourDefault || id == kPrefsIdColourCustom) && code == BN_CLICKED) {
                const BOOL useDefault = id == kPrefsIdColourDefault;
                // Clicking the button that is already chosen is not an edit.
                if (ctx->otherUseDefault[ctx->otherKind] != useDefault) {
                    ctx->otherUseDefault[ctx->otherKind] = useDefault;
                    ShowKind(page, ctx);
                    PrefsPage_MarkChanged(page);
                }
            } else if (id == kPrefsIdMultiPreview && code == BN_CLICKED) {
                ctx->working->explorerMultiPreview = IsDlgButtonChecked(page, id) == BST_CHECKED;
                EnableExplorer(page, ctx->working->explorerMultiPreview);
                PrefsPage_MarkChanged(page);
            } else if (code == EN_KILLFOCUS) {
                // Leaving any one of the three edits commits all of them.
                for (const CountField& f : kCounts)
                    if (f.edit == id) CommitCounts(page, ctx);
            } else if (code == EN_CHANGE && !ctx->initialising) {
                // Typing only marks the page as changed. Storing waits until the focus leaves or
                // the page is applied, because CommitCounts rewrites the text: a box emptied in
                // order to type a new number would turn into 1 at once.
                for (const CountField& f : kCounts)
                    if (f.edit == id && ReadCount(page, id) != ctx->working->*f.field) PrefsPage_MarkChanged(page);
            }
            return TRUE;
        }
        case WM_HSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && lParam) OnColourScroll(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_VSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && lParam) OnCountSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx || reinterpret_cast<HWND>(lParam) != GetDlgItem(page, kPrefsIdSwatch)) return FALSE;
            // The swatch is painted from the same choice ShowKind makes, so it follows the default
            // or the custom colour without a copy of its own.
            const COLORREF c = ShownColour(ctx, ctx->otherKind);
            // The colour is matched to what the device can show, so the fill is plain rather than
            // dithered on a palette display.
            HBRUSH brush = CreateSolidBrush(GetNearestColor(reinterpret_cast<HDC>(wParam), c));
            // The old brush is deleted only once its replacement exists, so there is at most one
            // at a time.
            if (g_swatch) DeleteObject(g_swatch);
            g_swatch = brush;
            return reinterpret_cast<INT_PTR>(brush);
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == PSN_APPLY) {
                // This page applies on every apply, changed or not.
                CommitCounts(page, ctx);
                // The counts must be committed before this copy, since an edit that still has the
                // focus has not stored its number yet.
                Prefs_ApplyChanges(ctx->working, ctx->live);
                ctx->applied = TRUE;
                ctx->changed = FALSE;
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            if (hdr->code == PSN_RESET) {
                PrefsPage_Reset(ctx);
                ShowAll(page, ctx);
                return TRUE;
            }
            // The remaining notifications go to the shared handler, which is given this page's own
            // commit and refill functions.
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, CommitCounts, ShowAll);
        }
        case WM_DESTROY:
            if (g_swatch) DeleteObject(g_swatch);
            // Cleared so that a page opened later does not delete the same brush again.
            g_swatch = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}
