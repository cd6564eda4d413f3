// Peak-search kernels for the eight little-endian and private sample types (16-bit and float
// with SSE2/AVX2 variants giving the same records), their getter and one-call companion.
// Integer types compare integer magnitudes; float types compare values, so a NaN is never
// larger than the peak so far and never counts as full scale.
#include "kernel/audio/peaks.h"

#include <cmath>

#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/peaks_simd.h"
#include "kernel/audio/samplecodec.h"

namespace kwaudio {
namespace {

template <int T>
void IntPeaks(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    using S = Sample<T>;
    const auto* base = static_cast<const uint8_t*>(samples);
    const size_t stride = S::kBytes * size_t(channels > 0 ? channels : 0);
    // The most negative value counts as the largest positive one.
    constexpr int64_t full = T == KWST_PCM24IN32 ? 8388607 : S::kMax;
    for (int c = 0; c < channels; ++c) {
        int64_t max = 0;
        int64_t pos = 0, run = 0;
        int clipped = 0;
        const uint8_t* p = base + S::kBytes * size_t(c);
        for (int f = 0; f < frames; ++f, p += stride) {
            int64_t v = S::Read(p);
            int64_t a = v < 0 ? -v : v;
            if constexpr (T != KWST_PCM24IN32) {
                if (a > S::kMax) a = S::kMax;
            }
            if (a >= max) max = a, pos = f;
            if constexpr (T == KWST_PCM24IN32) {
                if (a > full) {  // outside the 24-bit range: clipped at once
                    clipped = 1;
                    break;
                }
            }
            if (a >= full) {
                if (++run >= clipRun) {
                    clipped = 1;
                    break;
                }
            } else {
                run = 0;
            }
        }
        peaks[c].peak = float(double(max) * S::kInvScale);
        peaks[c].position = int32_t(pos - run);
        peaks[c].clipped = clipped;
    }
}

template <int T>
void FloatPeaks(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks) {
    using S = Sample<T>;
    const auto* base = static_cast<const uint8_t*>(samples);
    const size_t stride = S::kBytes * size_t(channels > 0 ? channels : 0);
    for (int c = 0; c < channels; ++c) {
        double max = 0;
        int64_t pos = 0, run = 0;
        int clipped = 0;
        const uint8_t* p = base + S::kBytes * size_t(c);
        for (int f = 0; f < frames; ++f, p += stride) {
            const double a = std::fabs(S::Read(p));
            if (a >= max) max = a, pos = f;
            if constexpr (T == KWST_FLOAT32) {
                if (a > 1.0) clipped = 1;  // no run and the scan goes on
            } else {
                if (a >= 1.0) {
                    if (++run >= clipRun) {
                        clipped = 1;
                        break;
                    }
                } else {
                    run = 0;
                }
            }
        }
        peaks[c].peak = float(max);
        peaks[c].position = int32_t(pos - run);
        peaks[c].clipped = clipped;
    }
}

KWAUDIOFINDPEAKSFUNC Kernel(int type) {
    switch (type) {
        case KWST_PCM8:
            return &IntPeaks<KWST_PCM8>;
        case KWST_PCM8S:
            return &IntPeaks<KWST_PCM8S>;
        case KWST_PCM16:
            return &IntPeaks<KWST_PCM16>;
        case KWST_PCM24:
            return &IntPeaks<KWST_PCM24>;
        case KWST_PCM32:
            return &IntPeaks<KWST_PCM32>;
        case KWST_PCM24IN32:
            return &IntPeaks<KWST_PCM24IN32>;
        case KWST_FLOAT32:
            return &FloatPeaks<KWST_FLOAT32>;
        case KWST_FLOAT64:
            return &FloatPeaks<KWST_FLOAT64>;
        default:
            return nullptr;
    }
}

// 16-bit and float processor variants by instruction set; the portable kernel first,
// variants installed over it once.
struct VariantTable {
    KWAUDIOFINDPEAKSFUNC pcm16[KWAUDIO_ISA_COUNT], float32[KWAUDIO_ISA_COUNT];
    VariantTable() {
        for (int t = 0; t < KWAUDIO_ISA_COUNT; ++t) pcm16[t] = Kernel(KWST_PCM16), float32[t] = Kernel(KWST_FLOAT32);
#if KW_AUDIO_X86
        pcm16[KWAUDIO_ISA_SSE2] = PeaksPcm16_Sse2;
        float32[KWAUDIO_ISA_SSE2] = PeaksFloat32_Sse2;
        pcm16[KWAUDIO_ISA_AVX2] = PeaksPcm16_Avx2;
        float32[KWAUDIO_ISA_AVX2] = PeaksFloat32_Avx2;
#endif
    }
};

}  // namespace

KWAUDIOFINDPEAKSFUNC ScalarFindPeaksFunction(int type) {
    return Kernel(type);
}

}  // namespace kwaudio

KWAUDIOFINDPEAKSFUNC KwAudio_GetFindPeaksFunction(const WAVEFORMATEX* format) {
    const int type = KwAudio_GetSampleType(format);
    if (type != KWST_PCM16 && type != KWST_FLOAT32) return kwaudio::Kernel(type);
    static const kwaudio::VariantTable table;
    const KWAUDIOISA isa = KwAudio_BestIsa();
    return type == KWST_PCM16 ? table.pcm16[isa] : table.float32[isa];
}

HRESULT KwAudio_FindPeaks(const WAVEFORMATEX* format, int clipRun, const void* samples, int frames,
                          tKWPEAKINFO* peaks) {
    if (frames == 0) return S_OK;
    KWAUDIOFINDPEAKSFUNC fn = KwAudio_GetFindPeaksFunction(format);
    if (!fn) return E_NOTIMPL;
    fn(format->nChannels, clipRun, samples, frames, peaks);
    return S_OK;
}
