// The track host's time services for its MIDI plug-ins: tempo and meter at a position, time
// bases, conversions between ticks, 100-ns time and bars/beats, and the tempo the track's
// own data names. Positions are read on the tempo map of the host's project (the owning
// track's, else the current one; 120 BPM in 4/4 without a project). Any thread of the
// plug-in's call; the map is only read.
#pragma once

#include "app/midi/miditrackhost.h"

// Time formats of the plug-in services.
constexpr DWORD KWMIDIHOST_TIME_NANO = 1;     // 100-ns units on the project's tempo map
constexpr DWORD KWMIDIHOST_TIME_TICKS = 2;    // 24576 per quarter note
constexpr DWORD KWMIDIHOST_TIME_SAMPLES = 4;  // 44,100 per second, announced only
constexpr LONG KWMIDIHOST_TICKS_PER_QUARTER = 24576;
constexpr LONG KWMIDIHOST_SAMPLE_RATE = 44100;
constexpr HRESULT KWERR_MIDIHOST_NOTIMEBASE = static_cast<HRESULT>(0x80041100u);
constexpr HRESULT KWERR_MIDIHOST_BADMBT = static_cast<HRESULT>(0x80041103u);

struct MidiPlugInTempo {
    DWORD reserved[2];  // not written
    DWORD tempo;        // microseconds per quarter note
};
struct MidiPlugInMeter {
    DWORD one;          // 1
    DWORD numerator;
    DWORD denominator;  // code: 1->0, 2->1, 4->2, 8->3, 16->4, 32->5, anything else 2
};

// The tempo at `tick`; `next` (may be null) the tick of the next change to another tempo at
// or after it, or 0 when the tempo stays.
HRESULT MidiHost_GetTempoAt(MidiTrackHost* host, LONGLONG tick, LONGLONG* next, MidiPlugInTempo* out);
HRESULT MidiHost_GetMeterAt(MidiTrackHost* host, LONGLONG tick, MidiPlugInMeter* out);
// Units per quarter (ticks) or per second (samples); 0x80041100 for 100-ns time, which has
// none; E_INVALIDARG for an unknown format.
HRESULT MidiHost_GetTimeBase(MidiTrackHost* host, DWORD format, LONG* units);
// Ticks <-> 100-ns time on the tempo map (ticks clamped to 0 .. 2^62 - 1); a format into
// itself keeps the value; samples convert to nothing (0). E_INVALIDARG for an unknown format.
HRESULT MidiHost_ConvertTime(MidiTrackHost* host, LONGLONG value, DWORD source, DWORD reserved, LONGLONG* out,
                             DWORD target);
// Bar, beat (both from 1) and 32-tick sub-beat of a tick position in the meter in force at 0
// (a meter with a 0 field counts as 4/4). Formats 1 and 4 give 1, 1, 0. E_INVALIDARG for
// an unknown format, which is also written into the three outputs.
HRESULT MidiHost_TicksToMbt(MidiTrackHost* host, LONGLONG ticks, DWORD format, DWORD reserved, LONG* bar,
                            LONG* beat, LONG* sub);
// The position of bar, beat (from 1) and sub-beat in the format; 0x80041103 for a bar or beat
// below 1 or an unknown format.
HRESULT MidiHost_MbtToTime(MidiTrackHost* host, LONG bar, LONG beat, LONG sub, LONGLONG* out, DWORD format);

// Beats per minute of the first Set Tempo event of the attached sequence's first track (to
// three decimals); 120.0 without a sequence or such an event.
double MidiTrackHost_GetTempo(MidiTrackHost* host);
