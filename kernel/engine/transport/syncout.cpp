// The sync output service over the platform's MIDI output and multimedia timer. A handle is
// driven by one caller thread and by the timer thread while started; the timer callback does
// integer steps and short sends only.
#include "kernel/engine/transport/syncout.h"

#include <mutex>
#include <new>

#include "kernel/foundation/timers.h"
#include "platform/sync.h"

// Counts quarter frames off a millisecond position clock and sends them as MIDI time code.
// syncoutStartSmpte sets the position and the rate fraction and starts the timer; each
// TimerCallback reads PositionClock, works out how many quarter frames have come due since
// lastTick, sends them and advances the time code fields after every eighth. syncoutUpdatePosition
// moves only the clock, while syncoutSetParam loads the fields, so a caller who relocates a
// stopped handle has to set both. StopTimer and CloseOutput undo the start and the open, and both
// do nothing when repeated.
struct SyncOutRecord {
    HMIDIOUT out = nullptr;
    LONGLONG counter = 0;
    // Quarter frames per millisecond as a fraction, set by RateSetUp.
    DWORD numerator = 0, denominator = 1;
    DWORD lastTick = 0;
    // The part of a quarter frame left over from the last callback, in units of 1/denominator.
    DWORD remainder = 0;
    DWORD flags = 0;  // 0x1 free run, 0x2 hold
    DWORD resolution = 0;
    DWORD period = 0;
    UINT timer = 0;
    LONG reentry = 0;
    DWORD rateCode = 0;
    DWORD hours = 0, minutes = 0, seconds = 0, frames = 0;
    DWORD piece = 0;
    DWORD lastReading = 0;
    // The clock's value in milliseconds, whereas lastTick is the value up to which quarter frames
    // have been counted.
    DWORD position = 0;
    DWORD largestStep = 0;
    DWORD limit = 0;
    DWORD priorityRaised = 0;
    MIDIHDR header{};
    // The buffer that header points to while an output is open, so the record must stay in place
    // until CloseOutput.
    BYTE fullFrame[10] = {};
    std::mutex lock;  // the position clock, the counting state and the time code fields
};

namespace {

constexpr DWORD kFreeRun = 0x1, kHold = 0x2;

DWORD LastFrame(DWORD code) { return code == 3 ? 24 : code == 4 ? 23 : 29; }

// The rate sits in bits 1 and 2 of the last piece's nibble, above the top bit of the hours.
BYTE RateBits(DWORD code) { return code == 1 ? 0x6 : code == 2 ? 0x4 : code == 3 ? 0x2 : 0x0; }

// The position clock: moves with the millisecond counter unless held, drops a step that is
// not below the largest step, never passes the limit and never goes back.
DWORD PositionClock(SyncOutRecord* r) {
    const LONG old = LONG(r->position);
    LONG candidate = old;
    if ((r->flags & kFreeRun) || !(r->flags & kHold)) {
        const DWORD now = KwGetMillisecEx(&r->counter);
        const DWORD step = now - r->lastReading;
        // The reading is stored even when the step is then dropped, so that time is lost and not
        // made up later. With a largest step of 60000, a gap of 59999 ms counts and one of 60000
        // does not, unless the handle runs free. A largest step of 0 turns the check off.
        r->lastReading = now;
        if ((r->flags & kFreeRun) || r->largestStep == 0 || step < r->largestStep) candidate = LONG(old + step);
    }
    if (candidate > LONG(r->limit)) candidate = LONG(r->limit);
    if (candidate > old) r->position = DWORD(candidate);
    return r->position;
}

void AdvanceFrames(SyncOutRecord* r, DWORD n) {
    r->frames += n;
    // One carry at most is handled, so n may not exceed the frames in a second. At 30 frames, 28 +
    // 2 = 30 is past 29 and becomes frame 0 of the next second.
    if (r->frames > LastFrame(r->rateCode)) {
        r->frames -= LastFrame(r->rateCode) + 1;
        ++r->seconds;
    }
    if (r->seconds > 59) {
        r->seconds = 0;
        // In drop-frame code 00:00:59 frame 28 plus 2 first becomes frame 0 of minute 1, then
        // frame 2. Minute 60 divides by ten, so a new hour starts at frame 0.
        ++r->minutes;
        // Drop-frame code skips frame numbers 0 and 1 at every minute but the tenth.
        if (r->rateCode == 2 && r->minutes % 10 != 0) r->frames += 2;
    }
    if (r->minutes > 59) {
        r->minutes = 0;
        if (++r->hours > 23) r->hours = 0;
    }
}

DWORD QuarterFrameMessage(const SyncOutRecord* r) {
    DWORD nibble = 0;
    switch (r->piece) {
    case 0: nibble = r->frames & 0xF; break;
    case 1: nibble = (r->frames & 0xF0) >> 4; break;
    // The time goes out in eight nibbles, low before high, from frames to hours.
    case 2: nibble = r->seconds & 0xF; break;
    case 3: nibble = (r->seconds & 0xF0) >> 4; break;
    case 4: nibble = r->minutes & 0xF; break;
    case 5: nibble = (r->minutes & 0xF0) >> 4; break;
    case 6: nibble = r->hours & 0xF; break;
    case 7: nibble = ((r->hours & 0xF0) >> 4) | RateBits(r->rateCode); break;
    default: return 0xF1;
    }
    // The status byte is the low byte and the data byte follows it, with the piece number in its
    // high nibble. Piece 7 at 17 hours and rate code 1 has nibble 1 | 6 = 7, giving 0x77F1.
    return 0xF1 | (((r->piece << 4) | nibble) << 8);
}

void RateSetUp(SyncOutRecord* r, DWORD now, BOOL exact) {
    switch (r->rateCode) {
    // Four quarter frames per frame: 29.97 frames make 119.88 a second, or 2997/25000 per
    // millisecond. Likewise 25 frames give 1/10 and 24 give 12/125.
    case 2: r->numerator = 2997, r->denominator = 25000; break;
    case 3: r->numerator = 1, r->denominator = 10; break;
    case 4: r->numerator = 12, r->denominator = 125; break;
    default:
        // 30 frames a second is 120 quarter frames, or 3/25 per millisecond. The other fraction is
        // that divided by 1.001.
        if (exact)
            r->numerator = 3, r->denominator = 25;
        else
            r->numerator = 3000, r->denominator = 25025;
        break;
    }
    r->lastTick = now;
    r->remainder = 0;
    r->piece = 0;
    r->reentry = 0;
}

void TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* r = reinterpret_cast<SyncOutRecord*>(user);
    if (!r->priorityRaised) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        r->priorityRaised = 1;
    }
    std::lock_guard<std::mutex> hold(r->lock);
    if (++r->reentry == 1) {
        const DWORD now = PositionClock(r);
        // A position moved back sends nothing and leaves lastTick alone, so counting resumes once
        // the clock has passed the old value.
        if (now >= r->lastTick) {
            const unsigned long long units =
                static_cast<unsigned long long>(now - r->lastTick) * r->numerator + r->remainder;
            // Carrying the remainder keeps the pace exact over uneven callbacks. At 1/10, three
            // callbacks 4 ms apart give 4, 8 and 12 units: the third sends one quarter frame and
            // keeps 2.
            unsigned long long n = units / r->denominator;
            r->remainder = DWORD(units % r->denominator);
            r->lastTick = now;
            for (; n > 0; --n) {
                if (r->out) midiOutShortMsg(r->out, QuarterFrameMessage(r));
                // Eight quarter frames span two frames. The fields change only after the last
                // piece, so all eight describe one time.
                if (++r->piece == 8) {
                    AdvanceFrames(r, 2);
                    r->piece = 0;
                }
            }
        }
    }
    --r->reentry;
}

