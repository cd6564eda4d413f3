// Private to kernel/audio: reading and writing one sample of each KWSAMPLETYPE, the
// truncate-and-clamp rule back to integers, and the walk order that lets element-wise
// kernels run on overlapping blocks. Header-only so that every kernel inlines it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/audio/sampletype.h"

namespace kwaudio {

// Traits of one sample type: width, integer range and full scale, and the raw read/write.
template <int T>
struct Sample;

template <int Bytes, bool BigEndian>
inline int64_t LoadInt(const uint8_t* p) {
    if constexpr (Bytes == 1) {
        return static_cast<int8_t>(p[0]);
    } else if constexpr (Bytes == 2) {
        uint16_t v = BigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
        return static_cast<int16_t>(v);
    } else if constexpr (Bytes == 3) {
        uint32_t v = BigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8)
                               : (uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8);
        return static_cast<int32_t>(v) >> 8;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (BigEndian) v = __builtin_bswap32(v);
        return static_cast<int32_t>(v);
    }
}

template <int Bytes, bool BigEndian>
inline void StoreInt(uint8_t* p, int64_t t) {
    const uint32_t v = static_cast<uint32_t>(t);
    if constexpr (Bytes == 1) {
        p[0] = static_cast<uint8_t>(v);
    } else if constexpr (Bytes == 2) {
        if constexpr (BigEndian) {
            p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
        } else {
            uint16_t h = static_cast<uint16_t>(v);
            std::memcpy(p, &h, 2);
        }
    } else if constexpr (Bytes == 3) {
        if constexpr (BigEndian) {
            p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
        } else {
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        }
    } else {
        uint32_t w = BigEndian ? __builtin_bswap32(v) : v;
        std::memcpy(p, &w, 4);
    }
}

template <int Bytes, int Bits, bool BigEndian, bool Unsigned8 = false>
struct IntSample {
    static constexpr bool kFloat = false;
    static constexpr size_t kBytes = Bytes;
    static constexpr int kBits = Bits;  // bits of the value (24 for 24-in-32 words)
    static constexpr int64_t kMin = -(int64_t(1) << (Bits - 1));
    static constexpr int64_t kMax = (int64_t(1) << (Bits - 1)) - 1;
    static constexpr double kScale = double(int64_t(1) << (Bits - 1));
    static constexpr double kInvScale = 1.0 / kScale;
    // The signed value of the sample (a 24-in-32 word is returned whole, even out of range).
    static int64_t Read(const uint8_t* p) {
        if constexpr (Unsigned8) return int64_t(p[0]) - 128;
        return LoadInt<Bytes, BigEndian>(p);
    }
    // t must already lie in the type's range.
    static void Write(uint8_t* p, int64_t t) {
        if constexpr (Unsigned8) {
            p[0] = static_cast<uint8_t>(t + 128);
            return;
        }
        StoreInt<Bytes, BigEndian>(p, t);
    }
};

template <>
struct Sample<KWST_PCM8> : IntSample<1, 8, false, true> {};
template <>
struct Sample<KWST_PCM8S> : IntSample<1, 8, false> {};
template <>
struct Sample<KWST_PCM16> : IntSample<2, 16, false> {};
template <>
struct Sample<KWST_PCM16BE> : IntSample<2, 16, true> {};
template <>
struct Sample<KWST_PCM24> : IntSample<3, 24, false> {};
template <>
struct Sample<KWST_PCM24BE> : IntSample<3, 24, true> {};
template <>
struct Sample<KWST_PCM24IN32> : IntSample<4, 24, false> {};
template <>
struct Sample<KWST_PCM32> : IntSample<4, 32, false> {};
template <>
struct Sample<KWST_PCM32BE> : IntSample<4, 32, true> {};

