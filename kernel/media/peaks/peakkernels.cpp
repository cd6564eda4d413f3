// The portable min/max and peak resample kernels, the lookup that picks the processor
// variant, and the running-array helpers. The portable kernels are the reference: every
// variant must give the same records.
#include "kernel/media/peaks/peakkernels.h"

#include <cfloat>
#include <climits>
#include <limits>

#include "kernel/audio/convert.h"
#include "kernel/foundation/cpuinfo.h"
#include "kernel/media/peaks/peakkernels_impl.h"
#include "kernel/media/peaks/peakkernels_internal.h"

namespace kwpeaks {

namespace {

// Three independent routes produce min/max records: from sample blocks, from finer records, or one
// pair straight from each sample. For blocks, a running array is first set up empty or primed from
// an existing record, then passed with the phase to a kernel call after call. The kernel comes
// from a lookup that tries the best processor tier and falls back to the scalar table here.
// Nothing is kept between calls except what the caller holds.
KWAUDIOPEAKMINMAXFUNC ScalarKernel(int peakIndex, int sampleType) {
    switch (sampleType) {
    case KWST_PCM8: return KernelFor<SmpPcm8, ReduceScalar<SmpPcm8>>(peakIndex);
    case KWST_PCM16: return KernelFor<SmpPcm16, ReduceScalar<SmpPcm16>>(peakIndex);
    case KWST_PCM24: return KernelFor<SmpPcm24, ReduceScalar<SmpPcm24>>(peakIndex);
    case KWST_PCM32: return KernelFor<SmpPcm32, ReduceScalar<SmpPcm32>>(peakIndex);
    case KWST_FLOAT32: return KernelFor<SmpF32, ReduceScalar<SmpF32>>(peakIndex);
    case KWST_FLOAT64: return KernelFor<SmpF64, ReduceScalar<SmpF64>>(peakIndex);
    case KWST_PCM8S: return KernelFor<SmpPcm8S, ReduceScalar<SmpPcm8S>>(peakIndex);
    default: return nullptr;
    }
}

// Resample kernel over one value type: per channel, the running remainder starts at a - phase,
// loses b per source record and ends an output record whenever it goes below zero (or at the
// last source record). Every output starts empty, so it holds its own records' range only: a
// stretch that is all negative keeps a negative maximum instead of reaching up to 0.
template <class V>
void ResampleKernel(void* out, LONGLONG a, LONGLONG b, LONGLONG phase, const void* src, int srcCount, int channels) {
    const V* s = static_cast<const V*>(src);
    V* o = static_cast<V*>(out);
    // lowest() is needed because min() of a floating-point type is its smallest positive value,
    // which would hide negative maxima.
    constexpr V kEmptyMin = std::numeric_limits<V>::max(), kEmptyMax = std::numeric_limits<V>::lowest();
    for (int c = 0; c < channels; ++c) {
        // With a = 5, b = 2 and phase = 1, the remainder runs 4, 2, 0, -2, so the first output
        // takes three records. Adding 5 gives 3, then 1, -1, so the next takes two: 2.5 on
        // average, which is a / b.
        LONGLONG rem = a - phase;
        V mn = kEmptyMin, mx = kEmptyMax;
        size_t k = 0;
        for (int i = 0; i < srcCount; ++i) {
            rem -= b;
            const V lo = s[(size_t(i) * channels + c) * 2], hi = s[(size_t(i) * channels + c) * 2 + 1];
            if (lo < mn) mn = lo;
            if (hi > mx) mx = hi;
            // One source record can end at most one output, so k never passes i. The test depends
            // only on the remainder and the index, so every channel yields the same number of
            // outputs. The last source record flushes a partly filled output, and out must have
            // room for it.
            if (rem < 0 || i == srcCount - 1) {
                o[(k * channels + c) * 2] = mn;
                o[(k * channels + c) * 2 + 1] = mx;
                ++k;
                rem += a;
                mn = kEmptyMin;
                mx = kEmptyMax;
            }
        }
    }
}

// The inverted pair marks an empty entry: the first number replaces both ends or equals the one it
// leaves. An entry whose minimum is still above its maximum is written as silence by the record
// loop. Entries are packed at the width of V, not spaced by the 16-byte struct.
template <class V>
void InitEntries(BYTE* mm, int channels, V lo, V hi) {
    for (int c = 0; c < channels; ++c) {
        StoreAs<V>(mm + size_t(c) * 2 * sizeof(V), hi);  // minimum starts at the largest value
        StoreAs<V>(mm + size_t(c) * 2 * sizeof(V) + sizeof(V), lo);
    }
}

}  // namespace

int BestTier() {
#if KW_PEAKS_X86
    // AVX2 is asked about only once the SSE2 level is met, so the tiers form a ladder that
    // MinMaxFunction can descend.
    if (int(KwGetCPUSupport(KWCPU_LEVELMASK)) >= KWCPU_LEVEL_SSE2) return KwCpu_HasAvx2() ? kTierAvx2 : kTierSse2;
#endif
    return kTierScalar;
}

KWAUDIOPEAKMINMAXFUNC MinMaxFunction(int tier, int peakType, int sampleType) {
    const int pi = PeakIndex(peakType);
    // KWPEAKTYPE_32 ends here as well, since it has no min/max kernel.
    if (pi < 0) return nullptr;
    KWAUDIOPEAKMINMAXFUNC fn = nullptr;
#if KW_PEAKS_X86
    if (tier >= kTierAvx2) fn = MinMaxFunction_Avx2(peakType, sampleType);
    // A variant returns null for pairs it does not cover. The AVX2 one knows only 16-bit and
    // 24-bit samples, so float samples drop to the SSE2 lookup and, if that has none, to the
    // scalar table.
    if (!fn && tier >= kTierSse2) fn = MinMaxFunction_Sse2(peakType, sampleType);
#else
    (void)tier;
#endif
    return fn ? fn : ScalarKernel(pi, sampleType);
}

}  // namespace kwpeaks

