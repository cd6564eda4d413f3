// The audio driver contract as the engine calls it: the output port (pull mode through a
// client callback), the input port (recorded blocks through a client callback), their
// enumerators and the audio device. Interfaces only; the
// wave and plug-in implementations live with the drivers. Slot order is the contract's, so
// a port made by any library can be driven by the engine.
#pragma once

#include "kernel/foundation/metric.h"
#include "kernel/foundation/smpte.h"
#include "platform/com.h"
#include "platform/mmreg.h"

struct IKWAudioOutPort;
struct IKWAudioDevice;
struct IKWAudioPortSink;
struct IEnumKWAudioInPort;
struct IKWClock;

DEFINE_GUID(IID_IKWAudioOutPort, 0x9F5A3689, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IKWAudioDevice, 0x9F5A368C, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IEnumKWAudioOutPort, 0x7B72AFB3, 0xBC12, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IKWAudioDriverManager, 0x9F5A368D, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IKWAudioDriverClass, 0x9F5A368A, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IKWAudioInPort, 0x9F5A3688, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IEnumKWAudioDriverClass, 0xB2B1DBC4, 0x4C1B, 0x4D84, 0xBB, 0x5D, 0xF5, 0x99, 0x81, 0x9A, 0xD8, 0x24);
DEFINE_GUID(IID_IEnumKWAudioDevice, 0xC2EEE26E, 0xE884, 0x422F, 0x8F, 0xD9, 0xDE, 0xC6, 0xFE, 0x3C, 0xF9, 0x3E);
DEFINE_GUID(IID_IEnumKWAudioInPort, 0x2D47F8CD, 0xBCB9, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

// Output port callback: (port, code, context, buffer index, destination, frames wanted,
// frames the destination holds). Codes below; a fill answers the frames written, -2 on a
// failure. Bit 0x8000 on a fill marks the first fill of a device buffer.
using KWAUDIOPORTCB = LONG (*)(IKWAudioOutPort* port, DWORD code, void* context, DWORD bufferIndex,
                               void* destination, DWORD framesWanted, DWORD capacity);
constexpr DWORD KWPORTCB_OPEN = 0;
constexpr DWORD KWPORTCB_CLOSE = 1;
constexpr DWORD KWPORTCB_FILL = 2;
constexpr DWORD KWPORTCB_STARTED = 4;
constexpr DWORD KWPORTCB_STOPPED = 5;
// The device went away (unplugged, its driver gone): the port pulls no more until it is
// stopped and started again. Sent once per run on the servicing thread; the answer is not used.
constexpr DWORD KWPORTCB_DEVICELOST = 6;
constexpr DWORD KWPORTCB_FIRST = 0x8000;

// Port properties the engine reads and sets.
constexpr DWORD KWPORTPROP_BUFFER_SETTING = 28;
constexpr DWORD KWPORTPROP_PREFER_PACKED24 = 67;
constexpr DWORD KWPORTPROP_RESERVED68 = 68;
// The rest of the port properties (values 32-bit unless said).
constexpr DWORD KWPORTPROP_DEVICE_ID = 0;
constexpr DWORD KWPORTPROP_MANUFACTURER = 1;
constexpr DWORD KWPORTPROP_PRODUCT = 2;
constexpr DWORD KWPORTPROP_DRIVER_MAJOR = 3;
constexpr DWORD KWPORTPROP_DRIVER_MINOR = 4;
constexpr DWORD KWPORTPROP_FORMATS = 5;
constexpr DWORD KWPORTPROP_CHANNELS = 11;
constexpr DWORD KWPORTPROP_MEASURED_RATE = 18;  // double
constexpr DWORD KWPORTPROP_SAMPLE_ACCURATE = 22;
constexpr DWORD KWPORTPROP_EXTRAPOLATE = 23;
constexpr DWORD KWPORTPROP_MIN_REQUEST = 24;
constexpr DWORD KWPORTPROP_GRANULARITY = 25;
constexpr DWORD KWPORTPROP_BUFFER_COUNT = 26;
constexpr DWORD KWPORTPROP_BUFFER_FRAMES = 27;
constexpr DWORD KWPORTPROP_STATE = 48;
constexpr DWORD KWPORTPROP_NO_PREROLL = 64;
constexpr DWORD KWPORTPROP_POSITION_BIAS = 65;
constexpr DWORD KWPORTPROP_CONSTANT69 = 69;
// Input ports that hand their frames over from a ring: the frames dropped because the ring
// was full (LONGLONG).
constexpr DWORD KWPORTPROP_DROPPED_FRAMES = 70;

// Optional observers of a port. Results are not used.
struct IKWAudioPortSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnOpen(IUnknown* port, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClose(IUnknown* port, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStart(IUnknown* port, LONGLONG position, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPause(IUnknown* port, DWORD, DWORD, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStop(IUnknown* port, DWORD, DWORD, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyChange(IUnknown* port, DWORD, DWORD, DWORD, DWORD data) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnWorkerTick(IUnknown* port, DWORD data, DWORD workerState) = 0;
};

struct IKWAudioOutPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) = 0;
    // Pull mode: buffers and count null, latency given.
    virtual HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                          KWNANOTIME* latency, KWAUDIOPORTCB callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(DWORD startMs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(void* data, DWORD frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double ratio) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME latency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME* latency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* port) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) = 0;
};

// Input port callback: (port, code, context, buffer index, data, frames). Codes below; for a
// recorded block the answer KWINPORTCB_REQUEUE gives the buffer back to the port at once.
struct IKWAudioInPort;
using KWAUDIOINPORTCB = LONG (*)(IKWAudioInPort* port, DWORD code, void* context, DWORD bufferIndex, void* data,
                                 DWORD frames);
constexpr DWORD KWINPORTCB_OPENED = 0;   // answering 0 refuses: Open fails with E_UNEXPECTED
constexpr DWORD KWINPORTCB_CLOSING = 1;  // answering 0 refuses: Close fails with E_UNEXPECTED
constexpr DWORD KWINPORTCB_BLOCK = 960;
// The device went away: what was recorded has been handed over; nothing more comes. Sent once
// per run on the port's worker thread; the answer is not used.
constexpr DWORD KWINPORTCB_DEVICELOST = 3;
constexpr LONG KWINPORTCB_REQUEUE = 2;


struct IKWAudioInPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortKind(DWORD* kind) = 0;
    virtual LONG STDMETHODCALLTYPE HasNoLevelControl() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLevelRange(DWORD* steps, DWORD* minimum) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLevels(DWORD* levels) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLevels(const DWORD* levels) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceSelect(DWORD source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSourceSelect() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPeaks(float* peaks) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenWithBuffers(const WAVEFORMATEX* format, void** buffers, DWORD* frames,
                                                      DWORD* count, KWNANOTIME time, KWAUDIOINPORTCB callback,
                                                      void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback,
                                          void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseBuffers(void** buffers) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(void* data, DWORD frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRateRatio(double ratio) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferTime(KWNANOTIME time) = 0;
    // The port's buffer, in frames of the port format.
    virtual HRESULT STDMETHODCALLTYPE GetBufferLength(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* port) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) = 0;
};


struct IEnumKWAudioInPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioInPort** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioInPort** out) = 0;
};

struct IEnumKWAudioOutPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioOutPort** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioOutPort** out) = 0;
};

