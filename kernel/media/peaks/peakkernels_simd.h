// Private to kernel/media/peaks: what the SSE2 and AVX2 reduce routines share once their
// vector pass has found per-lane extremes: folding lanes into channels, the scalar tail, and
// storing a new extreme into the running array exactly as the portable routine would (for
// 24-bit samples, the first frame holding the extreme supplies all three bytes).
#pragma once

#include "kernel/media/peaks/peakkernels_impl.h"

namespace kwpeaks {

// The first sample index i of channel c (i mod channels == c) among `total` interleaved
// samples at s whose key equals `key`, or -1: a vector search in place of the per-sample one.
using FirstKeyFn = int (*)(const BYTE* s, int total, int channels, int c, int key);

// lanesMin/lanesMax: per lane extremes of the keys of samples [0, done) where lane j holds
// channel j % channels (the lane count is a multiple of the channel count); the samples
// [done, n x channels) are folded in here.
template <class T>
void FoldLanes(BYTE* mm, const BYTE* s, int n, int channels, const int16_t* lanesMin, const int16_t* lanesMax,
               int lanes, int done, FirstKeyFn first = nullptr) {
    const int total = n * channels;
    for (int c = 0; c < channels; ++c) {
        int mn = 32767, mx = -32768;
        for (int j = c; j < lanes; j += channels) {
            if (lanesMin[j] < mn) mn = lanesMin[j];
            if (lanesMax[j] > mx) mx = lanesMax[j];
        }
        for (int i = done + c; i < total; i += channels) {
            const int k = T::KeyOf(s + size_t(i) * T::kBytes);
            if (k < mn) mn = k;
            if (k > mx) mx = k;
        }
        BYTE* emin = EntryMin<T>(mm, c);
        BYTE* emax = EntryMax<T>(mm, c);
        const bool newMin = mn < T::KeyOf(emin), newMax = mx > T::KeyOf(emax);
        if (!newMin && !newMax) continue;
        if constexpr (T::kType == KWST_PCM16) {
            // The key is the whole sample: no need to find the frame that holds it.
            if (newMin) StoreAs<int16_t>(emin, int16_t(mn));
            if (newMax) StoreAs<int16_t>(emax, int16_t(mx));
            continue;
        }
        const BYTE* pmin = nullptr;
        const BYTE* pmax = nullptr;
        if (first) {
            const int imin = newMin ? first(s, total, channels, c, mn) : -1;
            const int imax = newMax ? first(s, total, channels, c, mx) : -1;
            if (imin >= 0) std::memcpy(emin, s + size_t(imin) * T::kBytes, T::kBytes);
            if (imax >= 0) std::memcpy(emax, s + size_t(imax) * T::kBytes, T::kBytes);
            continue;
        }
        for (int i = c; i < total && ((newMin && !pmin) || (newMax && !pmax)); i += channels) {
            const BYTE* p = s + size_t(i) * T::kBytes;
            const int k = T::KeyOf(p);
            if (newMin && !pmin && k == mn) pmin = p;
            if (newMax && !pmax && k == mx) pmax = p;
        }
        if (pmin) std::memcpy(emin, pmin, T::kBytes);
        if (pmax) std::memcpy(emax, pmax, T::kBytes);
    }
}

}  // namespace kwpeaks
