// The Video page: how frame numbers are drawn, and the external monitor's video output device
// (chosen by its class id, with a summary of what the device can do and the device's own
// settings pages, one tab each when it has more than one).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/prefsui/prefpagehost.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/foundation/uilook.h"
#include "platform/com.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_video {

// Lets the user choose how frame numbers are drawn and which external monitor device is used,
// editing the sheet's working preferences. Devices are reached through the apply hooks, whose
// entries may be null. InitVideo fills the combos, creates the site and ends in RefreshVideo,
// which copies preferences to controls; OnVideoCommand copies the other way. A refresh or a new
// device choice runs ShowDetails and LoadDevicePages. The loaded pages, their tabs and the active
// index live in g_pages, shared by ActivatePage, SiteProc and the page procedure until DestroySite
// empties it.
const char* const kFrameChoices[] = {"None", "Frame numbers", "Time ruler format", "Media format"};
constexpr char kNoDeviceGuid[] = "{00000000-0000-0000-0000-000000000000}";
// The class of the program's own preview window, which is no external monitor.
constexpr char kPreviewClass[] = "{8637B6A2-792E-4DA4-BDAD-40BB5A36F0DD}";

UINT DeviceCount() {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    return hooks->videoDeviceCount ? hooks->videoDeviceCount() : 0;
}
// Clears the output before asking the hook, so a missing hook returns false with an empty record
// instead of the caller's old data.
bool Device(UINT i, PrefsVideoDevice* out) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    *out = PrefsVideoDevice{};
    return hooks->videoDevice && hooks->videoDevice(i, out);
}

// The device of the combo's selection (its index among the devices as item data; -1 none).
int SelectedDevice(HWND page) {
    // Entry 0 is "(None)" and CB_GETCURSEL gives -1 for no selection, so both count as no device
    // and the item data is read from entry 1 on.
    const LRESULT sel = SendDlgItemMessageA(page, kPrefsIdVideoDevice, CB_GETCURSEL, 0, 0);
    return sel <= 0 ? -1 : static_cast<int>(SendDlgItemMessageA(page, kPrefsIdVideoDevice, CB_GETITEMDATA, sel, 0));
}

void ShowDetails(HWND page) {
    std::string text;
    PrefsVideoDevice d{};
    const int device = SelectedDevice(page);
    if (device >= 0 && Device(static_cast<UINT>(device), &d)) {
        // The text is built from single flag bits. Flags 0x201, for instance, give the "not
        // available" recompression line, then "Hot pluggable device" and "Device connected"; bit
        // 0x200 is looked at only when bit 0x1 is set.
        text += d.flags & 0x2 ? "This device supports recompression"
                              : "Recompression of edited frames is not available for this device";
        text += "\r\n";
        if (d.flags & 0x1) {
            text += "Hot pluggable device\r\n";
            text += d.flags & 0x200 ? "Device connected\r\n" : "Device unavailable\r\n";
        }
        if (d.flags & 0x400) text += "Something is wrong with the device\r\n";
    }
    SetDlgItemTextA(page, kPrefsIdVideoDetails, text.c_str());
    // Recompression is the device's own business while one is chosen.
    if (device >= 0) CheckDlgButton(page, kPrefsIdRecompress, BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, kPrefsIdRecompress), device < 0);
}

// ---- the chosen device's own pages, hosted in the site window below the details ----

constexpr char kSiteClass[] = "KwExtMon_PropPageSite";
constexpr int kTitleMax = 32;

// A page, its title and its tab share one index, so the lists must grow and empty together. A
// current of -1 means no page is active; any other value must be a valid index into pages.
struct DevicePages {
    std::vector<IPropertyPage*> pages;  // one reference each
    std::vector<std::string> titles;
    IPropertyPageSite* site = nullptr;
    HWND siteWindow = nullptr, tabs = nullptr;
    int current = -1;
};
DevicePages g_pages;  // the open page's (one sheet at a time)

void DeactivatePages() {
    if (g_pages.current >= 0) g_pages.pages[static_cast<size_t>(g_pages.current)]->Deactivate();
    g_pages.current = -1;
}

