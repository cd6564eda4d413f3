// The settings pages: a device's "ASIO Driver" page (full or compact layout), the class's
// "ASIO Configuration" page, the modal "ASIO Configure" sheet a device opens itself, and the
// about box. A device page opens its device while its dialog lives, so the driver stays loaded
// while it is shown.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audiodrvs/asio/kwasio.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/prsht.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace kwasio {

namespace {

// Puts ASIO device settings on screen by asking the driver for its values and filling dialog
// controls with the answers. A page object receives its device or class through SetObjects, and
// Activate then creates the dialog from it. StartDialog gives each device dialog its own heap
// record, device reference and Acquire, and EndDialogData undoes them on WM_DESTROY. User choices
// go to the device first, and the controls are then refilled from what it reports. The device's
// kPanelUsed flag links the compact dialog to its page: the dialog sets it after the driver's
// control panel ran, and IsPageDirty and Apply read it.
constexpr WORD kFullDialog = 1368, kClassDialog = 1369, kCompactDialog = 1370, kAboutDialog = 1;
// The same control ids serve both device layouts, but not always the same kind of control:
// kIdClocks is a combo box in the full layout and plain text in the compact one.
constexpr int kIdName = 1591, kIdSizes = 1596, kIdMonitorModes = 1593, kIdClocks = 1594, kIdClockStatus = 1595,
              kIdConfigure = 1087, kIdRefresh = 1590, kIdLatency = 1238, kIdAbout = 1233, kIdMonitorCheck = 1232;
constexpr UINT kMsgSheetChanged = 0x468;

// Finds the module that contains this very function by its address, so dialogs and strings load
// from the right binary even when the code sits in a DLL. The lookup runs once.
HMODULE Module() {
    static HMODULE self = [] {
        HMODULE m = nullptr;
        // The unchanged-refcount flag means the handle is only borrowed, so there is nothing to
        // free later.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&Module), &m);
        return m;
    }();
    return self;
}

// Returns a wide copy in COM task memory, which whoever receives it must release with
// CoTaskMemFree. The result is null when the allocation fails.
LPOLESTR TaskWide(const char* text) {
    // A source length of -1 makes the count include the terminating zero, so n characters are
    // enough for the whole string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
    if (out) MultiByteToWideChar(CP_ACP, 0, text, -1, out, n);
    return out;
}

class AsioDevicePage;

// What a device dialog knows: its device (one reference, opened while the dialog lives) and
// the page it belongs to (null for the sheet's page).
struct DialogData {
    // Only the heap copy made by StartDialog owns the reference. The page's data_ member and the
    // local in SheetPageProc merely lend the pointer until that copy exists.
    AsioDevice* device;
    AsioDevicePage* page;
};

// These are declared early because the page classes pass them to CreateDialogParamA, while
// CompactProc in turn needs the complete AsioDevicePage to call Changed().
INT_PTR CALLBACK FullProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CompactProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ClassProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ---- the fills ----

void FillName(HWND dialog, AsioDevice* d) {
    char name[260] = "", line[300];
    d->GetName(name, sizeof name);
    const long version = d->CallGetDriverVersion();
    // Version 0 is treated as no version and leaves the suffix off; a device named "Card" with
    // version 2 shows as "Card  v.2".
    if (version)
        std::snprintf(line, sizeof line, "%s  v.%ld", name, version);
    else
        std::snprintf(line, sizeof line, "%s", name);
    SetDlgItemTextA(dialog, kIdName, line);
}

// Rebuilds the list of buffer sizes. Each entry's item data holds the size as a number, which
// FullProc reads back on a selection change, so the text can carry extra words.
void FillSizes(HWND dialog, AsioDevice* d) {
    HWND list = GetDlgItem(dialog, kIdSizes);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    int mn = 0, mx = 0, preferred = 0, granularity = 0;
    if (FAILED(d->GetBufferSizes(&mn, &mx, &preferred, &granularity))) {
        EnableWindow(list, FALSE);
        return;
    }
    char text[64];
    // Equal limits leave nothing to choose: with 512 for both, the single entry starts with "512"
    // and the list is disabled. Index 0 is valid here because the list was just emptied.
    if (mn == mx) {
        std::snprintf(text, sizeof text, "%d (control pannel to change)", preferred);
        SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, 0, LPARAM(preferred));
        SendMessageA(list, CB_SETCURSEL, 0, 0);
        EnableWindow(list, FALSE);
        return;
    }
    // Without a positive step the loop below could not advance, so only the preferred size is
    // offered.
    if (granularity <= 0) {
        std::snprintf(text, sizeof text, "%d", preferred);
        SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, 0, LPARAM(preferred));
        SendMessageA(list, CB_SETCURSEL, 0, 0);
        EnableWindow(list, TRUE);
        return;
    }
    for (int v = mn; v < mx; v += granularity) {
        std::snprintf(text, sizeof text, "%d", v);
        // The index returned by CB_ADDSTRING is used rather than a running count, so text and item
        // data stay together even if the combo box sorts its entries.
        const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(at), LPARAM(v));
        // The selection is made only when the preferred size falls on a step: from 64 in steps of
        // 64, a preferred 256 is selected, while 100 would match no entry. CB_SETCURSEL sends no
        // CBN_SELCHANGE, so filling the list does not re-enter the change handler.
        if (v == preferred) SendMessageA(list, CB_SETCURSEL, WPARAM(at), 0);
    }
    EnableWindow(list, TRUE);
}

