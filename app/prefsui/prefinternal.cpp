// The Internal page: every named row of the settings table in the kernel's field view (value
// and default), a filter over the names and a value field that edits the selected row.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/fieldview.h"
#include "kernel/controls/spread.h"
#include "platform/controls.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace {

struct InternalState {
    bool filtered = false;
    bool filling = false;
};
InternalState g_state;

PrefTableRow* Rows(PrefsSheetContext* ctx, UINT* count) {
    if (g_state.filtered) {
        *count = ctx->filteredCount;
        return ctx->filteredRows;
    }
    *count = ctx->internalRowCount;
    return ctx->internalRows;
}

// The current row of the field view (past the rows on its new-row position or a header).
int Selected(HWND view) {
    return static_cast<int>(LOWORD(SendMessageA(view, KWSPRM_GETSELECTION, 0, 0)));
}

void ShowValue(HWND page, PrefsSheetContext* ctx) {
    UINT count = 0;
    PrefTableRow* rows = Rows(ctx, &count);
    const int sel = Selected(GetDlgItem(page, kPrefsIdOptionList));
    char text[1100] = "";
    const bool editable = sel >= 0 && static_cast<UINT>(sel) < count && rows[sel].name[0] &&
                          rows[sel].type != kPrefTypeBinary;
    if (editable) KwViewGetFieldText(ctx->working, PrefsRow_AsField(&rows[sel]), text, sizeof text);
    g_state.filling = true;
    SetDlgItemTextA(page, kPrefsIdValue, text);
    g_state.filling = false;
    EnableWindow(GetDlgItem(page, kPrefsIdValue), editable);
}

// Fills the list with the shown rows; the selection goes back to `keep` when it is among them.
void Fill(HWND page, PrefsSheetContext* ctx, const PrefTableRow* keep) {
    UINT count = 0;
    PrefTableRow* rows = Rows(ctx, &count);
    int select = 0;
    for (UINT i = 0; i < count; ++i)
        if (keep && rows[i].metricId == keep->metricId) select = static_cast<int>(i);
    HWND view = GetDlgItem(page, kPrefsIdOptionList);
    KwViewField_SetupSpread(view, ctx->working, Prefs_GetDefaults(), PrefsRow_AsField(rows), count);
    SendMessageA(view, KWSPRM_SETCURCELL, static_cast<WPARAM>(select), 1);
    InvalidateRect(view, nullptr, FALSE);
    ShowValue(page, ctx);
}

const PrefTableRow* Current(HWND page, PrefsSheetContext* ctx) {
    UINT count = 0;
    PrefTableRow* rows = Rows(ctx, &count);
    const int sel = Selected(GetDlgItem(page, kPrefsIdOptionList));
    return sel >= 0 && static_cast<UINT>(sel) < count ? &rows[sel] : nullptr;
}

void OnFilter(HWND page, PrefsSheetContext* ctx) {
    const PrefTableRow* cur = Current(page, ctx);
    const PrefTableRow keep = cur ? *cur : PrefTableRow{};
    char filter[128] = {};
    GetDlgItemTextA(page, kPrefsIdFilter, filter, sizeof filter);
    g_state.filtered = filter[0] != '\0' && ctx->filteredRows;
    if (g_state.filtered)
        ctx->filteredCount = Prefs_FilterRows(ctx->internalRows, ctx->internalRowCount, filter, ctx->filteredRows);
    Fill(page, ctx, cur ? &keep : nullptr);
}

// The value field left: the text goes into the record when it reads as the row's type.
void CommitValue(HWND page, PrefsSheetContext* ctx) {
    const PrefTableRow* row = Current(page, ctx);
    if (!row || !row->name[0] || row->type == kPrefTypeBinary) return;
    char typed[1100] = {}, before[1100] = {};
    GetDlgItemTextA(page, kPrefsIdValue, typed, sizeof typed);
    KwViewGetFieldText(ctx->working, PrefsRow_AsField(row), before, sizeof before);
    if (!std::strcmp(typed, before) || !KwViewSetFieldText(ctx->working, PrefsRow_AsField(row), typed)) {
        ShowValue(page, ctx);
        return;
    }
    Prefs_Validate(ctx->working);
    PrefsPage_MarkChanged(page);
    const PrefTableRow keep = *row;
    Fill(page, ctx, &keep);
}

// The field view: a new current row shows its value in the value field; a double click edits
// the value in place, and an edit that changed the record counts like one in the value field.
void OnViewNotify(HWND page, PrefsSheetContext* ctx, const NMHDR* hdr) {
    switch (hdr->code) {
        case KWSPRN_CURCELLCHANGED: ShowValue(page, ctx); break;
        case KWSPRN_DBLCLK: SendMessageA(hdr->hwndFrom, KWSPRM_BEGINEDIT, 0, 0); break;
        case KWSPRN_EDITCOMMITTED:
            Prefs_Validate(ctx->working);
            PrefsPage_MarkChanged(page);
            InvalidateRect(hdr->hwndFrom, nullptr, FALSE);
            ShowValue(page, ctx);
            break;
        default: break;
    }
}

void Refill(HWND page, PrefsSheetContext* ctx) {
    const PrefTableRow* cur = Current(page, ctx);
    const PrefTableRow keep = cur ? *cur : PrefTableRow{};
    Fill(page, ctx, cur ? &keep : nullptr);
}

}  // namespace

INT_PTR CALLBACK Prefs_InternalPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            g_state = InternalState{};
            PrefsPage_ReplacePlaceholder(page, kPrefsIdOptionList, [&](const RECT& rc) {
                return KwViewField_CreateSpread(page, &rc, kPrefsIdOptionList, ctx->working, Prefs_GetDefaults(),
                                                PrefsRow_AsField(ctx->internalRows), ctx->internalRowCount);
            });
            SetDlgItemTextA(page, kPrefsIdFilter, "");
            Fill(page, ctx, nullptr);
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kPrefsIdFilter && code == EN_CHANGE)
                OnFilter(page, ctx);
            else if (id == kPrefsIdValue && code == EN_KILLFOCUS && !g_state.filling)
                CommitValue(page, ctx);
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == kPrefsIdOptionList) {
                OnViewNotify(page, ctx, hdr);
                return TRUE;
            }
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, CommitValue, Refill);
        }
        default:
            return FALSE;
    }
}
