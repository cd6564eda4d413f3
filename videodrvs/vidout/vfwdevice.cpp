// The Video for Windows output device: frames drawn full screen by the "MJPG" draw handler.
#include <atomic>
#include <mutex>
#include <new>

#include "platform/vfw.h"
#include "videodrvs/vidout/vidoutdrv.h"
#include "videodrvs/vidout/vidpages.h"

namespace {

// Shows video frames full screen through an installed draw handler. One header, header_, describes
// the frames the device takes: opening and drawing compare incoming frames with it, and the
// settings, the stored key and the output info read or change its compression. Open starts the
// handler, DrawFrame passes it frames and Close stops it, so code that changes the format closes
// first. The factory at the end creates the device, loads its stored settings and connects its
// property page.
constexpr DWORD kMjpg = KwFourCC('M', 'J', 'P', 'G');
constexpr DWORD kDib = KwFourCC('D', 'I', 'B', ' ');
constexpr const char* kSettingsKey = "Video for Windows Standard";

BITMAPINFOHEADER DefaultHeader() { return BITMAPINFOHEADER{40, 720, 486, 1, 24, kMjpg, 1555200, 0, 0, 0, 0}; }

class CKwVfwOutDevice final : public IKwVideoOutDevice {
public:
    // The object starts with one reference, held by whoever called new, and is counted among the
    // library's live objects until its destructor runs.
    CKwVfwOutDevice() : header_(DefaultHeader()) { VidOut_ObjectCreated(); }
    ~CKwVfwOutDevice() {
        Close();
        if (page_) page_->Release();
        VidOut_ObjectDestroyed();
    }
    // Loads the stored compression. With no parent metric, no key or a short block the default
    // "MJPG" stays, so it returns S_OK in every case.
    HRESULT Init() {
        HKWMETRIC parent = VidOut_ParentMetric(), key = nullptr;
        if (parent && SUCCEEDED(KwMetric_OpenSubKey(&key, parent, kSettingsKey))) {
            KwVfwOutSettings s{};
            const DWORD got = KwGetMetricBinary(key, 0, &s, sizeof s);
            KwMetric_Close(key);
            // The compression is the third DWORD, bytes 8 to 11, so 12 bytes are enough and a
            // shorter block is ignored. A stored zero also keeps the default.
            if (got >= 12 && s.compression) header_.biCompression = s.compression;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IKwVideoOutDevice) {
            *out = static_cast<IKwVideoOutDevice*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) {
            // The count is set back to 1 before the delete, so a balanced AddRef and Release made
            // during destruction goes 1, 2, 1 and cannot reach zero and delete a second time.
            refs_ = 1;
            delete this;
        }
        return n;
    }

