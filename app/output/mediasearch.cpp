// The missing-file dialog and the search for a file of the same name on the volumes.
// The search's state is shared by the dialog and its worker and counted (shared_ptr): the worker
// never touches the dialog's windows, it queues its rows in the state under a short lock and
// posts notices, so the dialog can always wait for it without a deadlock; a worker that has not
// stopped within the wait keeps its own reference and ends on its own, never killed, and posts
// nothing more once the dialog has let go of it. Each search has its own folder queue, so a new
// search never shares one with a worker that is still ending. UI thread, plus that worker.
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/output/mediadlgs.h"
#include "app/output/mediasearchwalk.h"
#include "kernel/explorer/filedlgs.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/shellinfo.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Asks the user what to do about a media file that could not be found and, if wanted, finds a
// replacement. MediaDlg_MissingFile runs the choice dialog on a record that holds the path and the
// last choice; browsing or searching writes a new path into that record, and the caller's buffer
// receives it when the answer is 0. A search goes from StartSearch to a worker, whose rows reach
// the list through TakeRows, and finishes in OnEnded or StopSearch. The worker's notices arrive as
// WM_COMMAND, so they are handled after StartSearch has returned and set the thread handle.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kStatic = MAKEINTRESOURCEA(0x82), kCombo = MAKEINTRESOURCEA(0x85);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusTimerMs = 200;
// Both the height added to the dialog and the room Grow divides between the list and the status
// line, so the two stay in step.
constexpr int kGrowPixels = 200;
constexpr int kRowHeight = 16;

MediaDlgOpenFn g_open = nullptr;
// Carries the radio button last confirmed with OK from one missing file to the next; 0 after a
// reset.
int g_lastChoice = 0;

// ---- the search's shared state -----------------------------------------------------------------

struct SearchRow {
    std::string name, folder, size, type, modified;
    int icon = 0;
};

// One search's data, owned jointly by the dialog and the worker through SearchRef, so whichever
// lets go last frees it. The two flags are atomic because they are used outside the lock: the
// dialog sets stop, the worker sets ended.
struct SearchShared {
    // Set before the worker starts, read-only afterwards.
    std::vector<std::string> roots;
    std::string lookIn;  // the look-in entry's text
    std::string name;    // the name searched for
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::mutex lock;  // guards what follows; never held while a window is touched or waited on
    HWND dialog = nullptr;  // null once the dialog has let go of the search
    std::string folder;     // being listed
    std::vector<SearchRow> rows;  // found, not yet taken by the dialog
};
using SearchRef = std::shared_ptr<SearchShared>;

// The lock covers both the test and the post, so once StopSearch has cleared the dialog handle
// under the same lock no later notice can reach the window. PostMessageA just queues, so the
// worker does not wait for the UI thread here. Don't call this with the lock held: the mutex is
// not recursive.
void Post(SearchShared* s, int code, LPARAM value) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->dialog) PostMessageA(s->dialog, WM_COMMAND, MAKEWPARAM(kSearchNoticeId, code), value);
}

// Gives the locale's date and a 24-hour time, such as "03/09/24 14:05" in the C locale. A time
// that cannot be converted gives an empty string, which leaves the column blank.
std::string LocalTimeText(time_t t) {
    // Shown as the user reads clocks: in local time.
    struct tm local{};
    // The reentrant form is needed because this runs on the worker; localtime would share its
    // static result with other threads.
    if (!localtime_r(&t, &local)) return "";
    char date[64] = "", clock[32] = "";
    std::strftime(date, sizeof date, "%x", &local);
    std::strftime(clock, sizeof clock, "%H:%M", &local);
    return std::string(date) + " " + clock;
}

