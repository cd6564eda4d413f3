// Other components' property pages inside the Preferences: the page site, the audio device's
// property dialog, and the VST Instruments page that shows the soft-synth driver's page.
#include "app/prefsui/prefpagehost.h"

#include <iterator>
#include <new>

#include "app/prefsui/prefspages.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/prsht.h"

namespace prefs_pagehost {

// The page allocates these strings with the COM task allocator and the caller owns them. Null
// pointers are accepted, and clearing them afterwards makes a second call do nothing.
void FreeInfo(PROPPAGEINFO& info) {
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    info.pszTitle = info.pszDocString = info.pszHelpFile = nullptr;
}

// ---- the device's property dialog ----

struct DeviceDialog {
    // Borrowed, not counted: Prefs_DevicePropertiesDlg holds the reference and keeps this
    // structure on its stack while the modal dialog runs.
    IPropertyPage* page;
    SIZE size;
};

// In a dialog template 0x80 and 0x82 are the predefined class atoms of button and static controls.
const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kStatic = MAKEINTRESOURCEA(0x82);
// LayOut moves all three items, so the positions here do not matter; of the sizes, only the OK
// button's survives. The place holder lacks WS_VISIBLE and merely marks the page's area.
const tKWDLGITEMDESC kDeviceItems[] = {
    {WS_CHILD | SS_LEFT, 0, 0, 0, 10, 10, kPrefsIdDevicePlace, kStatic, nullptr},
    {WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, 0, 0, 10, 2, 1684, kStatic, nullptr},
    {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 50, 14, IDOK, kButton, "OK"},
};
constexpr int kMargin = 8;

// Stacks page, rule and button in pixels. For a page of 300 by 200 and a button of 75 by 23, the
// rule is at 8, 208 and 284 wide, the button at 217, 218, and the client area becomes 300 by 249.
void LayOut(HWND dialog, SIZE page) {
    HWND place = GetDlgItem(dialog, kPrefsIdDevicePlace), rule = GetDlgItem(dialog, 1684), ok = GetDlgItem(dialog, IDOK);
    MoveWindow(place, 0, 0, page.cx, page.cy, FALSE);
    RECT b{};
    GetWindowRect(ok, &b);
    const int ruleH = 2;
    const int okW = b.right - b.left, okH = b.bottom - b.top;
    const int ruleTop = page.cy + kMargin;
    MoveWindow(rule, kMargin, ruleTop, page.cx - 2 * kMargin, ruleH, FALSE);
    const int okTop = ruleTop + ruleH + kMargin;
    MoveWindow(ok, page.cx - kMargin - okW, okTop, okW, okH, FALSE);
    // The dialog grows to hold them, with the margin below the button.
    RECT client{0, 0, page.cx, okTop + okH + kMargin};
    // Adds the frame and caption to the client size, as SetWindowPos takes the size of the whole
    // window.
    AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
    SetWindowPos(dialog, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DeviceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* d = reinterpret_cast<DeviceDialog*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            KwSetEditCtrlFont(dialog, nullptr);
            LayOut(dialog, d->size);
            // Centring has to follow LayOut, which changes the dialog's size but not its position.
            KwWndCenter(dialog, nullptr, POINT{0, 0}, 0x8001);
            SetFocus(GetDlgItem(dialog, IDOK));
            RECT place{0, 0, d->size.cx, d->size.cy};
            // The page creates its window as a child of the dialog in Activate, so it can be shown
            // only after that succeeds. The rectangle is the one LayOut gave the place holder.
            if (SUCCEEDED(d->page->Activate(dialog, &place, FALSE))) d->page->Show(SW_SHOWNORMAL);
            return FALSE;  // the focus is set
        }
        case WM_NOTIFY: {
            // The page's own sheet notifications: this dialog answers them itself.
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == PSN_APPLY || hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND:
            // Esc and the close box arrive as IDCANCEL and end the dialog just as the button does.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            // The dialog gets WM_DESTROY before its children go, so the page can still take down
            // its own window. The pointer is null if WM_INITDIALOG never stored it.
            if (auto* d = reinterpret_cast<DeviceDialog*>(GetWindowLongPtrA(dialog, DWLP_USER))) d->page->Deactivate();
            return FALSE;
        default:
            return FALSE;
    }
}

template <class T>
void ReleaseIf(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// ---- the soft-synth driver's page ----

HRESULT EngineSoftSynthPage(IPropertyPage** page, IUnknown** synthClass) {
    *page = nullptr;
    *synthClass = nullptr;
    // Walks the driver classes for the first soft synth whose kind is 1 and asks it for its
    // settings page. S_OK hands the caller a reference to both the page and the class; S_FALSE
    // means there is none and leaves both null.
    IKWMIDIDriverManager* manager = nullptr;
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager))) || !manager)
        return S_FALSE;
    IKWSoftSynthClass* found = nullptr;
    IEnumKWMIDIDriverClass* classes = nullptr;
    if (SUCCEEDED(manager->EnumDriverClasses(&classes)) && classes) {
        IKWMIDIDriverClass* cls = nullptr;
        ULONG fetched = 0;
        // The test of found comes first, so the walk stops at the match without fetching another
        // class that nobody would release.
        while (!found && classes->Next(1, &cls, &fetched) == S_OK && fetched == 1) {
            IKWSoftSynthClass* synth = nullptr;
            if (SUCCEEDED(cls->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&synth))) && synth) {
                if (synth->GetSynthKind() == 1)
                    found = synth;
                else
                    synth->Release();
            }
            // Released on every round, match or not: found has its own reference from
            // QueryInterface.
            cls->Release();
        }
        classes->Release();
    }
    manager->Release();
    if (!found) return S_FALSE;
    if (FAILED(found->CreateSettingsObject(IID_IPropertyPage, reinterpret_cast<void**>(page))) || !*page) {
        found->Release();
        *page = nullptr;
        return S_FALSE;
    }
    *synthClass = found;
    return S_OK;
}

