// The audio driver contract as the engine calls it: the output port (pull mode through a
// client callback), the input port (recorded blocks through a client callback), their
// enumerators and the audio device. Interfaces only; the
// wave and plug-in implementations live with the drivers. Slot order is the contract's, so
// a port made by any library can be driven by the engine.
#pragma once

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
constexpr DWORD KWPORTCB_FIRST = 0x8000;

// Port properties the engine reads and sets.
constexpr DWORD KWPORTPROP_BUFFER_SETTING = 28;
constexpr DWORD KWPORTPROP_PREFER_PACKED24 = 67;
constexpr DWORD KWPORTPROP_RESERVED68 = 68;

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
constexpr LONG KWINPORTCB_REQUEUE = 2;

DEFINE_GUID(IID_IKWAudioInPort, 0x9F5A3688, 0xBC04, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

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
    virtual HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* port) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) = 0;
};

DEFINE_GUID(IID_IEnumKWAudioInPort, 0x2D47F8CD, 0xBCB9, 0x11D0, 0x96, 0x5E, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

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

struct IKWAudioDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format, BOOL report) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE Acquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unacquire() = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetDriver() = 0;
    virtual LONG STDMETHODCALLTYPE IsFree() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelMask(DWORD mask) = 0;
    virtual DWORD STDMETHODCALLTYPE GetChannelMask() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND owner) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferTime(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferFrames(int* min, int* max, int* preferred, int* granularity) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferFrames(int frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Prepare() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unprepare() = 0;
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD) = 0;
};
