// Private to kernel/audio: how one source sample is added into one destination sample with a
// gain (float destinations in double precision; 24- and 32-bit destinations scaled and
// saturated; 8-, 16- and 24-in-32-bit destinations through an integer, exact at unit gain).
// Shared by the plain mix kernels and the channel-mix kernels.
#pragma once

#include "kernel/audio/samplecodec.h"

namespace kwaudio {

// The exact integer form of a source sample in the destination's width at gain 1.0: shifts
// only (right shifts keep the sign); a 24-in-32 word is clamped first when it narrows.
template <int D, int S>
inline int64_t ExactInt(const uint8_t* sp) {
    int64_t s = Sample<S>::Read(sp);
    constexpr int shift = Sample<S>::kBits - Sample<D>::kBits;
    if constexpr (S == KWST_PCM24IN32 && shift > 0) s = Clamp24(s);
    if constexpr (shift > 0) return s >> shift;
    if constexpr (shift < 0) return s * (int64_t(1) << -shift);
    return s;
}

// Adds source sample sp into destination sample dp with gain g. NaN contributions to integer
// destinations count as silence; float destinations follow IEEE arithmetic.
template <int D, int S>
inline void MixOne(uint8_t* dp, const uint8_t* sp, double g) {
    using DS = Sample<D>;
    if constexpr (DS::kFloat) {
        DS::Write(dp, DS::Read(dp) + Normalised<S>(sp) * g);
    } else if constexpr (D == KWST_PCM32 || D == KWST_PCM24) {
        double c = Normalised<S>(sp) * g * DS::kScale;
        if (!(c == c)) c = 0.0;
        DS::Write(dp, TruncClamp(double(DS::Read(dp)) + c, DS::kMin, DS::kMax));
    } else {
        int64_t t;
        if constexpr (!Sample<S>::kFloat) {
            if (g == 1.0) {
                t = ExactInt<D, S>(sp);
                DS::Write(dp, Clamp(DS::Read(dp) + t, DS::kMin, DS::kMax));
                return;
            }
        }
        t = TruncClamp(Normalised<S>(sp) * g * DS::kScale, DS::kMin, DS::kMax);
        DS::Write(dp, Clamp(DS::Read(dp) + t, DS::kMin, DS::kMax));
    }
}

// Same-type pairs whose kernels leave a block alone when it is mixed into itself.
template <int D, int S>
constexpr bool SkipsSelfMix() {
    return D == S && D != KWST_PCM24 && D != KWST_PCM32;
}

}  // namespace kwaudio