// The hosted page between HostSynthPage and DropSynthPage. page is set only when every hosting
// step succeeded.
struct VstiState {
    IPropertyPage* page = nullptr;
    PROPPAGEINFO info{};
    bool active = false;
};
VstiState g_vsti;

// The site calls this when the hosted page reports a status change; data is the window passed to
// KwPageSite_Create. It turns on the sheet's Apply button and leaves softSynthChanged for
// PSN_APPLY to act on.
void OnSynthStatus(void* data, DWORD) {
    HWND page = static_cast<HWND>(data);
    if (PrefsSheetContext* ctx = PrefsPage_Context(page)) {
        ctx->softSynthChanged = TRUE;
        SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
    }
}

void HostSynthPage(HWND window) {
    IPropertyPage* page = nullptr;
    IUnknown* synthClass = nullptr;
    if (Prefs_FindSoftSynthPage(&page, &synthClass) != S_OK || !page) {
        ReleaseIf(page);
        ReleaseIf(synthClass);
        return;
    }
    IPropertyPageSite* site = KwPageSite_Create(OnSynthStatus, window);
    g_vsti.info.cb = sizeof g_vsti.info;
    RECT rc{};
    GetClientRect(window, &rc);
    // The chain stops at the first failure. The order matters: the page needs its site and objects
    // before it is activated, and must be activated before it is shown.
    bool ok = site && SUCCEEDED(page->SetPageSite(site)) && SUCCEEDED(page->SetObjects(1, &synthClass)) &&
              SUCCEEDED(page->GetPageInfo(&g_vsti.info)) && SUCCEEDED(page->Activate(window, &rc, FALSE)) &&
              SUCCEEDED(page->Show(SW_SHOWNORMAL));
    if (ok) {
        g_vsti.page = page;
        g_vsti.active = true;
    } else {
        // Undoes the hosting, so that the page lets go of the class and the site before its last
        // reference here is dropped.
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->Release();
    }
    ReleaseIf(site);  // the hosted page keeps its own
    ReleaseIf(synthClass);
}

// Takes the page down in reverse order: hidden, deactivated, then parted from its objects and
// site, and released last. With nothing hosted it only resets the state.
void DropSynthPage() {
    if (g_vsti.page) {
        if (g_vsti.active) {
            g_vsti.page->Show(SW_HIDE);
            g_vsti.page->Deactivate();
        }
        g_vsti.page->SetObjects(0, nullptr);
        g_vsti.page->SetPageSite(nullptr);
        g_vsti.page->Release();
    }
    // Done outside the test above, because a hosting that failed after GetPageInfo leaves its
    // strings here with no page kept.
    FreeInfo(g_vsti.info);
    g_vsti = VstiState{};
}

}  // namespace prefs_pagehost

