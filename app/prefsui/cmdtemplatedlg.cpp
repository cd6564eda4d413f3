// The command marker dialog: a marker's command type, parameter, comment and position, with
// named templates to pick from, save and delete. Modeless over its owner, run in a loop of its
// own until OK or Cancel; one at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/prefsui/cmdtemplate.h"
#include "app/prefsui/prefsheet.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace prefs_cmddlg {

// Edits one caller-owned CommandMarkerEdit in place. CmdTemplate_EditDialog builds the window from
// the item table, points the shared g_dlg at the marker and pumps messages until DialogProc stores
// an ending button there. Init fills the controls from the marker, and ReadFields copies them back
// on OK, Cancel, Save and Delete and when the position field loses the focus. Choosing a template
// changes the controls alone, so its text reaches the marker with the next ReadFields.
constexpr int kType = 2040, kParameter = 2043, kPosition = 2044, kComment = 2045, kName = 2349, kSave = 2346,
              kDelete = 2347;
const char* const kTypes[] = {"URL",           "TEXT",   "WMClosedCaption", "WMTextBodytext",
                              "WMTextHeadline", "Title",  "Author",          "Copyright",
                              "HotSpotPlay",   "HotSpotBrowse", "HotSpotSeek"};

const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82),
             kCombo = MAKEINTRESOURCEA(0x85);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEditStyle = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kComboStyle = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
// The row order is the tab order. The labels share the id 0xFFFF because no code looks them up. A
// combo's height of 120 includes its dropped list. The dialog description takes the row count from
// this array, so a new row needs no count changed elsewhere.
const tKWDLGITEMDESC kItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 50, 8, 0xFFFF, kStatic, "Template:"},
    {kComboStyle, 0, 60, 7, 130, 120, kName, kCombo, nullptr},
    {kChild | WS_TABSTOP, 0, 194, 6, 30, 14, kSave, kButton, "Save"},
    {kChild | WS_TABSTOP, 0, 227, 6, 36, 14, kDelete, kButton, "Delete"},
    {kChild | SS_LEFT, 0, 7, 29, 50, 8, 0xFFFF, kStatic, "Command:"},
    {kComboStyle, 0, 60, 27, 203, 120, kType, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 47, 50, 8, 0xFFFF, kStatic, "Parameter:"},
    {kEditStyle, 0, 60, 45, 203, 12, kParameter, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 65, 50, 8, 0xFFFF, kStatic, "Comment:"},
    {kEditStyle, 0, 60, 63, 203, 12, kComment, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 83, 50, 8, 0xFFFF, kStatic, "Position:"},
    {kEditStyle, 0, 60, 81, 100, 12, kPosition, kEdit, nullptr},
    {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 157, 104, 50, 14, IDOK, kButton, "OK"},
    {kChild | WS_TABSTOP, 0, 213, 104, 50, 14, IDCANCEL, kButton, "Cancel"},
};

struct DialogState {
    HWND dialog = nullptr;
    CommandMarkerEdit* marker = nullptr;
    // Zero keeps the loop running; IDOK and IDCANCEL are both nonzero.
    int ended = 0;  // the button that ended the loop
};
// A non-null dialog member here is what marks the dialog as open.
DialogState g_dlg;

// Without a conversion hook the position is shown as its raw decimal count, which TextPosition
// reads back in the same form.
void PositionText(LONGLONG time, char* out, size_t size) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    if (hooks->timeToText)
        hooks->timeToText(time, out, size);
    else
        std::snprintf(out, size, "%lld", static_cast<long long>(time));
}
bool TextPosition(const char* text, LONGLONG* time) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    if (hooks->textToTime) return hooks->textToTime(text, time) != FALSE;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Nothing numeric was found, so the time is left untouched. Without the hook, "12abc" is
    // accepted as 12, while "abc" ends here.
    if (end == text) return false;
    *time = v;
    return true;
}

