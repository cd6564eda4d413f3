// The pixel attribute record of a packed DIB.
#include "kernel/imaging/bitattribs.h"

#include <cstring>

void KwBitAttribs_Init(void* record, LONG a, LONG b, LONG c, double factor) {
    BYTE* p = static_cast<BYTE*>(record);
    std::memset(p, 0, 64);
    const LONG head[6] = {64, -1, 0, c, a, b};
    std::memcpy(p, head, sizeof head);
    const double f = factor > 0 ? factor : 1.0;
    std::memcpy(p + 24, &f, sizeof f);
}
