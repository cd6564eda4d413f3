// The track host's time services for its MIDI plug-ins (see midihosttime.h).
#include "app/midi/midihosttime.h"

#include <algorithm>

#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"

namespace {

constexpr DWORD kDefaultTempo = 500000;  // 120 BPM
constexpr LONG kSubBeatTicks = 32;
constexpr LONGLONG kMaxTicks = (1LL << 62) - 1;

// Can return null when no project is found, so each caller here brings its own fallback: 120 BPM
// for tempo and time, 4/4 for the meter.
const KwTrel_TempoMap* MapOf(const MidiTrackHost* host) {
    tKWPROJECT* p = host && host->head.track ? host->head.track->project : nullptr;
    if (!p) p = Project_GetCurrent();
    return p ? Project_GetTempoMap(p) : nullptr;
}

struct Meter {
    LONG numerator;
    LONG denominator;
};

// The meter in force; a 0 field (an unset or damaged signature) counts as 4 so that no
// length below is ever divided by 0.
Meter MeterAt(const MidiTrackHost* host, LONGLONG tick) {
    const KwTrel_TempoMap* map = MapOf(host);
    const DWORD sig = map ? TempoMap_GetTimeSigAt(map, tick, nullptr) : 0;
    // The signature word holds the numerator in its low 16 bits and the denominator in its high 16
    // bits: 0x00080006 reads as 6/8.
    const LONG n = static_cast<LONG>(sig & 0xFFFF);
    const LONG d = static_cast<LONG>(sig >> 16);
    return {n ? n : 4, d ? d : 4};
}

// A beat is one denominator note: a whole note is 98304 ticks, so /4 gives 24576 and /8 gives
// 12288. The division truncates for denominators that do not divide 98304.
LONGLONG BeatTicks(const Meter& m) { return std::max<LONGLONG>(1, 4LL * KWMIDIHOST_TICKS_PER_QUARTER / m.denominator); }

LONGLONG TicksToTime(const MidiTrackHost* host, LONGLONG ticks) {
    LONGLONG t = 0;
    ticks = std::clamp<LONGLONG>(ticks, 0, kMaxTicks);
    if (const KwTrel_TempoMap* map = MapOf(host))
        TempoMap_TicksToTime(map, ticks, &t);
    else
        TempoMap_TicksToTimeAtBpm(120.0, ticks, &t);
    return t;
}

LONGLONG TimeToTicks(const MidiTrackHost* host, LONGLONG time) {
    LONGLONG t = 0;
    if (const KwTrel_TempoMap* map = MapOf(host))
        TempoMap_TimeToTicks(map, time, &t);
    else
        TempoMap_TimeToTicksAtBpm(120.0, time, &t);
    return t;
}

bool KnownFormat(DWORD f) {
    return f == KWMIDIHOST_TIME_NANO || f == KWMIDIHOST_TIME_TICKS || f == KWMIDIHOST_TIME_SAMPLES;
}

}  // namespace

HRESULT MidiHost_GetTempoAt(MidiTrackHost* host, LONGLONG tick, LONGLONG* next, MidiPlugInTempo* out) {
    if (!out) return E_POINTER;
    const KwTrel_TempoMap* map = MapOf(host);
    const DWORD tempo = map ? TempoMap_GetTempoAt(map, tick) : kDefaultTempo;
    out->tempo = tempo;
    if (next) {
        *next = 0;
        // Changes of the key or meter alone are passed over: only a new tempo counts.
        const LONG n = map ? TempoMap_GetChangeCount(map) : 0;
        // The search stops at the first hit, so it yields the nearest change only while the map
        // lists its changes in tick order.
        for (LONG i = 0; i < n; ++i) {
            const KwTrel_TempoEvent* c = TempoMap_GetChange(map, i);
            if (c->tick < tick) continue;
            // Compares the tempo in force at the change with the one already reported. With 500000
            // at tick 0, a meter change at 98304 still reads 500000 and is skipped; a change to
            // 400000 at 196608 becomes the result.
            if (TempoMap_GetTempoAt(map, c->tick) != tempo) {
                *next = c->tick;
                break;
            }
        }
    }
    return S_OK;
}

HRESULT MidiHost_GetMeterAt(MidiTrackHost* host, LONGLONG tick, MidiPlugInMeter* out) {
    if (!out) return E_POINTER;
    const Meter m = MeterAt(host, tick);
    DWORD code = 2;
    // The code is the exponent of the matching power of two: 8 equals 1 << 3 and gives 3, while 12
    // matches nothing and keeps the preset 2.
    for (DWORD c = 0; c <= 5; ++c)
        if (m.denominator == (1L << c)) code = c;
    out->one = 1;
    out->numerator = static_cast<DWORD>(m.numerator);
    out->denominator = code;
    return S_OK;
}

