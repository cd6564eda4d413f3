// Private to kernel/audio: the equaliser's band runner over a whole block (every active band of
// every channel, in place) and its reference, which runs one band over one channel at a time.
// Both leave identical samples and delay lines.
#pragma once

#include <cstdint>

#include "kernel/audio/eq.h"

namespace kwaudio {

template <typename T>
void EqRunBandsReference(tKWEQINSTANCE* eq, T* dst, int32_t frames);
template <typename T>
void EqRunBands(tKWEQINSTANCE* eq, T* dst, int32_t frames);

}  // namespace kwaudio
