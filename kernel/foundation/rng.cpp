// Creation and seeding of the R250 state. The seed words come from a private 15-bit linear
// congruential sequence (the classic rand() recurrence) rather than the C library's rand,
// so seeding neither disturbs nor depends on other users of rand and a seed always gives
// the same sequence.
#include "kernel/foundation/rng.h"

#include "platform/memory.h"

namespace {
struct Rand15 {
    DWORD state;
    DWORD Next() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFFu;
    }
};
}  // namespace

void KwRand_Seed(KWRAND* s, DWORD seed) {
    if (!s) return;
    Rand15 r{seed};
    s->index = 0;
    s->lagIndex = 103;
    for (int i = 249; i >= 0; --i) {
        s->next[i] = static_cast<BYTE>((i + 1) % 250);
        const DWORD r1 = r.Next(), r2 = r.Next(), r3 = r.Next();
        s->buffer[i] = (((r1 * 32768u) + r2) * 4u) + r3;
    }
    DWORD mask = 0xFFFFFFFFu, bit = 0x80000000u;
    for (int k = 0; k < 32; ++k) {
        DWORD& w = s->buffer[3 + 7 * k];
        w = (w & mask) | bit;
        mask >>= 1;
        bit >>= 1;
    }
}

KWRAND* KwRand_Create(DWORD seed) {
    auto* s = static_cast<KWRAND*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(KWRAND)));
    if (s) KwRand_Seed(s, seed);
    return s;
}

void KwRand_Free(KWRAND* s) {
    if (s) HeapFree(GetProcessHeap(), 0, s);
}
