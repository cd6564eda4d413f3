// waveOut* and waveIn*: open streams over the back ends' devices, their buffer queues,
// positions and notifications. The device's clock thread calls Render or Capture, which move
// data between the queue and the device under the stream's lock and note the buffers that
// completed; Deliver then reports them (flags first, then event or callback) with no lock
// held, one deliverer at a time per stream so that the order stays the order of completion.
// Load: a few streams per process; Render and Capture run once per device period.
#include "platform/src/mm_wave_devices.h"
#include "platform/sync.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace mmwave {

namespace {

// The clear mask is applied before the set mask, so a bit in both ends up set, and bits in neither
// keep their value. The release store pairs with the acquire load in Flags: a thread that polls
// the header and sees WHDR_DONE also sees the samples and dwBytesRecorded written before it.
void SetFlags(WAVEHDR* h, DWORD set, DWORD clear) {
    DWORD f = __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE);
    __atomic_store_n(&h->dwFlags, (f & ~clear) | set, __ATOMIC_RELEASE);
}

DWORD Flags(const WAVEHDR* h) { return __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE); }

class WaveStream final : public StreamClient {
public:
    WaveStream(bool input, const FormatInfo& format, DWORD callbackKind, DWORD_PTR callback, DWORD_PTR instance)
        : input_(input), format_(format), callbackKind_(callbackKind), callback_(callback), instance_(instance) {}

    bool input() const { return input_; }
    const FormatInfo& format() const { return format_; }
    // Filled by the back end's Open before the stream enters the table, and reset by Close or by a
    // failed Start, outside m_.
    std::unique_ptr<DeviceStream> device;

    // Fills one device period from the front of the queue, across buffer borders. With 4-byte
    // frames, 480 frames want 1920 bytes: a 1000-byte head buffer is used up and completed, the
    // next one gives 920 bytes, and headOffset_ stays at 920 for the next call.
    void Render(BYTE* data, DWORD frames) override {
        size_t want = size_t(frames) * format_.blockAlign, done = 0;
        {
            // Held during the copy, so ReturnAll cannot hand a buffer back to its owner while its
            // samples are still being read.
            std::lock_guard lk(m_);
            if (!paused_ && !closed_) {
                while (done < want && !queue_.empty()) {
                    WAVEHDR* h = queue_.front();
                    // A length the owner shrank while the buffer was queued ends it, never
                    // makes the copy run past it.
                    size_t length = h->dwBufferLength, left = length > headOffset_ ? length - headOffset_ : 0;
                    size_t n = std::min(left, want - done);
                    std::memcpy(data + done, h->lpData + headOffset_, n);
                    done += n;
                    headOffset_ += n;
                    // Also true at once for a zero-length buffer, which completes without using up
                    // device space, so the loop still moves on.
                    if (headOffset_ >= length) {
                        queue_.pop_front();
                        headOffset_ = 0;
                        CompleteLocked(h, WOM_DONE);
                    }
                }
                // Counts bytes taken from buffers, not the silence that fills the rest, so the
                // position stands still during a pause or an underrun.
                position_ += done;
            }
        }
        // Whatever the queue could not fill becomes silence, the whole period when paused or
        // closed. Unsigned 8-bit samples have their midpoint at 0x80; the other kinds are silent
        // at 0.
        std::memset(data + done, format_.kind == SampleKind::U8 ? 0x80 : 0, want - done);
    }

    bool Recording() override {
        std::lock_guard lk(m_);
        return recording_ && !closed_;
    }

