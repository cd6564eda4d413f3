// The IEEE 1394 DV output device: frames of the preview encoded to DV and sent to a DV
// camcorder or deck; its format table, settings and the frame fitting that encoding does.
#pragma once

#include <mutex>
#include <vector>

#include "platform/dshowgraph.h"
#include "platform/vfw.h"
#include "videodrvs/vidout/dvsource.h"
#include "videodrvs/vidout/vidoutdrv.h"

// Declares the DV output device, its format table and the geometry that fits a picture into a DV
// frame. The device is one object behind two COM interfaces, one for previewing and one for
// printing to tape, and both share the same graph, lock and source filter. A table row supplies
// the size and pixel aspect of the output, DvFrame_FitRect places the source within it, and the
// device encodes and delivers the result. Create it, call Init once, then open it before drawing.
struct DvFormatRow {
    DWORD code;
    const char* pageName;
    LONG width;
    LONG height;
    double pixelAspect;
    // The frame rate is kept as a fraction because 30000/1001, about 29.97, has no exact decimal
    // form.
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
    // Edges may lie between pixels. The fitted picture is centred, so opposite bands are equal and
    // at least one pair is empty.
    double left, top, right, bottom;
};
DvFit DvFrame_FitRect(LONG srcWidth, LONG srcHeight, double srcAspect, LONG outWidth, LONG outHeight,
                      double outAspect);

// The DV device's print-to-tape and tape interface.
DEFINE_GUID(IID_IKwDVOutDevice, 0x22897909, 0xD43B, 0x43F9, 0x89, 0x81, 0x94, 0x74, 0x58, 0xB4, 0xEE, 0x9D);

// What PreparePrint reads of a print's description.
struct KwDVPrintDesc {
    DWORD reserved0, reserved4, reserved8;
    LONG fieldMode;  // 0, 1 or 2 (the default)
    DWORD reserved16, reserved20;
    double pixelAspect;
};
// Six 4-byte fields take 24 bytes, which puts the double on an 8-byte boundary without padding and
// makes 32. Callers fill this block, so its layout is fixed.
static_assert(sizeof(KwDVPrintDesc) == 32, "print description");