// The driver says yes to a future() query with ASE_SUCCESS, not with ASE_OK, so a plain 0 counts
// as no support here.
bool CanMonitor(AsioDevice* d) { return d->CallFuture(kAsioCanInputMonitor, nullptr) == ASE_SUCCESS; }

void FillMonitorModes(HWND dialog, AsioDevice* d) {
    HWND list = GetDlgItem(dialog, kIdMonitorModes);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    static const char* const kModes[] = {"None", "Manual", "While Track Record Enabled", "While Recording",
                                         "Tapemachine Style"};
    for (int i = 0; i < 5; ++i) {
        const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(kModes[i]));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
    }
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    // The modes are listed in either case; the driver's ability to monitor decides only whether
    // the list can be used.
    EnableWindow(list, CanMonitor(d));
}

void FillClocks(HWND dialog, AsioDevice* d) {
    double rate = 0;
    char text[64];
    // Only ASE_NoClock selects the warning text. Otherwise the rate in Hz is shown in kHz, so
    // 44100 becomes "44.100 kHz".
    if (d->CallGetSampleRate(&rate) == ASE_NoClock)
        std::snprintf(text, sizeof text, "No Clock Source!");
    else
        std::snprintf(text, sizeof text, "Sample Rate: %0.3f kHz", rate / 1000);
    SetDlgItemTextA(dialog, kIdClockStatus, text);
    HWND list = GetDlgItem(dialog, kIdClocks);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    ASIOClockSource clocks[16] = {};
    // Goes in as the capacity of the array and comes back as the driver's count. The loop still
    // caps it at 16, so a larger answer cannot run past the array.
    long count = 16;
    const bool ok = d->CallGetClockSources(clocks, &count) == ASE_OK;
    if (ok)
        for (long i = 0; i < std::min(count, 16L); ++i) {
            // The name comes from the driver and may fill all 32 bytes, so a terminator is forced
            // before it is used as a string.
            clocks[i].name[sizeof clocks[i].name - 1] = 0;
            const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(clocks[i].name));
            // Stores the driver's own clock index, which can differ from the position in the list
            // and is what CallSetClockSource is given.
            SendMessageA(list, CB_SETITEMDATA, WPARAM(at), LPARAM(clocks[i].index));
            if (clocks[i].isCurrentSource) SendMessageA(list, CB_SETCURSEL, WPARAM(at), 0);
        }
    // With a single clock there is nothing to switch to, so the list is only enabled from two
    // upwards.
    EnableWindow(list, ok && count > 1);
}

// Refreshes everything that can change while the dialog is open. The driver's name is left out
// because StartDialog writes it once.
void RefillFull(HWND dialog, AsioDevice* d) {
    FillSizes(dialog, d);
    FillMonitorModes(dialog, d);
    FillClocks(dialog, d);
}

void FillLatency(HWND dialog, AsioDevice* d) {
    long preferred = 0;
    double rate = 0;
    d->CallGetBufferSize(nullptr, nullptr, &preferred, nullptr);
    d->CallGetSampleRate(&rate);
    // Computes the length of one preferred buffer in units of 100 ns, rounded to the nearest. For
    // 512 samples at 44100 Hz that is 116100, and the division by 10000 below gives "11 ms (512
    // samples)". A rate of 0 yields 0 instead of a division by zero.
    const LONGLONG time = rate > 0 ? LONGLONG(double(preferred) / rate * 10000000.0 + 0.5) : 0;
    char text[128];
    KwPrintFN(text, sizeof text, "$d ms ($d samples)", int(time / 10000), int(preferred));
    SetDlgItemTextA(dialog, kIdLatency, text);
}

