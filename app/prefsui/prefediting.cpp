// The Editing page: the project tempo range (two bounds that keep each other in order once a
// field is left) and the external editors, whose section the editor functions run.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/prefsui/exteditor.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/foundation/helpfiles.h"
#include "platform/controls.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_editing {

// Both limits must fit in 16 bits, since SetUpTempo packs them into one MAKELONG. They also feed
// the caption text and the clamping, so a change here reaches all three.
constexpr LONG kTempoLow = 40, kTempoHigh = 300;

// Tests the lower limit first, so callers must pass lo no greater than hi for the result to lie
// within both.
LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Returns a value in range whatever the text holds: strtol stops at the first character that is
// not part of a number, so "120 x" gives 120, while an empty field gives 0, which becomes 40, and
// "999" becomes 300.
LONG ReadTempo(HWND page, int id) {
    char text[64] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return Clamp(std::strtol(text, nullptr, 10), kTempoLow, kTempoHigh);
}

// Writes a field without the write counting as the user's edit.
void ShowTempo(HWND page, PrefsSheetContext* ctx, int edit, int spinner, LONG value) {
    // Setting the text sends EN_CHANGE before the call returns, and the page procedure ignores it
    // while this flag is set. The old value is put back rather than FALSE because WM_INITDIALOG
    // gets here with the flag already TRUE and still needs it afterwards.
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    SetDlgItemInt(page, edit, static_cast<UINT>(value), TRUE);
    SendDlgItemMessageA(page, spinner, KWCM_SETPOS, FALSE, value);
    ctx->initialising = saved;
}

// Reads the values from ctx->working, so that copy must be up to date first. It runs at page
// creation and again after the defaults are restored.
void SetUpTempo(HWND page, PrefsSheetContext* ctx) {
    char caption[96];
    std::snprintf(caption, sizeof caption, "&Project tempo range (%d to %d BPM):", static_cast<int>(kTempoLow),
                  static_cast<int>(kTempoHigh));
    SetDlgItemTextA(page, kPrefsIdTempoCaption, caption);
    const AppPrefs* d = Prefs_GetDefaults();
    const struct {
        int edit, spinner;
        LONG value, def;
    } fields[] = {{kPrefsIdTempoMin, kPrefsIdTempoMinSpin, ctx->working->minTempo, d->minTempo},
                  {kPrefsIdTempoMax, kPrefsIdTempoMaxSpin, ctx->working->maxTempo, d->maxTempo}};
    for (const auto& f : fields) {
        SendDlgItemMessageA(page, f.spinner, KWSPM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, f.edit)), 3);
        SendDlgItemMessageA(page, f.spinner, KWCM_SETRANGE, FALSE, MAKELONG(kTempoLow, kTempoHigh));
        SendDlgItemMessageA(page, f.spinner, KWCM_SETDEFPOS, 0, f.def);
        ShowTempo(page, ctx, f.edit, f.spinner, f.value);
    }
}

// Stores a new bound; `settled` (the field was left, or a spinner moved it) also pulls the
// other bound into order.
void StoreTempo(HWND page, PrefsSheetContext* ctx, bool minimum, LONG value, bool settled) {
    AppPrefs* p = ctx->working;
    // A reference, so the assignment lands in the working preferences and the later ShowTempo call
    // shows what was stored.
    LONG& field = minimum ? p->minTempo : p->maxTempo;
    if (field != value) {
        field = value;
        PrefsPage_MarkChanged(page);
    }
    // While the user types, the text must stay as it is: entering 120 passes through "1" and "12",
    // both stored as 40, and writing that back would spoil the entry. Until the field is left, the
    // two bounds may therefore be out of order.
    if (!settled) return;
    ShowTempo(page, ctx, minimum ? kPrefsIdTempoMin : kPrefsIdTempoMax,
              minimum ? kPrefsIdTempoMinSpin : kPrefsIdTempoMaxSpin, field);
    if (minimum) {
        // The bound just edited wins and the other follows: with a maximum of 120, a new minimum
        // of 150 raises the maximum to 150. In the other branch, a maximum of 90 pulls a minimum
        // of 120 down to 90.
        p->maxTempo = Clamp(p->maxTempo, p->minTempo, kTempoHigh);
        ShowTempo(page, ctx, kPrefsIdTempoMax, kPrefsIdTempoMaxSpin, p->maxTempo);
    } else {
        p->minTempo = Clamp(p->minTempo, kTempoLow, p->maxTempo);
        ShowTempo(page, ctx, kPrefsIdTempoMin, kPrefsIdTempoMinSpin, p->minTempo);
    }
}

void OnTempoSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    const bool minimum = spinner == GetDlgItem(page, kPrefsIdTempoMinSpin);
    // Scroll messages from any other control on the page are ignored.
    if (!minimum && spinner != GetDlgItem(page, kPrefsIdTempoMaxSpin)) return;
    const int edit = minimum ? kPrefsIdTempoMin : kPrefsIdTempoMax;
    LONG value = minimum ? ctx->working->minTempo : ctx->working->maxTempo;
    // For these two codes the starting point is the text in the field, not the stored bound, so
    // the two can differ here.
    if (code == 8 || code == 9) value = ReadTempo(page, edit);
    const LONG position = Clamp(Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 10, value), kTempoLow, kTempoHigh);
    if (position == (minimum ? ctx->working->minTempo : ctx->working->maxTempo)) {
        // The number is unchanged but the text may not match it: with 40 stored and "20" typed,
        // ReadTempo gives 40, and if the position stays 40 the field is rewritten to show it.
        if (code == 8 || code == 9) ShowTempo(page, ctx, edit, GetDlgCtrlID(spinner), position);
        return;
    }
    StoreTempo(page, ctx, minimum, position, true);
}

// Changes only the working copy; the live preferences follow when the sheet is applied. Two
// display flags are reset along with the tempo bounds.
void RestoreTempoDefaults(HWND page, PrefsSheetContext* ctx) {
    AppPrefs* p = ctx->working;
    const AppPrefs* d = Prefs_GetDefaults();
    p->showSnapMarks = d->showSnapMarks;
    p->drawVideoFrameNums = d->drawVideoFrameNums;
    p->minTempo = d->minTempo;
    p->maxTempo = d->maxTempo;
    // Runs before SetUpTempo so that the fields show the values as they stand after validation.
    Prefs_ValidateFromPage(p);
    InvalidateRect(page, nullptr, TRUE);
    SetUpTempo(page, ctx);
    // SetUpTempo writes the fields with change notices suppressed, so the change has to be
    // recorded by hand here.
    ctx->audioPrefsChanged = TRUE;
    PrefsPage_MarkChanged(page);
}

// Entries go in twos, control id then help topic, and several controls share a topic. Keep the
// pairs whole and the zero pair last.
const DWORD kHelp[] = {1042,  20020, 1043,  20020, 1695,  20020, 1044,  20025, 1134,  20020, 1135,  20025,
                       1092,  30450, 1093,  30450, 20822, 30450, 20818, 30451, 20819, 30451, 20821, 30451,
                       1054,  30452, 1055,  30452, 20820, 30452, 20834, 30453, 20835, 30453, 20836, 30453,
                       20838, 30454, 1053,  7,     0,     0};

}  // namespace prefs_editing

INT_PTR CALLBACK Prefs_EditingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace prefs_editing;
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            // Covers both fills below, so that filling edit fields is not taken for typing.
            ctx->initialising = TRUE;
            ExtEditor_InitPrefsPage(page, ctx);
            SetUpTempo(page, ctx);
            ctx->initialising = FALSE;
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const int id = LOWORD(wParam);
            const UINT code = HIWORD(wParam);
            // Applies to every edit field on the page, including those of the editor section,
            // before the message is routed by id.
            if (code == EN_CHANGE && !ctx->initialising) {
                ctx->audioPrefsChanged = TRUE;
                PrefsPage_MarkChanged(page);
            }
            if ((id == kPrefsIdTempoMin || id == kPrefsIdTempoMax) && (code == EN_CHANGE || code == EN_KILLFOCUS)) {
                // EN_CHANGE stores the value alone; EN_KILLFOCUS also tidies the text and orders
                // the bounds.
                if (!ctx->initialising)
                    StoreTempo(page, ctx, id == kPrefsIdTempoMin, ReadTempo(page, id), code == EN_KILLFOCUS);
                return TRUE;
            }
            if (id == kPrefsIdDefaults && code == BN_CLICKED) {
                RestoreTempoDefaults(page, ctx);
                return TRUE;
            }
            return ExtEditor_PrefsPageProc(page, ctx, id, reinterpret_cast<HWND>(lParam), code);
        }
        case WM_VSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            // lParam is null when the message comes from a window's own scroll bar rather than a
            // control.
            if (ctx && lParam) OnTempoSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == PSN_APPLY) {
                // This page applies on every apply, changed or not.
                Prefs_ApplyChanges(ctx->working, ctx->live);
                ExtEditor_InitPrefsPage(page, ctx);
                ctx->applied = TRUE;
                // Cleared after the editor section is refilled, so nothing set during the refill
                // outlasts the apply.
                ctx->changed = FALSE;
                // A dialog procedure's return value only says the message was handled; the answer
                // to the sheet travels through DWLP_MSGRESULT.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            if (hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
                // Zero lets the page be left or shown as usual.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_HELP:
            if (PrefsPage_Context(page)) {
                const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
                KwHelp_ContextPopupHelp(0, page, 0, info->iCtrlId, kHelp, nullptr);
            }
            return TRUE;
        case WM_DESTROY:
            return TRUE;
        default:
            return FALSE;
    }
}
