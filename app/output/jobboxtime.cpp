// The job progress box's elapsed time text, apart from the box: the kernel's time texts declare
// a position record the program's own headers declare too.
#include <cstring>

#include "app/render/bgjob.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timetext.h"

void JobBox_TimeText(LONGLONG time, char* out, int size) {
    if (!out || size <= 0) return;
    char text[KW_PRINTF_MAXTEXT] = "";
    _kwposfmt format{};
    format.code = 1;  // clock time
    format.sampleRate = 44100;
    KwNanoTimeToText(text, &format, time, FALSE);
    // Without the hours.
    const size_t n = std::strlen(text);
    KwStrCopyN(out, n > 3 ? text + 3 : text, size);
}