// Takes each page down in the order COM property pages expect: deactivate, drop the objects, drop
// the site, then release. Letting go of the site matters because page and site may hold references
// to each other.
void ReleasePages() {
    DeactivatePages();
    for (IPropertyPage* pp : g_pages.pages) {
        pp->SetObjects(0, nullptr);
        pp->SetPageSite(nullptr);
        pp->Release();
    }
    g_pages.pages.clear();
    g_pages.titles.clear();
    // The tab index is used as the page index, so old tabs must go with the old pages. The handle
    // is null if the site was never created.
    if (g_pages.tabs) SendMessageA(g_pages.tabs, TCM_DELETEALLITEMS, 0, 0);
}

LRESULT CALLBACK SiteProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT rc;
            GetClientRect(window, &rc);
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
            // The etched frame appears only while pages are loaded, which is why LoadDevicePages
            // invalidates the window after changing the list.
            if (!g_pages.pages.empty()) DrawEdge(dc, &rc, EDGE_ETCHED, BF_RECT);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_DESTROY:
            // A parent gets WM_DESTROY before its children are destroyed, so an active page can
            // still take down its own window here. After DestroySite has released the pages this
            // does nothing.
            if (window == g_pages.siteWindow) DeactivatePages();
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterSiteClass() {
    WNDCLASSA wc{};
    // The class outlives the page, so opening the page again finds it registered and leaves it as
    // it is.
    if (GetClassInfoA(nullptr, kSiteClass, &wc)) return;
    wc.lpfnWndProc = SiteProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kSiteClass;
    RegisterClassA(&wc);
}

// Activates page `index` in the site's client area inset by 2 pixels; on failure the page that
// was active comes back.
bool ActivatePage(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_pages.pages.size()) return false;
    // Must be read before DeactivatePages, which resets current to -1; it is the page to fall back
    // to.
    const int before = g_pages.current;
    DeactivatePages();
    RECT rc;
    GetClientRect(g_pages.siteWindow, &rc);
    // Keeps the page's window off the two-pixel etched edge that SiteProc draws.
    InflateRect(&rc, -2, -2);
    IPropertyPage* pp = g_pages.pages[static_cast<size_t>(index)];
    if (SUCCEEDED(pp->Activate(g_pages.siteWindow, &rc, FALSE))) {
        pp->Show(SW_SHOWNORMAL);
        g_pages.current = index;
    } else if (before >= 0 && before != index &&
               SUCCEEDED(g_pages.pages[static_cast<size_t>(before)]->Activate(g_pages.siteWindow, &rc, FALSE))) {
        g_pages.pages[static_cast<size_t>(before)]->Show(SW_SHOWNORMAL);
        g_pages.current = before;
    }
    // Puts the tab strip in line with the real outcome: after a fallback it moves back to the old
    // tab, and with no active page -1 clears the selection. TCM_SETCURSEL sends no TCN_SELCHANGE,
    // so this does not call ActivatePage again.
    SendMessageA(g_pages.tabs, TCM_SETCURSEL, static_cast<WPARAM>(g_pages.current), 0);
    return g_pages.current == index;
}

