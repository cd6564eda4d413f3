// The field view, the list view and the check list: data sources over the spread grid built
// from a table of record fields, and the field-view dialog.
#include <cstring>

#include "kernel/controls/fieldview.h"
#include "kernel/controls/spread.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {
namespace views {

// Shows records in the spread grid through callback tables. Three setup functions each fill a
// tKWSPREADDATA with the caller's pointers and a set of callbacks, and the callbacks map a row and
// column to a field descriptor, then read or write the record through KwViewGetFieldText and
// KwViewSetFieldText. In the field view and the check list a row is one field of a single record;
// in the list view a row is one list item and the column picks the field. Edits go straight into
// the caller's record, so record, field table and list must outlive the grid that shows them.
constexpr DWORD kNoRow = 0xFFFF;

// The user slots are plain integers that carry pointers. This reading of user10 fits the field
// view and the check list; the list view keeps its list there and its fields in user11, so it must
// use LvFields instead.
const tKWVIEWFIELD* Fields(const tKWSPREADDATA* d) { return reinterpret_cast<const tKWVIEWFIELD*>(d->user10); }
bool ReadOnly(const tKWVIEWFIELD& f) { return (f.flags & KWVF_READONLY) != 0; }

// Hands out the one cell and text buffer that belong to the data source, so the next call
// overwrites the previous result. Only the colour bit is cleared here; a callback that sets
// another state bit has to clear it itself, as ClCellText does for the check mark.
tKWSPREADCELL* Cell(tKWSPREADDATA* d) {
    tKWSPREADCELL* c = &d->cell;
    c->text = d->textBuffer;
    c->text[0] = '\0';
    c->length = 0;
    c->state &= WORD(~KWSPCS_COLOR);
    return c;
}

// lstrcpynA cuts the name to the cell's size and still terminates it, so the strlen that follows
// stays inside the buffer. A field without a name gives an empty cell.
void Name(tKWSPREADCELL* c, const tKWVIEWFIELD& f) {
    lstrcpynA(c->text, f.name ? f.name : "", int(c->size));
    c->length = DWORD(std::strlen(c->text));
}

void Value(tKWSPREADCELL* c, const void* record, const tKWVIEWFIELD& f) {
    KwViewGetFieldText(record, &f, c->text, c->size);
    c->length = DWORD(std::strlen(c->text));
}

// Stores the text; true when the field's text form changed.
bool Store(void* record, const tKWVIEWFIELD& f, const char* text) {
    char before[512], after[512];
    KwViewGetFieldText(record, &f, before, sizeof before);
    if (!KwViewSetFieldText(record, &f, text)) return false;
    KwViewGetFieldText(record, &f, after, sizeof after);
    return std::strcmp(before, after) != 0;
}

// ---- field view: context record, user10 fields, user11 defaults ----

DWORD FvRowCount(tKWSPREADDATA* d) { return d->rowCount; }
// Row n is entry n of the field table. Column 0 shows its name, column 1 its value in the record
// and column 2 the same field read from the defaults record, which must therefore have the
// record's layout. A row or column outside these yields the empty cell from Cell.
tKWSPREADCELL* FvCellText(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    tKWSPREADCELL* c = Cell(d);
    if (row >= d->rowCount) return c;
    const tKWVIEWFIELD& f = Fields(d)[row];
    if (col == 0) {
        Name(c, f);
    } else if (col == 1) {
        Value(c, d->context, f);
        // Grey text marks a value that FvCanEdit will refuse for being read-only. Cell drops the
        // colour bit on the next call, so the grey doesn't spread to the following cell.
        if (ReadOnly(f)) c->state |= KWSPCS_COLOR, c->color = GetSysColor(COLOR_GRAYTEXT);
    } else if (col == 2 && d->user11) {
        Value(c, reinterpret_cast<const void*>(d->user11), f);
        c->state |= KWSPCS_COLOR;
        c->color = GetSysColor(COLOR_GRAYTEXT);
    }
    return c;
}
// Headings and blocks (type 0) have no text to edit.
int FvCanEdit(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    return col == 1 && row < d->rowCount && !ReadOnly(Fields(d)[row]) && Fields(d)[row].type != KWVF_BINARY ? 1 : 0;
}
// Returning 0 tells that nothing changed, either because the cell isn't a value cell or because
// Store saw the same text before and after.
UINT FvSetText(tKWSPREADDATA* d, DWORD row, DWORD col, int, const char* text) {
    if (col != 1 || row >= d->rowCount) return 0;
    return Store(d->context, Fields(d)[row], text) ? KWSPU_CELL : 0;
}

_spreadcol g_fieldCols2[2] = {{240, 0, 0x0001, 0, 0, nullptr}, {96, 0, 0x4001, 11, 1, nullptr}};
_spreadcol g_fieldCols3[3] = {
    {240, 0, 0x0001, 0, 0, nullptr}, {-500, 0, 0x4001, 11, 1, nullptr}, {-500, 0, 0x0001, 17, 2, nullptr}};
// The names lie in one block separated by NULs, so its length must come from sizeof: 10 + 1 + 5 +
// 1 + 7 + 1 = 25 bytes, where strlen would stop after the first 10. The two-column set uses the
// same block and names one column fewer.
const char kFieldNames[] = "Field Name\0Value\0Default";

// ---- list view: context columns, user10 list, user11 fields, user12 column count ----

tKWLIST* List(const tKWSPREADDATA* d) { return reinterpret_cast<tKWLIST*>(d->user10); }
const tKWVIEWFIELD* LvFields(const tKWSPREADDATA* d) { return reinterpret_cast<const tKWVIEWFIELD*>(d->user11); }
// The list stores pointers, so KwList_ItemPtr gives the address of a slot and the extra
// dereference gives the record. The cast to LONG turns a huge row such as 0xFFFFFFFF into -1,
// which the index check rejects. A null list, a bad row and a null slot all come back as null, and
// the callers treat them alike.
void* Item(const tKWSPREADDATA* d, DWORD row) {
    tKWLIST* list = List(d);
    if (!list || !KwList_IsValidIndex(list, LONG(row))) return nullptr;
    return *static_cast<void**>(KwList_ItemPtr(list, LONG(row)));
}

// Counts the list afresh on each call and stores the result in rowCount, so items added to or
// removed from the list show up at the next query. A null list counts as 0 rows.
DWORD LvRowCount(tKWSPREADDATA* d) {
    d->rowCount = List(d) && List(d)->nItems > 0 ? DWORD(List(d)->nItems) : 0;
    return d->rowCount;
}
// The context holds the column table here, not a record. With a data index of 3 in column 0, that
// column shows field 3 of the item. The index isn't checked against the field table, so the column
// table's author must keep it in range.
tKWSPREADCELL* LvCellText(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    tKWSPREADCELL* c = Cell(d);
    void* item = Item(d, row);
    if (!item || col >= DWORD(d->user12)) return c;
    const auto* cols = static_cast<const _spreadcol*>(d->context);
    Value(c, item, LvFields(d)[cols[col].dataIndex]);
    return c;
}
// Editing goes to the field the column shows (its data index), like reading does: the column's
// position may lie past the field table.
int LvCanEdit(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    if (!Item(d, row) || col >= DWORD(d->user12)) return 0;
    const auto* cols = static_cast<const _spreadcol*>(d->context);
    return ReadOnly(LvFields(d)[cols[col].dataIndex]) ? 0 : 1;
}
UINT LvSetText(tKWSPREADDATA* d, DWORD row, DWORD col, int, const char* text) {
    void* item = Item(d, row);
    if (!item || col >= DWORD(d->user12)) return 0;
    const auto* cols = static_cast<const _spreadcol*>(d->context);
    // Reports the whole row rather than one cell: several columns may carry the same data index,
    // and then one edit changes what each of them shows.
    return Store(item, LvFields(d)[cols[col].dataIndex], text) ? KWSPU_ROW : 0;
}

// ---- check list: context record, user10 fields ----

tKWSPREADCELL* ClCellText(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    tKWSPREADCELL* c = Cell(d);
    if (row >= d->rowCount || col != 0) return c;
    const tKWVIEWFIELD& f = Fields(d)[row];
    c->state |= KWSPCS_CHECKBOX;
    Value(c, d->context, f);
    // The cell is reused from row to row and Cell leaves this bit alone. Without the clearing
    // branch, a checked row 0 would leave an unchecked row 1 drawn with a tick.
    if (c->text[0] == 'T') c->state |= KWSPCS_CHECKED;
    else c->state &= WORD(~KWSPCS_CHECKED);
    Name(c, f);
    return c;
}
int ClCanEdit(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    return col == 0 && row < d->rowCount && !ReadOnly(Fields(d)[row]) ? 1 : 0;
}
UINT ClSetText(tKWSPREADDATA* d, DWORD row, DWORD col, int, const char* text) {
    if (col != 0 || row >= d->rowCount) return 0;
    return Store(d->context, Fields(d)[row], text) ? KWSPU_CELL : 0;
}
// Sorts the selection before looking at the key. Rows or columns starting above 0xFF00 and
// selections wider than one column return 1, several rows in one column, such as 2 to 5, return 0,
// and a single cell returns 1. Only in that last case do Enter and Space send the pressed
// notification, a code that KwCheckList_Toggle accepts.
int ClKeyFilter(tKWSPREADDATA* d, const tKWSPREADRANGE* r, UINT msg, WPARAM key, LPARAM) {
    if (r->firstRow > 0xFF00 || r->firstColumn > 0xFF00 || r->firstColumn != r->lastColumn) return 1;
    if (r->firstRow != r->lastRow) return 0;
    if (msg == WM_KEYDOWN && (key == VK_RETURN || key == VK_SPACE))
        SendMessageA(d->window, KWSPRM_NOTIFY, KWSPRN_PRESSED, 0);
    return 1;
}

_spreadcol g_checkCol[1] = {{240, 0, 0x5001, 0, 0, nullptr}};
const char kCheckNames[] = "";

// Turns the rectangle's edges into a position and size: {10, 20, 110, 70} becomes a window at 10,
// 20 that is 100 wide and 50 high. A null rectangle gives no window, which the callers check
// before they set up columns and data.
HWND MakeSpread(HWND parent, const RECT* rect, UINT id, DWORD spreadStyle) {
    if (!rect) return nullptr;
    return CreateWindowExA(WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, KWSPREAD_CLASSNAME, "",
                           WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_GROUP | WS_TABSTOP | spreadStyle,
                           rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, parent,
                           reinterpret_cast<HMENU>(UINT_PTR(id)),
                           parent ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)) : nullptr,
                           nullptr);
}

