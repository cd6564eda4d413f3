// Parametric equaliser: band designs (first-order shelves, a second-order band-pass section for
// peaks), the band kernels in float and double, the crossfade after a reset, and the
// instance's lifetime. Designs run at reset; the process calls are audio-thread code.
#include "kernel/audio/eq.h"

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/eq_kernels.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using cplx = std::complex<double>;

constexpr int kFadeFrames = 32;

cplx GuardedSqrt(cplx z) {
    const double r = std::hypot(z.real(), z.imag());
    const double a = (r + z.real()) * 0.5, b = (r - z.real()) * 0.5;
    double im = b < 0.0 ? 0.0 : std::sqrt(b);
    if (z.imag() < 0.0) im = -im;
    return {a < 0.0 ? 0.0 : std::sqrt(a), im};
}

double LinearGain(double gainDb) {
    return gainDb <= -100.0 ? 0.0 : std::pow(10.0, gainDb * 0.05);
}

void DesignBand(const tKWEQBAND& band, double f, tKWIIR_FILTER& r) {
    const double g = LinearGain(band.gainDb);
    if (band.type != KWEQ_PEAK) {
        const double k = std::tan(M_PI * f);
        const double a = (1.0 - k) / (1.0 + k);
        r.feedback[0] = a;
        r.inputGain = band.type == KWEQ_LOWSHELF ? (g - 1.0) * (1.0 - a) / 2.0 : (g - 1.0) * (1.0 + a) / 2.0;
        return;
    }
    const double s = std::sqrt(std::pow(2.0, band.bandwidth));
    const double f1 = f / s;
    double f2 = f * s;
    if (f2 > 0.49) f2 = 0.49;
    const double w1 = 2.0 * std::tan(M_PI * f1), w2 = 2.0 * std::tan(M_PI * f2);
    const double w0 = std::sqrt(w1 * w2);
    const cplx h(-(w2 - w1) / 2.0, 0.0);
    const cplx ratio = w0 / h;
    const cplx t = GuardedSqrt(1.0 - ratio * ratio);
    const cplx p1 = h * (1.0 + t), p2 = h * (1.0 - t);
    const cplx z1 = (2.0 + p1) / (2.0 - p1), z2 = (2.0 + p2) / (2.0 - p2);
    r.feedback[0] = (z1 + z2).real();
    r.feedback[1] = -(z1 * z2).real();
    const cplx z = std::polar(1.0, M_PI * (f1 + f2));
    const cplx resp = (z * z - 1.0) / (z * z - r.feedback[0] * z - r.feedback[1]);
    const double mag = std::abs(resp);
    r.inputGain = mag == 0.0 ? g - 1.0 : (g - 1.0) / mag;
}

// Zero (and denormal) delay values below 2^-32 by their exponent field.
void ZeroIfSmall(double& d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if (((bits >> 52) & 0x7FF) < 1023 - 32) d = 0.0;
}

// One band over one channel of an interleaved block, in place.
template <typename T>
void RunBand(int type, tKWIIR_FILTER& r, T* p, int32_t frames, int32_t stride) {
    ZeroIfSmall(r.delay[0]);
    ZeroIfSmall(r.delay[1]);
    const double ig = r.inputGain, a0 = r.feedback[0], a1 = r.feedback[1];
    double d0 = r.delay[0], d1 = r.delay[1];
    for (int32_t i = 0; i < frames; ++i, p += stride) kwaudio::EqStep(p, type, ig, a0, a1, d0, d1);
    r.delay[0] = d0;
    r.delay[1] = d1;
}

}  // namespace