// Device client callback: (device, code, context, p1, p2). Code 13: the device changed its
// stream format, p1 points to the new WAVEFORMATEX; code 15: p1 points to {HRESULT, text}.
using KWAUDIODEVICECB = HRESULT (*)(IKWAudioDevice* device, DWORD code, void* context, ULONG_PTR p1, ULONG_PTR p2);
constexpr DWORD KWDEVCB_FORMATCHANGED = 13;
constexpr DWORD KWDEVCB_ERRORTEXT = 15;

struct KWDEVICEERRORTEXT {
    HRESULT code;
    const char* text;
};

using AUDIODRVMODEL = LONG;
constexpr AUDIODRVMODEL AUDIODRV_SOUNDMAPPER = 0;
constexpr AUDIODRVMODEL AUDIODRV_CLASSIC = 1;
constexpr AUDIODRVMODEL AUDIODRV_ASIO = 3;
constexpr AUDIODRVMODEL AUDIODRV_MULTIPORT = 4;
constexpr AUDIODRVMODEL AUDIODRV_EMULATEDWDM = 5;
constexpr AUDIODRVMODEL AUDIODRV_STEREO = 6;
constexpr AUDIODRVMODEL AUDIODRV_SURROUND = 11;

struct IKWAudioDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryDriverObject(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format, BOOL report) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE Acquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unacquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetDriver() = 0;
    virtual LONG STDMETHODCALLTYPE IsFree() = 0;
    // A value the device keeps for its client (the surround devices: their channel mask).
    virtual HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD value) = 0;
    virtual DWORD STDMETHODCALLTYPE GetDeviceValue() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowConfigureDialog(HWND owner) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferDuration(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSizes(int* min, int* max, int* preferred, int* granularity) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferSize(int frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocateBuffers() = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeBuffers() = 0;
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD) = 0;
};

