// GetOpenFileNameA / GetSaveFileNameA: a dialog of our own listing a real folder (folders first,
// files filtered by the chosen type or a typed wildcard), with the folder chain, Up, the name
// field, the type list and the read-only box; single and multiple selection with the result
// forms callers split; an Explorer-style hook panel (custom template or empty) below the
// standard controls, told CDN_* events and answered CDM_* messages. The process's current
// folder is never changed. Load: one dialog at a time; a folder listing per navigation.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/resource.h"
#include "platform/src/cdlg_internal.h"
#include "platform/src/ctl_common.h"

namespace kwplat::cdlg {
namespace {

constexpr char kProp[] = "PlatformFileDialog";
constexpr int kUpId = 0x04A0;  // the Up button (no standard id)
constexpr int kStdHeight = 190, kStdWidth = 282;

// One entry of the type list: `label` is what the user sees, `patterns` the wildcards separated by
// semicolons.
struct Filter {
    std::string label, patterns;
};

struct Entry {
    std::string name;
    bool folder;
};

// State of one dialog, on the stack of Run and reached from the window procedures through a
// property. The handlers change it and the list, the folder chain and the result are built from
// it.
struct FileDialog {
    OPENFILENAMEA* ofn = nullptr;
    bool save = false;
    bool multi = false;
    // Absolute and normalized, since Navigate is what sets it. OnOk compares it as text with the
    // parents of typed paths and relies on that form.
    std::string folder;
    std::vector<Filter> filters;
    int filter = 0;        // 0-based
    std::string wildcard;  // a typed pattern that stands in for the filter
    std::string defExt;
    HWND dialog = nullptr;
    // Set once the hook panel is initialised; while it is null, Notify sends nothing.
    HWND panel = nullptr;
    // Non-zero when the dialog failed rather than being cancelled. Run hands it on as the extended
    // error.
    DWORD error = 0;
    bool started = false;  // CDN_INITDONE sent: later folder changes are notified
};

// ---- Paths and listing --------------------------------------------------------------------

bool Exists(const std::string& path) {
    // stat follows links, so a link whose target is gone counts as missing.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An absolute name ignores the folder. Normalizing resolves dots and doubled slashes in the text
// alone: "/home/a" with "../b" gives "/home/b".
std::string Join(const std::string& folder, const std::string& name) {
    if (!name.empty() && name[0] == '/') return Normalize(name);
    return Normalize(folder + "/" + name);
}

// "/a/b" gives "/a"; "/a" and "/" both give "/", so climbing ends at the root.
std::string ParentOf(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return "/";
    return path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The root stands in when the current folder cannot be read.
std::string CurrentFolder() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// "*.wav; *.mp3" gives two patterns without the space. Blank pieces are dropped, so an empty
// string gives an empty list, which Matches takes as no restriction.
std::vector<std::string> SplitPatterns(const std::string& patterns) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= patterns.size()) {
        size_t j = patterns.find(';', i);
        if (j == std::string::npos) j = patterns.size();
        std::string p = patterns.substr(i, j - i);
        size_t a = p.find_first_not_of(' '), b = p.find_last_not_of(' ');
        if (a != std::string::npos) out.push_back(p.substr(a, b - a + 1));
        i = j + 1;
    }
    return out;
}

bool Matches(const std::vector<std::string>& patterns, const std::string& name) {
    if (patterns.empty()) return true;
    for (const std::string& p : patterns) {
        // "*.*" means every file here, as callers from Windows expect; fnmatch would demand a dot
        // in the name.
        if (p == "*.*" || p == "*") return true;
        // Upper and lower case are equal. FNM_PERIOD makes a leading dot match just a literal dot,
        // so "*.txt" passes over ".x.txt" even when hidden files are listed.
        if (::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
    }
    return false;
}

std::vector<Entry> ListFolder(const std::string& folder, const std::vector<std::string>& patterns, bool hidden) {
    std::vector<Entry> out;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened shows as an empty list, not as an error.
    if (!dir) return out;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && !hidden) continue;
        // Folders skip the patterns, otherwise a filter would cut off the way into them. A link to
        // a folder counts as a folder.
        bool folder_ = IsDir(Join(folder, name));
        if (!folder_ && !Matches(patterns, name)) continue;
        out.push_back(Entry{name, folder_});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        int c = strcasecmp(a.name.c_str(), b.name.c_str());
        // Names that differ just in case are ordered by their bytes, so the order does not depend
        // on what readdir returned first.
        return c ? c < 0 : a.name < b.name;
    });
    return out;
}

