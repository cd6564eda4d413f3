// The layer's filter graph and its devices: the graph (filters added, pins connected directly,
// run and stopped together on the clock of the filter that has one), the system device
// enumerator with its DV categories, and the DV device filters with their external device,
// transport and time code reader interfaces.
//
// DV devices: a real IEEE 1394 DV device (a node with an AV/C tape subunit) is listed only where
// a 1394 stack is present (libraw1394 opens a port); these machines have none. Its filter sends
// the frames it receives by DV transmission on an isochronous channel connected to the device
// (libiec61883), repeating the last frame while no new one has come, and steers the tape with
// AV/C commands (libavc1394). The virtual DV deck is listed
// when VANTOREL_VIRTUAL_DV is set (a list of key=value items separated by ';'):
//   name=<text>            device name (default "Virtual DV Deck")
//   output=file:<path>|none  every frame received is appended to a raw .dv file (default none)
//   clock=realtime|manual  its reference clock (default realtime; manual moves only by
//                          VirtualDV_AdvanceClock)
//   timecode=yes|no        whether it has a time code reader (default yes)
//   record=yes|no          whether its tape may be recorded (default yes)
// The deck keeps a tape position in frames (at 30000/1001 or 25 frames a second, as the frames
// it receives say; 525/60 until then): recording moves it one frame for every frame received,
// play and the shuttle modes move it on each time code read. AV/C commands are answered
// "accepted" (9) unless replies were scripted.
#pragma once

#include "platform/strmif.h"

DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
// The two categories DV devices are listed under.
DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
DEFINE_GUID(KWCATEGORY_DVRENDERER, 0xCC7BFB41, 0xF175, 0x11D1, 0xA3, 0x92, 0x00, 0xE0, 0x29, 0x1F, 0x39, 0x59);
DEFINE_GUID(IID_IAMExtDevice, 0xB5730A90, 0x1A2C, 0x11CF, 0x8C, 0x23, 0x00, 0xAA, 0x00, 0x6B, 0x68, 0x14);
DEFINE_GUID(IID_IAMExtTransport, 0xA03CD5F0, 0x3045, 0x11CF, 0x8C, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x68, 0x14);
DEFINE_GUID(IID_IAMTimecodeReader, 0x9B496CE1, 0x811B, 0x11CF, 0x8C, 0x77, 0x00, 0xAA, 0x00, 0x6B, 0x68, 0x14);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(MEDIATYPE_Interleaved, 0x73766169, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_dvsd, 0x64737664, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(FORMAT_DvInfo, 0x05589F84, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);

// The DV format block of a connection.
struct DVINFO {
    DWORD dwDVAAuxSrc;
    DWORD dwDVAAuxCtl;
    DWORD dwDVAAuxSrc1;
    DWORD dwDVAAuxCtl1;
    DWORD dwDVVAuxSrc;
    DWORD dwDVVAuxCtl;
    DWORD dwDVReserved[2];
};
static_assert(sizeof(DVINFO) == 32, "DV format block");

using OAFilterState = LONG;
struct IMediaControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeout, OAFilterState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* out) = 0;
};

