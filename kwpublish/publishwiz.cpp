// The publish wizard: the provider's publish pages in the page view, the metadata XML posted
// to the first one, the take-over of the form post that carries the file, the upload with its
// progress window, and the page the server answers with.
#include <libxml/tree.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/winutil.h"
#include "kwpublish/formdata.h"
#include "kwpublish/publish.h"
#include "kwpublish/pubstats.h"
#include "kwpublish/uploaddlg.h"
#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/xmlbuild.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/pageview.h"
#include "platform/text.h"

namespace {

// Id of the one-shot timer that Start sets when the provider is in its warning period; its first
// tick stops it and shows the expiry notice.
constexpr UINT_PTR kExpiryTimer = 4234;

// Converts in two passes: the first call measures, the second fills. Because the source length is
// given as -1, the measured size includes the terminating zero, so the result is cut back to
// strlen afterwards. A failed conversion leaves an empty string.
std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Accepts both slash styles, so "dir/sub\a.wav" gives "a.wav". A path without a separator comes
// back whole, and one that ends in a separator gives "".
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Searches only the base name, so a dot in a folder name does not count: "a.b/song" gives "",
// while "x.tar.gz" gives ".gz". The dot is part of the result.
std::string Extension(const std::string& path) {
    const std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

// Builds one root element with six children in a fixed order. A child whose text is empty is still
// written, just without a text node. If a step fails the result is "", which Navigate then sends
// as a request without a body.
std::string PublishWizard_MetadataXml(const std::string& file, const std::string& identity,
                                      const std::u16string& metadata) {
    // Items: key U+00A7 value U+00C4.
    auto value = [&](const char16_t* key) {
        const std::u16string k = key;
        // Cuts the list at each U+00C4 and returns the value of the first item whose key is
        // exactly the one asked for. With "title" U+00A7 "Demo" U+00C4, asking for "title" gives
        // "Demo" and asking for "artist" gives "".
        for (size_t at = 0; at < metadata.size();) {
            size_t end = metadata.find(u'\u00C4', at);
            if (end == std::u16string::npos) end = metadata.size();
            const std::u16string item = metadata.substr(at, end - at);
            // For a last item without an end mark, end is the size of the text, so this steps past
            // it and the loop stops.
            at = end + 1;
            const size_t mark = item.find(u'\u00A7');
            // The part before the mark must equal the whole key, so "titles" does not match
            // "title". A piece without U+00A7, such as a closing "\r\n", is skipped.
            if (mark != std::u16string::npos && item.compare(0, mark, k) == 0) return Utf8(item.substr(mark + 1));
        }
        return std::string();
    };
    xmlDocPtr doc = nullptr;
    if (FAILED(Xml_CreateDocument(&doc))) return {};
    xmlNodePtr root = nullptr, child = nullptr;
    // The document itself is passed as the parent node, which makes "metadata" the root element.
    HRESULT hr = Xml_AppendElement(doc, reinterpret_cast<xmlNodePtr>(doc), "metadata", &root);
    // Both steps depend on the shared hr, so after the first failure the remaining calls do
    // nothing and the dump below is skipped.
    auto add = [&](const char* name, const std::string& text) {
        if (SUCCEEDED(hr)) hr = Xml_AppendElement(doc, root, name, &child);
        if (SUCCEEDED(hr) && !text.empty()) hr = Xml_AppendText(doc, child, text.c_str(), nullptr);
    };
    add("filename", BaseName(file));
    add("application", identity.substr(0, 99));
    add("title", value(u"title"));
    add("artist", value(u"artist"));
    add("engineer", value(u"engineer"));
    add("copyright", value(u"copyright"));
    std::string out;
    if (SUCCEEDED(hr)) {
        xmlChar* text = nullptr;
        int length = 0;
        xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
        if (text) out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    return out;
}

namespace {

// State of one wizard window. It is the event sink of the page view and the callback of the
// upload's progress window, and WizardProc reaches it through the dialog's user data. It must
// outlive the window, because the view holds a pointer to it until WM_DESTROY.
struct PublishWizard final : IPageViewEvents, UploadDlgCallback {
    HWND hwnd = nullptr;
    HWND view = nullptr;
    HWND progress = nullptr;
    HWND grip = nullptr;
    // Borrowed from the caller and read until WM_DESTROY, so it has to stay valid as long as the
    // window exists.
    PublishWizardArgs* args = nullptr;
    // Set only for a wizard allocated on the heap, which WM_DESTROY then deletes. The modal run
    // keeps its wizard on the stack and leaves this false.
    bool deleteOnDestroy = false;
    // The taken-over post.
    bool takenOver = false;
    // Chooses the page that WM_PUBLISH_ERRORPAGE shows. ClearPost leaves it alone, so it survives
    // until that posted message arrives, and the handler resets it.
    bool tooBig = false;
    // Copies of the cancelled form post. The upload starts from a posted message, after
    // BeforeNavigate2 has returned, so the pointers given to the event cannot be kept.
    std::string postUrl, postHeaders, postBody;
    // Non-null only while Upload runs. That makes it both the guard against a second upload and
    // the sign for OnUploadMessage that progress messages still matter.
    CKwInet* session = nullptr;
    UploadDlg upload;
    // Makes sure the result is fetched once per upload, either by OnUploadMessage when the
    // completion message arrives or by Upload after the wait.
    bool resultTaken = false;
    HRESULT uploadResult = E_FAIL;
    // Filled in by GetResult and released at the end of Upload.
    CKwHttpResponse* response = nullptr;

    void BeforeNavigate2(HWND, const char* url, const void* post, DWORD postSize, const char* headers,
                         BOOL* cancel) override;
    void DocumentComplete(HWND, const char*) override {}
    void ProgressChange(HWND, LONG value, LONG max) override {
        // Values that make no sensible fraction, such as 0 of 100 or 120 of 100, hide the bar
        // instead of drawing it.
        if (value <= 0 || max <= 0 || value > max) {
            ShowWindow(progress, SW_HIDE);
            return;
        }
        // The range goes first because the progress control clamps a position to the range it has
        // at that moment.
        SendMessageA(progress, PBM_SETRANGE32, 0, max);
        SendMessageA(progress, PBM_SETPOS, static_cast<WPARAM>(value), 0);
        ShowWindow(progress, SW_SHOWNA);
    }
    void OK(HWND window) override { EndDialog(window, IDOK); }
    void Cancel(HWND window) override {
        // Only asks the request to stop. The session stays alive until Upload, which resumes once
        // the progress window has ended, has waited for the worker and released it.
        if (session) session->CancelRequest();
        EndDialog(window, IDCANCEL);
    }

    // The structure holds only pointers into the caller's strings, so it must be sent rather than
    // posted: they are valid just for the length of the call. An empty post is passed as a null
    // pointer.
    void Navigate(const std::string& url, const std::string& post, const char* headers) {
        PageViewNavigate n{url.c_str(), post.empty() ? nullptr : post.data(), static_cast<DWORD>(post.size()),
                           headers};
        SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
    }
    void Layout();
    void Start();
    void Upload();
    void OnUploadMessage(bool complete);
    void ClearPost() {
        takenOver = false;
        postUrl.clear();
        postHeaders.clear();
        postBody.clear();
    }
    // Gives 0 when the file cannot be examined, so the disk space check does not reject such a
    // file.
    ULONGLONG FileSize() const {
        struct stat st {};
        return stat(args->file.c_str(), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
    }
};

// Places the three children from the client size and the scroll bar metrics. With a 600 by 400
// client area and 17 pixel scroll bars, the grip sits at 583,383, the view is 379 high, and the
// progress bar starts at y 381, 200 wide and 15 high.
void PublishWizard::Layout() {
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int gw = GetSystemMetrics(SM_CXVSCROLL), gh = GetSystemMetrics(SM_CYHSCROLL);
    MoveWindow(grip, rc.right - gw, rc.bottom - gh, gw, gh, TRUE);
    const int browserHeight = rc.bottom - gh - 4;
    MoveWindow(view, 0, 0, rc.right, browserHeight, TRUE);
    MoveWindow(progress, 0, browserHeight + 2, rc.right / 3, gh - 2, TRUE);
}

// Runs from WM_INITDIALOG. The children are created before the window is placed, because placing
// it can send WM_SIZE, whose handler lays them out.
void PublishWizard::Start() {
    if (args->icon) SendMessageA(hwnd, WM_SETICON, 0, reinterpret_cast<LPARAM>(args->icon));
    PageView_Register();
    view = CreateWindowExA(WS_EX_CLIENTEDGE, WC_PAGEVIEWA, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100,
                           hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubBrowser)), nullptr, nullptr);
    grip = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubGrip)), nullptr, nullptr);
    progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 100, 10, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubProgress)), nullptr, nullptr);
    // The sink is attached before the first navigation, so BeforeNavigate2 can already judge that
    // one.
    SendMessageA(view, PVM_SETEVENTS, 0, reinterpret_cast<LPARAM>(static_cast<IPageViewEvents*>(this)));
    if (args->openDialog) *args->openDialog = hwnd;
    WINDOWPLACEMENT wp{};
    // A stored placement is used only when its size matches exactly; a missing or differently
    // sized one centres the window on its parent instead.
    if (KwGetMetricBinary(args->settings, kPubSetWizardPlacement, &wp, sizeof wp) == sizeof wp) {
        wp.length = sizeof wp;
        SetWindowPlacement(hwnd, &wp);
    } else {
        POINT none{0, 0};
        KwWndCenter(hwnd, GetParent(hwnd), none, 0x8001);
    }
    Layout();
    const std::string xml = PublishWizard_MetadataXml(args->file, args->identity, args->metadata);
    Navigate(args->provider->publishUrl, xml, "Content-Type: text/xml\r\n");
    if (PublishProvider_InWarningPeriod(*args->provider, time(nullptr))) SetTimer(hwnd, kExpiryTimer, 500, nullptr);
}

