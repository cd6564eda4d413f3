// The property pages of the two devices. A page keeps its device without a reference: the
// device owns the page and outlives it.
#include "videodrvs/vidout/vidpages.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/trackbar.h"
#include "kernel/foundation/langres.h"
#include "platform/dialog.h"
#include "platform/controls_list.h"
#include "platform/text.h"
#include "platform/vfw.h"
#include "platform/window.h"
#include "videodrvs/vidout/dvdevice.h"
#include "videodrvs/vidout/vidoutdrv.h"

namespace {

constexpr UINT kFormatCombo = 2003;
constexpr UINT kVfwCombo = 1007;

class VidOutPage final : public IPropertyPage {
public:
    explicit VidOutPage(bool dv) : dv_(dv) { VidOut_ObjectCreated(); }
    ~VidOutPage() {
        Deactivate();
        if (site_) site_->Release();
        VidOut_ObjectDestroyed();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IPropertyPage) {
            *out = static_cast<IPropertyPage*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) {
            refs_ = 1;
            delete this;
        }
        return n;
    }

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (window_) return S_OK;
        window_ = KwCreateDialogParam(VidOut_Lang(), MAKEINTRESOURCEA(dv_ ? 2001 : 1001), parent, PageProc,
                                      LPARAM(this));
        if (!window_) return E_FAIL;
        SetWindowLongPtrA(window_, GWL_EXSTYLE, GetWindowLongPtrA(window_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        if (rect) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        ShowWindow(window_, SW_SHOWNORMAL);
        combo_ = GetDlgItem(window_, dv_ ? kFormatCombo : kVfwCombo);
        if (dv_) {
            trackbar_ = GetDlgItem(window_, 1013);
            offsetText_ = GetDlgItem(window_, 1015);
            if (trackbar_) SendMessageA(trackbar_, KWCM_SETRANGE, 0, MAKELONG(0, 8));
            for (const DvFormatRow& r : kDvFormats) Add(r.pageName, r.code);
        } else {
            Add("Uncompressed", KwFourCC('D', 'I', 'B', ' '));
            ICINFO info{};
            for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
                HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
                if (!hic) continue;
                ICINFO got{};
                if (ICGetInfo(hic, &got, sizeof got)) {
                    char name[256];
                    WideCharToMultiByte(CP_ACP, 0, got.szDescription, -1, name, sizeof name, nullptr, nullptr);
                    Add(name, info.fccHandler);
                }
                ICClose(hic);
            }
        }
        Load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = combo_ = offsetText_ = trackbar_ = nullptr;
        codes_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        char title[128] = {};
        KwLoadString(VidOut_Lang(), dv_ ? 2000 : 1000, title, sizeof title);
        const size_t n = std::strlen(title) + 1;
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
        if (info->pszTitle)
            for (size_t i = 0; i < n; ++i) info->pszTitle[i] = WCHAR(title[i]);
        info->size = SIZE{300, 150};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        device_ = nullptr;
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        IKwVideoOutDevice* d = nullptr;
        if (FAILED(objects[0]->QueryInterface(IID_IKwVideoOutDevice, reinterpret_cast<void**>(&d)))) return E_NOINTERFACE;
        device_ = d;
        d->Release();  // held without a reference: the device owns this page
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (command != SW_HIDE && command != SW_SHOWNORMAL && command != SW_SHOW) return E_INVALIDARG;
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (window_) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        if (!dirty_ || !device_) return S_OK;
        HRESULT hr;
        if (dv_) {
            KwDVOutSettings s{DvFormat_FromCode(code_) ? code_ : kDvFormats[0].code, 0, 0, offset_};
            hr = device_->SetSettings(&s);
        } else {
            KwVfwOutSettings s{0, 0, code_, 0, 0};
            hr = device_->SetSettings(&s);
        }
        if (SUCCEEDED(hr)) dirty_ = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    void Load() {
        if (!device_) return;
        if (dv_) {
            KwDVOutSettings s{};
            void* p = &s;
            device_->GetSettings(&p);
            code_ = s.format;
            offset_ = s.syncOffset;
        } else {
            KwVfwOutSettings s{};
            void* p = &s;
            device_->GetSettings(&p);
            code_ = s.compression;
        }
        dirty_ = false;
        if (!combo_) return;
        int sel = 0;
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code_) sel = int(i);
        SendMessageA(combo_, CB_SETCURSEL, WPARAM(sel), 0);
        if (trackbar_) SendMessageA(trackbar_, KWCM_SETPOS, 1, offset_);
        ShowOffset();
    }
    void ShowOffset() {
        if (!offsetText_) return;
        char text[16];
        std::snprintf(text, sizeof text, "%d", offset_);
        SetWindowTextA(offsetText_, text);
    }
    void Moved(int code) {
        Trackbar_DefScrollProc(0, code, trackbar_, 1, 1);
        int v = int(SendMessageA(trackbar_, KWCM_GETPOS, 0, 0));
        v = v < 0 ? 0 : v > 8 ? 8 : v;
        if (v == offset_) return;
        offset_ = v;
        ShowOffset();
        dirty_ = true;
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    void Chosen() {
        const LRESULT sel = SendMessageA(combo_, CB_GETCURSEL, 0, 0);
        if (sel < 0 || size_t(sel) >= codes_.size()) return;
        code_ = codes_[size_t(sel)];
        dirty_ = true;
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    HWND Window() const { return window_; }

private:
    void Add(const char* name, DWORD code) {
        SendMessageA(combo_, CB_ADDSTRING, 0, LPARAM(name));
        codes_.push_back(code);
    }
    static INT_PTR CALLBACK PageProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrA(w, DWLP_USER, lp);
            return TRUE;
        }
        VidOutPage* self = reinterpret_cast<VidOutPage*>(GetWindowLongPtrA(w, DWLP_USER));
        if (msg == WM_COMMAND && self && HIWORD(wp) == CBN_SELCHANGE) {
            self->Chosen();
            return TRUE;
        }
        if (msg == WM_HSCROLL && self && self->trackbar_ && HWND(lp) == self->trackbar_) {
            self->Moved(int(LOWORD(wp)));
            return TRUE;
        }
        return FALSE;
    }

    std::atomic<ULONG> refs_{1};
    bool dv_;
    IPropertyPageSite* site_ = nullptr;
    IKwVideoOutDevice* device_ = nullptr;
    HWND window_ = nullptr, combo_ = nullptr, offsetText_ = nullptr, trackbar_ = nullptr;
    std::vector<DWORD> codes_;
    DWORD code_ = 0;
    int offset_ = 0;
    bool dirty_ = false;
};

}  // namespace

IPropertyPage* VidOutPage_CreateDV() { return new (std::nothrow) VidOutPage(true); }
IPropertyPage* VidOutPage_CreateVfw() { return new (std::nothrow) VidOutPage(false); }
void VidOutPage_Reload(IPropertyPage* page) { static_cast<VidOutPage*>(page)->Load(); }
HWND VidOutPage_Window(IPropertyPage* page) { return static_cast<VidOutPage*>(page)->Window(); }
