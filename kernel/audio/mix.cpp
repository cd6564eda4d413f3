// Plain mix kernels (64 pairs), the table of processor variants for the hot float and 16-bit
// pairs, and the getter and one-call companion. Blocks that overlap are walked in an order
// that reads every source sample before it is overwritten.
#include "kernel/audio/mix.h"

#include <climits>
#include <utility>

#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/mix_rule.h"
#include "kernel/audio/mix_simd.h"
#include "kernel/foundation/cpuinfo.h"

namespace kwaudio {
namespace {

// count is in samples over all channels, not frames, and gains holds one factor per channel.
template <int D, int S>
void MixKernel(void* dst, const void* src, int count, int channels, const double* gains) {
    if (count < 1 || channels < 1) return;
    if constexpr (SkipsSelfMix<D, S>()) {
        if (dst == src) return;
    }
    constexpr size_t wd = Sample<D>::kBytes, ws = Sample<S>::kBytes;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    RunOrdered(d, wd, s, ws, count, [&](int64_t b, int64_t e, bool fwd) {
        if (b >= e) return;
        if (fwd) {
            // A range may begin in the middle of a frame, so the channel is worked out from the
            // sample index: with 2 channels, b = 5 starts at gains[1].
            int c = int(b % channels);
            for (int64_t i = b; i < e; ++i) {
                MixOne<D, S>(d + i * wd, s + i * ws, gains[c]);
                if (++c == channels) c = 0;
            }
        } else {
            // The backward walk starts at the channel of the last sample. With 6 channels and e =
            // 8 that is 7 % 6 = 1; it uses gains[1], then gains[0], then wraps to gains[5] for
            // sample 5.
            int c = int((e - 1) % channels);
            for (int64_t i = e; i-- > b;) {
                MixOne<D, S>(d + i * wd, s + i * ws, gains[c]);
                if (c-- == 0) c = channels - 1;
            }
        }
    });
}

// Rows are destination types and columns source types, both in kTypes8 order, which is what
// TypeIndex8 has to return. Entry 19, for example, becomes fn[2][3].
struct MixTable {
    KWAUDIOMIXFUNC fn[8][8] = {};
    template <size_t... I>
    void Fill(std::index_sequence<I...>) {
        ((fn[I / 8][I % 8] = &MixKernel<kTypes8[I / 8], kTypes8[I % 8]>), ...);
    }
    MixTable() { Fill(std::make_index_sequence<64>()); }
};

const MixTable& Table() {
    // Built on the first call; C++ makes that initialisation thread-safe, and the table is only
    // read afterwards.
    static const MixTable table;
    return table;
}

// The pairs with processor variants, by instruction set.
struct VariantPair {
    int dst, src;
};
// The order is fixed: the sse2 and avx2 lists below follow it row by row, and the getter takes row
// 0 to be float into float.
constexpr VariantPair kVariantPairs[4] = {
    {KWST_FLOAT32, KWST_FLOAT32}, {KWST_FLOAT32, KWST_PCM16}, {KWST_PCM16, KWST_FLOAT32}, {KWST_PCM16, KWST_PCM16}};
// Every column starts with the portable kernel, so an instruction set without its own variant
// still yields a callable function. Building this table also builds the scalar one, through
// ScalarMixFunction.
struct VariantTable {
    KWAUDIOMIXFUNC fn[4][KWAUDIO_ISA_COUNT];
    VariantTable() {
        // The portable kernel first, as reference and fallback; processor variants overwrite.
        for (int p = 0; p < 4; ++p)
            for (int t = 0; t < KWAUDIO_ISA_COUNT; ++t)
                fn[p][t] = ScalarMixFunction(kVariantPairs[p].dst, kVariantPairs[p].src);
#if KW_AUDIO_X86
        const KWAUDIOMIXFUNC sse2[4] = {MixF32F32_Sse2, MixF32P16_Sse2, MixP16F32_Sse2, MixP16P16_Sse2};
        const KWAUDIOMIXFUNC avx2[4] = {MixF32F32_Avx2, MixF32P16_Avx2, MixP16F32_Avx2, MixP16P16_Avx2};
        for (int p = 0; p < 4; ++p) {
            fn[p][KWAUDIO_ISA_SSE2] = sse2[p];
            fn[p][KWAUDIO_ISA_AVX2] = avx2[p];
        }
#endif
    }
};

const VariantTable& Variants() {
    static const VariantTable table;
    return table;
}

}  // namespace

// Returns null when either type is outside the eight supported ones.
KWAUDIOMIXFUNC ScalarMixFunction(int dstType, int srcType) {
    const int di = TypeIndex8(dstType), si = TypeIndex8(srcType);
    if (di < 0 || si < 0) return nullptr;
    return Table().fn[di][si];
}

}  // namespace kwaudio

// The four hot pairs are chosen by vector level; the rest come from the scalar table. Null means
// an unsupported sample type on either side.
KWAUDIOMIXFUNC KwAudio_GetMixFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src) {
    const int di = kwaudio::TypeIndex8(KwAudio_GetSampleType(dst));
    const int si = kwaudio::TypeIndex8(KwAudio_GetSampleType(src));
    if (di < 0 || si < 0) return nullptr;
    const int dt = kwaudio::kTypes8[di], st = kwaudio::kTypes8[si];
    for (int p = 0; p < 4; ++p) {
        if (kwaudio::kVariantPairs[p].dst != dt || kwaudio::kVariantPairs[p].src != st) continue;
        // The buses ask on every block: one read of the processor's vector level.
        const int level = KwCpu_VectorLevel();
#if KW_AUDIO_X86
        if (p == 0 && level >= 3) return kwaudio::MixF32F32_Avx512;
#endif
        // Level 2 and above use the AVX2 column, including level 3 for pairs other than float into
        // float. Lower levels index the columns directly, so their numbers must agree with the
        // KWAUDIO_ISA_ values.
        return kwaudio::Variants().fn[p][level >= 2 ? KWAUDIO_ISA_AVX2 : level];
    }
    return kwaudio::Table().fn[di][si];
}

HRESULT KwAudio_Mix(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                    int frames, const double* gains) {
    // Zero frames succeed before the formats are examined, even for an unsupported pair.
    if (frames == 0) return S_OK;
    KWAUDIOMIXFUNC fn = KwAudio_GetMixFunction(dstFormat, srcFormat);
    if (!fn) return E_NOTIMPL;
    // Multiplies in 64 bits because kernels take an int: 2^30 stereo frames make 2^31 samples and
    // are refused. The channel count comes from the source format, so dst must be interleaved the
    // same way.
    const int64_t count = int64_t(frames) * srcFormat->nChannels;
    if (count > INT_MAX) return E_INVALIDARG;
    fn(dst, src, static_cast<int>(count), srcFormat->nChannels, gains);
    return S_OK;
}