void FillCompact(HWND dialog, AsioDevice* d) {
    FillLatency(dialog, d);
    const bool can = CanMonitor(d);
    HWND check = GetDlgItem(dialog, kIdMonitorCheck);
    EnableWindow(check, can);
    // The box is ticked only if the driver can monitor and the device's kMonitoring flag is set; a
    // set flag alone shows as unticked.
    SendMessageA(check, BM_SETCHECK, can && (d->Flags() & kMonitoring) ? BST_CHECKED : BST_UNCHECKED, 0);
    ASIOClockSource clocks[16] = {};
    long count = 16;
    char clock[40] = "";
    if (d->CallGetClockSources(clocks, &count) == ASE_OK)
        for (long i = 0; i < std::min(count, 16L); ++i)
            if (clocks[i].isCurrentSource) std::snprintf(clock, sizeof clock, "%.32s", clocks[i].name);
    double rate = 0;
    char text[96];
    if (d->CallGetSampleRate(&rate) == ASE_NoClock)
        std::snprintf(text, sizeof text, "(None)");
    else
        std::snprintf(text, sizeof text, "%s: (%0.3f kHz)", clock, rate / 1000);
    SetDlgItemTextA(dialog, kIdClocks, text);
}

// Swaps the dialog's current Acquire for a new one, so the count stays balanced with the Unacquire
// in EndDialogData. Callers refill the controls afterwards to show what the driver reports then.
void Reopen(AsioDevice* d) {
    d->Unacquire();
    d->Acquire();
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        char format[64], caption[96];
        // The loaded text is itself a format with one %s for the product name. A replacement
        // string in the resources must keep exactly that placeholder.
        LoadText(1022, format, sizeof format);
        std::snprintf(caption, sizeof caption, format, "Vantorel ASIO Driver");
        SetWindowTextA(dialog, caption);
        SetDlgItemTextA(dialog, 1243, "Vantorel ASIO Driver");
        SetDlgItemTextA(dialog, 1240, "Version 1.0 (Build 113)");
        SetDlgItemTextA(dialog, 1242, "Plays and records through the low-latency drivers installed.");
        char line[64];
        LoadText(1021, line, sizeof line);
        SetDlgItemTextA(dialog, 1241, line);
        KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default: return FALSE;
    }
}

void ShowAbout(HWND parent) { DialogBoxParamA(Module(), MAKEINTRESOURCEA(kAboutDialog), parent, AboutProc, 0); }

// For WM_ERASEBKGND, wParam is the device context to paint into. Returning TRUE keeps the default
// erase from painting over the result, and the system colour brush must not be deleted.
BOOL PaintFace(HWND dialog, WPARAM wParam) {
    RECT rc;
    GetClientRect(dialog, &rc);
    FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
    return TRUE;
}

// ---- the device page ----