// The device monikers of the enumerator: only binding to the device's filter is offered.
struct IMoniker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindToObject(void* bindContext, IMoniker* left, REFIID iid, void** out) = 0;
};
struct IEnumMoniker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) = 0;
};
struct ICreateDevEnum : IUnknown {
    // S_FALSE and no enumerator when the category has no device.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

// External device capabilities and states.
constexpr LONG ED_DEVCAP_DEVICE_TYPE = 4103;
constexpr LONG ED_DEVTYPE_VCR = 4104;
constexpr LONG ED_RECORD_INHIBIT = 4599;
constexpr LONG ED_MEDIA_STATUS = 4607;  // the tape's status
constexpr LONG ED_MEDIA_NOT_PRESENT = 5023;
constexpr LONG ED_MEDIA_PRESENT = 5022;
// Transport modes.
constexpr LONG ED_MODE_PLAY = 4296;
constexpr LONG ED_MODE_STOP = 4297;
constexpr LONG ED_MODE_FREEZE = 4298;
constexpr LONG ED_MODE_FF = 4300;
constexpr LONG ED_MODE_REW = 4301;
constexpr LONG ED_MODE_RECORD = 4302;
constexpr LONG ED_MODE_STEP_FWD = 4304;
constexpr LONG ED_MODE_RECORD_FREEZE = 4904;
constexpr LONG ED_MODE_STEP_REV = 4905;
constexpr LONG ED_MODE_SHUTTLE = 4898;
// The raw AV/C command of GetTransportBasicParameters: the command bytes go in through the
// text argument and the response comes back in them; the result is the response's length, or
// 121 (ERROR_SEM_TIMEOUT) when the device is busy.
constexpr LONG ED_RAW_EXT_DEV_CMD = 5016;
constexpr HRESULT KW_AVC_BUSY = 121;

struct IAMExtDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExternalDeviceID(LPOLESTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExternalDeviceVersion(LPOLESTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DevicePower(LONG mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DevicePower(LONG* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Calibrate(HANDLE event, LONG mode, LONG* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DevicePort(LONG port) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DevicePort(LONG* port) = 0;
};

struct IAMExtTransport : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MediaState(LONG state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MediaState(LONG* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalControl(LONG state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalControl(LONG* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(LONG item, LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTransportBasicParameters(LONG param, LONG* value, LPOLESTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTransportBasicParameters(LONG param, LONG value, LPCOLESTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Mode(LONG mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Mode(LONG* mode) = 0;
};

struct TIMECODE {
    WORD wFrameRate;
    WORD wFrameFract;
    DWORD dwFrames;  // packed BCD hh:mm:ss:ff, hours in the high byte
};
struct TIMECODE_SAMPLE {
    LONGLONG qwTick;
    TIMECODE timecode;
    DWORD dwUser;
    DWORD dwFlags;
};
struct IAMTimecodeReader : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTCRMode(LONG param, LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTCRMode(LONG param, LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_VITCLine(LONG line) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VITCLine(LONG* line) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimecode(TIMECODE_SAMPLE* sample) = 0;
};

// The virtual DV deck, for tests.
extern "C" {
// Replaces the configuration (null: read VANTOREL_VIRTUAL_DV again). FALSE while a deck filter
// exists.
PLATFORM_API BOOL VirtualDV_Configure(LPCSTR spec);
// With clock=manual: moves the deck's clock on (100-ns units).
PLATFORM_API void VirtualDV_AdvanceClock(LONGLONG units);
// The deck stops taking frames (its input blocks until it takes them again or stops).
PLATFORM_API void VirtualDV_SetStalled(BOOL stalled);
// Frames the deck has received since it was configured.
PLATFORM_API LONGLONG VirtualDV_FramesReceived();
// The AV/C reply codes of the next commands, in order (each answers one command; 121 answers
// "busy"); then "accepted" again. Count 0 clears the script.
PLATFORM_API void VirtualDV_ScriptReplies(const LONG* replies, int count);
// AV/C commands received (busy ones included) and the last one's four bytes.
PLATFORM_API LONG VirtualDV_CommandCount(BYTE lastCommand[4]);
// The start time and discontinuity flag of the last sample received; FALSE before the first.
PLATFORM_API BOOL VirtualDV_LastSample(LONGLONG* start, BOOL* discontinuity);
// The tape position in frames, read and set.
PLATFORM_API LONGLONG VirtualDV_TapeFrame();
PLATFORM_API void VirtualDV_SetTapeFrame(LONGLONG frame);
// The transport mode last set by put_Mode or a command (ED_MODE_*).
PLATFORM_API LONG VirtualDV_TransportMode();
}
