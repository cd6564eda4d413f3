// The two object classes the video device source holds: a channel object per transport channel,
// which ties that channel to an attached video preview renderer, and a capture device object per
// video input device of the system, which keeps its state and tells its client of a seek but
// captures nothing. The source makes and owns them; the transport drives the channels through
// the source under its own lock, and the preview pane attaches and detaches from its window
// thread. Neither class takes a lock of its own.
#pragma once

#include <string>

#include "kernel/engine/drivers/audio/portshared.h"
#include "kernel/engine/system/videosource.h"
#include "kernel/foundation/comobject.h"

// What a channel and a capture device share: the name, the kept clock and the sinks.
template <class Interface>
class KwVideoDeviceObject : public KwComObject<Interface> {
public:
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) override {
        return sinks_.Advise(sink, data, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return sinks_.Unadvise(cookie); }
    // No property is kept: a null pointer is refused, any other question is not answered.
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, void* value) override { return value ? E_NOTIMPL : E_POINTER; }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, const void* value) override {
        return value ? E_NOTIMPL : E_POINTER;
    }
    // The name as wide text, cut to the buffer and always terminated.
    HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) override;

protected:
    ~KwVideoDeviceObject() override;
    HRESULT KeepClock(IKWClock* clock);

    std::string name_;
    IKWClock* clock_ = nullptr;
    KwPortSinks sinks_;
};

// Flag bits of a channel object.
constexpr DWORD KWVIDEOCHANNEL_ATTACHED = 0x1;
constexpr DWORD KWVIDEOCHANNEL_RUNNING = 0x2;
constexpr DWORD KWVIDEOCHANNEL_CUED = 0x4;

// One transport channel's video object (index 0 channel B, 1 the preview, 2 channel A): the
// transport's run, stop, cue and seek and its clocks reach the attached renderer. Results of
// order: 0x8004E001 not attached, 0x8004E004 already attached.
class CKwVideoChannel final : public KwVideoDeviceObject<IKWDeviceChannel> {
public:
    explicit CKwVideoChannel(UINT index) : index_(index) {}
    // Names the channel (kernel string 48176 with the channel number); S_OK.
    HRESULT Init();
    UINT Index() const { return index_; }
    DWORD Flags() const { return flags_; }
    // The device source forwards transport calls only to an attached channel.
    bool Enabled() const { return (flags_ & KWVIDEOCHANNEL_ATTACHED) != 0; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceChannel);
    }
    HRESULT STDMETHODCALLTYPE Attach(HWND window, IKwAXVideoPreview* renderer, VideoPreviewStartInfo* params) override;
    HRESULT STDMETHODCALLTYPE Detach() override;
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE StopChannelB() override;
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE StopPreview() override;
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedC(LONGLONG* value) override;
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) override;
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) override;

private:
    ~CKwVideoChannel() override;
    using Seek = HRESULT (STDMETHODCALLTYPE IKwAXVideoPreview::*)(KWNANOTIME);
    using Step = HRESULT (STDMETHODCALLTYPE IKwAXVideoPreview::*)();
    HRESULT Run(KWNANOTIME time, Seek seek, Step run);
    HRESULT Halt(Step stop);
    HRESULT Cue(KWNANOTIME time, Step cue, Seek seek);

    UINT index_;
    DWORD flags_ = 0;
    HWND window_ = nullptr;  // stays stored after a detach
    IKwAXVideoPreview* renderer_ = nullptr;
};

// Flag bits of a capture device object.
constexpr DWORD KWVIDEOCAPTURE_OPEN = 0x1;
constexpr DWORD KWVIDEOCAPTURE_STARTED = 0x2;
constexpr DWORD KWVIDEOCAPTURE_PAUSED = 0x4;

// One video input device of the system by its friendly name. Results of order: 0x8004E001 not
// open, 0x8004E004 already open.
class CKwVideoCaptureDevice final : public KwVideoDeviceObject<IKWCaptureDevice> {
public:
    CKwVideoCaptureDevice(UINT deviceIndex, const std::string& friendlyName);
    HRESULT Init() { return S_OK; }
    UINT DeviceIndex() const { return deviceIndex_; }
    DWORD Flags() const { return flags_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWCaptureDevice);
    }
    HRESULT STDMETHODCALLTYPE Open(const DWORD* descriptor, DWORD, DWORD, KWCAPTURECB callback,
                                   void* context) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Seek(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override { return KeepClock(clock); }

private:
    ~CKwVideoCaptureDevice() override = default;

    UINT deviceIndex_;
    DWORD flags_ = 0;
    const DWORD* descriptor_ = nullptr;
    KWCAPTURECB callback_ = nullptr;
    void* context_ = nullptr;
};

// A channel object for transport channel `index`, initialised, with one reference (null when
// out of memory).
CKwVideoChannel* VideoChannel_Construct(UINT index);
// A capture device object for the system's device `deviceIndex`, initialised, with one
// reference (null when out of memory). The name is kept whole; the source limits it.
CKwVideoCaptureDevice* VideoCapture_Construct(UINT deviceIndex, const std::string& friendlyName);