// Receives the walk's callbacks on the worker thread and turns them into shared state and notices.
// It holds a plain pointer, so it must not outlive the thread's own reference to the search.
class RowMaker final : public MediaSearchWalker {
public:
    explicit RowMaker(SearchShared* s) : s_(s) {}
    void OnFolder(const std::string& folder) override {
        std::lock_guard<std::mutex> guard(s_->lock);
        // Each folder overwrites the last and nothing is posted: the dialog's timer samples the
        // value, so a fast walk does not flood the message queue.
        s_->folder = folder;
    }
    void OnMatch(const std::string& folder, const char* name, const struct stat& st) override {
        SearchRow row;
        row.name = name;
        row.folder = folder;
        char size[64] = "";
        KwGetByteSizeText(LONGLONG(st.st_size), size);
        row.size = size;
        SHFILEINFOA info{};
        // With SHGFI_USEFILEATTRIBUTES the type and icon are worked out from the name alone,
        // without opening the file, so the bare name is enough. The icon is an index into the
        // system image list, the same list the dialog attaches to its result list.
        SHGetFileInfoA(name, FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
        row.type = info.szTypeName;
        row.icon = info.iIcon;
        row.modified = LocalTimeText(st.st_mtime);
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(s_->lock);
            // A notice goes out when the queue turns from empty to filled. If three matches arrive
            // before the dialog reacts, the first posts and the other two join the same batch;
            // after TakeRows empties the queue, the next match posts again.
            wake = s_->rows.empty();
            s_->rows.push_back(std::move(row));
            // Posted directly and not through Post, which would lock the mutex this block already
            // holds.
            if (wake && s_->dialog)
                PostMessageA(s_->dialog, WM_COMMAND, MAKEWPARAM(kSearchNoticeId, kSearchRowsWaiting), 0);
        }
        // Happens once per search and after the row is queued, so OnFirstMatch finds something to
        // select.
        if (++found_ == 1) Post(s_, kSearchFirstMatch, 0);
    }
    long found() const { return found_; }

private:
    SearchShared* s_;
    long found_ = 0;
};

// ---- the search dialog --------------------------------------------------------------------------

struct LookIn {
    // One entry of the look-in box: the text shown, the folders a search of it starts from, and
    // its index in the system image list.
    std::string text;
    std::vector<std::string> roots;
    int icon = 0;
};

struct SearchDialog {
    MissingFileRecord* record = nullptr;
    std::vector<LookIn> lookIn;
    HIMAGELIST icons = nullptr;
    SearchRef search;  // the running or the last search
    // Non-null while the dialog regards a search as running; the handlers use it as that test. The
    // search reference stays set after the thread handle is closed so that leftover rows can still
    // be fetched.
    HANDLE thread = nullptr;
    HWND list = nullptr, status = nullptr;
    bool grown = false;
};

