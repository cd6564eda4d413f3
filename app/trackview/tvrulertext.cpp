// The rulers' time texts and clock splits through the kernel; built outside the unity batches
// because the kernel's time-text header and the program's types both declare the position
// format. UI thread.
#include <cstring>

#include "kernel/foundation/timetext.h"

namespace {

// The program's record as it lies in memory: the kernel's first 24 bytes, then the signature.
struct AppPosFormat {
    DWORD format;
    DWORD sampleRate;
    double frameRate;
    double tempo;
    DWORD timeSig;
    DWORD reserved[3];
};

}  // namespace

void RulerText_SplitClock(LONGLONG time, double frameRate, _smpteval* out) {
    KwNanoTimeToHMSF(time, out, frameRate);
}

void RulerText_SplitSmpte(LONGLONG time, DWORD smpteFormat, _smpteval* out) {
    std::memset(out, 0, sizeof *out);
    out->format = smpteFormat;
    KWSMPTE_NanoToSMPTE(time, out);
}

// `format` is the program's record (app/base/basetypes.h).
_kwposfmt KernelFormat(const void* format) {
    AppPosFormat a;
    std::memcpy(&a, format, sizeof a);
    _kwposfmt k{};
    k.code = a.format;
    k.sampleRate = a.sampleRate ? a.sampleRate : 44100;
    k.frameRate = a.frameRate > 0 ? a.frameRate : 30.0;
    k.tempo = a.tempo > 0 ? a.tempo : 120.0;
    k.beatsPerMeasure = static_cast<WORD>((a.timeSig & 0xFFFF) ? (a.timeSig & 0xFFFF) : 4);
    k.beatValue = static_cast<WORD>((a.timeSig >> 16) ? (a.timeSig >> 16) : 4);
    k.ticksPerQuarter = 24576;
    return k;
}

int RulerText_Time(char* out, const void* format, LONGLONG time, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwNanoTimeToText(out, &k, time, shortForm ? TRUE : FALSE);
}

LONGLONG RulerText_ParseTime(const void* format, const char* text) {
    const _kwposfmt k = KernelFormat(format);
    return KwTextToNanoTimeToken(text, &k, FALSE, nullptr);
}