KWAUDIOPEAKMINMAXFUNC KwAudioPeak_GetMinMaxFunction(int peakType, int sampleType) {
    if (peakType > KWPEAKTYPE_8 || sampleType < KWST_PCM8 || sampleType > KWST_PCM8S) return nullptr;
    return kwpeaks::MinMaxFunction(kwpeaks::BestTier(), peakType, sampleType);
}

// Looks the kernel up on every call, so a long loop does better to fetch the pointer once. With a
// step of 32,768, phase 0 and five frames, two calls return 1 after two frames each. The third
// takes the last frame, returns 0 and leaves phase 16,384 for the next block. Each completed
// record fills one pair per channel from outPos on.
int KwAudioPeak_CalcMinMax(int sampleType, int peakType, void* out, int outPos, int step, const void** samples,
                           int* frames, int* phase, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax) {
    KWAUDIOPEAKMINMAXFUNC fn = KwAudioPeak_GetMinMaxFunction(peakType, sampleType);
    if (!fn) return 1;
    return fn(out, outPos, step, samples, frames, phase, channels, minmax);
}

HRESULT KwAudioPeak_InitMinMaxArray(int sampleType, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax) {
    using namespace kwpeaks;
    // Nothing to set up counts as success, and so does a sample type without a case, which leaves
    // the array untouched.
    if (channels < 1 || !minmax) return S_OK;
    auto* mm = reinterpret_cast<BYTE*>(minmax);
    switch (sampleType) {
    case KWST_PCM8: InitEntries<uint8_t>(mm, channels, 0, 255); break;
    case KWST_PCM8S: InitEntries<int8_t>(mm, channels, -128, 127); break;
    // The big-endian type gets the same native-order entries as its counterpart.
    case KWST_PCM16:
    case KWST_PCM16BE: InitEntries<int16_t>(mm, channels, -32768, 32767); break;
    case KWST_PCM24:
    case KWST_PCM24BE:
        for (int c = 0; c < channels; ++c) {
            // A channel takes six bytes, minimum at 0 to 2 and maximum at 3 to 5. The low bytes 0
            // and 3 can stay unset because comparisons of 24-bit samples use only the upper two
            // bytes.
            BYTE* e = mm + size_t(c) * 6;
            e[1] = 0xFF;  // minimum: top 16 bits 32,767, lowest byte kept
            e[2] = 0x7F;
            e[4] = 0x00;  // maximum: top 16 bits -32,768
            e[5] = 0x80;
        }
        break;
    case KWST_PCM32:
    case KWST_PCM32BE: InitEntries<int32_t>(mm, channels, INT32_MIN, INT32_MAX); break;
    case KWST_FLOAT32: InitEntries<float>(mm, channels, -FLT_MAX, FLT_MAX); break;
    case KWST_FLOAT64: InitEntries<double>(mm, channels, -DBL_MAX, DBL_MAX); break;
    default: break;
    }
    return S_OK;
}

HRESULT KwAudioPeak_PrimeMinMaxArray(int sampleType, int channels, tKWAUDIOPEAK_SAMPLESMINMAX* minmax, int srcPeakType,
                                     const void* srcRecord) {
    if (channels < 1) return S_OK;
    if (!minmax || !srcRecord) return E_POINTER;
    const int bytes = KwAudioPeak_BytesFromPeakType(srcPeakType);
    // KWPEAKTYPE_DEFAULT is refused although it has a byte width, because the value serves below
    // as a sample type number too.
    if (srcPeakType != KWPEAKTYPE_16 && srcPeakType != KWPEAKTYPE_32 && srcPeakType != KWPEAKTYPE_FLOAT &&
        srcPeakType != KWPEAKTYPE_8)
        return E_INVALIDARG;
    // The record's layout (per channel minimum then maximum) is the running array's layout in
    // the source type's width; the conversion then widens or narrows it in place.
    const int count = channels * 2;
    // The widest source value is 4 bytes, so a record needs at most 8 of the 16 bytes per channel.
    // From here on the old running values are gone, so after E_FAIL the array must be set up
    // again.
    std::memcpy(minmax, srcRecord, size_t(count) * bytes);
    if (sampleType == srcPeakType) return S_OK;
    KWAUDIOCOPYFUNC fn = KwAudio_GetCopyFunction2(KWSAMPLETYPE(sampleType), KWSAMPLETYPE(srcPeakType));
    if (!fn) return E_FAIL;
    fn(minmax, minmax, count, 1.0f);
    return S_OK;
}