SearchDialog* DialogOf(HWND dialog) {
    return reinterpret_cast<SearchDialog*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

const char* FileNameOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The first call asks for the size, the second fills a list of strings that ends with an empty
// one. The zero-filled extra byte makes sure the loop meets that end. Failure of either call gives
// an empty list.
std::vector<std::string> Volumes() {
    std::vector<std::string> out;
    const DWORD need = GetLogicalDriveStringsA(0, nullptr);
    if (need == 0) return out;
    std::vector<char> buffer(need + 1, 0);
    if (GetLogicalDriveStringsA(DWORD(buffer.size()), buffer.data()) == 0) return out;
    for (const char* at = buffer.data(); *at; at += std::strlen(at) + 1) out.emplace_back(at);
    return out;
}

// The look-in list: the local hard drives together, then every volume on its own.
void FillLookIn(HWND dialog, SearchDialog* d) {
    const std::vector<std::string> volumes = Volumes();
    LookIn fixed;
    // The group takes the icon of its first fixed drive. A fixed drive is listed again on its own
    // in the second loop, so the user can search just that one.
    for (const std::string& v : volumes) {
        if (GetDriveTypeA(v.c_str()) != DRIVE_FIXED) continue;
        if (fixed.roots.empty()) {
            SHFILEINFOA info{};
            SHGetFileInfoA(v.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
            fixed.icon = info.iIcon;
        }
        fixed.roots.push_back(v);
    }
    if (!fixed.roots.empty()) {
        fixed.text = "Local Hard Drives (";
        // Two fixed volumes "/" and "/data" give "Local Hard Drives (/, /data)".
        for (size_t i = 0; i < fixed.roots.size(); ++i) fixed.text += (i ? ", " : "") + fixed.roots[i];
        fixed.text += ")";
        d->lookIn.push_back(fixed);
    }
    for (const std::string& v : volumes) {
        SHFILEINFOA info{};
        HIMAGELIST list = reinterpret_cast<HIMAGELIST>(
            SHGetFileInfoA(v.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_DISPLAYNAME));
        // The returned handle doubles as the success flag: a volume the shell cannot describe is
        // left out.
        if (!list) continue;
        d->lookIn.push_back(LookIn{info.szDisplayName[0] ? info.szDisplayName : v, {v}, info.iIcon});
    }
    HWND combo = GetDlgItem(dialog, kSearchLookIn);
    for (size_t i = 0; i < d->lookIn.size(); ++i) {
        const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d->lookIn[i].text.c_str()));
        // The item data is the index into lookIn. StartSearch and DrawLookInItem go through it and
        // not through the item's position, so lookIn must not be reordered or shortened once the
        // box is filled.
        SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
    // Selects the first entry, which is the group of local drives whenever there is one.
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

void DrawLookInItem(SearchDialog* d, const DRAWITEMSTRUCT* di) {
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    HBRUSH back = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    FillRect(di->hDC, &di->rcItem, back);
    // An item id of -1 means the box has no item to draw, so the background is all it gets and the
    // item data must not be read.
    if (di->itemID == UINT(-1)) return;
    const size_t index = size_t(di->itemData);
    if (index >= d->lookIn.size()) return;
    const LookIn& entry = d->lookIn[index];
    // Centres the 16-pixel icon: a 16-pixel row gives offset 0, a 20-pixel one (20 - 16) / 2 = 2.
    const int top = di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - 16) / 2;
    if (d->icons) ImageList_Draw(d->icons, entry.icon, di->hDC, di->rcItem.left + 2, top, ILD_TRANSPARENT);
    SetBkMode(di->hDC, TRANSPARENT);
    SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text = di->rcItem;
    // 2 pixels of margin, 16 of icon and a gap of 4.
    text.left += 22;
    DrawTextA(di->hDC, entry.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// The text shortened to the control's width: as a path first, then as a string.
void SetShortened(HWND control, const char* text) {
    if (!control) return;
    char shown[MAX_PATH * 2] = "";
    KwStrCopyN(shown, text, int(sizeof shown));
    RECT r{};
    GetClientRect(control, &r);
    HDC dc = GetDC(control);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    // A fresh DC has the system font selected, so the control's own font must go in before
    // measuring or the width would not match what is drawn. The old font goes back before the DC
    // is released.
    HGDIOBJ old = SelectObject(dc, font ? font : KwGetUIFont(17));
    const int width = r.right - r.left - 4;
    SIZE ext{};
    GetTextExtentPoint32A(dc, shown, int(std::strlen(shown)), &ext);
    if (ext.cx > width) {
        KwCalcPathEllipsis(dc, shown, width);
        GetTextExtentPoint32A(dc, shown, int(std::strlen(shown)), &ext);
        // Reached when the path form is still too wide after being measured again, for example
        // when the file name alone does not fit.
        if (ext.cx > width) KwCalcStringEllipsis(dc, shown, int(sizeof shown), width);
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    SetWindowTextA(control, shown);
}

void SetDefault(HWND dialog, int id) {
    SendMessageA(dialog, DM_SETDEFID, WPARAM(id), 0);
}

void Status(SearchDialog* d, const char* text) {
    if (d->status) SetWindowTextA(d->status, text);
}

void ShowFoundCount(SearchDialog* d) {
    // Counts the rows in the list and not the worker's matches, so the number agrees with what the
    // user sees.
    char text[64];
    std::snprintf(text, sizeof text, "%d file(s) found",
                  d->list ? int(SendMessageA(d->list, LVM_GETITEMCOUNT, 0, 0)) : 0);
    Status(d, text);
}

// Moves the rows the worker found into the list, in the order found.
void TakeRows(SearchDialog* d) {
    if (!d->search || !d->list) return;
    std::vector<SearchRow> rows;
    {
        std::lock_guard<std::mutex> guard(d->search->lock);
        // Swapping keeps the lock short: the list is filled afterwards from the local copy while
        // the worker goes on queueing. It also empties the queue, which makes the next match post
        // a new notice.
        rows.swap(d->search->rows);
    }
    for (SearchRow& r : rows) {
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        // The current count as the index appends the row, which keeps the order found.
        it.iItem = int(SendMessageA(d->list, LVM_GETITEMCOUNT, 0, 0));
        it.pszText = const_cast<char*>(r.name.c_str());
        it.iImage = r.icon;
        const int at = int(SendMessageA(d->list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
        if (at < 0) continue;
        // The order must match columns 1 to 4 as Grow creates them: folder, size, type, modified.
        // OnOk also relies on the folder being column 1.
        const std::string* texts[] = {&r.folder, &r.size, &r.type, &r.modified};
        for (int sub = 1; sub <= 4; ++sub) {
            LVITEMA s{};
            s.iSubItem = sub;
            s.pszText = const_cast<char*>(texts[sub - 1]->c_str());
            SendMessageA(d->list, LVM_SETITEMTEXTA, WPARAM(at), reinterpret_cast<LPARAM>(&s));
        }
    }
}

void ButtonsIdle(HWND dialog, SearchDialog* d) {
    EnableWindow(GetDlgItem(dialog, kSearchNow), TRUE);
    EnableWindow(GetDlgItem(dialog, kSearchLookIn), TRUE);
    EnableWindow(GetDlgItem(dialog, kSearchStop), FALSE);
    const bool rows = d->list && SendMessageA(d->list, LVM_GETITEMCOUNT, 0, 0) > 0;
    // With rows present the default button is left as it is, so an OK made the default by
    // OnFirstMatch keeps that role.
    if (!rows) SetDefault(dialog, kSearchNow);
}

// Asks the worker to stop and gives it the wait; one that is still busy after it (a folder on a
// hung network volume) is left to end on its own and is heard from no more.
void StopSearch(HWND dialog, SearchDialog* d, bool closing) {
    if (!d->thread) return;
    // The flag belongs to this one search; the next search gets its own state, so it cannot be
    // stopped by this.
    d->search->stop = true;
    const DWORD waited = WaitForSingleObject(d->thread, kSearchStopWaitMs);
    // Closing the handle does not end the thread. A worker still busy lives on with its own
    // reference to the state.
    CloseHandle(d->thread);
    d->thread = nullptr;
    KillTimer(dialog, kStatusTimer);
    {
        std::lock_guard<std::mutex> guard(d->search->lock);
        d->search->dialog = nullptr;
    }
    if (closing) return;
    // Rows queued before the stop are still fetched here through the kept reference, so matches
    // already found are not lost.
    TakeRows(d);
    (void)waited;
    ShowFoundCount(d);
    ButtonsIdle(dialog, d);
}

void AddColumn(HWND list, int index, const char* title, int width, int format) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = format;
    c.cx = width;
    c.pszText = const_cast<char*>(title);
    c.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(index), reinterpret_cast<LPARAM>(&c));
}

// The first search makes the dialog taller and puts the result list and the status line in the
// new room.
void Grow(HWND dialog, SearchDialog* d) {
    RECT client{}, window{};
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &window);
    SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + kGrowPixels,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int margin = 8, statusHeight = 16;
    // The client height read before the resize is where the new room begins. Of its 200 pixels the
    // list takes 200 - 16 - 16 = 168, the status line starts at 176 and ends at 192, and 8 remain
    // below it.
    const int top = client.bottom;
    // LVS_SHAREIMAGELISTS keeps the list view from destroying the image list with itself: it is
    // the system's list, not the dialog's, which is also why WM_DESTROY does not free it.
    d->list = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHAREIMAGELISTS |
                                  LVS_SHOWSELALWAYS,
                              margin, top, client.right - 2 * margin, kGrowPixels - statusHeight - 2 * margin, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSearchResults)), nullptr, nullptr);
    d->status = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin,
                                top + kGrowPixels - statusHeight - margin, client.right - 2 * margin, statusHeight, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSearchStatus)), nullptr, nullptr);
    if (d->status) SendMessageA(d->status, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(17)), FALSE);
    if (d->list) {
        SendMessageA(d->list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(d->icons));
        AddColumn(d->list, 0, "Name", 115, LVCFMT_LEFT);
        AddColumn(d->list, 1, "In Folder", 115, LVCFMT_LEFT);
        AddColumn(d->list, 2, "Size", 55, LVCFMT_RIGHT);
        AddColumn(d->list, 3, "Type", 105, LVCFMT_LEFT);
        AddColumn(d->list, 4, "Modified", 170, LVCFMT_LEFT);
    }
    d->grown = true;
}