// ---- field-view dialog ----

constexpr WORD kCaptionId = 1002, kPlaceId = 1001;

// Travels through the creation parameter to WM_INITDIALOG. For a modal dialog it stays on the
// stack of KwViewField_DialogBoxEx, which doesn't return before the dialog ends; a modeless dialog
// owns a heap copy.
struct DialogArgs {
    BOOL modeless;
    const tKWVIEWFIELD* fields;
    UINT count;
    void* record;
    const void* defaults;
    const char* caption;
    KWVIEWFIELDNOTIFY notify;
    LPARAM data;
};

// Null before WM_INITDIALOG has stored the pointer and again after WM_DESTROY, so the message
// handlers test it before use.
DialogArgs* ArgsOf(HWND dlg) { return reinterpret_cast<DialogArgs*>(GetWindowLongPtrA(dlg, DWLP_USER)); }

INT_PTR CALLBACK FieldDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* given = reinterpret_cast<DialogArgs*>(lp);
            DialogArgs* args = given;
            KwWndCenter(dlg, GetWindow(dlg, GW_OWNER), POINT{0, 0}, 0x8001);
            // Fills the label above the grid; the title bar keeps the template's text.
            if (given->caption) SetDlgItemTextA(dlg, kCaptionId, given->caption);
            if (given->modeless) {
                // KwViewField_ShowDialog returns while the dialog lives on, and its arguments
                // vanish with its stack frame. The dialog therefore keeps its own copy, which
                // WM_DESTROY frees.
                args = static_cast<DialogArgs*>(GlobalAlloc(GPTR, sizeof(DialogArgs)));
                if (!args) {
                    DestroyWindow(dlg);
                    return FALSE;
                }
                *args = *given;
                // The text is already in the label, and the caller's string need not live any
                // longer.
                args->caption = nullptr;
            }
            // Stored before the grid is created, so a notification sent during its setup already
            // finds the arguments.
            SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(args));
            HWND place = GetDlgItem(dlg, kPlaceId);
            RECT rc{};
            GetWindowRect(place, &rc);
            // Treats the rectangle as two points and converts both corners from screen to dialog
            // coordinates, which a child window's position needs.
            MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&rc), 2);
            // The label only reserved the space. It goes first because the grid takes over its id,
            // by which WM_NOTIFY and the Apply button find the grid.
            DestroyWindow(place);
            HWND spread =
                KwViewField_CreateSpread(dlg, &rc, kPlaceId, args->record, args->defaults, args->fields, args->count);
            if (spread) {
                SendMessageA(spread, KWSPRM_SETCURCELL, 0, 1);
                SetFocus(spread);
            }
            // FALSE keeps the dialog manager from moving the focus, just given to the grid, to the
            // first tab stop.
            return FALSE;
        }
        case WM_NOTIFY: {
            DialogArgs* args = ArgsOf(dlg);
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (!args || hdr->idFrom != kPlaceId) return FALSE;
            // The owner's callback sees each grid notification first. A nonzero answer ends the
            // handling here and suppresses the default, which opens the editor on a double click.
            if (args->notify) {
                const LRESULT r = args->notify(hdr, args->record, args->fields, args->count, args->data);
                if (r) {
                    // A dialog procedure's return value only says whether the message was handled;
                    // the actual result for the sender has to go through DWLP_MSGRESULT.
                    SetWindowLongPtrA(dlg, DWLP_MSGRESULT, r);
                    return TRUE;
                }
            }
            if (hdr->code == KWSPRN_DBLCLK) SendMessageA(hdr->hwndFrom, KWSPRM_BEGINEDIT, 0, 0);
            return FALSE;
        }
        case WM_COMMAND: {
            DialogArgs* args = ArgsOf(dlg);
            const bool modeless = args && args->modeless;
            if (LOWORD(wp) == IDOK) {
                // Must come before the window closes, while the grid still exists to finish an
                // open edit.
                SendDlgItemMessageA(dlg, kPlaceId, KWSPRM_ENDEDIT, 0, 0);
                if (modeless) DestroyWindow(dlg);
                else EndDialog(dlg, 1);
                return TRUE;
            }
            if (LOWORD(wp) == IDCANCEL) {
                if (modeless) DestroyWindow(dlg);
                else EndDialog(dlg, 2);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY: {
            DialogArgs* args = ArgsOf(dlg);
            // Only the modeless dialog owns heap arguments; the modal ones lie on the caller's
            // stack. Zeroing the pointer afterwards makes later messages find null instead of
            // freed memory.
            if (args && args->modeless) GlobalFree(args);
            SetWindowLongPtrA(dlg, DWLP_USER, 0);
            return FALSE;
        }
        default: return FALSE;
    }
}

