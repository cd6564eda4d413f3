// IIR block processing: runs tKWIIR_FILTER records over interleaved float or double blocks, one
// record per channel, and clears negligible delay values. Audio-thread code: no allocation, no
// locks; the records are the whole state and one record belongs to one thread at a time.
#include <cstring>

#include "kernel/audio/cpuvariant.h"
#include "kernel/audio/iir_kernels.h"

namespace {

// Readable reference of one sample step; every variant must give the same bits.
inline double IirStep(tKWIIR_FILTER& f, double x) {
    double w = f.inputGain * x;
    double acc = 0.0;
    for (int k = 0; k < f.poles; ++k) {
        w = w + f.feedback[k] * f.delay[k];
        acc = acc + f.feedforward[k] * f.delay[k];
    }
    const double y = acc + w * f.feedforwardNow + x * f.dryGain;
    // Keep denormals out of the recursion; the output above already used the exact value.
    if (w > -1e-32 && w < 1e-32) w = 0.0;
    for (int k = f.poles - 1; k >= 1; --k) f.delay[k] = f.delay[k - 1];
    f.delay[0] = w;
    return y;
}

template <typename T>
void IirChannel(T* dst, const T* src, int32_t frames, int32_t channels, int32_t c, tKWIIR_FILTER& f) {
    // A record with a bad pole count (never designed, or damaged) must not index outside it.
    if (f.poles > KWIIR_MAXPOLES) f.poles = KWIIR_MAXPOLES;
    for (int32_t i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(i) * channels + c;
        dst[at] = static_cast<T>(IirStep(f, static_cast<double>(src[at])));
    }
}

template <typename T>
void IirStereoScalar(T* dst, const T* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters) {
    IirChannel(dst, src, frames, channels, 0, filters[0]);
    IirChannel(dst, src, frames, channels, 1, filters[1]);
}

const kwaudio::IirKernels kScalar = {IirStereoScalar<float>, IirStereoScalar<double>};

template <typename T, typename StereoFn>
void IirProcess(T* dst, const T* src, int32_t frames, int32_t channels, uint32_t mask, tKWIIR_FILTER* filters,
                StereoFn stereo) {
    if (channels < 1 || frames < 1) return;
    int32_t c = 0;
    if (channels >= 2 && (mask & 3u) == 3u) {
        stereo(dst, src, frames, channels, filters);
        c = 2;
    }
    for (; c < channels; ++c) {
        if (mask & (1u << (c & 31))) IirChannel(dst, src, frames, channels, c, filters[c]);
    }
}

}  // namespace

namespace kwaudio {

const IirKernels& IirScalarKernels() { return kScalar; }

const IirKernels& IirActiveKernels() {
    static const IirKernels table = [] {
        IirKernels t = kScalar;
        if (KwAudio_IsaSupported(KWAUDIO_ISA_SSE2)) {
            t.stereoFloat = IirStereoFloat_Sse2;
            t.stereoDouble = IirStereoDouble_Sse2;
        }
        return t;
    }();
    return table;
}

}  // namespace kwaudio

void KwIIR_ProcessFloatEx(float* dst, const float* src, int32_t frames, int32_t channels, uint32_t mask,
                          tKWIIR_FILTER* filters) {
    IirProcess(dst, src, frames, channels, mask, filters, kwaudio::IirActiveKernels().stereoFloat);
}

void KwIIR_ProcessDoubleEx(double* dst, const double* src, int32_t frames, int32_t channels, uint32_t mask,
                           tKWIIR_FILTER* filters) {
    IirProcess(dst, src, frames, channels, mask, filters, kwaudio::IirActiveKernels().stereoDouble);
}

void KwIIR_ProcessFloat(float* dst, const float* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters) {
    KwIIR_ProcessFloatEx(dst, src, frames, channels, 3u, filters);
}

void KwIIR_ProcessDouble(double* dst, const double* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters) {
    KwIIR_ProcessDoubleEx(dst, src, frames, channels, 3u, filters);
}

void KwIIR_ZeroDelayIfSmall(int32_t count, tKWIIR_FILTER* filters) {
    for (int32_t r = 0; r < count; ++r) {
        tKWIIR_FILTER& f = filters[r];
        const int poles = f.poles > KWIIR_MAXPOLES ? KWIIR_MAXPOLES : f.poles;
        for (int k = 0; k < poles; ++k) {
            uint64_t bits;
            std::memcpy(&bits, &f.delay[k], sizeof bits);
            // Exponent below that of 2^-32: zeros and denormals qualify, infinities and NaNs do not.
            if (((bits >> 52) & 0x7FF) < 1023 - 32) f.delay[k] = 0.0;
        }
    }
}