// ---- The dialog ---------------------------------------------------------------------------

std::string ItemText(HWND dialog, int id) {
    // A control that is not there reads as empty text.
    HWND c = GetDlgItem(dialog, id);
    int n = c ? GetWindowTextLengthA(c) : 0;
    std::string s(static_cast<size_t>(n) + 1, '\0');
    if (c) GetWindowTextA(c, s.data(), n + 1);
    // The reported length may exceed the text actually copied, so the string is cut at its
    // terminator.
    s.resize(strlen(s.c_str()));
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

LRESULT Notify(FileDialog& fd, UINT code, LPSTR file = nullptr) {
    // Without a panel or hook the answer is 0, which OnOk reads as consent to CDN_FILEOK.
    if (!fd.panel || !fd.ofn->lpfnHook || !(fd.ofn->Flags & OFN_ENABLEHOOK)) return 0;
    // The record lives on this stack, which is enough because the send returns after the hook has
    // answered.
    OFNOTIFYA n{{fd.dialog, 0, code}, fd.ofn, file};
    return SendMessageA(fd.panel, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

std::vector<std::string> CurrentPatterns(const FileDialog& fd) {
    // A typed wildcard replaces the chosen type and is taken as one pattern, without splitting at
    // semicolons. With neither, the empty list lets every file through.
    if (!fd.wildcard.empty()) return {fd.wildcard};
    if (fd.filters.empty()) return {};
    return SplitPatterns(fd.filters[static_cast<size_t>(fd.filter)].patterns);
}

void FillList(FileDialog& fd) {
    HWND list = GetDlgItem(fd.dialog, lst1);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (const Entry& e : ListFolder(fd.folder, CurrentPatterns(fd), (fd.ofn->Flags & OFN_FORCESHOWHIDDEN) != 0)) {
        // The slash marks a folder for the eye. It does no harm when the row's text is used as a
        // path, because Join normalizes it away.
        std::string shown = e.folder ? e.name + "/" : e.name;
        LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        // Item data 1 means folder. OnOk, OnSelChange and OnListActivate rely on it instead of
        // looking at the disk or the text. The index comes from the list's answer, not from a
        // counter.
        if (at >= 0) SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), e.folder ? 1 : 0);
    }
}

void FillFolderChain(FileDialog& fd) {
    HWND combo = GetDlgItem(fd.dialog, cmb2);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    std::vector<std::string> chain;
    // Collects the folder and its parents up to the root, which ends the loop. "/home/a" gives
    // "/home/a", "/home" and "/", and the entries are added in reverse so that the root is on top.
    for (std::string p = fd.folder;; p = ParentOf(p)) {
        chain.push_back(p);
        if (p == "/") break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(it->c_str()));
    // The current folder is the last entry. Selecting it by message sends no CBN_SELCHANGE, so
    // this does not lead back into Navigate.
    SendMessageA(combo, CB_SETCURSEL, chain.size() - 1, 0);
    EnableWindow(GetDlgItem(fd.dialog, kUpId), fd.folder != "/");
}

// Goes to a folder and refreshes the chain, the list and the hook's view of it. When the path is
// no folder it returns false before changing anything, so callers can try one candidate after
// another.
bool Navigate(FileDialog& fd, const std::string& path) {
    std::string target = Normalize(path);
    if (!IsDir(target)) return false;
    fd.folder = target;
    FillFolderChain(fd);
    FillList(fd);
    // Silent during Init: Run sends the first CDN_FOLDERCHANGE itself, after CDN_INITDONE.
    if (fd.started) Notify(fd, CDN_FOLDERCHANGE);
    return true;
}

// The names in the name field: one name, or several in double quotes (multiple selection).
std::vector<std::string> ParseNames(const std::string& text, bool multi) {
    std::vector<std::string> names;
    // Without quotes or multiple selection the whole text is one name, spaces included; a pair of
    // quotes around it is removed.
    if (!multi || text.find('"') == std::string::npos) {
        std::string t = text;
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        if (!t.empty()) names.push_back(t);
        return names;
    }
    size_t i = 0;
    // Takes what stands between pairs of quotes and ignores the rest: "a.txt" "b c.txt" gives two
    // names. Empty pairs are skipped and an unpaired last quote ends the search.
    while ((i = text.find('"', i)) != std::string::npos) {
        size_t j = text.find('"', i + 1);
        if (j == std::string::npos) break;
        if (j > i + 1) names.push_back(text.substr(i + 1, j - i - 1));
        i = j + 1;
    }
    return names;
}

// The part after the last dot: "a.tar.gz" gives "gz". A dot in first place starts a hidden name,
// so ".profile" has no extension, and neither has "name." with nothing after its dot.
std::string Extension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// The extension a name without one receives: the chosen type's when it names a single plain
// extension ("*.wav"), else the default extension.
std::string ExtensionToAdd(const FileDialog& fd) {
    // A caller without a default extension gets no extension added, whatever type is chosen.
    if (fd.defExt.empty()) return std::string();
    std::vector<std::string> patterns = CurrentPatterns(fd);
    if (!patterns.empty()) {
        const std::string& p = patterns.front();
        // The first pattern decides: "*.wav" gives "wav", while "*.*" or "*.mp?" contain wildcards
        // and fall through to the default.
        if (p.size() > 2 && p.compare(0, 2, "*.") == 0 && p.find_first_of("*?[", 2) == std::string::npos)
            return p.substr(2);
    }
    return fd.defExt;
}

std::string Title(const FileDialog& fd) {
    if (fd.ofn->lpstrTitle && *fd.ofn->lpstrTitle) return fd.ofn->lpstrTitle;
    return fd.save ? "Save As" : "Open";
}

void Warn(FileDialog& fd, const std::string& text) {
    MessageBoxA(fd.dialog, text.c_str(), Title(fd).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// Writes the result into the caller's record; false (and the error set) when it does not fit.
bool WriteResult(FileDialog& fd, const std::vector<std::string>& paths) {
    OPENFILENAMEA& o = *fd.ofn;
    std::string out;
    size_t offset, ext;
    if (paths.size() == 1) {
        out = paths[0];
        // Both offsets count from the start of the path. In "/home/a/x.wav" the name starts at 8
        // and the extension at 10; a name without an extension points at the terminator.
        offset = out.find_last_of('/') + 1;
        std::string e = Extension(BaseName(out));
        ext = e.empty() ? out.size() : out.size() - e.size();
        out.push_back('\0');
        // With multiple selection even a single path ends in two zeros, so a caller walking the
        // list finds its end.
        if (fd.multi) out.push_back('\0');
    } else {
        // Several names come as the folder, then each bare name, each with its zero, and one more
        // zero at the end. For "/a" with x and y the names start at offset 3 and the whole takes 8
        // bytes.
        out = fd.folder;
        out.push_back('\0');
        offset = out.size();
        for (const std::string& p : paths) {
            out += BaseName(p);
            out.push_back('\0');
        }
        out.push_back('\0');
        ext = 0;
    }
    // The size includes the terminators. The offsets must also fit the 16-bit fields they are
    // stored in.
    if (out.size() > o.nMaxFile || offset > 0xFFFF || ext > 0xFFFF) {
        // The first two bytes tell the size needed.
        if (o.nMaxFile >= 2) {
            // Low byte first, limited to 65535: a need of 300 is stored as 0x2C, 0x01.
            size_t need = std::min<size_t>(out.size(), 0xFFFF);
            o.lpstrFile[0] = static_cast<char>(need & 0xFF);
            o.lpstrFile[1] = static_cast<char>((need >> 8) & 0xFF);
        }
        fd.error = FNERR_BUFFERTOOSMALL;
        return false;
    }
    memcpy(o.lpstrFile, out.data(), out.size());
    o.nFileOffset = static_cast<WORD>(offset);
    o.nFileExtension = static_cast<WORD>(ext);
    o.nFilterIndex = static_cast<DWORD>(fd.filter + 1);
    if (o.lpstrFileTitle && o.nMaxFileTitle) {
        std::string title = BaseName(paths[0]);
        // The title is cut to fit with its terminator; unlike the path, a short buffer here is no
        // error.
        size_t n = std::min<size_t>(title.size(), o.nMaxFileTitle - 1);
        memcpy(o.lpstrFileTitle, title.data(), n);
        o.lpstrFileTitle[n] = 0;
    }
    // These two flags are results, so what the caller passed in is cleared before they are set
    // again.
    o.Flags &= ~(OFN_READONLY | OFN_EXTENSIONDIFFERENT);
    if (IsDlgButtonChecked(fd.dialog, chx1) == BST_CHECKED) o.Flags |= OFN_READONLY;
    // Compared without regard to case, on the first path, and just when there is a default
    // extension to differ from.
    if (!fd.defExt.empty() && strcasecmp(Extension(BaseName(paths[0])).c_str(), fd.defExt.c_str()) != 0)
        o.Flags |= OFN_EXTENSIONDIFFERENT;
    return true;
}

// OK: a folder is entered, a wildcard filters, names are checked against the flags and given
// back; the hook may still refuse them (CDN_FILEOK answering non-zero).
void OnOk(FileDialog& fd) {
    std::string text = Trim(ItemText(fd.dialog, edt1));
    HWND list = GetDlgItem(fd.dialog, lst1);
    // An empty name field means OK acts on the list: a folder under the caret is entered, and
    // otherwise nothing happens.
    if (text.empty()) {
        LRESULT caret = SendMessageA(list, LB_GETCARETINDEX, 0, 0);
        if (caret >= 0 && SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(caret), 0) == 1) {
            char name[1024] = {};
            // LB_GETTEXT takes no buffer size, so the length is checked first and a name that
            // would not fit is left alone.
            if (SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(caret), 0) < static_cast<LRESULT>(sizeof name)) {
                SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(caret), reinterpret_cast<LPARAM>(name));
                Navigate(fd, Join(fd.folder, name));
            }
        }
        return;
    }
    DWORD flags = fd.ofn->Flags;
    std::vector<std::string> names = ParseNames(text, fd.multi);
    std::vector<std::string> paths;
    if (names.size() == 1) {
        std::string path = Join(fd.folder, names[0]);
        // Folders come before the checks on names, so typing ".." or a path moves there instead of
        // returning it.
        if (IsDir(path)) {
            Navigate(fd, path);
            SetDlgItemTextA(fd.dialog, edt1, "");
            return;
        }
        std::string base = BaseName(path);
        if (base.find_first_of("*?") != std::string::npos) {
            if (!IsDir(ParentOf(path))) {
                Warn(fd, names[0] + "\nPath does not exist.\nCheck the path and try again.");
                return;
            }
            // Set before the list is filled, because CurrentPatterns reads it. It stays in force
            // across folders until another type is chosen.
            fd.wildcard = base;
            // In the same folder a new list is enough, and the hook is not told of a folder
            // change.
            if (ParentOf(path) != fd.folder)
                Navigate(fd, ParentOf(path));
            else
                FillList(fd);
            SetDlgItemTextA(fd.dialog, edt1, base.c_str());
            return;
        }
        std::string add = ExtensionToAdd(fd);
        // "song" with the type "*.wav" becomes "song.wav"; a name ending in a dot stays as typed.
        // When opening, an existing file called "song" is taken as it is. The checks below see the
        // completed path.
        if (!add.empty() && Extension(base).empty() && base.back() != '.') {
            if (fd.save || !Exists(path)) path += "." + add;
        }
        if (!(flags & OFN_NOVALIDATE)) {
            // OFN_FILEMUSTEXIST includes the folder check, so a wrong path is reported as such
            // before the file is looked for.
            if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsDir(ParentOf(path))) {
                Warn(fd, names[0] + "\nPath does not exist.\nCheck the path and try again.");
                return;
            }
            if ((flags & OFN_FILEMUSTEXIST) && !Exists(path)) {
                Warn(fd, BaseName(path) + "\nFile not found.\nCheck the file name and try again.");
                return;
            }
        }
        // Asked even under OFN_NOVALIDATE. An answer other than Yes returns to the dialog.
        if (fd.save && (flags & OFN_OVERWRITEPROMPT) && Exists(path)) {
            std::string ask = BaseName(path) + " already exists.\nDo you want to replace it?";
            if (MessageBoxA(fd.dialog, ask.c_str(), Title(fd).c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
        }
        paths.push_back(path);
    } else {
        for (const std::string& n : names) {
            std::string path = Join(fd.folder, n);
            // Each name must be a file directly in the shown folder, because the result holds that
            // folder once for all of them; "sub/x" is refused.
            if (ParentOf(path) != fd.folder || IsDir(path)) {
                Warn(fd, n + "\nThe file name is not valid.");
                return;
            }
            if ((flags & OFN_FILEMUSTEXIST) && !(flags & OFN_NOVALIDATE) && !Exists(path)) {
                Warn(fd, n + "\nFile not found.\nCheck the file name and try again.");
                return;
            }
            paths.push_back(path);
        }
    }
    // A result that does not fit closes the dialog, with the error already in `fd.error` for Run
    // to report.
    if (!WriteResult(fd, paths)) {
        EndDialog(fd.dialog, 0);
        return;
    }
    // The hook is asked after the record is filled, so it can read the complete result there. If
    // it refuses, the next OK writes the record again.
    if (Notify(fd, CDN_FILEOK, fd.ofn->lpstrFile)) return;  // the hook keeps the dialog open
    EndDialog(fd.dialog, IDOK);
}

// Carries the selected files into the name field, from which OnOk and the CDM_ queries read them.
void OnSelChange(FileDialog& fd) {
    HWND list = GetDlgItem(fd.dialog, lst1);
    std::vector<int> items;
    if (fd.multi) {
        LRESULT n = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
        if (n > 0) {
            items.resize(static_cast<size_t>(n));
            SendMessageA(list, LB_GETSELITEMS, items.size(), reinterpret_cast<LPARAM>(items.data()));
        }
    } else if (LRESULT cur = SendMessageA(list, LB_GETCURSEL, 0, 0); cur >= 0) {
        items.push_back(static_cast<int>(cur));
    }
    std::vector<std::string> files;
    for (int i : items) {
        // Folders are left out, so selecting one by itself keeps the name already in the field.
        if (SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == 1) continue;
        LRESULT len = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (len < 0) continue;
        // Room for the terminator that LB_GETTEXT writes, cut off again below.
        std::string name(static_cast<size_t>(len) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name.data()));
        name.resize(static_cast<size_t>(len));
        files.push_back(name);
    }
    if (files.size() == 1) {
        // One name goes in plain; several are put in quotes with spaces between them, the form
        // ParseNames takes apart again.
        SetDlgItemTextA(fd.dialog, edt1, files[0].c_str());
    } else if (files.size() > 1) {
        std::string text;
        for (const std::string& f : files) text += (text.empty() ? "\"" : " \"") + f + "\"";
        SetDlgItemTextA(fd.dialog, edt1, text.c_str());
    }
    // Sent after the field is updated, so a hook that answers by asking for the name gets the new
    // one.
    Notify(fd, CDN_SELCHANGE);
}

