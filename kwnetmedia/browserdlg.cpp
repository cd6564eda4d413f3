// The browser dialog: the provider column, the provider's page in the page view, the details
// panel with the download folder and queue, and the progress window of the download that runs.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/winutil.h"
#include "kwnetmedia/downloads.h"
#include "kwnetmedia/ikwnetmedia.h"
#include "kwnetmedia/netmedia.h"
#include "kwnetmedia/netmediadlg.h"
#include "netshared/kwlog.h"
#include "netshared/progressanim.h"
#include "platform/clock.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/pageview.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/wininet.h"

namespace {

// The dialog is built from template 201, which has to hold the controls the code fetches with
// GetDlgItem. The page view, the provider list, the page progress bar and the queue are created in
// InitDialog with the ids given here.
constexpr int kProviders = 1001, kBrowser = 501, kPageProgress = 513, kDetails = 524, kClose = 1006;
constexpr int kFolderCombo = 602, kBrowse = 604, kQueue = 600, kStart = 605, kRemove = 606, kRemoveAll = 607;
constexpr int kGrip = 509;
constexpr UINT_PTR kWarnTimer = 4234;
// Progress window.
constexpr int kDlBar = 505, kDlTime = 502, kDlPath = 503, kDlRate = 504, kDlTimeLabel = 507, kDlRateLabel = 508;
constexpr int kDlDoneIcon = 510, kDlDoneText = 511, kDlClose = 512, kDlAnimation = 506;
constexpr DWORD kHelpTopic = 1100;
constexpr int kDlStrip = 103, kDlEndBitmap = 105;  // bitmap resources

// The text resource itself is the printf format, so it may ask for at most two strings. A text
// with a single %s ignores the second argument, and a result beyond 1023 characters is cut.
std::string Format(UINT id, const std::string& a, const std::string& b = {}) {
    char buf[1024];
    snprintf(buf, sizeof buf, NetMedia_Text(id).c_str(), a.c_str(), b.c_str());
    return buf;
}

// "scheme://host[:port]" of an http or https address, lower-cased; empty for anything else
// (the program's own pages, local files, an address with a user name).
std::string NetMediaOrigin(const std::string& address) {
    size_t start = 0;
    if (strncasecmp(address.c_str(), "https://", 8) == 0)
        start = 8;
    else if (strncasecmp(address.c_str(), "http://", 7) == 0)
        start = 7;
    else
        return {};
    std::string origin = address.substr(0, address.find_first_of("/?#", start));
    if (origin.size() <= start || origin.find('@') != std::string::npos) return {};
    // The cast to unsigned char is needed because tolower is undefined for the negative values a
    // plain char can hold.
    for (char& c : origin) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return origin;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A form value: letters, digits and "-_.~" as they are, a space as '+', the rest as %XX.
std::string FormEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, so c >> 4 stays within 0 to 15 and indexes kHex. '&' (0x26)
    // becomes "%26", and a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
    for (const unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// GetKeyState returns a negative value while a key is down. Held while a dialog opens, the two
// keys make it ignore stored choices: the recent folders in InitDialog and the close-when-done
// setting in DownloadProc.
bool ShiftCtrl() {
    return GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) < 0;
}

// One line of the queue. The row owns one reference to its record, and its index in
// NetMediaDlg::rows equals the item's index in the list view, so additions and removals must be
// made in both. The status number is also the id of the text shown for it.
struct Row {
    DownloadRecord* record;
    UINT status;  // 116 Active, 117 Pending, 118 Complete, 119 Failed
};

}  // namespace

// The state of one browser dialog, reached from its window through DWLP_USER. A media link caught
// in BeforeNavigate2 goes to Queue, which adds a row; Start opens the progress window, and that
// window runs the thread. When it closes it sends WM_NETMEDIA_DL_DONE to OnDownloadDone, which on
// success posts the Start command so that StartNextPending takes the next pending row. One
// progress window exists at a time, which makes the downloads run one after another.
struct NetMediaDlg final : IPageViewEvents {
    HWND hwnd = nullptr;
    HWND view = nullptr;
    HWND providers = nullptr;
    HIMAGELIST providerIcons = nullptr;
    HWND queue = nullptr;
    HWND pageProgress = nullptr;
    // Set from Start until the window is destroyed, not just while data arrives. A finished
    // download whose window is still open therefore holds back the next one.
    HWND progressWindow = nullptr;
    NetMediaDlgArgs* args = nullptr;
    std::vector<Row> rows;
    bool details = false;
    // TRUE until the user has picked a folder in the prompt once. It counts only while the details
    // panel, which shows the folder, is hidden.
    bool askFolder = true;
    // Also marks that the wait page is the one loading: the next DocumentComplete then shows the
    // view and requests the provider's page.
    bool browserHidden = true;
    // The offset at which the next path goes. It points at the closing null of the list, which
    // that path overwrites.
    DWORD written = 0;  // characters of the host's file buffer in use
    INT_PTR result = 0;

    void BeforeNavigate2(HWND, const char* url, const void*, DWORD, const char*, BOOL* cancel) override;
    void DocumentComplete(HWND, const char* url) override;
    void ProgressChange(HWND, LONG progress, LONG max) override {
        // Zero, a negative value, a position past the end or a maximum of zero hides the bar; only
        // a real position within the range is shown.
        if (progress > 0 && progress <= max) {
            ShowWindow(pageProgress, SW_SHOWNA);
            SendMessageA(pageProgress, PBM_SETRANGE32, 0, max);
            SendMessageA(pageProgress, PBM_SETPOS, static_cast<WPARAM>(progress), 0);
        } else {
            ShowWindow(pageProgress, SW_HIDE);
        }
    }

