// The kernel's measure:beat.tick texts (see musictext.h); built outside the unity batches.
#include "app/base/musictext.h"

#include "kernel/foundation/timetext.h"

namespace {

// The record is built afresh for each call, so callers on different threads share nothing. Fields
// not assigned here stay zero, and the sample rate is a fixed 44100 because MusicTextFormat
// carries none.
_kwposfmt KernelFormat(const MusicTextFormat& f) {
    _kwposfmt k{};
    k.tempo = f.tempo;
    k.beatValue = f.beatValue;
    k.beatsPerMeasure = f.beatsPerMeasure;
    k.ticksPerQuarter = f.ticksPerQuarter;
    k.sampleRate = 44100;
    return k;
}

}  // namespace

int MusicText_MeasuresAndTicks(char* out, const MusicTextFormat& format, LONGLONG measure, LONGLONG ticksInMeasure,
                               int oneBased, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwMeasuresAndTicksToText(out, &k, measure, ticksInMeasure, oneBased, shortForm, 32);
}

int MusicText_Ticks(char* out, const MusicTextFormat& format, LONGLONG ticks, int oneBased, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwTicksToText(out, &k, ticks, oneBased, shortForm, 32);
}

// The three results come back through the pointers alone; nothing here tells the caller whether
// the text could be read.
void MusicText_ParseMeasures(const char* text, const MusicTextFormat& format, int oneBased, LONGLONG* measure,
                             LONGLONG* beat, LONGLONG* ticks) {
    const _kwposfmt k = KernelFormat(format);
    KwTextToMeasuresBeatsTicks(text, &k, oneBased, 32, measure, beat, ticks);
}
