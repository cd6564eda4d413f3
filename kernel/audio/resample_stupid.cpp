// The quick in-place stretch of the first resampler: one block of S frames squeezed or stretched
// to D frames by linear interpolation driven by an integer accumulator, as the engine and the
// drivers use it per block. Audio-thread code: no allocation, no locks; works in place.
#include <cmath>
#include <cstring>

#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/samplevalue.h"

namespace {

// Chooses the filter routine by sample width: 4 bytes means float, anything else double. Input and
// output are the same buffer, so the samples are replaced.
template <typename T>
void RunFilter(T* buf, int32_t frames, int ch, tKWIIR_FILTER* f) {
    if constexpr (sizeof(T) == 4) KwIIR_ProcessFloat(buf, buf, frames, ch, f);
    else KwIIR_ProcessDouble(buf, buf, frames, ch, f);
}

// Sample access for the two families: floats as they are, integers as integer sample values.
template <typename T>
struct FloatOps {
    using V = T;
    static V Get(const void* b, size_t i) { return static_cast<const T*>(b)[i]; }
    static void Put(void* b, size_t i, V v) { static_cast<T*>(b)[i] = v; }
    // The weight e runs from 0, which gives a, to n, which gives b.
    static V Lerp(V a, V b, int64_t e, int64_t n) { return a + (b - a) * static_cast<V>(e) / static_cast<V>(n); }
    static V FromHistory(double h) { return static_cast<V>(h); }
};

// Packed 24-bit samples arrive scaled by 256, so Lerp works with eight extra low bits that Put
// drops. Its division truncates, pulling the result toward a: a = 10, b = 7, e = 1, n = 2 gives 9.
template <KWSAMPLETYPE Type>
struct IntOps {
    using V = int64_t;
    static V Get(const void* b, size_t i) { return kwaudio::GetIntSample(Type, b, i); }
    static void Put(void* b, size_t i, V v) { kwaudio::PutIntSample(Type, b, i, static_cast<int32_t>(v)); }
    // The difference in 64 bits: opposite full-scale 32-bit neighbours must not wrap.
    static V Lerp(V a, V b, int64_t e, int64_t n) { return a + (b - a) * e / n; }
    static V FromHistory(double h) { return static_cast<V>(std::trunc(h)); }
};

// Requires D != S, which the caller has handled. Channels are interleaved and processed one after
// another, each with its own accumulator. The history frame stands in as the left neighbour of
// source frame 0. The filter runs on the longer block: on the source before shrinking, on the
// result after stretching.
template <typename Ops, bool Filtered>
int32_t Stretch(tKWRESAMPLEINSTANCE* inst, void* dst, int32_t D, const void* src, int32_t S) {
    using V = typename Ops::V;
    const int ch = inst->channels;
    const bool filterOn = Filtered && inst->filterCode != 0;
    if (D == 0) {
        // Nothing is written, but the last source frame is kept as the left neighbour for a later
        // stretch.
        if (S > 0)
            for (int c = 0; c < ch; ++c) inst->history[c] = static_cast<double>(Ops::Get(src, size_t(S - 1) * ch + c));
        return 0;
    }
    if (D < S) {
        const void* from = src;
        if constexpr (Filtered) {
            if (filterOn) {
                // Filter into the destination; a separate destination first gets the source, so
                // channels the filter does not cover are carried over rather than left stale.
                using T = V;
                // Copy and filter both cover S frames, so with the filter on dst needs room for S
                // frames, not just D.
                if (dst != src) std::memcpy(dst, src, sizeof(T) * size_t(S) * ch);
                RunFilter(static_cast<T*>(dst), S, ch, inst->filters);
                from = dst;
            }
        }
        for (int c = 0; c < ch; ++c) {
            int64_t e = 0;
            int64_t out = 0;
            // A frame comes out whenever taking D from e drops it below zero. With S = 4 and D =
            // 2, e ends at 2, 0, 2, giving the midpoints of frames 0-1 and 2-3. Since out never
            // passes i, working in place overwrites only frames already read.
            for (int64_t i = 0; i + 1 < S && out < D; ++i) {
                e -= D;
                if (e < 0) {
                    e += S;
                    const V a = Ops::Get(from, size_t(i) * ch + c), b = Ops::Get(from, size_t(i + 1) * ch + c);
                    Ops::Put(dst, size_t(out) * ch + c, Ops::Lerp(a, b, e, S));
                    ++out;
                }
            }
        }
        return D;
    }
    if (S < 1) {
        for (int c = 0; c < ch; ++c) {
            const V h = Ops::FromHistory(inst->history[c]);
            const V s0 = Ops::Get(src, c);
            // Dividing by D + 1 places the frames strictly between the two ends: h = 0, s0 = 8, D
            // = 3 gives 2, 4, 6.
            for (int64_t j = 1; j <= D; ++j) Ops::Put(dst, size_t(j - 1) * ch + c, Ops::Lerp(h, s0, j, int64_t(D) + 1));
        }
        return D;
    }
    for (int c = 0; c < ch; ++c) {
        const V h = Ops::FromHistory(inst->history[c]);
        // Must come after h is read and before the loops below, which in place overwrite the last
        // source frame.
        inst->history[c] = static_cast<double>(Ops::Get(src, size_t(S - 1) * ch + c));
        const V s0 = Ops::Get(src, c);
        // Runs from the end so that in-place writes stay at or above frame j, clear of sources
        // still to be read. With S = 2 and D = 4, e = 4, 2, 0 gives s1, the midpoint of s0 and s1,
        // then s0; the wrap leaves e = 2 for the first frame.
        int64_t j = S - 1, e = D, out = int64_t(D) - 1;
        while (j > 0 && out >= 0) {
            const V a = Ops::Get(src, size_t(j - 1) * ch + c), b = Ops::Get(src, size_t(j) * ch + c);
            do {
                Ops::Put(dst, size_t(out) * ch + c, Ops::Lerp(a, b, e, D));
                --out;
                e -= S;
            } while (e >= 0 && out >= 0);
            e += D;
            --j;
        }
        // The remaining frames lie between the history and source frame 0, which was saved in s0
        // before any write. With S = 1 this loop makes the whole block: h = 0, s0 = 9, D = 3 gives
        // 3, 6, 9.
        for (; out >= 0; --out, e -= S) Ops::Put(dst, size_t(out) * ch + c, Ops::Lerp(h, s0, e, D));
    }
    if constexpr (Filtered) {
        if (filterOn) RunFilter(static_cast<V*>(dst), D, ch, inst->filters);
    }
    return D;
}

}  // namespace

