// The publish setup wizard: the providers as a column of large icons, and the chosen
// provider's setup pages, which receive the provider's account list and report what the user
// did through the external object.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/foundation/winutil.h"
#include "kwpublish/publish.h"
#include "netshared/kwlog.h"
#include "netshared/xmlbuild.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/pageview.h"
#include "platform/resource.h"

// Runs the provider setup dialog as a repeating cycle. Start builds the controls and opens the
// local wait page; when that page is complete, the hidden view is shown and the chosen provider's
// setup address is opened with the account list XML made here as its body. Choosing another
// provider in the column stores the new index and starts the cycle again. The hidden flag tells
// the wait page's completion from the provider page's, and the index lives with the caller,
// reached through args->current. SetupProc finds the wizard object through DWLP_USER, which is set
// before Start and cleared on destruction.
std::string PublishSetup_AccountListXml(const PublishProvider& provider) {
    xmlDocPtr doc = nullptr;
    if (FAILED(Xml_CreateDocument(&doc))) return {};
    xmlNodePtr root = nullptr, child = nullptr;
    // The root element hangs on the document itself. libxml2 lays out the head of a document like
    // that of a node, which is what makes the cast work.
    HRESULT hr = Xml_AppendElement(doc, reinterpret_cast<xmlNodePtr>(doc), "accountlist", &root);
    for (const PublishAccount& a : provider.accounts) {
        if (SUCCEEDED(hr)) hr = Xml_AppendElement(doc, root, "account", &child);
        // An account with an empty name still gets its account element, only without text. Once an
        // append fails, hr keeps the later ones from running.
        if (SUCCEEDED(hr) && !a.name.empty()) hr = Xml_AppendText(doc, child, a.name.substr(0, 199).c_str(), nullptr);
    }
    std::string out;
    if (SUCCEEDED(hr)) {
        xmlChar* text = nullptr;
        int length = 0;
        // libxml2 allocates the text, so xmlFree releases it. If a step failed, out stays empty
        // and the caller gets an empty string rather than half a document.
        xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
        if (text) out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    return out;
}

namespace {

// State of one open setup dialog, which also receives the page view's events. It must outlive the
// window, because the window and the view both hold plain pointers to it until WM_DESTROY.
struct SetupWizard final : IPageViewEvents {
    HWND hwnd = nullptr;
    HWND view = nullptr;
    HWND list = nullptr;
    HWND grip = nullptr;
    HWND progress = nullptr;
    HIMAGELIST images = nullptr;
    PublishSetupArgs* args = nullptr;
    int listWidth = 0;
    // True from the moment the wait page is asked for until it is complete. DocumentComplete acts
    // only while this is set.
    bool hidden = true;
    // Set for the heap object of the modeless dialog, which WM_DESTROY then deletes; the modal
    // dialog's object is on the stack and leaves it false.
    bool deleteOnDestroy = false;

    // The result points into the caller's provider vector, so it holds only as long as that vector
    // is not changed. An index outside the list gives null.
    PublishProvider* Current() {
        const int i = *args->current;
        return i >= 0 && i < static_cast<int>(args->providers->providers.size())
                   ? &args->providers->providers[static_cast<size_t>(i)]
                   : nullptr;
    }
    // The order matters: a kwexternal call is carried out and cancelled first, an error page is
    // replaced next, and only what remains is checked against the provider's allowed addresses.
    // *cancel is only ever set to TRUE, so an allowed page leaves it as it came in.
    void BeforeNavigate2(HWND, const char* url, const void*, DWORD, const char*, BOOL* cancel) override {
        if (PublishPages_ExternalLink(view, url, Current(), args->external)) {
            *cancel = TRUE;
            return;
        }
        if (url && strstr(url, "shdoclc.dll")) {
            *cancel = TRUE;
            // Posted, not sent: the handler stops the view and navigates it again, which should
            // not happen while the view is still inside this callback.
            PostMessageA(hwnd, WM_PUBLISHSETUP_ERRORPAGE, 0, 0);
            return;
        }
        if (!PublishPages_MayNavigate(url, Current())) *cancel = TRUE;
    }
    // The provider's own page also ends up here, but by then hidden is false and the call returns
    // at once; without that test the setup page would be requested again and again.
    void DocumentComplete(HWND, const char*) override {
        if (!hidden) return;
        PublishProvider* p = Current();
        if (!p) return;
        ShowWindow(view, SW_SHOW);
        hidden = false;
        const std::string xml = PublishSetup_AccountListXml(*p);
        // The structure points into the provider and into the local xml, so the message has to be
        // sent rather than posted: both must still exist while the view handles it.
        PageViewNavigate n{p->publishSetupUrl.c_str(), xml.data(), static_cast<DWORD>(xml.size()),
                           "Content-Type: text/xml\r\n"};
        SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
    }
    void ProgressChange(HWND, LONG value, LONG max) override {
        // A position of zero, an unknown maximum or a position past the maximum hides the bar.
        // With a maximum of 200, a value of 50 shows a quarter and 201 hides it.
        if (value <= 0 || max <= 0 || value > max) {
            ShowWindow(progress, SW_HIDE);
            return;
        }
        SendMessageA(progress, PBM_SETRANGE32, 0, max);
        SendMessageA(progress, PBM_SETPOS, static_cast<WPARAM>(value), 0);
        ShowWindow(progress, SW_SHOWNA);
    }

    // The flag is set before the navigation starts, so that the wait page's DocumentComplete finds
    // it set and goes on to the provider's page.
    void ShowWaitPage() {
        ShowWindow(view, SW_HIDE);
        hidden = true;
        const std::string url = Publish_PageUrl(kPubWaitPage);
        PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
        SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
    }
    void Choose(int index) {
        const int count = static_cast<int>(args->providers->providers.size());
        if (count == 0) return;
        // Out of range indexes are pulled to the nearest end: with three providers, 5 becomes 2.
        // Current() therefore cannot return null further down.
        if (index < 0) index = 0;
        if (index >= count) index = count - 1;
        // Start selects the current item in the column, and the notification for it arrives here
        // before the view exists. This return keeps that from loading a page or saving a default.
        if (index == *args->current) return;
        *args->current = index;
        PublishProvider* p = Current();
        if (PublishProvider_InWarningPeriod(*p, time(nullptr))) {
            char date[64] = "";
            // A date that cannot be converted or formatted is replaced by text 130, so the message
            // can still be shown.
            const time_t t = static_cast<time_t>(p->expiration);
            struct tm tmv {};
            const std::string when = localtime_r(&t, &tmv) && strftime(date, sizeof date, "%x", &tmv)
                                         ? std::string(date)
                                         : Publish_Text(130);
            char text[1024];
            snprintf(text, sizeof text, Publish_Text(131).c_str(), p->longName.c_str(), when.c_str());
            MessageBoxA(hwnd, text, nullptr, MB_OK | MB_ICONINFORMATION);
        }
        PublishProviderList_SetDefault(args->settings, *p);
        ShowWaitPage();
    }
    // Places the controls for the current client size. With 600 x 400 pixels, a scroll bar size of
    // 17, a column of 157 and a frame of 3, the view starts at 160 and is 440 wide and 379 high;
    // the progress bar lies below it at 381, 146 wide and 15 high.
    void Layout() {
        RECT rc;
        GetClientRect(hwnd, &rc);
        const int gw = GetSystemMetrics(SM_CXVSCROLL), gh = GetSystemMetrics(SM_CYHSCROLL);
        MoveWindow(grip, rc.right - gw, rc.bottom - gh, gw, gh, TRUE);
        int left = 0;
        // With a single provider there is nothing to choose: the column is hidden and the view
        // starts at the left edge.
        if (args->providers->providers.size() > 1) {
            ShowWindow(list, SW_SHOW);
            MoveWindow(list, 0, 0, listWidth, rc.bottom - gh, TRUE);
            left = listWidth + GetSystemMetrics(SM_CXDLGFRAME);
        } else {
            ShowWindow(list, SW_HIDE);
        }
        const int height = rc.bottom - gh - 4;
        MoveWindow(view, left, 0, rc.right - left, height, TRUE);
        MoveWindow(progress, left, height + 2, (rc.right - left) / 3, gh - 2, TRUE);
    }
    void Start();
};

// A provider's icon: an .ico file as a 48 x 48 icon, a .bmp file as a bitmap whose magenta
// shows through; anything else (or a file that cannot be read) gives no image.
int AddIcon(HIMAGELIST images, const std::string& path) {
    // The lower-case copy serves only the comparison; the file is opened under its original name,
    // since file names may be case-sensitive.
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    int index = -1;
    if (lower.find(".ico") != std::string::npos) {
        HICON icon = static_cast<HICON>(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 48, 48, LR_LOADFROMFILE));
        if (icon) {
            // The image list keeps its own copy of the picture, so the icon, like the bitmap
            // below, is released right after it was added.
            index = ImageList_AddIcon(images, icon);
            DestroyIcon(icon);
        }
    } else if (lower.find(".bmp") != std::string::npos) {
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 48, 48, LR_LOADFROMFILE));
        if (bitmap) {
            index = ImageList_AddMasked(images, bitmap, RGB(255, 0, 255));
            DeleteObject(bitmap);
        }
    }
    return index < 0 ? I_IMAGENONE : index;
}