// Builds the template in memory, which the caller frees with GlobalFree. In dialog units the
// placeholder spans 6 to 294 across and 15 to 155 down; the buttons start at 160 and the right one
// ends at 244 + 50 = 294, flush with the grid's edge.
DLGTEMPLATE* FieldDialogTemplate() {
    const auto button = reinterpret_cast<LPCSTR>(ULONG_PTR(0x80));
    const auto label = reinterpret_cast<LPCSTR>(ULONG_PTR(0x82));
    constexpr DWORD kItem = WS_CHILD | WS_VISIBLE;
    const tKWDLGITEMDESC items[4] = {
        {kItem | SS_LEFT, 0, 6, 6, 288, 8, kCaptionId, label, ""},
        {kItem | SS_LEFT, 0, 6, 15, 288, 140, kPlaceId, label, ""},
        {kItem | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 190, 160, 50, 14, IDOK, button, "&Apply"},
        {kItem | WS_TABSTOP | BS_PUSHBUTTON, 0, 244, 160, 50, 14, IDCANCEL, button, "&Cancel"},
    };
    const tKWDLGDESC desc{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 4, 0, 0, 300, 180, 0,
                          0, "Debug", 8, "MS Sans Serif"};
    return KwCreateDialogTemplate(nullptr, &desc, items);
}

