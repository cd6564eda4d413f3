// MIDI clock and MIDI time code out on the ports the sync preferences chose. Timing clocks
// are engine entries of the port's queue, sent with the tracks' events; quarter frames go
// straight to the stream of each block, each at the time it falls due, the part of a quarter
// frame a block leaves over carried to the next (blocks of any length keep the rate), and
// those a full stream refused sent with the next block. The
// operations run on the UI thread; the rest inside message 2 and the block fills.
#include <algorithm>

#include "app/midi/midisched.h"

namespace {

constexpr LONGLONG kQuarterNote = 24576;
constexpr LONGLONG kClockTicks = kQuarterNote / 24;
constexpr DWORD kTimingClock = 0xF8;
constexpr DWORD kStop = 0xFC;
constexpr LONGLONG kUnitsPerMs = 10000;  // 100-ns units

bool ValidPort(const MidiEngine* e, LONG port) {
    return port >= 0 && (!e->prepared || port < e->portCount);
}

MidiQueued ClockEntry(LONGLONG tick, DWORD message) {
    MidiQueued q{};
    q.tick = ULONGLONG(std::max<LONGLONG>(tick, 0));
    q.host = KWMIDIHOST_ENGINE;
    q.message = message;
    return q;
}

void QueueClockEntry(MidiEngine* e, LONG port, LONGLONG tick, DWORD message) {
    Midi_QueueEvent(e, port, ClockEntry(tick, message), 0, KWMIDI_NO_END, nullptr, nullptr, false);
}

// The rate code piece 7 carries: 30 frames 3, drop frame 2, 25 frames 1, 24 frames 0.
DWORD RateCode(LONG format) {
    switch (format) {
        case KWSMPTE_30DROP: return 2;
        case KWSMPTE_25: return 1;
        case KWSMPTE_24: return 0;
        default: return 3;
    }
}

void SetTimecodeFrom(MidiTimecodeOutput& t, LONGLONG position) {
    t.current = _smpteval{};
    t.current.format = DWORD(t.format);
    KWSMPTE_NanoToSMPTE(std::max<LONGLONG>(0, position + t.offset), &t.current);
    // 29.97 without drops counts as 30 frames from here on.
    if (t.current.format == KWSMPTE_30NONDROP2997) t.current.format = KWSMPTE_30;
    t.current.reserved = 0;
}

}  // namespace

HRESULT Midi_SetClockOutput(MidiEngine* e, LONG port, DWORD startMessage, DWORD setting2, DWORD setting3) {
    if (!e) return E_POINTER;
    e->clock.port = port;
    e->clock.startMessage = startMessage;
    e->clock.setting2 = setting2;
    e->clock.setting3 = setting3;
    e->clock.startOffset = 0;
    return S_OK;
}

HRESULT Midi_GetClockOutput(MidiEngine* e, LONG* port, DWORD* startMessage, DWORD* setting2, DWORD* setting3) {
    if (!e) return E_POINTER;
    if (port) *port = e->clock.port;
    if (startMessage) *startMessage = e->clock.startMessage;
    if (setting2) *setting2 = e->clock.setting2;
    if (setting3) *setting3 = e->clock.setting3;
    return S_FALSE;
}

HRESULT Midi_SetClockStart(MidiEngine* e, LONGLONG ticks) {
    if (!e) return E_POINTER;
    e->clock.startOffset = ticks;
    return S_OK;
}

HRESULT Midi_CheckClockOutput(MidiEngine* e) {
    if (!e) return E_POINTER;
    return e->clock.port >= 0 ? S_OK : KWMIDIENG_S_NOPORT;
}

HRESULT Midi_EnableClockOutput(MidiEngine* e, BOOL on) {
    if (!e) return E_POINTER;
    if (e->clock.port < 0) {
        e->clock.on = 0;
        return KWMIDIENG_S_NOPORT;
    }
    e->clock.on = on ? 1 : 0;
    return S_OK;
}

