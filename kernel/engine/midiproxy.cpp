// The MIDI port proxy: one driver output port (or soft synth) as the mixer drives it. It keeps
// the port's names, index and enabled flag, moves the port through open, preroll, start and
// stop in step with the transport, and turns the port's fill requests into notifications to
// one client, keeping the stream's running time so that each buffer begins where the last
// one ended. Control runs on the mixer's thread; fills on the port's worker, under its lock.
#include <cstdlib>
#include <cstring>

#include "kernel/engine/bus.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/kwstring.h"

namespace {

// OnPortMessage takes open, close and position under these numbers and also as 0, 1 and 3; the
// fill request is known by 0x3C9 alone.
constexpr ULONG kMomOpen = 0x3C7, kMomClose = 0x3C8, kMomDone = 0x3C9, kMomPosition = 0x3CA;
constexpr ULONG kPortBuffers = 2;
// The fill window when the mixer gives none: a port must never be opened over no time.
constexpr KWNANOTIME kDefaultWindow = 2500000;

// A null text stores an empty name. The field must have room for 260 characters.
void CopyName(char* field, const char* text) { KwStrCopyN(field, text ? text : "", 260); }

HRESULT GiveName(const char* field, char* buffer, ULONG size) {
    if (!buffer || !size) return E_POINTER;
    // The size is capped because the copy takes an int: 0xFFFFFFFF would otherwise turn into -1.
    KwStrCopyN(buffer, field, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    return S_OK;
}

}  // namespace

KwMidiPortProxy::KwMidiPortProxy(KwMixer* owner, IUnknown* port) : owner_(owner) {
    InitializeCriticalSection(&idleLock_);
    // Takes the proxy's own reference, so the creator may release its pointer afterwards. If the
    // object lacks this interface port_ stays null, which the methods below test for.
    if (port) port->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port_));
    loop_.passLimit = loopCopy_.passLimit = 0xFFFFFFFFu;
}

KwMidiPortProxy::~KwMidiPortProxy() {
    // Must come first: closing the idle port uses both the lock and the port that are given up
    // next.
    CloseIdlePort();
    DeleteCriticalSection(&idleLock_);
    if (port_) port_->Release();
    if (attached_) attached_->Release();
    std::free(userBlock_);
    SetBus(nullptr);
}

// The bits are changed atomically, so setting one cannot wipe out another that a different thread
// changes at the same moment.
void KwMidiPortProxy::SetState(DWORD bits, bool on) {
    if (on)
        state_.fetch_or(bits);
    else
        state_.fetch_and(~bits);
}

void KwMidiPortProxy::SetBus(KwBusNode* bus) {
    if (bus == bus_) return;
    KwBusNode* old = bus_;
    bus_ = bus;
    if (bus_) bus_->AddRef();
    if (old) {
        // Clears the bus's link just when it still points here; a bus that already has another
        // proxy keeps it.
        if (old->MidiPort() == this) old->SetMidiPort(nullptr);
        old->Release();
    }
}

LONG KwMidiPortProxy::Notify(ULONG code, void* data, ULONG size, KWNANOTIME t1, KWNANOTIME t2) {
    // Read once, so the test and the call see the same pointer even though Close sets the field to
    // null.
    const MidiProxyCallback callback = callback_;
    if (!callback) return S_OK;
    // A preview proxy reports under shifted codes, so the client can tell it from the normal
    // outputs; STOPPING alone keeps its number.
    if (preview_ && code != KWPROXY_N_STOPPING) code += KWPROXY_PREVIEW_SHIFT;
    return callback(this, code, context_, -1, data, size, 0, t1, t2);
}

HRESULT KwMidiPortProxy::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // The driver port's interface is passed on to the port itself, so a caller can get past the
    // proxy to the device.
    if (iid == IID_IKWMIDIOutPort) {
        *out = nullptr;
        return port_ ? port_->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    return Answer(iid, out, IID_IKWMIDIMixerOut);
}

HRESULT KwMidiPortProxy::QueryAudioInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The bus gets the first chance at the mixer input; if there is none or it declines, the port
    // is asked.
    if (iid == IID_IKWMixerIn && bus_ && SUCCEEDED(bus_->QueryInterface(iid, out))) return S_OK;
    return port_ ? port_->QueryInterface(iid, out) : E_NOINTERFACE;
}

HRESULT KwMidiPortProxy::GetName(char* buffer, ULONG size) {
    if (!buffer || !size) return E_POINTER;
    // A name set by SetName wins, then the bus's name, then the port's. Setting an empty name
    // therefore brings the fallback back.
    if (name_[0]) return GiveName(name_, buffer, size);
    if (bus_) {
        bus_->GetName(buffer, size);
        return S_OK;
    }
    if (port_) port_->GetName(buffer, size);
    return S_OK;
}