HINSTANCE DialogInstance(HWND owner) {
    return owner ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE))
                 : reinterpret_cast<HINSTANCE>(kwf::KernelModule());
}

}  // namespace views
}  // namespace

BOOL KwViewField_SetupSpread(HWND spread, void* record, const void* defaults, const tKWVIEWFIELD* fields, UINT count) {
    using namespace views;
    SendMessageA(spread, KWSPRM_SUSPEND, 1, 0);
    // The column count depends on the defaults pointer, and so does column 2 in FvCellText; the
    // two tests must stay in step.
    tKWSPREADCOLSET set{defaults ? 3u : 2u, defaults ? 3u : 2u, 0, defaults ? g_fieldCols3 : g_fieldCols2,
                        kFieldNames, sizeof kFieldNames};
    SendMessageA(spread, KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    SendMessageA(spread, KWSPRM_SETDLGCODE, 0, 0x10000004);
    tKWSPREADLAYOUT layout{KWSPLO_NEWROW, 0xFF00, 0, 0, 0, 0, 0};
    SendMessageA(spread, KWSPRM_SETLAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    static tKWSPREADDATA source;
    // The block is static and keeps its values between calls. Clearing it sets the members not
    // assigned below, such as KeyFilter, back to zero.
    source = tKWSPREADDATA{};
    source.context = record;
    source.rowCount = count;
    source.user10 = reinterpret_cast<LONG_PTR>(fields);
    source.user11 = reinterpret_cast<LONG_PTR>(defaults);
    source.GetRowCount = FvRowCount;
    source.GetCellText = FvCellText;
    source.CanEditCell = FvCanEdit;
    source.SetCellText = FvSetText;
    SendMessageA(spread, KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&source));
    SendMessageA(spread, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), 0);
    SendMessageA(spread, KWSPRM_SUSPEND, 0, 0);
    return TRUE;
}

