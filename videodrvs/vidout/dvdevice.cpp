// The IEEE 1394 DV output device.
#include "videodrvs/vidout/dvdevice.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "platform/memory.h"
#include "videodrvs/vidout/dvframe.h"
#include "videodrvs/vidout/vidpages.h"

namespace {

// Turns preview frames into DV and feeds them to a DV device through a DirectShow graph. Init
// loads the settings and builds the graph around the source filter, and must succeed before the
// device is used. SetFrameFormat picks a row of the format table, Open finds and connects the
// device, and DrawFrame passes DV frames on unchanged or has EncodeFrame scale and compress RGB
// ones first. header_, current_ and aspect_ describe one output format and have to agree. Changing
// the format of an open device closes it and opens it again.
constexpr DWORD kDvsd = KwFourCC('d', 'v', 's', 'd');
constexpr const char* kSettingsKey = "IEEE 1394 v2.0";

}  // namespace

// The order matters: row 0 is the fallback for unknown codes, and OpenLocked takes row 2 for PAL.
// The width is the same throughout and the height tells NTSC from PAL, so only the pixel aspect
// separates the normal and widescreen rows.
const DvFormatRow kDvFormats[4] = {
    {KwFourCC('_', 'd', 'v', 'n'), "NTSC DV", 720, 480, 10.0 / 11.0, 30000, 1001},
    {KwFourCC('w', 'd', 'v', 'n'), "NTSC DV Widescreen", 720, 480, 40.0 / 33.0, 30000, 1001},
    {KwFourCC('_', 'd', 'v', 'p'), "PAL DV", 720, 576, 59.0 / 54.0, 25, 1},
    {KwFourCC('w', 'd', 'v', 'p'), "PAL DV Widescreen", 720, 576, 118.0 / 81.0, 25, 1},
};

const DvFormatRow* DvFormat_FromCode(DWORD code) {
    for (const DvFormatRow& r : kDvFormats)
        if (r.code == code) return &r;
    return nullptr;
}

// The tolerance lets rounded aspects match: 0.909 is within 0.001 of 10/11 (0.90909), but 0.9 is
// not.
const DvFormatRow* DvFormat_Match(LONG width, LONG height, double pixelAspect) {
    for (const DvFormatRow& r : kDvFormats)
        if (r.width == width && r.height == height && std::fabs(r.pixelAspect - pixelAspect) <= 0.001) return &r;
    return nullptr;
}

DvFit DvFrame_FitRect(LONG srcWidth, LONG srcHeight, double srcAspect, LONG outWidth, LONG outHeight,
                      double outAspect) {
    const double W = outWidth, H = outHeight;
    // The source width is restated in output pixels so that the two shapes can be compared. For
    // 1920 x 1080 square pixels into 720 x 480 at 10/11, sw is 2112 and 2112/1080 exceeds 1.5, so
    // the full width is used and the height becomes 368.2, from 55.9 to 424.1. A 640 x 480 source
    // gives sw 704 and keeps the full height, from 8 to 712 across.
    const double sw = srcWidth * srcAspect / outAspect;
    double scaledW = W, scaledH = H;
    if (sw / srcHeight > W / H)
        scaledH = W * srcHeight / sw;
    else
        scaledW = H * sw / srcHeight;
    return DvFit{(W - scaledW) / 2, (H - scaledH) / 2, (W + scaledW) / 2, (H + scaledH) / 2};
}

// Starts as NTSC DV, with a 40-byte header and 120000 bytes a frame, so the fields agree even
// before Init reads the settings.
CKwDVOutDevice::CKwDVOutDevice()
    : header_{40, 720, 480, 1, 24, kDvsd, 120000, 0, 0, 0, 0},
      current_(kDvFormats[0].code),
      aspect_(kDvFormats[0].pixelAspect),
      configured_(kDvFormats[0].code),
      syncOffset_(4),
      projectMatches_(FALSE),
      open_(FALSE),
      codec_(nullptr),
      encoded_(nullptr),
      staging_(nullptr),
      page_(nullptr) {
    VidOut_ObjectCreated();
}