void StartSearch(HWND dialog, SearchDialog* d) {
    // One search at a time: the dialog holds a single thread handle and a single state.
    if (d->thread) return;
    HWND combo = GetDlgItem(dialog, kSearchLookIn);
    const LRESULT sel = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    const size_t entry = size_t(SendMessageA(combo, CB_GETITEMDATA, WPARAM(sel), 0));
    if (entry >= d->lookIn.size()) return;
    if (!d->grown) Grow(dialog, d);
    // Clears the previous results while the thread handle is still null; the OK button is disabled
    // further down, once the new search is running.
    if (d->list) SendMessageA(d->list, LVM_DELETEALLITEMS, 0, 0);
    Status(d, "");
    auto search = std::make_shared<SearchShared>();
    // The worker gets copies of the roots and of the bare file name, so it never reads the
    // dialog's data or the record, either of which may be gone before it ends.
    search->roots = d->lookIn[entry].roots;
    search->lookIn = d->lookIn[entry].text;
    search->name = FileNameOf(d->record->path);
    search->dialog = dialog;
    d->search = search;
    // A thread takes one pointer, so the reference is passed in a heap-allocated SearchRef. The
    // worker frees it; if the thread cannot be created it is still ours and is deleted below.
    auto* ref = new (std::nothrow) SearchRef(search);
    DWORD id = 0;
    d->thread = ref ? CreateThread(nullptr, 0, MediaSearch_ThreadProc, ref, 0, &id) : nullptr;
    if (!d->thread) {
        delete ref;
        search->dialog = nullptr;
        ShowFoundCount(d);
        return;
    }
    // The buttons change after the thread exists, so a failed start leaves Search Now and the
    // look-in box usable.
    EnableWindow(GetDlgItem(dialog, kSearchNow), FALSE);
    EnableWindow(GetDlgItem(dialog, kSearchLookIn), FALSE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    EnableWindow(GetDlgItem(dialog, kSearchStop), TRUE);
    SetDefault(dialog, kSearchStop);
    SetTimer(dialog, kStatusTimer, kStatusTimerMs, nullptr);
}

void OnStatusTimer(SearchDialog* d) {
    if (!d->search) return;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(d->search->lock);
        folder = d->search->folder;
    }
    // Empty before the first folder and after the worker has finished. A timer message that was
    // still queued at the end therefore does not write over the count of files found.
    if (folder.empty()) return;
    char text[MAX_PATH + 32];
    // Longer folder names are cut to the buffer by snprintf.
    std::snprintf(text, sizeof text, "Searching %s", folder.c_str());
    Status(d, text);
}