HWND KwViewField_CreateSpread(HWND parent, const RECT* rect, UINT id, void* record, const void* defaults,
                              const tKWVIEWFIELD* fields, UINT count) {
    HWND spread = views::MakeSpread(parent, rect, id, 0xF014);
    if (spread) KwViewField_SetupSpread(spread, record, defaults, fields, count);
    return spread;
}

// Returns 1 for Apply and 2 for Cancel. A template that can't be built gives -1, the value the
// system call also uses for failure.
INT_PTR KwViewField_DialogBoxEx(HWND owner, const char* caption, void* record, const void* defaults,
                                const tKWVIEWFIELD* fields, UINT count, KWVIEWFIELDNOTIFY notify, LPARAM data) {
    using namespace views;
    DLGTEMPLATE* t = FieldDialogTemplate();
    if (!t) return -1;
    DialogArgs args{FALSE, fields, count, record, defaults, caption, notify, data};
    const INT_PTR r =
        DialogBoxIndirectParamA(DialogInstance(owner), t, owner, FieldDialogProc, reinterpret_cast<LPARAM>(&args));
    GlobalFree(t);
    return r;
}

HWND KwViewField_ShowDialog(HWND owner, const char* caption, void* record, const void* defaults,
                            const tKWVIEWFIELD* fields, UINT count, KWVIEWFIELDNOTIFY notify, LPARAM data) {
    using namespace views;
    DLGTEMPLATE* t = FieldDialogTemplate();
    if (!t) return nullptr;
    DialogArgs args{TRUE, fields, count, record, defaults, caption, notify, data};
    HWND dlg =
        CreateDialogIndirectParamA(DialogInstance(owner), t, owner, FieldDialogProc, reinterpret_cast<LPARAM>(&args));
    // The system reads the template only while it creates the dialog, so it can go now, whether or
    // not creation worked.
    GlobalFree(t);
    // The template's style lacks WS_VISIBLE. A modal dialog is shown by the system, but this one
    // has to be shown explicitly.
    if (dlg) ShowWindow(dlg, SW_SHOW);
    return dlg;
}

BOOL KwListView_SetupSpread(HWND spread, tKWLIST* list, const tKWVIEWFIELD* fields, _spreadcol* columns,
                            const char* names, UINT columnCount) {
    using namespace views;
    SendMessageA(spread, KWSPRM_SUSPEND, 1, 0);
    tKWSPREADCOLSET set{columnCount, columnCount, 0, columns, names, 0};
    SendMessageA(spread, KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    SendMessageA(spread, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), 0);
    SendMessageA(spread, KWSPRM_SETDLGCODE, 0, 0x10000004);
    static tKWSPREADDATA source;
    source = tKWSPREADDATA{};
    source.context = columns;
    source.user10 = reinterpret_cast<LONG_PTR>(list);
    source.user11 = reinterpret_cast<LONG_PTR>(fields);
    source.user12 = LONG_PTR(columnCount);
    source.GetRowCount = LvRowCount;
    source.GetCellText = LvCellText;
    source.CanEditCell = LvCanEdit;
    source.SetCellText = LvSetText;
    // Fills rowCount before the grid receives the source, so the field is right even before the
    // first GetRowCount call.
    LvRowCount(&source);
    SendMessageA(spread, KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&source));
    tKWSPREADLAYOUT layout{KWSPLO_NONEWROW, 0xFF00, 0, 0, 0, 0, 0};
    SendMessageA(spread, KWSPRM_SETLAYOUTSIZE, 0, reinterpret_cast<LPARAM>(&layout));
    SendMessageA(spread, KWSPRM_SUSPEND, 0, 0);
    return TRUE;
}

