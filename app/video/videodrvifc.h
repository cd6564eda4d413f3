// What a video output driver library offers the program: its four exports, bound by name, and
// the interface of the device objects they make. The program calls the frame, format, open,
// close, presence and delay operations with its device list locked, the page and settings
// operations without.
#pragma once

#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/proppage.h"

DEFINE_GUID(IID_IKwVideoOutDevice, 0xCB1E4B3F, 0xC40E, 0x42F9, 0x80, 0x22, 0xEA, 0xF5, 0x29, 0x00, 0xBF, 0x66);

// The description of a device's output (72 bytes; the program clears it and sets the size).
#pragma pack(push, 4)
struct KwVideoOutInfo {
    DWORD size;  // 72
    GUID family;
    DWORD fourCC;
    DWORD bitCount;
    LONG width;
    LONG height;
    DWORD reserved36;
    double pixelAspect;
    LONG word48;
    LONG word52;
    DWORD word56;
    BYTE reserved60[12];
};
#pragma pack(pop)
static_assert(sizeof(KwVideoOutInfo) == 72, "the device fills 72 bytes");

// A device output code that asks for uncompressed frames: BI_RGB, or the four-character code
// "DIB " a device's settings name it by.
inline bool KwVideoOut_Uncompressed(DWORD fourCC) {
    return fourCC == BI_RGB || fourCC == (DWORD('D') | DWORD('I') << 8 | DWORD('B') << 16 | DWORD(' ') << 24);
}

struct IKwVideoOutDevice : IUnknown {
    // Non-zero: the device must be closed (it is reopened at the next frame).
    virtual HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE* frameSize, double pixelAspect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo* info, int* size) = 0;
    // 0 drawn, 1 format mismatch.
    virtual HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER* format, const void* bits, int size,
                                                double pixelAspect, BOOL silentAudio) = 0;
    // S_OK when the device's hardware is present.
    virtual HRESULT STDMETHODCALLTYPE CheckHardware() = 0;
    // S_OK opened, 1 not opened, negative: the device cannot be opened.
    virtual HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual LONG STDMETHODCALLTYPE GetPageCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyPage(int index, IPropertyPage** page) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int index, IPropertyPage** page, LCID lcid) = 0;
    virtual LONG STDMETHODCALLTYPE GetSettingsSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSettings(void** block) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSettings(const void* block) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetSettings() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputDelay(int* delay, int* maximum) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER* format, const void* bits, int size,
                                                      double pixelAspect, BOOL silentAudio) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushFrames() = 0;
};

// The exports of a driver library.
using KwVideoDriverResetLangIdFn = void (*)(LCID lcid);
using KwVideoDriverGetDeviceCountFn = int (*)();
using KwVideoDriverQueryDeviceInfoFn = HRESULT (*)(GUID* interfaceId, GUID* classId, int* flags, WCHAR* name,
                                                   int nameChars, int index);
using KwVideoDriverCreateInstanceFn = HRESULT (*)(void** device, const GUID* interfaceId, int index);