// A double click: a folder is entered, while a file goes through OnOk, which takes its name from
// the name field and not from the row.
void OnListActivate(FileDialog& fd) {
    HWND list = GetDlgItem(fd.dialog, lst1);
    LRESULT caret = SendMessageA(list, LB_GETCARETINDEX, 0, 0);
    if (caret < 0) return;
    if (SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(caret), 0) == 1) {
        LRESULT len = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(caret), 0);
        std::string name(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(caret), reinterpret_cast<LPARAM>(name.data()));
        name.resize(strlen(name.c_str()));
        Navigate(fd, Join(fd.folder, name));
        return;
    }
    OnOk(fd);
}

// The panel's procedure: the caller's hook, which sees the caller's record at WM_INITDIALOG.
INT_PTR PanelProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The record is found through the parent dialog, so FileProc has to set its property before
    // the panel is created.
    auto* fd = static_cast<FileDialog*>(GetPropA(GetParent(panel), kProp));
    if (!fd || !(fd->ofn->Flags & OFN_ENABLEHOOK) || !fd->ofn->lpfnHook) return FALSE;
    if (msg == WM_INITDIALOG) {
        // Stored before the hook runs, so notifications set off by its own initialisation already
        // reach the panel.
        fd->panel = panel;
        lParam = reinterpret_cast<LPARAM>(fd->ofn);
    }
    return static_cast<INT_PTR>(fd->ofn->lpfnHook(panel, msg, wParam, lParam));
}

