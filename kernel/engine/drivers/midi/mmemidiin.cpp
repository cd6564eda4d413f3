// The MIDI input port over one input device of the platform's MIDI layer: reports every message
// to its client, records short messages into client buffers as 16-byte records, passes
// system-exclusive data through driver buffers and forwards each short message at once to the
// output ports attached for thru. The device callback runs on the platform's delivery thread;
// it holds this port's lock while it calls the client and the thru ports (lock order: input,
// then output), and so does a Stop or Reset while it completes buffers: a delivery and a stop
// never touch the records at once, and a note-on that a stop overtook is not passed on.
#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/engine/drivers/midi/midiinternal.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/timers.h"
#include "platform/sync.h"

namespace {

// Moves MIDI input from the device callback to the client, the thru ports and the recording
// buffers. InputProc receives the driver's messages; OnShortMessage calls the client, then the
// thru ports, then RecordLocked, which fills queued buffers and returns full ones through
// Complete. Open allocates the buffers, which the client then lends either to recording with
// QueueBuffer or to the driver with AddBuffer, not to both at once. Open must precede Start, Stop,
// Reset and the buffer calls, and Close frees the memory. The lock guards the buffer states, the
// thru list and the running flag.
constexpr ULONG kRecordBytes = 16;
// QueueLocked sets kQueued, the first record adds kInUse, and Complete replaces both with kDone.
// Only kQueued is tested when a buffer is chosen or refused.
constexpr DWORD kQueued = 0x1, kInUse = 0x2, kDone = 0x4;

struct SinkNode {
    IKWMIDIInPortSink* sink;
    ULONG cookie;
    ULONG user;
};

// The client names a buffer by its data address. The driver keeps the address of a prepared
// header, so buffers_ must not grow or shrink while the device is open.
struct InBuffer {
    BYTE* data = nullptr;
    MIDIHDR header{};
    DWORD marks = 0;   // recording: queued, in use, done
    ULONG length = 0;  // bytes usable for records
    ULONG records = 0;
    // The buffer's own index, repeated in the second word of each record.
    DWORD carriedIndex = 0;
    bool withDriver = false;  // handed to the device for system-exclusive data (under the lock)
};

class MmeMidiInPort final : public KwComObject<IKWMIDIInPort> {
public:
    explicit MmeMidiInPort(LONG device) : device_(device) { InitializeCriticalSection(&lock_); }