// Decides each navigation in order: external object links, then the form post that carries the
// file, then the browser's own error page, and last the provider's address rule. Follow-up work is
// posted to the dialog rather than done here, so the view can leave its event before it is stopped
// or sent elsewhere.
void PublishWizard::BeforeNavigate2(HWND, const char* url, const void* post, DWORD postSize, const char* headers,
                                    BOOL* cancel) {
    const std::string address = url ? url : "";
    if (PublishPages_ExternalLink(view, url, args->provider, args->external)) {
        *cancel = TRUE;
        return;
    }
    // With a post already taken over, further form posts are not examined, so the stored one is
    // not overwritten while it waits or uploads.
    if (!takenOver && headers && post && postSize) {
        KWNETLOG(KWLOG_INFO, "BeforeNavigate2 sniffing post data to check for take over element.");
        FormDataReader form(post, postSize);
        const BYTE* value = nullptr;
        size_t length = 0;
        if (form.FindField("PublishWizardTakeOverFormPost", nullptr, nullptr, &value, &length) == S_OK) {
            KWNETLOG(KWLOG_INFO, "BeforeNavigate2 found the PublishWizardTakeOverFormPost element.");
            // Needs "Yes" followed by at least one more byte; a value of exactly three bytes
            // leaves the post to the page view.
            if (length > 3 && memcmp(value, "Yes", 3) == 0) {
                *cancel = TRUE;
                // The user's file goes only to the provider's own pages, over https.
                if (!PublishProvider_OwnsAddress(*args->provider, address)) {
                    KWNETLOG(KWLOG_ERR, "The form that carries the file posts to '%s', not to the provider",
                             address.c_str());
                    PostMessageA(hwnd, WM_PUBLISH_ERRORPAGE, 0, 0);
                    return;
                }
                KWNETLOG(KWLOG_INFO, "BeforeNavigate2 is taking over the post.");
                takenOver = true;
                const BYTE* space = nullptr;
                size_t spaceLength = 0;
                if (form.FindField("PublishWizardAvailableDiskSpaceInBytes", nullptr, nullptr, &space,
                                   &spaceLength) == S_OK &&
                    spaceLength <= 99) {
                    const std::string text(reinterpret_cast<const char*>(space), spaceLength);
                    // Text that is not a number reads as 0, so a file of any size above 0 then
                    // counts as too big. With "5000000", a file of 5000000 bytes passes and one of
                    // 5000001 does not.
                    const unsigned long long room = strtoull(text.c_str(), nullptr, 10);
                    if (FileSize() > room) {
                        tooBig = true;
                        // Resets takenOver, so the user can submit the form again after seeing the
                        // page about the size.
                        ClearPost();
                        PostMessageA(hwnd, WM_PUBLISH_ERRORPAGE, 0, 0);
                        return;
                    }
                }
                postUrl = address;
                postHeaders = headers;
                postBody.assign(static_cast<const char*>(post), postSize);
                // If the message cannot be queued, Upload will never run for this post, so the
                // stored copy is dropped and a later form can be taken over.
                if (!PostMessageA(hwnd, WM_PUBLISH_UPLOAD, 0, 0)) ClearPost();
            }
        }
    }
    // This library holds the browser's built-in error pages, so going there means a page failed to
    // load. The wizard shows its own error page instead.
    if (address.find("shdoclc.dll") != std::string::npos) {
        *cancel = TRUE;
        PostMessageA(hwnd, WM_PUBLISH_ERRORPAGE, 0, 0);
        return;
    }
    if (!*cancel && !PublishPages_MayNavigate(url, args->provider)) *cancel = TRUE;
}

