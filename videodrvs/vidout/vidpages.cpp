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
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/langres.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/controls_list.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/vfw.h"
#include "platform/window.h"
#include "videodrvs/vidout/dvdevice.h"
#include "videodrvs/vidout/vidoutdrv.h"

namespace {

constexpr UINT kFormatCombo = 2003;
constexpr UINT kVfwCombo = 1007;
constexpr UINT kOffsetTrackbar = 1013;
constexpr UINT kPicture = 1016;
constexpr WORD kPictureBitmap = 100;
constexpr WORD kDvTemplate = 2001, kVfwTemplate = 1001;
// The DV page's pop-up help topics, by control (zero-ended pairs).
constexpr DWORD kDvHelpTopics[] = {kOffsetTrackbar, 510, kFormatCombo, 500, 0, 0};

// Converts ANSI text to a wide string from the COM task allocator, which the receiver frees with
// CoTaskMemFree. Null comes back when the allocation fails.
LPOLESTR TaskWide(const char* text) {
    // The count takes in the terminating null: "ab" gives 3 characters, so 6 bytes. If the code
    // page conversion fails, each byte is widened as it stands, so the string is always filled and
    // ended.
    const size_t n = std::strlen(text) + 1;
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (out && MultiByteToWideChar(CP_ACP, 0, text, -1, out, int(n)) == 0)
        for (size_t i = 0; i < n; ++i) out[i] = WCHAR(BYTE(text[i]));
    return out;
}

// The picture's size in pixels, from its resource's header.
SIZE PictureSize() {
    HKWLANG lang = VidOut_Lang();
    HRSRC found = KwFindResource(lang, MAKEINTRESOURCEA(kPictureBitmap), RT_BITMAP);
    // A bitmap resource begins directly with its info header, with no file header before it.
    // Failures return a zero size, which PlacePicture takes as a reason to leave the picture
    // alone.
    if (!found || KwSizeofResource(lang, found) < sizeof(BITMAPINFOHEADER)) return SIZE{};
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(KwLoadResource(lang, found)));
    if (!header) return SIZE{};
    // A top-down bitmap stores a negative height, so -40 is returned as 40.
    return SIZE{header->biWidth, header->biHeight < 0 ? -header->biHeight : header->biHeight};
}

