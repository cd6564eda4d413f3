// The Time pane's SMPTE texts. Apart from the pane's file because the kernel's time texts
// declare a position record that the project model declares too.
#include <cstdio>

#include "app/shell/timedisp.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/smpte.h"
#include "kernel/foundation/timetext.h"

bool TimeFormat_FromMtcType(DWORD type, DWORD* code, double* frameRate) {
    // The time format codes 6 to 10 in the order of the engine's SMPTE formats.
    static const struct {
        DWORD type;
        DWORD code;
        double rate;
    } kMap[] = {{KWSMPTE_30NONDROP2997, 6, 29.97}, {KWSMPTE_30, 7, 30.0}, {KWSMPTE_30DROP, 8, 29.97},
                {KWSMPTE_25, 9, 25.0},              {KWSMPTE_24, 10, 24.0}};
    for (const auto& m : kMap)
        if (m.type == type) {
            *code = m.code;
            *frameRate = m.rate;
            return true;
        }
    return false;
}

void TimeDisp_SmpteText(char* out, int size, DWORD mtcType, LONGLONG time) {
    _kwposfmt format{};
    format.sampleRate = 44100;
    // Until time code arrives its type is unknown: plain 30 frames.
    if (!TimeFormat_FromMtcType(mtcType, &format.code, &format.frameRate))
        TimeFormat_FromMtcType(KWSMPTE_30, &format.code, &format.frameRate);
    char text[KW_PRINTF_MAXTEXT] = {};
    KwNanoTimeToText(text, &format, time, FALSE);
    std::snprintf(out, static_cast<size_t>(size), "%s", text);
}
