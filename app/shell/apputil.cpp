// Small services of the program (see apputil.h).
#include "app/shell/apputil.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/project/document/projmedia.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/shell_services.h"
#include "app/shell/shell.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"
#include "platform/registry.h"

namespace {

bool g_trackingMenu = false;

const char* ProgramString(UINT id) {
    return g_app.lang ? KwGetString(g_app.lang, id) : "";
}

// The program paths: the audio editor ("External Editor 1") and the other programs 1 to 3.
constexpr int kProgramCount = 4;  // the audio editor and programs 1 to 3

}  // namespace

BOOL App_RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return FALSE;
    const std::string path = argv[0].find('/') != std::string::npos ? argv[0] : kwf::FindProgram(argv[0].c_str());
    // The kernel's launcher reaps the program when it ends: none stays behind as a zombie.
    return kwf::RunProgram(path, argv, false) == 0 ? TRUE : FALSE;
}

std::vector<std::string> App_EditorArguments(const char* editor, const char* file, LONGLONG start, LONGLONG length,
                                             DWORD flags, LONG editorType) {
    std::vector<std::string> argv = {editor ? editor : "", file ? file : ""};
    if (length > 0 && editorType >= 1) {
        char region[96];
        std::snprintf(region, sizeof region, "/Region:%" PRId64 ",%" PRId64 ",%x", static_cast<int64_t>(start),
                      static_cast<int64_t>(length), flags);
        argv.emplace_back(region);
    }
    return argv;
}

HRESULT App_EditInEditor(const char* file, LONG program, LONGLONG start, LONGLONG length, DWORD flags) {
    if (!file || !file[0]) return E_INVALIDARG;
    if (program < 0 || program >= kProgramCount) return E_INVALIDARG;
    const bool audioEditor = program == 0;
    char editor[MAX_PATH] = "";
    const AppPrefs* prefs = Prefs_Get();
    const char* const paths[] = {prefs->externalEditor1, prefs->externalEditor2, prefs->editor3Exe, prefs->editor4Exe};
    KwStrCopyN(editor, paths[program], sizeof editor);
    if (!editor[0]) return E_NOTIMPL;
    // The editor writes the file: the program must let go of its media while inactive.
    if (!Prefs_Get()->closeMediaWhenInactive) {
        if (KwMsgBox(g_app.frame, MB_YESNO | MB_ICONQUESTION, ProgramString(1213)) != IDYES) return S_FALSE;
        Prefs_Get()->closeMediaWhenInactive = 1;
    }
    if (TransportUI_StopAll(1) < 0) {
        if (!audioEditor) KwMsgBox(g_app.frame, MB_ICONERROR | MB_OK, ProgramString(1214));
        return S_FALSE;
    }
    if (Project_GetCurrent()) {
        if (!Project_CanReleaseMediaNow(Project_GetCurrent())) {
            if (audioEditor) KwMsgBox(g_app.frame, MB_ICONERROR | MB_OK, ProgramString(1214));
            return S_FALSE;
        }
        Project_ReleaseMediaFiles(Project_GetCurrent());
    }
    // Only the audio editor takes a region; the other programs get the file alone.
    const LONG type = audioEditor ? std::clamp<LONG>(Prefs_Get()->editor1Type, 0, 16) : 0;
    if (App_RunProgram(App_EditorArguments(editor, file, start, length, flags, type))) return S_OK;
    // The kernel's boxes carry the program's caption; the text names the editor.
    KwMsgBox(g_app.frame, MB_ICONINFORMATION | MB_OK, ProgramString(audioEditor ? 1170 : 1166), editor);
    return S_FALSE;
}

HRESULT App_LaunchEditor(const char* file, LONG program, LONGLONG start, LONGLONG length) {
    return App_EditInEditor(file, program, start, length, 0);
}

BOOL App_ShellOpenFile(const char* path) {
    if (!path || !path[0]) return FALSE;
    return App_RunProgram({"xdg-open", path});
}

BOOL App_RestartProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return FALSE;
    self[n] = 0;
    return App_RunProgram({self});
}

namespace {

// The default value of a registry key as text ("" when it has none).
bool ReadDefaultValue(HKEY key, char* out, DWORD size) {
    out[0] = 0;
    DWORD type = 0, n = size - 1;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) != ERROR_SUCCESS) return false;
    out[n < size ? n : size - 1] = 0;
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