void OnEnded(HWND dialog, SearchDialog* d) {
    // A notice from a search given up on may still be queued: only the running one ends.
    if (!d->thread || !d->search || !d->search->ended) return;
    // Fetches rows whose own notice has not been handled yet, so the count below is complete.
    TakeRows(d);
    // The worker does nothing after posting this notice except return, so the wait is normally
    // very short.
    WaitForSingleObject(d->thread, kSearchStopWaitMs);
    CloseHandle(d->thread);
    d->thread = nullptr;
    KillTimer(dialog, kStatusTimer);
    ShowFoundCount(d);
    ButtonsIdle(dialog, d);
}

void OnFirstMatch(HWND dialog, SearchDialog* d) {
    // If Stop was handled before this notice, the search is over and selecting a row is left to
    // the user.
    if (!d->thread) return;
    TakeRows(d);
    if (!d->list || SendMessageA(d->list, LVM_GETITEMCOUNT, 0, 0) == 0) return;
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    // Selects row 0. OK is enabled explicitly below because the selection handler in WM_NOTIFY
    // ignores changes while a search runs. With the focus on OK, Enter accepts the first match
    // while the search goes on.
    SendMessageA(d->list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    HWND ok = GetDlgItem(dialog, IDOK);
    EnableWindow(ok, TRUE);
    SetDefault(dialog, IDOK);
    SetFocus(ok);
}

std::string RowText(HWND list, int row, int sub) {
    char text[MAX_PATH] = "";
    LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&it));
    return text;
}