    // args->current must be a valid index here. The entry points refuse a negative one and
    // SelectProvider checks both ends before it changes the value.
    const NetMediaProvider& Current() const { return args->providers->providers[static_cast<size_t>(args->current)]; }
    void ShowWaitPage();
    void SelectProvider(int index);
    void Queue(const std::string& folder, const std::string& url);
    bool Start(size_t row);
    void StartNextPending();
    void SetRowStatus(size_t row, UINT status, const char* percent);
    int FindRow(const DownloadRecord* r) const;
    void OnDownloadDone(DownloadRecord* r);
    void Layout();
    void WarnExpiry();
    std::string Folder();
};

// The queue's two entry points: a clicked media link, and the start of a queued download.
void NetMediaDlg_QueueDownload(NetMediaDlg* d, const std::string& folder, const std::string& url) {
    d->Queue(folder, url);
}

bool NetMediaDlg_StartDownload(NetMediaDlg* d, size_t row) {
    return d->Start(row);
}

namespace {

// ---- progress window ----

struct DlWindow {
    // Borrowed, not counted: the row's reference keeps the record alive. DlClose must therefore
    // not use the record once the owner has been told that the download is over.
    DownloadRecord* record;
    NetMediaDlg* owner;
    // Tick count of the last text update. The initial 0 lies far enough back that the first report
    // normally passes the 500 ms test.
    ULONGLONG lastUpdate = 0;
    // Counts the reports that came before any byte arrived; its remainder by 100 moves the bar as
    // a sign of life.
    int steps = 0;
    // True from the start of the thread until WM_NETMEDIA_DL_DONE. It decides whether the Cancel
    // button aborts a download or merely closes the window of a finished one.
    bool running = false;
};

// Units step by 1024 and the value is rounded to one decimal: 1023 gives "1023 bytes", 1536 gives
// "1.5 KB". Just under a megabyte, 1048575 still falls in the KB branch and shows as "1024.0 KB".
std::string Bytes(ULONGLONG n) {
    char buf[64];
    if (n >= 1024 * 1024)
        snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
    else if (n >= 1024)
        snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
    else
        snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    return buf;
}

// Minutes and two-digit seconds with no hours, so 3725000 ms gives "62:05". Fractions of a second
// are dropped.
std::string Seconds(ULONGLONG ms) {
    char buf[64];
    const ULONGLONG s = ms / 1000;
    snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
             static_cast<unsigned long long>(s % 60));
    return buf;
}

// Shows a report of p bytes out of t. The bar follows each report, while the texts and the owner's
// percentage change at most twice a second, except that the last report (p equal to t) always gets
// through.
void DlOnProgress(HWND dlg, DlWindow* w, ULONGLONG p, ULONGLONG t) {
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG e = now - w->record->startTick;
    HWND bar = GetDlgItem(dlg, kDlBar);
    // A total of zero restarts the update interval and the step count and draws nothing; it also
    // keeps zero out of the division by t below.
    if (t == 0) {
        w->lastUpdate = now;
        w->steps = 0;
        return;
    }
    bool update = now - w->lastUpdate >= 500;
    if (p == 0) {
        SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(w->steps++ % 100), 0);
    } else if (p == t) {
        SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        SendMessageA(bar, PBM_SETPOS, 100, 0);
        update = true;
    } else {
        // Both numbers are divided by 256 because the bar takes 32-bit signed values. A total of 3
        // GB (3221225472) would not fit, but becomes 12582912.
        SendMessageA(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(t >> 8));
        SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(p >> 8), 0);
    }
    if (!update) return;
    w->lastUpdate = now;
    if (p > 0) {
        const double f = p == t ? 1.0 : static_cast<double>(p) / static_cast<double>(t);
        // The time left assumes the average speed so far. With a quarter done after 10000 ms, f is
        // 0.25 and (0.75 / 0.25) * 10000 leaves 30000 ms, shown as "0:30".
        const ULONGLONG left = static_cast<ULONGLONG>((1.0 - f) / f * static_cast<double>(e));
        char text[512];
        snprintf(text, sizeof text, NetMedia_Text(125).c_str(), Seconds(left).c_str(), Bytes(p).c_str(),
                 Bytes(t).c_str());
        SetDlgItemTextA(dlg, kDlTime, text);
        // A report in the same tick as the start has e equal to 0 and would divide by zero, so the
        // rate is left as it was.
        if (e > 0) {
            // e is in milliseconds, hence the factor 1000: 5000000 bytes in 2000 ms are 2500000
            // bytes a second, shown as "2.4 MB".
            snprintf(text, sizeof text, NetMedia_Text(124).c_str(), Bytes(p * 1000 / e).c_str());
            SetDlgItemTextA(dlg, kDlRate, text);
        }
        // The conversion cuts instead of rounding, so 99.9 percent shows as 99.
        const int percent = static_cast<int>(f * 100.0);
        snprintf(text, sizeof text, NetMedia_Text(123).c_str(), percent, w->record->fileName.c_str());
        SetWindowTextA(dlg, text);
        SendMessageA(w->owner->hwnd, WM_NETMEDIA_DL_PROGRESS, static_cast<WPARAM>(percent),
                     reinterpret_cast<LPARAM>(w->record));
    } else {
        // Before the first byte neither a rate nor a time left can be worked out (f would be 0 in
        // the division), so the field shows the elapsed time under another label and the rate is
        // blanked.
        SetDlgItemTextA(dlg, kDlTimeLabel, NetMedia_Text(121).c_str());
        SetDlgItemTextA(dlg, kDlTime, Seconds(e).c_str());
        SetDlgItemTextA(dlg, kDlRateLabel, "");
        SetDlgItemTextA(dlg, kDlRate, "");
        SendMessageA(w->owner->hwnd, WM_NETMEDIA_DL_PROGRESS, 0, reinterpret_cast<LPARAM>(w->record));
    }
}

// The common way out for a cancelled, failed or finished download. The result must be set in the
// record before the call, because both the message here and the owner's handling of the row depend
// on it.
void DlClose(HWND dlg, DlWindow* w) {
    DownloadRecord* r = w->record;
    // The handler of WM_NETMEDIA_DL_DONE clears the handle, so a finished download skips this.
    // Otherwise the thread is asked to stop and gets up to two seconds, during which the dialogs
    // do not respond.
    if (r->thread) {
        SetEvent(r->cancelEvent);
        // The record is counted: a thread that takes longer still writes to a live record.
        WaitForSingleObject(r->thread, 2000);
    }
    // An abort is the user's own wish and gets no message; other failures do.
    if (FAILED(r->result.load()) && r->result.load() != E_ABORT)
        KwMessageBox(dlg, Format(111, r->fileName).c_str(), NetMedia_Text(142).c_str(), MB_OK | MB_ICONERROR);
    // This has to come before the message to the owner: for an aborted download the owner gives up
    // the row's reference, after which r may no longer exist.
    r->progressWindow = nullptr;
    // Sent, not posted, so the row is up to date before the window goes. The owner's
    // progressWindow is still set during this call and is cleared in WM_DESTROY.
    SendMessageA(w->owner->hwnd, WM_NETMEDIA_DL_DONE, 0, reinterpret_cast<LPARAM>(r));
    DestroyWindow(dlg);
}