BOOL App_IsComClassRegistered(REFCLSID clsid, BOOL requireFile) {
    char id[40], path[64];
    KwGuidToString(clsid, id, sizeof id);
    std::snprintf(path, sizeof path, "CLSID\\{%s}", id);
    HKEY key = nullptr, server = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    char text[MAX_PATH * 4];
    bool registered = ReadDefaultValue(key, text, sizeof text) &&
                      RegOpenKeyExA(key, "InprocServer32", 0, KEY_READ, &server) == ERROR_SUCCESS &&
                      ReadDefaultValue(server, text, sizeof text);
    if (registered && requireFile) registered = text[0] && KwDoesFileExist(text);
    if (server) RegCloseKey(server);
    RegCloseKey(key);
    return registered ? TRUE : FALSE;
}

void App_InitSmpteFormat(AppSmpteFormat* format, LONG kind) {
    if (!format) return;
    switch (kind) {
        case 1:
            *format = {7, 30.0};
            break;
        case 2:
            *format = {8, 29.97002997002997};
            break;
        case 3:
            *format = {9, 25.0};
            break;
        case 4:
            *format = {10, 24.0};
            break;
        case 5:
            *format = {6, 29.97002997002997};
            break;
        default:
            *format = {6, 30.0};
            break;
    }
}

const void* App_GetDibBits(const BITMAPINFOHEADER* dib) {
    if (!dib) return nullptr;
    const BYTE* base = reinterpret_cast<const BYTE*>(dib);
    if (dib->biCompression == BI_BITFIELDS) return base + 52;
    if (dib->biCompression == BI_RGB && dib->biClrUsed == 0 && dib->biBitCount >= 1 && dib->biBitCount <= 8)
        return base + dib->biSize + (sizeof(RGBQUAD) << dib->biBitCount);
    return base + dib->biSize + dib->biClrUsed * sizeof(RGBQUAD);
}

int App_SplitFileList(const char* list, int size, char* first, int firstSize) {
    if (first && firstSize > 0) first[0] = 0;
    if (!list || size <= 0) return 0;
    int count = 0;
    int at = 0;
    while (at < size && list[at]) {
        const void* zero = std::memchr(list + at, 0, static_cast<size_t>(size - at));
        const int length = zero ? static_cast<int>(static_cast<const char*>(zero) - (list + at)) : size - at;
        if (count == 0 && first && firstSize > 0) {
            const int n = length < firstSize - 1 ? length : firstSize - 1;
            std::memcpy(first, list + at, static_cast<size_t>(n));
            first[n] = 0;
        }
        ++count;
        at += length + 1;
    }
    return count;
}

BITMAPINFOHEADER* App_LoadBitmapResource(UINT id, SIZE* size) {
    HGLOBAL block = KwLoadResourceCustom(g_app.lang, MAKEINTRESOURCEA(id), RT_BITMAP, nullptr);
    auto* dib = block ? static_cast<BITMAPINFOHEADER*>(LockResource(block)) : nullptr;
    if (size) {
        size->cx = dib ? dib->biWidth : 0;
        size->cy = dib ? (dib->biHeight < 0 ? -dib->biHeight : dib->biHeight) : 0;
    }
    return dib;
}

HMENU App_LoadPopupMenu(UINT id, int position) {
    HMENU menu = KwLoadMenu(g_app.lang, MAKEINTRESOURCEA(id));
    if (!menu) return nullptr;
    HMENU popup = GetSubMenu(menu, position);
    if (popup) RemoveMenu(menu, static_cast<UINT>(position), MF_BYPOSITION);
    DestroyMenu(menu);
    return popup;
}

UINT App_TrackPopupMenu(HWND owner, HMENU menu, const POINT* point, UINT flags) {
    if (!menu) return 0;
    POINT at;
    if (point) {
        at = *point;
    } else {
        const DWORD pos = GetMessagePos();
        at = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    }
    g_trackingMenu = true;
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, flags | TPM_RETURNCMD, at.x, at.y, 0, owner, nullptr));
    g_trackingMenu = false;
    DestroyMenu(menu);
    return chosen;
}

BOOL App_IsTrackingMenu() {
    return g_trackingMenu ? TRUE : FALSE;
}

namespace {

// Whether a message waiting in the queue ends an in-place edit (accepted; it stays queued).
bool EndsEdit(const MSG& m, HWND edit) {
    switch (m.message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
            return m.hwnd != edit;
        case WM_MBUTTONDOWN:
        case WM_MOUSEWHEEL:
        case WM_QUIT:
        case WM_CANCELMODE:
            return true;
        case WM_SYSKEYDOWN:
            return m.wParam != VK_BACK;  // Alt+Backspace is the edit's own undo
        default:
            return false;
    }
}

}  // namespace