// Handles the session's progress and completion messages, which reach the dialog while Upload is
// inside UploadDlg_Run. A message still queued after the upload has ended finds no session and is
// ignored.
void PublishWizard::OnUploadMessage(bool complete) {
    if (!session) return;
    ULONGLONG sent = 0, expected = 0;
    session->GetProgress(&sent, &expected);
    UploadDlg_Update(&upload, sent, expected);
    if (!complete || resultTaken) return;
    resultTaken = true;
    session->GetResult(&uploadResult, &response);
    // Done means the server took it: a result that is no failure and a 2xx status.
    const bool ok = SUCCEEDED(uploadResult) && response && response->statusCode >= 200 && response->statusCode <= 299;
    // The statistics depend on the status alone. Whether the answer also names a usable next page
    // is checked later, in Upload.
    if (ok) {
        const std::string ext = Extension(args->file);
        PublishStats_Post(args->configMgr, args->appId, args->provider->longName.c_str(), false, ext.c_str(),
                          args->statsUrl);
    }
    UploadDlg_Finish(&upload, ok);
}

// Runs the whole upload within one message: start the request, show the progress window until it
// finishes or is cancelled, collect the result, then navigate to the page the server named or to
// the error page. It cleans up on both paths, so the next take-over starts fresh.
void PublishWizard::Upload() {
    if (!takenOver || session) return;
    session = new CKwInet();
    upload = UploadDlg();
    resultTaken = false;
    uploadResult = E_FAIL;
    response = nullptr;
    bool ok = false;
    HRESULT hr = session->Open("KwPublish");
    // The notify window is set before the request is queued, so the dialog receives its progress
    // and completion messages.
    if (SUCCEEDED(hr)) hr = session->SetNotifyWindow(hwnd);
    if (SUCCEEDED(hr)) hr = session->SetLimits(KWINET_LIMITS_UPLOAD);
    if (SUCCEEDED(hr)) hr = UploadDlg_Setup(&upload, args->file.c_str(), args->provider->longName.c_str(), this);
    if (SUCCEEDED(hr))
        hr = session->PostMultipart(postUrl.c_str(), "text/*", postHeaders.c_str(), postBody.data(),
                                    static_cast<DWORD>(postBody.size()), args->file.c_str(), "FILE1", nullptr);
    // Only this code means a request is under way. Any other value, even another success code,
    // goes to the error page without opening the progress window.
    if (hr == KWNET_S_QUEUED) {
        UploadDlg_Run(&upload, hwnd);
        // A cancelled request still ends on its worker before the session goes.
        session->WaitForCompletion(30000);
        // Still false when the progress window closed before the completion message was handled,
        // for example after a cancel. The result is then taken here and no statistics are posted.
        if (!resultTaken) {
            resultTaken = true;
            session->GetResult(&uploadResult, &response);
        }
        std::string next;
        if (FAILED(uploadResult) || !response) {
            KWNETLOG(KWLOG_ERR, "Upload failed hr=0x%x", static_cast<unsigned>(uploadResult));
        } else if (response->statusCode < 200 || response->statusCode > 299) {
            KWNETLOG(KWLOG_ERR, "Server response was status code %d", static_cast<int>(response->statusCode));
        } else if (!response->contentType || !strstr(response->contentType, "text/")) {
            KWNETLOG(KWLOG_ERR, "Server response to post is not text/* type, but rather %s",
                     response->contentType ? response->contentType : "");
        } else {
            DWORD length = 0;
            const BYTE* body = response->GetBody(&length);
            if (!body || length == 0) {
                KWNETLOG(KWLOG_ERR, "Could not get response buffer cb = %d", static_cast<int>(length));
            } else {
                next.assign(reinterpret_cast<const char*>(body), length);
                // Strips line ends and spaces from the end only, so an answer that closes with a
                // space and "\r\n" loses three bytes. Anything in front of the address stays and
                // counts in the check below.
                while (!next.empty() && (next.back() == '\r' || next.back() == '\n' || next.back() == ' '))
                    next.pop_back();
                // The answer names the next page: only one of the provider's own, over https.
                if (PublishProvider_OwnsAddress(*args->provider, next)) {
                    ok = true;
                } else {
                    KWNETLOG(KWLOG_ERR, "The server's answer '%s' is not a page of the provider", next.c_str());
                }
            }
        }
        if (ok) Navigate(next, {}, nullptr);
    } else {
        KWNETLOG(KWLOG_ERR, "Could not start the upload hr=0x%x", static_cast<unsigned>(hr));
    }
    // Every failure above leaves ok false and ends here, including a cancelled upload that has no
    // usable answer.
    if (!ok) Navigate(Publish_PageUrl(kPubLoadErrorPage), {}, nullptr);
    if (response) response->Release();
    response = nullptr;
    // Detached before the release, so the session no longer has this dialog as its target.
    session->SetNotifyWindow(nullptr);
    session->Release();
    session = nullptr;
    ClearPost();
}

