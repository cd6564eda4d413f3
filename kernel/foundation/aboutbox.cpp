// The about box: a property sheet whose pages come from the kernel's dialog resources, chosen by
// the caller's page mask, sharing one copy of the caller's record. Remembers the page that was
// active when the last box closed. The system information text is sysinfo.cpp's.
// Load: opened a few times per session, on the UI thread.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/packeddib.h"
#include "kernel/foundation/webmail.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/prsht.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace {

constexpr WORD kMainPage = 30000;
constexpr WORD kSysInfoPage = 30001;
constexpr WORD kPerformancePage = 30002;
constexpr WORD kComponentPage = 30007;
constexpr WORD kMainPageAlt = 30008;
constexpr UINT kLinkClicked = static_cast<UINT>(-105);

// Dialog ids by page bit; the sheet shows bit 0, bit 9, then bits 1 to 8.
constexpr WORD kPageIds[10] = {30000, 30001, 30002, 107, 108, 30006, 30009, 30007, 30005, 30008};
constexpr int kPageOrder[10] = {0, 9, 1, 2, 3, 4, 5, 6, 7, 8};

WORD g_lastPageId = 0;

// What all pages of one box share.
struct Shared {
    tKWABOUTINFO info;
    HWND owner;
    bool modified;
    WORD activeId;
    bool centred;
};

// The page record the sheet copies; the page procedure finds its own part behind the header.
struct AboutPage {
    PROPSHEETPAGEA psp;
    Shared* shared;
    WORD id;
};

// The kernel's resources: through its language handle once start-up opened it, else the
// module's own, opened once for the process.
tKWLANG* ResourceLang() {
    if (tKWLANG* lang = kwf::KernelLang()) return lang;
    static tKWLANG* const own = [] {
        HKWLANG h = nullptr;
        return SUCCEEDED(KwLang_Open(&h, kwf::KernelModule(), 0, 0)) ? h : nullptr;
    }();
    return own;
}

const char* OrEmpty(const char* text) {
    return text ? text : "";
}

// The sheet keeps a single button: OK moves into Cancel's place and the help style goes.
void SingleButton(HWND sheet) {
    HWND cancel = GetDlgItem(sheet, IDCANCEL);
    HWND ok = GetDlgItem(sheet, IDOK);
    // The sheet itself is not shown yet while its first page starts, so the button's own style says.
    if (cancel && ok && (GetWindowLongPtrA(cancel, GWL_STYLE) & WS_VISIBLE)) {
        RECT r;
        GetWindowRect(cancel, &r);
        POINT at{r.left, r.top};
        ScreenToClient(sheet, &at);
        ShowWindow(cancel, SW_HIDE);
        SetWindowPos(ok, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const LONG_PTR ex = GetWindowLongPtrA(sheet, GWL_EXSTYLE);
    if (ex & WS_EX_CONTEXTHELP) SetWindowLongPtrA(sheet, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));
}

void InitMainPage(HWND page, const tKWABOUTINFO& info) {
    KwSetEditCtrlFont(page, nullptr);
    SetDlgItemTextA(page, 1005, OrEmpty(info.appName));
    SetDlgItemTextA(page, 1006, OrEmpty(info.version));
    SetDlgItemTextA(page, 1007, OrEmpty(info.copyright));
    SetDlgItemTextA(page, 1012, OrEmpty(info.remarks));
    SetDlgItemTextA(page, 1014, OrEmpty(info.linkText));
    KwSetDlgItemText(page, 1011, "%s %s", kwf::KernelString(48199), kwf::KernelString(48200));
    if (info.logo) ShowWindow(GetDlgItem(page, 1004), SW_HIDE);
}

void PaintLogo(HWND page, const tKWABOUTINFO& info) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(page, &ps);
    if (dc) {
        StretchDIBits(dc, 8, 13, info.logoWidth, info.logoHeight, 0, 0, info.logoWidth, info.logoHeight,
                      kwf::PackedDibBits(info.logo), reinterpret_cast<const BITMAPINFO*>(info.logo), DIB_RGB_COLORS, SRCCOPY);
    }
    EndPaint(page, &ps);
}