RECT ChildRect(HWND page, int id) {
    RECT rc{};
    GetWindowRect(GetDlgItem(page, id), &rc);
    // Treats the RECT as two points, turning its screen corners into page coordinates, which
    // MoveWindow needs for child windows.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// Loads the chosen device's pages (stopping at the first that fails) and shows the first.
void LoadDevicePages(HWND page, int device) {
    ReleasePages();
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    if (device >= 0 && hooks->videoDevicePageCount && hooks->videoDevicePage) {
        // The configuration object comes with a reference that is released after the loop; a page
        // that keeps the object takes its own in SetObjects. Without one, pages are given zero
        // objects.
        IUnknown* config = hooks->videoDeviceConfig ? hooks->videoDeviceConfig(static_cast<UINT>(device)) : nullptr;
        const UINT count = hooks->videoDevicePageCount(static_cast<UINT>(device));
        for (UINT i = 0; i < count; ++i) {
            IPropertyPage* pp = nullptr;
            if (FAILED(hooks->videoDevicePage(static_cast<UINT>(device), i, &pp)) || !pp) break;
            PROPPAGEINFO info{};
            info.cb = sizeof info;
            IUnknown* objects[1] = {config};
            if (FAILED(pp->SetPageSite(g_pages.site)) || FAILED(pp->SetObjects(config ? 1 : 0, objects)) ||
                FAILED(pp->GetPageInfo(&info))) {
                // The page may have accepted the site or objects before a later call failed, so
                // both are withdrawn before its only reference is released.
                pp->SetObjects(0, nullptr);
                pp->SetPageSite(nullptr);
                pp->Release();
                break;
            }
            char title[kTitleMax + 1] = {};
            if (info.pszTitle) WideCharToMultiByte(CP_ACP, 0, info.pszTitle, -1, title, kTitleMax + 1, nullptr, nullptr);
            // A title needing more than 32 bytes can fill the buffer without a terminator, so the
            // last byte is forced to zero.
            title[kTitleMax] = 0;
            // GetPageInfo hands its strings to the caller, who must free them with the COM
            // allocator; null is accepted.
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszDocString);
            CoTaskMemFree(info.pszHelpFile);
            // The reference passes to g_pages here, and ReleasePages gives it back.
            g_pages.pages.push_back(pp);
            g_pages.titles.emplace_back(title);
        }
        if (config) config->Release();
    }
    const bool any = !g_pages.pages.empty(), tabbed = g_pages.pages.size() >= 2;
    if (any) {
        const RECT details = ChildRect(page, kPrefsIdVideoDetails), check = ChildRect(page, kPrefsIdRecompress);
        TEXTMETRICA tm{};
        HDC dc = GetDC(page);
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(104));
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(page, dc);
        // With a text height of 13, details ending at 100 and the check box starting at 200, two
        // pages give tabHeight 18, top 112 and bottom 170. The site is then 58 high and the tabs
        // fill 170 to 188, leaving 12 above the check box. A single page gets no tab strip, and
        // the site reaches 188.
        const int tabHeight = tabbed ? tm.tmHeight + 5 : 0;
        const int top = details.bottom + 12, bottom = check.top - 12 - tabHeight;
        MoveWindow(g_pages.siteWindow, details.left, top, details.right - details.left, bottom - top, TRUE);
        if (tabbed) {
            MoveWindow(g_pages.tabs, details.left, bottom, details.right - details.left, tabHeight, TRUE);
            for (size_t i = 0; i < g_pages.titles.size(); ++i) {
                TCITEMA item{};
                item.mask = TCIF_TEXT;
                item.pszText = const_cast<char*>(g_pages.titles[i].c_str());
                SendMessageA(g_pages.tabs, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            }
        }
        // Runs after the site has its final size, because ActivatePage takes the page's rectangle
        // from the client area.
        ActivatePage(0);
    }
    // SW_SHOWNA shows without activating, so the focus stays in the device combo while the user
    // steps through it.
    ShowWindow(g_pages.siteWindow, any ? SW_SHOWNA : SW_HIDE);
    ShowWindow(g_pages.tabs, tabbed ? SW_SHOWNA : SW_HIDE);
    InvalidateRect(g_pages.siteWindow, nullptr, TRUE);
}