    bool ReadCaps() {
        MIDIINCAPSA caps{};
        // Going through UINT first turns -1 into 0xFFFFFFFF without sign extension to 64 bits,
        // which is the mapper's device identifier.
        if (midiInGetDevCapsA(UINT_PTR(UINT(device_)), &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
        KwStrCopyN(name_, caps.szPname, int(sizeof name_));
        return true;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIInPort);
    }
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
    HRESULT STDMETHODCALLTYPE AddSink(IKWMIDIInPortSink* sink, ULONG user, ULONG* cookie) override;
    HRESULT STDMETHODCALLTYPE RemoveSink(ULONG cookie) override;
    HRESULT STDMETHODCALLTYPE SetProperty(ULONG code, const void* data) override;
    HRESULT STDMETHODCALLTYPE GetProperty(ULONG code, void* out) override;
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
    HRESULT STDMETHODCALLTYPE Open(void** buffers, ULONG* size, ULONG* count, MidiInCallback callback,
                                   void* context) override;
    HRESULT STDMETHODCALLTYPE Close(void** buffers) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE QueueBuffer(void* data, ULONG size) override;
    HRESULT STDMETHODCALLTYPE AddBuffer(void* data, ULONG size) override;
    HRESULT STDMETHODCALLTYPE AttachThruPort(IKWMIDIOutPort* out) override;
    HRESULT STDMETHODCALLTYPE DetachThruPort(IKWMIDIOutPort* out) override;

private:
    ~MmeMidiInPort() override {
        for (const SinkNode& n : sinks_) n.sink->Release();
        DeleteCriticalSection(&lock_);
    }
    template <class F>
    void TellSinks(F f) {
        for (const SinkNode& n : sinks_) f(n.sink, n.user);
    }
    // Returns null for an address that did not come from Open, which callers report as
    // E_INVALIDARG.
    InBuffer* Find(const void* data) {
        for (InBuffer& b : buffers_)
            if (b.data == data) return &b;
        return nullptr;
    }
    void Complete(LONG index);
    HRESULT QueueLocked(void* data, ULONG size);
    void OnShortMessage(DWORD message, DWORD stamp, UINT code);
    // Under the lock: what thru passed on keeps its notes counted; a stop turns them off.
    void TrackThru(DWORD message);
    void ReleaseThruNotes();
    void RecordLocked(DWORD message, DWORD stamp);
    void FreeAll(void** out);
    void Shutdown(void** buffers);
    static void InputProc(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

    // A critical section can be entered again by the thread that holds it, so a client called
    // under this lock may call QueueBuffer from its callback.
    CRITICAL_SECTION lock_{};
    LONG device_;
    GUID portId_{};
    char name_[32]{};
    bool open_ = false;
    DWORD options_ = 0;
    MidiInCallback callback_ = nullptr;
    void* context_ = nullptr;
    // Set by Start; the elapsed time given to the client with each short message counts from here.
    DWORD startMs_ = 0;
    ULONG bufferSize_ = 0;
    // current_ is where the search for a queued buffer begins; queued_ counts the buffers marked
    // kQueued.
    LONG current_ = 0, queued_ = 0;
    HMIDIIN handle_ = nullptr;
    bool running_ = false;                 // under the lock: between Start and Stop or Reset
    std::bitset<128> thruNotes_[16];       // under the lock: notes thru turned on, per channel
    std::vector<InBuffer> buffers_;
    std::vector<IKWMIDIOutPort*> thru_;  // no references held
    std::vector<BYTE> blob_;
    bool hasBlob_ = false;
    std::vector<SinkNode> sinks_;
};

// A new cookie is one above the last entry's, so cookies ascend through the list and no two
// registered sinks share one. With 0, 1 and 2 registered and 1 removed, the next sink gets 3.
HRESULT MmeMidiInPort::AddSink(IKWMIDIInPortSink* sink, ULONG user, ULONG* cookie) {
    if (!sink) return E_POINTER;
    const ULONG next = sinks_.empty() ? 0 : sinks_.back().cookie + 1;
    sinks_.push_back({sink, next, user});
    sink->AddRef();
    if (cookie) *cookie = next;
    return S_OK;
}

HRESULT MmeMidiInPort::RemoveSink(ULONG cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            IKWMIDIInPortSink* sink = it->sink;
            // Off the list before Release, which may destroy the sink. An unknown cookie changes
            // nothing and still gives S_OK.
            sinks_.erase(it);
            sink->Release();
            break;
        }
    }
    return S_OK;
}

HRESULT MmeMidiInPort::SetProperty(ULONG code, const void* data) {
    if (code == 256) {
        blob_.clear();
        hasBlob_ = false;
        if (data) {
            // The data for code 256 is two pointer-sized words, an address and a byte count. The
            // bytes are copied, so the caller may free its own afterwards.
            const auto* pair = static_cast<const ULONG_PTR*>(data);
            const auto* bytes = reinterpret_cast<const BYTE*>(pair[0]);
            if (bytes && pair[1]) blob_.assign(bytes, bytes + pair[1]);
            hasBlob_ = bytes != nullptr;
        }
    } else if (code == 257) {
        if (!data) return E_POINTER;
        // Only bit 0x1000 is taken over: a value of 0x1003 stores 0x1000.
        options_ = (options_ & ~0x1000u) | (*static_cast<const DWORD*>(data) & 0x1000u);
    } else {
        return E_NOTIMPL;
    }
    TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnPropertyChanged(this, code, 0, 0, user); });
    return S_OK;
}