HRESULT App_RunInPlaceEdit(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size, DWORD style) {
    if (!parent || !rect || !buffer || size <= 0) return E_INVALIDARG;
    const SIZE* fontSize = KwGetUIFontSize(font);
    const int height = (fontSize ? fontSize->cy : 13) + 4;
    const int y = (rect->top + rect->bottom - height) / 2;
    HWND edit = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "Edit", buffer, WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | style,
                                rect->left, y, rect->right - rect->left, height, parent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_app.instance, nullptr);
    if (!edit) return E_OUTOFMEMORY;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(font)), 0);
    SendMessageA(edit, EM_SETSEL, 0, size + 2);
    SendMessageA(edit, EM_LIMITTEXT, static_cast<WPARAM>(size - 1), 0);
    ShowWindow(edit, SW_SHOW);
    SetFocus(edit);
    HRESULT outcome = 0;
    MSG m;
    while (GetFocus() == edit) {
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            App_WaitForMessage();
            continue;
        }
        if (EndsEdit(m, edit)) break;
        PeekMessageA(&m, nullptr, m.message, m.message, PM_REMOVE);
        if (m.message == WM_KEYDOWN && m.hwnd == edit) {
            if (m.wParam == VK_RETURN || m.wParam == VK_TAB) break;
            if (m.wParam == VK_ESCAPE) {
                outcome = 1;
                break;
            }
        }
        App_PreTranslateMessage(&m);
    }
    if (outcome == 0) GetWindowTextA(edit, buffer, size);
    DestroyWindow(edit);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    return outcome;
}

HRESULT App_InPlaceEditText(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size) {
    if (!rect) return E_INVALIDARG;
    RECT moved = *rect;
    OffsetRect(&moved, -2, -1);
    return App_RunInPlaceEdit(parent, id, &moved, font, buffer, size, 0);
}

HRESULT App_DeleteFolder(const char* path, const char* pattern, BOOL recurse) {
    const HRESULT hr = KwDeleteDirectory(path, pattern, recurse);
    RemoveDirectoryA(path);
    return hr;
}

void* App_GlobalAllocZ(SIZE_T bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_ZEROINIT, bytes);
    return h ? GlobalLock(h) : nullptr;
}

void App_GlobalFree(void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    GlobalUnlock(h);
    GlobalFree(h);
}

char* App_StrCopyN(char* dest, const char* src, int size) {
    if (!dest || size <= 0) return dest;
    lstrcpynA(dest, src ? src : "", size);
    dest[size - 1] = 0;
    return dest;
}

char* App_StrCopyIn(char* dest, size_t size, const char* src) {
    if (!dest || size == 0) return dest;
    lstrcpynA(dest, src ? src : "", static_cast<int>(size < 0x7fffffff ? size : 0x7fffffff));
    return dest;
}

char* App_StrCatIn(char* dest, size_t size, const char* src) {
    if (!dest || size == 0) return dest;
    const size_t used = strnlen(dest, size);
    if (used >= size) {  // no terminator inside the array: end it rather than read past it
        dest[size - 1] = 0;
        return dest;
    }
    App_StrCopyIn(dest + used, size - used, src);
    return dest;
}

const char* App_SkipSpaces(const char* text) {
    if (!text) return text;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text = CharNextA(text);
    return text;
}

int App_WideToAnsi(char* dest, const WCHAR* wide, int size) {
    if (!dest || size <= 0) return 0;
    dest[0] = 0;
    if (!wide || !wide[0]) return 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, dest, size, nullptr, nullptr);
    dest[size - 1] = 0;
    return n > 0 ? static_cast<int>(std::strlen(dest)) : 0;
}

int App_AnsiToWide(WCHAR* dest, const char* text, int count) {
    if (!dest || count <= 0) return 0;
    dest[0] = 0;
    const int n = text ? MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, dest, count) : 0;
    dest[count - 1] = 0;
    return n;
}

void App_FillRect(HDC dc, int x, int y, int width, int height) {
    const RECT r{x, y, x + width, y + height};
    App_FillRectOpaque(dc, &r);
}

void App_FillRectOpaque(HDC dc, const RECT* rect) {
    if (rect) ExtTextOutA(dc, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

HRESULT App_ListInsertAt(tKWLIST* list, LONG index, const void* item) {
    return KwList_InsertList(list, index, item, 1);
}

HRESULT App_ListInsertItem(tKWLIST* list, LONG index, ULONG_PTR value) {
    return KwList_InsertList(list, index, &value, 1);
}

BOOL App_IsListIndexValid(const tKWLIST* list, LONG index) {
    return list && index >= 0 && index < list->nItems ? TRUE : FALSE;
}

void* App_ReturnNull() {
    return nullptr;
}
