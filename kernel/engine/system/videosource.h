// The video device source that the transport's device list drives: three channel objects
// (channel B, the preview, channel A), which forward the transport's run, cue, stop and seek
// and its clocks to an attached video preview renderer, and one capture device object per
// video input device of the system. The interfaces here are the ones the main program uses
// to attach its renderer (through list B) and to list the capture devices (list A).
#pragma once

#include <string>
#include <vector>

#include "kernel/engine/system/devicelist.h"
#include "platform/window.h"

DEFINE_GUID(IID_IKWDeviceChannel, 0xF4DFBC73, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWCaptureDevice, 0xF4DFBC74, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

// The renderer's open parameters: the main program fills the record; the channel writes
// only its play clock (no reference taken) before the renderer opens.
struct KwVideoPreviewOpenParams {
    DWORD size;
    IKWClock* playClock;
};

// The video preview renderer as the channel drives it (the video subsystem implements it).
struct IKwAXVideoPreview : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(HWND window, KwVideoPreviewOpenParams* params) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunPreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE CuePreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputRect(const RECT* rect, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) = 0;
};

// One transport channel's video object.
struct IKWDeviceChannel : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE Attach(HWND window, IKwAXVideoPreview* renderer,
                                             KwVideoPreviewOpenParams* params) = 0;
    virtual HRESULT STDMETHODCALLTYPE Detach() = 0;
    virtual HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopChannelB() = 0;
    virtual HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedC(LONGLONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) = 0;
};

// The capture callback: (device, code, context, a, b, c, d); only code 0, at a seek.
struct IKWCaptureDevice;
using KWCAPTURECB = LONG (*)(IKWCaptureDevice* device, DWORD code, void* context, DWORD a, DWORD b, DWORD c,
                             DWORD d);

// One video input device of the system, by its friendly name. It keeps its state and tells
// its client of a seek; it captures nothing.
struct IKWCaptureDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(const DWORD* descriptor, DWORD, DWORD, KWCAPTURECB callback,
                                          void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) = 0;
};

// The most capture devices a source keeps.
constexpr size_t kKwVideoSourceMaxCaptures = 20;

// A video device source with its three channel objects and one capture device per name
// (the first 20 kept, in order).
HRESULT VideoSource_Create(const std::vector<std::string>& captureNames, IKWDeviceSource** out);
// The friendly names of the system's video input devices. The platform layer offers no
// system device enumerator, so there are none and list A stays empty.
std::vector<std::string> VideoSource_SystemCaptureNames();
