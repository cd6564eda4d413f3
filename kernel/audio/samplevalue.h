// One-sample helpers: a sample of any KWSAMPLETYPE read as or written from a double, one sample
// copied, the double-to-integer converters (truncating, then clamping) and the two MulDivs. Stateless,
// any thread; the resampler's integer kernels apply the same integer sample values inline.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/audio/sampletype.h"

uint8_t KwAudio_DoubleToUInt8(double x);
int16_t KwAudio_DoubleToInt16(double x);
int32_t KwAudio_DoubleToInt24In32(double x);
int32_t KwAudio_DoubleToInt32(double x);
void* KwAudio_DoubleToInt24(void* dst3, double x);
double KwAudio_Int24ToDouble(uint32_t packed);
double KwAudio_GetSampleAsDouble(KWSAMPLETYPE type, const void* buffer, uint32_t index);
void KwAudio_PutSampleFromDouble(KWSAMPLETYPE type, void* buffer, uint32_t index, double x);
void KwAudio_CopyOneSample(KWSAMPLETYPE type, void* dst, const void* src);
// Two scalings of a 64-bit product a * b by c, for callers that must not mix them up:
// - KwMulDiv truncates toward zero (what the resampler's integer interpolation is defined
//   with); a zero divisor gives 0 and the quotient saturates to 32 bits.
// - KwMulDivRound is the platform's MulDiv: half away from zero (frame counts of the loop
//   engine and the transient detector); a zero divisor or a quotient outside 32 bits gives -1.
int32_t KwMulDiv(int32_t a, int32_t b, int32_t c);
int32_t KwMulDivRound(int32_t a, int32_t b, int32_t c);

namespace kwaudio {

// Integer sample values as the interpolation kernels compute with them: 8-bit as byte - 128,
// 16-bit sign-extended, packed 24-bit as value x 256, 32-bit words as they are.
inline int32_t GetIntSample(KWSAMPLETYPE type, const void* buffer, size_t index) {
    const auto* b = static_cast<const uint8_t*>(buffer);
    switch (type) {
        case KWST_PCM8: return static_cast<int8_t>(b[index] ^ 0x80);
        case KWST_PCM16: {
            int16_t v;
            std::memcpy(&v, b + 2 * index, 2);
            return v;
        }
        case KWST_PCM24: {
            const uint8_t* p = b + 3 * index;
            return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
        }
        case KWST_PCM32:
        case KWST_PCM24IN32: {
            int32_t v;
            std::memcpy(&v, b + 4 * index, 4);
            return v;
        }
        default: return 0;
    }
}

// Stores the low bits the type keeps (8-bit with its top bit flipped, 24-bit the top three bytes).
inline void PutIntSample(KWSAMPLETYPE type, void* buffer, size_t index, int32_t v) {
    auto* b = static_cast<uint8_t*>(buffer);
    const auto u = static_cast<uint32_t>(v);
    switch (type) {
        case KWST_PCM8: b[index] = static_cast<uint8_t>(u ^ 0x80); break;
        case KWST_PCM16: {
            const auto s = static_cast<uint16_t>(u);
            std::memcpy(b + 2 * index, &s, 2);
            break;
        }
        case KWST_PCM24: {
            uint8_t* p = b + 3 * index;
            p[0] = static_cast<uint8_t>(u >> 8);
            p[1] = static_cast<uint8_t>(u >> 16);
            p[2] = static_cast<uint8_t>(u >> 24);
            break;
        }
        case KWST_PCM32:
        case KWST_PCM24IN32: std::memcpy(b + 4 * index, &u, 4); break;
        default: break;
    }
}

// Round to nearest (ties to even) by the 2^52 + 2^31 trick; valid for magnitudes below 2^31.
inline int32_t RoundToInt32(double x) {
    const double shifted = x + 4503601774854144.0;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits) - 0x80000000u);
}

}  // namespace kwaudio