void SetupWizard::Start() {
    if (args->icon) SendMessageA(hwnd, WM_SETICON, 0, reinterpret_cast<LPARAM>(args->icon));
    list = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "Providers",
                           WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, 100, 100, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubProviders)), nullptr, nullptr);
    // The longest provider name sets the column's width. With a name of 120 pixels, a frame of 4
    // and a scroll bar of 17 the width is 120 + 16 + 17 + 4 = 157; it never falls below 64, an
    // icon plus 16.
    int widest = 0;
    for (const PublishProvider& p : args->providers->providers) {
        const int w = static_cast<int>(
            SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(p.longName.c_str())));
        if (w > widest) widest = w;
    }
    listWidth = widest + 4 * GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXVSCROLL) + 4;
    if (listWidth < 48 + 16) listWidth = 48 + 16;
    SendMessageA(list, LVM_SETICONSPACING, 0, MAKELPARAM(listWidth, 72));
    images = ImageList_Create(48, 48, ILC_COLOR32 | ILC_MASK, static_cast<int>(args->providers->providers.size()), 1);
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    for (size_t i = 0; i < args->providers->providers.size(); ++i) {
        const PublishProvider& p = args->providers->providers[i];
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<char*>(p.longName.c_str());
        item.iImage = AddIcon(images, p.publisherIcon);
        item.lParam = static_cast<LPARAM>(i);
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    LVITEMA sel{};
    sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    sel.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(*args->current), reinterpret_cast<LPARAM>(&sel));
    PageView_Register();
    view = CreateWindowExA(WS_EX_CLIENTEDGE, WC_PAGEVIEWA, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 100, 100, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubBrowser)), nullptr, nullptr);
    grip = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubGrip)), nullptr, nullptr);
    progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 100, 10, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPubProgress)), nullptr, nullptr);
    // The events are connected once the controls exist, but before ShowWaitPage, whose completion
    // moves the wizard on to the provider's page.
    SendMessageA(view, PVM_SETEVENTS, 0, reinterpret_cast<LPARAM>(static_cast<IPageViewEvents*>(this)));
    if (args->openDialog) *args->openDialog = hwnd;
    WINDOWPLACEMENT wp{};
    // A saved placement counts only if it has exactly the size of the structure; otherwise the
    // dialog is centred on its parent.
    if (KwGetMetricBinary(args->settings, kPubSetSetupPlacement, &wp, sizeof wp) == sizeof wp) {
        wp.length = sizeof wp;
        SetWindowPlacement(hwnd, &wp);
    } else {
        POINT none{0, 0};
        KwWndCenter(hwnd, GetParent(hwnd), none, 0x8001);
    }
    Layout();
    ShowWaitPage();
}

