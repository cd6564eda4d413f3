// Views over the fields of a record described by rows (name, offset, width, type): the check
// list (one check box per boolean row) and the field view (each row's name and value, with the
// default's value beside it) over the spread grid, and the text form of a field both read and
// write. UI thread only.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/commctrl.h"
#include "platform/window.h"

// Field types of a row (the type byte; with the flags byte above it the two read as one 16-bit
// type word whose bit 15, KWVF_READONLY in the flags, keeps the field from being edited in views).
constexpr BYTE KWVF_BINARY = 0;  // a block, not shown as text (also headings, with an empty name)
constexpr BYTE KWVF_TEXT = 1;    // a zero-ended text of `size` bytes
constexpr BYTE KWVF_SIGNED = 2;  // 4 or 8 bytes
constexpr BYTE KWVF_UNSIGNED = 3;
constexpr BYTE KWVF_HEX = 4;
constexpr BYTE KWVF_BOOL = 5;  // "T..." / "F..." as text
constexpr BYTE KWVF_FLOAT = 6;
constexpr BYTE KWVF_DOUBLE = 7;
constexpr BYTE KWVF_TIME = 9;           // 64-bit
constexpr BYTE KWVF_BOOL_INVERTED = 12;  // a boolean shown the other way round (TRUE when 0)

constexpr BYTE KWVF_READONLY = 0x80;  // in `flags`

struct tKWVIEWFIELD {
    const char* name;  // null for rows without one, empty for headings
    DWORD offset;      // of the field in the record
    DWORD size;        // bytes: 4 or 8 for numbers, the buffer for texts
    BYTE type;
    BYTE flags;
    WORD reserved1;
    DWORD reserved2;
    DWORD id;  // the setting's id
};

// The field's value as text (booleans "TRUE"/"FALSE"; empty for blocks).
KWAPI void KwViewGetFieldText(const void* record, const tKWVIEWFIELD* row, char* out, size_t size);
// Stores the text into the field; FALSE (the field untouched) when it does not read as the
// row's type. Booleans take TRUE/T/1 and FALSE/F/0, any case.
KWAPI BOOL KwViewSetFieldText(void* record, const tKWVIEWFIELD* row, const char* text);

// ---- Views over the spread grid ----

struct tKWLIST;

// A field view in `spread`: "Field Name" and "Value" columns (and "Default" with `defaults`),
// one row per field, values edited in place. TRUE.
KWAPI BOOL KwViewField_SetupSpread(HWND spread, void* record, const void* defaults, const tKWVIEWFIELD* fields,
                                   UINT count);
// A field-view spread at `rect` of `parent`; null when the window cannot be made.
KWAPI HWND KwViewField_CreateSpread(HWND parent, const RECT* rect, UINT id, void* record, const void* defaults,
                                    const tKWVIEWFIELD* fields, UINT count);
// Every WM_NOTIFY of the field-view dialog's spread; nonzero answers the notification.
using KWVIEWFIELDNOTIFY = LRESULT (*)(const NMHDR* notify, void* record, const tKWVIEWFIELD* fields, UINT count,
                                      LPARAM data);
// The field-view dialog ("Debug"): modal (1 Apply, 2 Cancel) or modeless (the window).
KWAPI INT_PTR KwViewField_DialogBoxEx(HWND owner, const char* caption, void* record, const void* defaults,
                                      const tKWVIEWFIELD* fields, UINT count, KWVIEWFIELDNOTIFY notify, LPARAM data);
KWAPI HWND KwViewField_ShowDialog(HWND owner, const char* caption, void* record, const void* defaults,
                                  const tKWVIEWFIELD* fields, UINT count, KWVIEWFIELDNOTIFY notify, LPARAM data);

// A list view: one row per record pointer of `list`, column c showing the field whose index is
// columns[c].dataIndex. The list, columns and names must outlive the view.
struct _spreadcol;
KWAPI BOOL KwListView_SetupSpread(HWND spread, tKWLIST* list, const tKWVIEWFIELD* fields, _spreadcol* columns,
                                  const char* names, UINT columnCount);
KWAPI HWND KwListView_Create(HWND parent, const RECT* rect, UINT id, tKWLIST* list, const tKWVIEWFIELD* fields,
                             _spreadcol* columns, const char* names, UINT columnCount);

// A check list: one check box per boolean field, labelled with the field's name. The owner
// toggles a field on KWSPRN_PRESSED, KWSPRN_PRESSEDMOVED and KWSPRN_DBLCLK
// (KwCheckList_Toggle does it).
KWAPI BOOL KwCheckList_SetupSpread(HWND spread, void* record, const tKWVIEWFIELD* fields, UINT count);
KWAPI HWND KwCheckList_Create(HWND parent, const RECT* rect, UINT id, void* record, const tKWVIEWFIELD* fields,
                              UINT count);
// Flips the field of the notification's row ("T" <-> "F") and repaints it; TRUE when it changed.
KWAPI BOOL KwCheckList_Toggle(HWND spread, const NMHDR* notify, void* record, const tKWVIEWFIELD* fields,
                              UINT count);

// TRUE when 0 <= index < the list's count (a null list is empty); reads the count unlocked.
KWAPI BOOL KwList_IsValidIndex(const tKWLIST* list, LONG index);