void StopTimer(SyncOutRecord* r) {
    // Not under the lock: the cancel waits for a running callback, which takes it.
    if (!r->timer) return;
    timeKillEvent(r->timer);
    // Has to match the timeBeginPeriod of the start, so the resolution must not be changed while
    // the timer runs.
    timeEndPeriod(r->resolution);
    r->timer = 0;
    r->priorityRaised = 0;
}

void CloseOutput(SyncOutRecord* r) {
    if (!r->out) return;
    midiOutUnprepareHeader(r->out, &r->header, sizeof(MIDIHDR));
    midiOutReset(r->out);
    midiOutClose(r->out);
    r->out = nullptr;
}

}  // namespace

HSYNCOUT syncoutAllocHandle() { return new (std::nothrow) SyncOutRecord(); }

void syncoutFreeHandle(HSYNCOUT handle) {
    if (!handle) return;
    // A timer left running would call into the freed record, an output left open would keep a
    // header that points into it.
    StopTimer(handle);
    CloseOutput(handle);
    delete handle;
}

MMRESULT syncoutOpen(HSYNCOUT handle, UINT deviceId) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (handle->out) return MMSYSERR_NOERROR;
    HMIDIOUT out = nullptr;
    const MMRESULT result = midiOutOpen(&out, deviceId, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) return result;
    handle->header = MIDIHDR{};
    handle->header.lpData = reinterpret_cast<LPSTR>(handle->fullFrame);
    handle->header.dwBufferLength = sizeof handle->fullFrame;
    // The header is prepared once and reused for each full frame until the output is closed.
    midiOutPrepareHeader(out, &handle->header, sizeof(MIDIHDR));
    handle->out = out;
    return MMSYSERR_NOERROR;
}

MMRESULT syncoutClose(HSYNCOUT handle) {
    if (!handle) return MMSYSERR_NOERROR;
    // Stopped first, so that no quarter frame follows the closing full frame.
    StopTimer(handle);
    syncoutSendFFrameMsg(handle);
    CloseOutput(handle);
    return MMSYSERR_NOERROR;
}