CKwDVOutDevice::~CKwDVOutDevice() {
    {
        // The inner block releases the mutex before the members, the mutex among them, are
        // destroyed.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        EndPrint();
        CloseLocked();
        EndCodec();
    }
    // Each pointer is tested because Init may have stopped halfway. The source filter leaves the
    // graph before the graph itself is released.
    if (page_) page_->Release();
    if (sourcePin_) sourcePin_->Release();
    if (graph_ && source_) graph_->RemoveFilter(source_);
    if (source_) source_->Release();
    if (control_) control_->Release();
    if (graph_) graph_->Release();
    VidOut_ObjectDestroyed();
}

// Each step runs only if the one before succeeded. Nothing is undone on failure, since the
// destructor releases whatever was made.
HRESULT CKwDVOutDevice::Init() {
    LoadSettings();
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph_));
    if (SUCCEEDED(hr)) hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    if (SUCCEEDED(hr)) {
        source_ = new (std::nothrow) CKwMiniFilter();
        hr = source_ ? source_->Init() : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = source_->GetPin(0, &sourcePin_);
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(source_, u"DV Source Filter");
    if (FAILED(hr)) return hr;
    // The output starts in the configured format, until SetFrameFormat names a project that
    // matches another row. biWidth needs no change because all rows are 720 wide.
    const DvFormatRow* row = DvFormat_FromCode(configured_);
    if (!row) row = &kDvFormats[0];
    current_ = row->code;
    aspect_ = row->pixelAspect;
    header_.biHeight = row->height;
    header_.biSizeImage = row->height == 576 ? DV_FRAME625 : DV_FRAME525;
    return S_OK;
}

HRESULT CKwDVOutDevice::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The class inherits IUnknown twice, so IUnknown is always answered through the same base; COM
    // compares these pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IKwVideoOutDevice) {
        *out = static_cast<IKwVideoOutDevice*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IKwDVOutDevice) {
        *out = static_cast<IKwDVOutDevice*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CKwDVOutDevice::AddRef() { return ++refs_; }

ULONG CKwDVOutDevice::Release() {
    // The count is kept in a local because refs_ is gone after the delete.
    const ULONG n = --refs_;
    if (n == 0) {
        refs_ = 1;  // the destruction cannot start twice
        delete this;
    }
    return n;
}

void CKwDVOutDevice::LoadSettings() {
    HKWMETRIC parent = VidOut_ParentMetric(), key = nullptr;
    if (!parent || FAILED(KwMetric_OpenSubKey(&key, parent, kSettingsKey))) return;
    // A shorter stored value (or none) keeps the defaults for the bytes it lacks.
    KwDVOutSettings s{configured_, 0, 0, syncOffset_};
    KwDVOutSettings read{};
    const DWORD got = KwGetMetricBinary(key, 0, &read, sizeof read);
    KwMetric_Close(key);
    std::memcpy(&s, &read, got < sizeof s ? got : sizeof s);
    // Each field is checked by itself, so an unknown format does not discard a good offset. An
    // offset outside 0 to 15 is ignored here, whereas SetSettings clamps it.
    if (DvFormat_FromCode(s.format)) configured_ = s.format;
    if (s.syncOffset >= 0 && s.syncOffset <= 15) syncOffset_ = s.syncOffset;
}

// A key that cannot be opened is passed over silently; the settings then still hold for this
// object.
void CKwDVOutDevice::StoreSettings() {
    HKWMETRIC parent = VidOut_ParentMetric(), key = nullptr;
    if (!parent || FAILED(KwMetric_OpenSubKey(&key, parent, kSettingsKey))) return;
    const KwDVOutSettings s{configured_, 0, 0, syncOffset_};
    KwSetMetricBinary(key, 0, &s, sizeof s);
    KwMetric_Close(key);
}

HRESULT CKwDVOutDevice::MakeCurrent(const DvFormatRow* row) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Read before CloseLocked, which clears open_. The device must be closed before the fields
    // change, because its connection and encoder were set up for the old format.
    const BOOL wasOpen = open_;
    CloseLocked();
    current_ = row->code;
    aspect_ = row->pixelAspect;
    header_.biWidth = row->width;
    header_.biHeight = row->height;
    header_.biSizeImage = row->height == 576 ? DV_FRAME625 : DV_FRAME525;
    // A closed device stays closed, and its next Open starts from the new format.
    return wasOpen ? OpenLocked(&header_) : S_OK;
}