HRESULT MmeMidiInPort::GetProperty(ULONG code, void* out) {
    if (!out) return E_POINTER;
    switch (code) {
    case 0:
        *static_cast<LONG*>(out) = device_;
        return S_OK;
    case 256: {
        auto* pair = static_cast<ULONG_PTR*>(out);
        // The size is reported even when pair[0] is null, so a caller can ask for it first and
        // then call again with memory. The incoming pair[1] is not read; the memory must hold the
        // whole blob.
        pair[1] = blob_.size();
        if (!blob_.empty() && pair[0]) std::memcpy(reinterpret_cast<void*>(pair[0]), blob_.data(), blob_.size());
        return S_OK;
    }
    case 257:
        *static_cast<DWORD*>(out) = options_ & 0x1000u;
        return S_OK;
    default:
        return E_NOTIMPL;
    }
}

// If given, out must have an entry for each buffer; those entries are nulled so that the client
// keeps no pointer to freed memory.
void MmeMidiInPort::FreeAll(void** out) {
    for (size_t i = 0; i < buffers_.size(); ++i) {
        std::free(buffers_[i].data);
        if (out) out[i] = nullptr;
    }
    buffers_.clear();
}

HRESULT MmeMidiInPort::Open(void** buffers, ULONG* size, ULONG* count, MidiInCallback callback, void* context) {
    if (!buffers || !size || !count || !callback) return E_POINTER;
    if (open_) return KWMIDI_E_ALLOCATED;
    if (*count < 2) return E_INVALIDARG;
    buffers_.clear();
    for (ULONG i = 0; i < *count; ++i) {
        // At least one byte is requested, because calloc may answer null for a size of zero and
        // that would look like a lack of memory.
        auto* data = static_cast<BYTE*>(std::calloc(1, std::max<ULONG>(*size, 1)));
        // Running out of memory is accepted once two buffers exist: if eight are requested and the
        // sixth fails, Open goes on with five and reports five in *count.
        if (!data) break;
        InBuffer b;
        b.data = data;
        buffers_.push_back(b);
        buffers[i] = data;
    }
    if (buffers_.size() < 2) {
        FreeAll(buffers);
        return E_OUTOFMEMORY;
    }
    // Must be set before midiInOpen: the driver reports MIM_OPEN to InputProc, which drops
    // messages while callback_ is null.
    callback_ = callback;
    context_ = context;
    open_ = true;
    current_ = 0;
    MMRESULT mm = midiInOpen(&handle_, UINT(device_), reinterpret_cast<DWORD_PTR>(&InputProc),
                             reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    for (size_t i = 0; mm == MMSYSERR_NOERROR && i < buffers_.size(); ++i) {
        MIDIHDR& h = buffers_[i].header;
        h.lpData = reinterpret_cast<LPSTR>(buffers_[i].data);
        h.dwBufferLength = *size;
        // Lets InputProc get from a returned header back to its entry in buffers_.
        h.dwUser = i;
        mm = midiInPrepareHeader(handle_, &h, sizeof h);
    }
    if (mm != MMSYSERR_NOERROR) {
        const HRESULT hr = MidiMme_MmResultToHResult(mm);
        MidiMme_AddDeviceErrorDetails(mm, hr, TRUE, name_);
        if (handle_) {
            // This includes headers the loop above did not reach; unpreparing a header that was
            // not prepared has no effect.
            for (InBuffer& b : buffers_) midiInUnprepareHeader(handle_, &b.header, sizeof b.header);
            midiInClose(handle_);
        }
        handle_ = nullptr;
        open_ = false;
        callback_ = nullptr;
        context_ = nullptr;
        FreeAll(buffers);
        return hr;
    }
    bufferSize_ = *size;
    *count = ULONG(buffers_.size());
    queued_ = 0;
    // Code 0 announces the opening, and a zero answer refuses it: everything is undone before any
    // sink hears of the port.
    if (!callback_(this, 0, context_, 0, 0, 0, nullptr, 0)) {
        Shutdown(buffers);
        return E_UNEXPECTED;
    }
    TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnOpen(this, user); });
    return S_OK;
}

