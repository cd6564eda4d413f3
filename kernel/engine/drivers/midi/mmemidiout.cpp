// The MIDI output port over one device of the platform's MIDI stream functions: plays what its
// client puts into event buffers span by span (refilled on the port's own worker thread), sends
// single messages at once and notes with a timed release. Up to 16 buffers of 16,384 bytes,
// made at Open; nothing is allocated while playing except delayed-message growth.
// Lock order: an input port's lock may be held when its thru path calls SendShortMsg here, so
// this port never calls into an input port while it holds its own lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/engine/drivers/midi/midiinternal.h"
#include "kernel/engine/drivers/workerjoin.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/timers.h"
#include "platform/handle.h"
#include "platform/sync.h"

namespace {

constexpr LONG kMaxBuffers = 16;
constexpr DWORD kPlaying = 0x4, kPrerolled = 0x2, kOpen = 0x1, kFillFailed = 0x8, kImmediate = 0x10,
                kEnabled = 0x20, kArmed = 0x40, kThruDetached = 0x80;

struct DelayedMessage {
    DWORD due;  // KwGetMillisec time
    DWORD message;
};

class MmeMidiOutPort final : public KwComObject<IKWMIDIOutPort, IKwMidiBufferOwner> {
public:
    explicit MmeMidiOutPort(LONG device) : device_(device) { InitializeCriticalSection(&lock_); }