HRESULT CKwDVOutDevice::SetFrameFormat(const SIZE* frameSize, double pixelAspect) {
    if (!frameSize) return E_POINTER;
    const DvFormatRow* row = DvFormat_Match(frameSize->cx, frameSize->cy, pixelAspect);
    // Remembered so that SetSettings knows whether the project or the user's setting decides the
    // output. A 720 x 576 project at 59/54 selects PAL DV even when NTSC is configured; a 1920 x
    // 1080 one matches no row and falls back to the configured format.
    projectMatches_ = row != nullptr;
    projectSize_ = *frameSize;
    projectAspect_ = pixelAspect;
    if (row) {
        // Reopening would interrupt the output for nothing when the device already runs in this
        // format.
        if (row->code == current_ && open_) return 0;
        MakeCurrent(row);
    } else if (current_ != configured_) {
        const DvFormatRow* conf = DvFormat_FromCode(configured_);
        MakeCurrent(conf ? conf : &kDvFormats[0]);
    }
    return 0;
}

HRESULT CKwDVOutDevice::GetOutputInfo(KwVideoOutInfo* info, int* size) {
    if (size) *size = int(sizeof(KwVideoOutInfo));
    // A call with only size given is a valid query for the structure's size.
    if (!info) return size ? S_OK : E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    info->family = KWVIDEOOUT_FAMILY;
    info->fourCC = current_;
    info->bitDepth = 24;
    info->width = header_.biWidth;
    info->height = header_.biHeight;
    info->pixelAspect = aspect_;
    info->word48 = -1;
    info->word52 = -1;
    info->word56 = 0;
    return S_OK;
}

BOOL CKwDVOutDevice::FrameFits(const BITMAPINFOHEADER* f) const {
    if (!f) return FALSE;
    // RGB of any size is accepted because EncodeFrame scales it, while DV data is sent as it is
    // and has to match.
    if (f->biCompression == BI_RGB) return TRUE;
    if (f->biCompression != header_.biCompression || f->biWidth != header_.biWidth) return FALSE;
    const LONG h = f->biHeight < 0 ? -f->biHeight : f->biHeight;
    // A closed device takes either DV height, since opening can still switch it to PAL. Once open,
    // only the height in use passes, so a 576-line frame is refused by a device running at 480. A
    // negative height marks a top-down image and counts by its size.
    return open_ ? h == header_.biHeight : (h == 480 || h == 576);
}

HRESULT CKwDVOutDevice::DrawFrame(const BITMAPINFOHEADER* format, const void* bits, int size, double pixelAspect,
                                  BOOL silentAudio) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Drawing does not open the device; Open must have succeeded first.
    if (!open_) return E_UNEXPECTED;
    if (!FrameFits(format) || !bits) return VIDOUT_E_FRAME;
    return Deliver(format, bits, size, pixelAspect, silentAudio, 0);
}

HRESULT CKwDVOutDevice::Deliver(const BITMAPINFOHEADER* format, const void* bits, int size, double pixelAspect,
                                BOOL silentAudio, DWORD extraFlags) {
    const BYTE* dv = static_cast<const BYTE*>(bits);
    int dvSize = size;
    if (format->biCompression == BI_RGB) {
        BYTE* encoded = nullptr;
        // An aspect of zero or less is taken as square pixels. The encoded pointer refers to the
        // device's own buffer, and lock_, held by DrawFrame and DrawFrameNoWait, keeps it from
        // being overwritten or freed until DeliverFrame returns.
        const HRESULT hr = EncodeFrame(&encoded, &dvSize, format, bits, size, pixelAspect > 0 ? pixelAspect : 1.0);
        if (FAILED(hr)) return hr;
        dv = encoded;
    }
    return source_->DeliverFrame(dv, dvSize, (silentAudio ? DVDELIVER_SILENCE : 0) | extraFlags, nullptr, nullptr,
                                 nullptr, nullptr, 0, 0);
}