// The lookup goes through a pointer so that it can be replaced; HostSynthPage relies only on the
// results and the ownership described above.
HRESULT (*Prefs_FindSoftSynthPage)(IPropertyPage**, IUnknown**) = prefs_pagehost::EngineSoftSynthPage;

int Prefs_DevicePropertiesDlg(HWND parent, LPARAM, IUnknown* object) {
    using namespace prefs_pagehost;
    if (!object) return 1;
    IKWAudioDriverClass* cls = nullptr;
    IKWAudioDevice* device = nullptr;
    object->QueryInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&cls));
    object->QueryInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&device));
    // The object may be a driver class or a device. A device that is not itself a class is asked
    // for its class, so both pointers can be set from here on. The result is 1 on every path.
    if (!cls && device) device->QueryDriverObject(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&cls));
    if (cls) cls->SetProperty(0, 1);
    if (!cls && !device) return 1;
    IPropertyPageSite* site = KwPageSite_Create(nullptr, nullptr);
    IPropertyPage* page = nullptr;
    if (site) {
        // A device's own page is preferred; the class's page serves when there is no device. The
        // target below follows the same choice, so the page is given the object it was made for.
        if (device)
            device->CreateDriverObject(IID_IPropertyPage, reinterpret_cast<void**>(&page));
        else
            cls->CreatePropertyPage(IID_IPropertyPage, reinterpret_cast<void**>(&page));
    }
    if (page) {
        IUnknown* target = device ? static_cast<IUnknown*>(device) : static_cast<IUnknown*>(cls);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        if (SUCCEEDED(page->SetPageSite(site)) && SUCCEEDED(page->GetPageInfo(&info)) &&
            SUCCEEDED(page->SetObjects(1, &target))) {
            DeviceDialog d{page, info.size};
            const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0,
                                     static_cast<WORD>(std::size(kDeviceItems)), 0, 0, 200, 120, 0, 0,
                                     "Device Properties", 8, nullptr};
            if (DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, kDeviceItems)) {
                // Modal, so d, info and the template stay valid until the dialog has closed.
                DialogBoxIndirectParamA(nullptr, t, parent, DeviceDialogProc, reinterpret_cast<LPARAM>(&d));
                // The template lies in a locked global block known here by its address; the handle
                // is looked up from it, because unlocking and freeing both take the handle.
                HGLOBAL h = GlobalHandle(t);
                GlobalUnlock(h);
                GlobalFree(h);
            }
            page->SetObjects(0, nullptr);
        }
        // Also reached when a step above failed: info started zeroed, so strings that were never
        // filled in are null.
        FreeInfo(info);
        // The site is taken away before the release, so that page and site do not keep each other
        // alive.
        page->SetPageSite(nullptr);
        page->Release();
    }
    ReleaseIf(site);
    ReleaseIf(cls);
    ReleaseIf(device);
    return 1;
}

INT_PTR CALLBACK Prefs_VstiPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    using namespace prefs_pagehost;
    switch (message) {
        case WM_INITDIALOG:
            PrefsPage_Init(page, lParam);
            // Clears whatever an earlier opening left in g_vsti, since HostSynthPage overwrites
            // the state without releasing it.
            DropSynthPage();
            HostSynthPage(page);
            return TRUE;
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == PSN_APPLY) {
                PrefsPage_Apply(ctx);
                if (ctx->softSynthChanged) {
                    if (const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks(); hooks->recountSoftSynths)
                        hooks->recountSoftSynths();
                    // Cleared even when no hook is set, so the next apply recounts only after a
                    // new status change.
                    ctx->softSynthChanged = FALSE;
                }
                // The hosted page is told on every apply, whether or not it reported a change.
                if (g_vsti.page) g_vsti.page->Apply();
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            if (hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
                SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            // A page without a context hosted nothing, and g_vsti is left alone.
            if (PrefsPage_Context(page)) DropSynthPage();
            return FALSE;
        default:
            return FALSE;
    }
}