// Callers reach these methods by their position in the table, so their order and signatures must
// not change.
struct IKwDVOutDevice : IUnknown {
    virtual int STDMETHODCALLTYPE GetDVLevel() = 0;
    virtual DWORD STDMETHODCALLTYPE GetCapabilities(DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE PreparePrint(const SIZE* size, const KwDVPrintDesc* desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFrame(const BITMAPINFOHEADER* format, const void* bits, int size,
                                               int* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddAudioSource(IKwDVAudioSource* source, int* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartPrint(BOOL record) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartRecord() = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintFrame(int frame, int audio) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrintFrameData(const BITMAPINFOHEADER* format, const void* bits, int size,
                                                     int audio) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopTape() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTapePosition(LONGLONG* time, LONGLONG* range) = 0;
    virtual HRESULT STDMETHODCALLTYPE CueTape(LONGLONG time, DWORD flag) = 0;
};

// Lifetime follows the reference count, and Release deletes the object at zero, so it has to live
// on the heap.
class CKwDVOutDevice final : public IKwVideoOutDevice, public IKwDVOutDevice {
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

    int STDMETHODCALLTYPE GetDVLevel() override;
    DWORD STDMETHODCALLTYPE GetCapabilities(DWORD mask) override;
    HRESULT STDMETHODCALLTYPE PreparePrint(const SIZE* size, const KwDVPrintDesc* desc) override;
    HRESULT STDMETHODCALLTYPE AddFrame(const BITMAPINFOHEADER* format, const void* bits, int size,
                                       int* index) override;
    HRESULT STDMETHODCALLTYPE AddAudioSource(IKwDVAudioSource* source, int* index) override;
    HRESULT STDMETHODCALLTYPE StartPrint(BOOL record) override;
    HRESULT STDMETHODCALLTYPE StartRecord() override;
    HRESULT STDMETHODCALLTYPE PrintFrame(int frame, int audio) override;
    HRESULT STDMETHODCALLTYPE PrintFrameData(const BITMAPINFOHEADER* format, const void* bits, int size,
                                             int audio) override;
    HRESULT STDMETHODCALLTYPE StopTape() override;
    HRESULT STDMETHODCALLTYPE GetTapePosition(LONGLONG* time, LONGLONG* range) override;
    HRESULT STDMETHODCALLTYPE CueTape(LONGLONG time, DWORD flag) override;

    // Private operations.
    BOOL CanRecord();
    BOOL HasTimecodeReader();
    HRESULT CueToFrame(LONGLONG frame, double frameRate, DWORD flag);
    HRESULT GetTapeFrame(LONGLONG* frame, double frameRate);
    // Sends a transport mode as its raw AV/C command; busy replies are retried when asked.
    HRESULT SendTransportMode(LONG mode, BOOL retry);
    LONGLONG FramesPrinted() const { return printed_; }
    // Either argument may be null when only the presence of a device matters; pointers returned
    // carry references that the caller releases.
    HRESULT FindDVDevice(IBaseFilter** filter, IPin** pin);
    // The result points into encoded_ and lasts until the next encode or EndCodec.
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
    // The Locked methods expect lock_ to be held already.
    HRESULT OpenLocked(const BITMAPINFOHEADER* format);
    HRESULT CloseLocked();
    void EndCodec();
    HRESULT Deliver(const BITMAPINFOHEADER* format, const void* bits, int size, double pixelAspect, BOOL silentAudio,
                    DWORD extraFlags);

    std::atomic<ULONG> refs_{1};
    // Recursive because locked methods call others that lock again, as SetSettings does with
    // MakeCurrent and DrawFrame with EncodeFrame through Deliver.
    std::recursive_mutex lock_;
    // The DV format sent out. Its biSizeImage is also the size of encoded_, so it must not change
    // while that buffer exists.
    BITMAPINFOHEADER header_;
    // The format in use, which may come from the project and differ from configured_.
    DWORD current_;
    double aspect_;
    // The user's stored choice, used when the project's size and aspect match no row.
    DWORD configured_;
    // Kept within 0 to 15; GetOutputDelay reports it.
    int syncOffset_;
    BOOL projectMatches_;
    // True from a successful OpenLocked until CloseLocked; the device pointers below are released
    // on that close.
    BOOL open_;
    HIC codec_;
    BYTE* encoded_;
    // A 24-bit image of the output size, made only when a frame needs scaling or conversion.
    BITMAPINFOHEADER* staging_;
    IPropertyPage* page_;
    // the graph
    IGraphBuilder* graph_ = nullptr;
    IMediaControl* control_ = nullptr;
    CKwMiniFilter* source_ = nullptr;
    IPin* sourcePin_ = nullptr;
    // Set by FindDVDevice during opening with a reference that CloseLocked gives back.
    IBaseFilter* deviceFilter_ = nullptr;
    IPin* devicePin_ = nullptr;
    // Null while closed, and also when the open device does not offer the interface.
    IAMExtTransport* transport_ = nullptr;
    IAMTimecodeReader* timecode_ = nullptr;
    // A member because the media type used for connecting points to it instead of to a copy.
    DVINFO dvInfo_{};
    // print to tape
    struct StoredFrame {
        BYTE* block;
        int size;
    };
    struct PrintAudio {
        IKwDVAudioSource* source;
        WAVEFORMATEX format;
        LONGLONG position;
        LONGLONG served;
    };
    HRESULT SendPrintFrame(const BYTE* dv, int size, int audio);
    void EndPrint();
    double FrameRate() const;
    SIZE savedSize_{};
    double savedAspect_ = 0;
    LONG savedFieldMode_ = 2;
    BOOL printPrepared_ = FALSE;
    std::vector<StoredFrame> frames_;
    std::vector<PrintAudio> audio_;
    LONGLONG printed_ = 0;
    BOOL preroll_ = TRUE;
    LONG transportMode_ = ED_MODE_STOP;
    DvVauxOverride vaux_{};
    DvClock clock_{};
    LONG fieldMode_ = 2;
    // The size and aspect last given to SetFrameFormat, whether or not they matched; they start as
    // NTSC DV, like the output.
    SIZE projectSize_{720, 480};
    double projectAspect_ = 10.0 / 11.0;
};