// Builds the path from the selected row's text. Without a list, without a selection, or with a
// path too long for the record, the dialog stays open and a running search continues.
void OnOk(HWND dialog, SearchDialog* d) {
    if (!d->list) return;
    const int row = int(SendMessageA(d->list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0) return;
    std::string path = RowText(d->list, row, 1);
    // Folder "/media/a" and name "kick.wav" give "/media/a/kick.wav"; the root "/" already ends in
    // a slash and gives "/kick.wav".
    if (path.empty() || path.back() != '/') path += '/';
    path += RowText(d->list, row, 0);
    // Equal length is refused too, as the terminator needs one more character.
    if (path.size() >= sizeof d->record->path) return;
    StopSearch(dialog, d, true);
    KwStrCopyN(d->record->path, path.c_str(), int(sizeof d->record->path));
    EndDialog(dialog, IDOK);
}

// ---- the missing-file dialog --------------------------------------------------------------------

void AppName(char* out, int size) {
    if (!KwPrintF_GetToken("AppName", out, size) || !out[0]) KwStrCopyN(out, "TREL", size);
}

// Returns a pointer into the path, just after the last dot of the file name: "kick.wav" gives
// "wav". A dot in a folder name does not count, and a name whose only dot comes first, such as
// ".hidden", has no extension.
const char* ExtensionOf(const char* path) {
    const char* name = FileNameOf(path);
    const char* dot = std::strrchr(name, '.');
    return dot && dot != name ? dot + 1 : nullptr;
}

// Writes the record's path and returns true when a file was chosen. On a cancel, or when no Open
// dialog has been set, the record is unchanged and the missing-file dialog stays open.
bool Browse(HWND dialog, MissingFileRecord* r) {
    char title[MAX_PATH + 64];
    std::snprintf(title, sizeof title, "Find Missing File: %s", r->path);
    char chosen[MAX_PATH] = "";
    const std::string ext = ExtensionOf(r->path) ? ExtensionOf(r->path) : "";
    KWFILE_DLG_PARAMS params{};
    params.title = title;
    params.kind = KWFILEDLG_KIND_ALL;
    params.flags = KWFILEDLG_NO_PROGRAM;
    params.bufferSize = MAX_PATH;
    params.defaultExt = ext.empty() ? nullptr : ext.c_str();
    if (MediaDlg_OpenFile(dialog, chosen, &params) != 0 || !chosen[0]) return false;
    KwStrCopyN(r->path, chosen, int(sizeof r->path));
    return true;
}

}  // namespace

void MediaDlg_SetOpenDialog(MediaDlgOpenFn open) {
    g_open = open;
}
KW_INSTALL_SLOTS("media search's Open dialog", g_open);

LONG MediaDlg_OpenFile(HWND owner, char* path, KWFILE_DLG_PARAMS* params) {
    // 0 means a file was chosen; with no dialog installed the answer is 1, which Browse treats
    // like a cancel.
    return g_open ? g_open(owner, path, params, nullptr) : 1;
}

// Takes ownership of the heap-allocated reference. The local copy keeps the state alive until the
// thread returns, even if the dialog has been destroyed meanwhile.
DWORD MediaSearch_ThreadProc(LPVOID param) {
    auto* ref = static_cast<SearchRef*>(param);
    SearchRef s = std::move(*ref);
    delete ref;
    // The system keeps 15 characters of a thread's name.
    char name[16];
    KwStrCopyN(name, kSearchThreadName, int(sizeof name));
    // A longer name would be refused and not shortened, hence the copy into 16 bytes, terminator
    // included.
    pthread_setname_np(pthread_self(), name);
    long found = 0;
    try {
        RowMaker rows(s.get());
        MediaSearch_Walk(s->roots, s->name, s->stop, &rows);
        found = rows.found();
    } catch (const std::bad_alloc&) {
        // The dialog is told the search ended all the same, with what it has.
    }
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->folder.clear();
    }
    // Set before the notice is posted: OnEnded ignores a notice while this flag is still false,
    // and no second one would come.
    s->ended = true;
    Post(s.get(), kSearchEnded, LPARAM(found));
    return 0;
}

