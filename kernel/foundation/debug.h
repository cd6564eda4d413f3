// Developer debug output: KwDebugString writes a text to the file or device named in the user
// profile (section "Debug"), or to the screen. Process-wide state meant for one thread at a
// time; writes are unbuffered.
#pragma once

#include "kernel/foundation/kwbase.h"

constexpr int KWDEBUG_TOFILE = 2;

// text: zero-ended; newLine ends the line after it; target 2 writes to the file or device,
// any other value to the screen.
KWAPI void KwDebugString(char* text, BOOL newLine, int target);

// Internal: forgets the opened target and the screen box so that the profile is read again (tests, re-start).
void KwDebug_Reset();
