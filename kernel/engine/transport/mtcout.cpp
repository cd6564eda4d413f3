// The time code output generator over the sync output service.
#include "kernel/engine/transport/mtcout.h"

#include <cstring>

#include "kernel/engine/transport/clocks.h"
#include "kernel/engine/transport/transport.h"

namespace {
// Turns transport positions into MIDI time code by driving one syncout handle. Settings must
// supply a port before the first open; Open allocates the handle and starts the follower thread,
// and Start, Locate and StopGenerating return S_FALSE until then. Positions are in 100-ns units
// and gain offset_ on their way to the service. The follower sleeps on wake_ for waitMs_, which
// Start shortens and StopGenerating makes infinite, and each step compares the service's time code
// with the clock source. lock_ is a critical section, so methods that hold it may call one
// another.
constexpr LONGLONG kOutputDay = 864000000000LL;
constexpr LONGLONG kLargestJump = 600000000;  // 60 s
constexpr HRESULT kNoHandle = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT kCannotOpen = static_cast<HRESULT>(0x80040964u);

class OutputLock {
public:
    explicit OutputLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~OutputLock() { LeaveCriticalSection(cs_); }

private:
    CRITICAL_SECTION* cs_;
};
}  // namespace

KwMtcOutput::KwMtcOutput(IKWTransport* transport) : transport_(transport) {
    InitializeCriticalSection(&lock_);
    timeCode_.format = format_;
}

KwMtcOutput::~KwMtcOutput() {
    // Close joins the follower, so it has to come before the port, the clock and the lock are let
    // go: a step in progress uses the clock and the lock.
    if (generating_) StopGenerating();
    Close();
    if (port_) port_->Release();
    if (clock_) clock_->Release();
    DeleteCriticalSection(&lock_);
}

HRESULT KwMtcOutput::SetSettings(const KwMtcOutSettings* settings) {
    if (!settings) return E_POINTER;
    IKWMIDIOutPort* port = settings->port;
    if (port) {
        port->AddRef();
    } else if (settings->portName[0] && transport_) {
        IKWMIDIDriverManager* manager = nullptr;
        if (SUCCEEDED(transport_->QueryInternalInterface(IID_IKWMIDIDriverManager,
                                                         reinterpret_cast<void**>(&manager))) &&
            manager) {
            // The extra zero byte ends the name even when all 260 characters of portName are
            // filled.
            char name[sizeof settings->portName + 1] = {};
            std::memcpy(name, settings->portName, sizeof settings->portName);
            if (FAILED(manager->FindOutPort(name, &port))) port = nullptr;
            manager->Release();
        }
    }
    OutputLock hold(&lock_);
    if (port_) port_->Release();
    port_ = port;
    format_ = settings->format;
    // Without a port only the format is taken over. The offset and timer values keep their earlier
    // contents, Configured() turns false and a fresh Open returns KWE_NOTSETUP.
    if (!port_) {
        configured_ = 0;
        return S_OK;
    }
    _smpteval offset = settings->offset;
    offset.format = format_;
    offset_ = KWSMPTE_SMPTEToNanos(&offset);
    freeRun_ = settings->freeRun;
    fullFrames_ = settings->fullFrames;
    fullFrameEveryLocate_ = settings->fullFrameEveryLocate;
    timerPeriod_ = settings->timerPeriod;
    timerResolution_ = settings->timerResolution;
    configured_ |= 0x1;
    return S_OK;
}

HRESULT KwMtcOutput::SetOffset(LONGLONG time) {
    OutputLock hold(&lock_);
    // A time at or before zero becomes a plain positive offset: -36000000000 (one hour before)
    // gives offset_ = 36000000000, so position 0 is sent as 01:00:00:00.
    if (time <= 0) {
        offset_ = -time;
        return S_OK;
    }
    // A time code offset ahead of the timeline: the day minus it, on the configured format.
    _smpteval zero{format_, 0, 0, 0, 0, 0};
    _smpteval t{format_, 0, 0, 0, 0, 0};
    KWSMPTE_NanoToSMPTE(time, &t);
    KWSMPTE_SubtractSMPTE(&zero, &t);
    offset_ = KWSMPTE_SMPTEToNanos(&zero);
    return S_OK;
}