INT_PTR MediaSearch_SearchDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has run and again after WM_DESTROY, so the cases that use it test
    // it first.
    SearchDialog* d = DialogOf(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            d = new SearchDialog;
            d->record = reinterpret_cast<MissingFileRecord*>(lParam);
            SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
            SHFILEINFOA info{};
            // The folder icon itself is not wanted: the call's return value is the handle of the
            // system's small image list, which the look-in box and the result list both draw from.
            d->icons = reinterpret_cast<HIMAGELIST>(
                SHGetFileInfoA("/", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                               SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
            FillLookIn(dialog, d);
            SetShortened(GetDlgItem(dialog, kSearchName), FileNameOf(d->record->path));
            EnableWindow(GetDlgItem(dialog, kSearchStop), FALSE);
            EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
            KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
            return TRUE;
        }
        // An owner-drawn combo box asks for its height while it is being created, before
        // WM_INITDIALOG, so this case must work without the dialog's data.
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (mi && mi->CtlID == UINT(kSearchLookIn)) {
                mi->itemHeight = kRowHeight;
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            if (d && di && di->CtlID == UINT(kSearchLookIn)) {
                DrawLookInItem(d, di);
                return TRUE;
            }
            return FALSE;
        }
        case WM_TIMER:
            if (d && wParam == kStatusTimer) OnStatusTimer(d);
            return TRUE;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            if (!d || !n || n->idFrom != UINT_PTR(kSearchResults)) return FALSE;
            if (n->code == NM_DBLCLK) OnOk(dialog, d);
            // After a search OK follows the selection. While one runs it is left alone, since
            // OnFirstMatch enables it.
            if (n->code == LVN_ITEMCHANGED && !d->thread)
                EnableWindow(GetDlgItem(dialog, IDOK),
                             SendMessageA(d->list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED) >= 0 ? TRUE : FALSE);
            return TRUE;
        }
        case WM_COMMAND: {
            if (!d) return FALSE;
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            // The worker's notices share WM_COMMAND with the controls; the id tells them apart and
            // the high word says which notice it is.
            if (id == kSearchNoticeId) {
                if (code == kSearchRowsWaiting) TakeRows(d);
                if (code == kSearchFirstMatch) OnFirstMatch(dialog, d);
                if (code == kSearchEnded) OnEnded(dialog, d);
                return TRUE;
            }
            switch (id) {
                case kSearchNow: StartSearch(dialog, d); return TRUE;
                case kSearchStop: StopSearch(dialog, d, false); return TRUE;
                case IDOK: OnOk(dialog, d); return TRUE;
                case IDCANCEL:
                    StopSearch(dialog, d, true);
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default: return FALSE;
            }
        }
        case WM_DESTROY:
            if (d) {
                // Covers a dialog destroyed without OK or Cancel; after either of those it returns
                // at once. It has to come before the delete because it uses the dialog's data.
                StopSearch(dialog, d, true);
                SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
                delete d;
            }
            return FALSE;
        default: return FALSE;
    }
}

LONG MediaSearch_RunSearchDlg(HWND owner, MissingFileRecord* record) {
    if (!record) return IDCANCEL;
    // The "&Look in:" label must stay directly before the combo box, because its access key moves
    // the focus to the next control that takes it. The name's static has SS_NOPREFIX so that an
    // "&" in a file name is shown as it is.
    static const tKWDLGITEMDESC items[] = {
        {kChild | SS_LEFT, 0, 7, 9, 50, 8, 0xFFFF, kStatic, "Searching for:"},
        {kChild | SS_LEFT | SS_NOPREFIX, 0, 60, 9, 140, 8, kSearchName, kStatic, ""},
        {kChild | SS_LEFT, 0, 7, 25, 50, 8, 0xFFFF, kStatic, "&Look in:"},
        {kTab | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, 0, 60, 23, 140, 120, kSearchLookIn,
         kCombo, nullptr},
        {kTab | BS_DEFPUSHBUTTON, 0, 207, 7, 60, 14, kSearchNow, kButton, "Search &Now"},
        {kTab | BS_PUSHBUTTON, 0, 207, 24, 60, 14, kSearchStop, kButton, "S&top"},
        {kTab | BS_PUSHBUTTON, 0, 207, 41, 60, 14, IDOK, kButton, "OK"},
        {kTab | BS_PUSHBUTTON, 0, 207, 58, 60, 14, IDCANCEL, kButton, "Cancel"},
    };
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0,
                             WORD(sizeof items / sizeof items[0]),
                             0,
                             0,
                             274,
                             80,
                             0,
                             0,
                             "Search for Missing File",
                             8,
                             nullptr};
    const INT_PTR r = KwDialogBoxFromDesc(nullptr, &desc, items, owner, MediaSearch_SearchDlgProc,
                                          reinterpret_cast<LPARAM>(record));
    // Anything but IDOK, a failure to open the dialog included, counts as a cancel; the record's
    // path is changed on IDOK alone.
    return r == IDOK ? IDOK : IDCANCEL;
}