HRESULT Midi_IsClockOutputOff(MidiEngine* e) {
    if (!e) return E_POINTER;
    return e->clock.on ? S_OK : S_FALSE;
}

HRESULT Midi_SetTimecodeOutput(MidiEngine* e, LONG port, LONG format, LONGLONG offset, DWORD option) {
    if (!e) return E_POINTER;
    MidiTimecodeOutput& t = e->timecode;
    t.port = port;
    t.offset = offset;
    t.option = option;
    if (port < 0) return S_OK;
    // Quarter frames a millisecond.
    static const struct {
        LONGLONG num, den;
    } kRates[] = {{3, 25}, {2997, 25000}, {1, 10}, {12, 125}, {3000, 25025}};
    const LONG f = std::clamp<LONG>(format, KWSMPTE_30, KWSMPTE_30NONDROP2997);
    t.format = f;
    t.num = kRates[f - 1].num;
    t.den = kRates[f - 1].den;
    t.current = _smpteval{};
    t.current.format = DWORD(f == KWSMPTE_30NONDROP2997 ? KWSMPTE_30 : f);
    t.running = 0;
    t.remainder = 0;
    return S_OK;
}

HRESULT Midi_GetTimecodeOutput(MidiEngine* e, LONG* port, LONG* format, LONGLONG* offset, DWORD* option) {
    if (!e) return E_POINTER;
    if (port) *port = e->timecode.port;
    if (format) *format = e->timecode.format;
    if (offset) *offset = e->timecode.offset;
    if (option) *option = e->timecode.option;
    return S_OK;
}

HRESULT Midi_SetTimecodeOffset(MidiEngine* e, LONGLONG offset) {
    if (!e) return E_POINTER;
    e->timecode.offset = offset;
    return S_OK;
}

HRESULT Midi_CheckTimecodeOutput(MidiEngine* e) {
    if (!e) return E_POINTER;
    return e->timecode.port >= 0 ? S_OK : KWMIDIENG_S_NOPORT;
}

HRESULT Midi_EnableTimecodeOutput(MidiEngine* e, BOOL on) {
    if (!e) return E_POINTER;
    if (e->timecode.port < 0) {
        e->timecode.on = 0;
        return KWMIDIENG_S_NOPORT;
    }
    e->timecode.on = on ? 1 : 0;
    return S_OK;
}

HRESULT Midi_IsTimecodeOutputOff(MidiEngine* e) {
    if (!e) return E_POINTER;
    return e->timecode.on ? S_OK : S_FALSE;
}

bool Midi_IsClockPort(const MidiEngine* e, LONG port) {
    return e->clock.on && e->clock.port == port && ValidPort(e, port);
}

DWORD Midi_SongPositionMessage(LONGLONG tick) {
    const LONGLONG s = (std::max<LONGLONG>(tick, 0) / kQuarterNote) * 4;
    return 0xF2 | DWORD(s & 0x7F) << 8 | DWORD((s >> 7) & 0x7F) << 16;
}

void Midi_StartClock(MidiEngine* e, LONG port, LONGLONG startTick) {
    MidiClockOutput& c = e->clock;
    LONGLONG p = startTick + c.startOffset;
    // The clock starts on a quarter note.
    if (p % kQuarterNote) p += kQuarterNote - ((p % kQuarterNote) + kQuarterNote) % kQuarterNote;
    c.startTick = c.nextTick = p;
    c.queued = 0;
    QueueClockEntry(e, port, p, c.startMessage);
}

