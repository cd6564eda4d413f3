// Private to kernel/audio: the vector bodies shared by the SSE2 and AVX2 conversion files.
// Each variant converts whole vector groups and hands the tail, and any call whose blocks
// overlap, to the portable kernel, so every variant gives the portable kernel's results.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/samplecodec.h"

namespace kwaudio {

// Stores n int32 values already clamped to the 24-bit range as packed little-endian 3-byte
// samples.
inline void Store24(uint8_t* d, const int32_t* v, int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t u = static_cast<uint32_t>(v[k]);
        d[3 * k] = uint8_t(u), d[3 * k + 1] = uint8_t(u >> 8), d[3 * k + 2] = uint8_t(u >> 16);
    }
}

}  // namespace kwaudio
