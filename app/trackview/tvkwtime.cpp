// The kernel's measure:beat.tick texts (see tvkwtime.h); built outside the unity batches.
#include "app/trackview/tvkwtime.h"

#include "kernel/foundation/timetext.h"

namespace {

// Hands the track view's position texts to the kernel's formatter and parser. Each public call
// first copies the caller's format into a local kernel record that lives only for that call, so
// nothing is shared between calls. The copy starts zeroed and takes a fixed sample rate of 44100,
// because TvMusicFormat has no field for one.
_kwposfmt KernelFormat(const TvMusicFormat& f) {
    _kwposfmt k{};
    k.tempo = f.tempo;
    k.beatValue = f.beatValue;
    k.beatsPerMeasure = f.beatsPerMeasure;
    k.ticksPerQuarter = f.ticksPerQuarter;
    k.sampleRate = 44100;
    return k;
}

}  // namespace

int TvText_MeasuresAndTicks(char* out, const TvMusicFormat& format, LONGLONG measure, LONGLONG ticksInMeasure,
                            int oneBased, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwMeasuresAndTicksToText(out, &k, measure, ticksInMeasure, oneBased, shortForm, 32);
}

int TvText_Ticks(char* out, const TvMusicFormat& format, LONGLONG ticks, int oneBased, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwTicksToText(out, &k, ticks, oneBased, shortForm, 32);
}

void TvText_ParseMeasures(const char* text, const TvMusicFormat& format, int oneBased, LONGLONG* measure, LONGLONG* beat,
                          LONGLONG* ticks) {
    const _kwposfmt k = KernelFormat(format);
    KwTextToMeasuresBeatsTicks(text, &k, oneBased, 32, measure, beat, ticks);
}
