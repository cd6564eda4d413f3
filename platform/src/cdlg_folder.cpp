// SHBrowseForFolderA: a dialog of our own with the folder tree below the browser's root (a
// tree view filled one level at a time as folders open), the caller's title, an optional
// status line and folder field (BIF_EDITBOX, checked with BIF_VALIDATE), and the callback's
// BFFM_* events and messages. Item lists (one item holding a folder path) and their helpers
// live here too. Load: one dialog at a time; a folder listing per opened folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/src/cdlg_internal.h"
#include "platform/src/dlg_internal.h"

namespace kwplat::cdlg {
namespace {

constexpr int kTreeId = 0x3741, kTitleId = 0x3742, kStatusId = 0x3743, kEditId = 0x3744, kEditLabelId = 0x3745;
// Window property that ties the dialog to its FolderDialog; set in WM_INITDIALOG and removed in
// WM_DESTROY.
constexpr char kProp[] = "PlatformFolderDialog";

// The root is answered first because cutting after its only slash would leave an empty name.
// "/home/ann" gives "ann".
std::string BaseName(const std::string& path) {
    if (path == "/") return "/";
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Returns bare names, not paths. A folder that can't be opened gives an empty list, just like one
// without sub-folders.
std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden folders
        if (IsDir(folder == "/" ? "/" + name : folder + "/" + name)) out.push_back(name);
    }
    ::closedir(dir);
    // Ignores case first, then falls back to byte order, so names such as "Docs" and "docs" still
    // have one fixed order whatever readdir delivers.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        int c = strcasecmp(a.c_str(), b.c_str());
        return c ? c < 0 : a < b;
    });
    return out;
}

// Whether a folder has a visible sub-folder (stops at the first), for the tree's buttons.
bool HasSubFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    // The flag ends the loop instead of an early return, so the directory is closed on both ways
    // out.
    while (!found) {
        dirent* d = ::readdir(dir);
        if (!d) break;
        std::string name = d->d_name;
        if (!name.empty() && name[0] != '.') found = IsDir(folder == "/" ? "/" + name : folder + "/" + name);
    }
    ::closedir(dir);
    return found;
}

// State of one open dialog. It lives on the stack of SHBrowseForFolderA and is reached from the
// window through the property, so it has to outlast the window.
struct FolderDialog {
    BROWSEINFOA* bi = nullptr;
    std::string root;
    HWND dialog = nullptr, tree = nullptr;
    // Each string has its own allocation so that its address, held by the tree item, stays valid
    // when the vector grows. Entries have to stay for as long as the tree may hand the pointer
    // back.
    std::vector<std::unique_ptr<std::string>> paths;  // behind each tree item's lParam
    // Items whose sub-folders have already been listed; Fill skips these.
    std::vector<HTREEITEM> filled;
    std::string selected;
    std::string result;
    // Set only by OnOk; without it the browser returns null, however the dialog ended.
    bool chosen = false;
};

// Null before WM_INITDIALOG has set the property and again after WM_DESTROY has removed it.
FolderDialog* DialogOf(HWND hwnd) {
    return static_cast<FolderDialog*>(GetPropA(hwnd, kProp));
}

// Without a callback the answer is 0, which OnOk takes as "close" when validation fails.
int Callback(FolderDialog& fd, UINT msg, LPARAM lParam) {
    return fd.bi->lpfn ? fd.bi->lpfn(fd.dialog, msg, lParam, fd.bi->lParam) : 0;
}

