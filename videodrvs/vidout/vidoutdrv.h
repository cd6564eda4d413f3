// The video output driver library: its exports, the device table and the device interface
// that the program's video device manager drives.
#pragma once

#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"
#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/proppage.h"

// {CB1E4B3F-C40E-42F9-8022-EAF52900BF66}
DEFINE_GUID(IID_IKwVideoOutDevice, 0xCB1E4B3F, 0xC40E, 0x42F9, 0x80, 0x22, 0xEA, 0xF5, 0x29, 0x00, 0xBF, 0x66);
DEFINE_GUID(CLSID_KwDVOutDevice, 0x99ABF7F7, 0x8D5E, 0x42B8, 0x93, 0x52, 0x6C, 0x1F, 0xD5, 0xB9, 0x1E, 0x29);
DEFINE_GUID(CLSID_KwVfwOutDevice, 0x8637B6A2, 0x792E, 0x4DA4, 0xBD, 0xAD, 0x40, 0xBB, 0x5A, 0x36, 0xF0, 0xDD);
DEFINE_GUID(CLSID_KwDigisuiteOutDevice, 0x293A56C8, 0xF9A1, 0x4823, 0xA4, 0x78, 0x8A, 0x33, 0xD5, 0x52, 0x63, 0xD7);
// The family of every output info block this library fills.
DEFINE_GUID(KWVIDEOOUT_FAMILY, 0xAB540342, 0x8C92, 0x11D3, 0x96, 0x27, 0x00, 0xC0, 0x4F, 0x68, 0xBE, 0x42);

// Results of this library.
constexpr HRESULT VIDOUT_E_FRAME = static_cast<HRESULT>(0x8004E000);      // the frame does not fit
constexpr HRESULT VIDOUT_E_NODEVICE = static_cast<HRESULT>(0x8004E00A);   // no DV device / unknown frame
constexpr HRESULT VIDOUT_E_CODECFAIL = static_cast<HRESULT>(0x8004E012);  // the codec failed
constexpr HRESULT VIDOUT_E_NODRAW = static_cast<HRESULT>(0x8004E015);     // no draw handler
constexpr HRESULT VIDOUT_E_NOCODEC = static_cast<HRESULT>(0x8004E01F);    // the codec cannot open
constexpr HRESULT VIDOUT_E_INTERIM = static_cast<HRESULT>(0x8004E02C);    // AV/C interim reply
constexpr HRESULT VIDOUT_E_AUDIOFORMAT = static_cast<HRESULT>(0x8004E035);

#pragma pack(push, 4)
// The 72-byte description of a device's output.
struct KwVideoOutInfo {
    DWORD size;
    GUID family;
    DWORD fourCC;
    DWORD bitDepth;
    LONG width;
    LONG height;
    DWORD unused36;
    double pixelAspect;
    LONG word48;
    LONG word52;
    LONG word56;
    BYTE unused60[12];
};
#pragma pack(pop)
static_assert(sizeof(KwVideoOutInfo) == 72, "output info block");

struct IKwVideoOutDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE* frameSize, double pixelAspect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo* info, int* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER* format, const void* bits, int size,
                                                double pixelAspect, BOOL silentAudio) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckHardware() = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual int STDMETHODCALLTYPE GetPageCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyPage(int index, IPropertyPage** page) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int index, IPropertyPage** page, LCID lcid) = 0;
    virtual int STDMETHODCALLTYPE GetSettingsSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSettings(void** block) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSettings(const void* block) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetSettings() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputDelay(int* delay, int* maximum) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER* format, const void* bits, int size,
                                                      double pixelAspect, BOOL silentAudio) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushFrames() = 0;
};

// The DV device's settings block.
struct KwDVOutSettings {
    DWORD format;  // four-character code of the configured DV format
    DWORD reserved4;
    DWORD reserved8;
    int syncOffset;  // frames
};
static_assert(sizeof(KwDVOutSettings) == 16, "DV settings block");
struct KwVfwOutSettings {
    DWORD reserved0;
    DWORD reserved4;
    DWORD compression;
    DWORD reserved12;
    DWORD reserved16;
};
static_assert(sizeof(KwVfwOutSettings) == 20, "VfW settings block");

// The exports, as the host binds them.
using PFN_KwVideoDriver_GetDeviceCount = int (*)();
using PFN_KwVideoDriver_QueryDeviceInfo = HRESULT (*)(GUID* interfaceId, GUID* classId, int* flags, WCHAR* name,
                                                      int nameChars, int index);
using PFN_KwVideoDriver_CreateInstance = HRESULT (*)(void** device, const GUID* interfaceId, int index);
using PFN_KwVideoDriver_ResetLangID = void (*)(LCID lcid);
using PFN_KwVideoDriver_SetParentMetric = BOOL (*)(HKWMETRIC metric);

extern "C" {
int KwVideoDriver_GetDeviceCount();
HRESULT KwVideoDriver_QueryDeviceInfo(GUID* interfaceId, GUID* classId, int* flags, WCHAR* name, int nameChars,
                                      int index);
HRESULT KwVideoDriver_CreateInstance(void** device, const GUID* interfaceId, int index);
void KwVideoDriver_ResetLangID(LCID lcid);
BOOL KwVideoDriver_SetParentMetric(HKWMETRIC metric);
void ForceRefs();
}

// Module state shared by the devices.
HKWLANG VidOut_Lang();
HMODULE VidOut_Module();
HKWMETRIC VidOut_ParentMetric();
void VidOut_ObjectCreated();
void VidOut_ObjectDestroyed();
LONG VidOut_LiveObjects();
// Starts and ends the library's module state (the shared library's load and unload; the tests
// call them themselves).
BOOL VidOut_ProcessAttach(HMODULE module);
void VidOut_ProcessDetach();

// Page-granular buffers over page reservations (see the source filter's allocator).
constexpr size_t VIDOUT_COMMIT_ALL = 0x80000000u;
void* VidOut_ReservePages(void* block, size_t size, size_t reserve, BOOL keep, size_t* committed, size_t* reserved);
void VidOut_ReleasePages(void* block);

// Create routines of the table's rows.
HRESULT DVOut_CreateInstance(void** device, const GUID* interfaceId);
HRESULT VfwOut_CreateInstance(void** device, const GUID* interfaceId);
HRESULT Digisuite_CreateInstance(void** device, const GUID* interfaceId);
