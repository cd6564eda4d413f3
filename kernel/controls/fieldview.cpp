// Record fields as text, and the check list and field view over them (report list views).
#include "kernel/controls/fieldview.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/commctrl_views.h"
#include "platform/text.h"

namespace {

template <typename T>
T& FieldAt(void* record, const tKWVIEWFIELD* row) {
    return *reinterpret_cast<T*>(static_cast<BYTE*>(record) + row->offset);
}
template <typename T>
const T& FieldAt(const void* record, const tKWVIEWFIELD* row) {
    return *reinterpret_cast<const T*>(static_cast<const BYTE*>(record) + row->offset);
}

bool g_checkListFilling = false;

void SetListItem(HWND list, int item, int sub, const char* text, bool insert) {
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    it.iItem = item;
    it.iSubItem = sub;
    it.pszText = const_cast<char*>(text);
    SendMessageA(list, insert ? LVM_INSERTITEMA : LVM_SETITEMTEXTA, static_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(&it));
}

HWND MakeList(HWND parent, const RECT* rect, UINT id, DWORD style) {
    return CreateWindowExA(0, WC_LISTVIEWA, "",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL |
                               LVS_SHOWSELALWAYS | style,
                           rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}

int ClientWidth(HWND list) {
    RECT rc{};
    GetClientRect(list, &rc);
    return rc.right - rc.left - GetSystemMetrics(SM_CXVSCROLL);
}

void AddColumn(HWND list, int index, const char* title, int width) {
    LVCOLUMNA col{};
    col.mask = LVCF_WIDTH | (title ? LVCF_TEXT : 0);
    col.cx = width;
    col.pszText = const_cast<char*>(title ? title : "");
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col));
}

}  // namespace

namespace {

// Integers are read and written at the field's own width (1, 2, 4 or 8 bytes): a `long` field
// of an LP64 record is 8 bytes wide and must read back what was written.
bool ReadInt(const void* record, const tKWVIEWFIELD* row, bool sign, long long* out) {
    const BYTE* p = static_cast<const BYTE*>(record) + row->offset;
    switch (row->size) {
        case 1: *out = sign ? (long long)*reinterpret_cast<const int8_t*>(p) : (long long)*p; return true;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            *out = sign ? (long long)int16_t(v) : (long long)v;
            return true;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            *out = sign ? (long long)int32_t(v) : (long long)v;
            return true;
        }
        case 8: std::memcpy(out, p, 8); return true;
        default: return false;
    }
}

bool WriteInt(void* record, const tKWVIEWFIELD* row, long long v) {
    BYTE* p = static_cast<BYTE*>(record) + row->offset;
    switch (row->size) {
        case 1: *p = BYTE(v); return true;
        case 2: {
            const uint16_t x = uint16_t(v);
            std::memcpy(p, &x, 2);
            return true;
        }
        case 4: {
            const uint32_t x = uint32_t(v);
            std::memcpy(p, &x, 4);
            return true;
        }
        case 8: std::memcpy(p, &v, 8); return true;
        default: return false;
    }
}

}  // namespace

void KwViewGetFieldText(const void* record, const tKWVIEWFIELD* row, char* out, size_t size) {
    if (!size) return;
    out[0] = '\0';
    long long v = 0;
    switch (row->type) {
        case KWVF_TEXT:
            std::snprintf(out, size, "%.*s", static_cast<int>(row->size ? row->size - 1 : 0),
                          &FieldAt<char>(record, row));
            break;
        case KWVF_SIGNED:
            if (ReadInt(record, row, true, &v)) std::snprintf(out, size, "%lld", v);
            break;
        case KWVF_UNSIGNED:
            if (ReadInt(record, row, false, &v)) std::snprintf(out, size, "%llu", (unsigned long long)v);
            break;
        case KWVF_HEX:
            if (ReadInt(record, row, false, &v)) std::snprintf(out, size, "0x%08llX", (unsigned long long)v);
            break;
        case KWVF_BOOL:
        case KWVF_BOOL_INVERTED: {
            // Any width the field can be written at reads back: an 8-byte boolean that is set
            // reads TRUE, so that a check list can clear it.
            const bool on = ReadInt(record, row, false, &v) && v != 0;
            std::snprintf(out, size, "%s", on != (row->type == KWVF_BOOL_INVERTED) ? "TRUE" : "FALSE");
            break;
        }
        case KWVF_FLOAT:
            std::snprintf(out, size, "%g", static_cast<double>(FieldAt<float>(record, row)));
            break;
        case KWVF_DOUBLE:
            std::snprintf(out, size, "%g", FieldAt<double>(record, row));
            break;
        case KWVF_TIME:
            std::snprintf(out, size, "%" PRId64, static_cast<int64_t>(FieldAt<LONGLONG>(record, row)));
            break;
        default:
            break;
    }
}

