// One-sample conversions between stored samples and doubles, one-sample copies and the two MulDivs.
// Used one sample at a time by the resampler's generic path, the channel operations and the
// peak code; stateless, no allocation, any thread.
#include "kernel/audio/samplevalue.h"

#include <cmath>

#include "platform/arith.h"

namespace {

// Reciprocals of 2^7, 2^15, 2^31 and 2^23. Being powers of two, they scale integer samples to
// doubles without rounding error.
constexpr double kScale8 = 0.0078125;
constexpr double kScale16 = 3.0517578125e-05;
constexpr double kScale31 = 4.656612873077393e-10;
constexpr double kScale23 = 1.1920928955078125e-07;

// Truncate toward zero, then clamp; NaN reads as 0 rather than an undefined conversion.
int64_t TruncClamp(double y, int64_t lo, int64_t hi) {
    if (!(y == y)) return 0;
    // Bounds are tested on the double, before the cast, because converting an out-of-range or
    // infinite value to an integer is undefined.
    if (y <= static_cast<double>(lo)) return lo;
    if (y >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(y);
}

}  // namespace

uint8_t KwAudio_DoubleToUInt8(double x) {
    return static_cast<uint8_t>(TruncClamp(x * 128.0, -128, 127) + 128);
}

int16_t KwAudio_DoubleToInt16(double x) { return static_cast<int16_t>(TruncClamp(x * 32768.0, -32768, 32767)); }

int32_t KwAudio_DoubleToInt24In32(double x) {
    return static_cast<int32_t>(TruncClamp(x * 8388608.0, -8388608, 8388607));
}

int32_t KwAudio_DoubleToInt32(double x) {
    return static_cast<int32_t>(TruncClamp(x * 2147483648.0, INT32_MIN, INT32_MAX));
}

void* KwAudio_DoubleToInt24(void* dst3, double x) {
    const auto v = static_cast<uint32_t>(TruncClamp(x * 8388608.0, -8388608, 8388607));
    auto* p = static_cast<uint8_t*>(dst3);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    return dst3;
}

double KwAudio_Int24ToDouble(uint32_t packed) {
    // The shift moves the 24-bit sign to bit 31 and discards the top byte of packed, hence the
    // 2^31 scale: 0x800000 gives -1.0.
    return static_cast<int32_t>(packed << 8) * kScale31;
}

double KwAudio_GetSampleAsDouble(KWSAMPLETYPE type, const void* buffer, uint32_t index) {
    switch (type) {
        case KWST_PCM8: return kwaudio::GetIntSample(type, buffer, index) * kScale8;
        case KWST_PCM16: return kwaudio::GetIntSample(type, buffer, index) * kScale16;
        // GetIntSample returns packed 24-bit values times 256, so they share the 32-bit scale.
        case KWST_PCM24:
        case KWST_PCM32: return kwaudio::GetIntSample(type, buffer, index) * kScale31;
        case KWST_PCM24IN32: return kwaudio::GetIntSample(type, buffer, index) * kScale23;
        case KWST_FLOAT32: {
            float v;
            std::memcpy(&v, static_cast<const uint8_t*>(buffer) + 4 * size_t(index), 4);
            return v;
        }
        case KWST_FLOAT64: {
            double v;
            std::memcpy(&v, static_cast<const uint8_t*>(buffer) + 8 * size_t(index), 8);
            return v;
        }
        // This is also a legitimate full-scale sample, so the result alone cannot reveal an
        // unsupported type.
        default: return -1.0;
    }
}

void KwAudio_PutSampleFromDouble(KWSAMPLETYPE type, void* buffer, uint32_t index, double x) {
    auto* b = static_cast<uint8_t*>(buffer);
    switch (type) {
        case KWST_PCM8: b[index] = KwAudio_DoubleToUInt8(x); break;
        case KWST_PCM16: {
            const int16_t v = KwAudio_DoubleToInt16(x);
            std::memcpy(b + 2 * size_t(index), &v, 2);
            break;
        }
        case KWST_PCM24: KwAudio_DoubleToInt24(b + 3 * size_t(index), x); break;
        case KWST_PCM32: {
            const int32_t v = KwAudio_DoubleToInt32(x);
            std::memcpy(b + 4 * size_t(index), &v, 4);
            break;
        }
        // Floating-point samples are stored without clamping, so values beyond -1..1 survive; the
        // integer cases saturate.
        case KWST_FLOAT32: {
            const auto v = static_cast<float>(x);
            std::memcpy(b + 4 * size_t(index), &v, 4);
            break;
        }
        case KWST_FLOAT64: std::memcpy(b + 8 * size_t(index), &x, 8); break;
        case KWST_PCM24IN32: {
            const int32_t v = KwAudio_DoubleToInt24In32(x);
            std::memcpy(b + 4 * size_t(index), &v, 4);
            break;
        }
        default: break;
    }
}

void KwAudio_CopyOneSample(KWSAMPLETYPE type, void* dst, const void* src) {
    const DWORD bytes = KwAudio_BytesFromSampleType(type);
    // Only the width matters, so big-endian and signed 8-bit samples can be copied as well. An
    // unknown type has width 0 and leaves dst untouched.
    if (bytes) std::memmove(dst, src, bytes);
}

int32_t KwMulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return 0;
    // The 64-bit product cannot overflow. Saturation matters when the quotient outgrows 32 bits:
    // INT32_MIN * -1 / 1 gives INT32_MAX.
    const int64_t q = static_cast<int64_t>(a) * b / c;
    if (q > INT32_MAX) return INT32_MAX;
    if (q < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(q);
}

// Differs from KwMulDiv on fractions: 7 * 1 / 2 gives 4 here and 3 there.
int32_t KwMulDivRound(int32_t a, int32_t b, int32_t c) { return MulDiv(a, b, c); }