class AsioDevicePage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so passing the same site
        // again cannot drop its last reference.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        // Measures the page once by creating a throwaway dialog from the template that applies at
        // this moment. Its procedure handles nothing, so no device is opened. If creation fails,
        // size_ keeps its default of 204 by 204.
        if (!window_ && !measured_) {
            measured_ = true;
            HWND probe = CreateDialogParamA(Module(), MAKEINTRESOURCEA(Template()), GetDesktopWindow(),
                                            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
            if (probe) {
                RECT rc{};
                GetWindowRect(probe, &rc);
                size_ = SIZE{rc.right - rc.left, rc.bottom - rc.top};
                DestroyWindow(probe);
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        // CreateDialogParamA delivers WM_INITDIALOG before it returns, and StartDialog copies
        // data_ there. Changing data_ later has no effect on a dialog that already exists.
        data_ = DialogData{device_, this};
        const WORD id = Template();
        window_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(id), parent, id == kCompactDialog ? CompactProc : FullProc,
                                     LPARAM(&data_));
        if (!window_) return E_UNEXPECTED;
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        // DestroyWindow sends WM_DESTROY synchronously, so the dialog has given up its device
        // before this returns.
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        // Never writes more than the caller's structure holds, as told by its cb, and reports the
        // copied size back in the same field.
        const ULONG cb = std::min<ULONG>(info->cb, sizeof(PROPPAGEINFO));
        char title[64];
        LoadText(1030, title, sizeof title);
        PROPPAGEINFO filled{};
        filled.cb = cb;
        filled.pszTitle = TaskWide(title);
        filled.size = size_;
        std::memcpy(info, &filled, cb);
        // The caller owns the title only if the pointer fitted into the copied bytes. In a 64-bit
        // build it ends at byte 16, so a cb of 8 means the string must be freed here or it would
        // leak.
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (count == 0) {
            Unbind();
            return S_OK;
        }
        if (count != 1) return E_UNEXPECTED;
        // The old device is let go before the new pointer is checked, so a failing call leaves the
        // page without a device rather than with the previous one.
        Unbind();
        if (!objects || !objects[0]) return E_POINTER;
        IKWAudioDevice* device = nullptr;
        const HRESULT hr = objects[0]->QueryInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&device));
        AUDIODRVMODEL model = 0;
        // The model is checked before the downcast, since other kinds of device answer the same
        // interface. On a match, the reference from QueryInterface becomes the one device_ holds.
        if (SUCCEEDED(hr) && device && SUCCEEDED(device->GetModel(&model)) && model == AUDIODRV_ASIO)
            device_ = static_cast<AsioDevice*>(device);  // this library's pages are only made by its devices
        else if (device)
            device->Release();
        return hr;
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
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return device_ && (device_->Flags() & kPanelUsed) ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        // There is work only after the control panel was used in the compact dialog; otherwise the
        // driver is not reset and S_FALSE is returned.
        if (!window_ || !device_ || !(device_->Flags() & kPanelUsed)) return S_FALSE;
        const HRESULT hr = device_->ResetDriver();
        device_->SetFlag(kPanelUsed, false);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    void Changed() {
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }

private:
    ~AsioDevicePage() override {
        // The window goes first so that WM_DESTROY can run EndDialogData while the page still
        // exists and is bound to its device.
        if (window_) DestroyWindow(window_);
        Unbind();
        if (site_) site_->Release();
    }
    void Unbind() {
        if (!device_) return;
        // Clears the pending mark and the window binding while the reference is still held; after
        // Release the device may be gone.
        device_->SetFlag(kPanelUsed, false);
        device_->BindPage(nullptr);
        device_->Release();
        device_ = nullptr;
    }
    // The compact layout when the device's class asks for it, or without a device.
    WORD Template() const {
        // Starts at 1 so that a missing device, a missing owner or a query that leaves the value
        // alone ends in the compact layout. Any other value selects the full one.
        int layout = 1;
        if (device_ && device_->Owner()) device_->Owner()->GetProperty(0, &layout);
        return layout == 1 ? kCompactDialog : kFullDialog;
    }
    HWND window_ = nullptr;
    SIZE size_{204, 204};
    bool measured_ = false;
    IPropertyPageSite* site_ = nullptr;
    AsioDevice* device_ = nullptr;  // one reference
    DialogData data_{};
};

// Takes the dialog's data at creation: opens the device for the dialog's life.
DialogData* StartDialog(HWND dialog, LPARAM lParam) {
    // The record behind lParam belongs to the caller and may be a local, so the dialog keeps its
    // own copy. If the allocation fails, the stored pointer is null and the handlers ignore
    // commands.
    auto* data = new (std::nothrow) DialogData(*reinterpret_cast<DialogData*>(lParam));
    SetWindowLongPtrA(dialog, DWLP_USER, LONG_PTR(data));
    if (!data || !data->device) return data;
    data->device->AddRef();
    KwSetEditCtrlFont(dialog, nullptr);
    // Must come before the fills, which query the driver, beginning with its version in FillName.
    data->device->Acquire();
    // Only a dialog hosted by a page object is bound to the device; the configure sheet's dialog
    // has a null page and stays unbound.
    if (data->page) data->device->BindPage(dialog);
    FillName(dialog, data->device);
    return data;
}

void EndDialogData(HWND dialog) {
    auto* data = reinterpret_cast<DialogData*>(GetWindowLongPtrA(dialog, DWLP_USER));
    // Cleared before the teardown, so a message that arrives during or after it finds no data. The
    // steps then mirror StartDialog in reverse, with Release last.
    SetWindowLongPtrA(dialog, DWLP_USER, 0);
    if (!data) return;
    if (data->device) {
        if (data->page) data->device->BindPage(nullptr);
        data->device->Unacquire();
        data->device->Release();
    }
    delete data;
}