    bool ReadCaps() {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(UINT_PTR(UINT(device_)), &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
        caps_ = caps;
        KwStrCopyN(name_, caps.szPname, int(sizeof name_));
        return true;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && iid == IID_IKWMIDIOutPort) {
            *out = static_cast<IKWMIDIOutPort*>(this);
            AddRef();
            return S_OK;
        }
        if (out && iid == IID_IUnknown) {
            *out = static_cast<IKWMIDIOutPort*>(this);
            AddRef();
            return S_OK;
        }
        if (out) *out = nullptr;
        return out ? E_NOINTERFACE : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    LONG STDMETHODCALLTYPE GetDeviceID() override { return device_; }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override {
        if (!out) return E_POINTER;
        *out = portId_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID* id) override {
        if (!id) return E_POINTER;
        portId_ = *id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        if (!buf || !size) return E_POINTER;
        KwStrCopyN(buf, name_, int(std::min<ULONG>(size, 0x7FFFFFFF)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        if (!out) return E_POINTER;
        *out = device_ < 0 ? MIDIDRV_MAPPER : MIDIDRV_MME;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(LONG bufferCount, KWNANOTIME total, MidiOutCallback callback, void* context,
                                   ULONG) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(KWNANOTIME start) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME start) override;
    HRESULT STDMETHODCALLTYPE StartImmediate() override;
    HRESULT STDMETHODCALLTYPE StopImmediate() override;
    HRESULT StopStream(DWORD running);  // Stop and StopImmediate
    HRESULT STDMETHODCALLTYPE SendLongMsg(const void* data, ULONG length) override;
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override;
    HRESULT STDMETHODCALLTYPE SendShortMsgDelayed(ULONG message, KWNANOTIME delay) override;
    HRESULT STDMETHODCALLTYPE GetPosition(KWNANOTIME* out) override;
    HRESULT STDMETHODCALLTYPE GetPositionTicks(ULONG* out) override;
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutPort2(IKWMIDIOutPort2** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!port2_) return S_FALSE;
        return port2_->QueryInterface(IID_IKWMIDIOutPort2, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE SetOutPort2Object(IUnknown* object) override {
        if (object) object->AddRef();
        if (port2_) port2_->Release();
        port2_ = object;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* inPortSide) override;
    HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!thru_) return E_NOINTERFACE;
        return thru_->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE IsEnabled() override { return (state_ & kEnabled) ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) override { return SetFlag(kEnabled, on); }
    HRESULT STDMETHODCALLTYPE IsArmed() override { return (state_ & kArmed) ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetArmed(BOOL on) override { return SetFlag(kArmed, on); }
    HRESULT STDMETHODCALLTYPE IsThruDetached() override { return (state_ & kThruDetached) && thru_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) override;
    HRESULT STDMETHODCALLTYPE Reserved33() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SubmitBuffer(KwMidiEventBuffer* buffer, MIDIHDR* header) override;

private:
    ~MmeMidiOutPort() override {
        if (thru_) {
            thru_->DetachThruPort(this);
            thru_->Release();
        }
        if (port2_) port2_->Release();
        DeleteCriticalSection(&lock_);
    }
    HRESULT SetFlag(DWORD bit, BOOL on) {
        EnterCriticalSection(&lock_);
        state_ = on ? (state_ | bit) : (state_ & ~bit);
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    void Teardown();
    void FreeOpenState();
    HRESULT FillStep();
    void Refill();
    void SendDueMessages();
    bool AwaitImmediate(ULONG length);
    static DWORD WINAPI WorkerMain(LPVOID self);
    static void StreamProc(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR);

    CRITICAL_SECTION lock_{};
    LONG device_;
    GUID portId_{};
    char name_[32]{};
    MIDIOUTCAPSA caps_{};
    std::atomic<DWORD> state_{0};  // read by the stream's thread without the lock
    HRESULT fillFailure_ = S_OK;
    std::atomic<UINT> lastNotification_{0};
    MidiOutCallback callback_ = nullptr;
    void* context_ = nullptr;
    HMIDISTRM stream_ = nullptr;
    KwMidiEventBuffer* buffers_[kMaxBuffers]{};
    KwMidiEventBuffer* immediate_ = nullptr;
    KwMidiEventBuffer* last_ = nullptr;
    LONG count_ = 0, index_ = 0;
    // Per buffer, the hand-overs to the stream not yet handed back: raised before the stream
    // gets the buffer, lowered by its MOM_DONE (which may come late, after a stop). A buffer is
    // refilled only at 0; its header fields belong to the stream meanwhile and are never read
    // here across threads.
    std::atomic<LONG> withStream_[kMaxBuffers]{};
    LONG SlotOf(const KwMidiEventBuffer* b) const {
        for (LONG i = 0; i < count_; ++i)
            if (buffers_[i] == b) return i;
        return -1;
    }
    bool Free(LONG i) const { return withStream_[i].load(std::memory_order_acquire) == 0; }
    KWNANOTIME span_ = 0, nextStart_ = 0;
    std::vector<DelayedMessage> delayed_;
    HANDLE wake_ = nullptr, immediateDone_ = nullptr, worker_ = nullptr;
    // The immediate buffer is with the stream: raised before SendLongMsg hands it over,
    // lowered by the stream's done notice.
    std::atomic<bool> immediateOut_{false};
    std::atomic<bool> closing_{false};
    // 0: no worker, or one a Teardown joins; 1: a worker a Teardown left running, which frees
    // what it read as it ends (the port opens again after that); 2: the worker has ended.
    std::atomic<int> workerFate_{0};
    std::atomic<DWORD> waitMs_{INFINITE};
    IUnknown* port2_ = nullptr;
    IKWMIDIInPort* thru_ = nullptr;
};

HRESULT MmeMidiOutPort::Open(LONG bufferCount, KWNANOTIME total, MidiOutCallback callback, void* context, ULONG) {
    if (!callback) return E_INVALIDARG;
    // A worker a close left running still has the stream and the buffers.
    if ((state_ & kOpen) || workerFate_.load(std::memory_order_acquire) == 1 || bufferCount < 1)
        return KWMIDI_E_ALLOCATED;
    // The port has room for 16 buffers; more would write past them.
    if (bufferCount > kMaxBuffers) return E_INVALIDARG;
    span_ = total / bufferCount;
    count_ = bufferCount;
    for (LONG i = 0; i < count_; ++i) {
        if (HRESULT hr = KwMidiEventBuffer::Create(this, kMidiBufferBytes, &buffers_[i]); FAILED(hr)) {
            Teardown();
            return hr;
        }
    }
    if (HRESULT hr = KwMidiEventBuffer::Create(this, kMidiBufferBytes, &immediate_); FAILED(hr)) {
        Teardown();
        return hr;
    }
    callback_ = callback;
    context_ = context;
    index_ = 0;
    waitMs_ = INFINITE;
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    immediateDone_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!wake_ || !immediateDone_) {
        Teardown();
        return E_OUTOFMEMORY;
    }
    state_ = (state_ & (kEnabled | kArmed | kThruDetached)) | kOpen;
    lastNotification_ = MOM_OPEN;
    fillFailure_ = S_OK;
    closing_ = false;
    AddRef();  // the worker's; dropped when it ends
    worker_ = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
    if (!worker_) {
        Release();
        Teardown();
        return E_OUTOFMEMORY;
    }

    UINT id = UINT(device_);
    MMRESULT mm = midiStreamOpen(&stream_, &id, 1, reinterpret_cast<DWORD_PTR>(&StreamProc),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (mm == MMSYSERR_NOERROR) {
        MIDIPROPTIMEDIV div{sizeof(MIDIPROPTIMEDIV), kMidiTimeDivision};
        MIDIPROPTEMPO tempo{sizeof(MIDIPROPTEMPO), kMidiTempo};
        mm = midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV);
        if (mm == MMSYSERR_NOERROR)
            mm = midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&tempo), MIDIPROP_SET | MIDIPROP_TEMPO);
    }
    for (LONG i = 0; mm == MMSYSERR_NOERROR && i <= count_; ++i) {
        KwMidiEventBuffer* b = i < count_ ? buffers_[i] : immediate_;
        mm = midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), b->Header(), sizeof(MIDIHDR));
        b->SetTiming(kMidiTimeDivision, kMidiTempo);
    }
    if (mm != MMSYSERR_NOERROR) {
        const HRESULT hr = MidiMme_MmResultToHResult(mm);
        MidiMme_AddDeviceErrorDetails(mm, hr, FALSE, name_);
        Teardown();
        return hr;
    }
    return S_OK;
}

// Undoes Open: the worker is joined before anything it reads is freed. A worker held in its
// client's fill past the bound is left to finish on its own: it keeps the port alive with its
// own reference and frees the stream, buffers and events itself as it ends.
void MmeMidiOutPort::Teardown() {
    if (worker_) {
        // Whatever fill is running is the last: the client is not asked again.
        state_ &= ~(kPlaying | kPrerolled | kImmediate);
        closing_ = true;
        SetEvent(wake_);
        if (!kwdrv::WaitWorker(worker_)) {
            int running = 0;
            if (workerFate_.compare_exchange_strong(running, 1)) {
                kwdrv::ReportAbandoned(name_);
                CloseHandle(worker_);
                worker_ = nullptr;
                state_ &= ~kOpen;
                return;
            }
            // It ended its work meanwhile and is only returning.
            WaitForSingleObject(worker_, INFINITE);
        }
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    workerFate_ = 0;
    FreeOpenState();
}

// What Open made; the worker is gone.
void MmeMidiOutPort::FreeOpenState() {
    EnterCriticalSection(&lock_);
    if (stream_) {
        // Queued headers come back first, so that none is freed while the stream reads it.
        midiStreamStop(stream_);
        for (LONG i = 0; i <= count_; ++i) {
            KwMidiEventBuffer* b = i < count_ ? buffers_[i] : immediate_;
            if (b) midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), b->Header(), sizeof(MIDIHDR));
        }
        midiStreamClose(stream_);
        stream_ = nullptr;
    }
    for (auto*& b : buffers_) {
        if (b) b->Release();
        b = nullptr;
    }
    if (immediate_) immediate_->Release();
    immediate_ = last_ = nullptr;
    state_ &= kEnabled | kArmed | kThruDetached;
    callback_ = nullptr;
    context_ = nullptr;
    for (HANDLE* h : {&wake_, &immediateDone_}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
    count_ = index_ = 0;
    immediateOut_ = false;
    for (auto& n : withStream_) n.store(0, std::memory_order_relaxed);
    span_ = 0;
    delayed_.clear();
    lastNotification_ = 0;
    LeaveCriticalSection(&lock_);
}

HRESULT MmeMidiOutPort::Close() {
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    lastNotification_ = 1;
    if (HRESULT hr = callback_(this, 1, context_, nullptr, 0); FAILED(hr)) return hr;
    Teardown();
    return S_OK;
}

HRESULT MmeMidiOutPort::Preroll(KWNANOTIME start) {
    if (!(state_ & kOpen) || (state_ & (kPrerolled | kPlaying))) return S_OK;
    EnterCriticalSection(&lock_);
    midiStreamPause(stream_);
    state_ = (state_ | kPrerolled) & ~kFillFailed;
    for (LONG i = 0; i < count_; ++i) {
        buffers_[i]->Clear(0, 0);
        buffers_[i]->SetStartTime(start);
        buffers_[i]->SetPrevious(nullptr);
    }
    index_ = 0;
    last_ = nullptr;
    nextStart_ = start;
    // A buffer the stream has not handed back since the last stop waits for the worker.
    if (Free(0)) FillStep();
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT MmeMidiOutPort::Start(KWNANOTIME start) {
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    if (state_ & kPlaying) return S_OK;
    EnterCriticalSection(&lock_);
    if (!(state_ & kPrerolled)) {
        if (HRESULT hr = Preroll(start); FAILED(hr)) {
            LeaveCriticalSection(&lock_);
            return hr;
        }
    }
    state_ = (state_ | kPlaying) & ~kPrerolled;
    lastNotification_ = MOM_DONE;
    LeaveCriticalSection(&lock_);
    midiStreamRestart(stream_);
    SetEvent(wake_);  // the worker fills every buffer not yet with the driver
    return S_OK;
}

HRESULT MmeMidiOutPort::Stop() { return StopStream(kPlaying); }

HRESULT MmeMidiOutPort::StartImmediate() {
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    if (state_ & (kPrerolled | kPlaying)) return E_UNEXPECTED;
    EnterCriticalSection(&lock_);
    midiStreamPause(stream_);
    immediate_->Clear(0, 0);
    immediate_->SetStartTime(0);
    state_ |= kImmediate;
    lastNotification_ = MOM_DONE;
    midiStreamRestart(stream_);
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT MmeMidiOutPort::StopImmediate() { return StopStream(kImmediate); }

// Both stops: the stream stops, the driver holds no buffer and the worker sleeps.
HRESULT MmeMidiOutPort::StopStream(DWORD running) {
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    if (!(state_ & (kPrerolled | running))) return S_OK;
    EnterCriticalSection(&lock_);
    state_ &= ~(kPrerolled | running);
    waitMs_ = INFINITE;
    midiStreamStop(stream_);
    index_ = 0;
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT MmeMidiOutPort::SendLongMsg(const void* data, ULONG length) {
    if (!data || !length) return E_POINTER;
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    if (!immediate_) return E_UNEXPECTED;
    EnterCriticalSection(&lock_);
    // A buffer an earlier send could not get back is still the stream's: never refilled.
    if (immediateOut_.load(std::memory_order_acquire) && !AwaitImmediate(0)) {
        LeaveCriticalSection(&lock_);
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    // During timed playback the returned buffer wakes the worker, not this caller, and the
    // worker needs the lock held here: refuse instead of waiting for ever.
    if (state_ & (kPrerolled | kPlaying)) {
        LeaveCriticalSection(&lock_);
        return KWMIDI_E_WRONGSTATE;
    }
    immediate_->Clear(0, 0);
    immediate_->SetStartTime(0);
    HRESULT hr = immediate_->AddLongEvent(0, length, data, 0);
    if (hr == S_FALSE) hr = E_INVALIDARG;  // longer than the immediate buffer holds
    if (SUCCEEDED(hr)) {
        ResetEvent(immediateDone_);
        immediateOut_ = true;
        hr = immediate_->Submit(0);
        if (FAILED(hr)) immediateOut_ = false;
        if (SUCCEEDED(hr)) {
            // A stopped stream plays nothing: run it for this message.
            if (!(state_ & kImmediate)) midiStreamRestart(stream_);
            if (!AwaitImmediate(length)) {
                // A device that stopped taking data: the stream is stopped so that it hands the
                // buffer back, and the caller hears of it instead of waiting for ever.
                midiStreamStop(stream_);
                AwaitImmediate(0);
                if (state_ & kImmediate) midiStreamRestart(stream_);
                hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            }
            if (!(state_ & kImmediate)) midiStreamPause(stream_);
        }
    }
    LeaveCriticalSection(&lock_);
    return hr;
}

// Waits, as long as the bound, for the stream to hand the immediate buffer back. The bound
// gives the bytes the time they take on a MIDI cable (3,125 bytes a second) on top of the
// control threads' usual wait.
bool MmeMidiOutPort::AwaitImmediate(ULONG length) {
    const DWORD limit = kwdrv::g_workerJoinMs.load() + DWORD(ULONGLONG(length) * 8 / 25);
    const DWORD begun = KwGetMillisec();
    while (immediateOut_.load(std::memory_order_acquire)) {
        const DWORD spent = KwGetMillisec() - begun;
        if (spent >= limit) return false;
        WaitForSingleObject(immediateDone_, limit - spent);
    }
    return true;
}

HRESULT MmeMidiOutPort::SubmitBuffer(KwMidiEventBuffer* buffer, MIDIHDR* header) {
    if (!stream_) return KWMIDI_E_WRONGSTATE;
    // Raised first: the stream may hand the buffer back before midiStreamOut returns.
    const LONG slot = SlotOf(buffer);
    if (slot >= 0) withStream_[slot].fetch_add(1, std::memory_order_acq_rel);
    const MMRESULT mm = midiStreamOut(stream_, header, sizeof(MIDIHDR));
    if (mm != MMSYSERR_NOERROR) {
        if (slot >= 0) withStream_[slot].fetch_sub(1, std::memory_order_acq_rel);
        return MidiMme_MmResultToHResult(mm);
    }
    if (buffer != immediate_) last_ = buffer;
    return S_OK;
}

HRESULT MmeMidiOutPort::SendShortMsg(ULONG message, ULONG) {
    if (!(state_ & kOpen) || !stream_) return S_FALSE;
    EnterCriticalSection(&lock_);
    const MMRESULT mm = stream_ ? midiOutShortMsg(reinterpret_cast<HMIDIOUT>(stream_), message) : MMSYSERR_NOERROR;
    lastNotification_ = MOM_DONE;
    LeaveCriticalSection(&lock_);
    return MidiMme_MmResultToHResult(mm);
}

HRESULT MmeMidiOutPort::SendShortMsgDelayed(ULONG message, KWNANOTIME delay) {
    if (HRESULT hr = SendShortMsg(message, 0); hr != S_OK) return hr;
    if (delay <= 0) return S_OK;
    const DWORD off = 0x80 | (message & 0x0F) | (message & 0xFF00) | ((message >> 8) & 0xFF0000);
    EnterCriticalSection(&lock_);
    delayed_.push_back({KwGetMillisec() + DWORD(delay / 10000), off});
    LeaveCriticalSection(&lock_);
    SetEvent(wake_);
    return S_OK;
}

HRESULT MmeMidiOutPort::GetPosition(KWNANOTIME* out) {
    if (!out) return E_POINTER;
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    MMTIME t{};
    t.wType = TIME_MS;
    midiStreamPosition(stream_, &t, sizeof t);
    DWORD tempo = 0;
    if (t.wType == TIME_TICKS) {
        MIDIPROPTEMPO prop{sizeof(MIDIPROPTEMPO), 0};
        midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&prop), MIDIPROP_GET | MIDIPROP_TEMPO);
        tempo = prop.dwTempo;
    }
    *out = MidiMme_PositionToTime(t, tempo);
    return S_OK;
}

HRESULT MmeMidiOutPort::GetPositionTicks(ULONG* out) {
    if (!out) return E_POINTER;
    if (!(state_ & kOpen)) return KWMIDI_E_WRONGSTATE;
    MMTIME t{};
    t.wType = TIME_TICKS;
    midiStreamPosition(stream_, &t, sizeof t);
    *out = t.u.ticks;
    return S_OK;
}

// Thru: the input port is told outside this port's lock (its callback holds its own lock
// while it calls SendShortMsg here).
HRESULT MmeMidiOutPort::SetThruSource(IUnknown* inPortSide) {
    IKWMIDIInPort* source = nullptr;
    if (inPortSide && FAILED(inPortSide->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&source))))
        return E_NOINTERFACE;
    if (thru_) {
        thru_->DetachThruPort(this);
        thru_->Release();
    }
    thru_ = source;
    if (thru_ && !(state_ & kThruDetached)) thru_->AttachThruPort(this);
    return S_OK;
}

HRESULT MmeMidiOutPort::SetThruDetached(BOOL on) {
    SetFlag(kThruDetached, on);
    if (!thru_) return S_FALSE;
    return on ? thru_->DetachThruPort(this) : thru_->AttachThruPort(this);
}

// One fill of the buffer at the current index; the port lock is held.
HRESULT MmeMidiOutPort::FillStep() {
    KwMidiEventBuffer* b = buffers_[index_];
    b->SetStartTime(nextStart_);
    HRESULT hr = callback_(this, MOM_DONE, context_, b, span_);
    // Any success but "filled" covers the span with a marker at its end: a result the port
    // does not know must not make it ask again at once, for ever.
    if (hr > 0) {
        KWNANOTIME start = 0;
        b->GetStartTime(&start);
        hr = b->AddShortEvent(start + span_, (DWORD(MEVT_NOP) << 24) | MEVT_F_CALLBACK, 0);
        if (hr > 0) hr = S_OK;  // full: what is there still plays
    }
    if (hr == S_OK) {
        KWNANOTIME start = 0;
        b->GetStartTime(&start);
        b->SetPrevious(last_);
        hr = b->Submit(-1);
        if (hr == S_FALSE) hr = S_OK;  // an empty buffer needs no stream time
        b->Clear(0, 0);
        if (SUCCEEDED(hr)) {
            nextStart_ = start + span_;
            index_ = (index_ + 1) % count_;
            waitMs_ = INFINITE;
        }
    }
    if (FAILED(hr)) {
        state_ |= kFillFailed;
        fillFailure_ = hr;
    }
    return hr;
}

void MmeMidiOutPort::Refill() {
    while ((state_ & kPlaying) && !(state_ & kFillFailed) && Free(index_)) {
        if (FAILED(FillStep())) break;
    }
}

void MmeMidiOutPort::SendDueMessages() {
    if (delayed_.empty()) return;
    const DWORD now = KwGetMillisec();
    DWORD wait = INFINITE;
    for (size_t i = 0; i < delayed_.size();) {
        const LONG left = LONG(delayed_[i].due - now);
        if (left <= 0) {
            const DWORD message = delayed_[i].message;
            delayed_.erase(delayed_.begin() + LONG(i));
            SendShortMsg(message, 0);
        } else {
            wait = std::min(wait, DWORD(left));
            ++i;
        }
    }
    waitMs_ = std::min(waitMs_.load(), wait);
    if (delayed_.empty() && !(state_ & kPlaying)) waitMs_ = INFINITE;
}

DWORD WINAPI MmeMidiOutPort::WorkerMain(LPVOID param) {
    auto* self = static_cast<MmeMidiOutPort*>(param);
    for (;;) {
        WaitForSingleObject(self->wake_, self->waitMs_);
        if (self->closing_) break;
        EnterCriticalSection(&self->lock_);
        self->waitMs_ = INFINITE;
        if ((self->state_ & kPlaying) && self->lastNotification_ == MOM_DONE) {
            self->state_ &= ~kFillFailed;
            self->Refill();
        }
        self->SendDueMessages();
        LeaveCriticalSection(&self->lock_);
    }
    int running = 0;
    if (!self->workerFate_.compare_exchange_strong(running, 2)) {
        // A close left this worker to finish on its own: what it read is its to free.
        self->FreeOpenState();
        self->workerFate_.store(0, std::memory_order_release);
    }
    self->Release();
    return 0;
}

// The platform's stream thread: no lock here, only bookkeeping and wake-ups.
void MmeMidiOutPort::StreamProc(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<MmeMidiOutPort*>(instance);
    switch (msg) {
    case MOM_OPEN:
    case MOM_CLOSE:
        self->lastNotification_ = msg;
        if (self->wake_) SetEvent(self->wake_);
        break;
    case MOM_POSITIONCB:
        self->lastNotification_ = MOM_DONE;
        if (self->wake_) SetEvent(self->wake_);
        break;
    case MOM_DONE: {
        // The header is the stream's until here and the worker's after: nothing of it is
        // written on this thread (the next fill sets its length before handing it over).
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        const auto* buffer = reinterpret_cast<const KwMidiEventBuffer*>(header->dwUser);
        const bool isImmediate = buffer == self->immediate_;
        if (const LONG slot = self->SlotOf(buffer); slot >= 0)
            self->withStream_[slot].fetch_sub(1, std::memory_order_acq_rel);
        if (isImmediate) {
            self->immediateOut_.store(false, std::memory_order_release);
            if (self->immediateDone_) SetEvent(self->immediateDone_);
        }
        if (self->state_ & kPlaying) {
            self->lastNotification_ = isImmediate ? 3 : MOM_DONE;
            if (self->wake_) SetEvent(self->wake_);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

KWNANOTIME MidiMme_PositionToTime(const MMTIME& t, DWORD tempo) {
    switch (t.wType) {
    case TIME_MS:
        return KWNANOTIME(t.u.ms) * 10000;
    case TIME_SMPTE:
        return KWNANOTIME(t.u.smpte.hour) * 36000000000LL + KWNANOTIME(t.u.smpte.min) * 600000000LL +
               KWNANOTIME(t.u.smpte.sec) * 10000000LL +
               (t.u.smpte.fps ? KWNANOTIME(t.u.smpte.frame) * 10000000LL / t.u.smpte.fps : 0);
    case TIME_TICKS: {
        // Whole milliseconds, as the stream counts them.
        const LONGLONG us = LONGLONG(tempo ? tempo : kMidiTempo) * t.u.ticks;
        return us / (LONGLONG(kMidiTimeDivision) * 1000) * 10000;
    }
    default:
        return 0;
    }
}

IKWMIDIOutPort* MmeMidiOutPort_Create(LONG device) {
    auto* port = new (std::nothrow) MmeMidiOutPort(device);
    if (!port) return nullptr;
    port->AddRef();
    if (!port->ReadCaps()) {
        port->Release();
        return nullptr;
    }
    return port;
}