// Creates the hook panel below the standard controls and grows the dialog around it.
bool MakePanel(FileDialog& fd) {
    OPENFILENAMEA& o = *fd.ofn;
    bool hook = (o.Flags & OFN_ENABLEHOOK) != 0;
    const void* tmpl = nullptr;
    size_t size = 0;
    if (o.Flags & OFN_ENABLETEMPLATEHANDLE) {
        tmpl = o.hInstance;
        size = 1u << 20;  // an in-memory template: read as far as it goes
    } else if (o.Flags & OFN_ENABLETEMPLATE) {
        // hInstance has two meanings: the module holding the template here, the template in memory
        // in the branch above.
        HMODULE module = reinterpret_cast<HMODULE>(o.hInstance);
        HRSRC r = FindResourceA(module, o.lpTemplateName, RT_DIALOG);
        if (!r) {
            fd.error = CDERR_FINDRESFAILURE;
            return false;
        }
        tmpl = LockResource(LoadResource(module, r));
        size = SizeofResource(module, r);
        if (!tmpl) {
            fd.error = CDERR_LOADRESFAILURE;
            return false;
        }
    }
    // Declared outside the block that uses it, because `tmpl` may point into its data until the
    // panel exists.
    TemplateBuilder empty(WS_CHILD | DS_CONTROL, 0, 0, "");
    if (!tmpl) {
        // With neither template nor hook there is nothing to show and the dialog keeps its size.
        if (!hook) return true;
        tmpl = empty.Data();
        size = empty.Size();
    }
    HWND panel = kwplat::dlg::CreateChildIndirect(o.hInstance, tmpl, size, fd.dialog, PanelProc, 0);
    if (!panel) {
        fd.error = CDERR_DIALOGFAILURE;
        return false;
    }
    fd.panel = panel;
    RECT client, pr;
    GetClientRect(fd.dialog, &client);
    GetWindowRect(panel, &pr);
    int pw = pr.right - pr.left, ph = pr.bottom - pr.top;
    // Placed just below the current client area, measured before the dialog grows. The bottom of
    // the Z-order puts it after the standard controls in Tab order.
    SetWindowPos(panel, HWND_BOTTOM, 0, client.bottom, pw, ph, SWP_NOACTIVATE);
    RECT wr;
    GetWindowRect(fd.dialog, &wr);
    // The dialog widens only for a wider panel: a client width of 400 and a panel of 500 add 100,
    // a narrower panel adds nothing. The height grows by the whole panel.
    int grow = std::max(0, static_cast<int>(pw - client.right));
    SetWindowPos(fd.dialog, nullptr, 0, 0, wr.right - wr.left + grow, wr.bottom - wr.top + ph,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(panel, SW_SHOWNA);
    return true;
}

void Init(FileDialog& fd) {
    OPENFILENAMEA& o = *fd.ofn;
    HWND d = fd.dialog;
    SetWindowTextA(d, Title(fd).c_str());
    SetDlgItemTextA(d, IDOK, fd.save ? "&Save" : "&Open");
    for (const Filter& f : fd.filters)
        SendDlgItemMessageA(d, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.label.c_str()));
    // Chosen before the first Navigate below, whose listing uses the filter. `fd.filter` is
    // already within range.
    SendDlgItemMessageA(d, cmb1, CB_SETCURSEL, static_cast<WPARAM>(fd.filter), 0);
    if (o.Flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(d, chx1), SW_HIDE);
    // Set even when the box is hidden, because WriteResult reads the box: a caller's OFN_READONLY
    // then comes back unchanged.
    CheckDlgButton(d, chx1, (o.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
    if (!(o.Flags & OFN_SHOWHELP)) ShowWindow(GetDlgItem(d, pshHelp), SW_HIDE);
    // The initial name: its folder part is a start folder when no initial folder is given.
    std::string initial = o.lpstrFile ? std::string(o.lpstrFile, strnlen(o.lpstrFile, o.nMaxFile)) : std::string();
    std::string folderOfName;
    if (initial.find('/') != std::string::npos) {
        // Only an absolute name gives a start folder. The field receives the bare name in both
        // cases.
        folderOfName = initial[0] == '/' ? ParentOf(Normalize(initial)) : std::string();
        initial = BaseName(initial);
    }
    SetDlgItemTextA(d, edt1, initial.c_str());
    // Tries the caller's folder, the folder of the initial name, the process's current folder and
    // at last the root. Navigate answers false for a folder that does not exist, which moves on to
    // the next.
    if (!((o.lpstrInitialDir && Navigate(fd, o.lpstrInitialDir)) ||
          (!folderOfName.empty() && Navigate(fd, folderOfName)) || Navigate(fd, CurrentFolder())))
        Navigate(fd, "/");
}

INT_PTR FileProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* fd = static_cast<FileDialog*>(GetPropA(dialog, kProp));
    if (msg == WM_INITDIALOG) {
        fd = reinterpret_cast<FileDialog*>(lParam);
        fd->dialog = dialog;
        // Comes before Init and MakePanel: the panel's procedure and messages sent meanwhile look
        // the record up here.
        SetPropA(dialog, kProp, reinterpret_cast<HANDLE>(fd));
        Init(*fd);
        // The reason is in `fd.error`; Run sees it and destroys the window.
        if (!MakePanel(*fd)) return FALSE;
        kwplat::dlg::FocusControl(dialog, GetDlgItem(dialog, edt1));
        return FALSE;
    }
    if (!fd) return FALSE;
    // A dialog procedure's return value just says that the message was handled. The result for the
    // sender goes through DWLP_MSGRESULT.
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
        case WM_COMMAND: {
            int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == IDOK && code == BN_CLICKED)
                OnOk(*fd);
            else if (id == IDCANCEL && code == BN_CLICKED)
                EndDialog(dialog, 0);
            else if (id == kUpId && code == BN_CLICKED)
                Navigate(*fd, ParentOf(fd->folder));
            else if (id == pshHelp && code == BN_CLICKED)
                Notify(*fd, CDN_HELP);
            else if (id == lst1 && code == LBN_SELCHANGE)
                OnSelChange(*fd);
            else if (id == lst1 && code == LBN_DBLCLK)
                OnListActivate(*fd);
            else if (id == cmb1 && code == CBN_SELCHANGE) {
                LRESULT sel = SendDlgItemMessageA(dialog, cmb1, CB_GETCURSEL, 0, 0);
                if (sel >= 0 && static_cast<size_t>(sel) < fd->filters.size()) {
                    fd->filter = static_cast<int>(sel);
                    // A typed wildcard would otherwise go on hiding the type just chosen, as
                    // CurrentPatterns prefers it.
                    fd->wildcard.clear();
                    // Updated at once, counted from 1, so the hook finds the new type in the
                    // caller's record when CDN_TYPECHANGE arrives.
                    fd->ofn->nFilterIndex = static_cast<DWORD>(sel + 1);
                    FillList(*fd);
                    Notify(*fd, CDN_TYPECHANGE);
                }
            } else if (id == cmb2 && code == CBN_SELCHANGE) {
                LRESULT sel = SendDlgItemMessageA(dialog, cmb2, CB_GETCURSEL, 0, 0);
                LRESULT len =
                    sel >= 0 ? SendDlgItemMessageA(dialog, cmb2, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0) : -1;
                if (len >= 0) {
                    std::string path(static_cast<size_t>(len) + 1, '\0');
                    SendDlgItemMessageA(dialog, cmb2, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                                        reinterpret_cast<LPARAM>(path.data()));
                    path.resize(static_cast<size_t>(len));
                    // Picking the folder already shown causes no new listing and no notification.
                    if (path != fd->folder) Navigate(*fd, path);
                }
            } else {
                return FALSE;
            }
            return TRUE;
        }
        case CDM_GETSPEC:
            return answer(AnswerText(ItemText(dialog, edt1), wParam, lParam));
        case CDM_GETFILEPATH: {
            // With several names the first one counts, and an empty field gives the folder itself.
            // The path is as typed, without the extension OnOk may add.
            std::vector<std::string> names = ParseNames(Trim(ItemText(dialog, edt1)), fd->multi);
            std::string path = names.empty() ? fd->folder : Join(fd->folder, names[0]);
            return answer(AnswerText(path, wParam, lParam));
        }
        case CDM_GETFOLDERPATH:
            return answer(AnswerText(fd->folder, wParam, lParam));
        case CDM_SETCONTROLTEXT:
            SetDlgItemTextA(dialog, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam));
            return answer(0);
        case CDM_HIDECONTROL:
            ShowWindow(GetDlgItem(dialog, static_cast<int>(wParam)), SW_HIDE);
            return answer(0);
        case CDM_SETDEFEXT:
            // A null pointer clears the extension. Leading dots go because OnOk puts in its own.
            fd->defExt = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            while (!fd->defExt.empty() && fd->defExt[0] == '.') fd->defExt.erase(0, 1);
            return answer(0);
        case WM_DESTROY:
            RemovePropA(dialog, kProp);
            return FALSE;
        default:
            return FALSE;
    }
}