INT_PTR CALLBACK FullProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* data = reinterpret_cast<DialogData*>(GetWindowLongPtrA(dialog, DWLP_USER));
    AsioDevice* d = data ? data->device : nullptr;
    switch (message) {
    case WM_INITDIALOG:
        // The data read at the top is still null for this message, because StartDialog only stores
        // it now; hence the separate pointer.
        if (DialogData* made = StartDialog(dialog, lParam); made && made->device) RefillFull(dialog, made->device);
        return TRUE;
    case WM_COMMAND: {
        if (!d) return TRUE;
        const int id = LOWORD(wParam);
        if (id == kIdConfigure) {
            if (!d->IsFree() && SUCCEEDED(d->CallControlPanel()))
                SendMessageA(GetParent(dialog), kMsgSheetChanged, WPARAM(dialog), 0);
        } else if (id == kIdRefresh) {
            Reopen(d);
            RefillFull(dialog, d);
        } else if (id == kIdClocks && HIWORD(wParam) == CBN_SELCHANGE) {
            const LRESULT at = SendDlgItemMessageA(dialog, kIdClocks, CB_GETCURSEL, 0, 0);
            if (at >= 0 && d->CallSetClockSource(long(SendDlgItemMessageA(dialog, kIdClocks, CB_GETITEMDATA, WPARAM(at), 0))) == ASE_OK) {
                // A new clock may bring another sample rate, so everything is read again. If the
                // driver refuses the clock, nothing is reopened.
                Reopen(d);
                RefillFull(dialog, d);
            }
        } else if (id == kIdSizes && HIWORD(wParam) == CBN_SELCHANGE) {
            const LRESULT at = SendDlgItemMessageA(dialog, kIdSizes, CB_GETCURSEL, 0, 0);
            if (at >= 0 && SUCCEEDED(d->SetBufferSize(int(SendDlgItemMessageA(dialog, kIdSizes, CB_GETITEMDATA, WPARAM(at), 0))))) {
                Reopen(d);
                RefillFull(dialog, d);
            }
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == PSN_APPLY && d) {
            Reopen(d);
            RefillFull(dialog, d);
        }
        if (hdr->code == PSN_APPLY || hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
            // A dialog procedure answers notifications through DWLP_MSGRESULT, and TRUE makes that
            // value count. Zero accepts the apply and allows the page to be entered or left.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_ERASEBKGND: return PaintFace(dialog, wParam);
    case WM_DESTROY: EndDialogData(dialog); return FALSE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK CompactProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* data = reinterpret_cast<DialogData*>(GetWindowLongPtrA(dialog, DWLP_USER));
    AsioDevice* d = data ? data->device : nullptr;
    // Resets the driver, shows its new values and disables the Refresh button until the control
    // panel is used again. It dereferences d, so each caller checks for null first.
    auto refresh = [&] {
        d->ResetDriver();
        FillCompact(dialog, d);
        EnableWindow(GetDlgItem(dialog, kIdRefresh), FALSE);
    };
    switch (message) {
    case WM_INITDIALOG:
        if (DialogData* made = StartDialog(dialog, lParam); made && made->device) FillCompact(dialog, made->device);
        EnableWindow(GetDlgItem(dialog, kIdRefresh), FALSE);
        return TRUE;
    case WM_COMMAND: {
        if (!d) return TRUE;
        const int id = LOWORD(wParam);
        if (id == kIdConfigure) {
            if (!d->IsFree() && SUCCEEDED(d->CallControlPanel())) {
                EnableWindow(GetDlgItem(dialog, kIdRefresh), TRUE);
                // Set before Changed() notifies the site, so a site that reacts by asking
                // IsPageDirty already gets S_OK.
                d->SetFlag(kPanelUsed, true);
                if (data->page) data->page->Changed();
            }
        } else if (id == kIdRefresh) {
            refresh();
        } else if (id == kIdAbout) {
            ShowAbout(dialog);
        } else if (id == kIdMonitorCheck) {
            d->SetDirectMonitoring(IsDlgButtonChecked(dialog, kIdMonitorCheck) == BST_CHECKED);
        }
        return TRUE;
    }
    case kMsgReset:
        if (d) refresh();
        return TRUE;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == PSN_APPLY && d) refresh();
        if (hdr->code == PSN_APPLY || hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_ERASEBKGND: return PaintFace(dialog, wParam);
    case WM_DESTROY: EndDialogData(dialog); return FALSE;
    default: return FALSE;
    }
}

// The sheet's page: the full layout over the device the sheet was opened for.
INT_PTR CALLBACK SheetPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // At creation a property sheet passes its PROPSHEETPAGEA, whose lParam carries the device.
        // The local record may die on return because StartDialog copies it.
        DialogData data{reinterpret_cast<AsioDevice*>(reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam), nullptr};
        return FullProc(dialog, message, wParam, LPARAM(&data));
    }
    return FullProc(dialog, message, wParam, lParam);
}