HRESULT MmeMidiInPort::Close(void** buffers) {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    if (!buffers) return E_POINTER;
    // Code 1 asks the client for consent. On a zero answer the port stays open and its buffers
    // stay valid.
    if (!callback_(this, 1, context_, 0, 0, 0, nullptr, 0)) return E_UNEXPECTED;
    TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnClose(this, user); });
    Shutdown(buffers);
    return S_OK;
}

void MmeMidiInPort::Shutdown(void** buffers) {
    EnterCriticalSection(&lock_);
    running_ = false;
    // The driver will not unprepare a header it still holds, so a reset makes it return its
    // buffers and the call is tried again. Clearing the marks withdraws buffers queued for
    // recording without completing them.
    for (InBuffer& b : buffers_) {
        b.marks = 0;
        while (midiInUnprepareHeader(handle_, &b.header, sizeof b.header) == MIDIERR_STILLPLAYING)
            midiInReset(handle_);
    }
    LeaveCriticalSection(&lock_);
    // Without the lock: the close waits for the delivery thread, which may be waiting for it.
    if (midiInClose(handle_) == MIDIERR_STILLPLAYING) {
        midiInReset(handle_);
        midiInClose(handle_);
    }
    handle_ = nullptr;
    open_ = false;
    callback_ = nullptr;
    context_ = nullptr;
    queued_ = 0;
    // Freed only after the close, when the driver can no longer write into the buffers or deliver
    // from them.
    FreeAll(buffers);
}

HRESULT MmeMidiInPort::Start() {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    // A message arriving as soon as the device starts waits for this lock, so it sees the new
    // start time and running_ already settled.
    EnterCriticalSection(&lock_);
    startMs_ = KwGetMillisec();
    const HRESULT hr = MidiMme_MmResultToHResult(midiInStart(handle_));
    running_ = hr == S_OK;
    LeaveCriticalSection(&lock_);
    if (hr == S_OK) TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnStart(this, 0, 0, user); });
    return hr;
}

// Unlike Stop, this returns all the buffers queued for recording, including those without a
// record.
HRESULT MmeMidiInPort::Reset() {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    running_ = false;
    const HRESULT hr = MidiMme_MmResultToHResult(midiInReset(handle_));
    ReleaseThruNotes();
    // Every buffer still queued for recording comes back, in queue order.
    const size_t n = buffers_.size(), from = size_t(current_);
    // The start index was copied beforehand because Complete moves current_. With four buffers and
    // a start at 2 the order is 2, 3, 0, 1. The limit on k ends the loop even if the client queues
    // buffers again from its callback.
    for (size_t k = 0; k < n && queued_ > 0; ++k) {
        const LONG i = LONG((from + k) % n);
        if (buffers_[size_t(i)].marks & kQueued) Complete(i);
    }
    LeaveCriticalSection(&lock_);
    if (hr == S_OK) TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnReset(this, 0, 0, user); });
    return hr;
}

HRESULT MmeMidiInPort::Stop() {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    running_ = false;
    const HRESULT hr = MidiMme_MmResultToHResult(midiInStop(handle_));
    ReleaseThruNotes();
    // Only the buffer at current_ goes back, with however many records it has; the others stay
    // queued for the next Start.
    if (buffers_[size_t(current_)].marks & kQueued) Complete(current_);
    LeaveCriticalSection(&lock_);
    if (hr == S_OK) TellSinks([&](IKWMIDIInPortSink* s, ULONG user) { s->OnStop(this, 0, 0, user); });
    return hr;
}

HRESULT MmeMidiInPort::QueueBuffer(void* data, ULONG size) {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    const HRESULT hr = QueueLocked(data, size);
    LeaveCriticalSection(&lock_);
    return hr;
}