// S_FALSE is also a success code, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT CKwDVOutDevice::CheckHardware() { return FindDVDevice(nullptr, nullptr) == S_OK ? S_OK : S_FALSE; }

namespace {

// The first input pin of a filter that offers interleaved DV.
IPin* DvInputPin(IBaseFilter* filter) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        // Starts as output so that a pin whose direction cannot be read is not taken for an input.
        PIN_DIRECTION dir = PINDIR_OUTPUT;
        IEnumMediaTypes* types = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && SUCCEEDED(pin->EnumMediaTypes(&types)) &&
            types) {
            AM_MEDIA_TYPE* t = nullptr;
            while (!found && types->Next(1, &t, nullptr) == S_OK) {
                if (t->majortype == MEDIATYPE_Interleaved && t->subtype == MEDIASUBTYPE_dvsd) {
                    found = pin;
                    // This reference belongs to the caller and keeps the pin alive past the
                    // Release at the end of the loop body.
                    found->AddRef();
                }
                // The format block is a separate allocation and has to go before the structure
                // that points to it.
                if (t->pbFormat) CoTaskMemFree(t->pbFormat);
                CoTaskMemFree(t);
            }
            types->Release();
        }
        pin->Release();
    }
    pins->Release();
    return found;
}

}  // namespace

HRESULT CKwDVOutDevice::FindDVDevice(IBaseFilter** filter, IPin** pin) {
    ICreateDevEnum* devices = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr)) return hr;
    // Video input devices are searched before the DV renderer category, and the first filter with
    // a fitting pin wins.
    const GUID* categories[2] = {&CLSID_VideoInputDeviceCategory, &KWCATEGORY_DVRENDERER};
    HRESULT last = S_FALSE;
    for (const GUID* category : categories) {
        IEnumMoniker* list = nullptr;
        last = devices->CreateClassEnumerator(*category, &list, 0);
        // An empty category yields S_FALSE and no list, which only moves the search on.
        if (last != S_OK || !list) continue;
        IMoniker* m = nullptr;
        while (list->Next(1, &m, nullptr) == S_OK) {
            IBaseFilter* f = nullptr;
            const HRESULT bound = m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f));
            m->Release();
            if (FAILED(bound) || !f) continue;
            IPin* p = DvInputPin(f);
            if (p) {
                // Both results are optional. Each one returned gets a reference of its own, so the
                // local ones can be dropped on the way out and the caller must release what it
                // asked for.
                if (filter) *filter = f, f->AddRef();
                if (pin) *pin = p, p->AddRef();
                p->Release();
                f->Release();
                list->Release();
                devices->Release();
                return S_OK;
            }
            f->Release();
        }
        list->Release();
    }
    devices->Release();
    return last;
}

HRESULT CKwDVOutDevice::Open(const BITMAPINFOHEADER* format) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return OpenLocked(format);
}

