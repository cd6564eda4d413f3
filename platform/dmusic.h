// The layer's minimal DirectMusic object: CLSID_DirectMusic activates it in-process. It offers
// music buffers (time-stamped MIDI events packed into a block) and accepts the start-up calls;
// it has no ports of its own (EnumPort lists none) and plays nothing.
#pragma once

#include "platform/com.h"

using REFERENCE_TIME = LONGLONG;  // 100-ns units
using LPREFERENCE_TIME = REFERENCE_TIME*;

DEFINE_GUID(CLSID_DirectMusic, 0x636B9F10, 0x0C7D, 0x11D1, 0x95, 0xB2, 0x00, 0x20, 0xAF, 0xDC, 0x74, 0x21);
DEFINE_GUID(IID_IDirectMusic, 0x6536115A, 0x7B2D, 0x11D2, 0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(IID_IDirectMusic8, 0x6536115A, 0x7B2D, 0x11D2, 0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(IID_IDirectMusicBuffer, 0xD2AC2878, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
// The one buffer format: events as DMUS_EVENTHEADER records. GUID_NULL asks for it too.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 0x1A82F8BC, 0x3F8B, 0x11D2, 0xB7, 0x74, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);

struct DMUS_BUFFERDESC {
    DWORD dwSize;  // at least sizeof(DMUS_BUFFERDESC), 28
    DWORD dwFlags;
    GUID guidBufferFormat;
    DWORD cbBuffer;  // capacity in bytes
};
using LPDMUS_BUFFERDESC = DMUS_BUFFERDESC*;

// One event in a buffer: this 20-byte header, then cbEvent bytes; each event starts on an 8-byte
// boundary of the buffer (DMUS_EVENT_SIZE bytes apart). rtDelta counts from the buffer's start
// time, which the first event packed into an empty buffer sets.
#pragma pack(push, 4)
struct DMUS_EVENTHEADER {
    DWORD cbEvent;
    DWORD dwChannelGroup;
    REFERENCE_TIME rtDelta;
    DWORD dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(DMUS_EVENTHEADER) == 20);

#define DMUS_EVENT_STRUCTURED 0x00000001u  // a channel message of 1 to 3 bytes
#define QWORD_ALIGN(x) (((x) + 7) & ~static_cast<decltype(x)>(7))
#define DMUS_EVENT_SIZE(cb) QWORD_ALIGN(sizeof(DMUS_EVENTHEADER) + (cb))

struct IDirectMusicPort;
struct IReferenceClock;
struct IDirectSound;
struct DMUS_PORTCAPS;
struct DMUS_PORTPARAMS;
struct DMUS_CLOCKINFO;

struct IDirectMusicBuffer : IUnknown {
    // Empties the buffer (the start time stays).
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    // Time from the start time to the latest event.
    virtual HRESULT STDMETHODCALLTYPE TotalTime(LPREFERENCE_TIME time) = 0;
    // A packed channel message (status in the low byte); E_OUTOFMEMORY when it does not fit.
    virtual HRESULT STDMETHODCALLTYPE PackStructured(REFERENCE_TIME time, DWORD channelGroup, DWORD message) = 0;
    // Any bytes (system exclusive); E_OUTOFMEMORY when they do not fit.
    virtual HRESULT STDMETHODCALLTYPE PackUnstructured(REFERENCE_TIME time, DWORD channelGroup, DWORD size,
                                                       LPBYTE data) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetReadPtr() = 0;
    // The event at the read position, then moves past it; S_FALSE after the last one, E_FAIL
    // for a damaged event. Any out pointer may be null; the data stays in the buffer.
    virtual HRESULT STDMETHODCALLTYPE GetNextEvent(LPREFERENCE_TIME time, LPDWORD channelGroup, LPDWORD size,
                                                   LPBYTE* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRawBufferPtr(LPBYTE* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(LPREFERENCE_TIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUsedBytes(LPDWORD used) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxBytes(LPDWORD max) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferFormat(LPGUID format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME time) = 0;
    // For events written through the raw pointer; E_INVALIDARG beyond the capacity.
    virtual HRESULT STDMETHODCALLTYPE SetUsedBytes(DWORD used) = 0;
};
using LPDIRECTMUSICBUFFER = IDirectMusicBuffer*;

struct IDirectMusic : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, DMUS_PORTCAPS* caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMusicBuffer(LPDMUS_BUFFERDESC desc, LPDIRECTMUSICBUFFER* buffer,
                                                        IUnknown* outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePort(REFCLSID port, DMUS_PORTPARAMS* params, IDirectMusicPort** out,
                                                 IUnknown* outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMasterClock(DWORD index, DMUS_CLOCKINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterClock(LPGUID id, IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterClock(REFGUID id) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultPort(LPGUID port) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound* sound, HWND window) = 0;
};

struct IDirectMusic8 : IDirectMusic {
    virtual HRESULT STDMETHODCALLTYPE SetExternalMasterClock(IReferenceClock* clock) = 0;
};