HWND KwListView_Create(HWND parent, const RECT* rect, UINT id, tKWLIST* list, const tKWVIEWFIELD* fields,
                       _spreadcol* columns, const char* names, UINT columnCount) {
    HWND spread = views::MakeSpread(parent, rect, id, 0x81A1);
    if (spread) KwListView_SetupSpread(spread, list, fields, columns, names, columnCount);
    return spread;
}

BOOL KwCheckList_SetupSpread(HWND spread, void* record, const tKWVIEWFIELD* fields, UINT count) {
    using namespace views;
    SendMessageA(spread, KWSPRM_SUSPEND, 1, 0);
    tKWSPREADCOLSET set{1, 1, 0, g_checkCol, kCheckNames, sizeof kCheckNames};
    SendMessageA(spread, KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    SendMessageA(spread, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), 0);
    SendMessageA(spread, KWSPRM_SETDLGCODE, 0, 0x10000001);
    static tKWSPREADDATA source;
    source = tKWSPREADDATA{};
    source.context = record;
    source.rowCount = count;
    source.user10 = reinterpret_cast<LONG_PTR>(fields);
    source.GetRowCount = FvRowCount;
    source.GetCellText = ClCellText;
    source.CanEditCell = ClCanEdit;
    source.SetCellText = ClSetText;
    source.KeyFilter = ClKeyFilter;
    SendMessageA(spread, KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&source));
    tKWSPREADLAYOUT layout{KWSPLO_NONEWROW | KWSPLO_NOCOLUMNHEADER, 0xFF00, 0, 0, 0, 0, 0};
    SendMessageA(spread, KWSPRM_SETLAYOUTSIZE, 0, reinterpret_cast<LPARAM>(&layout));
    SendMessageA(spread, KWSPRM_SUSPEND, 0, 0);
    return TRUE;
}

HWND KwCheckList_Create(HWND parent, const RECT* rect, UINT id, void* record, const tKWVIEWFIELD* fields,
                        UINT count) {
    HWND spread = views::MakeSpread(parent, rect, id, 0x80A1);
    if (spread) KwCheckList_SetupSpread(spread, record, fields, count);
    return spread;
}

// Meant for the owner's notification handler: it flips the field named by the notification's row
// and repaints that cell. A value starting with 'T' becomes "F", anything else becomes "T". FALSE
// means another kind of notification, a row past the table or a value that didn't change.
BOOL KwCheckList_Toggle(HWND spread, const NMHDR* notify, void* record, const tKWVIEWFIELD* fields, UINT count) {
    if (!notify || (notify->code != KWSPRN_PRESSED && notify->code != KWSPRN_PRESSEDMOVED &&
                    notify->code != KWSPRN_DBLCLK))
        return FALSE;
    // The wider structure is read only after the code check, because other notifications may carry
    // a plain NMHDR.
    const auto* n = reinterpret_cast<const tKWSPREADNOTIFY*>(notify);
    if (n->row >= count) return FALSE;
    char text[16];
    KwViewGetFieldText(record, &fields[n->row], text, sizeof text);
    if (!views::Store(record, fields[n->row], text[0] == 'T' ? "F" : "T")) return FALSE;
    SendMessageA(spread, KWSPRM_INVALIDATECELL, n->row, n->column & 0xFFFF);
    return TRUE;
}

// A null list counts as empty, so no index passes. With 3 items, index 2 passes (2 <= 2) while 3
// and -1 fail.
BOOL KwList_IsValidIndex(const tKWLIST* list, LONG index) {
    const LONG count = list ? list->nItems : 0;
    return index >= 0 && index <= count - 1;
}
