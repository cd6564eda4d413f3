// Sample format conversion: the 117 portable kernels (general rule with gain; copy, rule or
// most-significant-bits kinds at unit gain), the table of processor variants (SSE2 for seven
// float/integer pairs, AVX2 for every pair with a float side), and KwAudio_Copy. Kernels are reentrant and allocate nothing.
#include "kernel/audio/convert.h"

#include <climits>
#include <mutex>
#include <utility>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/convert_rule.h"
#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/samplecodec.h"
#include "kernel/foundation/cpuinfo.h"

namespace kwaudio {
namespace {

template <int D, int S>
void CopyKernel(void* dst, const void* src, int count, float gain) {
    if (count <= 0) return;
    constexpr char kind = kUnitKind[Index11(D)][Index11(S)];
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (gain == 1.0f) {
        if constexpr (kind == 'C') {
            if (dst != src) std::memmove(dst, src, size_t(count) * wd);
            return;
        } else if constexpr (kind == 'H') {
            RunOrdered(d, wd, s, ws, count, [&](int64_t b, int64_t e, bool fwd) {
                ForRange(b, e, fwd, [&](int64_t i) { HighOne<D, S>(d + i * wd, s + i * ws); });
            });
            return;
        }
    }
    const double g = gain;
    RunOrdered(d, wd, s, ws, count, [&](int64_t b, int64_t e, bool fwd) {
        ForRange(b, e, fwd, [&](int64_t i) { RuleOne<D, S>(d + i * wd, s + i * ws, g); });
    });
}

struct ScalarTable {
    KWAUDIOCOPYFUNC fn[11][11] = {};
    template <size_t... I>
    void Fill(std::index_sequence<I...>) {
        ((fn[I / 11][I % 11] = kUnitKind[I / 11][I % 11] == 'N' ? nullptr
                                                                   : &CopyKernel<kTypes11[I / 11], kTypes11[I % 11]>),
         ...);
    }
    ScalarTable() { Fill(std::make_index_sequence<121>()); }
};

const ScalarTable& Scalar() {
    static const ScalarTable table;
    return table;
}

// The seven pairs with SSE2 variants; at the AVX2 level every pair between a float type and
// another type has a variant.
struct VariantPair {
    int dst, src;
};
constexpr VariantPair kSse2Pairs[7] = {
    {KWST_PCM8, KWST_FLOAT32},  {KWST_PCM16, KWST_FLOAT32}, {KWST_PCM24, KWST_FLOAT32}, {KWST_PCM8, KWST_FLOAT64},
    {KWST_PCM16, KWST_FLOAT64}, {KWST_PCM24, KWST_FLOAT64}, {KWST_FLOAT32, KWST_PCM16},
};
struct VariantTable {
    KWAUDIOCOPYFUNC fn[KWAUDIO_ISA_COUNT][11][11];
    KWAUDIOCOPYFUNC wide[11][11] = {};  // AVX-512 kernels of the few pairs that have one
    VariantTable() {
        // The portable kernels first, as reference and fallback; processor variants overwrite.
        for (int t = 0; t < KWAUDIO_ISA_COUNT; ++t)
            for (int d = 0; d < 11; ++d)
                for (int s = 0; s < 11; ++s) fn[t][d][s] = ScalarCopyFunction(kTypes11[d], kTypes11[s]);
#if KW_AUDIO_X86
        const KWAUDIOCOPYFUNC sse2[7] = {CopyF32ToPcm8_Sse2, CopyF32ToPcm16_Sse2, CopyF32ToPcm24_Sse2,
                                         CopyF64ToPcm8_Sse2, CopyF64ToPcm16_Sse2, CopyF64ToPcm24_Sse2,
                                         CopyPcm16ToF32_Sse2};
        for (int p = 0; p < 7; ++p)
            fn[KWAUDIO_ISA_SSE2][TypeIndex11(kSse2Pairs[p].dst)][TypeIndex11(kSse2Pairs[p].src)] = sse2[p];
        FillConvertAvx2(fn[KWAUDIO_ISA_AVX2]);
        FillConvertAvx512(wide);
#endif
    }
};

const VariantTable& Variants() {
    static const VariantTable table;
    return table;
}

}  // namespace

KWAUDIOCOPYFUNC ScalarCopyFunction(int dstType, int srcType) {
    const int di = TypeIndex11(dstType), si = TypeIndex11(srcType);
    if (di < 0 || si < 0) return nullptr;
    return Scalar().fn[di][si];
}

}  // namespace kwaudio

KWAUDIOCOPYFUNC KwAudio_GetCopyFunction2(KWSAMPLETYPE dst, KWSAMPLETYPE src) {
    const int di = kwaudio::TypeIndex11(dst), si = kwaudio::TypeIndex11(src);
    if (di < 0 || si < 0) return nullptr;
    const kwaudio::VariantTable& v = kwaudio::Variants();
    const KWAUDIOISA isa = KwAudio_BestIsa();
    if (isa == KWAUDIO_ISA_AVX2 && v.wide[di][si] && KwCpu_HasAvx512()) return v.wide[di][si];
    return v.fn[isa][di][si];
}

KWAUDIOCOPYFUNC KwAudio_GetCopyFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    return KwAudio_GetCopyFunction2(KwAudio_GetSampleType(dst), KwAudio_GetSampleType(src));
}

HRESULT KwAudio_Copy(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                     DWORD frames, float gain) {
    if (frames == 0) return S_OK;
    KWAUDIOCOPYFUNC fn = KwAudio_GetCopyFunction(dstFormat, srcFormat);
    if (!fn) return E_NOTIMPL;
    const uint64_t count = uint64_t(srcFormat->nChannels) * frames;
    if (count > uint64_t(INT_MAX)) return E_INVALIDARG;
    fn(dst, src, static_cast<int>(count), gain);
    return S_OK;
}
