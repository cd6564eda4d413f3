// The folder chooser, the Open and Save dialogs with the kernel hook, and their text helpers
// (see filedlgs.h). The shell's version picks the browser's look: 5.0 and later the new dialog
// style with OLE, 4.71 up to 5.0 an edit box with validation, older neither.
#include "kernel/explorer/filedlgs.h"

#include <cstring>
#include <string>

#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/winutil.h"
#include "platform/com.h"
#include "platform/commdlg.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Puts up the folder browser and the common Open and Save dialogs and writes the choice into the
// caller's path buffer. Open and Save share RunFileDialog, whose HookData stays on its stack while
// the dialog runs and reaches the hook through lCustData, then through a window property. The
// folder browser hands its start folder to BrowseCallback in the same way, through lParam. Two
// helpers at the end stand apart from the dialogs: one formats free disk space, the other shortens
// a path to a pixel width.
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// ---- Folder chooser ---------------------------------------------------------------------------

struct BrowseData {
    const char* start;  // the folder to open at, or null for the current folder
};

// The result counts only for a failed validation, where 0 would let the browser close; the other
// messages answer 0.
int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM lParam, LPARAM data) {
    const auto* browse = reinterpret_cast<const BrowseData*>(data);
    switch (msg) {
        case BFFM_INITIALIZED: {
            char current[MAX_PATH] = {};
            const char* at = browse ? browse->start : nullptr;
            // A null or empty start folder falls back to the current directory.
            if (!at || !*at) {
                GetCurrentDirectoryA(sizeof current, current);
                at = current;
            }
            // TRUE says that lParam is a path string and not an item list.
            SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(at));
            break;
        }
        case BFFM_SELCHANGED: {
            char path[MAX_PATH] = {};
            const BOOL ok = SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
            if (ok) SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
            // OK works only on items that have a file system path, so a purely virtual folder
            // cannot be picked.
            SendMessageA(dialog, BFFM_ENABLEOK, 0, ok ? TRUE : FALSE);
            break;
        }
        case BFFM_VALIDATEFAILEDA:
            KwMsgBox(dialog, MB_OK | MB_ICONSTOP, "The path is invalid.\n\n%s", reinterpret_cast<const char*>(lParam));
            return 1;  // keep the browser open
        default:
            break;
    }
    return 0;
}

// ---- Open and Save hook ----------------------------------------------------------------------

struct HookData {
    BOOL showTypes;
    DWORD helpId;
    DWORD helpTopic;
    // Set when context help really opened, so that only then is it told to quit as the dialog goes
    // away.
    bool helpShown;
};
constexpr char kHookProp[] = "KwFileDlgHook";

// Takes its data from the window property, which is missing until WM_INITDIALOG sets it, so data
// may be null and is tested before use. Answering 0 leaves the default handling to the dialog.
UINT_PTR KwFileDlgHookProc(HWND hook, UINT msg, WPARAM, LPARAM lParam) {
    auto* data = static_cast<HookData*>(GetPropA(hook, kHookProp));
    switch (msg) {
        case WM_INITDIALOG: {
            const auto* ofn = reinterpret_cast<const OPENFILENAMEA*>(lParam);
            // At this message lParam is the OPENFILENAMEA of the call, and lCustData carries the
            // HookData pointer.
            data = ofn ? reinterpret_cast<HookData*>(ofn->lCustData) : nullptr;
            SetPropA(hook, kHookProp, data);
            if (data && !data->showTypes) {
                // The hook window is a child of the real dialog, so the controls to hide belong to
                // its parent. stc2 is the label of the file-type list, cmb1 the list itself.
                HWND dialog = GetParent(hook);
                SendMessageA(dialog, CDM_HIDECONTROL, stc2, 0);
                SendMessageA(dialog, CDM_HIDECONTROL, cmb1, 0);
            }
            return 0;
        }
        case WM_NOTIFY: {
            const auto* note = reinterpret_cast<const NMHDR*>(lParam);
            if (!note) return 0;
            HWND dialog = GetParent(hook);
            if (note->code == CDN_INITDONE) {
                // Centred only now, because at CDN_INITDONE the dialog has finished arranging its
                // controls and has its final size.
                KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
            } else if (note->code == CDN_HELP && data) {
                data->helpShown = KwHelp_ContextHelp(static_cast<int>(data->helpId), dialog, data->helpTopic,
                                                     KW_HELP_CONTEXT, nullptr) != 0;
            }
            return 0;
        }
        case WM_DESTROY:
            if (data && data->helpShown) KwHelp_ContextHelp(static_cast<int>(data->helpId), hook, 0, KW_HELP_QUIT, nullptr);
            // A window property has to be removed before its window is gone.
            RemovePropA(hook, kHookProp);
            return 0;
        default:
            return 0;
    }
}

