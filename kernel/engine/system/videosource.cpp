// The video device source (see videosource.h): its channel objects, capture device objects
// and the enumerations of both lists. The transport calls the source under its own lock; the
// preview pane attaches and detaches renderers from its window thread.
#include "kernel/engine/system/videosource.h"

#include <algorithm>
#include <new>

#include "kernel/engine/drivers/audio/portshared.h"
#include "kernel/engine/drivers/clockapi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kernelstrings.h"
#include "platform/text.h"

namespace {

constexpr HRESULT kWrongState = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT kAlreadyAttached = static_cast<HRESULT>(0x8004E004u);

template <class T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// What channel objects and capture devices share: name, clock and sinks.
template <class Interface>
class KwVideoObject : public KwComObject<Interface> {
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
    HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) override {
        if (!buffer || !length) return E_POINTER;
        const int n = MultiByteToWideChar(CP_ACP, 0, name_.c_str(), -1, buffer, int(length));
        if (n <= 0) buffer[0] = 0;
        buffer[length - 1] = 0;
        return S_OK;
    }

protected:
    ~KwVideoObject() override { ReleaseAndClear(clock_); }
    HRESULT KeepClock(IKWClock* clock) {
        if (clock) clock->AddRef();
        ReleaseAndClear(clock_);
        clock_ = clock;
        return S_OK;
    }

    std::string name_;
    IKWClock* clock_ = nullptr;
    KwPortSinks sinks_;
};

constexpr DWORD kAttached = 0x1;
constexpr DWORD kRunning = 0x2;
constexpr DWORD kCued = 0x4;