HRESULT KwMidiPortProxy::SetName(const char* text) {
    CopyName(name_, text);
    return S_OK;
}

HRESULT KwMidiPortProxy::GetName2(char* buffer, ULONG size) { return GiveName(name2_, buffer, size); }

HRESULT KwMidiPortProxy::SetName2(const char* text) {
    CopyName(name2_, text);
    return S_OK;
}

HRESULT KwMidiPortProxy::GetModel(EMIDIDRVMODEL* out) {
    if (!out) return E_POINTER;
    return port_ ? port_->GetModel(out) : E_UNEXPECTED;
}

HRESULT KwMidiPortProxy::SetEnabled(BOOL on) {
    SetState(KWPROXY_ENABLED, on != FALSE);
    return S_OK;
}

// Takes ownership of the block, which must come from malloc because it is released with free.
// Passing the same block again just changes the size.
HRESULT KwMidiPortProxy::SetUserBlock(void* block, ULONG size) {
    if (block != userBlock_) std::free(userBlock_);
    userBlock_ = block;
    userSize_ = size;
    return S_OK;
}

HRESULT KwMidiPortProxy::GetUserBlock(void** block, ULONG* size) {
    // Lent, not copied: the pointer is good until the next SetUserBlock with another block or the
    // end of the proxy.
    if (block) *block = userBlock_;
    if (size) *size = userSize_;
    return S_OK;
}

HRESULT KwMidiPortProxy::GetPortName(char* buffer, ULONG size) {
    return port_ ? port_->GetName(buffer, size) : E_UNEXPECTED;
}

HRESULT KwMidiPortProxy::SetAttachedObject(IUnknown* object) {
    if (object) object->AddRef();
    if (attached_) attached_->Release();
    attached_ = object;
    return S_OK;
}

// --- phases -----------------------------------------------------------------------------------

HRESULT KwMidiPortProxy::Open(MidiProxyCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
    window_ = 0;
    if (owner_) owner_->GetPref(6, &window_);
    if (window_ <= 0) window_ = kDefaultWindow;
    // Set before the notice, so a client that looks at the proxy from its callback already finds
    // it open.
    SetState(KWPROXY_OPEN, true);
    running_ = 0;
    const LONG hr = Notify(KWPROXY_N_OPENED, nullptr, 0, 0, 0);
    if (FAILED(hr)) {
        // The client refused: Close also sends it the closing notice and drops the callback.
        Close();
        return hr;
    }
    return S_OK;
}

// Closes a port opened for idle sending but not one opened by OpenPort; that one needs ClosePort
// first.
HRESULT KwMidiPortProxy::Close() {
    CloseIdlePort();
    SetState(KWPROXY_OPEN, false);
    // Sent while callback_ is still set; after the next lines the client can no longer be reached.
    Notify(KWPROXY_N_CLOSING, nullptr, 0, 0, 0);
    callback_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

HRESULT KwMidiPortProxy::SetStart(KWNANOTIME start) {
    SetState(KWPROXY_STARTSET, true);
    start_ = start;
    // The first buffer is stamped with this time, so a run starting at 5000 fills from 5000 on.
    running_.store(start);
    Notify(KWPROXY_N_START, nullptr, 0, start, 0);
    Notify(KWPROXY_N_STARTSET, nullptr, 0, start, 0);
    return S_OK;
}

HRESULT KwMidiPortProxy::ClearStart() {
    SetState(KWPROXY_STARTSET, false);
    return S_OK;
}

HRESULT KwMidiPortProxy::OpenPort() {
    if (!port_) return E_UNEXPECTED;
    EnterCriticalSection(&idleLock_);
    // The port may still be open from an idle send with IdleHandler. It is closed under the same
    // hold of the lock, so no sender can reopen it before the real open.
    CloseIdleLocked();
    const HRESULT hr = port_->Open(LONG(kPortBuffers), window_ > 0 ? window_ : kDefaultWindow,
                                   &KwMidiPortProxy::PortHandler, this, 0);
    // Set before the lock is left: a sender waiting for it then finds the port held and does not
    // open it a second time.
    if (SUCCEEDED(hr)) SetState(KWPROXY_PORTOPEN, true);
    LeaveCriticalSection(&idleLock_);
    if (FAILED(hr)) return hr;
    Notify(KWPROXY_N_PORTOPENED, nullptr, 0, running_.load(), 0);
    return hr;
}

HRESULT KwMidiPortProxy::ClosePort() {
    if (!port_) return E_UNEXPECTED;
    // On failure the state bits stay, so the port still counts as open and the close can be tried
    // again.
    const HRESULT hr = port_->Close();
    if (FAILED(hr)) return hr;
    // A closed port holds nothing prerolled or playing: a later run must cue it afresh.
    SetState(KWPROXY_PORTOPEN | KWPROXY_PREROLLED | KWPROXY_RUNNING, false);
    running_ = 0;
    Notify(KWPROXY_N_PORTCLOSED, nullptr, 0, 0, 0);
    return hr;
}

HRESULT KwMidiPortProxy::Start() {
    if (!Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_PORTOPEN | KWPROXY_PREROLLED) || !port_) return S_OK;
    Notify(KWPROXY_N_STARTING, nullptr, 0, 0, 0);
    // Starts at the running time kept by the proxy, not at a position passed in by the caller.
    const HRESULT hr = port_->Start(running_.load());
    if (FAILED(hr)) return hr;
    state_.store((state_.load() & ~KWPROXY_PREROLLED) | KWPROXY_RUNNING);
    Notify(KWPROXY_N_STARTED, nullptr, 0, 0, 0);
    return hr;
}

