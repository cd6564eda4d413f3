// The IEEE 1394 DV output device: frames of the preview encoded to DV and sent to a DV
// camcorder or deck; its format table, settings and the frame fitting that encoding does.
#pragma once

#include <mutex>

#include "platform/dshowgraph.h"
#include "platform/vfw.h"
#include "videodrvs/vidout/dvsource.h"
#include "videodrvs/vidout/vidoutdrv.h"

struct DvFormatRow {
    DWORD code;
    const char* pageName;
    LONG width;
    LONG height;
    double pixelAspect;
    int rateNumerator;
    int rateDenominator;
};
extern const DvFormatRow kDvFormats[4];
// The row of a code, or of a size and a pixel aspect within 0.001; null when none.
const DvFormatRow* DvFormat_FromCode(DWORD code);
const DvFormatRow* DvFormat_Match(LONG width, LONG height, double pixelAspect);

// The destination rectangle (in whole output pixels) that a source image of that size and
// pixel aspect fills in a W x H output of the given aspect; the rest is black.
struct DvFit {
    double left, top, right, bottom;
};
DvFit DvFrame_FitRect(LONG srcWidth, LONG srcHeight, double srcAspect, LONG outWidth, LONG outHeight,
                      double outAspect);

class CKwDVOutDevice final : public IKwVideoOutDevice {
public:
    CKwDVOutDevice();
    ~CKwDVOutDevice();
    HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE* frameSize, double pixelAspect) override;
    HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo* info, int* size) override;
    HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER* format, const void* bits, int size,
                                        double pixelAspect, BOOL silentAudio) override;
    HRESULT STDMETHODCALLTYPE CheckHardware() override;
    HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER* format) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    int STDMETHODCALLTYPE GetPageCount() override;
    HRESULT STDMETHODCALLTYPE GetPropertyPage(int index, IPropertyPage** page) override;
    HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int index, IPropertyPage** page, LCID lcid) override;
    int STDMETHODCALLTYPE GetSettingsSize() override;
    HRESULT STDMETHODCALLTYPE GetSettings(void** block) override;
    HRESULT STDMETHODCALLTYPE SetSettings(const void* block) override;
    HRESULT STDMETHODCALLTYPE ResetSettings() override;
    HRESULT STDMETHODCALLTYPE GetOutputDelay(int* delay, int* maximum) override;
    HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER* format, const void* bits, int size,
                                              double pixelAspect, BOOL silentAudio) override;
    HRESULT STDMETHODCALLTYPE FlushFrames() override;

    // Private operations.
    HRESULT FindDVDevice(IBaseFilter** filter, IPin** pin);
    HRESULT EncodeFrame(BYTE** out, int* outSize, const BITMAPINFOHEADER* format, const void* bits, int size,
                        double sourceAspect);
    BOOL FrameFits(const BITMAPINFOHEADER* format) const;
    const BITMAPINFOHEADER& OutputHeader() const { return header_; }
    DWORD CurrentFormat() const { return current_; }
    BOOL IsOpen() const { return open_; }
    CKwMiniFilter* SourceFilter() const { return source_; }
    IAMExtTransport* Transport() const { return transport_; }

private:
    void LoadSettings();
    void StoreSettings();
    HRESULT MakeCurrent(const DvFormatRow* row);
    HRESULT OpenLocked(const BITMAPINFOHEADER* format);
    HRESULT CloseLocked();
    void EndCodec();
    HRESULT Deliver(const BITMAPINFOHEADER* format, const void* bits, int size, double pixelAspect, BOOL silentAudio,
                    DWORD extraFlags);

    std::atomic<ULONG> refs_{1};
    std::recursive_mutex lock_;
    BITMAPINFOHEADER header_;
    DWORD current_;
    double aspect_;
    DWORD configured_;
    int syncOffset_;
    BOOL projectMatches_;
    BOOL open_;
    HIC codec_;
    BYTE* encoded_;
    BITMAPINFOHEADER* staging_;
    IPropertyPage* page_;
    // the graph
    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    CKwMiniFilter* source_ = nullptr;
    IPin* sourcePin_ = nullptr;
    IBaseFilter* deviceFilter_ = nullptr;
    IPin* devicePin_ = nullptr;
    IAMExtTransport* transport_ = nullptr;
    IAMTimecodeReader* timecode_ = nullptr;
    DVINFO dvInfo_{};
};