bool Midi_NextClockEvent(MidiEngine* e, LONG port, MidiQueued* out) {
    MidiClockOutput& c = e->clock;
    // One timing clock at a time: the next is made when this one was taken, so the clock
    // never runs ahead of the port's events in its queue.
    if (!Midi_IsClockPort(e, port) || c.queued > 0) return false;
    const LONGLONG made = c.nextTick;
    c.nextTick += kClockTicks;
    if (e->ports[port].loop.enabled &&
        Midi_StreamTickToProjectTick(e, port, c.nextTick) < Midi_StreamTickToProjectTick(e, port, made)) {
        // The loop jumps back after this clock: the receiver stops and is put at the loop start.
        QueueClockEntry(e, port, made, kStop);
        QueueClockEntry(e, port, made, Midi_SongPositionMessage(e->ports[port].loop.startTick));
        QueueClockEntry(e, port, made, c.startMessage);
    }
    *out = ClockEntry(made, kTimingClock);
    return true;
}

void Midi_StartTimecode(MidiEngine* e, LONGLONG startPosition) {
    MidiTimecodeOutput& t = e->timecode;
    SetTimecodeFrom(t, startPosition);
    t.startPosition = t.running = startPosition;
    t.remainder = 0;
}

void Midi_AdvanceTimecode(MidiEngine* e, LONG frames) {
    for (LONG i = 0; i < frames; ++i) KWSMPTE_IncrementByFrame(&e->timecode.current, 0);
}

DWORD Midi_TimecodeQuarterFrame(MidiEngine* e) {
    MidiTimecodeOutput& t = e->timecode;
    const _smpteval& v = t.current;
    const DWORD piece = t.current.reserved & 7;
    DWORD nibble = 0;
    switch (piece) {
        case 0: nibble = v.frames & 0xF; break;
        case 1: nibble = (v.frames >> 4) & 0xF; break;
        case 2: nibble = v.seconds & 0xF; break;
        case 3: nibble = (v.seconds >> 4) & 0xF; break;
        case 4: nibble = v.minutes & 0xF; break;
        case 5: nibble = (v.minutes >> 4) & 0xF; break;
        case 6: nibble = v.hours & 0xF; break;
        default: nibble = ((v.hours >> 4) & 0x1) | (RateCode(t.format) << 1); break;
    }
    const DWORD message = 0xF1 | ((piece << 4) | nibble) << 8;
    if (piece == 7) {
        Midi_AdvanceTimecode(e, 2);
        t.current.reserved = 0;
    } else {
        t.current.reserved = piece + 1;
    }
    return message;
}

HRESULT Midi_RenderTimecodeBlock(MidiEngine* e, LONG port, MidiEventBuffer* stream, LONGLONG position,
                                 LONGLONG length) {
    MidiTimecodeOutput& t = e->timecode;
    if (!t.on || t.port != port || !stream || length <= 0) return S_FALSE;
    const MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    const LONGLONG loopEnd = L.startTime + L.lengthTime;
    if (L.enabled && L.lengthTime > 0 && t.startPosition <= loopEnd && t.running >= loopEnd) {
        t.running = L.startTime + (t.running - loopEnd) % L.lengthTime;
        const LONG piece = LONG(t.current.reserved);
        SetTimecodeFrom(t, t.running);
        t.current.reserved = DWORD(piece);
    }
    // In 100-ns units times num: a quarter frame every den milliseconds.
    const LONGLONG unit = t.den * kUnitsPerMs;
    const LONGLONG before = t.remainder;
    const LONGLONG total = length * t.num + before;
    const LONGLONG count = total / unit;
    t.remainder = total % unit;
    for (LONGLONG k = 1; k <= count; ++k) {
        // Where this quarter frame's whole period has passed (a frame the last block could not
        // send goes out at this one's start).
        const LONGLONG at = position + (k * unit - before + t.num - 1) / t.num;
        const _smpteval sent = t.current;
        if (stream->AddShortEvent(std::clamp(at, position, position + length), Midi_TimecodeQuarterFrame(e), 0) !=
            S_OK) {
            // A full stream: this frame and the rest wait for the next block, so none is lost
            // and the pieces stay in order.
            t.current = sent;
            t.remainder += (count - k + 1) * unit;
            break;
        }
    }
    t.running += length;
    return S_OK;
}