// One class serves both devices, with dv_ choosing the template, the controls and the settings
// block. Activate builds the window and Load fills it from the device; Chosen and Moved record
// edits in code_ and offset_ and set dirty_; Apply writes them back.
class VidOutPage final : public IPropertyPage {
public:
    explicit VidOutPage(bool dv) : dv_(dv) { VidOut_ObjectCreated(); }
    ~VidOutPage() {
        // The window goes first, while the object is still whole, because PageProc reaches the
        // page through a pointer stored in that window.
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
            // Holds the count above zero during destruction: a paired AddRef and Release made
            // meanwhile goes 1, 2, 1 and cannot start a second delete.
            refs_ = 1;
            delete this;
        }
        return n;
    }

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so setting the same site
        // again cannot drop its last reference. Null just clears the site.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        // An active page keeps its present window; the new parent and rectangle are ignored.
        if (window_) return S_OK;
        // The page pointer travels as the creation parameter and reaches PageProc in
        // WM_INITDIALOG, before this call returns and window_ is set.
        window_ = KwCreateDialogParam(VidOut_Lang(), MAKEINTRESOURCEA(dv_ ? kDvTemplate : kVfwTemplate), parent,
                                      PageProc, LPARAM(this));
        if (!window_) return E_FAIL;
        // Lets the Tab key of a surrounding dialog step into the controls of this child window.
        SetWindowLongPtrA(window_, GWL_EXSTYLE, GetWindowLongPtrA(window_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        if (rect) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        ShowWindow(window_, SW_SHOWNORMAL);
        combo_ = GetDlgItem(window_, dv_ ? kFormatCombo : kVfwCombo);
        ShowPicture();
        if (dv_) {
            trackbar_ = GetDlgItem(window_, kOffsetTrackbar);
            offsetText_ = GetDlgItem(window_, 1015);
            // Packs the lowest position, 0, into the low word and the highest, 8, into the high
            // word. Moved clamps to the same bounds, so the two must change together.
            if (trackbar_) SendMessageA(trackbar_, KWCM_SETRANGE, 0, MAKELONG(0, 8));
            for (const DvFormatRow& r : kDvFormats) Add(r.pageName, r.code);
        } else {
            // Added first, so it takes index 0, the entry Load selects when the device's code is
            // not in the list.
            Add("Uncompressed", KwFourCC('D', 'I', 'B', ' '));
            ICINFO info{};
            // Walks the installed video codecs until ICInfo reports no more. A codec that will not
            // open for compression is left out, and each listed one is stored under the handler
            // code from the enumeration.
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
        // Has to come last: it needs the filled list to find the selection and the trackbar's
        // range to set the position.
        Load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) {
            // The control lets go of the bitmap before the window is destroyed and the bitmap
            // deleted, since the page owns picture_.
            if (HWND still = GetDlgItem(window_, kPicture)) SendMessageA(still, STM_SETIMAGE, IMAGE_BITMAP, 0);
            DestroyWindow(window_);
        }
        if (picture_) DeleteObject(picture_);
        picture_ = nullptr;
        window_ = combo_ = offsetText_ = trackbar_ = nullptr;
        // Emptied with the combo box it mirrors, so the next Activate starts both from nothing.
        // code_, offset_ and dirty_ stay, so pending edits can still be applied until a Load
        // replaces them.
        codes_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        char title[128] = {};
        KwLoadString(VidOut_Lang(), dv_ ? 2000 : 1000, title, sizeof title);
        info->pszTitle = TaskWide(title);
        // Measured once from the template, as the page will be made.
        if (!measured_) {
            SIZE size{};
            if (KwGetDialogSize(VidOut_Lang(), dv_ ? kDvTemplate : kVfwTemplate, MeasureProc, 0, &size) &&
                size.cx > 0 && size.cy > 0)
                size_ = size;
            // Set even when measuring fails, so the 300 by 150 default then stays for the life of
            // the page.
            measured_ = true;
        }
        info->size = size_;
        info->pszDocString = nullptr;
        char help[MAX_PATH] = {};
        KwHelp_GetHelpFilePath(KWHELP_HTMLHELP, help, sizeof help);
        info->pszHelpFile = help[0] ? TaskWide(help) : nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // Cleared before any check, so a failed call leaves the page without a device, and Load
        // and Apply then do nothing.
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
        if (window_) {
            MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
            // The picture hangs on the bottom right corner, so it must be placed again whenever
            // the page changes size.
            PlacePicture();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        if (!dirty_ || !device_) return S_OK;
        HRESULT hr;
        if (dv_) {
            // A code that DvFormat_FromCode does not know is replaced by the first table row's
            // code, which is also the row Load shows selected for it.
            KwDVOutSettings s{DvFormat_FromCode(code_) ? code_ : kDvFormats[0].code, 0, 0, offset_};
            hr = device_->SetSettings(&s);
        } else {
            KwVfwOutSettings s{0, 0, code_, 0, 0};
            hr = device_->SetSettings(&s);
        }
        // After a failure the page stays dirty, so a later Apply tries again.
        if (SUCCEEDED(hr)) dirty_ = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    // Takes the device's settings as the page's current values, discarding unapplied edits. It
    // also works without a window: the values are read and the controls skipped.
    void Load() {
        if (!device_) return;
        if (dv_) {
            KwDVOutSettings s{};
            // The device is handed the address of a pointer to the local block, and the values are
            // then read from that block. It starts zeroed, so fields left unwritten read as 0.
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
        // The last match wins: if codes_ holds the wanted code at 1 and 3, item 3 is selected.
        // With no match, item 0 is.
        int sel = 0;
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code_) sel = int(i);
        // Setting the selection this way sends no CBN_SELCHANGE, so loading does not mark the page
        // dirty through Chosen.
        SendMessageA(combo_, CB_SETCURSEL, WPARAM(sel), 0);
        // Painted in turn with the page rather than at once: a window around the page that
        // has yet to paint would cover a trackbar drawn before it.
        if (trackbar_) {
            SendMessageA(trackbar_, KWCM_SETPOS, 0, offset_);
            InvalidateRect(trackbar_, nullptr, FALSE);
        }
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
        // The position is read back after Trackbar_DefScrollProc has handled the scroll code, then
        // clamped to 0 to 8.
        int v = int(SendMessageA(trackbar_, KWCM_GETPOS, 0, 0));
        v = v < 0 ? 0 : v > 8 ? 8 : v;
        // Scroll messages that leave the value as it was do not dirty the page. Going from 3 to 5
        // updates the text, sets dirty_ and tells the site.
        if (v == offset_) return;
        offset_ = v;
        ShowOffset();
        dirty_ = true;
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    void Chosen() {
        const LRESULT sel = SendMessageA(combo_, CB_GETCURSEL, 0, 0);
        // With nothing selected the combo box answers -1, which must be caught before the cast to
        // an unsigned index.
        if (sel < 0 || size_t(sel) >= codes_.size()) return;
        code_ = codes_[size_t(sel)];
        dirty_ = true;
        if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    HWND Window() const { return window_; }

private:
    // The library's picture, its bottom right corner at the page's less the margin.
    void ShowPicture() {
        HWND still = GetDlgItem(window_, kPicture);
        if (!still) return;
        picture_ = KwLoadBitmap(VidOut_Lang(), MAKEINTRESOURCEA(kPictureBitmap));
        if (picture_) SendMessageA(still, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(picture_));
        PlacePicture();
    }
    void PlacePicture() {
        HWND still = window_ ? GetDlgItem(window_, kPicture) : nullptr;
        const SIZE size = PictureSize();
        if (!still || size.cx <= 0 || size.cy <= 0) return;
        // Seven dialog units each way, turned into pixels by the page's own font. If that gives 11
        // by 11, a 100 by 50 picture in a 400 by 200 page lands at 289, 139.
        RECT margin{0, 0, 7, 7};
        MapDialogRect(window_, &margin);
        RECT client{};
        GetClientRect(window_, &client);
        MoveWindow(still, client.right - margin.right - size.cx, client.bottom - margin.bottom - size.cy, size.cx,
                   size.cy, TRUE);
    }
    static INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
    // Appends to the combo box and codes_ together. Chosen uses the combo box index directly in
    // codes_, so the list must keep insertion order and not sort itself.
    void Add(const char* name, DWORD code) {
        SendMessageA(combo_, CB_ADDSTRING, 0, LPARAM(name));
        codes_.push_back(code);
    }
    static INT_PTR CALLBACK PageProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrA(w, DWLP_USER, lp);
            return TRUE;
        }
        // Null for messages that arrive before WM_INITDIALOG, hence the checks of self below.
        VidOutPage* self = reinterpret_cast<VidOutPage*>(GetWindowLongPtrA(w, DWLP_USER));
        if (msg == WM_COMMAND && self && HIWORD(wp) == CBN_SELCHANGE) {
            self->Chosen();
            return TRUE;
        }
        // lp is null when a window's own scroll bar sends the message, so trackbar_ is tested
        // first to keep two nulls from matching.
        if (msg == WM_HSCROLL && self && self->trackbar_ && HWND(lp) == self->trackbar_) {
            self->Moved(int(LOWORD(wp)));
            return TRUE;
        }
        // F1 over the format or the sync offset: that control's pop-up help. Anything else goes
        // on to the window that holds the page.
        if (msg == WM_HELP && self && self->dv_ && lp) {
            const auto* info = reinterpret_cast<const HELPINFO*>(lp);
            for (const DWORD* row = kDvHelpTopics; row[0]; row += 2)
                if (info->iCtrlId == int(row[0])) {
                    KwHelp_ContextPopupHelp(KWHELP_HTMLHELP, w, 0, info->iCtrlId, kDvHelpTopics, nullptr);
                    return TRUE;
                }
        }
        return FALSE;
    }

    std::atomic<ULONG> refs_{1};
    bool dv_;
    IPropertyPageSite* site_ = nullptr;
    IKwVideoOutDevice* device_ = nullptr;
    HWND window_ = nullptr, combo_ = nullptr, offsetText_ = nullptr, trackbar_ = nullptr;
    HBITMAP picture_ = nullptr;
    SIZE size_{300, 150};
    bool measured_ = false;
    std::vector<DWORD> codes_;
    DWORD code_ = 0;
    int offset_ = 0;
    bool dirty_ = false;
};

}  // namespace

// The new page starts with one reference, which belongs to the caller; null means out of memory.
IPropertyPage* VidOutPage_CreateDV() { return new (std::nothrow) VidOutPage(true); }
IPropertyPage* VidOutPage_CreateVfw() { return new (std::nothrow) VidOutPage(false); }
// The cast is unchecked, so the page must come from one of the two create functions above.
void VidOutPage_Reload(IPropertyPage* page) { static_cast<VidOutPage*>(page)->Load(); }
HWND VidOutPage_Window(IPropertyPage* page) { return static_cast<VidOutPage*>(page)->Window(); }