// Adds one item at the end of its siblings, which keeps the order SubFolders sorted them in. Its
// children are not inserted here: cChildren only makes the tree show a button, and Fill supplies
// them later.
HTREEITEM Insert(FolderDialog& fd, HTREEITEM parent, const std::string& path) {
    fd.paths.push_back(std::make_unique<std::string>(path));
    std::string text = BaseName(path);
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    ins.item.pszText = text.data();
    ins.item.lParam = reinterpret_cast<LPARAM>(fd.paths.back().get());
    ins.item.cChildren = HasSubFolder(path) ? 1 : 0;
    return reinterpret_cast<HTREEITEM>(SendMessageA(fd.tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

const std::string* PathOf(FolderDialog& fd, HTREEITEM item) {
    TVITEMA it{};
    it.mask = TVIF_PARAM | TVIF_HANDLE;
    it.hItem = item;
    if (!SendMessageA(fd.tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
    return reinterpret_cast<const std::string*>(it.lParam);
}

// Lists a folder's sub-folders under its item the first time it opens.
void Fill(FolderDialog& fd, HTREEITEM item) {
    if (std::find(fd.filled.begin(), fd.filled.end(), item) != fd.filled.end()) return;
    // Marked before listing, so another call for the same item returns at once and can't insert
    // its children twice. It also means a folder is read once per dialog, and later changes on
    // disk don't show.
    fd.filled.push_back(item);
    const std::string* path = PathOf(fd, item);
    if (!path) return;
    std::string folder = *path;
    std::vector<std::string> subs = SubFolders(folder);
    for (const std::string& name : subs) Insert(fd, item, folder == "/" ? "/" + name : folder + "/" + name);
    // The button was decided when the item was inserted. If no sub-folder is found now, it is
    // taken away so that the item doesn't offer to open.
    if (subs.empty()) {
        TVITEMA it{};
        it.mask = TVIF_CHILDREN | TVIF_HANDLE;
        it.hItem = item;
        it.cChildren = 0;
        SendMessageA(fd.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
}

// Compares the last part of the stored path, with case, among the direct children only. They must
// have been inserted already, so callers run Fill on the parent first.
HTREEITEM Child(FolderDialog& fd, HTREEITEM parent, const std::string& name) {
    for (auto c = reinterpret_cast<HTREEITEM>(
             SendMessageA(fd.tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
         c; c = reinterpret_cast<HTREEITEM>(
                SendMessageA(fd.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
        const std::string* p = PathOf(fd, c);
        if (p && BaseName(*p) == name) return c;
    }
    return nullptr;
}

// Opens the tree down to `path` (which must lie below the root) and selects it.
bool SelectPath(FolderDialog& fd, const std::string& path) {
    std::string target = Normalize(path);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(fd.tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (!item) return false;
    if (target != fd.root) {
        // The trailing slash keeps a mere name prefix from matching: with root "/home",
        // "/homework" is refused. For "/home/ann/docs" the rest is "ann/docs", and the loop steps
        // through "ann" (i=0, j=3) and "docs" (i=4, j=8), then stops at i=9.
        std::string prefix = fd.root == "/" ? "/" : fd.root + "/";
        if (target.compare(0, prefix.size(), prefix) != 0) return false;
        std::string rest = target.substr(prefix.size());
        size_t i = 0;
        while (i < rest.size()) {
            size_t j = rest.find('/', i);
            if (j == std::string::npos) j = rest.size();
            // Child finds only items that exist, so the level is filled here first. If expanding
            // leads to a second Fill, that one does nothing.
            Fill(fd, item);
            SendMessageA(fd.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
            item = Child(fd, item, rest.substr(i, j - i));
            // Reached for a missing or hidden folder, as SubFolders leaves both out. Levels opened
            // so far stay open and the selection is unchanged.
            if (!item) return false;
            i = j + 1;
        }
    }
    SendMessageA(fd.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    SendMessageA(fd.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    return true;
}

void OnSelChanged(FolderDialog& fd, const std::string& path) {
    fd.selected = path;
    if (fd.bi->ulFlags & BIF_EDITBOX) SetDlgItemTextA(fd.dialog, kEditId, path.c_str());
    // The list belongs to this function and is freed right after the call, so a callback that
    // wants to keep it must make a copy.
    LPITEMIDLIST pidl = ILCreateFromPathA(path.c_str());
    Callback(fd, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(pidl));
    ILFree(pidl);
}

// Prefers a typed folder to the tree's selection. Blanks around the text are cut, and a relative
// name is taken below the selection: " ann " with "/home" selected becomes "/home/ann". Text that
// is no folder goes to the callback under BIF_VALIDATE; otherwise it is ignored and the selection
// is used.
void OnOk(FolderDialog& fd) {
    std::string choice = fd.selected;
    if (fd.bi->ulFlags & BIF_EDITBOX) {
        char buf[4096] = {};
        GetDlgItemTextA(fd.dialog, kEditId, buf, sizeof buf);
        std::string typed = buf;
        size_t a = typed.find_first_not_of(" \t"), b = typed.find_last_not_of(" \t");
        typed = a == std::string::npos ? std::string() : typed.substr(a, b - a + 1);
        if (!typed.empty() && typed != fd.selected) {
            std::string path = Normalize(typed[0] == '/' ? typed : fd.selected + "/" + typed);
            if (IsDir(path)) {
                choice = path;
            } else if (fd.bi->ulFlags & BIF_VALIDATE) {
                // The callback decides: non-zero keeps the browser open, zero closes it unchosen.
                if (Callback(fd, BFFM_VALIDATEFAILEDA, reinterpret_cast<LPARAM>(typed.c_str()))) return;
                EndDialog(fd.dialog, IDCANCEL);
                return;
            }
        }
    }
    // Nothing is selected or typed, so the dialog stays open.
    if (choice.empty()) return;
    fd.result = choice;
    fd.chosen = true;
    EndDialog(fd.dialog, IDOK);
}

INT_PTR FolderProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    FolderDialog* fd = DialogOf(dialog);
    if (msg == WM_INITDIALOG) {
        fd = reinterpret_cast<FolderDialog*>(lParam);
        // Has to come before the tree is filled: selecting the root below sends a notification
        // back to this procedure, which needs the property to find its state.
        SetPropA(dialog, kProp, reinterpret_cast<HANDLE>(fd));
        fd->dialog = dialog;
        fd->tree = GetDlgItem(dialog, kTreeId);
        HTREEITEM root = Insert(*fd, TVI_ROOT, fd->root);
        Fill(*fd, root);
        SendMessageA(fd->tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        SendMessageA(fd->tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
        kwplat::dlg::FocusControl(dialog, fd->tree);
        // FALSE tells the dialog manager that the focus has already been set.
        return FALSE;
    }
    if (!fd) return FALSE;
    // A dialog procedure's return value only says whether the message was handled; the sender's
    // actual result travels in DWLP_MSGRESULT.
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            if (!h || h->hwndFrom != fd->tree) return FALSE;
            auto* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
            if (h->code == TVN_ITEMEXPANDINGA && (nm->action & TVE_ACTIONMASK) == TVE_EXPAND)
                Fill(*fd, nm->itemNew.hItem);
            if (h->code == TVN_SELCHANGEDA && nm->itemNew.lParam)
                OnSelChanged(*fd, *reinterpret_cast<const std::string*>(nm->itemNew.lParam));
            // Zero also lets an expansion go ahead; a non-zero answer to TVN_ITEMEXPANDINGA would
            // stop it.
            return answer(0);
        }
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (LOWORD(wParam) == IDOK)
                OnOk(*fd);
            else if (LOWORD(wParam) == IDCANCEL)
                EndDialog(dialog, IDCANCEL);
            return TRUE;
        // The BFFM_* cases here are messages the callback sends to the dialog window. A null or a
        // resource number in place of a string clears the status line.
        case BFFM_SETSTATUSTEXTA:
            SetDlgItemTextA(
                dialog, kStatusId,
                lParam && !IS_INTRESOURCE(reinterpret_cast<LPCSTR>(lParam)) ? reinterpret_cast<LPCSTR>(lParam) : "");
            return answer(0);
        case BFFM_ENABLEOK:
            EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
            return answer(0);
        case BFFM_SETSELECTIONA: {
            char path[MAX_PATH] = {};
            bool ok = false;
            // A non-zero wParam means lParam is a path string, zero means it is an item list.
            if (wParam && lParam)
                ok = SelectPath(*fd, reinterpret_cast<LPCSTR>(lParam));
            else if (lParam && SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path))
                ok = SelectPath(*fd, path);
            return answer(ok);
        }
        case WM_DESTROY:
            RemovePropA(dialog, kProp);
            return FALSE;
        default:
            return FALSE;
    }
}

// Lays the controls out from top to bottom in dialog units. The tree takes what is left: it starts
// at 28, or 39 below a status line, and ends at 200, or 184 above the folder field, so its height
// runs from 172 down to 145.
TemplateBuilder MakeTemplate(const BROWSEINFOA& bi) {
    TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK, 220, 230,
                      "Browse For Folder");
    bool status = (bi.ulFlags & BIF_STATUSTEXT) != 0, edit = (bi.ulFlags & BIF_EDITBOX) != 0;
    int y = 6;
    // SS_NOPREFIX shows an ampersand in the caller's title as it is.
    t.Item(kStatic, bi.lpszTitle ? bi.lpszTitle : "", kTitleId, SS_LEFT | SS_NOPREFIX, 7, y, 206, 20);
    y += 22;
    if (status) {
        t.Item(kStatic, "", kStatusId, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 7, y, 206, 8);
        y += 11;
    }
    int treeBottom = edit ? 184 : 200;
    t.Item(WC_TREEVIEWA, "", kTreeId,
           TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, y, 206,
           treeBottom - y);
    if (edit)
        t.Item(kStatic, "F&older:", kEditLabelId, SS_LEFT, 7, 190, 30, 8)
            .Item(kEdit, "", kEditId, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 40, 188, 173, 12);
    t.Item(kButton, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 109, 208, 50, 14)
        .Item(kButton, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 163, 208, 50, 14);
    return t;
}

}  // namespace
}  // namespace kwplat::cdlg

extern "C" {

// Builds a list of one item: a 16-bit size, low byte first, the path with its terminator, then a
// zero word. "/home" gives size 2 + 5 + 1 = 8 in a block of 10 bytes. Null, relative or oversized
// paths give null. The caller releases the result with ILFree.
LPITEMIDLIST ILCreateFromPathA(LPCSTR path) {
    if (!path || path[0] != '/') return nullptr;
    std::string p = kwplat::cdlg::Normalize(path);
    if (p == "/") p.clear();  // the root is the empty list
    size_t item = p.empty() ? 0 : sizeof(USHORT) + p.size() + 1;
    // The item's size must fit its 16-bit size word.
    if (item > 0xFFFF) return nullptr;
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(item + sizeof(USHORT)));
    if (!bytes) return nullptr;
    if (item) {
        bytes[0] = static_cast<BYTE>(item & 0xFF);
        bytes[1] = static_cast<BYTE>(item >> 8);
        memcpy(bytes + 2, p.c_str(), p.size() + 1);
    }
    bytes[item] = bytes[item + 1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(bytes);
}

void ILFree(LPITEMIDLIST pidl) {
    CoTaskMemFree(pidl);
}

// `path` must have room for MAX_PATH characters; it is left empty when the list is refused.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path) {
    if (!path) return FALSE;
    path[0] = 0;
    if (!pidl) return FALSE;
    const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
    size_t cb = bytes[0] | (static_cast<size_t>(bytes[1]) << 8);
    if (cb == 0) {
        strcpy(path, "/");
        return TRUE;
    }
    // One item: the size word, the path and its terminator; nothing else is ours.
    if (cb < sizeof(USHORT) + 2) return FALSE;
    const char* text = reinterpret_cast<const char*>(bytes + 2);
    size_t len = strnlen(text, cb - 2);
    // The terminator must be the item's last byte. With cb = 8 the text may only be 5 long, so
    // both an earlier terminator and a missing one are refused, as is a path that wouldn't fit the
    // caller's buffer.
    if (len != cb - 3 || text[0] != '/' || len >= MAX_PATH) return FALSE;
    memcpy(path, text, len + 1);
    return TRUE;
}

// Blocks until the dialog closes. Returns a list the caller must free, or null on cancel, when the
// root is no folder or when the dialog can't be created.
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA bi) {
    using namespace kwplat::cdlg;
    if (!bi) return nullptr;
    FolderDialog fd;
    fd.bi = bi;
    char root[MAX_PATH] = {};
    // A missing or unreadable root list falls back to the whole file system.
    fd.root = bi->pidlRoot && SHGetPathFromIDListA(bi->pidlRoot, root) ? root : "/";
    if (!IsDir(fd.root)) return nullptr;
    TemplateBuilder t = MakeTemplate(*bi);
    HWND dialog = kwplat::dlg::CreateIndirect(nullptr, t.Data(), t.Size(), bi->hwndOwner, FolderProc,
                                              reinterpret_cast<LPARAM>(&fd), true);
    if (!dialog) return nullptr;
    // Sent once the tree holds the root and before the modal loop, so the callback can already
    // preselect a folder or set the status text.
    Callback(fd, BFFM_INITIALIZED, 0);
    kwplat::dlg::RunModal(dialog, bi->hwndOwner);
    if (!fd.chosen) return nullptr;
    if (bi->pszDisplayName) {
        std::string name = BaseName(fd.result);
        // The caller's buffer is taken to hold MAX_PATH characters, so a longer name is cut to
        // leave room for the terminator.
        size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        memcpy(bi->pszDisplayName, name.data(), n);
        bi->pszDisplayName[n] = 0;
    }
    return ILCreateFromPathA(fd.result.c_str());
}

}  // extern "C"
