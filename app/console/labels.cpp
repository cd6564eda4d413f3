// The fader value labels (see console.h); apart from the project's headers, which declare the
// kernel's position format record too.
#include "kernel/foundation/timetext.h"
#include "platform/types.h"

const char* MixerWnd_DbLabel(LONG tenths, LONG floor) {
    return KwGetLabeledStringFixed(int(tenths), 1, int(floor), nullptr);
}
