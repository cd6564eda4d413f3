// The dialog for a media file that cannot be opened: why, which file (shortened to fit), and
// whether to choose a replacement or make the media offline. A message longer than its static
// makes the dialog taller by the lines it needs and moves what lies under it down. UI thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/output/mediadlgs.h"
#include "kernel/explorer/filedlgs.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/text.h"

namespace {

const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;
constexpr int kBufferSize = kMediaErrorMessageMax + MAX_PATH;

char* PathPart(char* buffer) {
    return buffer + kMediaErrorMessageMax;
}

HFONT FontOf(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    return font ? font : KwGetUIFont(17);
}

// The path in the read-only field, as a path with an ellipsis first, then as a string.
void ShowPath(HWND field, const char* path) {
    char shown[MAX_PATH * 2] = "";
    KwStrCopyN(shown, path, int(sizeof shown));
    RECT r{};
    GetClientRect(field, &r);
    const int width = r.right - r.left - 4;
    HDC dc = GetDC(field);
    HGDIOBJ old = SelectObject(dc, FontOf(field));
    SIZE ext{};
    GetTextExtentPoint32A(dc, shown, int(std::strlen(shown)), &ext);
    if (ext.cx > width) {
        KwCalcPathEllipsis(dc, shown, width);
        GetTextExtentPoint32A(dc, shown, int(std::strlen(shown)), &ext);
        if (ext.cx > width) KwCalcStringEllipsis(dc, shown, int(sizeof shown), width);
    }
    SelectObject(dc, old);
    ReleaseDC(field, dc);
    SetWindowTextA(field, shown);
}

// Pixels the message needs beyond its static's height (0 when it fits): the lines it breaks into
// at the static's width, each a line of the font with its external leading.
int ExtraHeight(HWND text, const char* message) {
    RECT client{};
    GetClientRect(text, &client);
    HDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, FontOf(text));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    RECT need{0, 0, client.right - client.left, 0};
    DrawTextA(dc, message, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    if (tm.tmHeight <= 0) return 0;
    const int lines = (need.bottom - need.top + tm.tmHeight - 1) / tm.tmHeight;
    const int height = lines * (tm.tmHeight + tm.tmExternalLeading);
    const int have = client.bottom - client.top;
    return height > have ? height - have : 0;
}

void MoveDown(HWND dialog, int id, int by) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) return;
    RECT r{};
    GetWindowRect(control, &r);
    POINT at{r.left, r.top};
    ScreenToClient(dialog, &at);
    SetWindowPos(control, nullptr, at.x, at.y + by, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Grow(HWND window, int by) {
    RECT r{};
    GetWindowRect(window, &r);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + by, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Title(char* out, int size) {
    if (KwPrintF_GetToken("AppName.Title", out, size) && out[0]) return;
    if (KwPrintF_GetToken("AppName", out, size) && out[0]) return;
    KwStrCopyN(out, "TREL", size);
}

bool ChooseReplacement(HWND dialog, char* buffer) {
    char* path = PathPart(buffer);
    char title[MAX_PATH + 32];
    std::snprintf(title, sizeof title, "Replace File - %s", path);
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    const std::string ext = dot && dot != name ? dot + 1 : "";
    char chosen[MAX_PATH] = "";
    KWFILE_DLG_PARAMS params{};
    params.title = title;
    params.kind = KWFILEDLG_KIND_ALL;
    params.flags = KWFILEDLG_NO_PROGRAM;
    params.bufferSize = MAX_PATH;
    params.defaultExt = ext.empty() ? nullptr : ext.c_str();
    if (MediaDlg_OpenFile(dialog, chosen, &params) != 0 || !chosen[0]) return false;
    KwStrCopyN(path, chosen, MAX_PATH);
    return true;
}

}  // namespace

INT_PTR MediaError_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* buffer = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            buffer = reinterpret_cast<char*>(lParam);
            if (!buffer) return TRUE;
            SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
            char title[256];
            Title(title, int(sizeof title));
            SetWindowTextA(dialog, title);
            ShowPath(GetDlgItem(dialog, kMediaErrorPath), PathPart(buffer));
            HWND text = GetDlgItem(dialog, kMediaErrorMessage);
            SetWindowTextA(text, buffer);
            if (const int extra = ExtraHeight(text, buffer)) {
                Grow(dialog, extra);
                Grow(text, extra);
                for (int id : {kMediaErrorPath, kMediaErrorQuestion, kMediaErrorReplace, kMediaErrorOffline, IDOK, IDCANCEL})
                    MoveDown(dialog, id, extra);
            }
            CheckDlgButton(dialog, kMediaErrorReplace, BST_UNCHECKED);
            CheckDlgButton(dialog, kMediaErrorOffline, BST_CHECKED);
            KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
            SetFocus(GetDlgItem(dialog, IDOK));
            return FALSE;
        }
        case WM_COMMAND:
            if (!buffer) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (IsDlgButtonChecked(dialog, kMediaErrorOffline) == BST_CHECKED) {
                        EndDialog(dialog, kMediaErrorMadeOffline);
                    } else if (IsDlgButtonChecked(dialog, kMediaErrorReplace) == BST_CHECKED &&
                               ChooseReplacement(dialog, buffer)) {
                        EndDialog(dialog, kMediaErrorReplaced);
                    }
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

LONG MediaDlg_MediaError(HWND owner, const char* message, char* path, int size) {
    if (!path || size <= 0) return IDCANCEL;
    std::vector<char> buffer(kBufferSize, 0);
    KwStrCopyN(buffer.data(), message ? message : "", kMediaErrorMessageMax);
    KwStrCopyN(PathPart(buffer.data()), path, MAX_PATH);
    static const tKWDLGITEMDESC items[] = {
        {kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 250, 24, kMediaErrorMessage, kStatic, ""},
        {kTab | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 0, 7, 35, 250, 12, kMediaErrorPath, kEdit, ""},
        {kChild | SS_LEFT, 0, 7, 53, 250, 8, kMediaErrorQuestion, kStatic, "What would you like to do?"},
        {kTab | WS_GROUP | BS_AUTORADIOBUTTON, 0, 14, 65, 230, 10, kMediaErrorReplace, kButton,
         "&Specify a replacement media file"},
        {kChild | BS_AUTORADIOBUTTON, 0, 14, 77, 230, 10, kMediaErrorOffline, kButton,
         "&Ignore the error and make the media offline"},
        {kTab | WS_GROUP | BS_DEFPUSHBUTTON, 0, 152, 94, 50, 14, IDOK, kButton, "OK"},
        {kTab | BS_PUSHBUTTON, 0, 207, 94, 50, 14, IDCANCEL, kButton, "Cancel"},
    };
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0,
                             WORD(sizeof items / sizeof items[0]),
                             0,
                             0,
                             264,
                             115,
                             0,
                             0,
                             "",
                             8,
                             nullptr};
    const INT_PTR r = KwDialogBoxFromDesc(nullptr, &desc, items, owner, MediaError_DlgProc,
                                          reinterpret_cast<LPARAM>(buffer.data()));
    if (r == kMediaErrorReplaced) {
        const char* chosen = PathPart(buffer.data());
        if (int(std::strlen(chosen)) >= size) return IDCANCEL;
        KwStrCopyN(path, chosen, size);
    }
    return r == kMediaErrorReplaced || r == kMediaErrorMadeOffline ? LONG(r) : IDCANCEL;
}