TemplateBuilder MakeTemplate(const FileDialog& fd) {
    TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK, kStdWidth, kStdHeight,
                      "");
    DWORD listStyle = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
    // Has to agree with `fd.multi`, by which OnSelChange chooses between the messages for single
    // and multiple selection.
    if (fd.multi) listStyle |= LBS_EXTENDEDSEL;
    // The order of the items is the Tab order, and each label stands before the control its access
    // key leads to. The heights of the two combo boxes include their opened lists.
    t.Item(kStatic, "Look &in:", stc4, SS_LEFT, 7, 8, 40, 8)
        .Item(kComboBox, "", cmb2, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 50, 6, 170, 150)
        .Item(kButton, "&Up", kUpId, BS_PUSHBUTTON | WS_TABSTOP, 226, 5, 49, 14)
        .Item(kListBox, "", lst1, listStyle, 7, 24, 268, 108)
        .Item(kStatic, "File &name:", stc3, SS_LEFT, 7, 141, 50, 8)
        .Item(kEdit, "", edt1, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 139, 158, 12)
        .Item(kButton, "&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 226, 138, 49, 14)
        .Item(kStatic, "Files of &type:", stc2, SS_LEFT, 7, 158, 50, 8)
        .Item(kComboBox, "", cmb1, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 156, 158, 100)
        .Item(kButton, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 226, 155, 49, 14)
        .Item(kButton, "Open as &read-only", chx1, BS_AUTOCHECKBOX | WS_TABSTOP, 60, 173, 100, 10)
        .Item(kButton, "&Help", pshHelp, BS_PUSHBUTTON | WS_TABSTOP, 226, 172, 49, 14);
    return t;
}