// Returns S_OK only for a confirmed choice. On a cancel or a failure path and filterIndex keep
// their values, because the dialog works on a copy.
HRESULT RunFileDialog(bool save, HWND owner, const char* title, char* path, int size, const char* filter,
                      DWORD* filterIndex, DWORD helpId, DWORD helpTopic, BOOL showTypes, DWORD flags) {
    if (!path || size <= 0) return E_FAIL;
    // The path's folder is where the dialog opens; its name is the proposal.
    std::string folder;
    std::string name = path;
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) {
        // A separator at position 0 stays as the folder: "/a.txt" gives "/" and "a.txt", while
        // "/Kits/a.txt" gives "/Kits" and "a.txt". Without a separator the folder stays empty.
        folder = name.substr(0, cut == 0 ? 1 : cut);
        name = name.substr(cut + 1);
    }
    std::string buffer(static_cast<size_t>(size), '\0');
    KwStrCopyN(buffer.data(), name.c_str(), size);

    HookData hook{showTypes, helpId, helpTopic, false};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    // Filter indexes count from 1, so a null pointer or a 0 selects the first filter.
    ofn.nFilterIndex = filterIndex && *filterIndex ? *filterIndex : 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(size);
    // Null leaves the choice of the first folder to the dialog.
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    ofn.lCustData = reinterpret_cast<LPARAM>(&hook);
    ofn.lpfnHook = KwFileDlgHookProc;
    const BOOL ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    if (!ok) return E_FAIL;
    KwStrCopyN(path, buffer.c_str(), size);
    if (filterIndex) *filterIndex = ofn.nFilterIndex;
    return S_OK;
}

// Tells "too wide" from "cannot measure": both answer false, but only the second sets failed.
// failed is never cleared here, so the caller starts it at false.
bool Fits(HDC dc, const std::string& text, int width, bool* failed) {
    SIZE extent{};
    if (!GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent)) {
        *failed = true;
        return false;
    }
    return extent.cx <= width;
}

}  // namespace