namespace kwaudio {

// The reference: for each channel, each active band over the whole block in turn.
template <typename T>
void EqRunBandsReference(tKWEQINSTANCE* eq, T* dst, int32_t frames) {
    const int32_t ch = eq->channels;
    for (int32_t c = 0; c < ch; ++c)
        for (int32_t b = 0; b < eq->bandCount; ++b)
            if (eq->active[b]) RunBand(eq->bands[b].type, eq->filters[c][b], dst + c, frames, ch);
}

namespace eqrun {

// One band of one channel in the interleaved runner.
struct EqLane {
    double ig, a0, a1, d0, d1;
    int type;
    int skew;  // the lane's place among its channel's active bands
    int channel;
    tKWIIR_FILTER* record;
};

// Steps [t0, t1), where every lane has a sample, with the lane count fixed at compile time so
// that the lanes' state stays in registers and the lane loop unrolls.
template <int N, typename T>
void EqSteps(EqLane* lanes, T* dst, int32_t ch, int64_t t0, int64_t t1) {
    double ig[N], a0[N], a1[N], d0[N], d1[N];
    int type[N];
    int64_t off[N];
    for (int j = 0; j < N; ++j) {
        ig[j] = lanes[j].ig, a0[j] = lanes[j].a0, a1[j] = lanes[j].a1, d0[j] = lanes[j].d0, d1[j] = lanes[j].d1;
        type[j] = lanes[j].type;
        off[j] = lanes[j].channel - int64_t(lanes[j].skew) * ch;
    }
    for (int64_t t = t0; t < t1; ++t) {
        T* row = dst + t * ch;
#pragma GCC unroll 16
        for (int j = 0; j < N; ++j) kwaudio::EqStep(row + off[j], type[j], ig[j], a0[j], a1[j], d0[j], d1[j]);
    }
    for (int j = 0; j < N; ++j) lanes[j].d0 = d0[j], lanes[j].d1 = d1[j];
}

template <typename T, int... N>
bool EqStepsFixed(int n, EqLane* lanes, T* dst, int32_t ch, int64_t t0, int64_t t1, std::integer_sequence<int, N...>) {
    return ((n == N + 1 ? (EqSteps<N + 1>(lanes, dst, ch, t0, t1), true) : false) || ...);
}

}  // namespace eqrun

using eqrun::EqLane;
using eqrun::EqStepsFixed;

#if KW_AUDIO_X86
// The register runner needs AVX-512F: the processor's and the system's word (the compiler's
// check reads both), under the kernel's feature word that the AVX2 variants answer to.
static bool EqHasAvx512() {
    return KwAudio_BestIsa() >= KWAUDIO_ISA_AVX2 && __builtin_cpu_supports("avx512f");
}
#endif

// The same work with the bands and channels interleaved: while a channel's first band takes
// sample i, its k-th active band takes sample i - k (which the band before it finished in the
// previous step). Each band's recurrence is one long chain of dependent operations; running
// every band of every channel side by side lets the processor overlap those chains. Every
// band still sees its samples in order, reads what the band before it stored (rounded to T)
// and computes with the same operations: the results are the reference's, bit for bit.
template <typename T>
void EqRunBands(tKWEQINSTANCE* eq, T* dst, const T* src, int32_t frames, EqVector widest) {
    constexpr int kMaxLanes = 32;
    const int32_t ch = eq->channels;
    if (frames < 0) frames = 0;
    const size_t bytes = sizeof(T) * size_t(frames) * size_t(ch);
    int active = 0;
    for (int32_t b = 0; b < eq->bandCount; ++b) active += eq->active[b] ? 1 : 0;
    // Only the register runner reads src and writes dst itself, and only when they are the same
    // buffer or apart; every other way copies first and runs in place.
    const auto at = reinterpret_cast<uintptr_t>(dst), from = reinterpret_cast<uintptr_t>(src);
    const bool apart = at + bytes <= from || from + bytes <= at;
#if KW_AUDIO_X86
    const bool wide = ch == 2 && active >= 1 && active <= 4 && widest >= EqVector::Avx512 && (dst == src || apart) &&
                      EqHasAvx512();
#else
    const bool wide = false;
#endif
    if (!wide && dst != src && bytes > 0) std::memmove(dst, src, bytes);
    if (active == 0) return;
    if (int64_t(active) * ch > kMaxLanes) {
        EqRunBandsReference(eq, dst, frames);
        return;
    }
    EqLane lanes[kMaxLanes];
    int n = 0;
    for (int32_t c = 0; c < ch; ++c) {
        int k = 0;
        for (int32_t b = 0; b < eq->bandCount; ++b) {
            if (!eq->active[b]) continue;
            tKWIIR_FILTER& r = eq->filters[c][b];
            ZeroIfSmall(r.delay[0]);
            ZeroIfSmall(r.delay[1]);
            lanes[n++] = {r.inputGain, r.feedback[0], r.feedback[1], r.delay[0], r.delay[1], eq->bands[b].type, k++, c, &r};
        }
    }
#if KW_AUDIO_X86
    // Stereo with up to four active bands: the bands of both channels in vector lanes.
    if (ch == 2 && active <= 4 && (wide || (widest >= EqVector::Avx2 && KwAudio_BestIsa() >= KWAUDIO_ISA_AVX2))) {
        EqStereoLanes v{};
        v.bands = active;
        for (int j = 0; j < n; ++j) {
            const int k = lanes[j].skew, c = lanes[j].channel;
            v.ig[k][c] = lanes[j].ig, v.a0[k][c] = lanes[j].a0, v.a1[k][c] = lanes[j].a1;
            v.d0[k][c] = lanes[j].d0, v.d1[k][c] = lanes[j].d1;
            v.type[k] = lanes[j].type;
        }
        if (wide) EqRunStereo_Avx512(v, dst, src, frames);
        else EqRunStereo_Avx2(v, dst, frames);
        for (int j = 0; j < n; ++j) {
            lanes[j].record->delay[0] = v.d0[lanes[j].skew][lanes[j].channel];
            lanes[j].record->delay[1] = v.d1[lanes[j].skew][lanes[j].channel];
        }
        return;
    }
#endif
    auto step = [&](EqLane& l, int64_t i) { EqStep(dst + i * ch + l.channel, l.type, l.ig, l.a0, l.a1, l.d0, l.d1); };
    const int64_t last = frames < 1 ? 0 : int64_t(frames) + active - 1;  // steps in all
    int64_t t = 0;
    // Steps where some band has no sample (the start, the end, and short blocks) check each.
    auto edge = [&](int64_t t) {
        for (int j = 0; j < n; ++j) {
            const int64_t i = t - lanes[j].skew;
            if (i >= 0 && i < frames) step(lanes[j], i);
        }
    };
    for (; t < active - 1 && t < last; ++t) edge(t);
    if (t < frames && EqStepsFixed<T>(n, lanes, dst, ch, t, frames, std::make_integer_sequence<int, 8>())) t = frames;
    for (; t < frames; ++t)
        for (int j = 0; j < n; ++j) step(lanes[j], t - lanes[j].skew);
    for (; t < last; ++t) edge(t);
    for (int j = 0; j < n; ++j) {
        lanes[j].record->delay[0] = lanes[j].d0;
        lanes[j].record->delay[1] = lanes[j].d1;
    }
}

template void EqRunBandsReference<float>(tKWEQINSTANCE*, float*, int32_t);
template void EqRunBandsReference<double>(tKWEQINSTANCE*, double*, int32_t);
template void EqRunBands<float>(tKWEQINSTANCE*, float*, const float*, int32_t, EqVector);
template void EqRunBands<double>(tKWEQINSTANCE*, double*, const double*, int32_t, EqVector);

}  // namespace kwaudio

