// The work time of the background worker's busy period as a time text. Kept apart: the
// kernel's time-text header and the project model's types both declare the position format.
#include "kernel/foundation/timetext.h"

void App_FormatBusyTime(DWORD milliseconds, char* out) {
    _kwposfmt format{};
    format.code = 1;  // clock time
    format.sampleRate = 44100;
    KwNanoTimeToText(out, &format, static_cast<KWNANOTIME>(milliseconds) * 10000, TRUE);
}