KWAUDIOPEAKRESAMPLEFUNC KwAudioPeak_GetPeakResampleFunction(int peakType, BOOL upsample) {
    if (upsample) return nullptr;
    switch (peakType) {
    case KWPEAKTYPE_8: return kwpeaks::ResampleKernel<int8_t>;
    case KWPEAKTYPE_DEFAULT:
    case KWPEAKTYPE_16: return kwpeaks::ResampleKernel<int16_t>;
    case KWPEAKTYPE_32: return kwpeaks::ResampleKernel<int32_t>;
    case KWPEAKTYPE_FLOAT: return kwpeaks::ResampleKernel<float>;
    default: return nullptr;
    }
}

HRESULT KwAudioPeak_Resample(int peakType, void* out, LONGLONG a, LONGLONG b, LONGLONG phase, const void* src,
                             int srcCount, int channels) {
    // An output covers a / b source records. When a < b one source record would have to fill
    // several outputs, which the kernel cannot do, so that case fails just like an unknown peak
    // type. Equal values pass.
    KWAUDIOPEAKRESAMPLEFUNC fn = KwAudioPeak_GetPeakResampleFunction(peakType, a < b);
    if (!fn) return E_UNEXPECTED;
    fn(out, a, b, phase, src, srcCount, channels);
    return S_OK;
}

int KwAudioPeak_BytesFromPeakType(int peakType) {
    switch (peakType) {
    case KWPEAKTYPE_8: return 1;
    case KWPEAKTYPE_DEFAULT:
    case KWPEAKTYPE_16: return 2;
    case KWPEAKTYPE_32:
    case KWPEAKTYPE_FLOAT: return 4;
    default: return 0;
    }
}

namespace {

// Counts single samples, not frames, so interleaved channels simply become consecutive pairs. The
// default branch means float, which holds only because the caller has already narrowed the peak
// types to three.
template <class T>
bool SpreadSamples(int peakType, void* out, const BYTE* s, int count) {
    for (int i = 0; i < count; ++i, s += T::kBytes) {
        switch (peakType) {
        case KWPEAKTYPE_8: kwpeaks::WritePair<KWPEAKTYPE_8>(out, i, T::To8(s), T::To8(s)); break;
        case KWPEAKTYPE_16: kwpeaks::WritePair<KWPEAKTYPE_16>(out, i, T::To16(s), T::To16(s)); break;
        default: {
            float v = T::ToF(s);
            // ToF would use only the top 16 bits. Shifting the three bytes up by 8 puts their sign
            // at bit 31, and shifting back extends it: FF FF FF becomes -1 and gives -1 /
            // 8,388,608, where ToF gives -1 / 32,768.
            if constexpr (T::kType == KWST_PCM24)  // all 24 bits for a single sample
                v = float(double(int32_t(uint32_t(s[0] | (s[1] << 8) | (s[2] << 16)) << 8) >> 8) / 8388608.0);
            static_cast<float*>(out)[size_t(i) * 2] = v;
            static_cast<float*>(out)[size_t(i) * 2 + 1] = v;
        }
        }
    }
    return true;
}

}  // namespace

BOOL KwAudioPeak_SamplesToPeaks(int peakType, int sampleType, void* out, const void* samples, int count) {
    using namespace kwpeaks;
    // Must come before the spreading, whose switch would otherwise take the default type for
    // float.
    if (peakType == KWPEAKTYPE_DEFAULT) peakType = KWPEAKTYPE_16;
    if (peakType != KWPEAKTYPE_8 && peakType != KWPEAKTYPE_16 && peakType != KWPEAKTYPE_FLOAT) return FALSE;
    const auto* s = static_cast<const BYTE*>(samples);
    switch (sampleType) {
    case KWST_PCM8: return SpreadSamples<SmpPcm8>(peakType, out, s, count);
    case KWST_PCM16: return SpreadSamples<SmpPcm16>(peakType, out, s, count);
    case KWST_PCM24: return SpreadSamples<SmpPcm24>(peakType, out, s, count);
    case KWST_PCM32: return SpreadSamples<SmpPcm32>(peakType, out, s, count);
    case KWST_FLOAT32: return SpreadSamples<SmpF32>(peakType, out, s, count);
    case KWST_FLOAT64: return SpreadSamples<SmpF64>(peakType, out, s, count);
    // For 8-bit and 16-bit peaks the && stops before anything is written to out.
    case KWST_PCM8S:
        // Signed 8-bit audio is made unsigned by the peak object before it gets here.
        return peakType == KWPEAKTYPE_FLOAT && SpreadSamples<SmpPcm8S>(peakType, out, s, count);
    default: return FALSE;
    }
}