BOOL KwViewSetFieldText(void* record, const tKWVIEWFIELD* row, const char* text) {
    char* end = nullptr;
    if (!text || row->size > 65536) return FALSE;
    switch (row->type) {
        case KWVF_TEXT:
            if (!row->size) return FALSE;
            lstrcpynA(&FieldAt<char>(record, row), text, static_cast<int>(row->size));
            return TRUE;
        case KWVF_BOOL:
        case KWVF_BOOL_INVERTED: {
            BOOL on;
            if (!lstrcmpiA(text, "TRUE") || !lstrcmpiA(text, "T") || !std::strcmp(text, "1"))
                on = TRUE;
            else if (!lstrcmpiA(text, "FALSE") || !lstrcmpiA(text, "F") || !std::strcmp(text, "0"))
                on = FALSE;
            else
                return FALSE;
            return WriteInt(record, row, row->type == KWVF_BOOL_INVERTED ? !on : on);
        }
        case KWVF_SIGNED: {
            const long long v = std::strtoll(text, &end, 10);
            if (end == text || *end) return FALSE;
            return WriteInt(record, row, v);
        }
        case KWVF_TIME: {
            const long long v = std::strtoll(text, &end, 10);
            if (end == text || *end) return FALSE;
            FieldAt<LONGLONG>(record, row) = v;
            return TRUE;
        }
        case KWVF_UNSIGNED:
        case KWVF_HEX: {
            const unsigned long long v = std::strtoull(text, &end, row->type == KWVF_HEX ? 16 : 10);
            if (end == text || *end) return FALSE;
            return WriteInt(record, row, (long long)v);
        }
        case KWVF_FLOAT:
        case KWVF_DOUBLE: {
            const double v = std::strtod(text, &end);
            if (end == text || *end) return FALSE;
            if (row->type == KWVF_FLOAT)
                FieldAt<float>(record, row) = static_cast<float>(v);
            else
                FieldAt<double>(record, row) = v;
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HWND KwReportCheckList_Create(HWND parent, const RECT* rect, UINT id, const void* record, const tKWVIEWFIELD* rows,
                        UINT count) {
    HWND list = MakeList(parent, rect, id, LVS_NOCOLUMNHEADER);
    if (!list) return nullptr;
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    AddColumn(list, 0, nullptr, ClientWidth(list));
    g_checkListFilling = true;
    for (UINT i = 0; i < count; ++i) SetListItem(list, static_cast<int>(i), 0, rows[i].name ? rows[i].name : "", true);
    g_checkListFilling = false;
    KwCheckList_Refresh(list, record, rows, count);
    return list;
}

void KwCheckList_Refresh(HWND list, const void* record, const tKWVIEWFIELD* rows, UINT count) {
    g_checkListFilling = true;
    for (UINT i = 0; i < count; ++i) {
        char text[16];
        KwViewGetFieldText(record, &rows[i], text, sizeof text);
        LVITEMA it{};
        it.stateMask = LVIS_STATEIMAGEMASK;
        it.state = INDEXTOSTATEIMAGEMASK(text[0] == 'T' ? 2 : 1);
        SendMessageA(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&it));
    }
    g_checkListFilling = false;
}

BOOL KwCheckList_IsFilling() {
    return g_checkListFilling;
}

HWND KwReportFieldView_Create(HWND parent, const RECT* rect, UINT id, const void* record, const void* defaults,
                              const tKWVIEWFIELD* rows, UINT count) {
    HWND view = MakeList(parent, rect, id, 0);
    if (!view) return nullptr;
    SendMessageA(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    const int width = ClientWidth(view);
    const int nameWidth = defaults ? width / 2 : width * 3 / 5;
    const int valueWidth = defaults ? (width - nameWidth) / 2 : width - nameWidth;
    AddColumn(view, 0, "Setting", nameWidth);
    AddColumn(view, 1, "Value", valueWidth);
    if (defaults) AddColumn(view, 2, "Default", width - nameWidth - valueWidth);
    KwViewField_SetRows(view, record, defaults, rows, count, count ? 0 : -1);
    return view;
}

void KwViewField_SetRows(HWND view, const void* record, const void* defaults, const tKWVIEWFIELD* rows, UINT count,
                         int select) {
    SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
    for (UINT i = 0; i < count; ++i) {
        const bool heading = !rows[i].name || !rows[i].name[0];
        SetListItem(view, static_cast<int>(i), 0, heading ? "" : rows[i].name, true);
        if (heading || rows[i].type == KWVF_BINARY) continue;
        char value[1100];
        KwViewGetFieldText(record, &rows[i], value, sizeof value);
        SetListItem(view, static_cast<int>(i), 1, value, false);
        if (defaults) {
            KwViewGetFieldText(defaults, &rows[i], value, sizeof value);
            SetListItem(view, static_cast<int>(i), 2, value, false);
        }
    }
    if (select >= 0 && static_cast<UINT>(select) < count) {
        LVITEMA it{};
        it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        it.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(view, LVM_SETITEMSTATE, static_cast<WPARAM>(select), reinterpret_cast<LPARAM>(&it));
        SendMessageA(view, LVM_ENSUREVISIBLE, static_cast<WPARAM>(select), FALSE);
    }
}