HRESULT KwSelectDirectoryDlgEx(HWND owner, const char* title, char* path, int size, int startAtPath,
                               BOOL /*rootAtDesktop*/) {
    // Nothing is initialised or shown yet, so this way out has nothing to undo.
    if (!path || size < MAX_PATH) return E_INVALIDARG;
    const size_t length = std::strlen(path);
    // The length test keeps a lone "/" whole, since without its separator the root would be an
    // empty path.
    if (length > 1 && IsSeparator(path[length - 1])) path[length - 1] = '\0';

    HRESULT hr = CoInitialize(nullptr);
    // S_FALSE, for COM already initialised on this thread, passes as success and still needs its
    // CoUninitialize below.
    if (FAILED(hr)) return hr;
    // The upper half holds the major version in its high word and the minor in its low word:
    // 0x50000 is 5.0, and 0x40047 is 4.71 because 0x47 is 71.
    const DWORD shell = static_cast<DWORD>(KwGetDllVersion("Shell32.dll") >> 32);
    bool ole = false;
    BROWSEINFOA bi{};
    char display[MAX_PATH] = {};
    // Points into the caller's buffer, so path must not change while the browser is open.
    BrowseData data{startAtPath > 0 ? path : nullptr};
    bi.hwndOwner = owner;
    bi.pidlRoot = nullptr;
    bi.pszDisplayName = display;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    if (shell >= 0x50000) {
        // A failure does not stop the dialog; the flag only records whether OleUninitialize is due
        // at the end.
        ole = SUCCEEDED(OleInitialize(nullptr));
        // BIF_VALIDATE is what makes the browser report a bad typed path to BrowseCallback.
        bi.ulFlags |= BIF_USENEWUI | BIF_VALIDATE;
    } else if (shell >= 0x40047) {
        bi.ulFlags |= BIF_EDITBOX | BIF_VALIDATE;
    }
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(&data);

    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);
    if (!chosen) {
        hr = KWDLG_E_CANCELLED;
    } else {
        char folder[MAX_PATH] = {};
        // An item without a file system path empties the caller's buffer, unlike a cancel.
        if (!SHGetPathFromIDListA(chosen, folder)) {
            path[0] = '\0';
            hr = E_FAIL;
        } else {
            std::string result = folder;
            // A result that already ends in a separator gets no second one: "/" stays "/", "/Kits"
            // becomes "/Kits/".
            if (result.empty() || !IsSeparator(result.back())) result += '/';
            // The terminator needs a byte too: with size 260 a result of 259 characters fits and
            // one of 260 is refused.
            if (result.size() >= static_cast<size_t>(size)) {
                hr = E_FAIL;  // cannot hold it with its separator: never a cut path
                path[0] = '\0';
            } else {
                std::memcpy(path, result.c_str(), result.size() + 1);
                hr = S_OK;
            }
        }
        // The browser hands the item list over to the caller, so it is freed here whether or not
        // it gave a path.
        CoTaskMemFree(chosen);
    }
    // Undone in the reverse order of the two initialisations.
    if (ole) OleUninitialize();
    CoUninitialize();
    return hr;
}

// Opens at the current folder, yet path must still hold a terminated string, because its length is
// read first.
HRESULT KwSelectDirectoryDlg(HWND owner, const char* title, char* path, int size) {
    return KwSelectDirectoryDlgEx(owner, title, path, size, 0, FALSE);
}

HRESULT KwSelectFileDlgEx(HWND owner, const char* title, char* path, int size, const char* filter, DWORD* filterIndex,
                          void*, DWORD helpId, DWORD helpTopic, void*, BOOL showTypes, DWORD flags) {
    return RunFileDialog(false, owner, title, path, size, filter, filterIndex, helpId, helpTopic, showTypes, flags);
}

HRESULT KwSelectFileDlg(HWND owner, const char* title, char* path, int size, const char* filter, DWORD* filterIndex,
                        void* metrics, DWORD helpId, DWORD helpTopic, void* reserved, BOOL showTypes) {
    return KwSelectFileDlgEx(owner, title, path, size, filter, filterIndex, metrics, helpId, helpTopic, reserved,
                             showTypes, KWFILEDLG_OPEN_FLAGS);
}

HRESULT KwGetFileNameForWriteDlg(HWND owner, const char* title, char* path, int size, const char* filter,
                                 DWORD* filterIndex, void*, DWORD helpId, DWORD helpTopic, void*, BOOL showTypes) {
    return RunFileDialog(true, owner, title, path, size, filter, filterIndex, helpId, helpTopic, showTypes,
                         KWFILEDLG_SAVE_FLAGS);
}

