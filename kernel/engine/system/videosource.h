// The video device source that the transport's device list drives: three channel objects
// (channel B, the preview, channel A), which forward the transport's run, cue, stop and seek
// and its clocks to an attached video preview renderer, and one capture device object per
// video input device of the system. The interfaces here are the ones the main program uses
// to attach its renderer (through list B) and to list the capture devices (list A).
#pragma once

#include <string>
#include <vector>

#include "kernel/engine/system/devicelist.h"
#include "kernel/engine/drivers/clockapi.h"
#include "platform/gdi.h"
#include "platform/window.h"

DEFINE_GUID(IID_IKWDeviceChannel, 0xF4DFBC73, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWCaptureDevice, 0xF4DFBC74, 0x0331, 0x11D2, 0x96, 0x3E, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

// --- the video preview object, as the program's video subsystem implements it ---

DEFINE_GUID(IID_IKwAXVideoPreview, 0xFF70CB11, 0x5891, 0x11D2, 0x89, 0xED, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x56);

// A clock the preview reads its position from: the table of IKWClock (its first operation gives
// the position in 100-ns units).
using VideoPreviewClock = IKWClock;

struct VideoFrameBuffer;
// The routine that renders frame `frame` of output `callbackData` (0 a frame, 1 none, else a
// failure) and the one that gives a rendered frame back; the video subsystem's.
using VideoPreviewRenderFn = LONG (*)(LONGLONG frame, LONGLONG sourceFrame, LONG callbackData,
                                      BITMAPINFOHEADER** outDib, void* format, BYTE** outBits, LONG* outStride,
                                      LONG* hint, VideoFrameBuffer** outRecord, float* placement, LONG flags,
                                      void* target);
using VideoPreviewReleaseFn = LONG (*)(LONG callbackData, BITMAPINFOHEADER* dib, BYTE* bits,
                                       VideoFrameBuffer* record);

// What a preview object starts with. The channel fills in its play clock as the project clock
// (no reference taken) before the object starts.
struct VideoPreviewStartInfo {
    const BITMAPINFOHEADER* frameHeader;  // sizes the display buffer; its pixel type is the source's
    const void* videoFormat;              // a 64-byte video format record, or null
    double frameRate;
    DWORD reserved;
    VideoPreviewRenderFn render;
    VideoPreviewReleaseFn release;
    LONG callbackData;  // the output index
    VideoPreviewClock* projectClock;
    VideoPreviewClock* streamClock;
};

struct VideoPreviewStats {
    double nominalRate;
    double displayRate;
    double ringFill;  // 0 to 1
};

// The video preview object: a "VideoRender" thread that plays, seeks and shows frames of the
// project (project mode) or of an attached media stream (stream mode) into a window.
struct IKwAXVideoPreview : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Start(HWND window, const VideoPreviewStartInfo* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlayProject() = 0;
    virtual HRESULT STDMETHODCALLTYPE Halt() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Prepare(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowFrameAt(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachStream(IUnknown* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlayStream() = 0;
    virtual HRESULT STDMETHODCALLTYPE HaltToProject() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopStream() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18(DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamClock(VideoPreviewClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChangeFormat(const BITMAPINFOHEADER* frameHeader, const void* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDestRect(const RECT* rect, DWORD ignored) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWindow(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProjectClock(VideoPreviewClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStats(VideoPreviewStats* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved27(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved28(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMode(LONG mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved30(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreviewInfo(BYTE* info16, LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoop(LONG enabled, LONGLONG start, LONGLONG length) = 0;
};

// One transport channel's video object.
struct IKWDeviceChannel : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE Attach(HWND window, IKwAXVideoPreview* renderer,
                                             VideoPreviewStartInfo* params) = 0;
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
