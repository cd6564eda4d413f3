// The wave driver classes' settings page ("Wave MME Driver"): a property page over dialog 1000
// that lists the class's output and input ports and edits, port by port, position
// interpolation, no pre-roll and the position bias. Values change only in the list's items
// until the sheet applies the page or the page goes; the class stores them per port name
// when it gives its devices up.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/controls/trackbar.h"
#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/proppage.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace {

constexpr WORD kPageDialog = 1000;
constexpr int kIdList = 1134;
constexpr int kIdInterpolate = 1099;
constexpr int kIdBias = 1077;
constexpr int kIdBiasText = 1176;
constexpr int kIdNoPreroll = 1163;
// The limits of the slider only; the output port stores whatever bias it is given. There each step
// is worth 512 bytes, so the slider spans 32768 bytes either way.
constexpr LONG kBiasMin = -64;
constexpr LONG kBiasMax = 64;

// Pairs of control id and help topic, closed by a pair of zeros. The bias slider and its text
// share one topic.
constexpr DWORD kHelpTopics[] = {1134, 100, 1001, 100, 1099, 101, 1176, 102, 1077, 102, 1000, 102, 1163, 104, 0, 0};

// One list line: the port and the three values it shows until they are applied.
struct WavePortPageItem {
    // Owns one reference, taken over from the enumerator in AddLine and given back in ClearItems.
    IUnknown* port;
    bool output;
    LONG interpolate;  // property 23
    LONG noPreroll;    // property 64, output ports only
    LONG bias;         // property 65
};

HKWLANG PageLang() {
    if (HKWLANG lang = kwf::KernelLang()) return lang;
    // Before kernel start-up (and in programs that carry the kernel code) the module's own
    // resources serve; the handle is kept for the process.
    static HKWLANG const own = [] {
        // Runs once, on the first call that finds no kernel language. A failed open is remembered
        // as null and not tried again.
        HKWLANG h = nullptr;
        return SUCCEEDED(KwLang_Open(&h, kwf::KernelModule(), 0, 0)) ? h : nullptr;
    }();
    return own;
}

// The COM side of the page. The host gives it a driver class through SetObjects, then Activate
// creates the dialog, whose procedure fills the list and holds the class's devices. Deactivate or
// the destructor destroys the window, and the procedure's WM_DESTROY handling then writes the
// values to the ports and lets the devices go. The page itself keeps no settings; they live in the
// list's items.
class KwWaveSettingsPage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so setting the same site
        // twice cannot drop its last reference in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        // The sheet may ask for the size before any window exists, so the dialog template is
        // measured here; if that fails the preset size stays.
        if (!window_) {
            SIZE s{};
            if (KwGetDialogSize(PageLang(), kPageDialog, &WavePortPage_DlgProc, 0, &s)) size_ = s;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        // The dialog template uses the trackbar's window class, and creating the dialog would fail
        // if the class were not registered yet.
        KwTrackbar_EnsureRegistered();
        window_ = KwCreateDialogParam(PageLang(), MAKEINTRESOURCEA(kPageDialog), parent, &WavePortPage_DlgProc,
                                      LPARAM(this));
        if (!window_) return E_UNEXPECTED;
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        // DestroyWindow sends WM_DESTROY before it returns, so by the next line the values are
        // applied and the devices released.
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        const ULONG cb = std::min<ULONG>(info->cb, sizeof(PROPPAGEINFO));
        PROPPAGEINFO filled{};
        filled.cb = cb;
        const char* title = "Wave MME Driver";
        // A length of -1 makes the count include the terminating zero, so the allocation needs no
        // extra character.
        const int n = MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0);
        filled.pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
        if (filled.pszTitle) MultiByteToWideChar(CP_ACP, 0, title, -1, filled.pszTitle, n);
        filled.size = size_;
        // Copies no more than the caller's stated size, which may be that of a shorter record. The
        // title's memory then belongs to the caller.
        std::memcpy(info, &filled, cb);
        // A record too short for the title does not take it.
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // The page serves one class at a time. A count of zero is the host's way to make it drop
        // its reference.
        if (count > 1) return E_UNEXPECTED;
        if (class_) class_->Release();
        class_ = nullptr;
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        return objects[0]->QueryInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_));
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (window_) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    // Does nothing because the dialog procedure writes the values itself, on PSN_APPLY and again
    // when the window is destroyed.
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    IKWAudioDriverClass* Class() const { return class_; }
    // The page keeps the class's devices while its dialog shows them, so that what it applies
    // lands on the ports the class stores when it gives them up.
    void HoldDevices() {
        // holding_ pairs each successful acquire with one release: a repeated call does not
        // acquire twice, and LetDevicesGo can run from both WM_DESTROY and the destructor.
        if (class_ && !holding_ && SUCCEEDED(class_->AcquireDevices())) holding_ = true;
    }
    void LetDevicesGo() {
        if (class_ && holding_) class_->ReleaseDevices();
        holding_ = false;
    }