    // Appends one device period to the queued buffers. The fill offset lives in the header's
    // dwBytesRecorded, not in headOffset_: a 1000-byte buffer that holds 600 takes 400 more and
    // completes, and the rest of the period goes to the next buffer.
    void Capture(const BYTE* data, DWORD frames) override {
        size_t bytes = size_t(frames) * format_.blockAlign, done = 0;
        std::lock_guard lk(m_);
        if (!recording_ || closed_) return;
        // Advances by the full period even when the queue is empty; bytes that find no buffer are
        // dropped but still count as recorded time.
        position_ += bytes;
        while (done < bytes && !queue_.empty()) {
            WAVEHDR* h = queue_.front();
            size_t length = h->dwBufferLength, recorded = h->dwBytesRecorded;
            size_t n = std::min(length > recorded ? length - recorded : 0, bytes - done);
            std::memcpy(h->lpData + recorded, data + done, n);
            h->dwBytesRecorded = DWORD(recorded + n);
            done += n;
            if (recorded + n >= length) {
                queue_.pop_front();
                CompleteLocked(h, WIM_DATA);
            }
        }
    }

    // Needs no lock: the value stands alone, and PositionBytes loads it with a matching atomic
    // read.
    void SetDeviceDelay(uint64_t frames) override { __atomic_store_n(&delayFrames_, frames, __ATOMIC_RELAXED); }

    uint64_t QueuedFrames() override {
        std::lock_guard lk(m_);
        size_t bytes = 0;
        for (const WAVEHDR* h : queue_) bytes += h->dwBufferLength;
        // The sum holds full lengths, so the played part of the head comes off. Two 4000-byte
        // buffers with headOffset_ 1000 and 4-byte frames give 7000 / 4 = 1750 frames. The min
        // keeps the unsigned result from wrapping if the owner shrank a length.
        bytes -= std::min(bytes, headOffset_);
        return format_.blockAlign ? bytes / format_.blockAlign : 0;
    }

    bool Idle() override {
        std::lock_guard lk(m_);
        return closed_ || (input_ ? !recording_ : paused_ || queue_.empty());
    }

    // Reads and clears the mark that an output reset leaves, so one reset is reported once, and
    // several resets before the next call merge into one.
    bool TakeDiscard() override {
        std::lock_guard lk(m_);
        return std::exchange(discard_, false);
    }

    void Deliver() override {
        // The lock is dropped around Notify because a callback may call back into this stream, for
        // example to queue the buffer again, and m_ is not recursive. A Deliver nested in a
        // callback returns at once and the outer loop sends its messages, so returning from
        // ReturnAll does not prove that its notifications have run.
        std::unique_lock lk(m_);
        if (delivering_) return;  // the deliverer that runs picks these up too
        delivering_ = true;
        while (!pending_.empty()) {
            auto [msg, header] = pending_.front();
            pending_.pop_front();
            lk.unlock();
            Notify(msg, header);
            lk.lock();
        }
        // Cleared under the same lock hold that found pending_ empty; otherwise a message added in
        // between could be left with nobody to deliver it.
        delivering_ = false;
    }

    void Lost() override {
        {
            std::lock_guard lk(m_);
            // Set before the buffers go back, so that a callback which tries to queue its buffer
            // again gets MMSYSERR_NODRIVER. The lock is released first because ReturnAll takes it
            // itself.
            lost_ = true;
        }
        ReturnAll(false);
    }

    bool IsLost() {
        std::lock_guard lk(m_);
        return lost_;
    }