void syncoutSetParam(HSYNCOUT handle, UINT id, DWORD value) {
    if (!handle) return;
    std::lock_guard<std::mutex> hold(handle->lock);
    SyncOutRecord* r = handle;
    // Time code fields are checked: the nibbles of a wild value would name another time, and
    // a piece past 7 would never wrap back to 0.
    switch (id) {
    case SYNCOUT_FREERUN: r->flags = value ? (r->flags | kFreeRun) : (r->flags & ~kFreeRun); break;
    case SYNCOUT_RESOLUTION: r->resolution = value; break;
    case SYNCOUT_PERIOD: r->period = value; break;
    // Set the rate before the frames, whose range depends on it. The pace changes only at the next
    // start, when RateSetUp reads the code.
    case SYNCOUT_RATE: r->rateCode = value; break;
    case SYNCOUT_HOURS:
        if (value <= 23) r->hours = value;
        break;
    case SYNCOUT_MINUTES:
        if (value <= 59) r->minutes = value;
        break;
    case SYNCOUT_SECONDS:
        if (value <= 59) r->seconds = value;
        break;
    case SYNCOUT_FRAMES:
        if (value <= LastFrame(r->rateCode)) r->frames = value;
        break;
    case SYNCOUT_PIECE:
        if (value <= 7) r->piece = value;
        break;
    case SYNCOUT_LIMIT: r->limit = value; break;
    case SYNCOUT_HOLD: r->flags = value ? (r->flags | kHold) : (r->flags & ~kHold); break;
    case SYNCOUT_LARGESTSTEP: r->largestStep = value; break;
    default: break;
    }
}

LONG syncoutStartSmpte(HSYNCOUT handle, LONGLONG position, BOOL exact) {
    if (!handle) return -1;
    // A second timer on the same record would count every quarter frame twice.
    StopTimer(handle);
    {
        std::lock_guard<std::mutex> hold(handle->lock);
        KwDeltaMillisecEx(&handle->counter);
        handle->position = DWORD(position / 10000);
        handle->lastReading = KwGetMillisecEx(&handle->counter);
        // PositionClock gives the starting value for lastTick, so the first callback counts only
        // time passed since this point.
        RateSetUp(handle, PositionClock(handle), exact);
    }
    handle->priorityRaised = 0;
    handle->timer = timeSetEvent(handle->period, handle->resolution, &TimerCallback, DWORD_PTR(handle), TIME_PERIODIC);
    if (!handle->timer) return -1;
    // Raised only once a timer exists, since StopTimer ends the period only when there is a timer
    // to cancel.
    timeBeginPeriod(handle->resolution);
    return 0;
}

LONG syncoutStopSmpte(HSYNCOUT handle) {
    if (!handle) return -1;
    StopTimer(handle);
    return 0;
}

void syncoutUpdatePosition(HSYNCOUT handle, LONGLONG position, LONGLONG largestStep) {
    if (!handle) return;
    std::lock_guard<std::mutex> hold(handle->lock);
    // lastTick stays, so a forward move makes the next callback send the whole gap: 1000 ms at
    // 3/25 is 120 quarter frames.
    handle->position = DWORD(position / 10000);
    // A fresh reading keeps the time before this update from being added to the new position.
    handle->lastReading = KwGetMillisecEx(&handle->counter);
    handle->largestStep = DWORD(largestStep / 10000);
}

void syncoutSendFFrameMsg(HSYNCOUT handle) {
    if (!handle || !handle->out) return;
    {
        std::lock_guard<std::mutex> hold(handle->lock);
        const DWORD code = handle->rateCode;
        // The same rate bits as in piece 7, moved up to bits 5 and 6 of the hours byte: 01 hours
        // at rate code 1 is 0x61.
        const BYTE bits = code == 1 ? 0x60 : code == 2 ? 0x40 : code == 3 ? 0x20 : 0x00;
        const BYTE message[10] = {0xF0,
                                  0x7F,
                                  0x7F,
                                  0x01,
                                  0x01,
                                  BYTE(BYTE(handle->hours) | bits),
                                  BYTE(handle->minutes),
                                  BYTE(handle->seconds),
                                  BYTE(handle->frames),
                                  0xF7};
        // Filled under the lock, so the timer callback cannot advance the fields halfway through
        // the copy.
        for (int i = 0; i < 10; ++i) handle->fullFrame[i] = message[i];
    }
    midiOutLongMsg(handle->out, &handle->header, sizeof(MIDIHDR));
}

LONG syncoutGetSmpteTime(HSYNCOUT handle, MMTIME* time) {
    if (!handle || !time) return 0;
    std::lock_guard<std::mutex> hold(handle->lock);
    time->wType = TIME_SMPTE;
    time->u.smpte.hour = BYTE(handle->hours);
    time->u.smpte.min = BYTE(handle->minutes);
    time->u.smpte.sec = BYTE(handle->seconds);
    time->u.smpte.frame = BYTE(handle->frames);
    // A rate code outside 1 to 4 leaves fps as the caller had it. The value 29 stands for
    // drop-frame code.
    switch (handle->rateCode) {
    case 1: time->u.smpte.fps = 30; break;
    case 2: time->u.smpte.fps = 29; break;
    case 3: time->u.smpte.fps = 25; break;
    case 4: time->u.smpte.fps = 24; break;
    default: break;
    }
    return 1;
}
