// The clocks a device port, a video source and the transport share: a clock reads time in
// 100-ns units and in milliseconds; a sync source is a clock that can drive the sync outputs;
// the clock source list offers the ones the transport may follow. The objects are the
// transport's; a port or a source holds one only through these tables.
#pragma once

#include "kernel/foundation/smpte.h"
#include "platform/com.h"

DEFINE_GUID(IID_IKWClock, 0xA15EB1FF, 0x9A82, 0x11D1, 0x83, 0x2D, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IKWSyncSource, 0xA5DCAFE7, 0x383C, 0x11D2, 0x86, 0xC2, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWClockSourceList, 0xA5DCAFE6, 0x383C, 0x11D2, 0x86, 0xC2, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IEnumKWClock, 0xA5DCAFE5, 0x383C, 0x11D2, 0x86, 0xC2, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

struct IKWClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) = 0;
};

// A clock that can drive the transport's sync generators while IsReady answers S_OK.
struct IKWSyncSource : IKWClock {
    virtual HRESULT STDMETHODCALLTYPE IsReady() = 0;
};

struct IEnumKWClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWClock** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWClock** out) = 0;
};

struct IKWClockSourceList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefault(IKWClock** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrent(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrent(IKWClock** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB() = 0;
};
