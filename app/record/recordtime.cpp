// The elapsed-time text (recordtime.h).
#include "app/record/recordtime.h"

#include "kernel/foundation/timetext.h"

// Sets up a zeroed format record and has the kernel's converter write the text into out.
void RecordDlg_FormatElapsed(char* out, LONGLONG time) {
    _kwposfmt format{};
    format.code = 1;  // hh:mm:ss.mmm
    format.sampleRate = 44100;
    KwNanoTimeToText(out, &format, time, FALSE);
}