// The fields into the marker; the position is parsed and written back in its own form.
void ReadFields(HWND dialog, CommandMarkerEdit* m) {
    GetDlgItemTextA(dialog, kParameter, m->parameter, sizeof m->parameter);
    GetDlgItemTextA(dialog, kComment, m->comment, sizeof m->comment);
    GetDlgItemTextA(dialog, kType, m->type, sizeof m->type);
    char text[128] = {}, again[128] = {};
    GetDlgItemTextA(dialog, kPosition, text, sizeof text);
    // Starting from the stored position means a text that does not parse leaves the marker as it
    // was; the lines below then put the old position back in the field.
    LONGLONG time = m->position;
    if (TextPosition(text, &time)) m->position = time;
    PositionText(m->position, again, sizeof again);
    // Rewrites the field only when its normal form differs: without hooks, "0042" becomes "42",
    // and "42" is left alone.
    if (std::strcmp(text, again) != 0) SetDlgItemTextA(dialog, kPosition, again);
}

void ShowCommand(HWND dialog, const char* type, const char* parameter, const char* comment) {
    SetDlgItemTextA(dialog, kParameter, parameter);
    SetDlgItemTextA(dialog, kComment, comment);
    SetDlgItemTextA(dialog, kType, type);
}

// Adds the names in list order to an unsorted combo, so a combo index is also an index into the
// template list; OnTemplateChosen relies on this. The reset also clears the combo's edit text, so
// a name that should stay visible must be set after this call.
void FillNames(HWND dialog) {
    HWND combo = GetDlgItem(dialog, kName);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    if (const std::vector<CommandTemplate>* list = CmdTemplate_GetList())
        for (const CommandTemplate& t : *list) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.name.c_str()));
}

void Init(HWND dialog) {
    CommandMarkerEdit* m = g_dlg.marker;
    KwSetEditCtrlFont(dialog, nullptr);
    for (const char* t : kTypes) SendDlgItemMessageA(dialog, kType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    ShowCommand(dialog, m->type, m->parameter, m->comment);
    // The list is loaded only when none is held yet, so later dialogs reuse it together with any
    // unsaved deletions.
    if (!CmdTemplate_GetList()) CmdTemplate_Load();
    FillNames(dialog);
    char name[kCmdTemplateNameMax + 1] = {};
    // The buffer starts zeroed, so the name field is blank if no name is written to it.
    CmdTemplate_FindMatching(m, name, sizeof name);
    SetDlgItemTextA(dialog, kName, name);
    char position[128] = {};
    PositionText(m->position, position, sizeof position);
    SetDlgItemTextA(dialog, kPosition, position);
}

void OnTemplateChosen(HWND dialog) {
    // The index is used, not the edit text, because at CBN_SELCHANGE the edit part does not yet
    // show the new choice.
    const LRESULT sel = SendDlgItemMessageA(dialog, kName, CB_GETCURSEL, 0, 0);
    const std::vector<CommandTemplate>* list = CmdTemplate_GetList();
    // CB_ERR is negative, and the size check covers an index that the list no longer has.
    if (sel < 0 || !list || static_cast<size_t>(sel) >= list->size()) return;
    const CommandTemplate& t = (*list)[static_cast<size_t>(sel)];
    ShowCommand(dialog, t.type.c_str(), t.parameter.c_str(), t.comment.c_str());
}

void OnSaveOrDelete(HWND dialog, bool save) {
    char name[kCmdTemplateNameMax + 1] = {};
    // The name must be read before FillNames clears the field.
    GetDlgItemTextA(dialog, kName, name, sizeof name);
    // The marker takes over the fields even when the name is empty and nothing is saved or
    // deleted.
    ReadFields(dialog, g_dlg.marker);
    if (!name[0]) return;
    if (save) {
        CmdTemplate_Set(g_dlg.marker, name);
        FillNames(dialog);
        CmdTemplate_Save();
        // FillNames has blanked the edit part, so the saved name is put back. The delete branch
        // leaves it blank.
        SetDlgItemTextA(dialog, kName, name);
    } else {
        CmdTemplate_Delete(name);  // written at the next save or at exit
        FillNames(dialog);
    }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            Init(dialog);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const UINT code = HIWORD(wParam);
            // BN_CLICKED is 0, so the Enter and Esc keys, which IsDialogMessage turns into IDOK
            // and IDCANCEL, take this branch too.
            if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED) {
                ReadFields(dialog, g_dlg.marker);  // Cancel keeps what was typed too
                g_dlg.ended = id;
            } else if (id == kSave && code == BN_CLICKED) {
                OnSaveOrDelete(dialog, true);
            } else if (id == kDelete && code == BN_CLICKED) {
                OnSaveOrDelete(dialog, false);
            } else if (id == kName && code == CBN_SELCHANGE) {
                OnTemplateChosen(dialog);
            } else if (id == kPosition && code == EN_KILLFOCUS) {
                ReadFields(dialog, g_dlg.marker);
            }
            return TRUE;
        }
        case WM_CLOSE:
            // Closing from the caption ends the loop without a ReadFields; the window itself is
            // destroyed by CmdTemplate_EditDialog.
            g_dlg.ended = IDCANCEL;
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace prefs_cmddlg

