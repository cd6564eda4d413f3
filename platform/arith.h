// Integer arithmetic of the system's base interface: the scaled product with its rounding.
// Owns no state; any thread.
#pragma once

#include "platform/types.h"

extern "C" {
// number x numerator / denominator through a 64-bit product, rounded half away from zero; -1
// for a zero denominator or a result outside 32 bits.
PLATFORM_API int MulDiv(int number, int numerator, int denominator);
}