private:
    ~KwWaveSettingsPage() override {
        // The window goes first, since its WM_DESTROY handling still uses this page, its class and
        // the ports.
        if (window_) DestroyWindow(window_);
        LetDevicesGo();
        if (class_) class_->Release();
        if (site_) site_->Release();
    }

    HWND window_ = nullptr;
    SIZE size_{204, 204};
    IPropertyPageSite* site_ = nullptr;
    IKWAudioDriverClass* class_ = nullptr;
    bool holding_ = false;
};

// --- the dialog -------------------------------------------------------------------------------------

KwWaveSettingsPage* PageOf(HWND dialog) {
    return reinterpret_cast<KwWaveSettingsPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Null for a bad index and also for a line whose item could not be allocated, as such a line has
// no data set. Callers must check.
WavePortPageItem* ItemAt(HWND dialog, int line) {
    const LRESULT data = SendDlgItemMessageA(dialog, kIdList, LB_GETITEMDATA, WPARAM(line), 0);
    return data == LB_ERR ? nullptr : reinterpret_cast<WavePortPageItem*>(data);
}

WavePortPageItem* Selected(HWND dialog) {
    const LRESULT line = SendDlgItemMessageA(dialog, kIdList, LB_GETCURSEL, 0, 0);
    return line == LB_ERR ? nullptr : ItemAt(dialog, int(line));
}

void ClearItems(HWND dialog) {
    const int n = int(SendDlgItemMessageA(dialog, kIdList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        if (WavePortPageItem* item = ItemAt(dialog, i)) {
            // The list box knows nothing of what its item data points to, so ports and items are
            // freed before the lines are removed.
            item->port->Release();
            delete item;
        }
    }
    SendDlgItemMessageA(dialog, kIdList, LB_RESETCONTENT, 0, 0);
}

// Takes over the caller's reference to the port: it ends up in the item or is released here on
// failure. The text fits, as the longer prefix is 9 characters and the name at most 31, well under
// 64.
template <class Port>
void AddLine(HWND dialog, const char* format, Port* port, bool output) {
    char name[32] = {};
    port->GetName(name, sizeof name);
    char line[64];
    std::snprintf(line, sizeof line, format, name);
    const LRESULT at = SendDlgItemMessageA(dialog, kIdList, LB_ADDSTRING, 0, LPARAM(line));
    auto* item = new (std::nothrow) WavePortPageItem{port, output, 0, 0, 0};
    if (!item || at == LB_ERR) {
        delete item;
        port->Release();
        return;
    }
    // The item starts with zeros, so a property the port does not answer shows as off or as no
    // bias.
    port->GetProperty(KWPORTPROP_EXTRAPOLATE, &item->interpolate);
    if (output) port->GetProperty(KWPORTPROP_NO_PREROLL, &item->noPreroll);
    port->GetProperty(KWPORTPROP_POSITION_BIAS, &item->bias);
    SendDlgItemMessageA(dialog, kIdList, LB_SETITEMDATA, WPARAM(at), LPARAM(item));
}

void SetBiasRange(HWND dialog) {
    SendDlgItemMessageA(dialog, kIdBias, KWCM_SETRANGEMIN, 0, kBiasMin);
    SendDlgItemMessageA(dialog, kIdBias, KWCM_SETRANGEMAX, 1, kBiasMax);
}

void ShowBiasText(HWND dialog, LONG bias) {
    char text[32] = {};
    KwLongToText(bias, text, TRUE);
    SetDlgItemTextA(dialog, kIdBiasText, text);
}

// Brings the controls in line with the selected item. With nothing selected they are unchecked,
// disabled and show a bias of 0; the pre-roll box is enabled for output ports only.
void ShowSelected(HWND dialog) {
    const WavePortPageItem* item = Selected(dialog);
    CheckDlgButton(dialog, kIdNoPreroll, BST_UNCHECKED);
    CheckDlgButton(dialog, kIdInterpolate, BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, kIdNoPreroll), item && item->output);
    EnableWindow(GetDlgItem(dialog, kIdInterpolate), item != nullptr);
    if (item) {
        CheckDlgButton(dialog, kIdInterpolate, item->interpolate ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, kIdNoPreroll, item->noPreroll ? BST_CHECKED : BST_UNCHECKED);
    }
    SetBiasRange(dialog);
    EnableWindow(GetDlgItem(dialog, kIdBias), item != nullptr);
    EnableWindow(GetDlgItem(dialog, kIdBiasText), item != nullptr);
    const LONG bias = item ? item->bias : 0;
    ShowBiasText(dialog, bias);
    SendDlgItemMessageA(dialog, kIdBias, KWCM_SETPOS, item ? 1 : 0, bias);
}

void FillList(HWND dialog, KwWaveSettingsPage* page) {
    ClearItems(dialog);
    IKWAudioDriverClass* c = page->Class();
    if (c) {
        // The devices are acquired before the ports are listed, so the list shows the ports that
        // will later receive the values.
        page->HoldDevices();
        IEnumKWAudioOutPort* outs = nullptr;
        if (SUCCEEDED(c->EnumOutPorts(&outs)) && outs) {
            IKWAudioOutPort* p = nullptr;
            while (outs->Next(1, &p, nullptr) == S_OK) AddLine(dialog, "Output : %s", p, true);
            outs->Release();
        }
        IEnumKWAudioInPort* ins = nullptr;
        if (SUCCEEDED(c->EnumInPorts(&ins)) && ins) {
            IKWAudioInPort* p = nullptr;
            while (ins->Next(1, &p, nullptr) == S_OK) AddLine(dialog, "Input : %s", p, false);
            ins->Release();
        }
    }
    // Selecting by message sends no LBN_SELCHANGE, so the controls have to be refreshed by hand.
    // In an empty list the selection fails and ShowSelected disables them.
    SendDlgItemMessageA(dialog, kIdList, LB_SETCURSEL, 0, 0);
    ShowSelected(dialog);
}

// From the last line to the first; the ports' answers are not looked at.
void ApplyItems(HWND dialog) {
    const int n = int(SendDlgItemMessageA(dialog, kIdList, LB_GETCOUNT, 0, 0));
    for (int i = n - 1; i >= 0; --i) {
        const WavePortPageItem* item = ItemAt(dialog, i);
        if (!item) continue;
        IKWAudioOutPort* out = nullptr;
        IKWAudioInPort* in = nullptr;
        // The port's own interfaces decide which call is used, not the item's output flag. Each
        // successful query adds a reference, released once the properties are written.
        if (SUCCEEDED(item->port->QueryInterface(IID_IKWAudioOutPort, reinterpret_cast<void**>(&out)))) {
            out->SetProperty(KWPORTPROP_EXTRAPOLATE, &item->interpolate);
            out->SetProperty(KWPORTPROP_NO_PREROLL, &item->noPreroll);
            out->SetProperty(KWPORTPROP_POSITION_BIAS, &item->bias);
            out->Release();
        } else if (SUCCEEDED(item->port->QueryInterface(IID_IKWAudioInPort, reinterpret_cast<void**>(&in)))) {
            in->SetProperty(KWPORTPROP_EXTRAPOLATE, &item->interpolate);
            in->SetProperty(KWPORTPROP_POSITION_BIAS, &item->bias);
            in->Release();
        }
    }
}

}  // namespace