// Falls back to string 130 when the expiry time cannot be turned into a local date. The notice is
// cut to fit 1024 bytes, terminator included.
void ShowExpiry(PublishWizard* w) {
    char date[64] = "";
    const time_t t = static_cast<time_t>(w->args->provider->expiration);
    struct tm tmv {};
    const std::string when =
        localtime_r(&t, &tmv) && strftime(date, sizeof date, "%x", &tmv) ? std::string(date) : Publish_Text(130);
    char text[1024];
    snprintf(text, sizeof text, Publish_Text(131).c_str(), w->args->provider->longName.c_str(), when.c_str());
    MessageBoxA(w->hwnd, text, nullptr, MB_OK | MB_ICONINFORMATION);
}

constexpr DWORD kWizardHelpTopic = 1050;

INT_PTR CALLBACK WizardProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG stores the pointer and again after WM_DESTROY clears it, which is
    // why WM_SIZE and WM_DESTROY test it.
    auto* w = reinterpret_cast<PublishWizard*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            w = reinterpret_cast<PublishWizard*>(lp);
            w->hwnd = dlg;
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            w->Start();
            return TRUE;
        case WM_SIZE:
            if (w && w->view) w->Layout();
            return TRUE;
        case WM_TIMER:
            if (wp == kExpiryTimer) {
                // Stopped before the notice opens: the message box runs its own message loop, and
                // a timer still running would open another notice every 500 ms.
                KillTimer(dlg, kExpiryTimer);
                ShowExpiry(w);
            }
            return TRUE;
        case WM_PUBLISH_UPLOAD:
            w->Upload();
            return TRUE;
        case WM_PUBLISH_ERRORPAGE:
            // Whatever the view is still loading is stopped first, so it does not compete with the
            // error page.
            SendMessageA(w->view, PVM_STOP, 0, 0);
            w->Navigate(Publish_PageUrl(w->tooBig ? kPubTooBigPage : kPubLoadErrorPage), {}, nullptr);
            w->tooBig = false;
            return TRUE;
        case WM_KWINET_PROGRESS:
        case WM_KWINET_COMPLETE:
            w->OnUploadMessage(msg == WM_KWINET_COMPLETE);
            return TRUE;
        case WM_HELP:
            KwHelp_ContextHelp(KWHELP_HTMLHELP, dlg, kWizardHelpTopic, KW_HH_HELP_CONTEXT, nullptr);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
                EndDialog(dlg, LOWORD(wp));
                return TRUE;
            }
            if (LOWORD(wp) == IDHELP) {
                KwHelp_ContextHelp(KWHELP_HTMLHELP, dlg, kWizardHelpTopic, KW_HH_HELP_CONTEXT, nullptr);
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        // The child windows still exist at this point, so the view can be told to drop its sink
        // before the wizard goes away. The user data is cleared before the delete, so later
        // messages find no stale pointer.
        case WM_DESTROY:
            if (w) {
                WINDOWPLACEMENT place{};
                place.length = sizeof place;
                if (GetWindowPlacement(dlg, &place))
                    KwSetMetricBinary(w->args->settings, kPubSetWizardPlacement, &place, sizeof place);
                SendMessageA(w->view, PVM_SETEVENTS, 0, 0);
                // Cleared only if it still names this window, so another dialog's entry is left
                // alone.
                if (w->args->openDialog && *w->args->openDialog == dlg) *w->args->openDialog = nullptr;
                SetWindowLongPtrA(dlg, DWLP_USER, 0);
                if (w->deleteOnDestroy) delete w;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// Modal: the call returns only after the dialog has closed, so the wizard can live on the stack.
// Missing arguments give -1, the value DialogBoxParamA itself uses for failure.
INT_PTR PublishWizard_Run(HWND parent, PublishWizardArgs* args) {
    if (!args || !args->provider) return -1;
    PublishWizard w;
    w.args = args;
    return DialogBoxParamA(Publish_Module(), MAKEINTRESOURCEA(200), parent, WizardProc, reinterpret_cast<LPARAM>(&w));
}

// The window outlives this call, so the wizard is allocated on the heap and owned by the window.
// The caller must keep args alive until the window is destroyed.
HWND PublishWizard_CreateForTest(HWND parent, PublishWizardArgs* args) {
    if (!args || !args->provider) return nullptr;
    auto* w = new PublishWizard();
    w->args = args;
    w->deleteOnDestroy = true;
    HWND h = CreateDialogParamA(Publish_Module(), MAKEINTRESOURCEA(200), parent, WizardProc, reinterpret_cast<LPARAM>(w));
    if (!h) delete w;
    return h;
}

// Finds the view by its control id, without touching the wizard's state; null when the dialog has
// no such child.
HWND PublishDialog_View(HWND dlg) {
    return GetDlgItem(dlg, kPubBrowser);
}

void PublishDialog_DestroyForTest(HWND dlg) {
    DestroyWindow(dlg);
}
