// Private to kernel/audio: the equaliser's band runner over a whole block (every active band of
// every channel, from the source into the destination) and its reference, which runs one band
// over one channel at a time in place. Both leave identical samples and delay lines.
#pragma once

#include <cstdint>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/eq.h"

namespace kwaudio {

// One band step on the sample at p, in place (delay values d0, d1). Every runner computes
// with exactly these operations in this order, so their results agree bit for bit.
template <typename T>
inline void EqStep(T* p, int type, double ig, double a0, double a1, double& d0, double& d1) {
    const double x = *p;
    double w, y;
    if (type == KWEQ_PEAK) {
        w = ig * x + a0 * d0 + a1 * d1;
        y = x + w - d1;
    } else {
        w = ig * x + a0 * d0;
        y = type == KWEQ_LOWSHELF ? x + w + d0 : x + w - d0;
    }
    *p = static_cast<T>(y);
    d1 = d0;
    d0 = w;
}

// The active bands (1 to 4) of a stereo block for the vector runner: [band][channel].
struct EqStereoLanes {
    int bands;
    int type[4];
    double ig[4][2], a0[4][2], a1[4][2], d0[4][2], d1[4][2];
};

#if KW_AUDIO_X86
// Runs the bands over a stereo block in place with the band lanes of both channels side by
// side; the delay values are updated in v.
template <typename T>
void EqRunStereo_Avx2(EqStereoLanes& v, T* dst, int32_t frames);
// The same from src into dst (the same buffer, or apart) with all the lanes in one register.
template <typename T>
void EqRunStereo_Avx512(EqStereoLanes& v, T* dst, const T* src, int32_t frames);
#endif

// The widest vector runner EqRunBands may take (tests reach the narrower ones with it).
enum class EqVector { None, Avx2, Avx512 };

template <typename T>
void EqRunBandsReference(tKWEQINSTANCE* eq, T* dst, int32_t frames);
// src and dst hold frames x channels samples; they may be the same buffer.
template <typename T>
void EqRunBands(tKWEQINSTANCE* eq, T* dst, const T* src, int32_t frames, EqVector widest = EqVector::Avx512);

}  // namespace kwaudio