// Takes left edge and width from the parent's control, top and height from the hook's own. With a
// target from 100 to 300 and extend 5, the control lands at x 95 with width 210.
BOOL KwSetPosHookControl(HWND hookDialog, HWND parentDialog, int parentControlId, int hookControlId, int extend) {
    HWND hookControl = hookDialog ? GetDlgItem(hookDialog, hookControlId) : nullptr;
    if (!hookControl) return 0;
    if (!parentDialog) parentDialog = GetParent(hookDialog);
    HWND parentControl = parentDialog ? GetDlgItem(parentDialog, parentControlId) : nullptr;
    if (!parentControl) return 0;
    RECT target{}, own{};
    GetWindowRect(parentControl, &target);
    GetWindowRect(hookControl, &own);
    // Both rectangles go into the hook dialog's client coordinates, which SetWindowPos expects for
    // a child control.
    MapWindowPoints(nullptr, hookDialog, reinterpret_cast<POINT*>(&target), 2);
    MapWindowPoints(nullptr, hookDialog, reinterpret_cast<POINT*>(&own), 2);
    return SetWindowPos(hookControl, nullptr, target.left - extend, own.top, target.right - target.left + 2 * extend,
                        own.bottom - own.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void KwFormatDiskFreeSpace(const char* path, char* buffer) {
    if (!buffer) return;
    ULARGE_INTEGER avail{}, total{}, free{};
    // The kernel's query answers 0 for a failure as for a full disk: the volume is asked first.
    if (path && *path) {
        std::string folder = path;
        // Climbs to the nearest folder that exists, so a target not created yet still gives its
        // volume: "/Vol/New/Sub" falls back to "/Vol/New" and then "/Vol". A name without "/" ends
        // up empty and takes the dashes below.
        while (!folder.empty() && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const size_t cut = folder.find_last_of('/');
            folder = cut == std::string::npos ? std::string() : folder.substr(0, cut == 0 ? 1 : cut);
            // At the root folder is "/" and would stay so, and without this break a failing root
            // would loop forever.
            if (cut == 0) break;
        }
        if (!folder.empty() && GetDiskFreeSpaceExA(folder.c_str(), &avail, &total, &free)) {
            // Counts in tenths of the displayed unit of 1,024,000 bytes: 12,800,000 free bytes are
            // 125 units, shown as 12.5. The cap keeps a huge count from turning negative as an
            // int.
            const DWORD units = KwGetDiskFreeSpace(folder.c_str(), 102400);
            KwPrintF(buffer, "$.1z Megabytes", static_cast<int>(units > 0x7FFFFFFFu ? 0x7FFFFFFFu : units));
            return;
        }
    }
    std::strcpy(buffer, "-- Megabytes");
}

// Tries candidates from the longest head to the shortest, separator by separator, and keeps the
// first that fits. For "/Vol/Kits/Bass/a.txt" these are "/.../Kits/Bass/a.txt",
// ".../Kits/Bass/a.txt", then "/Vol/K.../Bass/a.txt" and so on. The result 1 means that measuring
// worked, not that the text fits.
BOOL KwCalcPathEllipsis(HDC dc, char* path, int width) {
    if (!path) return 0;
    bool failed = false;
    if (Fits(dc, path, width, &failed)) return 1;
    if (failed) return 0;
    // The first separator behind the first three characters.
    const char* p = path;
    // CharNextA steps over whole characters, so a double-byte one is never split.
    for (int i = 0; i < 3 && *p; ++i) p = CharNextA(p);
    const char* sep = p;
    while (*sep && !IsSeparator(*sep)) sep = CharNextA(sep);
    // Without a separator there is no middle to drop, and path stays as it is.
    if (!*sep) return 1;
    std::string last;
    while (*sep) {
        // The head ends three characters before the separator, then one less each try.
        const char* headEnd = sep;
        // The three characters taken off make room for the three dots, so no candidate has more
        // bytes than the original.
        for (int i = 0; i < 3 && headEnd > path; ++i) headEnd = CharPrevA(path, headEnd);
        for (;;) {
            last = std::string(path, static_cast<size_t>(headEnd - path)) + "..." + sep;
            if (Fits(dc, last, width, &failed)) {
                std::strcpy(path, last.c_str());  // never longer than the path it replaces
                return 1;
            }
            if (failed) return 0;
            // The empty head has been tried, so the next folder has to go as well.
            if (headEnd == path) break;
            headEnd = CharPrevA(path, headEnd);
        }
        // Skips the separator just used, then looks for the next one; at the end of the string the
        // outer loop stops.
        sep = CharNextA(sep);
        while (*sep && !IsSeparator(*sep)) sep = CharNextA(sep);
    }
    // Nothing fitted, so the last and shortest candidate is taken: the dots, the last separator
    // and what follows it.
    if (last.size() <= std::strlen(path)) std::strcpy(path, last.c_str());
    return 1;
}