HRESULT CKwDVOutDevice::OpenLocked(const BITMAPINFOHEADER* format) {
    // This is checked before open_, so an unfit format gives S_FALSE even on an open device.
    // Opening again with a fitting one changes nothing.
    if (!FrameFits(format)) return S_FALSE;
    if (open_) return S_OK;
    if (!graph_ || FindDVDevice(&deviceFilter_, &devicePin_) != S_OK) return VIDOUT_E_NODEVICE;
    HRESULT hr = graph_->AddFilter(deviceFilter_, u"DV Device");
    // An RGB frame says nothing about the DV system, so the current output height decides; a DV
    // frame decides by its own height.
    const LONG h = format->biCompression == BI_RGB ? header_.biHeight
                                                    : (format->biHeight < 0 ? -format->biHeight : format->biHeight);
    const bool pal = h == 576;
    dvInfo_ = DVINFO{pal ? 0xC0E000C0u : 0xC0C000C0u, 0xFFA0CF3Fu, pal ? 0xC0E001C0u : 0xC0C001C0u, 0xFFA0CF3Fu,
                     pal ? 0xFFE0FFFFu : 0xFFC0FFFFu, 0xFFFCC83Fu, {0, 0}};
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Interleaved;
    mt.subtype = MEDIASUBTYPE_dvsd;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = pal ? DV_FRAME625 : DV_FRAME525;
    mt.formattype = FORMAT_DvInfo;
    mt.cbFormat = sizeof dvInfo_;
    // The media type borrows the member's memory, so its format block must not be freed as an
    // allocated one would be.
    mt.pbFormat = reinterpret_cast<BYTE*>(&dvInfo_);
    // Connecting directly keeps the graph from inserting converters between the two pins, so the
    // device receives the DV data as delivered.
    if (SUCCEEDED(hr)) hr = graph_->ConnectDirect(sourcePin_, devicePin_, &mt);
    if (SUCCEEDED(hr)) {
        if (pal) {
            current_ = kDvFormats[2].code;
            aspect_ = kDvFormats[2].pixelAspect;
            header_.biHeight = 576;
            header_.biSizeImage = DV_FRAME625;
        }
        hr = control_->Run();
    }
    if (FAILED(hr)) {
        open_ = TRUE;  // so that Close undoes what was done
        CloseLocked();
        return hr;
    }
    // Both interfaces are optional: a device without them still opens, and their users have to
    // test for null.
    deviceFilter_->QueryInterface(IID_IAMExtTransport, reinterpret_cast<void**>(&transport_));
    deviceFilter_->QueryInterface(IID_IAMTimecodeReader, reinterpret_cast<void**>(&timecode_));
    open_ = TRUE;
    return S_OK;
}

HRESULT CKwDVOutDevice::Close() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return CloseLocked();
}

HRESULT CKwDVOutDevice::CloseLocked() {
    if (!open_) return S_FALSE;
    // Cleared first, so that a second call returns S_FALSE and releases nothing twice.
    open_ = FALSE;
    // The graph has to stop before the pins are disconnected, as filters refuse that while
    // running.
    if (control_) control_->Stop();
    if (transport_) transport_->Release();
    transport_ = nullptr;
    if (timecode_) timecode_->Release();
    timecode_ = nullptr;
    if (sourcePin_) sourcePin_->Disconnect();
    if (devicePin_) {
        devicePin_->Disconnect();
        devicePin_->Release();
        devicePin_ = nullptr;
    }
    if (deviceFilter_) {
        graph_->RemoveFilter(deviceFilter_);
        deviceFilter_->Release();
        deviceFilter_ = nullptr;
    }
    // The encoder and its buffers depend on the frame size, so the next open builds them anew.
    EndCodec();
    return S_OK;
}

// Every pointer is reset, so repeated calls do no harm. The destructor needs this call besides
// CloseLocked, which returns early on a closed device, while EncodeFrame can start the codec
// without an open one.
void CKwDVOutDevice::EndCodec() {
    if (codec_) {
        ICCompressEnd(codec_);
        ICClose(codec_);
        codec_ = nullptr;
    }
    if (encoded_) GlobalFree(encoded_);
    encoded_ = nullptr;
    if (staging_) KwDibFree(staging_, 0);
    staging_ = nullptr;
}