INT_PTR MediaSearch_MissingFileDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* r = reinterpret_cast<MissingFileRecord*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            r = reinterpret_cast<MissingFileRecord*>(lParam);
            if (!r) return TRUE;
            SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
            char title[128];
            AppName(title, int(sizeof title));
            SetWindowTextA(dialog, title);
            SetShortened(GetDlgItem(dialog, kMissingPath), r->path);
            // A remembered choice outside the range from Browse to Skip all, such as one that was
            // never set, selects Search.
            const int choice =
                r->lastChoice >= kMissingBrowse && r->lastChoice <= kMissingSkipAll ? r->lastChoice : kMissingSearch;
            CheckRadioButton(dialog, kMissingSearch, kMissingSkipAll, choice);
            KwWndCenter(dialog, r->owner, POINT{0, 0}, 0x8001);
            return TRUE;
        }
        case WM_COMMAND: {
            if (!r) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK: {
                    int choice = kMissingSearch;
                    // Relies on the four radio buttons having consecutive ids, as CheckRadioButton
                    // does above.
                    for (int id = kMissingSearch; id <= kMissingSkipAll; ++id)
                        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) choice = id;
                    // Stored before the choice is carried out, so it is remembered even if the
                    // user then cancels the browse or the search.
                    r->lastChoice = choice;
                    if (choice == kMissingSkip) EndDialog(dialog, 1);
                    if (choice == kMissingSkipAll) EndDialog(dialog, 2);
                    // When browsing or searching gives no file, EndDialog is not called and the
                    // user can choose again.
                    if (choice == kMissingBrowse && Browse(dialog, r)) EndDialog(dialog, 0);
                    if (choice == kMissingSearch && MediaSearch_RunSearchDlg(dialog, r) == IDOK) EndDialog(dialog, 0);
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dialog, 3); return TRUE;
                default: return FALSE;
            }
        }
        default: return FALSE;
    }
}

// Answers 0 when the record holds a new path, 1 to leave this file offline, 2 to leave all missing
// files offline, 3 for Cancel and -1 without a record.
LONG MediaSearch_RunMissingFileDlg(MissingFileRecord* record) {
    if (!record) return -1;
    // WS_GROUP on the first radio button and on OK encloses the four choices, so checking one
    // clears the others and the arrow keys stay among them.
    static const tKWDLGITEMDESC items[] = {
        {kChild | SS_LEFT, 0, 7, 7, 250, 8, 0xFFFF, kStatic, "The following media file could not be found:"},
        {kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 18, 250, 8, kMissingPath, kStatic, ""},
        {kChild | SS_LEFT, 0, 7, 32, 250, 8, 0xFFFF, kStatic, "What would you like to do?"},
        {kTab | WS_GROUP | BS_AUTORADIOBUTTON, 0, 14, 44, 220, 10, kMissingSearch, kButton, "&Search for the file"},
        {kChild | BS_AUTORADIOBUTTON, 0, 14, 56, 220, 10, kMissingBrowse, kButton, "&Browse for the file"},
        {kChild | BS_AUTORADIOBUTTON, 0, 14, 68, 220, 10, kMissingSkip, kButton, "Leave this file &offline"},
        {kChild | BS_AUTORADIOBUTTON, 0, 14, 80, 220, 10, kMissingSkipAll, kButton, "Leave &all missing files offline"},
        {kTab | WS_GROUP | BS_DEFPUSHBUTTON, 0, 152, 98, 50, 14, IDOK, kButton, "OK"},
        {kTab | BS_PUSHBUTTON, 0, 207, 98, 50, 14, IDCANCEL, kButton, "Cancel"},
    };
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0,
                             WORD(sizeof items / sizeof items[0]),
                             0,
                             0,
                             264,
                             119,
                             0,
                             0,
                             "",
                             8,
                             nullptr};
    return LONG(KwDialogBoxFromDesc(nullptr, &desc, items, record->owner, MediaSearch_MissingFileDlgProc,
                                    reinterpret_cast<LPARAM>(record)));
}

void MediaDlg_ResetMissingChoice() {
    g_lastChoice = 0;
}

// Changes the caller's path on answer 0 alone. A null path or a size of zero or less is answered
// like Cancel, without showing a dialog.
LONG MediaDlg_MissingFile(HWND owner, char* path, int size) {
    if (!path || size <= 0) return 3;
    MissingFileRecord record{};
    KwStrCopyN(record.path, path, int(sizeof record.path));
    record.lastChoice = g_lastChoice;
    record.owner = owner;
    const LONG answer = MediaSearch_RunMissingFileDlg(&record);
    // Saved whatever the answer; after a plain Cancel the record still holds the value it was
    // given.
    g_lastChoice = record.lastChoice;
    if (answer == 0) {
        // A new path that does not fit is answered as "leave offline" and not cut short.
        // "/a/b.wav" has 8 characters, so a buffer of 8 is too small and one of 9 is enough.
        if (int(std::strlen(record.path)) >= size) return 1;
        KwStrCopyN(path, record.path, size);
    }
    return answer;
}
