// MIDI input handles. A back end hands complete messages to the handle on its own thread; the
// handle stamps them (ms since midiInStart) and queues them, and a delivery thread per open
// handle reports them to the owner in arrival order (MIM_DATA, or MIM_LONGDATA with the next
// queued system-exclusive buffer), so no owner code ever runs on a back end's thread or with
// a lock of the layer held.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/src/mm_midi_internal.h"

namespace kwplat::midi {
namespace {

class InHandle final : public Object, public Receiver {
public:
    InHandle(InPort* port, const Notifier& notifier) : Object(Kind::In), port_(port), notifier_(notifier) {}
    ~InHandle() override { StopThread(); }

    Notifier& notifier() { return notifier_; }
    InPort* port() { return port_; }

    // The thread holds the handle, so a handle closed from inside a callback stays valid until
    // the thread is done with it.
    void StartThread() {
        thread_ = std::thread([self = std::static_pointer_cast<InHandle>(shared_from_this())] { self->Run(); });
    }

    // Ends the delivery thread after what is queued; from inside a callback the thread is
    // left to end by itself.
    void StopThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        JoinOrDetach(thread_);
    }

    void Receive(const BYTE* data, size_t size) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || size == 0) return;  // input before midiInStart is not kept
        const auto stamp = static_cast<DWORD>((NowNs() - startNs_) / 1000000);
        pending_.push_back(Item{std::vector<BYTE>(data, data + size), stamp, nullptr});
        wake_.notify_all();
    }

    void Start() {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
        startNs_ = NowNs();
    }

    void Stop() {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = false;
    }

    MMRESULT AddBuffer(LPMIDIHDR header) {
        std::lock_guard<std::mutex> guard(lock_);
        if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        buffers_.push_back(header);
        return MMSYSERR_NOERROR;
    }

    // Stops input and hands back every queued buffer, in queue order, on the delivery thread
    // after what was received before: the owner never hears of a buffer on its own thread
    // while the delivery thread may be reporting into the same records.
    void Reset() {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = false;
        for (LPMIDIHDR h : buffers_) {
            h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            pending_.push_back(Item{{}, 0, h});
        }
        buffers_.clear();
        wake_.notify_all();
    }

    bool HasBuffers() {
        std::lock_guard<std::mutex> guard(lock_);
        return !buffers_.empty();
    }

private:
    struct Item {
        std::vector<BYTE> bytes;
        DWORD stamp;
        LPMIDIHDR returned;  // a buffer a reset handed back (no bytes)
    };

    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !pending_.empty(); });
            if (pending_.empty()) return;
            Item item = std::move(pending_.front());
            pending_.pop_front();
            if (item.returned) {
                lock.unlock();
                notifier_.Send(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(item.returned), 0);
                lock.lock();
                continue;
            }
            if (item.bytes[0] != 0xF0) {
                DWORD message = 0;
                for (size_t i = 0; i < std::min<size_t>(item.bytes.size(), 3); ++i) message |= DWORD{item.bytes[i]} << (8 * i);
                lock.unlock();
                notifier_.Send(MIM_DATA, message, item.stamp);
                lock.lock();
                continue;
            }
            // System-exclusive data fills the queued buffers in turn; without a buffer the rest
            // of the block is lost, as with a device whose owner queued too few.
            size_t done = 0;
            while (done < item.bytes.size() && !buffers_.empty()) {
                LPMIDIHDR h = buffers_.front();
                buffers_.pop_front();
                const size_t n = std::min<size_t>(item.bytes.size() - done, h->dwBufferLength);
                memcpy(h->lpData, item.bytes.data() + done, n);
                done += n;
                h->dwBytesRecorded = static_cast<DWORD>(n);
                h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
                lock.unlock();
                notifier_.Send(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(h), item.stamp);
                lock.lock();
            }
        }
    }

    InPort* const port_;
    Notifier notifier_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_.
    bool started_ = false;
    bool quit_ = false;
    std::int64_t startNs_ = 0;
    std::deque<Item> pending_;
    std::deque<LPMIDIHDR> buffers_;
};

// Inputs have no mapper: MIDI_MAPPER is past the end like any unknown id.
InDevice* FindInDevice(UINT deviceId) {
    auto& ins = Devices().ins;
    return deviceId < ins.size() ? &ins[deviceId] : nullptr;
}

std::shared_ptr<InHandle> FindIn(HMIDIIN in) {
    auto object = FindObject(in);
    if (!object || object->kind() != Object::Kind::In) return nullptr;
    return std::static_pointer_cast<InHandle>(object);
}

}  // namespace
}  // namespace kwplat::midi

using namespace kwplat::midi;

extern "C" {

UINT midiInGetNumDevs() {
    return static_cast<UINT>(Devices().ins.size());
}

MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT size) {
    if (!caps) return MMSYSERR_INVALPARAM;
    const UINT id = DeviceIdFrom(deviceId);
    const InDevice* device = FindInDevice(id);
    if (!device) return MMSYSERR_BADDEVICEID;
    MIDIINCAPSA full{};
    full.wMid = 0xFF;
    full.wPid = 0xFF;
    full.vDriverVersion = 0x0100;
    device->name.copy(full.szPname, MAXPNAMELEN - 1);
    memcpy(caps, &full, std::min<size_t>(size, sizeof full));  // a short record gets what fits
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(LPHMIDIIN in, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!in) return MMSYSERR_INVALPARAM;
    *in = nullptr;
    InDevice* device = FindInDevice(deviceId);
    if (!device) return MMSYSERR_BADDEVICEID;
    Notifier notifier;
    MMRESULT result = MakeNotifier(flags, callback, instance, true, &notifier);
    if (result != MMSYSERR_NOERROR) return result;
    auto handle = std::make_shared<InHandle>(device->port.get(), notifier);
    result = device->port->Open(handle.get());
    if (result != MMSYSERR_NOERROR) return result;
    handle->notifier().handle = AddObject(handle);
    *in = static_cast<HMIDIIN>(handle->notifier().handle);
    handle->notifier().Send(MIM_OPEN, 0, 0);
    handle->StartThread();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN in) {
    auto handle = FindIn(in);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (handle->HasBuffers()) return MIDIERR_STILLPLAYING;
    RemoveObject(in);
    handle->port()->Close();  // after this the back end no longer calls the handle
    handle->StopThread();
    handle->notifier().Send(MIM_CLOSE, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN in, LPMIDIHDR header, UINT size) {
    if (!FindIn(in)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT midiInUnprepareHeader(HMIDIIN in, LPMIDIHDR header, UINT size) {
    if (!FindIn(in)) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(header, size);
}

MMRESULT midiInAddBuffer(HMIDIIN in, LPMIDIHDR header, UINT size) {
    auto handle = FindIn(in);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData || header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    return handle->AddBuffer(header);
}

MMRESULT midiInStart(HMIDIIN in) {
    auto handle = FindIn(in);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Start();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN in) {
    auto handle = FindIn(in);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN in) {
    auto handle = FindIn(in);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Reset();
    return MMSYSERR_NOERROR;
}
}