HRESULT CKwDVOutDevice::EncodeFrame(BYTE** out, int* outSize, const BITMAPINFOHEADER* format, const void* bits, int,
                                    double sourceAspect) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!out || !outSize || !format || !bits) return E_POINTER;
    const LONG W = header_.biWidth, H = header_.biHeight;
    // Rows are padded to a multiple of 4 bytes. A row of 720 pixels is 2160 bytes and needs no
    // padding, so 480 rows make 1036800.
    BITMAPINFOHEADER in{40, W, H, 1, 24, BI_RGB, DWORD(((W * 3 + 3) & ~3) * H), 0, 0, 0, 0};
    // The codec is opened for the first frame and kept until EndCodec, sparing each later frame
    // the setup.
    if (!codec_) {
        codec_ = ICOpen(ICTYPE_VIDEO, kDvsd, ICMODE_COMPRESS);
        if (!codec_) return VIDOUT_E_NOCODEC;
        if (ICCompressBegin(codec_, &in, &header_) != ICERR_OK) {
            // Dropping the handle lets the next frame try again instead of using a codec that
            // never began.
            ICClose(codec_);
            codec_ = nullptr;
            return VIDOUT_E_NOCODEC;
        }
    }
    if (!encoded_) {
        // One buffer serves all frames. The caller gets a pointer into it, must not free it, and
        // loses its contents at the next encode.
        encoded_ = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, header_.biSizeImage));
        if (!encoded_) return E_OUTOFMEMORY;
    }
    const void* src = bits;
    const LONG fh = format->biHeight < 0 ? -format->biHeight : format->biHeight;
    if (format->biWidth != W || fh != H || format->biBitCount != 24) {
        // A staging image left from another output size, such as 480 lines when 576 are now
        // needed, is replaced.
        if (staging_ && (staging_->biWidth != W || staging_->biHeight != H)) {
            KwDibFree(staging_, 0);
            staging_ = nullptr;
        }
        if (!staging_ && FAILED(KwDibAlloc(&staging_, KWPT_RGB24, W, H, nullptr, 0, KWDIBALLOC_ZEROINIT)))
            return E_OUTOFMEMORY;
        BYTE* stagingBits = KwDibGetBits(staging_);
        const DvFit fit = DvFrame_FitRect(format->biWidth, fh, sourceAspect, W, H, aspect_);
        // Black bands: the whole image is cleared, then the picture is scaled into its place.
        std::memset(stagingBits, 0, staging_->biSizeImage ? staging_->biSizeImage : size_t(in.biSizeImage));
        // Scaling the edges to KWQ14_ONE units per pixel keeps their fractions, so a top edge at
        // 55.9 is not cut to 55.
        RECT dst{LONG(fit.left * KWQ14_ONE), LONG(fit.top * KWQ14_ONE), LONG(fit.right * KWQ14_ONE),
                 LONG(fit.bottom * KWQ14_ONE)};
        RECT srcRect{0, 0, format->biWidth * KWQ14_ONE, fh * KWQ14_ONE};
        const HRESULT hr = KwDibCopy(staging_, stagingBits, &dst, 0, format, bits, &srcRect, 0,
                                     KWDIBCOPY_SUBPIXEL | 3);
        if (FAILED(hr)) return hr;
        src = stagingBits;
    }
    DWORD flags = 0;
    // The codec may write to its output header, so it gets a copy and header_ stays as set.
    BITMAPINFOHEADER outHeader = header_;
    if (ICCompress(codec_, 0, &outHeader, encoded_, &in, const_cast<void*>(src), nullptr, &flags, 0, 0, 0, nullptr,
                   nullptr) != DWORD(ICERR_OK))
        return VIDOUT_E_CODECFAIL;
    *out = encoded_;
    *outSize = int(header_.biSizeImage);
    return S_OK;
}

int CKwDVOutDevice::GetPageCount() { return 1; }

HRESULT CKwDVOutDevice::GetPropertyPage(int index, IPropertyPage** page) {
    if (!page) return E_POINTER;
    *page = nullptr;
    // A negative index succeeds with a null page, so callers must test the pointer as well as the
    // result.
    if (index < 0) return S_OK;
    if (index > 0) return E_NOINTERFACE;
    // The page is made once and shared: the device keeps one reference and each caller receives
    // another to release.
    if (!page_) {
        page_ = VidOutPage_CreateDV();
        if (!page_) return E_OUTOFMEMORY;
    }
    page_->AddRef();
    *page = page_;
    return S_OK;
}