BOOL Run(OPENFILENAMEA* ofn, bool save) {
    SetError(0);
    // The older, shorter form of the record is accepted too; the fields added after it are not
    // used in this code.
    if (!ofn || ofn->lStructSize < OPENFILENAME_SIZE_VERSION_400A) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        SetError(CDERR_INITIALIZATION);
        return FALSE;
    }
    if ((ofn->Flags & OFN_ENABLEHOOK) && !ofn->lpfnHook) {
        SetError(CDERR_NOHOOK);
        return FALSE;
    }
    // Both template flags need hInstance, as the module or as the template itself.
    if ((ofn->Flags & (OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE)) && !ofn->hInstance) {
        SetError(CDERR_NOHINSTANCE);
        return FALSE;
    }
    FileDialog fd;
    fd.ofn = ofn;
    fd.save = save;
    fd.multi = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0;
    if (ofn->lpstrDefExt) fd.defExt = ofn->lpstrDefExt;
    while (!fd.defExt.empty() && fd.defExt[0] == '.') fd.defExt.erase(0, 1);
    // The filter is a run of label and pattern strings, each ending in a zero, closed by an empty
    // string: "Sounds", "*.wav", "" makes one entry.
    for (const char* p = ofn->lpstrFilter; p && *p;) {
        Filter f;
        f.label = p;
        p += f.label.size() + 1;
        f.patterns = p;
        p += f.patterns.size() + 1;
        fd.filters.push_back(f);
        // Empty patterns are taken as the end of the list, so reading does not go on past it.
        if (f.patterns.empty()) break;
    }
    // The caller counts from 1. 0 or a number beyond the list leaves the first type chosen.
    if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= fd.filters.size())
        fd.filter = static_cast<int>(ofn->nFilterIndex - 1);
    TemplateBuilder t = MakeTemplate(fd);
    HWND dialog = kwplat::dlg::CreateIndirect(nullptr, t.Data(), t.Size(), ofn->hwndOwner, FileProc,
                                              reinterpret_cast<LPARAM>(&fd), true);
    // The window can exist although its panel failed, so both are checked and the window is
    // destroyed here. The panel's error is more exact than the general one.
    if (!dialog || fd.error) {
        if (dialog) DestroyWindow(dialog);
        SetError(fd.error ? fd.error : CDERR_DIALOGFAILURE);
        return FALSE;
    }
    // From here on Navigate reports folder changes itself. The folder chosen during Init is
    // announced once, after the hook has been told that the dialog is ready.
    fd.started = true;
    Notify(fd, CDN_INITDONE);
    Notify(fd, CDN_FOLDERCHANGE);
    INT_PTR r = kwplat::dlg::RunModal(dialog, ofn->hwndOwner);
    if (r != IDOK) {
        // 0 after Cancel, or the buffer error from WriteResult, so the caller can tell them apart.
        SetError(fd.error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace
}  // namespace kwplat::cdlg

extern "C" {

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
    return kwplat::cdlg::Run(ofn, false);
}
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    return kwplat::cdlg::Run(ofn, true);
}

}  // extern "C"