HRESULT KwMtcOutput::SetClockSource(IKWClock* clock) {
    OutputLock hold(&lock_);
    // The new clock is referenced before the old one is released, so passing the current clock
    // again cannot drop its last reference. Null leaves no source, and FollowerStep then returns
    // without acting.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

HRESULT KwMtcOutput::SetLoop(BOOL enable, LONGLONG) {
    OutputLock hold(&lock_);
    loopOn_ = enable;
    return S_OK;
}

// Expects lock_ to be held and the service's rate to be set already, because the service checks
// the frame number against its rate. Piece 0 makes the next quarter frame the first of a new group
// of eight.
void KwMtcOutput::SetTimeCodeParams(LONGLONG p) {
    _smpteval t{format_, 0, 0, 0, 0, 0};
    KWSMPTE_NanoToSMPTE(p, &t);
    syncoutSetParam(handle_, SYNCOUT_HOURS, t.hours);
    syncoutSetParam(handle_, SYNCOUT_MINUTES, t.minutes);
    syncoutSetParam(handle_, SYNCOUT_SECONDS, t.seconds);
    syncoutSetParam(handle_, SYNCOUT_FRAMES, t.frames);
    syncoutSetParam(handle_, SYNCOUT_PIECE, 0);
    timeCode_ = t;
}

HRESULT KwMtcOutput::Open(LONGLONG position) {
    const LONGLONG p = position + offset_;
    OutputLock hold(&lock_);
    // Opening again keeps the handle and the device and only moves them to the new position.
    if (open_) {
        SetTimeCodeParams(p);
        syncoutUpdatePosition(handle_, p, kLargestJump);
        if (fullFrames_) syncoutSendFFrameMsg(handle_);
        return S_OK;
    }
    if (!port_) return KWE_NOTSETUP;
    handle_ = syncoutAllocHandle();
    if (!handle_) return kNoHandle;
    const UINT device = UINT(port_->GetDeviceID());
    // Format 5 is 30-frame code paced at 29.97 frames a second.
    syncoutSetParam(handle_, SYNCOUT_RATE, format_ == KWSMPTE_30NONDROP2997 ? KWSMPTE_30 : format_);
    syncoutSetParam(handle_, SYNCOUT_FREERUN, freeRun_);
    syncoutSetParam(handle_, SYNCOUT_RESOLUTION, timerResolution_);
    syncoutSetParam(handle_, SYNCOUT_PERIOD, timerPeriod_);
    syncoutSetParam(handle_, SYNCOUT_HOLD, 0);
    syncoutSetParam(handle_, SYNCOUT_LARGESTSTEP, 0);
    SetTimeCodeParams(p);
    // The limit is in milliseconds, one day past the offset: 86400000 for offset 0, 90000000 for
    // an offset of one hour.
    syncoutSetParam(handle_, SYNCOUT_LIMIT, DWORD((offset_ + kOutputDay) / 10000));
    if (syncoutOpen(handle_, device) != MMSYSERR_NOERROR) {
        syncoutFreeHandle(handle_);
        handle_ = nullptr;
        return kCannotOpen;
    }
    open_ = true;
    syncoutUpdatePosition(handle_, p, kLargestJump);
    if (fullFrames_) syncoutSendFFrameMsg(handle_);
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waitMs_ = 0xFFFFFFFFu;
    // Set before the thread exists, since the follower leaves its loop as soon as it finds this
    // bit clear.
    threadFlags_ |= 0x2;
    thread_ = wake_ ? CreateThread(nullptr, 0, &KwMtcOutput::FollowerThread, this, 0, nullptr) : nullptr;
    if (!thread_) {
        // Without a follower the service still runs free; a looping transport is not followed.
        threadFlags_ &= ~0x2u;
    }
    return S_OK;
}

HRESULT KwMtcOutput::Close() {
    HANDLE thread = nullptr;
    HANDLE wake = nullptr;
    {
        OutputLock hold(&lock_);
        if (!open_) return S_FALSE;
        open_ = false;
        syncoutClose(handle_);
        syncoutFreeHandle(handle_);
        handle_ = nullptr;
        threadFlags_ &= ~0x2u;
        thread = thread_;
        wake = wake_;
        thread_ = wake_ = nullptr;
    }
    // The follower takes the lock in its step: it is joined outside it.
    if (wake) SetEvent(wake);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (wake) CloseHandle(wake);
    return S_OK;
}

HRESULT KwMtcOutput::Start(LONGLONG position) {
    const LONGLONG p = position + offset_;
    OutputLock hold(&lock_);
    if (!open_) return S_FALSE;
    syncoutUpdatePosition(handle_, p, kLargestJump);
    // While stopped, this loads the time code fields, which the timer callback then counts on
    // from; it does not derive them from the position. Locate also sends the full frame when one
    // is wanted at every locate, so the next line sends it only in the other case.
    Locate(position);
    if (fullFrames_ && !fullFrameEveryLocate_) syncoutSendFFrameMsg(handle_);
    syncoutStartSmpte(handle_, p, format_ == KWSMPTE_30NONDROP2997 ? FALSE : TRUE);
    generating_ = true;
    if (Follows() && wake_) {
        // The wait is shortened before the event is set, so the woken follower goes on with the
        // timer resolution as its timeout.
        waitMs_ = timerResolution_;
        SetEvent(wake_);
    }
    return S_OK;
}

HRESULT KwMtcOutput::StopGenerating() {
    OutputLock hold(&lock_);
    if (!open_) return S_FALSE;
    syncoutStopSmpte(handle_);
    generating_ = false;
    if (Follows() && wake_) {
        ResetEvent(wake_);
        waitMs_ = 0xFFFFFFFFu;
    }
    return S_OK;
}

HRESULT KwMtcOutput::Locate(LONGLONG position) {
    const LONGLONG p = position + offset_;
    OutputLock hold(&lock_);
    if (!open_) return S_FALSE;
    // While running, only the position clock moves; the fields stay with the timer callback, which
    // advances them as quarter frames go out.
    if (generating_) {
        syncoutUpdatePosition(handle_, p, kLargestJump);
        return S_OK;
    }
    SetTimeCodeParams(p);
    if (fullFrames_ && fullFrameEveryLocate_) syncoutSendFFrameMsg(handle_);
    return S_OK;
}

HRESULT KwMtcOutput::GetTimeCode(_smpteval* out) {
    if (!out) return E_POINTER;
    OutputLock hold(&lock_);
    *out = _smpteval{format_, 0, 0, 0, 0, 0};
    MMTIME t{};
    // With no handle the service returns 0 and the result stays at zero in the configured format.
    if ((generating_ || open_) && syncoutGetSmpteTime(handle_, &t)) {
        out->hours = t.u.smpte.hour;
        out->minutes = t.u.smpte.min;
        out->seconds = t.u.smpte.sec;
        out->frames = t.u.smpte.frame;
    }
    return S_OK;
}

HRESULT KwMtcOutput::GetTime(LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    _smpteval t{};
    GetTimeCode(&t);
    *out = KWSMPTE_SMPTEToNanos(&t);
    return S_OK;
}

DWORD WINAPI KwMtcOutput::FollowerThread(LPVOID param) {
    auto* self = static_cast<KwMtcOutput*>(param);
    HANDLE wake = self->wake_;
    // This first wait lasts until Start or Close sets the event.
    WaitForSingleObject(wake, self->waitMs_);
    ResetEvent(wake);
    while (self->threadFlags_ & 0x2) {
        WaitForSingleObject(wake, self->waitMs_);
        // The reset comes before the flag test. If it wiped out the signal from Close, the bit is
        // already clear and the test below still ends the loop.
        ResetEvent(wake);
        if (!(self->threadFlags_ & 0x2)) break;
        // The wait falls back to infinite, and FollowerStep shortens it again only if it runs to
        // its end. A step that returns early leaves the thread asleep until the next signal.
        self->waitMs_ = 0xFFFFFFFFu;
        if (self->generating_) self->FollowerStep();
    }
    return 0;
}

void KwMtcOutput::FollowerStep() {
    OutputLock hold(&lock_);
    if (!open_ || !handle_ || !clock_ || !Follows()) return;
    LONGLONG t = 0;
    clock_->GetTime(&t);
    LONGLONG g = 0;
    {
        _smpteval tc{};
        GetTimeCode(&tc);
        g = KWSMPTE_SMPTEToNanos(&tc);
    }
    // Moving the clock back would not be enough: the service sends nothing while its position is
    // below the last one it counted. With offset 0, a loop from 10 s to 8 s gives g near 100000000
    // against t = 80000000, and the restart reloads the fields at 8 s.
    if (loopOn_ && g > t + offset_) {
        // The transport jumped back at the loop end: the service starts again where it is.
        StopGenerating();
        Start(t);
    } else if (!freeRun_) {
        syncoutUpdatePosition(handle_, t + offset_, kLargestJump);
    }
    if (timerResolution_ < waitMs_) waitMs_ = timerResolution_;
}