namespace {

template <typename T>
void Process(tKWEQINSTANCE* eq, T* dst, const T* src, int32_t frames) {
    const int32_t ch = eq->channels;
    if (frames < 0) frames = 0;
    const bool fade = eq->pending && frames >= kFadeFrames && eq->fadeBuffer;
    if (fade) {
        for (int32_t i = 0; i < kFadeFrames * ch; ++i) eq->fadeBuffer[i] = static_cast<float>(src[i]);
        for (int32_t c = 0; c < ch; ++c)
            for (int32_t b = 0; b < eq->bandCount; ++b)
                if (eq->oldActive[b])
                    RunBand(eq->oldTypes[b], eq->oldFilters[c][b], eq->fadeBuffer + c, kFadeFrames, ch);
    }
    kwaudio::EqRunBands(eq, dst, src, frames);
    if (fade) {
        for (int32_t i = 0; i < kFadeFrames; ++i) {
            const float t = static_cast<float>(i) * 0.03125f;
            for (int32_t c = 0; c < ch; ++c) {
                T& d = dst[i * ch + c];
                d = static_cast<T>((1.0f - t) * static_cast<T>(eq->fadeBuffer[i * ch + c]) + t * d);
            }
        }
    }
    eq->pending = 0;
}

tKWIIR_FILTER** AllocFilterSet(int32_t channels, int32_t bands) {
    auto** set = static_cast<tKWIIR_FILTER**>(std::calloc(size_t(channels) + 1, sizeof(tKWIIR_FILTER*)));
    if (!set) return nullptr;
    for (int32_t c = 0; c < channels; ++c) {
        set[c] = static_cast<tKWIIR_FILTER*>(std::calloc(size_t(bands) + 1, sizeof(tKWIIR_FILTER)));
        if (!set[c]) {
            for (int32_t k = 0; k < c; ++k) std::free(set[k]);
            std::free(set);
            return nullptr;
        }
    }
    return set;
}

void FreeFilterSet(tKWIIR_FILTER** set, int32_t channels) {
    if (!set) return;
    for (int32_t c = 0; c < channels; ++c) std::free(set[c]);
    std::free(set);
}

}  // namespace

