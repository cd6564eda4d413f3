// Private to kernel/media/peaks: the sample types' comparison keys and peak conversions, and
// the record loop that every min/max kernel shares. A kernel is the record loop around one
// "reduce" routine (frames into the running array); the processor variants differ only in
// that routine, so their records match the portable kernel's by construction.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "kernel/media/peaks/peakkernels.h"

namespace kwpeaks {

template <class V>
inline V LoadAs(const BYTE* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
inline void StoreAs(BYTE* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

inline int FloatToPeak(double v, double scale, int lo, int hi) {
    if (!(v == v)) return 0;
    const double x = std::trunc(v * scale);
    if (x < lo) return lo;
    if (x > hi) return hi;
    return int(x);
}

// Per sample type: kBytes (stored width), Key (what is compared), KeyOf (key of a stored
// sample) and the conversions of a stored extreme to the three peak types.
struct SmpPcm8 {
    static constexpr int kType = KWST_PCM8, kBytes = 1;
    using Key = int;
    static Key KeyOf(const BYTE* p) { return p[0]; }
    static int To8(const BYTE* p) { return int8_t(p[0] ^ 0x80); }
    static int To16(const BYTE* p) { return int(int8_t(p[0] ^ 0x80)) * 256; }
    static float ToF(const BYTE* p) { return float(int8_t(p[0] ^ 0x80)) / 128.0f; }
};
struct SmpPcm8S {
    static constexpr int kType = KWST_PCM8S, kBytes = 1;
    using Key = int;
    static Key KeyOf(const BYTE* p) { return int8_t(p[0]); }
    static int To8(const BYTE* p) { return int8_t(p[0]); }
    static int To16(const BYTE* p) { return int(int8_t(p[0])) * 256; }
    static float ToF(const BYTE* p) { return float(int8_t(p[0])) / 128.0f; }
};
struct SmpPcm16 {
    static constexpr int kType = KWST_PCM16, kBytes = 2;
    using Key = int;
    static Key KeyOf(const BYTE* p) { return LoadAs<int16_t>(p); }
    static int To8(const BYTE* p) { return LoadAs<int16_t>(p) >> 8; }
    static int To16(const BYTE* p) { return LoadAs<int16_t>(p); }
    static float ToF(const BYTE* p) { return float(LoadAs<int16_t>(p)) / 32768.0f; }
};
// 24-bit: only the top 16 bits (bytes 1 and 2) are compared and converted.
struct SmpPcm24 {
    static constexpr int kType = KWST_PCM24, kBytes = 3;
    using Key = int;
    static Key KeyOf(const BYTE* p) { return int16_t(uint16_t(p[1] | (p[2] << 8))); }
    static int To8(const BYTE* p) { return int8_t(p[2]); }
    static int To16(const BYTE* p) { return KeyOf(p); }
    static float ToF(const BYTE* p) { return float(KeyOf(p)) / 32768.0f; }
};
struct SmpPcm32 {
    static constexpr int kType = KWST_PCM32, kBytes = 4;
    using Key = int32_t;
    static Key KeyOf(const BYTE* p) { return LoadAs<int32_t>(p); }
    static int To8(const BYTE* p) { return LoadAs<int32_t>(p) >> 24; }
    static int To16(const BYTE* p) { return LoadAs<int32_t>(p) >> 16; }
    static float ToF(const BYTE* p) { return float(double(LoadAs<int32_t>(p)) / 2147483648.0); }
};
struct SmpF32 {
    static constexpr int kType = KWST_FLOAT32, kBytes = 4;
    using Key = float;
    static Key KeyOf(const BYTE* p) { return LoadAs<float>(p); }
    static int To8(const BYTE* p) { return FloatToPeak(LoadAs<float>(p), 128.0, -128, 127); }
    static int To16(const BYTE* p) { return FloatToPeak(LoadAs<float>(p), 32768.0, -32768, 32767); }
    static float ToF(const BYTE* p) { return LoadAs<float>(p); }
};
struct SmpF64 {
    static constexpr int kType = KWST_FLOAT64, kBytes = 8;
    using Key = double;
    static Key KeyOf(const BYTE* p) { return LoadAs<double>(p); }
    static int To8(const BYTE* p) { return FloatToPeak(LoadAs<double>(p), 128.0, -128, 127); }
    static int To16(const BYTE* p) { return FloatToPeak(LoadAs<double>(p), 32768.0, -32768, 32767); }
    static float ToF(const BYTE* p) { return float(LoadAs<double>(p)); }
};

// Entry of channel c in a packed running array: minimum at +0, maximum at +kBytes.
template <class T>
inline BYTE* EntryMin(BYTE* mm, int c) {
    return mm + size_t(c) * 2 * T::kBytes;
}
template <class T>
inline BYTE* EntryMax(BYTE* mm, int c) {
    return EntryMin<T>(mm, c) + T::kBytes;
}

// The portable reduce: n frames into the running array, channel by channel. A NaN never
// compares below or above, so it never becomes an extreme.
template <class T>
void ReduceScalar(BYTE* mm, const BYTE* s, int n, int channels) {
    const size_t fb = size_t(channels) * T::kBytes;
    for (int c = 0; c < channels; ++c) {
        BYTE* emin = EntryMin<T>(mm, c);
        BYTE* emax = EntryMax<T>(mm, c);
        typename T::Key mn = T::KeyOf(emin), mx = T::KeyOf(emax);
        const BYTE* p = s + size_t(c) * T::kBytes;
        const BYTE* pmin = nullptr;
        const BYTE* pmax = nullptr;
        for (int i = 0; i < n; ++i, p += fb) {
            const typename T::Key k = T::KeyOf(p);
            if (k < mn) {
                mn = k;
                pmin = p;
            }
            if (k > mx) {
                mx = k;
                pmax = p;
            }
        }
        if (pmin) std::memcpy(emin, pmin, T::kBytes);
        if (pmax) std::memcpy(emax, pmax, T::kBytes);
    }
}

template <int P>
inline void WritePair(void* out, int pair, int lo, int hi) {
    if constexpr (P == KWPEAKTYPE_8) {
        auto* o = static_cast<int8_t*>(out) + size_t(pair) * 2;
        o[0] = int8_t(lo);
        o[1] = int8_t(hi);
    } else {
        auto* o = static_cast<int16_t*>(out) + size_t(pair) * 2;
        o[0] = int16_t(lo);
        o[1] = int16_t(hi);
    }
}

using ReduceFn = void (*)(BYTE* mm, const BYTE* s, int n, int channels);

// The record loop. Frames are consumed while the phase is below the step (the number needed
// is worked out at once, so a variant reduces whole runs); a completed record is written and
// the next one starts from the last frame consumed. A record completed without consuming a
// frame in this call keeps the running array as it stands (it already holds the carry), so
// the kernel never reads before the caller's block.
template <class T, int P, ReduceFn R>
int MinMaxKernel(void* out, int outPos, int step, const void** samples, int* frames, int* phase, int channels,
                 tKWAUDIOPEAK_SAMPLESMINMAX* minmax) {
    auto* mm = reinterpret_cast<BYTE*>(minmax);
    const BYTE* s = static_cast<const BYTE*>(*samples);
    int left = *frames > 0 ? *frames : 0;
    long long ph = *phase;
    const size_t fb = size_t(channels) * T::kBytes;
    bool consumed = false;
    if (ph < step) {
        const long long need = (step - ph + KWAUDIOPEAK_PHASEONE - 1) / KWAUDIOPEAK_PHASEONE;
        if (need > left) {
            R(mm, s, left, channels);
            *samples = s + fb * size_t(left);
            *frames = 0;
            *phase = int(ph + (long long)KWAUDIOPEAK_PHASEONE * left);
            return 0;
        }
        const int n = int(need);
        R(mm, s, n, channels);
        s += fb * size_t(n);
        left -= n;
        ph += (long long)KWAUDIOPEAK_PHASEONE * n;
        consumed = n > 0;
    }
    for (int c = 0; c < channels; ++c) {
        const BYTE* emin = EntryMin<T>(mm, c);
        const BYTE* emax = EntryMax<T>(mm, c);
        if (!(T::KeyOf(emin) <= T::KeyOf(emax))) {
            // Nothing but NaNs (or no frame at all) since the array was set up: silence, not
            // the set-up extremes.
            if constexpr (P == KWPEAKTYPE_FLOAT) {
                static_cast<float*>(out)[size_t(outPos + c) * 2] = 0.0f;
                static_cast<float*>(out)[size_t(outPos + c) * 2 + 1] = 0.0f;
            } else {
                WritePair<P>(out, outPos + c, 0, 0);
            }
        } else if constexpr (P == KWPEAKTYPE_8) {
            WritePair<P>(out, outPos + c, T::To8(emin), T::To8(emax));
        } else if constexpr (P == KWPEAKTYPE_16) {
            WritePair<P>(out, outPos + c, T::To16(emin), T::To16(emax));
        } else {
            float* o = static_cast<float*>(out) + size_t(outPos + c) * 2;
            o[0] = T::ToF(emin);
            o[1] = T::ToF(emax);
        }
        if (consumed) {
            const BYTE* carry = s - fb + size_t(c) * T::kBytes;
            const typename T::Key k = T::KeyOf(carry);
            if (k == k) {
                std::memcpy(EntryMin<T>(mm, c), carry, T::kBytes);
                std::memcpy(EntryMax<T>(mm, c), carry, T::kBytes);
            } else {
                // A NaN carry would never be replaced by a number: start the channel empty.
                KwAudioPeak_InitMinMaxArray(T::kType, 1, reinterpret_cast<tKWAUDIOPEAK_SAMPLESMINMAX*>(EntryMin<T>(mm, c)));
            }
        }
    }
    ph -= step;
    *samples = s;
    *frames = left;
    *phase = int(ph);
    return 1;
}

// Index of the peak type in a variant table: 0 for 8-bit, 1 for 16-bit, 2 for float; -1 else.
inline int PeakIndex(int peakType) {
    switch (peakType) {
    case KWPEAKTYPE_8: return 0;
    case KWPEAKTYPE_DEFAULT:
    case KWPEAKTYPE_16: return 1;
    case KWPEAKTYPE_FLOAT: return 2;
    default: return -1;
    }
}

template <class T, ReduceFn R>
KWAUDIOPEAKMINMAXFUNC KernelFor(int peakIndex) {
    switch (peakIndex) {
    case 0: return MinMaxKernel<T, KWPEAKTYPE_8, R>;
    case 1: return MinMaxKernel<T, KWPEAKTYPE_16, R>;
    case 2: return MinMaxKernel<T, KWPEAKTYPE_FLOAT, R>;
    default: return nullptr;
    }
}

}  // namespace kwpeaks