void OpenLink(HWND page, const tKWABOUTINFO& info) {
    if (info.linkAddress && *info.linkAddress) Internet_BrowseWebPage(page, info.linkAddress);
}

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<AboutPage*>(GetWindowLongPtrA(page, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<AboutPage*>(lParam);
        SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        Shared& shared = *self->shared;
        HWND sheet = GetParent(page);
        if (!shared.centred) {
            shared.centred = true;
            KwWndCenter(sheet, shared.owner, POINT{0, 0}, 0x8001);
        }
        if (self->id != kComponentPage) SingleButton(sheet);
        const tKWABOUTINFO& info = shared.info;
        switch (self->id) {
            case kMainPage:
            case kMainPageAlt:
                InitMainPage(page, info);
                break;
            case kSysInfoPage:
                KwSysInfo_Fill(GetDlgItem(page, 1013), (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0, info.extraText);
                break;
            case kPerformancePage:
                break;
            case kComponentPage:
                SetDlgItemTextA(page, 1000, OrEmpty(info.componentTitle));
                SetDlgItemTextA(page, 1001, OrEmpty(info.componentAuthor));
                SetDlgItemTextA(page, 1002, OrEmpty(info.componentCopyright));
                SetDlgItemTextA(page, 1003, OrEmpty(info.componentAbout));
                break;
            default:
                KwSetEditCtrlFont(page, nullptr);
        }
        // Filling the controls is not an edit by the user.
        shared.modified = false;
        return TRUE;
    }
    if (!self) return FALSE;
    Shared& shared = *self->shared;
    switch (msg) {
        case WM_PAINT:
            if ((self->id == kMainPage || self->id == kMainPageAlt) && shared.info.logo) {
                PaintLogo(page, shared.info);
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            if (HIWORD(wParam) == EN_CHANGE) {
                SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
                shared.modified = true;
            } else if (LOWORD(wParam) == 1014 && HIWORD(wParam) == STN_CLICKED &&
                       (self->id == kMainPage || self->id == kMainPageAlt)) {
                OpenLink(page, shared.info);
            }
            return FALSE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == 1014 && hdr->code == kLinkClicked) {
                OpenLink(page, shared.info);
                return TRUE;
            }
            switch (hdr->code) {
                case PSN_SETACTIVE:
                    // Both arrangements of the main page count as the main page.
                    shared.activeId = self->id == kMainPageAlt ? kMainPage : self->id;
                    SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                    return TRUE;
                case PSN_APPLY:
                    shared.modified = false;
                    SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                    return TRUE;
                case PSN_RESET:
                    shared.modified = false;
                    return TRUE;
            }
            return FALSE;
        }
    }
    return FALSE;
}

}  // namespace

WORD KwAboutBox_LastPageId() {
    return g_lastPageId;
}

int KwAboutBox(HWND owner, const tKWABOUTINFO* info, DWORD size) {
    Shared shared{};
    if (info) std::memcpy(&shared.info, info, std::min<size_t>(size, sizeof shared.info));
    shared.owner = owner;
    const DWORD mask = shared.info.pageMask ? shared.info.pageMask : 7;

    std::vector<WORD> ids;
    for (int bit : kPageOrder)
        if (mask & (1u << bit)) ids.push_back(kPageIds[bit]);

    // The start page: a named page must be in the list; otherwise the page last shown.
    auto position = [&](WORD id) -> int {
        for (size_t i = 0; i < ids.size(); ++i) {
            const WORD have = ids[i] == kMainPageAlt ? kMainPage : ids[i];
            if (have == id) return static_cast<int>(i);
        }
        return -1;
    };
    int start = 0;
    switch (shared.info.startPage) {
        case 1:
        case 2:
        case 3: {
            static constexpr WORD named[] = {kMainPage, kSysInfoPage, kPerformancePage};
            start = position(named[shared.info.startPage - 1]);
            if (start < 0) return 0;
            break;
        }
        default:
            start = std::max(0, position(g_lastPageId));
    }

    tKWLANG* lang = ResourceLang();
    std::vector<AboutPage> records(ids.size());
    std::vector<HPROPSHEETPAGE> pages;
    std::vector<WORD> shown;
    for (size_t i = 0; i < ids.size(); ++i) {
        DWORD bytes = 0;
        HGLOBAL data = KwLoadResourceCustom(lang, MAKEINTRESOURCEA(ids[i]), RT_DIALOG, &bytes);
        const void* resource = data ? LockResource(data) : nullptr;
        if (!resource) continue;  // a page without its dialog is left out
        AboutPage& r = records[i];
        r.psp.dwSize = sizeof(AboutPage);
        r.psp.dwFlags = PSP_DLGINDIRECT;
        r.psp.hInstance = kwf::KernelModule();
        r.psp.pResource = static_cast<LPCDLGTEMPLATEA>(resource);
        r.psp.pfnDlgProc = PageProc;
        r.shared = &shared;
        r.id = ids[i];
        HPROPSHEETPAGE page = CreatePropertySheetPageA(&r.psp);
        if (!page) continue;
        pages.push_back(page);
        shown.push_back(ids[i]);
    }
    if (pages.empty()) return 0;
    // Pages left out move the start page with them.
    const WORD startId = ids[static_cast<size_t>(start)];
    int startIndex = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == startId) startIndex = static_cast<int>(i);

    // The caption text's one "%s" takes the name; it is never used as a format of its own, so
    // a translated text cannot make the name be read as more arguments.
    std::string caption = kwf::KernelString(48201);
    const size_t insert = caption.find("%s");
    if (insert != std::string::npos) caption.replace(insert, 2, OrEmpty(shared.info.appName));

    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_NOAPPLYNOW;
    header.hwndParent = owner;
    header.hInstance = kwf::KernelModule();
    header.pszCaption = caption.c_str();
    header.nPages = static_cast<UINT>(pages.size());
    header.nStartPage = static_cast<UINT>(startIndex);
    header.phpage = pages.data();
    PropertySheetA(&header);
    if (shared.activeId) g_lastPageId = shared.activeId;
    return 0;
}
