// MIDI streams: queued headers of delta-timed events played by one player thread per stream on
// the monotonic clock. The stream's time runs while it is playing and has data; ticks follow
// from it through tempo segments, so each event is due at an absolute time computed from the
// segment start (no drift from sleeping), and a tempo change starts a new segment at its tick.
// Owner callbacks (MOM_DONE, MOM_POSITIONCB) run on the player thread without the stream lock.
// A port that schedules (the sequencer's queue) is handed each event its lead ahead with its
// time, so that a late wake of the player, on a loaded machine, does not make the event late;
// the player runs at the priority of the audio device threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/src/mm_midi_internal.h"
#include "platform/sync.h"

namespace kwplat::midi {
namespace {

constexpr DWORD kDefaultTimeDiv = 96;
constexpr DWORD kDefaultTempo = 500000;
constexpr size_t kEventHeader = 12;

using Int128 = __int128;

DWORD ReadDword(const BYTE* p) {
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

class StreamHandle final : public OutHandle {
public:
    StreamHandle(OutPort* port, const Notifier& notifier) : OutHandle(Kind::Stream, port, notifier) {}
    ~StreamHandle() override { StopThread(); }

    void StartThread() {
        thread_ = std::thread([self = std::static_pointer_cast<StreamHandle>(shared_from_this())] { self->Run(); });
    }

    void StopThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        JoinOrDetach(thread_);
    }

    MMRESULT Property(LPBYTE data, DWORD property) {
        const DWORD mode = property & (MIDIPROP_GET | MIDIPROP_SET);
        const DWORD which = property & ~(MIDIPROP_GET | MIDIPROP_SET);
        if (!data || (mode != MIDIPROP_GET && mode != MIDIPROP_SET)) return MMSYSERR_INVALPARAM;
        if (which != MIDIPROP_TIMEDIV && which != MIDIPROP_TEMPO) return MMSYSERR_INVALPARAM;
        DWORD size = 0, value = 0;
        memcpy(&size, data, sizeof size);
        if (size < 2 * sizeof(DWORD)) return MMSYSERR_INVALPARAM;
        DWORD* field = reinterpret_cast<DWORD*>(data + sizeof(DWORD));
        std::lock_guard<std::mutex> guard(lock_);
        DWORD& target = which == MIDIPROP_TIMEDIV ? timeDiv_ : tempo_;
        if (mode == MIDIPROP_GET) {
            memcpy(field, &target, sizeof target);
            return MMSYSERR_NOERROR;
        }
        memcpy(&value, field, sizeof value);
        // Only ticks per quarter note: nothing here plays SMPTE-based divisions.
        if (value == 0 || (which == MIDIPROP_TIMEDIV && value >= 0x8000)) return MMSYSERR_INVALPARAM;
        const std::int64_t tick = TickAt(StreamNs(NowNs()));
        NewSegment(tick);
        target = value;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Out(LPMIDIHDR header) {
        std::lock_guard<std::mutex> guard(lock_);
        if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE | MHDR_ISSTRM;
        queue_.push_back(header);
        UpdateClock(NowNs());
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    void SetPlaying(bool playing) {
        std::lock_guard<std::mutex> guard(lock_);
        playing_ = playing;
        UpdateClock(NowNs());
        wake_.notify_all();
    }

    // Returns every queued header, position back to 0, notes off.
    void Stop() {
        std::deque<LPMIDIHDR> returned;
        std::int64_t handedUpTo = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            playing_ = false;
            handedUpTo = handedUpTo_;
            handedUpTo_ = -1;
            returned.swap(queue_);
            for (LPMIDIHDR h : returned) h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            offset_ = 0;
            clockRunning_ = false;
            frozenNs_ = segNs_ = segTick_ = lastTick_ = 0;
            ++generation_;
            wake_.notify_all();
        }
        // Events already handed to a scheduling port still play: the notes go off after them.
        NotesOff(handedUpTo);
        for (LPMIDIHDR h : returned) notifier().Send(MOM_DONE, reinterpret_cast<DWORD_PTR>(h), 0);
    }

    void Position(MMTIME* time) {
        std::lock_guard<std::mutex> guard(lock_);
        const std::int64_t ns = StreamNs(NowNs());
        if (time->wType == TIME_TICKS) {
            time->u.ticks = static_cast<DWORD>(TickAt(ns));
            return;
        }
        const std::int64_t ms = ns / 1000000;
        if (time->wType == TIME_SMPTE) {
            time->u.smpte.hour = static_cast<BYTE>(ms / 3600000 % 24);
            time->u.smpte.min = static_cast<BYTE>(ms / 60000 % 60);
            time->u.smpte.sec = static_cast<BYTE>(ms / 1000 % 60);
            time->u.smpte.frame = static_cast<BYTE>(ms % 1000 * 30 / 1000);
            time->u.smpte.fps = 30;
            time->u.smpte.dummy = 0;
            return;
        }
        time->wType = TIME_MS;
        time->u.ms = static_cast<DWORD>(ms);
    }

private:
    // Stream time: nanoseconds played, not counting pauses and waits for data.
    std::int64_t StreamNs(std::int64_t now) const { return clockRunning_ ? resumeNs_ + (now - resumeWall_) : frozenNs_; }

    std::int64_t TickAt(std::int64_t streamNs) const {
        if (streamNs <= segNs_) return segTick_;
        return segTick_ + static_cast<std::int64_t>(Int128{streamNs - segNs_} * timeDiv_ / (Int128{tempo_} * 1000));
    }

    // The stream time a tick starts at, rounded up so that nothing plays before its time.
    std::int64_t StreamNsAtTick(std::int64_t tick) const {
        const Int128 num = Int128{tick - segTick_} * tempo_ * 1000;
        Int128 q = num / timeDiv_;
        if (num > 0 && num % timeDiv_ != 0) ++q;
        return segNs_ + static_cast<std::int64_t>(q);
    }

    void NewSegment(std::int64_t tick) {
        segNs_ = StreamNsAtTick(tick);
        segTick_ = tick;
    }

    // The stream's time runs while it plays and has data.
    void UpdateClock(std::int64_t now) {
        const bool run = playing_ && !queue_.empty();
        if (run == clockRunning_) return;
        if (run) {
            resumeWall_ = now;
            resumeNs_ = frozenNs_;
        } else {
            frozenNs_ = StreamNs(now);
        }
        clockRunning_ = run;
    }

    // With the lock held on entry and exit; released around the owner callback.
    void ReturnFront(std::unique_lock<std::mutex>& lock) {
        LPMIDIHDR h = queue_.front();
        queue_.pop_front();
        offset_ = 0;
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        UpdateClock(NowNs());
        lock.unlock();
        notifier().Send(MOM_DONE, reinterpret_cast<DWORD_PTR>(h), 0);
        lock.lock();
    }

    void Run() {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        const std::int64_t lead = port()->LeadNs();
        std::unique_lock<std::mutex> lock(lock_);
        while (!quit_) {
            if (!playing_ || queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            LPMIDIHDR h = queue_.front();
            const BYTE* data = reinterpret_cast<const BYTE*>(h->lpData);
            const size_t used = std::min(h->dwBytesRecorded, h->dwBufferLength);
            // A header ends at its last whole event; a truncated one ends there too.
            if (used < kEventHeader || offset_ > used - kEventHeader) {
                ReturnFront(lock);
                continue;
            }
            const DWORD delta = ReadDword(data + offset_);
            const DWORD event = ReadDword(data + offset_ + 8);
            size_t size = kEventHeader;
            if (event & MEVT_F_LONG) {
                const size_t padded = (static_cast<size_t>(MEVT_EVENTPARM(event)) + 3) & ~size_t{3};
                if (padded > used - offset_ - kEventHeader) {
                    ReturnFront(lock);
                    continue;
                }
                size += padded;
            }
            const std::int64_t tick = lastTick_ + delta;
            const std::int64_t now = NowNs();
            const std::int64_t due = resumeWall_ + (StreamNsAtTick(tick) - resumeNs_);
            if (now < due - lead) {
                wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due - lead)));
                continue;  // paused, stopped or tempo changed meanwhile: look again
            }
            // Handed with its time to a port that schedules; sent now to one that does not.
            const std::int64_t at = lead > 0 ? due : -1;
            if (lead > 0) handedUpTo_ = std::max(handedUpTo_, due);
            const DWORD eventOffset = offset_;
            const std::uint64_t generation = generation_;
            lastTick_ = tick;
            offset_ += static_cast<DWORD>(size);
            switch (MEVT_EVENTTYPE(event) & ~(MEVT_F_CALLBACK >> 24)) {
                case MEVT_SHORTMSG:
                    lock.unlock();
                    SendShort(MEVT_EVENTPARM(event), at);  // a message without status byte is skipped
                    lock.lock();
                    break;
                case MEVT_TEMPO:
                    if (MEVT_EVENTPARM(event) != 0) {
                        NewSegment(tick);
                        tempo_ = MEVT_EVENTPARM(event);
                    }
                    break;
                case MEVT_LONGMSG: {
                    std::vector<BYTE> bytes(data + eventOffset + kEventHeader,
                                            data + eventOffset + kEventHeader + MEVT_EVENTPARM(event));
                    lock.unlock();
                    SendBytes(bytes.data(), bytes.size(), at);
                    lock.lock();
                    break;
                }
                default:  // MEVT_NOP, comments, versions
                    break;
            }
            if (generation != generation_) continue;  // stopped meanwhile: the header was returned
            if (event & MEVT_F_CALLBACK) {
                h->dwOffset = eventOffset;
                lock.unlock();
                notifier().Send(MOM_POSITIONCB, reinterpret_cast<DWORD_PTR>(h), 0);
                lock.lock();
            }
        }
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_.
    bool quit_ = false;
    bool playing_ = false;
    std::deque<LPMIDIHDR> queue_;
    DWORD offset_ = 0;              // of the next event in the front header
    std::uint64_t generation_ = 0;  // counts stops, so the player notices one while unlocked
    DWORD timeDiv_ = kDefaultTimeDiv;
    DWORD tempo_ = kDefaultTempo;
    std::int64_t lastTick_ = 0;  // tick of the last event played
    std::int64_t handedUpTo_ = -1;  // the latest time an event was handed to a scheduling port for
    // The clock: stream time at the last resume and the wall time of that resume, or the
    // frozen stream time; the tempo segment that began at segTick_ at stream time segNs_.
    bool clockRunning_ = false;
    std::int64_t resumeWall_ = 0, resumeNs_ = 0, frozenNs_ = 0;
    std::int64_t segTick_ = 0, segNs_ = 0;
};

std::shared_ptr<StreamHandle> FindStream(HMIDISTRM stream) {
    auto object = FindObject(stream);
    if (!object || object->kind() != Object::Kind::Stream) return nullptr;
    return std::static_pointer_cast<StreamHandle>(object);
}

}  // namespace

MMRESULT StreamStop(Object* stream) {
    static_cast<StreamHandle*>(stream)->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT StreamClose(HANDLE handle) {
    auto stream = FindStream(static_cast<HMIDISTRM>(handle));
    if (!stream) return MMSYSERR_INVALHANDLE;
    stream->Stop();
    RemoveObject(handle);
    stream->StopThread();
    stream->port()->Close();
    stream->notifier().Send(MOM_CLOSE, 0, 0);
    return MMSYSERR_NOERROR;
}

}  // namespace kwplat::midi

using namespace kwplat::midi;

extern "C" {

MMRESULT midiStreamOpen(LPHMIDISTRM stream, UINT* deviceId, DWORD count, DWORD_PTR callback, DWORD_PTR instance,
                        DWORD flags) {
    if (!stream || !deviceId || count != 1) return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    OutPort* port = nullptr;
    Notifier notifier;
    const MMRESULT result = OpenOutPort(*deviceId, callback, instance, flags, &port, &notifier);
    if (result != MMSYSERR_NOERROR) return result;
    auto handle = std::make_shared<StreamHandle>(port, notifier);
    handle->notifier().handle = AddObject(handle);
    *stream = static_cast<HMIDISTRM>(handle->notifier().handle);
    handle->notifier().Send(MOM_OPEN, 0, 0);
    handle->StartThread();
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamClose(HMIDISTRM stream) {
    return StreamClose(stream);
}

MMRESULT midiStreamProperty(HMIDISTRM stream, LPBYTE data, DWORD property) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    return handle->Property(data, property);
}

MMRESULT midiStreamOut(HMIDISTRM stream, LPMIDIHDR header, UINT size) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData || header->dwBytesRecorded > header->dwBufferLength)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    return handle->Out(header);
}

MMRESULT midiStreamRestart(HMIDISTRM stream) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->SetPlaying(true);
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamPause(HMIDISTRM stream) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->SetPlaying(false);
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamStop(HMIDISTRM stream) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamPosition(HMIDISTRM stream, LPMMTIME time, UINT size) {
    auto handle = FindStream(stream);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    handle->Position(time);
    return MMSYSERR_NOERROR;
}
}
