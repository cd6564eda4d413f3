// The rulers' time texts and clock splits through the kernel, which takes its own position
// format record, made here from the program's. UI thread.
#include <cstring>

#include "kernel/foundation/timetext.h"

namespace {

// The program's record as it lies in memory: the kernel's first 24 bytes, then the signature.
struct ProgramPosWords {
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

namespace {

// The kernel's record of the program's: the time offset is the program record's words 8 and 10
// (Ruler_TimeOffset).
_kwposfmt KernelFormat(const void* format) {
    ProgramPosWords a;
    std::memcpy(&a, format, sizeof a);
    _kwposfmt k{};
    k.code = a.format;
    k.sampleRate = a.sampleRate ? a.sampleRate : 44100;
    k.frameRate = a.frameRate > 0 ? a.frameRate : 30.0;
    k.tempo = a.tempo > 0 ? a.tempo : 120.0;
    k.beatsPerMeasure = static_cast<WORD>((a.timeSig & 0xFFFF) ? (a.timeSig & 0xFFFF) : 4);
    k.beatValue = static_cast<WORD>((a.timeSig >> 16) ? (a.timeSig >> 16) : 4);
    k.ticksPerQuarter = 24576;
    k.offset = static_cast<KWNANOTIME>(static_cast<ULONGLONG>(a.reserved[0]) |
                                       (static_cast<ULONGLONG>(a.reserved[2]) << 32));
    return k;
}

}  // namespace

int RulerText_Ticks(char* out, const void* format, LONGLONG ticks, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwTicksToText(out, &k, ticks, TRUE, shortForm ? TRUE : FALSE, 0);
}

int RulerText_Parse(const char* text, const void* format, LONGLONG* time) {
    _kwposfmt k = KernelFormat(format);
    // The time as typed, without the offset the format adds.
    k.offset = 0;
    if (!std::strpbrk(text, "0123456789")) return 0;
    const char* end = text;
    const KWNANOTIME t = KwTextToNanoTimeToken(text, &k, FALSE, &end);
    if (!end || end == text) return 0;
    *time = t;
    return 1;
}

int RulerText_ParseToken(const char* text, const void* format, DWORD flags, LONGLONG* time) {
    const _kwposfmt k = KernelFormat(format);
    const char* end = text;
    *time = KwTextToNanoTimeToken2(text, &k, 0, 0, 0, flags, &end);
    return end && end != text ? 1 : 0;
}

// `format` is the program's record (app/base/basetypes.h).
int RulerText_Time(char* out, const void* format, LONGLONG time, int shortForm) {
    const _kwposfmt k = KernelFormat(format);
    return KwNanoTimeToText(out, &k, time, shortForm ? TRUE : FALSE);
}

