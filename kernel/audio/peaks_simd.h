// Private to kernel/audio: the block-wise driver of the processor-specific peak kernels. A
// vector pass finds each lane's largest magnitude over a block of frames; blocks that cannot
// end a clip run are settled from those maxima (the position by a short backward search), and
// any other block, the tail and unusual channel counts run the portable per-sample rules, so
// the records equal the portable kernel's.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/peaks.h"
#include "kernel/audio/samplecodec.h"

namespace kwaudio {

KWAUDIOFINDPEAKSFUNC ScalarFindPeaksFunction(int type);

// Largest magnitude per channel over count samples (a multiple of the lane count), and per
// channel whether a float sample exceeded 1.0. Lane l holds channel l mod channels (channels
// divides the lane count), so the lanes fold onto the channels inside the registers.
using PeakBlockFn = void (*)(const uint8_t* p, int count, int channels, double* chanMax, int* chanOver);
// The last of `frames` frames at p whose channel c has magnitude m, or -1 (a vector search in
// place of the per-sample one; channels divides the variant's lane count).
using PeakLastFn = int (*)(const uint8_t* p, int frames, int channels, int c, double m);

struct PeakState {
    double max = 0;
    int64_t pos = 0, run = 0;
    int64_t pending = -1;  // first frame of a vector block holding `max`, its position not searched yet
    int clipped = 0;
    bool done = false;
};

template <int T>
inline double Magnitude(const uint8_t* p) {
    using S = Sample<T>;
    if constexpr (S::kFloat) {
        return std::fabs(S::Read(p));
    } else {
        const int64_t v = S::Read(p);
        const int64_t a = v < 0 ? -v : v;
        return double(a > S::kMax ? S::kMax : a);
    }
}

// The per-sample rules over frames [f0, f1) of one channel, continuing from st.
template <int T>
void ScanFrames(const uint8_t* base, int channels, int c, int clipRun, int64_t f0, int64_t f1, PeakState& st) {
    using S = Sample<T>;
    if (st.done) return;
    const size_t stride = S::kBytes * size_t(channels);
    const uint8_t* p = base + S::kBytes * size_t(c) + stride * size_t(f0);
    for (int64_t f = f0; f < f1; ++f, p += stride) {
        const double a = Magnitude<T>(p);
        if (a >= st.max) st.max = a, st.pos = f;
        if constexpr (T == KWST_FLOAT32) {
            if (a > 1.0) st.clipped = 1;
        } else {
            if (a >= double(S::kMax)) {
                if (++st.run >= clipRun) {
                    st.clipped = 1;
                    st.done = true;
                    return;
                }
            } else {
                st.run = 0;
            }
        }
    }
}

// Settles a pending maximum: the last frame of its block holding it (the block's maximum is
// `max`, so the search always finds it unless NaN handling differs, which keeps the old position).
template <int T>
void ResolvePending(const uint8_t* base, int channels, int c, int64_t block, PeakState& s, PeakLastFn last) {
    using S = Sample<T>;
    if (s.pending < 0) return;
    const size_t stride = S::kBytes * size_t(channels);
    const int64_t f0 = s.pending;
    s.pending = -1;
    if (last) {
        const int at = last(base + stride * size_t(f0), int(block), channels, c, s.max);
        if (at >= 0) s.pos = f0 + at;
        return;
    }
    const uint8_t* p = base + stride * size_t(f0 + block - 1) + S::kBytes * size_t(c);
    for (int64_t f = f0 + block - 1; f >= f0; --f, p -= stride) {
        if (Magnitude<T>(p) == s.max) {
            s.pos = f;
            return;
        }
    }
}

template <int T>
void PeaksBlocked(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks, int lanes,
                  PeakBlockFn block, PeakLastFn last = nullptr) {
    using S = Sample<T>;
    if (channels < 1) return;
    if (channels > lanes || lanes % channels != 0) {
        ScalarFindPeaksFunction(T)(channels, clipRun, samples, frames, peaks);
        return;
    }
    constexpr int64_t kBlock = 256;
    const auto* base = static_cast<const uint8_t*>(samples);
    const size_t stride = S::kBytes * size_t(channels);
    PeakState st[16];
    int64_t f0 = 0;
    for (; f0 + kBlock <= frames; f0 += kBlock) {
        bool vector = true;
        for (int c = 0; c < channels; ++c) vector = vector && !st[c].done;
        double bm[16];
        int over[16];
        if (vector) block(base + stride * size_t(f0), int(kBlock) * channels, channels, bm, over);
        if (vector) {
            // A full-scale sample may extend or end a clip run: leave those blocks to the rules.
            if constexpr (T != KWST_FLOAT32) {
                for (int c = 0; c < channels; ++c) vector = vector && bm[c] < double(S::kMax);
            }
        }
        if (!vector) {
            for (int c = 0; c < channels; ++c) {
                ResolvePending<T>(base, channels, c, kBlock, st[c], last);
                ScanFrames<T>(base, channels, c, clipRun, f0, f0 + kBlock, st[c]);
            }
            continue;
        }
        // Only the last block reaching the running maximum is searched for its position, once,
        // when a later block or the per-sample rules could move it, or at the end.
        for (int c = 0; c < channels; ++c) {
            PeakState& s = st[c];
            if (bm[c] >= s.max) {
                // A block maximum of 0 may come from NaN samples alone, which hold no position:
                // settle such a block at once so that an earlier block keeps its claim.
                if (bm[c] == 0) ResolvePending<T>(base, channels, c, kBlock, s, last);
                s.max = bm[c];
                s.pending = f0;
                if (bm[c] == 0) ResolvePending<T>(base, channels, c, kBlock, s, last);
            }
            s.run = 0;
            if (over[c]) s.clipped = 1;
        }
    }
    for (int c = 0; c < channels; ++c) {
        ResolvePending<T>(base, channels, c, kBlock, st[c], last);
        ScanFrames<T>(base, channels, c, clipRun, f0, frames, st[c]);
        peaks[c].peak = S::kFloat ? float(st[c].max) : float(st[c].max * S::kInvScale);
        peaks[c].position = int32_t(st[c].pos - st[c].run);
        peaks[c].clipped = st[c].clipped;
    }
}

#if KW_AUDIO_X86
void PeaksPcm16_Sse2(int, int, const void*, int, tKWPEAKINFO*);
void PeaksFloat32_Sse2(int, int, const void*, int, tKWPEAKINFO*);
void PeaksPcm16_Avx2(int, int, const void*, int, tKWPEAKINFO*);
void PeaksFloat32_Avx2(int, int, const void*, int, tKWPEAKINFO*);
#endif

}  // namespace kwaudio