HRESULT CmdTemplate_EditDialog(HWND owner, CommandMarkerEdit* marker) {
    using prefs_cmddlg::g_dlg;
    // The request comes in while the first call's loop is still on the stack. Setting ended lets
    // that loop stop once control returns to it, and this call leaves its own marker unread.
    if (g_dlg.dialog) {
        // A second request cancels the open dialog.
        g_dlg.ended = IDCANCEL;
        return KWERR_CMDTEMPLATE_CANCELLED;
    }
    if (!marker) return KWERR_CMDTEMPLATE_NODIALOG;
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0,
                             static_cast<WORD>(std::size(prefs_cmddlg::kItems)), 0, 0, 270, 125, 0, 0,
                             "Command Properties", 8, nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, prefs_cmddlg::kItems);
    if (!t) return KWERR_CMDTEMPLATE_NODIALOG;
    g_dlg = prefs_cmddlg::DialogState{};
    // Must be set before the window is created, because WM_INITDIALOG runs inside the creation
    // call and Init reads the marker from g_dlg.
    g_dlg.marker = marker;
    HWND focus = GetFocus();
    HWND dialog = CreateDialogIndirectParamA(nullptr, t, owner, prefs_cmddlg::DialogProc, 0);
    // The template is a locked global block and is needed only during creation, so it is released
    // here whether or not the window was made.
    HGLOBAL h = GlobalHandle(t);
    GlobalUnlock(h);
    GlobalFree(h);
    if (!dialog) {
        g_dlg = prefs_cmddlg::DialogState{};
        return KWERR_CMDTEMPLATE_NODIALOG;
    }
    g_dlg.dialog = dialog;
    marker->dialog = dialog;
    KwWndCenter(dialog, nullptr, POINT{0, 0}, 0x8001);
    ShowWindow(dialog, SW_SHOW);
    MSG m;
    // A loop that stops for another reason, such as WM_QUIT or the window being destroyed, leaves
    // ended at 0, which is reported as cancelled.
    while (!g_dlg.ended && IsWindow(dialog) && GetMessageA(&m, nullptr, 0, 0)) {
        // Handles Tab, Enter and Esc for the dialog; a message it has processed must not be
        // dispatched again.
        if (IsDialogMessageA(dialog, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    // Copied out before g_dlg is reset. The reset waits until after DestroyWindow, since messages
    // sent during destruction can still reach DialogProc, which uses g_dlg.marker.
    const int ended = g_dlg.ended;
    DestroyWindow(dialog);
    marker->dialog = nullptr;
    g_dlg = prefs_cmddlg::DialogState{};
    if (focus && IsWindow(focus)) SetFocus(focus);
    return ended == IDOK ? S_OK : KWERR_CMDTEMPLATE_CANCELLED;
}
