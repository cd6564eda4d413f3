// Constant-gain mixing kernels: the double and float references, the family table and the
// pan-matrix mix. The vector variants live in mixkernels_sse2.cpp, _avx2.cpp and _avx512.cpp.
// Real-time: pure loops; the table is chosen once, on first use.
#include "app/render/mixkernels.h"

#include <cstdint>

#include "app/render/mixkernels_simd.h"
#include "kernel/foundation/cpuinfo.h"

// Gains are widened first, so each float product is exact in double (24 + 24 significant bits fit
// in 53) and the cast is the only rounding. Every output float depends only on the source float at
// its own index, which is why `src` may equal `out`. A zero or negative `frames` writes nothing.
void MixDsp_ScaleCopy(float* out, const float* src, int frames, float gl, float gr) {
    const double l = gl, r = gr;
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<float>(src[2 * i] * l);
        out[2 * i + 1] = static_cast<float>(src[2 * i + 1] * r);
    }
}

void MixDsp_ScaleAdd(float* out, const float* src, int frames, float gl, float gr) {
    const double l = gl, r = gr;
    for (int i = 0; i < frames; ++i) {
        // The sum is also formed in double before the cast, so the last bit can differ from the
        // float kernels, which round the product before adding.
        out[2 * i] = static_cast<float>(out[2 * i] + src[2 * i] * l);
        out[2 * i + 1] = static_cast<float>(out[2 * i + 1] + src[2 * i + 1] * r);
    }
}

// The range counts floats, not frames: 256 frames give [0, 512). A negative count becomes 0 before
// the conversion to size_t, where it would turn into a huge length.
void MixDsp_FloatScaleCopy(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleFloats<false>(out, src, 0, frames > 0 ? 2 * size_t(frames) : 0, gl, gr);
}

void MixDsp_FloatScaleAdd(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleFloats<true>(out, src, 0, frames > 0 ? 2 * size_t(frames) : 0, gl, gr);
}

namespace {

// The readable form of the pan-matrix mix, in double.
template <bool Add>
void PanDouble(float* out, const float* src, int frames, const PanGains* g) {
    const double g0 = g->g0, g1 = g->g1, g2 = g->g2, g3 = g->g3;
    for (int i = 0; i < frames; ++i) {
        // Both samples are taken before either output is stored; mixing in place would otherwise
        // feed the new left value into the right channel.
        const double l = src[2 * i], r = src[2 * i + 1];
        // With g0 = 1, g1 = 0.5, g2 = 0.5, g3 = 0.25 and a frame (1, 0.5), vl = 1 + 0.125 = 1.125
        // and vr = 0.25 + 0.5 = 0.75.
        const double vl = g0 * l + g3 * r, vr = g1 * r + g2 * l;
        out[2 * i] = static_cast<float>(Add ? out[2 * i] + vl : vl);
        out[2 * i + 1] = static_cast<float>(Add ? out[2 * i + 1] + vr : vr);
    }
}

}  // namespace

void MixDsp_PanCopy(float* out, const float* src, int frames, const PanGains* g) {
    PanDouble<false>(out, src, frames, g);
}

void MixDsp_PanAdd(float* out, const float* src, int frames, const PanGains* g) {
    PanDouble<true>(out, src, frames, g);
}

// Unlike the two-gain float reference, the range here counts frames, so the count is not doubled.
void MixDsp_FloatPanCopy(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanFrames<false>(out, src, 0, frames > 0 ? size_t(frames) : 0, *g);
}

void MixDsp_FloatPanAdd(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanFrames<true>(out, src, 0, frames > 0 ? size_t(frames) : 0, *g);
}