HRESULT CKwDVOutDevice::GetPropertyPageLcid(int index, IPropertyPage** page, LCID lcid) {
    KwVideoDriver_ResetLangID(lcid);
    return GetPropertyPage(index, page);
}

int CKwDVOutDevice::GetSettingsSize() { return int(sizeof(KwDVOutSettings)); }

HRESULT CKwDVOutDevice::GetSettings(void** block) {
    // The caller supplies the memory, at least GetSettingsSize() bytes; nothing is allocated here.
    if (!block || !*block) return E_POINTER;
    KwDVOutSettings* s = static_cast<KwDVOutSettings*>(*block);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *s = KwDVOutSettings{configured_, 0, 0, syncOffset_};
    return S_OK;
}

HRESULT CKwDVOutDevice::SetSettings(const void* block) {
    if (!block) return E_POINTER;
    const KwDVOutSettings* s = static_cast<const KwDVOutSettings*>(block);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Unchanged settings must not write the registry or reopen the device.
    if (s->format == configured_ && s->syncOffset == syncOffset_) return S_OK;
    // Bad input is corrected instead of refused: an unknown format becomes NTSC DV, and an offset
    // of 20 becomes 15 or -3 becomes 0. This is why the lookup in MakeCurrent's argument cannot
    // return null.
    configured_ = DvFormat_FromCode(s->format) ? s->format : kDvFormats[0].code;
    syncOffset_ = s->syncOffset < 0 ? 0 : s->syncOffset > 15 ? 15 : s->syncOffset;
    StoreSettings();
    // A project that matches a row keeps its own format; the new setting then waits until
    // SetFrameFormat gets a size that matches none.
    if (!projectMatches_) MakeCurrent(DvFormat_FromCode(configured_));
    return S_OK;
}

HRESULT CKwDVOutDevice::ResetSettings() {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        configured_ = kDvFormats[0].code;
    }
    // The reload runs after lock_ is released, so the page's code is not called with it held.
    if (page_) VidOutPage_Reload(page_);
    return S_OK;
}

HRESULT CKwDVOutDevice::GetOutputDelay(int* delay, int* maximum) {
    if (delay) *delay = syncOffset_;
    // The same upper limit that LoadSettings and SetSettings enforce.
    if (maximum) *maximum = 15;
    return S_OK;
}

HRESULT CKwDVOutDevice::DrawFrameNoWait(const BITMAPINFOHEADER* format, const void* bits, int size,
                                        double pixelAspect, BOOL silentAudio) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!open_) return E_UNEXPECTED;
    if (!FrameFits(format) || !bits) return VIDOUT_E_FRAME;
    // Differs from DrawFrame only in these two delivery flags; the checks and the encoding are the
    // same.
    return Deliver(format, bits, size, pixelAspect, silentAudio, DVDELIVER_NOWAKE | DVDELIVER_NOWAIT);
}

// Takes no lock_, so it can be called while another thread is inside DrawFrame.
HRESULT CKwDVOutDevice::FlushFrames() { return source_ ? source_->Flush() : E_UNEXPECTED; }

HRESULT DVOut_CreateInstance(void** device, const GUID* interfaceId) {
    *device = nullptr;
    // The new object already holds one reference, and QueryInterface adds the caller's. The
    // Release at the end drops the first, which deletes the object if any step failed.
    CKwDVOutDevice* d = new (std::nothrow) CKwDVOutDevice();
    if (!d) return E_OUTOFMEMORY;
    HRESULT hr = d->Init();
    if (SUCCEEDED(hr)) hr = d->QueryInterface(*interfaceId, device);
    if (SUCCEEDED(hr)) {
        IPropertyPage* page = nullptr;
        if (d->GetPageCount() > 0 && SUCCEEDED(d->GetPropertyPage(0, &page)) && page) {
            IUnknown* obj = static_cast<IKwVideoOutDevice*>(d);
            // Later GetPropertyPage calls hand out this same page, already bound to the device. A
            // page that cannot be made does not fail the creation.
            page->SetObjects(1, &obj);
            page->Release();
        }
    }
    d->Release();
    return hr;
}