class KwVideoChannel final : public KwVideoObject<IKWDeviceChannel> {
public:
    explicit KwVideoChannel(UINT index) {
        char name[260];
        wsprintfA(name, kwf::KernelString(48176), index + 1);
        name_ = name;
    }
    bool Enabled() const { return (flags_ & kAttached) != 0; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceChannel);
    }
    HRESULT STDMETHODCALLTYPE Attach(HWND window, IKwAXVideoPreview* renderer,
                                     VideoPreviewStartInfo* params) override {
        if (flags_ & kAttached) return kAlreadyAttached;
        window_ = window;
        flags_ |= kAttached;
        if (!renderer) return S_OK;
        renderer->AddRef();
        renderer_ = renderer;
        if (params) params->projectClock = clock_;
        const HRESULT hr = renderer_->Start(window, params);
        if (FAILED(hr)) {
            // Attached without a renderer until Detach: transport calls do nothing.
            ReleaseAndClear(renderer_);
            window_ = nullptr;
            return hr;
        }
        RECT client{};
        if (window && GetClientRect(window, &client)) renderer_->SetDestRect(&client, 0);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Detach() override {
        if (!(flags_ & kAttached)) return kWrongState;
        ReleaseAndClear(renderer_);
        flags_ &= ~kAttached;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME time) override {
        return Run(time, &IKwAXVideoPreview::Prepare, &IKwAXVideoPreview::PlayProject);
    }
    HRESULT STDMETHODCALLTYPE StopChannelB() override { return Halt(&IKwAXVideoPreview::Halt); }
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME time) override {
        return Cue(time, &IKwAXVideoPreview::Stop, &IKwAXVideoPreview::Prepare);
    }
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME time) override {
        if (!(flags_ & kAttached)) return kWrongState;
        if (renderer_) renderer_->Prepare(time);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME time) override {
        return Run(time, &IKwAXVideoPreview::Seek, &IKwAXVideoPreview::PlayStream);
    }
    HRESULT STDMETHODCALLTYPE StopPreview() override { return Halt(&IKwAXVideoPreview::HaltToProject); }
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME time) override {
        return Cue(time, &IKwAXVideoPreview::StopStream, &IKwAXVideoPreview::Seek);
    }
    // A running preview is stopped, cued and run again at the new time.
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME time) override {
        if (!(flags_ & kAttached)) return kWrongState;
        if (flags_ & kRunning) {
            StopPreview();
            CuePreview(time);
            RunPreview(time);
        } else if (renderer_) {
            renderer_->Seek(time);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedC(LONGLONG* value) override {
        if (!value) return E_POINTER;
        *value = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) override {
        const HRESULT hr = KeepClock(clock);
        if (SUCCEEDED(hr) && renderer_) return renderer_->SetProjectClock(clock);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) override {
        return renderer_ ? renderer_->SetStreamClock(clock) : S_OK;
    }

private:
    ~KwVideoChannel() override { ReleaseAndClear(renderer_); }

    using Seek = HRESULT (STDMETHODCALLTYPE IKwAXVideoPreview::*)(KWNANOTIME);
    using Step = HRESULT (STDMETHODCALLTYPE IKwAXVideoPreview::*)();
    HRESULT Run(KWNANOTIME time, Seek seek, Step run) {
        flags_ = (flags_ & ~kCued) | kRunning;
        if (!renderer_) return S_OK;
        (renderer_->*seek)(time);
        return (renderer_->*run)();
    }
    HRESULT Halt(Step stop) {
        flags_ &= ~(kRunning | kCued);
        if (renderer_) (renderer_->*stop)();
        return S_OK;
    }
    // The answer is the seek's: the cue only waits for the renderer.
    HRESULT Cue(KWNANOTIME time, Step cue, Seek seek) {
        flags_ = (flags_ & ~kRunning) | kCued;
        if (!renderer_) return S_OK;
        (renderer_->*cue)();
        return (renderer_->*seek)(time);
    }

    DWORD flags_ = 0;
    HWND window_ = nullptr;
    IKwAXVideoPreview* renderer_ = nullptr;
};

constexpr DWORD kOpen = 0x1;
constexpr DWORD kStarted = 0x2;
constexpr DWORD kPaused = 0x4;

class KwVideoCaptureDevice final : public KwVideoObject<IKWCaptureDevice> {
public:
    explicit KwVideoCaptureDevice(const std::string& name) { name_ = name; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWCaptureDevice);
    }
    HRESULT STDMETHODCALLTYPE Open(const DWORD* descriptor, DWORD, DWORD, KWCAPTURECB callback,
                                   void* context) override {
        if (!descriptor || !callback) return E_POINTER;
        if (flags_ & kOpen) return kAlreadyAttached;
        descriptor_ = descriptor;
        callback_ = callback;
        context_ = context;
        flags_ |= kOpen;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        if (!(flags_ & kOpen)) return kWrongState;
        flags_ &= ~kOpen;
        descriptor_ = nullptr;
        callback_ = nullptr;
        context_ = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        flags_ = (flags_ & ~kPaused) | kStarted;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        flags_ &= ~(kStarted | kPaused);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        flags_ = (flags_ & ~kStarted) | kPaused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(KWNANOTIME time) override {
        if (!(flags_ & kOpen)) return kWrongState;
        if (flags_ & kStarted) {
            Stop();
            Pause();
            Start();
            return S_OK;
        }
        callback_(this, 0, context_, DWORD(ULONGLONG(time) & 0xFFFFFFFFu), 0, descriptor_[0], 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override { return KeepClock(clock); }

private:
    DWORD flags_ = 0;
    const DWORD* descriptor_ = nullptr;
    KWCAPTURECB callback_ = nullptr;
    void* context_ = nullptr;
};

// Lists A and B: each item handed out through its query for the list's interface.
class KwVideoListEnum final : public KwComObject<IKWDeviceListEnum> {
public:
    KwVideoListEnum(const IID& iid, const IID& itemIid, std::vector<IUnknown*> items)
        : iid_(iid), itemIid_(itemIid), items_(std::move(items)) {
        for (IUnknown* i : items_) i->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, iid_); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count && next_ < items_.size())
            if (SUCCEEDED(items_[next_++]->QueryInterface(itemIid_, reinterpret_cast<void**>(&items[n])))) ++n;
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (next_ + count >= items_.size()) return S_FALSE;
        next_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKWDeviceListEnum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~KwVideoListEnum() override {
        for (IUnknown* i : items_) i->Release();
    }
    const IID& iid_;
    const IID& itemIid_;
    std::vector<IUnknown*> items_;
    size_t next_ = 0;
};

class KwVideoDeviceSource final : public KwComObject<IKWDeviceSource> {
public:
    HRESULT Fill(const std::vector<std::string>& captureNames) {
        for (UINT i = 0; i < 3; ++i) {
            auto* c = new (std::nothrow) KwVideoChannel(i);
            if (!c) return E_OUTOFMEMORY;
            c->AddRef();
            channels_.push_back(c);
        }
        for (const std::string& name : captureNames) {
            if (captures_.size() >= kKwVideoSourceMaxCaptures) break;
            auto* d = new (std::nothrow) KwVideoCaptureDevice(name.substr(0, 259));
            if (!d) return E_OUTOFMEMORY;
            d->AddRef();
            captures_.push_back(d);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceSource);
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) override {
        return On(0, [&](KwVideoChannel* c) { c->SetPlayClock(clock); });
    }
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) override {
        return On(1, [&](KwVideoChannel* c) { c->SetPreviewClock(clock); });
    }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME t) override {
        return On(0, [&](KwVideoChannel* c) { c->RunChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME t) override {
        return On(0, [&](KwVideoChannel* c) { c->CueChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE StopChannelB() override {
        return On(0, [](KwVideoChannel* c) { c->StopChannelB(); });
    }
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME t) override {
        return On(0, [&](KwVideoChannel* c) { c->SeekChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME t) override {
        return On(1, [&](KwVideoChannel* c) { c->RunPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME t) override {
        return On(1, [&](KwVideoChannel* c) { c->CuePreview(t); });
    }
    HRESULT STDMETHODCALLTYPE StopPreview() override {
        return On(1, [](KwVideoChannel* c) { c->StopPreview(); });
    }
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME t) override {
        return On(1, [&](KwVideoChannel* c) { c->SeekPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE RunChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunBothChannels() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueBothChannels() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedC() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedD(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedE() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) override {
        return HandOut(IID_IKWDeviceListEnumA, IID_IKWCaptureDevice,
                       std::vector<IUnknown*>(captures_.begin(), captures_.end()), out);
    }
    HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) override {
        return HandOut(IID_IKWDeviceListEnumB, IID_IKWDeviceChannel,
                       std::vector<IUnknown*>(channels_.begin(), channels_.end()), out);
    }

private:
    ~KwVideoDeviceSource() override {
        for (KwVideoChannel* c : channels_) c->Release();
        for (KwVideoCaptureDevice* d : captures_) d->Release();
    }
    // The source answers S_OK whatever the channel does; a channel without an attachment
    // is not called.
    template <class Call>
    HRESULT On(size_t index, Call call) {
        if (index < channels_.size() && channels_[index]->Enabled()) call(channels_[index]);
        return S_OK;
    }
    static HRESULT HandOut(const IID& iid, const IID& itemIid, std::vector<IUnknown*> items,
                           IKWDeviceListEnum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return KwComObject_HandOut(new (std::nothrow) KwVideoListEnum(iid, itemIid, std::move(items)), iid,
                                   reinterpret_cast<void**>(out));
    }

    std::vector<KwVideoChannel*> channels_;
    std::vector<KwVideoCaptureDevice*> captures_;
};

}  // namespace

HRESULT VideoSource_Create(const std::vector<std::string>& captureNames, IKWDeviceSource** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* source = new (std::nothrow) KwVideoDeviceSource;
    if (!source) return E_OUTOFMEMORY;
    source->AddRef();
    // A fill that stops short keeps what it made: the source is still usable.
    source->Fill(captureNames);
    *out = source;
    return S_OK;
}

std::vector<std::string> VideoSource_SystemCaptureNames() { return {}; }
