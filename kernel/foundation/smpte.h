// SMPTE time code: values in five formats (30 non-drop, 30 drop-frame, 25, 24, 30 at 29.97
// frames a second), converted to and from frame counts, 100-ns times and typed text, added,
// subtracted, compared and stepped by one frame. No state; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

using KWNANOTIME = LONGLONG;  // 100-ns units

struct _smpteval {
    DWORD format;  // 1 to 5; anything else is no time code
    DWORD hours;
    DWORD minutes;
    DWORD seconds;
    DWORD frames;
    DWORD reserved;
};

constexpr DWORD KWSMPTE_30 = 1;
constexpr DWORD KWSMPTE_30DROP = 2;
constexpr DWORD KWSMPTE_25 = 3;
constexpr DWORD KWSMPTE_24 = 4;
constexpr DWORD KWSMPTE_30NONDROP2997 = 5;

KWAPI void KWSMPTE_FrameCountToSMPTE(_smpteval* value, DWORD frameCount);
KWAPI DWORD KWSMPTE_SMPTEToFrameCount(const _smpteval* value);
KWAPI void KWSMPTE_AddSMPTE(_smpteval* a, const _smpteval* b);
KWAPI void KWSMPTE_SubtractSMPTE(_smpteval* a, const _smpteval* b);
KWAPI void KWSMPTE_NanoToSMPTE(KWNANOTIME time, _smpteval* value);
KWAPI KWNANOTIME KWSMPTE_SMPTEToNanos(const _smpteval* value);
KWAPI KWNANOTIME KWSMPTE_SmpteLikeToNanos(double frameRate, const _smpteval* value);
KWAPI int KWSMPTE_SMPTECompare(const _smpteval* a, const _smpteval* b);
KWAPI void KWSMPTE_IncrementByFrame(_smpteval* value, DWORD reserved);
KWAPI void KWSMPTE_DeccrementByFrame(_smpteval* value, DWORD reserved);
KWAPI int KWSMPTE_TextToSMPTE(const char* text, _smpteval* value);

// Frames a second of a format for times (29.97... for formats 2 and 5; 30 for no time code).
double KwSmpte_Rate(DWORD format);
// Frames in a day of a format (the drop-frame count for formats outside 1 to 5).
DWORD KwSmpte_DayFrames(DWORD format);