int32_t KwAudio_ResampleStupid(tKWRESAMPLEINSTANCE* inst, void* dst, int32_t D, const void* src, int32_t S) {
    if (!inst || D < 0 || S < 0) return -1;
    const KWSAMPLETYPE type = inst->sampleType;
    const DWORD bytes = KwAudio_BytesFromSampleType(type);
    // Signed 8-bit and big-endian types are refused because GetIntSample and PutIntSample do not
    // handle them.
    switch (type) {
        case KWST_PCM8: case KWST_PCM16: case KWST_PCM24: case KWST_PCM32: case KWST_PCM24IN32:
        case KWST_FLOAT32: case KWST_FLOAT64: break;
        default: return -1;
    }
    // Equal lengths are a plain copy: no filter runs and the history stays as it was.
    if (D == S) {
        if (dst != src && D > 0) std::memcpy(dst, src, size_t(bytes) * inst->channels * D);
        return D;
    }
    if (S > 0) {
        inst->ratio = static_cast<double>(D) / static_cast<double>(S);
        inst->step = static_cast<double>(S) / static_cast<double>(D > 0 ? D : 1);
    }
    switch (type) {
        case KWST_FLOAT32: return Stretch<FloatOps<float>, true>(inst, dst, D, src, S);
        case KWST_FLOAT64: return Stretch<FloatOps<double>, true>(inst, dst, D, src, S);
        case KWST_PCM8: return Stretch<IntOps<KWST_PCM8>, false>(inst, dst, D, src, S);
        case KWST_PCM16: return Stretch<IntOps<KWST_PCM16>, false>(inst, dst, D, src, S);
        case KWST_PCM24: return Stretch<IntOps<KWST_PCM24>, false>(inst, dst, D, src, S);
        case KWST_PCM32: return Stretch<IntOps<KWST_PCM32>, false>(inst, dst, D, src, S);
        // The check above leaves KWST_PCM24IN32 as the one type that can arrive here.
        default: return Stretch<IntOps<KWST_PCM24IN32>, false>(inst, dst, D, src, S);
    }
}
