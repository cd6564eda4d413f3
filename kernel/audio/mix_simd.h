// Private to kernel/audio: the processor variants of the hot mix pairs (float and 16-bit buses
// and sources) and the driver they share. A variant computes exactly what the portable kernel
// computes, in double precision, several samples per step; overlapping blocks, unusual channel
// counts and the tail of a block go to the portable kernel, so results are identical.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/mix.h"
#include "kernel/audio/mix_rule.h"

namespace kwaudio {

// The portable kernel of a pair, whatever the processor.
KWAUDIOMIXFUNC ScalarMixFunction(int dstType, int srcType);

// Gains laid out sample by sample: g[k] = gains[k mod channels] for k < period + channels, the
// period being the least common multiple of the channel count and the widest step (16 samples).
struct GainPattern {
    static constexpr int kMaxChannels = 32;
    double g[17 * kMaxChannels];
    int period = 0;
    // Whether every gain is exactly 1.0 (the unity kernels need no pattern).
    static bool AllUnity(int channels, const double* gains) {
        for (int c = 0; c < channels; ++c)
            if (gains[c] != 1.0) return false;
        return true;
    }
    void Init(int channels, const double* gains) {
        // gcd(16, channels) is a power of two: a shift, not a division.
        const int common = std::min(channels & -channels, 16);
        period = (16 >> __builtin_ctz(unsigned(common))) * channels;
        if (channels == 2) {
            // The engine's stereo buses: a fixed-length fill without the channel counter.
            for (int k = 0; k < 18; k += 2) {
                g[k] = gains[0];
                g[k + 1] = gains[1];
            }
            return;
        }
        // This runs once per mixed block, so it must cost little beside a short block: one
        // counter, no modulo, and no block copy (a short copy per row became a string move
        // that took longer than mixing the block).
        for (int k = 0, c = 0; k < period + channels; ++k) {
            g[k] = gains[c];
            if (++c == channels) c = 0;
        }
    }
};

// Mixes n samples (a multiple of the variant's step) with the gain pattern, starting at its
// first entry.
using MixRunFn = void (*)(uint8_t* d, const uint8_t* s, int64_t n, const double* pattern, int period);

// Step is the variant's width in samples, a power of two: the whole steps of a block are a mask,
// not a division (two integer divisions were about 4% of a stereo bus block's mix).
template <int D, int S, int Step>
void MixDriver(void* dst, const void* src, int count, int channels, const double* gains, MixRunFn run,
               MixRunFn unityRun) {
    static_assert(Step > 0 && (Step & (Step - 1)) == 0, "the step is a power of two");
    if (count < 1 || channels < 1) return;
    if constexpr (SkipsSelfMix<D, S>()) {
        if (dst == src) return;
    }
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    if (channels > GainPattern::kMaxChannels || BlocksOverlap(dst, wd * size_t(count), src, ws * size_t(count))) {
        ScalarMixFunction(D, S)(dst, src, count, channels, gains);
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const int64_t nv = int64_t(count) & ~int64_t(Step - 1);
    // Every gain 1.0: the unity kernel reads no pattern, and the tail's gains are all the same
    // whatever its first channel. The pattern is laid out only for the scaled kernel: beside a
    // bus block of 512 frames it was a sixth of the call.
    if (unityRun && GainPattern::AllUnity(channels, gains)) {
        if (nv > 0) unityRun(d, s, nv, nullptr, 0);
        if (nv < count) ScalarMixFunction(D, S)(d + nv * wd, s + nv * ws, int(count - nv), channels, gains);
        return;
    }
    GainPattern gp;
    gp.Init(channels, gains);
    if (nv > 0) run(d, s, nv, gp.g, gp.period);
    // The tail starts mid-pattern: hand the portable kernel the gains rotated to its first sample.
    if (nv < count) ScalarMixFunction(D, S)(d + nv * wd, s + nv * ws, int(count - nv), channels, gp.g + nv % gp.period);
}

#if KW_AUDIO_X86
void MixF32F32_Sse2(void*, const void*, int, int, const double*);
void MixF32P16_Sse2(void*, const void*, int, int, const double*);
void MixP16F32_Sse2(void*, const void*, int, int, const double*);
void MixP16P16_Sse2(void*, const void*, int, int, const double*);
void MixF32F32_Avx2(void*, const void*, int, int, const double*);
void MixF32P16_Avx2(void*, const void*, int, int, const double*);
void MixP16F32_Avx2(void*, const void*, int, int, const double*);
void MixP16P16_Avx2(void*, const void*, int, int, const double*);
// The float bus pair with AVX-512 registers: only where the kernel reports them usable.
void MixF32F32_Avx512(void*, const void*, int, int, const double*);
#endif

}  // namespace kwaudio