HRESULT MidiHost_GetTimeBase(MidiTrackHost*, DWORD format, LONG* units) {
    if (!units) return E_POINTER;
    switch (format) {
        case KWMIDIHOST_TIME_TICKS: *units = KWMIDIHOST_TICKS_PER_QUARTER; return S_OK;
        case KWMIDIHOST_TIME_SAMPLES: *units = KWMIDIHOST_SAMPLE_RATE; return S_OK;
        // Like the unknown format below, this leaves the output unwritten, so callers must test
        // the result before using it.
        case KWMIDIHOST_TIME_NANO: return KWERR_MIDIHOST_NOTIMEBASE;
        default: return E_INVALIDARG;
    }
}

HRESULT MidiHost_ConvertTime(MidiTrackHost* host, LONGLONG value, DWORD source, DWORD, LONGLONG* out, DWORD target) {
    if (!out) return E_POINTER;
    *out = 0;
    if (!KnownFormat(source) || !KnownFormat(target)) return E_INVALIDARG;
    // Pairs that match no branch, those between samples and another format, keep the 0 set above
    // and still succeed; samples to samples returns the value.
    if (source == target)
        *out = value;
    else if (source == KWMIDIHOST_TIME_NANO && target == KWMIDIHOST_TIME_TICKS)
        *out = TimeToTicks(host, value);
    else if (source == KWMIDIHOST_TIME_TICKS && target == KWMIDIHOST_TIME_NANO)
        *out = TicksToTime(host, value);
    return S_OK;
}

HRESULT MidiHost_TicksToMbt(MidiTrackHost* host, LONGLONG ticks, DWORD format, DWORD, LONG* bar, LONG* beat,
                            LONG* sub) {
    if (!bar || !beat || !sub) return E_POINTER;
    if (!KnownFormat(format)) {
        *bar = *beat = *sub = static_cast<LONG>(format);
        return E_INVALIDARG;
    }
    if (format != KWMIDIHOST_TIME_TICKS) {
        *bar = 1;
        *beat = 1;
        *sub = 0;
        return S_OK;
    }
    // One meter serves the whole position, whatever changes follow. MidiHost_MbtToTime must read
    // it at the same tick, or the two would no longer invert each other. In 3/4, tick 100000 is
    // bar 2 (bars of 73728), beat 2 and sub-beat 53 (1696 left over / 32).
    const Meter m = MeterAt(host, 0);
    const LONGLONG beatLen = BeatTicks(m);
    ticks = std::max<LONGLONG>(ticks, 0);
    *bar = static_cast<LONG>(ticks / (beatLen * m.numerator) + 1);
    *beat = static_cast<LONG>((ticks / beatLen) % m.numerator + 1);
    *sub = static_cast<LONG>((ticks % beatLen) / kSubBeatTicks);
    return S_OK;
}

HRESULT MidiHost_MbtToTime(MidiTrackHost* host, LONG bar, LONG beat, LONG sub, LONGLONG* out, DWORD format) {
    if (!out) return E_POINTER;
    // The sub-beat is not range checked: 768 sub-beats in a quarter-note beat land on the next
    // beat. On this error the output stays unwritten.
    if (bar < 1 || beat < 1) return KWERR_MIDIHOST_BADMBT;
    const Meter m = MeterAt(host, 0);
    const LONGLONG beatLen = BeatTicks(m);
    // The 64-bit beat length comes first so that the products are computed in 64 bits. In 3/4, bar
    // 2, beat 2, sub-beat 53 gives 73728 + 24576 + 1696 = 100000.
    const LONGLONG ticks = beatLen * m.numerator * (bar - 1) + beatLen * (beat - 1) + LONGLONG{sub} * kSubBeatTicks;
    switch (format) {
        case KWMIDIHOST_TIME_NANO: *out = TicksToTime(host, ticks); return S_OK;
        case KWMIDIHOST_TIME_TICKS: *out = ticks; return S_OK;
        case KWMIDIHOST_TIME_SAMPLES: *out = 0; return S_OK;
        default: return KWERR_MIDIHOST_BADMBT;
    }
}

double MidiTrackHost_GetTempo(MidiTrackHost* host) {
    MidiSeqTrack* first = nullptr;
    if (!host || !host->sequence || MidiSeq_GetTrack(host->sequence->Root(), 0, &first) != S_OK || !first || !first->events)
        return 120.0;
    for (const MidiEventEntry* e : *first->events) {
        const KWMIDIEVENT& ev = *e->event;
        // Five bytes are FF 51 and the three tempo bytes; the stored event has no length byte
        // between them, unlike in a Standard MIDI File.
        if (!KwMidiEvent_IsLong(ev) || KwMidiEvent_ByteCount(ev) < 5) continue;
        const BYTE* b = KwMidiEvent_Bytes(&ev);
        if (b[0] != 0xFF || b[1] != 0x51) continue;
        // The tempo is stored high byte first: 07 A1 20 is 500000 microseconds per quarter note,
        // or 120 BPM.
        const DWORD usec = (DWORD{b[2]} << 16) | (DWORD{b[3]} << 8) | b[4];
        // A zero tempo has no BPM value and ends the search; later tempo events are not tried.
        if (!usec) return 120.0;
        return TempoMap_BpmOf(usec);
    }
    return 120.0;
}