// Creates both windows hidden and with no size; LoadDevicePages places and shows them once it
// knows the pages.
void CreateSite(HWND page) {
    RegisterSiteClass();
    g_pages.site = KwPageSite_Create(nullptr, nullptr);
    g_pages.siteWindow = CreateWindowExA(0, kSiteClass, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, page,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPrefsIdVideoSite)), nullptr, nullptr);
    g_pages.tabs = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_TABSTOP, 0, 0, 0, 0, page,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPrefsIdVideoTabs)), nullptr, nullptr);
    SendMessageA(g_pages.tabs, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(104)), FALSE);
    // In the tab order after the device list.
    SetWindowPos(g_pages.siteWindow, GetDlgItem(page, kPrefsIdVideoDetails), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(g_pages.tabs, g_pages.siteWindow, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Pages go first, since their windows live inside the site window and they hold the site object.
// Resetting the struct then clears the handles for the next time the page opens.
void DestroySite() {
    ReleasePages();
    if (g_pages.siteWindow) DestroyWindow(g_pages.siteWindow);
    if (g_pages.tabs) DestroyWindow(g_pages.tabs);
    if (g_pages.site) g_pages.site->Release();
    g_pages = DevicePages{};
}

void RefreshVideo(HWND page, PrefsSheetContext* ctx) {
    // Saved and restored rather than simply cleared, because during WM_INITDIALOG the flag is
    // already set and must stay so after this returns.
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    const AppPrefs* p = ctx->working;
    // Entry 0 is "None", so formats are shifted by one: format 1 selects entry 2, "Time ruler
    // format".
    SendDlgItemMessageA(page, kPrefsIdFrameNumbers, CB_SETCURSEL,
                        p->drawVideoFrameNums ? static_cast<WPARAM>(p->videoFrameNumFormat + 1) : 0, 0);
    HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
    const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    // If no listed device has the stored class id, "(None)" is shown, but the stored id is left
    // alone until the user picks something.
    LRESULT select = 0;
    for (LRESULT i = 1; i < n; ++i) {
        PrefsVideoDevice d{};
        if (Device(static_cast<UINT>(SendMessageA(combo, CB_GETITEMDATA, i, 0)), &d) &&
            !lstrcmpiA(d.classId, p->externalMonitorDeviceGUID))
            select = i;
    }
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
    ShowDetails(page);
    if (g_pages.siteWindow) LoadDevicePages(page, SelectedDevice(page));
    ctx->initialising = saved;
}

void InitVideo(HWND page, PrefsSheetContext* ctx) {
    for (const char* c : kFrameChoices)
        SendDlgItemMessageA(page, kPrefsIdFrameNumbers, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(None)"));
    const UINT count = DeviceCount();
    for (UINT i = 0; i < count; ++i) {
        PrefsVideoDevice d{};
        // Devices that cannot be queried and the preview are left out, so combo positions and
        // device indices can differ. With the preview as device 1 of three, entries 1 and 2 carry
        // item data 0 and 2.
        if (!Device(i, &d) || !lstrcmpiA(d.classId, kPreviewClass)) continue;
        const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.name));
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    }
    // Must come before RefreshVideo, which loads device pages only if the site window exists.
    CreateSite(page);
    RefreshVideo(page, ctx);
}

void OnVideoCommand(HWND page, PrefsSheetContext* ctx, int id, UINT code) {
    AppPrefs* p = ctx->working;
    if (id == kPrefsIdVideoDevice && code == CBN_SELCHANGE) {
        PrefsVideoDevice d{};
        const int device = SelectedDevice(page);
        // The empty id is stored for "(None)" and also when the chosen device can no longer be
        // queried.
        const char* guid = device >= 0 && Device(static_cast<UINT>(device), &d) ? d.classId : kNoDeviceGuid;
        lstrcpynA(p->externalMonitorDeviceGUID, guid, sizeof p->externalMonitorDeviceGUID);
        ShowDetails(page);
        LoadDevicePages(page, device);
        PrefsPage_MarkChanged(page);
    } else if (id == kPrefsIdFrameNumbers && code == CBN_SELCHANGE) {
        const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
        p->drawVideoFrameNums = sel > 0;
        // Choosing "None" keeps the last format, so only the drawing flag changes.
        if (sel > 0) p->videoFrameNumFormat = static_cast<LONG>(sel - 1);
        PrefsPage_MarkChanged(page);
    } else if (id == kPrefsIdVideoDefaults && code == BN_CLICKED) {
        p->videoFrameNumFormat = Prefs_GetDefaults()->videoFrameNumFormat;
        Prefs_Validate(p);
        RefreshVideo(page, ctx);
        PrefsPage_MarkChanged(page);
    } else if (code == EN_CHANGE) {
        PrefsPage_MarkChanged(page);
    }
}

}  // namespace prefs_video

INT_PTR CALLBACK Prefs_VideoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace prefs_video;
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            ctx->initialising = TRUE;
            InitVideo(page, ctx);
            ctx->initialising = FALSE;
            return TRUE;
        }
        case WM_COMMAND:
            if (PrefsSheetContext* ctx = PrefsPage_Context(page)) OnVideoCommand(page, ctx, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->hwndFrom == g_pages.tabs && hdr->code == TCN_SELCHANGE) {
                ActivatePage(static_cast<int>(SendMessageA(g_pages.tabs, TCM_GETCURSEL, 0, 0)));
                return TRUE;
            }
            // The device's page keeps its own settings: applied when it has changes.
            if (hdr->code == PSN_APPLY && ctx->changed && g_pages.current >= 0) {
                IPropertyPage* pp = g_pages.pages[static_cast<size_t>(g_pages.current)];
                // IsPageDirty answers S_FALSE for an unchanged page, which is also a success code,
                // so the test has to be for S_OK exactly.
                if (pp->IsPageDirty() == S_OK) pp->Apply();
            }
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, nullptr, RefreshVideo);
        }
        case WM_DESTROY:
            // The page gets WM_DESTROY while its child windows still exist, so the device pages
            // can be deactivated in an intact site.
            DestroySite();
            return FALSE;
        default:
            return FALSE;
    }
}