    MMRESULT Enqueue(WAVEHDR* h) {
        std::lock_guard lk(m_);  // also keeps two threads from queuing one buffer twice
        DWORD f = Flags(h);
        if (!(f & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (lost_) return MMSYSERR_NODRIVER;
        // Capture appends at this count, so a reused buffer must start again from 0.
        if (input_) h->dwBytesRecorded = 0;
        SetFlags(h, WHDR_INQUEUE, WHDR_DONE);
        queue_.push_back(h);
        return MMSYSERR_NOERROR;
    }

    void SetPaused(bool paused) {
        std::lock_guard lk(m_);
        paused_ = paused;
    }

    void SetRecording(bool recording) {
        // Capture holds m_ for its whole run, so once this returns with recording off, no Capture
        // is still writing to a buffer.
        std::lock_guard lk(m_);
        recording_ = recording;
    }

    // Returns every queued buffer (a partial input buffer with what it holds); a reset also
    // sets the position to 0.
    void ReturnAll(bool resetPosition) {
        {
            std::lock_guard lk(m_);
            while (!queue_.empty()) {
                WAVEHDR* h = queue_.front();
                queue_.pop_front();
                CompleteLocked(h, input_ ? WIM_DATA : WOM_DONE);
            }
            // The offset belonged to the buffer just returned; if kept, the next buffer queued
            // would start playing from its middle.
            headOffset_ = 0;
            if (resetPosition) {
                // Both go to 0 together, since PositionBytes reports the larger of the two and
                // would otherwise stay at the old position.
                position_ = lastReported_ = 0;
                discard_ = !input_;
            }
        }
        Deliver();
    }

    // Marks the stream closed unless buffers are still queued.
    MMRESULT BeginClose() {
        // The queue check and closed_ share one lock hold, so Enqueue cannot slip a buffer in
        // between. Calling this again on a closed stream succeeds.
        std::lock_guard lk(m_);
        if (!queue_.empty()) return WAVERR_STILLPLAYING;
        closed_ = true;
        return MMSYSERR_NOERROR;
    }

    // Goes through pending_ instead of calling Notify directly, so an open or close message keeps
    // its place behind completions already noted.
    void Post(UINT msg) {
        {
            std::lock_guard lk(m_);
            pending_.emplace_back(msg, nullptr);
        }
        Deliver();
    }

    // Subtracts what the device still holds from the bytes handed over. With position_ 48000, a
    // delay of 480 frames and 4-byte frames it reports 48000 - 1920 = 46080; if the delay then
    // grows to 960 frames, the result stays 46080 instead of falling to 44160.
    uint64_t PositionBytes() {
        std::lock_guard lk(m_);
        uint64_t delay = __atomic_load_n(&delayFrames_, __ATOMIC_RELAXED) * format_.blockAlign;
        uint64_t pos = position_ > delay ? position_ - delay : 0;
        // The device's delay shrinks and grows with its fill; what was reported stays.
        lastReported_ = std::max(lastReported_, pos);
        return lastReported_;
    }

private:
    // The caller holds m_ and has already taken h off the queue. One store swaps WHDR_INQUEUE for
    // WHDR_DONE, so a polling owner sees no state between. From then on the owner may reuse the
    // header, so the pending entry is passed on as a pointer value and not read through.
    void CompleteLocked(WAVEHDR* h, UINT msg) {
        SetFlags(h, WHDR_DONE, WHDR_INQUEUE);
        pending_.emplace_back(msg, h);
    }

    void Notify(UINT msg, WAVEHDR* h) {
        switch (callbackKind_) {
        // An event carries neither message nor header, and signals may merge before the waiter
        // wakes, so the waiter has to look at the WHDR_DONE flags to learn which buffers finished.
        case CALLBACK_EVENT: SetEvent(reinterpret_cast<HANDLE>(callback_)); break;
        case CALLBACK_FUNCTION:
            // The stream's address is the same value that Open stored as the caller's handle.
            reinterpret_cast<DRVCALLBACK>(callback_)(this, msg, instance_, reinterpret_cast<DWORD_PTR>(h), 0);
            break;
        default: break;
        }
    }

    // These four are fixed at construction and read without the lock. The mutable fields below are
    // guarded by m_, except delayFrames_, which is atomic.
    const bool input_;
    const FormatInfo format_;
    const DWORD callbackKind_;
    const DWORD_PTR callback_, instance_;
    std::mutex m_;
    // Headers belong to the application; the queue just points at them while WHDR_INQUEUE is set.
    std::deque<WAVEHDR*> queue_;
    // Bytes of the front output buffer already played; it stays 0 on input streams.
    size_t headOffset_ = 0;
    bool paused_ = false, recording_ = false, closed_ = false, delivering_ = false, discard_ = false, lost_ = false;
    uint64_t position_ = 0, lastReported_ = 0, delayFrames_ = 0;
    std::deque<std::pair<UINT, WAVEHDR*>> pending_;
};

// Open streams by handle value, so that a stale or foreign handle is refused.
std::mutex& TableLock() {
    // Allocated once and not deleted, as is the table, so static destruction at exit cannot remove
    // them under a thread that still makes calls.
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<const void*, std::shared_ptr<WaveStream>>& Table() {
    static auto* t = new std::unordered_map<const void*, std::shared_ptr<WaveStream>>;
    return *t;
}

// Compares the handle as a plain address and does not dereference it. The returned shared_ptr
// keeps the stream alive for the caller even if another thread closes it meanwhile. A handle of
// the other direction is treated like an unknown one.
std::shared_ptr<WaveStream> Find(const void* handle, bool input) {
    std::lock_guard lk(TableLock());
    auto it = Table().find(handle);
    if (it == Table().end() || it->second->input() != input) return nullptr;
    return it->second;
}

MMRESULT Open(bool input, void** out, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
              DWORD flags) {
    if (!format) return MMSYSERR_INVALPARAM;
    DWORD kind = flags & CALLBACK_TYPEMASK;
    bool query = flags & WAVE_FORMAT_QUERY;
    if (kind != CALLBACK_NULL && kind != CALLBACK_EVENT && kind != CALLBACK_FUNCTION) return MMSYSERR_NOTSUPPORTED;
    if (kind != CALLBACK_NULL && !callback && !query) return MMSYSERR_INVALPARAM;
    DeviceDesc device;
    if (MMRESULT r = FindDevice(deviceId, input, device)) return r;
    FormatInfo info;
    if (!ParseFormat(format, info)) return WAVERR_BADFORMAT;
    // A query ends here, before a stream exists, and so needs neither a handle pointer nor a
    // callback.
    if (query) return device.backend->Query(device, input, info);
    if (!out) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    auto stream = std::make_shared<WaveStream>(input, info, kind, callback, instance);
    if (MMRESULT r = device.backend->Open(device, input, info, stream, stream->device)) return r;
    {
        std::lock_guard lk(TableLock());
        // The handle is in the table and in *out before the device starts, so the application can
        // use it from within the open callback.
        Table()[stream.get()] = stream;
    }
    NoteOpened(1);
    *out = stream.get();
    // A failed start undoes the steps above, including the open count, and posts neither an open
    // nor a close message.
    if (MMRESULT r = stream->device->Start()) {
        {
            std::lock_guard lk(TableLock());
            Table().erase(stream.get());
        }
        stream->BeginClose();
        stream->device.reset();
        NoteOpened(-1);
        *out = nullptr;
        return r;
    }
    stream->Post(input ? WIM_OPEN : WOM_OPEN);  // nothing is queued yet, so nothing precedes it
    return MMSYSERR_NOERROR;
}

MMRESULT Close(const void* handle, bool input) {
    auto s = Find(handle, input);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = s->BeginClose()) return r;
    {
        std::lock_guard lk(TableLock());
        // Two closers can both pass BeginClose; the erase count picks the one that releases the
        // device and posts the close message.
        if (!Table().erase(handle)) return MMSYSERR_INVALHANDLE;  // another thread closed it
    }
    s->device.reset();  // stops the clock thread; its last deliveries are done after this
    NoteOpened(-1);
    s->Post(input ? WIM_CLOSE : WOM_CLOSE);
    return MMSYSERR_NOERROR;
}

MMRESULT CheckHeader(LPWAVEHDR header, UINT size) {
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(const void* handle, bool input, LPWAVEHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    if (!Find(handle, input)) return MMSYSERR_INVALHANDLE;
    // A null data pointer is accepted for a zero-length buffer, since nothing is copied for it.
    if (!header->lpData && header->dwBufferLength) return MMSYSERR_INVALPARAM;
    if (Flags(header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // The mark is not tied to the handle: Enqueue tests just the flag. Preparing twice changes
    // nothing.
    SetFlags(header, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(const void* handle, bool input, LPWAVEHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    if (!Find(handle, input)) return MMSYSERR_INVALHANDLE;
    if (Flags(header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    SetFlags(header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT Queue(const void* handle, bool input, LPWAVEHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    auto s = Find(handle, input);
    if (!s) return MMSYSERR_INVALHANDLE;
    // If the stream is closed after Find, Enqueue sees closed_ and still returns
    // MMSYSERR_INVALHANDLE.
    return s->Enqueue(header);
}

MMRESULT Position(const void* handle, bool input, LPMMTIME time, UINT size) {
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    auto s = Find(handle, input);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (s->IsLost()) return MMSYSERR_NODRIVER;
    uint64_t bytes = s->PositionBytes();
    const FormatInfo& f = s->format();
    switch (time->wType) {
    case TIME_SAMPLES: time->u.sample = DWORD(bytes / f.blockAlign); break;
    // Computed in 64 bits and cut to 32 at the end: 192000 bytes at 4 bytes per frame are 48000
    // frames, at 48000 Hz 1000 ms.
    case TIME_MS: time->u.ms = DWORD(bytes / f.blockAlign * 1000 / f.rate); break;
    default:
        // Other units are answered in bytes, and wType is rewritten so the caller can tell. The
        // 32-bit count wraps at 4 GiB, about 6.2 hours at 192000 bytes per second; Position64
        // returns the full count.
        time->wType = TIME_BYTES;
        time->u.cb = DWORD(bytes);
        break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Position64(const void* handle, bool input, ULONGLONG* bytes) {
    if (!bytes) return MMSYSERR_INVALPARAM;
    auto s = Find(handle, input);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (s->IsLost()) return MMSYSERR_NODRIVER;
    *bytes = s->PositionBytes();
    return MMSYSERR_NOERROR;
}

template <typename Fn>
MMRESULT WithStream(const void* handle, bool input, Fn fn) {
    auto s = Find(handle, input);
    if (!s) return MMSYSERR_INVALHANDLE;
    // The local shared_ptr keeps the stream alive until fn returns, including callbacks that fn
    // triggers.
    fn(*s);
    return MMSYSERR_NOERROR;
}

template <typename Caps>
MMRESULT DevCaps(UINT_PTR id, bool input, Caps* caps, UINT size) {
    if (!caps || size == 0) return MMSYSERR_INVALPARAM;
    DeviceDesc d;
    if (MMRESULT r = FindDevice(id, input, d)) return r;
    // Filled in the output layout, which has the extra dwSupport field, then copied field by field
    // to the type asked for.
    WAVEOUTCAPSA full{};
    full.wMid = MM_UNMAPPED;
    full.wPid = d.productId;
    full.vDriverVersion = 0x0100;
    // WAVE_MAPPER is a 32-bit value, so with 64-bit ids a caller's sign-extended -1 differs from
    // it and needs its own test.
    bool mapper = id == WAVE_MAPPER || id == UINT_PTR(-1);
    std::string name = mapper ? std::string("Wave Mapper") : d.name;
    // Copies at most MAXPNAMELEN - 1 characters; the zeroed struct supplies the terminator for a
    // longer name.
    std::memcpy(full.szPname, name.c_str(), std::min<size_t>(name.size(), MAXPNAMELEN - 1));
    full.dwFormats = d.formats;
    full.wChannels = d.channels;
    full.dwSupport = d.support;
    Caps c{};
    c.wMid = full.wMid;
    c.wPid = full.wPid;
    c.vDriverVersion = full.vDriverVersion;
    std::memcpy(c.szPname, full.szPname, sizeof c.szPname);
    c.dwFormats = full.dwFormats;
    c.wChannels = full.wChannels;
    if constexpr (std::is_same_v<Caps, WAVEOUTCAPSA>) c.dwSupport = full.dwSupport;
    // A caller with a smaller structure gets just the leading bytes that fit.
    std::memcpy(caps, &c, std::min<size_t>(size, sizeof c));
    return MMSYSERR_NOERROR;
}

}  // namespace

}  // namespace mmwave

using namespace mmwave;

extern "C" {

UINT waveOutGetNumDevs() { return DeviceCount(false); }
UINT waveInGetNumDevs() { return DeviceCount(true); }

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
    return DevCaps(deviceId, false, caps, size);
}
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
    return DevCaps(deviceId, true, caps, size);
}

MMRESULT waveOutOpen(LPHWAVEOUT out, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
    return Open(false, reinterpret_cast<void**>(out), deviceId, format, callback, instance, flags);
}
MMRESULT waveInOpen(LPHWAVEIN in, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
    return Open(true, reinterpret_cast<void**>(in), deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT wave) { return Close(wave, false); }
MMRESULT waveInClose(HWAVEIN wave) { return Close(wave, true); }

MMRESULT waveOutPrepareHeader(HWAVEOUT wave, LPWAVEHDR header, UINT size) { return Prepare(wave, false, header, size); }
MMRESULT waveInPrepareHeader(HWAVEIN wave, LPWAVEHDR header, UINT size) { return Prepare(wave, true, header, size); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT wave, LPWAVEHDR header, UINT size) {
    return Unprepare(wave, false, header, size);
}
MMRESULT waveInUnprepareHeader(HWAVEIN wave, LPWAVEHDR header, UINT size) { return Unprepare(wave, true, header, size); }

MMRESULT waveOutWrite(HWAVEOUT wave, LPWAVEHDR header, UINT size) { return Queue(wave, false, header, size); }
MMRESULT waveInAddBuffer(HWAVEIN wave, LPWAVEHDR header, UINT size) { return Queue(wave, true, header, size); }

MMRESULT waveOutPause(HWAVEOUT wave) {
    return WithStream(wave, false, [](WaveStream& s) { s.SetPaused(true); });
}
MMRESULT waveOutRestart(HWAVEOUT wave) {
    return WithStream(wave, false, [](WaveStream& s) { s.SetPaused(false); });
}
MMRESULT waveOutReset(HWAVEOUT wave) {
    return WithStream(wave, false, [](WaveStream& s) { s.ReturnAll(true); });
}

MMRESULT waveInStart(HWAVEIN wave) {
    // Filling begins with the next Capture; audio from before this call is not kept.
    return WithStream(wave, true, [](WaveStream& s) { s.SetRecording(true); });
}
MMRESULT waveInStop(HWAVEIN wave) {
    return WithStream(wave, true, [](WaveStream& s) {
        // Recording stops first, so a buffer that a WIM_DATA callback queues again is not filled.
        // It stays queued, and waveInClose then returns WAVERR_STILLPLAYING until it is given
        // back.
        s.SetRecording(false);
        s.ReturnAll(false);
    });
}
MMRESULT waveInReset(HWAVEIN wave) {
    return WithStream(wave, true, [](WaveStream& s) {
        s.SetRecording(false);
        s.ReturnAll(true);
    });
}

MMRESULT waveOutGetPosition(HWAVEOUT wave, LPMMTIME time, UINT size) { return Position(wave, false, time, size); }
MMRESULT waveInGetPosition(HWAVEIN wave, LPMMTIME time, UINT size) { return Position(wave, true, time, size); }
MMRESULT waveOutGetPosition64(HWAVEOUT wave, ULONGLONG* bytes) { return Position64(wave, false, bytes); }
MMRESULT waveInGetPosition64(HWAVEIN wave, ULONGLONG* bytes) { return Position64(wave, true, bytes); }

}  // extern "C"