// ---- the class page ----

class AsioClassPage final : public KwComObject<IPropertyPage> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (!rect) return E_POINTER;
        window_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kClassDialog), parent, ClassProc, LPARAM(class_));
        if (!window_) return E_UNEXPECTED;
        MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        const ULONG cb = std::min<ULONG>(info->cb, sizeof(PROPPAGEINFO));
        char title[64];
        LoadText(1031, title, sizeof title);
        PROPPAGEINFO filled{};
        filled.cb = cb;
        filled.pszTitle = TaskWide(title);
        filled.size = SIZE{3276, 3276};
        std::memcpy(info, &filled, cb);
        if (cb < offsetof(PROPPAGEINFO, pszTitle) + sizeof(LPOLESTR)) CoTaskMemFree(filled.pszTitle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // Whatever the outcome, the previous class is released first. On success, class_ keeps the
        // reference that QueryInterface returned.
        if (class_) class_->Release();
        class_ = nullptr;
        if (count == 0) return S_OK;
        if (count != 1) return E_UNEXPECTED;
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
    // This page holds no editable settings, so it never reports changes and Apply has nothing to
    // do.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    ~AsioClassPage() override {
        if (window_) DestroyWindow(window_);
        if (class_) class_->Release();
        if (site_) site_->Release();
    }
    HWND window_ = nullptr;
    IPropertyPageSite* site_ = nullptr;
    IKWAudioDriverClass* class_ = nullptr;
};

INT_PTR CALLBACK ClassProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        KwSetEditCtrlFont(dialog, nullptr);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kIdAbout) ShowAbout(dialog);
        return TRUE;
    case WM_HELP: return TRUE;
    case WM_ERASEBKGND: return PaintFace(dialog, wParam);
    default: return FALSE;
    }
}

}  // namespace

// Loads a string from the module's resources, or falls back to the built-in English text when the
// resource is missing. An id without a fallback gives an empty string.
void LoadText(UINT id, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (LoadStringA(Module(), id, buffer, size) > 0) return;
    const char* text = id == 1005   ? "The ASIO device %s does not support the current sample rate."
                       : id == 1006 ? "The ASIO device %s does not support the current bit depth."
                       : id == 1008 ? "Advanced ASIO device configuration"
                       : id == 1021 ? "ASIO Technology by Steinberg"
                       : id == 1022 ? "About %s"
                       : id == 1030 ? "ASIO Driver"
                       : id == 1031 ? "ASIO Configuration"
                                    : "";
    // strncpy adds no terminator when it truncates, so the last byte is set by hand: with a size
    // of 8, "ASIO Driver" becomes "ASIO Dr".
    std::strncpy(buffer, text, size_t(size) - 1);
    buffer[size - 1] = 0;
}

HRESULT AsioPages_CreateDevicePage(REFIID iid, void** out) {
    return KwComObject_HandOut(new (std::nothrow) AsioDevicePage, iid, out);
}

HRESULT AsioPages_CreateClassPage(REFIID iid, void** out) {
    return KwComObject_HandOut(new (std::nothrow) AsioClassPage, iid, out);
}

// Shows the sheet and returns S_OK however it was closed. The flags do not ask for a modeless
// sheet, so PropertySheetA returns only after it closes, and title, page and header can live on
// the stack.
HRESULT AsioPages_ShowConfigureSheet(HWND parent, AsioDevice* device) {
    char title[96];
    LoadText(1008, title, sizeof title);
    PROPSHEETPAGEA page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = Module();
    page.pszTemplate = MAKEINTRESOURCEA(kFullDialog);
    page.pszTitle = title;
    page.pfnDlgProc = SheetPageProc;
    // Passed on without a reference; the dialog takes its own in StartDialog, so the caller must
    // keep the device alive until then.
    page.lParam = LPARAM(device);
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    // Makes the sheet read ppsp as an array of page structures instead of an array of page
    // handles.
    header.dwFlags = PSH_PROPSHEETPAGE;
    header.hwndParent = parent;
    header.hInstance = Module();
    header.pszCaption = "ASIO Configure";
    header.nPages = 1;
    header.ppsp = &page;
    PropertySheetA(&header);
    return S_OK;
}

}  // namespace kwasio