    // An unchanged size returns S_FALSE and leaves an open output running. A new size closes the
    // handler first, because ICDrawBegin was given the old width and height.
    HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE* size, double) override {
        if (!size) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (size->cx == header_.biWidth && size->cy == header_.biHeight) return S_FALSE;
        Close();
        header_.biWidth = size->cx;
        header_.biHeight = size->cy;
        return Open(&header_);
    }
    // With a null info and a size pointer this is a size query and succeeds; with both null it
    // returns E_POINTER. The info's own size field is left as the caller set it.
    HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo* info, int* size) override {
        if (size) *size = int(sizeof(KwVideoOutInfo));
        if (!info) return size ? S_OK : E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        info->family = KWVIDEOOUT_FAMILY;
        info->fourCC = header_.biCompression;
        info->bitDepth = header_.biBitCount;
        info->width = header_.biWidth;
        info->height = header_.biHeight;
        info->pixelAspect = 0;
        info->word48 = -1;
        info->word52 = -1;
        info->word56 = 0;
        return S_OK;
    }
    // A frame of another format returns S_FALSE. A matching frame returns S_OK even while the
    // output is closed, when nothing is drawn, and the result of ICDraw is not passed on.
    HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER* f, const void* bits, int size, double,
                                        BOOL) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!Matches(f)) return S_FALSE;
        if (draw_) ICDraw(draw_, 0, const_cast<BITMAPINFOHEADER*>(f), const_cast<void*>(bits), DWORD(size), 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckHardware() override { return draw_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER* f) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!Matches(f)) return S_FALSE;
        // Opening twice is harmless: the running handler is kept and not begun again.
        if (draw_) return S_OK;
        draw_ = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_DRAW);
        if (!draw_) return VIDOUT_E_NODRAW;
        // The handler is asked about the frames it will really receive, so a "DIB " setting is
        // offered to it as BI_RGB.
        BITMAPINFOHEADER h = FrameHeader();
        // The whole frame is source and target, at 30000/1001, about 29.97 frames a second. If the
        // handler refuses the format or cannot begin, it is closed and draw_ goes back to null, so
        // a non-null draw_ means drawing has begun.
        if (ICDrawQuery(draw_, &h) != ICERR_OK ||
            ICDrawBegin(draw_, ICDRAW_FULLSCREEN, nullptr, nullptr, nullptr, 0, 0, int(h.biWidth), int(h.biHeight),
                        &h, 0, 0, int(h.biWidth), int(h.biHeight), 30000, 1001) != DWORD(ICERR_OK)) {
            ICClose(draw_);
            draw_ = nullptr;
            return VIDOUT_E_NODRAW;
        }
        ICDrawStart(draw_);
        ICDrawStartPlay(draw_, 0, 0x7FFFFFFF);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // The calls undo Open in reverse order: play, clock, drawing, handle. A closed device
        // skips them, so the destructor and the setters can call Close at any time.
        if (draw_) {
            ICDrawStopPlay(draw_);
            ICDrawStop(draw_);
            ICDrawEnd(draw_);
            ICClose(draw_);
            draw_ = nullptr;
        }
        return S_OK;
    }
    int STDMETHODCALLTYPE GetPageCount() override { return 1; }
    // A negative index succeeds with a null page, and an index above 0 is refused. Page 0 is made
    // on first request and kept; the device holds one reference until its destructor, and each
    // caller gets another to release.
    HRESULT STDMETHODCALLTYPE GetPropertyPage(int index, IPropertyPage** page) override {
        if (!page) return E_POINTER;
        *page = nullptr;
        if (index < 0) return S_OK;
        if (index > 0) return E_NOINTERFACE;
        if (!page_) {
            page_ = VidOutPage_CreateVfw();
            if (!page_) return E_OUTOFMEMORY;
        }
        page_->AddRef();
        *page = page_;
        return S_OK;
    }
    // The language is switched before the page is fetched, since the first fetch creates it.
    HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int index, IPropertyPage** page, LCID lcid) override {
        KwVideoDriver_ResetLangID(lcid);
        return GetPropertyPage(index, page);
    }
    int STDMETHODCALLTYPE GetSettingsSize() override { return int(sizeof(KwVfwOutSettings)); }
    // The caller passes a pointer to its own buffer, which must hold GetSettingsSize() bytes;
    // nothing is allocated here.
    HRESULT STDMETHODCALLTYPE GetSettings(void** block) override {
        if (!block || !*block) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        *static_cast<KwVfwOutSettings*>(*block) = KwVfwOutSettings{0, 0, header_.biCompression, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSettings(const void* block) override {
        if (!block) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // The handler was begun with the old compression, so it is stopped before the header
        // changes.
        Close();
        const KwVfwOutSettings s = *static_cast<const KwVfwOutSettings*>(block);
        header_.biCompression = s.compression;
        HKWMETRIC parent = VidOut_ParentMetric(), key = nullptr;
        // The block is stored only when the host has supplied a parent metric; otherwise the
        // setting lasts as long as this device.
        if (parent && SUCCEEDED(KwMetric_OpenSubKey(&key, parent, kSettingsKey))) {
            KwSetMetricBinary(key, 0, &s, sizeof s);
            KwMetric_Close(key);
        }
        // The settings are taken whether or not the output opens again; the host learns of a
        // failing output when it opens it for the next frame.
        Open(&header_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetSettings() override {
        {
            // The lock covers only the header and is released before the page is told to reload.
            std::lock_guard<std::recursive_mutex> lock(lock_);
            header_ = DefaultHeader();
        }
        if (page_) VidOutPage_Reload(page_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputDelay(int* delay, int* maximum) override {
        if (delay) *delay = 0;
        if (maximum) *maximum = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER*, const void*, int, double, BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FlushFrames() override { return E_NOTIMPL; }

private:
    // The frames the draw handler is given: "DIB " (uncompressed) stands for plain BI_RGB frames.
    BITMAPINFOHEADER FrameHeader() const {
        BITMAPINFOHEADER h = header_;
        if (h.biCompression == kDib) {
            h.biCompression = BI_RGB;
            // Rows of an uncompressed bitmap are padded to 4 bytes: 721 pixels at 24 bits need
            // 2163 bytes and take 2164. A negative height marks a top-down bitmap, so its absolute
            // value counts the rows.
            h.biSizeImage =
                DWORD((h.biWidth * h.biBitCount / 8 + 3) & ~3) * DWORD(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        }
        return h;
    }
    // Only width, height and compression decide; bit depth and image size may differ. A null
    // header never matches, so Open and DrawFrame answer it with S_FALSE.
    bool Matches(const BITMAPINFOHEADER* f) const {
        const BITMAPINFOHEADER h = FrameHeader();
        return f && f->biWidth == h.biWidth && f->biHeight == h.biHeight && f->biCompression == h.biCompression;
    }

    std::atomic<ULONG> refs_{1};
    // Recursive because SetFrameFormat and SetSettings hold it while they call Close and Open,
    // which lock it again.
    std::recursive_mutex lock_;
    BITMAPINFOHEADER header_;
    HIC draw_ = nullptr;
    IPropertyPage* page_ = nullptr;
};

}  // namespace

HRESULT VfwOut_CreateInstance(void** device, const GUID* interfaceId) {
    *device = nullptr;
    CKwVfwOutDevice* d = new (std::nothrow) CKwVfwOutDevice();
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = d->Init();
    // Success adds the caller's reference to the one from new. The final Release drops the latter,
    // so a refused interface destroys the device and leaves the caller's pointer null.
    if (SUCCEEDED(hr)) hr = d->QueryInterface(*interfaceId, device);
    if (SUCCEEDED(hr)) {
        IPropertyPage* page = nullptr;
        // The page is created now and given its device, so later GetPropertyPage calls return a
        // connected page. Failure to make it does not fail the creation.
        if (SUCCEEDED(d->GetPropertyPage(0, &page)) && page) {
            IUnknown* obj = static_cast<IKwVideoOutDevice*>(d);
            page->SetObjects(1, &obj);
            page->Release();
        }
    }
    d->Release();
    return hr;
}