// The caller must hold the lock.
HRESULT MmeMidiInPort::QueueLocked(void* data, ULONG size) {
    if (queued_ >= LONG(buffers_.size())) return E_UNEXPECTED;
    InBuffer* b = Find(data);
    if (!b) return E_INVALIDARG;
    // A buffer lent to the driver or already queued is refused, so recording and the driver cannot
    // write to the same memory.
    if (b->withDriver || (b->marks & kQueued)) return E_ACCESSDENIED;
    const DWORD index = DWORD(b - buffers_.data());
    // Caps the client's size at the allocated size, which bounds every later record write.
    b->length = std::min(size, bufferSize_);
    b->marks = kQueued;
    b->records = 0;
    b->carriedIndex = index;
    // Prepares the first record with just the buffer index, provided there is room for its 16
    // bytes.
    if (b->length >= kRecordBytes) {
        const DWORD first[4] = {0, index, 0, 0};
        std::memcpy(b->data, first, sizeof first);
    }
    ++queued_;
    return S_OK;
}

HRESULT MmeMidiInPort::AddBuffer(void* data, ULONG size) {
    if (!open_) return KWMIDI_E_WRONGSTATE;
    EnterCriticalSection(&lock_);
    InBuffer* b = Find(data);
    HRESULT hr = E_INVALIDARG;
    if (b && (b->withDriver || (b->marks & kQueued))) {
        hr = E_ACCESSDENIED;
    } else if (b) {
        b->header.dwBufferLength = std::min(size, bufferSize_);
        hr = MidiMme_MmResultToHResult(midiInAddBuffer(handle_, &b->header, sizeof b->header));
        // InputProc clears this flag under the same lock, so a buffer that comes back at once
        // cannot be cleared before it is marked.
        b->withDriver = hr == S_OK;
    }
    LeaveCriticalSection(&lock_);
    return hr;
}

HRESULT MmeMidiInPort::AttachThruPort(IKWMIDIOutPort* out) {
    if (!out) return E_POINTER;
    EnterCriticalSection(&lock_);
    // Attaching a port twice has no further effect, so it gets each message once. The caller must
    // keep the port alive until it is detached.
    if (std::find(thru_.begin(), thru_.end(), out) == thru_.end()) thru_.push_back(out);
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT MmeMidiInPort::DetachThruPort(IKWMIDIOutPort* out) {
    EnterCriticalSection(&lock_);
    auto it = std::find(thru_.begin(), thru_.end(), out);
    const bool found = it != thru_.end();
    if (found) thru_.erase(it);
    LeaveCriticalSection(&lock_);
    return found ? S_OK : S_FALSE;
}

// Called under the lock. The state is settled before the callback, so the client may queue the
// same buffer again from inside it.
void MmeMidiInPort::Complete(LONG index) {
    InBuffer& b = buffers_[size_t(index)];
    b.marks = kDone;
    // The search moves on to the next buffer and wraps: after index 3 of 4 comes 0.
    current_ = LONG((size_t(index) + 1) % buffers_.size());
    --queued_;
    // Code 2 returns a buffer; the last argument is the number of records, not bytes.
    callback_(this, 2, context_, 0, 0, ULONG(index), b.data, b.records);
}

// A note-on with velocity 0 counts as a note-off in MIDI. 0x00403C90 (velocity 0x40) passes,
// 0x00003C90 does not.
static bool IsNoteOn(DWORD message) { return (message & 0xF0) == 0x90 && (message & 0x7F0000) != 0; }

// The low byte carries status and channel, the next one the note: 0x00403C91 sets note 60 on
// channel 1. There is one bit per note, so a repeated note-on still needs only one note-off.
void MmeMidiInPort::TrackThru(DWORD message) {
    const DWORD status = message & 0xF0, note = (message >> 8) & 0x7F;
    if (IsNoteOn(message)) thruNotes_[message & 0x0F].set(note);
    else if (status == 0x80 || status == 0x90) thruNotes_[message & 0x0F].reset(note);
}

void MmeMidiInPort::ReleaseThruNotes() {
    for (DWORD channel = 0; channel < 16; ++channel) {
        if (thruNotes_[channel].none()) continue;
        for (DWORD note = 0; note < 128; ++note) {
            if (!thruNotes_[channel].test(note)) continue;
            // Builds a note-off with velocity 0; for channel 1, note 60 the message is 0x3C81.
            for (IKWMIDIOutPort* out : thru_) out->SendShortMsg(0x80 | channel | note << 8, 0);
        }
        // Cleared so that a second Stop or Reset does not send the same note-offs again.
        thruNotes_[channel].reset();
    }
}

void MmeMidiInPort::OnShortMessage(DWORD message, DWORD stamp, UINT code) {
    EnterCriticalSection(&lock_);
    // Received before a stop, delivered after it: a note begun now would never end (the
    // note-off that follows is not taken any more). What ends notes still passes.
    if (!running_ && IsNoteOn(message)) {
        LeaveCriticalSection(&lock_);
        return;
    }
    callback_(this, code, context_, message, stamp, 0, nullptr, KwGetMillisec() - startMs_);
    if (!thru_.empty()) TrackThru(message);
    for (IKWMIDIOutPort* out : thru_) out->SendShortMsg(message, stamp);
    // Messages that arrive as MIM_MOREDATA reach the client and the thru ports but are not
    // recorded.
    if (code == MIM_DATA && queued_ > 0) RecordLocked(message, stamp);
    LeaveCriticalSection(&lock_);
}

// Writes the message into the first queued buffer found from current_ onwards, wrapping at the
// end; with none queued it does nothing. The caller holds the lock.
void MmeMidiInPort::RecordLocked(DWORD message, DWORD stamp) {
    const size_t n = buffers_.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (size_t(current_) + k) % n;
        InBuffer& b = buffers_[i];
        if (!(b.marks & kQueued)) continue;
        if (b.length < kRecordBytes) return;
        b.marks |= kInUse;
        // Record layout: time stamp, buffer index, message, zero.
        const DWORD record[4] = {stamp, b.carriedIndex, message, 0};
        std::memcpy(b.data + size_t(b.records) * kRecordBytes, record, sizeof record);
        ++b.records;
        // A length of 64 holds four records: after the third, the header of the fourth is prepared
        // at offset 48, and after the fourth the buffer is completed. A remainder is left unused,
        // so 40 bytes hold two.
        if (b.records < b.length / kRecordBytes) {
            const DWORD next[4] = {0, b.carriedIndex, 0, 0};
            std::memcpy(b.data + size_t(b.records) * kRecordBytes, next, sizeof next);
        } else {
            Complete(LONG(i));
        }
        return;
    }
}