// Runs one download from its window. WM_INITDIALOG posts the start message, the start message
// creates the thread, progress and completion come back as messages, and each way of ending passes
// through DlClose. The DlWindow comes in as the creation parameter and is deleted in WM_DESTROY.
INT_PTR CALLBACK DownloadProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* w = reinterpret_cast<DlWindow*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            w = reinterpret_cast<DlWindow*>(lp);
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            // With Shift and Ctrl held the box starts unticked whatever is stored. The stored
            // setting changes only when the box is clicked.
            const BOOL close =
                ShiftCtrl() ? FALSE : KwGetMetricBool(w->owner->args->settings, kSetCloseWhenDone, FALSE);
            CheckDlgButton(dlg, kDlClose, close ? BST_CHECKED : BST_UNCHECKED);
            KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
            ShowWindow(GetDlgItem(dlg, kDlDoneIcon), SW_HIDE);
            ShowWindow(GetDlgItem(dlg, kDlDoneText), SW_HIDE);
            NetAnim_Start(dlg, kDlAnimation, NetMedia_Module(), kDlStrip);
            NetAnim_MakeBar(dlg, kDlBar, 7, 36, 246, 9);
            // Stored before the start message is posted, so it is in place by the time the thread
            // exists.
            w->record->progressWindow = dlg;
            // Posted so that Start can first store the window and mark the row active. If the
            // thread then cannot be created, the failure is recorded after that mark and is not
            // overwritten by it.
            PostMessageA(dlg, WM_NETMEDIA_DL_START, 0, 0);
            return TRUE;
        }
        case WM_NETMEDIA_DL_START: {
            DownloadRecord* r = w->record;
            SetDlgItemTextA(dlg, kDlPath, r->localPath.c_str());
            // A manual-reset event, initially unset: once signalled it stays so, however late the
            // thread looks at it.
            r->cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            // Taken before CreateThread because the new thread may already run before that call
            // returns.
            r->AddRef();  // the thread's
            // The base for the elapsed time, the rate and the time left in DlOnProgress.
            r->startTick = GetTickCount64();
            r->thread = r->cancelEvent ? CreateThread(nullptr, 0, Download_ThreadProc, r, 0, &r->threadId) : nullptr;
            if (!r->thread) {
                // Without a thread nobody else would give this reference back. The failing result
                // makes DlClose show the error and the owner mark the row as failed.
                r->Release();
                r->result = E_FAIL;
                r->localPath.clear();
                PostMessageA(dlg, WM_CLOSE, 0, 0);
            } else {
                w->running = true;
            }
            return TRUE;
        }
        case WM_NETMEDIA_DL_PROGRESS:
            // The message carries the bytes received in wParam and the total in lParam.
            DlOnProgress(dlg, w, wp, static_cast<ULONGLONG>(lp));
            return TRUE;
        case WM_NETMEDIA_DL_DONE: {
            DownloadRecord* r = w->record;
            NetAnim_ShowEnd(dlg, kDlAnimation, kDlDoneIcon, NetMedia_Module(), kDlEndBitmap);
            ShowWindow(GetDlgItem(dlg, kDlDoneText), SW_SHOW);
            SendDlgItemMessageA(dlg, kDlBar, PBM_SETRANGE32, 0, 1000);
            SendDlgItemMessageA(dlg, kDlBar, PBM_SETPOS, 1000, 0);
            // The thread is given up to five seconds to end, then its handle is closed. Clearing
            // the handle tells DlClose that there is nothing left to cancel.
            if (r->thread) {
                WaitForSingleObject(r->thread, 5000);
                CloseHandle(r->thread);
                r->thread = nullptr;
            }
            // From here on the Cancel button no longer turns the result into an abort, which would
            // remove the finished row from the queue.
            w->running = false;
            // Set before DlClose, which reads it to choose the message and passes the record on to
            // the owner.
            r->result = 0;
            char title[512];
            snprintf(title, sizeof title, NetMedia_Text(123).c_str(), 100, r->fileName.c_str());
            SetWindowTextA(dlg, title);
            // With the box unticked the window stays and its button gets a new text. The next
            // pending download waits until the user closes it.
            if (IsDlgButtonChecked(dlg, kDlClose) == BST_CHECKED)
                DlClose(dlg, w);
            else
                SetDlgItemTextA(dlg, IDCANCEL, NetMedia_Text(112).c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL) {
                // The abort is recorded before DlClose signals the thread and tells the owner,
                // which then removes the row. On a download that has ended, the same button leaves
                // the result alone.
                if (w->running) {
                    w->record->result = E_ABORT;
                    w->record->localPath.clear();
                }
                DlClose(dlg, w);
            } else if (LOWORD(wp) == kDlClose) {
                KwSetMetric(w->owner->args->settings, kSetCloseWhenDone,
                            IsDlgButtonChecked(dlg, kDlClose) == BST_CHECKED);
            }
            return TRUE;
        case WM_CLOSE:
            DlClose(dlg, w);
            return TRUE;
        // The window owns the DlWindow, so it is freed here whichever way the window goes.
        // Clearing DWLP_USER makes later messages find a null pointer.
        case WM_DESTROY:
            NetAnim_Release(dlg, kDlDoneIcon);
            if (w) {
                if (w->owner->progressWindow == dlg) w->owner->progressWindow = nullptr;
                delete w;
                SetWindowLongPtrA(dlg, DWLP_USER, 0);
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// ---- the browser dialog ----

std::string NetMediaDlg::Folder() {
    char buf[MAX_PATH] = "";
    GetDlgItemTextA(hwnd, kFolderCombo, buf, sizeof buf);
    return buf;
}

// The first half of loading a provider: the view is hidden and opens page 106 from this module's
// resources. Its completion makes DocumentComplete request the provider's own page, so the real
// request starts only once the view has finished the wait page.
void NetMediaDlg::ShowWaitPage() {
    char module[MAX_PATH];
    GetModuleFileNameA(NetMedia_Module(), module, sizeof module);
    ShowWindow(view, SW_HIDE);
    // Set before the navigation is sent, so DocumentComplete finds it however soon the page is
    // ready.
    browserHidden = true;
    SetWindowTextA(hwnd, Format(107, Current().name).c_str());
    const std::string url = std::string("res://") + module + "/106";
    PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
    SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
}

// Acts once after each ShowWaitPage; the completion of other pages leaves here at once.
void NetMediaDlg::DocumentComplete(HWND, const char*) {
    if (!browserHidden) return;
    ShowWindow(view, SW_SHOW);
    // Cleared before the request below. Otherwise the completion of the provider's page would send
    // the same form again, without end.
    browserHidden = false;
    char body[1024];
    // The provider's page is requested by POST with the host's identity, register value and
    // version. Only the identity is free text and needs encoding; the other values are plain
    // integers.
    snprintf(body, sizeof body, "Product=%s&register=%d&VerMajor=%d&VerMinor=%d&VerBuild=%d",
             FormEncode(args->identity).c_str(), args->registerValue, args->version[0], args->version[1],
             args->version[2]);
    PageViewNavigate n{Current().url.c_str(), body, static_cast<DWORD>(strlen(body)),
                       "Content-Type: application/x-www-form-urlencoded\r\n"};
    SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
}

// Judges an address before the view opens it: first the https rule, then media links, then the
// browser's error page. An address that matches none of them goes ahead, since cancel is only ever
// set to TRUE here.
void NetMediaDlg::BeforeNavigate2(HWND, const char* url, const void*, DWORD, const char*, BOOL* cancel) {
    const std::string given = url ? url : "";
    const std::string lower = Lower(given);
    // A provider served over https keeps its pages and downloads on https.
    if (strncasecmp(Current().url.c_str(), "https:", 6) == 0 && strncasecmp(lower.c_str(), "http:", 5) == 0) {
        *cancel = TRUE;
        KWNETLOG(KWLOG_ERR, "Refused an address that is not https on an https provider: '%s'", given.c_str());
        return;
    }
    // A media link is cancelled in the view whether or not a download comes of it. The tests below
    // decide only if it is queued.
    if (Download_IsMediaLink(lower, args->extensions)) {
        *cancel = TRUE;
        // Only the provider's own pages queue downloads: a page the provider's page led to, or
        // was redirected to, on another origin has no such right.
        char shown[INTERNET_MAX_URL_LENGTH + 1] = "";
        // The navigation has not happened yet, so the view still gives the address of the page
        // that holds the link.
        SendMessageA(view, PVM_GETURL, sizeof shown, reinterpret_cast<LPARAM>(shown));
        const std::string origin = NetMediaOrigin(shown);
        // The test for empty is needed on its own: a local page and a provider address that is not
        // http or https both give an empty origin and would otherwise compare equal.
        if (origin.empty() || origin != NetMediaOrigin(Current().url)) {
            KWNETLOG(KWLOG_ERR, "Refused a download from a page outside the provider's origin: '%s' on '%s'",
                     given.c_str(), shown);
            return;
        }
        std::string folder = Folder();
        // The prompt appears when there is no folder at all, or on the first link while the
        // details panel is hidden. With the panel open the user can see the folder, so it is used
        // as it stands.
        if (folder.empty() || (!details && askFolder)) {
            char chosen[MAX_PATH] = "";
            BROWSEINFOA bi{};
            bi.hwndOwner = hwnd;
            bi.lpszTitle = "";
            const std::string title = NetMedia_Text(108);
            bi.lpszTitle = title.c_str();
            bi.ulFlags = BIF_RETURNONLYFSDIRS;
            LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
            // Leaving the prompt drops the link and keeps askFolder set, so the next link asks
            // again.
            if (!pidl) return;
            SHGetPathFromIDListA(pidl, chosen);
            CoTaskMemFree(pidl);
            askFolder = false;
            // Compared as a prefix and without regard to case, so the folders below the forbidden
            // one are refused as well.
            if (!args->offlimits.empty() && strncasecmp(chosen, args->offlimits.c_str(), args->offlimits.size()) == 0) {
                KwMessageBox(hwnd, NetMedia_Text(141).c_str(), NetMedia_Text(142).c_str(), MB_OK | MB_ICONEXCLAMATION);
            } else if (chosen[0]) {
                folder = chosen;
                // The slash lets the file name be appended directly and makes the same folder
                // compare equal in the combo.
                if (folder.back() != '/') folder += '/';
            }
            if (folder.empty()) return;
        }
        // The folder goes to the top of the combo.
        HWND combo = GetDlgItem(hwnd, kFolderCombo);
        // An existing entry is removed before the folder goes in at the top, so it appears once
        // and the list stays in order of use. OnDestroy stores the first two entries as the recent
        // folders.
        const LRESULT at =
            SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(folder.c_str()));
        if (at != CB_ERR) SendMessageA(combo, CB_DELETESTRING, static_cast<WPARAM>(at), 0);
        SendMessageA(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        SendMessageA(combo, CB_SETCURSEL, 0, 0);
        NetMediaDlg_QueueDownload(this, folder, given);
        return;
    }
    // The browser's built-in error pages come from this library. The dialog's own page replaces
    // them, but through a posted message, so that this callback returns before the view is told to
    // stop and load something else.
    if (given.find("shdoclc.dll") != std::string::npos) {
        *cancel = TRUE;
        PostMessageA(hwnd, WM_NETMEDIA_PAGE_ERROR, 0, 0);
    }
}

// Compares addresses only and never reads the record. -1 means that its row is gone.
int NetMediaDlg::FindRow(const DownloadRecord* r) const {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].record == r) return static_cast<int>(i);
    return -1;
}