template <typename F>
struct FloatSample {
    static constexpr bool kFloat = true;
    static constexpr size_t kBytes = sizeof(F);
    static constexpr double kScale = 1.0;
    static constexpr double kInvScale = 1.0;
    static double Read(const uint8_t* p) {
        F v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Write(uint8_t* p, double v) {
        F f = static_cast<F>(v);
        std::memcpy(p, &f, sizeof f);
    }
};
template <>
struct Sample<KWST_FLOAT32> : FloatSample<float> {};
template <>
struct Sample<KWST_FLOAT64> : FloatSample<double> {};

// The value on the nominal -1..1 scale (integer sample / full scale; floats as they are).
template <int T>
inline double Normalised(const uint8_t* p) {
    if constexpr (Sample<T>::kFloat) {
        return Sample<T>::Read(p);
    } else {
        return double(Sample<T>::Read(p)) * Sample<T>::kInvScale;
    }
}

// Truncates y toward zero and clamps it to lo..hi; the clamp is decided on y itself, which
// is the same as clamping after the truncation for integer bounds. NaN gives 0.
inline int64_t TruncClamp(double y, int64_t lo, int64_t hi) {
    if (!(y == y)) return 0;
    if (y <= double(lo)) return lo;
    if (y >= double(hi)) return hi;
    return static_cast<int64_t>(y);
}

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int64_t Clamp24(int64_t v) { return Clamp(v, -8388608, 8388607); }

// Calls one(i) for i in [b, e), ascending or descending.
template <typename F>
inline void ForRange(int64_t b, int64_t e, bool forward, F one) {
    if (forward) {
        for (int64_t i = b; i < e; ++i) one(i);
    } else {
        for (int64_t i = e; i-- > b;) one(i);
    }
}

// Runs an element-wise kernel over n elements of widths wd (destination) and ws (source) so
// that no source element is overwritten before it is read, whatever the overlap of the two
// blocks. run(begin, end, forward) processes [begin, end) in the given direction. The
// destination element i lies before source element i up to a crossover index m (or after
// it): the side where the destination runs ahead is walked backwards and done first.
template <typename Run>
inline void RunOrdered(const void* dst, size_t wd, const void* src, size_t ws, int64_t n, Run run) {
    if (n <= 0) return;
    const intptr_t d = reinterpret_cast<intptr_t>(dst), s = reinterpret_cast<intptr_t>(src);
    const bool disjoint = d + intptr_t(wd * n) <= s || s + intptr_t(ws * n) <= d;
    if (disjoint) {
        run(0, n, true);
        return;
    }
    if (wd == ws) {
        run(0, n, d <= s);
        return;
    }
    if (wd > ws) {
        // d + i*wd - (s + i*ws) grows with i: m is the first i where it is >= 0.
        const intptr_t gap = s - d, step = intptr_t(wd - ws);
        int64_t m = gap <= 0 ? 0 : (gap + step - 1) / step;
        if (m > n) m = n;
        run(m, n, false);
        run(0, m, true);
    } else {
        // d + i*wd - (s + i*ws) shrinks with i: m is the first i where it is <= 0.
        const intptr_t gap = d - s, step = intptr_t(ws - wd);
        int64_t m = gap <= 0 ? 0 : (gap + step - 1) / step;
        if (m > n) m = n;
        run(0, m, false);
        run(m, n, true);
    }
}

// Index of a supported type among the eleven, -1 for anything else.
inline int TypeIndex11(int t) {
    switch (t) {
        case KWST_PCM8: return 0;
        case KWST_PCM8S: return 1;
        case KWST_PCM16: return 2;
        case KWST_PCM16BE: return 3;
        case KWST_PCM24: return 4;
        case KWST_PCM24BE: return 5;
        case KWST_PCM24IN32: return 6;
        case KWST_PCM32: return 7;
        case KWST_PCM32BE: return 8;
        case KWST_FLOAT32: return 9;
        case KWST_FLOAT64: return 10;
        default: return -1;
    }
}

// Index among the eight little-endian and private types that mix, channel and peak kernels
// serve, -1 for anything else.
inline int TypeIndex8(int t) {
    switch (t) {
        case KWST_PCM8: return 0;
        case KWST_PCM8S: return 1;
        case KWST_PCM16: return 2;
        case KWST_PCM24: return 3;
        case KWST_PCM32: return 4;
        case KWST_PCM24IN32: return 5;
        case KWST_FLOAT32: return 6;
        case KWST_FLOAT64: return 7;
        default: return -1;
    }
}

inline constexpr int kTypes11[11] = {KWST_PCM8,      KWST_PCM8S, KWST_PCM16,   KWST_PCM16BE,
                                     KWST_PCM24,     KWST_PCM24BE, KWST_PCM24IN32, KWST_PCM32,
                                     KWST_PCM32BE,   KWST_FLOAT32, KWST_FLOAT64};
inline constexpr int kTypes8[8] = {KWST_PCM8,  KWST_PCM8S,     KWST_PCM16,   KWST_PCM24,
                                   KWST_PCM32, KWST_PCM24IN32, KWST_FLOAT32, KWST_FLOAT64};

}  // namespace kwaudio
