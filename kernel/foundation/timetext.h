// Time positions as text: the position format record of the time displays, and conversions
// of 100-ns times to text and back in every time format (samples, clock time, seconds, frames,
// measures and beats, SMPTE, film feet, CD time), following the user's separators. No state;
// any thread. Output buffers take KW_PRINTF_MAXTEXT bytes.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/smpte.h"

struct _kwposfmt {
    DWORD code;        // 0 to 17
    DWORD sampleRate;  // samples a second
    double frameRate;  // frames a second for codes 3, 4, 15, 16
    double tempo;      // beats a minute
    KWNANOTIME offset; // subtracted before showing, added to typed positions
    WORD beatValue;    // note value of a beat (4 = quarter)
    WORD beatsPerMeasure;
    DWORD ticksPerQuarter;
};

constexpr DWORD KWTIME_SHORT = 0x1;
constexpr DWORD KWTIME_ABSOLUTE = 0x2;
constexpr DWORD KWTIME_LIMITS = 0x4;

KWAPI LONGLONG KwNanoTimeToSamples(KWNANOTIME time, DWORD sampleRate);
KWAPI KWNANOTIME KwSamplesToNanoTime(LONGLONG samples, DWORD sampleRate);

KWAPI int KwNanoTimeToTextFormat(char* out, const _kwposfmt* format, KWNANOTIME time, const char* pattern, DWORD flags);
KWAPI int KwNanoTimeToTextEx(char* out, const _kwposfmt* format, KWNANOTIME time, DWORD flags);
KWAPI int KwNanoTimeToText(char* out, const _kwposfmt* format, KWNANOTIME time, BOOL shortForm);
KWAPI void KwNanoTimeToHMSF(KWNANOTIME time, _smpteval* fields, double frameRate);
KWAPI KWNANOTIME KwHMSFToNanoTime(const _smpteval* fields, double frameRate);
KWAPI void KwNanoTimeToMeasures(KWNANOTIME time, const _kwposfmt* format, DWORD* measure, DWORD* beat, DWORD* tick);
KWAPI double KwNanoTimeToFrames(KWNANOTIME time, double frameRate);
KWAPI int KwTicksToText(char* out, const _kwposfmt* format, LONGLONG ticks, BOOL oneBased, BOOL shortForm,
                        DWORD tickDivisor);
KWAPI int KwMeasuresAndTicksToText(char* out, const _kwposfmt* format, LONGLONG measure, LONGLONG ticksInMeasure,
                                   BOOL oneBased, BOOL shortForm, DWORD tickDivisor);
KWAPI const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label);
KWAPI const char* KwGetLabeledStringFloat(float value, int decimals, float limit, const char* label);

KWAPI KWNANOTIME KwTextToNanoTimeToken2(const char* text, const _kwposfmt* format, KWNANOTIME defaultTime,
                                        KWNANOTIME minimum, KWNANOTIME maximum, DWORD flags, const char** end);
KWAPI KWNANOTIME KwTextToNanoTimeToken(const char* text, const _kwposfmt* format, BOOL shortForm, const char** end);
KWAPI KWNANOTIME KwTextToNanoTimeTokenEx(const char* text, const _kwposfmt* format, BOOL shortForm,
                                         KWNANOTIME defaultTime, KWNANOTIME minimum, KWNANOTIME maximum,
                                         const char** end);
KWAPI LONGLONG KwTextToTimeToken(const char* text, const _kwposfmt* format, BOOL shortForm, const char** end);
KWAPI KWNANOTIME KwTextToHMSFToken(const char* text, const _kwposfmt* format, BOOL shortForm, const char** end);
KWAPI KWNANOTIME KwTextToMusicTimeToken(const char* text, const _kwposfmt* format, DWORD flags, const char** end);
KWAPI KWNANOTIME KwTextToFeetAndFramesToken(const char* text, const _kwposfmt* format, BOOL fortyPerFoot);
KWAPI LONGLONG KwTextToMeasuresBeatsTicks(const char* text, const _kwposfmt* format, int oneBased, DWORD tickDivisor,
                                          LONGLONG* measure, LONGLONG* beat, LONGLONG* tick);
KWAPI LONGLONG KwTextToTicks(const char* text, const _kwposfmt* format, int oneBased, DWORD tickDivisor);