HRESULT KwMidiPortProxy::Stop() {
    if (!Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_RUNNING) || !port_) return S_OK;
    Notify(KWPROXY_N_STOPPING, nullptr, 0, 0, 0);
    const HRESULT hr = port_->Stop();
    // A port that refuses to stop keeps RUNNING, so a later stop tries it again.
    if (FAILED(hr)) return hr;
    SetState(KWPROXY_PREROLLED | KWPROXY_RUNNING, false);
    // The position is lost here, which is why PlayCue sets it again before the next preroll.
    running_ = 0;
    Notify(KWPROXY_N_STOPPED, nullptr, 0, 0, 0);
    return hr;
}

HRESULT KwMidiPortProxy::Preroll(KWNANOTIME start) {
    if (!port_) return E_UNEXPECTED;
    // The port gets the start time, but its fills are stamped from running_. SetStart or
    // SetPosition must have brought the two together beforehand.
    const HRESULT hr = port_->Preroll(start);
    if (FAILED(hr)) return hr;
    SetState(KWPROXY_PREROLLED, true);
    Notify(KWPROXY_N_PREROLLED, nullptr, 0, 0, 0);
    return hr;
}

HRESULT KwMidiPortProxy::SetPosition(KWNANOTIME position, ULONG, const _tag_looppoint* loop, ULONG) {
    if (position < 0) return S_OK;
    running_ = position;
    // A null loop leaves the present loop untouched, so a pure seek can pass none.
    SetLoop(position, loop);
    Notify(KWPROXY_N_POSITION, nullptr, 0, position, 0);
    return S_OK;
}

HRESULT KwMidiPortProxy::SetLoop(KWNANOTIME, const _tag_looppoint* loop) {
    if (!loop) return S_FALSE;
    // KWLOOP_KEEP leaves a field as it is: with it in timeStart and 4000 in timeLength, just the
    // length changes. The pass limit and the enable flags have no such value and are overwritten
    // each time.
    if (loop->timeStart != KWLOOP_KEEP) loop_.timeStart = loop->timeStart;
    if (loop->timeLength != KWLOOP_KEEP) loop_.timeLength = loop->timeLength;
    loop_.passLimit = loop->passLimit;
    loop_.enabled = loop->enabled;
    loop_.enabled2 = loop->enabled2;
    loop_.status = 0;
    // The client gets a pointer to the copy, so whatever it writes there does not reach loop_.
    loopCopy_ = loop_;
    Notify(KWPROXY_N_LOOP, &loopCopy_, ULONG(sizeof loopCopy_), 0, 0);
    return S_FALSE;
}

// The low nibble of the status byte is the channel, so masking with 0xF0 catches note on for all
// 16 channels. The caller must have checked port_.
HRESULT KwMidiPortProxy::Send(KWNANOTIME duration, ULONG message) {
    // A note on ends by itself after the duration.
    if ((message & 0xF0) == 0x90) return port_->SendShortMsgDelayed(message, duration);
    // Whole division: 50000 becomes 5, and anything below 10000 becomes 0.
    return port_->SendShortMsg(message, ULONG(duration / 10000));
}

// A run or monitoring holds the port, or it is not the proxy's to open: only a device port of
// an enabled output opens by itself (a synth's port renders through its bus, which only a run
// drives).
bool KwMidiPortProxy::PortHeld() const {
    return bus_ || !Has(KWPROXY_ENABLED) || (state_.load() & (KWPROXY_PORTOPEN | KWPROXY_MONITOR));
}

