// The Internal page: every named row of the settings table with its value, a filter over the
// names and a value field that edits the selected row. The kernel's field view is not built,
// so a report list view and one edit stand in for it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace {

template <typename T>
T& Field(AppPrefs* prefs, const PrefTableRow& row) {
    return *reinterpret_cast<T*>(reinterpret_cast<BYTE*>(prefs) + row.offset);
}
template <typename T>
const T& Field(const AppPrefs* prefs, const PrefTableRow& row) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(prefs) + row.offset);
}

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

void SetItem(HWND list, int item, int sub, const char* text, bool insert, LPARAM data = 0) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | (insert ? LVIF_PARAM : 0u);
    it.iItem = item;
    it.iSubItem = sub;
    it.pszText = const_cast<char*>(text);
    it.lParam = data;
    SendMessageA(list, insert ? LVM_INSERTITEMA : LVM_SETITEMTEXTA, static_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(&it));
}

int Selected(HWND list) {
    return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ShowValue(HWND page, PrefsSheetContext* ctx) {
    UINT count = 0;
    PrefTableRow* rows = Rows(ctx, &count);
    const int sel = Selected(GetDlgItem(page, kPrefsIdOptionList));
    char text[1100] = "";
    const bool editable = sel >= 0 && static_cast<UINT>(sel) < count && rows[sel].name[0] &&
                          rows[sel].type != kPrefTypeBinary;
    if (editable) PrefsField_GetText(ctx->working, rows[sel], text, sizeof text);
    g_state.filling = true;
    SetDlgItemTextA(page, kPrefsIdValue, text);
    g_state.filling = false;
    EnableWindow(GetDlgItem(page, kPrefsIdValue), editable);
}

// Fills the list with the shown rows; the selection goes back to `keep` when it is among them.
void Fill(HWND page, PrefsSheetContext* ctx, const PrefTableRow* keep) {
    HWND list = GetDlgItem(page, kPrefsIdOptionList);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    UINT count = 0;
    PrefTableRow* rows = Rows(ctx, &count);
    int select = 0;
    for (UINT i = 0; i < count; ++i) {
        char value[1100] = "";
        if (rows[i].name[0] && rows[i].type != kPrefTypeBinary) PrefsField_GetText(ctx->working, rows[i], value, sizeof value);
        SetItem(list, static_cast<int>(i), 0, rows[i].name[0] ? rows[i].name : "", true, static_cast<LPARAM>(i));
        SetItem(list, static_cast<int>(i), 1, value, false);
        if (keep && rows[i].metricId == keep->metricId) select = static_cast<int>(i);
    }
    if (count) {
        LVITEMA it{};
        it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        it.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(select), reinterpret_cast<LPARAM>(&it));
        SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(select), FALSE);
    }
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
    PrefsField_GetText(ctx->working, *row, before, sizeof before);
    if (!std::strcmp(typed, before) || !PrefsField_SetText(ctx->working, *row, typed)) {
        ShowValue(page, ctx);
        return;
    }
    Prefs_Validate(ctx->working);
    PrefsPage_MarkChanged(page);
    const PrefTableRow keep = *row;
    Fill(page, ctx, &keep);
}

void Refill(HWND page, PrefsSheetContext* ctx) {
    const PrefTableRow* cur = Current(page, ctx);
    const PrefTableRow keep = cur ? *cur : PrefTableRow{};
    Fill(page, ctx, cur ? &keep : nullptr);
}

}  // namespace

void PrefsField_GetText(const AppPrefs* prefs, const PrefTableRow& row, char* out, size_t size) {
    out[0] = '\0';
    switch (row.type) {
        case kPrefTypeText:
            std::snprintf(out, size, "%.*s", static_cast<int>(row.size), &Field<char>(prefs, row));
            break;
        case kPrefTypeSigned:
            if (row.size == 8)
                std::snprintf(out, size, "%" PRId64, static_cast<int64_t>(Field<LONGLONG>(prefs, row)));
            else
                std::snprintf(out, size, "%ld", static_cast<long>(Field<LONG>(prefs, row)));
            break;
        case kPrefTypeUnsigned:
            std::snprintf(out, size, "%lu", static_cast<unsigned long>(Field<DWORD>(prefs, row)));
            break;
        case kPrefTypeHex:
            std::snprintf(out, size, "0x%08lX", static_cast<unsigned long>(Field<DWORD>(prefs, row)));
            break;
        case kPrefTypeBool:
            std::snprintf(out, size, "%s", Field<BOOL>(prefs, row) ? "TRUE" : "FALSE");
            break;
        case kPrefTypeFloat:
            std::snprintf(out, size, "%g", static_cast<double>(Field<float>(prefs, row)));
            break;
        case kPrefTypeDouble:
            std::snprintf(out, size, "%g", Field<double>(prefs, row));
            break;
        case kPrefTypeTime:
            std::snprintf(out, size, "%" PRId64, static_cast<int64_t>(Field<LONGLONG>(prefs, row)));
            break;
        default:
            break;
    }
}

bool PrefsField_SetText(AppPrefs* prefs, const PrefTableRow& row, const char* text) {
    char* end = nullptr;
    switch (row.type) {
        case kPrefTypeText:
            lstrcpynA(&Field<char>(prefs, row), text, static_cast<int>(row.size));
            return true;
        case kPrefTypeBool:
            if (!lstrcmpiA(text, "TRUE") || !lstrcmpiA(text, "T") || !std::strcmp(text, "1")) {
                Field<BOOL>(prefs, row) = TRUE;
                return true;
            }
            if (!lstrcmpiA(text, "FALSE") || !lstrcmpiA(text, "F") || !std::strcmp(text, "0")) {
                Field<BOOL>(prefs, row) = FALSE;
                return true;
            }
            return false;
        case kPrefTypeSigned:
        case kPrefTypeTime: {
            const long long v = std::strtoll(text, &end, 10);
            if (end == text || *end) return false;
            if (row.size == 8)
                Field<LONGLONG>(prefs, row) = v;
            else
                Field<LONG>(prefs, row) = static_cast<LONG>(v);
            return true;
        }
        case kPrefTypeUnsigned:
        case kPrefTypeHex: {
            const unsigned long long v = std::strtoull(text, &end, row.type == kPrefTypeHex ? 16 : 10);
            if (end == text || *end) return false;
            Field<DWORD>(prefs, row) = static_cast<DWORD>(v);
            return true;
        }
        case kPrefTypeFloat:
        case kPrefTypeDouble: {
            const double v = std::strtod(text, &end);
            if (end == text || *end) return false;
            if (row.type == kPrefTypeFloat)
                Field<float>(prefs, row) = static_cast<float>(v);
            else
                Field<double>(prefs, row) = v;
            return true;
        }
        default:
            return false;
    }
}

INT_PTR CALLBACK Prefs_InternalPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            g_state = InternalState{};
            HWND list = GetDlgItem(page, kPrefsIdOptionList);
            SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                         LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
            RECT rc{};
            GetClientRect(list, &rc);
            const int width = rc.right - rc.left - GetSystemMetrics(SM_CXVSCROLL);
            LVCOLUMNA col{};
            col.mask = LVCF_WIDTH | LVCF_TEXT;
            col.cx = width * 3 / 5;
            col.pszText = const_cast<char*>("Setting");
            SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
            col.cx = width - col.cx;
            col.pszText = const_cast<char*>("Value");
            SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&col));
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
                if (hdr->code == LVN_ITEMCHANGED) ShowValue(page, ctx);
                return TRUE;
            }
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, CommitValue, Refill);
        }
        default:
            return FALSE;
    }
}