// DWLP_USER is null before WM_INITDIALOG and again after WM_DESTROY, hence the tests of w for
// messages that can arrive outside that span.
INT_PTR CALLBACK SetupProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* w = reinterpret_cast<SetupWizard*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            w = reinterpret_cast<SetupWizard*>(lp);
            w->hwnd = dlg;
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            w->Start();
            return TRUE;
        case WM_SIZE:
            // Resizing can happen while Start is still making the controls; without a view there
            // is nothing to lay out yet.
            if (w && w->view) w->Layout();
            return TRUE;
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lp);
            if (w && h->idFrom == static_cast<UINT_PTR>(kPubProviders) && h->code == LVN_ITEMCHANGED) {
                auto* n = reinterpret_cast<NMLISTVIEW*>(lp);
                // Only the change to selected counts. The item losing the selection sends the same
                // notification and would otherwise switch the provider back.
                if ((n->uNewState & LVIS_SELECTED) && !(n->uOldState & LVIS_SELECTED)) w->Choose(n->iItem);
            }
            return TRUE;
        }
        case WM_PUBLISHSETUP_ERRORPAGE: {
            SendMessageA(w->view, PVM_STOP, 0, 0);
            const std::string url = Publish_PageUrl(kPubLoadErrorPage);
            PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
            SendMessageA(w->view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
                EndDialog(dlg, LOWORD(wp));
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        case WM_DESTROY:
            if (w) {
                WINDOWPLACEMENT place{};
                place.length = sizeof place;
                if (GetWindowPlacement(dlg, &place))
                    KwSetMetricBinary(w->args->settings, kPubSetSetupPlacement, &place, sizeof place);
                // Events are cut off first, so the view no longer calls into an object that is
                // about to go. The list lets go of its image list before that is destroyed, and
                // DWLP_USER is cleared before the object is deleted.
                SendMessageA(w->view, PVM_SETEVENTS, 0, 0);
                SendMessageA(w->list, LVM_DELETEALLITEMS, 0, 0);
                SendMessageA(w->list, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
                if (w->images) ImageList_Destroy(w->images);
                w->images = nullptr;
                // Cleared only if it still names this dialog, so that another dialog recorded
                // there since is left alone.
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

INT_PTR PublishSetup_Run(HWND parent, PublishSetupArgs* args) {
    if (!args || !args->providers || !args->current) return -1;
    SetupWizard w;
    w.args = args;
    // The object can live on the stack because the modal call returns only after the dialog has
    // ended.
    return DialogBoxParamA(Publish_Module(), MAKEINTRESOURCEA(205), parent, SetupProc, reinterpret_cast<LPARAM>(&w));
}

// Makes the same dialog without a modal loop, so the caller must pump messages itself. The heap
// object belongs to the window and is deleted in WM_DESTROY; args and what it points to must stay
// valid until then.
HWND PublishSetup_CreateForTest(HWND parent, PublishSetupArgs* args) {
    if (!args || !args->providers || !args->current) return nullptr;
    auto* w = new SetupWizard();
    w->args = args;
    w->deleteOnDestroy = true;
    HWND h = CreateDialogParamA(Publish_Module(), MAKEINTRESOURCEA(205), parent, SetupProc, reinterpret_cast<LPARAM>(w));
    if (!h) delete w;
    return h;
}