HRESULT KwEq_Init(tKWEQINSTANCE** out, const WAVEFORMATEX* format, const tKWEQBAND* bands, int32_t bandCount,
                  BOOL crossfade) {
    if (format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || (format->wBitsPerSample != 32 && format->wBitsPerSample != 64))
        return E_NOTIMPL;
    *out = nullptr;
    if (bandCount < 0 || (bandCount > 0 && !bands) || format->nSamplesPerSec < 4) return E_INVALIDARG;
    auto* eq = static_cast<tKWEQINSTANCE*>(std::calloc(1, sizeof(tKWEQINSTANCE)));
    if (!eq) return E_OUTOFMEMORY;
    eq->sampleRate = int32_t(format->nSamplesPerSec);
    eq->bitsPerSample = format->wBitsPerSample;
    eq->channels = format->nChannels;
    eq->bandCount = bandCount;
    const size_t nb = size_t(bandCount) + 1;  // never a zero-byte request
    eq->active = static_cast<int32_t*>(std::calloc(nb, sizeof(int32_t)));
    eq->bands = static_cast<tKWEQBAND*>(std::calloc(nb, sizeof(tKWEQBAND)));
    eq->filters = AllocFilterSet(eq->channels, bandCount);
    bool ok = eq->active && eq->bands && eq->filters;
    if (ok && crossfade) {
        eq->oldFilters = AllocFilterSet(eq->channels, bandCount);
        eq->fadeBuffer = static_cast<float*>(std::calloc(size_t(kFadeFrames) * eq->channels + 1, sizeof(float)));
        eq->oldActive = static_cast<int32_t*>(std::calloc(nb, sizeof(int32_t)));
        eq->oldTypes = static_cast<int32_t*>(std::calloc(nb, sizeof(int32_t)));
        ok = eq->oldFilters && eq->fadeBuffer && eq->oldActive && eq->oldTypes;
    }
    if (!ok) {
        KwEq_Close(eq);
        return E_OUTOFMEMORY;
    }
    if (bandCount > 0) std::memcpy(eq->bands, bands, sizeof(tKWEQBAND) * size_t(bandCount));
    KwEq_Reset(eq, eq->bands, TRUE);
    *out = eq;
    return S_OK;
}

void KwEq_Reset(tKWEQINSTANCE* eq, tKWEQBAND* bands, BOOL clearState) {
    if (!eq || (eq->bandCount > 0 && !bands)) return;
    const int32_t ch = eq->channels, nb = eq->bandCount;
    if (clearState) {
        for (int32_t c = 0; c < ch; ++c)
            for (int32_t b = 0; b < nb; ++b) std::memset(eq->filters[c][b].delay, 0, sizeof eq->filters[c][b].delay);
    }
    if (eq->fadeBuffer) {
        eq->pending = 1;
        for (int32_t c = 0; c < ch; ++c) std::memcpy(eq->oldFilters[c], eq->filters[c], sizeof(tKWIIR_FILTER) * nb);
        for (int32_t b = 0; b < nb; ++b) eq->oldActive[b] = eq->active[b], eq->oldTypes[b] = eq->bands[b].type;
    }
    const double maxFreq = double(eq->sampleRate / 2 - 1);
    const double minWidth = double(0.1f);
    for (int32_t b = 0; b < nb; ++b) {
        tKWEQBAND& band = bands[b];
        // Written as "not above" so that a NaN setting also lands inside the range.
        if (!(band.frequency >= 1.0)) band.frequency = 1.0;
        if (band.frequency > maxFreq) band.frequency = maxFreq;
        if (!(band.gainDb >= -100.0)) band.gainDb = -100.0;
        if (band.gainDb > 25.0) band.gainDb = 25.0;
        if (!(band.bandwidth >= minWidth)) band.bandwidth = minWidth;
        if (band.bandwidth > 5.0) band.bandwidth = 5.0;
        if (band.type < KWEQ_LOWSHELF) band.type = KWEQ_LOWSHELF;
        if (band.type > KWEQ_HIGHSHELF) band.type = KWEQ_HIGHSHELF;
        eq->bands[b] = band;
        eq->active[b] = band.enabled != 0 && band.gainDb != 0.0;
        if (!eq->active[b] || ch < 1) continue;
        tKWIIR_FILTER& first = eq->filters[0][b];
        DesignBand(band, band.frequency / eq->sampleRate, first);
        for (int32_t c = 1; c < ch; ++c) {
            std::memcpy(eq->filters[c][b].feedback, first.feedback, sizeof first.feedback);
            eq->filters[c][b].inputGain = first.inputGain;
        }
    }
}

void KwEq_ProcessFloat(tKWEQINSTANCE* eq, float* dst, const float* src, int32_t frames) {
    if (eq && eq->bitsPerSample == 32) Process(eq, dst, src, frames);
}

void KwEq_ProcessDouble(tKWEQINSTANCE* eq, double* dst, const double* src, int32_t frames) {
    if (eq && eq->bitsPerSample == 64) Process(eq, dst, src, frames);
}

void KwEq_Close(tKWEQINSTANCE* eq) {
    if (!eq) return;
    FreeFilterSet(eq->filters, eq->channels);
    FreeFilterSet(eq->oldFilters, eq->channels);
    std::free(eq->active);
    std::free(eq->bands);
    std::free(eq->fadeBuffer);
    std::free(eq->oldActive);
    std::free(eq->oldTypes);
    std::free(eq);
}