// Updates the row and the list view together: column 2 gets the status text and column 1 the
// percentage. A null percentage leaves column 1 as it is.
void NetMediaDlg::SetRowStatus(size_t row, UINT status, const char* percent) {
    rows[row].status = status;
    const std::string text = NetMedia_Text(status);
    LVITEMA item{};
    item.iSubItem = 2;
    item.pszText = const_cast<char*>(text.c_str());
    SendMessageA(queue, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    if (percent) {
        item.iSubItem = 1;
        item.pszText = const_cast<char*>(percent);
        SendMessageA(queue, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    }
}

// The URL is fetched as the page gives it (a lower-cased one may name another file or none on
// the server); the local name comes from its lower-case form.
void NetMediaDlg::Queue(const std::string& folder, const std::string& url) {
    const std::string lowerUrl = Lower(url);
    // The reference from this creation passes to the row at push_back, so each return before that
    // point has to release it.
    auto* r = new DownloadRecord();
    r->url = url;
    r->folder = folder;
    if (r->folder.empty() || r->folder.back() != '/') r->folder += '/';
    r->confirmed = details;
    r->providerName = Current().name;
    r->appId = args->appId;
    r->configMgr = args->configMgr;
    r->statsUrl = args->statsUrl;
    KwCreateDirectory(r->folder.c_str(), nullptr);
    r->fileName = Download_LocalName(lowerUrl, args->extensions);
    r->localPath = r->folder + r->fileName;
    // 259 characters plus the terminator fill MAX_PATH. A link that gives no file name, or too
    // long a path, is dropped without a message.
    if (r->fileName.empty() || r->localPath.size() > 259) {
        r->Release();
        return;
    }
    for (const Row& row : rows) {
        // Only active and pending rows block the same target; a finished or failed download may be
        // queued again. Different addresses clash too if they lead to the same local file.
        if ((row.status == 116 || row.status == 117) && row.record->localPath == r->localPath) {
            KwMessageBox(hwnd, Format(128, r->fileName).c_str(), NetMedia_Text(142).c_str(),
                         MB_OK | MB_ICONINFORMATION);
            r->Release();
            return;
        }
    }
    if (GetFileAttributesA(r->localPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (KwMessageBox(hwnd, Format(109, r->fileName, r->folder).c_str(), NetMedia_Text(142).c_str(),
                         MB_YESNO | MB_ICONQUESTION) != IDYES) {
            r->Release();
            return;
        }
        // The user's file is only replaced once the new one has arrived.
        r->confirmed = true;
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // The item goes in at the end, where push_back puts the row, which keeps list and vector
    // indices equal.
    item.iItem = static_cast<int>(rows.size());
    item.pszText = const_cast<char*>(r->localPath.c_str());
    item.lParam = reinterpret_cast<LPARAM>(r);
    const int index = static_cast<int>(SendMessageA(queue, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    rows.push_back({r, 117});
    LVITEMA check{};
    check.stateMask = LVIS_STATEIMAGEMASK;
    // The state image sits in bits 12 to 15, where 1 is an empty box and 2 a ticked one. New
    // downloads start ticked, which means their path is handed to the host when they finish.
    check.state = 2u << 12;
    SendMessageA(queue, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&check));
    // Must follow push_back, since SetRowStatus writes to rows as well as to the list.
    SetRowStatus(rows.size() - 1, 117, "0");
    // With the panel hidden there is no Start button to press, so the download begins at once if
    // none is running. With the panel open it waits for the user.
    if (!details && !progressWindow) NetMediaDlg_StartDownload(this, rows.size() - 1);
}

// Returns false when another progress window is open or this one cannot be created; the row then
// keeps its status.
bool NetMediaDlg::Start(size_t row) {
    if (progressWindow) return false;
    auto* w = new DlWindow{rows[row].record, this};
    progressWindow =
        CreateDialogParamA(NetMedia_Module(), MAKEINTRESOURCEA(202), hwnd, DownloadProc, reinterpret_cast<LPARAM>(w));
    if (!progressWindow) {
        delete w;
        return false;
    }
    ShowWindow(progressWindow, SW_SHOW);
    SetRowStatus(row, 116, "0");
    return true;
}

void NetMediaDlg::StartNextPending() {
    if (progressWindow) return;
    // The queue is served from the top, and only pending rows are taken: a failed one is not tried
    // again.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].status == 117) {
            NetMediaDlg_StartDownload(this, i);
            return;
        }
}

// Settles a row once its progress window closes: an aborted one disappears, a failed one stays
// marked, a finished one may go to the host. Only success starts the next download; after an abort
// or a failure the others wait for the Start button.
void NetMediaDlg::OnDownloadDone(DownloadRecord* r) {
    const int row = FindRow(r);
    if (row < 0) return;
    if (r->result.load() == E_ABORT) {
        SendMessageA(queue, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        rows.erase(rows.begin() + row);
        r->Release();
        return;
    }
    // An empty path counts as a failure as well. The row stays in the list and keeps its record.
    if (FAILED(r->result.load()) || r->localPath.empty()) {
        SetRowStatus(static_cast<size_t>(row), 119, "-");
        return;
    }
    SetRowStatus(static_cast<size_t>(row), 118, "100");
    // This must be posted: the closing progress window is still registered at this point, so
    // StartNextPending would return without doing anything if called directly.
    PostMessageA(hwnd, WM_COMMAND, kStart, 0);
    const UINT state =
        static_cast<UINT>(SendMessageA(queue, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    // Only rows that are still ticked are reported, and only if the host supplied a buffer and its
    // size.
    if (args->fileBuffer && args->fileBufferSize && (state >> 12) == 2) {
        const int need = MultiByteToWideChar(CP_UTF8, 0, r->localPath.c_str(), -1, nullptr, 0);  // with terminator
        // The host gets a list of null-terminated paths closed by one more null. A path of 10
        // characters has need 11 and so requires 12 free places. If it does not fit, the dialog
        // asks to close instead of writing part of a path.
        if (static_cast<int>(*args->fileBufferSize) < need + 1) {
            PostMessageA(hwnd, WM_COMMAND, kClose, 0);
            return;
        }
        MultiByteToWideChar(CP_UTF8, 0, r->localPath.c_str(), -1, args->fileBuffer + written, need);
        // After the 10-character path, written is 11 and the closing null stands at index 11,
        // where the next path will begin. The host's size is reduced in place and so holds what is
        // left, not the original size.
        written += static_cast<DWORD>(need);
        args->fileBuffer[written] = 0;
        *args->fileBufferSize -= static_cast<DWORD>(need);
    }
}

void NetMediaDlg::Layout() {
    RECT rc;
    GetClientRect(hwnd, &rc);
    RECT close;
    GetWindowRect(GetDlgItem(hwnd, kClose), &close);
    // The other buttons are given the size of the Close button, which comes from the template.
    const int bh = close.bottom - close.top, bw = close.right - close.left;
    const int panel = details ? 150 : 0;
    // A single provider leaves nothing to choose, so the column is hidden and the page takes its
    // width.
    const bool column = args->providers->providers.size() >= 2;
    ShowWindow(providers, column ? SW_SHOW : SW_HIDE);
    const int colWidth = column ? 110 : 0;
    const int left = column ? 4 + colWidth + 4 : 4;
    // The lower edge of the page view; everything below is placed from it. With a client height of
    // 600, a button height of 25 and the panel open it is 600 - 25 - 12 - 150 = 413, with the
    // panel closed 563. In the open case the panel starts at 448 and the queue runs from 508 to
    // 596.
    const int bottom = rc.bottom - bh - 12 - panel;
    MoveWindow(providers, 4, 4, colWidth, bottom - 4, TRUE);
    MoveWindow(view, left, 4, rc.right - 4 - left, bottom - 4, TRUE);
    MoveWindow(GetDlgItem(hwnd, kClose), rc.right - 4 - bw, bottom + 4, bw, bh, TRUE);
    MoveWindow(GetDlgItem(hwnd, kDetails), rc.right - 8 - 2 * bw, bottom + 4, bw, bh, TRUE);
    MoveWindow(pageProgress, left, bottom + 6, rc.right - 12 - 2 * bw - left, bh - 4, TRUE);
    const int top = bottom + bh + 10;
    const int ids[] = {608, 609, 603, kFolderCombo, kBrowse, 601, kQueue, kStart, kRemove, kRemoveAll};
    for (int id : ids) ShowWindow(GetDlgItem(hwnd, id), details ? SW_SHOW : SW_HIDE);
    if (details) {
        MoveWindow(GetDlgItem(hwnd, 608), 4, top, 120, 16, TRUE);
        MoveWindow(GetDlgItem(hwnd, 609), 128, top + 8, rc.right - 132, 2, TRUE);
        MoveWindow(GetDlgItem(hwnd, 603), 4, top + 22, 120, 16, TRUE);
        MoveWindow(GetDlgItem(hwnd, kFolderCombo), 128, top + 20, rc.right - 136 - bw - 8, 200, TRUE);
        MoveWindow(GetDlgItem(hwnd, kBrowse), rc.right - 4 - bw, top + 20, bw, bh, TRUE);
        MoveWindow(GetDlgItem(hwnd, 601), 4, top + 44, 200, 16, TRUE);
        MoveWindow(queue, 4, top + 60, rc.right - 16 - bw, rc.bottom - top - 64, TRUE);
        MoveWindow(GetDlgItem(hwnd, kStart), rc.right - 4 - bw, top + 60, bw, bh, TRUE);
        MoveWindow(GetDlgItem(hwnd, kRemove), rc.right - 4 - bw, top + 64 + bh, bw, bh, TRUE);
        MoveWindow(GetDlgItem(hwnd, kRemoveAll), rc.right - 4 - bw, top + 68 + 2 * bh, bw, bh, TRUE);
        LVCOLUMNA col{};
        col.mask = LVCF_WIDTH;
        RECT q;
        GetClientRect(queue, &q);
        // The path column takes what the other two leave: 40 and 90 pixels as set in InitDialog,
        // plus 4 spare.
        col.cx = q.right - 134;
        SendMessageA(queue, LVM_SETCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void NetMediaDlg::WarnExpiry() {
    const NetMediaProvider& p = Current();
    char date[64];
    const time_t t = static_cast<time_t>(p.expiration);
    struct tm tmv {};
    // If the time cannot be converted or formatted, a fixed text takes the place of the date.
    std::string when =
        localtime_r(&t, &tmv) && strftime(date, sizeof date, "%x", &tmv) ? std::string(date) : NetMedia_Text(129);
    KwMessageBox(hwnd, Format(134, p.name, when).c_str(), NetMedia_Text(142).c_str(), MB_OK | MB_ICONINFORMATION);
}

void NetMediaDlg::SelectProvider(int index) {
    // The selection InitDialog makes in the list names the current provider and ends here, so it
    // does not load the page a second time. Out-of-range indices are refused before Current()
    // could use them.
    if (index < 0 || index >= static_cast<int>(args->providers->providers.size()) || index == args->current) return;
    // Changed first, because Current() in the lines below and in ShowWaitPage reads it.
    args->current = index;
    if (Provider_InWarningPeriod(Current(), time(nullptr))) WarnExpiry();
    ProviderList_SetDefault(args->settings, Current());
    ShowWaitPage();
}

namespace {

// A provider's icon from its folder: an .ico file as a 48 x 48 icon, a .bmp file as a bitmap
// whose magenta shows through; anything else (or a file that cannot be read) gives no image.
int AddProviderIcon(HIMAGELIST list, const std::string& path) {
    // The lower-case copy serves only to recognise the file type; the file is opened under its
    // path as given.
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int index = -1;
    if (lower.find(".ico") != std::string::npos) {
        HICON icon = static_cast<HICON>(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 48, 48, LR_LOADFROMFILE));
        if (icon) {
            index = ImageList_AddIcon(list, icon);
            // The image list keeps its own copy, so the icon, like the bitmap below, is freed
            // whether or not it was added.
            DestroyIcon(icon);
        }
    } else if (lower.find(".bmp") != std::string::npos) {
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 48, 48, LR_LOADFROMFILE));
        if (bitmap) {
            index = ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
            DeleteObject(bitmap);
        }
    }
    return index < 0 ? I_IMAGENONE : index;
}

// Creates the child windows, fills them from the arguments and the stored settings, and finally
// loads the first page. The children start at a nominal size, since Layout places them at the end.
void InitDialog(NetMediaDlg* d) {
    HWND dlg = d->hwnd;
    NetMediaDlgArgs* a = d->args;
    if (a->icon) SendMessageA(dlg, WM_SETICON, 0, reinterpret_cast<LPARAM>(a->icon));
    PageView_Register();
    d->view = CreateWindowExA(WS_EX_CLIENTEDGE, WC_PAGEVIEWA, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100,
                              100, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBrowser)), nullptr, nullptr);
    // The cast to the interface comes first so that the view receives the address of that base
    // part. OnDestroy takes the pointer back before the object goes.
    SendMessageA(d->view, PVM_SETEVENTS, 0, reinterpret_cast<LPARAM>(static_cast<IPageViewEvents*>(d)));
    d->providers = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "Providers",
                                   WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, 100, 100,
                                   dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProviders)), nullptr, nullptr);
    d->providerIcons =
        ImageList_Create(48, 48, ILC_COLOR32 | ILC_MASK, static_cast<int>(a->providers->providers.size()), 1);
    SendMessageA(d->providers, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(d->providerIcons));
    // Items are added in provider order, because SelectProvider uses the list index directly as
    // the provider index.
    for (size_t i = 0; i < a->providers->providers.size(); ++i) {
        const NetMediaProvider& p = a->providers->providers[i];
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<char*>(p.name.c_str());
        item.iImage = AddProviderIcon(d->providerIcons, p.iconPath);
        SendMessageA(d->providers, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    LVITEMA sel{};
    sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    sel.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(d->providers, LVM_SETITEMSTATE, static_cast<WPARAM>(a->current), reinterpret_cast<LPARAM>(&sel));
    d->pageProgress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 100, 10, dlg,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPageProgress)), nullptr, nullptr);
    d->queue = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA,
                               "Current Downloads:", WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 100,
                               100, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kQueue)), nullptr, nullptr);
    SendMessageA(d->queue, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE);
    const struct {
        UINT text;
        int width;
        int format;
    } columns[] = {{114, 300, LVCFMT_LEFT}, {115, 40, LVCFMT_RIGHT}, {113, 90, LVCFMT_CENTER}};
    for (int i = 0; i < 3; ++i) {
        const std::string text = NetMedia_Text(columns[i].text);
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = columns[i].format;
        col.cx = columns[i].width;
        col.pszText = const_cast<char*>(text.c_str());
        SendMessageA(d->queue, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
    // Folders: the recent ones, then the default one first.
    HWND combo = GetDlgItem(dlg, kFolderCombo);
    if (!ShiftCtrl()) {
        for (LONG id : {kSetRecentFolder1, kSetRecentFolder2}) {
            char folder[MAX_PATH];
            // Missing or empty entries are skipped, and so is a folder that is already in the
            // list.
            if (KwGetMetricStringEx(a->settings, id, folder, sizeof folder, nullptr, FALSE) > 0 &&
                SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(folder)) ==
                    CB_ERR)
                SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folder));
        }
    }
    if (!a->defaultFolder.empty()) {
        std::string f = a->defaultFolder;
        if (f.back() != '/') f += '/';
        const LRESULT at =
            SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(f.c_str()));
        // Any existing entry is removed first, so the default folder ends up at the top without
        // appearing twice.
        if (at != CB_ERR) SendMessageA(combo, CB_DELETESTRING, static_cast<WPARAM>(at), 0);
        SendMessageA(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
    }
    if (SendMessageA(combo, CB_GETCOUNT, 0, 0) == 0) {
        char cwd[MAX_PATH] = "";
        // The size passed leaves one place free for the slash appended afterwards.
        if (getcwd(cwd, sizeof cwd - 1)) strcat(cwd, "/");
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(cwd));
    }
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    d->askFolder = (a->flags & KWNETMEDIA_NO_FOLDER_PROMPT) == 0;
    const bool hideButton = (a->flags & KWNETMEDIA_HIDE_DETAILS) != 0;
    // When the host hides the button the panel stays closed whatever is stored, because the user
    // would have no way to close it.
    d->details = !hideButton && KwGetMetricBool(a->settings, kSetDetailsShown, FALSE);
    ShowWindow(GetDlgItem(dlg, kDetails), hideButton ? SW_HIDE : SW_SHOW);
    SetDlgItemTextA(dlg, kDetails, NetMedia_Text(d->details ? 127 : 126).c_str());
    // Size: 3/4 of the screen's width, or the stored placement.
    WINDOWPLACEMENT wp{};
    // A stored placement is used only if it has exactly the size of the structure.
    // SetWindowPlacement also requires the length field, so it is set again.
    if (KwGetMetricBinary(a->settings, kSetPlacement, &wp, sizeof wp) == sizeof wp) {
        wp.length = sizeof wp;
        SetWindowPlacement(dlg, &wp);
    } else {
        RECT parent{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        // Without a stored placement the dialog is 900 x 600 and centred: on a 1920 x 1080 screen
        // its corner is at 510, 240.
        const int w = 900, h = 600;
        MoveWindow(dlg, (parent.right - w) / 2, (parent.bottom - h) / 2, w, h, FALSE);
    }
    // Delayed by a timer because a message box opened here would hold up the initialisation before
    // the dialog is on screen.
    if (Provider_InWarningPeriod(d->Current(), time(nullptr))) SetTimer(dlg, kWarnTimer, 500, nullptr);
    d->Layout();
    d->ShowWaitPage();
}