struct IEnumKWAudioDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioDevice** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioDevice** out) = 0;
};

// A driver class: one way of reaching audio hardware, with its devices and ports. Built-in
// classes answer all of it; a plug-in class may answer E_NOTIMPL to what it does not offer.
struct IKWAudioDriverClass;
using KWAUDIOCLASSCB = HRESULT (*)(IKWAudioDriverClass* driverClass, DWORD code, void* context, DWORD_PTR,
                                   DWORD_PTR);

struct IKWAudioDriverClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCounts(int* outputs, int* inputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, int* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG flag) = 0;
    // 1 when the class's ports serve themselves (no worker of the class runs them), else 0.
    virtual LONG STDMETHODCALLTYPE GetClassFlag() = 0;
    virtual HRESULT STDMETHODCALLTYPE AcquireDevices() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseDevices() = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildDeviceLists() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClientValues(DWORD a, DWORD b) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientValues(DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIOCLASSCB callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginInput() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndInput() = 0;
    virtual HRESULT STDMETHODCALLTYPE StartOutput(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopOutput() = 0;
    virtual HRESULT STDMETHODCALLTYPE PauseOutput(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSamplePosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDevices(IEnumKWAudioDevice** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) = 0;
};

struct IEnumKWAudioDriverClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioDriverClass** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioDriverClass** out) = 0;
};

// The manager's notification callback, kept for the transport; the manager raises none.
using KWAUDIODRVNOTIFY = HRESULT (*)(void* context, DWORD code, DWORD_PTR a, DWORD_PTR b);

struct IKWAudioDriverManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterDrivers(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNotify(KWAUDIODRVNOTIFY callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWAudioDriverClass** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) = 0;
};

// Registration flags of RegisterDrivers: which built-in classes are made.
constexpr DWORD KWAUDIO_REG_SOUNDMAPPER = 0x1;
constexpr DWORD KWAUDIO_REG_CLASSIC = 0x2;
constexpr DWORD KWAUDIO_REG_MULTIPORT = 0x4;
constexpr DWORD KWAUDIO_REG_STEREO = 0x8;
constexpr DWORD KWAUDIO_REG_EMULATEDWDM = 0x10;
constexpr DWORD KWAUDIO_REG_SURROUND = 0x100;

// The plug-in libraries' entry point, exported by name, and their folder beside the kernel.
#define KWAUDIO_PLUGIN_ENTRY "KwAudioDriver_CreateDriverClass"
#define KWAUDIO_PLUGIN_FOLDER "Audio Hardware Drivers"
using KwAudioDriverCreateProc = HRESULT (*)(IKWAudioDriverClass** out);

// The wave mapper's port keeps its own name ("Wave Mapper"), by which stored device choices and
// the record dialog's input list find it; the user is shown the device it plays to (or records
// from) instead: "Default (<device>)". TRUE with that text in buffer when portName is the
// mapper's name; FALSE, buffer untouched, for any other port or when there is no device.
KWAPI BOOL KwWaveMapper_GetDisplayName(const char* portName, BOOL input, char* buffer, DWORD size);
