// The transport's device list: devices that follow the play position without carrying the
// mix. It holds device sources and forwards every transport step to each of them in order,
// and hands out two enumerations over all sources (list A: capture devices, list B: channel
// objects).
#pragma once

#include <vector>

#include "kernel/engine/drivers/audiodriver.h"

DEFINE_GUID(IID_IKWDeviceList, 0xF4DFBC71, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWDeviceSource, 0xF4DFBC72, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWDeviceListEnumA, 0xF4DFBC77, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWDeviceListEnumB, 0xF4DFBC78, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

// The enumerations of lists A and B (their items are answered as IUnknown).
struct IKWDeviceListEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKWDeviceListEnum** out) = 0;
};

// A device source, as the video device source implements it.
struct IKWDeviceSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunBothChannels() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueBothChannels() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedC() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedD(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedE() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) = 0;
};

struct IKWDeviceList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelA() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunBothChannels() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueBothChannels() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedC() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedD(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) = 0;
};

// The transport's device list (IUnknown or IKWDeviceList), with the sources the kernel
// carries; the outer object and the last word are not used.
HRESULT DevList_Create(IUnknown* outer, REFIID iid, void** out, ULONG reserved);
// A device list over the given sources (a reference is taken on each).
HRESULT DevList_Construct(const std::vector<IKWDeviceSource*>& sources, REFIID iid, void** out);