// Runs on WM_DESTROY, when the child windows still exist, so the combo and the page view can still
// be used.
void OnDestroy(NetMediaDlg* d) {
    if (d->providerIcons) {
        // The list lets go of the images before they are destroyed.
        SendMessageA(d->providers, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
        ImageList_Destroy(d->providerIcons);
        d->providerIcons = nullptr;
    }
    // Gives up the rows' references; a thread that is still running holds one of its own.
    for (const Row& row : d->rows) row.record->Release();
    d->rows.clear();
    HWND combo = GetDlgItem(d->hwnd, kFolderCombo);
    // The first two entries are the last used ones, as BeforeNavigate2 moves each chosen folder to
    // the top.
    for (int i = 0; i < 2; ++i) {
        char folder[MAX_PATH] = "";
        if (SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(folder)) != CB_ERR)
            KwSetMetricString(d->args->settings, i == 0 ? kSetRecentFolder1 : kSetRecentFolder2, folder);
    }
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (GetWindowPlacement(d->hwnd, &wp)) KwSetMetricBinary(d->args->settings, kSetPlacement, &wp, sizeof wp);
    // The view outlives this call by a little and must not call into an object that is about to
    // go.
    SendMessageA(d->view, PVM_SETEVENTS, 0, 0);
}

// Asks only when a progress window is open or a row is active or pending, with No as the default
// button. Returns false if the user wants to stay.
bool AskClose(NetMediaDlg* d) {
    bool busy = d->progressWindow != nullptr;
    for (const Row& r : d->rows) busy = busy || r.status == 116 || r.status == 117;
    if (busy && KwMessageBox(d->hwnd, NetMedia_Text(110).c_str(), NetMedia_Text(142).c_str(),
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    if (d->progressWindow) {
        // The running download is stopped and its record let go by the window.
        SendMessageA(d->progressWindow, WM_COMMAND, IDCANCEL, 0);
    }
    return true;
}

INT_PTR CALLBACK BrowserProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* d = reinterpret_cast<NetMediaDlg*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            d = reinterpret_cast<NetMediaDlg*>(lp);
            d->hwnd = dlg;
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            InitDialog(d);
            return TRUE;
        case WM_SIZE:
            // Size messages can arrive before the object is attached or the page view exists;
            // Layout is then left to InitDialog.
            if (d && d->view) d->Layout();
            return TRUE;
        case WM_TIMER:
            if (wp == kWarnTimer) {
                // Stopped before the warning opens: the message box handles messages itself, and
                // the timer would bring up another one every half second.
                KillTimer(dlg, kWarnTimer);
                d->WarnExpiry();
            }
            return TRUE;
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lp);
            if (d && h->idFrom == kProviders && h->code == LVN_ITEMCHANGED) {
                auto* n = reinterpret_cast<NMLISTVIEW*>(lp);
                // The notification also comes for changes of focus and for the item that loses the
                // selection. Only the step from unselected to selected loads a provider.
                if ((n->uNewState & LVIS_SELECTED) && !(n->uOldState & LVIS_SELECTED)) d->SelectProvider(n->iItem);
            }
            return TRUE;
        }
        case WM_NETMEDIA_DL_PROGRESS: {
            const int row = d ? d->FindRow(reinterpret_cast<DownloadRecord*>(lp)) : -1;
            if (row >= 0) {
                char text[16];
                snprintf(text, sizeof text, "%d", static_cast<int>(wp));
                LVITEMA item{};
                item.iSubItem = 1;
                item.pszText = text;
                SendMessageA(d->queue, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            }
            return TRUE;
        }
        case WM_NETMEDIA_DL_DONE:
            if (d) d->OnDownloadDone(reinterpret_cast<DownloadRecord*>(lp));
            return TRUE;
        case WM_HELP: {
            // The dialog's own topic for the page and the dialog; the others' pop-up help.
            const auto* info = reinterpret_cast<const HELPINFO*>(lp);
            const int control = info ? info->iCtrlId : 0;
            if (control == 0 || control == -1 || control == kBrowser || control == kProviders)
                KwHelp_ContextHelp(KWHELP_HTMLHELP, dlg, kHelpTopic, KW_HH_HELP_CONTEXT, nullptr);
            else
                KwHelp_ContextPopupHelp(KWHELP_HTMLHELP, dlg, kHelpTopic, control, nullptr, nullptr);
            return TRUE;
        }
        case WM_NETMEDIA_PAGE_ERROR: {
            // The failed load is stopped first, then page 610 from this module's resources is
            // shown in its place.
            SendMessageA(d->view, PVM_STOP, 0, 0);
            char module[MAX_PATH];
            GetModuleFileNameA(NetMedia_Module(), module, sizeof module);
            const std::string url = std::string("res://") + module + "/610";
            PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
            SendMessageA(d->view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case kStart:
                    d->StartNextPending();
                    return TRUE;
                case kDetails:
                    d->details = !d->details;
                    KwSetMetric(d->args->settings, kSetDetailsShown, d->details);
                    SetDlgItemTextA(dlg, kDetails, NetMedia_Text(d->details ? 127 : 126).c_str());
                    d->Layout();
                    return TRUE;
                case kRemove:
                case kRemoveAll:
                    // Runs from the last row to the first, so removing one does not shift the rows
                    // still to be visited.
                    for (int i = static_cast<int>(d->rows.size()) - 1; i >= 0; --i) {
                        const bool selected =
                            LOWORD(wp) == kRemoveAll ||
                            (SendMessageA(d->queue, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) &
                             LVIS_SELECTED);
                        if (!selected) continue;
                        // The row below takes the selection and the focus before this one goes.
                        if (LOWORD(wp) == kRemove && i + 1 < static_cast<int>(d->rows.size())) {
                            LVITEMA below{};
                            below.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                            below.state = LVIS_SELECTED | LVIS_FOCUSED;
                            SendMessageA(d->queue, LVM_SETITEMSTATE, static_cast<WPARAM>(i + 1),
                                         reinterpret_cast<LPARAM>(&below));
                        }
                        if (d->rows[static_cast<size_t>(i)].status == 116 && d->progressWindow) {
                            // The active row is not erased here. Cancelling runs OnDownloadDone
                            // within this call, and that removes the item and the row and releases
                            // the record; doing it here too would hit the wrong row.
                            SendMessageA(d->progressWindow, WM_COMMAND, IDCANCEL, 0);
                        } else {
                            // A row that is not running has no window to tidy up after it, so its
                            // reference, its entry and its list item are removed together.
                            d->rows[static_cast<size_t>(i)].record->Release();
                            d->rows.erase(d->rows.begin() + i);
                            SendMessageA(d->queue, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
                        }
                    }
                    return TRUE;
                case kClose:
                case IDCANCEL:
                    if (AskClose(d)) {
                        d->result = d->args->okResult && *d->args->okResult == 0 ? 0 : 0;
                        EndDialog(dlg, 0);
                    }
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DESTROY:
            if (d) OnDestroy(d);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// Opens the same dialog without a modal loop. The object lives on the heap, because the function
// returns while the window is still open, and NetMediaDlg_DestroyForTest frees it.
HWND NetMediaDlg_CreateForTest(HWND parent, NetMediaDlgArgs* args) {
    if (!args || !args->providers || args->current < 0) return nullptr;
    auto* d = new NetMediaDlg();
    d->args = args;
    HWND w =
        CreateDialogParamA(NetMedia_Module(), MAKEINTRESOURCEA(201), parent, BrowserProc, reinterpret_cast<LPARAM>(d));
    if (!w) delete d;
    return w;
}

NetMediaDlgState NetMediaDlg_GetState(HWND dlg) {
    NetMediaDlgState s;
    auto* d = reinterpret_cast<NetMediaDlg*>(GetWindowLongPtrA(dlg, DWLP_USER));
    // Without an attached object the state is returned as it is by default.
    if (!d) return s;
    s.view = d->view;
    s.queue = d->queue;
    s.progressWindow = d->progressWindow;
    for (const Row& r : d->rows) s.rows.push_back({r.record->localPath, r.status});
    return s;
}

void NetMediaDlg_DestroyForTest(HWND dlg) {
    auto* d = reinterpret_cast<NetMediaDlg*>(GetWindowLongPtrA(dlg, DWLP_USER));
    // The progress window goes first, since its WM_DESTROY still writes to the owner. Destroying
    // it directly bypasses DlClose, so no message appears and no row changes.
    if (d && d->progressWindow) DestroyWindow(d->progressWindow);
    // The object must outlive this call, because OnDestroy works on it; it is deleted only
    // afterwards.
    DestroyWindow(dlg);
    delete d;
}

INT_PTR NetMediaDlg_Run(HWND parent, NetMediaDlgArgs* args) {
    if (!args || !args->providers || args->current < 0) return -1;
    // The object can live on the stack because DialogBoxParamA returns only after the dialog is
    // gone.
    NetMediaDlg d;
    d.args = args;
    const INT_PTR r =
        DialogBoxParamA(NetMedia_Module(), MAKEINTRESOURCEA(201), parent, BrowserProc, reinterpret_cast<LPARAM>(&d));
    // Any negative result becomes -1. The host's okResult is read after the dialog has closed, so
    // a value written to it meanwhile is the one that counts.
    return r < 0 ? -1 : (args->okResult && *args->okResult == 0 ? 0 : r);
}
