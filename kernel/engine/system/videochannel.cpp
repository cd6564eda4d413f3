// The video device source's channel and capture device objects (see videochannel.h).
#include "kernel/engine/system/videochannel.h"

#include <new>

#include "kernel/foundation/kernelstrings.h"
#include "platform/text.h"

namespace {

// Used by both classes: for a channel it means not attached, for a capture device not open.
constexpr HRESULT kVideoOrderNotAttached = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT kVideoOrderAlready = static_cast<HRESULT>(0x8004E004u);

// Takes the pointer itself by reference and clears it, so a second call, or a destructor running
// later, finds null and does nothing.
template <class T>
void ReleaseVideoRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

// --- what both share ---

template <class Interface>
HRESULT STDMETHODCALLTYPE KwVideoDeviceObject<Interface>::GetName(WCHAR* buffer, DWORD length) {
    // A length of zero has to be refused here, as the last index, length - 1, would wrap around.
    if (!buffer || !length) return E_POINTER;
    // The length of -1 makes the conversion include the terminating zero of the name.
    const int n = MultiByteToWideChar(CP_ACP, 0, name_.c_str(), -1, buffer, int(length));
    if (n <= 0) buffer[0] = 0;
    // Done whether or not the conversion succeeded, so the caller can rely on a terminator within
    // the buffer.
    buffer[length - 1] = 0;
    return S_OK;
}

template <class Interface>
KwVideoDeviceObject<Interface>::~KwVideoDeviceObject() {
    ReleaseVideoRef(clock_);
}

template <class Interface>
HRESULT KwVideoDeviceObject<Interface>::KeepClock(IKWClock* clock) {
    // The new clock is referenced before the old one is released. Setting the same clock again
    // could otherwise drop its last reference in between. Null simply clears the kept clock.
    if (clock) clock->AddRef();
    ReleaseVideoRef(clock_);
    clock_ = clock;
    return S_OK;
}

// The template's members are defined in this file, so the two interfaces in use are instantiated
// here for other files to link to. A further interface needs its own line.
template class KwVideoDeviceObject<IKWDeviceChannel>;
template class KwVideoDeviceObject<IKWCaptureDevice>;

// --- the channel ---

CKwVideoChannel* VideoChannel_Construct(UINT index) {
    auto* c = new (std::nothrow) CKwVideoChannel(index);
    if (!c) return nullptr;
    // The object starts without a reference. Taking one before Init lets the failure path dispose
    // of it through Release, and on success it becomes the caller's.
    c->AddRef();
    if (FAILED(c->Init())) {
        c->Release();
        return nullptr;
    }
    return c;
}

HRESULT CKwVideoChannel::Init() {
    // The string has no placeholder: every channel is "Video device".
    char name[260];
    wsprintfA(name, kwf::KernelString(48176), index_ + 1);
    name_ = name;
    return S_OK;
}

// Covers a channel that is released while still attached. The base class then releases the clock.
CKwVideoChannel::~CKwVideoChannel() {
    ReleaseVideoRef(renderer_);
}

HRESULT CKwVideoChannel::Attach(HWND window, IKwAXVideoPreview* renderer, VideoPreviewStartInfo* params) {
    if (flags_ & KWVIDEOCHANNEL_ATTACHED) return kVideoOrderAlready;
    window_ = window;
    // Set before the renderer is looked at, so attaching without a renderer, or with one that
    // fails to open, also needs a Detach before the next Attach.
    flags_ |= KWVIDEOCHANNEL_ATTACHED;
    if (!renderer) return S_OK;
    renderer->AddRef();
    renderer_ = renderer;
    // The clock is lent without an extra reference; the channel keeps its own. It is null if no
    // play clock has been set.
    if (params) params->projectClock = clock_;
    const HRESULT hr = renderer_->Start(window, params);
    if (FAILED(hr)) {
        // Attached without a renderer until Detach: transport calls do nothing.
        ReleaseVideoRef(renderer_);
        window_ = nullptr;
        return hr;
    }
    RECT client{};
    // The rectangle is given only after a successful start and only for a real window. Its result
    // does not affect the attach.
    if (window && GetClientRect(window, &client)) renderer_->SetDestRect(&client, 0);
    return hr;
}

// Gives up the renderer without sending it a stop. The running and cued bits and the kept clock
// stay, so the next Attach hands over the same clock.
HRESULT CKwVideoChannel::Detach() {
    if (!(flags_ & KWVIDEOCHANNEL_ATTACHED)) return kVideoOrderNotAttached;
    ReleaseVideoRef(renderer_);
    flags_ &= ~KWVIDEOCHANNEL_ATTACHED;
    return S_FALSE;
}

HRESULT CKwVideoChannel::RunChannelB(KWNANOTIME time) {
    // Channel B and the preview share Run, Halt and Cue and differ only in the renderer methods
    // they pass in; both seek methods take the time.
    return Run(time, &IKwAXVideoPreview::Prepare, &IKwAXVideoPreview::PlayProject);
}
HRESULT CKwVideoChannel::StopChannelB() {
    return Halt(&IKwAXVideoPreview::Halt);
}
HRESULT CKwVideoChannel::CueChannelB(KWNANOTIME time) {
    return Cue(time, &IKwAXVideoPreview::Stop, &IKwAXVideoPreview::Prepare);
}
HRESULT CKwVideoChannel::SeekChannelB(KWNANOTIME time) {
    if (!(flags_ & KWVIDEOCHANNEL_ATTACHED)) return kVideoOrderNotAttached;
    if (renderer_) renderer_->Prepare(time);
    return S_OK;
}
HRESULT CKwVideoChannel::RunPreview(KWNANOTIME time) {
    return Run(time, &IKwAXVideoPreview::Seek, &IKwAXVideoPreview::PlayStream);
}
HRESULT CKwVideoChannel::StopPreview() {
    return Halt(&IKwAXVideoPreview::HaltToProject);
}
HRESULT CKwVideoChannel::CuePreview(KWNANOTIME time) {
    return Cue(time, &IKwAXVideoPreview::StopStream, &IKwAXVideoPreview::Seek);
}
// A running preview is stopped, cued and run again at the new time.
HRESULT CKwVideoChannel::SeekPreview(KWNANOTIME time) {
    if (!(flags_ & KWVIDEOCHANNEL_ATTACHED)) return kVideoOrderNotAttached;
    // The order matters: the stop clears the running bit, the cue waits at the new time and the
    // run sets the bit again. Their answers are dropped, so the seek succeeds whatever the
    // renderer says.
    if (flags_ & KWVIDEOCHANNEL_RUNNING) {
        StopPreview();
        CuePreview(time);
        RunPreview(time);
    } else if (renderer_) {
        renderer_->Seek(time);
    }
    return S_OK;
}

HRESULT CKwVideoChannel::ReservedC(LONGLONG* value) {
    if (!value) return E_POINTER;
    *value = 0;
    return E_NOTIMPL;
}

HRESULT CKwVideoChannel::SetPlayClock(IKWClock* clock) {
    const HRESULT hr = KeepClock(clock);
    // The clock is kept even with no renderer, ready for the next Attach. With one, the renderer's
    // answer is returned.
    if (SUCCEEDED(hr) && renderer_) return renderer_->SetProjectClock(clock);
    return hr;
}
// No preview clock is kept here: the renderer keeps its own.
HRESULT CKwVideoChannel::SetPreviewClock(IKWClock* clock) {
    return renderer_ ? renderer_->SetStreamClock(clock) : S_OK;
}

HRESULT CKwVideoChannel::Run(KWNANOTIME time, Seek seek, Step run) {
    // The state changes before the renderer is asked, so it follows the transport even when there
    // is no renderer or the renderer fails.
    flags_ = (flags_ & ~KWVIDEOCHANNEL_CUED) | KWVIDEOCHANNEL_RUNNING;
    if (!renderer_) return S_OK;
    (renderer_->*seek)(time);
    // The result of the seek before it is dropped; the caller learns only whether the run worked.
    return (renderer_->*run)();
}
HRESULT CKwVideoChannel::Halt(Step stop) {
    flags_ &= ~(KWVIDEOCHANNEL_RUNNING | KWVIDEOCHANNEL_CUED);
    if (renderer_) (renderer_->*stop)();
    return S_OK;
}
// The answer is the seek's: the cue only waits for the renderer.
HRESULT CKwVideoChannel::Cue(KWNANOTIME time, Step cue, Seek seek) {
    flags_ = (flags_ & ~KWVIDEOCHANNEL_RUNNING) | KWVIDEOCHANNEL_CUED;
    if (!renderer_) return S_OK;
    (renderer_->*cue)();
    return (renderer_->*seek)(time);
}

// --- the capture device ---

CKwVideoCaptureDevice* VideoCapture_Construct(UINT deviceIndex, const std::string& friendlyName) {
    auto* d = new (std::nothrow) CKwVideoCaptureDevice(deviceIndex, friendlyName);
    if (!d) return nullptr;
    d->AddRef();
    if (FAILED(d->Init())) {
        d->Release();
        return nullptr;
    }
    return d;
}

CKwVideoCaptureDevice::CKwVideoCaptureDevice(UINT deviceIndex, const std::string& friendlyName)
    : deviceIndex_(deviceIndex) {
    // The name is a member of the base class, so it cannot be set in the initialiser list.
    name_ = friendlyName;
}

HRESULT CKwVideoCaptureDevice::Open(const DWORD* descriptor, DWORD, DWORD, KWCAPTURECB callback, void* context) {
    if (!descriptor || !callback) return E_POINTER;
    if (flags_ & KWVIDEOCAPTURE_OPEN) return kVideoOrderAlready;
    // Only the pointer is stored. The caller must keep the descriptor alive until Close, since
    // Seek reads from it.
    descriptor_ = descriptor;
    callback_ = callback;
    context_ = context;
    flags_ |= KWVIDEOCAPTURE_OPEN;
    return S_OK;
}

HRESULT CKwVideoCaptureDevice::Close(DWORD) {
    if (!(flags_ & KWVIDEOCAPTURE_OPEN)) return kVideoOrderNotAttached;
    // Clears the open bit alone; a started or paused bit stays until Start, Stop or Pause changes
    // it.
    flags_ &= ~KWVIDEOCAPTURE_OPEN;
    descriptor_ = nullptr;
    callback_ = nullptr;
    context_ = nullptr;
    return S_FALSE;
}

HRESULT CKwVideoCaptureDevice::Start() {
    flags_ = (flags_ & ~KWVIDEOCAPTURE_PAUSED) | KWVIDEOCAPTURE_STARTED;
    return S_OK;
}

// The state is cleared, but the device says it does not stop (it never ran).
HRESULT CKwVideoCaptureDevice::Stop() {
    flags_ &= ~(KWVIDEOCAPTURE_STARTED | KWVIDEOCAPTURE_PAUSED);
    return E_NOTIMPL;
}

HRESULT CKwVideoCaptureDevice::Pause() {
    flags_ = (flags_ & ~KWVIDEOCAPTURE_STARTED) | KWVIDEOCAPTURE_PAUSED;
    return S_OK;
}

// A started device restarts instead (the time is not passed on); a stopped one tells its client.
HRESULT CKwVideoCaptureDevice::Seek(KWNANOTIME time) {
    // Also guards the call below: the callback and the descriptor are null unless the device is
    // open.
    if (!(flags_ & KWVIDEOCAPTURE_OPEN)) return kVideoOrderNotAttached;
    if (flags_ & KWVIDEOCAPTURE_STARTED) {
        // The three steps only move flags and end at started again, so the state is the same as
        // before. Stop's E_NOTIMPL is ignored.
        Stop();
        Pause();
        Start();
        return S_OK;
    }
    // Runs on the calling thread before Seek returns. For the time 0x100000005 the client gets 5,
    // followed by 0, the descriptor's first element and 0.
    callback_(this, 0, context_, DWORD(ULONGLONG(time) & 0xFFFFFFFFu), 0, descriptor_[0], 0);
    return S_OK;
}