namespace {

// Entries are positional, copy before add; both have the same signature, so a swapped pair would
// still compile.
constexpr MixDspTwoGainsTable kScalar = {MixDsp_ScaleCopy, MixDsp_ScaleAdd};
#if defined(__x86_64__) || defined(__i386__)
constexpr MixDspTwoGainsTable kSse2 = {MixDsp_SseScaleCopy, MixDsp_SseScaleAdd};
constexpr MixDspTwoGainsTable kAvx2 = {MixDsp_ScaleCopy_Avx2, MixDsp_ScaleAdd_Avx2};
constexpr MixDspTwoGainsTable kAvx512 = {MixDsp_ScaleCopy_Avx512, MixDsp_ScaleAdd_Avx512};
constexpr const MixDspTwoGainsTable* kByIsa[KWAUDIO_ISA_COUNT] = {&kScalar, &kSse2, &kAvx2};
constexpr const MixDspTwoGainsTable* kWidest = &kAvx512;
#else
// The vector functions are defined only for x86, so their slots stay null here and the lookup has
// just the double reference to offer.
constexpr const MixDspTwoGainsTable* kByIsa[KWAUDIO_ISA_COUNT] = {&kScalar, nullptr, nullptr};
constexpr const MixDspTwoGainsTable* kWidest = nullptr;
#endif

constexpr MixDspPanGainsTable kPanScalar = {MixDsp_PanCopy, MixDsp_PanAdd};
#if defined(__x86_64__) || defined(__i386__)
constexpr MixDspPanGainsTable kPanSse2 = {MixDsp_PanCopy_Sse2, MixDsp_PanAdd_Sse2};
constexpr MixDspPanGainsTable kPanAvx2 = {MixDsp_PanCopy_Avx2, MixDsp_PanAdd_Avx2};
constexpr MixDspPanGainsTable kPanAvx512 = {MixDsp_PanCopy_Avx512, MixDsp_PanAdd_Avx512};
constexpr const MixDspPanGainsTable* kPanByIsa[KWAUDIO_ISA_COUNT] = {&kPanScalar, &kPanSse2, &kPanAvx2};
constexpr const MixDspPanGainsTable* kPanWidest = &kPanAvx512;
#else
constexpr const MixDspPanGainsTable* kPanByIsa[KWAUDIO_ISA_COUNT] = {&kPanScalar, nullptr, nullptr};
constexpr const MixDspPanGainsTable* kPanWidest = nullptr;
#endif

}  // namespace

const MixDspPanGainsTable* MixDsp_PanGainsTableFor(int isa) {
    // This level must be handled before the shared lookup: its number equals KWAUDIO_ISA_COUNT,
    // one past the last slot of the array.
    if (isa == MIXDSP_ISA_AVX512) return KwCpu_HasAvx512() ? kPanWidest : nullptr;
    return KwAudio_TableFor(kPanByIsa, isa);
}

const MixDspPanGainsTable& MixDsp_PanGainsActive() {
    static const MixDspPanGainsTable active = [] {
        const MixDspPanGainsTable* widest = MixDsp_PanGainsTableFor(MIXDSP_ISA_AVX512);
        return widest ? *widest : KwAudio_ActiveTable(kPanByIsa);
    }();
    return active;
}

const MixDspTwoGainsTable* MixDsp_TwoGainsTableFor(int isa) {
    if (isa == MIXDSP_ISA_AVX512) return KwCpu_HasAvx512() ? kWidest : nullptr;
    return KwAudio_TableFor(kByIsa, isa);
}

const MixDspTwoGainsTable& MixDsp_TwoGainsActive() {
    // The initialiser runs on the first call only, and concurrent first callers wait for it. The
    // table is kept by value, so later calls do no processor test.
    static const MixDspTwoGainsTable active = [] {
        const MixDspTwoGainsTable* widest = MixDsp_TwoGainsTableFor(MIXDSP_ISA_AVX512);
        return widest ? *widest : KwAudio_ActiveTable(kByIsa);
    }();
    return active;
}

void MixDsp_MixTwoGains(float* out, const float* src, int frames, const float gains[2], int add) {
    if (add)
        MixDsp_ScaleAdd(out, src, frames, gains[0], gains[1]);
    else
        MixDsp_ScaleCopy(out, src, frames, gains[0], gains[1]);
}

void MixDsp_MixTwoGainsSse(float* out, const float* src, int frames, const float gains[2], int add) {
    // The block driver measures its head in whole floats, so from an output 2 bytes past a 16-byte
    // boundary it could never reach the next one. Only the output is tested; the source may have
    // another alignment.
    if (reinterpret_cast<uintptr_t>(out) % alignof(float) != 0) {
        MixDsp_MixTwoGains(out, src, frames, gains, add);
        return;
    }
    const MixDspTwoGainsTable& t = MixDsp_TwoGainsActive();
    (add ? t.scaleAdd : t.scaleCopy)(out, src, frames, gains[0], gains[1]);
}

void MixDsp_MixWithPanGains(float* out, const float* src, int frames, const PanGains* g, int add) {
    // Without cross gains each channel depends on itself alone. Leaving the matrix out also keeps
    // an infinite or NaN sample in its own channel, since 0 times either is NaN. A negative zero
    // passes this test too.
    if (g->g2 == 0.0f && g->g3 == 0.0f) {
        const float two[2] = {g->g0, g->g1};
        MixDsp_MixTwoGainsSse(out, src, frames, two, add);
        return;
    }
    if (reinterpret_cast<uintptr_t>(out) % alignof(float) != 0) {
        (add ? MixDsp_PanAdd : MixDsp_PanCopy)(out, src, frames, g);
        return;
    }
    const MixDspPanGainsTable& t = MixDsp_PanGainsActive();
    (add ? t.panAdd : t.panCopy)(out, src, frames, g);
}
