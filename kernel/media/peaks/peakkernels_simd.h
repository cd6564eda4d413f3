// Private to kernel/media/peaks: what the SSE2 and AVX2 reduce routines share once their
// vector pass has found per-lane extremes: folding lanes into channels, the scalar tail, and
// storing a new extreme into the running array exactly as the portable routine would (for
// 24-bit samples, the first frame holding the extreme supplies all three bytes).
#pragma once

#include "kernel/media/peaks/peakkernels_impl.h"

namespace kwpeaks {

// lanesMin/lanesMax: per lane extremes of the keys of samples [0, done) where lane j holds
// channel j % channels (the lane count is a multiple of the channel count); the samples
// [done, n x channels) are folded in here. With atMin/atMax, the vector pass also kept the
// step (of `lanes` samples) where each lane first reached its extreme, so lane j's extreme is
// sample step x lanes + j and no search for the frame holding a new extreme is needed.
template <class T>
void FoldLanes(BYTE* mm, const BYTE* s, int n, int channels, const int16_t* lanesMin, const int16_t* lanesMax,
               int lanes, int done, const uint16_t* atMin = nullptr, const uint16_t* atMax = nullptr) {
    const int total = n * channels;
    for (int c = 0; c < channels; ++c) {
        int mn = 32767, mx = -32768;
        long mnAt = -1, mxAt = -1;  // first sample holding mn / mx, when the steps are known
        for (int j = c; j < lanes; j += channels) {
            if (atMin) {
                const long a = long(atMin[j]) * lanes + j, b = long(atMax[j]) * lanes + j;
                if (lanesMin[j] < mn || (lanesMin[j] == mn && a < mnAt)) mn = lanesMin[j], mnAt = a;
                if (lanesMax[j] > mx || (lanesMax[j] == mx && b < mxAt)) mx = lanesMax[j], mxAt = b;
                continue;
            }
            if (lanesMin[j] < mn) mn = lanesMin[j];
            if (lanesMax[j] > mx) mx = lanesMax[j];
        }
        for (int i = done + c; i < total; i += channels) {
            const int k = T::KeyOf(s + size_t(i) * T::kBytes);
            if (k < mn) mn = k, mnAt = i;
            if (k > mx) mx = k, mxAt = i;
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
        if (atMin) {
            if (newMin) std::memcpy(emin, s + size_t(mnAt) * T::kBytes, T::kBytes);
            if (newMax) std::memcpy(emax, s + size_t(mxAt) * T::kBytes, T::kBytes);
            continue;
        }
        const BYTE* pmin = nullptr;
        const BYTE* pmax = nullptr;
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