// Call with idleLock_ held. PortHeld is tested again because a run may have opened the port
// between the caller's first test and its getting the lock.
HRESULT KwMidiPortProxy::OpenIdleLocked() {
    if (idleOpen_ || PortHeld()) return S_OK;
    const HRESULT hr = port_->Open(LONG(kPortBuffers), kDefaultWindow, &KwMidiPortProxy::IdleHandler, this, 0);
    // Just a success is remembered, so after a failure the next message tries to open again.
    idleOpen_ = SUCCEEDED(hr);
    return hr;
}

HRESULT KwMidiPortProxy::SendShortMsg(KWNANOTIME duration, ULONG message) {
    if (!port_) return S_OK;
    if (PortHeld()) return Send(duration, message);
    EnterCriticalSection(&idleLock_);
    HRESULT hr = OpenIdleLocked();
    // Sent under the lock, so the idle port cannot be closed in the middle. It stays open
    // afterwards for further messages, until OpenPort, Close or the destructor takes it down.
    if (SUCCEEDED(hr)) hr = Send(duration, message);
    LeaveCriticalSection(&idleLock_);
    return hr;
}

HRESULT KwMidiPortProxy::SendLongMsg(KWNANOTIME, const void* data, ULONG length) {
    if (!port_) return S_OK;
    if (PortHeld()) return port_->SendLongMsg(data, length);
    EnterCriticalSection(&idleLock_);
    HRESULT hr = OpenIdleLocked();
    if (SUCCEEDED(hr)) hr = port_->SendLongMsg(data, length);
    LeaveCriticalSection(&idleLock_);
    return hr;
}

// Call with idleLock_ held; OpenPort uses it directly so that closing and opening happen under one
// hold.
void KwMidiPortProxy::CloseIdleLocked() {
    if (!idleOpen_) return;
    idleOpen_ = false;
    port_->Close();
}

void KwMidiPortProxy::CloseIdlePort() {
    EnterCriticalSection(&idleLock_);
    CloseIdleLocked();
    LeaveCriticalSection(&idleLock_);
}

// The idle open plays nothing timed: nothing to fill, nothing to report.
HRESULT KwMidiPortProxy::IdleHandler(IKWMIDIOutPort*, ULONG message, void*, MidiEventBuffer*, KWNANOTIME) {
    return message == 0x3C9 ? KWPROXY_S_SKIPSPAN : S_OK;
}

// --- the port's messages ----------------------------------------------------------------------

HRESULT KwMidiPortProxy::PortHandler(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                                     KWNANOTIME span) {
    // The context is the proxy that OpenPort passed as `this`, so the port must be closed before
    // the proxy goes away.
    auto* self = static_cast<KwMidiPortProxy*>(context);
    return self->OnPortMessage(port, message, context, buffer, span);
}

HRESULT KwMidiPortProxy::OnPortMessage(IKWMIDIOutPort*, ULONG message, void*, MidiEventBuffer* buffer,
                                       KWNANOTIME span) {
    switch (message) {
    case 0:
    case kMomOpen: Notify(KWPROXY_N_PORTOPENED, nullptr, 0, running_.load(), span); return S_OK;
    case 1:
    case kMomClose: Notify(KWPROXY_N_PORTCLOSED, nullptr, 0, running_.load(), span); return S_OK;
    case 3:
    case kMomPosition: return S_FALSE;
    // The fill request is the one message that goes on past the switch.
    case kMomDone: break;
    default: return E_UNEXPECTED;
    }
    if (!buffer) return E_POINTER;
    const KWNANOTIME at = running_.load();
    // Stamped before the client sees the buffer, so its events can be placed relative to this
    // start.
    buffer->SetStartTime(at);
    const LONG answer = Notify(KWPROXY_N_FILL, buffer, 0, at, span);
    // The running time has not moved yet, so after a failure the next fill begins at the same
    // place.
    if (answer < 0) return answer;
    if (answer == S_OK) {
        KWNANOTIME duration = 0;
        if (buffer->GetDuration(&duration) == S_OK) {
            // Moves on by what the buffer really covers, not by what was asked. At 5000 with a
            // span of 2500, a buffer lasting 2000 makes the next one begin at 7000; one without a
            // duration moves on to 7500.
            running_ += duration;
            return S_OK;
        }
        running_ += span;
        return KWMIDI_S_NOTHING;  // the port covers the span with padding
    }
    // Any other success answer uses up the whole span, even if the client put a shorter stretch
    // into the buffer.
    running_ += span;
    if (answer != KWPROXY_S_SKIPSPAN) return answer;
    // An empty buffer handed back as filled would make the port ask again at once, for ever:
    // it pads the span instead.
    KWNANOTIME duration = 0;
    return buffer->GetDuration(&duration) == S_OK ? S_OK : KWMIDI_S_NOTHING;
}