INT_PTR CALLBACK WavePortPage_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The page pointer arrives as the creation parameter and is kept in the dialog for later
        // messages. SetPageSite passes 0 when it only measures, and with a null pointer the list
        // is not filled and WM_DESTROY has nothing to apply.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        KwSetEditCtrlFont(dialog, nullptr);
        if (auto* page = reinterpret_cast<KwWaveSettingsPage*>(lParam)) FillList(dialog, page);
        return TRUE;
    }
    case WM_DESTROY:
        if (KwWaveSettingsPage* page = PageOf(dialog)) {
            // Closing the sheet keeps the changes.
            ApplyItems(dialog);
            // Must follow ApplyItems, which needs the items and their ports, and come before the
            // devices are given up, so the list's port references are gone by then.
            ClearItems(dialog);
            page->LetDevicesGo();
        }
        return FALSE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!header) return FALSE;
        if (header->code == PSN_APPLY) {
            ApplyItems(dialog);
            // A dialog procedure answers a notification through DWLP_MSGRESULT and returns TRUE to
            // say that the value counts.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
        if (header->code == PSN_KILLACTIVE) {
            // FALSE lets the sheet leave the page; nothing typed here can be invalid.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);
            return TRUE;
        }
        if (header->code == PSN_SETACTIVE) SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
        return FALSE;
    }
    case WM_HELP: {
        const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
        if (help) KwHelp_ContextPopupHelp(0, dialog, 0, help->iCtrlId, kHelpTopics, nullptr);
        return TRUE;
    }
    case WM_COMMAND: {
        // Null when no line is selected, which is why the check box branches test it. They change
        // the item only; the port keeps its old value until ApplyItems runs.
        WavePortPageItem* item = Selected(dialog);
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kIdList && code == LBN_SELCHANGE) {
            ShowSelected(dialog);
        } else if (id == kIdInterpolate && code == BN_CLICKED && item) {
            item->interpolate = IsDlgButtonChecked(dialog, kIdInterpolate) == BST_CHECKED ? 1 : 0;
        } else if (id == kIdNoPreroll && code == BN_CLICKED && item && item->output) {
            item->noPreroll = IsDlgButtonChecked(dialog, kIdNoPreroll) == BST_CHECKED ? 1 : 0;
        }
        return FALSE;
    }
    case WM_HSCROLL: {
        // The message comes from any horizontal scroll control in the dialog, so others are turned
        // away before the position is read.
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != kIdBias) return FALSE;
        const int pos = Trackbar_DefScrollProc(0, LOWORD(wParam), reinterpret_cast<HWND>(lParam), 1, 8);
        char text[16];
        std::snprintf(text, sizeof text, "%d", pos);
        SetWindowTextA(reinterpret_cast<HWND>(lParam), text);
        // Take over the bias.
        SetBiasRange(dialog);
        // The position is read back from the control after the range is set again, and this value,
        // not the one returned by the scroll helper, is stored in the item and shown.
        const LONG bias = LONG(SendDlgItemMessageA(dialog, kIdBias, KWCM_GETPOS, 0, 0));
        if (WavePortPageItem* item = Selected(dialog)) item->bias = bias;
        ShowBiasText(dialog, bias);
        return TRUE;
    }
    default: return FALSE;
    }
}

HRESULT WaveSettingsPage_Create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Other interfaces are refused before anything is allocated, and the caller's pointer is
    // already null by then.
    if (!(iid == IID_IUnknown) && !(iid == IID_IPropertyPage)) return E_NOINTERFACE;
    KwTrackbar_EnsureRegistered();
    return KwComObject_HandOut(new (std::nothrow) KwWaveSettingsPage, iid, out);
}
