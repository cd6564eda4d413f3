// Private to kernel/audio: the per-sample conversion rules (general rule with a gain, and the
// copy / rule / most-significant-bits kinds at unit gain), shared by the conversion kernels
// and the channel-copy kernels. Header-only so that each kernel inlines them.
#pragma once

#include <climits>

#include "kernel/audio/samplecodec.h"

namespace kwaudio {

// What a pair does at gain exactly 1.0: C copy, R the general rule, H keep the most
// significant bits, N no kernel. Rows: destination, columns: source, both in the order of
// kTypes11 (8, 8S, 16, 16BE, 24, 24BE, 24in32, 32, 32BE, float, double).
constexpr char kUnitKind[11][12] = {
    "CRHRHRHHRRR",  // PCM8
    "RCHRHRHHRRR",  // PCM8S
    "RRCRHHHHRRR",  // PCM16
    "RRRCRRNHNRR",  // PCM16BE
    "RRRRCRRHRRR",  // PCM24
    "RRRRRCNRNRR",  // PCM24BE
    "RRRRRRCHRRR",  // PCM24IN32
    "RRRRRRHCRRR",  // PCM32
    "RRRRRRRRCRR",  // PCM32BE
    "RRRRRRRRRCR",  // FLOAT32
    "RRRRRRRRRRC",  // FLOAT64
};

constexpr int Index11(int t) {
    for (int i = 0; i < 11; ++i)
        if (kTypes11[i] == t) return i;
    return -1;
}

// The general rule for one sample.
template <int D, int S>
inline void RuleOne(uint8_t* dp, const uint8_t* sp, double g) {
    using DS = Sample<D>;
    using SS = Sample<S>;
    if constexpr (D == KWST_PCM16BE && S == KWST_PCM32) {
        // The one pair that scales the raw sample and keeps its top 16 bits.
        const int64_t t = TruncClamp(double(SS::Read(sp)) * g, INT32_MIN, INT32_MAX);
        DS::Write(dp, t >> 16);
    } else {
        double v;
        if constexpr (SS::kFloat) {
            v = SS::Read(sp) * g;
        } else {
            v = (double(SS::Read(sp)) * SS::kInvScale) * g;
        }
        if constexpr (DS::kFloat) {
            DS::Write(dp, v);
        } else {
            DS::Write(dp, TruncClamp(v * DS::kScale, DS::kMin, DS::kMax));
        }
    }
}

// Unit gain, kind H: the source's most significant bits, sign kept (rounds toward -inf).
template <int D, int S>
inline void HighOne(uint8_t* dp, const uint8_t* sp) {
    int64_t t = Sample<S>::Read(sp);
    if constexpr (S == KWST_PCM24IN32) t = Clamp24(t);
    constexpr int shift = Sample<S>::kBits - Sample<D>::kBits;
    if constexpr (shift > 0) {
        t >>= shift;
    } else if constexpr (shift < 0) {
        t *= int64_t(1) << -shift;
    }
    Sample<D>::Write(dp, t);
}

// One sample at unit gain, by the pair's kind.
template <int D, int S>
inline void UnitOne(uint8_t* dp, const uint8_t* sp) {
    constexpr char kind = kUnitKind[Index11(D)][Index11(S)];
    if constexpr (kind == 'C') {
        std::memcpy(dp, sp, Sample<S>::kBytes);
    } else if constexpr (kind == 'H') {
        HighOne<D, S>(dp, sp);
    } else {
        RuleOne<D, S>(dp, sp, 1.0);
    }
}

}  // namespace kwaudio