void MmeMidiInPort::InputProc(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
    auto* self = reinterpret_cast<MmeMidiInPort*>(instance);
    if (!self->callback_) return;
    switch (msg) {
    case MIM_DATA:
    case MIM_MOREDATA:
        self->OnShortMessage(DWORD(param1), DWORD(param2), msg);
        break;
    case MIM_LONGDATA:
    case MIM_LONGERROR: {
        // The device handed the buffer back (filled, or by a reset): it is the client's again.
        auto* h = reinterpret_cast<MIDIHDR*>(param1);
        EnterCriticalSection(&self->lock_);
        // Cleared before the client is called, so it can hand the buffer back with AddBuffer from
        // the callback.
        if (h->dwUser < self->buffers_.size()) self->buffers_[h->dwUser].withDriver = false;
        self->callback_(self, msg, self->context_, 0, DWORD(param2), ULONG(h->dwUser), h->lpData, h->dwBytesRecorded);
        LeaveCriticalSection(&self->lock_);
        break;
    }
    case MIM_ERROR:
        // Invalid short messages go to the client only; they are neither recorded nor passed to
        // thru ports.
        self->callback_(self, msg, self->context_, DWORD(param1), DWORD(param2), 0, nullptr, 0);
        break;
    case MIM_OPEN:
    case MIM_CLOSE:
        self->callback_(self, msg, self->context_, 0, 0, 0, nullptr, 0);
        break;
    default:
        break;
    }
}

}  // namespace

// The returned port carries one reference, which belongs to the caller.
IKWMIDIInPort* MmeMidiInPort_Create(LONG device) {
    auto* port = new (std::nothrow) MmeMidiInPort(device);
    if (!port) return nullptr;
    port->AddRef();
    if (!port->ReadCaps()) {
        port->Release();
        return nullptr;
    }
    return port;
}
