// State of the kernel's R250 shift-register random number generator (250 words, lag 103).
// The kernel creates, seeds and frees it; users draw by stepping the state themselves, so
// the record's layout is part of the interface. No lock: one state per user.
#pragma once

#include "kernel/foundation/kwbase.h"

struct KWRAND {
    DWORD index;     // word produced next
    DWORD lagIndex;  // word combined with it
    BYTE next[250];  // entry i holds (i + 1) mod 250
    DWORD buffer[250];
};

KWAPI KWRAND* KwRand_Create(DWORD seed);
KWAPI void KwRand_Seed(KWRAND* state, DWORD seed);
KWAPI void KwRand_Free(KWRAND* state);

// One draw as the users perform it: the xor of the two words, stored back, both indices advanced.
inline DWORD KwRand_Step(KWRAND* s) {
    const DWORD v = s->buffer[s->index] ^ s->buffer[s->lagIndex];
    s->buffer[s->index] = v;
    s->index = s->next[s->index];
    s->lagIndex = s->next[s->lagIndex];
    return v;
}
